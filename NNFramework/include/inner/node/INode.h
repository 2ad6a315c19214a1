// The executable form of a node definition inside one engine: created,
// run and controlled by the serial network on the engine's thread.
// Constructors never fail as calls; m_construct_ret -1 records a failure.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Context.h"
#include "core/NodeDef.h"
#include "core/Workspace.h"
#include "node/node_commands.h"
#include "qvop_matrix.h"
#include "qvop_nnx_register_node.h"

namespace QVOP {
namespace NNX {

class IGraph;

class INodeBase {
 public:
  INodeBase(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace);
  virtual ~INodeBase();
  INodeBase(const INodeBase&) = delete;
  INodeBase& operator=(const INodeBase&) = delete;

  // 0 success, else failure.
  virtual int create() = 0;
  // Releases what create made; 0 success.
  virtual int destroy() = 0;
  // 0 go on, 1 end the pass early with success, anything else failure.
  virtual int run() = 0;
  // 0 success; unknown commands: "unsupport cmd : %d\n" and -1.
  virtual int control(uint32_t cmd, void* param) = 0;

  // The common batch of the bottoms (dimension-0 active length of matrix
  // bottoms, image count of image bottoms); -1 when they differ or cannot
  // be read. Bottoms mapped to "1" in `no_check` do not take part in the
  // equality check and count only when no other bottom gave a batch.
  int get_bottom_batch();
  int get_bottom_batch(const std::unordered_map<std::string, std::string>& no_check);

  int set_input_data_type(const std::string& name, int code);
  int set_output_data_type(const std::string& name, int code);

  RegisterNodeCallbacks m_registerNodeParam;
  qvop_nnx_register_node_share_t* m_register_node_share = nullptr;
  std::map<std::string, qvop_matrix_t> m_debug_bottom_mats;
  int32_t m_construct_ret = 0;
  int32_t m_print_params = 0;
  INodeDef* m_node_def;
  Context* m_ctx;
  CWorkspace* m_workspace;
  int32_t m_type;
  std::string m_name;
  std::vector<std::string> m_bottom_name;
  std::vector<std::string> m_top_name;
  std::map<std::string, int> m_bottom_data_type;
  std::map<std::string, int> m_top_data_type;
  int32_t m_bottom_name_suffix = 0;
  int32_t m_top_name_suffix = 0;
  qvivs_sdk_utils_mem_hdl m_hMem;
  int32_t m_batch = 0;
  uint64_t m_host_mem_size = 0;
  uint64_t m_dev_mem_size = 0;
  int32_t m_created = 0;

 protected:
  // The node's memory counters as the four-word record into `param`; 0.
  int answer_mem_info(void* param) const;
  // The control of a node that answers the memory query only: a NULL
  // record "(NULL != (param))", another command "unsupport cmd : %d\n";
  // 0 or -1.
  int control_mem_info_only(uint32_t cmd, void* param) const;
  // Sets dimension 0 of the first top's matrix for this node to (0,
  // length); a failure is only logged.
  void update_result(int length);
  // Destroys `owned` from the first on, removing each; at a failure logs
  // "QVOP_NNX_SOK == ret" and returns -1 with the rest kept.
  static int destroy_owned(std::vector<qvop_matrix_t>& owned);
  // The first matrix of `blob` (null when it holds none); -1 without the
  // blob.
  int first_matrix(const std::string& blob, qvop_matrix_t* out) const;
  // Gives the first matrix of `to` the dimension-0 active length of the
  // first matrix of `from` and, with `convert`, converts `from` into it on
  // the algorithm-utility handle; 0 or -1.
  int pass_on_first_matrix(const std::string& from, const std::string& to, bool convert,
                           void* alg_utils) const;

  IGraph* m_graph;

 private:
  // Pictures of a bottom while its batch is counted.
  ImageList m_batch_images;
};

class INode : public INodeBase {
 public:
  using INodeBase::INodeBase;
};

// The node class of the definition's type; null with "Unsupported node
// type:%d\n" for a type without one. A node whose constructor failed is
// returned too (m_construct_ret -1).
INode* ConstructNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace);

}  // namespace NNX
}  // namespace QVOP
