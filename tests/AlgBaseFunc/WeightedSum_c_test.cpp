// The plain unit's weighted sum: the order of its fused multiply-adds (one
// chain over the first one to four sources, then one chain per group of
// four added on), destinations it never reads, layouts that merge or do not
// merge, sub-views and partly active destinations, and the type guard.
#include "algutils/WeightedSum_c.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "tensor_fixture.h"

namespace weighted_sum_test {

using namespace tensor_test;

// The sum at one element as the operation defines it: a chain from 0 over
// the first ((n - 1) mod 4) + 1 sources, then each group of four as a chain
// from 0 added with one rounding.
float Reference(const std::vector<float>& s, const std::vector<float>& w) {
  const size_t n = s.size();
  const size_t first = (n - 1) % 4 + 1;
  float d = 0.0f;
  for (size_t i = 0; i < first; ++i) d = fmaf(s[i], w[i], d);
  for (size_t j = first; j < n; j += 4) {
    float t = 0.0f;
    for (size_t i = j; i < j + 4; ++i) t = fmaf(s[i], w[i], t);
    d = d + t;
  }
  return d;
}

class WeightedSumTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  int Sum(const std::vector<Tensor>& sources, const Tensor& dst, const std::vector<float>& w) {
    std::vector<void*> list;
    for (const Tensor& t : sources) list.push_back(t.matrix);
    qvivs_alg_utils_weighted_sum_param_tag ctrl{};
    return QVIVS_ALG_Utils_WeightedSum(handle_, list.data(), static_cast<uint32_t>(list.size()),
                                       dst.matrix, w.data(), &ctrl);
  }
  // Writes seeded values of mixed magnitudes into every element of `t`.
  void Randomise(const Tensor& t, std::mt19937& rng) {
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-6, 6);
    ForEachIndex(t.sizes, [&](const int* index) {
      WriteValue(t.At(index, 0), F32, ldexpf(mantissa(rng), exponent(rng)));
    });
  }
  static std::vector<float> Weights(size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<float> weight(-2.0f, 2.0f);
    std::vector<float> w(n);
    for (float& x : w) x = weight(rng);
    return w;
  }
  // Every element of `dst` inside `active` (index lists per dimension)
  // equals the reference over the sources' elements at the same index.
  static void ExpectReference(const std::vector<Tensor>& sources, const Tensor& dst,
                              const std::vector<float>& w, const std::vector<int>& start,
                              const std::vector<int>& length, const std::string& what) {
    int mismatches = 0;
    ForEachIndex(length, [&](const int* offset) {
      std::vector<int> at(start.size());
      for (size_t d = 0; d < at.size(); ++d) at[d] = start[d] + offset[d];
      std::vector<float> s;
      for (const Tensor& t : sources)
        s.push_back(static_cast<float>(ReadValue(t.At(at.data(), 0), F32)));
      const float got = static_cast<float>(ReadValue(dst.At(at.data(), 0), F32));
      if (BitsOf(got) != BitsOf(Reference(s, w)) && ++mismatches <= 3)
        ADD_FAILURE() << what << ": element differs, got " << got << ", expected "
                      << Reference(s, w);
    });
  }
  // NaN in every element: a sum that read the old destination would be NaN.
  static void Poison(const Tensor& t) {
    ForEachIndex(t.sizes, [&](const int* index) { WriteValue(t.At(index, 0), F32, kNaN); });
  }
};

// Source counts of one to many groups on a dense tensor whose elements all
// start as NaN: every sum follows the reference bit for bit, the old
// destination never shows.
TEST_F(WeightedSumTest, ChainsOfFusedMultiplyAddsInGroupsOfFour) {
  const unsigned seed = 1732u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::vector<int> sizes = {3, 7, 5};
  for (size_t n : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 13u, 32u}) {
    const std::string what = std::to_string(n) + " sources";
    SCOPED_TRACE(what);
    std::vector<Tensor> sources;
    for (size_t i = 0; i < n; ++i) {
      sources.push_back(Make(sizes, QVOP_MATRIX_32F));
      Randomise(sources.back(), rng);
    }
    Tensor dst = Make(sizes, QVOP_MATRIX_32F);
    Poison(dst);
    const std::vector<float> w = Weights(n, rng);
    ASSERT_EQ(Sum(sources, dst, w), 0);
    ExpectReference(sources, dst, w, {0, 0, 0}, sizes, what);
  }
}

// One source with weight 2: the product rounded once, and -0 becomes +0
// (the chain starts from +0, a plain product would keep the sign).
TEST_F(WeightedSumTest, OneSourceIsOneFusedProductFromZero) {
  Tensor src = Vector(QVOP_MATRIX_32F, {1.5, -0.0, 3e38, -7.25, 1e-45});
  Tensor dst = Make({5}, QVOP_MATRIX_32F);
  ASSERT_EQ(Sum({src}, dst, {2.0f}), 0);
  ExpectValues(dst, {3.0, 0.0, kInf, -14.5, static_cast<double>(FloatOf(2))}, "2 x source");
}

// Six sources as the operation's example writes them, on values where one
// chain over all six would round differently.
TEST_F(WeightedSumTest, SixSourcesAreTwoThenFour) {
  std::mt19937 rng(906u);
  std::vector<Tensor> s;
  for (int i = 0; i < 6; ++i) {
    s.push_back(Make({64}, QVOP_MATRIX_32F));
    Randomise(s.back(), rng);
  }
  const std::vector<float> w = Weights(6, rng);
  Tensor dst = Make({64}, QVOP_MATRIX_32F);
  Poison(dst);
  ASSERT_EQ(Sum(s, dst, w), 0);
  int chain_differs = 0;
  for (int k = 0; k < 64; ++k) {
    float v[6];
    for (int i = 0; i < 6; ++i) v[i] = static_cast<float>(ReadValue(s[i].At(&k, 0), F32));
    const float expected =
        fmaf(v[1], w[1], fmaf(v[0], w[0], 0.0f)) +
        fmaf(v[5], w[5], fmaf(v[4], w[4], fmaf(v[3], w[3], fmaf(v[2], w[2], 0.0f))));
    float one_chain = 0.0f;
    for (int i = 0; i < 6; ++i) one_chain = fmaf(v[i], w[i], one_chain);
    chain_differs += BitsOf(one_chain) != BitsOf(expected);
    EXPECT_EQ(BitsOf(static_cast<float>(ReadValue(dst.At(&k, 0), F32))), BitsOf(expected)) << k;
  }
  EXPECT_GT(chain_differs, 0) << "the values do not tell the two orders apart";
}

// Five sources: source 0 alone first, then the chain of sources 1 to 4.
// (1 + 2^-23)^2 rounds to 1 + 2^-22; the chain 3 - 1 + 2^-24 + 2^-24 gives
// 2 (each 2^-24 is lost on 2); their sum 3 + 2^-22 is exact. One chain
// over all five, or four first and the fifth added, gives 3.
TEST_F(WeightedSumTest, FiveSourcesAreOneThenFour) {
  const float v[5] = {1.0f + 0x1p-23f, 3.0f, -1.0f, 0x1p-24f, 0x1p-24f};
  const std::vector<float> w = {1.0f + 0x1p-23f, 1.0f, 1.0f, 1.0f, 1.0f};
  std::vector<Tensor> s;
  for (float x : v) s.push_back(Vector(QVOP_MATRIX_32F, {x}));
  Tensor dst = Vector(QVOP_MATRIX_32F, {kNaN});
  ASSERT_EQ(Sum(s, dst, w), 0);
  ExpectValues(dst, {3.0 + 0x1p-22}, "five sources");
}

// A destination whose middle dimension is padded: only the innermost
// dimension merges; the padding is never written.
TEST_F(WeightedSumTest, PaddedMiddleStepMergesOnlyTheInnerDimension) {
  std::mt19937 rng(77u);
  const std::vector<int> sizes = {2, 3, 5};
  const std::vector<int> steps = StepsFor(sizes, {0, 1, 2}, {0, 12, 0}, 4);
  ASSERT_EQ(steps, (std::vector<int>{3 * 32, 32, 4}));
  std::vector<Tensor> s;
  for (int i = 0; i < 3; ++i) {
    s.push_back(Make(sizes, QVOP_MATRIX_32F, i == 1 ? steps : std::vector<int>{}));
    Randomise(s.back(), rng);
  }
  Tensor dst = Make(sizes, QVOP_MATRIX_32F, steps);
  const std::vector<float> w = Weights(3, rng);
  ASSERT_EQ(Sum(s, dst, w), 0);
  ExpectReference(s, dst, w, {0, 0, 0}, sizes, "padded destination");
  EXPECT_TRUE(GapsUntouched(dst));
}

// A source that is a window of a wider matrix (a view with the wider row
// step): it is read through its own steps, the others are dense.
TEST_F(WeightedSumTest, SubViewSourceIsReadThroughItsOwnSteps) {
  std::mt19937 rng(31u);
  Tensor wide = Make({4, 10}, QVOP_MATRIX_32F);
  Randomise(wide, rng);
  const int sizes[2] = {4, 6};
  const int view_steps[2] = {40, 4};
  void* view = nullptr;
  ASSERT_EQ(
      QVOP_Matrix_Create2(&view, 2, sizes, view_steps, QVOP_MATRIX_32F, wide.base + 8, nullptr, 0),
      0);
  matrices_.push_back(view);
  Tensor window;
  window.matrix = view;
  window.sizes = {4, 6};
  window.steps = {40, 4};
  window.code = QVOP_MATRIX_32F;
  window.base = wide.base + 8;
  Tensor dense = Make({4, 6}, QVOP_MATRIX_32F);
  Randomise(dense, rng);
  Tensor dst = Make({4, 6}, QVOP_MATRIX_32F);
  const std::vector<float> w = {0.75f, -1.25f};
  for (bool view_first : {true, false}) {
    SCOPED_TRACE(view_first ? "view first" : "view second");
    const std::vector<Tensor> s =
        view_first ? std::vector<Tensor>{window, dense} : std::vector<Tensor>{dense, window};
    const std::vector<float> ws = view_first ? w : std::vector<float>{w[1], w[0]};
    ASSERT_EQ(Sum(s, dst, ws), 0);
    ExpectReference(s, dst, ws, {0, 0}, {4, 6}, "view");
  }
}

// A destination active from index 2 of dimension 0 and 1 of dimension 1:
// the sources' elements at the same indexes are summed, every other
// destination element keeps its bytes.
TEST_F(WeightedSumTest, OnlyTheActiveRegionIsWritten) {
  std::mt19937 rng(58u);
  const std::vector<int> sizes = {6, 5};
  std::vector<Tensor> s;
  for (int i = 0; i < 5; ++i) {
    s.push_back(Make(sizes, QVOP_MATRIX_32F));
    Randomise(s.back(), rng);
  }
  Tensor dst = Make(sizes, QVOP_MATRIX_32F);
  for (const Tensor* t : {&dst, &s[0], &s[1], &s[2], &s[3], &s[4]}) {
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(t->matrix, 0, 2, 3), 0);
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(t->matrix, 1, 1, 3), 0);
  }
  const std::vector<float> w = Weights(5, rng);
  ASSERT_EQ(Sum(s, dst, w), 0);
  ExpectReference(s, dst, w, {2, 1}, {3, 3}, "active region");
  ForEachIndex(sizes, [&](const int* index) {
    const bool inside = index[0] >= 2 && index[0] < 5 && index[1] >= 1 && index[1] < 4;
    if (inside) return;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(dst.At(index, 0)[k], 0xA5) << index[0] << "," << index[1];
  });
}

// Called directly (the public checks refuse these): a first source or a
// destination of another type is refused with the destination unchanged.
TEST_F(WeightedSumTest, NonFloatFirstSourceOrDestinationIsRefused) {
  struct Case {
    const char* title;
    int first_type;
    int dst_type;
  };
  const Case cases[] = {
      {"16F first source", QVOP_MATRIX_16F, QVOP_MATRIX_32F},
      {"32S first source", QVOP_MATRIX_32S, QVOP_MATRIX_32F},
      {"64F destination", QVOP_MATRIX_32F, QVOP_MATRIX_64F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Tensor first = Make({2, 3}, c.first_type);
    Tensor second = Make({2, 3}, QVOP_MATRIX_32F);
    Tensor dst = Make({2, 3}, c.dst_type);
    void* s[2] = {first.matrix, second.matrix};
    const float w[2] = {1.0f, 1.0f};
    qvivs_alg_utils_weighted_sum_param_tag ctrl{};
    ClearLog();
    EXPECT_EQ(algutils::WeightedSum_c(*platform_->units()[0], s, 2, dst.matrix, w, &ctrl), -1);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].function, "WeightedSum");
    EXPECT_EQ(Lines()[0].level, "Error");
    EXPECT_EQ(Lines()[0].message, "Data type not supported.\n");
    EXPECT_TRUE(Untouched(dst));
  }
}

TEST_F(WeightedSumTest, EveryUnitOfTheChipPlatformRunsThePlainKernel) {
  ExpectEveryChipUnitRuns<algutils::Op::WeightedSum>(&algutils::WeightedSum_c, [&](void* chip) {
    Tensor a = Vector(QVOP_MATRIX_32F, {1.0, 2.0});
    Tensor b = Vector(QVOP_MATRIX_32F, {4.0, 8.0});
    Tensor d = Make({2}, QVOP_MATRIX_32F);
    void* s[2] = {a.matrix, b.matrix};
    const float w[2] = {0.5f, 0.25f};
    qvivs_alg_utils_weighted_sum_param_tag ctrl{};
    const int result = QVIVS_ALG_Utils_WeightedSum(chip, s, 2, d.matrix, w, &ctrl);
    ExpectValues(d, {1.5, 3.0}, "weighted pair");
    return result;
  });
}

}  // namespace weighted_sum_test
