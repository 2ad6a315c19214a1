// Builders of the stream records that engine data loaders read, and of the
// input map that carries them. Each record comes in a shared pointer that
// also owns the arrays it points to, so an input keeps everything alive.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calculator/operator_callback.h"
#include "records/qvivs_region_cfg.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_object_sources.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvvis_pic_v2.h"

namespace qv_test {

// A record together with the arrays it points into.
template <typename Record, typename Arrays>
struct OwningRecord {
  // Value-initialised, so a field that a builder doesn't set reads as zero or null.
  Record record{};
  // Fill this before taking pointers into it for `record`, and don't grow or replace it
  // afterwards, or those pointers dangle.
  Arrays arrays;
};

// Uses the aliasing constructor of shared_ptr: the result points at the record but shares
// ownership of the whole OwningRecord. The arrays are therefore freed together with the record,
// when the last copy of the returned pointer goes, and callers need to hold nothing else.
template <typename Record, typename Arrays>
std::shared_ptr<Record> ShareRecord(std::shared_ptr<OwningRecord<Record, Arrays>> owner) {
  Record* record = &owner->record;
  return std::shared_ptr<Record>(std::move(owner), record);
}

// A picture record with recognisable plane addresses and time stamp.
inline std::shared_ptr<qvvis_pic_v2_t> LoaderPicture(int32_t width, int32_t height,
                                                     int32_t camera_id) {
  auto picture = std::make_shared<qvvis_pic_v2_t>();
  std::memset(picture.get(), 0, sizeof(qvvis_pic_v2_t));
  picture->width = width;
  picture->height = height;
  // Both strides equal the width, so a 1920-wide picture has 1920 in each.
  picture->stride = width;
  picture->word3 = 1;
  picture->color_space = 3;
  picture->uv_stride = width;
  picture->camera_id = camera_id;
  picture->rotate_flags = 4;
  picture->start_x = 2;
  picture->start_y = 6;
  // The two words differ, so a test can tell a loader that swaps them from one that doesn't.
  picture->timestamp_low = 0x1234;
  picture->timestamp_hight = 0x56;
  picture->fps = 25;
  picture->size = QVVIS_PIC_V2_SIZE;
  picture->index = 9;
  // These addresses are plain numbers with no memory behind them. Tests may compare them but must
  // not read through them; all six differ, so a mixed-up plane shows.
  picture->buffer_addr1.addr1 = reinterpret_cast<void*>(0x1000);
  picture->buffer_addr1.addr2 = reinterpret_cast<void*>(0x2000);
  picture->buffer_addr1.addr3 = reinterpret_cast<void*>(0x3000);
  picture->buffer_addr2.addr1 = reinterpret_cast<void*>(0x4000);
  picture->buffer_addr2.addr2 = reinterpret_cast<void*>(0x5000);
  picture->buffer_addr2.addr3 = reinterpret_cast<void*>(0x6000);
  return picture;
}

// "frame_rect": rectangles in 1/1024 units, ids optional.
inline std::shared_ptr<qvpipe_rect_tag> FrameRectRecord(int32_t camera_id,
                                                        std::vector<qvivs_text_rect_tag> rects,
                                                        std::vector<int32_t> ids = {}) {
  using Arrays = std::pair<std::vector<qvivs_text_rect_tag>, std::vector<int32_t>>;
  auto owner = std::make_shared<OwningRecord<qvpipe_rect_tag, Arrays>>();
  // The vectors reach their final place here, before data() is called on them below.
  owner->arrays = {std::move(rects), std::move(ids)};
  owner->record.size = QVPIPE_RECT_SIZE;
  owner->record.kind = 128;
  owner->record.rect_num = static_cast<int32_t>(owner->arrays.first.size());
  owner->record.rects = owner->arrays.first.data();
  owner->record.camera_id = camera_id;
  // No ids gives a null pointer rather than an empty array. The id count is not stored in the
  // record, so pass either no ids or one for each rectangle.
  owner->record.rect_ids = owner->arrays.second.empty() ? nullptr : owner->arrays.second.data();
  return ShareRecord(owner);
}

inline RegionItem Region(int32_t camera_id, uint32_t type,
                         std::vector<qvivs_region_point_t> points) {
  RegionItem region{};
  region.camera_id = camera_id;
  region.region_type = type;
  // This is the length of the list passed in, not the number of points stored. The loop below
  // stops at QVIVS_REGION_MAX_POINTS, so a longer list gives a count above the maximum, and a
  // reader has to check it before indexing `points`. Slots beyond a shorter list stay zero.
  region.point_num = static_cast<int32_t>(points.size());
  for (size_t p = 0; p < points.size() && p < QVIVS_REGION_MAX_POINTS; ++p) {
    region.points[p] = points[p];
  }
  return region;
}

// "frame_region", and the payload of control kind 9.
inline std::shared_ptr<qvivs_region_cfg_t> RegionRecord(std::vector<RegionItem> regions) {
  auto owner = std::make_shared<OwningRecord<qvivs_region_cfg_t, std::vector<RegionItem>>>();
  owner->arrays = std::move(regions);
  // For an empty list region_num is 0 and this pointer must not be read through.
  owner->record.region_item = owner->arrays.data();
  owner->record.region_num = static_cast<int32_t>(owner->arrays.size());
  return ShareRecord(owner);
}

inline qvpipe_od_object_t OdObject(qvpipe_rect_s16_t rect, int32_t class_code, float score) {
  qvpipe_od_object_t object{};
  object.size = QVPIPE_OD_OBJECT_SIZE;
  object.struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
  object.rect = rect;
  object.coarse_type = class_code;
  // Derived from the class code but never equal to it: class 3 gives coarse type 3 and sub type
  // 103, so a loader that reads the wrong field is noticed.
  object.sub_type = class_code + 100;
  object.confidence = score;
  return object;
}

// "od_out".
inline std::shared_ptr<qvpipe_output_od_t> OdRecord(std::vector<qvpipe_od_object_t> objects) {
  auto owner =
      std::make_shared<OwningRecord<qvpipe_output_od_t, std::vector<qvpipe_od_object_t>>>();
  owner->arrays = std::move(objects);
  owner->record.size = QVPIPE_OUTPUT_OD_SIZE;
  owner->record.struct_type = QVPIPE_STRUCT_TYPE_OD;
  // Points into the owner's vector, not the caller's argument, which was moved from above.
  owner->record.objects = owner->arrays.data();
  owner->record.num = static_cast<int32_t>(owner->arrays.size());
  return ShareRecord(owner);
}

// "ot_out": one entry per tracked object.
inline std::shared_ptr<qvpipe_output_mot_fused_t> MotRecord(
    std::vector<qvpipe_mot_object_t> objects) {
  using Arrays = std::pair<std::vector<qvpipe_mot_object_t>, std::vector<qvpipe_mot_entry_t>>;
  auto owner = std::make_shared<OwningRecord<qvpipe_output_mot_fused_t, Arrays>>();
  owner->arrays.first = std::move(objects);
  // Iterates by reference because each entry keeps the address of its object inside the owner; a
  // copy would leave the address of a loop variable. The object vector is already complete, so
  // those addresses stay valid.
  for (auto& object : owner->arrays.first) {
    qvpipe_mot_entry_t entry{};
    entry.object = &object;
    owner->arrays.second.push_back(entry);
  }
  owner->record.obj_num = static_cast<int32_t>(owner->arrays.second.size());
  // Taken only after the loop, since push_back may move the entries to new storage. With two
  // objects, obj_num is 2 and entries[1].object is the address of the second one.
  owner->record.entries = owner->arrays.second.data();
  return ShareRecord(owner);
}

inline qvpipe_func_ocr_object_t FuncObject(qvpipe_rect_s16_t rect, int32_t class_code,
                                           float score) {
  qvpipe_func_ocr_object_t object{};
  object.size = QVPIPE_FUNC_OCR_OBJECT_SIZE;
  object.rect = rect;
  object.confidence = score;
  object.coarse_type = class_code;
  // Same offset as in OdObject: class 3 gives sub type 103.
  object.sub_type = class_code + 100;
  return object;
}

// "func_out", optionally carrying a picture (image flag 1).
inline std::shared_ptr<qvpipe_output_func_ocr_t> FuncRecord(
    std::vector<qvpipe_func_ocr_object_t> objects,
    std::shared_ptr<qvvis_pic_v2_t> picture = nullptr) {
  using Arrays = std::pair<std::vector<qvpipe_func_ocr_object_t>, std::shared_ptr<qvvis_pic_v2_t>>;
  auto owner = std::make_shared<OwningRecord<qvpipe_output_func_ocr_t, Arrays>>();
  // The owner holds a share of the picture, so the raw pointer stored below stays valid even if
  // the caller drops its own.
  owner->arrays = {std::move(objects), std::move(picture)};
  owner->record.size = 128;
  owner->record.objects = owner->arrays.first.data();
  owner->record.obj_num = static_cast<int32_t>(owner->arrays.first.size());
  // Flag and pointer come from the same test, so they agree: no picture gives flag 0 and a null
  // pointer.
  owner->record.image_flag = owner->arrays.second != nullptr ? 1 : 0;
  owner->record.picture = owner->arrays.second.get();
  return ShareRecord(owner);
}

inline qvpipe_com_obj_t ComObject(qvivs_image_rect_t rect, int32_t class_code) {
  qvpipe_com_obj_t object{};
  // 0.75 is exact in binary floating point, so tests can compare it for equality.
  object.confidence = 0.75f;
  object.rect = rect;
  object.coarse_type = class_code;
  object.sub_type = class_code + 100;
  // Fills the bytes with 1, 2, 3 and so on, so a loader's copy can be checked for position as well
  // as content.
  for (size_t i = 0; i < sizeof(object.reserved); ++i) {
    object.reserved[i] = static_cast<uint8_t>(i + 1);
  }
  return object;
}

// "com_obj_out".
inline std::shared_ptr<qvpipe_output_com_obj_t> ComObjRecord(
    std::vector<qvpipe_com_obj_t> objects) {
  auto owner =
      std::make_shared<OwningRecord<qvpipe_output_com_obj_t, std::vector<qvpipe_com_obj_t>>>();
  owner->arrays = std::move(objects);
  owner->record.objects = owner->arrays.data();
  owner->record.obj_num = static_cast<int32_t>(owner->arrays.size());
  return ShareRecord(owner);
}

// One classification object of an "oc_out" record: its rectangle, source
// and integer attributes (label, value).
struct OcObjectSpec {
  qvpipe_rect_s16_t rect;
  // Stored in the object as it is and not owned by the record: whatever it points to must outlive
  // the use of the record.
  const void* source;
  std::vector<std::pair<int32_t, int32_t>> attributes;
  // Applied to all attributes of this object. Another value changes only the type tag; the
  // attributes are still built as qvpipe_attr_sint32_t.
  uint32_t attribute_type = QVPIPE_ATTR_TYPE_SINT32;
};

// Storage for three linked levels, all indexed by object: objects[o] points to the array
// pointers[o], whose elements point to the structs in attributes[o].
struct OcRecordArrays {
  std::vector<qvpipe_oc_object_t> objects;
  std::vector<std::vector<qvpipe_attr_sint32_t>> attributes;
  std::vector<std::vector<void*>> pointers;
};

// "oc_out".
inline std::shared_ptr<qvpipe_output_oc_t> OcRecord(const std::vector<OcObjectSpec>& specs) {
  auto owner = std::make_shared<OwningRecord<qvpipe_output_oc_t, OcRecordArrays>>();
  OcRecordArrays& arrays = owner->arrays;
  // All outer vectors get their full size first, so nothing taken from them in the loop moves
  // later.
  arrays.objects.resize(specs.size());
  arrays.attributes.resize(specs.size());
  arrays.pointers.resize(specs.size());
  for (size_t o = 0; o < specs.size(); ++o) {
    for (const auto& attribute : specs[o].attributes) {
      qvpipe_attr_sint32_t made{};
      made.size = QVPIPE_ATTR_SINT32_SIZE;
      made.struct_type = specs[o].attribute_type;
      made.label = attribute.first;
      made.value = attribute.second;
      arrays.attributes[o].push_back(made);
    }
    // A separate pass, because push_back in the loop above may move the attributes and would leave
    // earlier addresses dangling. Attributes (1, 5) and (2, 6) end up as two structs, two pointers
    // and an attr_num of 2.
    for (auto& made : arrays.attributes[o]) arrays.pointers[o].push_back(&made);
    qvpipe_oc_object_t& object = arrays.objects[o];
    object.size = QVPIPE_OC_OBJECT_SIZE;
    object.struct_type = QVPIPE_STRUCT_TYPE_OC_OBJECT;
    object.rect = specs[o].rect;
    object.source_info = specs[o].source;
    object.attr_array = arrays.pointers[o].data();
    object.attr_num = static_cast<int32_t>(arrays.pointers[o].size());
  }
  owner->record.size = QVPIPE_OUTPUT_OC_SIZE;
  owner->record.struct_type = QVPIPE_STRUCT_TYPE_OC;
  owner->record.meta_attr = arrays.objects.data();
  owner->record.obj_num = static_cast<int32_t>(arrays.objects.size());
  return ShareRecord(owner);
}

// The members point at one another once CacheRecord has linked them, so they are filled in place
// inside the owner; a copy would still point into the original.
struct CacheArrays {
  std::shared_ptr<qvvis_pic_v2_t> picture;
  std::vector<qvpipe_rect_s16_t> rects;
  qvpipe_cache_rect_list_t list{};
  // Gives the list pointer an address of its own, since the frame refers to its list through a
  // pointer to a pointer.
  qvpipe_cache_rect_list_t* list_pointer = nullptr;
  qvpipe_cache_frame_t frame{};
};

// "cache_out": a cached frame with its picture and rectangle list.
inline std::shared_ptr<qvpipe_output_cache_t> CacheRecord(std::shared_ptr<qvvis_pic_v2_t> picture,
                                                          std::vector<qvpipe_rect_s16_t> rects,
                                                          int32_t list_state = 1,
                                                          int32_t cache_state = 1,
                                                          int32_t frame_state = 1) {
  auto owner = std::make_shared<OwningRecord<qvpipe_output_cache_t, CacheArrays>>();
  CacheArrays& arrays = owner->arrays;
  arrays.picture = std::move(picture);
  arrays.rects = std::move(rects);
  // The three states are stored as passed and the pointers are linked whatever their values, so a
  // test can vary one level and keep the others intact.
  arrays.list.state = list_state;
  arrays.list.rects = arrays.rects.data();
  arrays.list.rect_num = static_cast<int32_t>(arrays.rects.size());
  arrays.list_pointer = &arrays.list;
  arrays.frame.picture = arrays.picture.get();
  arrays.frame.rect_list = &arrays.list_pointer;
  arrays.frame.state = frame_state;
  owner->record.frame = &arrays.frame;
  owner->record.state = cache_state;
  return ShareRecord(owner);
}

// A 128-byte per-frame information record of recognisable bytes.
struct PerFrameInfo {
  uint8_t bytes[128];
};
// Byte i is first + i modulo 256: with first = 200, byte 55 is 255 and byte 56 is 0. The 128
// values are all different, so a shifted copy can't match.
inline std::shared_ptr<PerFrameInfo> PerFrameInfoRecord(uint8_t first) {
  auto info = std::make_shared<PerFrameInfo>();
  for (size_t i = 0; i < sizeof(info->bytes); ++i) info->bytes[i] = static_cast<uint8_t>(first + i);
  return info;
}

// One input of an operator call: stream records under "<node>.<stream>".
class LoaderInput {
 public:
  // Stream "od_out" with the default node is stored under "producer.od_out"; a second Put under
  // the same key replaces the first record. Converting to shared_ptr<void> drops the static type
  // but keeps the ownership, so the record must be of the type the loader expects for that stream.
  // Returns itself so calls can be chained.
  LoaderInput& Put(const std::string& stream, std::shared_ptr<void> record,
                   const std::string& node = "producer") {
    map_[node + "." + stream] = std::move(record);
    return *this;
  }
  // A reference to the member, not a copy: it is valid only while this object lives, and later Put
  // calls show through it.
  const qvpipe::OperatorDataMap& map() const { return map_; }

 private:
  qvpipe::OperatorDataMap map_;
};

}  // namespace qv_test
