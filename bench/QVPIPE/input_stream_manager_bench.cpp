// Every packet of the graph enters and leaves an input stream queue: one add
// and one pop per packet, at queue depths 1, 8 and 64, with the tracer off
// and on, beside a std::priority_queue under a mutex doing the same.
#include <benchmark/benchmark.h>

#include <mutex>
#include <queue>
#include <vector>

#include "packet/operator_io.h"
#include "stream/input_stream_manager.h"
#include "util/profiler.h"

namespace {

qvpipe::Packet BenchPacket(int64_t value) {
  return qvpipe::Adopt(new qvpipe::OperatorIO()).SetTimestamp(qvpipe::Timestamp(value));
}

// Keeps `depth` packets queued and adds and pops one per iteration.
void BM_InputStreamAddPop(benchmark::State& state) {
  const int64_t depth = state.range(0);
  qvpipe::Profiler::GetInstance()->SetTimeEnable(state.range(1) != 0);
  qvpipe::PacketType type;
  type.SetAny();
  qvpipe::InputStreamManager manager;
  manager.Initialize("in", &type, false).IgnoreError();
  manager.SetQueueSizeCallbacks([](qvpipe::InputStreamManager*, bool*) {},
                                [](qvpipe::InputStreamManager*, bool*) {});
  manager.PrepareForRun(nullptr, nullptr);
  bool notify = false;
  for (int64_t i = 0; i < depth - 1; ++i) {
    std::vector<qvpipe::Packet> one = {BenchPacket(1000000 + i)};
    manager.MovePackets(&one, &notify, -1).IgnoreError();
  }
  int64_t next = 0;
  std::vector<qvpipe::Packet> one(1);
  for (auto _ : state) {
    one[0] = BenchPacket(next);
    manager.MovePackets(&one, &notify, -1).IgnoreError();
    int32_t dropped = 0;
    bool done = false;
    benchmark::DoNotOptimize(
        manager.PopPacketAtTimestamp(qvpipe::Timestamp(next), &dropped, &done));
    ++next;
  }
  qvpipe::Profiler::GetInstance()->SetTimeEnable(false);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InputStreamAddPop)->ArgsProduct({{1, 8, 64}, {0, 1}});

struct LaterFirst {
  bool operator()(const qvpipe::Packet& a, const qvpipe::Packet& b) const {
    return qvpipe::PacketQueueCompare(a, b);
  }
};

// The bound: the same packets through a plain priority queue and a mutex.
void BM_PriorityQueueAddPop(benchmark::State& state) {
  const int64_t depth = state.range(0);
  std::mutex mutex;
  std::priority_queue<qvpipe::Packet, std::vector<qvpipe::Packet>, LaterFirst> queue;
  for (int64_t i = 0; i < depth - 1; ++i) queue.push(BenchPacket(1000000 + i));
  int64_t next = 0;
  for (auto _ : state) {
    qvpipe::Packet packet = BenchPacket(next++);
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push(std::move(packet));
    }
    std::lock_guard<std::mutex> lock(mutex);
    benchmark::DoNotOptimize(queue.top());
    queue.pop();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PriorityQueueAddPop)->Arg(1)->Arg(8)->Arg(64);

}  // namespace
