// Placing a region top-left into a model plane (or a plane pair) of h x w
// and padding the rest from it: further columns repeat each row's last
// value, further rows repeat the region's last row. The tiling step may
// hand tiles smaller than the model input; repeating the border keeps the
// model from seeing an edge that is not in the picture.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "algorithms/alg_ig_frame.h"

// `fill_row(y, row0, row1)` writes the region's `copy.cols` values of
// region row y into row0 (and row1 when plane1 is not null). An empty
// region writes nothing: there is no last row or column to repeat.
template <typename T, typename FillRow>
void IgFillPadded(const IgRegionCopy& copy, int32_t h, int32_t w, T* plane0, T* plane1,
                  FillRow fill_row) {
  if (copy.rows <= 0 || copy.cols <= 0 || copy.rows > h || copy.cols > w) return;
  const size_t width = static_cast<size_t>(w);
  const size_t last = static_cast<size_t>(copy.cols) - 1;
  for (int32_t y = 0; y < copy.rows; ++y) {
    T* row0 = plane0 + static_cast<size_t>(y) * width;
    T* row1 = plane1 != nullptr ? plane1 + static_cast<size_t>(y) * width : nullptr;
    fill_row(y, row0, row1);
    std::fill(row0 + last + 1, row0 + width, row0[last]);
    if (row1 != nullptr) std::fill(row1 + last + 1, row1 + width, row1[last]);
  }
  const size_t last_row = static_cast<size_t>(copy.rows - 1) * width;
  for (int32_t y = copy.rows; y < h; ++y) {
    const size_t at = static_cast<size_t>(y) * width;
    std::memcpy(plane0 + at, plane0 + last_row, width * sizeof(T));
    if (plane1 != nullptr) std::memcpy(plane1 + at, plane1 + last_row, width * sizeof(T));
  }
}
