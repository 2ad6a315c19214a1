// Thresholding of the algorithm-utility interface: every element of a list
// of 2-D single-plane matrices goes through one of eight band rules into a
// destination list of the same sizes and type.
//
// Results as every algorithm-utility operation: -2 for a failed check of
// the call (logged as "check parameter \"<condition>\" failed!\n"), else the
// dispatch's result (-1 when every unit refused, which includes the units'
// refusals of the matrices' types, shapes and the rule's values). No locks.
#pragma once

#include <stdint.h>

#include "qvop_matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

// Band rules: for an element v, low band v <= thresh_low, middle band
// thresh_low < v <= thresh_high, high band above.
#define QVIVS_ALG_UTILS_THRESH_MODE_BINARY 0       // min_value | max_value
#define QVIVS_ALG_UTILS_THRESH_MODE_ORI_MAX 1      // v | max_value
#define QVIVS_ALG_UTILS_THRESH_MODE_MIN_ORI 2      // min_value | v
#define QVIVS_ALG_UTILS_THRESH_MODE_MIN_MID_MAX 3  // min | mid | max
#define QVIVS_ALG_UTILS_THRESH_MODE_ORI_MID_MAX 4  // v | mid | max
#define QVIVS_ALG_UTILS_THRESH_MODE_MIN_MID_ORI 5  // min | mid | v
#define QVIVS_ALG_UTILS_THRESH_MODE_MIN_ORI_MAX 6  // min | v | max
#define QVIVS_ALG_UTILS_THRESH_MODE_ORI_MID_ORI 7  // v | mid | v

// Control record of Thresh, twelve 32-bit fields (48 bytes).
typedef struct qvivs_alg_utils_thresh_param_tag {
  int32_t mode;  // band rule 0 to 7
  float thresh_high;
  float thresh_low;
  float min_value;
  float mid_value;
  float max_value;
  int32_t reserved[6];  // passed on to the kernels unchanged
} qvivs_alg_utils_thresh_param_tag;

// Thresholds num matrix pairs (1 to 1024 here; the units take at most 32).
// The values must fit the element type: 8U [0, 255], 8S [-127, 127], 16U
// [0, 65535], 16S, 32S and 32F [0, 32767].
int QVIVS_ALG_Utils_Thresh(void* handle, void* const* src, uint32_t num, void** dst,
                           const qvivs_alg_utils_thresh_param_tag* ctrl);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(qvivs_alg_utils_thresh_param_tag) == 48, "thresh parameter size");
#else
_Static_assert(sizeof(qvivs_alg_utils_thresh_param_tag) == 48, "thresh parameter size");
#endif
