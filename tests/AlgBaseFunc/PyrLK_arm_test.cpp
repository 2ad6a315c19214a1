// Pyramidal Lucas-Kanade tracking on the NEON unit: the halving bit for
// bit against the plain one, seeded sub-pixel shifts against the plain
// tracker, the plain step for large windows, the border of a level, the
// request's defaults and the stop on oscillation.
#include "algutils/PyrLK_arm.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "algutils/OpticalFlow_c.h"
#include "arm_fixture.h"
#include "qvivs_alg_utils_ops_geometry.h"

namespace pyrlk_arm_test {

using namespace tensor_test;
using arm_test::Seeded;
using Ctrl = qvivs_alg_utils_opticalflow_pyrlk_param_tag;

Ctrl Request(uint32_t max_level, int32_t win_x, int32_t win_y) {
  Ctrl c{};
  c.winSizeX = win_x;
  c.winSizeY = win_y;
  c.maxLevel = max_level;
  c.maxCount = 30;
  c.epsilon = 0.0001f;
  return c;
}

// A smooth texture with seeded phases, sampled at (x - sx, y - sy).
struct Texture {
  double phase[3] = {0, 0, 0};
  double operator()(double x, double y) const {
    return 128 + 50 * sin(x * 0.31 + y * 0.07 + phase[0]) +
           40 * sin(y * 0.27 - x * 0.11 + phase[1]) + 20 * sin((x + y) * 0.53 + phase[2]);
  }
};

// The plain tracker with the NEON unit's derivatives: what the NEON
// tracker must give up to the sums' rounding, since the two derivatives
// differ on purpose in the first and last rows.
class PlainStepTracker : public algutils::PyrLKTracker {
 public:
  PlainStepTracker(AlgUtilsACCUnit& unit, const Ctrl& c) : PyrLKTracker(unit, c), arm_(unit, c) {}
  int32_t derivatives(void* image, void* deriv) override { return arm_.derivatives(image, deriv); }

 private:
  algutils::PyrLKTrackerArm arm_;
};

class PyrLKArmTest : public arm_test::ArmFixture<> {
 protected:
  Tensor Picture(int rows, int cols, const Texture& texture, double sx, double sy) {
    Tensor t = Make({rows, cols}, QVOP_MATRIX_8U);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x)
        t.base[y * t.steps[0] + x] = static_cast<uint8_t>(lround(texture(x - sx, y - sy)));
    return t;
  }
  Tensor Points(const std::vector<float>& xy) {
    Tensor t = Make({static_cast<int>(xy.size() / 2)}, QVOP_MATRIX_32FC2);
    memcpy(t.base, xy.data(), xy.size() * sizeof(float));
    return t;
  }
  struct Result {
    std::vector<float> xy;
    std::vector<uint8_t> status;
  };
  // Tracks `xy` from prev to next with the NEON kernel (arm) or with the
  // plain step on the NEON unit's derivatives.
  Result Track(bool arm, const Tensor& prev, const Tensor& next, const std::vector<float>& xy,
               const Ctrl& c) {
    const int n = static_cast<int>(xy.size() / 2);
    Tensor pts = Points(xy);
    Tensor next_pts = Make({n}, QVOP_MATRIX_32FC2);
    Tensor status = Make({n}, QVOP_MATRIX_8U);
    void* p[1] = {prev.matrix};
    void* q[1] = {next.matrix};
    if (arm) {
      EXPECT_EQ(NeonKernel<algutils::Op::OpticalFlowPyrLK>()(
                    Arm(), p, q, pts.matrix, next_pts.matrix, status.matrix, nullptr, &c),
                0);
    } else {
      PlainStepTracker plain(Plain(), c);
      EXPECT_EQ(plain.calc(p, q, pts.matrix, next_pts.matrix, status.matrix, nullptr), 0);
    }
    Result r;
    const float* f = reinterpret_cast<const float*>(next_pts.base);
    r.xy.assign(f, f + xy.size());
    r.status.assign(status.base, status.base + n);
    return r;
  }
};

// Seeded sizes around the 16-column vector steps with padded row steps,
// and a 5 x 3 source into 2 x 1 (the top-left 4 x 2 in two blocks): the
// plain halving's bytes.
TEST_F(PyrLKArmTest, HalvingEqualsThePlainOne) {
  Tensor small = Make({3, 5}, QVOP_MATRIX_8U);
  const uint8_t values[15] = {0, 1, 2, 3, 99, 1, 1, 3, 4, 99, 99, 99, 99, 99, 99};
  for (int y = 0; y < 3; ++y) memcpy(small.base + y * small.steps[0], values + y * 5, 5);
  Tensor halved = Make({1, 2}, QVOP_MATRIX_8U);
  algutils::PyrLKTrackerArm tracker(Arm(), Request(1, 9, 9));
  ASSERT_EQ(tracker.halveLevel(small.matrix, halved.matrix), 0);
  // (0+1+1+1+2)>>2 = 1, (2+3+3+4+2)>>2 = 3.
  ExpectValues(halved, {1, 3}, "5 x 3 into 2 x 1");
  for (uint32_t round = 0; round < 60; ++round) {
    Seeded draw(9500u + round);
    const int rows = draw.Pick(1, 9), cols = draw.Pick(1, 40);
    const int src_rows = 2 * rows + draw.Pick(0, 1), src_cols = 2 * cols + draw.Pick(0, 1);
    Tensor src = Make({src_rows, src_cols}, QVOP_MATRIX_8U, {src_cols + draw.Pick(0, 5), 1});
    Fill(src, draw);
    const std::vector<int> dst_steps = {cols + draw.Pick(0, 5), 1};
    Tensor arm = Make({rows, cols}, QVOP_MATRIX_8U, dst_steps);
    Tensor plain = Make({rows, cols}, QVOP_MATRIX_8U, dst_steps);
    algutils::PyrLKTracker reference(Plain(), Request(1, 9, 9));
    ASSERT_EQ(tracker.halveLevel(src.matrix, arm.matrix), 0);
    ASSERT_EQ(reference.halveLevel(src.matrix, plain.matrix), 0);
    ASSERT_TRUE(SameElements(arm, plain)) << rows << " x " << cols;
  }
}

// Seeded levels of widths 1..40 (below the 16-column step and around it)
// and heights 1..6 with padded row steps: each row the 3-10-3 derivatives
// with edge rows and columns repeated, and so the plain derivatives in
// every row but the first and the last (which the plain step reflects).
TEST_F(PyrLKArmTest, DerivativesRepeatTheEdgesAndMatchThePlainInside) {
  for (uint32_t round = 0; round < 80; ++round) {
    Seeded draw(9550u + round);
    const int rows = draw.Pick(1, 6),
              cols = round < 40 ? static_cast<int>(round) + 1 : draw.Pick(1, 40);
    Tensor image = Make({rows, cols}, QVOP_MATRIX_8U, {cols + draw.Pick(0, 7), 1});
    Fill(image, draw);
    const int code = QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_16S, 2);
    Tensor arm = Make({rows, cols}, code, {(cols + draw.Pick(0, 3)) * 4, 4});
    Tensor plain = Make({rows, cols}, code);
    algutils::PyrLKTrackerArm tracker(Arm(), Request(0, 9, 9));
    algutils::PyrLKTracker reference(Plain(), Request(0, 9, 9));
    ASSERT_EQ(tracker.derivatives(image.matrix, arm.matrix), 0);
    ASSERT_EQ(reference.derivatives(image.matrix, plain.matrix), 0);
    auto at = [&](int y, int x) {
      y = std::min(std::max(y, 0), rows - 1);
      x = std::min(std::max(x, 0), cols - 1);
      return static_cast<int>(image.base[y * image.steps[0] + x]);
    };
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        auto s = [&](int c) { return 3 * (at(y - 1, c) + at(y + 1, c)) + 10 * at(y, c); };
        auto v = [&](int c) { return at(y + 1, c) - at(y - 1, c); };
        const int want[2] = {s(x + 1) - s(x - 1), 3 * (v(x - 1) + v(x + 1)) + 10 * v(x)};
        for (int k = 0; k < 2; ++k) {
          const int index[2] = {y, x};
          const double got = ReadValue(arm.At(index, k), S16);
          ASSERT_EQ(got, want[k]) << rows << " x " << cols << " at " << y << ", " << x;
          if (y > 0 && y < rows - 1) {
            ASSERT_EQ(got, ReadValue(plain.At(index, k), S16)) << "inside row " << y;
          }
        }
      }
    ASSERT_TRUE(GapsUntouched(arm)) << "bytes between rows";
  }
}

// Seeded textures shifted by known sub-pixel offsets, every odd window
// 3..15 in each direction, maximum levels 0..3, points anywhere (lost ones
// included): the statuses of the plain step on the same derivatives, and
// its positions within 0.01 px where the window stays two pixels inside
// the image.
TEST_F(PyrLKArmTest, SeededShiftsAgreeWithThePlainTracker) {
  const int rows = 96, cols = 128;
  for (uint32_t round = 0; round < 48; ++round) {
    Seeded draw(9600u + round);
    Texture texture;
    for (double& phase : texture.phase) phase = draw.Uniform(0, 6.28);
    const double sx = draw.Uniform(-2, 2), sy = draw.Uniform(-2, 2);
    const int win_x = 3 + 2 * draw.Pick(0, 6), win_y = 3 + 2 * draw.Pick(0, 6);
    const uint32_t max_level = static_cast<uint32_t>(draw.Pick(0, 3));
    Tensor prev = Picture(rows, cols, texture, 0, 0);
    Tensor next = Picture(rows, cols, texture, sx, sy);
    std::vector<float> xy;
    for (int k = 0; k < 24; ++k) {
      xy.push_back(static_cast<float>(draw.Uniform(-2, cols + 1)));
      xy.push_back(static_cast<float>(draw.Uniform(-2, rows + 1)));
    }
    const Ctrl c = Request(max_level, win_x, win_y);
    const Result arm = Track(true, prev, next, xy, c);
    const Result plain = Track(false, prev, next, xy, c);
    const std::string what = "window " + std::to_string(win_x) + "x" + std::to_string(win_y) +
                             " levels " + std::to_string(max_level);
    ASSERT_EQ(arm.status, plain.status) << what;
    const float hx = static_cast<float>(win_x / 2), hy = static_cast<float>(win_y / 2);
    for (size_t i = 0; i < xy.size(); i += 2) {
      const float x = plain.xy[i], y = plain.xy[i + 1];
      if (x - hx < 2 || y - hy < 2 || x + hx + 2 >= cols || y + hy + 2 >= rows) continue;
      ASSERT_NEAR(arm.xy[i], x, 0.01) << what << " point " << i / 2;
      ASSERT_NEAR(arm.xy[i + 1], y, 0.01) << what << " point " << i / 2;
    }
  }
}

// 15 x 15 windows over two-pixel stripes of 0 and 255, upright above row
// 20 and level below it: the sum of squared x derivatives passes 2^31 (and
// 2^32), yet statuses and positions are the plain tracker's.
TEST_F(PyrLKArmTest, StrongGradientsDoNotOverflowTheSums) {
  Tensor board = Make({48, 48}, QVOP_MATRIX_8U);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x)
      board.base[y * board.steps[0] + x] = (((y < 20 ? x : y) / 2) & 1) != 0 ? 255 : 0;
  const std::vector<float> xy = {20, 14, 23, 15, 26.5f, 14.5f};
  const Ctrl c = Request(0, 15, 15);
  const Result arm = Track(true, board, board, xy, c);
  const Result plain = Track(false, board, board, xy, c);
  EXPECT_EQ(arm.status, std::vector<uint8_t>(3, 1));
  EXPECT_EQ(arm.status, plain.status);
  for (size_t i = 0; i < xy.size(); ++i) EXPECT_NEAR(arm.xy[i], plain.xy[i], 0.01) << i;
}

// A window of 16 or more in either direction runs the plain step: on the
// same derivatives, the plain tracker's bytes.
TEST_F(PyrLKArmTest, LargeWindowsRunThePlainStep) {
  const struct { int win_x, win_y; } windows[] = {{17, 17}, {17, 5}, {5, 17}};
  Texture texture;
  Tensor prev = Picture(80, 96, texture, 0, 0);
  Tensor next = Picture(80, 96, texture, 0.7, -1.2);
  std::vector<float> xy;
  for (int y = 0; y < 80; y += 9)
    for (int x = 0; x < 96; x += 11) {
      xy.push_back(static_cast<float>(x) + 0.3f);
      xy.push_back(static_cast<float>(y) + 0.6f);
    }
  for (const auto& window : windows) {
    SCOPED_TRACE(std::to_string(window.win_x) + "x" + std::to_string(window.win_y));
    const Ctrl c = Request(2, window.win_x, window.win_y);
    const Result arm = Track(true, prev, next, xy, c);
    const Result plain = Track(false, prev, next, xy, c);
    EXPECT_EQ(arm.status, plain.status);
    EXPECT_EQ(memcmp(arm.xy.data(), plain.xy.data(), xy.size() * sizeof(float)), 0);
  }
}

// At level 0 a window that reaches the last column or row, with the column
// and row the interpolation reads beyond it, is lost: status 0, position
// kept. Window 7 (half 3) on 40 x 32: x = 35 starts at 32, 32 + 7 = 39 fits;
// x = 36 starts at 33 and touches column 40.
TEST_F(PyrLKArmTest, AWindowTouchingTheLastColumnOrRowIsLost) {
  const struct {
    float x, y;
    uint8_t status;
  } points[] = {{35, 15, 1}, {36, 15, 0}, {20, 27, 1}, {20, 28, 0}, {3, 15, 1}, {2.5f, 15, 0}};
  Texture texture;
  Tensor image = Picture(32, 40, texture, 0, 0);
  std::vector<float> xy;
  for (const auto& p : points) xy.insert(xy.end(), {p.x, p.y});
  const Result r = Track(true, image, image, xy, Request(0, 7, 7));
  for (size_t i = 0; i < sizeof(points) / sizeof(points[0]); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.status[i], points[i].status);
    if (points[i].status == 0) {
      EXPECT_EQ(r.xy[2 * i], points[i].x);
      EXPECT_EQ(r.xy[2 * i + 1], points[i].y);
    } else {
      EXPECT_NEAR(r.xy[2 * i], points[i].x, 1e-3);
      EXPECT_NEAR(r.xy[2 * i + 1], points[i].y, 1e-3);
    }
  }
}

// A request of 0 iterations means 30 and an epsilon of 0 means 0.01: the
// same bytes as the request that names them.
TEST_F(PyrLKArmTest, RequestDefaults) {
  Texture texture;
  Tensor prev = Picture(64, 80, texture, 0, 0);
  Tensor next = Picture(64, 80, texture, 1.3, 0.4);
  const std::vector<float> xy = {30, 30, 45.5f, 20.25f, 60, 40};
  const struct {
    const char* name;
    int32_t count;
    float epsilon;
  } rows[] = {{"0 iterations", 0, 0.01f}, {"epsilon 0", 30, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Ctrl given = Request(1, 7, 7), named = Request(1, 7, 7);
    given.maxCount = row.count;
    given.epsilon = row.epsilon;
    named.maxCount = 30;
    named.epsilon = 0.01f;
    const Result a = Track(true, prev, next, xy, given);
    const Result b = Track(true, prev, next, xy, named);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(memcmp(a.xy.data(), b.xy.data(), xy.size() * sizeof(float)), 0);
  }
}

// The public call with the NEON unit tried first runs this kernel.
TEST_F(PyrLKArmTest, PublicCallRunsTheNeonKernel) {
  PreferArm(algutils::Op::OpticalFlowPyrLK);
  Texture texture;
  Tensor prev = Picture(64, 64, texture, 0, 0);
  Tensor next = Picture(64, 64, texture, 0.5, 0.25);
  Tensor pts = Points({30, 30});
  Tensor next_pts = Make({1}, QVOP_MATRIX_32FC2);
  Tensor status = Make({1}, QVOP_MATRIX_8U);
  void* p[1] = {prev.matrix};
  void* q[1] = {next.matrix};
  const Ctrl c = Request(1, 9, 9);
  ASSERT_EQ(QVIVS_ALG_Utils_OpticalFlowPyrLK(handle_, p, q, pts.matrix, next_pts.matrix,
                                             status.matrix, nullptr, &c),
            0);
  const float* f = reinterpret_cast<const float*>(next_pts.base);
  EXPECT_NEAR(f[0], 30.5, 0.05);
  EXPECT_NEAR(f[1], 30.25, 0.05);
  EXPECT_EQ(status.base[0], 1);
  EXPECT_EQ(Arm().binding<algutils::Op::OpticalFlowPyrLK>(),
            &algutils::AlgUtilsOpticalFlowPyrLK_arm);
}

// Noise from a fixed integer generator (the same bytes on every build) and
// the same noise one column to the right: a 3 x 3 window at (12, 12)
// overshoots there and its steps start to cancel at the tenth iteration.
// The point then stops midway between its last two positions, where the
// plain step stops too.
TEST_F(PyrLKArmTest, OscillationStopsMidway) {
  const int n = 24;
  uint32_t state = 12345u + 127u * 7919u;
  std::vector<uint8_t> noise(static_cast<size_t>(n * n));
  for (uint8_t& v : noise) {
    state = state * 1103515245u + 12345u;
    v = static_cast<uint8_t>((state >> 16) & 0xFF);
  }
  Tensor prev = Make({n, n}, QVOP_MATRIX_8U), next = Make({n, n}, QVOP_MATRIX_8U);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      prev.base[y * prev.steps[0] + x] = noise[static_cast<size_t>(y * n + x)];
      next.base[y * next.steps[0] + x] = noise[static_cast<size_t>(y * n + (x > 0 ? x - 1 : 0))];
    }
  const std::vector<float> xy = {12, 12};
  auto after = [&](bool arm, int32_t iterations) {
    Ctrl c = Request(0, 3, 3);
    c.epsilon = 1e-7f;
    c.maxCount = iterations;
    return Track(arm, prev, next, xy, c);
  };
  const Result eight = after(true, 8), nine = after(true, 9), all = after(true, 30);
  ASSERT_GT(fabs(nine.xy[0] - eight.xy[0]), 0.3) << "no oscillation to stop";
  EXPECT_EQ(all.status[0], 1);
  EXPECT_NEAR(all.xy[0], (eight.xy[0] + nine.xy[0]) / 2, 0.01);
  EXPECT_NEAR(all.xy[1], (eight.xy[1] + nine.xy[1]) / 2, 0.01);
  const Result plain = after(false, 30);
  EXPECT_NEAR(all.xy[0], plain.xy[0], 0.01);
  EXPECT_NEAR(all.xy[1], plain.xy[1], 0.01);
}

}  // namespace pyrlk_arm_test
