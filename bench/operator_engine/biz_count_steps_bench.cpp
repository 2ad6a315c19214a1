// The class mapping with integer attributes and the count fusion on their
// per-frame loads, each timed beside a memcpy of the bytes it reads and
// writes (x_memcpy): BizTYPEMAPATTRSINT on an object list of 256 objects
// (two attributes each) and on a 1920 x 1080 class mask; BizSALMONCOUNT on
// a classification record of 256 objects.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "business_steps/biz_count_belt.h"
#include "business_steps/biz_type_map_attr_sint.h"
#include "qv_bench/memcpy_ratio.h"
#include "records/qvpipe_payload_records.h"

namespace {

constexpr int32_t kObjects = 256;
// Object types and attribute values are drawn from 0..7, and the class tables below have one entry
// for each of them.
constexpr int32_t kClasses = 8;

// Records of `kObjects` objects, each with two integer attributes.
struct CountBenchObjects {
  // Builds an object record and a classification record over the same attributes: entry i of both
  // lists points at slots 2 * i and 2 * i + 1, so object 3 has slots 6 and 7. A step that changes
  // an attribute through one record changes it for the other too.
  CountBenchObjects() : attributes(2 * kObjects), slots(2 * kObjects) {
    std::mt19937 rng(256);
    for (size_t i = 0; i < attributes.size(); ++i) {
      attributes[i] = qvpipe_attr_sint32_t{};
      attributes[i].size = QVPIPE_ATTR_SINT32_SIZE;
      attributes[i].struct_type = QVPIPE_ATTR_TYPE_SINT32;
      attributes[i].value = static_cast<int32_t>(rng() % kClasses);
      attributes[i].confidence = static_cast<float>(rng() % 100) / 100.0f;
      // The slots hold addresses inside `attributes`, so that vector must keep its size from here
      // on.
      slots[i] = &attributes[i];
    }
    od_objects.resize(kObjects);
    oc_objects.resize(kObjects);
    for (int32_t i = 0; i < kObjects; ++i) {
      qvpipe_od_object_t& od = od_objects[static_cast<size_t>(i)];
      od = qvpipe_od_object_t{};
      od.coarse_type = static_cast<int32_t>(rng() % kClasses);
      od.sub_type = static_cast<int32_t>(rng() % kClasses);
      od.confidence = 0.5f;
      od.attr_array = &slots[static_cast<size_t>(2 * i)];
      od.attr_num = 2;
      qvpipe_oc_object_t& oc = oc_objects[static_cast<size_t>(i)];
      oc = qvpipe_oc_object_t{};
      oc.attr_array = &slots[static_cast<size_t>(2 * i)];
      oc.attr_num = 2;
    }
    od_record.size = QVPIPE_OUTPUT_OD_SIZE;
    od_record.struct_type = QVPIPE_STRUCT_TYPE_OD;
    // Taken after the resize above. Resizing the object lists later would leave the records
    // pointing at freed storage.
    od_record.objects = od_objects.data();
    od_record.num = kObjects;
    oc_record.size = QVPIPE_OUTPUT_OC_SIZE;
    oc_record.struct_type = QVPIPE_STRUCT_TYPE_OC;
    oc_record.meta_attr = oc_objects.data();
    oc_record.obj_num = kObjects;
  }
  // Counts the 256 detection objects and all 512 attributes, but not the pointer slots or the
  // classification objects.
  size_t Bytes() const {
    return sizeof(qvpipe_od_object_t) * od_objects.size() +
           sizeof(qvpipe_attr_sint32_t) * attributes.size();
  }

  std::vector<qvpipe_attr_sint32_t> attributes;
  std::vector<void*> slots;
  std::vector<qvpipe_od_object_t> od_objects;
  std::vector<qvpipe_oc_object_t> oc_objects;
  qvpipe_output_od_t od_record{};
  qvpipe_output_oc_t oc_record{};
};

// A class permutation, so that repeated runs stay within the tables.
std::vector<int32_t> CountBenchTable() {
  // A rotation by three: 0 becomes 3, 5 becomes 0 and 7 becomes 2. Results stay in 0..7, and eight
  // applications lead back to the start, as 8 * 3 is a multiple of 8.
  std::vector<int32_t> table;
  for (int32_t v = 0; v < kClasses; ++v) table.push_back((v + 3) % kClasses);
  return table;
}

void BM_TypeMapAttrSintObjects256(benchmark::State& state) {
  BizTYPEMAPATTRSINT step;
  step.coarse.table = CountBenchTable();
  step.sub.table = CountBenchTable();
  step.attr_label = 5;
  for (int32_t v = 0; v < kClasses; ++v) {
    BizAttrEntry entry;
    entry.present = true;
    entry.is_list = true;
    // One entry per class, each a list of two: class 3 gets {3, 4}. The length agrees with
    // mapping_num below and with the two attributes of each object.
    entry.list = {v, v + 1};
    step.values.push_back(entry);
  }
  step.mapping_num = 2;
  // Built once and not restored between runs, so each run works on what the previous one left
  // behind.
  CountBenchObjects objects;
  std::vector<void*> outputs = {&objects.od_record};
  const size_t bytes = objects.Bytes();
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(objects.od_objects.data());
  });
}
BENCHMARK(BM_TypeMapAttrSintObjects256)->Unit(benchmark::kMicrosecond);

void BM_TypeMapAttrSintMask1080p(benchmark::State& state) {
  constexpr int32_t kWidth = 1920;
  constexpr int32_t kHeight = 1080;
  constexpr size_t kBytes = static_cast<size_t>(kWidth) * kHeight;
  BizTYPEMAPATTRSINT step;
  // An entry for each byte value, so no class in the mask falls outside the table. The mapping is
  // its own inverse: 10 gives 245, and 245 gives 10.
  for (int32_t v = 0; v < 256; ++v) step.sub.table.push_back(255 - v);
  std::mt19937 rng(7);
  std::vector<uint8_t> data(kBytes);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng() % 32);
  qvpipe_seg_mask_t mask{};
  mask.width = kWidth;
  mask.height = kHeight;
  // The stride equals the width, so rows have no padding and the 1920 * 1080 = 2073600 bytes of
  // `data` are the whole mask.
  mask.stride = kWidth;
  mask.bits = 8;
  mask.data = data.data();
  qvpipe_output_os_t record{};
  record.size = 128;
  record.struct_type = QVPIPE_STRUCT_TYPE_SEG;
  record.mask = &mask;
  std::vector<void*> outputs = {&record};
  qv_bench::RunAgainstMemcpy(state, kBytes, kBytes, kBytes, [&] {
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(data.data());
  });
}
BENCHMARK(BM_TypeMapAttrSintMask1080p)->Unit(benchmark::kMicrosecond);

void BM_SalmonCountFusion256(benchmark::State& state) {
  BizSALMONCOUNT step;
  step.value_map.table.assign(1024, -1);
  CountBenchObjects objects;
  std::vector<void*> outputs = {&objects.oc_record};
  // Takes in all 256 classification objects but one attribute for each, half of the 512 that
  // exist.
  const size_t bytes = sizeof(qvpipe_oc_object_t) * objects.oc_objects.size() +
                       sizeof(qvpipe_attr_sint32_t) * kObjects;
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(objects.attributes.data());
  });
}
BENCHMARK(BM_SalmonCountFusion256)->Unit(benchmark::kMicrosecond);

}  // namespace
