// Dilation and erosion on the NEON unit: bit-exact against the plain kernel
// on seeded images for every window and anchor, the named windows, the
// requests it leaves to the plain unit (with nothing written), the row
// callbacks' reads next to a block, and the public calls with the ARM unit
// preferred.
#include "algutils/DilateErode_arm.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "algutils/DilateErode_c.h"
#include "arm_fixture.h"
#include "ops_fixture.h"
#include "platform_sim/sim_control.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvivs_sdk_utils_mem.h"

namespace dilate_erode_arm_test {

using arm_test::Seeded;
using Ctrl = qvivs_alg_utils_dilate_erode_param_tag;

Ctrl WindowOf(int kx, int ky, int px, int py, const uint8_t* mask = nullptr) {
  Ctrl c{};
  c.mask = mask;
  c.kernel_x = kx;
  c.kernel_y = ky;
  c.point_x = px;
  c.point_y = py;
  return c;
}

class DilateErodeArmTest : public arm_test::ArmFixture<> {
 protected:
  // An 8U image with `spare` bytes after each row, drawn or all `value`.
  Tensor Image(int rows, int cols, int spare = 0) {
    return Make({rows, cols}, QVOP_MATRIX_8U, {cols + spare, 1});
  }
  static void Put(const Tensor& t, const std::vector<uint8_t>& values) {
    size_t k = 0;
    tensor_test::ForEachIndex(t.sizes, [&](const int* i) { *t.At(i, 0) = values[k++]; });
  }
  void Draw(const Tensor& t, Seeded& draw, int sparse_percent) {
    tensor_test::ForEachIndex(t.sizes, [&](const int* i) {
      *t.At(i, 0) = draw.Chance(sparse_percent) ? static_cast<uint8_t>(draw.Pick(0, 255))
                                                : static_cast<uint8_t>(draw.Pick(100, 140));
    });
  }
  int RunArm(const Tensor& src, const Tensor& dst, const Ctrl& c, bool dilate) {
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    return algutils::DilateErode_arm(Arm(), s, 1, d, &c, dilate ? 1 : 0);
  }
  int RunPlain(const Tensor& src, const Tensor& dst, const Ctrl& c, bool dilate) {
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    return algutils::DilateErode_c(Plain(), s, 1, d, &c, dilate ? 1 : 0);
  }
  // The NEON result equals the plain one, gaps included.
  void ExpectAsPlain(const Tensor& src, const Ctrl& c, bool dilate, int spare) {
    const int rows = src.sizes[0], cols = src.sizes[1];
    Tensor neon = Image(rows, cols, spare), plain = Image(rows, cols, spare);
    ASSERT_EQ(RunArm(src, neon, c, dilate), 0);
    ASSERT_EQ(RunPlain(src, plain, c, dilate), 0);
    EXPECT_TRUE(SameElements(neon, plain));
  }
};

// Every window of 1..15 x 1..15 with drawn anchors (the centre, -1, for odd
// sizes as the public checks allow it), widths around multiples of 64.
TEST_F(DilateErodeArmTest, EveryWindowMatchesThePlainKernel) {
  Seeded draw(7901u);
  const int widths[] = {1, 15, 63, 64, 65, 127, 128, 129, 191, 200};
  int round = 0;
  for (int kx = 1; kx <= 15; ++kx)
    for (int ky = 1; ky <= 15; ++ky, ++round) {
      const int px = kx % 2 == 1 && draw.Chance(25) ? -1 : draw.Pick(0, kx - 1);
      const int py = ky % 2 == 1 && draw.Chance(25) ? -1 : draw.Pick(0, ky - 1);
      const int cols = widths[round % 10], rows = draw.Pick(1, 20);
      const int spare = draw.Pick(0, 9);
      Tensor src = Image(rows, cols, spare);
      Draw(src, draw, 30);
      for (bool dilate : {true, false}) {
        SCOPED_TRACE(std::to_string(kx) + "x" + std::to_string(ky) + " anchor " +
                     std::to_string(px) + "," + std::to_string(py) + " image " +
                     std::to_string(cols) + "x" + std::to_string(rows) +
                     (dilate ? " dilate" : " erode"));
        ExpectAsPlain(src, WindowOf(kx, ky, px, py), dilate, spare);
        if (HasFailure()) return;
      }
    }
}

// The full 3 x 3 window on rows of 18 columns and more runs without the
// engine: every anchor, 1 .. 5 rows (row pairs, lone rows, the edges),
// widths at and past one step and past one chunk of columns.
TEST_F(DilateErodeArmTest, ThreeByThreeOnWideRowsMatchesThePlainKernel) {
  Seeded draw(7903u);
  for (int py = -1; py < 3; ++py)
    for (int px = -1; px < 3; ++px)
      for (int rows : {1, 2, 3, 5})
        for (int cols : {18, 19, 50, 531}) {
          const int spare = draw.Pick(0, 9);
          Tensor src = Image(rows, cols, spare);
          Draw(src, draw, 30);
          for (bool dilate : {true, false}) {
            SCOPED_TRACE("anchor " + std::to_string(px) + "," + std::to_string(py) + " image " +
                         std::to_string(cols) + "x" + std::to_string(rows) +
                         (dilate ? " dilate" : " erode"));
            ExpectAsPlain(src, WindowOf(3, 3, px, py), dilate, spare);
            if (HasFailure()) return;
          }
        }
}

// The centre of an even window, which only a direct call can ask for.
TEST_F(DilateErodeArmTest, CentreOfEvenWindowsMatchesThePlainKernel) {
  Seeded draw(7902u);
  for (int k : {2, 4, 8, 14}) {
    Tensor src = Image(17, 150);
    Draw(src, draw, 20);
    for (bool dilate : {true, false}) {
      SCOPED_TRACE("window " + std::to_string(k) + (dilate ? " dilate" : " erode"));
      ExpectAsPlain(src, WindowOf(k, k, -1, -1), dilate, 0);
      ExpectAsPlain(src, WindowOf(k, 3, -1, 1), dilate, 0);
    }
  }
}

TEST_F(DilateErodeArmTest, NamedWindows) {
  static const uint8_t kOnes[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  static const uint8_t kFull[9] = {255, 255, 255, 255, 255, 255, 255, 255, 255};
  static const uint8_t kMixed[9] = {1, 255, 1, 255, 1, 255, 1, 255, 1};
  std::vector<uint8_t> dot(20 * 20, 0), block(20 * 20, 0);
  dot[10 * 20 + 10] = 255;
  for (int y = 9; y <= 11; ++y)
    for (int x = 9; x <= 11; ++x) block[static_cast<size_t>(y * 20 + x)] = 255;
  std::vector<uint8_t> spike(80, 3), spread(80, 3);
  spike[40] = 200;
  for (int x = 39; x <= 42; ++x) spread[static_cast<size_t>(x)] = 200;
  std::vector<uint8_t> ramp(7 * 70);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i * 37);
  struct Case {
    const char* title;
    int rows, cols;
    std::vector<uint8_t> input;
    Ctrl ctrl;
    bool dilate;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"a dot dilates into a 3x3 block", 20, 20, dot, WindowOf(3, 3, -1, -1), true, block},
      {"the block erodes back to the dot", 20, 20, block, WindowOf(3, 3, -1, -1), false, dot},
      {"eroding all 255 keeps every pixel", 5, 70, std::vector<uint8_t>(350, 255),
       WindowOf(3, 3, -1, -1), false, std::vector<uint8_t>(350, 255)},
      {"dilating all 0 keeps every pixel", 5, 70, std::vector<uint8_t>(350, 0),
       WindowOf(5, 5, -1, -1), true, std::vector<uint8_t>(350, 0)},
      {"width 4 about the centre spans c - 2 .. c + 1", 1, 80, spike, WindowOf(4, 1, -1, 0), true,
       spread},
      {"1x1 copies", 7, 70, ramp, WindowOf(1, 1, 0, 0), true, ramp},
      {"a mask of 1s is the rectangle", 20, 20, dot, WindowOf(3, 3, -1, -1, kOnes), true, block},
      {"a mask of 255s is the rectangle", 20, 20, dot, WindowOf(3, 3, -1, -1, kFull), true, block},
      {"1s and 255s together", 20, 20, block, WindowOf(3, 3, -1, -1, kMixed), false, dot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Tensor src = Image(c.rows, c.cols, 3);
    Put(src, c.input);
    Tensor dst = Image(c.rows, c.cols, 3);
    ASSERT_EQ(RunArm(src, dst, c.ctrl, c.dilate), 0);
    std::vector<double> expected(c.expected.begin(), c.expected.end());
    ExpectValues(dst, expected, c.title);
    EXPECT_TRUE(GapsUntouched(dst));
  }
}

// What this unit leaves to the plain one: -1 and not a byte written.
TEST_F(DilateErodeArmTest, RequestsLeftToThePlainUnitWriteNothing) {
  static const uint8_t kOneZero[9] = {1, 1, 1, 1, 0, 1, 1, 1, 1};
  static const uint8_t kTwos[9] = {2, 2, 2, 2, 2, 2, 2, 2, 2};
  static const uint8_t kOneTwo[9] = {1, 1, 1, 1, 2, 1, 1, 1, 1};
  struct Case {
    const char* title;
    Ctrl ctrl;
  };
  const Case cases[] = {
      {"a mask with a zero byte", WindowOf(3, 3, -1, -1, kOneZero)},
      {"a mask of 2s", WindowOf(3, 3, -1, -1, kTwos)},
      {"a mask with one 2", WindowOf(3, 3, -1, -1, kOneTwo)},
      {"a window wider than 15", WindowOf(16, 3, 0, 1)},
  };
  Seeded draw(7903u);
  Tensor src = Image(9, 70);
  Draw(src, draw, 50);
  for (const Case& c : cases)
    for (bool dilate : {true, false}) {
      SCOPED_TRACE(std::string(c.title) + (dilate ? " dilate" : " erode"));
      Tensor dst = Image(9, 70);
      EXPECT_EQ(RunArm(src, dst, c.ctrl, dilate), -1);
      EXPECT_TRUE(Untouched(dst));
    }
}

// The working rows are the unit's scratch, kept between calls: after the
// first call a hundred more take no memory from the handles and repeat the
// first result (windows the row passes serve, and the 3 x 3 one on rows
// too short for the register passes).
TEST_F(DilateErodeArmTest, RepeatedCallsTakeNoMemoryOfTheHandles) {
  Seeded draw(7911u);
  Tensor src = Image(23, 150, 3);
  Tensor narrow = Image(9, 12);
  Draw(src, draw, 30);
  Draw(narrow, draw, 30);
  const Ctrl windows[] = {WindowOf(5, 5, -1, -1), WindowOf(7, 2, 3, 0), WindowOf(3, 3, -1, -1)};
  for (const Ctrl& c : windows)
    for (bool dilate : {true, false}) {
      SCOPED_TRACE(std::to_string(c.kernel_x) + "x" + std::to_string(c.kernel_y) +
                   (dilate ? " dilate" : " erode"));
      const Tensor& in = c.kernel_x == 3 ? narrow : src;
      Tensor dst = Image(in.sizes[0], in.sizes[1]);
      ASSERT_EQ(RunArm(in, dst, c, dilate), 0);
      ASSERT_NE(Arm().scratch_buffer(), nullptr);
      Tensor plain = Image(in.sizes[0], in.sizes[1]);
      ASSERT_EQ(RunPlain(in, plain, c, dilate), 0);
      const uint64_t before = ops_test::HandleAllocations();
      for (int i = 0; i < 100; ++i) ASSERT_EQ(RunArm(in, dst, c, dilate), 0) << i;
      EXPECT_EQ(ops_test::HandleAllocations() - before, 0u);
      EXPECT_TRUE(SameElements(dst, plain));
    }
}

// Working rows a 4096-byte pool cannot hold (a row of 3000 columns): -1
// and the destination untouched.
TEST_F(DilateErodeArmTest, WorkingRowsThatCannotBeHadFail) {
  OnStarvedArm("dilate_arm_pool", [&](AlgUtilsACCUnit& arm) {
    Seeded draw(7912u);
    Tensor src = Image(4, 3000);
    Draw(src, draw, 30);
    Tensor dst = Image(4, 3000);
    const Ctrl c = WindowOf(5, 5, -1, -1);
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    EXPECT_EQ(algutils::DilateErode_arm(arm, s, 1, d, &c, 1), -1);
    EXPECT_TRUE(Untouched(dst));
  });
}

TEST_F(DilateErodeArmTest, OtherTypesAndOverlappingPairsAreLeftUnwritten) {
  Seeded draw(7904u);
  const Ctrl c = WindowOf(3, 3, -1, -1);
  Tensor wide = Make({6, 70}, QVOP_MATRIX_16U);
  Tensor wide_dst = Make({6, 70}, QVOP_MATRIX_16U);
  Tensor bytes = Image(6, 70);
  Draw(bytes, draw, 50);
  Tensor bytes_dst = Image(6, 70);
  {
    SCOPED_TRACE("a 16U pair after an 8U one");
    void* s[2] = {bytes.matrix, wide.matrix};
    void* d[2] = {bytes_dst.matrix, wide_dst.matrix};
    EXPECT_EQ(algutils::DilateErode_arm(Arm(), s, 2, d, &c, 1), -1);
    EXPECT_TRUE(Untouched(bytes_dst));
    EXPECT_TRUE(Untouched(wide_dst));
  }
  {
    SCOPED_TRACE("in place");
    const std::vector<double> before = ValuesOf(bytes);
    void* s[1] = {bytes.matrix};
    EXPECT_EQ(algutils::DilateErode_arm(Arm(), s, 1, s, &c, 1), -1);
    EXPECT_EQ(ValuesOf(bytes), before);
  }
  {
    SCOPED_TRACE("a destination one row below its source");
    Tensor shared = Image(7, 70);  // dense rows of 70
    Draw(shared, draw, 50);
    const std::vector<double> before = ValuesOf(shared);
    void* src = nullptr;
    void* dst = nullptr;
    ASSERT_EQ(QVOP_Matrix_Create(&src, 6, 70, 70, QVOP_MATRIX_8U, shared.base, nullptr, 0), 0);
    ASSERT_EQ(QVOP_Matrix_Create(&dst, 6, 70, 70, QVOP_MATRIX_8U, shared.base + 70, nullptr, 0), 0);
    void* s[1] = {src};
    void* d[1] = {dst};
    EXPECT_EQ(algutils::DilateErode_arm(Arm(), s, 1, d, &c, 0), -1);
    EXPECT_EQ(ValuesOf(shared), before);
    QVOP_Matrix_Destroy(src);
    QVOP_Matrix_Destroy(dst);
  }
}

// A declaration that fails for the second pair (the device wrote its
// source last, and the invalidation is refused) declines the list before
// the first pair is written: the unit that takes the list next finds both
// destinations as they were.
TEST_F(DilateErodeArmTest, AFailedDeclarationDeclinesTheListBeforeAnythingIsWritten) {
  Seeded draw(7905u);
  const Ctrl c = WindowOf(3, 3, -1, -1);
  Tensor first = Image(5, 40);
  Tensor second = Image(5, 40);
  Draw(first, draw, 50);
  Draw(second, draw, 50);
  Tensor first_dst = Image(5, 40);
  Tensor second_dst = Image(5, 40);
  ASSERT_EQ(QVOP_Matrix_Write_HW(second.matrix), 0);
  platform_sim::fail_next(platform_sim::Call::kFlushInvCache, 0x77);
  void* s[2] = {first.matrix, second.matrix};
  void* d[2] = {first_dst.matrix, second_dst.matrix};
  EXPECT_EQ(algutils::DilateErode_arm(Arm(), s, 2, d, &c, 1), -1);
  EXPECT_TRUE(Untouched(first_dst));
  EXPECT_TRUE(Untouched(second_dst));
}

// Through the public calls with the ARM unit tried first: what it refuses
// the plain unit serves, with the plain unit's result.
TEST_F(DilateErodeArmTest, PublicCallsFallBackToThePlainUnit) {
  PreferArm(algutils::Op::DilateErode);
  static const uint8_t kOneZero[9] = {1, 1, 1, 1, 0, 1, 1, 1, 1};
  Seeded draw(7905u);
  struct Case {
    const char* title;
    int code;
    Ctrl ctrl;
    bool in_place;
  };
  const Case cases[] = {
      {"8U", QVOP_MATRIX_8U, WindowOf(5, 3, -1, -1), false},
      {"16U", QVOP_MATRIX_16U, WindowOf(3, 3, -1, -1), false},
      {"a mask with a zero", QVOP_MATRIX_8U, WindowOf(3, 3, -1, -1, kOneZero), false},
      {"in place", QVOP_MATRIX_8U, WindowOf(3, 5, -1, -1), true},
  };
  for (const Case& c : cases)
    for (bool dilate : {true, false}) {
      SCOPED_TRACE(std::string(c.title) + (dilate ? " dilate" : " erode"));
      Tensor src = Make({8, 90}, c.code);
      Fill(src, draw);
      Tensor want = Make({8, 90}, c.code);
      void* s[1] = {src.matrix};
      void* w[1] = {want.matrix};
      ASSERT_EQ(algutils::DilateErode_c(Plain(), s, 1, w, &c.ctrl, dilate ? 1 : 0), 0);
      Tensor got = Make({8, 90}, c.code);
      void* g[1] = {c.in_place ? src.matrix : got.matrix};
      const int result = dilate ? QVIVS_ALG_Utils_Dilate(handle_, s, 1, g, &c.ctrl)
                                : QVIVS_ALG_Utils_Erode(handle_, s, 1, g, &c.ctrl);
      ASSERT_EQ(result, 0);
      EXPECT_EQ(ValuesOf(c.in_place ? src : got), ValuesOf(want));
    }
}

// The row callbacks read the vector before a block only when the anchor
// is right of the window's first column, and the one after only when
// columns follow the anchor: a block alone in its buffer shows it under
// the address sanitizer, and the results show the shifts.
TEST(DilateErodeArmRows, RowCallbacksReadNeighbourVectorsOnlyWhenTheWindowReachesThem) {
  struct Case {
    int size, anchor;
    size_t before, after;  // readable bytes around the block
  };
  const Case cases[] = {{1, 0, 0, 0},    {5, 0, 0, 16},   {5, 4, 16, 0},
                        {15, 7, 16, 16}, {15, 14, 16, 0}, {15, 0, 0, 16}};
  using Callback = void (*)(const algutils::RowFilterRowSet*, const algutils::RowFilterRowSet*,
                            int32_t, int32_t, int32_t, void*);
  const Callback callbacks[2] = {&algutils::dilate_row_max_neon, &algutils::erode_row_min_neon};
  for (const Case& c : cases)
    for (int op = 0; op < 2; ++op) {
      SCOPED_TRACE("size " + std::to_string(c.size) + " anchor " + std::to_string(c.anchor) +
                   (op == 0 ? " dilate" : " erode"));
      std::vector<uint8_t> input(c.before + 64 + c.after);
      for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>((i * 73) % 251);
      std::vector<uint8_t> output(64);
      uint8_t* in_row = input.data() + c.before;
      uint8_t* out_row = output.data();
      const algutils::RowFilterRowSet in_set = &in_row;
      const algutils::RowFilterRowSet out_set = &out_row;
      algutils::DilateErodeWindow window{c.size, c.anchor};
      callbacks[op](&in_set, &out_set, 0, 0, 64, &window);
      for (int x = 0; x < 64; ++x) {
        int want = op == 0 ? 0 : 255;
        for (int d = x - c.anchor; d < x - c.anchor + c.size; ++d) {
          const int v = in_row[d];
          want = op == 0 ? std::max(want, v) : std::min(want, v);
        }
        ASSERT_EQ(out_row[x], want) << "column " << x;
      }
    }
}

}  // namespace dilate_erode_arm_test
