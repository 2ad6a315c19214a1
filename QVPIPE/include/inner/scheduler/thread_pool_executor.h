// The executor over one ThreadPool, made by the factory registered as
// "ThreadPoolExecutor", and the choice of processors by maximum frequency.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "proto/qvpipe_options_config.h"
#include "scheduler/executor.h"
#include "util/status.h"
#include "util/statusor.h"
#include "util/thread_pool.h"

namespace qvpipe {

class ThreadPoolExecutor : public Executor {
 public:
  // Names the pool "qvpipe_" + name_prefix ("qvpipe" without a prefix) and
  // starts its workers; `start_status` tells whether all of them started.
  ThreadPoolExecutor(const ThreadOptions& thread_options, int32_t num_threads);
  // Waits for the queued tasks to finish and joins the workers. Not from
  // one of the executor's own tasks.
  ~ThreadPoolExecutor() override;

  // The registered factory. Invalid argument for num_threads 0 or below, a
  // negative stack_size, or a processor frequency file that is not a number;
  // the pool's error when its workers cannot start. No executor then.
  static StatusOr<Executor*> Create(const QvPipeOptions& options);

  void Schedule(Task task) override;
  // The pool's debug commands (ThreadPool::Debug).
  Status Debug(int32_t argc, const char* const* argv) override;

  const Status& start_status() const { return start_status_; }
  const ThreadPool& thread_pool() const { return thread_pool_; }

 private:
  Status Start();

  ThreadPool thread_pool_;
  Status start_status_;
};

// The processors with the highest (`highest`) or lowest maximum clock
// frequency. Empty (no pinning) when no frequency can be read or all
// readable processors share one; a processor whose file cannot be opened is
// left out. Invalid argument naming the file when its first line is not a
// decimal number. Any thread.
StatusOr<std::set<int32_t>> SelectCoresByMaxFrequency(bool highest);
StatusOr<std::set<int32_t>> GetFastCores();
StatusOr<std::set<int32_t>> GetSlowCores();

namespace internal {

// Directory holding the cpu<N>/cpufreq/cpuinfo_max_freq files that the
// selection reads; the system's when `root` is empty. For tests.
void SetCpuTreeRootForTest(const std::string& root);

}  // namespace internal
}  // namespace qvpipe
