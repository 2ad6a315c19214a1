// The scaler's horizontal filter: pictures scaled with every filter kind
// over wide and odd rows reproduce the checksums of the general tap loop,
// and the unrolled and NEON filters equal that loop on random rows,
// coefficients at the int16 ends and every tap count.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qv_test/fnv_checksum.h"
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_loop.h"
#include "scaler_fixture.h"

namespace scaler_hfilter_test {

using scaler_test::Context;
using scaler_test::Create;
using scaler_test::RunWhole;
using scaler_test::ScalerPicture;

using qv_test::Fnv;
using qv_test::Hex;
using qv_test::kFnvStart;

struct Case {
  const char* name;
  int sw, sh, dw, dh;
  uint32_t flags;
  uint64_t sum;  // of the three destination planes
};

// Few rows: the horizontal stage depends on the widths.
const Case kCases[] = {
    {"bilinear 1920 to 640", 1920, 12, 640, 6, qv_bilinear, 0xfc4f50ce43e87883ull},
    {"bilinear 1920 to 416", 1920, 12, 416, 6, qv_bilinear, 0xcb8b136df0530e58ull},
    {"bicubic 1920 to 640", 1920, 12, 640, 6, qv_bicubic, 0xa5ec77c9579ab84bull},
    {"bicubic 1920 to 1280", 1920, 12, 1280, 6, qv_bicubic, 0xea43923d668f323bull},
    {"lanczos 1920 to 960", 1920, 8, 960, 4, qv_lanczos, 0xcbd064531b9e7d2dull},
    {"area 1920 to 640", 1920, 8, 640, 4, qv_area, 0xde6be66718b69649ull},
    {"gauss 1280 to 720", 1280, 8, 720, 4, qv_gauss, 0x3d3f1ecd22abaea9ull},
    {"spline 1280 to 430", 1280, 8, 430, 4, qv_spline, 0x017e9453910d58f7ull},
    {"sinc 640 to 190", 640, 8, 190, 4, qv_sinc, 0x1810b6db0bbb582eull},
    {"experimental 640 to 300", 640, 8, 300, 4, qv_experimental, 0xa1f9dc20c07b5792ull},
    {"bicublin 998 to 333", 998, 8, 333, 4, qv_bicublin, 0xfa59cd29f494a2e2ull},
    {"bicubic up 61 to 203", 61, 9, 203, 13, qv_bicubic, 0x45f38daa4ad3c6a1ull},
    {"lanczos up 37 to 91", 37, 7, 91, 11, qv_lanczos, 0xcf63427a8d2844e8ull},
    {"lanczos 36 to 8", 36, 6, 8, 4, qv_lanczos, 0x17e67803f7e31e65ull},
    {"bilinear 27 to 9", 27, 6, 9, 4, qv_bilinear, 0xa1074f8495b4ee1eull},
};

TEST(ScalerHfilterChecksums, EveryFilterKindReproducesItsChecksum) {
  std::set<int> taps_seen;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(static_cast<uint32_t>(c.sw * 31 + c.dw));
    ScalerPicture src(PIX_FMT_YUV420P, c.sw, c.sh), dst(PIX_FMT_YUV420P, c.dw, c.dh);
    src.FillRandom(rng);
    // Full-range ends make the negative lobes overshoot and saturate.
    for (int x = 0; x < c.sw; x += 5) src.Row(0, 0)[x] = (x / 5) % 2 ? 255 : 0;
    Context ctx = Create(c.sw, c.sh, PIX_FMT_YUV420P, c.dw, c.dh, PIX_FMT_YUV420P, c.flags);
    ASSERT_NE(ctx, nullptr);
    taps_seen.insert(ctx->h_luma_taps);
    taps_seen.insert(ctx->h_chroma_taps);
    ASSERT_EQ(RunWhole(ctx.get(), src, dst), c.dh);
    uint64_t h = kFnvStart;
    for (int p = 0; p < 3; ++p) h = Fnv(h, dst.Samples(p));
    EXPECT_EQ(h, c.sum) << "    " << Hex(h) << ",  taps " << ctx->h_luma_taps << "/"
                        << ctx->h_chroma_taps;
  }
  // The NEON filter's own tap counts are among the cases.
  for (int taps : {4, 8, 12}) EXPECT_EQ(taps_seen.count(taps), 1u) << taps;
}

// Random rows, positions and coefficients (a tenth at the int16 ends, so
// sums leave the int16 range both ways) for every tap count 1 to 16 and
// widths around the four-output steps; the source row is exactly as long
// as the taps reach, so a read past it shows under the sanitizer.
TEST(ScalerHfilter, UnrolledAndNeonFiltersEqualTheGeneralLoop) {
  const unsigned seed = 9292;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255), weight(-9000, 20000), tenth(0, 9);
  for (int taps = 1; taps <= 16; ++taps)
    for (int width : {1, 3, 4, 5, 8, 13, 37}) {
      SCOPED_TRACE("taps " + std::to_string(taps) + " width " + std::to_string(width) + " seed " +
                   std::to_string(seed));
      const int src_width = taps + 23;
      std::vector<uint8_t> src(static_cast<size_t>(src_width));
      for (auto& b : src) b = static_cast<uint8_t>(byte(rng));
      std::vector<int16_t> pos(static_cast<size_t>(width)),
          coeff(static_cast<size_t>(width) * taps);
      std::uniform_int_distribution<int> at(0, src_width - taps);
      for (auto& p : pos) p = static_cast<int16_t>(at(rng));
      for (auto& k : coeff) {
        const int pick = tenth(rng);
        k = static_cast<int16_t>(pick == 0 ? 32767 : pick == 1 ? -32768 : weight(rng));
      }
      std::vector<int16_t> general(static_cast<size_t>(width) + 1, 0x7777), plain = general,
                                                                            neon = general;
      scaler_hfilter_general(general.data(), width, src.data(), coeff.data(), pos.data(), taps);
      scaler_hfilter(plain.data(), width, src.data(), coeff.data(), pos.data(), taps);
      scaler_hfilter_neon(neon.data(), width, src.data(), coeff.data(), pos.data(), taps);
      ASSERT_EQ(plain, general);
      ASSERT_EQ(neon, general);
    }
}

}  // namespace scaler_hfilter_test

namespace scaler_halving_test {

using scaler_test::Context;
using scaler_test::Create;

struct HalvingSet {
  const char* name;
  std::vector<int16_t> coeff;
  int byte_taps, byte_shift;  // the byte form expected
};

// Coefficient sets for the stretch, each against the general loop: byte
// forms with no, a left and a right scaling, and sets whose byte form would
// leave int16 (or has none) through the word path, saturating at the ends.
const HalvingSet kSets[] = {
    {"bilinear quarters", {2048, 6144, 6144, 2048}, 1, 0},
    {"one whole tap", {16384, 0, 0, 0}, 1, 7},
    {"sixty-fourths with a negative lobe", {192, -64, 64, 128}, 1, -1},
    {"two halves", {8192, 8192}, 1, 0},
    {"bytes whose sums leave int16", {127 * 128, 127 * 128, 127 * 128, 0}, 0, 0},
    {"int16 ends", {32767, -32768, 32767, 12}, 0, 0},
    {"eight taps", {-300, 1200, 5000, 4300, 4500, 1900, -900, 684}, 0, 0},
    {"twelve taps", {-30, 90, -400, 1500, 3300, 5000, 4900, 2400, -900, 600, -70, 4}, 0, 0},
    {"sixteen taps in 512ths",
     {512, 512, 1024, 1024, 1536, 1536, 1536, 1536, 1536, 1536, 1024, 1024, 512, 512, 512, 512},
     1,
     0},
    {"sixteen taps too heavy for bytes",
     {256, 512, 768, 1024, 1280, 1536, 1792, 2048, 2048, 1792, 1536, 1280, 1024, 768, 256, 256},
     0,
     0},
};

// Rows of `lead` outputs, a stretch of `run` halving outputs with the set,
// then `trail` outputs; the others have random positions and weights.
TEST(ScalerHalving, StretchIsFoundAndEqualsTheGeneralLoop) {
  const unsigned seed = 4242;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255), weight(-4000, 12000), pick(0, 9);
  for (const HalvingSet& set : kSets) {
    for (int run : {16, 17, 23, 40, 61}) {
      SCOPED_TRACE(std::string(set.name) + " run " + std::to_string(run) + " seed " +
                   std::to_string(seed));
      const int taps = static_cast<int>(set.coeff.size());
      const int lead = 3, trail = 2, width = lead + run + trail;
      const int base = 5;
      const int src_width = base + 2 * (run - 1) + taps + 7;
      std::uniform_int_distribution<int> at(0, src_width - taps);
      std::vector<int16_t> pos(static_cast<size_t>(width));
      std::vector<int16_t> coeff(static_cast<size_t>(width) * taps);
      for (int i = 0; i < width; ++i) {
        const bool in_run = i >= lead && i < lead + run;
        pos[i] = static_cast<int16_t>(in_run ? base + 2 * (i - lead) : at(rng));
        for (int t = 0; t < taps; ++t)
          coeff[static_cast<size_t>(i) * taps + t] =
              in_run ? set.coeff[t] : static_cast<int16_t>(weight(rng));
      }
      std::vector<uint8_t> src(static_cast<size_t>(src_width));
      for (auto& b : src) {
        const int p = pick(rng);
        b = static_cast<uint8_t>(p == 0 ? 255 : p == 1 ? 0 : byte(rng));
      }
      scaler_halving_t halving;
      scaler_find_halving(coeff.data(), pos.data(), width, taps, &halving);
      ASSERT_EQ(halving.first, lead);
      ASSERT_EQ(halving.end, lead + run);
      EXPECT_EQ(halving.byte_taps, set.byte_taps);
      if (set.byte_taps) {
        EXPECT_EQ(halving.byte_shift, set.byte_shift);
      }
      std::vector<int16_t> general(static_cast<size_t>(width) + 1, 0x7777), fast = general;
      scaler_hfilter_general(general.data(), width, src.data(), coeff.data(), pos.data(), taps);
      scaler_hfilter_neon(fast.data(), width, src.data(), coeff.data(), pos.data(), taps, &halving);
      ASSERT_EQ(fast, general);
    }
  }
}

// The scaler's own filters: exact halvings have a stretch over all but the
// folded borders, other ratios and long filters none.
TEST(ScalerHalving, FoundOnlyInHalvingFilters) {
  struct Shape {
    const char* name;
    int sw, dw;
    uint32_t flags;
    bool found;
    int byte_taps;
  };
  const Shape shapes[] = {
      {"bilinear 1920 to 960", 1920, 960, qv_bilinear, true, 1},
      {"bilinear 1922 to 961", 1922, 961, qv_bilinear, true, 1},
      {"bicubic 1920 to 960", 1920, 960, qv_bicubic, true, 0},
      {"lanczos 1920 to 960", 1920, 960, qv_lanczos, true, 0},
      {"spline 1920 to 960 (20 taps)", 1920, 960, qv_spline, false, 0},
      {"bilinear 1921 to 960", 1921, 960, qv_bilinear, false, 0},
      {"bilinear 1920 to 640", 1920, 640, qv_bilinear, false, 0},
      {"bilinear 640 to 1280", 640, 1280, qv_bilinear, false, 0},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    Context c = Create(s.sw, 4, PIX_FMT_GRAY8, s.dw, 2, PIX_FMT_GRAY8, s.flags);
    ASSERT_NE(c, nullptr);
    const scaler_halving_t& h = c->h_luma_halving;
    if (!s.found) {
      EXPECT_EQ(h.end - h.first, 0);
      continue;
    }
    EXPECT_LE(h.first, 4);
    EXPECT_GE(h.end, s.dw - 4);
    EXPECT_EQ(h.byte_taps, s.byte_taps);
  }
}

}  // namespace scaler_halving_test
