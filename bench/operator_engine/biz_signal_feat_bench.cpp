// Per-frame signal and feature steps beside a memcpy of the same bytes: the
// signal preparation of 16 channels x 1200 samples (amplitudes and phases,
// resampled to 1200), and the per-position unit length of a 512 x 20 x 20
// feature map.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "business_steps/biz_feat_filter_steps.h"
#include "business_steps/biz_signal_steps.h"
#include "qv_bench/memcpy_ratio.h"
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

}  // namespace
