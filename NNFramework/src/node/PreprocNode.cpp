/*
 * Turns the pictures of one input blob into the network's input matrix through a single ALG utils
 * call. create() copies the definition's settings into m_param and m_csc_param, while the picture
 * table m_pInput is allocated by the first run. A run checks the output matrix, fills the table,
 * collects rectangles in m_rects, calls the utils, informs the forward targets and sets the
 * output's active range. m_ctrl carries the choices of the run between these steps. An in-place
 * node skips all of it.
 */
#include "node/PreprocNode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "qvivs_alg_utils.h"
#include "qvivs_sdk_utils_mem.h"
#include "utils/TypeConvert.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace preproc_node_detail {

// Two parameter values closer than this count as equal.
constexpr float kSameValue = 1.0f / 8388608.0f;
constexpr int kRunDeviceArm = 6;
constexpr int32_t kResizeBilinear = 0;
constexpr int32_t kResizeArea = 1;
constexpr int32_t kDestUnsupported = 255;

bool one_of(int value, std::initializer_list<int> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Platforms whose network input carries its chroma in a matrix of its own.
bool separate_chroma(int platform_type) { return one_of(platform_type, {11, 58, 88}); }

bool values_differ(const float* v) {
  return std::fabs(v[0] - v[1]) >= kSameValue || std::fabs(v[1] - v[2]) >= kSameValue ||
         std::fabs(v[0] - v[2]) >= kSameValue;
}

// 0 no mean, 1 one mean for every channel, 2 a mean per channel.
int32_t mean_mode_of(const float* mean, int count) {
  // Means 104, 117, 123 give 2; three times 128 gives 1; three zeros give 0. With three equal
  // values the first speaks for the rest. A count other than 1 or 3 means no mean.
  if (count == 3 && values_differ(mean)) return 2;
  if (count == 1 || count == 3) return std::fabs(mean[0]) >= kSameValue ? 1 : 0;
  return 0;
}

// 0 none, 1 scale 1/255, 2 scale 1/128, 3 one other scale, 4 a scale per
// channel.
int32_t norm_mode_of(const float* norm, int count) {
  if (count == 3 && values_differ(norm)) return 4;
  if (count != 1 && count != 3) return 0;
  // A float 1/255 is not exactly the double 1/255, so the comparisons need the tolerance. It is
  // still tight enough to tell neighbours apart: 1/127.5 is about 0.00003 away from 1/128 and
  // gives 3. A scale of 1 changes nothing and counts as none.
  const double n = norm[0];
  if (std::fabs(n - 1.0 / 255.0) < kSameValue) return 1;
  if (std::fabs(n - 1.0 / 128.0) < kSameValue) return 2;
  if (std::fabs(n - 1.0) <= kSameValue) return 0;
  return 3;
}

int32_t csc_mode_of(const std::string& text) {
  static const struct {
    const char* name;
    int32_t mode;
  } kModes[] = {{"bt601", QVIVS_CSC_MODE_BT601},
                {"jpeg", QVIVS_CSC_MODE_JPEG},
                {"default", 0},
                {"bt709", QVIVS_CSC_MODE_BT709}};
  for (const auto& entry : kModes) {
    if (text == entry.name) return entry.mode;
  }
  // An unknown word must not look like "default", whose mode is 0; init_csc_param() takes the
  // negative value as a failure.
  return -1;
}

}  // namespace preproc_node_detail

using namespace preproc_node_detail;

CPreprocNode::CPreprocNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace)
    : INode(def, graph, ctx, workspace) {
  std::memset(&m_csc_param, 0, sizeof(m_csc_param));
  std::memset(&m_param, 0, sizeof(m_param));
  std::memset(&m_platform_config, 0, sizeof(m_platform_config));
  std::memset(&m_dst_roi, 0, sizeof(m_dst_roi));
  std::memset(&m_ctrl, 0, sizeof(m_ctrl));
  // An in-place node leaves the input blob as the network input.
  if (!m_bottom_name.empty() && !m_top_name.empty() && m_bottom_name[0] == m_top_name[0]) {
    // run() returns success at once when this is set, before it touches the workspace or allocates
    // the picture table.
    m_bypass = 1;
  }
}

CPreprocNode::~CPreprocNode() { destroy(); }

int CPreprocNode::create() {
  if (m_bottom_name.size() != 1 || m_top_name.size() != 1) {
    NNX_LOGE("preproc node(input:%ld & output:%ld) only support one input & one output\n",
             static_cast<long>(m_bottom_name.size()), static_cast<long>(m_top_name.size()));
    return -1;
  }
  const int ret = init_param();
  NNX_CHECK_TEXT(ret == QVOP_NNX_SOK, "ret == QVOP_NNX_SOK");
  return 0;
}

int CPreprocNode::init_csc_param() {
  const auto* def = static_cast<const CPreprocNodeDef*>(m_node_def);
  std::memset(&m_csc_param, 0, sizeof(m_csc_param));
  m_csc_param.size = sizeof(m_csc_param);
  const uint32_t r = static_cast<uint32_t>(def->m_aFillColorRGB[0]);
  const uint32_t g = static_cast<uint32_t>(def->m_aFillColorRGB[1]);
  const uint32_t b = static_cast<uint32_t>(def->m_aFillColorRGB[2]);
  // Red lands in the lowest byte and blue in the third: 16, 32, 48 become 0x302010. The mask keeps
  // the top byte zero.
  m_csc_param.fill_color = (r + g * 256u + b * 65536u) & 0xFFFFFFu;
  const int32_t csc_mode = csc_mode_of(def->m_strCscMode);
  if (csc_mode < 0) {
    NNX_LOGE("unSupport CscParm %s \n", def->m_strCscMode.c_str());
    return -1;
  }
  m_csc_param.csc_mode = csc_mode;
  m_csc_param.is_cvt_first = def->m_is_cvt_first;
  m_csc_param.is_fixed_scale = def->m_iIsFixedScale;
  // The words are matched exactly as spelled here, and any other text makes create() fail.
  if (def->m_strResizeMode == "billier") {
    m_csc_param.reserved[0] = kResizeBilinear;
  } else if (def->m_strResizeMode == "area") {
    m_csc_param.reserved[0] = kResizeArea;
  } else {
    NNX_LOGE("unSupport ResizeMode %s \n", def->m_strResizeMode.c_str());
    return -1;
  }
  return 0;
}

int CPreprocNode::init_param() {
  const auto* def = static_cast<const CPreprocNodeDef*>(m_node_def);
  if (init_csc_param() != 0) return -1;

  // The node keeps its own copies: control 261 hands them out.
  m_mean_size = std::min(std::max(def->m_mean_size, 0), 3);
  // The limit of 3 keeps the loop in print_params() inside the three values copied below.
  m_norm_size = std::min(std::max(def->m_norm_size, 0), 3);
  std::copy(def->m_mean, def->m_mean + 3, m_mean);
  std::copy(def->m_norm, def->m_norm + 3, m_norm);
  m_mean_mode = mean_mode_of(m_mean, def->m_mean_size);
  m_norm_mode = norm_mode_of(m_norm, def->m_norm_size);

  std::memset(&m_param, 0, sizeof(m_param));
  m_param.size = sizeof(m_param);
  m_param.mean_mode = m_mean_mode;
  // m_param holds pointers to this node's own m_mean, m_norm and m_csc_param, not copies. They
  // have to stay in place as long as m_param is used, and a change to them reaches the next utils
  // call.
  m_param.mean = m_mean;
  m_param.norm_mode = m_norm_mode;
  m_param.normalize_value = m_norm;
  m_param.fixed_scale = m_csc_param.is_fixed_scale;
  m_param.csc_param = &m_csc_param;

  m_colorSpace = kUnsetColorSpace;
  if (!def->m_color_space.empty()) m_colorSpace = convertStrToCs(def->m_color_space.c_str());

  // Without a context the platform type is 0, which is in none of the platform lists tested in
  // this node.
  if (m_ctx != nullptr) {
    std::memcpy(&m_platform_config, m_ctx->config(), sizeof(m_platform_config));
  } else {
    std::memset(&m_platform_config, 0, sizeof(m_platform_config));
  }
  std::memset(&m_dst_roi, 0, sizeof(m_dst_roi));
  std::memset(&m_ctrl, 0, sizeof(m_ctrl));
  // This is the starting choice, made from the first listed type only. output_w_h_check() replaces
  // it during a run when the output matrix has one of the types it singles out.
  const std::vector<std::string>& top_types = def->m_preproc_top_data_types;
  m_param.dest_data_type = !top_types.empty() && top_types[0] == "fp16"
                               ? CNN_PREPROCESS_DEST_FLOAT16
                               : CNN_PREPROCESS_DEST_INT8;

  m_alg_utils = m_workspace != nullptr ? m_workspace->m_alg_utils : nullptr;
  m_run_device = convertStrToDevices(def->m_run_device.c_str());
  if (m_run_device == kRunDeviceArm) {
    NNX_LOGI("pre in Arm !!\n");
    // Failing to select the ARM unit is only a warning: creation goes on and still succeeds.
    if (QVIVS_ALG_Utils_SetAccUnit(m_alg_utils, "Preprocess", "ARM") != 0) {
      NNX_LOGW("we need user arm algutils! but set failed!!!\n");
    }
  }
  m_resize_width = def->m_resize_width;
  m_resize_height = def->m_resize_height;
  return 0;
}

int CPreprocNode::init_mem() {
  NNX_CHECK_TEXT(m_batch >= 1, "((m_batch_size) >= (1))");
  NNX_CHECK_TEXT(m_depth >= 1, "((m_depth) >= (1))");
  // There is one entry per picture, and depth multiplies the batch: batch 4 with depth 8 gives 32
  // entries, and room for 64 rectangles in m_rects.
  const size_t entries = static_cast<size_t>(m_batch) * static_cast<size_t>(m_depth);
  const size_t bytes = entries * sizeof(qvop_image_t);
  m_pInput = static_cast<qvop_image_t*>(QVIVS_SDK_Utils_Mem_CallocCpu(m_hMem, bytes));
  NNX_CHECK_NOTNULL(m_pInput);
  m_table_entries = entries;
  m_table_bytes = bytes;
  m_host_mem_size += bytes;
  // Source and destination rectangles of a full table: no run grows them.
  m_rects.reserve(2 * entries);
  m_images.reserve(entries);
  return 0;
}

int CPreprocNode::destroy() {
  // The table exists only after a first run, so before that, or on a second call, there is nothing
  // to do. This also lets the destructor call destroy() after an explicit one.
  if (m_initialised == 0) return 0;
  if (m_pInput != nullptr) {
    // If the free fails, the pointer, the counters and m_initialised keep their values, so a later
    // call tries again.
    if (QVIVS_SDK_Utils_Mem_FreeCpu(m_hMem, m_pInput) != 0) {
      NNX_LOGE("%s\n", "0 == QVIVS_SDK_Utils_Mem_FreeCpu(m_hMem, m_pInput)");
      return -1;
    }
    m_pInput = nullptr;
    m_host_mem_size -= m_table_bytes;
    m_table_bytes = 0;
    m_table_entries = 0;
  }
  m_initialised = 0;
  return 0;
}

int CPreprocNode::run() {
  if (m_bypass != 0) return 0;
  // A node that was never created has no blobs to work on.
  if (m_bottom_name.size() != 1 || m_top_name.size() != 1) {
    NNX_LOGE("preproc node(input:%ld & output:%ld) only support one input & one output\n",
             static_cast<long>(m_bottom_name.size()), static_cast<long>(m_top_name.size()));
    return -1;
  }
  // clear() keeps the reserved capacity, so the rectangles of this run reuse the storage of the
  // last one.
  m_rects.clear();
  if (m_initialised == 0) {
    if (init_mem() != 0) return -1;
    m_initialised = 1;
  }
  const int imageNum = get_bottom_batch();
  NNX_CHECK(imageNum > 0);
  // This has to come before set_dst_roi(), which reads the pictures from m_pInput, and before
  // destination(), which depends on the colour space that the output check may adjust.
  if (prepare_inout(imageNum) != 0) return -1;
  if (m_print_params != 0) print_params();

  qvop_matrix_t output = m_workspace->get_buffer_matrix(m_top_name[0], m_name);
  int s32Ret = output != nullptr ? 0 : -1;
  NNX_CHECK(s32Ret == 0);
  if (set_dst_roi(imageNum) != 0) {
    NNX_LOGE("PreprocLayer CNNPreProcess Failed!!!\n");
    return -1;
  }
  void* dst = destination(output);
  if (dst == nullptr) return -1;
  s32Ret = QVIVS_ALG_Utils_CnnPreProcess(m_alg_utils, m_pInput, m_rects.data(),
                                         static_cast<uint32_t>(imageNum), dst, &m_param, &m_ctrl);
  if (s32Ret != 0) {
    NNX_LOGE("PreprocLayer CNNPreProcess Failed!!!\n");
    return -1;
  }
  // Forwarding waits until the utils call is over because it passes on m_ctrl.src_alignment, and
  // the call was given a pointer to m_ctrl.
  if (forward(imageNum) != 0) return -1;
  update_output(imageNum);
  return 0;
}

int CPreprocNode::prepare_inout(int num) {
  int s32Ret = output_w_h_check(num);
  NNX_CHECK(s32Ret == 0);
  m_images.clear();
  m_workspace->get_buffer_image(m_bottom_name[0], m_name, m_images);
  const int imageNum = static_cast<int>(m_images.size());
  // The pictures delivered must match the batch count exactly; both fewer and more fail the run.
  NNX_CHECK(imageNum == num);
  // The table was sized by the first run; more pictures would overrun it.
  if (static_cast<size_t>(num) > m_table_entries) {
    NNX_LOGE(
        "picture count %d is above the %d entries (batch %d x depth %d) of the picture table\n",
        num, static_cast<int>(m_table_entries), m_batch, m_depth);
    return -1;
  }
  std::copy(m_images.begin(), m_images.end(), m_pInput);
  return 0;
}

// True when the tensor's rows hold chroma below the luma, as in 4:2:0 data, where chroma adds half
// the picture height. Platforms with a separate chroma matrix are excluded, since their main
// matrix has luma rows only.
bool CPreprocNode::height_counts_two_thirds() const {
  const int platform = m_platform_config.platform_type;
  const bool yuv420 =
      one_of(m_colorSpace, {QVIVS_COLORSPACE_I420, QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_NV21});
  const bool grey_with_room =
      m_colorSpace == QVIVS_COLORSPACE_GRAY && one_of(platform, {12, 24, 29, 36, 38, 39, 40, 68});
  return (yuv420 || grey_with_room) && !separate_chroma(platform);
}

int CPreprocNode::output_w_h_check(int num) {
  qvop_matrix_t syncMatrix = m_workspace->get_buffer_matrix(m_top_name[0], m_name);
  NNX_CHECK(QVOP_Matrix_Is_Valid(syncMatrix));
  int w = 0;
  int h = 0;
  int batch = 0;
  int d = 1;
  // With 5 dimensions, depth sits at index 2 and pushes height and width to 3 and 4; otherwise
  // they are at 2 and 3, and d stays 1.
  if (QVOP_Matrix_Ndims(syncMatrix) == 5) {
    w = QVOP_Matrix_Size(syncMatrix, 4);
    h = QVOP_Matrix_Size(syncMatrix, 3);
    batch = QVOP_Matrix_Size(syncMatrix, 0);
    d = QVOP_Matrix_Size(syncMatrix, 2);
    NNX_CHECK_EQ(d, m_depth);
  } else {
    w = QVOP_Matrix_Size(syncMatrix, 3);
    h = QVOP_Matrix_Size(syncMatrix, 2);
    batch = QVOP_Matrix_Size(syncMatrix, 0);
  }
  // Depth slices count as pictures: batch 2 with depth 8 takes up to 16. The 64-bit product cannot
  // overflow.
  NNX_CHECK_TEXT(static_cast<int64_t>(num) <= static_cast<int64_t>(batch) * d,
                 "((num) <= (batch * d))");

  const int platform = m_platform_config.platform_type;
  // These changes are written to the member and stay for later runs. They must precede the dst_cs
  // conversion and the height test below, which both read m_colorSpace.
  if (m_engine_name == "nnie" && m_colorSpace == QVIVS_COLORSPACE_RGB24P) {
    m_colorSpace = QVIVS_COLORSPACE_BGR24P;
  }
  if (m_colorSpace != QVIVS_COLORSPACE_GRAY) {
    if (platform == 32) m_colorSpace = QVIVS_COLORSPACE_NV21;
    if (platform == 37) m_colorSpace = QVIVS_COLORSPACE_NV12;
  }
  const int type = QVOP_Matrix_Type(syncMatrix);
  // A type not named here leaves dest_data_type as it was.
  if (type == QVOP_MATRIX_32S_Q12) {
    m_param.dest_data_type = CNN_PREPROCESS_DEST_Q12;
  } else if (type == QVOP_MATRIX_32F) {
    m_param.dest_data_type = CNN_PREPROCESS_DEST_FLOAT32;
  } else if ((type == QVOP_MATRIX_16S && one_of(platform, {46, 25})) ||
             (type == QVOP_MATRIX_8U && platform == 78)) {
    m_param.dest_data_type = kDestUnsupported;
  }
  m_ctrl.dst_cs = static_cast<int32_t>(convertImageCsToNnxCs(static_cast<unsigned>(m_colorSpace)));
  if (height_counts_two_thirds()) {
    // A tensor of 360 rows holds a picture 240 rows high: 2 * 360 / 3. The comparison with
    // m_resize_height below needs the picture height, not the tensor's.
    h = 2 * h / 3;
    // A grey input whose tensor keeps chroma rows below the luma rows is a
    // 4:2:0 destination, as the chip's own scaler path writes it: taken as
    // one grey picture the picture would be stretched over the chroma rows.
    if (m_colorSpace == QVIVS_COLORSPACE_GRAY) m_ctrl.dst_cs = QVOP_IVS_COLORSPACE_YUV420SP;
  }
  if (w != m_resize_width || h != m_resize_height) {
    NNX_LOGE(
        "m_colorSpace:%d  m_resize_width:%d(json) != new_w:%d(prototxt)   or   "
        "m_resize_height(json):%d != new_h:%d(prototxt)\n",
        m_colorSpace, m_resize_width, w, m_resize_height, h);
    NNX_LOGE(" [new_w new_h] please check prototxt input layer w and h\n");
    NNX_LOGE(
        " [m_resize_width m_resize_height] please check model json Preproc node resize_width and "
        "resize_height\n");
    return -1;
  }
  return 0;
}

// Returns -1 for bad rectangles, 0 when none are in use and 1 when m_dst_roi applies. A single
// rectangle serves every picture; from two upwards there must be at least one per picture. For 4
// pictures, 2 or 3 rectangles are refused.
int CPreprocNode::check_dst_roi_param(int num) {
  if (m_dst_roi.rects == nullptr) return 0;
  const int count = m_dst_roi.num;
  if (count < 0 || count > m_batch) {
    NNX_LOGE("input dst_roi_num[%d] must be equal inputNum[%d], and greater than or equal to 0\n",
             count, num);
    return -1;
  }
  if (count >= 2 && count < num) {
    NNX_LOGE(
        "input dst_roi_num[%d] is not 0 or 1, must be greater thane or equal current batch[%d]\n",
        count, num);
    return -1;
  }
  const int used = count == 1 ? 1 : std::min(count, num);
  for (int i = 0; i < used; ++i) {
    const QVOP_Rect_t& r = m_dst_roi.rects[i];
    // Both corners belong to the rectangle, so for a width of 640 the largest lr.x is 639, and
    // equal corners describe a single pixel.
    if (r.ul.x < 0 || r.ul.x > r.lr.x || r.lr.x >= m_resize_width || r.ul.y < 0 ||
        r.ul.y > r.lr.y || r.lr.y >= m_resize_height) {
      NNX_LOGE("%d dst roi[%d %d %d %d] not in dst width height[%d %d]\n", i, r.ul.x, r.ul.y,
               r.lr.x, r.lr.y, m_resize_width, m_resize_height);
      return -1;
    }
  }
  return count == 0 ? 0 : 1;
}

// Builds m_rects as all source rectangles first, then, if destination rectangles are in use, one
// of those per picture. For 3 pictures and one shared rectangle D that is S0 S1 S2 D D D.
// dst_rect_flag tells the utils which of the two forms it gets, so the order and the flag must
// change together.
int CPreprocNode::set_dst_roi(int num) {
  const int in_use = check_dst_roi_param(num);
  if (in_use < 0) return -1;
  uint32_t disable_roi = 0;
  for (int i = 0; i < num; ++i) {
    qvivs_rect_t roi;
    if (QVOP_Image_GetROI(m_pInput[i], &roi) != 0) {
      NNX_LOGE("PreprocLayer CNNPreProcess get src roi Failed!!!\n");
      return -1;
    }
    m_rects.push_back(QVOP_Rect_t{roi.ul, roi.lr});
    // Corners are inclusive, hence the + 1: 0 to 639 is a width of 640. One picture whose region
    // is smaller than the picture sets the flag for the whole run.
    if (roi.lr.x - roi.ul.x + 1 != QVOP_Image_Width(m_pInput[i]) ||
        roi.lr.y - roi.ul.y + 1 != QVOP_Image_Height(m_pInput[i])) {
      disable_roi = 1;
    }
  }
  m_ctrl.disable_roi = disable_roi;
  if (in_use == 0) {
    m_ctrl.dst_rect_flag = QVIVS_ALG_UTILS_CNNPRE_RECT_SRC;
    m_ctrl.dst_fill_flag = 0;
    return 0;
  }
  m_ctrl.dst_rect_flag = QVIVS_ALG_UTILS_CNNPRE_RECT_SRC_DST;
  for (int i = 0; i < num; ++i) m_rects.push_back(m_dst_roi.rects[m_dst_roi.num == 1 ? 0 : i]);
  m_ctrl.dst_fill_flag = static_cast<uint32_t>(m_dst_roi.fill_flag);
  return 0;
}

// The result is either the matrix handle itself or the address of a pair of handles, and
// dst_matrix_num tells the utils which. The pair is a member because it has to outlive this call.
void* CPreprocNode::destination(qvop_matrix_t output) {
  if (separate_chroma(m_platform_config.platform_type) && m_colorSpace == QVIVS_COLORSPACE_NV12) {
    m_ctrl.dst_matrix_num = 2;
    qvop_matrix_t chroma = m_workspace->get_buffer_secondary_matrix(m_top_name[0], m_name);
    const int s32Ret = chroma != nullptr ? 0 : -1;
    if (s32Ret != 0) {
      NNX_LOGE("%s\n", "((s32Ret) == (0))");
      return nullptr;
    }
    m_dst_pair[0] = output;
    m_dst_pair[1] = chroma;
    return m_dst_pair;
  }
  m_ctrl.dst_matrix_num = 0;
  return output;
}

int CPreprocNode::forward(int num) {
  for (ForwardRecord& record : m_forwards) {
    // Records with other commands are passed over. The payload is rebuilt for each run and points
    // at m_pInput itself, so a target sees the node's own table. The first target that fails ends
    // the loop and fails the run.
    if (record.command != NNX_NODE_YOLO_SET_RECTIFY_PARAMS) continue;
    std::memset(&record.payload, 0, sizeof(record.payload));
    record.payload.imgNum = num;
    record.payload.fix_mode = m_csc_param.is_fixed_scale;
    record.payload.pImage = m_pInput;
    record.payload.correct_align_size = m_ctrl.src_alignment;
    const int s32Ret = record.target->control(record.command, &record.payload);
    NNX_CHECK(QVOP_NNX_SOK == s32Ret);
  }
  return 0;
}

void CPreprocNode::update_output(int num) {
  qvop_matrix_t output = m_workspace->get_buffer_matrix(m_top_name[0], m_name);
  int s32Ret = output != nullptr ? 0 : -1;
  if (s32Ret == 0) {
    int length = num;
    // The first dimension of a 5-dimensional output counts clips, not pictures: 16 pictures at
    // depth 8 make 2 active items.
    if (QVOP_Matrix_Ndims(output) == 5) length = m_depth != 0 ? num / m_depth : 0;
    s32Ret = QVOP_Matrix_SetActiveRange(output, 0, 0, length);
  }
  // The method returns nothing, so a failure here is logged but run() still reports success.
  if (s32Ret != 0) NNX_LOGE("%s\n", "s32Ret == 0");
}

void CPreprocNode::print_params() const {
  std::printf("***************preproc(%s) runtime params**************\n", m_name.c_str());
  std::printf("m_use_algutils_flag:1\n");
  std::printf("mean_mode:%d\n", m_mean_mode);
  std::printf("mean_value:%f,%f,%f\n", m_mean[0], m_mean[1], m_mean[2]);
  std::printf("norm_mode:%d\n", m_norm_mode);
  std::printf("norm_value:");
  for (int i = 0; i < m_norm_size; ++i) std::printf("%s%f", i == 0 ? "" : ",", m_norm[i]);
  std::printf("\n");
  std::printf("is_fixed_scale:%d\n", m_csc_param.is_fixed_scale);
  std::printf("is_cvt_first:%d\n", m_csc_param.is_cvt_first);
  std::printf("fill_color:0x%x\n", m_csc_param.fill_color);
  std::printf("******************************************************\n");
}

}  // namespace NNX
}  // namespace QVOP
