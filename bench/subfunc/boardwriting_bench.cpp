// One board-writing frame on a 1080p i420 picture with three people in the
// alert region (two of them in one area), timed beside three memcpy of the
// picture in the same loop (x_3memcpy): the frame copies the whole picture
// three times (into the current picture, the output and the board memory)
// and blends the people's areas.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "alg_module_log.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvvis_pic_v2.h"
#include "subfunc_boardwriting/subfunc_boardwriting_analysis.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

double BoardSeconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Setup runs in order: config, create parameters, the rule through Control, then one untimed
// frame. Nothing pauses the timer around the copies, so the row's own time covers a frame plus
// three copies; the counter is what separates the two.
void BM_BoardwritingFrame1080pThreePeople(benchmark::State& state) {
  QVIVS_SDK_Init();
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  subfunc_boardwriting::SubfuncBoardwritingAnalysis func;
  func.ReadConfig(R"({"alg_params": {"max_output_im_width": 1920, "max_output_im_height": 1080}})");
  qvop_nnx_platform_config_t platform{};
  qvpipe_create_base_tag base{};
  base.platform_config_ptr = &platform;
  qvpipe_create_func_ocr_tag block{};
  block.base = &base;
  func.SetCreateParams(&block);

  qvivs_vds_rule_base_tag region{};
  region.alert_region.point_num = 4;
  region.alert_region.points[0] = {100, 100};
  region.alert_region.points[1] = {900, 100};
  region.alert_region.points[2] = {900, 900};
  region.alert_region.points[3] = {100, 900};
  qvivs_rule_func_boardwriting_t function{};
  function.func_type = QVIVS_FUNC_TYPE_BOARD_WRITING;
  function.enable = 1;
  function.body_transparency = 5;
  TbaRule rule{};
  rule.rule_type = QVIVS_RULE_TYPE_ALERT_REGION;
  rule.enable = 1;
  // The rule holds addresses of the region and the function, and the list holds the rule's, so the
  // whole chain is filled in before Control receives it.
  rule.base_info = &region;
  rule.function_nr = 1;
  rule.function_info_ptr[0] = &function;
  TbaRuleList list{};
  list.rule = &rule;
  list.rule_num = 1;
  func.Control(16, &list);

  qvivs_pic_img_t picture{};
  QVIVS_ImageCreateEmpty(&picture, kWidth, kHeight, QVIVS_COLORSPACE_I420, 0);
  const size_t bytes = static_cast<size_t>(QVIVS_ImageCalSize(kWidth, kHeight, 0));
  auto* pixels = static_cast<uint8_t*>(picture.buffer_addr1.addr1);
  // The multiplication binds tighter than the shift, and the cast keeps the low eight bits of the
  // result, so neighbouring pixels differ without a random generator: i = 1 gives 158, i = 2 gives
  // 316, stored as 60.
  for (size_t i = 0; i < bytes; ++i) pixels[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  qvvis_pic_v2_t frame{};
  QvivsPicImgToPicV2(&picture, &frame);
  std::vector<qvpipe_od_object_t> objects(3);
  objects[0].rect = {300, 300, 599, 899};
  objects[1].rect = {640, 320, 899, 879};
  objects[2].rect = {1300, 250, 1549, 849};
  qvpipe_output_od_t od{};
  od.objects = objects.data();
  od.num = 3;
  void* record = func.AllocOutputMem();
  qvpipe::OperatorDataMap input, output;
  // The deleters do nothing because od and frame are locals; a default deleter would try to free
  // stack memory.
  input["det.od_out"] = std::shared_ptr<void>(&od, [](void*) {});
  input["cam.frame"] = std::shared_ptr<void>(&frame, [](void*) {});
  output["bw.func_out"] = std::shared_ptr<void>(record, [](void*) {});
  std::vector<uint8_t> copy(bytes);
  // Run once outside the loop, so that this first-call work does not count towards the ratio.
  func.Process(input, output);  // makes the pictures
  double work = 0, copies = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    func.Process(input, output);
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    for (int i = 0; i < 3; ++i) {
      // The copy is never read, so without the two barriers below the compiler could drop it and
      // the divisor would shrink towards zero.
      std::memcpy(copy.data(), pixels, bytes);
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
    const auto t2 = Clock::now();
    work += BoardSeconds(t0, t1);
    copies += BoardSeconds(t1, t2);
  }
  // A ratio of sums over all iterations: 6 ms of frames against 4 ms of copies gives 1.5, that is,
  // half as much again as the plain copying.
  state.counters["x_3memcpy"] = work / copies;
  func.ReleaseOutputMem(record);
  QVIVS_ImageDestroy(&picture);
}
BENCHMARK(BM_BoardwritingFrame1080pThreePeople)->Unit(benchmark::kMillisecond);

}  // namespace
