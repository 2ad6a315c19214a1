/*
 * Builds owning copies of rule regions and function records, so that a rule can outlive the
 * caller's memory it was read from. The two factories choose the class by type number; the sewage
 * function also needs CopyDetail, which copies the nested records and relinks the pointers to
 * them. A failed detail copy discards the whole object.
 */
#include "control_actions/rule_func_info.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "engine/ox_log.h"

namespace {

constexpr size_t kEntry8Bytes = 8;
constexpr size_t kEntry256Bytes = 256;

// A copy of `count` entries of `entry_bytes` from `source`; null for a
// count of 0 or below or a null source. False when the byte size does not
// fit the size type or cannot be allocated.
bool CopyEntries(const void* source, int32_t count, size_t entry_bytes,
                 std::unique_ptr<uint8_t[]>* copy) {
  // Cleared first, so an empty source leaves null here and the caller links a null array.
  copy->reset();
  if (count <= 0 || source == nullptr) return true;
  const size_t entries = static_cast<size_t>(count);
  // Dividing avoids the overflow that the product could have: with a 32-bit size type and 256-byte
  // entries, 16777215 entries pass and 16777216 fail.
  if (entries > std::numeric_limits<size_t>::max() / entry_bytes) return false;
  copy->reset(new (std::nothrow) uint8_t[entries * entry_bytes]);
  if (*copy == nullptr) return false;
  std::memcpy(copy->get(), source, entries * entry_bytes);
  return true;
}

}  // namespace

RuleAlertRegionInfo::RuleAlertRegionInfo(const void* region) {
  if (region != nullptr) std::memcpy(region_, region, sizeof(region_));
}

// Must run once per object: a second call would free the buffers it is about to read.
int FuncWaterAlertSewageDetect::CopyDetail() {
  if (param_.detail == nullptr) return 0;
  detail_ = *param_.detail;
  if (!CopyEntries(detail_.entry8, detail_.entry8_num, kEntry8Bytes, &entry8_) ||
      !CopyEntries(detail_.entry256, detail_.entry256_num, kEntry256Bytes, &entry256_)) {
    OX_LOGE("invalid detail num %d %d!\n", detail_.entry8_num, detail_.entry256_num);
    return -1;
  }
  detail_.entry8 = entry8_.get();
  detail_.entry256 = entry256_.get();
  // The object now points into itself, which holds because the base class forbids copying.
  param_.detail = &detail_;
  return 0;
}

std::shared_ptr<RuleFuncInfoBase> CreateRuleInfo(int32_t rule_type, const void* region) {
  if (rule_type != QVIVS_RULE_TYPE_ALERT_REGION) {
    OX_LOGE("not supported rule type %d!\n", rule_type);
    return nullptr;
  }
  return std::make_shared<RuleAlertRegionInfo>(region);
}

std::shared_ptr<RuleFuncInfoBase> CreateFuncInfo(const void* param, int* result) {
  if (result != nullptr) *result = 0;
  // A null record and an unsupported type both return empty with result 0; only a failed copy sets
  // -1.
  if (param == nullptr) return nullptr;
  const auto& record = *static_cast<const qvivs_rule_func_param_t*>(param);
  switch (record.func_type) {
    case QVIVS_FUNC_TYPE_WATER_SEWAGE_DETECT: {
      auto info = std::make_shared<FuncWaterAlertSewageDetect>(record);
      if (info->CopyDetail() != 0) {
        if (result != nullptr) *result = -1;
        return nullptr;
      }
      return info;
    }
    case QVIVS_FUNC_TYPE_WATER_SEEPER_DETECT:
      return std::make_shared<FuncWaterAlertSeeperDetect>(record);
    default:
      OX_LOGW("not supported func type %d!\n", record.func_type);
      return nullptr;
  }
}
