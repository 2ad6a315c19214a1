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
  kept_.rule_num = list->rule_num;
  rule_count_ = list->rule_num;
  rule_infos_.clear();
  func_infos_.clear();
  for (int32_t i = 0; i < list->rule_num; ++i) {
    if (CopyRule(list->rule[i], i) != 0) return -1;
  }
  return 0;
}

int ControlActionUPDATERULE::CopyRule(const TbaRule& rule, int32_t index) {
  TbaRule& copy = rules_[static_cast<size_t>(index)];
  std::memcpy(&copy, &rule, sizeof(copy));
  // More functions than the record holds would read and write past it.
  if (copy.function_nr > QVIVS_RULE_MAX_FUNCS) {
    OX_LOGE("invalid func num %d in rule %d!\n", copy.function_nr, index);
    return -1;
  }
  std::shared_ptr<RuleFuncInfoBase> rule_info = CreateRuleInfo(copy.rule_type, copy.base_info);
  if (rule_info == nullptr) return -1;
  copy.base_info = rule_info->GetParam();
  rule_infos_.push_back(rule_info);
  std::vector<std::shared_ptr<RuleFuncInfoBase>> functions;
  for (int32_t j = 0; j < copy.function_nr; ++j) {
    int result = 0;
    std::shared_ptr<RuleFuncInfoBase> info = CreateFuncInfo(copy.function_info_ptr[j], &result);
    if (result != 0) return -1;
    if (info == nullptr) continue;  // the copy keeps the caller's record
    copy.function_info_ptr[j] = info->GetParam();
    functions.push_back(info);
  }
  if (!functions.empty()) func_infos_.push_back(std::move(functions));
  return 0;
}
