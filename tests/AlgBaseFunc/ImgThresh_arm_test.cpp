// Thresholds on the NEON unit: the plain kernel as oracle on seeded layers
// of every type, mode and width around the vector steps, the named values,
// overlapping rows, what it leaves to the plain unit, and its refusals.
#include "algutils/ImgThresh_arm.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "algutils/ImgThresh.h"
#include "arm_fixture.h"
#include "qvivs_alg_utils_ops_thresh.h"

namespace thresh_arm_test {

using namespace tensor_test;
using arm_test::Seeded;

struct ThreshRange {
  int base;
  double low, high;  // what the driver lets thresholds and outputs be
};
const ThreshRange kRanges[] = {
    {U8, 0, 255}, {S8, -127, 127}, {U16, 0, 65535}, {S16, 0, 32767}, {S32, 0, 32767}};

class ThreshArmTest : public arm_test::ArmFixture<> {
 protected:
  static qvivs_alg_utils_thresh_param_tag Ctrl(int mode, float low, float high, float min,
                                               float mid, float max) {
    qvivs_alg_utils_thresh_param_tag ctrl{};
    ctrl.mode = mode;
    ctrl.thresh_low = low;
    ctrl.thresh_high = high;
    ctrl.min_value = min;
    ctrl.mid_value = mid;
    ctrl.max_value = max;
    return ctrl;
  }
  int RunArm(std::vector<void*> src, std::vector<void*> dst,
             const qvivs_alg_utils_thresh_param_tag* ctrl) {
    return algutils::Thresh_arm(Arm(), src.data(), dst.data(), static_cast<uint32_t>(src.size()),
                                ctrl);
  }
  int RunPlain(std::vector<void*> src, std::vector<void*> dst,
               const qvivs_alg_utils_thresh_param_tag* ctrl) {
    return PlainKernel<algutils::Op::img_thresh_base>()(Plain(), src.data(), dst.data(),
                                                        static_cast<uint32_t>(src.size()), ctrl);
  }
  // A 1 x n layer repeating `values`.
  Tensor Row(int base, const std::vector<double>& values, int n) {
    Tensor t = Make({1, n}, Code(base));
    for (int c = 0; c < n; ++c) {
      const int index[2] = {0, c};
      WriteValue(t.At(index, 0), base, values[c % values.size()]);
    }
    return t;
  }
};

// ---- Against the plain kernel -----------------------------------------------------

// A value of the range with a fraction of 0, 1/4 or 1/2 half the time.
float DrawValue(Seeded& draw, const ThreshRange& range) {
  double v = trunc(draw.Uniform(range.low, range.high));
  if (draw.Chance(50)) v += draw.Pick(1, 2) * 0.25;
  return static_cast<float>(std::min(v, range.high));
}

// The five types, all eight modes, widths 1..40 (16-, 8- and 1-element
// steps), one to three layers of their own padded steps (32 at width 37),
// thresholds among the elements, on, below and above them: equal bytes.
// Seconds under emulation: it runs with the stress entries.
class ThreshArmStress : public ThreshArmTest {};

TEST_F(ThreshArmStress, SeededLayersEqualThePlainKernel) {
  uint32_t seed = 8000;
  for (const ThreshRange& range : kRanges)
    for (int mode = 0; mode <= 7; ++mode)
      for (int cols = 1; cols <= 40; ++cols) {
        Seeded draw(++seed);
        float low = DrawValue(draw, range), high = DrawValue(draw, range);
        if (high < low) std::swap(low, high);
        if (draw.Chance(20)) high = low;
        float min = DrawValue(draw, range), max = DrawValue(draw, range);
        if (mode == QVIVS_ALG_UTILS_THRESH_MODE_BINARY && max < min) std::swap(min, max);
        const auto ctrl = Ctrl(mode, low, high, min, DrawValue(draw, range), max);
        // Elements on and beside each threshold, and any of the type.
        const double near[] = {floor(low) - 1,  floor(low),  floor(low) + 1,
                               floor(high) - 1, floor(high), floor(high) + 1};
        const int layers = cols == 37 ? 32 : draw.Pick(1, 3);
        std::vector<Tensor> src, arm, plain;
        std::vector<void*> src_list, arm_list, plain_list;
        for (int k = 0; k < layers; ++k) {
          const int rows = draw.Pick(1, 3);
          const int element = kBaseBytes[range.base];
          const std::vector<int> src_steps = {(cols + draw.Pick(0, 5)) * element, element};
          const std::vector<int> dst_steps = {(cols + draw.Pick(0, 5)) * element, element};
          src.push_back(Make({rows, cols}, Code(range.base), src_steps));
          ForEachIndex(src.back().sizes, [&](const int* index) {
            double v =
                draw.Chance(50) ? near[draw.Pick(0, 5)] : arm_test::RandomValue(draw, range.base);
            v = std::max(Lowest(range.base), std::min(Highest(range.base), v));
            WriteValue(src.back().At(index, 0), range.base, v);
          });
          arm.push_back(Make({rows, cols}, Code(range.base), dst_steps));
          plain.push_back(Make({rows, cols}, Code(range.base), dst_steps));
          src_list.push_back(src.back().matrix);
          arm_list.push_back(arm.back().matrix);
          plain_list.push_back(plain.back().matrix);
        }
        SCOPED_TRACE("type " + std::to_string(range.base) + " mode " + std::to_string(mode) +
                     " width " + std::to_string(cols));
        ASSERT_EQ(RunPlain(src_list, plain_list, &ctrl), 0);
        ASSERT_EQ(RunArm(src_list, arm_list, &ctrl), 0);
        for (int k = 0; k < layers; ++k)
          ASSERT_TRUE(SameElements(arm[k], plain[k])) << "layer " << k;
        DestroyObjects();  // storage piles up in the memory handle otherwise
      }
}

// Rows in place, and a destination one element past its source's start
// (the vector steps would read what they wrote): as the plain unit.
TEST_F(ThreshArmTest, OverlappingRowsAsThePlainKernel) {
  const auto ctrl = Ctrl(QVIVS_ALG_UTILS_THRESH_MODE_ORI_MID_MAX, 60, 120, 0, 7, 250);
  std::vector<double> values;
  for (int c = 0; c < 45; ++c) values.push_back((c * 37) % 256);
  for (int shift : {0, 1}) {
    SCOPED_TRACE("destination shifted by " + std::to_string(shift));
    Tensor arm = Row(U8, values, 45);
    Tensor plain = Row(U8, values, 45);
    auto view = [&](Tensor& t, int offset) {
      void* m = nullptr;
      const int sizes[2] = {1, 44};
      const int steps[2] = {45, 1};
      EXPECT_EQ(QVOP_Matrix_Create2(&m, 2, sizes, steps, Code(U8), t.base + offset, nullptr, 0), 0);
      matrices_.push_back(m);
      return m;
    };
    ASSERT_EQ(RunArm({view(arm, 0)}, {view(arm, shift)}, &ctrl), 0);
    ASSERT_EQ(RunPlain({view(plain, 0)}, {view(plain, shift)}, &ctrl), 0);
    ASSERT_TRUE(SameElements(arm, plain));
  }
}

// ---- Named values --------------------------------------------------------------------

// Each row of 37 (two 16-element steps and five single elements) repeats
// its inputs, so the vector steps and the tail meet each of them.
TEST_F(ThreshArmTest, NamedValues) {
  struct Case {
    const char* name;
    int base;
    qvivs_alg_utils_thresh_param_tag ctrl;
    std::vector<double> in, out;
  };
  const Case cases[] = {
      {"8U binary, fractional threshold", U8, Ctrl(0, 100.5f, 0, 0, 0, 255), {100, 101}, {0, 255}},
      {"8U equal thresholds: no middle band", U8, Ctrl(3, 50, 50, 10, 20, 30), {50, 51}, {10, 30}},
      {"8S low band", S8, Ctrl(2, -3, 0, -127, 0, 0), {-3, -2}, {-127, -2}},
      {"16U output truncated", U16, Ctrl(0, 10, 0, 0, 0, 300.9f), {10, 11}, {0, 300}},
      {"8U output truncated", U8, Ctrl(1, 10, 0, 0, 0, 200.9f), {10, 11}, {10, 200}},
      {"8U middle band kept", U8, Ctrl(6, 20, 40, 1, 0, 255), {20, 21, 40, 41}, {1, 21, 40, 255}},
      {"8U outer bands kept", U8, Ctrl(7, 20, 40, 0, 99, 0), {20, 21, 40, 41}, {20, 99, 99, 41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor src = Row(c.base, c.in, 37);
    Tensor dst = Make({1, 37}, Code(c.base));
    ASSERT_EQ(RunArm({src.matrix}, {dst.matrix}, &c.ctrl), 0);
    std::vector<double> expected;
    for (int k = 0; k < 37; ++k) expected.push_back(c.out[k % c.out.size()]);
    ExpectValues(dst, expected, c.name);
  }
}

// ---- Left to the plain unit, and refused ----------------------------------------------

TEST_F(ThreshArmTest, FloatLayersAreLeftToThePlainUnit) {
  const auto ctrl = Ctrl(0, 1.5f, 0, 0, 0, 9);
  Tensor src = Row(F32, {1.5, 1.75}, 20);
  Tensor dst = Make({1, 20}, Code(F32));
  EXPECT_EQ(RunArm({src.matrix}, {dst.matrix}, &ctrl), -1);
  EXPECT_TRUE(Untouched(dst));
  PreferArm(algutils::Op::img_thresh_base);
  void* src_list[1] = {src.matrix};
  void* dst_list[1] = {dst.matrix};
  ASSERT_EQ(QVIVS_ALG_Utils_Thresh(handle_, src_list, 1, dst_list, &ctrl), 0);
  std::vector<double> expected;
  for (int k = 0; k < 20; ++k) expected.push_back(k % 2 == 0 ? 0 : 9);
  ExpectValues(dst, expected, "served by the plain unit");
}

// The entry's checks: -2 and one error line naming the condition, logged
// only above level 1; nothing written.
TEST_F(ThreshArmTest, EntryRefusesMissingArguments) {
  Tensor src = Row(U8, {1}, 1);
  Tensor dst = Make({1, 1}, Code(U8));
  void* src_list[1] = {src.matrix};
  void* dst_list[1] = {dst.matrix};
  const auto ctrl = Ctrl(0, 0, 0, 0, 0, 0);
  const auto bad_mode = Ctrl(8, 0, 0, 0, 0, 0);
  struct Case {
    const char* condition;
    void* const* src;
    void** dst;
    uint32_t num;
    const qvivs_alg_utils_thresh_param_tag* ctrl;
  };
  const Case cases[] = {
      {"srcImage != NULL", nullptr, dst_list, 1, &ctrl},
      {"dstImage != NULL", src_list, nullptr, 1, &ctrl},
      {"num > 0", src_list, dst_list, 0, &ctrl},
      {"ctrl != NULL", src_list, dst_list, 1, nullptr},
      {"0", src_list, dst_list, 1, &bad_mode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    for (int level : {ALG_LOG_FATAL, ALG_LOG_ERROR}) {
      AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, level);
      ClearLog();
      EXPECT_EQ(algutils::Thresh_arm(Arm(), c.src, c.dst, c.num, c.ctrl), -2);
      const auto lines = Lines();
      if (level == ALG_LOG_FATAL) {
        EXPECT_TRUE(lines.empty());
        continue;
      }
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, "Error");
      EXPECT_EQ(lines[0].function, "img_thresh_base");
      EXPECT_EQ(lines[0].message, std::string("check parameter \"") + c.condition + "\" failed!\n");
    }
    EXPECT_TRUE(Untouched(dst));
  }
}

}  // namespace thresh_arm_test
