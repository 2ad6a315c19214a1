// Deferring the input-ready checks that packet additions start.
#pragma once

#include <cstddef>
#include <functional>

namespace qvpipe {
namespace internal {

// While one lives on a thread, the input-ready callbacks that packets added
// on that thread would run (they schedule the node and may wake a worker)
// run only at RunDeferred (or the destructor), on the same thread, once per
// callback and in the order they came. The packets themselves are in their
// queues at once, so order and closing are unchanged; a lock that only has
// to keep additions in order (a graph input's add lock) then does not cover
// the scheduling. Nested deferrals hand their checks to the outermost.
class ReadyCheckDeferral {
 public:
  ReadyCheckDeferral();
  ~ReadyCheckDeferral();
  ReadyCheckDeferral(const ReadyCheckDeferral&) = delete;
  ReadyCheckDeferral& operator=(const ReadyCheckDeferral&) = delete;

  // Ends the deferral on this thread, then runs what it gathered.
  void RunDeferred();
  // False when no deferral lives on this thread or its list is full (the
  // caller then runs the callback itself). The callback must outlive the
  // deferral.
  static bool Defer(const std::function<void()>* input_ready);

 private:
  // Kept inline so that a put allocates nothing for it.
  static constexpr size_t kCapacity = 8;
  const std::function<void()>* callbacks_[kCapacity] = {};
  size_t count_ = 0;
  bool outermost_ = false;
};

}  // namespace internal
}  // namespace qvpipe
