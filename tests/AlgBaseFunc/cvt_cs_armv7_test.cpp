// NEON conversion kernels of the ARM image path: fixed-point 4:2:0 YUV to
// RGB and RGB to nv21/nv12, packed reorders, single-precision variants.
// Each family against a scalar loop of its own formula (bit-exact), the
// real-valued matrices (within its design's distance) and the portable
// kernels of the same pair.
#include "imgpreprocess/arm/cvt_cs_armv7.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "imgpre_pic.h"
#include "imgpreprocess/colorspace.h"
#include "qv_test/colour_reference.h"

namespace cvt_cs_armv7_test {

using namespace imgpre_test::codes;
using imgpre_test::Bytes;
using imgpre_test::kGuard;
using imgpre_test::Near;
using imgpre_test::Pic;
using imgpre_test::ReadRgb;
using imgpre_test::ReadYuv;
using imgpre_test::WriteRgb;
using qv_test::ColourStandard;

// Saturates to a byte, so -5 becomes 0 and 300 becomes 255. The formulas below overshoot on strong
// chroma and rely on this instead of wrapping.
uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// --- the kernels' fixed-point and real-valued formulas, one pixel at a time ----------------

void FixedToRgb(bool jpeg, const int yuv[3], uint8_t out[3]) {
  // Coefficients are scaled by 64 and the sum is shifted down once at the end with no rounding
  // term, so results round down. For video white, Y = 235: 74 * 219 = 16206, and 16206 >> 6 = 253.
  const int y = (jpeg ? 64 : 74) * (yuv[0] - (jpeg ? 0 : 16)), u = yuv[1] - 128, v = yuv[2] - 128;
  out[0] = Clamp((y + (jpeg ? 90 : 102) * v) >> 6);
  // Both chroma products are summed and subtracted before the single shift; shifting them
  // separately would lose up to one level and break the bit-exact comparison. Y = 255, U = 255, V
  // = 128 gives (17686 - 3175) >> 6 = 226.
  out[1] = Clamp((y - ((jpeg ? 22 : 25) * u + (jpeg ? 46 : 52) * v)) >> 6);
  out[2] = Clamp((y + (jpeg ? 113 : 129) * u) >> 6);
}

// Integer RGB to Y, U, V with coefficients scaled by 128. ExpectToYuv decides which pixels
// contribute chroma; this only does the arithmetic for one of them.
void FixedToYuv(bool jpeg, const int c[3], uint8_t out[3]) {
  const int r = c[0], g = c[1], b = c[2];
  // The video offset of 16 is folded in as 2048 = 16 * 128 before the shift. Video weights add up
  // to 111, so white gives (28305 + 2048) >> 7 = 237; jpeg weights add up to 128, so white stays
  // 255.
  out[0] = Clamp(jpeg ? (38 * r + 75 * g + 15 * b) >> 7 : (33 * r + 65 * g + 13 * b + 2048) >> 7);
  // The weights of each chroma row add up to zero, so a grey pixel gives exactly 16384 >> 7 = 128.
  // Adding 16384 first also keeps the sum positive: the lowest jpeg U is (-64 * 255 + 16384) >> 7
  // = 0.
  out[1] = Clamp(jpeg ? (-22 * r - 42 * g + 64 * b + 16384) >> 7
                      : (-19 * r - 37 * g + 56 * b + 16384) >> 7);
  out[2] = Clamp(jpeg ? (64 * r - 54 * g - 10 * b + 16384) >> 7
                      : (56 * r - 47 * g - 9 * b + 16384) >> 7);
}

// Products rounded before adding; -ffp-contract=off keeps them apart.
void FloatToRgb(bool jpeg, const int yuv[3], uint8_t out[3]) {
  // Chroma is centred on zero in integers before it becomes float, so neutral 128 contributes
  // exactly nothing.
  const float u = float(yuv[1] - 128), v = float(yuv[2] - 128);
  // The jpeg branch truncates the chroma term alone and adds it to the integer Y, so rounding is
  // toward Y on both sides: v = -1 gives int(-1.4075) = -1, not -2. The video branch below
  // truncates the whole sum instead, and swapping the two orders changes results by one level.
  if (jpeg) {
    out[0] = Clamp(yuv[0] + int(1.4075f * v));
    out[1] = Clamp(yuv[0] - int(0.3455f * u + 0.7169f * v));
    out[2] = Clamp(yuv[0] + int(1.779f * u));
    return;
  }
  // Luma has a fractional part here, so it stays in float until the final cast: Y = 235 gives
  // 1.164 * 219 = 254.9, which truncates to 254.
  const float y = 1.164f * float(yuv[0] - 16);
  out[0] = Clamp(int(y + 1.596f * v));
  out[1] = Clamp(int(y - (0.391f * u + 0.813f * v)));
  out[2] = Clamp(int(y + 2.018f * u));
}

// Single-precision RGB to Y, U, V. The cast comes before the offset, so chroma is truncated toward
// 128 from both sides; adding 128 inside the cast would round negative chroma down instead.
void FloatToYuv(bool jpeg, const int c[3], uint8_t out[3]) {
  const float r = float(c[0]), g = float(c[1]), b = float(c[2]);
  if (jpeg) {
    out[0] = Clamp(int(0.299f * r + 0.587f * g + 0.114f * b));
    // The order of the terms is part of the formula: float addition is not associative, and the
    // comparison with the kernel allows no difference.
    out[1] = Clamp(int(0.5f * b - 0.168736f * r - 0.331264f * g) + 128);
    out[2] = Clamp(int(0.5f * r - 0.418688f * g - 0.081312f * b) + 128);
    return;
  }
  // The video weights add up to 0.8592, so white gives int(219.1) + 16 = 235, where the
  // fixed-point formula gives 237.
  out[0] = Clamp(int(0.2569f * r + 0.5044f * g + 0.0979f * b) + 16);
  out[1] = Clamp(int(0.4394f * b - 0.1483f * r - 0.2911f * g) + 128);
  out[2] = Clamp(int(0.4394f * r - 0.3679f * g - 0.0715f * b) + 128);
}

// Reference value from the shared colour helpers rather than from a kernel's own constants. It
// measures how far a kernel strays from the standard, so it is compared with a tolerance, not for
// equality.
void RealToRgb(bool jpeg, const int yuv[3], uint8_t out[3]) {
  const auto c = qv_test::StandardToRgb(jpeg ? ColourStandard::kJpeg : ColourStandard::kBt601,
                                        yuv[0], yuv[1], yuv[2]);
  out[0] = uint8_t(qv_test::Bt601Byte(c.r)), out[1] = uint8_t(qv_test::Bt601Byte(c.g));
  out[2] = uint8_t(qv_test::Bt601Byte(c.b));
}

// The reverse direction of RealToRgb, used the same way: a yardstick with a tolerance for the RGB
// to YUV kernels.
void RealToYuv(bool jpeg, const int c[3], uint8_t out[3]) {
  const auto y = qv_test::StandardFromRgb(jpeg ? ColourStandard::kJpeg : ColourStandard::kBt601,
                                          c[0], c[1], c[2]);
  out[0] = uint8_t(qv_test::Bt601Byte(y.y)), out[1] = uint8_t(qv_test::Bt601Byte(y.u));
  out[2] = uint8_t(qv_test::Bt601Byte(y.v));
}

using Formula = void (*)(bool, const int[3], uint8_t[3]);

// Builds the expected picture by running one formula over each pixel. Layout differences are left
// to ReadYuv and WriteRgb, so the same loop serves nv12, nv21, i420 and both packed and planar
// output.
void ExpectToRgb(Pic& src, Pic& want, bool jpeg, Formula f) {
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x) {
      int yuv[3];
      uint8_t rgb[3];
      ReadYuv(src, x, y, yuv);
      f(jpeg, yuv, rgb);
      WriteRgb(want, x, y, rgb);
    }
}

// Y of every pixel; each pair from the right-hand pixel of its block's
// second row (the last column for an odd width).
void ExpectToYuv(Pic& src, Pic& want, bool jpeg, Formula f) {
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x) {
      int rgb[3];
      uint8_t yuv[3];
      ReadRgb(src, x, y, rgb);
      f(jpeg, rgb, yuv);
      want.at(0, x, y) = yuv[0];
      // For an even width the last column is already odd, so the second test adds nothing. For
      // width 13, columns 1, 3 up to 11 supply six pairs and column 12 supplies the seventh. A
      // picture with an odd height would get no pair for its last row.
      if ((y & 1) == 1 && ((x & 1) == 1 || x == src.w - 1)) {
        // Clearing the low bit gives the byte column of the pair: pixels 4 and 5 both map to bytes
        // 4 and 5 of the chroma row. nv12 stores U first, nv21 V first.
        want.at(1, x & ~1, y / 2) = want.cs == NV12 ? yuv[1] : yuv[2];
        want.at(1, (x & ~1) + 1, y / 2) = want.cs == NV12 ? yuv[2] : yuv[1];
      }
    }
}

// --- the kernels, called uniformly ---------------------------------------------------------

using SemiPacked = int32_t (*)(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                               uint8_t*, int32_t);
using SemiPlanes = int32_t (*)(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                               uint8_t*, uint8_t*, uint8_t*, int32_t);
using PlanarPacked = int32_t (*)(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t,
                                 int32_t, int32_t, uint8_t*, int32_t);
using FSemiPacked = void (*)(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                             uint8_t*, int32_t);
using FSemiPlanes = void (*)(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                             uint8_t*, uint8_t*, uint8_t*, int32_t);
using FPlanarPacked = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t,
                               int32_t, int32_t, uint8_t*, int32_t);

// One row of the kernel table. The Fixed and Floating builders set exactly one of the six
// pointers, and which one is set tells Run the argument list to use.
struct ToRgbKernel {
  const char* name;
  int src, dst;
  bool jpeg;
  // Selects the scalar formula and tolerance, and tells the refusal test that the kernel returns
  // no status.
  bool floating;
  SemiPacked semi = nullptr;
  SemiPlanes planes = nullptr;
  PlanarPacked planar = nullptr;
  FSemiPacked fsemi = nullptr;
  FSemiPlanes fplanes = nullptr;
  FPlanarPacked fplanar = nullptr;

  // Calls whichever kernel is set with the pictures' own strides and with the size taken from the
  // source picture. Tests can therefore overwrite the source's w and h to present a size the
  // buffers were not made for.
  int32_t Run(Pic& s, Pic& d) const {
    s.Refresh();
    d.Refresh();
    // A planar destination gets this one stride for all three planes, so its planes must be laid
    // out with equal strides.
    const int32_t ds = d.stride[0];
    if (semi) return semi(s.in[0], s.in[1], s.stride[0], s.stride[1], s.w, s.h, d.out[0], ds);
    if (planes)
      return planes(s.in[0], s.in[1], s.stride[0], s.stride[1], s.w, s.h, d.out[0], d.out[1],
                    d.out[2], ds);
    if (planar)
      return planar(s.in[0], s.in[1], s.in[2], s.stride[0], s.stride[1], s.w, s.h, d.out[0], ds);
    // The single-precision kernels return void, so these branches fall through to the final 0. A
    // refused size then also reports 0, and only the untouched output shows it.
    if (fsemi) fsemi(s.in[0], s.in[1], s.stride[0], s.stride[1], s.w, s.h, d.out[0], ds);
    if (fplanes)
      fplanes(s.in[0], s.in[1], s.stride[0], s.stride[1], s.w, s.h, d.out[0], d.out[1], d.out[2],
              ds);
    if (fplanar)
      fplanar(s.in[0], s.in[1], s.in[2], s.stride[0], s.stride[1], s.w, s.h, d.out[0], ds);
    return 0;
  }
};
// Lets gtest print the kernel's name in failure messages in place of a dump of the struct's bytes.
void PrintTo(const ToRgbKernel& k, std::ostream* os) { *os << k.name; }

// The overload is chosen by the kernel's own function type, so a table entry cannot end up in a
// field with a different signature. The remaining pointers keep their nullptr defaults, which Run
// depends on.
ToRgbKernel Fixed(const char* name, int src, int dst, bool jpeg, SemiPacked f) {
  ToRgbKernel k{name, src, dst, jpeg, false};
  k.semi = f;
  return k;
}
ToRgbKernel Fixed(const char* name, int src, int dst, bool jpeg, SemiPlanes f) {
  ToRgbKernel k{name, src, dst, jpeg, false};
  k.planes = f;
  return k;
}
ToRgbKernel Fixed(const char* name, int src, int dst, bool jpeg, PlanarPacked f) {
  ToRgbKernel k{name, src, dst, jpeg, false};
  k.planar = f;
  return k;
}
// The Floating overloads differ from the Fixed ones in the void return type of the kernel and set
// the floating flag to match.
ToRgbKernel Floating(const char* name, int src, int dst, bool jpeg, FSemiPacked f) {
  ToRgbKernel k{name, src, dst, jpeg, true};
  k.fsemi = f;
  return k;
}
ToRgbKernel Floating(const char* name, int src, int dst, bool jpeg, FSemiPlanes f) {
  ToRgbKernel k{name, src, dst, jpeg, true};
  k.fplanes = f;
  return k;
}
ToRgbKernel Floating(const char* name, int src, int dst, bool jpeg, FPlanarPacked f) {
  ToRgbKernel k{name, src, dst, jpeg, true};
  k.fplanar = f;
  return k;
}

// The table is built on the first call, so it is ready when the test suite is instantiated during
// static initialisation. It never changes afterwards, which lets Named hand out references into
// it.
const std::vector<ToRgbKernel>& ToRgbKernels() {
  static const std::vector<ToRgbKernel> kernels = {
      Fixed("nv21_rgb", NV21, RGB24, false, cvt_cs_nv21_to_rgb_armv7),
      Fixed("nv21_rgb_jpeg", NV21, RGB24, true, cvt_cs_nv21_to_rgb_jpeg_armv7),
      Fixed("nv21_bgr", NV21, BGR24, false, cvt_cs_nv21_to_bgr_armv7),
      Fixed("nv12_rgb", NV12, RGB24, false, cvt_cs_nv12_to_rgb_armv7),
      Fixed("nv12_bgr", NV12, BGR24, false, cvt_cs_nv12_to_bgr_armv7),
      Fixed("nv21_rgbp", NV21, RGB24P, false, cvt_cs_nv21_to_rgbp_armv7),
      Fixed("nv12_rgbp", NV12, RGB24P, false, cvt_cs_nv12_to_rgbp_armv7),
      Fixed("i420_rgb", I420, RGB24, false, cvt_cs_i420_to_rgb_armv7),
      Fixed("i420_bgr", I420, BGR24, false, cvt_cs_i420_to_bgr_armv7),
      Floating("nv21_rgb_f32", NV21, RGB24, false, cvt_cs_nv21_to_rgb_f32_armv7),
      Floating("nv21_bgr_f32", NV21, BGR24, false, cvt_cs_nv21_to_bgr_f32_armv7),
      Floating("nv12_rgb_f32", NV12, RGB24, false, cvt_cs_nv12_to_rgb_f32_armv7),
      Floating("nv12_bgr_f32", NV12, BGR24, false, cvt_cs_nv12_to_bgr_f32_armv7),
      Floating("nv21_rgb_jpeg_f32", NV21, RGB24, true, cvt_cs_nv21_to_rgb_jpeg_f32_armv7),
      Floating("nv21_rgbp_f32", NV21, RGB24P, false, cvt_cs_nv21_to_rgbp_f32_armv7),
      Floating("nv12_rgbp_f32", NV12, RGB24P, false, cvt_cs_nv12_to_rgbp_f32_armv7),
      Floating("i420_rgb_f32", I420, RGB24, false, cvt_cs_i420_to_rgb_f32_armv7),
      Floating("i420_bgr_f32", I420, BGR24, false, cvt_cs_i420_to_bgr_f32_armv7),
  };
  return kernels;
}

using RgbToYuvFn = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, uint8_t*,
                               int32_t, int32_t);
using FRgbToYuvFn = void (*)(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, uint8_t*, int32_t,
                             int32_t);

// One RGB to YUV kernel. Exactly one of fixed and floating is set in each table row, and the tests
// read a null fixed pointer as meaning single precision.
struct ToYuvKernel {
  const char* name;
  int src, dst;
  bool jpeg;
  RgbToYuvFn fixed;
  FRgbToYuvFn floating;
  // Unlike the YUV to RGB calls, the destination passes a separate stride for its chroma plane. A
  // void kernel is reported as 0, as in ToRgbKernel.
  int32_t Run(Pic& s, Pic& d) const {
    s.Refresh();
    d.Refresh();
    if (fixed != nullptr)
      return fixed(s.in[0], s.stride[0], s.w, s.h, d.out[0], d.out[1], d.stride[0], d.stride[1]);
    floating(s.in[0], s.stride[0], s.w, s.h, d.out[0], d.out[1], d.stride[0], d.stride[1]);
    return 0;
  }
};
void PrintTo(const ToYuvKernel& k, std::ostream* os) { *os << k.name; }

const std::vector<ToYuvKernel>& ToYuvKernels() {
  static const std::vector<ToYuvKernel> kernels = {
      {"rgb_nv21", RGB24, NV21, false, cvt_cs_rgb_to_nv21_armv7, nullptr},
      {"rgb_nv21_jpeg", RGB24, NV21, true, cvt_cs_rgb_to_nv21_jpeg_armv7, nullptr},
      {"bgr_nv21", BGR24, NV21, false, cvt_cs_bgr_to_nv21_armv7, nullptr},
      {"rgb_nv12", RGB24, NV12, false, cvt_cs_rgb_to_nv12_armv7, nullptr},
      {"bgr_nv12", BGR24, NV12, false, cvt_cs_bgr_to_nv12_armv7, nullptr},
      {"rgb_nv21_f32", RGB24, NV21, false, nullptr, cvt_cs_rgb_to_nv21_f32_armv7},
      {"rgb_nv12_f32", RGB24, NV12, false, nullptr, cvt_cs_rgb_to_nv12_f32_armv7},
      {"bgr_nv21_f32", BGR24, NV21, false, nullptr, cvt_cs_bgr_to_nv21_f32_armv7},
      {"bgr_nv12_f32", BGR24, NV12, false, nullptr, cvt_cs_bgr_to_nv12_f32_armv7},
      {"rgb_nv21_jpeg_f32", RGB24, NV21, true, nullptr, cvt_cs_rgb_to_nv21_jpeg_f32_armv7},
  };
  return kernels;
}

// --- references on random pictures --------------------------------------------------------

class ToRgbTest : public ::testing::TestWithParam<ToRgbKernel> {};

TEST_P(ToRgbTest, ScalarFormulaRealMatricesAndPortableKernel) {
  const ToRgbKernel& k = GetParam();
  // Each kernel gets its own repeatable random sequence. std::hash may differ between standard
  // libraries, so a failure elsewhere has to be replayed with the printed seed, not with the name.
  const unsigned seed = unsigned(std::hash<std::string>()(k.name) & 0xFFFF);
  std::mt19937 rng(seed);
  // 1/64 BT.601 within 3 of the real matrix (white is 253 by design), the
  // other sets within 2, single precision within 1; the portable kernels
  // within the sum of both designs' distances.
  const int real_distance = k.floating ? 1 : k.jpeg ? 2 : 3;
  // The single-precision jpeg kernel is exercised from width 16 up, the others from 8. OnePixel
  // makes the same distinction.
  const int min_width = k.floating && k.jpeg ? 16 : 8;
  // Steps through even widths only, since these kernels refuse odd ones. The range covers both
  // multiples of 8 and widths that leave 2, 4 or 6 pixels over.
  for (int w = min_width; w <= 48; w += 2) {
    // Heights are 2, 4, 6 or 8; an odd height is outside the contract.
    const int h = 2 + 2 * int(rng() % 4);
    Pic src(k.src, w, h, int(rng() % 5), 0);
    src.Randomize(rng);
    // The copies are taken before the kernel runs, so all four pictures start with the same guard
    // bytes and the same random padding.
    Pic dst(k.dst, w, h, int(rng() % 5), kGuard), exact(dst), real(dst), portable(dst);
    ASSERT_EQ(k.Run(src, dst), 0) << w;
    ExpectToRgb(src, exact, k.jpeg, k.floating ? FloatToRgb : FixedToRgb);
    ExpectToRgb(src, real, k.jpeg, RealToRgb);
    ASSERT_TRUE(Near(dst, exact, 0)) << "seed " << seed << " width " << w;
    ASSERT_TRUE(Near(dst, real, real_distance)) << "seed " << seed << " width " << w;
    qvivs_image_ext_param_t p{};
    p.csc_mode = k.jpeg ? QVIVS_CSC_MODE_JPEG : QVIVS_CSC_MODE_BT601;
    portable.Refresh();
    // src.in is usable here because Run has already refreshed src; only the portable picture still
    // needs its own Refresh.
    ASSERT_EQ(
        find_cvt_cs_func(k.src, k.dst)(src.in, src.stride, portable.out, portable.stride, w, h, &p),
        0);
    // The extra 1 is the distance allowed to the portable kernel itself, so fixed-point BT.601 may
    // differ from it by up to 4.
    ASSERT_TRUE(Near(dst, portable, real_distance + 1)) << "seed " << seed << " width " << w;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ToRgbTest, ::testing::ValuesIn(ToRgbKernels()),
                         [](const ::testing::TestParamInfo<ToRgbKernel>& i) {
                           // gtest builds the test name from this string, so the names in the
                           // table must be unique and contain only letters, digits and
                           // underscores.
                           return std::string(i.param.name);
                         });

class ToYuvTest : public ::testing::TestWithParam<ToYuvKernel> {};

TEST_P(ToYuvTest, ScalarFormulaRealMatricesAndPortableKernel) {
  const ToYuvKernel& k = GetParam();
  const bool floating = k.fixed == nullptr;
  const unsigned seed = unsigned(std::hash<std::string>()(k.name) & 0xFFFF);
  std::mt19937 rng(seed);
  const int real_distance = floating ? 1 : 2;
  // The fixed-point kernels accept odd widths, so they take each width from 8 to 48; the
  // single-precision ones take even widths only.
  for (int w = 8; w <= 48; w += floating ? 2 : 1) {
    const int h = 2 + 2 * int(rng() % 4);
    Pic src(k.src, w, h, int(rng() % 5), 0);
    src.Randomize(rng);
    Pic dst(k.dst, w, h, int(rng() % 5), kGuard), exact(dst), real(dst);
    ASSERT_EQ(k.Run(src, dst), 0) << w;
    // Both expectations take chroma from the bottom right pixel of a block, so they also check the
    // choice of pixel, not only the arithmetic.
    ExpectToYuv(src, exact, k.jpeg, floating ? FloatToYuv : FixedToYuv);
    ExpectToYuv(src, real, k.jpeg, RealToYuv);
    ASSERT_TRUE(Near(dst, exact, 0)) << "seed " << seed << " width " << w;
    ASSERT_TRUE(Near(dst, real, real_distance)) << "seed " << seed << " width " << w;
  }
  // Against the portable kernel on pictures of uniform 2x2 blocks: the two
  // take chroma from different pixels of a block.
  for (int w = 8; w <= 32; w += 8) {
    Pic src(k.src, w, 4, 1, 0);
    for (int y = 0; y < 4; y += 2)
      for (int x = 0; x < w; x += 2) {
        // One colour fills the whole block, so any choice or average of its four pixels yields the
        // same chroma and only the arithmetic can differ.
        const uint8_t c[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) WriteRgb(src, x + dx, y + dy, c);
      }
    Pic dst(k.dst, w, 4, 0, kGuard), portable(dst);
    ASSERT_EQ(k.Run(src, dst), 0);
    qvivs_image_ext_param_t p{};
    p.csc_mode = k.jpeg ? QVIVS_CSC_MODE_JPEG : QVIVS_CSC_MODE_BT601;
    portable.Refresh();
    ASSERT_EQ(
        find_cvt_cs_func(k.src, k.dst)(src.in, src.stride, portable.out, portable.stride, w, 4, &p),
        0);
    ASSERT_TRUE(Near(dst, portable, real_distance + 1)) << w;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ToYuvTest, ::testing::ValuesIn(ToYuvKernels()),
                         [](const ::testing::TestParamInfo<ToYuvKernel>& i) {
                           return std::string(i.param.name);
                         });

// --- examples ------------------------------------------------------------------------------

// Every pixel of an 8x2 picture (Y, U, V); the first output pixel.
std::vector<int> OnePixel(const ToRgbKernel& k, int y, int u, int v) {
  // Uses the smallest picture these tests give each kernel: 8x2, or 16x2 for single-precision
  // jpeg.
  Pic src(k.src, k.floating && k.jpeg ? 16 : 8, 2, 0, 0);
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < src.w; ++x) src.at(0, x, row) = uint8_t(y);
  // Two luma rows share one chroma row, so only row 0 of the chroma planes is filled, with half as
  // many samples as there are pixels across.
  for (int x = 0; x < src.w / 2; ++x) {
    if (k.src == I420) {
      src.at(1, x, 0) = uint8_t(u), src.at(2, x, 0) = uint8_t(v);
    } else {
      src.at(1, 2 * x, 0) = uint8_t(k.src == NV12 ? u : v);
      src.at(1, 2 * x + 1, 0) = uint8_t(k.src == NV12 ? v : u);
    }
  }
  Pic dst(k.dst, src.w, 2, 0, 0);
  // EXPECT is needed here because gtest's ASSERT macros only compile in functions that return
  // void.
  EXPECT_EQ(k.Run(src, dst), 0);
  int c[3];
  ReadRgb(dst, 0, 0, c);
  return {c[0], c[1], c[2]};
}

// Throws on an unknown name, so a misspelt kernel fails the test at once rather than running a
// different one.
const ToRgbKernel& Named(const std::string& name) {
  for (const auto& k : ToRgbKernels())
    if (name == k.name) return k;
  throw std::runtime_error(name);
}

TEST(CvtArmv7Examples, FixedPointYuvToRgb) {
  const ToRgbKernel& bt601 = Named("nv21_rgb");
  const ToRgbKernel& jpeg = Named("nv21_rgb_jpeg");
  EXPECT_EQ(OnePixel(bt601, 16, 128, 128), (std::vector<int>{0, 0, 0}));
  // White stops at 253 because 74 / 64 is slightly below the real luma gain of about 1.164.
  EXPECT_EQ(OnePixel(bt601, 235, 128, 128), (std::vector<int>{253, 253, 253}));
  EXPECT_EQ(OnePixel(bt601, 255, 128, 128), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(OnePixel(bt601, 255, 255, 128), (std::vector<int>{255, 226, 255}));  // saturated blue
  // With u = -128 and v = 127, luma is 74 * 112 = 8288. Red is 21242 >> 6 = 331, clamped to 255;
  // green is (8288 + 3200 - 6604) >> 6 = 76; blue is negative and clamps to 0.
  EXPECT_EQ(OnePixel(bt601, 128, 0, 255), (std::vector<int>{255, 76, 0}));
  // Luma below 16 goes negative and is not clamped on its own: green is (-1184 + 9856) >> 6 = 135.
  // Clamping Y at 16 first would give 154.
  EXPECT_EQ(OnePixel(bt601, 0, 0, 0), (std::vector<int>{0, 135, 0}));
  EXPECT_EQ(OnePixel(jpeg, 16, 128, 128), (std::vector<int>{16, 16, 16}));
  EXPECT_EQ(OnePixel(jpeg, 255, 255, 128), (std::vector<int>{255, 211, 255}));
}

TEST(CvtArmv7Examples, FloatYuvToRgb) {
  EXPECT_EQ(OnePixel(Named("nv12_rgb_f32"), 16, 128, 128), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(OnePixel(Named("nv12_rgb_f32"), 235, 128, 128), (std::vector<int>{254, 254, 254}));
  EXPECT_EQ(OnePixel(Named("nv21_rgb_jpeg_f32"), 200, 128, 128), (std::vector<int>{200, 200, 200}));
}

TEST(CvtArmv7Examples, Nv21AndNv12GiveTheSamePixelsAndPlanesCanBeReversed) {
  std::mt19937 rng(3);
  Pic nv21(NV21, 14, 4, 2, 0);
  nv21.Randomize(rng);
  Pic nv12(nv21);
  nv12.cs = NV12;
  // Swaps the two bytes of each pair across the whole plane, padding included. This relies on a
  // chroma row with its padding being an even number of bytes, otherwise later rows would be
  // swapped across pairs.
  for (size_t i = 0; i + 1 < nv12.planes[1].size(); i += 2)
    std::swap(nv12.planes[1][i], nv12.planes[1][i + 1]);
  Pic a(RGB24, 14, 4, 0, 0), b(RGB24, 14, 4, 0, 0);
  ASSERT_EQ(Named("nv21_rgb").Run(nv21, a), 0);
  ASSERT_EQ(Named("nv12_rgb").Run(nv12, b), 0);
  EXPECT_TRUE(Near(a, b, 0));
  // Planes passed 2, 1, 0: B, G, R planes.
  Pic planes(RGB24P, 14, 4, 0, 0);
  planes.Refresh();
  ASSERT_EQ(
      cvt_cs_nv21_to_rgbp_armv7(nv21.in[0], nv21.in[1], nv21.stride[0], nv21.stride[1], 14, 4,
                                planes.out[2], planes.out[1], planes.out[0], planes.stride[0]),
      0);
  // Component c of the packed result must be in plane 2 - c, so red is in plane 2 and blue in
  // plane 0. Packed columns are counted in bytes, hence 3 * x + c.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 14; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(planes.at(2 - c, x, y), a.at(0, 3 * x + c, y));
}

TEST(CvtArmv7Examples, FixedPointRgbToYuv) {
  auto convert = [](RgbToYuvFn f, int r, int g, int b) {
    Pic src(RGB24, 8, 2, 0, 0);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 8; ++x) {
        const uint8_t c[3] = {uint8_t(r), uint8_t(g), uint8_t(b)};
        WriteRgb(src, x, y, c);
      }
    Pic dst(NV12, 8, 2, 0, 0);
    src.Refresh();
    dst.Refresh();
    EXPECT_EQ(
        f(src.in[0], src.stride[0], 8, 2, dst.out[0], dst.out[1], dst.stride[0], dst.stride[1]), 0);
    // Returns the chroma bytes in memory order, so for an nv21 kernel the last two values are V
    // and then U.
    return std::vector<int>{dst.at(0, 0, 0), dst.at(1, 0, 0), dst.at(1, 1, 0)};  // Y, U, V
  };
  const RgbToYuvFn bt601 = cvt_cs_rgb_to_nv12_armv7;
  EXPECT_EQ(convert(bt601, 255, 255, 255), (std::vector<int>{237, 128, 128}));
  EXPECT_EQ(convert(bt601, 0, 0, 0), (std::vector<int>{16, 128, 128}));
  // Mid grey lands exactly: 128 * 111 + 2048 = 16256, and 16256 >> 7 = 127.
  EXPECT_EQ(convert(bt601, 128, 128, 128)[0], 127);
  // Y is (8415 + 2048) >> 7 = 81, U is (16384 - 4845) >> 7 = 90 and V is (16384 + 14280) >> 7 =
  // 239.
  EXPECT_EQ(convert(bt601, 255, 0, 0), (std::vector<int>{81, 90, 239}));
  EXPECT_EQ(convert(bt601, 0, 255, 0), (std::vector<int>{145, 54, 34}));
  EXPECT_EQ(convert(bt601, 0, 0, 255), (std::vector<int>{41, 239, 110}));
  // The jpeg kernel writes nv21: V first.
  const auto jpeg_white = convert(cvt_cs_rgb_to_nv21_jpeg_armv7, 255, 255, 255);
  EXPECT_EQ(jpeg_white, (std::vector<int>{255, 128, 128}));
  EXPECT_EQ(convert(cvt_cs_rgb_to_nv21_jpeg_armv7, 0, 0, 0)[0], 0);
  // V comes first: (16320 + 16384) >> 7 = 255, the top of the range without clamping. U is (16384
  // - 5610) >> 7 = 84.
  EXPECT_EQ(convert(cvt_cs_rgb_to_nv21_jpeg_armv7, 255, 0, 0), (std::vector<int>{75, 255, 84}));
}

TEST(CvtArmv7Examples, FloatRgbToYuv) {
  auto convert = [](FRgbToYuvFn f, int v) {
    // The fill value sets all three components alike, so the source is a uniform grey and chroma
    // must come out as 128.
    Pic src(RGB24, 8, 2, 0, uint8_t(v)), dst(NV12, 8, 2, 0, 0);
    src.Refresh();
    dst.Refresh();
    f(src.in[0], src.stride[0], 8, 2, dst.out[0], dst.out[1], dst.stride[0], dst.stride[1]);
    return std::vector<int>{dst.at(0, 0, 0), dst.at(1, 0, 0), dst.at(1, 1, 0)};
  };
  EXPECT_EQ(convert(cvt_cs_rgb_to_nv12_f32_armv7, 255), (std::vector<int>{235, 128, 128}));
  EXPECT_EQ(convert(cvt_cs_rgb_to_nv12_f32_armv7, 0), (std::vector<int>{16, 128, 128}));
  EXPECT_EQ(convert(cvt_cs_rgb_to_nv21_jpeg_f32_armv7, 255), (std::vector<int>{255, 128, 128}));
}

TEST(CvtArmv7Examples, ChromaFromTheBottomRightPixelAndOddWidths) {
  Pic src(RGB24, 13, 2, 0, 0);
  const uint8_t red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
  // Only the bottom right pixel of the first block is red. Taking chroma from another pixel, or
  // averaging, would not give 239 and 90.
  WriteRgb(src, 1, 1, red);
  WriteRgb(src, 12, 1, blue);  // the lone last column supplies its own pair
  Pic dst(NV21, 13, 2, 0, kGuard);
  src.Refresh();
  dst.Refresh();
  ASSERT_EQ(cvt_cs_rgb_to_nv21_armv7(src.in[0], src.stride[0], 13, 2, dst.out[0], dst.out[1],
                                     dst.stride[0], dst.stride[1]),
            0);
  EXPECT_EQ(dst.planes[1].size(), 14u);  // 7 pairs
  EXPECT_EQ(dst.at(1, 0, 0), 239);       // V of red
  EXPECT_EQ(dst.at(1, 1, 0), 90);
  EXPECT_EQ(dst.at(1, 12, 0), 110);  // V, U of blue
  EXPECT_EQ(dst.at(1, 13, 0), 239);
  // The blocks in between are black in their deciding pixel, so a pair shifted by one position
  // would show up here.
  for (int x = 2; x < 12; ++x) EXPECT_EQ(dst.at(1, x, 0), 128) << x;
}

TEST(CvtArmv7Examples, BgrKernelsEqualRgbKernelsOnSwappedPictures) {
  std::mt19937 rng(9);
  Pic rgb(RGB24, 20, 4, 3, 0);
  rgb.Randomize(rng);
  Pic bgr(rgb);
  bgr.cs = BGR24;
  // Exchanges the first and third byte of each pixel, so bgr holds the same colours as rgb in the
  // other byte order.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 20; ++x) std::swap(bgr.at(0, 3 * x, y), bgr.at(0, 3 * x + 2, y));
  const std::pair<const char*, const char*> pairs[] = {{"rgb_nv21", "bgr_nv21"},
                                                       {"rgb_nv12", "bgr_nv12"},
                                                       {"rgb_nv21_f32", "bgr_nv21_f32"},
                                                       {"rgb_nv12_f32", "bgr_nv12_f32"}};
  for (const auto& p : pairs) {
    const ToYuvKernel *a = nullptr, *b = nullptr;
    for (const auto& k : ToYuvKernels()) {
      if (std::string(k.name) == p.first) a = &k;
      if (std::string(k.name) == p.second) b = &k;
    }
    // Both outputs use the first kernel's format, so the two names of a pair must write the same
    // layout.
    Pic da(a->dst, 20, 4, 0, 0), db(da);
    ASSERT_EQ(a->Run(rgb, da), 0);
    ASSERT_EQ(b->Run(bgr, db), 0);
    EXPECT_TRUE(Near(da, db, 0)) << p.first;
  }
}

// --- refusals ------------------------------------------------------------------------------

TEST(CvtArmv7Refusals, SizesOutsideTheContractWriteNothing) {
  // In order: an odd width, a width below 8, an odd height, an empty picture and a single row.
  const std::pair<int, int> sizes[] = {{13, 2}, {6, 2}, {8, 3}, {8, 0}, {8, 1}};
  for (const auto& k : ToRgbKernels()) {
    for (const auto& s : sizes) {
      Pic src(k.src, 16, 4, 0, 7), dst(k.dst, 16, 4, 0, kGuard);
      const Pic before(dst);
      // The buffers stay 16x4 and only the size passed to the kernel changes. The destination
      // keeps its own size, so the comparison below covers all of it, not just the refused area.
      src.w = s.first, src.h = s.second;
      const int32_t status = k.Run(src, dst);
      if (!k.floating) {
        // Status 2 is how the fixed-point kernels report a refused size. The single-precision ones
        // have no status, so for them only the unchanged output is checked.
        EXPECT_EQ(status, 2) << k.name << " " << s.first << "x" << s.second;
      }
      EXPECT_TRUE(Near(dst, before, 0)) << k.name << " " << s.first << "x" << s.second;
    }
  }
  for (const auto& k : ToYuvKernels()) {
    const bool floating = k.fixed == nullptr;
    for (const auto& s : sizes) {
      if (!floating && s.first == 13) continue;  // odd widths are the fixed kernels' own
      Pic src(k.src, 16, 4, 0, 7), dst(k.dst, 16, 4, 0, kGuard);
      const Pic before(dst);
      src.w = s.first, src.h = s.second;
      const int32_t status = k.Run(src, dst);
      if (!floating) {
        EXPECT_EQ(status, 2) << k.name;
      }
      EXPECT_TRUE(Near(dst, before, 0)) << k.name << " " << s.first << "x" << s.second;
    }
  }
}

// --- reorders ------------------------------------------------------------------------------

TEST(CvtArmv7Reorders, SplitAndExchangeMatchThePortableReorders) {
  std::mt19937 rng(4);
  // 16 is the smallest width accepted, 17 and 33 leave one pixel after a multiple of 16, 50 leaves
  // two, and 48 leaves none. The height of 3 is allowed because no chroma rows are shared.
  for (int w : {16, 17, 33, 48, 50}) {
    // Source and destinations have different padding, so a kernel that mixed up its strides would
    // not match.
    Pic src(RGB24, w, 3, 5, 0);
    src.Randomize(rng);
    Pic planes(RGB24P, w, 3, 7, kGuard), portable_planes(planes);
    src.Refresh();
    planes.Refresh();
    ASSERT_EQ(cvt_cs_rgb_to_rgbp_armv7(src.in[0], src.stride[0], w, 3, planes.out[0], planes.out[1],
                                       planes.out[2], planes.stride[0]),
              0);
    qvivs_image_ext_param_t p{};
    portable_planes.Refresh();
    ASSERT_EQ(find_cvt_cs_func(RGB24, RGB24P)(src.in, src.stride, portable_planes.out,
                                              portable_planes.stride, w, 3, &p),
              0);
    EXPECT_TRUE(Near(planes, portable_planes, 0)) << w;

    Pic swapped(BGR24, w, 3, 2, kGuard), portable_swapped(swapped);
    swapped.Refresh();
    ASSERT_EQ(
        cvt_cs_rgb_to_bgr_armv7(src.in[0], src.stride[0], w, 3, swapped.out[0], swapped.stride[0]),
        0);
    portable_swapped.Refresh();
    ASSERT_EQ(find_cvt_cs_func(RGB24, BGR24)(src.in, src.stride, portable_swapped.out,
                                             portable_swapped.stride, w, 3, &p),
              0);
    EXPECT_TRUE(Near(swapped, portable_swapped, 0)) << w;
    // The exchange twice restores the picture, in place.
    swapped.Refresh();
    // Source and destination are the same buffer here, so the kernel must read a group of pixels
    // completely before writing it back.
    ASSERT_EQ(cvt_cs_rgb_to_bgr_armv7(swapped.in[0], swapped.stride[0], w, 3, swapped.out[0],
                                      swapped.stride[0]),
              0);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3 * w; ++x) ASSERT_EQ(swapped.at(0, x, y), src.at(0, x, y));
  }
}

TEST(CvtArmv7Reorders, ReversedPlanesAndRefusals) {
  Pic src(RGB24, 33, 3, 0, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 33; ++x) {
      const uint8_t c[3] = {10, 20, 30};
      WriteRgb(src, x, y, c);
    }
  Pic planes(RGB24P, 33, 3, 4, kGuard);
  src.Refresh();
  planes.Refresh();
  // The plane pointers are passed in reverse, so red (10) goes to plane 2 and blue (30) to plane
  // 0. The kernel must follow the pointers and not assume ascending addresses.
  ASSERT_EQ(cvt_cs_rgb_to_rgbp_armv7(src.in[0], src.stride[0], 33, 3, planes.out[2], planes.out[1],
                                     planes.out[0], planes.stride[0]),
            0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 33; ++x) {
      EXPECT_EQ(planes.at(0, x, y), 30);
      EXPECT_EQ(planes.at(2, x, y), 10);
    }
    // Columns 33 to 36 are the four padding bytes of the row; writing the leftover pixel as a
    // whole vector would overwrite them.
    for (int x = 33; x < 37; ++x) EXPECT_EQ(planes.at(0, x, y), kGuard);
  }
  // Taken after the successful split, so the refused calls below must preserve real pixels as well
  // as guard bytes.
  const Pic before(planes);
  EXPECT_EQ(cvt_cs_rgb_to_rgbp_armv7(src.in[0], src.stride[0], 15, 3, planes.out[0], planes.out[1],
                                     planes.out[2], planes.stride[0]),
            2);
  EXPECT_EQ(
      cvt_cs_rgb_to_bgr_armv7(src.in[0], src.stride[0], 16, 0, planes.out[0], planes.stride[0]), 2);
  EXPECT_TRUE(Near(planes, before, 0));
}

// --- row kernels ---------------------------------------------------------------------------

TEST(CvtArmv7Rows, RowKernelsUseTheCallersCoefficients) {
  std::mt19937 rng(6);
  // 40 pixels of three bytes plus the 9 bytes of output offset. The 32 pixels converted use bytes
  // 9 to 104, leaving guard bytes on both sides.
  Bytes y(40), uv(40), out(3 * 40 + 9, kGuard);
  for (auto& b : y) b = uint8_t(rng());
  for (auto& b : uv) b = uint8_t(rng());
  // These values belong to neither formula above, so a row kernel with built-in constants would
  // fail. k[4], the luma gain, matters only to the video variant.
  const float k[5] = {1.5f, 0.25f, 0.75f, 1.25f, 1.1f};
  for (bool video : {false, true}) {
    std::fill(out.begin(), out.end(), kGuard);
    // Offsets: pixels from 4 on, written from byte 9.
    (video ? cvt_cs_yuv420sp_row_video_armv7 : cvt_cs_yuv420sp_row_armv7)(
        y.data(), uv.data(), out.data(), 32, 4, 4, 9, k);
    for (int i = 0; i < 32; ++i) {
      const int Y = y[size_t(4 + i)];
      // A is the first byte of the pair and B the second, whatever they mean to the caller. Pixels
      // 0 and 1 share uv bytes 4 and 5, pixels 2 and 3 share 6 and 7.
      const float A = float(uv[size_t(4 + (i / 2) * 2)] - 128),
                  B = float(uv[size_t(4 + (i / 2) * 2 + 1)] - 128);
      uint8_t want[3];
      if (video) {
        const float yy = k[4] * float(Y - 16);
        want[0] = Clamp(int(yy + k[0] * A));
        want[1] = Clamp(int(yy - (k[1] * A + k[2] * B)));
        want[2] = Clamp(int(yy + k[3] * B));
      } else {
        want[0] = Clamp(Y + int(k[0] * A));
        // Here k[1] weights B and k[2] weights A, the reverse of the video variant. A caller
        // cannot pass the same coefficient order to both.
        want[1] = Clamp(Y - int(k[1] * B + k[2] * A));
        want[2] = Clamp(Y + int(k[3] * B));
      }
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out[size_t(9 + 3 * i + c)], want[c]) << i;
    }
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[size_t(i)], kGuard);
    // Byte 105 is the first one after the 32 * 3 = 96 bytes written.
    EXPECT_EQ(out[9 + 96], kGuard);
    // A count that is not a positive multiple of 4 writes nothing.
    const Bytes before = out;
    // A count of 6 is refused outright, not rounded down to 4, and a count of 0 must not enter the
    // loop.
    cvt_cs_yuv420sp_row_armv7(y.data(), uv.data(), out.data(), 6, 0, 0, 0, k);
    cvt_cs_yuv420sp_row_video_armv7(y.data(), uv.data(), out.data(), 0, 0, 0, 0, k);
    EXPECT_EQ(out, before);
  }
}

}  // namespace cvt_cs_armv7_test
