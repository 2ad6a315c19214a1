// Inpainting of listed picture columns in 16-bit pictures: the listed
// columns are set to 1.0 in the first model plane and marked in the second,
// and the model paints them in. With no column listed no model runs and
// each result is the tile itself, padded to the model input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algorithms/alg_ig_frame.h"

class AlgIP : public AlgBASE {
 public:
  // Keys "mode" and "line_index" (numbers, appended). Always 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Builds the column mask once (the first item's width), stages every
  // 16-bit item's region with the mask, padded to the model plane, and
  // hands the slices to the model's first input. 0; -1 for a model input
  // that cannot be read or has no second plane.
  int32_t PreProcess(std::vector<item_in_t>& batch) override;
  // One 16-bit result per output row and item, or, when no model ran, per
  // entry from its item's region. 0; -1 (output count or type, unreadable
  // model input); -2 (unreadable output).
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
  // PreProcess and Run only while columns are listed; PostProcess always.
  int32_t Forward(std::vector<item_in_t>& batch, std::vector<item_alg_t>& results) override;
  // Kind 14004 reloads "InpaintingCfgIP" while `mode` is "IP".
  int32_t Control(int32_t kind, const void* payload) override;

  const std::string& mode_value() const { return mode; }
  const std::vector<float>& line_index_value() const { return line_index; }
  const std::vector<float>& line_mask_value() const { return line_mask; }
  const IgStagingBuffer& staging() const { return input_buffer; }

 private:
  static const char* ControlSection(AlgBASE* alg);
  void BuildLineMask(int32_t width);
  void StageItem(const item_in_t& item, float* block);
  // The result of an entry when no model ran: its region's own samples.
  void PaddedRegion(const item_in_t& item, int32_t h, int32_t w, item_ig_out_t* result) const;

  std::string mode;
  IgStagingBuffer input_buffer;
  std::vector<float> line_index;
  std::vector<float> line_mask;
};
