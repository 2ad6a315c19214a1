/*
 * Turns an integer command code and an untyped pointer into one call on the pipe's graph,
 * admission, camera flush or utility object. The code alone decides what the pointer is cast to,
 * so the caller must pass exactly the type its case expects. Node commands find their target by
 * name, and all but operator creation then run under the admission mutex. Query commands write
 * their answer through the same pointer, and an unlisted code is returned as an invalid argument.
 */
#include <set>
#include <string>
#include <unordered_map>

#include "sdk/qvpipe_control_param.h"
#include "sdk/qvpipe_impl.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace qvpipe_control_detail {

// The caller passes its own __LINE__, so the failure points at the case that missed the node and
// not at this helper.
Status NodeNotFound(int line, const std::string& node_name, bool with_name) {
  StatusBuilder failure = RetCheckFailure(__FILE__, line, "nullptr != pNode");
  if (with_name) failure << " find node " << node_name << " failed!\n";
  return failure;
}

}  // namespace qvpipe_control_detail

Status QvPipe::Impl::Control(int32_t code, void* param) {
  using qvpipe_control_detail::NodeNotFound;
  // The operator and node commands come first: the framework sends them
  // all the time while it runs.
  if (code == 10 || code == 11) {
    QVPIPE_RET_CHECK(param);
    const auto* request = static_cast<const NodeCtrlParam*>(param);
    // Exclusive here, while PutData takes the same mutex shared: no put is admitted or counted
    // while the node command runs, and two such commands cannot overlap.
    std::lock_guard<FacadeLock> lock(admission_.mutex());
    CalculatorNode* op = graph_->FindCalculatorNode(request->node_name);
    QVPIPE_RET_CHECK(op);
    return code == 10 ? op->ControlOperator(request->cmd, request->param)
                      : op->ControlNode(request->cmd, request->param);
  }
  switch (code) {
    case 1:
      return admission_.AttachCamera(static_cast<const std::set<int32_t>*>(param));
    case 2:
      return admission_.DeAttachCamera(static_cast<const std::set<int32_t>*>(param));
    case 3:
      return camera_flush_.Flush(static_cast<FlushParam*>(param));
    case 4:
      QVPIPE_RET_CHECK(param);
      *static_cast<std::string*>(param) = RunningConfigJson();
      return OkStatus();
    case 5:
      QVPIPE_RET_CHECK(param);
      // The caller receives a pointer into the graph's own configuration, not a copy, so it may be
      // used only as long as that graph lives.
      QVPIPE_RET_CHECK(graph_->validated_graph());
      *static_cast<const GraphConfig**>(param) = &graph_->validated_graph()->Config();
      return OkStatus();
    case 6: {
      QVPIPE_RET_CHECK(param);
      const auto* request = static_cast<const NodeCtrlParam*>(param);
      CalculatorNode* node = graph_->FindCalculatorNode(request->node_name);
      if (node == nullptr) return NodeNotFound(__LINE__, request->node_name, true);
      // Not under the facade mutex: the framework creates the operators of
      // different nodes in parallel, and a create may take long.
      return node->CreateOperator(request->param);
    }
    case 7: {
      QVPIPE_RET_CHECK(param);
      const auto* request = static_cast<const NodeCtrlParam*>(param);
      CalculatorNode* node = graph_->FindCalculatorNode(request->node_name);
      if (node == nullptr) return NodeNotFound(__LINE__, request->node_name, false);
      std::lock_guard<FacadeLock> lock(admission_.mutex());
      return node->DestroyOperator();
    }
    case 8:
      QVPIPE_RET_CHECK(param);
      *static_cast<std::unordered_map<std::string, std::string>*>(param) = op_conf_file_map_;
      return OkStatus();
    case 9:
      // Ownership stays with the pipe, which hands out a raw pointer; before Initialize has
      // created the object, the caller receives null.
      QVPIPE_RET_CHECK(param);
      *static_cast<QvpipeUtil**>(param) = qvpipe_util_.get();
      return OkStatus();
    case 12: {
      QVPIPE_RET_CHECK(param);
      const auto* request = static_cast<const NodeCtrlParam*>(param);
      CalculatorNode* node = graph_->FindCalculatorNode(request->node_name);
      if (node == nullptr) return NodeNotFound(__LINE__, request->node_name, true);
      std::lock_guard<FacadeLock> lock(admission_.mutex());
      return node->BypassOperator();
    }
    case 13: {
      QVPIPE_RET_CHECK(param);
      // The object is created late in Initialize, by SendNodesCameraUtil, so an earlier call fails
      // here instead of using a null pointer.
      QVPIPE_RET_CHECK(qvpipe_util_);
      const auto* request = static_cast<const UnoperatedStreamIndexParam*>(param);
      qvpipe_util_->SetUnoperatedSteamIndexSet(request->camera_id, request->stream_indices);
      return OkStatus();
    }
    case 14:
      return camera_flush_.WaitInOutEqual(static_cast<const WaitInOutParam*>(param));
    default:
      return Status(StatusCode::kInvalidArgument, " invalid cmd: " + std::to_string(code));
  }
}

}  // namespace qvpipe
