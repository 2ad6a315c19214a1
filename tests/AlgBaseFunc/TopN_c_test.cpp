// The plain unit's top-N selection through the public call: order and ties,
// thresholds and NaN, splits, joined inputs, 16F values, batch rows, the
// type refusal, and a seeded comparison with a sorted reference.
#include "algutils/TopN_c.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "algutils/binary16.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "tensor_fixture.h"

namespace topn_test {

using namespace tensor_test;

// Run builds a fresh result matrix and calls the public top-N; Read then decodes one batch row and
// split of it into a Found, so a Run must come first and the next one replaces result_. Tests
// compare positions, which count from the start of their split, and the values found there, best
// first. Some also check the count against the number wanted, and one looks at the stored words
// directly. The last test compares everything with a stable sort.
struct Found {
  uint32_t count = 0;
  int32_t wanted = 0;
  std::vector<int32_t> positions;
  std::vector<float> values;
};

class TopNKernelTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // A {rows.size(), rows[0].size()} matrix of `code` (32F or 16F).
  Tensor Input(const std::vector<std::vector<float>>& rows, int code = QVOP_MATRIX_32F) {
    // The rows must be non-empty and as long as the first, which alone sets the width.
    const int h = static_cast<int>(rows.size());
    const int w = static_cast<int>(rows[0].size());
    Tensor t = Make({h, w}, code);
    for (int j = 0; j < h; ++j)
      for (int k = 0; k < w; ++k) {
        const int index[2] = {j, k};
        WriteValue(t.At(index, 0), t.Base(), rows[j][k]);
      }
    return t;
  }
  // Runs the operation into a fresh result of h x splits rows.
  int Run(const std::vector<Tensor>& inputs, const std::vector<int32_t>& splits,
          const std::vector<uint32_t>& tops, const std::vector<float>& thresh = {}) {
    std::vector<void*> in;
    for (const Tensor& t : inputs) in.push_back(t.matrix);
    int start = 0, h = 0;
    // The batch size is read from the first input only, so the others should have as many rows.
    QVOP_Matrix_GetActiveRange(in[0], 0, &start, &h);
    // All result rows share one width, sized for the largest top: 16 bytes and then 8 for each
    // entry, a 4-byte position and a 4-byte value. Tops of 4, 7 and 30 give 16 + 240 = 256 bytes.
    const uint32_t max_top = *std::max_element(tops.begin(), tops.end());
    // An empty split list means the whole row is one selection, which still needs one result row
    // per batch row. Such a call passes a null split pointer and a single top.
    const int split_count = static_cast<int>(std::max<size_t>(splits.size(), 1));
    result_ = Make({h * split_count, static_cast<int>(16 + 8 * max_top)}, QVOP_MATRIX_8U);
    return QVIVS_ALG_Utils_TopN_process(handle_, in.data(), static_cast<uint32_t>(in.size()),
                                        static_cast<uint32_t>(splits.size()),
                                        splits.empty() ? nullptr : splits.data(), tops.data(),
                                        thresh.empty() ? nullptr : thresh.data(), result_.matrix);
  }
  // The row of (batch, split) read back through the public reader.
  Found Read(int32_t batch, int32_t split) {
    Found f;
    float* values = nullptr;
    int32_t* positions = nullptr;
    EXPECT_EQ(
        QVIVS_ALG_Utils_TopN_result(result_.matrix, batch, split, &f.count, &values, &positions),
        0);
    // EXPECT_EQ does not stop the test, so a failed read can arrive here with null pointers; the
    // empty Found then fails the caller's comparisons.
    if (values == nullptr) return f;
    // The wanted number is stored in the word just before the first position.
    f.wanted = positions[-1];
    // Copied out, because the pointers lead into result_, which the next Run replaces.
    f.positions.assign(positions, positions + f.count);
    f.values.assign(values, values + f.count);
    return f;
  }
  Tensor result_;
};

// The largest value stands at both 1 and 3, so the order of ties shows.
const std::vector<float> kSix = {0.1f, 0.9f, 0.5f, 0.9f, 0.3f, 0.7f};

TEST_F(TopNKernelTest, BestFirstWithEqualValuesInPositionOrder) {
  ASSERT_EQ(Run({Input({kSix})}, {}, {3}), 0);
  const Found f = Read(0, 0);
  EXPECT_EQ(f.count, 3u);
  EXPECT_EQ(f.wanted, 3);
  EXPECT_EQ(f.positions, (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(f.values, (std::vector<float>{0.9f, 0.9f, 0.7f}));
}

// Under a threshold, values below it and NaN are passed over; a split with
// fewer qualifying values reports the smaller count and still its wanted one.
TEST_F(TopNKernelTest, ThresholdPassesOverLowValuesAndNaN) {
  ASSERT_EQ(Run({Input({{0.1f, 0.9f, NAN, 0.85f, 0.3f, 0.7f}})}, {}, {3}, {0.8f}), 0);
  const Found f = Read(0, 0);
  EXPECT_EQ(f.count, 2u);
  EXPECT_EQ(f.wanted, 3);
  EXPECT_EQ(f.positions, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(f.values, (std::vector<float>{0.9f, 0.85f}));
  ASSERT_EQ(Run({Input({kSix})}, {}, {3}, {0.8f}), 0);
  EXPECT_EQ(Read(0, 0).positions, (std::vector<int32_t>{1, 3}));
}

TEST_F(TopNKernelTest, SplitsCoverTheirShareAndCountFromTheirStart) {
  // Shares of 2 and 1 divide six columns into four and two. The first split finds 0.4 at 3; the
  // second starts at column 4, so 0.6 in column 5 is reported as 5 - 4 = 1.
  ASSERT_EQ(Run({Input({{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}})}, {2, 1}, {1, 1}), 0);
  EXPECT_EQ(Read(0, 0).positions, (std::vector<int32_t>{3}));
  const Found split1 = Read(0, 1);
  EXPECT_EQ(split1.positions, (std::vector<int32_t>{1}));
  EXPECT_EQ(split1.values, (std::vector<float>{0.6f}));
}

TEST_F(TopNKernelTest, InputsAreJoinedInTheirOrder) {
  ASSERT_EQ(Run({Input({{0.1f, 0.2f, 0.3f, 0.4f}}), Input({{0.8f, 0.9f}})}, {}, {2}), 0);
  const Found f = Read(0, 0);
  // Positions run on across the inputs: the second begins at 4, so its 0.9 at index 1 becomes 5.
  EXPECT_EQ(f.positions, (std::vector<int32_t>{5, 4}));
  EXPECT_EQ(f.values, (std::vector<float>{0.9f, 0.8f}));
}

// Steps wider than the data: elements are read through the matrix's steps.
TEST_F(TopNKernelTest, FourDimensionalInputsAreReadThroughTheirSteps) {
  // Two floats take 8 bytes but rows are 12 apart, and two rows take 24 but planes are 32 apart,
  // so a packed read would land in the gaps. The dimensions after the first are taken as one row
  // of eight.
  Tensor t = Make({1, 2, 2, 2}, QVOP_MATRIX_32F, {64, 32, 12, 4});
  float v = 1.0f;
  ForEachIndex(t.sizes, [&](const int* index) { WriteValue(t.At(index, 0), F32, v++); });
  ASSERT_EQ(Run({t}, {}, {8}), 0);
  EXPECT_EQ(Read(0, 0).values, (std::vector<float>{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(TopNKernelTest, HalfValuesAreWidenedExactly) {
  // 0.1 and 0.7 are not halves: the stored halves come back exactly.
  ASSERT_EQ(Run({Input({{0.1f, 0.7f, 65504.0f, -2.0f}}, QVOP_MATRIX_16F)}, {}, {3}), 0);
  const Found f = Read(0, 0);
  EXPECT_EQ(f.positions, (std::vector<int32_t>{2, 1, 0}));
  ASSERT_EQ(f.values.size(), 3u);
  EXPECT_EQ(f.values[0], 65504.0f);
  // Comparing with 0.7f would fail: the nearest half is 0.7001953125. Both sides are widened to
  // double, which loses nothing.
  EXPECT_EQ(static_cast<double>(f.values[1]), HalfValue(HalfOf(0.7f)));
  EXPECT_EQ(static_cast<double>(f.values[2]), HalfValue(HalfOf(0.1f)));
}

TEST_F(TopNKernelTest, MixedElementTypesAreRefused) {
  // Both inputs have one row, so the element type is the only mismatch. The logged text and
  // function name are checked too, so rewording the message breaks this test.
  const int ret = Run({Input({kSix}), Input({{0.5f}}, QVOP_MATRIX_16F)}, {}, {1});
  EXPECT_EQ(ret, -1);
  EXPECT_EQ(LastMessage(), "Matrix data type not equal (7 != 5).\n");
  EXPECT_EQ(LastFunction(), "TopN");
}

TEST_F(TopNKernelTest, OneRowPerBatchRowAndSplit) {
  ASSERT_EQ(Run({Input({{0.1f, 0.9f, 0.2f, 0.8f}, {0.7f, 0.3f, 0.6f, 0.4f}})}, {1, 1}, {1, 1}), 0);
  int start = -1, length = -1;
  QVOP_Matrix_GetActiveRange(result_.matrix, 0, &start, &length);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 4);
  // Columns are batch row, split and first position; the result row is batch x 2 + split. In the
  // second batch row both splits have their best value first, hence the zeros.
  const int32_t expected[4][3] = {{0, 0, 1}, {0, 1, 1}, {1, 0, 0}, {1, 1, 0}};
  for (int row = 0; row < 4; ++row) {
    // Reads the stored words without the public reader, which pins the layout: batch in word 0,
    // split in word 1, and positions from word 4, after the 16-byte header.
    const int32_t* words = static_cast<const int32_t*>(QVOP_Matrix_Ptr(result_.matrix, row, 0));
    EXPECT_EQ(words[0], expected[row][0]) << row;
    EXPECT_EQ(words[1], expected[row][1]) << row;
    EXPECT_EQ(words[4], expected[row][2]) << row;
  }
  EXPECT_EQ(Read(1, 1).values, (std::vector<float>{0.6f}));
}

// Seeded rows with many ties against a stable sort of each split.
TEST_F(TopNKernelTest, MatchesASortedReferenceOnSeededRows) {
  const unsigned seed = 20261213u;
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  // Only 21 levels exist, so the last split, 30 columns wide, must contain ties.
  std::uniform_int_distribution<int> level(0, 20);
  const int h = 3, w = 60;
  std::vector<std::vector<float>> rows(h, std::vector<float>(w));
  for (auto& row : rows)
    for (float& v : row) v = static_cast<float>(level(rng)) / 20.0f;
  // Shares of 6 over 60 columns give splits of 10, 20 and 30. The last top equals its split's
  // length, so there only the threshold can shorten the list.
  const std::vector<int32_t> splits = {1, 2, 3};
  const std::vector<uint32_t> tops = {4, 7, 30};
  const std::vector<float> thresh = {0.0f, 0.5f, 0.9f};
  ASSERT_EQ(Run({Input(rows)}, splits, tops, thresh), 0);
  for (int j = 0; j < h; ++j) {
    int begin = 0;
    for (int s = 0; s < 3; ++s) {
      const int length = splits[s] * w / 6;
      std::vector<int32_t> order;
      for (int k = 0; k < length; ++k)
        if (rows[j][begin + k] >= thresh[s]) order.push_back(k);
      // Comparing with a strict greater-than in a stable sort leaves equal values in position
      // order, the tie rule expected of the kernel.
      std::stable_sort(order.begin(), order.end(),
                       [&](int a, int b) { return rows[j][begin + a] > rows[j][begin + b]; });
      // The minimum matters when fewer values qualify than were asked for: resizing to the top
      // alone would add false zero positions.
      order.resize(std::min<size_t>(order.size(), tops[s]));
      EXPECT_EQ(Read(j, s).positions, order) << "row " << j << " split " << s;
      begin += length;
    }
  }
}

}  // namespace topn_test
