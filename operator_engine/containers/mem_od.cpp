/*
 * Builds and fills reusable detection records: preallocated objects with outlines and attributes,
 * plus feature tensors, all sized from the parameters. ReadParams has to run before AllocMem, and
 * the sizes must then stay the same, because FreeMem walks the arrays by the members and not by
 * counts stored in the record. GetResultFromItem appends after what the record already holds, so
 * ClearMem belongs between two rounds of results. The two attribute classes reuse this path
 * through the AllocAttributes, FreeAttributes and Capacity hooks and extend ClearMem to reset the
 * attribute counts.
 */
#include "containers/mem_od.h"

#include <algorithm>
#include <cstring>

#include "containers/mem_arrays.h"
#include "containers/mem_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "engine/record_rects.h"

REGISTER_OPERATOR_CLASS(MemBASE, MemOD);
REGISTER_OPERATOR_CLASS(MemBASE, MemODATTRSINT);
REGISTER_OPERATOR_CLASS(MemBASE, MemODATTRSTRING);

namespace {

// Most points a detection carries.
constexpr int32_t kOdResultPoints = 30;

}  // namespace

int32_t MemOD::ReadParams(const rapidjson::Value& params) {
  obj_num = ReadMemParamPlain(params, "obj_num");
  polygon_pts_number = ReadMemParamPlain(params, "polygon_pts_number");
  ReadFeatsShape(params);
  return 0;
}

// Takes the shape as count, channels, height, width, all or nothing: [2, 64, 8, 8] means two maps
// of 64 x 8 x 8 = 4096 floats. When the member is absent or malformed the four fields keep their
// values, which start at 0 and so give no maps.
void MemOD::ReadFeatsShape(const rapidjson::Value& params) {
  if (!params.IsObject()) return;
  const auto found = params.FindMember("feats_shape");
  if (found == params.MemberEnd()) return;
  const rapidjson::Value& shape = found->value;
  bool four_ints = shape.IsArray() && shape.Size() == 4;
  for (rapidjson::SizeType i = 0; four_ints && i < 4; ++i) four_ints = shape[i].IsInt();
  if (!four_ints) {
    OX_LOGW("params feats_shape not a 4dims array.\n");
    return;
  }
  feat_num = shape[0].GetInt();
  feat_channels = shape[1].GetInt();
  feat_height = shape[2].GetInt();
  feat_width = shape[3].GetInt();
}

OutputRecordCapacity MemOD::Capacity() const {
  OutputRecordCapacity capacity;
  capacity.objects = obj_num;
  capacity.points = polygon_pts_number;
  return capacity;
}

void* MemOD::AllocMem() {
  auto* od = new qvpipe_output_od_t();
  // Each pointer is stored in the record before the next allocation starts, so when one throws,
  // the catch block can hand the half-built record to FreeMem, which skips the parts still null.
  try {
    od->size = QVPIPE_OUTPUT_OD_SIZE;
    od->struct_type = QVPIPE_STRUCT_TYPE_OD;
    const size_t objects = CapacityCount(obj_num);
    od->objects = NewZeroed<qvpipe_od_object_t>(objects);
    for (size_t i = 0; i < objects; ++i) {
      qvpipe_od_object_t& object = od->objects[i];
      object.size = QVPIPE_OD_OBJECT_SIZE;
      object.struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
      if (polygon_pts_number > 0) {
        object.points = NewZeroed<qvpipe_point_s16_t>(CapacityCount(polygon_pts_number));
      }
      // A virtual hook: derived classes attach their attribute arrays here, inside the try block,
      // so that their failures are cleaned up too.
      AllocAttributes(&object);
    }
    const size_t features = CapacityCount(feat_num);
    if (features > 0) {
      const size_t room = ElementCount(feat_channels, feat_height, feat_width);
      od->feat_list = NewZeroed<qvpipe_feat_map_t>(features);
      for (size_t i = 0; i < features; ++i) {
        qvpipe_feat_map_t& map = od->feat_list[i];
        map.size = QVPIPE_FEAT_MAP_SIZE;
        map.tensors = NewZeroed<qvpipe_tensor_t>(1);
        map.tensors->size = QVPIPE_TENSOR_SIZE;
        map.tensors->height = feat_height;
        map.tensors->width = feat_width;
        map.tensors->stride = feat_width;
        map.tensors->channels = feat_channels;
        map.tensors->data = NewZeroed<float>(room);
      }
    }
  } catch (...) {
    FreeMem(od);
    throw;
  }
  RegisterRecordCapacity(od, Capacity());
  return od;
}

int32_t MemOD::FreeMem(void* record) {
  auto* od = static_cast<qvpipe_output_od_t*>(record);
  if (od == nullptr) return -1;
  DropRecordCapacity(od);
  if (od->objects != nullptr) {
    // Runs to the configured capacity and not to od->num, since ClearMem lowers num while the
    // objects still own their points and attributes.
    for (size_t i = 0; i < CapacityCount(obj_num); ++i) {
      delete[] od->objects[i].points;
      FreeAttributes(&od->objects[i]);
    }
  }
  delete[] od->objects;
  if (od->feat_list != nullptr) {
    for (size_t i = 0; i < CapacityCount(feat_num); ++i) {
      if (od->feat_list[i].tensors != nullptr) delete[] od->feat_list[i].tensors->data;
      delete[] od->feat_list[i].tensors;
    }
  }
  delete[] od->feat_list;
  delete od;
  return 0;
}

int32_t MemOD::ClearMem(void* record) {
  auto* od = static_cast<qvpipe_output_od_t*>(record);
  if (od == nullptr) return -1;
  od->num = 0;
  od->feat_count = 0;
  return 0;
}

void MemOD::AllocAttributes(qvpipe_od_object_t* object) { (void)object; }

void MemOD::FreeAttributes(qvpipe_od_object_t* object) { (void)object; }

int32_t MemOD::GetResultFromItem(const item_alg_t& entry, void* record) {
  auto* od = static_cast<qvpipe_output_od_t*>(record);
  if (od == nullptr) {
    OX_LOGE("output record is null!\n");
    return -1;
  }
  if (entry.od_result == nullptr) return 0;
  for (const item_od_obj_t& found : entry.od_result->objs) {
    // num carries over from earlier calls, so the limit applies to the whole record: with obj_num
    // 3 and 2 objects stored, an entry of 4 detections adds one and then returns.
    if (od->num >= obj_num) {
      OX_LOGE("[commonox_mem_od] od detect num is over than max %d !!!\n", obj_num);
      return 0;
    }
    StoreObject(entry, found, od);
  }
  for (const item_feat_t& feature : entry.od_result->feats) {
    if (od->feat_count >= feat_num) break;
    StoreFeature(feature, od);
  }
  return 0;
}

void MemOD::StoreObject(const item_alg_t& entry, const item_od_obj_t& found,
                        qvpipe_output_od_t* od) {
  qvpipe_od_object_t& object = od->objects[od->num];
  object.rect = RecordRectOf(found.rect);
  object.coarse_type = found.label;
  object.sub_type = found.label;
  object.confidence = found.confidence;
  std::memcpy(object.ext_values, found.ext, sizeof(object.ext_values));
  object.source_info = entry.src_object;
  // Ids count from 1 across the record, one above the object's index, because num is raised only
  // at the end.
  object.detect_id = od->num + 1;
  // A reused object must not keep the outline of an earlier detection.
  object.point_num = 0;
  if (found.point_num > 0 && polygon_pts_number > 0 && object.points != nullptr) {
    // The smallest of the three limits wins: 40 points found with a capacity of 20 store 20, and
    // with a capacity of 50 they store 30.
    const int32_t count = std::min({found.point_num, kOdResultPoints, polygon_pts_number});
    for (int32_t p = 0; p < count; ++p) {
      // A point is packed into one word, x in the low 16 bits and y in the high 16: 0x00320064
      // gives x 100 and y 50.
      object.points[p].x = static_cast<int16_t>(found.points[p] & 0xFFFFu);
      object.points[p].y = static_cast<int16_t>(found.points[p] >> 16);
    }
    object.point_num = count;
  }
  OX_LOGD("obj %d:\n", od->num);
  OX_LOGD("  rect: %hd %hd %hd %hd\n", object.rect.left, object.rect.top, object.rect.right,
          object.rect.bottom);
  OX_LOGD("  coarse_type: %d\n", object.coarse_type);
  OX_LOGD("  sub_type: %d\n", object.sub_type);
  OX_LOGD("  confidence: %f\n", static_cast<double>(object.confidence));
  ++od->num;
}

void MemOD::StoreFeature(const item_feat_t& feature, qvpipe_output_od_t* od) {
  qvpipe_feat_map_t& map = od->feat_list[od->feat_count];
  // Room comes from the configured shape and not from the tensor, whose fields hold the size of
  // the last map stored; reading those would make the buffer look smaller after a small map.
  const size_t room = ElementCount(feat_channels, feat_height, feat_width);
  const bool shaped = feature.c >= 0 && feature.h >= 0 && feature.w >= 0;
  // A negative dimension yields room + 1, which fails the test below. With room 4096, a 32 x 8 x 8
  // map needs 2048 floats and fits.
  const size_t elements = shaped ? ElementCount(feature.c, feature.h, feature.w) : room + 1;
  if (elements > room || (elements > 0 && feature.data == nullptr)) {
    OX_LOGE("feature %d x %d x %d does not fit %zu values!\n", feature.c, feature.h, feature.w,
            room);
    // The count is not raised, so the next map that fits takes this slot.
    return;
  }
  map.tensor_num = 1;
  map.tensors->channels = feature.c;
  map.tensors->width = feature.w;
  map.tensors->stride = feature.w;
  map.tensors->height = feature.h;
  if (elements > 0) std::memcpy(map.tensors->data, feature.data.get(), elements * sizeof(float));
  ++od->feat_count;
}

int32_t MemODATTRSINT::ReadParams(const rapidjson::Value& params) {
  MemOD::ReadParams(params);
  attr_num = ReadMemParamPlain(params, "attr_num");
  return 0;
}

OutputRecordCapacity MemODATTRSINT::Capacity() const {
  OutputRecordCapacity capacity = MemOD::Capacity();
  capacity.attributes = attr_num;
  return capacity;
}

void MemODATTRSINT::AllocAttributes(qvpipe_od_object_t* object) {
  if (attr_num <= 0) return;
  object->attr_array = NewAttributeArray<qvpipe_attr_sint32_t>(CapacityCount(attr_num));
  for (int32_t i = 0; i < attr_num; ++i) {
    auto* attribute = static_cast<qvpipe_attr_sint32_t*>(object->attr_array[i]);
    attribute->size = QVPIPE_ATTR_SINT32_SIZE;
    attribute->struct_type = QVPIPE_ATTR_TYPE_SINT32;
  }
  object->attr_num = attr_num;
}

void MemODATTRSINT::FreeAttributes(qvpipe_od_object_t* object) {
  // Sized by the member because the object's own attr_num may already be 0 after ClearMem.
  FreeAttributeArray<qvpipe_attr_sint32_t>(object->attr_array, CapacityCount(attr_num));
}

int32_t MemODATTRSINT::ClearMem(void* record) {
  if (MemOD::ClearMem(record) != 0) return -1;
  if (attr_num <= 0) return 0;
  auto* od = static_cast<qvpipe_output_od_t*>(record);
  // StoreObject leaves attr_num alone, so without this a reused object would still show the
  // attributes of its former detection. The loop covers the full capacity, as num is already 0
  // here.
  for (size_t i = 0; i < CapacityCount(obj_num); ++i) od->objects[i].attr_num = 0;
  return 0;
}

int32_t MemODATTRSTRING::ReadParams(const rapidjson::Value& params) {
  MemOD::ReadParams(params);
  ReadMemParamReported(params, "attr_num", &attr_num);
  ReadMemParamReported(params, "value_len", &value_len);
  ReadMemParamReported(params, "conf_length", &conf_length);
  OX_LOGD("[MemODATTRSTRING] attr_num:%d, value_len:%d, conf_length:%d!\n", attr_num, value_len,
          conf_length);
  return 0;
}

OutputRecordCapacity MemODATTRSTRING::Capacity() const {
  OutputRecordCapacity capacity = MemOD::Capacity();
  capacity.attributes = attr_num;
  capacity.text_length = value_len;
  capacity.scores = conf_length;
  return capacity;
}

void MemODATTRSTRING::AllocAttributes(qvpipe_od_object_t* object) {
  if (attr_num <= 0) return;
  object->attr_array = NewAttributeArray<qvpipe_attr_string_t>(CapacityCount(attr_num));
  for (int32_t i = 0; i < attr_num; ++i) {
    auto* attribute = static_cast<qvpipe_attr_string_t*>(object->attr_array[i]);
    attribute->size = QVPIPE_ATTR_STRING_SIZE;
    attribute->struct_type = QVPIPE_ATTR_TYPE_STRING;
    // value_len is the size of the whole buffer, so a terminated string keeps at most value_len -
    // 1 characters: 9 with the default of 10.
    if (value_len > 0) attribute->text = NewZeroed<char>(CapacityCount(value_len));
    if (conf_length > 0) attribute->confs = NewZeroed<uint32_t>(CapacityCount(conf_length));
    attribute->conf_num = conf_length;
  }
  object->attr_num = attr_num;
}

void MemODATTRSTRING::FreeAttributes(qvpipe_od_object_t* object) {
  FreeStringAttributes(object->attr_array, CapacityCount(attr_num));
}

int32_t MemODATTRSTRING::ClearMem(void* record) {
  if (MemOD::ClearMem(record) != 0) return -1;
  if (attr_num <= 0) return 0;
  auto* od = static_cast<qvpipe_output_od_t*>(record);
  // Resets the counts only; the text and score buffers keep their old contents, and conf_num stays
  // at conf_length.
  for (size_t i = 0; i < CapacityCount(obj_num); ++i) od->objects[i].attr_num = 0;
  return 0;
}
