// The barcode pre-filter kernels: Gaussian weights by region, the ten-cross
// minimum, equalisation, the tone curve, and the vector paths against their
// scalar twins.
#include "barcode_prefilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// A grey plane with stride equal to its width.
struct PrefilterPlane {
  int32_t width, height, channels;
  std::vector<uint8_t> bytes;
  PrefilterPlane(int32_t w, int32_t h, uint8_t fill, int32_t c = 1)
      : width(w), height(h), channels(c), bytes(static_cast<size_t>(w * h * c), fill) {}
  int32_t stride() const { return width * channels; }
  // x counts bytes within the row, not pixels. The two agree on a one-channel plane; with three
  // channels, channel c of pixel p sits at x = 3 * p + c. The caller keeps x below stride() and y
  // below height.
  uint8_t& at(int32_t x, int32_t y) { return bytes[static_cast<size_t>(y * stride() + x)]; }
  uint8_t* data() { return bytes.data(); }
};

// One row of the impulse table. With a single lit pixel, the output at the probe is that pixel's
// weight alone, so one number tells which kernel size was used there and which weight was applied.
struct GaussImpulseCase {
  const char* what;
  int32_t width, height;
  int32_t impulse_x, impulse_y;  // the one 255 in a 0 plane
  int32_t probe_x, probe_y;
  // The cut-off of the fraction matters in nearly every row: the 5x5 centre is 36 * 255 / 256 =
  // 35.86 and gives 35, the 5x5 corner is 255 / 256 and gives 0, the 3x3 centre is 4 * 255 / 16 =
  // 63.75 and gives 63. A kernel that rounds to nearest would fail.
  int32_t expected;
};

// Values by hand: 5x5 weight w(dy) w(dx) of 1 4 6 4 1 over 256, 3x3 weight
// of 1 2 1 over 16, times 255, truncated.
const GaussImpulseCase kGaussImpulseCases[] = {
    {"interior centre", 12, 10, 6, 5, 6, 5, 35},
    {"interior 4-neighbour", 12, 10, 6, 5, 7, 5, 23},
    {"interior vertical neighbour", 12, 10, 6, 5, 6, 4, 23},
    {"interior diagonal", 12, 10, 6, 5, 5, 6, 15},
    {"interior two right", 12, 10, 6, 5, 8, 5, 5},
    {"interior two right one down", 12, 10, 6, 5, 8, 6, 3},
    {"interior two diagonal", 12, 10, 6, 5, 4, 3, 0},
    {"row 1 uses 3x3 centre", 12, 10, 5, 1, 5, 1, 63},
    {"row 1 uses 3x3 side", 12, 10, 5, 1, 6, 1, 31},
    {"interior under row 1 uses 5x5", 12, 10, 5, 1, 5, 2, 23},
    {"row H-2 uses 3x3", 12, 10, 5, 8, 5, 8, 63},
    {"column 1 uses 3x3", 12, 10, 1, 4, 1, 4, 63},
    {"column 1 first middle row", 12, 10, 1, 2, 1, 2, 63},
    {"column W-2 uses 3x3", 12, 10, 10, 4, 10, 4, 63},
    {"column W-2 neighbour", 12, 10, 10, 4, 10, 5, 31},
    {"interior next to column 1", 12, 10, 1, 4, 2, 4, 23},
    {"outer ring keeps source", 12, 10, 0, 4, 0, 4, 255},
    {"outer ring feeds column 1", 12, 10, 0, 4, 1, 4, 31},
    {"bottom ring keeps source", 12, 10, 5, 9, 5, 9, 255},
    {"height 4: row 2 uses 3x3", 12, 4, 5, 2, 5, 2, 63},
    {"height 4: row 1 from row 2", 12, 4, 5, 2, 5, 1, 31},
    {"height 5: row 2 is interior", 12, 5, 5, 2, 5, 2, 35},
    {"width 3: no interior column", 3, 8, 1, 4, 1, 4, 63},
    {"width 4: column 2 uses 3x3", 4, 8, 2, 4, 2, 4, 63},
    {"width 4: column 1 from column 2", 4, 8, 2, 4, 1, 4, 31},
    {"width 5: column 2 is interior", 5, 8, 2, 4, 2, 4, 35},
    {"wide row: vector step centre", 40, 9, 20, 4, 20, 4, 35},
    {"wide row: vector step neighbour", 40, 9, 20, 4, 22, 4, 5},
    {"wide row 1: vector step", 40, 9, 20, 1, 20, 1, 63},
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of the raw bytes of the struct.
void PrintTo(const GaussImpulseCase& c, std::ostream* os) { *os << c.what; }

class GaussImpulse : public ::testing::TestWithParam<GaussImpulseCase> {};

// Both paths run on the same case, so the table checks the scalar twin against hand-made values
// too. Without that, an error shared by both paths would pass the comparison of the two.
TEST_P(GaussImpulse, WeightsByRegion) {
  const GaussImpulseCase& c = GetParam();
  for (const barcode_plane_kernel_fn kernel : {&gauss5x5_u8c1, &gauss5x5_u8c1_scalar}) {
    // The output starts at 77, a value that no case expects, so a probe pixel the kernel leaves
    // unwritten fails.
    PrefilterPlane src(c.width, c.height, 0), dst(c.width, c.height, 77);
    src.at(c.impulse_x, c.impulse_y) = 255;
    ASSERT_EQ(0, kernel(src.data(), src.stride(), dst.data(), dst.stride(), c.width, c.height));
    EXPECT_EQ(c.expected, dst.at(c.probe_x, c.probe_y))
        << c.what << (kernel == &gauss5x5_u8c1 ? " (vector)" : " (scalar)");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GaussImpulse, ::testing::ValuesIn(kGaussImpulseCases));

// The weights add up to 256 and to 16, so a constant plane gives value * 256 / 256, with no
// fraction to lose. A wrong weight, a lost carry at 255 or a seam between the 3x3 and 5x5 regions
// would change some pixel.
TEST(BarcodeGauss, ConstantPlaneUnchanged) {
  for (const uint8_t value : {0, 1, 128, 254, 255}) {
    // 3x4 is the smallest plane that gets filtered and has no 5x5 pixel, 5x5 has exactly one, at
    // (2, 2), and the two wide sizes give long rows, one of odd and one of even width.
    for (const auto& size : {std::pair<int, int>{3, 4}, {5, 5}, {37, 11}, {64, 9}}) {
      PrefilterPlane src(size.first, size.second, value), dst(size.first, size.second, 0);
      ASSERT_EQ(0, gauss5x5_u8c1(src.data(), src.stride(), dst.data(), dst.stride(), size.first,
                                 size.second));
      EXPECT_EQ(src.bytes, dst.bytes) << int(value) << " " << size.first << "x" << size.second;
      PrefilterPlane src3(size.first, size.second, value, 3), dst3(size.first, size.second, 0, 3);
      ASSERT_EQ(0, gauss5x5_u8c3(src3.data(), src3.stride(), dst3.data(), dst3.stride(), size.first,
                                 size.second));
      EXPECT_EQ(src3.bytes, dst3.bytes) << int(value) << " " << size.first << "x" << size.second;
    }
  }
}

TEST(BarcodeGauss, OuterRingKeepsSource) {
  // The fixed seed makes a failure repeat with the same pixels.
  std::mt19937 rng(174);
  PrefilterPlane src(33, 9, 0), dst(33, 9, 0);
  for (auto& b : src.bytes) b = static_cast<uint8_t>(rng());
  ASSERT_EQ(0, gauss5x5_u8c1(src.data(), src.stride(), dst.data(), dst.stride(), 33, 9));
  // Rows 0 and 8 and columns 0 and 32 form the ring of a 33x9 plane; the corners are checked by
  // both loops. Random pixels make a filtered value unlikely to equal its source by chance.
  for (int32_t x = 0; x < 33; ++x) {
    EXPECT_EQ(src.at(x, 0), dst.at(x, 0)) << x;
    EXPECT_EQ(src.at(x, 8), dst.at(x, 8)) << x;
  }
  for (int32_t y = 0; y < 9; ++y) {
    EXPECT_EQ(src.at(0, y), dst.at(0, y)) << y;
    EXPECT_EQ(src.at(32, y), dst.at(32, y)) << y;
  }
}

// Each channel of the three-channel form equals the one-channel form on
// that channel alone.
TEST(BarcodeGauss, ThreeChannelsFilterEachChannelAlone) {
  std::mt19937 rng(1743);
  for (const auto& size : {std::pair<int, int>{3, 4}, {4, 6}, {7, 5}, {21, 8}, {50, 7}}) {
    const int32_t w = size.first, h = size.second;
    PrefilterPlane src(w, h, 0, 3), dst(w, h, 0, 3);
    for (auto& b : src.bytes) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(0, gauss5x5_u8c3(src.data(), src.stride(), dst.data(), dst.stride(), w, h));
    for (int32_t c = 0; c < 3; ++c) {
      PrefilterPlane one(w, h, 0), filtered(w, h, 0);
      // The planes have no row padding, so byte 3 * i + c is channel c of pixel i across row ends
      // as well, and one index can walk the whole plane.
      for (size_t i = 0; i < one.bytes.size(); ++i) one.bytes[i] = src.bytes[3 * i + c];
      ASSERT_EQ(0, gauss5x5_u8c1(one.data(), w, filtered.data(), w, w, h));
      for (size_t i = 0; i < one.bytes.size(); ++i)
        ASSERT_EQ(filtered.bytes[i], dst.bytes[3 * i + c])
            << w << "x" << h << " channel " << c << " pixel " << i;
    }
  }
}

// The 32-bit entry points narrow width and height to 16 bits.
TEST(BarcodeGauss, FilterEntriesNarrowSizesTo16Bits) {
  std::mt19937 rng(17);
  for (const int32_t channels : {1, 3}) {
    PrefilterPlane src(20, 9, 0, channels), want(20, 9, 0, channels), got(20, 9, 0, channels);
    for (auto& b : src.bytes) b = static_cast<uint8_t>(rng());
    // Both choices have the same function type, so the calls below serve one and three channels
    // alike; the stride carries the channel count.
    const auto narrow = channels == 1 ? &gauss5x5_u8c1 : &gauss5x5_u8c3;
    const auto wide = channels == 1 ? &gauss_filter_u8c1 : &gauss_filter_u8c3;
    ASSERT_EQ(0, narrow(src.data(), src.stride(), want.data(), want.stride(), 20, 9));
    // 65536 + 20 is 0x10014, whose low 16 bits are 20, and 65536 + 9 likewise leaves 9. The
    // buffers hold just 20x9 pixels, so an entry that used the full sizes would run out of them.
    EXPECT_EQ(0, wide(src.data(), src.stride(), got.data(), got.stride(), 65536 + 20, 65536 + 9));
    EXPECT_EQ(want.bytes, got.bytes) << channels;
  }
}

// A refusal returns -1 and has to come before the first write, since a caller may go on using the
// output plane it passed in.
TEST(BarcodePrefilter, RefusesMissingPlanesAndShortStrides) {
  PrefilterPlane src(8, 8, 9), dst(8, 8, 1);
  for (const auto& pair : kBarcodePrefilterPairs) {
    for (const auto kernel : {pair.vector, pair.scalar}) {
      // The shortest stride that can be accepted is one row of pixels in bytes: 8 for one channel,
      // 24 for three. The calls below go one byte under it, first for the source and then for the
      // output.
      const int32_t row = 8 * pair.channels;
      std::vector<uint8_t> in(static_cast<size_t>(row * 8), 9), out(in.size(), 1);
      EXPECT_EQ(-1, kernel(nullptr, row, out.data(), row, 8, 8)) << pair.name;
      EXPECT_EQ(-1, kernel(in.data(), row, nullptr, row, 8, 8)) << pair.name;
      EXPECT_EQ(-1, kernel(in.data(), row - 1, out.data(), row, 8, 8)) << pair.name;
      EXPECT_EQ(-1, kernel(in.data(), row, out.data(), row - 1, 8, 8)) << pair.name;
      // All calls with a valid output plane share this buffer, so one comparison at the end covers
      // them.
      EXPECT_EQ(std::vector<uint8_t>(in.size(), 1), out) << pair.name;
    }
  }
  EXPECT_EQ(-1, equalize_hist_u8(nullptr, 8, dst.data(), 8, 8, 8));
  EXPECT_EQ(-1, equalize_hist_u8(src.data(), 8, nullptr, 8, 8, 8));
  EXPECT_EQ(-1, equalize_hist_u8(src.data(), 7, dst.data(), 8, 8, 8));
  EXPECT_EQ(std::vector<uint8_t>(64, 1), dst.bytes);
}

// Vector and scalar paths agree bit for bit on every size around the
// vector width, with planes exactly as large as their pixels (so that a
// read or write outside shows under the address sanitizer), both with equal
// and with different strides.
TEST(BarcodePrefilter, VectorPathsEqualScalarTwins) {
  // The seed goes into the failure message. The generator runs on through all sizes, so the pixels
  // of a failing size come back only if the loops before it run unchanged too.
  const uint32_t seed = 20261215;
  std::mt19937 rng(seed);
  for (const auto& pair : kBarcodePrefilterPairs) {
    for (int32_t w = 1; w <= 70; ++w) {
      for (int32_t h = 1; h <= 12; ++h) {
        for (const int32_t pad : {0, 5}) {
          const int32_t row = w * pair.channels;
          // A pad of 5 gives the source 5 and the output 10 spare bytes per row, so a path that
          // steps one plane with the other's stride goes wrong from the second row on.
          const int32_t src_stride = row + pad, dst_stride = row + 2 * pad;
          // The last row has no padding: for w = 4, h = 3, one channel and pad 5 the source is 9 *
          // 2 + 4 = 22 bytes. A kernel may therefore not touch a whole stride on the last row.
          std::vector<uint8_t> src(static_cast<size_t>(src_stride * (h - 1) + row));
          for (auto& b : src) b = static_cast<uint8_t>(rng() >> 24);
          // Sparse extremes make minima and sums reach their ends.
          for (size_t i = 0; i < src.size(); i += 7) src[i] = (i / 7) % 2 ? 255 : 0;
          std::vector<uint8_t> vec(static_cast<size_t>(dst_stride * (h - 1) + row), 0x5A);
          // Both outputs start out equal, padding included, so the comparison below also catches a
          // path that writes padding bytes its twin leaves alone.
          std::vector<uint8_t> ref = vec;
          ASSERT_EQ(0, pair.vector(src.data(), src_stride, vec.data(), dst_stride, w, h));
          ASSERT_EQ(0, pair.scalar(src.data(), src_stride, ref.data(), dst_stride, w, h));
          ASSERT_EQ(ref, vec) << pair.name << " " << w << "x" << h << " pad " << pad << " seed "
                              << seed;
        }
      }
    }
  }
}

// Planes below the Gaussian's size come out as copies.
TEST(BarcodeGauss, SmallPlanesComeOutAsCopies) {
  std::mt19937 rng(3);
  for (const auto& pair : kBarcodePrefilterPairs) {
    // rfind with position 0 can match at the start only, so this is a test for the prefix "gauss".
    const bool gauss = std::string(pair.name).rfind("gauss", 0) == 0;
    for (int32_t w = 1; w <= 70; ++w) {
      for (int32_t h = 1; h <= 70; ++h) {
        // The Gaussian needs 3 columns and 4 rows, the other kernels 3 of each. A 3x3 plane is
        // thus a copy for the Gaussian but is filtered by the others, and is skipped for them
        // here.
        const bool small = gauss ? (w < 3 || h < 4) : (w <= 2 || h <= 2);
        if (!small) continue;
        const int32_t row = w * pair.channels;
        std::vector<uint8_t> src(static_cast<size_t>(row * h)), dst(src.size(), 0);
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        for (const auto kernel : {pair.vector, pair.scalar}) {
          // The first kernel leaves the right answer in dst. Without clearing it, a second kernel
          // that wrote nothing would still pass.
          std::fill(dst.begin(), dst.end(), 0);
          ASSERT_EQ(0, kernel(src.data(), row, dst.data(), row, w, h));
          ASSERT_EQ(src, dst) << pair.name << " " << w << "x" << h;
        }
      }
    }
  }
}

// One dark pixel in a white plane, and where the darkness must appear. The five-point form takes
// the minimum of a pixel and its four direct neighbours, the other form that of the pixel and
// those above and below it.
struct TencrossCase {
  const char* what;
  bool five_point;
  int32_t width, height, dark_x, dark_y;
  std::vector<std::pair<int32_t, int32_t>> dark;  // expected dark pixels
};

// Ring pixels are copied, yet inner pixels read them. Dark at (0, 3) therefore stays there and
// reaches (1, 3), but not (0, 2) or (0, 4), which lie on the ring themselves.
TEST(BarcodeTencross, DarkPixelSpreadsByForm) {
  const TencrossCase cases[] = {
      {"five-point plus", true, 9, 7, 4, 3, {{4, 2}, {3, 3}, {4, 3}, {5, 3}, {4, 4}}},
      {"vertical line", false, 9, 7, 4, 3, {{4, 2}, {4, 3}, {4, 4}}},
      {"five-point, dark on the ring", true, 9, 7, 0, 3, {{0, 3}, {1, 3}}},
      {"vertical, dark on the ring", false, 9, 7, 4, 0, {{4, 0}, {4, 1}}},
      {"five-point, vector row", true, 40, 5, 20, 2, {{20, 1}, {19, 2}, {20, 2}, {21, 2}, {20, 3}}},
      {"five-point, last interior column",
       true,
       40,
       5,
       38,
       2,
       {{38, 1}, {37, 2}, {38, 2}, {38, 3}}},
      {"five-point, right ring column", true, 40, 5, 39, 2, {{39, 2}, {38, 2}}},
  };
  for (const TencrossCase& c : cases) {
    PrefilterPlane src(c.width, c.height, 255), dst(c.width, c.height, 9);
    src.at(c.dark_x, c.dark_y) = 0;
    const auto kernel = c.five_point ? &tencross_min5_u8 : &tencross_min3_u8;
    ASSERT_EQ(0, kernel(src.data(), src.stride(), dst.data(), dst.stride(), c.width, c.height));
    // The whole plane is compared, so darkness in an unlisted pixel fails as well as darkness
    // missing from a listed one.
    PrefilterPlane want(c.width, c.height, 255);
    for (const auto& p : c.dark) want.at(p.first, p.second) = 0;
    EXPECT_EQ(want.bytes, dst.bytes) << c.what;
  }
}

TEST(BarcodeTencross, RingNeverChanges) {
  std::mt19937 rng(11);
  for (const barcode_plane_kernel_fn kernel : {&tencross_min3_u8, &tencross_min5_u8}) {
    PrefilterPlane src(35, 6, 0), dst(35, 6, 0);
    for (auto& b : src.bytes) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(0, kernel(src.data(), src.stride(), dst.data(), dst.stride(), 35, 6));
    for (int32_t x = 0; x < 35; ++x) {
      EXPECT_EQ(src.at(x, 0), dst.at(x, 0));
      EXPECT_EQ(src.at(x, 5), dst.at(x, 5));
    }
    for (int32_t y = 0; y < 6; ++y) {
      EXPECT_EQ(src.at(0, y), dst.at(0, y));
      EXPECT_EQ(src.at(34, y), dst.at(34, y));
    }
  }
}

// Equalises a plane without padding. The return code is checked with EXPECT because ASSERT needs a
// function that returns void; the 0xEE fill makes unwritten pixels stand out in the caller's
// comparison.
std::vector<uint8_t> Equalized(const std::vector<uint8_t>& src, int32_t w, int32_t h) {
  std::vector<uint8_t> dst(src.size(), 0xEE);
  EXPECT_EQ(0, equalize_hist_u8(src.data(), w, dst.data(), w, w, h));
  return dst;
}

// A level maps to the share of pixels at or below it, times 255. Black holds 24 of 48 pixels, so
// 0.5 * 255 = 127.5 becomes 128, which also fixes that halves go up; white has share 1 and gives
// 255.
TEST(BarcodeEqualize, HalfBlackHalfWhite) {
  std::vector<uint8_t> src(8 * 6, 255);
  std::fill(src.begin(), src.begin() + 24, 0);
  const std::vector<uint8_t> dst = Equalized(src, 8, 6);
  for (size_t i = 0; i < src.size(); ++i) EXPECT_EQ(src[i] == 0 ? 128 : 255, dst[i]) << i;
}

// The one level in use already holds the full share of 1, so it maps to 255 whatever it was, even
// 0.
TEST(BarcodeEqualize, ConstantPlaneBecomesWhite) {
  for (const uint8_t value : {0, 1, 100, 254, 255}) {
    const std::vector<uint8_t> dst = Equalized(std::vector<uint8_t>(35, value), 7, 5);
    EXPECT_EQ(std::vector<uint8_t>(35, 255), dst) << int(value);
  }
}

// 48 pixels: one 0, seven 1, the rest 255. Summed in single precision the
// second bin's share is just under 1/6 and maps to 42; the exact share
// (8/48) would give 43.
TEST(BarcodeEqualize, CumulativeSumIsSinglePrecisionInBinOrder) {
  std::vector<uint8_t> src(48, 255);
  src[10] = 0;
  for (int i = 20; i < 27; ++i) src[i] = 1;
  const std::vector<uint8_t> dst = Equalized(src, 2, 24);
  // A single pixel of 48 has the share 1/48, and 255 / 48 = 5.31 gives 5. The second bin lies at
  // 42.5, right on the rounding edge, which is why it shows the precision of the sum.
  EXPECT_EQ(5, dst[10]);
  for (int i = 20; i < 27; ++i) EXPECT_EQ(42, dst[i]) << i;
  EXPECT_EQ(255, dst[0]);
}

// A zero width or height is accepted with 0, unlike a null plane, and must not lead to a division
// by the pixel count or a write.
TEST(BarcodeEqualize, EmptyPlaneWritesNothing) {
  std::vector<uint8_t> src(16, 3), dst(16, 0xEE);
  EXPECT_EQ(0, equalize_hist_u8(src.data(), 4, dst.data(), 4, 0, 4));
  EXPECT_EQ(0, equalize_hist_u8(src.data(), 4, dst.data(), 4, 4, 0));
  EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), dst);
}

// Each plane is walked with its own stride; padding bytes are neither
// counted nor written.
TEST(BarcodeEqualize, EachPlaneUsesItsOwnStride) {
  const int32_t w = 4, h = 3, src_stride = 6, dst_stride = 9;
  // Zero padding would do the most harm if counted: its 6 bytes lie below level 10 and would raise
  // that level's share. Counted rightly, 6 of 12 pixels hold 10, which gives 128.
  std::vector<uint8_t> src(static_cast<size_t>(src_stride * h), 0);  // padding 0
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) src[static_cast<size_t>(y * src_stride + x)] = x < 2 ? 10 : 200;
  std::vector<uint8_t> dst(static_cast<size_t>(dst_stride * h), 0xEE);
  ASSERT_EQ(0, equalize_hist_u8(src.data(), src_stride, dst.data(), dst_stride, w, h));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < dst_stride; ++x) {
      const uint8_t got = dst[static_cast<size_t>(y * dst_stride + x)];
      if (x >= w) {
        EXPECT_EQ(0xEE, got) << x << "," << y;
      } else {
        EXPECT_EQ(x < 2 ? 128 : 255, got) << x << "," << y;
      }
    }
  }
}

TEST(BarcodeToneCurve, KnownValues) {
  struct Point {
    int in, out;
  };
  const Point points[] = {{42, 1},    {50, 6},    {60, 16},   {70, 28},   {80, 43},
                          {90, 59},   {100, 77},  {110, 96},  {120, 116}, {125, 126},
                          {130, 136}, {140, 156}, {150, 175}, {160, 193}, {170, 210},
                          {180, 225}, {190, 238}, {200, 248}, {208, 253}, {209, 254}};
  // A 16x16 plane holding every level once, in order, so mapped[v] is the curve's value at v.
  std::vector<uint8_t> all(256), mapped(256, 0x11);
  for (int v = 0; v < 256; ++v) all[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
  ASSERT_EQ(0, enhance_curve_u8(all.data(), mapped.data(), 16, 16));
  // The flat ends meet the listed points without a gap: 41 gives 0 and 42 gives 1, 209 gives 254
  // and 210 gives 255.
  for (int v = 0; v <= 41; ++v) EXPECT_EQ(0, mapped[static_cast<size_t>(v)]) << v;
  for (int v = 210; v <= 255; ++v) EXPECT_EQ(255, mapped[static_cast<size_t>(v)]) << v;
  for (const Point& p : points) EXPECT_EQ(p.out, mapped[static_cast<size_t>(p.in)]) << p.in;
  // The levels between the listed points are not pinned to a value, but the curve may not fall
  // anywhere.
  for (int v = 1; v < 256; ++v)
    EXPECT_LE(mapped[static_cast<size_t>(v - 1)], mapped[static_cast<size_t>(v)]) << v;
}

TEST(BarcodeToneCurve, MapsRowLengthTimesRowsAsOneBlock) {
  std::vector<uint8_t> src(24, 150), dst(24, 0x11);
  ASSERT_EQ(0, enhance_curve_u8(src.data(), dst.data(), 7, 3));
  // The function takes no stride: 7 * 3 = 21 bytes are mapped in one run, 150 to 175 as in the
  // curve's table, and the last 3 of the 24 keep their fill.
  for (size_t k = 0; k < dst.size(); ++k) EXPECT_EQ(k < 21 ? 175 : 0x11, dst[k]) << k;
}

TEST(BarcodeToneCurve, NullPlaneWritesNothing) {
  std::vector<uint8_t> src(8, 150), dst(8, 0x11);
  EXPECT_EQ(-1, enhance_curve_u8(nullptr, dst.data(), 4, 2));
  EXPECT_EQ(-1, enhance_curve_u8(src.data(), nullptr, 4, 2));
  EXPECT_EQ(std::vector<uint8_t>(8, 0x11), dst);
}

}  // namespace
