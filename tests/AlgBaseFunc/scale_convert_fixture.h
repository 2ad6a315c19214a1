// Planes and bands for the scale-and-convert kernel tests: source planes of
// exact size (so reading past a plane shows under asan), destination planes
// with guard bytes after every row and after the plane, and the argument
// arrays of one kernel call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "algutils/ScaleConvertTables.h"

namespace scale_convert_test {

constexpr uint8_t kGuard = 0xA5;
constexpr int kGuardBytes = 8;

// rows x row_bytes; `guard` bytes of kGuard after every row and one whole
// guard row after the last.
struct Plane {
  Plane() = default;
  Plane(int rows_in, int row_bytes_in, int guard)
      : rows(rows_in),
        row_bytes(row_bytes_in),
        step(row_bytes_in + guard),
        data(static_cast<size_t>(step) * rows_in + (guard > 0 ? step : 0), kGuard) {}

  uint8_t* Row(int r) { return data.data() + static_cast<size_t>(r) * step; }
  const uint8_t* Row(int r) const { return data.data() + static_cast<size_t>(r) * step; }
  uint8_t& At(int r, int x) { return Row(r)[x]; }
  uint8_t At(int r, int x) const { return Row(r)[x]; }

  void Randomize(std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < row_bytes; ++x) At(r, x) = static_cast<uint8_t>(byte(rng));
  }
  void Fill(uint8_t value) {
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < row_bytes; ++x) At(r, x) = value;
  }
  // Index of the first guard byte that changed, or -1.
  long ChangedGuard() const {
    for (size_t i = 0; i < data.size(); ++i) {
      const bool inside =
          static_cast<int>(i / step) < rows && static_cast<int>(i % step) < row_bytes;
      if (!inside && data[i] != kGuard) return static_cast<long>(i);
    }
    return -1;
  }

  int rows = 0;
  int row_bytes = 0;
  int step = 0;
  std::vector<uint8_t> data;
};

// Source planes are exact (no guard), destination planes guarded.
inline Plane SourcePlane(int rows, int row_bytes) { return Plane(rows, row_bytes, 0); }
inline Plane DestinationPlane(int rows, int row_bytes) {
  return Plane(rows, row_bytes, kGuardBytes);
}

// The four-entry arrays of one kernel call over up to four planes a side.
struct KernelCall {
  const uint8_t* src[algutils::kScaleConvertMaxPlanes] = {};
  int32_t src_step[algutils::kScaleConvertMaxPlanes] = {};
  uint8_t* dst[algutils::kScaleConvertMaxPlanes] = {};
  int32_t dst_step[algutils::kScaleConvertMaxPlanes] = {};

  KernelCall(std::vector<Plane>& from, std::vector<Plane>& to) {
    for (size_t i = 0; i < from.size(); ++i) {
      src[i] = from[i].Row(0);
      src_step[i] = from[i].step;
    }
    for (size_t i = 0; i < to.size(); ++i) {
      dst[i] = to[i].Row(0);
      dst_step[i] = to[i].step;
    }
  }
  void Run(algutils::ScaleConvertRowFunc kernel, int32_t width) const {
    kernel(src, src_step, dst, dst_step, width);
  }
};

// Guard bytes of every destination plane intact.
inline void ExpectGuardsIntact(const std::vector<Plane>& planes) {
  for (size_t i = 0; i < planes.size(); ++i)
    EXPECT_EQ(planes[i].ChangedGuard(), -1) << "plane " << i;
}

inline std::string SeedText(unsigned seed) { return "seed " + std::to_string(seed); }

}  // namespace scale_convert_test
