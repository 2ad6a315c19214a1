/*
 * Runs the region proposal step of a detection network as a registered node, turning score and box
 * delta maps into a list of regions. Parsing allocates a handle with the parameters and stores it
 * in the shared node record, where the other callbacks find it. Create may be called several times
 * while inputs are still unbound; it then supplies missing matrices and creates the proposal
 * operation. Process lets that operation write an internal region matrix and copies the result to
 * output 0. Destroy releases what the node made itself, while matrices bound by others are left
 * alone.
 */
#include "node/ProposalNode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "node/RegisterNodeShare.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvop_matrix.h"
#include "qvop_nnx.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace proposal_node {

constexpr int kBottoms = 3;

// Lives from NodeParse to Destroy, owned through p_shared->handle. The named matrix fields are
// plain references; ownership is recorded only in the created list, so a matrix taken from another
// node's blob must not be added there.
struct ProposalNodeHandle {
  qvivs_alg_utils_proposal_param_tag proposal_param{};
  qvop_matrix_t bottom_score = nullptr;
  qvop_matrix_t bottom_anchor = nullptr;  // the box deltas
  qvop_matrix_t bottom_im_info = nullptr;
  qvop_matrix_t top_roi = nullptr;
  qvop_matrix_t top_score = nullptr;
  // Counts Create calls that pass the input number check; it decides when waiting for inputs ends.
  int32_t create_count = 0;
  void* proposal_handle = nullptr;
  std::vector<qvop_matrix_t> created;  // destroyed by Destroy, in order
  // Also entered in the created list, so it needs no destroy call of its own.
  qvop_matrix_t regions = nullptr;     // written by the proposal operation
  // proposal_param points into these two arrays, so they must stay allocated as long as the
  // parameters are used.
  float* ratio = nullptr;
  float* scale = nullptr;
};

// Gives null both for a missing record and for a node that was not parsed or is already destroyed,
// so callers need a single test.
ProposalNodeHandle* HandleOf(qvop_nnx_register_node_share_t* p_shared) {
  return p_shared != nullptr ? static_cast<ProposalNodeHandle*>(p_shared->handle) : nullptr;
}

// Also fits a half-parsed handle, since free accepts null. It does not touch the matrices or the
// proposal operation; Destroy has to release those first.
void FreeHandle(ProposalNodeHandle* h) {
  std::free(h->ratio);
  std::free(h->scale);
  delete h;
}

// A float or integer array at `key` as floats in *values (malloc'd), its
// count in *count. False after the key's error line.
bool ReadFloats(qvop_nnx_register_node_share_t* p_shared, const char* key, const char* missing,
                const char* no_memory, float** values, uint32_t* count) {
  NodeParamValue v;
  if (!read_register_param(p_shared, key, &v) ||
      (v.type != QVOP_NNX_PARAM_FLOAT_ARRAY && v.type != QVOP_NNX_PARAM_INT_ARRAY)) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "ProposalNode_NodeParse", "%s", missing);
    return false;
  }
  // A negative count is treated as empty. At least one element is allocated even then, because
  // malloc(0) may return null and would be mistaken for lack of memory.
  const size_t n = static_cast<size_t>(std::max(v.count, 0));
  *values = static_cast<float*>(std::malloc(std::max<size_t>(n, 1) * sizeof(float)));
  if (*values == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "ProposalNode_NodeParse", "%s", no_memory);
    return false;
  }
  // Integer arrays are converted element by element, so {1, 2} is stored as {1.0, 2.0}.
  for (size_t i = 0; i < n; ++i) {
    (*values)[i] = v.type == QVOP_NNX_PARAM_FLOAT_ARRAY
                       ? static_cast<const float*>(v.value.array)[i]
                       : static_cast<float>(static_cast<const int32_t*>(v.value.array)[i]);
  }
  *count = static_cast<uint32_t>(n);
  return true;
}

// An integer key, or `fallback` when it is missing or of another type.
int32_t IntOr(qvop_nnx_register_node_share_t* p_shared, const char* key, int32_t fallback) {
  NodeParamValue v;
  if (!read_register_param(p_shared, key, &v) || v.type != QVOP_NNX_PARAM_INT) return fallback;
  return v.value.i;
}

// The type must match exactly: an integer 1 stored under a float key is not converted but yields
// the fallback.
float FloatOr(qvop_nnx_register_node_share_t* p_shared, const char* key, float fallback) {
  NodeParamValue v;
  if (!read_register_param(p_shared, key, &v) || v.type != QVOP_NNX_PARAM_FLOAT) return fallback;
  return v.value.f;
}

// A dense 32F matrix of `sizes` kept in the created list and counted.
int MakeKept(qvop_nnx_register_node_share_t* p_shared, ProposalNodeHandle* h,
             std::initializer_list<int> sizes, qvop_matrix_t* out) {
  qvop_matrix_t m = nullptr;
  const int ret = QVOP_Matrix_Create2(&m, static_cast<int>(sizes.size()), sizes.begin(), nullptr,
                                      QVOP_MATRIX_32F, nullptr, nullptr, 0);
  if (ret != 0 || m == nullptr) return -1;
  // From here on Destroy releases the matrix. A failed creation returns earlier, so the list holds
  // no null entries.
  h->created.push_back(m);
  add_register_mem(p_shared, register_matrix_bytes(m), false);
  *out = m;
  return 0;
}

// The image information that no node produces: every byte 0xFF.
int MakeImageInfo(qvop_nnx_register_node_share_t* p_shared, ProposalNodeHandle* h, int slot) {
  const int sizes[4] = {p_shared->batch, 4, 1, 1};
  qvop_matrix_t m = nullptr;
  int ret = QVOP_Matrix_Create2(&m, 4, sizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0);
  void* data = nullptr;
  // data stays null if creation, write access or the pointer lookup fails, so the single test
  // below covers all three.
  if (ret == 0 && m != nullptr && QVOP_Matrix_Write(m) == 0) data = QVOP_Matrix_Ptr2(m, nullptr);
  if (data == nullptr) {
    // The matrix is not in the created list yet, so it has to be released here or it would leak.
    if (m != nullptr) QVOP_Matrix_Destroy(m);
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "ProposalNode_Create",
                     "create Proposal node im_info failed! batch %d sz [%d %d %d %d]\n",
                     p_shared->batch, sizes[0], sizes[1], sizes[2], sizes[3]);
    return -2;
  }
  // With all bits set, each 32-bit float reads as NaN, so the contents cannot pass for real
  // picture sizes.
  std::memset(data, 0xFF, static_cast<size_t>(register_matrix_bytes(m)));
  add_register_mem(p_shared, register_matrix_bytes(m), false);
  h->created.push_back(m);
  h->bottom_im_info = m;
  // The empty input slot is filled too, so later readers of input_blob find the matrix there.
  p_shared->input_blob[slot] = m;
  return 0;
}

// Scores and deltas by the ratio of their dimension-0 steps: the delta map
// has four channels per anchor, the score map two at most.
void TellMapsApart(qvop_nnx_register_node_share_t* p_shared, ProposalNodeHandle* h) {
  qvop_matrix_t in0 = p_shared->input_blob[0];
  qvop_matrix_t in1 = p_shared->input_blob[1];
  const int s0 = QVOP_Matrix_Stepi(in0, 0);
  const int s1 = QVOP_Matrix_Stepi(in1, 0);
  // With 9 anchors the deltas have 36 channels and two-class scores 18. If the deltas come first
  // the quotient is 2 and the inputs are swapped; if they come second, 18 / 36 is 0 in integer
  // division and the order stands. The zero test guards the division.
  if (s1 != 0 && s0 / s1 == 2) {
    h->bottom_score = in1;
    h->bottom_anchor = in0;
  } else {
    h->bottom_score = in0;
    h->bottom_anchor = in1;
  }
}

// Output 0, the internal regions and (with two tops) output 1, each with
// rows for every picture of the batch.
int MakeOutputs(qvop_nnx_register_node_share_t* p_shared, ProposalNodeHandle* h) {
  // A batch of 2 with 300 regions kept gives 600 rows; a batch below 1 counts as one picture.
  const int rows = std::max(p_shared->batch, 1) * static_cast<int>(h->proposal_param.post_nms_topn);
  // An output already bound by another node is used as it is and stays out of the created list, so
  // Destroy will not release it.
  if (p_shared->output_blob[0] == nullptr) {
    qvop_matrix_t m = nullptr;
    if (MakeKept(p_shared, h, {rows, 5, 1, 1}, &m) != 0) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "ProposalNode_Create", "create Proposal matrix failed!!!\n");
      return -1;
    }
    p_shared->output_blob[0] = m;
  }
  h->top_roi = static_cast<qvop_matrix_t>(p_shared->output_blob[0]);
  // A region matrix from an earlier Create call is kept rather than made again.
  if (h->regions == nullptr && MakeKept(p_shared, h, {rows, 5}, &h->regions) != 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "ProposalNode_Create", "create Proposal matrix failed!!!\n");
    return -1;
  }
  // With a single output top_score remains null, and Process hands that null to the operation.
  if (p_shared->output_num >= 2) {
    if (p_shared->output_blob[1] == nullptr) {
      qvop_matrix_t m = nullptr;
      if (MakeKept(p_shared, h, {rows, 1, 1, 1}, &m) != 0) {
        NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "ProposalNode_Create",
                         "create Proposal matrix failed!!!\n");
        return -1;
      }
      p_shared->output_blob[1] = m;
    }
    h->top_score = static_cast<qvop_matrix_t>(p_shared->output_blob[1]);
  }
  return 0;
}

}  // namespace proposal_node

using proposal_node::ProposalNodeHandle;

// Clearing the struct first leaves every callback that is not assigned here null.
int ProposalNode_Register(RegisterNodeCallbacks* callbacks) {
  std::memset(callbacks, 0, sizeof(*callbacks));
  std::snprintf(callbacks->name, sizeof(callbacks->name), "%s", "Proposal");
  callbacks->NodeParse = &ProposalNode_NodeParse;
  callbacks->dump_params = &ProposalNode_dump_params;
  callbacks->Create = &ProposalNode_Create;
  callbacks->Destroy = &ProposalNode_Destroy;
  callbacks->Process = &ProposalNode_Process;
  return 0;
}

// The handle is published only after everything has been read, so a failed parse leaves
// p_shared->handle unchanged. Ratio and scale are mandatory; the other keys fall back to defaults.
int ProposalNode_NodeParse(qvop_nnx_register_node_share_t* p_shared) {
  using namespace proposal_node;
  auto* h = new (std::nothrow) ProposalNodeHandle();
  if (h == nullptr) return -1;
  clear_register_mem(p_shared);
  qvivs_alg_utils_proposal_param_tag& p = h->proposal_param;
  if (!ReadFloats(p_shared, "/ratio", "has no param ratio!\n", "has no ratio\n", &h->ratio,
                  &p.ratio_size) ||
      !ReadFloats(p_shared, "/scale", "has no param scale!\n", "has no scale\n", &h->scale,
                  &p.scale_size)) {
    // Releases the ratio array as well when only the scale was missing.
    FreeHandle(h);
    return -1;
  }
  p.ratio = h->ratio;
  p.scale = h->scale;
  const int32_t feat_stride = IntOr(p_shared, "/feat_stride", 16);
  const int32_t pre = IntOr(p_shared, "/pre_nms_topn", 6000);
  const int32_t post = IntOr(p_shared, "/post_nms_topn", 300);
  // Values below 1 are tested while still signed and replaced by the default, as if the key were
  // missing. Cast directly, -1 would become a huge unsigned count.
  p.feat_stride = static_cast<uint32_t>(feat_stride < 1 ? 16 : feat_stride);
  p.pre_nms_topn = static_cast<uint32_t>(pre < 1 ? 6000 : pre);
  p.post_nms_topn = static_cast<uint32_t>(post < 1 ? 300 : post);
  p.nms_thresh = FloatOr(p_shared, "/nms_thresh", 0.7f);
  p.base_size = static_cast<uint32_t>(IntOr(p_shared, "/base_size", 8));
  p.min_size = static_cast<uint32_t>(IntOr(p_shared, "/min_size", 16));
  p.only_positive = static_cast<uint32_t>(IntOr(p_shared, "/only_positive", 0));
  // The first operand is widened so the sum cannot wrap at 32 bits. Three ratios and three scales
  // count as 24 bytes.
  add_register_mem(p_shared, (uint64_t{p.ratio_size} + p.scale_size) * sizeof(float), false);
  p_shared->handle = h;
  return 0;
}

// Prints to standard output and treats a missing handle as nothing to print. Process calls it on
// each run while print_params is set.
int ProposalNode_dump_params(qvop_nnx_register_node_share_t* p_shared) {
  ProposalNodeHandle* h = proposal_node::HandleOf(p_shared);
  if (h == nullptr) return 0;
  const qvivs_alg_utils_proposal_param_tag& p = h->proposal_param;
  std::printf("feat_stride\t:%d\n", static_cast<int>(p.feat_stride));
  std::printf("base_size\t:%d\n", static_cast<int>(p.base_size));
  std::printf("min_size\t:%d\n", static_cast<int>(p.min_size));
  std::printf("pre_nms_topn\t:%d\n", static_cast<int>(p.pre_nms_topn));
  std::printf("post_nms_topn\t:%d\n", static_cast<int>(p.post_nms_topn));
  std::printf("nms_thresh\t:%f\n", static_cast<double>(p.nms_thresh));
  std::printf("only_positive\t:%d\n", static_cast<int>(p.only_positive));
  std::printf("ratio\t\t:");
  for (uint32_t i = 0; i < p.ratio_size; ++i)
    std::printf("%0.2f,", static_cast<double>(p.ratio[i]));
  std::printf("\n");
  std::printf("scale:\t\t:");
  for (uint32_t i = 0; i < p.scale_size; ++i)
    std::printf("%0.2f,", static_cast<double>(p.scale[i]));
  std::printf("\n");
  return 0;
}

// Returning 0 does not mean the node is ready; the created flag tells that. It stays 0 while
// inputs are awaited.
int ProposalNode_Create(qvop_nnx_register_node_share_t* p_shared) {
  using namespace proposal_node;
  ProposalNodeHandle* h = HandleOf(p_shared);
  if (h == nullptr) return -1;
  // The slots below are read and filled up to the third: fewer bottoms
  // would put the image information past the input array.
  NNX_CHECK_TEXT(p_shared->input_num == kBottoms, "p_shared->input_num == 3");
  void** in = p_shared->input_blob;
  ++h->create_count;
  // The first four calls give up quietly when any of the three inputs is unbound. From the fifth
  // call on the node carries on with what is there.
  if (h->create_count <= 4) {
    const bool maps_bound = in[0] != nullptr && in[1] != nullptr;
    if (in[2] == nullptr || !maps_bound) {
      p_shared->created = 0;
      return 0;
    }
  }
  p_shared->created = 1;
  int bound = 0;
  int last_unbound = -1;
  int info_input = -1;
  for (int i = 0; i < kBottoms; ++i) {
    if (in[i] == nullptr) {
      last_unbound = i;
      continue;
    }
    ++bound;
    if (QVOP_Matrix_Stepi(in[i], 0) == 3) info_input = i;
  }
  // Image information can be made up, but scores and deltas cannot, so at least two inputs must be
  // bound.
  if (bound < 2) {
    NNX_LOGE("Proposal cant find score and box,check bottom!\n");
    return -1;
  }
  if (bound == 2 && info_input < 0) {
    const int ret = MakeImageInfo(p_shared, h, last_unbound);
    if (ret != 0) return ret;
    TellMapsApart(p_shared, h);
  }
  if (MakeOutputs(p_shared, h) != 0) return -1;
  // The map height and width must be in the parameters before the operation is created, because it
  // receives them in that call.
  h->proposal_param.bottom_item_h = static_cast<uint32_t>(QVOP_Matrix_Size(in[0], 2));
  h->proposal_param.bottom_item_w = static_cast<uint32_t>(QVOP_Matrix_Size(in[0], 3));
  if (QVIVS_ALG_Proposal_Create(p_shared->alg_utils_handle, &h->proposal_handle,
                                h->proposal_param) != 0) {
    // Reset so that Destroy does not release an operation that was never created.
    h->proposal_handle = nullptr;
    NNX_LOGE("ALG_Proposal_Create failed!\n");
    return -1;
  }
  add_register_mem(p_shared, QVIVS_ALG_Proposal_GetMemSize(h->proposal_handle), false);
  return 0;
}

int ProposalNode_Process(qvop_nnx_register_node_share_t* p_shared) {
  ProposalNodeHandle* h = proposal_node::HandleOf(p_shared);
  if (h == nullptr) return -1;
  if (p_shared->print_params != 0) {
    ProposalNode_dump_params(p_shared);
    std::printf("bottom_item_w\t:%d\n", static_cast<int>(h->proposal_param.bottom_item_w));
    std::printf("bottom_item_h\t:%d\n", static_cast<int>(h->proposal_param.bottom_item_h));
  }
  // The regions go to the node's own matrix first; output 0 may belong to another node and differ
  // in size.
  int ret =
      QVIVS_ALG_Proposal_Process(p_shared->alg_utils_handle, h->proposal_handle, h->bottom_score,
                                 h->bottom_anchor, h->bottom_im_info, h->regions, h->top_score);
  if (ret < 0) {
    NNX_LOGE("ALG_Utils_Proposal failed %d!!!!\n", ret);
    return -1;
  }
  int start = 0;
  int n = 0;
  // The active range of dimension 0 tells how many rows hold regions this time; it is passed on to
  // the output below.
  ret = QVOP_Matrix_GetActiveRange(h->regions, 0, &start, &n);
  if (ret != 0) {
    NNX_LOGE("Matrix_GetActiveRange :%p failed %d!!!!\n", static_cast<void*>(h->regions), ret);
    return -1;
  }
  qvop_matrix_t out = h->top_roi;
  QVOP_Matrix_Read(h->regions);
  QVOP_Matrix_Write(out);
  const void* from = QVOP_Matrix_Ptr2(h->regions, nullptr);
  void* to = QVOP_Matrix_Ptr2(out, nullptr);
  if (from == nullptr || to == nullptr) return -1;
  // An output bound by another node may be larger than the region matrix.
  const uint64_t bytes = std::min(register_matrix_bytes(out), register_matrix_bytes(h->regions));
  // Copies the full extent of the smaller matrix, not only the active rows: 300 rows of 5 floats
  // are 6000 bytes even if just 120 are in use.
  std::memcpy(to, from, static_cast<size_t>(bytes));
  // Readers of the output learn the number of regions from this range, so it must be set on every
  // run.
  ret = QVOP_Matrix_SetActiveRange(out, 0, 0, n);
  if (ret != 0) {
    NNX_LOGE("Matrix_SetActiveRange :%p failed %d!!!!\n", static_cast<void*>(out), ret);
    return -1;
  }
  return 0;
}

// A node without a handle counts as destroyed, so a second call returns 0 at once.
int ProposalNode_Destroy(qvop_nnx_register_node_share_t* p_shared) {
  ProposalNodeHandle* h = proposal_node::HandleOf(p_shared);
  if (h == nullptr) return 0;
  for (qvop_matrix_t m : h->created) {
    const int ret = QVOP_Matrix_Destroy(m);
    NNX_CHECK_TEXT(ret == QVOP_NNX_SOK, "QVOP_NNX_SOK == ret");
  }
  h->created.clear();
  // The operation may be missing if Create never got that far. It goes before the handle, whose
  // ratio and scale arrays were passed to it by pointer.
  if (h->proposal_handle != nullptr) QVIVS_ALG_Proposal_Destroy(h->proposal_handle);
  proposal_node::FreeHandle(h);
  p_shared->handle = nullptr;
  return 0;
}

}  // namespace NNX
}  // namespace QVOP
