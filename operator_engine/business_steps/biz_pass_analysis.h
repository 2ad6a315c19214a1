// Pass layout step: reads a U-Net's two 640 x 640 ruling-line masks of each
// work record (plane 0 horizontal, plane 1 vertical) of a fixed page layout
// and appends the header band, the right-hand cells of the top 2 x 2 block
// and the inner table cells as four-point detections with layout classes.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "business_steps/biz_line_masks.h"
#include "business_steps/biz_pass_layout.h"

class BizPASSANALYSIS : public BizBASE {
 public:
  // Horizontal segments must span more than this along x.
  static constexpr int32_t kSegmentThreshold = 32;

  // Makes the four mask images (a failure is logged; PostProcess then fails).
  BizPASSANALYSIS() = default;
  // Destroys the four images, then the BizBASE part.
  ~BizPASSANALYSIS() override = default;

  // Reads no key; 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Appends each entry's layout polygons and releases every map of the
  // batch; 0. -1 at the first entry without a 640 x 640 map of at least two
  // planes (earlier entries keep theirs, no map is released), or without the
  // mask images or the engine's algorithm-utility handle.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

 private:
  // The polygons of one binarised entry in mask coordinates; empty when the
  // crossings do not form the layout's grid.
  void Analyse(void* alg_handle, qvivs_sdk_utils_mem_hdl mem);

  BizLineMaskImages images_;
  std::vector<BizLineSegment> segments_;
  std::vector<qvivs_image_rect_t> lines_;
  std::vector<qvivs_image_point_t> crossings_;
  std::vector<BizPassQuad> polygons_;
};
