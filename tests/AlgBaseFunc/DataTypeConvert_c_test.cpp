// The portable element-type conversion: the rules of every type pair, half
// precision, the walks over strided matrices, the refusals, the plain unit's
// kernel with its quantising road, and seeded sweeps against an oracle
// written from the conversion tables.
#include "algutils/DataTypeConvert_c.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "algutils/SyncMatrix.h"
#include "algutils/algutils_kernels.h"
#include "algutils/binary16.h"
#include "algutils/element_types.h"
#include "algutils_handle_fixture.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "tensor_fixture.h"

namespace datatype_convert_test {

using namespace tensor_test;

// ---- Oracle: the conversion tables ------------------------------------------

// A floating result t into `base`: saturation with strict tests (32S from
// single precision tests against 2^31), NaN 0, halves away from zero or
// truncation. Not `wide`: t is a single-precision value.
double Store(int base, double t, bool wide, bool truncate) {
  // NaN has to leave first. Each comparison with NaN is false, so it would get past both bound
  // tests and come out of round and std::min as NaN, which no integer element can hold.
  if (IsInteger(base)) {
    if (isnan(t)) return 0;
    // A single-precision t of exactly 2147483648 is not above this bound, so it goes on to the
    // std::min at the end, which lowers it to Highest(base). For the other integer bases the bound
    // is already Highest(base) and that min changes nothing.
    const double high = base == S32 && !wide ? 2147483648.0 : Highest(base);
    // Values below the range return before any rounding, so -128.4 into S8 gives -128 and -0.6
    // into U8 gives 0 instead of rounding to -1.
    if (t < Lowest(base)) return Lowest(base);
    if (t > high) return Highest(base);
    const double whole = truncate ? trunc(t) : round(t);
    // Adding 0.0 turns a negative zero into +0. For S8, round(-0.4) is -0.0, while the integer
    // element that the result is compared with can hold just a plain 0.
    return std::min(whole, Highest(base)) + 0.0;
  }
  // A 64F value is rounded to single precision here, and one beyond the float range ends as
  // infinity: 1e300 gives kInf in the PlainRows table.
  if (base == F32) return static_cast<float>(t);
  if (base == F64) return t;
  // Half precision is reached in two roundings, first to float and then to half. With 2049 - 2^-30
  // the first step already gives 2049, a tie between 2048 and 2050, and the second goes away from
  // zero to 2050. Rounding once from double would give 2048.
  return HalfValue(HalfOf(static_cast<float>(t)));
}

// The value v travels as a double, which holds each of the eight element types exactly, so the
// roundings seen in a result are the ones written here. Arguments s and d are base codes, not
// whole type codes.
double PlainExpected(int s, int d, double v) {
  // Integer to integer is a pure clamp with no trip through float. That keeps 16777217 intact from
  // S32 to S32, where single precision would turn it into 16777216.
  if (IsInteger(s) && IsInteger(d)) return std::min(std::max(v, Lowest(d)), Highest(d));
  // An integer enters 64F exactly but passes through single precision on the way to 32F and 16F.
  // S32 16777219 lies between the floats 16777218 and 16777220, and the tie goes to the even one,
  // 16777220.
  if (IsInteger(s)) return d == F64 ? v : Store(d, static_cast<float>(v), false, false);
  if (s == F64) return d == F64 ? v : Store(d, v, true, false);
  return Store(d, static_cast<float>(v), false, false);
}

// For sources other than 64F the product is formed in single precision even when the destination
// is 64F: 3 x 0.1f is stored as 0.30000001192092896, not as 0.3. A 64F source widens the factor
// instead and keeps the product in double.
double ScaledExpected(int s, int d, double v, float factor, bool truncate) {
  if (s == F64) return Store(d, v * static_cast<double>(factor), true, truncate);
  return Store(d, static_cast<float>(v) * factor, false, truncate);
}

// The four rules a conversion can follow. kCopy keeps the bits, kPlain converts without a factor,
// kScaled multiplies and rounds halves away from zero, and kTruncated multiplies and drops the
// fraction. PathOf chooses one and Expected applies it.
enum class Path { kCopy, kPlain, kScaled, kTruncated };

Path PathOf(int src_code, int dst_code, float factor) {
  // A factor within 1e-5 of one counts as one, so 1.000005f leaves 3 as 3, while 1.00002f is
  // multiplied in. A NaN factor makes the comparison false and therefore goes the scaled way,
  // where it spoils the product.
  const bool unit = fabs(static_cast<double>(factor) - 1.0) <= static_cast<double>(1e-5f);
  // Whole codes are compared: base, channels and fixed-point position. Two U8 matrices that differ
  // just in position are not the same here, so with a factor of one they follow kPlain, and with
  // 0.5 they truncate.
  const bool same = src_code == dst_code;
  if (unit) return same ? Path::kCopy : Path::kPlain;
  // A multi-channel source or equal codes round the product; a one-channel integer source into a
  // different code truncates it. With factor 0.5, U8 3 becomes 1.5, stored as 2 on the first road
  // and as 1 on the second. Floating sources round on both.
  if (QVOP_MATRIX_TYPE_CHANNEL(src_code) > 1 || same) return Path::kScaled;
  return IsInteger(QVOP_MATRIX_TYPE_BASE(src_code)) ? Path::kTruncated : Path::kScaled;
}

// Applies the chosen rule to one value. The factor matters for the two scaled rules alone; kCopy
// and kPlain ignore it, which is how a factor such as 1.000005f leaves no trace in the
// expectation.
double Expected(Path path, int s, int d, double v, float factor) {
  switch (path) {
    case Path::kCopy:
      return v;
    case Path::kPlain:
      return PlainExpected(s, d, v);
    case Path::kScaled:
      return ScaledExpected(s, d, v, factor, false);
    case Path::kTruncated:
      return ScaledExpected(s, d, v, factor, true);
  }
  return kNaN;
}

// ---- Kernels by base code -----------------------------------------------------

// A kernel of a pair, with the addresses and depths a caller passes.
using PairFn = int (*)(void* src, void* dst, float factor);
// Selects the kernel that RunKernel calls. The names with One stand for templates that take just
// the source element type; the other four take source and destination types.
enum class Kernel { kCnScale1, kCn, kC1Scale1, kC1, kCnScale1One, kCnOne, kC1Scale1One, kC1One };

// S and D are base codes fixed at compile time, turned into element types by ElementOf. The One
// kernels are instantiated from S alone, so for them D has no effect and the caller must pass a
// destination whose base fits.
template <int S, int D>
int RunKernel(Kernel kernel, void* src, void* dst, float factor) {
  using SE = algutils::ElementOf<S>;
  using DE = algutils::ElementOf<D>;
  // The cn kernels take a first and a last dimension plus both host addresses, so those are worked
  // out here for a walk over dimensions 0 to Ndims - 1. The c1 kernels receive just the matrices.
  const int last = QVOP_Matrix_Ndims(src) - 1;
  const void* from = QVOP_Matrix_Ptr2(src, nullptr);
  void* to = QVOP_Matrix_Ptr2(dst, nullptr);
  switch (kernel) {
    case Kernel::kCnScale1:
      return algutils::data_type_convert_cn_scale1<SE, DE>(src, 0, last, from, to, dst);
    case Kernel::kCn:
      return algutils::data_type_convert_cn<SE, DE>(src, 0, last, from, factor, to, dst);
    case Kernel::kC1Scale1:
      return algutils::data_type_convert_c1_scale1<SE, DE>(src, dst);
    case Kernel::kC1:
      return algutils::data_type_convert_c1<SE, DE>(src, dst, factor);
    case Kernel::kCnScale1One:
      return algutils::data_type_convert_cn_scale1_one_template<SE>(src, 0, last, from, to, dst);
    case Kernel::kCnOne:
      return algutils::data_type_convert_cn_one_template<SE>(src, 0, last, from, factor, to, dst);
    case Kernel::kC1Scale1One:
      return algutils::data_type_convert_c1_scale1_one_template<SE>(src, dst);
    case Kernel::kC1One:
      return algutils::data_type_convert_c1_one_template<SE>(src, dst, factor);
  }
  // Reached when kernel matches none of the cases. The number differs from the codes 0, -1, -2 and
  // -3 that the tests expect, so it cannot pass for a real result.
  return -100;
}

// Turns a pair known at run time into template arguments. The fold compares s * 8 + d with each
// index and runs the one that matches: s = 3 and d = 5 give 29, and 29 / 8 = 3, 29 % 8 = 5. Both
// codes must lie in 0 to 7; d = 8 with s = 0 would land on the pair (1, 0).
template <std::size_t... I>
int RunKernelOf(int s, int d, Kernel kernel, void* src, void* dst, float factor,
                std::index_sequence<I...>) {
  // Stays -100 when no index matches, for example when s is 8, so a call that ran no kernel is
  // told apart from one that succeeded.
  int result = -100;
  ((I == static_cast<std::size_t>(s * 8 + d)
        ? (result = RunKernel<static_cast<int>(I / 8), static_cast<int>(I % 8)>(kernel, src, dst,
                                                                                factor),
           0)
        : 0),
   ...);
  return result;
}

// The 64 indices are the 8 x 8 pairs of base codes, so this also makes the compiler instantiate
// the kernels for each pair, including pairs that no test calls directly.
int RunPair(Kernel kernel, int s, int d, void* src, void* dst, float factor = 1.0f) {
  return RunKernelOf(s, d, kernel, src, dst, factor, std::make_index_sequence<64>());
}

// The per-source dispatcher of source base `s`.
int Dispatch(int s, void* src, void* dst, int dst_type, float factor) {
  // The default branch takes F16 and also whatever else is passed, so an unknown source code would
  // be read as half precision. Refusal of unknown sources is tested through
  // data_type_convert_srcp_dstp instead.
  switch (s) {
    case U8:
      return algutils::data_type_convert_srcT_dstp<uint8_t>(src, dst, dst_type, factor);
    case S8:
      return algutils::data_type_convert_srcT_dstp<int8_t>(src, dst, dst_type, factor);
    case U16:
      return algutils::data_type_convert_srcT_dstp<uint16_t>(src, dst, dst_type, factor);
    case S16:
      return algutils::data_type_convert_srcT_dstp<int16_t>(src, dst, dst_type, factor);
    case S32:
      return algutils::data_type_convert_srcT_dstp<int32_t>(src, dst, dst_type, factor);
    case F32:
      return algutils::data_type_convert_srcT_dstp<float>(src, dst, dst_type, factor);
    case F64:
      return algutils::data_type_convert_srcT_dstp<double>(src, dst, dst_type, factor);
    default:
      return algutils::data_type_convert_srcT_dstp<binary16>(src, dst, dst_type, factor);
  }
}

using DataTypeConvertTest = TensorFixture<algutils_test::AlgUtilsObjectsTest>;

// ---- The plain rule of every pair ---------------------------------------------

struct PlainRow {
  // The src and dst fields are base codes. Entry i of out is the result for entry i of in, so the
  // two lists must have the same length; the test asserts this before it indexes them together.
  int src;
  int dst;
  std::vector<double> in;
  std::vector<double> out;
};

// The smallest positive half-precision value, with code 0x0001.
const double k2m24 = ldexp(1.0, -24);
// Half of that smallest value, hence a tie between 0 and 2^-24. Rounding away from zero makes it
// 2^-24, whereas 2^-26 falls to 0.
const double k2m25 = ldexp(1.0, -25);

// One row for each of the 64 pairs, with inputs near the limits of the destination. U16 40000 into
// S8 must give 127; keeping the low byte 0x40 would give 64. F32 0.49999997 into U8 must give 0;
// adding 0.5 in single precision and cutting the fraction would give 1.
const std::vector<PlainRow>& PlainRows() {
  static const std::vector<PlainRow> rows = {
      {U8, U8, {0, 255}, {0, 255}},
      {U8, S8, {127, 128, 255}, {127, 127, 127}},
      {U8, U16, {0, 255}, {0, 255}},
      {U8, S16, {255}, {255}},
      {U8, S32, {255}, {255}},
      {U8, F32, {255}, {255}},
      {U8, F64, {255}, {255}},
      {U8, F16, {255}, {255}},
      {S8, U8, {-5, 100, -128}, {0, 100, 0}},
      {S8, S8, {-128, 127}, {-128, 127}},
      {S8, U16, {-5, 100}, {0, 100}},
      {S8, S16, {-128, 127}, {-128, 127}},
      {S8, S32, {-128}, {-128}},
      {S8, F32, {-128}, {-128}},
      {S8, F64, {-1}, {-1}},
      {S8, F16, {-128}, {-128}},
      {U16, U8, {300, 40000, 255}, {255, 255, 255}},
      {U16, S8, {300, 40000, 127}, {127, 127, 127}},
      {U16, U16, {65535}, {65535}},
      {U16, S16, {300, 40000}, {300, 32767}},
      {U16, S32, {65535}, {65535}},
      {U16, F32, {65535}, {65535}},
      {U16, F64, {65535}, {65535}},
      {U16, F16, {2049, 2051, 65504, 65535}, {2050, 2052, 65504, kInf}},
      {S16, U8, {-1, 300, 7}, {0, 255, 7}},
      {S16, S8, {-200, 200, -7}, {-128, 127, -7}},
      {S16, U16, {-5, 100}, {0, 100}},
      {S16, S16, {-32768, 32767}, {-32768, 32767}},
      {S16, S32, {-32768}, {-32768}},
      {S16, F32, {-32768}, {-32768}},
      {S16, F64, {-32768}, {-32768}},
      {S16, F16, {-2049, 2051}, {-2050, 2052}},
      {S32, U8, {300, -5}, {255, 0}},
      {S32, S8, {-129, 128}, {-128, 127}},
      {S32, U16, {70000, -1}, {65535, 0}},
      {S32, S16, {40000, -40000}, {32767, -32768}},
      {S32, S32, {kMin32, kMax32, 16777217}, {kMin32, kMax32, 16777217}},
      {S32, F32, {16777217, 16777219}, {16777216, 16777220}},
      {S32, F64, {kMax32, 16777217}, {kMax32, 16777217}},
      {S32, F16, {2049, 70000}, {2050, kInf}},
      {F32,
       U8,
       {2.5, -2.5, 0.49999997, 255.4, 255.6, -0.6, kNaN, kInf, -kInf},
       {3, 0, 0, 255, 255, 0, 0, 255, 0}},
      {F32, S8, {-200, 127.5, -2.5, -0.5, kNaN, kInf, -kInf}, {-128, 127, -3, -1, 0, 127, -128}},
      {F32, U16, {65535.5, 2.5, -0.4, kNaN}, {65535, 3, 0, 0}},
      {F32, S16, {32767.5, -32768.5, -1.5, kNaN}, {32767, -32768, -2, 0}},
      {F32,
       S32,
       {3.0e9, -3.0e9, 2147483648.0, kMin32, kNaN, kInf, -kInf, -2.5},
       {kMax32, kMin32, kMax32, kMin32, 0, kMax32, kMin32, -3}},
      {F32, F32, {0.1f, -kInf}, {0.1f, -kInf}},
      {F32, F64, {0.1f}, {static_cast<double>(0.1f)}},
      {F32, F16, {65519, 65520, k2m25, ldexp(1.0, -26), -2049}, {65504, kInf, k2m24, 0, -2050}},
      {F64, U8, {2.5, 255.6, -0.5, kNaN}, {3, 255, 0, 0}},
      {F64, S8, {-128.4, -128.6, 126.5}, {-128, -128, 127}},
      {F64, U16, {65535.4, 0.5}, {65535, 1}},
      {F64, S16, {-32768.6, 32766.5}, {-32768, 32767}},
      {F64,
       S32,
       {2147483647.4, 2147483647.6, -2147483648.6, 2147483646.5, kNaN, kInf},
       {kMax32, kMax32, kMin32, kMax32, 0, kMax32}},
      {F64, F32, {0.1, 1e300, 16777217.0}, {static_cast<float>(0.1), kInf, 16777216}},
      {F64, F64, {0.1}, {0.1}},
      // Through single precision: 2049 - 2^-30 becomes 2049, a tie.
      {F64, F16, {2049.0 - ldexp(1.0, -30), 65519.0}, {2050, 65504}},
      {F16, U8, {0.5, 2.5, kInf, -kInf, kNaN}, {1, 3, 255, 0, 0}},
      {F16, S8, {-0.5, -200}, {-1, -128}},
      {F16, U16, {kInf, 65504}, {65535, 65504}},
      {F16, S16, {-kInf, -2.5}, {-32768, -3}},
      {F16, S32, {65504, -65504, kNaN}, {65504, -65504, 0}},
      {F16, F32, {k2m24, -kInf}, {k2m24, -kInf}},
      {F16, F64, {-65504, k2m24}, {-65504, k2m24}},
      {F16, F16, {k2m24, -65504}, {k2m24, -65504}},
  };
  return rows;
}

TEST_F(DataTypeConvertTest, PlainRuleOfEveryPair) {
  // Eight source bases times eight destination bases. The count notices a missing row, though it
  // would not notice a pair listed twice in place of another.
  ASSERT_EQ(PlainRows().size(), 64u);
  for (const PlainRow& row : PlainRows()) {
    const std::string what = "pair " + std::to_string(row.src) + " -> " + std::to_string(row.dst);
    ASSERT_EQ(row.in.size(), row.out.size()) << what;
    const int n = static_cast<int>(row.in.size());
    // The multi-channel kernel on a one-channel source.
    Tensor src = Vector(Code(row.src), row.in);
    Tensor dst = Make({n}, Code(row.dst));
    // The kernel is named directly because the dispatcher would take a one-channel source
    // elsewhere. For the eight rows with equal bases this is also the call that converts without
    // the bit copy, since PathOf gives kCopy for equal codes and factor 1.
    EXPECT_EQ(RunPair(Kernel::kCnScale1, row.src, row.dst, src.matrix, dst.matrix), 0) << what;
    ExpectValues(dst, row.out, what + " (multi-channel kernel)");
    // Through the pair converter: a single channel, then two channels
    // (the second holding the values backwards).
    Tensor dst1 = Make({n}, Code(row.dst));
    EXPECT_EQ(Dispatch(row.src, src.matrix, dst1.matrix, row.dst, 1.0f), 0) << what;
    ExpectValues(dst1, row.out, what + " (single channel)");
    // The reversed second channel makes a mixed-up channel or step visible. For S16 into U8 the
    // inputs -1, 300, 7 become the elements (-1, 7), (300, 300), (7, -1), and the expected stream
    // is 0, 7, 255, 255, 7, 0.
    Tensor src2 = Make({n}, Code(row.src, 2));
    Tensor dst2 = Make({n}, Code(row.dst, 2));
    std::vector<double> out2;
    for (int i = 0; i < n; ++i) {
      WriteValue(src2.At(&i, 0), row.src, row.in[i]);
      WriteValue(src2.At(&i, 1), row.src, row.in[n - 1 - i]);
      // Expected values are listed element by element with the channels side by side, the order in
      // which ExpectValues is given them throughout these tests.
      out2.push_back(row.out[i]);
      out2.push_back(row.out[n - 1 - i]);
    }
    EXPECT_EQ(Dispatch(row.src, src2.matrix, dst2.matrix, row.dst, 1.0f), 0) << what;
    ExpectValues(dst2, out2, what + " (two channels)");
  }
}

// Equal codes copy the bits: NaN payloads (signalling ones too) and -0.
TEST_F(DataTypeConvertTest, EqualCodesCopyTheBits) {
  struct Row {
    int base;
    // Bit patterns, kept in 64 bits whatever the base. The test copies the first kBaseBytes[base]
    // bytes out of each, which picks the low part of the number and so relies on a little-endian
    // host.
    std::vector<uint64_t> bits;
  };
  const Row rows[] = {
      {F32, {0x7F800001u, 0xFFC12345u, 0x80000000u, 0x3DCCCCCDu}},
      {F64, {0x7FF0000000000001ull, 0xFFF8000000ABCDEFull, 0x8000000000000000ull}},
      {F16, {0x7C01u, 0xFE03u, 0x8000u, 0x0001u}},
      {S32, {0x80000000u, 0x01000001u}},
  };
  for (const Row& row : rows) {
    const int n = static_cast<int>(row.bits.size());
    const int bytes = kBaseBytes[row.base];
    for (int channels : {1, 2}) {
      // One and four dimensions, since a one-channel 32F matrix with four dimensions has a copy
      // kernel of its own, data_type_convert_c1_scale1_32f_4d. The values lie along the last
      // dimension and the leading sizes stay 1.
      for (int ndims : {1, 4}) {
        SCOPED_TRACE("base " + std::to_string(row.base) + ", channels " + std::to_string(channels) +
                     ", dims " + std::to_string(ndims));
        std::vector<int> sizes(ndims, 1);
        sizes[ndims - 1] = n;
        Tensor src = Make(sizes, Code(row.base, channels));
        Tensor dst = Make(sizes, Code(row.base, channels), {});
        std::vector<int> index(ndims, 0);
        for (int i = 0; i < n; ++i) {
          index[ndims - 1] = i;
          for (int k = 0; k < channels; ++k) memcpy(src.At(index.data(), k), &row.bits[i], bytes);
        }
        ASSERT_EQ(Dispatch(row.base, src.matrix, dst.matrix, row.base, 1.0f), 0);
        for (int i = 0; i < n; ++i) {
          index[ndims - 1] = i;
          for (int k = 0; k < channels; ++k) {
            // Cleared first because memcpy fills just 2 or 4 of the 8 bytes for the narrower
            // bases, and the whole number is then compared. Comparing bits is needed here: as
            // floats, a NaN differs from itself and -0 equals 0.
            uint64_t got = 0;
            memcpy(&got, dst.At(index.data(), k), bytes);
            EXPECT_EQ(got, row.bits[i]) << "value " << i << " channel " << k;
          }
        }
      }
    }
  }
}

// ---- Half precision ----------------------------------------------------------

TEST(Binary16Test, EveryCodeWidensExactlyAndNarrowsBackUnchanged) {
  // The counter is 32 bits wide on purpose of the loop bound: a 16-bit counter would wrap from
  // 0xFFFF to 0 and the condition would hold forever.
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    const binary16 half{static_cast<uint16_t>(code)};
    const float wide = algutils::HalfToFloat(half);
    const double expected = HalfValue(half.bits);
    // NaN codes are compared as bits, since a value comparison cannot see the payload. Code 0x7C01
    // must widen to 0x7F802000, its fraction 1 shifted up by 13, and 0xFE03 to 0xFFC06000.
    if (isnan(expected)) {
      // The payload moves to the top of the fraction, quiet bit included.
      EXPECT_EQ(BitsOf(wide), ((code & 0x8000u) << 16) | 0x7F800000u | ((code & 0x3FFu) << 13))
          << std::hex << code;
    } else {
      EXPECT_TRUE(SameValue(wide, expected)) << std::hex << code;
    }
    // Narrowing the widened value must return the starting code for NaN, infinity, subnormals and
    // both zeros too, so the two functions are exact inverses in this direction.
    EXPECT_EQ(algutils::FloatToHalf(wide).bits, code) << std::hex << code;
  }
}

TEST(Binary16Test, NarrowingRoundsTiesAwayFromZero) {
  struct Row {
    float in;
    uint16_t out;
  };
  // Ties are built from known spacings. Above 2048 halves lie 2 apart, so 2049 is a tie that
  // rounding to even would send to 2048 but must give 2050. 65520 lies midway between 65504 and
  // the next step, 65536, and becomes infinity. 2047 x 2^-25 is 1023.5 steps of 2^-24 and rounds
  // up to 1024, which is code 0x0400.
  const float smallest = static_cast<float>(k2m24);
  const Row rows[] = {
      {2049.0f, 0x6801},  // 2050
      {2051.0f, 0x6802},  // 2052
      {-2049.0f, 0xE801},
      {65519.0f, 0x7BFF},  // 65504
      {65520.0f, 0x7C00},
      {1.0e6f, 0x7C00},
      {-65520.0f, 0xFC00},
      {static_cast<float>(k2m25), 0x0001},
      {std::nextafter(static_cast<float>(k2m25), 0.0f), 0x0000},
      {-static_cast<float>(ldexp(1.0, -26)), 0x8000},
      {1.5f * smallest, 0x0002},                                // a subnormal tie
      {2047.0f * static_cast<float>(ldexp(1.0, -25)), 0x0400},  // carries into the smallest normal
      {FloatOf(0x7F800000u), 0x7C00},
      {FloatOf(0xFFC12345u), 0xFE09},  // sign and top ten payload bits
      {FloatOf(0x7F801FFFu), 0x7C00},  // nothing left of the payload: infinity
  };
  for (const Row& row : rows)
    EXPECT_EQ(algutils::FloatToHalf(row.in).bits, row.out) << std::hex << BitsOf(row.in);
}

TEST(Binary16Test, NarrowingMatchesTheRealRoundingOnRandomFloats) {
  const uint32_t seed = 20240617u;
  std::mt19937 rng(seed);
  // Half the draws over all bit patterns, half near the half range.
  std::uniform_int_distribution<uint32_t> any_bits;
  // These bit patterns run from slightly below 2^-25, where results turn from 0 into the smallest
  // half, up to 65536, where they are already infinite. They carry no sign; the loop adds one for
  // them.
  std::uniform_int_distribution<uint32_t> near_bits(0x33000000u - 0x100000u, 0x47800000u);
  for (int i = 0; i < 400000; ++i) {
    // Odd rounds take any 32-bit pattern, NaN and infinity included. Even rounds take a magnitude
    // near the half range and borrow a random sign bit from a second draw.
    uint32_t bits = (i & 1) != 0 ? any_bits(rng) : near_bits(rng) | (any_bits(rng) & 0x80000000u);
    const float value = FloatOf(bits);
    // The first mismatch ends the test, and its message prints the float's bits, so that one input
    // can be tried again without replaying the sequence of draws.
    ASSERT_EQ(algutils::FloatToHalf(value).bits, HalfOf(value))
        << "seed " << seed << ", float bits " << std::hex << bits;
  }
}

// ---- The scaled rule of the multi-channel kernels ------------------------------

TEST_F(DataTypeConvertTest, ScaledRuleOfMultiChannelKernels) {
  struct Row {
    const char* name;
    int src;
    int dst;
    int channels;
    // When false, the destination gets fixed-point position 1 while the source keeps 0, so the
    // codes differ even if the bases agree. The factor does not come from these positions: it is
    // passed to Dispatch as written in the row.
    bool same_code;
    float factor;
    // Values of one element stand next to each other: with 3 channels, the inputs 3, 200, 255 are
    // a single element.
    std::vector<double> in;
    std::vector<double> out;
  };
  // The rows separate orders of work that would give different numbers. S32 16777217 x 0.5 becomes
  // 16777216 x 0.5 = 8388608 in single precision; exactly it would be 8388608.5 and round to
  // 8388609. F16 0.5 x 3 is 1.5 and gives 2; rounding before the product would give 3.
  const Row rows[] = {
      {"halves round away", U8, U8, 3, false, 0.5f, {3, 200, 255}, {2, 100, 128}},
      {"equal codes round too", U8, U8, 3, true, 0.5f, {3, 200, 255}, {2, 100, 128}},
      {"negative half", S16, S16, 2, false, 0.5f, {-3, 3}, {-2, 2}},
      {"saturates", U8, S8, 2, false, 256.0f, {1, 0}, {127, 0}},
      {"widens", U8, S16, 2, false, 256.0f, {1, 255}, {256, 32767}},
      {"on the bounds", S16, U8, 2, false, 0.5f, {510, -1}, {255, 0}},
      {"32S bound in single precision",
       F32,
       S32,
       2,
       false,
       2.0f,
       {1073741824, -1073741824},
       {kMax32, kMin32}},
      {"32S in single precision first", S32, S32, 2, false, 0.5f, {16777217, -3}, {8388608, -2}},
      {"64F in double precision",
       F64,
       S32,
       2,
       false,
       0.5f,
       {2147483646, 4294967294},
       {1073741823, kMax32}},
      {"16F widened first", F16, U8, 2, false, 3.0f, {0.5, -0.5}, {2, 0}},
      {"NaN stores 0", F32, U8, 2, false, 2.0f, {kNaN, 127.75}, {0, 255}},
      {"into 16F", U8, F16, 2, false, 256.0f, {255, 1}, {65280, 256}},
      {"into 64F from single precision", U8, F64, 2, false, 0.1f, {3, 0}, {0.30000001192092896, 0}},
      {"64F into 32F", F64, F32, 2, false, 0.5f, {0.2, 1e300}, {static_cast<float>(0.1), kInf}},
      {"32F equal codes", F32, F32, 2, true, 0.25f, {1, -8}, {0.25, -2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The length of in must be a multiple of channels, because the division drops a remainder and
    // the leftover values would go untested.
    const int n = static_cast<int>(row.in.size()) / row.channels;
    Tensor src = Make({1, n}, Code(row.src, row.channels));
    Tensor dst = Make({1, n}, Code(row.dst, row.channels, row.same_code ? 0 : 1));
    int index[2] = {0, 0};
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < row.channels; ++k) {
        index[1] = i;
        WriteValue(src.At(index, k), row.src, row.in[i * row.channels + k]);
      }
    ASSERT_EQ(Dispatch(row.src, src.matrix, dst.matrix, row.dst, row.factor), 0);
    ExpectValues(dst, row.out, row.name);
  }
}

// ---- Single-channel forms -------------------------------------------------------

TEST_F(DataTypeConvertTest, SingleChannelForms) {
  struct Row {
    const char* name;
    // Whole type codes here, not base codes; their channel count and position help to decide
    // between rounding and truncating. Dispatch still receives the bases, taken out of the codes.
    int src_code;
    int dst_code;
    float factor;
    std::vector<double> in;
    std::vector<double> out;
  };
  // Differing codes truncate an integer source: Q8 300 into Q4 is 300 / 16 = 18.75 and gives 18,
  // and -300 gives -18, toward zero. Equal codes with factor 0.5 turn 3 into 2 instead of 1. U16
  // 65535 x 65536 exceeds 2^31 and saturates to kMax32, while S16 -32768 x 65536 is exactly
  // kMin32.
  const Row rows[] = {
      {"truncates", Code(U8), Code(U8, 1, -1), 0.5f, {3, 200, 255}, {1, 100, 127}},
      {"truncates toward zero", Code(S16), Code(S16, 1, -1), 0.5f, {-3, 3}, {-1, 1}},
      {"doubles and saturates", Code(U8), Code(U8, 1, 1), 2.0f, {100, 200}, {200, 255}},
      {"Q8 into Q4",
       Code(S16, 1, 8),
       Code(S8, 1, 4),
       1.0f / 16,
       {300, -300, 4000, -4000},
       {18, -18, 127, -128}},
      {"16U into 32S", Code(U16), Code(S32, 1, 16), 65536.0f, {65535, 0}, {kMax32, 0}},
      {"16S into 32S", Code(S16), Code(S32, 1, 16), 65536.0f, {-32768, 1}, {kMin32, 65536}},
      {"product in single precision", Code(U8), Code(F64), 0.1f, {3}, {0.30000001192092896}},
      {"equal codes round", Code(U8), Code(U8), 0.5f, {3, 200, 255}, {2, 100, 128}},
      {"negative into unsigned", Code(S8), Code(U16, 1, 2), 4.0f, {-5, 100}, {0, 400}},
      {"unit factor 1.000005", Code(U16), Code(F32), 1.000005f, {3}, {3}},
      {"factor 1.00002", Code(U16), Code(F32), 1.00002f, {3}, {3.0f * 1.00002f}},
      {"NaN factor", Code(U16), Code(F32), std::numeric_limits<float>::quiet_NaN(), {3}, {kNaN}},
      {"into 16F", Code(U16), Code(F16), 1.0f, {65535, 65504}, {kInf, 65504}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tensor src = Vector(row.src_code, row.in);
    Tensor dst = Make({static_cast<int>(row.in.size())}, row.dst_code);
    ASSERT_EQ(Dispatch(QVOP_MATRIX_TYPE_BASE(row.src_code), src.matrix, dst.matrix,
                       QVOP_MATRIX_TYPE_BASE(row.dst_code), row.factor),
              0);
    ExpectValues(dst, row.out, row.name);
  }
}

TEST_F(DataTypeConvertTest, SingleChannelSourceWritesOnlyTheFirstValueOfAWiderElement) {
  Tensor src = Vector(Code(U8), {7, 8, 9});
  Tensor dst = Make({3}, Code(U8, 3));
  ASSERT_EQ(Dispatch(U8, src.matrix, dst.matrix, U8, 1.0f), 0);
  // Make fills a destination with 0xA5 bytes, so a U8 value that was not written reads back as
  // 0xA5. The second and third channels must still show it.
  ExpectValues(dst, {7, 0xA5, 0xA5, 8, 0xA5, 0xA5, 9, 0xA5, 0xA5}, "three-channel destination");
}

// ---- Walks -------------------------------------------------------------------------

// Destination values read by index against the source read by index, and
// every byte outside the written values left as it was.
TEST_F(DataTypeConvertTest, StridedLayoutsOnEitherSide) {
  struct Row {
    const char* name;
    std::vector<int> sizes;
    int src_code;
    int dst_code;
    // The order, pad and element size go to StepsFor, and its result is handed to Make as the
    // steps. With an empty order no steps are passed and the pad list is not looked at.
    std::vector<int> src_order;  // empty: dense
    std::vector<int> src_pad;
    std::vector<int> dst_order = {};
    std::vector<int> dst_pad = {};
  };
  const Row rows[] = {
      {"multi-channel, padded source", {2, 3, 4}, Code(U16, 2), Code(U8, 2), {0, 1, 2}, {0, 5, 3}},
      {"multi-channel, transposed destination",
       {3, 4, 5},
       Code(S16, 3),
       Code(F32, 3),
       {},
       {},
       {0, 2, 1},
       {}},
      {"multi-channel, wider destination", {2, 3}, Code(U8, 2), Code(S16, 4), {0, 1}, {4, 0}},
      {"single channel, transposed source, padded destination",
       {2, 5, 3},
       Code(S16),
       Code(S32, 1, 0),
       {0, 2, 1},
       {},
       {0, 1, 2},
       {8, 2, 4}},
      {"single channel, padded one dimension", {7}, Code(U16), Code(U8), {0}, {3}, {0}, {1}},
      {"single channel, five dimensions permuted",
       {2, 2, 3, 2, 3},
       Code(F32),
       Code(F16),
       {},
       {},
       {0, 4, 1, 3, 2},
       {0, 2, 0, 0, 2}},
      {"4-D copy, channel-first into channel-last",
       {2, 3, 4, 5},
       Code(F32),
       Code(F32),
       {},
       {},
       {0, 2, 3, 1},
       {}},
      {"4-D copy, padded source", {1, 2, 3, 4}, Code(F32), Code(F32), {0, 1, 2, 3}, {0, 4, 8, 12}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int s = QVOP_MATRIX_TYPE_BASE(row.src_code);
    const int d = QVOP_MATRIX_TYPE_BASE(row.dst_code);
    // Steps are counted in bytes, so the size of a whole element is needed: base bytes times
    // channels, worked out separately for the two sides because their codes may differ in both.
    const int src_bytes = kBaseBytes[s] * QVOP_MATRIX_TYPE_CHANNEL(row.src_code);
    const int dst_bytes = kBaseBytes[d] * QVOP_MATRIX_TYPE_CHANNEL(row.dst_code);
    Tensor src =
        Make(row.sizes, row.src_code,
             row.src_order.empty() ? std::vector<int>{}
                                   : StepsFor(row.sizes, row.src_order, row.src_pad, src_bytes));
    Tensor dst =
        Make(row.sizes, row.dst_code,
             row.dst_order.empty() ? std::vector<int>{}
                                   : StepsFor(row.sizes, row.dst_order, row.dst_pad, dst_bytes));
    // Values run through -200 to 499 in jumps of 37. As 37 and 700 share no factor, none returns
    // within 700 writes, and no row here has that many, so reading a wrong source position gives a
    // different number. The range also crosses 0 and 255.
    int counter = 0;
    ForEachIndex(row.sizes, [&](const int* index) {
      for (int k = 0; k < src.Channels(); ++k)
        WriteValue(src.At(index, k), s, (counter++ * 37) % 700 - 200);
    });
    ASSERT_EQ(Dispatch(s, src.matrix, dst.matrix, d, 1.0f), 0);
    // One flag per byte of the destination's span. Bytes of converted values are marked as they
    // are checked, and the loop at the end demands the 0xA5 fill in the rest: padding, gaps
    // between rows and surplus channels.
    std::vector<uint8_t> written(dst.span, 0);
    ForEachIndex(row.sizes, [&](const int* index) {
      for (int k = 0; k < src.Channels(); ++k) {
        // The source is read back instead of repeating the counter formula, so the expectation
        // starts from what the element holds after being stored in its own type.
        const double expected = PlainExpected(s, d, ReadValue(src.At(index, k), s));
        EXPECT_TRUE(SameValue(ReadValue(dst.At(index, k), d), expected));
        memset(&written[dst.At(index, k) - dst.base], 1, kBaseBytes[d]);
      }
    });
    for (size_t i = 0; i < dst.span; ++i)
      if (written[i] == 0) {
        ASSERT_EQ(dst.base[i], 0xA5) << "byte " << i << " was written";
      }
  }
}

// Which active range a kernel reads: the source's for the multi-channel
// kernels, the destination's for the single-channel forms and the 4-D copy.
struct RangeRow {
  const char* name;
  std::vector<int> sizes;
  int src_code;
  int dst_code;
  // Names the one matrix whose active range the tests change. The other keeps its full range, so a
  // kernel that consulted the wrong side would convert elements and show up as a written
  // destination.
  bool range_on_source;
};

const RangeRow kRangeRows[] = {
    {"multi-channel", {3, 2}, Code(U8, 2), Code(S16, 2), true},
    {"single channel", {3, 2}, Code(U8), Code(S16), false},
    {"4-D copy", {3, 2, 1, 2}, Code(F32), Code(F32), false},
};

TEST_F(DataTypeConvertTest, ActiveLengthZeroWritesNothing) {
  for (const RangeRow& row : kRangeRows) {
    SCOPED_TRACE(row.name);
    Tensor src = Make(row.sizes, row.src_code);
    Tensor dst = Make(row.sizes, row.dst_code);
    // Source bytes of 1 convert to something other than the 0xA5 fill, so even a single converted
    // element would be seen by Untouched.
    memset(src.base, 1, src.span);
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(row.range_on_source ? src.matrix : dst.matrix, 0, 0, 0),
              0);
    // An empty range is a success with nothing to do, not an error: the result is 0.
    EXPECT_EQ(Dispatch(QVOP_MATRIX_TYPE_BASE(row.src_code), src.matrix, dst.matrix,
                       QVOP_MATRIX_TYPE_BASE(row.dst_code), 1.0f),
              0);
    EXPECT_TRUE(Untouched(dst));
  }
}

TEST_F(DataTypeConvertTest, ActiveStartNotZeroIsRefusedBeforeWriting) {
  for (const RangeRow& row : kRangeRows) {
    SCOPED_TRACE(row.name);
    Tensor src = Make(row.sizes, row.src_code);
    Tensor dst = Make(row.sizes, row.dst_code);
    memset(src.base, 1, src.span);
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(row.range_on_source ? src.matrix : dst.matrix, 0, 1, 2),
              0);
    // Clears earlier lines so that the check below covers this one call. The refusal is silent at
    // this level: the caller gets -1 and no log line.
    ClearLog();
    EXPECT_EQ(Dispatch(QVOP_MATRIX_TYPE_BASE(row.src_code), src.matrix, dst.matrix,
                       QVOP_MATRIX_TYPE_BASE(row.dst_code), 1.0f),
              -1);
    EXPECT_TRUE(Untouched(dst));
    EXPECT_TRUE(Lines().empty());
  }
}

TEST_F(DataTypeConvertTest, UnknownDestinationTypeIsRefused) {
  Tensor src = Vector(Code(U8), {1});
  Tensor dst = Make({1}, Code(U8));
  // One code just past the last base, 7, and a negative one, so both ends of the destination check
  // are tried.
  for (int type : {8, -3}) {
    // Cleared in each round, because exactly one line is expected per call.
    ClearLog();
    EXPECT_EQ(Dispatch(U8, src.matrix, dst.matrix, type, 1.0f), -3);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "Error");
    EXPECT_EQ(lines[0].function, "data_type_convert_srcT_dstp");
    EXPECT_EQ(lines[0].message, "invalid dst data type: " + std::to_string(type) + ".\n");
  }
  // Checked after both refusals, since neither may leave a trace in the same destination.
  EXPECT_TRUE(Untouched(dst));
}

// A destination element narrower than the source's would be written past
// its end: refused before anything is written, on every multi-channel road.
TEST_F(DataTypeConvertTest, NarrowerDestinationElementIsRefused) {
  const struct {
    Kernel kernel;
    // The scale-1 kernel has no factor argument, so its 1.0f matters just for the Dispatch call
    // further down, where it leads to the unscaled road; 0.5f leads to the scaled one.
    float factor;
  } kernels[] = {{Kernel::kCnScale1, 1.0f}, {Kernel::kCn, 0.5f}};
  for (const auto& k : kernels) {
    // What counts is the number of channels, not bytes. Three U8 channels take 3 bytes and two S16
    // channels take 4, so a comparison of element sizes in bytes would let this pair through and
    // the third value would run over the next element.
    Tensor src = Make({2, 3}, Code(U8, 3));
    Tensor dst = Make({2, 3}, Code(S16, 2));
    memset(src.base, 1, src.span);
    EXPECT_EQ(RunPair(k.kernel, U8, S16, src.matrix, dst.matrix, k.factor), -2);
    EXPECT_TRUE(Untouched(dst));
    EXPECT_EQ(Dispatch(U8, src.matrix, dst.matrix, S16, k.factor), -2);
    EXPECT_TRUE(Untouched(dst));
  }
}

// A matrix over device memory only has no host address to convert from or
// into: refused before anything is read or written.
TEST_F(DataTypeConvertTest, MissingHostAddressIsRefused) {
  alignas(8) static uint8_t device[128];
  // The tail of this list gives the sizes: one dimension uses {2}, four use {1, 1, 2, 2}. At most
  // 4 elements of 2 floats are 32 bytes, well inside the buffer.
  const int sizes[4] = {1, 1, 2, 2};
  for (int ndims : {1, 4}) {
    for (int channels : {1, 2}) {
      for (bool device_source : {true, false}) {
        SCOPED_TRACE(std::string(device_source ? "source" : "destination") + " on the device, " +
                     std::to_string(ndims) + " dimensions, " + std::to_string(channels) +
                     " channels");
        void* device_only = nullptr;
        ASSERT_EQ(QVOP_Matrix_Create2(&device_only, ndims, sizes + 4 - ndims, nullptr,
                                      Code(F32, channels), nullptr, device, QVOP_SYNC_FLAG_HW_DATA),
                  0);
        matrices_.push_back(device_only);
        // Confirms the condition under test. Were a host address present, the calls below would
        // simply convert and say nothing about the refusal.
        ASSERT_EQ(QVOP_Matrix_Ptr2(device_only, nullptr), nullptr);
        std::vector<int> host_sizes(sizes + 4 - ndims, sizes + 4);
        Tensor host = Make(host_sizes, Code(F32, channels));
        // The pattern differs from the 0xA5 fill of the host matrix, so bytes copied from host to
        // device would change it and be caught at the end of the round.
        memset(device, 0x5A, sizeof(device));
        void* src = device_source ? device_only : host.matrix;
        void* dst = device_source ? host.matrix : device_only;
        // Factor 1 and factor 2, into the same base and into S16, so copy, plain and scaled roads
        // must each refuse.
        for (float factor : {1.0f, 2.0f}) {
          EXPECT_EQ(Dispatch(F32, src, dst, F32, factor), -1);
          EXPECT_EQ(Dispatch(F32, src, dst, S16, factor), -1);
          // The one-channel kernels are also called without the dispatcher, because they look up
          // the addresses themselves and must refuse on their own.
          if (channels == 1) {
            EXPECT_EQ(RunPair(Kernel::kC1Scale1One, F32, F32, src, dst), -1);
            EXPECT_EQ(RunPair(Kernel::kC1, F32, S16, src, dst, factor), -1);
          }
        }
        if (ndims == 4 && channels == 1) {
          EXPECT_EQ(algutils::data_type_convert_c1_scale1_32f_4d(src, dst), -1);
        }
        EXPECT_TRUE(Untouched(host));
        for (uint8_t byte : device) ASSERT_EQ(byte, 0x5A);
      }
    }
  }
}

// ---- Seeded sweep against the oracle ---------------------------------------------

class SweepCase {
 public:
  // Keeps a reference, so the generator must outlive this object. It is shared with the caller,
  // whose shuffles draw from the same sequence; changing the order of draws anywhere changes the
  // later cases of that seed.
  explicit SweepCase(std::mt19937& rng) : rng_(rng) {}

  // Both ends are included: Pick(0, 3) == 0 holds in one draw of four.
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  // A source value of `base`: edge values, values around every
  // destination's range, and for floating types random bit patterns.
  double Value(int base) {
    static const double kEdges[] = {0,     -0.5,   0.5,     1.5,      -2.5,         127.5,
                                    255.5, -128.5, 65535.5, -32768.5, 2147483648.0, -2147483649.0,
                                    3.0e9, 1e300};
    // Of ten outcomes, three take an edge value, four a value within 80000 of zero, and three
    // depend on the base: random float bits, a random half code, or a whole number around the
    // 16-bit ranges.
    const int pick = Pick(0, 9);
    double v = 0;
    if (pick < 3) {
      v = kEdges[Pick(0, sizeof(kEdges) / sizeof(kEdges[0]) - 1)];
    } else if (pick < 7) {
      v = std::uniform_real_distribution<double>(-80000, 80000)(rng_);
      // Half of these draws are moved to a whole number or an exact half, since ties, where
      // rounding rules differ, would hardly come up from a continuous draw.
      if (Pick(0, 1) == 0) v = floor(v) + 0.5 * Pick(0, 1);
    } else if (base == F32 || base == F64) {
      v = FloatOf(std::uniform_int_distribution<uint32_t>()(rng_));
    } else if (base == F16) {
      v = HalfValue(static_cast<uint16_t>(Pick(0, 0xFFFF)));
    } else {
      v = Pick(-70000, 70000);
    }
    // Fits the value to an integer element: 127.5 for U8 becomes 127 and 1e300 becomes the highest
    // value. No NaN arrives here, because the branches that can produce one are taken for floating
    // bases alone.
    if (IsInteger(base)) return std::min(std::max(floor(v), Lowest(base)), Highest(base));
    // Floating values are reduced to what the element can hold, so 1e300 becomes infinity in 32F
    // and 16F but stays as it is for 64F.
    if (base == F32) return static_cast<float>(v);
    if (base == F16) return HalfValue(HalfOf(static_cast<float>(v)));
    return v;
  }

 private:
  std::mt19937& rng_;
};

class DataTypeConvertSweepTest : public DataTypeConvertTest {};

TEST_F(DataTypeConvertSweepTest, RandomPairsMatchTheOracle) {
  const float kFactors[] = {
      0.5f, 0.25f,  1.000005f,   1.00002f, 3.0f,
      0.1f, 256.0f, 1.0f / 4096, 2.0f,     std::numeric_limits<float>::quiet_NaN()};
  for (int round = 0; round < 300; ++round) {
    // A seed per round, printed on failure, lets one round be rebuilt without running the ones
    // before it.
    const uint32_t seed = 5150u + static_cast<uint32_t>(round);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    SweepCase draw(rng);
    const int s = draw.Pick(0, 7);
    const int d = draw.Pick(0, 7);
    const int channels = draw.Pick(1, 4);
    const int qs = draw.Pick(-3, 3);
    // The positions agree in at least a quarter of the rounds, which brings up equal codes and a
    // factor of exactly 1 far more often than two free draws would.
    int qd = draw.Pick(0, 3) == 0 ? qs : draw.Pick(-3, 3);
    int dst_channels = draw.Pick(0, 4) == 0 ? draw.Pick(1, 4) : channels;
    if (draw.Pick(0, 3) == 0) {  // equal codes
      // Aligns position and channels but not the base, so the whole codes match, and the copy or
      // equal-code rule applies, just when d happens to equal s.
      qd = qs;
      dst_channels = channels;
    }
    const int src_code = Code(s, channels, qs);
    const int dst_code = Code(d, dst_channels, qd);
    // Two rounds in three use the factor that the positions imply: from qs = 1 to qd = 3 it is 2^2
    // = 4. The others take one from the list whatever the positions say, including NaN and the two
    // values on either side of the tolerance around one.
    const float factor =
        draw.Pick(0, 2) == 0 ? kFactors[draw.Pick(0, 9)] : static_cast<float>(ldexp(1.0, qd - qs));
    const int ndims = draw.Pick(1, 5);
    std::vector<int> sizes(ndims);
    for (int& size : sizes) size = draw.Pick(1, 4);
    auto layout = [&](int element_bytes) -> std::vector<int> {
      // About a third of the matrices are left dense, which an empty step list stands for.
      if (draw.Pick(0, 2) == 0) return {};
      std::vector<int> order(ndims);
      for (int i = 0; i < ndims; ++i) order[i] = i;
      // Dimension 0 keeps its place at the front of the order and the rest are mixed. With one
      // dimension there is nothing after the first entry, and the shuffle does nothing.
      std::shuffle(order.begin() + 1, order.end(), rng);
      std::vector<int> pad(ndims);
      for (int& p : pad) {
        // The two draws stand in separate statements, which fixes their order. Inside one product
        // the compiler could evaluate them either way round, and a seed would not mean the same
        // layout everywhere.
        const int padded = draw.Pick(0, 2);
        p = padded * draw.Pick(0, 5);
      }
      return StepsFor(sizes, order, pad, element_bytes);
    };
    Tensor src = Make(sizes, src_code, layout(kBaseBytes[s] * channels));
    Tensor dst = Make(sizes, dst_code, layout(kBaseBytes[d] * dst_channels));
    // Anything from 0 to the full first size, so empty and partial ranges are part of the sweep.
    const int active = draw.Pick(0, sizes[0]);
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(src.matrix, 0, 0, active), 0);
    // Both matrices get the same range because the kernels differ in which one they read, as
    // kRangeRows records.
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(dst.matrix, 0, 0, active), 0);
    // The source is filled beyond the active part as well, so a walk that runs too far converts
    // real values and is caught by the untouched-byte check.
    ForEachIndex(sizes, [&](const int* index) {
      for (int k = 0; k < channels; ++k) WriteValue(src.At(index, k), s, draw.Value(s));
    });

    const int result = Dispatch(s, src.matrix, dst.matrix, d, factor);
    // The refusal for too few destination channels comes before the range is considered: -2 is
    // expected even when active is 0. A one-channel source cannot meet it, as a destination has at
    // least one channel.
    if (channels > 1 && dst_channels < channels) {
      EXPECT_EQ(result, -2);
      EXPECT_TRUE(Untouched(dst));
      continue;
    }
    ASSERT_EQ(result, 0);
    const Path path = PathOf(src_code, dst_code, factor);
    std::vector<int> counts = sizes;
    // Limits the index walk to the active part of dimension 0. Elements past it are left unmarked
    // and so must still carry the fill.
    counts[0] = active;
    std::vector<uint8_t> written(dst.span, 0);
    ForEachIndex(counts, [&](const int* index) {
      for (int k = 0; k < channels; ++k) {
        const uint8_t* from = src.At(index, k);
        uint8_t* to = dst.At(index, k);
        // Copies are compared as bytes, so NaN payloads and the sign of zero count. The other
        // rules are compared as values.
        if (path == Path::kCopy) {
          EXPECT_EQ(memcmp(from, to, kBaseBytes[s]), 0);
        } else {
          const double v = ReadValue(from, s);
          const double expected = Expected(path, s, d, v, factor);
          const double got = ReadValue(to, d);
          EXPECT_TRUE(SameValue(got, expected))
              << "pair " << s << " -> " << d << ", factor " << factor << ", value " << v << ": got "
              << got << ", expected " << expected;
        }
        memset(&written[to - dst.base], 1, kBaseBytes[d]);
      }
    });
    for (size_t i = 0; i < dst.span; ++i)
      if (written[i] == 0) {
        ASSERT_EQ(dst.base[i], 0xA5) << "byte " << i << " was written";
      }
  }
}

// ---- The plain unit's kernel -----------------------------------------------

// The kernel behind the public call of a handle over the plain unit alone.
class DataTypeConvertEntryTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // The lists are taken by value so that data() yields the writable pointer arrays the call
  // expects. One count is passed, that of src, so dst must hold at least as many entries.
  int Convert(std::vector<void*> src, std::vector<void*> dst) {
    return QVIVS_ALG_Utils_DataTypeConvert(handle_, src.data(), static_cast<uint32_t>(src.size()),
                                           dst.data());
  }
  // The kernel itself, for what the public checks refuse.
  int Kernel(std::vector<void*> src, std::vector<void*> dst) {
    // Calls the kernel with the platform's first unit and skips the checks of the public call, so
    // bad handles and unsupported types reach the kernel and its own codes come back.
    return algutils::DataTypeConvert_c(*platform_->units()[0], src.data(),
                                       static_cast<uint32_t>(src.size()), dst.data());
  }
  void ExpectLastLine(const std::string& function, const std::string& message) {
    const auto lines = Lines();
    // An assertion ends this helper before back() touches an empty list. It does not end the
    // calling test, which goes on with its next statement.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, "Error");
    EXPECT_EQ(lines.back().function, function);
    EXPECT_EQ(lines.back().message, message);
  }
};

TEST_F(DataTypeConvertEntryTest, ListPassedTwiceConvertsNothing) {
  // A scaled source would be refused if its item were looked at.
  Tensor a = Vector(Code(F32), {1, 2});
  // Makes an inspection visible: a source with scale 0.5 is refused with -1 and a log line, so the
  // result 0 and the empty log show that the items were not looked at.
  ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(a.matrix, 0.5f, 0), 0);
  std::vector<void*> list = {a.matrix};
  ClearLog();
  EXPECT_EQ(algutils::DataTypeConvert_c(*platform_->units()[0], list.data(), 1, list.data()), 0);
  EXPECT_EQ(QVIVS_ALG_Utils_DataTypeConvert(handle_, list.data(), 1, list.data()), 0);
  EXPECT_TRUE(Lines().empty());
}

// Equal codes over the same first element with the same steps: the item is
// skipped, whether the two handles are one or two views of one storage.
TEST_F(DataTypeConvertEntryTest, ItemThatIsItsOwnResultIsSkipped) {
  Tensor a = Vector(Code(F32), {1.5, -2});
  ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(a.matrix, 0.5f, 0), 0);  // would double the values
  void* view = nullptr;
  const int sizes[1] = {2};
  // A second handle over the same host bytes, with no steps given, so it is dense like the first.
  // It is a different pointer, and a test of handles alone would not recognise the item as its own
  // result.
  ASSERT_EQ(QVOP_Matrix_Create2(&view, 1, sizes, nullptr, Code(F32), a.base, nullptr,
                                QVOP_SYNC_FLAG_HOST_DATA),
            0);
  matrices_.push_back(view);
  Tensor b = Vector(Code(S16), {7, -7});
  Tensor c = Make({2}, Code(F32));
  ClearLog();
  // The lists are two separate arrays, so the shortcut for one list passed twice does not apply.
  // The first and third items are skipped, one through the view and one through the same handle,
  // while the middle one is converted.
  EXPECT_EQ(Convert({view, b.matrix, a.matrix}, {a.matrix, c.matrix, a.matrix}), 0);
  ExpectValues(a, {1.5, -2}, "the skipped item's destination");
  ExpectValues(c, {7, -7}, "the converted item");
  EXPECT_TRUE(Lines().empty());
}

TEST_F(DataTypeConvertEntryTest, UnreadableScaleStopsTheWalkWithItsCode) {
  for (bool bad_source : {true, false}) {
    SCOPED_TRACE(bad_source ? "source" : "destination");
    Tensor good = Vector(Code(U8), {1});
    Tensor out = Make({1}, Code(U8));
    Tensor later_src = Vector(Code(U8), {2});
    Tensor later_dst = Make({1}, Code(U8));
    void* bad = ops_test::not_a_handle;
    ClearLog();
    // The bad handle sits in the first item. Its code, -2, ends the walk at once, so the valid
    // second item stays unconverted, unlike a failed conversion, after which the walk goes on.
    EXPECT_EQ(Kernel({bad_source ? bad : good.matrix, later_src.matrix},
                     {bad_source ? out.matrix : bad, later_dst.matrix}),
              -2);
    ExpectLastLine("DataTypeConvert", std::string("Get ") + (bad_source ? "src" : "dst") +
                                          " matrix scale and bias failed! ret = -2 \n");
    EXPECT_TRUE(Untouched(later_dst));
  }
}

TEST_F(DataTypeConvertEntryTest, SourceScaleOrBiasIsRefusedAtOnce) {
  const struct {
    float scale;
    float bias;
  } rows[] = {{0.5f, 0}, {1, 1}};
  // A bias alone is enough for a refusal: the second row has scale 1 and bias 1.
  for (const auto& row : rows) {
    SCOPED_TRACE("scale " + std::to_string(row.scale) + " bias " + std::to_string(row.bias));
    Tensor src = Vector(Code(F32), {1});
    ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(src.matrix, row.scale, row.bias), 0);
    Tensor dst = Make({1}, Code(U8));
    Tensor later_src = Vector(Code(U8), {2});
    Tensor later_dst = Make({1}, Code(U8));
    ClearLog();
    // As with an unreadable scale, the first item ends the walk and the second destination keeps
    // its fill.
    EXPECT_EQ(Kernel({src.matrix, later_src.matrix}, {dst.matrix, later_dst.matrix}), -1);
    ExpectLastLine("DataTypeConvert", "Not support scale with src matrix! \n");
    EXPECT_TRUE(Untouched(dst));
    EXPECT_TRUE(Untouched(later_dst));
    // Through the handle the refusal becomes the dispatch's failure.
    ClearLog();
    // The public call gives -1 as well but logs two lines: the kernel's own message and then the
    // one from the dispatch over the units.
    EXPECT_EQ(Convert({src.matrix}, {dst.matrix}), -1);
    const std::vector<std::string> messages = Messages();
    EXPECT_EQ(messages, (std::vector<std::string>{"Not support scale with src matrix! \n",
                                                  "TRYALL_ACCUnit_CALL failed.\n"}));
  }
}

TEST_F(DataTypeConvertEntryTest, FixedPointPositionsGiveTheFactor) {
  struct Row {
    const char* name;
    int src_code;
    int dst_code;
    std::vector<double> in;
    std::vector<double> out;
  };
  // The factor is 2 to the power of destination position minus source position. Q0 into Q12
  // multiplies by 4096, so 1.5 becomes 6144; Q8 into Q0 divides by 256, so 384 becomes 1.5. From
  // S32 position 1 to 0 the factor is 0.5, and 1.5 is truncated to 1.
  const Row rows[] = {
      {"Q0 into Q12", Code(F32), Code(S32, 1, 12), {1.5}, {6144}},
      {"Q12 into Q0", Code(S32, 1, 12), Code(F32), {6144}, {1.5}},
      {"Q8 into Q0", Code(S16, 1, 8), Code(F32), {384, -1}, {1.5, -1.0 / 256}},
      {"32S truncates", Code(S32, 1, 1), Code(S32), {3, -3}, {1, -1}},
      // 2^-130 as 1 / 2^130: the division by infinity gives 0.
      {"shift beyond the float range", Code(F32, 1, 127), Code(F32, 1, -3), {ldexp(1.0, 120)}, {0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tensor src = Vector(row.src_code, row.in);
    Tensor dst = Make({static_cast<int>(row.in.size())}, row.dst_code);
    ASSERT_EQ(Convert({src.matrix}, {dst.matrix}), 0) << LastMessage();
    ExpectValues(dst, row.out, row.name);
  }
}

// A matrix of base type 8 cannot be made through the interface; the object
// itself can, as the kernel must cope with whatever it is handed.
TEST_F(DataTypeConvertEntryTest, UnknownBaseTypeFailsItsItemAndTheOthersAreConverted) {
  alignas(8) uint8_t storage[16] = {};
  // The object lives on the stack over storage, which is declared first and therefore outlives it.
  // It is not given to the fixture's list of matrices.
  SyncMatrix bogus(1, 4, 0, 8, storage, nullptr, QVOP_SYNC_FLAG_HOST_DATA);
  ASSERT_EQ(QVOP_Matrix_Type(&bogus), 8);
  for (bool quantised : {false, true}) {
    SCOPED_TRACE(quantised ? "quantising road" : "fixed-point road");
    Tensor out = Make({1, 4}, Code(U8));
    // A scale other than 1 on the destination moves the item to the quantising road. The default
    // scale leaves it on the fixed-point one, so both dispatchers meet the unknown type.
    if (quantised) {
      ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(out.matrix, 2.0f, 0), 0);
    }
    Tensor later_src = Vector(Code(U8), {9});
    Tensor later_dst = Make({1}, Code(S16));
    ClearLog();
    // The failing item first: a later success must not hide it.
    EXPECT_EQ(Kernel({&bogus, later_src.matrix}, {out.matrix, later_dst.matrix}), -3);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].function, "DataTypeConvert");
    // The two roads word the message alike except for a space before the line break, and the
    // comparison is exact.
    EXPECT_EQ(lines[0].message, quantised ? "invalid src data type: 8 or dst data type 0. \n"
                                          : "invalid src data type: 8 or dst data type 0.\n");
    EXPECT_TRUE(Untouched(out));
    ExpectValues(later_dst, {9}, "the item after the failed one");
  }
}

// An item whose data cannot be reached on the host fails; the others are
// still converted, and the first failure is the result.
TEST_F(DataTypeConvertEntryTest, ItemWithoutHostMemoryFailsAndTheOthersAreConverted) {
  alignas(8) static uint8_t device[16];
  const int sizes[1] = {2};
  void* device_only = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&device_only, 1, sizes, nullptr, Code(S16), nullptr, device,
                                QVOP_SYNC_FLAG_HW_DATA),
            0);
  matrices_.push_back(device_only);
  Tensor first_src = Vector(Code(U8), {3, 4});
  Tensor first_dst = Make({2}, Code(S16));
  Tensor out = Make({2}, Code(F32));
  Tensor later_src = Vector(Code(U8), {5, 6});
  Tensor later_dst = Make({2}, Code(S16));
  // The failing item stands between two good ones, so the test shows both that earlier work is
  // kept and that the walk continues. The final result is still -1, not the 0 of the last item.
  EXPECT_EQ(Kernel({first_src.matrix, device_only, later_src.matrix},
                   {first_dst.matrix, out.matrix, later_dst.matrix}),
            -1);
  ExpectValues(first_dst, {3, 4}, "before");
  EXPECT_TRUE(Untouched(out));
  ExpectValues(later_dst, {5, 6}, "after");
}

TEST_F(DataTypeConvertEntryTest, DispatchersRefuseUnknownTypes) {
  Tensor src = Vector(Code(U8), {1});
  Tensor dst = Make({1}, Code(U8));
  struct Row {
    // The function that must report the refusal. An unknown source is stopped in the outer
    // dispatcher; with source 0 that step passes and the inner one, chosen by source type, finds
    // the unknown destination.
    const char* function;
    const char* message;
    // The lambdas capture src and dst by reference, so the rows may be used just while those two
    // tensors live.
    std::function<int()> call;
  };
  const Row rows[] = {
      {"data_type_convert_srcp_dstp", "invalid src data type: 8.\n",
       [&] { return algutils::data_type_convert_srcp_dstp(src.matrix, 8, dst.matrix, 0, 1.0f); }},
      {"data_type_convert_srcT_dstp", "invalid dst data type: 9.\n",
       [&] { return algutils::data_type_convert_srcp_dstp(src.matrix, 0, dst.matrix, 9, 1.0f); }},
      {"data_type_convert_srcp_dstp_ext", "invalid src data type: 8.\n",
       [&] {
         return algutils::data_type_convert_srcp_dstp_ext(src.matrix, 8, dst.matrix, 0, 2.0f, 0);
       }},
      {"data_type_convert_srcT_dstp_ext", "invalid dst data type: 9.\n",
       [&] {
         return algutils::data_type_convert_srcp_dstp_ext(src.matrix, 0, dst.matrix, 9, 2.0f, 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.function);
    ClearLog();
    EXPECT_EQ(row.call(), -3);
    ExpectLastLine(row.function, row.message);
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_TRUE(Untouched(dst));
  }
}

TEST_F(DataTypeConvertEntryTest, OneChannelConvertersOfWideSources) {
  struct Row {
    const char* name;
    int src_code;
    int dst_code;
    std::vector<double> in;
    std::vector<double> out;
    // Distance in bytes between destination elements: 8 for 32S leaves 4 bytes free after each
    // value, and 16 for 64F leaves 8. The layouts then differ, so the values have to be moved one
    // by one.
    int dst_step = 0;  // 0: dense
  };
  const double k2m25 = ldexp(1.0, -25);
  const Row rows[] = {
      {"32S saturates", Code(S32), Code(U8), {300, -5}, {255, 0}},
      {"32S into 16S", Code(S32), Code(S16), {40000}, {32767}},
      {"32F rounds", Code(F32), Code(U8), {2.5, 254.6, -0.4, kNaN}, {3, 255, 0, 0}},
      {"32F negative half", Code(F32), Code(S8), {-0.5}, {-1}},
      {"32F into 32S",
       Code(F32),
       Code(S32),
       {3.0e9, 2147483648.0, -3.0e9},
       {kMax32, kMax32, kMin32}},
      {"32S into 32F", Code(S32), Code(F32), {16777217}, {16777216}},
      {"32F into 16F",
       Code(F32),
       Code(F16),
       {65519, 65520, k2m25, ldexp(1.0, -26)},
       {65504, kInf, k2m24, 0}},
      {"16F rounds", Code(F16), Code(U8), {0.5, -0.5}, {1, 0}},
      {"16F widens", Code(F16), Code(F32), {-k2m24}, {-k2m24}},
      // Exact where a pass through single precision would not be.
      {"32S copied between layouts",
       Code(S32),
       Code(S32),
       {16777217, -16777217},
       {16777217, -16777217},
       8},
      {"32S into 64F", Code(S32), Code(F64), {16777217}, {16777217}},
      {"64F copied between layouts", Code(F64), Code(F64), {0.1}, {0.1}, 16},
      {"64F scaled in double", Code(F64), Code(F64, 1, 1), {0.1}, {0.2}},
      {"64F rounds in double", Code(F64), Code(S32), {16777217.0, -2.5}, {16777217, -3}},
      {"64F narrows", Code(F64), Code(F32), {0.1}, {static_cast<float>(0.1)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int n = static_cast<int>(row.in.size());
    Tensor src = Vector(row.src_code, row.in);
    Tensor dst = Make({n}, row.dst_code,
                      row.dst_step == 0 ? std::vector<int>{} : std::vector<int>{row.dst_step});
    ASSERT_EQ(Convert({src.matrix}, {dst.matrix}), 0) << LastMessage();
    ExpectValues(dst, row.out, row.name);
  }
}

TEST_F(DataTypeConvertEntryTest, MultiChannelItemsAreConvertedWhole) {
  Tensor src = Make({2}, Code(F32, 3));
  Tensor dst = Make({2}, Code(U8, 3));
  // Each value goes into its own place in the 2 x 3 grid: 1.5 rounds to 2, -1 and 300 saturate to
  // 0 and 255, 0.49999997 stays below the tie and gives 0, 254.5 rounds to 255, and NaN gives 0.
  const double in[6] = {1.5, -1, 300, 0.49999997, 254.5, kNaN};
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k) WriteValue(src.At(&i, k), F32, in[i * 3 + k]);
  ASSERT_EQ(Convert({src.matrix}, {dst.matrix}), 0);
  ExpectValues(dst, {2, 0, 255, 0, 255, 0}, "three channels");
}

TEST_F(DataTypeConvertEntryTest, QuantisingRoad) {
  struct Row {
    const char* name;
    int src_code;
    int dst_code;
    float scale;
    float bias;
    std::vector<double> in;
    std::vector<double> out;
  };
  // Chosen so that the inverse of the scale rounds to 1 + 2^-23 in single precision. With v = 1 +
  // 2^-52, v x inverse minus (1 + 2^-23) is exactly 2^-52 + 2^-75. Rounding the product before the
  // sum would lose the 2^-75.
  const float below_one = 1.0f - static_cast<float>(ldexp(1.0, -23));
  const double above_one = 1.0 + ldexp(1.0, -23);
  // The rule is v x (1 / scale) + bias, then the usual store. With scale 0.5 and bias 3, 1.25
  // gives 5.5, hence 6, and -10 gives -17, which is 0 in U8. With scale 0 the inverse is infinite:
  // 3 saturates to 255, -3 to 0, and 0 x infinity is NaN, stored as 0.
  const Row rows[] = {
      // The destination's fixed-point position plays no part here.
      {"scale and bias", Code(F32), Code(U8, 1, 4), 0.5f, 3, {1.25, -10}, {6, 0}},
      {"into 8S", Code(F32), Code(S8), 0.5f, 3, {-10}, {-17}},
      {"zero point", Code(F32), Code(S8), 4, -128, {1000, 2000}, {122, 127}},
      {"integer source", Code(S16), Code(S8), 2, 0, {-3}, {-2}},
      {"half away", Code(F32), Code(U8), 1, 0.5f, {1.0}, {2}},
      {"64F in double",
       Code(F64),
       Code(S32),
       1,
       0.5f,
       {2147483646.1, 2147483647.2, 16777216.0},
       {kMax32, kMax32, 16777217}},
      {"NaN into an integer", Code(F32), Code(U8), 2, 0, {kNaN}, {0}},
      {"NaN into 16F", Code(F32), Code(F16), 2, 0, {kNaN}, {kNaN}},
      {"scale 0", Code(F32), Code(U8), 0, 0, {3, -3, 0}, {255, 0, 0}},
      // One rounding: 3 x (float)(1/3) - 1 is 2^-25, not the 0 of two.
      {"fused in single precision", Code(F32), Code(F32), 3, -1, {3}, {ldexp(1.0, -25)}},
      {"fused in double precision",
       Code(F64),
       Code(F64),
       below_one,
       -static_cast<float>(above_one),
       {1.0 + ldexp(1.0, -52)},
       {ldexp(1.0, -52) + ldexp(1.0, -75)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tensor src = Vector(row.src_code, row.in);
    Tensor dst = Make({static_cast<int>(row.in.size())}, row.dst_code);
    // The scale and bias of the destination choose this road and must be in place before the call;
    // on the source they would be refused.
    ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(dst.matrix, row.scale, row.bias), 0);
    ASSERT_EQ(Convert({src.matrix}, {dst.matrix}), 0) << LastMessage();
    ExpectValues(dst, row.out, row.name);
  }
  // Every channel of a multi-channel source.
  Tensor src = Make({2}, Code(U8, 3));
  Tensor dst = Make({2}, Code(S16, 3));
  ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(dst.matrix, 0.5f, 0), 0);
  // The six values 1 to 6 are told apart by position, and scale 0.5 doubles them, so a missed or
  // repeated channel shows as a wrong number.
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k) WriteValue(src.At(&i, k), U8, i * 3 + k + 1);
  ASSERT_EQ(Convert({src.matrix}, {dst.matrix}), 0);
  ExpectValues(dst, {2, 4, 6, 8, 10, 12}, "three channels");
}

// Without a bias the quantising road rounds the product once, exactly as
// the fused rule does: the same value, and +0 for a zero times a negative
// factor, on every integer source into floating and integer destinations.
TEST_F(DataTypeConvertEntryTest, UnbiasedQuantisingMatchesTheFusedRuleBitForBit) {
  // The scales reach the ends of the float range. The inverse of 3e38f is subnormal, 1e-30f sends
  // large inputs toward 1e39 or infinity once they are big enough, and 0.0f makes the inverse
  // infinite, so that a 0 input becomes NaN.
  const float kScales[] = {255.0f, 1.0f / 255, -3.0f, -0.1f, 1e-30f, 3e38f, -3e38f, 0.0f};
  const int kSources[] = {U8, S8, U16, S16, S32};
  const int kDestinations[] = {F32, F16, U8, S16, S32};
  std::mt19937 rng(9204);
  for (int s : kSources) {
    std::vector<double> values = {0, Lowest(s), Highest(s), 1, -1};
    // Keeps 0, the lowest and the highest value. An unsigned element cannot hold -1; the 1 before
    // it is dropped too.
    if (!IsSignedBase(s)) values.resize(3);
    std::uniform_real_distribution<double> draw(Lowest(s), Highest(s));
    for (int i = 0; i < 256; ++i)
      values.push_back(kBaseBytes[s] == 1 ? Lowest(s) + i : floor(draw(rng)));
    for (int d : kDestinations)
      for (float scale : kScales) {
        SCOPED_TRACE(std::to_string(s) + " -> " + std::to_string(d) + ", scale " +
                     std::to_string(scale));
        Tensor src = Vector(Code(s), values);
        Tensor dst = Make({static_cast<int>(values.size())}, Code(d));
        ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(dst.matrix, scale, 0.0f), 0);
        ASSERT_EQ(Convert({src.matrix}, {dst.matrix}), 0) << LastMessage();
        const float inv = 1.0f / scale;
        for (int i = 0; i < static_cast<int>(values.size()); ++i) {
          // The + 0.0f in the fused step decides the sign of zero: 0 x (-1/3) is -0, and -0 + 0 is
          // +0. A plain product would leave -0 in a floating destination.
          const double want =
              Store(d, fmaf(static_cast<float>(values[i]), inv, 0.0f), false, false);
          ASSERT_TRUE(SameValue(ReadValue(dst.At(&i, 0), d), want)) << "value " << values[i];
        }
      }
  }
}

// Bytes into floats in runs of every length around the wide steps (dense
// matrices are one run, padded destination rows one run a row), one and
// three channels, on the quantising road and the fixed-point road (scale 1):
// every value v x (1 / scale) rounded once, +0 for a zero times a negative
// factor, and nothing past a row written.
TEST_F(DataTypeConvertEntryTest, ByteRunsIntoFloatsOfEveryLengthMatchTheRule) {
  std::mt19937 rng(2111);
  for (int channels : {1, 3})
    for (int cols = 1; cols <= 72; ++cols)
      for (bool padded : {false, true})
        for (float scale : {255.0f, 1.0f, -7.0f}) {
          SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(cols) +
                       " columns, scale " + std::to_string(scale) + (padded ? ", padded" : ""));
          // A destination element is one 4-byte float per channel. The padded row step adds 8
          // bytes to cols * element, which gives each row a run of its own.
          const int rows = 3, element = 4 * channels;
          Tensor src = Make({rows, cols}, Code(U8, channels));
          Tensor dst = padded
                           ? Make({rows, cols}, Code(F32, channels), {cols * element + 8, element})
                           : Make({rows, cols}, Code(F32, channels));
          std::vector<double> values;
          ForEachIndex(src.sizes, [&](const int* index) {
            for (int k = 0; k < channels; ++k) {
              // Zero is drawn on purpose about one time in four, since it is the value that shows
              // the sign rule under the scale -7.
              values.push_back(static_cast<double>(rng() % 4 == 0 ? 0 : rng() & 0xFF));
              WriteValue(src.At(index, k), U8, values.back());
            }
          });
          // Scale 1 with bias 0 is the same as no quantising, so that turn of the loop goes the
          // fixed-point road. The expected formula still holds, because the inverse is 1.
          ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(dst.matrix, scale, 0.0f), 0);
          ASSERT_EQ(Convert({src.matrix}, {dst.matrix}), 0) << LastMessage();
          const float inv = 1.0f / scale;
          std::vector<double> want;
          for (double v : values) want.push_back(fmaf(static_cast<float>(v), inv, 0.0f));
          ExpectValues(dst, want, "converted values");
          // The gaps between padded rows keep their bytes.
          for (int r = 0; padded && r + 1 < rows; ++r) {
            // Starts from the last element of row r, and one element further lie the 8 padding
            // bytes. The loop leaves out the final row, after which no gap has to exist.
            const int last[2] = {r, cols - 1};
            const uint8_t* gap = dst.At(last, 0) + element;
            for (int b = 0; b < 8; ++b)
              ASSERT_EQ(gap[b], 0xA5) << "row " << r << " padding byte " << b;
          }
        }
}

// With a bias, 8-bit sources: every one of the 256 values into every
// destination type through the fused rule, for scales and biases whose sums
// round (halfway cases included), overflow, or are NaN.
TEST_F(DataTypeConvertEntryTest, BiasedQuantisingOfEveryByteMatchesTheFusedRule) {
  struct Pair {
    float scale, bias;
  };
  // The pairs aim at the sum. Bias 16777216 lies where floats are 2 apart, so small products get
  // rounded away or up; scale 3e-38f has an inverse near 3.3e37, so 127 overflows to infinity;
  // scale 0 turns 0 into NaN; and a NaN bias spoils each result.
  const Pair kPairs[] = {{255.0f, -0.5f}, {1.0f / 255, 0.25f}, {-3.0f, 100.5f},
                         {0.1f, -12.75f}, {3e-38f, 1.0f},      {7.0f, 16777216.0f},
                         {1.0f, -128.5f}, {0.0f, 1.0f},        {2.0f, NAN}};
  const int kDestinations[] = {U8, S8, U16, S16, S32, F32, F64, F16};
  for (int s : {U8, S8}) {
    std::vector<double> values;
    for (int v = 0; v < 256; ++v) values.push_back(Lowest(s) + v);
    for (int d : kDestinations)
      for (const Pair& pair : kPairs) {
        SCOPED_TRACE(std::to_string(s) + " -> " + std::to_string(d) + ", scale " +
                     std::to_string(pair.scale) + " bias " + std::to_string(pair.bias));
        // Padded rows as well as one packed run (two destinations).
        for (int rows : {1, 16}) {
          // The 16-row layout is run for F32 and U8 destinations alone; the other six types are
          // checked on the single packed run.
          if (rows > 1 && d != F32 && d != U8) continue;
          const int cols = 256 / rows;
          Tensor src = rows == 1 ? Vector(Code(s), values) : Make({rows, cols}, Code(s));
          if (rows > 1)
            for (int i = 0; i < 256; ++i) {
              // Value i goes to row i / cols and column i % cols: with 16 columns, number 35 lands
              // in row 2, column 3. The check below finds it by the same formula.
              int index[2] = {i / cols, i % cols};
              WriteValue(src.At(index, 0), s, values[i]);
            }
          Tensor dst = rows == 1
                           ? Make({256}, Code(d))
                           : Make({rows, cols}, Code(d), {cols * kBaseBytes[d] + 8, kBaseBytes[d]});
          ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(dst.matrix, pair.scale, pair.bias), 0);
          ASSERT_EQ(Convert({src.matrix}, {dst.matrix}), 0) << LastMessage();
          const float inv = 1.0f / pair.scale;
          for (int i = 0; i < 256; ++i) {
            const float fused = fmaf(static_cast<float>(values[i]), inv, pair.bias);
            // The fused step is taken in single precision even for a 64F destination, because the
            // source is a byte; the float result is then widened unchanged.
            const double want =
                d == F64 ? static_cast<double>(fmaf(static_cast<float>(values[i]), inv, pair.bias))
                         : Store(d, fused, false, false);
            int index[2] = {i / cols, i % cols};
            const uint8_t* at = rows == 1 ? dst.At(&i, 0) : dst.At(index, 0);
            ASSERT_TRUE(SameValue(ReadValue(at, d), want)) << "value " << values[i];
          }
        }
      }
  }
}

// On [SoC, NEON, C] the list converts whichever unit is preferred: the SoC
// unit runs the plain kernel, the NEON unit declines the quantised item and
// a unit with the plain kernel redoes the list.
TEST_F(DataTypeConvertEntryTest, EveryUnitOfTheChipPlatformConverts) {
  ExpectEveryChipUnitRuns<algutils::Op::DataTypeConvert>(
      &algutils::DataTypeConvert_c, [&](void* chip) {
        // The list mixes the roads: a fixed-point item (384 / 256 = 1.5), a three-channel picture
        // without a factor, and a quantised item where 1.0 divided by 1/255 gives 255.
        Tensor q8 = Vector(Code(S16, 1, 8), {384, -128});
        Tensor wide = Make({2}, Code(F32));
        Tensor picture = Make({2}, Code(U8, 3));
        Tensor planes = Make({2}, Code(F32, 3));
        for (int i = 0; i < 2; ++i)
          for (int k = 0; k < 3; ++k) WriteValue(picture.At(&i, k), U8, 100 * k + i);
        Tensor quantised = Make({2}, Code(U8));
        EXPECT_EQ(QVOP_Matrix_SetScaleAndBias(quantised.matrix, 1.0f / 255, 0), 0);
        Tensor unit_range = Vector(Code(F32), {0, 1.0});
        ClearLog();
        std::vector<void*> src = {q8.matrix, picture.matrix, unit_range.matrix};
        std::vector<void*> dst = {wide.matrix, planes.matrix, quantised.matrix};
        // The values are checked here, and the result is handed back to the helper, which runs
        // this body for the units of the chip handle.
        const int result = QVIVS_ALG_Utils_DataTypeConvert(chip, src.data(), 3, dst.data());
        ExpectValues(wide, {1.5, -0.5}, "Q8 into 32F");
        ExpectValues(planes, {0, 100, 200, 1, 101, 201}, "picture into 32F");
        ExpectValues(quantised, {0, 255}, "32F into 8U");
        return result;
      });
}

// Seeded lists of items through the public call: every destination equals
// the oracle, or the result is -2 (a refused call: a size the check does
// not take, or a destination of fewer channels than its source) with
// nothing written.
TEST_F(DataTypeConvertEntryTest, RandomListsThroughTheHandleMatchTheOracle) {
  const float kScales[] = {0.5f, 4.0f, 1.0f / 255, 3.0f, 0.0f, 1.0f};
  const float kBiases[] = {0.0f, 3.0f, -128.0f, 0.5f};
  for (int round = 0; round < 120; ++round) {
    const uint32_t seed = 7310u + static_cast<uint32_t>(round);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    SweepCase draw(rng);
    struct Item {
      Tensor src;
      Tensor dst;
      int channels;
      float scale;
      float bias;
      std::vector<uint8_t> before;
    };
    std::vector<Item> items;
    const int count = draw.Pick(1, 3);
    // One unsuitable item condemns the whole list: the call gives -2 and the good items next to it
    // are not converted either.
    bool refused_call = false;
    for (int n = 0; n < count; ++n) {
      const int s = draw.Pick(0, 7);
      const int d = draw.Pick(0, 7);
      const int channels = draw.Pick(1, 3);
      const int dst_channels = draw.Pick(0, 5) == 0 ? draw.Pick(1, 3) : channels;
      const int qs = draw.Pick(-3, 3);
      const int qd = draw.Pick(-3, 3);
      const int ndims = draw.Pick(1, 4);
      std::vector<int> sizes(ndims);
      for (int& size : sizes) size = draw.Pick(1, 4);
      std::vector<int> dst_sizes = sizes;
      // Makes the last size differ between source and destination, in about one item of ten with
      // more than one dimension.
      if (ndims > 1 && draw.Pick(0, 9) == 0) {  // the public check refuses the call
        dst_sizes[ndims - 1] += 1;
        refused_call = true;
      }
      std::vector<int> padded;
      if (draw.Pick(0, 1) == 0) {
        std::vector<int> order(ndims);
        for (int i = 0; i < ndims; ++i) order[i] = i;
        std::vector<int> pad(ndims, 0);
        pad[ndims - 1] = draw.Pick(1, 4);
        // Steps are built from dst_sizes, not sizes, so a destination that was made larger for the
        // refusal case still gets a valid layout.
        padded = StepsFor(dst_sizes, order, pad, kBaseBytes[d] * dst_channels);
      }
      Item item{Make(sizes, Code(s, channels, qs)),
                Make(dst_sizes, Code(d, dst_channels, qd), padded),
                channels,
                1.0f,
                0.0f,
                {}};
      // A third of the items receive a drawn scale and bias. The draw can also be 1 and 0, which
      // is no quantising, so the check further down looks at the values and not at whether they
      // were set.
      if (draw.Pick(0, 2) == 0) {
        item.scale = kScales[draw.Pick(0, 5)];
        item.bias = kBiases[draw.Pick(0, 3)];
        ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(item.dst.matrix, item.scale, item.bias), 0);
      }
      ForEachIndex(sizes, [&](const int* index) {
        for (int k = 0; k < channels; ++k) WriteValue(item.src.At(index, k), s, draw.Value(s));
      });
      // Covers one-channel sources without a special case, since a destination has one channel or
      // more.
      if (dst_channels < channels) refused_call = true;
      item.before.assign(item.dst.base, item.dst.base + item.dst.span);
      items.push_back(std::move(item));
    }
    std::vector<void*> src;
    std::vector<void*> dst;
    for (const Item& item : items) {
      src.push_back(item.src.matrix);
      dst.push_back(item.dst.matrix);
    }
    const int result = Convert(src, dst);
    if (refused_call) {
      EXPECT_EQ(result, -2);
      for (const Item& item : items) EXPECT_TRUE(Untouched(item.dst));
      continue;
    }
    EXPECT_EQ(result, 0) << LastMessage();
    for (const Item& item : items) {
      const int s = item.src.Base();
      const int d = item.dst.Base();
      const bool quantised = item.scale != 1.0f || item.bias != 0.0f;
      const int qs = QVOP_MATRIX_TYPE_QVAL(item.src.code);
      const int qd = QVOP_MATRIX_TYPE_QVAL(item.dst.code);
      // A falling position is expressed as one over a power of two, the way the kernel forms it.
      // From qs = 3 to qd = 1 this is 1 / 4 = 0.25. Positions here differ by at most 6, so both
      // forms are exact.
      const float factor = qs >= qd ? 1.0f / std::ldexp(1.0f, qs - qd) : std::ldexp(1.0f, qd - qs);
      const Path path = PathOf(item.src.code, item.dst.code, factor);
      // A scale of 0 gives an infinite inverse, which carries on into the expected value: infinity
      // with the sign of v, or NaN for v = 0.
      const float inv = 1.0f / item.scale;
      std::vector<uint8_t> written(item.dst.span, 0);
      ForEachIndex(item.src.sizes, [&](const int* index) {
        for (int k = 0; k < item.channels; ++k) {
          const uint8_t* from = item.src.At(index, k);
          const uint8_t* to = item.dst.At(index, k);
          const double v = ReadValue(from, s);
          if (!quantised && path == Path::kCopy) {
            EXPECT_EQ(memcmp(from, to, kBaseBytes[s]), 0);
          } else {
            // Three cases: an unquantised item follows its Path; a quantised 64F source is fused
            // in double precision, with the single-precision inverse widened; the remaining
            // sources are fused in single precision. The wide flag of Store follows the same
            // split.
            const double expected =
                !quantised ? Expected(path, s, d, v, factor)
                : s == F64 ? Store(d, fma(v, static_cast<double>(inv), item.bias), true, false)
                           : Store(d, fmaf(static_cast<float>(v), inv, item.bias), false, false);
            EXPECT_TRUE(SameValue(ReadValue(to, d), expected))
                << s << " -> " << d << (quantised ? " quantised" : "") << ", value " << v;
          }
          memset(&written[to - item.dst.base], 1, kBaseBytes[d]);
        }
      });
      // Padding bytes and surplus destination channels were not marked above and must still hold
      // the fill.
      for (size_t i = 0; i < item.dst.span; ++i) {
        if (written[i] == 0) {
          ASSERT_EQ(item.dst.base[i], 0xA5) << "byte " << i << " was written";
        }
      }
    }
  }
}

}  // namespace datatype_convert_test
