// The plain unit's affine warp: exact copies under the identity, the two
// borders, coefficient extraction (inverse, point pairs, precision), the
// type refusal, and seeded warps against a per-pixel reference of the
// fixed-point formulas (no tiles).
#include "algutils/ImgWarp_c.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_geometry.h"
#include "tensor_fixture.h"

namespace warp_c_test {

using tensor_test::Code;
using tensor_test::F32;
using tensor_test::F64;
using tensor_test::ReadValue;
using tensor_test::U16;
using tensor_test::U8;
using tensor_test::WriteValue;

// Set when the matrix already maps destination pixels to source pixels. Without it the coefficient
// code inverts the 2 x 3 matrix first.
constexpr uint32_t kInverse = QVIVS_ALG_UTILS_WARP_INVERSE_MAP;
// Selects the 3 x 4 layout: three rows of (xs, ys, xd, yd), a source point and the destination
// point that shows it.
constexpr uint32_t kPairs = QVIVS_ALG_UTILS_WARP_MATRIX_3X4;
constexpr int kConstant = QVIVS_ALG_UTILS_BORDER_CONSTANT;
constexpr int kReplicate = QVIVS_ALG_UTILS_BORDER_REPLICATE;

// Nearest integer, halves away from zero, in the coefficients' precision.
inline int32_t Nearest(float v) { return static_cast<int32_t>(roundf(v)); }
// Overloaded beside the float version so that Reference rounds in its own type C. Rounding a
// double product through float could move a value across a half and change the sampled position.
inline int32_t Nearest(double v) { return static_cast<int32_t>(round(v)); }

// Builds images and matrices, runs one-pair warps through the public entry, and holds the
// reference that the seeded test compares with pixel by pixel.
class WarpCTest : public tensor_test::TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // A rows x cols image of `code` with `pad` spare bytes per row, seeded.
  Tensor Image(int rows, int cols, int code, std::mt19937& rng, int pad = 0) {
    // Bytes of a whole pixel, all channels included. It is the step between columns, and `pad`
    // widens only the step between rows.
    const int element =
        tensor_test::kBaseBytes[QVOP_MATRIX_TYPE_BASE(code)] * QVOP_MATRIX_TYPE_CHANNEL(code);
    Tensor t = Make({rows, cols}, code, {cols * element + pad, element});
    tensor_test::ForEachIndex(t.sizes, [&](const int* index) {
      for (int k = 0; k < t.Channels(); ++k) {
        // Bytes take the low eight bits of the generator. Floats are drawn from -50 to 300, so
        // that negative values and values above 255 pass through the float kernels too.
        const double v = t.Base() == U8 ? static_cast<double>(rng() & 0xFF)
                                        : std::uniform_real_distribution<double>(-50, 300)(rng);
        WriteValue(t.At(index, k), t.Base(), v);
      }
    });
    return t;
  }
  // The storage keeps the fixture's fill, which is what Untouched looks for after a refused call.
  Tensor Empty(int rows, int cols, int code) { return Make({rows, cols}, code); }
  // `values` is row-major and must hold rows * cols entries. WriteValue stores them in the
  // matrix's own type, so a 32FC1 matrix holds the values narrowed to float.
  Tensor Coeffs(int code, int rows, int cols, const std::vector<double>& values) {
    Tensor t = Make({rows, cols}, code);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const int index[2] = {r, c};
        WriteValue(t.At(index, 0), t.Base(), values[r * cols + c]);
      }
    return t;
  }
  // `values` must have at least four entries, because the loop copies four whatever the channel
  // count. Fields not set here stay zero.
  static qvivs_alg_utils_warp_param_tag Ctrl(uint32_t flags, int border,
                                             std::vector<double> values = {0, 0, 0, 0}) {
    qvivs_alg_utils_warp_param_tag ctrl{};
    ctrl.flags = flags;
    ctrl.borderType = static_cast<uint32_t>(border);
    for (int k = 0; k < 4; ++k) ctrl.borderValue[k] = values[k];
    return ctrl;
  }
  int Warp(const Tensor& src, const Tensor& M, const Tensor& dst,
           const qvivs_alg_utils_warp_param_tag& ctrl) {
    void* s[1] = {src.matrix};
    void* m[1] = {M.matrix};
    void* d[1] = {dst.matrix};
    return QVIVS_ALG_Utils_WarpAffine(handle_, s, 1, m, d, &ctrl);
  }
  // Takes the row before the column, the reverse of the (x, y) order in which the matrices are
  // written.
  static double Value(const Tensor& t, int row, int col, int k) {
    const int index[2] = {row, col};
    return ReadValue(t.At(index, k), t.Base());
  }

  // The per-pixel reference of the fixed-point formulas, no tiles.
  template <typename C>
  static std::vector<double> Reference(const Tensor& src, int rows, int cols, const C* c,
                                       int border, const double* values) {
    // Walks the destination and maps each pixel back into the source, so `c` must already be in
    // the destination-to-source direction. Nothing is inverted here.
    const int W = src.sizes[1], H = src.sizes[0], cn = src.Channels();
    std::vector<double> out;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        // Position in 1/32 pixel. The column part and the row part are each rounded to 1/1024
        // before they are added, and 16 then rounds the shift by 5. Rounding the sum once, or
        // replacing the fma by a product and an addition, could differ in the last unit. With c =
        // {1, 0, -0.5} and x = 0 this is (0 - 512 + 16) >> 5 = -16, half a pixel left of column 0.
        const int32_t X =
            (Nearest(c[0] * static_cast<C>(x) * static_cast<C>(1024)) +
             Nearest(std::fma(c[1], static_cast<C>(y), c[2]) * static_cast<C>(1024)) + 16) >>
            5;
        const int32_t Y =
            (Nearest(c[3] * static_cast<C>(x) * static_cast<C>(1024)) +
             Nearest(std::fma(c[4], static_cast<C>(y), c[5]) * static_cast<C>(1024)) + 16) >>
            5;
        int x0, y0, wx, wy;
        // Positions are not clamped here. The shift rounds down and the mask stays within 0..31
        // for negative positions too: X = -16 gives column -1 with weight 16, so the left tap
        // falls on the border and the right one on column 0.
        if (border == kConstant) {
          x0 = X >> 5;
          y0 = Y >> 5;
          wx = X & 31;
          wy = Y & 31;
        } else {
          // The position is clamped first, then the left tap is held at W - 2 so that its right
          // neighbour exists. At the last column of a 37 wide source Xc = 1152, x0 = 35 and wx =
          // 32, which puts the full weight on column 36.
          const int Xc = std::min(std::max(X, 0), 32 * (W - 1));
          const int Yc = std::min(std::max(Y, 0), 32 * (H - 1));
          x0 = std::min(Xc / 32, W - 2);
          y0 = std::min(Yc / 32, H - 2);
          wx = Xc - 32 * x0;
          wy = Yc - 32 * y0;
        }
        for (int k = 0; k < cn; ++k) {
          // One source channel, or the border value when the tap lies outside. For bytes a value
          // of zero or less gives 0, and others keep the low eight bits of their integer part, so
          // 300 becomes 44. Floats take the value as it is.
          const auto tap = [&](int xx, int yy) -> double {
            if (xx >= 0 && xx < W && yy >= 0 && yy < H) return Value(src, yy, xx, k);
            if (src.Base() != U8) return static_cast<float>(values[k]);
            return values[k] <= 0 ? 0 : static_cast<double>(static_cast<uint32_t>(values[k]) & 255);
          };
          // The four weights sum to 32 * 32 = 1024, which is why both branches below scale by
          // 1/1024.
          const int w00 = (32 - wx) * (32 - wy), w01 = wx * (32 - wy), w10 = (32 - wx) * wy,
                    w11 = wx * wy;
          const double p00 = tap(x0, y0), p01 = tap(x0 + 1, y0), p10 = tap(x0, y0 + 1),
                       p11 = tap(x0 + 1, y0 + 1);
          // Integer blend with half a unit added before the shift. Two taps of 20 and two of 100
          // at weight 256 each give (61440 + 512) >> 10 = 60.
          if (src.Base() == U8) {
            out.push_back(static_cast<double>(
                (w00 * static_cast<int>(p00) + w01 * static_cast<int>(p01) +
                 w10 * static_cast<int>(p10) + w11 * static_cast<int>(p11) + 512) >>
                10));
          } else {
            // The order matters because the results are compared for equality: the top right
            // product is rounded by itself, then the other three are fused in one after another.
            // Another order can change the last bit.
            float s = static_cast<float>(w01) * static_cast<float>(p01);
            s = fmaf(static_cast<float>(w00), static_cast<float>(p00), s);
            s = fmaf(static_cast<float>(w10), static_cast<float>(p10), s);
            s = fmaf(static_cast<float>(w11), static_cast<float>(p11), s);
            // The factor is a power of two, so for ordinary magnitudes the scaling adds no
            // rounding of its own.
            out.push_back(s * (1.0f / 1024.0f));
          }
        }
      }
    }
    // Ordered by row, column and channel. The comparing loop has to count in the same order.
    return out;
  }
};

// ---- Identity, singular matrix, borders ------------------------------------

TEST_F(WarpCTest, IdentityWithInverseMapCopiesEveryPixel) {
  struct Row {
    int code;
    int border;
  } rows[] = {{QVOP_MATRIX_8UC1, kConstant},   {QVOP_MATRIX_8UC1, kReplicate},
              {QVOP_MATRIX_8UC3, kConstant},   {QVOP_MATRIX_32FC1, kConstant},
              {QVOP_MATRIX_32FC1, kReplicate}, {Code(F32, 3), kReplicate}};
  std::mt19937 rng(11);
  for (const Row& row : rows) {
    SCOPED_TRACE("type " + std::to_string(row.code) + " border " + std::to_string(row.border));
    // The three spare bytes make a row of 37 floats 151 bytes long, so rows after the first do not
    // all start on a four-byte boundary.
    Tensor src = Image(35, 37, row.code, rng, 3);
    Tensor dst = Empty(35, 37, row.code);
    Tensor M = Coeffs(QVOP_MATRIX_32FC1, 2, 3, {1, 0, 0, 0, 1, 0});
    // Under the identity X = (1024 * x + 16) >> 5 = 32 * x, a whole pixel. At the last column with
    // a constant border the second tap lies outside but has weight 0, so the border value 7 must
    // not show in any result.
    ASSERT_EQ(Warp(src, M, dst, Ctrl(kInverse, row.border, {7, 7, 7, 7})), 0);
    // The ASSERT inside leaves only this lambda call, that is one pixel. The walk goes on, so one
    // run can report several differing pixels.
    tensor_test::ForEachIndex(src.sizes, [&](const int* i) {
      for (int k = 0; k < src.Channels(); ++k)
        ASSERT_EQ(Value(dst, i[0], i[1], k), Value(src, i[0], i[1], k)) << i[0] << "," << i[1];
    });
  }
}

TEST_F(WarpCTest, SingularMatrixGivesTheTopLeftPixelEverywhere) {
  std::mt19937 rng(3);
  Tensor src = Image(6, 7, QVOP_MATRIX_8UC3, rng);
  Tensor dst = Empty(40, 33, QVOP_MATRIX_8UC3);
  // The determinant is 1 * 4 - 2 * 2 = 0, and without the inverse flag an inversion is asked for.
  // The call is still expected to succeed, with the result six zero coefficients would give: each
  // position becomes 16 >> 5 = 0, so the whole destination shows source pixel (0, 0).
  Tensor M = Coeffs(QVOP_MATRIX_32FC1, 2, 3, {1, 2, 5, 2, 4, 9});
  ASSERT_EQ(Warp(src, M, dst, Ctrl(0, kConstant)), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 33; ++x)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(Value(dst, y, x, k), Value(src, 0, 0, k));
}

TEST_F(WarpCTest, ConstantBorderFillsOutsideAndBlendsHalfAPixel) {
  Tensor src = Make({2, 2}, QVOP_MATRIX_8UC1);
  // Rows are reached through the step, since the storage may have a row stride other than 2.
  for (int i = 0; i < 4; ++i) src.base[(i / 2) * src.steps[0] + i % 2] = 100;
  Tensor dst = Empty(3, 4, QVOP_MATRIX_8UC1);
  // Destination (x, y) reads source (x - 0.5, y): column 0 half border.
  Tensor M = Coeffs(QVOP_MATRIX_32FC1, 2, 3, {1, 0, -0.5, 0, 1, 0});
  // In row 0, columns 0 to 3 map to X = -16, 16, 48 and 80 in 1/32 pixel. Their left taps are
  // columns -1, 0, 1 and 2, each with weight 16 for the right tap, so the border takes part in
  // columns 0 and 2 and supplies column 3 alone.
  ASSERT_EQ(Warp(src, M, dst, Ctrl(kInverse, kConstant, {20, 0, 0, 0})), 0);
  EXPECT_EQ(Value(dst, 0, 0, 0), 60);   // (100 + 20) / 2
  EXPECT_EQ(Value(dst, 0, 1, 0), 100);  // between the two source columns
  EXPECT_EQ(Value(dst, 0, 2, 0), 60);   // last column and the border
  EXPECT_EQ(Value(dst, 0, 3, 0), 20);   // wholly outside
  EXPECT_EQ(Value(dst, 2, 1, 0), 20);   // below the source
}

TEST_F(WarpCTest, BorderValuesKeepTheLowEightBitsOnBytesAndStayWholeOnFloats) {
  struct Row {
    int code;
    double value;
    double expected;
  } rows[] = {{QVOP_MATRIX_8UC1, 300.0, 44},     {QVOP_MATRIX_8UC1, -5.0, 0},
              {QVOP_MATRIX_8UC1, 255.9, 255},    {QVOP_MATRIX_8UC1, 1e20, 255},
              {QVOP_MATRIX_32FC1, 300.5, 300.5}, {QVOP_MATRIX_32FC1, -5.25, -5.25}};
  std::mt19937 rng(5);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    Tensor src = Image(4, 4, row.code, rng);
    Tensor dst = Empty(2, 2, row.code);
    // The shift by 100 puts all four taps outside the 4 x 4 source. The weights then blend equal
    // values, so the border value comes back unchanged and can be compared exactly.
    Tensor M = Coeffs(QVOP_MATRIX_64FC1, 2, 3, {1, 0, 100, 0, 1, 100});
    ASSERT_EQ(Warp(src, M, dst, Ctrl(kInverse, kConstant, {row.value, 0, 0, 0})), 0);
    EXPECT_EQ(Value(dst, 1, 1, 0), row.expected);
  }
}

TEST_F(WarpCTest, OnePixelWideSourceWithReplicateStaysInside) {
  // Storage that ends at the last pixel, so that a read of a second
  // column shows under the address sanitizer.
  std::vector<uint8_t> column = {0, 64, 128, 192};
  void* one = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create(&one, 4, 1, 1, QVOP_MATRIX_8UC1, column.data(), nullptr,
                               QVOP_SYNC_FLAG_HOST_DATA),
            0);
  matrices_.push_back(one);
  // Only the handle is set. The sizes, steps and base pointer that At and Value work with do not
  // describe this image, so the expected values come from `column` instead.
  Tensor src;
  src.matrix = one;
  Tensor dst = Empty(7, 5, QVOP_MATRIX_8UC1);
  // Destination row y reads source row y / 2; columns spread over 0..4.
  Tensor M = Coeffs(QVOP_MATRIX_32FC1, 2, 3, {1, 0, -2, 0, 0.5, 0});
  // Replicate clamps the column positions -2..2 to the single column 0. Row 6 maps to source row
  // 3, the last, which must be reached without a read of row 4.
  ASSERT_EQ(Warp(src, M, dst, Ctrl(kInverse, kReplicate)), 0);
  for (int y = 0; y < 7; ++y) {
    // Odd rows fall halfway between two source rows, as row 1 does: (0 + 64) / 2 = 32. The sums
    // are all even, so the integer division loses nothing.
    const double expected = y % 2 == 0 ? column[y / 2] : (column[y / 2] + column[y / 2 + 1]) / 2;
    for (int x = 0; x < 5; ++x) ASSERT_EQ(Value(dst, y, x, 0), expected) << x << "," << y;
  }
}

// ---- Seeded warps against the reference -------------------------------------

TEST_F(WarpCTest, SeededWarpsEqualThePerPixelReference) {
  // Twenty-four seeds give each of the six types four runs, two with each border, because the
  // border changes every six seeds.
  const int codes[] = {QVOP_MATRIX_8UC1, QVOP_MATRIX_8UC2,  QVOP_MATRIX_8UC3,
                       QVOP_MATRIX_8UC4, QVOP_MATRIX_32FC1, Code(F32, 3)};
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int code = codes[seed % 6];
    // The raw 0 or 1 goes both to the control block and to Reference, so it has to be a valid
    // border type as it stands.
    const int border = static_cast<int>(seed / 6) % 2;
    const bool f64 = seed % 4 >= 2;
    Tensor src = Image(20 + rng() % 30, 20 + rng() % 30, code, rng, rng() % 5);
    const int rows = 33 + rng() % 40, cols = 33 + rng() % 40;
    Tensor dst = Empty(rows, cols, code);
    const double angle = std::uniform_real_distribution<double>(-0.6, 0.6)(rng);
    const double scale = std::uniform_real_distribution<double>(0.4, 1.6)(rng);
    // A rotation with scaling and a whole-pixel shift of -5 to 4. The pixels map from the
    // destination to the source, hence the inverse flag below.
    const std::vector<double> m = {scale * cos(angle), -scale * sin(angle), -5.0 + rng() % 10,
                                   scale * sin(angle), scale * cos(angle),  -5.0 + rng() % 10};
    const double values[4] = {17, 200, 33, 90};
    const auto ctrl = Ctrl(kInverse, border, {17, 200, 33, 90});
    Tensor M = Coeffs(f64 ? QVOP_MATRIX_64FC1 : QVOP_MATRIX_32FC1, 2, 3, m);
    ASSERT_EQ(Warp(src, M, dst, ctrl), 0);
    std::vector<double> want;
    if (f64) {
      want = Reference<double>(src, rows, cols, m.data(), border, values);
    } else {
      // The 32FC1 matrix holds narrowed values, so the reference must start from the same floats.
      // Starting from the doubles could shift a position by 1/32 pixel.
      float c[6];
      for (int i = 0; i < 6; ++i) c[i] = static_cast<float>(m[i]);
      want = Reference<float>(src, rows, cols, c, border, values);
    }
    // Runs through `want` in the order in which Reference filled it, row, column, then channel.
    size_t n = 0;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x)
        for (int k = 0; k < dst.Channels(); ++k, ++n)
          ASSERT_EQ(Value(dst, y, x, k), want[n]) << "pixel " << x << "," << y << " channel " << k;
  }
}

TEST_F(WarpCTest, DoubleMatricesPickTheDoubleKernels) {
  // 15.5 / 1024 - 1e-12: in double just below the half unit that the
  // single-precision matrix rounds up to, so column 0 moves by 1/32.
  const std::vector<double> m = {1, 0, 15.5 / 1024 - 1e-12, 0, 1, 0};
  // In float the shift scales to 15.5 and rounds to 16, so X = (16 + 16) >> 5 = 1 and the pixel is
  // 255 / 32, rounded to 8. In double it rounds to 15, and 31 >> 5 = 0 leaves the first pixel, 0.
  Tensor src = Make({1, 2}, QVOP_MATRIX_8UC1);
  src.base[0] = 0;
  src.base[1] = 255;
  for (int code : {QVOP_MATRIX_32FC1, QVOP_MATRIX_64FC1}) {
    Tensor dst = Empty(1, 1, QVOP_MATRIX_8UC1);
    ASSERT_EQ(Warp(src, Coeffs(code, 2, 3, m), dst, Ctrl(kInverse, kReplicate)), 0);
    EXPECT_EQ(Value(dst, 0, 0, 0), code == QVOP_MATRIX_64FC1 ? 0 : 8) << code;
  }
}

TEST_F(WarpCTest, MixedTypesInOneCallEachUseTheirKernel) {
  std::mt19937 rng(8);
  Tensor a = Image(5, 6, Code(F32, 3), rng);
  Tensor b = Image(5, 6, QVOP_MATRIX_8UC2, rng);
  Tensor da = Empty(5, 6, Code(F32, 3));
  Tensor db = Empty(5, 6, QVOP_MATRIX_8UC2);
  Tensor M = Coeffs(QVOP_MATRIX_32FC1, 2, 3, {1, 0, 0, 0, 1, 0});
  void* s[2] = {a.matrix, b.matrix};
  void* m[2] = {M.matrix, M.matrix};
  void* d[2] = {da.matrix, db.matrix};
  const auto ctrl = Ctrl(kInverse, kConstant);
  ASSERT_EQ(QVIVS_ALG_Utils_WarpAffine(handle_, s, 2, m, d, &ctrl), 0);
  // Comparing whole spans needs the same layout on both sides. The sources were made without spare
  // bytes, so no padding enters the comparison.
  EXPECT_EQ(memcmp(da.base, a.base, a.span), 0);
  EXPECT_EQ(memcmp(db.base, b.base, b.span), 0);
}

TEST_F(WarpCTest, SixteenBitSourceAnywhereRefusesTheWholeCall) {
  std::mt19937 rng(9);
  Tensor good = Image(4, 4, QVOP_MATRIX_8UC1, rng);
  // The unsupported type is in the second pair on purpose. An untouched first destination then
  // shows that all types are checked before any pixel is written.
  Tensor bad = Make({4, 4}, Code(U16));
  Tensor d0 = Empty(4, 4, QVOP_MATRIX_8UC1);
  Tensor d1 = Empty(4, 4, Code(U16));
  Tensor M = Coeffs(QVOP_MATRIX_32FC1, 2, 3, {1, 0, 0, 0, 1, 0});
  void* s[2] = {good.matrix, bad.matrix};
  void* m[2] = {M.matrix, M.matrix};
  void* d[2] = {d0.matrix, d1.matrix};
  const auto ctrl = Ctrl(kInverse, kConstant);
  ClearLog();
  // The kernel is called directly here, because the public entry reports the same refusal as -1
  // and the -2 would not be seen.
  EXPECT_EQ(algutils::WarpAffine_c(*static_cast<IAlgUtils*>(handle_), s, 2, m, d, &ctrl), -2);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Error");
  EXPECT_EQ(lines[0].function, "WarpAffine");
  EXPECT_EQ(lines[0].message,
            "support datatype 8UC1,8UC2,8UC3,8UC4,32FC1,32FC3, current index[1] datatype is 2\n");
  EXPECT_TRUE(Untouched(d0));
  EXPECT_TRUE(Untouched(d1));
  EXPECT_EQ(QVIVS_ALG_Utils_WarpAffine(handle_, s, 2, m, d, &ctrl), -1);
  EXPECT_TRUE(Untouched(d0));
}

// ---- Coefficients -------------------------------------------------------------

TEST_F(WarpCTest, MatrixWithoutInverseFlagIsInverted) {
  Tensor M = Coeffs(QVOP_MATRIX_64FC1, 2, 3, {2, 0, 10, 0, 4, 20});
  double c[6];
  ASSERT_EQ(algutils::get_affine_coeffs_f64(M.matrix, c, 0), 0);
  // The inverse scales are 1/2 and 1/4, the shifts -10 / 2 and -20 / 4. They are exact in binary,
  // which allows comparison without a tolerance.
  const double want[6] = {0.5, 0, -5, 0, 0.25, -5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c[i], want[i]) << i;
  // A shear: the inverse composed with the matrix is the identity.
  Tensor S = Coeffs(QVOP_MATRIX_32FC1, 2, 3, {1, 0.5, 3, 0.25, 2, -1});
  float f[6];
  ASSERT_EQ(algutils::get_affine_coeffs_f32(S.matrix, f, 0), 0);
  const double xs = 7, ys = -2;
  // The source point (7, -2) goes forward to (9, -3.25). The extracted coefficients must bring it
  // back, which tests all six of them without writing out the inverse.
  const double xd = 1 * xs + 0.5 * ys + 3, yd = 0.25 * xs + 2 * ys - 1;
  EXPECT_NEAR(f[0] * xd + f[1] * yd + f[2], xs, 1e-5);
  EXPECT_NEAR(f[3] * xd + f[4] * yd + f[5], ys, 1e-5);
}

TEST_F(WarpCTest, PointPairsSolveTheSystemAndMapThePairsOntoEachOther) {
  // Source points and the destination points that show them.
  const double pairs[3][4] = {{10, 5, 3, 4}, {40, 8, 30, 1}, {12, 30, 7, 28}};
  std::vector<double> values;
  for (const auto& p : pairs) values.insert(values.end(), p, p + 4);
  for (int code : {QVOP_MATRIX_32FC1, QVOP_MATRIX_64FC1}) {
    // Gives both precisions one signature with double output, so the checks below are written
    // once. The float results are widened after the call.
    const auto coeffs = [code](const Tensor& M, uint32_t flags, double* c) {
      if (code == QVOP_MATRIX_64FC1) return algutils::get_affine_coeffs_f64(M.matrix, c, flags);
      float f[6];
      const int result = algutils::get_affine_coeffs_f32(M.matrix, f, flags);
      for (int i = 0; i < 6; ++i) c[i] = f[i];
      return result;
    };
    Tensor M = Coeffs(code, 3, 4, values);
    double c[6];
    ASSERT_EQ(coeffs(M, kPairs, c), 0);
    for (const auto& p : pairs) {
      // The solved coefficients lead from the destination to the source without the inverse flag:
      // applied to (3, 4) they must give (10, 5).
      EXPECT_NEAR(c[0] * p[2] + c[1] * p[3] + c[2], p[0], 1e-4);
      EXPECT_NEAR(c[3] * p[2] + c[4] * p[3] + c[5], p[1], 1e-4);
    }
    // The 2 x 3 shape with the pair bit, and the 3 x 4 without it: -1.
    Tensor wrong = Coeffs(code, 2, 3, {1, 0, 0, 0, 1, 0});
    EXPECT_EQ(coeffs(wrong, kPairs, c), -1);
    EXPECT_EQ(coeffs(M, kInverse, c), -1);
  }
}

TEST_F(WarpCTest, PointPairWarpEqualsTheWarpOfItsCoefficients) {
  std::mt19937 rng(21);
  Tensor src = Image(30, 30, QVOP_MATRIX_8UC1, rng);
  // Destination = source shifted by (2, 3): pairs (xs, ys, xs - 2, ys - 3).
  Tensor P = Coeffs(QVOP_MATRIX_64FC1, 3, 4, {5, 5, 3, 2, 20, 6, 18, 3, 9, 25, 7, 22});
  Tensor I = Coeffs(QVOP_MATRIX_64FC1, 2, 3, {1, 0, 2, 0, 1, 3});
  Tensor a = Empty(20, 20, QVOP_MATRIX_8UC1), b = Empty(20, 20, QVOP_MATRIX_8UC1);
  // The 20 x 20 output reads columns 2..21 and rows 3..22 of a 30 x 30 source, so the border plays
  // no part. Small errors from solving the pairs vanish when positions are rounded to 1/32 pixel,
  // which makes a byte comparison possible.
  ASSERT_EQ(Warp(src, P, a, Ctrl(kPairs, kConstant)), 0);
  ASSERT_EQ(Warp(src, I, b, Ctrl(kInverse, kConstant)), 0);
  EXPECT_EQ(memcmp(a.base, b.base, a.span), 0);
  // Destination (0, 0) shows source column 2, row 3, written here with the row first.
  EXPECT_EQ(Value(a, 0, 0, 0), Value(src, 3, 2, 0));
}

TEST_F(WarpCTest, EveryChipUnitWarps) {
  // The callback receives each chip handle, builds its own tensors and returns the result of the
  // public call for the fixture to judge.
  ExpectEveryChipUnitRuns<algutils::Op::WarpAffine>(&algutils::WarpAffine_c, [&](void* chip) {
    Tensor src = Make({2, 2}, QVOP_MATRIX_8UC1);
    Tensor dst = Empty(2, 2, QVOP_MATRIX_8UC1);
    Tensor M = Coeffs(QVOP_MATRIX_32FC1, 2, 3, {1, 0, 0, 0, 1, 0});
    void* s[1] = {src.matrix};
    void* m[1] = {M.matrix};
    void* d[1] = {dst.matrix};
    const auto ctrl = Ctrl(kInverse, kConstant);
    const int result = QVIVS_ALG_Utils_WarpAffine(chip, s, 1, m, d, &ctrl);
    // EXPECT is needed here, since ASSERT returns without a value and does not compile in a lambda
    // that returns int.
    EXPECT_EQ(memcmp(dst.base, src.base, src.span), 0);
    return result;
  });
}

}  // namespace warp_c_test
