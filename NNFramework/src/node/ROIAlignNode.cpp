/*
 * Runs RoiAlign as a registered node: it samples a fixed-size grid of values for each region from
 * a feature map. Parsing stores the pooled size and scale in a handle kept in the shared node
 * record, and Create is repeated until both inputs and the output are bound. The operation writes
 * floats; when the output has another type, Process directs it to an intermediate matrix and
 * converts afterwards. Destroy releases the matrices the node made and then the handle.
 */
#include "node/ROIAlignNode.h"

#include <math.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "node/RegisterNodeShare.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvop_matrix.h"
#include "qvop_nnx.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace roi_align_node {

// Create calls that wait for other nodes to bind the blobs before the node
// makes a missing output itself.
constexpr int kWaitCalls = 5;

// Owned through p_shared->handle from NodeParse to Destroy. Matrices the node makes are owned by
// the created list alone; result merely refers to one of its entries.
struct RoiAlignHandle {
  int32_t feature_batch = 0;
  int32_t roi_max_num = 0;
  int32_t pooled_w = 0;
  int32_t pooled_h = 0;
  float spatial_scale = 1.0f;
  int32_t sampling_ratio = 0;
  qvop_matrix_t result = nullptr;  // 32F, when the output is not
  // Set to 1 together with result, so a nonzero value tells Process that the intermediate matrix
  // exists.
  int32_t convert = 0;
  // Counts every Create call on a parsed node, including those that only wait.
  int32_t create_count = 0;
  std::vector<qvop_matrix_t> created;
};

RoiAlignHandle* HandleOf(qvop_nnx_register_node_share_t* p_shared) {
  return p_shared != nullptr ? static_cast<RoiAlignHandle*>(p_shared->handle) : nullptr;
}

// Zero and negative values are refused because both numbers become dimensions of the output
// matrix. *out is written only on success.
bool ReadPooled(qvop_nnx_register_node_share_t* p_shared, const char* key, int32_t* out) {
  NodeParamValue v;
  if (!read_register_param(p_shared, key, &v) || v.type != QVOP_NNX_PARAM_INT || v.value.i < 1) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "RoiAlignNode_NodeParse", "get_param_value %s failed!!!!!!\n",
                     key);
    return false;
  }
  *out = v.value.i;
  return true;
}

// Dense steps of `sizes` for 4-byte elements.
void DenseSteps(int ndims, const int* sizes, int* steps) {
  // Works from the last dimension outwards: sizes {2, 3, 7, 7} give steps {588, 196, 28, 4} in
  // bytes.
  int step = 4;
  for (int d = ndims - 1; d >= 0; --d) {
    steps[d] = step;
    step *= sizes[d];
  }
}

// A 32F matrix shaped like `like`: its steps when they hold 4-byte
// elements densely along the last dimension, else dense steps.
int MakeFloatLike(qvop_matrix_t like, qvop_matrix_t* out) {
  const int ndims = QVOP_Matrix_Ndims(like);
  int st_new[5] = {0, 0, 0, 0, 0};
  // st_new has five entries, so the dimension count must be checked before the steps are copied
  // into it.
  NNX_CHECK_TEXT(ndims > 0 && ndims <= static_cast<int>(sizeof(st_new) / sizeof(int)),
                 "dims <= (qvop_sint32_t)(sizeof(st_new) / sizeof(int))");
  const int* sizes = QVOP_Matrix_Sizes(like);
  const int* steps = QVOP_Matrix_Steps(like);
  std::memcpy(st_new, steps, sizeof(int) * static_cast<size_t>(ndims));
  // True asks for the steps to be rebuilt. Steps made for 1- or 2-byte elements would be too small
  // for floats.
  bool dense = QVOP_Matrix_ElementSize(like) != 4;
  // Row padding also forces new steps: 7 elements of 4 bytes take 28 bytes, so a row step of 32
  // does not match.
  if (ndims == 4 && sizes[3] * steps[3] != steps[2]) dense = true;
  if (dense) DenseSteps(ndims, sizes, st_new);
  return QVOP_Matrix_Create2(out, ndims, sizes, st_new, QVOP_MATRIX_32F, nullptr, nullptr, 0);
}

// Needs both inputs and output 0 bound, since their types are queried without a null test; Create
// checks this before calling.
int Finish(qvop_nnx_register_node_share_t* p_shared, RoiAlignHandle* h) {
  p_shared->created = 1;
  NNX_LOGI("@@@@@@@@@@@@@@@@@  finish roi_align!\n");
  qvop_matrix_t output = p_shared->output_blob[0];
  if (QVOP_Matrix_Type(output) != QVOP_MATRIX_32F) {
    h->convert = 1;
    qvop_matrix_t result = nullptr;
    const int ret = MakeFloatLike(output, &result);
    if (ret != 0) {
      NNX_LOGE("RoiAlign create dst float mat error %d!\n", ret);
      return -1;
    }
    // Kept in two places on purpose: result for Process to write to, the created list for Destroy
    // to release.
    h->result = result;
    h->created.push_back(result);
    add_register_matrix_mem(p_shared, result);
  }
  for (int i = 0; i < 2; ++i) {
    qvop_matrix_t input = p_shared->input_blob[i];
    if (QVOP_Matrix_Type(input) == QVOP_MATRIX_32F) continue;
    qvop_matrix_t copy = nullptr;
    const int ret = MakeFloatLike(input, &copy);
    if (ret != 0) {
      NNX_LOGE(i == 0 ? "RoiAlign create src0 float mat error %d!\n"
                      : "RoiAlign create src1 float mat error %d!\n",
               ret);
      return -1;
    }
    h->created.push_back(copy);
    add_register_mem(p_shared, register_matrix_bytes(copy),
                     i == 1 && QVOP_Matrix_Has_Ptr_HW(copy) == 1);
    p_shared->input_blob[i] = copy;
  }
  return 0;
}

// Waiting is reported as success with created at 0, so the caller can tell it from an error and
// call Create again.
int Wait(qvop_nnx_register_node_share_t* p_shared) {
  p_shared->created = 0;
  NNX_LOGI("@@@@@@@@@@@@@@@@@ not finish roi_align!\n");
  return 0;
}

// Only the active rows of dimension 0 are converted, and the same count is set on the destination
// so its readers see equally many regions.
int ConvertToQ12(qvop_matrix_t result, qvop_matrix_t dst) {
  QVOP_Matrix_Read(result);
  QVOP_Matrix_Write(dst);
  int start = 0;
  int n = 0;
  QVOP_Matrix_GetActiveRange(result, 0, &start, &n);
  if (QVOP_Matrix_SetActiveRange(dst, 0, 0, n) != 0) {
    NNX_LOGE("Matrix_SetActiveRange failed!!!! dst dim0 :%p\n", dst);
    NNX_LOGE("data Convert error int32_q12\n");
    return -1;
  }
  const uint8_t* from = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(result, nullptr));
  uint8_t* to = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, nullptr));
  NNX_CHECK(from != nullptr && to != nullptr);
  const int s1 = QVOP_Matrix_Size(dst, 1);
  const int s2 = QVOP_Matrix_Size(dst, 2);
  const int s3 = QVOP_Matrix_Size(dst, 3);
  // Rounds the row step down to whole 4-byte elements, so 30 would become 28. Each matrix keeps
  // its own step, because their row padding may differ.
  const ptrdiff_t from_row = QVOP_Matrix_Stepi(result, 2) / 4 * 4;
  const ptrdiff_t to_row = QVOP_Matrix_Stepi(dst, 2) / 4 * 4;
  // Dimensions 0 to 2 are flattened into one row index; the product is formed in 64 bits so that
  // large shapes do not overflow an int.
  const int64_t rows = static_cast<int64_t>(n) * s1 * s2;
  for (int64_t r = 0; r < rows; ++r) {
    for (int x = 0; x < s3; ++x) {
      float f;
      // memcpy moves the bits without assuming alignment or breaking the aliasing rules, as a
      // pointer cast could.
      std::memcpy(&f, from + r * from_row + 4 * x, 4);
      const int32_t q = FloatToQ12(f);
      std::memcpy(to + r * to_row + 4 * x, &q, 4);
    }
  }
  return 0;
}

}  // namespace roi_align_node

using roi_align_node::RoiAlignHandle;

// Fixed point with 12 fraction bits: 1.5 becomes 6144. Scaling in double is exact, and the final
// cast cuts towards zero, so -1.75 steps become -1.
int32_t FloatToQ12(float value) {
  const double scaled = static_cast<double>(value) * 4096.0;
  // NaN has no integer value and fails both range tests below, so it must be caught before the
  // cast.
  if (isnan(scaled)) return 0;
  // Beyond the int32 range the truncation is undefined: saturate.
  if (scaled >= 2147483647.0) return 2147483647;
  // The minimum is written as a subtraction because 2147483648 does not fit an int literal.
  if (scaled <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(scaled);
}

int RoiAlignNode_Register(RegisterNodeCallbacks* callbacks) {
  std::memset(callbacks, 0, sizeof(*callbacks));
  std::snprintf(callbacks->name, sizeof(callbacks->name), "%s", "RoiAlign");
  callbacks->NodeParse = &RoiAlignNode_NodeParse;
  callbacks->dump_params = &RoiAlignNode_dump_params;
  callbacks->Create = &RoiAlignNode_Create;
  callbacks->Destroy = &RoiAlignNode_Destroy;
  callbacks->Process = &RoiAlignNode_Process;
  return 0;
}

// Pooled width, pooled height and spatial scale are mandatory, while the sampling ratio stays 0 if
// missing or not an integer. The handle is published last, so a failed parse leaves
// p_shared->handle unchanged.
int RoiAlignNode_NodeParse(qvop_nnx_register_node_share_t* p_shared) {
  auto* h = new (std::nothrow) RoiAlignHandle();
  if (h == nullptr) return -1;
  NodeParamValue v;
  // The && stops at the first bad key, so only that key is reported.
  bool ok = roi_align_node::ReadPooled(p_shared, "/pooled_w", &h->pooled_w) &&
            roi_align_node::ReadPooled(p_shared, "/pooled_h", &h->pooled_h);
  if (ok) {
    // A scale of 0 is accepted; a negative one is refused, and so is NaN, for which the comparison
    // is false.
    ok = read_register_param(p_shared, "/spatial_scale", &v) && v.type == QVOP_NNX_PARAM_FLOAT &&
         v.value.f >= 0.0f;
    if (!ok) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "RoiAlignNode_NodeParse",
                       "get_param_value /spatial_scale failed!!!!!!\n");
    } else {
      h->spatial_scale = v.value.f;
    }
  }
  if (!ok) {
    delete h;
    return -1;
  }
  if (read_register_param(p_shared, "/sampling_ratio", &v) && v.type == QVOP_NNX_PARAM_INT) {
    h->sampling_ratio = v.value.i;
  }
  clear_register_mem(p_shared);
  p_shared->handle = h;
  return 0;
}

int RoiAlignNode_dump_params(qvop_nnx_register_node_share_t* p_shared) {
  RoiAlignHandle* h = roi_align_node::HandleOf(p_shared);
  if (h == nullptr) return 0;
  NNX_LOGI("feature_batch\t:%d\n", h->feature_batch);
  NNX_LOGI("roi_max_num\t:%d\n", h->roi_max_num);
  NNX_LOGI("pooled_w\t:%d\n", h->pooled_w);
  NNX_LOGI("pooled_h\t:%d\n", h->pooled_h);
  NNX_LOGI("spatial_scale\t:%f\n", static_cast<double>(h->spatial_scale));
  NNX_LOGI("sampling_ratio\t:%d\n", h->sampling_ratio);
  return 0;
}

int RoiAlignNode_Create(qvop_nnx_register_node_share_t* p_shared) {
  RoiAlignHandle* h = roi_align_node::HandleOf(p_shared);
  if (h == nullptr) return -1;
  // The memory count restarts with each call; calls that merely wait create no matrices and so add
  // nothing to it.
  clear_register_mem(p_shared);
  ++h->create_count;
  // The node reads exactly a feature map and a region list.
  if (p_shared->input_num != 2) {
    NNX_LOGE("input num:%d error,it must be %d\n", p_shared->input_num, 2);
    return -1;
  }
  void** in = p_shared->input_blob;
  const bool inputs = in[0] != nullptr && in[1] != nullptr;
  // Calls 1 to 5 leave a missing output to other nodes; from the sixth the node makes its own.
  // Unbound inputs are waited for without limit, as the output size depends on them.
  if (h->create_count > roi_align_node::kWaitCalls && p_shared->output_blob[0] == nullptr &&
      inputs) {
    int start = 0;
    int regions = 0;
    int channels = 0;
    int ret = QVOP_Matrix_GetActiveRange(in[1], 0, &start, &regions);
    NNX_CHECK(ret == 0);
    ret = QVOP_Matrix_GetActiveRange(in[0], 1, &start, &channels);
    NNX_CHECK(ret == 0);
    // With 300 active regions, 256 channels and a 7x7 pooled size the output is {300, 256, 7, 7}.
    const int sizes[4] = {regions, channels, h->pooled_h, h->pooled_w};
    qvop_matrix_t out = nullptr;
    if (QVOP_Matrix_Create2(&out, 4, sizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0) != 0) {
      NNX_LOGE("create RoiAlign matrix failed!!!\n");
      return -1;
    }
    p_shared->output_blob[0] = out;
    h->created.push_back(out);
    add_register_matrix_mem(p_shared, out);
  }
  if (p_shared->output_blob[0] != nullptr && inputs) return roi_align_node::Finish(p_shared, h);
  return roi_align_node::Wait(p_shared);
}

int RoiAlignNode_Process(qvop_nnx_register_node_share_t* p_shared) {
  RoiAlignHandle* h = roi_align_node::HandleOf(p_shared);
  if (h == nullptr) return -1;
  if (p_shared->print_params != 0) RoiAlignNode_dump_params(p_shared);
  if (p_shared->input_num != 2) {
    NNX_LOGE("input num:%d error,it must be %d\n", p_shared->input_num, 2);
    return -1;
  }
  // Slot 0 is meant for the feature map and slot 1 for the region list, the order in which the
  // operation receives them.
  void* src[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    qvop_matrix_t m = p_shared->input_blob[i];
    int start = 0;
    int len0 = 0;
    int len1 = 0;
    if (QVOP_Matrix_GetActiveRange(m, 0, &start, &len0) != 0) {
      NNX_LOGE("Matrix_GetActiveRange failed!!!! input_blob dim0 :%p\n", m);
      return -1;
    }
    if (QVOP_Matrix_GetActiveRange(m, 1, &start, &len1) != 0) {
      NNX_LOGE("Matrix_GetActiveRange failed!!!! input_blob dim1 :%p\n", m);
      return -1;
    }
    // The inputs are told apart by shape, not position: a length of 4 or 5 in dimension 1 marks
    // the region list.
    src[len1 == 4 || len1 == 5 ? 1 : 0] = m;
  }
  qvivs_alg_utils_roialign_param_tag param;
  param.pooled_h = h->pooled_h;
  param.pooled_w = h->pooled_w;
  param.spatial_scale = h->spatial_scale;
  param.sampling_ratio = static_cast<uint32_t>(h->sampling_ratio);
  if (src[0] != nullptr) QVOP_Matrix_Read(src[0]);
  if (src[1] != nullptr) QVOP_Matrix_Read(src[1]);
  qvop_matrix_t output = p_shared->output_blob[0];
  if (output == nullptr) {
    NNX_LOGE("@@@@@@@@@@@@not get output_blob!!!\n");
    return -1;
  }
  QVOP_Matrix_Write(output);
  qvop_matrix_t dst = output;
  if (h->convert != 0) {
    int start = 0;
    int n = 0;
    if (QVOP_Matrix_GetActiveRange(src[1], 0, &start, &n) != 0) {
      NNX_LOGE("Matrix_GetActiveRange failed!!!! matrix_array[1] dim0 :%p\n", src[1]);
      return -1;
    }
    NNX_LOGI("get active n %d\n", n);
    // The region count must be on the intermediate matrix before the run; ConvertToQ12 later reads
    // it from there for the real output.
    if (QVOP_Matrix_SetActiveRange(h->result, 0, 0, n) != 0) {
      NNX_LOGE("Matrix_SetActiveRange failed!!!! matrix_dst dim0 :%p\n", h->result);
      return -1;
    }
    dst = h->result;
  }
  const int ret = QVIVS_ALG_Utils_RoiAlign(p_shared->alg_utils_handle, src, dst, &param);
  if (ret != 0) {
    NNX_LOGE("nnx ALG_Utils_RoiAlign failed %d!!!!\n", ret);
    return -1;
  }
  // Without conversion the operation has already written straight into the output.
  if (h->convert == 0) return 0;
  // Q12 output goes through the node's own saturating conversion; other types are left to the
  // library.
  if (QVOP_Matrix_Type(output) == QVOP_MATRIX_32S_Q12) {
    return roi_align_node::ConvertToQ12(h->result, output);
  }
  void* from[1] = {h->result};
  void* to[1] = {output};
  if (QVIVS_ALG_Utils_DataTypeConvert(p_shared->alg_utils_handle, from, 1, to) != 0) {
    NNX_LOGE("data Convert error\n");
    return -1;
  }
  return 0;
}

// Returns 0 at once when there is no handle, so a repeated call does nothing.
int RoiAlignNode_Destroy(qvop_nnx_register_node_share_t* p_shared) {
  RoiAlignHandle* h = roi_align_node::HandleOf(p_shared);
  if (h == nullptr) return 0;
  while (!h->created.empty()) {
    const int ret = QVOP_Matrix_Destroy(h->created.front());
    NNX_CHECK(QVOP_NNX_SOK == ret);
    // An entry leaves the list only after its matrix was destroyed, so the list does not keep
    // references to released matrices.
    h->created.erase(h->created.begin());
  }
  delete h;
  p_shared->handle = nullptr;
  return 0;
}

}  // namespace NNX
}  // namespace QVOP
