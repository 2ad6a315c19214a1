// Runs one compiled model section on the neural processor. At creation it
// takes one matrix per model input and output from its engine and binds
// them into the blobs of its bottoms and tops, so neighbours read and write
// the engine's own buffers; a run only derives the batch, lets the engine
// run and marks the valid batch range of the tops. Owns its engine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "iat_inference.h"
#include "node/INode.h"

namespace QVOP {
namespace NNX {

class CInferenceNode : public INode {
 public:
  // A bad data-type text, or a data-type list longer than its names, leaves
  // m_construct_ret -1 (create then fails).
  CInferenceNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace);
  ~CInferenceNode() override;

  // Checks the model's engine version and the platform, creates the engine
  // and binds its matrices; what was made stays for destroy. 0 or -1.
  int create() override;
  // Releases the engine; a second call does nothing. 0 or -1.
  int destroy() override;
  // 0, or -1 when the bottoms' batches differ or the engine fails.
  int run() override;
  // Queries and settings of the node (see the command codes); 0 or -1.
  int control(uint32_t cmd, void* param) override;

  int32_t m_batch_set = 0;
  std::vector<std::string> m_top_origin;
  std::unordered_map<std::string, std::vector<std::string>> m_map_input_name;
  std::unordered_map<std::string, std::vector<std::string>> m_map_output_name;
  std::string m_inferName;
  std::string m_version;
  int32_t m_platform_type = 0;
  int32_t m_devType = 0;
  int32_t m_infer_dt = 0;
  int32_t m_mem_flags = 0;
  std::string m_infer_type;
  const void* m_weights = nullptr;
  uint64_t m_weights_size = 0;
  const char* m_net_name = nullptr;
  iat::InferCfg m_stInferCfg;
  iat::IInference* m_inferEngine = nullptr;
  uint16_t m_input_width = 0;
  uint16_t m_input_height = 0;
  int32_t m_data_order = 0;
  std::string m_net_type;
  std::map<std::string, int32_t> m_top_mem_type;
  std::unordered_map<std::string, std::string> m_bottom_no_check;
  std::vector<std::string> m_blobname_dim0_diff;
  // Picture colour codes; 188 is unset.
  std::map<std::string, uint32_t> m_map_input_cs;
  std::map<std::string, NodeReso> m_map_input_reso;
  std::map<std::string, int32_t> m_map_bottom_matrix_type;
  std::map<std::string, qvop_matrix_t> m_map_bottom_matrix;
  std::map<std::string, qvop_matrix_t> m_map_top_matrix;
  std::vector<std::string> m_attr_names;

 private:
  int check_version();
  int init_platform_params();
  int init_workspace();
  int create_intput_matrixs(const std::string& bottom);
  int create_attr_matrixs(const std::string& name);
  int create_output_matrixs(const std::string& top);
  void read_memory_sizes();
  int fill_input();
  int update_output(int batch);
  // The first engine blob of a node blob in `map`, "" without one.
  static std::string first_engine_blob(
      const std::unordered_map<std::string, std::vector<std::string>>& map,
      const std::string& name);

  // Commands answered from the node's maps.
  int control_list(uint32_t cmd, void* param);
  int control_inputs_reso(void* param);
  int control_input_depth(void* param);
  int control_input_shape(void* param);
  int control_input_matrix(void* param);
  int control_input_cs_by_name(void* param);
};

}  // namespace NNX
}  // namespace QVOP
