/*
 * Turns a calculator type name into a new calculator object or into a filled contract. Both paths
 * let their registry qualify the name with the caller's namespace and then invoke the entry found
 * under it, so a failed lookup comes back as a status.
 */
#include "calculator/calculator_registry.h"

#include "util/status_builder.h"

namespace qvpipe {

StatusOr<std::unique_ptr<CalculatorBase>> CreateCalculator(const std::string& name_space,
                                                           const CalculatorState& state) {
  CalculatorBaseRegistry* registry = CalculatorBaseRegistry::Get();
  return registry->Invoke(registry->GetQualifiedName(name_space, state.CalculatorType()));
}

Status FillCalculatorContract(const std::string& name_space, const std::string& calculator_name,
                              CalculatorContract* contract) {
  internal::StaticAccessToCalculatorRegistry* registry =
      internal::StaticAccessToCalculatorRegistry::Get();
  StatusOr<std::unique_ptr<internal::StaticAccessToCalculatorBase>> access =
      registry->Invoke(registry->GetQualifiedName(name_space, calculator_name));
  // This check has to come before access.value(), which needs a successful lookup.
  if (!access.ok()) {
    return StatusBuilder(access.status(), __FILE__, __LINE__)
           << "Unable to find Calculator \"" << calculator_name << "\"";
  }
  // The calculator fills the caller's contract itself; a failure is passed on with its name in
  // front.
  const Status status = access.value()->GetContract(contract);
  if (!status.ok()) {
    return StatusBuilder(status, __FILE__, __LINE__).SetPrepend() << calculator_name << ": ";
  }
  return OkStatus();
}

bool UsesFillExpectations() { return false; }

}  // namespace qvpipe
