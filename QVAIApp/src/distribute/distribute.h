// The text solution's business operator: learns the graph at creation,
// builds each operator's creation parameter block by the operator's
// category, keeps the bookkeeping of created operators and answers the
// framework's information requests. Registered at load under
// "Business_Integration" in both business registries.
//
// The framework serialises every call; the operator takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "business_op/qvai_business_op.h"
#include "business_utils/business_utils.h"
#include "business_utils/pipe_info.h"
#include "log/qvpipe_log.h"
#include "packet/packet.h"
#include "qvai_control.h"
#include "qvivs_sdk_utils_mem.h"
#include "records/qvivs_input_frames.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_depend_version.h"
#include "util/status.h"
#include "util/statusor.h"

// DIST_LOG(INFO) << "text" << value;  the business operator's records.
#define DIST_LOG(level) QVPIPE_MODULE_LOG("business", level)

namespace qvai {

constexpr char kBusinessIntegrationName[] = "Business_Integration";
constexpr uint32_t kBusinessIntegrationVersion = 0x12000000;
constexpr uint32_t kBusinessIntegrationPipeVersion = 0x09000000;
// Its own header id: the business-operator category of the framework's
// operator-category table.
constexpr uint32_t kBusinessIntegrationHeaderId = 8;
constexpr int32_t kBusinessDependCount = 26;
constexpr int32_t kNoDeviceId = -2;

// A frame depth the operators' pools can be sized for: 1 to
// QVIVS_VDS_ASYNC_DEPTH_MAX. Otherwise Invalid argument naming the member,
// also logged at ERROR.
qvpipe::Status CheckAsyncDepth(int32_t depth);

// The interface versions the operator modules of the solution must offer,
// in the order they are reported.
extern const qvpipe_depend_entry_tag business_depend_versions[kBusinessDependCount];

// Fills `info` with the operator's versions and dependencies; 0, or -1 for
// a null record.
int GetBusinessIntegrationStaticInfo(BusinessStaticInfo* info);

class Business_Integration : public BusinessBase {
 public:
  using ParamFunc = std::shared_ptr<void> (Business_Integration::*)(const PipeInfo::OpInfo&,
                                                                    const void*);
  // A created operator's module table and its node handle.
  struct OpApiEntry {
    qvpipe::OperatorFunc func;
    void* node_hndl = nullptr;
  };
  // Test seams: the memory handle's creation and the block allocator.
  using MemCreateFunc =
      std::function<int(qvivs_sdk_utils_mem_hdl*, const qvivs_sdk_utils_mem_create_s*)>;
  using CallocFunc = std::function<void*(qvivs_sdk_utils_mem_hdl, size_t)>;
  using FreeFunc = std::function<int(qvivs_sdk_utils_mem_hdl, void*)>;

  Business_Integration();
  ~Business_Integration() override;

  qvpipe::Status CreateV2(const BusinessOpCreate& create, std::vector<BusinessOpOption>& options,
                          bool& use_options) override;
  qvpipe::Status RegReleaseCallBack(const qvai_callback_block_tag& block) override;
  qvpipe::Status PostCreateV2(OpActive& active, std::vector<BusinessOpOption>& options,
                              bool& use_options) override;
  qvpipe::Status PostDestroy(OpActive& active, std::vector<BusinessOpOption>& options) override;
  qvpipe::Status PostControl(std::vector<OpCtrl>& controls, int cmd, const void* param) override;
  qvpipe::Status GetBusinessInfo(int type, void* record) override;
  qvpipe::PostProcessCbMap GetPostProcessCbMap() override;
  qvpipe::Status Destroy() override;
  // Answers the business's own commands, turns the others into options.
  qvpipe::Status DistributeCtrlV2(int cmd, const void* param,
                                  std::vector<BusinessOpOption>& options,
                                  bool& use_options) override;

  // Input checks: a changed camera geometry gives one command-15 control per
  // created operator answering it on the camera, in name order.
  qvpipe::Status CheckInputV2(const qvvis_pic_v2_tag* picture,
                              std::vector<BusinessOpOption>& options, bool& use_options) override;
  qvpipe::Status CheckInputV2(const void* data, std::vector<BusinessOpOption>& options,
                              bool& use_options) override;
  qvpipe::Status CheckInputV2(const PictureList& pictures, std::vector<BusinessOpOption>& options,
                              bool& use_options) override;
  qvpipe::Status CheckInputV2(const DataList& data, std::vector<BusinessOpOption>& options,
                              bool& use_options) override;
  qvpipe::Status DistributeInput(const qvvis_pic_v2_tag* picture,
                                 InputDistribution& distribution) override;
  qvpipe::Status DistributeInput(const PictureList& pictures,
                                 std::vector<InputDistribution>& distributions) override;
  qvpipe::Status DistributeInput(const DataList& data,
                                 std::vector<InputDistribution>& distributions) override;
  using BusinessBase::CheckInput;
  using BusinessBase::DistributeInput;

  // The operator input of one picture or one data record (owned by the
  // caller until handed to the framework).
  qvpipe::OperatorIO* AssembleIo(const qvvis_pic_v2_tag* picture);
  qvpipe::OperatorIO* AssembleInputIo(const qvivs_input_tag* input);
  // The data record's prime picture, or null.
  static const qvvis_pic_v2_tag* TransInputToV2(const qvivs_input_tag* input);
  static void PushVideoInfoCtrl(std::vector<BusinessOpOption>& options, const std::string& op_name,
                                const qvvis_pic_v2_tag& picture, int32_t camera_id);
  // Hands one item back through a host callback; WARN when none is set.
  static void Func(qvai_release_items_cb callback, void* user, void* item);

  // One option: kind 1 (activation: name, param, camera, action) or 2
  // (control: name, command, param); another kind: ERROR "OptionOp type
  // wrong!" and default parts.
  static void AssembleOptionOp(std::vector<BusinessOpOption>& options, int kind,
                               const std::string& op_name, std::shared_ptr<void> param,
                               int32_t camera_id, int32_t action_or_cmd);
  // Controls of `cmd` for the created operators of the common record's
  // types; Invalid argument (-3) without options for a null record or param.
  qvpipe::Status FillControlV2(int cmd, const void* param, std::vector<BusinessOpOption>& options);
  // Activations from an operator list (2 create, 3 destroy).
  qvpipe::Status ControlOpAlgList(std::vector<BusinessOpOption>& options,
                                  const qvai_op_alg_list_t& list, int32_t camera_id);
  // One activation with the operator's creation block; the block's failure.
  qvpipe::Status OperateActiveV2(std::vector<BusinessOpOption>& options, const std::string& op_name,
                                 const void* init_param, int32_t camera_id, int32_t action);
  // Creations of the multi-camera operators not created yet.
  qvpipe::Status PreCreateHndl(std::vector<OpActive>& actives);
  // The operators answering `cmd` on the camera, by name.
  std::set<std::string> FindOpNameByCmd(int32_t cmd, int32_t camera_id);
  // The operators of a type on the camera (-1: on every camera).
  std::vector<std::string> GetOpNames(const std::string& op_type, int32_t camera_id);
  // The result callbacks of the list by operator name (a later record for
  // an operator wins).
  qvpipe::PostProcessCbMap ResultCb_Register(std::vector<business_result_cfg_cb_t>& list);
  // An operator's output packet to the host's callback of the record in
  // `record`, with copies of the packet's entries. Graph workers.
  static void DispatchResult(std::shared_ptr<void> record, const qvpipe::Packet& packet);

  // The creation parameter block of one operator by its category. An
  // unknown category gives an empty pointer (WARN); a creation document the
  // block cannot be read from gives Invalid argument naming the operator and
  // the JSON library's error id, an allocation failure Resource exhausted;
  // nothing of the block is left allocated then.
  qvpipe::StatusOr<std::shared_ptr<void>> GetParam(const std::string& category,
                                                   const PipeInfo::OpInfo& info,
                                                   const void* init_param);
  // The block of the first remote-sensing key found in the operator type;
  // empty when none is. Errors leave as exceptions (GetParam reports them).
  std::shared_ptr<void> FillRemoteSensingParam(const PipeInfo::OpInfo& info,
                                               const void* init_param);
  // 0, or Internal (-13) when the memory handle cannot be made.
  qvpipe::Status CreateMemHandle();

  // Fills one block of type T for the operator; throws on a bad creation
  // document (the JSON library's exceptions) or a failed allocation
  // (std::bad_alloc), having given back what it allocated.
  template <typename T>
  std::shared_ptr<void> FillParam(const PipeInfo::OpInfo& info, const void* init_param);
  template <typename T>
  void FillParamFromJson(T** block, const PipeInfo::OpInfo& info);
  // Writes device_id_ into every reachable "platform_config_ptr".
  void ResetDeviceId(nlohmann::json& document);

  // A zero-filled piece of the memory handle; throws std::bad_alloc.
  void* AllocPiece(size_t size);
  // Gives a piece back; null is ignored.
  void FreePiece(void* piece);

  void SetMemCreateForTest(MemCreateFunc create) { mem_create_ = std::move(create); }
  void SetCallocForTest(CallocFunc calloc) { calloc_ = std::move(calloc); }
  void SetFreeForTest(FreeFunc free) { free_ = std::move(free); }

  static const std::map<std::string, ParamFunc>& OpCategoryParamFuncs();
  static const std::map<std::string, ParamFunc>& RemoteSensingParamFuncs();

  // Members, read by the fillers and by the input and control paths.
  qvivs_sdk_utils_mem_hdl mem_hndl_ = nullptr;
  qvai_release_items_cb release_pic_cb_ = nullptr;
  void* release_pic_user_ = nullptr;
  qvai_release_items_cb release_data_cb_ = nullptr;
  void* release_data_user_ = nullptr;
  qvai_frame_cfg_cb_t frame_cfg_cb_ = nullptr;
  void* frame_cfg_user_ = nullptr;
  qvai_frame_pre_proc_cb_t frame_pre_cb_ = nullptr;
  void* frame_pre_user_ = nullptr;
  std::unordered_set<std::string> created_ops_;
  std::shared_ptr<BusinessUtils> business_utils_;
  std::vector<std::string> op_list_;
  std::shared_ptr<PipeInfo> pipe_info_;
  PipeInfo::GraphInfo graph_info_;
  std::unordered_map<std::string, PipeInfo::OpInfo> op_info_map_;
  // Result callbacks by operator name: DispatchResult with one record of
  // result_cb_list_.
  qvpipe::PostProcessCbMap result_cb_map_;
  std::vector<business_result_cfg_cb_t> result_cb_list_;
  std::map<std::string, qvpipe::OperatorFunc> module_map_;
  std::map<std::string, OpApiEntry> op_api_map_;
  std::set<std::string> op_types_;
  std::set<std::string> cmd_op_types_;
  int device_id_ = kNoDeviceId;
  int async_depth_ = 0;
  void* cali_ptr_ = nullptr;

 private:
  MemCreateFunc mem_create_;
  CallocFunc calloc_;
  FreeFunc free_;
};

// The factory registered under "Business_Integration".
std::unique_ptr<BusinessBase> MakeBusinessIntegration();

}  // namespace qvai
