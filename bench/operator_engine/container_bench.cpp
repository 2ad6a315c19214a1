// The output pool's round trip (take a record, drop it: cleared and queued
// again) on 1 and 4 threads against a mutex-and-condition queue of
// pointers; and MemOD filling 100 objects and two 64 x 80 x 80 feature maps
// against a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "containers/mem_od.h"
#include "containers/output_pool.h"
#include "qvivs_sdk.h"

namespace {

constexpr int32_t kPoolDepth = 8;

std::shared_ptr<MemOD> BenchOd(const char* json) {
  auto od = std::make_shared<MemOD>();
  rapidjson::Document params;
  params.Parse(json);
  od->ReadParams(params);
  return od;
}

// One pool for every run; the utility SDK stays up for the process.
Queue& SharedPool() {
  static Queue* pool = [] {
    QVIVS_SDK_Init();
    return new Queue(BenchOd(R"({"obj_num": 100})"), kPoolDepth);
  }();
  return *pool;
}

void BM_PoolRoundTrip(benchmark::State& state) {
  Queue& pool = SharedPool();
  for (auto _ : state) {
    std::shared_ptr<void> record = pool.TakeRecord();
    benchmark::DoNotOptimize(record.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolRoundTrip)->Threads(1)->Threads(4)->UseRealTime();

// The plain alternative: a deque of pointers behind a mutex and a condition.
class MutexQueue {
 public:
  explicit MutexQueue(int depth) {
    for (int i = 0; i < depth; ++i) free_.push_back(new qvpipe_output_od_t());
  }
  void* Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    available_.wait(lock, [this] { return !free_.empty(); });
    void* record = free_.front();
    free_.pop_front();
    return record;
  }
  void Give(void* record) {
    static_cast<qvpipe_output_od_t*>(record)->num = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(record);
    }
    available_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  std::deque<void*> free_;
};

void BM_MutexQueueRoundTrip(benchmark::State& state) {
  static MutexQueue* queue = new MutexQueue(kPoolDepth);
  for (auto _ : state) {
    std::shared_ptr<void> record(queue->Take(), [](void* taken) { queue->Give(taken); });
    benchmark::DoNotOptimize(record.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexQueueRoundTrip)->Threads(1)->Threads(4)->UseRealTime();

constexpr int kObjects = 100;
constexpr int kMapChannels = 64;
constexpr int kMapSide = 80;
constexpr size_t kMapValues = static_cast<size_t>(kMapChannels) * kMapSide * kMapSide;

item_alg_t BenchDetections() {
  item_alg_t entry;
  entry.od_result = std::make_shared<item_od_out_t>();
  for (int i = 0; i < kObjects; ++i) {
    item_od_obj_t found{};
    found.rect.lr.x = static_cast<int16_t>(i + 10);
    found.rect.lr.y = static_cast<int16_t>(i + 20);
    found.label = i % 7;
    found.confidence = 0.5f;
    found.point_num = 4;
    entry.od_result->objs.push_back(found);
  }
  for (int m = 0; m < 2; ++m) {
    item_feat_t map;
    map.c = kMapChannels;
    map.h = kMapSide;
    map.w = kMapSide;
    map.data = std::shared_ptr<float>(new float[kMapValues](), std::default_delete<float[]>());
    entry.od_result->feats.push_back(map);
  }
  return entry;
}

// Bytes the fill reads and writes: objects and both maps.
constexpr size_t kFillBytes =
    kObjects * sizeof(qvpipe_od_object_t) + 2 * kMapValues * sizeof(float);

void BM_MemOdFill(benchmark::State& state) {
  auto od = BenchOd(R"({"obj_num": 100, "polygon_pts_number": 4, "feats_shape": [2, 64, 80, 80]})");
  void* record = od->AllocMem();
  const item_alg_t entry = BenchDetections();
  for (auto _ : state) {
    od->ClearMem(record);
    od->GetResultFromItem(entry, record);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFillBytes);
  od->FreeMem(record);
}
BENCHMARK(BM_MemOdFill);

void BM_MemcpyFillBytes(benchmark::State& state) {
  std::vector<char> from(kFillBytes, 1);
  std::vector<char> to(kFillBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kFillBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFillBytes);
}
BENCHMARK(BM_MemcpyFillBytes);

}  // namespace
