// The entity extraction answer per call against a memcpy of the same bytes:
// BizLLMENTIREOBJ PostProcess on a 4 KiB answer of 100 lines of a name and
// comma-separated attributes (each iteration puts the answer back first, so
// the memcpy run copies the answer once and the answer's bytes once more).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "business_steps/biz_llm_entity.h"

namespace {

constexpr size_t kEntityAnswerBytes = 4096;
constexpr int kEntityAnswerLines = 100;

// 100 lines "objectNN:attribute,..." padded to 4096 bytes together.
std::string EntityBenchAnswer() {
  const size_t per_line = kEntityAnswerBytes / kEntityAnswerLines;  // 40, with its line feed
  std::string answer;
  for (int n = 0; n < kEntityAnswerLines; ++n) {
    std::string line = "object" + std::to_string(n) + ":red,big";
    while (line.size() + 1 < per_line) line += line.size() % 6 == 0 ? "," : "x";
    answer += line + "\n";
  }
  answer.resize(kEntityAnswerBytes, 'x');
  return answer;
}

void BM_EntityObjPostProcess(benchmark::State& state) {
  const std::string answer = EntityBenchAnswer();
  BizLLMENTIREOBJ step;
  std::vector<item_alg_t> results(1);
  results[0].lm_result = std::make_shared<item_lm_out_t>();
  for (auto _ : state) {
    results[0].lm_result->texts.assign(1, answer);
    step.PostProcess(results);
    benchmark::DoNotOptimize(results[0].lm_result->texts[0].data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kEntityAnswerBytes));
}
BENCHMARK(BM_EntityObjPostProcess);

void BM_EntityObjMemcpy(benchmark::State& state) {
  const std::string answer = EntityBenchAnswer();
  std::vector<std::string> texts;
  std::vector<char> out(kEntityAnswerBytes);
  for (auto _ : state) {
    texts.assign(1, answer);
    std::memcpy(out.data(), texts[0].data(), kEntityAnswerBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kEntityAnswerBytes));
}
BENCHMARK(BM_EntityObjMemcpy);

}  // namespace
