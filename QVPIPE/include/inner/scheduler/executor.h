// Executors run the graph's work: the scheduler hands them task queues, and
// they run the queues' next items on their threads.
#pragma once

#include <cstdint>
#include <string>

#include "proto/qvpipe_options_config.h"
#include "util/function_registry.h"
#include "util/status.h"
#include "util/statusor.h"
#include "util/thread_pool.h"

namespace qvpipe {

// A queue of ready work that an executor drains one item per task.
class TaskQueue {
 public:
  virtual ~TaskQueue() = default;
  // Runs one queued item on the calling thread and writes its name into
  // `task_name`.
  virtual void RunNextTask(std::string& task_name) = 0;
};

class Executor {
 public:
  // Takes the name reference the worker passes in.
  using Task = ThreadPool::Task;

  virtual ~Executor() {}
  // Schedules a task that runs `queue`'s next item with the worker's name
  // reference. The queue must outlive the task. Any thread.
  virtual void AddTask(TaskQueue* queue);
  // Runs `task` some time later on one of the executor's threads. Any thread.
  virtual void Schedule(Task task) = 0;
  // The executor's debug commands; OK for any words.
  virtual Status Debug(int32_t argc, const char* const* argv) = 0;
};

// Executor factories by name ("ThreadPoolExecutor" is registered at load).
// A factory's executor belongs to the caller.
using ExecutorRegistry = FunctionRegistry<StatusOr<Executor*>, const QvPipeOptions&>;

}  // namespace qvpipe
