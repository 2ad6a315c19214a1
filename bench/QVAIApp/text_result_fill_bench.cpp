// Per-picture cost of the text-result operator: taking a slot, filling it
// from 50 detections or from 8 events (four texts each), and releasing it,
// beside calloc/free of the blocks such a result owns and a memcpy of the
// same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qv_test/pipe_log_capture.h"
#include "qvivs_sdk.h"
#include "records/qvpipe_create_blocks.h"
#include "result/text_recognition/text_recognition_result.h"
#include "result_input_builder.h"

namespace {

// An event round covers 8 alerts with 4 texts each, so 32 text records and 32 texts of 16 bytes;
// the operator's input and the block sizes of the peers both follow from these constants.
constexpr int kDetections = 50;
constexpr int kEvents = 8;
constexpr int kTextsPerEvent = 4;
constexpr size_t kTextBytes = 16;

// The started SDK and one operator, application log off.
class OperatorBench {
 public:
  // quiet_ is built before this body runs and destroyed after the destructor's body, so the log
  // setting covers the SDK's start and stop as well as the rounds.
  OperatorBench() : quiet_("business", qv_test::BarePipePrefix(0)) {
    QVIVS_SDK_Init();
    text_recognition_result::text_recognition_result_get_ops(&ops_);
    qvpipe_create_base_tag base;
    // Zeroed first, so that each field not set below reaches create as 0.
    std::memset(&base, 0, sizeof(base));
    base.max_frame_depth = 4;
    // A failed create forces the handle to null, whatever it wrote there; ok() and the destructor
    // both go by that.
    if (ops_.create(&handle_, &base) != 0) handle_ = nullptr;
  }
  ~OperatorBench() {
    // The operator goes before the SDK it was created under, the reverse of the constructor's
    // order.
    if (handle_ != nullptr) ops_.destroy(handle_);
    QVIVS_SDK_DeInit();
  }
  bool ok() const { return handle_ != nullptr; }
  // One picture in, its result released again.
  bool Round(std::vector<qvpipe::OperatorDataMap>* in, std::vector<qvpipe::OperatorDataMap>* out) {
    // A non-zero return ends the round before the entry is touched. Otherwise the reset drops the
    // map's hold on the result but keeps the key, so later rounds find the map node already there.
    if (ops_.process(handle_, in, out) != 0) return false;
    (*out)[0]["op.detect_result"].reset();
    return true;
  }

 private:
  qv_test::ScopedPipeLogConfig quiet_;
  qvpipe::OperatorFunc ops_{};
  void* handle_ = nullptr;
};

// Builds one picture's input map: the frame entry plus either the detection record or the event
// record, never both. The records come from the builder, which RunOperator declares before the map
// and so destroys after it.
std::vector<qvpipe::OperatorDataMap> Inputs(vds_test::ResultInputBuilder* build, bool events) {
  qvpipe::OperatorDataMap map;
  map["io.frame"] = vds_test::ResultInputBuilder::Entry(build->Picture(1, 1));
  if (!events) {
    std::vector<qvpipe_od_object_t> objects;
    for (int i = 0; i < kDetections; ++i) {
      objects.push_back(build->OdObject(static_cast<int16_t>(i), 2, 30, 40, 80, 1));
    }
    map["det.od_out"] = vds_test::ResultInputBuilder::Entry(build->Od(objects));
  } else {
    qvpipe_event_t* record = build->Events(kEvents);
    for (int e = 0; e < kEvents; ++e) {
      record->events[e].link_num = 2;
      for (int t = 0; t < kTextsPerEvent; ++t) {
        record->events[e].obj->attr_array[t] = build->Text(std::string(kTextBytes, 'x'));
      }
      // Set once the four texts are in place, so the count matches the filled part of attr_array.
      record->events[e].obj->attr_num = kTextsPerEvent;
    }
    map["tba.tba_out"] = vds_test::ResultInputBuilder::Entry(record);
  }
  return {map};
}

void RunOperator(benchmark::State& state, bool events) {
  OperatorBench bench;
  vds_test::ResultInputBuilder build;
  std::vector<qvpipe::OperatorDataMap> in = Inputs(&build, events);
  // One element is needed up front, because Round indexes the first output map directly.
  std::vector<qvpipe::OperatorDataMap> out(1);
  if (!bench.ok()) {
    state.SkipWithError("operator not made");
    return;
  }
  for (auto _ : state) {
    // Each round starts from an empty entry under the result's key, so the key's insertion is paid
    // in the first round alone.
    out[0]["op.detect_result"] = nullptr;
    if (!bench.Round(&in, &out)) {
      state.SkipWithError("process failed");
      return;
    }
  }
}

// The blocks one result owns: the object array, or the alert array with
// one object per alert and its text records and texts.
std::vector<size_t> Blocks(bool events) {
  if (!events) return {kDetections * sizeof(qvivs_result_obj_tag)};
  // The event shape gives 1 + 8 * (1 + 4 * 2) = 73 blocks, the detection shape a single one of 50
  // objects.
  std::vector<size_t> blocks{kEvents * sizeof(qvivs_result_alert_tag)};
  for (int e = 0; e < kEvents; ++e) {
    blocks.push_back(sizeof(qvivs_result_obj_tag));
    for (int t = 0; t < kTextsPerEvent; ++t) {
      blocks.push_back(sizeof(qvivs_result_text_tag));
      blocks.push_back(kTextBytes);
    }
  }
  return blocks;
}

void RunCallocFree(benchmark::State& state, bool events) {
  const std::vector<size_t> blocks = Blocks(events);
  std::vector<void*> held(blocks.size());
  for (auto _ : state) {
    // The whole set is held before the first free, as in a real result, so the allocator cannot
    // serve each request from the block just freed.
    for (size_t i = 0; i < blocks.size(); ++i) held[i] = std::calloc(1, blocks[i]);
    // Makes the pointers observable, or the compiler could drop the calloc and free pairs
    // altogether.
    benchmark::DoNotOptimize(held.data());
    for (void* block : held) std::free(block);
  }
}

void RunMemcpy(benchmark::State& state, bool events) {
  // The result record itself is counted here, though it is absent from the block list used by the
  // calloc peer.
  size_t total = sizeof(qvivs_detect_result_tag);
  for (size_t bytes : Blocks(events)) total += bytes;
  std::vector<uint8_t> src(total, 1), dst(total);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), total);
    benchmark::DoNotOptimize(dst.data());
    // Forces the copied bytes to count as read, so the memcpy is repeated in each iteration.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}

void BM_TextResult_Detections50(benchmark::State& state) { RunOperator(state, false); }
void BM_TextResult_Events8(benchmark::State& state) { RunOperator(state, true); }
void BM_CallocFree_Detections50(benchmark::State& state) { RunCallocFree(state, false); }
void BM_CallocFree_Events8(benchmark::State& state) { RunCallocFree(state, true); }
void BM_Memcpy_Detections50(benchmark::State& state) { RunMemcpy(state, false); }
void BM_Memcpy_Events8(benchmark::State& state) { RunMemcpy(state, true); }

// Operator, allocation and copy are registered next to each other for each shape, so their rows
// can be compared directly.
BENCHMARK(BM_TextResult_Detections50);
BENCHMARK(BM_CallocFree_Detections50);
BENCHMARK(BM_Memcpy_Detections50);
BENCHMARK(BM_TextResult_Events8);
BENCHMARK(BM_CallocFree_Events8);
BENCHMARK(BM_Memcpy_Events8);

}  // namespace
