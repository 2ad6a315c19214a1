// The X-ray steps on realistic loads against a memcpy of the same bytes:
// the mask repair (dark map of the 16-bit picture, then the mask passes) on
// 1920 x 1080, and the liquid votes over 256 objects of 64 parents.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "business_steps/biz_xray_liquid_oc.h"
#include "business_steps/biz_xray_seg.h"
#include "control_actions/control_action_manager.h"
#include "records/qvivs_control_payloads.h"
#include "records/qvpipe_output_records.h"

namespace {

// Times two X-ray steps, each through its PreProcess and then its post-processing call, on data
// built once from fixed rules. Both steps change their data in place, so every round first
// restores it from an untouched source with the timer paused, and only the two step calls are
// measured. The second call is not given the input items, so what it needs from them has to be
// carried over inside the step, which fixes the order of the calls. A memcpy case runs once for
// each of the two byte counts as the reference.
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;
// Samples read (2 bytes) plus mask bytes read and written.
constexpr size_t kRepairBytes = kPixels * 2 + kPixels;

void BM_XrayMaskRepair1080p(benchmark::State& state) {
  BizXRAYMASKREPAIR step;
  rapidjson::Document params;
  params.Parse(R"({"threshold": 0.5})");
  step.ReadParams(params);
  std::mt19937 rng(3);
  std::vector<uint16_t> samples(kPixels);
  for (auto& s : samples) s = static_cast<uint16_t>(rng());
  std::vector<uint8_t> source_mask(kPixels);
  // About one pixel in eight is set, some 259200 of 2073600, scattered as single specks and small
  // clusters instead of solid areas.
  for (auto& m : source_mask) m = (rng() % 8 == 0) ? 3 : 0;
  std::vector<item_in_t> items(1);
  items[0].image.image_info.width = kWidth;
  items[0].image.image_info.height = kHeight;
  items[0].image.buffer_addr1.addr1 = samples.data();
  std::vector<item_alg_t> entries(1);
  entries[0].os_result = std::make_shared<item_os_out_t>();
  entries[0].os_result->width = kWidth;
  entries[0].os_result->height = kHeight;
  // The array deleter is needed because shared_ptr<uint8_t> would release the array with plain
  // delete.
  entries[0].os_result->data.reset(new uint8_t[kPixels], std::default_delete<uint8_t[]>());
  for (auto _ : state) {
    // Keeps the 2 MB mask refill out of the result. Pausing has a cost of its own, which is small
    // only while a round takes much longer than the timer calls.
    state.PauseTiming();
    std::memcpy(entries[0].os_result->data.get(), source_mask.data(), kPixels);
    state.ResumeTiming();
    // The entries have no link to the picture, so PostProcess depends on the PreProcess of the
    // same round.
    step.PreProcess(items);
    step.PostProcess(entries);
    benchmark::DoNotOptimize(entries[0].os_result->data.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRepairBytes);
}
BENCHMARK(BM_XrayMaskRepair1080p)->Unit(benchmark::kMicrosecond);

constexpr int32_t kVoteObjects = 256;
constexpr int32_t kVoteParents = 64;
constexpr size_t kVoteBytes =
    kVoteObjects * (sizeof(qvpipe_oc_object_t) + 3 * sizeof(qvpipe_attr_sint32_t));

void BM_XrayLiquidVotes256(benchmark::State& state) {
  BizXRAYLIQUIDOC step;
  // The machine file is read by the first PreProcess only.
  char dir[] = "/tmp/xray_bench_XXXXXX";
  // mkdtemp writes the final name over the X characters, so dir has to be a writable array and not
  // a pointer to a literal.
  if (mkdtemp(dir) == nullptr) {
    // SkipWithError only marks the run as failed and does not leave the function, hence the
    // return.
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string path = std::string(dir) + "/machine.json";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    state.SkipWithError("no machine file");
    return;
  }
  // The machine type written here is also the key of the list given to ReadParams below; change
  // both together.
  std::fputs(R"({"Hardware": {"MachineType": "Default"}})", file);
  std::fclose(file);
  ControlActionManager panel;
  qvivs_xray_text_t payload{};
  // A non-const copy, since the payload takes the address of its first character. The length
  // leaves out the terminating zero.
  std::string text = path;
  payload.text = &text[0];
  payload.length = static_cast<int32_t>(text.size());
  panel.Set(4009, &payload);
  std::vector<std::vector<uint8_t>> parents(kVoteParents, std::vector<uint8_t>(128, 0));
  // source_attrs keeps the starting values and attrs is what the step sees. The pointers in arrays
  // lead into attrs, so attrs is refilled by memcpy and must never be resized.
  std::vector<qvpipe_attr_sint32_t> source_attrs(kVoteObjects * 3);
  std::vector<qvpipe_attr_sint32_t> attrs(kVoteObjects * 3);
  std::vector<std::vector<void*>> arrays(kVoteObjects);
  std::vector<qvpipe_oc_object_t> objects(kVoteObjects);
  const int32_t labels[3] = {1, 2, 174};
  for (int32_t i = 0; i < kVoteObjects; ++i) {
    for (int32_t a = 0; a < 3; ++a) {
      qvpipe_attr_sint32_t& attr = source_attrs[i * 3 + a];
      attr = qvpipe_attr_sint32_t{};
      attr.size = 32;
      attr.struct_type = QVPIPE_ATTR_TYPE_SINT32;
      attr.label = labels[a];
      // Object 0 gets 0, 1, 0 and object 1 gets 1, 0, 1. Objects of one parent are 64 apart, which
      // leaves the parity unchanged, so all four carry the same values.
      attr.value = (i * 7 + a) % 2;
      arrays[i].push_back(&attrs[i * 3 + a]);
    }
  }
  qvpipe_output_oc_t record{};
  record.size = 128;
  record.struct_type = QVPIPE_STRUCT_TYPE_OC;
  std::vector<void*> outputs = {&record};
  std::vector<item_in_t> items(kVoteObjects);
  for (int32_t i = 0; i < kVoteObjects; ++i) {
    // Four objects share each parent: parent 0 serves objects 0, 64, 128 and 192.
    items[i].src_object = parents[i % kVoteParents].data();
    items[i].control_panel = &panel;
  }
  rapidjson::Document params;
  params.Parse(R"({"Default": [1, 2, 3]})");
  step.ReadParams(params);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(attrs.data(), source_attrs.data(), attrs.size() * sizeof(attrs[0]));
    // Objects, their attribute counts and the record's object count are all set again, so each
    // round starts from 256 objects with three attributes whatever the last one did to the record.
    for (int32_t i = 0; i < kVoteObjects; ++i) {
      objects[i] = qvpipe_oc_object_t{};
      objects[i].attr_array = arrays[i].data();
      objects[i].attr_num = 3;
    }
    record.meta_attr = objects.data();
    record.obj_num = kVoteObjects;
    state.ResumeTiming();
    step.PreProcess(items);
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(record.obj_num);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVoteBytes);
  // The file has to last until the loop has run, since the first PreProcess happens there. It goes
  // before its directory because rmdir only removes an empty one.
  std::remove(path.c_str());
  rmdir(dir);
}
BENCHMARK(BM_XrayLiquidVotes256)->Unit(benchmark::kMicrosecond);

// The reference of both: a memcpy of the bytes a case reads and writes.
void BM_MemcpySameBytes(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> from(bytes, 1);
  std::vector<uint8_t> to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
// Both sizes come from the constants the cases above report, so they follow a change of picture
// size or object count. The first is 3 * 2073600 = 6220800 bytes.
BENCHMARK(BM_MemcpySameBytes)
    ->Arg(static_cast<int64_t>(kRepairBytes))
    ->Arg(static_cast<int64_t>(kVoteBytes))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
