// The box steps on realistic loads against a memcpy of the same bytes: the
// box filter's PostProcess on 500 detections (sort, size filter and pairwise
// suppression), its output filter on 256 objects, and MergeLines on 200
// boxes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "business_steps/biz_box_filter.h"
#include "business_steps/biz_box_merge.h"
#include "records/qvpipe_output_records.h"

namespace {

// The fixed seed repeats the same boxes on each run, so timings stay comparable. Coordinates are
// whole numbers that fit in 16 bits.
std::vector<item_od_obj_t> RandomBoxes(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> x(0, 1800);
  std::uniform_int_distribution<int> y(0, 1000);
  std::uniform_int_distribution<int> size(12, 80);
  std::uniform_real_distribution<float> score(0.1f, 1.0f);
  std::vector<item_od_obj_t> boxes(count);
  for (auto& o : boxes) {
    o = item_od_obj_t{};
    // Width and height use separate draws: 24 to 160 wide and 12 to 80 high. The right edge can
    // reach 1960, so some boxes run past a 1920-wide picture, while the bottom stops at 1080.
    const int l = x(rng);
    const int t = y(rng);
    o.rect = qvivs_image_rect_t{{static_cast<int16_t>(l), static_cast<int16_t>(t)},
                                {static_cast<int16_t>(l + 2 * size(rng)),
                                 static_cast<int16_t>(t + size(rng))}};
    o.confidence = score(rng);
  }
  return boxes;
}

void BM_BoxFilterPostProcess500(benchmark::State& state) {
  BizBOXFILTER step;
  rapidjson::Document params;
  params.Parse(R"({"boxNmsIou_thr": 50, "boxContain_thr": 90})");
  step.ReadParams(params);
  const std::vector<item_od_obj_t> boxes = RandomBoxes(500, 1);
  std::vector<item_in_t> items(1);
  items[0].image.image_info.width = 1920;
  items[0].image.image_info.height = 1080;
  std::vector<item_alg_t> entries(1);
  // The step gets the picture size through this pointer, so items must stay in place during the
  // loop.
  entries[0].item = &items[0];
  entries[0].od_result = std::make_shared<item_od_out_t>();
  for (auto _ : state) {
    // Restores all 500 boxes, because the step filters the list it is given; otherwise later
    // rounds would work on the survivors only. This copy is part of the measured time.
    entries[0].od_result->objs = boxes;
    step.PostProcess(entries);
    benchmark::DoNotOptimize(entries[0].od_result->objs.data());
  }
  // Counts the input boxes, not those kept, so the rate can be set beside the memcpy of the same
  // size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(boxes.size() * sizeof(item_od_obj_t)));
}
BENCHMARK(BM_BoxFilterPostProcess500);

void BM_BoxFilterOutputs256(benchmark::State& state) {
  BizBOXFILTER step;
  rapidjson::Document params;
  params.Parse(R"({"filter_cls_lists": [3], "aspect_ratio": {"lower_limit": 0.5}})");
  step.ReadParams(params);
  constexpr size_t kObjects = 256;
  std::vector<qvpipe_od_object_t> source(kObjects);
  std::vector<qvpipe_point_s16_t> source_points(kObjects * 4);
  for (size_t i = 0; i < kObjects; ++i) {
    source[i] = qvpipe_od_object_t{};
    // Subtypes cycle through 0 to 4, so 51 of the 256 objects have subtype 3, the one named in the
    // filter list.
    source[i].sub_type = static_cast<int32_t>(i % 5);
    // Every seventh object, 37 in all, has no points, which takes the filter through its
    // empty-outline case too.
    source[i].point_num = (i % 7 == 0) ? 0 : 4;
    qvpipe_point_s16_t* p = &source_points[i * 4];
    // Upright rectangles 20 high and 10 to 49 wide: width over height runs from 0.5, the
    // configured limit, to 2.45.
    p[0] = {0, 0};
    p[1] = {static_cast<int16_t>(10 + i % 40), 0};
    p[2] = {static_cast<int16_t>(10 + i % 40), 20};
    p[3] = {0, 20};
  }
  std::vector<qvpipe_od_object_t> objects(kObjects);
  std::vector<qvpipe_point_s16_t> points(kObjects * 4);
  qvpipe_output_od_t record{};
  record.size = QVPIPE_OUTPUT_OD_SIZE;
  record.struct_type = QVPIPE_STRUCT_TYPE_OD;
  std::vector<void*> outputs = {&record};
  for (auto _ : state) {
    // Objects and points are both restored each round, since the filter works on the record in
    // place.
    std::memcpy(objects.data(), source.data(), kObjects * sizeof(qvpipe_od_object_t));
    std::memcpy(points.data(), source_points.data(), points.size() * sizeof(qvpipe_point_s16_t));
    // Must follow the memcpy, which overwrites each points field with the unset one from source.
    // Each object owns four slots, so object 2 starts at point 8.
    for (size_t i = 0; i < kObjects; ++i) objects[i].points = &points[i * 4];
    record.objects = objects.data();
    // Reset as well, because the filter may have lowered the count in the round before.
    record.num = static_cast<int32_t>(kObjects);
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(record.num);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kObjects * sizeof(qvpipe_od_object_t)));
}
BENCHMARK(BM_BoxFilterOutputs256);

// The input is const and the merged boxes come back as a new list, so nothing needs restoring
// between rounds; the cost of building that list is timed.
void BM_MergeLines200(benchmark::State& state) {
  const std::vector<item_od_obj_t> boxes = RandomBoxes(200, 2);
  for (auto _ : state) {
    auto merged = MergeLines(boxes, 14, 1920);
    benchmark::DoNotOptimize(merged.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(boxes.size() * sizeof(item_od_obj_t)));
}
BENCHMARK(BM_MergeLines200);

// The reference: a memcpy of the bytes each case above reads (n objects).
void BM_MemcpyDetections(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> from(bytes, 1);
  std::vector<uint8_t> to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    // Makes the compiler treat the copied bytes as observed, so it cannot drop the memcpy as a
    // dead store.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
// The three sizes mirror the loads of the three cases above: 500 and 200 detections and 256 output
// objects. If a case changes its count, change it here too.
BENCHMARK(BM_MemcpyDetections)
    ->Arg(500 * sizeof(item_od_obj_t))
    ->Arg(256 * sizeof(qvpipe_od_object_t))
    ->Arg(200 * sizeof(item_od_obj_t));

}  // namespace
