/*
 * Two independent steps that rewrite a classifier's results in place. The first works on the class
 * records of a batch entry and reduces a class index to a yes or no by comparing its configured
 * angle with a threshold. The second works on output records and passes the first attribute's
 * value through a table. Both depend on ReadParams having filled their tables beforehand.
 */
#include "business_steps/biz_meter_complete.h"

#include <cstring>

#include "algorithms/alg_params.h"
#include "business_steps/biz_registry.h"
#include "control_actions/control_action_manager.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "records/qvpipe_output_records.h"

REGISTER_BIZ_STEP(BizMTANGLECOMPLETE);
REGISTER_BIZ_STEP(BizMTSTRCOMPLETE);

namespace {

// Word 8 of the teaching-threshold record: the client's angle threshold.
constexpr size_t kTeachingAngleOffset = 8 * sizeof(int32_t);

// The client's angle threshold of the entry's control panel; false when
// none was set.
bool MeterClientThreshold(const item_alg_t& entry, int32_t* threshold) {
  if (entry.item == nullptr || entry.item->control_panel == nullptr) return false;
  const void* payload = entry.item->control_panel->Get(BizMTANGLECOMPLETE::kTeachingThresKind);
  if (payload == nullptr) return false;
  // The offset is 32 bytes, so the payload must hold at least 36. Copying the bytes avoids relying
  // on the payload's alignment.
  std::memcpy(threshold, static_cast<const uint8_t*>(payload) + kTeachingAngleOffset,
              sizeof(*threshold));
  return true;
}

}  // namespace

int32_t BizMTANGLECOMPLETE::ReadParams(const rapidjson::Value& params) {
  const rapidjson::Value* member = StepMember(params, "angle");
  // Cleared before any check, so a second read with the member absent or malformed does not keep
  // the old angles.
  angle.clear();
  if (member == nullptr) {
    OX_LOGW("node name %s not found!\n", "angle");
  } else if (!member->IsArray()) {
    OX_LOGE("node name %s is not a int!\n", "angle");
  } else {
    // Sized and zeroed up front so that a bad element keeps its place and later angles stay at
    // their class index: [10,"x",30] becomes 10, 0, 30.
    angle.assign(member->Size(), 0);
    for (rapidjson::SizeType i = 0; i < member->Size(); ++i) {
      const rapidjson::Value& element = (*member)[i];
      if (!element.IsInt()) {
        OX_LOGE("node name %s is not a int!\n", "angle");
        continue;
      }
      angle[i] = element.GetInt();
      OX_LOGI("param %s_%zu : %d\n", "angle", static_cast<size_t>(i), angle[i]);
    }
  }
  ReadParamInt(params, "angle_thres", &angle_thres);
  return 0;
}

int32_t BizMTANGLECOMPLETE::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) {
    int32_t threshold = 0;
    // A client threshold of zero or less counts as not set and falls back to the configured one.
    if (MeterClientThreshold(entry, &threshold) && threshold > 0) {
      OX_LOGD("[BizMTANGLECOMPLETE] use control angle_thres:%d\n", threshold);
    } else {
      threshold = angle_thres;
      OX_LOGD("[BizMTANGLECOMPLETE] use cfg angle_thres:%d\n", threshold);
    }
    if (entry.oc_result == nullptr) continue;
    for (item_oc_cls_t& cls : entry.oc_result->cls) {
      // The unsigned cast turns a negative class into a very large number, so one comparison
      // rejects both ends of the range. A class outside the table gets angle 0.
      const uint32_t old_label = static_cast<uint32_t>(cls.sub_type);
      const int32_t new_label = old_label < angle.size() ? angle[old_label] : 0;
      OX_LOGD("[BizMTANGLECOMPLETE] old_label:%d, new_label:%d, angle_thres:%d\n", cls.sub_type,
              new_label, threshold);
      // The limit is inclusive: with threshold 15, angle 15 gives 1 and angle 16 gives 0. The
      // class index is overwritten, so a second pass over the same results would take these flags
      // for classes.
      cls.sub_type = threshold >= new_label ? 1 : 0;
    }
  }
  return 0;
}

int32_t BizMTSTRCOMPLETE::ReadParams(const rapidjson::Value& params) {
  return sub.Read(params, "sub_type") ? 0 : -1;
}

int32_t BizMTSTRCOMPLETE::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  // The fixed value is no mapping of its own here: values go through the
  // table alone.
  BizClassMap table;
  table.table = sub.table;
  for (void* output : outputs) {
    auto* record = RecordAs<qvpipe_output_oc_t>(output);
    if (record == nullptr || record->meta_attr == nullptr) continue;
    for (int32_t i = 0; i < record->obj_num; ++i) {
      qvpipe_oc_object_t& object = record->meta_attr[i];
      // Looked up with the object's own count, before attr_num is set to 1. In the reverse order
      // an object without attributes would seem to have one.
      const void* first = AttributeSlot(object, 0, object.attr_num);
      if (first == nullptr) continue;
      object.attr_num = 1;
      auto* attribute = ObjectAttribute<qvpipe_attr_sint32_t>(object, 0);
      // A null here ends the whole call, so later objects and later outputs stay untouched.
      if (attribute == nullptr) {
        OX_LOGE("[BizMTSTRCOMPLETE] attr_array label:%d!=%d\n",
                static_cast<int32_t>(QVIVS_STRUCT_TYPE(first)), QVPIPE_ATTR_TYPE_SINT32);
        return -2;
      }
      attribute->label = kMeterStringLabel;
      table.ApplyOrWarn("sub", &attribute->value);
    }
  }
  return 0;
}
