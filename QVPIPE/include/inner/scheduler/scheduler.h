// Decides when the nodes of one running calculator graph are handed to the
// executors and when the run is over: one queue per executor, source nodes
// activated layer by layer, graph input throttling counted, and a list of
// tasks that run on the application thread while it waits for the graph.
//
// Lock order: the state mutex before a queue's mutex; no queue calls back
// into the scheduler while holding its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scheduler/executor.h"
#include "scheduler/scheduler_queue.h"
#include "util/spin_then_block_mutex.h"
#include "util/status.h"

namespace qvpipe {

class CalculatorContext;
class CalculatorGraph;
class CalculatorNode;

namespace internal {

class Scheduler {
 public:
  enum State : int32_t {
    STATE_NOT_STARTED = 0,
    STATE_RUNNING = 1,
    STATE_CANCELLING = 3,
    STATE_FINISHED = 4,
  };

  explicit Scheduler(CalculatorGraph* graph);
  // Cancels and waits for a started run.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Set-up on the application thread before Start; the executors are not
  // owned. SetExecutor after the start is fatal.
  void SetExecutor(Executor* executor);
  // Adds a named queue; a failure after the start or for a name given twice
  // (the first queue stays).
  Status SetNonDefaultExecutor(const std::string& name, Executor* executor);
  void ResetForRun();
  void AddUnopenedSourceNode(CalculatorNode* node);
  // The node's own executor's queue; else the default queue when it has an
  // executor; else the first named queue; else the default queue, whose
  // AddNode then refuses the node's invocations.
  void AssignNodeToSchedulerQueue(CalculatorNode* node);
  void Start();

  // From nodes and stream handlers, any thread.
  void ScheduleNodeIfNotThrottled(CalculatorNode* node, CalculatorContext* calculator_context);
  void ScheduleNodeForOpen(CalculatorNode* node);
  void QueueOpenedSource(CalculatorNode* node);

  // From the graph.
  void ScheduleUnthrottledReadyNodes(const std::vector<CalculatorNode*>& nodes);
  void GraphInputStreamThrottled();
  void GraphInputStreamUnthrottled();
  // Called with `mutex` held; releases it and returns (without it) once an
  // unthrottle happened or the run finished.
  void WaitUntilGraphInputStreamUnthrottled(SpinThenBlockMutex* mutex);
  void GraphInputPacketAdded();
  void AllGraphInputStreamsClosed();
  void ObservedOutputEmitted();
  // Blocks until the run finished, running application-thread tasks
  // meanwhile. A failure before Start.
  Status WaitUntilDone();
  // Records Cancelled and ends a running graph; nothing in other states.
  void CancelRun();
  void CleanupAfterRun();
  void AddApplicationThreadTask(std::function<void(std::string&)> task);

  // The graph sets it with every recorded error.
  SharedRunState* Shared() { return &shared_; }
  State GetState() const { return static_cast<State>(state_.load()); }

  // For tests: the default queue, a named queue (null when none) and the
  // number of queues.
  SchedulerQueue* DefaultQueueForTest() { return &default_queue_; }
  SchedulerQueue* NamedQueueForTest(const std::string& name);
  size_t QueueCountForTest() const { return scheduler_queues_.size(); }
  // Graph input streams reported throttled and not yet released.
  int32_t ThrottledGraphInputStreamCountForTest();
  // Puts asleep until a graph input is unthrottled.
  int32_t UnthrottleSleepersForTest() const { return unthrottle_sleepers_.load(); }

 private:
  // An unopened source, ordered by layer, then id.
  struct UnopenedSource {
    int32_t layer;
    int32_t id;
    CalculatorNode* node;
    bool operator<(const UnopenedSource& that) const {
      return layer != that.layer ? layer < that.layer : id < that.id;
    }
  };

  void QueueIdleStateChanged(bool idle);
  // State mutex held (released inside while sources are activated or
  // unthrottled).
  void HandleIdle(std::unique_lock<std::mutex>& lock);
  bool TryToScheduleNextSourceLayer(std::unique_lock<std::mutex>& lock);
  void Quit();
  void SetQueuesRunning(bool running);
  void SubmitWaitingTasksOnQueues();
  void RunAppTasksUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done);

  CalculatorGraph* const graph_;
  SharedRunState shared_;
  SchedulerQueue default_queue_;
  std::map<std::string, std::unique_ptr<SchedulerQueue>> non_default_queues_;
  std::vector<SchedulerQueue*> scheduler_queues_;
  std::priority_queue<SchedulerQueue::Item> sources_queue_;
  std::set<UnopenedSource> unopened_sources_;
  std::vector<CalculatorNode*> active_sources_;
  std::condition_variable state_cond_;
  // Written under the state mutex; read without it by a put, which leaves
  // the idle handling to the queue that turns idle.
  std::atomic<int32_t> non_idle_queue_count_{0};
  std::deque<std::function<void(std::string&)>> app_thread_tasks_;
  bool handling_idle_ = false;
  std::mutex state_mutex_;
  std::atomic<int32_t> state_{STATE_NOT_STARTED};
  bool graph_input_streams_closed_ = false;
  // Changed with the graph's fullness sets, under its lock; the idle
  // handling reads it under the state mutex.
  std::atomic<int32_t> throttled_graph_input_stream_count_{0};
  // Counted up with the graph's fullness sets, under its lock; a throttled
  // put watches it for a moment before it sleeps. On a cache line of its
  // own: the watching hosts then do not slow down the nodes writing fields
  // beside it.
  alignas(64) std::atomic<int32_t> unthrottle_seq_num_{0};
  // Puts asleep waiting for room (counted under the state mutex).
  std::atomic<int32_t> unthrottle_sleepers_{0};
  alignas(64) std::atomic<bool> app_thread_task_queued_{false};
  std::atomic<bool> observed_output_signal_{false};
};

}  // namespace internal
}  // namespace qvpipe
