// One calculator's view of a node for the calculator tests: a configuration
// with the given stream lists, its state and default context, output specs
// that take any packet type and collect their errors, and helpers to queue
// input packets and read what the outputs collected.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calculator/calculator_context.h"
#include "calculator/calculator_contract.h"
#include "packet/operator_io.h"

namespace qvpipe_test {

inline qvpipe::GraphConfig_Node NodeWithStreams(const std::string& name,
                                                const std::vector<std::string>& inputs,
                                                const std::vector<std::string>& outputs) {
  qvpipe::GraphConfig_Node node;
  node.set_name(name);
  node.set_input_stream(inputs);
  node.set_output_stream(outputs);
  return node;
}

class NodeView {
 public:
  // `config` is copied into the state: set its options before.
  explicit NodeView(const qvpipe::GraphConfig_Node& config)
      : config_(config), state_(config.name(), 0, "Calculator", config_) {
    auto inputs = qvpipe::MakeTagMap(config.input_stream());
    auto outputs = qvpipe::MakeTagMap(config.output_stream());
    EXPECT_TRUE(inputs.ok() && outputs.ok());
    context_ = std::make_unique<qvpipe::CalculatorContext>(&state_, *inputs, *outputs);
    input_names_ = (*inputs)->Names();
    for (int id = 0; id < context_->Inputs().NumEntries(); ++id) {
      context_->Inputs().Get(id).SetName(&input_names_[static_cast<size_t>(id)]);
    }
    any_.SetAny();
    specs_ = std::make_unique<qvpipe::OutputStreamSpec[]>(config.output_stream().size());
    for (int id = 0; id < context_->Outputs().NumEntries(); ++id) {
      qvpipe::OutputStreamSpec& spec = specs_[static_cast<size_t>(id)];
      spec.name = context_->Outputs().TagMap()->Names()[static_cast<size_t>(id)];
      spec.packet_type = &any_;
      spec.error_callback = [this](const qvpipe::Status& status) { errors.push_back(status); };
      context_->Outputs().Get(id).SetSpec(&spec);
    }
  }

  qvpipe::CalculatorContext* Context() { return context_.get(); }
  qvpipe::CalculatorState& State() { return state_; }
  qvpipe::OutputStreamSpec& Spec(int id) { return specs_[static_cast<size_t>(id)]; }

  void Queue(int input_id, qvpipe::Packet packet) {
    context_->Inputs().Get(input_id).AddPacket(std::move(packet), false);
  }
  bool InputEmpty(int input_id) { return context_->Inputs().Get(input_id).IsEmpty(); }
  // The packets an output collected, oldest first.
  std::vector<qvpipe::Packet> Output(int output_id) {
    const std::list<qvpipe::Packet>& queue = *context_->Outputs().Get(output_id).Queue();
    return std::vector<qvpipe::Packet>(queue.begin(), queue.end());
  }

  std::vector<qvpipe::Status> errors;

 private:
  qvpipe::GraphConfig_Node config_;
  qvpipe::CalculatorState state_;
  std::unique_ptr<qvpipe::CalculatorContext> context_;
  std::vector<std::string> input_names_;
  qvpipe::PacketType any_;
  std::unique_ptr<qvpipe::OutputStreamSpec[]> specs_;
};

// A packet of camera `camera_id` at `timestamp` with a fresh payload.
inline qvpipe::Packet CameraFrame(int64_t timestamp, int32_t camera_id, uint32_t frame_id = 0) {
  return qvpipe::Adopt(new qvpipe::OperatorIO())
      .SetTimestamp(qvpipe::Timestamp(timestamp))
      .SetCameraId(camera_id)
      .SetFrameId(frame_id);
}

// The contract of `config` after the calculator's GetContract.
template <typename Calculator>
qvpipe::Status RunContract(const qvpipe::GraphConfig_Node& config,
                           qvpipe::CalculatorContract* contract) {
  qvpipe::Status made = contract->Initialize(config);
  if (!made.ok()) return made;
  return Calculator::GetContract(contract);
}

}  // namespace qvpipe_test
