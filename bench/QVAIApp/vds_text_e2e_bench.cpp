// The whole text stack per picture: ProcessImageMulti through the real
// framework, graph, business operator, a detection test operator and the
// text-result operator to the process-done callback, then GetResultsV2 and
// ReleaseResults until the picture comes back. Median and p99 latency per
// picture (put to taken), frames per second at 1 and 4 host threads (on
// one handle, and on two handles, two threads each; their ratio to one
// thread), heap allocations per picture, and a memcpy of the picture's
// bytes beside it. The host threads live for the whole run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qv_bench/counting_new.h"
#include "qv_test/temp_dir.h"
#include "vds_bench_host.h"
#include "vds_text_e2e_stack.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPicturesPerThread = 128;

// One or two handles over the test_od graph; the host side of each counts
// what comes back.
class E2eBenchStack {
 public:
  explicit E2eBenchStack(int handles) : hosts_(static_cast<size_t>(handles)) {
    const std::string graph = vds_e2e::WriteTextStackFiles(root_.path(), vds_e2e::Graph::kOd);
    if (!operators_.ok || QVIVS_VDS_Init() != 0) return;
    started_ = true;
    QVIVS_VDS_SetCfgFile(graph.c_str());
    qvivs_vds_text_cap_tag cap;
    std::memset(&cap, 0, sizeof(cap));
    QVIVS_VDS_GetCap(&cap);
    cap.rel_coordinate = 1;
    for (vds_bench::HostCollector& host : hosts_) {
      qvivs_vds_text_handle_tag* block = nullptr;
      if (QVIVS_VDS_CreateHandle(&block, &cap) != 0 || block == nullptr) return;
      blocks_.push_back(block);
      host.Register(block);
    }
  }
  ~E2eBenchStack() {
    for (qvivs_vds_text_handle_tag* block : blocks_) block->DestoryHandle(&block->reserved0[0]);
    if (started_) QVIVS_VDS_UnInit();
    QVIVS_VDS_SetCfgFile(nullptr);
  }
  bool ok() const { return !blocks_.empty() && blocks_.size() == hosts_.size(); }

  size_t handles() const { return hosts_.size(); }
  qvivs_vds_text_handle_tag* block(size_t h) const { return blocks_[h]; }
  vds_bench::HostCollector& host(size_t h) { return hosts_[h]; }
  void Reserve(size_t total) {
    for (vds_bench::HostCollector& host : hosts_) host.Reserve(total, false);
  }

 private:
  qv_test::TempDir root_;
  vds_e2e::TestOperators operators_;
  bool started_ = false;
  std::vector<qvivs_vds_text_handle_tag*> blocks_;
  std::vector<vds_bench::HostCollector> hosts_;
};

// The host threads, started once for the whole run: kMaxFeeders feeders
// and a collector per handle wait for a round, so a round measures the
// pictures' path, not thread starts. Feeder t (t < threads) puts
// kPicturesPerThread pictures, one per call, on handle t % handles_used;
// the collector of each handle in use takes and releases its results.
class HostThreads {
 public:
  HostThreads(E2eBenchStack& stack, std::vector<std::unique_ptr<vds_e2e::HostPicture>>& pictures)
      : stack_(stack), pictures_(pictures) {
    for (int t = 0; t < kMaxFeeders; ++t) workers_.emplace_back([this, t] { Feeder(t); });
    for (size_t h = 0; h < stack_.handles(); ++h) {
      workers_.emplace_back([this, h] { Collector(h); });
    }
  }
  ~HostThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    start_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  HostThreads(const HostThreads&) = delete;
  HostThreads& operator=(const HostThreads&) = delete;

  // One round; the latencies (put to taken) in seconds, added to `out`,
  // and the round's wall time.
  double Round(int threads, size_t handles_used, std::vector<double>& out) {
    per_handle_.assign(stack_.handles(), 0);
    for (int t = 0; t < threads; ++t) {
      per_handle_[static_cast<size_t>(t) % handles_used] += kPicturesPerThread;
    }
    for (size_t h = 0; h < handles_used; ++h) stack_.host(h).Reset(true);
    const auto begin = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads_ = threads;
      handles_used_ = handles_used;
      running_ = threads + static_cast<int>(handles_used);
      ++round_;
    }
    start_.notify_all();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return running_ == 0; });
    }
    for (size_t h = 0; h < handles_used; ++h) {
      const std::vector<double> own = stack_.host(h).Finish(per_handle_[h]);
      out.insert(out.end(), own.begin(), own.end());
    }
    return std::chrono::duration<double>(Clock::now() - begin).count();
  }

  static constexpr int kMaxFeeders = 4;

 private:
  // Waits for the next round this worker takes part in; false at the end.
  bool NextRound(uint64_t& seen, bool (HostThreads::*takes_part)(size_t) const, size_t id) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      start_.wait(lock, [&] { return stop_ || round_ != seen; });
      if (stop_) return false;
      seen = round_;
      if ((this->*takes_part)(id)) return true;
    }
  }
  bool FeederTakesPart(size_t t) const { return static_cast<int>(t) < threads_; }
  bool CollectorTakesPart(size_t h) const { return h < handles_used_; }
  void Left() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) done_.notify_one();
  }
  void Feeder(int t) {
    uint64_t seen = 0;
    while (NextRound(seen, &HostThreads::FeederTakesPart, static_cast<size_t>(t))) {
      const size_t h = static_cast<size_t>(t) % handles_used_;
      qvivs_vds_text_handle_tag* block = stack_.block(h);
      for (int k = 0; k < kPicturesPerThread; ++k) {
        const size_t at = static_cast<size_t>(t * kPicturesPerThread + k);
        qvvis_pic_v2_tag* record = &pictures_[at]->record;
        stack_.host(h).MarkStarted(at);
        block->ProcessImageMulti(block, 1, &record, nullptr);
      }
      Left();
    }
  }
  void Collector(size_t h) {
    uint64_t seen = 0;
    while (NextRound(seen, &HostThreads::CollectorTakesPart, h)) {
      stack_.host(h).Collect(per_handle_[h], 32);
      Left();
    }
  }

  E2eBenchStack& stack_;
  std::vector<std::unique_ptr<vds_e2e::HostPicture>>& pictures_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  // Written under mutex_ before a round starts, read by its workers.
  uint64_t round_ = 0;
  int threads_ = 0;
  size_t handles_used_ = 1;
  int running_ = 0;
  bool stop_ = false;
  std::vector<size_t> per_handle_;
  std::vector<std::thread> workers_;
};

// CPU time of the whole process (every thread), in seconds: what a picture
// costs in cores, which load from elsewhere does not change much.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
  return values[at];
}

// The memcpy peer: the picture's bytes (64x48 NV12) copied once.
double MemcpySecondsPerPicture(const vds_e2e::HostPicture& picture) {
  std::vector<uint8_t> to(picture.planes.size());
  constexpr int kCopies = 20000;
  const auto start = Clock::now();
  for (int i = 0; i < kCopies; ++i) {
    std::memcpy(to.data(), picture.planes.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / kCopies;
}

// The pictures of every feeder; the frame index is the picture's place,
// which the collector reads back.
std::vector<std::unique_ptr<vds_e2e::HostPicture>> MakePictures(E2eBenchStack& stack) {
  const size_t total = static_cast<size_t>(HostThreads::kMaxFeeders * kPicturesPerThread);
  std::vector<std::unique_ptr<vds_e2e::HostPicture>> pictures;
  for (size_t at = 0; at < total; ++at) {
    pictures.push_back(std::make_unique<vds_e2e::HostPicture>(static_cast<int32_t>(at % 2),
                                                              static_cast<int32_t>(at)));
  }
  stack.Reserve(total);
  return pictures;
}

// Frames per second of the one-thread row, for the ratio of the rows after it.
double g_one_thread_frames_per_s = 0.0;

void BM_VdsTextE2e_PutToRelease(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const size_t handles = static_cast<size_t>(state.range(1));
  E2eBenchStack stack(static_cast<int>(handles));
  if (!stack.ok()) {
    state.SkipWithError("the text stack could not be made");
    return;
  }
  std::vector<std::unique_ptr<vds_e2e::HostPicture>> pictures = MakePictures(stack);
  HostThreads host_threads(stack, pictures);
  std::vector<double> latencies;
  host_threads.Round(threads, handles, latencies);  // warm: operators created, pools filled
  latencies.clear();
  latencies.reserve(static_cast<size_t>(threads * kPicturesPerThread) * 64);
  uint64_t allocations = 0;
  double seconds = 0.0;
  size_t pictures_done = 0;
  const double cpu_before = ProcessCpuSeconds();
  for (auto _ : state) {
    const uint64_t before = qv_bench::HeapAllocations().load();
    seconds += host_threads.Round(threads, handles, latencies);
    allocations += qv_bench::HeapAllocations().load() - before;
    pictures_done += static_cast<size_t>(threads * kPicturesPerThread);
  }
  const double cpu_seconds = ProcessCpuSeconds() - cpu_before;
  const double memcpy_seconds = MemcpySecondsPerPicture(*pictures[0]);
  const double median = Percentile(latencies, 0.5);
  const double frames_per_s = seconds > 0.0 ? static_cast<double>(pictures_done) / seconds : 0.0;
  if (threads == 1) g_one_thread_frames_per_s = frames_per_s;
  state.counters["median_us"] = median * 1e6;
  state.counters["p99_us"] = Percentile(latencies, 0.99) * 1e6;
  state.counters["frames_per_s"] = frames_per_s;
  state.counters["cpu_us_per_picture"] =
      pictures_done > 0 ? cpu_seconds * 1e6 / static_cast<double>(pictures_done) : 0.0;
  if (threads > 1 && g_one_thread_frames_per_s > 0.0) {
    state.counters["x_one_thread"] = frames_per_s / g_one_thread_frames_per_s;
  }
  state.counters["allocs_per_picture"] =
      pictures_done > 0 ? static_cast<double>(allocations) / static_cast<double>(pictures_done)
                        : 0.0;
  state.counters["memcpy_ns"] = memcpy_seconds * 1e9;
  state.counters["median_x_memcpy"] = memcpy_seconds > 0.0 ? median / memcpy_seconds : 0.0;
}
// Arguments: host threads, handles.
BENCHMARK(BM_VdsTextE2e_PutToRelease)
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({4, 2})
    ->Args({2, 2})
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The scaling figure on its own: rounds of one thread on one handle and of
// four threads on two handles taken in turn, so that load from elsewhere
// falls on both alike; the ratio of their frames per second and the p99
// of each.
void BM_VdsTextE2e_Scaling4On2(benchmark::State& state) {
  E2eBenchStack stack(2);
  if (!stack.ok()) {
    state.SkipWithError("the text stack could not be made");
    return;
  }
  std::vector<std::unique_ptr<vds_e2e::HostPicture>> pictures = MakePictures(stack);
  HostThreads host_threads(stack, pictures);
  std::vector<double> one, four;
  host_threads.Round(1, 1, one);  // warm both handles
  host_threads.Round(4, 2, four);
  one.clear();
  four.clear();
  double one_seconds = 0.0, four_seconds = 0.0;
  size_t rounds = 0;
  for (auto _ : state) {
    one_seconds += host_threads.Round(1, 1, one);
    four_seconds += host_threads.Round(4, 2, four);
    ++rounds;
  }
  const double one_fps =
      one_seconds > 0.0 ? static_cast<double>(rounds * kPicturesPerThread) / one_seconds : 0.0;
  const double four_fps = four_seconds > 0.0
                              ? static_cast<double>(rounds * 4 * kPicturesPerThread) / four_seconds
                              : 0.0;
  const double ratio = one_fps > 0.0 ? four_fps / one_fps : 0.0;
  const double p99_one = Percentile(one, 0.99) * 1e6;
  const double p99_four = Percentile(four, 0.99) * 1e6;
  state.counters["fps_1t"] = one_fps;
  state.counters["fps_4t2h"] = four_fps;
  state.counters["ratio_4t2h_1t"] = ratio;
  state.counters["p99_us_1t"] = p99_one;
  state.counters["p99_us_4t2h"] = p99_four;
  char label[160];
  std::snprintf(label, sizeof(label),
                "4 threads on 2 handles / 1 thread = %.2fx (target 2.5x), p99 %.0f us vs %.0f us",
                ratio, p99_four, p99_one);
  state.SetLabel(label);
}
BENCHMARK(BM_VdsTextE2e_Scaling4On2)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
