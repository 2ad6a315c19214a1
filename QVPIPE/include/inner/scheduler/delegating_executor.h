// An executor that hands every task to a function of its owner (the graph
// runs tasks on the application's thread this way).
#pragma once

#include <cstdint>
#include <functional>

#include "scheduler/executor.h"

namespace qvpipe {
namespace internal {

class DelegatingExecutor : public Executor {
 public:
  // `schedule` takes each task; it must not be empty (a call then throws
  // std::bad_function_call, a fault of the owner).
  explicit DelegatingExecutor(std::function<void(Task)> schedule);

  // Calls the owner's function with `task` on the calling thread.
  void Schedule(Task task) override;
  // Does nothing: OK for any words.
  Status Debug(int32_t argc, const char* const* argv) override;

 private:
  std::function<void(Task)> schedule_;
};

}  // namespace internal
}  // namespace qvpipe
