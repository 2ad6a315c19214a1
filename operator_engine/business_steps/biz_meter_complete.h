// Completion of a meter classifier's result. BizMTANGLECOMPLETE maps each
// class found to an angle and sets the class's sub type to 1 when the angle
// lies within the threshold (the client's teaching threshold when one is
// set, else the configured one), else 0. BizMTSTRCOMPLETE turns the first
// attribute of every classification object into the meter-string
// attribute with a mapped value.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "business_steps/biz_type_map.h"

class BizMTANGLECOMPLETE : public BizBASE {
 public:
  // "angle" (integer array, the angle per class; each element logged, a
  // non-integer one with Error and left 0) and "angle_thres" (integer).
  // Always 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Per batch entry: the threshold, then every class record's sub type
  // becomes 1 (angle within the threshold) or 0. Always 0.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  static constexpr int32_t kTeachingThresKind = 1049;

  std::vector<int32_t> angle;
  int32_t angle_thres = 0;  // absent: 0
};

class BizMTSTRCOMPLETE : public BizBASE {
 public:
  // "sub_type": an integer (kept, unused) or an integer array (the value
  // table); other forms: Error "Invalid sub_type format!\n", -1.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // The first attribute of every object of the classification records
  // becomes label 167 with value table[value] (a value outside the table
  // stays, with a Warning) and attr_num 1; objects without attributes are
  // skipped. -2 at the first object whose first attribute is no integer
  // one (those before keep their changes), else 0.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  static constexpr int32_t kMeterStringLabel = 167;

  BizClassMap sub;  // sub.fixed is read only
};
