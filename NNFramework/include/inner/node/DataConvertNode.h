// Brings the further typed matrices of its blobs up to date from each
// blob's first (primary) matrix before their consumers run. Inserted by the
// serial network; a model cannot declare it.
#pragma once

#include "node/INode.h"

namespace QVOP {
namespace NNX {

class CDataConvertNode : public INode {
 public:
  using INode::INode;

  // Takes the workspace's algorithm-utility handle; -1 without one.
  int create() override;
  int destroy() override;
  // 0, or -1 at the first blob that cannot be converted.
  int run() override;
  int control(uint32_t cmd, void* param) override;

 private:
  int convert_buffer();
  void* m_alg_utils = nullptr;
};

}  // namespace NNX
}  // namespace QVOP
