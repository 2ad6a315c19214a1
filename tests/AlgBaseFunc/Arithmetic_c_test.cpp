// The plain unit's element-wise arithmetic: the formulas of every mode and
// type, the magnitude conversions, the refusals and their texts, the
// addressing (sub-views, vector bodies and remainders, in place), and a
// seeded sweep against an oracle written from the formula tables.
#include "algutils/Arithmetic_c.h"

#include <gtest/gtest.h>
#include <math.h>

#include <cfloat>
#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "tensor_fixture.h"

namespace arithmetic_test {

using namespace tensor_test;

// Short names for the public mode constants. IsBitMode and the refusal test count from kBitAnd to
// kBitNot, so these four need to stay consecutive and in this order.
enum Mode {
  kAdd = QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD,
  kAddWeighted = QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADDWEIGHTED,
  kSubtract = QVIVS_ALG_UTILS_ARITHMETIC_MODE_SUBTRACT,
  kAbsDiff = QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABSDIFF,
  kBitAnd = QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITAND,
  kBitOr = QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITOR,
  kBitXor = QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITXOR,
  kBitNot = QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITNOT,
  kAbs = QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABS,
  kAccProduct = QVIVS_ALG_UTILS_ARITHMETIC_MODE_ACCPRODUCT,
  kNumber = QVIVS_ALG_UTILS_ARITHMETIC_MODE_NUMBER,
};
// The modes the sweep runs. kAbs is left out because its source and destination types may differ
// and it has a test of its own; kNumber is left out because it is refused.
const int kComputedModes[] = {kAdd,   kAddWeighted, kSubtract, kAbsDiff,   kBitAnd,
                              kBitOr, kBitXor,      kBitNot,   kAccProduct};

// Indexed by base type code, U8 to F32, so the order has to follow those codes. The refusal test
// uses an entry as the function name expected in the log.
const char* const kRoutines[6] = {"arithmetic_operation_u8",  "arithmetic_operation_s8",
                                  "arithmetic_operation_u16", "arithmetic_operation_s16",
                                  "arithmetic_operation_s32", "arithmetic_operation_f32"};

bool IsBitMode(int mode) { return mode >= kBitAnd && mode <= kBitNot; }

// ---- Oracle: the formula tables --------------------------------------------

double Clamp(int base, double v) { return std::min(std::max(v, Lowest(base)), Highest(base)); }

// Truncation toward zero of a float into an integer type, bounds compared
// strictly as floats, NaN 0.
double TruncateInto(int base, float v) {
  // NaN compares false with both bounds below, so it has to be caught first.
  if (v != v) return 0;
  // As a float the 32S maximum 2147483647 rounds up to 2147483648. An input of exactly 2147483648
  // is therefore not greater and passes this test; the clamp in the last line brings it down to
  // 2147483647.
  if (v > static_cast<float>(Highest(base))) return Highest(base);
  if (v < static_cast<float>(Lowest(base))) return Lowest(base);
  // Adding 0.0 turns a negative zero into a plain one: -0.5 truncates to -0.0, which no integer
  // destination can hold.
  return Clamp(base, trunc(static_cast<double>(v))) + 0.0;
}

// Gives the two's complement pattern of v in the low bits, cut to the width of the type: -1 as 8S
// becomes 0xFF. A 64-bit type returns early because shifting a 64-bit one by 64 is undefined.
int64_t Bits(int base, double v) {
  const int64_t x = static_cast<int64_t>(v);
  const int bits = kBaseBytes[base] * 8;
  return bits == 64 ? x : (x & ((int64_t{1} << bits) - 1));
}

// The inverse of Bits for the integer types. For 16S, 0xFFFF ^ 0x00FF leaves 0xFF00; the top bit
// is set, so 65536 is subtracted and the result is -256.
double FromBits(int base, int64_t bits) {
  const int width = kBaseBytes[base] * 8;
  // Inverting the pattern for BITNOT also sets the bits above the type's width, which have to go
  // before the sign bit is examined.
  bits &= (int64_t{1} << width) - 1;
  const bool is_signed = base == S8 || base == S16 || base == S32;
  if (is_signed && (bits >> (width - 1)) != 0) bits -= int64_t{1} << width;
  return static_cast<double>(bits);
}

// The expected value of one element. d is the destination's value before the call and enters only
// the accumulating product, which is the default branch of both switches.
double Formula(int mode, int base, double a, double b, double d, float alpha, float beta) {
  const float fa = static_cast<float>(a);
  const float fb = static_cast<float>(b);
  const float fd = static_cast<float>(d);
  if (base == F32) {
    switch (mode) {
      case kAdd:
        return fa + fb;
      case kAddWeighted:
        // Only the second product is rounded to float by itself; the first goes unrounded into the
        // sum. Writing this as two plain products and an addition would round once more and change
        // the last bits.
        return fmaf(alpha, fa, beta * fb);
      case kSubtract:
        return fa - fb;
      case kAbsDiff:
        return fabsf(fa - fb);
      default:
        return fmaf(alpha * fa, fb, beta * fd);
    }
  }
  switch (mode) {
    case kAdd:
      // The sum is formed in double, which holds any sum of two 32-bit integers exactly.
      // 2147483647 + 1 thus reaches the clamp as 2147483648 instead of wrapping.
      return Clamp(base, a + b);
    case kAddWeighted:
      // The integer types are weighted in float too, so large 32S values are rounded on the way
      // in. 2147483647 with itself at 0.5 and 0.5 gives 2147483648, which TruncateInto brings back
      // to the type's maximum.
      return TruncateInto(base, fmaf(alpha, fa, fb * beta));
    case kSubtract:
      return Clamp(base, a - b);
    case kAbsDiff:
      return Clamp(base, fabs(a - b));
    case kBitAnd:
      return FromBits(base, Bits(base, a) & Bits(base, b));
    case kBitOr:
      return FromBits(base, Bits(base, a) | Bits(base, b));
    case kBitXor:
      return FromBits(base, Bits(base, a) ^ Bits(base, b));
    case kBitNot:
      return FromBits(base, ~Bits(base, a));
    default:
      // Both scaled terms are rounded to float before the single fused step. For 300 * 200 with
      // alpha 1, d = 7 and beta 2 this is 60000 + 14 = 60014.
      return TruncateInto(base, fmaf(fb, fa * alpha, fd * beta));
  }
}

// The magnitude conversion of mode ABS.
double Magnitude(int src, int dst, double v) {
  const double m = fabs(v);
  // A float source treats infinity by destination: FLT_MAX for 32F, the type's maximum for an
  // integer. NaN stays NaN in 32F and becomes 0 in an integer.
  if (src == F32) {
    const float fm = fabsf(static_cast<float>(v));
    if (dst == F32) return isinf(fm) ? FLT_MAX : fm;
    return TruncateInto(dst, fm);
  }
  // The magnitude is taken in double, so -128 becomes 128 before the destination's limit applies:
  // 128 fits 8U, while 8S stops at 127. No lower bound is needed because a magnitude is not
  // negative.
  return dst == F32 ? static_cast<float>(m) : std::min(m, Highest(dst));
}

// A random value of `base` at `at`: the type's bounds now and then,
// otherwise anywhere in its range (32F: mostly small, sometimes huge).
void SweepValue(std::mt19937& rng, int base, uint8_t* at) {
  const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
  double v = 0;
  if (base == F32) {
    v = pick == 0 ? ldexp(1.0, 100) * (pick - 5)
                  : std::uniform_real_distribution<double>(-300, 300)(rng);
  } else if (pick < 2) {
    // Two draws in ten give a bound of the type, so saturation comes up often even in short rows.
    v = pick == 0 ? Lowest(base) : Highest(base);
  } else {
    // The upper end is one past the maximum so that the floor gives the maximum the same share as
    // its neighbours: for 8U the range 0 to 256 yields 0 to 255.
    v = floor(std::uniform_real_distribution<double>(Lowest(base), Highest(base) + 1)(rng));
    // Rounding inside the distribution can return the upper end itself, which would be one more
    // than the type holds.
    v = std::min(v, Highest(base));
  }
  WriteValue(at, base, v);
}

class ArithmeticTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // Calls the plain kernel directly, without the public entry point and its checks. Entry i of
  // each list forms one triple and src1 sets the count, so dst, and src2 unless empty, need at
  // least as many entries.
  int Kernel(std::vector<void*> src1, std::vector<void*> src2, std::vector<void*> dst, int mode,
             float alpha = 0, float beta = 0) {
    qvivs_alg_utils_arithmetic_param_tag ctrl{};
    ctrl.mode = mode;
    ctrl.alpha = alpha;
    ctrl.beta = beta;
    // An empty src2 is passed as a null list, which is how the ABS tests call the kernel.
    return algutils::Arithmetic_c(*platform_->units()[0], src1.data(),
                                  src2.empty() ? nullptr : src2.data(),
                                  static_cast<uint32_t>(src1.size()), dst.data(), &ctrl);
  }
  // A 1 x 1 matrix of the given base type holding v. ValueOf reads such a matrix back.
  Tensor Scalar(int base, double v) {
    Tensor t = Make({1, 1}, Code(base));
    int index[2] = {0, 0};
    WriteValue(t.At(index, 0), base, v);
    return t;
  }
  static double ValueOf(const Tensor& t) {
    int index[2] = {0, 0};
    return ReadValue(t.At(index, 0), t.Base());
  }
};

// ---- Formulas ----------------------------------------------------------------

TEST_F(ArithmeticTest, FormulasOfEveryModeAndType) {
  struct Row {
    const char* name;
    int mode;
    int base;
    // d is written into the destination before the call; only the product rows depend on it.
    double a, b, d;
    float alpha, beta;
    double out;
  };
  // Both constants are exact in float, but the square of the first, 1 + 2^-11 + 2^-24, needs one
  // bit more than a float has. A separately rounded product drops the 2^-24, so the fused rows
  // would come out as 0.
  const float e12 = static_cast<float>(1.0 + ldexp(1.0, -12));
  const float e11 = static_cast<float>(1.0 + ldexp(1.0, -11));
  // The expected values are worked out by hand and do not go through Formula. The 16U weighted row
  // is 0.25 + 49151.25 = 49151.5, cut to 49151; the 16S product row is -1.5, cut toward zero to
  // -1.
  const Row rows[] = {
      {"8U add saturates", kAdd, U8, 200, 100, 0, 0, 0, 255},
      {"8S add saturates", kAdd, S8, -100, -100, 0, 0, 0, -128},
      {"16U add", kAdd, U16, 60000, 10000, 0, 0, 0, 65535},
      {"16S add", kAdd, S16, 30000, 10000, 0, 0, 0, 32767},
      {"32S add in 64 bits", kAdd, S32, kMax32, 1, 0, 0, 0, kMax32},
      {"32S add below", kAdd, S32, kMin32, -1, 0, 0, 0, kMin32},
      {"32F add", kAdd, F32, 1.5, 2.25, 0, 0, 0, 3.75},
      {"8U weighted truncates", kAddWeighted, U8, 3, 4, 0, 0.25f, 0.75f, 3},
      {"8S weighted", kAddWeighted, S8, -3, -4, 0, 0.5f, 0.5f, -3},
      {"16U weighted", kAddWeighted, U16, 1, 65535, 0, 0.25f, 0.75f, 49151},
      {"16S weighted", kAddWeighted, S16, -32768, 32767, 0, 0.5f, 0.5f, 0},
      {"32S weighted through 64 bits", kAddWeighted, S32, kMax32, kMax32, 0, 0.5f, 0.5f, kMax32},
      {"32F weighted", kAddWeighted, F32, 1, 3, 0, 0.25f, 0.75f, 2.5},
      // One rounding: (1 + 2^-12)^2 - (1 + 2^-11) is 2^-24, not 0.
      {"32F weighted is fused", kAddWeighted, F32, e12, e11, 0, e12, -1, ldexp(1.0, -24)},
      {"8U subtract", kSubtract, U8, 100, 200, 0, 0, 0, 0},
      {"8S subtract", kSubtract, S8, -100, 100, 0, 0, 0, -128},
      {"16U subtract", kSubtract, U16, 5, 6, 0, 0, 0, 0},
      {"16S subtract", kSubtract, S16, -30000, 10000, 0, 0, 0, -32768},
      {"32S subtract in 64 bits", kSubtract, S32, kMax32, -1, 0, 0, 0, kMax32},
      {"32F subtract", kSubtract, F32, 1, 2.5, 0, 0, 0, -1.5},
      {"8U absdiff", kAbsDiff, U8, 3, 250, 0, 0, 0, 247},
      {"8S absdiff saturates", kAbsDiff, S8, -100, 100, 0, 0, 0, 127},
      {"16U absdiff", kAbsDiff, U16, 0, 65535, 0, 0, 0, 65535},
      {"16S absdiff saturates", kAbsDiff, S16, -32768, 0, 0, 0, 0, 32767},
      {"32S absdiff saturates", kAbsDiff, S32, kMin32, 1, 0, 0, 0, kMax32},
      {"32F absdiff", kAbsDiff, F32, 1, 3.5, 0, 0, 0, 2.5},
      {"8U and", kBitAnd, U8, 0xF0, 0x3C, 0, 0, 0, 0x30},
      {"8S and", kBitAnd, S8, -1, 5, 0, 0, 0, 5},
      {"16U or", kBitOr, U16, 0xFF00, 0x0FF0, 0, 0, 0, 0xFFF0},
      {"16S xor", kBitXor, S16, -1, 0x00FF, 0, 0, 0, -256},
      {"32S and", kBitAnd, S32, -1, 0x12345678, 0, 0, 0, 0x12345678},
      {"32S xor", kBitXor, S32, kMin32, -1, 0, 0, 0, kMax32},
      {"16U not", kBitNot, U16, 0x00FF, 0, 0, 0, 0, 0xFF00},
      {"8S not", kBitNot, S8, 0, 0, 0, 0, 0, -1},
      {"32S not", kBitNot, S32, 5, 0, 0, 0, 0, -6},
      {"8U product saturates", kAccProduct, U8, 20, 20, 10, 1, 1, 255},
      {"8U product of zero", kAccProduct, U8, 0, 20, 10, 1, 1, 10},
      {"8U product by zero", kAccProduct, U8, 20, 0, 10, 1, 1, 10},
      {"8S product below", kAccProduct, S8, -20, 20, 10, 1, 1, -128},
      {"16U product", kAccProduct, U16, 300, 200, 7, 1, 2, 60014},
      {"16S product truncates", kAccProduct, S16, 3, 1, 0, -0.5f, 0, -1},
      {"32S product saturates", kAccProduct, S32, 65536, 65536, 0, 1, 1, kMax32},
      {"32S product truncates", kAccProduct, S32, 3, 1, 0, 0.5f, 0, 1},
      {"32F product is fused", kAccProduct, F32, e12, e12, -static_cast<double>(e11), 1, 1,
       ldexp(1.0, -24)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tensor a = Scalar(row.base, row.a);
    Tensor b = Scalar(row.base, row.b);
    // The destination is filled first because the product reads it as its third operand.
    Tensor d = Scalar(row.base, row.d);
    ASSERT_EQ(Kernel({a.matrix}, {b.matrix}, {d.matrix}, row.mode, row.alpha, row.beta), 0)
        << LastMessage();
    EXPECT_TRUE(SameValue(ValueOf(d), row.out)) << ValueOf(d) << " != " << row.out;
  }
}

TEST_F(ArithmeticTest, AbsConvertsEveryPairOfTypes) {
  // The cases named for the operation, then every pair on edge values.
  struct Row {
    int src;
    int dst;
    double in;
    double out;
  };
  // 2147483648 as 32F equals the float form of the 32S maximum, so a strict comparison lets it
  // through, and it still has to end as 2147483647.
  const Row named[] = {
      {S8, S8, -128, 127},        {S8, U8, -128, 128},       {S8, F32, -128, 128},
      {S32, S32, kMin32, kMax32}, {S32, S16, kMin32, 32767}, {F32, U8, -3.9, 3},
      {F32, F32, -kInf, FLT_MAX}, {F32, S32, 3.0e9, kMax32}, {F32, S32, -2147483648.0, kMax32},
      {S16, U16, -32768, 32768},  {F32, U16, kNaN, 0},       {U16, S8, 65535, 127},
  };
  for (const Row& row : named) {
    SCOPED_TRACE(std::to_string(row.src) + " -> " + std::to_string(row.dst) + " of " +
                 std::to_string(row.in));
    Tensor a = Scalar(row.src, row.in);
    Tensor d = Make({1, 1}, Code(row.dst));
    ASSERT_EQ(Kernel({a.matrix}, {}, {d.matrix}, kAbs), 0);
    EXPECT_TRUE(SameValue(ValueOf(d), row.out)) << ValueOf(d);
  }
  // Indexed by source type code, in the order 8U, 8S, 16U, 16S, 32S, 32F. The lists differ in
  // length, and each one sets the width of its row.
  const std::vector<double> edges[6] = {
      {0, 255},        {-128, -1, 127},          {65535, 1},
      {-32768, 32767}, {kMin32, kMax32, -70000}, {-3.9, -kInf, 1e10, 300.5, -0.0, 65535.9, kNaN}};
  for (int s = U8; s <= F32; ++s) {
    for (int d = U8; d <= F32; ++d) {
      SCOPED_TRACE(std::to_string(s) + " -> " + std::to_string(d));
      const int n = static_cast<int>(edges[s].size());
      Tensor a = Make({1, n}, Code(s));
      Tensor out = Make({1, n}, Code(d));
      std::vector<double> expected;
      for (int i = 0; i < n; ++i) {
        int index[2] = {0, i};
        WriteValue(a.At(index, 0), s, edges[s][i]);
        // The oracle gets the value read back from the matrix, not the literal: -3.9 and 65535.9
        // are rounded when stored as 32F, and the kernel sees the rounded value.
        expected.push_back(Magnitude(s, d, ReadValue(a.At(index, 0), s)));
      }
      ASSERT_EQ(Kernel({a.matrix}, {}, {out.matrix}, kAbs), 0);
      ExpectValues(out, expected, "magnitudes");
    }
  }
}

// ABS answers an unsupported type on either side with -1 and no log line, unlike the -2 and error
// line of the refusals below.
TEST_F(ArithmeticTest, AbsRefusesOtherTypesSilently) {
  const struct {
    int src;
    int dst;
  } rows[] = {{F64, F32}, {U8, F16}, {S32, F64}};
  for (const auto& row : rows) {
    Tensor a = Scalar(row.src, 1);
    // Taken from Make without writing a value, so that the fill pattern is intact for the
    // Untouched check.
    Tensor d = Make({1, 1}, Code(row.dst));
    ClearLog();
    EXPECT_EQ(Kernel({a.matrix}, {}, {d.matrix}, kAbs), -1);
    EXPECT_TRUE(Untouched(d));
    EXPECT_TRUE(Lines().empty());
  }
}

// ---- Refusals ----------------------------------------------------------------

TEST_F(ArithmeticTest, RefusalsNameTheirRoutine) {
  struct Row {
    const char* name;
    // A complete type code here, not just a base type: the two-channel row adds 0x10 to it, and
    // the matrices are made from it without Code().
    int base;
    int mode;
    const char* function;
    std::string message;
  };
  // These types are turned down before a routine for one type is chosen, so the log names the
  // outer function. The rows added below pass that point and are refused by the routine itself.
  std::vector<Row> rows = {
      {"64F source", F64, kAdd, "Arithmetic", "data_type = 6 is not supported.\n"},
      {"two channels", U8 + 0x10, kAdd, "Arithmetic", "data_type = 16 is not supported.\n"},
  };
  // Same order as the modes kBitAnd to kBitNot, since the loop indexes it by the distance from
  // kBitAnd.
  const char* bit_names[] = {"BITAND", "BITOR", "BITXOR", "BITNOT"};
  for (int mode = kBitAnd; mode <= kBitNot; ++mode)
    rows.push_back({"32F bits", F32, mode, "arithmetic_operation_f32",
                    std::string("data_type = QVOP_MATRIX_32F && mode = "
                                "QVIVS_ALG_UTILS_ARITHMETIC_MODE_") +
                        bit_names[mode - kBitAnd] + " is not supported.\n"});
  // Each type's routine has to refuse the mode under its own name. The text spells out 12, so the
  // row also fails if the constant changes.
  for (int base = U8; base <= F32; ++base)
    rows.push_back({"mode 12", base, kNumber, kRoutines[base], "mode = 12 is not supported.\n"});
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.base) + " mode " +
                 std::to_string(row.mode));
    Tensor a = Make({2, 3}, row.base);
    Tensor b = Make({2, 3}, row.base);
    Tensor d = Make({2, 3}, row.base);
    memset(a.base, 1, a.span);
    memset(b.base, 1, b.span);
    // Drops what was logged earlier, so the single line expected below belongs to this call.
    ClearLog();
    EXPECT_EQ(Kernel({a.matrix}, {b.matrix}, {d.matrix}, row.mode), -2);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "Error");
    EXPECT_EQ(lines[0].function, row.function);
    EXPECT_EQ(lines[0].message, row.message);
    EXPECT_TRUE(Untouched(d));
  }
}

// A matrix over device memory only has no host address.
TEST_F(ArithmeticTest, MissingHostAddressIsRefused) {
  // Static because the matrix is kept in the fixture's list beyond the end of this function, where
  // a local array would be gone. Six 16S elements need 12 of the 64 bytes.
  alignas(8) static uint8_t device[64];
  const int sizes[2] = {2, 3};
  void* device_only = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&device_only, 2, sizes, nullptr, Code(S16), nullptr, device,
                                QVOP_SYNC_FLAG_HW_DATA),
            0);
  matrices_.push_back(device_only);
  // Puts the device-only matrix in each source position in turn; the message has to name the one
  // that lacks the address.
  for (int which : {1, 2}) {
    SCOPED_TRACE(which);
    Tensor host = Make({2, 3}, Code(S16));
    Tensor d = Make({2, 3}, Code(S16));
    ClearLog();
    EXPECT_EQ(Kernel({which == 1 ? device_only : host.matrix},
                     {which == 2 ? device_only : host.matrix}, {d.matrix}, kAdd),
              -2);
    EXPECT_TRUE(Untouched(d));
    const std::vector<std::string> messages = Messages();
    ASSERT_FALSE(messages.empty());
    // Only the last message is compared, so other lines may come before it.
    EXPECT_EQ(messages.back(),
              algutils_test::CheckText(which == 1 ? "src_1 != NULL" : "src_2 != NULL"));
    EXPECT_EQ(LastFunction(), "arithmetic_operation_s16");
  }
}

// A refused triple does not hide behind a later good one, and does not stop
// it either.
TEST_F(ArithmeticTest, FirstRefusedTripleIsTheResultAndTheOthersAreComputed) {
  // The 64F triple goes first on purpose: a kernel that returned at the first error would leave d
  // at 0, and one that kept only the last result would return 0.
  Tensor bad_a = Make({1, 2}, Code(F64));
  Tensor bad_b = Make({1, 2}, Code(F64));
  Tensor bad_d = Make({1, 2}, Code(F64));
  Tensor a = Scalar(U8, 200);
  Tensor b = Scalar(U8, 100);
  Tensor d = Scalar(U8, 0);
  EXPECT_EQ(
      Kernel({bad_a.matrix, a.matrix}, {bad_b.matrix, b.matrix}, {bad_d.matrix, d.matrix}, kAdd),
      -2);
  EXPECT_TRUE(Untouched(bad_d));
  // 200 + 100 saturates to 255, which differs from the initial 0 and so proves the second triple
  // was computed.
  EXPECT_EQ(ValueOf(d), 255);
}

// ---- Addressing ----------------------------------------------------------------

// Every mode and type on rows of the widths around the vector steps, with
// src2 a sub-view of a wider matrix, and in place on either source: the
// values of the oracle, and nothing outside the destination written.
TEST_F(ArithmeticTest, WidthsSubViewsAndInPlace) {
  // A fixed seed gives the same sequence of draws on each run, so a failure can be repeated.
  // Adding or reordering draws changes the data of the cases that follow.
  std::mt19937 rng(424242u);
  for (int base = U8; base <= F32; ++base) {
    for (int mode : kComputedModes) {
      // The 32F routine refuses the bit modes, so there are no values to compare.
      if (base == F32 && IsBitMode(mode)) continue;
      // Around a step of 16 elements: a remainder alone (1, 15), one full step (16), and full
      // steps with one element left over (17, 33).
      for (int width : {1, 15, 16, 17, 33}) {
        // 0 writes to a separate matrix, 1 over src1, 2 over src2.
        for (int in_place : {0, 1, 2}) {
          SCOPED_TRACE("type " + std::to_string(base) + " mode " + std::to_string(mode) +
                       " width " + std::to_string(width) + " in place " + std::to_string(in_place));
          const int rows = 3;
          Tensor a = Make({rows, width}, Code(base));
          // src2: columns 2.. of a wider matrix, read with that matrix's step.
          Tensor wide = Make({rows, width + 5}, Code(base));
          void* view = nullptr;
          const int sizes[2] = {rows, width};
          // The row step is the wider matrix's, in bytes. A step computed from the view's own
          // width would start the second row inside the first row of the wider matrix.
          const int steps[2] = {wide.steps[0], kBaseBytes[base]};
          ASSERT_EQ(QVOP_Matrix_Create2(&view, 2, sizes, steps, Code(base),
                                        wide.base + 2 * kBaseBytes[base], nullptr,
                                        QVOP_SYNC_FLAG_HOST_DATA),
                    0);
          matrices_.push_back(view);
          Tensor d = Make({rows, width}, Code(base));
          std::vector<double> va, vb, vd;
          for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < width; ++c) {
              int index[2] = {r, c};
              int wide_index[2] = {r, c + 2};
              SweepValue(rng, base, a.At(index, 0));
              SweepValue(rng, base, wide.At(wide_index, 0));
              // The old destination is random as well, because the product accumulates onto it.
              SweepValue(rng, base, d.At(index, 0));
              // The inputs are copied out before the call, since an in-place run overwrites one of
              // them.
              va.push_back(ReadValue(a.At(index, 0), base));
              vb.push_back(ReadValue(wide.At(wide_index, 0), base));
              vd.push_back(ReadValue(d.At(index, 0), base));
            }
          }
          // The weights for ADDWEIGHTED add up to 1, so its results stay between the two sources.
          // The product gets 1.5 and -0.25, which drive many integer results past the type's
          // range. The other modes ignore both.
          const float alpha = mode == kAddWeighted ? 0.375f : 1.5f;
          const float beta = mode == kAddWeighted ? 0.625f : -0.25f;
          std::vector<double> expected;
          for (size_t i = 0; i < va.size(); ++i) {
            // When the destination is a source, the accumulated term is that source's own old
            // value: in place on src1 the product is 1.5 * a * b - 0.25 * a.
            const double d_old = in_place == 1 ? va[i] : in_place == 2 ? vb[i] : vd[i];
            expected.push_back(Formula(mode, base, va[i], vb[i], d_old, alpha, beta));
          }
          void* out = in_place == 1 ? a.matrix : in_place == 2 ? view : d.matrix;
          ASSERT_EQ(Kernel({a.matrix}, {view}, {out}, mode, alpha, beta), 0) << LastMessage();
          std::vector<double> got;
          for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < width; ++c) {
              int index[2] = {r, c};
              int wide_index[2] = {r, c + 2};
              // Reads from whichever matrix was the destination. The view's results are found two
              // columns into the wider matrix.
              got.push_back(in_place == 1   ? ReadValue(a.At(index, 0), base)
                            : in_place == 2 ? ReadValue(wide.At(wide_index, 0), base)
                                            : ReadValue(d.At(index, 0), base));
            }
          }
          for (size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(SameValue(got[i], expected[i]))
                << "element " << i << ": " << got[i] << " != " << expected[i];
          // The wider matrix's other columns are not the view's to write.
          for (int r = 0; r < rows; ++r) {
            // The view covers columns 2 to width + 1. The others were not written by the test and
            // still hold the fill byte 0xA5, so a vector store running past the row end shows up
            // here.
            for (int c : {0, 1, width + 2, width + 3, width + 4}) {
              int index[2] = {r, c};
              for (int byte = 0; byte < kBaseBytes[base]; ++byte)
                ASSERT_EQ(wide.At(index, 0)[byte], 0xA5);
            }
          }
        }
      }
    }
  }
}

// ---- Through the handle ----------------------------------------------------------

TEST_F(ArithmeticTest, ThroughTheHandle) {
  Tensor a = Scalar(U8, 3);
  Tensor b = Scalar(U8, 4);
  Tensor d = Scalar(U8, 0);
  std::vector<void*> src1 = {a.matrix}, src2 = {b.matrix}, dst = {d.matrix};
  qvivs_alg_utils_arithmetic_param_tag ctrl{};
  // 0.25 * 3 + 0.75 * 4 = 3.75, stored as 3 after truncation.
  ctrl.mode = kAddWeighted;
  ctrl.alpha = 0.25f;
  ctrl.beta = 0.75f;
  EXPECT_EQ(QVIVS_ALG_Utils_Arithmetic(handle_, src1.data(), src2.data(), 1, dst.data(), &ctrl), 0);
  EXPECT_EQ(ValueOf(d), 3);
  // A type no kernel computes: refused by the public checks, untouched.
  Tensor f = Make({1, 1}, Code(F64));
  // One matrix serves as both sources and destination, so the check below also covers the inputs.
  // The expected text is about dst[i], which shows that the public function refused the call
  // before the kernel did.
  std::vector<void*> bad = {f.matrix};
  ctrl.mode = kAdd;
  EXPECT_EQ(QVIVS_ALG_Utils_Arithmetic(handle_, bad.data(), bad.data(), 1, bad.data(), &ctrl), -2);
  EXPECT_EQ(LastMessage(), algutils_test::CheckText("QVOP_Matrix_Type(dst[i]) >= QVOP_MATRIX_8U && "
                                                    "QVOP_Matrix_Type(dst[i]) <= QVOP_MATRIX_32F"));
  EXPECT_TRUE(Untouched(f));
}

// The callback makes the public call on the handle it is given and returns the status to the
// helper, which is told to expect Arithmetic_c.
TEST_F(ArithmeticTest, EveryUnitOfTheChipPlatformRunsThePlainKernel) {
  ExpectEveryChipUnitRuns<algutils::Op::Arithmetic>(&algutils::Arithmetic_c, [&](void* chip) {
    Tensor a = Scalar(S16, -30000);
    Tensor b = Scalar(S16, 10000);
    // Created anew in each callback with 0, so a result left by an earlier unit cannot pass for
    // this one's: -30000 - 10000 has to saturate to -32768.
    Tensor d = Scalar(S16, 0);
    std::vector<void*> src1 = {a.matrix}, src2 = {b.matrix}, dst = {d.matrix};
    qvivs_alg_utils_arithmetic_param_tag ctrl{};
    ctrl.mode = kSubtract;
    const int result =
        QVIVS_ALG_Utils_Arithmetic(chip, src1.data(), src2.data(), 1, dst.data(), &ctrl);
    EXPECT_EQ(ValueOf(d), -32768);
    return result;
  });
}

}  // namespace arithmetic_test
