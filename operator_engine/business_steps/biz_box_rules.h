// The first filter that the box merge and OSD box steps share, and their
// reading of "filter_rect".
#pragma once

#include <cstdint>

#include "algorithms/alg_result_objects.h"
#include "rapidjson/document.h"

struct BizBoxRules {
  float h_ratio_threshold = 0.01f;
  float filter_rect[4] = {0.0f, 0.0f, 1.0f, 0.5f};  // left, top, right, bottom fractions
  bool label0_wide = false;                         // label 0 must be 5 times as wide as high
};

// True when `o` of a picture of width x height is dropped: too narrow, too
// low, too small, centred strictly inside the filter rectangle. A picture
// without height has no ratio to test: all its boxes go.
bool BizBoxDropped(const BizBoxRules& rules, const item_od_obj_t& o, int32_t width,
                   int32_t height);

// "key" as an array of exactly `count` numbers within float range into
// `values`; true when absent or stored, false after "Invalid <key> format!\n".
bool BizReadFloatArray(const rapidjson::Value& params, const char* key, float* values,
                       int32_t count);

// The integer part of `value`, saturated to int64 (NaN gives 0).
int64_t BizTruncToInt64(double value);
