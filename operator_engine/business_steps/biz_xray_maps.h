// Small X-ray steps that adapt results or the model to the scene: class maps
// of the liquid records (BizXRAYLIQUIDMAP), score thresholds switched by the
// scene's sub-function (BizXRAYTHRESHSWITCH), and the recheck flag of the
// water model (BizWATERMODELRECHECK).
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "business_steps/biz_type_map.h"

class BizXRAYLIQUIDMAP : public BizBASE {
 public:
  // "coarse_type", "sub_type", "xrayliquid_type": an integer or an integer
  // array each; absent keys are skipped. Another form: Error "Invalid
  // <key> format!\n", -1.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Maps the integer attributes of labels 1, 2 and 174 of every object of
  // the classification records; a value outside its table is kept with a
  // Warning. Any map unset: Warning "type map is invalid!\n", -1.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  BizClassMap coarse;
  BizClassMap sub;
  BizClassMap liquid;
};

class BizXRAYTHRESHSWITCH : public BizBASE {
 public:
  static constexpr int32_t kSubFuncHigh = 9;
  static constexpr int32_t kSubFuncMid = 7;
  static constexpr int32_t kSubFuncLow = 5;

  // "high", "mid", "low": arrays of numbers; all three lists get the length
  // of "high", extra values are ignored, missing ones stay 0. An absent key
  // (or one that is no array): Warning "node name %s not found!\n". 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // On the first record whose scene sub-function differs from the last one
  // seen, sends the thresholds of that sub-function (9 high, 7 mid, 5 low)
  // to the model's node "result"; records without a scene are skipped. 0.
  int32_t PreProcess(std::vector<item_in_t>& items) override;

  std::vector<float> high;
  std::vector<float> mid;
  std::vector<float> low;
  int32_t last_sub_func = 0;
};

class BizWATERMODELRECHECK : public BizBASE {
 public:
  static constexpr uint32_t kRecheckStructType = 0x1009F;

  // Gives the first work record a new shared int32 flag: 1 when one of its
  // upstream entries carries a 0x1009F record whose pointer slot (byte 48)
  // is set, else 0. Nothing without records. 0.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
};
