/*
 * Drops from a result detection list the objects that overlap a reference list, and writes the
 * rest to the output record. Process takes both lists from the od_out stream and tells them apart
 * by service_type, so arrival order does not matter. It needs both of them and refuses other
 * service types. The overlap limit comes from the parameters that ReadConfig parses.
 */
#include "ocr_func_log.h"
#include "subfunc_xray/xray_params.h"
#include "subfunc_xray/xray_result_filters.h"

namespace subfunc_xray {

int SubfuncXrayMainbodyResFilter::ReadConfig(std::string config) {
  SubfuncXrayBase::ReadConfig(config);
  rapidjson::Document document;
  const int ret = ParseConfig(config, &document);
  if (ret != 0) return ret;
  ReadXrayParam(XrayAlgParams(document), "iou_threshold", &iou_threshold_);
  return 0;
}

int SubfuncXrayMainbodyResFilter::Process(const qvpipe::OperatorDataMap& input,
                                          qvpipe::OperatorDataMap& output) {
  std::vector<Input> inputs;
  int ret = CollectInputs(input, {"od_out"}, &inputs);
  if (ret != 0) return ret;
  for (const Input& found : inputs) {
    const int32_t service = static_cast<const qvpipe_output_od_t*>(found.record)->service_type;
    if (service != kXrayServiceReference && service != kXrayServiceResult) {
      OCR_FUNC_LOGE("input od service(%d) is not supported!", service);
      return kXrayStreamError;
    }
  }
  void* reference_record = nullptr;
  void* result_record = nullptr;
  ret = OneInput(inputs, "od_out", OfService(kXrayServiceReference), &reference_record);
  if (ret == 0) ret = OneInput(inputs, "od_out", OfService(kXrayServiceResult), &result_record);
  if (ret != 0) return ret;
  const auto* reference = static_cast<const qvpipe_output_od_t*>(reference_record);
  const auto* result = static_cast<const qvpipe_output_od_t*>(result_record);
  if (reference == nullptr || result == nullptr) {
    OCR_FUNC_LOGE("main body filter needs a reference (%p) and a result (%p) input\n",
                  static_cast<const void*>(reference), static_cast<const void*>(result));
    return kXrayStreamError;
  }
  qvpipe_output_od_t* out = nullptr;
  ret = TakeOdOutput(output, &out);
  if (ret != 0) return ret;
  // Cleared before the writer starts, so a list with nothing to keep reports zero objects.
  out->num = 0;
  XrayObjectWriter writer(out, max_obj_num_);
  for (int32_t i = 0; i < InputCount(*result); ++i) {
    const XrayBox box = XrayBoxFromRect(result->objects[i].rect);
    bool overlaps = false;
    for (int32_t r = 0; r < InputCount(*reference) && !overlaps; ++r) {
      // The comparison is strict: with a limit of 0.5, an IoU of exactly 0.5 still keeps the
      // object. The first overlapping reference ends the inner loop.
      overlaps = XrayBoxIoU(box, XrayBoxFromRect(reference->objects[r].rect)) > iou_threshold_;
    }
    // A refused append ends the scan; objects already written stay and the call still returns 0.
    if (!overlaps && !writer.Append(result->objects[i])) break;
  }
  out->service_type = result->service_type;
  return 0;
}

}  // namespace subfunc_xray
