// The queue of ready node invocations of one executor of a running graph.
// Every queued invocation hands one task to the executor; each task runs
// whatever invocation is most urgent when it starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "scheduler/executor.h"
#include "util/spin_then_block_mutex.h"
#include "util/status.h"

namespace qvpipe {

class CalculatorContext;
class CalculatorNode;

namespace internal {

// One block per scheduler, shared with each of its queues.
struct SharedRunState {
  // Set when a non-source node returns the stop status: sources that come
  // up afterwards are closed instead of run.
  std::atomic<bool> stop_requested{false};
  // Set whenever the graph records an error: nothing more is queued.
  std::atomic<bool> has_error{false};
  // Bound to the graph's error recording.
  std::function<void(const Status&)> report_error;
  // Milliseconds of the monotonic clock.
  std::atomic<uint32_t> node_time_ms{0};
  int64_t run_start_ms = 0;
  int64_t run_duration_ms = 0;
};

class SchedulerQueue : public TaskQueue {
 public:
  // One waiting invocation.
  class Item {
   public:
    // Reads id, priority and source layer from the node; for a source node
    // the calculator's order of `context`. Null node or context is fatal.
    Item(CalculatorNode* node, CalculatorContext* context);
    // An item with the given ordering fields.
    Item(CalculatorNode* node, CalculatorContext* context, int32_t id, int32_t priority,
         int32_t layer, int64_t source_process_order, bool is_source);

    // True when this item is taken after `that`: sources after non-sources;
    // sources by lowest layer, order, id first; non-sources by highest
    // priority, or with both priorities 0 by highest id first.
    bool operator<(const Item& that) const;

    CalculatorNode* Node() const { return node_; }
    CalculatorContext* Context() const { return context_; }

   private:
    int64_t source_process_order_ = 0;
    CalculatorNode* node_;
    CalculatorContext* context_;
    int32_t id_ = 0;
    int32_t schedule_priority_ = 0;
    int32_t source_layer_ = 0;
    bool is_source_ = false;
  };

  explicit SchedulerQueue(SharedRunState* shared);
  ~SchedulerQueue() override;
  SchedulerQueue(const SchedulerQueue&) = delete;
  SchedulerQueue& operator=(const SchedulerQueue&) = delete;

  // Called with true when the queue became idle, false when it became busy;
  // never with the queue mutex held.
  void SetIdleHandler(std::function<void(bool)> handler);
  void SetQueueExecutor(Executor* executor);
  Executor* QueueExecutor() const { return executor_; }

  void ResetCounts();
  // While not running, queued items wait uncounted by the executor. Running
  // twice is fatal.
  void SetRunning(bool running);
  // Hands every waiting item's task to the executor, when running.
  void SubmitWaitingTasks();

  // Queues one invocation unless an error was recorded. Without an executor
  // the run error "Node Executor config error! no any executors!" is
  // recorded instead. Any thread.
  void AddNode(CalculatorNode* node, CalculatorContext* context);
  // Runs one invocation at once on the calling thread (related nodes);
  // while an InlineRunDeferral lives on the thread, admits it and leaves the
  // run to the deferral.
  void RunNode(CalculatorNode* node, CalculatorContext* context);
  // Runs the most urgent invocation; writes the node's name into
  // `task_name` and shows it to the worker's monitor while it runs. When
  // the invocation's end makes the first item ready on this queue, that
  // item's task is this one going on: the calling thread runs the queue's
  // most urgent item again, shown to the monitor as a new task.
  void RunNextTask(std::string& task_name) override;
  // Drops what a finished run left, without ending the nodes' invocations.
  void CleanupAfterRun();

  // Under the queue mutex: idle, waiting and pending counts. For tests.
  bool IdleForTest();
  int32_t PendingTasksForTest();
  int32_t TasksToAddForTest();

 private:
  friend class InlineRunDeferral;

  // Caller holds mutex_.
  bool IsIdle() const;
  void AddItemToQueue(Item&& item);
  // With `keep_next`, the first item the node's EndScheduling queues here
  // gets no task: true when one was kept, for the caller to run next.
  bool RunCalculatorNode(CalculatorNode* node, CalculatorContext* context, bool keep_next);
  void SubmitTasks(int32_t count);

  Executor* executor_ = nullptr;
  std::function<void(bool)> idle_handler_;
  int32_t running_count_ = 0;
  int32_t num_pending_tasks_ = 0;
  int32_t num_tasks_to_add_ = 0;
  std::vector<Item> queue_;
  SharedRunState* const shared_;
  SpinThenBlockMutex mutex_;
};

// While one lives on a thread, the related nodes that thread schedules are
// admitted at once but run only by RunDeferred (or the destructor), on the
// same thread and in the order they came. A delivery under a lock that a
// running node takes too (the process-wide restamp mutex) holds one, so that
// no node runs with that lock held. Nested deferrals hand their runs to the
// outermost one.
class InlineRunDeferral {
 public:
  InlineRunDeferral();
  ~InlineRunDeferral();
  InlineRunDeferral(const InlineRunDeferral&) = delete;
  InlineRunDeferral& operator=(const InlineRunDeferral&) = delete;

  // Ends the deferral on this thread, then runs what it gathered.
  void RunDeferred();
  // False when no deferral lives on this thread.
  static bool Defer(SchedulerQueue* queue, CalculatorNode* node, CalculatorContext* context);

 private:
  struct Run {
    SchedulerQueue* queue;
    CalculatorNode* node;
    CalculatorContext* context;
  };
  std::vector<Run> runs_;
  bool outermost_ = false;
};

}  // namespace internal
}  // namespace qvpipe
