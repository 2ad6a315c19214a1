// Tokenizing and converting to ids beside a memcpy of the text's bytes
// (counter "x_memcpy", and the memcpy rows on their own): a short prompt and
// a text of 512 tokens, over a vocabulary of ASCII words, their "##"
// continuations and some ideographs; and the output's own cost for the 512.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/tokenizer.h"
#include "qv_bench/memcpy_ratio.h"

namespace {

const char* const kWords[] = {"the",   "person", "is",   "running", "with", "a",
                              "bag",   "near",   "door", "red",     "car",  "un",
                              "##aff", "##able", "smok", "##ing"};

std::string WriteVocab() {
  std::string path = "/tmp/qv_tokenizer_bench_vocab.txt";
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return path;
  std::fputs("[PAD]\n[UNK]\n[CLS]\n[SEP]\n,\n.\n\xE4\xBA\xBA\n\xE8\xB7\x91\n", out);
  for (const char* word : kWords) std::fprintf(out, "%s\n", word);
  std::fclose(out);
  return path;
}

std::string Text(int words) {
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i % 9 == 8) {
      text += "\xE4\xBA\xBA\xE8\xB7\x91, ";
    } else {
      text += (i % 5 == 0) ? "Unaffable " : (i % 3 == 0 ? "SMOKING " : "person ");
    }
  }
  return text;
}

const de_rad::FullTokenizer& BenchTokenizer() {
  static const de_rad::FullTokenizer tokenizer(WriteVocab().c_str());
  return tokenizer;
}

void Tokenize(benchmark::State& state, int words) {
  const de_rad::FullTokenizer& tokenizer = BenchTokenizer();
  const std::string text = Text(words);
  std::vector<std::string> tokens;
  std::vector<int32_t> ids(2048);
  qv_bench::RunAgainstMemcpy(state, text.size(), text.size(), text.size(), [&] {
    tokens.clear();
    tokenizer.Tokenize(text.c_str(), &tokens, 512);
    tokenizer.ConvertTokensToIds(tokens, ids.data());
    benchmark::DoNotOptimize(ids.data());
  });
  state.counters["tokens"] = static_cast<double>(tokens.size());
}

// The text's bytes copied, nothing else: the row the two above compare with
// (argument: the words of the text).
void BM_MemcpyText(benchmark::State& state) {
  const std::string text = Text(static_cast<int>(state.range(0)));
  std::vector<char> copy(text.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// What the interface costs on its own, beside the same memcpy: the 512
// tokens' strings made again in a list that keeps its room, and their ids
// looked up; no splitting: what the two calls cost before any text is read.
void BM_Tokenize512TokensOutputOnly(benchmark::State& state) {
  const de_rad::FullTokenizer& tokenizer = BenchTokenizer();
  const std::string text = Text(300);
  std::vector<std::string> made;
  tokenizer.Tokenize(text.c_str(), &made, 512);
  std::vector<std::string> tokens;
  tokens.reserve(made.size());
  std::vector<int32_t> ids(2048);
  qv_bench::RunAgainstMemcpy(state, text.size(), text.size(), text.size(), [&] {
    tokens.clear();
    for (const std::string& token : made) tokens.emplace_back(token.data(), token.size());
    tokenizer.ConvertTokensToIds(tokens, ids.data());
    benchmark::DoNotOptimize(ids.data());
  });
  state.counters["tokens"] = static_cast<double>(tokens.size());
}

void BM_TokenizeShortPrompt(benchmark::State& state) { Tokenize(state, 12); }
void BM_Tokenize512Tokens(benchmark::State& state) { Tokenize(state, 300); }

BENCHMARK(BM_MemcpyText)->Arg(12)->Arg(300);
BENCHMARK(BM_TokenizeShortPrompt);
BENCHMARK(BM_Tokenize512Tokens);
BENCHMARK(BM_Tokenize512TokensOutputOnly);

}  // namespace
