// Repacking among the RGB-family formats: the per-pixel rules, the 16-bit
// field layouts, alpha, and row strides on both sides.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "convert_fixture.h"

namespace {

using convert_test::Picture;
using convert_test::Rgb;

// Checks conversions between the RGB-family layouts by comparing the converter's output with bytes
// worked out from the layouts themselves. For random pictures, Expected serves as the reference:
// it moves fields directly between the two 16-bit words and goes through unpacked R, G, B for
// other pairs of different formats. Tables of fixed bytes pin down single rules and what a detour
// through 16 bits loses. Most tests run through convert_test::Convert, which makes and frees a
// handle per call; the empty-picture test drives create, process and destroy itself, because its
// record sizes differ from the pictures' own.
const int kRgbFamily[] = {CONVERT_FMT_ARGB, CONVERT_FMT_BGRA,   CONVERT_FMT_RGB,
                          CONVERT_FMT_BGR,  CONVERT_FMT_RGB565, CONVERT_FMT_RGB555};

// Bgr is a destination only, which takes six of the 36 ordered pairs out of the matrix.
bool IsSource(int format) { return format != CONVERT_FMT_BGR; }

// Low byte first whatever the host's byte order: {0x00, 0xF8} reads as 0xF800, and WordBytes
// splits it the same way.
int Word(const std::vector<int>& b) { return b[0] | b[1] << 8; }
std::vector<int> WordBytes(int w) { return {w & 0xFF, (w >> 8) & 0xFF}; }

// What one source pixel becomes, written from the layouts alone.
std::vector<int> Expected(int src, int dst, const Picture& in, int x, int y) {
  const std::vector<int> s = in.BytesAt(x, y);
  if (src == dst) return s;
  if (src == CONVERT_FMT_RGB565 && dst == CONVERT_FMT_RGB555) {
    const int w = Word(s);
    // Green loses its lowest bit and red moves down one place, so 0xFFFF becomes 0x7FFF, bytes
    // {0xFF, 0x7F}.
    return WordBytes(((w >> 11) << 10) | (((w >> 6) & 31) << 5) | (w & 31));
  }
  if (src == CONVERT_FMT_RGB555 && dst == CONVERT_FMT_RGB565) {
    const int w = Word(s);
    // The mask on red drops bit 15. Green's five bits fill the top of the six-bit field and its
    // lowest bit stays 0, so 0x03E0 becomes 0x07C0 and 0xFFFF becomes 0xFFDF.
    return WordBytes((((w >> 10) & 31) << 11) | (((w >> 5) & 31) << 6) | (w & 31));
  }
  // Default for sources without alpha; argb and bgra sources replace it with their own byte.
  // RgbBytes ignores it for 3-byte and 16-bit destinations.
  int alpha = dst == CONVERT_FMT_ARGB ? 255 : 0;
  if (src == CONVERT_FMT_ARGB) alpha = s[0];
  if (src == CONVERT_FMT_BGRA) alpha = s[3];
  return convert_test::RgbBytes(dst, in.RgbAt(x, y), alpha);
}

// All 29 cells on random pictures with padded rows on both sides.
TEST(ConvertRgbRepack, EveryCellOnPaddedPictures) {
  const unsigned seed = 5150;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> size(1, 13), pad(0, 5);
  int cells = 0;
  for (int src : kRgbFamily) {
    for (int dst : kRgbFamily) {
      if (!IsSource(src) || (src == CONVERT_FMT_RGB555 && dst == CONVERT_FMT_RGB555)) continue;
      ++cells;
      for (int round = 0; round < 3; ++round) {
        const int width = size(rng), height = size(rng);
        SCOPED_TRACE(convert_test::PairName(src, dst) + " " + std::to_string(width) + "x" +
                     std::to_string(height) + " seed " + std::to_string(seed));
        // One generator supplies sizes, padding and bytes in turn, so adding or reordering a draw
        // changes the pictures that follow.
        Picture in(src, width, height, pad(rng));
        in.FillRandom(rng);
        Picture out(dst, width, height, pad(rng));
        ASSERT_EQ(convert_test::Convert(in, out), 0);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            if (out.BytesAt(x, y) != Expected(src, dst, in, x, y)) ++wrong;
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(out.OnlyPictureWritten());
      }
    }
  }
  // 36 pairs less six from bgr and one from rgb555 to itself; the count catches a format dropped
  // from the list.
  EXPECT_EQ(cells, 29);
}

// The rules on named pixels.
TEST(ConvertRgbRepack, NamedPixels) {
  struct Case {
    int src;
    std::vector<int> in;
    int dst;
    std::vector<int> out;
  };
  // In the 565 white rows, red 31 widens to 248 + 3 = 251 but blue 31 to 248 + 7 = 255, because
  // Unpack565 shifts them by different amounts.
  const Case cases[] = {
      {CONVERT_FMT_ARGB, {10, 20, 30, 40}, CONVERT_FMT_BGRA, {40, 30, 20, 10}},
      {CONVERT_FMT_ARGB, {10, 20, 30, 40}, CONVERT_FMT_RGB, {20, 30, 40}},
      {CONVERT_FMT_ARGB, {10, 20, 30, 40}, CONVERT_FMT_BGR, {40, 30, 20}},
      {CONVERT_FMT_BGRA, {1, 2, 3, 77}, CONVERT_FMT_ARGB, {77, 3, 2, 1}},
      {CONVERT_FMT_RGB, {10, 20, 30}, CONVERT_FMT_ARGB, {255, 10, 20, 30}},
      {CONVERT_FMT_RGB, {10, 20, 30}, CONVERT_FMT_BGRA, {30, 20, 10, 0}},
      {CONVERT_FMT_RGB, {255, 255, 255}, CONVERT_FMT_RGB565, {0xFF, 0xFF}},
      {CONVERT_FMT_RGB, {255, 255, 255}, CONVERT_FMT_RGB555, {0xFF, 0x7F}},
      {CONVERT_FMT_RGB, {255, 0, 0}, CONVERT_FMT_RGB565, {0x00, 0xF8}},
      {CONVERT_FMT_RGB, {255, 0, 0}, CONVERT_FMT_RGB555, {0x00, 0x7C}},
      {CONVERT_FMT_ARGB, {0, 255, 0, 0}, CONVERT_FMT_RGB565, {0x00, 0xF8}},
      {CONVERT_FMT_BGRA, {0, 0, 255, 0}, CONVERT_FMT_RGB555, {0x00, 0x7C}},
      {CONVERT_FMT_RGB565, {0xFF, 0xFF}, CONVERT_FMT_RGB, {251, 255, 255}},
      {CONVERT_FMT_RGB565, {0xFF, 0xFF}, CONVERT_FMT_ARGB, {255, 251, 255, 255}},
      {CONVERT_FMT_RGB565, {0xFF, 0xFF}, CONVERT_FMT_BGRA, {255, 255, 251, 0}},
      {CONVERT_FMT_RGB555, {0xFF, 0x7F}, CONVERT_FMT_RGB, {249, 251, 251}},
      {CONVERT_FMT_RGB555, {0xFF, 0xFF}, CONVERT_FMT_BGR, {251, 251, 249}},  // bit 15 ignored
      {CONVERT_FMT_RGB565, {0x00, 0xF8}, CONVERT_FMT_RGB555, {0x00, 0x7C}},
      {CONVERT_FMT_RGB565, {0xFF, 0xFF}, CONVERT_FMT_RGB555, {0xFF, 0x7F}},
      {CONVERT_FMT_RGB555, {0x00, 0x7C}, CONVERT_FMT_RGB565, {0x00, 0xF8}},
      {CONVERT_FMT_RGB555, {0xE0, 0x03}, CONVERT_FMT_RGB565, {0xC0, 0x07}},
      {CONVERT_FMT_RGB555, {0xFF, 0xFF}, CONVERT_FMT_RGB565, {0xDF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(convert_test::PairName(c.src, c.dst));
    Picture in(c.src, 2, 2), out(c.dst, 2, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) in.SetBytes(x, y, c.in);
    ASSERT_EQ(convert_test::Convert(in, out), 0);
    EXPECT_EQ(out.BytesAt(1, 1), c.out);
  }
}

// Red stays red through a 16-bit picture.
TEST(ConvertRgbRepack, RoundTripsThroughSixteenBits) {
  struct Case {
    int outer, word;
    std::vector<int> in, back;
  };
  // 248 is stored as 31 and widens to 251. The argb alpha of 9 has no place in a 565 word, so it
  // returns as the default 255.
  const Case cases[] = {
      {CONVERT_FMT_RGB, CONVERT_FMT_RGB565, {248, 0, 0}, {251, 0, 0}},
      {CONVERT_FMT_RGB, CONVERT_FMT_RGB555, {0, 0, 248}, {0, 0, 251}},
      {CONVERT_FMT_ARGB, CONVERT_FMT_RGB565, {9, 255, 0, 0}, {255, 251, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(convert_test::PairName(c.outer, c.word));
    Picture in(c.outer, 2, 2), word(c.word, 2, 2), back(c.outer, 2, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) in.SetBytes(x, y, c.in);
    ASSERT_EQ(convert_test::Convert(in, word), 0);
    ASSERT_EQ(convert_test::Convert(word, back), 0);
    EXPECT_EQ(back.BytesAt(0, 1), c.back);
  }
}

TEST(ConvertRgbRepack, EmptyPictureWritesNothing) {
  for (int dst : {CONVERT_FMT_BGRA, CONVERT_FMT_RGB565, CONVERT_FMT_ARGB}) {
    for (int empty_width : {0, 1}) {
      const int width = empty_width ? 0 : 3, height = empty_width ? 2 : 0;
      // The pictures stay 3x2 so that a stray write lands in real memory, and the source holds 1
      // so that copied bytes differ from the untouched fill.
      Picture in(CONVERT_FMT_ARGB, 3, 2, 0, 1), out(dst, 3, 2);
      convert_handle_t* handle = nullptr;
      const convert_param_t param{width, height, CONVERT_FMT_ARGB, dst};
      ASSERT_EQ(CONVERT_create(&handle, &param), 0);
      convert_buffer_t s = in.Buffer(), d = out.Buffer();
      // Buffer() reports the pictures' 3x2 size, so the records must be changed to agree with the
      // size given to the handle.
      s.width[0] = d.width[0] = width;
      s.height[0] = d.height[0] = height;
      EXPECT_EQ(CONVERT_process(handle, &s, &d), 0);
      CONVERT_destroy(handle);
      EXPECT_TRUE(out.AllEqual(convert_test::kUntouched)) << CONVERT_format_name(dst);
    }
  }
}

}  // namespace
