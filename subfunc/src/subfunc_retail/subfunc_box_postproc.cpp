/*
 * Turns one frame's detected objects into function records: Process finds the single input and
 * output stream, and Classify keeps the objects that are confident enough and gives them all one
 * common sub type. ReadBoxClass pulls an object's class out of its attributes, and MajoritySubType
 * votes after the kept list is complete, since the vote covers the whole frame. The output record
 * comes from AllocOutputMem, is filled in place and goes back through ReleaseOutputMem.
 */
#include "subfunc_retail/subfunc_box_postproc.h"

#include <cstring>

#include "func_record.h"
#include "ocr_func_log.h"
#include "stream_lookup.h"

namespace subfunc_retail {

namespace {

constexpr int32_t kSubTypeLabel = 2;
constexpr int32_t kCoarseTypeLabel = 1;

struct BoxClass {
  int32_t sub_type = 0;
  float confidence = 0.0f;
  int32_t coarse_type = 0;
};

// Sub type, confidence and coarse type from the object's multi-value
// attributes (the last of each label wins); attributes without values are
// skipped.
BoxClass ReadBoxClass(const qvpipe_oc_object_t& object) {
  BoxClass found;
  for (int32_t a = 0; a < object.attr_num; ++a) {
    const auto* attr = static_cast<const qvpipe_attr_multi_sint32_t*>(object.attr_array[a]);
    if (attr == nullptr || attr->struct_type != QVPIPE_ATTR_TYPE_MULTI_SINT32 ||
        attr->length <= 0 || attr->values == nullptr) {
      continue;
    }
    // Word 3 of an attribute record is its label.
    const int32_t label = attr->value_limit;
    if (label == kSubTypeLabel && attr->confs != nullptr) {
      found.sub_type = attr->values[0];
      // The bytes are copied as they are, because the slot carries a float's bit pattern and a
      // numeric conversion would change it.
      std::memcpy(&found.confidence, &attr->confs[0], sizeof(float));
    } else if (label == kCoarseTypeLabel) {
      found.coarse_type = attr->values[0];
    }
  }
  return found;
}

// The most frequent sub type among the objects, the smallest on a tie; 0
// for none.
int32_t MajoritySubType(const qvpipe_func_ocr_object_t* objects, int32_t num) {
  int32_t best = 0;
  int32_t best_count = 0;
  for (int32_t i = 0; i < num; ++i) {
    const int32_t candidate = objects[i].sub_type;
    int32_t count = 0;
    for (int32_t j = 0; j < num; ++j) count += objects[j].sub_type == candidate ? 1 : 0;
    // Sub types 7, 4, 4, 7 count two each: 7 leads first, then 4 replaces it as the smaller. The
    // first candidate always beats the starting count of 0, so the initial best never competes.
    if (count > best_count || (count == best_count && candidate < best)) {
      best = candidate;
      best_count = count;
    }
  }
  return best;
}

}  // namespace

void* SubfuncBoxPostproc::AllocOutputMem() { return NewFuncRecord(kResultKind, kMaxObjects); }

int SubfuncBoxPostproc::ReleaseOutputMem(void* record) {
  FreeFuncRecord(static_cast<qvpipe_output_func_ocr_t*>(record));
  return 0;
}

void SubfuncBoxPostproc::Classify(const qvpipe_output_oc_t& in, qvpipe_output_func_ocr_t* out) {
  const int32_t entries = in.meta_attr == nullptr ? 0 : in.obj_num;
  int32_t written = 0;
  for (int32_t i = 0; i < entries; ++i) {
    const qvpipe_oc_object_t& object = in.meta_attr[i];
    if (object.attr_num <= 0 || object.attr_array == nullptr) continue;
    const BoxClass box = ReadBoxClass(object);
    if (box.confidence < kMinConfidence) continue;
    if (written == kMaxObjects) {
      OCR_FUNC_LOGW("func_out is full (%d objects), the rest of the frame is dropped\n",
                    kMaxObjects);
      break;
    }
    qvpipe_func_ocr_object_t& kept = out->objects[written++];
    kept.rect = object.rect;
    kept.confidence = box.confidence;
    kept.coarse_type = box.coarse_type;
    kept.sub_type = box.sub_type;
    // Points into the input record, so it is valid only as long as that record lives.
    kept.source_info = &object;
  }
  const int32_t majority = MajoritySubType(out->objects, written);
  // With kept sub types 2, 2, 5 the third object is reported as 2 as well; its confidence and
  // coarse type stay its own.
  for (int32_t i = 0; i < written; ++i) out->objects[i].sub_type = majority;
  out->obj_num = written;
}

int SubfuncBoxPostproc::Process(const qvpipe::OperatorDataMap& input,
                                qvpipe::OperatorDataMap& output) {
  void* in_record = nullptr;
  void* out_record = nullptr;
  if (!FindSingleStream(input, "oc_out", OtherKinds::kRefused, &in_record) ||
      !FindSingleStream(output, "func_out", OtherKinds::kRefused, &out_record)) {
    return -2;
  }
  const auto* in = static_cast<const qvpipe_output_oc_t*>(in_record);
  auto* out = static_cast<qvpipe_output_func_ocr_t*>(out_record);
  if (out == nullptr) {
    OCR_FUNC_LOGE("frame without %s record!\n", "func_out");
    return -2;
  }
  if (in == nullptr) {
    OCR_FUNC_LOGW("oc_output is NULL\n");
    // A null input record counts as an empty frame, not as a failure.
    out->obj_num = 0;
    return 0;
  }
  Classify(*in, out);
  return 0;
}

}  // namespace subfunc_retail
