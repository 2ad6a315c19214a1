// The plain unit's median filter: a sorting reference on seeded random
// inputs for every type, named windows and borders, masks, the scratch
// buffer and the public call.
#include "algutils/MedianBlur_c.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvivs_sdk_utils_mem.h"
#include "tensor_fixture.h"

namespace median_blur_test {

using namespace tensor_test;
using Ctrl = qvivs_alg_utils_medianblur_param_tag;

constexpr int kTypes[] = {QVOP_MATRIX_8U,  QVOP_MATRIX_8S,  QVOP_MATRIX_16U, QVOP_MATRIX_16S,
                          QVOP_MATRIX_32S, QVOP_MATRIX_32F, QVOP_MATRIX_64F};

Ctrl Window(int kx, int ky, int px = -1, int py = -1, const uint8_t* templates = nullptr) {
  Ctrl c{};
  c.templates = templates;
  c.mode = QVIVS_ALG_UTILS_BLUR_BORDER_MODE_COPY;
  c.kernel_x = kx;
  c.kernel_y = ky;
  c.point_x = px;
  c.point_y = py;
  return c;
}

class MedianBlurTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  Tensor Image(int type, int rows, int cols, const std::vector<double>& values,
               const std::vector<int>& steps = {}) {
    Tensor t = Make({rows, cols}, type, steps);
    size_t k = 0;
    ForEachIndex(t.sizes, [&](const int* i) { WriteValue(t.At(i, 0), t.Base(), values[k++]); });
    return t;
  }
  int Apply(const Tensor& src, const Tensor& dst, const Ctrl& c) {
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    return QVIVS_ALG_Utils_MedianBlur(handle_, s, 1, d, &c);
  }
  // Windows wholly inside take the median of the selected values (sorted
  // in double: every test value is exact there); the rest is copied.
  static std::vector<double> Reference(const Tensor& src, const Ctrl& c) {
    const int rows = src.sizes[0], cols = src.sizes[1];
    const int ax = c.point_x >= 0 ? c.point_x : c.kernel_x / 2;
    const int ay = c.point_y >= 0 ? c.point_y : c.kernel_y / 2;
    std::vector<double> out;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        const int at[2] = {y, x};
        const int top = y - ay, left = x - ax;
        if (top < 0 || left < 0 || top + c.kernel_y > rows || left + c.kernel_x > cols) {
          out.push_back(ReadValue(src.At(at, 0), src.Base()));
          continue;
        }
        std::vector<double> window;
        for (int l = 0; l < c.kernel_y; ++l)
          for (int m = 0; m < c.kernel_x; ++m) {
            if (c.templates != nullptr && c.templates[l * c.kernel_x + m] == 0) continue;
            const int s[2] = {top + l, left + m};
            window.push_back(ReadValue(src.At(s, 0), src.Base()));
          }
        std::sort(window.begin(), window.end());
        out.push_back(window[window.size() / 2]);
      }
    return out;
  }
};

TEST_F(MedianBlurTest, SeededRandomWindowsMatchTheSortingReference) {
  const unsigned seed = 5811u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int type : kTypes)
    for (int round = 0; round < 6; ++round) {
      const int rows = 1 + static_cast<int>(rng() % 12), cols = 1 + static_cast<int>(rng() % 12);
      const int kx = 1 + 2 * static_cast<int>(rng() % 3), ky = 1 + 2 * static_cast<int>(rng() % 3);
      // A mask with an odd count of selected bytes (any non-zero byte).
      std::vector<uint8_t> mask(static_cast<size_t>(kx * ky), 0);
      int selected = 0;
      for (auto& b : mask) {
        b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : 1 + rng() % 255);
        selected += b != 0;
      }
      if (selected % 2 == 0) mask[0] = mask[0] != 0 ? 0 : 7;
      const bool use_mask = round % 2 == 1;
      const int px = round % 3 == 0 ? -1 : static_cast<int>(rng() % static_cast<unsigned>(kx));
      const int py = round % 3 == 0 ? -1 : static_cast<int>(rng() % static_cast<unsigned>(ky));
      const Ctrl c = Window(kx, ky, px, py, use_mask ? mask.data() : nullptr);
      std::vector<double> values;
      // Negative values for the signed types; large ones show 16U and
      // 8U compare unsigned.
      for (int i = 0; i < rows * cols; ++i)
        values.push_back(IsSignedBase(type)
                             ? static_cast<double>(rng() % 200) - 100
                             : static_cast<double>(rng() % 250) +
                                   (type == QVOP_MATRIX_16U ? 40000 * (rng() % 2) : 0));
      const int element = kBaseBytes[QVOP_MATRIX_TYPE_BASE(type)];
      Tensor src = Image(type, rows, cols, values, {(cols + 2) * element, element});
      Tensor dst = Make({rows, cols}, type);
      const std::string title = "type " + std::to_string(type) + " round " + std::to_string(round);
      SCOPED_TRACE(title);
      ASSERT_EQ(Apply(src, dst, c), 0);
      ExpectValues(dst, Reference(src, c), title);
    }
}

// Rows with 32 windows and more take the vector path on x86: square 5 x 5
// and 7 x 7 windows over window counts just at, just past and around the
// strip lengths (odd and even), anchors off the centre, padded steps, and
// values from the full range, a few levels and 0/1 (every wrong exchange
// in a network shows on some 0/1 window).
TEST_F(MedianBlurTest, WideRowsMatchTheSortingReference) {
  struct Case {
    int k, rows, windows, px, py, spread;
  };
  const Case cases[] = {
      {5, 7, 32, -1, -1, 255},  {5, 9, 33, 0, 4, 1},     {7, 8, 32, -1, -1, 255},
      {7, 9, 47, 6, 0, 1},      {5, 6, 256, -1, -1, 3},  {5, 6, 257, 3, 1, 255},
      {7, 8, 256, -1, -1, 1},   {7, 8, 259, 2, 5, 255},  {5, 12, 1027, -1, -1, 1},
      {7, 10, 771, -1, -1, 3},  {5, 6, 511, 1, 1, 255},  {7, 9, 290, -1, -1, 255},
  };
  std::mt19937 rng(9221u);
  AlgUtilsACCUnit& plain = *platform_->units()[0];
  for (const Case& c : cases) {
    const int cols = c.windows + c.k - 1;
    const std::string title = std::to_string(c.k) + "x" + std::to_string(c.k) + " on " +
                              std::to_string(c.rows) + " x " + std::to_string(cols) +
                              " values 0.." + std::to_string(c.spread);
    SCOPED_TRACE(title);
    std::vector<double> values;
    for (int i = 0; i < c.rows * cols; ++i)
      values.push_back(static_cast<double>(rng() % static_cast<unsigned>(c.spread + 1)));
    Tensor src = Image(QVOP_MATRIX_8U, c.rows, cols, values, {cols + 5, 1});
    Tensor dst = Make({c.rows, cols}, QVOP_MATRIX_8U, {cols + 3, 1});
    const Ctrl ctrl = Window(c.k, c.k, c.px, c.py);
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    ASSERT_EQ(algutils::MedianBlur_c(plain, s, 1, d, &ctrl), 0);
    ExpectValues(dst, Reference(src, ctrl), title);
  }
}

TEST_F(MedianBlurTest, NamedWindowsAndBorders) {
  static const uint8_t kCross[9] = {0, 1, 0, 1, 1, 1, 0, 1, 0};
  std::vector<double> dot(25, 0);
  dot[12] = 255;
  std::vector<double> ramp(16);
  for (int i = 0; i < 16; ++i) ramp[static_cast<size_t>(i)] = i * 10;
  struct Case {
    const char* title;
    int rows, cols;
    std::vector<double> input;
    Ctrl ctrl;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"a single 255 disappears", 5, 5, dot, Window(3, 3), std::vector<double>(25, 0)},
      {"1 .. 9 gives 5",
       3,
       3,
       {9, 1, 8, 2, 7, 3, 6, 4, 5},
       Window(3, 3),
       {9, 1, 8, 2, 5, 3, 6, 4, 5}},
      // Centre 7 and neighbours 1, 2, 3, 4: median 3 (the corners, 9s,
      // are not selected).
      {"a cross takes its five values",
       3,
       3,
       {9, 1, 9, 2, 7, 3, 9, 4, 9},
       Window(3, 3, -1, -1, kCross),
       {9, 1, 9, 2, 3, 3, 9, 4, 9}},
      {"a 5x5 window on a 4x4 matrix copies it", 4, 4, ramp, Window(5, 5), ramp},
      // Anchor (0, 0): rows 0 and 1 and columns 0 and 1 are filtered, the
      // last two rows and columns copied.
      {"anchor (0, 0)",
       4,
       4,
       ramp,
       Window(3, 3, 0, 0),
       {50, 60, 20, 30, 90, 100, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Tensor src = Image(QVOP_MATRIX_8U, c.rows, c.cols, c.input);
    Tensor dst = Make({c.rows, c.cols}, QVOP_MATRIX_8U);
    ASSERT_EQ(Apply(src, dst, c.ctrl), 0);
    ExpectValues(dst, c.expected, c.title);
  }
}

// Comparisons in the type's own arithmetic: {-1, 0, 1} sorts differently
// when read unsigned, and floats keep their fractions.
TEST_F(MedianBlurTest, ComparisonsFollowTheType) {
  struct Case {
    int type;
    std::vector<double> row;
    double median;
  };
  const Case cases[] = {
      {QVOP_MATRIX_8U, {255, 1, 128}, 128},
      {QVOP_MATRIX_8S, {-1, 0, 100}, 0},
      {QVOP_MATRIX_16U, {65535, 2, 3}, 3},
      {QVOP_MATRIX_16S, {-300, 5, -7}, -7},
      {QVOP_MATRIX_32S, {kMin32, kMax32, -1}, -1},
      {QVOP_MATRIX_32F, {0.25, 0.5, 0.125}, 0.25},
      {QVOP_MATRIX_64F, {1e300, -1e300, 1e-300}, 1e-300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    Tensor src = Image(c.type, 1, 3, c.row);
    Tensor dst = Make({1, 3}, c.type);
    ASSERT_EQ(Apply(src, dst, Window(3, 1)), 0);
    ExpectValues(dst, {c.row[0], c.median, c.row[2]}, "row");
  }
}

// The scratch of a 255 x 255 window (520 200 bytes) cannot come from a
// 4096-byte pool: -1 and nothing written.
// A destination over the source's data gives what a separate destination
// gets: no window reads an element the filter has already replaced.
TEST_F(MedianBlurTest, InPlaceGivesTheResultOfSeparateBuffers) {
  const struct {
    int type;
    int kx, ky;
  } cases[] = {{QVOP_MATRIX_8U, 3, 3}, {QVOP_MATRIX_8U, 5, 3}, {QVOP_MATRIX_32F, 3, 5}};
  std::mt19937 rng(5812u);
  for (const auto& row : cases) {
    SCOPED_TRACE("type " + std::to_string(row.type) + " window " + std::to_string(row.kx) + "x" +
                 std::to_string(row.ky));
    std::vector<double> values;
    for (int i = 0; i < 9 * 11; ++i) values.push_back(static_cast<double>(rng() % 256));
    Tensor src = Image(row.type, 9, 11, values);
    const Ctrl c = Window(row.kx, row.ky);
    const std::vector<double> expected = Reference(src, c);
    ASSERT_EQ(Apply(src, src, c), 0);
    ExpectValues(src, expected, "in place");
  }
}

using ops_test::HandleAllocations;

// The scratch is the unit's and kept: after the first call of a window
// size, a hundred calls take no memory from the handles and give the same
// result, for masked windows (the sorting scratch) and full ones.
TEST_F(MedianBlurTest, RepeatedCallsTakeNoMemoryOfTheHandles) {
  static const uint8_t kMask[25] = {1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1,
                                    1, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1};
  std::mt19937 rng(7150u);
  std::vector<double> values;
  for (int i = 0; i < 24 * 40; ++i) values.push_back(static_cast<double>(rng() % 256));
  Tensor src = Image(QVOP_MATRIX_8U, 24, 40, values);
  Tensor dst = Make({24, 40}, QVOP_MATRIX_8U);
  for (const uint8_t* mask :
       {static_cast<const uint8_t*>(kMask), static_cast<const uint8_t*>(nullptr)}) {
    SCOPED_TRACE(mask != nullptr ? "masked" : "full");
    const Ctrl c = Window(5, 5, -1, -1, mask);
    const std::vector<double> expected = Reference(src, c);
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    AlgUtilsACCUnit& plain = *platform_->units()[0];
    ASSERT_EQ(algutils::MedianBlur_c(plain, s, 1, d, &c), 0);
    const uint64_t before = HandleAllocations();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(algutils::MedianBlur_c(plain, s, 1, d, &c), 0) << i;
    EXPECT_EQ(HandleAllocations() - before, 0u);
    ExpectValues(dst, expected, "after a hundred calls");
  }
}

TEST_F(MedianBlurTest, AScratchThatCannotBeHadFails) {
  alignas(64) static uint8_t pool[4096];
  qvivs_sdk_utils_mem_create_s create{};
  snprintf(create.name, sizeof(create.name), "%s", "median_pool");
  create.memType = QVIVS_SDK_MEMORY_TYPE_POOL;
  create.poolVirAddr = pool;
  create.poolSize = sizeof(pool);
  create.devId = -1;
  qvivs_sdk_utils_mem_hdl mem = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Create(&mem, &create), 0);
  {
    qvivs_alg_utils_create_param_tag param = Param(&config_, "median_pool_handle");
    param.mem_handle = mem;
    AlgUtilsPlatform* platform = Create(param);
    ASSERT_NE(platform, nullptr);
    Tensor src = Image(QVOP_MATRIX_8U, 2, 2, {1, 2, 3, 4});
    Tensor dst = Make({2, 2}, QVOP_MATRIX_8U);
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    const Ctrl c = Window(255, 255);
    EXPECT_EQ(algutils::MedianBlur_c(*platform->units()[0], s, 1, d, &c), -1);
    EXPECT_TRUE(Untouched(dst));
    EXPECT_EQ(Destroy(platform), 0);
  }
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(mem), 0);
}

}  // namespace median_blur_test
