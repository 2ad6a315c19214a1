// A node's run: prepare and open, the scheduling state machine, one
// invocation at a time, close and clean up.
#include <cstdint>
#include <iostream>
#include <limits>

#include "base/timestamp_text.h"
#include "calculator/calculator_node.h"
#include "calculator/calculator_registry.h"
#include "log/qvpipe_log.h"
#include "util/status_builder.h"
#include "util/status_util.h"

namespace qvpipe {

// Readies the node for one run: callbacks first, then side packets and contexts, then a new
// calculator, which is opened before this returns. The first three callbacks checked below are
// required, while the one for opened source nodes is not checked here.
Status CalculatorNode::PrepareForRun(const std::map<std::string, Packet>& all_side_packets,
                                     std::function<void()> ready_for_open_callback,
                                     std::function<void()> source_node_opened_callback,
                                     std::function<void(CalculatorContext*)> schedule_callback,
                                     std::function<void(Status)> error_callback,
                                     CounterFactory* counter_factory) {
  QVPIPE_RET_CHECK(ready_for_open_callback) << "ready_for_open_callback is NULL";
  QVPIPE_RET_CHECK(schedule_callback) << "schedule_callback is NULL";
  QVPIPE_RET_CHECK(error_callback) << "error_callback is NULL";
  // Clears what the previous run left in the state, and so has to precede the side packets and
  // counter factory stored further down.
  calculator_state_->ResetBetweenRuns();
  input_stream_handler_->SetNodeName(name_);
  output_stream_handler_->SetNodeLabel(name_);
  ready_for_open_callback_ = std::move(ready_for_open_callback);
  source_node_opened_callback_ = std::move(source_node_opened_callback);

  input_stream_handler_->PrepareForRunImpl(
      [] {}, [this] { CheckIfBecameReady(); }, std::move(schedule_callback), error_callback,
      [this](const Packet& packet, InputStreamManager::PacketAction& action) {
        return CheckValidity(packet, action);
      },
      [this](const Packet& packet) { output_stream_handler_->ForwardPacket(packet); });
  output_stream_handler_->PrepareForRun(
      [error_callback](const Status& status) { error_callback(status); });
  input_stream_handler_->SetBatchTracking(input_batch_);
  // These operators give their outputs timestamps of their own.
  if (op_category_ == "sp" || inout_different_) output_stream_handler_->SetRestamp(true);
  calculator_state_->SetRunReference(2, counter_factory);

  for (const NodeTypeInfo::SidePacketRequirement& req : TypeInfo().InputSidePackets()) {
    auto found = all_side_packets.find(req.name);
    if (found != all_side_packets.end()) {
      // Side packets are matched by name. One that is missing is tolerated if the requirement is
      // optional; otherwise the run fails before a calculator is created. Extra entries in the map
      // are ignored.
      calculator_state_->SetSidePacket(req.name, found->second);
      continue;
    }
    QVPIPE_RET_CHECK(req.IsOptional()) << "required service '" << req.name << "' was not provided";
  }
  // The context manager calls back with each context it prepares, and ConnectShardsToStreams ties
  // that context's inputs and outputs to this node's stream handlers.
  QVPIPE_RETURN_IF_ERROR(calculator_context_manager_.PrepareForRun(
      [this](CalculatorContext* context) { return ConnectShardsToStreams(context); }));

  auto made = CreateCalculator(RegistryNamespace(), *calculator_state_);
  if (!made.ok()) {
    QVPIPE_LOG(ERROR) << made.status().ToString();
    return made.status();
  }
  calculator_ = std::move(made).value();
  // No Close is owed until Open has succeeded; OpenNode sets the flag at that point, and
  // CleanupAfterRun reads it.
  needs_to_close_ = false;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    // Scheduling state and slot count are reset together with the status under the lock. The node
    // is not yet opened, so a CheckIfBecameReady arriving now returns without scheduling.
    SetStatusLocked(kStatePrepared);
    scheduling_state_ = kIdle;
    current_in_flight_ = 0;
  }
  const Status opened = OpenNode();
  if (!opened.ok()) {
    return StatusBuilder(opened, __FILE__, __LINE__) << " Open node: " << name_ << " failed!\n";
  }
  return OkStatus();
}

Status CalculatorNode::ConnectShardsToStreams(CalculatorContext* calculator_context) {
  QVPIPE_RET_CHECK(calculator_context);
  QVPIPE_RETURN_IF_ERROR(input_stream_handler_->AttachInputShards(&calculator_context->Inputs()));
  return output_stream_handler_->SetupOutputShards(&calculator_context->Outputs());
}

// Calls the calculator's Open on the default context with the Unstarted timestamp pushed for the
// duration of the call. On failure the status remains kStatePrepared and no Close is owed.
Status CalculatorNode::OpenNode() {
  QVPIPE_LOG(TRACE) << "CalculatorNode::OpenNode() for " + DebugName();
  CalculatorContext* default_context = calculator_context_manager_.GetDefaultCalculatorContext();
  output_stream_handler_->PrepareOutputs(Timestamp::Unstarted(), &default_context->Outputs());
  calculator_context_manager_.PushInputTimestampToContext(default_context, Timestamp::Unstarted());
  Status result;
  // A node with neither inputs nor outputs in its context is opened without calling the
  // calculator; ProcessNonSourceNode and CloseNode apply the same test.
  if (default_context->Inputs().NumEntries() != 0 || default_context->Outputs().NumEntries() != 0) {
    result = calculator_->Open(default_context);
  }
  if (!result.ok()) QVPIPE_LOG(ERROR) << result.ToString();
  calculator_context_manager_.PopInputTimestampFromContext(default_context);
  if (IsSource()) {
    // A source has no input packet to bring a timestamp, so a default one stays on the context for
    // ProcessSourceNode. CloseNode pops it again.
    calculator_context_manager_.PushInputTimestampToContext(default_context, Timestamp());
  }
  if (result == tool::StatusStop()) {
    QVPIPE_LOG(FATAL) << Substitute(
        "Open() on node \"$0\" returned tool::StatusStop() which should only be used to signal "
        "that a source node is done producing data.",
        DebugName());
  }
  if (!result.ok()) {
    return StatusBuilder(result, __FILE__, __LINE__).SetPrepend()
           << Substitute("Calculator::Open() for node \"$0\" failed: ", DebugName());
  }
  // Set before the output streams are opened: should that step fail, the calculator has already
  // been opened and cleanup must still close it.
  needs_to_close_ = true;
  QVPIPE_RETURN_IF_ERROR(output_stream_handler_->Open(&default_context->Outputs()));
  std::lock_guard<std::mutex> lock(status_mutex_);
  SetStatusLocked(kStateOpened);
  return OkStatus();
}

// A node with inputs tries to schedule itself, and a source reports through its callback instead.
// A node with neither inputs nor outputs does nothing.
void CalculatorNode::NodeOpened() {
  if (input_stream_handler_->NumInputStreams() > 0) {
    CheckIfBecameReady();
  } else if (output_stream_handler_->OutputStreamManagers().NumEntries() > 0) {
    source_node_opened_callback_();
  }
}

void CalculatorNode::ActivateNode() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  QVPIPE_CHECK_EQ(status_, kStateOpened) << DebugName();
  SetStatusLocked(kStateActive);
}

// Starts a scheduling loop, or leaves a note for the one already running. Together with
// EndScheduling this keeps SchedulingLoop to one thread at a time, since both enter it solely from
// kIdle and set kScheduling under the lock.
void CalculatorNode::CheckIfBecameReady() {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    if (status_ != kStateOpened) {
      QVPIPE_LOG(TRACE) << " CalculatorNode not kStateOpened: " + DebugName();
      return;
    }
    if (scheduling_state_ == kScheduling) {
      // The running loop may already have looked past the new input, so the pending mark makes it
      // go round once more; without it the wake-up could be lost.
      scheduling_state_ = kSchedulingPending;
      return;
    }
    if (scheduling_state_ != kIdle || current_in_flight_ >= max_in_flight_) return;
    scheduling_state_ = kScheduling;
  }
  SchedulingLoop(max_in_flight_ - current_in_flight_);
}

// Claims one invocation slot, which EndScheduling gives back. With max_in_flight_ at 2, two claims
// succeed and a third returns false until one of them ends.
bool CalculatorNode::TryToBeginScheduling() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  if (current_in_flight_ >= max_in_flight_) return false;
  ++current_in_flight_;
  return true;
}

// Gives back a slot and then looks for more work, since a full node may have left input waiting.
// If a loop is already active it is marked pending instead of starting a second one.
void CalculatorNode::EndScheduling() {
  int32_t allowance = 0;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    // Once the node has been closed or cleaned up, the slot is not counted back here;
    // CleanupAfterRun resets the count to zero.
    if (status_ != kStateOpened && status_ != kStateActive) return;
    --current_in_flight_;
    QVPIPE_CHECK_GE(current_in_flight_, 0);
    if (scheduling_state_ == kScheduling) {
      scheduling_state_ = kSchedulingPending;
      return;
    }
    if (scheduling_state_ == kSchedulingPending) return;
    scheduling_state_ = kScheduling;
    allowance = max_in_flight_ - current_in_flight_;
  }
  SchedulingLoop(allowance);
}

// Must be entered with kScheduling set and without status_mutex_ held. The handler runs unlocked,
// so signals can arrive meanwhile and turn the state to kSchedulingPending.
void CalculatorNode::SchedulingLoop(int32_t allowance) {
  std::unique_lock<std::mutex> lock(status_mutex_, std::defer_lock);
  while (true) {
    Timestamp input_bound;
    input_stream_handler_->ScheduleInvocations(allowance, &input_bound);
    lock.lock();
    // Work signalled while the handler ran: one more round.
    if (scheduling_state_ != kSchedulingPending || current_in_flight_ >= max_in_flight_) break;
    allowance = max_in_flight_ - current_in_flight_;
    scheduling_state_ = kScheduling;
    lock.unlock();
  }
  // The lock is still held after the break, so no signal can slip in between the last test and the
  // return to kIdle.
  scheduling_state_ = kIdle;
}

// The mutex keeps invocations of this node from overlapping, even when max_in_flight_ allows
// several to be scheduled. The emitting command of ControlOperator takes the same mutex.
Status CalculatorNode::ProcessNode(CalculatorContext* calculator_context) {
  std::lock_guard<std::mutex> process_lock(process_mutex_);
  if (IsSource()) return ProcessSourceNode(calculator_context);
  return ProcessNonSourceNode(calculator_context);
}

Status CalculatorNode::ProcessSourceNode(CalculatorContext* calculator_context) {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    // An invocation may have been scheduled before the source closed; running it then is not an
    // error, it simply does nothing.
    if (status_ == kStateClosed) return OkStatus();
  }
  const Timestamp input_timestamp = calculator_context->InputTimestamps().empty()
                                        ? Timestamp()
                                        : calculator_context->InputTimestamps().front();
  output_stream_handler_->PrepareOutputs(input_timestamp, &calculator_context->Outputs());
  QVPIPE_LOG(TRACE) << "SourceNode Calling Calculator::Process() for node: " + DebugName();
  const Status result = calculator_->Process(calculator_context);
  if (result.ok()) {
    output_stream_handler_->PostProcess(input_timestamp);
    return OkStatus();
  }
  if (result == tool::StatusStop()) {
    // StatusStop is the regular end of a source. What the last call wrote is sent on first,
    // because closing the node also closes its output streams.
    output_stream_handler_->PostProcess(input_timestamp);
    return CloseNode(OkStatus(), false);
  }
  return StatusBuilder(result, __FILE__, __LINE__).SetPrepend()
         << Substitute("Calculator::Process() for node \"$0\" failed: ", DebugName());
}

// Runs one invocation, or closes the node when the timestamp says the input has ended. Several
// timestamps in one context are accepted just for a node that is not parallel, and the first of
// them then stamps the outputs.
Status CalculatorNode::ProcessNonSourceNode(CalculatorContext* calculator_context) {
  const size_t num_invocations = calculator_context->InputTimestamps().size();
  QVPIPE_RET_CHECK(num_invocations <= 1 || max_in_flight_ <= 1)
      << "num_invocations:" << num_invocations << ", max_in_flight_:" << max_in_flight_;
  QVPIPE_LOG(TRACE) << DebugName() + " packet count:" + std::to_string(num_invocations);
  const Timestamp input_timestamp =
      num_invocations == 0 ? Timestamp() : calculator_context->InputTimestamps().front();
  const int64_t value = input_timestamp.Value();
  // The two lowest values and the second highest cannot belong to a packet to be processed, so
  // they are refused before any output is prepared.
  if (value == std::numeric_limits<int64_t>::min() ||
      value == std::numeric_limits<int64_t>::min() + 1 ||
      value == std::numeric_limits<int64_t>::max() - 1) {
    return RetCheckFailure(__FILE__, __LINE__)
           << "Invalid input timestamp in ProcessNode(). timestamp: "
           << TimestampText(input_timestamp);
  }
  // The highest value signals the end of input: the calculator's Process is skipped and the node
  // closed. It has to come alone, which the check below enforces.
  if (value == std::numeric_limits<int64_t>::max()) {
    QVPIPE_LOG(INFO) << DebugName() + " Closed!";
    QVPIPE_CHECK_EQ(num_invocations, 1u);
    return CloseNode(OkStatus(), false);
  }
  output_stream_handler_->PrepareOutputs(input_timestamp, &calculator_context->Outputs());
  QVPIPE_LOG(TRACE) << "Calling Calculator::Process() for node: " + DebugName();
  Status result;
  if (calculator_context->Inputs().NumEntries() != 0 ||
      calculator_context->Outputs().NumEntries() != 0) {
    result = calculator_->Process(calculator_context);
  }
  // Done before the result is examined, so the inputs are released on failure too.
  input_stream_handler_->ClearCurrentInputs(calculator_context);
  if (!result.ok() && !(result == tool::StatusStop())) {
    return StatusBuilder(result, __FILE__, __LINE__).SetPrepend()
           << Substitute("Calculator::Process() for node \"$0\" failed: ", DebugName());
  }
  output_stream_handler_->PostProcess(input_timestamp);
  // Unlike a source, this node is not closed on StatusStop: its outputs are sent and the status is
  // returned to the caller.
  return result;
}

// Closes the input streams, calls the calculator's Close, then closes the outputs. An error from
// Close is reported at the very end, so the node still reaches kStateClosed.
Status CalculatorNode::CloseNode(const Status& graph_status, bool graph_run_ended) {
  QVPIPE_LOG(INFO) << "CloseNode of " + DebugName();
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    QVPIPE_RET_CHECK_NE(status_, kStateClosed) << "CloseNode() must only be called once.";
  }
  CloseInputStreams();
  CalculatorContext* default_context = calculator_context_manager_.GetDefaultCalculatorContext();
  QVPIPE_CHECK(default_context);
  output_stream_handler_->PrepareOutputs(Timestamp::Done(), &default_context->Outputs());
  if (IsSource()) {
    // Swaps the timestamp that OpenNode, or CleanupAfterRun, left on a source's context for Done,
    // so that Close sees the end of the stream.
    calculator_context_manager_.PopInputTimestampFromContext(default_context);
    calculator_context_manager_.PushInputTimestampToContext(default_context, Timestamp::Done());
  }
  // Set before Close is called so that the calculator can tell there whether the graph failed.
  default_context->SetGraphStatus(graph_status);
  Status result;
  if (default_context->Inputs().NumEntries() != 0 || default_context->Outputs().NumEntries() != 0) {
    result = calculator_->Close(default_context);
  }
  // Cleared whatever Close returned, so CleanupAfterRun does not close the calculator a second
  // time.
  needs_to_close_ = false;
  if (result == tool::StatusStop()) {
    QVPIPE_LOG(FATAL) << Substitute(
        "Close() on node \"$0\" returned tool::StatusStop() which should only be used to signal "
        "that a source node is done producing data.",
        DebugName());
  }
  // Once the whole run has ended the output streams are left alone. This must precede the change
  // to kStateClosed, after which CloseOutputStreams returns without doing anything.
  if (!graph_run_ended) CloseOutputStreams(&default_context->Outputs());
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    SetStatusLocked(kStateClosed);
  }
  if (!result.ok()) {
    return StatusBuilder(result, __FILE__, __LINE__).SetPrepend()
           << Substitute("Calculator::Close() for node \"$0\" failed: ", DebugName());
  }
  QVPIPE_LOG(TRACE) << "Closed node " + DebugName();
  return OkStatus();
}

void CalculatorNode::CloseInputStreams() {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    if (status_ == kStateClosed) return;
  }
  std::cout << std::endl;
  QVPIPE_LOG(TRACE) << "Closing node " + DebugName() + " input streams.";
  input_stream_handler_->CloseInputStreams();
}

void CalculatorNode::CloseOutputStreams(OutputStreamShardSet* outputs) {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    if (status_ == kStateClosed) return;
  }
  QVPIPE_LOG(TRACE) << "Closing node " + DebugName() + " output streams.";
  output_stream_handler_->Close(outputs);
}

// Brings the node back to a state from which PrepareForRun can start again, whether or not it was
// opened or closed before. A failure to close is ignored here, as the run is already over.
void CalculatorNode::CleanupAfterRun(const Status& graph_status) {
  // True for a node that was opened but never closed, such as after an error elsewhere in the
  // graph. The Done timestamp is pushed first because CloseNode expects one on the context.
  if (needs_to_close_) {
    calculator_context_manager_.PushInputTimestampToContext(
        calculator_context_manager_.GetDefaultCalculatorContext(), Timestamp::Done());
    CloseNode(graph_status, true).IgnoreError();
  }
  calculator_.reset();
  calculator_context_manager_.CleanupAfterRun();
  // These two calls act on nodes that never reached kStateClosed, for instance when opening
  // failed; for closed nodes they return at once. They must therefore run before the status is
  // reset below.
  CloseInputStreams();
  CloseOutputStreams(nullptr);
  // A run ended by an error leaves packets queued that no invocation takes:
  // their frames are released now, not at the next run.
  input_stream_handler_->DiscardQueuedPackets();
  std::lock_guard<std::mutex> lock(status_mutex_);
  SetStatusLocked(kStateUninitialized);
  current_in_flight_ = 0;
  scheduling_state_ = kIdle;
  // The operator went with its calculator: the next run creates it anew.
  if (operator_status_.load() == OperatorStatus::CREATE)
    operator_status_.store(OperatorStatus::INIT);
}

// Asks the calculator directly, so it may be called just between PrepareForRun and
// CleanupAfterRun.
Timestamp CalculatorNode::SourceProcessOrder(const CalculatorContext* calculator_context) const {
  return calculator_->SourceProcessOrder(calculator_context);
}

bool CalculatorNode::Closed() { return closed_.load(); }

// Depends on the numeric values of the node states, so inserting or reordering a state changes the
// answer.
bool CalculatorNode::Activated() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_ > 2;
}

// A node without inputs and outputs is not a source, so ProcessNode sends it down the non-source
// path.
bool CalculatorNode::IsSource() const {
  return input_stream_handler_->NumInputStreams() == 0 &&
         output_stream_handler_->OutputStreamManagers().NumEntries() != 0;
}

}  // namespace qvpipe
