// YUV to YUV conversions of the colour converter: where each chroma sample
// goes, the row steps each cell uses, and the cases that write nothing.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "convert_fixture.h"

namespace {

using convert_test::Picture;
using convert_test::Yuv;

const int kYuvFormats[] = {CONVERT_FMT_YUV420P, CONVERT_FMT_YUYV422, CONVERT_FMT_NV12,
                           CONVERT_FMT_NV21};

// The source row whose chroma destination row y carries: 4:2:0 sources give
// each pixel its own block; yuyv422 keeps row 2j's chroma for yuv420p and
// row 2j + 1's for nv12 and nv21.
int ChromaSourceRow(int src, int dst, int y) {
  if (src != CONVERT_FMT_YUYV422 || dst == CONVERT_FMT_YUYV422) return y;
  return dst == CONVERT_FMT_YUV420P ? y / 2 * 2 : y / 2 * 2 + 1;
}

// Every cell on random padded pictures: each destination sample is the
// source sample the cell's rule names, and padding stays untouched.
TEST(ConvertYuvToYuv, EveryCellMovesEachSampleWhereItBelongs) {
  const unsigned seed = 7741;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> half_size(1, 12), pad(0, 3);
  for (int src : kYuvFormats) {
    for (int dst : kYuvFormats) {
      for (int round = 0; round < 4; ++round) {
        const int width = 2 * half_size(rng), height = 2 * half_size(rng);
        SCOPED_TRACE(convert_test::PairName(src, dst) + " " + std::to_string(width) + "x" +
                     std::to_string(height) + " seed " + std::to_string(seed));
        Picture in(src, width, height, 2 * pad(rng));
        in.FillRandom(rng);
        Picture out(dst, width, height, 2 * pad(rng));
        ASSERT_EQ(convert_test::Convert(in, out), 0);
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            const Yuv got = out.YuvAt(x, y);
            const Yuv luma = in.YuvAt(x, y);
            const Yuv chroma = in.YuvAt(x / 2 * 2, ChromaSourceRow(src, dst, y));
            if (got.y != luma.y || got.u != chroma.u || got.v != chroma.v) ++wrong;
          }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(out.OnlyPictureWritten());
      }
    }
  }
}

TEST(ConvertYuvToYuv, YuyvChromaOfOneRowPerPair) {
  Picture yuyv(CONVERT_FMT_YUYV422, 2, 2, 0, 0);
  const uint8_t rows[2][4] = {{10, 1, 11, 2}, {12, 3, 13, 4}};  // (U0, V0) = 1, 2; (U1, V1) = 3, 4
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < 4; ++i) yuyv.Row(0, r)[i] = rows[r][i];
  Picture planar(CONVERT_FMT_YUV420P, 2, 2), nv12(CONVERT_FMT_NV12, 2, 2),
      nv21(CONVERT_FMT_NV21, 2, 2);
  ASSERT_EQ(convert_test::Convert(yuyv, planar), 0);
  ASSERT_EQ(convert_test::Convert(yuyv, nv12), 0);
  ASSERT_EQ(convert_test::Convert(yuyv, nv21), 0);
  EXPECT_EQ(planar.Row(1, 0)[0], 1);
  EXPECT_EQ(planar.Row(2, 0)[0], 2);
  EXPECT_EQ(nv12.Row(1, 0)[0], 3);
  EXPECT_EQ(nv12.Row(1, 0)[1], 4);
  EXPECT_EQ(nv21.Row(1, 0)[0], 4);
  EXPECT_EQ(nv21.Row(1, 0)[1], 3);
  const uint8_t luma[4] = {10, 11, 12, 13};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(planar.Row(0, i / 2)[i % 2], luma[i]);
}

TEST(ConvertYuvToYuv, Nv12ToNv21AndBackIsTheIdentity) {
  std::mt19937 rng(3);
  Picture nv12(CONVERT_FMT_NV12, 10, 6, 2, 0);
  nv12.FillRandom(rng);
  Picture nv21(CONVERT_FMT_NV21, 10, 6, 2, 0), back(CONVERT_FMT_NV12, 10, 6, 2, 0);
  ASSERT_EQ(convert_test::Convert(nv12, nv21), 0);
  ASSERT_EQ(convert_test::Convert(nv21, back), 0);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(back.Row(0, y)[x], nv12.Row(0, y)[x]);
      if (y < 3) {
        EXPECT_EQ(back.Row(1, y)[x], nv12.Row(1, y)[x]);
      }
    }
  }
  EXPECT_EQ(nv21.Row(1, 0)[0], nv12.Row(1, 0)[1]);
}

// Which stride each cell steps its chroma rows by. Pictures are laid out
// with the rule's step; the strides the rule says are not read hold 1, so
// reading one would scramble the result.
TEST(ConvertYuvToYuv, ChromaRowStepRules) {
  struct Case {
    int src, dst;
    int src_y_stride, src_chroma_step;
    int dst_y_stride, dst_chroma_step;
    bool src_stride1_read, dst_stride1_read;
  };
  const Case cases[] = {
      // Chroma of yuv420p follows half the Y stride on both sides.
      {CONVERT_FMT_YUV420P, CONVERT_FMT_YUV420P, 100, 50, 64, 32, false, false},
      {CONVERT_FMT_YUV420P, CONVERT_FMT_NV12, 100, 50, 64, 64, false, false},
      {CONVERT_FMT_YUV420P, CONVERT_FMT_NV21, 100, 50, 64, 64, false, false},
      {CONVERT_FMT_NV12, CONVERT_FMT_YUV420P, 64, 64, 100, 50, false, false},
      {CONVERT_FMT_NV21, CONVERT_FMT_YUV420P, 64, 64, 100, 50, false, false},
      // 4:2:0 sources into yuyv422 step their chroma by stride[1].
      {CONVERT_FMT_YUV420P, CONVERT_FMT_YUYV422, 64, 40, 16, 0, true, false},
      {CONVERT_FMT_NV12, CONVERT_FMT_YUYV422, 64, 80, 16, 0, true, false},
      {CONVERT_FMT_NV21, CONVERT_FMT_YUYV422, 64, 80, 16, 0, true, false},
      // yuyv422 into yuv420p writes its chroma by the destination stride[1].
      {CONVERT_FMT_YUYV422, CONVERT_FMT_YUV420P, 16, 0, 64, 40, false, true},
      // Interleaved chroma steps by its own record's stride[0].
      {CONVERT_FMT_YUYV422, CONVERT_FMT_NV12, 16, 0, 64, 64, false, false},
      {CONVERT_FMT_NV12, CONVERT_FMT_NV12, 100, 100, 64, 64, false, false},
      {CONVERT_FMT_NV12, CONVERT_FMT_NV21, 100, 100, 64, 64, false, false},
  };
  constexpr int kWidth = 12, kHeight = 6;
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(convert_test::PairName(c.src, c.dst));
    Picture in(c.src, kWidth, kHeight, c.src_y_stride - kWidth, convert_test::kUntouched,
               c.src_chroma_step);
    in.FillRandom(rng);
    Picture out(c.dst, kWidth, kHeight, c.dst_y_stride - kWidth, convert_test::kUntouched,
                c.dst_chroma_step);
    convert_handle_t* handle = nullptr;
    const convert_param_t param{kWidth, kHeight, c.src, c.dst};
    ASSERT_EQ(CONVERT_create(&handle, &param), 0);
    convert_buffer_t s = in.Buffer(), d = out.Buffer();
    if (!c.src_stride1_read) s.stride[1] = 1;
    if (!c.dst_stride1_read) d.stride[1] = 1;
    s.stride[2] = d.stride[2] = 1;
    ASSERT_EQ(CONVERT_process(handle, &s, &d), 0);
    CONVERT_destroy(handle);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const Yuv got = out.YuvAt(x, y);
        const Yuv want = in.YuvAt(x / 2 * 2, ChromaSourceRow(c.src, c.dst, y));
        if (got.u != want.u || got.v != want.v || got.y != in.YuvAt(x, y).y) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(out.OnlyPictureWritten());
  }
}

TEST(ConvertYuvToYuv, YuyvToPlanarWithAMissingPlaneWritesNothing) {
  for (int missing = 0; missing < 4; ++missing) {
    SCOPED_TRACE(missing);
    Picture in(CONVERT_FMT_YUYV422, 4, 2, 0, 77), out(CONVERT_FMT_YUV420P, 4, 2);
    convert_handle_t* handle = nullptr;
    const convert_param_t param{4, 2, CONVERT_FMT_YUYV422, CONVERT_FMT_YUV420P};
    ASSERT_EQ(CONVERT_create(&handle, &param), 0);
    convert_buffer_t s = in.Buffer(), d = out.Buffer();
    if (missing == 0)
      s.data[0] = nullptr;
    else
      d.data[missing - 1] = nullptr;
    EXPECT_EQ(CONVERT_process(handle, &s, &d), 0);
    CONVERT_destroy(handle);
    EXPECT_TRUE(out.AllEqual(convert_test::kUntouched));
  }
}

// A yuyv422 destination that is one of the source planes is left alone.
TEST(ConvertYuvToYuv, PackingOntoASourcePlaneWritesNothing) {
  const int sources[] = {CONVERT_FMT_YUV420P, CONVERT_FMT_NV12, CONVERT_FMT_NV21};
  for (int src : sources) {
    Picture in(src, 4, 2, 0, 0);
    for (int plane = 0; plane < in.PlaneCount(); ++plane) {
      SCOPED_TRACE(std::string(CONVERT_format_name(src)) + " plane " + std::to_string(plane));
      for (int p = 0; p < in.PlaneCount(); ++p)
        for (auto& b : in.Plane(p)) b = static_cast<uint8_t>(30 + p);
      const std::vector<uint8_t> before = in.Plane(plane);
      Picture out(CONVERT_FMT_YUYV422, 4, 2);
      convert_handle_t* handle = nullptr;
      const convert_param_t param{4, 2, src, CONVERT_FMT_YUYV422};
      ASSERT_EQ(CONVERT_create(&handle, &param), 0);
      convert_buffer_t s = in.Buffer(), d = out.Buffer();
      d.data[0] = s.data[plane];
      EXPECT_EQ(CONVERT_process(handle, &s, &d), 0);
      CONVERT_destroy(handle);
      EXPECT_EQ(in.Plane(plane), before);
    }
  }
}

}  // namespace
