// YUV range row functions and the luma-only to 4:2:0 kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "algutils/ScaleConvertKernels.h"
#include "scale_convert_fixture.h"

namespace scale_convert_range_test {

using namespace scale_convert_test;

using algutils::YuvRangeRowFunc;

// Checks the row functions that convert luma or chroma bytes between limited and full range, and
// the kernels that turn luma alone into 4:2:0 with chroma fixed at 128. The row functions are run
// over all 256 byte values and compared with a real-valued formula, which RoundedClamped turns
// into a byte, apart from listed exceptions. The kernels are compared with the integer formulas in
// LumaByMode. Guard bytes around the results reveal a write past the end and, for zero or negative
// counts, any write at all.
int RoundedClamped(double value) {
  return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, value))));
}

struct RangeRowCase {
  const char* name;
  YuvRangeRowFunc function;
  double (*real)(int x);                   // the real-valued map, before rounding
  std::vector<std::pair<int, int>> edges;  // input, result
  std::map<int, int> differs;              // inputs where the integer map leaves the real one
};

// The edges are written out by hand, so they also catch a mistake in the real formula. For
// YRowFromJpeg, 128 gives 16 + 109.93 = 125.93, hence 126. For YRowToJpeg, 236 gives 256.2 and 15
// gives -1.2, which clamp to 255 and 0.
const RangeRowCase kRangeRows[] = {
    {"YRowFromJpeg",
     algutils::YRowFromJpeg,
     [](int x) { return 16 + x * 219.0 / 255; },
     {{0, 16}, {1, 17}, {128, 126}, {254, 234}, {255, 235}},
     {}},
    {"YRowToJpeg",
     algutils::YRowToJpeg,
     [](int x) { return (x - 16) * 255.0 / 219; },
     {{15, 0}, {16, 0}, {17, 1}, {128, 130}, {234, 254}, {235, 255}, {236, 255}},
     {}},
    {"UVRowFromJpeg",
     algutils::UVRowFromJpeg,
     [](int x) { return 16 + x * 224.0 / 255; },
     {{0, 16}, {1, 17}, {128, 128}, {254, 239}, {255, 240}},
     {}},
    {"UVRowToJpeg",
     algutils::UVRowToJpeg,
     [](int x) { return (x - 16) * 255.0 / 224; },
     {{15, 0}, {16, 0}, {17, 1}, {128, 128}, {239, 254}, {240, 255}, {241, 255}},
     {{193, 202}}},  // 201.49 in real numbers; the fixed-point slope rounds it up
};

TEST(ScaleConvertRangeRows, EveryByteAgainstTheEdgesAndTheRealValuedMap) {
  std::vector<uint8_t> all(256);
  // Each input equals its index, so out[x] is the result for byte x.
  for (int x = 0; x < 256; ++x) all[x] = static_cast<uint8_t>(x);
  for (const RangeRowCase& c : kRangeRows) {
    SCOPED_TRACE(c.name);
    // One row over all inputs, so every position of a vectorised loop and
    // its tail is exercised too.
    std::vector<uint8_t> out(256 + kGuardBytes, kGuard);
    c.function(out.data(), all.data(), 256);
    for (const auto& edge : c.edges) EXPECT_EQ(out[edge.first], edge.second) << edge.first;
    for (int x = 0; x < 256; ++x) {
      const auto special = c.differs.find(x);
      // An input listed in differs must give exactly the listed value; the rounded real value is
      // not accepted for it.
      const int expected = special != c.differs.end() ? special->second : RoundedClamped(c.real(x));
      EXPECT_EQ(out[x], expected) << x;
    }
    for (int i = 256; i < 256 + kGuardBytes; ++i) EXPECT_EQ(out[i], kGuard);
  }
}

TEST(ScaleConvertRangeRows, CopyAndEmptyCounts) {
  std::mt19937 rng(11);
  Plane src = SourcePlane(1, 37);
  src.Randomize(rng);
  std::vector<uint8_t> out(37 + kGuardBytes, kGuard);
  algutils::CopyPlaneRow(out.data(), src.Row(0), 37);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 37, src.Row(0)));
  EXPECT_EQ(out[37], kGuard);

  const YuvRangeRowFunc functions[] = {algutils::CopyPlaneRow, algutils::YRowFromJpeg,
                                       algutils::YRowToJpeg, algutils::UVRowFromJpeg,
                                       algutils::UVRowToJpeg};
  for (YuvRangeRowFunc f : functions) {
    // The count is signed. Taken as unsigned, or counted down until it equals zero, a negative one
    // would run far over this 8-byte buffer.
    for (int32_t count : {0, -1, -256}) {
      std::vector<uint8_t> untouched(8, kGuard);
      f(untouched.data(), src.Row(0), count);
      EXPECT_EQ(untouched, std::vector<uint8_t>(8, kGuard)) << count;
    }
  }
}

// ---- luma only to 4:2:0 ---------------------------------------------------

int LumaByMode(int mode, int y) {
  switch (mode) {
    case algutils::kCscFromJpeg:
      // 14071 / 16384 is about 219 / 255, and 270336 is 16.5 x 16384: the offset 16 plus a half
      // for rounding. So 255 gives 235 and 128 gives 126.
      return (y * 14071 + 270336) >> 14;
    case algutils::kCscToJpeg:
      // The ends are clamped because the formula leaves the byte range there: 236 would give 256
      // and 15 would give -1. The subtracted 297040 is 16 x 19077 less 8192, the rounding half, so
      // 16 gives 0 and 235 gives 255.
      return y > 235 ? 255 : y < 16 ? 0 : (y * 19077 - 297040) >> 14;
    default:
      return y;
  }
}

struct LumaKernelCase {
  const char* name;
  algutils::ScaleConvertRowFunc kernel;
  int mode;
  bool semi_planar;
};

const LumaKernelCase kLumaKernels[] = {
    {"Y_to_YUV420_default", algutils::Cvt_Y_to_YUV420_default, algutils::kCscDefault, false},
    {"Y_to_YUV420_from_jpeg", algutils::Cvt_Y_to_YUV420_from_jpeg, algutils::kCscFromJpeg, false},
    {"Y_to_YUV420_to_jpeg", algutils::Cvt_Y_to_YUV420_to_jpeg, algutils::kCscToJpeg, false},
    {"Y_to_YUV420SP_default", algutils::Cvt_Y_to_YUV420SP_default, algutils::kCscDefault, true},
    {"Y_to_YUV420SP_from_jpeg", algutils::Cvt_Y_to_YUV420SP_from_jpeg, algutils::kCscFromJpeg,
     true},
    {"Y_to_YUV420SP_to_jpeg", algutils::Cvt_Y_to_YUV420SP_to_jpeg, algutils::kCscToJpeg, true},
};

TEST(ScaleConvertLumaKernels, BothRowsMappedAndNeutralChroma) {
  const unsigned seed = 63;
  // Seeded once for all kernels and widths, so a case gets the same bytes again only if the cases
  // before it still run.
  std::mt19937 rng(seed);
  for (const LumaKernelCase& c : kLumaKernels) {
    for (int width : {2, 4, 16, 30, 34, 66}) {
      SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width) + " " + SeedText(seed));
      std::vector<Plane> src = {SourcePlane(2, width)};
      src[0].Randomize(rng);
      std::vector<Plane> dst = {DestinationPlane(2, width)};
      if (c.semi_planar) {
        // Semi-planar chroma is one row of width bytes, a U and V pair for every two columns;
        // planar chroma is two rows of width / 2. Either way one chroma row serves both luma rows.
        dst.push_back(DestinationPlane(1, width));
      } else {
        dst.push_back(DestinationPlane(1, width / 2));
        dst.push_back(DestinationPlane(1, width / 2));
      }
      KernelCall(src, dst).Run(c.kernel, width);
      for (int r = 0; r < 2; ++r)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(dst[0].At(r, x), LumaByMode(c.mode, src[0].At(r, x))) << r << "," << x;
      for (size_t p = 1; p < dst.size(); ++p)
        for (int x = 0; x < dst[p].row_bytes; ++x) ASSERT_EQ(dst[p].At(0, x), 128) << p << "," << x;
      ExpectGuardsIntact(dst);
    }
  }
}

TEST(ScaleConvertLumaKernels, SmallestBandAndEmptyWidths) {
  // 2 x 2 luma: four luma bytes, one U and one V (or one pair).
  for (const LumaKernelCase& c : kLumaKernels) {
    SCOPED_TRACE(c.name);
    std::vector<Plane> src = {SourcePlane(2, 2)};
    src[0].At(0, 0) = 0;
    src[0].At(0, 1) = 255;
    src[0].At(1, 0) = 16;
    src[0].At(1, 1) = 128;
    std::vector<Plane> dst = {DestinationPlane(2, 2)};
    const int chroma_planes = c.semi_planar ? 1 : 2;
    for (int p = 0; p < chroma_planes; ++p)
      dst.push_back(DestinationPlane(1, c.semi_planar ? 2 : 1));
    KernelCall call(src, dst);
    // These runs must come before the real one, while the destination still holds nothing but
    // guard values and can be compared whole.
    for (int32_t width : {0, -2}) call.Run(c.kernel, width);
    for (const Plane& plane : dst)
      EXPECT_EQ(plane.data, std::vector<uint8_t>(plane.data.size(), kGuard));
    call.Run(c.kernel, 2);
    const int expected[2][2] = {{LumaByMode(c.mode, 0), LumaByMode(c.mode, 255)},
                                {LumaByMode(c.mode, 16), LumaByMode(c.mode, 128)}};
    for (int r = 0; r < 2; ++r)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(dst[0].At(r, x), expected[r][x]);
    for (size_t p = 1; p < dst.size(); ++p)
      for (int x = 0; x < dst[p].row_bytes; ++x) EXPECT_EQ(dst[p].At(0, x), 128);
    ExpectGuardsIntact(dst);
  }
}

}  // namespace scale_convert_range_test
