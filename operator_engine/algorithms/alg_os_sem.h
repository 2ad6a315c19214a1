// Semantic segmentation: the model scores every class at every pixel; each
// entry gets the best class per pixel as an 8-bit mask at model size.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/alg_base.h"

class AlgOSSEM : public AlgBASE {
 public:
  // The one (rows, K, H, W) output, K below 255. 0, or -1 after an Error
  // line; its work matrices are gone on every path.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
};
