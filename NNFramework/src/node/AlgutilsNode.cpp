/*
 * Runs one of several tensor helper operations behind a single network node; the /alg_type key
 * picks which. Parsing builds a handle with that operation's keys, creation checks shapes and
 * makes matrices and scratch memory, processing does the work, and a table ties each type string
 * to its create and process steps. The handle hangs on the shared node record and carries state
 * between these calls, so parsing must come first and destruction last. Creation may be called
 * repeatedly: until the matrices it needs are bound it reports success with the created flag at 0.
 */
#include "node/AlgutilsNode.h"

#include <math.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "node/RegisterNodeShare.h"
#include "node/node_commands.h"
#include "qvop_nnx.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_matrix.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace algutils_node {

// Room of the weighted sum's input and weight arrays.
constexpr int kMaxWeightedInputs = 64;
// 64 floats of 4 bytes make 256 bytes. The block has this fixed size whatever the input count, so
// a later Create with more inputs can use the same block.
constexpr size_t kWeightsBytes = kMaxWeightedInputs * sizeof(float);

// The node's handle: every matrix and buffer starts empty so that Destroy
// releases only what was made.
struct AlgutilsHandle {
  // Holds matrices this node made, in order of creation. An entry must be taken out before its
  // matrix is destroyed elsewhere, or Destroy would release it a second time.
  std::vector<qvop_matrix_t> created;  // destroyed by Destroy
  // Counts Create calls; weights_sum adds an extra step per wait, so for that type it is not a
  // plain call count.
  int32_t create_count = 0;
  // proposal_map_level, proposal_box_topN
  float kmin = 0.0f;
  float kmax = 0.0f;
  float s0 = 0.0f;
  float topN = 0.0f;
  int level_num = 0;
  // Borrowed from the record's inputs by StoreLevels, not owned. The size 5 equals kMaxLevels,
  // which StoreLevels enforces before it fills either array.
  qvop_matrix_t box_in[5] = {};
  qvop_matrix_t score_in[5] = {};
  // The matrix that the concat and top-N operations fill. It is taken from output 0 at Create, and
  // Process copies the result on if output 0 has been bound to another matrix since then.
  qvop_matrix_t m_result_mat = nullptr;
  // Scores and, in b_dst, 5-float rows of the boxes kept by proposal_map_level, highest score
  // first. Both have room for topN rows.
  float* s_dst = nullptr;
  float* b_dst = nullptr;
  float* score = nullptr;
  float* in_temp = nullptr;
  float* box = nullptr;
  // For each row written to the level outputs, in writing order, the rank of that box by score. It
  // becomes output 4.
  int32_t* box_idx = nullptr;
  int32_t* levels = nullptr;
  float* temp_fs = nullptr;
  float* s_s = nullptr;
  float* temp_fb = nullptr;
  float* s_sort = nullptr;
  // Candidate numbers chosen by SelectTopN, with their scores in kept_scores at the same
  // positions. They live in the handle so that their capacity is reused from one Process to the
  // next.
  std::vector<int> kept;
  std::vector<float> kept_scores;
  // weights_sum
  std::vector<float> weights;
  // Also listed in created, which is where Destroy releases it; this field must not be destroyed
  // on its own.
  qvop_matrix_t ws_output = nullptr;
  // Input pointers copied at Create. WS_Process uses these and not the record's list, so an input
  // bound later takes effect after another Create.
  qvop_matrix_t ws_inputs[kMaxWeightedInputs] = {};
  qvivs_alg_utils_weighted_sum_param_tag ws_ctrl{};
  float* m_algutils_weights = nullptr;
  // softmax
  int32_t axis = 0;
  qvop_matrix_t softmax_output = nullptr;
  // matmul_with_yoloseg
  std::vector<int32_t> class_label;
  // State of the mask operation: n detections with C coefficients each are multiplied by C
  // prototype planes of H x W, which gives one mask row of H * W floats per detection.
  struct Seg {
    qvivs_alg_utils_matrix_multiply_param_tag mm_ctrl{};
    qvop_matrix_t dst_mat = nullptr;
    // True when the node made dst_mat itself. SEG_ReCreate destroys the output in that case and
    // leaves a matrix bound from outside alone.
    bool dst_created = false;
    qvop_matrix_t yolo_post_mat = nullptr;
    qvop_matrix_t feature_mat = nullptr;
    qvop_matrix_t coef[5] = {};
    int coef_num = 0;
    // Each view is a C x (H * W) matrix over the storage of one picture in feature_mat, so the
    // views are valid as long as that storage stays where it is.
    std::vector<qvop_matrix_t> views;  // trans_feature_mask_mat, one per picture
    // One row of C coefficients per detection. It has as many rows as the detection list had when
    // SEG_MakeRowBuffers last ran.
    qvop_matrix_t yolo_seg_mat = nullptr;
    // Result of one matrix multiply, with room for kSegMaxRect masks; tmp_yolo_seg_mat holds the
    // matching coefficient rows. Large boxes go through this pair in groups.
    qvop_matrix_t max_rect_mat = nullptr;
    qvop_matrix_t tmp_yolo_seg_mat = nullptr;
    // Picture heights and widths, zero until control command 0 fills them. SEG_Process refuses to
    // run while an active picture still has a zero size.
    std::vector<int32_t> orig_h;
    std::vector<int32_t> orig_w;
    int32_t H = 0;
    int32_t W = 0;
    int32_t C = 0;
    int32_t batch_size = 0;
    std::vector<int32_t> max_rect_index;  // output rows of the large boxes
    std::vector<int32_t> max_rect_batch;  // their pictures
    // The rectangle of each mask row on the prototype grid. The flag is 1 when the row was
    // computed cell by cell inside that rectangle, and 0 when the row was filled whole, by zeros
    // or by the matrix multiply.
    int32_t* seg_rect_info = nullptr;     // rows x {X1, Y1, X2, Y2, flag}
    uint64_t seg_rect_bytes = 0;
    // Set by control command 0x400. Any nonzero value makes SEG_Process report zero active rows
    // without computing masks.
    uint32_t skip = 0;
  } seg;
  // tile
  int32_t tile_axis = 0;
  int32_t tiles = 0;
  qvop_matrix_t tile_input = nullptr;
  std::string alg_type;
};

// Gives null both for a null record and for a record whose handle is not set, so the callbacks
// need a single test.
AlgutilsHandle* HandleOf(qvop_nnx_register_node_share_t* p_shared) {
  return p_shared != nullptr ? static_cast<AlgutilsHandle*>(p_shared->handle) : nullptr;
}

// Unlike HandleOf this reads the record without a test, so callers must have a valid record.
qvivs_sdk_utils_mem_hdl MemHandleOf(qvop_nnx_register_node_share_t* p_shared) {
  return static_cast<qvivs_sdk_utils_mem_hdl>(p_shared->memory_handle);
}

// ---- Parse --------------------------------------------------------------------

// An integer key, stored as int or float; false after its error line.
template <typename T>
bool ReadIntKey(qvop_nnx_register_node_share_t* p_shared, const char* key, T* value) {
  NodeParamValue v;
  // A key of another type counts as missing, with the same error line. On failure *value is left
  // as it was, so the handle keeps its default.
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
  // The values are copied, so the weights do not depend on the parameter's own array after
  // parsing. Their number is compared with the input count later, in WS_Create, because inputs may
  // not be bound yet.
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
  // An empty list ends up like a missing one: class_label stays empty and SEG_Process then skips
  // the class test.
  const int32_t* labels = static_cast<const int32_t*>(v.value.array);
  for (int i = 0; i < v.count; ++i) {
    h->class_label.push_back(labels[i]);
    NNX_LOG_AT_LEVEL(ALG_LOG_INFO, "AlgutilsNode_NodeParse", "labels[%d]:%d\n", i, labels[i]);
  }
  return true;
}

// Reads the keys of the handle's type, which must already be set. The integer keys kmin, kmax, s0
// and topN land in float fields, exact up to 16777216. A new operation needs its branch here
// besides its row in kOperations.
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
  // An unknown type is accepted at this point. AlgutilsNode_Create then returns 0 without building
  // anything, and AlgutilsNode_Process returns -1.
  return true;
}

// ---- softmax ------------------------------------------------------------------

// Output 0 made like input 0 (dimensions, sizes, steps, type), stored into
// the record and counted; *made keeps it for Destroy. The matrix call's
// result, which the caller checks under its own name.
int MakeOutputLikeInput(qvop_nnx_register_node_share_t* p_shared, qvop_matrix_t* made) {
  qvop_matrix_t input = p_shared->input_blob[0];
  qvop_matrix_t output = nullptr;
  // Taking over the input's steps as well keeps the row layout equal, not just the shape. Input 0
  // is used without a null test: AlgutilsNode_Create has counted the inputs before it gets here.
  const int s32Ret =
      QVOP_Matrix_Create2(&output, QVOP_Matrix_Ndims(input), QVOP_Matrix_Sizes(input),
                          QVOP_Matrix_Steps(input), QVOP_Matrix_Type(input), nullptr, nullptr, 0);
  if (s32Ret != 0) return s32Ret;
  *made = output;
  p_shared->output_blob[0] = output;
  add_register_matrix_mem(p_shared, output);
  return 0;
}

int SOFTMAX_Create(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  NNX_CHECK(p_shared->output_num == 1);
  NNX_CHECK(p_shared->input_num == 1);
  // A bound output is used as it is. This also makes a second Create harmless, since the output
  // made by the first one is then still in the record.
  if (p_shared->output_blob[0] != nullptr) return 0;
  // Kept apart from the created list: Destroy releases it on its own.
  const int s32Ret = MakeOutputLikeInput(p_shared, &h->softmax_output);
  NNX_CHECK(s32Ret == 0);
  return 0;
}

// Reads the inputs and the output from the record at each call, so a matrix bound again after
// Create is picked up without a new Create.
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
  // Runs along the axis read at parse time. The call takes arrays of matrices, hence the
  // one-element output array and the count 1.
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
  // Checks counts before it touches the fixed arrays, then copies inputs and weights into the
  // handle and makes the output if none is bound. The memory figures restart from zero so that a
  // repeated Create does not add them twice.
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
  // The block survives from an earlier Create and is then refilled, so it is allocated at most
  // once per handle.
  if (h->m_algutils_weights == nullptr) {
    h->m_algutils_weights =
        static_cast<float*>(QVIVS_SDK_Utils_Mem_CallocCpu(MemHandleOf(p_shared), kWeightsBytes));
    if (h->m_algutils_weights == nullptr) {
      NNX_LOGE("Alloc mem for m_algutils_weights failed\n");
      return -1;
    }
  }
  // Clears what an earlier Create left: going from 5 inputs to 3 would otherwise keep old weights
  // in slots 3 and 4.
  std::memset(h->m_algutils_weights, 0, kWeightsBytes);
  for (int i = 0; i < p_shared->input_num; ++i) {
    // Weights beyond the input count are ignored; a list of 6 weights with 4 inputs uses the first
    // 4.
    h->m_algutils_weights[i] = h->weights[static_cast<size_t>(i)];
    NNX_LOGI("weights_sum  m_algutils_weights[%d]:%f\n", i,
             static_cast<double>(h->m_algutils_weights[i]));
  }
  if (p_shared->output_blob[0] == nullptr) {
    const int s32Ret = MakeOutputLikeInput(p_shared, &h->ws_output);
    NNX_CHECK(s32Ret == 0);
    // Ownership passes to the created list only when the node made the output. A bound output is
    // not listed, so Destroy leaves it to its owner.
    h->created.push_back(h->ws_output);
  }
  add_register_mem(p_shared, kWeightsBytes, false);
  return 0;
}

// The batch is taken from the inputs and handed to the output before the sum runs. A negative
// batch stops the call before the output is touched.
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
  // Works backwards compared with the other operations: AlgutilsNode_Create waits for the output
  // here, and this step derives the input from it. The input can then be filled by whichever node
  // writes to it.
  clear_register_mem(p_shared);
  h->created.clear();
  const AlgutilsHandle* tile_Handle = h;
  NNX_CHECK(p_shared->output_num == 1);
  NNX_CHECK(p_shared->input_num == 1);
  NNX_CHECK_TEXT(tile_Handle->tile_axis == 0, "(tile_Handle->axis == 0)");
  NNX_CHECK_TEXT(tile_Handle->tiles > 0, "(tile_Handle->tiles > 0)");
  // A bound input is accepted without a shape test here; TILE_Process compares type, dimension
  // count and byte size at each run.
  if (p_shared->input_blob[0] != nullptr) return 0;
  qvop_matrix_t outMat = p_shared->output_blob[0];
  NNX_CHECK(QVOP_Matrix_Is_Valid(outMat));
  const int ndims = QVOP_Matrix_Ndims(outMat);
  int sizes[5] = {};
  std::memcpy(sizes, QVOP_Matrix_Sizes(outMat), sizeof(int) * static_cast<size_t>(ndims));
  // An output of 8 rows with 4 tiles gives an input of 2 rows. The division drops a remainder: 10
  // rows with 4 tiles also give 2, and the byte check in TILE_Process then fails because 4 x 2 is
  // not 10.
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
  // Fills the output with `tiles` copies of the input, one after another along axis 0. Because the
  // axis is 0, each copy is one contiguous block and whole byte ranges can be moved.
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
  // Guards the copies below: together they write exactly block * tiles bytes, so equality means
  // that they end at the end of the output.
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
    // The first step copies from the input, later ones from the start of the output itself. With 5
    // tiles the steps are 1, 1, 2 and 1 blocks, written at block 0, 1, 2 and 4. A step is no
    // longer than what is already present, so source and target do not overlap, which memcpy
    // requires.
    std::memcpy(to + block * static_cast<uint64_t>(present), present == 0 ? from : to,
                block * static_cast<uint64_t>(blocks));
    present += blocks;
  }
  return 0;
}

// ---- proposal_map_level, roialign_feature_concat_with_level, proposal_box_topN

// Candidates the scratch buffers hold over all levels, and level pairs the
// handle holds.
constexpr int kMaxCandidates = 2100;
// Must match the length of box_in and score_in in the handle.
constexpr int kMaxLevels = 5;
// 2100 floats, 8400 bytes. It is also the unit for box scratch: 4 or 5 times this for boxes of 4
// or 5 floats.
constexpr size_t kScoreBytes = kMaxCandidates * sizeof(float);

// A zero-filled host block counted nowhere yet; null after `message`.
template <typename T>
bool AllocBlock(qvop_nnx_register_node_share_t* p_shared, size_t bytes, T** out,
                const char* message) {
  *out = static_cast<T*>(QVIVS_SDK_Utils_Mem_CallocCpu(MemHandleOf(p_shared), bytes > 0 ? bytes : 1));
  // A request of 0 bytes, as with topN 0, was raised to 1 byte, so that null here means a failed
  // allocation and not an empty one.
  if (*out == nullptr) {
    NNX_LOGE("%s", message);
    return false;
  }
  return true;
}

// The level pairs of the inputs: boxes at 2i, scores at 2i + 1.
int StoreLevels(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  // Integer division: the two operations that use this read pairs, and an unpaired last input is
  // left out. At least one pair is required.
  const int levels = p_shared->input_num / 2;
  NNX_CHECK_TEXT(levels >= 1 && levels <= kMaxLevels, "p_shared->input_num / 2 <= 5");
  h->level_num = levels;
  for (int i = 0; i < levels; ++i) {
    h->box_in[i] = p_shared->input_blob[2 * i];
    h->score_in[i] = p_shared->input_blob[2 * i + 1];
  }
  return 0;
}

// Turns the float key into a row count. Zero and negative values give 0, which SelectTopN answers
// with an empty choice.
int TopNCount(const AlgutilsHandle* h) { return h->topN > 0.0f ? static_cast<int>(h->topN) : 0; }

// Appends the candidates of every level: scores, and per box `words` floats
// from word `first` of its row. N out; -1 after a message.
int GatherCandidates(AlgutilsHandle* h, const char* op, int first, int words, float* scores, float* boxes, int* N) {
  *N = 0;
  // Levels are appended one behind the other, so a candidate's number is its place over all
  // levels: with 300 rows in level 0, row 7 of level 1 becomes candidate 307. Equal scores are
  // later decided by this number.
  for (int i = 0; i < h->level_num; ++i) {
    int start = 0;
    int length = 0;
    // The range of the boxes also serves the scores. The score matrix must therefore hold a row
    // for each active box row, at the same positions.
    const int ret = QVOP_Matrix_GetActiveRange(h->box_in[i], 0, &start, &length);
    NNX_CHECK(ret == 0);
    QVOP_Matrix_Read(h->box_in[i]);
    QVOP_Matrix_Read(h->score_in[i]);
    const uint8_t* box = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(h->box_in[i], nullptr));
    const uint8_t* score = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(h->score_in[i], nullptr));
    if (box == nullptr) {
      NNX_LOGE("%s p_shared->input_blob[%d] ptr is NULL\n", op, 2 * i);
      return -1;
    }
    if (score == nullptr) {
      NNX_LOGE("%s p_shared->input_blob[%d] ptr is NULL\n", op, 2 * i + 1);
      return -1;
    }
    // The scratch buffers hold 2100 candidates over all levels.
    if (length > kMaxCandidates - *N) {
      // The test subtracts from the limit instead of adding to the count, so a huge length cannot
      // overflow it. With 2000 gathered, 100 more fit and 101 fail. Nothing of the offending level
      // has been copied by then.
      NNX_LOGE("%s candidates %d over all levels exceed %d\n", op, *N + length, kMaxCandidates);
      return -1;
    }
    // Covers both callers: the map operation reads words 0 to 4 and the top-N operation words 1 to
    // 4, so each needs the first 20 bytes of a row.
    NNX_CHECK_TEXT(QVOP_Matrix_Stepi(h->box_in[i], 0) >= 20, "box row >= 5 floats");
    const ptrdiff_t box_step = QVOP_Matrix_Stepi(h->box_in[i], 0);
    const ptrdiff_t score_step = QVOP_Matrix_Stepi(h->score_in[i], 0);
    for (int j = 0; j < length; ++j) {
      // Addresses are built from byte steps because rows may be wider than their data. memcpy
      // reads the floats without relying on alignment.
      std::memcpy(&scores[*N + j], score + static_cast<ptrdiff_t>(start + j) * score_step, 4);
      std::memcpy(&boxes[static_cast<size_t>(*N + j) * static_cast<size_t>(words)],
                  box + static_cast<ptrdiff_t>(start + j) * box_step + 4 * first,
                  4 * static_cast<size_t>(words));
    }
    *N += length;
  }
  return 0;
}

}  // namespace algutils_node

// The highest scores first, at most top_n, never a score of 0 or less;
// equal scores in gathering order. The same choice as walking the top_n
// highest sorted scores and taking, for each, the first untaken candidate
// of that score: the positive candidates ordered by score, ties by index.
int SelectTopN(float* scores, float* sorted, int N, int top_n, std::vector<int>* kept,
               std::vector<float>* kept_scores) {
  // Traced with scores {0.5, 0.9, 0.5, 0, 0.7} and top_n 3: the positive candidates are 0, 1, 2
  // and 4, and the result is kept {1, 4, 0} with kept_scores {0.9, 0.7, 0.5}. Candidates 0 and 2
  // tie for the last place and the lower index wins.
  kept->clear();
  kept_scores->clear();
  // Both lists are already empty here, so a caller that ignores the count still sees no stale
  // choice from an earlier run.
  if (top_n <= 0 || N <= 0) return 0;
  std::copy(scores, scores + N, sorted);
  std::sort(sorted, sorted + N);
  for (int j = 0; j < N; ++j) {
    // Zero and negative scores drop out here, so fewer than top_n may be returned even when N is
    // larger.
    if (scores[j] > 0.0f) kept->push_back(j);
  }
  auto higher = [scores](int a, int b) { return scores[a] > scores[b]; };
  const size_t take = std::min(kept->size(), static_cast<size_t>(top_n));
  if (take < kept->size()) {
    // Only the first `take` in order are needed; ties need the index order,
    // which the stable sort of the selected part keeps.
    std::nth_element(kept->begin(), kept->begin() + static_cast<ptrdiff_t>(take), kept->end(),
                     [scores](int a, int b) {
                       return scores[a] > scores[b] || (scores[a] == scores[b] && a < b);
                     });
    // nth_element has moved the best `take` candidates to the front, in no particular order. The
    // tie rule in its comparison matters: without it, which of several equal scores survives this
    // cut would be left open.
    kept->resize(take);
  }
  std::stable_sort(kept->begin(), kept->end(), [&](int a, int b) {
    return higher(a, b) || (scores[a] == scores[b] && a < b);
  });
  for (int j : *kept) {
    kept_scores->push_back(scores[j]);
    // Marks the candidate as taken in the caller's array, so `scores` no longer holds the input
    // values after the call. That is why the scores are copied to kept_scores first.
    scores[j] = -1.0f;
  }
  return static_cast<int>(kept->size());
}

// Picks a pyramid level from the box size: each doubling of the side raises it by one. With s0
// 224, output_num 5, kmin 2 and kmax 5, a box of side 224 gives log2(1) + 4 = 4 and returns 2, and
// a box of side 112 gives 3 and returns 1.
int ProposalLevel(float x1, float y1, float x2, float y2, float s0, int output_num, float kmin,
                  float kmax) {
  // Corners are inclusive, so a box from 0 to 223 is 224 wide.
  const float area = (y2 - y1 + 1.0f) * (x2 - x1 + 1.0f);
  const float t = sqrtf(area) / s0;
  // The 1e-6 keeps the logarithm finite for a zero area. It also lifts exact powers of two
  // slightly above the whole number, so that floor does not fall to the level below.
  float k = floorf(log2f(static_cast<float>(static_cast<double>(t) + 1e-6)) +
                   static_cast<float>(output_num - 1));
  // Written as a negated comparison so that NaN, as from the root of a negative area, also ends at
  // kmin. A plain k < kmin would let it through to the cast.
  if (!(k > kmin)) k = kmin;
  // Levels count from 0 upwards, so the result lies between 0 and kmax - kmin.
  const float level = k >= kmax ? kmax - kmin : k - kmin;
  return static_cast<int>(level);
}

namespace algutils_node {

// Needs five outputs: four box lists, one per level, and the index list. Bound box outputs are
// kept and missing ones are made with topN rows each, since all kept boxes may fall into the same
// level.
int MP_Create(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  clear_register_mem(p_shared);
  h->created.clear();
  NNX_CHECK(p_shared->output_num == 5);
  if (StoreLevels(p_shared, h) != 0) return -1;
  const int topN = TopNCount(h);
  for (int o = 0; o < 4; ++o) {
    if (p_shared->output_blob[o] != nullptr) continue;
    int start = 0;
    int length = 0;
    const int ret = QVOP_Matrix_GetActiveRange(p_shared->input_blob[0], 1, &start, &length);
    NNX_CHECK(ret == 0);
    // The column count follows the active width of input 0, while MP_Process writes rows of 5
    // floats packed together.
    const int sizes[4] = {topN, length, 1, 1};
    qvop_matrix_t m = nullptr;
    if (QVOP_Matrix_Create2(&m, 4, sizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0) != 0) {
      NNX_LOGE("create matrix failed!!!!\n");
      return -1;
    }
    p_shared->output_blob[o] = m;
    h->created.push_back(m);
    add_register_matrix_mem(p_shared, m);
  }
  // One 32-bit index per kept box over all levels, hence topN rows here too.
  const int sizes[4] = {topN, 1, 1, 1};
  qvop_matrix_t index = nullptr;
  if (QVOP_Matrix_Create2(&index, 4, sizes, nullptr, QVOP_MATRIX_32S, nullptr, nullptr, 0) != 0) {
    NNX_LOGE("create MapLevelNode matrix failed!!!!\n");
    return -1;
  }
  add_register_matrix_mem(p_shared, index);
  p_shared->output_blob[4] = index;
  h->created.push_back(index);
  const size_t n = static_cast<size_t>(topN);
  if (!AllocBlock(p_shared, 4 * n, &h->s_dst, "Alloc mem for s_dst failed\n") ||
      !AllocBlock(p_shared, 20 * n, &h->b_dst, "Alloc mem for b_dst failed\n") ||
      !AllocBlock(p_shared, kScoreBytes, &h->score, "Alloc mem for score failed\n") ||
      !AllocBlock(p_shared, kScoreBytes, &h->in_temp, "Alloc mem for in_temp failed\n") ||
      !AllocBlock(p_shared, 5 * kScoreBytes, &h->box, "Alloc mem for box failed\n") ||
      !AllocBlock(p_shared, 4 * n, &h->box_idx, "Alloc mem for box_idx failed\n") ||
      !AllocBlock(p_shared, 4 * n, &h->levels, "Alloc mem for levels failed\n")) {
    return -1;
  }
  // The fixed part is score and in_temp with 8400 bytes each and box with 42000. The part per row
  // is 4 for s_dst, 20 for b_dst, 4 for box_idx and 4 for levels. A change to the allocations
  // above must be repeated in these figures.
  add_register_mem(p_shared, 58800u + 32u * n, false);
  return 0;
}

// Gathers, selects, assigns a level to each kept box, then deals the boxes out to outputs 0 to 3
// and records in output 4 which box went where.
int MP_Process(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  const char* op = "proposal_map_level";
  int N = 0;
  if (GatherCandidates(h, op, 0, 5, h->score, h->box, &N) != 0) return -1;
  const int K = SelectTopN(h->score, h->in_temp, N, TopNCount(h), &h->kept, &h->kept_scores);
  // Kept rows are first copied into b_dst in score order, so that m is the rank of a box from here
  // on and the loops over the outputs need no indirection.
  for (int m = 0; m < K; ++m) {
    const float* b = h->box + 5 * h->kept[static_cast<size_t>(m)];
    std::memcpy(h->b_dst + 5 * m, b, 20);
    h->s_dst[m] = h->kept_scores[static_cast<size_t>(m)];
    // Words 1 to 4 of a row are the corners; word 0 is carried along but plays no part in the
    // level. The node's output count, 5, makes the base level 4.
    h->levels[m] = ProposalLevel(b[1], b[2], b[3], b[4], h->s0, p_shared->output_num, h->kmin,
                                 h->kmax);
  }
  int T = 0;
  for (int o = 0; o < 4; ++o) {
    qvop_matrix_t out = p_shared->output_blob[o];
    QVOP_Matrix_Write(out);
    float* rows = static_cast<float*>(QVOP_Matrix_Ptr2(out, nullptr));
    if (rows == nullptr) {
      NNX_LOGE("proposal_map_level p_shared->output_blob[%d] ptr is NULL\n", o);
      return -1;
    }
    // Sized for the worst case, where all K boxes belong to this output, so the inner loop needs
    // no limit of its own.
    NNX_CHECK_TEXT(register_matrix_bytes(out) >= static_cast<uint64_t>(K) * 20u,
                   "output rows >= kept boxes");
    int written = 0;
    for (int m = 0; m < K; ++m) {
      // The order within a level stays that of the scores. With levels {2, 0, 2} for ranks 0, 1
      // and 2, output 0 gets rank 1, output 2 gets ranks 0 and 2, and box_idx becomes {1, 0, 2}.
      // Boxes whose level is above 3 match no output, so kmax - kmin should stay within 3.
      if (h->levels[m] != o) continue;
      std::memcpy(rows + 5 * written, h->b_dst + 5 * m, 20);
      h->box_idx[T++] = m;
      ++written;
    }
    // The matrices keep their full topN rows; the active range tells readers how many are filled.
    // A level without boxes gets length 0.
    const int ret = QVOP_Matrix_SetActiveRange(out, 0, 0, written);
    NNX_CHECK(ret == 0);
  }
  qvop_matrix_t index = p_shared->output_blob[4];
  QVOP_Matrix_Write(index);
  int32_t* idx = static_cast<int32_t*>(QVOP_Matrix_Ptr2(index, nullptr));
  if (idx == nullptr) {
    NNX_LOGE("proposal_map_level p_shared->output_blob[%d] ptr is NULL\n", 4);
    return -1;
  }
  if (T > 0) std::memcpy(idx, h->box_idx, 4 * static_cast<size_t>(T));
  const int ret = QVOP_Matrix_SetActiveRange(index, 0, 0, T);
  NNX_CHECK_TEXT(ret == 0, "(ret == 0)");
  return 0;
}

// The last input is the index list and the ones before it are the features of the levels. The
// result needs one row for each active feature row: levels with 10, 0, 25 and 5 rows give 40.
int FC_Create(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  clear_register_mem(p_shared);
  h->created.clear();
  NNX_CHECK(p_shared->output_num == 1);
  NNX_CHECK_TEXT(p_shared->input_num >= 2, "p_shared->input_num >= 2");
  int R = 0;
  for (int i = 0; i + 1 < p_shared->input_num; ++i) {
    int start = 0;
    int length = 0;
    const int ret = QVOP_Matrix_GetActiveRange(p_shared->input_blob[i], 0, &start, &length);
    NNX_CHECK(ret == 0);
    R += length;
  }
  if (p_shared->output_blob[0] == nullptr) {
    // The remaining dimensions come from input 0; FC_Process later checks that each level agrees
    // with them.
    int sizes[4] = {R, 0, 0, 0};
    for (int d = 1; d < 4; ++d) {
      int start = 0;
      const int ret = QVOP_Matrix_GetActiveRange(p_shared->input_blob[0], d, &start, &sizes[d]);
      NNX_CHECK(ret == 0);
    }
    qvop_matrix_t m = nullptr;
    if (QVOP_Matrix_Create2(&m, 4, sizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0) != 0) {
      NNX_LOGE("create roialign_feature_concat_with_level matrix failed!!!!\n");
      return -1;
    }
    add_register_matrix_mem(p_shared, m);
    p_shared->output_blob[0] = m;
    h->created.push_back(m);
  }
  // Set for a bound output too, so FC_Process can write through this field in either case.
  h->m_result_mat = p_shared->output_blob[0];
  return 0;
}

// Active lengths of dimensions 1 to 3.
bool InnerLengths(qvop_matrix_t m, int* chw) {
  for (int d = 1; d < 4; ++d) {
    int start = 0;
    if (QVOP_Matrix_GetActiveRange(m, d, &start, &chw[d - 1]) != 0) return false;
  }
  return true;
}

// Puts the rows of all levels back into the order the index gives: row k, counted over all levels,
// goes to result row index[k]. With an index {1, 0, 2} as made by proposal_map_level, the first
// feature row lands in row 1, the second in row 0 and the third in row 2.
int FC_Process(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  int chw[3] = {0, 0, 0};
  NNX_CHECK_TEXT(InnerLengths(p_shared->input_blob[0], chw), "ret == 0");
  int start = 0;
  int length = 0;
  int ret = QVOP_Matrix_GetActiveRange(p_shared->input_blob[1], 1, &start, &length);
  NNX_CHECK(ret == 0);
  qvop_matrix_t result = h->m_result_mat;
  QVOP_Matrix_Write(result);
  const int last = p_shared->input_num - 1;
  qvop_matrix_t index = p_shared->input_blob[last];
  QVOP_Matrix_Read(index);
  uint8_t* res = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(result, nullptr));
  if (res == nullptr) {
    NNX_LOGE("roialign_feature_concat_with_level fc_Handle->m_result_mat ptr is NULL\n");
    return -1;
  }
  int idx_start = 0;
  int idx_len = 0;
  ret = QVOP_Matrix_GetActiveRange(index, 0, &idx_start, &idx_len);
  NNX_CHECK(ret == 0);
  const int32_t* idx = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(index, nullptr));
  if (idx == nullptr) {
    NNX_LOGE("roialign_feature_concat_with_level  p_shared->input_blob[%d] ptr is NULL\n", last);
    return -1;
  }
  const ptrdiff_t idx_step = QVOP_Matrix_Stepi(index, 0);
  const int rows = QVOP_Matrix_Size(result, 0);
  const ptrdiff_t res_step = QVOP_Matrix_Stepi(result, 0);
  // Bytes of one C x H x W block of floats. The first factor is widened to size_t, so the whole
  // product is computed in that type.
  const size_t row_bytes = 4u * static_cast<size_t>(chw[0]) * chw[1] * chw[2];
  NNX_CHECK_TEXT(static_cast<uint64_t>(res_step) >= row_bytes, "result row >= C x H x W");
  int k = 0;
  for (int i = 0; i < last; ++i) {
    qvop_matrix_t in = p_shared->input_blob[i];
    QVOP_Matrix_Read(in);
    int in_start = 0;
    int in_len = 0;
    ret = QVOP_Matrix_GetActiveRange(in, 0, &in_start, &in_len);
    NNX_CHECK(ret == 0);
    const uint8_t* src = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(in, nullptr));
    if (src == nullptr) {
      NNX_LOGE("roialign_feature_concat_with_level  p_shared->input_blob[%d] ptr is NULL\n", i);
      return -1;
    }
    // Rows are copied whole: every level must have input 0's shape.
    int in_chw[3] = {0, 0, 0};
    if (!InnerLengths(in, in_chw) || in_chw[0] != chw[0] || in_chw[1] != chw[1] ||
        in_chw[2] != chw[2] || QVOP_Matrix_Stepi(in, 0) < static_cast<int>(row_bytes)) {
      NNX_LOGE("roialign_feature_concat_with_level input %d is not C:%d H:%d W:%d like input 0\n",
               i, chw[0], chw[1], chw[2]);
      return -1;
    }
    const ptrdiff_t in_step = QVOP_Matrix_Stepi(in, 0);
    for (int r = 0; r < in_len; ++r, ++k) {
      int32_t to = -1;
      // When the index list is shorter than the feature rows, `to` stays -1 and the test below
      // rejects the row, instead of reading past the list.
      if (k < idx_len) std::memcpy(&to, reinterpret_cast<const uint8_t*>(idx) + (idx_start + k) * idx_step, 4);
      // The index comes from another matrix and is used as a write position, so each value is
      // checked against the row count before the copy.
      if (to < 0 || to >= rows) {
        NNX_LOGE("roialign_feature_concat_with_level index %d of row %d is outside the %d result rows\n",
                 to, k, rows);
        return -1;
      }
      std::memcpy(res + to * res_step, src + static_cast<ptrdiff_t>(in_start + r) * in_step,
                  row_bytes);
    }
  }
  // k now counts the rows of all levels together, and that many are active, starting at row 0.
  ret = QVOP_Matrix_SetActiveRange(result, 0, 0, k);
  NNX_CHECK(ret == 0);
  qvop_matrix_t out = p_shared->output_blob[0];
  // Differs when the record's output was bound again after Create. The result is then complete in
  // the first matrix and is copied over in one piece.
  if (out != result) {
    QVOP_Matrix_Read(result);
    QVOP_Matrix_Write(out);
    uint8_t* o = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(out, nullptr));
    if (o == nullptr) {
      NNX_LOGE("roialign_feature_concat_with_level  p_shared->output_blob[0] ptr is NULL\n");
      return -1;
    }
    NNX_CHECK_TEXT(register_matrix_bytes(out) >= static_cast<uint64_t>(k) * row_bytes,
                   "output rows >= result rows");
    std::memcpy(o, res, static_cast<size_t>(k) * row_bytes);
  }
  return 0;
}

// Like MP_Create it takes box and score pairs, but has a single output with 4 floats per row,
// since word 0 of the input rows is dropped.
int BT_Create(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  clear_register_mem(p_shared);
  h->created.clear();
  NNX_CHECK(p_shared->output_num == 1);
  if (StoreLevels(p_shared, h) != 0) return -1;
  if (p_shared->output_blob[0] == nullptr) {
    const int sizes[4] = {TopNCount(h), 4, 1, 1};
    qvop_matrix_t m = nullptr;
    if (QVOP_Matrix_Create2(&m, 4, sizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0) != 0) {
      NNX_LOGE("create FeatureConcatNode matrix failed!!!!\n");
      return -1;
    }
    add_register_matrix_mem(p_shared, m);
    p_shared->output_blob[0] = m;
    h->created.push_back(m);
  }
  h->m_result_mat = p_shared->output_blob[0];
  // Sized for the candidate limit and not for topN, because candidates are gathered before the
  // choice. Boxes take 4 floats each, hence the factor 4.
  if (!AllocBlock(p_shared, kScoreBytes, &h->temp_fs, "Alloc mem for temp_fs failed\n") ||
      !AllocBlock(p_shared, kScoreBytes, &h->s_s, "Alloc mem for s_s failed\n") ||
      !AllocBlock(p_shared, 4 * kScoreBytes, &h->temp_fb, "Alloc mem for temp_fb failed\n") ||
      !AllocBlock(p_shared, 4 * kScoreBytes, &h->s_sort, "Alloc mem for s_sort failed\n")) {
    return -1;
  }
  add_register_mem(p_shared, 8400u + 8400u + 33600u + 33600u, false);
  return 0;
}

// Gathers words 1 to 4 of each box, selects the best, and writes them in descending score order.
// The scores serve the ordering and are not part of the output.
int BT_Process(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  qvop_matrix_t result = h->m_result_mat;
  QVOP_Matrix_Write(result);
  float* rows = static_cast<float*>(QVOP_Matrix_Ptr2(result, nullptr));
  if (rows == nullptr) {
    NNX_LOGE("proposal_box_topN bt_Handle->m_result_mat ptr is NULL\n");
    return -1;
  }
  int N = 0;
  if (GatherCandidates(h, "proposal_box_topN", 1, 4, h->temp_fs, h->temp_fb, &N) != 0)
    return -1;
  const int K = SelectTopN(h->temp_fs, h->s_s, N, TopNCount(h), &h->kept, &h->kept_scores);
  // The check can only follow the selection, because K is known from there on. The result may be a
  // bound matrix with fewer than topN rows.
  NNX_CHECK_TEXT(register_matrix_bytes(result) >= static_cast<uint64_t>(K) * 16u,
                 "result rows >= kept boxes");
  for (int m = 0; m < K; ++m) {
    std::memcpy(rows + 4 * m, h->temp_fb + 4 * h->kept[static_cast<size_t>(m)], 16);
    h->s_sort[m] = h->kept_scores[static_cast<size_t>(m)];
  }
  int ret = QVOP_Matrix_SetActiveRange(result, 0, 0, K);
  NNX_CHECK(ret == 0);
  qvop_matrix_t out = p_shared->output_blob[0];
  // Same handling as in FC_Process: an output bound after Create receives a copy of the kept rows,
  // 16 bytes each.
  if (out != result) {
    QVOP_Matrix_Read(result);
    QVOP_Matrix_Write(out);
    void* o = QVOP_Matrix_Ptr2(out, nullptr);
    if (o == nullptr) {
      NNX_LOGE("proposal_box_topN p_shared->output_blob[0] ptr is NULL\n");
      return -1;
    }
    NNX_CHECK_TEXT(register_matrix_bytes(out) >= static_cast<uint64_t>(K) * 16u,
                   "output rows >= kept boxes");
    std::memcpy(o, rows, static_cast<size_t>(K) * 16u);
  }
  return 0;
}

// ---- matmul_with_yoloseg ------------------------------------------------------

// Most boxes one matrix multiply takes.
constexpr int kSegMaxRect = 32;
// Words of a detection row this operation reads.
constexpr int kSegWordClass = 5;
// These are positions of 32-bit words: the picture, then the coefficient input and the cell inside
// it from which the detection came.
constexpr int kSegWordBatch = 6;
constexpr int kSegWordLayer = 7;
constexpr int kSegWordCell = 8;
// 19 words are 76 bytes. SEG_Process copies that much of each row at once, so the detection matrix
// must be at least this wide.
constexpr int kSegRowWords = 19;

// Bytes of a matrix for the memory sizes: device when it has a hardware
// address, else host; `sign` -1 takes them away.
void SegCount(qvop_nnx_register_node_share_t* p_shared, qvop_matrix_t m, int sign) {
  // Subtraction is done by adding the unsigned negative: adding 400 and later 0 - 400 wraps modulo
  // 2^64 and leaves a 64-bit total where it was. The matrix must still exist when it is taken
  // away, because its size and address are asked for here.
  const uint64_t bytes = register_matrix_bytes(m);
  add_register_mem(p_shared, sign < 0 ? uint64_t{0} - bytes : bytes,
                   QVOP_Matrix_Has_Ptr_HW(m) == 1);
}

// A dense 2-D 32F matrix {rows, cols} in the created list with the memory
// handle attached; the matrix call's result.
int SegMatrix(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h, int rows, int cols,
              qvop_matrix_t* out) {
  // Two failures can be told apart by *out: null means that no matrix was made, while a nonzero
  // result with *out set means that attaching the memory handle failed. In the second case the
  // matrix is already listed and Destroy releases it.
  const int ret = QVOP_Matrix_Create(out, rows, cols, 0, QVOP_MATRIX_32F, nullptr, nullptr, 0);
  if (ret != 0) {
    *out = nullptr;
    return ret;
  }
  h->created.push_back(*out);
  return QVOP_Matrix_AddMemHandle(*out, p_shared->memory_handle);
}

// Takes out the entry without destroying the matrix; the caller does that next.
void RemoveCreated(AlgutilsHandle* h, qvop_matrix_t m) {
  h->created.erase(std::remove(h->created.begin(), h->created.end(), m), h->created.end());
}

// yolo_seg_mat, seg_rect_info and (when unbound) dst_mat for the rows of
// input 0.
int SEG_MakeRowBuffers(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  AlgutilsHandle::Seg& seg = h->seg;
  // Uses yolo_post_mat, C, H and W, so those must be set before the call. SEG_Create and
  // SEG_ReCreate share this step, which keeps the buffers tied to the row count in one place.
  const int rows = QVOP_Matrix_Size(seg.yolo_post_mat, 0);
  NNX_CHECK(rows >= 0);
  int ret = SegMatrix(p_shared, h, rows, seg.C, &seg.yolo_seg_mat);
  if (seg.yolo_seg_mat == nullptr) {
    NNX_LOGE("create yolo_seg_mat failed\n");
    return -1;
  }
  NNX_CHECK(ret == 0);
  SegCount(p_shared, seg.yolo_seg_mat, 1);
  // 5 integers of 4 bytes per row. The byte count is stored because SEG_ReCreate has to take the
  // same amount out of the memory figures.
  seg.seg_rect_bytes = static_cast<uint64_t>(rows) * 20u;
  seg.seg_rect_info = static_cast<int32_t*>(QVIVS_SDK_Utils_Mem_CallocCpu(
      MemHandleOf(p_shared), static_cast<size_t>(seg.seg_rect_bytes > 0 ? seg.seg_rect_bytes : 1)));
  if (seg.seg_rect_info == nullptr) {
    NNX_LOGE("Alloc mem for seg_rect_info failed\n");
    return -1;
  }
  add_register_mem(p_shared, seg.seg_rect_bytes, false);
  if (p_shared->output_blob[0] == nullptr) {
    qvop_matrix_t dst = nullptr;
    ret = SegMatrix(p_shared, h, rows, seg.H * seg.W, &dst);
    if (dst == nullptr) {
      NNX_LOGE("create dst_mat failed\n");
      return -1;
    }
    // Stored in the record before the result is checked, so the output and dst_created stay in
    // step even when attaching the memory handle failed.
    p_shared->output_blob[0] = dst;
    seg.dst_created = true;
    NNX_CHECK(ret == 0);
    SegCount(p_shared, dst, 1);
  }
  seg.dst_mat = static_cast<qvop_matrix_t>(p_shared->output_blob[0]);
  return 0;
}

// Expects the detections in input 0, the prototypes in input 1 and one to five coefficient inputs
// after them. Buffers that depend on the detection count come from SEG_MakeRowBuffers; the others
// are made once here.
int SEG_Create(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  AlgutilsHandle::Seg& seg = h->seg;
  clear_register_mem(p_shared);
  h->created.clear();
  NNX_CHECK(p_shared->output_num == 1);
  // 3 to 7 inputs leave 1 to 5 coefficient inputs, which is what coef[5] can hold.
  NNX_CHECK_TEXT((p_shared->input_num > 2) && (p_shared->input_num < 8),
                 "((p_shared->input_num > 2) && (p_shared->input_num < 8))");
  qvop_matrix_t feature = p_shared->input_blob[1];
  const int batch_size = QVOP_Matrix_Size(feature, 0);
  int feature_sizes[2] = {batch_size, QVOP_Matrix_Size(feature, 1)};
  static const int order_NCHW[4] = {0, 1, 2, 3};
  for (int i = 1; i < p_shared->input_num; ++i) {
    const int feature_dims = QVOP_Matrix_Ndims(p_shared->input_blob[i]);
    NNX_CHECK(feature_dims == 4);
    // Batch and channel count must agree with the prototypes. A detection's coefficients are
    // multiplied plane by plane, so a different channel count would pair them wrongly.
    NNX_CHECK(QVOP_Matrix_Size(p_shared->input_blob[i], 0) == batch_size);
    NNX_CHECK(feature_sizes[1] == QVOP_Matrix_Size(p_shared->input_blob[i], 1));
    // Plain N, C, H, W order is needed because the views below treat one picture as C rows of H *
    // W floats.
    NNX_CHECK(QVOP_Matrix_CheckStorageOrder(p_shared->input_blob[i], order_NCHW) == 1);
  }
  seg.yolo_post_mat = p_shared->input_blob[0];
  seg.feature_mat = feature;
  seg.H = QVOP_Matrix_Size(feature, 2);
  seg.W = QVOP_Matrix_Size(feature, 3);
  seg.C = feature_sizes[1];
  seg.batch_size = batch_size;
  // Sizes from an earlier Create are dropped, so control command 0 has to be sent again before the
  // next Process.
  seg.orig_h.assign(static_cast<size_t>(batch_size), 0);
  seg.orig_w.assign(static_cast<size_t>(batch_size), 0);
  seg.coef_num = p_shared->input_num - 2;
  for (int i = 0; i < seg.coef_num; ++i) seg.coef[i] = p_shared->input_blob[2 + i];
  seg.views.clear();
  for (int b = 0; b < batch_size; ++b) {
    const int index[4] = {b, 0, 0, 0};
    // Element (b, 0, 0, 0) is the start of picture b. Laying a matrix over it lets the multiply
    // use the prototypes without copying them.
    void* host = QVOP_Matrix_Ptr2(feature, index);
    void* hw = QVOP_Matrix_Has_Ptr_HW(feature) == 1 ? QVOP_Matrix_Ptr2_HW(feature, index) : nullptr;
    qvop_matrix_t view = nullptr;
    if (host == nullptr || QVOP_Matrix_Create(&view, seg.C, seg.H * seg.W, 0, QVOP_MATRIX_32F,
                                              host, hw, 1) != 0) {
      NNX_LOGE("create trans_feature_mask_mat failed\n");
      return -1;
    }
    seg.views.push_back(view);
    h->created.push_back(view);
    const int ret = QVOP_Matrix_AddMemHandle(view, p_shared->memory_handle);
    NNX_CHECK(ret == 0);
  }
  if (SEG_MakeRowBuffers(p_shared, h) != 0) return -1;
  int ret = SegMatrix(p_shared, h, kSegMaxRect, seg.H * seg.W, &seg.max_rect_mat);
  if (seg.max_rect_mat == nullptr) {
    NNX_LOGE("create max_rect_mat failed\n");
    return -1;
  }
  NNX_CHECK(ret == 0);
  ret = SegMatrix(p_shared, h, kSegMaxRect, seg.C, &seg.tmp_yolo_seg_mat);
  if (seg.tmp_yolo_seg_mat == nullptr) {
    NNX_LOGE("create tmp_yolo_seg_mat failed\n");
    return -1;
  }
  NNX_CHECK(ret == 0);
  SegCount(p_shared, seg.max_rect_mat, 1);
  SegCount(p_shared, seg.tmp_yolo_seg_mat, 1);
  std::memset(&seg.mm_ctrl, 0, sizeof(seg.mm_ctrl));
  seg.mm_ctrl.alpha = 1.0f;
  seg.mm_ctrl.beta = 0.0f;
  seg.skip = 0;
  return 0;
}

// After the detection list was re-made with another row count.
int SEG_ReCreate(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  // Replaces the parts that depend on the number of detections. Views, group buffers, coefficient
  // inputs and picture sizes stay, since only input 0 is taken anew.
  AlgutilsHandle::Seg& seg = h->seg;
  int ret = 0;
  if (seg.yolo_seg_mat != nullptr) {
    // Counted off first, while the matrix can still be asked for its size.
    SegCount(p_shared, seg.yolo_seg_mat, -1);
    RemoveCreated(h, seg.yolo_seg_mat);
    ret = QVOP_Matrix_Destroy(seg.yolo_seg_mat);
    seg.yolo_seg_mat = nullptr;
    NNX_CHECK(QVOP_NNX_SOK == ret);
  }
  if (seg.seg_rect_info != nullptr) {
    add_register_mem(p_shared, uint64_t{0} - seg.seg_rect_bytes, false);
    ret = QVIVS_SDK_Utils_Mem_FreeCpu(MemHandleOf(p_shared), seg.seg_rect_info);
    seg.seg_rect_info = nullptr;
    NNX_CHECK_TEXT(0 == ret,
                   "0 == QVIVS_SDK_Utils_Mem_FreeCpu(p_shared->memory_handle, "
                   "seg_Handle->seg_rect_info)");
  }
  if (seg.dst_created && seg.dst_mat != nullptr) {
    SegCount(p_shared, seg.dst_mat, -1);
    RemoveCreated(h, seg.dst_mat);
    ret = QVOP_Matrix_Destroy(seg.dst_mat);
    seg.dst_mat = nullptr;
    seg.dst_created = false;
    // Clearing the record makes SEG_MakeRowBuffers see an unbound output and create one with the
    // new row count.
    p_shared->output_blob[0] = nullptr;
    NNX_CHECK(QVOP_NNX_SOK == ret);
  }
  seg.yolo_post_mat = p_shared->input_blob[0];
  return SEG_MakeRowBuffers(p_shared, h);
}

// The coefficients of a detection: element (b, k, cell) of its layer's
// input for every k, or null when the record points outside the inputs.
bool SegCoefficients(const AlgutilsHandle::Seg& seg, int b, int layer, int cell, float* out) {
  // Layer, picture and cell come from the detection record, so each is tested before it is used as
  // an index. On failure the output row may be partly filled.
  if (layer < 0 || layer >= seg.coef_num) return false;
  qvop_matrix_t in = seg.coef[layer];
  const int h = QVOP_Matrix_Size(in, 2);
  const int w = QVOP_Matrix_Size(in, 3);
  // The cell limit is computed in 64 bits, so a large grid cannot overflow it.
  if (b < 0 || b >= QVOP_Matrix_Size(in, 0) || cell < 0 || w <= 0 ||
      static_cast<int64_t>(cell) >= static_cast<int64_t>(h) * w) {
    return false;
  }
  const int count = QVOP_Matrix_Size(seg.coef[0], 1);
  for (int k = 0; k < count; ++k) {
    // A cell is counted row by row: with a width of 20, cell 45 is row 2, column 5.
    const int index[4] = {b, k, cell / w, cell % w};
    const float* at = static_cast<const float*>(QVOP_Matrix_Ptr2(in, index));
    if (at == nullptr) return false;
    out[k] = *at;
  }
  return true;
}

// Makes one mask per active detection. Small boxes are computed directly inside their rectangle;
// large ones are collected first and then multiplied in groups, picture by picture. Output row s
// belongs to active detection s, so the order of the detections is kept even though large boxes
// are finished later.
int SEG_Process(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  AlgutilsHandle::Seg& seg = h->seg;
  if (seg.skip != 0) return QVOP_Matrix_SetActiveRange(seg.dst_mat, 0, 0, 0) == 0 ? 0 : -1;
  int s0 = 0;
  int n = 0;
  int ret = QVOP_Matrix_GetActiveRange(seg.yolo_post_mat, 0, &s0, &n);
  if (ret != 0) {
    NNX_LOGE("get yolo_post_mat dim0 active length failed, ret:%d\n", ret);
    return ret;
  }
  int act_start = 0;
  int nb = 0;
  ret = QVOP_Matrix_GetActiveRange(seg.feature_mat, 0, &act_start, &nb);
  if (ret != 0) {
    NNX_LOGE("get feature_mat dim0 active length failed, ret:%d\n", ret);
    return ret;
  }
  NNX_CHECK(act_start == 0);
  // Views exist for the batch size seen at Create, and nb is used as an index limit for them and
  // for the picture sizes.
  if (nb > static_cast<int>(seg.views.size())) nb = static_cast<int>(seg.views.size());
  const int rows = QVOP_Matrix_Size(seg.dst_mat, 0);
  // The output and the coefficient matrix were sized for an earlier state of the list. If the list
  // has been made again with more rows, the recreate command must come before this.
  NNX_CHECK_TEXT(s0 >= 0 && n >= 0 && n <= rows && n <= QVOP_Matrix_Size(seg.yolo_seg_mat, 0),
                 "n <= QVOP_Matrix_Size(dst_mat, 0)");
  NNX_CHECK(QVOP_Matrix_Read(seg.yolo_post_mat) == 0);
  for (int i = 0; i < seg.coef_num; ++i) NNX_CHECK(QVOP_Matrix_Read(seg.coef[i]) == 0);
  // The views alias the prototypes' host storage: the prototypes themselves
  // must be brought to the host first.
  NNX_CHECK(QVOP_Matrix_Read(seg.feature_mat) == 0);
  for (int b = 0; b < nb; ++b) NNX_CHECK(QVOP_Matrix_Read(seg.views[static_cast<size_t>(b)]) == 0);
  NNX_CHECK(QVOP_Matrix_SetActiveRange(seg.dst_mat, 0, 0, n) == 0);
  NNX_CHECK(QVOP_Matrix_Write(seg.yolo_seg_mat) == 0);
  NNX_CHECK(QVOP_Matrix_Write(seg.dst_mat) == 0);
  const int Cp = QVOP_Matrix_Size(seg.coef[0], 1);
  const int H = seg.H;
  const int W = seg.W;
  const int HW = H * W;
  // Letterbox padding of each picture on the prototype grid.
  std::vector<int> pad_w(static_cast<size_t>(nb), 0);
  std::vector<int> pad_h(static_cast<size_t>(nb), 0);
  // The prototype grid has the aspect of the padded network input, so comparing a picture with it
  // tells on which side padding was added.
  const float ratio = static_cast<float>(W) / static_cast<float>(H);
  for (int b = 0; b < nb; ++b) {
    const int ow = seg.orig_w[static_cast<size_t>(b)];
    const int oh = seg.orig_h[static_cast<size_t>(b)];
    NNX_LOGI("i:%d orig_h:%d orig_w:%d\n", b, oh, ow);
    // Sizes come from command 0; without them no box can be placed.
    if (ow <= 0 || oh <= 0) {
      NNX_LOGE("picture %d has no size (orig_w:%d orig_h:%d), send command 0 first\n", b, ow, oh);
      return -1;
    }
    if (static_cast<float>(ow) / static_cast<float>(oh) > ratio) {
      // Example with a 160 x 160 grid and a picture of 1280 x 720: the ratio 1.78 is above 1, the
      // padded height is 1280, and the difference of 560 gives pad_h 280 at top and bottom. These
      // pads are in picture pixels.
      const float t = static_cast<float>(static_cast<double>(ow) / static_cast<double>(ratio)) -
                      static_cast<float>(oh);
      pad_h[static_cast<size_t>(b)] = static_cast<int>(t) / 2;
    } else {
      const float t = static_cast<float>(static_cast<double>(oh) * static_cast<double>(ratio)) -
                      static_cast<float>(ow);
      pad_w[static_cast<size_t>(b)] = static_cast<int>(t) / 2;
    }
  }
  const int row_step = QVOP_Matrix_Stepi(seg.yolo_post_mat, 0);
  const int row_bytes = QVOP_Matrix_Size(seg.yolo_post_mat, 1) * QVOP_Matrix_ElementSize(seg.yolo_post_mat);
  NNX_CHECK_TEXT(row_bytes >= kSegRowWords * 4, "yolo_post_mat row >= 76 bytes");
  const uint8_t* records = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(seg.yolo_post_mat, nullptr));
  float* dst = static_cast<float*>(QVOP_Matrix_Ptr2(seg.dst_mat, nullptr));
  float* coefs = static_cast<float*>(QVOP_Matrix_Ptr2(seg.yolo_seg_mat, nullptr));
  NNX_CHECK(records != nullptr && dst != nullptr && coefs != nullptr);
  seg.max_rect_index.clear();
  seg.max_rect_batch.clear();
  int32_t* info = seg.seg_rect_info;
  // r walks the input rows from the active start, s the output rows from 0. With an active start
  // of 4, input row 4 fills mask row 0.
  for (int r = s0; r < s0 + n; ++r) {
    const int s = r - s0;
    // Mask and coefficient rows are addressed as packed rows, which matches the dense matrices
    // made by SegMatrix.
    float* out = dst + static_cast<size_t>(s) * static_cast<size_t>(HW);
    int32_t* rect = info + 5 * s;
    int32_t words[kSegRowWords];
    std::memcpy(words, records + static_cast<int64_t>(r) * row_step, sizeof(words));
    const int b = words[kSegWordBatch];
    auto zero_row = [&]() {
      // The mask is cleared rather than left out, so that the rows behind it keep their positions
      // and no values of the previous run show through.
      std::fill(out, out + HW, 0.0f);
      std::memset(rect, 0, 5 * sizeof(int32_t));
    };
    if (!h->class_label.empty() &&
        std::find(h->class_label.begin(), h->class_label.end(), words[kSegWordClass]) ==
            h->class_label.end()) {
      zero_row();
      continue;
    }
    float* coef_row = coefs + static_cast<size_t>(s) * static_cast<size_t>(seg.C);
    // The picture test comes first: b is used as an index into the views and sizes further down.
    // One bad record costs its own mask and a warning, not the whole run.
    if (b < 0 || b >= nb ||
        !SegCoefficients(seg, b, words[kSegWordLayer], words[kSegWordCell], coef_row)) {
      NNX_LOGW("detection %d refers outside the inputs (batch:%d layer:%d cell:%d), mask zeroed\n",
               r, b, words[kSegWordLayer], words[kSegWordCell]);
      zero_row();
      continue;
    }
    float box[4];
    // The first four words are floats: centre x, centre y, width and height, as fractions of the
    // picture. memcpy takes the bits over without an integer conversion.
    std::memcpy(box, words, sizeof(box));
    const int ow = seg.orig_w[static_cast<size_t>(b)];
    const int oh = seg.orig_h[static_cast<size_t>(b)];
    int x1 = static_cast<int>((box[0] - box[2] / 2) * static_cast<float>(ow));
    int x2 = static_cast<int>((box[0] + box[2] / 2) * static_cast<float>(ow));
    int y1 = static_cast<int>((box[1] - box[3] / 2) * static_cast<float>(oh));
    int y2 = static_cast<int>((box[1] + box[3] / 2) * static_cast<float>(oh));
    // Clipping to the picture comes before the mapping to the grid, so a box reaching over the
    // edge does not extend into the padding.
    x2 = std::min(x2, ow - 1);
    y2 = std::min(y2, oh - 1);
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    const int64_t pw = pad_w[static_cast<size_t>(b)];
    const int64_t ph = pad_h[static_cast<size_t>(b)];
    // Moves picture pixels onto the grid: add the pad, scale by the padded size, then widen by one
    // cell on each side. In the 1280 x 720 example, y1 = 0 gives 160 * 280 / 1280 = 35 and Y1 =
    // 34, and y2 = 719 gives 124 and Y2 = 125. The pads are 64-bit, so the products are too.
    const int X1 = static_cast<int>(std::max<int64_t>(W * (x1 + pw) / (ow + 2 * pw) - 1, 0));
    const int X2 = static_cast<int>(std::min<int64_t>(W * (x2 + pw) / (ow + 2 * pw) + 1, W - 1));
    const int Y1 = static_cast<int>(std::max<int64_t>(H * (y1 + ph) / (oh + 2 * ph) - 1, 0));
    const int Y2 = static_cast<int>(std::min<int64_t>(H * (y2 + ph) / (oh + 2 * ph) + 1, H - 1));
    rect[0] = X1;
    rect[1] = Y1;
    rect[2] = X2;
    rect[3] = Y2;
    rect[4] = 1;
    // On a 160 x 160 grid, a rectangle of 80 cells or more in either direction counts as large. It
    // is only noted here, with its coefficients already in place, and computed after the loop.
    if (Y2 - Y1 >= H / 2 || X2 - X1 >= W / 2) {
      seg.max_rect_index.push_back(s);
      seg.max_rect_batch.push_back(b);
      rect[4] = 0;
      continue;
    }
    const float* proto = static_cast<const float*>(
        QVOP_Matrix_Ptr2(seg.views[static_cast<size_t>(b)], nullptr));
    NNX_CHECK_NOTNULL(proto);
    for (int y = Y1; y < Y2; ++y) {
      for (int x = X1; x < X2; ++x) {
        const int j = y * W + x;
        float sum = 0.0f;
        // The view stores one plane after another, so the values of a single cell lie HW floats
        // apart. The sum is one element of the product of coefficients and prototypes; the upper
        // bounds of both loops are exclusive.
        for (int k = 0; k < Cp; ++k) sum += coef_row[k] * proto[static_cast<size_t>(k) * HW + j];
        out[j] = sum;
      }
    }
  }
  const int large = static_cast<int>(seg.max_rect_index.size());
  NNX_LOGI("length:%d seg_num:%d max_rect_index num:%d alg_obj_num:%d\n", n, n, large, large);
  // Groups are formed per picture because each picture has its own view as the right-hand matrix.
  for (int b = 0; b < nb && large > 0; ++b) {
    std::vector<int32_t> picked;
    for (int i = 0; i < large; ++i) {
      if (seg.max_rect_batch[static_cast<size_t>(i)] == b)
        picked.push_back(seg.max_rect_index[static_cast<size_t>(i)]);
    }
    if (picked.empty()) continue;
    NNX_LOGI("batchId:%d alg_batch_num:%d\n", b, static_cast<int>(picked.size()));
    // With 70 large boxes in one picture the groups are 32, 32 and 6.
    for (size_t first = 0; first < picked.size(); first += kSegMaxRect) {
      const int group = static_cast<int>(std::min<size_t>(kSegMaxRect, picked.size() - first));
      // Both matrices have room for 32 rows. The active range cuts them to the group's size, so
      // leftover rows of a previous group are not part of this multiply.
      ret = QVOP_Matrix_SetActiveRange(seg.tmp_yolo_seg_mat, 0, 0, group);
      if (ret == 0) ret = QVOP_Matrix_SetActiveRange(seg.max_rect_mat, 0, 0, group);
      if (ret != 0) {
        NNX_LOGE(
            "tmp_yolo_seg_mat or max_rect_mat set active range faile, cur_rect_num:%d "
            "max_rect_num:%d ret:%d\n",
            static_cast<int>(first), large, ret);
        return -1;
      }
      NNX_CHECK(QVOP_Matrix_Write(seg.tmp_yolo_seg_mat) == 0);
      float* a_rows = static_cast<float*>(QVOP_Matrix_Ptr2(seg.tmp_yolo_seg_mat, nullptr));
      NNX_CHECK_NOTNULL(a_rows);
      for (int g = 0; g < group; ++g) {
        const int s = picked[first + static_cast<size_t>(g)];
        // The chosen detections need not be neighbours, so their coefficient rows are packed
        // together for the multiply.
        std::memcpy(a_rows + static_cast<size_t>(g) * static_cast<size_t>(seg.C),
                    coefs + static_cast<size_t>(s) * static_cast<size_t>(seg.C),
                    static_cast<size_t>(seg.C) * sizeof(float));
      }
      // Shapes are group x C times C x (H * W), giving group x (H * W).
      void* matA[1] = {seg.tmp_yolo_seg_mat};
      void* matB[1] = {seg.views[static_cast<size_t>(b)]};
      void* matC[1] = {seg.max_rect_mat};
      ret = QVIVS_ALG_Utils_MatrixMultiply(p_shared->alg_utils_handle, matA, 1, matB, 1, matC,
                                           &seg.mm_ctrl);
      if (ret != 0) {
        NNX_LOGE("rect_num :%d matrixmultiply faield\n", static_cast<int>(first));
        return -1;
      }
      NNX_CHECK(QVOP_Matrix_Read(seg.max_rect_mat) == 0);
      const float* c_rows = static_cast<const float*>(QVOP_Matrix_Ptr2(seg.max_rect_mat, nullptr));
      NNX_CHECK_NOTNULL(c_rows);
      for (int g = 0; g < group; ++g) {
        const int s = picked[first + static_cast<size_t>(g)];
        // The way back from the packed order: result row g belongs to mask row s, found through
        // the same `picked` position as when packing.
        std::memcpy(dst + static_cast<size_t>(s) * static_cast<size_t>(HW),
                    c_rows + static_cast<size_t>(g) * static_cast<size_t>(HW),
                    static_cast<size_t>(HW) * sizeof(float));
      }
    }
  }
  ret = QVOP_Matrix_SetActiveRange(seg.dst_mat, 0, 0, n);
  if (ret != 0) NNX_LOGW("m_result_mat set active range faile, ret:%d\n", ret);
  return 0;
}

// Command 0 supplies the picture sizes and must come before the first SEG_Process that is not
// skipped; the other two switch skipping and rebuild the buffers for a new detection list.
int SEG_Control(qvop_nnx_register_node_share_t* p_shared, AlgutilsHandle* h) {
  AlgutilsHandle::Seg& seg = h->seg;
  NNX_CHECK_NOTNULL(p_shared->control_param);
  switch (p_shared->command) {
    case 0: {
      const RectifyParams* pParam = static_cast<const RectifyParams*>(p_shared->control_param);
      // As an unsigned number, a negative count becomes huge and fails the batch test below.
      const uint32_t imgNum = static_cast<uint32_t>(pParam->imgNum);
      if (imgNum > static_cast<uint32_t>(seg.batch_size)) {
        NNX_LOGE("error pParam->imgNum : %d  should be less than batch_size: %d\n",
                 static_cast<int>(imgNum), seg.batch_size);
        return -1;
      }
      if (pParam->pImage == nullptr) {
        NNX_LOGE("error pParam->pImage is null\n");
        return -1;
      }
      // Fewer pictures than the batch are accepted; the remaining entries keep their earlier
      // sizes.
      for (uint32_t i = 0; i < imgNum; ++i) {
        seg.orig_w[i] = QVOP_Image_Width(pParam->pImage[i]);
        seg.orig_h[i] = QVOP_Image_Height(pParam->pImage[i]);
      }
      return 0;
    }
    case 0x400:
      // Copies a 32-bit value out of the parameter, so the caller must pass at least 4 bytes. It
      // stays in force until the command is sent again or SEG_Create resets it.
      std::memcpy(&seg.skip, p_shared->control_param, sizeof(seg.skip));
      return 0;
    case NNX_NODE_RECREATE_BOTTOM:
      if (SEG_ReCreate(p_shared, h) != 0) {
        NNX_LOGE("SEG_ReCreate failed\n");
        return -1;
      }
      return 0;
    default:
      NNX_LOGE("unsupport cmd : 0x%x\n", p_shared->command);
      return -1;
  }
}

// ---- the operations -----------------------------------------------------------

using Step = int (*)(qvop_nnx_register_node_share_t*, AlgutilsHandle*);

// Binds a type string to its two steps and to the line logged after a successful creation.
struct Operation {
  const char* alg_type;
  Step create;
  Step process;
  const char* created_line;
};

// AlgutilsNode_Create and AlgutilsNode_Process both look up their step here. The strings must
// equal those tested in ReadKeys, or an operation would run with default keys.
const Operation kOperations[] = {
    {"proposal_map_level", &MP_Create, &MP_Process, "create proposal_map_level sucess\n"},
    {"roialign_feature_concat_with_level", &FC_Create, &FC_Process,
     "create roialign_feature_concat_with_level sucess\n"},
    {"proposal_box_topN", &BT_Create, &BT_Process, "create proposal_box_topN sucess\n"},
    {"softmax", &SOFTMAX_Create, &SOFTMAX_Process, "create softmax success!\n"},
    {"weights_sum", &WS_Create, &WS_Process, "create weights_sum sucess\n"},
    {"tile", &TILE_Create, &TILE_Process, "create tile sucess\n"},
    {"matmul_with_yoloseg", &SEG_Create, &SEG_Process, "create matmul_with_yoloseg success!\n"},
};

// Exact, case-sensitive comparison; null for a type that is not in the table.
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

// Clears the whole structure before filling it, so a callback that is not set here is null and not
// a random address.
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

// Builds the handle and attaches it to the record as the last step. If a key is missing the handle
// is deleted again and the record keeps whatever handle it had.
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

// Waits until the matrices it needs are bound, then runs the operation's create step. The return
// value tells about errors, the created flag about progress: waiting gives 0 with created at 0,
// and finishing gives 0 with created at 1.
int AlgutilsNode_Create(qvop_nnx_register_node_share_t* p_shared) {
  using namespace algutils_node;
  AlgutilsHandle* h = HandleOf(p_shared);
  if (h == nullptr) return -1;
  clear_register_mem(p_shared);
  h->created.clear();
  ++h->create_count;
  const Operation* op = OperationOf(h->alg_type);
  if (op == nullptr) return 0;
  // tile is recognised by its create step, because it is the one operation that waits for outputs
  // instead of inputs.
  const bool tile = op->create == &TILE_Create;
  // The counter goes up twice per waiting call: it stands at 2 after the first and at 4 after the
  // second. The third makes it 5, which ends the wait, and WS_Create then makes its own output. If
  // the output is bound earlier, the wait ends at once.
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
  // Not an error: the call can be repeated once more matrices are bound. The create steps rely on
  // this count when they use their inputs without a null test.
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

// Does not look at the created flag, so it must follow a Create that finished; before that, the
// handle's matrices and buffers are still null.
int AlgutilsNode_Process(qvop_nnx_register_node_share_t* p_shared) {
  AlgutilsHandle* h = algutils_node::HandleOf(p_shared);
  if (h == nullptr) return -1;
  const algutils_node::Operation* op = algutils_node::OperationOf(h->alg_type);
  if (op == nullptr) return -1;
  const int ret = op->process(p_shared, h);
  NNX_CHECK(ret == 0);
  return 0;
}

// The mask operation handles commands; for the other types a command is logged as unsupported and
// still returns 0.
int AlgutilsNode_Control(qvop_nnx_register_node_share_t* p_shared) {
  AlgutilsHandle* h = algutils_node::HandleOf(p_shared);
  if (h == nullptr) return -1;
  if (h->alg_type == "matmul_with_yoloseg") return algutils_node::SEG_Control(p_shared, h);
  NNX_LOGW("algHandle type %s is not support control\n", h->alg_type.c_str());
  return 0;
}

// Releases what the handle owns and then the handle itself. A record without a handle returns 0,
// so calling it twice is allowed.
int AlgutilsNode_Destroy(qvop_nnx_register_node_share_t* p_shared) {
  AlgutilsHandle* h = algutils_node::HandleOf(p_shared);
  if (h == nullptr) return 0;
  bool destroy_failed = false;
  // The compound |= still calls the destroy function after an earlier failure, so one bad matrix
  // does not keep the others alive. The failure is reported at the end.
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
  struct Block {
    void** at;
    const char* text;
  };
  // Pairs the address of each pointer field with the text logged if freeing fails. Taking the
  // address lets the loop set the field to null. A new scratch buffer in the handle needs a row
  // here.
  const Block blocks[] = {
      {reinterpret_cast<void**>(&h->s_dst), "0 == QVIVS_SDK_Utils_Mem_FreeCpu(hMem, mp_Handle->s_dst)"},
      {reinterpret_cast<void**>(&h->b_dst), "0 == QVIVS_SDK_Utils_Mem_FreeCpu(hMem, mp_Handle->b_dst)"},
      {reinterpret_cast<void**>(&h->score), "0 == QVIVS_SDK_Utils_Mem_FreeCpu(hMem, mp_Handle->score)"},
      {reinterpret_cast<void**>(&h->box), "0 == QVIVS_SDK_Utils_Mem_FreeCpu(hMem, mp_Handle->box)"},
      {reinterpret_cast<void**>(&h->box_idx), "0 == QVIVS_SDK_Utils_Mem_FreeCpu(hMem, mp_Handle->box_idx)"},
      {reinterpret_cast<void**>(&h->in_temp), "0 == QVIVS_SDK_Utils_Mem_FreeCpu(hMem, mp_Handle->in_temp)"},
      {reinterpret_cast<void**>(&h->levels), "0 == QVIVS_SDK_Utils_Mem_FreeCpu(hMem, mp_Handle->levels)"},
      {reinterpret_cast<void**>(&h->temp_fb), "0 == QVIVS_SDK_Utils_Mem_FreeCpu(hMem, bt_Handle->temp_fb)"},
      {reinterpret_cast<void**>(&h->temp_fs), "0 == QVIVS_SDK_Utils_Mem_FreeCpu(hMem, bt_Handle->temp_fs)"},
      {reinterpret_cast<void**>(&h->s_s), "0 == QVIVS_SDK_Utils_Mem_FreeCpu(hMem, bt_Handle->s_s)"},
      {reinterpret_cast<void**>(&h->s_sort), "0 == QVIVS_SDK_Utils_Mem_FreeCpu(hMem, bt_Handle->s_sort)"},
  };
  for (const Block& b : blocks) {
    if (*b.at == nullptr) continue;
    // A failed free returns at once and leaves the handle attached. Pointers freed so far are null
    // and the created list is empty, so a further call carries on with the rest.
    if (QVIVS_SDK_Utils_Mem_FreeCpu(hMem, *b.at) != 0) {
      NNX_LOGE("%s\n", b.text);
      return -1;
    }
    *b.at = nullptr;
  }
  if (h->seg.seg_rect_info != nullptr) {
    if (QVIVS_SDK_Utils_Mem_FreeCpu(hMem, h->seg.seg_rect_info) != 0) {
      NNX_LOGE("%s\n", "0 == QVIVS_SDK_Utils_Mem_FreeCpu(hMem, seg_Handle->seg_rect_info)");
      return -1;
    }
    h->seg.seg_rect_info = nullptr;
  }
  // The softmax output is not in the created list, so this is the place where it is released.
  if (h->softmax_output != nullptr) {
    destroy_failed |= QVOP_Matrix_Destroy(h->softmax_output) != 0;
    h->softmax_output = nullptr;
  }
  delete h;
  p_shared->handle = nullptr;
  const int ret = destroy_failed ? -1 : 0;
  // Checked after the handle is gone, so a failed matrix release is still reported without leaving
  // a half-released handle on the record.
  NNX_CHECK(ret == 0);
  return 0;
}

// Entry to the weights_sum creation without the waiting and counting of AlgutilsNode_Create. It
// does not set the created flag, and all inputs must be bound, as the inner step rejects a null
// one.
int WS_Create(qvop_nnx_register_node_share_t* p_shared) {
  AlgutilsHandle* h = algutils_node::HandleOf(p_shared);
  return h != nullptr ? algutils_node::WS_Create(p_shared, h) : -1;
}

// Plans the copies for TILE_Process: one block first, then as many as are already there, up to the
// rest. For 5 tiles the result is {1, 1, 2, 1}, for 8 it is {1, 1, 2, 4}. The entries add up to
// `tiles`, and a count of 0 or less gives an empty plan.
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
