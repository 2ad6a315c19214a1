// Frame maps whose streams of one kind are visited in every order: the
// visit order of a frame's map follows the hash, which differs between the
// 32-bit and 64-bit builds, so a sub-function's answer must not depend on it.
#pragma once

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "calculator/operator_callback.h"

namespace subfunc_test {

// `base` with `records` under `names` (as many), once per permutation p of
// the records: the i-th name the map visits carries records[p[i]].
inline std::vector<qvpipe::OperatorDataMap> InEveryVisitOrder(
    const qvpipe::OperatorDataMap& base, const std::vector<std::string>& names,
    const std::vector<std::shared_ptr<void>>& records) {
  std::vector<size_t> order(records.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::vector<qvpipe::OperatorDataMap> maps;
  do {
    qvpipe::OperatorDataMap map = base;
    for (const std::string& name : names) map[name] = nullptr;
    std::vector<std::string> visited;
    for (const auto& entry : map) {
      if (std::find(names.begin(), names.end(), entry.first) != names.end()) {
        visited.push_back(entry.first);
      }
    }
    // Assigning to present keys leaves the visit order as it is.
    for (size_t i = 0; i < visited.size(); ++i) map[visited[i]] = records[order[i]];
    maps.push_back(std::move(map));
  } while (std::next_permutation(order.begin(), order.end()));
  return maps;
}

}  // namespace subfunc_test
