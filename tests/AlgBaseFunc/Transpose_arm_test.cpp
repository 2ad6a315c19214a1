// Axis permutation on the NEON unit: the plain kernel as oracle over every
// axis order (and orders that repeat an axis) on seeded shapes around the
// 4 x 4 blocks, which pairs it serves itself, and how it hands the others
// to the plain kernel.
#include "algutils/Transpose_arm.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "algutils/AlgUtilsACCUnit_C.h"
#include "arm_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"

namespace transpose_arm_test {

using namespace tensor_test;
using arm_test::Seeded;
using Axis = std::array<uint32_t, 4>;

class TransposeArmTest : public arm_test::ArmFixture<> {
 protected:
  int RunArm(const std::vector<void*>& src, const std::vector<void*>& dst, const Axis& axis) {
    return algutils::AlgUtilsTranspose_arm(Arm(), src.data(), static_cast<uint32_t>(src.size()),
                                           const_cast<void**>(dst.data()), axis.data());
  }
  int RunPlain(const std::vector<void*>& src, const std::vector<void*>& dst, const Axis& axis) {
    return PlainKernel<algutils::Op::Transpose>()(Plain(), src.data(),
                                                  static_cast<uint32_t>(src.size()),
                                                  const_cast<void**>(dst.data()), axis.data());
  }
  // Elements numbered from 1 in storage order of the index.
  static void Number(const Tensor& t) {
    uint32_t next = 1;
    ForEachIndex(t.sizes, [&](const int* index) { memcpy(t.At(index, 0), &next, 4), ++next; });
  }
  static std::vector<int> ActiveLengths(const Tensor& t) {
    std::vector<int> lengths;
    for (int j = 0; j < static_cast<int>(t.sizes.size()); ++j) {
      int start = -1, length = -1;
      EXPECT_EQ(QVOP_Matrix_GetActiveRange(t.matrix, j, &start, &length), 0);
      EXPECT_EQ(start, 0);
      lengths.push_back(length);
    }
    return lengths;
  }
};

// Every order of four axes and a few that repeat one, 32F and 32S, sizes
// 1..9 and innermost 1..33 (whole 4 x 4 blocks, structure stores and every
// remainder), padded outer steps on both sides, source dimension 0 active
// over a prefix: the same bytes and active ranges as the plain kernel.
TEST_F(TransposeArmTest, SeededShapesEqualThePlainKernel) {
  std::vector<Axis> axes;
  Axis order = {0, 1, 2, 3};
  do axes.push_back(order);
  while (std::next_permutation(order.begin(), order.end()));
  axes.push_back({0, 0, 3, 1});
  axes.push_back({3, 3, 3, 0});
  axes.push_back({1, 2, 3, 3});
  uint32_t seed = 5200;
  for (const Axis& axis : axes)
    for (int draw_index = 0; draw_index < 12; ++draw_index) {
      Seeded draw(++seed);
      arm_test::Layout src_layout;
      for (int j = 0; j < 3; ++j) src_layout.sizes.push_back(draw.Pick(1, 9));
      src_layout.sizes.push_back(draw.Pick(1, 33));
      const int code = draw.Chance(50) ? Code(F32) : Code(S32);
      src_layout.pad = {draw.Pick(0, 2) * 4, draw.Pick(0, 2) * 4, draw.Pick(0, 2) * 4, 0};
      if (draw.Chance(30)) src_layout.active_length = draw.Pick(1, src_layout.sizes[0]);
      Tensor src = Place(src_layout, code);
      Number(src);
      std::vector<int> lengths = src.sizes;
      if (src_layout.active_length >= 0) lengths[0] = src_layout.active_length;
      arm_test::Layout dst_layout;
      for (int j = 0; j < 4; ++j)
        dst_layout.sizes.push_back(lengths[axis[j]] + (draw.Chance(20) ? 1 : 0));
      dst_layout.pad = {draw.Pick(0, 2) * 4, draw.Pick(0, 2) * 4, draw.Pick(0, 2) * 4, 0};
      Tensor arm = Place(dst_layout, code);
      Tensor plain = Place(dst_layout, code);
      const int arm_result = RunArm({src.matrix}, {arm.matrix}, axis);
      const bool repeats = std::set<uint32_t>(axis.begin(), axis.end()).size() < 4;
      if (repeats) {
        // Neither unit reads past the source for an axis named twice.
        ASSERT_EQ(arm_result, -1);
        ASSERT_EQ(RunPlain({src.matrix}, {plain.matrix}, axis), -1);
        ASSERT_TRUE(Untouched(arm));
        ASSERT_TRUE(Untouched(plain));
        continue;
      }
      ASSERT_EQ(RunPlain({src.matrix}, {plain.matrix}, axis), 0);
      ASSERT_TRUE(arm_result == 0 || arm_result == -1) << arm_result;
      if (arm_result == -1) {
        // Declined whole: nothing written, and the plain unit serves it.
        ASSERT_TRUE(Untouched(arm));
        ASSERT_EQ(RunPlain({src.matrix}, {arm.matrix}, axis), 0);
      }
      const std::string what = "axis " + std::to_string(axis[0]) + std::to_string(axis[1]) +
                               std::to_string(axis[2]) + std::to_string(axis[3]);
      ASSERT_EQ(memcmp(arm.base, plain.base, arm.span), 0) << what;
      ASSERT_EQ(ActiveLengths(arm), ActiveLengths(plain)) << what;
    }
}

// Swapping the last two axes and moving channels last are served here;
// keeping the innermost axis in place is declined whole and the plain unit
// serves it through the dispatch.
TEST_F(TransposeArmTest, WhichOrdersItServes) {
  struct Row {
    Axis axis;
    int result;
  };
  const Row rows[] = {{{0, 1, 3, 2}, 0}, {{0, 2, 3, 1}, 0}, {{1, 0, 2, 3}, -1}, {{0, 1, 2, 3}, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.axis[2]) + std::to_string(row.axis[3]));
    Tensor src = Make({2, 3, 5, 6}, Code(F32));
    Number(src);
    std::vector<int> sizes;
    for (uint32_t a : row.axis) sizes.push_back(src.sizes[a]);
    Tensor dst = Make(sizes, Code(F32));
    EXPECT_EQ(RunArm({src.matrix}, {dst.matrix}, row.axis), row.result);
    if (row.result != 0) {
      EXPECT_TRUE(Untouched(dst));
      // The dispatch then runs the request on the plain unit.
      PreferArm(algutils::Op::Transpose);
      std::vector<void*> from = {src.matrix}, to = {dst.matrix};
      ASSERT_EQ(QVIVS_ALG_Utils_TransPose(handle_, from.data(), 1, to.data(), row.axis.data()), 0);
    }
    // dst[i][j][k][l] = src at the source index the axes name.
    ForEachIndex(dst.sizes, [&](const int* index) {
      int source[4];
      for (int j = 0; j < 4; ++j) source[row.axis[j]] = index[j];
      ASSERT_EQ(memcmp(dst.At(index, 0), src.At(source, 0), 4), 0) << arm_test::IndexText(index, 4);
    });
    EXPECT_EQ(ActiveLengths(dst), sizes);
  }
}

// A pair that neither the tiles nor the plain kernel can permute (3-D)
// declines the whole request before anything is written; pairs the plain
// kernel takes go to it in one call after the served ones are written.
TEST_F(TransposeArmTest, LeftoverPairsGoToThePlainKernelInOneCall) {
  const Axis axis = {0, 2, 3, 1};
  Tensor flat = Make({3, 4, 5}, Code(F32));
  Tensor flat_out = Make({3, 5, 4}, Code(F32));
  Tensor src = Make({1, 3, 4, 5}, Code(F32));
  Number(src);
  Tensor dst = Make({1, 4, 5, 3}, Code(F32));
  EXPECT_EQ(RunArm({flat.matrix, src.matrix}, {flat_out.matrix, dst.matrix}, axis), -1);
  EXPECT_TRUE(Untouched(flat_out));
  EXPECT_TRUE(Untouched(dst)) << "the pair it serves, behind the 3-D one";
  EXPECT_EQ(RunArm({src.matrix, flat.matrix}, {dst.matrix, flat_out.matrix}, axis), -1);
  EXPECT_TRUE(Untouched(dst)) << "the pair it serves, ahead of the 3-D one";
  Tensor want = Make({1, 4, 5, 3}, Code(F32));
  ASSERT_EQ(RunPlain({src.matrix}, {want.matrix}, axis), 0);

  // A sparse innermost source axis is left to the plain kernel, which
  // serves it: the request succeeds.
  Tensor sparse = Make({1, 3, 4, 5}, Code(F32), {480, 160, 40, 8});
  Number(sparse);
  Tensor sparse_out = Make({1, 4, 5, 3}, Code(F32));
  Tensor dense_out = Make({1, 4, 5, 3}, Code(F32));
  EXPECT_EQ(RunArm({sparse.matrix, src.matrix}, {sparse_out.matrix, dense_out.matrix}, axis), 0);
  Tensor sparse_want = Make({1, 4, 5, 3}, Code(F32));
  ASSERT_EQ(RunPlain({sparse.matrix}, {sparse_want.matrix}, axis), 0);
  EXPECT_EQ(memcmp(sparse_out.base, sparse_want.base, sparse_out.span), 0);
  EXPECT_EQ(memcmp(dense_out.base, want.base, dense_out.span), 0);
}

}  // namespace transpose_arm_test
