// Hands one tensor on under further blob names, each in the element type its
// consumer needs. Pair i is bottom i -> top i: a pair that changes the type
// owns a matrix of the bottom's shape in the top's type, bound to the top
// and converted into on every run; any other pair binds the bottom's own
// matrix to the top, so both names share it. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "node/INode.h"

namespace QVOP {
namespace NNX {

class CSplitNode : public INode {
 public:
  // Reads the definition's type list; a list whose length fits neither one
  // type nor one per top, or a name that is no type, leaves
  // m_construct_ret -1 (create then fails).
  CSplitNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace);
  ~CSplitNode() override;

  // Classifies and binds the pairs once every bottom holds a matrix; until
  // then returns 0 with the created flag 0. 0 or -1.
  int create() override;
  // Destroys the owned matrices; -1 keeps those not yet destroyed.
  int destroy() override;
  // Converts the converting pairs; 0 or -1 at the first failing pair.
  int run() override;
  int control(uint32_t cmd, void* param) override;

  std::vector<qvop_matrix_t> m_owned_mats;
  std::vector<int32_t> m_split_top_data_type;
  std::vector<int32_t> m_convert_flags;
  void* m_alg_utils = nullptr;

 private:
  // The element type of top i.
  int32_t top_type(size_t i) const;
  bool bottoms_ready() const;
  // A dense matrix of `like`'s shape in top i's type, bound to top i.
  int bind_owned(size_t i, qvop_matrix_t like, qvop_matrix_t* made);
  // Re-binds every pair after its bottom's shape changed.
  int update_input();
};

}  // namespace NNX
}  // namespace QVOP
