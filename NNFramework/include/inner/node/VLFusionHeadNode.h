// The detection head of an open-vocabulary detector: per picture group it
// runs the fusion-head operation of the algorithm utilities over the box
// regressions, centerness maps and token logits of its layers, maps the
// boxes back onto the pictures given by command 0x300, and publishes
// 64-byte detection records as its single top. One thread per node.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "node/INode.h"
#include "qvivs_alg_utils_ops_detect.h"

namespace QVOP {
namespace NNX {

// Commands of the node (records in qvop_nnx_node_cmd.h).
constexpr uint32_t NNX_NODE_VLFUSION_SET_RECTIFY_PARAMS = 0x300u;  // RectifyParams
constexpr uint32_t NNX_NODE_VLFUSION_SET_THRESH = 0x302u;          // YoloThreshParam
constexpr uint32_t NNX_NODE_VLFUSION_SET_MAX_OBJ = 0x303u;         // uint32
constexpr uint32_t NNX_NODE_VLFUSION_SET_PROMPT_INDEX = 0x304u;    // PromptIndexList
constexpr uint32_t NNX_NODE_SET_NET_INPUT_SIZE = 0xFFFF1001u;      // NodeReso

// Bytes of one detection record.
constexpr int kFusionRecordBytes = 64;

class CVLFusionHeadNode : public INode {
 public:
  CVLFusionHeadNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace);
  ~CVLFusionHeadNode() override;

  int create() override;
  int destroy() override;
  int run() override;
  int control(uint32_t cmd, void* param) override;

  // The configuration handed to the operation (tests read it).
  const qvivs_alg_utils_vl_fusion_head_config_tag& config() const { return m_cfg; }
  int32_t layer_num() const { return m_layer_num; }
  // Anchor matrix of each layer (null for layers past the anchor levels).
  const std::vector<qvop_matrix_t>& anchor_matrices() const { return m_anchor_mats; }

 private:
  int init_params();
  int init_workspace();
  int init_config_params();
  int init_layer_params();
  // Output and fusion-result matrices for `max_obj` records per picture,
  // the output set into the top blob.
  int make_result_matrices(int32_t max_obj);
  // A float matrix kept until destroy and counted in the host size; its
  // host rows opened for writing in `host`; 0 or -1.
  int make_host_floats(qvop_matrix_t* m, std::initializer_list<int> sizes, float** host);
  int make_anchor_matrices();
  int fill_layer_arrays();
  void rectify(int32_t first, int32_t end);
  void print_runtime_params() const;

  int set_rectify(void* param);
  int set_thresh(void* param);
  int set_max_obj(void* param);
  int set_prompt_index(void* param);

  const CVLFusionHeadNodeDef* m_def;
  std::string m_score_agg = "MEAN";
  int32_t m_layer_num = 0;
  int32_t m_max_obj_num = 0;
  int32_t m_pre_nms_top_n = 0;
  int32_t m_enable_centerness = 0;
  // No definition key forces a network size: both stay 0.
  int32_t m_force_net_w = 0;
  int32_t m_force_net_h = 0;
  uint16_t m_net_w = 1;
  uint16_t m_net_h = 1;
  // Rectify state (command 0x300).
  bool m_rectify_set = false;
  int32_t m_img_num = 0;
  bool m_same_size = true;
  int32_t m_scale_mode = 0;
  std::vector<uint16_t> m_orign_input;  // width, height per picture
  std::vector<int32_t> m_orign_roi;     // x1, y1, x2, y2 per picture

  qvivs_alg_utils_vl_fusion_head_config_tag m_cfg{};
  void* m_alg_utils = nullptr;
  std::vector<void*> m_logits, m_regression, m_centerness, m_anchors;
  std::vector<qvop_matrix_t> m_anchor_mats;
  qvop_matrix_t m_fusion_result = nullptr;
  qvop_matrix_t m_output = nullptr;  // over the records the top publishes
  uint8_t* m_alg_result = nullptr;
  qvop_matrix_t m_thresh = nullptr;
  qvop_matrix_t m_nms_class = nullptr;
  int32_t m_nms_class_count = 0;
  std::vector<float> m_class_block;
  // Prompt-index tables: class list and token table.
  qvop_matrix_t m_prompt[2] = {nullptr, nullptr};
  std::vector<qvop_matrix_t> m_created;
};

}  // namespace NNX
}  // namespace QVOP
