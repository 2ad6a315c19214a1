/*
 * Filters and enlarges the detections of each work record in place. PostProcess takes the list
 * out, sorts it by top edge and then left edge, and puts back the boxes that BizBoxDropped lets
 * through, so the output keeps the sorted order. A box is widened first and made even last, since
 * widening and its clamps could undo an even size.
 */
#include "business_steps/biz_osd_box.h"

#include <algorithm>

#include "algorithms/alg_params.h"
#include "business_steps/biz_registry.h"
#include "business_steps/biz_sort.h"

REGISTER_BIZ_STEP(BizOSDBOX);

namespace {

// Margins beyond any picture size act alike; bounded so the sums below
// cannot overflow.
int64_t Margin(int64_t value) {
  return std::max<int64_t>(-(int64_t{1} << 32), std::min<int64_t>(int64_t{1} << 32, value));
}

int16_t ToInt16(int64_t value) {
  return static_cast<int16_t>(std::max<int64_t>(INT16_MIN, std::min<int64_t>(INT16_MAX, value)));
}

// Moves `high` one pixel so that high - low + 1 is even: outward, or inward
// where outward would reach `limit`.
int16_t EvenEnd(int16_t low, int16_t high, int32_t limit) {
  // With low 10, a high of 20 spans 11 pixels and becomes 21, giving 12; if limit is 21 it becomes
  // 19 instead, giving 10.
  const int64_t size = static_cast<int64_t>(high) - low;
  if ((size + 1) % 2 == 0) return high;
  if (static_cast<int64_t>(high) + 1 == limit) return ToInt16(static_cast<int64_t>(high) - 1);
  return ToInt16(static_cast<int64_t>(high) + 1);
}

}  // namespace

int32_t BizOSDBOX::ReadParams(const rapidjson::Value& params) {
  ReadParamFloat(params, "h_ratio_threshold", &rules.h_ratio_threshold, ParamLog::kQuiet);
  if (!BizReadFloatArray(params, "filter_rect", rules.filter_rect, 4)) return -1;
  ReadParamInt(params, "expand", &expand, ParamLog::kQuiet);
  if (!BizReadFloatArray(params, "expand_ratio", expand_ratio, 2)) return -1;
  return 0;
}

int32_t BizOSDBOX::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) {
    if (entry.od_result == nullptr || entry.item == nullptr) continue;
    const int32_t width = entry.item->image.image_info.width;
    const int32_t height = entry.item->image.image_info.height;
    std::vector<item_od_obj_t> sorted;
    sorted.swap(entry.od_result->objs);
    BizMergeSort(sorted, [](const item_od_obj_t& a, const item_od_obj_t& b) {
      if (a.rect.ul.y != b.rect.ul.y) return a.rect.ul.y < b.rect.ul.y;
      return a.rect.ul.x < b.rect.ul.x;
    });
    std::vector<item_od_obj_t>& out = entry.od_result->objs;
    out.clear();
    for (item_od_obj_t o : sorted) {
      if (BizBoxDropped(rules, o, width, height)) continue;
      if (expand != 0) {
        // The width is taken before either x edge moves, so both sides use the same dx.
        const int64_t w = static_cast<int64_t>(o.rect.lr.x) - o.rect.ul.x;
        const int64_t m = Margin(BizTruncToInt64(expand_ratio[0]));
        // Each side gets at least 20 pixels: with a fraction of 0.02 a box 600 wide gets 20, not
        // 12.
        const int64_t dx =
            std::max<int64_t>(Margin(BizTruncToInt64(static_cast<float>(w) * expand_ratio[1])), 20);
        // The clamps also pull in a box that already lay within 2 pixels of the border, even when
        // the vertical margin is 0.
        o.rect.ul.y = ToInt16(std::max<int64_t>(static_cast<int64_t>(o.rect.ul.y) - m, 2));
        o.rect.ul.x = ToInt16(std::max<int64_t>(static_cast<int64_t>(o.rect.ul.x) - dx, 2));
        o.rect.lr.x =
            ToInt16(std::min<int64_t>(static_cast<int64_t>(o.rect.lr.x) + dx, int64_t{width} - 2));
        o.rect.lr.y =
            ToInt16(std::min<int64_t>(static_cast<int64_t>(o.rect.lr.y) + m, int64_t{height} - 2));
      }
      // Widening leaves the end at width - 2 or less, so the inward case of EvenEnd can arise only
      // when expand is 0.
      o.rect.lr.x = EvenEnd(o.rect.ul.x, o.rect.lr.x, width);
      o.rect.lr.y = EvenEnd(o.rect.ul.y, o.rect.lr.y, height);
      out.push_back(o);
    }
  }
  return 0;
}
