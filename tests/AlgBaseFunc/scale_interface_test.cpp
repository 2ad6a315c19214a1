// The scaler interface: refusals at open, the three modes, processing
// checks, a random sweep of parameters, and pictures end to end.
#include "imgpreprocess/scale_interface.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_context.h"
#include "imgpreprocess/color_convert.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "scaler_fixture.h"

namespace {

using scaler_test::ScalerPicture;

// Error lines of the "AlgBaseFunc" log are written while the test runs.
class ScaleInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_level_ = AlgBaseFunc_GetLogLevel(ALG_LOG_BASE_MODULE);
    AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR);
  }
  void TearDown() override { AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, saved_level_); }
  int saved_level_ = 0;
};

scale_param_t Param(int sw, int sh, int dw, int dh, int sf, int df, int flags = qv_bilinear,
                    int only_y = 0) {
  return {sw, sh, sw, dw, dh, dw, flags, sf, df, only_y};
}

// The picture record SCALE_process takes: strides in pixels of the plane.
scale_picture_t Record(ScalerPicture& p) {
  scale_picture_t r{};
  const int bytes = scaler_test::ScalerPixelBytes(p.format());
  for (int i = 0; i < 3; ++i) {
    if (!p.HasPlane(i)) continue;
    r.data[i] = p.Plane(i).data();
    r.stride[i] = i == 0 ? p.Stride(0) / bytes : p.Stride(i);
  }
  return r;
}

struct HandleClose {
  void operator()(scale_handle_t* h) const { SCALE_close(h); }
};
using Handle = std::unique_ptr<scale_handle_t, HandleClose>;

Handle Open(const scale_param_t& p) { return Handle(SCALE_open(&p)); }

TEST_F(ScaleInterface, RefusalsBeforeAnyAllocation) {
  const std::string small =
      "[Error: Input/Output buffer width/height/stride should larger than 1]\n";
  struct Case {
    scale_param_t param;
    std::string message;
  };
  // Each case breaks one rule, in the order the checks run.
  const Case cases[] = {
      {{8, 1, 8, 8, 8, 8, 2, 0, 0, 0}, small},
      {{1, 8, 8, 8, 8, 8, 2, 0, 0, 0}, small},
      {{8, 8, 1, 8, 8, 8, 2, 0, 0, 0}, small},
      {{8, 8, 8, 8, 0, 8, 2, 0, 0, 0}, small},
      {{8, 8, 8, -4, 8, 8, 2, 0, 0, 0}, small},
      {{8, 8, 8, 8, 8, 1, 2, 0, 0, 0}, small},
      {{10, 6, 10, 7, 4, 8, 4, 25, 2, 0},
       "Input/Output buffer width/height should be even number <10 6>-<7 4> color <25 2> flag 4 "
       "\n"},
      {{16, 8, 14, 16, 8, 16, 2, 0, 0, 0}, "Input/Output buffer width larger than stride]\n"},
      {{16, 8, 16, 16, 8, 14, 2, 0, 0, 0}, "Input/Output buffer width larger than stride]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    qv_test::ModuleLogCapture log;
    EXPECT_EQ(SCALE_open(&c.param), nullptr);
    const auto lines = qv_test::ParseModuleLogLines(log.Lines());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].module, "AlgBaseFunc");
    EXPECT_EQ(lines[0].level, "Error");
    EXPECT_EQ(lines[0].message, c.message);
  }
  // At level 1 nothing is written.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_FATAL);
  qv_test::ModuleLogCapture quiet;
  const scale_param_t odd = Param(9, 8, 16, 16, 0, 0);
  EXPECT_EQ(SCALE_open(&odd), nullptr);
  EXPECT_TRUE(quiet.Lines().empty());
}

TEST_F(ScaleInterface, ScaleOnlyYWithOtherFormats) {
  for (int other : {PIX_FMT_RGB24, PIX_FMT_NV21, PIX_FMT_YUV422P}) {
    for (bool on_source : {true, false}) {
      scale_param_t p = Param(16, 16, 32, 32, on_source ? other : PIX_FMT_NV12,
                              on_source ? PIX_FMT_YUV420P : other, qv_bilinear, 1);
      ::testing::internal::CaptureStdout();
      EXPECT_EQ(SCALE_open(&p), nullptr);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                "[Error: scale only y, just supported with:\n\tsrc_format(PIX_FMT_YUV420P | "
                "PIX_FMT_NV12)\n\tdst_format(PIX_FMT_YUV420P | PIX_FMT_NV12)]");
    }
  }
}

TEST_F(ScaleInterface, ModesAtOpen) {
  struct Case {
    scale_param_t param;
    bool opens;
    const char* printed;
  };
  const Case cases[] = {
      {Param(4, 2, 4, 2, PIX_FMT_YUV420P, PIX_FMT_YUV420P), false,
       "[Error:Cannot initialize the conversion context]"},
      {Param(8, 2, 8, 2, PIX_FMT_YUV420P, PIX_FMT_YUV420P), true, ""},
      {Param(2, 2, 2, 2, PIX_FMT_YUV420P, PIX_FMT_RGB24), true, ""},
      {Param(16, 8, 16, 8, PIX_FMT_YUV422P, PIX_FMT_YUV444P), true, ""},
      {Param(16, 8, 32, 16, PIX_FMT_BGR24, PIX_FMT_YUV420P), false,
       "[Error: bgr convert to yuv420p is not supported]\n"},
      {Param(16, 8, 32, 16, PIX_FMT_YUV420P, PIX_FMT_RGBA), false,
       "[Error: yuv420p convert to rgba is not supported]\n"},
      {Param(16, 8, 16, 8, PIX_FMT_RGBA, PIX_FMT_RGBA), false,
       "[Error:Cannot initialize the conversion context]"},
      {Param(16, 8, 16, 8, PIX_FMT_NV12, PIX_FMT_BGR24), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(scaler_format_name(c.param.src_format)) + " -> " +
                 scaler_format_name(c.param.dst_format));
    ::testing::internal::CaptureStdout();
    Handle h = Open(c.param);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(h != nullptr, c.opens);
  }
}

TEST_F(ScaleInterface, ConverterFormatMap) {
  const int pairs[][2] = {{0, 3},  {1, 4},   {2, 2},  {3, 8},  {25, 6}, {26, 9},
                          {27, 0}, {28, 10}, {30, 1}, {37, 5}, {38, 7}};
  for (int code = -2; code <= 60; ++code) {
    int expected = -2;
    for (const auto& p : pairs)
      if (p[0] == code) expected = p[1];
    EXPECT_EQ(scale_convert_format(code), expected) << code;
  }
}

// Equal sizes whose formats the converter does not know open without a
// converter; processing reports it and fails.
TEST_F(ScaleInterface, ConvertModeWithoutConverterFails) {
  Handle h = Open(Param(16, 8, 16, 8, PIX_FMT_YUV422P, PIX_FMT_YUV444P));
  ASSERT_NE(h, nullptr);
  ScalerPicture src(PIX_FMT_YUV422P, 16, 8), dst(PIX_FMT_YUV444P, 16, 8);
  scale_picture_t s = Record(src), d = Record(dst);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(SCALE_process(h.get(), &s, &d), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Error: Convert handle is empty]\n");
}

// A copy hands the scaler byte strides: rgb24 rows 700 pixels apart are
// 2100 bytes apart.
TEST_F(ScaleInterface, CopyOfPaddedPackedRows) {
  std::mt19937 rng(12);
  ScalerPicture src(PIX_FMT_RGB24, 640, 4, 3 * 60), dst(PIX_FMT_RGB24, 640, 4, 3 * 60);
  ASSERT_EQ(src.Stride(0), 2100);
  src.FillRandom(rng);
  scale_param_t p = Param(640, 4, 640, 4, PIX_FMT_RGB24, PIX_FMT_RGB24);
  p.src_stride = p.dst_stride = 700;
  Handle h = Open(p);
  ASSERT_NE(h, nullptr);
  scale_picture_t s = Record(src), d = Record(dst);
  ASSERT_EQ(s.stride[0], 700);
  EXPECT_EQ(SCALE_process(h.get(), &s, &d), 0);
  EXPECT_EQ(dst.Samples(0), src.Samples(0));
  EXPECT_TRUE(dst.OnlyPictureWritten());
}

// Strides of 16-bit grey and of packed layouts the converter does not know
// count their own pixel sizes too.
TEST_F(ScaleInterface, CopyCountsEachFormatsPixelSize) {
  std::mt19937 rng(21);
  for (int format : {PIX_FMT_GRAY16LE, PIX_FMT_UYVY422, PIX_FMT_BGR565, PIX_FMT_RGB32}) {
    SCOPED_TRACE(scaler_format_name(format));
    const int bytes = scaler_test::ScalerPixelBytes(format);
    ScalerPicture src(format, 16, 4, 4 * bytes), dst(format, 16, 4, 4 * bytes);
    src.FillRandom(rng);
    scale_param_t p = Param(16, 4, 16, 4, format, format);
    p.src_stride = p.dst_stride = 20;
    Handle h = Open(p);
    ASSERT_NE(h, nullptr);
    scale_picture_t s = Record(src), d = Record(dst);
    ASSERT_EQ(s.stride[0], 20);
    EXPECT_EQ(SCALE_process(h.get(), &s, &d), 0);
    EXPECT_EQ(dst.Samples(0), src.Samples(0));
    EXPECT_TRUE(dst.OnlyPictureWritten());
  }
}

TEST_F(ScaleInterface, ConvertModeEqualsTheConverter) {
  std::mt19937 rng(13);
  ScalerPicture src(PIX_FMT_NV12, 16, 8), dst(PIX_FMT_RGB24, 16, 8), direct(PIX_FMT_RGB24, 16, 8);
  src.FillRandom(rng);
  Handle h = Open(Param(16, 8, 16, 8, PIX_FMT_NV12, PIX_FMT_RGB24));
  scale_picture_t s = Record(src), d = Record(dst);
  ASSERT_EQ(SCALE_process(h.get(), &s, &d), 0);
  convert_handle_t* c = nullptr;
  const convert_param_t cp{16, 8, CONVERT_FMT_NV12, CONVERT_FMT_RGB};
  ASSERT_EQ(CONVERT_create(&c, &cp), 0);
  convert_buffer_t cs{}, cd{};
  cs.data[0] = src.Plane(0).data(), cs.data[1] = src.Plane(1).data();
  cs.stride[0] = cs.stride[1] = 16, cs.width[0] = 16, cs.height[0] = 8;
  cd.data[0] = direct.Plane(0).data(), cd.stride[0] = 16, cd.width[0] = 16, cd.height[0] = 8;
  ASSERT_EQ(CONVERT_process(c, &cs, &cd), 0);
  CONVERT_destroy(c);
  EXPECT_EQ(dst.Samples(0), direct.Samples(0));
}

// argb 640x480 -> nv12 320x240 is argb -> yuv420p, the scaler, yuv420p ->
// nv12, run here by hand through temporaries of the same layout.
TEST_F(ScaleInterface, ScaleModeIsTheThreeStagesInOrder) {
  std::mt19937 rng(14);
  constexpr int kSw = 640, kSh = 480, kDw = 320, kDh = 240;
  ScalerPicture src(PIX_FMT_ARGB, kSw, kSh), dst(PIX_FMT_NV12, kDw, kDh);
  src.FillRandom(rng);
  Handle h = Open(Param(kSw, kSh, kDw, kDh, PIX_FMT_ARGB, PIX_FMT_NV12, qv_bicubic));
  ASSERT_NE(h, nullptr);
  scale_picture_t s = Record(src), d = Record(dst);
  ASSERT_EQ(SCALE_process(h.get(), &s, &d), 0);

  std::vector<uint8_t> in(2 * kSw * (kSh + 1)), out(2 * kDw * (kDh + 1));
  uint8_t* in_planes[4] = {in.data(), in.data() + kSw * kSh, in.data() + 5 * kSw * kSh / 4,
                           nullptr};
  uint8_t* out_planes[4] = {out.data(), out.data() + kDw * kDh, out.data() + 5 * kDw * kDh / 4,
                            nullptr};
  const int in_strides[4] = {kSw, kSw / 2, kSw / 2, 0}, out_strides[4] = {kDw, kDw / 2, kDw / 2, 0};
  const auto run = [](int w, int h, int sf, int df, const convert_buffer_t& a,
                      const convert_buffer_t& b) {
    convert_handle_t* c = nullptr;
    const convert_param_t cp{w, h, sf, df};
    ASSERT_EQ(CONVERT_create(&c, &cp), 0);
    ASSERT_EQ(CONVERT_process(c, &a, &b), 0);
    CONVERT_destroy(c);
  };
  convert_buffer_t argb{}, planar_in{}, planar_out{}, nv12{};
  argb.data[0] = src.Plane(0).data(), argb.stride[0] = kSw, argb.width[0] = kSw,
  argb.height[0] = kSh;
  for (int i = 0; i < 3; ++i) {
    planar_in.data[i] = in_planes[i], planar_in.stride[i] = in_strides[i];
    planar_out.data[i] = out_planes[i], planar_out.stride[i] = out_strides[i];
  }
  planar_in.width[0] = kSw, planar_in.height[0] = kSh;
  planar_out.width[0] = kDw, planar_out.height[0] = kDh;
  nv12.data[0] = dst.Plane(0).data(), nv12.data[1] = dst.Plane(1).data();
  nv12.stride[0] = nv12.stride[1] = kDw, nv12.width[0] = kDw, nv12.height[0] = kDh;
  run(kSw, kSh, CONVERT_FMT_ARGB, CONVERT_FMT_YUV420P, argb, planar_in);
  scaler_context_t* c = scaler_create_context(kSw, kSh, PIX_FMT_YUV420P, kDw, kDh, PIX_FMT_YUV420P,
                                              qv_bicubic | 0x80000000u, nullptr, nullptr, nullptr);
  const uint8_t* cin[4] = {in_planes[0], in_planes[1], in_planes[2], nullptr};
  ASSERT_EQ(scaler_scale_slice(c, cin, in_strides, 0, kSh, out_planes, out_strides), kDh);
  scaler_free_context(c);
  ScalerPicture expected(PIX_FMT_NV12, kDw, kDh);
  nv12.data[0] = expected.Plane(0).data(), nv12.data[1] = expected.Plane(1).data();
  run(kDw, kDh, CONVERT_FMT_YUV420P, CONVERT_FMT_NV12, planar_out, nv12);
  EXPECT_EQ(dst.Samples(0), expected.Samples(0));
  EXPECT_EQ(dst.Samples(1), expected.Samples(1));
}

// A converter that writes or reads a picture steps its chroma rows by its
// own rule; pictures whose strides disagree are refused untouched.
TEST_F(ScaleInterface, StrideRulesWhereAConverterWorks) {
  struct Case {
    scale_param_t param;
    int src_strides[3], dst_strides[3];
    const char* printed;
  };
  const Case cases[] = {
      {Param(32, 16, 16, 8, PIX_FMT_ARGB, PIX_FMT_NV12),
       {32, 0, 0},
       {16, 32, 0},
       "[Error: dst_format:25 y_stride must be equal uv_stride, current y_stride is [16], "
       "uv_stride is [32]\n"},
      {Param(32, 16, 16, 8, PIX_FMT_ARGB, PIX_FMT_YUV420P),
       {32, 0, 0},
       {16, 8, 16},
       "[Error dst_format:0 u_stride[8] and v_stride[16] must be equal y_stride/2[8]\n"},
      {Param(16, 8, 16, 8, PIX_FMT_RGB24, PIX_FMT_YUV420P),
       {16, 0, 0},
       {16, 16, 8},
       "[Error dst_format:0 u_stride[16] and v_stride[8] must be equal y_stride/2[8]\n"},
      {Param(16, 8, 16, 8, PIX_FMT_NV12, PIX_FMT_RGB24),
       {16, 20, 0},
       {16, 0, 0},
       "[Error: src_format:25 y_stride must be equal uv_stride, current y_stride is [16], "
       "uv_stride is [20]\n"},
      {Param(16, 8, 32, 16, PIX_FMT_YUV420P, PIX_FMT_RGB24), {16, 16, 16}, {32, 0, 0}, ""},
      {Param(16, 8, 16, 8, PIX_FMT_YUV420P, PIX_FMT_RGB24),
       {16, 16, 8},
       {16, 0, 0},
       "[Error src_format:0 u_stride[16] and v_stride[8] must be equal y_stride/2[8]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    Handle h = Open(c.param);
    ASSERT_NE(h, nullptr);
    // Planes large enough for any of the strides used.
    std::vector<uint8_t> src_planes[3], dst_planes[3];
    scale_picture_t s{}, d{};
    for (int i = 0; i < 3; ++i) {
      src_planes[i].assign(64 * 64, 7);
      dst_planes[i].assign(64 * 64, scaler_test::kGuard);
      if (c.src_strides[i] != 0 || i == 0) s.data[i] = src_planes[i].data();
      if (c.dst_strides[i] != 0 || i == 0) d.data[i] = dst_planes[i].data();
      s.stride[i] = c.src_strides[i];
      d.stride[i] = c.dst_strides[i];
    }
    ::testing::internal::CaptureStdout();
    const int result = SCALE_process(h.get(), &s, &d);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    if (c.printed[0] == '\0') {
      // The scaler writes a yuv420p source directly: no rule applies there.
      EXPECT_EQ(result, 0);
      continue;
    }
    EXPECT_EQ(result, -1);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(dst_planes[i], std::vector<uint8_t>(64 * 64, scaler_test::kGuard)) << i;
  }
}

TEST_F(ScaleInterface, ProcessRefusals) {
  ScalerPicture a(PIX_FMT_YUV420P, 16, 8), b(PIX_FMT_YUV420P, 32, 16);
  scale_picture_t s = Record(a), d = Record(b);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(SCALE_process(nullptr, &s, &d), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Error: Scale Handler is empty]");
  Handle h = Open(Param(16, 8, 32, 16, PIX_FMT_YUV420P, PIX_FMT_YUV420P));
  scale_picture_t shared = d;
  shared.data[0] = s.data[0];
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(SCALE_process(h.get(), &s, &shared), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[Error: Please use different Buffers for Input and Output]");
  EXPECT_EQ(b.Plane(1), std::vector<uint8_t>(b.Plane(1).size(), scaler_test::kGuard));
  SCALE_close(nullptr);
}

TEST_F(ScaleInterface, ScaleOnlyYWritesLumaAlone) {
  std::mt19937 rng(15);
  ScalerPicture src(PIX_FMT_NV12, 32, 16), dst(PIX_FMT_YUV420P, 48, 24),
      reference(PIX_FMT_YUV420P, 48, 24);
  src.FillRandom(rng);
  Handle h = Open(Param(32, 16, 48, 24, PIX_FMT_NV12, PIX_FMT_YUV420P, qv_bicubic, 1));
  ASSERT_NE(h, nullptr);
  scale_picture_t s = Record(src), d = Record(dst);
  ASSERT_EQ(SCALE_process(h.get(), &s, &d), 0);
  EXPECT_EQ(d.data[1], nullptr);
  EXPECT_EQ(d.data[2], nullptr);
  EXPECT_EQ(d.stride[1], 0);
  EXPECT_EQ(d.stride[2], 0);
  EXPECT_EQ(dst.Plane(1), std::vector<uint8_t>(dst.Plane(1).size(), scaler_test::kGuard));
  EXPECT_EQ(dst.Plane(2), std::vector<uint8_t>(dst.Plane(2).size(), scaler_test::kGuard));
  // The luma is the scaler's luma of the picture.
  scaler_context_t* c = scaler_create_context(32, 16, PIX_FMT_YUV420P, 48, 24, PIX_FMT_YUV420P,
                                              qv_bicubic, nullptr, nullptr, nullptr);
  ScalerPicture planar(PIX_FMT_YUV420P, 32, 16);
  planar.Plane(0) = src.Plane(0);
  planar.Fill(1, 128), planar.Fill(2, 128);
  scaler_test::RunWhole(c, planar, reference);
  scaler_free_context(c);
  EXPECT_EQ(dst.Samples(0), reference.Samples(0));

  // Equal sizes copy the luma plane alone.
  ScalerPicture same(PIX_FMT_NV12, 32, 16);
  Handle copy = Open(Param(32, 16, 32, 16, PIX_FMT_YUV420P, PIX_FMT_NV12, qv_bilinear, 1));
  ASSERT_NE(copy, nullptr);
  ScalerPicture planar_src(PIX_FMT_YUV420P, 32, 16);
  planar_src.FillRandom(rng);
  scale_picture_t ps = Record(planar_src), pd = Record(same);
  ASSERT_EQ(SCALE_process(copy.get(), &ps, &pd), 0);
  EXPECT_EQ(same.Samples(0), planar_src.Samples(0));
  EXPECT_EQ(same.Plane(1), std::vector<uint8_t>(same.Plane(1).size(), scaler_test::kGuard));
}

// Seeded random parameters over every format code: the handle either
// refuses to open or processes writing only inside the destination planes
// (each allocated exactly; the sanitizer sees any stray byte).
TEST_F(ScaleInterface, RandomParametersStayInsideTheirPictures) {
  const unsigned seed = 31337;
  std::mt19937 rng(seed);
  // Mostly even sizes and formats something serves, so many handles open.
  std::uniform_int_distribution<int> half(0, 33), pad(-2, 6), any_format(0, 54), kind(0, 4),
      common(0, 15);
  const int served[] = {0, 1, 2, 3, 4, 5, 8, 17, 25, 26, 27, 30, 37, 38, 49, 50};
  const auto size = [&](std::mt19937& r) { return 2 * half(r) + (r() % 9 == 0 ? 1 : 0); };
  const auto format = [&](std::mt19937& r) { return r() % 3 ? served[common(r)] : any_format(r); };
  const int kinds[] = {qv_fast_bilinear, qv_bilinear, qv_bicubic, qv_area, qv_lanczos};
  int opened = 0;
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_SILENT);
  for (int round = 0; round < 600; ++round) {
    scale_param_t p{};
    p.src_width = size(rng), p.src_height = size(rng), p.dst_width = size(rng),
    p.dst_height = size(rng);
    if (round % 3 == 0) p.dst_width = p.src_width, p.dst_height = p.src_height;
    p.src_stride = p.src_width + pad(rng), p.dst_stride = p.dst_width + pad(rng);
    p.src_format = format(rng), p.dst_format = round % 2 ? format(rng) : p.src_format;
    p.flags = kinds[kind(rng)];
    p.scale_only_y = round % 7 == 0;
    ::testing::internal::CaptureStdout();
    Handle h(SCALE_open(&p));
    ::testing::internal::GetCapturedStdout();
    if (h == nullptr) continue;
    ++opened;
    SCOPED_TRACE("round " + std::to_string(round) + " seed " + std::to_string(seed));
    std::vector<std::vector<uint8_t>> planes;
    const auto make = [&](int fmt, int h, int stride, scale_picture_t* r) {
      int sx = 0, sy = 0;
      scaler_chroma_shifts(fmt, &sx, &sy);
      const int bytes = std::max(1, scaler_test::ScalerPixelBytes(fmt));
      *r = {};
      planes.emplace_back(static_cast<size_t>(stride) * bytes * h, 0x5A);
      r->data[0] = planes.back().data(), r->stride[0] = stride;
      const bool semi = fmt == PIX_FMT_NV12 || fmt == PIX_FMT_NV21;
      if (semi || (scaler_is_planar_yuv(fmt) && sx + sy > 0) || fmt == PIX_FMT_YUV444P ||
          fmt == PIX_FMT_YUV440P) {
        // yuv420p chroma strides are half the luma stride, as the
        // interface asks of pictures a converter touches.
        const int cs = semi ? stride : fmt == PIX_FMT_YUV420P ? stride / 2 : -((-stride) >> sx);
        const int rows = semi ? (h + 1) / 2 : -((-h) >> sy);
        for (int i = 1; i < (semi ? 2 : 3); ++i) {
          planes.emplace_back(static_cast<size_t>(cs) * rows, 0x5A);
          r->data[i] = planes.back().data(), r->stride[i] = cs;
        }
      }
    };
    scale_picture_t s, d;
    make(p.src_format, p.src_height, p.src_stride, &s);
    make(p.dst_format, p.dst_height, p.dst_stride, &d);
    ::testing::internal::CaptureStdout();
    const int result = SCALE_process(h.get(), &s, &d);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result == 0 || result == -1);
  }
  EXPECT_GT(opened, 50);
}

// A flat picture keeps its colour through the filters: scaled nv12 gives
// exactly the converter's colour of its (Y, U, V); fast bilinear moves the
// chroma by its 127 / 128 weighting only.
TEST_F(ScaleInterface, FlatPictureEndToEnd) {
  constexpr int kY = 81, kU = 90, kV = 240;
  ScalerPicture src(PIX_FMT_NV12, 1920, 1080);
  src.Fill(0, kY);
  for (int r = 0; r < src.Rows(1); ++r)
    for (int x = 0; x < 1920; x += 2) src.Row(1, r)[x] = kU, src.Row(1, r)[x + 1] = kV;
  const auto colour = [](int y, int u, int v) {
    ScalerPicture one(PIX_FMT_YUV420P, 2, 2), rgb(PIX_FMT_RGB24, 2, 2);
    one.Fill(0, static_cast<uint8_t>(y)), one.Fill(1, static_cast<uint8_t>(u)),
        one.Fill(2, static_cast<uint8_t>(v));
    Handle h = Open(Param(2, 2, 2, 2, PIX_FMT_YUV420P, PIX_FMT_RGB24));
    scale_picture_t s = Record(one), d = Record(rgb);
    EXPECT_EQ(SCALE_process(h.get(), &s, &d), 0);
    return std::vector<uint8_t>(rgb.Row(0, 0), rgb.Row(0, 0) + 3);
  };
  const auto shrunk = [](int c) { return ((0x40000 + c * 127 * 4092) >> 19); };
  for (int flags : {qv_bilinear, qv_bicubic, qv_area, qv_fast_bilinear}) {
    SCOPED_TRACE(flags);
    ScalerPicture dst(PIX_FMT_RGB24, 640, 360);
    Handle h = Open(Param(1920, 1080, 640, 360, PIX_FMT_NV12, PIX_FMT_RGB24, flags));
    ASSERT_NE(h, nullptr);
    scale_picture_t s = Record(src), d = Record(dst);
    ASSERT_EQ(SCALE_process(h.get(), &s, &d), 0);
    const std::vector<uint8_t> expected =
        flags == qv_fast_bilinear ? colour(kY, shrunk(kU), shrunk(kV)) : colour(kY, kU, kV);
    std::vector<uint8_t> all;
    for (int i = 0; i < 640 * 360; ++i) all.insert(all.end(), expected.begin(), expected.end());
    EXPECT_EQ(dst.Samples(0), all);
  }
}

}  // namespace
