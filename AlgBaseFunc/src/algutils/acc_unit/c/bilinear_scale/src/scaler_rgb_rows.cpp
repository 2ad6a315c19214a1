// Packed RGB repackers and planar row routines of the unscaled paths.
#include "scaler_rgb_rows.h"

namespace qv_scaler_rgb_rows {

// Builds the value byte by byte, lowest byte first, so the result is the same on any host byte
// order and `p` needs no alignment.
inline uint32_t Load16(const uint8_t* p) { return p[0] | (p[1] << 8); }
inline uint32_t Load32(const uint8_t* p) {
  // The top byte is widened before its shift because a value of 128 or more moved up 24 bits does
  // not fit in a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void Store16(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
}
inline void Store32(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}
// Each argument is cut to its low 8 bits, so callers must bring every channel down to byte
// position first.
inline void Store24(uint8_t* p, uint32_t b0, uint32_t b1, uint32_t b2) {
  p[0] = static_cast<uint8_t>(b0);
  p[1] = static_cast<uint8_t>(b1);
  p[2] = static_cast<uint8_t>(b2);
}

// Runs `pixel(src, dst)` over every whole source pixel.
template <int kIn, int kOut, class Pixel>
inline void ForEachPixel(const uint8_t* src, uint8_t* dst, int src_size, Pixel pixel) {
  // `src_size` counts bytes, and the division drops an incomplete last pixel: 10 bytes at 3 per
  // pixel give 3 pixels and leave one byte unread. A size of zero converts nothing. Pixels run
  // front to back, so a conversion with kOut above kIn must not share one buffer, as it would
  // overwrite source bytes before reading them.
  const int count = src_size / kIn;
  for (int i = 0; i < count; ++i) pixel(src + i * kIn, dst + i * kOut);
}

// The three fields of a 16-bit word: low, middle (6 or 5 bits), high.
struct Fields {
  uint32_t a, g, c;
};
// The high field needs no mask as long as `x` holds 16 bits, which is what Load16 returns.
inline Fields Split565(uint32_t x) { return {x & 0x1F, (x >> 5) & 0x3F, x >> 11}; }
// The mask on the high field discards bit 15, which belongs to no channel in the 15-bit layout.
inline Fields Split555(uint32_t x) { return {x & 0x1F, (x >> 5) & 0x1F, (x >> 10) & 0x1F}; }

void PackRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
             bool uyvy) {
  // Each pass turns two luma samples and one U and V sample into 4 bytes. With an odd width the
  // last pixel is not written: width 5 gives 2 pairs, 8 bytes.
  for (int k = 0; k < width / 2; ++k) {
    uint8_t* d = dst + 4 * k;
    if (uyvy) {
      d[0] = u[k], d[1] = y[2 * k], d[2] = v[k], d[3] = y[2 * k + 1];
    } else {
      d[0] = y[2 * k], d[1] = u[k], d[2] = y[2 * k + 1], d[3] = v[k];
    }
  }
}

void Planar420ToPacked(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                       int width, int height, int y_stride, int chroma_stride, int dst_stride,
                       bool uyvy) {
  for (int r = 0; r < height; ++r) {
    PackRow(y, u, v, dst, width, uyvy);
    y += y_stride;
    dst += dst_stride;
    // Chroma moves on only after an odd row, so rows 0 and 1 share chroma row 0, and rows 2 and 3
    // share row 1. An odd height still reads a chroma row for its last line: height 5 uses chroma
    // rows 0 to 2.
    if (r & 1) {
      u += chroma_stride;
      v += chroma_stride;
    }
  }
}

inline uint8_t LumaOfBgr(const uint8_t* p) {
  const int b = p[0], g = p[1], r = p[2];
  // The weights add up to 220, so the result stays within 16 to 235 and needs no clamp: white
  // gives (220 * 255) >> 8 = 219, plus 16 is 235, and black gives 16.
  return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b) >> 8) + 16);
}

// Luma of a row, and when asked its chroma from the first pixel of each pair.
void BgrRow(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  for (int k = 0; k < width / 2; ++k) {
    const uint8_t* p = s + 6 * k;
    // `u` alone decides whether chroma is written, so `u` and `v` must be passed together or both
    // left null. The pair's second pixel adds nothing to the chroma.
    if (u != nullptr) {
      const int b = p[0], g = p[1], r = p[2];
      // The sum may be negative, and adding 128 after the shift brings it back into byte range.
      // Full blue gives (112 * 255) >> 8 = 111, so 239; full red and green give -110, so 18. The V
      // line has the same limits.
      u[k] = static_cast<uint8_t>(((-37 * r - 73 * g + 112 * b) >> 8) + 128);
      v[k] = static_cast<uint8_t>(((112 * r - 93 * g - 17 * b) >> 8) + 128);
    }
    y[2 * k] = LumaOfBgr(p);
    y[2 * k + 1] = LumaOfBgr(p + 3);
  }
}

// An outer destination row of the upsampler: ends copied, pairs blended 3:1.
void UpsampleEdgeRow(const uint8_t* s, uint8_t* d, int width) {
  // Needs a width of at least 1. Exactly 2 * width samples are written, and a width of 1 just
  // doubles its single sample.
  d[0] = s[0];
  // Each neighbouring pair yields two samples, each nearer to one of them, rounded down. A row of
  // 10, 20 becomes 10, 12, 17, 20.
  for (int x = 0; x + 1 < width; ++x) {
    d[2 * x + 1] = static_cast<uint8_t>((3 * s[x] + s[x + 1]) >> 2);
    d[2 * x + 2] = static_cast<uint8_t>((s[x] + 3 * s[x + 1]) >> 2);
  }
  d[2 * width - 1] = s[width - 1];
}

}  // namespace qv_scaler_rgb_rows

// The destination needs 4 bytes for every 3 of source; the added fourth byte is set to 0.
void pack_24_to_32(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<3, 4>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0;
  });
}

// The fourth byte of each source pixel is dropped and the order of the other three is kept.
void pack_32_to_24(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<4, 3>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    qv_scaler_rgb_rows::Store24(d, s[0], s[1], s[2]);
  });
}

void pack_555_to_565(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<2, 2>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const uint32_t x = qv_scaler_rgb_rows::Load16(s);
    // The upper two fields move up one bit together, which drops bit 15 and leaves the new lowest
    // middle bit (bit 5) at 0. So 0x7FFF becomes 0xFFDF, not 0xFFFF.
    qv_scaler_rgb_rows::Store16(d, (x & 0x1F) | ((x & 0x7FE0) << 1));
  });
}

void pack_565_to_555(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<2, 2>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const uint32_t x = qv_scaler_rgb_rows::Load16(s);
    // Shifting down by one and masking drops the lowest bit of the 6-bit middle field, keeps it
    // out of the low field and leaves bit 15 clear: 0xFFFF becomes 0x7FFF.
    qv_scaler_rgb_rows::Store16(d, (x & 0x1F) | ((x >> 1) & 0x7FE0));
  });
}

void pack_32_to_565(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<4, 2>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const uint32_t w = qv_scaler_rgb_rows::Load32(s);
    // Each channel keeps its top 5, 6 or 5 bits, cut off without rounding. Byte 0 lands in bits 0
    // to 4, byte 1 in bits 5 to 10, byte 2 in bits 11 to 15. Bytes FF 80 40 load as 0x4080FF and
    // give 0x1F | 0x400 | 0x4000 = 0x441F.
    qv_scaler_rgb_rows::Store16(d, ((w & 0xFF) >> 3) | ((w & 0xFC00) >> 5) | ((w & 0xF80000) >> 8));
  });
}

void pack_32_to_555(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<4, 2>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const uint32_t w = qv_scaler_rgb_rows::Load32(s);
    // The middle channel keeps only 5 bits here, so the top channel shifts one further, to bits 10
    // to 14, and bit 15 stays 0.
    qv_scaler_rgb_rows::Store16(d, ((w & 0xFF) >> 3) | ((w & 0xF800) >> 6) | ((w & 0xF80000) >> 9));
  });
}

void pack_24_to_565(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<3, 2>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    // Gives the same word as pack_32_to_565 does for the same first three bytes; the masks clear
    // the low bits that would otherwise spill into the field below.
    qv_scaler_rgb_rows::Store16(d, (s[0] >> 3) | ((s[1] & 0xFC) << 3) | ((s[2] & 0xF8) << 8));
  });
}

void pack_24_to_555(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<3, 2>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    qv_scaler_rgb_rows::Store16(d, (s[0] >> 3) | ((s[1] & 0xF8) << 2) | ((s[2] & 0xF8) << 7));
  });
}

void pack_555_to_24(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<2, 3>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const uint32_t x = qv_scaler_rgb_rows::Load16(s);
    // Each 5-bit field goes to the top of its byte and the low three bits are left at 0, not
    // filled by repetition, so a full field of 31 becomes 248 and not 255.
    qv_scaler_rgb_rows::Store24(d, (x & 0x1F) << 3, (x >> 2) & 0xF8, (x >> 7) & 0xF8);
  });
}

void pack_565_to_24(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<2, 3>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const uint32_t x = qv_scaler_rgb_rows::Load16(s);
    // The 6-bit middle field keeps two empty low bits, so its full value 63 becomes 252, while the
    // 5-bit channels reach 248.
    qv_scaler_rgb_rows::Store24(d, (x & 0x1F) << 3, (x >> 3) & 0xFC, (x >> 8) & 0xF8);
  });
}

void pack_555_to_32(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<2, 4>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const uint32_t x = qv_scaler_rgb_rows::Load16(s);
    qv_scaler_rgb_rows::Store24(d, (x & 0x1F) << 3, (x >> 2) & 0xF8, (x >> 7) & 0xF8);
    // Store24 writes three bytes only, so the fourth has to be cleared here or it would keep
    // whatever the destination held.
    d[3] = 0;
  });
}

void pack_565_to_32(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<2, 4>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const uint32_t x = qv_scaler_rgb_rows::Load16(s);
    qv_scaler_rgb_rows::Store24(d, (x & 0x1F) << 3, (x >> 3) & 0xFC, (x >> 8) & 0xF8);
    d[3] = 0;
  });
}

void swap_rb_32(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<4, 4>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const uint32_t w = qv_scaler_rgb_rows::Load32(s);
    // Bytes 1 and 3 stay in place while bytes 0 and 2 trade places: 0x44332211 becomes 0x44112233.
    // The whole word is loaded before the store, so `src` and `dst` may be the same buffer.
    qv_scaler_rgb_rows::Store32(d, (w & 0xFF00FF00) | ((w & 0xFF) << 16) | ((w >> 16) & 0xFF));
  });
}

void swap_rb_24(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<3, 3>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    // The three source bytes are passed by value, so all are read before the first write and the
    // swap also works with `src` equal to `dst`.
    qv_scaler_rgb_rows::Store24(d, s[2], s[1], s[0]);
  });
}

void pack_32_to_24_swapped(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<4, 3>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    qv_scaler_rgb_rows::Store24(d, s[2], s[1], s[0]);
  });
}

void pack_24_to_32_swapped(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<3, 4>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    qv_scaler_rgb_rows::Store24(d, s[2], s[1], s[0]);
    d[3] = 0;
  });
}

void pack_32_to_565_swapped(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<4, 2>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const uint32_t w = qv_scaler_rgb_rows::Load32(s);
    // Byte 0 goes to the top field and byte 2 to the bottom one, the reverse of pack_32_to_565;
    // the middle field is formed in the same way.
    qv_scaler_rgb_rows::Store16(d,
                                ((w & 0xF8) << 8) | ((w & 0xFC00) >> 5) | ((w & 0xF80000) >> 19));
  });
}

void pack_32_to_555_swapped(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<4, 2>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const uint32_t w = qv_scaler_rgb_rows::Load32(s);
    qv_scaler_rgb_rows::Store16(d,
                                ((w & 0xF8) << 7) | ((w & 0xF800) >> 6) | ((w & 0xF80000) >> 19));
  });
}

void pack_24_to_565_swapped(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<3, 2>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    // Only the two outer channels change places against pack_24_to_565, so the shifts belong to
    // the target fields and not to the source bytes.
    qv_scaler_rgb_rows::Store16(d, (s[2] >> 3) | ((s[1] & 0xFC) << 3) | ((s[0] & 0xF8) << 8));
  });
}

void pack_24_to_555_swapped(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<3, 2>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    qv_scaler_rgb_rows::Store16(d, (s[2] >> 3) | ((s[1] & 0xF8) << 2) | ((s[0] & 0xF8) << 7));
  });
}

void pack_565_to_24_swapped(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<2, 3>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const uint32_t x = qv_scaler_rgb_rows::Load16(s);
    // The high field goes to byte 0 and the low field to byte 2; expansion leaves the low bits at
    // 0, as in pack_565_to_24.
    qv_scaler_rgb_rows::Store24(d, (x >> 8) & 0xF8, (x >> 3) & 0xFC, (x & 0x1F) << 3);
  });
}

void pack_565_to_32_swapped(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<2, 4>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const uint32_t x = qv_scaler_rgb_rows::Load16(s);
    qv_scaler_rgb_rows::Store24(d, (x >> 8) & 0xF8, (x >> 3) & 0xFC, (x & 0x1F) << 3);
    d[3] = 0;
  });
}

void pack_555_to_24_swapped(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<2, 3>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const uint32_t x = qv_scaler_rgb_rows::Load16(s);
    qv_scaler_rgb_rows::Store24(d, (x >> 7) & 0xF8, (x >> 2) & 0xF8, (x & 0x1F) << 3);
  });
}

void pack_555_to_32_swapped(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<2, 4>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const uint32_t x = qv_scaler_rgb_rows::Load16(s);
    qv_scaler_rgb_rows::Store24(d, (x >> 7) & 0xF8, (x >> 2) & 0xF8, (x & 0x1F) << 3);
    d[3] = 0;
  });
}

void pack_565_to_565_swapped(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<2, 2>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const auto f = qv_scaler_rgb_rows::Split565(qv_scaler_rgb_rows::Load16(s));
    // Both outer fields are 5 bits wide, so they trade places without loss and the middle field
    // stays put: 0xF800 becomes 0x001F.
    qv_scaler_rgb_rows::Store16(d, f.c | (f.g << 5) | (f.a << 11));
  });
}

void pack_565_to_555_swapped(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<2, 2>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const auto f = qv_scaler_rgb_rows::Split565(qv_scaler_rgb_rows::Load16(s));
    // The two shifts of the middle field must not be merged into one shift by 4, since the dropped
    // lowest bit would then land in bit 4 of the low field.
    qv_scaler_rgb_rows::Store16(d, f.c | ((f.g >> 1) << 5) | (f.a << 10));
  });
}

void pack_555_to_565_swapped(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<2, 2>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const auto f = qv_scaler_rgb_rows::Split555(qv_scaler_rgb_rows::Load16(s));
    // The 5-bit middle value is doubled to fill a 6-bit field, so its lowest bit is 0 and 31
    // becomes 62.
    qv_scaler_rgb_rows::Store16(d, f.c | ((f.g << 1) << 5) | (f.a << 11));
  });
}

void pack_555_to_555_swapped(const uint8_t* src, uint8_t* dst, int src_size) {
  qv_scaler_rgb_rows::ForEachPixel<2, 2>(src, dst, src_size, [](const uint8_t* s, uint8_t* d) {
    const auto f = qv_scaler_rgb_rows::Split555(qv_scaler_rgb_rows::Load16(s));
    // Bit 15 of the source is not carried over; the output has it at 0.
    qv_scaler_rgb_rows::Store16(d, f.c | (f.g << 5) | (f.a << 10));
  });
}

void rows_yuv420p_to_yuyv(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                          int width, int height, int y_stride, int chroma_stride, int dst_stride) {
  qv_scaler_rgb_rows::Planar420ToPacked(y, u, v, dst, width, height, y_stride, chroma_stride,
                                        dst_stride, false);
}

void rows_yuv420p_to_uyvy(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                          int width, int height, int y_stride, int chroma_stride, int dst_stride) {
  qv_scaler_rgb_rows::Planar420ToPacked(y, u, v, dst, width, height, y_stride, chroma_stride,
                                        dst_stride, true);
}

void rows_bgr24_to_yuv420p(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                           int height, int y_stride, int chroma_stride, int src_stride) {
  // Works on row pairs and takes chroma from the upper row alone, as the lower row is passed null
  // chroma pointers. An odd height gives its last row a chroma row of its own: height 5 writes 3
  // chroma rows.
  for (int r = 0; r < height; r += 2) {
    qv_scaler_rgb_rows::BgrRow(src, y, u, v, width);
    // The second row of a pair exists only below the last row.
    if (r + 1 < height)
      qv_scaler_rgb_rows::BgrRow(src + src_stride, y + y_stride, nullptr, nullptr, width);
    // Source and luma move on two rows for each chroma row; widening the stride first keeps the
    // doubling out of int range limits.
    src += 2 * static_cast<intptr_t>(src_stride);
    y += 2 * static_cast<intptr_t>(y_stride);
    u += chroma_stride;
    v += chroma_stride;
  }
}

void plane_upsample_2x(const uint8_t* src, uint8_t* dst, int src_width, int src_height,
                       int src_stride, int dst_stride) {
  const int w = src_width;
  // Needs at least one source row and column. Destination row 0 comes from the first source row
  // alone, rows 2j - 1 and 2j lie between source rows j - 1 and j, and the last row comes from the
  // last source row alone. With 3 source rows that is row 0, rows 1 and 2, rows 3 and 4, then row
  // 5.
  qv_scaler_rgb_rows::UpsampleEdgeRow(src, dst, w);
  for (int j = 1; j < src_height; ++j) {
    const uint8_t* a = src + static_cast<intptr_t>(j - 1) * src_stride;
    const uint8_t* b = a + src_stride;
    uint8_t* top = dst + static_cast<intptr_t>(2 * j - 1) * dst_stride;
    uint8_t* bottom = top + dst_stride;
    // The first column has no left neighbour, so it blends vertically only, 3:1 towards the nearer
    // row. The last column is treated likewise after the loop, which also covers a width of 1.
    top[0] = static_cast<uint8_t>((3 * a[0] + b[0]) >> 2);
    bottom[0] = static_cast<uint8_t>((a[0] + 3 * b[0]) >> 2);
    // Each output mixes its nearest source sample with the one diagonally opposite, 3:1, so two
    // samples are read and not four. With a = 0, 40 and b = 80, 120 the top pair is 30, 50 and the
    // bottom pair 70, 90.
    for (int x = 0; x + 1 < w; ++x) {
      top[2 * x + 1] = static_cast<uint8_t>((3 * a[x] + b[x + 1]) >> 2);
      bottom[2 * x + 2] = static_cast<uint8_t>((a[x] + 3 * b[x + 1]) >> 2);
      bottom[2 * x + 1] = static_cast<uint8_t>((a[x + 1] + 3 * b[x]) >> 2);
      top[2 * x + 2] = static_cast<uint8_t>((3 * a[x + 1] + b[x]) >> 2);
    }
    top[2 * w - 1] = static_cast<uint8_t>((3 * a[w - 1] + b[w - 1]) >> 2);
    bottom[2 * w - 1] = static_cast<uint8_t>((a[w - 1] + 3 * b[w - 1]) >> 2);
  }
  // For a single source row the loop above does not run, and this call fills destination row 1
  // from the same row that filled row 0.
  qv_scaler_rgb_rows::UpsampleEdgeRow(src + static_cast<intptr_t>(src_height - 1) * src_stride,
                                      dst + static_cast<intptr_t>(2 * src_height - 1) * dst_stride,
                                      w);
}

void interleave_planes(const uint8_t* first, const uint8_t* second, uint8_t* dst, int width,
                       int height, int first_stride, int second_stride, int dst_stride) {
  for (int r = 0; r < height; ++r) {
    // `width` counts samples of one plane, so each destination row takes 2 * width bytes, with
    // `first` on the even offsets.
    for (int i = 0; i < width; ++i) {
      dst[2 * i] = first[i];
      dst[2 * i + 1] = second[i];
    }
    first += first_stride;
    second += second_stride;
    dst += dst_stride;
  }
}

// Entries are matched to the struct's fields by position. Many share one signature, so two swapped
// entries would still compile and silently convert to the wrong format; keep this order in step
// with the struct.
const scaler_rgb_converters_t scaler_rgb_converters = {
    pack_24_to_32,
    pack_32_to_24,
    pack_555_to_565,
    pack_565_to_555,
    pack_32_to_565,
    pack_32_to_555,
    pack_24_to_565,
    pack_24_to_555,
    pack_555_to_24,
    pack_565_to_24,
    pack_555_to_32,
    pack_565_to_32,
    swap_rb_24,
    swap_rb_32,
    pack_32_to_565_swapped,
    pack_32_to_555_swapped,
    pack_24_to_565_swapped,
    pack_24_to_555_swapped,
    rows_yuv420p_to_yuyv,
    rows_yuv420p_to_uyvy,
    rows_bgr24_to_yuv420p,
    plane_upsample_2x,
    interleave_planes,
};

// The key is the destination depth / 4 times 16 plus the source depth / 4, with integer division,
// so depths 15, 16, 24 and 32 count as 3, 4, 6 and 8. For 24 to 32 that is 8 * 16 + 6 = 134.
// `swapped` picks the variant that exchanges the two outer channels.
scaler_repack_fn scaler_repacker_for_key(int key, bool swapped) {
  const scaler_rgb_converters_t& set = scaler_rgb_converters;
  switch (key) {
    case 51:  // 15 -> 15
      // Equal depths without a swap need no repacking, so they return null, here and in the other
      // three equal-depth cases.
      return swapped ? pack_555_to_555_swapped : nullptr;
    case 52:  // 16 -> 15
      return swapped ? pack_565_to_555_swapped : set.pack_565_to_555;
    case 54:  // 24 -> 15
      return swapped ? set.pack_24_to_555_swapped : set.pack_24_to_555;
    case 56:  // 32 -> 15
      return swapped ? set.pack_32_to_555_swapped : set.pack_32_to_555;
    case 67:  // 15 -> 16
      return swapped ? pack_555_to_565_swapped : set.pack_555_to_565;
    case 68:  // 16 -> 16
      return swapped ? pack_565_to_565_swapped : nullptr;
    case 70:  // 24 -> 16
      return swapped ? set.pack_24_to_565_swapped : set.pack_24_to_565;
    case 72:  // 32 -> 16
      return swapped ? set.pack_32_to_565_swapped : set.pack_32_to_565;
    case 99:  // 15 -> 24
      return swapped ? pack_555_to_24_swapped : set.pack_555_to_24;
    case 100:  // 16 -> 24
      return swapped ? pack_565_to_24_swapped : set.pack_565_to_24;
    case 102:  // 24 -> 24
      return swapped ? set.swap_rb_24 : nullptr;
    case 104:  // 32 -> 24
      return swapped ? pack_32_to_24_swapped : set.pack_32_to_24;
    case 131:  // 15 -> 32
      return swapped ? pack_555_to_32_swapped : set.pack_555_to_32;
    case 132:  // 16 -> 32
      return swapped ? pack_565_to_32_swapped : set.pack_565_to_32;
    case 134:  // 24 -> 32
      return swapped ? pack_24_to_32_swapped : set.pack_24_to_32;
    case 136:  // 32 -> 32
      return swapped ? set.swap_rb_32 : nullptr;
    default:
      // An unknown key also returns null, so the result alone does not tell an unsupported pair
      // from one that needs no conversion.
      return nullptr;
  }
}
