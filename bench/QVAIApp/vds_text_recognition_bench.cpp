// Text recognition per picture through the exported interface: two-line
// 128x64 NV12 pictures from ProcessImageMulti through the framework, the
// detector and recogniser operators on the stand-in, the test sub-function
// and the text-result operator to the taken result. Median and p99 per
// picture (put to taken, one picture per camera in flight) and frames per
// second with one and two cameras (one host thread each), beside the stand-in's summed invoke time for the
// same pictures (the difference is the host stack's cost), heap allocations
// per picture after warm-up, and a memcpy of the picture's bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform_sim/sim_control.h"
#include "qv_bench/counting_new.h"
#include "qvivs_pic_img.h"
#include "vds_bench_host.h"
#include "vds_text_recognition_stack.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecPicturesPerCamera = 32;

class RecBenchStack {
 public:
  RecBenchStack() {
    const std::string graph = vds_rec::WriteRecognitionFiles(root_);
    if (!func_.ok || QVIVS_VDS_Init() != 0) return;
    started_ = true;
    QVIVS_VDS_SetCfgFile(graph.c_str());
    qvivs_vds_text_cap_tag cap;
    std::memset(&cap, 0, sizeof(cap));
    QVIVS_VDS_GetCap(&cap);
    cap.rel_coordinate = 0;
    if (QVIVS_VDS_CreateHandle(&block_, &cap) != 0) block_ = nullptr;
    if (block_ == nullptr) return;
    host_.Register(block_);
  }
  ~RecBenchStack() {
    pictures.clear();
    if (block_ != nullptr) block_->DestoryHandle(&block_->reserved0[0]);
    if (started_) QVIVS_VDS_UnInit();
    QVIVS_VDS_SetCfgFile(nullptr);
  }
  bool ok() const { return block_ != nullptr; }

  // Two-line pictures, kRecPicturesPerCamera per camera; the frame index is
  // the picture's place.
  bool MakePictures(int cameras) {
    const std::vector<vds_rec::TextLine> lines = {{"HOOK42", 8, 6}, {"0OQD8B", 30, 38}};
    for (int at = 0; at < cameras * kRecPicturesPerCamera; ++at) {
      pictures.push_back(
          std::make_unique<vds_rec::DevicePicture>(at / kRecPicturesPerCamera, at, lines));
      if (!pictures.back()->ok()) return false;
    }
    host_.Reserve(pictures.size(), true);
    return true;
  }

  // Each camera's thread feeds its pictures one per call, each after the
  // previous one's result was taken, while a collector takes and releases;
  // the latencies (put to taken) in seconds.
  std::vector<double> Round(int cameras) {
    const size_t total = pictures.size();
    host_.Reset(false);
    std::thread collector([&] { host_.Collect(total, 8); });
    std::vector<std::thread> feeders;
    for (int camera = 0; camera < cameras; ++camera) {
      feeders.emplace_back([&, camera] {
        for (int k = 0; k < kRecPicturesPerCamera; ++k) {
          const size_t at = static_cast<size_t>(camera * kRecPicturesPerCamera + k);
          qvvis_pic_v2_tag* record = &pictures[at]->record;
          host_.MarkStarted(at);
          block_->ProcessImageMulti(block_, 1, &record, nullptr);
          // The next picture goes in when this one's result was taken.
          host_.WaitTaken(at);
        }
      });
    }
    for (std::thread& feeder : feeders) feeder.join();
    collector.join();
    return host_.Finish(total);
  }

  std::vector<std::unique_ptr<vds_rec::DevicePicture>> pictures;

 private:
  qv_test::TempDir root_;
  vds_rec::OcrFuncOperator func_;
  bool started_ = false;
  qvivs_vds_text_handle_tag* block_ = nullptr;
  vds_bench::HostCollector host_;
};

double RecPercentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
  return values[at];
}

// The memcpy peer: the picture's NV12 bytes copied once.
double RecMemcpySeconds(const qvvis_pic_v2_tag& picture) {
  const size_t bytes = static_cast<size_t>(picture.stride) * picture.height * 3 / 2;
  std::vector<uint8_t> to(bytes);
  const auto* from = static_cast<const uint8_t*>(picture.buffer_addr1.addr1);
  constexpr int kCopies = 20000;
  const auto start = Clock::now();
  for (int i = 0; i < kCopies; ++i) {
    std::memcpy(to.data(), from, picture.stride * picture.height);
    std::memcpy(to.data() + picture.stride * picture.height, picture.buffer_addr1.addr2,
                bytes - static_cast<size_t>(picture.stride) * picture.height);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / kCopies;
}

void BM_VdsTextRecognition_PutToResult(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  RecBenchStack stack;
  if (!stack.ok() || !stack.MakePictures(cameras)) {
    state.SkipWithError("the recognition stack could not be made");
    return;
  }
  stack.Round(cameras);  // warm: models loaded, pools filled
  std::vector<double> latencies;
  uint64_t allocations = 0, invoke_ns = 0;
  double seconds = 0.0;
  size_t done = 0;
  for (auto _ : state) {
    const uint64_t before = qv_bench::HeapAllocations().load();
    const uint64_t invoke_before = platform_sim::ipu_invoke_time_ns();
    const auto start = Clock::now();
    std::vector<double> round = stack.Round(cameras);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    invoke_ns += platform_sim::ipu_invoke_time_ns() - invoke_before;
    allocations += qv_bench::HeapAllocations().load() - before;
    latencies.insert(latencies.end(), round.begin(), round.end());
    done += stack.pictures.size();
  }
  const double memcpy_seconds = RecMemcpySeconds(stack.pictures[0]->record);
  const double median = RecPercentile(latencies, 0.5);
  const double per = done > 0 ? 1.0 / static_cast<double>(done) : 0.0;
  state.counters["median_us"] = median * 1e6;
  state.counters["p99_us"] = RecPercentile(latencies, 0.99) * 1e6;
  state.counters["frames_per_s"] = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
  state.counters["invoke_us_per_picture"] = static_cast<double>(invoke_ns) * 1e-3 * per;
  state.counters["allocs_per_picture"] = static_cast<double>(allocations) * per;
  state.counters["memcpy_ns"] = memcpy_seconds * 1e9;
  state.counters["median_x_memcpy"] = memcpy_seconds > 0.0 ? median / memcpy_seconds : 0.0;
}
BENCHMARK(BM_VdsTextRecognition_PutToResult)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
