// Turns the pictures bound to its one input blob into the network's input
// tensor in the matrix of its one output blob: crop, resize, colour
// conversion, mean, norm and element type in one pre-processing kernel call.
// The node builds the kernel's parameter and control records from its
// definition and from control commands, checks the output matrix against
// the configured network input size, lays out source and destination
// rectangles, marks how many batch entries hold data and tells downstream
// nodes about the pictures (forward records). One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "node/INode.h"
#include "qvivs_alg_utils_ops_cnn_pre.h"
#include "qvivs_pic_img.h"
#include "qvop_nnx_platform_config.h"

namespace QVOP {
namespace NNX {

class CPreprocNode : public INode {
 public:
  // Picture colour code of an unset network input colour space.
  static constexpr int32_t kUnsetColorSpace = 188;

  // A command sent to `target` after every run; payload filled per run.
  struct ForwardRecord {
    uint32_t command;
    INode* target;
    RectifyParams payload;
  };

  CPreprocNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace);
  ~CPreprocNode() override;

  // One bottom and one top; reads the definition into the kernel records.
  // 0 or -1.
  int create() override;
  // Frees the picture table; a later run builds it again. 0 or -1.
  int destroy() override;
  // Prepares the bound pictures into the output matrix; 0 or -1.
  int run() override;
  int control(uint32_t cmd, void* param) override;

  // Picture colour code of the network input (kUnsetColorSpace: unset).
  int32_t m_colorSpace = kUnsetColorSpace;
  qvivs_image_ext_param_t m_csc_param;
  CNNPreProcessParam m_param;
  qvop_nnx_platform_config_t m_platform_config;
  // m_batch x m_depth picture handles, built by the first run.
  qvop_image_t* m_pInput = nullptr;
  int32_t m_resize_width = -1;
  int32_t m_resize_height = -1;
  float m_mean[3] = {0.0f, 0.0f, 0.0f};
  float m_norm[3] = {1.0f, 1.0f, 1.0f};
  int32_t m_mean_size = 0;
  int32_t m_norm_size = 0;
  int32_t m_mean_mode = 0;
  int32_t m_norm_mode = 0;
  std::string m_engine_name;
  std::vector<ForwardRecord> m_forwards;
  int32_t m_bypass = 0;
  int32_t m_initialised = 0;
  int32_t m_depth = 1;
  // Per run: one source rectangle per picture, then the destinations.
  std::vector<QVOP_Rect_t> m_rects;
  PreprocDstRoi m_dst_roi;
  qvivs_alg_utils_cnnpre_param_tag m_ctrl;
  void* m_alg_utils = nullptr;
  int32_t m_run_device = 0;

 private:
  int init_param();
  int init_csc_param();
  int init_mem();
  int prepare_inout(int num);
  int output_w_h_check(int num);
  // The tensor rows that hold the picture's luma plane count as its height.
  bool height_counts_two_thirds() const;
  int check_dst_roi_param(int num);
  int set_dst_roi(int num);
  // The matrix (or matrix pair) the kernel writes; null after a message.
  void* destination(qvop_matrix_t output);
  int forward(int num);
  void update_output(int num);
  void print_params() const;
  int align_rect(PreprocAlignParam* aligns);
  int align_one(const PreprocAlignParam& aligns, int i);
  int copy_param(CNNPreProcessParam* out) const;

  // Pictures of the current run (the workspace copies into it).
  ImageList m_images;
  // Destination pair of a luma plus chroma network input.
  void* m_dst_pair[2] = {nullptr, nullptr};
  size_t m_table_entries = 0;
  uint64_t m_table_bytes = 0;
};

}  // namespace NNX
}  // namespace QVOP
