// Translation of 1 000 rows of 512 words through a 6 000-word dictionary
// by the public call, beside a plain std::lower_bound over the same sorted
// words, each with a memcpy of the same traffic (counter "x_memcpy").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_language.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// Both benchmarks translate the same rows into dictionary positions, one through the library's
// dictionary calls and one by binary search over sorted pairs. They share the word generator and
// the fixed-seed row filler, so they see equal data. The library path must create the dictionary
// and add its special entries before the first look-up, and destroys it while the handle is still
// alive. Building and sorting are not timed.
constexpr int kRows = 1000, kWidth = 512, kWords = 6000;

// Dictionary words spread over 0..59 999; rows drawn from 0..71 999, so
// about one in twelve is absent.
std::vector<int32_t> DictionaryWords() {
  std::vector<int32_t> words(kWords);
  // 7919 shares no factor with 6000, so the remainders form a permutation: each multiple of 10
  // from 0 to 59990 appears once, unsorted. Position 1 holds 1919 * 10 = 19190.
  for (int i = 0; i < kWords; ++i) words[static_cast<size_t>(i)] = (i * 7919) % kWords * 10;
  return words;
}

void FillRows(int32_t* words, int32_t* lengths) {
  std::mt19937 rng(61u);
  for (int i = 0; i < kRows * kWidth; ++i) words[i] = static_cast<int32_t>(rng() % 72000);
  // Lengths run from 256 to 512, so a row is at least half filled and never exceeds kWidth.
  for (int r = 0; r < kRows; ++r) lengths[r] = 256 + static_cast<int32_t>(rng() % 257);
}

void BM_WordInDict(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  const std::vector<int32_t> dictionary = DictionaryWords();
  if (QVIVS_ALG_Utils_NLP_DictCreateFromInt(scope.handle(), dictionary.data(), kWords) != 0) {
    state.SkipWithError("no dictionary");
    return;
  }
  // 6000 and 6001 lie just past the word positions 0..5999; the plain peer writes the same numbers
  // for absent words and for padding.
  const qvivs_alg_utils_nlp_special_tag specials[2] = {{0, 0, 6000, {}}, {1, 0, 6001, {}}};
  QVIVS_ALG_Utils_NLP_DictExtendSpecial(scope.handle(), reinterpret_cast<const int32_t*>(specials),
                                        2);
  Tensor src({kRows, kWidth}, QVOP_MATRIX_32S);
  Tensor len({kRows}, QVOP_MATRIX_32S);
  Tensor dst({kRows, kWidth}, QVOP_MATRIX_32S);
  FillRows(src.data<int32_t>(), len.data<int32_t>());
  void* s[1] = {src.matrix()};
  void* l[1] = {len.matrix()};
  void* d[1] = {dst.matrix()};
  qv_bench::RunAgainstMemcpy(state, src.bytes() + len.bytes(), dst.bytes(), src.bytes(), [&] {
    if (QVIVS_ALG_Utils_NLP_WordInDict(scope.handle(), s, l, 1, d) != 0)
      state.SkipWithError("refused");
  });
  QVIVS_ALG_Utils_NLP_DictDestroy(scope.handle());
}
BENCHMARK(BM_WordInDict)->Unit(benchmark::kMillisecond);

// The same look-ups with std::lower_bound over {word, id} pairs.
void BM_WordInDictLowerBound(benchmark::State& state) {
  const std::vector<int32_t> dictionary = DictionaryWords();
  std::vector<std::pair<uint32_t, int32_t>> pairs;
  for (int i = 0; i < kWords; ++i)
    pairs.push_back({static_cast<uint32_t>(dictionary[static_cast<size_t>(i)]), i});
  std::sort(pairs.begin(), pairs.end());
  std::vector<int32_t> words(static_cast<size_t>(kRows) * kWidth), lengths(kRows);
  std::vector<int32_t> ids(words.size());
  FillRows(words.data(), lengths.data());
  const size_t read = (words.size() + lengths.size()) * 4;
  qv_bench::RunAgainstMemcpy(state, read, ids.size() * 4, words.size() * 4, [&] {
    for (int r = 0; r < kRows; ++r) {
      const int32_t* row = words.data() + static_cast<size_t>(r) * kWidth;
      int32_t* out = ids.data() + static_cast<size_t>(r) * kWidth;
      const int filled = std::min(lengths[static_cast<size_t>(r)], kWidth);
      for (int k = 0; k < filled; ++k) {
        const uint32_t word = static_cast<uint32_t>(row[k]);
        // Ids are not negative, so pairing the word with 0 lands on its own entry if there is one.
        // 19190 finds id 1; 19191 stops at 19200, fails the equality test and gives 6000; 65000
        // reaches the end.
        const auto at = std::lower_bound(pairs.begin(), pairs.end(), std::make_pair(word, 0));
        out[k] = at != pairs.end() && at->first == word ? at->second : 6000;
      }
      for (int k = filled; k < kWidth; ++k) out[k] = 6001;
    }
    benchmark::DoNotOptimize(ids.data());
  });
}
BENCHMARK(BM_WordInDictLowerBound)->Unit(benchmark::kMillisecond);

}  // namespace
