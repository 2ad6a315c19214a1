#include "node/AlgutilsNode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "node/RegisterNodeShare.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_matrix.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace algutils_node {

// Room of the weighted sum's input and weight arrays.
constexpr int kMaxWeightedInputs = 64;
constexpr size_t kWeightsBytes = kMaxWeightedInputs * sizeof(float);

// The node's handle: every matrix and buffer starts empty so that Destroy
// releases only what was made.
struct AlgutilsHandle {
  std::vector<qvop_matrix_t> created;  // destroyed by Destroy
  int32_t create_count = 0;
  // proposal_map_level, proposal_box_topN
  float kmin = 0.0f;
  float kmax = 0.0f;
  float s0 = 0.0f;
  float topN = 0.0f;
  // weights_sum
  std::vector<float> weights;
  qvop_matrix_t ws_output = nullptr;
  qvop_matrix_t ws_inputs[kMaxWeightedInputs] = {};
  qvivs_alg_utils_weighted_sum_param_tag ws_ctrl{};
  float* m_algutils_weights = nullptr;
  // softmax
  int32_t axis = 0;
  qvop_matrix_t softmax_output = nullptr;
  // matmul_with_yoloseg
  std::vector<int32_t> class_label;
  // tile
  int32_t tile_axis = 0;
  int32_t tiles = 0;
  qvop_matrix_t tile_input = nullptr;
  std::string alg_type;
};

AlgutilsHandle* HandleOf(qvop_nnx_register_node_share_t* p_shared) {
  return p_shared != nullptr ? static_cast<AlgutilsHandle*>(p_shared->handle) : nullptr;
}

qvivs_sdk_utils_mem_hdl MemHandleOf(qvop_nnx_register_node_share_t* p_shared) {
  return static_cast<qvivs_sdk_utils_mem_hdl>(p_shared->memory_handle);
}

// ---- Parse --------------------------------------------------------------------

// An integer key, stored as int or float; false after its error line.
template <typename T>
bool ReadIntKey(qvop_nnx_register_node_share_t* p_shared, const char* key, T* value) {
  NodeParamValue v;
  if (!read_register_param(p_shared, key, &v) || v.type != QVOP_NNX_PARAM_INT) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "AlgutilsNode_NodeParse", "get_param_value %s failed!!!!!!\n",
                     key);
    return false;
  }
  *value = static_cast<T>(v.value.i);
  return true;
}

bool ReadWeights(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  NodeParamValue v;
  if (!read_register_param(p_shared, "/weights", &v) || v.type != QVOP_NNX_PARAM_FLOAT_ARRAY) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "AlgutilsNode_NodeParse",
                     "get_param_value /weights failed!!!!!!\n");
    return false;
  }
  const float* values = static_cast<const float*>(v.value.array);
  h->weights.assign(values, values + v.count);
  return true;
}

// A missing list accepts every class; a list of another type fails.
bool ReadClassLabels(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  NodeParamValue v;
  if (!read_register_param(p_shared, "/class_label", &v)) {
    NNX_LOG_AT_LEVEL(ALG_LOG_INFO, "AlgutilsNode_NodeParse",
                     "get_param_value /class_label failed!!!!!!\n");
    return true;
  }
  if (v.type != QVOP_NNX_PARAM_INT_ARRAY) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "AlgutilsNode_NodeParse",
                     "get_param_value /class_label type failed!!!!!!, type is %d\n", v.type);
    return false;
  }
  const int32_t* labels = static_cast<const int32_t*>(v.value.array);
  for (int i = 0; i < v.count; ++i) {
    h->class_label.push_back(labels[i]);
    NNX_LOG_AT_LEVEL(ALG_LOG_INFO, "AlgutilsNode_NodeParse", "labels[%d]:%d\n", i, labels[i]);
  }
  return true;
}

bool ReadKeys(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  const std::string& type = h->alg_type;
  if (type == "proposal_map_level") {
    if (!ReadIntKey(p_shared, "/kmin", &h->kmin) || !ReadIntKey(p_shared, "/kmax", &h->kmax) ||
        !ReadIntKey(p_shared, "/s0", &h->s0) || !ReadIntKey(p_shared, "/topN", &h->topN)) {
      return false;
    }
    NNX_LOG_AT_LEVEL(ALG_LOG_INFO, "AlgutilsNode_NodeParse", "parse proposal_map_level\n");
    return true;
  }
  if (type == "proposal_box_topN") return ReadIntKey(p_shared, "/topN", &h->topN);
  if (type == "roialign_feature_concat_with_level") {
    NNX_LOG_AT_LEVEL(ALG_LOG_INFO, "AlgutilsNode_NodeParse",
                     "parse roialign_feature_concat_with_level\n");
    return true;
  }
  if (type == "weights_sum") return ReadWeights(p_shared, h);
  if (type == "softmax") return ReadIntKey(p_shared, "/axis", &h->axis);
  if (type == "tile") {
    return ReadIntKey(p_shared, "/axis", &h->tile_axis) &&
           ReadIntKey(p_shared, "/tiles", &h->tiles);
  }
  if (type == "matmul_with_yoloseg") return ReadClassLabels(p_shared, h);
  return true;
}

// ---- softmax ------------------------------------------------------------------

int SOFTMAX_Create(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  NNX_CHECK(p_shared->output_num == 1);
  NNX_CHECK(p_shared->input_num == 1);
  if (p_shared->output_blob[0] != nullptr) return 0;
  qvop_matrix_t input = p_shared->input_blob[0];
  qvop_matrix_t output = nullptr;
  int s32Ret =
      QVOP_Matrix_Create2(&output, QVOP_Matrix_Ndims(input), QVOP_Matrix_Sizes(input),
                          QVOP_Matrix_Steps(input), QVOP_Matrix_Type(input), nullptr, nullptr, 0);
  NNX_CHECK(s32Ret == 0);
  h->softmax_output = output;
  p_shared->output_blob[0] = output;
  add_register_matrix_mem(p_shared, output);
  return 0;
}

int SOFTMAX_Process(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  if (register_bottom_batch(p_shared) < 0) {
    NNX_LOGE("get_bottom_ndim Failed.\n");
    return -1;
  }
  if (p_shared->input_num != 1) {
    NNX_LOGE("get_bottom num failed!softmax only has 1 bottom while this node get %d bottom!\n",
             p_shared->input_num);
    return -1;
  }
  void* outputs[1] = {p_shared->output_blob[0]};
  const int ret = QVIVS_ALG_Utils_Approximate_SoftMax(
      p_shared->alg_utils_handle, p_shared->input_blob, 1, outputs, h->axis,
      static_cast<qvivs_alg_utils_softmax_approximate_mode_tag>(
          QVIVS_ALG_UTILS_SOFTMAX_EXACT_EXPF));
  if (ret < 0) {
    NNX_LOGE("ALG_Utils_Approximate_SoftMax failed %d!!!!!\n", ret);
    return -1;
  }
  return 0;
}

// ---- weights_sum --------------------------------------------------------------

int WS_Create(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  clear_register_mem(p_shared);
  h->created.clear();
  NNX_CHECK(p_shared->output_num == 1);
  NNX_CHECK(p_shared->input_num > 0);
  // The input and weight arrays hold 64 entries, and every input needs its
  // weight: a longer input list or a shorter weight list would be read or
  // written past its end.
  NNX_CHECK(p_shared->input_num <= kMaxWeightedInputs);
  NNX_CHECK_TEXT(static_cast<int>(h->weights.size()) >= p_shared->input_num,
                 "(int)m_weights.size() >= p_shared->input_num");
  for (int i = 0; i < p_shared->input_num; ++i) {
    if (p_shared->input_blob[i] == nullptr) {
      NNX_LOGE("input_blob[%d] is NULL\n", i);
      return -1;
    }
    h->ws_inputs[i] = p_shared->input_blob[i];
  }
  if (h->m_algutils_weights == nullptr) {
    h->m_algutils_weights =
        static_cast<float*>(QVIVS_SDK_Utils_Mem_CallocCpu(MemHandleOf(p_shared), kWeightsBytes));
    if (h->m_algutils_weights == nullptr) {
      NNX_LOGE("Alloc mem for m_algutils_weights failed\n");
      return -1;
    }
  }
  std::memset(h->m_algutils_weights, 0, kWeightsBytes);
  for (int i = 0; i < p_shared->input_num; ++i) {
    h->m_algutils_weights[i] = h->weights[static_cast<size_t>(i)];
    NNX_LOGI("weights_sum  m_algutils_weights[%d]:%f\n", i,
             static_cast<double>(h->m_algutils_weights[i]));
  }
  if (p_shared->output_blob[0] == nullptr) {
    qvop_matrix_t input = p_shared->input_blob[0];
    qvop_matrix_t output = nullptr;
    int s32Ret =
        QVOP_Matrix_Create2(&output, QVOP_Matrix_Ndims(input), QVOP_Matrix_Sizes(input),
                            QVOP_Matrix_Steps(input), QVOP_Matrix_Type(input), nullptr, nullptr, 0);
    NNX_CHECK(s32Ret == 0);
    h->ws_output = output;
    h->created.push_back(output);
    p_shared->output_blob[0] = output;
    add_register_matrix_mem(p_shared, output);
  }
  add_register_mem(p_shared, kWeightsBytes, false);
  return 0;
}

int WS_Process(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  const int batch = register_bottom_batch(p_shared);
  if (batch < 0) {
    NNX_LOGE("get_bottom_ndim Failed.\n");
    return -1;
  }
  if (p_shared->output_num != 1) return -1;
  register_update_result(p_shared->output_blob[0], batch);
  const int ret = QVIVS_ALG_Utils_WeightedSum(
      p_shared->alg_utils_handle, h->ws_inputs, static_cast<uint32_t>(p_shared->input_num),
      p_shared->output_blob[0], h->m_algutils_weights, &h->ws_ctrl);
  if (ret < 0) {
    NNX_LOGE("ALG_Utils_WeightedSum failed!!!!\n");
    return -1;
  }
  return 0;
}

// ---- tile ---------------------------------------------------------------------

// The output must exist; the node makes the input, the output's shape with
// the axis size divided by the tile count.
int TILE_Create(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  clear_register_mem(p_shared);
  h->created.clear();
  const AlgutilsHandle* tile_Handle = h;
  NNX_CHECK(p_shared->output_num == 1);
  NNX_CHECK(p_shared->input_num == 1);
  NNX_CHECK_TEXT(tile_Handle->tile_axis == 0, "(tile_Handle->axis == 0)");
  NNX_CHECK_TEXT(tile_Handle->tiles > 0, "(tile_Handle->tiles > 0)");
  if (p_shared->input_blob[0] != nullptr) return 0;
  qvop_matrix_t outMat = p_shared->output_blob[0];
  NNX_CHECK(QVOP_Matrix_Is_Valid(outMat));
  const int ndims = QVOP_Matrix_Ndims(outMat);
  int sizes[5] = {};
  std::memcpy(sizes, QVOP_Matrix_Sizes(outMat), sizeof(int) * static_cast<size_t>(ndims));
  sizes[tile_Handle->tile_axis] /= tile_Handle->tiles;
  qvop_matrix_t input = nullptr;
  int s32Ret = QVOP_Matrix_Create2(&input, ndims, sizes, nullptr, QVOP_Matrix_Type(outMat), nullptr,
                                   nullptr, 0);
  NNX_CHECK(s32Ret == 0);
  // In the list at once, so that Destroy releases it whatever fails next.
  h->created.push_back(input);
  s32Ret = QVOP_Matrix_AddMemHandle(input, p_shared->memory_handle);
  NNX_CHECK(s32Ret == 0);
  add_register_matrix_mem(p_shared, input);
  h->tile_input = input;
  p_shared->input_blob[0] = input;
  return 0;
}

// The input block, then doubling inside the output, through the host views:
// the platform's copy service has no path between two device addresses.
int TILE_Process(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  const AlgutilsHandle* tile_Handle = h;
  qvop_matrix_t inputMat = p_shared->input_blob[0];
  qvop_matrix_t outMat = p_shared->output_blob[0];
  NNX_CHECK(QVOP_Matrix_Is_Valid(inputMat));
  NNX_CHECK(QVOP_Matrix_Is_Valid(outMat));
  const int type_in = QVOP_Matrix_Type(inputMat);
  const int type_out = QVOP_Matrix_Type(outMat);
  NNX_CHECK(type_in == type_out);
  const int ndims_in = QVOP_Matrix_Ndims(inputMat);
  const int ndims_out = QVOP_Matrix_Ndims(outMat);
  NNX_CHECK(ndims_in == ndims_out);
  const uint64_t block = register_matrix_bytes(inputMat);
  NNX_CHECK_TEXT(block * static_cast<uint64_t>(tile_Handle->tiles) == register_matrix_bytes(outMat),
                 "sizes_in[0] * steps_in[0] * tile_Handle->tiles == sizes_out[0] * steps_out[0]");
  int ret = QVOP_Matrix_Read(inputMat);
  NNX_CHECK(ret == 0);
  ret = QVOP_Matrix_Write(outMat);
  NNX_CHECK(ret == 0);
  const uint8_t* from = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(inputMat, nullptr));
  uint8_t* to = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(outMat, nullptr));
  NNX_CHECK(from != nullptr && to != nullptr);
  ret = QVOP_Matrix_ReadWrite(outMat);
  NNX_CHECK(ret == 0);
  int present = 0;
  for (int blocks : TileCopyBlocks(tile_Handle->tiles)) {
    std::memcpy(to + block * static_cast<uint64_t>(present), present == 0 ? from : to,
                block * static_cast<uint64_t>(blocks));
    present += blocks;
  }
  return 0;
}

// ---- the operations -----------------------------------------------------------

using Step = int (*)(qvop_nnx_register_node_share_t*, AlgutilsHandle*);

struct Operation {
  const char* alg_type;
  Step create;
  Step process;
  const char* created_line;
};

const Operation kOperations[] = {
    {"softmax", &SOFTMAX_Create, &SOFTMAX_Process, "create softmax success!\n"},
    {"weights_sum", &WS_Create, &WS_Process, "create weights_sum sucess\n"},
    {"tile", &TILE_Create, &TILE_Process, "create tile sucess\n"},
};

const Operation* OperationOf(const std::string& alg_type) {
  for (const Operation& op : kOperations) {
    if (alg_type == op.alg_type) return &op;
  }
  return nullptr;
}

// Non-NULL entries among the first `count` of `blobs`.
int BoundCount(void** blobs, int count) {
  int bound = 0;
  for (int i = 0; i < count; ++i) bound += blobs[i] != nullptr ? 1 : 0;
  return bound;
}

int Dummy_dump_params(qvop_nnx_register_node_share_t*) { return 0; }

}  // namespace algutils_node

using algutils_node::AlgutilsHandle;

int AlgutilsNode_Register(RegisterNodeCallbacks* callbacks) {
  std::memset(callbacks, 0, sizeof(*callbacks));
  std::snprintf(callbacks->name, sizeof(callbacks->name), "%s", "Algutils");
  callbacks->NodeParse = &AlgutilsNode_NodeParse;
  callbacks->dump_params = &algutils_node::Dummy_dump_params;
  callbacks->Create = &AlgutilsNode_Create;
  callbacks->Destroy = &AlgutilsNode_Destroy;
  callbacks->Process = &AlgutilsNode_Process;
  callbacks->Control = &AlgutilsNode_Control;
  return 0;
}

int AlgutilsNode_NodeParse(qvop_nnx_register_node_share_t* p_shared) {
  auto* algHandle = new (std::nothrow) AlgutilsHandle();
  if (algHandle == nullptr) return -1;
  clear_register_mem(p_shared);
  NodeParamValue value;
  if (!read_register_param(p_shared, "/alg_type", &value) || value.type != QVOP_NNX_PARAM_STRING) {
    delete algHandle;
    return -1;
  }
  algHandle->alg_type = value.value.str;
  NNX_LOGI("algHandle->NodeType=%s\n", algHandle->alg_type.c_str());
  if (!algutils_node::ReadKeys(p_shared, algHandle)) {
    delete algHandle;
    return -1;
  }
  p_shared->handle = algHandle;
  return 0;
}

int AlgutilsNode_Create(qvop_nnx_register_node_share_t* p_shared) {
  using namespace algutils_node;
  AlgutilsHandle* h = HandleOf(p_shared);
  if (h == nullptr) return -1;
  clear_register_mem(p_shared);
  h->created.clear();
  ++h->create_count;
  const Operation* op = OperationOf(h->alg_type);
  if (op == nullptr) return 0;
  const bool tile = op->create == &TILE_Create;
  if (h->alg_type == "weights_sum" && p_shared->output_blob[0] == nullptr && h->create_count < 4) {
    // Another node may still bind the output: wait two passes.
    ++h->create_count;
    p_shared->created = 0;
    return 0;
  }
  void** needed = tile ? p_shared->output_blob : p_shared->input_blob;
  const int needed_num = tile ? p_shared->output_num : p_shared->input_num;
  const int bound = BoundCount(needed, needed_num);
  if (tile) {
    NNX_LOGI("AlgutilsNode output_blob Not NULL number %d\n", bound);
  } else {
    NNX_LOGI("AlgutilsNode input_blob Not NULL number %d\n", bound);
  }
  if (bound < needed_num) {
    p_shared->created = 0;
    NNX_LOGI("create AlgutilsNode failed \n");
    return 0;
  }
  const int ret = op->create(p_shared, h);
  NNX_CHECK(ret == 0);
  NNX_LOGI("%s", op->created_line);
  p_shared->created = 1;
  NNX_LOGI(" create  AlgutilsNode end and success \n");
  return 0;
}

int AlgutilsNode_Process(qvop_nnx_register_node_share_t* p_shared) {
  AlgutilsHandle* h = algutils_node::HandleOf(p_shared);
  if (h == nullptr) return -1;
  const algutils_node::Operation* op = algutils_node::OperationOf(h->alg_type);
  if (op == nullptr) return -1;
  const int ret = op->process(p_shared, h);
  NNX_CHECK(ret == 0);
  return 0;
}

int AlgutilsNode_Control(qvop_nnx_register_node_share_t* p_shared) {
  AlgutilsHandle* h = algutils_node::HandleOf(p_shared);
  if (h == nullptr) return -1;
  NNX_LOGW("algHandle type %s is not support control\n", h->alg_type.c_str());
  return 0;
}

int AlgutilsNode_Destroy(qvop_nnx_register_node_share_t* p_shared) {
  AlgutilsHandle* h = algutils_node::HandleOf(p_shared);
  if (h == nullptr) return 0;
  bool destroy_failed = false;
  for (qvop_matrix_t m : h->created) destroy_failed |= QVOP_Matrix_Destroy(m) != 0;
  h->created.clear();
  qvivs_sdk_utils_mem_hdl hMem = algutils_node::MemHandleOf(p_shared);
  if (h->m_algutils_weights != nullptr) {
    if (QVIVS_SDK_Utils_Mem_FreeCpu(hMem, h->m_algutils_weights) != 0) {
      NNX_LOGE("%s\n", "0 == QVIVS_SDK_Utils_Mem_FreeCpu(hMem, handle->m_algutils_weights)");
      return -1;
    }
    h->m_algutils_weights = nullptr;
  }
  if (h->softmax_output != nullptr) {
    destroy_failed |= QVOP_Matrix_Destroy(h->softmax_output) != 0;
    h->softmax_output = nullptr;
  }
  delete h;
  p_shared->handle = nullptr;
  const int ret = destroy_failed ? -1 : 0;
  NNX_CHECK(ret == 0);
  return 0;
}

int WS_Create(qvop_nnx_register_node_share_t* p_shared) {
  AlgutilsHandle* h = algutils_node::HandleOf(p_shared);
  return h != nullptr ? algutils_node::WS_Create(p_shared, h) : -1;
}

std::vector<int> TileCopyBlocks(int tiles) {
  std::vector<int> blocks;
  if (tiles <= 0) return blocks;
  blocks.push_back(1);
  for (int present = 1; present < tiles;) {
    const int n = std::min(present, tiles - present);
    blocks.push_back(n);
    present += n;
  }
  return blocks;
}

}  // namespace NNX
}  // namespace QVOP
