/*
 * Passes detections on from a classification record to a detection record, leaving out those whose
 * class is excluded by the configuration. ReadConfig has to run before AllocOutputMem, because
 * max_obj_num_ sizes the records there and is also the count at which Filter stops writing.
 * Process checks the stream names, finds the single oc_out and od_out records and hands them to
 * Filter, which keeps nothing between frames.
 */
#include "subfunc_xcode/subfunc_xcode_obj_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "alg_params.h"
#include "ocr_func_log.h"
#include "stream_lookup.h"

namespace subfunc_xcode {

namespace {

constexpr int32_t kClassLabel = 2;
constexpr int32_t kNoClass = -1;

// The class value an entry gives its detection: the last integer
// attribute of label 2, kNoClass without one.
int32_t EntryClass(const qvpipe_oc_object_t& entry) {
  int32_t value = kNoClass;
  if (entry.attr_array == nullptr) return value;
  for (int32_t a = 0; a < entry.attr_num; ++a) {
    const auto* attr = static_cast<const qvpipe_attr_sint32_t*>(entry.attr_array[a]);
    if (attr == nullptr) continue;
    // The cast above comes before the type is known, so value may be read only after struct_type
    // has confirmed an integer attribute.
    if (attr->struct_type == QVPIPE_ATTR_TYPE_SINT32 && attr->label == kClassLabel) {
      value = attr->value;
    }
  }
  return value;
}

}  // namespace

int SubfuncXcodeObjFilter::ReadConfig(std::string config) {
  rapidjson::Document document;
  const rapidjson::Value* params = nullptr;
  const int ret = ParseAlgParams(config, &document, &params);
  // Without params the parser's own return code is passed on, and the limit and the excluded
  // values stay as they were.
  if (params == nullptr) return ret;
  const rapidjson::Value& alg_params = *params;

  // Each pooled record holds max_obj_num objects: the count is bounded.
  int32_t max_num = static_cast<int32_t>(max_obj_num_);
  TakeAlgParamInt(alg_params, "max_obj_num", 0, static_cast<int32_t>(kMaxObjNumLimit), &max_num);
  max_obj_num_ = static_cast<uint32_t>(max_num);

  const auto sub_type = alg_params.FindMember("sub_type");
  if (sub_type == alg_params.MemberEnd()) return 0;
  if (sub_type->value.IsInt()) {
    sub_type_ = sub_type->value.GetInt();
    return 0;
  }
  if (sub_type->value.IsArray()) {
    // An element of another type is logged and skipped without failing the call: [3, "x", 5] adds
    // 3 and 5 and returns 0.
    for (const rapidjson::Value& element : sub_type->value.GetArray()) {
      if (element.IsInt()) {
        sub_type_list_.push_back(element.GetInt());
      } else {
        OCR_FUNC_LOGE("SubfuncXcodeObjFilter::ReadConfig error, only support int or intArray!");
      }
    }
    return 0;
  }
  OCR_FUNC_LOGE("Invalid sub_type format!\n");
  return -1;
}

void* SubfuncXcodeObjFilter::AllocOutputMem() {
  auto* record = static_cast<qvpipe_output_od_t*>(std::calloc(1, sizeof(qvpipe_output_od_t)));
  if (record == nullptr) return nullptr;
  record->size = QVPIPE_OUTPUT_OD_SIZE;
  record->struct_type = QVPIPE_STRUCT_TYPE_OD;
  // At least one slot is requested, since calloc may return null for a size of zero and that would
  // be taken for a failed allocation. With a limit of 0 the slot exists but Filter does not fill
  // it.
  record->objects = static_cast<qvpipe_od_object_t*>(
      std::calloc(std::max<size_t>(max_obj_num_, 1), sizeof(qvpipe_od_object_t)));
  if (record->objects == nullptr) {
    std::free(record);
    return nullptr;
  }
  return record;
}

int SubfuncXcodeObjFilter::ReleaseOutputMem(void* record) {
  if (record == nullptr) return 0;
  auto* output = static_cast<qvpipe_output_od_t*>(record);
  std::free(output->objects);
  std::free(output);
  return 0;
}

// The single value and the list apply together. An entry without a class is tested with kNoClass
// like any other, so a configured -1 excludes it.
bool SubfuncXcodeObjFilter::Excluded(int32_t value) const {
  return value == sub_type_ ||
         std::find(sub_type_list_.begin(), sub_type_list_.end(), value) != sub_type_list_.end();
}

void SubfuncXcodeObjFilter::Filter(const qvpipe_output_oc_t& in, qvpipe_output_od_t* out) const {
  const int32_t entries = in.meta_attr == nullptr ? 0 : in.obj_num;
  uint32_t written = 0;
  for (int32_t i = 0; i < entries; ++i) {
    const qvpipe_oc_object_t& entry = in.meta_attr[i];
    const int32_t value = EntryClass(entry);
    if (Excluded(value)) continue;
    const void* source = entry.source_info;
    if (source == nullptr || QVIVS_STRUCT_TYPE(source) != QVPIPE_STRUCT_TYPE_OD_OBJECT) continue;
    const auto* detection = static_cast<const qvpipe_od_object_t*>(source);
    // The class must agree with the detection itself: class 3 with sub_type 3 passes, class 3 with
    // sub_type 4 is dropped.
    if (detection->sub_type != value) continue;
    // Tested after the filters, so the warning appears only when an object that should be written
    // finds no room.
    if (written == max_obj_num_) {
      OCR_FUNC_LOGW("od_out is full (%u objects), the rest of the frame is dropped\n",
                    max_obj_num_);
      break;
    }
    std::memcpy(&out->objects[written], detection, sizeof(qvpipe_od_object_t));
    ++written;
  }
  out->num = static_cast<int32_t>(written);
}

int SubfuncXcodeObjFilter::Process(const qvpipe::OperatorDataMap& input,
                                   qvpipe::OperatorDataMap& output) {
  for (const auto& entry : input) {
    if (IsStreamName(entry.first) && !IsStreamOfKind(entry.first, "oc_out")) {
      OCR_FUNC_LOGW("input_type_name:[%s] is unnecessary\n", StreamKind(entry.first).c_str());
    }
  }
  for (const auto& entry : output) {
    if (IsStreamName(entry.first) && !IsStreamOfKind(entry.first, "od_out")) {
      OCR_FUNC_LOGE("output_type_name not supported\n");
      return -2;
    }
  }
  // One classification record is filtered a frame: several are refused.
  void* in_record = nullptr;
  void* out_record = nullptr;
  if (!FindSingleStream(input, "oc_out", OtherKinds::kIgnored, &in_record) ||
      !FindSingleStream(output, "od_out", OtherKinds::kIgnored, &out_record)) {
    return -2;
  }
  const auto* in = static_cast<const qvpipe_output_oc_t*>(in_record);
  auto* out = static_cast<qvpipe_output_od_t*>(out_record);
  // The lookup can succeed and still leave a null record, so both are tested before Filter
  // dereferences them.
  if (in == nullptr || out == nullptr) {
    OCR_FUNC_LOGE("frame without %s record!\n", in == nullptr ? "oc_out" : "od_out");
    return -2;
  }
  Filter(*in, out);
  return 0;
}

}  // namespace subfunc_xcode
