// Turns the detection rows of an SSD-style network, a float tensor of shape
// (1, 1, h, 7), into 64-byte result records (box centre, box size, score,
// identifier) in a matrix of its own that the model runner reads. The first
// run creates that matrix with h rows. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "node/INode.h"

namespace QVOP {
namespace NNX {

class CResultTransformNode : public INode {
 public:
  // Bytes of one result record.
  static constexpr int kRecordBytes = 64;

  CResultTransformNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace);
  ~CResultTransformNode() override;

  // "ssd", one bottom and one top; 0 or -1.
  int create() override;
  // Destroys the result matrix; -1 keeps it when that fails.
  int destroy() override;
  // 0 or -1; records written before a failure stay.
  int run() override;
  int control(uint32_t cmd, void* param) override;

  std::vector<qvop_matrix_t> m_owned_mats;
  std::string m_trans_type;
  // First record of the result matrix; null until the first run made it.
  uint8_t* m_pResults = nullptr;

 private:
  int ssd_run();
  int create_results(int rows);
};

}  // namespace NNX
}  // namespace QVOP
