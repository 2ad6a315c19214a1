// Which executors a graph creates, how they are named, sized and shared
// between graphs, and how the graph lets them go.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "calculator/calculator_graph.h"
#include "log/qvpipe_log.h"
#include "qvivs_sdk_osa_system.h"
#include "scheduler/delegating_executor.h"
#include "scheduler/thread_pool_executor.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace calculator_graph_executors {

// Default pools by executor, with the number of graphs that use each.
struct SharedExecutorRegistry {
  std::mutex mutex;
  // The key is an owning pointer, so a pool lives at least as long as its entry.
  std::map<std::shared_ptr<Executor>, int32_t> use_counts;
};

// A function-local static gives the whole process one registry, built on first use; the language
// guarantees that concurrent first calls build it once.
SharedExecutorRegistry& Registry() {
  static SharedExecutorRegistry registry;
  return registry;
}

constexpr char kApplicationThreadExecutorType[] = "ApplicationThreadExecutor";

// The thread-pool options of `config`, defaults when it has none.
ThreadPoolExecutorOptions ThreadPoolOptionsOf(const ExecutorConfig& config) {
  if (config.has_options() && config.options().FindThreadPool() != nullptr) {
    return *config.options().FindThreadPool();
  }
  return ThreadPoolExecutorOptions();
}

StatusOr<std::shared_ptr<Executor>> MakeThreadPoolExecutor(
    const ThreadPoolExecutorOptions& options) {
  QvPipeOptions wrapper;
  *wrapper.GetExtensionThreadPool(QvPipeOptions::kThreadPoolExtension) = options;
  StatusOr<Executor*> made = ThreadPoolExecutor::Create(wrapper);
  if (!made.ok()) return made.status();
  return std::shared_ptr<Executor>(*made);
}

}  // namespace calculator_graph_executors

namespace internal {

// An explicit thread count is taken as it is, without the cap of 64; 0 and -1 ask for a computed
// one. With 8 processors that is 2 * 8 + 1 = 17, with 40 it is 81 capped to 64, and under
// SelfAdaption a graph of 5 nodes on such machines gets 5.
int32_t ComputeDefaultThreadCount(int64_t num_threads, const std::string& threadpool_policy,
                                  int32_t processors, int32_t node_count) {
  if (num_threads != 0 && num_threads != -1) return static_cast<int32_t>(num_threads);
  int32_t count = std::min(2 * processors + 1, 64);
  if (threadpool_policy == "SelfAdaption") count = std::min(count, node_count);
  return count;
}

// Scans the table because its keys are shared pointers and the caller has a raw one. An executor
// that isn't in the registry yields 0.
int32_t SharedExecutorUseCount(const Executor* executor) {
  calculator_graph_executors::SharedExecutorRegistry& registry =
      calculator_graph_executors::Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const auto& entry : registry.use_counts) {
    if (entry.first.get() == executor) return entry.second;
  }
  return 0;
}

}  // namespace internal

Status CalculatorGraph::InitializeExecutors() {
  // Exclusive mode gives each node a pool under the node's own name, the name
  // InitializeCalculatorNodes later passes to SetExecutor. The executor entries of the config are
  // not looked at, and two nodes with one name fail in SetExecutorInternal.
  if (Config().exclusive_thread()) {
    for (const GraphConfig_Node& node : Config().node()) {
      ThreadPoolExecutorOptions options;
      options.set_thread_name_prefix(node.name());
      options.set_num_threads(1);
      QVPIPE_RETURN_IF_ERROR(InitializeThreadPoolExecutor(options, node.name(), {}));
    }
    return OkStatus();
  }
  bool has_default_options = false;
  ThreadPoolExecutorOptions default_options;
  bool use_application_thread = false;
  // Pairs each CPU set with each executor entry. Sets that yield a name get their pools at once;
  // for the rest, default options and the application-thread choice are just noted and acted on
  // after the loops.
  for (const std::set<int>& cpu_set : validated_graph_->NodeCpuSets()) {
    QVPIPE_LOG(TRACE) << "Executor size= " << Config().executor().size();
    for (const ExecutorConfig& executor_config : Config().executor()) {
      std::string name;
      std::string type;
      // The ids are joined in ascending order, so {0, 2} gives "02". The set {-1} leaves the name
      // empty and takes the type from the entry.
      for (int id : cpu_set) {
        if (id == -1) {
          name.clear();
          type = executor_config.type();
        } else {
          name += std::to_string(id);
        }
      }
      if (!name.empty()) {
        QVPIPE_RETURN_IF_ERROR(InitializeThreadPoolExecutor(
            calculator_graph_executors::ThreadPoolOptionsOf(executor_config), name, cpu_set));
      }
      // A name built from CPU ids is found here, as its pool was registered just above, so the
      // code further down sees just the empty name.
      if (executors_.count(name) != 0) {
        if (!executor_config.type().empty()) {
          return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__)
                 << "ExecutorConfig for \"" << name
                 << "\" has a \"type\" field but is also provided to the graph with a "
                    "CalculatorGraph::SetExecutor() call.";
        }
        continue;
      }
      if (type.empty()) {
        has_default_options = true;
        default_options = calculator_graph_executors::ThreadPoolOptionsOf(executor_config);
        continue;
      }
      if (type == calculator_graph_executors::kApplicationThreadExecutorType) {
        use_application_thread = true;
        continue;
      }
      const std::string qualified =
          ExecutorRegistry::Get()->GetQualifiedName(Config().registry_namespace(), type);
      const QvPipeOptions no_options;
      StatusOr<Executor*> made = ExecutorRegistry::Get()->Invoke(
          qualified, executor_config.has_options() ? executor_config.options() : no_options);
      if (!made.ok()) return made.status();
      // Returned rather than fatal: the configuration, not the code, is wrong.
      QVPIPE_RETURN_IF_ERROR(SetExecutorInternal("", std::shared_ptr<Executor>(*made)));
    }
  }
  if (has_default_options && executors_.count("") == 0) {
    QVPIPE_RETURN_IF_ERROR(InitializeDefaultExecutor(&default_options, use_application_thread));
  }
  return OkStatus();
}

Status CalculatorGraph::InitializeThreadPoolExecutor(
    const ThreadPoolExecutorOptions& template_options, const std::string& name,
    const std::set<int>& cpu_set) {
  // The configured value is the size of the whole pool; 0 or -1 gives two threads per CPU plus
  // one, so a set of 4 CPUs gets 9 and the empty set of exclusive mode gets 1.
  int32_t count = static_cast<int32_t>(validated_graph_->NumThreadsPerCpu());
  if (count == 0 || count == -1) count = 2 * static_cast<int32_t>(cpu_set.size()) + 1;
  return CreateThreadPoolExecutor(template_options, count, name, cpu_set);
}

// The template supplies the remaining options; its thread count, policy and priority are replaced,
// while its CPU ids are kept and those of cpu_set added.
Status CalculatorGraph::CreateThreadPoolExecutor(const ThreadPoolExecutorOptions& template_options,
                                                 int32_t thread_count, const std::string& name,
                                                 const std::set<int>& cpu_set) {
  ThreadPoolExecutorOptions options = template_options;
  options.set_num_threads(thread_count);
  options.set_thread_policy(validated_graph_->ThreadPolicy());
  options.set_thread_priority(static_cast<int32_t>(validated_graph_->ThreadPriority()));
  std::vector<int32_t> cpu_ids = options.cpu_id();
  cpu_ids.insert(cpu_ids.end(), cpu_set.begin(), cpu_set.end());
  options.set_cpu_id(cpu_ids);
  StatusOr<std::shared_ptr<Executor>> executor =
      calculator_graph_executors::MakeThreadPoolExecutor(options);
  if (!executor.ok()) return executor.status();
  return SetExecutorInternal(name, *executor);
}

Status CalculatorGraph::InitializeDefaultExecutor(const ThreadPoolExecutorOptions* default_options,
                                                  bool use_application_thread) {
  // No pool is made in this mode: the executor hands each task to the scheduler. The lambda
  // captures this, so the executor must not be given tasks after the graph is gone.
  if (use_application_thread) {
    use_application_thread_ = true;
    // Returned rather than fatal, like every other registration failure.
    return SetExecutorInternal(
        "", std::make_shared<internal::DelegatingExecutor>([this](Executor::Task task) {
          scheduler_.AddApplicationThreadTask(std::move(task));
        }));
  }
  return CreateDefaultThreadPool(default_options, DefaultThreadCount());
}

int32_t CalculatorGraph::DefaultThreadCount() const {
  return internal::ComputeDefaultThreadCount(
      validated_graph_->NumThreads(), validated_graph_->ThreadpoolPolicy(),
      QVIVS_SDK_Osa_System_GetCpuNum(),
      static_cast<int32_t>(validated_graph_->CalculatorInfos().size()));
}

// Under the "Default" policy graphs share a pool whose thread count, thread policy and priority
// match theirs; otherwise, or with no match, a new one is made and entered in the registry.
// default_options play no part in the match, so a graph that joins a pool runs with the options
// that pool was made with.
Status CalculatorGraph::CreateDefaultThreadPool(const ThreadPoolExecutorOptions* default_options,
                                                int32_t thread_count) {
  calculator_graph_executors::SharedExecutorRegistry& registry =
      calculator_graph_executors::Registry();
  const std::string& policy = validated_graph_->ThreadpoolPolicy();
  if (policy == "Default") {
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (auto& entry : registry.use_counts) {
      const auto* pool = dynamic_cast<const ThreadPoolExecutor*>(entry.first.get());
      if (pool == nullptr) continue;
      const ThreadOptions& options = pool->thread_pool().thread_options();
      if (pool->thread_pool().num_threads() == thread_count &&
          options.thread_policy == validated_graph_->ThreadPolicy() &&
          static_cast<int64_t>(options.thread_priority) == validated_graph_->ThreadPriority()) {
        // Counted under the same lock as the match, so another graph's DeInitExecutor can't take
        // the count to zero in between.
        ++entry.second;
        return SetExecutorInternal(Config().graph_name(), entry.first);
      }
    }
  }
  ThreadPoolExecutorOptions options =
      default_options != nullptr ? *default_options : ThreadPoolExecutorOptions();
  options.set_num_threads(thread_count);
  options.set_thread_policy(validated_graph_->ThreadPolicy());
  options.set_thread_priority(static_cast<int32_t>(validated_graph_->ThreadPriority()));
  if (policy == "SelfAdaption") options.set_extra_thread_option(1);
  StatusOr<std::shared_ptr<Executor>> executor =
      calculator_graph_executors::MakeThreadPoolExecutor(options);
  if (!executor.ok()) return executor.status();
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.use_counts.emplace(*executor, 1);
  }
  return SetExecutorInternal(Config().graph_name(), *executor);
}

// Registers an executor under a name that must be new to this graph; a duplicate leaves the first
// in place. executors_ holds the owning pointer while the scheduler gets a raw one, so the map
// entry must outlast the scheduler's use of it.
Status CalculatorGraph::SetExecutorInternal(const std::string& name,
                                            const std::shared_ptr<Executor>& executor) {
  if (!executors_.emplace(name, executor).second) {
    return StatusBuilder(StatusCode::kAlreadyExists, __FILE__, __LINE__)
           << "SetExecutor must be called only once for the executor \"" << name << "\"";
  }
  if (name == Config().graph_name()) {
    scheduler_.SetExecutor(executor.get());
    return OkStatus();
  }
  return scheduler_.SetNonDefaultExecutor(name, executor.get());
}

// Gives up this graph's share of its pool, then drops its executors. With two graphs on one pool,
// the first call takes the count from 2 to 1 and the registry keeps the pool; the second takes it
// to 0 and the entry goes.
Status CalculatorGraph::DeInitExecutor() {
  calculator_graph_executors::SharedExecutorRegistry& registry =
      calculator_graph_executors::Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const std::string& graph_name = validated_graph_ ? Config().graph_name() : EmptyString();
  for (auto entry = registry.use_counts.begin(); entry != registry.use_counts.end(); ++entry) {
    auto own = executors_.find(graph_name);
    if (own == executors_.end() || own->second != entry->first) continue;
    const int32_t count = --entry->second;
    QVPIPE_LOG(INFO) << "now executor use count = " << count;
    if (count == 0) {
      // Erasing invalidates the iterator, which is why the loop must break without advancing.
      registry.use_counts.erase(entry);
    } else {
      QVPIPE_LOG(INFO) << "now executor use count = " << count;
    }
    QVPIPE_LOG(INFO) << "executor : " << graph_name << " DeInit!";
    break;
  }
  // Releases this graph's owning pointers, and with them any executor that nothing else holds.
  executors_.clear();
  return OkStatus();
}

}  // namespace qvpipe
