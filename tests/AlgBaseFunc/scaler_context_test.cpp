// Scaler context creation: format mapping and refusals, geometry, steps,
// filters and rings, the special-converter choice, the description log,
// and the slice entry's direction handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "algutils/acc_unit/c/bilinear_scale/src/scaler_filter.h"
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_loop.h"
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_services.h"
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_unscaled.h"
#include "scaler_fixture.h"
#include "scaler_log_capture.h"

namespace {

using scaler_test::Context;
using scaler_test::Create;
using scaler_test::ScalerLogCapture;
using scaler_test::ScalerPicture;

// Builds scaling contexts through Create and compares their public fields with values worked out
// independently in the test, then pushes picture slices through contexts and compares the planes
// that come out. The cases mostly sit in tables, so a new combination is usually one more row. A
// refused creation shows up as a null context, which is why the pointer is asserted before fields
// are read. Log tests start a ScalerLogCapture before calling Create, because the messages are
// issued during creation. A context remembers its slice direction between calls, so slice tests
// use a fresh context for each direction.
TEST(ScalerContext, CapabilityBitsAreReplaced) {
  // The extras set bits both inside and outside the expected 0xA0000000: 0xF1000000 covers bits 31
  // to 28 and bit 24. The result has to be identical for all of them, so bits passed by the caller
  // are dropped, not merged.
  for (uint32_t extra : {0u, 0x40000000u, 0xF1000000u, 0x10000000u}) {
    Context c = Create(16, 16, PIX_FMT_YUV420P, 32, 32, PIX_FMT_YUV420P, qv_bilinear | extra);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->flags, qv_bilinear | 0xA0000000u) << std::hex << extra;
  }
}

TEST(ScalerContext, FullRangeCodesMapToTheirTwins) {
  struct Case {
    int code, mapped;
  };
  const Case cases[] = {{PIX_FMT_YUVJ420P, PIX_FMT_YUV420P},
                        {PIX_FMT_YUVJ422P, PIX_FMT_YUV422P},
                        {PIX_FMT_YUVJ444P, PIX_FMT_YUV444P},
                        {PIX_FMT_YUVJ440P, PIX_FMT_YUV440P}};
  for (const Case& c : cases) {
    Context ctx = Create(16, 16, c.code, 32, 32, PIX_FMT_YUV420P, qv_bilinear);
    ASSERT_NE(ctx, nullptr) << c.code;
    EXPECT_EQ(ctx->src_format, c.mapped);
    // The range survives only in src_range once the code is replaced by its twin, so the two
    // fields have to be read together. The destination here was given as a plain code and stays at
    // 0.
    EXPECT_EQ(ctx->src_range, 1);
    EXPECT_EQ(ctx->dst_range, 0);
  }
  // Full-range input is named by its twin.
  ScalerLogCapture log;
  // The capture above has to exist before this call, since the description is logged while the
  // context is being created.
  Context named =
      Create(16, 16, PIX_FMT_YUVJ420P, 32, 32, PIX_FMT_YUV420P, qv_bilinear | qv_print_info);
  ASSERT_NE(named, nullptr);
  EXPECT_NE(log.TextAt(kScalerLogInfo).find("from yuv420p to yuv420p "), std::string::npos);
}

TEST(ScalerContext, RefusedFormatsAndSizes) {
  struct Case {
    int sw, sh, sf, dw, dh, df;
    const char* text;
  };
  // The output refusal for PIX_FMT_YUVJ440P names yuv440p, so the twin mapping happens before the
  // support check writes its message. The size rows each miss one limit: source width 3 is below
  // 4, destination width 7 is below 8, and source height 0 is below 1.
  const Case cases[] = {
      {16, 16, PIX_FMT_YUV420P, 32, 32, PIX_FMT_YUVJ440P,
       "qvScaler: yuv440p is not supported as output format\n"},
      {16, 16, PIX_FMT_MONOWHITE, 32, 32, PIX_FMT_YUV420P,
       "qvScaler: mono white is not supported as input format\n"},
      {16, 16, PIX_FMT_RGBA, 32, 32, PIX_FMT_YUV420P,
       "qvScaler: Unknown format is not supported as input format\n"},
      {16, 16, PIX_FMT_YUV420P, 32, 32, PIX_FMT_PAL8,
       "qvScaler: Palette is not supported as output format\n"},
      {3, 1, PIX_FMT_YUV420P, 8, 1, PIX_FMT_YUV420P,
       "qvScaler: 3x1 -> 8x1 is invalid scaling dimension\n"},
      {4, 1, PIX_FMT_YUV420P, 7, 1, PIX_FMT_YUV420P,
       "qvScaler: 4x1 -> 7x1 is invalid scaling dimension\n"},
      {4, 0, PIX_FMT_YUV420P, 8, 1, PIX_FMT_YUV420P,
       "qvScaler: 4x0 -> 8x1 is invalid scaling dimension\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScalerLogCapture log;
    Context ctx = Create(c.sw, c.sh, c.sf, c.dw, c.dh, c.df, qv_bilinear);
    EXPECT_EQ(ctx, nullptr);
    const auto records = log.Records();
    // Exactly one record is allowed, so creation has to stop at the first refusal and not report
    // later problems as well.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, kScalerLogError);
    // Creation hands back no context on refusal, and the record accordingly carries a null one. A
    // log handler must not count on having a context for these messages.
    EXPECT_EQ(records[0].context, nullptr);
    EXPECT_EQ(records[0].text, c.text);
  }
  // The smallest accepted geometry, right next to the refused rows: 4 wide in, 8 wide out, one
  // line each. Together they pin the limits from both sides.
  EXPECT_NE(Create(4, 1, PIX_FMT_YUV420P, 8, 1, PIX_FMT_YUV420P, qv_bilinear), nullptr);
}

TEST(ScalerContext, Steps) {
  struct Case {
    int sw, dw;
    uint32_t flags;
    int step;
  };
  // Steps are 16.16 source pixels per output pixel, rounded by adding half the divisor: 320 to 600
  // gives (20971520 + 300) / 600 = 34953. The fast bilinear rows differ on purpose. For 640 the
  // value is the plain step plus 20, 32768 + 20 = 32788; for 600 it equals (318 << 16) / 598 - 20
  // = 34830.
  const Case cases[] = {
      {320, 640, qv_bilinear, 32768},      {320, 600, qv_bilinear, 34953},
      {320, 640, qv_fast_bilinear, 32788}, {320, 600, qv_fast_bilinear, 34830},
      {1920, 640, qv_bicubic, 196608},     {33, 17, qv_area, ((33 << 16) + 8) / 17},
  };
  for (const Case& c : cases) {
    Context ctx = Create(c.sw, 8, PIX_FMT_YUV420P, c.dw, 16, PIX_FMT_YUV420P, c.flags);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->luma_step_x, c.step) << c.sw << " -> " << c.dw << " flags " << c.flags;
    // The vertical step keeps the plain rounded formula for every flag set in the table, fast
    // bilinear included: (524288 + 8) / 16 = 32768.
    EXPECT_EQ(ctx->luma_step_y, ((8 << 16) + 8) / 16);
  }
}

// Chroma geometry: shifts (with the line drop on the source), sizes rounded
// up, packed RGB sides by the full-chroma flags.
TEST(ScalerContext, ChromaGeometry) {
  struct Case {
    int sw, sh, sf, dw, dh, df;
    uint32_t flags;
    int ssx, ssy, dsx, dsy, csw, csh, cdw, cdh;
  };
  // Odd sizes make the rounding visible: 9 wide at shift 1 gives 5, where truncation would give 4.
  // In the second row 0x20000 drops two more line levels, so the vertical source shift is 1 + 2 =
  // 3 and 7 lines become 1. The RGB24 rows halve chroma horizontally unless the full-chroma flags
  // are set, while the BGR8 source stays at full width without them.
  const Case cases[] = {
      {9, 7, PIX_FMT_YUV420P, 17, 13, PIX_FMT_YUV420P, 0, 1, 1, 1, 1, 5, 4, 9, 7},
      {9, 7, PIX_FMT_YUV420P, 17, 13, PIX_FMT_YUV420P, 0x20000, 1, 3, 1, 1, 5, 1, 9, 7},
      {9, 7, PIX_FMT_YUV410P, 17, 13, PIX_FMT_YUV444P, 0, 2, 2, 0, 0, 3, 2, 17, 13},
      {9, 7, PIX_FMT_RGB24, 17, 13, PIX_FMT_BGR24, 0, 1, 0, 1, 0, 5, 7, 9, 13},
      {9, 7, PIX_FMT_RGB24, 17, 13, PIX_FMT_BGR24, qv_full_chroma_inp | qv_full_chroma_int, 0, 0, 0,
       0, 9, 7, 17, 13},
      {9, 7, PIX_FMT_BGR8, 17, 13, PIX_FMT_YUV420P, 0, 0, 0, 1, 1, 9, 7, 9, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sf) + " -> " + std::to_string(c.df) + " flags " +
                 std::to_string(c.flags));
    Context ctx = Create(c.sw, c.sh, c.sf, c.dw, c.dh, c.df, qv_bilinear | c.flags);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->src_chroma_shift_x, c.ssx);
    EXPECT_EQ(ctx->src_chroma_shift_y, c.ssy);
    EXPECT_EQ(ctx->dst_chroma_shift_x, c.dsx);
    EXPECT_EQ(ctx->dst_chroma_shift_y, c.dsy);
    EXPECT_EQ(ctx->chroma_src_width, c.csw);
    EXPECT_EQ(ctx->chroma_src_height, c.csh);
    EXPECT_EQ(ctx->chroma_dst_width, c.cdw);
    EXPECT_EQ(ctx->chroma_dst_height, c.cdh);
    // The drop count is held in flag bits 16 and 17, so it ranges from 0 to 3.
    EXPECT_EQ(ctx->chroma_line_drop, static_cast<int>((c.flags >> 16) & 3));
    // The chroma step comes from the rounded-up chroma sizes, not from the luma step. For 5 to 9
    // it is (327680 + 4) / 9 = 36409, whereas the luma sizes 9 to 17 give a different ratio.
    EXPECT_EQ(ctx->chroma_step_x,
              static_cast<int>(((static_cast<int64_t>(c.csw) << 16) + (c.cdw >> 1)) / c.cdw));
  }
}

// Owns copies of a filter's arrays, so a result can be kept after the builder's buffers are
// released. Output pixel i uses taps coefficients starting at coeff[i * taps], applied from source
// position pos[i].
struct BuiltFilter {
  std::vector<int16_t> coeff, pos;
  int taps = 0;
};

// Runs the filter builder alone and returns its output for comparison with a context. The EXPECT
// form is needed because gtest's ASSERT macros return without a value, which does not compile in a
// function returning BuiltFilter.
BuiltFilter Direct(int step, int src, int dst, int align, int one, uint32_t flags) {
  int16_t* coeff = nullptr;
  int16_t* pos = nullptr;
  BuiltFilter f;
  EXPECT_EQ(scaler_build_filter(&coeff, &pos, &f.taps, step, src, dst, align, one, flags, nullptr,
                                nullptr, nullptr),
            0);
  // The arrays hold one entry more than dst, and that extra entry is copied too, so later
  // comparisons also cover it.
  f.coeff.assign(coeff, coeff + static_cast<size_t>(dst + 1) * f.taps);
  f.pos.assign(pos, pos + dst + 1);
  // The builder's buffers belong to the caller and go back through scaler_free, after both copies
  // have been taken.
  scaler_free(coeff);
  scaler_free(pos);
  return f;
}

// The context's four filters are those built directly with the tabled
// increments, sizes, alignments, sums and flag additions.
TEST(ScalerContext, FourFilters) {
  struct Case {
    uint32_t flags;
    int v_align;
  };
  const Case cases[] = {{qv_bilinear, 1},
                        {qv_bicubic | qv_accurate_rnd, 2},
                        {qv_area | kScalerAccurateRoundAlias, 2},
                        {qv_bicublin, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Context ctx = Create(100, 60, PIX_FMT_YUV420P, 36, 90, PIX_FMT_YUV420P, c.flags);
    ASSERT_NE(ctx, nullptr);
    // Taken from the context and not from the case, because creation replaces the capability bits
    // and the builder has to receive the same flags the context used.
    const uint32_t f = ctx->flags;
    // qv_bicublin splits by plane: luma filters get the bicubic bit and chroma filters the
    // bilinear bit. For other flag sets both values equal f.
    const uint32_t luma = f | ((f & qv_bicublin) ? qv_bicubic : 0u);
    const uint32_t chroma = f | ((f & qv_bicublin) ? qv_bilinear : 0u);
    struct Check {
      const int16_t* coeff;
      const int16_t* pos;
      int taps;
      BuiltFilter want;
      int dst;
    };
    // Horizontal filters are aligned to 4 taps and sum to 16384; vertical ones use the alignment
    // of the case and sum to 4092. Chroma sizes are the halved luma sizes: 100 to 36 becomes 50 to
    // 18, and 60 to 90 becomes 30 to 45. The pointers are borrowed from ctx, which outlives the
    // array.
    const Check checks[] = {
        {ctx->h_luma_coeff, ctx->h_luma_pos, ctx->h_luma_taps,
         Direct(ctx->luma_step_x, 100, 36, 4, 16384, luma), 36},
        {ctx->h_chroma_coeff, ctx->h_chroma_pos, ctx->h_chroma_taps,
         Direct(ctx->chroma_step_x, 50, 18, 4, 16384, chroma), 18},
        {ctx->v_luma_coeff, ctx->v_luma_pos, ctx->v_luma_taps,
         Direct(ctx->luma_step_y, 60, 90, c.v_align, 4092, luma), 90},
        {ctx->v_chroma_coeff, ctx->v_chroma_pos, ctx->v_chroma_taps,
         Direct(ctx->chroma_step_y, 30, 45, c.v_align, 4092, chroma), 45},
    };
    for (const Check& k : checks) {
      // This has to stop the test on a mismatch: the comparisons below read as many values from
      // the context's raw arrays as the wanted vectors hold, which is only in bounds when the tap
      // counts agree.
      ASSERT_EQ(k.taps, k.want.taps);
      EXPECT_TRUE(std::equal(k.want.pos.begin(), k.want.pos.end(), k.pos));
      EXPECT_TRUE(std::equal(k.want.coeff.begin(), k.want.coeff.end(), k.coeff));
    }
    EXPECT_EQ(ctx->h_luma_taps % 4, 0);
    EXPECT_EQ(ctx->v_luma_taps % c.v_align, 0);
  }
}

TEST(ScalerContext, AFilterTooLongFailsCreation) {
  ::testing::internal::CaptureStdout();
  // Shrinking 3000 to 10 makes one output pixel cover about 300 source pixels, which asks for a
  // very long area filter. This failure is read from standard output, not through the log capture
  // used by the refusal tests.
  Context ctx = Create(3000, 8, PIX_FMT_YUV420P, 10, 8, PIX_FMT_YUV420P, qv_area);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ctx, nullptr);
  // rfind with position 0 is a prefix test, so the filter lengths that follow the text are left
  // open.
  EXPECT_EQ(printed.rfind("[Error QvScaler: reducing / aligning filtersize ", 0), 0u);
}

// Ring sizes recomputed from the vertical filters; every line sits twice.
TEST(ScalerContext, RingSizes) {
  struct Case {
    int sh, dh, sf;
    uint32_t flags;
  };
  const Case cases[] = {{1080, 360, PIX_FMT_YUV420P, qv_bicubic},
                        {360, 1080, PIX_FMT_YUV420P, qv_bilinear},
                        {100, 37, PIX_FMT_YUV410P, qv_lanczos},
                        {64, 64 * 3, PIX_FMT_YUV420P, qv_area | 0x30000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sh) + " -> " + std::to_string(c.dh));
    Context ctx = Create(64, c.sh, c.sf, 48, c.dh, PIX_FMT_YUV420P, c.flags);
    ASSERT_NE(ctx, nullptr);
    int luma = ctx->v_luma_taps, chroma = ctx->v_chroma_taps;
    const int shift = ctx->src_chroma_shift_y;
    for (int i = 0; i < c.dh; ++i) {
      const int cr = static_cast<int>(static_cast<int64_t>(i) * ctx->chroma_dst_height / c.dh);
      const int lp = ctx->v_luma_pos[i], cp = ctx->v_chroma_pos[cr];
      int next = std::max(lp + ctx->v_luma_taps - 1, (cp + ctx->v_chroma_taps - 1) << shift);
      // Rounds down to a whole chroma line, since luma lines arrive in groups of 1 << shift per
      // chroma line.
      next = (next >> shift) << shift;
      if (lp + luma < next) luma = next - lp;
      if (cp + chroma < (next >> shift)) chroma = (next >> shift) - cp;
    }
    EXPECT_EQ(ctx->luma_ring_size, luma);
    EXPECT_EQ(ctx->chroma_ring_size, chroma);
    // The doubled pointers let a filter read its lines as one consecutive run from any starting
    // slot, without wrapping in the middle.
    for (int i = 0; i < ctx->luma_ring_size; ++i)
      EXPECT_EQ(ctx->luma_lines[i], ctx->luma_lines[i + ctx->luma_ring_size]);
    for (int i = 0; i < ctx->chroma_ring_size; ++i)
      EXPECT_EQ(ctx->chroma_lines[i], ctx->chroma_lines[i + ctx->chroma_ring_size]);
  }
}

TEST(ScalerContext, SpecialConverterChoice) {
  struct Case {
    int sf, df;
    uint32_t flags;
    scaler_slice_fn chosen;
  };
  // All cases keep the size at 32x16, so only formats and flags decide. scaler_run_slice stands
  // for the general path, meaning no converter was taken. Flags matter for some pairs: yuv420p to
  // yuyv422 goes the general way with bilinear but gets a converter with qv_neighbor.
  const Case cases[] = {
      {PIX_FMT_YUV420P, PIX_FMT_YUV420P, qv_bilinear, unscaled_plane_copy},
      {PIX_FMT_YUV420P, PIX_FMT_NV12, qv_bilinear, unscaled_yuv420p_to_nv},
      {PIX_FMT_YUV420P, PIX_FMT_NV21, qv_bicubic, unscaled_yuv420p_to_nv},
      {PIX_FMT_YUV410P, PIX_FMT_YUV420P, qv_bilinear, unscaled_yuv410p_to_yuv420p},
      {PIX_FMT_BGR24, PIX_FMT_YUV420P, qv_bilinear, unscaled_bgr24_to_yuv420p},
      {PIX_FMT_RGB24, PIX_FMT_BGR565, qv_bilinear, scaler_run_slice},  // dither needed
      {PIX_FMT_RGB24, PIX_FMT_BGR565, qv_fast_bilinear, unscaled_rgb_to_rgb},
      {PIX_FMT_RGB565, PIX_FMT_BGR24, qv_bilinear, unscaled_rgb_to_rgb},
      {PIX_FMT_RGB24, PIX_FMT_RGB24, qv_bilinear, unscaled_plane_copy},  // later rule wins
      {PIX_FMT_YUV420P, PIX_FMT_YUYV422, qv_bilinear, scaler_run_slice},
      {PIX_FMT_YUV420P, PIX_FMT_YUYV422, qv_neighbor, unscaled_yuv420p_to_yuyv},
      {PIX_FMT_YUV420P, PIX_FMT_UYVY422, qv_fast_bilinear, unscaled_yuv420p_to_uyvy},
      {PIX_FMT_YUV422P, PIX_FMT_YUV420P, qv_bilinear, scaler_run_slice},
      {PIX_FMT_YUV444P, PIX_FMT_GRAY8, qv_bilinear, unscaled_plane_copy},
      {PIX_FMT_GRAY8, PIX_FMT_YUV420P, qv_bilinear, unscaled_plane_copy},
      {PIX_FMT_GRAY16LE, PIX_FMT_YUV420P, qv_bilinear, unscaled_gray16_to_gray},
      {PIX_FMT_GRAY16BE, PIX_FMT_GRAY8, qv_bilinear, unscaled_gray16_to_gray},
      {PIX_FMT_GRAY16BE, PIX_FMT_GRAY16LE, qv_bilinear, unscaled_gray16_swap},
      {PIX_FMT_GRAY8, PIX_FMT_GRAY16BE, qv_bilinear, unscaled_gray_to_gray16},
      {PIX_FMT_YUV422P, PIX_FMT_GRAY16LE, qv_bilinear, unscaled_gray_to_gray16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(scaler_format_name(c.sf)) + " -> " + scaler_format_name(c.df));
    Context ctx = Create(32, 16, c.sf, 32, 16, c.df, c.flags);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->scale_slice, c.chosen);
  }
}

TEST(ScalerContext, DescriptionsThroughTheLog) {
  {
    // The inner block ends this capture before the second one starts, so the two creations cannot
    // mix their messages.
    ScalerLogCapture log;
    Context ctx =
        Create(32, 16, PIX_FMT_YUV420P, 32, 16, PIX_FMT_NV12, qv_bilinear | qv_print_info);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(log.TextAt(kScalerLogInfo),
              "QvScaler: using unscaled yuv420p -> nv12 special converter\n");
  }
  ScalerLogCapture log;
  Context ctx =
      Create(320, 240, PIX_FMT_YUV420P, 160, 120, PIX_FMT_YUV420P, qv_bicubic | qv_print_info);
  ASSERT_NE(ctx, nullptr);
  // Aligned lengths are read from the context, so the test fixes the wording and order of the
  // lines but not the alignment itself. The starting length of 8 is fixed for all four filters.
  const auto length_line = [](int taps) {
    return "QvScaler: reducing / aligning filtersize 8 -> " + std::to_string(taps) + "\n";
  };
  const auto tap_word = [](int taps) {
    return taps == 4 ? std::string("4") : taps == 8 ? std::string("8") : std::string("n");
  };
  EXPECT_EQ(log.TextAt(kScalerLogInfo),
            length_line(ctx->h_luma_taps) + length_line(ctx->h_chroma_taps) +
                length_line(ctx->v_luma_taps) + length_line(ctx->v_chroma_taps) +
                "QvScaler: BICUBIC scaler, from yuv420p to yuv420p using MMX2\n"
                "QvScaler: using " +
                tap_word(ctx->h_luma_taps) +
                "-tap MMX scaler for horizontal luminance scaling\n"
                "QvScaler: using " +
                tap_word(ctx->h_chroma_taps) +
                "-tap MMX scaler for horizontal chrominance scaling\n"
                "QvScaler: using n-tap MMX scaler for vertical scaling (YV12 like)\n"
                "QvScaler: 320x240 -> 160x120\n");
  EXPECT_EQ(log.TextAt(kScalerLogDetail),
            "QvScaler:Lum srcW=320 srcH=240 dstW=160 dstH=120 xInc=131072 yInc=131072\n"
            "QvScaler:Chr srcW=160 srcH=120 dstW=80 dstH=60 xInc=131072 yInc=131072\n");
  // The scaler description carries the new context, unlike the refusal records, whose context is
  // null.
  for (const auto& r : log.Records()) {
    if (r.text.find("QvScaler: BICUBIC") == 0) {
      EXPECT_EQ(r.context, ctx.get());
    }
  }
}

// ---- slice entry ----

TEST(ScalerSlice, DirectionIsFixedByTheFirstSlice) {
  ScalerPicture src(PIX_FMT_YUV420P, 16, 8), dst(PIX_FMT_YUV420P, 32, 16);
  src.Fill(0, 100), src.Fill(1, 128), src.Fill(2, 128);
  {
    Context c = Create(16, 8, PIX_FMT_YUV420P, 32, 16, PIX_FMT_YUV420P, qv_bilinear);
    EXPECT_GT(scaler_test::RunSlice(c.get(), src, 0, 4, dst), 0);
    EXPECT_EQ(c->slice_dir, 1);
  }
  {
    Context c = Create(16, 8, PIX_FMT_YUV420P, 32, 16, PIX_FMT_YUV420P, qv_bilinear);
    scaler_test::RunSlice(c.get(), src, 4, 4, dst);
    EXPECT_EQ(c->slice_dir, -1);
  }
  Context c = Create(16, 8, PIX_FMT_YUV420P, 32, 16, PIX_FMT_YUV420P, qv_bilinear);
  ScalerLogCapture log;
  EXPECT_EQ(scaler_test::RunSlice(c.get(), src, 2, 4, dst), 0);
  EXPECT_EQ(c->slice_dir, 0);
  EXPECT_EQ(log.TextAt(kScalerLogError), "qvScaler: slices start in the middle!\n");
}

// Flips the rows of three planes. The rows are read from p and written to the copy, so no row is
// overwritten before it is used.
ScalerPicture Mirrored(const ScalerPicture& p) {
  ScalerPicture m = p;
  for (int plane = 0; plane < 3; ++plane)
    for (int r = 0; r < p.Rows(plane); ++r)
      std::memcpy(m.Row(plane, r), p.Row(plane, p.Rows(plane) - 1 - r), p.RowBytes(plane));
  return m;
}

// Slices given bottom-up (the lower half first) scale the mirrored picture
// top-down and mirror the result back.
TEST(ScalerSlice, BottomUpSlicesMirrorTheTopDownResult) {
  std::mt19937 rng(5);
  ScalerPicture src(PIX_FMT_YUV420P, 24, 16);
  src.FillRandom(rng);
  ScalerPicture up(PIX_FMT_YUV420P, 40, 28), down(PIX_FMT_YUV420P, 40, 28);
  Context a = Create(24, 16, PIX_FMT_YUV420P, 40, 28, PIX_FMT_YUV420P, qv_bicubic);
  Context b = Create(24, 16, PIX_FMT_YUV420P, 40, 28, PIX_FMT_YUV420P, qv_bicubic);
  // The lower half must go in first, since this call fixes the direction for the context. The two
  // calls are separate statements because their order matters and each returns only the lines it
  // finished; together they must reach 28.
  const int first = scaler_test::RunSlice(a.get(), src, 8, 8, up);
  const int second = scaler_test::RunSlice(a.get(), src, 0, 8, up);
  EXPECT_EQ(first + second, 28);
  // A second context is needed here, because the first one has already been set to bottom-up.
  EXPECT_EQ(scaler_test::RunWhole(b.get(), Mirrored(src), down), 28);
  const ScalerPicture back = Mirrored(down);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(up.Samples(p), back.Samples(p)) << "plane " << p;
  EXPECT_TRUE(up.OnlyPictureWritten());
}

// A PAL8 source reads its palette from plane 1 as B, G, R words and scales
// the Y, U, V the slice entry derives from them.
TEST(ScalerSlice, PaletteBecomesYuv) {
  struct Case {
    int r, g, b;
  };
  const Case colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {10, 20, 30}};
  for (const Case& col : colours) {
    std::vector<uint8_t> palette(1024, 0);
    // Entry 7 starts at byte 28, with blue first, then green and red. All other entries stay zero,
    // so reading the wrong index would give a different colour.
    palette[4 * 7 + 0] = static_cast<uint8_t>(col.b);
    palette[4 * 7 + 1] = static_cast<uint8_t>(col.g);
    palette[4 * 7 + 2] = static_cast<uint8_t>(col.r);
    // Every pixel uses the same index, so scaling a flat picture must give flat planes and the
    // filter cannot hide a conversion error.
    std::vector<uint8_t> indices(8 * 4, 7);
    ScalerPicture dst(PIX_FMT_YUV420P, 16, 8);
    Context c = Create(8, 4, PIX_FMT_PAL8, 16, 8, PIX_FMT_YUV420P, qv_bilinear);
    ASSERT_NE(c, nullptr);
    const uint8_t* s[4] = {indices.data(), palette.data(), nullptr, nullptr};
    const int ss[4] = {8, 0, 0, 0};
    uint8_t* d[4];
    int ds[4];
    dst.Planes(d, ds);
    ASSERT_EQ(scaler_scale_slice(c.get(), s, ss, 0, 4, d, ds), 8);
    // Pure red gives luma (16843 * 255 >> 16) + 16 = 65 + 16 = 81, U = -38 + 128 = 90 and V = 111
    // + 128 = 239. The shift rounds negative sums downwards, -37.7 to -38, so replacing it with a
    // division would change U.
    const int y = ((16843 * col.r + 33030 * col.g + 6423 * col.b) >> 16) + 16;
    const int u = ((-9698 * col.r - 19070 * col.g + 28770 * col.b) >> 16) + 128;
    const int v = ((28770 * col.r - 24116 * col.g - 4652 * col.b) >> 16) + 128;
    EXPECT_EQ(dst.Samples(0), std::vector<uint8_t>(16 * 8, static_cast<uint8_t>(y)));
    EXPECT_EQ(dst.Samples(1), std::vector<uint8_t>(8 * 4, static_cast<uint8_t>(u)));
    EXPECT_EQ(dst.Samples(2), std::vector<uint8_t>(8 * 4, static_cast<uint8_t>(v)));
  }
}

TEST(ScalerSlice, FreeOfNullIsAllowed) {
  // Returning from this call without a crash is the whole check.
  scaler_free_context(nullptr);
  SUCCEED();
}

}  // namespace
