// Hand-out and release of queued results beside a bare deque and hash map
// doing the same moves: the cost of the framework's locks, kind lookup and
// counters. Counter x_bare: framework time over bare time.
#include <benchmark/benchmark.h>

#include <chrono>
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

void BM_GetReleaseResults(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::vector<qvpipe::Packet> packets = MakePackets();
  qvai_interface_tag table{};
  qvai::QvaiHandleHolder holder;
  holder.object = std::make_shared<qvai::QVAI>(&table);
  table.handle_holder = &holder;
  holder.object->sync_mode = 1;  // no announcing thread
  std::vector<void*> results(kResults);
  std::deque<qvpipe::Packet> bare_queue;
  std::unordered_map<void*, qvpipe::Packet> bare_map;
  double framework_seconds = 0.0;
  double bare_seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const qvpipe::Packet& packet : packets) qvai::ResultCallback(holder.object, packet);
    state.ResumeTiming();
    const auto start = Clock::now();
    unsigned int count = 0;
    int all_taken = 0;
    qvai::GetQvaiResult(&table, &count, results.data(), &all_taken);
    qvai::ReleaseResult(&table, static_cast<int>(count), results.data());
    const auto middle = Clock::now();
    state.PauseTiming();
    for (const qvpipe::Packet& packet : packets) bare_queue.push_back(packet);
    const auto bare_start = Clock::now();
    for (int i = 0; i < kResults; ++i) {
      qvpipe::Packet& front = bare_queue.front();
      void* record = front.Get<qvpipe::OperatorIO>().entries[1].second.get();
      results[i] = record;
      bare_map.emplace(record, std::move(front));
      bare_queue.pop_front();
    }
    for (void* record : results) bare_map.erase(record);
    const auto bare_end = Clock::now();
    state.ResumeTiming();
    framework_seconds += std::chrono::duration<double>(middle - start).count();
    bare_seconds += std::chrono::duration<double>(bare_end - bare_start).count();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kResults);
  if (bare_seconds > 0.0) state.counters["x_bare"] = framework_seconds / bare_seconds;
}
BENCHMARK(BM_GetReleaseResults)->Unit(benchmark::kMicrosecond);

}  // namespace
