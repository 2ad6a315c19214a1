/*
 * Sends calculator outputs downstream in input timestamp order, even when parallel runs finish in
 * another order. PropagationLoop() chooses the first step, then PropagatePackets() and
 * PropagationBound() each do one step and set propagation_state_ for the next, until it is kIdle.
 * Both steps release timestamp_mutex_ while they send, so what they decide afterwards is based on
 * state read again under the lock.
 */
#include "instance/stream_handler/in_order_output_stream_handler.h"

#include "log/qvpipe_log.h"

namespace qvpipe {
namespace in_order_output_stream_handler {

// Initialising this constant registers the handler under its name, so a configuration can ask for
// it by text.
const std::function<void()> kRegistration = OutputStreamHandlerRegistry::Get()->Register(
    "InOrderOutputStreamHandler",
    [](std::shared_ptr<tool::TagMap> tag_map, CalculatorContextManager* context_manager,
       const QvPipeOptions& options, bool run_in_parallel) -> std::unique_ptr<OutputStreamHandler> {
      return std::make_unique<InOrderOutputStreamHandler>(std::move(tag_map), context_manager,
                                                          options, run_in_parallel);
    });

}  // namespace in_order_output_stream_handler

// Entered and left with timestamp_mutex_ held.
void InOrderOutputStreamHandler::PropagationLoop() {
  QVPIPE_CHECK_EQ(propagation_state_, kIdle);
  CalculatorContext* calculator_context = nullptr;
  Timestamp context_timestamp;
  if (!calculator_context_manager_->HasActiveContexts()) {
    propagation_state_ = kPropagatingBound;
  } else {
    calculator_context = calculator_context_manager_->GetFrontCalculatorContext(&context_timestamp);
    // No run has completed, so there is nothing to send and the state stays kIdle.
    if (completed_input_timestamps_.empty()) return;
    const Timestamp completed_timestamp = *completed_input_timestamps_.begin();
    if (context_timestamp.Value() == completed_timestamp.Value()) {
      propagation_state_ = kPropagatingOutputs;
    } else {
      // The oldest context has not finished yet.
      QVPIPE_CHECK_LT(context_timestamp, completed_timestamp);
      return;
    }
  }
  while (propagation_state_ != kIdle) {
    if (propagation_state_ == kPropagatingOutputs) {
      PropagatePackets(&calculator_context, &context_timestamp);
    } else {
      QVPIPE_CHECK_EQ(kPropagatingBound, propagation_state_);
      PropagationBound(&calculator_context, &context_timestamp);
    }
  }
}

void InOrderOutputStreamHandler::PropagatePackets(CalculatorContext** calculator_context,
                                                  Timestamp* context_timestamp) {
  // Other threads may add completed timestamps during the send. The state is not kIdle meanwhile,
  // which marks the propagation as under way.
  timestamp_mutex_.unlock();
  PropagateOutputPackets(*context_timestamp, &(*calculator_context)->Outputs());
  calculator_context_manager_->RecycleCalculatorContext();
  timestamp_mutex_.lock();
  completed_input_timestamps_.erase(completed_input_timestamps_.begin());
  if (completed_input_timestamps_.empty() && !calculator_context_manager_->HasActiveContexts()) {
    // With no run left, just the bound may need sending. If the next allowed timestamp is 11, a
    // bound of 15 tells downstream something new, while a bound of 11 does not.
    propagation_state_ =
        context_timestamp->NextAllowedInStream().Value() < task_timestamp_bound_.Value()
            ? kPropagatingBound
            : kIdle;
    return;
  }
  *calculator_context = calculator_context_manager_->GetFrontCalculatorContext(context_timestamp);
  // The next context in order is still running, so later finished ones have to wait for it.
  if (completed_input_timestamps_.empty() ||
      completed_input_timestamps_.begin()->Value() != context_timestamp->Value()) {
    propagation_state_ = kIdle;
  }
}

void InOrderOutputStreamHandler::PropagationBound(CalculatorContext** calculator_context,
                                                  Timestamp* context_timestamp) {
  // The bound is copied because it may move on while the lock is released.
  const Timestamp bound_to_propagate = task_timestamp_bound_;
  timestamp_mutex_.unlock();
  EmptyTimestampHook(bound_to_propagate);
  timestamp_mutex_.lock();
  // An unchanged state means no new work was announced during the send.
  if (propagation_state_ == kPropagatingBound) {
    propagation_state_ = kIdle;
    return;
  }
  QVPIPE_CHECK_EQ(propagation_state_, kPropagationPending);
  // Outputs of active contexts come before a newer bound, since the bound would otherwise overtake
  // them.
  if (calculator_context_manager_->HasActiveContexts()) {
    *calculator_context = calculator_context_manager_->GetFrontCalculatorContext(context_timestamp);
    propagation_state_ =
        !completed_input_timestamps_.empty() &&
                completed_input_timestamps_.begin()->Value() == context_timestamp->Value()
            ? kPropagatingOutputs
            : kIdle;
  } else {
    // Without active contexts the pending request can only come from a raised bound, which is sent
    // in another round.
    QVPIPE_CHECK_LT(bound_to_propagate, task_timestamp_bound_);
    propagation_state_ = kPropagatingBound;
  }
}

}  // namespace qvpipe
