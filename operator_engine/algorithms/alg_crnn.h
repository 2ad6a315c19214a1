// Text-line recognition: the model scores every character class at every
// time step of a line picture, and the greedy decoding keeps each step's
// best class, drops low scores, blanks and repeats. Each recognised
// character becomes one class entry (its class index and score); the
// algorithm holds no character table.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/alg_base.h"

class AlgCRNN : public AlgBASE {
 public:
  // The base's PreProcess, whose result is passed on: a refused input must
  // fail the batch, not let the model decode the previous one's pictures.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // The model's one output holds (rows, 1, T, K) scores, rows from the
  // first. 0, or -1 after an Error line.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
  // "activation_thresh" (float), "blank_index" (int); 0 whatever was found.
  int32_t ReadParams(const rapidjson::Value& params) override;

 protected:
  float activation_thresh = 0.5f;  // least score of a step whose character counts
  int32_t blank_index = 0;
};
