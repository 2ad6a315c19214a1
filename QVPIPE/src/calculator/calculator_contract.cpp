/*
 * Builds a calculator's contract from its node config by turning the input and output stream names
 * into tag maps and wrapping each map in a packet type set.
 */
#include "calculator/calculator_contract.h"

#include "graph/multicam_expansion.h"

namespace qvpipe {

StatusOr<std::shared_ptr<tool::TagMap>> MakeTagMap(const std::vector<std::string>& entries) {
  return tool::TagMap::MakeFromNames(entries);
}

Status CalculatorContract::Initialize(const GraphConfig_Node& node) {
  StatusOr<std::shared_ptr<tool::TagMap>> input_map = MakeTagMap(node.input_stream());
  StatusOr<std::shared_ptr<tool::TagMap>> output_map = MakeTagMap(node.output_stream());
  // Both maps are built before either is checked, so one message can report bad inputs and bad
  // outputs together.
  if (!input_map.ok() || !output_map.ok()) {
    std::string message = "Unable to initialize TagMaps for node.";
    if (!input_map.ok()) message += "\n" + input_map.status().message();
    if (!output_map.ok()) message += "\n" + output_map.status().message();
    message += "\nFor calculator:\n" + NodeConfigDebugString(node);
    return Status(StatusCode::kUnknown, message);
  }
  // Kept as a raw pointer, so node must outlive this contract.
  node_ = &node;
  inputs_ = std::make_unique<PacketTypeSet>(std::move(input_map).value());
  outputs_ = std::make_unique<PacketTypeSet>(std::move(output_map).value());
  return OkStatus();
}

}  // namespace qvpipe
