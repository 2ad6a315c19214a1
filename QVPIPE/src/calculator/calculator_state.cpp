/*
 * Holds one node's identity, its named side packets and three untyped run references that
 * ResetBetweenRuns sets back to null.
 */
#include "calculator/calculator_state.h"

#include "log/qvpipe_log.h"

namespace qvpipe {

CalculatorState::CalculatorState(const std::string& node_name, int node_id,
                                 const std::string& calculator_type,
                                 const GraphConfig_Node& node_config)
    : node_name_(node_name),
      node_id_(node_id),
      calculator_type_(calculator_type),
      node_config_(node_config),
      node_config_source_(&node_config) {}

void CalculatorState::SetSidePacket(const std::string& name, Packet packet) {
  // A repeated name replaces the earlier packet.
  side_packets_[name] = std::move(packet);
}

void CalculatorState::SetRunReference(int index, void* reference) {
  QVPIPE_CHECK(index >= 0 && index < 3);
  run_references_[index] = reference;
}

void* CalculatorState::RunReference(int index) const {
  QVPIPE_CHECK(index >= 0 && index < 3);
  return run_references_[index];
}

void CalculatorState::ResetBetweenRuns() {
  // Only the pointers are cleared: nothing is deleted, and side packets stay.
  for (void*& reference : run_references_) reference = nullptr;
}

}  // namespace qvpipe
