// Joins several input streams into one output stream without looking at the
// packets; the per-camera expansion puts one where a stream's per-camera
// copies come together again. Registered as "MergeCalculator".
#pragma once

#include "calculator/calculator_base.h"
#include "calculator/calculator_contract.h"

namespace qvpipe {

class MergeCalculator : public CalculatorBase {
 public:
  // At least one input and exactly one output (Internal otherwise); every
  // stream takes any packet type.
  static Status GetContract(CalculatorContract* cc);

  // Sets offset 0 on every output.
  Status Open(CalculatorContext* cc) override;
  // Sends every queued packet unchanged to the output: all of input 0 first,
  // then input 1, and so on, queue order within an input. OK.
  Status Process(CalculatorContext* cc) override;
  Status Close(CalculatorContext* cc) override;
};

}  // namespace qvpipe
