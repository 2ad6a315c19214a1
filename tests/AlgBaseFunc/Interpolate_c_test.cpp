// The plain unit's tensor interpolation: sample positions of every mode on
// named rows, the element order against a reference written from the
// rules on seeded sizes and padded steps, the copy of equal sizes, the
// refusals, and the public roads into it.
#include "algutils/Interpolate_c.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "platform_sim/sim_control.h"
#include "qvivs_alg_utils_ops_image.h"
#include "tensor_fixture.h"

namespace interpolate_test {

using namespace tensor_test;

constexpr int kBilinear = QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR;
constexpr int kNearest = QVIVS_ALG_UTILS_INTERP_MODE_NEAREST;

// p{} zeroes the parameter block before the named fields are set. A scale of 0 leaves out_h and
// out_w in charge of the output size; tests that pass a positive scale expect the size to come
// from the source extent instead.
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

// The rules, written out for one output element.
struct ReferenceTaps {
  // Lower and upper source index along one axis; they coincide where the upper one is clamped to
  // the last element.
  int i0, i1;
  // Weight of the sample at i1; the one at i0 gets 1 - f.
  float f;
};

float ReferenceScale(int in, int out, int align_corners) {
  // A step of 0 puts a single output element at the start of the source, and it also keeps the
  // aligned-corners division below from dividing by zero.
  if (out <= 1) return 0.0f;
  // Aligned corners map first to first and last to last, so the gaps are counted and not the
  // elements: 3 to 5 gives 2 / 4 = 0.5, where the plain ratio below gives 3 / 5 = 0.6.
  if (align_corners) return static_cast<float>(in - 1) / static_cast<float>(out - 1);
  return static_cast<float>(in) / static_cast<float>(out);
}

ReferenceTaps ReferenceBilinear(int j, int in, int out,
                                const qvivs_alg_utils_interpolate_param_tag& p) {
  const float s = ReferenceScale(in, out, p.align_corners);
  ReferenceTaps t{};
  // Both flags drop the half-pixel shift and take position = index x step; they differ only in the
  // step that ReferenceScale returns. With align_corners set, align_mode has no further effect.
  if (p.align_corners || p.align_mode) {
    const float c = static_cast<float>(j) * s;
    t.i0 = std::max(static_cast<int>(c), 0);
    t.f = c - static_cast<float>(t.i0);
  } else {
    // Pixel centres: (j + 0.5) x step - 0.5, worked in double from the float step and rounded
    // once. Going from 2 to 4 the step is 0.5 and the positions are -0.25, 0.25, 0.75 and 1.25, so
    // {4, 8} becomes 4, 5, 7, 8.
    const double c = fma(j + 0.5, static_cast<double>(s), -0.5);
    t.i0 = std::max(static_cast<int>(c), 0);
    // The position is clamped at 0 before the index is taken off, so -0.25 gives weight 0 and not
    // a negative one. It is also narrowed to float first; subtracting in double could give other
    // bits.
    t.f = std::max(static_cast<float>(c), 0.0f) - static_cast<float>(t.i0);
  }
  // Past the last element both taps read the same sample, so the weight no longer matters:
  // position 1.5 in {4, 8} gives 8.
  t.i1 = std::min(t.i0 + 1, in - 1);
  return t;
}

int ReferenceNearest(int j, int in, int out, const qvivs_alg_utils_interpolate_param_tag& p) {
  const float c = static_cast<float>(j) * ReferenceScale(in, out, p.align_corners);
  // Aligned corners round half up, the plain form cuts off. From 3 to 5 the aligned positions 0,
  // 0.5, 1, 1.5, 2 pick 0, 1, 1, 2, 2, while the plain 0, 0.6, 1.2, 1.8, 2.4 pick 0, 0, 1, 1, 2.
  return p.align_corners ? static_cast<int>(static_cast<double>(c) + 0.5) : static_cast<int>(c);
}

// Builds four-dimensional float tensors, runs them through the kernel or the public call, and
// reads the result back through the tensor's own steps, so that the same checks work on dense and
// padded layouts.
class InterpolateTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // An n x c x h x w tensor holding `values` (row-major), with `pad` spare
  // bytes after each dimension's extent.
  Tensor Filled(const std::vector<int>& sizes, const std::vector<float>& values,
                const std::vector<int>& pad = {}) {
    Tensor t = Make(sizes, QVOP_MATRIX_32F,
                    pad.empty() ? std::vector<int>{} : StepsFor(sizes, {0, 1, 2, 3}, pad, 4));
    size_t i = 0;
    // Values are taken in the order the indices are visited, without a bounds check, so the list
    // must hold at least as many values as the sizes multiply to.
    ForEachIndex(sizes, [&](const int* index) { WriteValue(t.At(index, 0), F32, values[i++]); });
    return t;
  }
  static float At(const Tensor& t, int n, int c, int y, int x) {
    const int index[4] = {n, c, y, x};
    return static_cast<float>(ReadValue(t.At(index, 0), F32));
  }
  // The first out_h x out_w elements of every plane, row after row.
  static std::vector<float> Output(const Tensor& t, int out_h, int out_w) {
    // The loops run over the requested output size and not the tensor's own, since a destination
    // may be larger than what is written. The size asked for must fit within the tensor.
    std::vector<float> values;
    for (int n = 0; n < t.sizes[0]; ++n)
      for (int c = 0; c < t.sizes[1]; ++c)
        for (int y = 0; y < out_h; ++y)
          for (int x = 0; x < out_w; ++x) values.push_back(At(t, n, c, y, x));
    return values;
  }
  // The bilinear rule for output element (j, k) of plane (n, c): the four
  // products in a fixed order, the last three additions fused (fmaf).
  static float BilinearAt(const Tensor& src, int n, int c, int j, int k, int out_h, int out_w,
                          const qvivs_alg_utils_interpolate_param_tag& p) {
    const ReferenceTaps y = ReferenceBilinear(j, src.sizes[2], out_h, p);
    const ReferenceTaps x = ReferenceBilinear(k, src.sizes[3], out_w, p);
    const float fy = y.f, fx = x.f;
    // This product is the only one rounded on its own; the next three are each fused onto the
    // running sum. Results are compared bit for bit, so reordering the terms or regrouping the
    // factors can break the tests. For 1, 2, 3, 4 with both weights 0.5 the sum runs 0.75, 1, 1.5,
    // 2.5.
    float v = (fy * At(src, n, c, y.i1, x.i0)) * (1 - fx);
    v = fmaf((1 - fy) * At(src, n, c, y.i0, x.i0), 1 - fx, v);
    v = fmaf((1 - fy) * At(src, n, c, y.i0, x.i1), fx, v);
    return fmaf(fx, fy * At(src, n, c, y.i1, x.i1), v);
  }
  // Calls the kernel directly on the platform's first unit, past the checks of the public call.
  // Only the source count is passed on, so dst must hold at least as many entries as src.
  int Kernel(std::vector<void*> src, std::vector<void*> dst,
             const qvivs_alg_utils_interpolate_param_tag& p) {
    return algutils::InterPolate_c(*platform_->units()[0], src.data(),
                                   static_cast<uint32_t>(src.size()), dst.data(), &p);
  }
  // The same call through the handle, with the public argument checks in front of the kernel. The
  // two lists must again match in length.
  int Public(std::vector<void*> src, std::vector<void*> dst,
             const qvivs_alg_utils_interpolate_param_tag& p) {
    return QVIVS_ALG_Utils_InterPolate(handle_, src.data(), static_cast<uint32_t>(src.size()),
                                       dst.data(), &p);
  }
  // Bytes of `t` that lie outside its first out_h x out_w elements of every
  // plane (padding and the rest) still hold the fill.
  static bool OnlyOutputWritten(const Tensor& t, int out_h, int out_w) {
    // One flag per byte of the tensor's span. The output elements are marked first, then each
    // unmarked byte is compared with the fill, which covers gaps between rows and planes as well
    // as unused rows and columns.
    std::vector<bool> output(t.span, false);
    for (int n = 0; n < t.sizes[0]; ++n)
      for (int c = 0; c < t.sizes[1]; ++c)
        for (int y = 0; y < out_h; ++y)
          for (int x = 0; x < out_w; ++x) {
            const int index[4] = {n, c, y, x};
            const size_t at = static_cast<size_t>(t.At(index, 0) - t.base);
            // An element is a 32-bit float, so four bytes are marked from its address.
            for (int b = 0; b < 4; ++b) output[at + b] = true;
          }
    for (size_t i = 0; i < t.span; ++i)
      if (!output[i] && t.base[i] != 0xA5) return false;
    return true;
  }
};

// ---- sample positions -------------------------------------------------------------

struct RowCase {
  const char* name;
  int method, align_corners, align_mode;
  // The length of this row is the source width, and the length of the wanted row is the output
  // width, so the sizes need no fields of their own.
  std::vector<float> in;
  std::vector<float> want;
};

// Source and output are both one row high, which leaves the vertical weight at 0 and tests the
// column positions alone. For example, half-pixel 4 to 2 has step 2 and positions 0.5 and 2.5, so
// {0, 4, 8, 12} gives the averages 2 and 10.
TEST_F(InterpolateTest, SamplePositionsOfEveryModeOnOneRow) {
  const RowCase cases[] = {
      {"nearest corners 3 to 5", kNearest, 1, 0, {10, 20, 30}, {10, 20, 20, 30, 30}},
      {"nearest plain 3 to 5", kNearest, 0, 0, {10, 20, 30}, {10, 10, 20, 20, 30}},
      {"nearest plain 5 to 2", kNearest, 0, 0, {1, 2, 3, 4, 5}, {1, 3}},
      {"bilinear half-pixel 2x", kBilinear, 0, 0, {4, 8}, {4, 5, 7, 8}},
      {"bilinear plain scaled 2x", kBilinear, 0, 1, {4, 8}, {4, 6, 8, 8}},
      {"bilinear corners 2 to 5", kBilinear, 1, 0, {4, 8}, {4, 5, 6, 7, 8}},
      {"bilinear half-pixel 4 to 2", kBilinear, 0, 0, {0, 4, 8, 12}, {2, 10}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int in_w = static_cast<int>(c.in.size());
    const int out_w = static_cast<int>(c.want.size());
    Tensor src = Filled({1, 1, 1, in_w}, c.in);
    Tensor dst = Make({1, 1, 1, out_w}, QVOP_MATRIX_32F);
    ASSERT_EQ(
        Public({src.matrix}, {dst.matrix}, Ctrl(c.method, 1, out_w, c.align_corners, c.align_mode)),
        0);
    // Exact comparison is possible because the bilinear rows use weights that are multiples of a
    // quarter, which floats hold without rounding.
    EXPECT_EQ(Output(dst, 1, out_w), c.want);
  }
}

// Three rows become one, so the sizes differ and the plain copy does not apply. The vertical step
// is 0, and with width 4 to 4 each column maps to itself, which leaves row 0 unchanged.
TEST_F(InterpolateTest, OutputHeightOneSamplesRowZeroInEveryMode) {
  std::vector<float> values(3 * 4);
  // Squares make each row different, so a result taken from another row or blended between rows
  // would not equal 0, 1, 4, 9.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i * i);
  const struct {
    int method, align_corners, align_mode;
  } modes[] = {
      {kBilinear, 0, 0}, {kBilinear, 1, 0}, {kBilinear, 0, 1}, {kNearest, 0, 0}, {kNearest, 1, 0}};
  for (const auto& m : modes) {
    SCOPED_TRACE(std::to_string(m.method) + "/" + std::to_string(m.align_corners) + "/" +
                 std::to_string(m.align_mode));
    Tensor src = Filled({1, 1, 3, 4}, values);
    Tensor dst = Make({1, 1, 1, 4}, QVOP_MATRIX_32F);
    ASSERT_EQ(
        Public({src.matrix}, {dst.matrix}, Ctrl(m.method, 1, 4, m.align_corners, m.align_mode)), 0);
    EXPECT_EQ(Output(dst, 1, 4), std::vector<float>(values.begin(), values.begin() + 4));
  }
}

// The output size comes from the scale alone, as out_h and out_w are 0: 7 x 0.5 = 3.5 is cut to 3.
// Each source value is 7 x row + column, so 14 in the result means row 2, column 0.
TEST_F(InterpolateTest, ScaleHalfOfSevenBySevenGivesThreeByThree) {
  std::vector<float> values(49);
  for (int i = 0; i < 49; ++i) values[i] = static_cast<float>(i);
  Tensor src = Filled({1, 1, 7, 7}, values);
  Tensor dst = Make({1, 1, 3, 3}, QVOP_MATRIX_32F);
  ASSERT_EQ(Public({src.matrix}, {dst.matrix}, Ctrl(kNearest, 0, 0, 0, 0, 0.5f)), 0);
  // Nearest, scale 7/3: rows and columns 0, 2, 4.
  EXPECT_EQ(Output(dst, 3, 3), (std::vector<float>{0, 2, 4, 14, 16, 18, 28, 30, 32}));
}

TEST_F(InterpolateTest, EqualSizesCopyWhateverTheMethod) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-100, 100);
  std::vector<float> values(2 * 3 * 4 * 5);
  for (float& v : values) v = value(rng);
  // The last value is neither of the two modes; it shows that equal sizes are handled before the
  // method is looked at.
  for (int method : {kBilinear, kNearest, 9}) {
    SCOPED_TRACE(method);
    // Source and destination get different padding, so copying the whole tensor as one block would
    // misplace elements or overwrite the gaps.
    Tensor src = Filled({2, 3, 4, 5}, values, {4, 8, 12, 0});
    Tensor dst =
        Make({2, 3, 4, 5}, QVOP_MATRIX_32F, StepsFor({2, 3, 4, 5}, {0, 1, 2, 3}, {0, 4, 4, 4}, 4));
    ASSERT_EQ(Kernel({src.matrix}, {dst.matrix}, Ctrl(method, 4, 5)), 0);
    EXPECT_EQ(Output(dst, 4, 5), values);
    EXPECT_TRUE(OnlyOutputWritten(dst, 4, 5));
  }
}

// ---- the element order -----------------------------------------------------------

TEST_F(InterpolateTest, SeededSizesAndStepsMatchTheRulesBitForBit) {
  // A fixed seed makes each round repeatable, and the trace below names the round that failed.
  const unsigned seed = 20260;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-50, 50);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 60; ++round) {
    const std::vector<int> in = {pick(1, 2), pick(1, 3), pick(1, 9), pick(1, 9)};
    const int method = pick(0, 1);
    // align_mode is varied only for bilinear, since the nearest reference does not read it.
    qvivs_alg_utils_interpolate_param_tag p =
        Ctrl(method, pick(1, 12), pick(1, 12), pick(0, 1), method == kBilinear ? pick(0, 1) : 0);
    // About one round in four sizes by scale, from 0.5 to 1.75 in quarters. Quarters are exact in
    // binary, so the truncated sizes below hold no rounding doubt: 9 x 1.75 = 15.75 gives 15.
    if (pick(0, 3) == 0) p.scale = static_cast<float>(pick(2, 7)) / 4.0f;
    const int out_h = p.scale > 0 ? static_cast<int>(in[2] * p.scale) : p.out_h;
    const int out_w = p.scale > 0 ? static_cast<int>(in[3] * p.scale) : p.out_w;
    // A source extent of 1 with a scale below 1 leaves no output element, so such a round is
    // skipped.
    if (out_h < 1 || out_w < 1) continue;
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    std::vector<float> values(static_cast<size_t>(in[0] * in[1] * in[2] * in[3]));
    for (float& v : values) v = value(rng);
    Tensor src =
        Filled(in, values, {pick(0, 2) * 4, pick(0, 2) * 4, pick(0, 2) * 4, pick(0, 1) * 4});
    // The destination may be larger than the output; only the output is written.
    const std::vector<int> out = {in[0], in[1], out_h + pick(0, 2), out_w + pick(0, 2)};
    Tensor dst =
        Make(out, QVOP_MATRIX_32F,
             StepsFor(out, {0, 1, 2, 3},
                      {pick(0, 2) * 4, pick(0, 2) * 4, pick(0, 2) * 4, pick(0, 1) * 4}, 4));
    ASSERT_EQ(Public({src.matrix}, {dst.matrix}, p), 0);
    std::vector<float> want;
    // Both extents must match for the copy; if only one does, the element still goes through the
    // interpolation rule.
    const bool copy = out_h == in[2] && out_w == in[3];
    for (int n = 0; n < in[0]; ++n)
      for (int c = 0; c < in[1]; ++c)
        for (int j = 0; j < out_h; ++j)
          for (int k = 0; k < out_w; ++k) {
            if (copy) {
              want.push_back(At(src, n, c, j, k));
            } else if (method == kNearest) {
              want.push_back(At(src, n, c, ReferenceNearest(j, in[2], out_h, p),
                                ReferenceNearest(k, in[3], out_w, p)));
            } else {
              want.push_back(BilinearAt(src, n, c, j, k, out_h, out_w, p));
            }
          }
    const std::vector<float> got = Output(dst, out_h, out_w);
    // Checked before the loop, which indexes both lists by the size of the first.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(BitsOf(got[i]), BitsOf(want[i]))
          << "element " << i << ": " << got[i] << " vs " << want[i];
    EXPECT_TRUE(OnlyOutputWritten(dst, out_h, out_w));
  }
}

// On a processor with a fused multiply-add the kernel takes another road:
// every fused step must round once, exactly as the library call does.
TEST_F(InterpolateTest, LargeRandomPlanesMatchTheFusedRuleBitForBit) {
  const unsigned seed = 4211;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-1000, 1000);
  // The shapes mix enlarging and shrinking over the three bilinear position rules. In the last
  // one, column 127 lands at 127.5 x 67 / 128 - 0.5, about 66.2, so its upper index is clamped to
  // 66, while column 126 at about 65.7 still has a real right neighbour.
  const struct {
    int in_h, in_w, out_h, out_w, align_corners, align_mode;
  } shapes[] = {
      {45, 67, 131, 29, 0, 0},
      {45, 67, 23, 150, 1, 0},
      {45, 67, 97, 97, 0, 1},
      // Whole groups of eight columns up to the clamped last one.
      {45, 67, 64, 128, 0, 0},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.out_h) + "x" + std::to_string(shape.out_w));
    const std::vector<int> in = {1, 2, shape.in_h, shape.in_w};
    std::vector<float> values(static_cast<size_t>(2 * shape.in_h * shape.in_w));
    for (float& v : values) v = value(rng);
    Tensor src = Filled(in, values);
    Tensor dst = Make({1, 2, shape.out_h, shape.out_w}, QVOP_MATRIX_32F);
    const qvivs_alg_utils_interpolate_param_tag p =
        Ctrl(kBilinear, shape.out_h, shape.out_w, shape.align_corners, shape.align_mode);
    ASSERT_EQ(Kernel({src.matrix}, {dst.matrix}, p), 0);
    const std::vector<float> got = Output(dst, shape.out_h, shape.out_w);
    // Moves along with the innermost loop, which visits elements in the same order as Output.
    size_t i = 0;
    for (int c = 0; c < 2; ++c)
      for (int j = 0; j < shape.out_h; ++j)
        for (int k = 0; k < shape.out_w; ++k, ++i) {
          const float want = BilinearAt(src, 0, c, j, k, shape.out_h, shape.out_w, p);
          ASSERT_EQ(BitsOf(got[i]), BitsOf(want))
              << "plane " << c << " at " << j << "," << k << ": " << got[i] << " vs " << want;
        }
  }
}

// ---- refusals ------------------------------------------------------------------------

TEST_F(InterpolateTest, UnknownMethodStopsTheCallKeepingEarlierPairs) {
  // Pair 0 has equal sizes and is copied whatever the method; pair 1 is
  // refused; pair 2 is never reached.
  Tensor first_src = Filled({1, 1, 4, 4}, std::vector<float>(16, 9.0f));
  Tensor first_dst = Make({1, 1, 4, 4}, QVOP_MATRIX_32F);
  // 2 x 2 to 4 x 4 needs real interpolation, so this pair reaches the method check that the first
  // pair skips.
  Tensor src = Filled({1, 1, 2, 2}, {1, 2, 3, 4});
  Tensor second_dst = Make({1, 1, 4, 4}, QVOP_MATRIX_32F);
  Tensor third_dst = Make({1, 1, 4, 4}, QVOP_MATRIX_32F);
  ClearLog();
  EXPECT_EQ(Kernel({first_src.matrix, src.matrix, src.matrix},
                   {first_dst.matrix, second_dst.matrix, third_dst.matrix}, Ctrl(5, 4, 4)),
            -1);
  EXPECT_EQ(Output(first_dst, 4, 4), std::vector<float>(16, 9.0f));
  EXPECT_TRUE(Untouched(second_dst));
  EXPECT_TRUE(Untouched(third_dst));
  auto lines = Lines();
  // The third pair uses the same source and method, so going on to it would be expected to log a
  // second refusal.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Error");
  EXPECT_EQ(lines[0].function, "InterPolate");
  EXPECT_EQ(lines[0].message, "not suuport type:5 \n");
}

// In the first two cases the second source is already 4 x 4, the output size, so the room in the
// destination has to be checked before the copy as well. In the third, 4 x 1.5 asks for 6 x 6 and
// the destination has only 5 rows.
TEST_F(InterpolateTest, DestinationSmallerThanTheOutputIsRefusedUnwritten) {
  // The public checks compare dimensions 0 and 1 only. The first pair of
  // each call fits and keeps its result.
  const struct {
    const char* name;
    std::vector<int> dst;
    qvivs_alg_utils_interpolate_param_tag p;
  } cases[] = {
      {"rows short", {1, 2, 3, 4}, Ctrl(kBilinear, 4, 4)},
      {"columns short", {1, 2, 4, 3}, Ctrl(kNearest, 4, 4)},
      {"by scale", {1, 2, 5, 6}, Ctrl(kBilinear, 0, 0, 0, 0, 1.5f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor kept_src = Filled({1, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
    Tensor kept = Make({1, 2, 8, 8}, QVOP_MATRIX_32F);
    Tensor src = Filled({1, 2, 4, 4}, std::vector<float>(32, 1.0f));
    Tensor dst = Make(c.dst, QVOP_MATRIX_32F);
    ClearLog();
    EXPECT_EQ(Public({kept_src.matrix, src.matrix}, {kept.matrix, dst.matrix}, c.p), -2);
    // The first pair is 2 x 2 and its output, 4 x 4 or 3 x 3 by scale, fits in 8 x 8.
    EXPECT_FALSE(Untouched(kept));
    EXPECT_TRUE(Untouched(dst));
    EXPECT_EQ(Lines().size(), 1u);
  }
}

TEST_F(InterpolateTest, ScratchThatCannotBeHadFailsUnwritten) {
  Tensor src = Filled({1, 1, 2, 2}, {1, 2, 3, 4});
  Tensor dst = Make({1, 1, 4, 4}, QVOP_MATRIX_32F);
  // The unit's scratch buffer takes its memory on first use.
  ASSERT_EQ(platform_->units()[0]->scratch_buffer(), nullptr);
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, 0);
  platform_sim::fail_next(platform_sim::Call::kMmaAlloc, 0x7);
  EXPECT_EQ(Public({src.matrix}, {dst.matrix}, Ctrl(kBilinear, 4, 4)), -1);
  EXPECT_TRUE(Untouched(dst));
  // Once memory is there again, the same call works.
  EXPECT_EQ(Public({src.matrix}, {dst.matrix}, Ctrl(kBilinear, 4, 4)), 0);
  EXPECT_FALSE(Untouched(dst));
}

// ---- roads into the kernel -------------------------------------------------------

TEST_F(InterpolateTest, MatrixResizeOfFloatTensorsAlignsCornersByMethod) {
  // No output size is passed to the resize call; it follows from each destination's shape, 5
  // columns or 4.
  Tensor src = Filled({1, 1, 1, 2}, {4, 8});
  Tensor corners = Make({1, 1, 1, 5}, QVOP_MATRIX_32F);
  Tensor half_pixel = Make({1, 1, 1, 4}, QVOP_MATRIX_32F);
  std::vector<void*> s = {src.matrix};
  std::vector<void*> d = {corners.matrix};
  // The last argument chooses the positions: 1 aligns the corners and 0 further down uses pixel
  // centres, which give the same rows as the matching bilinear cases above.
  ASSERT_EQ(QVIVS_ALG_Utils_MatrixResize(handle_, s.data(), 1, d.data(), 1), 0);
  EXPECT_EQ(Output(corners, 1, 5), (std::vector<float>{4, 5, 6, 7, 8}));
  d = {half_pixel.matrix};
  ASSERT_EQ(QVIVS_ALG_Utils_MatrixResize(handle_, s.data(), 1, d.data(), 0), 0);
  EXPECT_EQ(Output(half_pixel, 1, 4), (std::vector<float>{4, 5, 7, 8}));
}

TEST_F(InterpolateTest, EveryUnitOfAChipHandleRunsThePlainKernel) {
  Tensor src = Filled({1, 1, 2, 2}, {1, 2, 3, 4});
  Tensor dst = Make({1, 1, 3, 3}, QVOP_MATRIX_32F);
  // The lambda must use the handle it is given and not the fixture's own, or the chip units would
  // not be the ones exercised.
  ExpectEveryChipUnitRuns<algutils::Op::InterPolate>(&algutils::InterPolate_c, [&](void* handle) {
    std::vector<void*> s = {src.matrix};
    std::vector<void*> d = {dst.matrix};
    const qvivs_alg_utils_interpolate_param_tag p = Ctrl(kBilinear, 3, 3, 1);
    return QVIVS_ALG_Utils_InterPolate(handle, s.data(), 1, d.data(), &p);
  });
  // With corners aligned, 2 to 3 has step 0.5, so each middle element is the mean of its
  // neighbours, and the centre is the mean of all four, 2.5.
  EXPECT_EQ(Output(dst, 3, 3), (std::vector<float>{1, 1.5f, 2, 2, 2.5f, 3, 3, 3.5f, 4}));
}

}  // namespace interpolate_test
