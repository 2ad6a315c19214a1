// Packed destination rows: vertical filtering of luma and chroma, RGB by
// table lookup and the pixel packing of each format, with ordered dither
// for formats of fewer than 8 bits per channel.
#include <cstring>

#include "scaler_packed.h"

// Turns 16-bit luma and chroma lines into one packed destination row, two pixels at a time.
// scaler_vpack_generic weights all the taps it is given, while scaler_vpack_one_line takes a
// single luma line and either one chroma line or the mean of two. Both bring their samples to
// 0..255 and hand each pair to PackPair, which stores YUV bytes directly and builds mono and RGB
// pixels from the lookup tables of the context. Those tables must be filled beforehand, and the
// low-depth formats add a dither value to the luma index.
const uint8_t DitherRowPairA[2][8] = {{1, 3, 1, 3, 1, 3, 1, 3}, {2, 0, 2, 0, 2, 0, 2, 0}};
const uint8_t DitherRowPairB[2][8] = {{6, 2, 6, 2, 6, 2, 6, 2}, {0, 4, 0, 4, 0, 4, 0, 4}};

// Values reach 217 and are added to a luma of up to 255, so tables read with this matrix need
// valid entries up to index 472.
const uint8_t DitherMatrixCoarse[8][8] = {
    {117, 62, 158, 103, 113, 58, 155, 100}, {34, 199, 21, 186, 31, 196, 17, 182},
    {144, 89, 131, 76, 141, 86, 127, 72},   {0, 165, 41, 206, 10, 175, 52, 217},
    {110, 55, 151, 96, 120, 65, 162, 107},  {28, 193, 14, 179, 38, 203, 24, 189},
    {138, 83, 124, 69, 148, 93, 134, 79},   {7, 172, 48, 213, 3, 168, 45, 210},
};

const uint8_t DitherMatrixFine[8][8] = {
    {17, 9, 23, 15, 16, 8, 22, 14},   {5, 29, 3, 27, 4, 28, 2, 26},
    {21, 13, 19, 11, 20, 12, 18, 10}, {0, 24, 6, 30, 1, 25, 7, 31},
    {16, 8, 22, 14, 17, 9, 23, 15},   {4, 28, 2, 26, 5, 29, 3, 27},
    {20, 12, 18, 10, 21, 13, 19, 11}, {1, 25, 7, 31, 0, 24, 6, 30},
};

// Spans 0..72, between the other two matrices: blue of the 8-bit formats and green of the 4-bit
// formats use it.
const uint8_t DitherMatrixMid[8][8] = {
    {0, 55, 14, 68, 3, 58, 17, 72}, {37, 18, 50, 32, 40, 22, 54, 35},
    {9, 64, 5, 59, 13, 67, 8, 63},  {46, 27, 41, 23, 49, 31, 44, 26},
    {2, 57, 16, 71, 1, 56, 15, 70}, {39, 21, 52, 34, 38, 19, 51, 33},
    {11, 66, 7, 62, 10, 65, 6, 60}, {48, 30, 43, 25, 47, 29, 42, 24},
};

namespace qv_scaler_vpack {

// The three table pointers of one chroma pair.
struct Lookup {
  const uint8_t* r;
  const uint8_t* g;
  const uint8_t* b;
};

// Green depends on both chroma samples, so one table supplies a pointer and the other an offset.
// The sum is a byte pointer, so the offset counts bytes, not table entries.
inline Lookup LookupOf(const scaler_context_t* c, int u, int v) {
  return {c->rgb_red_by_v[v], c->rgb_green_by_u[u] + c->rgb_green_by_v[v], c->rgb_blue_by_u[u]};
}

// Index counts 4-byte entries. The memcpy keeps the read valid whatever the alignment of the table
// pointer, which the green offset can change.
inline uint32_t Word32(const uint8_t* table, int index) {
  uint32_t w;
  std::memcpy(&w, table + 4 * index, 4);
  return w;
}
inline uint32_t Word16(const uint8_t* table, int index) {
  uint16_t w;
  std::memcpy(&w, table + 2 * index, 2);
  return w;
}

// Packs the pixel pair x = 2i, 2i + 1 of row y with luma y1, y2 and chroma
// u, v (all 0..255) into dest; `bits` collects mono black pixels.
void PackPair(scaler_context_t* c, uint8_t* dest, int i, int y, int y1, int y2, int u, int v,
              uint32_t* bits) {
  const int x = 2 * i;
  switch (c->dst_format) {
    case PIX_FMT_YUYV422: {
      uint8_t* d = dest + 4 * i;
      d[0] = static_cast<uint8_t>(y1), d[1] = static_cast<uint8_t>(u);
      d[2] = static_cast<uint8_t>(y2), d[3] = static_cast<uint8_t>(v);
      return;
    }
    case PIX_FMT_UYVY422: {
      uint8_t* d = dest + 4 * i;
      d[0] = static_cast<uint8_t>(u), d[1] = static_cast<uint8_t>(y1);
      d[2] = static_cast<uint8_t>(v), d[3] = static_cast<uint8_t>(y2);
      return;
    }
    case PIX_FMT_MONOBLACK: {
      // Mono ignores the u and v passed in and looks up with the neutral chroma 128. Each entry is
      // ORed into the lowest bit, so it has to be 0 or 1.
      const uint8_t* grey = c->rgb_green_by_u[128] + c->rgb_green_by_v[128];
      *bits = (*bits << 1) | grey[y1 + DitherMatrixCoarse[y & 7][x & 7]];
      *bits = (*bits << 1) | grey[y2 + DitherMatrixCoarse[y & 7][(x + 1) & 7]];
      // Eight pixels fill a byte: the pair at x = 6 completes dest[0], with pixel 0 in the top
      // bit. Older bits stay in the accumulator, and the cast drops them.
      if (((x + 2) & 7) == 0) dest[x >> 3] = static_cast<uint8_t>(*bits);
      return;
    }
    default:
      break;
  }
  const Lookup t = LookupOf(c, u, v);
  const int lumas[2] = {y1, y2};
  switch (c->dst_format) {
    case PIX_FMT_RGB24:
    case PIX_FMT_BGR24: {
      const bool rgb = c->dst_format == PIX_FMT_RGB24;
      for (int k = 0; k < 2; ++k) {
        uint8_t* d = dest + 6 * i + 3 * k;
        const int l = lumas[k];
        d[0] = rgb ? t.r[l] : t.b[l];
        d[1] = t.g[l];
        d[2] = rgb ? t.b[l] : t.r[l];
      }
      return;
    }
    case PIX_FMT_RGB565:
    case PIX_FMT_BGR565:
    case PIX_FMT_RGB555:
    case PIX_FMT_BGR555: {
      const bool w565 = c->dst_format == PIX_FMT_RGB565 || c->dst_format == PIX_FMT_BGR565;
      const int row = y & 1;
      for (int k = 0; k < 2; ++k) {
        const int l = lumas[k];
        const int dr = DitherRowPairB[row][k];
        // Green has six bits in the 565 formats and takes the smaller 0..3 dither. In the 555
        // formats it takes the 0..6 pattern with its columns swapped, so it differs from red.
        const int dg = w565 ? DitherRowPairA[row][k] : DitherRowPairB[row][k ^ 1];
        const int db = DitherRowPairB[row ^ 1][k];
        const uint32_t word = Word16(t.r, l + dr) + Word16(t.g, l + dg) + Word16(t.b, l + db);
        // Stored low byte first whatever the byte order of the host.
        dest[4 * i + 2 * k] = static_cast<uint8_t>(word);
        dest[4 * i + 2 * k + 1] = static_cast<uint8_t>(word >> 8);
      }
      return;
    }
    case PIX_FMT_RGB8:
    case PIX_FMT_BGR8:
      for (int k = 0; k < 2; ++k) {
        const int f = DitherMatrixFine[y & 7][(x + k) & 7];
        const int m = DitherMatrixMid[y & 7][(x + k) & 7];
        dest[x + k] =
            static_cast<uint8_t>(t.r[lumas[k] + f] + t.g[lumas[k] + f] + t.b[lumas[k] + m]);
      }
      return;
    case PIX_FMT_RGB4:
    case PIX_FMT_BGR4:
    case PIX_FMT_RGB4_BYTE:
    case PIX_FMT_BGR4_BYTE: {
      uint8_t nibbles[2];
      for (int k = 0; k < 2; ++k) {
        const int cd = DitherMatrixCoarse[y & 7][(x + k) & 7];
        const int m = DitherMatrixMid[y & 7][(x + k) & 7];
        nibbles[k] =
            static_cast<uint8_t>(t.r[lumas[k] + cd] + t.g[lumas[k] + m] + t.b[lumas[k] + cd]);
      }
      if (c->dst_format == PIX_FMT_RGB4 || c->dst_format == PIX_FMT_BGR4) {
        // Two pixels share a byte, the left one in the low nibble; the _BYTE formats below spend a
        // whole byte on each.
        dest[i] = static_cast<uint8_t>(nibbles[0] | (nibbles[1] << 4));
      } else {
        dest[x] = nibbles[0];
        dest[x + 1] = nibbles[1];
      }
      return;
    }
    default: {
      // 32-bit words: the three entries add up to the pixel.
      for (int k = 0; k < 2; ++k) {
        const uint32_t word = Word32(t.r, lumas[k]) + Word32(t.g, lumas[k]) + Word32(t.b, lumas[k]);
        std::memcpy(dest + 8 * i + 4 * k, &word, 4);
      }
      return;
    }
  }
}

// Samples carry 7 fractional bits and the shift removes 19, which leaves 12 for the coefficients.
// With weights adding up to 4096, a sample of 12800 gives 12800 * 4096 + 0x40000, and the shift
// returns 100. The start value is half an output step, for rounding; the unsigned sum makes
// overflow wrap instead of being undefined.
inline int Filtered(int16_t** lines, const int16_t* coeff, int taps, int x) {
  uint32_t sum = 0x40000;
  for (int k = 0; k < taps; ++k) sum += static_cast<uint32_t>(lines[k][x] * coeff[k]);
  return static_cast<int32_t>(sum) >> 19;
}

inline int ToByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace qv_scaler_vpack

void scaler_vpack_generic(scaler_context_t* c, const int16_t* luma_coeff, int16_t** luma_set,
                          int luma_taps, const int16_t* chroma_coeff, int16_t** chroma_set,
                          int chroma_taps, uint8_t* dest, int dst_width, int y) {
  using qv_scaler_vpack::Filtered;
  uint32_t bits = 0;
  const int chroma_width = c->chroma_dst_width;
  // Only whole pairs are packed: a width of 5 writes pixels 0 to 3.
  for (int i = 0; 2 * i + 1 < dst_width; ++i) {
    int y1 = Filtered(luma_set, luma_coeff, luma_taps, 2 * i);
    int y2 = Filtered(luma_set, luma_coeff, luma_taps, 2 * i + 1);
    int u = chroma_set != nullptr ? Filtered(chroma_set, chroma_coeff, chroma_taps, i) : 0;
    // The V samples follow the U samples in the same line, chroma_dst_width entries further on.
    int v = chroma_set != nullptr
                ? Filtered(chroma_set, chroma_coeff, chroma_taps, chroma_width + i)
                : 0;
    // Bit 8 is set in 256..511 and in -256..-1, so one test catches a small overshoot on either
    // side in any of the four values: 260 becomes 255 and -3 becomes 0. Either branch leaves
    // indices within 0..255.
    if ((y1 | y2 | u | v) & 256) {
      y1 = qv_scaler_vpack::ToByte(y1), y2 = qv_scaler_vpack::ToByte(y2);
      u = qv_scaler_vpack::ToByte(u), v = qv_scaler_vpack::ToByte(v);
    } else {
      y1 &= 255, y2 &= 255, u &= 255, v &= 255;
    }
    qv_scaler_vpack::PackPair(c, dest, i, y, y1, y2, u, v, &bits);
  }
}

void scaler_vpack_one_line(scaler_context_t* c, int16_t** luma_set, int16_t** chroma_set,
                           uint8_t* dest, int dst_width, int y) {
  const int16_t* luma = luma_set[0];
  const int16_t* c0 = chroma_set[0];
  // Read even when no blending follows, so chroma_set must hold two entries.
  const int16_t* c1 = chroma_set[1];
  const int chroma_width = c->chroma_dst_width;
  // Coefficients lie two per row, and the second one decides: from 2048 up, half of 4096, both
  // chroma lines are averaged, below that the first is used alone.
  const bool blend = c->v_chroma_coeff[2 * y + 1] > 2047;
  uint32_t bits = 0;
  // Samples outside 0..255 (filter overshoot) would index outside the
  // tables; they are clamped, which leaves in-range samples as they are.
  for (int i = 0; 2 * i + 1 < dst_width; ++i) {
    const int y1 = qv_scaler_vpack::ToByte(luma[2 * i] >> 7);
    const int y2 = qv_scaler_vpack::ToByte(luma[2 * i + 1] >> 7);
    int u, v;
    if (blend) {
      // The extra bit of shift halves the sum: 12800 and 13056, which are 100 and 102, give 25856
      // >> 8 = 101.
      u = (c0[i] + c1[i]) >> 8;
      v = (c0[chroma_width + i] + c1[chroma_width + i]) >> 8;
    } else {
      u = c0[i] >> 7;
      v = c0[chroma_width + i] >> 7;
    }
    qv_scaler_vpack::PackPair(c, dest, i, y, y1, y2, qv_scaler_vpack::ToByte(u),
                              qv_scaler_vpack::ToByte(v), &bits);
  }
}
