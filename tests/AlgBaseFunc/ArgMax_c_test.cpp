// The plain unit's arg-max: ties, NaN, signedness, every type pair on
// padded steps and every axis against a reference scan, refused types and
// the chip handle.
#include "algutils/ArgMax_c.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "tensor_fixture.h"

namespace argmax_test {

using namespace tensor_test;

// Single-channel types the sweep below uses as sources. 16F and the multi-channel codes are absent
// because the kernel refuses them, which RefusedTypesLeaveTheirPairUnwritten checks.
constexpr int kSourceTypes[] = {QVOP_MATRIX_8U,  QVOP_MATRIX_8S,  QVOP_MATRIX_16U, QVOP_MATRIX_16S,
                                QVOP_MATRIX_32S, QVOP_MATRIX_32F, QVOP_MATRIX_64F};

// Most tests here run Reduce, which takes the public call, and compare the destination with
// hand-written values or with Reference. Both the expected list and ExpectValues follow the
// row-major order of the destination, whose sizes are the source's with the axis removed. The
// refusal test alone calls the kernel directly, with two pairs in one list.
class ArgMaxTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // Passes a list of one pair and hands back the call's status. The caller must size `dst` as
  // `src` without `axis`.
  int Reduce(const Tensor& src, const Tensor& dst, uint32_t axis) {
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    return QVIVS_ALG_Utils_ArgMax(handle_, s, 1, d, axis);
  }
  // Fills `t` with `values` in row-major order of its sizes.
  static void Fill(const Tensor& t, const std::vector<double>& values) {
    // The counter follows the visiting order of ForEachIndex and is not checked, so `values` needs
    // at least one entry per element of `t`.
    size_t k = 0;
    ForEachIndex(t.sizes,
                 [&](const int* index) { WriteValue(t.At(index, 0), t.Base(), values[k++]); });
  }
  // The first index of the largest value along `axis`, NaN never winning
  // (a NaN first keeps index 0).
  static std::vector<double> Reference(const Tensor& src, int axis) {
    // Setting the axis to 1 visits each line along it once, at its index 0. Sizes {2, 3, 4, 5}
    // with axis 1 become {2, 1, 4, 5} and give 40 results, in the order of a {2, 4, 5}
    // destination.
    std::vector<int> counts = src.sizes;
    counts[static_cast<size_t>(axis)] = 1;
    std::vector<double> out;
    ForEachIndex(counts, [&](const int* index) {
      // A copy, since the scan moves the axis coordinate while the visitor's index is read-only.
      std::vector<int> at(index, index + src.sizes.size());
      double best = ReadValue(src.At(at.data(), 0), src.Base());
      int best_index = 0;
      for (int k = 1; k < src.sizes[static_cast<size_t>(axis)]; ++k) {
        at[static_cast<size_t>(axis)] = k;
        const double v = ReadValue(src.At(at.data(), 0), src.Base());
        // The strict comparison keeps the first of equal maxima: for {5, 1, 5} the last 5 is not
        // greater, so the index stays 0. With NaN first, `best` stays NaN and blocks all later
        // values.
        if (!isnan(best) && !isnan(v) && v > best) {
          best = v;
          best_index = k;
        }
      }
      out.push_back(best_index);
    });
    return out;
  }
};

TEST_F(ArgMaxTest, HandMadeColumns) {
  struct Case {
    const char* title;
    int type;
    std::vector<double> column;  // along the axis
    int expected;
  };
  // The signedness rows fail if the bytes are read the wrong way. As signed, 8U 200 would be -56
  // and lose to 100; as unsigned, 8S -56 would be 200 and beat 100. Likewise 16U 60000 would turn
  // into -5536 and lose to 30000.
  const Case cases[] = {
      {"equal maxima at 0 and 2", QVOP_MATRIX_32F, {5, 1, 5}, 0},
      {"equal maxima at 1 and 2", QVOP_MATRIX_32F, {1, 5, 5}, 1},
      {"an axis of one", QVOP_MATRIX_32F, {-3}, 0},
      {"a NaN first is never replaced", QVOP_MATRIX_32F, {kNaN, 1, 9}, 0},
      {"a later NaN is passed over", QVOP_MATRIX_64F, {1, kNaN, 3, 2}, 2},
      {"8U compares unsigned", QVOP_MATRIX_8U, {100, 200}, 1},
      {"8S compares signed", QVOP_MATRIX_8S, {-56, 100}, 1},
      {"16U compares unsigned", QVOP_MATRIX_16U, {30000, 60000}, 1},
      {"16S compares signed", QVOP_MATRIX_16S, {-1, -2}, 0},
      {"32S extremes", QVOP_MATRIX_32S, {kMin32, kMax32, 0}, 1},
      {"-inf and +inf", QVOP_MATRIX_32F, {-kInf, kInf, 1e30}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const int n = static_cast<int>(c.column.size());
    Tensor src = Make({1, n}, c.type);
    Fill(src, c.column);
    for (int dst_type : {QVOP_MATRIX_8U, QVOP_MATRIX_32S}) {
      Tensor dst = Make({1}, dst_type);
      ASSERT_EQ(Reduce(src, dst, 1), 0);
      ExpectValues(dst, {static_cast<double>(c.expected)}, c.title);
    }
  }
}

// A 1x3x2x2 class tensor into a 1x2x2 class map.
TEST_F(ArgMaxTest, ClassAxisOfAFourDimensionalTensor) {
  Tensor src = Make({1, 3, 2, 2}, QVOP_MATRIX_32F);
  // Read by position, the classes compete down the columns: (0.1, 0.5, 0.4) gives 1, (0.9, 0.2,
  // 0.3) gives 0, (0.2, 0.2, 0.6) gives 2, and (0.3, 0.1, 0.3) is a tie that goes to class 0.
  Fill(src, {0.1, 0.9, 0.2, 0.3,    // class 0
             0.5, 0.2, 0.2, 0.1,    // class 1
             0.4, 0.3, 0.6, 0.3});  // class 2
  Tensor dst = Make({1, 2, 2}, QVOP_MATRIX_8U);
  ASSERT_EQ(Reduce(src, dst, 1), 0);
  ExpectValues(dst, {1, 0, 2, 0}, "class map");
}

// Every source and destination type on padded steps, every axis of a 4-D
// and a 5-D source, against the reference scan on seeded random values.
TEST_F(ArgMaxTest, EveryTypePairAndAxisMatchesTheReference) {
  const unsigned seed = 5401u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::vector<std::vector<int>> shapes = {{2, 3, 4, 5}, {2, 1, 3, 2, 4}};
  for (int src_type : kSourceTypes)
    for (int dst_type : {QVOP_MATRIX_8U, QVOP_MATRIX_32S})
      for (const auto& sizes : shapes)
        for (int axis = 0; axis < static_cast<int>(sizes.size()); ++axis) {
          const std::string title = "source " + std::to_string(src_type) + " destination " +
                                    std::to_string(dst_type) + " dims " +
                                    std::to_string(sizes.size()) + " axis " + std::to_string(axis);
          SCOPED_TRACE(title);
          std::vector<int> order(sizes.size());
          for (size_t d = 0; d < order.size(); ++d) order[d] = static_cast<int>(d);
          std::vector<int> pad(sizes.size(), 0);
          pad[0] = 16;
          // Elements of the last dimension are then not adjacent, so a kernel stepping by the
          // element size instead of the matrix's step would read from the gaps.
          pad.back() = kBaseBytes[src_type] * 3;  // a padded innermost step
          Tensor src = Make(sizes, src_type, StepsFor(sizes, order, pad, kBaseBytes[src_type]));
          // Few distinct values so that ties are common.
          ForEachIndex(sizes, [&](const int* index) {
            // Values run from -2 to 2, or from 0 to 4 for the unsigned types, which cannot hold
            // negatives. The cast must come before the subtraction: rng() is unsigned, and 0 - 2
            // would wrap.
            WriteValue(src.At(index, 0), src.Base(),
                       static_cast<double>(rng() % 5) - 2 +
                           (src_type == QVOP_MATRIX_8U || src_type == QVOP_MATRIX_16U ? 2 : 0));
          });
          std::vector<int> dst_sizes = sizes;
          dst_sizes.erase(dst_sizes.begin() + axis);
          std::vector<int> dst_order(dst_sizes.size());
          for (size_t d = 0; d < dst_order.size(); ++d) dst_order[d] = static_cast<int>(d);
          std::vector<int> dst_pad(dst_sizes.size(), 0);
          dst_pad.back() = kBaseBytes[dst_type];
          Tensor dst = Make(dst_sizes, dst_type,
                            StepsFor(dst_sizes, dst_order, dst_pad, kBaseBytes[dst_type]));
          ASSERT_EQ(Reduce(src, dst, static_cast<uint32_t>(axis)), 0);
          ExpectValues(dst, Reference(src, axis), title);
          // Matching values alone would not show a write into the padding between destination
          // elements, so the gaps are checked too.
          EXPECT_TRUE(GapsUntouched(dst));
        }
}

// Both expected indexes lie above 127, so they also fail if the stored byte is treated as signed:
// 253 would read back as -3.
TEST_F(ArgMaxTest, AnAxisOf254StoresIndexesUpTo253InABytes) {
  Tensor src = Make({2, 254}, QVOP_MATRIX_16S);
  std::vector<double> values(2 * 254, 0);
  values[253] = 7;        // row 0: the last index
  values[254 + 200] = 7;  // row 1
  Fill(src, values);
  Tensor dst = Make({2}, QVOP_MATRIX_8U);
  ASSERT_EQ(Reduce(src, dst, 1), 0);
  ExpectValues(dst, {253, 200}, "indexes");
}

// Called directly (the public checks pass these, the kernel refuses them):
// a refused pair is logged and unwritten, the others still written, and
// the call answers -3 whichever pair was refused.
TEST_F(ArgMaxTest, RefusedTypesLeaveTheirPairUnwritten) {
  struct Case {
    const char* title;
    int src_type;
    int dst_type;
    const char* function;
    std::string message;
  };
  // The logged function tells which type was refused: a source type is reported under ArgMax, a
  // destination type under argmax_st_dp.
  const Case cases[] = {
      {"16F source", QVOP_MATRIX_16F, QVOP_MATRIX_8U, "ArgMax",
       "src_data_type = 7 is not supported.\n"},
      {"two-channel source", QVOP_MATRIX_32FC2, QVOP_MATRIX_32S, "ArgMax",
       "src_data_type = " + std::to_string(QVOP_MATRIX_32FC2) + " is not supported.\n"},
      {"16S destination", QVOP_MATRIX_32F, QVOP_MATRIX_16S, "argmax_st_dp",
       "dst_data_type = 3 is not supported.\n"},
  };
  for (const Case& c : cases) {
    // Refused first, the good pair shows that the loop carries on; refused last, the status shows
    // that an earlier success does not hide the failure. The NEON unit differs: it declines the
    // whole list before writing.
    for (bool refused_first : {true, false}) {
      SCOPED_TRACE(std::string(c.title) +
                   (refused_first ? ", refused pair first" : ", refused pair last"));
      // Left unfilled, since the pair is refused for its types and its values play no part.
      Tensor bad_src = Make({2, 3}, c.src_type);
      Tensor bad_dst = Make({2}, c.dst_type);
      Tensor good_src = Make({2, 3}, QVOP_MATRIX_32S);
      // Rows {1, 3, 2} and {9, 8, 7}, hence the expected indexes 1 and 0.
      Fill(good_src, {1, 3, 2, 9, 8, 7});
      Tensor good_dst = Make({2}, QVOP_MATRIX_32S);
      void* s[2] = {bad_src.matrix, good_src.matrix};
      void* d[2] = {bad_dst.matrix, good_dst.matrix};
      if (!refused_first) {
        std::swap(s[0], s[1]);
        std::swap(d[0], d[1]);
      }
      // Drops lines from earlier iterations, so that the count of one below belongs to this call.
      ClearLog();
      EXPECT_EQ(algutils::ArgMax_c(*platform_->units()[0], s, 2, d, 1), -3);
      ASSERT_EQ(Lines().size(), 1u);
      EXPECT_EQ(Lines()[0].function, c.function);
      EXPECT_EQ(Lines()[0].message, c.message);
      EXPECT_EQ(Lines()[0].level, "Error");
      EXPECT_TRUE(Untouched(bad_dst));
      ExpectValues(good_dst, {1, 0}, "the other pair");
    }
  }
}

TEST_F(ArgMaxTest, SeededRandomFloatsWithNaNAndInfinities) {
  const unsigned seed = 5402u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // 0.0 and -0.0 compare equal, so between them the earlier one wins.
  const double specials[] = {kNaN, kInf, -kInf, 0.0, -0.0};
  for (int round = 0; round < 30; ++round) {
    const int n = 1 + static_cast<int>(rng() % 9);
    Tensor src = Make({3, n, 4}, round % 2 == 0 ? QVOP_MATRIX_32F : QVOP_MATRIX_64F);
    ForEachIndex(src.sizes, [&](const int* index) {
      // About one value in four is a special, so NaN turns up both first and later along the axis.
      // The sevenths are rounded when stored as 32F; Reference reads the stored values back, so it
      // compares the same numbers as the kernel.
      const double v = rng() % 4 == 0 ? specials[rng() % 5] : static_cast<double>(rng() % 1000) / 7;
      WriteValue(src.At(index, 0), src.Base(), v);
    });
    Tensor dst = Make({3, 4}, QVOP_MATRIX_32S);
    ASSERT_EQ(Reduce(src, dst, 1), 0);
    ExpectValues(dst, Reference(src, 1), "round " + std::to_string(round));
  }
}

}  // namespace argmax_test
