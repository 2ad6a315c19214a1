// One frame through the barcode module with a decoder that does nothing:
// the cost of taking a pooled record, sharing it under the frame's output
// name and getting it back, against a bare get and put on a queue.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decode_base.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_osa_que.h"
#include "xcode_decode_ops.h"

namespace {

// Runs the module's create, process and destroy entries with a decoder that only allocates and
// frees 128-byte records, so the loop measures record handling and not decoding. BenchModule
// supplies what create needs: a registered decoder class, a configuration naming it and a creation
// block. The handle must be destroyed before BenchModule goes, since its destructor shuts the SDK
// down.
constexpr size_t kRecordBytes = 128;

class IdleDecoder : public barcode::DecodeBase {
 public:
  // The trailing parentheses zero the record; the array form must match the delete[] below.
  void* AllocOutputMem() override { return new uint8_t[kRecordBytes](); }
  int32_t FreeOutputMem(void* record) override {
    delete[] static_cast<uint8_t*>(record);
    return 0;
  }
};

barcode::DecodeBase* MakeIdleDecoder() { return new IdleDecoder; }

// The utility SDK and a configuration file for the benchmark's lifetime.
class BenchModule {
 public:
  BenchModule() {
    QVIVS_SDK_Init();
    // The name must equal alg_name in the file written below, and registration must come before
    // create.
    barcode::RegisterDecodeClass("BENCH_IDLE_DECODE", &MakeIdleDecoder);
    char pattern[] = "/tmp/barcode_bench_XXXXXX";
    // mkdtemp replaces the X characters in place, which is why pattern is a writable array.
    dir_ = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    file_ = dir_ + "/config.json";
    if (FILE* out = std::fopen(file_.c_str(), "w")) {
      std::fputs("{\"alg_name\": \"BENCH_IDLE_DECODE\"}", out);
      std::fclose(out);
    }
    xcode_decode_get_ops(&ops_);
    base_.max_frame_depth = 4;
    base_.model_path = &dir_[0];
    base_.cfg_file_name = name_;
    // The block points into this object's own members, so a BenchModule must stay where it was
    // built.
    block_.base = &base_;
  }
  ~BenchModule() {
    // The file goes first because rmdir removes only an empty directory.
    std::remove(file_.c_str());
    rmdir(dir_.c_str());
    QVIVS_SDK_DeInit();
  }
  const qvpipe::OperatorFunc& ops() const { return ops_; }
  qvpipe_create_oc_tag* block() { return &block_; }

 private:
  std::string dir_;
  std::string file_;
  char name_[12] = "config.json";
  qvpipe::OperatorFunc ops_{};
  qvpipe_create_base_tag base_{};
  qvpipe_create_oc_tag block_{};
};

void BM_ProcessRoundTrip(benchmark::State& state) {
  BenchModule module;
  void* handle = nullptr;
  if (module.ops().create(&handle, module.block()) != 0) {
    state.SkipWithError("create failed");
    return;
  }
  std::vector<qvpipe::OperatorDataMap> inputs(1);
  std::vector<qvpipe::OperatorDataMap> outputs(1);
  qv_bench::RunAgainstMemcpy(state, kRecordBytes, kRecordBytes, kRecordBytes, [&] {
    // Puts an empty entry under the output name before each call.
    outputs[0]["node.oc_out"] = nullptr;
    module.ops().process(handle, &inputs, &outputs);
    outputs[0]["node.oc_out"].reset();  // the record goes back
  });
  module.ops().destroy(handle);
}
BENCHMARK(BM_ProcessRoundTrip);

void BM_BareQueueGetPut(benchmark::State& state) {
  QVIVS_SDK_Init();
  qvivs_sdk_osa_que_create_prm_s prm{};
  prm.maxElemCnt = 4;
  std::snprintf(prm.name, sizeof(prm.name), "%s", "bench_que");
  qvivs_sdk_osa_que_hdl queue = nullptr;
  QVIVS_SDK_Osa_QueCreate(&queue, &prm);
  uint8_t record[kRecordBytes] = {};
  // Queues one record up front so the first get finds something; each iteration puts back what it
  // took.
  QVIVS_SDK_Osa_QuePut(queue, record, -1);
  qv_bench::RunAgainstMemcpy(state, kRecordBytes, kRecordBytes, kRecordBytes, [&] {
    void* taken = nullptr;
    QVIVS_SDK_Osa_QueGet(queue, &taken, -1);
    QVIVS_SDK_Osa_QuePut(queue, taken, -1);
  });
  QVIVS_SDK_Osa_QueDelete(queue);
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_BareQueueGetPut);

}  // namespace
