// Control commands of the text solution: the business's own answers and
// the operator options the framework applies for the others.
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "distribute.h"
#include "packet/operator_io.h"

namespace qvai {
namespace {

// Turns control commands into either changes of the business operator's own state or a list of
// options for the framework to apply. DistributeCtrlV2 is the entry: it empties the option list,
// answers the commands it knows from members and the business utilities, and passes the rest to
// FillControlV2. Operator types are resolved to names by GetOpNames, filtered against
// created_ops_, and packed by AssembleOptionOp as activations or controls. created_ops_ is only
// read here, so an option is a request and not a record that the operator exists. Some options and
// answers point at members or caller memory, which must outlive their use.
qvpipe::Status UtilsFailure(int ret) {
  DIST_LOG(ERROR) << "ERROR";
  return qvpipe::Status(qvpipe::StatusCode::kUnknown, "ret:" + std::to_string(ret));
}

// A parameter the caller keeps: shared without ownership.
std::shared_ptr<void> Borrowed(const void* param) {
  // The empty deleter means the pointer's last release frees nothing, so the object must stay
  // alive as long as an option or callback entry still refers to it.
  return std::shared_ptr<void>(const_cast<void*>(param), [](void*) {});
}

}  // namespace

// The last argument has two meanings: the create or destroy action for an activation, the command
// number for a control. A control option carries no camera id, so an operator that needs the
// camera must find it in the parameter.
void Business_Integration::AssembleOptionOp(std::vector<BusinessOpOption>& options, int kind,
                                            const std::string& op_name, std::shared_ptr<void> param,
                                            int32_t camera_id, int32_t action_or_cmd) {
  BusinessOpOption option;
  option.type = kind;
  if (kind == BusinessOpOption::kOpActive) {
    option.op_active.op_name = op_name;
    option.op_active.param = std::move(param);
    option.op_active.camera_id = camera_id;
    option.op_active.action = action_or_cmd;
  } else if (kind == BusinessOpOption::kOpCtrl) {
    option.op_ctrl.op_name = op_name;
    option.op_ctrl.cmd = action_or_cmd;
    option.op_ctrl.op_param = std::move(param);
  } else {
    DIST_LOG(ERROR) << "OptionOp type wrong!";
  }
  options.push_back(std::move(option));
}

// Camera -1 becomes an empty camera list, which the utilities take as no restriction; camera 3
// becomes the list {3}. Before the utilities exist the result is empty rather than an error.
std::vector<std::string> Business_Integration::GetOpNames(const std::string& op_type,
                                                          int32_t camera_id) {
  if (business_utils_ == nullptr) return {};
  const std::vector<int32_t> cameras =
      camera_id == -1 ? std::vector<int32_t>{} : std::vector<int32_t>{camera_id};
  return business_utils_->GetOpNameByOpType(op_type, cameras);
}

// Goes from command to types and from each type to names. The set drops a name reached through two
// types and keeps the names sorted. Operators not yet created are included, so a caller that needs
// live ones must filter by created_ops_.
std::set<std::string> Business_Integration::FindOpNameByCmd(int32_t cmd, int32_t camera_id) {
  std::set<std::string> names;
  if (business_utils_ == nullptr) return names;
  const std::set<std::string> types = business_utils_->GetTypeByControl(cmd);
  DIST_LOG(DEBUG) << "found cmd[" << cmd << "] is support" << types.size() << "types";
  for (const std::string& type : types) {
    for (const std::string& name : GetOpNames(type, camera_id)) {
      names.insert(name);
      DIST_LOG(INFO) << "control[" << cmd << "] mapping op_type: " << type;
    }
  }
  return names;
}

// The record selects the targets by type and camera, while only its inner param reaches the
// operators. Success with no options is possible, when no type resolves to a created operator.
qvpipe::Status Business_Integration::FillControlV2(int cmd, const void* param,
                                                   std::vector<BusinessOpOption>& options) {
  const auto* common = static_cast<const qvai_ctrl_common_tag*>(param);
  // The command's own parameter is handed to the operators as it is: none
  // means nothing to hand.
  if (common == nullptr || common->param == nullptr) {
    return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument,
                          "FillControlV2 cmd : " + std::to_string(cmd) + " fail! param is nullptr");
  }
  // One borrowed pointer is shared by the options of this call; the caller's parameter must
  // therefore remain valid until the framework has applied them.
  const std::shared_ptr<void> shared = Borrowed(common->param);
  for (const std::string& type : common->op_types) {
    for (const std::string& name : GetOpNames(type, common->camera_id)) {
      // Operators that are known to the graph but not created are skipped silently, as there is no
      // instance to receive the control.
      if (created_ops_.count(name) == 0) continue;
      DIST_LOG(DEBUG) << "FillControlV2: " << name << "cmd: " << cmd << " push option op!";
      AssembleOptionOp(options, BusinessOpOption::kOpCtrl, name, shared, common->camera_id, cmd);
    }
  }
  return qvpipe::OkStatus();
}

// Creation and destruction both take this path, so a destroy also builds the parameter block and
// fails if the block cannot be built. No option is added on failure.
qvpipe::Status Business_Integration::OperateActiveV2(std::vector<BusinessOpOption>& options,
                                                     const std::string& op_name,
                                                     const void* init_param, int32_t camera_id,
                                                     int32_t action) {
  const PipeInfo::OpInfo info = op_info_map_[op_name];
  DIST_LOG(INFO) << "alg op category : " << info.op_category << " OperateActiveV2";
  // A multi-camera operator is not tied to one camera: it gets no per-call creation parameter and
  // its activation carries camera -1. Called for camera 3, such an operator yields -1, an ordinary
  // one yields 3.
  const void* passed = info.support_multicam ? nullptr : init_param;
  qvpipe::StatusOr<std::shared_ptr<void>> block = GetParam(info.op_category, info, passed);
  if (!block.ok()) return std::move(block).status();
  AssembleOptionOp(options, BusinessOpOption::kOpActive, op_name, std::move(block).value(),
                   info.support_multicam ? -1 : camera_id, action);
  return qvpipe::OkStatus();
}

// Acts only where the wish differs from the present state: create for a missing operator, destroy
// for a created one. Other combinations are passed over without error. The first failure stops the
// walk and leaves earlier options in the list, so the caller has to clear them.
qvpipe::Status Business_Integration::ControlOpAlgList(std::vector<BusinessOpOption>& options,
                                                      const qvai_op_alg_list_t& list,
                                                      int32_t camera_id) {
  for (const auto& entry : list) {
    for (const std::string& name : GetOpNames(entry.first, camera_id)) {
      const bool created = created_ops_.count(name) != 0;
      if (entry.second == QVAI_OP_ALG_CREATE && !created) {
        DIST_LOG(DEBUG) << "ControlOpAlgList: op name:" << name
                        << " not created, now call OperateActiveV2 create!";
        qvpipe::Status status =
            OperateActiveV2(options, name, nullptr, camera_id, BusinessOpOption::kCreate);
        if (!status.ok()) return status;
        DIST_LOG(INFO) << "op_name: " << name << "create, push option!";
      } else if (entry.second == QVAI_OP_ALG_DESTROY && created) {
        DIST_LOG(DEBUG) << "ControlOpAlgList: op name:" << name
                        << " created!  now call OperateActiveV2 destroy!";
        qvpipe::Status status =
            OperateActiveV2(options, name, nullptr, camera_id, BusinessOpOption::kDestroy);
        if (!status.ok()) return status;
        DIST_LOG(INFO) << "op_name: " << name << "destroy, push option!";
      }
    }
  }
  return qvpipe::OkStatus();
}

// Walks op_list_ in its order and picks multi-camera operators absent from created_ops_. On
// failure the activations built so far stay in the output, and the caller must not use them.
qvpipe::Status Business_Integration::PreCreateHndl(std::vector<OpActive>& actives) {
  for (const std::string& name : op_list_) {
    const PipeInfo::OpInfo& info = op_info_map_[name];
    if (!info.support_multicam || created_ops_.count(name) != 0) continue;
    DIST_LOG(INFO) << "PreCreateHndl: " << name << " create multicam op!";
    qvpipe::StatusOr<std::shared_ptr<void>> block = GetParam(info.op_category, info, nullptr);
    if (!block.ok()) return std::move(block).status();
    OpActive active;
    // The name comes from the utilities' lookup by type over camera -1, matching the camera id set
    // below; the graph name serves only when there are no utilities.
    active.op_name =
        business_utils_ != nullptr ? business_utils_->GetOpNameByOpType(info.op_type, -1) : name;
    active.param = std::move(block).value();
    active.camera_id = -1;
    active.action = BusinessOpOption::kCreate;
    actives.push_back(std::move(active));
  }
  return qvpipe::OkStatus();
}

// The list is taken by non-const reference because the map's entries hold the addresses of its
// records. The list must not be resized or destroyed while the returned map is in use.
qvpipe::PostProcessCbMap Business_Integration::ResultCb_Register(
    std::vector<business_result_cfg_cb_t>& list) {
  qvpipe::PostProcessCbMap map;
  for (business_result_cfg_cb_t& record : list) {
    const std::shared_ptr<void> held = Borrowed(&record);
    // Registration covers the type on every camera, so one record may serve several operator
    // names, all sharing the same borrowed pointer.
    for (const std::string& name : GetOpNames(record.op_type, -1)) {
      DIST_LOG(DEBUG) << "op_name_id:" << name << "this:" << static_cast<const void*>(&record);
      qvpipe::OperatorCbEntry<qvpipe::PostProcessCbFunc> entry;
      entry.func = &Business_Integration::DispatchResult;
      entry.user = held;
      map[name] = entry;
    }
  }
  return map;
}

// Static, so it has no operator object to rely on: the record arrives through the entry's user
// pointer set in ResultCb_Register.
void Business_Integration::DispatchResult(std::shared_ptr<void> record,
                                          const qvpipe::Packet& packet) {
  const auto* cfg = static_cast<const business_result_cfg_cb_t*>(record.get());
  if (cfg == nullptr) return;
  const qvpipe::OperatorIO& io = packet.Get<qvpipe::OperatorIO>();
  // Held until the function returns, so the entries cannot change under the copy by code taking
  // the same mutex. The host callback also runs under this lock.
  std::lock_guard<std::mutex> lock(io.mutex);
  const std::string op_type = cfg->op_type;
  const std::vector<qvai_result_entry_t> entries(io.entries.begin(), io.entries.end());
  if (cfg->callback == nullptr) {
    DIST_LOG(WARN) << "func = nullptr!";
    return;
  }
  cfg->callback(cfg->user_data, op_type, entries);
}

qvpipe::Status Business_Integration::DistributeCtrlV2(int cmd, const void* param,
                                                      std::vector<BusinessOpOption>& options,
                                                      bool& use_options) {
  // Set before the checks, so use_options is true on failure as well. Clearing the list keeps
  // options of an earlier call from being applied again.
  use_options = true;
  options.clear();
  // The branches below dereference both pointers without further checks, so this test has to come
  // first.
  if (business_utils_ == nullptr || pipe_info_ == nullptr) {
    return qvpipe::Status(qvpipe::StatusCode::kFailedPrecondition, "control before CreateV2");
  }
  if (param == nullptr) {
    if (cmd != QVAI_CTRL_CREATE_OPS) {
      return qvpipe::Status(
          qvpipe::StatusCode::kInvalidArgument,
          "DistributeCtrlV2  cmd : " + std::to_string(cmd) + " fail!  param is nullptr");
    }
    // Creations are collected in a local list first and moved into the options only after the
    // whole pass succeeded, so a failure halfway requests nothing.
    std::vector<OpActive> actives;
    qvpipe::Status status = PreCreateHndl(actives);
    if (!status.ok()) {
      options.clear();
      return status;
    }
    for (OpActive& active : actives) {
      BusinessOpOption option;
      option.type = BusinessOpOption::kOpActive;
      option.op_active = std::move(active);
      options.push_back(std::move(option));
    }
    return qvpipe::OkStatus();
  }
  // The command alone decides which record type param is cast to, so a caller must pair them
  // correctly. Branches that only change members leave the options empty, and the framework then
  // has nothing to apply.
  switch (cmd) {
    case QVAI_CTRL_ATTACH_CAMERA: {
      const auto* camera = static_cast<const qvai_ctrl_camera_tag*>(param);
      const int ret = business_utils_->AttachCameraId(camera->camera_id, camera->enable);
      // A nonzero result becomes an Unknown status that carries the number: 5 gives the text
      // "ret:5".
      if (ret != 0) return UtilsFailure(ret);
      DIST_LOG(INFO) << "attach camid : " << camera->camera_id << " success";
      return qvpipe::OkStatus();
    }
    case QVAI_CTRL_ENABLE_CAMERA: {
      const auto* camera = static_cast<const qvai_ctrl_camera_tag*>(param);
      const int ret = business_utils_->SetEnable(camera->camera_id, camera->enable);
      if (ret != 0) return UtilsFailure(ret);
      DIST_LOG(INFO) << "setting camid : " << camera->camera_id << " enable : " << camera->enable;
      return qvpipe::OkStatus();
    }
    case QVAI_CTRL_DETACH_CAMERA: {
      const auto* camera = static_cast<const qvai_ctrl_camera_tag*>(param);
      const int ret = business_utils_->DetachCameraId(camera->camera_id);
      if (ret != 0) return UtilsFailure(ret);
      DIST_LOG(INFO) << "detach camid : " << camera->camera_id << " enable : " << camera->enable;
      // The id is copied into its own shared object because the options outlive this call's view
      // of the record, and a control option has no camera field of its own.
      const std::shared_ptr<void> camera_id = std::make_shared<int32_t>(camera->camera_id);
      for (const std::string& name : business_utils_->GetAllOpNameByCameraId(camera->camera_id)) {
        // Multi-camera operators are left out, since they are created for camera -1 and not for
        // the one being detached.
        if (created_ops_.count(name) == 0 || op_info_map_[name].support_multicam) continue;
        DIST_LOG(INFO) << "op_name: " << name << " detach!";
        AssembleOptionOp(options, BusinessOpOption::kOpCtrl, name, camera_id, camera->camera_id,
                         QVAI_CTRL_DETACH_CAMERA);
      }
      return qvpipe::OkStatus();
    }
    case QVAI_CTRL_REG_RESULT_CB: {
      // The list is copied into the member before the map is built, because the map's entries
      // point at the records. Building from the caller's list would tie them to its lifetime.
      result_cb_list_ = *static_cast<const std::vector<business_result_cfg_cb_t>*>(param);
      result_cb_map_ = ResultCb_Register(result_cb_list_);
      // The empty name addresses no single operator. The option hands over the address of
      // result_cb_map_ itself, so that member must stay in place while the framework uses it.
      AssembleOptionOp(options, BusinessOpOption::kOpCtrl, "", Borrowed(&result_cb_map_), -1,
                       QVAI_CTRL_REG_RESULT_CB);
      return qvpipe::OkStatus();
    }
    case QVAI_CTRL_SET_ASYNC_DEPTH: {
      const int32_t value = static_cast<const qvai_ctrl_value_tag*>(param)->value;
      qvpipe::Status depth = CheckAsyncDepth(value);
      // An out-of-range depth is refused before the member changes, so the previous value stays in
      // force.
      if (!depth.ok()) return depth;
      if (value != async_depth_) {
        DIST_LOG(INFO) << "control set async_depth : " << value
                       << "history value in graph :" << async_depth_;
        async_depth_ = value;
      }
      return qvpipe::OkStatus();
    }
    case QVAI_CTRL_SET_GPU_ID:
      // Only the member changes and no option is made, so this command by itself sends nothing to
      // operators already created.
      device_id_ = static_cast<const qvai_ctrl_value_tag*>(param)->value;
      DIST_LOG(INFO) << "control set gpu id : " << device_id_;
      return qvpipe::OkStatus();
    case QVAI_CTRL_GET_CONF_PATH: {
      // The record is both input and output, hence the const_cast: the caller supplies the path
      // buffer, and this branch fills it and sets found.
      auto* record = static_cast<qvai_ctrl_conf_path_tag*>(const_cast<void*>(param));
      if (record->path == nullptr) {
        return qvpipe::Status(
            qvpipe::StatusCode::kInvalidArgument,
            "DistributeCtrl cmd : " + std::to_string(cmd) + " fail!pctrl_param->value is nullptr");
      }
      std::array<std::string, 4> info;
      const int ret = pipe_info_->GetBusinessOpInfo(&info);
      if (ret != 0) return UtilsFailure(ret);
      const std::string& conf_file = info[2];
      const std::string& dir = info[3];
      char scratch[QVAI_CONF_PATH_BUFFER_SIZE] = {};
      // Both parts are required: "/cfg" and "a.json" give "/cfg/a.json". If either is empty the
      // scratch stays zeroed, and the answer is found = 0 with an OK status, so callers must look
      // at found.
      if (!conf_file.empty() && !dir.empty()) {
        std::snprintf(scratch, QVAI_CONF_PATH_BUFFER_SIZE - 1, "%s/%s", dir.c_str(),
                      conf_file.c_str());
      }
      if (scratch[0] != '\0') {
        std::memcpy(record->path, scratch, std::strlen(scratch));
        record->found = 1;
        DIST_LOG(INFO) << "control get conf path : " << scratch;
      } else {
        record->found = 0;
        DIST_LOG(INFO) << "control get conf path failed.";
      }
      return qvpipe::OkStatus();
    }
    case QVAI_CTRL_SET_FRAME_CFG_CB: {
      const auto* record = static_cast<const qvai_ctrl_frame_cfg_cb_tag*>(param);
      frame_cfg_cb_ = record->callback;
      frame_cfg_user_ = record->user_data;
      DIST_LOG(INFO) << "control set process per frame cfg cb success";
      return qvpipe::OkStatus();
    }
    case QVAI_CTRL_OP_ALG_LIST: {
      const auto* common = static_cast<const qvai_ctrl_common_tag*>(param);
      // A missing list counts as nothing to do, unlike in FillControlV2, where a missing parameter
      // is an error.
      if (common->param == nullptr) return qvpipe::OkStatus();
      qvpipe::Status status = ControlOpAlgList(
          options, *static_cast<const qvai_op_alg_list_t*>(common->param), common->camera_id);
      // ControlOpAlgList may have queued some activations before failing; dropping them keeps a
      // failed command from being partly applied.
      if (!status.ok()) options.clear();
      return status;
    }
    case QVAI_CTRL_GET_OP_TYPES:
      // The caller receives a pointer to the member, not a copy, so it is valid only while this
      // operator lives.
      const_cast<qvai_ctrl_get_op_types_tag*>(static_cast<const qvai_ctrl_get_op_types_tag*>(param))
          ->op_types = &op_types_;
      DIST_LOG(INFO) << "control get business op_types";
      return qvpipe::OkStatus();
    case QVAI_CTRL_GET_OP_TYPES_BY_CMD: {
      auto* record = const_cast<qvai_ctrl_op_types_by_cmd_tag*>(
          static_cast<const qvai_ctrl_op_types_by_cmd_tag*>(param));
      if (record->cmd == nullptr) {
        return qvpipe::Status(
            qvpipe::StatusCode::kInvalidArgument,
            "DistributeCtrlV2  cmd : " + std::to_string(cmd) + " fail!  param is nullptr");
      }
      // The answer is kept in a member because the record gets only its address. The next such
      // query overwrites it, so a caller that needs the set longer must copy it.
      cmd_op_types_ = business_utils_->GetTypeByControl(*record->cmd);
      record->op_types = &cmd_op_types_;
      DIST_LOG(INFO) << "control get business op_types by cmd";
      return qvpipe::OkStatus();
    }
    case QVAI_CTRL_SET_CALI_PTR:
      cali_ptr_ = static_cast<const qvai_ctrl_cali_ptr_tag*>(param)->cali_ptr;
      DIST_LOG(INFO) << "control set cali ptr by cmd";
      return qvpipe::OkStatus();
    case QVAI_CTRL_GET_OP_INFO: {
      const auto* common = static_cast<const qvai_ctrl_common_tag*>(param);
      auto* out = static_cast<std::map<std::string, OpApiEntry>*>(common->param);
      if (out == nullptr) return qvpipe::OkStatus();
      // The result is keyed by the requested type, not by the operator name. Types without an
      // entry in op_api_map_ are left out with the status still OK, and emplace keeps an entry the
      // caller's map already has.
      for (const std::string& type : common->op_types) {
        const std::string name = business_utils_->GetOpNameByOpType(type, common->camera_id);
        auto found = op_api_map_.find(name);
        if (found != op_api_map_.end()) out->emplace(type, found->second);
      }
      return qvpipe::OkStatus();
    }
    case QVAI_CTRL_SET_FRAME_PRE_PROC_CB: {
      const auto* record = static_cast<const qvai_ctrl_frame_pre_proc_cb_tag*>(param);
      frame_pre_cb_ = record->callback;
      frame_pre_user_ = record->user_data;
      DIST_LOG(INFO) << "control set frame pre process cb success";
      return qvpipe::OkStatus();
    }
    default: {
      // Commands without a case above are meant for the operators, and their param must be a
      // qvai_ctrl_common_tag, since FillControlV2 casts it to that.
      qvpipe::Status status = FillControlV2(cmd, param, options);
      if (!status.ok()) options.clear();
      return status;
    }
  }
}

}  // namespace qvai
