// Object classification: the model ends in a top-N node and every top-N
// row becomes one class entry of the item it names.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/alg_base.h"

class AlgOC : public AlgBASE {
 public:
  // The model's one top-N output; rows whose batch index names no entry are
  // skipped with a Warning. 0, -1 for a wrong output, -2 for an unreadable
  // one, each after its Error line.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
};
