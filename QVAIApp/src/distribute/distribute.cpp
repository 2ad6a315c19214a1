/*
 * Connects the framework to this business: it registers a factory and version information at load
 * time, reads the pipeline's operators and graph in CreateV2, and fills the creation parameters of
 * an operator by its category. CreateV2 has to come before GetParam, which refuses a known
 * category while the shared utilities are missing. PostCreateV2 and PostDestroy keep the record of
 * existing operators in step with the framework. The memory handle made in CreateV2 serves the
 * parameter blocks until Destroy deletes it.
 */
#include "distribute.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "qvivs_vds.h"
#include "tarn_alg_create_func.h"
#include "util/status_builder.h"

namespace qvai {

// Depend records point at this table instead of copying it, so it must keep static storage. Its
// size is fixed by kBusinessDependCount: a surplus entry does not compile, but a missing one is
// silently filled with zeros, so change the constant together with the list.
const qvpipe_depend_entry_tag business_depend_versions[kBusinessDependCount] = {
    {1, 0x09010000},  {2, 0x09030000},  {7, 0x08000000},  {3, 0x08030000},  {6, 0x0a000000},
    {10, 0x07020000}, {19, 0x07010000}, {18, 0x09000000}, {4, 0x07050000},  {11, 0x03000000},
    {23, 0x06000000}, {24, 0x06000000}, {30, 0x07000000}, {32, 0x07000000}, {37, 0x07000000},
    {42, 0x07000000}, {43, 0x07000000}, {44, 0x07000000}, {45, 0x07000000}, {46, 0x07000000},
    {47, 0x07000000}, {48, 0x07000000}, {49, 0x07000000}, {50, 0x07000000}, {52, 0x02000000},
    {21, 0x08000000},
};

namespace {

// Shared by the static information, PostControl and GetBusinessInfo, so all three report the same
// versions. The record borrows the table, and its receiver must not free it.
void FillDependRecord(qvpipe_depend_version_tag* record) {
  record->header_id = kBusinessIntegrationHeaderId;
  record->version = kBusinessIntegrationVersion;
  record->entries = business_depend_versions;
  record->entry_count = kBusinessDependCount;
}

// Turns a failed call on the pipe information into a status that carries its code. CreateV2 passes
// -1 when the pipe information itself is null.
qvpipe::Status PipeInfoFailure(int ret) {
  DIST_LOG(ERROR) << "ERROR";
  return qvpipe::Status(qvpipe::StatusCode::kUnknown, "ret:" + std::to_string(ret));
}

// Load-time registration; the tokens would remove the names and never run.
const std::function<void()> kFactoryToken =
    BusinessOpRegistry::Get()->Register(kBusinessIntegrationName, &MakeBusinessIntegration);
const std::function<void()> kStaticInfoToken = BusinessStaticInfoRegistry::Get()->Register(
    kBusinessIntegrationName, &GetBusinessIntegrationStaticInfo);

}  // namespace

// Needs no instance, so the versions can be read before any business object is made.
int GetBusinessIntegrationStaticInfo(BusinessStaticInfo* info) {
  if (info == nullptr) return -1;
  info->business_version = kBusinessIntegrationVersion;
  info->qvpipe_version = kBusinessIntegrationPipeVersion;
  FillDependRecord(&info->depend_version);
  info->version_number = 0;
  return 0;
}

std::unique_ptr<BusinessBase> MakeBusinessIntegration() {
  return std::make_unique<Business_Integration>();
}

Business_Integration::Business_Integration() = default;

// The memory handle stays: Destroy deletes it once no block is in use.
Business_Integration::~Business_Integration() = default;

// Keys are matched exactly against the operator's category, and each value is the member function
// that fills the block of that category. A category without a row gets no block. "remote_sensing"
// is the one row that leads to a second choice, made by operator type.
const std::map<std::string, Business_Integration::ParamFunc>&
Business_Integration::OpCategoryParamFuncs() {
  using B = Business_Integration;
  static const std::map<std::string, ParamFunc> table = {
      {"od", &B::FillParam<qvpipe_create_od_tag>},
      {"oc", &B::FillParam<qvpipe_create_oc_tag>},
      {"sp", &B::FillParam<qvpipe_create_sp_tag>},
      {"keypoint", &B::FillParam<qvpipe_create_keypoint_tag>},
      {"adapter_tarn", &B::FillParam<qvpipe_create_tba_pre_filter_tag>},
      {"func_ocr", &B::FillParam<qvpipe_create_func_ocr_tag>},
      {"image_cache", &B::FillParam<qvpipe_create_cache_tag>},
      {"os", &B::FillParam<qvpipe_create_os_tag>},
      {"md", &B::FillParam<qvpipe_md_create_tag>},
      {"text_understand", &B::FillParam<qvpipe_create_tu_tag>},
      {"regional_proportion", &B::FillParam<qvpipe_create_rpc_tag>},
      {"integration_op_result_tarn", &B::FillParam<qvpipe_create_base_tag>},
      {"ot", &B::FillParam<qvpipe_create_mot_tag>},
      {"tba", &B::FillParam<qvpipe_create_tba_tag>},
      {"C3D", &B::FillParam<qvpipe_create_c3d_tag>},
      {"remote_sensing", &B::FillRemoteSensingParam},
      {"image_generate", &B::FillParam<qvpipe_create_ig_tag>},
  };
  return table;
}

// Keys here are searched for inside the operator type, not compared with all of it. The 16
// fragments are each entered under two prefixes, which gives 32 keys.
const std::map<std::string, Business_Integration::ParamFunc>&
Business_Integration::RemoteSensingParamFuncs() {
  using B = Business_Integration;
  static const std::map<std::string, ParamFunc> table = [] {
    const std::pair<const char*, ParamFunc> fragments[] = {
        {"func", &B::FillParam<qvpipe_create_rsi_func_t>},
        {"os", &B::FillParam<qvpipe_create_rsi_os_t>},
        {"tile_generate", &B::FillParam<qvpipe_create_rsi_tile_generate_t>},
        {"cd", &B::FillParam<qvpipe_create_rsi_cd_t>},
        {"match", &B::FillParam<qvpipe_create_rsi_match_t>},
        {"od", &B::FillParam<qvpipe_create_od_tag>},
        {"obj_location", &B::FillParam<qvpipe_create_rsi_obj_location_t>},
        {"tile_select", &B::FillParam<qvpipe_create_rsi_tile_select_t>},
        {"tile_compose", &B::FillParam<qvpipe_create_rsi_tile_compose_t>},
        {"vector_region_transform", &B::FillParam<qvpipe_create_rsi_vector_region_transform_t>},
        {"vector_dissolve", &B::FillParam<qvpipe_create_rsi_vector_dissolve_t>},
        {"vector_overlay", &B::FillParam<qvpipe_create_rsi_vector_overlay_t>},
        {"calibrate", &B::FillParam<qvpipe_create_uav_calibrate_t>},
        {"image_buffer", &B::FillParam<qvpipe_create_uav_image_buffer_t>},
        {"vo", &B::FillParam<qvpipe_create_uav_vo_t>},
        {"dom", &B::FillParam<qvpipe_create_uav_dom_t>},
    };
    std::map<std::string, ParamFunc> keys;
    for (const auto& fragment : fragments) {
      // The fragment "os" becomes "tarn_rsi_os" here and "tarn_uav_os" on the next line, both with
      // the same filler.
      keys.emplace(std::string("tarn_rsi_") + fragment.first, fragment.second);
      keys.emplace(std::string("tarn_uav_") + fragment.first, fragment.second);
    }
    return keys;
  }();
  return table;
}

// Returns a usable pointer or throws, so its callers need no null check. During GetParam the
// exception becomes a kResourceExhausted status. calloc_, when set, replaces the SDK's allocator.
void* Business_Integration::AllocPiece(size_t size) {
  void* piece = calloc_ ? calloc_(mem_hndl_, size) : QVIVS_SDK_Utils_Mem_CallocCpu(mem_hndl_, size);
  if (piece == nullptr) throw std::bad_alloc();
  return piece;
}

// Null is accepted. calloc_ and free_ have to be set or left unset together, otherwise a piece
// from one allocator is returned to the other.
void Business_Integration::FreePiece(void* piece) {
  if (piece == nullptr) return;
  if (free_) {
    free_(mem_hndl_, piece);
  } else {
    QVIVS_SDK_Utils_Mem_FreeCpu(mem_hndl_, piece);
  }
}

void Business_Integration::ResetDeviceId(nlohmann::json& document) {
  ResetDeviceIdIn(document, device_id_);
}

qvpipe::Status Business_Integration::CreateMemHandle() {
  qvivs_sdk_utils_mem_create_s param;
  // Clears the fields that are not set below, which would otherwise hold stack contents.
  std::memset(&param, 0, sizeof(param));
  param.debug = 1;
  std::snprintf(param.name, sizeof(param.name), "%s", kBusinessIntegrationName);
  param.memType = QVIVS_SDK_MEMORY_TYPE_CPU;
  qvivs_sdk_utils_mem_hdl handle = nullptr;
  const int ret =
      mem_create_ ? mem_create_(&handle, &param) : QVIVS_SDK_Utils_Mem_Create(&handle, &param);
  // A null handle counts as failure even when the code is 0. The member is assigned only after
  // this test, so a failed attempt leaves it null and CreateV2 can try again.
  if (ret != 0 || handle == nullptr) {
    // The host's input made this fail as much as anything: a failed
    // creation, not the end of the process.
    DIST_LOG(ERROR) << "Check failed: (0)==(ret)" << ret;
    return qvpipe::Status(qvpipe::StatusCode::kInternal,
                          "Check failed: (0)==(ret) " + std::to_string(ret));
  }
  mem_hndl_ = handle;
  return qvpipe::Status();
}

// Accepts 1 up to and including QVIVS_VDS_ASYNC_DEPTH_MAX. The message names the bound that was
// broken: a depth of 0 gives "value below 1: 0 key:async_depth".
qvpipe::Status CheckAsyncDepth(int32_t depth) {
  if (depth >= 1 && depth <= QVIVS_VDS_ASYNC_DEPTH_MAX) return qvpipe::Status();
  const std::string message =
      (depth < 1 ? std::string("value below 1: ")
                 : "value above " + std::to_string(QVIVS_VDS_ASYNC_DEPTH_MAX) + ": ") +
      std::to_string(depth) + " key:async_depth";
  DIST_LOG(ERROR) << message;
  return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument, message);
}

qvpipe::Status Business_Integration::CreateV2(const BusinessOpCreate& create,
                                              std::vector<BusinessOpOption>& options,
                                              bool& use_options) {
  // The caller gets an empty option list marked as the one to use, on failure as well as on
  // success.
  use_options = true;
  options.clear();
  pipe_info_ = create.pipe_info;
  if (pipe_info_ == nullptr) return PipeInfoFailure(-1);
  int ret = pipe_info_->GetOpList(&op_list_);
  if (ret != 0) return PipeInfoFailure(ret);
  ret = pipe_info_->GetGraphInfo(&graph_info_);
  if (ret != 0) return PipeInfoFailure(ret);
  // Every operator's frame pool is sized by it, when the operator is made.
  qvpipe::Status depth = CheckAsyncDepth(graph_info_.async_depth);
  // Refused before the operators are read and the memory handle is made, so there is nothing to
  // release on this path.
  if (!depth.ok()) return depth;
  async_depth_ = graph_info_.async_depth;
  for (const std::string& name : op_list_) {
    PipeInfo::OpInfo info;
    ret = pipe_info_->GetOpInfo(name, &info);
    if (ret != 0) return PipeInfoFailure(ret);
    // Has to stay ahead of the move below, which may leave op_type empty.
    op_types_.insert(info.op_type);
    op_info_map_.emplace(name, std::move(info));
  }
  // GetParam and PostCreateV2 test this pointer for null to tell whether creation got this far.
  business_utils_ = std::make_shared<BusinessUtils>();
  ret = business_utils_->SetPipeInfo(pipe_info_);
  if (ret != 0) return PipeInfoFailure(ret);
  module_map_ = create.op_func_map;
  // A repeated CreateV2 keeps the handle it has, so pieces allocated from it can still be freed
  // through it.
  if (mem_hndl_ == nullptr) {
    qvpipe::Status made = CreateMemHandle();
    if (!made.ok()) return made;
  }
  DIST_LOG(INFO) << "CreateV2 Business_Integration Ok!";
  return qvpipe::Status();
}

// Both callbacks receive the same user pointer. The fields are copied, so the block itself need
// not outlive the call, but what user_data points to must last as long as the callbacks can run.
qvpipe::Status Business_Integration::RegReleaseCallBack(const qvai_callback_block_tag& block) {
  release_pic_cb_ = block.release_frame;
  release_pic_user_ = block.user_data;
  release_data_user_ = block.user_data;
  release_data_cb_ = block.release_data;
  return qvpipe::Status();
}

qvpipe::Status Business_Integration::PostCreateV2(OpActive& active,
                                                  std::vector<BusinessOpOption>& /*options*/,
                                                  bool& use_options) {
  use_options = true;
  const std::string& name = active.op_name;
  created_ops_.insert(name);
  // An entry already present is kept with its node handle; only PostDestroy makes room for a new
  // one.
  if (op_api_map_.count(name) == 0 && business_utils_ != nullptr) {
    for (const auto& module : module_map_) {
      // The modules are keyed by operator type while the framework reports a name, so each type is
      // translated for this camera until one yields the name. If none does, the operator still
      // counts as created but has no API entry.
      if (business_utils_->GetOpNameByOpType(module.first, active.camera_id) != name) continue;
      OpApiEntry entry;
      entry.func = module.second;
      entry.node_hndl = active.op_hndl;
      op_api_map_.emplace(name, entry);
      break;
    }
  }
  DIST_LOG(DEBUG) << "create " + name + " Success!";
  return qvpipe::Status();
}

qvpipe::Status Business_Integration::PostDestroy(OpActive& active,
                                                 std::vector<BusinessOpOption>& /*options*/) {
  const std::string& name = active.op_name;
  // Both records must go. An API entry left behind would make PostCreateV2 skip the operator when
  // it is created again, and the old node handle would stay in use.
  created_ops_.erase(name);
  op_api_map_.erase(name);
  DIST_LOG(DEBUG) << "destroy " + name + " success!";
  return qvpipe::Status();
}

qvpipe::Status Business_Integration::PostControl(std::vector<OpCtrl>& /*controls*/, int cmd,
                                                 const void* param) {
  // Other commands, and this one with a null record, pass through with an ok status.
  if (cmd == QVPIPE_CMD_COMM_GET_DEPEND_VERSION && param != nullptr) {
    // The framework hands over its own record to be filled.
    FillDependRecord(static_cast<qvpipe_depend_version_tag*>(const_cast<void*>(param)));
  }
  return qvpipe::Status();
}

// Type 1 fills a depend record and type 4 writes the pipe version. For other types the record is
// left untouched and the status is still ok, so an ok status alone does not prove that something
// was written.
qvpipe::Status Business_Integration::GetBusinessInfo(int type, void* record) {
  if (record == nullptr) {
    return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument, "record is null");
  }
  if (type == 1) {
    FillDependRecord(static_cast<qvpipe_depend_version_tag*>(record));
  } else if (type == 4) {
    const uint32_t version = kBusinessIntegrationPipeVersion;
    // Copied bytewise because a void pointer promises no alignment; the record needs room for the
    // 4 bytes of a uint32_t.
    std::memcpy(record, &version, sizeof(version));
  }
  return qvpipe::Status();
}

// This business adds no post-processing callbacks of its own.
qvpipe::PostProcessCbMap Business_Integration::GetPostProcessCbMap() {
  return qvpipe::PostProcessCbMap();
}

// The destructor does not delete the handle, so this has to be called for it. A second call finds
// null and succeeds. Pieces must be freed before it, as FreePiece passes the same handle.
qvpipe::Status Business_Integration::Destroy() {
  if (mem_hndl_ == nullptr) return qvpipe::Status();
  const int ret = QVIVS_SDK_Utils_Mem_Delete(mem_hndl_);
  // The SDK gives the handle up whatever the result.
  mem_hndl_ = nullptr;
  if (ret != 0) {
    DIST_LOG(ERROR) << "ERROR";
    return qvpipe::Status(qvpipe::StatusCode::kUnknown, "ret:" + std::to_string(ret));
  }
  return qvpipe::Status();
}

// There are three outcomes to tell apart: an ok status with a block, an ok status with a null
// pointer when no filler matches, and a failure. Callers therefore have to test the pointer as
// well as the status.
qvpipe::StatusOr<std::shared_ptr<void>> Business_Integration::GetParam(const std::string& category,
                                                                       const PipeInfo::OpInfo& info,
                                                                       const void* init_param) {
  const auto& table = OpCategoryParamFuncs();
  auto found = table.find(category);
  if (found == table.end()) {
    DIST_LOG(WARN) << "can not find alg op category: " << category << " create param func!";
    return std::shared_ptr<void>();
  }
  // Checked after the lookup, so an unknown category gets its null pointer even before CreateV2.
  if (business_utils_ == nullptr) {
    return qvpipe::Status(qvpipe::StatusCode::kFailedPrecondition,
                          "creation parameters of " + info.op_name + " before CreateV2");
  }
  // A document the block cannot be read from must not end the host: the
  // caller fails the control instead.
  try {
    // The filler is called through a pointer to member, hence the explicit object. It reports
    // trouble by throwing, and the handlers below turn that into a status.
    return (this->*(found->second))(info, init_param);
  } catch (const nlohmann::json::exception& error) {
    DIST_LOG(ERROR) << "creation parameters of" << info.op_name << "not read: json error id"
                    << error.id << error.what();
    // The status carries only the error number, such as 302 for a value of the wrong type; the
    // library's full text goes to the log.
    return qvpipe::StatusBuilder(qvpipe::StatusCode::kInvalidArgument, __FILE__, __LINE__)
           << "creation parameters of " << info.op_name << " not read: json error id " << error.id;
  } catch (const std::bad_alloc&) {
    DIST_LOG(ERROR) << "creation parameters of" << info.op_name << "not allocated";
    return qvpipe::Status(qvpipe::StatusCode::kResourceExhausted,
                          "creation parameters of " + info.op_name + " not allocated");
  } catch (const std::exception& error) {
    // This handler has to stay last: the two exception types above derive from std::exception and
    // would otherwise end here, losing the error id and the out-of-memory status.
    DIST_LOG(ERROR) << "creation parameters of" << info.op_name << "not read:" << error.what();
    return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument,
                          "creation parameters of " + info.op_name + " not read");
  }
}

std::shared_ptr<void> Business_Integration::FillRemoteSensingParam(const PipeInfo::OpInfo& info,
                                                                   const void* init_param) {
  // The first key found inside the type wins, in alphabetical order. No present key is the
  // beginning of another, so the order does not matter yet. A new fragment "tile" would sort ahead
  // of "tile_generate" and take over its operators.
  for (const auto& entry : RemoteSensingParamFuncs()) {
    if (info.op_type.find(entry.first) != std::string::npos) {
      return (this->*(entry.second))(info, init_param);
    }
  }
  // No key matched: GetParam passes this on as an ok status with a null pointer, as for an unknown
  // category but without the warning.
  return std::shared_ptr<void>();
}

}  // namespace qvai
