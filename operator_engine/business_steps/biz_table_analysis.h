// Table analysis step: turns a U-Net's two 640 x 640 ruling-line masks of
// each work record (plane 0 horizontal, plane 1 vertical) into repaired line
// segments, finds the table's ruling positions and, for a table of 8 row and
// 12 column rulings, appends its 60 cells and 3 header and footer regions to
// the entry's detections.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "business_steps/biz_line_masks.h"

class BizTABLEANALYSIS : public BizBASE {
 public:
  // Segments shorter than this along their axis are dropped.
  static constexpr int32_t kSegmentThreshold = 40;

  // Makes the four mask images (a failure is logged; PostProcess then fails).
  BizTABLEANALYSIS() = default;
  ~BizTABLEANALYSIS() override = default;

  // Reads no key; 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Appends each entry's regions and releases every map of the batch. -1 at
  // the first entry without a 640 x 640 map of at least two planes (earlier
  // entries keep their regions, no map is released), or without the mask
  // images or the engine's algorithm-utility handle; else the result of the
  // last line drawing (0).
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

 private:
  // The regions of one binarised entry, in mask coordinates; `draw_result`
  // receives the last drawing's result when lines were drawn.
  std::vector<qvivs_image_rect_t> Analyse(void* alg_handle, qvivs_sdk_utils_mem_hdl mem,
                                          int32_t* draw_result);

  BizLineMaskImages images_;
  std::vector<BizLineSegment> horizontal_;
  std::vector<BizLineSegment> vertical_;
};
