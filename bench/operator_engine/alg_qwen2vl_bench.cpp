// The vision-language algorithm's per-frame work beside a memcpy of the
// bytes it reads and writes (counter "x_memcpy"): the picture message of a
// 1920 x 1080 NV12 region scaled to 448 x 252, and the clip of 8 cached
// 640 x 360 frames converted to 448 x 252 (with the one frame copy into the
// cache that each call makes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_qwen2vl.h"
#include "engine/shared_resource.h"
#include "fake_model_runner.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk.h"
#include "rapidjson/document.h"

namespace {

// Takes the message without copying it: the benchmark times the algorithm.
class QuietRunner : public engine_test::FakeModelRunner {
 public:
  int32_t SetMultiModalChatHistory(int32_t, ...) override { return 0; }
};

// Owns the picture's buffers and frees them on destruction. Item() copies only the record with its
// addresses, so the picture must outlive every item made from it.
struct Nv12Picture {
  qvivs_pic_img_t record = {};
  Nv12Picture(int32_t width, int32_t height) {
    if (QVIVS_ImageCreateEmpty(&record, width, height, QVIVS_COLORSPACE_NV12, 0) != 0) return;
    auto* luma = static_cast<uint8_t*>(record.buffer_addr1.addr1);
    for (int32_t r = 0; r < height; ++r) {
      // Each row starts at a multiple of the stride, which may exceed the width. The sum wraps at
      // 256: row 200, column 100 gives 44.
      for (int32_t c = 0; c < width; ++c) luma[r * record.image_info.stride + c] = uint8_t(r + c);
    }
    auto* chroma = static_cast<uint8_t*>(record.buffer_addr1.addr2);
    // NV12 has half as many chroma rows, each with U and V interleaved, so a row still takes width
    // bytes.
    for (int32_t r = 0; r < height / 2; ++r)
      std::memset(chroma + r * record.image_info.uv_stride, 100, width);
  }
  ~Nv12Picture() { QVIVS_ImageDestroy(&record); }
  item_in_t Item() const {
    item_in_t item;
    item.image = record;
    item.frame.fps = 2500;
    // Both corners are inclusive: 1920 x 1080 ends at (1919, 1079).
    item.rect = {{0, 0},
                 {static_cast<int16_t>(record.image_info.width - 1),
                  static_cast<int16_t>(record.image_info.height - 1)}};
    return item;
  }
};

// The shared resource and the model are attached before the parameters are read. alg is declared
// last, so it is destroyed first, ahead of the two objects it was given.
struct Setup {
  std::shared_ptr<QuietRunner> model = std::make_shared<QuietRunner>();
  std::shared_ptr<SharedResource> resource = std::make_shared<SharedResource>(nullptr);
  AlgQWEN2VL alg;
  explicit Setup(const char* json) {
    alg.SetSharedResource(resource);
    alg.SetModel(model);
    rapidjson::Document params;
    params.Parse(json);
    alg.ReadParams(params);
  }
};

void BM_Qwen2vlImagePreProcess(benchmark::State& state) {
  QVIVS_SDK_Init();
  {
    // The longer side is limited to 448, and the shorter follows the aspect ratio: 1080 x 448 /
    // 1920 = 252.
    Setup setup(R"({"mode":0,"prompt":"what is it?","net_maxlen":448})");
    Nv12Picture picture(1920, 1080);
    std::vector<item_in_t> batch{picture.Item()};
    const size_t read = 1920 * 1080 * 3 / 2;
    // The scaled NV12 picture, 169344 bytes, plus one with three bytes per pixel, 338688 bytes.
    const size_t written = 448 * 252 * 3 / 2 + 448 * 252 * 3;
    qv_bench::RunAgainstMemcpy(state, read, written, read, [&] {
      if (setup.alg.PreProcess(batch) != 0) state.SkipWithError("PreProcess failed");
    });
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_Qwen2vlImagePreProcess)->Unit(benchmark::kMicrosecond);

void BM_Qwen2vlVideoPreProcess(benchmark::State& state) {
  QVIVS_SDK_Init();
  {
    // The target keeps the 16:9 shape of the 640 x 360 frames, each side scaled by 0.7.
    Setup setup(R"({"mode":1,"prompt":"what happens?","resized_width":448,"resized_height":252,)"
                R"("catch_frqence":0.0})");
    Nv12Picture picture(640, 360);
    std::vector<item_in_t> batch{picture.Item()};
    // Eight untimed calls fill the cache, so the timed ones convert a full clip from the first
    // round on.
    for (int k = 0; k < 8; ++k) setup.alg.PreProcess(batch);
    const size_t frame = 640 * 360 * 3 / 2;
    // The incoming frame copied into the cache and the eight cached ones: nine times 345600 bytes.
    const size_t read = frame + 8 * frame;
    // One cached frame and eight converted ones of three bytes per pixel: 3055104 bytes.
    const size_t written = frame + 8 * 448 * 252 * 3;
    qv_bench::RunAgainstMemcpy(state, read, written, read, [&] {
      if (setup.alg.PreProcess(batch) != 0) state.SkipWithError("PreProcess failed");
    });
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_Qwen2vlVideoPreProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
