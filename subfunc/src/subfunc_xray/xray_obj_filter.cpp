/*
 * Drops detections whose type has no held threshold or whose confidence lies below it, and copies
 * the others to the output record. Control fills the thresholds and Process reads them for each
 * frame; while none are held, filtering is off.
 */
#include "subfunc_xray/xray_base.h"

namespace subfunc_xray {

int SubfuncXrayObjFilter::Control(int cmd, void* param) {
  const int ret = SubfuncXrayBase::Control(cmd, param);
  // Every command re-applies the held records; types a later list drops
  // stay enabled.
  const XrayFrameInfo& info = frame_info();
  for (int32_t i = 0; i < info.type_record_num; ++i) {
    thresholds_[info.type_records[i].type] = info.type_records[i].threshold;
  }
  return ret;
}

int SubfuncXrayObjFilter::Process(const qvpipe::OperatorDataMap& input,
                                  qvpipe::OperatorDataMap& output) {
  const qvpipe_output_od_t* in = nullptr;
  qvpipe_output_od_t* out = nullptr;
  const int ret = StartOdFrame(input, output, &in, &out);
  if (ret != 0) return ret;
  XrayObjectWriter writer(out, max_obj_num_);
  for (int32_t i = 0; i < InputCount(*in); ++i) {
    const qvpipe_od_object_t& object = in->objects[i];
    if (!thresholds_.empty()) {
      const auto found = thresholds_.find(object.sub_type);
      if (found == thresholds_.end()) continue;
      // Thresholds are percentages and confidence is a fraction: with 60 held, 0.55 becomes 55 and
      // is dropped, while 0.65 passes.
      if (static_cast<float>(found->second) > object.confidence * 100) continue;
    }
    if (!writer.Append(object)) break;
  }
  return 0;
}

}  // namespace subfunc_xray
