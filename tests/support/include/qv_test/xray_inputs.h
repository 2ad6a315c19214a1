// Builders of the records the X-ray sub-functions read: detection objects
// with the X-ray words, attribute lists of every kind, classification
// records with per-object and record-level attribute lists, and the frame
// information of command 4008. Records own what they point to (see
// loader_inputs.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "qv_test/loader_inputs.h"
#include "records/qvpipe_output_records.h"
#include "xray_records.h"

namespace qv_test {

inline qvpipe_od_object_t XrayObject(qvpipe_rect_s16_t rect, int32_t sub_type, float confidence) {
  qvpipe_od_object_t object{};
  object.size = QVPIPE_OD_OBJECT_SIZE;
  object.struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
  object.rect = rect;
  object.sub_type = sub_type;
  object.confidence = confidence;
  return object;
}

inline std::shared_ptr<qvpipe_output_od_t> XrayOdRecord(std::vector<qvpipe_od_object_t> objects,
                                                        int32_t service_type = 0) {
  std::shared_ptr<qvpipe_output_od_t> record = OdRecord(std::move(objects));
  record->service_type = service_type;
  return record;
}

// One 32-byte attribute record of any kind.
struct AttrSpec {
  uint32_t kind;
  int32_t label;
  int32_t int_value = 0;
  float float_value = 0;
  void* payload = nullptr;
};

inline AttrSpec IntAttr(int32_t label, int32_t value) {
  return {QVPIPE_ATTR_TYPE_SINT32, label, value, 0, nullptr};
}
inline AttrSpec FloatAttr(int32_t label, float value) {
  return {QVPIPE_ATTR_TYPE_FLOAT, label, 0, value, nullptr};
}
inline AttrSpec CustomAttr(int32_t label, void* payload) {
  return {QVPIPE_ATTR_TYPE_CUSTOM, label, 0, 0, payload};
}

// The records of a list and the pointer array that names them.
struct AttrList {
  std::vector<std::unique_ptr<uint8_t[]>> records;
  std::vector<void*> pointers;

  explicit AttrList(const std::vector<AttrSpec>& specs) {
    for (const AttrSpec& spec : specs) {
      std::unique_ptr<uint8_t[]> bytes(new uint8_t[QVPIPE_ATTR_SINT32_SIZE]());
      if (spec.kind == QVPIPE_ATTR_TYPE_FLOAT) {
        auto* made = reinterpret_cast<qvpipe_attr_float_t*>(bytes.get());
        made->size = QVPIPE_ATTR_FLOAT_SIZE;
        made->struct_type = spec.kind;
        made->label = spec.label;
        made->value = spec.float_value;
      } else if (spec.kind == QVPIPE_ATTR_TYPE_CUSTOM) {
        auto* made = reinterpret_cast<qvpipe_attr_custom_t*>(bytes.get());
        made->size = QVPIPE_ATTR_CUSTOM_SIZE;
        made->struct_type = spec.kind;
        made->label = spec.label;
        made->payload = spec.payload;
      } else {
        auto* made = reinterpret_cast<qvpipe_attr_sint32_t*>(bytes.get());
        made->size = QVPIPE_ATTR_SINT32_SIZE;
        made->struct_type = spec.kind;
        made->label = spec.label;
        made->value = spec.int_value;
      }
      pointers.push_back(bytes.get());
      records.push_back(std::move(bytes));
    }
  }
  void** data() { return pointers.empty() ? nullptr : pointers.data(); }
  int32_t size() const { return static_cast<int32_t>(pointers.size()); }
};

struct XrayOcObjectSpec {
  qvpipe_rect_s16_t rect;
  std::vector<AttrSpec> attributes;
  const void* source = nullptr;
};

struct XrayOcArrays {
  std::vector<qvpipe_oc_object_t> objects;
  std::vector<std::unique_ptr<AttrList>> lists;
  std::unique_ptr<AttrList> own;
};

// "oc_out" with attributes of any kind per object and the record's own list.
inline std::shared_ptr<qvpipe_output_oc_t> XrayOcRecord(const std::vector<XrayOcObjectSpec>& specs,
                                                        const std::vector<AttrSpec>& own = {},
                                                        int32_t service_type = 0) {
  auto owner = std::make_shared<OwningRecord<qvpipe_output_oc_t, XrayOcArrays>>();
  XrayOcArrays& arrays = owner->arrays;
  arrays.objects.resize(specs.size());
  for (size_t o = 0; o < specs.size(); ++o) {
    arrays.lists.emplace_back(new AttrList(specs[o].attributes));
    qvpipe_oc_object_t& object = arrays.objects[o];
    object.size = QVPIPE_OC_OBJECT_SIZE;
    object.struct_type = QVPIPE_STRUCT_TYPE_OC_OBJECT;
    object.rect = specs[o].rect;
    object.source_info = specs[o].source;
    object.attr_array = arrays.lists.back()->data();
    object.attr_num = arrays.lists.back()->size();
  }
  arrays.own.reset(new AttrList(own));
  owner->record.size = QVPIPE_OUTPUT_OC_SIZE;
  owner->record.struct_type = QVPIPE_STRUCT_TYPE_OC;
  owner->record.meta_attr = arrays.objects.empty() ? nullptr : arrays.objects.data();
  owner->record.obj_num = static_cast<int32_t>(arrays.objects.size());
  owner->record.service_type = service_type;
  owner->record.attr_array = arrays.own->data();
  owner->record.attr_num = arrays.own->size();
  return ShareRecord(owner);
}

// The parameter record of command 4008 with its type records (threshold in
// percent, type); the list points into the same allocation.
struct XrayFrameInfoParam {
  XrayFrameInfo info{};
  std::vector<XrayTypeRecord> records;

  explicit XrayFrameInfoParam(const std::vector<std::pair<int32_t, int32_t>>& thresholds = {}) {
    for (const auto& entry : thresholds) {
      XrayTypeRecord record{};
      record.threshold = entry.first;
      record.type = entry.second;
      records.push_back(record);
    }
    info.type_records = records.empty() ? nullptr : records.data();
    info.type_record_num = static_cast<int32_t>(records.size());
  }
  XrayFrameInfoParam(const XrayFrameInfoParam&) = delete;
  XrayFrameInfoParam& operator=(const XrayFrameInfoParam&) = delete;
};

// A grey picture (one 8-bit plane at addr1) that owns its plane; `stride`
// 0 means the width. The plane holds stride × height bytes.
inline std::shared_ptr<qvvis_pic_v2_t> XrayGreyPicture(int32_t width, int32_t height,
                                                       std::vector<uint8_t> plane,
                                                       int32_t stride = 0, int32_t camera_id = 0) {
  auto owner = std::make_shared<OwningRecord<qvvis_pic_v2_t, std::vector<uint8_t>>>();
  owner->arrays = std::move(plane);
  owner->record.width = width;
  owner->record.height = height;
  owner->record.stride = stride != 0 ? stride : width;
  owner->record.camera_id = camera_id;
  owner->record.size = QVVIS_PIC_V2_SIZE;
  owner->record.buffer_addr1.addr1 = owner->arrays.empty() ? nullptr : owner->arrays.data();
  return ShareRecord(owner);
}

// A seeded texture standing for a long belt image: every row is a chain of
// flat runs 16 to 40 columns long at grey levels 40..250, so each edge is
// one step between two pixels and a strip of a row holds a few distinct
// ones. Window cuts the picture a screen shows at a belt column.
class XrayBelt {
 public:
  XrayBelt(int32_t belt_width, int32_t height, uint32_t seed)
      : width_(belt_width), height_(height), texture_(static_cast<size_t>(belt_width) * height) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> level(40, 250);
    std::uniform_int_distribution<int> run(16, 40);
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = &texture_[static_cast<size_t>(y) * belt_width];
      int32_t x = 0;
      while (x < belt_width) {
        const int32_t end = std::min(belt_width, x + run(random));
        std::memset(row + x, level(random), static_cast<size_t>(end - x));
        x = end;
      }
    }
  }
  // The plane of a width-column picture starting at belt column `offset`.
  std::vector<uint8_t> Window(int32_t offset, int32_t width) const {
    std::vector<uint8_t> plane(static_cast<size_t>(width) * height_);
    for (int32_t y = 0; y < height_; ++y) {
      std::memcpy(&plane[static_cast<size_t>(y) * width],
                  &texture_[static_cast<size_t>(y) * width_ + offset], static_cast<size_t>(width));
    }
    return plane;
  }
  int32_t height() const { return height_; }

 private:
  int32_t width_;
  int32_t height_;
  std::vector<uint8_t> texture_;
};

}  // namespace qv_test
