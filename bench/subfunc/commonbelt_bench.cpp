// Per-frame paths of the conveyor-belt sub-functions, each beside reference
// work on the same mask timed in the same loop: one pass over the mask that
// counts labels (x_count_pass) and a memcpy of the mask (x_memcpy).
// - a belt frame: flow, a 128 x 128 material mask, one foreign-object
//   candidate and 50 tracks;
// - an EDA frame: flow, a 256 x 256 mask and 50 tracks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "alg_module_log.h"
#include "qvivs_sdk.h"
#include "qvop_nnx_platform_config.h"
#include "records/qvivs_region_cfg.h"
#include "records/qvpipe_scene_block.h"
#include "subfunc_commonbelt/subfunc_commonbelt.h"
#include "subfunc_commonbelt/subfunc_commonbelt_eda.h"

namespace {

using Clock = std::chrono::steady_clock;

double BeltSeconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Takes a const pointer so that inputs and the output record can share one helper; the cast is
// needed because the map stores pointers to non-const void. Nothing is freed through the result.
std::shared_ptr<void> BeltBenchBorrow(const void* record) {
  return std::shared_ptr<void>(const_cast<void*>(record), [](void*) {});
}

// Works through the common base class, so both belt operators get the same scene and differ in the
// side of the mask. It starts the SDK but leaves shutting it down to the caller, who still owns
// func when this returns.
void RunBeltFrame(benchmark::State& state, subfunc_commonbelt::CommonBeltAnalysis* func, int side) {
  QVIVS_SDK_Init();
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  qvop_nnx_platform_config_t platform{};
  platform.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
  qvpipe_scene_block_t scene{};
  qvpipe_create_base_tag base{};
  base.platform_config_ptr = &platform;
  base.scene = &scene;
  qvpipe_create_func_ocr_tag block{};
  block.base = &base;
  func->SetCreateParams(&block);
  RegionItem item{};
  // A trapezoid that widens downwards: 400 across at y = 40 and 980 across at y = 1000.
  item.point_num = 4;
  item.points[0] = {300, 40};
  item.points[1] = {700, 40};
  item.points[2] = {1000, 1000};
  item.points[3] = {20, 1000};
  qvivs_region_cfg_t cfg{};
  cfg.region_item = &item;
  cfg.region_num = 1;
  func->Control(9, &cfg);

  const size_t bytes = static_cast<size_t>(side) * side;
  std::vector<uint8_t> labels(bytes), copy(bytes);
  // Spreads the labels 0, 1 and 2 over the mask in a fixed pattern that is the same on every run:
  // positions 0 and 1 get label 0, position 2 gets label 1.
  for (size_t p = 0; p < bytes; ++p) labels[p] = static_cast<uint8_t>((p * 2654435761u >> 9) % 3);
  qvpipe_seg_mask_t mask{};
  // With the stride equal to the width the rows follow each other without padding, so the
  // reference loops below can treat the mask as one run of side x side bytes.
  mask.width = mask.height = mask.stride = side;
  mask.data = labels.data();
  qvpipe_output_os_t os{};
  os.mask = &mask;
  os.service_type = 100;

  qvpipe_flow_values_t values{};
  values.flow_value0 = 2;
  qvpipe_attr_custom_t flow_attr{};
  flow_attr.struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
  flow_attr.label = 124;
  // The flow value sits at the end of a chain of addresses: record, object, attribute list,
  // attribute, payload. Each link is a local that has to live until the last frame.
  flow_attr.payload = &values;
  void* flow_list[1] = {&flow_attr};
  qvpipe_oc_object_t flow_object{};
  flow_object.attr_array = flow_list;
  flow_object.attr_num = 1;
  qvpipe_output_oc_t flow{};
  flow.meta_attr = &flow_object;
  flow.obj_num = 1;
  flow.service_type = 6;

  int32_t fo_values[2] = {4096, 0};
  uint32_t fo_confs[2] = {};
  qvpipe_attr_multi_sint32_t fo_attrs[2] = {};
  void* fo_list[2];
  // Builds two attributes told apart by value_limit: number 1 carries 4096 and number 2 carries 0.
  for (int i = 0; i < 2; ++i) {
    fo_attrs[i].struct_type = QVPIPE_ATTR_TYPE_MULTI_SINT32;
    fo_attrs[i].value_limit = i + 1;
    fo_attrs[i].values = &fo_values[i];
    fo_attrs[i].confs = &fo_confs[i];
    fo_list[i] = &fo_attrs[i];
  }
  qvpipe_oc_object_t fo_object{};
  fo_object.rect = {900, 500, 980, 560};
  fo_object.attr_array = fo_list;
  fo_object.attr_num = 2;
  qvpipe_output_oc_t foreign{};
  foreign.meta_attr = &fo_object;
  foreign.obj_num = 1;
  foreign.service_type = 2;

  std::vector<qvpipe_mot_object_t> tracks(50);
  std::vector<qvpipe_mot_entry_t> entries(50);
  const int classes[3] = {56, 57, 48};
  for (int i = 0; i < 50; ++i) {
    qvpipe_mot_object_t& t = tracks[static_cast<size_t>(i)];
    // Lays the tracks out in 5 rows of 10: i = 23 is column 3, row 2, at x = 610, y = 460, with
    // class 48. The last box ends at 1690 by 890, inside the 1920 x 1080 picture.
    const int16_t x = static_cast<int16_t>(100 + (i % 10) * 170);
    const int16_t y = static_cast<int16_t>(80 + (i / 10) * 190);
    t.rect = {x, y, static_cast<int16_t>(x + 60), static_cast<int16_t>(y + 50)};
    t.coarse_type = classes[i % 3];
    t.state = 1;
    entries[static_cast<size_t>(i)].object = &t;
  }
  qvpipe_output_mot_fused_t ot{};
  ot.obj_num = 50;
  ot.entries = entries.data();

  // Apart from its width and height the picture stays zeroed, so no pixel data is supplied to the
  // frame.
  qvvis_pic_v2_t picture{};
  picture.width = 1920;
  picture.height = 1080;
  void* record = func->AllocOutputMem();
  qvpipe::OperatorDataMap input, output;
  input["cam.frame"] = BeltBenchBorrow(&picture);
  input["seg.os_out"] = BeltBenchBorrow(&os);
  input["flow.oc_out"] = BeltBenchBorrow(&flow);
  input["fo.oc_out"] = BeltBenchBorrow(&foreign);
  input["trk.ot_out"] = BeltBenchBorrow(&ot);
  output["belt.func_out"] = BeltBenchBorrow(record);
  double frame = 0, pass = 0, cpy = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    func->Process(input, output);
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    // Cleared anew for each pass, as part of the timed work. A label is one byte, so 256 counters
    // cover every possible index.
    uint32_t counts[256] = {};
    for (size_t p = 0; p < bytes; ++p) ++counts[labels[p]];
    benchmark::DoNotOptimize(counts);
    const auto t2 = Clock::now();
    std::memcpy(copy.data(), labels.data(), bytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    frame += BeltSeconds(t0, t1);
    pass += BeltSeconds(t1, t2);
    cpy += BeltSeconds(t2, t3);
  }
  // Both counters divide the same frame total, once by the cost of reading and counting each label
  // and once by the cost of merely moving the bytes.
  state.counters["x_count_pass"] = frame / pass;
  state.counters["x_memcpy"] = frame / cpy;
  func->ReleaseOutputMem(record);
}

void BM_CommonBeltFrame128(benchmark::State& state) {
  {
    // The inner block destroys the operator before the SDK is shut down below; without it the
    // destructor would run after the shutdown.
    subfunc_commonbelt::SubfuncCommonBelt func;
    RunBeltFrame(state, &func, 128);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_CommonBeltFrame128);

void BM_CommonBeltEdaFrame256(benchmark::State& state) {
  {
    subfunc_commonbelt_eda::SubfuncCommonBeltEDA func;
    // A side of 256 makes a mask of 65,536 bytes, four times the 16,384 of the 128 case, so the
    // reference work grows by the same factor.
    RunBeltFrame(state, &func, 256);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_CommonBeltEdaFrame256);

}  // namespace
