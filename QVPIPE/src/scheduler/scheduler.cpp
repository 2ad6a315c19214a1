/*
 * Drives a graph run: activates source layers in order, relieves throttling and decides when the
 * run is over. Nodes go to one queue per executor, and each queue reports when it turns busy or
 * idle; once none is busy, HandleIdle chooses the next step. The state mutex guards the source
 * lists, the application thread tasks and the state changes, and waiting threads sleep on its
 * condition variable. Executors must be set before Start, and ResetForRun brings the state back to
 * the not started one that Start demands.
 */
#include "scheduler/scheduler.h"

#include <chrono>
#include <utility>

#include "calculator/calculator_graph.h"
#include "calculator/calculator_node.h"
#include "log/qvpipe_log.h"
#include "qvivs_sdk_osa_time.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace internal {
namespace {

// About the time a sleeping thread takes to wake up on a busy host.
constexpr auto kWatchForUnthrottle = std::chrono::microseconds(50);

// Tells the processor that this is a spin loop; on other architectures it does nothing and the
// loop merely spins.
void PauseWhileWatching() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

}  // namespace

Scheduler::Scheduler(CalculatorGraph* graph) : graph_(graph), default_queue_(&shared_) {
  shared_.report_error = [this](const Status& status) { graph_->RecordError(status); };
  default_queue_.SetIdleHandler([this](bool idle) { QueueIdleStateChanged(idle); });
  scheduler_queues_.push_back(&default_queue_);
}

// A started run is cancelled and waited for, because tasks still with an executor point to the
// queues owned here. The mutex is released first, as both calls take it themselves. After a
// finished run both return at once.
Scheduler::~Scheduler() {
  bool started = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    started = state_ != STATE_NOT_STARTED;
  }
  if (started) {
    CancelRun();
    WaitUntilDone().IgnoreError();
  }
}

void Scheduler::SetExecutor(Executor* executor) {
  QVPIPE_CHECK_EQ(state_, STATE_NOT_STARTED)
      << "SetExecutor must not be called after the scheduler has started";
  default_queue_.SetQueueExecutor(executor);
}

Status Scheduler::SetNonDefaultExecutor(const std::string& name, Executor* executor) {
  QVPIPE_RET_CHECK_EQ(state_, STATE_NOT_STARTED)
      << "SetNonDefaultExecutor must not be called after the scheduler has started";
  // The name is claimed with an empty entry first, so a duplicate is refused before a queue is
  // built and the existing queue stays as it is.
  auto inserted = non_default_queues_.emplace(name, nullptr);
  QVPIPE_RET_CHECK(inserted.second)
      << "SetNonDefaultExecutor must be called only once for the executor \"" << name << "\"";
  inserted.first->second = std::make_unique<SchedulerQueue>(&shared_);
  SchedulerQueue* queue = inserted.first->second.get();
  queue->SetIdleHandler([this](bool idle) { QueueIdleStateChanged(idle); });
  queue->SetQueueExecutor(executor);
  scheduler_queues_.push_back(queue);
  return OkStatus();
}

SchedulerQueue* Scheduler::NamedQueueForTest(const std::string& name) {
  auto found = non_default_queues_.find(name);
  return found == non_default_queues_.end() ? nullptr : found->second.get();
}

int32_t Scheduler::ThrottledGraphInputStreamCountForTest() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return throttled_graph_input_stream_count_;
}

void Scheduler::ResetForRun() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_ = STATE_NOT_STARTED;
    // Also true for a graph without input streams (0 == 0), which lets such a run end once its
    // sources are done.
    graph_input_streams_closed_ =
        graph_->ClosedGraphInputStreamCount() == graph_->GraphInputStreamCount();
    throttled_graph_input_stream_count_ = 0;
    unthrottle_seq_num_ = 0;
    observed_output_signal_ = false;
  }
  for (SchedulerQueue* queue : scheduler_queues_) queue->ResetCounts();
  shared_.stop_requested = false;
  shared_.has_error = false;
}

void Scheduler::AddUnopenedSourceNode(CalculatorNode* node) {
  QVPIPE_CHECK_EQ(state_, STATE_NOT_STARTED)
      << "AddUnopenedSourceNode can only be called before starting the scheduler";
  // TryToScheduleNextSourceLayer takes the set's first entry as the lowest layer, and
  // QueueOpenedSource erases by these same three values.
  unopened_sources_.insert({node->SourceLayer(), node->Id(), node});
}

// The executor named by the node wins and must have a queue. Otherwise the default queue is used
// if it has an executor, then the first named queue. The last resort is the default queue without
// an executor: RunNode still works there, while AddNode reports an error.
void Scheduler::AssignNodeToSchedulerQueue(CalculatorNode* node) {
  SchedulerQueue* queue = nullptr;
  if (!node->Executor().empty()) {
    auto iter = non_default_queues_.find(node->Executor());
    QVPIPE_CHECK(iter != non_default_queues_.end());
    queue = iter->second.get();
  } else if (default_queue_.QueueExecutor() != nullptr) {
    queue = &default_queue_;
  } else if (!non_default_queues_.empty()) {
    queue = non_default_queues_.begin()->second.get();
  } else {
    QVPIPE_LOG(ERROR) << "Node Executor config error! no any executors!";
    queue = &default_queue_;
  }
  node->SetSchedulerQueue(queue);
}

void Scheduler::Start() {
  shared_.run_start_ms = static_cast<int64_t>(QVIVS_SDK_Osa_GetMonotonicMs64());
  shared_.node_time_ms = 0;
  QVPIPE_LOG(TRACE) << "Starting scheduler\n\n";
  {
    std::unique_lock<std::mutex> lock(state_mutex_);
    QVPIPE_CHECK_EQ(state_, STATE_NOT_STARTED);
    state_ = STATE_RUNNING;
    // Raises each queue's running count from 0 to 1. This has to come before HandleIdle, which may
    // activate the first source layer and take the count down to 0 and back to 1 on the way.
    SetQueuesRunning(true);
    HandleIdle(lock);
  }
  // Items added before the start were only counted; their tasks go out now. The state mutex must
  // be free here, since an executor that runs a task on the calling thread comes back through
  // QueueIdleStateChanged.
  SubmitWaitingTasksOnQueues();
}

// A throttled node is skipped and not remembered here, so it needs scheduling again once it is
// unthrottled. Related nodes run on the calling thread, the others go through their queue to an
// executor.
void Scheduler::ScheduleNodeIfNotThrottled(CalculatorNode* node,
                                           CalculatorContext* calculator_context) {
  QVPIPE_CHECK(node);
  QVPIPE_CHECK(calculator_context);
  if (graph_->IsNodeThrottled(node->Id())) return;
  if (node->IsRelated()) {
    node->GetSchedulerQueue()->RunNode(node, calculator_context);
  } else {
    node->GetSchedulerQueue()->AddNode(node, calculator_context);
  }
}

void Scheduler::ScheduleNodeForOpen(CalculatorNode* node) {
  QVPIPE_CHECK(node);
  QVPIPE_LOG(TRACE) << "calculator Ready for Open:" << node->DebugName();
}

void Scheduler::QueueOpenedSource(CalculatorNode* node) {
  CalculatorContext* context = node->GetDefaultCalculatorContext();
  // Both changes happen under one lock, so idle handling sees the source either as unopened or as
  // queued, not as neither.
  std::lock_guard<std::mutex> lock(state_mutex_);
  sources_queue_.push(SchedulerQueue::Item(node, context));
  unopened_sources_.erase({node->SourceLayer(), node->Id(), node});
}

// Goes to the queue without the throttle check. A source that is already being scheduled does no
// harm, as AddNode returns quietly for it.
void Scheduler::ScheduleUnthrottledReadyNodes(const std::vector<CalculatorNode*>& nodes) {
  for (CalculatorNode* node : nodes) {
    QVPIPE_CHECK(node->IsSource());
    node->GetSchedulerQueue()->AddNode(node, node->GetDefaultCalculatorContext());
  }
}

void Scheduler::GraphInputStreamThrottled() { throttled_graph_input_stream_count_.fetch_add(1); }

void Scheduler::GraphInputStreamUnthrottled() {
  // Called by the node that freed the room, once per frame when puts keep
  // the graph full: the state mutex and a wake-up are taken only when a put
  // sleeps. A sleeper counts itself before it reads the number, this reads
  // the sleepers after counting up, so one of the two sees the other.
  throttled_graph_input_stream_count_.fetch_sub(1);
  unthrottle_seq_num_.fetch_add(1);
  if (unthrottle_sleepers_.load() == 0) return;
  { std::lock_guard<std::mutex> lock(state_mutex_); }
  // Taking and dropping the mutex above makes this wait until a sleeper that has just tested its
  // condition is really waiting; without it the wake-up could fall in between and be lost.
  state_cond_.notify_all();
}

// Returns with `mutex` released, so a caller that needs it must lock it again. The wait is for a
// changed sequence number, not for a throttle count of zero: an unthrottle that is followed at
// once by a new throttle still ends it.
void Scheduler::WaitUntilGraphInputStreamUnthrottled(SpinThenBlockMutex* mutex) {
  // Unthrottles count up under `mutex`, which the caller holds.
  const int32_t seq_num = unthrottle_seq_num_.load();
  mutex->unlock();
  // A node frees room within a few microseconds when the graph keeps up:
  // each put watches for it first, which spares the node waking puts that
  // went to sleep (on a virtual machine a wake-up costs it microseconds).
  const auto until = std::chrono::steady_clock::now() + kWatchForUnthrottle;
  // A queued application thread task ends the watch too, because this thread may be the one that
  // has to run it.
  for (int round = 1; unthrottle_seq_num_.load() == seq_num && state_ != STATE_FINISHED &&
                      !app_thread_task_queued_.load();
       ++round) {
    PauseWhileWatching();
    // The clock is read in every 64th round only, so the watch may run a little past its 50
    // microseconds.
    if (round % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  if (unthrottle_seq_num_.load() != seq_num || state_ == STATE_FINISHED) return;
  std::unique_lock<std::mutex> lock(state_mutex_);
  unthrottle_sleepers_.fetch_add(1);
  RunAppTasksUntil(
      lock, [this, seq_num] { return unthrottle_seq_num_ != seq_num || state_ == STATE_FINISHED; });
  unthrottle_sleepers_.fetch_sub(1);
}

void Scheduler::GraphInputPacketAdded() {
  if (state_ == STATE_FINISHED) return;
  // While a queue is busy there is nothing to handle: the queue that turns
  // idle last runs the idle handling itself.
  if (non_idle_queue_count_.load() != 0) return;
  std::unique_lock<std::mutex> lock(state_mutex_);
  HandleIdle(lock);
}

// Closing the last input can be what ends an idle run: no queue would turn idle afterwards, so the
// idle handling is started here.
void Scheduler::AllGraphInputStreamsClosed() {
  std::unique_lock<std::mutex> lock(state_mutex_);
  graph_input_streams_closed_ = true;
  HandleIdle(lock);
}

void Scheduler::ObservedOutputEmitted() {
  // Once per frame: the shared line is written only when the flag changes.
  if (!observed_output_signal_.load(std::memory_order_relaxed)) observed_output_signal_.store(true);
}

// OK means only that the run has ended; errors of the run go to the graph's RecordError and are
// not returned here. The calling thread runs application thread tasks while it waits.
Status Scheduler::WaitUntilDone() {
  QVPIPE_RET_CHECK_NE(state_, STATE_NOT_STARTED);
  std::unique_lock<std::mutex> lock(state_mutex_);
  RunAppTasksUntil(lock, [this] { return state_ == STATE_FINISHED; });
  return OkStatus();
}

void Scheduler::CancelRun() {
  {
    std::unique_lock<std::mutex> lock(state_mutex_);
    if (state_ != STATE_RUNNING) return;
    graph_->RecordError(Status(StatusCode::kCancelled, ""));
    state_ = STATE_CANCELLING;
    // If the queues are idle already, no further idle change would come to act on the new state.
    HandleIdle(lock);
  }
  SubmitWaitingTasksOnQueues();
}

void Scheduler::CleanupAfterRun() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    while (!sources_queue_.empty()) sources_queue_.pop();
    QVPIPE_CHECK(app_thread_tasks_.empty());
  }
  // Done without the state mutex: a queue with leftover items reports itself idle, and that
  // handler locks the mutex.
  for (SchedulerQueue* queue : scheduler_queues_) queue->CleanupAfterRun();
  unopened_sources_.clear();
  active_sources_.clear();
  shared_.has_error = false;
}

void Scheduler::AddApplicationThreadTask(std::function<void(std::string&)> task) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  app_thread_tasks_.push_back(std::move(task));
  app_thread_task_queued_.store(true);
  // Only the step from empty to one task needs a wake-up, since a waiting thread does not go to
  // sleep while tasks are left.
  if (app_thread_tasks_.size() == 1) state_cond_.notify_all();
}

// Entered and left with `lock` held, and `done` is evaluated under it. The lock is released around
// each task, so a task may call the scheduler. Because `done` is tested before each task, the loop
// can end with tasks still queued.
void Scheduler::RunAppTasksUntil(std::unique_lock<std::mutex>& lock,
                                 const std::function<bool()>& done) {
  while (!done()) {
    if (app_thread_tasks_.empty()) {
      state_cond_.wait(lock);
      continue;
    }
    std::function<void(std::string&)> task = std::move(app_thread_tasks_.front());
    app_thread_tasks_.pop_front();
    // Kept in step with the list, because the watch in WaitUntilGraphInputStreamUnthrottled reads
    // the flag without the mutex.
    app_thread_task_queued_.store(!app_thread_tasks_.empty());
    lock.unlock();
    std::string task_name;
    task(task_name);
    lock.lock();
  }
}

// Counts the busy queues. With two busy, the first to turn idle brings the count from 2 to 1 and
// nothing follows; the second brings it to 0 and starts the idle handling.
void Scheduler::QueueIdleStateChanged(bool idle) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  non_idle_queue_count_ += idle ? -1 : 1;
  QVPIPE_LOG(TRACE) << "QueueIdleStateChanged"
                    << " active queues: " << non_idle_queue_count_.load();
  if (non_idle_queue_count_ == 0) {
    state_cond_.notify_all();
    HandleIdle(lock);
  }
}

// Needs the state mutex held and returns with it held, but releases it in between. The flag turns
// away calls that arrive meanwhile, nested or from other threads, and the loop tests count and
// state afresh in each round.
void Scheduler::HandleIdle(std::unique_lock<std::mutex>& lock) {
  if (handling_idle_) {
    QVPIPE_LOG(TRACE) << "HandleIdle: already in progress";
    return;
  }
  handling_idle_ = true;
  bool quit = false;
  while (non_idle_queue_count_ == 0 && (state_ == STATE_RUNNING || state_ == STATE_CANCELLING)) {
    // Only closed sources at the end are removed: open, closed shrinks to one entry, while closed,
    // open stays at two. That is enough, as the list becomes empty exactly when the whole layer is
    // closed.
    while (!active_sources_.empty() && active_sources_.back()->Closed()) {
      active_sources_.pop_back();
    }
    if (shared_.has_error) {
      quit = true;
      break;
    }
    if (active_sources_.empty()) {
      if (!sources_queue_.empty()) {
        QVPIPE_LOG(TRACE) << "HandleIdle: activating sources";
        const bool did_activate = TryToScheduleNextSourceLayer(lock);
        QVPIPE_CHECK(did_activate || active_sources_.empty());
        // Declined while a lower-layer source is unopened: wait for the next
        // trigger instead of retrying under the mutex. A recorded deadlock
        // error ends the run on the next round.
        if (!did_activate && !shared_.has_error) break;
        // If the activation made a queue busy, the loop ends here. If the new sources were all
        // throttled, the next round goes on to unthrottling.
        continue;
      }
      // With no source left and the inputs closed, nothing can bring new work. With inputs open
      // and none throttled, the run just waits for the next packet.
      if (graph_input_streams_closed_) {
        quit = true;
        break;
      }
      if (throttled_graph_input_stream_count_ <= 0) break;
    }
    QVPIPE_LOG(TRACE) << "HandleIdle: unthrottling";
    // Released because unthrottling can lead back into scheduler methods that take this mutex.
    lock.unlock();
    const bool unthrottled = graph_->UnthrottleSources();
    lock.lock();
    if (!unthrottled) break;
  }
  if (quit) {
    QVPIPE_LOG(TRACE) << "HandleIdle: quitting "
                      << " last state_: " << state_.load()
                      << " shared_.has_error: " << (shared_.has_error ? 1 : 0)
                      << " sources_queue_.empty():" << (sources_queue_.empty() ? "true" : "false")
                      << " active_sources_.empty():"
                      << (active_sources_.empty() ? "true" : "false");
    Quit();
  }
  handling_idle_ = false;
}

// Activates all queued sources of the lowest layer. It declines while an unopened source has a
// lower layer: with layer 0 unopened and layer 1 on top it returns false, with both at layer 1 it
// goes ahead. The lock is held again on return.
bool Scheduler::TryToScheduleNextSourceLayer(std::unique_lock<std::mutex>& lock) {
  QVPIPE_LOG(TRACE) << "TryToScheduleNextSourceLayer";
  QVPIPE_CHECK(active_sources_.empty());
  QVPIPE_CHECK(!sources_queue_.empty());
  if (!unopened_sources_.empty() &&
      unopened_sources_.begin()->layer < sources_queue_.top().Node()->SourceLayer()) {
    // With the inputs closed, no packet can arrive that would still get the lower source opened.
    if (graph_input_streams_closed_) {
      graph_->RecordError(Status(StatusCode::kUnknown,
                                 "Detected a deadlock because source nodes cannot be activated "
                                 "when a source node at a lower layer is still not opened."));
    }
    return false;
  }
  std::vector<CalculatorContext*> contexts;
  while (true) {
    // The reference is dead after the pop, so node and context are copied out first and the layer
    // is compared with the last active source. Queued layers 0, 0, 1 give two sources and leave
    // the third.
    const SchedulerQueue::Item& top = sources_queue_.top();
    active_sources_.push_back(top.Node());
    contexts.push_back(top.Context());
    sources_queue_.pop();
    if (sources_queue_.empty() ||
        sources_queue_.top().Node()->SourceLayer() != active_sources_.back()->SourceLayer()) {
      break;
    }
  }
  // AddNode may report a queue as busy, and that handler takes the state mutex. The active sources
  // can be read without it, because the flag set in HandleIdle keeps other idle handling out.
  lock.unlock();
  // Held back so that the layer's invocations reach the executors together.
  SetQueuesRunning(false);
  for (size_t i = 0; i < active_sources_.size(); ++i) {
    active_sources_[i]->ActivateNode();
    ScheduleNodeIfNotThrottled(active_sources_[i], contexts[i]);
  }
  SetQueuesRunning(true);
  SubmitWaitingTasksOnQueues();
  lock.lock();
  return true;
}

// Called with the state mutex held. Items that reach a queue after this are counted but not
// submitted, as the running count is back to 0.
void Scheduler::Quit() {
  QVPIPE_CHECK(state_ == STATE_RUNNING || state_ == STATE_CANCELLING);
  SetQueuesRunning(false);
  // Set before the state changes, so whoever sees the run finished also finds its duration.
  shared_.run_duration_ms =
      static_cast<int64_t>(QVIVS_SDK_Osa_GetMonotonicMs64()) - shared_.run_start_ms;
  QVPIPE_LOG(TRACE) << "Signaling scheduler termination";
  state_ = STATE_FINISHED;
  // Wakes the thread in WaitUntilDone as well as puts that sleep on a throttled input.
  state_cond_.notify_all();
}

void Scheduler::SetQueuesRunning(bool running) {
  for (SchedulerQueue* queue : scheduler_queues_) queue->SetRunning(running);
}

void Scheduler::SubmitWaitingTasksOnQueues() {
  for (SchedulerQueue* queue : scheduler_queues_) queue->SubmitWaitingTasks();
}

}  // namespace internal
}  // namespace qvpipe
