/*
 * Turns alert-region rules, given in units of 1024 per picture side, into pixel work on a frame's
 * records. Both steps take the picture and the rule list from the first record and hand the list
 * to BizWalkAlertRegions, which checks each rule and calls back with the points of a usable
 * region. The callbacks do the scaling: BizROICROP appends a bounding-box record, BizRULETOROI
 * fills polygons. Whatever the walker returns becomes the step's own result.
 */
#include "business_steps/biz_rule_roi.h"

#include "business_steps/biz_registry.h"
#include "business_steps/biz_roi_math.h"
#include "control_actions/control_action_manager.h"
#include "engine/ox_log.h"
#include "records/qvivs_text_records.h"

REGISTER_BIZ_STEP(BizROICROP);
REGISTER_BIZ_STEP(BizRULETOROI);

namespace {

constexpr int32_t kRuleControlKind = 16;
constexpr int64_t kRuleFrame = 1024;  // region points span 1024 x 1024 units

// The stored payload is cast without a type check, so control kind 16 has to hold a TbaRuleList.
// Null covers a missing panel as well as a missing payload, and callers treat the two alike.
const TbaRuleList* StoredRuleList(const item_in_t& item) {
  if (item.control_panel == nullptr) return nullptr;
  return static_cast<const TbaRuleList*>(item.control_panel->Get(kRuleControlKind));
}

// A record of its own for a region: the picture view and a box, and the
// input of `from`, whose output it is routed to; nothing else.
item_in_t RuleRecord(const item_in_t& from, const qvivs_pic_img_t& image, const BizRoiBox& box) {
  item_in_t record;
  record.input_index = from.input_index;
  record.image = image;
  record.rect = BizRoiToRect(box);
  return record;
}

}  // namespace

int32_t BizWalkAlertRegions(const TbaRuleList& rules, const BizAlertRegionVisit& visit) {
  if (rules.rule_num < 1 || rules.rule == nullptr) return 0;
  for (int32_t i = 0; i < rules.rule_num; ++i) {
    const TbaRule& rule = rules.rule[i];
    OX_LOGD("rule_type:%d\n", rule.rule_type);
    if (rule.rule_type != QVIVS_RULE_TYPE_ALERT_REGION) {
      OX_LOGI("[%s] Unsupported rule type or func type\n", "PreProcess");
      continue;
    }
    const auto* region = static_cast<const qvivs_vds_rule_base_tag*>(rule.base_info);
    // A missing region counts as zero points, so it takes the same error path as one with too few.
    const uint32_t point_num = region == nullptr ? 0 : region->point_num;
    OX_LOGD("alert_region:%d\n", static_cast<int32_t>(point_num));
    if (point_num < 3) {
      OX_LOGE("[%s] point num needs to be larger than 3 or equal 3\n", "PreProcess");
      // Visits already made are not undone: with a good region at rule 0 and a two-point one at
      // rule 1, the record or polygon of rule 0 stays in items although -1018 is returned.
      return kBizRuleTooFewPoints;
    }
    // The region record holds no more points than this; a larger count
    // would read past it.
    const uint32_t usable =
        point_num < QVIVS_VDS_RULE_BASE_POINT_MAX ? point_num : QVIVS_VDS_RULE_BASE_POINT_MAX;
    // The index counts skipped rules too, so it is the position in the rule list, not the number
    // of regions visited so far.
    visit(i, region->points, static_cast<int32_t>(usable));
  }
  return 0;
}

int32_t BizROICROP::PreProcess(std::vector<item_in_t>& items) {
  if (items.empty()) return 0;
  // Copied: appending may move the records.
  const qvivs_pic_img_t image = items[0].image;
  // Held in 64 bits so that the products with points and with kRuleFrame below cannot overflow.
  const int64_t width = image.image_info.width;
  const int64_t height = image.image_info.height;
  const TbaRuleList* rules = StoredRuleList(items[0]);
  if (rules == nullptr) {
    // Without rules one nearly whole-picture record is added after the existing ones: 1920 x 1080
    // gives the corner 1920 * 1023 / 1024 = 1918 and 1078.
    items.push_back(RuleRecord(items[0], image,
                               BizRoiBox{0, 0, width * (kRuleFrame - 1) / kRuleFrame,
                                         height * (kRuleFrame - 1) / kRuleFrame}));
    OX_LOGW("[%s] rule is invalid\n", "PreProcess");
    return 0;
  }
  return BizWalkAlertRegions(*rules, [&](int32_t, const qvivs_region_point_t* points,
                                         int32_t count) {
    // The minimum starts above the 1024-unit span, so the first point within that span replaces
    // it.
    int64_t min_x = 10000;
    int64_t min_y = 10000;
    int64_t max_x = 0;
    int64_t max_y = 0;
    for (int32_t p = 0; p < count; ++p) {
      min_x = BizRoiMin(min_x, points[p].x);
      min_y = BizRoiMin(min_y, points[p].y);
      max_x = BizRoiMax(max_x, points[p].x);
      max_y = BizRoiMax(max_y, points[p].y);
    }
    // The frame's far edge (1024) maps to width itself, one past the last
    // column: every corner is kept inside the picture.
    const auto clamp = [](int64_t v, int64_t size) { return BizRoiMax(BizRoiMin(v, size - 1), 0); };
    // At width 1920, x from 256 to 1024 becomes 480 to 1919, the far edge being clamped from 1920.
    // The new record is complete before push_back grows the vector, so reading items[0] here is
    // valid even if the records then move.
    items.push_back(RuleRecord(items[0], image,
                               BizRoiBox{clamp(min_x * width / kRuleFrame, width),
                                         clamp(min_y * height / kRuleFrame, height),
                                         clamp(max_x * width / kRuleFrame, width),
                                         clamp(max_y * height / kRuleFrame, height)}));
  });
}

int32_t BizRULETOROI::PreProcess(std::vector<item_in_t>& items) {
  if (items.empty()) return 0;
  const qvivs_pic_img_t image = items[0].image;
  const int32_t width = image.image_info.width;
  const int32_t height = image.image_info.height;
  const TbaRuleList* rules = StoredRuleList(items[0]);
  // The list in the picture's extension is only a fallback; one set on the control panel wins.
  if (rules == nullptr && items[0].frame.extension != nullptr) {
    rules = static_cast<const qvivs_pic_ext_tag*>(items[0].frame.extension)->rule_list;
  }
  // Unlike BizROICROP, this step leaves the records untouched when there are no rules.
  if (rules == nullptr) return 0;
  const float scale_x = static_cast<float>(width) * (1.0f / kRuleFrame);
  const float scale_y = static_cast<float>(height) * (1.0f / kRuleFrame);
  return BizWalkAlertRegions(
      *rules, [&](int32_t index, const qvivs_region_point_t* points, int32_t count) {
        // Starting from one record with regions at rules 0 and 2, rule 2 appends a second record;
        // index 2 is still past the end, so items.back() picks that new one.
        const size_t target_index = static_cast<size_t>(index);
        if (index > 0) {
          items.push_back(RuleRecord(items[0], image,
                                     BizRoiBox{0, 0, int64_t{width} - 1, int64_t{height} - 1}));
        }
        // Record `index` where it exists; else the one just appended for it.
        item_in_t& target = target_index < items.size() ? items[target_index] : items.back();
        for (int32_t p = 0; p < count; ++p) {
          // Points are added after those the record already has, and stay fractional and
          // unclamped: 1024 at width 1920 gives 1920.0.
          target.polygon.push_back(item_point_f_t{static_cast<float>(points[p].x) * scale_x,
                                                  static_cast<float>(points[p].y) * scale_y});
        }
      });
}
