// The plain unit's network-input preparation: normalisation and
// quantisation, placement, fill and crop of picture records, rectangles and
// alignment, the transfer rows with their messages, and the kernel through
// the public call (working tensors, 5-D placement, refusals).
#include "algutils/CnnPreProc_c.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "cnnpre_fixture.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_cnn_pre.h"
#include "qvivs_sdk_utils_mem.h"
#include "tensor_fixture.h"

namespace cnnpre_c_test {

using namespace tensor_test;
using algutils::binary16;
using cnnpre_test::Csc;
using cnnpre_test::Ctrl;
using cnnpre_test::PreParam;

// These codes go to the image helpers and the control record. The picture-record tests further
// down use the QVIVS_COLORSPACE names instead.
constexpr int kY = QVOP_IVS_COLORSPACE_Y, kNv12In = QVOP_IVS_COLORSPACE_YUV420SP,
              kI420In = QVOP_IVS_COLORSPACE_YUV420, kRgb = QVOP_IVS_COLORSPACE_RGB,
              kRgbp = QVOP_IVS_COLORSPACE_RGBP, kBgr = QVOP_IVS_COLORSPACE_BGR,
              kBgrp = QVOP_IVS_COLORSPACE_BGRP;

// IMAGE_DECODE_CSC_MODE set (or unset with null) for one scope.
class CscModeEnv {
 public:
  explicit CscModeEnv(const char* value) {
    const char* old = getenv(kName);
    had_ = old != nullptr;
    // The old text is copied into a string because a later setenv or unsetenv may invalidate the
    // pointer that getenv returned.
    if (had_) old_ = old;
    if (value != nullptr)
      setenv(kName, value, 1);
    else
      unsetenv(kName);
  }
  // Restoring on scope exit also covers a test that leaves early on a failed assertion, so one
  // row's mode does not reach the next.
  ~CscModeEnv() {
    if (had_)
      setenv(kName, old_.c_str(), 1);
    else
      unsetenv(kName);
  }

 private:
  static constexpr const char* kName = "IMAGE_DECODE_CSC_MODE";
  // Keeps a variable that was unset apart from one set to an empty text, so that the destructor
  // either removes it or writes it back.
  bool had_ = false;
  std::string old_;
};

class CnnPreProcC : public cnnpre_test::CnnPreFixture<TensorFixture<ops_test::OpsTestOf<>>> {
 protected:
  // Unit 0 of the fixture's platform is the one the direct kernel calls run on.
  AlgUtilsACCUnit& Plain() { return *platform_->units()[0]; }

  // A 4-D 8-bit tensor [n][c][h][w] (or [n][1][h][w] of `channels`) holding
  // value(index, channel).
  Tensor Filled(const std::vector<int>& sizes, int code,
                const std::function<double(const int*, int)>& value,
                const std::vector<int>& steps = {}) {
    // Steps are in bytes, one per dimension. The value function sees the full index and the
    // channel, so a test can give each sample its own value.
    Tensor t = Make(sizes, code, steps);
    ForEachIndex(sizes, [&](const int* index) {
      for (int k = 0; k < t.Channels(); ++k) WriteValue(t.At(index, k), t.Base(), value(index, k));
    });
    return t;
  }

  // Calls the kernel on the plain unit without the public entry, which Public goes through. The
  // control record is both input and output: a successful call stores the source alignment in it,
  // so tests that reuse one must reckon with the changed field.
  int Run(std::vector<void*> images, void* dst, const CNNPreProcessParam& param,
          qvivs_alg_utils_cnnpre_param_tag* ctrl, const QVOP_Rect_t* rects = nullptr) {
    return algutils::CnnPreProcess_c(Plain(), images.data(), rects,
                                     static_cast<uint32_t>(images.size()), dst, &param, ctrl);
  }
  int Public(std::vector<void*> images, void* dst, const CNNPreProcessParam& param,
             qvivs_alg_utils_cnnpre_param_tag* ctrl, const QVOP_Rect_t* rects = nullptr) {
    return QVIVS_ALG_Utils_CnnPreProcess(handle_, images.data(), rects,
                                         static_cast<uint32_t>(images.size()), dst, &param, ctrl);
  }

  // Returns the first byte of the element, which is the whole sample in an 8-bit tensor. The index
  // needs one entry for each dimension of the tensor.
  static uint8_t Byte(const Tensor& t, std::vector<int> index, int channel = 0) {
    return *t.At(index.data(), channel);
  }
};

// ---------------------------------------------------------------------------
// Normalisation

struct NormCase {
  const char* name;
  // The codes used here are 1 for 32-bit float, 2 for 8 bits, 3 for 32-bit fixed point with 12
  // fraction bits and 4 for 16-bit float.
  int32_t dest_data_type;
  int32_t dst_cs;
  int32_t mean_mode, norm_mode;
  // An empty list is passed to the kernel as a null pointer, which suits modes that need no
  // configured values.
  std::vector<float> mean, norm;
  int channels;                  // of the 8-bit tensor: 3 for RGB/BGR, else 1
  int planes;                    // dimension 1
  std::vector<uint8_t> samples;  // per (plane or channel), one sample each
  std::vector<double> expected;  // destination values in storage order
  // These two matter just for the 8-bit rows, where they are set on the matrix before the call.
  float scale = 1.0f, bias = 0.0f;
};

class CnnNormalize : public CnnPreProcC, public ::testing::WithParamInterface<NormCase> {};

TEST_P(CnnNormalize, ValuesByModeTypeAndLayout) {
  const NormCase& c = GetParam();
  CNNPreProcessParam p = PreParam(c.dest_data_type);
  p.mean_mode = c.mean_mode;
  p.norm_mode = c.norm_mode;
  // The parameter record keeps bare pointers into the test case, which outlives the call.
  p.mean = c.mean.empty() ? nullptr : c.mean.data();
  p.normalize_value = c.norm.empty() ? nullptr : c.norm.data();
  const int base = c.dest_data_type == 1   ? F32
                   : c.dest_data_type == 3 ? S32
                   : c.dest_data_type == 4 ? F16
                                           : U8;
  const int q = c.dest_data_type == 3 ? 12 : 0;
  // Either the plane count or the channel count is 1 in each row, so plane plus channel walks the
  // sample list for both planar and interleaved layouts.
  Tensor src = Filled({1, c.planes, 1, 1}, Code(U8, c.channels),
                      [&](const int* i, int k) { return c.samples[size_t(i[1] + k)]; });
  Tensor dst = Make({1, c.planes, 1, 1}, Code(base, c.channels, q));
  int ret;
  if (base == U8) {
    ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(src.matrix, c.scale, c.bias), 0);
    // The 8-bit variant works in place, with the same matrix as source and destination, and takes
    // scale and bias from that matrix. The expected values are therefore read back from src.
    ret = algutils::subMeanAndNormalizeAndQuantizeU8toU8(src.matrix, src.matrix, 1, &p, c.dst_cs);
    ExpectValues(src, c.expected, c.name);
  } else {
    // The other three functions share one signature and write to a separate destination, so a
    // pointer picked by base type covers them.
    auto run = base == F32   ? &algutils::subMeanAndNormalizeU8toF32
               : base == S32 ? &algutils::subMeanAndNormalizeU8toS32
                             : &algutils::subMeanAndNormalizeU8toF16;
    ret = run(src.matrix, dst.matrix, 1, &p, c.dst_cs);
    ExpectValues(dst, c.expected, c.name);
  }
  EXPECT_EQ(ret, 0);
}

// The rows pin the modes down by numbers. Norm mode 2 divides by 128, so (228 - 100) / 128 is 1;
// mode 3 applies one factor, and mode 4 one per channel. Mean mode 1 subtracts one value and mode
// 2 one per channel, while 5 and 7 subtract nothing. Fixed point multiplies by 4096: (255 - 128) /
// 128 x 4096 is 4064. The 8-bit rows apply scale and bias last: 100 x 0.5 + 10 is 60, and (100 -
// 200) + 5 is clamped to 0.
INSTANTIATE_TEST_SUITE_P(
    Table, CnnNormalize,
    ::testing::Values(
        // 255 x 0.00392157 in single precision is a little above 1.
        NormCase{"F32Norm1", 1, kY, 0, 1, {}, {}, 1, 1, {255}, {double(255.0f * 0.00392157f)}},
        NormCase{"F32Norm2Mean1", 1, kY, 1, 2, {100}, {}, 1, 1, {228}, {1.0}},
        NormCase{"F32Norm3", 1, kY, 5, 3, {9}, {0.5f}, 1, 1, {9}, {4.5}},
        NormCase{
            "F32Norm4Rgbp", 1, kRgbp, 2, 4, {1, 2, 3}, {1, 2, 4}, 1, 3, {11, 12, 13}, {10, 20, 40}},
        NormCase{"F32OtherNormIsOne", 1, kY, 7, 9, {50}, {3}, 1, 1, {7}, {7}},
        // BGR: the configured R mean (1) lands on channel 2, B (3) on 0.
        NormCase{"F32BgrSwapsMeans", 1, kBgr, 2, 0, {1, 2, 3}, {}, 3, 1, {10, 10, 10}, {7, 8, 9}},
        NormCase{"F32BgrpSwapsFactors", 1, kBgrp, 0, 4, {}, {1, 2, 4}, 1, 3, {1, 1, 1}, {4, 2, 1}},
        NormCase{
            "F32RgbInterleaved", 1, kRgb, 2, 4, {1, 2, 3}, {1, 2, 4}, 3, 1, {5, 5, 5}, {4, 6, 8}},
        NormCase{"Q12Norm2Mean128Low", 3, kY, 1, 2, {128}, {}, 1, 1, {0}, {-4096}},
        NormCase{"Q12Norm2Mean128High", 3, kY, 1, 2, {128}, {}, 1, 1, {255}, {4064}},
        NormCase{"Q12Saturates", 3, kY, 0, 3, {}, {1e9f}, 1, 1, {255}, {2147483647.0}},
        NormCase{"F16Norm1", 4, kY, 0, 1, {}, {}, 1, 1, {255}, {1.0}},
        NormCase{"F16Negative", 4, kY, 1, 3, {128}, {0.5f}, 1, 1, {0}, {-64}},
        NormCase{"U8Quantised", 2, kY, 0, 0, {}, {}, 1, 1, {100}, {60}, 0.5f, 10.0f},
        // 150 x 2 = 300 saturates to 255 rather than keeping the low byte.
        NormCase{"U8Saturates", 2, kY, 0, 0, {}, {}, 1, 1, {150}, {255}, 2.0f, 0.0f},
        NormCase{"U8NegativeIsZero", 2, kY, 1, 0, {200}, {}, 1, 1, {100}, {0}, 1.0f, 5.0f}),
    [](const ::testing::TestParamInfo<NormCase>& info) { return std::string(info.param.name); });

// Rows long enough for several vector steps and a tail: every sample follows
// the one-sample rule (float steps, then truncation saturated into int32
// with NaN as 0), whichever part of the row it falls in.
TEST_F(CnnPreProcC, LongRowsFollowTheOneSampleRule) {
  // Each row mixes ordinary factors with huge ones or NaN, so one run holds exact values, both
  // saturation limits and NaN. The widths leave tails of different lengths.
  struct LongRow {
    int32_t dst_cs;
    int planes, channels, width;
    float mean[3], norm[3];
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const LongRow rows[] = {
      {kRgb, 1, 3, 37, {1.5f, 128.0f, 0.25f}, {0.017f, 2e7f, -3e7f}},
      {kRgbp, 3, 1, 53, {7.0f, 128.0f, 255.0f}, {-0.5f, 3e7f, nan}},
      {kY, 1, 1, 101, {128.0f, 0, 0}, {2e7f, 0, 0}},
      {kBgr, 1, 3, 16, {nan, 3.0f, 9.0f}, {1.0f, 0.125f, 1e30f}},
  };
  for (const LongRow& r : rows) {
    SCOPED_TRACE(r.dst_cs);
    // 37 is odd, so its multiples do not repeat modulo 256 within these widths. Samples of one
    // row, plane and channel all differ, and a value written to the wrong column shows up.
    auto sample = [](const int* i, int k) { return (37 * i[3] + 11 * i[1] + 5 * k) % 256; };
    Tensor src = Filled({1, r.planes, 1, r.width}, Code(U8, r.channels), sample);
    for (int base : {F32, S32}) {
      CNNPreProcessParam p = PreParam(base == F32 ? 1 : 3);
      p.mean_mode = 2;
      p.mean = r.mean;
      p.norm_mode = 4;
      p.normalize_value = r.norm;
      Tensor dst = Make({1, r.planes, 1, r.width}, Code(base, r.channels, base == S32 ? 12 : 0));
      auto run = base == F32 ? &algutils::subMeanAndNormalizeU8toF32
                             : &algutils::subMeanAndNormalizeU8toS32;
      ASSERT_EQ(run(src.matrix, dst.matrix, 1, &p, r.dst_cs), 0);
      // BGR takes the configured values in reverse channel order.
      const bool reversed = r.dst_cs == kBgr;
      bool saw_max = false, saw_min = false, saw_nan = false;
      ForEachIndex(dst.sizes, [&](const int* index) {
        for (int k = 0; k < r.channels; ++k) {
          // Interleaved layouts pick the configured value by channel, reversed for BGR: channel 0
          // takes entry 2. Planar and single-channel layouts pick it by plane.
          const int c = r.channels == 3 ? (reversed ? 2 - k : k) : index[1];
          // Fixed-point output scales the factor by 4096 first.
          const float n = base == S32 ? r.norm[c] * 4096.0f : r.norm[c];
          // The order is part of the rule: subtract first, then multiply by the factor that was
          // already scaled, all in single precision. Another order can round differently and would
          // fail the exact comparison below.
          const float v = (static_cast<float>(sample(index, k)) - r.mean[c]) * n;
          const uint8_t* at = dst.At(index, k);
          if (base == F32) {
            float got;
            memcpy(&got, at, sizeof got);
            // Comparing bits makes the match exact and lets a NaN equal itself, which an ordinary
            // comparison would reject.
            ASSERT_EQ(BitsOf(got), BitsOf(v)) << "sample " << index[3] << "." << k;
            saw_nan = saw_nan || v != v;
          } else {
            int32_t got;
            memcpy(&got, at, sizeof got);
            // The tests run in this order because converting a NaN or an out-of-range float to
            // int32_t is undefined in C++. The upper bound is 2147483648 since a float cannot hold
            // INT32_MAX exactly; whatever passes both bounds is truncated towards zero.
            const int32_t want = v != v                 ? 0
                                 : v >= 2147483648.0f   ? INT32_MAX
                                 : v <= -2147483648.0f  ? INT32_MIN
                                                        : static_cast<int32_t>(v);
            ASSERT_EQ(got, want) << "sample " << index[3] << "." << k << " value " << v;
            saw_max = saw_max || want == INT32_MAX;
            saw_min = saw_min || want == INT32_MIN;
          }
        }
      });
      if (base == S32) {
        // Proves that the chosen factors really drive samples past both limits, so the saturation
        // branches are not passed by for lack of input.
        EXPECT_TRUE(saw_max && saw_min);
      }
      // Just the planar RGB row, with a NaN factor, and the BGR row, with a NaN mean, can produce
      // NaN.
      if (r.dst_cs != kY && r.dst_cs != kRgb && base == F32) {
        EXPECT_TRUE(saw_nan);
      }
    }
  }
}

TEST_F(CnnPreProcC, NormalizationRefusesYuvLayoutsWritingNothing) {
  CNNPreProcessParam p = PreParam(1);
  Tensor src = Filled({1, 1, 2, 2}, Code(U8), [](const int*, int) { return 9; });
  Tensor dst = Make({1, 1, 2, 2}, Code(F32));
  // A YUV layout gives -2, a code of its own, which the caller of the kernel gets back in
  // FailedNormalisationReportsItsCode.
  EXPECT_EQ(algutils::subMeanAndNormalizeU8toF32(src.matrix, dst.matrix, 1, &p, kNv12In), -2);
  EXPECT_TRUE(Untouched(dst));
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].module, "alg_basefunc");
  EXPECT_EQ(Lines()[0].function, "subMeanAndNormalizeU8toF32");
  EXPECT_EQ(Lines()[0].message, "Not support color space:2\n");
}

TEST_F(CnnPreProcC, NormalizationWalksEachMatrixByItsOwnSteps) {
  CNNPreProcessParam p = PreParam(1);
  p.mean_mode = 1;
  const float mean = 1.0f;
  p.mean = &mean;
  // Source rows padded to 8 bytes, destination rows to 5 floats.
  Tensor src =
      Filled({2, 1, 2, 3}, Code(U8),
             [](const int* i, int) { return 10 * i[0] + 3 * i[2] + i[3] + 1; }, {16, 16, 8, 1});
  // Steps are in bytes: 20 per destination row holds three floats and 8 bytes of padding, while a
  // source row takes 8 bytes for three samples. Using one matrix's steps for the other would
  // misplace the second row at once.
  Tensor dst = Make({2, 1, 2, 3}, Code(F32), {40, 40, 20, 4});
  ASSERT_EQ(algutils::subMeanAndNormalizeU8toF32(src.matrix, dst.matrix, 2, &p, kY), 0);
  // Sample (n, r, c) is 10n + 3r + c + 1, and the mean of 1 takes the last term away. Picture 1,
  // row 1, column 2 gives 15.
  ExpectValues(dst, {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15}, "values");
  // The padding of every destination row keeps its fill.
  for (int n = 0; n < 2; ++n)
    for (int r = 0; r < 2; ++r)
      for (int b = 12; b < 20; ++b) {
        const size_t at = size_t(n * 40 + r * 20 + b);
        // The tensor's memory may end with the last sample, so padding bytes beyond its span are
        // not read.
        if (at < dst.span) {
          EXPECT_EQ(dst.base[at], 0xA5) << n << r << b;
        }
      }
}

TEST_F(CnnPreProcC, NormalizationOfFiveDimensionsTakesWholeDepthGroups) {
  CNNPreProcessParam p = PreParam(1);
  Tensor src = Filled({2, 1, 2, 1, 2}, Code(U8), [](const int*, int) { return 3; });
  Tensor dst = Make({2, 1, 2, 1, 2}, Code(F32));
  // Three pictures at depth 2: one whole group.
  ASSERT_EQ(algutils::subMeanAndNormalizeU8toF32(src.matrix, dst.matrix, 3, &p, kY), 0);
  const std::vector<double> got = ValuesOf(dst);
  for (size_t i = 0; i < got.size(); ++i) {
    // One group is 1 plane x 2 depths x 1 row x 2 columns, four values. The rest must keep the
    // fill; its float pattern survives the trip through double unchanged.
    if (i < 4)
      EXPECT_EQ(got[i], 3.0) << i;
    else
      EXPECT_EQ(BitsOf(static_cast<float>(got[i])), 0xA5A5A5A5u) << i;
  }
}

// ---------------------------------------------------------------------------
// Placement and rectangles

struct PlaceCase {
  int32_t mode;
  bool align;
  int32_t ws, hs, wd, hd;
  int32_t x, y, w, h;
};

// The picture keeps its shape and fills the slot in one direction. For 1920 x 1080 into 640 x 640
// the height is 640 x 1080 / 1920 = 360, leaving 280 rows: mode 1 puts 140 above, mode 2 all 280,
// and modes 3 and 5 none. A narrow picture is centred across in mode 2 as well. Alignment rounds
// the size down to even before centring, so 333 becomes 332 with an offset of 154.
TEST(CnnPlacement, FixedScaleRectangles) {
  const PlaceCase cases[] = {
      {1, false, 1920, 1080, 640, 640, 0, 140, 640, 360},  // wide: centred vertically
      {2, false, 1920, 1080, 640, 640, 0, 280, 640, 360},  // wide: at the bottom
      {3, false, 1920, 1080, 640, 640, 0, 0, 640, 360},    // top-left
      {1, false, 1080, 1920, 640, 640, 140, 0, 360, 640},  // narrow: centred across
      {2, false, 1080, 1920, 640, 640, 140, 0, 360, 640},
      {5, false, 1080, 1920, 640, 640, 0, 0, 360, 640},
      {1, false, 320, 320, 640, 640, 0, 0, 640, 640},   // equal shape
      {1, true, 301, 640, 640, 640, 170, 0, 300, 640},  // 301 wide becomes 300
      {1, false, 301, 640, 640, 640, 169, 0, 301, 640},
      {1, true, 640, 333, 640, 640, 0, 154, 640, 332},
  };
  for (const PlaceCase& c : cases) {
    // The outputs start at -1, which no row expects, so a value the function does not write is
    // noticed.
    int32_t x = -1, y = -1, w = -1, h = -1;
    EXPECT_EQ(algutils::calcFixedScaleRect(c.mode, c.align, c.ws, c.hs, c.wd, c.hd, &x, &y, &w, &h),
              0);
    EXPECT_EQ(std::vector<int32_t>({x, y, w, h}), std::vector<int32_t>({c.x, c.y, c.w, c.h}))
        << "mode " << c.mode << " align " << c.align << " " << c.ws << "x" << c.hs << " into "
        << c.wd << "x" << c.hd;
  }
  int32_t x, y, w, h;
  // 100 x 1 / 1000 truncates to a width of 0. The function then fails but still stores that width,
  // which callers can log.
  EXPECT_EQ(algutils::calcFixedScaleRect(1, false, 1, 1000, 100, 100, &x, &y, &w, &h), -1);
  EXPECT_EQ(w, 0);
}

TEST(CnnPlacement, EvenAlignFlags) {
  // Conversion order decides which side has to be even. With cvt_first 0 the resize runs before
  // the conversion, so the 4:2:0 intermediate of nv12 to RGB has the destination's size, and both
  // flags are set. With cvt_first 1 the intermediate is RGB, and just the source needs even
  // values. Grey on either side needs none.
  struct Row {
    int32_t src, dst, cvt_first;
    bool src_align, dst_align;
  } rows[] = {
      {kNv12In, kY, 0, false, false},    {kI420In, kY, 1, false, false},
      {kRgb, kBgrp, 0, false, false},    {kY, kRgb, 1, false, false},
      {kNv12In, kRgb, 0, true, true},    {kNv12In, kRgb, 1, true, false},
      {kRgb, kNv12In, 0, false, true},   {kRgb, kNv12In, 1, true, true},
      {kNv12In, kNv12In, 0, true, true}, {QVOP_IVS_COLORSPACE_RGBA, kRgb, 0, false, false},
  };
  for (const Row& r : rows) {
    // Both flags start as the opposite of the expected result, so a flag that is never written
    // fails the row.
    bool s = !r.src_align, d = !r.dst_align;
    EXPECT_EQ(algutils::getEvenAlignFlags(r.src, r.dst, r.cvt_first, &s, &d), 0);
    EXPECT_EQ(s, r.src_align) << r.src << "->" << r.dst << " cvt_first " << r.cvt_first;
    EXPECT_EQ(d, r.dst_align) << r.src << "->" << r.dst << " cvt_first " << r.cvt_first;
  }
}

// Corners are inclusive, so the width is 10 - 3 + 1 = 8. With alignment the corner moves down to
// even, (3, 5) to (2, 4), and the size stays 8 x 8.
TEST(CnnPlacement, RectangleCornersAndSizes) {
  QVOP_Rect_t r{{3, 5}, {10, 12}};
  int32_t x, y, w, h;
  algutils::getRectXYWH(&r, false, &x, &y, &w, &h);
  EXPECT_EQ(std::vector<int32_t>({x, y, w, h}), std::vector<int32_t>({3, 5, 8, 8}));
  algutils::getRectXYWH(&r, true, &x, &y, &w, &h);
  EXPECT_EQ(std::vector<int32_t>({x, y, w, h}), std::vector<int32_t>({2, 4, 8, 8}));
  QVOP_Rect_t odd{{2, 2}, {9, 9}};
  algutils::getRectXYWH(&odd, true, &x, &y, &w, &h);
  EXPECT_EQ(std::vector<int32_t>({x, y, w, h}), std::vector<int32_t>({2, 2, 8, 8}));
}

TEST_F(CnnPreProcC, SourceRectangleFromListWholePictureOrRegion) {
  void* image = Image(20, 10, kNv12In);
  qvivs_rect_t roi{{4, 2}, {13, 7}};
  // The region is set so that it differs from both the list entry and the whole picture, which
  // makes the three sources of the rectangle distinguishable below.
  ASSERT_EQ(QVOP_Image_SetROI(image, &roi), 0);
  std::vector<void*> images = {image};
  const QVOP_Rect_t list[] = {{{3, 1}, {10, 8}}};
  QVOP_Rect_t r;
  // A list entry wins over picture and region. The next call aligns it: corner (3, 1) moves to (2,
  // 0), and with the size kept at 8 x 8 the far corner becomes (9, 7).
  ASSERT_EQ(algutils::getSrcRect(images.data(), list, 0, 1, false, &r), 0);
  EXPECT_EQ(std::vector<int>({r.ul.x, r.ul.y, r.lr.x, r.lr.y}), std::vector<int>({3, 1, 10, 8}));
  ASSERT_EQ(algutils::getSrcRect(images.data(), list, 0, 1, true, &r), 0);
  EXPECT_EQ(std::vector<int>({r.ul.x, r.ul.y, r.lr.x, r.lr.y}), std::vector<int>({2, 0, 9, 7}));
  // Without a list the fourth argument chooses: 1 takes the whole 20 x 10 picture, with inclusive
  // far corner (19, 9), and 0 takes the region of interest.
  ASSERT_EQ(algutils::getSrcRect(images.data(), nullptr, 0, 1, false, &r), 0);
  EXPECT_EQ(std::vector<int>({r.ul.x, r.ul.y, r.lr.x, r.lr.y}), std::vector<int>({0, 0, 19, 9}));
  ASSERT_EQ(algutils::getSrcRect(images.data(), nullptr, 0, 0, false, &r), 0);
  EXPECT_EQ(std::vector<int>({r.ul.x, r.ul.y, r.lr.x, r.lr.y}), std::vector<int>({4, 2, 13, 7}));
}

// ---------------------------------------------------------------------------
// Fill and crop of picture records

// A 6 x 4 picture over host planes with two guard rows; every byte 0xEE.
struct HostPic {
  // The vectors own the memory that pic points into. A copied HostPic would still address the
  // planes of the object it came from, so use it in place.
  std::vector<uint8_t> planes[3];
  qvivs_pic_img_t pic;
  HostPic(int32_t cs, int32_t stride, int32_t uv_stride) {
    memset(&pic, 0, sizeof(pic));
    pic.image_info.width = 6;
    pic.image_info.height = 4;
    pic.image_info.stride = stride;
    pic.image_info.uv_stride = uv_stride;
    pic.image_info.color_space = cs;
    void** a[3] = {&pic.buffer_addr1.addr1, &pic.buffer_addr1.addr2, &pic.buffer_addr1.addr3};
    for (int i = 0; i < 3; ++i) {
      // All three planes get six rows of the luma stride. That covers chroma planes too, since no
      // uv_stride used here is larger than the stride.
      planes[i].assign(size_t(stride) * 6, 0xEE);
      *a[i] = planes[i].data();
    }
  }
};

struct FillCase {
  const char* name;
  int32_t cs;
  int32_t stride, uv_stride;
  // Per plane: samples across and down, bytes per sample, written pattern.
  int cols[3], rows[3], bytes[3];
  // The bytes of one sample in memory order, repeated across the plane; empty for a plane the
  // layout lacks.
  std::vector<uint8_t> pattern[3];
};

// Fill colour R 0x11, G 0x22, B 0x33 around the rectangle (2, 2) 2 x 2;
// YUV pictures take Y 0x10, U 0x20, V 0x30 through a grey-free colour:
// they are checked with 0x808080 (all 0x80) instead.
TEST(CnnFill, WritesOutsideTheRectangleOnly) {
  const FillCase cases[] = {
      {"Gray", QVIVS_COLORSPACE_GRAY, 8, 0, {6, 0, 0}, {4, 0, 0}, {1, 0, 0}, {{0x80}, {}, {}}},
      {"Nv12",
       QVIVS_COLORSPACE_NV12,
       8,
       8,
       {6, 3, 0},
       {4, 2, 0},
       {1, 2, 0},
       {{0x80}, {0x80, 0x80}, {}}},
      {"I420",
       QVIVS_COLORSPACE_I420,
       8,
       4,
       {6, 3, 3},
       {4, 2, 2},
       {1, 1, 1},
       {{0x80}, {0x80}, {0x80}}},
      {"Rgb24",
       QVIVS_COLORSPACE_RGB24,
       20,
       0,
       {6, 0, 0},
       {4, 0, 0},
       {3, 0, 0},
       {{0x11, 0x22, 0x33}, {}, {}}},
      {"Bgr24",
       QVIVS_COLORSPACE_BGR24,
       20,
       0,
       {6, 0, 0},
       {4, 0, 0},
       {3, 0, 0},
       {{0x33, 0x22, 0x11}, {}, {}}},
      {"Rgb24p",
       QVIVS_COLORSPACE_RGB24P,
       8,
       0,
       {6, 6, 6},
       {4, 4, 4},
       {1, 1, 1},
       {{0x11}, {0x22}, {0x33}}},
      {"Bgr24p",
       QVIVS_COLORSPACE_BGR24P,
       8,
       0,
       {6, 6, 6},
       {4, 4, 4},
       {1, 1, 1},
       {{0x33}, {0x22}, {0x11}}},
      {"Argb",
       QVIVS_COLORSPACE_ARGB,
       24,
       0,
       {6, 0, 0},
       {4, 0, 0},
       {4, 0, 0},
       {{0, 0x11, 0x22, 0x33}, {}, {}}},
      {"Rgba",
       QVIVS_COLORSPACE_RGBA,
       24,
       0,
       {6, 0, 0},
       {4, 0, 0},
       {4, 0, 0},
       {{0x11, 0x22, 0x33, 0}, {}, {}}},
      {"Bgra",
       QVIVS_COLORSPACE_BGRA,
       24,
       0,
       {6, 0, 0},
       {4, 0, 0},
       {4, 0, 0},
       {{0x33, 0x22, 0x11, 0}, {}, {}}},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    HostPic p(c.cs, c.stride, c.uv_stride);
    // A single 0x80 in plane 0 marks the rows checked with grey, which includes the Gray layout.
    // Rgb24p also has one byte per sample there, but its 0x11 keeps it on the coloured fill.
    const bool yuv = c.pattern[0].size() == 1 && c.pattern[0][0] == 0x80;
    // The colour word carries red in its lowest byte: 0x332211 is R 0x11, G 0x22, B 0x33. The four
    // numbers before it are the rectangle that must stay unwritten.
    ASSERT_EQ(algutils::fillFixedScalePadAreas(&p.pic, 2, 2, 2, 2, yuv ? 0x808080u : 0x332211u, 0),
              0);
    for (int pl = 0; pl < 3; ++pl) {
      const int32_t stride = pl == 0 || c.uv_stride == 0 ? c.stride : c.uv_stride;
      // The rectangle in this plane's samples: halved for 4:2:0 chroma.
      const bool half = pl > 0 && (c.cs == QVIVS_COLORSPACE_NV12 || c.cs == QVIVS_COLORSPACE_I420);
      // In 4:2:0 chroma the rectangle (2, 2) of 2 x 2 shrinks to the single sample (1, 1). The
      // planes of planar RGB are full size and keep the luma bounds.
      const int x0 = half ? 1 : 2, x1 = half ? 2 : 4, y0 = half ? 1 : 2, y1 = half ? 2 : 4;
      // Six rows are read although the picture has four, so a fill that runs past the bottom hits
      // the guard rows.
      for (int r = 0; r < 6; ++r) {
        for (int b = 0; b < stride; ++b) {
          // A plane that is absent has 0 bytes per sample, so the division is skipped. The
          // remainder taken further down is not reached for such a plane either, because it has no
          // rows and in_plane is false.
          const int sample = c.bytes[pl] == 0 ? 0 : b / c.bytes[pl];
          const bool in_plane = r < c.rows[pl] && sample < c.cols[pl];
          const bool inside = r >= y0 && r < y1 && sample >= x0 && sample < x1;
          // Three kinds of byte must keep 0xEE: those inside the rectangle, the stride padding and
          // the guard rows. An Rgb24 row holds 18 sample bytes in a stride of 20, so bytes 18 and
          // 19 are padding.
          const uint8_t want = in_plane && !inside ? c.pattern[pl][size_t(b % c.bytes[pl])] : 0xEE;
          ASSERT_EQ(p.planes[pl][size_t(r * stride + b)], want)
              << "plane " << pl << " row " << r << " byte " << b;
        }
      }
    }
  }
}

TEST(CnnFill, YuvFillColourByConversionMode) {
  // The colour is pure red. Passed modes 1, 2 and 3 give the BT601, JPEG and BT709 values, and a
  // recognised environment text overrides them: "BT601" with mode 3 gives 82, 90, 240. The match
  // is case-sensitive, so "jpeg" leaves mode 1 in force.
  struct Row {
    const char* env;
    int32_t csc_mode;
    uint8_t y, u, v;
  } rows[] = {
      {nullptr, 0, 54, 99, 255},  // 0 means BT709
      {nullptr, 3, 54, 99, 255}, {nullptr, 1, 82, 90, 240}, {nullptr, 2, 76, 84, 255},
      {"JPEG", 0, 76, 84, 255},  {"BT601", 3, 82, 90, 240}, {"BT709", 1, 54, 99, 255},
      {"jpeg", 1, 82, 90, 240},  // another text leaves the mode
  };
  for (const Row& r : rows) {
    // Created anew in each pass, so the variable is back to its former state before the next row
    // sets its own.
    CscModeEnv env(r.env);
    HostPic p(QVIVS_COLORSPACE_NV21, 8, 8);
    ASSERT_EQ(algutils::fillFixedScalePadAreas(&p.pic, 0, 0, 2, 2, 0x0000FFu, r.csc_mode), 0);
    // The 2 x 2 rectangle sits at the origin, so luma column 5 and the chroma pair at bytes 4 and
    // 5 lie outside it and carry the fill. U is read from the odd byte.
    const std::vector<uint8_t> got = {p.planes[0][7 * 0 + 5], p.planes[1][4 + 1],
                                      p.planes[1][4]};  // nv21: V, U pairs
    EXPECT_EQ(got, std::vector<uint8_t>({r.y, r.u, r.v}))
        << (r.env ? r.env : "unset") << " mode " << r.csc_mode;
  }
}

TEST_F(CnnPreProcC, FillRefusals) {
  // With the variable unset the mode passed to the function decides, so the unsupported 4 further
  // down really takes effect.
  CscModeEnv env(nullptr);
  HostPic abgr(QVIVS_COLORSPACE_ABGR, 24, 0);
  EXPECT_EQ(algutils::fillFixedScalePadAreas(&abgr.pic, 0, 0, 2, 2, 0, 0), -300);
  EXPECT_EQ(Messages(), std::vector<std::string>({"not support fill color : 22 only support 11 "
                                                  "colors\n"}));
  EXPECT_EQ(Lines().back().function, "fillFixedScalePadAreas");
  ClearLog();
  HostPic nv12(QVIVS_COLORSPACE_NV12, 8, 8);
  // The conversion mode is rejected before the first byte is written, as the check of both planes
  // confirms.
  EXPECT_EQ(algutils::fillFixedScalePadAreas(&nv12.pic, 0, 0, 2, 2, 0xFF, 4), -1);
  EXPECT_EQ(Messages(), std::vector<std::string>({"not support csc mode: 4\n"}));
  for (int pl = 0; pl < 2; ++pl)
    for (uint8_t b : nv12.planes[pl]) ASSERT_EQ(b, 0xEE);
}

TEST(CnnCrop, PlanesMoveByLayout) {
  // The offsets follow from strides 100 and 60. Luma moves 3 x 100 + 6 = 306; nv12 chroma moves
  // one row and three pairs, 60 + 6 = 66; i420 chroma moves 60 + 3 = 63. Packed RGB counts 3 bytes
  // a pixel, 300 + 18, and four-byte layouts 300 + 24.
  struct Row {
    int32_t cs;
    ptrdiff_t o0, o1, o2;
  } rows[] = {
      // stride 100, chroma stride 60, (x, y) = (6, 3)
      {QVIVS_COLORSPACE_GRAY, 306, 0, 0},       {QVIVS_COLORSPACE_NV12, 306, 66, 0},
      {QVIVS_COLORSPACE_NV21, 306, 66, 0},      {QVIVS_COLORSPACE_I420, 306, 63, 63},
      {QVIVS_COLORSPACE_RGB24, 318, 0, 0},      {QVIVS_COLORSPACE_BGR24, 318, 0, 0},
      {QVIVS_COLORSPACE_ARGB, 324, 0, 0},       {QVIVS_COLORSPACE_BGRA, 324, 0, 0},
      {QVIVS_COLORSPACE_RGB24P, 306, 306, 306}, {QVIVS_COLORSPACE_BGR24P, 306, 306, 306},
  };
  for (const Row& r : rows) {
    qvivs_pic_img_t p;
    memset(&p, 0, sizeof(p));
    p.image_info.width = 40;
    p.image_info.height = 20;
    p.image_info.stride = 100;
    p.image_info.uv_stride = 60;
    p.image_info.color_space = r.cs;
    // These addresses are made up and must not be dereferenced: cropping has to stay plain pointer
    // arithmetic, with no access to the samples.
    const uintptr_t host = 0x10000, hw = 0x90000;
    p.buffer_addr1 = {reinterpret_cast<void*>(host), reinterpret_cast<void*>(host + 0x1000),
                      reinterpret_cast<void*>(host + 0x2000)};
    // The second address set has no middle plane. A null must not get an offset added, or it would
    // turn into a bogus non-null address.
    p.buffer_addr2 = {reinterpret_cast<void*>(hw), nullptr, reinterpret_cast<void*>(hw + 0x2000)};
    ASSERT_EQ(algutils::cropPicImg(&p, 6, 3, 8, 4), 0);
    EXPECT_EQ(p.image_info.width, 8);
    EXPECT_EQ(p.image_info.height, 4);
    auto at = [](void* a) { return reinterpret_cast<uintptr_t>(a); };
    EXPECT_EQ(at(p.buffer_addr1.addr1), host + r.o0) << r.cs;
    EXPECT_EQ(at(p.buffer_addr1.addr2), host + 0x1000 + r.o1) << r.cs;
    EXPECT_EQ(at(p.buffer_addr1.addr3), host + 0x2000 + r.o2) << r.cs;
    EXPECT_EQ(at(p.buffer_addr2.addr1), hw + r.o0) << r.cs;
    EXPECT_EQ(p.buffer_addr2.addr2, nullptr) << "an unset plane stays unset";
    EXPECT_EQ(at(p.buffer_addr2.addr3), hw + 0x2000 + r.o2) << r.cs;
  }
}

// ---------------------------------------------------------------------------
// The kernel

TEST_F(CnnPreProcC, SourceAlignmentBySwitchAndLayout) {
  std::vector<void*> nv12 = {Image(8, 8, kNv12In)}, rgb = {Image(8, 8, kRgb)};
  // The result is 0 without fixed scaling; otherwise it is 2 or 1. In these rows 2 appears where
  // getEvenAlignFlags sets both flags for the same layouts and order, as for nv12 to RGB with
  // resize first.
  struct Row {
    bool with_csc;
    int32_t fixed, cvt_first;
    int32_t dst_cs;
    bool nv12_source;
    int32_t expected;
  } rows[] = {
      {false, 0, 0, kRgb, true, 0},    {false, 1, 0, kRgb, true, 2},
      {false, 3, 0, kRgb, false, 1},   {true, 0, 1, kNv12In, true, 0},
      {true, 1, 1, kNv12In, false, 2}, {true, 1, 0, kNv12In, false, 1},
      {true, 2, 1, kRgb, true, 1},
  };
  for (const Row& r : rows) {
    CNNPreProcessParam p = PreParam(2);
    p.fixed_scale = r.fixed;
    const qvivs_image_ext_param_t csc = Csc(1, r.fixed, 0, r.cvt_first);
    // Without the conversion record the scaling mode comes from p.fixed_scale and the order is
    // resize first, so the rows cover both ways of configuring the call.
    if (r.with_csc) p.csc_param = &csc;
    qvivs_alg_utils_cnnpre_param_tag c = Ctrl(r.dst_cs);
    EXPECT_EQ(algutils::getSrcAlignment((r.nv12_source ? nv12 : rgb).data(), &p, &c), 0);
    EXPECT_EQ(c.src_alignment, r.expected) << r.with_csc << r.fixed << r.cvt_first << r.dst_cs;
  }
}

TEST_F(CnnPreProcC, NonZeroSixthConversionWordLeavesTheDestination) {
  void* src = Solid(8, 8, kRgb, {0x40});
  Tensor dst = Make({1, 1, 8, 8}, Code(U8, 3));
  qvivs_image_ext_param_t csc = Csc(1, 0, 0);
  csc.reserved[0] = 1;
  CNNPreProcessParam p = PreParam(2);
  p.csc_param = &csc;
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kRgb);
  EXPECT_EQ(Public({src}, dst.matrix, p, &c), -1);
  EXPECT_TRUE(Untouched(dst));
  // A refused call does not store an alignment. The tests use this -7 to recognise a control
  // record that no call has completed, as successful calls give 0, 1 or 2.
  EXPECT_EQ(c.src_alignment, -7);
  csc.reserved[0] = 0;
  // The same request passes once the word is zero, which shows that nothing else in it caused the
  // refusal.
  EXPECT_EQ(Public({src}, dst.matrix, p, &c), 0);
  EXPECT_EQ(Byte(dst, {0, 0, 7, 7}, 2), 0x40);
}

TEST_F(CnnPreProcC, MoreThanThreeDestinationMatricesAreRefusedUnwritten) {
  void* src = Solid(8, 8, kY, {0x40});
  std::vector<Tensor> t;
  // The list carries bare matrix handles while the tensors stay in t, so t must live until the
  // checks after the call.
  std::vector<void*> list;
  for (int k = 0; k < 4; ++k) {
    t.push_back(Make({1, 1, 8, 8}, Code(U8)));
    list.push_back(t.back().matrix);
  }
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kY);
  // A non-zero count makes the destination argument an array of matrix pointers instead of one
  // matrix.
  c.dst_matrix_num = 4;
  EXPECT_EQ(Run({src}, list.data(), PreParam(2), &c), -1);
  for (const Tensor& x : t) EXPECT_TRUE(Untouched(x));
}

TEST_F(CnnPreProcC, GreyPaddingWithoutConversionRecord) {
  // 32 x 16 nv12 into a 32 x 32 nv12 slot: the picture at rows 8..23.
  void* src = Solid(32, 16, kNv12In, {0x10, 0x20, 0x30, 0});
  // An nv12 slot of 32 x 32 takes 48 rows: 32 of luma, then 16 of interleaved chroma, which is why
  // the chroma checks start at row 32.
  Tensor dst = Make({1, 1, 48, 32}, Code(U8));
  CNNPreProcessParam p = PreParam(2);
  p.fixed_scale = 1;
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kNv12In);
  ASSERT_EQ(Public({src}, dst.matrix, p, &c), 0) << LastMessage();
  for (int r = 0; r < 32; ++r)
    EXPECT_EQ(Byte(dst, {0, 0, r, 5}), r >= 8 && r < 24 ? 0x10 : 0x80) << "luma row " << r;
  for (int r = 0; r < 16; ++r) {
    // Chroma has half the rows, so the picture's luma rows 8 to 23 become chroma rows 4 to 11.
    // Byte 6 is a U and byte 7 a V.
    const bool inside = r >= 4 && r < 12;
    EXPECT_EQ(Byte(dst, {0, 0, 32 + r, 6}), inside ? 0x20 : 0x80) << "chroma row " << r;
    EXPECT_EQ(Byte(dst, {0, 0, 32 + r, 7}), inside ? 0x30 : 0x80) << "chroma row " << r;
  }
  EXPECT_EQ(c.src_alignment, 2);
}

TEST_F(CnnPreProcC, DestinationRectangleWithFillAndRgbaOrder) {
  void* src = Solid(4, 4, QVOP_IVS_COLORSPACE_RGBA, {0x11});
  Tensor dst = Make({1, 1, 6, 6}, Code(U8, 4));
  // The fill word puts R 0x11 first in memory and writes 0 as the fourth byte, so the border
  // differs from the 0x11 picture in the last three channels.
  const qvivs_image_ext_param_t csc = Csc(1, 0, 0x332211);
  CNNPreProcessParam p = PreParam(2);
  p.csc_param = &csc;
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(QVOP_IVS_COLORSPACE_RGBA);
  c.dst_rect_flag = QVIVS_ALG_UTILS_CNNPRE_RECT_DST;
  c.dst_fill_flag = 1;
  const QVOP_Rect_t rect[] = {{{1, 2}, {4, 5}}};
  ASSERT_EQ(Public({src}, dst.matrix, p, &c, rect), 0) << LastMessage();
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      // The rectangle reaches row 5, the last row of the tensor, so no lower bound on the rows is
      // needed here.
      const bool inside = x >= 1 && x <= 4 && y >= 2;
      const std::vector<uint8_t> want = inside ? std::vector<uint8_t>{0x11, 0x11, 0x11, 0x11}
                                               : std::vector<uint8_t>{0x11, 0x22, 0x33, 0};
      std::vector<uint8_t> got(4);
      for (int k = 0; k < 4; ++k) got[size_t(k)] = Byte(dst, {0, 0, y, x}, k);
      EXPECT_EQ(got, want) << x << "," << y;
    }
}

TEST_F(CnnPreProcC, SourceCropsThenDestinationRectanglesWithoutFill) {
  // Rows of the sources hold their row number.
  std::vector<void*> images = {Picture(8, 8, kY, [](int, int r, int) { return 10 + r; }),
                               Picture(8, 8, kY, [](int, int r, int) { return 40 + r; })};
  Tensor dst = Make({2, 1, 6, 6}, Code(U8));
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kY);
  // In this mode the rectangle array holds one source crop per image first and the destination
  // rectangles after them, so two images need four entries.
  c.dst_rect_flag = QVIVS_ALG_UTILS_CNNPRE_RECT_SRC_DST;
  // Two crops of 2 x 2, then two destination rectangles of 2 x 2.
  const QVOP_Rect_t rects[] = {
      {{1, 3}, {2, 4}}, {{5, 6}, {6, 7}}, {{0, 0}, {1, 1}}, {{4, 4}, {5, 5}}};
  ASSERT_EQ(Public(images, dst.matrix, PreParam(2), &c, rects), 0) << LastMessage();
  // Crop 0 starts at row 3, whose samples are 10 + 3 = 13. Crop 1 starts at row 6 of the second
  // image and gives 46 at the corner (4, 4) of its own slot.
  EXPECT_EQ(Byte(dst, {0, 0, 0, 0}), 13);
  EXPECT_EQ(Byte(dst, {0, 0, 1, 1}), 14);
  EXPECT_EQ(Byte(dst, {1, 0, 4, 4}), 46);
  EXPECT_EQ(Byte(dst, {1, 0, 5, 5}), 47);
  EXPECT_EQ(Byte(dst, {0, 0, 3, 3}), 0xA5) << "no fill without dst_fill_flag";
  EXPECT_EQ(Byte(dst, {1, 0, 0, 0}), 0xA5);
  // Each source's region of interest is now its crop.
  qvivs_rect_t roi;
  // The call changes its input: a caller that reuses the image without a rectangle list must
  // reckon with the region left behind.
  ASSERT_EQ(QVOP_Image_GetROI(images[1], &roi), 0);
  EXPECT_EQ(std::vector<int>({roi.ul.x, roi.ul.y, roi.lr.x, roi.lr.y}),
            std::vector<int>({5, 6, 6, 7}));
}

// A 4:2:0 temporary keeps its chroma planes at 4096-byte offsets: the
// scratch must hold that layout, not 4 bytes a pixel.
TEST_F(CnnPreProcC, ConvertFirstIntoSmallPlanarYuv) {
  void* src = Solid(8, 8, kRgb, {0x60});
  std::vector<Tensor> out;
  // Both orders run on one solid colour, so resizing cannot change a sample and the two results
  // have to be identical.
  for (int cvt_first : {1, 0}) {
    // A 4 x 4 i420 picture fills four luma rows and two rows of chroma, which makes the tensor 6
    // high.
    out.push_back(Make({1, 1, 6, 4}, Code(U8)));
    const qvivs_image_ext_param_t csc = Csc(1, 0, 0, cvt_first);
    CNNPreProcessParam p = PreParam(2);
    p.csc_param = &csc;
    qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kI420In);
    ASSERT_EQ(Public({src}, out.back().matrix, p, &c), 0) << LastMessage();
    if (cvt_first == 1) {
      // The 8 x 8 i420 temporary: three 4096-byte planes.
      ASSERT_NE(Plain().scratch_buffer(), nullptr);
      EXPECT_GE(QVOP_Buffer_Size(Plain().scratch_buffer()), 3u * 4096u);
    }
  }
  // Equality alone would also hold if neither call had written, hence the check that the first
  // result is no longer the fill.
  EXPECT_EQ(ValuesOf(out[0]), ValuesOf(out[1]));
  EXPECT_FALSE(Untouched(out[0]));
}

TEST_F(CnnPreProcC, YuvSourceIntoYReadsTheLumaUnaligned) {
  // Luma rows hold their row number; the chroma 0xC0 must not appear.
  void* src = Picture(16, 8, kNv12In, [](int p, int r, int) { return p == 0 ? r : 0xC0; });
  Tensor dst = Make({1, 1, 3, 5}, Code(U8));
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kY);
  // Grey output needs no even alignment. Rounding the corner down to (2, 2) would make the first
  // row read 2 instead of 3.
  const QVOP_Rect_t crop[] = {{{3, 3}, {7, 5}}};  // odd corner, 5 x 3
  ASSERT_EQ(Public({src}, dst.matrix, PreParam(2), &c, crop), 0) << LastMessage();
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Byte(dst, {0, 0, r, x}), 3 + r) << x << "," << r;
}

TEST_F(CnnPreProcC, FiveDimensionalPlacementAndListRefusal) {
  std::vector<void*> images;
  for (int i = 0; i < 4; ++i) images.push_back(Solid(4, 4, kY, {uint8_t(10 + i)}));
  Tensor dst = Make({2, 1, 2, 4, 4}, Code(U8));
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kY);
  ASSERT_EQ(Public(images, dst.matrix, PreParam(2), &c), 0) << LastMessage();
  // Image i goes to group i / 2 at depth i % 2, so image 3 ends up at [1][0][1].
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Byte(dst, {i / 2, 0, i % 2, 3, 3}), 10 + i) << i;

  std::vector<void*> list = {dst.matrix};
  // The destination now counts as a list of one matrix, a form the five-dimensional layout does
  // not support.
  c.dst_matrix_num = 1;
  ClearLog();
  EXPECT_EQ(Run(images, list.data(), PreParam(2), &c), -1);
  EXPECT_EQ(Messages(),
            std::vector<std::string>({"QVOP_Matrix_Construct_QvivsPicImg_Index5d not support "
                                      "qvop_matrix_t* !!!\n"}));
  EXPECT_EQ(Lines().back().function, "CnnPreProcess");
  // The same refusal after the working tensors of float output exist: they
  // are released (the leak checks of the sanitizer builds watch this).
  Tensor f32 = Make({2, 1, 2, 4, 4}, Code(F32));
  std::vector<void*> f32_list = {f32.matrix};
  EXPECT_EQ(Run(images, f32_list.data(), PreParam(1), &c), -1);
  EXPECT_TRUE(Untouched(f32));
}

TEST_F(CnnPreProcC, FloatAndFixedPointGoThroughWorkingTensors) {
  void* src = Solid(4, 2, kRgb, {200});
  const float mean[3] = {100, 50, 0};
  for (int type : {1, 3, 4}) {
    SCOPED_TRACE(type);
    const int base = type == 1 ? F32 : type == 3 ? S32 : F16;
    // Rows padded: the working tensor keeps the destination's layout.
    const int esize = kBaseBytes[base] * 3;
    // A row step of six pixels for four used ones leaves two pixels of padding, so working tensors
    // packed tightly would show up as wrong rows or touched padding.
    Tensor dst = Make({1, 1, 2, 4}, Code(base, 3, type == 3 ? 12 : 0),
                      {6 * 2 * esize, 6 * 2 * esize, 6 * esize, esize});
    CNNPreProcessParam p = PreParam(type);
    p.mean_mode = 2;
    p.mean = mean;
    // Mode 2 divides by 128. Channel 0 is (200 - 100) / 128 = 0.78125, or 3200 in fixed point, so
    // each expected value is exact in all three types.
    p.norm_mode = 2;
    qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kRgb);
    ASSERT_EQ(Public({src}, dst.matrix, p, &c), 0) << LastMessage();
    const double unit = type == 3 ? 4096 : 1;
    ExpectValues(
        dst,
        [&] {
          std::vector<double> v;
          for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 3; ++k) v.push_back((200 - mean[k]) / 128.0 * unit);
          return v;
        }(),
        "normalised");
    // The padding between the rows keeps its fill.
    for (int b = 4 * esize; b < 6 * esize; ++b) EXPECT_EQ(dst.base[b], 0xA5) << "byte " << b;
  }
}

using ops_test::HandleAllocations;

// The working tensors are the unit's: after the first call, calls of the
// same shapes take nothing from the memory handles, and what a call leaves
// unwritten reads as on a first call.
TEST_F(CnnPreProcC, RepeatedCallsTakeNoMemoryAndCarryNothingOver) {
  void* dark = Solid(16, 8, kRgb, {0});
  void* bright = Solid(16, 8, kRgb, {200});
  Tensor dst = Make({1, 1, 8, 16}, Code(F32, 3));
  const CNNPreProcessParam p = PreParam(1);
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kRgb);
  ASSERT_EQ(Public({dark}, dst.matrix, p, &c), 0) << LastMessage();
  // A zero sample normalises to the same value as a part of the working tensor that no picture
  // covers, so these values serve below as the expected background.
  const std::vector<double> dark_values = ValuesOf(dst);
  c = Ctrl(kRgb);
  ASSERT_EQ(Public({bright}, dst.matrix, p, &c), 0) << LastMessage();
  const std::vector<double> bright_values = ValuesOf(dst);
  ASSERT_NE(bright_values, dark_values);

  // The count is taken after two calls, when the working tensors of this shape exist, so the loop
  // measures repeated use alone.
  const uint64_t before = HandleAllocations();
  for (int i = 0; i < 100; ++i) {
    // The control record is renewed before each call because a call writes to it.
    c = Ctrl(kRgb);
    ASSERT_EQ(Public({bright}, dst.matrix, p, &c), 0) << i;
  }
  EXPECT_EQ(HandleAllocations() - before, 0u);
  EXPECT_EQ(ValuesOf(dst), bright_values);

  // Only the 4 x 4 corner is written now; the rest is as a new tensor.
  c = Ctrl(kRgb);
  // The picture is now resized into the corner (0, 0) to (3, 3), without a fill. Bright samples of
  // the previous calls must not survive outside it.
  c.dst_rect_flag = QVIVS_ALG_UTILS_CNNPRE_RECT_DST;
  const QVOP_Rect_t corner[] = {{{0, 0}, {3, 3}}};
  ASSERT_EQ(Public({bright}, dst.matrix, p, &c, corner), 0) << LastMessage();
  const std::vector<double> got = ValuesOf(dst);
  ASSERT_EQ(got.size(), dark_values.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // Three channels make one pixel and sixteen pixels one row, so value 51 belongs to pixel 17,
    // which is row 1, column 1.
    const size_t pixel = i / 3;
    const bool inside = pixel % 16 < 4 && pixel / 16 < 4;
    EXPECT_EQ(got[i], inside ? bright_values[i] : dark_values[i]) << "value " << i;
  }
}

// Requests whose pictures pass through the unit's scratch (resize then
// convert, convert then resize) take nothing from the memory handles after
// the first call either, and repeat their first result exactly.
TEST_F(CnnPreProcC, RepeatedResizeAndConvertTakeNoMemory) {
  // The rows cover both orders, planar and interleaved RGB, and shrinking as well as growing in
  // height, so the scratch has to hold intermediates of different sizes and layouts.
  struct Request {
    int32_t src_cs, sw, sh, dst_cs, dw, dh;
    int32_t cvt_first;
  };
  const Request requests[] = {
      {kNv12In, 64, 36, kRgb, 40, 40, 0},
      {kNv12In, 64, 36, kBgrp, 32, 18, 1},
      {kI420In, 48, 32, kRgb, 20, 30, 0},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(std::to_string(r.src_cs) + " -> " + std::to_string(r.dst_cs));
    // The samples vary with plane, row and byte, so leftover or misplaced scratch content would
    // alter the result, which a flat picture could hide.
    void* src = Picture(r.sw, r.sh, r.src_cs,
                        [](int p, int y, int b) { return static_cast<uint8_t>(7 * p + 3 * y + b); });
    const int planes = r.dst_cs == kBgrp ? 3 : 1;
    Tensor dst = Make({1, planes, r.dh, r.dw}, Code(F32, planes == 3 ? 1 : 3));
    const qvivs_image_ext_param_t csc = Csc(QVIVS_CSC_MODE_BT601, 0, 0, r.cvt_first);
    CNNPreProcessParam p = PreParam(1);
    p.csc_param = &csc;
    qvivs_alg_utils_cnnpre_param_tag c = Ctrl(r.dst_cs);
    ASSERT_EQ(Run({src}, dst.matrix, p, &c), 0) << LastMessage();
    const std::vector<double> first = ValuesOf(dst);
    const uint64_t before = HandleAllocations();
    for (int i = 0; i < 100; ++i) {
      c = Ctrl(r.dst_cs);
      ASSERT_EQ(Run({src}, dst.matrix, p, &c), 0) << i;
    }
    EXPECT_EQ(HandleAllocations() - before, 0u);
    // Comparing against the first result after a hundred repeats also catches changes that build
    // up slowly in the reused scratch.
    EXPECT_EQ(ValuesOf(dst), first);
  }
}

// The resize's tables come from the unit's scratch too: tables a 16 KiB pool
// cannot hold (a 3000-sample destination row) fail the call and leave the
// destination as it was.
TEST_F(CnnPreProcC, ResizeTablesThatCannotBeHadFail) {
  // The platform handed to the lambda is the one short of memory, so the kernel runs on its unit
  // and not on the one Plain returns.
  OnStarvedPlatform(&config_, "cnnpre_pool", 16384, [&](AlgUtilsPlatform& platform) {
    void* src = Solid(16, 8, kY, {90});
    Tensor dst = Make({1, 1, 4, 3000}, Code(U8));
    // A byte snapshot is compared after the call, which demands that the destination keeps its
    // exact content and not just that the call fails.
    const std::vector<uint8_t> before(dst.base, dst.base + dst.span);
    const CNNPreProcessParam p = PreParam(2);
    qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kY);
    void* images[1] = {src};
    EXPECT_EQ(
        algutils::CnnPreProcess_c(*platform.units()[0], images, nullptr, 1, dst.matrix, &p, &c),
        -1);
    EXPECT_EQ(std::vector<uint8_t>(dst.base, dst.base + dst.span), before);
  });
}

TEST_F(CnnPreProcC, EightBitOutputQuantisesOnlyWithScaleOrBias) {
  void* src = Solid(4, 4, kY, {100});
  // Codes 2 and 255 both have to behave as 8-bit output here.
  for (int type : {2, 255}) {
    Tensor plain = Make({1, 1, 4, 4}, Code(U8));
    Tensor scaled = Make({1, 1, 4, 4}, Code(U8));
    ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(scaled.matrix, 0.5f, 10.0f), 0);
    CNNPreProcessParam p = PreParam(type);
    p.norm_mode = 2;  // would change every sample if it ran
    qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kY);
    ASSERT_EQ(Public({src}, plain.matrix, p, &c), 0);
    // With neither scale nor bias set, the configured normalisation is skipped and the resized
    // sample 100 arrives as it is.
    EXPECT_EQ(Byte(plain, {0, 0, 1, 1}), 100) << type;
    ASSERT_EQ(Public({src}, scaled.matrix, p, &c), 0);
    EXPECT_EQ(Byte(scaled, {0, 0, 1, 1}), 10) << type;  // 100 / 128 * 0.5 + 10
  }
}

TEST_F(CnnPreProcC, FailedNormalisationReportsItsCode) {
  void* src = Solid(8, 8, kNv12In, {0x50, 0x60, 0x70, 0});
  Tensor dst = Make({1, 1, 12, 8}, Code(U8));
  // A scale other than 1 forces the quantising step, and that step refuses YUV layouts, so the
  // failure arises after the picture has been placed.
  ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(dst.matrix, 2.0f, 0.0f), 0);
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kNv12In);
  // The code -2 is passed up unchanged, while each level adds its own log line, from the innermost
  // to the kernel.
  EXPECT_EQ(Run({src}, dst.matrix, PreParam(2), &c), -2);
  EXPECT_EQ(Messages(),
            std::vector<std::string>({"Not support color space:2\n",
                                      "subMeanAndNormalizeAndQuantizeU8toU8 failed, ret:-2\n",
                                      "subMeanAndNormalize failed, ret:-2\n"}));
  EXPECT_EQ(c.src_alignment, -7);
}

TEST_F(CnnPreProcC, PlacementFailuresAndTheirMessages) {
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kNv12In);
  CNNPreProcessParam p = PreParam(2);
  p.fixed_scale = 1;
  // A 1000-high source into a 2 x 2 slot: zero width.
  void* tall = Solid(2, 1000, kY, {1});
  Tensor small = Make({1, 1, 2, 2}, Code(U8));
  c.dst_cs = kY;
  EXPECT_EQ(Run({tall}, small.matrix, p, &c), -1);
  EXPECT_EQ(Messages(),
            std::vector<std::string>({"get fisedscale out rect width or height is 0. rect_width:0  "
                                      "rect_height:2, rect_left:1 rect_top:0\n",
                                      "src_img_w:2 src_img_h:1000 dst_img_w:2 dst_img_h:2  "
                                      "is_fixed_scale:1 dst_need_align:0\n"}));
  EXPECT_EQ(Lines().back().function, "CnnPreProcess");
  EXPECT_TRUE(Untouched(small));
  // An odd destination where the layout needs even sizes.
  ClearLog();
  void* rgb = Solid(8, 8, kRgb, {1});
  // Both sizes are odd, and 4:2:0 output shares a chroma sample among 2 x 2 pixels, so the request
  // is turned down before anything is placed.
  Tensor odd = Make({1, 1, 9, 7}, Code(U8));
  c.dst_cs = kNv12In;
  EXPECT_EQ(Run({rgb}, odd.matrix, p, &c), -1);
  EXPECT_EQ(Messages(),
            std::vector<std::string>({"dst matrix is not even aligned with color space 2\n"}));
  // A fill that cannot serve the destination fails the source.
  ClearLog();
  // An 8 x 8 picture in a slot 4 wide and 8 high shrinks to 4 x 4 and leaves bands to fill. The
  // fill's own -300 for this layout reaches the caller as -1.
  Tensor abgr = Make({1, 1, 8, 4}, Code(U8, 4));
  c.dst_cs = QVOP_IVS_COLORSPACE_ABGR;
  EXPECT_EQ(Run({rgb}, abgr.matrix, p, &c), -1);
  EXPECT_EQ(Messages(),
            std::vector<std::string>({"not support fill color : 22 only support 11 colors\n"}));
}

// One row per transfer rule of the table, each through the public call.
TEST_F(CnnPreProcC, TransferRows) {
  struct Row {
    const char* name;
    int32_t src_cs, sw, sh, dst_cs, dw, dh, cvt_first;
    uint8_t expect;  // sample (0, 0) of plane 0 of the destination
  } rows[] = {
      {"Copy", kRgb, 6, 4, kRgb, 6, 4, 0, 0x11},
      {"Resize", kRgb, 12, 8, kRgb, 6, 4, 0, 0x11},
      {"ConvertRgbToRgbp", kRgb, 6, 4, kRgbp, 6, 4, 0, 0x11},
      {"ResizeThenConvert", kRgb, 12, 8, kBgrp, 6, 4, 0, 0x33},
      {"ConvertThenResize", kRgb, 12, 8, kBgrp, 6, 4, 1, 0x33},
      {"GrowThenConvert", kRgb, 6, 4, kRgbp, 12, 8, 0, 0x11},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each pixel is the same R, G, B triple, so resizing leaves the values alone and the channel
    // order is all that can change them.
    void* src = Picture(r.sw, r.sh, r.src_cs, [](int, int, int b) {
      const uint8_t rgb[3] = {0x11, 0x22, 0x33};
      return rgb[b % 3];
    });
    const bool planar = r.dst_cs == kRgbp || r.dst_cs == kBgrp;
    Tensor dst = Make({1, planar ? 3 : 1, r.dh, r.dw}, Code(U8, planar ? 1 : 3));
    const qvivs_image_ext_param_t csc = Csc(1, 0, 0, r.cvt_first);
    CNNPreProcessParam p = PreParam(2);
    p.csc_param = &csc;
    qvivs_alg_utils_cnnpre_param_tag c = Ctrl(r.dst_cs);
    ClearLog();
    ASSERT_EQ(Public({src}, dst.matrix, p, &c), 0) << LastMessage();
    // Reading the last pixel shows that the transfer reached the far corner of the destination.
    EXPECT_EQ(Byte(dst, {0, 0, r.dh - 1, r.dw - 1}), r.expect);
    if (planar) {
      // Planes 0 and 2 hold 0x11 and 0x33 in one order or the other. They add up to 0x44, so the
      // difference gives the value due in plane 2.
      EXPECT_EQ(Byte(dst, {0, 2, r.dh - 1, r.dw - 1}), 0x44 - r.expect);
    }
  }
}

TEST_F(CnnPreProcC, TransferMessages) {
  const int kRgba = QVOP_IVS_COLORSPACE_RGBA;
  // A dimension of 1 is refused at the step that would resize to it, and the message names the
  // image involved: source, converted or resized temporary. The 3 x 2 nv12 tensor is a 2 x 2
  // picture, below the four a side its resize requires.
  struct Row {
    const char* name;
    int32_t src_cs, sw, sh, dst_cs;
    std::vector<int> dst_sizes;
    int channels, cvt_first;
    const char* message;
  } rows[] = {
      {"ResizeToOneColumn",
       kRgb,
       4,
       4,
       kRgb,
       {1, 1, 4, 1},
       3,
       0,
       "src_img width,height[4:4], dst_img width,height[1:4], must be greater than or equal "
       "to 2\n"},
      {"ConvertThenResizeOneRow",
       kRgb,
       4,
       4,
       kRgbp,
       {1, 3, 1, 4},
       1,
       1,
       "convert_dst_img width,height[4:4], dst_img width,height[4:1], must be greater than or "
       "equal to 2\n"},
      {"ResizeThenConvertOneRow",
       kRgb,
       4,
       4,
       kRgbp,
       {1, 3, 1, 4},
       1,
       0,
       "resize_dst_img width,height[4:1], dst_img width,height[4:1], must be greater than or "
       "equal to 2\n"},
      // The picture resize needs 4 a side for 4:2:0 layouts.
      {"ResizeBelowTheLayoutMinimum",
       kNv12In,
       4,
       4,
       kNv12In,
       {1, 1, 3, 2},
       1,
       0,
       "ImageResize failed, ret:-1\n"},
      {"ConvertWithoutKernel",
       kRgba,
       4,
       4,
       kRgbp,
       {1, 3, 4, 4},
       1,
       0,
       "ImageConvertExt failed, ret:-3\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    void* src = Solid(r.sw, r.sh, r.src_cs, {0x11, 0x22, 0x33, 0});
    Tensor dst = Make(r.dst_sizes, Code(U8, r.channels));
    const qvivs_image_ext_param_t csc = Csc(1, 0, 0, r.cvt_first);
    CNNPreProcessParam p = PreParam(2);
    p.csc_param = &csc;
    qvivs_alg_utils_cnnpre_param_tag c = Ctrl(r.dst_cs);
    ClearLog();
    EXPECT_EQ(Run({src}, dst.matrix, p, &c), -1);
    // The kernel's own line comes last. It can quote an inner code such as -3 from a conversion,
    // while the call itself returns -1.
    EXPECT_EQ(LastMessage(), r.message);
    EXPECT_EQ(LastFunction(), "CnnPreProcess");
    EXPECT_EQ(c.src_alignment, -7);
  }
}

TEST_F(CnnPreProcC, EveryUnitOfTheChipPlatformRunsThePlainKernel) {
  ExpectEveryChipUnitRuns<algutils::Op::CnnPreProcess>(&algutils::CnnPreProcess_c, [&](void* chip) {
    std::vector<void*> images = {Solid(4, 4, kY, {0x42})};
    Tensor dst = Make({1, 1, 4, 4}, Code(U8));
    qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kY);
    const CNNPreProcessParam p = PreParam(2);
    const int ret =
        QVIVS_ALG_Utils_CnnPreProcess(chip, images.data(), nullptr, 1, dst.matrix, &p, &c);
    // Source and destination match in size and layout, so the sample must arrive unchanged on
    // whichever unit runs.
    EXPECT_EQ(Byte(dst, {0, 0, 3, 3}), 0x42);
    return ret;
  });
}

// Seeded random requests through the public call: only documented results,
// and no leak or stray access under the sanitizers.
TEST_F(CnnPreProcC, RandomRequestsGiveDocumentedResults) {
  const unsigned seed = 20261212u;
  // One generator serves all sixty rounds, so replaying a round means running the earlier ones
  // first to reach the same state.
  std::mt19937 rng(seed);
  const int spaces[] = {kY, kRgb, kRgbp, kBgr, kBgrp, kNv12In, kI420In};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    const int src_cs = spaces[rng() % 7], dst_cs = spaces[rng() % 7];
    // Sizes are even numbers from 2 to 24, so 4:2:0 layouts are not refused for an odd side and
    // more requests get past the size checks.
    const int sw = 2 * (1 + int(rng() % 12)), sh = 2 * (1 + int(rng() % 12));
    const int dw = 2 * (1 + int(rng() % 12)), dh = 2 * (1 + int(rng() % 12));
    void* src = Solid(sw, sh, src_cs, {0x30, 0x40, 0x50, 0});
    const bool planar = dst_cs == kRgbp || dst_cs == kBgrp;
    const bool yuv = dst_cs == kNv12In || dst_cs == kI420In;
    const bool packed = dst_cs == kRgb || dst_cs == kBgr;
    // YUV output stays 8-bit because normalisation refuses those layouts; the others draw among
    // all four types.
    const int type = yuv ? 2 : int(1 + rng() % 4);
    const int base = type == 1 ? F32 : type == 3 ? S32 : type == 4 ? F16 : U8;
    // A 4:2:0 tensor holds half as many rows again for chroma: a picture 6 high needs 9. The
    // height is even, so the division leaves no remainder.
    Tensor dst = Make({1, planar ? 3 : 1, yuv ? dh * 3 / 2 : dh, dw},
                      Code(base, packed ? 3 : 1, type == 3 ? 12 : 0));
    const qvivs_image_ext_param_t csc =
        Csc(int(rng() % 4), int(rng() % 4), uint32_t(rng()), int(rng() % 2));
    CNNPreProcessParam p = PreParam(type);
    // About half the rounds go without the conversion record, so scaling then depends on
    // p.fixed_scale and the padding is grey.
    if (rng() % 2) p.csc_param = &csc;
    p.fixed_scale = int(rng() % 2);
    qvivs_alg_utils_cnnpre_param_tag c = Ctrl(dst_cs);
    const int ret = Public({src}, dst.matrix, p, &c);
    // Refusals are normal results here, for instance a fixed-scale rectangle that shrinks to
    // nothing; the test rejects codes outside these three.
    EXPECT_TRUE(ret == 0 || ret == -1 || ret == -2) << ret;
    if (ret == 0) {
      // Success must have stored an alignment over the -7 that failed calls leave in place.
      EXPECT_NE(c.src_alignment, -7);
    }
  }
}

}  // namespace cnnpre_c_test
