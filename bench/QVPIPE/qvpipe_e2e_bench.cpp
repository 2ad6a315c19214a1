// Per-packet latency through the pipe facade: PutData to the output callback
// through three operator nodes in a line (one camera, each operator appends
// one result, operators created first, log at its default mask, time-point
// tracer off), on 4 workers and on 17. Median and p99 with one host thread,
// frames per second with one and with four host threads (on one camera, and
// on four cameras: one host on one of them, or each host on a camera of its
// own), and heap allocations per frame. Beside it the same work on a plain chain of three
// threads joined by locked queues.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "calculator/operator_registry.h"
#include "packet/operator_io.h"
#include "packet/packet.h"
#include "qvivs_sdk.h"
#include "sdk/qvpipe.h"
#include "sdk/qvpipe_control_param.h"
#include "sdk/qvpipe_version.h"

// Every heap allocation of the process is counted, so a run can tell how
// many a frame costs.
#include "qv_bench/counting_new.h"

namespace {

constexpr int kLatencyFrames = 100000;
constexpr int kThroughputFrames = 100000;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Put times and latencies by frame id, sized before the run so that the
// measured path allocates nothing of its own; a counter of finished frames
// that host threads wait on.
class FrameClock {
 public:
  explicit FrameClock(int frames) : put_ns_(frames), latency_ns_(frames) {}

  void Put(int frame_id) { put_ns_[static_cast<size_t>(frame_id)] = NowNs(); }
  void Finish(int frame_id) {
    latency_ns_[static_cast<size_t>(frame_id)] = NowNs() - put_ns_[static_cast<size_t>(frame_id)];
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
    changed_.notify_all();
  }
  void WaitFinished(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return finished_ >= count; });
  }
  // Median and 99th percentile in microseconds.
  std::pair<double, double> Percentiles() {
    std::vector<int64_t> sorted = latency_ns_;
    std::sort(sorted.begin(), sorted.end());
    auto at = [&](double q) {
      return static_cast<double>(sorted[static_cast<size_t>(q * (sorted.size() - 1))]) / 1000.0;
    };
    return {at(0.5), at(0.99)};
  }

 private:
  std::vector<int64_t> put_ns_;
  std::vector<int64_t> latency_ns_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int finished_ = 0;
};

// The three operators: each appends one result to every frame.
struct BenchOpHandle {
  int id = 0;
};
template <int Stage>
struct BenchOperator {
  static int32_t Create(void** handle, void*) {
    *handle = std::make_unique<BenchOpHandle>(BenchOpHandle{Stage}).release();
    return 0;
  }
  static int32_t Destroy(void* handle) {
    std::unique_ptr<BenchOpHandle> owned(static_cast<BenchOpHandle*>(handle));
    return 0;
  }
  static int32_t Control(void*, int32_t, void*) { return 0; }
  static int32_t Process(void*, void*, void* output) {
    for (auto& map : *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output))
      map[Output()] = std::make_shared<int32_t>(Stage);
    return 0;
  }
  static const char* Output() {
    static const char* const kOutputs[] = {"first.out", "second.out", "third.out"};
    return kOutputs[Stage];
  }
  static qvpipe::OperatorFunc Table() {
    qvpipe::OperatorFunc table{};
    table.create = Create;
    table.control = Control;
    table.process = Process;
    table.destroy = Destroy;
    return table;
  }
};

// Four workers, as the camera chip has four cores (the default pool would
// size itself by this machine's processors); 17 to show that idle workers
// cost nothing.
const char kBenchPipelines[] = R"({"graph": [{"graph_name": "line3",
  "business_op_name": "bench", "max_camera_count": CAMERAS, "num_threads": WORKERS, "input_stream": ["frame"],
  "output_stream": ["out"], "node": [
  {"name": "first", "calculator": "CustomizeOp", "input_stream": ["frame"],
   "output_stream": ["s1"], "operator_options": {"type": "b_first", "op_category": "alg",
   "input_name": ["frame"], "output_name": ["first.out"]}},
  {"name": "second", "calculator": "CustomizeOp", "input_stream": ["s1"],
   "output_stream": ["s2"], "operator_options": {"type": "b_second", "op_category": "alg",
   "input_name": ["first.out"], "output_name": ["second.out"]}},
  {"name": "third", "calculator": "CustomizeOp", "input_stream": ["s2"],
   "output_stream": ["out"], "operator_options": {"type": "b_third", "op_category": "alg",
   SHAREDLAST"input_name": ["second.out"], "output_name": ["third.out"]}}]}]})";

std::string WriteBenchPipelines(int workers, int cameras) {
  char path[] = "/tmp/qvpipe_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  std::string text = kBenchPipelines;
  text.replace(text.find("WORKERS"), 7, std::to_string(workers));
  text.replace(text.find("CAMERAS"), 7, std::to_string(cameras));
  // With several cameras the first two nodes run as one copy per camera and
  // the last one serves every camera, joining them into the output.
  text.replace(text.find("SHAREDLAST"), 10, cameras > 1 ? "\"support_multicam\": true, " : "");
  const bool written =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written ? path : "";
}

qvpipe::Packet BenchFrame(int frame_id, int32_t camera_id) {
  const qvpipe::Timestamp timestamp = qvpipe::Timestamp::NextGlobal();
  auto* io = new qvpipe::OperatorIO();
  io->camera_id = camera_id;
  io->frame_id = frame_id;
  io->timestamp = timestamp.Value();
  io->entries.emplace_back("frame", std::make_shared<int32_t>(frame_id));
  return qvpipe::Adopt(io).SetTimestamp(timestamp).SetCameraId(camera_id).SetFrameId(
      static_cast<uint32_t>(frame_id));
}

// A started pipe on the three-node file with its operators created and
// cameras 0 .. Cameras-1 attached; the output callback finishes each frame
// on `clock`.
template <int Workers, int Cameras = 1>
class BenchPipe {
 public:
  explicit BenchPipe(FrameClock* clock) : clock_(clock) {
    ok_ = QVIVS_SDK_Init() == 0;
    path_ = WriteBenchPipelines(Workers, Cameras);
    qvpipe::QvPipe::InitParam param;
    param.proto_file = path_;
    param.graph_name = "line3";
    param.func_table = {{"b_first", BenchOperator<0>::Table()},
                        {"b_second", BenchOperator<1>::Table()},
                        {"b_third", BenchOperator<2>::Table()}};
    param.output_cb = [](std::shared_ptr<void> user, const qvpipe::Packet& packet) {
      static_cast<FrameClock*>(user.get())->Finish(static_cast<int>(packet.frame_id()));
    };
    param.output_user = std::shared_ptr<void>(clock_, [](void*) {});
    param.api_version = QVPIPE_VERSION;
    ok_ = ok_ && pipe_.Initialize(&param).ok();
    std::set<int32_t> cameras;
    for (int32_t camera = 0; camera < Cameras; ++camera) cameras.insert(camera);
    ok_ = ok_ && pipe_.Control(1, &cameras).ok();
    for (const std::string& node : Nodes()) {
      qvpipe::NodeCtrlParam create{node, 0, nullptr};
      ok_ = ok_ && pipe_.Control(6, &create).ok();
    }
  }
  ~BenchPipe() {
    for (const std::string& node : Nodes()) {
      qvpipe::NodeCtrlParam destroy{node, 0, nullptr};
      pipe_.Control(7, &destroy).IgnoreError();
    }
    pipe_.DeInitialize().IgnoreError();
    std::remove(path_.c_str());
    QVIVS_SDK_DeInit();
  }
  bool ok() const { return ok_; }

  // The operator nodes: per-camera copies are named "<node>_<camera>".
  static std::vector<std::string> Nodes() {
    if (Cameras == 1) return {"first", "second", "third"};
    std::vector<std::string> nodes;
    for (const char* node : {"first", "second"}) {
      for (int camera = 0; camera < Cameras; ++camera) {
        nodes.push_back(std::string(node) + "_" + std::to_string(camera));
      }
    }
    nodes.push_back("third");
    return nodes;
  }

  bool Put(int frame_id, int32_t camera_id = 0) {
    std::vector<qvpipe::Packet> packets;
    packets.push_back(BenchFrame(frame_id, camera_id % Cameras));
    clock_->Put(frame_id);
    return pipe_.PutData(inputs_, packets).ok();
  }

 private:
  FrameClock* clock_;
  bool ok_ = false;
  std::string path_;
  const std::vector<std::string> inputs_{"frame"};
  qvpipe::QvPipe pipe_;
};

// The peer: three threads, each popping a frame from its locked queue,
// appending one result and pushing it on; the last stage finishes it.
struct PeerFrame {
  int32_t camera_id = 0;
  int32_t frame_id = 0;
  std::vector<std::pair<std::string, std::shared_ptr<void>>> entries;
};

class PeerQueue {
 public:
  void Push(std::unique_ptr<PeerFrame> frame) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(std::move(frame));
    }
    ready_.notify_one();
  }
  // Null once closed and drained.
  std::unique_ptr<PeerFrame> Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !frames_.empty(); });
    if (frames_.empty()) return nullptr;
    std::unique_ptr<PeerFrame> frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<PeerFrame>> frames_;
  bool closed_ = false;
};

class PeerChain {
 public:
  explicit PeerChain(FrameClock* clock) : clock_(clock) {
    static const char* const kOutputs[] = {"first.out", "second.out", "third.out"};
    for (int stage = 0; stage < 3; ++stage) {
      stages_.emplace_back([this, stage] {
        while (std::unique_ptr<PeerFrame> frame = queues_[stage].Pop()) {
          frame->entries.emplace_back(kOutputs[stage], std::make_shared<int32_t>(stage));
          if (stage < 2) {
            queues_[stage + 1].Push(std::move(frame));
          } else {
            clock_->Finish(frame->frame_id);
          }
        }
        if (stage < 2) queues_[stage + 1].Close();
      });
    }
  }
  ~PeerChain() {
    queues_[0].Close();
    for (std::thread& stage : stages_) stage.join();
  }
  bool ok() const { return true; }

  bool Put(int frame_id, int32_t camera_id = 0) {
    auto frame = std::make_unique<PeerFrame>();
    frame->camera_id = camera_id;
    frame->frame_id = frame_id;
    frame->entries.emplace_back("frame", std::make_shared<int32_t>(frame_id));
    clock_->Put(frame_id);
    queues_[0].Push(std::move(frame));
    return true;
  }

 private:
  FrameClock* clock_;
  PeerQueue queues_[3];
  std::vector<std::thread> stages_;
};

// One frame in flight at a time: each put waits for its frame to come out.
template <typename Chain>
void RunLatency(benchmark::State& state) {
  for (auto _ : state) {
    FrameClock clock(kLatencyFrames);
    Chain chain(&clock);
    if (!chain.ok()) {
      state.SkipWithError("the chain did not start");
      return;
    }
    const uint64_t allocations_before = qv_bench::HeapAllocations().load();
    for (int frame = 0; frame < kLatencyFrames; ++frame) {
      if (!chain.Put(frame)) {
        state.SkipWithError("a put failed");
        return;
      }
      clock.WaitFinished(frame + 1);
    }
    const uint64_t allocations = qv_bench::HeapAllocations().load() - allocations_before;
    const std::pair<double, double> percentiles = clock.Percentiles();
    state.counters["median_us"] = percentiles.first;
    state.counters["p99_us"] = percentiles.second;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / kLatencyFrames;
  }
}

// `Hosts` host threads put as fast as the chain takes frames; host h puts
// camera h's frames (the chain folds the cameras it does not have onto its
// own).
template <typename Chain, int Hosts>
void RunThroughput(benchmark::State& state) {
  for (auto _ : state) {
    FrameClock clock(kThroughputFrames);
    Chain chain(&clock);
    if (!chain.ok()) {
      state.SkipWithError("the chain did not start");
      return;
    }
    std::atomic<bool> failed{false};
    const uint64_t allocations_before = qv_bench::HeapAllocations().load();
    const int64_t start = NowNs();
    std::vector<std::thread> hosts;
    for (int host = 0; host < Hosts; ++host) {
      hosts.emplace_back([&, host] {
        for (int frame = host; frame < kThroughputFrames; frame += Hosts) {
          if (!chain.Put(frame, host)) failed = true;
        }
      });
    }
    for (std::thread& host : hosts) host.join();
    if (failed) {
      state.SkipWithError("a put failed");
      return;
    }
    clock.WaitFinished(kThroughputFrames);
    const double seconds = static_cast<double>(NowNs() - start) / 1e9;
    const uint64_t allocations = qv_bench::HeapAllocations().load() - allocations_before;
    state.counters["fps"] = kThroughputFrames / seconds;
    // Host threads included (their own std::thread start among them).
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / kThroughputFrames;
  }
}

void BM_PipeLatencyOneHost(benchmark::State& state) { RunLatency<BenchPipe<4>>(state); }
void BM_Pipe17WorkersLatencyOneHost(benchmark::State& state) { RunLatency<BenchPipe<17>>(state); }
void BM_PeerLatencyOneHost(benchmark::State& state) { RunLatency<PeerChain>(state); }
void BM_PipeFramesPerSecondOneHost(benchmark::State& state) {
  RunThroughput<BenchPipe<4>, 1>(state);
}
void BM_PipeFramesPerSecondFourHosts(benchmark::State& state) {
  RunThroughput<BenchPipe<4>, 4>(state);
}
void BM_Pipe17WorkersFramesPerSecondFourHosts(benchmark::State& state) {
  RunThroughput<BenchPipe<17>, 4>(state);
}
void BM_PipeFramesPerSecondFourCamerasOneHost(benchmark::State& state) {
  RunThroughput<BenchPipe<4, 4>, 1>(state);
}
void BM_PipeFramesPerSecondFourCamerasFourHosts(benchmark::State& state) {
  RunThroughput<BenchPipe<4, 4>, 4>(state);
}
void BM_PeerFramesPerSecondFourHosts(benchmark::State& state) {
  RunThroughput<PeerChain, 4>(state);
}

#define QVPIPE_E2E_BENCH(name) \
  BENCHMARK(name)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
QVPIPE_E2E_BENCH(BM_PipeLatencyOneHost);
QVPIPE_E2E_BENCH(BM_Pipe17WorkersLatencyOneHost);
QVPIPE_E2E_BENCH(BM_PeerLatencyOneHost);
QVPIPE_E2E_BENCH(BM_PipeFramesPerSecondOneHost);
QVPIPE_E2E_BENCH(BM_PipeFramesPerSecondFourHosts);
QVPIPE_E2E_BENCH(BM_Pipe17WorkersFramesPerSecondFourHosts);
QVPIPE_E2E_BENCH(BM_PipeFramesPerSecondFourCamerasOneHost);
QVPIPE_E2E_BENCH(BM_PipeFramesPerSecondFourCamerasFourHosts);
QVPIPE_E2E_BENCH(BM_PeerFramesPerSecondFourHosts);

}  // namespace
