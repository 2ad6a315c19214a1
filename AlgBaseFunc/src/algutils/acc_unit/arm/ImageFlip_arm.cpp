// Image flip of the NEON unit (see ImageFlip_arm.h).
#include "algutils/ImageFlip_arm.h"

#include <string.h>

#include "algutils/AlgUtilsACCUnit_C.h"
#include "qv_neon.h"
#include "qvivs_pic_img.h"
#include "qvop_image.h"

namespace algutils {

namespace flip_arm {

// The two 64-bit halves of v exchanged (as one 64-bit extraction: SIMDe
// moves combined halves through memory).
inline uint8x16_t SwapHalves(uint8x16_t v) {
  const uint64x2_t lanes = vreinterpretq_u64_u8(v);
  return vreinterpretq_u8_u64(vextq_u64(lanes, lanes, 1));
}

// The sixteen bytes of v in reverse order: 16-bit lanes reversed, then the
// two bytes of each lane swapped. The same as one byte reversal, which
// SIMDe turns into a byte loop on SSE2 where these map onto shuffles and
// shifts; on the target it costs two instructions more.
inline uint8x16_t ReverseVector(uint8x16_t v) {
  const uint16x8_t lanes = vrev64q_u16(vreinterpretq_u16_u8(v));
  const uint8x16_t halves =
      vreinterpretq_u8_u16(vorrq_u16(vshlq_n_u16(lanes, 8), vshrq_n_u16(lanes, 8)));
  return SwapHalves(halves);
}

// The eight two-byte units of v in reverse order.
inline uint8x16_t ReversePairsVector(uint8x16_t v) {
  const uint16x8_t halves = vrev64q_u16(vreinterpretq_u16_u8(v));
  return SwapHalves(vreinterpretq_u8_u16(halves));
}

// Over 48 bytes: all ones where i mod 3 is 0 (a pixel's first byte), and
// where it is 2 (its last byte).
const uint8_t kPixelFirstByte[48] = {
    0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0,
    0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0,
};
const uint8_t kPixelLastByte[48] = {
    0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF,
    0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF,
};

// Vector `here` of the reversed bytes, between its neighbours: each byte
// from two ahead, itself or two behind as the masks say. The two-byte
// shifts across vectors go as 64-bit lane shifts (SIMDe makes the byte and
// 16-bit lane extractions of two vectors into lane-by-lane moves).
inline uint8x16_t FixPixels(uint8x16_t before, uint8x16_t here, uint8x16_t after, uint8x16_t first,
                            uint8x16_t middle, uint8x16_t last) {
  const uint64x2_t h = vreinterpretq_u64_u8(here);
  const uint64x2_t next = vextq_u64(h, vreinterpretq_u64_u8(after), 1);
  const uint64x2_t prev = vextq_u64(vreinterpretq_u64_u8(before), h, 1);
  const uint8x16_t ahead =
      vreinterpretq_u8_u64(vorrq_u64(vshrq_n_u64(h, 16), vshlq_n_u64(next, 48)));
  const uint8x16_t behind =
      vreinterpretq_u8_u64(vorrq_u64(vshlq_n_u64(h, 16), vshrq_n_u64(prev, 48)));
  return vorrq_u8(vorrq_u8(vandq_u8(first, ahead), vandq_u8(last, behind)), vandq_u8(middle, here));
}

using RowReversal = void (*)(const uint8_t*, uint8_t*, size_t);

struct Plane {
  const uint8_t* src;
  ptrdiff_t src_stride;
  uint8_t* dst;
  ptrdiff_t dst_stride;
  int rows;
  size_t units;       // per row
  size_t unit_bytes;  // bytes moved together
  RowReversal reverse;
};

void FlipPlane(const Plane& p, bool vertical, bool horizontal) {
  if (p.src == nullptr || p.dst == nullptr) return;
  const size_t row_bytes = p.units * p.unit_bytes;
  for (int r = 0; r < p.rows; ++r) {
    const uint8_t* from = p.src + static_cast<ptrdiff_t>(r) * p.src_stride;
    uint8_t* to = p.dst + static_cast<ptrdiff_t>(vertical ? p.rows - 1 - r : r) * p.dst_stride;
    if (horizontal)
      p.reverse(from, to, p.units);
    else
      memcpy(to, from, row_bytes);
  }
}

bool Handled(int color_space) {
  switch (color_space) {
    case QVOP_IVS_COLORSPACE_Y:
    case QVOP_IVS_COLORSPACE_YUV420SP:
    case QVOP_IVS_COLORSPACE_YUV420SP_VU:
    case QVOP_IVS_COLORSPACE_RGB:
    case QVOP_IVS_COLORSPACE_BGR:
    case QVOP_IVS_COLORSPACE_RGBP:
    case QVOP_IVS_COLORSPACE_BGRP:
      return true;
    default:
      return false;
  }
}

// The pictures of a pair: -2 for a colour space without a routine, a
// description's failure, else 0. Reads and writes no pixel.
int32_t DescribePair(void* src, void* dst, const qvivs_alg_utils_image_flip_param_tag& ctrl,
                     qvivs_pic_img_t* s, qvivs_pic_img_t* d) {
  if (!Handled(QVOP_Image_ColorSpace(src))) return -2;
  const int32_t ret = QVOP_Image_Construct_QvivsPicImg(src, s, 1, ctrl.src_roi);
  if (ret != 0) return ret;
  return QVOP_Image_Construct_QvivsPicImg(dst, d, 1, ctrl.dst_roi);
}

void FlipPair(void* src, void* dst, const qvivs_alg_utils_image_flip_param_tag& ctrl) {
  const int color_space = QVOP_Image_ColorSpace(src);
  DeclareImageAccess(src, dst);
  qvivs_pic_img_t s{};
  qvivs_pic_img_t d{};
  if (DescribePair(src, dst, ctrl, &s, &d) != 0) return;
  const bool vertical = ctrl.vertical_flip != 0;
  const bool horizontal = ctrl.horizontal_flip != 0;
  const size_t w = static_cast<size_t>(s.image_info.width);
  const int h = s.image_info.height;
  const ptrdiff_t ss = s.image_info.stride, ds = d.image_info.stride;
  const ptrdiff_t suv = s.image_info.uv_stride, duv = d.image_info.uv_stride;
  const qvivs_pic_img_addr_t& sa = s.buffer_addr1;
  const qvivs_pic_img_addr_t& da = d.buffer_addr1;
  auto plane = [&](void* from, ptrdiff_t from_stride, void* to, ptrdiff_t to_stride, int rows,
                   size_t units, size_t unit_bytes, RowReversal reverse) {
    FlipPlane({static_cast<const uint8_t*>(from), from_stride, static_cast<uint8_t*>(to), to_stride,
               rows, units, unit_bytes, reverse},
              vertical, horizontal);
  };
  switch (color_space) {
    case QVOP_IVS_COLORSPACE_RGB:
    case QVOP_IVS_COLORSPACE_BGR:
      plane(sa.addr1, ss, da.addr1, ds, h, w, 3, reverse_pixels3_neon);
      break;
    case QVOP_IVS_COLORSPACE_RGBP:
    case QVOP_IVS_COLORSPACE_BGRP:
      plane(sa.addr1, ss, da.addr1, ds, h, w, 1, reverse_bytes_neon);
      plane(sa.addr2, ss, da.addr2, ds, h, w, 1, reverse_bytes_neon);
      plane(sa.addr3, ss, da.addr3, ds, h, w, 1, reverse_bytes_neon);
      break;
    case QVOP_IVS_COLORSPACE_YUV420SP:
    case QVOP_IVS_COLORSPACE_YUV420SP_VU:
      plane(sa.addr1, ss, da.addr1, ds, h, w, 1, reverse_bytes_neon);
      plane(sa.addr2, suv, da.addr2, duv, h / 2, w / 2, 2, reverse_pairs_neon);
      break;
    default:  // Y
      plane(sa.addr1, ss, da.addr1, ds, h, w, 1, reverse_bytes_neon);
      break;
  }
}

}  // namespace flip_arm

// Blocks are taken from the start of the source and stored from the end of
// the destination; the middle that no whole block covers goes unit by unit.
void reverse_bytes_neon(const uint8_t* src, uint8_t* dst, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16)
    vst1q_u8(dst + n - i - 16, flip_arm::ReverseVector(vld1q_u8(src + i)));
  for (; i < n; ++i) dst[n - 1 - i] = src[i];
}

void reverse_pairs_neon(const uint8_t* src, uint8_t* dst, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    vst1q_u8(dst + 2 * (n - i - 8), flip_arm::ReversePairsVector(vld1q_u8(src + 2 * i)));
  for (; i < n; ++i) {
    uint8_t* to = dst + 2 * (n - 1 - i);
    to[0] = src[2 * i];
    to[1] = src[2 * i + 1];
  }
}

// Sixteen pixels are 48 bytes in three vectors: the 48 bytes reversed whole
// put the pixels in reverse order with each pixel's bytes reversed; byte i
// of the result then takes reversed byte i + 2, i or i - 2 by i mod 3.
// Shifts and masks keep this within plain vector loads and stores (the
// de-interleaving ones and the byte-wise shifts are loops in SIMDe).
void reverse_pixels3_neon(const uint8_t* src, uint8_t* dst, size_t n) {
  size_t i = 0;
  if (n >= 16) {
    uint8x16_t first[3], last[3], middle[3];
    for (int v = 0; v < 3; ++v) {
      first[v] = vld1q_u8(flip_arm::kPixelFirstByte + 16 * v);
      last[v] = vld1q_u8(flip_arm::kPixelLastByte + 16 * v);
      middle[v] = vmvnq_u8(vorrq_u8(first[v], last[v]));
    }
    const uint8x16_t zero = vdupq_n_u8(0);  // beyond either end: never selected
    for (; i + 16 <= n; i += 16) {
      const uint8_t* from = src + 3 * i;
      const uint8x16_t r0 = flip_arm::ReverseVector(vld1q_u8(from + 32));
      const uint8x16_t r1 = flip_arm::ReverseVector(vld1q_u8(from + 16));
      const uint8x16_t r2 = flip_arm::ReverseVector(vld1q_u8(from));
      uint8_t* to = dst + 3 * (n - i - 16);
      vst1q_u8(to, flip_arm::FixPixels(zero, r0, r1, first[0], middle[0], last[0]));
      vst1q_u8(to + 16, flip_arm::FixPixels(r0, r1, r2, first[1], middle[1], last[1]));
      vst1q_u8(to + 32, flip_arm::FixPixels(r1, r2, zero, first[2], middle[2], last[2]));
    }
  }
  for (; i < n; ++i) {
    uint8_t* to = dst + 3 * (n - 1 - i);
    to[0] = src[3 * i];
    to[1] = src[3 * i + 1];
    to[2] = src[3 * i + 2];
  }
}

int32_t ImageFlip_arm(IAlgUtils& /*self*/, void* const* src, uint32_t num, void** dst,
                      const qvivs_alg_utils_image_flip_param_tag* ctrl) {
  // Every pair is described before any is flipped: a declined list goes
  // whole to the next unit.
  for (uint32_t i = 0; i < num; ++i) {
    qvivs_pic_img_t s{};
    qvivs_pic_img_t d{};
    const int32_t ret = flip_arm::DescribePair(src[i], dst[i], *ctrl, &s, &d);
    if (ret != 0) return ret;
  }
  for (uint32_t i = 0; i < num; ++i) flip_arm::FlipPair(src[i], dst[i], *ctrl);
  return 0;
}

}  // namespace algutils
