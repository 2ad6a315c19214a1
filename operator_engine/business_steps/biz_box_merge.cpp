/*
 * Joins the boxes of a text line into one. PostProcess drops boxes by the shared rules, derives a
 * line tolerance from the mean height of the rest and passes them to MergeLines. That function
 * sorts by top, collects boxes into a line and lets CloseLine join them from left to right.
 */
#include "business_steps/biz_box_merge.h"

#include <algorithm>

#include "algorithms/alg_params.h"
#include "business_steps/biz_registry.h"
#include "business_steps/biz_sort.h"

REGISTER_BIZ_STEP(BizBOXMERGE);

namespace {

void SetCorners(item_od_obj_t* o) {
  o->points[0] = PackOdPoint(o->rect.ul.x, o->rect.ul.y);
  o->points[1] = PackOdPoint(o->rect.lr.x, o->rect.ul.y);
  o->points[2] = PackOdPoint(o->rect.lr.x, o->rect.lr.y);
  o->points[3] = PackOdPoint(o->rect.ul.x, o->rect.lr.y);
}

// Only the rectangle and corners grow with a run; its other fields stay those of its leftmost box.
// The line is emptied at the end, ready for the next one.
void CloseLine(std::vector<item_od_obj_t>& line, int64_t gap, std::vector<item_od_obj_t>& out) {
  if (line.empty()) return;
  BizMergeSort(line, [](const item_od_obj_t& a, const item_od_obj_t& b) {
    return a.rect.ul.x < b.rect.ul.x;
  });
  item_od_obj_t run = line[0];
  for (size_t k = 1; k < line.size(); ++k) {
    const item_od_obj_t& b = line[k];
    // The distance is measured from the run's right edge so far, so overlapping boxes give a
    // negative value and join.
    if (static_cast<int64_t>(b.rect.ul.x) - run.rect.lr.x > gap) {
      out.push_back(run);
      run = b;
      continue;
    }
    run.rect.ul.x = std::min(run.rect.ul.x, b.rect.ul.x);
    run.rect.ul.y = std::min(run.rect.ul.y, b.rect.ul.y);
    run.rect.lr.x = std::max(run.rect.lr.x, b.rect.lr.x);
    run.rect.lr.y = std::max(run.rect.lr.y, b.rect.lr.y);
    SetCorners(&run);
  }
  out.push_back(run);
  line.clear();
}

}  // namespace

std::vector<item_od_obj_t> MergeLines(std::vector<item_od_obj_t> boxes, int64_t tolerance,
                                      int64_t gap) {
  std::vector<item_od_obj_t> out;
  BizMergeSort(boxes, [](const item_od_obj_t& a, const item_od_obj_t& b) {
    return a.rect.ul.y < b.rect.ul.y;
  });
  std::vector<item_od_obj_t> line;
  for (const item_od_obj_t& box : boxes) {
    if (!line.empty()) {
      // Measured against the line's first box rather than its last, so a slanted row cannot drift
      // on without end.
      const int64_t dy = static_cast<int64_t>(box.rect.ul.y) - line[0].rect.ul.y;
      if (dy > tolerance || -dy > tolerance) CloseLine(line, gap, out);
    }
    line.push_back(box);
  }
  // The last line has no successor to close it.
  CloseLine(line, gap, out);
  return out;
}

int32_t BizBOXMERGE::ReadParams(const rapidjson::Value& params) {
  ReadParamFloat(params, "h_ratio_threshold", &rules.h_ratio_threshold, ParamLog::kQuiet);
  if (!BizReadFloatArray(params, "filter_rect", rules.filter_rect, 4)) return -1;
  return 0;
}

int32_t BizBOXMERGE::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) {
    if (entry.od_result == nullptr || entry.item == nullptr) continue;
    const int32_t width = entry.item->image.image_info.width;
    const int32_t height = entry.item->image.image_info.height;
    std::vector<item_od_obj_t> kept;
    uint64_t height_sum = 0;
    for (const item_od_obj_t& o : entry.od_result->objs) {
      if (BizBoxDropped(rules, o, width, height)) continue;
      // Boxes that pass the filter are at least 10 high, so the cast does not meet a negative
      // height.
      height_sum += static_cast<uint64_t>(static_cast<int32_t>(o.rect.lr.y) - o.rect.ul.y);
      kept.push_back(o);
    }
    entry.od_result->objs.clear();
    if (kept.empty()) continue;
    // Heights 20 and 31 have the whole-number mean 25, and 70 percent of it, 17.5, is cut to 17.
    const int64_t tolerance =
        BizTruncToInt64(static_cast<double>(height_sum / kept.size()) * 0.7);
    // With the picture's width as the gap, boxes inside the picture join across the whole line.
    entry.od_result->objs = MergeLines(std::move(kept), tolerance, width);
  }
  return 0;
}
