// The sampling stage of a spatial transformer: per picture, six affine
// parameters (fixed by the definition or read from the theta input) become
// a pixel matrix that warps the picture into the output; YUV 4:2:0 pictures
// warp luma and chroma separately. Runs on the engine's thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "node/INode.h"

namespace QVOP {
namespace NNX {

constexpr int MAX_STN_ALG_BATCH_NUM = 128;

class CSTNNode : public INode {
 public:
  CSTNNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace);
  ~CSTNNode() override;

  // Checks the batch and blobs, makes the affine matrices; 0 or -1.
  int create() override;
  // Destroys every matrix the node made; -1 at the first failure.
  int destroy() override;
  // Warps the batch; 0 or -1.
  int run() override;
  // The memory query and NNX_NODE_SET_INPUT_CS_BY_NAME; 0 or -1.
  int control(uint32_t cmd, void* param) override;

  void* m_alg_utils = nullptr;
  float m_theta[6] = {};
  int32_t m_theta_fixed[6] = {};
  qvop_matrix_t m_affine_y[MAX_STN_ALG_BATCH_NUM] = {};
  qvop_matrix_t m_affine_uv[MAX_STN_ALG_BATCH_NUM] = {};
  qvop_matrix_t m_input_y[MAX_STN_ALG_BATCH_NUM] = {};
  qvop_matrix_t m_input_uv[MAX_STN_ALG_BATCH_NUM] = {};
  qvop_matrix_t m_output_y[MAX_STN_ALG_BATCH_NUM] = {};
  qvop_matrix_t m_output_uv[MAX_STN_ALG_BATCH_NUM] = {};
  std::vector<qvop_matrix_t> m_matrices;
  // Input name -> SDK picture colour-space code; absent names read as 0.
  std::unordered_map<std::string, int32_t> m_map_input_cs;

 private:
  // Plane views of picture i of `matrix` (luma and, for 8-bit YUV, the
  // interleaved chroma), made once and kept in m_matrices.
  int create_matrix_from_yuv_matrix(int i, qvop_matrix_t matrix, qvop_matrix_t* luma,
                                    qvop_matrix_t* chroma, bool yuv);
  // The six parameters of picture i: fixed ones, the others from theta.
  int read_theta(qvop_matrix_t theta, int i, float* t) const;
  // The luma (and chroma) affine matrices of pictures 0 to batch - 1.
  int fill_matrices(qvop_matrix_t theta, int batch, bool yuv);
  int warp(int batch, bool yuv);
};

}  // namespace NNX
}  // namespace QVOP
