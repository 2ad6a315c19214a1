// The plain unit's soft-max: the three exponentials against hand-computed
// values, their cut-offs, blocks over the trailing dimensions, fixed-point
// sources, padded steps, refused types, the scratch buffer and
// non-finite inputs.
#include "algutils/SoftMax_c.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvivs_sdk_utils_mem.h"
#include "tensor_fixture.h"

namespace softmax_test {

using namespace tensor_test;

// Most tests here go through Run, which passes one source and one destination tensor to the public
// soft-max on the fixture's handle_; Fill writes a source in index order, and ValuesOf reads a
// result back in that order. Three tests go below the public call: one evaluates the exponential
// by itself, and two call the kernel on a platform's first unit to see its own return codes, -3
// and -1. Expected results are literals, a soft-max computed in double, or the rule that a block
// sums to 1.
constexpr int32_t kExact = QVIVS_ALG_UTILS_SOFTMAX_EXACT_EXPF;
constexpr int32_t kN256 = QVIVS_ALG_UTILS_SOFTMAX_APPRO_N256;
constexpr int32_t kPow2 = QVIVS_ALG_UTILS_SOFTMAX_APPRO_POW2;

class SoftMaxTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // The operation takes arrays of matrices with a count, so the single pair is wrapped in arrays
  // of one. The status is returned unchecked, and callers assert on it before reading dst.
  int Run(const Tensor& src, const Tensor& dst, int32_t axis, int32_t mode) {
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    return QVIVS_ALG_Utils_Approximate_SoftMax(handle_, s, 1, d, axis, mode);
  }
  // Needs one entry in values per element of t, taken in index order. Writing through t.At follows
  // the tensor's steps, so padding stays as it was for a later GapsUntouched.
  static void Fill(const Tensor& t, const std::vector<double>& values) {
    size_t k = 0;
    ForEachIndex(t.sizes,
                 [&](const int* index) { WriteValue(t.At(index, 0), t.Base(), values[k++]); });
  }
};

// The approximations against values worked out by hand (POW2: the float
// whose bits are the truncated (d log2 e + 126.94202) x 2^23).
TEST_F(SoftMaxTest, ExponentialsOfEachMode) {
  struct Case {
    int32_t mode;
    // An element minus the largest of its block, so zero or negative inside a soft-max.
    float d;
    double expected;
    double tolerance;  // relative; 0: exact
  };
  // POW2 worked through: d = 0 leaves 126.94202, read as exponent field 126 and fraction 0.94202,
  // so 2^-1 x 1.94202 = 0.97101; d = -1 gives 125.49933, so 2^-2 x 1.49933 = 0.37483. The zero at
  // -64 is a cut-off and not an underflow, since -63 still gives about 4e-28, far above the
  // smallest float. N256 is (1 + d/256)^256, so -64 gives 0.75^256.
  const Case cases[] = {
      {kPow2, 0.0f, 0.97100830078125, 0},
      {kPow2, -1.0f, 0.3748302459716797, 0},
      {kPow2, -2.0f, 0.1320781707763672, 0},
      {kPow2, -10.5f, 2.7369940653443336e-05, 0},
      {kPow2, -63.0f, 4.249926497119981e-28, 0},
      {kPow2, -64.0f, 0, 0},
      {kPow2, -1000.0f, 0, 0},
      {kPow2, NAN, 0, 0},
      {kN256, 0.0f, 1, 0},
      {kN256, -1.0f, 0.36715975489153624, 2e-5},  // (255/256)^256
      {kN256, -64.0f, pow(0.75, 256), 2e-5},
      {kN256, -60.0f, pow(1.0 - 60.0 / 256, 256), 2e-5},
      {kN256, -127.5f, 0, 0},  // below the smallest float
      {kN256, -128.0f, 0, 0},
      {kN256, -INFINITY, 0, 0},
      {kExact, -1.0f, expf(-1.0f), 0},
      {kExact, -200.0f, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " d " + std::to_string(c.d));
    const float e = algutils::SoftMaxExp_c(c.d, c.mode);
    // Exact rows compare after narrowing the expected value to float. The N256 rows need an
    // allowance because a 256th power magnifies float rounding: 256 x 2^-24 is about 1.5e-5, just
    // under the 2e-5 allowed.
    if (c.tolerance == 0)
      EXPECT_EQ(e, static_cast<float>(c.expected));
    else
      EXPECT_NEAR(e, c.expected, c.expected * c.tolerance);
  }
}

TEST_F(SoftMaxTest, OneTwoThreeInEveryMode) {
  // With the maximum 3 subtracted, the terms are e^-2, e^-1 and 1, which sum to 1.503215; the
  // first result is 0.135335 / 1.503215 = 0.090031.
  const double exact[3] = {0.09003057317038046, 0.24472847105479764, 0.6652409557748219};
  for (int32_t mode : {kExact, kN256, kPow2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Tensor src = Vector(QVOP_MATRIX_32F, {1, 2, 3});
    Tensor dst = Make({3}, QVOP_MATRIX_32F);
    ASSERT_EQ(Run(src, dst, 0, mode), 0);
    const std::vector<double> got = ValuesOf(dst);
    // POW2 sets the wide bound: its terms 0.13208, 0.37483 and 0.97101 sum to 1.47792, so the
    // middle result is 0.2536 against 0.2447, off by 0.0089.
    const double tolerance = mode == kExact ? 1e-6 : 0.01;
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(got[static_cast<size_t>(k)], exact[k], tolerance) << k;
      sum += got[static_cast<size_t>(k)];
    }
    // The sum stays tight in the approximate modes too, because each term is divided by the sum of
    // the same approximated terms.
    EXPECT_NEAR(sum, 1.0, 1e-6);
  }
  // A Q12 source of 4096, 8192, 12288 reads as 1, 2, 3: the same results.
  Tensor q12 = Make({3}, QVOP_MATRIX_32S_Q12);
  const int32_t raw[3] = {4096, 8192, 12288};
  // The raw integers are copied straight into storage, so the test itself fixes the stored bits.
  memcpy(q12.base, raw, sizeof(raw));
  Tensor from_fixed = Make({3}, QVOP_MATRIX_32F);
  Tensor floats = Vector(QVOP_MATRIX_32F, {1, 2, 3});
  Tensor from_floats = Make({3}, QVOP_MATRIX_32F);
  ASSERT_EQ(Run(q12, from_fixed, 0, kExact), 0);
  ASSERT_EQ(Run(floats, from_floats, 0, kExact), 0);
  // Exact equality is fair: 4096 is a power of two, so these sources convert to 1, 2 and 3 without
  // rounding.
  EXPECT_EQ(ValuesOf(from_fixed), ValuesOf(from_floats));
}

TEST_F(SoftMaxTest, CutOffsEqualInputsAndSingleElements) {
  struct Case {
    const char* title;
    int32_t mode;
    std::vector<double> inputs;
    std::vector<double> expected;
  };
  // In {5, -65, 5} the maximum is 5, so the middle d is -70 and its term 0, while the two equal
  // terms share the sum as 0.5 each. A lone 1e30 gives 1 because it is its own maximum, so d is 0
  // whatever its size.
  const Case cases[] = {
      {"N256, d = -128", kN256, {0, 128}, {0, 1}},
      {"POW2, d = -64", kPow2, {-64, 0}, {0, 1}},
      {"POW2, d = -70", kPow2, {5, -65, 5}, {0.5, 0, 0.5}},
      {"exact, equal inputs", kExact, {7, 7, 7}, {1.0f / 3, 1.0f / 3, 1.0f / 3}},
      {"N256, equal inputs", kN256, {-2, -2, -2, -2, -2}, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}},
      {"exact, one element", kExact, {-5}, {1}},
      {"N256, one element", kN256, {1e30}, {1}},
      {"POW2, one element", kPow2, {3}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Tensor src = Vector(QVOP_MATRIX_32F, c.inputs);
    Tensor dst = Make({static_cast<int>(c.inputs.size())}, QVOP_MATRIX_32F);
    ASSERT_EQ(Run(src, dst, 0, c.mode), 0);
    // Cut-off elements give exactly 0; POW2's e(0) is not 1, so its
    // other outputs are 1/S rounded.
    const std::vector<double> got = ValuesOf(dst);
    for (size_t k = 0; k < got.size(); ++k) {
      if (c.expected[k] == 0 || c.mode != kPow2)
        EXPECT_EQ(got[k], static_cast<float>(c.expected[k])) << k;
      else
        EXPECT_NEAR(got[k], c.expected[k], 1e-6) << k;
    }
  }
  // A block of one element: the axis and every later dimension of size 1.
  Tensor src = Make({3, 1, 1}, QVOP_MATRIX_32F);
  Fill(src, {4, -9, 0.5});
  Tensor dst = Make({3, 1, 1}, QVOP_MATRIX_32F);
  // Axis 1 of {3, 1, 1} makes three separate blocks; were they taken as one, the results could not
  // all be 1.
  ASSERT_EQ(Run(src, dst, 1, kPow2), 0);
  ExpectValues(dst, {1, 1, 1}, "blocks of one");
}

// Blocks span every dimension from the axis on, on padded steps; checked
// against a soft-max in double per block.
TEST_F(SoftMaxTest, BlocksSpanTheDimensionsFromTheAxisOn) {
  const std::vector<int> sizes = {2, 3, 4};
  struct Case {
    int axis;
    int blocks;
  };
  // The block count is the product of the sizes before the axis: 1, 2 and 2 x 3 = 6, which leaves
  // blocks of 24, 12 and 4 elements.
  for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{2, 6}}) {
    SCOPED_TRACE("axis " + std::to_string(c.axis));
    const std::vector<int> order = {0, 1, 2};
    Tensor src = Make(sizes, QVOP_MATRIX_32F, StepsFor(sizes, order, {8, 4, 4}, 4));
    // Padded differently from the source, so a kernel that used one side's steps for the other
    // would misplace values.
    Tensor dst = Make(sizes, QVOP_MATRIX_32F, StepsFor(sizes, order, {0, 12, 4}, 4));
    std::vector<double> values;
    // 7 and 11 share no factor, so eleven successive values all differ, from -1 up to 10/3 - 1; a
    // misplaced element therefore shows.
    for (int k = 0; k < 24; ++k) values.push_back(static_cast<double>((k * 7) % 11) / 3 - 1);
    Fill(src, values);
    ASSERT_EQ(Run(src, dst, c.axis, kExact), 0);
    const std::vector<double> got = ValuesOf(dst);
    const size_t length = 24 / static_cast<size_t>(c.blocks);
    for (size_t b = 0; b < static_cast<size_t>(c.blocks); ++b) {
      double top = -INFINITY, sum = 0;
      // Subtracting the block's maximum keeps each exp at or below 1 and leaves the quotient
      // unchanged, as the common factor cancels.
      for (size_t k = 0; k < length; ++k) top = std::max(top, values[b * length + k]);
      for (size_t k = 0; k < length; ++k) sum += exp(values[b * length + k] - top);
      for (size_t k = 0; k < length; ++k)
        EXPECT_NEAR(got[b * length + k], exp(values[b * length + k] - top) / sum, 1e-6)
            << "block " << b << " element " << k;
    }
    EXPECT_TRUE(GapsUntouched(src));
    EXPECT_TRUE(GapsUntouched(dst));
  }
}

// Called directly: a source that is neither 32F nor 32S Q12 is refused
// (-3) with its destination unwritten; the other pair is still computed.
TEST_F(SoftMaxTest, OtherSourceTypesAreRefused) {
  for (int type : {QVOP_MATRIX_32S, QVOP_MATRIX_8U, QVOP_MATRIX_64F, QVOP_MATRIX_16F}) {
    SCOPED_TRACE("type " + std::to_string(type));
    Tensor bad = Make({3}, type);
    Tensor bad_dst = Make({3}, QVOP_MATRIX_32F);
    Tensor good = Vector(QVOP_MATRIX_32F, {0, 0});
    Tensor good_dst = Make({2}, QVOP_MATRIX_32F);
    // The refused pair comes first, so the good result proves that the loop goes on after it, and
    // the -3 must outlast the later success.
    void* s[2] = {bad.matrix, good.matrix};
    void* d[2] = {bad_dst.matrix, good_dst.matrix};
    EXPECT_EQ(algutils::Approximate_SoftMax_c(*platform_->units()[0], s, 2, d, 0, kExact), -3);
    EXPECT_TRUE(Untouched(bad_dst));
    ExpectValues(good_dst, {0.5, 0.5}, "the other pair");
  }
}

// A scratch of 8 x 1000 bytes cannot come from a 4096-byte pool: -1 and
// nothing written.
TEST_F(SoftMaxTest, AScratchThatCannotBeHadFails) {
  // The handle is given this memory and does not own it, so it must outlive mem. 1000 elements
  // need 8000 bytes of scratch, more than the whole pool.
  alignas(64) static uint8_t pool[4096];
  qvivs_sdk_utils_mem_create_s create{};
  snprintf(create.name, sizeof(create.name), "%s", "softmax_pool");
  create.memType = QVIVS_SDK_MEMORY_TYPE_POOL;
  create.poolVirAddr = pool;
  create.poolSize = sizeof(pool);
  create.devId = -1;
  qvivs_sdk_utils_mem_hdl mem = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Create(&mem, &create), 0);
  {
    qvivs_alg_utils_create_param_tag param = Param(&config_, "softmax_pool_handle");
    // Makes the platform draw on the small pool in place of its usual memory; creating the
    // platform must still succeed there.
    param.mem_handle = mem;
    AlgUtilsPlatform* platform = Create(param);
    ASSERT_NE(platform, nullptr);
    Tensor src = Make({1000}, QVOP_MATRIX_32F);
    Fill(src, std::vector<double>(1000, 1.0));
    Tensor dst = Make({1000}, QVOP_MATRIX_32F);
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    EXPECT_EQ(algutils::Approximate_SoftMax_c(*platform->units()[0], s, 1, d, 0, kN256), -1);
    EXPECT_TRUE(Untouched(dst));
    EXPECT_EQ(Destroy(platform), 0);
  }
  // Deleted only after the inner scope has destroyed the platform that uses it.
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(mem), 0);
}

// NaN and infinities: no crash, and a block without them still sums to 1.
TEST_F(SoftMaxTest, SeededRandomInputsWithNaNAndInfinities) {
  const unsigned seed = 5403u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const double specials[] = {kNaN, kInf, -kInf};
  for (int round = 0; round < 30; ++round) {
    // Relies on the mode constants being 0, 1 and 2; each mode gets ten of the thirty rounds.
    const int32_t mode = round % 3;
    const int n = 1 + static_cast<int>(rng() % 12);
    Tensor src = Make({4, n}, QVOP_MATRIX_32F);
    std::vector<double> values;
    // About one value in six is special; the rest run from -200 to 199.9 in tenths, so differences
    // within a row can pass the cut-offs of all modes. Changing the order of the draws changes
    // every later input.
    for (int k = 0; k < 4 * n; ++k)
      values.push_back(rng() % 6 == 0
                           ? specials[rng() % 3]
                           : static_cast<double>(static_cast<int>(rng() % 4000)) / 10 - 200);
    Fill(src, values);
    Tensor dst = Make({4, n}, QVOP_MATRIX_32F);
    ASSERT_EQ(Run(src, dst, 1, mode), 0);
    const std::vector<double> got = ValuesOf(dst);
    for (int r = 0; r < 4; ++r) {
      bool finite = true;
      double sum = 0;
      for (int k = 0; k < n; ++k) {
        finite = finite && std::isfinite(values[static_cast<size_t>(r * n + k)]);
        sum += got[static_cast<size_t>(r * n + k)];
      }
      // A row holding NaN or an infinity has no expected values; for it only the call's return of
      // 0 is checked. Each row is a block of its own, so a special value must not disturb its
      // neighbours.
      if (finite) {
        EXPECT_NEAR(sum, 1.0, 1e-5) << "round " << round << " row " << r;
      }
    }
  }
}

}  // namespace softmax_test
