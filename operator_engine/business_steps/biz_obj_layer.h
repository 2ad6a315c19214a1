// Object layers of tiled X-ray pictures: stitches the 640-wide tiles of each
// tile row side by side, cuts every layer out of its stitched picture with a
// mask from the layer's scores, and rebuilds the picture record as the whole
// source picture (layer pixels from the fifth picture) and one cut-out per
// layer found.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "records/qvpipe_payload_records.h"

class BizOBJLAYER : public BizBASE {
 public:
  BizOBJLAYER() = default;

  int32_t PreProcess(std::vector<item_in_t>& items) override;
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

 private:
  using Boxes = std::array<qvivs_image_rect_t, 4>;

  // True when the record and the call's inputs keep every read and write in
  // bounds.
  bool WithinLimits(const qvpipe_output_ig_t* record, int32_t columns) const;

  std::vector<Boxes> box_lists;
  std::vector<std::vector<float>> score_lists;
  const qvvis_pic_v2_t* source = nullptr;
  int32_t source_width = 0;
  int32_t source_height = 0;
  int32_t source_stride = 0;
  int32_t record_count = 0;
};
