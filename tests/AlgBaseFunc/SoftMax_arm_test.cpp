// Soft-max on the NEON unit: the plain kernel as oracle on seeded tensors of
// every axis, layout and group size; the exponentials' cut-offs and
// maxima; the polynomial against expf and where the library takes over;
// fixed-point sources; what it declines.
#include "algutils/SoftMax_arm.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "arm_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvivs_sdk_utils_mem.h"

namespace softmax_arm_test {

using namespace tensor_test;
using arm_test::Seeded;

constexpr int32_t kExact = QVIVS_ALG_UTILS_SOFTMAX_EXACT_EXPF;
constexpr int32_t kN256 = QVIVS_ALG_UTILS_SOFTMAX_APPRO_N256;
constexpr int32_t kPow2 = QVIVS_ALG_UTILS_SOFTMAX_APPRO_POW2;
const int32_t kModes[] = {kExact, kN256, kPow2};
const int kTypes[] = {QVOP_MATRIX_32F, QVOP_MATRIX_32S_Q12};

class SoftMaxArmTest : public arm_test::ArmFixture<> {
 protected:
  int RunArm(std::vector<void*> src, std::vector<void*> dst, int32_t axis, int32_t mode) {
    return algutils::AlgUtilsSoftMax_arm(Arm(), src.data(), static_cast<uint32_t>(src.size()),
                                         dst.data(), axis, mode);
  }
  int RunPlain(std::vector<void*> src, std::vector<void*> dst, int32_t axis, int32_t mode) {
    return PlainKernel<algutils::Op::Approximate_SoftMax>()(
        Plain(), src.data(), static_cast<uint32_t>(src.size()), dst.data(), axis, mode);
  }
  // Values within [-20, 20]; Q12 sources hold them x 4096.
  static void FillValues(const Tensor& t, Seeded& draw) {
    ForEachIndex(t.sizes, [&](const int* index) {
      const double v = draw.Uniform(-20.0, 20.0);
      WriteValue(t.At(index, 0), t.Base(), t.Base() == F32 ? v : nearbyint(v * 4096));
    });
  }
  static void Set(const Tensor& t, const std::vector<double>& values) {
    size_t k = 0;
    ForEachIndex(t.sizes,
                 [&](const int* index) { WriteValue(t.At(index, 0), t.Base(), values[k++]); });
  }
  // Each element within `relative` of the plain result (a floor of 1e-37
  // for results the vector lanes may flush to zero), the gaps untouched.
  static ::testing::AssertionResult Close(const Tensor& got, const Tensor& want, double relative) {
    std::string difference;
    ForEachIndex(got.sizes, [&](const int* index) {
      if (!difference.empty()) return;
      const double a = ReadValue(got.At(index, 0), F32), b = ReadValue(want.At(index, 0), F32);
      if (!(fabs(a - b) <= relative * fabs(b) + 1e-37))
        difference = "at " + arm_test::IndexText(index, got.sizes.size()) + ": " +
                     std::to_string(a) + " against " + std::to_string(b);
    });
    if (!difference.empty()) return ::testing::AssertionFailure() << difference;
    if (!GapsUntouched(got)) return ::testing::AssertionFailure() << "a gap was written";
    return ::testing::AssertionSuccess();
  }
};

// ---- Against the plain kernel ------------------------------------------------------------

// 1- to 4-dimensional tensors, storage in any order with padding after
// every dimension on both sides, every axis, all modes and both types.
TEST_F(SoftMaxArmTest, SeededTensorsEqualThePlainKernel) {
  uint32_t seed = 8100;
  for (int32_t mode : kModes)
    for (int type : kTypes)
      for (int round = 0; round < 25; ++round) {
        Seeded draw(++seed);
        arm_test::LayoutDraw how;
        how.permute = true;
        how.pad_inner = true;
        how.max_pad = 8;
        how.max_size = 7;
        arm_test::Layout src_layout = arm_test::RandomLayout(draw, how);
        for (int& pad : src_layout.pad) pad -= pad % 4;  // whole elements
        arm_test::Layout dst_layout = src_layout;
        dst_layout.order.clear();
        for (int& pad : dst_layout.pad) pad = 4 * draw.Pick(0, 2);
        Tensor src = Place(src_layout, type);
        FillValues(src, draw);
        for (int axis = 0; axis < static_cast<int>(src_layout.sizes.size()); ++axis) {
          SCOPED_TRACE("mode " + std::to_string(mode) + " type " + std::to_string(type) + " axis " +
                       std::to_string(axis));
          Tensor arm = Place(dst_layout, QVOP_MATRIX_32F);
          Tensor plain = Place(dst_layout, QVOP_MATRIX_32F);
          ASSERT_EQ(RunPlain({src.matrix}, {plain.matrix}, axis, mode), 0);
          ASSERT_EQ(RunArm({src.matrix}, {arm.matrix}, axis, mode), 0);
          ASSERT_TRUE(Close(arm, plain, 1e-5));
        }
        DestroyObjects();  // storage piles up in the memory handle otherwise
      }
}

// Groups of 1..70 elements (the vector blocks of 16 and 4 and every tail)
// and of 6400, rows padded differently on both sides.
TEST_F(SoftMaxArmTest, GroupSizesEqualThePlainKernel) {
  uint32_t seed = 8200;
  std::vector<int> lengths;
  for (int g = 1; g <= 70; ++g) lengths.push_back(g);
  lengths.push_back(6400);
  for (int32_t mode : kModes)
    for (int type : kTypes)
      for (int g : lengths) {
        Seeded draw(++seed);
        SCOPED_TRACE("mode " + std::to_string(mode) + " type " + std::to_string(type) + " group " +
                     std::to_string(g));
        const int rows = g > 100 ? 2 : 3;
        Tensor src = Make({rows, g}, type, {4 * (g + draw.Pick(0, 3)), 4});
        FillValues(src, draw);
        const std::vector<int> dst_steps = {4 * (g + draw.Pick(0, 3)), 4};
        Tensor arm = Make({rows, g}, QVOP_MATRIX_32F, dst_steps);
        Tensor plain = Make({rows, g}, QVOP_MATRIX_32F, dst_steps);
        ASSERT_EQ(RunPlain({src.matrix}, {plain.matrix}, 1, mode), 0);
        ASSERT_EQ(RunArm({src.matrix}, {arm.matrix}, 1, mode), 0);
        ASSERT_TRUE(Close(arm, plain, g > 100 ? 1e-4 : 1e-5));
        DestroyObjects();
      }
}

// ---- Named cases ----------------------------------------------------------------------------

// Groups of one element give exactly 1 in every mode.
TEST_F(SoftMaxArmTest, AGroupOfOneIsOne) {
  for (int32_t mode : kModes) {
    SCOPED_TRACE(mode);
    Tensor src = Make({3, 1}, QVOP_MATRIX_32F);
    Set(src, {-5, 0, 7.5});
    Tensor dst = Make({3, 1}, QVOP_MATRIX_32F);
    ASSERT_EQ(RunArm({src.matrix}, {dst.matrix}, 1, mode), 0);
    ExpectValues(dst, {1, 1, 1}, "groups of one");
  }
}

// Cut-offs and the unnormalised maximum, seen as output ratios, in groups
// of two (the scalar rule) and of six (a vector block and a tail).
TEST_F(SoftMaxArmTest, CutOffsAndMaxima) {
  struct Case {
    const char* name;
    int32_t mode;
    std::vector<double> in;
    std::vector<double> ratio_to_first;  // output k / output 0; -1: not checked
  };
  const double n256_one_below = pow(255.0 / 256.0, 256);
  // Mode 2 at d = -3.07905...: v lies within 1e-6 of 122.5, so e is
  // 2^-5 x 1.5 to that precision; the maximum gives 0.97100830078125.
  const double pow2_d = (122.5 - 126.94202) / 1.442695;
  const double pow2_ratio = 0.046875 / 0.97100830078125;
  const Case cases[] = {
      {"mode 1 zero 128 below", kN256, {0, -128}, {1, 0}},
      {"mode 1 zero 128 below, vector",
       kN256,
       {0, -128, -60, -300, -128, -60},
       {1, 0, -1, 0, 0, -1}},
      {"mode 1 maximum is 1", kN256, {0, -1}, {1, n256_one_below}},
      {"mode 1 maximum is 1, vector",
       kN256,
       {0, -1, -500, -500, -1, -500},
       {1, n256_one_below, 0, 0, n256_one_below, 0}},
      {"mode 2 zero 64 below", kPow2, {0, -64}, {1, 0}},
      {"mode 2 zero 64 below, vector",
       kPow2,
       {0, -64, -63.5, -100, -64, -63.5},
       {1, 0, -1, 0, 0, -1}},
      {"mode 2 maximum", kPow2, {0, pow2_d}, {1, pow2_ratio}},
      {"mode 2 maximum, vector",
       kPow2,
       {0, pow2_d, -100, -100, pow2_d, -100},
       {1, pow2_ratio, 0, 0, pow2_ratio, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.in.size());
    Tensor src = Make({n}, QVOP_MATRIX_32F);
    Set(src, c.in);
    Tensor dst = Make({n}, QVOP_MATRIX_32F);
    ASSERT_EQ(RunArm({src.matrix}, {dst.matrix}, 0, c.mode), 0);
    const std::vector<double> out = ValuesOf(dst);
    for (int k = 0; k < n; ++k) {
      const double want = c.ratio_to_first[k];
      if (want < 0) {
        EXPECT_GT(out[k], 0.0) << k;
      } else if (want == 0) {
        EXPECT_EQ(out[k], 0.0) << k;
      } else {
        EXPECT_NEAR(out[k] / out[0], want, 5e-5 * want) << k;
      }
    }
  }
}

// The polynomial lies within 4 ulp of expf over [-87, 0].
TEST_F(SoftMaxArmTest, PolynomialWithinFourUlpOfExpf) {
  auto ulps = [](float a, float b) {
    int32_t ia, ib;
    memcpy(&ia, &a, 4);
    memcpy(&ib, &b, 4);
    return ia > ib ? ia - ib : ib - ia;
  };
  int32_t worst = 0;
  float worst_at = 0;
  for (int k = 0; k <= 87 * 1024; ++k) {
    const float d = -static_cast<float>(k) / 1024.0f - static_cast<float>(k % 7) * 1.3e-4f;
    if (d < -87.0f) break;
    const int32_t u = ulps(algutils::SoftMaxExpPolynomial_arm(d), expf(d));
    if (u > worst) {
      worst = u;
      worst_at = d;
    }
  }
  EXPECT_LE(worst, 4) << "at " << worst_at;
}

// Mode 0 in a group of five: the block of four by the polynomial, the fifth
// by expf, at a value where the two differ.
TEST_F(SoftMaxArmTest, TheLibraryTakesTheTailOfModeZero) {
  float d = -1.0f;
  while (algutils::SoftMaxExpPolynomial_arm(d) == expf(d) && d > -20.0f) d -= 0.0137f;
  ASSERT_NE(algutils::SoftMaxExpPolynomial_arm(d), expf(d));
  Tensor src = Make({5}, QVOP_MATRIX_32F);
  Set(src, {0, d, -50, -50, d});
  Tensor dst = Make({5}, QVOP_MATRIX_32F);
  ASSERT_EQ(RunArm({src.matrix}, {dst.matrix}, 0, kExact), 0);
  const std::vector<double> out = ValuesOf(dst);
  const float k = static_cast<float>(out[0]);  // 1 / sum: the maximum's e is exactly 1
  EXPECT_EQ(static_cast<float>(out[1]), algutils::SoftMaxExpPolynomial_arm(d) * k);
  EXPECT_EQ(static_cast<float>(out[4]), expf(d) * k);
}

// Q12 4096 reads as 1.0: a fixed-point group gives what its float values
// give, in the vector blocks (16 and 4) and the tail.
TEST_F(SoftMaxArmTest, FixedPointReadsAsItsValue) {
  Tensor pair = Make({2}, QVOP_MATRIX_32S_Q12);
  Set(pair, {4096, 0});
  Tensor pair_out = Make({2}, QVOP_MATRIX_32F);
  ASSERT_EQ(RunArm({pair.matrix}, {pair_out.matrix}, 0, kExact), 0);
  const std::vector<double> out = ValuesOf(pair_out);
  EXPECT_NEAR(out[0], 0.7310585786300049, 1e-6);
  EXPECT_NEAR(out[1], 0.2689414213699951, 1e-6);

  std::vector<double> values, fixed;
  for (int k = 0; k < 23; ++k) {
    values.push_back((k * 37 % 29) / 4.0 - 3.0);
    fixed.push_back(values.back() * 4096);
  }
  Tensor q = Make({23}, QVOP_MATRIX_32S_Q12);
  Set(q, fixed);
  Tensor f = Make({23}, QVOP_MATRIX_32F);
  Set(f, values);
  Tensor from_q = Make({23}, QVOP_MATRIX_32F);
  Tensor from_f = Make({23}, QVOP_MATRIX_32F);
  ASSERT_EQ(RunArm({q.matrix, f.matrix}, {from_q.matrix, from_f.matrix}, 0, kPow2), 0);
  EXPECT_EQ(ValuesOf(from_q), ValuesOf(from_f));
}

// Axis 0: the whole tensor is one group.
TEST_F(SoftMaxArmTest, AxisZeroNormalisesTheWholeTensor) {
  Tensor src = Make({2, 3, 4}, QVOP_MATRIX_32F);
  Set(src, std::vector<double>(24, 3.0));
  Tensor dst = Make({2, 3, 4}, QVOP_MATRIX_32F);
  ASSERT_EQ(RunArm({src.matrix}, {dst.matrix}, 0, kExact), 0);
  for (double v : ValuesOf(dst)) EXPECT_NEAR(v, 1.0 / 24, 1e-7);
}

// ---- Declined --------------------------------------------------------------------------------

// Another source type, or a destination that is not 32F: -1 before any
// pair is written.
TEST_F(SoftMaxArmTest, OtherTypesAreDeclinedBeforeWriting) {
  const struct {
    int src, dst;
  } cases[] = {{QVOP_MATRIX_32S, QVOP_MATRIX_32F},
               {QVOP_MATRIX_8U, QVOP_MATRIX_32F},
               {QVOP_MATRIX_32F, QVOP_MATRIX_32S},
               {QVOP_MATRIX_32F, QVOP_MATRIX_8U}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.src) + " into " + std::to_string(c.dst));
    Tensor good = Make({4}, QVOP_MATRIX_32F);
    Set(good, {1, 2, 3, 4});
    Tensor good_dst = Make({4}, QVOP_MATRIX_32F);
    Tensor bad = Make({4}, c.src);
    Tensor bad_dst = Make({4}, c.dst);
    EXPECT_EQ(RunArm({good.matrix, bad.matrix}, {good_dst.matrix, bad_dst.matrix}, 0, kExact), -1);
    EXPECT_TRUE(Untouched(good_dst));
    EXPECT_TRUE(Untouched(bad_dst));
  }
}

// The unit's scratch (8 x 1000 bytes) cannot be had from a small pool: -1
// with nothing written; the plain unit, whose scratch is already large
// enough, then serves the request through the handle.
TEST_F(SoftMaxArmTest, AScratchThatCannotBeHadIsDeclined) {
  alignas(64) static uint8_t pool[3 * 4096 + 2048];
  qvivs_sdk_utils_mem_create_s create{};
  snprintf(create.name, sizeof(create.name), "%s", "softmax_arm_pool");
  create.memType = QVIVS_SDK_MEMORY_TYPE_POOL;
  create.poolVirAddr = pool;
  create.poolSize = sizeof(pool);
  create.devId = -1;
  qvivs_sdk_utils_mem_hdl mem = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Create(&mem, &create), 0);
  {
    qvivs_alg_utils_create_param_tag param = Param(&config_, "softmax_arm_pool_handle");
    param.mem_handle = mem;
    AlgUtilsPlatform* platform = Create(param);
    ASSERT_NE(platform, nullptr);
    AlgUtilsACCUnit* arm = nullptr;
    AlgUtilsACCUnit* plain = nullptr;
    for (const auto& unit : platform->units()) {
      if (unit->type() == algutils::kUnitTypeNeon) arm = unit.get();
      if (unit->type() == algutils::kUnitTypePlain) plain = unit.get();
    }
    ASSERT_NE(arm, nullptr);
    ASSERT_NE(plain, nullptr);
    Tensor src = Make({1000}, QVOP_MATRIX_32F);
    Set(src, std::vector<double>(1000, 1.0));
    Tensor dst = Make({1000}, QVOP_MATRIX_32F);
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    // The plain unit's scratch takes the pool's room first.
    ASSERT_EQ(PlainKernel<algutils::Op::Approximate_SoftMax>()(*plain, s, 1, d, 0, kExact), 0);
    memset(dst.base, 0xA5, dst.span);
    EXPECT_EQ(algutils::AlgUtilsSoftMax_arm(*arm, s, 1, d, 0, kExact), -1);
    EXPECT_TRUE(Untouched(dst));
    void* handle = static_cast<IAlgUtils*>(platform);
    ASSERT_EQ(platform->prefer_accunit_type(algutils::Info(algutils::Op::Approximate_SoftMax).id,
                                            algutils::kUnitTypeNeon),
              0);
    ASSERT_EQ(
        QVIVS_ALG_Utils_Approximate_SoftMax(
            handle, s, 1, d, 0, static_cast<qvivs_alg_utils_softmax_approximate_mode_tag>(kExact)),
        0);
    ExpectValues(dst, std::vector<double>(1000, static_cast<double>(1.0f / 1000.0f)), "plain");
    EXPECT_EQ(Destroy(platform), 0);
  }
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(mem), 0);
}

}  // namespace softmax_arm_test
