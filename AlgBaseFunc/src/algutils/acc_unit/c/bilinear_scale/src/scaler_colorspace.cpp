// YUV to RGB lookup tables of packed destinations: a clamped luma ramp laid
// out as red, green and blue tables in the destination's pixel encoding,
// and per-chroma offsets into them.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "scaler_packed.h"
#include "scaler_services.h"

// Prepares the lookup tables that turn YUV into packed RGB. Each row here holds red by V, blue by
// U, green by U and green by V in 16.16 fixed point. scaler_set_colorspace turns away YUV and grey
// destinations and hands the rest to scaler_init_yuv2rgb_tables, which clamps a luma ramp, encodes
// it as colour tables for c->dst_format and points the context's chroma entries into them. So
// dst_format must be set first, and those pointers hold until the next successful build or the
// context's release.
const int scaler_yuv2rgb_coefficients[8][4] = {
    {117504, 138453, 13954, 34903},  // 0: BT.709
    {117504, 138453, 13954, 34903},  // 1: BT.709
    {104597, 132201, 25675, 53279},  // 2: BT.601
    {104597, 132201, 25675, 53279},  // 3
    {104448, 132798, 24759, 53109},  // 4: FCC
    {104597, 132201, 25675, 53279},  // 5
    {104597, 132201, 25675, 53279},  // 6
    {117579, 136230, 16907, 35559},  // 7: SMPTE 240M
};

namespace qv_scaler_colorspace {

// Positions of index 0 of each table within one block. Red fills entries 0 to 649, blue 650 to
// 1369 and green 1429 to 1948, which gives 1949 entries. Changing a range in the Fill calls means
// moving these too.
constexpr int kRedAt = 197, kGreenAt = 1561, kBlueAt = 882, kEntries = 1949;
// One byte table for all three colours, with the widest range, -232 to 487: 232 + 488 = 720.
constexpr int kSharedAt = 232, kSharedBytes = 720;

// Rounds x / 76309 half away from zero.
inline int64_t Scaled(int64_t x) { return x > 0 ? (x + 38154) / 76309 : -((38154 - x) / 76309); }

// Fills entries [base + low, base + high] of a table of `Entry` with
// value(i).
template <class Entry, class Value>
void Fill(Entry* table, int base, int low, int high, Value value) {
  for (int i = low; i <= high; ++i) table[base + i] = static_cast<Entry>(value(i));
}

bool IsYuvOrGrey(int format) {
  static constexpr int kCodes[] = {0, 1, 4, 5, 6, 7, 8, 17, 25, 26, 49, 50, 51};
  return std::find(std::begin(kCodes), std::end(kCodes), format) != std::end(kCodes);
}

}  // namespace qv_scaler_colorspace

// The second coefficient array and the range after it are ignored. -1 means the destination takes
// no tables, and a failed build is not reported.
int scaler_set_colorspace(scaler_context_t* c, const int src_coeffs[4], int src_range, const int[4],
                          int, int brightness, int contrast, int saturation) {
  if (qv_scaler_colorspace::IsYuvOrGrey(c->dst_format)) return -1;
  scaler_init_yuv2rgb_tables(c, src_coeffs, src_range, brightness, contrast, saturation);
  return 0;
}

int scaler_init_yuv2rgb_tables(scaler_context_t* c, const int coeffs[4], int full_range,
                               int brightness, int contrast, int saturation) {
  using namespace qv_scaler_colorspace;
  int64_t crv = coeffs[0], cbu = coeffs[1], cgu = -coeffs[2], cgv = -coeffs[3];
  int64_t cy = 65536, oy = 0;
  if (!full_range) {
    cy = 76309;
    oy = int64_t{16} << 16;
  } else {
    // Full-range chroma spans 255 steps instead of 224, so its gain shrinks: 104597 becomes 91881.
    crv = crv * 224 / 255, cbu = cbu * 224 / 255, cgu = cgu * 224 / 255, cgv = cgv * 224 / 255;
  }
  cy = (cy * contrast) >> 16;
  // Contrast and saturation are 16.16 factors, so 65536 each leaves the coefficient unchanged
  // after the shift by 32.
  crv = (crv * contrast * saturation) >> 32;
  cbu = (cbu * contrast * saturation) >> 32;
  cgu = (cgu * contrast * saturation) >> 32;
  cgv = (cgv * contrast * saturation) >> 32;
  oy -= int64_t{256} * brightness;
  uint8_t ramp[1024];
  // Entry k stands for luma k - 384, leaving room for chroma offsets on both sides. In video range
  // luma 16 gives 0 and 235 gives 255; clamping here makes overshoot saturate.
  for (int k = 0; k < 1024; ++k) {
    const int64_t v = (cy * ((k - 384) * int64_t{65536} - oy) + (int64_t{1} << 31)) >> 32;
    ramp[k] = static_cast<uint8_t>(std::min<int64_t>(255, std::max<int64_t>(0, v)));
  }
  const auto Y = [&](int k) { return static_cast<int>(ramp[k]); };

  const int depth = scaler_format_depth(c->dst_format);
  const bool bgr = scaler_is_bgr_order(c->dst_format);
  uint8_t* block = nullptr;
  int entry = 1;
  uint8_t *red = nullptr, *green = nullptr, *blue = nullptr;
  switch (depth) {
    case 32: {
      entry = 4;
      auto* t = static_cast<uint32_t*>(scaler_mallocz(sizeof(uint32_t) * kEntries));
      if (t == nullptr) return -1;
      // Table bounds are 0 and 255 widened by the largest chroma offset of the coefficient rows at
      // unit contrast and saturation: 197 for red, 232 for blue, and 43 + 89 = 132 for green.
      Fill(t, kRedAt, -197, 452,
           [&](int i) { return static_cast<uint32_t>(Y(i + 384)) << (bgr ? 16 : 0); });
      Fill(t, kGreenAt, -132, 387, [&](int i) { return static_cast<uint32_t>(Y(i + 384)) << 8; });
      Fill(t, kBlueAt, -232, 487,
           [&](int i) { return static_cast<uint32_t>(Y(i + 384)) << (bgr ? 0 : 16); });
      block = reinterpret_cast<uint8_t*>(t);
      red = reinterpret_cast<uint8_t*>(t + kRedAt),
      green = reinterpret_cast<uint8_t*>(t + kGreenAt);
      blue = reinterpret_cast<uint8_t*>(t + kBlueAt);
      break;
    }
    case 24: {
      block = static_cast<uint8_t*>(scaler_mallocz(kSharedBytes));
      if (block == nullptr) return -1;
      // Each channel is a byte of its own, so no shift is needed and the colours can share a
      // table.
      Fill(block, kSharedAt, -232, 487, [&](int i) { return Y(i + 384); });
      red = green = blue = block + kSharedAt;
      break;
    }
    case 16:
    case 15: {
      entry = 2;
      auto* t = static_cast<uint16_t*>(scaler_mallocz(sizeof(uint16_t) * kEntries));
      if (t == nullptr) return -1;
      // Five bits each for red and blue; green starts at bit 5 and has six bits at depth 16, five
      // at depth 15.
      const int high = depth == 16 ? 11 : 10;
      Fill(t, kRedAt, -197, 452, [&](int i) { return (Y(i + 384) >> 3) << (bgr ? high : 0); });
      if (depth == 16)
        Fill(t, kGreenAt, -132, 387, [&](int i) { return (Y(i + 384) >> 2) << 5; });
      else
        Fill(t, kGreenAt, -132, 387, [&](int i) { return (Y(i + 384) >> 3) << 5; });
      Fill(t, kBlueAt, -232, 487, [&](int i) { return (Y(i + 384) >> 3) << (bgr ? 0 : high); });
      block = reinterpret_cast<uint8_t*>(t);
      red = reinterpret_cast<uint8_t*>(t + kRedAt),
      green = reinterpret_cast<uint8_t*>(t + kGreenAt);
      blue = reinterpret_cast<uint8_t*>(t + kBlueAt);
      break;
    }
    case 8:
    case 4: {
      block = static_cast<uint8_t*>(scaler_mallocz(kEntries));
      if (block == nullptr) return -1;
      if (depth == 8) {
        // Rounds to eight levels for red and green and four for blue: 255 gives 273 / 36 = 7 and
        // 298 / 85 = 3.
        Fill(block, kRedAt, -197, 452,
             [&](int i) { return ((Y(i + 368) + 18) / 36) << (bgr ? 5 : 0); });
        Fill(block, kGreenAt, -132, 387,
             [&](int i) { return ((Y(i + 368) + 18) / 36) << (bgr ? 2 : 3); });
        Fill(block, kBlueAt, -232, 487,
             [&](int i) { return ((Y(i + 347) + 43) / 85) << (bgr ? 0 : 6); });
      } else {
        // One bit each for red and blue, two for green between them.
        Fill(block, kRedAt, -197, 452, [&](int i) { return (Y(i + 274) >> 7) << (bgr ? 3 : 0); });
        Fill(block, kGreenAt, -132, 387, [&](int i) { return ((Y(i + 347) + 43) / 85) << 1; });
        Fill(block, kBlueAt, -232, 487, [&](int i) { return (Y(i + 274) >> 7) << (bgr ? 0 : 3); });
      }
      red = block + kRedAt, green = block + kGreenAt, blue = block + kBlueAt;
      break;
    }
    case 1: {
      block = static_cast<uint8_t*>(scaler_mallocz(512));
      if (block == nullptr) return -1;
      Fill(block, 0, 0, 511, [&](int i) { return Y(i + 274) >> 7; });
      // Only the grey lookup exists; red and blue point at it unused.
      red = green = blue = block;
      break;
    }
    default:
      scaler_log(c, kScalerLogError, "%ibpp not supported by yuv2rgb\n", depth);
      return -1;
  }
  for (int u = 0; u < 256; ++u) {
    const int64_t d = u - 128;
    // Offsets are in bytes, hence the factor entry. Green depends on both U and V, so U gives a
    // pointer and V a plain distance to add to it.
    c->rgb_red_by_v[u] = red + entry * Scaled(crv * d);
    c->rgb_green_by_u[u] = green + entry * Scaled(cgu * d);
    c->rgb_green_by_v[u] = static_cast<int>(entry * Scaled(cgv * d));
    c->rgb_blue_by_u[u] = blue + entry * Scaled(cbu * d);
  }
  // The old block goes once the new one is complete, so a failed build leaves the previous tables
  // usable.
  scaler_free(c->yuv_table);
  c->yuv_table = block;
  return 0;
}
