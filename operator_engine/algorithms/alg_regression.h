// Counting regression: per camera a history of feature vectors made from
// the upstream objects, the breeding parameters the host sends and the
// local hour; the model's top-N rows become class entries completed with a
// reference value from the breeding parameters.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "algorithms/alg_base.h"

class AlgREGRESSION : public AlgBASE {
 public:
  // Kind 1035 keeps the 128-byte breeding record under its camera (word
  // 2); 0. Other kinds -6. Start, end and result lines at Info.
  int32_t Control(int32_t kind, const void* payload) override;
  // Features of the first item's upstream objects into the camera's
  // history, the history into "data", the sequence flags into "clip". 0;
  // -1 when the picture time cannot be converted.
  int32_t PreProcess(std::vector<item_in_t>& batch) override;
  // One class entry per top-N row with its reference value. 0, -1 or -2.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  static constexpr size_t kHistoryLength = 30;

 private:
  using Record = std::array<int32_t, 32>;
  Record current_{};
  std::map<int32_t, std::deque<std::vector<int32_t>>> history_;
  std::map<int32_t, Record> breeding_;
  int32_t not_ready_ = 0;
};
