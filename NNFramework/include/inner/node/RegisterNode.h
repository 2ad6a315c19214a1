// The node class of the register-style types: binds workspace matrices into
// the shared record of its definition, runs the type's callbacks and
// publishes the matrices they put in place.
#pragma once

#include <vector>

#include "node/INode.h"

namespace QVOP {
namespace NNX {

class CRegisterNode : public INode {
 public:
  CRegisterNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace);
  ~CRegisterNode() override;

  int create() override;
  int destroy() override;
  int run() override;
  int control(uint32_t cmd, void* param) override;

 private:
  // Binds every unbound blob entry to its workspace matrix (inputs or
  // outputs).
  void bind_unbound(void** blobs, std::vector<qvop_matrix_t>& shadow,
                    const std::vector<std::string>& names, int count);
  // Stores the entries that changed since the last publish.
  int publish_changed(void** blobs, std::vector<qvop_matrix_t>& shadow,
                      const std::vector<std::string>& names, int count);
  void release_blob_arrays();

  std::vector<qvop_matrix_t> m_input_shadow;
  std::vector<qvop_matrix_t> m_output_shadow;
  bool m_destroyed = false;
};

}  // namespace NNX
}  // namespace QVOP
