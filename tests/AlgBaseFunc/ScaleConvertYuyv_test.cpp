// Kernels around packed YUYV: to 4:2:0 in the three csc modes, to BGR from
// video range, and luma to YUYV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "algutils/ScaleConvertKernels.h"
#include "qv_test/bt601_reference.h"
#include "scale_convert_fixture.h"

namespace scale_convert_yuyv_test {

using namespace scale_convert_test;
using algutils::ScaleConvertRowFunc;

// Separate from the enums of the same names in the planar test, since each file has its own
// namespace.
enum class Mode { kDefault, kFromJpeg, kToJpeg };
enum class Place { kPlanar, kUV, kVU };

// The maps of one luma sample and of a vertical chroma pair, bounds first.
int Luma(Mode mode, int y) {
  // 270336 is 16.5 * 16384, the video-range offset plus a half for rounding. Inputs 0 and 255 give
  // 16 and 235.
  if (mode == Mode::kFromJpeg) return (y * 14071 + 270336) >> 14;
  // The bounds come first because the formula alone would give -1 for 15 and 256 for 236.
  if (mode == Mode::kToJpeg) return y > 235 ? 255 : y < 16 ? 0 : (y * 19077 - 297040) >> 14;
  return y;
}
// Takes the upper and the lower row's sample of the same chroma component. Packed YUYV is already
// half width, so reaching 4:2:0 needs just this vertical reduction.
int Pair(Mode mode, int a, int b) {
  const int s = a + b;
  // The pair is mapped from its sum, with the halving folded into the shift. Samples 0 and 1 give
  // (1799 + 67584) >> 12 = 16.
  if (mode == Mode::kFromJpeg) return (s * 1799 + 67584) >> 12;
  // Bounds are twice 240 and twice 16, as they apply to the sum. A sum of 33 gives (153879 -
  // 145120) >> 13 = 1.
  if (mode == Mode::kToJpeg) return s > 480 ? 255 : s < 32 ? 0 : (s * 4663 - 145120) >> 13;
  return (a + b + 1) >> 1;
}

struct YuyvKernel {
  const char* name;
  ScaleConvertRowFunc kernel;
  Mode mode;
  Place place;
};

// Order matters: the last check of NamedValuesOfOnePair picks YUV420SP_VU_default as element 6.
const YuyvKernel kYuyvKernels[] = {
    {"YUV420_default", algutils::Cvt_YUYV_to_YUV420_default, Mode::kDefault, Place::kPlanar},
    {"YUV420_from_jpeg", algutils::Cvt_YUYV_to_YUV420_from_jpeg, Mode::kFromJpeg, Place::kPlanar},
    {"YUV420_to_jpeg", algutils::Cvt_YUYV_to_YUV420_to_jpeg, Mode::kToJpeg, Place::kPlanar},
    {"YUV420SP_default", algutils::Cvt_YUYV_to_YUV420SP_default, Mode::kDefault, Place::kUV},
    {"YUV420SP_from_jpeg", algutils::Cvt_YUYV_to_YUV420SP_from_jpeg, Mode::kFromJpeg, Place::kUV},
    {"YUV420SP_to_jpeg", algutils::Cvt_YUYV_to_YUV420SP_to_jpeg, Mode::kToJpeg, Place::kUV},
    {"YUV420SP_VU_default", algutils::Cvt_YUYV_to_YUV420SP_VU_default, Mode::kDefault, Place::kVU},
    {"YUV420SP_VU_from_jpeg", algutils::Cvt_YUYV_to_YUV420SP_VU_from_jpeg, Mode::kFromJpeg,
     Place::kVU},
    {"YUV420SP_VU_to_jpeg", algutils::Cvt_YUYV_to_YUV420SP_VU_to_jpeg, Mode::kToJpeg, Place::kVU},
};

// Source and destination planes kept together, so callers can check samples and guards after the
// kernel has run.
struct Yuyv420Band {
  std::vector<Plane> src, dst;
};

// Expects two rows of equal length, each a whole number of four-byte Y, U, Y, V groups. Guards are
// left for the caller to check.
Yuyv420Band Run420(const YuyvKernel& k, const std::vector<std::vector<int>>& rows) {
  // Two bytes per pixel, so eight bytes in a row mean a width of 4.
  const int width = static_cast<int>(rows[0].size()) / 2;
  Yuyv420Band band;
  // The packed source is a single plane of 2 * width bytes, unlike the planar kernels' three.
  band.src.push_back(SourcePlane(2, 2 * width));
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < 2 * width; ++i) band.src[0].At(r, i) = static_cast<uint8_t>(rows[r][i]);
  band.dst.push_back(DestinationPlane(2, width));
  if (k.place == Place::kPlanar) {
    band.dst.push_back(DestinationPlane(1, width / 2));
    band.dst.push_back(DestinationPlane(1, width / 2));
  } else {
    // Interleaved chroma: width / 2 pairs of two bytes each.
    band.dst.push_back(DestinationPlane(1, width));
  }
  KernelCall(band.src, band.dst).Run(k.kernel, width);
  return band;
}

// U and V of pair j, read back by placement.
std::pair<int, int> ChromaOf(const YuyvKernel& k, const std::vector<Plane>& dst, int j) {
  // Returns U first in each layout, so the tests compare against one expected order.
  if (k.place == Place::kPlanar) return {dst[1].At(0, j), dst[2].At(0, j)};
  if (k.place == Place::kUV) return {dst[1].At(0, 2 * j), dst[1].At(0, 2 * j + 1)};
  return {dst[1].At(0, 2 * j + 1), dst[1].At(0, 2 * j)};
}

TEST(ScaleConvertYuyv, ToYuv420AgainstTheMaps) {
  const unsigned seed = 111;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const YuyvKernel& k : kYuyvKernels) {
    // Widths are even because two neighbouring pixels share one U and one V.
    for (int width = 2; width <= 68; width += 2) {
      SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(width) + " " + SeedText(seed));
      std::vector<std::vector<int>> rows(2, std::vector<int>(2 * width));
      for (auto& row : rows)
        for (int& b : row) b = byte(rng);
      const Yuyv420Band band = Run420(k, rows);
      // The luma index skips the chroma bytes: x / 2 * 4 finds the group and (x % 2) * 2 the pixel
      // in it, so x = 3 reads byte 6.
      for (int r = 0; r < 2; ++r)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(band.dst[0].At(r, x), Luma(k.mode, rows[r][x / 2 * 4 + (x % 2) * 2])) << x;
      for (int j = 0; j < width / 2; ++j) {
        const auto uv = ChromaOf(k, band.dst, j);
        // In group j, U is byte 4j + 1 and V is byte 4j + 3; the two rows supply the vertical
        // pair.
        ASSERT_EQ(uv.first, Pair(k.mode, rows[0][4 * j + 1], rows[1][4 * j + 1])) << j;
        ASSERT_EQ(uv.second, Pair(k.mode, rows[0][4 * j + 3], rows[1][4 * j + 3])) << j;
      }
      ExpectGuardsIntact(band.dst);
    }
  }
}

TEST(ScaleConvertYuyv, NamedValuesOfOnePair) {
  struct Named {
    Mode mode;
    int y0, y1;  // luma of the upper row's two pixels
    int a, b;    // U of the upper and the lower row
    // Expected values for the upper row's luma and for U. V and the lower row need no fields of
    // their own, because the input repeats the same numbers in swapped order.
    int want_y0, want_y1, want_u;
  } cases[] = {
      {Mode::kDefault, 0, 255, 10, 13, 0, 255, 12},
      {Mode::kDefault, 7, 8, 10, 11, 7, 8, 11},
      {Mode::kDefault, 1, 2, 255, 255, 1, 2, 255},
      {Mode::kFromJpeg, 0, 255, 0, 1, 16, 235, 16},
      {Mode::kFromJpeg, 0, 255, 128, 128, 16, 235, 128},
      {Mode::kFromJpeg, 0, 255, 255, 255, 16, 235, 240},
      {Mode::kToJpeg, 16, 17, 16, 15, 0, 1, 0},
      {Mode::kToJpeg, 235, 16, 16, 17, 255, 0, 1},
      {Mode::kToJpeg, 17, 235, 240, 241, 1, 255, 255},
  };
  for (const YuyvKernel& k : kYuyvKernels) {
    for (const Named& c : cases) {
      // Each case applies to one mode, so a kernel runs the three cases of its own mode.
      if (c.mode != k.mode) continue;
      SCOPED_TRACE(std::string(k.name) + " pair " + std::to_string(c.a) + "," +
                   std::to_string(c.b));
      // W = 2: one pair a row; the V column holds the same pair swapped.
      const Yuyv420Band band = Run420(k, {{c.y0, c.a, c.y1, c.b}, {c.y1, c.b, c.y0, c.a}});
      EXPECT_EQ(band.dst[0].At(0, 0), c.want_y0);
      EXPECT_EQ(band.dst[0].At(0, 1), c.want_y1);
      EXPECT_EQ(band.dst[0].At(1, 0), c.want_y1);
      EXPECT_EQ(band.dst[0].At(1, 1), c.want_y0);
      const auto uv = ChromaOf(k, band.dst, 0);
      EXPECT_EQ(uv.first, c.want_u);
      EXPECT_EQ(uv.second, c.want_u);
      ExpectGuardsIntact(band.dst);
    }
  }
  // Semi-planar VU: V at byte 2j, U at 2j + 1.
  const Yuyv420Band band =
      Run420(kYuyvKernels[6], {{0, 10, 0, 200, 0, 20, 0, 100}, {0, 10, 0, 200, 0, 20, 0, 100}});
  // Both input rows are equal, so the vertical mean leaves U 10, 20 and V 200, 100 unchanged and
  // only the byte order is tested.
  EXPECT_EQ(std::vector<uint8_t>(band.dst[1].Row(0), band.dst[1].Row(0) + 4),
            (std::vector<uint8_t>{200, 10, 100, 20}));
}

// ---- YUYV to BGR ---------------------------------------------------------------

// The 1/64 rule, written out per channel.
std::vector<int> Bgr64(int y, int u, int v) {
  // Coefficients are in 64ths and the shift truncates, with no rounding term. Grey 128 gives 74 *
  // 112 >> 6 = 129. Results outside a byte are clamped after the shift, and the order is B, G, R.
  auto clamp = [](int x) { return std::min(255, std::max(0, x)); };
  return {clamp((74 * (y - 16) + 129 * (u - 128)) >> 6),
          clamp((74 * (y - 16) - 25 * (u - 128) - 52 * (v - 128)) >> 6),
          clamp((74 * (y - 16) + 102 * (v - 128)) >> 6)};
}

// Converts one row and checks the guards itself. The input length must be a multiple of 4, since
// each group carries two pixels.
std::vector<uint8_t> RunBgr(const std::vector<uint8_t>& yuyv) {
  const int width = static_cast<int>(yuyv.size()) / 2;
  std::vector<Plane> src = {SourcePlane(1, 2 * width)};
  std::copy(yuyv.begin(), yuyv.end(), src[0].Row(0));
  // Three bytes per pixel, against two in the source.
  std::vector<Plane> dst = {DestinationPlane(1, 3 * width)};
  KernelCall(src, dst).Run(algutils::Cvt_YUYV_to_BGR_to_jpeg, width);
  ExpectGuardsIntact(dst);
  return std::vector<uint8_t>(dst[0].Row(0), dst[0].Row(0) + 3 * width);
}

TEST(ScaleConvertYuyv, ToBgrNamedColours) {
  // Expected colours follow the 1/64 rule, not the ideal ones. Luma 235 gives 74 * 219 >> 6 = 253
  // rather than 255. For (82, 90, 240), blue is -18 >> 6 = -1, clamped to 0, and red is 16308 >> 6
  // = 254.
  struct Named {
    int y, u, v;
    std::vector<uint8_t> bgr;
  } cases[] = {
      {16, 128, 128, {0, 0, 0}},        {128, 128, 128, {129, 129, 129}},
      {235, 128, 128, {253, 253, 253}}, {255, 128, 128, {255, 255, 255}},
      {0, 128, 128, {0, 0, 0}},         {82, 90, 240, {0, 0, 254}},
      {41, 240, 110, {254, 0, 0}},      {144, 54, 34, {0, 253, 0}},
  };
  for (const Named& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.u) + "," + std::to_string(c.v));
    // W = 2: four bytes in, six out, both pixels on the shared U and V.
    const std::vector<uint8_t> got = RunBgr({static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.u),
                                             static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.v)});
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 3), c.bgr);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 3, got.end()), c.bgr);
  }
}

TEST(ScaleConvertYuyv, ToBgrOverAGridAgainstTheRuleAndTheRealInverse) {
  // Pairs with different luma on one chroma, across the whole grid.
  std::vector<uint8_t> yuyv;
  // One entry per pixel, not per pair, so index p lines up with the three output bytes at 3 * p.
  std::vector<int> ys, us, vs;
  for (int y = 0; y <= 255; y += 17)
    for (int u = 0; u <= 255; u += 15)
      for (int v = 0; v <= 255; v += 15) {
        // 255 - y never equals y, as 255 is odd, so the two pixels of a pair always differ. A
        // kernel that used one luma for both would fail.
        const int y1 = 255 - y;
        yuyv.insert(yuyv.end(), {static_cast<uint8_t>(y), static_cast<uint8_t>(u),
                                 static_cast<uint8_t>(y1), static_cast<uint8_t>(v)});
        ys.insert(ys.end(), {y, y1});
        us.insert(us.end(), {u, u});
        vs.insert(vs.end(), {v, v});
      }
  // The whole grid is a single row: 16 * 18 * 18 = 5184 pairs, or 10368 pixels.
  const std::vector<uint8_t> got = RunBgr(yuyv);
  for (size_t p = 0; p < ys.size(); ++p) {
    SCOPED_TRACE(std::to_string(ys[p]) + "," + std::to_string(us[p]) + "," + std::to_string(vs[p]));
    const std::vector<int> want = Bgr64(ys[p], us[p], vs[p]);
    const qv_test::Bt601Rgb real = qv_test::Bt601ToRgb(ys[p], us[p], vs[p]);
    // Reordered to B, G, R to match the output bytes.
    const int real_bgr[] = {qv_test::Bt601Byte(real.b), qv_test::Bt601Byte(real.g),
                            qv_test::Bt601Byte(real.r)};
    for (int c = 0; c < 3; ++c) {
      // The integer rule must match exactly, while the real inverse is allowed a distance of 3
      // because 64ths are coarse: 74 / 64 is 1.156 where 255 / 219 is 1.164.
      ASSERT_EQ(got[3 * p + c], want[c]) << c;
      ASSERT_LE(std::abs(got[3 * p + c] - real_bgr[c]), 3) << c;
    }
  }
}

// ---- luma to YUYV ---------------------------------------------------------------

TEST(ScaleConvertYuyv, LumaToYuyv) {
  struct LumaKernel {
    ScaleConvertRowFunc kernel;
    Mode mode;
    // Pairs of input luma and expected output luma.
    std::vector<std::pair<int, int>> named;
  } kernels[] = {
      {algutils::Cvt_Y_to_YUYV_default, Mode::kDefault, {{10, 10}, {20, 20}}},
      {algutils::Cvt_Y_to_YUYV_from_jpeg,
       Mode::kFromJpeg,
       {{0, 16}, {1, 17}, {128, 126}, {254, 234}, {255, 235}}},
      {algutils::Cvt_Y_to_YUYV_to_jpeg,
       Mode::kToJpeg,
       {{15, 0}, {16, 0}, {17, 1}, {128, 130}, {234, 254}, {235, 255}, {236, 255}}},
  };
  for (const LumaKernel& k : kernels) {
    // The named values in one row, then every byte.
    std::vector<int> in;
    // Named values go first, so entry i of the list is pixel i and its luma lands at output byte 2
    // * i.
    for (const auto& n : k.named) in.push_back(n.first);
    for (int y = 0; y < 256; ++y) in.push_back(y);
    // Widths come to 258, 261 and 263. Odd ones are possible because each luma sample yields its
    // own two bytes.
    const int width = static_cast<int>(in.size());
    std::vector<Plane> src = {SourcePlane(1, width)};
    for (int x = 0; x < width; ++x) src[0].At(0, x) = static_cast<uint8_t>(in[x]);
    std::vector<Plane> dst = {DestinationPlane(1, 2 * width)};
    KernelCall(src, dst).Run(k.kernel, width);
    for (size_t i = 0; i < k.named.size(); ++i) EXPECT_EQ(dst[0].At(0, 2 * i), k.named[i].second);
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(dst[0].At(0, 2 * x), Luma(k.mode, in[x])) << x;
      // The second byte of each pixel is a chroma slot, alternately U and V, and holds the neutral
      // 128 in all three modes.
      ASSERT_EQ(dst[0].At(0, 2 * x + 1), 128) << x;
    }
    ExpectGuardsIntact(dst);
  }
  // "default" 10, 20 gives 10, 128, 20, 128.
  std::vector<Plane> src = {SourcePlane(1, 2)};
  src[0].At(0, 0) = 10, src[0].At(0, 1) = 20;
  std::vector<Plane> dst = {DestinationPlane(1, 4)};
  KernelCall(src, dst).Run(algutils::Cvt_Y_to_YUYV_default, 2);
  EXPECT_EQ(std::vector<uint8_t>(dst[0].Row(0), dst[0].Row(0) + 4),
            (std::vector<uint8_t>{10, 128, 20, 128}));
}

TEST(ScaleConvertYuyv, EmptyWidthsWriteNothing) {
  // The kernels share one function type, so packed, BGR and luma kernels can go through the same
  // loop.
  std::vector<ScaleConvertRowFunc> all = {
      algutils::Cvt_YUYV_to_BGR_to_jpeg, algutils::Cvt_Y_to_YUYV_default,
      algutils::Cvt_Y_to_YUYV_from_jpeg, algutils::Cvt_Y_to_YUYV_to_jpeg};
  for (const YuyvKernel& k : kYuyvKernels) all.push_back(k.kernel);
  for (ScaleConvertRowFunc kernel : all) {
    // One set of planes serves each kernel whatever its real layout, because no sample should be
    // read or written at these widths.
    std::vector<Plane> src = {SourcePlane(2, 8), SourcePlane(1, 8), SourcePlane(1, 8)};
    std::vector<Plane> dst = {DestinationPlane(2, 8), DestinationPlane(1, 8),
                              DestinationPlane(1, 8)};
    KernelCall call(src, dst);
    call.Run(kernel, 0);
    // The second call reuses the same planes, so the check below covers the zero and the negative
    // width together.
    call.Run(kernel, -2);
    for (const Plane& plane : dst)
      EXPECT_EQ(plane.data, std::vector<uint8_t>(plane.data.size(), kGuard));
  }
}

}  // namespace scale_convert_yuyv_test
