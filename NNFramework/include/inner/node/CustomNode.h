// A node that runs one fixed image operation named by its definition; the
// only one is "PlateGrayEdge", the plate grey-edge map of its single input
// into its first output. The colour space of the input is set by the
// runner (NNX_NODE_SET_INPUT_CS_BY_NAME) before the first run.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "node/INode.h"

namespace QVOP {
namespace NNX {

class CCustomNode : public INode {
 public:
  // Custom types: 0 "PlateGrayEdge", 1 anything else.
  static constexpr int32_t kPlateGrayEdge = 0;
  static constexpr int32_t kUnsupported = 1;
  // The colour space of an input not yet set: no accepted combination.
  static constexpr int32_t kUnsetCs = 8;

  CCustomNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace);
  ~CCustomNode() override;

  // 0, or -1 for an unsupported type or wrong blob counts.
  int create() override;
  // Destroys the created-matrix list; -1 at the first failure.
  int destroy() override;
  // The operation over the bottom batch; 0 or -1.
  int run() override;
  int control(uint32_t cmd, void* param) override;

  int32_t m_custom_type = kUnsupported;
  std::unordered_map<std::string, int32_t> m_map_input_cs;
  void* m_alg_utils = nullptr;
  std::vector<qvop_matrix_t> m_matrices;

 private:
  int plate_gray_edge(int batch);
  int set_input_cs(void* param);
};

}  // namespace NNX
}  // namespace QVOP
