// Planar YUV to 4:2:0 kernels, against a scalar reference written from the
// chroma rules: which source samples feed each destination sample, how
// they are combined, and where the pair lands.
#include <gtest/gtest.h>

#include <cstdint>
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
  int band;            // image rows per call
  int chroma_rows_in;  // source chroma rows read per plane
  int alignment;       // smallest width
};

const Geometry kYuv420 = {"YUV420", 2, 2, 2, 1, 2};
const Geometry kYuv444 = {"YUV444", 1, 1, 2, 2, 2};
const Geometry kYuv422 = {"YUV422", 2, 1, 2, 2, 2};
const Geometry kYuv440 = {"YUV440", 1, 2, 2, 1, 2};
const Geometry kYuv411 = {"YUV411", 4, 1, 2, 2, 4};
const Geometry kYuv9 = {"YUV9", 4, 4, 4, 1, 4};
const Geometry kYuv410 = {"YUV410", 4, 2, 2, 1, 4};

enum class Place { kPlanar, kUV, kVU };

// The samples of one chroma plane (rows c0, c1 of the band) that feed
// destination column k.
std::vector<int> Feeding(const Geometry& g, const Plane& chroma, int k) {
  auto at = [&](int row, int x) { return static_cast<int>(chroma.At(row, x)); };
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
      return {at(0, k / 2), at(1, k / 2)};
    default:  // YUV9, YUV410: the quarter-width sample
      return {at(0, k / 2)};
  }
}

// "default": the mean rounded half up, written out per count.
int KeepRange(const std::vector<int>& s) {
  switch (s.size()) {
    case 1:
      return s[0];
    case 2:
      return (s[0] + s[1] + 1) >> 1;
    default:
      return (s[0] + s[1] + s[2] + s[3] + 2) >> 2;
  }
}

struct PlanarKernelCase {
  const char* name;
  ScaleConvertRowFunc kernel;
  const Geometry* geometry;
  Place place;
};

const PlanarKernelCase kDefaultKernels[] = {
    {"YUV444_to_YUV420", algutils::Cvt_YUV444_to_YUV420_default, &kYuv444, Place::kPlanar},
    {"YUV422_to_YUV420", algutils::Cvt_YUV422_to_YUV420_default, &kYuv422, Place::kPlanar},
    {"YUV440_to_YUV420", algutils::Cvt_YUV440_to_YUV420_default, &kYuv440, Place::kPlanar},
    {"YUV411_to_YUV420", algutils::Cvt_YUV411_to_YUV420_default, &kYuv411, Place::kPlanar},
    {"YUV9_to_YUV420", algutils::Cvt_YUV9_to_YUV420_default, &kYuv9, Place::kPlanar},
    {"YUV410_to_YUV420", algutils::Cvt_YUV410_to_YUV420_default, &kYuv410, Place::kPlanar},
    {"YUV420_to_YUV420SP", algutils::Cvt_YUV420_to_YUV420SP_default, &kYuv420, Place::kUV},
    {"YUV420_to_YUV420SP_VU", algutils::Cvt_YUV420_to_YUV420SP_VU_default, &kYuv420, Place::kVU},
    {"YUV444_to_YUV420SP", algutils::Cvt_YUV444_to_YUV420SP_default, &kYuv444, Place::kUV},
    {"YUV444_to_YUV420SP_VU", algutils::Cvt_YUV444_to_YUV420SP_VU_default, &kYuv444, Place::kVU},
    {"YUV422_to_YUV420SP", algutils::Cvt_YUV422_to_YUV420SP_default, &kYuv422, Place::kUV},
    {"YUV422_to_YUV420SP_VU", algutils::Cvt_YUV422_to_YUV420SP_VU_default, &kYuv422, Place::kVU},
    {"YUV440_to_YUV420SP", algutils::Cvt_YUV440_to_YUV420SP_default, &kYuv440, Place::kUV},
    {"YUV440_to_YUV420SP_VU", algutils::Cvt_YUV440_to_YUV420SP_VU_default, &kYuv440, Place::kVU},
    {"YUV411_to_YUV420SP", algutils::Cvt_YUV411_to_YUV420SP_default, &kYuv411, Place::kUV},
    {"YUV411_to_YUV420SP_VU", algutils::Cvt_YUV411_to_YUV420SP_VU_default, &kYuv411, Place::kVU},
    {"YUV9_to_YUV420SP", algutils::Cvt_YUV9_to_YUV420SP_default, &kYuv9, Place::kUV},
    {"YUV9_to_YUV420SP_VU", algutils::Cvt_YUV9_to_YUV420SP_VU_default, &kYuv9, Place::kVU},
    {"YUV410_to_YUV420SP", algutils::Cvt_YUV410_to_YUV420SP_default, &kYuv410, Place::kUV},
    {"YUV410_to_YUV420SP_VU", algutils::Cvt_YUV410_to_YUV420SP_VU_default, &kYuv410, Place::kVU},
};

// Source planes Y, U, V of one band.
std::vector<Plane> SourceBand(const Geometry& g, int width) {
  return {SourcePlane(g.band, width), SourcePlane(g.chroma_rows_in, width / g.chroma_wdiv),
          SourcePlane(g.chroma_rows_in, width / g.chroma_wdiv)};
}

std::vector<Plane> DestinationBand(const Geometry& g, Place place, int width) {
  const int chroma_rows = g.band / 2;
  if (place == Place::kPlanar)
    return {DestinationPlane(g.band, width), DestinationPlane(chroma_rows, width / 2),
            DestinationPlane(chroma_rows, width / 2)};
  return {DestinationPlane(g.band, width), DestinationPlane(chroma_rows, width)};
}

// (U, V) of destination chroma row r, column k, read back by placement.
std::pair<int, int> ChromaAt(const std::vector<Plane>& dst, Place place, int r, int k) {
  switch (place) {
    case Place::kPlanar:
      return {dst[1].At(r, k), dst[2].At(r, k)};
    case Place::kUV:
      return {dst[1].At(r, 2 * k), dst[1].At(r, 2 * k + 1)};
    default:
      return {dst[1].At(r, 2 * k + 1), dst[1].At(r, 2 * k)};
  }
}

template <class LumaRule, class ChromaRule>
void ExpectBandMatches(const PlanarKernelCase& c, int width, const std::vector<Plane>& src,
                       const std::vector<Plane>& dst, LumaRule luma, ChromaRule chroma) {
  const Geometry& g = *c.geometry;
  for (int r = 0; r < g.band; ++r)
    for (int x = 0; x < width; ++x)
      ASSERT_EQ(dst[0].At(r, x), luma(src[0].At(r, x))) << "luma " << r << "," << x;
  for (int r = 0; r < g.band / 2; ++r) {
    for (int k = 0; k < width / 2; ++k) {
      const auto got = ChromaAt(dst, c.place, r, k);
      ASSERT_EQ(got.first, chroma(Feeding(g, src[1], k))) << "U " << r << "," << k;
      ASSERT_EQ(got.second, chroma(Feeding(g, src[2], k))) << "V " << r << "," << k;
    }
  }
  ExpectGuardsIntact(dst);
}

TEST(ScaleConvertYuvPlanar, DefaultKernelsAgainstTheChromaRules) {
  const unsigned seed = 105;
  std::mt19937 rng(seed);
  for (const PlanarKernelCase& c : kDefaultKernels) {
    const Geometry& g = *c.geometry;
    for (int width = g.alignment; width <= 66; width += g.alignment) {
      SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width) + " " + SeedText(seed));
      std::vector<Plane> src = SourceBand(g, width);
      for (Plane& plane : src) plane.Randomize(rng);
      std::vector<Plane> dst = DestinationBand(g, c.place, width);
      KernelCall(src, dst).Run(c.kernel, width);
      ExpectBandMatches(
          c, width, src, dst, [](int y) { return y; }, KeepRange);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(ScaleConvertYuvPlanar, NamedChromaValues) {
  // YUV444 rows (10, 11) and (12, 14): (10 + 11 + 12 + 14 + 2) >> 2 = 12.
  {
    std::vector<Plane> src = SourceBand(kYuv444, 2);
    src[1].At(0, 0) = 10, src[1].At(0, 1) = 11, src[1].At(1, 0) = 12, src[1].At(1, 1) = 14;
    std::vector<Plane> dst = DestinationBand(kYuv444, Place::kUV, 2);
    KernelCall(src, dst).Run(algutils::Cvt_YUV444_to_YUV420SP_default, 2);
    EXPECT_EQ(dst[1].At(0, 0), 12);
  }
  // YUV422 vertical pairs: (1, 2) rounds half up to 2, (1, 1) stays 1.
  {
    std::vector<Plane> src = SourceBand(kYuv422, 2);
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

TEST(ScaleConvertYuvPlanar, EmptyWidthsWriteNothing) {
  for (const PlanarKernelCase& c : kDefaultKernels) {
    SCOPED_TRACE(c.name);
    std::vector<Plane> src = SourceBand(*c.geometry, c.geometry->alignment);
    std::vector<Plane> dst = DestinationBand(*c.geometry, c.place, c.geometry->alignment);
    KernelCall call(src, dst);
    call.Run(c.kernel, 0);
    call.Run(c.kernel, -4);
    for (const Plane& plane : dst)
      EXPECT_EQ(plane.data, std::vector<uint8_t>(plane.data.size(), kGuard));
  }
}

}  // namespace scale_convert_planar_test
