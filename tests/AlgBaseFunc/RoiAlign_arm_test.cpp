// The NEON unit's region pooling: the plain kernel's results on seeded maps
// and region lists (within the rounding of separate products and a
// reciprocal against fused terms and a division), the sample positions at
// and past the edges, channel groups, the batch check, the refusals that
// leave the destination alone, wild region values, and the interleaving.
#include "algutils/RoiAlign_arm.h"

#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <string>
#include <vector>

#include "algutils/RoiAlign_c.h"
#include "arm_fixture.h"
#include "qvivs_alg_utils_ops_detect.h"

namespace roi_align_arm_test {

using algutils::Op;
using arm_test::Seeded;
using tensor_test::F32;

qvivs_alg_utils_roialign_param_tag RoiParam(int ph, int pw, float scale, uint32_t ratio) {
  qvivs_alg_utils_roialign_param_tag p{};
  p.pooled_h = ph;
  p.pooled_w = pw;
  p.spatial_scale = scale;
  p.sampling_ratio = ratio;
  return p;
}

class RoiAlignArmTest : public arm_test::ArmFixture<> {
 protected:
  // A 4-D map holding `value(n, c, y, x)`, `row_pad` spare floats per row.
  template <class F>
  Tensor Map(int n, int c, int h, int w, F value, int row_pad = 0) {
    Tensor t = Make({n, c, h, w}, QVOP_MATRIX_32F,
                    tensor_test::StepsFor({n, c, h, w}, {0, 1, 2, 3}, {0, 0, row_pad * 4, 0}, 4));
    tensor_test::ForEachIndex(t.sizes, [&](const int* i) {
      tensor_test::WriteValue(t.At(i, 0), F32, value(i[0], i[1], i[2], i[3]));
    });
    return t;
  }
  Tensor Rois(const std::vector<std::vector<float>>& rows) {
    const int k = static_cast<int>(rows[0].size());
    Tensor t = Make({static_cast<int>(rows.size()), k}, QVOP_MATRIX_32F);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
      for (int j = 0; j < k; ++j) {
        const int i[2] = {r, j};
        tensor_test::WriteValue(t.At(i, 0), F32, rows[r][j]);
      }
    return t;
  }
  Tensor Out(int r, int c, int ph, int pw, int row_pad = 0) {
    return Make({r, c, ph, pw}, QVOP_MATRIX_32F,
                tensor_test::StepsFor({r, c, ph, pw}, {0, 1, 2, 3}, {0, 0, row_pad * 4, 0}, 4));
  }
  int Neon(const Tensor& map, const Tensor& rois, const Tensor& dst,
           const qvivs_alg_utils_roialign_param_tag& p) {
    void* src[2] = {map.matrix, rois.matrix};
    return NeonKernel<Op::RoiAlign>()(Arm(), src, dst.matrix, &p);
  }
  int PlainOf(const Tensor& map, const Tensor& rois, const Tensor& dst,
              const qvivs_alg_utils_roialign_param_tag& p) {
    void* src[2] = {map.matrix, rois.matrix};
    return PlainKernel<Op::RoiAlign>()(Plain(), src, dst.matrix, &p);
  }
  static float At(const Tensor& t, int r, int c, int y, int x) {
    const int i[4] = {r, c, y, x};
    return static_cast<float>(tensor_test::ReadValue(t.At(i, 0), F32));
  }
  static bool Untouched(const Tensor& t) {
    for (size_t i = 0; i < t.span; ++i)
      if (t.base[i] != 0xA5) return false;
    return true;
  }
  // Every element within `rel` of the larger of its value and the drawn
  // values' magnitude (terms of +-100 cancel in a bin).
  static constexpr double kMagnitude = 100.0;
  static ::testing::AssertionResult Close(const Tensor& got, const Tensor& want, double rel) {
    std::string difference;
    tensor_test::ForEachIndex(got.sizes, [&](const int* i) {
      if (!difference.empty()) return;
      const double a = tensor_test::ReadValue(got.At(i, 0), F32);
      const double b = tensor_test::ReadValue(want.At(i, 0), F32);
      if (!(fabs(a - b) <= rel * std::max(kMagnitude, fabs(b))))
        difference =
            arm_test::IndexText(i, 4) + ": " + std::to_string(a) + " against " + std::to_string(b);
    });
    if (difference.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << difference;
  }
};

TEST_F(RoiAlignArmTest, TheTableHoldsTheNeonKernel) {
  EXPECT_EQ(NeonKernel<Op::RoiAlign>(), &algutils::AlgUtilsRoiAlign_arm);
}

TEST_F(RoiAlignArmTest, SeededMapsAndRegionsMatchThePlainKernel) {
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    Seeded draw(seed);
    const int n = draw.Pick(1, 2), c = draw.Pick(1, 9), h = draw.Pick(1, 14), w = draw.Pick(1, 14);
    const int k = draw.Pick(4, 5);
    const int ph = draw.Pick(1, 4), pw = draw.Pick(1, 4);
    const float scale = static_cast<float>(draw.Pick(1, 4)) / 4.0f - 0.01f;
    const uint32_t ratio = static_cast<uint32_t>(draw.Pick(0, 3));
    Tensor map = Map(
        n, c, h, w, [&](int, int, int, int) { return draw.Uniform(-100, 100); },
        draw.Pick(0, 1) * draw.Pick(1, 3));
    std::vector<std::vector<float>> rows;
    const int r = draw.Pick(1, 6);
    for (int i = 0; i < r; ++i) {
      // Inside, across and outside the map (in region coordinates).
      const float lim_x = static_cast<float>(w) / scale, lim_y = static_cast<float>(h) / scale;
      const float x1 = static_cast<float>(draw.Uniform(-0.5 * lim_x, 1.3 * lim_x));
      const float y1 = static_cast<float>(draw.Uniform(-0.5 * lim_y, 1.3 * lim_y));
      const float x2 = x1 + static_cast<float>(draw.Uniform(0, lim_x));
      const float y2 = y1 + static_cast<float>(draw.Uniform(0, lim_y));
      if (k == 5)
        rows.push_back({static_cast<float>(draw.Pick(0, n - 1)), x1, y1, x2, y2});
      else
        rows.push_back({x1, y1, x2, y2});
    }
    // Spare rows before and after the range; both destinations padded in
    // their own way, so a kernel that starts at row 0 or writes densely
    // differs from the other.
    const int before = draw.Pick(0, 2), after = draw.Pick(0, 1);
    std::vector<std::vector<float>> listed(static_cast<size_t>(before), rows[0]);
    listed.insert(listed.end(), rows.begin(), rows.end());
    listed.insert(listed.end(), static_cast<size_t>(after), rows[0]);
    for (int i = 0; i < before; ++i) listed[static_cast<size_t>(i)][k - 2] = -7.0f;
    Tensor rois = Rois(listed);
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(rois.matrix, 0, before, r), 0);
    const int rows_out = before + r + after;
    Tensor want = Out(rows_out, c, ph, pw, draw.Pick(0, 1) * 2);
    Tensor got = Out(rows_out, c, ph, pw, draw.Pick(0, 1) * 3);
    const auto p = RoiParam(ph, pw, scale, ratio);
    SCOPED_TRACE("map " + std::to_string(n) + "x" + std::to_string(c) + "x" + std::to_string(h) +
                 "x" + std::to_string(w) + " pooled " + std::to_string(ph) + "x" +
                 std::to_string(pw) + " ratio " + std::to_string(ratio) + " regions " +
                 std::to_string(before) + "+" + std::to_string(r));
    ASSERT_EQ(PlainOf(map, rois, want, p), 0);
    ASSERT_EQ(Neon(map, rois, got, p), 0);
    ASSERT_TRUE(Close(got, want, 1e-5));
    ASSERT_TRUE(GapsUntouched(want));
    for (const Tensor* t : {&want, &got}) {
      int start = -1, length = -1;
      ASSERT_EQ(QVOP_Matrix_GetActiveRange(t->matrix, 0, &start, &length), 0);
      EXPECT_EQ(start, before);
      EXPECT_EQ(length, r);
      // Rows outside the range keep the fill.
      for (int row = 0; row < rows_out; ++row) {
        if (row >= before && row < before + r) continue;
        const int first[4] = {row, 0, 0, 0};
        ASSERT_EQ(t->At(first, 0)[0], 0xA5) << "row " << row;
      }
    }
    ASSERT_TRUE(GapsUntouched(got));
  }
}

TEST_F(RoiAlignArmTest, SamplePositionsAtAndPastTheEdges) {
  // A ramp of rows: value = 10 * y + x.
  Tensor map = Map(1, 1, 6, 6, [](int, int, int y, int x) { return 10.0f * y + x; });
  const struct {
    const char* name;
    std::vector<float> roi;
    int pooled;
    uint32_t ratio;
    float want;
  } cases[] = {
      // Under one pixel: sampled as 1 x 1 from (0.5 + 2) -> 2.5 both ways.
      {"tiny region", {2.0f, 2.0f, 2.2f, 2.3f}, 1, 1, 27.5f},
      // y = H - 0.5 = 5.5: the last row in full; x = 0.5.
      {"last row", {0.0f, 5.0f, 1.0f, 5.0f}, 1, 1, 50.5f},
      // y = -0.5: row 0 in full; x = 2.5 -> 2.5.
      {"before row zero", {2.0f, -1.0f, 2.0f, -1.0f}, 1, 1, 2.5f},
      // Wholly outside: every sample 0.
      {"outside", {20.0f, 20.0f, 30.0f, 30.0f}, 1, 2, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor rois = Rois({c.roi});
    Tensor dst = Out(1, 1, c.pooled, c.pooled);
    ASSERT_EQ(Neon(map, rois, dst, RoiParam(c.pooled, c.pooled, 0.999999f, c.ratio)), 0);
    EXPECT_NEAR(At(dst, 0, 0, 0, 0), c.want, 1e-3);
  }
}

TEST_F(RoiAlignArmTest, AdaptiveRatioTakesCeilOfTheBinInSamples) {
  // A 10 x 10 region pooled 7 x 7: 2 x 2 samples per bin. On a ramp along
  // x the bin mean equals the sample mean whatever the count, so a
  // quadratic map tells the counts apart.
  Tensor map = Map(1, 1, 12, 12, [](int, int, int, int x) { return 1.0f * x * x; });
  Tensor rois = Rois({{0.0f, 0.0f, 10.0f, 10.0f}});
  Tensor adaptive = Out(1, 1, 7, 7);
  Tensor two = Out(1, 1, 7, 7);
  Tensor three = Out(1, 1, 7, 7);
  ASSERT_EQ(Neon(map, rois, adaptive, RoiParam(7, 7, 0.9999999f, 0)), 0);
  ASSERT_EQ(Neon(map, rois, two, RoiParam(7, 7, 0.9999999f, 2)), 0);
  ASSERT_EQ(Neon(map, rois, three, RoiParam(7, 7, 0.9999999f, 3)), 0);
  EXPECT_EQ(memcmp(adaptive.base, two.base, adaptive.span), 0);
  EXPECT_NE(memcmp(adaptive.base, three.base, adaptive.span), 0);
}

TEST_F(RoiAlignArmTest, SixChannelsWriteOnlyTheirOwnPlanes) {
  Tensor map = Map(1, 6, 4, 4, [](int, int c, int y, int x) { return 100.0f * c + 4 * y + x; });
  // Storage ends at channel 5: lanes 6 and 7 of the second group written
  // out would leave it (ASan); two regions, so that region 0's spare lanes
  // would land in region 1's planes.
  Tensor rois = Rois({{0.0f, 0.0f, 0.0f, 3.0f, 3.0f}, {0.0f, 1.0f, 1.0f, 3.0f, 3.0f}});
  Tensor dst = Out(2, 6, 2, 2);
  ASSERT_EQ(Neon(map, rois, dst, RoiParam(2, 2, 0.99f, 1)), 0);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 6; ++c)
      EXPECT_NEAR(At(dst, r, c, 0, 0) - At(dst, r, 0, 0, 0), 100.0 * c, 1e-3) << r << " " << c;
}

TEST_F(RoiAlignArmTest, BatchIndexOutsideTheMapFailsBeforeAnythingIsWritten) {
  Tensor map = Map(2, 3, 5, 5, [](int, int, int, int) { return 1.0f; });
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float batch : {2.0f, -1.0f, 7.5f, nan, inf, -inf}) {
    SCOPED_TRACE(batch);
    // Region 0 is valid; region 1 has the bad batch.
    Tensor rois = Rois({{1.0f, 0.0f, 0.0f, 2.0f, 2.0f}, {batch, 0.0f, 0.0f, 2.0f, 2.0f}});
    Tensor dst = Out(2, 3, 2, 2);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Neon(map, rois, dst, RoiParam(2, 2, 0.5f, 1)), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[RoiAlign] Invalid ROI batch!\n");
    EXPECT_TRUE(Untouched(dst));
  }
  // -0.9 truncates to batch 0.
  Tensor rois = Rois({{-0.9f, 0.0f, 0.0f, 2.0f, 2.0f}});
  Tensor dst = Out(1, 3, 2, 2);
  EXPECT_EQ(Neon(map, rois, dst, RoiParam(2, 2, 0.5f, 1)), 0);
}

TEST_F(RoiAlignArmTest, ShapesItDoesNotAcceptFailUnwritten) {
  Tensor map = Map(1, 2, 5, 5, [](int, int, int, int) { return 1.0f; });
  Tensor rois4 = Rois({{0.0f, 0.0f, 2.0f, 2.0f}});
  Tensor rois6 = Rois({{0.0f, 0.0f, 0.0f, 2.0f, 2.0f, 0.0f}});
  Tensor rois3 = Rois({{0.0f, 0.0f, 2.0f}});
  const auto p = RoiParam(2, 3, 0.5f, 1);
  const struct {
    const char* name;
    const Tensor* map;
    const Tensor* rois;
    std::vector<int> dst;
  } cases[] = {
      {"six columns", &map, &rois6, {1, 2, 2, 3}},
      {"three columns", &map, &rois3, {1, 2, 2, 3}},
      {"more regions than listed", &map, &rois4, {2, 2, 2, 3}},
      {"channels", &map, &rois4, {1, 3, 2, 3}},
      {"rows and columns swapped", &map, &rois4, {1, 2, 3, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor dst = Out(c.dst[0], c.dst[1], c.dst[2], c.dst[3]);
    EXPECT_EQ(Neon(*c.map, *c.rois, dst, p), -1);
    EXPECT_TRUE(Untouched(dst));
  }
}

TEST_F(RoiAlignArmTest, DestinationTakesTheRegionsActiveRange) {
  Tensor map = Map(1, 1, 4, 4, [](int, int, int y, int x) { return 4.0f * y + x; });
  Tensor rois = Rois({{0, 0, 3, 3}, {1, 1, 3, 3}, {0, 0, 1, 1}});
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(rois.matrix, 0, 0, 2), 0);
  Tensor dst = Out(3, 1, 1, 1);
  ASSERT_EQ(Neon(map, rois, dst, RoiParam(1, 1, 0.99f, 1)), 0);
  int start = -1, length = -1;
  ASSERT_EQ(QVOP_Matrix_GetActiveRange(dst.matrix, 0, &start, &length), 0);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 2);
  // Region 2 lies outside the range: its patch is not written.
  const int third[4] = {2, 0, 0, 0};
  for (int b = 0; b < 4; ++b) EXPECT_EQ(dst.At(third, 0)[b], 0xA5);
}

TEST_F(RoiAlignArmTest, MapsOfOneRowOrColumnReadOnlyThatRowOrColumn) {
  // Storage ends at the last element: row or column -1 would be outside.
  for (const auto& size : std::vector<std::pair<int, int>>{{1, 5}, {5, 1}, {1, 1}}) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    Tensor map = Map(1, 2, size.first, size.second,
                     [](int, int c, int y, int x) { return 1.0f + c + 2.0f * y + 3.0f * x; });
    Tensor rois = Rois({{0.0f, 0.0f, 6.0f, 6.0f}, {-0.5f, -0.5f, 0.5f, 0.5f}});
    Tensor got = Out(2, 2, 3, 3);
    Tensor want = Out(2, 2, 3, 3);
    const auto p = RoiParam(3, 3, 0.99f, 2);
    ASSERT_EQ(PlainOf(map, rois, want, p), 0);
    ASSERT_EQ(Neon(map, rois, got, p), 0);
    EXPECT_TRUE(Close(got, want, 1e-5));
  }
}

TEST_F(RoiAlignArmTest, WildRegionValuesReadNothingOutsideTheMap) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float wild[] = {nan, inf, -inf, 3e38f, -3e38f, 1e9f, -1e9f, 2.5f, 0.0f};
  Tensor map = Map(1, 3, 5, 6, [](int, int c, int y, int x) { return 1.0f + c + y + x; });
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    Seeded draw(seed);
    std::vector<float> roi;
    for (int j = 0; j < 4; ++j) roi.push_back(wild[draw.Pick(0, 8)]);
    Tensor rois = Rois({roi});
    Tensor dst = Out(1, 3, 2, 2);
    const int result =
        Neon(map, rois, dst, RoiParam(2, 2, 0.5f, static_cast<uint32_t>(draw.Pick(0, 2))));
    ASSERT_TRUE(result == 0 || result == -1) << result;
    if (result == -1) {
      EXPECT_TRUE(Untouched(dst));
      continue;
    }
    tensor_test::ForEachIndex(dst.sizes, [&](const int* i) {
      const float v = static_cast<float>(tensor_test::ReadValue(dst.At(i, 0), F32));
      EXPECT_TRUE(v == 0.0f || (v >= 0.0f && v <= 12.0f)) << v;
    });
  }
}

TEST_F(RoiAlignArmTest, RegionsNeedingTooManySamplesFailUnwritten) {
  // 56 x 56 bins of ceil(bin) x ceil(bin) samples: a region of 2^20 pixels
  // gives bins of ~18725 pixels each way, far past 2^26 samples.
  Tensor map = Map(1, 1, 4, 4, [](int, int, int, int) { return 1.0f; });
  Tensor rois = Rois({{0.0f, 0.0f, 2.0e6f, 2.0e6f}});
  Tensor dst = Out(1, 1, 56, 56);
  EXPECT_EQ(Neon(map, rois, dst, RoiParam(56, 56, 0.5f, 0)), -1);
  EXPECT_TRUE(Untouched(dst));
  Tensor want = Out(1, 1, 56, 56);
  EXPECT_EQ(PlainOf(map, rois, want, RoiParam(56, 56, 0.5f, 0)), -1);
}

TEST_F(RoiAlignArmTest, PackAndUnpackInterleaveFourLanes) {
  const float planes[] = {1, 2, 3, 10, 20, 30, 100, 200, 300};  // three channels of 3
  float block[12];
  algutils::PackC4_arm(block, planes, 3, 3, 3);
  EXPECT_EQ(std::vector<float>(block, block + 12),
            (std::vector<float>{1, 10, 100, 100, 2, 20, 200, 200, 3, 30, 300, 300}));
  float back[9] = {};
  algutils::UnpackC4_arm(back, block, 3, 3, 3);
  EXPECT_EQ(std::vector<float>(back, back + 9), std::vector<float>(planes, planes + 9));
  float two[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  algutils::UnpackC4_arm(two, block, 2, 2, 4);
  EXPECT_EQ(std::vector<float>(two, two + 8), (std::vector<float>{1, 2, -1, -1, 10, 20, -1, -1}));
}

TEST_F(RoiAlignArmTest, PublicOperationOnTheArmUnitGivesTheKernelsResult) {
  PreferArm(Op::RoiAlign);
  Tensor map = Map(1, 2, 4, 4, [](int, int c, int y, int x) { return 10.0f * c + 4 * y + x; });
  Tensor rois = Rois({{0.0f, 0.0f, 0.0f, 3.0f, 3.0f}});
  Tensor dst = Out(1, 2, 1, 1);
  void* src[2] = {map.matrix, rois.matrix};
  const auto p = RoiParam(1, 1, 0.5f, 1);
  ASSERT_EQ(QVIVS_ALG_Utils_RoiAlign(handle_, src, dst.matrix, &p), 0);
  // One sample at (0.75, 0.75): 4 * 0.75 + 0.75.
  EXPECT_NEAR(At(dst, 0, 0, 0, 0), 3.75f, 1e-5);
  EXPECT_NEAR(At(dst, 0, 1, 0, 0), 13.75f, 1e-5);
}

}  // namespace roi_align_arm_test
