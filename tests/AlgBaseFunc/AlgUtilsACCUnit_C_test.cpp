// The plain unit's own kernels: tensor transposition, matrix resize, the
// image kernels over the picture routines, and the scratch areas.
#include "algutils/AlgUtilsACCUnit_C.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imgpreprocess/SimdBaseResizeBilinear.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_sdk_utils_mem.h"

namespace algutilsaccunit_c_test {

using algutils::Op;

// The fixture reaches the unit under test as the last entry of the platform's unit list. The
// helpers fill and read matrices from the host. Tests either go through handle_, which lets the
// platform choose the unit, or call a kernel in algutils directly on Unit(), which shows the
// kernel's own return code and log lines without the dispatcher's.
class PlainUnitTest : public ops_test::OpsTestOf<> {
 protected:
  // Relies on the plain unit being last in a non-empty list. PlainUnit() below downcasts this
  // reference with static_cast, which checks nothing at run time, so a change in unit order would
  // break both.
  IAlgUtils& Unit() { return *platform_->units().back(); }
  AlgUtilsACCUnit& PlainUnit() { return static_cast<AlgUtilsACCUnit&>(Unit()); }

  // Fills a matrix's host data with 0, 1, 2, ... as 32-bit words or bytes.
  static void Iota32(void* m) {
    // The matrix is put into its host-write state before the pointer is taken and filled.
    QVOP_Matrix_Write(m);
    auto* p = static_cast<uint32_t*>(QVOP_Matrix_Ptr2(m, nullptr));
    int64_t n = 1;
    for (int d = 0; d < QVOP_Matrix_Ndims(m); ++d) n *= QVOP_Matrix_Size(m, d);
    // The count comes from the outermost step times the outermost size, so padding words are
    // numbered too. A 2x3x4x5 matrix with an outer step of 576 bytes gets 576 * 2 / 4 = 288 words
    // although it holds 120 elements. An element's value is therefore its word offset in storage,
    // which makes each one unique.
    const int64_t words = QVOP_Matrix_Stepi(m, 0) * QVOP_Matrix_Size(m, 0) / 4;
    for (int64_t i = 0; i < words; ++i) p[i] = static_cast<uint32_t>(i);
    (void)n;
  }
  // Fills the whole storage, row padding included, from a seeded generator, so equal seeds over
  // equal storage give equal bytes. The product is widened to 64 bits before the multiplication.
  static void RandomBytes(void* m, unsigned seed) {
    QVOP_Matrix_Write(m);
    auto* p = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(m, nullptr));
    const int64_t bytes = int64_t{QVOP_Matrix_Stepi(m, 0)} * QVOP_Matrix_Size(m, 0);
    std::mt19937 rng(seed);
    for (int64_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(rng());
  }
  // Reads one element at a full four-part index as raw 32 bits. The tests use it on 32F matrices,
  // where comparing bit patterns avoids floating-point comparison of the small integers that
  // Iota32 stores.
  static uint32_t Word(void* m, std::array<int, 4> i) {
    QVOP_Matrix_Read(m);
    return *static_cast<uint32_t*>(QVOP_Matrix_Ptr2(m, i.data()));
  }
  // Both values start at -1, so a query that wrote nothing would show up as {-1, -1} instead of
  // passing for a real range.
  static std::pair<int, int> Active(void* m, int d) {
    int start = -1, length = -1;
    QVOP_Matrix_GetActiveRange(m, d, &start, &length);
    return {start, length};
  }
};

// --- transpose ---------------------------------------------------------------------------

TEST_F(PlainUnitTest, TransposeNchwToNhwc) {
  void* src = Matrix({1, 3, 4, 5}, QVOP_MATRIX_32F);
  void* dst = Matrix({1, 4, 5, 3}, QVOP_MATRIX_32F);
  Iota32(src);
  // Output dimension j takes source dimension axis[j], so source sizes {1, 3, 4, 5} become {1, 4,
  // 5, 3}.
  const uint32_t axis[4] = {0, 2, 3, 1};
  ASSERT_EQ(QVIVS_ALG_Utils_TransPose(handle_, &src, 1, &dst, axis), 0) << LastMessage();
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) ASSERT_EQ(Word(dst, {0, y, x, c}), Word(src, {0, c, y, x}));
  // The kernel must also set the destination's active range in each dimension; here the source is
  // fully active, so each range starts at 0 and spans the whole size.
  EXPECT_EQ(Active(dst, 0), (std::pair<int, int>{0, 1}));
  EXPECT_EQ(Active(dst, 1), (std::pair<int, int>{0, 4}));
  EXPECT_EQ(Active(dst, 2), (std::pair<int, int>{0, 5}));
  EXPECT_EQ(Active(dst, 3), (std::pair<int, int>{0, 3}));
}

TEST_F(PlainUnitTest, TransposeCopiesOnlyTheActiveExtents) {
  void* src = PartialMatrix({1, 3, 4, 5}, QVOP_MATRIX_32F, 2, 0, 3);  // rows 0..2 of 4
  void* dst = Matrix({1, 4, 5, 3}, QVOP_MATRIX_32F);
  Iota32(src);
  QVOP_Matrix_Write(dst);
  // The 240 bytes of the destination are preset to a pattern that cannot occur in the source,
  // whose words are small counts. Any element the transpose leaves alone still reads 0xFFFFFFFF.
  std::memset(QVOP_Matrix_Ptr2(dst, nullptr), 0xFF, 4 * 5 * 3 * 4);
  const uint32_t axis[4] = {0, 2, 3, 1};
  ASSERT_EQ(algutils::Transpose_common(Unit(), &src, 1, &dst, axis), 0) << LastMessage();
  // Destination dimension 1 comes from source dimension 2, so it inherits the active length 3
  // although the matrix itself has 4 rows.
  EXPECT_EQ(Active(dst, 1), (std::pair<int, int>{0, 3}));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(Word(dst, {0, y, x, c}), y < 3 ? Word(src, {0, c, y, x}) : 0xFFFFFFFFu);
}

TEST_F(PlainUnitTest, TransposeEveryPermutationMatchesTheIndexRule) {
  // Padded steps on the source make the unit-step axis land on every output
  // position (and, with padding on the last dimension, on none).
  const std::vector<int> sizes = {2, 3, 4, 5};
  for (bool padded_last : {false, true}) {
    // Byte steps from the outermost dimension inwards. The innermost row has 5 elements but room
    // for 6, so rows are not contiguous: 24 bytes apart instead of 20.
    std::vector<int> steps = {3 * 4 * 6 * 4, 4 * 6 * 4, 6 * 4, 4};
    // Here neighbouring elements are 8 bytes apart, twice their size, and a row takes 48 bytes for
    // its 5 * 8 = 40. No axis has a unit step, so copying runs of adjacent words would give wrong
    // output.
    if (padded_last) steps = {3 * 4 * 12 * 4, 4 * 12 * 4, 12 * 4, 8};
    void* src = Matrix(sizes, QVOP_MATRIX_32F, steps);
    Iota32(src);
    // The order must start sorted: std::next_permutation returns false after the last ordering, so
    // starting from the first one visits all 24.
    std::array<uint32_t, 4> axis = {0, 1, 2, 3};
    do {
      std::vector<int> dsizes;
      for (uint32_t a : axis) dsizes.push_back(sizes[a]);
      void* dst = Matrix(dsizes, QVOP_MATRIX_32F);
      ASSERT_EQ(QVIVS_ALG_Utils_TransPose(handle_, &src, 1, &dst, axis.data()), 0) << LastMessage();
      std::array<int, 4> o;
      for (o[0] = 0; o[0] < dsizes[0]; ++o[0])
        for (o[1] = 0; o[1] < dsizes[1]; ++o[1])
          for (o[2] = 0; o[2] < dsizes[2]; ++o[2])
            for (o[3] = 0; o[3] < dsizes[3]; ++o[3]) {
              std::array<int, 4> i;
              // Turns an output index back into the source index. With axis {0, 2, 3, 1}, output
              // {0, y, x, c} gives i[0] = 0, i[2] = y, i[3] = x and i[1] = c, which is source {0,
              // c, y, x}.
              for (int j = 0; j < 4; ++j) i[axis[size_t(j)]] = o[size_t(j)];
              ASSERT_EQ(Word(dst, o), Word(src, i))
                  << axis[0] << axis[1] << axis[2] << axis[3] << " padded " << padded_last;
            }
    } while (std::next_permutation(axis.begin(), axis.end()));
  }
}

TEST_F(PlainUnitTest, TransposeRefusals) {
  const uint32_t axis[4] = {0, 2, 1, 3};
  void* three = Matrix({3, 4, 5}, QVOP_MATRIX_32F);
  void* three_dst = Matrix({3, 5, 4}, QVOP_MATRIX_32F);
  // This call goes through the handle, so two layers log: the kernel gives its reason first and
  // the dispatcher adds its own line last. The later cases call the kernel directly and expect
  // exactly one message.
  EXPECT_EQ(QVIVS_ALG_Utils_TransPose(handle_, &three, 1, &three_dst, axis), -1);
  auto lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "ndims != 4, ndims = 3\n");
  EXPECT_EQ(lines[0].function, "Transpose_common");
  EXPECT_EQ(lines.back().message, "TRYALL_ACCUnit_CALL failed.\n");
  ClearLog();

  // The active range of dimension 2 starts at 1 and has length 3. The same length starting at 0 is
  // accepted in TransposeCopiesOnlyTheActiveExtents, so it is the non-zero start that makes the
  // kernel refuse here.
  void* late = PartialMatrix({1, 3, 4, 5}, QVOP_MATRIX_32F, 2, 1, 3);
  void* dst = Matrix({1, 4, 3, 5}, QVOP_MATRIX_32F);
  EXPECT_EQ(algutils::Transpose_common(Unit(), &late, 1, &dst, axis), -1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"i = 2, src_sizes[i]=4, sizes[i]=3\n"}));
  ClearLog();

  void* src = Matrix({1, 3, 4, 5}, QVOP_MATRIX_32F);
  // With axis {0, 2, 1, 3}, destination dimension 1 must hold source dimension 2, which is 4 long,
  // but it has room for 3.
  void* small = Matrix({1, 3, 3, 5}, QVOP_MATRIX_32F);
  EXPECT_EQ(algutils::Transpose_common(Unit(), &src, 1, &small, axis), -1);
  EXPECT_EQ(
      Messages(),
      (std::vector<std::string>{"Matrix_Size failed .dst matrix size = 3< sizes[axis[i] = 4\n"}));
  ClearLog();

  // A repeated axis would read past the source: refused, nothing written.
  const uint32_t repeated[4] = {0, 2, 2, 3};
  // Sized {1, 4, 4, 5} to match what the repeated axis asks for, so the destination size check
  // cannot be the one that refuses and the test reaches the check for repeats.
  void* wide = Matrix({1, 4, 4, 5}, QVOP_MATRIX_32F);
  float* out = static_cast<float*>(QVOP_Matrix_Ptr2(wide, nullptr));
  const size_t count = static_cast<size_t>(QVOP_Matrix_Stepi(wide, 0)) / sizeof(float);  // one item
  // A marker value over the one outer item, 4 * 4 * 5 = 80 floats when rows are dense, lets the
  // last check prove that the refusal came before any write.
  std::fill(out, out + count, -7.0f);
  EXPECT_EQ(algutils::Transpose_common(Unit(), &src, 1, &wide, repeated), -1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"axis 2 repeated\n"}));
  EXPECT_TRUE(std::all_of(out, out + count, [](float v) { return v == -7.0f; }));
}

TEST_F(PlainUnitTest, TransposeOnAPreferredSocUnit) {
  const qvop_nnx_platform_config_t config = algutils_test::MakeConfig({39, 0, 0, 0, 0});
  AlgUtilsPlatform* soc = Create(Param(&config, "soc"));
  ASSERT_NE(soc, nullptr);
  ASSERT_EQ(soc->prefer_accunit_type(Info(Op::Transpose).id, 16), 0);
  // With this switched on, a successful call is expected to return 16, the unit type preferred
  // above, where the other tests expect 0.
  ASSERT_EQ(soc->set_return_unit_type(1), 0);
  void* src = Matrix({1, 2, 3, 4}, QVOP_MATRIX_32F);
  void* dst = Matrix({1, 3, 4, 2}, QVOP_MATRIX_32F);
  Iota32(src);
  const uint32_t axis[4] = {0, 2, 3, 1};
  EXPECT_EQ(QVIVS_ALG_Utils_TransPose(static_cast<IAlgUtils*>(soc), &src, 1, &dst, axis), 16);
  // Checks the last element along each axis: destination {0, 2, 3, 1} must come from source {0, 1,
  // 2, 3}.
  EXPECT_EQ(Word(dst, {0, 2, 3, 1}), Word(src, {0, 1, 2, 3}));
}

// --- matrix resize -----------------------------------------------------------------------

TEST_F(PlainUnitTest, NearestResizeTakesTruncatedCentres) {
  void* src = Matrix({4, 4}, QVOP_MATRIX_8U);
  void* dst = Matrix({2, 2}, QVOP_MATRIX_8U);
  QVOP_Matrix_Write(src);
  for (int i = 0; i < 16; ++i) static_cast<uint8_t*>(QVOP_Matrix_Ptr(src, 0, 0))[i] = uint8_t(i);
  // The last argument selects the method: 1 gives nearest neighbour here, and 0 is compared with
  // ResizeBilinear in the next test.
  ASSERT_EQ(QVIVS_ALG_Utils_MatrixResize(handle_, &src, 1, &dst, 1), 0) << LastMessage();
  QVOP_Matrix_Read(dst);
  const uint8_t* d = static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0));
  // A destination index i maps to the centre (i + 0.5) * 4 / 2, truncated: 0 gives 1 and 1 gives
  // 3. Rows 1 and 3 with columns 1 and 3 of a 4-wide matrix hold 5, 7, 13 and 15.
  EXPECT_EQ((std::vector<int>{d[0], d[1], d[2], d[3]}), (std::vector<int>{5, 7, 13, 15}));

  void* three = Matrix({1, 3}, QVOP_MATRIX_8UC3);
  void* two = Matrix({1, 2}, QVOP_MATRIX_8UC3);
  QVOP_Matrix_Write(three);
  for (int i = 0; i < 9; ++i) static_cast<uint8_t*>(QVOP_Matrix_Ptr(three, 0, 0))[i] = uint8_t(i);
  ASSERT_EQ(QVIVS_ALG_Utils_MatrixResize(handle_, &three, 1, &two, 1), 0) << LastMessage();
  QVOP_Matrix_Read(two);
  const uint8_t* t = static_cast<uint8_t*>(QVOP_Matrix_Ptr(two, 0, 0));
  // The scale is 3 / 2, so the centres are 0.75 and 2.25, truncated to columns 0 and 2. Rounding
  // would pick column 1 for the first pixel. All three channel bytes of a pixel move together.
  EXPECT_EQ(std::vector<int>(t, t + 6), (std::vector<int>{0, 1, 2, 6, 7, 8}));  // columns 0, 2
}

TEST_F(PlainUnitTest, BilinearResizeUsesRowStepsAndChannels) {
  for (int type : {QVOP_MATRIX_8U, QVOP_MATRIX_8UC2, QVOP_MATRIX_8UC3}) {
    const int ch = QVOP_MATRIX_TYPE_CHANNEL(type);
    // Rows carry 7 spare bytes in the source and 3 in the destination, so a kernel that worked out
    // row addresses from width times channels would drift from the second row on.
    void* src = Matrix({9, 13}, type, {13 * ch + 7, ch});
    void* dst = Matrix({5, 6}, type, {6 * ch + 3, ch});
    RandomBytes(src, unsigned(type));
    RandomBytes(dst, 1);
    QVOP_Matrix_Read(dst);
    // The expected bytes start as a copy of the randomly filled destination, so the final
    // comparison covers row padding too: the resize must leave those bytes as they were.
    std::vector<uint8_t> want(static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0)),
                              static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0)) + 5 * (6 * ch + 3));
    QVOP_Matrix_Read(src);
    // The reference routine takes width before height, the reverse of the matrix sizes {9, 13}.
    ResizeBilinear(static_cast<uint8_t*>(QVOP_Matrix_Ptr(src, 0, 0)), 13, 9, 13 * ch + 7,
                   want.data(), 6, 5, 6 * ch + 3, ch);
    ASSERT_EQ(QVIVS_ALG_Utils_MatrixResize(handle_, &src, 1, &dst, 0), 0) << LastMessage();
    QVOP_Matrix_Read(dst);
    const uint8_t* got = static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0));
    EXPECT_EQ(std::vector<uint8_t>(got, got + want.size()), want) << ch;
  }
}

TEST_F(PlainUnitTest, ResizeOfThreeAndFourDimensionalPlanes) {
  for (auto shape : {std::pair<std::vector<int>, std::vector<int>>{{3, 6, 8}, {3, 4, 5}},
                     {{2, 3, 6, 8}, {2, 3, 4, 5}}}) {
    void* src = Matrix(shape.first, QVOP_MATRIX_8U);
    void* dst = Matrix(shape.second, QVOP_MATRIX_8U);
    RandomBytes(src, 3);
    ASSERT_EQ(QVIVS_ALG_Utils_MatrixResize(handle_, &src, 1, &dst, 1), 0) << LastMessage();
    // Each plane equals the 2-D resize of the same plane.
    const int planes = shape.first.size() == 3 ? 3 : 6;
    QVOP_Matrix_Read(src);
    QVOP_Matrix_Read(dst);
    for (int p = 0; p < planes; ++p) {
      void* s2 = Matrix({6, 8}, QVOP_MATRIX_8U);
      void* d2 = Matrix({4, 5}, QVOP_MATRIX_8U);
      QVOP_Matrix_Write(s2);
      // Planes lie back to back, 6 * 8 = 48 bytes each in the source and 4 * 5 = 20 in the
      // destination, so plane p starts at p times that size.
      std::memcpy(QVOP_Matrix_Ptr(s2, 0, 0),
                  static_cast<uint8_t*>(QVOP_Matrix_Ptr2(src, nullptr)) + p * 48, 48);
      ASSERT_EQ(QVIVS_ALG_Utils_MatrixResize(handle_, &s2, 1, &d2, 1), 0);
      QVOP_Matrix_Read(d2);
      EXPECT_EQ(std::memcmp(QVOP_Matrix_Ptr(d2, 0, 0),
                            static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, nullptr)) + p * 20, 20),
                0)
          << "plane " << p;
    }
  }
}

// The bilinear working block lives in the unit's scratch: after the first
// call, repeated resizes take nothing from the memory handles.
TEST_F(PlainUnitTest, RepeatedBilinearResizesTakeNoMemoryOfTheHandles) {
  void* src = Matrix({37, 29}, QVOP_MATRIX_8UC3);
  void* dst = Matrix({16, 21}, QVOP_MATRIX_8UC3);
  void* planes = Matrix({2, 3, 9, 13}, QVOP_MATRIX_8U);
  void* planes_dst = Matrix({2, 3, 5, 6}, QVOP_MATRIX_8U);
  RandomBytes(src, 5);
  RandomBytes(planes, 6);
  // These first calls let the scratch grow to what each shape needs. Counting starts after them,
  // so their allocations do not matter.
  ASSERT_EQ(algutils::MatrixResize_c(Unit(), &src, 1, &dst, 0), 0);
  ASSERT_EQ(algutils::MatrixResize_c(Unit(), &planes, 1, &planes_dst, 0), 0);
  ASSERT_NE(PlainUnit().scratch_buffer(), nullptr);
  QVOP_Matrix_Read(dst);
  const uint8_t* out = static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0));
  const std::vector<uint8_t> first(out, out + 16 * 21 * 3);
  const uint64_t before = ops_test::HandleAllocations();
  for (int i = 0; i < 100; ++i) {
    // The two shapes alternate on purpose. Since a smaller request keeps the larger buffer,
    // switching between them must not create the scratch anew.
    ASSERT_EQ(algutils::MatrixResize_c(Unit(), &src, 1, &dst, 0), 0) << i;
    ASSERT_EQ(algutils::MatrixResize_c(Unit(), &planes, 1, &planes_dst, 0), 0) << i;
  }
  EXPECT_EQ(ops_test::HandleAllocations() - before, 0u);
  QVOP_Matrix_Read(dst);
  out = static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0));
  EXPECT_EQ(std::vector<uint8_t>(out, out + first.size()), first);
}

// A working block a 16 KiB pool cannot hold (tables of a 1000-pixel,
// three-channel destination row): -1 and the destination untouched, for a
// 2-D matrix and for planes of a 3-D one.
TEST_F(PlainUnitTest, BilinearWorkingMemoryThatCannotBeHadFails) {
  OnStarvedPlatform(&config_, "bilinear_pool", 16384, [&](AlgUtilsPlatform& platform) {
    // The unit must come from the platform handed to the lambda; Unit() would give the fixture's
    // own unit, which does not draw on the small pool.
    IAlgUtils& unit = *platform.units().back();
    AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR);
    const struct {
      std::vector<int> src, dst;
      int type;
    } cases[] = {{{4, 600}, {3, 1000}, QVOP_MATRIX_8UC3},
                 {{2, 4, 3000}, {2, 3, 3000}, QVOP_MATRIX_8U}};
    for (const auto& c : cases) {
      void* src = Matrix(c.src, c.type);
      void* dst = Matrix(c.dst, c.type);
      RandomBytes(src, 7);
      RandomBytes(dst, 8);
      QVOP_Matrix_Read(dst);
      const uint8_t* out = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, nullptr));
      // The whole storage of the destination, for both the 2-D and the 3-D case: outermost size
      // times outermost step, padding included.
      const size_t bytes =
          static_cast<size_t>(QVOP_Matrix_Sizes(dst)[0]) * QVOP_Matrix_Steps(dst)[0];
      const std::vector<uint8_t> before(out, out + bytes);
      EXPECT_EQ(algutils::MatrixResize_c(unit, &src, 1, &dst, 0), -1);
      QVOP_Matrix_Read(dst);
      out = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, nullptr));
      EXPECT_EQ(std::vector<uint8_t>(out, out + bytes), before);
    }
  });
}

TEST_F(PlainUnitTest, MatrixResizeRefusals) {
  void* five = Matrix({1, 1, 1, 4, 4}, QVOP_MATRIX_8U);
  void* five_dst = Matrix({1, 1, 1, 2, 2}, QVOP_MATRIX_8U);
  void* a = Matrix({2, 4, 4}, QVOP_MATRIX_8U);
  void* b = Matrix({3, 2, 2}, QVOP_MATRIX_8U);
  void* c = Matrix({2, 3, 4, 4}, QVOP_MATRIX_8U);
  void* d = Matrix({2, 2, 2, 2}, QVOP_MATRIX_8U);
  // Columns three bytes apart: the matrix has no row step.
  void* sparse = Matrix({4, 4}, QVOP_MATRIX_8U, {12, 3});
  void* plain = Matrix({2, 2}, QVOP_MATRIX_8U);
  const struct {
    void* src;
    void* dst;
  } pairs[] = {{five, five_dst}, {a, b}, {c, d}, {sparse, plain}, {plain, sparse}};
  // In order: five dimensions; plane counts 2 against 3; a mismatch in the second of four
  // dimensions, 3 against 2; then a matrix with spaced columns as the source and as the
  // destination. Each pair is tried with both methods, so neither path may skip a check.
  for (const auto& p : pairs) {
    void* s = p.src;
    void* t = p.dst;
    EXPECT_EQ(algutils::MatrixResize_c(Unit(), &s, 1, &t, 1), -1);
    EXPECT_EQ(algutils::MatrixResize_c(Unit(), &s, 1, &t, 0), -1);
  }
}

// --- scratch -----------------------------------------------------------------------------

TEST_F(PlainUnitTest, ScratchBufferGrowsInWholePages) {
  AlgUtilsACCUnit& unit = PlainUnit();
  // Requests are rounded up to multiples of 4096 bytes: 1 gives 4096, 4096 stays as it is, and
  // 4097 gives 8192. A request that fits returns the same buffer object, so handles are kept until
  // the buffer has to grow.
  ASSERT_EQ(algutils::update_qvop_buffer(unit, 1), 0);
  void* first = unit.scratch_buffer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(QVOP_Buffer_Size(first), 4096u);
  ASSERT_EQ(algutils::update_qvop_buffer(unit, 4096), 0);
  EXPECT_EQ(unit.scratch_buffer(), first);
  // Starting from 9 shows that the query really wrote both values. The active range covers the
  // full rounded size, not the number of bytes asked for.
  unsigned start = 9, length = 9;
  QVOP_Buffer_GetActiveRange(first, &start, &length);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(length, 4096u);
  ASSERT_EQ(algutils::update_qvop_buffer(unit, 4097), 0);
  void* second = unit.scratch_buffer();
  EXPECT_EQ(QVOP_Buffer_Size(second), 8192u);
  // The platform's memory handle is attached: another one is refused.
  EXPECT_EQ(QVOP_Buffer_AddMemHandle(second, platform_->mem_handle()), 0);
  qvivs_sdk_utils_mem_hdl global = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(&global), 0);
  EXPECT_EQ(QVOP_Buffer_AddMemHandle(second, global), -1);
  // A smaller request keeps the larger buffer.
  ASSERT_EQ(algutils::update_qvop_buffer(unit, 100), 0);
  EXPECT_EQ(unit.scratch_buffer(), second);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(PlainUnitTest, FailedScratchCreationLeavesNoBuffer) {
  AlgUtilsACCUnit& unit = PlainUnit();
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR);
  EXPECT_NE(algutils::update_qvop_buffer(unit, 0), 0);  // a zero-byte buffer is refused
  EXPECT_EQ(unit.scratch_buffer(), nullptr);
  EXPECT_EQ(Messages().back(), "Buffer_Create failed.\n");
  EXPECT_EQ(Lines().back().function, "update_qvop_buffer");
  // A working buffer is made first, so that the next failure has something to drop.
  ASSERT_EQ(algutils::update_qvop_buffer(unit, 10), 0);
  EXPECT_NE(algutils::update_qvop_buffer(unit, 0xFFFFFFFFu), 0);  // rounds past 32 bits
  // A failed growth does not fall back to the old buffer: the earlier one is gone as well. Callers
  // must not go on using a scratch handle after update_qvop_buffer reports an error.
  EXPECT_EQ(unit.scratch_buffer(), nullptr);
}

// A request the platform's memory cannot serve fails at once and keeps no
// buffer, so a later request the memory can serve succeeds.
TEST_F(PlainUnitTest, ScratchThatCannotBeHadFailsAndASmallerOneIsHad) {
  OnStarvedPlatform(&config_, "scratch_pool", 16384, [&](AlgUtilsPlatform& platform) {
    AlgUtilsACCUnit& unit = static_cast<AlgUtilsACCUnit&>(*platform.units().back());
    AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR);
    // 65536 bytes is four times the 16384-byte pool, whereas the 100 bytes requested afterwards
    // round up to 4096 and fit.
    EXPECT_NE(algutils::update_qvop_buffer(unit, 65536), 0);
    EXPECT_EQ(unit.scratch_buffer(), nullptr);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Buffer_Create failed.\n"});
    ASSERT_EQ(algutils::update_qvop_buffer(unit, 100), 0);
    ASSERT_NE(unit.scratch_buffer(), nullptr);
    // Asks for the host pointer as well, since a buffer object alone would not prove that memory
    // stands behind it.
    EXPECT_NE(QVOP_Buffer_Ptr(unit.scratch_buffer()), nullptr);
  });
}

TEST_F(PlainUnitTest, HostScratchNeverShrinks) {
  AlgUtilsACCUnit& unit = PlainUnit();
  // The call returns the start of the host area, rounded up to 4096 bytes and zeroed over its full
  // length, not just over the 10 bytes requested.
  uint8_t* area = algutils::update_host_buffer(unit, 10);
  ASSERT_EQ(unit.host_scratch().size(), 4096u);
  EXPECT_EQ(std::count(area, area + 4096, 0), 4096);
  area[5] = 7;
  EXPECT_EQ(algutils::update_host_buffer(unit, 4096), area);
  EXPECT_EQ(area[5], 7);
  // Growth gives a fresh zeroed area and does not carry the contents over: byte 5 was 7 and now
  // reads 0. From here on the test uses the new pointer, because the old one may no longer be
  // valid.
  uint8_t* bigger = algutils::update_host_buffer(unit, 5000);
  ASSERT_EQ(unit.host_scratch().size(), 8192u);
  EXPECT_EQ(bigger[5], 0);
  bigger[5] = 9;
  EXPECT_EQ(algutils::update_host_buffer(unit, 10), bigger);
  EXPECT_EQ(unit.host_scratch().size(), 8192u);
  EXPECT_EQ(bigger[5], 9);
}

// --- image kernels -----------------------------------------------------------------------

uint8_t* PlanePtr(void* image, int p) {
  return static_cast<uint8_t*>(QVOP_Matrix_Ptr2(QVOP_Image_GetMatrix(image, p), nullptr));
}
int PlaneStep(void* image, int p) { return QVOP_Matrix_Stepi(QVOP_Image_GetMatrix(image, p), 0); }
// Byte i of plane p is (7 * i + 50 * p) modulo 256. Neighbouring bytes differ and planes start at
// different values, so a shifted copy or a swapped plane shows. Byte 37 of plane 0, for example,
// is 259 - 256 = 3.
void Gradient(void* image) {
  for (int p = 0; p < QVOP_Image_MatrixNumber(image); ++p) {
    void* m = QVOP_Image_GetMatrix(image, p);
    QVOP_Matrix_Write(m);
    uint8_t* d = PlanePtr(image, p);
    const int64_t bytes = int64_t{QVOP_Matrix_Stepi(m, 0)} * QVOP_Matrix_Size(m, 0);
    for (int64_t i = 0; i < bytes; ++i) d[i] = uint8_t(i * 7 + p * 50);
  }
}
// Returns a copy of the full plane storage, row padding included. Comparing two such copies
// therefore also catches writes outside the picture or the region.
std::vector<uint8_t> PlaneBytes(void* image, int p) {
  void* m = QVOP_Image_GetMatrix(image, p);
  QVOP_Matrix_Read(m);
  const int64_t bytes = int64_t{QVOP_Matrix_Stepi(m, 0)} * QVOP_Matrix_Size(m, 0);
  return std::vector<uint8_t>(PlanePtr(image, p), PlanePtr(image, p) + bytes);
}

TEST_F(PlainUnitTest, BilinearResizeOfImagesAndRegions) {
  void* src = Image(16, 8, QVOP_IVS_COLORSPACE_Y);
  void* dst = Image(8, 4, QVOP_IVS_COLORSPACE_Y);
  Gradient(src);
  std::vector<uint8_t> want = PlaneBytes(dst, 0);
  ResizeBilinear(PlanePtr(src, 0), 16, 8, PlaneStep(src, 0), want.data(), 8, 4, PlaneStep(dst, 0),
                 1);
  // The last two arguments switch the source and the destination region on, in that order; with
  // both at 0 the whole images are used.
  ASSERT_EQ(QVIVS_ALG_Utils_BilinearResize(handle_, &src, 1, &dst, 0, 0), 0) << LastMessage();
  EXPECT_EQ(PlaneBytes(dst, 0), want);

  // The source region (4, 2)-(11, 5) into the destination region (2, 0)-(5, 3).
  const qvivs_rect_t sr = {{4, 2}, {11, 5}}, dr = {{2, 0}, {5, 3}};
  ASSERT_EQ(QVOP_Image_SetROI(src, &sr), 0);
  ASSERT_EQ(QVOP_Image_SetROI(dst, &dr), 0);
  const int ss = PlaneStep(src, 0), ds = PlaneStep(dst, 0);
  // The reference starts at row 2, column 4 of the source and at column 2 of the destination. It
  // draws over the result of the first resize, so bytes outside the region must still hold that
  // earlier picture.
  ResizeBilinear(PlanePtr(src, 0) + 2 * ss + 4, 8, 4, ss, want.data() + 2, 4, 4, ds, 1);
  ASSERT_EQ(QVIVS_ALG_Utils_BilinearResize(handle_, &src, 1, &dst, 1, 1), 0) << LastMessage();
  EXPECT_EQ(PlaneBytes(dst, 0), want);
}

TEST_F(PlainUnitTest, BilinearResizeReportsTheRoutinesFailure) {
  void* src = Image(8, 8, QVOP_IVS_COLORSPACE_YUV420SP);
  void* dst = Image(8, 8, QVOP_IVS_COLORSPACE_YUV420SP);
  const qvivs_rect_t narrow = {{0, 0}, {1, 7}};  // 2 wide: below the 4:2:0 minimum
  ASSERT_EQ(QVOP_Image_SetROI(dst, &narrow), 0);
  // Silences the picture routine's own module, so that the line checked below is the one the
  // kernel logs under its base module. The level is put back right after the call.
  AlgBaseFunc_SetLogLevel("alg_basefunc", ALG_LOG_SILENT);
  EXPECT_EQ(algutils::BilinearResize_c(Unit(), &src, 1, &dst, 0, 1), -1);
  AlgBaseFunc_SetLogLevel("alg_basefunc", ALG_LOG_WARNING);
  auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message, "BilinearResize c failed, ret:-1\n");
  EXPECT_EQ(lines.back().function, "BilinearResize");
  EXPECT_EQ(lines.back().module, ALG_LOG_BASE_MODULE);
}

// All planes of an image, whole.
std::vector<std::vector<uint8_t>> ImageBytes(void* image) {
  std::vector<std::vector<uint8_t>> planes;
  for (int p = 0; p < QVOP_Image_MatrixNumber(image); ++p) planes.push_back(PlaneBytes(image, p));
  return planes;
}

// One generator runs on through all planes, so planes differ from each other, while two images of
// the same format and size filled with the same seed are identical.
void RandomImage(void* image, unsigned seed) {
  std::mt19937 rng(seed);
  for (int p = 0; p < QVOP_Image_MatrixNumber(image); ++p) {
    void* m = QVOP_Image_GetMatrix(image, p);
    QVOP_Matrix_Write(m);
    const int64_t bytes = int64_t{QVOP_Matrix_Stepi(m, 0)} * QVOP_Matrix_Size(m, 0);
    for (int64_t i = 0; i < bytes; ++i) PlanePtr(image, p)[i] = static_cast<uint8_t>(rng());
  }
}

// The picture routine's plane tables live in the unit's scratch: the bytes
// of the routine on its own, and after the first call a hundred more take
// nothing from the memory handles.
TEST_F(PlainUnitTest, RepeatedImageResizesTakeNoMemoryOfTheHandles) {
  const struct {
    int cs, sw, sh, dw, dh;
  } cases[] = {
      {QVOP_IVS_COLORSPACE_Y, 37, 29, 16, 21},      {QVOP_IVS_COLORSPACE_YUV420SP, 64, 36, 40, 20},
      {QVOP_IVS_COLORSPACE_YUV420, 48, 32, 20, 30}, {QVOP_IVS_COLORSPACE_YUYV, 40, 10, 24, 7},
      {QVOP_IVS_COLORSPACE_RGB, 30, 20, 64, 44},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cs);
    void* src = Image(c.sw, c.sh, c.cs);
    void* dst = Image(c.dw, c.dh, c.cs);
    void* twin = Image(c.dw, c.dh, c.cs);
    RandomImage(src, 9);
    RandomImage(dst, 10);
    // The same seed as for dst makes the twin identical, padding included, so the two can be
    // compared whole after each is resized by its own path.
    RandomImage(twin, 10);
    qvivs_pic_img_t s{}, t{};
    ASSERT_EQ(QVOP_Image_Construct_QvivsPicImg(src, &s, 1, 1), 0);
    ASSERT_EQ(QVOP_Image_Construct_QvivsPicImg(twin, &t, 1, 1), 0);
    // The reference result comes from the picture routine called directly, without the unit or its
    // scratch.
    ASSERT_EQ(QVIVS_ImageResize_c(&s, &t, 1), 0);
    ASSERT_EQ(algutils::BilinearResize_c(Unit(), &src, 1, &dst, 0, 0), 0) << LastMessage();
    EXPECT_EQ(ImageBytes(dst), ImageBytes(twin));
    const uint64_t before = ops_test::HandleAllocations();
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(algutils::BilinearResize_c(Unit(), &src, 1, &dst, 0, 0), 0) << i;
    EXPECT_EQ(ops_test::HandleAllocations() - before, 0u);
    EXPECT_EQ(ImageBytes(dst), ImageBytes(twin));
  }
}

// Plane tables a 16 KiB pool cannot hold (3000- and 2000-pixel rows): -1,
// the failure line, and the destination untouched.
TEST_F(PlainUnitTest, ImageResizeTablesThatCannotBeHadFail) {
  OnStarvedPlatform(&config_, "resize_pool", 16384, [&](AlgUtilsPlatform& platform) {
    IAlgUtils& unit = *platform.units().back();
    const struct {
      int cs, dw;
    } cases[] = {{QVOP_IVS_COLORSPACE_Y, 3000}, {QVOP_IVS_COLORSPACE_YUYV, 2000}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.cs);
      void* src = Image(16, 8, c.cs);
      void* dst = Image(c.dw, 4, c.cs);
      RandomImage(src, 11);
      RandomImage(dst, 12);
      const auto before = ImageBytes(dst);
      // Clears the log for each format, so a failure line left by the first case cannot satisfy
      // the check in the second.
      ClearLog();
      AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR);
      EXPECT_EQ(algutils::BilinearResize_c(unit, &src, 1, &dst, 0, 0), -1);
      AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_WARNING);
      const auto lines = Lines();
      EXPECT_TRUE(!lines.empty() && lines.back().message == "BilinearResize c failed, ret:-1\n");
      EXPECT_EQ(ImageBytes(dst), before);
    }
  });
}

TEST_F(PlainUnitTest, ImageKernelsStopAtADescriptionThatFails) {
  void* good = Image(8, 8, QVOP_IVS_COLORSPACE_Y);
  void* bad = ops_test::not_a_handle;
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_SILENT);
  // A handle that cannot be described gives -2, distinct from the -1 expected when the picture
  // routine itself fails. The bad image is the destination in the first two calls and the source
  // in the third.
  EXPECT_EQ(algutils::BilinearResize_c(Unit(), &good, 1, &bad, 0, 0), -2);
  EXPECT_EQ(algutils::ImageCopy_c(Unit(), &good, 1, &bad), -2);
  EXPECT_EQ(algutils::ConvertCS_c(Unit(), &bad, 1, &good, 0, 0, 1), -2);
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_WARNING);
  // No picture routine ran on an empty record.
  for (const auto& line : Lines()) EXPECT_EQ(line.module, ALG_LOG_BASE_MODULE) << line.message;
}

TEST_F(PlainUnitTest, ImageCopyOfRegions) {
  void* src = Image(16, 8, QVOP_IVS_COLORSPACE_YUV420SP);
  void* dst = Image(16, 8, QVOP_IVS_COLORSPACE_YUV420SP);
  Gradient(src);
  std::vector<uint8_t> want0 = PlaneBytes(dst, 0), want1 = PlaneBytes(dst, 1);
  // Both regions are 8 by 4 with even corners, which lets them map exactly onto the
  // half-resolution chroma plane.
  const qvivs_rect_t sr = {{4, 2}, {11, 5}}, dr = {{0, 4}, {7, 7}};
  ASSERT_EQ(QVOP_Image_SetROI(src, &sr), 0);
  ASSERT_EQ(QVOP_Image_SetROI(dst, &dr), 0);
  const int s0 = PlaneStep(src, 0), d0 = PlaneStep(dst, 0);
  const int s1 = PlaneStep(src, 1), d1 = PlaneStep(dst, 1);
  // Luma rows 2 to 5 of the source, from column 4, land on rows 4 to 7 of the destination, from
  // column 0.
  for (int y = 0; y < 4; ++y)
    std::memcpy(&want0[(4 + y) * d0], PlanePtr(src, 0) + (2 + y) * s0 + 4, 8);
  // Chroma has half the rows, so row 2 becomes 1 and row 4 becomes 2, with two rows to copy. The
  // byte offset stays 4 and the length 8, because each pair of columns shares two interleaved
  // bytes.
  for (int y = 0; y < 2; ++y)
    std::memcpy(&want1[(2 + y) * d1], PlanePtr(src, 1) + (1 + y) * s1 + 4, 8);
  // ImageCopy has no region flags, unlike BilinearResize: regions set on the images are honoured
  // as they are.
  ASSERT_EQ(QVIVS_ALG_Utils_ImageCopy(handle_, &src, 1, &dst), 0) << LastMessage();
  EXPECT_EQ(PlaneBytes(dst, 0), want0);
  EXPECT_EQ(PlaneBytes(dst, 1), want1);
}

TEST_F(PlainUnitTest, ImageCopyFailureIsTheKernelsFailure) {
  // Packed rows do not fit planar planes: the copy refuses, and so does the
  // kernel instead of reporting success over an unwritten destination.
  void* rgb = Image(8, 4, QVOP_IVS_COLORSPACE_RGB);
  void* planar = Image(8, 4, QVOP_IVS_COLORSPACE_RGBP);
  AlgBaseFunc_SetLogLevel("alg_basefunc", ALG_LOG_SILENT);
  EXPECT_EQ(algutils::ImageCopy_c(Unit(), &rgb, 1, &planar), -1);
  AlgBaseFunc_SetLogLevel("alg_basefunc", ALG_LOG_WARNING);
}

TEST_F(PlainUnitTest, ConvertCsThroughTheLayoutKernels) {
  struct Case {
    int src_cs, dst_cs;
  };
  // The pairs cover gray to a two-plane format, interleaved to separate chroma, and a swap of
  // channel order.
  for (const Case& c : {Case{QVOP_IVS_COLORSPACE_Y, QVOP_IVS_COLORSPACE_YUV420SP},
                        Case{QVOP_IVS_COLORSPACE_YUV420SP, QVOP_IVS_COLORSPACE_YUV420},
                        Case{QVOP_IVS_COLORSPACE_RGB, QVOP_IVS_COLORSPACE_BGR}}) {
    void* src = Image(16, 8, c.src_cs);
    void* dst = Image(16, 8, c.dst_cs);
    void* want = Image(16, 8, c.dst_cs);
    Gradient(src);
    // The same conversion straight through the portable routine.
    qvivs_pic_img_t s, w;
    ASSERT_EQ(QVOP_Image_Construct_QvivsPicImg(src, &s, QVOP_PICIMG_FLAG_VIR, 0), 0);
    ASSERT_EQ(QVOP_Image_Construct_QvivsPicImg(want, &w, QVOP_PICIMG_FLAG_VIR, 0), 0);
    // The reference routine writes through the record w and not through the matrices, so each
    // plane of the image is put into its host-write state here first.
    for (int p = 0; p < QVOP_Image_MatrixNumber(want); ++p)
      QVOP_Matrix_Write(QVOP_Image_GetMatrix(want, p));
    qvivs_image_ext_param_t param{};
    param.size = 128;
    // Matches the final argument 1 of the ConvertCS call below, so both paths convert with the
    // same setting.
    param.csc_mode = 1;
    ASSERT_EQ(QVIVS_ImageConvertExt_c(&s, nullptr, &w, nullptr, 1, param), 0);
    ASSERT_EQ(QVIVS_ALG_Utils_ConvertCS(handle_, &src, 1, &dst, 0, 0, 1), 0) << LastMessage();
    for (int p = 0; p < QVOP_Image_MatrixNumber(dst); ++p)
      EXPECT_EQ(PlaneBytes(dst, p), PlaneBytes(want, p)) << c.src_cs << "->" << c.dst_cs;
  }
}

TEST_F(PlainUnitTest, ConvertCsPassesTheRoutinesCodeOn) {
  void* gray = Image(8, 8, QVOP_IVS_COLORSPACE_Y);
  void* argb = Image(8, 8, QVOP_IVS_COLORSPACE_ARGB);
  AlgBaseFunc_SetLogLevel("alg_basefunc", ALG_LOG_SILENT);
  // The routine's own -3 must arrive unchanged through the kernel and the dispatcher, so callers
  // can tell it from the -1 and -2 of other failures.
  EXPECT_EQ(QVIVS_ALG_Utils_ConvertCS(handle_, &gray, 1, &argb, 0, 0, 1), -3);
  AlgBaseFunc_SetLogLevel("alg_basefunc", ALG_LOG_WARNING);
}

}  // namespace algutilsaccunit_c_test
