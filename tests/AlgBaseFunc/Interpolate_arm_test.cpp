// The NEON unit's tensor interpolation: the plain kernel's results on
// seeded pairs of every mode, size and layout (nearest equal, bilinear
// within the rounding of the unfused vector columns), the named sample
// positions, the pairs handed to the plain kernel, the refusals, and the
// public roads into it.
#include "algutils/Interpolate_arm.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "algutils/Interpolate_c.h"
#include "arm_fixture.h"
#include "qvivs_alg_utils_ops_image.h"

namespace interpolate_arm_test {

using algutils::Op;
using arm_test::Seeded;
using tensor_test::F32;

constexpr int kBilinear = QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR;
constexpr int kNearest = QVIVS_ALG_UTILS_INTERP_MODE_NEAREST;

// A nonzero `scale` replaces out_h and out_w, which are then not read. The defaults choose
// unaligned corners with the half-pixel shift.
qvivs_alg_utils_interpolate_param_tag Ctrl(int method, int out_h, int out_w, int align_corners = 0,
                                           int align_mode = 0, float scale = 0) {
  qvivs_alg_utils_interpolate_param_tag p{};
  p.out_h = out_h;
  p.out_w = out_w;
  p.scale = scale;
  p.interp_method = method;
  p.align_corners = align_corners;
  p.align_mode = align_mode;
  return p;
}

// Runs the NEON and the plain kernel with the same arguments, each on its own unit, and reads the
// results back through the tensor's steps so that padded layouts compare correctly.
class InterpolateArmTest : public arm_test::ArmFixture<> {
 protected:
  // An n x c x h x w tensor holding `values` row-major (empty: left at the
  // fill), `pad` spare bytes after each dimension.
  Tensor Filled(const std::vector<int>& sizes, const std::vector<float>& values,
                const std::vector<int>& pad = {}) {
    // Without `pad` the fixture chooses the steps. Otherwise they are computed from the spare
    // bytes, in the order n, c, h, w with four-byte elements.
    Tensor t = Make(sizes, QVOP_MATRIX_32F,
                    pad.empty() ? std::vector<int>{}
                                : tensor_test::StepsFor(sizes, {0, 1, 2, 3}, pad, 4));
    // Advances with the row-major walk, so `values` must have one entry for each element when it
    // is not empty.
    size_t i = 0;
    if (!values.empty())
      tensor_test::ForEachIndex(sizes, [&](const int* index) {
        tensor_test::WriteValue(t.At(index, 0), F32, values[i++]);
      });
    return t;
  }
  static float At(const Tensor& t, int n, int c, int y, int x) {
    const int index[4] = {n, c, y, x};
    return static_cast<float>(tensor_test::ReadValue(t.At(index, 0), F32));
  }
  // Reads only the top left out_h x out_w part of each plane, because a destination may be larger
  // than the output.
  static std::vector<float> Output(const Tensor& t, int out_h, int out_w) {
    std::vector<float> values;
    for (int n = 0; n < t.sizes[0]; ++n)
      for (int c = 0; c < t.sizes[1]; ++c)
        for (int y = 0; y < out_h; ++y)
          for (int x = 0; x < out_w; ++x) values.push_back(At(t, n, c, y, x));
    return values;
  }
  // Checks each byte of the span, including the gaps between rows and elements, so a stray write
  // into padding is noticed as well.
  static bool Untouched(const Tensor& t) {
    for (size_t i = 0; i < t.span; ++i)
      if (t.base[i] != 0xA5) return false;
    return true;
  }
  // The pair count comes from `src` alone, so `dst` must have at least as many entries.
  int Neon(std::vector<void*> src, std::vector<void*> dst,
           const qvivs_alg_utils_interpolate_param_tag& p) {
    return NeonKernel<Op::InterPolate>()(Arm(), src.data(), static_cast<uint32_t>(src.size()),
                                         dst.data(), &p);
  }
  int PlainOf(std::vector<void*> src, std::vector<void*> dst,
              const qvivs_alg_utils_interpolate_param_tag& p) {
    return PlainKernel<Op::InterPolate>()(Plain(), src.data(), static_cast<uint32_t>(src.size()),
                                          dst.data(), &p);
  }
};

TEST_F(InterpolateArmTest, TheTableHoldsTheNeonKernel) {
  // The tests below fetch the kernel from the table through NeonKernel. This makes sure that they
  // really test the NEON function.
  EXPECT_EQ(NeonKernel<Op::InterPolate>(), &algutils::InterPolate_arm);
}

// ---- against the plain kernel ---------------------------------------------------------

TEST_F(InterpolateArmTest, SeededPairsMatchThePlainKernel) {
  // Matrices made before the loop stay. Each round destroys those of the round before, so 300
  // rounds do not pile up, and doing it at the top also covers rounds that end in `continue`.
  const size_t kept = matrices_.size();
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    DestroyMatricesAfter(kept);
    Seeded draw(seed);
    const int method = draw.Pick(0, 1);
    const int align_corners = draw.Pick(0, 1);
    const int align_mode = draw.Pick(0, 1);
    const int n = draw.Pick(1, 2), c = draw.Pick(1, 3);
    const int in_h = draw.Pick(1, 12), in_w = draw.Pick(1, 40);
    float scale = 0;
    int out_h = draw.Pick(1, 24), out_w = draw.Pick(1, 40);
    // One round in five gives a scale from 0.25 to 2 in quarters. The output size is then the
    // truncated product, so 7 rows at 0.5 give 3, while 3 rows at 0.25 give 0 and the round is
    // skipped.
    if (draw.Chance(20)) {
      scale = static_cast<float>(draw.Pick(1, 8)) / 4.0f;
      out_h = static_cast<int>(static_cast<float>(in_h) * scale);
      out_w = static_cast<int>(static_cast<float>(in_w) * scale);
      if (out_h < 1 || out_w < 1) continue;
    }
    // Padded rows and planes; a quarter with spare bytes between elements
    // (pairs for the plain kernel).
    const bool strided = draw.Chance(25);
    // Paddings are multiples of four bytes, which keeps the floats aligned. Spare bytes in the
    // last place separate single elements, which rules out loading neighbours as one vector.
    const std::vector<int> src_pad = {0, draw.Pick(0, 2) * 4, draw.Pick(0, 3) * 4,
                                      strided ? 4 : 0};
    const std::vector<int> dst_pad = {0, 0, draw.Pick(0, 2) * 4, strided && draw.Chance(50) ? 4 : 0};
    arm_test::Layout src_layout{{n, c, in_h, in_w}, {}, src_pad};
    // The destination may have one row or two columns more than the output, since the kernel
    // refuses only one that is too small.
    arm_test::Layout dst_layout{{n, c, out_h + draw.Pick(0, 1), out_w + draw.Pick(0, 2)}, {},
                                dst_pad};
    Tensor src = Place(src_layout, QVOP_MATRIX_32F);
    Fill(src, draw);
    Tensor want = Place(dst_layout, QVOP_MATRIX_32F);
    Tensor got = Place(dst_layout, QVOP_MATRIX_32F);
    const auto p = Ctrl(method, out_h, out_w, align_corners, align_mode, scale);
    SCOPED_TRACE(std::to_string(in_h) + "x" + std::to_string(in_w) + " -> " +
                 std::to_string(out_h) + "x" + std::to_string(out_w) + " method " +
                 std::to_string(method) + " corners " + std::to_string(align_corners) +
                 " mode " + std::to_string(align_mode));
    // The plain result is made first and serves as the reference. Both destinations share one
    // layout, so only the kernels can make them differ.
    ASSERT_EQ(PlainOf({src.matrix}, {want.matrix}, p), 0);
    ASSERT_EQ(Neon({src.matrix}, {got.matrix}, p), 0);
    // Values within +-1000: 1e-5 of their range.
    ASSERT_TRUE(SameElements(got, want, method == kNearest ? 0.0 : 2e-2));
  }
}

// ---- named positions ----------------------------------------------------------------

TEST_F(InterpolateArmTest, EqualSizesCopyExactlyWhateverTheMethodAndSteps) {
  std::vector<float> values;
  for (int i = 0; i < 2 * 3 * 5; ++i) values.push_back(0.1f * static_cast<float>(i) - 1.0f);
  // The source elements lie 8 bytes apart and the destination's are dense, with different gaps
  // after rows and planes. The copy therefore cannot be one block and has to follow both sets of
  // steps.
  Tensor src = Filled({2, 1, 3, 5}, values, {0, 8, 4, 4});
  Tensor dst = Filled({2, 1, 3, 5}, {}, {4, 0, 12, 0});
  // Method 7 is passed and success expected, because with equal sizes the copy is made before the
  // method counts.
  EXPECT_EQ(Neon({src.matrix}, {dst.matrix}, Ctrl(7, 3, 5)), 0);
  EXPECT_EQ(Output(dst, 3, 5), values);
}

TEST_F(InterpolateArmTest, OutputOfOneRowOrColumnTakesRowOrColumnZero) {
  std::vector<float> values;
  for (int i = 0; i < 6 * 9; ++i) values.push_back(static_cast<float>(i));
  Tensor src = Filled({1, 1, 6, 9}, values);
  for (int method : {kBilinear, kNearest})
    for (int corners : {0, 1})
      for (int mode : {0, 1}) {
        SCOPED_TRACE("method " + std::to_string(method) + " corners " + std::to_string(corners) +
                     " mode " + std::to_string(mode));
        Tensor row = Make({1, 1, 1, 9}, QVOP_MATRIX_32F);
        ASSERT_EQ(Neon({src.matrix}, {row.matrix}, Ctrl(method, 1, 9, corners, mode)), 0);
        // The other dimension keeps its size, so its positions map onto themselves and the first
        // nine values must come back exactly.
        EXPECT_EQ(Output(row, 1, 9), std::vector<float>(values.begin(), values.begin() + 9));
        Tensor column = Make({1, 1, 6, 1}, QVOP_MATRIX_32F);
        ASSERT_EQ(Neon({src.matrix}, {column.matrix}, Ctrl(method, 6, 1, corners, mode)), 0);
        EXPECT_EQ(Output(column, 6, 1), (std::vector<float>{0, 9, 18, 27, 36, 45}));
      }
}

TEST_F(InterpolateArmTest, HalfPixelUpsamplingTakesTheEndRowsUnblended) {
  // 2 rows of 8 to 8 rows: rows 0 and 1 map below 0, rows 6 and 7 beyond 1.
  std::vector<float> values(16, 3.0f);
  std::fill(values.begin() + 8, values.end(), 11.0f);
  // The ratio is 2 / 8, so row y samples (y + 0.5) / 4 - 0.5. Row 0 gives -0.375 and row 7 gives
  // 1.375, both clamped, while row 2 gives 0.125 and so 3 + 8 / 8 = 4.
  Tensor src = Filled({1, 1, 2, 8}, values);
  Tensor dst = Make({1, 1, 8, 8}, QVOP_MATRIX_32F);
  ASSERT_EQ(Neon({src.matrix}, {dst.matrix}, Ctrl(kBilinear, 8, 8)), 0);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(At(dst, 0, 0, 0, x), 3.0f);
    EXPECT_EQ(At(dst, 0, 0, 1, x), 3.0f);
    EXPECT_EQ(At(dst, 0, 0, 2, x), 4.0f);  // 1/8 of the way
    EXPECT_EQ(At(dst, 0, 0, 6, x), 11.0f);
    EXPECT_EQ(At(dst, 0, 0, 7, x), 11.0f);
  }
}

TEST_F(InterpolateArmTest, SourceOfOneRowOrColumnIsRepeated) {
  // Storage ends at the last element: a second tap row or column would
  // read past it (ASan).
  Tensor row = Filled({1, 1, 1, 5}, {1, 2, 3, 4, 5});
  Tensor column = Filled({1, 1, 5, 1}, {1, 2, 3, 4, 5});
  // Both corner modes are run because their positions differ, yet with a single source row or
  // column each of them must give the same repeated values.
  for (int corners : {0, 1}) {
    Tensor tall = Make({1, 1, 4, 5}, QVOP_MATRIX_32F);
    ASSERT_EQ(Neon({row.matrix}, {tall.matrix}, Ctrl(kBilinear, 4, 5, corners)), 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(At(tall, 0, 0, y, x), x + 1.0f);
    // Nine columns come from one, a width that gives the vector code several columns to fill from
    // a single source element.
    Tensor wide = Make({1, 1, 5, 9}, QVOP_MATRIX_32F);
    ASSERT_EQ(Neon({column.matrix}, {wide.matrix}, Ctrl(kBilinear, 5, 9, corners)), 0);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 9; ++x) EXPECT_EQ(At(wide, 0, 0, y, x), y + 1.0f);
  }
}

TEST_F(InterpolateArmTest, AlignModeOneHasNoHalfPixelShift) {
  // Doubling the width gives a ratio of 0.5. With the shift, column 1 samples 1.5 / 2 - 0.5 = 0.25
  // and gives 2. Without it, it samples 0.5 and gives 4. In both modes column 7 lies beyond the
  // last element and is clamped to 24.
  Tensor src = Filled({1, 1, 1, 4}, {0, 8, 16, 24});
  Tensor shifted = Make({1, 1, 1, 8}, QVOP_MATRIX_32F);
  Tensor plain = Make({1, 1, 1, 8}, QVOP_MATRIX_32F);
  ASSERT_EQ(Neon({src.matrix}, {shifted.matrix}, Ctrl(kBilinear, 1, 8, 0, 0)), 0);
  ASSERT_EQ(Neon({src.matrix}, {plain.matrix}, Ctrl(kBilinear, 1, 8, 0, 1)), 0);
  EXPECT_EQ(Output(shifted, 1, 8), (std::vector<float>{0, 2, 6, 10, 14, 18, 22, 24}));
  EXPECT_EQ(Output(plain, 1, 8), (std::vector<float>{0, 4, 8, 12, 16, 20, 24, 24}));
}

TEST_F(InterpolateArmTest, NearestRoundsWithAlignedCornersAndTruncatesWithout) {
  // 5 -> 3: scale 2 aligned (0, 2, 4); 5/3 unaligned: 0, 1.67 -> 1, 3.33 -> 3.
  // 4 -> 3 aligned: 1.5 -> 2 (rounded).
  Tensor five = Filled({1, 1, 1, 5}, {10, 11, 12, 13, 14});
  // With aligned corners the ratio is (in - 1) / (out - 1), here 3 / 2, so the columns are 0, 1.5
  // and 3. Truncating the middle one would give 11 instead of 12.
  Tensor four = Filled({1, 1, 1, 4}, {10, 11, 12, 13});
  Tensor a = Make({1, 1, 1, 3}, QVOP_MATRIX_32F);
  Tensor b = Make({1, 1, 1, 3}, QVOP_MATRIX_32F);
  Tensor c = Make({1, 1, 1, 3}, QVOP_MATRIX_32F);
  ASSERT_EQ(Neon({five.matrix}, {a.matrix}, Ctrl(kNearest, 1, 3, 1)), 0);
  ASSERT_EQ(Neon({five.matrix}, {b.matrix}, Ctrl(kNearest, 1, 3, 0)), 0);
  ASSERT_EQ(Neon({four.matrix}, {c.matrix}, Ctrl(kNearest, 1, 3, 1)), 0);
  EXPECT_EQ(Output(a, 1, 3), (std::vector<float>{10, 12, 14}));
  EXPECT_EQ(Output(b, 1, 3), (std::vector<float>{10, 11, 13}));
  EXPECT_EQ(Output(c, 1, 3), (std::vector<float>{10, 12, 13}));
}

TEST_F(InterpolateArmTest, ScaleHalfOfSevenByFiveGivesThreeByTwo) {
  std::vector<float> values;
  for (int i = 0; i < 35; ++i) values.push_back(static_cast<float>(i));
  // Each value is row * 5 + column, so the output names the element it came from: 12 is row 2,
  // column 2. The size is 7 * 0.5 and 5 * 0.5 truncated, 3 x 2.
  Tensor src = Filled({1, 1, 7, 5}, values);
  Tensor dst = Make({1, 1, 3, 2}, QVOP_MATRIX_32F);
  // out_h and out_w would not fit: they are not read.
  ASSERT_EQ(Neon({src.matrix}, {dst.matrix}, Ctrl(kNearest, 50, 50, 0, 0, 0.5f)), 0);
  // 7/3 and 5/2 truncated: rows 0, 2, 4; columns 0, 2.
  EXPECT_EQ(Output(dst, 3, 2), (std::vector<float>{0, 2, 10, 12, 20, 22}));
}

TEST_F(InterpolateArmTest, StridedPairsGoToThePlainKernelInsideTheCall) {
  // Pair 1's elements lie 8 bytes apart; pairs 0 and 2 are dense.
  Seeded draw(7);
  std::vector<Tensor> src, want, got;
  for (int i = 0; i < 3; ++i) {
    // The strided pair stands in the middle, so the vector path must resume for pair 2 after the
    // plain kernel has handled pair 1.
    arm_test::Layout layout{{1, 2, 3, 6}, {}, {0, 0, 0, i == 1 ? 4 : 0}};
    src.push_back(Place(layout, QVOP_MATRIX_32F));
    Fill(src.back(), draw);
    want.push_back(Make({1, 2, 5, 9}, QVOP_MATRIX_32F));
    got.push_back(Make({1, 2, 5, 9}, QVOP_MATRIX_32F));
  }
  const auto p = Ctrl(kNearest, 5, 9);
  ASSERT_EQ(PlainOf({src[0].matrix, src[1].matrix, src[2].matrix},
                    {want[0].matrix, want[1].matrix, want[2].matrix}, p),
            0);
  ASSERT_EQ(Neon({src[0].matrix, src[1].matrix, src[2].matrix},
                 {got[0].matrix, got[1].matrix, got[2].matrix}, p),
            0);
  // No tolerance is given, since nearest copies elements and both kernels must choose the same
  // ones.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(SameElements(got[i], want[i])) << "pair " << i;
}

// ---- refusals -------------------------------------------------------------------------

TEST_F(InterpolateArmTest, UnknownMethodFailsWithOneRecordKeepingEarlierPairs) {
  // Pair 0 has equal sizes and is copied whatever the method.
  Tensor same = Filled({1, 1, 4, 4}, std::vector<float>(16, 9.0f));
  Tensor small = Filled({1, 1, 2, 2}, {1, 2, 3, 4});
  Tensor copied = Make({1, 1, 4, 4}, QVOP_MATRIX_32F);
  Tensor refused = Make({1, 1, 4, 4}, QVOP_MATRIX_32F);
  Tensor later = Make({1, 1, 4, 4}, QVOP_MATRIX_32F);
  ClearLog();
  // Pairs are worked in order and the call stops at the first failure. Pair 0 keeps its result,
  // pair 1 needs the method and fails, and pair 2 is not reached. Destination sizes, in contrast,
  // are checked for all pairs beforehand.
  EXPECT_EQ(Neon({same.matrix, small.matrix, small.matrix},
                 {copied.matrix, refused.matrix, later.matrix}, Ctrl(2, 4, 4)),
            -1);
  EXPECT_EQ(Output(copied, 4, 4), std::vector<float>(16, 9.0f));
  EXPECT_TRUE(Untouched(refused));
  EXPECT_TRUE(Untouched(later));
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Error");
  EXPECT_EQ(lines[0].function, "InterPolate");
  EXPECT_EQ(lines[0].message, "not suuport type:2 \n");
  const std::vector<std::string> raw = RawLines();
  ASSERT_EQ(raw.size(), 1u);
  // The raw record also carries the source location, which must name the ARM unit and not the
  // plain one, since both know this operation.
  EXPECT_NE(raw[0].find("/acc_unit/arm/Interpolate_arm:"),
            std::string::npos)
      << raw[0];
  // At level 1 the failure stays silent.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, 1);
  ClearLog();
  // The log level affects only the record. The return value is still -1.
  EXPECT_EQ(Neon({small.matrix}, {refused.matrix}, Ctrl(2, 4, 4)), -1);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(InterpolateArmTest, DestinationSmallerThanTheOutputIsRefusedBeforeAnyPair) {
  // Each case is one step too small in one way. In the scale case the 4 x 4 source at 1.5 needs 6
  // x 6, and the destination has only 5 rows.
  const struct {
    const char* name;
    std::vector<int> dst;
    qvivs_alg_utils_interpolate_param_tag p;
  } cases[] = {
      {"rows short", {1, 2, 3, 4}, Ctrl(kBilinear, 4, 4)},
      {"columns short", {1, 2, 4, 3}, Ctrl(kNearest, 4, 4)},
      {"by scale", {1, 2, 5, 6}, Ctrl(kBilinear, 0, 0, 0, 0, 1.5f)},
      {"channels short", {1, 1, 8, 8}, Ctrl(kBilinear, 4, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor fitting_src = Filled({1, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
    // This pair fits in each case and comes first in the call. If sizes were checked pair by pair,
    // its destination would already be written when the second one is refused.
    Tensor fitting = Make({1, 2, 8, 8}, QVOP_MATRIX_32F);
    Tensor src = Filled({1, 2, 4, 4}, std::vector<float>(32, 1.0f));
    Tensor dst = Make(c.dst, QVOP_MATRIX_32F);
    ClearLog();
    EXPECT_EQ(Neon({fitting_src.matrix, src.matrix}, {fitting.matrix, dst.matrix}, c.p), -2);
    EXPECT_TRUE(Untouched(fitting));
    EXPECT_TRUE(Untouched(dst));
    EXPECT_EQ(Lines().size(), 1u);
  }
}

TEST_F(InterpolateArmTest, NoPairsReadNothing) {
  // With a count of zero all pointers may be null, so the kernel must not read the parameters
  // before it looks at the count.
  EXPECT_EQ(NeonKernel<Op::InterPolate>()(Arm(), nullptr, 0, nullptr, nullptr), 0);
}

// ---- roads into the kernel ------------------------------------------------------------

namespace {
// The kernel table holds plain function pointers, which cannot carry state, so the counts live in
// globals. A test must reset them before its call.
int g_calls = 0;
uint32_t g_most_pairs = 0;
// Has the kernel's exact signature and passes the call on, so results stay real while the calls
// and the largest pair count are recorded.
int32_t CountingKernel(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                       const qvivs_alg_utils_interpolate_param_tag* p) {
  ++g_calls;
  g_most_pairs = std::max(g_most_pairs, num);
  return algutils::InterPolate_arm(self, src, num, dst, p);
}
}  // namespace

TEST_F(InterpolateArmTest, MatrixResizeOfFloatTensorsReachesTheKernelOnePairPerCall) {
  PreferArm(Op::InterPolate);
  // Puts the counting function in the NEON column in place of the kernel, so the public call below
  // runs through it.
  algutils::ScopedKernel<Op::InterPolate> counting(algutils::KernelColumn::kNeon,
                                                   &CountingKernel);
  g_calls = 0;
  g_most_pairs = 0;
  Tensor src = Filled({1, 1, 1, 2}, {4, 8});
  Tensor a = Make({1, 1, 1, 5}, QVOP_MATRIX_32F);
  Tensor b = Make({1, 1, 1, 5}, QVOP_MATRIX_32F);
  std::vector<void*> s = {src.matrix, src.matrix};
  std::vector<void*> d = {a.matrix, b.matrix};
  // Two pairs go in and the kernel must see two calls of one pair. Width 2 to 5 with aligned ends
  // gives steps of 1 / 4, hence 4, 5, 6, 7, 8.
  ASSERT_EQ(QVIVS_ALG_Utils_MatrixResize(handle_, s.data(), 2, d.data(), 1), 0);
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(g_most_pairs, 1u);
  EXPECT_EQ(Output(a, 1, 5), (std::vector<float>{4, 5, 6, 7, 8}));
  EXPECT_EQ(Output(b, 1, 5), (std::vector<float>{4, 5, 6, 7, 8}));
}

TEST_F(InterpolateArmTest, PublicOperationOnTheArmUnitGivesTheKernelsResult) {
  PreferArm(Op::InterPolate);
  // Single-unit: the ARM kernel's failure is the operation's.
  Tensor src = Filled({1, 1, 2, 2}, {1, 2, 3, 4});
  Tensor dst = Make({1, 1, 4, 4}, QVOP_MATRIX_32F);
  std::vector<void*> s = {src.matrix};
  std::vector<void*> d = {dst.matrix};
  const auto p = Ctrl(kBilinear, 4, 4, 1);
  ASSERT_EQ(QVIVS_ALG_Utils_InterPolate(handle_, s.data(), 1, d.data(), &p), 0);
  // Aligned corners give a ratio of 1 / 3. The last corner is the source's 4, and column 1 of row
  // 0 is 1 + 1 / 3. Thirds are not exact in binary, so the comparison allows a few units in the
  // last place.
  EXPECT_FLOAT_EQ(At(dst, 0, 0, 3, 3), 4.0f);
  EXPECT_FLOAT_EQ(At(dst, 0, 0, 0, 1), 4.0f / 3.0f);
}

}  // namespace interpolate_arm_test
