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
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform_sim/sim_control.h"
#include "qv_bench/counting_new.h"
#include "qvivs_pic_img.h"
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
    qvivs_vds_process_done_reg_tag done{&RecBenchStack::Done, this};
    qvivs_vds_release_image_reg_tag release{&RecBenchStack::Returned, this};
    block_->RegProcessDoneCallBack(block_, &done);
    block_->RegReleaseImageCallBack(block_, &release);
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
    started_at_.resize(pictures.size());
    taken_.resize(pictures.size());
    latencies_.reserve(pictures.size());
    just_taken_.reserve(8);
    return true;
  }

  // Each camera's thread feeds its pictures one per call, each after the
  // previous one's result was taken, while a collector takes and releases;
  // the latencies (put to taken) in seconds.
  std::vector<double> Round(int cameras) {
    const size_t total = pictures.size();
    latencies_.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::fill(taken_.begin(), taken_.end(), 0);
      returned_ = 0;
      announced_ = 0;
    }
    std::thread collector([&] { Collect(total); });
    std::vector<std::thread> feeders;
    for (int camera = 0; camera < cameras; ++camera) {
      feeders.emplace_back([&, camera] {
        for (int k = 0; k < kRecPicturesPerCamera; ++k) {
          const size_t at = static_cast<size_t>(camera * kRecPicturesPerCamera + k);
          qvvis_pic_v2_tag* record = &pictures[at]->record;
          started_at_[at] = Clock::now();
          block_->ProcessImageMulti(block_, 1, &record, nullptr);
          // The next picture goes in when this one's result was taken.
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [&] { return taken_[at] != 0; });
        }
      });
    }
    for (std::thread& feeder : feeders) feeder.join();
    collector.join();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return returned_ >= total; });
    return latencies_;
  }

  std::vector<std::unique_ptr<vds_rec::DevicePicture>> pictures;

 private:
  static int Done(void* user) {
    auto* stack = static_cast<RecBenchStack*>(user);
    {
      std::lock_guard<std::mutex> lock(stack->mutex_);
      ++stack->announced_;
    }
    stack->changed_.notify_all();
    return 0;
  }
  static int Returned(void* user, qvvis_pic_v2_tag**, int count) {
    auto* stack = static_cast<RecBenchStack*>(user);
    {
      std::lock_guard<std::mutex> lock(stack->mutex_);
      stack->returned_ += static_cast<size_t>(count);
    }
    stack->changed_.notify_all();
    return 0;
  }
  void Collect(size_t total) {
    size_t taken_total = 0, seen = 0;
    qvivs_vds_text_result_tag* slots[8];
    while (taken_total < total) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return announced_ > seen; });
        seen = announced_;
      }
      for (;;) {
        int room = 8, complete = 0;
        if (block_->GetResultsV2(block_, &room, slots, &complete) != 0 || room <= 0) break;
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < room; ++i) {
          const size_t at = static_cast<size_t>(slots[i]->result.frame_index);
          if (at < started_at_.size()) {
            latencies_.push_back(std::chrono::duration<double>(now - started_at_[at]).count());
            just_taken_.push_back(at);
          }
        }
        block_->ReleaseResults(block_, room, slots);
        taken_total += static_cast<size_t>(room);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          for (size_t at : just_taken_) taken_[at] = 1;
        }
        just_taken_.clear();
        changed_.notify_all();
      }
    }
  }

  qv_test::TempDir root_;
  vds_rec::OcrFuncOperator func_;
  bool started_ = false;
  qvivs_vds_text_handle_tag* block_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t returned_ = 0;
  size_t announced_ = 0;
  std::vector<Clock::time_point> started_at_;
  std::vector<double> latencies_;   // collector thread only
  std::vector<size_t> just_taken_;  // collector thread only
  std::vector<char> taken_;         // under mutex_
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
