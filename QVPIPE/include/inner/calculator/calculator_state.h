// What every calculator context of a node shares: the node's name, id,
// calculator type and a copy of its configuration (sharing its option
// records with the graph's node), side packets and the per-run references.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "packet/packet.h"
#include "proto/calculator_config.h"

namespace qvpipe {

class CalculatorState {
 public:
  CalculatorState(const std::string& node_name, int node_id, const std::string& calculator_type,
                  const GraphConfig_Node& node_config);
  CalculatorState(const CalculatorState&) = delete;
  CalculatorState& operator=(const CalculatorState&) = delete;

  const std::string& NodeName() const { return node_name_; }
  int NodeId() const { return node_id_; }
  const std::string& CalculatorType() const { return calculator_type_; }
  // The node's configuration copy; its calculator options may be created
  // here without touching the graph's node record.
  GraphConfig_Node& NodeConfig() { return node_config_; }
  const GraphConfig_Node& NodeConfig() const { return node_config_; }
  const GraphConfig_Node* NodeConfigSource() const { return node_config_source_; }

  // Stores (or replaces) a named packet for the next run.
  void SetSidePacket(const std::string& name, Packet packet);
  const std::map<std::string, Packet>& SidePackets() const { return side_packets_; }
  std::map<int, std::shared_ptr<void>>& SharedObjects() { return shared_objects_; }

  // Three references the node gives each run (the last: the graph's counter
  // factory); not owned, cleared between runs. `index` is 0, 1 or 2.
  void SetRunReference(int index, void* reference);
  void* RunReference(int index) const;
  void ResetBetweenRuns();

 private:
  std::string node_name_;
  int node_id_;
  std::string calculator_type_;
  GraphConfig_Node node_config_;
  const GraphConfig_Node* node_config_source_;
  std::map<int, std::shared_ptr<void>> shared_objects_;
  std::map<std::string, Packet> side_packets_;
  void* run_references_[3] = {nullptr, nullptr, nullptr};
};

}  // namespace qvpipe
