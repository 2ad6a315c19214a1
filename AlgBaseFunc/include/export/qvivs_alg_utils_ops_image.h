// Image copy, flip, resize and colour conversion of the algorithm-utility
// interface, on images (qvop_image.h) and on picture matrices.
//
// Results as every algorithm-utility operation: -2 for a failed check
// (logged as "check parameter \"<condition>\" failed!\n" under
// "AlgBaseFunc"), else the dispatch's result: 0 (or the answering unit's
// type when the handle reports unit types), -1 when every unit refused, or
// a single-unit kernel's negative code (MatrixCvtColor, ConvertCS,
// InterPolate). BilinearResize refuses an unsupported colour-space pair
// with -1. No locks are taken.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qvop_image.h"
#include "qvop_matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

// Control record of ImageFlip, 32 bytes.
typedef struct qvivs_alg_utils_image_flip_param_tag {
  int32_t vertical_flip;    // 0 or 1
  int32_t horizontal_flip;  // 0 or 1
  int32_t src_roi;          // 1: flip the source's region of interest
  int32_t dst_roi;          // 1: into the destination's region of interest
  int32_t reserved[4];      // 0
} qvivs_alg_utils_image_flip_param_tag;

// Control record of MatrixCvtColor, read by the kernels only.
typedef struct qvivs_alg_utils_cvt_color_param_tag {
  int32_t code;  // 0 RGB->Lab, 1 BGR->Lab, 2 RGB->HSV, 3 BGR->HSV, 4 HSV->RGB, 5 HSV->BGR
  int32_t reserved0[3];
  const float* coeffs;   // Lab: 3 x 3 RGB-to-XYZ matrix or NULL; HSV: non-NULL full hue range
  const float* whitept;  // Lab: white point X, Y, Z or NULL
} qvivs_alg_utils_cvt_color_param_tag;

// Control record of RotateImage; only the mode is read here.
#define QVIVS_ALG_UTILS_ROTATE_MODE_NUM 5
typedef struct qvivs_alg_utils_rotate_image_param_tag {
  int32_t mode;  // 0 to QVIVS_ALG_UTILS_ROTATE_MODE_NUM - 1
} qvivs_alg_utils_rotate_image_param_tag;

// Control record of LinearMapping: v x scale + bias, out-of-range values
// treated by the wrap mode.
#define QVIVS_ALG_UTILS_DATA_WRAP_MODE_ZIGZAG 2
#define QVIVS_ALG_UTILS_DATA_WRAP_MODE_NUMBER 3
typedef struct qvivs_alg_utils_linear_mapping_param_tag {
  float scale;
  float bias;
  int32_t reserved0;
  int32_t wrap_mode;  // below QVIVS_ALG_UTILS_DATA_WRAP_MODE_NUMBER
} qvivs_alg_utils_linear_mapping_param_tag;

#define QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR 0
#define QVIVS_ALG_UTILS_INTERP_MODE_NEAREST 1

// Control record of InterPolate (4-D 32F tensors N, C, H, W), 24 bytes.
typedef struct qvivs_alg_utils_interpolate_param_tag {
  int32_t out_h;          // output height when scale is 0, 1 to 8192
  int32_t out_w;          // output width when scale is 0, 1 to 8192
  float scale;            // > 0: output size = (int)(input size x scale)
  int32_t interp_method;  // BILINEAR or NEAREST
  int32_t align_corners;  // 0 or 1
  int32_t align_mode;     // 0 or 1, bilinear only
} qvivs_alg_utils_interpolate_param_tag;

// Control record of PlateGrayEdge, 32 bytes.
typedef struct qvivs_alg_utils_plate_gray_edge_param_tag {
  int32_t src_cs;  // source colour space: YUV420, Y, YUV420SP(_VU), RGB, RGBP, BGRP or ARGB
  int32_t normalize_range;  // 0 or 1
  int32_t reserved[6];      // 0
} qvivs_alg_utils_plate_gray_edge_param_tag;

// Flips num 8-bit images (or their regions) into destinations of the same
// size and colour space.
int QVIVS_ALG_Utils_ImageFlip(void* handle, void* const* src, uint32_t num, void** dst,
                              const qvivs_alg_utils_image_flip_param_tag* ctrl);
// Copies each source's region of interest into the destination's.
int QVIVS_ALG_Utils_ImageCopy(void* handle, void* const* src, uint32_t num, void** dst);
// Bilinear resize of num 8-bit images (src_roi / dst_roi 1: their regions);
// equal colour spaces, or a YUV 4:2:0 source into a Y destination; any
// other pair -1.
int QVIVS_ALG_Utils_BilinearResize(void* handle, void* const* src, uint32_t num, void** dst,
                                   int32_t src_roi, int32_t dst_roi);
// Resize and colour conversion in one pass; dst comes first. scale_mode:
// "default", "bilinear", "nearest", "bicubic", "area"; csc_mode: "default",
// "from_jpeg", "to_jpeg"; NULL means "default".
int QVIVS_ALG_Utils_ResizeWithCS(void* handle, void** dst, void* const* src, uint32_t num,
                                 const char* scale_mode, const char* csc_mode);
// Resizes 8-bit matrices (8UC1 to 8UC3, 2 to 4 dimensions) and 4-D 32F
// tensors (method: their align_corners) into the destinations' sizes. A
// mixed list is done matrix by matrix; a failure stops it with -2, the
// earlier matrices keeping their new content.
int QVIVS_ALG_Utils_MatrixResize(void* handle, void* const* src, uint32_t num, void** dst,
                                 int32_t method);
// Resizes 4-D 32F tensors (N, C, H, W) in their last two dimensions.
int QVIVS_ALG_Utils_InterPolate(void* handle, void* const* src, uint32_t num, void** dst,
                                const qvivs_alg_utils_interpolate_param_tag* interpolate_param);
// Colour-model conversion of 2-D 8UC3 matrices.
int QVIVS_ALG_Utils_MatrixCvtColor(void* handle, void* const* src, uint32_t num, void** dst,
                                   const qvivs_alg_utils_cvt_color_param_tag* ctrl);
// Colour-space conversion of num 8-bit images (csc_mode 0 to 3); every
// source has the colour space of src[0], every destination that of dst[0].
int QVIVS_ALG_Utils_ConvertCS(void* handle, void* const* src, uint32_t num, void** dst,
                              int32_t src_roi, int32_t dst_roi, int32_t csc_mode);
// Grey edge map of a licence-plate picture tensor (N, C, H, W); src may be
// NULL, the kernels then work on dst alone.
int QVIVS_ALG_Utils_PlateGrayEdge(void* handle, void* src, void* dst,
                                  const qvivs_alg_utils_plate_gray_edge_param_tag* ctrl);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(qvivs_alg_utils_image_flip_param_tag) == 32, "flip size");
static_assert(sizeof(qvivs_alg_utils_interpolate_param_tag) == 24, "interpolate size");
static_assert(sizeof(qvivs_alg_utils_plate_gray_edge_param_tag) == 32, "plate size");
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
// The target's layout: two 4-byte pointers after the code and three words.
static_assert(offsetof(qvivs_alg_utils_cvt_color_param_tag, coeffs) == 16, "coeffs offset");
static_assert(offsetof(qvivs_alg_utils_cvt_color_param_tag, whitept) == 20, "whitept offset");
static_assert(sizeof(qvivs_alg_utils_cvt_color_param_tag) == 24, "cvt color size");
#endif
#endif
