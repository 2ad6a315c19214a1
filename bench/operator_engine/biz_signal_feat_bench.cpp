// Per-frame signal and feature steps beside a memcpy of the same bytes: the
// signal preparation of 16 channels x 1200 samples (amplitudes and phases,
// resampled to 1200), the per-position unit length of a 512 x 20 x 20
// feature map, the augmentation of one 640 x 360 nv12 picture into four
// randomly flipped copies, and the packing of those copies' four 512-byte
// features into one blob.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "business_steps/biz_feat_filter_steps.h"
#include "business_steps/biz_img_aug.h"
#include "business_steps/biz_signal_steps.h"
#include "containers/mem_feature.h"
#include "engine/ox_log.h"
#include "engine/shared_resource.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk.h"
#include "rapidjson/document.h"
#include "records/qvivs_signal_1d.h"

namespace {

constexpr int kSignalChannels = 16;
constexpr int kSignalSamples = 1200;

void BM_SignalPreprocess(benchmark::State& state) {
  std::mt19937 rng(3);
  std::vector<std::vector<uint32_t>> amps(kSignalChannels), phases(kSignalChannels);
  std::vector<std::shared_ptr<qvivs_signal_1d_t>> signals;
  for (int c = 0; c < kSignalChannels; ++c) {
    amps[c].resize(kSignalSamples);
    phases[c].resize(kSignalSamples);
    for (int i = 0; i < kSignalSamples; ++i) {
      amps[c][i] = 301 + rng() % 4000;
      phases[c][i] = rng() % 6283;
    }
    auto signal = std::make_shared<qvivs_signal_1d_t>();
    std::memset(signal.get(), 0, sizeof(*signal));
    signal->channel_id = c;
    signal->freq_samples = kSignalSamples;
    signal->samples = amps[c].data();
    signal->phases = phases[c].data();
    signals.push_back(signal);
  }
  BizSIGNALPREPROCESS step;
  rapidjson::Document params;
  params.Parse(R"({"length": 1200})");
  step.ReadParams(params);
  std::vector<item_in_t> items;
  const size_t read = kSignalChannels * kSignalSamples * 2 * sizeof(uint32_t);
  const size_t written = kSignalChannels * kSignalSamples * 2 * sizeof(float);
  qv_bench::RunAgainstMemcpy(state, read, written, read, [&] {
    items.assign(kSignalChannels, item_in_t());
    for (int c = 0; c < kSignalChannels; ++c) items[c].custom_data = signals[c];
    step.PreProcess(items);
    benchmark::DoNotOptimize(items.data());
  });
}
BENCHMARK(BM_SignalPreprocess);

void BM_L2Norm(benchmark::State& state) {
  constexpr int kC = 512;
  constexpr int kH = 20;
  constexpr int kW = 20;
  constexpr size_t kCount = static_cast<size_t>(kC) * kH * kW;
  std::shared_ptr<float> data(new float[kCount], std::default_delete<float[]>());
  std::mt19937 rng(5);
  for (size_t i = 0; i < kCount; ++i) data.get()[i] = 0.5f + static_cast<float>(rng() % 1000);
  std::vector<item_alg_t> results(1);
  results[0].oc_result = std::make_shared<item_oc_out_t>();
  results[0].oc_result->feats.push_back(item_feat_t{kC, kH, kW, data});
  BizL2NORM step;
  const size_t bytes = kCount * sizeof(float);
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    step.PostProcess(results);
    benchmark::DoNotOptimize(data.get());
  });
}
BENCHMARK(BM_L2Norm);

// The picture calls of the SDK, and the engine log at Error only: the
// device id is looked up (with a Warning) on every call, not the figure to
// time.
class AugBenchSdk {
 public:
  AugBenchSdk()
      : previous_((QVIVS_SDK_Init(), AlgBaseFunc_SetLogLevel(OX_LOG_MODULE, ALG_LOG_ERROR))) {}
  ~AugBenchSdk() {
    AlgBaseFunc_SetLogLevel(OX_LOG_MODULE, previous_);
    QVIVS_SDK_DeInit();
  }

 private:
  int previous_;
};

void BM_ImgAugPreprocess(benchmark::State& state) {
  constexpr int32_t kW = 640;
  constexpr int32_t kH = 360;
  constexpr int32_t kCopies = 4;
  AugBenchSdk sdk;
  {
    auto resource = std::make_shared<SharedResource>(nullptr);
    qvivs_pic_img_t picture = qvivs_pic_img_t();
    QVIVS_ImageCreateEmpty(&picture, kW, kH, QVIVS_COLORSPACE_NV12, QVIVS_IMAGE_MEM_FLAG_DEVICE);
    std::mt19937 rng(7);
    auto* y = static_cast<uint8_t*>(picture.buffer_addr1.addr1);
    for (int32_t r = 0; r < kH; ++r) {
      for (int32_t c = 0; c < kW; ++c) y[r * picture.image_info.stride + c] = rng() & 0xff;
    }
    auto* uv = static_cast<uint8_t*>(picture.buffer_addr1.addr2);
    for (int32_t r = 0; r < kH / 2; ++r) {
      for (int32_t c = 0; c < kW; ++c) uv[r * picture.image_info.uv_stride + c] = rng() & 0xff;
    }
    {
      BizIMGAUG step;
      step.SetSharedResource(resource);
      rapidjson::Document params;
      params.Parse(R"({"need_data_aug": 1, "data_aug_iters": 4})");
      step.ReadParams(params);
      std::vector<item_in_t> items;
      // Each copy reads the input and writes a picture of the same size.
      const size_t bytes = static_cast<size_t>(kCopies) * kW * kH * 3 / 2;
      qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
        items.assign(1, item_in_t());
        items[0].image = picture;
        step.PreProcess(items);
        benchmark::DoNotOptimize(items.data());
      });
    }
    QVIVS_ImageDestroy(&picture);
  }
}
BENCHMARK(BM_ImgAugPreprocess);

// The features of one input's four copies, 512 bytes each after their
// head, packed into one blob of the output's first object.
void BM_ImgAugPackFourCopies(benchmark::State& state) {
  constexpr int32_t kCopies = 4;
  constexpr int32_t kFeatureBytes = 512;
  constexpr int32_t kHead = 40;
  AugBenchSdk sdk;
  {
    auto resource = std::make_shared<SharedResource>(nullptr);
    qvivs_pic_img_t picture = qvivs_pic_img_t();
    QVIVS_ImageCreateEmpty(&picture, 16, 8, QVIVS_COLORSPACE_NV12, QVIVS_IMAGE_MEM_FLAG_DEVICE);
    {
      BizIMGAUG step;
      step.SetSharedResource(resource);
      rapidjson::Document params;
      params.Parse(R"({"need_data_aug": 1, "data_aug_iters": 4})");
      step.ReadParams(params);
      std::vector<item_in_t> items(1);
      items[0].image = picture;
      step.StartCall();
      step.PreProcess(items);
      MemREID container;
      params.Parse(R"({"meta_num": 4, "feature_size": 512})");
      container.ReadParams(params);
      auto* oc = static_cast<qvpipe_output_oc_t*>(container.AllocMem());
      const auto feature = [oc](int32_t i) {
        const auto* attribute =
            static_cast<const qvpipe_attr_custom_t*>(oc->meta_attr[i].attr_array[0]);
        return static_cast<qvivs_alg_cbir_p_feat_output_t*>(attribute->payload)->value;
      };
      for (int32_t i = 0; i < kCopies; ++i) {
        std::memset(feature(i)->pfeat + kHead, 11 * i, kFeatureBytes);
      }
      std::vector<void*> outputs{oc};
      const size_t bytes = size_t{kCopies} * kFeatureBytes;
      qv_bench::RunAgainstMemcpy(state, bytes, bytes + kHead, bytes, [&] {
        // The first object's block is the last blob: as long as the four.
        for (int32_t i = 0; i < kCopies; ++i) feature(i)->length = kHead + kFeatureBytes;
        oc->obj_num = kCopies;
        step.PostProcessWithQvpipe(outputs);
        benchmark::DoNotOptimize(oc->obj_num);
      });
      container.FreeMem(oc);
    }
    QVIVS_ImageDestroy(&picture);
  }
}
BENCHMARK(BM_ImgAugPackFourCopies);

}  // namespace
