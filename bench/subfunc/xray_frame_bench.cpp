// Per-picture cost of the X-ray belt chain (tracker, bag cutter, bag frame)
// on two 1920 x 1080 views of a belt with bags scrolling 8 pixels per
// picture, and of the bag cutter alone on the same pictures (fed what the
// tracker reported of each), each beside a memcpy of the two pictures timed
// in the same loop. Counters: x_memcpy (row over copy), x_cutbag (chain
// over the cutter's share of the same loop), frame_us (the bag frame alone,
// microseconds). The chain over the cutter alone is the ratio of the rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "alg_module_log.h"
#include "qv_test/loader_inputs.h"
#include "qv_test/xray_bag_belt.h"
#include "qvivs_sdk.h"
#include "subfunc_registry.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kStep = 8;
constexpr int kPictures = 16;

using DataMaps = std::vector<qvpipe::OperatorDataMap>;

struct ChainBenchNode {
  std::unique_ptr<FuncBase> func;
  DataMaps outputs;
  std::vector<void*> records;

  ChainBenchNode(const char* key, const char* output_key) : func(FindSubfuncFactory(key)()) {
    outputs.resize(2);
    for (auto& map : outputs) {
      records.push_back(func->AllocOutputMem());
      map[output_key] = std::shared_ptr<void>(records.back(), [](void*) {});
    }
  }
  ~ChainBenchNode() {
    outputs.clear();
    for (void* record : records) func->ReleaseOutputMem(record);
  }
};

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Both views of the belt's pictures, in the order the belt shows them.
std::vector<DataMaps> BeltPictures() {
  qv_test::XrayBagBelt belt(kWidth + kStep * kPictures, kHeight);
  for (int b = 0; b < 6; ++b) {
    const int32_t x0 = 40 + 330 * b;
    belt.AddBag({x0, 150 + 20 * b, x0 + 260, 900 - 20 * b, static_cast<uint8_t>(60 + 10 * b)});
  }
  std::vector<DataMaps> pictures(kPictures);
  for (int i = 0; i < kPictures; ++i) {
    for (int view = 0; view < 2; ++view) {
      qv_test::LoaderInput input;
      input.Put("frame", belt.Picture(kStep * (kPictures - i), kWidth, view), "src");
      pictures[i].push_back(input.map());
    }
  }
  return pictures;
}

// The utility SDK and a silent module log for one benchmark.
class ChainBenchScope {
 public:
  ChainBenchScope() : ok_(QVIVS_SDK_Init() == 0) {
    AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  }
  ~ChainBenchScope() {
    if (ok_) QVIVS_SDK_DeInit();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Copies the two pictures' bytes once; returns the seconds it took.
class PictureCopy {
 public:
  double Time() {
    const auto start = Clock::now();
    std::memcpy(to_.data(), from_.data(), to_.size());
    benchmark::DoNotOptimize(to_.data());
    benchmark::ClobberMemory();
    return Seconds(start, Clock::now());
  }

 private:
  std::vector<uint8_t> from_ = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 2, 1);
  std::vector<uint8_t> to_ = std::vector<uint8_t>(from_.size());
};

void BM_XrayBeltChain1080p(benchmark::State& state) {
  ChainBenchScope scope;
  if (!scope.ok()) {
    state.SkipWithError("utility SDK");
    return;
  }
  const std::vector<DataMaps> pictures = BeltPictures();
  ChainBenchNode track("SUBFUNC_XRAY_TRACK", "track.oc_out");
  ChainBenchNode cutbag("SUBFUNC_XRAY_CUTBAG", "cutbag.od_out");
  ChainBenchNode frame("SUBFUNC_XRAY_FRAME", "frame.od_out");
  PictureCopy copy;
  double chain_seconds = 0.0, cut_seconds = 0.0, frame_seconds = 0.0, copy_seconds = 0.0;
  int next = 0;
  for (auto _ : state) {
    DataMaps inputs = pictures[next];
    const auto start = Clock::now();
    track.func->Run(inputs, track.outputs);
    for (int view = 0; view < 2; ++view) {
      inputs[view]["track.oc_out"] = track.outputs[view].begin()->second;
    }
    const auto cut_start = Clock::now();
    cutbag.func->Run(inputs, cutbag.outputs);
    const auto cut_end = Clock::now();
    for (int view = 0; view < 2; ++view) {
      inputs[view]["cutbag.od_out"] = cutbag.outputs[view].begin()->second;
    }
    frame.func->Run(inputs, frame.outputs);
    benchmark::ClobberMemory();
    const auto end = Clock::now();
    copy_seconds += copy.Time();
    chain_seconds += Seconds(start, end);
    cut_seconds += Seconds(cut_start, cut_end);
    frame_seconds += Seconds(cut_end, end);
    next = (next + 1) % kPictures;
  }
  if (copy_seconds > 0.0) state.counters["x_memcpy"] = chain_seconds / copy_seconds;
  if (cut_seconds > 0.0) state.counters["x_cutbag"] = chain_seconds / cut_seconds;
  if (state.iterations() > 0) {
    state.counters["frame_us"] = frame_seconds * 1e6 / static_cast<double>(state.iterations());
  }
}
BENCHMARK(BM_XrayBeltChain1080p)->Unit(benchmark::kMillisecond);

// The cutter alone: a tracker runs over the pictures first (twice, the
// second round as the chain sees them in its loop) and each picture keeps
// the record it got; the loop times only the cutter.
void BM_XrayBeltCutbagAlone1080p(benchmark::State& state) {
  ChainBenchScope scope;
  if (!scope.ok()) {
    state.SkipWithError("utility SDK");
    return;
  }
  // The pictures hold the tracker's records: they go first.
  ChainBenchNode track("SUBFUNC_XRAY_TRACK", "track.oc_out");
  std::vector<DataMaps> pictures = BeltPictures();
  {
    for (int round = 0; round < 2; ++round) {
      for (DataMaps& inputs : pictures) {
        DataMaps outputs(2);
        for (int view = 0; view < 2; ++view) {
          void* record = track.func->AllocOutputMem();
          FuncBase* func = track.func.get();
          outputs[view]["track.oc_out"] =
              std::shared_ptr<void>(record, [func](void* made) { func->ReleaseOutputMem(made); });
        }
        DataMaps frames = inputs;
        for (auto& map : frames) map.erase("track.oc_out");
        track.func->Run(frames, outputs);
        for (int view = 0; view < 2; ++view) {
          inputs[view]["track.oc_out"] = outputs[view]["track.oc_out"];
        }
      }
    }
  }
  ChainBenchNode cutbag("SUBFUNC_XRAY_CUTBAG", "cutbag.od_out");
  PictureCopy copy;
  double cut_seconds = 0.0, copy_seconds = 0.0;
  int next = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    cutbag.func->Run(pictures[next], cutbag.outputs);
    benchmark::ClobberMemory();
    cut_seconds += Seconds(start, Clock::now());
    copy_seconds += copy.Time();
    next = (next + 1) % kPictures;
  }
  if (copy_seconds > 0.0) state.counters["x_memcpy"] = cut_seconds / copy_seconds;
}
BENCHMARK(BM_XrayBeltCutbagAlone1080p)->Unit(benchmark::kMillisecond);

}  // namespace
