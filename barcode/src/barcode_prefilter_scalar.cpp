// Scalar reference paths of the vector pre-filter kernels: pixel by pixel,
// the plain statement of what the vector paths must equal bit for bit.
#include <stddef.h>

#include "barcode_prefilter.h"
#include "barcode_prefilter_plane.h"

namespace {

using barcode_prefilter::CopyPlane;
using barcode_prefilter::Gauss3x3At;
using barcode_prefilter::Gauss5x5At;
using barcode_prefilter::PlanesUsable;
using barcode_prefilter::TencrossMinAt;

// The outermost ring of pixels stays as copied, the next ring gets the 3x3 kernel and the rest the
// 5x5 one, so no read leaves the plane. Neighbours come from src while results go to dst, so the
// two must not overlap. Returns -1 for unusable planes, otherwise 0.
template <int32_t kChannels>
int32_t GaussScalar(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                    int32_t width, int32_t height) {
  if (!PlanesUsable(src, src_stride, dst, dst_stride, kChannels * width)) return -1;
  // Must run before the filtering: it writes whole rows and would put unfiltered pixels back over
  // the results.
  CopyPlane(src, src_stride, dst, dst_stride, kChannels * width, height);
  // At height 4, rows 1 and 2 are both ring rows and the loop between them is empty; a plane of
  // height 3 stays a plain copy.
  if (width < 3 || height < 4) return 0;
  const auto ring_row = [&](int32_t y) {
    for (int32_t b = kChannels; b < kChannels * (width - 1); ++b)
      dst[static_cast<ptrdiff_t>(y) * dst_stride + b] =
          Gauss3x3At(src + static_cast<ptrdiff_t>(y) * src_stride + b, src_stride, kChannels);
  };
  ring_row(1);
  for (int32_t y = 2; y <= height - 3; ++y) {
    const uint8_t* in = src + static_cast<ptrdiff_t>(y) * src_stride;
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    for (int32_t c = 0; c < kChannels; ++c)
      out[kChannels + c] = Gauss3x3At(in + kChannels + c, src_stride, kChannels);
    // The 5x5 kernel reaches two pixels to each side. With three channels and width 6, b runs from
    // 6 to 11, and the furthest read, 11 + 6, is byte 17, the row's last.
    for (int32_t b = 2 * kChannels; b < kChannels * (width - 2); ++b)
      out[b] = Gauss5x5At(in + b, src_stride, kChannels);
    const int32_t last = kChannels * (width - 2);
    for (int32_t c = 0; c < kChannels; ++c)
      out[last + c] = Gauss3x3At(in + last + c, src_stride, kChannels);
  }
  ring_row(height - 2);
  return 0;
}

// Gives each inner pixel the minimum of its neighbourhood and leaves the border as copied; a
// height of 2 or less makes the row loop empty.
template <bool kFivePoint>
int32_t TencrossScalar(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                       int32_t width, int32_t height) {
  if (!PlanesUsable(src, src_stride, dst, dst_stride, width)) return -1;
  CopyPlane(src, src_stride, dst, dst_stride, width, height);
  if (width <= 2) return 0;
  for (int32_t y = 1; y <= height - 2; ++y) {
    const uint8_t* in = src + static_cast<ptrdiff_t>(y) * src_stride;
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    for (int32_t x = 1; x <= width - 2; ++x) out[x] = TencrossMinAt(in + x, src_stride, kFivePoint);
  }
  return 0;
}

}  // namespace

int32_t gauss5x5_u8c1_scalar(const uint8_t* src, int32_t src_stride, uint8_t* dst,
                             int32_t dst_stride, uint16_t width, uint16_t height) {
  return GaussScalar<1>(src, src_stride, dst, dst_stride, width, height);
}

// Width counts pixels but strides count bytes, so a width of 100 needs strides of at least 300.
int32_t gauss5x5_u8c3_scalar(const uint8_t* src, int32_t src_stride, uint8_t* dst,
                             int32_t dst_stride, uint16_t width, uint16_t height) {
  return GaussScalar<3>(src, src_stride, dst, dst_stride, width, height);
}

int32_t tencross_min3_u8_scalar(const uint8_t* src, int32_t src_stride, uint8_t* dst,
                                int32_t dst_stride, uint16_t width, uint16_t height) {
  return TencrossScalar<false>(src, src_stride, dst, dst_stride, width, height);
}

int32_t tencross_min5_u8_scalar(const uint8_t* src, int32_t src_stride, uint8_t* dst,
                                int32_t dst_stride, uint16_t width, uint16_t height) {
  return TencrossScalar<true>(src, src_stride, dst, dst_stride, width, height);
}
