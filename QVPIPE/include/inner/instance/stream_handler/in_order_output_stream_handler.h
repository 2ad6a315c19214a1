// The output stream handler of every node: when a calculator runs several
// invocations in parallel, outputs still leave in input-timestamp order;
// whichever thread finds the handler idle propagates the finished contexts,
// oldest first, up to the first one that has not finished.
#pragma once

#include "stream/output_stream_handler.h"

namespace qvpipe {

class InOrderOutputStreamHandler : public OutputStreamHandler {
 public:
  using OutputStreamHandler::OutputStreamHandler;

  int32_t PropagationStateForTest() const { return propagation_state_; }

 protected:
  void PropagationLoop() override;

 private:
  void PropagatePackets(CalculatorContext** calculator_context, Timestamp* context_timestamp);
  void PropagationBound(CalculatorContext** calculator_context, Timestamp* context_timestamp);
};

}  // namespace qvpipe
