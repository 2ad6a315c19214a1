// The plain unit's thresholds: the eight band rules on the six element
// types against the band table, parameter truncation, the float comparison,
// in place and padded rows, the entry's refusals and the public call.
#include "algutils/ImgThresh.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_thresh.h"
#include "tensor_fixture.h"

namespace thresh_test {

using namespace tensor_test;

// Base code of each kernel slot: 8U, 8S, 16U, 16S, 32S, 32F.
const int kTypes[6] = {U8, S8, U16, S16, S32, F32};

// A parameter written into `base`: truncated toward zero for integers.
double Written(int base, float value) {
  // 10.7f becomes 10 and -100.9f becomes -100. For F32 the float is only widened, so 254.9f is
  // expected as the double nearest to that float's value, not as the decimal 254.9.
  return base == F32 ? static_cast<double>(value) : trunc(static_cast<double>(value));
}

// The band table: low when v <= low; the two-band modes split there only.
double Expected(int mode, int base, double v, const qvivs_alg_utils_thresh_param_tag& p) {
  // The value is narrowed to float before it meets the thresholds, so large integers are compared
  // after rounding. A NaN threshold makes its comparison false for every value, which puts v above
  // that bound.
  const float f = static_cast<float>(v);
  const bool low = f <= p.thresh_low;
  const bool mid = f <= p.thresh_high;
  const double min = Written(base, p.min_value);
  const double midv = Written(base, p.mid_value);
  const double max = Written(base, p.max_value);
  switch (mode) {
    case 0:
      return low ? min : max;
    case 1:
      return low ? v : max;
    case 2:
      return low ? min : v;
    case 3:
      // The low test comes first, so thresholds in the wrong order simply leave the middle band
      // empty: with low 50 and high 10, a value of 60 fails both tests and gets max.
      return low ? min : mid ? midv : max;
    case 4:
      return low ? v : mid ? midv : max;
    case 5:
      return low ? min : mid ? midv : v;
    case 6:
      return low ? min : mid ? v : max;
    default:
      // Mode 7 replaces only the middle band. The low test is still needed, because a value at or
      // below low is usually below high as well and would otherwise be taken for the middle: with
      // 50 and 100, 50 stays 50 and 51 becomes mid.
      return low ? v : mid ? midv : v;
  }
}

class ImgThreshTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // Runs the matrix-level entry on the first unit of the platform. The pair count comes from src
  // alone, so dst needs at least as many matrices.
  int Kernel(std::vector<void*> src, std::vector<void*> dst,
             const qvivs_alg_utils_thresh_param_tag* ctrl) {
    return algutils::img_thresh_base_c(*platform_->units()[0], src.data(), dst.data(),
                                       static_cast<uint32_t>(src.size()), ctrl);
  }
  // Builds a matrix of one row holding the values in order. An empty steps list leaves the row
  // layout to Make.
  Tensor RowOf(int base, const std::vector<double>& values, const std::vector<int>& steps = {}) {
    Tensor t = Make({1, static_cast<int>(values.size())}, Code(base), steps);
    for (int c = 0; c < static_cast<int>(values.size()); ++c) {
      int index[2] = {0, c};
      WriteValue(t.At(index, 0), base, values[c]);
    }
    return t;
  }
};

// Every mode on every type, with values on and around both thresholds and
// parameters that have fractions, over a row long enough for the vector
// body and its remainder.
TEST_F(ImgThreshTest, EveryModeOnEveryType) {
  struct Params {
    float low, high, min, mid, max;
  };
  // Each row fits the range of its type, with the two thresholds far enough apart that the values
  // around one never reach the other. The fractions in min, mid and max tell truncation from
  // rounding: 10.7f must come out as 10 in the integer types and stay 10.7f in 32F.
  const Params params[6] = {
      {50, 100, 10.7f, 60.9f, 200.9f},      // 8U
      {-20, 30, -100.9f, 5.9f, 120.7f},     // 8S
      {500, 1000, 1.5f, 700.2f, 65000.9f},  // 16U
      {50, 100, 10.7f, 60.9f, 30000.5f},    // 16S
      {50, 100, 10.7f, 60.9f, 30000.5f},    // 32S
      {50, 100, 10.7f, 60.9f, 30000.5f},    // 32F
  };
  for (int slot = 0; slot < 6; ++slot) {
    const int base = kTypes[slot];
    const Params& p = params[slot];
    std::vector<double> values;
    // Gives six values, for 8U 49, 50, 51, 99, 100 and 101, so equality with each threshold is
    // covered along with its neighbours on both sides.
    for (double around : {static_cast<double>(p.low), static_cast<double>(p.high)})
      for (double delta : {-1.0, 0.0, 1.0}) values.push_back(around + delta);
    // Only floats can hold a value strictly between a threshold and the next integer.
    if (base == F32) values.push_back(p.low + 0.25);
    while (values.size() < 37) values.push_back(values[values.size() % 6] + (values.size() % 3));
    for (int mode = 0; mode <= 7; ++mode) {
      SCOPED_TRACE("type " + std::to_string(base) + " mode " + std::to_string(mode));
      qvivs_alg_utils_thresh_param_tag ctrl{};
      ctrl.mode = mode;
      ctrl.thresh_low = p.low;
      ctrl.thresh_high = p.high;
      ctrl.min_value = p.min;
      ctrl.mid_value = p.mid;
      ctrl.max_value = p.max;
      Tensor src = RowOf(base, values);
      Tensor dst = Make({1, static_cast<int>(values.size())}, Code(base));
      ASSERT_EQ(Kernel({src.matrix}, {dst.matrix}, &ctrl), 0) << LastMessage();
      std::vector<double> expected;
      for (int c = 0; c < static_cast<int>(values.size()); ++c) {
        int index[2] = {0, c};
        // The expectation starts from the value read back from the source, so it describes what
        // the kernel was really given after storage in the element type.
        expected.push_back(Expected(mode, base, ReadValue(src.At(index, 0), base), ctrl));
      }
      ExpectValues(dst, expected, "thresholded");
    }
  }
}

TEST_F(ImgThreshTest, NamedCases) {
  struct Row {
    const char* name;
    int base;
    int mode;
    float low, high, min, mid, max;
    std::vector<double> in;
    std::vector<double> out;
  };
  // The fractional rows show that thresholds keep their fraction while the written values lose
  // theirs. With low -20.5, the value -20 lies above it and gets mid 5; a threshold truncated to
  // -20 would give -100 instead.
  const Row rows[] = {
      {"binary", U8, 0, 70, 0, 0, 0, 255, {70, 71}, {0, 255}},
      {"fractional threshold", U8, 0, 70.5f, 0, 0, 0, 255, {70, 71}, {0, 255}},
      {"negative fractional threshold",
       S8,
       3,
       -20.5f,
       10.5f,
       -100,
       5,
       100,
       {-21, -20, 10, 11},
       {-100, 5, 5, 100}},
      {"middle band", U8, 7, 50, 100, 0, 128, 0, {50, 51, 100, 101}, {50, 128, 128, 101}},
      // Mode 1 has two bands: high plays no part.
      {"two bands", U8, 1, 50, 10, 0, 0, 200, {50, 51, 200}, {50, 200, 200}},
      {"float parameters exact",
       F32,
       0,
       1,
       0,
       0.3f,
       0,
       254.9f,
       {1, 2},
       {static_cast<double>(0.3f), static_cast<double>(254.9f)}},
      {"8U truncates", U8, 0, 1, 0, 0, 0, 254.9f, {2}, {254}},
      {"8S truncates toward zero", S8, 0, 0, 0, -100.9f, 0, 100.9f, {0, 1}, {-100, 100}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qvivs_alg_utils_thresh_param_tag ctrl{};
    ctrl.mode = row.mode;
    ctrl.thresh_low = row.low;
    ctrl.thresh_high = row.high;
    ctrl.min_value = row.min;
    ctrl.mid_value = row.mid;
    ctrl.max_value = row.max;
    Tensor src = RowOf(row.base, row.in);
    Tensor dst = Make({1, static_cast<int>(row.in.size())}, Code(row.base));
    ASSERT_EQ(Kernel({src.matrix}, {dst.matrix}, &ctrl), 0) << LastMessage();
    ExpectValues(dst, row.out, row.name);
  }
}

// The driver keeps thresholds within 32767, so the kernel is called
// directly: 2^24 + 1 compares as its float, 2^24.
TEST_F(ImgThreshTest, IntegersCompareAsFloats) {
  // 16777217 has no float of its own and rounds to 16777216, which is not above the threshold, so
  // it gets min 1. 16777218 is exact as a float and gets max 2. A comparison in integers would
  // give 2 for both.
  int32_t src[2] = {16777217, 16777218};
  int32_t dst[2] = {0, 0};
  void* src_addr[1] = {src};
  void* dst_addr[1] = {dst};
  void* none[1] = {nullptr};
  const int32_t w[1] = {2}, h[1] = {1}, stride[1] = {2};
  qvivs_alg_utils_thresh_param_tag ctrl{};
  ctrl.thresh_low = 16777216.0f;
  ctrl.min_value = 1;
  ctrl.max_value = 2;
  // Slot 4 is 32S in the order of kTypes. The kernel is chosen by mode and slot here, so no matrix
  // type or driver takes part.
  const algutils::img_thresh_kernel_fn kernel =
      algutils::ThreshKernelsOfMode(QVIVS_ALG_UTILS_THRESH_MODE_BINARY)[4];
  ASSERT_EQ(kernel(src_addr, dst_addr, none, none, w, h, stride, w, h, stride, 1,
                   algutils::MakeThreshBaseParam(ctrl)),
            0);
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[1], 2);
}

// In place, and rows of padded matrices read and written with their steps.
TEST_F(ImgThreshTest, InPlaceAndPaddedRows) {
  qvivs_alg_utils_thresh_param_tag ctrl{};
  ctrl.mode = QVIVS_ALG_UTILS_THRESH_MODE_MIN_MID_MAX;
  ctrl.thresh_low = 10;
  ctrl.thresh_high = 20;
  ctrl.min_value = 1;
  ctrl.mid_value = 2;
  ctrl.max_value = 3;
  const int rows = 3, cols = 21;
  // Pixels take 42 bytes a row, while the source step is 48 and the destination step 52. Because
  // the steps differ, using one in place of the other would shift the later rows.
  Tensor padded = Make({rows, cols}, Code(S16), {cols * 2 + 6, 2});
  Tensor in_place = Make({rows, cols}, Code(S16));
  Tensor out = Make({rows, cols}, Code(S16), {cols * 2 + 10, 2});
  std::vector<double> expected;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      int index[2] = {r, c};
      // The values run from 0 to 29 and start again, so all three bands occur. The rows start at
      // 0, 21 and 12, so a row taken from the wrong place changes the result.
      const double v = (r * cols + c) % 30;
      WriteValue(padded.At(index, 0), S16, v);
      WriteValue(in_place.At(index, 0), S16, v);
      expected.push_back(v <= 10 ? 1 : v <= 20 ? 2 : 3);
    }
  // One call carries both pairs, and the second names the same matrix as source and destination.
  // The expected values were computed beforehand, since this call overwrites that source.
  ASSERT_EQ(Kernel({padded.matrix, in_place.matrix}, {out.matrix, in_place.matrix}, &ctrl), 0);
  ExpectValues(out, expected, "padded into padded");
  ExpectValues(in_place, expected, "in place");
  // The padding between the destination rows is not written.
  for (int r = 0; r + 1 < rows; ++r)
    for (int byte = cols * 2; byte < cols * 2 + 10; ++byte)
      ASSERT_EQ(out.base[r * out.steps[0] + byte], 0xA5) << r << "," << byte;
}

TEST_F(ImgThreshTest, EntryRefusesMissingArguments) {
  Tensor src = RowOf(U8, {1});
  Tensor dst = Make({1, 1}, Code(U8));
  void* src_list[1] = {src.matrix};
  void* dst_list[1] = {dst.matrix};
  qvivs_alg_utils_thresh_param_tag ctrl{};
  qvivs_alg_utils_thresh_param_tag bad_mode{};
  // Valid modes are 0 to 7, so 8 is the first one past the end.
  bad_mode.mode = 8;
  auto& unit = *platform_->units()[0];
  struct Row {
    const char* condition;
    void* const* src;
    void** dst;
    uint32_t num;
    const qvivs_alg_utils_thresh_param_tag* ctrl;
  };
  // Each row breaks one argument and keeps the others valid, so the logged condition shows which
  // check refused. An unknown mode is reported with the condition text "0".
  const Row rows[] = {
      {"srcImage != NULL", nullptr, dst_list, 1, &ctrl},
      {"dstImage != NULL", src_list, nullptr, 1, &ctrl},
      {"num > 0", src_list, dst_list, 0, &ctrl},
      {"ctrl != NULL", src_list, dst_list, 1, nullptr},
      {"0", src_list, dst_list, 1, &bad_mode},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.condition);
    // Clearing the log first ties the message found below to this row and not to an earlier
    // refusal.
    ClearLog();
    // Called directly because the Kernel helper takes its lists and count from vectors and so
    // cannot pass a null list or a count that disagrees with the list.
    EXPECT_EQ(algutils::img_thresh_base_c(unit, row.src, row.dst, row.num, row.ctrl), -2);
    ExpectRefused("img_thresh_base", row.condition);
    EXPECT_TRUE(Untouched(dst));
  }
}

// Thresholds beyond an 8- or 16-bit type's range (and NaN) select every
// value or none, on each side of the range's ends, in every mode: the
// kernels are called directly, past the driver's range checks. Every 8-bit
// value and a 16-bit sweep, over rows long enough for the vector body.
TEST_F(ImgThreshTest, BoundsBeyondTheTypesRangeSelectAllOrNone) {
  // The bounds lie just outside, on and just inside the ends of the four ranges. For 8U, 254.5
  // leaves only 255 above it, 255 leaves nothing above, and -0.5 leaves nothing below. 3.0e9 does
  // not even fit a 32-bit signed integer.
  const float kBounds[] = {-1.0e9f,  -40000.5f, -32769.0f, -32768.0f, -32767.5f, -129.0f,
                           -128.5f,  -128.0f,   -1.0f,     -0.5f,     0.0f,      126.5f,
                           127.0f,   254.5f,    255.0f,    256.0f,    32767.0f,  32767.5f,
                           65535.0f, 65536.0f,  3.0e9f,    NAN};
  const int kSlots[4] = {0, 1, 2, 3};  // 8U, 8S, 16U, 16S
  for (int slot : kSlots) {
    const int base = kTypes[slot];
    const int bytes = base == U8 || base == S8 ? 1 : 2;
    std::vector<double> values;
    if (bytes == 1) {
      for (int v = 0; v < 256; ++v) values.push_back(base == U8 ? v : v - 128);
    } else {
      for (int v = 0; v < 65536; v += 97) values.push_back(base == U16 ? v : v - 32768);
      // The sweep in steps of 97 stops at 65475, so the top of the range is added by hand,
      // together with the values around the middle. For 16S each is shifted down by 32768, which
      // turns 65535 into 32767.
      for (double end : {0.0, 1.0, 32766.0, 32767.0, 65534.0, 65535.0})
        values.push_back(base == U16 ? end : end - 32768);
    }
    const int n = static_cast<int>(values.size());
    Tensor src = RowOf(base, values);
    Tensor dst = Make({1, n}, Code(base));
    for (float low : kBounds)
      for (float high : {-1.0e9f, 100.0f, 3.0e9f, NAN})
        for (int mode = 0; mode <= 7; ++mode) {
          SCOPED_TRACE("type " + std::to_string(base) + " mode " + std::to_string(mode) + " low " +
                       std::to_string(low) + " high " + std::to_string(high));
          qvivs_alg_utils_thresh_param_tag ctrl{};
          ctrl.mode = mode;
          ctrl.thresh_low = low;
          ctrl.thresh_high = high;
          // Small whole numbers fit all four types, so truncation plays no part in a mismatch
          // here.
          ctrl.min_value = 3;
          ctrl.mid_value = 5;
          ctrl.max_value = 7;
          void* src_addr[1] = {src.base};
          void* dst_addr[1] = {dst.base};
          void* none[1] = {nullptr};
          const int32_t w[1] = {n}, h[1] = {1}, stride[1] = {n};
          const algutils::img_thresh_kernel_fn kernel = algutils::ThreshKernelsOfMode(mode)[slot];
          ASSERT_EQ(kernel(src_addr, dst_addr, none, none, w, h, stride, w, h, stride, 1,
                           algutils::MakeThreshBaseParam(ctrl)),
                    0);
          int wrong = 0;
          for (int c = 0; c < n; ++c) {
            int index[2] = {0, c};
            const double want = Expected(mode, base, values[c], ctrl);
            // Mismatches are all counted, but only the first three are reported for a combination.
            if (ReadValue(dst.At(index, 0), base) != want && ++wrong <= 3)
              ADD_FAILURE() << "value " << values[c] << " gave "
                            << ReadValue(dst.At(index, 0), base) << ", want " << want;
          }
          // Ends the test at the first failing combination. Each type has 22 x 4 x 8 = 704 of
          // them, and one fault would otherwise flood the output.
          if (wrong > 0) return;
        }
  }
}

TEST_F(ImgThreshTest, ThroughTheHandle) {
  Tensor src = RowOf(U8, {70, 71});
  Tensor dst = Make({1, 2}, Code(U8));
  void* src_list[1] = {src.matrix};
  void* dst_list[1] = {dst.matrix};
  qvivs_alg_utils_thresh_param_tag ctrl{};
  // The mode and min_value stay 0 from the initialisation, which is the binary rule: 70 is not
  // above the threshold and becomes 0, 71 becomes 255.
  ctrl.thresh_low = 70;
  ctrl.max_value = 255;
  EXPECT_EQ(QVIVS_ALG_Utils_Thresh(handle_, src_list, 1, dst_list, &ctrl), 0);
  ExpectValues(dst, {0, 255}, "binary");
}

TEST_F(ImgThreshTest, EveryUnitOfTheChipPlatformRunsThePlainKernel) {
  // The lambda makes new matrices for each chip handle it is given, so a result left by one unit
  // cannot pass for that of the next. The call's status goes back to the fixture.
  ExpectEveryChipUnitRuns<algutils::Op::img_thresh_base>(
      &algutils::img_thresh_base_c, [&](void* chip) {
        Tensor src = RowOf(U8, {70, 71});
        Tensor dst = Make({1, 2}, Code(U8));
        void* src_list[1] = {src.matrix};
        void* dst_list[1] = {dst.matrix};
        qvivs_alg_utils_thresh_param_tag ctrl{};
        ctrl.thresh_low = 70;
        ctrl.max_value = 255;
        const int result = QVIVS_ALG_Utils_Thresh(chip, src_list, 1, dst_list, &ctrl);
        ExpectValues(dst, {0, 255}, "binary");
        return result;
      });
}

}  // namespace thresh_test
