/*
 * Gives a calculator invocation its view of the node: name and options are read through the
 * calculator state, while the input and output shards are built from the tag maps and belong to
 * the context.
 */
#include "calculator/calculator_context.h"

#include "log/qvpipe_log.h"

namespace qvpipe {

// The state is not checked here; a null one fails only when NodeName or Options is called.
CalculatorContext::CalculatorContext(CalculatorState* calculator_state,
                                     std::shared_ptr<tool::TagMap> input_tag_map,
                                     std::shared_ptr<tool::TagMap> output_tag_map)
    : calculator_state_(calculator_state),
      inputs_(std::move(input_tag_map)),
      outputs_(std::move(output_tag_map)) {}

const std::string& CalculatorContext::NodeName() const {
  QVPIPE_CHECK(calculator_state_);
  return calculator_state_->NodeName();
}

const CalculatorOptions& CalculatorContext::Options() {
  QVPIPE_CHECK(calculator_state_);
  return *calculator_state_->NodeConfig().mutable_calculator_options();
}

void CalculatorContext::SetOffset(int64_t offset) {
  for (int id = outputs_.BeginId(); id < outputs_.EndId(); ++id) outputs_.Get(id).SetOffset(offset);
}

}  // namespace qvpipe
