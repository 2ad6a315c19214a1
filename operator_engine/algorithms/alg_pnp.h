// Noise reduction with energy-dependent noise maps: a float model takes each
// tile as the normalised samples and a noise level per sample from one of
// three tables (the tile's energy label picks "high" or "low" when two are
// configured), with a validity mask and border padding; planar RGB tiles get
// a constant noise plane. The darkest input samples are kept as they went in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algorithms/alg_ig_frame.h"

class AlgPNP : public AlgBASE {
 public:
  // Keys "mode", "noise_mode", "intensity" (a float, or one or two
  // numbers), "mapping" (read by the intensity count in force). Absent or
  // mistyped keys keep the members. Always 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Stages every item's region top-left into its slice of the staging
  // buffer, padded to the model plane (16-bit pictures, one or two planes)
  // or not (planar RGB, four planes), and hands the slices to the model's
  // first input. 0; -1 for a model input that cannot be read.
  int32_t PreProcess(std::vector<item_in_t>& batch) override;
  // One result per output row and item: 16-bit pictures from plane 0 with
  // the darkest input samples kept, RGB pictures from the first three
  // planes. 0; -1 (output count, type, too few planes for RGB); -2
  // (unreadable output).
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
  // Kind 14004 reloads "NoiseCfgSR" or "NoiseCfgDN" as `mode` says.
  int32_t Control(int32_t kind, const void* payload) override;

  const std::string& noise_mode_value() const { return noise_mode; }
  const std::string& mode_value() const { return mode; }
  float intensity_value() const { return intensity; }
  float intensity_count_value() const { return intensity_count; }
  float intensity_low_value() const { return intensity_low; }
  float intensity_high_value() const { return intensity_high; }
  const float* table() const { return noise_table; }
  const float* table_low() const { return noise_table_low; }
  const float* table_high() const { return noise_table_high; }
  size_t segment_count() const { return segments.size(); }
  size_t segment_low_count() const { return segments_low.size(); }
  size_t segment_high_count() const { return segments_high.size(); }
  const IgStagingBuffer& staging() const { return input_buffer; }

 private:
  static const char* ControlSection(AlgBASE* alg);
  // The table for an item's energy label.
  const float* TableFor(const item_in_t& item) const;
  // Stages one item into `block`; what is refused is logged and left.
  void StageItem(const item_in_t& item, float* block);

  std::string noise_mode;
  std::string mode;
  float intensity = 0.0f;
  std::vector<std::vector<float>> segments;
  IgStagingBuffer input_buffer;
  // Entries no segment covers stay 0.
  float noise_table[256] = {};
  float intensity_count = 1.0f;
  float intensity_low = 0.0f;
  float intensity_high = 0.0f;
  std::vector<std::vector<float>> segments_low;
  std::vector<std::vector<float>> segments_high;
  float noise_table_low[256] = {};
  float noise_table_high[256] = {};
};
