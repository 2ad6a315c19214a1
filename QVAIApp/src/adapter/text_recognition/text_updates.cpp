// Rule and algorithm-information updates: which operators handle them, the
// forwarded payloads, the camera detach, and the prints of the host's
// records.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "handle_registry.h"
#include "qvai_api.h"
#include "text_adapter.h"
#include "vds_log.h"

namespace text_adapter {

namespace {

constexpr int32_t kCmdUpdateRule = 16;
constexpr int32_t kCmdUpdateRegion = 9;
constexpr int32_t kCmdOsdCfg = 4011;
constexpr int32_t kCmdGlossary = 1054;
constexpr int32_t kPayloadSize = 128;
constexpr int32_t kBaseInfoLine = 0;
constexpr int32_t kBaseInfoRegion = 1;

void PrintPoints(const qvivs_region_point_t* points, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    VDS_LOG(WARN) << " [" << points[i].x << "," << points[i].y << "]";
  }
}

void PrintBaseInfo(int32_t type, const qvivs_vds_rule_base_tag* base) {
  if (type != kBaseInfoLine && type != kBaseInfoRegion) {
    VDS_LOG(WARN) << "base info type:" << type << ", not support.";
    return;
  }
  if (base == nullptr) return;
  VDS_LOG(WARN) << (type == kBaseInfoLine ? "alert line info, point num:"
                                          : "alert region info, point num:")
                << base->point_num;
  // Never past the points the region record holds.
  PrintPoints(base->points, std::min<int64_t>(base->point_num, QVIVS_VDS_RULE_BASE_POINT_MAX));
}

void PrintRuleFuncInfo(const void* func) {
  const auto* head = static_cast<const qvivs_vds_rule_func_head_tag*>(func);
  if (head->type == QVIVS_VDS_RULE_FUNC_LINE) {
    const auto* line = static_cast<const qvivs_vds_rule_line_func_tag*>(func);
    VDS_LOG(WARN) << "text iaa alert line func type:" << line->type << ", id:" << line->id
                  << ", alarm_status:" << line->alarm_status << ", sensity:" << line->sensity;
  } else if (head->type == QVIVS_VDS_RULE_FUNC_TEXT) {
    const auto* text = static_cast<const qvivs_vds_rule_text_func_tag*>(func);
    VDS_LOG(WARN) << "text rule func type:" << text->type << ", id:" << text->id
                  << ", string_type:" << text->string_type
                  << ", min_string_length:" << text->min_string_length
                  << ", max_string_length:" << text->max_string_length
                  << ", significant_digits:" << text->significant_digits
                  << ", every_frame_alarm_flag:" << text->every_frame_alarm_flag
                  << ", obj_disappear_alarm_flag:" << text->obj_disappear_alarm_flag
                  << ", alarm_threshold_second:" << text->alarm_threshold_second
                  << ", repeat_alarm_second:" << text->repeat_alarm_second
                  << ", obj_stable_second:" << text->obj_stable_second;
  } else {
    VDS_LOG(WARN) << "rule func type:" << head->type << ", not support.";
  }
}

void PrintRuleInfo(const TbaRule& rule) {
  VDS_LOG(WARN) << "text tba rule, cameraid:" << static_cast<uint32_t>(qvivs_rule_camera_id(&rule))
                << ", rule id:" << static_cast<uint32_t>(rule.header[1])
                << ", type:" << rule.rule_type << ", enable:" << static_cast<uint32_t>(rule.enable)
                << ", function_nr:" << rule.function_nr;
  PrintBaseInfo(rule.rule_type, static_cast<const qvivs_vds_rule_base_tag*>(rule.base_info));
  if (rule.function_nr > 0 && rule.function_info_ptr[0] != nullptr) {
    PrintRuleFuncInfo(rule.function_info_ptr[0]);
  }
}

void PrintRegionFilterInfo(const qvivs_vds_alg_info_tag& info) {
  const qvivs_vds_region_filter_tag* filter = info.region_filter;
  if (filter == nullptr) return;
  VDS_LOG(WARN) << "od region cameraid:" << info.region_camera_id
                << ", region_nr:" << filter->region_nr;
  for (int32_t i = 0; i < filter->region_nr; ++i) {
    VDS_LOG(WARN) << "region[" << i << "]:";
    PrintPoints(filter->regions[i].points, filter->regions[i].point_num);
  }
}

void PrintOsdCfgInfo(const qvivs_vds_alg_info_tag& info) {
  VDS_LOG(WARN) << "osd cfg cameraid:" << info.words.word8
                << ", timestamp_format:" << info.words.word12
                << ", timestamp_filter:" << info.word16;
}

// Forwards `payload` with the command record; "ERROR ret:" on failure.
int Forward(TextAdapter* adapter, int32_t cmd, qvai_ctrl_common_tag* command, void* payload) {
  command->param = payload;
  int ret = Qvai().Control(adapter->qvai_handle, cmd, command);
  if (ret != 0) VDS_LOG(ERROR) << "ERROR ret:" << ret;
  return ret;
}

// Region counts and point counts beyond the host's record are refused
// before anything is read from it.
int CheckRegionFilter(const qvivs_vds_region_filter_tag& filter) {
  if (filter.region_nr < 0 || filter.region_nr > QVIVS_VDS_REGION_MAX) {
    VDS_LOG(ERROR) << "UpdateAlgorithmInfo(region) failed, region num:" << filter.region_nr;
    return -1;
  }
  for (int32_t i = 0; i < filter.region_nr; ++i) {
    const int32_t points = filter.regions[i].point_num;
    if (points < 0 || points > QVIVS_VDS_REGION_POINT_MAX) {
      VDS_LOG(ERROR) << "UpdateAlgorithmInfo(region) failed, region:" << i
                     << ", point num:" << points;
      return -1;
    }
  }
  return 0;
}

int UpdateRegion(TextAdapter* adapter, qvivs_vds_alg_info_tag* info) {
  const qvivs_vds_region_filter_tag* filter = info->region_filter;
  if (filter == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  if (CheckRegionFilter(*filter) != 0) return -1;
  PrintRegionFilterInfo(*info);
  const int32_t camera = info->region_camera_id;
  qvai_ctrl_common_tag command{};
  command.camera_id = camera;
  if (CreateAlgByCmd(adapter, kCmdUpdateRegion, &command) != 0) return 0;
  std::vector<RegionItem> items(QVIVS_VDS_REGION_MAX);
  std::memset(items.data(), 0, items.size() * sizeof(RegionItem));
  for (int32_t i = 0; i < filter->region_nr; ++i) {
    RegionItem& item = items[static_cast<size_t>(i)];
    item.reserved0[0] = QVIVS_REGION_ITEM_SIZE;
    item.enable = 1;
    item.camera_id = camera;
    static_assert(
        sizeof(qvivs_vds_region_tag) <= sizeof(RegionItem) - offsetof(RegionItem, point_num),
        "a host region fits its entry");
    std::memcpy(&item.point_num, &filter->regions[i], sizeof(qvivs_vds_region_tag));
  }
  qvivs_region_cfg_t payload;
  std::memset(&payload, 0, sizeof(payload));
  payload.reserved0[0] = kPayloadSize;
  payload.region_item = items.data();
  payload.region_num = filter->region_nr;
  VDS_LOG(WARN) << "update region cameraid:" << camera;
  return Forward(adapter, kCmdUpdateRegion, &command, &payload);
}

// Waits until nothing of the camera is out. False at the limit, with what
// is still out in `*out`.
bool WaitUntilNothingOut(TextAdapter* adapter, int32_t camera,
                         std::chrono::steady_clock::time_point start, CameraOut* out) {
  std::unique_lock<std::mutex> lock(adapter->out_mutex);
  for (;;) {
    *out = CameraOutOf(*adapter, camera);
    if (out->pictures == 0 && out->results == 0) return true;
    // The limit is read at each wake, so that a test can end the wait.
    const auto deadline = start + std::chrono::milliseconds(adapter->detach_wait_ms);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    adapter->out_changed.wait_until(lock, deadline);
  }
}

// Waits until the framework released every picture of the camera that a
// call took before the detach began and the host released every result of
// the camera, then takes the camera off under the slot-state mutex, the one
// the pump gives a slot to a camera under: no result of the camera reaches
// the host after this, and none of a picture taken before was lost. False
// at the limit, with what is still out in `*out`.
bool TakeOffWhenReleased(TextAdapter* adapter, int32_t camera, CameraOut* out) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (!WaitUntilNothingOut(adapter, camera, start, out)) return false;
    std::lock_guard<std::mutex> lock(adapter->slot_state_mutex);
    {
      // A result whose picture went first may have taken a slot since.
      std::lock_guard<std::mutex> out_lock(adapter->out_mutex);
      *out = CameraOutOf(*adapter, camera);
    }
    if (out->pictures != 0 || out->results != 0) continue;
    std::lock_guard<std::mutex> func_lock(adapter->func_mutex);
    adapter->camera_funcs.erase(camera);
    return true;
  }
}

void EndDetaching(TextAdapter* adapter, int32_t camera) {
  std::lock_guard<std::mutex> lock(adapter->func_mutex);
  adapter->detaching_cameras.erase(camera);
}

int DetachCamera(TextAdapter* adapter, const qvivs_vds_alg_info_tag& info) {
  const int32_t camera = info.words.word12;
  {
    std::lock_guard<std::mutex> func_lock(adapter->func_mutex);
    // A camera whose detach already runs counts as gone for a second one.
    if (adapter->camera_funcs.count(camera) == 0 || adapter->detaching_cameras.count(camera) != 0) {
      VDS_LOG(ERROR) << "UpdateAlgorithmInfo(detach cameraId) fail, cameraid:" << camera;
      return -1;
    }
    if (info.word16 == 0) {
      VDS_LOG(WARN) << "UpdateAlgorithmInfo(detach cameraId) do nothing!" << info.type;
      return 0;
    }
    // Still attached: the pictures accepted before go through the graph
    // and their results to the host while the host gives back those it
    // holds; only its new pictures are refused.
    adapter->detaching_cameras.insert(camera);
  }
  // A host that collects on this thread cannot release while it waits
  // here, so the wait ends at its limit, having changed nothing.
  CameraOut out;
  if (!TakeOffWhenReleased(adapter, camera, &out)) {
    EndDetaching(adapter, camera);
    VDS_LOG(ERROR) << "UpdateAlgorithmInfo(detach cameraId) timed out, cameraid:" << camera
                   << ", results still out:" << out.results
                   << ", pictures still out:" << out.pictures;
    return QVIVS_VDS_ERR_TIMEOUT;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  VDS_LOG(WARN) << "cameraId begin detach:" << camera;
  qvai_ctrl_camera_tag detach{};
  detach.camera_id = camera;
  Qvai().Control(adapter->qvai_handle, QVAI_CTRL_DETACH_CAMERA, &detach);  // result not used
  {
    std::lock_guard<std::mutex> lock(adapter->result_mutex);
    adapter->rule_funcs.erase(camera);
  }
  VDS_LOG(WARN) << "cameraId detach success:" << camera;
  ReleaseFrameRes(adapter, camera);
  {
    std::lock_guard<std::mutex> lock(adapter->post_proc_mutex);
    RemovePostProcReg(adapter, camera);
  }
  // Only now may a picture attach the camera again: its attachment must
  // reach the framework after the detach, and its pictures must not be
  // among those flushed above.
  EndDetaching(adapter, camera);
  return 0;
}

int EnableTextFunc(TextAdapter* adapter, const qvivs_vds_alg_info_tag& info) {
  if (info.word20 != 0) {
    VDS_LOG(WARN) << "UpdateAlgorithmInfo Enable Func do nothing!" << info.type;
    return 0;
  }
  TextFuncUpdate update{};
  update.func_type = info.func_type;
  update.camera_id = info.word16;
  update.disable = info.word20;
  int ret = CheckTextFuncType(adapter, &update.func_type);
  if (ret == 0) ret = UpdateTextFunc(adapter, &update);
  // A camera being detached is logged through the handle's throttle.
  if (ret != 0 && ret != QVIVS_VDS_ERR_DETACHING) VDS_LOG(ERROR) << "ERROR ret:" << ret;
  return ret;
}

int UpdateOsd(TextAdapter* adapter, qvivs_vds_alg_info_tag* info) {
  PrintOsdCfgInfo(*info);
  qvai_ctrl_common_tag command{};
  command.camera_id = info->words.word8;
  if (CreateAlgByCmd(adapter, kCmdOsdCfg, &command) != 0) return 0;
  int ret = Forward(adapter, kCmdOsdCfg, &command, info);
  if (ret != 0) return ret;
  VDS_LOG(WARN) << "update osd cfg cameraid:" << command.camera_id;
  return 0;
}

int UpdateGlossary(TextAdapter* adapter, qvivs_vds_alg_info_tag* info) {
  if (adapter->text_funcs.size() > 1) {
    VDS_LOG(ERROR) << " text func num:" << adapter->text_funcs.size() << ", please check.";
    return 0;
  }
  qvai_ctrl_common_tag command{};
  command.camera_id = 0;
  if (CreateAlgByCmd(adapter, kCmdGlossary, &command) != 0) return 0;
  VDS_LOG(INFO) << "compliance glossary cfg, length:" << info->word20
                << ", value address: " << static_cast<const void*>(info->glossary);
  int ret = Forward(adapter, kCmdGlossary, &command, info);
  if (ret != 0) return ret;
  VDS_LOG(WARN) << "update compliance glossary cfg.";
  return 0;
}

}  // namespace

int CreateAlgByCmd(TextAdapter* adapter, int32_t cmd, qvai_ctrl_common_tag* command) {
  qvai_ctrl_op_types_by_cmd_tag query{};
  query.cmd = &cmd;
  int ret = Qvai().Control(adapter->qvai_handle, QVAI_CTRL_GET_OP_TYPES_BY_CMD, &query);
  if (ret != 0) {
    VDS_LOG(ERROR) << "ERROR ret:" << ret;
    return ret;
  }
  if (query.op_types == nullptr || query.op_types->empty()) {
    VDS_LOG(WARN) << "invalid operation: update rule/region.";
    return -1;
  }
  std::map<std::string, int32_t> ops;
  if (adapter->text_funcs.size() >= 2) {
    std::lock_guard<std::mutex> lock(adapter->func_mutex);
    auto attached = adapter->camera_funcs.find(command->camera_id);
    if (attached == adapter->camera_funcs.end() || attached->second.empty()) {
      VDS_LOG(ERROR) << "enable text func first.";
      return -1;
    }
    static const TextFuncCfg kNoFunc;
    auto own = adapter->text_funcs.find(attached->second.front());
    const TextFuncCfg& func = own != adapter->text_funcs.end() ? own->second : kNoFunc;
    for (const std::string& name : *query.op_types) {
      const bool used =
          std::find(func.op_list.begin(), func.op_list.end(), name) != func.op_list.end() ||
          std::find(func.multi_op_list.begin(), func.multi_op_list.end(), name) !=
              func.multi_op_list.end();
      if (!used) continue;
      ops[name] = QVAI_OP_ALG_CREATE;
      command->op_types.insert(name);
    }
  } else {
    for (const std::string& name : *query.op_types) {
      ops[name] = QVAI_OP_ALG_CREATE;
      command->op_types.insert(name);
    }
  }
  if (ops.empty()) {
    VDS_LOG(INFO) << "invalid operation: update rule.";
    return 0;
  }
  ret = CreateAlg(adapter, ops, command->camera_id);
  if (ret != 0) VDS_LOG(ERROR) << "ERROR ret:" << ret;
  return ret;
}

int QVIVS_VDS_TEXT_UpdateRuleInfo(void* block_word1, int count, TbaRule* rules) {
  TextAdapter* adapter = AdapterOfWord1(block_word1);
  if (adapter == nullptr || rules == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  if (count <= 0) {
    VDS_LOG(ERROR) << "rule num: " << count;
    return -1;
  }
  // Function words from the camera's on are not functions: an operator
  // walking them would take the camera for an address.
  for (int i = 0; i < count; ++i) {
    if (rules[i].function_nr > QVIVS_VDS_RULE_CAMERA_SLOT) {
      VDS_LOG(ERROR) << "rule:" << i << ", function_nr:" << rules[i].function_nr
                     << ", at most:" << QVIVS_VDS_RULE_CAMERA_SLOT;
      return -1;
    }
  }
  for (int i = 0; i < count; ++i) PrintRuleInfo(rules[i]);
  const TbaRule& first = rules[0];
  const int32_t camera = qvivs_rule_camera_id(&first);
  qvai_ctrl_common_tag command{};
  command.camera_id = camera;
  if (CreateAlgByCmd(adapter, kCmdUpdateRule, &command) != 0) return 0;
  TbaRuleList payload;
  std::memset(&payload, 0, sizeof(payload));
  payload.header[0] = kPayloadSize;
  payload.rule = rules;
  payload.rule_num = count;
  int ret = Forward(adapter, kCmdUpdateRule, &command, &payload);
  if (ret != 0) return ret;
  if (first.function_nr > 0 && first.function_info_ptr[0] != nullptr) {
    const auto* func = static_cast<const qvivs_vds_rule_func_head_tag*>(first.function_info_ptr[0]);
    std::lock_guard<std::mutex> lock(adapter->result_mutex);
    adapter->rule_funcs[camera] = func->type;
  }
  VDS_LOG(INFO) << "update alg cmd info:" << camera << ", success.";
  return 0;
}

int QVIVS_VDS_TEXT_UpdateAlgorithmInfo(void* block_word1, qvivs_vds_alg_info_tag* info) {
  TextAdapter* adapter = AdapterOfWord1(block_word1);
  if (adapter == nullptr || info == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  VDS_LOG(WARN) << "UpdateAlgorithmInfo type:" << info->type;
  switch (info->type) {
    case QVIVS_VDS_ALG_INFO_REGION:
      return UpdateRegion(adapter, info);
    case QVIVS_VDS_ALG_INFO_DETACH:
      return DetachCamera(adapter, *info);
    case QVIVS_VDS_ALG_INFO_ENABLE_FUNC:
      return EnableTextFunc(adapter, *info);
    case QVIVS_VDS_ALG_INFO_OSD:
      return UpdateOsd(adapter, info);
    case QVIVS_VDS_ALG_INFO_GLOSSARY:
      return UpdateGlossary(adapter, info);
    default:
      VDS_LOG(WARN) << "UpdateAlgorithmInfo do nothing!" << info->type;
      return -1;
  }
}

void FillUpdateEntries(qvivs_vds_text_handle_tag* block) {
  block->UpdateRuleInfo = &HeldEntry<&QVIVS_VDS_TEXT_UpdateRuleInfo>::Call;
  block->UpdateAlgorithmInfo = &HeldEntry<&QVIVS_VDS_TEXT_UpdateAlgorithmInfo>::Call;
}

}  // namespace text_adapter
