// Merges the last two axes of a 4-D tensor (N, C, H, W) into one, copying
// each (item, channel) row of H x W 4-byte elements into a top matrix that
// already exists in the workspace. Creates no matrices. One thread at a
// time.
#pragma once

#include <cstdint>

#include "node/INode.h"

namespace QVOP {
namespace NNX {

class CFlattenNode : public INode {
 public:
  CFlattenNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace);

  // One bottom, one top, 1 <= m_axis <= 2 and m_axis < m_end_axis <= 3.
  int create() override;
  int destroy() override;
  // Copies the active items (only m_axis 2 with m_end_axis 3); 0 or -1,
  // nothing copied on failure.
  int run() override;
  int control(uint32_t cmd, void* param) override;

  int32_t m_axis = -1;
  int32_t m_end_axis = -1;
};

}  // namespace NNX
}  // namespace QVOP
