// The analysis steps of the X-ray screen: edge scans, the logo strip, its
// keypoints and descriptors, template matching and the brand choice, the
// synthetic brand logos, and the plain and NEON sums.
#include "subfunc_xray/xray_screen_analysis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "qv_test/xray_screen.h"

namespace subfunc_test {
namespace {

using namespace subfunc_xray;

// Checks the screen analysis step by step against numbers worked out by hand. Painted screens go
// through the edge scans and the strip resampling; flat strips and brand logos then feed
// keypoints, descriptors, templates, matching and the brand choice. ScreenPoints lends these later
// steps the vectors they fill through raw pointers. The plane made here is likewise only a view of
// the screen's pixels, so the screen has to outlive it.
XrayGreyPlane ScreenPlaneOf(const qv_test::XrayScreen& screen) {
  return {screen.plane().data(), screen.layout().width, screen.layout().height,
          screen.layout().width};
}

struct ScreenEdgeCase {
  const char* name;
  // By position: width, height, rows of the top bar, columns of each side bar, first row of the
  // bottom bar, image grey and bar grey. A first bar row equal to the height means no bottom bar.
  qv_test::XrayScreenLayout layout;
  int32_t bottom;
  int32_t top;
  int32_t left;
  // Last image column before the right bar: 640 - 10 - 1 = 629 for a bar ten columns wide. Without
  // a bar it is the width, as bottom is the height, while left and top are 0.
  int32_t right;
};

TEST(XrayScreenEdges, FindsTheBarsAroundTheImage) {
  const ScreenEdgeCase cases[] = {
      // The bottom edge is the row above the bar: the first row i that sees
      // the bar three rows down gives i + 2.
      {"bottom bar only", {640, 480, 0, 0, 418, 230, 30}, 417, 0, 0, 640},
      {"top and side bars", {640, 480, 20, 10, 418, 230, 30}, 417, 20, 10, 629},
      {"no bars", {640, 480, 0, 0, 480, 230, 30}, 480, 0, 0, 640},
      // A bar brighter than 190 on average is not the screen's bar.
      {"bright bar", {640, 480, 0, 0, 418, 230, 195}, 480, 0, 0, 640},
  };
  for (const ScreenEdgeCase& c : cases) {
    const qv_test::XrayScreen screen(c.layout);
    const XrayGreyPlane plane = ScreenPlaneOf(screen);
    const int32_t w = plane.width;
    const int32_t h = plane.height;
    // For 640 x 480 the scans start at row 384, row 96, column 128 and column 512. These lie in
    // the image area of each layout, clear of the bars.
    EXPECT_EQ(XrayFindBottomEdge(plane, 4 * h / 5, kXrayEdgeStep), c.bottom) << c.name;
    EXPECT_EQ(XrayFindTopEdge(plane, h / 5, kXrayEdgeStep), c.top) << c.name;
    EXPECT_EQ(XrayFindLeftEdge(plane, w / 5, kXrayEdgeStep), c.left) << c.name;
    EXPECT_EQ(XrayFindRightEdge(plane, 4 * w / 5, kXrayEdgeStep), c.right) << c.name;
  }
}

TEST(XrayScreenEdges, BarsOverTooFewSampledColumnsAreNoEdge) {
  qv_test::XrayScreenLayout layout;
  qv_test::XrayScreen screen(layout);
  // The bar covers 70 % of the width: under the 0.75 share of columns.
  screen.Fill(448, 418, 640, 480, 230);
  EXPECT_EQ(XrayFindBottomEdge(ScreenPlaneOf(screen), 384, kXrayEdgeStep), 480);
  // 85 % does.
  screen.Fill(544, 418, 640, 480, 30);
  // Columns 544 to 639 are dark again while 448 to 543 stay bright: 448 + 96 = 544 dark columns of
  // 640, enough for the bar to count.
  EXPECT_EQ(XrayFindBottomEdge(ScreenPlaneOf(screen), 384, kXrayEdgeStep), 417);
}

TEST(XrayScreenEdges, NarrowPicturesAndLateStarts) {
  std::vector<uint8_t> narrow(8 * 64, 200);
  const XrayGreyPlane thin{narrow.data(), 8, 64, 8};
  EXPECT_EQ(XrayFindLeftEdge(thin, 7, kXrayEdgeStep), 0);
  const qv_test::XrayScreen screen(qv_test::XrayScreenLayout{640, 480, 0, 10, 418, 230, 30});
  // The side bar covers columns 630 to 639. A start at 639 is already in it and gives the no-edge
  // value, the width; a start at 620 is still in the image and finds 629.
  EXPECT_EQ(XrayFindRightEdge(ScreenPlaneOf(screen), 639, kXrayEdgeStep), 640);
  EXPECT_EQ(XrayFindRightEdge(ScreenPlaneOf(screen), 620, kXrayEdgeStep), 629);
}

TEST(XrayScreenStrip, AShortBarReadsItsLastRowForTheLastStripRow) {
  // 62 bar rows under the edge row: strip row 63 falls on row H, which must
  // read row H - 1. The plane carries one more row that must not be read.
  qv_test::XrayScreen screen(qv_test::XrayScreenLayout{640, 480, 0, 0, 418, 230, 30});
  screen.Fill(0, 479, 640, 480, 77);
  std::vector<uint8_t> bytes = screen.plane();
  // Row 480 now exists in memory, but the plane still states 480 rows. A read past the end would
  // bring back 5, and the check on strip row 63 would show it.
  bytes.resize(bytes.size() + 640, 5);
  const XrayGreyPlane plane{bytes.data(), 640, 480, 640};
  std::vector<uint8_t> strip(kXrayStripBytes);
  XrayResampleStrip(plane, 417, strip.data());
  // Strip row n reads picture row 417 + n: row 0 is the last image row, row 1 the first bar row,
  // 418, row 62 is row 479, and row 63 is held at 479 too.
  EXPECT_EQ(strip[0], 230);
  EXPECT_EQ(strip[1 * 640 + 5], 30);
  EXPECT_EQ(strip[62 * 640 + 5], 77);
  EXPECT_EQ(strip[63 * 640 + 5], 77);
}

TEST(XrayScreenStrip, WidePicturesAreSampledEveryFewColumns) {
  std::vector<uint8_t> bytes(1280 * 200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 1280; ++x) bytes[y * 1280 + x] = static_cast<uint8_t>(x % 251);
  }
  std::vector<uint8_t> strip(kXrayStripBytes);
  XrayResampleStrip(XrayGreyPlane{bytes.data(), 1280, 200, 1280}, 100, strip.data());
  // 1280 / 640 gives a step of 2: strip column 300 reads column 600, grey 98, where an unscaled
  // read of column 300 would give 49.
  EXPECT_EQ(strip[10 * 640 + 300], 600 % 251);
  EXPECT_EQ(strip[10 * 640 + 639], 1278 % 251);
}

// Keypoint lists over vectors.
struct ScreenPoints {
  std::vector<int32_t> rows, columns, intensities;
  std::vector<uint8_t> descriptors;
  // Holds raw pointers into the vectors above. Growing a vector could leave them dangling, and a
  // copied ScreenPoints would still point at the buffers of its source.
  XrayKeypoints list;
  explicit ScreenPoints(int32_t capacity)
      : rows(capacity),
        columns(capacity),
        intensities(capacity),
        descriptors(static_cast<size_t>(capacity) * kXrayDescriptorBytes) {
    list = {0, capacity, rows.data(), columns.data(), intensities.data(), descriptors.data()};
  }
  void Add(int32_t r, int32_t c, int32_t v, uint64_t descriptor) {
    const int32_t i = list.count++;
    rows[i] = r;
    columns[i] = c;
    intensities[i] = v;
    std::memcpy(&descriptors[static_cast<size_t>(i) * kXrayDescriptorBytes], &descriptor, 8);
  }
};

// Takes keypoint coordinates, whose rows count up from the bottom of the strip while the bytes
// start at the top: with 64 rows, r = 20 lands in stored row 43. Neither r nor c is checked.
void ScreenSetStrip(std::vector<uint8_t>* strip, int32_t r, int32_t c, uint8_t value) {
  (*strip)[static_cast<size_t>(kXrayStripRows - 1 - r) * kXrayStripColumns + c] = value;
}

struct ScreenKeypointCase {
  int32_t r;
  int32_t c;
  int contrast;
  std::vector<std::pair<int32_t, int32_t>> expected;
};

// One odd pixel yields itself and the points three rows or columns away, five in all. Points too
// near the border are dropped: the spot at row 15 leaves only (18, 100), the one at column 625
// only (20, 622). A difference of 65 gives nothing, 66 gives all five.
TEST(XrayScreenKeypoints, KeepsContrastInsideTheBoundsRowThenColumn) {
  const ScreenKeypointCase cases[] = {
      {20, 100, 100, {{17, 100}, {20, 97}, {20, 100}, {20, 103}, {23, 100}}},
      {15, 100, 100, {{18, 100}}},
      {45, 100, 100, {{42, 100}, {45, 97}, {45, 100}, {45, 103}}},
      {20, 16, 100, {{20, 19}}},
      {20, 625, 100, {{20, 622}}},
      {20, 100, 65, {}},
      {20, 100, 66, {{17, 100}, {20, 97}, {20, 100}, {20, 103}, {23, 100}}},
  };
  for (const ScreenKeypointCase& c : cases) {
    std::vector<uint8_t> strip(kXrayStripBytes, 100);
    ScreenSetStrip(&strip, c.r, c.c, static_cast<uint8_t>(100 + c.contrast));
    ScreenPoints points(64);
    const int32_t count = XrayExtractKeypoints(strip.data(), &points.list);
    ASSERT_EQ(count, static_cast<int32_t>(c.expected.size())) << c.r << "," << c.c;
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_EQ(std::make_pair(points.rows[i], points.columns[i]), c.expected[i]) << i;
      const bool centre = points.rows[i] == c.r && points.columns[i] == c.c;
      EXPECT_EQ(points.intensities[i], centre ? 100 + c.contrast : 100);
    }
  }
}

TEST(XrayScreenKeypoints, StopsAtTheListCapacity) {
  std::vector<uint8_t> strip(kXrayStripBytes, 100);
  ScreenSetStrip(&strip, 20, 100, 220);
  ScreenPoints points(3);
  EXPECT_EQ(XrayExtractKeypoints(strip.data(), &points.list), 3);
}

TEST(XrayScreenDescriptors, PatternStartsWithTheKnownPairs) {
  const XrayPatternPair* pattern = XrayDescriptorPattern();
  const int second[4][2] = {{8, -5}, {6, 3}, {-7, 6}, {-2, 2}};
  const int first_columns[4] = {2, -1, -4, -10};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pattern[i].second_row, second[i][0]);
    EXPECT_EQ(pattern[i].second_column, second[i][1]);
    EXPECT_EQ(pattern[i].first_column, first_columns[i]);
  }
  // Descriptors read the strip at the keypoint plus these offsets. For outer points kept above,
  // row 17 - 17 = 0 and column 622 + 16 = 638 are still inside the strip.
  for (int i = 0; i < kXrayPatternPairs; ++i) {
    for (int v : {pattern[i].first_row, pattern[i].first_column, pattern[i].second_row,
                  pattern[i].second_column}) {
      EXPECT_GE(v, -17) << i;
      EXPECT_LE(v, 16) << i;
    }
  }
}

TEST(XrayScreenDescriptors, BitIGoesIntoByteIOver8EarliestPairHighest) {
  const XrayPatternPair* pattern = XrayDescriptorPattern();
  // Covers both ends of a byte and the step to the next: pair 7 is bit 0x01 of byte 0, pair 8 is
  // bit 0x80 of byte 1.
  for (const int pair : {0, 7, 8, 63}) {
    // A brighter second point makes the pair's bit 1; no other pair
    // compares these two points the same way.
    std::vector<uint8_t> strip(kXrayStripBytes, 100);
    const int32_t r = 30;
    const int32_t c = 300;
    ScreenSetStrip(&strip, r + pattern[pair].second_row, c + pattern[pair].second_column, 110);
    ScreenPoints points(1);
    points.Add(r, c, 100, 0);
    XrayComputeDescriptors(strip.data(), &points.list, 1);
    EXPECT_EQ(points.descriptors[pair / 8] & (0x80u >> (pair % 8)), 0x80u >> (pair % 8)) << pair;
    int bits = 0;
    for (int b = 0; b < kXrayDescriptorBytes; ++b)
      bits += __builtin_popcount(points.descriptors[b]);
    // Several pairs may share this second point, and each of them sets its bit. Pairs of equal
    // greys give 0, as do pairs with the bright pixel first, so the bit count must equal the
    // number of sharing pairs.
    int same_second = 0;
    for (int i = 0; i < kXrayPatternPairs; ++i) {
      same_second += pattern[i].second_row == pattern[pair].second_row &&
                     pattern[i].second_column == pattern[pair].second_column;
    }
    EXPECT_EQ(bits, same_second) << pair;
  }
}

TEST(XrayScreenDescriptors, TemplateLeavesTheLastKeypointOut) {
  std::vector<uint8_t> strip(kXrayStripBytes, 100);
  ScreenSetStrip(&strip, 20, 100, 220);
  ScreenPoints made(16);
  ASSERT_TRUE(XrayMakeTemplate(strip.data(), &made.list));
  // The spot yields five keypoints in row order; the last, (23, 100), is dropped, which leaves
  // (20, 103) at index 3.
  ASSERT_EQ(made.list.count, 4);
  EXPECT_EQ(made.rows[3], 20);
  EXPECT_EQ(made.columns[3], 103);
  ScreenPoints small(3);
  EXPECT_FALSE(XrayMakeTemplate(strip.data(), &small.list));
}

// A detector makes its brand templates in its own keypoint list, which holds
// whatever the last picture left there.
TEST(XrayScreenDescriptors, TemplateThroughAUsedListEqualsAFreshOne) {
  const std::vector<uint8_t> logo = XrayBrandLogo(3);
  ScreenPoints fresh(kXrayTemplateCapacity);
  ASSERT_TRUE(XrayMakeTemplate(logo.data(), &fresh.list));
  ASSERT_GT(fresh.list.count, 0);
  ScreenPoints used(kXrayKeypointCapacity);
  // Stale rows, descriptors with all bits set and a false count stand in for an earlier picture. A
  // descriptor bit that was set but not cleared would show up against the fresh template.
  std::fill(used.rows.begin(), used.rows.end(), 7);
  std::fill(used.descriptors.begin(), used.descriptors.end(), 0xFF);
  used.list.count = 1234;
  ScreenPoints made(kXrayTemplateCapacity);
  ASSERT_TRUE(XrayMakeTemplate(logo.data(), &used.list, &made.list));
  ASSERT_EQ(made.list.count, fresh.list.count);
  const size_t n = static_cast<size_t>(fresh.list.count);
  EXPECT_TRUE(std::equal(fresh.rows.begin(), fresh.rows.begin() + n, made.rows.begin()));
  EXPECT_TRUE(std::equal(fresh.columns.begin(), fresh.columns.begin() + n, made.columns.begin()));
  EXPECT_TRUE(std::equal(fresh.intensities.begin(), fresh.intensities.begin() + n,
                         made.intensities.begin()));
  EXPECT_TRUE(std::equal(fresh.descriptors.begin(),
                         fresh.descriptors.begin() + n * kXrayDescriptorBytes,
                         made.descriptors.begin()));
  ScreenPoints short_list(kXrayKeypointCapacity - 1);
  EXPECT_FALSE(XrayMakeTemplate(logo.data(), &short_list.list, &made.list));
}

struct ScreenMatchCase {
  const char* name;
  int32_t dr;
  int32_t dc;
  int32_t dv;
  int distance;
  bool matched;
};

// The limits are inclusive: up to 4 rows, 6 columns, 70 grey levels and 14 differing bits still
// match, and one more of any of them does not. Each case moves a single quantity.
TEST(XrayScreenMatch, WindowIntensityAndDistanceDecide) {
  const ScreenMatchCase cases[] = {
      {"same", 0, 0, 0, 0, true},          {"rows 4", 4, 0, 0, 0, true},
      {"rows -4", -4, 0, 0, 0, true},      {"rows 5", 5, 0, 0, 0, false},
      {"columns 6", 0, 6, 0, 0, true},     {"columns -7", 0, -7, 0, 0, false},
      {"intensity 70", 0, 0, 70, 0, true}, {"intensity -71", 0, 0, -71, 0, false},
      {"distance 14", 0, 0, 0, 14, true},  {"distance 15", 0, 0, 0, 15, false},
  };
  for (const ScreenMatchCase& c : cases) {
    // Two template keypoints that always match and one under test: the
    // recorded count is the matched number minus one.
    ScreenPoints brand(3);
    brand.Add(20, 100, 150, 0);
    brand.Add(30, 300, 150, ~0ull);
    brand.Add(40, 500, 150, 0);
    ScreenPoints found(8);
    found.Add(20, 100, 150, 0);
    found.Add(30, 300, 150, ~0ull);
    // (1 << 14) - 1 has its 14 low bits set, which against a descriptor of 0 is a distance of 14.
    found.Add(40 + c.dr, 500 + c.dc, 150 + c.dv, (1ull << c.distance) - 1);
    const XrayBrandMatch match = XrayMatchTemplate(found.list, brand.list);
    EXPECT_EQ(match.recorded, c.matched ? 2 : 1) << c.name;
    EXPECT_FLOAT_EQ(match.rate, (c.matched ? 2.0f : 1.0f) / 3.0f) << c.name;
  }
}

// The three candidates all lie inside the window, at distances 20, 3 and 30. The good one is in
// the middle, so taking the first or the last would fail. A single match is recorded as 0, none as
// -1.
TEST(XrayScreenMatch, SmallestDistanceOfTheWindowCounts) {
  ScreenPoints brand(1);
  brand.Add(20, 100, 150, 0);
  ScreenPoints found(4);
  found.Add(18, 97, 150, (1ull << 20) - 1);
  found.Add(20, 104, 150, (1ull << 3) - 1);
  found.Add(22, 99, 150, (1ull << 30) - 1);
  EXPECT_EQ(XrayMatchTemplate(found.list, brand.list).recorded, 0);
  found.list.count = 1;
  EXPECT_EQ(XrayMatchTemplate(found.list, brand.list).recorded, -1);
}

struct ScreenChoiceCase {
  const char* name;
  std::vector<XrayBrandMatch> matches;
  int chosen;
};

// A brand needs a count above 45 and a rate above the limit of its own index. A later brand
// replaces an earlier choice only when both count and rate are higher: 60 at 0.25 passes the limit
// of index 1 but does not displace 50 at 0.3.
TEST(XrayScreenMatch, BrandChoiceNeedsCountRateAndStrictGain) {
  const XrayBrandMatch none{0, 0.0f};
  const ScreenChoiceCase cases[] = {
      {"count 46", {{46, 0.22f}}, 0},
      {"count 45", {{45, 0.5f}}, -1},
      {"rate at index 0 threshold", {{50, 0.21f}}, -1},
      {"index 1 over 0.2", {none, {50, 0.201f}}, 1},
      {"index 3 needs 0.26", {none, none, none, {50, 0.259f}}, -1},
      {"index 3 over 0.26", {none, none, none, {50, 0.261f}}, 3},
      {"index 6 needs 0.21", {none, none, none, none, none, none, {50, 0.209f}}, -1},
      {"index 7 needs 0.35", {none, none, none, none, none, none, none, {50, 0.349f}}, -1},
      {"index 7 over 0.35", {none, none, none, none, none, none, none, {50, 0.351f}}, 7},
      {"index 8 needs 0.43", {none, none, none, none, none, none, none, none, {50, 0.429f}}, -1},
      {"index 8 over 0.43", {none, none, none, none, none, none, none, none, {50, 0.431f}}, 8},
      {"index 9 over 0.2", {none, none, none, none, none, none, none, none, none, {50, 0.21f}}, 9},
      {"equal counts keep the earlier", {{50, 0.3f}, {50, 0.4f}}, 0},
      {"more count but lower rate", {{50, 0.3f}, {60, 0.25f}}, 0},
      {"more count and rate", {{50, 0.3f}, {60, 0.35f}}, 1},
  };
  for (const ScreenChoiceCase& c : cases) {
    EXPECT_EQ(XrayChooseBrand(c.matches.data(), static_cast<int>(c.matches.size())), c.chosen)
        << c.name;
  }
}

TEST(XrayScreenMatch, EachLogoIsRecognisedAsItsOwnBrandOnly) {
  std::vector<ScreenPoints> templates;
  std::vector<std::vector<uint8_t>> logos;
  templates.reserve(kXrayBrandCount);
  for (int m = 0; m < kXrayBrandCount; ++m) {
    templates.emplace_back(kXrayTemplateCapacity);
    logos.push_back(XrayBrandLogo(m));
    ASSERT_TRUE(XrayMakeTemplate(logos.back().data(), &templates.back().list));
    EXPECT_GT(templates.back().list.count, 100) << m;
  }
  EXPECT_TRUE(XrayBrandLogo(10).empty());
  EXPECT_TRUE(XrayBrandLogo(-1).empty());
  // One keypoint list of the full capacity (megabytes); each extraction
  // starts it afresh.
  ScreenPoints found(kXrayKeypointCapacity);
  for (int m = 0; m < kXrayBrandCount; ++m) {
    const std::vector<uint8_t>& logo = logos[static_cast<size_t>(m)];
    const int32_t count = XrayExtractKeypoints(logo.data(), &found.list);
    // Leaves the last keypoint out, as template making does, so that a logo and its own template
    // hold the same points.
    found.list.count = count - 1;
    XrayComputeDescriptors(logo.data(), &found.list, count - 1);
    XrayBrandMatch matches[kXrayBrandCount];
    for (int t = 0; t < kXrayBrandCount; ++t) {
      matches[t] = XrayMatchTemplate(found.list, templates[t].list);
      if (t != m) {
        // 0.2 is the lowest rate limit in the choice cases above, so a foreign template below it
        // is not chosen whatever its count.
        EXPECT_LT(matches[t].rate, 0.2f) << m << " vs " << t;
      }
    }
    EXPECT_EQ(XrayChooseBrand(matches, kXrayBrandCount), m);
  }
}

// Plain and NEON variants on seeded random inputs of odd lengths.
TEST(XrayScreenKernels, NeonVariantsEqualPlainOnes) {
  const uint32_t seed = 183;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const int32_t n : {0, 1, 3, 15, 17, 31, 33, 127, 333, 1001}) {
    // The dark count reads n greys at every second byte, which takes 2 * n bytes. The extra one
    // keeps the buffer non-empty for n = 0.
    std::vector<uint8_t> bytes(static_cast<size_t>(2 * n + 1));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(random));
    std::vector<int32_t> a(static_cast<size_t>(n) + 1), b(static_cast<size_t>(n) + 1);
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] = byte(random);
      b[i] = byte(random);
    }
    const XrayRowMoments plain = XrayRowMomentsPlain(bytes.data(), n);
    const XrayRowMoments neon = XrayRowMomentsNeon(bytes.data(), n);
    EXPECT_EQ(plain.sum, neon.sum) << "seed " << seed << " n " << n;
    EXPECT_EQ(plain.squares, neon.squares) << "seed " << seed << " n " << n;
    EXPECT_EQ(XraySumPlain(a.data(), n), XraySumNeon(a.data(), n)) << "seed " << seed;
    EXPECT_EQ(XrayChangeCostPlain(a.data(), b.data(), n), XrayChangeCostNeon(a.data(), b.data(), n))
        << "seed " << seed << " n " << n;
    EXPECT_EQ(XrayDarkCountPlain(bytes.data(), n), XrayDarkCountNeon(bytes.data(), n))
        << "seed " << seed << " n " << n;
  }
}

// The cost jumps at two places: from 0 to 1 between 19 and 20, and from 2 to 4 between 40 and 41,
// where a tenth of the difference starts to apply. The sign is dropped.
TEST(XrayScreenKernels, ChangeCostSteps) {
  const int32_t previous[6] = {0, 0, 0, 0, 0, 100};
  const int32_t current[6] = {19, 20, 40, 41, 255, 0};
  // 0, 1, 2, 4, 25 and |-100| / 10.
  EXPECT_EQ(XrayChangeCostPlain(current, previous, 6), 42);
  EXPECT_EQ(XrayChangeCostNeon(current, previous, 6), 42);
  // The greys are the even bytes: 41, 42, 0 and 200. 41 and 0 count as dark, 42 does not; the
  // zeros at odd bytes would raise the count if they were read.
  const uint8_t yuyv[8] = {41, 0, 42, 0, 0, 255, 200, 0};
  EXPECT_EQ(XrayDarkCountPlain(yuyv, 4), 2);
  EXPECT_EQ(XrayDarkCountNeon(yuyv, 4), 2);
}

}  // namespace
}  // namespace subfunc_test
