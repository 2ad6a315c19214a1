// YUV range row functions and the kernels that turn a luma-only image into
// 4:2:0 with neutral chroma.
#include <cstring>

#include "algutils/ScaleConvertKernels.h"
#include "algutils/common/ScaleConvertMaps.h"

namespace algutils {
namespace scale_convert_range {

using namespace scale_convert_maps;

// All three modes map chroma 128 to itself, so the neutral value needs no mapping per mode:
// FromJpeg gives (128 * 1799 + 33792) >> 11 = 128 and ToJpeg gives (112 * 4663 + 2048) >> 12 =
// 128.
constexpr uint8_t kNeutralChroma = 128;

template <class Mode>
inline void LumaRow(uint8_t* dst, const uint8_t* src, int32_t count) {
  // This has to come before the memcpy: a negative count cast to size_t would become a huge
  // length.
  if (count <= 0) return;
  if constexpr (Mode::kKeepsValues) {
    // Mode::Luma is the identity here, so the bytes are copied whole; memcpy requires that dst and
    // src do not overlap.
    std::memcpy(dst, src, static_cast<size_t>(count));
    return;
  }
  // The results fit a byte without a further clamp. FromJpeg takes 0 to 270336 >> 14 = 16 and 255
  // to 235; ToJpeg takes 16 and below to 0, and 235 and above to 255.
  for (int32_t x = 0; x < count; ++x) dst[x] = static_cast<uint8_t>(Mode::Luma(src[x]));
}

// U and V share one map, so count is a number of bytes and an interleaved row can be passed as
// well as a single plane. With N = 1 each sample is mapped on its own; FromJpeg takes 0 to 16 and
// 255 to 240.
template <class Mode>
inline void ChromaRow(uint8_t* dst, const uint8_t* src, int32_t count) {
  if (count <= 0) return;
  if constexpr (Mode::kKeepsValues) {
    std::memcpy(dst, src, static_cast<size_t>(count));
    return;
  }
  for (int32_t x = 0; x < count; ++x)
    dst[x] = static_cast<uint8_t>(Mode::template Chroma<1>(src[x]));
}

// Both luma rows first, upper then lower, then the chroma of the band.
template <class Mode, bool kSemiPlanar>
inline void LumaToYuv420(const uint8_t* const* src, const int32_t* src_step, uint8_t* const* dst,
                         const int32_t* dst_step, int32_t width) {
  if (width <= 0) return;
  LumaRow<Mode>(dst[0], src[0], width);
  // The second row is read and written on every call, so both images must have two luma rows from
  // the given pointers on.
  LumaRow<Mode>(dst[0] + dst_step[0], src[0] + src_step[0], width);
  // One chroma row serves the two luma rows, so dst_step[1] is not needed. For width 6 the
  // interleaved row gets 6 bytes (three pairs) and the planar form 3 bytes in each plane. As U and
  // V are equal, the interleaved result is the same for either order.
  if (kSemiPlanar) {
    std::memset(dst[1], kNeutralChroma, static_cast<size_t>(width));
  } else {
    std::memset(dst[1], kNeutralChroma, static_cast<size_t>(width / 2));
    std::memset(dst[2], kNeutralChroma, static_cast<size_t>(width / 2));
  }
}

}  // namespace scale_convert_range

// Serves chroma rows as well as luma rows, since keeping values is the same copy for both;
// YuvRangeTable lists it twice.
void CopyPlaneRow(uint8_t* dst, const uint8_t* src, int32_t count) {
  scale_convert_range::LumaRow<scale_convert_maps::KeepRange>(dst, src, count);
}
void YRowFromJpeg(uint8_t* dst, const uint8_t* src, int32_t count) {
  scale_convert_range::LumaRow<scale_convert_maps::FromJpeg>(dst, src, count);
}
void YRowToJpeg(uint8_t* dst, const uint8_t* src, int32_t count) {
  scale_convert_range::LumaRow<scale_convert_maps::ToJpeg>(dst, src, count);
}
void UVRowFromJpeg(uint8_t* dst, const uint8_t* src, int32_t count) {
  scale_convert_range::ChromaRow<scale_convert_maps::FromJpeg>(dst, src, count);
}
void UVRowToJpeg(uint8_t* dst, const uint8_t* src, int32_t count) {
  scale_convert_range::ChromaRow<scale_convert_maps::ToJpeg>(dst, src, count);
}

void Cvt_Y_to_YUV420_default(const uint8_t* const* src, const int32_t* src_step,
                             uint8_t* const* dst, const int32_t* dst_step, int32_t width) {
  scale_convert_range::LumaToYuv420<scale_convert_maps::KeepRange, false>(src, src_step, dst,
                                                                          dst_step, width);
}
void Cvt_Y_to_YUV420_from_jpeg(const uint8_t* const* src, const int32_t* src_step,
                               uint8_t* const* dst, const int32_t* dst_step, int32_t width) {
  scale_convert_range::LumaToYuv420<scale_convert_maps::FromJpeg, false>(src, src_step, dst,
                                                                         dst_step, width);
}
void Cvt_Y_to_YUV420_to_jpeg(const uint8_t* const* src, const int32_t* src_step,
                             uint8_t* const* dst, const int32_t* dst_step, int32_t width) {
  scale_convert_range::LumaToYuv420<scale_convert_maps::ToJpeg, false>(src, src_step, dst, dst_step,
                                                                       width);
}
// Only dst[0] and dst[1] are used by the interleaved kernels, so a destination with two planes is
// enough.
void Cvt_Y_to_YUV420SP_default(const uint8_t* const* src, const int32_t* src_step,
                               uint8_t* const* dst, const int32_t* dst_step, int32_t width) {
  scale_convert_range::LumaToYuv420<scale_convert_maps::KeepRange, true>(src, src_step, dst,
                                                                         dst_step, width);
}
void Cvt_Y_to_YUV420SP_from_jpeg(const uint8_t* const* src, const int32_t* src_step,
                                 uint8_t* const* dst, const int32_t* dst_step, int32_t width) {
  scale_convert_range::LumaToYuv420<scale_convert_maps::FromJpeg, true>(src, src_step, dst,
                                                                        dst_step, width);
}
void Cvt_Y_to_YUV420SP_to_jpeg(const uint8_t* const* src, const int32_t* src_step,
                               uint8_t* const* dst, const int32_t* dst_step, int32_t width) {
  scale_convert_range::LumaToYuv420<scale_convert_maps::ToJpeg, true>(src, src_step, dst, dst_step,
                                                                      width);
}

}  // namespace algutils
