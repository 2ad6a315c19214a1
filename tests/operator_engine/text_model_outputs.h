// Model outputs of the text algorithms drawn in test code: probability maps
// (rows, channels, H, W) with shapes filled by a scan-line polygon fill, and
// character-score tensors (rows, 1, T, K) whose time steps may be padded.
// Both are float matrices over test memory with an active range of
// dimension 0.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qvop_matrix.h"

namespace text_test {

struct MapPoint {
  double x;
  double y;
};

// Fills with `value` the pixels of the W-wide map whose centres (x, y)
// lie inside the polygon (even-odd rule; left and top edges inside, right
// and bottom edges outside).
inline void FillPolygon(float* map, int width, int height, const std::vector<MapPoint>& polygon,
                        float value) {
  const size_t n = polygon.size();
  std::vector<double> crossings;
  for (int y = 0; y < height; ++y) {
    crossings.clear();
    for (size_t i = 0; i < n; ++i) {
      const MapPoint& a = polygon[i];
      const MapPoint& b = polygon[(i + 1) % n];
      if ((a.y <= y && y < b.y) || (b.y <= y && y < a.y)) {
        crossings.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
      }
    }
    std::sort(crossings.begin(), crossings.end());
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      const int from = std::max(0, static_cast<int>(std::ceil(crossings[i])));
      const int to = std::min(width, static_cast<int>(std::ceil(crossings[i + 1])));
      for (int x = from; x < to; ++x) map[static_cast<size_t>(y) * width + x] = value;
    }
  }
}

// The pixels x0..x1 by y0..y1 (inclusive) as a polygon for FillPolygon.
inline std::vector<MapPoint> PixelRect(int x0, int y0, int x1, int y1) {
  return {{x0 - 0.5, y0 - 0.5}, {x1 + 0.5, y0 - 0.5}, {x1 + 0.5, y1 + 0.5}, {x0 - 0.5, y1 + 0.5}};
}

// A w x h rectangle around (cx, cy) turned by `degrees` (clockwise on the
// screen, y pointing down): corners top-left, top-right, bottom-right,
// bottom-left of the unturned rectangle.
inline std::vector<MapPoint> TurnedRect(double cx, double cy, double w, double h, double degrees) {
  const double a = degrees * 3.14159265358979323846 / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const double dx[4] = {-w / 2, w / 2, w / 2, -w / 2};
  const double dy[4] = {-h / 2, -h / 2, h / 2, h / 2};
  std::vector<MapPoint> corners;
  for (int i = 0; i < 4; ++i)
    corners.push_back({cx + dx[i] * c - dy[i] * s, cy + dx[i] * s + dy[i] * c});
  return corners;
}

// A float matrix of `sizes` (4 dimensions) over test memory, dense except
// for `step2` bytes between the entries of dimension 2 (0: dense); its
// active range of dimension 0 covers every row until SetRange. Elements
// start at 0, the padding bytes at `padding`.
class FloatTensor {
 public:
  FloatTensor(const std::vector<int>& sizes, int step2 = 0, float padding = 0.0f) : sizes_(sizes) {
    const int dense2 = sizes[3] * 4;
    step2_ = step2 > 0 ? step2 : dense2;
    const int steps[4] = {sizes[1] * sizes[2] * step2_, sizes[2] * step2_, step2_, 4};
    const size_t bytes = static_cast<size_t>(sizes[0]) * static_cast<size_t>(steps[0]);
    storage_.assign(bytes / 4 + 1, padding);
    for (int r = 0; r < sizes[0]; ++r) {
      for (int c = 0; c < sizes[1]; ++c) {
        for (int i = 0; i < sizes[2]; ++i) {
          for (int j = 0; j < sizes[3]; ++j) At(r, c, i, j) = 0.0f;
        }
      }
    }
    EXPECT_EQ(QVOP_Matrix_Create2(&matrix_, 4, sizes.data(), steps, QVOP_MATRIX_32F,
                                  storage_.data(), nullptr, QVOP_SYNC_FLAG_HOST_DATA),
              0);
    SetRange(0, sizes[0]);
  }
  ~FloatTensor() { QVOP_Matrix_Destroy(matrix_); }
  FloatTensor(const FloatTensor&) = delete;
  FloatTensor& operator=(const FloatTensor&) = delete;

  void SetRange(int start, int length) {
    EXPECT_EQ(QVOP_Matrix_SetActiveRange(matrix_, 0, start, length), 0);
  }
  // Element (r, c, i, j).
  float& At(int r, int c, int i, int j) {
    const size_t index = ((static_cast<size_t>(r) * sizes_[1] + c) * sizes_[2] + i) *
                             static_cast<size_t>(step2_ / 4) +
                         static_cast<size_t>(j);
    return storage_.at(index);
  }
  qvop_matrix_t get() const { return matrix_; }

 private:
  std::vector<int> sizes_;
  int step2_ = 0;
  std::vector<float> storage_;
  qvop_matrix_t matrix_ = nullptr;
};

// Probability maps: `rows` maps of H x W (channel 0 of `channels`).
class MapTensor : public FloatTensor {
 public:
  MapTensor(int rows, int height, int width, int channels = 1)
      : FloatTensor({rows, channels, height, width}), height_(height), width_(width) {}
  void Fill(int row, const std::vector<MapPoint>& polygon, float value) {
    FillPolygon(&At(row, 0, 0, 0), width_, height_, polygon, value);
  }
  void Set(int row, int x, int y, float value) { At(row, 0, y, x) = value; }
  int height() const { return height_; }
  int width() const { return width_; }

 private:
  int height_;
  int width_;
};

// Character scores: `rows` x T steps x K classes, each step `step_bytes`
// apart (0: K floats). Every score starts at 0; padding bytes hold a score
// that would win its step if it were read as a class.
class ScoreTensor : public FloatTensor {
 public:
  ScoreTensor(int rows, int steps, int classes, int step_bytes = 0)
      : FloatTensor({rows, 1, steps, classes}, step_bytes, 0.99f) {}
  // Step t of row r: class `k` scores `score`, the others `rest`.
  void SetStep(int r, int t, int classes, int k, float score, float rest = 0.0f) {
    for (int j = 0; j < classes; ++j) At(r, 0, t, j) = j == k ? score : rest;
  }
};

// A dense 8-bit tensor of `sizes` (4 dimensions), every row active: a
// model output of the wrong element type.
class ByteTensor {
 public:
  explicit ByteTensor(const std::vector<int>& sizes)
      : storage_(static_cast<size_t>(sizes[0]) * sizes[1] * sizes[2] * sizes[3], 0) {
    EXPECT_EQ(QVOP_Matrix_Create2(&matrix_, 4, sizes.data(), nullptr, QVOP_MATRIX_8U,
                                  storage_.data(), nullptr, QVOP_SYNC_FLAG_HOST_DATA),
              0);
    EXPECT_EQ(QVOP_Matrix_SetActiveRange(matrix_, 0, 0, sizes[0]), 0);
  }
  ~ByteTensor() { QVOP_Matrix_Destroy(matrix_); }
  ByteTensor(const ByteTensor&) = delete;
  ByteTensor& operator=(const ByteTensor&) = delete;
  qvop_matrix_t get() const { return matrix_; }

 private:
  std::vector<uint8_t> storage_;
  qvop_matrix_t matrix_ = nullptr;
};

}  // namespace text_test
