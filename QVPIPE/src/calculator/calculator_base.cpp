/*
 * Supplies the defaults a calculator inherits: opening and closing succeed without doing anything,
 * and control commands are answered with Unimplemented. It also derives the order of a source node
 * from how far its outputs have advanced.
 */
#include "calculator/calculator_base.h"

#include "base/timestamp_text.h"
#include "calculator/calculator_context.h"
#include "log/qvpipe_log.h"
#include "util/status_builder.h"

namespace qvpipe {

Status CalculatorBase::Open(CalculatorContext* cc) {
  (void)cc;
  return OkStatus();
}

Status CalculatorBase::Control(unsigned int command, void* parameter) {
  (void)command;
  (void)parameter;
  return StatusBuilder(StatusCode::kUnimplemented, __FILE__, __LINE__);
}

Status CalculatorBase::Close(CalculatorContext* cc) {
  (void)cc;
  return OkStatus();
}

// Takes the smallest next bound over the outputs. The search starts at Max, so a node without
// outputs gets Max, and a bound that does not compare below Max leaves it unchanged.
Timestamp CalculatorBase::SourceProcessOrder(const CalculatorContext* cc) const {
  Timestamp order = Timestamp::Max();
  const OutputStreamShardSet& outputs = cc->Outputs();
  for (int id = outputs.BeginId(); id < outputs.EndId(); ++id) {
    const Timestamp bound = outputs.Get(id).NextTimestampBound();
    QVPIPE_LOG(INFO) << " " << id << ": timestamp: " << TimestampText(bound);
    if (bound < order) order = bound;
  }
  return order;
}

}  // namespace qvpipe
