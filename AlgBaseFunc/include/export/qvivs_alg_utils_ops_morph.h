// Morphology, median filtering, connected-component labelling and contours
// of the algorithm-utility interface, on single-channel 2-D matrices.
//
// Every operation checks its arguments in a fixed order; the first failed
// check is logged ("check parameter \"<condition>\" failed!\n" under
// "AlgBaseFunc") and returns -2 before any data is touched. Otherwise the
// result of the handle's dispatch is returned: 0 (or the answering unit's
// type when the handle reports unit types), -1 when every unit refused, or
// a single-unit kernel's negative code (MedianBlur, CCL). No locks are
// taken; the caller's objects belong to one thread for the call.
#pragma once

#include <stdint.h>

#include "qvop_buffer.h"
#include "qvop_matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

// Control record of Dilate and Erode, 48 bytes on every build.
typedef struct qvivs_alg_utils_dilate_erode_param_tag {
  union {
    const uint8_t* mask;  // kernel_x x kernel_y bytes, row by row (1 or 255: in
                          // the element); NULL: the full rectangle
    uint64_t mask_slot;   // the pointer sits in the low word on the target
  };
  int32_t kernel_x;      // 1 to 15
  int32_t kernel_y;      // 1 to 15
  int32_t point_x;       // anchor, -1: the centre (odd kernel size then)
  int32_t point_y;       // anchor, -1: the centre (odd kernel size then)
  int32_t binary_value;  // 0 to 255; non-zero requires 8U matrices
  int32_t reserved[5];   // 0
} qvivs_alg_utils_dilate_erode_param_tag;

// Border modes of the median filter; only COPY is accepted.
#define QVIVS_ALG_UTILS_BLUR_BORDER_MODE_COPY 2
#define QVIVS_ALG_UTILS_BLUR_BORDER_MODE_SRC_BORDER 3

// Largest median-filter kernel side; larger sizes are refused before the
// template is read.
#define QVIVS_ALG_UTILS_MEDIANBLUR_MAX_KERNEL 255

// Control record of MedianBlur, 48 bytes on every build.
typedef struct qvivs_alg_utils_medianblur_param_tag {
  union {
    const uint8_t* templates;  // kernel_x x kernel_y bytes, row by row
                               // (non-zero: selected), or NULL
    uint64_t templates_slot;   // the pointer sits in the low word on the target
  };
  int32_t mode;         // border mode 0 to 3; only 2 (copy) is accepted
  int32_t kernel_x;     // window width, 1 to QVIVS_ALG_UTILS_MEDIANBLUR_MAX_KERNEL
  int32_t kernel_y;     // window height, same bound
  int32_t point_x;      // anchor, negative: the centre
  int32_t point_y;      // anchor, negative: the centre
  int32_t reserved[5];  // 0
} qvivs_alg_utils_medianblur_param_tag;

// Contour retrieval modes (FLOODFILL ends the range and is refused).
#define QVIVS_ALG_UTILS_CONTOUR_RETR_EXTERNAL 0
#define QVIVS_ALG_UTILS_CONTOUR_RETR_LIST 1
#define QVIVS_ALG_UTILS_CONTOUR_RETR_CCOMP 2
#define QVIVS_ALG_UTILS_CONTOUR_RETR_TREE 3
#define QVIVS_ALG_UTILS_CONTOUR_RETR_FLOODFILL 4
// Contour approximation methods.
#define QVIVS_ALG_UTILS_CONTOUR_APPROX_NONE 1
#define QVIVS_ALG_UTILS_CONTOUR_APPROX_SIMPLE 2
#define QVIVS_ALG_UTILS_CONTOUR_APPROX_TC89_L1 3
#define QVIVS_ALG_UTILS_CONTOUR_APPROX_TC89_KCOS 4

typedef struct qvivs_alg_utils_find_contours_param_tag {
  int32_t mode;      // retrieval mode, 0 to 3
  int32_t method;    // approximation method, 1 to 4
  int32_t offset_x;  // added to every point by the kernel
  int32_t offset_y;
  int32_t reserved[4];  // 0
} qvivs_alg_utils_find_contours_param_tag;

// One contour in the kernel's work buffer, 32 bytes. The links are indices
// of other records of the same result, -1 for none.
typedef struct qvivs_alg_utils_contour_t {
  union {
    int32_t* points;  // x, y pairs, in the same buffer after the records
    uint64_t points_slot;
  };
  int32_t point_num;
  int32_t next;         // next contour at the same level
  int32_t prev;         // previous contour at the same level
  int32_t first_child;  // first contour nested directly inside
  int32_t parent;       // enclosing contour; -1 at the top level
  int32_t reserved;
} qvivs_alg_utils_contour_t;

// Result of FindContours, 32 bytes, written by the kernel.
typedef struct qvivs_alg_utils_find_contours_result_tag {
  union {
    qvivs_alg_utils_contour_t* contours;  // in the work buffer; NULL: none
    uint64_t contours_slot;
  };
  int32_t contour_num;
  int32_t reserved[5];
} qvivs_alg_utils_find_contours_result_tag;

// Per-label statistics written by CCL into the stats buffers, 32 bytes.
typedef struct qvivs_alg_utils_CCL_output_label_info_t {
  int32_t label;
  int16_t x_min;
  int16_t y_min;
  int16_t x_end;  // one past the rightmost column
  int16_t y_end;  // one past the bottom row
  int32_t area;
  int32_t reserved[4];
} qvivs_alg_utils_CCL_output_label_info_t;

// Result of MinAreaRect, 32 bytes.
typedef struct qvivs_alg_utils_rotated_rect_tag {
  float center_x;
  float center_y;
  float width;
  float height;
  float angle;  // degrees
  int32_t reserved[3];
} qvivs_alg_utils_rotated_rect_tag;

// Grey-level (binary_value 0) or binary dilation / erosion of num matrix
// pairs; src and dst point to arrays of num matrix handles.
int QVIVS_ALG_Utils_Dilate(void* handle, const void* src, uint32_t num, void* dst,
                           const qvivs_alg_utils_dilate_erode_param_tag* ctrl);
int QVIVS_ALG_Utils_Erode(void* handle, const void* src, uint32_t num, void* dst,
                          const qvivs_alg_utils_dilate_erode_param_tag* ctrl);
// Median filter of num 8U or 32F matrix pairs (other types are logged and
// still run); any border mode but COPY is refused with -2.
int QVIVS_ALG_Utils_MedianBlur(void* handle, const void* src, uint32_t num, void* dst,
                               const qvivs_alg_utils_medianblur_param_tag* ctrl);
// Labels the non-zero pixels of num 8U masks (connectivity 4 or 8) into the
// label matrices, one statistics record per kept component into stats.
int QVIVS_ALG_Utils_CCL(void* handle, void* const* src, uint32_t num, int32_t connectivity,
                        int32_t min_area, int32_t max_area, void** labels, void** stats);
// Contours of the non-zero pixels of an 8UC1 matrix, with buf as work space.
int QVIVS_ALG_Utils_FindContours(void* handle, void* src, void* buf,
                                 const qvivs_alg_utils_find_contours_param_tag* param,
                                 qvivs_alg_utils_find_contours_result_tag* result);
// Minimum-area rotated rectangle of a 32SC2 point matrix.
int QVIVS_ALG_Utils_MinAreaRect(void* handle, void* src, qvivs_alg_utils_rotated_rect_tag* rrect);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVIVS_ALG_UTILS_MORPH_CHECK_ static_assert
#else
#include <stddef.h>
#define QVIVS_ALG_UTILS_MORPH_CHECK_ _Static_assert
#endif
QVIVS_ALG_UTILS_MORPH_CHECK_(sizeof(qvivs_alg_utils_dilate_erode_param_tag) == 48, "dilate size");
QVIVS_ALG_UTILS_MORPH_CHECK_(offsetof(qvivs_alg_utils_dilate_erode_param_tag, kernel_x) == 8,
                             "mask slot");
QVIVS_ALG_UTILS_MORPH_CHECK_(sizeof(qvivs_alg_utils_medianblur_param_tag) == 48, "median size");
QVIVS_ALG_UTILS_MORPH_CHECK_(offsetof(qvivs_alg_utils_medianblur_param_tag, mode) == 8,
                             "templates slot");
QVIVS_ALG_UTILS_MORPH_CHECK_(sizeof(qvivs_alg_utils_find_contours_param_tag) == 32,
                             "contour parameter size");
QVIVS_ALG_UTILS_MORPH_CHECK_(sizeof(qvivs_alg_utils_contour_t) == 32, "contour size");
QVIVS_ALG_UTILS_MORPH_CHECK_(offsetof(qvivs_alg_utils_contour_t, point_num) == 8, "points slot");
QVIVS_ALG_UTILS_MORPH_CHECK_(offsetof(qvivs_alg_utils_contour_t, next) == 12, "contour next");
QVIVS_ALG_UTILS_MORPH_CHECK_(offsetof(qvivs_alg_utils_contour_t, prev) == 16, "contour prev");
QVIVS_ALG_UTILS_MORPH_CHECK_(offsetof(qvivs_alg_utils_contour_t, first_child) == 20,
                             "contour first child");
QVIVS_ALG_UTILS_MORPH_CHECK_(offsetof(qvivs_alg_utils_contour_t, parent) == 24, "contour parent");
QVIVS_ALG_UTILS_MORPH_CHECK_(sizeof(qvivs_alg_utils_find_contours_result_tag) == 32,
                             "contour result size");
QVIVS_ALG_UTILS_MORPH_CHECK_(offsetof(qvivs_alg_utils_find_contours_result_tag, contour_num) == 8,
                             "contours slot");
QVIVS_ALG_UTILS_MORPH_CHECK_(sizeof(qvivs_alg_utils_CCL_output_label_info_t) == 32,
                             "label statistics size");
QVIVS_ALG_UTILS_MORPH_CHECK_(sizeof(qvivs_alg_utils_rotated_rect_tag) == 32, "rectangle size");
#undef QVIVS_ALG_UTILS_MORPH_CHECK_
