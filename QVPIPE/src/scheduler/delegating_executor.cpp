/*
 * Passes each task on to the function given at construction, which decides where and when it runs;
 * Debug ignores its arguments and reports success.
 */
#include "scheduler/delegating_executor.h"

#include <utility>

namespace qvpipe {
namespace internal {

DelegatingExecutor::DelegatingExecutor(std::function<void(Task)> schedule)
    : schedule_(std::move(schedule)) {}

void DelegatingExecutor::Schedule(Task task) { schedule_(std::move(task)); }

Status DelegatingExecutor::Debug(int32_t /*argc*/, const char* const* /*argv*/) {
  return OkStatus();
}

}  // namespace internal
}  // namespace qvpipe
