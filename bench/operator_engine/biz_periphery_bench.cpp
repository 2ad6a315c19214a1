// The box shunt, split, top-N, class correction, class filter and gauge
// steps on 256 items, detections or objects, each against a memcpy of the
// same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "business_steps/biz_box_steps.h"
#include "business_steps/biz_class_filter.h"
#include "business_steps/biz_gauge.h"
#include "records/qvpipe_output_records.h"
#include "util/record_capacity.h"

namespace {

// Builds seeded synthetic input once per benchmark, then times one step call per round. The copies
// that put input back run inside the timed loop, so their cost is part of each result. Steps that
// work on output records share QuadObjects, whose Restore has to come before the step call. Each
// run reports bytes through SetBytes, and BM_MemcpyPeriphery copies the same byte counts for
// comparison.
constexpr size_t kCount = 256;
// Only the address is used: items get a non-null plane pointer with no picture behind it, so a
// step that reads pixels cannot be timed with them.
char g_plane = 0;

std::vector<item_in_t> RandomItems(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> xy(0, 1700);
  std::uniform_int_distribution<int> size(8, 200);
  std::vector<item_in_t> items(kCount);
  for (auto& item : items) {
    const int x = xy(rng);
    // Halving keeps boxes inside the 1920 x 1080 picture: x ends at 1700 + 200 = 1900 at most, y
    // at 850 + 200 = 1050.
    const int y = xy(rng) / 2;
    item.rect = qvivs_image_rect_t{
        {static_cast<int16_t>(x), static_cast<int16_t>(y)},
        {static_cast<int16_t>(x + size(rng)), static_cast<int16_t>(y + size(rng))}};
    item.image.image_info.width = 1920;
    item.image.image_info.height = 1080;
    item.frame.buffer_addr1.addr1 = &g_plane;
    item.object.confidence = 0.5f;
  }
  return items;
}

std::vector<item_od_obj_t> RandomDetections(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> score(0.0f, 1.0f);
  std::uniform_int_distribution<int> label(0, 2);
  std::vector<item_od_obj_t> objs(kCount);
  for (auto& o : objs) {
    o = item_od_obj_t{};
    // Detections share one box, so only score and label tell them apart.
    o.rect = qvivs_image_rect_t{{10, 10}, {50, 30}};
    o.confidence = score(rng);
    o.label = label(rng);
  }
  return objs;
}

// 256 output objects with four points, half of sub type 5, in a record
// whose pool capacity is twice that.
struct QuadObjects {
  std::vector<qvpipe_od_object_t> source;
  std::vector<qvpipe_od_object_t> objects;
  std::vector<qvpipe_point_s16_t> source_points;
  std::vector<qvpipe_point_s16_t> points;
  // The capacity is registered under this member's address, so a QuadObjects must stay where it
  // was constructed; a copy would have no registration of its own.
  qvpipe_output_od_t record{};

  QuadObjects()
      : source(2 * kCount), objects(2 * kCount), source_points(8 * kCount), points(8 * kCount) {
    record.size = QVPIPE_OUTPUT_OD_SIZE;
    record.struct_type = QVPIPE_STRUCT_TYPE_OD;
    for (size_t i = 0; i < 2 * kCount; ++i) {
      source[i] = qvpipe_od_object_t{};
      // Sub types 5 and 3 alternate, which gives the split and class correction runs 128 matching
      // objects of each kind among the first 256.
      source[i].sub_type = i % 2 == 0 ? 5 : 3;
      source[i].point_num = 4;
      qvpipe_point_s16_t* p = &source_points[i * 4];
      // Widths of 20 to 119 over a height of 40 give ratios from 0.5 to 2.975, on both sides of
      // the 1.5 used in BM_ClassCorrectionOutputs256.
      const int16_t w = static_cast<int16_t>(20 + i % 100);
      p[0] = {0, 0};
      p[1] = {w, 0};
      p[2] = {w, 40};
      p[3] = {0, 40};
    }
    OutputRecordCapacity capacity;
    capacity.objects = static_cast<int32_t>(2 * kCount);
    capacity.points = 4;
    RegisterRecordCapacity(&record, capacity);
  }
  // Pairs with the registration in the constructor, so that no entry outlives the record.
  ~QuadObjects() { DropRecordCapacity(&record); }
  void Restore() {
    std::memcpy(objects.data(), source.data(), kCount * sizeof(qvpipe_od_object_t));
    std::memcpy(points.data(), source_points.data(), kCount * 4 * sizeof(qvpipe_point_s16_t));
    // Has to follow the memcpy, which brings in the null points of source. It covers all 512
    // slots, so an object added past the first 256 has its own four points too; the other fields
    // of those slots keep what the last call left.
    for (size_t i = 0; i < 2 * kCount; ++i) objects[i].points = &points[i * 4];
    record.objects = objects.data();
    record.num = static_cast<int32_t>(kCount);
  }
};

// The byte count is per round. Call this after the loop, once state.iterations() holds the full
// count.
void SetBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_BoxShuntPreProcess256(benchmark::State& state) {
  BizBOXSHUNT step;
  const std::vector<item_in_t> items = RandomItems(1);
  std::vector<item_in_t> work;
  for (auto _ : state) {
    // Items hold strings and vectors, so this is an element-wise copy and can cost more than a
    // flat copy of the same size.
    work = items;
    step.PreProcess(work);
    benchmark::DoNotOptimize(work.data());
  }
  SetBytes(state, kCount * sizeof(item_in_t));
}
BENCHMARK(BM_BoxShuntPreProcess256);

void BM_BoxSplitOutputs256(benchmark::State& state) {
  BizBOXSPLIT step;
  step.split_rule_cls = {5};
  QuadObjects quads;
  std::vector<void*> outputs = {&quads.record};
  for (auto _ : state) {
    quads.Restore();
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(quads.record.num);
  }
  SetBytes(state, kCount * sizeof(qvpipe_od_object_t));
}
BENCHMARK(BM_BoxSplitOutputs256);

void BM_ClassCorrectionOutputs256(benchmark::State& state) {
  BizCLASSCORRECTION step;
  step.w_h_ratio_thre_list = {1.5f, 3.0f};
  step.sub_type_list = {3, 5};
  step.corr_cls_map_list = {4, 6};
  QuadObjects quads;
  std::vector<void*> outputs = {&quads.record};
  for (auto _ : state) {
    quads.Restore();
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(quads.record.num);
  }
  SetBytes(state, kCount * sizeof(qvpipe_od_object_t));
}
BENCHMARK(BM_ClassCorrectionOutputs256);

void BM_BoxTopNPostProcess256(benchmark::State& state) {
  BizBOXTOPN step;
  step.top_num = 50;
  const std::vector<item_od_obj_t> objs = RandomDetections(2);
  std::vector<item_alg_t> entries(1);
  entries[0].od_result = std::make_shared<item_od_out_t>();
  for (auto _ : state) {
    // The step works on this list in place; without the copy a round would start from the list the
    // last one left.
    entries[0].od_result->objs = objs;
    step.PostProcess(entries);
    benchmark::DoNotOptimize(entries[0].od_result->objs.data());
  }
  SetBytes(state, kCount * sizeof(item_od_obj_t));
}
BENCHMARK(BM_BoxTopNPostProcess256);

void BM_ClassFilterPostProcess256(benchmark::State& state) {
  BizCLASSFILTER step;
  step.clsBusiness_list = {"car", "bus", "truck"};
  const std::vector<item_od_obj_t> objs = RandomDetections(3);
  std::vector<item_in_t> items(1);
  items[0].text = L"{\"objectTypeList\": [\"car\", \"truck\"]}";
  std::vector<item_alg_t> entries(1);
  // Points into items, which must not be resized from here on.
  entries[0].item = &items[0];
  entries[0].od_result = std::make_shared<item_od_out_t>();
  for (auto _ : state) {
    entries[0].od_result->objs = objs;
    step.PostProcess(entries);
    benchmark::DoNotOptimize(entries[0].od_result->objs.data());
  }
  SetBytes(state, kCount * sizeof(item_od_obj_t));
}
BENCHMARK(BM_ClassFilterPostProcess256);

void BM_ScaleMarkPreProcess256(benchmark::State& state) {
  Biz2RDODSCALEMARK step;
  const std::vector<item_in_t> items = RandomItems(4);
  std::vector<item_in_t> work = items;
  for (auto _ : state) {
    // Only the boxes are put back, hence the byte count of 256 rectangles below. Other fields the
    // step writes carry over, and the indexing relies on the step keeping all 256 items.
    for (size_t i = 0; i < kCount; ++i) work[i].rect = items[i].rect;
    step.PreProcess(work);
    benchmark::DoNotOptimize(work.data());
  }
  SetBytes(state, kCount * sizeof(qvivs_image_rect_t));
}
BENCHMARK(BM_ScaleMarkPreProcess256);

void BM_GaugeCall256(benchmark::State& state) {
  Biz2RDODGAGE step;
  std::vector<item_in_t> items = RandomItems(5);
  QuadObjects quads;
  std::vector<void*> outputs = {&quads.record};
  for (auto _ : state) {
    quads.Restore();
    // Overrides the 256 set by Restore, so the step starts from an empty record whose object
    // buffer is in place.
    quads.record.num = 0;
    // The second call receives only the record, so anything it needs from the items must be kept
    // in the step by this one. Keep the order and the same step object.
    step.PreProcess(items);
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(quads.record.num);
  }
  SetBytes(state, kCount * sizeof(item_in_t));
}
BENCHMARK(BM_GaugeCall256);

void BM_MemcpyPeriphery(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> from(bytes, 1);
  std::vector<uint8_t> to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, bytes);
}
// One size per record type above: items for shunt and gauge, output objects for split and class
// correction, detections for top-N and class filter, rectangles for scale mark. A benchmark with a
// new byte count needs its size here.
BENCHMARK(BM_MemcpyPeriphery)
    ->Arg(kCount * sizeof(item_in_t))
    ->Arg(kCount * sizeof(qvpipe_od_object_t))
    ->Arg(kCount * sizeof(item_od_obj_t))
    ->Arg(kCount * sizeof(qvivs_image_rect_t));

}  // namespace
