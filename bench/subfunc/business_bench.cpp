// One Process call of the decoded-code filter, box post-processing, image
// quality and select box, each beside a memcpy of the bytes the call reads
// (x_memcpy: how many such copies one call costs), timed in the same loop:
// - filter: 100 classified entries, each with one class attribute and a
//   256-byte detection that passes;
// - box post-processing: 100 boxes with two multi-value attributes (64 kept:
//   the output's capacity);
// - image quality: 25 inputs of 50 global indicators and 768 patches of 50
//   indicators, all with the same ids, so every indicator is merged;
// - select box: 64 live tracks, reported every frame (wait 0, a new track
//   each frame).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "records/qvpipe_object_sources.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvpipe_vqa_records.h"
#include "subfunc_iqa/subfunc_iqa.h"
#include "subfunc_retail/subfunc_box_postproc.h"
#include "subfunc_retail/subfunc_select_box.h"
#include "subfunc_xcode/subfunc_xcode_obj_filter.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Lets a record that lives on the stack or belongs to an operator go into a data map: the empty
// deleter leaves ownership where it was, so the record must outlive the map's use.
std::shared_ptr<void> Borrow(void* record) {
  return std::shared_ptr<void>(record, [](void*) {});
}

// Times `process` against a copy of `bytes` bytes, alternating, and
// reports the ratio.
template <typename Process>
void TimeAgainstCopy(benchmark::State& state, size_t bytes, Process process) {
  // Silenced before the first timed call, so that log output does not add to the measured work.
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  // Both buffers are written when they are made, which keeps the first touch of their memory out
  // of the timed copies.
  std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
  double work = 0, copy = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // The result is passed on as a value, so the callable has to return something; a void one
    // would not compile here.
    benchmark::DoNotOptimize(process());
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    // Copying straight after each call exposes both sides to the same changes in clock speed and
    // machine load, which a separate copy benchmark would not do.
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    work += Seconds(t0, t1);
    copy += Seconds(t1, t2);
  }
  // Both totals come from the same number of iterations, so the count cancels out. The call has no
  // warm-up here: whatever a first call sets up is part of the work total.
  state.counters["x_memcpy"] = work / copy;
  state.counters["bytes_read"] = static_cast<double>(bytes);
}

void BM_XcodeFilter100(benchmark::State& state) {
  constexpr int kEntries = 100;
  subfunc_xcode::SubfuncXcodeObjFilter filter;
  filter.ReadConfig(R"({"alg_params": {"max_obj_num": 100}})");
  std::vector<qvpipe_od_object_t> detections(kEntries);
  std::vector<qvpipe_attr_sint32_t> attrs(kEntries);
  std::vector<void*> lists(kEntries);
  std::vector<qvpipe_oc_object_t> entries(kEntries);
  // Entry i refers to its own slot in attrs, lists and detections. The vectors get their full size
  // before this loop because growing one afterwards could move its elements and leave these
  // pointers dangling.
  for (int i = 0; i < kEntries; ++i) {
    detections[i].struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
    detections[i].sub_type = i % 3;
    attrs[i].struct_type = QVPIPE_ATTR_TYPE_SINT32;
    attrs[i].label = 2;
    attrs[i].value = i % 3;
    lists[i] = &attrs[i];
    // An attribute array is an array of pointers, so with a single attribute the address of one
    // slot of lists serves as the whole array.
    entries[i].attr_array = &lists[i];
    entries[i].attr_num = 1;
    entries[i].source_info = &detections[i];
  }
  qvpipe_output_oc_t oc{};
  oc.meta_attr = entries.data();
  oc.obj_num = kEntries;
  void* record = filter.AllocOutputMem();
  qvpipe::OperatorDataMap input{{"cls.oc_out", Borrow(&oc)}};
  qvpipe::OperatorDataMap output{{"f.od_out", Borrow(record)}};
  // Counts what is reached from one entry: the entry itself, one attribute pointer, the attribute
  // and the detection.
  const size_t bytes = kEntries * (sizeof(qvpipe_oc_object_t) + sizeof(void*) +
                                   sizeof(qvpipe_attr_sint32_t) + sizeof(qvpipe_od_object_t));
  TimeAgainstCopy(state, bytes, [&] { return filter.Process(input, output); });
  // The record goes back to the operator that allocated it, while that operator still exists; the
  // map's empty deleter will not do it.
  filter.ReleaseOutputMem(record);
}
BENCHMARK(BM_XcodeFilter100);

void BM_BoxPostproc100(benchmark::State& state) {
  constexpr int kBoxes = 100;
  subfunc_retail::SubfuncBoxPostproc boxes;
  std::vector<qvpipe_attr_multi_sint32_t> attrs(2 * kBoxes);
  std::vector<void*> lists(2 * kBoxes);
  std::vector<int32_t> values(2 * kBoxes);
  std::vector<uint32_t> confs(2 * kBoxes);
  std::vector<qvpipe_oc_object_t> objects(kBoxes);
  const float score = 50.0f;
  // Attributes lie in pairs, two for each box: even indexes get value_limit 1 and odd ones 2.
  // Index 9 therefore gets limit 2 and value 9 % 7 = 2, and belongs to box 4.
  for (int i = 0; i < 2 * kBoxes; ++i) {
    attrs[i].struct_type = QVPIPE_ATTR_TYPE_MULTI_SINT32;
    attrs[i].length = 1;
    attrs[i].value_limit = 1 + i % 2;  // coarse type, then class
    values[i] = i % 7;
    // The confidence field is an unsigned integer that carries a float's bits. Copying the bytes
    // stores 0x42480000 for 50.0f, whereas an assignment would convert it to the integer 50.
    std::memcpy(&confs[i], &score, sizeof(score));
    attrs[i].values = &values[i];
    attrs[i].confs = &confs[i];
    lists[i] = &attrs[i];
  }
  for (int i = 0; i < kBoxes; ++i) {
    // Box i takes slots 2i and 2i + 1 of lists, so box 3 reads attributes 6 and 7.
    objects[i].attr_array = &lists[2 * i];
    objects[i].attr_num = 2;
  }
  qvpipe_output_oc_t oc{};
  oc.meta_attr = objects.data();
  oc.obj_num = kBoxes;
  void* record = boxes.AllocOutputMem();
  qvpipe::OperatorDataMap input{{"cls.oc_out", Borrow(&oc)}};
  qvpipe::OperatorDataMap output{{"b.func_out", Borrow(record)}};
  // The 8 stands for the one 4-byte value and the one 4-byte confidence behind each attribute.
  const size_t bytes = kBoxes * (sizeof(qvpipe_oc_object_t) +
                                 2 * (sizeof(void*) + sizeof(qvpipe_attr_multi_sint32_t) + 8));
  TimeAgainstCopy(state, bytes, [&] { return boxes.Process(input, output); });
  boxes.ReleaseOutputMem(record);
}
BENCHMARK(BM_BoxPostproc100);

// Keeps the storage behind one input together: record points to result, result to globals and
// patches, and each patch to its own row of patch_indicators. These are addresses inside the
// object, so it must not be copied or moved once they are set.
struct BenchQuality {
  std::vector<QualityIndicator> globals;
  std::vector<std::vector<QualityIndicator>> patch_indicators;
  std::vector<VqaPatchResult> patches;
  VqaResult result{};
  qvpipe_output_vqa_t record{};
};

void BM_Iqa25Inputs(benchmark::State& state) {
  constexpr int kInputs = 25, kIndicators = 50, kPatches = 768;
  subfunc_iqa::SubfuncIQA iqa;
  iqa.ReadConfig(R"({"alg_params": {"is_drastic": 1, "is_film2clarity": 1, "carfilter": 1}})");
  std::vector<std::unique_ptr<BenchQuality>> inputs;
  qvpipe::OperatorDataMap input;
  for (int k = 0; k < kInputs; ++k) {
    auto made = std::make_unique<BenchQuality>();
    made->globals.resize(kIndicators);
    // The ids run from 250 to 299 in every input, while the values shift with the input: i = 10
    // and k = 3 give 73.
    for (int i = 0; i < kIndicators; ++i) made->globals[i] = {{}, 250 + i, (i * 7 + k) % 100, {}};
    // Every patch gets its own copy of the list, so the operator walks 25 x 768 x 50 = 960,000
    // separate patch indicators instead of rereading one cached row.
    made->patch_indicators.assign(kPatches, made->globals);
    made->patches.resize(kPatches);
    for (int p = 0; p < kPatches; ++p) {
      made->patches[p].patch_id = p;
      made->patches[p].indicator_num = kIndicators;
      made->patches[p].indicators = made->patch_indicators[p].data();
    }
    made->result.globals = made->globals.data();
    made->result.global_num = kIndicators - 1;  // room for the drastic indicator
    made->result.patch_outputs = made->patches.data();
    made->result.patch_outputs_num = kPatches;
    made->record.result = &made->result;
    // The number in the key keeps the 25 inputs apart; with one shared key each assignment would
    // replace the previous input.
    input["q" + std::to_string(k) + ".vqa_out"] = Borrow(&made->record);
    // Moving the unique_ptr does not move the object, so the addresses taken above stay valid,
    // also when the vector grows.
    inputs.push_back(std::move(made));
  }
  void* record = iqa.AllocOutputMem();
  qvpipe::OperatorDataMap output{{"q.func_out", Borrow(record)}};
  const size_t bytes =
      kInputs *
      (sizeof(qvpipe_output_vqa_t) + sizeof(VqaResult) + kIndicators * sizeof(QualityIndicator) +
       kPatches * (sizeof(VqaPatchResult) + kIndicators * sizeof(QualityIndicator)));
  TimeAgainstCopy(state, bytes, [&] { return iqa.Process(input, output); });
  iqa.ReleaseOutputMem(record);
}
BENCHMARK(BM_Iqa25Inputs)->Unit(benchmark::kMillisecond);

void BM_SelectBox64(benchmark::State& state) {
  constexpr int kTracks = 64;
  subfunc_retail::SubfuncSelectBox select;
  select.ReadConfig(R"({"alg_params": {"wait_frames": 0}})");
  std::vector<qvpipe_mot_object_t> tracks(kTracks);
  std::vector<qvpipe_mot_entry_t> entries(kTracks);
  for (int i = 0; i < kTracks; ++i) {
    tracks[i].state = 1;
    tracks[i].track_id = i;
    entries[i].object = &tracks[i];
  }
  qvpipe_output_mot_fused_t ot{};
  ot.entries = entries.data();
  ot.obj_num = kTracks;
  void* record = select.AllocOutputMem();
  qvpipe::OperatorDataMap input{{"t.ot_out", Borrow(&ot)}};
  qvpipe::OperatorDataMap output{{"s.func_out", Borrow(record)}};
  // The ids 0 to 63 are already taken, so the first fresh one is 64.
  int32_t next_id = kTracks;
  TimeAgainstCopy(state, kTracks * (sizeof(qvpipe_mot_entry_t) + sizeof(qvpipe_mot_object_t)), [&] {
    // The id picks the slot to overwrite: 64 goes to slot 0, 65 to slot 1 and 128 to slot 0 again.
    // The number of tracks stays at 64 and their ids stay distinct. The operator sees the change
    // because the entries point at these tracks.
    tracks[next_id % kTracks].track_id = next_id;  // a new track: a report
    ++next_id;
    return select.Process(input, output);
  });
  select.ReleaseOutputMem(record);
}
BENCHMARK(BM_SelectBox64);

}  // namespace

