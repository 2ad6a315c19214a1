// The open-vocabulary detector: besides the picture its model takes a block
// of prompt feature vectors (input "texts"), one row per kind of object, and
// a detection's class index is a row of that block. The rows come from the
// prompt feature database; decoding and the box rows are AlgYOLO's.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/alg_prompt_db.h"
#include "algorithms/alg_yolo.h"

class AlgYOLOWORLD : public AlgYOLO {
 public:
  AlgYOLOWORLD();
  // AlgYOLO's decoding; with database prompts a detection's label is the
  // object label of the table entry its class index names.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
  // The database keys, the empty embedding and the query record: 0, -1 or
  // -1009 (the operator is then not created).
  int32_t ReadParams(const rapidjson::Value& params) override;
  // PreProcess, the prompts of every item (each refills the input from its
  // start: the model runs with the last item's), Run, PostProcess.
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override;
  // Kind 7 sets every class's threshold to 1 - sensitivity / 100 (0.2 below
  // 1); kinds 2005 and 2006 go to the database; others 0.
  int32_t Control(int32_t kind, const void* payload) override;

  const PromptFeatureDB& PromptDB() const { return prompt_db; }

 protected:
  bool DetectionLabel(int32_t batch, int32_t class_id, int32_t* label) const override;

 private:
  float default_threshold = 0.2f;
  PromptFeatureDB prompt_db;
};
