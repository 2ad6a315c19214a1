/*
 * Turns the layer outputs of a detector into box records by way of a library call, and maps the
 * boxes from the region of interest to the whole picture. Creating the node builds anchors,
 * thresholds and a pair of result matrices: the library writes into one, and run appends the
 * records to the other, which is bound to the top blob. Picture sizes come in through control and
 * must be set before the first run. Thresholds, the record limit and the prompt tables can be
 * replaced between runs. All matrices are owned through one list, and the other fields that point
 * at them are borrowed.
 */
#include "node/VLFusionHeadNode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>

#include "qvop_image.h"
#include "qvop_nnx.h"
#include "qvop_nnx_node_cmd.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace vl_fusion_node {

// Fills the unused cells of the prompt tables, so a token list shorter than the longest one ends
// at the first such cell.
constexpr int32_t kTokenEnd = -5555;

// Fixed anchor settings: one anchor per level.
constexpr float kBaseSizes[] = {64.0f, 128.0f, 256.0f};
// With a single octave the scale factor is 2 to the power 0, which is 1, so the base sizes apply
// unchanged. The anchor is overwritten for each octave, so a larger value would keep just the last
// one.
constexpr int kOctaves = 1;
constexpr float kScaleBase = 2.0f;
constexpr int kStrides[] = {8, 16};
constexpr int kLevels = 2;

struct ScoreAgg {
  const char* name;
  int32_t code;
};
// Translates the configured name into the number stored in the library config. The match is exact,
// and a name not listed here makes init_config_params fail.
constexpr ScoreAgg kScoreAggs[] = {{"MEAN", 1},         {"MAX", 2},     {"POWER", 3}, {"SUM", 4},
                                   {"INDEX_SELECT", 5}, {"NONZERO", 6}, {"POWER2", 7}};

// Leaves *m null on every failure, so callers can test the pointer instead of tracking which step
// went wrong. A null mem skips attaching a memory handle.
int MakeMatrix(qvop_matrix_t* m, std::initializer_list<int> sizes, int type, void* mem) {
  *m = nullptr;
  const int ret = QVOP_Matrix_Create2(m, static_cast<int>(sizes.size()), sizes.begin(), nullptr,
                                      type, nullptr, nullptr, 0);
  if (ret != 0 || *m == nullptr) return -1;
  if (mem != nullptr && QVOP_Matrix_AddMemHandle(*m, mem) != 0) {
    QVOP_Matrix_Destroy(*m);
    *m = nullptr;
    return -1;
  }
  return 0;
}

template <typename T>
T* HostData(qvop_matrix_t m) {
  return static_cast<T*>(QVOP_Matrix_Ptr2(m, nullptr));
}

// Multiplies rows by the byte step of a row, so padding at the row ends is counted too.
uint64_t BytesOf(qvop_matrix_t m) {
  return static_cast<uint64_t>(QVOP_Matrix_Size(m, 0)) *
         static_cast<uint64_t>(QVOP_Matrix_Stepi(m, 0));
}

// Takes the matrix off the owner list before destroying it; otherwise destroy would release it a
// second time. A null or unlisted matrix is tolerated.
void DestroyIn(std::vector<qvop_matrix_t>& list, qvop_matrix_t m) {
  auto it = std::find(list.begin(), list.end(), m);
  if (it != list.end()) list.erase(it);
  if (m != nullptr) QVOP_Matrix_Destroy(m);
}

}  // namespace vl_fusion_node

using namespace vl_fusion_node;

// The definition is cast without a check, so this node must be built from a CVLFusionHeadNodeDef.
CVLFusionHeadNode::CVLFusionHeadNode(INodeDef* def, IGraph* graph, Context* ctx,
                                     CWorkspace* workspace)
    : INode(def, graph, ctx, workspace), m_def(static_cast<const CVLFusionHeadNodeDef*>(def)) {}

CVLFusionHeadNode::~CVLFusionHeadNode() { destroy(); }

int CVLFusionHeadNode::create() {
  // Two values per picture for width and height, four for the region corners. A negative batch is
  // raised to 0 first, since converted to size_t it would ask for a huge array.
  m_orign_input.assign(2 * static_cast<size_t>(std::max(m_batch, 0)), 0);
  m_orign_roi.assign(4 * static_cast<size_t>(std::max(m_batch, 0)), 0);
  // Counts 4 bytes of size and 16 bytes of region per picture, so a batch of 2 adds 8 + 32 = 40
  // bytes.
  m_host_mem_size += 4 * static_cast<uint64_t>(m_orign_input.size() / 2) +
                     16 * static_cast<uint64_t>(m_orign_roi.size() / 4);
  m_max_obj_num = m_def->m_max_obj_num;
  // Each layer has three bottoms, so 6 bottoms make 2 layers. The division drops a remainder.
  m_layer_num = static_cast<int32_t>(m_bottom_name.size() / 3);
  m_alg_utils = m_workspace != nullptr ? m_workspace->m_alg_utils : nullptr;
  const int ret = init_params();
  NNX_CHECK(QVOP_NNX_SOK == ret);
  return 0;
}

// The workspace step comes first, as it sizes the per-layer arrays and builds the anchors.
int CVLFusionHeadNode::init_params() {
  m_score_agg = m_def->m_score_agg;
  m_pre_nms_top_n = m_def->m_pre_nms_top_n;
  int s32Ret = init_workspace();
  NNX_CHECK(s32Ret == 0);
  s32Ret = init_config_params();
  NNX_CHECK(s32Ret == 0);
  s32Ret = init_layer_params();
  NNX_CHECK(s32Ret == 0);
  return 0;
}

// Builds and binds a complete new pair before touching the old one, so a failure leaves the
// previous matrices in use. The limit is a parameter because set_max_obj updates the member only
// after this has succeeded.
int CVLFusionHeadNode::make_result_matrices(int32_t max_obj) {
  const int rows = max_obj * m_batch;
  qvop_matrix_t output = nullptr;
  qvop_matrix_t fusion = nullptr;
  int s32Ret = MakeMatrix(&output, {rows, kFusionRecordBytes}, QVOP_MATRIX_8U, m_hMem);
  if (s32Ret == 0) s32Ret = MakeMatrix(&fusion, {rows, kFusionRecordBytes}, QVOP_MATRIX_8U, m_hMem);
  // Stays null unless both matrices exist and the output can be written, so the single test below
  // covers all of these failures.
  uint8_t* records = nullptr;
  if (s32Ret == 0 && QVOP_Matrix_Write(output) == 0) records = HostData<uint8_t>(output);
  if (records == nullptr) {
    if (output != nullptr) QVOP_Matrix_Destroy(output);
    if (fusion != nullptr) QVOP_Matrix_Destroy(fusion);
    NNX_LOGE("%s\n", "s32Ret == QVOP_NNX_SOK");
    return -1;
  }
  std::memset(records, 0, static_cast<size_t>(rows) * kFusionRecordBytes);
  // Rebinding comes before the release further down, so the blob name does not point at a
  // destroyed matrix in between.
  if (m_top_name.empty() || m_workspace->set_buffer_matrix(m_top_name[0], m_name, output) != 0) {
    QVOP_Matrix_Destroy(output);
    QVOP_Matrix_Destroy(fusion);
    NNX_LOGE("%s\n", "s32Ret == QVOP_NNX_SOK");
    return -1;
  }
  if (m_output != nullptr) {
    // The sizes are read while the old matrices still exist. The min keeps the unsigned counter
    // from wrapping below 0.
    m_host_mem_size -= std::min(m_host_mem_size, BytesOf(m_output) + BytesOf(m_fusion_result));
    DestroyIn(m_created, m_output);
    DestroyIn(m_created, m_fusion_result);
  }
  m_output = output;
  m_fusion_result = fusion;
  // Host address of the output rows. It belongs to the output matrix and has to change together
  // with it.
  m_alg_result = records;
  m_created.push_back(output);
  m_created.push_back(fusion);
  m_host_mem_size += BytesOf(output) + BytesOf(fusion);
  return 0;
}

int CVLFusionHeadNode::make_host_floats(qvop_matrix_t* m, std::initializer_list<int> sizes,
                                        float** host) {
  int s32Ret = MakeMatrix(m, sizes, QVOP_MATRIX_32F, m_hMem);
  NNX_CHECK(s32Ret == 0);
  // Handed to the owner list before the host pointer is checked, so destroy frees the matrix even
  // if that check fails.
  m_created.push_back(*m);
  m_host_mem_size += BytesOf(*m);
  QVOP_Matrix_Write(*m);
  *host = HostData<float>(*m);
  s32Ret = *host != nullptr ? 0 : -1;
  NNX_CHECK(s32Ret == 0);
  return 0;
}

// Treats the first m_layer_num bottoms as regressions and pairs them with the strides by size: the
// tallest map gets stride 8, the next one stride 16. For each map it writes one anchor box per
// cell, as four rows of x1, y1, x2 and y2.
int CVLFusionHeadNode::make_anchor_matrices() {
  // Regressions sorted by height, largest first; equal heights keep their order.
  std::vector<int> order(static_cast<size_t>(m_layer_num));
  std::vector<int> heights(order.size()), widths(order.size());
  for (int l = 0; l < m_layer_num; ++l) {
    qvop_matrix_t m = nullptr;
    int s32Ret = first_matrix(m_bottom_name[static_cast<size_t>(l)], &m);
    NNX_CHECK(s32Ret == 0);
    NNX_CHECK(QVOP_Matrix_Is_Valid(m));
    heights[static_cast<size_t>(l)] = QVOP_Matrix_Size(m, 2);
    widths[static_cast<size_t>(l)] = QVOP_Matrix_Size(m, 3);
    order[static_cast<size_t>(l)] = l;
  }
  // Sorts layer numbers rather than the layers, so the original position stays known for the store
  // at the end of the loop.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return heights[static_cast<size_t>(a)] > heights[static_cast<size_t>(b)];
  });
  // Entries start null and are filled just for layers that receive a stride.
  m_anchor_mats.assign(order.size(), nullptr);
  int level = 0;
  for (int stride : kStrides) {
    if (level >= m_layer_num) break;
    const float c = static_cast<float>(stride - 1) / 2.0f;
    float anchor[4] = {};
    for (int p = 0; p < kOctaves; ++p) {
      const float z = kBaseSizes[level] * std::pow(kScaleBase, static_cast<float>(p));
      // Half the box side after rounding the size down to a multiple of the stride. For size 64
      // and stride 8, c is 3.5 and h is (64 - 1) / 2 = 31.5, which gives the box -28, -28, 35, 35.
      const float h =
          (std::floor(z / static_cast<float>(stride)) * static_cast<float>(stride) - 1.0f) / 2.0f;
      anchor[0] = c - h;
      anchor[1] = c - h;
      anchor[2] = c + h;
      anchor[3] = c + h;
    }
    std::printf("anchor[%d] : %f %f %f %f\n", level, static_cast<double>(anchor[0]),
                static_cast<double>(anchor[1]), static_cast<double>(anchor[2]),
                static_cast<double>(anchor[3]));
    const int layer = order[static_cast<size_t>(level)];
    const int H = heights[static_cast<size_t>(layer)], W = widths[static_cast<size_t>(layer)];
    qvop_matrix_t m = nullptr;
    int s32Ret = MakeMatrix(&m, {4, H * W}, QVOP_MATRIX_32F, m_hMem);
    NNX_CHECK(s32Ret == 0);
    m_created.push_back(m);
    QVOP_Matrix_Write(m);
    float* rows = HostData<float>(m);
    NNX_CHECK(rows != nullptr);
    // Rows can be padded, so the distance between them is taken from the matrix and converted from
    // bytes to floats, not assumed to be H * W.
    const int row_step = QVOP_Matrix_Stepi(m, 0) / static_cast<int>(sizeof(float));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Cells are numbered row by row. With W = 10 and stride 8, cell x = 2, y = 1 is column 12,
        // and the base box -28, -28, 35, 35 moves to -12, -20, 51, 43.
        const int col = y * W + x;
        const float dx = static_cast<float>(x * stride), dy = static_cast<float>(y * stride);
        rows[col] = anchor[0] + dx;
        rows[row_step + col] = anchor[1] + dy;
        rows[2 * row_step + col] = anchor[2] + dx;
        rows[3 * row_step + col] = anchor[3] + dy;
      }
    m_host_mem_size += BytesOf(m);
    // Stored under the layer number and not the sorted level, so that anchors and regressions with
    // the same index belong together.
    m_anchor_mats[static_cast<size_t>(layer)] = m;
    ++level;
  }
  return 0;
}

int CVLFusionHeadNode::init_workspace() {
  NNX_CHECK(m_layer_num > 0);
  const size_t layers = static_cast<size_t>(m_layer_num);
  m_logits.assign(layers, nullptr);
  m_regression.assign(layers, nullptr);
  m_centerness.assign(layers, nullptr);
  m_anchors.assign(layers, nullptr);
  int s32Ret = make_anchor_matrices();
  NNX_CHECK(s32Ret == 0);
  // Copies of the pointers in the form the library call takes; ownership stays with m_created.
  for (size_t l = 0; l < layers; ++l) m_anchors[l] = m_anchor_mats[l];
  s32Ret = make_result_matrices(m_max_obj_num);
  if (s32Ret != 0) return -1;
  std::printf("max_batch_size:%d max_od_object_num:%d m_alg_result_size:%d\n", m_batch,
              m_max_obj_num, m_batch * m_max_obj_num * kFusionRecordBytes);
  return 0;
}

// Fills the library config from the node definition and puts the thresholds into matrices. Values
// that depend on the picture are left for run.
int CVLFusionHeadNode::init_config_params() {
  const ScoreAgg* agg = nullptr;
  for (const ScoreAgg& a : kScoreAggs)
    if (m_score_agg == a.name) agg = &a;
  if (agg == nullptr) {
    NNX_LOGE("Unknown score_agg (%s)\n", m_score_agg.c_str());
    return -1;
  }
  m_cfg.score_cvt_method = agg->code;
  if (m_force_net_w > 0 && m_force_net_h > 0)
    NNX_LOGI("m_force_net_w:%d m_force_net_h:%d\n", m_force_net_w, m_force_net_h);
  m_cfg.pre_nms_top_n = m_pre_nms_top_n;
  const std::vector<float>& thresh = m_def->m_thresh;
  const std::vector<float>& minimum = m_def->m_minimum_attr_thresh;
  // The second row exists only when minimum thresholds are configured.
  const int rows = minimum.empty() ? 1 : 2;
  const int count = static_cast<int>(thresh.size());
  float* t = nullptr;
  if (make_host_floats(&m_thresh, {rows, count}, &t) != 0) return -1;
  const int step = QVOP_Matrix_Stepi(m_thresh, 0) / static_cast<int>(sizeof(float));
  for (int i = 0; i < count; ++i) {
    t[i] = thresh[static_cast<size_t>(i)];
    if (rows == 2) {
      // A class without a minimum falls back to its own threshold, and the second row is never
      // below the first. Thresholds {0.3, 0.5} with minimum {0.4} give a second row of {0.4, 0.5}.
      const float floor = static_cast<size_t>(i) < minimum.size() ? minimum[static_cast<size_t>(i)]
                                                                  : thresh[static_cast<size_t>(i)];
      t[step + i] = std::max(thresh[static_cast<size_t>(i)], floor);
    }
  }
  m_class_block.assign(thresh.size(), 0.0f);
  m_host_mem_size += 4 * static_cast<uint64_t>(thresh.size());
  const std::vector<float>& nms = m_def->m_nms_thresh;
  // Class-wise limits are optional. Their number also becomes K in set_prompt_index and so decides
  // which prompt keys are accepted.
  if (!nms.empty()) {
    float* n = nullptr;
    if (make_host_floats(&m_nms_class, {1, static_cast<int>(nms.size())}, &n) != 0) return -1;
    std::copy(nms.begin(), nms.end(), n);
    m_nms_class_count = static_cast<int32_t>(nms.size());
  }
  m_cfg.nms_all = m_def->m_nms_all;
  m_cfg.nms_class = m_nms_class;
  m_cfg.thresh = m_thresh;
  m_cfg.maxObjectNum = m_max_obj_num;
  // A configured -1 stands for not set and becomes a group size of 1.
  m_cfg.batch_group_size = m_def->m_batch_group_size == -1 ? 1 : m_def->m_batch_group_size;
  m_cfg.classes = m_def->m_class_num;
  m_cfg.label_from_zero = m_def->m_disable_minus_one;
  m_enable_centerness = m_def->m_enable_centerness;
  // Starting values for the four sizes; run replaces them before each library call.
  m_cfg.orig_width = 1;
  m_cfg.orig_height = 1;
  m_cfg.net_width = 1;
  m_cfg.net_height = 1;
  m_cfg.correct_align_size = 0;
  m_cfg.min_width = 0;
  m_cfg.min_height = 0;
  return 0;
}

// Checks the regression bottoms alone; the centerness and score bottoms are looked up later, in
// fill_layer_arrays.
int CVLFusionHeadNode::init_layer_params() {
  for (int l = 0; l < m_layer_num; ++l) {
    qvop_matrix_t nodeMatrix = nullptr;
    const int s32Ret = first_matrix(m_bottom_name[static_cast<size_t>(l)], &nodeMatrix);
    NNX_CHECK(s32Ret == 0);
    NNX_CHECK(QVOP_Matrix_Ndims(nodeMatrix) == 4);
  }
  return 0;
}

// Looks the matrices up by name again for each library call, so the arrays follow the current
// bindings. Bottoms are ordered by kind and then by layer: with 2 layers, 0 and 1 are regressions,
// 2 and 3 centerness, 4 and 5 logits. Centerness bottoms must exist even when centerness is
// disabled, because they are fetched here regardless.
int CVLFusionHeadNode::fill_layer_arrays() {
  std::vector<void*>* groups[3] = {&m_regression, &m_centerness, &m_logits};
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < m_layer_num; ++l) {
      qvop_matrix_t m = nullptr;
      const int s32Ret = first_matrix(m_bottom_name[static_cast<size_t>(k * m_layer_num + l)], &m);
      NNX_CHECK(s32Ret == 0);
      (*groups[k])[static_cast<size_t>(l)] = m;
    }
  return 0;
}

// Maps the records in [first, end) in place, from fractions of the region to fractions of the
// whole picture. Running it twice on a record would map the box twice, so run passes just the
// newly appended rows.
void CVLFusionHeadNode::rectify(int32_t first, int32_t end) {
  for (int32_t r = first; r < end; ++r) {
    uint8_t* record = m_alg_result + static_cast<size_t>(r) * kFusionRecordBytes;
    float box[4];
    int32_t picture = 0;
    std::memcpy(box, record, sizeof(box));
    // The box takes the first four words of a record, and the picture number is word 6, at byte
    // 24.
    std::memcpy(&picture, record + 6 * 4, sizeof(picture));
    // With a single stored picture, each record uses its size, whatever number the record carries.
    if (m_img_num == 1) picture = 0;
    // A picture index beyond the stored pictures has no size to map by.
    if (picture < 0 || picture >= m_img_num) {
      NNX_LOGW("record %d picture %d outside %d pictures, left unmapped\n", r, picture, m_img_num);
      continue;
    }
    const int32_t* roi = &m_orign_roi[4 * static_cast<size_t>(picture)];
    const float wp = m_orign_input[2 * static_cast<size_t>(picture)];
    const float hp = m_orign_input[2 * static_cast<size_t>(picture) + 1];
    // The lower right corner is part of the region, hence the + 1: corners 100 and 299 make a
    // width of 200.
    const float w = static_cast<float>(roi[2] - roi[0] + 1);
    const float h = static_cast<float>(roi[3] - roi[1] + 1);
    // A region as large as the picture needs no mapping.
    if (w == wp && h == hp) continue;
    // Position needs offset and scale, while width and height need scale alone. For a region
    // starting at 100 with width 200 in a picture 400 wide, x = 0.5 becomes (100 + 100) / 400 =
    // 0.5 and a width of 0.25 becomes 50 / 400 = 0.125.
    box[0] = (static_cast<float>(roi[0]) + w * box[0]) / wp;
    box[1] = (static_cast<float>(roi[1]) + h * box[1]) / hp;
    box[2] = w * box[2] / wp;
    box[3] = h * box[3] / hp;
    std::memcpy(record, box, sizeof(box));
  }
}

void CVLFusionHeadNode::print_runtime_params() const {
  std::printf("***************VL_fusion_head(%s) runtime params**************\n", m_name.c_str());
  const float* t = HostData<const float>(m_thresh);
  const int count = QVOP_Matrix_Size(m_thresh, 1);
  // The text has room for three thresholds; with fewer classes the remaining ones print as 0.
  auto at = [&](int i) { return static_cast<double>(i < count ? t[i] : 0.0f); };
  std::printf(
      "VF_fusion_head config : score_cvt_method:%d obj thresh[0]:%f [1]:%f [2]:%f maxObjectNum:%d "
      "pre_nms_top_n:%d nms_all:%f net_w:%d net_h:%d orig_w:%d orig_h:%d correct_align_size:%d",
      m_cfg.score_cvt_method, at(0), at(1), at(2), m_cfg.maxObjectNum, m_cfg.pre_nms_top_n,
      static_cast<double>(m_cfg.nms_all), m_cfg.net_width, m_cfg.net_height, m_cfg.orig_width,
      m_cfg.orig_height, m_cfg.correct_align_size);
  if (m_nms_class != nullptr) {
    const float* n = HostData<const float>(m_nms_class);
    for (int i = 0; i < std::min(3, m_nms_class_count); ++i)
      std::printf(" nms[%d]:%f", i, static_cast<double>(n[i]));
  }
  std::printf("\n**************************************************************\n");
}

// Splits the batch into groups, runs the library once per group and appends the records to the
// output until it is full. The valid row count is set at the end, so readers must go by the active
// range and not by the matrix size.
int CVLFusionHeadNode::run() {
  NNX_CHECK(m_top_name.size() == 1);
  const int batch = get_bottom_batch();
  if (batch < 0) {
    NNX_LOGE("get_bottom_ndim Failed.\n");
    return -1;
  }
  if (!m_rectify_set) {
    NNX_LOGE("please call control api with cmd set_rectify_params first\n");
    return -1;
  }
  // The config holds one original size per call, so pictures with different region sizes are
  // processed one at a time when scaling is on. Four such pictures take 4 calls; equal sizes or
  // scale mode 0 take one call for the whole batch. The max keeps the step positive.
  const int group = !m_same_size && m_scale_mode != 0 ? 1 : std::max(batch, 1);
  if (m_print_params != 0) print_runtime_params();
  const int32_t capacity = m_batch * m_max_obj_num;
  int32_t total = 0;
  for (int b0 = 0; b0 < batch; b0 += group) {
    int s32Ret = fill_layer_arrays();
    NNX_CHECK(s32Ret == 0);
    // The forced width decides for both dimensions, so a forced height has no effect while the
    // forced width is 0.
    m_cfg.net_width = m_force_net_w != 0 ? m_force_net_w : m_net_w;
    m_cfg.net_height = m_force_net_w != 0 ? m_force_net_h : m_net_h;
    if (m_scale_mode != 0) {
      // If fewer pictures were registered than the batch holds, the last one supplies the size for
      // the rest.
      const int32_t* roi = &m_orign_roi[4 * static_cast<size_t>(std::min(b0, m_img_num - 1))];
      m_cfg.orig_width = roi[2] - roi[0] + 1;
      m_cfg.orig_height = roi[3] - roi[1] + 1;
    } else {
      m_cfg.orig_width = m_cfg.net_width;
      m_cfg.orig_height = m_cfg.net_height;
    }
    m_cfg.batch_current = std::min(group, batch - b0);
    m_cfg.batch_start = b0;
    // Stays null until prompts have been set through control.
    m_cfg.prompt_map = m_prompt[0] != nullptr ? reinterpret_cast<void* const*>(m_prompt) : nullptr;
    s32Ret = QVIVS_ALG_Utils_VL_Fusion_Head(
        m_alg_utils, &m_cfg, m_logits.data(), nullptr, m_regression.data(),
        m_enable_centerness != 0 ? m_centerness.data() : nullptr, m_anchors.data(),
        static_cast<uint32_t>(m_layer_num), m_fusion_result);
    NNX_CHECK(s32Ret == 0);
    int start = 0;
    int n = 0;
    s32Ret = QVOP_Matrix_GetActiveRange(m_fusion_result, 0, &start, &n);
    NNX_CHECK(s32Ret == 0);
    // Only as many records as the output still holds are copied.
    const int32_t copied = std::min(n, capacity - total);
    QVOP_Matrix_Read(m_fusion_result);
    QVOP_Matrix_ReadWrite(m_output);
    if (copied > 0) {
      // Each group starts where the previous one ended, at row total.
      std::memcpy(m_alg_result + static_cast<size_t>(total) * kFusionRecordBytes,
                  HostData<const uint8_t>(m_fusion_result),
                  static_cast<size_t>(copied) * kFusionRecordBytes);
      rectify(total, total + copied);
    }
    total += copied;
    // The output is full, so further groups could not be stored. With a capacity of 100, 80 rows
    // in use and 30 new records, 20 are copied and the message reports 110.
    if (copied < n) {
      NNX_LOGW("Never should not come here(detect num:%d, max:%d)\n", total + n - copied, capacity);
      break;
    }
  }
  NNX_LOGI("detect_num:%d\n", total);
  // Rows after total are not cleared and may hold records from an earlier run, so the active range
  // is what separates them.
  const int s32Ret = QVOP_Matrix_SetActiveRange(m_output, 0, 0, total);
  NNX_CHECK(s32Ret == 0);
  return 0;
}

// Stores picture sizes and regions for run and rectify, and finds out whether all regions have the
// same size, which decides how run groups the batch.
int CVLFusionHeadNode::set_rectify(void* param) {
  const auto* p = static_cast<const RectifyParams*>(param);
  if (CheckRectifyParams(p, m_batch, false) != 0) return -1;
  m_img_num = p->imgNum;
  m_same_size = true;
  for (int i = 0; i < p->imgNum; ++i) {
    qvop_image_t image = p->pImage[i];
    m_orign_input[2 * static_cast<size_t>(i)] = static_cast<uint16_t>(QVOP_Image_Width(image));
    m_orign_input[2 * static_cast<size_t>(i) + 1] = static_cast<uint16_t>(QVOP_Image_Height(image));
    qvivs_rect_t roi{};
    const int ret = QVOP_Image_GetROI(image, &roi);
    NNX_CHECK_TEXT(ret == 0, "((ret) == (0))");
    int32_t* r = &m_orign_roi[4 * static_cast<size_t>(i)];
    r[0] = roi.ul.x;
    r[1] = roi.ul.y;
    r[2] = roi.lr.x;
    r[3] = roi.lr.y;
    // Compares with picture 0, and by extent only: regions of equal size at different positions
    // still count as the same size. For i = 0 it compares the region with itself.
    if (r[2] - r[0] != m_orign_roi[2] - m_orign_roi[0] ||
        r[3] - r[1] != m_orign_roi[3] - m_orign_roi[1])
      m_same_size = false;
  }
  m_scale_mode = p->fix_mode;
  m_cfg.fix_mode = m_scale_mode;
  m_rectify_set = true;
  m_cfg.correct_align_size = p->correct_align_size;
  return 0;
}

// Replaces the first threshold row in place, so the config pointer stays valid. A second row, if
// there is one, keeps the values from create.
int CVLFusionHeadNode::set_thresh(void* param) {
  const auto* pParam = static_cast<const YoloThreshParam*>(param);
  NNX_CHECK_TEXT(pParam->thresh != nullptr, "(NULL != (pParam->thresh))");
  NNX_CHECK_TEXT(pParam->classNum == static_cast<uint32_t>(m_cfg.classes),
                 "((pParam->classNum) == ((qvop_uint32_t)m_stParam.alg_utils_cfg.classes))");
  QVOP_Matrix_ReadWrite(m_thresh);
  float* t = HostData<float>(m_thresh);
  const size_t room = static_cast<size_t>(QVOP_Matrix_Size(m_thresh, 1));
  // The count is also limited to the columns the matrix has, because the class number and the
  // threshold list are configured separately.
  std::copy(pParam->thresh, pParam->thresh + std::min<size_t>(pParam->classNum, room), t);
  return 0;
}

// Replaces the output matrix under the same blob name and so discards earlier results; a caller
// has to fetch the matrix again afterwards. Setting the current value changes nothing.
int CVLFusionHeadNode::set_max_obj(void* param) {
  const uint32_t max_obj = static_cast<const MaxObjParam*>(param)->max_obj;
  if (max_obj == 0) {
    NNX_LOGE("max detect obj num must be over than 0\n");
    return -1;
  }
  if (max_obj == static_cast<uint32_t>(m_max_obj_num)) {
    NNX_LOGW("set the same max_obj_num:%d\n", m_max_obj_num);
    return 0;
  }
  const int ret = make_result_matrices(static_cast<int32_t>(max_obj));
  NNX_CHECK(ret == 0);
  // Updated after the new matrices exist, so the limit run computes with does not exceed the rows
  // that are there.
  m_max_obj_num = static_cast<int32_t>(max_obj);
  m_cfg.maxObjectNum = m_max_obj_num;
  return 0;
}

// Converts the prompt records into two matrices: the list of keys in use, and a token table
// indexed by key, group and position. Input is checked and both matrices are filled before the old
// ones go, so a rejected call leaves the previous prompts active. A count of 0 is accepted and
// gives an empty key list.
int CVLFusionHeadNode::set_prompt_index(void* param) {
  const auto* p = static_cast<const PromptIndexList*>(param);
  NNX_CHECK_TEXT(p->count >= 0 && (p->count == 0 || p->records != nullptr),
                 "(pParam->count >= 0) && (pParam->records != NULL)");
  const int32_t K = m_nms_class_count;
  // Keys index the token table's first dimension of K + 1 rows.
  std::map<int32_t, std::vector<std::vector<int32_t>>> lists;
  for (int32_t i = 0; i < p->count; ++i) {
    const PromptIndexRecord& r = p->records[i];
    if (r.key < 0 || r.key > K) {
      NNX_LOGE("prompt key %d out of [0, %d]\n", r.key, K);
      return -1;
    }
    NNX_CHECK_TEXT(
        r.list_count >= 0 && (r.list_count == 0 || (r.lengths != nullptr && r.lists != nullptr)),
        "(record.list_count >= 0) && (record.lengths != NULL) && (record.lists != NULL)");
    // Records that repeat a key add their lists to the same entry as further groups.
    auto& entry = lists[r.key];
    for (int32_t j = 0; j < r.list_count; ++j) {
      NNX_CHECK_TEXT(r.lengths[j] >= 0 && (r.lengths[j] == 0 || r.lists[j] != nullptr),
                     "(record.lengths[j] >= 0) && (record.lists[j] != NULL)");
      entry.emplace_back(r.lists[j], r.lists[j] + r.lengths[j]);
    }
  }
  // The key list has max(K, 1) slots although keys run from 0 to K. With K = 3 there are four
  // legal keys, but at most three may be used together.
  if (static_cast<int32_t>(lists.size()) > std::max(K, 1)) {
    NNX_LOGE("prompt keys %d > class list %d\n", static_cast<int>(lists.size()), K);
    return -1;
  }
  // Starting at 1 keeps the table dimensions above 0 when there are no lists or just empty ones.
  int groups = 1, longest = 1;
  for (const auto& kv : lists) {
    groups = std::max(groups, static_cast<int>(kv.second.size()));
    for (const auto& l : kv.second) longest = std::max(longest, static_cast<int>(l.size()));
  }
  qvop_matrix_t class_list = nullptr;
  qvop_matrix_t table = nullptr;
  int s32Ret = MakeMatrix(&class_list, {std::max(K, 1)}, QVOP_MATRIX_32S, m_hMem);
  if (s32Ret == 0) s32Ret = MakeMatrix(&table, {K + 1, groups, longest}, QVOP_MATRIX_32S, m_hMem);
  int32_t* ids = nullptr;
  int32_t* tokens = nullptr;
  if (s32Ret == 0 && QVOP_Matrix_Write(class_list) == 0 && QVOP_Matrix_Write(table) == 0) {
    ids = HostData<int32_t>(class_list);
    tokens = HostData<int32_t>(table);
  }
  if (ids == nullptr || tokens == nullptr) {
    if (class_list != nullptr) QVOP_Matrix_Destroy(class_list);
    if (table != nullptr) QVOP_Matrix_Destroy(table);
    NNX_LOGE("%s\n", "s32Ret == 0");
    return -1;
  }
  const size_t table_count = static_cast<size_t>(K + 1) * groups * longest;
  // Set beforehand, because the copies below cover only the cells that have a token.
  std::fill(ids, ids + std::max(K, 1), kTokenEnd);
  std::fill(tokens, tokens + table_count, kTokenEnd);
  int k = 0;
  for (const auto& kv : lists) {
    // The map iterates in ascending order, so the key list is sorted and free of duplicates.
    ids[k++] = kv.first;
    // The table is addressed as one dense block. With 2 groups and a longest list of 4, group 1 of
    // key 2 starts at (2 * 2 + 1) * 4 = 20.
    for (size_t g = 0; g < kv.second.size(); ++g)
      std::copy(kv.second[g].begin(), kv.second[g].end(),
                tokens + (static_cast<size_t>(kv.first) * groups + g) * longest);
  }
  // Marks how many key slots are in use; the table is found by key and needs no such mark.
  QVOP_Matrix_SetActiveRange(class_list, 0, 0, k);
  for (qvop_matrix_t& old : m_prompt) {
    if (old != nullptr) {
      m_host_mem_size -= std::min(m_host_mem_size, BytesOf(old));
      DestroyIn(m_created, old);
    }
  }
  m_prompt[0] = class_list;
  m_prompt[1] = table;
  m_created.push_back(class_list);
  m_created.push_back(table);
  m_host_mem_size += BytesOf(class_list) + BytesOf(table);
  m_cfg.prompt_map = reinterpret_cast<void* const*>(m_prompt);
  return 0;
}

// Dispatches on the command, which also fixes the type that param is cast to, so a mismatched pair
// is not detected. The threshold and prompt commands rely on values set up by create.
int CVLFusionHeadNode::control(uint32_t cmd, void* param) {
  NNX_CHECK_NOTNULL(param);
  switch (cmd) {
    case NNX_NODE_VLFUSION_SET_RECTIFY_PARAMS:
      return set_rectify(param);
    case NNX_NODE_VLFUSION_SET_THRESH:
      return set_thresh(param);
    case NNX_NODE_VLFUSION_SET_MAX_OBJ:
      return set_max_obj(param);
    case NNX_NODE_VLFUSION_SET_PROMPT_INDEX:
      return set_prompt_index(param);
    case NNX_NODE_GET_MEM_INFO:
      return answer_mem_info(param);
    case NNX_NODE_SET_NET_INPUT_SIZE: {
      // Two 16-bit values, width before height.
      const auto* size = static_cast<const uint16_t*>(param);
      m_net_w = size[0];
      m_net_h = size[1];
      return 0;
    }
    default:
      NNX_LOGE("unsupport cmd : %d\n", static_cast<int>(cmd));
      return -1;
  }
}

// Clears the borrowed pointers first and then releases the matrices through the owner list, so no
// field is left pointing at a destroyed matrix.
int CVLFusionHeadNode::destroy() {
  m_alg_result = nullptr;
  m_output = nullptr;
  m_fusion_result = nullptr;
  m_thresh = nullptr;
  m_nms_class = nullptr;
  m_prompt[0] = m_prompt[1] = nullptr;
  m_anchor_mats.clear();
  m_anchors.clear();
  m_class_block.clear();
  const int ret = destroy_owned(m_created);
  return ret;
}

}  // namespace NNX
}  // namespace QVOP
