// The whole text stack per picture: ProcessImageMulti through the real
// framework, graph, business operator, a detection test operator and the
// text-result operator to the process-done callback, then GetResultsV2 and
// ReleaseResults until the picture comes back. Median and p99 latency per
// picture (put to taken), frames per second at 1 and 4 host threads (on
// one handle, and on two handles, two threads each), heap
// allocations per picture, and a memcpy of the picture's bytes beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "qv_bench/counting_new.h"
#include "qv_test/temp_dir.h"
#include "vds_bench_host.h"
#include "vds_text_e2e_stack.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPicturesPerThread = 64;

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

  // Feeds `threads` x kPicturesPerThread pictures, one per call, thread t
  // on handle t % handles, while a collector per handle takes and releases;
  // the latencies (put to taken) in seconds.
  std::vector<double> Round(int threads,
                            std::vector<std::unique_ptr<vds_e2e::HostPicture>>& pictures) {
    const size_t handles = hosts_.size();
    std::vector<size_t> per_handle(handles, 0);
    for (int t = 0; t < threads; ++t) {
      per_handle[static_cast<size_t>(t) % handles] += kPicturesPerThread;
    }
    std::vector<std::thread> collectors;
    for (size_t h = 0; h < handles; ++h) {
      hosts_[h].Reset(true);
      collectors.emplace_back([this, h, &per_handle] { hosts_[h].Collect(per_handle[h], 32); });
    }
    std::vector<std::thread> feeders;
    for (int t = 0; t < threads; ++t) {
      feeders.emplace_back([&, t] {
        const size_t h = static_cast<size_t>(t) % handles;
        for (int k = 0; k < kPicturesPerThread; ++k) {
          const size_t at = static_cast<size_t>(t * kPicturesPerThread + k);
          qvvis_pic_v2_tag* record = &pictures[at]->record;
          hosts_[h].MarkStarted(at);
          blocks_[h]->ProcessImageMulti(blocks_[h], 1, &record, nullptr);
        }
      });
    }
    for (std::thread& feeder : feeders) feeder.join();
    for (std::thread& collector : collectors) collector.join();
    std::vector<double> latencies;
    for (size_t h = 0; h < handles; ++h) {
      const std::vector<double> own = hosts_[h].Finish(per_handle[h]);
      latencies.insert(latencies.end(), own.begin(), own.end());
    }
    return latencies;
  }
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

void BM_VdsTextE2e_PutToRelease(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  E2eBenchStack stack(static_cast<int>(state.range(1)));
  if (!stack.ok()) {
    state.SkipWithError("the text stack could not be made");
    return;
  }
  const size_t total = static_cast<size_t>(threads * kPicturesPerThread);
  std::vector<std::unique_ptr<vds_e2e::HostPicture>> pictures;
  for (size_t at = 0; at < total; ++at) {
    // The frame index is the picture's place, which the collector reads back.
    pictures.push_back(std::make_unique<vds_e2e::HostPicture>(static_cast<int32_t>(at % 2),
                                                              static_cast<int32_t>(at)));
  }
  stack.Reserve(total);
  stack.Round(threads, pictures);  // warm: operators created, pools filled
  std::vector<double> latencies;
  latencies.reserve(total * 64);
  uint64_t allocations = 0;
  double seconds = 0.0;
  size_t pictures_done = 0;
  for (auto _ : state) {
    const uint64_t before = qv_bench::HeapAllocations().load();
    const auto start = Clock::now();
    std::vector<double> round = stack.Round(threads, pictures);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    allocations += qv_bench::HeapAllocations().load() - before;
    latencies.insert(latencies.end(), round.begin(), round.end());
    pictures_done += total;
  }
  const double memcpy_seconds = MemcpySecondsPerPicture(*pictures[0]);
  const double median = Percentile(latencies, 0.5);
  state.counters["median_us"] = median * 1e6;
  state.counters["p99_us"] = Percentile(latencies, 0.99) * 1e6;
  state.counters["frames_per_s"] =
      seconds > 0.0 ? static_cast<double>(pictures_done) / seconds : 0.0;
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
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
