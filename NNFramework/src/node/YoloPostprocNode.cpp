/*
 * Turns the raw output matrices of a YOLO network into one byte matrix of detection rows, with
 * boxes expressed relative to the whole source picture. create() runs the init steps, which size
 * and allocate the buffers, fill the m_cfg structure passed to the kernel and publish m_output
 * under the single top name. The rectify command must succeed through control() before run(),
 * because run() takes picture sizes and regions from it. run() calls the kernel once per group of
 * pictures, copies the rows found into m_result, the storage behind m_output, and remaps them
 * there. Thresholds, anchors and picture tables are shared state, so control commands take effect
 * on the next run().
 */
#include "node/YoloPostprocNode.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/SerialNet.h"
#include "qvivs_sdk_utils_mem.h"
#include "utils/TypeConvert.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace yolo_node_detail {

// Pairs the type text of the node definition with the kernel's enumerator. init_config_params()
// compares texts exactly, including case, so a new variant needs its own entry here.
struct TypeEntry {
  const char* name;
  int32_t proc_type;
};

const TypeEntry kTypes[] = {
    {"v2", QVIVS_ALG_UTILS_YOLOPOST_YoloV2},
    {"v3", QVIVS_ALG_UTILS_YOLOPOST_YoloV3},
    {"v2_gaussian", QVIVS_ALG_UTILS_YOLOPOST_YoloV2_Gaussian},
    {"v3_gaussian", QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Gaussian},
    {"v4", QVIVS_ALG_UTILS_YOLOPOST_YoloV4},
    {"v5", QVIVS_ALG_UTILS_YOLOPOST_YoloV5},
    {"v5_rot180", QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180},
    {"poly", QVIVS_ALG_UTILS_YOLOPOST_Yolo_Poly},
    {"v7", QVIVS_ALG_UTILS_YOLOPOST_YoloV7},
    {"x", QVIVS_ALG_UTILS_YOLOPOST_YoloX},
    {"v8", QVIVS_ALG_UTILS_YOLOPOST_YoloV8},
    {"v10", QVIVS_ALG_UTILS_YOLOPOST_YoloV10},
    {"v3_softmax", QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Softmax},
};

// Byte offsets inside a result row.
constexpr size_t kBatchIdOffset = 24;
// The same number as kAngleOffset, but for another row layout. In poly rows these bytes hold the
// picture index, so remap_rows() must not clear the angle there.
constexpr size_t kPolyBatchIdOffset = 40;
constexpr size_t kAngleOffset = 40;

// Copying the bytes avoids reading a float through a uint8_t pointer, so neither alignment nor
// aliasing rules restrict where a row may start.
float load_float(const uint8_t* row, size_t offset) {
  float v = 0.0f;
  std::memcpy(&v, row + offset, sizeof(v));
  return v;
}
void store_float(uint8_t* row, size_t offset, float v) { std::memcpy(row + offset, &v, sizeof(v)); }

}  // namespace yolo_node_detail


// A constructor cannot return an error, so a null or faulty definition is recorded in
// m_construct_ret and create() then returns -1 before it touches m_def. Zeroing m_cfg also leaves
// active_class_num at 0 until a control command sets it.
CYoloPostProcNode::CYoloPostProcNode(INodeDef* def, IGraph* graph, Context* ctx,
                                     CWorkspace* workspace)
    : INode(def, graph, ctx, workspace), m_def(static_cast<const CYoloPostNodeDef*>(def)) {
  std::memset(&m_cfg, 0, sizeof(m_cfg));
  if (m_def == nullptr || m_def->m_error_code != 0) m_construct_ret = -1;
}

// destroy() nulls the pointers it has freed, so an explicit destroy() before this one does not
// free those blocks twice.
CYoloPostProcNode::~CYoloPostProcNode() { destroy(); }

// Asks for at least one byte, so a null result means failure even for a size of 0. Only the
// requested size is added to m_host_mem_size, and only after success: a request for 0 bytes adds
// 0, not 1.
void* CYoloPostProcNode::alloc_counted(size_t bytes) {
  void* block = QVIVS_SDK_Utils_Mem_CallocCpu(m_hMem, bytes > 0 ? bytes : 1);
  if (block == nullptr) {
    NNX_LOGE("%s\n", "s32Ret == 0");
    return nullptr;
  }
  m_host_mem_size += bytes;
  return block;
}

// Nulls the variable passed in. Callers hand over a local void* copy because the members have
// other pointer types, so they must reset the member themselves.
void CYoloPostProcNode::free_host(void*& block) {
  if (block != nullptr) QVIVS_SDK_Utils_Mem_FreeCpu(m_hMem, block);
  block = nullptr;
}

// Allocates the per-picture tables first, then sets the layer count, object limit and user channel
// count, which init_params() needs for its size calculations. Nothing is allocated if construction
// failed.
int CYoloPostProcNode::create() {
  if (m_construct_ret != 0) return -1;
  const size_t batch = m_batch > 0 ? static_cast<size_t>(m_batch) : 0;
  // One 32-bit word per picture, later filled by set_rectify() with width and height. A batch of 0
  // or less still gets a one-byte block, so the pointer is not null.
  m_pOrignInput =
      static_cast<uint32_t*>(QVIVS_SDK_Utils_Mem_CallocCpu(m_hMem, batch * 4 > 0 ? batch * 4 : 1));
  NNX_CHECK_NOTNULL(m_pOrignInput);
  m_pOrignRoi = static_cast<qvivs_rect_t*>(
      QVIVS_SDK_Utils_Mem_CallocCpu(m_hMem, batch * 16 > 0 ? batch * 16 : 1));
  NNX_CHECK_NOTNULL(m_pOrignRoi);
  // These two blocks bypass alloc_counted() and are counted by hand. A batch of 4 adds 16 + 64 =
  // 80 bytes.
  m_host_mem_size += batch * 4 + batch * 16;
  m_layer_num = static_cast<int32_t>(m_bottom_name.size());
  m_max_obj_num = m_def->m_max_obj_num;
  m_cfg.user_data_chn_num = m_def->m_user_data_chn_num > 0 ? m_def->m_user_data_chn_num : 0;
  m_alg_utils = m_workspace->m_alg_utils;
  const int ret = init_params();
  NNX_CHECK(QVOP_NNX_SOK == ret);
  return 0;
}

// The order matters: the texts are copied first because init_workspace() derives the row size from
// m_type_text, and init_layer_params() fills tables that init_workspace() allocates.
int CYoloPostProcNode::init_params() {
  convertStrToInferDevices(m_def->m_run_device.c_str());
  m_type_text = m_def->m_str_proc_type;
  m_protocol_text = m_def->m_input_protocol;
  m_opt_mode_text = m_def->m_opt_mode;
  // Control 1 and the layer set-up read one anchor list per bottom and one
  // score threshold per class.
  NNX_CHECK_TEXT(static_cast<int32_t>(m_def->m_anchors.size()) >= m_layer_num,
                 "m_anchors.size() >= m_layer_num");
  // init_config_params() copies m_class_num floats out of m_thresh, so a shorter list would be
  // read past its end. Extra entries are allowed and ignored.
  NNX_CHECK_TEXT(m_def->m_class_num >= 0 &&
                     static_cast<int32_t>(m_def->m_thresh.size()) >= m_def->m_class_num,
                 "m_thresh.size() >= m_class_num");
  int s32Ret = init_workspace();
  NNX_CHECK(s32Ret == 0);
  s32Ret = init_config_params();
  NNX_CHECK(s32Ret == 0);
  s32Ret = init_layer_params();
  NNX_CHECK(s32Ret == 0);
  return 0;
}

// Creates two matrices of equal shape, with m_batch * m_max_obj_num rows of m_row_size bytes. The
// kernel writes into m_kernel_result; m_output wraps m_result, where run() gathers the rows of all
// groups. A batch of 2 with 100 objects gives 200 rows.
int CYoloPostProcNode::init_workspace() {
  NNX_CHECK(m_layer_num > 0);
  NNX_CHECK(m_max_obj_num > 0);
  // Each user data channel adds four bytes to a row, on top of a fixed part that differs for poly.
  m_row_size = 4 * m_cfg.user_data_chn_num + (m_type_text == "poly" ? kPolyRowBytes : kRowBytes);
  const int rows = m_batch * m_max_obj_num;
  m_result_bytes = static_cast<size_t>(rows) * static_cast<size_t>(m_row_size);
  m_result = static_cast<uint8_t*>(alloc_counted(m_result_bytes));
  if (m_result == nullptr) return -1;
  const size_t layers = static_cast<size_t>(m_layer_num);
  m_layer_mats = static_cast<qvop_matrix_t*>(alloc_counted(layers * sizeof(qvop_matrix_t)));
  m_anchor_tables = static_cast<float**>(alloc_counted(layers * sizeof(float*)));
  m_numboxes = static_cast<uint32_t*>(alloc_counted(layers * sizeof(uint32_t)));
  if (m_layer_mats == nullptr || m_anchor_tables == nullptr || m_numboxes == nullptr) return -1;
  const int sizes[2] = {rows, m_row_size};
  int s32Ret = QVOP_Matrix_Create2(&m_kernel_result, 2, sizes, nullptr, QVOP_MATRIX_8U, nullptr,
                                   nullptr, 0);
  NNX_CHECK(s32Ret == 0);
  // Registered in m_mats straight after creation, so destroy() can release the matrix even if a
  // later step of the set-up fails.
  m_mats.push_back(m_kernel_result);
  s32Ret = QVOP_Matrix_AddMemHandle(m_kernel_result, m_hMem);
  NNX_CHECK(s32Ret == 0);
  s32Ret = QVOP_Matrix_Create2(&m_output, 2, sizes, nullptr, QVOP_MATRIX_8U, m_result, nullptr, 0);
  NNX_CHECK(s32Ret == 0);
  m_mats.push_back(m_output);
  s32Ret = QVOP_Matrix_AddMemHandle(m_output, m_hMem);
  NNX_CHECK(s32Ret == 0);
  NNX_CHECK(!m_top_name.empty());
  s32Ret = m_workspace->set_buffer_matrix(m_top_name[0], m_name, m_output);
  NNX_CHECK(s32Ret == QVOP_NNX_SOK);
  return 0;
}

// Translates the definition's texts and numbers into m_cfg. Unknown type, protocol, activation or
// mode texts are errors rather than falling back to a default; only an empty protocol or mode text
// selects 0.
int CYoloPostProcNode::init_config_params() {
  // Stands for "no match" after the loop, which relies on the enumerators in kTypes not being
  // negative.
  m_cfg.proc_type = -1;
  for (const yolo_node_detail::TypeEntry& entry : yolo_node_detail::kTypes) {
    if (m_type_text == entry.name) m_cfg.proc_type = entry.proc_type;
  }
  if (m_cfg.proc_type < 0) {
    NNX_LOGE("Unknown proc_type (%s)\n", m_type_text.c_str());
    return -1;
  }
  if (m_protocol_text.empty() || m_protocol_text == "general") {
    m_cfg.input_form = 0;
  } else if (m_protocol_text == "pico") {
    m_cfg.input_form = 1;
  } else {
    NNX_LOGE("Unknown input_protocol (%s)\n", m_protocol_text.c_str());
    return -1;
  }
  const std::string& act = m_def->m_str_activate_type;
  if (act == "logistic") {
    m_cfg.activate_type = QVIVS_ALG_UTILS_YOLOPOST_ACT_LOGISTIC;
  } else if (act == "smooth_logistic") {
    m_cfg.activate_type = QVIVS_ALG_UTILS_YOLOPOST_ACT_SMOOTH_LOGISTIC;
  } else {
    NNX_LOGE("Unknown ActivateType (%s)\n", act.c_str());
    return -1;
  }
  // Width and height are taken only as a pair. If either is missing, both members stay unset and
  // run() uses the size given by the net size command.
  if (m_def->m_net_w > 0 && m_def->m_net_h > 0) {
    m_cfg_net_w = static_cast<uint16_t>(m_def->m_net_w);
    m_cfg_net_h = static_cast<uint16_t>(m_def->m_net_h);
    NNX_LOGI("m_force_net_w:%d m_force_net_h:%d\n", m_def->m_net_w, m_def->m_net_h);
  }
  m_cfg.multi_objects = static_cast<uint32_t>(m_def->m_multi_objects);
  const int32_t classes = m_def->m_class_num;
  const size_t thresh_bytes = static_cast<size_t>(classes) * sizeof(float);
  m_thresh = static_cast<float*>(alloc_counted(thresh_bytes));
  m_copy_thresh = static_cast<float*>(alloc_counted(thresh_bytes));
  if (m_thresh == nullptr || m_copy_thresh == nullptr) return -1;
  if (thresh_bytes > 0) std::memcpy(m_thresh, m_def->m_thresh.data(), thresh_bytes);
  // The per-class suppression list is optional. Without it m_nms_num is 0 and m_nms_thresh stays
  // null, and the active class command then refuses every value.
  m_nms_num = static_cast<int32_t>(m_def->m_nms_thresh.size());
  if (m_nms_num > 0) {
    const size_t nms_bytes = static_cast<size_t>(m_nms_num) * sizeof(float);
    m_nms_thresh = static_cast<float*>(alloc_counted(nms_bytes));
    if (m_nms_thresh == nullptr) return -1;
    std::memcpy(m_nms_thresh, m_def->m_nms_thresh.data(), nms_bytes);
  }
  m_cfg.nms_thresh = m_nms_thresh;
  // The kernel configuration points at m_thresh instead of holding a copy, so set_thresh() can
  // overwrite the values in place. Replacing the block would also require updating this pointer.
  m_cfg.thresh = m_thresh;
  m_cfg.nms_all = m_def->m_nms_all;
  m_cfg.maxObjectNum = m_max_obj_num;
  m_cfg.batch_group_size = m_def->m_batch_group_size == -1 ? 1 : m_def->m_batch_group_size;
  // Placeholders only: run() sets the original and net sizes before each kernel call.
  m_cfg.orig_width = 1;
  m_cfg.orig_height = 1;
  m_cfg.net_width = 1;
  m_cfg.net_height = 1;
  m_cfg.correct_align_size = 0;
  m_cfg.classes = classes;
  const bool eight = m_type_text == "v3_gaussian" || m_type_text == "v2_gaussian" ||
                     m_type_text == "poly";
  m_cfg.coords = eight ? 8 : 4;
  // Must come after the class count, thresholds and nms_all are set, since init_pico() reads them
  // all.
  if (m_cfg.input_form == 1 && init_pico() != 0) return -1;
  if (m_opt_mode_text.empty() || m_opt_mode_text == "common") {
    m_cfg.opt_mode = 0;
  } else if (m_opt_mode_text == "nms-near") {
    m_cfg.opt_mode = 1;
  } else {
    NNX_LOGE("Unknown opt_mode (%s)\n", m_opt_mode_text.c_str());
    return -1;
  }
  return 0;
}

// The pre-decoded protocol reads its thresholds from the attribute matrix
// "rpn_data": per group of four rows the suppression threshold, the score
// threshold and two ones, per class.
int CYoloPostProcNode::init_pico() {
  qvop_matrix_t rpn = m_workspace->get_attr_matrix("rpn_data");
  if (rpn == nullptr) return -1;
  const int classes = m_cfg.classes;
  if (QVOP_Matrix_Ndims(rpn) < 2 || QVOP_Matrix_Size(rpn, 1) != classes) {
    NNX_LOGE("rpn data input class num %d must be same as net config class num %d\n",
             QVOP_Matrix_Size(rpn, 1), classes);
    return -1;
  }
  const int rows = QVOP_Matrix_Size(rpn, 0);
  // Fewer than four rows hold no complete group, which counts as success with nothing written.
  // Rows left over after the last full group are not touched either: 10 rows give two groups.
  if (rows < 4) return 0;
  NNX_CHECK(QVOP_Matrix_ReadWrite(rpn) == 0);
  for (int k = 0; k < rows / 4; ++k) {
    for (int j = 0; j < classes; ++j) {
      // nms_all is both the default for classes beyond the list and an upper limit. With nms_all
      // 0.45, a listed 0.6 becomes 0.45, while a listed 0.3 stays 0.3.
      float nms = j < m_nms_num ? m_nms_thresh[j] : m_cfg.nms_all;
      if (nms > m_cfg.nms_all) nms = m_cfg.nms_all;
      const float values[4] = {nms, m_thresh[j], 1.0f, 1.0f};
      for (int r = 0; r < 4; ++r) {
        float* at = static_cast<float*>(QVOP_Matrix_Ptr(rpn, 4 * k + r, j));
        NNX_CHECK_NOTNULL(at);
        *at = values[r];
      }
    }
  }
  return 0;
}

// Copies each bottom's anchors into its own table and counts them as pairs. The sum over all
// layers sizes the flat buffer that get_params() fills later.
int CYoloPostProcNode::init_layer_params() {
  size_t total_pairs = 0;
  for (int i = 0; i < m_layer_num; ++i) {
    const std::vector<float>& anchors = m_def->m_anchors[static_cast<size_t>(i)];
    // A pair is two floats, so 8 bytes. An odd last value is dropped: 7 floats give 3 pairs and 24
    // bytes.
    const size_t pairs = anchors.size() / 2;
    m_anchor_tables[i] = static_cast<float*>(alloc_counted(pairs * 8));
    if (m_anchor_tables[i] == nullptr) return -1;
    if (pairs > 0) std::memcpy(m_anchor_tables[i], anchors.data(), pairs * 8);
    m_numboxes[i] = static_cast<uint32_t>(pairs);
    total_pairs += pairs;
    qvop_matrix_t nodeMatrix =
        m_workspace->get_buffer_matrix(m_bottom_name[static_cast<size_t>(i)], m_name);
    NNX_CHECK(QVOP_Matrix_Ndims(nodeMatrix) == 4);
  }
  m_copy_numboxes =
      static_cast<uint32_t*>(alloc_counted(static_cast<size_t>(m_layer_num) * sizeof(uint32_t)));
  m_copy_anchors = static_cast<float*>(alloc_counted(total_pairs * 8));
  if (m_copy_numboxes == nullptr || m_copy_anchors == nullptr) return -1;
  return 0;
}

// Releases the host blocks, the matrices and the copies made for get_params(). Members that are
// null are skipped, so it also works after a create() that stopped halfway.
int CYoloPostProcNode::destroy() {
  void* blocks[] = {m_nms_thresh, m_thresh, m_result, m_layer_mats, m_numboxes};
  for (void* block : blocks) {
    if (block != nullptr) QVIVS_SDK_Utils_Mem_FreeCpu(m_hMem, block);
  }
  // The array above holds copies of the pointers, so the members have to be cleared one by one.
  m_nms_thresh = nullptr;
  m_thresh = nullptr;
  m_result = nullptr;
  m_layer_mats = nullptr;
  m_numboxes = nullptr;
  if (m_anchor_tables != nullptr) {
    // The tables must go before the array that points to them. free_host() skips entries that are
    // null.
    for (int i = 0; i < m_layer_num; ++i) {
      void* table = m_anchor_tables[i];
      free_host(table);
    }
    void* tables = m_anchor_tables;
    free_host(tables);
    m_anchor_tables = nullptr;
  }
  if (m_pOrignInput != nullptr) {
    // When freeing fails the pointer is kept and -1 is returned, so a later destroy() tries this
    // block again.
    if (QVIVS_SDK_Utils_Mem_FreeCpu(m_hMem, m_pOrignInput) != 0) {
      NNX_LOGE("%s\n", "0 == QVIVS_SDK_Utils_Mem_FreeCpu(m_hMem, m_pOrignInput)");
      return -1;
    }
    m_pOrignInput = nullptr;
  }
  if (m_pOrignRoi != nullptr) {
    if (QVIVS_SDK_Utils_Mem_FreeCpu(m_hMem, m_pOrignRoi) != 0) {
      NNX_LOGE("%s\n", "0 == QVIVS_SDK_Utils_Mem_FreeCpu(m_hMem, m_pOrignRoi)");
      return -1;
    }
    m_pOrignRoi = nullptr;
  }
  if (destroy_owned(m_mats) != 0) return -1;
  m_output = nullptr;
  m_kernel_result = nullptr;
  void* copies[] = {m_copy_thresh, m_copy_numboxes, m_copy_anchors};
  for (void* block : copies) {
    if (block != nullptr) QVIVS_SDK_Utils_Mem_FreeCpu(m_hMem, block);
  }
  m_copy_thresh = nullptr;
  m_copy_numboxes = nullptr;
  m_copy_anchors = nullptr;
  return 0;
}

// ---- control ------------------------------------------------------------------

int CYoloPostProcNode::set_rectify(const RectifyParams* pParam) {
  if (CheckRectifyParams(pParam, m_batch, true) != 0) return -1;
  NNX_CHECK_NOTNULL(m_pOrignRoi);
  m_img_num = pParam->imgNum;
  m_same_size = 1;
  for (int i = 0; i < m_img_num; ++i) {
    qvop_image_t image = pParam->pImage[i];
    const uint32_t w = static_cast<uint16_t>(QVOP_Image_Width(image));
    const uint32_t h = static_cast<uint16_t>(QVOP_Image_Height(image));
    // Width goes in the low 16 bits and height in the high 16, which is how remap_rows() unpacks
    // them. A 1920 x 1080 picture gives 1920 + 1080 * 65536 = 70780800.
    m_pOrignInput[i] = w | (h << 16);
    const int ret = QVOP_Image_GetROI(image, &m_pOrignRoi[i]);
    NNX_CHECK_EQ(ret, 0);
    const qvivs_rect_t& first = m_pOrignRoi[0];
    const qvivs_rect_t& roi = m_pOrignRoi[i];
    // Regions are compared by size only, not by position. One region that differs from the first
    // clears m_same_size, and run() may then have to process pictures one at a time.
    if (roi.lr.x - roi.ul.x != first.lr.x - first.ul.x ||
        roi.lr.y - roi.ul.y != first.lr.y - first.ul.y) {
      m_same_size = 0;
    }
  }
  m_fix_mode = static_cast<int32_t>(convertNnxScaleToInner(static_cast<unsigned>(pParam->fix_mode)));
  m_cfg.correct_align_size = pParam->correct_align_size;
  // Set last, after all pictures were read, because run() refuses to work until this flag is on.
  m_rectify_set = 1;
  return 0;
}

// Copies thresholds and anchors into buffers owned by the node and hands out pointers to them.
// Callers must not free them, changes made through them do not reach the kernel, and the next call
// overwrites the contents.
int CYoloPostProcNode::get_params(YoloNodeParams* out) {
  const size_t classes = static_cast<size_t>(m_cfg.classes);
  if (m_copy_thresh != nullptr && classes > 0) {
    std::memcpy(m_copy_thresh, m_thresh, classes * sizeof(float));
  }
  size_t offset = 0;
  for (int i = 0; i < m_layer_num; ++i) {
    m_copy_numboxes[i] = m_numboxes[i];
    if (m_numboxes[i] > 0) {
      std::memcpy(m_copy_anchors + offset, m_anchor_tables[i], m_numboxes[i] * 8u);
    }
    // Counts floats, two per pair, whereas the copy above counts bytes. Layers of 3 pairs each
    // start at offsets 0, 6 and 12.
    offset += 2u * m_numboxes[i];
  }
  out->layer_num = static_cast<uint32_t>(m_layer_num);
  out->max_obj_num = static_cast<uint32_t>(m_max_obj_num);
  out->coords = static_cast<uint32_t>(m_cfg.coords);
  out->classes = static_cast<uint32_t>(m_cfg.classes);
  out->thresh_slot = 0;
  out->thresh = m_copy_thresh;
  out->numboxes_slot = 0;
  out->numboxes = m_copy_numboxes;
  out->anchors_slot = 0;
  out->anchors = m_copy_anchors;
  out->activate_type = static_cast<int32_t>(m_cfg.activate_type);
  return 0;
}

// Requires exactly one threshold per configured class. The values are written into the block that
// m_cfg.thresh points to, so the next run() uses them.
int CYoloPostProcNode::set_thresh(const YoloThreshParam* pParam) {
  NNX_CHECK_TEXT(pParam->classNum == static_cast<uint32_t>(m_cfg.classes),
                 "((pParam->classNum) == ((qvop_uint32_t)m_stParam.alg_utils_yolo_cfg.classes))");
  NNX_CHECK_NOTNULL(pParam->thresh);
  if (pParam->classNum > 0) {
    std::memcpy(m_thresh, pParam->thresh, pParam->classNum * sizeof(float));
  }
  if (m_cfg.input_form == 1) {
    qvop_matrix_t rpn = m_workspace->get_attr_matrix("rpn_data");
    if (rpn == nullptr) return -1;
    NNX_CHECK(QVOP_Matrix_ReadWrite(rpn) == 0);
    float* values = static_cast<float*>(QVOP_Matrix_Ptr2(rpn, nullptr));
    NNX_CHECK_NOTNULL(values);
    NNX_LOGW("Update thresh(%f-->%f) for all classes\n", static_cast<double>(values[1]),
             static_cast<double>(pParam->thresh[0]));
    values[1] = pParam->thresh[0];
  }
  return 0;
}

int CYoloPostProcNode::set_max_obj_num(int32_t value) {
  if (value <= 0) {
    NNX_LOGE("yolo max detect obj num must be over than 0\n");
    return -1;
  }
  // An unchanged limit succeeds without a rebuild, which keeps the current output matrix and its
  // consumers undisturbed.
  if (value == m_max_obj_num) {
    NNX_LOGW("set the same max_obj_num:%d\n", value);
    return 0;
  }
  if (m_cfg.input_form == 1) {
    NNX_LOGE("pico yolo not support set max_obj_num:%d\n", value);
    return -1;
  }
  const int ret = reinit_workspace(value);
  NNX_CHECK(ret == 0);
  return 0;
}

// Rebuilds the result storage and both matrices for a new object limit, publishes the new output
// under the same top name and then tells the dependent nodes. m_row_size does not depend on the
// limit and is reused.
int CYoloPostProcNode::reinit_workspace(int32_t max_obj) {
  const size_t old_bytes = m_result_bytes;
  const int rows = m_batch * max_obj;
  const size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(m_row_size);
  void* old = m_result;
  free_host(old);
  m_result = nullptr;
  m_result_bytes = 0;
  // Allocated without alloc_counted(), because m_host_mem_size is corrected further down by the
  // difference between old and new size. Using both would count the block twice.
  m_result = static_cast<uint8_t*>(QVIVS_SDK_Utils_Mem_CallocCpu(m_hMem, bytes > 0 ? bytes : 1));
  NNX_CHECK_TEXT(m_result != nullptr, "s32Ret == 0");
  m_result_bytes = bytes;
  int s32Ret = destroy_owned(m_mats);
  NNX_CHECK(QVOP_NNX_SOK == s32Ret);
  m_output = nullptr;
  m_kernel_result = nullptr;
  const int sizes[2] = {rows, m_row_size};
  s32Ret = QVOP_Matrix_Create2(&m_output, 2, sizes, nullptr, QVOP_MATRIX_8U, m_result, nullptr,
                               QVOP_SYNC_FLAG_AUTO);
  NNX_CHECK(s32Ret == 0);
  m_mats.push_back(m_output);
  s32Ret = QVOP_Matrix_AddMemHandle(m_output, m_hMem);
  NNX_CHECK(s32Ret == 0);
  s32Ret = m_workspace->set_buffer_matrix(m_top_name[0], m_name, m_output);
  NNX_CHECK(s32Ret == QVOP_NNX_SOK);
  s32Ret = QVOP_Matrix_Create2(&m_kernel_result, 2, sizes, nullptr, QVOP_MATRIX_8U, nullptr,
                               nullptr, 0);
  NNX_CHECK(s32Ret == 0);
  m_mats.push_back(m_kernel_result);
  s32Ret = QVOP_Matrix_AddMemHandle(m_kernel_result, m_hMem);
  NNX_CHECK(s32Ret == 0);
  m_host_mem_size = m_host_mem_size - old_bytes + bytes;
  m_max_obj_num = max_obj;
  m_cfg.maxObjectNum = max_obj;
  // Runs only after the new matrix is published, so a target that looks up the top name when
  // notified finds the new one. Records for other commands are skipped.
  for (ForwardRecord& record : m_forwards) {
    if (record.command != NNX_NODE_RECREATE_BOTTOM) continue;
    s32Ret = record.target->control(NNX_NODE_RECREATE_BOTTOM,
                                    const_cast<char*>(m_top_name[0].c_str()));
    NNX_CHECK(QVOP_NNX_SOK == s32Ret);
  }
  return 0;
}

// Every command needs a non-null param, whose real type depends on cmd. Small values are copied
// out with memcpy, which places no alignment demand on the caller's pointer.
int CYoloPostProcNode::control(uint32_t cmd, void* param) {
  NNX_CHECK_NOTNULL(param);
  switch (cmd) {
    case NNX_NODE_YOLO_SET_RECTIFY_PARAMS:
      return set_rectify(static_cast<const RectifyParams*>(param));
    case NNX_NODE_YOLO_GET_PARAMS:
      return get_params(static_cast<YoloNodeParams*>(param));
    case NNX_NODE_YOLO_SET_THRESH:
      return set_thresh(static_cast<const YoloThreshParam*>(param));
    case NNX_NODE_YOLO_SET_MAX_OBJ_NUM: {
      int32_t value = 0;
      std::memcpy(&value, param, sizeof(value));
      return set_max_obj_num(value);
    }
    case NNX_NODE_YOLO_SET_ACTIVE_CLASS_NUM: {
      int32_t value = 0;
      std::memcpy(&value, param, sizeof(value));
      if (value < 1 || value > m_nms_num) {
        NNX_LOGE("yolo max detect obj num must be over than 0  &&  <= max_class_num:%d\n",
                 m_nms_num);
        return -1;
      }
      if (m_cfg.input_form == 1) {
        NNX_LOGE("pico yolo not support set active_class_num:%d\n", value);
        return -1;
      }
      m_cfg.active_class_num = value;
      return 0;
    }
    case NNX_NODE_YOLO_SET_OPT_MODE: {
      int32_t value = 0;
      std::memcpy(&value, param, sizeof(value));
      if (value != 0 && value != 1) {
        NNX_LOGE("not support opt_mode:%d\n", value);
        return -1;
      }
      m_cfg.opt_mode = value;
      return 0;
    }
    case NODE_CMD_ADD_FORWARD:
      return AddForwardRecord(param, &m_forwards);
    case NNX_NODE_GET_MEM_INFO:
      return answer_mem_info(param);
    case NODE_CMD_YOLO_SET_NET_SIZE: {
      NodeReso reso;
      std::memcpy(&reso, param, sizeof(reso));
      // Stored apart from the configured size, which takes precedence: run() reads these two only
      // when the definition gave no net size.
      m_force_net_w = reso.width;
      m_force_net_h = reso.height;
      return 0;
    }
    default:
      NNX_LOGE("unsupport cmd : %d\n", static_cast<int>(cmd));
      return -1;
  }
}

// ---- run ----------------------------------------------------------------------

void CYoloPostProcNode::append_rows(const uint8_t* rows, int count, int at) {
  std::memcpy(m_result + static_cast<size_t>(at) * static_cast<size_t>(m_row_size), rows,
              static_cast<size_t>(count) * static_cast<size_t>(m_row_size));
  remap_rows(at, count);
}

// Converts boxes from fractions of the region of interest to fractions of the whole picture, in
// place. For a picture 100 wide and a region from x 20 to 69, rw is 50, so a centre of 0.5 becomes
// (50 * 0.5 + 20) / 100 = 0.45 and a width of 0.2 becomes 0.1.
void CYoloPostProcNode::remap_rows(int first, int count) {
  const bool poly = m_type_text == "poly";
  const bool keep_angle = m_type_text == "v5_rot180";
  for (int r = first; r < first + count; ++r) {
    uint8_t* row = m_result + static_cast<size_t>(r) * static_cast<size_t>(m_row_size);
    if (!poly && !keep_angle) yolo_node_detail::store_float(row, yolo_node_detail::kAngleOffset, 0.0f);
    int32_t p = 0;
    // With a single picture every row belongs to entry 0, so the index stored in the row is not
    // consulted.
    if (m_img_num != 1) {
      std::memcpy(&p, row + (poly ? yolo_node_detail::kPolyBatchIdOffset : yolo_node_detail::kBatchIdOffset), sizeof(p));
      // The region table holds only the pictures of control 0.
      if (p < 0 || p >= m_img_num) {
        NNX_LOGW("picture index %d of row %d is not among the %d pictures, row kept unmapped\n", p,
                 r, m_img_num);
        continue;
      }
    }
    const qvivs_rect_t& roi = m_pOrignRoi[p];
    // The lower right corner belongs to the region, hence the + 1.
    const float rw = static_cast<float>(roi.lr.x - roi.ul.x + 1);
    const float rh = static_cast<float>(roi.lr.y - roi.ul.y + 1);
    const float pw = static_cast<float>(m_pOrignInput[p] & 0xFFFFu);
    const float ph = static_cast<float>(m_pOrignInput[p] >> 16);
    // A region as large as the picture needs no mapping, so the row keeps its values.
    if (rw == pw && rh == ph) continue;
    const float ux = static_cast<float>(roi.ul.x);
    const float uy = static_cast<float>(roi.ul.y);
    if (poly) {
      // Poly rows start with four x, y points, so x lies at bytes 0, 8, 16 and 24 with y four
      // bytes later. All are positions and take the region offset; there is no width or height to
      // scale.
      for (int k = 0; k < 4; ++k) {
        const size_t xo = static_cast<size_t>(8 * k);
        yolo_node_detail::store_float(row, xo, std::fmaf(rw, yolo_node_detail::load_float(row, xo), ux) / pw);
        yolo_node_detail::store_float(row, xo + 4, std::fmaf(rh, yolo_node_detail::load_float(row, xo + 4), uy) / ph);
      }
    } else {
      yolo_node_detail::store_float(row, 0, std::fmaf(rw, yolo_node_detail::load_float(row, 0), ux) / pw);
      yolo_node_detail::store_float(row, 4, std::fmaf(rh, yolo_node_detail::load_float(row, 4), uy) / ph);
      // Width and height are lengths, so they are scaled without adding the region's offset.
      yolo_node_detail::store_float(row, 8, rw * yolo_node_detail::load_float(row, 8) / pw);
      yolo_node_detail::store_float(row, 12, rh * yolo_node_detail::load_float(row, 12) / ph);
    }
  }
}

// Walks over the batch in groups of G pictures and gathers every group's rows in m_output. The row
// count is passed on through the active range, so consumers must read that range and not the full
// matrix height.
int CYoloPostProcNode::run() {
  NNX_CHECK(m_top_name.size() == 1);
  m_last_run_calls = 0;
  const int B = get_bottom_batch();
  if (B < 0) {
    NNX_LOGE("get_bottom_ndim Failed.\n");
    return -1;
  }
  if (m_rectify_set == 0) {
    NNX_LOGE("please call control api with cmd yolo_set_rectify_params first\n");
    return -1;
  }
  if (m_type_text == "v5_rot180" && m_fix_mode == 0) {
    NNX_LOGE(
        "YoloV5_Rot180 only support fix_scale!!!!!! please check your json's preproc node's param "
        "<fixed_scale> , can't be 0 !!!\n");
    return -1;
  }
  // A kernel call carries only one original size. Regions of equal size can share a call, and with
  // fix mode 0 the net size is used for all pictures anyway. Only differing regions with a
  // non-zero fix mode force single steps: a batch of 4 then takes 4 calls.
  const int G = m_same_size != 0 ? B : (m_fix_mode != 0 ? 1 : B);
  // Printed before the loop sets the sizes, so the net and original sizes shown are those of the
  // previous run, or 1 on the first.
  if (m_print_params != 0) print_params();
  const int room = m_max_obj_num * m_batch;
  int kept = 0;
  for (int start = 0; B > 0 && start < B; start += G) {
    for (int i = 0; i < m_layer_num; ++i) {
      m_layer_mats[i] = m_workspace->get_buffer_matrix(m_bottom_name[static_cast<size_t>(i)], m_name);
      NNX_CHECK(QVOP_Matrix_Ndims(m_layer_mats[i]) == 4);
    }
    const uint16_t net_w = m_cfg_net_w != 0 ? m_cfg_net_w : m_force_net_w;
    // Testing the width here is deliberate: both configured values are set together, so width and
    // height come from the same source.
    const uint16_t net_h = m_cfg_net_w != 0 ? m_cfg_net_h : m_force_net_h;
    m_cfg.net_width = net_w;
    m_cfg.net_height = net_h;
    const int region = m_img_num == 1 ? 0 : start;
    if (m_fix_mode != 0 && region < m_img_num) {
      const qvivs_rect_t& roi = m_pOrignRoi[region];
      m_cfg.orig_width = roi.lr.x - roi.ul.x + 1;
      m_cfg.orig_height = roi.lr.y - roi.ul.y + 1;
    } else {
      m_cfg.orig_width = net_w;
      m_cfg.orig_height = net_h;
    }
    m_cfg.batch_current = G;
    m_cfg.batch_start = start;
    m_cfg.fix_mode = m_fix_mode;
    const int s32Ret = QVIVS_ALG_Utils_YoloPostProcess(
        m_alg_utils, &m_cfg, m_layer_mats, const_cast<const void* const*>(
                                               reinterpret_cast<void* const*>(m_anchor_tables)),
        static_cast<uint32_t>(m_layer_num), m_numboxes, m_kernel_result);
    ++m_last_run_calls;
    NNX_CHECK(s32Ret == 0);
    int act_start = 0;
    int found = 0;
    NNX_CHECK(QVOP_Matrix_GetActiveRange(m_kernel_result, 0, &act_start, &found) == 0);
    // m_kernel_result is reused by the next group, so its rows are copied now, as far as they fit.
    // With room for 100, 90 kept and 15 found, 10 are appended, a warning is logged and the
    // remaining groups are skipped.
    const int appended = found < room - kept ? found : room - kept;
    if (appended > 0) {
      NNX_CHECK(QVOP_Matrix_Read(m_kernel_result) == 0);
      const uint8_t* rows = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(m_kernel_result, act_start, 0));
      NNX_CHECK_NOTNULL(rows);
      append_rows(rows, appended, kept);
    }
    kept += appended;
    if (appended < found) {
      NNX_LOGW("Never should not come here(detect num:%d, max:%d)\n", kept + found - appended,
               room);
      break;
    }
  }
  // Also needed when nothing was found: a length of 0 replaces the range left by the previous run,
  // whose rows are still in the buffer.
  const int s32Ret = QVOP_Matrix_SetActiveRange(m_output, 0, 0, kept);
  NNX_CHECK(s32Ret == 0);
  return 0;
}

// Shows at most three thresholds and three anchor pairs per layer. Thresholds beyond the class
// count print as 0.0 instead of being read past the end of the block.
void CYoloPostProcNode::print_params() const {
  std::printf("***************yolopost(%s) runtime params**************\n", m_name.c_str());
  std::printf("m_use_algutils_flag:1\n");
  std::printf(
      "yolo config : proc_type:%d obj thresh[0]:%f [1]:%f [2]:%f maxObjectNum:%d "
      "multi_objects:%d nms_all:%f net_w:%d net_h:%d orig_w:%d orig_h:%d correct_align_size:%d",
      m_cfg.proc_type, m_cfg.classes > 0 ? static_cast<double>(m_thresh[0]) : 0.0,
      m_cfg.classes > 1 ? static_cast<double>(m_thresh[1]) : 0.0,
      m_cfg.classes > 2 ? static_cast<double>(m_thresh[2]) : 0.0, m_cfg.maxObjectNum,
      m_cfg.multi_objects, static_cast<double>(m_cfg.nms_all), m_cfg.net_width, m_cfg.net_height,
      m_cfg.orig_width, m_cfg.orig_height, m_cfg.correct_align_size);
  for (int i = 0; i < m_nms_num && i < 3; ++i) {
    std::printf(" nms[%d]:%f", i, static_cast<double>(m_nms_thresh[i]));
  }
  std::printf("\n");
  for (int i = 0; i < m_layer_num; ++i) {
    std::printf("yolo layer[%d] : classes:%d numboxes:%d %s", i, m_cfg.classes, m_numboxes[i],
                m_bottom_name[static_cast<size_t>(i)].c_str());
    for (uint32_t k = 0; k < 3 && k < m_numboxes[i]; ++k) {
      std::printf(" (%f,%f)", static_cast<double>(m_anchor_tables[i][2 * k]),
                  static_cast<double>(m_anchor_tables[i][2 * k + 1]));
    }
    std::printf("\n");
  }
  std::printf("******************************************************\n");
}

}  // namespace NNX
}  // namespace QVOP
