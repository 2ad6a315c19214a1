// The NEON unit's resizing of 8-bit pictures and matrices: one plane
// resampler over single-precision coordinate maps, bilinear on 12-bit
// weights or nearest, with NEON row kernels for 1 to 3 interleaved bytes.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"

namespace algutils {

// Resizes each source picture (its region with src_roi) into its
// destination (region with dst_roi): i420, gray, rgb24, nv12, nv21, rgb24p,
// bgr24, bgr24p, and a 4:2:0 source into a gray destination (luma). 0, or
// -1 at the first pair it does not serve (sides below 2, below 4 for 4:2:0
// destinations, rows over 65535 bytes, another layout) or whose working
// memory in the scratch buffer of `self` (an AlgUtilsACCUnit, kept between
// calls) cannot be had, earlier pairs written.
int32_t AlgUtilsImageResize_arm(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                                int32_t src_roi, int32_t dst_roi);

// Resizes each 8-bit matrix of 1 to 3 channels (2-D, or the planes of 3-D
// and 4-D matrices) into its destination's size: method 0 bilinear, 1
// nearest. 0, or -1 at the first pair it does not serve (another type or
// dimension count, unequal plane counts, a missing address, rows over 65535
// bytes, a bilinear source of one column or row, working memory that the
// scratch buffer of `self` cannot give), earlier pairs written.
int32_t AlgUtilsMatrixResize_arm(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                                 int32_t method);

// One plane: widths and heights in pixels, steps in bytes, 1 to 3 bytes a
// pixel; mode 0 bilinear (needs 2 source columns and rows), 1 nearest, any
// other mode writes nothing. Source rows up to 65535 bytes.
void ResizePlane_arm(const uint8_t* src, int src_step, int src_width, int src_height, uint8_t* dst,
                     int dst_step, int dst_width, int dst_height, int channels, int mode);
void ResizeBilinearPlaneC1_arm(const uint8_t* src, int src_step, int src_width, int src_height,
                               uint8_t* dst, int dst_step, int dst_width, int dst_height);
void ResizeBilinearPlaneC2_arm(const uint8_t* src, int src_step, int src_width, int src_height,
                               uint8_t* dst, int dst_step, int dst_width, int dst_height);
// The two halves over given coordinate maps (one source x per destination
// column, one source y per destination row).
void ResizeBilinearPlane_arm(const uint8_t* src, int src_step, int src_width, int src_height,
                             uint8_t* dst, int dst_step, int dst_width, int dst_height,
                             int channels, const float* x_map, const float* y_map);
void ResizeNearestPlane_arm(const uint8_t* src, int src_step, int src_width, int src_height,
                            uint8_t* dst, int dst_step, int dst_width, int dst_height, int channels,
                            const float* x_map, const float* y_map);

// Row kernels: destination pixel i of `width` blends bytes offsets[i] and
// offsets[i] + channels of `top` and `bottom` with weights (4096 - wx, wx)
// across and (4096 - wy, wy) down, rounded at 2^24.
using BilinearRowFn = void (*)(const uint8_t* top, const uint8_t* bottom, uint8_t* dst,
                               const uint16_t* offsets, const uint16_t* weights, int width,
                               uint16_t wy);
void BilinearRowC1_arm(const uint8_t* top, const uint8_t* bottom, uint8_t* dst,
                       const uint16_t* offsets, const uint16_t* weights, int width, uint16_t wy);
void BilinearRowC2_arm(const uint8_t* top, const uint8_t* bottom, uint8_t* dst,
                       const uint16_t* offsets, const uint16_t* weights, int width, uint16_t wy);
void BilinearRowC3_arm(const uint8_t* top, const uint8_t* bottom, uint8_t* dst,
                       const uint16_t* offsets, const uint16_t* weights, int width, uint16_t wy);
extern const BilinearRowFn BilinearRow_arm[3];

}  // namespace algutils
