// One scene-strategy frame (200 similarity results, 50 database matches
// with the picture, a 100-class finetune record; collection, ranking,
// rules and writing), beside a memcpy of the input bytes it reads, timed
// in the same loop (x_memcpy = frame time / copy time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "qv_test/aisc_inputs.h"
#include "subfunc_aisc/subfunc_aisc_strategy.h"

namespace {

using AiscClock = std::chrono::steady_clock;

double AiscSeconds(AiscClock::time_point from, AiscClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// A strategy that knows 100 finetune classes, 60 of them by enumeration.
std::string AiscBenchConfig() {
  return R"({"alg_name": "SUBFUNC_AISC_STRATEGY", "alg_params": {
      "strategy_threshold": 0.3,
      "inference_stage_method": [1, 2, 51], "inference_stage_threshold": [0.2, 0.2, 0.1],
      "inference_stage_topk": [5, 5, 10],
      "strategy_associate_keys": [["n1"]], "strategy_associate_values": [["n2"]],
      "strategy_map_keys": [["n3"]], "strategy_map_values": [["n4"]],
      "strategy_delete_keys": [["n5"]], "strategy_delete_values": [["n6"]],
      "feat_group_dbid_map": {"qbic_dbid_scene": 7, "qbic_dbid_weather": 9}}})";
}

void BM_AiscStrategyFrame(benchmark::State& state) {
  AlgBaseFunc_SetLogLevel("OCR_FUNC", 0);
  subfunc_aisc::SubfuncAISCSTRATEGY strategy;
  strategy.ReadConfig(AiscBenchConfig());
  // No files: every label is learnt as its own name on the first frame.
  std::vector<qv_test::AiscMatch> results, matches;
  for (int i = 0; i < 200; ++i) {
    results.push_back({i % 2 == 0 ? 7 : 9, static_cast<float>(i % 97), "L" + std::to_string(i)});
  }
  for (int i = 0; i < 50; ++i) {
    matches.push_back({i % 3 == 0 ? 9 : 7, static_cast<float>(i), "M" + std::to_string(i % 40)});
  }
  std::vector<float> probs(100);
  for (size_t i = 0; i < probs.size(); ++i) probs[i] = static_cast<float>((i * 37) % 100) / 100.0f;
  auto similarity = qv_test::AiscSimilarity(results);
  auto picture = qv_test::AiscPicture(matches);
  auto finetune = qv_test::AiscFinetune(probs);
  qvpipe::OperatorDataMap input;
  input["sim.oc_out"] = qv_test::AiscRecordOf(similarity, &similarity->record);
  input["fine.oc_out"] = qv_test::AiscRecordOf(finetune, &finetune->record);
  input["cam.frame"] = qv_test::AiscRecordOf(picture, &picture->picture);
  void* record = strategy.AllocOutputMem();
  qvpipe::OperatorDataMap output;
  output["node.oc_out"] =
      std::shared_ptr<void>(record, [&strategy](void* made) { strategy.ReleaseOutputMem(made); });

  // The bytes one frame reads: results and their labels, matches with their
  // labels and scores, and the finetune block.
  std::vector<uint8_t> source;
  const auto append = [&source](const void* data, size_t bytes) {
    const auto* begin = static_cast<const uint8_t*>(data);
    source.insert(source.end(), begin, begin + bytes);
  };
  append(similarity->results.data(), similarity->results.size() * sizeof(similarity->results[0]));
  append(similarity->labels.data(), similarity->labels.size() * sizeof(similarity->labels[0]));
  append(picture->matches.data(), picture->matches.size() * sizeof(picture->matches[0]));
  append(picture->labels.data(), picture->labels.size() * sizeof(picture->labels[0]));
  append(picture->scores.data(), picture->scores.size() * sizeof(picture->scores[0]));
  append(finetune->block.data(), finetune->block.size());
  std::vector<uint8_t> copy(source.size());

  strategy.Process(input, output);  // learn the labels once
  double frame = 0, cpy = 0;
  for (auto _ : state) {
    const auto t0 = AiscClock::now();
    benchmark::DoNotOptimize(strategy.Process(input, output));
    benchmark::ClobberMemory();
    const auto t1 = AiscClock::now();
    std::memcpy(copy.data(), source.data(), source.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const auto t2 = AiscClock::now();
    frame += AiscSeconds(t0, t1);
    cpy += AiscSeconds(t1, t2);
  }
  state.counters["bytes_read"] = static_cast<double>(source.size());
  state.counters["results"] =
      static_cast<double>(static_cast<qvpipe_output_oc_t*>(record)->obj_num);
  state.counters["x_memcpy"] = frame / cpy;
}
BENCHMARK(BM_AiscStrategyFrame);

}  // namespace
