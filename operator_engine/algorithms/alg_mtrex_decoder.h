// The prompt-driven box decoder: its model takes the picture, a block of
// prompt embeddings (one row per kind of object, from the prompt feature
// database or the built-in embedding) and a mask of the rows in use, and
// answers a fixed number of candidate boxes, each with a score and the
// prompt row it matched. The candidates become one detection list, after
// a score threshold and greedy suppression of overlapping boxes.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/alg_base.h"
#include "algorithms/alg_prompt_db.h"

class AlgMTREXDECODER : public AlgBASE {
 public:
  AlgMTREXDECODER();
  // The database keys, "inference_w", "inference_h" (all logged), then the
  // empty embedding and the query record: 0, -1 or -1009.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // PreProcess, the prompts of every item (the model runs with the last
  // item's), Run, PostProcess; the first failing step's code.
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override;
  // Every detection of the batch lands in the first entry; the others get
  // empty results. -1 when an output cannot be read.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
  // Kind 7 sets the threshold (1 - value / 100; below 1 the base value),
  // kinds 2005 and 2006 go to the database, others 0.
  int32_t Control(int32_t kind, const void* payload) override;

  // Fills "prompt_embeddings" and "logits_attn_mask" for `item`. 0; -1041
  // for a camera never given database ids; -1 without those inputs; else
  // the database's code.
  int32_t gatherPromptFeature(const item_in_t& item);

  float Threshold() const { return threshold; }
  float Scale() const { return scale; }
  const std::vector<int32_t>& PromptLabels() const { return prompt_labels; }
  const PromptFeatureDB& PromptDB() const { return prompt_db; }

 private:
  struct Candidate {
    float score;
    int32_t label;
    int32_t x1, y1, x2, y2;
    int32_t suppressed;
  };
  class MaskRows;

  // The candidate j of the three outputs, false when it is not kept.
  bool ReadCandidate(const float* boxes, const float* labels, const float* scores, int64_t j,
                     Candidate* candidate) const;

  float base_threshold = 0.3f;
  float threshold = 0.3f;
  float scale = 1.0f;
  int32_t image_height = 0;
  int32_t image_width = 0;
  int32_t inference_w = 1280;
  int32_t inference_h = 1280;
  PromptFeatureDB prompt_db;
  std::vector<int32_t> prompt_labels;
  std::vector<Candidate> candidates_;  // reused by every PostProcess
};
