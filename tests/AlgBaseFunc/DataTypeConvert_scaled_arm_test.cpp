// Integers into 32F under a destination scale on the NEON unit: every
// stored byte equals the plain kernel's (the reference is the plain
// kernel itself), over seeded layouts, odd widths, padded rows and the
// ends of each integer range; what it still declines goes to the plain
// unit unchanged.
#include <gtest/gtest.h>
#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "algutils/DataTypeConvert_arm.h"
#include "arm_fixture.h"
#include "platform_sim/neon_kit.h"
#include "platform_sim/sim_control.h"
#include "qvivs_alg_utils_ops_arith.h"

namespace datatype_convert_scaled_arm_test {

using namespace tensor_test;
using arm_test::Layout;
using arm_test::Seeded;
namespace sim = platform_sim;

class DataTypeConvertScaledArmTest : public arm_test::ArmFixture<> {
 protected:
  int RunArm(void* src, void* dst) {
    void* s[1] = {src};
    void* d[1] = {dst};
    return algutils::DataTypeConvert_arm(Arm(), s, 1, d);
  }
  int RunPlain(void* src, void* dst) {
    void* s[1] = {src};
    void* d[1] = {dst};
    return PlainKernel<algutils::Op::DataTypeConvert>()(Plain(), s, 1, d);
  }
  // Bytes, not values: a -0 where the plain kernel stores +0 is a fault.
  static ::testing::AssertionResult SameBytes(const Tensor& a, const Tensor& b) {
    if (a.span != b.span) return ::testing::AssertionFailure() << "spans differ";
    for (size_t i = 0; i < a.span; ++i)
      if (a.base[i] != b.base[i])
        return ::testing::AssertionFailure()
               << "byte " << i << " (element " << i / 4 << "): " << int(a.base[i]) << " against "
               << int(b.base[i]);
    return ::testing::AssertionSuccess();
  }
};

// Scales whose reciprocal is a normal float, 1/255 first.
const float kScales[] = {255.0f, 127.5f, -3.0f, 0.5f, 1e-3f, 7.0f, 1e30f, -1e-30f, 3.0f};

TEST_F(DataTypeConvertScaledArmTest, SeededIntegersEqualThePlainKernelByteForByte) {
  arm_test::LayoutDraw how;
  how.min_dims = 1;
  how.max_dims = 4;
  how.max_size = 19;  // widths past one 8-lane step, odd tails
  how.partial_dim0 = true;
  uint32_t seed = 9200;
  for (int s = U8; s <= S32; ++s)
    for (float scale : kScales)
      for (int round = 0; round < 4; ++round) {
        Seeded draw(++seed);
        const int channels = draw.Chance(25) ? draw.Pick(2, 3) : 1;
        Layout src_layout = arm_test::RandomLayout(draw, how);
        Layout dst_layout = src_layout;
        for (size_t k = 0; k + 1 < dst_layout.pad.size(); ++k)
          dst_layout.pad[k] = draw.Chance(50) ? draw.Pick(1, 9) : 0;
        Tensor src = Place(src_layout, Code(s, channels));
        Fill(src, draw);
        // Zeros make the sign of a zero product visible.
        if (draw.Chance(50)) memset(src.base, 0, src.span);
        Tensor arm = Place(dst_layout, Code(F32, channels));
        Tensor plain = Twin(arm, dst_layout);
        ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(arm.matrix, scale, 0.0f), 0);
        ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(plain.matrix, scale, 0.0f), 0);
        sim::clear_kit_calls();
        ASSERT_EQ(RunArm(src.matrix, arm.matrix), 0) << "source " << s << " scale " << scale;
        EXPECT_TRUE(sim::kit_calls().empty()) << "the scaled road is the unit's own loop";
        ASSERT_EQ(RunPlain(src.matrix, plain.matrix), 0);
        ASSERT_TRUE(SameBytes(arm, plain)) << "source " << s << " scale " << scale;
      }
}

// 8U over every value at a width that leaves a 7-element tail, 1/255 and
// its neighbours (one ulp apart must give different bytes somewhere).
TEST_F(DataTypeConvertScaledArmTest, EveryByteValueAtAFullHdRowWidth) {
  const int width = 1927;
  Tensor src = Make({3, width}, Code(U8), {width + 5, 1});
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < width; ++c)
      src.base[r * (width + 5) + c] = static_cast<uint8_t>((c * 7 + r * 13) & 0xFF);
  for (float scale : {255.0f, 256.0f, 254.99998f}) {
    Tensor arm = Make({3, width}, Code(F32));
    Tensor plain = Make({3, width}, Code(F32));
    ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(arm.matrix, scale, 0.0f), 0);
    ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(plain.matrix, scale, 0.0f), 0);
    ASSERT_EQ(RunArm(src.matrix, arm.matrix), 0);
    ASSERT_EQ(RunPlain(src.matrix, plain.matrix), 0);
    EXPECT_TRUE(SameBytes(arm, plain)) << scale;
    const float* out = reinterpret_cast<const float*>(arm.base);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[width - 1], static_cast<float>((width - 1) * 7 & 0xFF) * (1.0f / scale));
  }
}

// What the vector loop cannot reproduce is still declined (-3, nothing
// written) and the dispatch converts it on the plain unit.
TEST_F(DataTypeConvertScaledArmTest, ScalesWithoutTheVectorFormAreDeclined) {
  struct Row {
    const char* name;
    int src_base, dst_base;
    float scale, bias;
  };
  const Row rows[] = {
      {"a bias", U8, F32, 255.0f, 0.5f},
      {"a subnormal reciprocal", S16, F32, 3e38f, 0.0f},
      {"an infinite reciprocal", U8, F32, 0.0f, 0.0f},
      {"an integer destination", U8, S32, 0.25f, 0.0f},
      {"a floating source", F32, F32, 255.0f, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tensor src = Vector(Code(row.src_base), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    Tensor dst = Make({11}, Code(row.dst_base));
    ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(dst.matrix, row.scale, row.bias), 0);
    EXPECT_EQ(RunArm(src.matrix, dst.matrix), -3);
    EXPECT_TRUE(Untouched(dst));
    PreferArm(algutils::Op::DataTypeConvert);
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    ASSERT_EQ(QVIVS_ALG_Utils_DataTypeConvert(handle_, s, 1, d), 0);
    EXPECT_FALSE(Untouched(dst));
  }
}

}  // namespace datatype_convert_scaled_arm_test
