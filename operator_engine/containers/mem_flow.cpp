/*
 * Allocates, fills, clears and frees three kinds of result record whose real content is a payload
 * behind a custom attribute. Allocation builds each payload up front, so filling only writes into
 * existing blocks, and freeing follows the same chain from pointer array to attribute to payload.
 * The flow containers hang payloads on objects, the HSI container hangs its one on the record
 * itself. Flow records are cleared and freed by the configured counts and sizes, so these must be
 * set before allocation and stay unchanged while a record lives.
 */
#include "containers/mem_flow.h"

#include <cstring>

#include "containers/mem_arrays.h"
#include "containers/mem_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "engine/record_rects.h"
#include "util/record_capacity.h"

REGISTER_OPERATOR_CLASS(MemBASE, MemOPTICALFLOW);
REGISTER_OPERATOR_CLASS(MemBASE, MemOPTICALFLOWDEEP);
REGISTER_OPERATOR_CLASS(MemBASE, MemHSI);

namespace {

constexpr int32_t kFlowDeepServiceType = 36;
constexpr int32_t kFlowOutOfMemory = -1001;
constexpr uint32_t kHsiRecordSize = 128;
constexpr uint32_t kHsiPayloadSize = 64;

// One custom attribute of `label` (size word `size`) behind a pointer array,
// holding `payload`.
void** NewCustomAttribute(uint32_t size, int32_t label, void* payload) {
  // Array, attribute and payload are separate allocations, and each FreeMem here has to release
  // all three. If an allocation throws, the payload still belongs to the caller, which deletes it
  // in its own catch block.
  void** array = NewZeroed<void*>(1);
  auto* attribute = new qvpipe_attr_custom_t();
  attribute->size = size;
  attribute->struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
  attribute->label = label;
  attribute->payload = payload;
  array[0] = attribute;
  return array;
}

// A null array stands for an object or record whose attribute was not built, which lets FreeMem
// run over a half-finished record after AllocMem has thrown.
qvpipe_attr_custom_t* CustomAttribute(void* const* array) {
  return array == nullptr ? nullptr : static_cast<qvpipe_attr_custom_t*>(array[0]);
}

template <typename Payload>
Payload* PayloadOf(const qvpipe_oc_object_t& object) {
  qvpipe_attr_custom_t* attribute = CustomAttribute(object.attr_array);
  return attribute == nullptr ? nullptr : static_cast<Payload*>(attribute->payload);
}

// Objects of one custom attribute each.
void RegisterFlowCapacity(const void* record, int32_t objects) {
  OutputRecordCapacity capacity;
  capacity.objects = objects;
  capacity.attributes = 1;
  RegisterRecordCapacity(record, capacity);
}

}  // namespace

// MemOPTICALFLOW

OcRecordShape MemOPTICALFLOW::Shape() const {
  OcRecordShape shape;
  shape.objects = meta_num;
  shape.object_size = 0;
  shape.object_type = 0;
  return shape;
}

void* MemOPTICALFLOW::AllocMem() {
  auto* oc = static_cast<qvpipe_output_oc_t*>(AllocOcRecord(Shape()));
  try {
    for (size_t i = 0; i < CapacityCount(meta_num); ++i) {
      auto* values = new qvpipe_flow_values_t();
      try {
        // Until this assignment succeeds the values hang on nothing, so FreeMem could not find
        // them; the inner catch deletes them and the outer one releases the objects finished
        // before.
        oc->meta_attr[i].attr_array = NewCustomAttribute(0, QVPIPE_ATTR_LABEL_FLOW_VALUES, values);
      } catch (...) {
        delete values;
        throw;
      }
      oc->meta_attr[i].attr_num = 1;
    }
  } catch (...) {
    FreeMem(oc);
    throw;
  }
  RegisterFlowCapacity(oc, meta_num);
  return oc;
}

int32_t MemOPTICALFLOW::FreeMem(void* record) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) return -1;
  for (size_t i = 0; oc->meta_attr != nullptr && i < CapacityCount(meta_num); ++i) {
    qvpipe_oc_object_t& object = oc->meta_attr[i];
    qvpipe_attr_custom_t* attribute = CustomAttribute(object.attr_array);
    if (attribute != nullptr) delete static_cast<qvpipe_flow_values_t*>(attribute->payload);
    delete attribute;
    delete[] object.attr_array;
    object.attr_array = nullptr;
  }
  return FreeOcRecord(oc, Shape());
}

int32_t MemOPTICALFLOW::GetResultFromItem(const item_alg_t& entry, void* record) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) return -1;
  if (entry.oc_result == nullptr || entry.oc_result->cls.size() < 2) return 0;
  // With meta_num 4, an obj_num of 4 means objects 0 to 3 are taken, so a fifth region is logged
  // and dropped while the call still returns 0.
  if (oc->obj_num >= meta_num) {
    OX_LOGE("oc detect num is over than max %d !!!\n", meta_num);
    return 0;
  }
  qvpipe_oc_object_t& object = oc->meta_attr[oc->obj_num];
  auto* values = PayloadOf<qvpipe_flow_values_t>(object);
  values->flow_value0 = static_cast<uint32_t>(entry.oc_result->cls[0].sub_type);
  values->flow_value1 = static_cast<uint32_t>(entry.oc_result->cls[1].sub_type);
  object.rect = RecordRectOf(entry.oc_result->rect);
  ++oc->obj_num;
  return 0;
}

// MemOPTICALFLOWDEEP

int32_t MemOPTICALFLOWDEEP::ReadParams(const rapidjson::Value& params) {
  MemOC::ReadParams(params);
  ReadMemParamReported(params, "output_width", &output_width);
  ReadMemParamReported(params, "output_height", &output_height);
  ReadMemParamReported(params, "output_channel", &output_channel);
  ReadMemParamReported(params, "save_memory_enable", &save_memory_enable);
  return 0;
}

OcRecordShape MemOPTICALFLOWDEEP::Shape() const {
  OcRecordShape shape;
  shape.objects = meta_num;
  shape.service_type = kFlowDeepServiceType;
  return shape;
}

// The float count of one field, used alike for allocating it, zeroing it and testing whether a
// picture fits. The defaults give 256 x 256 x 2 = 131072 values. A dimension must not grow after
// AllocMem, or ClearMem would write past the block.
size_t MemOPTICALFLOWDEEP::FieldValues() const {
  return ElementCount(output_width, output_height, output_channel);
}

void* MemOPTICALFLOWDEEP::AllocMem() {
  auto* oc = static_cast<qvpipe_output_oc_t*>(AllocOcRecord(Shape()));
  try {
    for (size_t i = 0; i < CapacityCount(meta_num); ++i) {
      auto* field = new qvpipe_flow_field_t();
      try {
        field->size = sizeof(qvpipe_flow_field_t);
        field->data = NewZeroed<float>(FieldValues());
        oc->meta_attr[i].attr_array =
            NewCustomAttribute(QVPIPE_ATTR_CUSTOM_SIZE, QVPIPE_ATTR_LABEL_FLOW_FIELD, field);
      } catch (...) {
        // The field was value-initialised, so data is null if the buffer's own allocation threw,
        // and delete[] on null does nothing.
        delete[] field->data;
        delete field;
        throw;
      }
      oc->meta_attr[i].attr_num = 1;
    }
  } catch (...) {
    FreeMem(oc);
    throw;
  }
  RegisterFlowCapacity(oc, meta_num);
  return oc;
}

int32_t MemOPTICALFLOWDEEP::FreeMem(void* record) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) return -1;
  for (size_t i = 0; oc->meta_attr != nullptr && i < CapacityCount(meta_num); ++i) {
    qvpipe_oc_object_t& object = oc->meta_attr[i];
    qvpipe_attr_custom_t* attribute = CustomAttribute(object.attr_array);
    if (attribute != nullptr) {
      auto* field = static_cast<qvpipe_flow_field_t*>(attribute->payload);
      if (field != nullptr) delete[] field->data;
      delete field;
    }
    delete attribute;
    delete[] object.attr_array;
    object.attr_array = nullptr;
  }
  return FreeOcRecord(oc, Shape());
}

int32_t MemOPTICALFLOWDEEP::ClearMem(void* record) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) return -1;
  if (meta_num > 0) {
    auto* field = PayloadOf<qvpipe_flow_field_t>(oc->meta_attr[0]);
    field->flow_width = 0;
    // Whole-picture mode copies only the tensor's rectangle, so without this the rest of the field
    // would still show the previous picture's flow.
    std::memset(field->data, 0, FieldValues() * sizeof(float));
  }
  oc->obj_num = 0;
  return 0;
}

int32_t MemOPTICALFLOWDEEP::GetResultFromItem(const item_alg_t& entry, void* record) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) return -1;
  if (meta_num <= 0 || entry.item == nullptr) return 0;
  qvpipe_oc_object_t& object = oc->meta_attr[0];
  const item_in_t& item = *entry.item;
  // Set before the tensor is looked at, so object 0 carries the rectangle and source even when no
  // flow follows and obj_num is not raised.
  object.rect = RecordRectOf(item.rect);
  object.source_info = entry.src_object;
  if (entry.oc_result == nullptr || entry.oc_result->feats.empty()) return 0;
  const item_feat_t& tensor = entry.oc_result->feats[0];
  const int32_t c = tensor.c;
  const int32_t h = tensor.h;
  const int32_t w = tensor.w;
  // Each dimension is tested on its own, so a tensor that passes has at most FieldValues() values
  // and the packed copy below stays inside the field.
  if (c > output_channel || h > output_height || w > output_width) {
    OX_LOGE("[%s] Out of memory, expected is [c:%d,h:%d,w:%d],but got[c:%d,h:%d,w:%d]\n",
            "GetResultFromItem", c, h, w, output_channel, output_height, output_width);
    return kFlowOutOfMemory;
  }
  if (c <= 0 || h <= 0 || w <= 0 || tensor.data == nullptr) return 0;
  auto* field = PayloadOf<qvpipe_flow_field_t>(object);
  const int32_t image_width = item.image.image_info.width;
  const int32_t image_height = item.image.image_info.height;
  const float* values = tensor.data.get();
  if (save_memory_enable != 0) {
    OX_LOGD("[%s] Run with save memory mode!\n", "GetResultFromItem");
    // Packed mode keeps all c planes one after another with rows of w values, without regard to
    // the place in the picture.
    std::memcpy(field->data, values, ElementCount(c, h, w) * sizeof(float));
  } else {
    // Two picture-sized planes must fit the field and the tensor must lie
    // inside the picture at the work record's place.
    const int32_t left = item.rect.ul.x;
    const int32_t top = item.rect.ul.y;
    // Only the total counts, not the field's shape: with the default 131072 values a 320x200
    // picture needs 128000 and fits, while 320x240 needs 153600 and is refused. The sums are taken
    // in 64 bits so that a large left or top cannot wrap past the test.
    if (ElementCount(image_width, image_height, 2) > FieldValues() || left < 0 || top < 0 ||
        static_cast<int64_t>(left) + w > image_width ||
        static_cast<int64_t>(top) + h > image_height) {
      OX_LOGE("[%s] Flow of [h:%d,w:%d] at (%d,%d) does not fit a picture of [%d,%d]\n",
              "GetResultFromItem", h, w, left, top, image_width, image_height);
      return kFlowOutOfMemory;
    }
    const size_t plane = static_cast<size_t>(image_width) * static_cast<size_t>(image_height);
    const size_t tensor_plane = static_cast<size_t>(h) * static_cast<size_t>(w);
    // At most two planes are copied, as the field was tested for two. For a picture 8 wide and 4
    // high and a tensor 3 wide and 2 high at (2,1), row 1 of plane 1 goes from value 6 + 3 = 9 to
    // value 32 + 2 x 8 + 2 = 50.
    for (int32_t p = 0; p < 2 && p < c; ++p) {
      for (int32_t i = 0; i < h; ++i) {
        std::memcpy(field->data + p * plane + static_cast<size_t>(top + i) * image_width + left,
                    values + p * tensor_plane + static_cast<size_t>(i) * w,
                    static_cast<size_t>(w) * sizeof(float));
      }
    }
  }
  // The picture size gives the row and plane step of whole-picture mode, the flow size that of
  // packed mode; which mode was used is not written to the field here.
  field->img_width = image_width;
  field->img_height = image_height;
  field->flow_width = w;
  field->flow_height = h;
  oc->obj_num = 1;
  return 0;
}

// MemHSI

int32_t MemHSI::ReadParams(const rapidjson::Value& params) {
  meta_num = ReadMemParamPlain(params, "meta_num");
  param_type = ReadMemParamPlain(params, "param_type");
  return 0;
}

void* MemHSI::AllocMem() {
  auto* hsi = new qvpipe_output_hsi_t();
  hsi->size = kHsiRecordSize;
  hsi->struct_type = QVPIPE_STRUCT_TYPE_OC;
  hsi->attr_num = 1;
  try {
    auto* payload = new qvpipe_hsi_payload_t();
    try {
      payload->size = kHsiPayloadSize;
      payload->hsi_count = 1;
      payload->hsi_value = new qvpipe_hsi_value_t();
      hsi->attr_array = NewCustomAttribute(QVPIPE_ATTR_CUSTOM_SIZE, QVPIPE_ATTR_LABEL_HSI, payload);
    } catch (...) {
      delete payload->hsi_value;
      delete payload;
      throw;
    }
  } catch (...) {
    delete hsi;
    throw;
  }
  OutputRecordCapacity capacity;
  capacity.attributes = 1;
  RegisterRecordCapacity(hsi, capacity);
  return hsi;
}

int32_t MemHSI::FreeMem(void* record) {
  auto* hsi = static_cast<qvpipe_output_hsi_t*>(record);
  if (hsi == nullptr) return -1;
  // The capacity is registered under the record's address, so it has to go before that address can
  // be handed out for another record.
  DropRecordCapacity(hsi);
  qvpipe_attr_custom_t* attribute = CustomAttribute(hsi->attr_array);
  if (attribute != nullptr) {
    auto* payload = static_cast<qvpipe_hsi_payload_t*>(attribute->payload);
    if (payload != nullptr) delete payload->hsi_value;
    delete payload;
  }
  delete attribute;
  delete[] hsi->attr_array;
  delete hsi;
  return 0;
}

int32_t MemHSI::ClearMem(void* record) {
  auto* hsi = static_cast<qvpipe_output_hsi_t*>(record);
  if (hsi == nullptr) return -1;
  hsi->obj_num = 0;
  return 0;
}

int32_t MemHSI::GetResultFromItem(const item_alg_t& entry, void* record) {
  auto* hsi = static_cast<qvpipe_output_hsi_t*>(record);
  if (hsi == nullptr) return -1;
  if (entry.oc_result == nullptr || entry.oc_result->cls.empty()) return 0;
  auto* payload = static_cast<qvpipe_hsi_payload_t*>(CustomAttribute(hsi->attr_array)->payload);
  // Only the first class entry counts, and obj_num is not advanced, so when several items arrive
  // the last one's score remains.
  payload->hsi_value->score = ScoreBits(entry.oc_result->cls[0].confidence);
  payload->hsi_value->param_type = param_type;
  return 0;
}
