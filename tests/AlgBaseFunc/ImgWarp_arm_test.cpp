// The NEON unit's affine warp: byte for byte the plain kernel's on seeded
// warps of every size, block kind and coefficient form; the row copy of
// whole-pixel translations; the refusals that hand a request to the plain
// unit; and wild matrices over sources that end exactly at their last byte.
#include "algutils/ImgWarp_arm.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "algutils/ImgWarp_c.h"
#include "arm_fixture.h"
#include "qvivs_alg_utils_ops_geometry.h"

namespace warp_arm_test {

using arm_test::Seeded;

constexpr uint32_t kInverse = QVIVS_ALG_UTILS_WARP_INVERSE_MAP;
constexpr uint32_t kPairs = QVIVS_ALG_UTILS_WARP_MATRIX_3X4;
constexpr int kConstant = QVIVS_ALG_UTILS_BORDER_CONSTANT;
constexpr int kReplicate = QVIVS_ALG_UTILS_BORDER_REPLICATE;

// RunArm and PlainRun call the two units' entries directly with the same arguments, so a refusal
// by the ARM unit shows as its return code instead of being served by the plain one. Tests of the
// hand-over use PreferArm and the public call instead.
class WarpArmTest : public arm_test::ArmFixture<> {
 protected:
  // A rows x cols 8-bit image over storage that ends at its last byte (so
  // that a read past it is caught), rows `pad` bytes apart beyond the
  // pixels, bytes drawn.
  void* Source(int rows, int cols, int type, Seeded& draw, int pad = 0) {
    const int channels = QVOP_MATRIX_TYPE_CHANNEL(type);
    const int step = cols * channels + pad;
    // The last row gets no padding: 3 rows of 5 one-byte pixels with pad 2 have a step of 7 and
    // take 7 * 2 + 5 = 19 bytes.
    storage_.emplace_back(static_cast<size_t>(step) * (rows - 1) + cols * channels);
    std::vector<uint8_t>& bytes = storage_.back();
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(draw.Pick(0, 255));
    void* m = nullptr;
    // The matrix is created over the vector's bytes, so storage_ has to keep them for as long as
    // the matrix is used.
    EXPECT_EQ(QVOP_Matrix_Create(&m, rows, cols, step, type, bytes.data(), nullptr,
                                 QVOP_SYNC_FLAG_HOST_DATA),
              0);
    if (m != nullptr) matrices_.push_back(m);
    return m;
  }
  // The 0xA5 fill lets a test see whether a refused call wrote anything.
  void* Dest(int rows, int cols, int type) {
    void* m = Matrix({rows, cols}, type);
    Fill(m, 0xA5);
    return m;
  }
  // Sets step * rows bytes, row padding included. That suits matrices from Dest; a padded Source
  // is shorter, because its last row ends with its pixels.
  static void Fill(void* m, uint8_t value) {
    QVOP_Matrix_Write(m);
    memset(QVOP_Matrix_Ptr(m, 0, 0), value,
           static_cast<size_t>(QVOP_Matrix_Step(m)) * QVOP_Matrix_Rows(m));
  }
  // Copies step * rows bytes, so comparisons also cover any row padding. It has the same size
  // requirement as Fill and must not be given a padded Source.
  static std::vector<uint8_t> Bytes(void* m) {
    QVOP_Matrix_Read(m);
    const auto* p = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(m, 0, 0));
    return std::vector<uint8_t>(p,
                                p + static_cast<size_t>(QVOP_Matrix_Step(m)) * QVOP_Matrix_Rows(m));
  }
  // Writes v row by row, so it needs rows * cols values. Any code other than QVOP_MATRIX_64FC1 is
  // written as float, so the only other code that fits is the one-channel 32-bit float.
  void* Coeffs(int code, int rows, int cols, const std::vector<double>& v) {
    void* m = Matrix({rows, cols}, code);
    QVOP_Matrix_Write(m);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        void* at = QVOP_Matrix_Ptr(m, r, c);
        if (code == QVOP_MATRIX_64FC1)
          *static_cast<double*>(at) = v[r * cols + c];
        else
          *static_cast<float*>(at) = static_cast<float>(v[r * cols + c]);
      }
    return m;
  }
  // Four border values are read whatever the channel count, so a shorter list would be read past
  // its end.
  static qvivs_alg_utils_warp_param_tag Ctrl(uint32_t flags, int border,
                                             std::vector<double> values = {0, 0, 0, 0}) {
    qvivs_alg_utils_warp_param_tag ctrl{};
    ctrl.flags = flags;
    ctrl.borderType = static_cast<uint32_t>(border);
    for (int k = 0; k < 4; ++k) ctrl.borderValue[k] = values[k];
    return ctrl;
  }
  // The count comes from s, and m and d must hold as many entries. The vectors are taken by value
  // so that data() gives the non-const pointer lists to pass on.
  int RunArm(std::vector<void*> s, std::vector<void*> m, std::vector<void*> d,
             const qvivs_alg_utils_warp_param_tag& ctrl) {
    return algutils::WarpAffine_arm(Arm(), s.data(), static_cast<uint32_t>(s.size()), m.data(),
                                    d.data(), &ctrl);
  }
  int PlainRun(std::vector<void*> s, std::vector<void*> m, std::vector<void*> d,
               const qvivs_alg_utils_warp_param_tag& ctrl) {
    return algutils::WarpAffine_c(Plain(), s.data(), static_cast<uint32_t>(s.size()), m.data(),
                                  d.data(), &ctrl);
  }
  // The ARM warp of one pair equals the plain one, byte for byte.
  void ExpectSameAsPlain(void* src, void* M, int rows, int cols,
                         const qvivs_alg_utils_warp_param_tag& ctrl) {
    // Both destinations start with the same fill, so a pixel that only one unit writes shows up as
    // a difference. A failed ASSERT leaves only this helper; a caller that loops has to check
    // HasFatalFailure itself.
    const int type = QVOP_Matrix_Type(src);
    void* a = Dest(rows, cols, type);
    void* b = Dest(rows, cols, type);
    ASSERT_EQ(RunArm({src}, {M}, {a}, ctrl), 0);
    ASSERT_EQ(PlainRun({src}, {M}, {b}, ctrl), 0);
    const std::vector<uint8_t> got = Bytes(a), want = Bytes(b);
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], want[i]) << "byte " << i << " of " << rows << " x " << cols;
  }
  // Returns a 2 x 3 matrix in row order, a rotation with separate scales and a shear in x. The
  // translation reaches up to 10 pixels beyond the source on each side, so many warps cross the
  // border.
  std::vector<double> RandomAffine(Seeded& draw, int src_cols, int src_rows) {
    const double angle = draw.Uniform(-3.2, 3.2);
    const double sx = draw.Uniform(0.3, 2.5), sy = draw.Uniform(0.3, 2.5);
    const double shear = draw.Uniform(-0.5, 0.5);
    return {sx * cos(angle), -sy * sin(angle) + shear, draw.Uniform(-10, src_cols + 10),
            sx * sin(angle), sy * cos(angle),          draw.Uniform(-10, src_rows + 10)};
  }

  // A deque keeps references to its elements valid when more are added at the end, so sources made
  // later do not disturb the bytes under earlier matrices.
  std::deque<std::vector<uint8_t>> storage_;
};

TEST_F(WarpArmTest, SeededWarpsEqualThePlainKernel) {
  // The seed alone drives the drawing of sizes, type, matrix and border, so a failing case can be
  // run again from its number.
  for (uint32_t seed = 1; seed <= 160; ++seed) {
    Seeded draw(seed);
    const int type = draw.Chance(50) ? QVOP_MATRIX_8UC1 : QVOP_MATRIX_8UC3;
    // Two is the smallest size drawn, because the ARM unit refuses sources of one row or one
    // column.
    const int sw = draw.Pick(2, 60), sh = draw.Pick(2, 60);
    void* src = Source(sh, sw, type, draw, draw.Pick(0, 5));
    const int code = draw.Chance(50) ? QVOP_MATRIX_32FC1 : QVOP_MATRIX_64FC1;
    const std::vector<double> m = RandomAffine(draw, sw, sh);
    const int form = draw.Pick(0, 2);  // inverse map, forward, point pairs
    void* M = nullptr;
    uint32_t flags = 0;
    if (form == 0) {
      M = Coeffs(code, 2, 3, m);
      flags = kInverse;
    } else if (form == 1) {
      M = Coeffs(code, 2, 3, m);
    } else {
      // Each row holds a source point followed by its destination point, the source found by
      // applying m to the destination. With m = {1, 0, 3, 0, 1, 2} and destination (10, 20) the
      // row is {13, 22, 10, 20}. Three such pairs give the six equations that fix an affine map.
      std::vector<double> pairs;
      for (int p = 0; p < 3; ++p) {
        const double xd = draw.Uniform(0, 70), yd = draw.Uniform(0, 70);
        pairs.insert(pairs.end(),
                     {m[0] * xd + m[1] * yd + m[2], m[3] * xd + m[4] * yd + m[5], xd, yd});
      }
      M = Coeffs(code, 3, 4, pairs);
      flags = kPairs;
    }
    // The first border value may lie below 0 or above 255, so both units also have to agree on how
    // it becomes a byte.
    const auto ctrl = Ctrl(flags, draw.Pick(0, 1), {draw.Uniform(-20, 300), 17, 250, 0});
    ExpectSameAsPlain(src, M, draw.Pick(1, 70), draw.Pick(1, 70), ctrl);
    // Stops at the first seed that differs, since the ASSERT inside the helper does not end this
    // loop.
    if (HasFatalFailure()) return;
  }
}

TEST_F(WarpArmTest, BlocksOutsideInsideAndAcrossTheEdge) {
  Seeded draw(77);
  void* src = Source(40, 40, QVOP_MATRIX_8UC3, draw);
  // The destination is 64 x 64 and the source 40 x 40. In the second matrix the far corner maps to
  // (33.5, 34.5), still inside. In the third, coordinates run from -16 to 47, so the source is
  // left on all four sides. The last starts inside at (10, 10) and runs out past the far edges.
  const std::vector<std::vector<double>> shifts = {
      {1, 0, 500, 0, 1, 0},    // wholly outside
      {0.5, 0, 2, 0, 0.5, 3},  // wholly inside
      {1, 0, -16, 0, 1, -16},  // across the top-left corner
      {1.1, 0.1, 10, -0.1, 1.1, 10}};
  for (const auto& m : shifts) {
    for (int border : {kConstant, kReplicate}) {
      ExpectSameAsPlain(src, Coeffs(QVOP_MATRIX_32FC1, 2, 3, m), 64, 64,
                        Ctrl(kInverse, border, {9, 99, 199, 0}));
    }
  }
}

TEST_F(WarpArmTest, IdentityOnASmallerDestinationCopiesRows) {
  Seeded draw(3);
  void* src = Source(20, 30, QVOP_MATRIX_8UC3, draw, 4);
  void* dst = Dest(11, 17, QVOP_MATRIX_8UC3);
  for (int border : {kConstant, kReplicate}) {
    // Under the identity every destination pixel has its source pixel at the same place, and 11 x
    // 17 fits within 20 x 30, so neither border type may influence the result.
    ASSERT_EQ(RunArm({src}, {Coeffs(QVOP_MATRIX_64FC1, 2, 3, {1, 0, 0, 0, 1, 0})}, {dst},
                     Ctrl(kInverse, border)),
              0);
    // Compared row by row because the source rows are 30 * 3 + 4 = 94 bytes apart, while only 17 *
    // 3 = 51 bytes of each are copied.
    for (int r = 0; r < 11; ++r)
      EXPECT_EQ(memcmp(QVOP_Matrix_Ptr(dst, r, 0), QVOP_Matrix_Ptr(src, r, 0), 17 * 3), 0) << r;
  }
}

TEST_F(WarpArmTest, TranslationPastTheSourceWarpsInstead) {
  Seeded draw(4);
  void* src = Source(10, 12, QVOP_MATRIX_8UC1, draw);
  // Destination (x, y) reads source (x + 3, y + 2). Column 9 already asks for column 12 of a
  // source whose last is 11, so a plain copy of rows would run past the source.
  void* M = Coeffs(QVOP_MATRIX_32FC1, 2, 3, {1, 0, 3, 0, 1, 2});
  for (int border : {kConstant, kReplicate}) {
    const auto ctrl = Ctrl(kInverse, border, {7, 0, 0, 0});
    void* dst = Dest(10, 12, QVOP_MATRIX_8UC1);
    ASSERT_EQ(RunArm({src}, {M}, {dst}, ctrl), 0);
    const auto* s = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(src, 0, 0));
    const auto* d = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0));
    EXPECT_EQ(d[0], s[2 * 12 + 3]);
    // Column 11 asks for column 14 of row 2. The constant border gives 7, replication gives the
    // last column, 11, of the same row.
    EXPECT_EQ(d[11], border == kConstant ? 7 : s[2 * 12 + 11]);
    // Row 9 asks for row 11, below the last source row. Replication keeps column 3 and takes row
    // 9.
    EXPECT_EQ(d[9 * 12 + 0], border == kConstant ? 7 : s[9 * 12 + 3]);
    ExpectSameAsPlain(src, M, 10, 12, ctrl);
  }
}

TEST_F(WarpArmTest, BorderBytes) {
  Seeded draw(5);
  void* src = Source(4, 4, QVOP_MATRIX_8UC3, draw);
  void* dst = Dest(2, 9, QVOP_MATRIX_8UC3);
  // The shift of 100 puts every destination pixel outside the 4 x 4 source, so the output consists
  // of border bytes alone.
  ASSERT_EQ(RunArm({src}, {Coeffs(QVOP_MATRIX_32FC1, 2, 3, {1, 0, 100, 0, 1, 0})}, {dst},
                   Ctrl(kInverse, kConstant, {300.0, -1.0, 255.9, 0})),
            0);
  const auto* d = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(dst, 1, 8));
  // The border values do not saturate at the top: 300 gives 300 - 256 = 44, not 255. -1 gives 0,
  // and 255.9 loses its fraction.
  EXPECT_EQ(d[0], 44);
  EXPECT_EQ(d[1], 0);
  EXPECT_EQ(d[2], 255);
}

TEST_F(WarpArmTest, ReplicateTakesColumnZeroAndTheCorner) {
  Seeded draw(6);
  void* src = Source(5, 6, QVOP_MATRIX_8UC1, draw);
  void* dst = Dest(1, 2, QVOP_MATRIX_8UC1);
  const auto* s = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(src, 0, 0));
  // Pixel 0 maps to (-7, 2), pixel 1 to (40, 50): beyond the corner.
  ASSERT_EQ(RunArm({src}, {Coeffs(QVOP_MATRIX_64FC1, 2, 3, {47, 0, -7, 48, 0, 2})}, {dst},
                   Ctrl(kInverse, kReplicate)),
            0);
  const auto* d = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0));
  // Each coordinate is clamped on its own. For (-7, 2) only x moves, to column 0 of row 2; for
  // (40, 50) both move, to column 5 of row 4, the last pixel of the 5 x 6 source.
  EXPECT_EQ(d[0], s[2 * 6 + 0]);
  EXPECT_EQ(d[1], s[4 * 6 + 5]);
}

TEST_F(WarpArmTest, LastColumnIsUnblendedAndWidth37EqualsThePlainKernel) {
  Seeded draw(7);
  void* src = Source(3, 5, QVOP_MATRIX_8UC1, draw);
  void* dst = Dest(1, 1, QVOP_MATRIX_8UC1);
  // X = 32 (W - 1): column 4 of row 1.
  ASSERT_EQ(RunArm({src}, {Coeffs(QVOP_MATRIX_32FC1, 2, 3, {0.5, 0, 4, 0, 1, 1})}, {dst},
                   Ctrl(kInverse, kConstant, {200, 0, 0, 0})),
            0);
  EXPECT_EQ(*static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0)),
            *static_cast<uint8_t*>(QVOP_Matrix_Ptr(src, 1, 4)));
  void* big = Source(30, 50, QVOP_MATRIX_8UC3, draw);
  // A width of 37 is no multiple of 4, 8 or 16, so rows do not divide evenly into such groups. The
  // map also leaves the source: the top right pixel lands at y = -0.2 * 36 + 4 = -3.2.
  ExpectSameAsPlain(big, Coeffs(QVOP_MATRIX_32FC1, 2, 3, {0.9, 0.2, 1, -0.2, 0.9, 4}), 40, 37,
                    Ctrl(kInverse, kConstant, {1, 2, 3, 0}));
}

TEST_F(WarpArmTest, OtherChannelCountsAnywhereRefuseTheWholeCallAndThePlainUnitWarps) {
  Seeded draw(8);
  for (int other : {QVOP_MATRIX_8UC2, QVOP_MATRIX_8UC4}) {
    SCOPED_TRACE(other);
    void* good = Source(6, 6, QVOP_MATRIX_8UC1, draw);
    void* bad = Source(6, 6, other, draw);
    void* d0 = Dest(6, 6, QVOP_MATRIX_8UC1);
    void* d1 = Dest(6, 6, other);
    void* M = Coeffs(QVOP_MATRIX_32FC1, 2, 3, {0.5, 0, 1, 0, 0.5, 1});
    const auto ctrl = Ctrl(kInverse, kConstant);
    // The first pair could be served alone, yet one unsupported pair refuses both. The check must
    // come before any pixel is written, which the untouched 36 bytes of d0 confirm.
    EXPECT_EQ(RunArm({good, bad}, {M, M}, {d0, d1}, ctrl), -2);
    EXPECT_EQ(Bytes(d0), std::vector<uint8_t>(36, 0xA5));
    PreferArm(algutils::Op::WarpAffine);
    void* s[2] = {good, bad};
    void* m[2] = {M, M};
    void* d[2] = {d0, d1};
    // The same request through the public call, with ARM preferred, must still succeed. The result
    // for d0 is then compared with a direct run of the plain unit.
    EXPECT_GE(QVIVS_ALG_Utils_WarpAffine(handle_, s, 2, m, d, &ctrl), 0);
    void* want = Dest(6, 6, QVOP_MATRIX_8UC1);
    ASSERT_EQ(PlainRun({good}, {M}, {want}, ctrl), 0);
    EXPECT_EQ(Bytes(d0), Bytes(want));
  }
}

TEST_F(WarpArmTest, SourcesOutsideTheLimitsGoToThePlainUnit) {
  Seeded draw(9);
  struct Row {
    const char* what;
    int rows, cols, pad;
  } rows[] = {{"one column", 8, 1, 0},
              {"one row", 1, 8, 0},
              {"too wide", 2, 32768, 0},
              {"step above 32767", 3, 10000, 3000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    void* good = Source(8, 8, QVOP_MATRIX_8UC3, draw);
    void* odd = Source(row.rows, row.cols, QVOP_MATRIX_8UC3, draw, row.pad);
    void* d0 = Dest(4, 4, QVOP_MATRIX_8UC3);
    void* d1 = Dest(4, 4, QVOP_MATRIX_8UC3);
    void* M = Coeffs(QVOP_MATRIX_64FC1, 2, 3, {0.7, 0.1, 0.2, 0.1, 0.7, 0.3});
    const auto ctrl = Ctrl(kInverse, kReplicate);
    // Size limits return -1, where an unsupported channel count returns -2. The good pair comes
    // first, and its destination must stay as untouched as the other.
    EXPECT_EQ(RunArm({good, odd}, {M, M}, {d0, d1}, ctrl), -1);
    EXPECT_EQ(Bytes(d0), std::vector<uint8_t>(48, 0xA5));
    EXPECT_EQ(Bytes(d1), std::vector<uint8_t>(48, 0xA5));
    PreferArm(algutils::Op::WarpAffine);
    void* s[2] = {good, odd};
    void* m[2] = {M, M};
    void* d[2] = {d0, d1};
    EXPECT_GE(QVIVS_ALG_Utils_WarpAffine(handle_, s, 2, m, d, &ctrl), 0);
    void* want = Dest(4, 4, QVOP_MATRIX_8UC3);
    ASSERT_EQ(PlainRun({odd}, {M}, {want}, ctrl), 0);
    EXPECT_EQ(Bytes(d1), Bytes(want));
  }
}

TEST_F(WarpArmTest, WildMatricesNeverReadOutsideTheSource) {
  // The index drawn below runs from 0 to 9, so it has to follow the length of this table. 3e38 is
  // still finite as a 32-bit float, but doubling it there overflows to infinity.
  const double wild[] = {0.0,
                         1e-30,
                         -1e-30,
                         1e9,
                         -1e9,
                         1e30,
                         3e38,
                         std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()};
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    Seeded draw(seed);
    const int type = draw.Chance(50) ? QVOP_MATRIX_8UC1 : QVOP_MATRIX_8UC3;
    // Sources of 2 to 9 pixels a side end exactly at their last byte, so a coordinate even
    // slightly out of bounds leads past the storage.
    void* src = Source(draw.Pick(2, 9), draw.Pick(2, 9), type, draw);
    std::vector<double> m(6);
    for (double& v : m) v = draw.Chance(50) ? wild[draw.Pick(0, 9)] : draw.Uniform(-3, 3);
    const int code = draw.Chance(50) ? QVOP_MATRIX_32FC1 : QVOP_MATRIX_64FC1;
    void* M = Coeffs(code, 2, 3, m);
    void* dst = Dest(draw.Pick(1, 40), draw.Pick(1, 40), type);
    const auto ctrl = Ctrl(draw.Chance(50) ? kInverse : 0, draw.Pick(0, 1), {1, 2, 3, 4});
    const int result = RunArm({src}, {M}, {dst}, ctrl);
    // Non-finite coefficients go to the plain unit; finite ones, however
    // far they reach, are served as the plain unit serves them.
    double c[6];
    // The expected outcome is judged on the resolved coefficients and not on the drawn ones,
    // because inverting a finite forward matrix can itself overflow. They are resolved in the
    // matrix's own precision, since a value may be finite as a double and infinite as a float.
    if (code == QVOP_MATRIX_64FC1) {
      ASSERT_EQ(algutils::get_affine_coeffs_f64(M, c, ctrl.flags), 0);
    } else {
      float f[6];
      ASSERT_EQ(algutils::get_affine_coeffs_f32(M, f, ctrl.flags), 0);
      for (int k = 0; k < 6; ++k) c[k] = f[k];
    }
    bool finite = true;
    for (double v : c) finite = finite && isfinite(v);
    ASSERT_EQ(result, finite ? 0 : -1);
    if (result == 0) {
      void* want = Dest(QVOP_Matrix_Rows(dst), QVOP_Matrix_Cols(dst), type);
      ASSERT_EQ(PlainRun({src}, {M}, {want}, ctrl), 0);
      EXPECT_EQ(Bytes(dst), Bytes(want));
    } else {
      // A refused call must leave the destination exactly as Dest filled it.
      EXPECT_EQ(Bytes(dst), std::vector<uint8_t>(Bytes(dst).size(), 0xA5));
    }
  }
}

TEST_F(WarpArmTest, KernelsLeaveOnePixelSourcesUnwritten) {
  Seeded draw(10);
  std::vector<uint8_t> src(8, 1), dst(16, 0xA5);
  const float c[6] = {1, 0, 0, 0, 1, 0};
  const double values[4] = {0, 0, 0, 0};
  // The kernel is called directly, past the unit's size check, first with a source one pixel wide
  // and 8 high, then 8 wide and one high. The source holds ones and the border is 0, so any pixel
  // written would differ from 0xA5.
  algutils::warp_affine_bilinear_8uc1_f32(src.data(), 1, 8, 1, dst.data(), 4, 4, 4, c, kInverse,
                                          kConstant, values);
  algutils::warp_affine_bilinear_8uc1_f32(src.data(), 8, 1, 8, dst.data(), 4, 4, 4, c, kInverse,
                                          kConstant, values);
  EXPECT_EQ(dst, std::vector<uint8_t>(16, 0xA5));
}

}  // namespace warp_arm_test
