// Packets are copied and moved at every hop of the graph and ordered in every
// input queue: a copy must cost one atomic increment (no allocation with an
// empty integer set), a move nothing but field copies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "packet/packet.h"

namespace {

qvpipe::Packet MakePacket() {
  return qvpipe::Adopt(new qvpipe::OperatorIO())
      .SetCameraId(1)
      .SetFrameId(2)
      .SetTimestamp(qvpipe::Timestamp(10));
}

void BM_PacketCopy(benchmark::State& state) {
  const qvpipe::Packet source = MakePacket();
  for (auto _ : state) {
    qvpipe::Packet copy(source);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_PacketCopy);

void BM_PacketMove(benchmark::State& state) {
  qvpipe::Packet a = MakePacket();
  qvpipe::Packet b;
  for (auto _ : state) {
    b = std::move(a);
    a = std::move(b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_PacketMove);

void BM_PacketSetterChain(benchmark::State& state) {
  qvpipe::Packet packet = MakePacket();
  uint32_t frame = 0;
  for (auto _ : state) {
    packet = std::move(packet).SetFrameId(++frame).SetBatchIndex(0).SetBatchNum(1);
    benchmark::DoNotOptimize(packet);
  }
}
BENCHMARK(BM_PacketSetterChain);

// Pushing and popping a heap of packets as an input stream does.
void BM_PacketQueueOrdering(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::mt19937 random(7);
  std::vector<qvpipe::Packet> packets;
  for (int i = 0; i < count; ++i) {
    packets.push_back(qvpipe::Adopt(new qvpipe::OperatorIO())
                          .SetPriority(static_cast<int32_t>(random() % 3))
                          .SetTimestamp(qvpipe::Timestamp(random() % 1000))
                          .SetBatchIndex(random() % 4));
  }
  for (auto _ : state) {
    std::vector<qvpipe::Packet> heap;
    heap.reserve(packets.size());
    for (const qvpipe::Packet& packet : packets) {
      heap.push_back(packet);
      std::push_heap(heap.begin(), heap.end(), qvpipe::PacketQueueCompare);
    }
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), qvpipe::PacketQueueCompare);
      heap.pop_back();
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_PacketQueueOrdering)->Arg(64)->Arg(1024);

}  // namespace
