// The NEON packed-RGB-to-gray kernels against the portable kernels of the
// conversion table (the same bytes, padding included) over odd widths,
// odd strides and every mode, and against the standards' per-pixel luma
// function over every byte triple.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imgpreprocess/arm/cvt_cs_armv7.h"
#include "imgpreprocess/colorspace.h"
#include "qv_test/platform.h"

namespace cvt_cs_gray_armv7_test {

using Bytes = std::vector<uint8_t>;
using GrayKernel = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t,
                               int32_t);

struct Pair {
  const char* name;
  int32_t src_cs;
  GrayKernel neon;
};

const Pair kPairs[] = {
    {"rgb24", QVIVS_COLORSPACE_RGB24, cvt_cs_rgb_to_gray_armv7},
    {"bgr24", QVIVS_COLORSPACE_BGR24, cvt_cs_bgr_to_gray_armv7},
};

TEST(CvtCsGrayArmv7, EqualsThePortableKernelByteForByte) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {7, 3}, {8, 2}, {9, 5}, {33, 4}, {1927, 3}};
  for (const Pair& pair : kPairs)
    for (int mode = 0; mode <= 3; ++mode)
      for (const Size& s : sizes) {
        SCOPED_TRACE(std::string(pair.name) + " mode " + std::to_string(mode) + " " +
                     std::to_string(s.w) + "x" + std::to_string(s.h));
        std::mt19937 rng(static_cast<uint32_t>(s.w * 17 + s.h + mode));
        const int32_t src_stride = 3 * s.w + 5, dst_stride = s.w + 3;
        Bytes src(static_cast<size_t>(s.h) * src_stride);
        for (auto& b : src) b = static_cast<uint8_t>(rng() >> 24);
        // The range ends in the first pixels: clipping at 0 and 255.
        for (size_t i = 0; i < 6 && i < src.size(); ++i) src[i] = i < 3 ? 0 : 255;
        Bytes neon(static_cast<size_t>(s.h) * dst_stride, 0x5A), plain = neon;
        ASSERT_EQ(pair.neon(src.data(), src_stride, s.w, s.h, neon.data(), dst_stride, mode), 0);
        const cvt_cs_func portable = find_cvt_cs_func(pair.src_cs, QVIVS_COLORSPACE_GRAY);
        ASSERT_NE(portable, nullptr);
        const uint8_t* sp[3] = {src.data(), nullptr, nullptr};
        uint8_t* dp[3] = {plain.data(), nullptr, nullptr};
        const int32_t ss[3] = {src_stride, 0, 0}, ds[3] = {dst_stride, 0, 0};
        qvivs_image_ext_param_t param{};
        param.size = sizeof(param);
        param.csc_mode = mode;
        ASSERT_EQ(portable(sp, ss, dp, ds, s.w, s.h, &param), 0);
        ASSERT_EQ(neon, plain);
      }
}

TEST(CvtCsGrayArmv7, UnknownModeWritesNothing) {
  Bytes src(3 * 16, 200), gray(16, 0x5A);
  EXPECT_EQ(cvt_cs_bgr_to_gray_armv7(src.data(), 48, 16, 1, gray.data(), 16, 4), -1);
  EXPECT_EQ(cvt_cs_rgb_to_gray_armv7(src.data(), 48, 16, 1, gray.data(), 16, -1), -1);
  EXPECT_EQ(gray, Bytes(16, 0x5A));
  EXPECT_EQ(cvt_cs_bgr_to_gray_armv7(src.data(), 48, 0, 1, gray.data(), 16, 1), 0);
}

// Past 5 s under the emulator: a stress entry.
TEST(CvtCsGrayArmv7ExhaustiveStress, EveryByteTripleEqualsTheLumaFunction) {
  // One picture row per (r, g): 256 pixels of b. Under emulation every
  // seventh row keeps the run short.
  const int step = qv_test::UnderEmulator() ? 7 : 1;
  Bytes row(3 * 256), out(256);
  // B along the row is the same in every row; R and G are written per row.
  for (int b = 0; b < 256; ++b) row[3 * b + 2] = static_cast<uint8_t>(b);
  uint8_t* const row_end = row.data() + row.size();
  const uint8_t* const got = out.data();
  for (int mode = 1; mode <= 3; ++mode) {
    const csc_luma_func luma = Csc_SelectRgb2Y(mode, "test");
    ASSERT_NE(luma, nullptr);
    long mismatches = 0;
    std::string first;
    for (int r = 0; r < 256; ++r)
      for (int g = r % step; g < 256; g += step) {
        for (uint8_t* px = row.data(); px != row_end; px += 3) {
          px[0] = static_cast<uint8_t>(r);
          px[1] = static_cast<uint8_t>(g);
        }
        ASSERT_EQ(cvt_cs_rgb_to_gray_armv7(row.data(), 3 * 256, 256, 1, out.data(), 256, mode), 0);
        for (int b = 0; b < 256; ++b)
          if (got[b] != luma(r, g, b) && mismatches++ == 0)
            first = std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
      }
    EXPECT_EQ(mismatches, 0) << "mode " << mode << ", first at " << first;
  }
}

}  // namespace cvt_cs_gray_armv7_test
