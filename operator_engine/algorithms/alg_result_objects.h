// The per-object result objects that an algorithm leaves in a batch entry
// (item_alg_t), business steps rewrite and the result containers copy. Plain
// data: value semantics, made empty with std::make_shared.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qvivs_pic_img.h"

// One feature map: c x h x w floats owned through their own shared pointer.
struct item_feat_t {
  int32_t c = 0;
  int32_t h = 0;
  int32_t w = 0;
  std::shared_ptr<float> data;
};

// One detection (152 bytes): box, polygon points (x low, y high 16 bits),
// class, three decoder words and score.
struct item_od_obj_t {
  qvivs_image_rect_t rect;
  int32_t point_num;
  uint32_t points[30];
  int32_t label;
  int32_t ext[3];
  float confidence;
};
static_assert(sizeof(item_od_obj_t) == 152, "detection entry");

// A polygon point of item_od_obj_t: x in the low and y in the high 16 bits,
// both signed.
inline uint32_t PackOdPoint(int16_t x, int16_t y) {
  return static_cast<uint32_t>(static_cast<uint16_t>(x)) |
         (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

struct item_od_out_t {
  std::vector<item_od_obj_t> objs;
  std::vector<item_feat_t> feats;
};

// One classification entry.
struct item_oc_cls_t {
  int32_t bold_type;
  int32_t sub_type;
  float confidence;
};

struct item_oc_out_t {
  qvivs_image_rect_t rect = {};
  std::vector<item_oc_cls_t> cls;
  std::vector<item_feat_t> feats;
};

// One segmentation instance with a full-picture mask.
struct item_os_inst_t {
  qvivs_image_rect_t rect = {};
  std::shared_ptr<uint8_t> mask;
  int32_t label = 0;
  float confidence = 0.0f;
  int32_t coarse_type = 0;
  int32_t sub_type = 0;
};

struct item_os_out_t {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  int32_t bits = 0;
  std::shared_ptr<uint8_t> data;
  int32_t reserved = 0;
  std::map<int32_t, int32_t> sem_obj_types;
  std::map<int32_t, int32_t> sem_obj_subtypes;
  std::vector<item_os_inst_t> instances;
};

// One text-understanding entity: its type, first and last character and
// quadrilateral.
struct item_tu_entity_t {
  int32_t type;
  int32_t first;
  int32_t last;
  int32_t quad[4];
};

struct item_tu_out_t {
  const int32_t* text = nullptr;  // 32-bit character codes of the whole text
  int32_t text_count = 0;         // codes in `text`
  std::vector<item_tu_entity_t> entities;
};

struct item_ig_out_t {
  int32_t reserved0 = 0;
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t elem_bytes = 0;
  void* data = nullptr;
  int32_t reserved1 = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  int32_t color_space = 0;
  int32_t reserved2[2] = {};
  std::shared_ptr<uint8_t> data_owner;  // keeps `data` alive when the object owns it
  size_t data_bytes = 0;                // bytes readable at `data`; readers stop there
};

struct item_ak_point_t {
  int32_t words[4];
};

struct item_ak_heatmap_t {
  int32_t dims[3] = {};
  std::shared_ptr<float> data;
};

// Key points and heat maps of one object with its description.
struct item_ak_obj_t {
  std::vector<item_ak_point_t> points;
  std::vector<item_ak_heatmap_t> heatmaps;
  int32_t kp_num = 0;  // key points per object of the decoder (heat maps)
  uint8_t object[128] = {};
};

// A key point's words: x, y (pixels), an auxiliary word, score.
inline item_ak_point_t MakeAkPoint(float x, float y, int32_t aux, float score) {
  item_ak_point_t point;
  std::memcpy(&point.words[0], &x, sizeof(x));
  std::memcpy(&point.words[1], &y, sizeof(y));
  point.words[2] = aux;
  std::memcpy(&point.words[3], &score, sizeof(score));
  return point;
}

struct item_ak_out_t {
  std::vector<item_ak_obj_t> objs;
};

// The texts generated for one item, in order; readers take the first.
struct item_lm_out_t {
  std::vector<std::string> texts;
};
