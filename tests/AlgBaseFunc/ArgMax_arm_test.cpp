// Arg-max on the NEON unit: the named layouts and their refusals with
// their texts, the running maximum starting at the first element, the
// first failing pair's status, what it declines, and the plain kernel as
// oracle on seeded data in every layout the routines serve.
#include "algutils/ArgMax_arm.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "arm_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"

namespace argmax_arm_test {

using namespace tensor_test;
using arm_test::Seeded;

class ArgMaxArmTest : public arm_test::ArmFixture<> {
 protected:
  int RunArm(std::vector<void*> src, std::vector<void*> dst, uint32_t axis) {
    return algutils::ArgMax_arm(Arm(), src.data(), static_cast<uint32_t>(src.size()), dst.data(),
                                axis);
  }
  int RunPlain(std::vector<void*> src, std::vector<void*> dst, uint32_t axis) {
    return PlainKernel<algutils::Op::ArgMax>()(Plain(), src.data(),
                                               static_cast<uint32_t>(src.size()), dst.data(), axis);
  }
  static void Set(const Tensor& t, const std::vector<double>& values) {
    size_t k = 0;
    ForEachIndex(t.sizes,
                 [&](const int* index) { WriteValue(t.At(index, 0), t.Base(), values[k++]); });
  }
  static std::vector<int> DenseSteps(const std::vector<int>& sizes, int element) {
    std::vector<int> steps(sizes.size());
    for (int j = static_cast<int>(sizes.size()) - 1; j >= 0; --j) {
      steps[j] = element;
      element *= sizes[j];
    }
    return steps;
  }
  // The source's sizes without the axis.
  static std::vector<int> Without(std::vector<int> sizes, int axis) {
    sizes.erase(sizes.begin() + axis);
    return sizes;
  }
  void ExpectOneLine(const char* function, const std::string& message) {
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "Error");
    EXPECT_EQ(lines[0].function, function);
    EXPECT_EQ(lines[0].message, message);
  }
};

// ---- The named layouts -------------------------------------------------------------------

// Per case a source, its class values along the axis at one position
// (every other position drawn), and that position's expected index.
TEST_F(ArgMaxArmTest, NamedLayouts) {
  struct Case {
    const char* name;
    std::vector<int> sizes;
    uint32_t axis;
    int dst_type;
    std::vector<double> column;  // along the axis at the first position
    double expected;
  };
  const Case cases[] = {
      {"one slice of 16", {1, 3, 2, 8}, 1, QVOP_MATRIX_8U, {1, 4, 2}, 1},
      {"two slices of 8", {2, 4, 1, 8}, 1, QVOP_MATRIX_8U, {1, 2, 9, 3}, 2},
      {"equal maxima: the first", {1, 3, 2, 8}, 1, QVOP_MATRIX_8U, {1, 5, 5}, 1},
      {"all negative: the true maximum", {1, 3, 2, 8}, 1, QVOP_MATRIX_8U, {-3, -1, -2}, 1},
      {"into words", {1, 3, 1, 4}, 1, QVOP_MATRIX_32S, {-3, -1, -2}, 1},
      {"row: lane 1 wins the tie", {1, 4}, 1, QVOP_MATRIX_32S, {5, 5, 0, 0}, 1},
      {"row: the highest lane wins", {1, 8}, 1, QVOP_MATRIX_32S, {7, 7, 7, 7, 7, 7, 7, 7}, 3},
      {"row: all negative", {1, 8}, 1, QVOP_MATRIX_32S, {-5, -9, -9, -9, -9, -2, -9, -9}, 5},
  };
  Seeded draw(8800);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor src = Make(c.sizes, QVOP_MATRIX_32F);
    ForEachIndex(src.sizes, [&](const int* index) {
      WriteValue(src.At(index, 0), F32, draw.Uniform(-10, 10));
    });
    std::vector<int> at(c.sizes.size(), 0);
    for (size_t k = 0; k < c.column.size(); ++k) {
      at[c.axis] = static_cast<int>(k);
      WriteValue(src.At(at.data(), 0), F32, c.column[k]);
    }
    Tensor arm = Make(Without(c.sizes, static_cast<int>(c.axis)), c.dst_type);
    Tensor plain = Make(arm.sizes, c.dst_type);
    ASSERT_EQ(RunArm({src.matrix}, {arm.matrix}, c.axis), 0);
    EXPECT_EQ(ValuesOf(arm)[0], c.expected);
    const bool row = c.axis + 1 == c.sizes.size();
    if (!row) {
      ASSERT_EQ(RunPlain({src.matrix}, {plain.matrix}, c.axis), 0);
      EXPECT_TRUE(SameElements(arm, plain));
    }
  }
}

// Refusals: the status, the error line under its function, nothing written.
TEST_F(ArgMaxArmTest, RefusalsAndTheirTexts) {
  struct Case {
    const char* name;
    std::vector<int> sizes;
    int src_type;
    uint32_t axis;
    int dst_type;
    int status;
    const char* function;
    const char* message;
  };
  const Case cases[] = {
      {"inner 12 into bytes",
       {3, 12},
       QVOP_MATRIX_32F,
       0,
       QVOP_MATRIX_8U,
       -1,
       "argmax_fp32_u8_opt",
       "error src size_in 12 is not a multiple of 8 has not arm opt\n"},
      {"inner 6 into words",
       {3, 6},
       QVOP_MATRIX_32F,
       0,
       QVOP_MATRIX_32S,
       -1,
       "argmax_fp32_s32_opt",
       "error src size_in 6 is not a multiple of 4 has not arm opt\n"},
      {"rows of 6",
       {2, 6},
       QVOP_MATRIX_32F,
       1,
       QVOP_MATRIX_32S,
       -1,
       "argmax_fp32_s32_opt_axis",
       "error src size 6 is not a multiple of 8 has not arm opt\n"},
      {"bytes along the last axis",
       {2, 8},
       QVOP_MATRIX_32F,
       1,
       QVOP_MATRIX_8U,
       -1,
       "argmax_st_dt",
       "error param not support arm opt\n"},
      {"integer source",
       {3, 8},
       QVOP_MATRIX_32S,
       0,
       QVOP_MATRIX_8U,
       -3,
       "ArgMax",
       "src_data_type = 4 is not supported.\n"},
      {"16-bit indexes",
       {3, 8},
       QVOP_MATRIX_32F,
       0,
       QVOP_MATRIX_16U,
       -3,
       "argmax_st_dp",
       "dst_data_type = 2 is not supported.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor src = Make(c.sizes, c.src_type);
    Set(src, std::vector<double>(src.span / 4, 1));
    Tensor dst = Make(Without(c.sizes, static_cast<int>(c.axis)), c.dst_type);
    ClearLog();
    EXPECT_EQ(RunArm({src.matrix}, {dst.matrix}, c.axis), c.status);
    ExpectOneLine(c.function, c.message);
    EXPECT_TRUE(Untouched(dst));
  }
}

// What the routines would read out of order is declined without a word and
// nothing written; through the handle the plain unit serves it.
TEST_F(ArgMaxArmTest, OutOfOrderLayoutsAreDeclined) {
  struct Case {
    const char* name;
    std::vector<int> sizes;
    std::vector<int> steps;  // empty: dense
    uint32_t axis;
    int dst_type;
  };
  const Case cases[] = {
      {"a dimension ahead of the axis, into words", {2, 3, 8}, {}, 1, QVOP_MATRIX_32S},
      {"two dimensions ahead, into bytes", {2, 2, 3, 8}, {}, 2, QVOP_MATRIX_8U},
      {"dimension 1 padded", {1, 3, 16}, {3 * 72, 72, 4}, 1, QVOP_MATRIX_8U},
      {"the axis padded", {3, 8}, {40, 4}, 0, QVOP_MATRIX_32S},
      {"rows padded inside a slice", {2, 3, 4}, {3 * 20, 20, 4}, 2, QVOP_MATRIX_32S},
  };
  Seeded draw(8900);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor src = Make(c.sizes, QVOP_MATRIX_32F, c.steps);
    ForEachIndex(src.sizes, [&](const int* index) {
      WriteValue(src.At(index, 0), F32, draw.Uniform(-10, 10));
    });
    Tensor dst = Make(Without(c.sizes, static_cast<int>(c.axis)), c.dst_type);
    Tensor plain = Make(dst.sizes, c.dst_type);
    ClearLog();
    EXPECT_EQ(RunArm({src.matrix}, {dst.matrix}, c.axis), -1);
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(Untouched(dst));
    PreferArm(algutils::Op::ArgMax);
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    ASSERT_EQ(QVIVS_ALG_Utils_ArgMax(handle_, s, 1, d, c.axis), 0);
    ASSERT_EQ(RunPlain({src.matrix}, {plain.matrix}, c.axis), 0);
    EXPECT_TRUE(SameElements(dst, plain));
  }
}

// Every pair is looked at before any is written: the first refusal is the
// result, with nothing written before or after it, and the plain unit then
// serves the whole request.
TEST_F(ArgMaxArmTest, TheFirstRefusingPairDeclinesTheListBeforeAnythingIsWritten) {
  Tensor good = Make({3, 8}, QVOP_MATRIX_32F);
  Set(good, std::vector<double>(24, 0.5));
  Tensor good_dst = Make({8}, QVOP_MATRIX_8U);
  Tensor integer = Make({3, 8}, QVOP_MATRIX_32S);
  Set(integer, {0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0});
  Tensor integer_dst = Make({8}, QVOP_MATRIX_8U);
  Tensor twelve = Make({3, 12}, QVOP_MATRIX_32F);
  Set(twelve, std::vector<double>(36, 1));
  Tensor twelve_dst = Make({12}, QVOP_MATRIX_8U);
  EXPECT_EQ(RunArm({integer.matrix, good.matrix}, {integer_dst.matrix, good_dst.matrix}, 0), -3);
  EXPECT_TRUE(Untouched(integer_dst));
  EXPECT_TRUE(Untouched(good_dst)) << "the good pair after it";
  EXPECT_EQ(RunArm({good.matrix, integer.matrix}, {good_dst.matrix, integer_dst.matrix}, 0), -3);
  EXPECT_TRUE(Untouched(good_dst)) << "the good pair before it";
  EXPECT_EQ(RunArm({twelve.matrix, integer.matrix}, {twelve_dst.matrix, integer_dst.matrix}, 0),
            -1);

  PreferArm(algutils::Op::ArgMax);
  void* s[2] = {integer.matrix, good.matrix};
  void* d[2] = {integer_dst.matrix, good_dst.matrix};
  ASSERT_EQ(QVIVS_ALG_Utils_ArgMax(handle_, s, 2, d, 0), 0);
  ExpectValues(integer_dst, std::vector<double>(8, 1), "served by the plain unit");
  ExpectValues(good_dst, std::vector<double>(8, 0), "served by the plain unit");
}

// ---- Against the plain kernel ---------------------------------------------------------------

// Seeded values with negatives, ties (few distinct values) and NaN as the
// first element along the axis, in each layout the routines serve: equal
// to the plain kernel. The row form gets distinct values without NaN: its
// lane reduction decides ties and NaN differently.
TEST_F(ArgMaxArmTest, SeededDataEqualsThePlainKernel) {
  struct Form {
    const char* name;
    int dst_type;
    bool row;
  };
  const Form forms[] = {{"bytes", QVOP_MATRIX_8U, false},
                        {"words", QVOP_MATRIX_32S, false},
                        {"rows", QVOP_MATRIX_32S, true}};
  uint32_t seed = 8700;
  for (const Form& form : forms)
    for (int round = 0; round < 60; ++round) {
      Seeded draw(++seed);
      const int width = form.dst_type == QVOP_MATRIX_8U ? 8 : 4;
      std::vector<int> sizes;
      uint32_t axis = 0;
      std::vector<int> steps;
      const int shape = draw.Pick(0, 2);
      if (form.row) {
        // [outer..., count], dimension 0 padded or not.
        const int count = width * draw.Pick(1, 6);
        sizes = shape == 0 ? std::vector<int>{draw.Pick(1, 5), count}
                           : std::vector<int>{draw.Pick(1, 3), draw.Pick(1, 3), count};
        axis = static_cast<uint32_t>(sizes.size() - 1);
      } else if (shape == 0) {
        // The axis first: [count, positions].
        sizes = {draw.Pick(1, 20), width * draw.Pick(1, 9)};
      } else if (shape == 1) {
        // Classes on axis 1 behind a dimension of 1: [1, C, H, W].
        const int h = draw.Pick(1, 4);
        sizes = {1, draw.Pick(1, 20), h, width * draw.Pick(1, 4)};
        axis = 1;
      } else if (form.dst_type == QVOP_MATRIX_8U) {
        // Slices of dimension 0 with axis 1, dimension 0 padded.
        sizes = {draw.Pick(2, 4), draw.Pick(1, 12), width * draw.Pick(1, 4)};
        axis = 1;
      } else {
        sizes = {1, 1, draw.Pick(1, 12), width * draw.Pick(1, 4)};
        axis = 2;
      }
      if (draw.Chance(50) && sizes.size() >= 2) {
        // Dimension 0 padded: only slices may have it (a first dimension of
        // size 1 takes any step).
        steps = DenseSteps(sizes, 4);
        const bool sliced = form.row || (axis == 1 && sizes[0] > 1);
        if (sliced || sizes[0] == 1) steps[0] += 4 * draw.Pick(1, 3);
      }
      SCOPED_TRACE(std::string(form.name) + " round " + std::to_string(round));
      Tensor src = Make(sizes, QVOP_MATRIX_32F, steps);
      const bool ties = !form.row && draw.Chance(50);
      ForEachIndex(src.sizes, [&](const int* index) {
        const double v = ties ? draw.Pick(-3, 1) : draw.Uniform(-50, 50);
        WriteValue(src.At(index, 0), F32, v);
      });
      if (!form.row && draw.Chance(30)) {
        // NaN first along the axis at a few positions.
        std::vector<int> counts = sizes;
        counts[axis] = 1;
        ForEachIndex(counts, [&](const int* index) {
          if (draw.Chance(20)) WriteValue(src.At(index, 0), F32, NAN);
        });
      }
      const std::vector<int> dst_sizes = Without(sizes, static_cast<int>(axis));
      std::vector<int> dst_steps;
      if (draw.Chance(50) && dst_sizes.size() >= 2 && (form.row || axis == 1)) {
        dst_steps = DenseSteps(dst_sizes, kBaseBytes[QVOP_MATRIX_TYPE_BASE(form.dst_type)]);
        dst_steps[0] += 4 * draw.Pick(1, 3);
      }
      Tensor arm = Make(dst_sizes, form.dst_type, dst_steps);
      Tensor plain = Make(dst_sizes, form.dst_type, dst_steps);
      ASSERT_EQ(RunArm({src.matrix}, {arm.matrix}, axis), 0);
      ASSERT_EQ(RunPlain({src.matrix}, {plain.matrix}, axis), 0);
      ASSERT_TRUE(SameElements(arm, plain));
      DestroyObjects();  // storage piles up in the memory handle otherwise
    }
}

}  // namespace argmax_arm_test
