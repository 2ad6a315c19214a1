// The library-free fused multiply-add of the colour kernels against fmaf,
// and the picture kernels' colour arithmetic against the fused rule over
// every byte triple.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imgpreprocess/colorspace.h"
#include "imgpreprocess/colorspace_kernels.h"
#include "imgpreprocess/colorspace_sse.h"
#include "qv_test/colour_reference.h"
#include "qv_test/platform.h"
#include "qv_test/stress.h"

namespace colorspace_fused_test {

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

float Float(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// Every way the helper answers a, b, c: scalar, and on x86-64 the four
// lanes (each case in a different lane).
std::vector<float> Answers(float a, float b, float c) {
  std::vector<float> out = {imgpre_csc::FusedMultiplyAdd(a, b, c)};
#if IMGPRE_CSC_SSE
  for (int lane = 0; lane < 4; ++lane) {
    alignas(16) float va[4] = {1, 2, 3, 4}, vb[4] = {0.5f, 0.25f, 3, 7}, vc[4] = {0, 1, -2, 9};
    va[lane] = a, vb[lane] = b, vc[lane] = c;
    alignas(16) float r[4];
    _mm_store_ps(
        r, imgpre_csc_sse::FusedMultiplyAdd(_mm_load_ps(va), _mm_load_ps(vb), _mm_load_ps(vc)));
    out.push_back(r[lane]);
  }
#endif
  return out;
}

void ExpectFused(float a, float b, float c, const std::string& what) {
  const float want = std::fmaf(a, b, c);
  for (float got : Answers(a, b, c))
    ASSERT_EQ(Bits(got), Bits(want)) << what << ": " << a << " * " << b << " + " << c;
}

struct Crafted {
  const char* what;
  float a, b, c;
};

// Sums whose double is exactly halfway between two floats while the exact
// sum lies just beside it: a plain double sum rounds them the wrong way.
const Crafted kCrafted[] = {
    {"just below a tie, odd addend", 1.0f + 0x1p-23f, 0x1p-24f * (1.0f - 0x1p-23f),
     1.0f + 0x1p-23f},
    {"just above a tie, even addend", 1.0f + 0x1p-23f, 0x1p-24f * (1.0f + 0x1p-23f), 1.0f},
    {"negative, just below a tie", -(1.0f + 0x1p-23f), 0x1p-24f * (1.0f - 0x1p-23f),
     -(1.0f + 0x1p-23f)},
    {"negative, just above a tie", 1.0f + 0x1p-23f, -0x1p-24f * (1.0f + 0x1p-23f), -1.0f},
    {"cancelling to a power of two", 3.0f, 1.0f + 0x1p-23f, -1.0f - 0x1p-22f},
    {"exact tie goes to even", 1.0f, 0x1p-24f, 1.0f},
    {"exact tie from odd", 1.0f, 0x1p-24f, 1.0f + 0x1p-23f},
    {"blend sized, below a tie", 200.0f + 0x1p-16f, 1.0f - 0x1p-24f, 0x1p-40f},
    {"zero sum", 2.0f, -0.5f, 1.0f},
    {"negative zero addend", 0.0f, -1.0f, -0.0f},
};

TEST(FusedMultiplyAddTest, CraftedTiesMatchFmaf) {
  for (const Crafted& c : kCrafted) ExpectFused(c.a, c.b, c.c, c.what);
}

TEST(FusedMultiplyAddTest, RandomInputsMatchFmaf) {
  std::mt19937 rng(9u);
  // Blend ranges (bytes times weights plus partial sums) and general floats
  // of moderate exponents with random mantissas.
  std::uniform_int_distribution<int> byte(0, 255), exponent(-40, 40);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 50000; ++i) {
    const float w = unit(rng);
    ExpectFused(float(byte(rng)), w, float(byte(rng)) * unit(rng), "blend");
    ExpectFused(w * 255.0f, 1.0f - unit(rng), float(byte(rng)) * w, "blend rows");
    const float a = Float((rng() & 0x807FFFFFu) | (uint32_t(127 + exponent(rng)) << 23));
    const float b = Float((rng() & 0x807FFFFFu) | (uint32_t(127 + exponent(rng)) << 23));
    const float c = Float((rng() & 0x807FFFFFu) | (uint32_t(127 + exponent(rng)) << 23));
    ExpectFused(a, b, c, "general");
  }
}

// ---- the picture kernels over every byte triple -------------------------------------------

// A 256 x 256 I444 picture per U value: Y along the row, V down the rows.
// The YUV -> RGB modes with their coefficient sets and luma offsets.
const struct {
  int mode;
  const float (*m)[4];
  int luma_offset;
} kYuvModes[] = {{1, qv_test::kY2R601, 16}, {2, qv_test::kY2RJpeg, 0}, {3, qv_test::kY2R709, 0}};

// Runs of the rule along its first input (Y, or R).
const float kAlongIn0[3] = {1.0f, 0.0f, 0.0f};

TEST(ColourKernelsExhaustiveStress, EveryByteTripleThroughTheI444Kernel) {
  const cvt_cs_func f = find_cvt_cs_func(QVIVS_COLORSPACE_I444, QVIVS_COLORSPACE_RGB24);
  ASSERT_NE(f, nullptr);
  // Under emulation every fifth U value keeps the run within minutes; under
  // CI there every tenth (the asan run takes every value).
  const int step = qv_test::UnderEmulator() ? qv_test::StressCount(5, 10) : 1;
  std::vector<uint8_t> luma(256 * 256), u_plane(256 * 256), v_plane(256 * 256), rgb(3 * 256 * 256);
  uint8_t want[3 * 256];
  for (int i = 0; i < 256 * 256; ++i) {
    luma[i] = static_cast<uint8_t>(i & 255);
    v_plane[i] = static_cast<uint8_t>(i >> 8);
  }
  for (const auto& mode : kYuvModes) {
    long mismatches = 0;
    std::string first;
    for (int u = mode.mode % step; u < 256; u += step) {
      std::memset(u_plane.data(), u, u_plane.size());
      const uint8_t* src[3] = {luma.data(), u_plane.data(), v_plane.data()};
      uint8_t* dst[3] = {rgb.data(), nullptr, nullptr};
      const int32_t ss[3] = {256, 256, 256}, ds[3] = {3 * 256, 0, 0};
      qvivs_image_ext_param_t param{};
      param.size = sizeof(param);
      param.csc_mode = mode.mode;
      ASSERT_EQ(f(src, ss, dst, ds, 256, 256, &param), 0);
      for (int v = 0; v < 256; ++v) {
        // The row's want in one run of Y per component; a row that differs
        // is walked pixel by pixel for the count and the first place.
        const float start[3] = {float(-mode.luma_offset), float(u - 128), float(v - 128)};
        for (int c = 0; c < 3; ++c)
          qv_test::FiveStepsRun(mode.m[c], start, kAlongIn0, 256, want + c, 3);
        if (std::memcmp(&rgb[3 * 256 * v], want, sizeof want) == 0) continue;
        for (int i = 256 * v; i < 256 * (v + 1); ++i) {
          const float in0 = float((i & 255) - mode.luma_offset);
          const float in1 = float(u - 128), in2 = float((i >> 8) - 128);
          for (int c = 0; c < 3; ++c) {
            if (rgb[3 * i + c] == qv_test::FiveSteps(mode.m[c], in0, in1, in2)) continue;
            if (mismatches++ == 0)
              first = "y " + std::to_string(i & 255) + " u " + std::to_string(u) + " v " +
                      std::to_string(i >> 8) + " component " + std::to_string(c);
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << "mode " << mode.mode << ", first at " << first;
  }
}

// A 256 x 256 NV12 picture per V value, its chroma shared by pixel pairs:
// Y is the column, moved by 128 on odd rows; the pair (i, j) of chroma row
// i carries U = i + 128 x (j / 64). The four pixels of a pair's block take
// Y 2j, 2j+1, 2j+128 and 2j+129, so every (Y, U) meets once.
TEST(ColourKernelsExhaustiveStress, EveryByteTripleThroughTheNv12Kernel) {
  const cvt_cs_func f = find_cvt_cs_func(QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_RGB24);
  ASSERT_NE(f, nullptr);
  const int step = qv_test::UnderEmulator() ? qv_test::StressCount(5, 10) : 1;
  constexpr int kSide = 256;
  std::vector<uint8_t> luma(kSide * kSide), pairs(kSide * kSide / 2), rgb(3 * kSide * kSide);
  for (int row = 0; row < kSide; ++row)
    for (int x = 0; x < kSide; ++x)
      luma[row * kSide + x] = static_cast<uint8_t>((x + 128 * (row & 1)) & 255);
  for (int i = 0; i < kSide / 2; ++i)
    for (int j = 0; j < kSide / 2; ++j)
      pairs[i * kSide + 2 * j] = static_cast<uint8_t>(i + 128 * (j / 64));
  uint8_t want[3 * kSide];
  for (const auto& mode : kYuvModes) {
    long mismatches = 0;
    std::string first;
    for (int v = mode.mode % step; v < 256; v += step) {
      for (int i = 0; i < kSide / 2; ++i)
        for (int j = 0; j < kSide / 2; ++j) pairs[i * kSide + 2 * j + 1] = static_cast<uint8_t>(v);
      const uint8_t* src[3] = {luma.data(), pairs.data(), nullptr};
      uint8_t* dst[3] = {rgb.data(), nullptr, nullptr};
      const int32_t ss[3] = {kSide, kSide, 0}, ds[3] = {3 * kSide, 0, 0};
      qvivs_image_ext_param_t param{};
      param.size = sizeof(param);
      param.csc_mode = mode.mode;
      ASSERT_EQ(f(src, ss, dst, ds, kSide, kSide, &param), 0);
      for (int row = 0; row < kSide; ++row) {
        // Each half row has one U and Y rising by one from its first
        // column: the row's want in two runs per component; a row that
        // differs is walked pixel by pixel for the count and the first place.
        for (int x0 = 0; x0 < kSide; x0 += kSide / 2) {
          const int y0 = luma[row * kSide + x0], u0 = pairs[(row / 2) * kSide + x0];
          const float start[3] = {float(y0 - mode.luma_offset), float(u0 - 128), float(v - 128)};
          for (int c = 0; c < 3; ++c)
            qv_test::FiveStepsRun(mode.m[c], start, kAlongIn0, kSide / 2, want + 3 * x0 + c, 3);
        }
        if (std::memcmp(&rgb[3 * kSide * row], want, sizeof want) == 0) continue;
        for (int x = 0; x < kSide; ++x) {
          const int y = luma[row * kSide + x], u = pairs[(row / 2) * kSide + (x & ~1)];
          const float in0 = float(y - mode.luma_offset), in1 = float(u - 128), in2 = float(v - 128);
          for (int c = 0; c < 3; ++c) {
            if (rgb[3 * (row * kSide + x) + c] == qv_test::FiveSteps(mode.m[c], in0, in1, in2))
              continue;
            if (mismatches++ == 0)
              first = "y " + std::to_string(y) + " u " + std::to_string(u) + " v " +
                      std::to_string(v) + " component " + std::to_string(c);
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << "mode " << mode.mode << ", first at " << first;
  }
}

// A 512 x 512 BGR24 picture per B value, each 2 x 2 block one colour (R
// along the row, G down the rows): its NV12 Y and pairs carry every triple,
// and its gray picture every Y.
TEST(ColourKernelsExhaustiveStress, EveryByteTripleThroughTheBgrToNv12AndGrayKernels) {
  const cvt_cs_func f = find_cvt_cs_func(QVIVS_COLORSPACE_BGR24, QVIVS_COLORSPACE_NV12);
  const cvt_cs_func to_gray = find_cvt_cs_func(QVIVS_COLORSPACE_BGR24, QVIVS_COLORSPACE_GRAY);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(to_gray, nullptr);
  const int step = qv_test::UnderEmulator() ? qv_test::StressCount(5, 10) : 1;
  constexpr int kSide = 512;
  std::vector<uint8_t> bgr(3 * kSide * kSide), luma(kSide * kSide), pairs(kSide * kSide / 2),
      gray(kSide * kSide);
  const struct {
    int mode;
    const float (*m)[4];
  } kModes[] = {{1, qv_test::kR2Y601}, {2, qv_test::kR2YJpeg}, {3, qv_test::kR2Y709}};
  // G and R keep their places in every picture; only B is written per value.
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      uint8_t* px = &bgr[3 * (y * kSide + x)];
      px[1] = static_cast<uint8_t>(y / 2);
      px[2] = static_cast<uint8_t>(x / 2);
    }
  // A block row's want: Y of each R, that Y for both columns of its block
  // (the luma and gray rows), and U, V of each R (the pairs row).
  uint8_t want_y[kSide / 2], want_luma[kSide], want_pairs[kSide];
  for (const auto& mode : kModes) {
    long mismatches = 0;
    std::string first;
    for (int b = mode.mode % step; b < 256; b += step) {
      for (uint8_t *px = bgr.data(), *end = px + bgr.size(); px != end; px += 3)
        *px = static_cast<uint8_t>(b);
      const uint8_t* src[3] = {bgr.data(), nullptr, nullptr};
      uint8_t* dst[3] = {luma.data(), pairs.data(), nullptr};
      const int32_t ss[3] = {3 * kSide, 0, 0}, ds[3] = {kSide, kSide, 0};
      qvivs_image_ext_param_t param{};
      param.size = sizeof(param);
      param.csc_mode = mode.mode;
      ASSERT_EQ(f(src, ss, dst, ds, kSide, kSide, &param), 0);
      uint8_t* gray_dst[3] = {gray.data(), nullptr, nullptr};
      ASSERT_EQ(to_gray(src, ss, gray_dst, ds, kSide, kSide, &param), 0);
      for (int row_g = 0; row_g < kSide / 2; ++row_g) {
        // One reference per block; block rows whose every byte matches are
        // done, one that differs is walked pixel by pixel for the count and
        // the first place.
        const float start[3] = {0.0f, float(row_g), float(b)};
        qv_test::FiveStepsRun(mode.m[0], start, kAlongIn0, kSide / 2, want_y);
        qv_test::FiveStepsRun(mode.m[1], start, kAlongIn0, kSide / 2, want_pairs, 2);
        qv_test::FiveStepsRun(mode.m[2], start, kAlongIn0, kSide / 2, want_pairs + 1, 2);
        for (int r = 0; r < kSide / 2; ++r) want_luma[2 * r] = want_luma[2 * r + 1] = want_y[r];
        const uint8_t* rows[5] = {&luma[2 * row_g * kSide], &luma[(2 * row_g + 1) * kSide],
                                  &gray[2 * row_g * kSide], &gray[(2 * row_g + 1) * kSide],
                                  &pairs[row_g * kSide]};
        bool same = std::memcmp(rows[4], want_pairs, kSide) == 0;
        for (int i = 0; i < 4 && same; ++i) same = std::memcmp(rows[i], want_luma, kSide) == 0;
        if (same) continue;
        for (int y = 2 * row_g; y < 2 * row_g + 2; ++y)
          for (int x = 0; x < kSide; ++x) {
            const int r = x / 2, g = y / 2;
            uint8_t want[4];
            for (int c = 0; c < 3; ++c)
              want[c] = qv_test::FiveSteps(mode.m[c], float(r), float(g), float(b));
            want[3] = want[0];
            uint8_t got[4] = {luma[y * kSide + x], want[1], want[2], gray[y * kSide + x]};
            if ((x & 1) == 0 && (y & 1) == 0) {
              got[1] = pairs[(y / 2) * kSide + x];
              got[2] = pairs[(y / 2) * kSide + x + 1];
            }
            for (int c = 0; c < 4; ++c) {
              if (got[c] == want[c]) continue;
              if (mismatches++ == 0)
                first = "r " + std::to_string(r) + " g " + std::to_string(g) + " b " +
                        std::to_string(b) + (c == 3 ? " gray" : " component " + std::to_string(c));
            }
          }
      }
    }
    EXPECT_EQ(mismatches, 0) << "mode " << mode.mode << ", first at " << first;
  }
}

}  // namespace colorspace_fused_test
