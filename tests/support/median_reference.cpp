/*
 * Computes a k by k median of a row-major picture by sorting each window in full; positions
 * outside the picture take the nearest edge value.
 */
#include "qv_test/median_reference.h"

#include <algorithm>
#include <cstddef>

namespace qv_test {

std::vector<double> ReplicatedMedian(const std::vector<double>& values, int rows, int cols, int k) {
  std::vector<double> out;
  out.reserve(values.size());
  std::vector<double> window;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      window.clear();
      // Integer division gives an odd window: k = 3 runs -1..1, and k = 4 runs -2..2.
      for (int dy = -k / 2; dy <= k / 2; ++dy)
        for (int dx = -k / 2; dx <= k / 2; ++dx) {
          const int sy = std::min(std::max(y + dy, 0), rows - 1);
          const int sx = std::min(std::max(x + dx, 0), cols - 1);
          window.push_back(values[static_cast<size_t>(sy) * static_cast<size_t>(cols) +
                                  static_cast<size_t>(sx)]);
        }
      std::sort(window.begin(), window.end());
      out.push_back(window[window.size() / 2]);
    }
  return out;
}

}  // namespace qv_test
