// One camera's pictures through a framework handle: PutImage, the graph's
// operator, the processing-done notice, GetDetectResult and ReleaseResult,
// one picture in flight. Frames per second, median and p99 of the round
// trip and heap allocations per frame (all, and the framework's alone:
// without those the bench's own business operator and operator make),
// beside a deque + mutex + condition variable hand-off to a worker and
// back, and a memcpy of the picture record; then the same round trip from
// 1 and 4 host threads on one and on two handles.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "business_op/qvai_business_op.h"
#include "packet/operator_io.h"
#include "qv_bench/counting_new.h"
#include "qvai.h"
#include "qvai_solution_modules.h"
#include "qvivs_sdk.h"
#include "records/qvvis_pic_v2.h"
#include "sdk/qvpipe_version.h"

namespace {

// Times a picture's round trip through framework handles on a one-node graph, and sets it against
// a plain deque hand-off and a copy of the record. Each handle benchmark first registers the
// bench's operator and writes a pipelines file, then creates its handles and registers the notice
// callback before the first picture is put. The callback raises a count under a mutex, and a host
// thread goes on to fetch and release a result once that count allows it. The registrations, the
// create options and the JSON refer to each other by plain strings, so a name changed in one place
// must change in the others.
constexpr int kFrames = 20000;

// Allocations made inside the bench's own business operator and operator
// (one frame in flight: nothing else allocates meanwhile).
std::atomic<uint64_t> g_bench_op_allocations{0};

// Scope guard: it reads the heap counter when built and adds the growth to g_bench_op_allocations
// when destroyed. If the counter goes from 100 to 103 inside the scope, 3 is added. Declare it
// first in a function, so that later locals are destroyed before it; nested guards would charge
// the same allocation twice.
class CountBenchOpAllocations {
 public:
  CountBenchOpAllocations() : before_(qv_bench::HeapAllocations().load()) {}
  ~CountBenchOpAllocations() {
    g_bench_op_allocations.fetch_add(qv_bench::HeapAllocations().load() - before_);
  }

 private:
  const uint64_t before_;
};

// The steady clock never runs backwards, so differences are never negative; a single value means
// nothing by itself.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Takes the samples by value, so sorting leaves the caller's order alone. The rank q * (n - 1) is
// cut down to an index without interpolation: for 20000 samples the median is element 9999 and p99
// is element 19799. Nanoseconds become microseconds on return. The vector must not be empty,
// because size() - 1 would wrap around.
std::pair<double, double> Percentiles(std::vector<int64_t> ns) {
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) {
    return static_cast<double>(ns[static_cast<size_t>(q * static_cast<double>(ns.size() - 1))]) /
           1000.0;
  };
  return {at(0.5), at(0.99)};
}

// The number of latencies serves as the frame count, so the vector needs exactly one entry per
// frame. For example, 20000 entries over 2e9 ns give 10000 frames per second.
void SetCounters(benchmark::State& state, const std::vector<int64_t>& latency, int64_t total_ns,
                 uint64_t allocations, uint64_t bench_op_allocations = 0) {
  const std::pair<double, double> p = Percentiles(latency);
  state.counters["median_us"] = p.first;
  state.counters["p99_us"] = p.second;
  state.counters["frames_per_s"] =
      static_cast<double>(latency.size()) * 1e9 / static_cast<double>(total_ns);
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(latency.size());
  // The subtraction is unsigned, so the bench's share must lie within the total. With the default
  // share of 0 this counter equals allocs_per_frame.
  state.counters["framework_allocs_per_frame"] =
      static_cast<double>(allocations - bench_op_allocations) / static_cast<double>(latency.size());
}

// The business operator: each picture becomes one record on "frame".
class BenchBusinessOp : public qvai::BusinessBase {
 public:
  // Returns a single option asking for the node "in_node" to be created for camera 0; op_name has
  // to match the node's name in the JSON from WritePipelines.
  qvpipe::Status CreateV2(const qvai::BusinessOpCreate&,
                          std::vector<qvai::BusinessOpOption>& options,
                          bool& use_options) override {
    qvai::BusinessOpOption option;
    option.type = qvai::BusinessOpOption::kOpActive;
    option.op_active.op_name = "in_node";
    option.op_active.camera_id = 0;
    option.op_active.action = qvai::BusinessOpOption::kCreate;
    options.push_back(option);
    use_options = true;
    return qvpipe::OkStatus();
  }
  qvpipe::Status CheckInput(const qvvis_pic_v2_tag*, std::vector<OpActive>&) override {
    return qvpipe::OkStatus();
  }
  qvpipe::Status DistributeInput(const qvvis_pic_v2_tag* picture,
                                 qvai::InputDistribution& record) override {
    CountBenchOpAllocations counted;
    auto* io = new qvpipe::OperatorIO();
    io->camera_id = picture->camera_id;
    io->frame_id = picture->index;
    // The empty deleter makes this shared_ptr a borrowed view: dropping the last reference leaves
    // the record alone, so the record must outlive the entry. The pointer still allocates a
    // control block, which the guard above charges to the bench.
    io->entries.emplace_back(
        "in.frame", std::shared_ptr<void>(const_cast<qvvis_pic_v2_tag*>(picture), [](void*) {}));
    // The same stream name as input_stream in the JSON.
    record.input_stream_names = {"frame"};
    record.io = io;
    return qvpipe::OkStatus();
  }
  qvpipe::Status RegReleaseCallBack(const qvai_callback_block_tag&) override {
    return qvpipe::OkStatus();
  }
  qvpipe::Status PostControl(std::vector<OpCtrl>&, int, const void*) override {
    return qvpipe::OkStatus();
  }
  qvpipe::Status GetBusinessInfo(int, void*) override { return qvpipe::OkStatus(); }
  qvpipe::PostProcessCbMap GetPostProcessCbMap() override { return {}; }
  qvpipe::Status Destroy() override { return qvpipe::OkStatus(); }
};

// Runs during static initialisation, before main, so the name is registered by the time a
// benchmark creates a handle. It equals business_op_name in the JSON.
const auto kBenchRegistration = qvai::BusinessOpRegistry::Get() -> Register("QvaiInputBenchOp", [] {
                                  return std::unique_ptr<qvai::BusinessBase>(new BenchBusinessOp);
                                });

const qvpipe_depend_entry_tag kBenchDependencies[] = {{52, 0x02000000}};

int FillBenchStaticInfo(qvai::BusinessStaticInfo* info) {
  // Major goes into the top byte and minor into the next one: a version 1.2 would give 0x01020000.
  info->business_version = qvai::kBusinessVersionMajor << 24 | qvai::kBusinessVersionMinor << 16;
  info->qvpipe_version = QVPIPE_VERSION;
  info->depend_version.header_id = 8;
  info->depend_version.version = info->business_version;
  // The pointer stays valid after the return because the array has static storage; entry_count
  // below must follow the array's length.
  info->depend_version.entries = kBenchDependencies;
  info->depend_version.entry_count = 1;
  return 0;
}

const auto kBenchStaticInfo =
    qvai::BusinessStaticInfoRegistry::Get() -> Register("QvaiInputBenchOp", &FillBenchStaticInfo);

// The handle is a heap int with no meaning of its own; OpDestroy deletes it as the same type.
int32_t OpCreate(void** handle, void*) {
  *handle = new int(0);
  return 0;
}
int32_t OpDestroy(void* handle) {
  delete static_cast<int*>(handle);
  return 0;
}
// Both arguments are vectors of data maps, matched by index, and the loop stops at the shorter
// one. The picture is not read, so the operator's own work is little more than allocating one int
// and storing it under the output name given in the JSON.
int32_t OpProcess(void*, void* input, void* output) {
  CountBenchOpAllocations counted;
  auto& inputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(input);
  auto& outputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output);
  for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i) {
    outputs[i]["x.detect_result"] = std::make_shared<int>(1);
  }
  return 0;
}

// The table is zeroed first, so an entry not set here stays null. The operator is listed as
// "in_op", the word the node's "type" uses.
qvai::SolutionModules BenchSolutions() {
  qvpipe::OperatorFunc table{};
  table.init = [] { return 0; };
  table.deinit = [] { return 0; };
  table.create = OpCreate;
  table.control = [](void*, int32_t, void*) { return 0; };
  table.process = OpProcess;
  table.destroy = OpDestroy;
  return {{"input", {{"in_op", table}}}};
}

// mkdtemp writes the final name into its argument, hence the writable array; on failure the path
// comes back empty. The ofstream is a temporary that closes at the end of its statement, so the
// file is complete before the path is returned.
std::string WritePipelines() {
  char dir[] = "/tmp/qvai_input_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  const std::string path = std::string(dir) + "/pipelines.json";
  std::ofstream(path)
      << R"({"graph": [{"graph_name": "input", "business_op_name": "QvaiInputBenchOp",
     "max_camera_count": 1, "async_depth": 64, "input_stream": ["frame"],
     "output_stream": ["results"], "node": [{"name": "in_node", "calculator": "CustomizeOp",
     "input_stream": ["frame"], "output_stream": ["results"], "operator_options": {
     "type": "in_op", "op_category": "alg", "support_multicam": true,
     "input_name": ["frame"], "output_name": ["x.detect_result"]}}]}]})";
  return path;
}

// The host's side: the notice wakes the thread that put the picture.
struct Notices {
  std::mutex mutex;
  std::condition_variable changed;
  // Only grows and is never reset, so a notice that arrives before the host starts to wait is
  // still seen.
  int count = 0;
  int claimed = 0;  // with host threads sharing a handle: notices waited for
};

// user is the Notices registered as user_data. Waking one thread is enough even on a shared
// handle, since its waiters all test the same condition and any of them can take the notice.
int OnProcessDone(void* user, unsigned int) {
  auto* notices = static_cast<Notices*>(user);
  std::lock_guard<std::mutex> lock(notices->mutex);
  ++notices->count;
  notices->changed.notify_one();
  return 0;
}

void BM_PutProcessGetRelease(benchmark::State& state) {
  QVIVS_SDK_Init();
  qvai::RegisterSolutionModules(&BenchSolutions);
  const std::string path = WritePipelines();
  qvai_create_tag create{};
  create.pipeline_file = path.c_str();
  create.graph_name = "input";
  create.caller_flag = 1;
  qvai_interface_tag* table = nullptr;
  if (QVAI_Create(&table, &create) != 0) {
    state.SkipWithError("QVAI_Create failed");
    return;
  }
  Notices notices;
  qvai_callback_block_tag block{};
  block.size = 64;
  block.process_data = &OnProcessDone;
  // The callback keeps using this address, so notices must outlive the handle; QVAI_Destroy runs
  // before the local goes out of scope.
  block.user_data = &notices;
  table->RegProcessDataCallBack(table, &block);
  qvvis_pic_v2_tag picture;
  std::memset(&picture, 0, sizeof(picture));
  std::vector<int64_t> latency(kFrames);
  int expected = 0;
  for (auto _ : state) {
    const uint64_t allocations_before = qv_bench::HeapAllocations().load();
    const uint64_t bench_op_before = g_bench_op_allocations.load();
    const int64_t start = NowNs();
    for (int i = 0; i < kFrames; ++i) {
      picture.index = i;
      // Taken before PutImage, so the latency spans the put, the operator, the notice, the
      // retrieval and the release.
      const int64_t put = NowNs();
      if (table->PutImage(table, &picture) != 0) {
        state.SkipWithError("PutImage failed");
        break;
      }
      ++expected;
      {
        std::unique_lock<std::mutex> lock(notices.mutex);
        // expected is the total of pictures put so far: after the third put the thread waits until
        // count reaches 3.
        notices.changed.wait(lock, [&] { return notices.count >= expected; });
      }
      void* result = nullptr;
      unsigned int count = 1;
      int all_taken = 0;
      table->GetDetectResult(table, &count, &result, &all_taken);
      table->ReleaseDetectResult(table, 1, &result);
      latency[static_cast<size_t>(i)] = NowNs() - put;
    }
    // The clock and counters are read as arguments, before SetCounters copies and sorts the
    // latencies, so that copy is not counted.
    SetCounters(state, latency, NowNs() - start,
                qv_bench::HeapAllocations().load() - allocations_before,
                g_bench_op_allocations.load() - bench_op_before);
  }
  QVAI_Destroy(table);
  qvai::RegisterSolutionModules(nullptr);
  QVIVS_SDK_DeInit();
  std::remove(path.c_str());
}
BENCHMARK(BM_PutProcessGetRelease)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Host threads on framework handles, the host threads started once: thread
// t puts on handle t % handles, one picture in flight per thread, waits for
// a notice of its handle, takes one result and releases it. Frames per
// second (and their ratio to the one-thread row of this benchmark), median
// and p99 of the round trip, and process CPU time per frame.
double CpuSeconds() {
  // This clock adds up the CPU time of all threads in the process, the framework's included, so it
  // can run faster than wall time.
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Set by the one-thread run and read by the later ones, so {1, 1} must stay first in the Args
// list. While it is 0, x_one_thread is left out.
double g_one_thread_frames_per_s = 0.0;

// With 4 threads on 2 handles, threads 0 and 2 share the first handle and 1 and 3 the second.
// Workers live across iterations, which keeps thread creation out of the timing; three iterations
// of 4 threads yield 60000 samples.
void BM_PutProcessGetRelease_Threads(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int handles = static_cast<int>(state.range(1));
  constexpr int kFramesPerThread = 5000;
  QVIVS_SDK_Init();
  qvai::RegisterSolutionModules(&BenchSolutions);
  const std::string path = WritePipelines();
  std::vector<qvai_interface_tag*> tables;
  // Held by pointer so each Notices keeps its address while the vector grows; the callbacks hold
  // that address.
  std::vector<std::unique_ptr<Notices>> notices;
  for (int h = 0; h < handles; ++h) {
    qvai_create_tag create{};
    create.pipeline_file = path.c_str();
    create.graph_name = "input";
    create.caller_flag = 1;
    qvai_interface_tag* table = nullptr;
    // A failed create leaves fewer tables than handles; the check below then starts no workers,
    // and the tables already made are still destroyed at the end.
    if (QVAI_Create(&table, &create) != 0) break;
    tables.push_back(table);
    notices.push_back(std::make_unique<Notices>());
    qvai_callback_block_tag block{};
    block.size = 64;
    block.process_data = &OnProcessDone;
    block.user_data = notices.back().get();
    table->RegProcessDataCallBack(table, &block);
  }
  // Each worker writes only its own row, so no lock is needed there; the main thread reads the
  // rows after seeing running at 0 under round_mutex.
  std::vector<std::vector<int64_t>> latency(static_cast<size_t>(threads),
                                            std::vector<int64_t>(kFramesPerThread));
  std::atomic<int> failed{0};
  // Released once per round; each thread leaves the round after its frames.
  std::mutex round_mutex;
  std::condition_variable round_start, round_done;
  int round = 0, running = 0;
  bool stop = false;
  std::vector<std::thread> workers;
  if (static_cast<int>(tables.size()) == handles) {
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        qvai_interface_tag* table = tables[static_cast<size_t>(t % handles)];
        Notices& own = *notices[static_cast<size_t>(t % handles)];
        qvvis_pic_v2_tag picture;
        std::memset(&picture, 0, sizeof(picture));
        int seen = 0;
        for (;;) {
          {
            std::unique_lock<std::mutex> lock(round_mutex);
            // Comparing round numbers instead of a flag means a worker neither repeats a round nor
            // misses one announced before it began to wait.
            round_start.wait(lock, [&] { return stop || round != seen; });
            if (stop) return;
            seen = round;
          }
          for (int i = 0; i < kFramesPerThread; ++i) {
            picture.index = i;
            const int64_t put = NowNs();
            if (table->PutImage(table, &picture) != 0) {
              failed.fetch_add(1);
              break;
            }
            {
              std::unique_lock<std::mutex> lock(own.mutex);
              // Notices carry no thread identity, so each waiter claims one. With count 5 and
              // claimed 3, two waiters pass, raising claimed to 4 and then 5, and a third keeps
              // waiting.
              own.changed.wait(lock, [&] { return own.count > own.claimed; });
              ++own.claimed;
            }
            void* result = nullptr;
            unsigned int count = 1;
            int all_taken = 0;
            table->GetDetectResult(table, &count, &result, &all_taken);
            if (count == 1) table->ReleaseDetectResult(table, 1, &result);
            latency[static_cast<size_t>(t)][static_cast<size_t>(i)] = NowNs() - put;
          }
          // Also reached after a failed put, which leaves only the frame loop; without this
          // decrement the main thread would wait forever.
          std::lock_guard<std::mutex> lock(round_mutex);
          if (--running == 0) round_done.notify_one();
        }
      });
    }
  } else {
    state.SkipWithError("QVAI_Create failed");
  }
  std::vector<int64_t> all;
  int64_t total_ns = 0;
  double cpu = 0.0;
  for (auto _ : state) {
    // With no workers, nothing would bring running back to 0 and the wait below would never end.
    if (workers.empty()) break;
    const double cpu_before = CpuSeconds();
    const int64_t start = NowNs();
    {
      std::lock_guard<std::mutex> lock(round_mutex);
      // Set together with round under the lock, so no worker can finish the new round against a
      // stale running.
      running = threads;
      ++round;
    }
    round_start.notify_all();
    {
      std::unique_lock<std::mutex> lock(round_mutex);
      round_done.wait(lock, [&] { return running == 0; });
    }
    total_ns += NowNs() - start;
    cpu += CpuSeconds() - cpu_before;
    // Gathered after both clocks are read, so the copying stays out of the measured time.
    for (const std::vector<int64_t>& own : latency) all.insert(all.end(), own.begin(), own.end());
  }
  {
    // Setting stop under the mutex closes the gap between a worker's test and its sleep, where the
    // wake-up could be lost. The join must come before the handles are destroyed.
    std::lock_guard<std::mutex> lock(round_mutex);
    stop = true;
  }
  round_start.notify_all();
  for (std::thread& worker : workers) worker.join();
  if (failed.load() != 0) state.SkipWithError("PutImage failed");
  if (!all.empty() && total_ns > 0) {
    const std::pair<double, double> p = Percentiles(all);
    const double frames_per_s =
        static_cast<double>(all.size()) * 1e9 / static_cast<double>(total_ns);
    if (threads == 1) g_one_thread_frames_per_s = frames_per_s;
    state.counters["median_us"] = p.first;
    state.counters["p99_us"] = p.second;
    state.counters["frames_per_s"] = frames_per_s;
    state.counters["cpu_us_per_frame"] = cpu * 1e6 / static_cast<double>(all.size());
    if (threads > 1 && g_one_thread_frames_per_s > 0.0) {
      state.counters["x_one_thread"] = frames_per_s / g_one_thread_frames_per_s;
    }
  }
  for (qvai_interface_tag* table : tables) QVAI_Destroy(table);
  qvai::RegisterSolutionModules(nullptr);
  QVIVS_SDK_DeInit();
  std::remove(path.c_str());
}
// Arguments: host threads, handles.
BENCHMARK(BM_PutProcessGetRelease_Threads)
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({4, 2})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A worker takes each picture from a deque under a mutex and a condition
// variable and hands a result back the same way.
void BM_DequeHandOff(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable to_worker;
  std::condition_variable to_host;
  std::deque<const qvvis_pic_v2_tag*> inputs;
  std::deque<std::shared_ptr<int>> results;
  bool stop = false;
  std::thread worker([&] {
    // The worker holds the mutex except while waiting, so both deques are only touched under it.
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      to_worker.wait(lock, [&] { return stop || !inputs.empty(); });
      // Leaves without draining inputs; the host sets stop only after it has taken its last
      // result.
      if (stop) return;
      inputs.pop_front();
      results.push_back(std::make_shared<int>(1));
      to_host.notify_one();
    }
  });
  qvvis_pic_v2_tag picture;
  std::memset(&picture, 0, sizeof(picture));
  std::vector<int64_t> latency(kFrames);
  for (auto _ : state) {
    const uint64_t allocations_before = qv_bench::HeapAllocations().load();
    const int64_t start = NowNs();
    for (int i = 0; i < kFrames; ++i) {
      const int64_t put = NowNs();
      std::shared_ptr<int> result;
      {
        std::unique_lock<std::mutex> lock(mutex);
        inputs.push_back(&picture);
        to_worker.notify_one();
        // Waiting releases the mutex, which is what lets the worker run.
        to_host.wait(lock, [&] { return !results.empty(); });
        result = std::move(results.front());
        results.pop_front();
      }
      // Frees the result outside the lock but inside the timed span, as the framework's round trip
      // includes its release.
      result.reset();
      latency[static_cast<size_t>(i)] = NowNs() - put;
    }
    SetCounters(state, latency, NowNs() - start,
                qv_bench::HeapAllocations().load() - allocations_before);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  to_worker.notify_one();
  worker.join();
}
BENCHMARK(BM_DequeHandOff)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyPictureRecord(benchmark::State& state) {
  qvvis_pic_v2_tag source;
  std::memset(&source, 1, sizeof(source));
  qvvis_pic_v2_tag target;
  for (auto _ : state) {
    std::memcpy(&target, &source, sizeof(source));
    // Together with ClobberMemory this keeps the compiler from dropping a copy whose target is
    // never read.
    benchmark::DoNotOptimize(&target);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(sizeof(source)));
}
BENCHMARK(BM_MemcpyPictureRecord);

}  // namespace
