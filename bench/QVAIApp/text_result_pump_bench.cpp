// Per-result cost of the result path: the pump taking framework results into
// slots, the host's collection and its release (the result given back to the
// framework), beside a memcpy of the result record each slot copies.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adapter/text_recognition/text_adapter.h"
#include "fake_qvai.h"
#include "qv_test/temp_dir.h"
#include "qv_test/text_records.h"
#include "qvivs_vds.h"

namespace {

using Clock = std::chrono::steady_clock;
using Slot = qvivs_vds_text_result_tag;

// A started library with one handle of 64 slots and camera 1 attached.
class ResultBenchHandle {
 public:
  // enable_sp is spliced into the configuration text as a number, which makes it the one
  // difference between the two benchmark families. The files are written before the handle is
  // created from them.
  explicit ResultBenchHandle(int enable_sp) {
    fake_.keep_puts = false;
    mkdir((dir_.path() + "/cfg").c_str(), 0755);
    graph_ = dir_.Write("cfg/graph.json", "{}");
    fake_.conf_path = dir_.Write("cfg/text.json",
                                 R"({"text_recognition": {"que_length": 64, "text_func": )"
                                 R"([{"func_type": 5, "op_list": ["ocr"], "enable_sp": )" +
                                     std::to_string(enable_sp) + "}]}}");
    QVIVS_VDS_Init();
    qvivs_vds_text_cap_tag cap{};
    // The path points into graph_, a member, so the string outlives this constructor's local cap.
    cap.cfg_file = graph_.c_str();
    QVIVS_VDS_CreateHandle(&block_, &cap);
    adapter_ = text_adapter::AdapterOfBlock(block_);
    if (adapter_ != nullptr) {
      // Camera 1 is entered straight into the adapter's maps instead of through an attach call.
      // Function 5 is the func_type configured above, and BenchResult puts camera 1 in its
      // results.
      adapter_->camera_funcs[1] = {5};
      adapter_->rule_funcs[1] = 9;
    }
  }
  ~ResultBenchHandle() {
    // The adapter is torn down while the library is still started.
    text_adapter::TeardownTextAdapter(adapter_);
    QVIVS_VDS_UnInit();
  }
  bool ok() const { return adapter_ != nullptr; }
  // Queues the framework results, pumps them, collects and releases them all.
  bool Round(const std::vector<void*>& results, std::vector<Slot*>* slots) {
    // The fake framework's queue is refilled with the same pointers each round, so no result has
    // to be built inside the timed part.
    fake_.results.assign(results.begin(), results.end());
    if (text_adapter::TextProcDataCb(adapter_, static_cast<unsigned int>(results.size())) != 0) {
      return false;
    }
    // room goes in as the capacity of slots and comes back as the number filled. With 8 results
    // queued it enters as 8 and has to return as 8, or the round counts as failed.
    int room = static_cast<int>(slots->size()), complete = 0;
    if (block_->GetResultsV2(block_, &room, slots->data(), &complete) != 0) return false;
    if (room != static_cast<int>(results.size())) return false;
    // Giving back as many slots as were taken lets the 64 slots last for any number of rounds.
    return block_->ReleaseResults(block_, room, slots->data()) == 0;
  }
  // Empties the fake framework's two lists between rounds; the caller does this after reading the
  // clock, so it is not part of the measured time.
  void Forget() {
    fake_.result_requests.clear();
    fake_.released_results.clear();
  }

 private:
  vds_test::FakeQvai fake_;
  qv_test::TempDir dir_;
  std::string graph_;
  qvivs_vds_text_handle_tag* block_ = nullptr;
  text_adapter::TextAdapter* adapter_ = nullptr;
};

// A framework result of one picture, without alerts.
struct BenchResult {
  // tree points at picture, which is declared first and therefore destroyed last.
  explicit BenchResult(int32_t index) : picture(1, index) {
    tree.get()->size = 156;
    tree.get()->camera_id = 1;
    tree.get()->frame_index = static_cast<uint32_t>(index);
    tree.get()->picture = picture.get();
  }
  qv_test::TextPicture picture;
  qv_test::TextResultTree tree;
};

void RunResultBench(benchmark::State& state, int enable_sp) {
  const int count = static_cast<int>(state.range(0));
  ResultBenchHandle handle(enable_sp);
  if (!handle.ok()) {
    state.SkipWithError("handle creation failed");
    return;
  }
  std::vector<std::unique_ptr<BenchResult>> owned;
  std::vector<void*> results;
  for (int i = 0; i < count; ++i) {
    // Each result is allocated separately, so the raw pointers collected in results stay valid
    // while owned grows.
    owned.push_back(std::make_unique<BenchResult>(i));
    results.push_back(owned.back()->tree.get());
  }
  // Its size doubles as the room offered to the collection call, hence exactly one slot per
  // result.
  std::vector<Slot*> slots(static_cast<size_t>(count));
  std::vector<uint8_t> from(static_cast<size_t>(count) * sizeof(qvivs_detect_result_tag), 1),
      to(from.size());
  double timed = 0.0, copied = 0.0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!handle.Round(results, &slots)) state.SkipWithError("round failed");
    timed += std::chrono::duration<double>(Clock::now() - start).count();
    handle.Forget();
    auto copy_start = Clock::now();
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    copied += std::chrono::duration<double>(Clock::now() - copy_start).count();
  }
  // A round handles count results: 100 iterations of 32 make 3200, and the summed time is divided
  // by that.
  const double done = static_cast<double>(state.iterations()) * count;
  state.counters["ns_per_result"] = timed * 1e9 / done;
  // Both sums cover the same number of rounds and results, so their quotient needs no scaling; the
  // test avoids dividing by zero.
  if (copied > 0.0) state.counters["x_memcpy"] = timed / copied;
}

void BM_ResultPumpGetRelease(benchmark::State& state) { RunResultBench(state, 0); }
void BM_ResultPumpGetReleaseSp(benchmark::State& state) { RunResultBench(state, 1); }

// The largest batch, 32, stays below the handle's 64 slots, so a round fits without waiting for a
// release.
BENCHMARK(BM_ResultPumpGetRelease)->Arg(1)->Arg(8)->Arg(32)->UseRealTime();
BENCHMARK(BM_ResultPumpGetReleaseSp)->Arg(1)->Arg(8)->Arg(32)->UseRealTime();

}  // namespace
