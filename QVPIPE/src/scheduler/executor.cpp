/*
 * Turns a queue into a schedulable task; the node is chosen when the task runs, so the queue must
 * outlive it.
 */
#include "scheduler/executor.h"

#include <utility>

namespace qvpipe {

void Executor::AddTask(TaskQueue* queue) {
  Schedule([queue](std::string& task_name) { queue->RunNextTask(task_name); });
}

}  // namespace qvpipe
