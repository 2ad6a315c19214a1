// Hands every packet of its inputs to the outputs a named policy chooses
// from the packet's camera: "ByCameraId" (output = the camera's inner slot)
// or "ByBalance" (cameras dealt round-robin into groups of configured
// capacity; output = group). The per-camera expansion puts one in front of
// every operator node it copies. Registered as "DistributionCalculator".
//
// Control (before the run), Open and Close write the calculator's fields;
// Process, on the node's worker, only reads them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "calculator/calculator_base.h"
#include "calculator/calculator_contract.h"
#include "calculator/operator_registry.h"
#include "util/qvpipe_util.h"
#include "util/statusor.h"

namespace qvpipe {

class CalculatorContext;

// Fills `outputs` with the output indices for an inner camera slot.
using DistributionPolicyFunc = Status (*)(int32_t camera_id, std::set<int32_t>& outputs,
                                          void* argument);
// Builds the policy's argument when the node opens; an error keeps the node
// closed.
using DistributionPolicyArgBuilder = StatusOr<std::shared_ptr<void>> (*)(CalculatorContext* cc);

struct DistributionPolicyFuncTag {};
struct DistributionPolicyArgTag {};
using DistributionPolicyRegistry =
    NamedFunctionRegistry<DistributionPolicyFuncTag, DistributionPolicyFunc>;
using DistributionArgRegistry =
    NamedFunctionRegistry<DistributionPolicyArgTag, DistributionPolicyArgBuilder>;

struct DistributionDefaultInfo {
  int32_t out_count = 0;
};

struct DistributionBalanceInfo {
  int32_t out_count = 0;
  std::map<int32_t, int32_t> out_map;  // inner camera slot -> output index
};

// "ByCameraId": slot c to output c; Internal " Invalid camera_id:c, must < n"
// for a slot without output.
StatusOr<std::shared_ptr<void>> DistributionPolicyArgDefault(CalculatorContext* cc);
Status DistributionPolicyFuncDefault(int32_t camera_id, std::set<int32_t>& outputs, void* argument);
// "ByBalance": refuses (Internal) a node without camera_expand_set, or with a
// non-empty group_set whose expand_cnt is below 1, above the number of
// outputs or not its size; an empty group_set builds an empty map, and
// slots without entry are refused per packet.
StatusOr<std::shared_ptr<void>> DistributionPolicyArgByBalance(CalculatorContext* cc);
Status DistributionPolicyFuncByBalance(int32_t camera_id, std::set<int32_t>& outputs,
                                       void* argument);

class DistributionCalculator : public CalculatorBase {
 public:
  // Every stream takes any packet type; fewer than two outputs only WARN.
  static Status GetContract(CalculatorContract* cc);

  // Reads the policy ("ByCameraId" without DistributionOptions) and builds
  // its argument; Internal for an unknown policy or a refused argument.
  Status Open(CalculatorContext* cc) override;
  // Sends each queued packet, inputs in index order, to the chosen outputs
  // and drops it from its input. A packet the policy refuses stays queued
  // and its status is returned.
  Status Process(CalculatorContext* cc) override;
  // 5 binds the camera utility (`param`, not null); others only log. OK.
  Status Control(unsigned int command, void* param) override;
  // Forgets the policy; the utility and node name stay.
  Status Close(CalculatorContext* cc) override;

 private:
  DistributionPolicyFunc policy_func_ = nullptr;
  std::shared_ptr<void> policy_arg_;
  std::string policy_;
  int32_t out_count_ = 0;
  QvpipeUtil* util_ = nullptr;
  std::string node_name_;
};

}  // namespace qvpipe
