/*
 * Funnels the packets of several input streams into one output, unchanged, by draining the inputs
 * one after another in index order on each Process call. It keeps no state between calls.
 */
#include "instance/calculator/calculator_merge.h"

#include <functional>

#include "calculator/calculator_context.h"
#include "calculator/calculator_registry.h"
#include "log/qvpipe_log.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace calculator_merge {

const std::function<void()> kRegistration = RegisterCalculator<MergeCalculator>("MergeCalculator");

}  // namespace calculator_merge

Status MergeCalculator::GetContract(CalculatorContract* cc) {
  QVPIPE_RET_CHECK_GT(cc->Inputs().NumEntries(), 0) << "Needs at least one input stream";
  // Exactly one output is required because Process writes to index 0 alone.
  QVPIPE_RET_CHECK_EQ(cc->Outputs().NumEntries(), 1);
  if (cc->Inputs().NumEntries() == 1) {
    QVPIPE_LOG(TRACE)
        << "Merge Calculator expects multiple input streams to merge but is receiving only one. "
           "Make sure the calculator is configured correctly or consider removing this calculator "
           "to reduce unnecessary overhead.";
  }
  for (int index = 0; index < cc->Inputs().NumEntries(); ++index) {
    // Streams are addressed by plain index with an empty tag, the same way Process reads them.
    cc->Inputs().Get("", index).SetAny();
  }
  cc->Outputs().Get("", 0).SetAny();
  return OkStatus();
}

Status MergeCalculator::Open(CalculatorContext* cc) {
  cc->SetOffset(0);
  return OkStatus();
}

Status MergeCalculator::Process(CalculatorContext* cc) {
  OutputStreamShard& output = cc->Outputs().Get("", 0);
  for (int index = 0; index < cc->Inputs().NumEntries(); ++index) {
    InputStreamShard& input = cc->Inputs().Get("", index);
    // Each input is emptied before the next is looked at: if input 0 holds A and B and input 1
    // holds C, the output gets A, B, C.
    while (!input.Value().IsEmpty()) {
      QVPIPE_LOG(TRACE) << cc->NodeName() << " add value: " << input.Value().DebugString()
                        << " to output!\n";
      output.AddPacket(input.Value());
      // Removes the packet just forwarded; without this the loop would add the same one forever.
      input.ClearFrontPacket();
    }
  }
  return OkStatus();
}

Status MergeCalculator::Close(CalculatorContext* /*cc*/) { return OkStatus(); }

}  // namespace qvpipe
