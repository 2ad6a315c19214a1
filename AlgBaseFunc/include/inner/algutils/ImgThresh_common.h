// The common threshold driver of the acceleration units: checks up to 32
// matrix pairs and the rule's values against the element type's range,
// gathers the addresses and geometry of every matrix and calls the unit's
// per-type kernel once for the whole list.
#pragma once

#include <stdint.h>

#include "qvivs_alg_utils_ops_thresh.h"

namespace algutils {

constexpr uint32_t kThreshMaxNum = 32;
constexpr int kThreshKernelTypes = 6;  // 8U, 8S, 16U, 16S, 32S, 32F
constexpr int32_t kThreshMemSideDevice = 2;

// The 31 words handed to a per-type kernel: the twelve fields of the
// control record, the element-type pair, then zeros.
struct img_thresh_base_param_t {
  int32_t mode;
  float thresh_high;
  float thresh_low;
  float min_value;
  float mid_value;
  float max_value;
  int32_t extra[6];  // the control record's last six fields, unchanged
  int32_t src_type;  // word 12, set by the driver
  int32_t dst_type;  // word 13, set by the driver
  int32_t zero[17];
};
static_assert(sizeof(img_thresh_base_param_t) == 31 * 4, "31 words");

// The twelve control fields followed by 19 zero words.
img_thresh_base_param_t MakeThreshBaseParam(const qvivs_alg_utils_thresh_param_tag& ctrl);

// A per-type kernel: host and device addresses, geometry arrays of 32
// entries (the first num used), the count and the parameter words.
using img_thresh_kernel_fn = int32_t (*)(void* const* src_addr, void* const* dst_addr,
                                         void* const* src_hw_addr, void* const* dst_hw_addr,
                                         const int32_t* src_w, const int32_t* src_h,
                                         const int32_t* src_stride, const int32_t* dst_w,
                                         const int32_t* dst_h, const int32_t* dst_stride,
                                         uint32_t num, img_thresh_base_param_t base_param);

struct img_thresh_arg_t {
  img_thresh_base_param_t base_param;
  const img_thresh_kernel_fn* thresh_kernel_table;  // kThreshKernelTypes entries, each may be null
  int32_t mem_side;  // 2: device access and device addresses; else host
};

// What the driver reads of one matrix.
struct img_thresh_mat_info_t {
  int32_t img_w;   // active length of dimension 1
  int32_t img_h;   // active length of dimension 0
  int32_t stride;  // row step in elements
  int32_t pix_type;
  int32_t dims;
  void* addr;     // host address of the first active element
  void* hw_addr;  // device address of it (memory side 2), else null
};

// Describes `matrix`; an invalid handle gives type and dimension count -2.
void img_thresh_mat_info(void* matrix, img_thresh_mat_info_t* info, int32_t mem_side);

// 0 when the rule's values fit [low, high]; -1000 / -1001 for a broken band
// order, -2 / -1 for a value above / below the range (printed on stdout).
int32_t check_thresh_param(const img_thresh_base_param_t* p, float low, float high);

// Thresholds num pairs: 0 or the kernel's result; -2 for a failed check
// (more than 32 pairs, shapes, types, values); -1 for a missing kernel.
int32_t img_thresh(void* const* src, void* const* dst, uint32_t num, img_thresh_arg_t arg);

}  // namespace algutils
