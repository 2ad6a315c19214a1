// The horizontal stage of the scaling loop: packed and palettised source
// rows are converted to 8-bit samples, then filtered (or interpolated by
// fast bilinear) into 16-bit intermediate samples of value x 128.
#include <algorithm>
#include <cstring>

#include "scaler_loop.h"

namespace qv_scaler_hscale {

// Both readers assemble little-endian words byte by byte, so the result depends neither on the
// host's byte order nor on the alignment of p. In Word32 the top byte is cast to unsigned first,
// because shifting a value of 128 or more by 24 would overflow a signed int.
inline uint32_t Word16(const uint8_t* p) { return p[0] | (p[1] << 8); }
inline uint32_t Word32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The constant 0x108000 is 16.5 x 65536: the luma offset 16 plus one half for rounding. Black
// gives 16, and white gives (56296 x 255 + 0x108000) >> 16 = 235, so the cast to a byte cannot
// wrap.
inline uint8_t LumaOfRgb(int r, int g, int b) {
  return static_cast<uint8_t>((16843 * r + 33030 * g + 6423 * b + 0x108000) >> 16);
}

// The source's luma as 8-bit samples: in conv_buffer for the formats that
// need converting, else the row itself.
const uint8_t* LumaSamples(const uint8_t* src, int width, int format, uint8_t* out,
                           const uint32_t* palette) {
  switch (format) {
    case PIX_FMT_YUYV422:
    // Of a big-endian 16-bit grey sample the first byte is the high one, so it shares the
    // even-byte copy with yuyv; the low byte is dropped. The next case takes the odd bytes for the
    // mirrored layouts.
    case PIX_FMT_GRAY16BE:
      for (int i = 0; i < width; ++i) out[i] = src[2 * i];
      return out;
    case PIX_FMT_UYVY422:
    case PIX_FMT_GRAY16LE:
      for (int i = 0; i < width; ++i) out[i] = src[2 * i + 1];
      return out;
    case PIX_FMT_RGB24:
      for (int i = 0; i < width; ++i)
        out[i] = LumaOfRgb(src[3 * i], src[3 * i + 1], src[3 * i + 2]);
      return out;
    case PIX_FMT_BGR24:
      for (int i = 0; i < width; ++i)
        out[i] = LumaOfRgb(src[3 * i + 2], src[3 * i + 1], src[3 * i]);
      return out;
    case PIX_FMT_RGB32:
    case PIX_FMT_BGR32:
      for (int i = 0; i < width; ++i) {
        const uint32_t w = Word32(src + 4 * i);
        // The fourth byte, bits 24 to 31, is ignored. The two formats differ just in which end of
        // the remaining 24 bits holds red.
        const int high = (w >> 16) & 0xFF, mid = (w >> 8) & 0xFF, low = w & 0xFF;
        out[i] = format == PIX_FMT_RGB32 ? LumaOfRgb(high, mid, low) : LumaOfRgb(low, mid, high);
      }
      return out;
    case PIX_FMT_RGB565:
    case PIX_FMT_BGR565:
      for (int i = 0; i < width; ++i) {
        const uint32_t w = Word16(src + 2 * i);
        const int low = w & 31, mid = (w >> 5) & 63, high = w >> 11;
        // In these 16-bit layouts the format named RGB has red in the low bits and the one named
        // BGR has it in the high bits, the reverse of the 32-bit case above.
        const int r = format == PIX_FMT_RGB565 ? low : high,
                  b = format == PIX_FMT_RGB565 ? high : low;
        // Red and blue have 5 bits against green's 6, so their weights are doubled (33686 = 2 x
        // 16843). The shift is 14 instead of 16 because the samples are on a 6-bit scale. The
        // result is truncated: full white gives 215 + 16 = 231.
        out[i] = static_cast<uint8_t>(((33686 * r + 33030 * mid + 12846 * b) >> 14) + 16);
      }
      return out;
    case PIX_FMT_RGB555:
    case PIX_FMT_BGR555:
      for (int i = 0; i < width; ++i) {
        const uint32_t w = Word16(src + 2 * i);
        const int low = w & 31, mid = (w >> 5) & 31, high = (w >> 10) & 31;
        const int r = format == PIX_FMT_RGB555 ? low : high,
                  b = format == PIX_FMT_RGB555 ? high : low;
        // All three components have 5 bits here, so the plain weights serve with a shift of 13.
        // Full white gives 213 + 16 = 229.
        out[i] = static_cast<uint8_t>(((16843 * r + 33030 * mid + 6423 * b) >> 13) + 16);
      }
      return out;
    case PIX_FMT_PAL8:
    case PIX_FMT_BGR8:
    case PIX_FMT_BGR4_BYTE:
    case PIX_FMT_RGB8:
    case PIX_FMT_RGB4_BYTE:
      // Palette entries hold luma in bits 0 to 7, U in bits 8 to 15 and V in bits 16 to 23; the
      // cast keeps the luma. The 8-bit and byte-wide 4-bit RGB formats are looked up the same way,
      // so they need a filled palette as well.
      for (int i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(palette[src[i]]);
      return out;
    default:
      // Nothing is copied here, so the caller filters straight from the source row and the
      // conversion buffer stays untouched.
      return src;
  }
}

// Where pixel pair i of a packed row starts; the pair of an odd last pixel
// (or of a full-resolution chroma row) is taken from inside the row.
inline int PairPixel(int i, int width) { return std::min(2 * i, std::max(width - 2, 0)); }

// U and V samples of a chroma row; false for grey sources (nothing to do).
bool ChromaSamples(const uint8_t* src_u, const uint8_t* src_v, int chroma_width, int src_width,
                   int format, uint8_t* out_u, uint8_t* out_v, const uint32_t* palette,
                   const uint8_t** u, const uint8_t** v) {
  *u = out_u;
  *v = out_v;
  // The outputs point at the conversion buffers by default; the planar case at the end redirects
  // them to the source rows instead.
  switch (format) {
    case PIX_FMT_GRAY8:
    case PIX_FMT_GRAY16BE:
    case PIX_FMT_GRAY16LE:
      return false;
    case PIX_FMT_YUYV422:
    case PIX_FMT_UYVY422: {
      // A four-byte group is Y U Y V or U Y V Y, so V always lies two bytes after U.
      const int u_byte = format == PIX_FMT_YUYV422 ? 1 : 0;
      for (int i = 0; i < chroma_width; ++i) {
        // Groups start at even pixels; an odd last pixel has no group.
        const uint8_t* group = src_u + 4 * std::min(i, std::max(src_width / 2 - 1, 0));
        out_u[i] = group[u_byte];
        out_v[i] = group[u_byte + 2];
      }
      return true;
    }
    case PIX_FMT_RGB24:
    case PIX_FMT_BGR24:
    case PIX_FMT_RGB32:
    case PIX_FMT_BGR32: {
      const bool four = format == PIX_FMT_RGB32 || format == PIX_FMT_BGR32;
      const int bytes = four ? 4 : 3;
      for (int i = 0; i < chroma_width; ++i) {
        // For a width of 5, pair 2 would start at pixel 4 and run past the row; PairPixel returns
        // min(4, 3) = 3, so pixels 3 and 4 are averaged.
        const uint8_t* p = src_u + bytes * PairPixel(i, src_width);
        int r = 0, g = 0, b = 0;
        for (int k = 0; k < 2; ++k, p += bytes) {
          int pr, pg, pb;
          if (four) {
            const uint32_t w = Word32(p);
            const int high = (w >> 16) & 0xFF, low = w & 0xFF;
            pr = format == PIX_FMT_RGB32 ? high : low;
            pb = format == PIX_FMT_RGB32 ? low : high;
            pg = (w >> 8) & 0xFF;
          } else {
            pr = format == PIX_FMT_RGB24 ? p[0] : p[2];
            pb = format == PIX_FMT_RGB24 ? p[2] : p[0];
            pg = p[1];
          }
          r += pr, g += pg, b += pb;
        }
        // The sums cover two pixels, so the shift is 17 where one pixel would need 16; this
        // averages the pair without a separate division. The weights nearly cancel for grey, which
        // gives 128, and the extremes are 16 and 239, so the byte cast does not wrap.
        out_u[i] = static_cast<uint8_t>(((-9698 * r - 19070 * g + 28770 * b) >> 17) + 128);
        out_v[i] = static_cast<uint8_t>(((28770 * r - 24116 * g - 4652 * b) >> 17) + 128);
      }
      return true;
    }
    case PIX_FMT_RGB565:
    case PIX_FMT_BGR565:
    case PIX_FMT_RGB555:
    case PIX_FMT_BGR555: {
      const bool w565 = format == PIX_FMT_RGB565 || format == PIX_FMT_BGR565;
      const bool red_low = format == PIX_FMT_RGB565 || format == PIX_FMT_RGB555;
      for (int i = 0; i < chroma_width; ++i) {
        const uint8_t* p = src_u + 2 * PairPixel(i, src_width);
        int r = 0, g = 0, b = 0;
        for (int k = 0; k < 2; ++k) {
          const uint32_t w = Word16(p + 2 * k);
          const int low = w & 31;
          const int mid = w565 ? (w >> 5) & 63 : (w >> 5) & 31;
          const int high = w565 ? w >> 11 : (w >> 10) & 31;
          r += red_low ? low : high;
          b += red_low ? high : low;
          g += mid;
        }
        if (w565) {
          // As in the luma conversion, the 5-bit red and blue get doubled weights to match 6-bit
          // green. The shift is 17 for two 8-bit pixels less the 2 missing bits, hence 15; the
          // 5-bit formats below lack 3 bits and use 14.
          out_u[i] = static_cast<uint8_t>(((-19396 * r - 19070 * g + 57540 * b) >> 15) + 128);
          out_v[i] = static_cast<uint8_t>(((57540 * r - 24116 * g - 9304 * b) >> 15) + 128);
        } else {
          out_u[i] = static_cast<uint8_t>(((-9698 * r - 19070 * g + 28770 * b) >> 14) + 128);
          out_v[i] = static_cast<uint8_t>(((28770 * r - 24116 * g - 4652 * b) >> 14) + 128);
        }
      }
      return true;
    }
    case PIX_FMT_PAL8:
    case PIX_FMT_BGR8:
    case PIX_FMT_BGR4_BYTE:
    case PIX_FMT_RGB8:
    case PIX_FMT_RGB4_BYTE:
      for (int i = 0; i < chroma_width; ++i) {
        const uint32_t entry = palette[src_u[i]];
        out_u[i] = static_cast<uint8_t>(entry >> 8);
        out_v[i] = static_cast<uint8_t>(entry >> 16);
      }
      return true;
    default:
      *u = src_u;
      *v = src_v;
      return true;
  }
}

// A row with fewer samples than the filter has taps has positions below 0
// (their coefficients are 0): it is filtered from a copy with zeros before.
void FilterRow(int16_t* dst, int dst_width, const uint8_t* src, int src_width, const int16_t* coeff,
               const int16_t* pos, int taps, uint8_t* pad_row, const scaler_halving_t* halving) {
  // The padded copy takes taps + src_width bytes, fewer than 2 x taps on this path, and pad_row
  // must have that room. With the row starting at pad_row + taps, a position of -3 reads three of
  // the zeros.
  if (src_width >= taps) {
    scaler_hfilter_neon(dst, dst_width, src, coeff, pos, taps, halving);
    return;
  }
  std::memset(pad_row, 0, taps);
  std::memcpy(pad_row + taps, src, src_width);
  scaler_hfilter_neon(dst, dst_width, pad_row + taps, coeff, pos, taps, halving);
}

// Filters with negative lobes overshoot at edges (bicubic: 255 x 18227 >>
// 7 = 36311): saturate instead of wrapping to a negative sample, which the
// vertical stage would turn black.
inline int16_t SaturateSum(int sum) {
  // Dropping 7 bits leaves samples scaled by 128: coefficients summing to 16384 turn 255 into 255
  // x 16384 >> 7 = 32640, which is 255 x 128.
  return static_cast<int16_t>(std::min(std::max(sum >> 7, -32768), 32767));
}

// A tap count known at compile time: the tap loop unrolls.
template <int kTaps>
void FilterTaps(int16_t* dst, int dst_width, const uint8_t* src, const int16_t* coeff,
                const int16_t* pos) {
  for (int i = 0; i < dst_width; ++i) {
    const uint8_t* s = src + pos[i];
    // Coefficients are stored output after output, kTaps to each, while pos gives the first source
    // sample. Callers that start in the middle of a row must therefore advance coeff by taps per
    // output and pos by one.
    const int16_t* c = coeff + static_cast<intptr_t>(i) * kTaps;
    int sum = 0;
    for (int j = 0; j < kTaps; ++j) sum += s[j] * c[j];
    dst[i] = SaturateSum(sum);
  }
}

}  // namespace qv_scaler_hscale

// The scalar reference for the horizontal filter. It also finishes the outputs that the vector
// forms leave over, so its shift and saturation must stay the same as theirs or the row's tail
// would differ from its body.
void scaler_hfilter(int16_t* dst, int dst_width, const uint8_t* src, const int16_t* coeff,
                    const int16_t* pos, int taps) {
  using qv_scaler_hscale::FilterTaps;
  switch (taps) {
    case 1:
      return FilterTaps<1>(dst, dst_width, src, coeff, pos);
    case 2:
      return FilterTaps<2>(dst, dst_width, src, coeff, pos);
    case 3:
      return FilterTaps<3>(dst, dst_width, src, coeff, pos);
    case 4:
      return FilterTaps<4>(dst, dst_width, src, coeff, pos);
    case 5:
      return FilterTaps<5>(dst, dst_width, src, coeff, pos);
    case 6:
      return FilterTaps<6>(dst, dst_width, src, coeff, pos);
    case 7:
      return FilterTaps<7>(dst, dst_width, src, coeff, pos);
    case 8:
      return FilterTaps<8>(dst, dst_width, src, coeff, pos);
    default:
      return scaler_hfilter_general(dst, dst_width, src, coeff, pos, taps);
  }
}

// Same arithmetic as FilterTaps with the tap count read at run time, for counts outside 1 to 8.
void scaler_hfilter_general(int16_t* dst, int dst_width, const uint8_t* src, const int16_t* coeff,
                            const int16_t* pos, int taps) {
  for (int i = 0; i < dst_width; ++i) {
    const uint8_t* s = src + pos[i];
    const int16_t* c = coeff + static_cast<intptr_t>(i) * taps;
    int sum = 0;
    for (int j = 0; j < taps; ++j) sum += s[j] * c[j];
    dst[i] = qv_scaler_hscale::SaturateSum(sum);
  }
}

// Converts the row to 8-bit samples where needed, then either interpolates or filters. Fast
// bilinear uses just step, a 16.16 fixed-point source advance per output, and ignores coeff, pos
// and taps.
void scaler_hscale_luma(int16_t* dst, int dst_width, const uint8_t* src, int src_width, int step,
                        uint32_t flags, const int16_t* coeff, const int16_t* pos, int taps,
                        int src_format, uint8_t* conv_buffer, const uint32_t* palette,
                        uint8_t* pad_row, const scaler_halving_t* halving) {
  const uint8_t* samples =
      qv_scaler_hscale::LumaSamples(src, src_width, src_format, conv_buffer, palette);
  if (flags & qv_fast_bilinear) {
    // The neighbour of the last sample is the last sample itself.
    uint32_t position = 0;
    const int last = src_width - 1;
    for (int i = 0; i < dst_width; ++i, position += step) {
      const int xx = std::min(static_cast<int>(position >> 16), last);
      // The top 7 bits of the fraction are the weight. With step 0x8000, output 1 has xx = 0 and a
      // = 64, so samples 10 and 20 give 1280 + 10 x 64 = 1920, or 15 x 128.
      const int a = (position >> 9) & 127;
      const int next = samples[std::min(xx + 1, last)];
      dst[i] = static_cast<int16_t>(samples[xx] * 128 + (next - samples[xx]) * a);
    }
    return;
  }
  qv_scaler_hscale::FilterRow(dst, dst_width, samples, src_width, coeff, pos, taps, pad_row,
                              halving);
}

// Writes one chroma line holding both planes: U in the first dst_width samples and V in the next
// dst_width, so dst needs twice that room. Here src_width counts chroma samples, while row_pixels
// is the pixel width of the row that packed formats are read from.
void scaler_hscale_chroma(int16_t* dst, int dst_width, const uint8_t* src_u, const uint8_t* src_v,
                          int src_width, int row_pixels, int step, uint32_t flags,
                          const int16_t* coeff, const int16_t* pos, int taps, int src_format,
                          uint8_t* conv_buffer, int conv_v_offset, const uint32_t* palette,
                          uint8_t* pad_row, const scaler_halving_t* halving) {
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  // For grey sources dst is left as it was.
  if (!qv_scaler_hscale::ChromaSamples(src_u, src_v, src_width, row_pixels, src_format, conv_buffer,
                                       conv_buffer + conv_v_offset, palette, &u, &v))
    return;
  if (flags & qv_fast_bilinear) {
    uint32_t position = 0;
    const int last = src_width - 1;
    for (int i = 0; i < dst_width; ++i, position += step) {
      const int xx = std::min(static_cast<int>(position >> 16), last);
      const int next = std::min(xx + 1, last);
      const int a = (position >> 9) & 127;
      // The weights add up to 127, not 128 as in the luma form: a flat row of 200 gives 25400 here
      // and 25600 there.
      dst[i] = static_cast<int16_t>(u[xx] * (127 - a) + u[next] * a);
      dst[dst_width + i] = static_cast<int16_t>(v[xx] * (127 - a) + v[next] * a);
    }
    return;
  }
  // Both planes share the filter, its halving stretch and pad_row; the U call is done with the pad
  // row before the V call overwrites it.
  qv_scaler_hscale::FilterRow(dst, dst_width, u, src_width, coeff, pos, taps, pad_row, halving);
  qv_scaler_hscale::FilterRow(dst + dst_width, dst_width, v, src_width, coeff, pos, taps, pad_row,
                              halving);
}
