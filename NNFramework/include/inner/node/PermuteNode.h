// Reorders the four axes of one 4-D tensor: the top's dimension d is the
// bottom's dimension m_axis[d]. The first run creates the top with the
// permuted sizes and binds it; every run is one transposition by the
// algorithm utility. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "node/INode.h"

namespace QVOP {
namespace NNX {

class CPermuteNode : public INode {
 public:
  CPermuteNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace);
  ~CPermuteNode() override;

  // One bottom, one top and four order entries; takes the handle. 0 or -1.
  int create() override;
  // Destroys the owned top; -1 keeps those not yet destroyed.
  int destroy() override;
  // 0 or -1; a failed range update of the top is only logged.
  int run() override;
  int control(uint32_t cmd, void* param) override;

  std::vector<qvop_matrix_t> m_owned_mats;
  std::vector<int> m_order;
  void* m_alg_utils = nullptr;
  uint32_t m_axis[4] = {0, 1, 2, 3};

 private:
  // The top blob's matrix, created with the permuted sizes when the blob
  // holds none; null after a message.
  qvop_matrix_t top_matrix(qvop_matrix_t bottom);
};

}  // namespace NNX
}  // namespace QVOP
