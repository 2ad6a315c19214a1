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

  // Forgets the previous call's inputs.
  void StartCall() override;
  // Keeps the boxes, scores and source picture of one input (the records'
  // input_index), apart from every other input's. 0.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // Rebuilds output k from input k's records. 0; -1 (Error line, that
  // record left as it was) for an output of another kind or when the record
  // and its input's records leave a read or write out of bounds. Every
  // output is rebuilt or refused on its own; the first failing code is
  // returned.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

 private:
  using Boxes = std::array<qvivs_image_rect_t, 4>;

  // What PreProcess kept of one input.
  struct InputLayers {
    std::vector<Boxes> box_lists;
    std::vector<std::vector<float>> score_lists;
    const qvvis_pic_v2_t* source = nullptr;
    int32_t source_width = 0;
    int32_t source_height = 0;
    int32_t source_stride = 0;
    int32_t record_count = 0;
  };

  // True when the record and the input's records keep every read and write
  // in bounds.
  static bool WithinLimits(const InputLayers& input, const qvpipe_output_ig_t* record,
                           int32_t columns);
  int32_t Rebuild(void* output, size_t position);

  // By input_index; emptied at the start of each call.
  std::vector<InputLayers> inputs_;
};
