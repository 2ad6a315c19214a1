// Retrieval of results with the console's output printing off (one flag
// read per result) and with "alg_out all 1" (each result's outputs turned
// into JSON and appended to a file), beside a memcpy of the records.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "packet/operator_io.h"
#include "packet/packet.h"
#include "qvai_alg_printers.h"
#include "qvai_debug.h"
#include "qvai_object.h"
#include "qvai_result.h"
#include "records/qvpipe_output_records.h"

namespace {

constexpr int kPrintResults = 1000;

std::vector<qvpipe::Packet> MakeDetectionPackets() {
  std::vector<qvpipe::Packet> packets;
  for (int i = 0; i < kPrintResults; ++i) {
    auto* io = new qvpipe::OperatorIO();
    io->camera_id = i % 4;
    io->frame_id = i;
    auto od = std::make_shared<qvpipe_output_od_t>();
    od->size = sizeof(qvpipe_output_od_t);
    io->entries.emplace_back("det.od_out", od);
    io->entries.emplace_back("text_qvai_result", std::make_shared<int>(i));
    qvpipe::Packet packet = qvpipe::Adopt(io).SetCameraId(i % 4);
    packet.mutable_output_indices()->insert(1);
    packets.push_back(std::move(packet));
  }
  return packets;
}

// range(0): 0 printing off, 1 "alg_out all 1 <file> 1024".
void BM_RetrievalWithAlgOut(benchmark::State& state) {
  const std::vector<qvpipe::Packet> packets = MakeDetectionPackets();
  qvai_interface_tag table{};
  qvai::QvaiHandleHolder holder;
  holder.object = std::make_shared<qvai::QVAI>(&table);
  table.handle_holder = &holder;
  holder.object->sync_mode = 1;
  qvai::RegisterDefaultAlgOutStrFunc().IgnoreError();
  char path[] = "/tmp/qvai_alg_out_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  if (state.range(0) != 0) {
    // A size limit keeps the file near 1 MiB however long the run.
    std::string words[] = {"alg_out", "all", "1", path, "1024"};
    char* argv[] = {&words[0][0], &words[1][0], &words[2][0], &words[3][0], &words[4][0]};
    qvai::DebugAlgOut(*holder.object, 5, argv).IgnoreError();
  }
  std::vector<void*> results(kPrintResults);
  for (auto _ : state) {
    for (const qvpipe::Packet& packet : packets) qvai::ResultCallback(holder.object, packet);
    unsigned int count = 0;
    int all_taken = 0;
    qvai::GetQvaiResult(&table, &count, results.data(), &all_taken);
    qvai::ReleaseResult(&table, static_cast<int>(count), results.data());
    benchmark::DoNotOptimize(results.data());
  }
  std::remove(path);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPrintResults);
}
BENCHMARK(BM_RetrievalWithAlgOut)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The detection records of one iteration, read and written once.
void BM_MemcpyOfTheRecords(benchmark::State& state) {
  const size_t bytes = sizeof(qvpipe_output_od_t) * kPrintResults;
  std::vector<uint8_t> source(bytes, 1);
  std::vector<uint8_t> target(bytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemcpyOfTheRecords)->Unit(benchmark::kMicrosecond);

}  // namespace
