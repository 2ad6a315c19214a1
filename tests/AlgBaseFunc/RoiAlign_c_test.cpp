// The plain unit's region pooling through the public operation: region and
// bin geometry on small ramp maps, samples at and past the edges, the batch
// of 4-value rows, one bin computed by hand in the kernel's sum order, the
// destination range, and the refusals that leave the destination alone.
#include "algutils/RoiAlign_c.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_detect.h"

namespace roi_align_test {

// Value-initialising with {} zeroes the fields not set here. Height comes before width, as in the
// {regions, channels, h, w} destination.
qvivs_alg_utils_roialign_param_tag RoiParam(int ph, int pw, float scale, uint32_t ratio) {
  qvivs_alg_utils_roialign_param_tag p{};
  p.pooled_h = ph;
  p.pooled_w = pw;
  p.spatial_scale = scale;
  p.sampling_ratio = ratio;
  return p;
}

// Bilinear value at (y, x) of a plane, for samples inside the map, in the
// kernel's weight and sum order.
float Sample(const float* plane, int H, int W, float y, float x) {
  // Both limits are inclusive and lie one pixel outside the map. With W = 4, x = 4.0 is kept and
  // later falls on column 3, while x = 6.0 gives 0.
  if (y < -1.0f || y > static_cast<float>(H) || x < -1.0f || x > static_cast<float>(W)) return 0.0f;
  // Positions from -1 to 0 move onto row or column 0, which then has the full weight. It also
  // means the casts below truncate non-negative values only, so they act as a floor.
  if (y <= 0.0f) y = 0.0f;
  if (x <= 0.0f) x = 0.0f;
  int yl = static_cast<int>(y), xl = static_cast<int>(x), yh, xh;
  // At the last row both neighbours become H - 1 and y moves onto it, so ly is 0 and row H is
  // never read. With H = 1 this branch takes every sample.
  if (yl >= H - 1) {
    yl = yh = H - 1;
    y = static_cast<float>(yl);
  } else {
    yh = yl + 1;
  }
  if (xl >= W - 1) {
    xl = xh = W - 1;
    x = static_cast<float>(xl);
  } else {
    xh = xl + 1;
  }
  // The fractions weigh the higher neighbours and their complements the lower ones. At (1.3, 2.7)
  // ly is 0.3 and lx is 0.7, so f2, at row 1 and column 3, weighs 0.7 * 0.7 = 0.49.
  const float ly = y - static_cast<float>(yl), lx = x - static_cast<float>(xl);
  const float hy = 1.0f - ly, hx = 1.0f - lx;
  const float f1 = plane[yl * W + xl], f2 = plane[yl * W + xh];
  const float f3 = plane[yh * W + xl], f4 = plane[yh * W + xh];
  // Only this product is rounded on its own; the other three are fused into the sum. The tests
  // compare floats exactly, so another order or a plain multiply and add could change the last
  // bit.
  float v = f2 * (hy * lx);
  v = fmaf(hy * hx, f1, v);
  v = fmaf(f3, ly * hx, v);
  return fmaf(ly * lx, f4, v);
}

// A reference that recomputes every sample for every channel; grid sizes
// given (0: the kernel's own rule).
std::vector<float> Reference(const std::vector<float>& map, int N, int K, int H, int W,
                             const std::vector<float>& rois, int row_k, int R,
                             const qvivs_alg_utils_roialign_param_tag& p, int force_grid = 0) {
  // Values are appended by region, channel, bin row and bin column, which is the order of a
  // destination without padding, so the result compares directly with Got().
  std::vector<float> out;
  const float s = p.spatial_scale;
  for (int r = 0; r < R; ++r) {
    const float* row = &rois[static_cast<size_t>(r * row_k)];
    // The cast truncates, so 1.9 selects batch 1. The index is not checked against N: callers must
    // pass batches that the map holds, or the plane pointer below leaves it.
    const int b = row_k == 5 ? static_cast<int>(row[0]) : 0;
    const float* box = row_k == 5 ? row + 1 : row;
    const float sw = s * box[0], sh = s * box[1];
    // A side shorter than one map pixel, or an inverted one, counts as one pixel. Coordinates 1.0
    // to 1.2 at scale 0.5 span 0.1 and become 1.0.
    const float rw = std::max(s * box[2] - sw, 1.0f), rh = std::max(s * box[3] - sh, 1.0f);
    const float bh = rh / static_cast<float>(p.pooled_h), bw = rw / static_cast<float>(p.pooled_w);
    // A ratio of 0 takes one sample per started pixel of the bin: a height of 5.2 gives 6. Since
    // rh is at least 1, the bin height is positive and the count never drops to 0.
    int gh =
        p.sampling_ratio > 0 ? static_cast<int>(p.sampling_ratio) : static_cast<int>(ceilf(bh));
    int gw =
        p.sampling_ratio > 0 ? static_cast<int>(p.sampling_ratio) : static_cast<int>(ceilf(bw));
    if (force_grid > 0) gh = gw = force_grid;
    (void)N;
    for (int c = 0; c < K; ++c) {
      const float* plane = &map[static_cast<size_t>((b * K + c) * H * W)];
      for (int ph = 0; ph < p.pooled_h; ++ph)
        for (int pw = 0; pw < p.pooled_w; ++pw) {
          float sum = 0.0f;
          for (int iy = 0; iy < gh; ++iy)
            for (int ix = 0; ix < gw; ++ix) {
              // Samples sit at the centres of gh equal parts of the bin. With a bin 4 pixels high,
              // two samples and a start of 3, they fall at 0.5 * 4 / 2 + 3 = 4 and 1.5 * 4 / 2 + 3
              // = 6. Multiplying before dividing fixes the rounding that exact comparisons depend
              // on.
              const float y = ((static_cast<float>(iy) + 0.5f) * bh) / static_cast<float>(gh) +
                              (sh + static_cast<float>(ph) * bh);
              const float x = ((static_cast<float>(ix) + 0.5f) * bw) / static_cast<float>(gw) +
                              (sw + static_cast<float>(pw) * bw);
              sum += Sample(plane, H, W, y, x);
            }
          // The divisor is the full grid, so samples outside the map pull the mean towards 0
          // instead of being left out.
          out.push_back(sum / static_cast<float>(gh * gw));
        }
    }
  }
  return out;
}

// Fixture that keeps a plain copy of the inputs beside the matrices. Map and Rois record the
// latest map, its sizes and the region rows; Run sizes its destination from those records, and Ref
// feeds them to Reference. Call Map and Rois before Run, and use Ref only while the records still
// describe the matrices that were run.
class RoiAlignTest : public ops_test::OpsTestOf<> {
 protected:
  // Feature map {N, K, H, W} of value(n, c, y, x).
  template <typename F>
  void* Map(int N, int K, int H, int W, F value) {
    void* m = Matrix({N, K, H, W}, QVOP_MATRIX_32F);
    map_.assign(static_cast<size_t>(N * K * H * W), 0.0f);
    for (int n = 0; n < N; ++n)
      for (int c = 0; c < K; ++c)
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x)
            map_[static_cast<size_t>(((n * K + c) * H + y) * W + x)] = value(n, c, y, x);
    QVOP_Matrix_Write(m);
    // One block copy, which relies on a matrix made without explicit steps being dense. The 4 is
    // the size of a float.
    std::memcpy(QVOP_Matrix_Ptr2(m, nullptr), map_.data(), map_.size() * 4);
    N_ = N, K_ = K, H_ = H, W_ = W;
    return m;
  }
  void* Rois(const std::vector<float>& rows, int row_k) {
    const int R = static_cast<int>(rows.size()) / row_k;
    // An empty list still gets a matrix of one row; the active range of length 0 set below is what
    // makes it empty.
    void* m = Matrix({std::max(R, 1), row_k}, QVOP_MATRIX_32F);
    QVOP_Matrix_Write(m);
    if (!rows.empty()) std::memcpy(QVOP_Matrix_Ptr2(m, nullptr), rows.data(), rows.size() * 4);
    QVOP_Matrix_SetActiveRange(m, 0, 0, R);
    rois_ = rows;
    row_k_ = row_k;
    return m;
  }
  // Runs into a fresh {rows, K, ph, pw} destination filled with 99.
  int Run(void* map, void* rois, const qvivs_alg_utils_roialign_param_tag& p, int dst_rows = -1) {
    // By default there is one destination row per region, and at least one. Tests pass dst_rows to
    // make the destination larger or too small.
    const int R = static_cast<int>(rois_.size()) / row_k_;
    dst_ = Matrix({dst_rows >= 0 ? dst_rows : std::max(R, 1), K_, p.pooled_h, p.pooled_w},
                  QVOP_MATRIX_32F);
    QVOP_Matrix_Write(dst_);
    float* d = Out();
    for (int i = 0; i < QVOP_Matrix_Size(dst_, 0) * K_ * p.pooled_h * p.pooled_w; ++i) d[i] = 99.0f;
    void* src[2] = {map, rois};
    // Drops lines logged earlier, so a test can expect exactly the lines of this one call.
    ClearLog();
    return QVIVS_ALG_Utils_RoiAlign(handle_, src, dst_, &p);
  }
  float* Out() { return static_cast<float*>(QVOP_Matrix_Ptr2(dst_, nullptr)); }
  std::vector<float> Got(int count) { return std::vector<float>(Out(), Out() + count); }
  std::vector<float> Ref(const qvivs_alg_utils_roialign_param_tag& p, int force_grid = 0) {
    // The region count comes from all of rois_, not from the matrix's active range. A test that
    // narrows the range must trim rois_ to match.
    return Reference(map_, N_, K_, H_, W_, rois_, row_k_, static_cast<int>(rois_.size()) / row_k_,
                     p, force_grid);
  }
  std::pair<int, int> Range() {
    int s = -1, l = -1;
    QVOP_Matrix_GetActiveRange(dst_, 0, &s, &l);
    return {s, l};
  }

  std::vector<float> map_;
  std::vector<float> rois_;
  int row_k_ = 4;
  int N_ = 0, K_ = 0, H_ = 0, W_ = 0;
  void* dst_ = nullptr;
};

// Each index has its own step, so a wrong plane, row or column shows in the value: (1, 1, 2, 3)
// gives 173. The ramp is linear, so a bilinear sample between pixels is exactly 10 * y + x plus
// the plane's offset.
auto Ramp = [](int n, int c, int y, int x) {
  return static_cast<float>(100 * n + 50 * c + 10 * y + x);
};

TEST_F(RoiAlignTest, RegionUnderOnePixelCountsAsOnePixel) {
  void* map = Map(1, 1, 4, 4, Ramp);
  // (1, 1)-(1.2, 1.2) at scale 0.5: one pixel wide, the sample at 1.0.
  void* rois = Rois({1.0f, 1.0f, 1.2f, 1.2f}, 4);
  ASSERT_EQ(Run(map, rois, RoiParam(1, 1, 0.5f, 1)), 0);
  // Row 1, column 1 of the ramp. Without the one-pixel minimum the sample would sit at 0.55 both
  // ways and give 6.05.
  EXPECT_EQ(Out()[0], 11.0f);
}

TEST_F(RoiAlignTest, AdaptiveRatioTakesTheCeilingOfTheBin) {
  // The square in x makes the mean depend on the number of samples. On a linear ramp five and six
  // samples would average the same.
  void* map = Map(1, 1, 16, 16, [](int, int, int y, int x) {
    return static_cast<float>(x * x) * 0.5f + static_cast<float>(y);
  });
  // 10.4 map pixels wide in two bins: 5.2, so 6 samples per bin across;
  // one pixel high: 1 sample.
  void* rois = Rois({0.0f, 2.0f, 20.8f, 4.0f}, 4);
  const auto p = RoiParam(1, 2, 0.5f, 0);
  ASSERT_EQ(Run(map, rois, p), 0);
  std::vector<float> six(2), five(2);
  const float s = 0.5f;
  for (int pw = 0; pw < 2; ++pw) {
    for (int g : {5, 6}) {
      float sum = 0.0f;
      // The bin is 0.5 * 20.8 / 2 = 5.2 pixels wide, and the region starts at x = 0.
      const float bw = (s * 20.8f - 0.0f) / 2.0f;
      for (int ix = 0; ix < g; ++ix) {
        const float x = ((static_cast<float>(ix) + 0.5f) * bw) / static_cast<float>(g) +
                        (0.0f + static_cast<float>(pw) * bw);
        // The region starts at row 0.5 * 2 = 1 and is one pixel high, so its single sample row
        // lies at 1.5.
        sum += Sample(map_.data(), 16, 16, 0.5f + 1.0f, x);
      }
      (g == 6 ? six : five)[static_cast<size_t>(pw)] = sum / static_cast<float>(g);
    }
  }
  EXPECT_EQ(Got(2), six);
  EXPECT_NE(Got(2), five);
  EXPECT_EQ(Got(2), Ref(p));
}

TEST_F(RoiAlignTest, SamplesAtAndPastTheEdge) {
  void* map = Map(1, 1, 4, 4, Ramp);
  // x = 3.5 = W - 0.5: column 3 alone; y = 0.5 between rows 0 and 1.
  void* at_edge = Rois({6.0f, 0.0f, 8.0f, 2.0f}, 4);
  ASSERT_EQ(Run(map, at_edge, RoiParam(1, 1, 0.5f, 1)), 0);
  EXPECT_EQ(Out()[0], 0.5f * 3.0f + 0.5f * 13.0f);
  // x samples 4.0 (inside, column 3) and 6.0 (outside: 0), y 0.25 and
  // 0.75: two values of 5.5 and 10.5 over four samples.
  void* past = Rois({6.0f, 0.0f, 14.0f, 2.0f}, 4);
  ASSERT_EQ(Run(map, past, RoiParam(1, 1, 0.5f, 2)), 0);
  // The two samples at x = 6.0 add nothing but stay in the divisor: 16 / 4 = 4, where skipping
  // them would give 8.
  EXPECT_EQ(Out()[0], (5.5f + 10.5f) / 4.0f);
}

TEST_F(RoiAlignTest, BatchComesFromFiveValueRowsOnly) {
  void* map = Map(2, 2, 4, 4, Ramp);
  const std::vector<float> box = {2.0f, 2.0f, 5.0f, 5.0f};
  const auto p = RoiParam(2, 2, 0.5f, 2);
  ASSERT_EQ(Run(map, Rois(box, 4), p), 0);
  // Got copies the values, which is needed because the next Run replaces dst_.
  const std::vector<float> four = Got(8);
  ASSERT_EQ(Run(map, Rois({0.0f, 2.0f, 2.0f, 5.0f, 5.0f}, 5), p), 0);
  EXPECT_EQ(Got(8), four);
  // 1.9 must truncate to batch 1, whose ramp lies 100 higher; rounding would give 2, which this
  // map of two batches does not have.
  ASSERT_EQ(Run(map, Rois({1.9f, 2.0f, 2.0f, 5.0f, 5.0f}, 5), p), 0);
  const std::vector<float> one = Got(8);
  EXPECT_NE(one, four);
  EXPECT_EQ(one, Ref(p));
}

// One bin by hand: the sample at (1.3, 2.7) of a ramp with fractions, in
// the order f2 w2, then w1 f1, f3 w3, w4 f4 fused.
TEST_F(RoiAlignTest, HandComputedBinMatchesBitForBit) {
  // The 0.1 * x * y term brings in values that floats cannot hold exactly, so a different order of
  // operations can show in the result.
  void* map = Map(1, 1, 4, 4, [](int, int, int y, int x) {
    return static_cast<float>(10 * y + x) + 0.1f * static_cast<float>(x * y);
  });
  void* rois = Rois({4.4f, 1.6f, 5.4f, 2.6f}, 4);
  ASSERT_EQ(Run(map, rois, RoiParam(1, 1, 0.5f, 1)), 0);
  const float sw = 0.5f * 4.4f, sh = 0.5f * 1.6f;
  const float bw = std::max(0.5f * 5.4f - sw, 1.0f), bh = std::max(0.5f * 2.6f - sh, 1.0f);
  // For bin 0 this is the general position formula: 0.5 + 0.8 = 1.3 for y, and 0.5 + 2.2 = 2.7 for
  // x. The zero term is kept to follow the same steps.
  const float y = (0.5f * bh) / 1.0f + (sh + 0.0f * bh);
  const float x = (0.5f * bw) / 1.0f + (sw + 0.0f * bw);
  const int yl = static_cast<int>(y), xl = static_cast<int>(x);
  const float ly = y - static_cast<float>(yl), lx = x - static_cast<float>(xl);
  const float hy = 1.0f - ly, hx = 1.0f - lx;
  // With yl = 1 and xl = 2 the higher neighbours are row 2 and column 3, still inside the 4 x 4
  // map, so no edge handling is needed here.
  const float f1 = map_[static_cast<size_t>(yl * 4 + xl)];
  const float f2 = map_[static_cast<size_t>(yl * 4 + xl + 1)];
  const float f3 = map_[static_cast<size_t>((yl + 1) * 4 + xl)];
  const float f4 = map_[static_cast<size_t>((yl + 1) * 4 + xl + 1)];
  float v = f2 * (hy * lx);
  v = fmaf(hy * hx, f1, v);
  v = fmaf(f3, ly * hx, v);
  v = fmaf(ly * lx, f4, v);
  uint32_t want, got;
  const float out = Out()[0];
  // Comparing the bit patterns also tells 0.0 from -0.0, which a float comparison treats as equal.
  std::memcpy(&want, &v, 4);
  std::memcpy(&got, &out, 4);
  EXPECT_EQ(got, want) << out << " vs " << v;
}

TEST_F(RoiAlignTest, DestinationRangeIsTheRegionCount) {
  void* map = Map(1, 3, 8, 8, Ramp);
  void* rois = Rois({0.0f, 0.0f, 6.0f, 6.0f, 2.0f, 4.0f, 14.0f, 12.0f, 1.0f, 1.0f, 2.0f, 9.0f}, 4);
  const auto p = RoiParam(3, 2, 0.5f, 0);
  ASSERT_EQ(Run(map, rois, p, 5), 0);
  EXPECT_EQ(Range(), std::make_pair(0, 3));
  EXPECT_EQ(Got(3 * 3 * 6), Ref(p));
  // Nothing past the three patches is written.
  EXPECT_EQ(Out()[3 * 3 * 6], 99.0f);
  // No regions is a success, not an error: the range becomes empty and the fill stays.
  void* none = Rois({}, 4);
  ASSERT_EQ(Run(map, none, p, 2), 0);
  EXPECT_EQ(Range(), std::make_pair(0, 0));
  EXPECT_EQ(Out()[0], 99.0f);
}

TEST_F(RoiAlignTest, RegionOfAnotherBatchGetsAZeroPatch) {
  void* map = Map(1, 2, 4, 4, Ramp);
  void* rois = Rois({3.0f, 0.0f, 0.0f, 4.0f, 4.0f, 0.0f, 0.0f, 0.0f, 4.0f, 4.0f}, 5);
  const auto p = RoiParam(1, 1, 0.5f, 1);
  // A batch outside the map does not fail the call. That region gets zeros and one logged error,
  // and the next region is still pooled. Ref cannot be used here, since it would index batch 3 of
  // a map with one.
  ASSERT_EQ(Run(map, rois, p), 0);
  EXPECT_EQ(Got(2), (std::vector<float>{0.0f, 0.0f}));
  // Index 2 is region 1, channel 0. The region is 2 map pixels wide in one bin, so its sample lies
  // at (1.0, 1.0) and gives 11.
  EXPECT_EQ(Out()[2], Sample(map_.data(), 4, 4, 1.0f, 1.0f));
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Error");
  EXPECT_EQ(lines[0].message, "region 0: batch index 3 is outside the feature map's 1\n");
}

TEST_F(RoiAlignTest, RefusalsWriteNothing) {
  void* map = Map(1, 2, 4, 4, Ramp);
  struct Case {
    std::vector<float> rows;
    qvivs_alg_utils_roialign_param_tag p;
    int dst_rows;
    const char* message;
  };
  const Case cases[] = {
      {{0.0f, 0.0f, 4.0f, 4.0f, 0.0f, 0.0f, 2.0f, 2.0f},
       RoiParam(2, 2, 0.5f, 1),
       1,
       "dst holds 1 rows, regions 0 + 2 need more\n"},
      // 56 x 56 bins of a region 2e5 pixels across: about 3.6e3 samples
      // per bin and direction.
      {{0.0f, 0.0f, 4.0e5f, 4.0e5f},
       RoiParam(56, 56, 0.5f, 0),
       1,
       "sample entries, at most 67108863 are supported\n"},
  };
  for (const Case& c : cases) {
    void* rois = Rois(c.rows, 4);
    EXPECT_EQ(Run(map, rois, c.p, c.dst_rows), -1) << c.message;
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u) << c.message;
    const std::string& m = lines[0].message;
    const std::string tail = c.message;
    // The lengths are checked first because the unsigned subtraction below would wrap for a
    // shorter message and substr would throw.
    ASSERT_GE(m.size(), tail.size());
    EXPECT_EQ(m.substr(m.size() - tail.size()), tail);
    EXPECT_EQ(Out()[0], 99.0f);
  }
}

// The active range of the regions picks the rows read; each patch goes to
// the destination row of its region, through the destination's steps.
TEST_F(RoiAlignTest, RegionRangeAndDestinationStepsAreHonoured) {
  void* map = Map(1, 2, 8, 8, Ramp);
  const std::vector<float> rows = {0.0f, 0.0f, 2.0f, 2.0f, 2.0f, 4.0f, 14.0f, 12.0f,
                                   1.0f, 1.0f, 9.0f, 3.0f, 6.0f, 6.0f, 8.0f,  8.0f};
  void* rois = Rois(rows, 4);
  // Replaces the full range set by Rois: only rows 1 and 2 are to be read.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(rois, 0, 1, 2), 0);
  const auto p = RoiParam(2, 3, 0.5f, 2);
  // Rows of 3 + 1 floats, channels of 2 + 1 rows: {4, 2, 2, 3}.
  dst_ = Matrix({4, 2, 2, 3}, QVOP_MATRIX_32F, {2 * 12 * 4, 12 * 4, 4 * 4, 4});
  QVOP_Matrix_Write(dst_);
  const int span = 4 * 2 * 12;
  for (int i = 0; i < span; ++i) Out()[i] = 99.0f;
  void* src[2] = {map, rois};
  ASSERT_EQ(QVIVS_ALG_Utils_RoiAlign(handle_, src, dst_, &p), 0);
  EXPECT_EQ(Range(), std::make_pair(1, 2));
  // Keeps floats 4 to 11, the two active rows, because Ref computes every row in rois_.
  rois_.assign(rows.begin() + 4, rows.begin() + 12);
  const std::vector<float> want = Ref(p);
  std::vector<float> got;
  std::vector<float> untouched;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 2; ++c)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
          // Walks all 96 floats of the storage, spare ones included. The 24 that belong to bins of
          // regions 1 and 2 go to got, and the other 72 must still hold the fill.
          const float v = Out()[((r * 2 + c) * 3 + y) * 4 + x];
          (r >= 1 && r <= 2 && y < 2 && x < 3 ? got : untouched).push_back(v);
        }
  EXPECT_EQ(got, want);
  EXPECT_EQ(untouched, std::vector<float>(untouched.size(), 99.0f));
}

TEST_F(RoiAlignTest, DestinationsOfAnotherShapeAreRefused) {
  void* map = Map(1, 2, 4, 4, Ramp);
  void* rois = Rois({0.0f, 0.0f, 4.0f, 4.0f}, 4);
  const auto p = RoiParam(2, 2, 0.5f, 1);
  // One fault per shape: three dimensions, then a wrong channel count, pooled height and pooled
  // width.
  const std::vector<int> shapes[] = {{1, 2, 4}, {1, 1, 2, 2}, {1, 2, 1, 2}, {1, 2, 2, 1}};
  for (const std::vector<int>& shape : shapes) {
    void* dst = Matrix(shape, QVOP_MATRIX_32F);
    QVOP_Matrix_Write(dst);
    float* d = static_cast<float*>(QVOP_Matrix_Ptr2(dst, nullptr));
    d[0] = 99.0f;
    void* src[2] = {map, rois};
    ClearLog();
    EXPECT_EQ(QVIVS_ALG_Utils_RoiAlign(handle_, src, dst, &p), -1) << shape.size();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The expected shape in the message is the map's 2 channels and the 2 x 2 bins; the region
    // count is not given as a number.
    EXPECT_EQ(lines[0].message, "dst must be a 4-D matrix {regions, 2, 2, 2}\n");
    EXPECT_EQ(d[0], 99.0f);
  }
}

}  // namespace roi_align_test
