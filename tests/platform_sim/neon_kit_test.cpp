// The NEON arithmetic kit stand-in: every pair of its conversions and its
// adds against a reference written from the kit's contract, on blocks of
// any width (vector body and tail), padded strides and unaligned starts,
// with the bytes around each row checked; and its call log.
#include "platform_sim/neon_kit.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform_sim/sim_control.h"

namespace neon_kit_test {

namespace sim = platform_sim;

// Every type is handled as a plain int holding its neon_kit_type_e value, and that int indexes the
// tables below. Their entries must therefore stay in the enum's order; a swapped pair would give
// blocks the wrong element size or the reference the wrong bounds.
constexpr int kTypes = 6;
constexpr int kBytes[kTypes] = {1, 1, 2, 2, 4, 4};
const char* const kNames[kTypes] = {"8U", "8S", "16U", "16S", "32S", "32F"};
// Saturation bounds per type. The 32F entries are unused fillers: Store and Draw branch on 32F
// before they look here. The other bounds fit a double exactly, 2147483647 included, which a float
// could not hold.
constexpr double kLow[kTypes] = {0, -128, 0, -32768, -2147483648.0, 0};
constexpr double kHigh[kTypes] = {255, 127, 65535, 32767, 2147483647.0, 0};
constexpr uint8_t kFill = 0xA5;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

neon_kit_type_e KitType(int t) { return static_cast<neon_kit_type_e>(t); }

// Loads one element as a double, which holds every value of the six types exactly, so comparing
// two reads loses nothing. Wider types go through memcpy because a block may start at an address
// that is not a multiple of the element size.
double Read(const uint8_t* at, int type) {
  switch (type) {
    case NEON_KIT_8U:
      return *at;
    case NEON_KIT_8S:
      // The byte is reinterpreted as signed before widening: 0xFF reads as -1, not 255.
      return static_cast<int8_t>(*at);
    case NEON_KIT_16U: {
      uint16_t v;
      memcpy(&v, at, 2);
      return v;
    }
    case NEON_KIT_16S: {
      int16_t v;
      memcpy(&v, at, 2);
      return v;
    }
    case NEON_KIT_32S: {
      int32_t v;
      memcpy(&v, at, 4);
      return v;
    }
    default: {
      float v;
      memcpy(&v, at, 4);
      return v;
    }
  }
}

// Stores v without saturating. An integer type needs a v within its range, as converting an
// out-of-range double to an integer is undefined in C++. Draw and the literal rows in the tests
// keep to that.
void Write(uint8_t* at, int type, double v) {
  switch (type) {
    case NEON_KIT_8U:
      *at = static_cast<uint8_t>(v);
      break;
    // The value passes through int8_t first because a negative double has no defined conversion to
    // uint8_t: -1 becomes int8_t -1, then the byte 0xFF.
    case NEON_KIT_8S:
      *at = static_cast<uint8_t>(static_cast<int8_t>(v));
      break;
    case NEON_KIT_16U: {
      const uint16_t x = static_cast<uint16_t>(v);
      memcpy(at, &x, 2);
      break;
    }
    case NEON_KIT_16S: {
      const int16_t x = static_cast<int16_t>(v);
      memcpy(at, &x, 2);
      break;
    }
    case NEON_KIT_32S: {
      const int32_t x = static_cast<int32_t>(v);
      memcpy(at, &x, 4);
      break;
    }
    default: {
      const float x = static_cast<float>(v);
      memcpy(at, &x, 4);
      break;
    }
  }
}

// ---- Reference: the contract ------------------------------------------------

// A single-precision or exact value into `type`: toward zero, saturated,
// NaN 0.
double Store(int type, double t) {
  if (type == NEON_KIT_32F) return static_cast<float>(t);
  // NaN has to be caught before the clamp: it compares false with both bounds and would come out
  // of the last line unchanged.
  if (isnan(t)) return 0;
  // Truncating -0.5 gives -0.0, and adding 0.0 turns that into +0.0. SameValue compares sign bits
  // and an integer read back as 0 is +0.0, so without the addition small negative inputs would
  // count as mismatches.
  const double whole = trunc(t) + 0.0;  // -0 stores as 0
  // Clamping after truncation also covers the infinities, which trunc leaves as they are. For 8U,
  // 300.0 becomes 255 and -3.0 becomes 0.
  return whole < kLow[type] ? kLow[type] : whole > kHigh[type] ? kHigh[type] : whole;
}

// The source value arrives as an exact double, so an integer to integer conversion never passes
// through single precision: 32S 70000 to 16S is clamped straight to 32767. Only a 32F destination
// rounds to float.
double ConvertRef(int d, double v) {
  if (d == NEON_KIT_32F) return static_cast<float>(v);
  return Store(d, v);
}

// Source, alpha and beta are narrowed to float before the arithmetic, then the product and the sum
// are each rounded. A 32S source of 2147483647 becomes 2147483648 as a float; with alpha 1 and
// beta 0, Store brings it back to 2147483647 for a 32S result.
double ScaledRef(int d, double v, double alpha, double beta) {
  const float product = static_cast<float>(v) * static_cast<float>(alpha);
  const float sum = product + static_cast<float>(beta);
  return Store(d, sum);
}

// Stricter than == in one way and looser in another: 0.0 and -0.0 differ, while any NaN matches
// any other NaN, whatever its payload bits.
bool SameValue(double got, double want) {
  if (isnan(want)) return isnan(got);
  return got == want && signbit(got) == signbit(want);
}

// ---- Blocks -------------------------------------------------------------------

// A block of `type` with `pad` spare bytes after each row and `offset`
// bytes before the first element; every byte starts as kFill.
struct Block {
  int type = 0;
  int width = 0;
  int height = 0;
  // Distance between row starts in bytes, not elements. It must stay declared before bytes,
  // because members are initialised in declaration order and the size of bytes is computed from
  // stride.
  size_t stride = 0;
  size_t offset = 0;
  std::vector<uint8_t> bytes;

  // Five 16S elements with pad 3 give a stride of 5 * 2 + 3 = 13. The 16 bytes added after the
  // last row keep a small overrun inside the vector, where OnlyElementsWritten can find it.
  Block(int t, int w, int h, size_t pad, size_t start)
      : type(t),
        width(w),
        height(h),
        stride(static_cast<size_t>(w) * kBytes[t] + pad),
        offset(start),
        bytes(start + stride * static_cast<size_t>(h) + 16, kFill) {}
  uint8_t* At(int x, int y) { return bytes.data() + offset + y * stride + x * kBytes[type]; }
  uint8_t* First() { return At(0, 0); }
  // Whether every byte outside the elements still holds kFill.
  bool OnlyElementsWritten() const {
    for (size_t i = 0; i < bytes.size(); ++i) {
      // The lead-in bytes are checked on their own because i - offset is unsigned and would wrap
      // to a huge number for them.
      if (i < offset) {
        if (bytes[i] != kFill) return false;
        continue;
      }
      const size_t in_block = i - offset;
      const size_t row = in_block / stride;
      const size_t column = in_block % stride;
      // With stride 13 and five 16S elements, columns 0 to 9 are elements and 10 to 12 are
      // padding. The 16 trailing bytes fall in a row at or past height, so they count as outside
      // too. The division above needs a stride above 0, which a width of at least 1 ensures.
      const bool element =
          row < static_cast<size_t>(height) && column < static_cast<size_t>(width) * kBytes[type];
      if (!element && bytes[i] != kFill) return false;
    }
    return true;
  }
};

// Values that reach the saturation bounds, fractions, halves and (for 32F)
// NaN and infinities; magnitudes of 32F values stay at 1/1024 or more so no
// product below comes near the subnormal range.
double Draw(std::mt19937& rng, int type) {
  std::uniform_int_distribution<int> pick(0, 9);
  // Integer types get their lowest value in about a tenth of the draws and their highest in
  // another tenth, since a plain uniform draw over 32S would almost never hit a bound. Truncating
  // the rest keeps them whole and in range for Write.
  if (type != NEON_KIT_32F) {
    const int choice = pick(rng);
    if (choice == 0) return kLow[type];
    if (choice == 1) return kHigh[type];
    std::uniform_real_distribution<double> any(kLow[type], kHigh[type]);
    return trunc(any(rng));
  }
  switch (pick(rng)) {
    case 0: {
      // 2147483648 is the first value above the 32S range, and -2147483904 is the nearest float
      // below it, as floats of that size are 256 apart. Both, and 3e9, are exact in single
      // precision, so storing them changes nothing.
      const double specials[] = {kNaN, kInf, -kInf, 0.0, -0.0, 2147483648.0, -2147483904.0, 3e9};
      return specials[std::uniform_int_distribution<int>(0, 7)(rng)];
    }
    case 1:
      // Exact halves, up to 70000.5 in size, which a float still holds. They tell truncation from
      // rounding and also go beyond the 8-bit and 16-bit ranges.
      return std::uniform_int_distribution<int>(-70000, 70000)(rng) + 0.5;
    case 2:
      // At most 300/1024 in size, so a plain conversion to an integer type must give 0 from either
      // side of zero.
      return std::uniform_int_distribution<int>(-300, 300)(rng) / 1024.0;
    default:
      return static_cast<float>(std::uniform_real_distribution<double>(-70000, 70000)(rng));
  }
}

struct Shape {
  int width;
  int height;
  size_t src_pad;
  size_t dst_pad;
  size_t src_offset;
  size_t dst_offset;
};

// Widths 1..33 (vector steps of eight and every tail), heights 1..3,
// padded rows and starts off the element alignment.
std::vector<Shape> Shapes() {
  // Paddings and offsets are in bytes and vary with width and height, so source and destination
  // rarely share a layout. Width 8 with height 2 gives source padding 6, destination padding 1,
  // source offset 2 and destination offset 1.
  std::vector<Shape> shapes;
  for (int width = 1; width <= 33; ++width)
    for (int height = 1; height <= 3; ++height)
      shapes.push_back({width, height, static_cast<size_t>(height * 3),
                        static_cast<size_t>(width % 7), static_cast<size_t>(width % 3),
                        static_cast<size_t>(height == 2 ? 1 : 0)});
  return shapes;
}

// Runs `call` on blocks filled with drawn values and compares each element
// with `expected` of its source value.
template <typename Call, typename Expected>
void SweepPair(int s, int d, uint32_t seed, const Call& call, const Expected& expected) {
  // One generator runs through all shapes, so the data of a failing shape depends on the shapes
  // drawn before it. To reproduce a failure, run the whole sweep with its seed.
  std::mt19937 rng(seed);
  for (const Shape& shape : Shapes()) {
    Block src(s, shape.width, shape.height, shape.src_pad, shape.src_offset);
    Block dst(d, shape.width, shape.height, shape.dst_pad, shape.dst_offset);
    for (int y = 0; y < shape.height; ++y)
      for (int x = 0; x < shape.width; ++x) Write(src.At(x, y), s, Draw(rng, s));
    // The copy covers padding and lead-in bytes as well as elements, so a stray write anywhere in
    // the source buffer is noticed.
    const std::vector<uint8_t> source_before = src.bytes;
    call(src, dst);
    // A failing ASSERT returns from this function only. The caller's loop goes on to the next
    // pair, so one run can report several broken pairs.
    ASSERT_EQ(src.bytes, source_before) << "source changed";
    ASSERT_TRUE(dst.OnlyElementsWritten())
        << "width " << shape.width << " height " << shape.height << ": a byte outside the rows";
    for (int y = 0; y < shape.height; ++y)
      for (int x = 0; x < shape.width; ++x) {
        // The expected result is worked out from what the block holds, not from the drawn double,
        // so any narrowing done by Write cannot cause a false mismatch.
        const double v = Read(src.At(x, y), s);
        const double want = expected(v);
        const double got = Read(dst.At(x, y), d);
        ASSERT_TRUE(SameValue(got, want))
            << kNames[s] << " -> " << kNames[d] << " seed " << seed << " width " << shape.width
            << " (" << x << ", " << y << "): " << v << " gave " << got << ", expected " << want;
      }
  }
}

neon_kit_size_t SizeOf(const Block& b) { return {b.width, b.height}; }

class NeonKitTest : public ::testing::Test {
 protected:
  // The call log and its total outlive a single test. Tests that check exact counts, such as the
  // four calls in LogRecordsEveryCallUntilReset, need them empty at the start.
  void SetUp() override { sim::reset(); }
  void TearDown() override { sim::reset(); }
};

TEST_F(NeonKitTest, ConversionOfEveryPairSaturatesAndTruncates) {
  for (int s = 0; s < kTypes; ++s)
    for (int d = 0; d < kTypes; ++d) {
      // A plain conversion has no same-type pair. NoPairOrNoElementsWritesNothing checks that such
      // a call leaves the destination alone.
      if (s == d) continue;
      // The seed also identifies the pair in a failure message: 32S to 32F is 100 + 4 * 6 + 5 =
      // 129.
      SweepPair(
          s, d, 100u + s * kTypes + d,
          [&](Block& src, Block& dst) {
            neon_kit_convert(SizeOf(src), KitType(s), src.First(), src.stride, KitType(d),
                             dst.First(), dst.stride);
          },
          [&](double v) { return ConvertRef(d, v); });
    }
}

TEST_F(NeonKitTest, ScaledConversionOfEveryPairRoundsProductThenSum) {
  // The factors cover an identity, a gain that drives many results past the integer bounds, a
  // shrink with an offset of one half, a negative gain that sends positive inputs below zero, and
  // a large negative offset.
  struct Factors {
    double alpha;
    double beta;
  };
  // 0.1 is no float: alpha and beta are rounded to single precision first.
  const Factors kFactors[] = {
      {1.0, 0.0}, {4096.0, 0.0}, {1.0 / 256, 0.5}, {-3.7, 0.1}, {0.1, -128}};
  for (int s = 0; s < kTypes; ++s)
    for (int d = 0; d < kTypes; ++d)
      for (const Factors& f : kFactors) {
        SCOPED_TRACE("alpha " + std::to_string(f.alpha) + " beta " + std::to_string(f.beta));
        SweepPair(
            s, d, 500u + s * kTypes + d,
            [&](Block& src, Block& dst) {
              neon_kit_convert_scaled(SizeOf(src), KitType(s), src.First(), src.stride, KitType(d),
                                      dst.First(), dst.stride, f.alpha, f.beta);
            },
            [&](double v) { return ScaledRef(d, v, f.alpha, f.beta); });
      }
}

// Named values, each in the vector body and in the tail of a 17-wide row.
TEST_F(NeonKitTest, NamedConversions) {
  struct Row {
    int s;
    int d;
    double in;
    double out;
  };
  // The 16777217 row is 2^24 + 1, which lies halfway between two floats and goes to the even one,
  // 16777216. Each input must be exact in its source type, because Write does not saturate.
  const Row rows[] = {
      {NEON_KIT_32F, NEON_KIT_8U, 2.7, 2},
      {NEON_KIT_32F, NEON_KIT_8S, -1.5, -1},
      {NEON_KIT_32F, NEON_KIT_8U, 300.0, 255},
      {NEON_KIT_32F, NEON_KIT_16U, -3.0, 0},
      {NEON_KIT_32S, NEON_KIT_16S, 70000, 32767},
      {NEON_KIT_16U, NEON_KIT_8S, 65535, 127},
      {NEON_KIT_32F, NEON_KIT_32S, kNaN, 0},
      {NEON_KIT_32F, NEON_KIT_32S, kInf, 2147483647.0},
      {NEON_KIT_32F, NEON_KIT_16S, -kInf, -32768},
      {NEON_KIT_32F, NEON_KIT_32S, -2147483904.0, -2147483648.0},
      {NEON_KIT_32S, NEON_KIT_32F, 16777217, 16777216},
      {NEON_KIT_8S, NEON_KIT_16U, -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(kNames[row.s]) + " " + std::to_string(row.in) + " -> " +
                 kNames[row.d]);
    // Seventeen columns are two steps of eight plus one left over, and all hold the same value, so
    // a body and a tail that disagree show up as different columns.
    Block src(row.s, 17, 1, 0, 0);
    Block dst(row.d, 17, 1, 0, 0);
    for (int x = 0; x < 17; ++x) Write(src.At(x, 0), row.s, row.in);
    neon_kit_convert(SizeOf(src), KitType(row.s), src.First(), src.stride, KitType(row.d),
                     dst.First(), dst.stride);
    for (int x = 0; x < 17; ++x) EXPECT_EQ(Read(dst.At(x, 0), row.d), row.out) << "column " << x;
  }
}

TEST_F(NeonKitTest, ScaledConversionTruncatesAfterTheSum) {
  Block src(NEON_KIT_32F, 9, 1, 0, 0);
  Block dst(NEON_KIT_32S, 9, 1, 0, 0);
  // 0.9999 * 4096 is about 4095.59. Truncating the source first would give 0 and rounding the
  // result would give 4096. The negative value sits in the ninth column, after one step of eight,
  // where rounding down would give -4096 instead of -4095.
  for (int x = 0; x < 9; ++x) Write(src.At(x, 0), NEON_KIT_32F, x == 8 ? -0.9999 : 0.9999);
  neon_kit_convert_scaled(SizeOf(src), NEON_KIT_32F, src.First(), src.stride, NEON_KIT_32S,
                          dst.First(), dst.stride, 4096.0, 0.0);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(Read(dst.At(x, 0), NEON_KIT_32S), 4095) << x;
  EXPECT_EQ(Read(dst.At(8, 0), NEON_KIT_32S), -4095);
}

// A pair outside the kit's set, or an empty block, writes nothing.
TEST_F(NeonKitTest, NoPairOrNoElementsWritesNothing) {
  Block src(NEON_KIT_16S, 12, 2, 4, 0);
  Block dst(NEON_KIT_16S, 12, 2, 4, 0);
  // The source values 0 to 11 contain no byte equal to kFill, so a copy of this row into dst would
  // be visible.
  for (int x = 0; x < 12; ++x) Write(src.At(x, 0), NEON_KIT_16S, x);
  neon_kit_convert(SizeOf(src), NEON_KIT_16S, src.First(), src.stride, NEON_KIT_16S, dst.First(),
                   dst.stride);
  // Type values 6 and 7 lie just past the six known ones. One is tried as the destination of a
  // plain conversion, the other as the source of a scaled one.
  neon_kit_convert({12, 2}, NEON_KIT_16S, src.First(), src.stride, static_cast<neon_kit_type_e>(6),
                   dst.First(), dst.stride);
  neon_kit_convert_scaled({12, 2}, static_cast<neon_kit_type_e>(7), src.First(), src.stride,
                          NEON_KIT_16S, dst.First(), dst.stride, 2.0, 0.0);
  // 16S to 16S is a valid pair for the scaled conversion, so here only the zero width, and in the
  // next call the zero height, keeps dst untouched.
  neon_kit_convert_scaled({0, 2}, NEON_KIT_16S, src.First(), src.stride, NEON_KIT_16S, dst.First(),
                          dst.stride, 2.0, 0.0);
  neon_kit_convert_scaled({12, 0}, NEON_KIT_16S, src.First(), src.stride, NEON_KIT_16S, dst.First(),
                          dst.stride, 2.0, 0.0);
  for (uint8_t byte : dst.bytes) ASSERT_EQ(byte, kFill);
  EXPECT_EQ(sim::kit_calls().size(), 5u) << "refused calls are logged too";
}

// ---- Adds ------------------------------------------------------------------------

// Runs an add of two `type` blocks of each shape; `expected(a, b)` per element.
template <typename Call, typename Expected>
void SweepAdd(int type, uint32_t seed, const Call& call, const Expected& expected) {
  std::mt19937 rng(seed);
  for (const Shape& shape : Shapes()) {
    Block a(type, shape.width, shape.height, shape.src_pad, shape.src_offset);
    Block b(type, shape.width, shape.height, shape.dst_pad, 0);
    // The destination stride is always one byte more than a's, and b mostly has a third value, so
    // a kit that steps one block by another's stride reads or writes the wrong rows.
    Block dst(type, shape.width, shape.height, shape.src_pad + 1, shape.dst_offset);
    for (int y = 0; y < shape.height; ++y)
      for (int x = 0; x < shape.width; ++x) {
        Write(a.At(x, y), type, Draw(rng, type));
        Write(b.At(x, y), type, Draw(rng, type));
      }
    call(a, b, dst);
    ASSERT_TRUE(dst.OnlyElementsWritten()) << "width " << shape.width;
    for (int y = 0; y < shape.height; ++y)
      for (int x = 0; x < shape.width; ++x) {
        const double va = Read(a.At(x, y), type);
        const double vb = Read(b.At(x, y), type);
        const double want = expected(va, vb);
        ASSERT_TRUE(SameValue(Read(dst.At(x, y), type), want))
            << "seed " << seed << " width " << shape.width << " (" << x << ", " << y << "): " << va
            << ", " << vb << " gave " << Read(dst.At(x, y), type) << ", expected " << want;
      }
  }
}

// Two 32S values add up exactly in a double, so the clamp sees the true sum: 2147483647 + 1 is
// 2147483648 and comes back as 2147483647. NaN passes through unchanged.
double Clamp32(double v) {
  return v < -2147483648.0 ? -2147483648.0 : v > 2147483647.0 ? 2147483647.0 : v;
}

// alpha * a + beta * b + gamma with each step rounded to single precision.
float WeightedRef(double a, double alpha, double b, double beta, double gamma) {
  // The inputs are narrowed too, so a 32S value may lose its low bits: 2000000001 becomes
  // 2000000000. The order of the steps, both products, their sum, then gamma, is part of the
  // expected result, as another grouping can round differently.
  const float pa = static_cast<float>(a) * static_cast<float>(alpha);
  const float pb = static_cast<float>(b) * static_cast<float>(beta);
  const float sum = pa + pb;
  return sum + static_cast<float>(gamma);
}

// Nearest, halves away from zero, saturated.
double RoundAwayRef(float t) {
  if (isnan(t)) return 0;
  // The value is widened to double before clamping because 2147483647 is no float. round takes 2.5
  // to 3 and -2.5 to -3, whatever the current rounding mode.
  return Clamp32(round(static_cast<double>(t)));
}

TEST_F(NeonKitTest, AddSaturatesIntegersAndRoundsFloatsOnce) {
  SweepAdd(
      NEON_KIT_32F, 900,
      [](Block& a, Block& b, Block& dst) {
        neon_kit_add_f32(SizeOf(a), reinterpret_cast<const float*>(a.First()), a.stride,
                         reinterpret_cast<const float*>(b.First()), b.stride,
                         reinterpret_cast<float*>(dst.First()), dst.stride);
      },
      [](double x, double y) {
        // Infinities of opposite sign add up to NaN here, and SameValue then accepts any NaN from
        // the kit.
        return static_cast<double>(static_cast<float>(x) + static_cast<float>(y));
      });
  SweepAdd(
      NEON_KIT_32S, 901,
      [](Block& a, Block& b, Block& dst) {
        neon_kit_add_s32(SizeOf(a), reinterpret_cast<const int32_t*>(a.First()), a.stride,
                         reinterpret_cast<const int32_t*>(b.First()), b.stride,
                         reinterpret_cast<int32_t*>(dst.First()), dst.stride);
      },
      [](double x, double y) { return Clamp32(x + y); });
}

TEST_F(NeonKitTest, WeightedAddOfBothTypes) {
  struct Weights {
    double alpha;
    double beta;
    double gamma;
  };
  // Even weights of 0.5 and 0.5 can saturate 32S: two inputs of 2147483647 become 2147483648 as
  // floats, the products are 1073741824 each, and their sum, 2147483648, is clamped to 2147483647.
  const Weights kWeights[] = {
      {2.0, 1.0, 0.0}, {0.5, 0.5, 0.0}, {0.1, -3.0, 0.25}, {1.0, 1.0, -0.5}};
  for (const Weights& w : kWeights) {
    SCOPED_TRACE("alpha " + std::to_string(w.alpha) + " beta " + std::to_string(w.beta));
    SweepAdd(
        NEON_KIT_32F, 910,
        [&](Block& a, Block& b, Block& dst) {
          neon_kit_weighted_add_f32(SizeOf(a), reinterpret_cast<const float*>(a.First()), a.stride,
                                    w.alpha, reinterpret_cast<const float*>(b.First()), b.stride,
                                    w.beta, w.gamma, reinterpret_cast<float*>(dst.First()),
                                    dst.stride);
        },
        [&](double x, double y) { return WeightedRef(x, w.alpha, y, w.beta, w.gamma); });
    SweepAdd(
        NEON_KIT_32S, 911,
        [&](Block& a, Block& b, Block& dst) {
          neon_kit_weighted_add_s32(SizeOf(a), reinterpret_cast<const int32_t*>(a.First()),
                                    a.stride, w.alpha, reinterpret_cast<const int32_t*>(b.First()),
                                    b.stride, w.beta, w.gamma,
                                    reinterpret_cast<int32_t*>(dst.First()), dst.stride);
        },
        [&](double x, double y) {
          return RoundAwayRef(WeightedRef(x, w.alpha, y, w.beta, w.gamma));
        });
  }
}

// Halves go away from zero in the body and the tail alike; the ends saturate.
TEST_F(NeonKitTest, IntegerWeightedAddRoundsHalvesAwayFromZero) {
  struct Row {
    int32_t a;
    int32_t b;
    double alpha;
    double beta;
    int32_t out;
  };
  // 5 * 0.5 is 2.5 and must give 3, where rounding halves to even would give 2. The last two rows
  // sum to plus and minus 4000000000 and hit the bounds. The lowest int is written as -2147483647
  // - 1 because 2147483648 alone does not fit an int.
  const Row rows[] = {
      {3, 0, 0.5, 0.5, 2},
      {-3, 0, 0.5, 0.5, -2},
      {5, 0, 0.5, 0.5, 3},
      {1, 2, 0.25, 0.25, 1},
      {1, 0, 0.25, 0.0, 0},
      {-1, 0, 0.75, 0.0, -1},
      {2000000000, 2000000000, 1.0, 1.0, 2147483647},
      {-2000000000, -2000000000, 1.0, 1.0, -2147483647 - 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.a) + " " + std::to_string(row.b));
    // Eleven columns are one step of eight and a tail of three. The strides passed below are 0,
    // which works because a single row never needs a step to the next.
    std::vector<int32_t> a(11, row.a), b(11, row.b), dst(11, 0);
    neon_kit_weighted_add_s32({11, 1}, a.data(), 0, row.alpha, b.data(), 0, row.beta, 0.0,
                              dst.data(), 0);
    for (int x = 0; x < 11; ++x) EXPECT_EQ(dst[x], row.out) << "column " << x;
  }
}

// The result may go over a source (the matrix multiply adds into C).
TEST_F(NeonKitTest, AddsIntoOneOfTheirSources) {
  std::vector<float> a(20), c(20);
  for (int i = 0; i < 20; ++i) {
    a[i] = static_cast<float>(i);
    c[i] = 100.0f;
  }
  // Rows of ten floats at 40 bytes are dense, and the width leaves a tail of two after a step of
  // eight. The second source is also the destination, so each element must be read before it is
  // overwritten.
  neon_kit_add_f32({10, 2}, a.data(), 40, c.data(), 40, c.data(), 40);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(c[i], 100.0f + i) << i;
  neon_kit_weighted_add_f32({10, 2}, a.data(), 40, 2.0, c.data(), 40, 0.5, 1.0, c.data(), 40);
  // c already holds 100 + i from the first add. For i = 10 the result is 20 + 55 + 1 = 76. All
  // terms are exact in single precision, so plain equality is enough.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(c[i], 2.0f * i + 0.5f * (100.0f + i) + 1.0f) << i;
}

// ---- Log ----------------------------------------------------------------------------

TEST_F(NeonKitTest, LogRecordsEveryCallUntilReset) {
  // The buffers are larger than the calls below need, and the strides within each call differ from
  // one another, so a log that mixes up its stride fields fails the checks.
  std::vector<uint8_t> src(64, 1), dst(256, 0);
  neon_kit_convert({5, 3}, NEON_KIT_8U, src.data(), 16, NEON_KIT_32F, dst.data(), 24);
  neon_kit_convert_scaled({4, 2}, NEON_KIT_16S, src.data(), 12, NEON_KIT_16S, dst.data(), 10, 0.5,
                          -1.0);
  std::vector<int32_t> ints(16, 1);
  neon_kit_weighted_add_s32({2, 2}, ints.data(), 16, 3.0, ints.data(), 12, 4.0, 5.0, ints.data(),
                            8);
  neon_kit_add_f32({1, 1}, reinterpret_cast<float*>(dst.data()), 0,
                   reinterpret_cast<float*>(dst.data()), 4, reinterpret_cast<float*>(dst.data()),
                   8);
  // This is a local vector, so the records stay readable whatever happens to the log later.
  const std::vector<sim::KitCall> calls = sim::kit_calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].op, sim::KitOp::kConvert);
  EXPECT_EQ(calls[0].src_type, NEON_KIT_8U);
  EXPECT_EQ(calls[0].dst_type, NEON_KIT_32F);
  EXPECT_EQ(calls[0].width, 5);
  EXPECT_EQ(calls[0].height, 3);
  EXPECT_EQ(calls[0].src_stride, 16u);
  EXPECT_EQ(calls[0].dst_stride, 24u);
  EXPECT_EQ(calls[1].op, sim::KitOp::kConvertScaled);
  EXPECT_EQ(calls[1].src_type, NEON_KIT_16S);
  EXPECT_EQ(calls[1].alpha, 0.5);
  EXPECT_EQ(calls[1].beta, -1.0);
  EXPECT_EQ(calls[1].src_stride, 12u);
  EXPECT_EQ(calls[1].dst_stride, 10u);
  EXPECT_EQ(calls[2].op, sim::KitOp::kWeightedAdd);
  EXPECT_EQ(calls[2].src_type, NEON_KIT_32S);
  EXPECT_EQ(calls[2].src2_stride, 12u);
  EXPECT_EQ(calls[2].dst_stride, 8u);
  EXPECT_EQ(calls[2].alpha, 3.0);
  EXPECT_EQ(calls[2].beta, 4.0);
  EXPECT_EQ(calls[2].gamma, 5.0);
  EXPECT_EQ(calls[3].op, sim::KitOp::kAdd);
  EXPECT_EQ(calls[3].src_type, NEON_KIT_32F);
  EXPECT_EQ(calls[3].src2_stride, 4u);
  EXPECT_EQ(sim::kit_call_count(), 4u);
  sim::reset();
  EXPECT_TRUE(sim::kit_calls().empty());
  EXPECT_EQ(sim::kit_call_count(), 0u);
}

TEST_F(NeonKitTest, LogKeepsTheLatestRecordsAndCountsAll) {
  std::vector<uint8_t> src(4, 0), dst(4, 0);
  const size_t total = sim::kKitLogCapacity + 3;
  // The source stride serves as a serial number for the call; with a single row it has no other
  // effect. Widths cycle through 1 to 4 to stay within the four-byte buffers.
  for (size_t i = 0; i < total; ++i)
    neon_kit_convert({static_cast<int32_t>(i % 4) + 1, 1}, NEON_KIT_8U, src.data(), i, NEON_KIT_8S,
                     dst.data(), 0);
  const std::vector<sim::KitCall> calls = sim::kit_calls();
  ASSERT_EQ(calls.size(), sim::kKitLogCapacity);
  // Calls 0, 1 and 2 have been pushed out, so the first record kept is the one with stride 3. The
  // total goes on counting past the capacity.
  EXPECT_EQ(calls.front().src_stride, 3u) << "the oldest three dropped";
  EXPECT_EQ(calls.back().src_stride, total - 1);
  EXPECT_EQ(sim::kit_call_count(), total);
}

}  // namespace neon_kit_test
