// The engine's per-object work record (item_in_t), made by a data loader
// from one input and handed by reference to the business steps, the
// algorithm and the result container; and the per-object entry of one model
// batch (item_alg_t). Records are large value objects: append them by move.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_result_objects.h"
#include "engine/side_data.h"
#include "qvivs_pic_img.h"
#include "records/qvpipe_com_obj.h"
#include "records/qvvis_pic_v2.h"

class ControlActionManager;

// A 128-byte record copied along unread (the per-frame information, a
// further side record).
struct item_record128_t {
  uint8_t bytes[128];
};

struct item_point_f_t {
  float x;
  float y;
};

// Made all zero: numbers 0, vectors and strings empty, custom_data null.
struct item_in_t {
  int32_t input_index = 0;
  ControlActionManager* control_panel = nullptr;  // not owned
  // Value-initialised, not `= {}`: braces set only a union's first member,
  // which leaves the upper half of each 8-byte pointer slot of the picture
  // (and the image's padding) as the memory held before on 32-bit builds.
  qvivs_pic_img_t image = qvivs_pic_img_t();
  qvvis_pic_v2_t frame = qvvis_pic_v2_t();
  item_record128_t frame_info = {};
  qvivs_image_rect_t rect = {};  // pixels of image, corners inclusive
  qvpipe_com_obj_t object = {};
  void* src_object = nullptr;  // the input entry that made the record; not owned
  std::vector<item_point_f_t> polygon;
  item_record128_t aux_info = {};
  std::wstring text;  // 32-bit characters
  std::vector<float> raw_data;
  int32_t rect_id = 0;
  std::string note;
  SideData custom_data;  // shared by copies
};

// One object of a model batch: which input it belongs to, its record, and
// the result of each kind (the algorithm fills its own).
struct item_alg_t {
  int32_t input_index = 0;
  void* src_object = nullptr;  // not owned
  item_in_t* item = nullptr;   // the record in the batch vector; not owned
  std::shared_ptr<item_oc_out_t> oc_result;
  std::shared_ptr<item_od_out_t> od_result;
  std::shared_ptr<item_os_out_t> os_result;
  std::shared_ptr<item_tu_out_t> tu_result;
  std::shared_ptr<item_ig_out_t> ig_result;
  std::shared_ptr<item_ak_out_t> ak_result;
  std::shared_ptr<item_lm_out_t> lm_result;
};

// The text in the custom_data of `item` (the bytes the text loaders leave
// there); null when it holds none.
inline const std::string* ItemCustomText(const item_in_t& item) {
  return item.custom_data.Get<std::string>();
}

// Higher object confidence first; equal confidences are not ordered.
bool ItemConfidenceGreater(const item_in_t& a, const item_in_t& b);
// Reading order of the centres of the first four polygon points' bounding
// boxes (bounds truncated to integers): smaller y first, then smaller x.
bool ItemReadingOrderLess(const item_in_t& a, const item_in_t& b);
