// The ROI steps on 256 work records each (and the squaring of 256 output
// objects), each timed beside a memcpy of the same records (x_memcpy).
// What a run changes is reset before the next, inside the timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "business_steps/biz_roi_center.h"
#include "business_steps/biz_roi_expand.h"
#include "business_steps/biz_rule_roi.h"
#include "control_actions/control_action_manager.h"
#include "qv_bench/memcpy_ratio.h"
#include "records/qvpipe_output_records.h"

namespace {

// Times region steps on 256 records made from seeded random boxes in a 1920 x 1080 picture. Three
// loads share the builders: RunRoiPreProcess for steps that change boxes, RunRoiRules for steps
// that read alert regions through a control panel, and a run over output objects for the second
// half of the square-out step. Each callable first undoes the changes that would alter the next
// round's load, then calls the step, and both are timed.
constexpr size_t kRoiRecords = 256;
constexpr size_t kRoiRegions = 8;

std::vector<qvivs_image_rect_t> RoiBenchBoxes(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> x(0, 1800);
  std::uniform_int_distribution<int> y(0, 1000);
  std::uniform_int_distribution<int> size(8, 120);
  std::vector<qvivs_image_rect_t> boxes(count);
  for (auto& b : boxes) {
    const int l = x(rng);
    const int t = y(rng);
    // Right edges reach 1800 + 120 = 1920 at most, but a box can end at 1000 + 120 = 1120, 40
    // below the picture's height, so the load includes boxes that cross the bottom edge.
    b = qvivs_image_rect_t{
        {static_cast<int16_t>(l), static_cast<int16_t>(t)},
        {static_cast<int16_t>(l + size(rng)), static_cast<int16_t>(t + size(rng))}};
  }
  return boxes;
}

std::vector<item_in_t> RoiBenchItems(const std::vector<qvivs_image_rect_t>& boxes) {
  std::vector<item_in_t> items(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    items[i].image.image_info.width = 1920;
    items[i].image.image_info.height = 1080;
    items[i].rect = boxes[i];
    const float x0 = boxes[i].ul.x, y0 = boxes[i].ul.y, x1 = boxes[i].lr.x, y1 = boxes[i].lr.y;
    // The box's corners, from the upper left through the upper right. They are set once here and
    // do not follow later changes to rect.
    items[i].polygon = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  }
  return items;
}

// Times `run` (which resets what the last run changed and calls the step)
// beside a memcpy of the 256 records.
template <class Run>
void RoiAgainstMemcpy(benchmark::State& state, Run&& run) {
  // Counts the record structs alone; the polygon points live on the heap and are not included.
  const size_t bytes = kRoiRecords * sizeof(item_in_t);
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, run);
}

// One step's PreProcess on 256 records whose boxes are put back each time.
void RunRoiPreProcess(benchmark::State& state, BizBASE& step) {
  const std::vector<qvivs_image_rect_t> boxes = RoiBenchBoxes(kRoiRecords, 7);
  std::vector<item_in_t> items = RoiBenchItems(boxes);
  RoiAgainstMemcpy(state, [&] {
    // Steps change rect in place, so without this an expanding step would start from its own last
    // result and the load would drift. Only rect is put back; other fields keep what the step
    // wrote.
    for (size_t i = 0; i < kRoiRecords; ++i) items[i].rect = boxes[i];
    step.PreProcess(items);
    benchmark::DoNotOptimize(items.data());
  });
}

void BM_RoiSquareIn256(benchmark::State& state) {
  BizROIEXPANDSQUAREIN step;
  RunRoiPreProcess(state, step);
}
BENCHMARK(BM_RoiSquareIn256);

void BM_RoiExpandRate256(benchmark::State& state) {
  BizROIEXPANDRATE step;
  RunRoiPreProcess(state, step);
}
BENCHMARK(BM_RoiExpandRate256);

void BM_RoiExpandStrip256(benchmark::State& state) {
  BizROIEXPAND step;
  RunRoiPreProcess(state, step);
}
BENCHMARK(BM_RoiExpandStrip256);

void BM_RoiAdjustCentre256(benchmark::State& state) {
  BizROIADJUSTCENTER step;
  // One axis gets a fixed size and the other a factor; the remaining settings keep their defaults.
  step.fixed_w = 100;
  step.scale_h = 1.5f;
  RunRoiPreProcess(state, step);
}
BENCHMARK(BM_RoiAdjustCentre256);

void BM_RoiSquareOutPreProcess256(benchmark::State& state) {
  // Covers only the PreProcess half; BM_RoiSquareOutObjects256 times the half that works on output
  // objects.
  BizROIEXPANDSQUAREOUT step;
  RunRoiPreProcess(state, step);
}
BENCHMARK(BM_RoiSquareOutPreProcess256);

// The records come in reverse reading order each time.
void BM_RoiSort256(benchmark::State& state) {
  std::vector<item_in_t> items = RoiBenchItems(RoiBenchBoxes(kRoiRecords, 9));
  BizROISORT step;
  // Sorts once before timing, so that the reversal in each round always starts from a sorted list.
  step.PreProcess(items);
  RoiAgainstMemcpy(state, [&] {
    // Swaps whole records, and that cost is part of the measured time.
    std::reverse(items.begin(), items.end());
    step.PreProcess(items);
    benchmark::DoNotOptimize(items.data());
  });
}
BENCHMARK(BM_RoiSort256);

// A rule set of eight alert regions of eight points each.
struct RoiBenchRules {
  std::vector<qvivs_vds_rule_base_tag> regions = std::vector<qvivs_vds_rule_base_tag>(kRoiRegions);
  std::vector<TbaRule> rules = std::vector<TbaRule>(kRoiRegions);
  // Points into rules, whose entries point into regions. The vectors must keep their size and the
  // struct must not be copied, or the copy's list would still point into the original.
  TbaRuleList list{};
  RoiBenchRules() {
    for (size_t r = 0; r < kRoiRegions; ++r) {
      regions[r] = qvivs_vds_rule_base_tag{};
      regions[r].point_num = 8;
      for (int p = 0; p < 8; ++p) {
        // Region 0 runs from (0, 50) to (70, 680) and region 7 from (700, 50) to (770, 680), so
        // all points lie inside the picture.
        regions[r].points[p] = qvivs_region_point_t{static_cast<int16_t>(100 * r + 10 * p),
                                                    static_cast<int16_t>(50 + 90 * p)};
      }
      rules[r] = TbaRule{};
      rules[r].rule_type = QVIVS_RULE_TYPE_ALERT_REGION;
      rules[r].base_info = &regions[r];
    }
    list.rule = rules.data();
    list.rule_num = static_cast<int32_t>(kRoiRegions);
  }
};

// The call's 256 records, the appended ones dropped and the polygons the
// last run wrote cleared before each run.
void RunRoiRules(benchmark::State& state, BizBASE& step) {
  // Declared before the panel so that it is destroyed after it: the panel is given the list's
  // address.
  RoiBenchRules rules;
  ControlActionManager panel;
  panel.Set(16, &rules.list);
  std::vector<item_in_t> items = RoiBenchItems(RoiBenchBoxes(kRoiRecords, 11));
  for (auto& item : items) item.control_panel = &panel;
  RoiAgainstMemcpy(state, [&] {
    // Without this the records a step appends would pile up and each round would handle more than
    // the last.
    items.resize(kRoiRecords);
    // One record for each region, so only the first eight polygons are cleared. Boxes are not put
    // back here, unlike in RunRoiPreProcess.
    for (size_t i = 0; i < kRoiRegions; ++i) items[i].polygon.clear();
    step.PreProcess(items);
    benchmark::DoNotOptimize(items.data());
  });
}

void BM_RoiCropRules256(benchmark::State& state) {
  BizROICROP step;
  RunRoiRules(state, step);
}
BENCHMARK(BM_RoiCropRules256);

void BM_RoiRuleToRoi256(benchmark::State& state) {
  BizRULETOROI step;
  RunRoiRules(state, step);
}
BENCHMARK(BM_RoiRuleToRoi256);

// Squaring of 256 output objects of classes 0 to 3 (class 0 chosen).
void BM_RoiSquareOutObjects256(benchmark::State& state) {
  BizROIEXPANDSQUAREOUT step;
  std::vector<item_in_t> picture = RoiBenchItems(RoiBenchBoxes(1, 3));
  // The timed call receives only output records, so the step sees its 1920 x 1080 picture through
  // this one record. It has to run first, on the same step object.
  step.PreProcess(picture);
  const std::vector<qvivs_image_rect_t> boxes = RoiBenchBoxes(kRoiRecords, 5);
  std::vector<qvpipe_od_object_t> objects(kRoiRecords);
  for (size_t i = 0; i < kRoiRecords; ++i) {
    objects[i] = qvpipe_od_object_t{};
    // Each class gets 64 objects, so a quarter of the load is of the chosen class.
    objects[i].coarse_type = static_cast<int32_t>(i % 4);
  }
  qvpipe_output_od_t record{};
  record.size = QVPIPE_OUTPUT_OD_SIZE;
  record.struct_type = QVPIPE_STRUCT_TYPE_OD;
  record.objects = objects.data();
  record.num = static_cast<int32_t>(kRoiRecords);
  std::vector<void*> outputs = {&record};
  const size_t bytes = kRoiRecords * sizeof(qvpipe_od_object_t);
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    for (size_t i = 0; i < kRoiRecords; ++i) {
      // Squaring writes to the rectangle, so each round starts again from the original boxes.
      objects[i].rect =
          qvpipe_rect_s16_t{boxes[i].ul.x, boxes[i].ul.y, boxes[i].lr.x, boxes[i].lr.y};
    }
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(objects.data());
  });
}
BENCHMARK(BM_RoiSquareOutObjects256);

}  // namespace
