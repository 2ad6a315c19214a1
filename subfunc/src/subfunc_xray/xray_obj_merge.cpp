/*
 * Merges several detection records and any classification records into one detection record.
 * Process first copies the detections in order, then matches each classified object to a merged
 * one by its exact rectangle and transfers the class found there. Liquid classes go into attribute
 * slots that AllocOutputMem attached to the output objects beforehand, so merging a frame
 * allocates no attributes.
 */
#include <cstdlib>
#include <cstring>

#include "ocr_func_log.h"
#include "stream_lookup.h"
#include "subfunc_xray/xray_base.h"

namespace subfunc_xray {

namespace {

bool SameRect(const qvpipe_rect_s16_t& a, const qvpipe_rect_s16_t& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// All four edges must be equal, so a shift of one pixel finds nothing. When two merged objects
// share a rectangle, the first one takes every classification.
qvpipe_od_object_t* FindByRect(qvpipe_output_od_t* out, const qvpipe_rect_s16_t& rect) {
  for (int32_t i = 0; i < out->num; ++i) {
    if (SameRect(out->objects[i].rect, rect)) return &out->objects[i];
  }
  return nullptr;
}

// A value of -1 carries no class and is passed over. A class label overwrites sub_type, so the
// last one applied wins; liquid labels fill the next free slot until kAttrsPerObject are in use,
// and further ones are dropped.
void ApplyClassification(const qvpipe_oc_object_t& classified, qvpipe_od_object_t* target) {
  if (classified.attr_array == nullptr) return;
  for (int32_t a = 0; a < classified.attr_num; ++a) {
    const auto* attr = static_cast<const qvpipe_attr_sint32_t*>(classified.attr_array[a]);
    if (attr == nullptr || attr->struct_type != QVPIPE_ATTR_TYPE_SINT32 || attr->value == -1) {
      continue;
    }
    if (attr->label == QVPIPE_ATTR_LABEL_CLASS) {
      target->sub_type = attr->value;
    } else if (attr->label == QVPIPE_ATTR_LABEL_LIQUID_CLASS &&
               target->attr_num < SubfuncXrayObjMerge::kAttrsPerObject) {
      auto* slot = static_cast<qvpipe_attr_sint32_t*>(target->attr_array[target->attr_num]);
      slot->struct_type = QVPIPE_ATTR_TYPE_SINT32;
      slot->label = QVPIPE_ATTR_LABEL_LIQUID_CLASS;
      slot->value = attr->value;
      ++target->attr_num;
    }
  }
}

}  // namespace

void* SubfuncXrayObjMerge::AllocOutputMem() {
  auto* record = static_cast<qvpipe_output_od_t*>(SubfuncXrayBase::AllocOutputMem());
  if (record == nullptr) return nullptr;
  for (int32_t i = 0; i < max_obj_num_; ++i) {
    // Zeroed slots let ReleaseOutputMem run on a half-built record, since freeing a null pointer
    // does nothing. That cleanup walks all max_obj_num_ objects, so the ones not reached yet must
    // hold a null attr_array.
    void** attrs = static_cast<void**>(std::calloc(kAttrsPerObject, sizeof(void*)));
    record->objects[i].attr_array = attrs;
    if (attrs == nullptr) {
      ReleaseOutputMem(record);
      return nullptr;
    }
    for (int32_t a = 0; a < kAttrsPerObject; ++a) {
      auto* attr = static_cast<qvpipe_attr_sint32_t*>(std::calloc(1, sizeof(qvpipe_attr_sint32_t)));
      if (attr == nullptr) {
        ReleaseOutputMem(record);
        return nullptr;
      }
      attr->size = QVPIPE_ATTR_SINT32_SIZE;
      attr->struct_type = QVPIPE_ATTR_TYPE_SINT32;
      attrs[a] = attr;
    }
  }
  return record;
}

// Frees the attributes, then the array that points to them, then the record through the base
// class; any other order would read freed memory. max_obj_num_ must still be what it was at
// allocation.
int SubfuncXrayObjMerge::ReleaseOutputMem(void* record) {
  if (record == nullptr) return 0;
  auto* output = static_cast<qvpipe_output_od_t*>(record);
  for (int32_t i = 0; i < max_obj_num_; ++i) {
    void** attrs = output->objects[i].attr_array;
    if (attrs == nullptr) continue;
    for (int32_t a = 0; a < kAttrsPerObject; ++a) std::free(attrs[a]);
    std::free(attrs);
  }
  return SubfuncXrayBase::ReleaseOutputMem(record);
}

int SubfuncXrayObjMerge::Process(const qvpipe::OperatorDataMap& input,
                                 qvpipe::OperatorDataMap& output) {
  std::vector<Input> inputs;
  int ret = CollectInputs(input, {"od_out", "oc_out"}, &inputs);
  if (ret != 0) return ret;
  // Every record is merged, in the order of the stream names.
  std::vector<const qvpipe_output_od_t*> detections;
  std::vector<const qvpipe_output_oc_t*> classifications;
  for (const Input& found : inputs) {
    if (found.stream == "od_out") {
      detections.push_back(static_cast<const qvpipe_output_od_t*>(found.record));
    } else {
      classifications.push_back(static_cast<const qvpipe_output_oc_t*>(found.record));
    }
  }
  if (detections.empty()) {
    OCR_FUNC_LOGE("xray merge func must get at least 1 od_out for input\n");
    return -1;
  }
  qvpipe_output_od_t* out = nullptr;
  ret = TakeOdOutput(output, &out);
  if (ret != 0) return ret;
  out->num = 0;
  out->service_type = detections.front()->service_type;

  XrayObjectWriter writer(out, max_obj_num_);
  bool full = false;
  for (const qvpipe_output_od_t* detection : detections) {
    for (int32_t i = 0; i < InputCount(*detection) && !full; ++i) {
      const qvpipe_od_object_t& from = detection->objects[i];
      qvpipe_od_object_t* to = writer.Next();
      if (to == nullptr) {
        full = true;
        break;
      }
      // Fields are copied one by one because attr_array must keep pointing at the slots owned by
      // the output record; copying the whole struct would replace it with the input's pointer.
      to->struct_type = from.struct_type;
      to->rect = from.rect;
      to->confidence = from.confidence;
      to->coarse_type = from.coarse_type;
      to->sub_type = from.sub_type;
      to->detect_id = from.detect_id;
      to->force_cut = from.force_cut;
      to->camera_id = from.camera_id;
      to->frame_id = from.frame_id;
      // ApplyClassification counts up from here, so slots filled for an earlier frame are reused.
      to->attr_num = 0;
    }
  }

  // Runs only after all detections are in, so a classification can reach an object from any od_out
  // record.
  for (const qvpipe_output_oc_t* classification : classifications) {
    if (classification->meta_attr == nullptr) continue;
    for (int32_t c = 0; c < classification->obj_num; ++c) {
      const qvpipe_oc_object_t& classified = classification->meta_attr[c];
      qvpipe_od_object_t* target = FindByRect(out, classified.rect);
      if (target != nullptr) ApplyClassification(classified, target);
    }
  }

  // Ids from separate input records may repeat, so they are replaced by the position in the merged
  // list.
  for (int32_t i = 0; i < out->num; ++i) out->objects[i].detect_id = i;
  return 0;
}

}  // namespace subfunc_xray
