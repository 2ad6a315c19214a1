// The operator controls of a node, its node commands and the packet
// callback that decides per packet by the operator's status.
#include <set>

#include "calculator/calculator_node.h"
#include "instance/calculator/customize_op.h"
#include "log/qvpipe_log.h"
#include "util/status_builder.h"

namespace qvpipe {

// Yields null both when the calculator is of another type and when there is none, which is the
// case before PrepareForRun creates it and after CleanupAfterRun releases it. Callers therefore
// report a missing run as "must be operator node" as well.
CustomizeOp* CalculatorNode::OperatorCalculator() const {
  return dynamic_cast<CustomizeOp*>(calculator_.get());
}

Status CalculatorNode::NotOperatorError() const {
  return StatusBuilder(StatusCode::kUnavailable, __FILE__, __LINE__)
         << DebugName() << ": Node must be operator node!\n";
}

// Moves the operator from INIT to CREATE. The new status is stored after Create succeeds, so a
// failed creation leaves the node at INIT and can be tried again. A second call on a created
// operator warns and returns success without touching it.
Status CalculatorNode::CreateOperator(void* param) {
  QVPIPE_RET_CHECK(is_operator_) << " Only Operator Support !\n";
  std::lock_guard<std::mutex> lock(status_mutex_);
  const OperatorStatus status = operator_status_.load();
  if (status == OperatorStatus::BYPASS) {
    // In a debug graph a bypassed operator stays bypassed and the command merely warns. Otherwise
    // creating it ends the bypass.
    if (validated_graph_->Config().debug()) {
      QVPIPE_LOG(WARN) << DebugName() << "bypass status, invalid cmd:!";
      return OkStatus();
    }
    // Stored before the operator is looked up, so if creation then fails the node is no longer
    // bypassed, and CheckValidity discards packets that the operator does not itself pass on.
    operator_status_.store(OperatorStatus::INIT);
  } else if (status == OperatorStatus::CREATE) {
    QVPIPE_LOG(WARN) << "Create Operator op_name:" << name_ << "falied! Operator has been created!";
    return OkStatus();
  }
  CustomizeOp* op = OperatorCalculator();
  if (op == nullptr) {
    QVPIPE_LOG(ERROR) << DebugName() << ": Node must be operator node!\n";
    return NotOperatorError();
  }
  QVPIPE_RETURN_IF_ERROR(op->Create(param));
  QVPIPE_LOG(INFO) << "Create Operator op_name:" << name_ << "ok!";
  operator_status_.store(OperatorStatus::CREATE);
  return OkStatus();
}

// Bypass can be entered from INIT alone: a created operator has to be destroyed first, or this
// returns an error. Repeating the call on a bypassed node is harmless and returns success.
Status CalculatorNode::BypassOperator() {
  QVPIPE_RET_CHECK(is_operator_) << " Only Operator Support !\n";
  std::lock_guard<std::mutex> lock(status_mutex_);
  const OperatorStatus status = operator_status_.load();
  if (status == OperatorStatus::BYPASS) {
    QVPIPE_LOG(WARN) << DebugName() << "has bypass status!";
    return OkStatus();
  }
  QVPIPE_RET_CHECK(operator_status_ == OperatorStatus::INIT)
      << " invalid status: " << static_cast<int32_t>(status);
  if (OperatorCalculator() == nullptr) return NotOperatorError();
  QVPIPE_LOG(INFO) << " set operator node:" << name_ << " bypass operator status!";
  operator_status_.store(OperatorStatus::BYPASS);
  return OkStatus();
}

// Returns the node to INIT from either state. For a bypassed node there is no created operator to
// destroy, so this simply ends the bypass; calling it at INIT is an error.
Status CalculatorNode::DestroyOperator() {
  QVPIPE_RET_CHECK(is_operator_) << " Only Operator Support !\n";
  std::lock_guard<std::mutex> lock(status_mutex_);
  const OperatorStatus status = operator_status_.load();
  if (status == OperatorStatus::BYPASS) {
    QVPIPE_LOG(WARN) << DebugName() << "bypass status, invalid cmd:!";
    operator_status_.store(OperatorStatus::INIT);
    return OkStatus();
  }
  QVPIPE_RET_CHECK(operator_status_ == OperatorStatus::CREATE)
      << " invalid status: " << static_cast<int32_t>(status);
  CustomizeOp* op = OperatorCalculator();
  if (op == nullptr) return NotOperatorError();
  QVPIPE_LOG(INFO) << DebugName() << ": get operator from base ok!\n";
  // If Destroy fails, the method returns here and the status stays CREATE, so the operator still
  // counts as live and the call can be repeated.
  QVPIPE_RETURN_IF_ERROR(op->Destroy());
  QVPIPE_LOG(INFO) << "Destroy Operator op_name:" << name_ << "ok!";
  operator_status_.store(OperatorStatus::INIT);
  return OkStatus();
}

// Holds status_mutex_ throughout, so creation and destruction cannot happen under a running
// command. An operator must not call back into a node method that takes this mutex. Commands other
// than the emitting one do not wait for ProcessNode and may overlap an invocation.
Status CalculatorNode::ControlOperator(int32_t command, void* param) {
  // process_mutex_ comes first, as in ProcessNode: command 34 must not run
  // beside an invocation, and the opposite order could deadlock with it.
  std::unique_lock<std::mutex> process_lock(process_mutex_, std::defer_lock);
  if (command == kEmitOutputsCommand) process_lock.lock();
  std::lock_guard<std::mutex> lock(status_mutex_);
  CustomizeOp* op = OperatorCalculator();
  if (op == nullptr) return NotOperatorError();
  if (command != kEmitOutputsCommand) {
    const Status status = op->OpControl(command, param);
    if (!status.ok()) {
      return StatusBuilder(status, __FILE__, __LINE__) << " ControlOperator failed!\n";
    }
    return OkStatus();
  }
  CalculatorContext* default_context = calculator_context_manager_.GetDefaultCalculatorContext();
  // The emitting command acts like an invocation without input: the default context's outputs are
  // prepared, the operator writes to them, and PostProcess hands them on. If the command fails,
  // PostProcess is not reached.
  output_stream_handler_->PrepareOutputs(Timestamp(), &default_context->Outputs());
  const Status status = op->OpControl(command, param);
  if (!status.ok()) {
    return StatusBuilder(status, __FILE__, __LINE__) << " ControlOperator failed!\n";
  }
  output_stream_handler_->PostProcess(Timestamp());
  return OkStatus();
}

// Two commands are answered by the node itself; the others go to the calculator and so need a
// prepared run. The type behind param depends on the command and cannot be checked through a void
// pointer, so caller and command must agree on it.
Status CalculatorNode::ControlNode(int32_t command, void* param) {
  if (command == kSetCameraUtilCommand) {
    QVPIPE_RET_CHECK(param);
    // Just the pointer is kept, with no ownership taken, so the object must remain alive while the
    // node and its input handler use it.
    camera_util_ = static_cast<QvpipeUtil*>(param);
    if (node_kind_ == kDistributionNode) {
      const Status status = calculator_->Control(static_cast<unsigned int>(command), param);
      if (!status.ok()) {
        return StatusBuilder(status, __FILE__, __LINE__) << " ControlNode failed!\n";
      }
    }
    input_stream_handler_->SetCalculatorNode(this, camera_util_);
    return OkStatus();
  }
  if (command == kFindUpstreamInputCommand) {
    QVPIPE_RET_CHECK(param);
    auto* request = static_cast<UpstreamInputIndexParam*>(param);
    bool found = false;
    // The found flag is dropped because the index carries the same news: it is -1 when no upstream
    // node has the name.
    request->index = FindUpstreamInputIndex(request->node_name, &found);
    return OkStatus();
  }
  QVPIPE_RET_CHECK(calculator_) << "ControlNode before the run";
  const Status status = calculator_->Control(static_cast<unsigned int>(command), param);
  if (!status.ok()) {
    return StatusBuilder(status, __FILE__, __LINE__) << " ControlNode failed!\n";
  }
  return OkStatus();
}

// Searches the direct upstream nodes by exact name, then recurses through those that are not
// operators; an operator in between ends the search along that path. The caller must pass found as
// false, since it is written only on a match.
int32_t CalculatorNode::FindUpstreamInputIndex(const std::string& name, bool* found) {
  std::set<CalculatorNode*> candidates;
  for (const auto& entry : upstream_input_index_) {
    if (entry.first->name_ == name) {
      *found = true;
      return entry.second;
    }
    // Collected rather than searched at once, so that a direct upstream node with the right name
    // wins over one further up.
    if (entry.first->node_kind_ != kOperatorNode) candidates.insert(entry.first);
  }
  for (CalculatorNode* candidate : candidates) {
    const int32_t index = candidate->FindUpstreamInputIndex(name, found);
    if (!*found) continue;
    // Through a distribution node the packets arrive on this node's own
    // input from it; a merge node's numbering is its own.
    if (candidate->node_kind_ == kDistributionNode) return upstream_input_index_[candidate];
    return index;
  }
  return -1;
}

// Nodes that are not operators return success, so the graph can switch all its nodes in one pass
// without stopping at them.
Status CalculatorNode::EnableProfiler(bool enable, int32_t epoch, bool print_each,
                                      const std::string& log_file, int32_t log_file_size) {
  if (!is_operator_) return OkStatus();
  std::lock_guard<std::mutex> lock(status_mutex_);
  // Nothing is remembered for an operator that is not created yet: the request ends in a warning
  // and has to be repeated after CreateOperator.
  if (operator_status_.load() != OperatorStatus::CREATE) {
    QVPIPE_LOG(WARN) << DebugName() << " create first!";
    return OkStatus();
  }
  profiler_enabled_ = enable;
  CustomizeOp* op = OperatorCalculator();
  if (op == nullptr) return NotOperatorError();
  QVPIPE_LOG(INFO) << DebugName() << ": get operator from base ok!\n";
  return op->EnableProfiler(enable, epoch, print_each, log_file, log_file_size);
}

// The operator the getters ask, with status_mutex_ held; null (after a
// warning) when there is none to ask.
CustomizeOp* CalculatorNode::QueriedOperator() const {
  if (operator_status_.load() != OperatorStatus::CREATE) {
    QVPIPE_LOG(WARN) << DebugName() << " create first!";
    return nullptr;
  }
  CustomizeOp* op = OperatorCalculator();
  if (op == nullptr) {
    QVPIPE_LOG(WARN) << DebugName() << ": Node must be operator node!";
  }
  return op;
}

// Success does not imply data: for a non-operator node, or one not yet created, the vector is left
// as the caller passed it. The two getters below follow the same pattern.
Status CalculatorNode::GetProfilerData(std::vector<int64_t>* data) {
  if (!is_operator_) return OkStatus();
  std::lock_guard<std::mutex> lock(status_mutex_);
  CustomizeOp* op = QueriedOperator();
  if (op == nullptr) return OkStatus();
  return op->GetProfilerData(data);
}

Status CalculatorNode::GetAlgCreateInfo(std::vector<int64_t>* info) {
  if (!is_operator_) return OkStatus();
  std::lock_guard<std::mutex> lock(status_mutex_);
  CustomizeOp* op = QueriedOperator();
  if (op == nullptr) return OkStatus();
  return op->GetAlgCreateInfo(info);
}

Status CalculatorNode::GetInputCheckFailInfo(std::unordered_map<std::string, int32_t>* info) {
  if (!is_operator_) return OkStatus();
  std::lock_guard<std::mutex> lock(status_mutex_);
  CustomizeOp* op = QueriedOperator();
  if (op == nullptr) return OkStatus();
  return op->GetInputCheckFailInfo(info);
}

Status CalculatorNode::PrintCallAlgApiCnt(const std::string& file, int32_t size) {
  CustomizeOp* op = OperatorCalculator();
  if (op == nullptr) return NotOperatorError();
  QVPIPE_LOG(INFO) << DebugName() << ": get operator from base ok!\n";
  return op->PrintCallAlgApiCnt(file, size);
}

// The handle belongs to the operator, which goes away with the calculator at the end of the run,
// so the pointer must not be kept beyond that.
void* CalculatorNode::GetOperatorHandle() {
  CustomizeOp* op = OperatorCalculator();
  return op == nullptr ? nullptr : op->handle();
}

// Called by the input handler for a packet through the callback set in PrepareForRun. The status
// is read atomically without status_mutex_, so a create or bypass command applies to packets
// checked after it.
Status CalculatorNode::CheckValidity(const Packet& packet,
                                     InputStreamManager::PacketAction& action) {
  action = InputStreamManager::kUse;
  if (!is_operator_) return OkStatus();
  CustomizeOp* op = OperatorCalculator();
  QVPIPE_CHECK(op) << " invalid operator handle\n";
  // The handlers hand in their own packet and pass that one on, so the
  // bypass outputs (and a new timestamp) must land in it.
  Packet& passed = const_cast<Packet&>(packet);
  // The operator's own bypass decision comes before the status, so such a packet passes on even
  // when the operator has not been created.
  if (op->CheckBypass(passed)) {
    action = InputStreamManager::kPassOn;
    return OkStatus();
  }
  switch (operator_status_.load()) {
    case OperatorStatus::INIT:
      QVPIPE_LOG(ERROR) << "op : " << name_ << "should be created first!";
      action = InputStreamManager::kDiscard;
      break;
    case OperatorStatus::CREATE:
      action = InputStreamManager::kUse;
      break;
    case OperatorStatus::BYPASS:
      action = InputStreamManager::kPassOn;
      // Filling is best effort: if it fails, the packet is still passed on instead of being held
      // back or failing the node.
      op->FillBypassOutputs(passed).IgnoreError();
      break;
    default:
      action = InputStreamManager::kDiscard;
      break;
  }
  return OkStatus();
}

}  // namespace qvpipe
