#include "control_actions/control_action_update_rule.h"

#include <cstring>
#include <limits>
#include <new>

#include "engine/ox_log.h"

int ControlActionUPDATERULE::Set(const void* param) {
  const auto* list = static_cast<const TbaRuleList*>(param);
  payload = &kept_;
  if (list->rule_num < 1 || list->rule == nullptr) return 0;
  const size_t count = static_cast<size_t>(list->rule_num);
  if (count > std::numeric_limits<size_t>::max() / sizeof(TbaRule)) {
    OX_LOGE("invalid rule num %d!\n", list->rule_num);
    return -1;
  }
  std::unique_ptr<TbaRule[]> rules(new (std::nothrow) TbaRule[count]());
  if (rules == nullptr) {
    OX_LOGE("invalid rule num %d!\n", list->rule_num);
    return -1;
  }
  rules_ = std::move(rules);
  kept_.rule = rules_.get();
  rule_infos_.clear();
  func_infos_.clear();
  // The counts grow only over fully copied rules: a refused rule must not
  // stay visible with pointers into the caller's memory.
  kept_.rule_num = 0;
  rule_count_ = 0;
  for (int32_t i = 0; i < list->rule_num; ++i) {
    if (CopyRule(list->rule[i], i) != 0) return -1;
    kept_.rule_num = i + 1;
    rule_count_ = i + 1;
  }
  return 0;
}

int ControlActionUPDATERULE::CopyRule(const TbaRule& rule, int32_t index) {
  // Built aside and stored only when whole.
  TbaRule copy = rule;
  // More functions than the record holds would read and write past it.
  if (copy.function_nr > QVIVS_RULE_MAX_FUNCS) {
    OX_LOGE("invalid func num %d in rule %d!\n", copy.function_nr, index);
    return -1;
  }
  std::shared_ptr<RuleFuncInfoBase> rule_info = CreateRuleInfo(copy.rule_type, copy.base_info);
  if (rule_info == nullptr) return -1;
  copy.base_info = rule_info->GetParam();
  std::vector<std::shared_ptr<RuleFuncInfoBase>> functions;
  for (int32_t j = 0; j < copy.function_nr; ++j) {
    int result = 0;
    std::shared_ptr<RuleFuncInfoBase> info = CreateFuncInfo(copy.function_info_ptr[j], &result);
    if (result != 0) return -1;
    if (info == nullptr) continue;  // the copy keeps the caller's record
    copy.function_info_ptr[j] = info->GetParam();
    functions.push_back(info);
  }
  std::memcpy(&rules_[static_cast<size_t>(index)], &copy, sizeof(copy));
  rule_infos_.push_back(rule_info);
  if (!functions.empty()) func_infos_.push_back(std::move(functions));
  return 0;
}
