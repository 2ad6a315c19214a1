// Turns the output layers of a YOLO-family detector (its bottoms, 4-D)
// into one table of result rows in its top: the layers are decoded by the
// algorithm utilities' YOLO post-processing, one call per group of
// pictures, and every box is mapped from the processed region back onto
// its picture. The pictures and their regions come from control 0, which
// the pre-processing node sends after each run. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "node/INode.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvivs_pic_img.h"

namespace QVOP {
namespace NNX {

// Further control codes of the YOLO node (0 to 2 are exported).
constexpr uint32_t NNX_NODE_YOLO_SET_MAX_OBJ_NUM = 3u;       // int32, in
constexpr uint32_t NNX_NODE_YOLO_SET_ACTIVE_CLASS_NUM = 4u;  // int32, in
constexpr uint32_t NNX_NODE_YOLO_SET_OPT_MODE = 5u;          // int32, in

class CYoloPostProcNode : public INode {
 public:
  // Bytes of a result row before the user channels.
  static constexpr int kRowBytes = 76;
  static constexpr int kPolyRowBytes = 92;

  // A command sent to `target` (command 0xF0000015 after control 3 re-made
  // the output).
  struct ForwardRecord {
    uint32_t command;
    INode* target;
    uint8_t payload[64];
  };

  CYoloPostProcNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace);
  ~CYoloPostProcNode() override;

  // Tables, buffers, the decoder configuration and the layer set-up; 0 or
  // -1 (what was made stays for destroy).
  int create() override;
  // Frees everything create and control made; 0 or -1.
  int destroy() override;
  // Decodes the bound layers into the output rows; 0 or -1 (the output's
  // active length is kept on failure).
  int run() override;
  int control(uint32_t cmd, void* param) override;

  // Bytes of one result row (user channels included).
  int row_size() const { return m_row_size; }
  const qvivs_alg_utils_yolopost_config_tag& config() const { return m_cfg; }
  int32_t max_obj_num() const { return m_max_obj_num; }
  int32_t fix_mode() const { return m_fix_mode; }
  bool same_size() const { return m_same_size != 0; }
  int32_t picture_count() const { return m_img_num; }
  // Kernel calls made by the last run.
  int last_run_calls() const { return m_last_run_calls; }
  qvop_matrix_t output_matrix() const { return m_output; }
  const std::vector<ForwardRecord>& forwards() const { return m_forwards; }
  // Copies `count` decoded rows to output row `at` (room checked by the
  // caller) and maps them onto their pictures.
  void append_rows(const uint8_t* rows, int count, int at);

 private:
  int init_params();
  int init_workspace();
  int init_config_params();
  int init_pico();
  int init_layer_params();
  int reinit_workspace(int32_t max_obj);
  int set_rectify(const RectifyParams* param);
  int get_params(YoloNodeParams* out);
  int set_thresh(const YoloThreshParam* param);
  int set_max_obj_num(int32_t value);
  // Maps the rows [first, first + count) of the result buffer onto their
  // pictures.
  void remap_rows(int first, int count);
  void print_params() const;
  // Host bytes from the memory handle, zero-filled and counted; null after
  // "s32Ret == 0".
  void* alloc_counted(size_t bytes);
  void free_host(void*& block);

  const CYoloPostNodeDef* m_def;
  void* m_alg_utils = nullptr;
  uint32_t* m_pOrignInput = nullptr;    // per picture width | height << 16
  qvivs_rect_t* m_pOrignRoi = nullptr;  // per picture its region
  int32_t m_rectify_set = 0;
  int32_t m_fix_mode = 0;
  int32_t m_same_size = 1;
  int32_t m_img_num = 0;
  uint16_t m_cfg_net_w = 0;
  uint16_t m_cfg_net_h = 0;
  uint16_t m_force_net_w = 1;
  uint16_t m_force_net_h = 1;
  int32_t m_layer_num = 0;
  int32_t m_max_obj_num = 0;
  int32_t m_nms_num = 0;
  int32_t m_row_size = kRowBytes;
  qvivs_alg_utils_yolopost_config_tag m_cfg;
  uint8_t* m_result = nullptr;
  size_t m_result_bytes = 0;
  qvop_matrix_t* m_layer_mats = nullptr;
  float** m_anchor_tables = nullptr;
  uint32_t* m_numboxes = nullptr;
  qvop_matrix_t m_kernel_result = nullptr;
  qvop_matrix_t m_output = nullptr;
  std::vector<qvop_matrix_t> m_mats;
  float* m_thresh = nullptr;
  float* m_nms_thresh = nullptr;
  float* m_copy_thresh = nullptr;
  uint32_t* m_copy_numboxes = nullptr;
  float* m_copy_anchors = nullptr;
  std::vector<ForwardRecord> m_forwards;
  std::string m_type_text = "v3";
  std::string m_protocol_text;
  std::string m_opt_mode_text;
  int m_last_run_calls = 0;
};

}  // namespace NNX
}  // namespace QVOP
