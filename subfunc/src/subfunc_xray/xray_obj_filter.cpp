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
  int ret = TakeOdInput(input, &in);
  if (ret == 0) ret = TakeOdOutput(output, &out);
  if (ret != 0) return ret;
  out->num = 0;
  out->service_type = in->service_type;
  XrayObjectWriter writer(out, max_obj_num_);
  const int32_t count = in->objects == nullptr ? 0 : in->num;
  for (int32_t i = 0; i < count; ++i) {
    const qvpipe_od_object_t& object = in->objects[i];
    if (!thresholds_.empty()) {
      const auto found = thresholds_.find(object.sub_type);
      if (found == thresholds_.end()) continue;
      if (static_cast<float>(found->second) > object.confidence * 100) continue;
    }
    if (!writer.Append(object)) break;
  }
  return 0;
}

}  // namespace subfunc_xray
