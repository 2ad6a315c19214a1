// Per-frame cost of the X-ray suppression-and-joining filter (two groups and
// a joint item) and of the object merge, each on 256 detection objects,
// beside a memcpy of the same 256 objects timed in the same loop. Counter:
// x_memcpy, the frame's time over the copy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "qv_test/xray_inputs.h"
#include "subfunc_registry.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kObjects = 256;

// Draws boxes that fit in a 1920 x 1020 area: x runs from 0 to 1800 and a side is at most 120.
// Types are 1 to 4 and scores 0.05 to 0.99. The generator starts from the seed on every call, so
// one build gets the same objects each run.
std::vector<qvpipe_od_object_t> BenchObjects(uint32_t seed, int count) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> position(0, 1800);
  std::uniform_int_distribution<int> side(8, 120);
  std::uniform_int_distribution<int> type(1, 4);
  std::uniform_int_distribution<int> score(5, 99);
  std::vector<qvpipe_od_object_t> objects;
  for (int i = 0; i < count; ++i) {
    const auto x = static_cast<int16_t>(position(random));
    // Halving keeps y within 0 to 900, so the lowest edge is 900 + 120 = 1020.
    const auto y = static_cast<int16_t>(position(random) / 2);
    const qvpipe_rect_s16_t rect = {x, y, static_cast<int16_t>(x + side(random)),
                                    static_cast<int16_t>(y + side(random))};
    objects.push_back(qv_test::XrayObject(rect, type(random), score(random) / 100.f));
  }
  return objects;
}

// Makes the sub-function registered under `key`, configures it and times Process on one fixed
// input. The copy runs inside the loop without pausing the timer, so the row's own time covers
// frame plus copy; the frame alone shows only in x_memcpy.
void RunFilter(benchmark::State& state, const char* key, const std::string& params,
               const qv_test::LoaderInput& input) {
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  std::unique_ptr<FuncBase> func(FindSubfuncFactory(key)());
  // `params` is pasted in as the value of alg_params, so it must be a complete JSON object.
  func->ReadConfig(R"({"alg_params": )" + params + "}");
  void* record = func->AllocOutputMem();
  if (record == nullptr) {
    state.SkipWithError("no output record");
    return;
  }
  qvpipe::OperatorDataMap output;
  // The deleter does nothing because the record goes back through ReleaseOutputMem below; a real
  // deleter would release it twice.
  output["filter.od_out"] = std::shared_ptr<void>(record, [](void*) {});
  std::vector<qvpipe_od_object_t> from(kObjects), to(kObjects);
  double frame_seconds = 0.0, copy_seconds = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    func->Process(input.map(), output);
    // Makes the compiler finish pending writes before the clock is read, so that none of the
    // frame's work slips into the copy's share.
    benchmark::ClobberMemory();
    const auto copy_start = Clock::now();
    std::memcpy(to.data(), from.data(), to.size() * sizeof(qvpipe_od_object_t));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto copy_end = Clock::now();
    frame_seconds += std::chrono::duration<double>(copy_start - start).count();
    copy_seconds += std::chrono::duration<double>(copy_end - copy_start).count();
  }
  // A ratio of totals over all iterations: 6 ms of frames against 2 ms of copies gives 3. Without
  // the guard a zero copy time would divide by zero.
  if (copy_seconds > 0.0) state.counters["x_memcpy"] = frame_seconds / copy_seconds;
  // The map drops its pointer before the record is released, so it never refers to freed memory.
  output.clear();
  func->ReleaseOutputMem(record);
}

void BM_XrayNmsTwoGroupsAndJoint(benchmark::State& state) {
  qv_test::LoaderInput input;
  input.Put("od_out", qv_test::XrayOdRecord(BenchObjects(1, kObjects)));
  // The lists name 1 to 4, the same range as the types BenchObjects draws, so objects of each type
  // are present. The joint item's 9 lies outside that range.
  RunFilter(state, "SUBFUNC_XRAY_OBJ_NMS",
            R"({"max_obj_num": 512, "cover_thr": [[[3], 0.8]], "nms_thr": [[[1, 2], 0.5]],
                "joint_item": [[[[1], [4]], 9]]})",
            input);
}
BENCHMARK(BM_XrayNmsTwoGroupsAndJoint);

// Two records of 128 objects each come to 256, exactly max_obj_num. The 64 classified entries
// reuse the rectangles of the first 64 objects of record "a", so each has an exact counterpart
// there.
void BM_XrayMergeTwoRecords(benchmark::State& state) {
  const std::vector<qvpipe_od_object_t> first = BenchObjects(2, kObjects / 2);
  std::vector<qv_test::XrayOcObjectSpec> classes;
  for (int i = 0; i < kObjects / 4; ++i) {
    classes.push_back(
        {first[static_cast<size_t>(i)].rect,
         {qv_test::IntAttr(2, 17), qv_test::IntAttr(174, 1), qv_test::IntAttr(174, 2)}});
  }
  qv_test::LoaderInput input;
  input.Put("od_out", qv_test::XrayOdRecord(first), "a")
      .Put("od_out", qv_test::XrayOdRecord(BenchObjects(3, kObjects / 2)), "b")
      .Put("oc_out", qv_test::XrayOcRecord(classes), "c");
  RunFilter(state, "SUBFUNC_XRAY_OBJ_MERGE", R"({"max_obj_num": 256})", input);
}
BENCHMARK(BM_XrayMergeTwoRecords);

}  // namespace
