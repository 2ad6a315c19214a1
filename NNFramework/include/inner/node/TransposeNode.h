// Stands between an inference node and the rest of the network where the
// engine's tensors differ in layout or element type from what the model
// declares. Per pair of names it binds the blob "<name><suffix>" either to
// the plain blob's matrix or to an owned dense channels-first matrix that
// every run converts. Only the serial network inserts it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "node/INode.h"

namespace QVOP {
namespace NNX {

class CTransposeNode : public INode {
 public:
  // Directions: behind the engine (plain -> suffixed) or ahead of it.
  static constexpr int32_t kInputDirection = 0;
  static constexpr int32_t kOutputDirection = 1;
  // Pair modes: one shared matrix, or an owned matrix that runs convert.
  static constexpr int32_t kShared = 1;
  static constexpr int32_t kConverted = 3;

  CTransposeNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace);
  ~CTransposeNode() override;

  // Classifies and binds every pair; 0 or -1 at the first failing pair.
  int create() override;
  // Destroys the owned matrices; -1 keeps those not yet destroyed.
  int destroy() override;
  // Converts the converting pairs in the node's direction; 0 or -1.
  int run() override;
  int control(uint32_t cmd, void* param) override;

  void* m_alg_utils = nullptr;
  std::vector<qvop_matrix_t> m_owned_mats;
  std::vector<int32_t> m_pair_modes;
  std::string m_transpose_suffix;
  int32_t m_direction = kOutputDirection;
  std::map<std::string, int32_t> m_map_infer_bottom_matrix_type;
  std::map<std::string, int32_t> m_map_infer_json_bottom_data_type;
  std::map<std::string, int32_t> m_map_infer_json_top_data_type;
  std::map<std::string, int32_t> m_input_matrix_marks;
  std::map<std::string, std::string> m_transposed_names;

 private:
  int create_output_pair(size_t i);
  int create_input_pair(size_t i);
  // An owned dense channels-first matrix shaped like `like`, bound to `blob`.
  int bind_owned(const std::string& blob, qvop_matrix_t like, int type);
  int store_types(void* param, std::map<std::string, int32_t>& map, const char* message);
};

}  // namespace NNX
}  // namespace QVOP
