// The box-prompt encoder: its model takes the whole picture and, in
// "prompt_bboxes", one box per work item in the model's input pixels, and
// answers feature maps that each entry receives as AlgFE's do.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "algorithms/alg_base.h"

// The prompt encoders' PostProcess: an empty classification result per
// entry, an Error line when the model has not exactly one output, then
// every output's rows as feature maps of their entries (AlgFE's copy, with
// "[PostProcess]" in its Error lines). `typed_output` (may be empty) sees
// each output whose blob type passed. 0, -1 or -2.
int32_t CopyPromptFeatureOutputs(ModelBASE* model, std::vector<item_alg_t>& results,
                                 const std::function<void(const ModelOutput&)>& typed_output = {});

class AlgMTREXPROMPTENCODER : public AlgBASE {
 public:
  // "inference_w" then "inference_h" (logged); 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Hands the whole pictures (or the raw data) to the first input and the
  // items' boxes, divided by the picture's scale, to "prompt_bboxes", one
  // row per item up to 128 and the input's rows; later rows keep what they
  // held. 0; -1 without that input; a refused picture input's code.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // Every output's rows as feature maps of their entries. 0; -1 or -2 after
  // an Error line (maps of earlier outputs stay).
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  float Scale() const { return scale; }
  int32_t BoxCount() const { return box_count; }

 private:
  int32_t box_count = 0;
  float scale = 1.0f;
  int32_t inference_w = 1280;
  int32_t inference_h = 1280;
};
