/*
 * Keeps a snapshot of the running graph: its configuration, the model directories and one record
 * per operator node. Initialize has to succeed once before any getter works; it copies the
 * configurations and the directory map but only borrows the utility and handle pointers, which
 * must outlive their use. ResetPipeInfo can later move the directories or assign configuration
 * files and devices to operators. No lock is taken here, so a reset must not overlap with other
 * calls.
 */
#include "business_utils/pipe_info.h"

#include <utility>

#include "business_utils/pipe_info_impl.h"
#include "qvai_log.h"

namespace qvai {
namespace {

// Marks where ResetOpModelDirMap cuts a directory; the slash on both sides makes it match a whole
// path component.
const char kModelPart[] = "/model/";

// A copy that shares nothing with `source`: a graph configuration's copy
// keeps sharing its nodes' option records, which the caller may still
// change.
std::unique_ptr<qvpipe::GraphConfig> OwnedCopy(const qvpipe::GraphConfig& source) {
  // Takes over all fields of the configuration first; the node list, which still shares its
  // records with the source, is replaced below.
  auto copy = std::make_unique<qvpipe::GraphConfig>(source);
  std::vector<qvpipe::GraphConfig_Node> nodes;
  nodes.reserve(source.node().size());
  for (const qvpipe::GraphConfig_Node& node : source.node()) {
    // Starts as an empty node so that the assignment has separate records to fill.
    nodes.emplace_back();
    qvpipe::GraphConfig_Node& own = nodes.back();
    own = node;  // copies the records into the new node's own
    own.set_max_in_flight(node.max_in_flight());
    own.set_source_layer(node.source_layer());
    own.set_buffer_size_hint(node.buffer_size_hint());
  }
  // The nodes keep their order. The sharing ones move into the local vector and are released on
  // return.
  copy->mutable_node()->swap(nodes);
  return copy;
}

// A node without operator options is read through default ones, so its type is empty. The model
// directory is left for InitOpOpInfoMap and the device for ResetOpInfo.
PipeInfo::OpInfo OpInfoOfNode(const qvpipe::GraphConfig_Node& node) {
  static const qvpipe::OperatorOptions kDefaultOptions;
  const qvpipe::OperatorOptions& options =
      node.has_operator_options() ? node.operator_options() : kDefaultOptions;
  PipeInfo::OpInfo info;
  info.op_name = node.name();
  info.op_type = options.type();
  info.op_conf_file = options.op_conf_file();
  info.op_category = options.op_category();
  // The option alone is not enough: a name containing this text makes the operator single-camera,
  // the same rule that BusinessUtils applies to its copies.
  info.support_multicam =
      options.support_multicam() && info.op_name.find("tarn_sp") == std::string::npos;
  if (options.has_camera_id_set()) info.camera_ids = options.camera_id_set().id();
  info.frame_size = options.frame_size();
  info.max_frame_size = options.frame_size();
  info.inout_different = options.inout_different();
  info.bypass = options.bypass();
  return info;
}

}  // namespace

PipeInfo::PipeInfo() : impl_(std::make_unique<Impl>()) {}
PipeInfo::~PipeInfo() = default;

int PipeInfo::Initialize(const InitParam& param) { return impl_->Initialize(param); }
int PipeInfo::GetGraphInfo(GraphInfo* info) { return impl_->GetGraphInfo(info); }
int PipeInfo::GetQvpipeUtil(qvpipe::QvpipeUtil** util) { return impl_->GetQvpipeUtil(util); }
int PipeInfo::GetGraphOriConfig(const qvpipe::GraphConfig** config) {
  return impl_->GetGraphOriConfig(config);
}
int PipeInfo::GetQvpipeHandle(qvpipe::QvPipe** handle) { return impl_->GetQvpipeHandle(handle); }
int PipeInfo::GetOpList(std::vector<std::string>* ops) { return impl_->GetOpList(ops); }
int PipeInfo::GetModelDir(const std::string& type, std::string* dir) {
  return impl_->GetModelDir(type, dir);
}
int PipeInfo::GetBusinessOpInfo(std::array<std::string, 4>* info) {
  return impl_->GetBusinessOpInfo(info);
}
int PipeInfo::GetOpInfo(const std::string& op_name, OpInfo* info) {
  return impl_->GetOpInfo(op_name, info);
}
int PipeInfo::ResetPipeInfo(const ResetParam& param) { return impl_->ResetPipeInfo(param); }

// The argument is the state the caller needs: getters pass true, Initialize passes false. A match
// gives 0, a mismatch is logged and gives -1.
int PipeInfo::Impl::CheckPipeInfoInited(bool expected) {
  if (inited_ == expected) {
    QVAI_LOG(INFO) << "pipe_info check init success!";
    return 0;
  }
  if (expected) {
    QVAI_LOG(ERROR) << "pipe_info should be inited first!";
  } else {
    QVAI_LOG(ERROR) << "pipe_info has been inited! this init fail!";
  }
  return -1;
}

// Every getter starts here.
#define QVAI_RETURN_IF_NOT_INITED()                  \
  do {                                               \
    const int qvai_ret_ = CheckPipeInfoInited(true); \
    if (qvai_ret_ != 0) {                            \
      QVAI_LOG(ERROR) << "ERROR ret:" << qvai_ret_;  \
      return qvai_ret_;                              \
    }                                                \
  } while (0)

int PipeInfo::Impl::Initialize(const InitParam& param) {
  // A second call is refused and leaves the first snapshot untouched.
  const int ret = CheckPipeInfoInited(false);
  if (ret != 0) {
    QVAI_LOG(ERROR) << "ERROR ret:" << ret;
    return ret;
  }
  // Everything reads the running configuration; the file's configuration,
  // the map and the pointers may be missing (their getters then fail).
  if (param.graph_config == nullptr) {
    QVAI_LOG(ERROR) << "graph_config is nullptr!! please init pipe_info!";
    return -1;
  }
  // The copies let the caller change or release its configurations after this call.
  graph_config_ = OwnedCopy(*param.graph_config);
  if (param.ori_graph_config != nullptr) ori_graph_config_ = OwnedCopy(*param.ori_graph_config);
  if (param.model_dir_map != nullptr) model_dir_map_ = *param.model_dir_map;
  qvpipe_util_ = param.qvpipe_util;
  qvpipe_handle_ = param.qvpipe_handle;
  // Has to be set before InitOpOpInfoMap: that step calls GetModelDir, which refuses to work while
  // the flag is false and would leave each record without a directory.
  inited_ = true;
  InitOpOpInfoMap();
  return 0;
}

int PipeInfo::Impl::InitOpOpInfoMap() {
  for (const qvpipe::GraphConfig_Node& node : graph_config_->node()) {
    if (node.calculator() != PipeInfo::kOperatorCalculator) continue;
    OpInfo info = OpInfoOfNode(node);
    // The result is not needed: on failure the directory stays empty, which the next test logs.
    // The operator is still recorded.
    GetModelDir(info.op_type, &info.model_dir);
    if (info.model_dir.empty()) {
      QVAI_LOG(ERROR) << "Can't find model dir of op_name:" << node.name();
    }
    // For a repeated node name the first record stays and the name enters op_order_ once.
    // op_order_ keeps the graph order, which ResetOpInfo needs to hand out its models.
    if (op_info_map_.emplace(node.name(), std::move(info)).second) {
      op_order_.push_back(node.name());
    }
  }
  return 0;
}

// The fields are written before they are checked, so the caller's structure is filled even when
// the result is -1.
int PipeInfo::Impl::GetGraphInfo(GraphInfo* info) {
  QVAI_RETURN_IF_NOT_INITED();
  info->max_camera_count = graph_config_->max_camera_count();
  info->async_depth = graph_config_->async_depth();
  info->graph_name = graph_config_->graph_name();
  info->alg_conf_file = graph_config_->alg_conf_file();
  // A graph file of another format leaves these 0: the handle cannot work
  // with it, and its creation fails instead of the process.
  if (info->async_depth <= 0) {
    QVAI_LOG(ERROR) << "graph_info get error graph_info.async_depth:" << info->async_depth
                    << "  please check proto version or graph.proto set";
    return -1;
  }
  if (info->max_camera_count <= 0) {
    QVAI_LOG(ERROR) << "graph_info get error graph_info.max_camera_count:" << info->max_camera_count
                    << "  please check proto version or graph.proto set";
    return -1;
  }
  return 0;
}

// On failure the caller's pointer is left as it was; the getters for the original configuration
// and the handle behave the same way.
int PipeInfo::Impl::GetQvpipeUtil(qvpipe::QvpipeUtil** util) {
  QVAI_RETURN_IF_NOT_INITED();
  if (qvpipe_util_ == nullptr) {
    QVAI_LOG(ERROR) << "qvpipe_util is nullptr!! please init pipe_info!";
    return -1;
  }
  *util = qvpipe_util_;
  return 0;
}

// The configuration stays owned by this object, so the caller must neither delete it nor use it
// after the PipeInfo is gone.
int PipeInfo::Impl::GetGraphOriConfig(const qvpipe::GraphConfig** config) {
  QVAI_RETURN_IF_NOT_INITED();
  if (ori_graph_config_ == nullptr) {
    QVAI_LOG(ERROR) << "qvpipe_util is nullptr!! please init pipe_info!";
    return -1;
  }
  *config = ori_graph_config_.get();
  return 0;
}

int PipeInfo::Impl::GetQvpipeHandle(qvpipe::QvPipe** handle) {
  QVAI_RETURN_IF_NOT_INITED();
  if (qvpipe_handle_ == nullptr) {
    QVAI_LOG(ERROR) << "qvpipe_util is nullptr!! please init pipe_info!";
    return -1;
  }
  *handle = qvpipe_handle_;
  return 0;
}

// Appends without clearing, and the final check looks at the whole vector, so the caller should
// pass an empty one. Unlike op_order_, the list repeats a name that several nodes share.
int PipeInfo::Impl::GetOpList(std::vector<std::string>* ops) {
  QVAI_RETURN_IF_NOT_INITED();
  for (const qvpipe::GraphConfig_Node& node : graph_config_->node()) {
    if (node.calculator() != PipeInfo::kOperatorCalculator) continue;
    ops->push_back(node.name());
    QVAI_LOG(INFO) << "op_name:  " << node.name();
  }
  if (ops->empty()) {
    QVAI_LOG(ERROR) << "graph have no op info!";
    return -1;
  }
  return 0;
}

// Leaves the output untouched when the type is unknown. InitOpOpInfoMap detects a missing
// directory that way, and ResetOpInfo keeps the previous one.
int PipeInfo::Impl::GetModelDir(const std::string& type, std::string* dir) {
  QVAI_RETURN_IF_NOT_INITED();
  auto found = model_dir_map_.find(type);
  if (found == model_dir_map_.end()) {
    QVAI_LOG(WARN) << "Can't find model/conf dir of op_type:" << type;
    return -1;
  }
  *dir = found->second;
  return 0;
}

// The slots are name, type, configuration file and directory, in that order. Without business
// operator information, slots 1 and 2 keep what the caller put there. A missing directory is only
// a warning and the result is still 0.
int PipeInfo::Impl::GetBusinessOpInfo(std::array<std::string, 4>* info) {
  QVAI_RETURN_IF_NOT_INITED();
  std::array<std::string, 4>& out = *info;
  out[0] = graph_config_->business_op_name();
  if (graph_config_->has_business_op_info()) {
    out[1] = graph_config_->business_op_info().business_op_type();
    out[2] = graph_config_->business_op_info().business_op_conf_file();
  } else {
    QVAI_LOG(TRACE) << "business_op_name:" << out[0] << "has not business_op_info";
  }
  GetModelDir(out[1], &out[3]);
  if (out[3].empty()) {
    QVAI_LOG(WARN) << "Not set conf dir of business_op_name:" << out[0] << " in graph.proto";
  }
  return 0;
}

// Hands out a copy, so a later ResetPipeInfo does not reach records that
// BusinessUtils::SetPipeInfo has already taken.
int PipeInfo::Impl::GetOpInfo(const std::string& op_name, OpInfo* info) {
  QVAI_RETURN_IF_NOT_INITED();
  auto found = op_info_map_.find(op_name);
  if (found == op_info_map_.end()) {
    QVAI_LOG(ERROR) << "Can not find OpInfo by this op_name " << op_name;
    return -1;
  }
  *info = found->second;
  return 0;
}

// The reset type decides how the untyped data pointer is read: a null-terminated string for
// kResetModelDir, a vector of ExpandInfo for kResetExpand. A mismatch cannot be detected here.
// Other types change nothing and return 0.
int PipeInfo::Impl::ResetPipeInfo(const ResetParam& param) {
  QVAI_RETURN_IF_NOT_INITED();
  const bool needs_data =
      param.reset_opinfo_type == kResetModelDir || param.reset_opinfo_type == kResetExpand;
  if (needs_data && param.data == nullptr) {
    QVAI_LOG(ERROR) << "reset data is nullptr! reset_opinfo_type:" << param.reset_opinfo_type;
    return -1;
  }
  if (param.reset_opinfo_type == kResetModelDir) {
    model_base_dir_ = static_cast<const char*>(param.data);
    ResetOpModelDirMap(model_base_dir_);
  } else if (param.reset_opinfo_type == kResetExpand) {
    const auto& entries = *static_cast<const std::vector<ExpandInfo>*>(param.data);
    expand_infos_.insert(expand_infos_.end(), entries.begin(), entries.end());
    ResetOpInfo(kResetExpand);
  }
  return 0;
}

// Keeps the part from the last "/model/" on and puts the new base before it: with base /opt/app,
// /data/x/model/det becomes /opt/app/model/det. A path without that part is appended whole, so
// /conf becomes /opt/app/conf. No slash is added between the two.
int PipeInfo::Impl::ResetOpModelDirMap(const std::string& base) {
  for (auto& entry : model_dir_map_) {
    const size_t at = entry.second.rfind(kModelPart);
    entry.second = base + (at == std::string::npos ? entry.second : entry.second.substr(at));
  }
  // Comes after the loop because the operator records are refreshed from the updated map.
  ResetOpInfo(kResetModelDir);
  QVAI_LOG(INFO) << "model_dir change to " << base << " success !";
  return 0;
}

int PipeInfo::Impl::ResetOpInfo(int32_t reset_opinfo_type) {
  if (reset_opinfo_type == kResetModelDir) {
    for (auto& record : op_info_map_) GetModelDir(record.second.op_type, &record.second.model_dir);
  } else if (reset_opinfo_type == kResetExpand) {
    for (const ExpandInfo& entry : expand_infos_) {
      for (const std::string& name : op_order_) {
        // at() finds each name, as InitOpOpInfoMap adds to op_order_ only names it has just put
        // into the map.
        OpInfo& record = op_info_map_.at(name);
        if (record.op_type != entry.op_type) continue;
        // Counts the models already given out for this type, starting at 0. With operators a
        // (det), b (cls), c (det) and an entry for det holding two models, a takes model 0 and c
        // takes model 1. A further det operator would keep its record and log a warning.
        uint32_t& next = expand_index_map_[entry.op_type];
        if (next >= entry.model_map.size()) {
          QVAI_LOG(WARN) << "expand_node info miss!";
          continue;
        }
        const ExpandModelEntry& model = entry.model_map[next];
        // An empty value keeps the configuration file from the graph, while the device is taken
        // over in either case.
        if (!model.value.empty()) record.op_conf_file = model.value;
        record.device_id = model.device_id;
        ++next;
      }
    }
  } else {
    QVAI_LOG(WARN) << "Invalid reset_opinfo_type:" << reset_opinfo_type;
  }
  return 0;
}

}  // namespace qvai
