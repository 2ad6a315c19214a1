// Queueing, hand-out and release of results beside a bare deque and hash map
// doing the same moves: the cost of the framework's locks, kind lookup and
// counters is the ratio of the two times.
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "packet/operator_io.h"
#include "packet/packet.h"
#include "qvai_object.h"
#include "qvai_result.h"

namespace {

constexpr int kResults = 1000;

std::vector<qvpipe::Packet> MakePackets() {
  std::vector<qvpipe::Packet> packets;
  for (int i = 0; i < kResults; ++i) {
    auto* io = new qvpipe::OperatorIO();
    io->entries.emplace_back("frame", std::make_shared<int>(i));
    io->entries.emplace_back("text_qvai_result", std::make_shared<int>(i));
    qvpipe::Packet packet = qvpipe::Adopt(io).SetCameraId(i % 4);
    packet.mutable_output_indices()->insert(1);
    packets.push_back(std::move(packet));
  }
  return packets;
}

// Per iteration: 1000 results queued by the graph's callback, handed out in
// one call and released in one call.
void BM_FrameworkQueueGetRelease(benchmark::State& state) {
  const std::vector<qvpipe::Packet> packets = MakePackets();
  qvai_interface_tag table{};
  qvai::QvaiHandleHolder holder;
  holder.object = std::make_shared<qvai::QVAI>(&table);
  table.handle_holder = &holder;
  holder.object->sync_mode = 1;  // no announcing thread
  std::vector<void*> results(kResults);
  for (auto _ : state) {
    for (const qvpipe::Packet& packet : packets) qvai::ResultCallback(holder.object, packet);
    unsigned int count = 0;
    int all_taken = 0;
    qvai::GetQvaiResult(&table, &count, results.data(), &all_taken);
    qvai::ReleaseResult(&table, static_cast<int>(count), results.data());
    benchmark::DoNotOptimize(results.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kResults);
}
BENCHMARK(BM_FrameworkQueueGetRelease)->Unit(benchmark::kMicrosecond);

// The same moves on a bare deque and hash map, without locks or lookups by
// name.
void BM_BareQueueGetRelease(benchmark::State& state) {
  const std::vector<qvpipe::Packet> packets = MakePackets();
  std::vector<void*> results(kResults);
  std::deque<qvpipe::Packet> queue;
  std::unordered_map<void*, qvpipe::Packet> handed_out;
  for (auto _ : state) {
    for (const qvpipe::Packet& packet : packets) queue.push_back(packet);
    for (int i = 0; i < kResults; ++i) {
      qvpipe::Packet& front = queue.front();
      results[i] = front.Get<qvpipe::OperatorIO>().entries[1].second.get();
      handed_out.emplace(results[i], std::move(front));
      queue.pop_front();
    }
    for (void* record : results) handed_out.erase(record);
    benchmark::DoNotOptimize(results.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kResults);
}
BENCHMARK(BM_BareQueueGetRelease)->Unit(benchmark::kMicrosecond);

}  // namespace
