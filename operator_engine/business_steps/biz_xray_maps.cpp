/*
 * Holds three independent steps around X-ray and water models. The first rewrites integer
 * attributes of finished output records through three type maps. The second reads three threshold
 * lists and hands one to the model's "result" node when the scene's sub-function changes. The
 * third looks through the upstream entries of the first work record and leaves a 0 or 1 flag in
 * its custom data.
 */
#include "business_steps/biz_xray_maps.h"

#include <cstring>
#include <memory>

#include "algorithms/upstream_entries.h"
#include "business_steps/biz_number.h"
#include "business_steps/biz_registry.h"
#include "control_actions/control_action_manager.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "qvop_nnx_node_cmd.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_scene_block.h"

REGISTER_BIZ_STEP(BizXRAYLIQUIDMAP);
REGISTER_BIZ_STEP(BizXRAYTHRESHSWITCH);
REGISTER_BIZ_STEP(BizWATERMODELRECHECK);

namespace {

constexpr int32_t kSceneKind = 5;
// The 0x1009F record's pointer slot.
constexpr size_t kRecheckSlotOffset = 48;

// The label selects which of the step's maps rewrites the value in place; attributes with other
// labels stay untouched.
void MapLiquidAttribute(const BizXRAYLIQUIDMAP& step, qvpipe_attr_sint32_t* attribute) {
  switch (attribute->label) {
    case QVPIPE_ATTR_LABEL_BOLD_TYPE:
      step.coarse.ApplyOrWarn("coarse", &attribute->value);
      break;
    case QVPIPE_ATTR_LABEL_CLASS:
      step.sub.ApplyOrWarn("sub", &attribute->value);
      break;
    case QVPIPE_ATTR_LABEL_LIQUID_CLASS:
      step.liquid.ApplyOrWarn("xrayliquid", &attribute->value);
      break;
    default:
      break;
  }
}

// Reads `key` into `list` by index, within the list's length.
void ReadThresholdList(const rapidjson::Value& params, const char* key, std::vector<float>* list) {
  const rapidjson::Value* member = StepMember(params, key);
  // The caller has already filled the list with zeros, so a missing key leaves it at zeros after
  // the warning.
  if (member == nullptr || !member->IsArray()) {
    OX_LOGW("node name %s not found!\n", key);
    return;
  }
  size_t index = 0;
  for (const auto& element : member->GetArray()) {
    if (index >= list->size()) break;
    float value = 0.0f;
    if (StepNumberAsFloat(element, &value)) {
      (*list)[index] = value;
      OX_LOGI("param %s_%zu : %f\n", key, index, static_cast<double>(value));
    } else {
      OX_LOGE("node name %s is not a float!\n", key);
    }
    // Advances past a bad element too, so later values keep their positions: 0.3, "x", 0.5 is
    // stored as 0.3, 0, 0.5.
    ++index;
  }
}

// The record's recheck slot is set (the record being at least that long).
bool RecheckSlotSet(const void* record) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  uint32_t size = 0;
  // The record's first four bytes give its size, which must cover the whole slot before it is
  // read: 48 + 8 = 56 bytes with 64-bit pointers.
  std::memcpy(&size, bytes, sizeof(size));
  if (size < kRecheckSlotOffset + sizeof(void*)) return false;
  const void* slot = nullptr;
  std::memcpy(&slot, bytes + kRecheckSlotOffset, sizeof(slot));
  return slot != nullptr;
}

}  // namespace

int32_t BizXRAYLIQUIDMAP::ReadParams(const rapidjson::Value& params) {
  // Stops at the first map that fails, so the maps read before it keep their new content.
  if (!coarse.Read(params, "coarse_type")) return -1;
  if (!sub.Read(params, "sub_type")) return -1;
  if (!liquid.Read(params, "xrayliquid_type")) return -1;
  return 0;
}

int32_t BizXRAYLIQUIDMAP::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  // Checked before the outputs are touched, so one unset map means no attribute is rewritten.
  if (coarse.Unset() || sub.Unset() || liquid.Unset()) {
    OX_LOGW("type map is invalid!\n");
    return -1;
  }
  for (void* output : outputs) {
    auto* record = RecordAs<qvpipe_output_oc_t>(output);
    if (record == nullptr || record->meta_attr == nullptr) continue;
    for (int32_t i = 0; i < record->obj_num; ++i) {
      const qvpipe_oc_object_t& object = record->meta_attr[i];
      for (int32_t a = 0; a < object.attr_num; ++a) {
        // Other kinds hold pointers where an integer's value would be.
        auto* attribute = ObjectAttribute<qvpipe_attr_sint32_t>(object, a);
        if (attribute != nullptr) MapLiquidAttribute(*this, attribute);
      }
    }
  }
  return 0;
}

int32_t BizXRAYTHRESHSWITCH::ReadParams(const rapidjson::Value& params) {
  const rapidjson::Value* first = StepMember(params, "high");
  // The length of "high" sets the length of all three lists. If it has 3 values, a fourth in "mid"
  // is ignored and a third missing from "low" stays 0.
  const size_t n = first != nullptr && first->IsArray() ? first->Size() : 0;
  high.assign(n, 0.0f);
  mid.assign(n, 0.0f);
  low.assign(n, 0.0f);
  ReadThresholdList(params, "high", &high);
  ReadThresholdList(params, "mid", &mid);
  ReadThresholdList(params, "low", &low);
  return 0;
}

int32_t BizXRAYTHRESHSWITCH::PreProcess(std::vector<item_in_t>& items) {
  for (const item_in_t& item : items) {
    if (item.control_panel == nullptr) continue;
    const auto* scene =
        static_cast<const qvpipe_scene_block_t*>(item.control_panel->Get(kSceneKind));
    if (scene == nullptr) continue;
    const int32_t sub_func = scene->sub_func;
    // An unchanged sub-function needs no new command, as the node was handled when the value first
    // appeared.
    if (sub_func == last_sub_func) continue;
    // Stored before the value is matched, so an unknown one is remembered too, and going back to a
    // known one sends its list again.
    last_sub_func = sub_func;
    const std::vector<float>* chosen = nullptr;
    if (sub_func == kSubFuncHigh) chosen = &high;
    if (sub_func == kSubFuncMid) chosen = &mid;
    if (sub_func == kSubFuncLow) chosen = &low;
    if (chosen == nullptr) return 0;
    if (!chosen->empty() && model != nullptr) {
      // param.thresh points into this copy, which therefore has to live until NodeControl returns;
      // the step's own list is not exposed to the node.
      std::vector<float> thresholds = *chosen;
      QVOP::NNX::YoloThreshParam param{};
      param.classNum = static_cast<uint32_t>(thresholds.size());
      param.thresh = thresholds.data();
      model->NodeControl("result", static_cast<int32_t>(QVOP::NNX::NNX_NODE_YOLO_SET_THRESH),
                         &param);
    }
    // The first item with a changed sub-function settles the call, and the items after it are not
    // looked at.
    return 0;
  }
  return 0;
}

int32_t BizWATERMODELRECHECK::PreProcess(std::vector<item_in_t>& items) {
  if (items.empty()) return 0;
  auto flag = std::make_shared<int32_t>(0);
  item_in_t& first = items.front();
  // Attached before the search, replacing earlier custom data, so the first record carries a flag
  // even when there are no upstream entries.
  first.custom_data = flag;
  const UpstreamEntries list = ItemUpstreamEntries(first);
  for (int32_t i = 0; i < list.count; ++i) {
    const void* record = UpstreamEntryFirstAttribute(list.entries[i]);
    // The type is checked before RecheckSlotSet reads at a fixed offset, because in other kinds of
    // record those bytes may mean something else.
    if (record == nullptr || QVIVS_STRUCT_TYPE(record) != kRecheckStructType) continue;
    if (RecheckSlotSet(record)) {
      *flag = 1;
      break;
    }
  }
  return 0;
}
