// The zero-shot answer per call against a memcpy of the same bytes:
// BizZSPARSE PostProcess on a 4 KiB behaviour answer of 200 lines of a
// category and comma-separated attributes (each iteration puts the answers
// back first, so the memcpy run copies the answer once and its bytes once
// more).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "business_steps/biz_llm_zs_parse.h"
#include "dataloaders/dataloader_llm.h"

namespace {

constexpr size_t kZsAnswerBytes = 4096;
constexpr int kZsAnswerLines = 200;

// 200 lines "categoryNN: attribute, ..." padded to 4096 bytes together.
std::string ZsBenchAnswer() {
  const size_t per_line = kZsAnswerBytes / kZsAnswerLines;  // 20, with its line feed
  std::string answer;
  for (int n = 0; n < kZsAnswerLines; ++n) {
    std::string line = "cat" + std::to_string(n) + ": red, big";
    while (line.size() + 1 < per_line) line += line.size() % 5 == 0 ? ", " : "x";
    line.resize(per_line - 1);
    answer += line + "\n";
  }
  answer.resize(kZsAnswerBytes, 'x');
  return answer;
}

void BM_ZsParsePostProcess(benchmark::State& state) {
  const std::string answer = ZsBenchAnswer();
  auto requests = std::make_shared<ChatRequests>();
  for (const char* name : {"prompt_behaviors", "prompt_func", "prompt_quantity"})
    requests->chats[name] = std::make_shared<ruzaRUZ_ChatHistory_STRING>();
  requests->request = "{\"endpoint\":\"behavior\",\"json\":{\"query\":\"q\"}}";
  item_in_t record;
  record.custom_data = requests;
  std::vector<item_alg_t> results(1);
  results[0].item = &record;
  results[0].lm_result = std::make_shared<item_lm_out_t>();
  BizZSPARSE step;
  for (auto _ : state) {
    results[0].lm_result->texts = {answer, "walk", "3"};
    step.PostProcess(results);
    benchmark::DoNotOptimize(results[0].lm_result->texts[0].data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kZsAnswerBytes));
}
BENCHMARK(BM_ZsParsePostProcess);

void BM_ZsParseMemcpy(benchmark::State& state) {
  const std::string answer = ZsBenchAnswer();
  std::vector<std::string> texts;
  std::vector<char> out(kZsAnswerBytes);
  for (auto _ : state) {
    texts = {answer, "walk", "3"};
    std::memcpy(out.data(), texts[0].data(), kZsAnswerBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kZsAnswerBytes));
}
BENCHMARK(BM_ZsParseMemcpy);

}  // namespace
