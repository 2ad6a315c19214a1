// The common threshold driver of the acceleration units.
#include "algutils/ImgThresh_common.h"

#include <cstdio>
#include <cstring>

#include "alg_module_log.h"
#include "algutils/SyncMatrix.h"

namespace algutils {
namespace {

constexpr const char* kThreshSource = "AlgBaseFunc/src/algutils/common/ImgThresh_common";
// Fixed name for the log lines. Refuse is a separate function, so __func__ there would not give
// the driver's name.
constexpr const char* kFunction = "img_thresh";
// Highest accepted mode; both the mode check of the driver and the mid-mode test in
// check_thresh_param end at it.
constexpr int32_t kLastMode = QVIVS_ALG_UTILS_THRESH_MODE_ORI_MID_ORI;
// Element types up to 32F have kernels; the check text names the first
// type without one.
constexpr int32_t QVIVS_ALG_SYNCMAT_64F = QVOP_MATRIX_64F;

// Logs and hands back -2 in one expression, so a check can be written as a single return.
int32_t Refuse(const char* condition) {
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kThreshSource, kFunction,
             "check parameter \"%s\" failed!\n", condition);
  return -2;
}

// The texts name the described matrices "src" and "dst".
#define THRESH_CHECK(condition, text)      \
  do {                                     \
    if (!(condition)) return Refuse(text); \
  } while (0)

struct ValueRange {
  float low;
  float high;
};

// Value range of each element type with a kernel, in table order.
constexpr ValueRange kRanges[kThreshKernelTypes] = {
    {0.0f, 255.0f},     // 8U
    {-127.0f, 127.0f},  // 8S
    {0.0f, 65535.0f},   // 16U
    {0.0f, 32767.0f},   // 16S
    {0.0f, 32767.0f},   // 32S
    {0.0f, 32767.0f},   // 32F
};

// The geometry arrays the kernel receives.
struct PairArrays {
  // Parallel arrays: slot i of each one describes pair i. Their size is fixed, which is why the
  // driver must reject a larger `num` before filling them.
  void* src_addr[kThreshMaxNum];
  void* dst_addr[kThreshMaxNum];
  void* src_hw[kThreshMaxNum];
  void* dst_hw[kThreshMaxNum];
  int32_t src_w[kThreshMaxNum];
  int32_t src_h[kThreshMaxNum];
  int32_t src_stride[kThreshMaxNum];
  int32_t dst_w[kThreshMaxNum];
  int32_t dst_h[kThreshMaxNum];
  int32_t dst_stride[kThreshMaxNum];
};

// Declares the source as read and the destination as written, on the device or the host side. The
// driver calls it for each pair before it asks for that pair's addresses.
void DeclareAccess(void* src, void* dst, int32_t mem_side) {
  if (mem_side == kThreshMemSideDevice) {
    QVIVS_ALG_SyncMatrix_Read_HW(src);
    QVIVS_ALG_SyncMatrix_Write_HW(dst);
  } else {
    QVIVS_ALG_SyncMatrix_Read(src);
    QVIVS_ALG_SyncMatrix_Write(dst);
  }
}

}  // namespace

img_thresh_base_param_t MakeThreshBaseParam(const qvivs_alg_utils_thresh_param_tag& ctrl) {
  // The copy below takes the 48 bytes as they are, so the base record must begin with the same
  // twelve words in the same order. This assertion notices a change in the size of the control
  // record, but not a reordering of its fields.
  static_assert(sizeof(ctrl) == 12 * 4, "twelve control words");
  img_thresh_base_param_t base{};
  std::memcpy(&base, &ctrl, sizeof(ctrl));
  return base;
}

void img_thresh_mat_info(void* matrix, img_thresh_mat_info_t* info, int32_t mem_side) {
  *info = img_thresh_mat_info_t{};
  // The handle is tested before the cast below. An invalid one gets -2 as type and dimension
  // count, while the sizes and addresses stay zero.
  if (!QVIVS_ALG_SyncMatrix_Is_Valid(matrix)) {
    info->pix_type = -2;
    info->dims = -2;
    return;
  }
  const auto* m = static_cast<const SyncMatrix*>(matrix);
  info->pix_type = QVIVS_ALG_SyncMatrix_Type(matrix);
  info->dims = QVIVS_ALG_SyncMatrix_Ndims(matrix);
  // Index 1 is the width and index 0 the height, both of the active area and not of the whole
  // allocation.
  info->img_w = m->active_length(1);
  info->img_h = m->active_length(0);
  const int32_t element = QVIVS_ALG_SyncMatrix_ElementSize(matrix);
  // Turns the row step from bytes into elements: a step of 1920 bytes with 4-byte elements gives
  // 480. The guard avoids a division by zero when no element size is known.
  info->stride = element > 0 ? QVIVS_ALG_SyncMatrix_Step(matrix) / element : 0;
  // The address is taken at the start of the active area, so a kernel can begin at offset 0 and
  // walk by the stride.
  const int index[SyncMatrix::max_dim] = {m->active_start(0), m->active_start(1)};
  info->addr = QVIVS_ALG_SyncMatrix_Ptr2(matrix, index);
  // On the host side hw_addr keeps its zero from the reset above.
  if (mem_side == kThreshMemSideDevice) info->hw_addr = QVIVS_ALG_SyncMatrix_Ptr2_HW(matrix, index);
}

// Returns 0 when the parameters fit, otherwise a code for the reason; the driver turns any
// non-zero code into its own -2.
int32_t check_thresh_param(const img_thresh_base_param_t* p, float low, float high) {
  const uint32_t mode = static_cast<uint32_t>(p->mode);
  // Equal limits pass; only a maximum below the minimum is refused. The unsigned mode makes a
  // negative one very large, so it matches neither mode test here.
  if (mode == QVIVS_ALG_UTILS_THRESH_MODE_BINARY && p->max_value < p->min_value) {
    std::printf("ALG_UTILS_THRESH_MODE_BINARY require max %f > min %f\n", p->max_value,
                p->min_value);
    return -1000;
  }
  if (mode >= QVIVS_ALG_UTILS_THRESH_MODE_MIN_MID_MAX && mode <= kLastMode &&
      p->thresh_high < p->thresh_low) {
    std::printf("ALG_UTILS_THRESH_MODE_ORI_MID_ORI thres high %f > thresh low %f\n", p->thresh_high,
                p->thresh_low);
    return -1001;
  }
  // All five values must fit the range whatever the mode, so even one that a mode has no use for
  // can cause a refusal. For 8U a value of 300 gives -2, and for 8S a value of -128 gives -1.
  const float values[] = {p->thresh_high, p->thresh_low, p->min_value, p->max_value, p->mid_value};
  for (float value : values) {
    // A NaN fits no range: it is refused as lying below it.
    if (value > high) {
      std::printf("value %f is not in [%f %f]\n", value, low, high);
      return -2;
    }
    // The negated form matters: `value < low` is false for a NaN and would let it through.
    if (!(value >= low)) {
      std::printf("value %f is not in [%f %f]\n", value, low, high);
      return -1;
    }
  }
  return 0;
}

int32_t img_thresh(void* const* src, void* const* dst, uint32_t num, img_thresh_arg_t arg) {
  img_thresh_base_param_t param = arg.base_param;
  img_thresh_kernel_fn table[kThreshKernelTypes] = {};
  // Without a table all entries stay null, and the call ends with -1 when the kernel is picked.
  if (arg.thresh_kernel_table != nullptr)
    std::memcpy(table, arg.thresh_kernel_table, sizeof(table));

  // Must come before the loop, which writes one slot per pair into the fixed arrays.
  if (num > kThreshMaxNum) {
    std::printf("too many num %d,this num is larger than 32!\n", static_cast<int>(num));
    return -2;
  }

  PairArrays arrays{};
  // These defaults matter for num 0: the loop does not run, the parameters are checked against the
  // 8U range, and the 8U kernel is called with a count of 0.
  int32_t src_type = QVOP_MATRIX_8U;
  int32_t dst_type = QVOP_MATRIX_8U;
  int32_t flag_type = QVOP_MATRIX_8U;
  for (uint32_t i = 0; i < num; ++i) {
    DeclareAccess(src[i], dst[i], arg.mem_side);
    img_thresh_mat_info_t s{};
    img_thresh_mat_info_t d{};
    img_thresh_mat_info(src[i], &s, arg.mem_side);
    img_thresh_mat_info(dst[i], &d, arg.mem_side);
    // An invalid handle passes this test, since its type of -2 is below the limit; the dimension
    // check further down is what catches it.
    THRESH_CHECK(s.pix_type < QVIVS_ALG_SYNCMAT_64F, "src.pix_type < QVIVS_ALG_SYNCMAT_64F");
    THRESH_CHECK(s.img_w == d.img_w, "src.img_w == dst.img_w");
    THRESH_CHECK(s.img_h == d.img_h, "src.img_h == dst.img_h");
    // An invalid handle describes as dimension count -2 and stops here.
    THRESH_CHECK(s.dims == 2, "src.dims == 2");
    THRESH_CHECK(s.dims == d.dims, "src.dims == dst.dims");
    THRESH_CHECK(s.pix_type == d.pix_type, "src.pix_type == dst.pix_type");
    arrays.src_addr[i] = s.addr;
    arrays.dst_addr[i] = d.addr;
    arrays.src_hw[i] = s.hw_addr;
    arrays.dst_hw[i] = d.hw_addr;
    arrays.src_w[i] = s.img_w;
    arrays.src_h[i] = s.img_h;
    arrays.src_stride[i] = s.stride;
    arrays.dst_w[i] = d.img_w;
    arrays.dst_h[i] = d.img_h;
    arrays.dst_stride[i] = d.stride;
    src_type = s.pix_type;
    dst_type = d.pix_type;
    // The first pair sets the type for the whole call, because a single kernel handles all pairs.
    // With 8U first and 16U second, the check below refuses at i = 1.
    if (i == 0) flag_type = src_type;
    THRESH_CHECK(flag_type == src_type, "flag_type == src_type");
  }

  // Checked here because check_thresh_param does not reject unknown modes. The unsigned comparison
  // covers negative modes as well.
  if (static_cast<uint32_t>(param.mode) > static_cast<uint32_t>(kLastMode)) {
    std::printf("not support thresh mode %d [%d -%d]\n", param.mode, 0, kLastMode);
    return Refuse("check_thresh_param(&(param.base_param), src_type) == 0");
  }
  // Valid matrices have no negative type codes; the table is indexed by it.
  if (src_type < 0 || src_type >= kThreshKernelTypes) return -1;
  const ValueRange range = kRanges[src_type];
  if (check_thresh_param(&param, range.low, range.high) != 0)
    return Refuse("check_thresh_param(&(param.base_param), src_type) == 0");

  if (src_type != dst_type) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kThreshSource, kFunction,
               "src type %d and dst type %d not support!\n", src_type, dst_type);
    return -1;
  }
  // An element type without a kernel in the table is answered with -1, not with the -2 of a bad
  // parameter.
  const img_thresh_kernel_fn kernel = table[src_type];
  if (kernel == nullptr) return -1;
  // `param` is a local copy, so the types are filled in for the kernel without changing anything
  // the caller holds.
  param.src_type = src_type;
  param.dst_type = dst_type;
  return kernel(arrays.src_addr, arrays.dst_addr, arrays.src_hw, arrays.dst_hw, arrays.src_w,
                arrays.src_h, arrays.src_stride, arrays.dst_w, arrays.dst_h, arrays.dst_stride, num,
                param);
}

}  // namespace algutils
