/*
 * Runs tasks on a thread pool and builds that pool from the pipeline options. Create checks the
 * options, translates them into thread options, narrows the processors to the fastest or slowest
 * cores if asked, and hands out an executor whose workers have started. The core choice rests on
 * the maximum frequency that the system publishes for each processor.
 */
#include "scheduler/thread_pool_executor.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "log/qvpipe_log.h"
#include "proto/thread_pool_executor_config.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace thread_pool_executor_detail {

// Initialised at load time, which makes the executor available by name without an explicit call.
const std::function<void()> kRegistration =
    ExecutorRegistry::Get()->Register("ThreadPoolExecutor", &ThreadPoolExecutor::Create);

constexpr char kSystemCpuTree[] = "/sys/devices/system/cpu";

std::mutex& CpuTreeMutex() {
  static std::mutex mutex;
  return mutex;
}

// Empty stands for the system's own tree. Access it only with CpuTreeMutex held; MaxFrequencyPath
// takes a copy and releases the lock.
std::string& CpuTreeRoot() {
  static std::string root;
  return root;
}

// Processor 3 gives /sys/devices/system/cpu/cpu3/cpufreq/cpuinfo_max_freq when no other root is
// set.
std::string MaxFrequencyPath(int32_t processor) {
  std::string root;
  {
    std::lock_guard<std::mutex> lock(CpuTreeMutex());
    root = CpuTreeRoot();
  }
  if (root.empty()) root = kSystemCpuTree;
  return root + "/cpu" + std::to_string(processor) + "/cpufreq/cpuinfo_max_freq";
}

struct ProcessorFrequency {
  int32_t id;
  uint64_t max_frequency;
};

// The frequency in the file's first line (at most 63 characters). Not found
// when the file cannot be opened; Invalid argument when the line is not an
// unsigned decimal number that fits 64 bits.
StatusOr<uint64_t> ReadMaxFrequency(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    return Status(StatusCode::kNotFound, "Couldn't read " + path);
  }
  char line[64] = {};
  const bool read = std::fgets(line, sizeof(line), file) != nullptr;
  std::fclose(file);
  const char* text = line;
  while (read && std::isspace(static_cast<unsigned char>(*text)) != 0) ++text;
  // A sign would let the conversion wrap "-1" into a huge frequency.
  if (!read || std::isdigit(static_cast<unsigned char>(*text)) == 0) {
    return Status(StatusCode::kInvalidArgument, "Couldn't parse " + path);
  }
  // Overflow shows only in errno, which strtoull does not reset on success, so it is cleared
  // first. 18446744073709551616, one above the 64-bit maximum, is refused this way. Text after the
  // digits, such as the newline, is ignored.
  errno = 0;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  if (errno == ERANGE) return Status(StatusCode::kInvalidArgument, "Couldn't parse " + path);
  return static_cast<uint64_t>(value);
}

}  // namespace thread_pool_executor_detail

namespace internal {

void SetCpuTreeRootForTest(const std::string& root) {
  std::lock_guard<std::mutex> lock(thread_pool_executor_detail::CpuTreeMutex());
  thread_pool_executor_detail::CpuTreeRoot() = root;
}

}  // namespace internal

// Returns the processors that share the highest or lowest maximum frequency. With processors 0 to
// 3 at 1800000 and 4 and 5 at 2400000, `highest` gives 4 and 5, otherwise 0 to 3. An empty set
// means no preference.
StatusOr<std::set<int32_t>> SelectCoresByMaxFrequency(bool highest) {
  std::vector<thread_pool_executor_detail::ProcessorFrequency> processors;
  for (int32_t i = 0; i < static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)); ++i) {
    StatusOr<uint64_t> frequency = thread_pool_executor_detail::ReadMaxFrequency(
        thread_pool_executor_detail::MaxFrequencyPath(i));
    // A processor without a frequency file is left out, whereas an unparsable file ends the whole
    // selection with its error.
    if (frequency.status().code() == static_cast<int32_t>(StatusCode::kNotFound)) continue;
    if (!frequency.ok()) return frequency.status();
    processors.push_back({i, *frequency});
  }
  if (processors.empty()) return std::set<int32_t>();
  std::sort(processors.begin(), processors.end(),
            [highest](const thread_pool_executor_detail::ProcessorFrequency& a,
                      const thread_pool_executor_detail::ProcessorFrequency& b) {
              return highest ? a.max_frequency > b.max_frequency
                             : a.max_frequency < b.max_frequency;
            });
  std::set<int32_t> chosen;
  for (const thread_pool_executor_detail::ProcessorFrequency& processor : processors) {
    // After sorting, the wanted frequency stands in front, so the first different one ends the
    // choice.
    if (processor.max_frequency != processors.front().max_frequency) break;
    chosen.insert(processor.id);
  }
  // All at one frequency: no end to choose, so no pinning.
  if (chosen.size() == processors.size()) return std::set<int32_t>();
  return chosen;
}

StatusOr<std::set<int32_t>> GetFastCores() { return SelectCoresByMaxFrequency(true); }

StatusOr<std::set<int32_t>> GetSlowCores() { return SelectCoresByMaxFrequency(false); }

ThreadPoolExecutor::ThreadPoolExecutor(const ThreadOptions& thread_options, int32_t num_threads)
    : thread_pool_(thread_options,
                   thread_options.name_prefix.empty() ? std::string("qvpipe")
                                                      : "qvpipe_" + thread_options.name_prefix,
                   num_threads) {
  // A constructor cannot return a status, so the result is kept for Create to check.
  start_status_ = Start();
}

ThreadPoolExecutor::~ThreadPoolExecutor() { QVPIPE_LOG(TRACE) << "Terminating thread pool."; }

Status ThreadPoolExecutor::Start() {
  Status status = thread_pool_.StartWorkers();
  if (!status.ok()) return status;
  QVPIPE_LOG(TRACE) << "Started thread pool with " << thread_pool_.num_threads() << " threads.";
  return status;
}

void ThreadPoolExecutor::Schedule(Task task) { thread_pool_.Schedule(std::move(task)); }

Status ThreadPoolExecutor::Debug(int32_t argc, const char* const* argv) {
  return thread_pool_.Debug(argc, argv);
}

// On success the caller owns the returned executor.
StatusOr<Executor*> ThreadPoolExecutor::Create(const QvPipeOptions& options) {
  const ThreadPoolExecutorOptions defaults;
  const ThreadPoolExecutorOptions* found = options.FindThreadPool();
  // Binds without a copy; `defaults` is a named local so that the reference stays valid to the end
  // of the function.
  const ThreadPoolExecutorOptions& executor_options = found != nullptr ? *found : defaults;

  if (executor_options.num_threads() == 0) {
    return Status(StatusCode::kInvalidArgument,
                  "num_threads is not specified in ThreadPoolExecutorOptions.");
  }
  if (executor_options.num_threads() < 0) {
    return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__)
           << "The num_threads field in ThreadPoolExecutorOptions should be positive but is "
           << executor_options.num_threads();
  }
  ThreadOptions thread_options;
  if (executor_options.stack_size() != 0) {
    if (executor_options.stack_size() < 0) {
      return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__)
             << "The stack_size field in ThreadPoolExecutorOptions should be positive but is "
             << executor_options.stack_size();
    }
    thread_options.stack_size = executor_options.stack_size();
  }
  thread_options.nice_priority_level = executor_options.nice_priority_level();
  // Without a configured prefix the processor ids name the pool: ids 4 and 5 give "45", and the
  // threads' name becomes "qvpipe_45".
  std::string cpu_digits;
  for (int32_t id : executor_options.cpu_id()) {
    cpu_digits += std::to_string(id);
    thread_options.cpu_set.insert(id);
  }
  thread_options.name_prefix = executor_options.thread_name_prefix().empty()
                                   ? cpu_digits
                                   : executor_options.thread_name_prefix();
  thread_options.thread_policy = executor_options.thread_policy();
  thread_options.thread_priority = executor_options.thread_priority();
  thread_options.extra_thread_option = executor_options.extra_thread_option();
  const int32_t performance = executor_options.require_processor_performance();
  // 2 asks for the fast cores and 1 for the slow ones; with other values the set built from the
  // cpu ids stays.
  if (performance == 1 || performance == 2) {
    StatusOr<std::set<int32_t>> cores = performance == 2 ? GetFastCores() : GetSlowCores();
    if (!cores.ok()) return cores.status();
    // Replaces the configured cpu ids, even by an empty set when all cores run at one frequency. A
    // name built from those ids is kept.
    thread_options.cpu_set = *cores;
  }
  std::unique_ptr<ThreadPoolExecutor> executor =
      std::make_unique<ThreadPoolExecutor>(thread_options, executor_options.num_threads());
  // On failure the unique_ptr destroys the executor on return, so nothing half started is handed
  // out.
  if (!executor->start_status().ok()) return executor->start_status();
  return static_cast<Executor*>(executor.release());
}

}  // namespace qvpipe
