// Per-frame cost of the dual-energy X-ray sub-functions, each beside a
// memcpy of the bytes it reads and writes timed in the same loop (counter
// x_memcpy: the frame's time over the copy's).
//   - mask alignment: a 1920 x 640 energy picture with 4 objects, three
//     640 x 640 x 7 float tiles; and the same through a node of the module
//     (depth 4) whose record comes home after each picture;
//   - material plane of 1920 x 640 samples, formula and fast form;
//   - image fusion of a 640 x 640 object into a 640 x 640 background;
//   - A/B pairing of three objects on a 1024 x 512 screen picture.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "ocr_func.h"
#include "qv_bench/memcpy_ratio.h"
#include "qv_bench/ocr_func_node.h"
#include "qv_test/temp_dir.h"
#include "qv_test/xray_energy_inputs.h"
#include "qv_test/xray_inputs.h"
#include "qvivs_sdk.h"
#include "qvop_nnx_platform_config.h"
#include "records/qvivs_control_payloads.h"
#include "subfunc_registry.h"
#include "subfunc_xray/xray_energy.h"
#include "xray_filter_records.h"

namespace {

struct SdkScope {
  SdkScope() { QVIVS_SDK_Init(); }
  ~SdkScope() { QVIVS_SDK_DeInit(); }
};

uint16_t Texture(int32_t r, int32_t c) {
  return static_cast<uint16_t>(8000 + ((r * 37 + c * 91) % 57000));
}
uint16_t TextureB(int32_t r, int32_t c) { return static_cast<uint16_t>(Texture(r, c) * 3 / 4); }

// A sub-function from the registry with its creation block and update
// file applied, and its one output record under `stream`.
class Subject {
 public:
  Subject(const char* key, const char* stream, const std::vector<int32_t>& resize_list) {
    AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
    func_.reset(FindSubfuncFactory(key)());
    platform_.size = sizeof(platform_);
    platform_.platform_type = 39;
    base_.platform_config_ptr = &platform_;
    block_.base = &base_;
    ok_ = func_->SetCreateParams(&block_) == 0;
    record_ = func_->AllocOutputMem();
    ok_ = ok_ && record_ != nullptr;
    output_[std::string("node.") + stream] = std::shared_ptr<void>(record_, [](void*) {});
    if (!resize_list.empty()) {
      std::string path = dir_.Write("resize.json", qv_test::ResizeListJson(resize_list));
      qvivs_xray_text_t param{};
      param.text = &path[0];
      func_->Control(4009, &param);
    }
  }
  ~Subject() {
    output_.clear();
    if (record_ != nullptr) func_->ReleaseOutputMem(record_);
  }
  bool ok() const { return ok_; }
  void* record() const { return record_; }

  // The frame beside a memcpy of the bytes it reads and writes.
  void Time(benchmark::State& state, const qv_test::LoaderInput& input, size_t read_bytes,
            size_t written_bytes) {
    qv_bench::RunAgainstMemcpy(state, read_bytes, written_bytes, read_bytes, [&] {
      if (func_->Process(input.map(), output_) != 0) state.SkipWithError("process failed");
    });
  }

 private:
  std::unique_ptr<FuncBase> func_;
  qvop_nnx_platform_config_t platform_{};
  qvpipe_create_base_tag base_{};
  qvpipe_create_func_ocr_tag block_{};
  bool ok_ = false;
  void* record_ = nullptr;
  qvpipe::OperatorDataMap output_;
  qv_test::TempDir dir_;
};

qv_test::SegInstance Square(int32_t sub_type, int16_t left, int16_t top, int16_t side,
                            const void* source = nullptr) {
  return {sub_type,
          {left, top, static_cast<int16_t>(left + side - 1), static_cast<int16_t>(top + side - 1)},
          qv_test::FullMask(side, side),
          side,
          source};
}

void BM_XrayMaskAlign1920x640FourObjects(benchmark::State& state) {
  const SdkScope sdk;
  Subject subject("SUBFUNC_XRAY_MASK_ALIGN_EN", "od_out", std::vector<int32_t>(10, 64));
  if (!subject.ok()) {
    state.SkipWithError("no sub-function");
    return;
  }
  qv_test::EnergyPicture picture(1920, 640, Texture, TextureB);
  qv_test::LoaderInput input;
  input.Put("multidata_out", qv_test::MultidataRecord({picture.get()}));
  input.Put("os_out", qv_test::OsRecord({Square(303, 100, 100, 200), Square(302, 700, 200, 300),
                                         Square(301, 1300, 50, 400), Square(7, 1700, 300, 200)}));
  const size_t tile_bytes = static_cast<size_t>(640) * 640 * 7 * sizeof(float);
  subject.Time(state, input, static_cast<size_t>(1920) * 640 * 2 * sizeof(uint16_t),
               3 * tile_bytes);
  state.counters["tiles"] = static_cast<qvpipe_output_od_t*>(subject.record())->feat_count;
}
BENCHMARK(BM_XrayMaskAlign1920x640FourObjects)->Unit(benchmark::kMillisecond);

// The same picture through ocr_func_process, the record dropped after each
// picture: what a record takes and gives back on its way out and home.
void BM_XrayMaskAlignNode1920x640FourObjects(benchmark::State& state) {
  const SdkScope sdk;
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  qv_test::TempDir dir;
  dir.Write("mask.json", R"({"alg_name": "SUBFUNC_XRAY_MASK_ALIGN_EN"})");
  const qv_bench::OcrFuncNode made(dir.path(), "mask.json", 4);
  void* node = made.handle();
  if (node == nullptr) {
    state.SkipWithError("create failed");
    return;
  }
  std::string path =
      dir.Write("resize.json", qv_test::ResizeListJson(std::vector<int32_t>(10, 64)));
  qvivs_xray_text_t param{};
  param.text = &path[0];
  ocr_func_control(node, 4009, &param);
  qv_test::EnergyPicture picture(1920, 640, Texture, TextureB);
  std::vector<qvpipe::OperatorDataMap> inputs(1);
  inputs[0]["src.multidata_out"] = qv_test::MultidataRecord({picture.get()});
  inputs[0]["seg.os_out"] =
      qv_test::OsRecord({Square(303, 100, 100, 200), Square(302, 700, 200, 300),
                         Square(301, 1300, 50, 400), Square(7, 1700, 300, 200)});
  std::vector<qvpipe::OperatorDataMap> outputs(1);
  const size_t tile_bytes = static_cast<size_t>(640) * 640 * 7 * sizeof(float);
  int32_t tiles = 0;
  qv_bench::RunAgainstMemcpy(
      state, static_cast<size_t>(1920) * 640 * 2 * sizeof(uint16_t), 3 * tile_bytes,
      static_cast<size_t>(1920) * 640 * 2 * sizeof(uint16_t), [&] {
        outputs[0]["mask.od_out"] = nullptr;
        const auto* record =
            ocr_func_process(node, &inputs, &outputs) == 0
                ? static_cast<const qvpipe_output_od_t*>(outputs[0]["mask.od_out"].get())
                : nullptr;
        if (record == nullptr) {
          state.SkipWithError("process failed");
        } else {
          tiles = record->feat_count;
        }
        outputs[0].clear();
      });
  state.counters["tiles"] = tiles;
}
BENCHMARK(BM_XrayMaskAlignNode1920x640FourObjects)->Unit(benchmark::kMillisecond);

// The material plane alone, formula against the fast form, beside a copy
// of the plane's floats.
void RunMaterial(benchmark::State& state, bool fast) {
  const size_t count = static_cast<size_t>(1920) * 640;
  std::vector<uint16_t> a(count), b(count);
  for (size_t i = 0; i < count; ++i) {
    a[i] = Texture(static_cast<int32_t>(i / 1920), static_cast<int32_t>(i % 1920));
    b[i] = TextureB(static_cast<int32_t>(i / 1920), static_cast<int32_t>(i % 1920));
  }
  std::vector<float> plane(count);
  subfunc_xray::XrayMaterialPlaneFast(0, 0);  // tables outside the loop
  qv_bench::RunAgainstMemcpy(
      state, 2 * count * sizeof(uint16_t), count * sizeof(float), count * sizeof(float), [&] {
        for (size_t i = 0; i < count; ++i) {
          plane[i] =
              fast ? subfunc_xray::XrayMaterialPlaneFast(a[i], b[i])
                   : subfunc_xray::XrayMaterialPlane(subfunc_xray::XrayMaterialValue(a[i], b[i]));
        }
        benchmark::DoNotOptimize(plane.data());
      });
}
void BM_XrayMaterialFormula1920x640(benchmark::State& state) { RunMaterial(state, false); }
BENCHMARK(BM_XrayMaterialFormula1920x640)->Unit(benchmark::kMillisecond);
void BM_XrayMaterialFast1920x640(benchmark::State& state) { RunMaterial(state, true); }
BENCHMARK(BM_XrayMaterialFast1920x640)->Unit(benchmark::kMillisecond);

void BM_XrayImFusion640x640(benchmark::State& state) {
  const SdkScope sdk;
  Subject subject("SUBFUNC_XRAY_IMFUSION", "frame", {});
  if (!subject.ok()) {
    state.SkipWithError("no sub-function");
    return;
  }
  // The background is fused in place: a mid-grey object keeps halving it,
  // so it starts white and is multiplied by an object of 65535 afterwards.
  qv_test::EnergyPicture background(640, 640, 60000, 60000);
  qv_test::EnergyPicture object(640, 640, 65000, 65000);
  object.SetPlacement(0, 0, 639, 639);
  XrayHistoryEntry entry{};
  entry.area = {0, 0, 639, 639};
  XrayHistoryExtension extension{};
  extension.type = XRAY_HISTORY_EXTENSION_TYPE;
  extension.entries = &entry;
  extension.entry_num = 1;
  object.get()->extension = &extension;
  qv_test::LoaderInput input;
  input.Put("multidata_out", qv_test::MultidataRecord({background.get(), object.get()}));
  // Read: both background planes twice and the object's first plane;
  // written: both background planes and both output planes.
  const size_t plane = static_cast<size_t>(640) * 640 * sizeof(uint16_t);
  subject.Time(state, input, 5 * plane, 4 * plane);
}
BENCHMARK(BM_XrayImFusion640x640)->Unit(benchmark::kMillisecond);

void BM_XrayFindABThreeObjects(benchmark::State& state) {
  const SdkScope sdk;
  Subject subject("SUBFUNC_XRAY_LIQUID_FINDAB", "od_out", std::vector<int32_t>(8, 64));
  if (!subject.ok()) {
    state.SkipWithError("no sub-function");
    return;
  }
  constexpr int32_t kWidth = 1024;
  constexpr int32_t kHeight = 512;
  qv_test::EnergyPicture energy(
      kWidth, kHeight,
      [](int32_t r, int32_t c) {
        return static_cast<uint16_t>((r / 64 + c / 64) % 2 ? 20000 : 60000);
      },
      [](int32_t r, int32_t c) {
        return static_cast<uint16_t>((r / 64 + c / 64) % 2 ? 18000 : 59000);
      });
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7) % 61);
  qv_test::Rgb24Picture screen(kWidth, kHeight, energy.get(), pixels);
  std::vector<qvpipe_od_object_t> sources = {qv_test::XrayObject({100, 100, 227, 227}, 1, 1),
                                             qv_test::XrayObject({400, 150, 527, 277}, 1, 1),
                                             qv_test::XrayObject({700, 200, 827, 327}, 1, 1)};
  qv_test::LoaderInput input;
  input.Put("frame", screen.record());
  input.Put("os_out", qv_test::OsRecord({Square(1, 100, 100, 128, &sources[0]),
                                         Square(1, 400, 150, 128, &sources[1]),
                                         Square(1, 700, 200, 128, &sources[2])}));
  subject.Time(state, input, pixels.size(), 0);
  state.counters["objects"] = static_cast<qvpipe_output_od_t*>(subject.record())->feat_count;
}
BENCHMARK(BM_XrayFindABThreeObjects)->Unit(benchmark::kMillisecond);

}  // namespace
