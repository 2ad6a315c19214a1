// The character attribute and form steps on a record of 64 objects against a
// memcpy of the same bytes: string attribute grouping (PostProcess) and
// writing (PostProcessWithQvpipe), the integer attribute writer, the circle
// small-character judgement, form location and form position.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "business_steps/biz_form.h"
#include "business_steps/biz_mt4_attr_string.h"
#include "business_steps/biz_mt_attr.h"
#include "records/qvpipe_output_records.h"

namespace {

// Vectors, record counts and byte rates are derived from this count, but the 64 in the benchmark
// names is plain text and would not follow a change.
constexpr size_t kObjects = 64;

std::vector<item_od_obj_t> RandomChars(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> x(800, 1100);
  std::uniform_int_distribution<int> y(400, 700);
  std::uniform_int_distribution<int> size(6, 40);
  std::uniform_int_distribution<int> cls(0, 127);
  std::vector<item_od_obj_t> chars(kObjects);
  for (auto& o : chars) {
    o = item_od_obj_t{};
    const int l = x(rng);
    const int t = y(rng);
    // Braced initialisers are evaluated left to right, so the width is drawn before the height.
    // Reordering these draws changes the generated set.
    o.rect = qvivs_image_rect_t{{static_cast<int16_t>(l), static_cast<int16_t>(t)},
                                {static_cast<int16_t>(l + size(rng)),
                                 static_cast<int16_t>(t + size(rng))}};
    // Labels stay in 0..127, so each one has an entry in the 128-entry table from Identity().
    o.label = cls(rng);
    o.confidence = 0.5f;
  }
  return chars;
}

std::vector<int32_t> Identity() {
  std::vector<int32_t> table(128);
  for (int32_t i = 0; i < 128; ++i) table[static_cast<size_t>(i)] = i;
  return table;
}

// A record of 64 objects whose first attribute is a string (or integer) one.
struct AttrObjects {
  // The pristine objects. Restore() copies them over `objects`, which is the array the step works
  // on.
  std::vector<qvpipe_od_object_t> source;
  std::vector<qvpipe_od_object_t> objects;
  std::vector<qvpipe_attr_string_t> strings;
  std::vector<qvpipe_attr_sint32_t> integers;
  std::vector<char> texts;
  // One pointer slot per object. Each attr_array points at its slot, and the slot points into
  // `strings` or `integers`, so none of these vectors may be resized after construction.
  std::vector<void*> arrays;
  qvpipe_output_od_t record{};

  // Both kinds of attribute are filled in for each object, and `integer` only picks which one the
  // slot points to. The record has no objects until Restore() has run.
  explicit AttrObjects(bool integer)
      : source(kObjects), objects(kObjects), strings(kObjects), integers(kObjects),
        texts(kObjects * 8), arrays(kObjects) {
    record.size = QVPIPE_OUTPUT_OD_SIZE;
    record.struct_type = QVPIPE_STRUCT_TYPE_OD;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> cls(0, 127);
    for (size_t i = 0; i < kObjects; ++i) {
      strings[i] = qvpipe_attr_string_t{};
      strings[i].struct_type = QVPIPE_ATTR_TYPE_STRING;
      // Each text owns 8 bytes of the shared buffer: object 3 uses bytes 24 to 31.
      strings[i].text = &texts[i * 8];
      integers[i] = qvpipe_attr_sint32_t{};
      integers[i].struct_type = QVPIPE_ATTR_TYPE_SINT32;
      arrays[i] = integer ? static_cast<void*>(&integers[i]) : static_cast<void*>(&strings[i]);
      source[i] = qvpipe_od_object_t{};
      source[i].attr_array = &arrays[i];
      source[i].attr_num = 1;
      // Integer records cycle through sub types 0..3, 16 objects each, to match the four-entry
      // tables of that benchmark. String records draw from 0..127 to match the 128-entry tables.
      source[i].sub_type = integer ? static_cast<int32_t>(i % 4) : cls(rng);
      source[i].coarse_type = source[i].sub_type;
    }
  }
  // Puts back the object array and the count. The copy is shallow: attributes and texts are shared
  // with `source`, so whatever a step writes into them stays for the next run.
  void Restore() {
    std::memcpy(objects.data(), source.data(), kObjects * sizeof(qvpipe_od_object_t));
    record.objects = objects.data();
    record.num = static_cast<int32_t>(kObjects);
  }
};

void BM_MtAttrStringPostProcess64(benchmark::State& state) {
  BizMTATTRSTRING step;
  step.sub_type = Identity();
  const std::vector<item_od_obj_t> chars = RandomChars(1);
  std::vector<item_in_t> items(1);
  items[0].rect = qvivs_image_rect_t{{0, 0}, {1920, 1080}};
  std::vector<item_alg_t> entries(1);
  entries[0].item = &items[0];
  // The result is allocated once, outside the loop, so the timed part does not pay for creating
  // it.
  entries[0].od_result = std::make_shared<item_od_out_t>();
  std::vector<void*> none;
  for (auto _ : state) {
    // Each run starts again from the same 64 characters. This copy is inside the timed loop and so
    // is part of the measured time.
    entries[0].od_result->objs = chars;
    step.PostProcess(entries);
    step.PostProcessWithQvpipe(none);  // resets the call's counters
    benchmark::DoNotOptimize(entries[0].od_result->objs.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kObjects * sizeof(item_od_obj_t)));
}
BENCHMARK(BM_MtAttrStringPostProcess64);

void BM_MtAttrStringOutputs64(benchmark::State& state) {
  BizMTATTRSTRING step;
  step.sub_type = Identity();
  // 128 entries, one for each sub type that AttrObjects(false) can draw.
  step.coarse_type.assign(128, 1);
  step.handler = &BizMTATTRSTRING::AsciiHandler;
  step.compact_flag = 1;
  AttrObjects out(false);
  std::vector<void*> outputs = {&out.record};
  for (auto _ : state) {
    // The restore is timed together with the step, so each result includes one memcpy of the 64
    // objects.
    out.Restore();
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(out.record.num);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kObjects * sizeof(qvpipe_od_object_t)));
}
BENCHMARK(BM_MtAttrStringOutputs64);

void BM_MtAttrSint32Outputs64(benchmark::State& state) {
  BizMTATTRSINT32 step;
  // Four entries in each list, in line with the sub types 0..3 that AttrObjects(true) hands out.
  step.label = {10, 11, 12, 13};
  step.value = {5, 6, 7, 8};
  step.sub_type = {0, 1, 2, 3};
  step.coarse_type = {0, 1, 2, 3};
  AttrObjects out(true);
  std::vector<void*> outputs = {&out.record};
  for (auto _ : state) {
    out.Restore();
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(out.record.num);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kObjects * sizeof(qvpipe_od_object_t)));
}
BENCHMARK(BM_MtAttrSint32Outputs64);

// Differs from the BizMTATTRSTRING case in that only PostProcess runs in the loop, the item keeps
// its default rectangle, and seed 2 gives another set of characters.
void BM_Mt4AttrStringPostProcess64(benchmark::State& state) {
  BizMT4ATTRSTRING step;
  step.sub_type = Identity();
  const std::vector<item_od_obj_t> chars = RandomChars(2);
  std::vector<item_in_t> items(1);
  std::vector<item_alg_t> entries(1);
  entries[0].item = &items[0];
  entries[0].od_result = std::make_shared<item_od_out_t>();
  for (auto _ : state) {
    entries[0].od_result->objs = chars;
    step.PostProcess(entries);
    benchmark::DoNotOptimize(entries[0].od_result->objs.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kObjects * sizeof(item_od_obj_t)));
}
BENCHMARK(BM_Mt4AttrStringPostProcess64);

// 64 marks: a form of five, an inner and an outer frame, the rest content.
struct FormObjects {
  std::vector<qvpipe_od_object_t> source;
  std::vector<qvpipe_od_object_t> objects;
  // Four points per object: object i owns points[4 * i] to points[4 * i + 3].
  std::vector<qvpipe_point_s16_t> points;
  qvpipe_output_od_t record{};

  // With `position` false, all sub types are 0 and the boxes are 20 x 20 apart from the two
  // frames. With it true, sub types vary and those of 10 get 300 x 300 boxes.
  explicit FormObjects(bool position) : source(kObjects), objects(kObjects), points(kObjects * 4) {
    record.size = QVPIPE_OUTPUT_OD_SIZE;
    record.struct_type = QVPIPE_STRUCT_TYPE_OD;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> xy(0, 900);
    std::uniform_int_distribution<int> kind(0, 11);
    for (size_t i = 0; i < kObjects; ++i) {
      qvpipe_od_object_t& o = source[i];
      o = qvpipe_od_object_t{};
      const int x = xy(rng);
      const int y = xy(rng);
      o.rect = qvpipe_rect_s16_t{static_cast<int16_t>(x), static_cast<int16_t>(y),
                                 static_cast<int16_t>(x + 20), static_cast<int16_t>(y + 20)};
      o.detect_id = static_cast<int32_t>(i + 1);
      // Confidences rise from 0.5 to 0.563 in steps of 0.001, so no two objects tie.
      o.confidence = 0.5f + 0.001f * static_cast<float>(i);
      // Objects 0 to 4 get the types 0, 1, 1, 1, 2. The rest cycle through 2..4: object 7 gets 2 +
      // 7 % 3 = 3.
      o.coarse_type = i < 5 ? (i == 0 ? 0 : (i == 4 ? 2 : 1)) : 2 + static_cast<int32_t>(i % 3);
      // Objects 0, 10, ... 60 are given 10 without drawing a number. The others draw from 0..11
      // and can also land on 10, which is why the next test looks at the sub type and not at the
      // index.
      o.sub_type = position ? (i % 10 == 0 ? 10 : kind(rng)) : 0;
      if (position && o.sub_type == 10) {
        o.rect = qvpipe_rect_s16_t{static_cast<int16_t>(x), static_cast<int16_t>(y),
                                   static_cast<int16_t>(x + 300), static_cast<int16_t>(y + 300)};
      }
    }
    // Set after the loop because it replaces the types and boxes that objects 5 and 6 were given
    // there. Both frames start at the origin, and the 900 one lies inside the 950 one.
    source[5].coarse_type = 3;
    source[5].rect = qvpipe_rect_s16_t{0, 0, 900, 900};
    source[6].coarse_type = 4;
    source[6].rect = qvpipe_rect_s16_t{0, 0, 950, 950};
  }
  void Restore() {
    std::memcpy(objects.data(), source.data(), kObjects * sizeof(qvpipe_od_object_t));
    // Has to follow the memcpy, which overwrites `points` with the null pointers held in `source`.
    for (size_t i = 0; i < kObjects; ++i) objects[i].points = &points[i * 4];
    record.objects = objects.data();
    record.num = static_cast<int32_t>(kObjects);
  }
};

void BM_FormLocation64(benchmark::State& state) {
  BizFORMLOCATION step;
  // The plain variant: sub types are all 0, so only coarse types, boxes and confidences tell the
  // marks apart.
  FormObjects marks(false);
  std::vector<void*> outputs = {&marks.record};
  for (auto _ : state) {
    marks.Restore();
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(marks.record.num);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kObjects * sizeof(qvpipe_od_object_t)));
}
BENCHMARK(BM_FormLocation64);

void BM_FormPosition64(benchmark::State& state) {
  BizFORMPOSITION step;
  // The variant with mixed sub types and the large boxes for sub type 10.
  FormObjects marks(true);
  std::vector<void*> outputs = {&marks.record};
  for (auto _ : state) {
    marks.Restore();
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(marks.record.num);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kObjects * sizeof(qvpipe_od_object_t)));
}
BENCHMARK(BM_FormPosition64);

// The reference: a memcpy of the bytes each case reads.
void BM_MemcpyCharForm(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> from(bytes, 1);
  std::vector<uint8_t> to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    // Together with DoNotOptimize on the pointer, this makes the compiler treat the copied bytes
    // as observed, so the memcpy cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
// Two sizes, one per object type: the PostProcess cases handle item_od_obj_t, the record cases
// qvpipe_od_object_t.
BENCHMARK(BM_MemcpyCharForm)
    ->Arg(kObjects * sizeof(item_od_obj_t))
    ->Arg(kObjects * sizeof(qvpipe_od_object_t));

}  // namespace
