// Packed destinations of the scaler: the YUV to RGB lookup tables, the
// packed row rule of every format, the ordered dither and the one-line
// shortcut.
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_packed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algutils/acc_unit/c/bilinear_scale/src/scaler_services.h"
#include "qv_test/bt601_reference.h"
#include "scaler_fixture.h"
#include "scaler_log_capture.h"

namespace {

using scaler_test::Context;
using scaler_test::Create;
using scaler_test::RunWhole;
using scaler_test::ScalerLogCapture;
using scaler_test::ScalerPicture;
using Bytes = std::vector<uint8_t>;

// These are 16.16 fixed-point factors: V for red, U for blue, then the U and V parts of green.
// 104597 / 65536 is 1.596, the BT.601 red factor for video range. The values equal row 5 of
// scaler_yuv2rgb_coefficients.
const int kDefaultRow[4] = {104597, 132201, 25675, 53279};

// The expected rows are typed out because later tests derive offsets from them: 174 comes from row
// 5 and 196 from row 1. An edited coefficient shows here first, by row number.
TEST(ScalerColorspace, CoefficientRows) {
  const int rows[8][4] = {
      {117504, 138453, 13954, 34903}, {117504, 138453, 13954, 34903},
      {104597, 132201, 25675, 53279}, {104597, 132201, 25675, 53279},
      {104448, 132798, 24759, 53109}, {104597, 132201, 25675, 53279},
      {104597, 132201, 25675, 53279}, {117579, 136230, 16907, 35559},
  };
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(scaler_yuv2rgb_coefficients[r][k], rows[r][k]) << r;
  EXPECT_EQ(kScalerDefaultCoefficientRow, 5);
}

// For a destination that needs no RGB lookup, the colour routine must answer -1 and leave
// yuv_table null, both when the context is created and when the routine is called directly
// afterwards.
TEST(ScalerColorspace, YuvAndGreyDestinationsBuildNothing) {
  const int codes[] = {0, 1, 4, 5, 6, 7, 8, 17, 25, 26, 49, 50};
  for (int code : codes) {
    Context c = Create(16, 16, PIX_FMT_YUV420P, 32, 32, code, qv_bilinear);
    ASSERT_NE(c, nullptr) << code;
    EXPECT_EQ(c->yuv_table, nullptr);
    EXPECT_EQ(scaler_set_colorspace(c.get(), kDefaultRow, 0, kDefaultRow, 0, 0, 65536, 65536), -1);
    EXPECT_EQ(c->yuv_table, nullptr) << code;
  }
  // 51 is a source format only: a context for it cannot exist, so the
  // routine is asked with a context turned to it.
  Context c = Create(16, 16, PIX_FMT_YUV420P, 32, 32, PIX_FMT_YUV420P, qv_bilinear);
  // Only the field changes; the rest of the context still describes YUV420P. That is enough
  // because the -1 answer is expected from the destination format alone.
  c->dst_format = PIX_FMT_YUV440P;
  EXPECT_EQ(scaler_set_colorspace(c.get(), kDefaultRow, 0, kDefaultRow, 0, 0, 65536, 65536), -1);
  EXPECT_EQ(c->yuv_table, nullptr);

  Context rgb = Create(16, 16, PIX_FMT_YUV420P, 32, 32, PIX_FMT_RGB24, qv_bilinear);
  ASSERT_NE(rgb->yuv_table, nullptr);
  // The distance is the red that V = 255 adds, counted in luma steps: (104597 x 127 + 38154) /
  // 76309 = 174. Adding 38154, half of 76309, rounds to nearest.
  EXPECT_EQ(rgb->rgb_red_by_v[255] - rgb->rgb_red_by_v[128], 174);
  // A rebuild with the BT.709 row: r(117504 x 127) = 196.
  EXPECT_EQ(scaler_set_colorspace(rgb.get(), scaler_yuv2rgb_coefficients[1], 0,
                                  scaler_yuv2rgb_coefficients[1], 0, 0, 65536, 65536),
            0);
  EXPECT_EQ(rgb->rgb_red_by_v[255] - rgb->rgb_red_by_v[128], 196);
  // V = 128 is neutral and adds no red, so its pointer stays on the base entry whatever
  // coefficient row is used. The comparison reads yuv_table again after the rebuild instead of
  // relying on an earlier copy of the pointer.
  EXPECT_EQ(rgb->rgb_red_by_v[128], rgb->yuv_table + 232);
}

// Reference for one luma ramp entry, with k counted from 384 below luma 0. In video range luma 16
// is k = 400 and gives 0, while luma 235 is k = 619 and gives 219 x 76309 / 65536, rounded to 255.
// The factor is 255 / 219 in 16.16. Full range has slope 1, and both forms clamp to 0..255 so that
// chroma offsets may push a lookup past either end.
int Ramp(int k, bool full) {
  if (full) return std::min(255, std::max(0, k - 384));
  const double v = std::floor(76309.0 * (k - 400) / 65536.0 + 0.5);
  return static_cast<int>(std::min(255.0, std::max(0.0, v)));
}

// The 24-bit table is the luma ramp itself: entry 232 + i holds Y'[i + 384].
TEST(ScalerColorspace, LumaRampAndChromaOffsets) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full range" : "video range");
    Context c = Create(16, 16, full ? PIX_FMT_YUVJ420P : PIX_FMT_YUV420P, 32, 32, PIX_FMT_RGB24,
                       qv_bilinear);
    ASSERT_NE(c, nullptr);
    // All three channels can share one ramp because a 24-bit pixel stores plain bytes. The 232
    // entries in front of luma 0 match the largest blue swing among the coefficient rows: 138453 x
    // 128 / 76309 = 232.
    const uint8_t* shared = c->yuv_table + 232;
    EXPECT_EQ(c->rgb_red_by_v[128], shared);
    EXPECT_EQ(c->rgb_green_by_u[128], shared);
    EXPECT_EQ(c->rgb_blue_by_u[128], shared);
    // The span is luma 0..255 with 232 entries on both sides, 720 in total, so the clamped ends
    // are compared as well as the slope.
    for (int i = -232; i <= 487; ++i) ASSERT_EQ(shared[i], Ramp(i + 384, full)) << i;
    if (!full) {
      EXPECT_EQ(shared[16], 0);  // luma 16
      EXPECT_EQ(shared[235], 255);
      EXPECT_EQ(c->rgb_red_by_v[255] - shared, 174);
      // V = 0 lies 128 below neutral, one step more than V = 255 lies above it: 104597 x 128 /
      // 76309 = 175.45, which rounds to 175.
      EXPECT_EQ(c->rgb_red_by_v[0] - shared, -175);
    } else {
      // Full-range chroma spans 255 steps instead of 224, so the coefficient shrinks first: 104597
      // x 224 / 255 = 91881. The expected offset is then (91881 x 127 + 38154) / 76309 = 153.
      const int crv = 104597 * 224 / 255;
      EXPECT_EQ(c->rgb_red_by_v[255] - shared, (crv * 127 + 38154) / 76309);
    }
    // Green's V part is an offset in bytes, the others pointers.
    EXPECT_EQ(c->rgb_green_by_v[255],
              -((38154 + 53279LL * (full ? 224 : 255) / 255 * 127) / 76309));
  }
}

// Expected shape of one table entry for a word format. A channel with luma ramp value y must
// appear as its top bits moved to the channel's shift, with the rest of the word zero.
struct LayoutCase {
  int format;
  // Size of a table entry in bytes, which is also the stride between neighbouring luma values.
  int entry;
  int red_shift, green_shift, blue_shift;  // of the value's top bits
  int red_bits, green_bits, blue_bits;
};

// Depths 32, 16 and 15: entries add up to the pixel word, each channel in
// its field; the family decides where red goes.
TEST(ScalerColorspace, WordLayoutsByDepthAndFamily) {
  const LayoutCase cases[] = {
      {PIX_FMT_BGRA, 4, 16, 8, 0, 8, 8, 8},   {PIX_FMT_ARGB, 4, 0, 8, 16, 8, 8, 8},
      {PIX_FMT_BGR565, 2, 11, 5, 0, 5, 6, 5}, {PIX_FMT_RGB565, 2, 0, 5, 11, 5, 6, 5},
      {PIX_FMT_BGR555, 2, 10, 5, 0, 5, 5, 5}, {PIX_FMT_RGB555, 2, 0, 5, 10, 5, 5, 5},
  };
  for (const LayoutCase& k : cases) {
    SCOPED_TRACE(k.format);
    Context c = Create(16, 16, PIX_FMT_YUV420P, 32, 32, k.format, qv_bilinear);
    ASSERT_NE(c, nullptr);
    // Luma 100 has ramp value 98. In BGR565 that gives red 98 >> 3 = 12 in bits 11 and up, green
    // 98 >> 2 = 24 in bits 5 to 10 and blue 12 at the bottom, so the three entries add up to 24576
    // + 768 + 12 = 25356 without a carry between fields.
    for (int luma : {16, 100, 235}) {
      const auto read = [&](const uint8_t* t) {
        // The word must start at 0 because a 2-byte entry fills only half of it. Reading the
        // copied bytes as the low half relies on a little-endian machine.
        uint32_t w = 0;
        std::memcpy(&w, t + k.entry * luma, k.entry);
        return w;
      };
      const uint32_t r = read(c->rgb_red_by_v[128]), g = read(c->rgb_green_by_u[128]),
                     b = read(c->rgb_blue_by_u[128]);
      const int y = Ramp(luma + 384, false);
      EXPECT_EQ(r, static_cast<uint32_t>(y >> (8 - k.red_bits)) << k.red_shift);
      EXPECT_EQ(g, static_cast<uint32_t>(y >> (8 - k.green_bits)) << k.green_shift);
      EXPECT_EQ(b, static_cast<uint32_t>(y >> (8 - k.blue_bits)) << k.blue_shift);
    }
  }
}

// Below 15 bits the channels have separate table sections, with luma 0 at 197 for red, 882 for
// blue and 1561 for green. Their margins of 197, 232 and 132 entries equal the largest swing of
// that channel among the coefficient rows; for green this is (25675 + 53279) x 128 / 76309 = 132.
TEST(ScalerColorspace, ByteLayouts) {
  {
    Context c = Create(16, 16, PIX_FMT_YUV420P, 32, 32, PIX_FMT_BGR8, qv_bilinear);
    const uint8_t* t = c->yuv_table;
    // The red section ends at entry 197 + 452 = 649 and the blue one begins at 882 - 232 = 650.
    // Sampling these ends shows an overlap between the two. The ramp starts at 368 instead of 384,
    // which takes back 16 luma steps, about the mean of the 0..31 dither added at lookup.
    for (int i : {-197, 0, 100, 452}) {
      EXPECT_EQ(t[197 + i], ((Ramp(i + 368, false) + 18) / 36) << 5) << i;
    }
    for (int i : {-132, 0, 387}) EXPECT_EQ(t[1561 + i], ((Ramp(i + 368, false) + 18) / 36) << 2);
    // Blue has two bits here: (255 + 43) / 85 = 3 at the top, with 43 rounding to the nearest
    // step. Its start of 347 lies 37 below 384 to balance a dither of 0..72.
    for (int i : {-232, 0, 487}) EXPECT_EQ(t[882 + i], (Ramp(i + 347, false) + 43) / 85);
    EXPECT_EQ(c->rgb_red_by_v[128], t + 197);
  }
  {
    Context c = Create(16, 16, PIX_FMT_YUV420P, 32, 32, PIX_FMT_RGB8, qv_bilinear);
    const uint8_t* t = c->yuv_table;
    EXPECT_EQ(t[197 + 300], (Ramp(300 + 368, false) + 18) / 36);
    EXPECT_EQ(t[1561 + 300], ((Ramp(300 + 368, false) + 18) / 36) << 3);
    EXPECT_EQ(t[882 + 300], ((Ramp(300 + 347, false) + 43) / 85) << 6);
  }
  // One bit each for red and blue and two for green. The outer bits trade places between the two
  // formats, while green stays in bits 1 and 2. One-bit channels start at 274, which is 110 below
  // 384, against a dither reaching 217.
  for (int format : {PIX_FMT_BGR4, PIX_FMT_RGB4_BYTE}) {
    const bool bgr = format == PIX_FMT_BGR4;
    Context c = Create(16, 16, PIX_FMT_YUV420P, 32, 32, format, qv_bilinear);
    const uint8_t* t = c->yuv_table;
    for (int i : {-197, 0, 200, 452})
      EXPECT_EQ(t[197 + i], (Ramp(i + 274, false) >> 7) << (bgr ? 3 : 0)) << i;
    for (int i : {-132, 0, 387}) EXPECT_EQ(t[1561 + i], ((Ramp(i + 347, false) + 43) / 85) << 1);
    for (int i : {-232, 300}) EXPECT_EQ(t[882 + i], (Ramp(i + 274, false) >> 7) << (bgr ? 0 : 3));
  }
  {
    Context c = Create(16, 16, PIX_FMT_YUV420P, 32, 32, PIX_FMT_MONOBLACK, qv_bilinear);
    const uint8_t* t = c->yuv_table;
    // A single bit is left, set once the ramp reaches 128. Only the green pointers are used, and
    // at neutral chroma they meet at the table start. Index 511 leaves room for luma 255 plus the
    // largest dither, 217.
    for (int i : {0, 100, 200, 511}) EXPECT_EQ(t[i], Ramp(i + 274, false) >> 7) << i;
    EXPECT_EQ(c->rgb_green_by_u[128] + c->rgb_green_by_v[128], t);
  }
}

// A format without tables fails only where tables are needed: scaling into it is refused, while a
// same-size copy in that format still gets a context.
TEST(ScalerColorspace, DepthWithoutTables) {
  for (int format : {PIX_FMT_RGB32, PIX_FMT_BGR32}) {
    ScalerLogCapture log;
    // Scaled: refused after the message.
    EXPECT_EQ(Create(16, 16, PIX_FMT_YUV420P, 32, 32, format, qv_bilinear), nullptr);
    EXPECT_EQ(log.TextAt(kScalerLogError), "0bpp not supported by yuv2rgb\n");
    // Equal sizes of the same format copy planes and need no tables.
    Context copy = Create(16, 16, format, 16, 16, format, qv_bilinear);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->yuv_table, nullptr);
  }
  // A rebuild for a depth without tables keeps the previous ones.
  Context c = Create(16, 16, PIX_FMT_YUV420P, 32, 32, PIX_FMT_RGB24, qv_bilinear);
  const uint8_t* before = c->yuv_table;
  uint8_t* red = c->rgb_red_by_v[200];
  // The format is switched on a working context to reach the rebuild path. The call returns 0
  // although nothing was built, so a caller learns of it from the log and not from the result.
  c->dst_format = PIX_FMT_RGB32;
  ScalerLogCapture log;
  EXPECT_EQ(scaler_set_colorspace(c.get(), kDefaultRow, 0, kDefaultRow, 0, 0, 65536, 65536), 0);
  EXPECT_EQ(log.TextAt(kScalerLogError), "0bpp not supported by yuv2rgb\n");
  EXPECT_EQ(c->yuv_table, before);
  EXPECT_EQ(c->rgb_red_by_v[200], red);
}

// A flat picture scaled into packed RGB comes out as the tables' colour,
// within 2 of the real-valued matrix.
TEST(ScalerPacked, FlatPicturesGiveTheMatrixColour) {
  // The triples are Y, U, V. 81, 90, 240 lands near pure red, where green falls close to 0, and
  // the luma 16 and 235 entries are black and white, so the clamped ends of the ramp are used too.
  const int colours[][3] = {
      {81, 90, 240}, {128, 128, 128}, {200, 60, 100}, {16, 128, 128}, {235, 128, 128}};
  for (const auto& yuv : colours) {
    for (int format : {PIX_FMT_RGB24, PIX_FMT_BGR24, PIX_FMT_BGRA}) {
      SCOPED_TRACE(std::string(scaler_format_name(format)) + " " + std::to_string(yuv[0]));
      ScalerPicture src(PIX_FMT_YUV420P, 24, 16), dst(format, 40, 28);
      src.Fill(0, static_cast<uint8_t>(yuv[0])), src.Fill(1, static_cast<uint8_t>(yuv[1])),
          src.Fill(2, static_cast<uint8_t>(yuv[2]));
      Context c = Create(24, 16, PIX_FMT_YUV420P, 40, 28, format, qv_bicubic);
      ASSERT_NE(c, nullptr);
      ASSERT_EQ(RunWhole(c.get(), src, dst), 28);
      const qv_test::Bt601Rgb real = qv_test::Bt601ToRgb(yuv[0], yuv[1], yuv[2]);
      const int want[3] = {qv_test::Bt601Byte(real.r), qv_test::Bt601Byte(real.g),
                           qv_test::Bt601Byte(real.b)};
      const int bytes = scaler_test::ScalerPixelBytes(format);
      // The first pixel is the pattern for the rest. In BGRA this includes the fourth byte, which
      // must be constant although its value is not checked.
      const Bytes first(dst.Row(0, 0), dst.Row(0, 0) + bytes);
      for (int r = 0; r < 28; ++r)
        for (int x = 0; x < 40; ++x)
          ASSERT_EQ(Bytes(dst.Row(0, r) + x * bytes, dst.Row(0, r) + (x + 1) * bytes), first);
      const int red = format == PIX_FMT_RGB24 ? first[0] : first[2];
      const int blue = format == PIX_FMT_RGB24 ? first[2] : first[0];
      EXPECT_NEAR(red, want[0], 2);
      EXPECT_NEAR(first[1], want[1], 2);
      EXPECT_NEAR(blue, want[2], 2);
      EXPECT_TRUE(dst.OnlyPictureWritten());
    }
  }
}

// Direct calls of the row rule with prepared lines.
struct Rows {
  Rows(int width, int luma, int u, int v, int taps = 1) {
    for (int k = 0; k < taps; ++k) {
      luma_lines.emplace_back(width + 16, static_cast<int16_t>(luma * 128));
      std::vector<int16_t> chroma(2 * width + 16, static_cast<int16_t>(u * 128));
      std::fill(chroma.begin() + width, chroma.end(), static_cast<int16_t>(v * 128));
      chroma_lines.push_back(chroma);
    }
    for (auto& l : luma_lines) luma_set.push_back(l.data());
    for (auto& l : chroma_lines) chroma_set.push_back(l.data());
  }
  std::vector<std::vector<int16_t>> luma_lines, chroma_lines;
  std::vector<int16_t*> luma_set, chroma_set;
};

const int16_t kOne[1] = {4096};  // 4096 x 128 x v >> 19 = v

// Runs the row rule on one prepared row. kOne holds a single coefficient, so the tap counts must
// not exceed 1; tests with more taps call the scaler directly. The result keeps 4 extra bytes of
// 0xEE behind the row, which show a write past its end. y selects the dither row.
Bytes Pack(scaler_context_t* c, Rows& rows, int width, int y, int bytes_out, int luma_taps = 1,
           int chroma_taps = 1) {
  Bytes out(bytes_out + 4, 0xEE);
  scaler_vpack_generic(c, kOne, rows.luma_set.data(), luma_taps, kOne, rows.chroma_set.data(),
                       chroma_taps, out.data(), width, y);
  return out;
}

TEST(ScalerPacked, ByteOrders) {
  Context yuyv = Create(16, 16, PIX_FMT_YUV420P, 16, 32, PIX_FMT_YUYV422, qv_bilinear);
  Context uyvy = Create(16, 16, PIX_FMT_YUV420P, 16, 32, PIX_FMT_UYVY422, qv_bilinear);
  Rows rows(8, 50, 60, 70);
  // Makes the second pixel differ from the first, so that swapped luma bytes within a pair are
  // noticed.
  rows.luma_lines[0][1] = 51 * 128;
  const Bytes a = Pack(yuyv.get(), rows, 8, 0, 16), b = Pack(uyvy.get(), rows, 8, 0, 16);
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 4), (Bytes{50, 60, 51, 70}));
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{60, 50, 70, 51}));
  for (int format : {PIX_FMT_RGB24, PIX_FMT_BGR24, PIX_FMT_ARGB, PIX_FMT_BGRA}) {
    SCOPED_TRACE(scaler_format_name(format));
    Context c = Create(16, 16, PIX_FMT_YUV420P, 16, 32, format, qv_bilinear);
    Rows grey(8, 200, 90, 240);
    const Bytes out = Pack(c.get(), grey, 8, 0, 32);
    const uint8_t* r = c->rgb_red_by_v[240];
    const uint8_t* g = c->rgb_green_by_u[90] + c->rgb_green_by_v[240];
    const uint8_t* b = c->rgb_blue_by_u[90];
    if (format == PIX_FMT_RGB24 || format == PIX_FMT_BGR24) {
      const bool rgb = format == PIX_FMT_RGB24;
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 3),
                (Bytes{rgb ? r[200] : b[200], g[200], rgb ? b[200] : r[200]}));
    } else {
      // The second pixel is compared as a whole word: its three table entries must simply add up,
      // since their bit fields do not overlap.
      uint32_t rw, gw, bw, pixel;
      std::memcpy(&rw, r + 4 * 200, 4), std::memcpy(&gw, g + 4 * 200, 4),
          std::memcpy(&bw, b + 4 * 200, 4), std::memcpy(&pixel, out.data() + 4, 4);
      EXPECT_EQ(pixel, rw + gw + bw);
      // bgra words hold R << 16 | G << 8 | B.
      if (format == PIX_FMT_BGRA) {
        EXPECT_EQ(pixel >> 16 & 0xFF, r[4 * 200 + 2]);
        EXPECT_EQ(pixel & 0xFF, b[4 * 200]);
      }
    }
  }
}

// Values are clamped only if bit 8 is set, so sums far outside the range wrap instead of
// saturating. The test fixes this behaviour, including the wrapped result.
TEST(ScalerPacked, ClampOnlyWhenABit8IsSet) {
  Context c = Create(16, 16, PIX_FMT_YUV420P, 16, 32, PIX_FMT_YUYV422, qv_bilinear);
  // Two luma lines weighted 1:2; the second adds to pixel 0 only.
  Rows rows(8, 50, 60, 70, 2);
  std::fill(rows.luma_lines[1].begin(), rows.luma_lines[1].end(), int16_t{0});
  // The second tap has weight 2, so a sample s gives 50 + 2s. For 125 this is 300, clamped to 255.
  // For -30 it is -10, whose two's complement form has bit 8 set, so it becomes 0. For 231 it is
  // 512, where bit 8 is clear and the low byte 0 is stored.
  const int16_t both[2] = {4096, 8192};
  const auto pack = [&](int16_t second) {
    rows.luma_lines[1][0] = second;
    Bytes out(20, 0xEE);
    scaler_vpack_generic(c.get(), both, rows.luma_set.data(), 2, kOne, rows.chroma_set.data(), 1,
                         out.data(), 8, 0);
    return Bytes(out.begin(), out.begin() + 4);
  };
  EXPECT_EQ(pack(125 * 128), (Bytes{255, 60, 50, 70}));  // 300: bit 8 set
  EXPECT_EQ(pack(-30 * 128), (Bytes{0, 60, 50, 70}));    // -10
  EXPECT_EQ(pack(231 * 128), (Bytes{0, 60, 50, 70}));    // 512: low byte only
  EXPECT_EQ(pack(100 * 128), (Bytes{250, 60, 50, 70}));  // in range
  // No taps: the plane gives 0.
  Bytes none(20, 0xEE);
  scaler_vpack_generic(c.get(), kOne, rows.luma_set.data(), 0, kOne, rows.chroma_set.data(), 1,
                       none.data(), 8, 0);
  EXPECT_EQ(none[0], 0);
  EXPECT_EQ(none[1], 60);
}

// Pixels are written in pairs sharing one U and V. Width 9 gives four pairs, 16 bytes, so byte 15
// holds the last V and the two bytes of the ninth pixel keep their fill.
TEST(ScalerPacked, OddWidthLeavesTheLastPixel) {
  Context c = Create(16, 16, PIX_FMT_YUV420P, 16, 32, PIX_FMT_YUYV422, qv_bilinear);
  Rows rows(9, 50, 60, 70);
  Bytes out(18 + 4, 0xEE);
  scaler_vpack_generic(c.get(), kOne, rows.luma_set.data(), 1, kOne, rows.chroma_set.data(), 1,
                       out.data(), 9, 0);
  EXPECT_EQ(out[15], 70);
  EXPECT_EQ(out[16], 0xEE);
  EXPECT_EQ(out[17], 0xEE);
}

// The leftmost pixel goes to the top bit, so one white pixel at x = 0 gives 0x80. Black survives
// the dither: luma 0 plus 217 has ramp value 106, still below the threshold of 128.
TEST(ScalerPacked, MonoBlackBits) {
  Context c = Create(16, 16, PIX_FMT_YUV420P, 16, 32, PIX_FMT_MONOBLACK, qv_bilinear);
  Rows rows(16, 0, 128, 128);
  for (int x = 0; x < 16; ++x)
    rows.luma_lines[0][x] = static_cast<int16_t>((x == 0 ? 255 : 0) * 128);
  const Bytes out = Pack(c.get(), rows, 16, 0, 2);
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(out[1], 0x00);
  EXPECT_EQ(out[2], 0xEE);
}

// Flat grey into 16-bit words: each pixel takes the pair tables' offsets
// of its column and row.
TEST(ScalerPacked, SixteenBitDither) {
  const uint8_t pair_a[2][8] = {{1, 3, 1, 3, 1, 3, 1, 3}, {2, 0, 2, 0, 2, 0, 2, 0}};
  const uint8_t pair_b[2][8] = {{6, 2, 6, 2, 6, 2, 6, 2}, {0, 4, 0, 4, 0, 4, 0, 4}};
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(DitherRowPairA[r][x], pair_a[r][x]);
      EXPECT_EQ(DitherRowPairB[r][x], pair_b[r][x]);
    }
  for (int format : {PIX_FMT_RGB565, PIX_FMT_RGB555}) {
    SCOPED_TRACE(scaler_format_name(format));
    Context c = Create(16, 16, PIX_FMT_YUV420P, 16, 32, format, qv_bilinear);
    const bool w565 = format == PIX_FMT_RGB565;
    // Luma 131 has ramp value 134, between the 5-bit steps 128 and 136, so the dither decides the
    // result: an offset of 6 gives 141 >> 3 = 17, an offset of 0 gives 134 >> 3 = 16.
    Rows rows(8, 131, 128, 128);
    for (int y = 0; y < 2; ++y) {
      const Bytes out = Pack(c.get(), rows, 8, y, 16);
      for (int x = 0; x < 8; ++x) {
        const int col = x & 1;
        // Red reads pair B at its own place and blue reads the other row, so the two do not round
        // up together. Six-bit green uses the smaller offsets of pair A, 0..3; five-bit green
        // takes pair B from the neighbouring column.
        const int dr = pair_b[y][col], dg = w565 ? pair_a[y][col] : pair_b[y][col ^ 1],
                  db = pair_b[y ^ 1][col];
        uint16_t rw, gw, bw;
        std::memcpy(&rw, c->rgb_red_by_v[128] + 2 * (131 + dr), 2);
        std::memcpy(&gw, c->rgb_green_by_u[128] + c->rgb_green_by_v[128] + 2 * (131 + dg), 2);
        std::memcpy(&bw, c->rgb_blue_by_u[128] + 2 * (131 + db), 2);
        EXPECT_EQ(out[2 * x] | out[2 * x + 1] << 8, (rw + gw + bw) & 0xFFFF)
            << "row " << y << " x " << x;
      }
    }
  }
}

// The 8 x 8 matrices, typed in from their table once.
const uint8_t kCoarse[8][8] = {
    {117, 62, 158, 103, 113, 58, 155, 100}, {34, 199, 21, 186, 31, 196, 17, 182},
    {144, 89, 131, 76, 141, 86, 127, 72},   {0, 165, 41, 206, 10, 175, 52, 217},
    {110, 55, 151, 96, 120, 65, 162, 107},  {28, 193, 14, 179, 38, 203, 24, 189},
    {138, 83, 124, 69, 148, 93, 134, 79},   {7, 172, 48, 213, 3, 168, 45, 210}};
const uint8_t kFine[8][8] = {{17, 9, 23, 15, 16, 8, 22, 14},   {5, 29, 3, 27, 4, 28, 2, 26},
                             {21, 13, 19, 11, 20, 12, 18, 10}, {0, 24, 6, 30, 1, 25, 7, 31},
                             {16, 8, 22, 14, 17, 9, 23, 15},   {4, 28, 2, 26, 5, 29, 3, 27},
                             {20, 12, 18, 10, 21, 13, 19, 11}, {1, 25, 7, 31, 0, 24, 6, 30}};
const uint8_t kMid[8][8] = {{0, 55, 14, 68, 3, 58, 17, 72}, {37, 18, 50, 32, 40, 22, 54, 35},
                            {9, 64, 5, 59, 13, 67, 8, 63},  {46, 27, 41, 23, 49, 31, 44, 26},
                            {2, 57, 16, 71, 1, 56, 15, 70}, {39, 21, 52, 34, 38, 19, 51, 33},
                            {11, 66, 7, 62, 10, 65, 6, 60}, {48, 30, 43, 25, 47, 29, 42, 24}};

// The matrix must fit the channel's step. A 3-bit step of 36 is about 31 luma values and takes the
// fine matrix, 0..31; a 2-bit step of 85 is 73 and takes the mid one, 0..72; one-bit channels take
// the coarse one, up to 217. The tables' ramp starts are shifted to match, so matrix and table
// must change together.
TEST(ScalerPacked, LowDepthDither) {
  EXPECT_EQ(std::memcmp(DitherMatrixCoarse, kCoarse, 64), 0);
  EXPECT_EQ(std::memcmp(DitherMatrixFine, kFine, 64), 0);
  EXPECT_EQ(std::memcmp(DitherMatrixMid, kMid, 64), 0);
  for (int format : {PIX_FMT_RGB8, PIX_FMT_BGR8, PIX_FMT_RGB4, PIX_FMT_BGR4_BYTE}) {
    SCOPED_TRACE(scaler_format_name(format));
    Context c = Create(16, 16, PIX_FMT_YUV420P, 16, 32, format, qv_bilinear);
    Rows rows(8, 100, 110, 150);
    const uint8_t* r = c->rgb_red_by_v[150];
    const uint8_t* g = c->rgb_green_by_u[110] + c->rgb_green_by_v[150];
    const uint8_t* b = c->rgb_blue_by_u[110];
    for (int y : {0, 3, 7}) {
      const Bytes out = Pack(c.get(), rows, 8, y, 8);
      for (int x = 0; x < 8; ++x) {
        int want;
        if (format == PIX_FMT_RGB8 || format == PIX_FMT_BGR8) {
          want = r[100 + kFine[y][x]] + g[100 + kFine[y][x]] + b[100 + kMid[y][x]];
        } else {
          want = r[100 + kCoarse[y][x]] + g[100 + kMid[y][x]] + b[100 + kCoarse[y][x]];
        }
        // RGB4 packs two pixels into a byte with the even column in the low half; the other
        // formats store one pixel per byte.
        const int got = format == PIX_FMT_RGB4 ? (out[x / 2] >> (4 * (x & 1))) & 15 : out[x];
        EXPECT_EQ(got, want & (format == PIX_FMT_RGB4 ? 15 : 255)) << "row " << y << " x " << x;
      }
    }
  }
}

// One luma tap and two chroma taps: luma >> 7, chroma averaged when the
// second line weighs more than half, else the first line alone.
TEST(ScalerPacked, OneLineShortcut) {
  Context c = Create(16, 16, PIX_FMT_YUV420P, 16, 32, PIX_FMT_YUYV422, qv_bilinear);
  Rows rows(8, 50, 60, 70, 2);
  for (int x = 0; x < 8; ++x)
    rows.chroma_lines[1][x] = 100 * 128, rows.chroma_lines[1][8 + x] = 20 * 128;
  rows.luma_lines[0][0] = 50 * 128 + 127;  // no rounding: still 50
  // These weights are the last value that takes the first line alone and the first that averages.
  // At 2048 U becomes (60 + 100) / 2 = 80 and V (70 + 20) / 2 = 45.
  for (int16_t weight : {2048, 2047}) {
    // Coefficients lie two per destination row, so this is the second weight of row 3, the row
    // passed to the call below.
    c->v_chroma_coeff[2 * 3 + 1] = weight;
    Bytes out(20, 0xEE);
    scaler_vpack_one_line(c.get(), rows.luma_set.data(), rows.chroma_set.data(), out.data(), 8, 3);
    if (weight > 2047)
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 4),
                (Bytes{50, (60 + 100) / 2, 50, (70 + 20) / 2}));
    else
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{50, 60, 50, 70}));
  }
}

}  // namespace

namespace {

// Overshooting filters give line samples below 0; the shortcut keeps its
// lookups inside the tables by taking such samples as 0.
TEST(ScalerPacked, OneLineShortcutKeepsInsideTheTables) {
  Context c = Create(16, 16, PIX_FMT_YUV420P, 16, 32, PIX_FMT_RGB24, qv_bilinear);
  // V = 0 puts the red pointer 175 below the shared entry, only 57 entries above the table start.
  // An index of -100 would read 43 bytes in front of the table, so the result must equal the
  // lookup at 0.
  Rows rows(8, 0, 128, 0, 2);
  std::fill(rows.luma_lines[0].begin(), rows.luma_lines[0].end(), int16_t{-100 * 128});
  // A zero second weight keeps the shortcut on the first chroma line, which the expected pointers
  // assume.
  c->v_chroma_coeff[1] = 0;
  Bytes out(30, 0xEE);
  scaler_vpack_one_line(c.get(), rows.luma_set.data(), rows.chroma_set.data(), out.data(), 8, 0);
  const uint8_t* r = c->rgb_red_by_v[0];
  const uint8_t* g = c->rgb_green_by_u[128] + c->rgb_green_by_v[0];
  const uint8_t* b = c->rgb_blue_by_u[128];
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{r[0], g[0], b[0]}));
}

}  // namespace
