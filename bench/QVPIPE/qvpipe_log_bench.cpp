// A suppressed statement must cost a lookup and a bit test, nothing more; a
// written one pays for the prefix, the items and the writer.
#include <benchmark/benchmark.h>

#include <cstdarg>

#include "log/qvpipe_log.h"

namespace {

int DiscardWriter(void*, int, const char*, va_list) { return 0; }

struct DiscardingWriter {
  DiscardingWriter() {
    qvpipe::LogWriteCallbackInfo info{&DiscardWriter, nullptr};
    qvpipe::RegisterLogWriteCallback(&info);
  }
  ~DiscardingWriter() { qvpipe::UnregisterLogWriteCallback(); }
};

void BM_SuppressedRecord(benchmark::State& state) {
  DiscardingWriter writer;
  int value = 0;
  for (auto _ : state) {
    QVPIPE_LOG(DEBUG) << "node"
                      << "camera" << ++value << "queue size" << 17;
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_SuppressedRecord);

void BM_SuppressedRecordNamedModules(benchmark::State& state) {
  // With named modules present the lookup goes through the module snapshot.
  qvpipe::SetLogConsoleSink([](void*, const char*, size_t) {}, nullptr);
  qvpipe::SetModuleLogLevel("AI", 3);
  DiscardingWriter writer;
  int value = 0;
  for (auto _ : state) {
    QVPIPE_LOG(DEBUG) << "node"
                      << "camera" << ++value << "queue size" << 17;
    benchmark::DoNotOptimize(value);
  }
  qvpipe::SetModuleLogLevel("all", qvpipe::kDefaultLogLevelMask);
  qvpipe::SetLogConsoleSink(nullptr, nullptr);
}
BENCHMARK(BM_SuppressedRecordNamedModules);

void BM_WrittenRecord(benchmark::State& state) {
  DiscardingWriter writer;
  int value = 0;
  for (auto _ : state) {
    QVPIPE_LOG(ERROR) << "node"
                      << "camera" << ++value << "queue size" << 17;
  }
}
BENCHMARK(BM_WrittenRecord);

}  // namespace
