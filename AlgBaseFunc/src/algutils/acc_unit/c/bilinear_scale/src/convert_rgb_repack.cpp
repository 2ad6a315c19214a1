// Repacking among the RGB-family formats and their same-format copies. Each
// destination pixel is a function of the source pixel alone. 16-bit words
// keep red in the high field on both sides.
#include <cstring>

#include "convert_pixel.h"
#include "convert_routines.h"

namespace qv_convert_repack {

using qv_convert_pixel::Rgb8;
using qv_convert_pixel::RgbSource;

// Converts pictures between the packed RGB layouts, and copies them when the layout stays the
// same. RepackPicture walks the rows and hands each pixel to RepackPixel, which reads it into
// 8-bit red, green and blue and writes it in the destination's layout. Two shortcuts bypass that
// path: MoveWords shifts fields directly between the 16-bit layouts, and CopyPicture copies whole
// rows. Macros stamp out most of the named functions from these templates. Strides count pixels
// throughout, not bytes.
enum class RgbDest { kArgb, kBgra, kRgb, kBgr, k565, k555 };

template <RgbDest F>
constexpr int kDestBytes = (F == RgbDest::kRgb || F == RgbDest::kBgr)   ? 3
                           : (F == RgbDest::k565 || F == RgbDest::k555) ? 2
                                                                        : 4;

// Alpha travels between argb and bgra; other sources give 255 to argb and 0
// to bgra.
template <RgbSource S, RgbDest D>
inline uint8_t AlphaFor(const uint8_t* s) {
  if constexpr (S == RgbSource::kArgb) return s[0];
  if constexpr (S == RgbSource::kBgra) return s[3];
  return D == RgbDest::kArgb ? 255 : 0;
}

template <RgbSource S, RgbDest D>
inline void RepackPixel(uint8_t* d, const uint8_t* s) {
  const Rgb8 c = qv_convert_pixel::ReadRgb<S>(s);
  if constexpr (D == RgbDest::kArgb) {
    d[0] = AlphaFor<S, D>(s), d[1] = c.r, d[2] = c.g, d[3] = c.b;
  } else if constexpr (D == RgbDest::kBgra) {
    d[0] = c.b, d[1] = c.g, d[2] = c.r, d[3] = AlphaFor<S, D>(s);
  } else if constexpr (D == RgbDest::kRgb) {
    d[0] = c.r, d[1] = c.g, d[2] = c.b;
  } else if constexpr (D == RgbDest::kBgr) {
    d[0] = c.b, d[1] = c.g, d[2] = c.r;
  } else if constexpr (D == RgbDest::k565) {
    // Low bits are dropped, not rounded: (200, 100, 50) gives fields 25, 25 and 6, the word
    // 0xCB26, stored as bytes 0x26, 0xCB.
    qv_convert_pixel::StoreWord(d, qv_convert_pixel::Pack565(c.r, c.g, c.b));
  } else {
    qv_convert_pixel::StoreWord(d, qv_convert_pixel::Pack555(c.r, c.g, c.b));
  }
}

template <RgbSource S, RgbDest D>
void RepackPicture(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride,
                   int32_t width, int32_t height) {
  // Each stride is scaled by its own side's pixel size: a stride of 640 is 1920 bytes for rgb and
  // 2560 for argb.
  constexpr int kIn = qv_convert_pixel::kSourceBytes<S>;
  constexpr int kOut = kDestBytes<D>;
  for (int row = 0; row < height; ++row) {
    // Widening row before the multiplication keeps the offset from overflowing 32-bit arithmetic
    // on large pictures where pointers have 64 bits.
    const uint8_t* s = src + static_cast<intptr_t>(row) * src_stride * kIn;
    uint8_t* d = dst + static_cast<intptr_t>(row) * dst_stride * kOut;
    for (int x = 0; x < width; ++x) RepackPixel<S, D>(d + x * kOut, s + x * kIn);
  }
}

// Between the two 16-bit layouts the fields stay where they are; only the
// middle field gains or loses its lowest bit (a new bit is 0).
enum class WordMove { k565To555, k555To565 };

template <WordMove M>
void MoveWords(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride,
               int32_t width, int32_t height) {
  for (int row = 0; row < height; ++row) {
    const uint8_t* s = src + static_cast<intptr_t>(row) * src_stride * 2;
    uint8_t* d = dst + static_cast<intptr_t>(row) * dst_stride * 2;
    for (int x = 0; x < width; ++x) {
      const unsigned w = qv_convert_pixel::LoadWord(s + 2 * x);
      unsigned out;
      if constexpr (M == WordMove::k565To555) {
        // Shifting by 6 drops the lowest bit of the 6-bit middle field: 0xFFFF becomes 0x7FFF,
        // with bit 15 clear.
        out = ((w >> 11) << 10) | (((w >> 6) & 0x1F) << 5) | (w & 0x1F);
      } else {
        // Bit 15 is masked off and bit 5 stays 0, so 0x7FFF becomes 0xFFDF, not 0xFFFF. Widening
        // to bytes and packing again would give the same word.
        out = (((w >> 10) & 0x1F) << 11) | (((w >> 5) & 0x1F) << 6) | (w & 0x1F);
      }
      qv_convert_pixel::StoreWord(d + 2 * x, static_cast<uint16_t>(out));
    }
  }
}

// Same-format copies, row by row so padded pictures keep their rows.
template <int kBytes>
void CopyPicture(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride,
                 int32_t width, int32_t height) {
  // A negative width would turn into a huge size_t in memcpy; a height of 0 or less simply skips
  // the loop.
  if (width <= 0) return;
  // Copies width pixels per row and leaves the destination's padding alone. memcpy requires that
  // source and destination do not overlap.
  for (int row = 0; row < height; ++row)
    std::memcpy(dst + static_cast<intptr_t>(row) * dst_stride * kBytes,
                src + static_cast<intptr_t>(row) * src_stride * kBytes,
                static_cast<size_t>(width) * kBytes);
}

}  // namespace qv_convert_repack

// source and dest only form the function name, while S and D choose the layouts, so the two pairs
// must agree on each line; the compiler does not notice a mismatch.
#define QV_CONVERT_REPACK(source, dest, S, D)                                                   \
  void convert_##source##_to_##dest(uint8_t* dst, int32_t dst_stride, const uint8_t* src,       \
                                    int32_t src_stride, int32_t width, int32_t height) {        \
    qv_convert_repack::RepackPicture<qv_convert_pixel::RgbSource::S,                            \
                                     qv_convert_repack::RgbDest::D>(dst, dst_stride, src,       \
                                                                    src_stride, width, height); \
  }
// bgr appears only as a destination. The moves between rgb565 and rgb555 and the same-format
// copies are defined separately below, so they are left out here.
QV_CONVERT_REPACK(argb, bgra, kArgb, kBgra)
QV_CONVERT_REPACK(argb, rgb, kArgb, kRgb)
QV_CONVERT_REPACK(argb, bgr, kArgb, kBgr)
QV_CONVERT_REPACK(argb, rgb565, kArgb, k565)
QV_CONVERT_REPACK(argb, rgb555, kArgb, k555)
QV_CONVERT_REPACK(bgra, argb, kBgra, kArgb)
QV_CONVERT_REPACK(bgra, rgb, kBgra, kRgb)
QV_CONVERT_REPACK(bgra, bgr, kBgra, kBgr)
QV_CONVERT_REPACK(bgra, rgb565, kBgra, k565)
QV_CONVERT_REPACK(bgra, rgb555, kBgra, k555)
QV_CONVERT_REPACK(rgb, argb, kRgb, kArgb)
QV_CONVERT_REPACK(rgb, bgra, kRgb, kBgra)
QV_CONVERT_REPACK(rgb, bgr, kRgb, kBgr)
QV_CONVERT_REPACK(rgb, rgb565, kRgb, k565)
QV_CONVERT_REPACK(rgb, rgb555, kRgb, k555)
QV_CONVERT_REPACK(rgb565, argb, k565, kArgb)
QV_CONVERT_REPACK(rgb565, bgra, k565, kBgra)
QV_CONVERT_REPACK(rgb565, rgb, k565, kRgb)
QV_CONVERT_REPACK(rgb565, bgr, k565, kBgr)
QV_CONVERT_REPACK(rgb555, argb, k555, kArgb)
QV_CONVERT_REPACK(rgb555, bgra, k555, kBgra)
QV_CONVERT_REPACK(rgb555, rgb, k555, kRgb)
QV_CONVERT_REPACK(rgb555, bgr, k555, kBgr)
#undef QV_CONVERT_REPACK

void convert_rgb565_to_rgb555(uint8_t* dst, int32_t dst_stride, const uint8_t* src,
                              int32_t src_stride, int32_t width, int32_t height) {
  qv_convert_repack::MoveWords<qv_convert_repack::WordMove::k565To555>(dst, dst_stride, src,
                                                                       src_stride, width, height);
}

void convert_rgb555_to_rgb565(uint8_t* dst, int32_t dst_stride, const uint8_t* src,
                              int32_t src_stride, int32_t width, int32_t height) {
  qv_convert_repack::MoveWords<qv_convert_repack::WordMove::k555To565>(dst, dst_stride, src,
                                                                       src_stride, width, height);
}

// bytes must be the pixel size of the format, as CopyPicture uses it for both strides and the row
// length.
#define QV_CONVERT_COPY(format, bytes)                                                      \
  void convert_##format##_to_##format(uint8_t* dst, int32_t dst_stride, const uint8_t* src, \
                                      int32_t src_stride, int32_t width, int32_t height) {  \
    qv_convert_repack::CopyPicture<bytes>(dst, dst_stride, src, src_stride, width, height); \
  }
// rgb555 has no copy function, which matches the null in the converter's table for that pair.
QV_CONVERT_COPY(argb, 4)
QV_CONVERT_COPY(bgra, 4)
QV_CONVERT_COPY(rgb, 3)
QV_CONVERT_COPY(rgb565, 2)
#undef QV_CONVERT_COPY
