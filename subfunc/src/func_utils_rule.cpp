/*
 * Makes deep copies of rule and region lists in memory taken from a utils memory handle, and
 * releases them again. It also picks the region and transparency out of one rule and scales region
 * points from a 1024-step grid to a given width and height. The release calls must get the same
 * memory handle as the copy calls. A rule copy that fails part way leaves a list that still has to
 * be released, while UpdateRule hands out a pointer into the rule itself, so the rule must outlive
 * it.
 */
#include "func_utils_rule.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ocr_func_log.h"

namespace {

constexpr double kRuleGridScale = 0.0009765625;  // 1 / 1024

// Limits a count from the caller's data to the range 0 to QVIVS_RULE_SUBFUNC_MAX_FUNCS, so -1
// gives 0. Copying and freeing both use it and therefore walk the same slots.
int32_t RuleFunctionsCopied(int32_t function_nr) {
  return std::min(std::max(function_nr, 0), int32_t{QVIVS_RULE_SUBFUNC_MAX_FUNCS});
}

// Reads the type through the general parameter struct before the concrete one is known. The
// pointer must not be null; both callers test that first.
int32_t RuleFunctionType(const void* function) {
  return static_cast<const qvivs_rule_func_param_t*>(function)->func_type;
}

// Frees what a rule copy holds; the rule's pointers are cleared.
void FreeRuleCopyBlocks(qvivs_sdk_utils_mem_hdl mem, TbaRule* rule) {
  const int32_t functions = RuleFunctionsCopied(rule->function_nr);
  for (int32_t i = 0; i < functions; ++i) {
    void*& function = rule->function_info_ptr[i];
    // CopyOneRule stores only blocks of this type, so a block of another type is not one of its
    // copies and is left alone.
    if (function == nullptr || RuleFunctionType(function) != QVIVS_FUNC_TYPE_BOARD_WRITING)
      continue;
    QVIVS_SDK_Utils_Mem_FreeCpu(mem, function);
    function = nullptr;
  }
  if (rule->base_info != nullptr) {
    QVIVS_SDK_Utils_Mem_FreeCpu(mem, rule->base_info);
    rule->base_info = nullptr;
  }
}

// A zeroed copy of `bytes` bytes of `src`, or null when memory runs out.
void* CopyRuleBlock(qvivs_sdk_utils_mem_hdl mem, const void* src, size_t bytes) {
  void* block = QVIVS_SDK_Utils_Mem_CallocCpu(mem, bytes);
  if (block != nullptr) std::memcpy(block, src, bytes);
  return block;
}

// Copies one rule into `copy` (zeroed). The copy is filled aside and
// handed back whole: on failure what it got so far is freed and it stays
// zero, so no half-copied rule is left that release would skip.
int CopyOneRule(qvivs_sdk_utils_mem_hdl mem, const TbaRule& src, TbaRule* copy) {
  // Other rule types are refused before anything is allocated, so there is nothing to undo.
  if (src.rule_type != QVIVS_RULE_TYPE_ALERT_REGION) return kFuncUtilsRuleBadRuleType;
  TbaRule built;
  std::memset(&built, 0, sizeof(built));
  // Set first so that FreeRuleCopyBlocks sees the functions copied so far.
  built.function_nr = src.function_nr;
  int result = 0;
  const int32_t functions = RuleFunctionsCopied(src.function_nr);
  for (int32_t i = 0; i < functions && result == 0; ++i) {
    const void* function = src.function_info_ptr[i];
    if (function == nullptr) {
      OCR_FUNC_LOGI("[%s] rule function_info_ptr is NULL\n", "func_utils_copy_rule_config");
      result = kFuncUtilsRuleRefused;
    } else if (RuleFunctionType(function) != QVIVS_FUNC_TYPE_BOARD_WRITING) {
      result = kFuncUtilsRuleBadFuncType;
    } else {
      // The block has a fixed size whatever the function holds, so the source must be readable for
      // QVIVS_RULE_FUNC_PARAM_SIZE bytes.
      built.function_info_ptr[i] = CopyRuleBlock(mem, function, QVIVS_RULE_FUNC_PARAM_SIZE);
      if (built.function_info_ptr[i] == nullptr) result = kFuncUtilsRuleNoMemory;
    }
  }
  // A rule without base_info is still copied, with a warning. UpdateRule later finds no region in
  // such a rule.
  if (result == 0 && src.base_info != nullptr) {
    built.base_info = CopyRuleBlock(mem, src.base_info, QVIVS_RULE_REGION_SIZE);
    if (built.base_info == nullptr) result = kFuncUtilsRuleNoMemory;
  } else if (result == 0) {
    OCR_FUNC_LOGW("[%s] psrc_rule->base_info is NULL\n", "func_utils_copy_rule_config");
  }
  if (result != 0) {
    // Frees the blocks gathered so far. A slot whose allocation failed is null and is skipped.
    FreeRuleCopyBlocks(mem, &built);
    return result;
  }
  built.header[0] = src.header[0];
  built.header[1] = src.header[1];
  built.rule_type = src.rule_type;
  built.enable = src.enable;
  built.subfunc.word0 = src.subfunc.word0;
  built.subfunc.camera_id = qvivs_rule_camera_id(&src);
  built.subfunc.word2 = src.subfunc.word2;
  std::memcpy(copy, &built, sizeof(built));
  return 0;
}

// trunc(coordinate * size / 1024) as int16. The product is taken in 64
// bits (no overflow) and wraps into int16 like a 16-bit store.
int16_t ScaleGridCoordinate(int16_t coordinate, int32_t size) {
  // With coordinate 512 and size 1920 the product is 983040, which gives 960. Truncation goes
  // toward zero: -1 with 1920 is -1.875 and becomes -1.
  const int64_t product = int64_t{coordinate} * size;
  const auto scaled =
      static_cast<int64_t>(std::trunc(static_cast<double>(product) * kRuleGridScale));
  // Values outside the int16 range keep their low 16 bits: coordinate 1024 with size 40000 scales
  // to 40000 and is stored as -25536.
  return static_cast<int16_t>(static_cast<uint16_t>(scaled & 0xFFFF));
}

}  // namespace

// Returns 0 when all rules are copied. An empty list counts as refused, not as success.
int func_utils_copy_rule_config(qvivs_sdk_utils_mem_hdl mem, const TbaRuleList* src,
                                TbaRuleList* dst) {
  if (mem == nullptr || src == nullptr || dst == nullptr) {
    OCR_FUNC_LOGE("[%s] NULL argument\n", "func_utils_copy_rule_config");
    return kFuncUtilsRuleRefused;
  }
  // The header word is copied before the count is checked, so dst receives it even when the list
  // is then refused.
  dst->header[0] = src->header[0];
  if (src->rule_num == 0) {
    std::printf("warning: ocr xtba rule num is 0!\n");
    return kFuncUtilsRuleRefused;
  }
  // The array is sized by the count: a count that does not describe an
  // array is refused before anything is allocated.
  if (src->rule_num < 0 || src->rule == nullptr ||
      static_cast<uint64_t>(src->rule_num) * sizeof(TbaRule) > QVIVS_SDK_MEMORY_MAX_SIZE) {
    OCR_FUNC_LOGE("[%s] Invalid TBA rule list: %d rules at %p\n", "func_utils_copy_rule_config",
                  src->rule_num, static_cast<const void*>(src->rule));
    return kFuncUtilsRuleRefused;
  }
  OCR_FUNC_LOGI("[%s] Input TBA Rule Num: %d\n", "func_utils_copy_rule_config", src->rule_num);
  const size_t count = static_cast<size_t>(src->rule_num);
  auto* rules = static_cast<TbaRule*>(QVIVS_SDK_Utils_Mem_CallocCpu(mem, count * sizeof(TbaRule)));
  // dst->rule and dst->rule_num are still untouched here, so a failed allocation leaves the old
  // values in dst.
  if (rules == nullptr) return kFuncUtilsRuleNoMemory;
  // The count is published with the array: every rule of it is either
  // copied or zero.
  dst->rule = rules;
  dst->rule_num = src->rule_num;
  for (size_t i = 0; i < count; ++i) {
    const int result = CopyOneRule(mem, src->rule[i], &rules[i]);
    // The rules copied before this one stay in dst and are not freed here;
    // func_utils_release_rule_config frees them together with the array.
    if (result != 0) return result;
  }
  return 0;
}

int func_utils_release_rule_config(qvivs_sdk_utils_mem_hdl mem, TbaRuleList* holder) {
  if (mem == nullptr || holder == nullptr || holder->rule == nullptr) return 0;
  for (int32_t i = 0; i < holder->rule_num; ++i) {
    TbaRule& rule = holder->rule[i];
    // In a list made by the copy function, a rule of another type is one that was never filled in.
    // It holds no blocks, so only the array itself has to be freed for it.
    if (rule.rule_type != QVIVS_RULE_TYPE_ALERT_REGION) {
      OCR_FUNC_LOGE("[%s] Not support rule_type: %d\n", "func_utils_release_rule_config",
                    rule.rule_type);
      continue;
    }
    FreeRuleCopyBlocks(mem, &rule);
  }
  // The array goes last, since the block pointers are read from it. rule_num keeps its value; the
  // null rule pointer is what makes a second release do nothing.
  QVIVS_SDK_Utils_Mem_FreeCpu(mem, holder->rule);
  holder->rule = nullptr;
  return 0;
}

// Copies the items as one flat block. Returns -2 for a list that is refused and -1 when memory
// runs out. The count is widened to 64 bits before the size check, so the multiplication cannot
// wrap.
int func_utils_copy_region_config(qvivs_sdk_utils_mem_hdl mem, const qvivs_region_cfg_t* src,
                                  qvivs_region_cfg_t* dst) {
  if (mem == nullptr || src == nullptr || dst == nullptr || src->region_num < 0 ||
      (src->region_num > 0 && src->region_item == nullptr) ||
      static_cast<uint64_t>(src->region_num) * sizeof(RegionItem) > QVIVS_SDK_MEMORY_MAX_SIZE) {
    OCR_FUNC_LOGE("[%s] Invalid region list\n", "func_utils_copy_region_config");
    return -2;
  }
  dst->reserved0[0] = src->reserved0[0];
  dst->reserved0[1] = src->reserved0[1];
  // An empty list is valid here, unlike an empty rule list. Nothing is allocated, and
  // dst->region_item is not written.
  if (src->region_num == 0) {
    dst->region_num = 0;
    return 0;
  }
  const size_t bytes = static_cast<size_t>(src->region_num) * sizeof(RegionItem);
  auto* items = static_cast<RegionItem*>(QVIVS_SDK_Utils_Mem_CallocCpu(mem, bytes));
  if (items == nullptr) return -1;
  std::memcpy(items, src->region_item, bytes);
  dst->region_item = items;
  dst->region_num = src->region_num;
  return 0;
}

int func_utils_release_region_config(qvivs_sdk_utils_mem_hdl mem, qvivs_region_cfg_t* holder) {
  if (mem == nullptr || holder == nullptr || holder->region_item == nullptr) return 0;
  QVIVS_SDK_Utils_Mem_FreeCpu(mem, holder->region_item);
  holder->region_item = nullptr;
  return 0;
}

// A result of 0 does not mean that a region was found: the caller must test *region, which stays
// null for a missing, disabled or unsupported rule. *transparency is written only when *region is
// set.
int UpdateRule(const TbaRule* rule, const qvivs_image_region_t** region, int32_t* transparency) {
  *region = nullptr;
  if (rule != nullptr) {
    OCR_FUNC_LOGD(" ptr_rule: enable = %d, function_nr = %d\n", rule->enable, rule->function_nr);
  }
  if (rule == nullptr || rule->enable == 0 || rule->function_nr == 0 ||
      rule->function_info_ptr[0] == nullptr) {
    OCR_FUNC_LOGI("[%s] Invalid rule\n", "UpdateRule");
    return 0;
  }
  // Only the first function of the rule is looked at, even when function_nr is larger.
  const auto* function =
      static_cast<const qvivs_rule_func_boardwriting_t*>(rule->function_info_ptr[0]);
  OCR_FUNC_LOGD("rule_type:%d,%d\n", rule->rule_type, function->func_type);
  if (rule->rule_type != QVIVS_RULE_TYPE_ALERT_REGION ||
      function->func_type != QVIVS_FUNC_TYPE_BOARD_WRITING) {
    OCR_FUNC_LOGI("[%s] Unsupported rule type or func type\n", "UpdateRule");
    return 0;
  }
  OCR_FUNC_LOGD("ptr_funcfg->enable:%d\n", function->enable);
  if (function->enable == 0) {
    OCR_FUNC_LOGI("[%s] ptr_funcfg enable is 0\n", "UpdateRule");
    return 0;
  }
  const auto* base = static_cast<const qvivs_vds_rule_base_tag*>(rule->base_info);
  if (base != nullptr) OCR_FUNC_LOGD("alert_region:%d\n", base->alert_region.point_num);
  if (base == nullptr || base->alert_region.point_num == 0) {
    OCR_FUNC_LOGE("[%s] ptr_rule->base_info->region error\n", "UpdateRule");
    return 0;
  }
  // A count of 0 has already returned 0 with no region. Counts of 1 or 2, negative ones and those
  // above the maximum are errors, and *region is still null for them.
  const int32_t points = base->alert_region.point_num;
  if (points < 3) {
    OCR_FUNC_LOGE("[%s] point num needs to be larger than 3 or equal 3\n", "UpdateRule");
    return kFuncUtilsRegionPointsError;
  }
  if (points > QVIVS_IMAGE_MAX_REGION_POINT_NUM) {
    OCR_FUNC_LOGE("[%s] point num needs to be smaller than 30 or equal 30\n", "UpdateRule");
    return kFuncUtilsRegionPointsError;
  }
  *region = &base->alert_region;
  // Out-of-range values are moved to the nearest limit and do not fail the rule: -5 becomes 0, and
  // anything above kFuncUtilsMaxTransparency becomes that maximum.
  int32_t value = function->body_transparency;
  if (value < 0) {
    OCR_FUNC_LOGW(
        "[%s] Note that body_transparency is set to less than 0, it will be forced to 0.  \n",
        "UpdateRule");
    value = 0;
  } else if (value > kFuncUtilsMaxTransparency) {
    OCR_FUNC_LOGW(
        "[%s] Note that body_transparency is set greater than 10, it will be forced to 10.  \n",
        "UpdateRule");
    value = kFuncUtilsMaxTransparency;
  }
  *transparency = value;
  return 0;
}

// Scales x by width and y by height. region and dst may be the same object, because each
// coordinate is read before it is overwritten. With a null pointer nothing is written and the
// result is still 0.
int func_utils_scale_region(const qvivs_image_region_t* region, int32_t width, int32_t height,
                            qvivs_image_region_t* dst) {
  if (region == nullptr || dst == nullptr) return 0;
  // The count is limited before it is stored, so dst never claims more points than were scaled; a
  // negative count gives an empty region.
  const int32_t points =
      std::min(std::max(region->point_num, 0), int32_t{QVIVS_IMAGE_MAX_REGION_POINT_NUM});
  dst->point_num = points;
  for (int32_t i = 0; i < points; ++i) {
    dst->points[i].x = ScaleGridCoordinate(region->points[i].x, width);
    dst->points[i].y = ScaleGridCoordinate(region->points[i].y, height);
  }
  return 0;
}
