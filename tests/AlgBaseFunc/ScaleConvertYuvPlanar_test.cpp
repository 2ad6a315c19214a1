// Planar YUV to 4:2:0 kernels, against a scalar reference written from the
// chroma rules: which source samples feed each destination sample, how
// they are combined, and where the pair lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "algutils/ScaleConvertKernels.h"
#include "scale_convert_fixture.h"

namespace scale_convert_planar_test {

using namespace scale_convert_test;
using algutils::ScaleConvertRowFunc;

// Source chroma geometry: the chroma plane's divisors and how many rows a
// band reads and writes.
struct Geometry {
  const char* word;
  int chroma_wdiv, chroma_hdiv;
  // Also fixes the destination chroma rows at band / 2, so it has to be even.
  int band;            // image rows per call
  // Equal to band / chroma_hdiv in each geometry below: 2 / 1 = 2 for YUV422, 4 / 4 = 1 for YUV9.
  // Feeding reads chroma row 1 just for the geometries that have 2 here.
  int chroma_rows_in;  // source chroma rows read per plane
  // A multiple of both 2 and chroma_wdiv, so that width / 2 and width / chroma_wdiv leave no
  // remainder. The width sweep also uses it as its step.
  int alignment;       // smallest width
};

// The kernel table keeps pointers to these objects, so they must outlive it; namespace scope gives
// them static storage.
const Geometry kYuv420 = {"YUV420", 2, 2, 2, 1, 2};
const Geometry kYuv444 = {"YUV444", 1, 1, 2, 2, 2};
const Geometry kYuv422 = {"YUV422", 2, 1, 2, 2, 2};
const Geometry kYuv440 = {"YUV440", 1, 2, 2, 1, 2};
const Geometry kYuv411 = {"YUV411", 4, 1, 2, 2, 4};
// One source chroma row spans four luma rows here, hence the four-row band and two destination
// chroma rows fed from the same source row.
const Geometry kYuv9 = {"YUV9", 4, 4, 4, 1, 4};
const Geometry kYuv410 = {"YUV410", 4, 2, 2, 1, 4};

// Destination chroma layout: two planes of width / 2 samples, or one plane of width bytes holding
// pairs with U first or V first.
enum class Place { kPlanar, kUV, kVU };

// The samples of one chroma plane (rows c0, c1 of the band) that feed
// destination column k.
std::vector<int> Feeding(const Geometry& g, const Plane& chroma, int k) {
  // Widened to int here so that the callers can add samples without byte arithmetic and the braced
  // lists below need no casts.
  auto at = [&](int row, int x) { return static_cast<int>(chroma.At(row, x)); };
  // The two divisors form a two-digit key: YUV422 with 2 and 1 gives 21. YUV9 gives 44 and YUV410
  // gives 42, and both land in the default branch because they differ in band height, not in which
  // sample feeds a column.
  switch (g.chroma_wdiv * 10 + g.chroma_hdiv) {
    case 22:  // YUV420
      return {at(0, k)};
    case 11:  // YUV444: the 2 x 2 block
      return {at(0, 2 * k), at(0, 2 * k + 1), at(1, 2 * k), at(1, 2 * k + 1)};
    case 21:  // YUV422: the vertical pair
      return {at(0, k), at(1, k)};
    case 12:  // YUV440: the horizontal pair
      return {at(0, 2 * k), at(0, 2 * k + 1)};
    case 41:  // YUV411: the vertical pair of the quarter-width column
      // A quarter-width sample covers four luma columns, which is two destination chroma columns.
      // At width 8, k = 0, 1, 2, 3 reads source columns 0, 0, 1, 1.
      return {at(0, k / 2), at(1, k / 2)};
    default:  // YUV9, YUV410: the quarter-width sample
      return {at(0, k / 2)};
  }
}

// The suffix of the kernel name: samples keep their range, go from full range to video range, or
// go from video range to full range.
enum class Mode { kDefault, kFromJpeg, kToJpeg };

// "default": the mean rounded half up, written out per count.
int KeepRange(const std::vector<int>& s) {
  // Feeding yields 1, 2 or 4 samples. The last branch indexes s[3], so a vector of any other size
  // must not reach it.
  switch (s.size()) {
    case 1:
      return s[0];
    case 2:
      return (s[0] + s[1] + 1) >> 1;
    default:
      return (s[0] + s[1] + s[2] + s[3] + 2) >> 2;
  }
}

// The range maps as fixed-point formulas per sample count, with the bound
// tests on the raw value or sum first.
int LumaMap(Mode mode, int y) {
  // 14071 / 16384 is about 219 / 255, and 270336 is 16.5 * 16384: the offset 16 plus a half for
  // rounding. For y = 255 the sum is 3858441, and the shift gives 235.
  switch (mode) {
    case Mode::kFromJpeg:
      return (y * 14071 + 270336) >> 14;
    case Mode::kToJpeg:
      // Without the two tests the formula leaves the byte range: y = 236 would give 256 and y = 15
      // would give -1.
      if (y > 235) return 255;
      if (y < 16) return 0;
      // 19077 / 16384 is about 255 / 219. The constant 297040 is 16 * 19077 - 8192, so it removes
      // the offset 16 and adds a half in one step. For y = 17 the difference is 27269, which
      // shifts down to 1.
      return (y * 19077 - 297040) >> 14;
    default:
      return y;
  }
}

// Maps the sum of the samples rather than their mean, so averaging and range scaling share a
// single rounding. The shift grows by one for each doubling of the count, which does the division
// by n.
int ChromaMap(Mode mode, const std::vector<int>& samples) {
  int s = 0;
  for (int c : samples) s += c;
  const size_t n = samples.size();
  switch (mode) {
    case Mode::kFromJpeg:
      // 1799 / 2048 is about 224 / 255, and each constant is 16.5 shifted left by that branch's
      // shift. The samples 0 and 1 give (1799 + 67584) >> 12 = 16, while rounding their mean to 1
      // first would give (1799 + 33792) >> 11 = 17.
      return n == 1   ? (s * 1799 + 33792) >> 11
             : n == 2 ? (s * 1799 + 67584) >> 12
                      : (s * 1799 + 135168) >> 13;
    case Mode::kToJpeg:
      // Bounds are 240 and 16 times the sample count, tested on the sum before scaling. 4663 /
      // 4096 is about 255 / 224, and 72560 is 16 * 4663 - 2048, with 145120 and 290240 its double
      // and quadruple. A pair sum of 481 would come out as 256 without the upper test.
      if (n == 1) return s > 240 ? 255 : s < 16 ? 0 : (s * 4663 - 72560) >> 12;
      if (n == 2) return s > 480 ? 255 : s < 32 ? 0 : (s * 4663 - 145120) >> 13;
      return s > 960 ? 255 : s < 64 ? 0 : (s * 4663 - 290240) >> 14;
    default:
      return KeepRange(samples);
  }
}

// One row of the kernel table: the function under test together with what the reference needs to
// predict its output.
struct PlanarKernelCase {
  // Source, destination and mode joined by underscores, such as "YUV9_to_YUV420_from_jpeg".
  // KernelForCount and the quarter-width test look kernels up by this exact text.
  const char* name;
  ScaleConvertRowFunc kernel;
  const Geometry* geometry;
  Place place;
  Mode mode;
};

// Expands to three table entries, one per mode. The name and the function are built from the same
// tokens, so a trace message names the kernel that ran; the mode is spelled out separately and has
// to agree with the suffix.
#define PLANAR_TEST_KERNELS(src, dst, geometry, place)                                       \
  {#src "_to_" #dst "_default", algutils::Cvt_##src##_to_##dst##_default, &geometry, place,  \
   Mode::kDefault},                                                                          \
      {#src "_to_" #dst "_from_jpeg", algutils::Cvt_##src##_to_##dst##_from_jpeg, &geometry, \
       place, Mode::kFromJpeg},                                                              \
  {                                                                                          \
#src "_to_" #dst "_to_jpeg", algutils::Cvt_##src##_to_##dst##_to_jpeg, &geometry, place, \
        Mode::kToJpeg                                                                        \
  }

// Twenty source and destination pairs in three modes, 60 kernels. The first entry doubles as the
// fallback of KernelForCount, so the table must not be empty.
const PlanarKernelCase kPlanarKernels[] = {
    PLANAR_TEST_KERNELS(YUV444, YUV420, kYuv444, Place::kPlanar),
    PLANAR_TEST_KERNELS(YUV422, YUV420, kYuv422, Place::kPlanar),
    PLANAR_TEST_KERNELS(YUV440, YUV420, kYuv440, Place::kPlanar),
    PLANAR_TEST_KERNELS(YUV411, YUV420, kYuv411, Place::kPlanar),
    PLANAR_TEST_KERNELS(YUV9, YUV420, kYuv9, Place::kPlanar),
    PLANAR_TEST_KERNELS(YUV410, YUV420, kYuv410, Place::kPlanar),
    PLANAR_TEST_KERNELS(YUV420, YUV420SP, kYuv420, Place::kUV),
    PLANAR_TEST_KERNELS(YUV420, YUV420SP_VU, kYuv420, Place::kVU),
    PLANAR_TEST_KERNELS(YUV444, YUV420SP, kYuv444, Place::kUV),
    PLANAR_TEST_KERNELS(YUV444, YUV420SP_VU, kYuv444, Place::kVU),
    PLANAR_TEST_KERNELS(YUV422, YUV420SP, kYuv422, Place::kUV),
    PLANAR_TEST_KERNELS(YUV422, YUV420SP_VU, kYuv422, Place::kVU),
    PLANAR_TEST_KERNELS(YUV440, YUV420SP, kYuv440, Place::kUV),
    PLANAR_TEST_KERNELS(YUV440, YUV420SP_VU, kYuv440, Place::kVU),
    PLANAR_TEST_KERNELS(YUV411, YUV420SP, kYuv411, Place::kUV),
    PLANAR_TEST_KERNELS(YUV411, YUV420SP_VU, kYuv411, Place::kVU),
    PLANAR_TEST_KERNELS(YUV9, YUV420SP, kYuv9, Place::kUV),
    PLANAR_TEST_KERNELS(YUV9, YUV420SP_VU, kYuv9, Place::kVU),
    PLANAR_TEST_KERNELS(YUV410, YUV420SP, kYuv410, Place::kUV),
    PLANAR_TEST_KERNELS(YUV410, YUV420SP_VU, kYuv410, Place::kVU),
};

#undef PLANAR_TEST_KERNELS

// Source planes Y, U, V of one band.
std::vector<Plane> SourceBand(const Geometry& g, int width) {
  // Index 0 is Y, 1 is U and 2 is V, the order that Feeding's callers rely on. The width must be a
  // multiple of chroma_wdiv, or the division drops the last chroma column.
  return {SourcePlane(g.band, width), SourcePlane(g.chroma_rows_in, width / g.chroma_wdiv),
          SourcePlane(g.chroma_rows_in, width / g.chroma_wdiv)};
}

std::vector<Plane> DestinationBand(const Geometry& g, Place place, int width) {
  // Two rows for the four-row YUV9 band, one row for the others.
  const int chroma_rows = g.band / 2;
  if (place == Place::kPlanar)
    return {DestinationPlane(g.band, width), DestinationPlane(chroma_rows, width / 2),
            DestinationPlane(chroma_rows, width / 2)};
  // Semi-planar output has two planes, not three: width / 2 pairs take width bytes in each chroma
  // row.
  return {DestinationPlane(g.band, width), DestinationPlane(chroma_rows, width)};
}

// (U, V) of destination chroma row r, column k, read back by placement.
std::pair<int, int> ChromaAt(const std::vector<Plane>& dst, Place place, int r, int k) {
  // Returns U first whatever the storage order, so comparisons need no knowledge of the layout.
  // For kVU the pair at bytes 2k and 2k + 1 is read in reverse.
  switch (place) {
    case Place::kPlanar:
      return {dst[1].At(r, k), dst[2].At(r, k)};
    case Place::kUV:
      return {dst[1].At(r, 2 * k), dst[1].At(r, 2 * k + 1)};
    default:
      return {dst[1].At(r, 2 * k + 1), dst[1].At(r, 2 * k)};
  }
}

// Checks a converted band sample by sample against two callables, one mapping a luma value and one
// mapping the list of samples that feed a chroma value. The ASSERT macros need a void function and
// leave only this one, so a caller that loops has to test HasFatalFailure itself.
template <class LumaRule, class ChromaRule>
void ExpectBandMatches(const PlanarKernelCase& c, int width, const std::vector<Plane>& src,
                       const std::vector<Plane>& dst, LumaRule luma, ChromaRule chroma) {
  const Geometry& g = *c.geometry;
  for (int r = 0; r < g.band; ++r)
    for (int x = 0; x < width; ++x)
      ASSERT_EQ(dst[0].At(r, x), luma(src[0].At(r, x))) << "luma " << r << "," << x;
  // Feeding takes no row argument: each destination chroma row of a band draws on the same source
  // samples. That matters for YUV9, where both rows must come out equal.
  for (int r = 0; r < g.band / 2; ++r) {
    for (int k = 0; k < width / 2; ++k) {
      const auto got = ChromaAt(dst, c.place, r, k);
      ASSERT_EQ(got.first, chroma(Feeding(g, src[1], k))) << "U " << r << "," << k;
      ASSERT_EQ(got.second, chroma(Feeding(g, src[2], k))) << "V " << r << "," << k;
    }
  }
  // Reached only when the samples matched, so a wrong value is reported before a write outside the
  // image.
  ExpectGuardsIntact(dst);
}

TEST(ScaleConvertYuvPlanar, EveryKernelAgainstTheSampleRules) {
  const unsigned seed = 105;
  // One generator serves the whole sweep, so the data of a case depends on the cases before it.
  // Reproducing a failure needs the loops run from the start with this seed.
  std::mt19937 rng(seed);
  for (const PlanarKernelCase& c : kPlanarKernels) {
    const Geometry& g = *c.geometry;
    // Widths grow by the smallest legal step, so the sweep covers multiples of 16 as well as the
    // widths between them, such as 64, 66 and 68 for the two-aligned sources.
    for (int width = g.alignment; width <= 68; width += g.alignment) {
      SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width) + " " + SeedText(seed));
      std::vector<Plane> src = SourceBand(g, width);
      for (Plane& plane : src) plane.Randomize(rng);
      std::vector<Plane> dst = DestinationBand(g, c.place, width);
      KernelCall(src, dst).Run(c.kernel, width);
      ExpectBandMatches(
          c, width, src, dst, [&](int y) { return LumaMap(c.mode, y); },
          [&](const std::vector<int>& samples) { return ChromaMap(c.mode, samples); });
      // Stops at the first bad kernel and width; otherwise the following cases would each add
      // their own failure.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(ScaleConvertYuvPlanar, NamedChromaValues) {
  // YUV444 rows (10, 11) and (12, 14): (10 + 11 + 12 + 14 + 2) >> 2 = 12.
  {
    std::vector<Plane> src = SourceBand(kYuv444, 2);
    // The sum 47 is not a multiple of 4: a truncated mean would be 11, so the expected 12 shows
    // that the rounding term is applied.
    src[1].At(0, 0) = 10, src[1].At(0, 1) = 11, src[1].At(1, 0) = 12, src[1].At(1, 1) = 14;
    std::vector<Plane> dst = DestinationBand(kYuv444, Place::kUV, 2);
    KernelCall(src, dst).Run(algutils::Cvt_YUV444_to_YUV420SP_default, 2);
    EXPECT_EQ(dst[1].At(0, 0), 12);
  }
  // YUV422 vertical pairs: (1, 2) rounds half up to 2, (1, 1) stays 1.
  {
    std::vector<Plane> src = SourceBand(kYuv422, 2);
    // U and V get different pairs, which also tells the two destination planes apart.
    src[1].At(0, 0) = 1, src[1].At(1, 0) = 2;
    src[2].At(0, 0) = 1, src[2].At(1, 0) = 1;
    std::vector<Plane> dst = DestinationBand(kYuv422, Place::kPlanar, 2);
    KernelCall(src, dst).Run(algutils::Cvt_YUV422_to_YUV420_default, 2);
    EXPECT_EQ(dst[1].At(0, 0), 2);
    EXPECT_EQ(dst[2].At(0, 0), 1);
  }
  // YUV420 to YUV420SP_VU: U (1, 2) and V (3, 4) give 3, 1, 4, 2.
  {
    std::vector<Plane> src = SourceBand(kYuv420, 4);
    // Four distinct values, so a swap of U and V or of the two columns changes the expected bytes.
    src[1].At(0, 0) = 1, src[1].At(0, 1) = 2, src[2].At(0, 0) = 3, src[2].At(0, 1) = 4;
    std::vector<Plane> dst = DestinationBand(kYuv420, Place::kVU, 4);
    KernelCall(src, dst).Run(algutils::Cvt_YUV420_to_YUV420SP_VU_default, 4);
    EXPECT_EQ(std::vector<uint8_t>(dst[1].Row(0), dst[1].Row(0) + 4),
              (std::vector<uint8_t>{3, 1, 4, 2}));
  }
  // YUV9: four luma rows copied; each chroma sample four times over the
  // two destination chroma rows.
  {
    std::vector<Plane> src = SourceBand(kYuv9, 8);
    // With x below 8, 10 * r + x is different at each position, so a repeated or misplaced luma
    // row shows up.
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 8; ++x) src[0].At(r, x) = static_cast<uint8_t>(10 * r + x);
    src[1].At(0, 0) = 50, src[1].At(0, 1) = 60, src[2].At(0, 0) = 70, src[2].At(0, 1) = 80;
    std::vector<Plane> dst = DestinationBand(kYuv9, Place::kPlanar, 8);
    KernelCall(src, dst).Run(algutils::Cvt_YUV9_to_YUV420_default, 8);
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 8; ++x) EXPECT_EQ(dst[0].At(r, x), 10 * r + x);
    for (int r = 0; r < 2; ++r) {
      EXPECT_EQ(std::vector<uint8_t>(dst[1].Row(r), dst[1].Row(r) + 4),
                (std::vector<uint8_t>{50, 50, 60, 60}));
      EXPECT_EQ(std::vector<uint8_t>(dst[2].Row(r), dst[2].Row(r) + 4),
                (std::vector<uint8_t>{70, 70, 80, 80}));
    }
    ExpectGuardsIntact(dst);
  }
}

// The kernel of `mode` that maps a chroma sum of n samples: YUV420 (one
// sample), YUV422 (the vertical pair), YUV444 (the 2 x 2 block).
const PlanarKernelCase& KernelForCount(Mode mode, int n) {
  // The names must match table entries exactly. A count other than 1 or 2 selects YUV444, which is
  // right only for 4.
  const char* source = n == 1   ? "YUV420_to_YUV420SP_"
                       : n == 2 ? "YUV422_to_YUV420_"
                                : "YUV444_to_YUV420_";
  const char* suffix = mode == Mode::kFromJpeg ? "from_jpeg"
                       : mode == Mode::kToJpeg ? "to_jpeg"
                                               : "default";
  for (const PlanarKernelCase& c : kPlanarKernels)
    if (std::string(c.name) == std::string(source) + suffix) return c;
  // A missing name is recorded as a non-fatal failure, and the first entry is returned because the
  // reference has to bind to something.
  ADD_FAILURE() << source << suffix;
  return kPlanarKernels[0];
}

// Converts one row of sums: destination chroma column k receives the map
// of sums[k], the samples spread as evenly as the bytes allow.
std::vector<int> MapSums(Mode mode, int n, const std::vector<int>& sums, int luma) {
  // Result layout: one mapped chroma value per entry of sums, then the mapped luma as an extra
  // last element. With a single sum, [0] is the chroma and [1] the luma. Each sum must lie in 0 ..
  // 255 * n and n must be 1, 2 or 4, or the samples do not fit in bytes or are not written.
  const PlanarKernelCase& c = KernelForCount(mode, n);
  const Geometry& g = *c.geometry;
  // Each destination chroma column covers two luma columns, so one column per sum needs twice as
  // many pixels.
  const int width = 2 * static_cast<int>(sums.size());
  std::vector<Plane> src = SourceBand(g, width);
  src[0].Fill(static_cast<uint8_t>(luma));
  for (size_t k = 0; k < sums.size(); ++k) {
    // The remainder goes one by one to the first samples: a sum of 7 over 4 becomes 2, 2, 2, 1. At
    // the top sum 255 * n the remainder is 0, so no sample passes 255.
    std::vector<int> parts(n, sums[k] / n);
    for (int i = 0; i < sums[k] % n; ++i) ++parts[i];
    // Where the n samples of column k lie in the source chroma rows.
    for (int p = 1; p <= 2; ++p) {
      if (n == 1) src[p].At(0, static_cast<int>(k)) = static_cast<uint8_t>(parts[0]);
      if (n == 2) {
        src[p].At(0, static_cast<int>(k)) = static_cast<uint8_t>(parts[0]);
        src[p].At(1, static_cast<int>(k)) = static_cast<uint8_t>(parts[1]);
      }
      // YUV444 keeps full-width chroma, so column k owns source columns 2k and 2k + 1 in both
      // rows.
      if (n == 4) {
        src[p].At(0, 2 * static_cast<int>(k)) = static_cast<uint8_t>(parts[0]);
        src[p].At(0, 2 * static_cast<int>(k) + 1) = static_cast<uint8_t>(parts[1]);
        src[p].At(1, 2 * static_cast<int>(k)) = static_cast<uint8_t>(parts[2]);
        src[p].At(1, 2 * static_cast<int>(k) + 1) = static_cast<uint8_t>(parts[3]);
      }
    }
  }
  std::vector<Plane> dst = DestinationBand(g, c.place, width);
  KernelCall(src, dst).Run(c.kernel, width);
  ExpectGuardsIntact(dst);
  std::vector<int> out;
  for (size_t k = 0; k < sums.size(); ++k) {
    const auto uv = ChromaAt(dst, c.place, 0, static_cast<int>(k));
    EXPECT_EQ(uv.first, uv.second) << k;  // U and V planes held the same sums
    out.push_back(uv.first);
  }
  // The luma plane was filled with a single value, so one sample stands for the plane.
  out.push_back(dst[0].At(0, 0));  // the luma last
  return out;
}

struct SumCase {
  Mode mode;
  std::vector<int> samples;
  int expected;
};

TEST(ScaleConvertYuvPlanar, RangeMapsOfSums) {
  // Values sit on and next to the bounds. In to_jpeg a pair sum of 31 or 32 gives 0 and 33 gives
  // 1; sums of 480 and above give 255.
  const SumCase chroma[] = {
      {Mode::kFromJpeg, {0}, 16},
      {Mode::kFromJpeg, {128}, 128},
      {Mode::kFromJpeg, {255}, 240},
      {Mode::kFromJpeg, {0, 1}, 16},  // a rounded mean of 1 mapped alone gives 17
      {Mode::kFromJpeg, {255, 255}, 240},
      {Mode::kFromJpeg, {128, 128, 128, 128}, 128},
      {Mode::kToJpeg, {16}, 0},
      {Mode::kToJpeg, {17}, 1},
      {Mode::kToJpeg, {239}, 254},
      {Mode::kToJpeg, {240}, 255},
      {Mode::kToJpeg, {241}, 255},
      {Mode::kToJpeg, {16, 15}, 0},
      {Mode::kToJpeg, {16, 16}, 0},
      {Mode::kToJpeg, {16, 17}, 1},
      {Mode::kToJpeg, {240, 241}, 255},
      {Mode::kToJpeg, {16, 16, 16, 15}, 0},
      {Mode::kToJpeg, {240, 240, 240, 240}, 255},
      {Mode::kToJpeg, {240, 240, 240, 241}, 255},
  };
  for (const SumCase& c : chroma) {
    const int n = static_cast<int>(c.samples.size());
    int sum = 0;
    for (int v : c.samples) sum += v;
    SCOPED_TRACE("n " + std::to_string(n) + " sum " + std::to_string(sum));
    // Only the sum reaches MapSums, which splits it again, so the order of the listed samples has
    // no effect.
    EXPECT_EQ(MapSums(c.mode, n, {sum}, 0)[0], c.expected);
  }
  const std::pair<int, int> from_luma[] = {{0, 16}, {1, 17}, {128, 126}, {255, 235}};
  // Index 1 is the luma that MapSums appends after the single chroma value; the 128 is just a
  // valid chroma sum.
  for (const auto& l : from_luma)
    EXPECT_EQ(MapSums(Mode::kFromJpeg, 1, {128}, l.first)[1], l.second);
  const std::pair<int, int> to_luma[] = {{15, 0},    {16, 0},    {17, 1},   {128, 130},
                                         {234, 254}, {235, 255}, {236, 255}};
  for (const auto& l : to_luma) EXPECT_EQ(MapSums(Mode::kToJpeg, 1, {128}, l.first)[1], l.second);
}

TEST(ScaleConvertYuvPlanar, EverySumAgainstTheRealMapAndTheFixedPointMap) {
  for (Mode mode : {Mode::kFromJpeg, Mode::kToJpeg}) {
    for (int n : {1, 2, 4}) {
      SCOPED_TRACE(std::string(mode == Mode::kFromJpeg ? "from_jpeg" : "to_jpeg") + " n " +
                   std::to_string(n));
      // All reachable sums, 0 to 255 * n, go through one call: 256, 511 or 1021 destination chroma
      // columns.
      std::vector<int> sums(255 * n + 1);
      for (int s = 0; s <= 255 * n; ++s) sums[s] = s;
      const std::vector<int> got = MapSums(mode, n, sums, 0);
      for (int s = 0; s <= 255 * n; ++s) {
        // The same split as in MapSums. The reference must match exactly here, and the real-valued
        // map below only within 1.
        std::vector<int> parts(n, s / n);
        for (int i = 0; i < s % n; ++i) ++parts[i];
        ASSERT_EQ(got[s], ChromaMap(mode, parts)) << s;
        const double mean = static_cast<double>(s) / n;
        const double real =
            mode == Mode::kFromJpeg ? 16 + mean * 224 / 255 : (mean - 16) * 255 / 224;
        // Clamped before rounding, because the to_jpeg line leaves the byte range at both ends: a
        // mean of 0 maps to about -18.2.
        const long rounded = std::lround(std::min(255.0, std::max(0.0, real)));
        ASSERT_LE(std::abs(got[s] - rounded), 1) << s;
      }
    }
  }
}

TEST(ScaleConvertYuvPlanar, QuarterWidthSourcesWithRangeMaps) {
  const PlanarKernelCase* yuv9 = nullptr;
  const PlanarKernelCase* yuv411_vu = nullptr;
  for (const PlanarKernelCase& c : kPlanarKernels) {
    if (std::string(c.name) == "YUV9_to_YUV420_from_jpeg") yuv9 = &c;
    if (std::string(c.name) == "YUV411_to_YUV420SP_VU_to_jpeg") yuv411_vu = &c;
  }
  // Both pointers are dereferenced below, so a renamed table entry has to end the test here.
  ASSERT_NE(yuv9, nullptr);
  ASSERT_NE(yuv411_vu, nullptr);
  // YUV9, W = 8: four luma rows mapped, each U sample mapped four times.
  {
    std::vector<Plane> src = SourceBand(kYuv9, 8);
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 8; ++x) src[0].At(r, x) = static_cast<uint8_t>(60 * r + x);
    // From full range, 0, 255, 128 and 1 map to 16, 240, 128 and 17, so the four source samples
    // stay distinguishable after the map.
    src[1].At(0, 0) = 0, src[1].At(0, 1) = 255, src[2].At(0, 0) = 128, src[2].At(0, 1) = 1;
    std::vector<Plane> dst = DestinationBand(kYuv9, Place::kPlanar, 8);
    KernelCall(src, dst).Run(yuv9->kernel, 8);
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(dst[0].At(r, x), LumaMap(Mode::kFromJpeg, 60 * r + x)) << r << "," << x;
    for (int r = 0; r < 2; ++r) {
      EXPECT_EQ(std::vector<uint8_t>(dst[1].Row(r), dst[1].Row(r) + 4),
                (std::vector<uint8_t>{16, 16, 240, 240}));
      EXPECT_EQ(std::vector<uint8_t>(dst[2].Row(r), dst[2].Row(r) + 4),
                (std::vector<uint8_t>{128, 128, 17, 17}));
    }
    ExpectGuardsIntact(dst);
  }
  // YUV411 to VU pairs: V, U, V, U at bytes 4j .. 4j + 3 from the vertical pair.
  {
    std::vector<Plane> src = SourceBand(kYuv411, 8);
    src[1].At(0, 0) = 16, src[1].At(1, 0) = 17;    // U sum 33: 1
    src[2].At(0, 0) = 240, src[2].At(1, 0) = 241;  // V sum 481: 255
    // U sum 200 gives (932600 - 145120) >> 13 = 96. V sum 31 is below 32 and gives 0.
    src[1].At(0, 1) = 100, src[1].At(1, 1) = 100;
    src[2].At(0, 1) = 16, src[2].At(1, 1) = 15;
    std::vector<Plane> dst = DestinationBand(kYuv411, Place::kVU, 8);
    KernelCall(src, dst).Run(yuv411_vu->kernel, 8);
    const int u1 = ChromaMap(Mode::kToJpeg, {100, 100});
    EXPECT_EQ(std::vector<uint8_t>(dst[1].Row(0), dst[1].Row(0) + 8),
              (std::vector<uint8_t>{255, 1, 255, 1, 0, static_cast<uint8_t>(u1), 0,
                                    static_cast<uint8_t>(u1)}));
    ExpectGuardsIntact(dst);
  }
}

TEST(ScaleConvertYuvPlanar, EmptyWidthsWriteNothing) {
  for (const PlanarKernelCase& c : kPlanarKernels) {
    SCOPED_TRACE(c.name);
    // Buffers of the smallest legal width give the kernels room they could write to, so a kernel
    // that treats 0 or a negative width as work leaves a trace.
    std::vector<Plane> src = SourceBand(*c.geometry, c.geometry->alignment);
    std::vector<Plane> dst = DestinationBand(*c.geometry, c.place, c.geometry->alignment);
    KernelCall call(src, dst);
    call.Run(c.kernel, 0);
    call.Run(c.kernel, -4);
    // Compares the whole buffer, image area included, which relies on DestinationPlane filling it
    // with kGuard.
    for (const Plane& plane : dst)
      EXPECT_EQ(plane.data, std::vector<uint8_t>(plane.data.size(), kGuard));
  }
}

}  // namespace scale_convert_planar_test
