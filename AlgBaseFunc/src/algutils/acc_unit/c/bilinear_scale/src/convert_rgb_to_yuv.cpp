// RGB family to YUV. The float conversions take a block's chroma from its
// top-left pixel (the left pixel of a yuyv422 pair) and truncate after the
// 0.5 offset; rgb to yuv420p is integer with chroma from 2x2 block sums.
#include "convert_pixel.h"
#include "convert_routines.h"

namespace qv_convert_rgb_yuv {

using qv_convert_pixel::Rgb8;
using qv_convert_pixel::RgbSource;
using qv_convert_pixel::SampleFromRgb;

// YuvOf fills this by position, so the member order y, u, v has to match the order of the
// coefficient rows it evaluates.
struct Yuv8 {
  uint8_t y, u, v;
};

// Evaluates coefficient row 0 alone. The picture loops call it for pixels whose chroma is dropped,
// which saves the two other rows.
inline uint8_t LumaOf(Rgb8 c) { return SampleFromRgb(convert_rgb_to_yuv_coef[0], c.r, c.g, c.b); }

// Evaluates all three coefficient rows. It is called once per 2x2 block or pixel pair, on the
// pixel that supplies the chroma.
inline Yuv8 YuvOf(Rgb8 c) {
  return {LumaOf(c), SampleFromRgb(convert_rgb_to_yuv_coef[1], c.r, c.g, c.b),
          SampleFromRgb(convert_rgb_to_yuv_coef[2], c.r, c.g, c.b)};
}

// Fixes the chroma layout at compile time. With kUFirst and kVFirst both components go through the
// u pointer and v is not used.
enum class Chroma { kPlanar, kUFirst, kVFirst };

// 2x2 blocks: luma of every pixel, chroma of the top-left one. Planar
// chroma goes to u[k] and v[k]; interleaved chroma to u[2k], u[2k + 1].
template <RgbSource S, Chroma C>
void Picture420(uint8_t* y, uint8_t* u, uint8_t* v, int32_t y_stride, int32_t chroma_stride,
                const uint8_t* src, int32_t src_stride, int32_t width, int32_t height) {
  constexpr int kIn = qv_convert_pixel::kSourceBytes<S>;
  // Strides count pixels, so the source stride is scaled to bytes here. Widening before the
  // multiplication keeps large pictures from overflowing 32 bits.
  const intptr_t src_row = static_cast<intptr_t>(src_stride) * kIn;
  // The division rounds down: height 5 gives j = 0 and 1, so rows 0 to 3 are converted and row 4
  // is not written.
  for (int j = 0; j < height / 2; ++j) {
    const uint8_t* s0 = src + 2 * j * src_row;
    const uint8_t* s1 = s0 + src_row;
    uint8_t* y0 = y + static_cast<intptr_t>(2 * j) * y_stride;
    uint8_t* y1 = y0 + y_stride;
    uint8_t* cu = u + static_cast<intptr_t>(j) * chroma_stride;
    // The interleaved entry points pass a null v, so no row offset is added to it in that case.
    uint8_t* cv = C == Chroma::kPlanar ? v + static_cast<intptr_t>(j) * chroma_stride : nullptr;
    for (int k = 0; k < width / 2; ++k) {
      // Block k covers columns 2k and 2k + 1. For k = 3 that is source pixels 6 and 7 of both
      // rows, with this full conversion done only for pixel 6 of the upper row.
      const Yuv8 top_left = YuvOf(qv_convert_pixel::ReadRgb<S>(s0 + 2 * k * kIn));
      y0[2 * k] = top_left.y;
      y0[2 * k + 1] = LumaOf(qv_convert_pixel::ReadRgb<S>(s0 + (2 * k + 1) * kIn));
      y1[2 * k] = LumaOf(qv_convert_pixel::ReadRgb<S>(s1 + 2 * k * kIn));
      y1[2 * k + 1] = LumaOf(qv_convert_pixel::ReadRgb<S>(s1 + (2 * k + 1) * kIn));
      // Since this is resolved at compile time, interleaved instantiations contain no store
      // through the null cv.
      if constexpr (C == Chroma::kPlanar) {
        cu[k] = top_left.u;
        cv[k] = top_left.v;
      } else {
        cu[2 * k] = C == Chroma::kUFirst ? top_left.u : top_left.v;
        cu[2 * k + 1] = C == Chroma::kUFirst ? top_left.v : top_left.u;
      }
    }
  }
}

// Works on single rows, so each row carries chroma from its own pixels and an odd height is
// converted completely. Only the width is taken in pairs.
template <RgbSource S>
void PictureYuyv(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride,
                 int32_t width, int32_t height) {
  constexpr int kIn = qv_convert_pixel::kSourceBytes<S>;
  for (int row = 0; row < height; ++row) {
    const uint8_t* s = src + static_cast<intptr_t>(row) * src_stride * kIn;
    // A yuyv422 pixel averages two bytes, hence the factor 2 on a stride given in pixels.
    uint8_t* d = dst + static_cast<intptr_t>(row) * dst_stride * 2;
    for (int k = 0; k < width / 2; ++k) {
      // The right pixel of the pair contributes luma only, so its colour does not affect u or v.
      const Yuv8 left = YuvOf(qv_convert_pixel::ReadRgb<S>(s + 2 * k * kIn));
      // Byte order is left luma, U, right luma, V. Pair k = 1 holds pixels 2 and 3 and fills bytes
      // 4 to 7.
      d[4 * k] = left.y;
      d[4 * k + 1] = left.u;
      d[4 * k + 2] = LumaOf(qv_convert_pixel::ReadRgb<S>(s + (2 * k + 1) * kIn));
      d[4 * k + 3] = left.v;
    }
  }
}

}  // namespace qv_convert_rgb_yuv

// The source argument is pasted into the function name and S picks the matching pixel reader, so
// the two must be changed together.
#define QV_CONVERT_TO_YUV420P(source, S)                                                   \
  void convert_##source##_to_yuv420p(uint8_t* y, uint8_t* u, uint8_t* v, int32_t y_stride, \
                                     int32_t chroma_stride, const uint8_t* src,            \
                                     int32_t src_stride, int32_t width, int32_t height) {  \
    qv_convert_rgb_yuv::Picture420<qv_convert_pixel::RgbSource::S,                         \
                                   qv_convert_rgb_yuv::Chroma::kPlanar>(                   \
        y, u, v, y_stride, chroma_stride, src, src_stride, width, height);                 \
  }
// The list has no rgb entry because convert_rgb_to_yuv420p is written out below with integer
// arithmetic. Adding one here would define that function twice.
QV_CONVERT_TO_YUV420P(argb, kArgb)
QV_CONVERT_TO_YUV420P(bgra, kBgra)
QV_CONVERT_TO_YUV420P(rgb565, k565)
QV_CONVERT_TO_YUV420P(rgb555, k555)
QV_CONVERT_TO_YUV420P(rgba, kRgba)
#undef QV_CONVERT_TO_YUV420P

#define QV_CONVERT_TO_SEMI(source, dest, S, order)                                                 \
  void convert_##source##_to_##dest(uint8_t* y, uint8_t* chroma, int32_t y_stride,                 \
                                    int32_t chroma_stride, const uint8_t* src, int32_t src_stride, \
                                    int32_t width, int32_t height) {                               \
    qv_convert_rgb_yuv::Picture420<qv_convert_pixel::RgbSource::S,                                 \
                                   qv_convert_rgb_yuv::Chroma::order>(                             \
        y, chroma, nullptr, y_stride, chroma_stride, src, src_stride, width, height);              \
  }
QV_CONVERT_TO_SEMI(argb, nv12, kArgb, kUFirst)
QV_CONVERT_TO_SEMI(bgra, nv12, kBgra, kUFirst)
QV_CONVERT_TO_SEMI(rgb, nv12, kRgb, kUFirst)
QV_CONVERT_TO_SEMI(rgb565, nv12, k565, kUFirst)
QV_CONVERT_TO_SEMI(rgb555, nv12, k555, kUFirst)
QV_CONVERT_TO_SEMI(argb, nv21, kArgb, kVFirst)
QV_CONVERT_TO_SEMI(bgra, nv21, kBgra, kVFirst)
QV_CONVERT_TO_SEMI(rgb, nv21, kRgb, kVFirst)
QV_CONVERT_TO_SEMI(rgb565, nv21, k565, kVFirst)
QV_CONVERT_TO_SEMI(rgb555, nv21, k555, kVFirst)
#undef QV_CONVERT_TO_SEMI

#define QV_CONVERT_TO_YUYV(source, S)                                                           \
  void convert_##source##_to_yuyv422(uint8_t* dst, int32_t dst_stride, const uint8_t* src,      \
                                     int32_t src_stride, int32_t width, int32_t height) {       \
    qv_convert_rgb_yuv::PictureYuyv<qv_convert_pixel::RgbSource::S>(dst, dst_stride, src,       \
                                                                    src_stride, width, height); \
  }
QV_CONVERT_TO_YUYV(argb, kArgb)
QV_CONVERT_TO_YUYV(bgra, kBgra)
QV_CONVERT_TO_YUYV(rgb, kRgb)
QV_CONVERT_TO_YUYV(rgb565, k565)
QV_CONVERT_TO_YUYV(rgb555, k555)
#undef QV_CONVERT_TO_YUYV

// Integer BT.601 with byte 0 red: luma per pixel, chroma from the sums of
// each 2x2 block (the right shift floors; results stay within 16..240).
void convert_rgb_to_yuv420p(uint8_t* y, uint8_t* u, uint8_t* v, int32_t y_stride,
                            int32_t chroma_stride, const uint8_t* src, int32_t src_stride,
                            int32_t width, int32_t height) {
  // Three bytes per pixel: a stride of 640 pixels is 1920 bytes.
  const intptr_t src_row = static_cast<intptr_t>(src_stride) * 3;
  // Luma has its own pass over every row and column, so odd sizes still get complete luma. The
  // chroma pass reads the source again afterwards, so the luma plane must not overlap the source.
  for (int row = 0; row < height; ++row) {
    const uint8_t* s = src + row * src_row;
    uint8_t* d = y + static_cast<intptr_t>(row) * y_stride;
    for (int x = 0; x < width; ++x) {
      const int r = s[3 * x], g = s[3 * x + 1], b = s[3 * x + 2];
      // The weights add up to 220. White gives 220 * 255 = 56100, shifted to 219, plus 16 = 235;
      // black gives 16. The cast therefore never cuts off bits.
      d[x] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b) >> 8) + 16);
    }
  }
  for (int j = 0; j < height / 2; ++j) {
    const uint8_t* s0 = src + 2 * j * src_row;
    const uint8_t* s1 = s0 + src_row;
    uint8_t* cu = u + static_cast<intptr_t>(j) * chroma_stride;
    uint8_t* cv = v + static_cast<intptr_t>(j) * chroma_stride;
    for (int k = 0; k < width / 2; ++k) {
      int sum[3];
      // Adds channel c of the four block pixels. Byte 6k starts the left pixel and 6k + 3 the
      // right one, so a sum reaches at most 4 * 255 = 1020.
      for (int c = 0; c < 3; ++c)
        sum[c] = s0[6 * k + c] + s0[6 * k + 3 + c] + s1[6 * k + c] + s1[6 * k + 3 + c];
      // The shift of 10 combines 8 bits of coefficient scale with 2 bits for averaging four
      // pixels. The weights cancel out, so any grey gives exactly 128. A pure blue block gives 112
      // * 1020 = 114240, shifted to 111, plus 128 = 239.
      cu[k] = static_cast<uint8_t>(((-38 * sum[0] - 74 * sum[1] + 112 * sum[2]) >> 10) + 128);
      cv[k] = static_cast<uint8_t>(((112 * sum[0] - 94 * sum[1] - 18 * sum[2]) >> 10) + 128);
    }
  }
}
