// Feature outputs: every model output is a (rows, c, h, w) float tensor and
// each entry gets an owned copy of its row of every output, in the model's
// output order. AlgFE keeps them in the classification result, AlgPATCHCORE
// in the detection result.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "algorithms/alg_base.h"
#include "algorithms/alg_result_objects.h"

// How CopyFeatureOutputs reports: `function` (may be null) goes in
// brackets before every Error line; `typed_output` (may be empty) sees each
// output whose blob type passed, before its rows are read.
struct FeatureCopyOptions {
  const char* function = nullptr;
  std::function<void(const ModelOutput&)> typed_output;
};

// The maps of every output of `model`, appended per entry through `feats`
// (entry index -> its map list). 0 (also without outputs), -1 or -2 after
// an Error line; maps of earlier outputs stay.
int32_t CopyFeatureOutputs(ModelBASE* model, size_t entries,
                           std::vector<std::vector<item_feat_t>*>& feats,
                           const FeatureCopyOptions& options = FeatureCopyOptions());

class AlgFE : public AlgBASE {
 public:
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
};

class AlgPATCHCORE : public AlgBASE {
 public:
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
};
