// The base of every calculator a node runs. Calculators are created by name
// through the calculator registry; every call receives the invocation's
// calculator context.
#pragma once

#include "base/timestamp.h"
#include "util/status.h"

namespace qvpipe {

class CalculatorContext;

class CalculatorBase {
 public:
  CalculatorBase() = default;
  CalculatorBase(const CalculatorBase&) = delete;
  CalculatorBase& operator=(const CalculatorBase&) = delete;
  virtual ~CalculatorBase() {}

  virtual Status Open(CalculatorContext* cc);
  virtual Status Process(CalculatorContext* cc) = 0;
  // Unimplemented (-12, no message) unless the calculator answers commands.
  virtual Status Control(unsigned int command, void* parameter);
  virtual Status Close(CalculatorContext* cc);
  // The order in which a source node's invocations run: the earliest next
  // timestamp bound of its outputs; Max without outputs.
  virtual Timestamp SourceProcessOrder(const CalculatorContext* cc) const;
};

}  // namespace qvpipe
