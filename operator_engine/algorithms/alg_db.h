// Text detection from a segmentation model's text-probability maps: each
// map is binarised, the outer contours of its text regions become rotated
// rectangles, grown by a distance that follows their area and perimeter,
// scored by the probabilities inside, and reported as four-point
// detections in the item's picture.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/alg_base.h"
#include "algorithms/text_box_geometry.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

class AlgDB : public AlgBASE {
 public:
  // Makes the contour finder's 32 KiB work buffer and the geometry's work
  // arrays.
  AlgDB();
  // Destroys the mask and the work buffer; the arrays go with the object.
  ~AlgDB() override;

  // The model's one output holds one H x W float map per item, dimensions
  // (rows, 1, H, W), rows from the first. 0, or -1 after an Error line when
  // the output is not such a map for every entry.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
  // "box_thresh", "score_thresh", "unclip_ratio" (floats); 0 whatever was
  // found.
  int32_t ReadParams(const rapidjson::Value& params) override;

 protected:
  qvivs_alg_utils_find_contours_param_tag contour_param;
  qvivs_alg_utils_find_contours_result_tag contour_result;
  qvop_buffer_t work_buffer = nullptr;
  qvop_matrix_t mask = nullptr;  // H x W, 8 bits; made by the first map
  float unclip_ratio = 1.5f;
  float box_thresh = 0.4f;    // least score of a reported box
  float score_thresh = 0.3f;  // binarisation threshold and the score's floor
  text_box_geometry::TextBoxWork box_work;

 private:
  // The mask for an H x W map, made or re-made when the size differs; its
  // host address with CPU write access declared, or null.
  uint8_t* PrepareMask(int32_t height, int32_t width);
};
