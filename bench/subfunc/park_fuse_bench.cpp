// Per-frame paths of the park fusion, each beside a memcpy of the bytes it
// reads, timed in the same loop:
// - one frame of 30 detections, 10 plates and the loading ROI over the
//   whole 512 x 512 label map (x_memcpy: the records and the map copied);
// - the plate vote over a full cache of 150 readings of three types
//   (x_memcpy: the cache copied).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "qvivs_sdk.h"
#include "qvop_nnx_platform_config.h"
#include "records/qvivs_rule_cfg.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvvis_pic_v2.h"
#include "subfunc_logistic/ocr_subfunc_logistic_park_fuse.h"

namespace {

using ParkClock = std::chrono::steady_clock;
using logistic_park_fuse::SubfuncLogisticParkFuse;
// One byte per label, 262144 in all. The label map, the size of its timed copy and the offsets of
// the records copied behind it depend on this value.
constexpr size_t kParkMapBytes = 512u * 512u;

double ParkSeconds(ParkClock::time_point from, ParkClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// A bay over most of the picture with its back door over the whole label
// map, at rate 8, past its first second.
struct ParkBenchBay {
  // The members point at one another: platform hangs from base, base from create, and region from
  // func, func from rule, rule from list. Each is filled in before the call that receives it, and
  // the addresses stay good because the unique_ptr member rules out copying the struct.
  ParkBenchBay() {
    QVIVS_SDK_Init();
    AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
    platform.size = sizeof(platform);
    platform.platform_type = 39;
    base.platform_config_ptr = &platform;
    create.base = &base;
    fuse = std::make_unique<SubfuncLogisticParkFuse>();
    fuse->SetCreateParams(&create);
    region.point_num = 4;
    region.points[0] = {50, 50};
    region.points[1] = {970, 50};
    region.points[2] = {970, 970};
    region.points[3] = {50, 970};
    func.func_type = QVIVS_FUNC_TYPE_LOGISTICAL_CARPORT;
    func.park_region = &region;
    func.back_door_rect = {{0, 0}, {1023, 1023}};
    func.enable_loading_rate = 1;
    func.enable_driver_plate = 1;
    func.enable_drive_state = 1;
    func.loading_rate_levels = 5;
    rule.function_nr = 1;
    rule.subfunc.function_info_ptr[0] = &func;
    list.rule = &rule;
    list.rule_num = 1;
    // The list is passed only once the rule, the function and the region below it are complete,
    // since everything is reached through this one pointer.
    fuse->Control(16, &list);
    fuse->set_video_rate(8);
  }
  // Members are destroyed only after this body has run, so the explicit reset is what makes the
  // fusion object go before the SDK is shut down.
  ~ParkBenchBay() {
    fuse.reset();
    QVIVS_SDK_DeInit();
  }
  qvop_nnx_platform_config_t platform{};
  qvpipe_create_base_tag base{};
  qvpipe_create_func_ocr_tag create{};
  std::unique_ptr<SubfuncLogisticParkFuse> fuse;
  qvivs_image_region_t region{};
  qvivs_rule_func_carport_t func{};
  TbaRule rule{};
  TbaRuleList list{};
};

void BM_ParkFuseFrame30Objects10Plates(benchmark::State& state) {
  ParkBenchBay bay;
  std::vector<qvpipe_od_object_t> detections(30);
  for (int i = 0; i < 30; ++i) {
    qvpipe_od_object_t& od = detections[static_cast<size_t>(i)];
    od.struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
    // Ten columns 90 apart and three rows 280 apart, so boxes of 80 x 260 never overlap. The last
    // one, i = 29, starts at (870, 660) and ends at (950, 920), still inside the 50 to 970 region.
    const auto x = static_cast<int16_t>(60 + (i % 10) * 90);
    const auto y = static_cast<int16_t>(100 + (i / 10) * 280);
    od.rect = {x, y, static_cast<int16_t>(x + 80), static_cast<int16_t>(y + 260)};
    // Every third detection gets type 2. These are the ten that the plates below name as their
    // source.
    od.coarse_type = i % 3 == 0 ? 2 : 1;
    od.detect_id = i + 1;
  }
  qvpipe_output_od_t od{};
  od.objects = detections.data();
  od.num = 30;
  // The plate records hold raw pointers into these vectors. All are built at full size and never
  // grow, which keeps the pointers valid for the whole run.
  std::vector<std::string> texts(10, "AB12345");
  std::vector<qvpipe_attr_string_t> strings(10);
  std::vector<qvpipe_attr_sint32_t> types(10);
  std::vector<std::vector<void*>> attrs(10);
  std::vector<qvpipe_oc_object_t> plates(10);
  for (size_t i = 0; i < 10; ++i) {
    strings[i].struct_type = QVPIPE_ATTR_TYPE_STRING;
    strings[i].text_limit = 11;
    strings[i].length = static_cast<int32_t>(texts[i].size());
    strings[i].text = &texts[i][0];
    types[i].struct_type = QVPIPE_ATTR_TYPE_SINT32;
    types[i].label = 12;
    types[i].value = static_cast<int32_t>(i % 3);
    attrs[i] = {&strings[i], &types[i]};
    plates[i].struct_type = QVPIPE_STRUCT_TYPE_OC_OBJECT;
    // Plate i belongs to detection 3 * i, so plate 9 points at index 27 of 30. More plates would
    // need more detections.
    plates[i].source_info = &detections[i * 3];
    plates[i].attr_array = attrs[i].data();
    plates[i].attr_num = 2;
  }
  qvpipe_output_oc_t plate_oc{};
  plate_oc.service_type = 9;
  plate_oc.meta_attr = plates.data();
  plate_oc.obj_num = 10;
  std::vector<uint8_t> labels(kParkMapBytes), copy(kParkMapBytes + 30 * 256 + 10 * 128);
  // A multiplicative hash scatters the labels 0, 1 and 2 so that the map has no large uniform
  // areas. With a 64-bit size_t, p = 2 gives 5308871522 >> 9 = 10368889, which leaves 1 modulo 3.
  for (size_t p = 0; p < kParkMapBytes; ++p)
    labels[p] = static_cast<uint8_t>((p * 2654435761u >> 9) % 3);
  qvpipe_seg_mask_t mask{};
  mask.width = mask.height = mask.stride = 512;
  mask.data = labels.data();
  qvpipe_output_os_t os{};
  os.mask = &mask;
  qvvis_pic_v2_t picture{};
  picture.width = picture.height = 1024;
  void* record = bay.fuse->AllocOutputMem();
  qvpipe::OperatorDataMap input, output;
  // The deleters do nothing because the maps only borrow: the inputs live on this stack frame, and
  // the record goes back to the fusion object through ReleaseOutputMem.
  input["det.od_out"] = std::shared_ptr<void>(&od, [](void*) {});
  input["plate.oc_out"] = std::shared_ptr<void>(&plate_oc, [](void*) {});
  input["seg.os_out"] = std::shared_ptr<void>(&os, [](void*) {});
  input["src.frame"] = std::shared_ptr<void>(&picture, [](void*) {});
  output["park.func_out"] = std::shared_ptr<void>(record, [](void*) {});
  // Twenty untimed frames at rate 8 stand for 2.5 seconds, which takes the bay past its first
  // second before measuring starts.
  for (int i = 0; i < 20; ++i) bay.fuse->Process(input, output);
  double frame = 0, cpy = 0;
  for (auto _ : state) {
    const auto t0 = ParkClock::now();
    benchmark::DoNotOptimize(bay.fuse->Process(input, output));
    const auto t1 = ParkClock::now();
    // The copies read 30 * 256 and 10 * 128 bytes straight out of the record vectors, so the two
    // record types must be at least 256 and 128 bytes long.
    std::memcpy(copy.data(), labels.data(), kParkMapBytes);
    std::memcpy(copy.data() + kParkMapBytes, detections.data(), 30 * 256);
    std::memcpy(copy.data() + kParkMapBytes + 30 * 256, plates.data(), 10 * 128);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const auto t2 = ParkClock::now();
    frame += ParkSeconds(t0, t1);
    cpy += ParkSeconds(t1, t2);
  }
  state.counters["x_memcpy"] = frame / cpy;
  bay.fuse->ReleaseOutputMem(record);
}
BENCHMARK(BM_ParkFuseFrame30Objects10Plates);

void BM_ParkFusePlateVoteFullCache(benchmark::State& state) {
  ParkBenchBay bay;
  bay.fuse->set_frame_nr(100);
  logistic_park_fuse::BayState& bay_state = bay.fuse->state(0);
  bay_state.cur_site = 3;
  for (int i = 0; i < logistic_park_fuse::kPlateCacheSize; ++i) {
    logistic_park_fuse::FusePlate plate{};
    plate.valid = 1;
    plate.element_size = 1;
    plate.length = 7;
    // Readings 0, 4, 8 and so on carry the second text, 38 of 150. Only the seven characters are
    // copied, without a terminator, and length tells where they end.
    std::memcpy(plate.value, i % 4 == 0 ? "XY98765" : "AB12345", 7);
    // The type repeats every three readings and the text every four, so both texts turn up under
    // each type.
    plate.plate_type = i % 3;
    plate.score02 = static_cast<float>(1000 + i);
    bay_state.plate_cache.push_back(plate);
  }
  // Sized after the cache has been filled, so that the copy moves exactly as many bytes as the
  // cache holds.
  std::vector<logistic_park_fuse::FusePlate> copy(bay_state.plate_cache.size());
  const size_t bytes = copy.size() * sizeof(logistic_park_fuse::FusePlate);
  double vote = 0, cpy = 0;
  for (auto _ : state) {
    // Called before t0, which keeps its cost out of x_memcpy, although the library's own time per
    // iteration still includes it.
    bay.fuse->ParkFuseFluseAuto(0);
    const auto t0 = ParkClock::now();
    benchmark::DoNotOptimize(bay.fuse->ParkFusePlateStateHeadTail(0));
    const auto t1 = ParkClock::now();
    std::memcpy(copy.data(), bay_state.plate_cache.data(), bytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const auto t2 = ParkClock::now();
    vote += ParkSeconds(t0, t1);
    cpy += ParkSeconds(t1, t2);
  }
  state.counters["x_memcpy"] = vote / cpy;
  state.counters["plates"] = bay.fuse->result(0).plate_num;
}
BENCHMARK(BM_ParkFusePlateVoteFullCache);

}  // namespace
