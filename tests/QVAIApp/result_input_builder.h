// Upstream records for the text-result operator, built by hand: detection,
// recognition, sub-function, text-understanding and event outputs with
// their objects, attributes and payloads. Everything lives as long as the
// builder; records go into an operator input map as shared pointers that
// do not own them.
#pragma once

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "calculator/operator_callback.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvvis_pic_v2.h"

namespace vds_test {

class ResultInputBuilder {
 public:
  // A zeroed record of type T kept by the builder (heap, exact size, so a
  // read past its end is an out-of-bounds read).
  template <typename T>
  T* Make() {
    auto block = std::make_unique<T[]>(1);
    std::memset(static_cast<void*>(block.get()), 0, sizeof(T));
    T* raw = block.get();
    blocks_.push_back(std::shared_ptr<void>(block.release(), [](void* p) { delete[] static_cast<T*>(p); }));
    return raw;
  }
  template <typename T>
  T* MakeArray(size_t count) {
    if (count == 0) return nullptr;
    auto block = std::make_unique<T[]>(count);
    std::memset(static_cast<void*>(block.get()), 0, sizeof(T) * count);
    T* raw = block.get();
    blocks_.push_back(std::shared_ptr<void>(block.release(), [](void* p) { delete[] static_cast<T*>(p); }));
    return raw;
  }

  qvvis_pic_v2_t* Picture(int32_t camera, int32_t index, int32_t width = 64, int32_t height = 32) {
    auto* picture = Make<qvvis_pic_v2_t>();
    picture->camera_id = camera;
    picture->index = index;
    picture->width = width;
    picture->height = height;
    return picture;
  }

  // A custom attribute of `label` pointing to `payload`.
  qvpipe_attr_custom_t* Custom(int32_t label, void* payload) {
    auto* attr = Make<qvpipe_attr_custom_t>();
    attr->size = QVPIPE_ATTR_CUSTOM_SIZE;
    attr->struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
    attr->label = label;
    attr->payload = payload;
    return attr;
  }
  // A 256-byte text record with `text`.
  qvivs_result_text_tag* Text(const std::string& text, int32_t text_type = 0) {
    auto* record = Make<qvivs_result_text_tag>();
    record->size = sizeof(qvivs_result_text_tag);
    record->struct_type = QVIVS_RESULT_TEXT_STRUCT_TYPE;
    record->text_type = text_type;
    char* bytes = MakeArray<char>(text.size() + 1);
    if (bytes != nullptr) std::memcpy(bytes, text.c_str(), text.size() + 1);
    record->text = bytes;
    record->text_len = static_cast<int32_t>(text.size());
    return record;
  }
  // An attribute-pointer array.
  void** Attrs(const std::vector<void*>& attrs) {
    void** array = MakeArray<void*>(attrs.size());
    for (size_t i = 0; i < attrs.size(); ++i) array[i] = attrs[i];
    return array;
  }

  qvpipe_od_object_t OdObject(int16_t left, int16_t top, int16_t right, int16_t bottom,
                              int32_t coarse_type, int32_t sub_type, float confidence = 0.f) {
    qvpipe_od_object_t object;
    std::memset(&object, 0, sizeof(object));
    object.size = QVPIPE_OD_OBJECT_SIZE;
    object.struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
    object.rect = {left, top, right, bottom};
    object.coarse_type = coarse_type;
    object.sub_type = sub_type;
    object.confidence = confidence;
    return object;
  }
  qvpipe_output_od_t* Od(const std::vector<qvpipe_od_object_t>& objects) {
    auto* record = Make<qvpipe_output_od_t>();
    record->size = QVPIPE_OUTPUT_OD_SIZE;
    record->struct_type = QVPIPE_STRUCT_TYPE_OD;
    record->objects = MakeArray<qvpipe_od_object_t>(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) record->objects[i] = objects[i];
    record->num = static_cast<int32_t>(objects.size());
    return record;
  }

  // A recognition record of `count` objects.
  qvpipe_output_oc_t* Oc(int32_t service_type, size_t count) {
    auto* record = Make<qvpipe_output_oc_t>();
    record->size = QVPIPE_OUTPUT_OC_SIZE;
    record->struct_type = QVPIPE_STRUCT_TYPE_OC;
    record->meta_attr = MakeArray<qvpipe_oc_object_t>(count);
    record->obj_num = static_cast<int32_t>(count);
    record->service_type = service_type;
    return record;
  }

  qvpipe_output_func_ocr_t* Func(int32_t service_type, size_t count) {
    auto* record = Make<qvpipe_output_func_ocr_t>();
    record->size = sizeof(qvpipe_output_func_ocr_t);
    record->objects = MakeArray<qvpipe_func_ocr_object_t>(count);
    record->obj_num = static_cast<int32_t>(count);
    record->service_type = service_type;
    return record;
  }

  qvpipe_output_tu_t* Tu(int32_t service_type, size_t count) {
    auto* record = Make<qvpipe_output_tu_t>();
    record->size = sizeof(qvpipe_output_tu_t);
    record->struct_type = QVPIPE_STRUCT_TYPE_TU;
    record->entities = MakeArray<qvpipe_tu_entity_t>(count);
    record->entity_num = static_cast<int32_t>(count);
    record->service_type = service_type;
    return record;
  }

  // An event record of `count` events, each with an object of its own.
  qvpipe_event_t* Events(size_t count) {
    auto* record = Make<qvpipe_event_t>();
    record->size = sizeof(qvpipe_event_t);
    record->events = MakeArray<qvpipe_event_entry_t>(count);
    record->event_num = static_cast<int32_t>(count);
    for (size_t i = 0; i < count; ++i) {
      record->events[i].obj = Make<qvpipe_event_obj_t>();
      record->events[i].obj->size = sizeof(qvpipe_event_obj_t);
    }
    return record;
  }
  qvpipe_event_link_t* TextObjLink(int32_t id) {
    auto* link = Make<qvpipe_event_link_t>();
    link->size = sizeof(qvpipe_event_link_t);
    link->struct_type = QVPIPE_STRUCT_TYPE_TEXT_OBJ_LINK;
    link->value = id;
    return link;
  }
  qvpipe_event_link_t* FrameLink(const qvvis_pic_v2_t* picture) {
    auto* link = Make<qvpipe_event_link_t>();
    link->size = sizeof(qvpipe_event_link_t);
    link->struct_type = QVPIPE_STRUCT_TYPE_FRAME_LINK;
    link->picture = picture;
    return link;
  }

  // A shared pointer that leaves the record to the builder.
  static std::shared_ptr<void> Entry(const void* record) {
    return std::shared_ptr<void>(const_cast<void*>(record), [](void*) {});
  }

 private:
  std::deque<std::shared_ptr<void>> blocks_;
};

}  // namespace vds_test
