/*
 * Checks how line segments are read out of a line mask and how mask coordinates map back into the
 * image region. A single rotated rectangle is first reduced to a segment on its own; then whole
 * masks are drawn, sent through the contour search and compared segment by segment in contour
 * order. The step tests take their kernel handles from the fixture's resource and also compare the
 * log lines exactly, so a reworded message fails them. The scale and map-shape checks stand apart
 * from the extraction and draw no lines.
 */
#include "business_steps/biz_line_masks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "biz_line_mask_fixture.h"

namespace biz_line_masks_test {

using biz_line_test::LineBatch;
using biz_line_test::LinePage;
using biz_line_test::LineRect;
using Lines = std::vector<ox_test::LogLine>;
using Segments = std::vector<BizLineSegment>;

// Brace initialisation refuses to narrow an int that is no constant, hence the casts; the
// coordinates given must fit into 16 bits.
BizLineSegment Seg(int x0, int y0, int x1, int y1) {
  return BizLineSegment{static_cast<int16_t>(x0), static_cast<int16_t>(y0),
                        static_cast<int16_t>(x1), static_cast<int16_t>(y1)};
}

// Comparing as text makes a failure print the coordinates. The order and number of segments count
// too, and an empty list gives an empty string.
std::string Show(const Segments& segments) {
  std::string text;
  for (const auto& s : segments) {
    text += "(" + std::to_string(s.x0) + "," + std::to_string(s.y0) + "," + std::to_string(s.x1) +
            "," + std::to_string(s.y1) + ")";
  }
  return text;
}

// `want` is compared only when `found` is true.
struct RectCase {
  const char* name;
  qvivs_alg_utils_rotated_rect_tag rect;
  BizLineAxis axis;
  int32_t threshold;
  bool found;
  BizLineSegment want;
};

qvivs_alg_utils_rotated_rect_tag RR(float cx, float cy, float w, float h, float angle) {
  qvivs_alg_utils_rotated_rect_tag r{};
  r.center_x = cx;
  r.center_y = cy;
  r.width = w;
  r.height = h;
  r.angle = angle;
  return r;
}

// Corners: half extents from the truncated edges, turned by the angle,
// sorted along the axis (ties keep the corner order), first and last kept.
TEST(BizLineMasksTest, SegmentOfARotatedRectangle) {
  // Truncation decides the close cases. Width 33 around x 300 runs from 283.5 to 316.5, which
  // truncates to 283 and 316: a span of 33, above the threshold 32. The threshold is exclusive, so
  // a span equal to it is refused. Both kept corners bring their own y, so a segment may end on
  // the other side of the bar than it began.
  const RectCase cases[] = {
      // Edges 199.5 and 400.5 truncate to 199 and 400, rows to 198 and 201;
      // corners (199,198) (199,201) (400,201) (400,198).
      {"horizontal at 0", RR(300, 200, 201, 3, 0), BizLineAxis::kHorizontal, 40, true,
       Seg(199, 198, 400, 198)},
      // The same bar described upright and turned by 90: corners (401,198)
      // (200,198) (200,201) (401,201); the tie at 200 keeps that order.
      {"horizontal at 90", RR(300, 200, 3, 201, 90), BizLineAxis::kHorizontal, 40, true,
       Seg(200, 198, 401, 201)},
      // A vertical bar sorted by y: (98,199) before (101,199).
      {"vertical at 0", RR(100, 300, 3, 201, 0), BizLineAxis::kVertical, 40, true,
       Seg(98, 199, 101, 400)},
      // Width 40 spans 280 .. 320: not above 40; 41 spans 279 .. 320.
      {"extent 40 is not enough", RR(300, 200, 40, 3, 0), BizLineAxis::kHorizontal, 40, false,
       Seg(0, 0, 0, 0)},
      {"extent 41", RR(300, 200, 41, 3, 0), BizLineAxis::kHorizontal, 40, true,
       Seg(279, 198, 320, 198)},
      {"threshold 32 takes 33", RR(300, 200, 33, 3, 0), BizLineAxis::kHorizontal, 32, true,
       Seg(283, 198, 316, 198)},
      // Along the wrong axis the long bar is too short.
      {"horizontal bar along y", RR(300, 200, 201, 3, 0), BizLineAxis::kVertical, 40, false,
       Seg(0, 0, 0, 0)},
      // Width edge at 45 degrees runs down to the right: corners
      // (265.35,263.94) (263.94,265.35) (334.65,336.06) (336.06,334.65).
      {"falling at 45", RR(300, 300, 100, 2, 45), BizLineAxis::kHorizontal, 40, true,
       Seg(263, 265, 336, 334)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BizLineSegment got{};
    ASSERT_EQ(BizSegmentOfRect(c.rect, c.axis, c.threshold, &got), c.found);
    if (c.found) {
      EXPECT_EQ(Show({got}), Show({c.want}));
    }
  }
}

// Adds the mask-to-segments call to the line fixture, which supplies the kernel resource and the
// captured log.
class BizLineMasksStepTest : public biz_line_test::LineStepTest {
 protected:
  // Runs the contour search and the reduction to segments on one plane of the page. The retrieval
  // and approximation modes are fixed here, and the expected coordinates of the drawn cases hold
  // for this pair. Fields of `param` not set here stay zero.
  Segments Extract(const LinePage& page, int plane, BizLineAxis axis, int32_t threshold) {
    Segments out;
    qvivs_alg_utils_find_contours_param_tag param{};
    param.mode = QVIVS_ALG_UTILS_CONTOUR_RETR_EXTERNAL;
    param.method = QVIVS_ALG_UTILS_CONTOUR_APPROX_SIMPLE;
    BizExtractSegments(resource_->GetAlgUtilHandle(), resource_->GetMemHandle(),
                       PlaneMatrix(page, plane), param, axis, threshold, &out);
    return out;
  }
};

struct DrawnCase {
  const char* name;
  LinePage page;
  int plane;
  BizLineAxis axis;
  int32_t threshold;
  Segments want;
};

TEST_F(BizLineMasksStepTest, SegmentsOfDrawnMasks) {
  // With the corners listed below, sorting by x gives (100,201) (100,199) (300,201) (300,199), as
  // ties keep their order. First and last are kept, so the flat line comes out as (100,201) to
  // (300,199), two rows apart at its ends.
  const DrawnCase cases[] = {
      // The kernel describes the bar upright at -90 degrees, centre (200,
      // 200): corners (100,201) (300,201) (300,199) (100,199).
      {"one horizontal line",
       LinePage().H(200, 100, 300),
       0,
       BizLineAxis::kHorizontal,
       40,
       {Seg(100, 201, 300, 199)}},
      // Columns 100 .. 140 span 40: dropped.
      {"span 40", LinePage().H(200, 100, 140), 0, BizLineAxis::kHorizontal, 40, {}},
      // Centre x 116.5; the half extents come from rows 183 and 216 around
      // 200: columns 99.5 .. 132.5, a span of 33.
      {"span 33 at threshold 32",
       LinePage().H(200, 100, 133),
       0,
       BizLineAxis::kHorizontal,
       32,
       {Seg(99, 201, 132, 199)}},
      {"one vertical line",
       LinePage().V(50, 20, 420),
       1,
       BizLineAxis::kVertical,
       40,
       {Seg(51, 20, 51, 420)}},
      // The kernel lists the lower contour first.
      {"two lines in contour order",
       LinePage().H(100, 10, 600).H(300, 200, 400),
       0,
       BizLineAxis::kHorizontal,
       40,
       {Seg(200, 301, 400, 299), Seg(10, 101, 600, 99)}},
      {"empty mask", LinePage(), 0, BizLineAxis::kHorizontal, 40, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Show(Extract(c.page, c.plane, c.axis, c.threshold)), Show(c.want));
  }
  // Neither a dropped span nor an empty mask counts as an error, so nothing may have been logged.
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(BizLineMasksStepTest, ContourWithoutPointsEndsTheWalkKeepingEarlierSegments) {
  // Four corners as x, y pairs. All three contours point at this one buffer, so only `point_num`
  // sets the middle one apart.
  int32_t bar[8] = {100, 199, 100, 201, 300, 201, 300, 199};
  qvivs_alg_utils_contour_t contours[3] = {};
  contours[0].points = bar;
  contours[0].point_num = 4;
  contours[1].points = bar;
  contours[1].point_num = 0;
  contours[2].points = bar;
  contours[2].point_num = 4;
  Segments out;
  BizSegmentsOfContours(resource_->GetAlgUtilHandle(), resource_->GetMemHandle(), contours, 3,
                        BizLineAxis::kHorizontal, 40, &out);
  // The third contour equals the first and would give a segment too. A size of 1 therefore shows
  // that the walk stops at the empty contour instead of skipping it.
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", " QVOP_Matrix_Create Failed! \n"}}));
}

struct ScaleCase {
  const char* name;
  qvivs_image_rect_t roi;
  int32_t mask_x;
  int32_t mask_y;
  int32_t want_x;
  int32_t want_y;
};

// The scale is the smaller of 640 / width and 640 / height, and a mask coordinate is divided by
// it: for 100 x 50 that is min(6.4, 12.8) = 6.4, and 320 / 6.4 = 50. Rectangle corners are
// inclusive, so 10 .. 329 is 320 wide. The corner itself is not added: the region at (10,20) still
// maps 300 to 300, relative to the region.
TEST(BizLineMasksScaleTest, MaskCoordinatesMapBackIntoTheRegion) {
  const ScaleCase cases[] = {
      // 320 x 640: the height fills the mask, s = 1.
      {"320 x 640 maps by 1", LineRect(10, 20, 329, 659), 300, 500, 300, 500},
      // 1280 x 1280: s = 0.5, every coordinate doubles.
      {"1280 x 1280 doubles", LineRect(0, 0, 1279, 1279), 300, 500, 600, 1000},
      // 100 x 50: s = 6.4, ex = 640 / 100, ey = 320 / 50.
      {"100 x 50", LineRect(0, 0, 99, 49), 320, 320, 50, 50},
      {"640 x 640", LineRect(5, 5, 644, 644), 639, 0, 639, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BizMaskScale scale = BizMaskScaleOf(c.roi);
    EXPECT_EQ(BizMaskToRegionX(scale, c.mask_x), c.want_x);
    EXPECT_EQ(BizMaskToRegionY(scale, c.mask_y), c.want_y);
  }
  // A region whose height is far above its width scales x by nothing: the
  // divisions saturate instead of failing.
  const BizMaskScale thin = BizMaskScaleOf(LineRect(0, 0, 0, 2000));
  EXPECT_EQ(BizMaskToRegionX(thin, 300), INT32_MAX);
  // Zero stays zero even here instead of going to the saturated maximum.
  EXPECT_EQ(BizMaskToRegionX(thin, 0), 0);
}

TEST_F(BizLineMasksStepTest, MapCheckNamesTheSizesAndRefusesOnePlane) {
  struct MapCase {
    const char* name;
    int32_t c;
    int32_t h;
    int32_t w;
    bool ok;
    Lines lines;
  };
  // At least two planes are needed and more are accepted, while height and width must both be
  // exactly 640. The size message names both dimensions even when just one is wrong.
  const MapCase cases[] = {
      {"640 x 640 x 2", 2, 640, 640, true, {}},
      {"five planes", 5, 640, 640, true, {}},
      {"one plane", 1, 640, 640, false, {{"Error", "unet_feat.channel 1 < 2!\n"}}},
      {"height 320",
       2,
       320,
       640,
       false,
       {{"Error", "unet_feat.height 320 != 640!  or  unet_feat.width 640 != 640!  or\n"}}},
      {"width 641",
       2,
       640,
       641,
       false,
       {{"Error", "unet_feat.height 640 != 640!  or  unet_feat.width 641 != 640!  or\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh batch for each case, since the map is appended and an earlier one would otherwise
    // stay in front of it.
    LineBatch batch(1, LineRect(0, 0, 639, 639));
    batch.Feats(0).push_back(LinePage().Map(c.c, c.h, c.w));
    EXPECT_EQ(BizCheckedLineMap(batch.entries[0], 0) != nullptr, c.ok);
    EXPECT_EQ(TakeLines(), c.lines);
  }
  LineBatch empty(1, LineRect(0, 0, 639, 639));
  EXPECT_EQ(BizCheckedLineMap(empty.entries[0], 0), nullptr);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "entry 0 has no feature map!\n"}}));
}

TEST_F(BizLineMasksStepTest, FallingLineGivesAFallingSegment) {
  // Three pixels thick from (100, 100) down to (300, 200).
  LinePage page;
  // The middle row climbs by one for every two columns, from 100 at x = 100 to 200 at x = 300, and
  // `d` adds a row on either side.
  for (int x = 100; x <= 300; ++x)
    for (int d = -1; d <= 1; ++d) page.Set(0, x, 100 + (x - 100) / 2 + d);
  const Segments segments = Extract(page, 0, BizLineAxis::kHorizontal, 40);
  ASSERT_EQ(segments.size(), 1u);
  const BizLineSegment& s = segments[0];
  // The tolerance leaves room for the bar's thickness and the truncated corners, yet a segment
  // rising instead of falling would miss y by about 100.
  EXPECT_NEAR(s.x0, 100, 2);
  EXPECT_NEAR(s.y0, 100, 2);
  EXPECT_NEAR(s.x1, 300, 2);
  EXPECT_NEAR(s.y1, 200, 2);
}

}  // namespace biz_line_masks_test
