// The plain unit's one-hot encoding: every source and destination type,
// clamped indices, the whole destination rewritten, refusals of the direct
// call and the chip handle.
#include "algutils/OneHot_c.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_language.h"
#include "qvivs_sdk_utils_mem.h"
#include "tensor_fixture.h"

namespace one_hot_test {

using namespace tensor_test;

constexpr int kClassTypes[] = {QVOP_MATRIX_8U, QVOP_MATRIX_8S, QVOP_MATRIX_16U, QVOP_MATRIX_16S,
                               QVOP_MATRIX_32S};

// A memory handle over a 4096-byte pool: a larger matrix that allocates
// through it has no data.
class PoolOnly {
 public:
  PoolOnly() {
    qvivs_sdk_utils_mem_create_s create{};
    snprintf(create.name, sizeof(create.name), "%s", "onehot_pool");
    create.memType = QVIVS_SDK_MEMORY_TYPE_POOL;
    create.poolVirAddr = pool_;
    create.poolSize = sizeof(pool_);
    create.devId = -1;
    EXPECT_EQ(QVIVS_SDK_Utils_Mem_Create(&handle_, &create), 0);
  }
  ~PoolOnly() { EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(handle_), 0); }
  qvivs_sdk_utils_mem_hdl get() const { return handle_; }

 private:
  alignas(64) uint8_t pool_[4096] = {};
  qvivs_sdk_utils_mem_hdl handle_ = nullptr;
};

class OneHotTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // Expected rows: 1 at the clamped index of each value.
  static std::vector<double> Rows(const std::vector<double>& values, int classes) {
    std::vector<double> rows;
    for (double v : values) {
      const int index = v < 0 ? 0 : v >= classes ? classes - 1 : static_cast<int>(v);
      for (int c = 0; c < classes; ++c) rows.push_back(c == index ? 1 : 0);
    }
    return rows;
  }
  int Encode(std::vector<Tensor*> pairs) {  // src, dst per pair
    std::vector<void*> src, dst;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      src.push_back(pairs[i]->matrix);
      dst.push_back(pairs[i + 1]->matrix);
    }
    return QVIVS_ALG_Utils_NLP_OneHot(handle_, src.data(), static_cast<int32_t>(src.size()),
                                      dst.data());
  }
};

// Each type's extremes, -1, 0, an index inside and one past N (= 4).
std::vector<double> ValuesFor(int type) {
  std::vector<double> values = {Lowest(type), 0, 2, 3, 4, Highest(type)};
  if (Lowest(type) < 0) values.push_back(-1);
  return values;
}

TEST_F(OneHotTest, EveryTypePairSetsOneAtTheClampedIndex) {
  for (int src_type : kClassTypes)
    for (int dst_type : kClassTypes) {
      const std::string title =
          "source " + std::to_string(src_type) + " destination " + std::to_string(dst_type);
      SCOPED_TRACE(title);
      const std::vector<double> values = ValuesFor(src_type);
      Tensor src = Vector(src_type, values);
      Tensor dst = Make({static_cast<int>(values.size()), 4}, dst_type);
      ASSERT_EQ(Encode({&src, &dst}), 0);
      // Every byte of the destination rewritten: 0xA5 fill gone.
      ExpectValues(dst, Rows(values, 4), title);
    }
  EXPECT_TRUE(Lines().empty());
}

TEST_F(OneHotTest, IndicesAtTheEdges) {
  struct Case {
    const char* title;
    int src_type;
    int dst_type;
    std::vector<int> src_sizes;
    std::vector<double> values;
    int classes;
  };
  const Case cases[] = {
      {"32S into 8U, clamped both ways", QVOP_MATRIX_32S, QVOP_MATRIX_8U, {4}, {2, 0, 7, -1}, 4},
      {"8U 255 with 300 classes into 16S", QVOP_MATRIX_8U, QVOP_MATRIX_16S, {1}, {255}, 300},
      {"8S -128 with 5 classes", QVOP_MATRIX_8S, QVOP_MATRIX_32S, {1}, {-128}, 5},
      {"16U 65535 with 70000 classes", QVOP_MATRIX_16U, QVOP_MATRIX_8U, {1}, {65535}, 70000},
      {"32S extremes into 32S",
       QVOP_MATRIX_32S,
       QVOP_MATRIX_32S,
       {2},
       {2147483647.0, -2147483648.0},
       3},
      {"one class: all ones", QVOP_MATRIX_16S, QVOP_MATRIX_16U, {3}, {-5, 0, 9}, 1},
      {"3-D source", QVOP_MATRIX_8U, QVOP_MATRIX_8S, {2, 1, 3}, {0, 1, 2, 5, 1, 0}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Tensor src = Make(c.src_sizes, c.src_type);
    int k = 0;
    ForEachIndex(c.src_sizes, [&](const int* index) {
      WriteValue(src.At(index, 0), src.Base(), c.values[static_cast<size_t>(k++)]);
    });
    std::vector<int> dst_sizes = c.src_sizes;
    dst_sizes.push_back(c.classes);
    Tensor dst = Make(dst_sizes, c.dst_type);
    ASSERT_EQ(Encode({&src, &dst}), 0);
    ExpectValues(dst, Rows(c.values, c.classes), c.title);
  }
}

// Called directly (the public checks refuse these types): the pair's
// status is -3, its destination unchanged, the other pairs still encoded,
// and the first refusal is returned.
TEST_F(OneHotTest, RefusedPairsLeaveTheOthersEncoded) {
  PoolOnly pool;
  Tensor good_src = Vector(QVOP_MATRIX_8U, {1, 0});
  Tensor good_dst = Make({2, 2}, QVOP_MATRIX_8U);
  Tensor float_src = Vector(QVOP_MATRIX_32F, {1});
  Tensor float_dst = Make({1, 2}, QVOP_MATRIX_32F);
  Tensor int_src = Vector(QVOP_MATRIX_32S, {1});
  Tensor int_dst = Make({1, 2}, QVOP_MATRIX_16S);
  Tensor last_src = Vector(QVOP_MATRIX_16S, {0});
  Tensor last_dst = Make({1, 3}, QVOP_MATRIX_32S);
  // A destination without data: -1, before the two -3 pairs.
  void* no_data = Matrix({1, 8192}, QVOP_MATRIX_8U);
  ASSERT_EQ(QVOP_Matrix_AddMemHandle(no_data, pool.get()), 0);
  void* src[5] = {good_src.matrix, int_src.matrix, float_src.matrix, int_src.matrix,
                  last_src.matrix};
  void* dst[5] = {good_dst.matrix, no_data, int_dst.matrix, float_dst.matrix, last_dst.matrix};
  ClearLog();
  EXPECT_EQ(algutils::OneHot_c(*platform_->units()[0], src, 5, dst), -1);
  std::vector<qv_test::ModuleLogLine> lines;
  for (const auto& line : Lines())
    if (line.function == "onehot_ext") lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "invalid src data type: 5.\n");
  EXPECT_EQ(lines[1].message, "invalid dst data type: 5.\n");
  for (const auto& line : lines) {
    EXPECT_EQ(line.function, "onehot_ext");
    EXPECT_EQ(line.level, "Error");
  }
  EXPECT_TRUE(Untouched(int_dst));
  EXPECT_TRUE(Untouched(float_dst));
  ExpectValues(good_dst, {0, 1, 1, 0}, "first pair");
  ExpectValues(last_dst, {1, 0, 0}, "last pair");
  DestroyObjects();  // before the pool's handle
}

// Called directly with a destination that lacks the class dimension (no
// class count): -2 for that pair, its destination unchanged; the next
// pair is still encoded.
TEST_F(OneHotTest, ADestinationWithoutClassesIsRefused) {
  Tensor src = Vector(QVOP_MATRIX_8U, {1, 0});
  Tensor flat_dst = Make({2}, QVOP_MATRIX_32S);
  Tensor dst = Make({2, 2}, QVOP_MATRIX_16U);
  void* s[2] = {src.matrix, src.matrix};
  void* d[2] = {flat_dst.matrix, dst.matrix};
  EXPECT_EQ(algutils::OneHot_c(*platform_->units()[0], s, 2, d), -2);
  EXPECT_TRUE(Untouched(flat_dst));
  ExpectValues(dst, {0, 1, 1, 0}, "second pair");
}

TEST_F(OneHotTest, EveryUnitOfTheChipPlatformRunsThePlainKernel) {
  ExpectEveryChipUnitRuns<algutils::Op::OneHot>(&algutils::OneHot_c, [&](void* chip) {
    Tensor src = Vector(QVOP_MATRIX_32S, {1});
    Tensor dst = Make({1, 2}, QVOP_MATRIX_8U);
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    const int result = QVIVS_ALG_Utils_NLP_OneHot(chip, s, 1, d);
    ExpectValues(dst, {0, 1}, "one-hot row");
    return result;
  });
}

}  // namespace one_hot_test
