// Network input preparation of the algorithm-utility interface: up to 512
// 8U camera images, each optionally cropped, resized into whole batch slots
// or destination rectangles of a 4-D (N, C, H, W) or 5-D destination tensor,
// converted to the network's colour layout and element type.
//
// The operation checks its arguments in a fixed order; the first failed
// check is logged ("check parameter \"<condition>\" failed!\n" under
// "AlgBaseFunc") and returns -2 before any data is touched. Otherwise the
// result of the handle's dispatch is returned: 0 (or the answering unit's
// type when the handle reports unit types), -1 when every unit refused.
#pragma once

#include <stdint.h>

#include "qvivs_pic_img.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

// Rectangle with 32-bit inclusive corners.
typedef struct QVOP_Rect_t {
  qvivs_point_t ul;
  qvivs_point_t lr;
} QVOP_Rect_t;

// Meaning of the rectangle array (dst_rect_flag).
#define QVIVS_ALG_UTILS_CNNPRE_RECT_SRC 0      // src_num source crops, or NULL
#define QVIVS_ALG_UTILS_CNNPRE_RECT_DST 1      // src_num destination rectangles
#define QVIVS_ALG_UTILS_CNNPRE_RECT_SRC_DST 2  // src_num crops, then src_num destinations

// Control record of CnnPreProcess, 64 bytes.
typedef struct qvivs_alg_utils_cnnpre_param_tag {
  int32_t dst_cs;           // destination layout, a QVOP_IVS_COLORSPACE_* code
  uint32_t disable_roi;     // 1: sources without a crop are read whole
  int32_t src_alignment;    // written by the kernels
  uint32_t dst_rect_flag;   // QVIVS_ALG_UTILS_CNNPRE_RECT_*
  uint32_t dst_fill_flag;   // 1: fill around destination rectangles
  uint32_t dst_matrix_num;  // 0: dst is one matrix; else dst is a list (one per YUV plane)
  int32_t reserved[10];     // 0
} qvivs_alg_utils_cnnpre_param_tag;

// Destination element kinds (dest_data_type); DEFAULT is refused.
#define CNN_PREPROCESS_DEST_DEFAULT 0
#define CNN_PREPROCESS_DEST_FLOAT32 1  // 32F
#define CNN_PREPROCESS_DEST_INT8 2     // 8U or 8S
#define CNN_PREPROCESS_DEST_Q12 3      // 32S with Q value 12
#define CNN_PREPROCESS_DEST_FLOAT16 4  // 16F

// Pre-processing parameter, 128 bytes on every build; each pointer sits in
// an 8-byte slot whose low word holds it on the target. Zero the record and
// set size to sizeof(CNNPreProcessParam).
typedef struct CNNPreProcessParam {
  int32_t size;
  int32_t mean_mode;
  union {
    const float* mean;
    uint64_t mean_slot;
  };
  int32_t norm_mode;
  int32_t reserved0;
  union {
    void* reserved_ptr;
    uint64_t reserved_ptr_slot;
  };
  int32_t reserved1[2];
  int32_t fixed_scale;  // used by the kernels when csc_param is NULL
  int32_t reserved2;
  union {
    // Colour-conversion record of the image calls (128 bytes; word 3 is
    // is_fixed_scale), or NULL.
    const void* csc_param;
    uint64_t csc_param_slot;
  };
  union {
    const float* normalize_value;
    uint64_t normalize_value_slot;
  };
  int32_t dest_data_type;  // CNN_PREPROCESS_DEST_*
  int32_t reserved3[15];
} CNNPreProcessParam;

// Prepares src_num images into dst (a matrix, or with ctrl->dst_matrix_num
// a list of that many matrices). src_rect is read as ctrl->dst_rect_flag
// says. ctrl->src_alignment is written by the kernels.
int QVIVS_ALG_Utils_CnnPreProcess(void* handle, void* const* src_image, const QVOP_Rect_t* src_rect,
                                  uint32_t src_num, void* dst, const CNNPreProcessParam* param,
                                  qvivs_alg_utils_cnnpre_param_tag* ctrl);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVIVS_ALG_UTILS_CNNPRE_CHECK_ static_assert
#else
#include <stddef.h>
#define QVIVS_ALG_UTILS_CNNPRE_CHECK_ _Static_assert
#endif
QVIVS_ALG_UTILS_CNNPRE_CHECK_(sizeof(QVOP_Rect_t) == 16, "rectangle size");
QVIVS_ALG_UTILS_CNNPRE_CHECK_(sizeof(qvivs_alg_utils_cnnpre_param_tag) == 64, "control size");
QVIVS_ALG_UTILS_CNNPRE_CHECK_(sizeof(CNNPreProcessParam) == 128, "parameter size");
QVIVS_ALG_UTILS_CNNPRE_CHECK_(offsetof(CNNPreProcessParam, mean_slot) == 8, "mean slot");
QVIVS_ALG_UTILS_CNNPRE_CHECK_(offsetof(CNNPreProcessParam, fixed_scale) == 40, "fixed scale");
QVIVS_ALG_UTILS_CNNPRE_CHECK_(offsetof(CNNPreProcessParam, csc_param_slot) == 48, "csc_param slot");
QVIVS_ALG_UTILS_CNNPRE_CHECK_(offsetof(CNNPreProcessParam, normalize_value_slot) == 56,
                              "normalize slot");
QVIVS_ALG_UTILS_CNNPRE_CHECK_(offsetof(CNNPreProcessParam, dest_data_type) == 64, "dest_data_type");
#undef QVIVS_ALG_UTILS_CNNPRE_CHECK_
