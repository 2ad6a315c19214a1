// The plain unit's colour models: the L*a*b* tables and pipeline with the
// default and custom matrices, HSV both ways, the refusals, and the tables
// built once under concurrent first use.
#include "algutils/MatrixCvtColor_c.h"

#include <gtest/gtest.h>
#include <math.h>

#include <array>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_image.h"
#include "tensor_fixture.h"

namespace cvt_color_test {

using namespace tensor_test;
using Pixel = std::array<int, 3>;

// Works on matrices of a single row, so that a list of pixels maps straight to columns and back.
// Conversions go through the public call here; the tests of refusals and threads call the kernel
// themselves.
class CvtColorTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // A 1 x n 8UC3 matrix of the pixels.
  Tensor Pixels(const std::vector<Pixel>& pixels) {
    Tensor t = Make({1, static_cast<int>(pixels.size())}, Code(U8, 3));
    for (int c = 0; c < static_cast<int>(pixels.size()); ++c) {
      int index[2] = {0, c};
      for (int k = 0; k < 3; ++k) WriteValue(t.At(index, k), U8, pixels[c][k]);
    }
    return t;
  }
  static std::vector<Pixel> Read(const Tensor& t) {
    std::vector<Pixel> out;
    for (int c = 0; c < t.sizes[1]; ++c) {
      int index[2] = {0, c};
      Pixel p;
      for (int k = 0; k < 3; ++k) p[k] = static_cast<int>(ReadValue(t.At(index, k), U8));
      out.push_back(p);
    }
    return out;
  }
  // NULL coefficients and white point select the defaults. For the HSV codes the coefficients are
  // not a matrix: whether the pointer is set chooses between the hue ranges 180 and 256.
  int Convert(const Tensor& src, const Tensor& dst, int code, const float* coeffs = nullptr,
              const float* whitept = nullptr) {
    qvivs_alg_utils_cvt_color_param_tag ctrl{};
    ctrl.code = code;
    ctrl.coeffs = coeffs;
    ctrl.whitept = whitept;
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    return QVIVS_ALG_Utils_MatrixCvtColor(handle_, s, 1, d, &ctrl);
  }
  std::vector<Pixel> Converted(const std::vector<Pixel>& pixels, int code,
                               const float* coeffs = nullptr, const float* whitept = nullptr) {
    Tensor src = Pixels(pixels);
    Tensor dst = Make({1, static_cast<int>(pixels.size())}, Code(U8, 3));
    // An EXPECT and not an ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the destination's contents are still returned.
    EXPECT_EQ(Convert(src, dst, code, coeffs, whitept), 0);
    return Read(dst);
  }
};

// ---- L*a*b* -----------------------------------------------------------------

TEST(LabTablesTest, EntriesFollowTheirFormulas) {
  const algutils::LabTables& tables = algutils::GetLabTables();
  for (int i = 0; i < 256; ++i) {
    const float x = static_cast<float>(i) / 255.0f;
    // The wanted value is worked out in double above the threshold and narrowed to float only
    // before scaling. Entries are compared exactly, so the mix of precisions matters.
    const double linear = x <= 0.04045f ? x / 12.92 : pow((x + 0.055) / 1.055, 2.4);
    // Adding 0.5 before the cast rounds to nearest. Full scale is 2040 = 255 x 8, so an entry
    // keeps three more bits than the channel.
    EXPECT_EQ(tables.gamma[i], static_cast<uint16_t>(static_cast<float>(linear) * 2040.0f + 0.5f))
        << i;
  }
  for (int i = 0; i < 3072; ++i) {
    // The step is about 1 / 2040, the full scale of the gamma table, so index 2040 stands for 1.0
    // and the last index, 3071, for about 1.505.
    const float t = i * 0.0004901961f;
    const float f = t < 0.008856f ? fmaf(t, 7.787f, 0.13793103f) : powf(t, 0.33333334f);
    EXPECT_EQ(tables.cube_root[i], static_cast<uint16_t>(f * 32768.0f + 0.5f)) << i;
  }
  EXPECT_EQ(tables.gamma[255], 2040);
  EXPECT_EQ(tables.cube_root[0], 4520);  // 0.13793103 x 32768, the linear branch
}

// The integer pipeline from the tables, for any matrix that passes.
Pixel LabOracle(const Pixel& p, const float* m, const float* white, bool bgr) {
  const algutils::LabTables& tables = algutils::GetLabTables();
  // Matrix rows divided by the white point, in units of 1/4096. For B, G, R input the columns are
  // swapped instead of the channels, so the pixel is used in stored order below.
  int f[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      f[r][bgr ? 2 - c : c] = static_cast<int>(roundf(m[r * 3 + c] * 4096.0f / white[r]));
  auto cube = [&](int v) {
    // Adding 2048 rounds the shift by 12 bits, and the minimum keeps bright sums on the last table
    // entry.
    return static_cast<int>(tables.cube_root[std::min((v + 2048) >> 12, 3071)]);
  };
  const int g[3] = {tables.gamma[p[0]], tables.gamma[p[1]], tables.gamma[p[2]]};
  int fv[3];
  for (int r = 0; r < 3; ++r) fv[r] = cube(f[r][0] * g[0] + f[r][1] * g[1] + f[r][2] * g[2]);
  // For white all three cube roots are 32768, and (32768 x 296 - 1320550) >> 15 gives 255. Equal
  // cube roots cancel in the other two channels and leave the offset, 128; the added 16384 rounds
  // those two to nearest.
  auto clamp = [](int v) { return std::min(std::max(v, 0), 255); };
  return {clamp((fv[1] * 296 - 1320550) >> 15),
          clamp((500 * (fv[0] - fv[1]) + 128 * 32768 + 16384) >> 15),
          clamp((200 * (fv[1] - fv[2]) + 128 * 32768 + 16384) >> 15)};
}

// Each row sums to the matching white point component below, so grey input gives nearly equal
// scaled sums and lands at 128, 128. The oracle uses these values for conversions that pass no
// matrix, so they must agree with the kernel's defaults.
const float kSrgb[9] = {0.412453f, 0.357580f, 0.180423f, 0.212671f, 0.715160f,
                        0.072169f, 0.019334f, 0.119193f, 0.950227f};
const float kD65[3] = {0.950456f, 1.0f, 1.088754f};

TEST_F(CvtColorTest, LabOfBlackWhiteAndSwappedOrder) {
  EXPECT_EQ(Converted({{0, 0, 0}, {255, 255, 255}}, 0),
            (std::vector<Pixel>{{0, 128, 128}, {255, 128, 128}}));
  std::mt19937 rng(777u);
  std::vector<Pixel> rgb, bgr;
  for (int i = 0; i < 64; ++i) {
    Pixel p;
    for (int& v : p) v = std::uniform_int_distribution<int>(0, 255)(rng);
    rgb.push_back(p);
    bgr.push_back({p[2], p[1], p[0]});
  }
  const std::vector<Pixel> lab = Converted(rgb, 0);
  // Reversed pixels with the reversed code must give the same result, which checks code 1 without
  // a second oracle run.
  EXPECT_EQ(Converted(bgr, 1), lab);
  for (size_t i = 0; i < rgb.size(); ++i) EXPECT_EQ(lab[i], LabOracle(rgb[i], kSrgb, kD65, false));
}

TEST_F(CvtColorTest, LabUsesACustomMatrixAndWhitePoint) {
  // The middle row scales to a sum of about 7700 of 8191: bright pixels
  // index beyond the cube-root table, which holds its last entry.
  const float matrix[9] = {0.5f, 0.3f, 0.1f, 0.9f, 0.6f, 0.2f, 0.05f, 0.1f, 0.7f};
  const float white[3] = {0.9f, 0.9f, 1.1f};
  std::vector<Pixel> pixels = {{0, 0, 0}, {255, 255, 255}, {10, 200, 30}, {128, 64, 250}};
  // For the white pixel the middle row is 4096 + 2731 + 910 = 7737, and 7737 x 2040 / 4096 is
  // about 3853, well past the last index 3071.
  const std::vector<Pixel> custom = Converted(pixels, 0, matrix, white);
  for (size_t i = 0; i < pixels.size(); ++i)
    EXPECT_EQ(custom[i], LabOracle(pixels[i], matrix, white, false)) << i;
  // Without this, a kernel and oracle that both ignored the custom values would still agree.
  EXPECT_NE(custom, Converted(pixels, 0));
}

// A matrix the fixed-point pipeline cannot hold is refused, the destination
// left alone; the other pairs are converted.
TEST_F(CvtColorTest, LabRefusesMatricesOutOfRange) {
  const float negative[9] = {0.5f, -0.1f, 0.1f, 0.2f, 0.7f, 0.1f, 0.0f, 0.1f, 0.9f};
  // Only the first row is too large: 2.1 x 4096 / 0.950456 is about 9050, above the 8191 that a
  // row may reach.
  const float too_large[9] = {1.0f, 0.5f, 0.6f, 0.2f, 0.7f, 0.1f, 0.0f, 0.1f, 0.9f};
  for (const float* matrix : {negative, too_large}) {
    Tensor src = Pixels({{1, 2, 3}});
    Tensor dst = Make({1, 1}, Code(U8, 3));
    Tensor src2 = Pixels({{255, 255, 255}});
    Tensor dst2 = Make({1, 1}, Code(U8, 3));
    // The code stays 0, the L*a*b* conversion from R, G, B, which is the one that reads the
    // matrix.
    qvivs_alg_utils_cvt_color_param_tag ctrl{};
    ctrl.coeffs = matrix;
    ctrl.whitept = kD65;
    void* s[2] = {src.matrix, src2.matrix};
    void* d[2] = {dst.matrix, dst2.matrix};
    EXPECT_EQ(algutils::MatrixCvtColor_c(*platform_->units()[0], s, 2, d, &ctrl), -2);
    EXPECT_TRUE(Untouched(dst));
    EXPECT_TRUE(Untouched(dst2));  // the same matrix for every pair
  }
}

TEST_F(CvtColorTest, UnknownCodesLeaveTheDestination) {
  // Just past the highest code used here, far past it, and negative. The kernel returns 0 for
  // each, so success alone does not show that a destination was written.
  for (int code : {6, 100, -1}) {
    Tensor src = Pixels({{1, 2, 3}});
    Tensor dst = Make({1, 1}, Code(U8, 3));
    qvivs_alg_utils_cvt_color_param_tag ctrl{};
    ctrl.code = code;
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    EXPECT_EQ(algutils::MatrixCvtColor_c(*platform_->units()[0], s, 1, d, &ctrl), 0);
    EXPECT_TRUE(Untouched(dst));
  }
}

// ---- HSV ---------------------------------------------------------------------

TEST_F(CvtColorTest, HsvOfPrimariesAndGrey) {
  const float full = 1.0f;  // any non-NULL coefficients select the full range
  const std::vector<Pixel> primaries = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {90, 90, 90}};
  // With range 180 the hue is half the angle, so green at 120 degrees is 60. With 256 it is 120 x
  // 256 / 360 = 85.3, giving 85, and blue's 170.7 gives 171. Grey has no spread between channels,
  // so hue and saturation are both 0.
  EXPECT_EQ(Converted(primaries, 2),
            (std::vector<Pixel>{{0, 255, 255}, {60, 255, 255}, {120, 255, 255}, {0, 0, 90}}));
  EXPECT_EQ(Converted(primaries, 2, &full),
            (std::vector<Pixel>{{0, 255, 255}, {85, 255, 255}, {171, 255, 255}, {0, 0, 90}}));
  // Code 3 reads B, G, R.
  EXPECT_EQ(Converted({{255, 0, 0}}, 3), (std::vector<Pixel>{{120, 255, 255}}));
  // Magenta-ish: a negative hue wraps by the range.
  EXPECT_EQ(Converted({{255, 0, 10}}, 2)[0][0], 180 + ((-10 * 481 + 2048) >> 12));
  // The shift rounds toward minus infinity for negative sums: -4802 >> 12 is -2, so the hue is
  // 254. In the 180 range above, -2762 >> 12 is -1 and gives 179.
  EXPECT_EQ(Converted({{255, 0, 10}}, 2, &full)[0][0], 256 + ((-10 * 685 + 2048) >> 12));
}

TEST_F(CvtColorTest, HsvBackToRgbAndBgr) {
  // With saturation 0 the hue has no effect and all three channels take the value.
  EXPECT_EQ(Converted({{0, 0, 200}}, 4), (std::vector<Pixel>{{200, 200, 200}}));
  EXPECT_EQ(Converted({{0, 255, 255}, {60, 255, 255}}, 4),
            (std::vector<Pixel>{{255, 0, 0}, {0, 255, 0}}));
  EXPECT_EQ(Converted({{0, 255, 255}}, 5), (std::vector<Pixel>{{0, 0, 255}}));
}

// Every hue at full saturation and value, against a float reference.
TEST_F(CvtColorTest, HsvHueSweepMatchesAFloatReference) {
  for (bool full : {false, true}) {
    const float one = 1.0f;
    // Hues stop below the range, because the range itself is the full turn, back at red.
    const int range = full ? 256 : 180;
    std::vector<Pixel> hsv;
    for (int h = 0; h < range; ++h) hsv.push_back({h, 255, 255});
    const std::vector<Pixel> rgb = Converted(hsv, 4, full ? &one : nullptr);
    for (int h = 0; h < range; ++h) {
      const double hue = 6.0 * h / range;
      auto channel = [&](double n) {
        // Distance around the colour circle in sixths, with offsets 5, 3 and 1 for R, G and B. At
        // hue 0 these give k = 5, 3 and 1 and so 255, 0 and 0, pure red.
        const double k = fmod(n + hue, 6.0);
        return 255.0 * (1.0 - std::max(0.0, std::min({k, 4.0 - k, 1.0})));
      };
      const double expected[3] = {channel(5), channel(3), channel(1)};
      // One level of difference is allowed for the kernel's rounding, plus a little slack for the
      // error of the double arithmetic.
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(rgb[h][k], expected[k], 1.0 + 1e-6) << "hue " << h << " channel " << k;
    }
  }
}

TEST_F(CvtColorTest, EveryUnitOfTheChipPlatformRunsThePlainKernel) {
  ExpectEveryChipUnitRuns<algutils::Op::MatrixCvtColor>(
      &algutils::MatrixCvtColor_c, [&](void* chip) {
        // Both matrices are made anew in each call, so a result left by an earlier unit cannot
        // pass for this one's.
        Tensor src = Pixels({{255, 0, 0}});
        Tensor dst = Make({1, 1}, Code(U8, 3));
        qvivs_alg_utils_cvt_color_param_tag ctrl{};
        ctrl.code = 2;
        void* s[1] = {src.matrix};
        void* d[1] = {dst.matrix};
        const int result = QVIVS_ALG_Utils_MatrixCvtColor(chip, s, 1, d, &ctrl);
        EXPECT_EQ(Read(dst)[0], (Pixel{0, 255, 255}));
        return result;
      });
}

// The first L*a*b* conversions of the process, from eight threads at once:
// the tables are built once and every thread sees them whole. Run in a
// process of its own (see the CMake entry) so that the tables start unbuilt.
TEST_F(CvtColorTest, TablesAreBuiltOnceUnderConcurrentFirstUse) {
  constexpr int kThreads = 8;
  // The threads use these lists by reference, so they are filled completely before the first
  // thread starts and do not grow afterwards.
  std::vector<Tensor> src, dst;
  for (int t = 0; t < kThreads; ++t) {
    src.push_back(Pixels({{255, 255, 255}, {0, 0, 0}, {12, 200, 99}}));
    dst.push_back(Make({1, 3}, Code(U8, 3)));
  }
  // A starting value other than 0 makes a thread that never stored its result show up as a
  // failure.
  std::vector<int> results(kThreads, -100);
  std::vector<std::thread> threads;
  auto& unit = *platform_->units()[0];
  // The loop counter is captured by value, since it changes while earlier threads may still be
  // starting; each thread then touches only its own slot.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      qvivs_alg_utils_cvt_color_param_tag ctrl{};
      void* s[1] = {src[t].matrix};
      void* d[1] = {dst[t].matrix};
      results[t] = algutils::MatrixCvtColor_c(unit, s, 1, d, &ctrl);
    });
  // All threads must be joined before the results and destinations are read.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], 0);
    const std::vector<Pixel> lab = Read(dst[t]);
    EXPECT_EQ(lab[0], (Pixel{255, 128, 128}));
    EXPECT_EQ(lab[1], (Pixel{0, 128, 128}));
    // The oracle fetches the same tables, so it may run only after the join; used earlier, it
    // would build them before the threads could compete for the first use.
    EXPECT_EQ(lab[2], LabOracle({12, 200, 99}, kSrgb, kD65, false));
  }
}

}  // namespace cvt_color_test
