// Key-point heat maps: each model output holds K heat maps of one object;
// the best inner cell of each map, shifted a quarter pixel towards its
// larger neighbours, becomes a key point in the pixels of the item's
// picture.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/alg_base.h"
#include "rapidjson/document.h"

class AlgPOSE : public AlgBASE {
 public:
  // Any section; 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Output i into entry i (outputs beyond the entries are not read). 0; -1
  // for a wrong blob type or range, -2 for a missing address, each after
  // its Error line. An entry whose region or fitted size is empty gets no
  // object (Error line).
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
};
