// Plane geometry of the algorithm-utility interface: affine warps, point
// sets mapped through perspective matrices, transform estimation from point
// pairs and pyramidal Lucas-Kanade optical flow.
//
// Every operation checks its arguments in a fixed order; the first failed
// check is logged ("check parameter \"<condition>\" failed!\n" under
// "AlgBaseFunc") and returns -2 before any data is touched. Otherwise the
// result of the handle's dispatch is returned: 0 (or the answering unit's
// type when the handle reports unit types), -1 when every unit refused.
// No locks are taken; the caller's objects belong to one thread for the call.
#pragma once

#include <stdint.h>

#include "qvop_matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

// Interpolation of the warp: the only one is bilinear.
#ifndef QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR
#define QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR 0
#endif
// Flag bits of the warp control record.
#define QVIVS_ALG_UTILS_WARP_INTER_MASK 0x07   // interpolation, bits 0 to 2
#define QVIVS_ALG_UTILS_WARP_INVERSE_MAP 0x10  // M maps destination to source
#define QVIVS_ALG_UTILS_WARP_MATRIX_3X4 0x20   // M is 3 x 4; not with INVERSE_MAP
// Border types of the warp.
#define QVIVS_ALG_UTILS_BORDER_CONSTANT 0
#define QVIVS_ALG_UTILS_BORDER_REPLICATE 1

// Control record of WarpAffine, 64 bytes on every build.
typedef struct qvivs_alg_utils_warp_param_tag {
  uint32_t flags;         // interpolation and the two matrix bits above
  uint32_t borderType;    // CONSTANT or REPLICATE
  double borderValue[4];  // the constant border, per channel
  int32_t reserved[6];    // 0
} qvivs_alg_utils_warp_param_tag;

// Transform kinds of EstimateTransform and the size of M they fill.
#define QVIVS_ALG_UTILS_TRANSFORM_TYPE_HOMOGRAPHY 0      // M 3 x 3
#define QVIVS_ALG_UTILS_TRANSFORM_TYPE_AFFINE 1          // M 2 x 3
#define QVIVS_ALG_UTILS_TRANSFORM_TYPE_PARTIAL_AFFINE 2  // M 2 x 3, RANSAC only
#define QVIVS_ALG_UTILS_TRANSFORM_TYPE_NUM 3
// Estimation methods: 0 uses every point pair.
#define QVIVS_ALG_UTILS_ESTIMATE_METHOD_ALL_POINTS 0
#define QVIVS_ALG_UTILS_ESTIMATE_METHOD_RANSAC 1

// Parameter of EstimateTransform, 20 bytes.
typedef struct qvivs_alg_utils_estimate_transform_param_tag {
  int32_t type;                 // 0 to QVIVS_ALG_UTILS_TRANSFORM_TYPE_NUM - 1
  int32_t method;               // ALL_POINTS or RANSAC
  float ransacReprojThreshold;  // RANSAC: 0 or more
  float confidence;             // RANSAC: in [0, 1)
  int32_t maxIters;             // RANSAC: 0 or more
} qvivs_alg_utils_estimate_transform_param_tag;

// Largest pyramid level of the optical flow.
#define QVIVS_ALG_UTILS_PYRLK_MAX_LEVEL 5

// Control record of OpticalFlowPyrLK, 32 bytes.
typedef struct qvivs_alg_utils_opticalflow_pyrlk_param_tag {
  int32_t winSizeX;  // search window, odd, 3 or more
  int32_t winSizeY;
  uint32_t maxLevel;      // 0 to QVIVS_ALG_UTILS_PYRLK_MAX_LEVEL
  int32_t pyramidGiven;   // non-zero: maxLevel + 1 levels per image list
  int32_t maxCount;       // iterations; 0 or less: 30
  float epsilon;          // 0 or less: 0.01
  float minEigThreshold;  // negative: 0
  int32_t flags;          // 0
} qvivs_alg_utils_opticalflow_pyrlk_param_tag;

// Warps num 2-D matrices src[i] into dst[i] (same element type, any sizes)
// by the 2 x 3 (or, with WARP_MATRIX_3X4, 3 x 4) 32F or 64F matrix M[i].
int QVIVS_ALG_Utils_WarpAffine(void* handle, void* const* src, uint32_t num, void* const* M,
                               void** dst, const qvivs_alg_utils_warp_param_tag* ctrl);
// Maps num point matrices (2 or more channels of 32F or 64F per point)
// through M[i] of (dst channels + 1) x (src channels + 1) 32F or 64F.
int QVIVS_ALG_Utils_PerspectiveTransform(void* handle, void* const* src, uint32_t num,
                                         void* const* M, void** dst);
// Estimates M (3 x 3 or 2 x 3, 32F or 64F) from 32FC2 point pairs; mask, of
// the points' shape, may be NULL.
int QVIVS_ALG_Utils_EstimateTransform(void* handle, void* src, void* dst, void* mask, void* M,
                                      const qvivs_alg_utils_estimate_transform_param_tag* param);
// Tracks the 32FC2 points prev_pts from prev_img to next_img into next_pts;
// status (8U) receives 1 for a tracked point, err (32F, optional) the error.
// The image lists hold the level-0 8U image, or maxLevel + 1 levels with
// pyramidGiven, each level exactly half the one before.
int QVIVS_ALG_Utils_OpticalFlowPyrLK(void* handle, void* const* prev_img, void* const* next_img,
                                     void* prev_pts, void* next_pts, void* status, void* err,
                                     const qvivs_alg_utils_opticalflow_pyrlk_param_tag* ctrl);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVIVS_ALG_UTILS_GEOMETRY_CHECK_ static_assert
#else
#include <stddef.h>
#define QVIVS_ALG_UTILS_GEOMETRY_CHECK_ _Static_assert
#endif
QVIVS_ALG_UTILS_GEOMETRY_CHECK_(sizeof(qvivs_alg_utils_warp_param_tag) == 64, "warp size");
QVIVS_ALG_UTILS_GEOMETRY_CHECK_(offsetof(qvivs_alg_utils_warp_param_tag, borderValue) == 8,
                                "warp border value");
QVIVS_ALG_UTILS_GEOMETRY_CHECK_(offsetof(qvivs_alg_utils_warp_param_tag, reserved) == 40,
                                "warp reserved");
QVIVS_ALG_UTILS_GEOMETRY_CHECK_(sizeof(qvivs_alg_utils_estimate_transform_param_tag) == 20,
                                "estimate size");
QVIVS_ALG_UTILS_GEOMETRY_CHECK_(sizeof(qvivs_alg_utils_opticalflow_pyrlk_param_tag) == 32,
                                "optical flow size");
#undef QVIVS_ALG_UTILS_GEOMETRY_CHECK_
