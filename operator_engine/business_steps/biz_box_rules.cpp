/*
 * Holds the geometric test that decides whether a box is dropped, the reader for fixed-length
 * float arrays and the saturating conversion that the test relies on. The test works from the
 * picture's size and the rules passed in and keeps no state.
 */
#include "business_steps/biz_box_rules.h"

#include <cfloat>
#include <cmath>

#include "engine/ox_log.h"

int64_t BizTruncToInt64(double value) {
  // NaN and values near the int64 limits are handled first, because casting them would be
  // undefined.
  if (std::isnan(value)) return 0;
  if (value >= 9.2e18) return INT64_MAX;
  if (value <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(value);
}

bool BizBoxDropped(const BizBoxRules& rules, const item_od_obj_t& o, int32_t width,
                   int32_t height) {
  if (height == 0) return true;
  const int32_t w = static_cast<int32_t>(o.rect.lr.x) - o.rect.ul.x;
  const int32_t h = static_cast<int32_t>(o.rect.lr.y) - o.rect.ul.y;
  // Checked first: what passes has h >= 10, so the ratios below are defined.
  if (w < 10 || h < 10) return true;
  const float wh = static_cast<float>(w) / static_cast<float>(h);
  // A box of 40 x 100 has ratio 0.4 and goes; one of 50 x 100 just stays.
  if (wh < 0.5f) return true;
  if (static_cast<float>(h) / static_cast<float>(height) < rules.h_ratio_threshold) return true;
  if (rules.label0_wide && wh < 5.0f && o.label == 0) return true;
  const int64_t cx = BizTruncToInt64((static_cast<double>(o.rect.ul.x) + o.rect.lr.x) * 0.5);
  const int64_t cy = BizTruncToInt64((static_cast<double>(o.rect.ul.y) + o.rect.lr.y) * 0.5);
  const int64_t rx0 = BizTruncToInt64(static_cast<float>(width) * rules.filter_rect[0]);
  const int64_t ry0 = BizTruncToInt64(static_cast<float>(height) * rules.filter_rect[1]);
  const int64_t rx1 = BizTruncToInt64(static_cast<float>(width) * rules.filter_rect[2]);
  const int64_t ry1 = BizTruncToInt64(static_cast<float>(height) * rules.filter_rect[3]);
  // With the default rectangle and a picture of 1000 x 800, the open region spans 0 to 1000 by 0
  // to 400: a centre at (500,300) is dropped, one at (500,400) stays.
  return rx0 < cx && cx < rx1 && ry0 < cy && cy < ry1;
}

bool BizReadFloatArray(const rapidjson::Value& params, const char* key, float* values,
                       int32_t count) {
  if (!params.IsObject()) return true;
  const auto found = params.FindMember(key);
  if (found == params.MemberEnd()) return true;
  const rapidjson::Value& array = found->value;
  bool good = array.IsArray() && array.Size() == static_cast<rapidjson::SizeType>(count);
  // All elements are checked before the first is stored, so a failure leaves `values` unchanged.
  for (rapidjson::SizeType i = 0; good && i < array.Size(); ++i) {
    good = array[i].IsNumber() && std::fabs(array[i].GetDouble()) <= static_cast<double>(FLT_MAX);
  }
  if (!good) {
    OX_LOGE("Invalid %s format!\n", key);
    return false;
  }
  for (rapidjson::SizeType i = 0; i < array.Size(); ++i) {
    values[i] = static_cast<float>(array[i].GetDouble());
  }
  return true;
}
