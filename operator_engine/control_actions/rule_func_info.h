// Information objects of the rule-update action: typed deep copies of a
// rule's region and of its functions' parameter records, each handing out
// its own copy of the record it was made from.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "records/qvivs_rule_cfg.h"

class RuleFuncInfoBase {
 public:
  RuleFuncInfoBase() = default;
  virtual ~RuleFuncInfoBase() = default;
  RuleFuncInfoBase(const RuleFuncInfoBase&) = delete;
  RuleFuncInfoBase& operator=(const RuleFuncInfoBase&) = delete;

  // The object's own copy of the record it was made from.
  virtual void* GetParam() = 0;
};

// Rule type 1: a copy of the 160-byte region record.
class RuleAlertRegionInfo : public RuleFuncInfoBase {
 public:
  // A null region gives an all-zero copy.
  explicit RuleAlertRegionInfo(const void* region);
  void* GetParam() override { return region_; }

 private:
  uint8_t region_[QVIVS_RULE_REGION_SIZE] = {};
};

// Function 0x210003: a copy of the parameter record.
class FuncWaterAlertSeeperDetect : public RuleFuncInfoBase {
 public:
  explicit FuncWaterAlertSeeperDetect(const qvivs_rule_func_param_t& param) : param_(param) {}
  void* GetParam() override { return &param_; }

 private:
  qvivs_rule_func_param_t param_;
};

// Function 0x210002: copies of the parameter record, its detail record and
// the detail's two entry arrays, linked like the records they copy.
class FuncWaterAlertSewageDetect : public RuleFuncInfoBase {
 public:
  explicit FuncWaterAlertSewageDetect(const qvivs_rule_func_param_t& param) : param_(param) {}
  // Copies the detail record; -1 when an array's byte size does not fit
  // the size type or cannot be allocated.
  int CopyDetail();
  void* GetParam() override { return &param_; }

 private:
  qvivs_rule_func_param_t param_;
  qvivs_water_sewage_detail_t detail_{};
  std::unique_ptr<uint8_t[]> entry8_;
  std::unique_ptr<uint8_t[]> entry256_;
};

// The information of a rule: a RuleAlertRegionInfo for type 1; otherwise
// empty after the error "not supported rule type %d!\n".
std::shared_ptr<RuleFuncInfoBase> CreateRuleInfo(int32_t rule_type, const void* region);

// The information of a function record by its type; empty after the warning
// "not supported func type %d!\n" for another type. `result` (optional)
// becomes -1 when a supported record cannot be copied (its detail counts are
// too large), else 0.
std::shared_ptr<RuleFuncInfoBase> CreateFuncInfo(const void* param, int* result = nullptr);
