/*
 * Collects the packets arriving on a node's input streams and decides when the node has enough
 * input to run. Deliveries go to the stream's manager, which says whether readiness should be
 * looked at again; that check runs at once or is gathered by a ReadyCheckDeferral on the
 * delivering thread. ScheduleInvocations then turns queued packets into input sets, batches them
 * in a calculator context and hands the context to the schedule callback. The managers must be
 * attached before the other stream methods are used, and PrepareForRun must install the callbacks
 * before packets arrive. The scheduling state and its statistics are guarded by the handler's
 * mutex.
 */
#include "stream/input_stream_handler.h"

#include "log/qvpipe_log.h"
#include "stream/ready_check_deferral.h"
#include "util/config_refusal.h"
#include "util/status_builder.h"

namespace qvpipe {

namespace internal {
namespace input_stream_handler {
// The deferral gathering this thread's input-ready checks, if any.
thread_local ReadyCheckDeferral* active_deferral = nullptr;
}  // namespace input_stream_handler

// Only the outermost deferral on a thread registers itself. One created inside it stays passive,
// so checks gather until the outer scope ends.
ReadyCheckDeferral::ReadyCheckDeferral() {
  if (input_stream_handler::active_deferral != nullptr) return;
  input_stream_handler::active_deferral = this;
  outermost_ = true;
}

// The gathered checks run here at the latest. The active pointer is per thread, so a deferral must
// be destroyed on the thread that created it.
ReadyCheckDeferral::~ReadyCheckDeferral() { RunDeferred(); }

void ReadyCheckDeferral::RunDeferred() {
  // Also makes a second call harmless: after an explicit RunDeferred the destructor finds nothing
  // left to do.
  if (!outermost_) return;
  outermost_ = false;
  input_stream_handler::active_deferral = nullptr;
  // The checks may add packets further down; those run at once again (or
  // gather in a deferral of their own), not in this list.
  const size_t count = count_;
  // The count is taken and reset before the first callback, so the loop works on a fixed number of
  // entries.
  count_ = 0;
  for (size_t i = 0; i < count; ++i) (*callbacks_[i])();
}

// Returns true if the check has been taken over, false if the caller must run it itself. Only the
// pointer is stored, so the callback object must stay alive and in place until the deferral has
// run.
bool ReadyCheckDeferral::Defer(const std::function<void()>* input_ready) {
  ReadyCheckDeferral* deferral = input_stream_handler::active_deferral;
  if (deferral == nullptr) return false;
  for (size_t i = 0; i < deferral->count_; ++i) {
    // The address identifies the handler: packets delivered to three streams of one node lead to a
    // single check, not three.
    if (deferral->callbacks_[i] == input_ready) return true;
  }
  // A full list is not an error. The caller then runs its check immediately, so no notification is
  // lost.
  if (deferral->count_ == kCapacity) return false;
  deferral->callbacks_[deferral->count_++] = input_ready;
  return true;
}

}  // namespace internal

InputStreamHandler::InputStreamHandler(std::shared_ptr<tool::TagMap> tag_map,
                                       CalculatorContextManager* calculator_context_manager,
                                       const QvPipeOptions& options,
                                       bool calculator_run_in_parallel)
    : input_stream_managers_(std::move(tag_map)),
      calculator_context_manager_(calculator_context_manager),
      options_(options),
      calculator_run_in_parallel_(calculator_run_in_parallel) {}

// Supplies packet callbacks that do nothing: each packet is accepted with its action left
// unchanged, and passing on has no effect.
void InputStreamHandler::PrepareForRun(std::function<void()> ready_callback,
                                       std::function<void()> input_ready_callback,
                                       std::function<void(CalculatorContext*)> schedule_callback,
                                       std::function<void(Status)> error_callback) {
  PrepareForRunImpl(
      std::move(ready_callback), std::move(input_ready_callback), std::move(schedule_callback),
      std::move(error_callback),
      [](const Packet&, InputStreamManager::PacketAction&) { return OkStatus(); },
      [](const Packet&) {});
}

// Resets the handler for a new run. It must be called without handler_mutex_ held, because
// ResetStatistics locks it.
void InputStreamHandler::PrepareForRunImpl(
    std::function<void()> ready_callback, std::function<void()> input_ready_callback,
    std::function<void(CalculatorContext*)> schedule_callback,
    std::function<void(Status)> error_callback, InputStreamManager::PacketCallback packet_callback,
    InputStreamManager::PassOnCallback pass_on_callback) {
  ready_callback_ = std::move(ready_callback);
  input_ready_callback_ = std::move(input_ready_callback);
  schedule_callback_ = std::move(schedule_callback);
  error_callback_ = std::move(error_callback);
  int32_t regular = 0;
  for (int id = input_stream_managers_.BeginId(); id < input_stream_managers_.EndId(); ++id) {
    InputStreamManager* manager = input_stream_managers_.Get(id);
    // Back edges close a loop in the graph, so they are left out of the count of regular streams.
    if (!manager->BackEdge()) ++regular;
    // The callbacks are passed unmoved because each manager needs them; they are moved into the
    // members only after the loop.
    manager->PrepareForRun(packet_callback, pass_on_callback);
  }
  packet_callback_ = std::move(packet_callback);
  packet_pass_on_callback_ = std::move(pass_on_callback);
  num_regular_input_streams_ = regular;
  prepared_context_for_close_ = false;
  ResetStatistics();
}

void InputStreamHandler::AddPackets(int id, const std::vector<Packet>& packets,
                                    int32_t stream_index) {
  bool notify = false;
  const Status status = input_stream_managers_.Get(id)->AddPackets(packets, &notify, stream_index);
  if (!status.ok()) {
    QVPIPE_LOG(ERROR) << status.ToString();
    error_callback_(status);
  }
  // The notification is honoured even after an error was reported. Deferring passes the address of
  // the member, which stays the same for the handler's lifetime.
  if (notify && !internal::ReadyCheckDeferral::Defer(&input_ready_callback_)) {
    input_ready_callback_();
  }
}

// Same path as AddPackets, but the manager gets the caller's vector to modify, so its contents
// should not be relied on afterwards.
void InputStreamHandler::MovePackets(int id, std::vector<Packet>* packets, int32_t stream_index) {
  bool notify = false;
  const Status status = input_stream_managers_.Get(id)->MovePackets(packets, &notify, stream_index);
  if (!status.ok()) {
    QVPIPE_LOG(ERROR) << status.ToString();
    error_callback_(status);
  }
  if (notify && !internal::ReadyCheckDeferral::Defer(&input_ready_callback_)) {
    input_ready_callback_();
  }
}

void InputStreamHandler::SetNextTimestampBound(int id, Timestamp bound) {
  bool stream_was_empty = false;
  const Status status =
      input_stream_managers_.Get(id)->SetNextTimestampBound(bound, &stream_was_empty);
  if (!status.ok()) error_callback_(status);
  // Unlike a packet delivery, a new bound triggers the readiness check at once, even while a
  // deferral is active on this thread.
  if (stream_was_empty) input_ready_callback_();
}

// The array is indexed by stream id and stays owned by the caller. It must cover all ids of this
// handler and outlive it, since only pointers are stored.
Status InputStreamHandler::AttachInputStreamManagers(InputStreamManager* managers) {
  for (int id = input_stream_managers_.BeginId(); id < input_stream_managers_.EndId(); ++id) {
    input_stream_managers_.Get(id) = &managers[id];
  }
  return OkStatus();
}

Status InputStreamHandler::AttachInputShards(InputStreamShardSet* input_shards) {
  QVPIPE_RET_CHECK(input_shards);
  for (int id = input_stream_managers_.BeginId(); id < input_stream_managers_.EndId(); ++id) {
    // Reads the name through the attached manager, so AttachInputStreamManagers has to come first.
    // The shard is given the name's address, not a string of its own.
    input_shards->Get(id).SetName(&input_stream_managers_.Get(id)->Name());
  }
  return OkStatus();
}

void InputStreamHandler::SetCalculatorNode(CalculatorNode* node, QvpipeUtil* camera_util) {
  node_ = node;
  for (int id = input_stream_managers_.BeginId(); id < input_stream_managers_.EndId(); ++id) {
    input_stream_managers_.Get(id)->SetCalculatorNode(node, camera_util);
  }
}

void InputStreamHandler::SetNodeName(const std::string& node_name) {
  node_name_ = node_name;
  for (int id = input_stream_managers_.BeginId(); id < input_stream_managers_.EndId(); ++id) {
    input_stream_managers_.Get(id)->SetNodeName(node_name);
  }
}

void InputStreamHandler::SetBatchTracking(bool batch_tracking) {
  batch_tracking_ = batch_tracking;
  // Only switching on is passed to the managers; false changes just the handler's own flag.
  if (!batch_tracking) return;
  for (int id = input_stream_managers_.BeginId(); id < input_stream_managers_.EndId(); ++id) {
    input_stream_managers_.Get(id)->SetBatchTracking(true);
  }
}

void InputStreamHandler::SetQueueSizeCallbacks(
    InputStreamManager::QueueSizeCallback becomes_full,
    InputStreamManager::QueueSizeCallback becomes_not_full) {
  for (int id = input_stream_managers_.BeginId(); id < input_stream_managers_.EndId(); ++id) {
    // Passed unmoved, since a move would leave the managers after the first with empty callbacks.
    input_stream_managers_.Get(id)->SetQueueSizeCallbacks(becomes_full, becomes_not_full);
  }
}

void InputStreamHandler::SetMaxQueueSizeAll(int32_t max_queue_size) {
  for (int id = input_stream_managers_.BeginId(); id < input_stream_managers_.EndId(); ++id) {
    input_stream_managers_.Get(id)->SetMaxQueueSize(max_queue_size);
  }
}

void InputStreamHandler::SetMaxQueueSizeAt(int id, int32_t max_queue_size) {
  input_stream_managers_.Get(id)->SetMaxQueueSize(max_queue_size);
}

void InputStreamHandler::CloseInputStreams() {
  for (int id = input_stream_managers_.BeginId(); id < input_stream_managers_.EndId(); ++id) {
    input_stream_managers_.Get(id)->Close();
  }
}

void InputStreamHandler::DiscardQueuedPackets() {
  for (int id = input_stream_managers_.BeginId(); id < input_stream_managers_.EndId(); ++id) {
    input_stream_managers_.Get(id)->DiscardQueued();
  }
}

// Holds the handler's mutex, so no input set is being assembled meanwhile. The first failure ends
// the loop, and the streams after it are then not flushed.
Status InputStreamHandler::Flush(const FlushParam& param) {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  for (int id = input_stream_managers_.BeginId(); id < input_stream_managers_.EndId(); ++id) {
    QVPIPE_RETURN_IF_ERROR(input_stream_managers_.Get(id)->Flush(param));
  }
  return OkStatus();
}

// Two streams a and b give "input streams: <a,b>"; a single stream uses the singular form.
std::string InputStreamHandler::DebugStreamNames() const {
  const std::vector<std::string>& names = input_stream_managers_.TagMap()->Names();
  if (names.empty()) return "no input streams";
  if (names.size() == 1) return "input stream: <" + names[0] + ">";
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) joined += (i == 0 ? "" : ",") + names[i];
  return "input streams: <" + joined + ">";
}

std::vector<InputStreamHandler::QueueSizes> InputStreamHandler::InputQueueSizes() {
  std::vector<QueueSizes> sizes;
  const bool single = NumInputStreams() == 1;
  for (int id = input_stream_managers_.BeginId(); id < input_stream_managers_.EndId(); ++id) {
    InputStreamManager* manager = input_stream_managers_.Get(id);
    // The pair holds the configured maximum first and the current queue length second.
    sizes.push_back({manager->DebugLabel(single),
                     {{manager->MaxQueueSize(), static_cast<int32_t>(manager->QueueSize())}}});
  }
  return sizes;
}

std::vector<InputStreamManager::Statistics> InputStreamHandler::InputQueueStatistics() {
  std::vector<InputStreamManager::Statistics> statistics;
  const bool single = NumInputStreams() == 1;
  for (int id = input_stream_managers_.BeginId(); id < input_stream_managers_.EndId(); ++id) {
    statistics.push_back(input_stream_managers_.Get(id)->QueueStatistics(single));
  }
  return statistics;
}

void InputStreamHandler::RemainQueInfo(const std::string& path, int32_t size_limit_kib) {
  for (int id = input_stream_managers_.BeginId(); id < input_stream_managers_.EndId(); ++id) {
    input_stream_managers_.Get(id)->RemainQueInfo(path, size_limit_kib);
  }
}

// The shards belong to a calculator context rather than to this handler, so they are reached
// through the context manager.
void InputStreamHandler::ShardQueueInfo(const std::string& path, int32_t size_limit_kib) {
  CalculatorContext* context =
      calculator_context_manager_->PrepareCalculatorContext(Timestamp::Done());
  InputStreamShardSet& shards = context->Inputs();
  for (int id = shards.BeginId(); id < shards.EndId(); ++id) {
    shards.Get(id).ShardQueueInfo(path, size_limit_kib);
  }
}

// The minimum must be 0 when the calculator runs in parallel and may otherwise be 0 or more. A
// refused value leaves the previous minimum in force.
Status InputStreamHandler::SetMinBatchSize(int32_t batch_size) {
  if (calculator_run_in_parallel_ && batch_size != 0) {
    return RefusedConfiguration(__FILE__, __LINE__,
                                "Check failed: !calculator_run_in_parallel_ || batch_size == 0 ",
                                "MinBatching cannot be combined with parallel execution.");
  }
  if (batch_size < 0) {
    return RefusedConfiguration(__FILE__, __LINE__, "Check failed: (batch_size)>=(0) ",
                                "Check failed", "batch_size", ">=", "0",
                                "Min Batch size has to be greater than or equal to 0.");
  }
  min_batch_size_ = batch_size;
  return OkStatus();
}

// The maximum must be 1 when the calculator runs in parallel and at least 1 otherwise. A refused
// value leaves the previous maximum in force.
Status InputStreamHandler::SetMaxBatchSize(int32_t batch_size) {
  if (calculator_run_in_parallel_ && batch_size != 1) {
    return RefusedConfiguration(__FILE__, __LINE__,
                                "Check failed: !calculator_run_in_parallel_ || batch_size == 1 ",
                                "Batching cannot be combined with parallel execution.");
  }
  if (batch_size < 1) {
    return RefusedConfiguration(__FILE__, __LINE__, "Check failed: (batch_size)>=(1) ",
                                "Check failed", "batch_size", ">=", "1",
                                "Batch size has to be greater than or equal to 1.");
  }
  max_batch_size_ = batch_size;
  return OkStatus();
}

ScheduleStatistics InputStreamHandler::GetScheduleStatistics() {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  ScheduleStatistics copy = schedule_statistics_;
  // The call count is kept outside the struct as an atomic, so it is added to the copy here.
  copy.calls = calls_.load();
  return copy;
}

void InputStreamHandler::ResetStatistics() {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  schedule_statistics_ = ScheduleStatistics();
  calls_.store(0);
  // The limits survive the reset, so a snapshot taken before the first scheduling pass already
  // shows them.
  schedule_statistics_.last_max_batch_size = max_batch_size_;
  schedule_statistics_.last_min_batch_size = min_batch_size_;
}

// Reads the limits from the node's options again in each round of ScheduleInvocations, so changed
// options take effect without a restart. Called with handler_mutex_ held.
Status InputStreamHandler::UpdateBatchLimits() {
  const OperatorOptions& options = *calculator_context_manager_->GetDefaultCalculatorContext()
                                        ->GetCalculatorState()
                                        ->NodeConfig()
                                        .mutable_operator_options();
  // Both limits are tried even if the first is refused, and the statistics record what is then in
  // force. If both fail, the error for the minimum is returned.
  const Status min_status = SetMinBatchSize(options.min_frame_size());
  const Status max_status = SetMaxBatchSize(options.frame_size());
  schedule_statistics_.last_max_batch_size = max_batch_size_;
  schedule_statistics_.last_min_batch_size = min_batch_size_;
  return min_status.ok() ? max_status : min_status;
}

// Expects the lock to be held and returns with it released; ScheduleInvocations takes it again
// before its next round. The counters are updated first, while still under the lock.
void InputStreamHandler::Schedule(std::unique_lock<std::mutex>& lock, CalculatorContext* context,
                                  int32_t* invocations) {
  PrepareSchedule();
  ++schedule_statistics_.scheduled;
  ++*invocations;
  // Handed over without this handler's mutex: a related node runs inline in
  // the callback and delivers its outputs under the process-wide restamp
  // mutex, which a delivery into this node holds before it takes this one.
  // Only one thread runs a node's scheduling loop at a time, so no other
  // scheduling enters the handler meanwhile.
  lock.unlock();
  schedule_callback_(context);
}

// Runs rounds of readiness check, filling and scheduling until no input is ready, the node closes,
// a limit is refused or max_allowance invocations have been made. Returns whether anything was
// scheduled.
bool InputStreamHandler::ScheduleInvocations(int32_t max_allowance, Timestamp* input_bound) {
  *input_bound = Timestamp();
  Timestamp min_stream_timestamp = Timestamp::Done();
  ++calls_;
  // A node without inputs has nothing to wait for, so its default context is scheduled directly,
  // before the lock and the allowance are considered.
  if (NumInputStreams() == 0) {
    schedule_callback_(calculator_context_manager_->GetDefaultCalculatorContext());
    return true;
  }
  std::unique_lock<std::mutex> lock(handler_mutex_);
  if (max_allowance < 1) return false;
  int32_t invocations = 0;
  bool batch_open = false;
  for (;;) {
    // Besides the state this yields the timestamp for which the next input set is built.
    const NodeReadiness readiness = GetNodeReadiness(&min_stream_timestamp);
    switch (readiness) {
      case NodeReadiness::kNotReady:
        ++schedule_statistics_.not_ready;
        break;
      case NodeReadiness::kReadyForProcess:
        ++schedule_statistics_.ready_for_process;
        break;
      case NodeReadiness::kReadyForClose:
        ++schedule_statistics_.ready_for_close;
        break;
    }
    // Refreshed before the state is acted on, so the batch decisions below use the current
    // options.
    const Status limits = UpdateBatchLimits();
    if (!limits.ok()) {
      // Scheduling must not go on with a limit the node's options break.
      lock.unlock();
      error_callback_(limits);
      return invocations > 0;
    }
    QVPIPE_LOG(TRACE) << DebugStreamNames() << "max_framesize: " << max_batch_size_
                      << "min_framesize: " << min_batch_size_
                      << " NodeReadiness: " << static_cast<int32_t>(readiness);
    if (readiness == NodeReadiness::kNotReady) {
      // With no batch begun in this call there is nothing to finish, so the pass ends and waits
      // for more input.
      if (!batch_open) break;
      CalculatorContext* context =
          calculator_context_manager_->PrepareCalculatorContext(min_stream_timestamp);
      // Counted once before the loop below, because each pop shrinks the list.
      const int32_t queued = static_cast<int32_t>(context->InputTimestamps().size());
      QVPIPE_LOG(TRACE) << DebugStreamNames() << "number_of_context_timestamps: " << queued
                        << "min_framesize: " << min_batch_size_;
      // Input has run dry with a batch open. With a minimum of 2, one gathered set is put back,
      // while three gathered sets go out as a short batch even if the maximum is 4.
      if (min_batch_size_ > queued) {
        // Too few for a batch: the gathered sets go back to their queues.
        for (int32_t i = 0; i < queued; ++i) {
          // Each step returns one set of packets and removes one timestamp, which keeps the two in
          // step.
          RestoreInputSet(&context->Inputs());
          calculator_context_manager_->PopInputTimestampFromContext(context);
        }
        break;
      }
      Schedule(lock, context, &invocations);
    } else if (readiness == NodeReadiness::kReadyForProcess) {
      CalculatorContext* context =
          calculator_context_manager_->PrepareCalculatorContext(min_stream_timestamp);
      // The timestamp is added before filling, so the count taken below includes the current set.
      // The branches in which the set was not filled remove it again.
      calculator_context_manager_->PushInputTimestampToContext(context, min_stream_timestamp);
      FillInputSetResult result;
      FillInputSet(min_stream_timestamp, &context->Inputs(), &result);
      const int32_t queued = static_cast<int32_t>(context->InputTimestamps().size());
      // The batch is complete and includes the current set, so it is scheduled regardless of its
      // size.
      if (result.batch_complete && result.filled) {
        QVPIPE_LOG(TRACE) << DebugStreamNames() << " start schedule...\n";
        Schedule(lock, context, &invocations);
        batch_open = true;
      } else if (result.batch_complete) {
        batch_open = true;
        calculator_context_manager_->PopInputTimestampFromContext(context);
        // The current set was not filled, but sets gathered earlier may remain. They are
        // scheduled; an empty context is not.
        if (!context->InputTimestamps().empty()) {
          QVPIPE_LOG(TRACE) << DebugStreamNames() << " start schedule...\n";
          Schedule(lock, context, &invocations);
        }
      } else if (result.examined && result.filled) {
        ++schedule_statistics_.batch_checks;
        QVPIPE_LOG(TRACE) << DebugStreamNames()
                          << " wait schedule, number_of_context_timestamps :" << queued;
        // A growing batch goes out only when it reaches the maximum. With limits 2 and 4, the
        // second and third sets keep waiting and the fourth starts the run.
        if (min_batch_size_ <= queued && max_batch_size_ == queued) {
          QVPIPE_LOG(TRACE) << DebugStreamNames() << " start schedule...\n";
          Schedule(lock, context, &invocations);
        }
        batch_open = true;
      } else if (result.examined) {
        // A count of 1 means that only the current, unfilled timestamp is there. More than that
        // means earlier sets are waiting, so the batch counts as open.
        if (queued != 1) batch_open = true;
        calculator_context_manager_->PopInputTimestampFromContext(context);
      } else {
        if (queued != 1) batch_open = true;
        calculator_context_manager_->PopInputTimestampFromContext(context);
        // Nothing is left after removing the current timestamp, so this break leaves the
        // scheduling loop itself.
        if (context->InputTimestamps().empty()) break;
        QVPIPE_LOG(TRACE) << DebugStreamNames() << " start schedule...\n";
        Schedule(lock, context, &invocations);
      }
    } else if (readiness == NodeReadiness::kReadyForClose) {
      // Closing waits until no context is still active, and is prepared only once per run;
      // PrepareForRunImpl clears the flag.
      if (calculator_context_manager_->HasActiveContexts() || prepared_context_for_close_) break;
      CalculatorContext* context = calculator_context_manager_->GetDefaultCalculatorContext();
      // The Done timestamp marks the default context as the closing invocation.
      calculator_context_manager_->PushInputTimestampToContext(context, Timestamp::Done());
      PrepareSchedule();
      // Set while the lock is still held, so a later pass cannot prepare the close a second time.
      prepared_context_for_close_ = true;
      ++schedule_statistics_.scheduled;
      lock.unlock();
      schedule_callback_(context);
      return true;
    } else {
      QVPIPE_LOG(FATAL) << "Check failed: node_readiness == NodeReadiness::kReadyForClose ";
    }
    // The allowance is checked after each round, so input still queued is left for the next call.
    if (invocations >= max_allowance) return true;
    // Schedule released the lock if something was handed over; rounds that only gathered input
    // still hold it.
    if (!lock.owns_lock()) lock.lock();
  }
  return invocations > 0;
}

// Drops the timestamps together with the front packet of each shard, so that a reused context does
// not start with the inputs of its last run. The context must not be null.
void InputStreamHandler::ClearCurrentInputs(CalculatorContext* calculator_context) {
  QVPIPE_CHECK(calculator_context);
  calculator_context_manager_->ClearInputTimestampFromContext(calculator_context);
  InputStreamShardSet& shards = calculator_context->Inputs();
  for (int id = shards.BeginId(); id < shards.EndId(); ++id) shards.Get(id).ClearFrontPacket();
}

}  // namespace qvpipe
