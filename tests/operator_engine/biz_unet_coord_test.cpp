/*
 * Drives a step that turns a 128 x 128 probability map into at most one quadrilateral in frame
 * coordinates, and that widens the region beforehand. The usual path is a UnetBatch holding
 * regions and maps, PostProcess over its entries, then a look at the detections appended and at
 * the maps released. The step draws on a scratch picture from the SDK, so the fixture starts the
 * SDK before making the step and destroys the step before shutting it down. Expected corners
 * follow from scaling map pixels to the region and clamping them to the frame.
 */
#include "business_steps/biz_unet_coord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "biz_test_records.h"
#include "business_steps/biz_registry.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_mem.h"

namespace biz_unet_coord_test {

using Lines = std::vector<ox_test::LogLine>;
using Corners = std::vector<std::pair<int16_t, int16_t>>;

constexpr int32_t kMap = 128;

// Bytes in use over every memory handle's accounting.
uint64_t UnetBytesInUse() {
  int count = 0;
  // The first call passes no rows and only asks for their number; the second fills the rows. They
  // start zeroed, so a row left unfilled adds nothing to the sum.
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  uint64_t total = 0;
  for (const auto& row : rows) total += row.usingBytes;
  return total;
}

// A c x h x w probability map: 0.9 where `inside` holds (plane 0), 0.1
// elsewhere.
item_feat_t UnetMap(const std::function<bool(int32_t, int32_t)>& inside, int32_t h = kMap,
                    int32_t w = kMap, int32_t c = 1) {
  item_feat_t map;
  map.c = c;
  map.h = h;
  map.w = w;
  const size_t n = static_cast<size_t>(c) * static_cast<size_t>(h) * static_cast<size_t>(w);
  // The array deleter is needed because shared_ptr<float> would otherwise release the new[] buffer
  // with plain delete.
  map.data = std::shared_ptr<float>(new float[n], std::default_delete<float[]>());
  for (size_t i = 0; i < n; ++i) {
    // The index runs along rows, then planes: with w = 128, element 300 is x = 44, y = 2. `inside`
    // is called once per element in this order, and further planes repeat the same coordinates.
    const int32_t x = static_cast<int32_t>(i % static_cast<size_t>(w));
    const int32_t y = static_cast<int32_t>((i / static_cast<size_t>(w)) % static_cast<size_t>(h));
    map.data.get()[i] = inside(x, y) ? 0.9f : 0.1f;
  }
  return map;
}

// Both ends are included, so Box(50, 50, 50, 50) is one pixel. The bounds are captured by value,
// because the function is used after this call has returned.
std::function<bool(int32_t, int32_t)> Box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return [=](int32_t x, int32_t y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
}

// Inside the convex polygon `corners` (clockwise on the screen) or on it.
std::function<bool(int32_t, int32_t)> Convex(Corners corners) {
  return [corners](int32_t x, int32_t y) {
    for (size_t i = 0; i < corners.size(); ++i) {
      const auto& a = corners[i];
      const auto& b = corners[(i + 1) % corners.size()];
      // With y growing downwards and corners in clockwise order, the cross product is not negative
      // on the inner side of an edge. For the edge (40, 20) to (80, 20), the point (60, 50) gives
      // 40 * 30 = 1200 and is kept, while (60, 10) gives -400 and is outside. Zero lies on the
      // edge and counts as inside.
      const int64_t cross = int64_t{b.first - a.first} * (y - a.second) -
                            int64_t{b.second - a.second} * (x - a.first);
      if (cross < 0) return false;
    }
    return true;
  };
}

const auto kBlank = [](int32_t, int32_t) { return false; };

// Entries over frames of `width` x `height`, each with its region and maps.
struct UnetBatch {
  std::vector<item_in_t> items;
  std::vector<item_alg_t> entries;

  UnetBatch(size_t count, qvivs_image_rect_t rect, int32_t width = 1000, int32_t height = 1000)
      : items(count), entries(count) {
    for (size_t i = 0; i < count; ++i) {
      items[i].rect = rect;
      items[i].frame.width = width;
      items[i].frame.height = height;
      entries[i].item = &items[i];
      entries[i].od_result = std::make_shared<item_od_out_t>();
    }
  }
  std::vector<item_od_obj_t>& Objs(size_t i) { return entries[i].od_result->objs; }
  std::vector<item_feat_t>& Feats(size_t i) { return entries[i].od_result->feats; }
};

// Coordinates are narrowed to 16 bits, so callers must stay within that range; negative values are
// allowed.
qvivs_image_rect_t Rect(int x0, int y0, int x1, int y1) {
  return qvivs_image_rect_t{{static_cast<int16_t>(x0), static_cast<int16_t>(y0)},
                            {static_cast<int16_t>(x1), static_cast<int16_t>(y1)}};
}

Corners PointsOf(const item_od_obj_t& o) {
  Corners points;
  // x sits in the low 16 bits and y in the high 16, so (142, 110) is stored as 110 * 65536 + 142.
  // The limit of 30 bounds the reading whatever point_num says.
  for (int32_t i = 0; i < o.point_num && i < 30; ++i) {
    points.emplace_back(static_cast<int16_t>(o.points[i] & 0xFFFFu),
                        static_cast<int16_t>(o.points[i] >> 16));
  }
  return points;
}

class BizUnetCoordTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    // Must come before the step is made, because its constructor creates a picture through the
    // SDK.
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    step_ = std::make_unique<BizUNETCOORD>();
    // Drops anything logged during construction, so that tests compare only the lines they cause.
    TakeLines();
  }
  void TearDown() override {
    // The picture has to be given back while the SDK is still running.
    step_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  // The quadrilateral that one map gives over region `rect`, or none.
  std::vector<item_od_obj_t> QuadsOf(const std::function<bool(int32_t, int32_t)>& inside,
                                     qvivs_image_rect_t rect = Rect(0, 0, 127, 127)) {
    UnetBatch batch(1, rect);
    batch.Feats(0).push_back(UnetMap(inside));
    EXPECT_EQ(step_->PostProcess(batch.entries), 0);
    return batch.Objs(0);
  }

  std::unique_ptr<BizUNETCOORD> step_;
};

// A plain TEST instead of the fixture, so that nothing here calls QVIVS_SDK_Init before the
// constructor asks for its picture.
TEST(BizUnetCoordNoSdkTest, PictureFailureIsLoggedAndTheStepStillWorksToAFailure) {
  qv_test::ModuleLogLevelGuard guard("RIR_UZ");
  qv_test::ModuleLogCapture capture;
  AlgBaseFunc_SetLogLevel("RIR_UZ", ALG_LOG_VERBOSE);
  auto step = std::make_unique<BizUNETCOORD>();
  std::vector<std::string> errors;
  for (const auto& line : qv_test::ParseModuleLogLines(capture.Lines())) {
    // Other modules may log about the same failure; only the step's own lines count.
    if (line.module == "RIR_UZ") errors.push_back(line.level + ":" + line.message);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"Error: QVIVS_ImageCreateEmpty Failed! \n"});
  capture.Clear();
  // Without its scratch picture the step refuses the batch rather than write
  // through a null plane; the maps stay with the entry.
  UnetBatch batch(1, Rect(0, 0, 127, 127));
  batch.Feats(0).push_back(UnetMap(Box(20, 30, 100, 90)));
  EXPECT_EQ(step->PostProcess(batch.entries), -1);
  EXPECT_EQ(batch.Feats(0).size(), 1u);
  EXPECT_TRUE(batch.Objs(0).empty());
  // The destructor also has to cope with a picture that was not created.
  step.reset();
}

TEST_F(BizUnetCoordTest, DestructorReturnsThePicturesMemory) {
  // The fixture's step goes first, so that the baseline does not already include a picture.
  step_.reset();
  const uint64_t before = UnetBytesInUse();
  step_ = std::make_unique<BizUNETCOORD>();
  // At least one byte per map pixel, 16384 in all. The picture may take more, for instance for
  // padding, so only the lower bound is fixed here, while the return to `before` is exact.
  EXPECT_GE(UnetBytesInUse(), before + kMap * kMap);
  EXPECT_TRUE(TakeLines().empty());
  step_.reset();
  EXPECT_EQ(UnetBytesInUse(), before);
}

struct ParamsCase {
  const char* name;
  const char* json;
  int32_t result;
  // Ratios expected after reading; 0.5 and 0.25 are the values set beforehand and mean that the
  // entry was left alone.
  float ratio0;
  float ratio1;
  Lines lines;
};

TEST_F(BizUnetCoordTest, ReadParamsTakesTheTwoRatios) {
  // A short array changes only the ratios it has. An array with a text element changes none, not
  // even from the valid 0.4 before it, so the elements have to be checked before any is stored. A
  // missing key gives a warning and 0, a wrong type an error and -1.
  const ParamsCase cases[] = {
      {"two ratios",
       R"({"expand_ratio": [0.1, 2]})",
       0,
       0.1f,
       2.0f,
       {{"Info", "param expand_ratio_0 : 0.100000\n"},
        {"Info", "param expand_ratio_1 : 2.000000\n"}}},
      {"missing",
       R"({"other": 1})",
       0,
       0.5f,
       0.25f,
       {{"Warning", "node name expand_ratio not found!\n"}}},
      {"one element",
       R"({"expand_ratio": [0.3]})",
       0,
       0.3f,
       0.25f,
       {{"Info", "param expand_ratio_0 : 0.300000\n"}}},
      {"extra elements ignored",
       R"({"expand_ratio": [1, 0.75, 9]})",
       0,
       1.0f,
       0.75f,
       {{"Info", "param expand_ratio_0 : 1.000000\n"},
        {"Info", "param expand_ratio_1 : 0.750000\n"},
        {"Warning", "node name expand_ratio has 3 elements, only 2 are used!\n"}}},
      {"not an array",
       R"({"expand_ratio": 0.4})",
       -1,
       0.5f,
       0.25f,
       {{"Error", "node name expand_ratio is not an array of numbers!\n"}}},
      {"a text element",
       R"({"expand_ratio": [0.4, "a"]})",
       -1,
       0.5f,
       0.25f,
       {{"Error", "node name expand_ratio is not an array of numbers!\n"}}},
  };
  for (const ParamsCase& c : cases) {
    // Reset for each case, since one step serves them all and would carry over the ratios of the
    // case before.
    step_->expand_ratio[0] = 0.5f;
    step_->expand_ratio[1] = 0.25f;
    rapidjson::Document doc;
    doc.Parse(c.json);
    EXPECT_EQ(step_->ReadParams(doc), c.result) << c.name;
    EXPECT_EQ(step_->expand_ratio[0], c.ratio0) << c.name;
    EXPECT_EQ(step_->expand_ratio[1], c.ratio1) << c.name;
    EXPECT_EQ(TakeLines(), c.lines) << c.name;
  }
}

struct WidenCase {
  const char* name;
  float ratio0;
  float ratio1;
  qvivs_image_rect_t rect;
  int32_t width;
  int32_t height;
  qvivs_image_rect_t widened;
};

TEST_F(BizUnetCoordTest, PreProcessWidensTheRegionWithinTheFrame) {
  // The first ratio widens x, the second y. Each side moves by (lr - ul) * ratio, cut to an
  // integer: 10 to 29 with 0.1 gives 1.9, so 1, and the result is 9 to 30. Results are held
  // between 1 and the frame size less 1: 10 to 95 moves by 8 to 2 and 103, and 103 becomes 99 in a
  // frame 100 wide. The lower limit of 1 holds even with ratio 0.
  const WidenCase cases[] = {
      {"ratios 0 keep the region", 0, 0, Rect(5, 6, 50, 60), 200, 100, Rect(5, 6, 50, 60)},
      {"left and top 0 become 1", 0, 0, Rect(0, 0, 99, 49), 200, 100, Rect(1, 1, 99, 49)},
      {"widths truncate", 0.1f, 0.1f, Rect(10, 10, 29, 29), 200, 100, Rect(9, 9, 30, 30)},
      // 10 x 0.7f is 7 in float (6.99... in double).
      {"computed in float", 0.7f, 0.7f, Rect(20, 20, 30, 30), 200, 100, Rect(13, 13, 37, 37)},
      {"right edge past the width", 0.1f, 0.1f, Rect(10, 10, 95, 50), 100, 100, Rect(2, 6, 99, 54)},
      {"right edge at the width", 0.1f, 0, Rect(20, 10, 93, 50), 100, 100, Rect(13, 10, 99, 50)},
      {"bottom edge at the height", 0, 0.5f, Rect(20, 40, 30, 80), 100, 100, Rect(20, 20, 30, 99)},
      {"left edge below 1", 2.0f, 0, Rect(3, 10, 13, 20), 1000, 100, Rect(1, 10, 33, 20)},
  };
  for (const WidenCase& c : cases) {
    step_->expand_ratio[0] = c.ratio0;
    step_->expand_ratio[1] = c.ratio1;
    std::vector<item_in_t> items(1);
    items[0].rect = c.rect;
    items[0].frame.width = c.width;
    items[0].frame.height = c.height;
    EXPECT_EQ(step_->PreProcess(items), 0) << c.name;
    const qvivs_image_rect_t& r = items[0].rect;
    EXPECT_EQ(Corners({{r.ul.x, r.ul.y}, {r.lr.x, r.lr.y}}),
              Corners({{c.widened.ul.x, c.widened.ul.y}, {c.widened.lr.x, c.widened.lr.y}}))
        << c.name;
  }
}

TEST_F(BizUnetCoordTest, FilledRectangleGivesOneQuadAfterTheEntrysOwnDetections) {
  // Region of 256 x 256 pixels: every map pixel stands for 2 x 2.
  UnetBatch batch(1, Rect(100, 50, 355, 305));
  // A detection already in the entry must stay in front, with the new quadrilateral appended after
  // it.
  batch.Objs(0).push_back(biz_test::Det(1, 2, 3, 4, 0.4f, 7));
  // 0.5 is background: the band right of the rectangle stays out.
  batch.Feats(0).push_back(
      UnetMap([](int32_t x, int32_t y) { return (x >= 20 && x <= 100 && y >= 30 && y <= 90); }));
  for (int32_t y = 30; y <= 90; ++y) {
    // If 0.5 counted as foreground, the right edge would move from map column 100 to 110, which is
    // x = 320 in the frame instead of 300.
    for (int32_t x = 101; x <= 110; ++x) batch.Feats(0)[0].data.get()[y * kMap + x] = 0.5f;
  }
  // A weak pointer sees whether the buffer was really freed, without keeping it alive itself.
  std::weak_ptr<float> map_data = batch.Feats(0)[0].data;
  ASSERT_EQ(step_->PostProcess(batch.entries), 0);
  ASSERT_EQ(batch.Objs(0).size(), 2u);
  EXPECT_EQ(batch.Objs(0)[0].label, 7);
  const item_od_obj_t& quad = batch.Objs(0)[1];
  // Map corners (21, 30), (100, 30), (100, 90), (20, 90): the walk's start
  // pixel is the top-left corner, so the top edge keeps its second pixel.
  EXPECT_EQ(PointsOf(quad), Corners({{142, 110}, {300, 110}, {300, 230}, {140, 230}}));
  // The box spans all four points: its left side, 140, comes from the bottom-left corner, not from
  // the first point at 142.
  EXPECT_EQ(Corners({{quad.rect.ul.x, quad.rect.ul.y}, {quad.rect.lr.x, quad.rect.lr.y}}),
            Corners({{140, 110}, {300, 230}}));
  EXPECT_EQ(quad.point_num, 4);
  EXPECT_FLOAT_EQ(quad.confidence, 0.99f);
  EXPECT_EQ(quad.label, 0);
  // The bitwise or is zero only when all three values are.
  EXPECT_EQ(quad.ext[0] | quad.ext[1] | quad.ext[2], 0);
  // The slot after the fourth point must be zero, so no leftover of the contour walk remains in
  // the record.
  EXPECT_EQ(quad.points[4], 0u);
  EXPECT_TRUE(batch.Feats(0).empty());
  EXPECT_TRUE(map_data.expired());
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(BizUnetCoordTest, TrapezoidGivesItsCornersInOrder) {
  const std::vector<item_od_obj_t> quads =
      QuadsOf(Convex({{40, 20}, {80, 20}, {100, 100}, {20, 100}}));
  ASSERT_EQ(quads.size(), 1u);
  const Corners got = PointsOf(quads[0]);
  const Corners want = {{40, 20}, {80, 20}, {100, 100}, {20, 100}};
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // The slanted sides are stepped on the pixel grid, so a found corner may be one pixel off. The
    // order is still fixed: clockwise, beginning at the top left.
    EXPECT_LE(std::abs(got[i].first - want[i].first), 1) << i;
    EXPECT_LE(std::abs(got[i].second - want[i].second), 1) << i;
  }
}

TEST_F(BizUnetCoordTest, ShapesWithoutFourCornersGiveNothing) {
  struct Case {
    const char* name;
    std::function<bool(int32_t, int32_t)> inside;
  } cases[] = {
      {"triangle", Convex({{60, 10}, {110, 100}, {10, 100}})},
      {"pentagon", Convex({{64, 10}, {115, 50}, {95, 115}, {33, 115}, {13, 50}})},
      {"blank map", kBlank},
      {"one pixel", Box(50, 50, 50, 50)},
  };
  for (const Case& c : cases) {
    // QuadsOf also expects PostProcess to return 0, so a shape with no quadrilateral is an
    // ordinary result and not an error.
    EXPECT_TRUE(QuadsOf(c.inside).empty()) << c.name;
  }
}

TEST_F(BizUnetCoordTest, EntryWithoutForegroundIsSkippedAndTheNextHandled) {
  UnetBatch batch(2, Rect(0, 0, 127, 127));
  batch.Feats(0).push_back(UnetMap(kBlank));
  batch.Feats(1).push_back(UnetMap(Box(20, 30, 100, 90)));
  // Its size of 4 x 4 x 3 would be refused as a first map; that the call returns 0 shows that only
  // the first map of an entry is examined.
  batch.Feats(1).push_back(UnetMap(kBlank, 4, 4, 3));  // a further map goes too
  std::weak_ptr<float> second_map = batch.Feats(1)[1].data;
  ASSERT_EQ(step_->PostProcess(batch.entries), 0);
  EXPECT_TRUE(batch.Objs(0).empty());
  ASSERT_EQ(batch.Objs(1).size(), 1u);
  // The blank map is released as well, although its entry gave no detection.
  EXPECT_TRUE(batch.Feats(0).empty());
  EXPECT_TRUE(batch.Feats(1).empty());
  EXPECT_TRUE(second_map.expired());
}

TEST_F(BizUnetCoordTest, FrameWithoutBlobStartsFarthestFromMinusOne) {
  // A one-pixel frame along the map's edges has a border but no component:
  // the walk then starts at (127, 127), and the corner before it is kept.
  const auto frame = [](int32_t x, int32_t y) { return x == 0 || y == 0 || x == 127 || y == 127; };
  const std::vector<item_od_obj_t> quads = QuadsOf(frame);
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(PointsOf(quads[0]), Corners({{0, 0}, {127, 0}, {126, 127}, {0, 127}}));
}

TEST_F(BizUnetCoordTest, CornersAreClampedToTheFrame) {
  struct Case {
    const char* name;
    qvivs_image_rect_t rect;
    Corners corners;
  } cases[] = {
      {"past the right and bottom",
       Rect(900, 900, 1155, 1155),
       {{942, 960}, {999, 960}, {999, 999}, {940, 999}}},
      {"left of and above the frame",
       Rect(-100, -100, 155, 155),
       {{0, 0}, {100, 0}, {100, 80}, {0, 80}}},
  };
  for (const Case& c : cases) {
    const std::vector<item_od_obj_t> quads = QuadsOf(Box(20, 30, 100, 90), c.rect);
    ASSERT_EQ(quads.size(), 1u) << c.name;
    EXPECT_EQ(PointsOf(quads[0]), c.corners) << c.name;
  }
}

struct BadMapCase {
  const char* name;
  // Applied to a batch whose second entry has no map yet, so a case adds its own map or takes
  // something away.
  std::function<void(UnetBatch&)> spoil;
  std::string error;
};

TEST_F(BizUnetCoordTest, BadSecondEntryFailsAtOnceKeepingEarlierDetectionsAndAllMaps) {
  // The size error prints all three dimensions, whichever one is wrong. In the last two cases the
  // entry has no map either, yet the message names the missing result or record, so those are
  // checked before the map.
  const BadMapCase cases[] = {
      {"64 x 64", [](UnetBatch& b) { b.Feats(1).push_back(UnetMap(kBlank, 64, 64)); },
       "unet_feat.height 64 != 128!  or  unet_feat.width 64 != 128!  or unet_feat.channel 1 != "
       "1\n"},
      {"two planes", [](UnetBatch& b) { b.Feats(1).push_back(UnetMap(kBlank, kMap, kMap, 2)); },
       "unet_feat.height 128 != 128!  or  unet_feat.width 128 != 128!  or unet_feat.channel 2 != "
       "1\n"},
      {"no map", [](UnetBatch&) {}, "entry 1 has no feature map!\n"},
      {"map without data",
       [](UnetBatch& b) {
         b.Feats(1).push_back(UnetMap(kBlank));
         b.Feats(1)[0].data.reset();
       },
       "entry 1 has no feature map!\n"},
      {"no detection result", [](UnetBatch& b) { b.entries[1].od_result.reset(); },
       "entry 1 has no detection result!\n"},
      {"no work record", [](UnetBatch& b) { b.entries[1].item = nullptr; },
       "entry 1 has no work record!\n"},
  };
  for (const BadMapCase& c : cases) {
    UnetBatch batch(3, Rect(0, 0, 127, 127));
    batch.Feats(0).push_back(UnetMap(Box(20, 30, 100, 90)));
    batch.Feats(2).push_back(UnetMap(Box(20, 30, 100, 90)));
    c.spoil(batch);
    EXPECT_EQ(step_->PostProcess(batch.entries), -1) << c.name;
    EXPECT_EQ(TakeLines(), Lines({{"Error", c.error}})) << c.name;
    // Entry 0 already has its quadrilateral but keeps its map, so maps are not released entry by
    // entry. Entry 2 is not reached. Entry 1 is not inspected, because its od_result may be null
    // here.
    EXPECT_EQ(batch.Objs(0).size(), 1u) << c.name;
    EXPECT_EQ(batch.Feats(0).size(), 1u) << c.name;
    EXPECT_TRUE(batch.Objs(2).empty()) << c.name;
    EXPECT_EQ(batch.Feats(2).size(), 1u) << c.name;
  }
}

TEST_F(BizUnetCoordTest, RandomMapsEndWithAtMostOneQuadEach) {
  const unsigned seed = 7300u;
  std::mt19937 rng(seed);
  UnetBatch batch(8, Rect(10, 10, 500, 400));
  for (size_t i = 0; i < 8; ++i) {
    // The share of foreground pixels runs from 5 to 89 percent, from scattered specks to a nearly
    // full map with holes, so the contour walk has to end on very ragged borders.
    const int density = 5 + static_cast<int>(i) * 12;
    batch.Feats(i).push_back(
        UnetMap([&](int32_t, int32_t) { return static_cast<int>(rng() % 100) < density; }));
  }
  ASSERT_EQ(step_->PostProcess(batch.entries), 0) << "seed " << seed;
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_LE(batch.Objs(i).size(), 1u) << "seed " << seed;
    for (const item_od_obj_t& o : batch.Objs(i)) {
      for (const auto& p : PointsOf(o)) {
        // The frame is 1000 x 1000 by default, so 999 is the last valid coordinate on both axes.
        EXPECT_TRUE(p.first >= 0 && p.first <= 999 && p.second >= 0 && p.second <= 999);
      }
    }
  }
}

TEST_F(BizUnetCoordTest, StepMadeByNameRunsBesideAModelRunner) {
  // From here on the step is used through its base class, the way a caller that knows only the
  // name would use it.
  auto step = CreateOperatorInstance<BizBASE>("BizUNETCOORD", nullptr);
  ASSERT_NE(dynamic_cast<BizUNETCOORD*>(step.get()), nullptr);
  auto runner = std::make_shared<engine_test::FakeModelRunner>();
  EXPECT_EQ(step->SetModel(runner), 0);
  rapidjson::Document params;
  params.Parse(R"({"expand_ratio": [0.5, 0.5]})");
  ASSERT_EQ(step->ReadParams(params), 0);
  std::vector<item_in_t> items(1);
  items[0].rect = Rect(200, 100, 327, 227);
  items[0].frame.width = 1000;
  items[0].frame.height = 1000;
  ASSERT_EQ(step->PreProcess(items), 0);
  // 127 x 0.5 = 63.5 widens each side by 63.
  EXPECT_EQ(
      Corners({{items[0].rect.ul.x, items[0].rect.ul.y}, {items[0].rect.lr.x, items[0].rect.lr.y}}),
      Corners({{137, 37}, {390, 290}}));
  std::vector<item_alg_t> entries(1);
  // The entry points at the item that PreProcess has just widened, so the map is laid over the
  // widened region and not the original one.
  entries[0].item = &items[0];
  entries[0].od_result = std::make_shared<item_od_out_t>();
  entries[0].od_result->feats.push_back(UnetMap(Box(20, 30, 100, 90)));
  ASSERT_EQ(step->PostProcess(entries), 0);
  ASSERT_EQ(entries[0].od_result->objs.size(), 1u);
  // The step accepts a model but does not run it in either phase.
  EXPECT_EQ(runner->runs, 0);
  step.reset();
}

}  // namespace biz_unet_coord_test
