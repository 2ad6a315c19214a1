// The common loader's Load over 256 detections against copying 256 work
// records, and MemTEXT filling 100 lines of 32 characters against a memcpy
// of the codes and objects it writes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "containers/mem_text.h"
#include "dataloaders/dataloader_common.h"
#include "qv_test/loader_inputs.h"

namespace {

// Times two pieces of work, each next to a plain copy that reports the same item count, so the
// items-per-second figures of a pair can be read side by side. The first pair builds detection
// input once and times either Load or the copying of records that Load made. The second pair fills
// a text record through the container and sets that against a memcpy. Building inputs, parsing
// parameters and allocating the record happen before the timed loops.
constexpr int kDetections = 256;

qv_test::LoaderInput DetectionInput() {
  std::vector<qvpipe_od_object_t> objects;
  for (int i = 0; i < kDetections; ++i) {
    // Object 255 gets the values 255, 0, 265 and 10, still inside int16_t, and i % 5 cycles
    // through classes 0 to 4.
    objects.push_back(qv_test::OdObject(
        {static_cast<int16_t>(i), 0, static_cast<int16_t>(i + 10), 10}, i % 5, 0.5f));
  }
  qv_test::LoaderInput input;
  input.Put("frame", qv_test::LoaderPicture(1920, 1080, 0))
      .Put("od_out", qv_test::OdRecord(objects));
  return input;
}

void BM_LoadDetections(benchmark::State& state) {
  DataloaderCOMMON loader;
  const qv_test::LoaderInput input = DetectionInput();
  for (auto _ : state) {
    // The vector is created and destroyed inside the loop, so the time includes freeing the
    // records.
    std::vector<item_in_t> records = loader.Load(input.map());
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * kDetections);
}
BENCHMARK(BM_LoadDetections);

void BM_CopyWorkRecords(benchmark::State& state) {
  DataloaderCOMMON loader;
  // The records come from the loader instead of being default-constructed, so each copy carries
  // what Load puts into them.
  const std::vector<item_in_t> made = loader.Load(DetectionInput().map());
  for (auto _ : state) {
    std::vector<item_in_t> records(made);
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * kDetections);
}
BENCHMARK(BM_CopyWorkRecords);

constexpr int kLines = 100;
constexpr int kCharacters = 32;

void BM_MemTextFill(benchmark::State& state) {
  MemTEXT container;
  rapidjson::Document params;
  params.Parse(R"({"meta_num": 100, "string_length": 32})");
  container.ReadParams(params);
  void* record = container.AllocMem();
  // The entries store this object's address, so it has to outlive them; all 100 share it.
  item_in_t work;
  std::vector<item_alg_t> entries(kLines);
  for (item_alg_t& entry : entries) {
    entry.item = &work;
    entry.oc_result = std::make_shared<item_oc_out_t>();
    // The codes run from 0x4e00 to 0x4e1f, so none of them fits in one byte.
    for (int c = 0; c < kCharacters; ++c) entry.oc_result->cls.push_back({0, 0x4e00 + c, 0.9f});
  }
  for (auto _ : state) {
    // Clearing is part of the timed work: the same record is reused, so each iteration has to
    // start from an empty one.
    container.ClearMem(record);
    for (const item_alg_t& entry : entries) container.GetResultFromItem(entry, record);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  container.FreeMem(record);
}
BENCHMARK(BM_MemTextFill);

// What the fill writes: the codes, the zeroing of them, and the objects.
constexpr size_t kTextBytes = kLines * (2 * kCharacters * 4 + sizeof(qvpipe_oc_object_t));

void BM_MemcpyTextBytes(benchmark::State& state) {
  // Each line counts 2 * 32 * 4 = 256 bytes for its codes plus one object struct.
  std::vector<char> from(kTextBytes, 1);
  std::vector<char> to(kTextBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kTextBytes);
    benchmark::ClobberMemory();
  }
  // Counts lines, not bytes, to match the fill case.
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_MemcpyTextBytes);

}  // namespace
