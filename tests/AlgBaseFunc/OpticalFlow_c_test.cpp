// The plain unit's pyramidal Lucas-Kanade tracker: point matrix checks,
// status, halving and derivatives against references, points that cannot
// be tracked, defaults, sub-pixel shifts with built and given pyramids,
// failed level creation and the public call.
#include "algutils/OpticalFlow_c.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_geometry.h"
#include "qvivs_sdk_utils_mem.h"
#include "tensor_fixture.h"

namespace optical_flow_test {

using namespace tensor_test;
using Ctrl = qvivs_alg_utils_opticalflow_pyrlk_param_tag;

// Builds a square window of side win with an iteration limit of 30. Fields not set here, such as
// pyramidGiven and minEigThreshold, stay zero from the braces, so tests that need them set them
// afterwards. A max_level of 0 means the full-size image only.
Ctrl Params(uint32_t max_level, int32_t win = 9) {
  Ctrl c{};
  c.winSizeX = win;
  c.winSizeY = win;
  c.maxLevel = max_level;
  c.maxCount = 30;
  c.epsilon = 0.0001f;
  return c;
}

// A smooth texture: sums of sines, sampled at (x - sx, y - sy).
double Texture(double x, double y) {
  // The amplitudes add up to 110, so values stay within 18 .. 238 and fit a byte without clamping.
  // Larger amplitudes would wrap in Picture's cast and put false edges into the image.
  return 128 + 50 * sin(x * 0.31 + y * 0.07) + 40 * sin(y * 0.27 - x * 0.11) +
         20 * sin((x + y) * 0.53);
}

// Counts the halvings the tracker does.
class CountingTracker : public algutils::PyrLKTracker {
 public:
  using PyrLKTracker::PyrLKTracker;
  // Overrides the tracker's virtual step and still forwards to it, so calc gets real levels and
  // the count does not change the result.
  int32_t halveLevel(void* src, void* dst) override {
    ++halvings;
    return PyrLKTracker::halveLevel(src, dst);
  }
  int halvings = 0;
};

class OpticalFlowTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // Moves the texture by (+sx, +sy): what lies at p in an unshifted picture appears at p + (sx,
  // sy). The tracking tests rely on this sign when they add the shift to the previous point. For
  // example, with sx = 1.5 the value at x = 31.5 equals the unshifted one at x = 30.
  Tensor Picture(int rows, int cols, double sx, double sy) {
    Tensor t = Make({rows, cols}, QVOP_MATRIX_8U);
    // Rows are addressed through steps[0], not cols, because the step may be larger than the row.
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x)
        t.base[y * t.steps[0] + x] = static_cast<uint8_t>(lround(Texture(x - sx, y - sy)));
    return t;
  }
  // Takes x and y interleaved, so point i is at floats 2i and 2i + 1. xy must have an even length:
  // the point count is rounded down, but the copy takes the whole vector. The single copy also
  // needs elements that lie back to back.
  Tensor Points(const std::vector<float>& xy) {
    Tensor t = Make({static_cast<int>(xy.size() / 2)}, QVOP_MATRIX_32FC2);
    memcpy(t.base, xy.data(), xy.size() * sizeof(float));
    return t;
  }
  // n counts floats, not points: two for each point of a 32FC2 matrix. The elements must be
  // continuous.
  static std::vector<float> Floats(const Tensor& t, size_t n) {
    const float* f = reinterpret_cast<const float*>(t.base);
    return std::vector<float>(f, f + n);
  }
  struct Run {
    Tensor prev, next, next_pts, status;
  };
  // Goes through the public call with the fixture's handle and without an error matrix. Fresh
  // next_pts and status matrices, one element per previous point, are stored in r, so they can be
  // read after the call.
  int Track(void* const* prev, void* const* next, const Tensor& prev_pts, Run* r, const Ctrl& c) {
    const int n = prev_pts.sizes[0];
    r->next_pts = Make({n}, QVOP_MATRIX_32FC2);
    r->status = Make({n}, QVOP_MATRIX_8U);
    return QVIVS_ALG_Utils_OpticalFlowPyrLK(handle_, prev, next, prev_pts.matrix,
                                            r->next_pts.matrix, r->status.matrix, nullptr, &c);
  }
  // The unit for tests that call the kernel or build a tracker directly, without the public call.
  AlgUtilsACCUnit& Unit() { return *platform_->units()[0]; }
};

// Point, status and error matrices that are padded or of another count.
TEST_F(OpticalFlowTest, PointMatricesOfTheWrongShapeAreRefused) {
  Tensor image = Picture(32, 32, 0, 0);
  void* imgs[1] = {image.matrix};
  Tensor pts = Points({10, 10, 12, 12});
  // The step of 16 bytes is twice the 8-byte element, so the count is right and only continuity
  // fails. The padded status (step 2 for 1 byte) and error (step 8 for 4 bytes) matrices work the
  // same way.
  Tensor padded = Make({2}, QVOP_MATRIX_32FC2, {16});
  Tensor three = Make({3}, QVOP_MATRIX_32FC2);
  Tensor status = Make({2}, QVOP_MATRIX_8U);
  Tensor status3 = Make({3}, QVOP_MATRIX_8U);
  Tensor padded_status = Make({2}, QVOP_MATRIX_8U, {2});
  Tensor err = Make({2}, QVOP_MATRIX_32F);
  Tensor err3 = Make({3}, QVOP_MATRIX_32F);
  Tensor padded_err = Make({2}, QVOP_MATRIX_32F, {8});
  Tensor next = Make({2}, QVOP_MATRIX_32FC2);
  struct Case {
    const char* failed;
    Tensor* prev_pts;
    Tensor* next_pts;
    Tensor* status;
    Tensor* err;
  };
  // Each case has a single bad matrix, so the logged condition can only come from that one. The
  // string is the text of the condition expected in the log.
  const Case cases[] = {
      {"is_matrix_continuous(prev_pts)", &padded, &next, &status, nullptr},
      {"is_matrix_continuous(next_pts)", &pts, &padded, &status, nullptr},
      {"get_matrix_elem_num(next_pts) == num_pts", &pts, &three, &status, nullptr},
      {"is_matrix_continuous(status)", &pts, &next, &padded_status, nullptr},
      {"get_matrix_elem_num(status) == num_pts", &pts, &next, &status3, nullptr},
      {"is_matrix_continuous(err)", &pts, &next, &status, &padded_err},
      {"get_matrix_elem_num(err) == num_pts", &pts, &next, &status, &err3},
  };
  const Ctrl c = Params(0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.failed);
    ClearLog();
    // One image serves as both frames, because the call is expected to stop at the point matrices.
    // The log must hold exactly one line, and status must keep its fill.
    EXPECT_EQ(algutils::OpticalFlowPyrLK_c(Unit(), imgs, imgs, k.prev_pts->matrix,
                                           k.next_pts->matrix, k.status->matrix,
                                           k.err != nullptr ? k.err->matrix : nullptr, &c),
              -2);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].function, "calc");
    EXPECT_EQ(Lines()[0].message, ops_test::CheckText(k.failed));
    EXPECT_TRUE(Untouched(*k.status));
  }
}

TEST_F(OpticalFlowTest, HalvingIsTheRounded2x2Mean) {
  Tensor src = Make({4, 5}, QVOP_MATRIX_8U);
  // The fifth column holds only 9s and has no partner, so a 5-wide source gives 2 columns. A 9
  // taken into any sum would change the expected means.
  const uint8_t values[20] = {0, 1, 2, 3, 9, 1, 1, 3, 4, 9, 255, 255, 7, 0, 9, 254, 255, 0, 1, 9};
  for (int y = 0; y < 4; ++y) memcpy(src.base + y * src.steps[0], values + y * 5, 5);
  Tensor dst = Make({2, 2}, QVOP_MATRIX_8U);
  algutils::PyrLKTracker tracker(Unit(), Params(1));
  ASSERT_EQ(tracker.halveLevel(src.matrix, dst.matrix), 0);
  // (0+1+1+1+2)>>2 = 1, (2+3+3+4+2)>>2 = 3, (255*3+254+2)>>2 = 255, (7+0+0+1+2)>>2 = 2.
  ExpectValues(dst, {1, 3, 255, 2}, "halved");
}

TEST_F(OpticalFlowTest, DerivativesMatchTheReference) {
  const int rows = 6, cols = 7;
  Tensor image = Make({rows, cols}, QVOP_MATRIX_8U);
  std::vector<int> v(static_cast<size_t>(rows * cols));
  // The quadratic term makes neighbouring differences vary, so swapped axes or wrong weights show
  // up. The remainder keeps values in 0 .. 255, which the byte cast preserves.
  for (int i = 0; i < rows * cols; ++i) v[static_cast<size_t>(i)] = (i * 37 + i * i * 11) % 256;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      image.base[y * image.steps[0] + x] =
          static_cast<uint8_t>(v[static_cast<size_t>(y * cols + x)]);
  // The two directions treat borders differently: rows are mirrored without repeating the edge
  // row, columns repeat the edge column. In the first and last row the rows above and below are
  // therefore the same one, and the vertical derivative is 0.
  auto at = [&](int y, int x) {
    y = y < 0 ? 1 : y >= rows ? rows - 2 : y;  // row -1 reads row 1, row H reads H - 2
    x = x < 0 ? 0 : x >= cols ? cols - 1 : x;
    return v[static_cast<size_t>(y * cols + x)];
  };
  std::vector<double> expected;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      // Vertical smoothing of one column with weights 3, 10, 3. The difference of two such columns
      // is the horizontal derivative; at x = 0 it becomes t0(1) - t0(0), since column -1 is
      // clamped to 0.
      auto t0 = [&](int c) {
        c = c < 0 ? 0 : c >= cols ? cols - 1 : c;
        return 3 * (at(y - 1, c) + at(y + 1, c)) + 10 * at(y, c);
      };
      // Vertical difference of one column, smoothed horizontally below with the same 3, 10, 3
      // weights.
      auto t1 = [&](int c) {
        c = c < 0 ? 0 : c >= cols ? cols - 1 : c;
        return at(y + 1, c) - at(y - 1, c);
      };
      // Channel order matters: horizontal derivative first, vertical second. Sums are not scaled
      // down; the largest magnitude is 16 * 255 = 4080, which fits 16S.
      expected.push_back(t0(x + 1) - t0(x - 1));
      expected.push_back(3 * (t1(x - 1) + t1(x + 1)) + 10 * t1(x));
    }
  Tensor deriv = Make({rows, cols}, QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_16S, 2));
  algutils::PyrLKTracker tracker(Unit(), Params(0));
  ASSERT_EQ(tracker.derivatives(image.matrix, deriv.matrix), 0);
  ExpectValues(deriv, expected, "derivatives");
}

TEST_F(OpticalFlowTest, DefaultsAndBuiltLevels) {
  Ctrl c = Params(0);
  // Zero or negative settings are replaced when the tracker is constructed, so params() shows the
  // effective values without a calc call.
  c.maxCount = 0;
  c.epsilon = 0;
  c.minEigThreshold = -1;
  const algutils::PyrLKTracker defaults(Unit(), c);
  EXPECT_EQ(defaults.params().maxCount, 30);
  EXPECT_EQ(defaults.params().epsilon, 0.01f);
  EXPECT_EQ(defaults.params().minEigThreshold, 0.0f);
  // Halvings: none for level 0 or a given pyramid, two per level otherwise.
  Tensor image = Picture(64, 64, 0, 0);
  // These are not reductions of image, just smaller pictures of the same texture. That is enough
  // here, because both frames use the same pointers and the motion is zero at each level.
  Tensor half = Picture(32, 32, 0, 0), quarter = Picture(16, 16, 0, 0);
  void* imgs[3] = {image.matrix, half.matrix, quarter.matrix};
  Tensor pts = Points({30, 30});
  struct Case {
    uint32_t max_level;
    int32_t given;
    int halvings;
  };
  // With maximum level 2, levels 1 and 2 are built for both frames: 2 * 2 = 4 halvings, even
  // though the frames are the same matrix. A given pyramid needs maxLevel + 1 pointers per frame,
  // hence the three in imgs.
  for (const Case& k : {Case{0, 0, 0}, Case{2, 0, 4}, Case{2, 1, 0}}) {
    SCOPED_TRACE("max level " + std::to_string(k.max_level) + " given " + std::to_string(k.given));
    Ctrl p = Params(k.max_level);
    p.pyramidGiven = k.given;
    CountingTracker tracker(Unit(), p);
    Tensor next = Make({1}, QVOP_MATRIX_32FC2);
    Tensor status = Make({1}, QVOP_MATRIX_8U);
    ASSERT_EQ(tracker.calc(imgs, imgs, pts.matrix, next.matrix, status.matrix, nullptr), 0);
    EXPECT_EQ(tracker.halvings, k.halvings);
    ExpectValues(status, {1}, "status");
  }
}

// Identical frames: textured points stay with status 1; at level 0 a window
// that leaves the image (with the interpolation's extra column and row) or
// a flat window gives status 0 and the previous position.
TEST_F(OpticalFlowTest, PointsThatStayAndPointsThatAreLost) {
  Tensor image = Picture(48, 64, 0, 0);
  // The window around (5, 5) covers 1 .. 9, interpolation reads 10 and the derivatives there read
  // 11. A 12 x 12 patch is thus just large enough to make each gradient zero.
  for (int y = 0; y < 12; ++y) memset(image.base + y * image.steps[0], 90, 12);  // flat corner
  void* imgs[1] = {image.matrix};
  // Window 9: half 4. x = 4 fits (0 .. 8, reads 9); x = 3.5 starts at -0.5;
  // x = 59 reads up to column 64 (= width); (5, 5) is in the flat corner.
  const std::vector<float> xy = {30, 20, 4, 20, 3.5f, 20, 58.9f, 20, 59, 20, 5, 5};
  const std::vector<double> expected_status = {1, 1, 0, 1, 0, 0};
  Tensor pts = Points(xy);
  Run r;
  ASSERT_EQ(Track(imgs, imgs, pts, &r, Params(0)), 0);
  ExpectValues(r.status, expected_status, "status");
  const std::vector<float> got = Floats(r.next_pts, xy.size());
  for (size_t i = 0; i < xy.size(); ++i) EXPECT_NEAR(got[i], xy[i], 1e-3) << i;
  // Lost points are compared exactly, because their previous position is copied. Tracked ones may
  // differ by a small iteration residue, hence the tolerance above.
  for (size_t i : {2u, 4u, 5u}) {
    EXPECT_EQ(got[2 * i], xy[2 * i]) << "lost point " << i;
    EXPECT_EQ(got[2 * i + 1], xy[2 * i + 1]) << "lost point " << i;
  }
}

// A point whose level-1 window leaves the image is still tracked at level 0.
TEST_F(OpticalFlowTest, APointSkippedAtAHigherLevelIsTrackedAtLevelZero) {
  Tensor prev = Picture(64, 64, 0, 0), next = Picture(64, 64, 0.5, 0.25);
  void* p[1] = {prev.matrix};
  void* n[1] = {next.matrix};
  // Window 7 (half 3): level 0 window 53 .. 59 fits, level 1 (28 - 3 = 25,
  // 25 + 7 = 32) does not.
  Tensor pts = Points({56, 30});
  Run r;
  ASSERT_EQ(Track(p, n, pts, &r, Params(1, 7)), 0);
  ExpectValues(r.status, {1}, "status");
  const std::vector<float> got = Floats(r.next_pts, 2);
  EXPECT_NEAR(got[0], 56.5, 0.1);
  EXPECT_NEAR(got[1], 30.25, 0.1);
}

// A shift of (1.5, -0.75) is found within 0.05 px with a built and a given
// pyramid of three levels.
TEST_F(OpticalFlowTest, ASubPixelShiftIsTracked) {
  const double sx = 1.5, sy = -0.75;
  Tensor prev0 = Picture(120, 160, 0, 0), next0 = Picture(120, 160, sx, sy);
  std::vector<float> xy;
  // Gives 4 rows of 5 points, 20 in total. The margins keep the 11-wide window inside even at
  // level 2 (40 x 30): x = 130 becomes 32.5, and its window reads up to column 38.
  for (int y = 30; y <= 90; y += 20)
    for (int x = 30; x <= 130; x += 25) {
      xy.push_back(static_cast<float>(x));
      xy.push_back(static_cast<float>(y));
    }
  Tensor pts = Points(xy);
  for (int given : {0, 1}) {
    SCOPED_TRACE(given != 0 ? "given pyramid" : "built pyramid");
    std::vector<void*> prev = {prev0.matrix}, next = {next0.matrix};
    std::vector<Tensor> levels;
    if (given != 0) {
      // Room for two levels of two frames, so the tensors are not moved while the loop adds them.
      levels.reserve(4);
      // The given pyramid is made with the tracker's own halving, so both runs should see the same
      // levels and can share one tolerance.
      algutils::PyrLKTracker halver(Unit(), Params(2));
      for (int k = 1; k <= 2; ++k) {
        levels.push_back(Make({120 >> k, 160 >> k}, QVOP_MATRIX_8U));
        // back() must still be level k - 1 here; the new level is appended only after it has been
        // filled from it.
        ASSERT_EQ(halver.halveLevel(prev.back(), levels.back().matrix), 0);
        prev.push_back(levels.back().matrix);
        levels.push_back(Make({120 >> k, 160 >> k}, QVOP_MATRIX_8U));
        ASSERT_EQ(halver.halveLevel(next.back(), levels.back().matrix), 0);
        next.push_back(levels.back().matrix);
      }
    }
    Ctrl c = Params(2, 11);
    c.pyramidGiven = given;
    Run r;
    ASSERT_EQ(Track(prev.data(), next.data(), pts, &r, c), 0);
    ExpectValues(r.status, std::vector<double>(xy.size() / 2, 1), "status");
    const std::vector<float> got = Floats(r.next_pts, xy.size());
    for (size_t i = 0; i < xy.size(); i += 2) {
      EXPECT_NEAR(got[i], xy[i] + sx, 0.05) << "point " << i / 2;
      EXPECT_NEAR(got[i + 1], xy[i + 1] + sy, 0.05) << "point " << i / 2;
    }
  }
}

// Levels that cannot come from the unit's 4096-byte pool: -1, and whatever
// was made is freed (LSan sees a level left behind).
TEST_F(OpticalFlowTest, AFailedLevelCreationFreesEverything) {
  alignas(64) static uint8_t pool[4096];
  qvivs_sdk_utils_mem_create_s create{};
  snprintf(create.name, sizeof(create.name), "%s", "pyrlk_pool");
  create.memType = QVIVS_SDK_MEMORY_TYPE_POOL;
  create.poolVirAddr = pool;
  create.poolSize = sizeof(pool);
  create.devId = -1;
  qvivs_sdk_utils_mem_hdl mem = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Create(&mem, &create), 0);
  {
    qvivs_alg_utils_create_param_tag param = Param(&config_, "pyrlk_pool_handle");
    // Makes the platform's units allocate from the small pool, while the fixture's own platform is
    // left alone.
    param.mem_handle = mem;
    AlgUtilsPlatform* platform = Create(param);
    ASSERT_NE(platform, nullptr);
    // Level 1 of 96 x 96 (2 304 bytes) fits once, not twice.
    Tensor image = Picture(96, 96, 0, 0);
    // The 9216-byte picture is larger than the pool and so cannot come from it. Only the built
    // levels compete for the space: 2 * 2304 = 4608 bytes against 4096.
    void* imgs[1] = {image.matrix};
    Tensor pts = Points({40, 40});
    Tensor next = Make({1}, QVOP_MATRIX_32FC2);
    Tensor status = Make({1}, QVOP_MATRIX_8U);
    const Ctrl c = Params(1);
    EXPECT_EQ(algutils::OpticalFlowPyrLK_c(*platform->units()[0], imgs, imgs, pts.matrix,
                                           next.matrix, status.matrix, nullptr, &c),
              -1);
    // The platform uses the pool's handle, so it is destroyed before the handle is deleted below.
    EXPECT_EQ(Destroy(platform), 0);
  }
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(mem), 0);
}

}  // namespace optical_flow_test
