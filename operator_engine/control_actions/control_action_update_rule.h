// Kind 16: the alarm rules. A Set with rules copies the whole tree: the rule
// records into an array of the action's own, each rule's region and its
// functions' parameters into information objects, and repoints the copied
// rules at those copies. Readers must not keep these pointers past the next
// Set of kind 16.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "control_actions/control_action_base.h"
#include "control_actions/rule_func_info.h"
#include "records/qvivs_rule_cfg.h"

class ControlActionUPDATERULE : public ControlActionBASE {
 public:
  ControlActionUPDATERULE() = default;
  // 0; a count below 1 keeps the previous rules. -1 for a rule of another
  // type than an alert region, a rule with more functions than its record
  // holds, or counts too large to copy: the kept list then holds the rules
  // before it, fully copied, and neither it nor the later ones.
  int Set(const void* param) override;

  int32_t rule_count() const { return rule_count_; }
  const std::vector<std::shared_ptr<RuleFuncInfoBase>>& rule_infos() const { return rule_infos_; }
  // One list per rule that produced function information, in rule order.
  const std::vector<std::vector<std::shared_ptr<RuleFuncInfoBase>>>& func_infos() const {
    return func_infos_;
  }

 private:
  // Copies rule `index` of the caller into the own array; -1 as for Set.
  int CopyRule(const TbaRule& rule, int32_t index);

  TbaRuleList kept_{};
  std::unique_ptr<TbaRule[]> rules_;
  int32_t rule_count_ = 0;
  std::vector<std::shared_ptr<RuleFuncInfoBase>> rule_infos_;
  std::vector<std::vector<std::shared_ptr<RuleFuncInfoBase>>> func_infos_;
};
