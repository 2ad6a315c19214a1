// What a node's calculator takes and gives: one packet type per input and
// output stream of the node, set by the calculator's GetContract and checked
// when the graph configuration is validated.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "packet/packet_type.h"
#include "proto/calculator_config.h"
#include "util/status.h"
#include "util/statusor.h"
#include "util/tag_map.h"

namespace qvpipe {

// The tag map of "TAG:index:name" stream entries, or the map's failure.
StatusOr<std::shared_ptr<tool::TagMap>> MakeTagMap(const std::vector<std::string>& entries);

class CalculatorContract {
 public:
  CalculatorContract() = default;
  CalculatorContract(CalculatorContract&&) = default;
  CalculatorContract& operator=(CalculatorContract&&) = default;

  // Tag maps over the node's input and output streams, every packet type
  // unset. Unknown (-2) "Unable to initialize TagMaps for node." with the
  // tag maps' failures, "\nFor calculator:\n" and the node as JSON when a
  // stream list is malformed. `node` must outlive the validation.
  Status Initialize(const GraphConfig_Node& node);

  PacketTypeSet& Inputs() { return *inputs_; }
  const PacketTypeSet& Inputs() const { return *inputs_; }
  PacketTypeSet& Outputs() { return *outputs_; }
  const PacketTypeSet& Outputs() const { return *outputs_; }

  // The configuration the contract was made from.
  const GraphConfig_Node& GetNode() const { return *node_; }
  void SetNode(const GraphConfig_Node* node) { node_ = node; }

  const std::string& GetNodeName() const { return node_name_; }
  void SetNodeName(const std::string& name) { node_name_ = name; }

 private:
  const GraphConfig_Node* node_ = nullptr;
  std::unique_ptr<PacketTypeSet> inputs_;
  std::unique_ptr<PacketTypeSet> outputs_;
  std::string node_name_;
};

}  // namespace qvpipe
