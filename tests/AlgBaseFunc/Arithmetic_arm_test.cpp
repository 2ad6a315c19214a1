// Element-wise arithmetic on the NEON unit: the plain kernel as oracle on
// seeded rows of every width around the vector steps, the named values,
// the signed absolute difference, the second source's own row step, and
// what it declines and how the dispatch then serves it.
#include "algutils/Arithmetic_arm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "arm_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"

namespace arithmetic_arm_test {

using namespace tensor_test;
using arm_test::Seeded;

const int kIntegerTypes[] = {U8, S8, U16, S16, S32};

class ArithmeticArmTest : public arm_test::ArmFixture<> {
 protected:
  static qvivs_alg_utils_arithmetic_param_tag Ctrl(int mode, float alpha = 0, float beta = 0) {
    qvivs_alg_utils_arithmetic_param_tag ctrl{};
    ctrl.mode = mode;
    ctrl.alpha = alpha;
    ctrl.beta = beta;
    return ctrl;
  }
  int RunArm(const std::vector<void*>& a, const std::vector<void*>& b, const std::vector<void*>& d,
             const qvivs_alg_utils_arithmetic_param_tag& ctrl) {
    return algutils::Arithmetic_arm(Arm(), a.data(), b.empty() ? nullptr : b.data(),
                                    static_cast<uint32_t>(a.size()), const_cast<void**>(d.data()),
                                    &ctrl);
  }
  int RunPlain(const std::vector<void*>& a, const std::vector<void*>& b,
               const std::vector<void*>& d, const qvivs_alg_utils_arithmetic_param_tag& ctrl) {
    return PlainKernel<algutils::Op::Arithmetic>()(Plain(), a.data(), b.data(),
                                                   static_cast<uint32_t>(a.size()),
                                                   const_cast<void**>(d.data()), &ctrl);
  }
  int RunPublic(const std::vector<void*>& a, const std::vector<void*>& b,
                const std::vector<void*>& d, const qvivs_alg_utils_arithmetic_param_tag& ctrl) {
    PreferArm(algutils::Op::Arithmetic);
    return QVIVS_ALG_Utils_Arithmetic(handle_, const_cast<void**>(a.data()),
                                      const_cast<void**>(b.data()), static_cast<uint32_t>(a.size()),
                                      const_cast<void**>(d.data()), &ctrl);
  }
  // A rows x cols matrix of `base` whose rows lie `pad` elements apart
  // beyond their width, every element `value`.
  Tensor Filled(int base, int rows, int cols, double value, int pad = 0) {
    const int element = kBaseBytes[base];
    Tensor t = Make({rows, cols}, Code(base), {(cols + pad) * element, element});
    ForEachIndex(t.sizes, [&](const int* index) { WriteValue(t.At(index, 0), base, value); });
    return t;
  }
};

// ---- Against the plain kernel ---------------------------------------------------

// Modes 0, 1, 2, 3, 6, 7 of the five types, widths 1..40 (whole vector steps
// and every tail), each matrix with its own padded row step: equal to the
// plain kernel, except the 8-bit weighted sum in the vector steps, whose
// rounded products may leave it 1 from the plain unit's fused one.
TEST_F(ArithmeticArmTest, SeededRowsEqualThePlainKernel) {
  const int kModes[] = {
      QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD,      QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADDWEIGHTED,
      QVIVS_ALG_UTILS_ARITHMETIC_MODE_SUBTRACT, QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABSDIFF,
      QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITAND,   QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITOR};
  uint32_t seed = 7600;
  const size_t kept = matrices_.size();
  for (int base : kIntegerTypes)
    for (int mode : kModes)
      for (int cols = 1; cols <= 40; ++cols) {
        Seeded draw(++seed);
        const int rows = draw.Pick(1, 3);
        const float alpha = static_cast<float>(draw.Pick(0, 64)) / 64.0f;
        const auto ctrl = Ctrl(mode, alpha, 1.0f - alpha);
        Tensor a = Filled(base, rows, cols, 0, draw.Pick(0, 3));
        Tensor b = Filled(base, rows, cols, 0, draw.Pick(0, 3));
        for (Tensor* t : {&a, &b})
          ForEachIndex(t->sizes, [&](const int* index) {
            WriteValue(t->At(index, 0), base, arm_test::RandomValue(draw, base));
          });
        Tensor arm = Filled(base, rows, cols, 0, draw.Pick(0, 3));
        Tensor plain = Make(arm.sizes, arm.code, arm.steps);
        ASSERT_EQ(RunArm({a.matrix}, {b.matrix}, {arm.matrix}, ctrl), 0);
        ASSERT_EQ(RunPlain({a.matrix}, {b.matrix}, {plain.matrix}, ctrl), 0);
        const bool rounded_steps =
            mode == QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADDWEIGHTED && kBaseBytes[base] == 1;
        const int vector_cols = cols - cols % 8;
        ForEachIndex(arm.sizes, [&](const int* index) {
          const double got = ReadValue(arm.At(index, 0), base);
          const double want = ReadValue(plain.At(index, 0), base);
          const double tolerance = rounded_steps && index[1] < vector_cols ? 1.0 : 0.0;
          ASSERT_LE(fabs(got - want), tolerance)
              << "type " << base << " mode " << mode << " width " << cols << " at "
              << arm_test::IndexText(index, 2) << ": " << got << " against " << want;
        });
        ASSERT_TRUE(SameElements(arm, plain, rounded_steps ? 1.0 : 0.0)) << "bytes between rows";
        DestroyMatricesAfter(kept);
      }
}

// ---- Named values ------------------------------------------------------------------

// Each value fills a row of 17: the vector steps and the tail give it alike.
TEST_F(ArithmeticArmTest, NamedValues) {
  const double kMax32 = std::numeric_limits<int32_t>::max();
  const double kMin32 = std::numeric_limits<int32_t>::min();
  struct Row {
    const char* name;
    int base;
    int mode;
    float alpha, beta;
    double a, b, expected;
  };
  const Row rows[] = {
      {"8U add saturates", U8, QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD, 0, 0, 200, 100, 255},
      {"8U subtract saturates", U8, QVIVS_ALG_UTILS_ARITHMETIC_MODE_SUBTRACT, 0, 0, 100, 200, 0},
      {"8S subtract saturates", S8, QVIVS_ALG_UTILS_ARITHMETIC_MODE_SUBTRACT, 0, 0, -100, 100,
       -128},
      {"32S add saturates", S32, QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD, 0, 0, kMax32, 1, kMax32},
      {"16U weighted truncates", U16, QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADDWEIGHTED, 0.5f, 0.5f, 1, 2,
       1},
      {"8S weighted truncates toward zero", S8, QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADDWEIGHTED, 0.5f,
       0.5f, -1, -2, -1},
      {"8U absolute difference", U8, QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABSDIFF, 0, 0, 10, 250, 240},
      {"8S absolute difference saturates", S8, QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABSDIFF, 0, 0, 100,
       -100, 127},
      {"16S absolute difference saturates", S16, QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABSDIFF, 0, 0,
       30000, -30000, 32767},
      {"32S absolute difference saturates", S32, QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABSDIFF, 0, 0,
       kMax32, kMin32, kMax32},
      {"16S and", S16, QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITAND, 0, 0, -1, 0x0F0, 0x0F0},
      {"8S or", S8, QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITOR, 0, 0, -128, 5, -123},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tensor a = Filled(row.base, 2, 17, row.a);
    Tensor b = Filled(row.base, 2, 17, row.b);
    Tensor d = Make({2, 17}, Code(row.base));
    ASSERT_EQ(RunArm({a.matrix}, {b.matrix}, {d.matrix}, Ctrl(row.mode, row.alpha, row.beta)), 0);
    ExpectValues(d, std::vector<double>(34, row.expected), row.name);
  }
}

// ---- Layouts ------------------------------------------------------------------------

// The second source is a view into a wider matrix: its rows are read with
// its own step, not the first source's.
TEST_F(ArithmeticArmTest, SecondSourceWithItsOwnRowStep) {
  Tensor a = Filled(U16, 4, 20, 0);
  Tensor wide = Filled(U16, 4, 32, 0);
  Tensor d = Make({4, 20}, Code(U16));
  std::vector<double> expected;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 32; ++c) {
      const int index[2] = {r, c};
      WriteValue(wide.At(index, 0), U16, 1000 * r + c);
      if (c < 20) {
        WriteValue(a.At(index, 0), U16, 7);
        expected.push_back(1000 * r + c + 7);
      }
    }
  void* view = nullptr;
  const int sizes[2] = {4, 20};
  const int steps[2] = {64, 2};
  ASSERT_EQ(QVOP_Matrix_Create2(&view, 2, sizes, steps, Code(U16), wide.base, nullptr, 0), 0);
  matrices_.push_back(view);
  ASSERT_EQ(RunArm({a.matrix}, {view}, {d.matrix}, Ctrl(QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD)), 0);
  ExpectValues(d, expected, "sums");
}

// In place over the first source is served; layouts the vector steps
// cannot walk are declined untouched and the plain unit serves them.
TEST_F(ArithmeticArmTest, LayoutsItCannotWalkAreDeclined) {
  const auto add = Ctrl(QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD);
  Tensor a = Filled(S16, 3, 19, 40);
  Tensor b = Filled(S16, 3, 19, 2);
  ASSERT_EQ(RunArm({a.matrix}, {b.matrix}, {a.matrix}, add), 0);
  ExpectValues(a, std::vector<double>(57, 42), "in place");

  // Every other element of a row: the column step is twice the element.
  Tensor sparse = Make({3, 19}, Code(S16), {19 * 4, 4});
  ForEachIndex(sparse.sizes, [&](const int* index) { WriteValue(sparse.At(index, 0), S16, 5); });
  Tensor d = Make({3, 19}, Code(S16));
  EXPECT_EQ(RunArm({sparse.matrix}, {b.matrix}, {d.matrix}, add), -1);
  EXPECT_TRUE(Untouched(d));
  ASSERT_EQ(RunPublic({sparse.matrix}, {b.matrix}, {d.matrix}, add), 0);
  ExpectValues(d, std::vector<double>(57, 7), "served by the plain unit");

  // A destination one element past the first source's start: the vector
  // steps would read elements they already wrote.
  void* shifted = nullptr;
  const int sizes[2] = {3, 18};
  const int steps[2] = {38, 2};
  ASSERT_EQ(QVOP_Matrix_Create2(&shifted, 2, sizes, steps, Code(S16), a.base + 2, nullptr, 0), 0);
  matrices_.push_back(shifted);
  void* first = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&first, 2, sizes, steps, Code(S16), a.base, nullptr, 0), 0);
  matrices_.push_back(first);
  void* second = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&second, 2, sizes, steps, Code(S16), b.base, nullptr, 0), 0);
  matrices_.push_back(second);
  EXPECT_EQ(RunArm({first}, {second}, {shifted}, add), -1);
  ExpectValues(a, std::vector<double>(57, 42), "untouched");
}

// ---- Declines -----------------------------------------------------------------------

TEST_F(ArithmeticArmTest, ModesAndTypesItDoesNotServe) {
  for (int mode :
       {QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITXOR, QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITNOT,
        QVIVS_ALG_UTILS_ARITHMETIC_MODE_ACCPRODUCT, QVIVS_ALG_UTILS_ARITHMETIC_MODE_NUMBER}) {
    SCOPED_TRACE(mode);
    Tensor a = Filled(U8, 2, 20, 3);
    Tensor d = Make({2, 20}, Code(U8));
    EXPECT_EQ(RunArm({a.matrix}, {a.matrix}, {d.matrix}, Ctrl(mode)), -1);
    EXPECT_TRUE(Untouched(d));
  }
  for (int code : {Code(F32), Code(U8, 3), Code(S16, 1, 4)}) {
    SCOPED_TRACE(code);
    Tensor a = Make({2, 20}, code);
    Tensor d = Make({2, 20}, code);
    EXPECT_EQ(RunArm({a.matrix}, {a.matrix}, {d.matrix}, Ctrl(QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD)),
              -1);
    EXPECT_TRUE(Untouched(d));
  }
}

// The magnitude mode has no second source and a free destination type: it
// is declined before any list entry is read (null entries would fault).
TEST_F(ArithmeticArmTest, MagnitudeModeAndEmptyList) {
  const std::vector<void*> none = {nullptr};
  EXPECT_EQ(RunArm(none, {}, none, Ctrl(QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABS)), -1);
  const auto add = Ctrl(QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD);
  EXPECT_EQ(algutils::Arithmetic_arm(Arm(), nullptr, nullptr, 0, nullptr, &add), 0);
}

// A 32F triple anywhere in the list declines the whole list before any
// triple is written; the dispatch then gives the list to the plain unit.
TEST_F(ArithmeticArmTest, AFloatTripleDeclinesTheListBeforeAnythingIsWritten) {
  Tensor a = Filled(U8, 1, 17, 200);
  Tensor b = Filled(U8, 1, 17, 100);
  Tensor d = Make({1, 17}, Code(U8));
  Tensor fa = Filled(F32, 1, 3, 1.5);
  Tensor fb = Filled(F32, 1, 3, 0.25);
  Tensor fd = Make({1, 3}, Code(F32));
  const auto add = Ctrl(QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD);
  EXPECT_EQ(RunArm({a.matrix, fa.matrix}, {b.matrix, fb.matrix}, {d.matrix, fd.matrix}, add), -1);
  EXPECT_TRUE(Untouched(d));
  EXPECT_TRUE(Untouched(fd));
  ASSERT_EQ(RunPublic({a.matrix, fa.matrix}, {b.matrix, fb.matrix}, {d.matrix, fd.matrix}, add), 0);
  ExpectValues(d, std::vector<double>(17, 255), "first triple");
  ExpectValues(fd, {1.75, 1.75, 1.75}, "the float triple");
  EXPECT_TRUE(Lines().empty());
}

// In place, a list the NEON kernel cannot serve whole must be computed once:
// a second pass would read sources the first one overwrote (10 + 3 gave 16).
TEST_F(ArithmeticArmTest, InPlaceListWithADeclinedTripleIsComputedOnce) {
  Tensor a = Filled(U8, 5, 37, 10);
  Tensor b = Filled(U8, 5, 37, 3);
  Tensor fa = Filled(F32, 3, 5, 1.5);
  Tensor fb = Filled(F32, 3, 5, 0.25);
  Tensor fd = Make({3, 5}, Code(F32));
  const auto add = Ctrl(QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD);
  ASSERT_EQ(RunPublic({a.matrix, fa.matrix}, {b.matrix, fb.matrix}, {a.matrix, fd.matrix}, add), 0);
  ExpectValues(a, std::vector<double>(5 * 37, 13), "the in-place triple");
  ExpectValues(fd, std::vector<double>(15, 1.75), "the float triple");
}

}  // namespace arithmetic_arm_test
