// The plain unit's dilation and erosion: a brute-force window scan on
// seeded random inputs for every type, named window cases, start values,
// mask bytes, anchors, in-place use and the public calls.
#include "algutils/DilateErode_c.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "tensor_fixture.h"

namespace dilate_erode_test {

using namespace tensor_test;
using Ctrl = qvivs_alg_utils_dilate_erode_param_tag;

// The random scan and the start-value test both loop over these seven element types. 16F is
// deliberately absent from the list: OtherTypesAreSkipped uses it as the type whose destination
// must stay as it was.
constexpr int kTypes[] = {QVOP_MATRIX_8U,  QVOP_MATRIX_8S,  QVOP_MATRIX_16U, QVOP_MATRIX_16S,
                          QVOP_MATRIX_32S, QVOP_MATRIX_32F, QVOP_MATRIX_64F};

// Builds a control record from zero, then sets the mask, size and anchor. An anchor of -1 stands
// for the centre, which Reference resolves as kernel / 2, so 3 gives 1. The record keeps only the
// mask pointer, so the caller's bytes must live until the kernel has run.
Ctrl Window(int kx, int ky, int px = -1, int py = -1, const uint8_t* mask = nullptr) {
  Ctrl c{};
  c.mask = mask;
  c.kernel_x = kx;
  c.kernel_y = ky;
  c.point_x = px;
  c.point_y = py;
  return c;
}

// The start value of `type`: dilation's lowest, erosion's highest.
double StartValue(int type, bool dilate) {
  // The two float types start from fixed finite bounds, not from the limits of the type. The 32F
  // literal is rounded to float before it is widened, so it equals what a float element holding
  // that bound reads back as. Integer types use their full range, for example 0 and 255 for 8U.
  switch (type) {
    case QVOP_MATRIX_32F:
      return dilate ? static_cast<double>(-1e38f) : static_cast<double>(1e38f);
    case QVOP_MATRIX_64F:
      return dilate ? -1e308 : 1e308;
    default:
      return dilate ? Lowest(type) : Highest(type);
  }
}

// Image builds a filled source, Apply runs one pair through the public call, and Reference
// computes the expected elements from the same source and control record. Reference reads the
// source tensor itself, so it has to run while that tensor still holds the input.
class DilateErodeTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // Elements are taken from `values` in the order ForEachIndex visits the indices, without a
  // bounds check, so the vector must hold at least rows * cols entries. `steps` is given in bytes
  // as {row, element}; a row step above cols * element bytes leaves padding between the rows.
  Tensor Image(int type, int rows, int cols, const std::vector<double>& values,
               const std::vector<int>& steps = {}) {
    Tensor t = Make({rows, cols}, type, steps);
    size_t k = 0;
    ForEachIndex(t.sizes, [&](const int* i) { WriteValue(t.At(i, 0), t.Base(), values[k++]); });
    return t;
  }
  // The public calls take lists of matrices and a count, so a single pair is wrapped in arrays of
  // one. The status is returned unchecked; callers assert 0 before they compare values.
  int Apply(const Tensor& src, const Tensor& dst, const Ctrl& c, bool dilate) {
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    return dilate ? QVIVS_ALG_Utils_Dilate(handle_, s, 1, d, &c)
                  : QVIVS_ALG_Utils_Erode(handle_, s, 1, d, &c);
  }
  // Every window position inside the matrix and selected by the mask.
  static std::vector<double> Reference(const Tensor& src, const Ctrl& c, bool dilate) {
    const int rows = src.sizes[0], cols = src.sizes[1];
    // Each axis resolves its anchor on its own, so one may be centred while the other is explicit.
    // An even size puts the centre right of the middle: 4 gives 2, and the window then covers x -
    // 2 .. x + 1.
    const int ax = c.point_x >= 0 ? c.point_x : c.kernel_x / 2;
    const int ay = c.point_y >= 0 ? c.point_y : c.kernel_y / 2;
    std::vector<double> out;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        // Starting from the fixed value rather than from the first sample settles two cases: a
        // window with no selected position inside the matrix yields exactly this value, and 32F
        // samples beyond 1e38 cannot push an erosion above it.
        double v = StartValue(QVOP_MATRIX_TYPE_BASE(src.code), dilate);
        for (int l = 0; l < c.kernel_y; ++l)
          for (int m = 0; m < c.kernel_x; ++m) {
            // Window cell (l, m) reads the source at that offset from the anchor, unmirrored, for
            // both operations. With x = 0 and ax = 1, cell m = 0 lands on column -1 and is
            // skipped, so the border adds no value of its own.
            const int sy = y - ay + l, sx = x - ax + m;
            if (sy < 0 || sy >= rows || sx < 0 || sx >= cols) continue;
            // The mask is stored row by row, kernel_x bytes to a row. Only 1 and 255 select a
            // position; a null mask selects the full rectangle.
            if (c.mask != nullptr && c.mask[l * c.kernel_x + m] != 1 &&
                c.mask[l * c.kernel_x + m] != 255)
              continue;
            const int at[2] = {sy, sx};
            const double s = ReadValue(src.At(at, 0), src.Base());
            // A double holds the values of all seven types exactly, 32S included, so comparing in
            // double loses nothing.
            v = dilate ? std::max(v, s) : std::min(v, s);
          }
        out.push_back(v);
      }
    return out;
  }
};

// Six rounds per type, each run as dilation and as erosion on the same source. The fixed seed
// makes a failing round repeatable, and the trace names it.
TEST_F(DilateErodeTest, SeededRandomWindowsMatchTheBruteForceScan) {
  const unsigned seed = 5801u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int type : kTypes)
    for (int round = 0; round < 6; ++round) {
      // Sizes run from 1 to 12 and kernels from 1 to 7, so a window may be larger than the matrix,
      // such as 7 wide over a single column.
      const int rows = 1 + static_cast<int>(rng() % 12), cols = 1 + static_cast<int>(rng() % 12);
      const int kx = 1 + static_cast<int>(rng() % 7), ky = 1 + static_cast<int>(rng() % 7);
      std::vector<uint8_t> mask(static_cast<size_t>(kx * ky));
      // Two of the four bytes select and two do not, so a random mask covers about half the window
      // and a small one may select nothing at all.
      const uint8_t bytes[4] = {0, 1, 255, 2};
      for (auto& b : mask) b = bytes[rng() % 4];
      // Rounds 1, 3 and 5 use the mask. It is drawn in the other rounds too, so the random
      // sequence does not depend on this choice.
      const bool use_mask = round % 2 == 1;
      // Anchors drawn here lie inside the kernel and are never negative; the centre default is
      // left to the 3 x 3 and named-window tests.
      const int px = static_cast<int>(rng() % static_cast<unsigned>(kx));
      const int py = static_cast<int>(rng() % static_cast<unsigned>(ky));
      const Ctrl c = Window(kx, ky, px, py, use_mask ? mask.data() : nullptr);
      std::vector<double> values;
      // Signed types get -100 .. 99 and unsigned ones 0 .. 199, which fits even the 8-bit types,
      // so no value is clipped on its way in.
      for (int i = 0; i < rows * cols; ++i)
        values.push_back(static_cast<double>(rng() % 200) - (IsSignedBase(type) ? 100 : 0));
      // Padded rows on the source.
      const int element = kBaseBytes[QVOP_MATRIX_TYPE_BASE(type)];
      // The row step is three elements longer than the row: 5 columns of 16S take 10 bytes in a
      // step of 16. A kernel that assumed packed rows would read the wrong elements from row 1 on.
      Tensor src = Image(type, rows, cols, values, {(cols + 3) * element, element});
      for (bool dilate : {true, false}) {
        const std::string title = "type " + std::to_string(type) + " round " +
                                  std::to_string(round) + (dilate ? " dilate" : " erode");
        SCOPED_TRACE(title);
        Tensor dst = Make({rows, cols}, type);
        ASSERT_EQ(Apply(src, dst, c, dilate), 0);
        ExpectValues(dst, Reference(src, c, dilate), title);
      }
    }
}

// Full 3 x 3 windows on 8U rows of 18 columns and more run sixteen
// outputs a step and two rows at once where both windows are inside: every
// anchor, pictures of 1 .. 8 rows (a row pair, a lone row, the edges),
// widths at and past the step and padded steps on both sides.
TEST_F(DilateErodeTest, ThreeByThreeOnWideRowsMatchesTheBruteForceScan) {
  // The loops below cover 16 anchors, 6 heights and 4 widths, each in both directions: 768
  // comparisons. Anchors 0 and 2 push the window to one side, which moves the columns and rows
  // where it is wholly inside.
  std::mt19937 rng(5802u);
  for (int py = -1; py < 3; ++py)
    for (int px = -1; px < 3; ++px)
      for (int rows : {1, 2, 3, 4, 5, 8})
        for (int cols : {18, 19, 33, 50}) {
          std::vector<double> values;
          for (int i = 0; i < rows * cols; ++i) values.push_back(static_cast<double>(rng() % 256));
          // Source and destination rows get different padding: 18 columns use a step of 21 here
          // and 19 in the destination. A mix-up of the two steps therefore shows from the second
          // row on.
          Tensor src = Image(QVOP_MATRIX_8U, rows, cols, values, {cols + 3, 1});
          const Ctrl c = Window(3, 3, px, py);
          for (bool dilate : {true, false}) {
            const std::string title = "anchor " + std::to_string(px) + "," + std::to_string(py) +
                                      " " + std::to_string(rows) + " x " + std::to_string(cols) +
                                      (dilate ? " dilate" : " erode");
            SCOPED_TRACE(title);
            Tensor dst = Make({rows, cols}, QVOP_MATRIX_8U, {cols + 1, 1});
            void* s[1] = {src.matrix};
            void* d[1] = {dst.matrix};
            // The kernel is called by name, so the public call's choice of unit plays no part in
            // what is compared.
            ASSERT_EQ(algutils::DilateErode_c(*platform_->units()[0], s, 1, d, &c, dilate), 0);
            ExpectValues(dst, Reference(src, c, dilate), title);
          }
        }
}

TEST_F(DilateErodeTest, NamedWindows) {
  // The masks are static because the control records in the table keep only pointers to them.
  static const uint8_t kZeros[9] = {};
  static const uint8_t kSelectors[3] = {1, 255, 2};               // 2 does not select
  static const uint8_t kLShape[9] = {1, 0, 0, 1, 0, 0, 1, 1, 0};  // not symmetric
  // Index 12 of the 5 x 5 image is row 2, column 2, the centre.
  std::vector<double> dot(25, 0);
  dot[12] = 255;
  std::vector<double> block(25, 0);
  for (int y = 1; y <= 3; ++y)
    for (int x = 1; x <= 3; ++x) block[static_cast<size_t>(y * 5 + x)] = 255;
  struct Case {
    const char* title;
    int rows, cols;
    std::vector<double> input;
    Ctrl ctrl;
    bool dilate;
    std::vector<double> expected;
  };
  // Expected values can be traced by hand. With anchor 0 the 8 at x = 3 is seen from x = 1, 2 and
  // 3; with the centre anchor from 2, 3 and 4. The block erodes to a dot because only the window
  // at (2, 2) misses the zeros around it, while the all-255 image keeps its border because
  // positions outside are skipped, not read as 0.
  const Case cases[] = {
      {"a dot dilates into a 3x3 block", 5, 5, dot, Window(3, 3), true, block},
      {"the block erodes back to the dot", 5, 5, block, Window(3, 3), false, dot},
      {"eroding all 255 keeps the border", 3, 3, std::vector<double>(9, 255), Window(3, 3), false,
       std::vector<double>(9, 255)},
      {"an all-zero mask dilates to the start value", 3, 3, std::vector<double>(9, 7),
       Window(3, 3, -1, -1, kZeros), true, std::vector<double>(9, 0)},
      {"an all-zero mask erodes to the start value", 3, 3, std::vector<double>(9, 7),
       Window(3, 3, -1, -1, kZeros), false, std::vector<double>(9, 255)},
      // Mask bytes 1 and 255 select x - 1 and x; byte 2 (x + 1) does not.
      {"mask bytes 1 and 255 select, 2 does not",
       1,
       5,
       {0, 9, 0, 0, 5},
       Window(3, 1, -1, -1, kSelectors),
       true,
       {0, 9, 9, 0, 5}},
      {"anchor (0, 0) looks at x .. x + 2",
       1,
       6,
       {0, 0, 0, 8, 0, 0},
       Window(3, 1, 0, 0),
       true,
       {0, 8, 8, 8, 0, 0}},
      {"a negative anchor is the centre",
       1,
       6,
       {0, 0, 0, 8, 0, 0},
       Window(3, 1, -1, -1),
       true,
       {0, 0, 8, 8, 8, 0}},
      // L mask: offsets (-1,-1), (0,-1), (1,-1), (1,0) from the centre; only
      // (1, 2) reads the 1 at (2, 2) (the mirrored window would give (1, 1)
      // and (2, 1)), and (2, 0) has no position inside: the start value.
      {"erosion uses the unmirrored window",
       3,
       3,
       {9, 9, 9, 9, 9, 9, 9, 9, 1},
       Window(3, 3, -1, -1, kLShape),
       false,
       {9, 9, 9, 9, 9, 1, 255, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Tensor src = Image(QVOP_MATRIX_8U, c.rows, c.cols, c.input);
    Tensor dst = Make({c.rows, c.cols}, QVOP_MATRIX_8U);
    ASSERT_EQ(Apply(src, dst, c.ctrl, c.dilate), 0);
    ExpectValues(dst, c.expected, c.title);
  }
}

TEST_F(DilateErodeTest, StartValuesOfEveryType) {
  static const uint8_t kZeros[9] = {};
  for (int type : kTypes)
    for (bool dilate : {true, false}) {
      SCOPED_TRACE("type " + std::to_string(type) + (dilate ? " dilate" : " erode"));
      // The inputs 1 .. 4 differ from the start values, and the zero mask keeps them out of the
      // result, so one of them in the output would mean that an unselected position was read.
      Tensor src = Image(type, 2, 2, {1, 2, 3, 4});
      Tensor dst = Make({2, 2}, type);
      ASSERT_EQ(Apply(src, dst, Window(3, 3, -1, -1, kZeros), dilate), 0);
      ExpectValues(dst, std::vector<double>(4, StartValue(type, dilate)), "start values");
    }
  // 32F erosion over values above 1e38 gives 1e38, not those values.
  Tensor big = Image(QVOP_MATRIX_32F, 1, 3, {3e38, 2e38, 3.4e38});
  // The three inputs are finite floats, 3.4e38 lying just below the largest one, so the cap comes
  // from the start value and not from an infinity.
  Tensor out = Make({1, 3}, QVOP_MATRIX_32F);
  ASSERT_EQ(Apply(big, out, Window(3, 1), false), 0);
  ExpectValues(out, std::vector<double>(3, static_cast<double>(1e38f)), "capped erosion");
}

// A destination over the source's data gives the result of two buffers.
TEST_F(DilateErodeTest, InPlaceGivesTheResultOfSeparateBuffers) {
  std::mt19937 rng(5802u);
  std::vector<double> values;
  for (int i = 0; i < 64; ++i) values.push_back(static_cast<double>(rng() % 256));
  for (bool dilate : {true, false}) {
    SCOPED_TRACE(dilate ? "dilate" : "erode");
    // The source is built anew for each direction, because the in-place run below overwrites it.
    Tensor src = Image(QVOP_MATRIX_8U, 8, 8, values);
    Tensor separate = Make({8, 8}, QVOP_MATRIX_8U);
    // Five rows high, the window reads two rows above and two below. Output row y therefore lands
    // on data that rows y + 1 and y + 2 still need, which is what in-place use has to cope with.
    const Ctrl c = Window(3, 5);
    // The separate run must come first, while `src` still holds the input.
    ASSERT_EQ(Apply(src, separate, c, dilate), 0);
    ASSERT_EQ(Apply(src, src, c, dilate), 0);
    EXPECT_EQ(ValuesOf(src), ValuesOf(separate));
  }
}

// Called directly: several pairs, a type outside the seven left untouched.
TEST_F(DilateErodeTest, OtherTypesAreSkipped) {
  // The 16F pair comes first in the list, so the result of the 8U pair after it also shows that a
  // skipped type does not end the loop.
  Tensor half = Make({2, 2}, QVOP_MATRIX_16F);
  Tensor half_dst = Make({2, 2}, QVOP_MATRIX_16F);
  Tensor bytes = Image(QVOP_MATRIX_8U, 1, 3, {0, 4, 0});
  Tensor bytes_dst = Make({1, 3}, QVOP_MATRIX_8U);
  void* s[2] = {half.matrix, bytes.matrix};
  void* d[2] = {half_dst.matrix, bytes_dst.matrix};
  const Ctrl c = Window(3, 1);
  // The skipped pair does not turn the status into an error: the call still returns 0. The last
  // argument, 1, asks for dilation, and each 3-wide window over {0, 4, 0} contains the 4.
  EXPECT_EQ(algutils::DilateErode_c(*platform_->units()[0], s, 2, d, &c, 1), 0);
  EXPECT_TRUE(Untouched(half_dst));
  ExpectValues(bytes_dst, {4, 4, 4}, "8U pair");
}

}  // namespace dilate_erode_test
