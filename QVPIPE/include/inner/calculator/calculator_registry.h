// Calculators by name: the calculator registry makes instances, the static
// access registry answers a calculator class's GetContract. Configured names
// resolve against the graph's registry namespace before the lookup.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "calculator/calculator_base.h"
#include "calculator/calculator_contract.h"
#include "calculator/calculator_state.h"
#include "util/function_registry.h"
#include "util/status.h"
#include "util/statusor.h"

namespace qvpipe {

using CalculatorBaseRegistry = FunctionRegistry<std::unique_ptr<CalculatorBase>>;

namespace internal {

// A calculator class's static functions, reached through its registered name.
class StaticAccessToCalculatorBase {
 public:
  virtual ~StaticAccessToCalculatorBase() = default;
  virtual Status GetContract(CalculatorContract* cc) = 0;
};

template <typename T>
class StaticAccessToCalculatorBaseTyped : public StaticAccessToCalculatorBase {
 public:
  Status GetContract(CalculatorContract* cc) override { return T::GetContract(cc); }
};

using StaticAccessToCalculatorRegistry =
    FunctionRegistry<std::unique_ptr<StaticAccessToCalculatorBase>>;

}  // namespace internal

// Registers T (default-constructible, with a static
// Status GetContract(CalculatorContract*)) under `name` in both registries;
// returns the action that removes both entries.
template <typename T>
std::function<void()> RegisterCalculator(const std::string& name) {
  std::function<void()> remove_calculator = CalculatorBaseRegistry::Get()->Register(
      name, [] { return std::unique_ptr<CalculatorBase>(new T()); });
  std::function<void()> remove_access = internal::StaticAccessToCalculatorRegistry::Get()->Register(
      name, []() -> std::unique_ptr<internal::StaticAccessToCalculatorBase> {
        return std::make_unique<internal::StaticAccessToCalculatorBaseTyped<T>>();
      });
  return [remove_calculator, remove_access] {
    remove_calculator();
    remove_access();
  };
}

// A new calculator of the state's calculator type; the registry's Not found
// (-5) when nothing is registered under the resolved name.
StatusOr<std::unique_ptr<CalculatorBase>> CreateCalculator(const std::string& name_space,
                                                           const CalculatorState& state);

// Runs the named calculator's GetContract on `contract`. Not found gains
// "Unable to find Calculator \"<name>\"" (annotate style); a failing
// GetContract gets "<name>: " put in front of its message.
Status FillCalculatorContract(const std::string& name_space, const std::string& calculator_name,
                              CalculatorContract* contract);

// Contract failures are worded after GetContract: always false.
bool UsesFillExpectations();

}  // namespace qvpipe
