// One engine call (pooled detection records, loader, one step, an algorithm
// that only reports one box per object, the detection container) against
// copying as many work records, and a memcpy of their bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_base.h"
#include "business_steps/biz_base.h"
#include "dataloaders/dataloader_base.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_engine.h"
#include "engine_test_doubles.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "records/qvpipe_create_blocks.h"

namespace ox_engine_bench {

constexpr int32_t kBatchSize = 8;

class ModelOXBENCH : public engine_test::TestModel {
 public:
  ModelOXBENCH() { SetBatchSize(kBatchSize); }
};

class AlgOXBENCH : public AlgBASE {
 public:
  // Ignores the work records and fills the results the caller has already sized. Each entry gets a
  // newly allocated od_result, so one allocation or more per object is part of the measured time.
  int32_t Forward(std::vector<item_in_t>&, std::vector<item_alg_t>& results) override {
    for (item_alg_t& entry : results) {
      entry.od_result = std::make_shared<item_od_out_t>();
      entry.od_result->objs.push_back(item_od_obj_t{});
    }
    return 0;
  }
  // Nothing is left to do, since Forward already stores finished boxes.
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }
};

// Each input entry holding an int n gives n records.
class DataloaderOXBENCH : public DataloaderBASE {
 public:
  // Reads the value behind each entry as an int, so the input must hold ints. The records keep a
  // raw pointer to that int in src_object, and the input map must therefore outlive them.
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override {
    std::vector<item_in_t> records;
    for (const auto& entry : input) {
      const int count = *static_cast<const int*>(entry.second.get());
      records.resize(static_cast<size_t>(count));
      for (item_in_t& record : records) record.src_object = entry.second.get();
    }
    return records;
  }
};

// Adds nothing to the base class; it gives the configuration's "biz" list one step to name.
class BizOXBENCH : public BizBASE {};

// The configuration gives the type as "OXBENCH", without the Model, Alg, Dataloader or Biz prefix
// of the registered class.
REGISTER_OPERATOR_CLASS(ModelBASE, ModelOXBENCH);
REGISTER_OPERATOR_CLASS(AlgBASE, AlgOXBENCH);
REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderOXBENCH);
REGISTER_OPERATOR_CLASS(BizBASE, BizOXBENCH);

// obj_num is 256 to match the largest argument of BM_OxProcess at one box per object. Raise both
// together.
const char* const kConfig = R"({
  "param": {
    "model_type": "OXBENCH",
    "dataloader_type": "OXBENCH",
    "alg": {"type": "OXBENCH"},
    "mem_que": {"type": "OD", "obj_num": 256},
    "biz": [{"type": "OXBENCH"}]
  }
})";

void BM_OxProcess(benchmark::State& state) {
  AlgBaseFunc_SetLogLevel("RIR_UZ", ALG_LOG_SILENT);
  QVIVS_SDK_Init();
  qv_test::TempDir dir;
  dir.Write("op.json", kConfig);
  // Named, non-const strings because base takes pointers into their buffers; they must stay alive
  // while base is in use.
  std::string model_path = dir.path();
  std::string file = "op.json";
  qvpipe_create_base_tag base{};
  base.max_frame_depth = 2;
  base.model_path = &model_path[0];
  base.cfg_file_name = &file[0];
  void* handle = nullptr;
  if (OxCreate(&handle, &base) != 0) {
    // This return skips the teardown at the end, so the SDK is shut down here.
    QVIVS_SDK_DeInit();
    state.SkipWithError("create failed");
    return;
  }
  const std::vector<qvpipe::OperatorDataMap> inputs = {
      {{"distribute.frame", std::make_shared<int>(static_cast<int>(state.range(0)))}}};
  std::vector<qvpipe::OperatorDataMap> outputs(1);
  for (auto _ : state) {
    // Drops this map's reference to the previous iteration's result before the next call and
    // leaves the key present with a null value.
    outputs[0]["detect_result"] = nullptr;
    if (OxProcess(static_cast<OxHandle*>(handle), inputs, outputs) != 0) {
      state.SkipWithError("process failed");
      // Leaves the loop instead of returning, so the handle and the SDK are still torn down below.
      break;
    }
    benchmark::DoNotOptimize(outputs[0].begin()->second.get());
  }
  // The results are let go before the handle that produced them is destroyed.
  outputs.clear();
  OxDestroy(static_cast<OxHandle*>(handle));
  QVIVS_SDK_DeInit();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OxProcess)->Arg(1)->Arg(32)->Arg(256);

void BM_CopyWorkRecords(benchmark::State& state) {
  // Default-constructed records, so the copy has no loaded contents to duplicate.
  const std::vector<item_in_t> records(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<item_in_t> copy = records;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyWorkRecords)->Arg(1)->Arg(32)->Arg(256);

void BM_MemcpyWorkRecordBytes(benchmark::State& state) {
  // Counts only the structs themselves, not memory that a filled record may own elsewhere.
  const size_t bytes = static_cast<size_t>(state.range(0)) * sizeof(item_in_t);
  std::vector<uint8_t> source(bytes, 1);
  std::vector<uint8_t> destination(bytes);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), bytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemcpyWorkRecordBytes)->Arg(1)->Arg(32)->Arg(256);

}  // namespace ox_engine_bench
