// YUV (yuv420p, nv12, nv21, yuyv422) to the RGB family: BT.601 video range
// to full-range 8-bit RGB in single precision; a chroma sample colours its
// 2x2 block or pixel pair, never interpolated.
#include "convert_pixel.h"
#include "convert_routines.h"

namespace qv_convert_yuv_rgb {

using qv_convert_pixel::ChannelFromYuv;

// Destination byte layouts. The two bgra values differ only in the constant written to the fourth
// byte.
enum class Out { kArgb, kBgraAlpha0, kBgraAlpha255, kRgb, kBgr, k565, k555 };

// Bytes per destination pixel, used to turn pixel strides and column numbers into byte offsets.
// The final 4 is a catch-all, so a new format of another size needs its own case.
template <Out F>
constexpr int kPixelBytes = (F == Out::kRgb || F == Out::kBgr)   ? 3
                            : (F == Out::k565 || F == Out::k555) ? 2
                                                                 : 4;

// Writes exactly kPixelBytes<F> bytes at p, with the layout chosen at compile time. The last
// branch catches whatever is not listed, so a new Out value needs a branch here as well as a size
// above, or it would be packed as 555.
template <Out F>
inline void StorePixel(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
  if constexpr (F == Out::kArgb) {
    // Alpha comes first in this layout and is always opaque.
    p[0] = 255, p[1] = r, p[2] = g, p[3] = b;
  } else if constexpr (F == Out::kBgraAlpha0 || F == Out::kBgraAlpha255) {
    p[0] = b, p[1] = g, p[2] = r, p[3] = F == Out::kBgraAlpha0 ? 0 : 255;
  } else if constexpr (F == Out::kRgb) {
    p[0] = r, p[1] = g, p[2] = b;
  } else if constexpr (F == Out::kBgr) {
    p[0] = b, p[1] = g, p[2] = r;
  } else if constexpr (F == Out::k565) {
    qv_convert_pixel::StoreWord(p, qv_convert_pixel::Pack565(r, g, b));
  } else {
    qv_convert_pixel::StoreWord(p, qv_convert_pixel::Pack555(r, g, b));
  }
}

// Converts one pixel. The samples arrive as int so that the offsets below can go negative instead
// of wrapping as bytes would.
template <Out F>
inline void StoreYuv(uint8_t* p, int y, int u, int v) {
  // Removes the video range offsets: luma 16 becomes 0 and neutral chroma 128 becomes 0. Samples
  // below 16 give negative luma, down to -16.
  const float fy = static_cast<float>(y - 16);
  const float fu = static_cast<float>(u - 128);
  const float fv = static_cast<float>(v - 128);
  StorePixel<F>(p, ChannelFromYuv(convert_yuv_to_rgb_coef[0], fy, fu, fv),
                ChannelFromYuv(convert_yuv_to_rgb_coef[1], fy, fu, fv),
                ChannelFromYuv(convert_yuv_to_rgb_coef[2], fy, fu, fv));
}

// One row of a 4:2:0 picture: chroma sample k (at u[k * step], v[k * step])
// colours pixels 2k and 2k + 1.
template <Out F>
void Row420(uint8_t* d, const uint8_t* y, const uint8_t* u, const uint8_t* v, int step, int pairs) {
  constexpr int kB = kPixelBytes<F>;
  for (int k = 0; k < pairs; ++k) {
    // The step is 1 for separate planes and 2 for interleaved pairs. With k = 3 and step 2 this
    // reads u[6] and v[6], which colour pixels 6 and 7.
    const int cu = u[k * step], cv = v[k * step];
    StoreYuv<F>(d + 2 * k * kB, y[2 * k], cu, cv);
    StoreYuv<F>(d + (2 * k + 1) * kB, y[2 * k + 1], cu, cv);
  }
}

// A whole 4:2:0 picture; u and v are the first samples of chroma row 0
// (interleaved pairs when step is 2). Rows beyond the last pair stay alone.
template <Out F>
void Picture420(uint8_t* dst, int32_t dst_stride, const uint8_t* y, const uint8_t* u,
                const uint8_t* v, int step, int32_t y_stride, int32_t chroma_stride, int32_t width,
                int32_t height, bool flip) {
  // Rounds down to whole row pairs, so height 5 converts rows 0 to 3. The flip below mirrors
  // within these rows as well, leaving destination row 4 unwritten either way.
  const int rows = height / 2 * 2;
  const intptr_t dst_row_bytes = static_cast<intptr_t>(dst_stride) * kPixelBytes<F>;
  for (int row = 0; row < rows; ++row) {
    // Only the destination row is mirrored. Luma and chroma are still read by source row and so
    // stay matched: with 4 rows, source row 0 lands in row 3.
    const int out_row = flip ? rows - 1 - row : row;
    // Two successive rows share a chroma row: rows 2 and 3 both use chroma row 1. The same offset
    // serves u and v, so both planes must have the same stride.
    const intptr_t chroma_offset = static_cast<intptr_t>(row / 2) * chroma_stride;
    Row420<F>(dst + out_row * dst_row_bytes, y + static_cast<intptr_t>(row) * y_stride,
              u + chroma_offset, v + chroma_offset, step, width / 2);
  }
}

// Every yuyv422 row brings its own chroma, so rows are converted independently and an odd height
// is covered in full. There is no flip on this path.
template <Out F>
void PictureYuyv(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride,
                 int32_t width, int32_t height) {
  constexpr int kB = kPixelBytes<F>;
  for (int row = 0; row < height; ++row) {
    // Source strides count pixels of two bytes each, while the destination stride is scaled by the
    // size of the output format.
    const uint8_t* s = src + static_cast<intptr_t>(row) * src_stride * 2;
    uint8_t* d = dst + static_cast<intptr_t>(row) * dst_stride * kB;
    for (int k = 0; k < width / 2; ++k) {
      // Each group of four bytes describes two pixels: q[0] and q[2] are their lumas, q[1] and
      // q[3] the U and V they share.
      const uint8_t* q = s + 4 * k;
      StoreYuv<F>(d + 2 * k * kB, q[0], q[1], q[3]);
      StoreYuv<F>(d + (2 * k + 1) * kB, q[2], q[1], q[3]);
    }
  }
}

}  // namespace qv_convert_yuv_rgb

// The literal 1 is the chroma sample step of separate planes. honour_flip is a constant per entry;
// when it is false, a non-zero flip argument has no effect and rows are written top to bottom.
#define QV_CONVERT_FROM_YUV420P(name, format, honour_flip)                                       \
  void convert_yuv420p_to_##name(                                                                \
      uint8_t* dst, int32_t dst_stride, const uint8_t* y, const uint8_t* u, const uint8_t* v,    \
      int32_t y_stride, int32_t chroma_stride, int32_t width, int32_t height, int32_t flip) {    \
    qv_convert_yuv_rgb::Picture420<format>(dst, dst_stride, y, u, v, 1, y_stride, chroma_stride, \
                                           width, height, (honour_flip) && flip != 0);           \
  }
// The two 16-bit entries keep the flip parameter although they pass false, which lets all five
// share the function type declared in the header.
QV_CONVERT_FROM_YUV420P(bgra, qv_convert_yuv_rgb::Out::kBgraAlpha0, true)
QV_CONVERT_FROM_YUV420P(rgb, qv_convert_yuv_rgb::Out::kRgb, true)
QV_CONVERT_FROM_YUV420P(bgr, qv_convert_yuv_rgb::Out::kBgr, true)
QV_CONVERT_FROM_YUV420P(rgb565, qv_convert_yuv_rgb::Out::k565, false)
QV_CONVERT_FROM_YUV420P(rgb555, qv_convert_yuv_rgb::Out::k555, false)
#undef QV_CONVERT_FROM_YUV420P

void convert_yuv420p_to_argb(uint8_t* dst, int32_t dst_stride, const uint8_t* y, const uint8_t* u,
                             const uint8_t* v, int32_t y_stride, int32_t chroma_stride,
                             int32_t width, int32_t height) {
  // Written out by hand because this routine has no flip parameter, unlike the functions the macro
  // generates.
  qv_convert_yuv_rgb::Picture420<qv_convert_yuv_rgb::Out::kArgb>(
      dst, dst_stride, y, u, v, 1, y_stride, chroma_stride, width, height, false);
}

// nv12 pairs are U, V; nv21 pairs V, U.
#define QV_CONVERT_FROM_NV(source, name, format, u_first)                                    \
  void convert_##source##_to_##name(uint8_t* dst, int32_t dst_stride, const uint8_t* y,      \
                                    const uint8_t* chroma, int32_t y_stride,                 \
                                    int32_t chroma_stride, int32_t width, int32_t height) {  \
    qv_convert_yuv_rgb::Picture420<format>(dst, dst_stride, y, chroma + ((u_first) ? 0 : 1), \
                                           chroma + ((u_first) ? 1 : 0), 2, y_stride,        \
                                           chroma_stride, width, height, false);             \
  }
// The last argument only decides which pointer starts at chroma byte 0 and which at byte 1. With a
// step of 2, pair k is then read from bytes 2k and 2k + 1, and the row code needs no knowledge of
// the order.
QV_CONVERT_FROM_NV(nv12, argb, qv_convert_yuv_rgb::Out::kArgb, true)
QV_CONVERT_FROM_NV(nv12, bgra, qv_convert_yuv_rgb::Out::kBgraAlpha0, true)
QV_CONVERT_FROM_NV(nv12, rgb, qv_convert_yuv_rgb::Out::kRgb, true)
QV_CONVERT_FROM_NV(nv12, bgr, qv_convert_yuv_rgb::Out::kBgr, true)
QV_CONVERT_FROM_NV(nv12, rgb565, qv_convert_yuv_rgb::Out::k565, true)
QV_CONVERT_FROM_NV(nv12, rgb555, qv_convert_yuv_rgb::Out::k555, true)
QV_CONVERT_FROM_NV(nv21, argb, qv_convert_yuv_rgb::Out::kArgb, false)
QV_CONVERT_FROM_NV(nv21, bgra, qv_convert_yuv_rgb::Out::kBgraAlpha0, false)
QV_CONVERT_FROM_NV(nv21, rgb, qv_convert_yuv_rgb::Out::kRgb, false)
QV_CONVERT_FROM_NV(nv21, bgr, qv_convert_yuv_rgb::Out::kBgr, false)
QV_CONVERT_FROM_NV(nv21, rgb565, qv_convert_yuv_rgb::Out::k565, false)
QV_CONVERT_FROM_NV(nv21, rgb555, qv_convert_yuv_rgb::Out::k555, false)
#undef QV_CONVERT_FROM_NV

#define QV_CONVERT_FROM_YUYV(name, format)                                                    \
  void convert_yuyv422_to_##name(uint8_t* dst, int32_t dst_stride, const uint8_t* src,        \
                                 int32_t src_stride, int32_t width, int32_t height) {         \
    qv_convert_yuv_rgb::PictureYuyv<format>(dst, dst_stride, src, src_stride, width, height); \
  }
QV_CONVERT_FROM_YUYV(argb, qv_convert_yuv_rgb::Out::kArgb)
// From yuyv422 the bgra alpha byte is 255, from the 4:2:0 sources 0.
QV_CONVERT_FROM_YUYV(bgra, qv_convert_yuv_rgb::Out::kBgraAlpha255)
QV_CONVERT_FROM_YUYV(rgb, qv_convert_yuv_rgb::Out::kRgb)
QV_CONVERT_FROM_YUYV(bgr, qv_convert_yuv_rgb::Out::kBgr)
QV_CONVERT_FROM_YUYV(rgb565, qv_convert_yuv_rgb::Out::k565)
QV_CONVERT_FROM_YUYV(rgb555, qv_convert_yuv_rgb::Out::k555)
#undef QV_CONVERT_FROM_YUYV
