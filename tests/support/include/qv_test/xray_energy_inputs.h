// Builders of what the dual-energy X-ray sub-functions read: pictures of
// two 16-bit planes with their own memory, the "multidata_out" record over
// pictures, the "os_out" record of segmented objects with masks and a
// class map, and the text of a resize-list update file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qv_test/loader_inputs.h"
#include "records/qvivs_input_frames.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvvis_pic_v2.h"

namespace qv_test {

// A picture of two 16-bit planes (A at addr1, B at addr2), `stride`
// samples per row (0: the width).
class EnergyPicture {
 public:
  using Sample = std::function<uint16_t(int32_t row, int32_t col)>;

  EnergyPicture(int32_t width, int32_t height, const Sample& a, const Sample& b, int32_t stride = 0)
      : stride_(stride != 0 ? stride : width),
        a_(static_cast<size_t>(stride_) * static_cast<size_t>(height)),
        b_(a_.size()) {
    for (int32_t r = 0; r < height; ++r) {
      for (int32_t c = 0; c < stride_; ++c) {
        a_[At(r, c)] = a(r, c);
        b_[At(r, c)] = b(r, c);
      }
    }
    picture_.width = width;
    picture_.height = height;
    picture_.stride = stride_;
    picture_.word3 = 2;
    picture_.color_space = 26;
    picture_.size = QVVIS_PIC_V2_SIZE;
    picture_.buffer_addr1.addr1 = a_.data();
    picture_.buffer_addr1.addr2 = b_.data();
  }
  EnergyPicture(int32_t width, int32_t height, uint16_t a, uint16_t b)
      : EnergyPicture(
            width, height, [a](int32_t, int32_t) { return a; },
            [b](int32_t, int32_t) { return b; }) {}
  EnergyPicture(const EnergyPicture&) = delete;
  EnergyPicture& operator=(const EnergyPicture&) = delete;

  qvvis_pic_v2_t* get() { return &picture_; }
  uint16_t a(int32_t row, int32_t col) const { return a_[At(row, col)]; }
  uint16_t b(int32_t row, int32_t col) const { return b_[At(row, col)]; }
  void SetPlacement(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    picture_.placement.ul.x = left;
    picture_.placement.ul.y = top;
    picture_.placement.lr.x = right;
    picture_.placement.lr.y = bottom;
  }

 private:
  size_t At(int32_t row, int32_t col) const {
    return static_cast<size_t>(row) * static_cast<size_t>(stride_) + static_cast<size_t>(col);
  }

  int32_t stride_;
  std::vector<uint16_t> a_;
  std::vector<uint16_t> b_;
  qvvis_pic_v2_t picture_{};
};

struct MultidataArrays {
  std::vector<qvivs_input_data_tag> entries;
};

// "multidata_out" over the given pictures (not owned), one entry each.
inline std::shared_ptr<qvivs_input_tag> MultidataRecord(
    const std::vector<qvvis_pic_v2_t*>& pictures,
    uint32_t data_type = QVIVS_INPUT_DATA_TYPE_FRAMES) {
  auto owner = std::make_shared<OwningRecord<qvivs_input_tag, MultidataArrays>>();
  owner->arrays.entries.resize(pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    owner->arrays.entries[i].size = sizeof(qvivs_input_data_tag);
    owner->arrays.entries[i].payload = pictures[i];
  }
  owner->record.size = sizeof(qvivs_input_tag);
  owner->record.data_type = data_type;
  owner->record.num_frame = static_cast<int32_t>(pictures.size());
  owner->record.data = owner->arrays.entries.empty() ? nullptr : owner->arrays.entries.data();
  return ShareRecord(owner);
}

// One segmented object: class, rectangle, mask (rows of `mask_width`
// bytes; empty for none) and source.
struct SegInstance {
  int32_t sub_type;
  qvpipe_rect_s16_t rect;
  std::vector<uint8_t> mask;
  int32_t mask_width;
  const void* source = nullptr;
};

// A full mask of w x h ones.
inline std::vector<uint8_t> FullMask(int32_t w, int32_t h) {
  return std::vector<uint8_t>(static_cast<size_t>(w) * static_cast<size_t>(h), 1);
}

struct SegArrays {
  std::vector<qvpipe_seg_instance_t> instances;
  std::vector<std::vector<uint8_t>> masks;
  qvpipe_seg_mask_t class_map{};
  std::vector<uint8_t> classes;
};

// "os_out" with the objects and, when `classes` is given, a class map of
// map_width columns.
inline std::shared_ptr<qvpipe_output_os_t> OsRecord(const std::vector<SegInstance>& items,
                                                    std::vector<uint8_t> classes = {},
                                                    int32_t map_width = 0) {
  auto owner = std::make_shared<OwningRecord<qvpipe_output_os_t, SegArrays>>();
  SegArrays& arrays = owner->arrays;
  arrays.instances.resize(items.size());
  arrays.masks.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    arrays.masks.push_back(items[i].mask);
    qvpipe_seg_instance_t& instance = arrays.instances[i];
    instance.size = sizeof(qvpipe_seg_instance_t);
    instance.struct_type = QVPIPE_STRUCT_TYPE_SEG;
    instance.rect = items[i].rect;
    instance.sub_type = items[i].sub_type;
    instance.source_info = items[i].source;
    if (!arrays.masks.back().empty()) {
      instance.mask = arrays.masks.back().data();
      instance.mask_width = items[i].mask_width;
      instance.mask_height = static_cast<int32_t>(arrays.masks.back().size()) / items[i].mask_width;
    }
  }
  owner->record.size = sizeof(qvpipe_output_os_t);
  owner->record.struct_type = QVPIPE_STRUCT_TYPE_SEG;
  owner->record.instances = arrays.instances.empty() ? nullptr : arrays.instances.data();
  owner->record.instance_num = static_cast<int32_t>(arrays.instances.size());
  if (!classes.empty()) {
    arrays.classes = std::move(classes);
    arrays.class_map.width = map_width;
    arrays.class_map.height = static_cast<int32_t>(arrays.classes.size()) / map_width;
    arrays.class_map.stride = map_width;
    arrays.class_map.bits = 8;
    arrays.class_map.data = arrays.classes.data();
    owner->record.mask = &arrays.class_map;
  }
  return ShareRecord(owner);
}

inline std::string ResizeListJson(const std::vector<int32_t>& lengths) {
  std::string text = R"({"ImEffect": {"Resize": {"resize_list": [)";
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(lengths[i]);
  }
  return text + "]}}}";
}

// A packed RGB picture (`pixels` bytes, 3 per pixel, black when empty)
// whose companion is `companion` (not owned).
class Rgb24Picture {
 public:
  Rgb24Picture(int32_t width, int32_t height, qvvis_pic_v2_t* companion,
               std::vector<uint8_t> pixels = {})
      : pixels_(std::move(pixels)) {
    pixels_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    picture_.width = width;
    picture_.height = height;
    picture_.stride = width * 3;
    picture_.word3 = 1;
    picture_.color_space = QVIVS_COLORSPACE_RGB24;
    picture_.size = QVVIS_PIC_V2_SIZE;
    picture_.buffer_addr1.addr1 = pixels_.data();
    picture_.companion = companion;
  }
  Rgb24Picture(const Rgb24Picture&) = delete;
  Rgb24Picture& operator=(const Rgb24Picture&) = delete;

  // A record over this picture, which must outlive it.
  std::shared_ptr<qvvis_pic_v2_t> record() {
    return std::shared_ptr<qvvis_pic_v2_t>(&picture_, [](qvvis_pic_v2_t*) {});
  }

 private:
  std::vector<uint8_t> pixels_;
  qvvis_pic_v2_t picture_{};
};

}  // namespace qv_test
