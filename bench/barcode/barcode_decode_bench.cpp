// The barcode road per frame: a 1920 x 1080 NV12 picture with one QR Code
// region (clean, or turned 20 degrees and blurred) through the module's
// process entry, against one bare zbar scan of the region's grey crop and a
// memcpy of the picture; pictures of 640 x 480 and 1920 x 1080 without a
// region, with a code, with a code of the wrong kind and with a region of
// noise, against a memcpy; and a region of each kind through its cascade
// against the same bare scan, upright and (Code 128, Data Matrix) turned;
// pictures without a code with regions of every kind, one after another.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "barcode_bench_timing.h"
#include "barcode_image_prep.h"
#include "calculator/operator_callback.h"
#include "code_image_kit.h"
#include "decode_cascade.h"
#include "frame_picture_v2.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk.h"
#include "records/qvpipe_barcode_result.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_output_records.h"
#include "records/qvvis_pic_v2.h"
#include "xcode_decode_ops.h"
#include "zbar_scan.h"

namespace {

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;

void StartSdkOnce() {
  static const bool started = QVIVS_SDK_Init() == 0;
  (void)started;
}

// One code pasted into a frame (turned and blurred on request) and the
// detection record of its bounding box.
struct CodeScene {
  barcode_kit::Frame frame;
  qvpipe_od_object_t object{};
  qvpipe_output_od_t detections{};
  barcode_kit::Rect box;

  CodeScene(int width, int height, barcode_kit::CodeFormat format, int scale, int sub_type,
            bool turned)
      : frame(QVIVS_COLORSPACE_NV12, width, height) {
    const barcode_kit::CodeImage code = barcode_kit::MakeCode(format, "BENCH 2026", scale, 4, 80);
    const barcode_kit::Rect at{(width - code.width) / 2 / 2 * 2, (height - code.height) / 2 / 2 * 2,
                               code.width, code.height};
    barcode_kit::Paste(frame, code, at, turned ? 20.0 : 0.0);
    if (turned) barcode_kit::Blur(frame, 1);
    // A turned code's box holds its corners, quiet zone included.
    barcode_kit::PointF corners[4];
    barcode_kit::CodeCorners(code, at, turned ? 20.0 : 0.0, true, corners);
    box = barcode_kit::BoundingRect(corners);
    object.size = QVPIPE_OD_OBJECT_SIZE;
    object.struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
    object.rect = {static_cast<int16_t>(box.x), static_cast<int16_t>(box.y),
                   static_cast<int16_t>(box.x + box.width - 1),
                   static_cast<int16_t>(box.y + box.height - 1)};
    object.sub_type = sub_type;
    detections.size = QVPIPE_OUTPUT_OD_SIZE;
    detections.struct_type = QVPIPE_STRUCT_TYPE_OD;
    detections.objects = &object;
    detections.num = 1;
  }

  // The box's luma as a packed grey picture, for the bare scan.
  std::vector<uint8_t> GreyCrop() const {
    std::vector<uint8_t> crop(static_cast<size_t>(box.width) * box.height);
    for (int y = 0; y < box.height; ++y)
      for (int x = 0; x < box.width; ++x)
        crop[static_cast<size_t>(y) * box.width + x] = frame.Luma(box.x + x, box.y + y);
    return crop;
  }
};

// The bare zbar scan of a grey crop with the decoders' full scan.
struct BareScan {
  std::vector<uint8_t> crop;
  qvivs_pic_img_t picture{};
  barcode::ZbarFrame zbar;
  explicit BareScan(const CodeScene& scene) : crop(scene.GreyCrop()) {
    picture.image_info.width = picture.image_info.stride = scene.box.width;
    picture.image_info.height = scene.box.height;
    picture.image_info.color_space = QVIVS_COLORSPACE_GRAY;
    picture.buffer_addr1.addr1 = crop.data();
  }
  int operator()() {
    return barcode::ZbarScan(zbar.image(), zbar.scanner(), &picture, barcode::kZbarScanFull,
                             "OCR_barcode");
  }
};

// A stream map entry over a record the benchmark owns.
std::shared_ptr<void> Held(const void* record) {
  return std::shared_ptr<void>(const_cast<void*>(record), [](void*) {});
}

// The module with a general decoder of one region per frame.
struct BarcodeOperator {
  qvpipe::OperatorFunc ops{};
  void* handle = nullptr;
  std::string dir;
  BarcodeOperator() {
    StartSdkOnce();
    char pattern[] = "/tmp/barcode_bench_XXXXXX";
    dir = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    std::ofstream(dir + "/bench.json")
        << R"({"alg_name": "XCODE_DECODE", "alg_params": {"meta_num": 4}})";
    xcode_decode_get_ops(&ops);
    std::string model_path = dir, cfg = "bench.json";
    qvpipe_create_base_tag base{};
    base.max_frame_depth = 2;
    base.model_path = &model_path[0];
    base.cfg_file_name = &cfg[0];
    qvpipe_create_oc_tag block{};
    block.base = &base;
    if (ops.create(&handle, &block) != 0) handle = nullptr;
  }
  ~BarcodeOperator() {
    if (handle != nullptr) ops.destroy(handle);
    std::remove((dir + "/bench.json").c_str());
    rmdir(dir.c_str());
  }
};

// Argument: 0 clean, 1 turned 20 degrees and blurred.
void BM_XcodeProcessQrFrame(benchmark::State& state) {
  const bool turned = state.range(0) == 1;
  CodeScene scene(kFrameWidth, kFrameHeight, barcode_kit::CodeFormat::kQrCode, 4, 2, turned);
  qvvis_pic_v2_t picture = barcode_kit::PictureV2Of(scene.frame);
  BarcodeOperator op;
  if (op.handle == nullptr) {
    state.SkipWithError("operator not created");
    return;
  }
  BareScan bare(scene);
  int decoded = 0;
  const size_t bytes = static_cast<size_t>(kFrameWidth) * kFrameHeight * 3 / 2;
  barcode_bench::TimeThreeWays(
      state, bytes, "process", "bare_zbar",
      [&] {
        std::vector<qvpipe::OperatorDataMap> in = {
            {{"cam.frame", Held(&picture)}, {"cam.od_out", Held(&scene.detections)}}};
        std::vector<qvpipe::OperatorDataMap> out = {{{"cam.oc_out", nullptr}}};
        op.ops.process(op.handle, &in, &out);
        const auto* record = static_cast<const qvpipe_output_oc_t*>(out[0]["cam.oc_out"].get());
        decoded = record != nullptr ? record->obj_num : -1;
      },
      [&] { bare(); });
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["objects"] = decoded;
}
BENCHMARK(BM_XcodeProcessQrFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A picture of 640 x 480 (argument 0: 0) or 1920 x 1080 (1) through the
// module's process entry, against a memcpy of the picture. Argument 1: 0 no
// region; 1 a Code 128 turned 20 degrees and blurred, told as bars; 2 a
// Data Matrix turned 20 degrees and blurred, told as a QR Code (read by
// another kind's reader); 3 a region of noise told as bars (read by none).
void BM_XcodeProcessPicture(benchmark::State& state) {
  const bool large = state.range(0) == 1;
  const int content = static_cast<int>(state.range(1));
  const int width = large ? kFrameWidth : 640;
  const int height = large ? kFrameHeight : 480;
  const barcode_kit::CodeFormat format =
      content == 2 ? barcode_kit::CodeFormat::kDataMatrix : barcode_kit::CodeFormat::kCode128;
  CodeScene scene(width, height, format, content == 2 ? 4 : 3, content == 2 ? 2 : 1, content != 3);
  if (content == 3) barcode_kit::FillNoise(scene.frame, 243);
  scene.detections.num = content == 0 ? 0 : 1;
  qvvis_pic_v2_t picture = barcode_kit::PictureV2Of(scene.frame);
  BarcodeOperator op;
  if (op.handle == nullptr) {
    state.SkipWithError("operator not created");
    return;
  }
  size_t text_bytes = 0;
  const size_t bytes = static_cast<size_t>(width) * height * 3 / 2;
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    std::vector<qvpipe::OperatorDataMap> in = {
        {{"cam.frame", Held(&picture)}, {"cam.od_out", Held(&scene.detections)}}};
    std::vector<qvpipe::OperatorDataMap> out = {{{"cam.oc_out", nullptr}}};
    op.ops.process(op.handle, &in, &out);
    const auto* record = static_cast<const qvpipe_output_oc_t*>(out[0]["cam.oc_out"].get());
    text_bytes = 0;
    if (record != nullptr && record->obj_num > 0) {
      const auto* attribute =
          static_cast<const qvpipe_attr_custom_t*>(record->meta_attr[0].attr_array[0]);
      text_bytes = std::strlen(static_cast<const BarcodeResult*>(attribute->payload)->text);
    }
  });
  state.counters["text_bytes"] = static_cast<double>(text_bytes);
}
BENCHMARK(BM_XcodeProcessPicture)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

// Pictures without a code, one after another: 640 x 480 (argument 0) or
// 1920 x 1080 (1), of noise (8 seeds), stripes (4 widths) and blank paper,
// each with four regions of 60 to 250 pixels a side at seeded places, told
// as bars, QR Code, Data Matrix and another kind (argument 1: 0), or all as
// kind 1, 2, 3 or 4: what a region detector finds in such pictures. Nobody
// reads them; the time is that of the searches a region nobody reads
// costs, a picture an iteration.
void BM_XcodeNoCodePictures(benchmark::State& state) {
  const bool large = state.range(0) == 1;
  const int32_t told = static_cast<int32_t>(state.range(1));
  const int width = large ? kFrameWidth : 640;
  const int height = large ? kFrameHeight : 480;
  struct Picture {
    std::unique_ptr<barcode_kit::Frame> frame;
    std::vector<qvpipe_od_object_t> objects;
    qvpipe_output_od_t detections{};
    qvvis_pic_v2_t record{};
  };
  std::vector<Picture> pictures(13);
  uint32_t seed = 2024;
  auto next = [&seed](int range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
  };
  for (size_t p = 0; p < pictures.size(); ++p) {
    Picture& picture = pictures[p];
    picture.frame = std::make_unique<barcode_kit::Frame>(QVIVS_COLORSPACE_NV12, width, height);
    barcode_kit::Frame& frame = *picture.frame;
    if (p < 8) barcode_kit::FillNoise(frame, static_cast<uint32_t>(p + 1));
    const int stripe = p >= 8 && p < 12 ? 2 + static_cast<int>(p - 8) * 3 : 0;
    for (int y = 0; stripe > 0 && y < height; ++y)
      for (int x = 0; x < width; ++x) frame.SetLuma(x, y, (x + y / 4) / stripe % 2 != 0 ? 0 : 255);
    for (int32_t kind = 1; kind <= 4; ++kind) {
      const int w = 60 + next(191), h = 60 + next(191);
      const int x = next(width - w), y = next(height - h);
      qvpipe_od_object_t object{};
      object.size = QVPIPE_OD_OBJECT_SIZE;
      object.struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
      object.rect = {static_cast<int16_t>(x), static_cast<int16_t>(y),
                     static_cast<int16_t>(x + w - 1), static_cast<int16_t>(y + h - 1)};
      object.sub_type = told == 0 ? kind : told;
      picture.objects.push_back(object);
    }
    picture.detections.size = QVPIPE_OUTPUT_OD_SIZE;
    picture.detections.struct_type = QVPIPE_STRUCT_TYPE_OD;
    picture.detections.objects = picture.objects.data();
    picture.detections.num = static_cast<int32_t>(picture.objects.size());
    picture.record = barcode_kit::PictureV2Of(frame);
  }
  BarcodeOperator op;
  if (op.handle == nullptr) {
    state.SkipWithError("operator not created");
    return;
  }
  size_t index = 0;
  int texts = 0;
  for (auto _ : state) {
    Picture& picture = pictures[index++ % pictures.size()];
    std::vector<qvpipe::OperatorDataMap> in = {
        {{"cam.frame", Held(&picture.record)}, {"cam.od_out", Held(&picture.detections)}}};
    std::vector<qvpipe::OperatorDataMap> out = {{{"cam.oc_out", nullptr}}};
    op.ops.process(op.handle, &in, &out);
    const auto* record = static_cast<const qvpipe_output_oc_t*>(out[0]["cam.oc_out"].get());
    for (int32_t i = 0; record != nullptr && i < record->obj_num; ++i) {
      const auto* attribute =
          static_cast<const qvpipe_attr_custom_t*>(record->meta_attr[i].attr_array[0]);
      if (static_cast<const BarcodeResult*>(attribute->payload)->text[0] != '\0') ++texts;
    }
  }
  state.counters["texts"] = texts;
  state.counters["pictures_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_XcodeNoCodePictures)->ArgsProduct({{0, 1}, {0, 2, 3}})->Unit(benchmark::kMillisecond);

// Argument: 0 Code 128 (one-dimensional cascade), 1 QR Code, 2 Data Matrix,
// 3 QR Code as a kind of its own (generic cascade); 4 Code 128 and 5 Data
// Matrix turned 20 degrees and blurred, read once straightened.
void BM_CascadePerKind(benchmark::State& state) {
  StartSdkOnce();
  const int argument = static_cast<int>(state.range(0));
  const bool turned = argument >= 4;
  const int kind = turned ? (argument - 4) * 2 : argument;
  const barcode_kit::CodeFormat formats[] = {
      barcode_kit::CodeFormat::kCode128, barcode_kit::CodeFormat::kQrCode,
      barcode_kit::CodeFormat::kDataMatrix, barcode_kit::CodeFormat::kQrCode};
  CodeScene scene(480, 320, formats[kind], kind == 0 ? 2 : 4, kind + 1, turned);
  BareScan bare(scene);
  qvivs_pic_img_t source = scene.frame.Picture();
  qvivs_pic_img_t mem[3]{}, work[3]{};
  for (int j = 0; j < 3; ++j) work[j].private_data = &mem[j];
  barcode::DecodeStatsRow row;
  ZxingResultList results;
  auto payload = std::make_unique<quirc_data>();
  quirc* locator = quirc_new();
  barcode::ZbarFrame zbar;
  barcode::CascadeRun run;
  run.work = work;
  run.row = &row;
  run.zbar_image = zbar.image();
  run.zbar_scanner = zbar.scanner();
  run.locator = locator;
  run.quirc_payload = payload.get();
  run.results = &results;
  run.log_tag = "OCR_barcode";
  int (*const cascades[])(barcode::CascadeRun&) = {
      &barcode::DecodeOneDimensional, &barcode::DecodeQrCode, &barcode::DecodeDataMatrix,
      &barcode::DecodeGeneric};
  qvivs_image_rect_t rect{{scene.object.rect.left, scene.object.rect.top},
                          {scene.object.rect.right, scene.object.rect.bottom}};
  int result = 0;
  barcode_bench::TimeThreeWays(
      state, scene.GreyCrop().size(), "cascade", "bare_zbar",
      [&] {
        qvivs_image_rect_t inside{};
        image_copy_crop(&source, &work[0], &rect, &inside);
        results.clear();
        result = cascades[kind](run);
      },
      [&] { bare(); });
  state.counters["decoded"] = result > 0 ? 1 : 0;
  quirc_destroy(locator);
  for (auto& image : mem) QVIVS_ImageDestroy(&image);
}
BENCHMARK(BM_CascadePerKind)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace
