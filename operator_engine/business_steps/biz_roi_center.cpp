/*
 * Prepares work records before a model runs, in two independent steps. One resizes each record's
 * rect about its centre: ReadParams settles at most one sizing rule per axis, and PreProcess turns
 * that rule into a half size and applies it within the picture. The other reorders the records by
 * a centre key that BizRoiReadingKey computes from the polygon or the rect.
 */
#include "business_steps/biz_roi_center.h"

#include <algorithm>
#include <cstdio>

#include "algorithms/alg_params.h"
#include "business_steps/biz_registry.h"
#include "business_steps/biz_roi_math.h"
#include "engine/ox_log.h"

REGISTER_BIZ_STEP(BizROIADJUSTCENTER);
REGISTER_BIZ_STEP(BizROISORT);

namespace {

constexpr float kRoiCentreEpsilon = 1e-6f;

// Half of the new size of one dimension of old size `size`; 0: unchanged.
// A later rule overrides an earlier one.
float RoiHalfSize(int64_t size, int32_t fixed, int32_t diff, float scale) {
  // The scale multiplies the whole old size to give a half, so 0.5 keeps the size and 1.0 doubles
  // it. For size 100, a fixed 51 gives 25, a diff of 21 gives 121 / 2 = 60, and a scale of 0.75
  // gives 75.
  float half = 0.0f;
  if (fixed != 0) half = static_cast<float>(fixed / 2);
  if (diff != 0) half = static_cast<float>((size + diff) / 2);
  if (scale > kRoiCentreEpsilon) half = static_cast<float>(size) * scale;
  return half;
}

// Resizes [*lo, *hi] to centre +- trunc(half) inside [0, limit - 1].
void RoiResizeAboutCentre(float half, int32_t limit, int64_t* lo, int64_t* hi) {
  // Zero means no rule is set; a negative half or NaN also fails this test and leaves the side as
  // it was.
  if (!(half > kRoiCentreEpsilon)) return;
  const int64_t centre = (*lo + *hi) / 2;
  // For 100..200 and half 80, the centre is 150 and the result 70..230. With a limit of 200 the
  // upper end stops at 199: the box is cut at the border, not shifted, so it may no longer be
  // centred.
  const int64_t k = BizRoiTrunc(half);
  *lo = BizRoiMax(centre - k, 0);
  *hi = BizRoiMin(centre + k, int64_t{limit} - 1);
}

// Drops both of a pair that cannot be used together.
bool RoiConflict(bool both, const char* message, int32_t* a, float* scale, int32_t* b) {
  // Zero is the unset value that RoiHalfSize looks for, so clearing both members switches the rule
  // off for that axis. The caller passes either a scale or a second integer and null for the
  // other.
  if (!both) return false;
  OX_LOGE("%s", message);
  *a = 0;
  if (scale != nullptr) *scale = 0.0f;
  if (b != nullptr) *b = 0;
  return true;
}

}  // namespace

int32_t BizROIADJUSTCENTER::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "fixed_w", &fixed_w);
  ReadParamInt(params, "fixed_h", &fixed_h);
  ReadParamInt(params, "diff_w", &diff_w);
  ReadParamInt(params, "diff_h", &diff_h);
  ReadParamFloat(params, "scale_w", &scale_w);
  ReadParamFloat(params, "scale_h", &scale_h);
  std::printf("[ROIADJUSTCENTER] fixed_w:%d fixed_h:%d diff_w:%d diff_h:%d scale_w:%f scale_h:%f\n",
              fixed_w, fixed_h, diff_w, diff_h, static_cast<double>(scale_w),
              static_cast<double>(scale_h));
  // A negative scale is only reported. RoiHalfSize ignores every scale not above the epsilon, so
  // it then acts as unset.
  if (scale_w < -kRoiCentreEpsilon || scale_h < -kRoiCentreEpsilon) {
    OX_LOGE("[ROIADJUSTCENTER] scale_w or scale_h cannot be less than 0!\n");
  }
  // The test stops at the first conflict: a bad width pair returns before the height pair is
  // looked at or cleared.
  if (RoiConflict(fixed_w != 0 && diff_w != 0,
                  "[ROIADJUSTCENTER] fixed_w and diff_w cannot coexist!\n", &fixed_w, nullptr,
                  &diff_w) ||
      RoiConflict(fixed_h != 0 && diff_h != 0,
                  "[ROIADJUSTCENTER] fixed_h and diff_h cannot coexist!\n", &fixed_h, nullptr,
                  &diff_h)) {
    return -1;
  }
  // Fixed and diff can no longer both be set on one axis here, so the order of these four checks
  // does not matter. A fixed_w of 64 with a scale_w of 0.5 clears both, and the width then stays
  // unchanged.
  RoiConflict(fixed_w != 0 && scale_w > kRoiCentreEpsilon,
              "[ROIADJUSTCENTER] fixed_w and scale_w cannot coexist!\n", &fixed_w, &scale_w,
              nullptr);
  RoiConflict(fixed_h != 0 && scale_h > kRoiCentreEpsilon,
              "[ROIADJUSTCENTER] fixed_h and scale_h cannot coexist!\n", &fixed_h, &scale_h,
              nullptr);
  RoiConflict(diff_w != 0 && scale_w > kRoiCentreEpsilon,
              "[ROIADJUSTCENTER] diff_w and scale_w cannot coexist!\n", &diff_w, &scale_w, nullptr);
  RoiConflict(diff_h != 0 && scale_h > kRoiCentreEpsilon,
              "[ROIADJUSTCENTER] diff_h and scale_h cannot coexist!\n", &diff_h, &scale_h, nullptr);
  return 0;
}

int32_t BizROIADJUSTCENTER::PreProcess(std::vector<item_in_t>& items) {
  for (item_in_t& item : items) {
    BizRoiBox box = BizRoiFromRect(item.rect);
    const float half_w = RoiHalfSize(box.x1 - box.x0, fixed_w, diff_w, scale_w);
    const float half_h = RoiHalfSize(box.y1 - box.y0, fixed_h, diff_h, scale_h);
    RoiResizeAboutCentre(half_w, item.image.image_info.width, &box.x0, &box.x1);
    RoiResizeAboutCentre(half_h, item.image.image_info.height, &box.y0, &box.y1);
    item.rect = BizRoiToRect(box);
  }
  return 0;
}

// Only the first four points count, even for a longer polygon. The index records where the item
// stood, for breaking ties and for finding it again after the sort.
BizRoiSortKey BizRoiReadingKey(const item_in_t& item, size_t index) {
  int64_t min_x = 0;
  int64_t max_x = 0;
  int64_t min_y = 0;
  int64_t max_y = 0;
  if (item.polygon.size() >= 4) {
    min_x = max_x = BizRoiTrunc(item.polygon[0].x);
    min_y = max_y = BizRoiTrunc(item.polygon[0].y);
    for (size_t i = 1; i < 4; ++i) {
      const int64_t x = BizRoiTrunc(item.polygon[i].x);
      const int64_t y = BizRoiTrunc(item.polygon[i].y);
      min_x = BizRoiMin(min_x, x);
      max_x = BizRoiMax(max_x, x);
      min_y = BizRoiMin(min_y, y);
      max_y = BizRoiMax(max_y, y);
    }
  } else {
    // Too few points to bound: the box the record was cut from.
    min_x = BizRoiMin(item.rect.ul.x, item.rect.lr.x);
    max_x = BizRoiMax(item.rect.ul.x, item.rect.lr.x);
    min_y = BizRoiMin(item.rect.ul.y, item.rect.lr.y);
    max_y = BizRoiMax(item.rect.ul.y, item.rect.lr.y);
  }
  // Halving the extent rounds towards the minimum: bounds 10 and 15 give 12.
  return BizRoiSortKey{min_y + (max_y - min_y) / 2, min_x + (max_x - min_x) / 2, index};
}

// Sorts small keys first and then moves each record once, rather than swapping whole records
// during the sort.
int32_t BizROISORT::PreProcess(std::vector<item_in_t>& items) {
  keys_.clear();
  for (size_t i = 0; i < items.size(); ++i) keys_.push_back(BizRoiReadingKey(items[i], i));
  const auto before = [](const BizRoiSortKey& a, const BizRoiSortKey& b) {
    // Rows have no tolerance: a record whose centre is one pixel lower comes later, however far
    // left it is. The index makes the order total, so std::sort keeps equal centres in their old
    // order.
    if (a.cy != b.cy) return a.cy < b.cy;
    if (a.cx != b.cx) return a.cx < b.cx;
    return a.index < b.index;
  };
  if (std::is_sorted(keys_.begin(), keys_.end(), before)) return 0;
  std::sort(keys_.begin(), keys_.end(), before);
  sorted_.clear();
  sorted_.reserve(items.size());
  // Each index occurs once among the keys, so no record is moved from twice.
  for (const BizRoiSortKey& key : keys_) sorted_.push_back(std::move(items[key.index]));
  items.swap(sorted_);
  sorted_.clear();
  return 0;
}
