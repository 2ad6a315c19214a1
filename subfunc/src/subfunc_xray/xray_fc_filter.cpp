/*
 * Combines classification results with detections into one detection record, in one of two modes
 * chosen by is_neg_res_. With zero, AddPositives writes a new object for each untyped source whose
 * top-N list has a positive entry. Otherwise Process first copies the detections to the output,
 * and RemoveNegatives then takes out those whose rectangle belongs to an object classified as
 * negative. Both modes stop at the first malformed classification object and return its error,
 * leaving in the output what was written so far.
 */
#include <cstring>

#include "ocr_func_log.h"
#include "subfunc_xray/xray_params.h"
#include "subfunc_xray/xray_result_filters.h"

namespace subfunc_xray {

namespace {

constexpr int kFcObjectError = -1;

// The top-N list of classification object `index`; -1 after the error line
// when the object does not carry exactly one readable top-N attribute.
int FcTopNList(const qvpipe_oc_object_t& object, int32_t index, const qvpipe_topn_list_t** list) {
  // The count is checked before the array is indexed, and the label before the payload is cast,
  // because the payload's type depends on the label.
  if (object.attr_num != 1) {
    OCR_FUNC_LOGE("attr_num is not 1!\n");
    return kFcObjectError;
  }
  if (object.attr_array == nullptr || object.attr_array[0] == nullptr) {
    OCR_FUNC_LOGE("attribute of classification object %d is NULL!\n", index);
    return kFcObjectError;
  }
  const auto* attr = static_cast<const qvpipe_attr_custom_t*>(object.attr_array[0]);
  if (attr->label != QVPIPE_ATTR_QBIC_TOPN_OBJ) {
    OCR_FUNC_LOGE("attr->label is not QVPIPE_ATTR_QBIC_TOPN_OBJ!\n");
    return kFcObjectError;
  }
  *list = static_cast<const qvpipe_topn_list_t*>(attr->payload);
  // A null entry array is accepted when the list claims no entries, since FirstOfKind then reads
  // nothing and reports no match.
  if (*list == nullptr || ((*list)->entries == nullptr && (*list)->entry_num > 0)) {
    OCR_FUNC_LOGE("top-N list of classification object %d is NULL!\n", index);
    return kFcObjectError;
  }
  return 0;
}

// List order decides between several entries of one kind. The result points into the list, so it
// lasts only as long as the classification record.
const qvpipe_topn_entry_t* FirstOfKind(const qvpipe_topn_list_t& list, int32_t kind) {
  for (int32_t i = 0; i < list.entry_num; ++i) {
    if (list.entries[i].kind == kind) return &list.entries[i];
  }
  return nullptr;
}

// The source detection object; -1 after the error line when it is missing.
int FcSource(const qvpipe_oc_object_t& object, int32_t index, const qvpipe_od_object_t** source) {
  *source = static_cast<const qvpipe_od_object_t*>(object.source_info);
  if (*source == nullptr) {
    OCR_FUNC_LOGE("source of classification object %d is NULL!\n", index);
    return kFcObjectError;
  }
  return 0;
}

// A null array counts as empty, so both loops below can index meta_attr without a check of their
// own.
int32_t ObjectCount(const qvpipe_output_oc_t& record) {
  return record.meta_attr == nullptr ? 0 : record.obj_num;
}

int AddPositives(const qvpipe_output_oc_t& classes, XrayObjectWriter* writer) {
  for (int32_t c = 0; c < ObjectCount(classes); ++c) {
    const qvpipe_oc_object_t& object = classes.meta_attr[c];
    const qvpipe_topn_list_t* list = nullptr;
    int ret = FcTopNList(object, c, &list);
    const qvpipe_od_object_t* source = nullptr;
    // The source is looked up only after the list passed, so the first error is the one returned.
    // Unlike RemoveNegatives, this mode needs a source for every object it reaches, whatever its
    // entries are.
    if (ret == 0) ret = FcSource(object, c, &source);
    if (ret != 0) return ret;
    // A source that already has a type was classified upstream.
    if (source->coarse_type != 0 || source->sub_type != 0) continue;
    const qvpipe_topn_entry_t* entry = FirstOfKind(*list, QVPIPE_TOPN_KIND_POSITIVE);
    if (entry == nullptr) continue;
    qvpipe_od_object_t* made = writer->Next();
    // Without a free slot the object is dropped but the loop goes on, so a malformed object
    // further along still makes the call fail.
    if (made == nullptr) continue;
    made->rect = source->rect;
    made->coarse_type =
        entry->coarse_value > kXrayCoarseValueFloor ? entry->coarse_value : kXrayCoarseTypeDefault;
    made->sub_type = entry->class_id;
    made->confidence = entry->score / 100;
  }
  return 0;
}

int RemoveNegatives(const qvpipe_output_oc_t& classes, qvpipe_output_od_t* out) {
  for (int32_t c = 0; c < ObjectCount(classes); ++c) {
    const qvpipe_oc_object_t& object = classes.meta_attr[c];
    const qvpipe_topn_list_t* list = nullptr;
    int ret = FcTopNList(object, c, &list);
    if (ret != 0) return ret;
    // Objects without a negative entry are left before their source is read, so a missing source
    // is an error here only for negative ones.
    if (FirstOfKind(*list, QVPIPE_TOPN_KIND_NEGATIVE) == nullptr) continue;
    const qvpipe_od_object_t* source = nullptr;
    ret = FcSource(object, c, &source);
    if (ret != 0) return ret;
    for (int32_t i = 0; i < out->num; ++i) {
      // The output holds copies of the detections, so the match goes by rectangle rather than by
      // address. One negative object removes at most one copy, the first that matches.
      if (!XraySameRect(out->objects[i].rect, source->rect)) continue;
      // The last object takes the removed one's place.
      if (i != out->num - 1) {
        std::memcpy(&out->objects[i], &out->objects[out->num - 1], sizeof(qvpipe_od_object_t));
      }
      --out->num;
      break;
    }
  }
  return 0;
}

}  // namespace

int SubfuncXrayFCResFilter::ReadConfig(std::string config) {
  SubfuncXrayBase::ReadConfig(config);
  rapidjson::Document document;
  const int ret = ParseConfig(config, &document);
  if (ret != 0) return ret;
  ReadXrayParam(XrayAlgParams(document), "is_neg_res", &is_neg_res_);
  return 0;
}

int SubfuncXrayFCResFilter::Process(const qvpipe::OperatorDataMap& input,
                                    qvpipe::OperatorDataMap& output) {
  std::vector<Input> inputs;
  int ret = CollectInputs(input, {"oc_out", "od_out"}, &inputs);
  if (ret != 0) return ret;
  void* class_record = nullptr;
  void* detection_record = nullptr;
  ret = OneInput(inputs, "oc_out", &class_record);
  if (ret == 0) ret = OneInput(inputs, "od_out", &detection_record);
  if (ret != 0) return ret;
  const auto* classes = static_cast<const qvpipe_output_oc_t*>(class_record);
  const auto* detections = static_cast<const qvpipe_output_od_t*>(detection_record);
  // The detections are required only in the negative mode, because the positive mode takes its
  // rectangles from the classification sources.
  if (classes == nullptr || (is_neg_res_ != 0 && detections == nullptr)) {
    OCR_FUNC_LOGE("fc filter needs an oc_out (%p) and, for negative results, an od_out (%p)\n",
                  static_cast<const void*>(classes), static_cast<const void*>(detections));
    return kXrayStreamError;
  }
  qvpipe_output_od_t* out = nullptr;
  ret = TakeOdOutput(output, &out);
  if (ret != 0) return ret;
  // The output is fetched only after the inputs passed their checks. Its count is zeroed before
  // either mode runs, so objects from an earlier call do not stay in the result.
  out->num = 0;
  out->service_type = is_neg_res_ != 0 ? kXrayServiceReference : kXrayServiceResult;
  XrayObjectWriter writer(out, max_obj_num_);
  if (is_neg_res_ == 0) return AddPositives(*classes, &writer);
  // The copy must be finished before RemoveNegatives runs, since that function searches the output
  // and not the input. Copying ends at the first detection the writer refuses.
  for (int32_t i = 0; i < InputCount(*detections); ++i) {
    if (!writer.Append(detections->objects[i])) break;
  }
  return RemoveNegatives(*classes, out);
}

}  // namespace subfunc_xray
