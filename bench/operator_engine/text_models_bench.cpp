// The generated text models through the one-container runner: one Forward
// of AlgDB (128 x 64 and 1920 x 1088 pictures), of AlgCRNN (a nine-glyph
// line) and of AlgYOLO over the code-kind model (one region) per iteration.
// Beside the time per Forward: the stand-in's summed invoke time (its
// reference loops computing the network) and the host's share (wall minus
// invoke: binding, pre-processing, post-processing), and a memcpy of the
// network's input tensor bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_crnn.h"
#include "algorithms/alg_db.h"
#include "algorithms/alg_yolo.h"
#include "engine/shared_resource.h"
#include "models/model_single.h"
#include "platform_sim/sim_control.h"
#include "qv_test/code_models.h"
#include "qv_test/temp_dir.h"
#include "qv_test/text_models.h"
#include "qv_test/text_picture.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_platform.h"
#include "rapidjson/document.h"

namespace {

// The 1920 x 1088 detector's three internal tensors take 25 MB, above the
// default work size of 20 MiB; the size is read once per process.
struct WorkSize {
  WorkSize() { setenv("QVOP_SET_MAX_WORKSIZE", "33554432", 1); }
} const g_work_size;

struct TextPlatform {
  TextPlatform() {
    platform_sim::reset();
    QVIVS_SDK_Init();
    QVIVS_SDK_PlatformInit(nullptr);
  }
  ~TextPlatform() {
    QVIVS_SDK_PlatformDeinit();
    QVIVS_SDK_DeInit();
  }
};

std::shared_ptr<ModelSINGLE> LoadText(const qv_test::TempDir& dir,
                                      qv_test::NnxContainerWriter writer) {
  auto model = std::make_shared<ModelSINGLE>();
  qvop_nnx_platform_config_t config;
  std::memset(&config, 0, sizeof(config));
  config.size = sizeof(config);
  config.batch_size = 1;
  if (model->Load({writer.WriteFile(dir, "m.nnx")}, &config) != 0) return nullptr;
  return model;
}

item_in_t Region(const qv_test::RenderedPicture& picture, int left, int top, int right,
                 int bottom) {
  item_in_t item;
  item.image = picture.record();
  item.rect.ul.x = static_cast<int16_t>(left);
  item.rect.ul.y = static_cast<int16_t>(top);
  item.rect.lr.x = static_cast<int16_t>(right);
  item.rect.lr.y = static_cast<int16_t>(bottom);
  return item;
}

// Runs `forward` per iteration; counters: ms of invoke and of host per
// Forward, and the input tensor's bytes.
template <typename F>
void TimeForward(benchmark::State& state, size_t input_bytes, F forward) {
  // A first run outside the timing: the stand-in maps its scratch memory.
  if (forward() != 0) {
    state.SkipWithError("forward failed");
    return;
  }
  const uint64_t invoke_before = platform_sim::ipu_invoke_time_ns();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (forward() != 0) {
      state.SkipWithError("forward failed");
      return;
    }
  }
  const double wall_ns = static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count());
  const double invoke_ns = static_cast<double>(platform_sim::ipu_invoke_time_ns() - invoke_before);
  const double n = static_cast<double>(state.iterations());
  state.counters["invoke_ms"] = invoke_ns / n / 1e6;
  state.counters["host_ms"] = (wall_ns - invoke_ns) / n / 1e6;
  state.counters["input_bytes"] = static_cast<double>(input_bytes);
}

// The picture input's tensor: u8, three channels, rows padded to 16.
size_t InputBytes(int width, int height) {
  return static_cast<size_t>((width + 15) / 16 * 16) * static_cast<size_t>(height) * 3;
}

// One algorithm's Forward over a region of a picture drawn for it.
struct ForwardCase {
  int width, height;  // of the picture
  std::function<bool(qv_test::RenderedPicture&)> draw;
  int left, top, right, bottom;  // the region
  const char* params;            // the algorithm's
  size_t input_bytes;            // the network's input tensor
};

template <typename Alg>
void TimeAlgorithmForward(benchmark::State& state, const qv_test::NnxContainerWriter& writer,
                          const ForwardCase& forward_case) {
  TextPlatform platform;
  qv_test::TempDir dir;
  {
    auto resource = std::make_shared<SharedResource>(nullptr);
    std::shared_ptr<ModelSINGLE> model = LoadText(dir, writer);
    qv_test::RenderedPicture picture(forward_case.width, forward_case.height);
    if (model == nullptr || !picture.ok() || !forward_case.draw(picture)) {
      state.SkipWithError("setup failed");
      return;
    }
    Alg alg;
    rapidjson::Document params;
    params.Parse(forward_case.params);
    alg.ReadParams(params);
    alg.SetSharedResource(resource);
    alg.SetModel(model);
    std::vector<item_in_t> items = {Region(picture, forward_case.left, forward_case.top,
                                           forward_case.right, forward_case.bottom)};
    std::vector<item_alg_t> results(1);
    TimeForward(state, forward_case.input_bytes, [&] {
      results.assign(1, item_alg_t());
      return alg.Forward(items, results);
    });
  }
}

void BM_DetectorForward(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const auto draw = [](qv_test::RenderedPicture& picture) {
    for (int y = 8; y + 20 < picture.height(); y += 24) picture.Draw("HOOK42", 16 + y % 40, y);
    return true;
  };
  TimeAlgorithmForward<AlgDB>(state, qv_test::TextDetectorContainer(width, height),
                              {width, height, draw, 0, 0, width - 1, height - 1,
                               R"({"box_thresh": 0.4, "score_thresh": 0.3, "unclip_ratio": 0.3})",
                               InputBytes(width, height)});
}
BENCHMARK(BM_DetectorForward)
    ->Args({128, 64})
    ->Args({1920, 1088})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RecognizerForward(benchmark::State& state) {
  const qv_test::TextBox ink = qv_test::TextInkBox(9, 13, 24);
  TimeAlgorithmForward<AlgCRNN>(
      state, qv_test::TextRecognizerContainer(),
      {128, 64, [](qv_test::RenderedPicture& picture) { return picture.Draw("ABC123XYZ", 13, 24); },
       ink.left - 6, ink.top - 4, ink.right + 6, ink.bottom + 4,
       R"({"activation_thresh": 0.5, "blank_index": 0})",
       InputBytes(qv_test::kRecCanvasWidth, qv_test::kRecCanvasHeight)});
}
BENCHMARK(BM_RecognizerForward)->Unit(benchmark::kMillisecond)->UseRealTime();

// The code-kind model on one region (stretched to its square input), as the
// codes pipeline's kind node runs it: its cost does not depend on the ink.
void BM_CodeKindForward(benchmark::State& state) {
  TimeAlgorithmForward<AlgYOLO>(
      state, qv_test::CodeKindContainer(),
      {320, 240,
       [](qv_test::RenderedPicture& picture) { return picture.Draw("0123456789", 40, 100); }, 30,
       60, 289, 179, "{}", InputBytes(qv_test::kCodeKindSide, qv_test::kCodeKindSide)});
}
BENCHMARK(BM_CodeKindForward)->Unit(benchmark::kMillisecond)->UseRealTime();

// A copy of the input tensor's bytes: what moving the network's input costs.
void BM_MemcpyInputTensor(benchmark::State& state) {
  const size_t bytes =
      InputBytes(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyInputTensor)
    ->Args({128, 64})
    ->Args({1920, 1088})
    ->Args({128, 22})
    ->Args({qv_test::kCodeKindSide, qv_test::kCodeKindSide});

}  // namespace
