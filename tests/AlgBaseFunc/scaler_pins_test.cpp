// Whole pictures through the scaling loop reproduce fixed checksums: exact
// halvings (the positions two apart with one coefficient set) in every
// filter kind and tap count, odd and one-row sizes, padded strides, the
// interleaved and grey destinations, and the near-halvings beside them.
// Padding and guard rows stay untouched.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qv_test/fnv_checksum.h"
#include "scaler_fixture.h"

namespace scaler_pins_test {

using scaler_test::Context;
using scaler_test::Create;
using scaler_test::RunWhole;
using scaler_test::ScalerPicture;

using qv_test::Fnv;
using qv_test::Hex;
using qv_test::kFnvStart;

// One scaling run and its expected result. The source content follows from the sizes alone, so
// entries with equal sizes and source format can be compared with each other.
struct Case {
  const char* name;
  int format_in, format_out;
  int sw, sh, dw, dh;
  uint32_t flags;
  // Given to source and destination alike. It must not affect the sum: the odd gray halving has
  // the same checksum with 0 and with 13.
  int pad;
  uint64_t sum;  // of every destination plane
};

// Some sums repeat on purpose of the comparison: the near halving from 1921 x 21 gives the same
// picture with and without qv_accurate_rnd, so a change that moves only one of the two has split
// these paths.
const Case kCases[] = {
    {"gray bilinear 1080p to 960x540", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 1920, 1080, 960, 540,
     qv_bilinear, 0, 0xbfbefb4ed30f77bfull},
    {"gray bilinear halving odd", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 1922, 38, 961, 19, qv_bilinear, 0,
     0x202c82715f3be93full},
    {"gray bilinear halving padded", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 1922, 38, 961, 19, qv_bilinear,
     13, 0x202c82715f3be93full},
    {"gray bilinear halving narrow", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 34, 10, 17, 5, qv_bilinear, 3,
     0xefca1f871e3c4252ull},
    {"gray bilinear halving to one row", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 16, 2, 8, 1, qv_bilinear, 0,
     0x576fb90d38d0018cull},
    {"gray bilinear one row", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 20, 1, 10, 1, qv_bilinear, 0,
     0x2c6f0c53e44af26cull},
    {"gray bilinear near halving accurate rounding", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 1921, 21, 960,
     10, qv_bilinear | qv_accurate_rnd, 0, 0xf235c478742dcb39ull},
    {"gray bicubic halving", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 1922, 38, 961, 19, qv_bicubic, 0,
     0x0f4cb13e79310444ull},
    {"gray lanczos halving", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 1922, 38, 961, 19, qv_lanczos, 0,
     0x349fb37a5d63e6a6ull},
    {"gray gauss halving", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 1922, 38, 961, 19, qv_gauss, 0,
     0xab7a41c27217dc7full},
    {"gray area halving", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 1922, 38, 961, 19, qv_area, 0,
     0xeeaf3bc1be3021d4ull},
    {"gray spline halving", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 1922, 38, 961, 19, qv_spline, 0,
     0x06321b72322556f8ull},
    {"gray bilinear near halving", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 1921, 21, 960, 10, qv_bilinear, 0,
     0xf235c478742dcb39ull},
    {"gray lanczos third", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 1920, 30, 640, 10, qv_lanczos, 0,
     0xb9f63dc06e35ae06ull},
    {"gray lanczos 2.5 to 1", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 1920, 30, 768, 12, qv_lanczos, 0,
     0x7200e0c77a0d6f0full},
    {"gray gauss third", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 1920, 30, 640, 10, qv_gauss, 0,
     0x682eac47b720af7dull},
    {"gray bilinear third", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 1920, 30, 640, 10, qv_bilinear, 0,
     0xc091c40e011c9e17ull},
    {"gray bilinear doubling", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 301, 7, 602, 14, qv_bilinear, 5,
     0x2c869ba8762988e3ull},
    {"gray bicubic 1080p to 960x540", PIX_FMT_GRAY8, PIX_FMT_GRAY8, 1920, 1080, 960, 540,
     qv_bicubic, 0, 0x5c8fb5146c6eaa50ull},
    {"yuv420p bilinear halving", PIX_FMT_YUV420P, PIX_FMT_YUV420P, 1920, 64, 960, 32, qv_bilinear,
     0, 0x3d57b078b3847191ull},
    {"yuv420p bilinear halving odd padded", PIX_FMT_YUV420P, PIX_FMT_YUV420P, 1922, 38, 961, 19,
     qv_bilinear, 7, 0xc3c9f142bf1a23ceull},
    {"yuv420p bicubic halving", PIX_FMT_YUV420P, PIX_FMT_YUV420P, 642, 30, 321, 15, qv_bicubic, 0,
     0x7a0f6b92129c0f1cull},
    {"yuv420p to nv12 bilinear halving", PIX_FMT_YUV420P, PIX_FMT_NV12, 66, 10, 33, 5, qv_bilinear,
     0, 0xddddeaa4eafe6fecull},
    {"nv12 to yuv420p bilinear halving", PIX_FMT_NV12, PIX_FMT_YUV420P, 68, 12, 34, 6, qv_bilinear,
     0, 0x374a2ba72df33b50ull},
};

// The sums record exact output bytes, so a change in rounding, coefficients or saturation shows up
// even when the picture looks the same. Replace a sum only when the new output is intended.
TEST(ScalerPins, PicturesReproduceTheirChecksums) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The seed uses sizes but not flags, formats or padding; for 1922 x 38 to 961 it is 251782 +
    // 266 + 961 = 253009. std::mt19937 yields the same sequence on any conforming library. Another
    // formula would change the input and invalidate the stored sums.
    std::mt19937 rng(static_cast<uint32_t>(c.sw * 131 + c.sh * 7 + c.dw));
    ScalerPicture src(c.format_in, c.sw, c.sh, c.pad), dst(c.format_out, c.dw, c.dh, c.pad);
    // Random content comes first, since the next step overwrites part of it: in the first row of
    // plane 0 every third byte becomes 0 or 255 in turn, so byte 0 is 0, byte 3 is 255 and byte 6
    // is 0 again.
    src.FillRandom(rng);
    // Full-range ends make the negative lobes overshoot and saturate.
    for (int x = 0; x < src.RowBytes(0); x += 3) src.Row(0, 0)[x] = (x / 3) % 2 ? 255 : 0;
    Context ctx = Create(c.sw, c.sh, c.format_in, c.dw, c.dh, c.format_out, c.flags);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(RunWhole(ctx.get(), src, dst), c.dh);
    // Checked apart from the sum, which covers picture samples only and would not notice a write
    // into padding or guard rows.
    EXPECT_TRUE(dst.OnlyPictureWritten());
    // One running hash is carried through the planes in order, so exchanged planes change the sum
    // too. Formats with fewer than three planes skip the absent ones.
    uint64_t h = kFnvStart;
    for (int p = 0; p < 3; ++p)
      if (dst.HasPlane(p)) h = Fnv(h, dst.Samples(p));
    // On a mismatch the message prints the new sum and the horizontal and vertical tap counts,
    // which tell whether the filter changed its size or only its values.
    EXPECT_EQ(h, c.sum) << "    " << Hex(h) << ",  taps h " << ctx->h_luma_taps << "/"
                        << ctx->h_chroma_taps << " v " << ctx->v_luma_taps << "/"
                        << ctx->v_chroma_taps;
  }
}

}  // namespace scaler_pins_test
