// Noise reduction: a float model takes each tile as two planes, the
// normalised samples and a noise level per sample, and returns the cleaned
// plane, converted back to the tile's 8- or 16-bit samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algorithms/alg_ig_frame.h"

class AlgNR : public AlgBASE {
 public:
  // Keys "noise_mode", "intensity", "mapping"; absent or mistyped keys keep
  // the member (Info lines). Segments append; the table is rebuilt from all
  // of them when "mapping" is read. Always 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Stages every item's region top-left into its slice of the staging
  // buffer (planes clipped to the model input, items past its batch left
  // out) and hands the slices to the model's first input. 0; -1 for a model
  // input without two planes.
  int32_t PreProcess(std::vector<item_in_t>& batch) override;
  // One result per output row and item: the output's plane 0 as samples of
  // the item's depth. 0, -1 (output count or type), -2 (unreadable output).
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
  // Kind 14004 reloads from the file's "NoiseCfg" section.
  int32_t Control(int32_t kind, const void* payload) override;

  const std::string& noise_mode_value() const { return noise_mode; }
  float intensity_value() const { return intensity; }
  const float* table() const { return noise_table; }
  const IgStagingBuffer& staging() const { return input_buffer; }

 private:
  void RebuildTable();

  std::string noise_mode;
  float intensity = 0.0f;
  std::vector<std::vector<float>> segments;
  IgStagingBuffer input_buffer;
  // Entries no segment covers stay 0.
  float noise_table[256] = {};
};
