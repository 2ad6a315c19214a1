#include "algorithms/alg_db.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/operator_class_registry.h"
#include "engine/shared_resource.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"
#include "rapidjson/document.h"
#include "text_model_outputs.h"

namespace alg_db_test {

using ox_test::LogLine;
using text_test::MapTensor;
using text_test::PixelRect;

// Reads the members back.
class DbProbe : public AlgDB {
 public:
  using AlgDB::box_thresh;
  using AlgDB::box_work;
  using AlgDB::mask;
  using AlgDB::score_thresh;
  using AlgDB::unclip_ratio;
  using AlgDB::work_buffer;
};

struct Region {
  int16_t left, top, right, bottom;
};

item_in_t TextItem(int32_t picture_w, int32_t picture_h, Region region) {
  item_in_t item;
  item.image.image_info.width = picture_w;
  item.image.image_info.height = picture_h;
  item.rect.ul.x = region.left;
  item.rect.ul.y = region.top;
  item.rect.lr.x = region.right;
  item.rect.lr.y = region.bottom;
  return item;
}

struct Quad {
  int16_t x[4];
  int16_t y[4];
};

// The text box that the detection arithmetic makes of the filled pixels
// x0..x1 by y0..y1 of a W x H map: the rectangle's corners, its area
// (integer products summed in float) and perimeter (double roots added in
// float) give the growth distance; each side moves out by it, rounded by
// adding 0.5 (a negative result becomes 1); the corners are scaled into the region, ordered
// top-left, top-right, bottom-right, bottom-left and clamped to the picture. `map_box` receives the
// grown box in map pixels.
Quad ReferenceBox(int x0, int y0, int x1, int y1, float ratio, int width, int height, Region region,
                  int picture_w, int picture_h, Quad* map_box = nullptr) {
  const int px[4] = {x0, x1, x1, x0};
  const int py[4] = {y0, y0, y1, y1};
  float twice = 0.0f;
  float perimeter = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    twice += static_cast<float>(px[i] * py[j]) - static_cast<float>(py[i] * px[j]);
    perimeter += static_cast<float>(std::sqrt(static_cast<double>(
        (px[i] - px[j]) * (px[i] - px[j]) + (py[i] - py[j]) * (py[i] - py[j]))));
  }
  const float distance = std::fabs(twice) * 0.5f * ratio / perimeter;
  auto grow = [distance](int v, float sign) {
    return static_cast<int>(std::trunc(static_cast<double>(v + sign * distance) + 0.5));
  };
  // Corners of the grown box above or left of the map become 1.
  auto raise = [](int v) { return v < 0 ? 1 : v; };
  const int gx0 = raise(grow(x0, -1.0f)), gx1 = raise(grow(x1, 1.0f));
  const int gy0 = raise(grow(y0, -1.0f)), gy1 = raise(grow(y1, 1.0f));
  const int rw = region.right - region.left + 1;
  const int rh = region.bottom - region.top + 1;
  auto map_x = [&](int x) {
    return std::min(picture_w - 1, std::max(0, x * rw / width + region.left));
  };
  auto map_y = [&](int y) {
    return std::min(picture_h - 1, std::max(0, y * rh / height + region.top));
  };
  if (map_box != nullptr) {
    *map_box = Quad{{static_cast<int16_t>(gx0), static_cast<int16_t>(gx1),
                     static_cast<int16_t>(gx1), static_cast<int16_t>(gx0)},
                    {static_cast<int16_t>(gy0), static_cast<int16_t>(gy0),
                     static_cast<int16_t>(gy1), static_cast<int16_t>(gy1)}};
  }
  Quad quad;
  const int xs[4] = {gx0, gx1, gx1, gx0};
  const int ys[4] = {gy0, gy0, gy1, gy1};
  for (int i = 0; i < 4; ++i) {
    quad.x[i] = static_cast<int16_t>(map_x(xs[i]));
    quad.y[i] = static_cast<int16_t>(map_y(ys[i]));
  }
  return quad;
}

void ExpectQuad(const item_od_obj_t& obj, const Quad& quad) {
  EXPECT_EQ(obj.point_num, 4);
  int16_t left = 10000, top = 10000, right = 0, bottom = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(obj.points[i], PackOdPoint(quad.x[i], quad.y[i]))
        << "point " << i << ": " << static_cast<int16_t>(obj.points[i] & 0xFFFF) << ", "
        << static_cast<int16_t>(obj.points[i] >> 16) << " want " << quad.x[i] << ", " << quad.y[i];
    left = std::min(left, quad.x[i]);
    top = std::min(top, quad.y[i]);
    right = std::max(right, quad.x[i]);
    bottom = std::max(bottom, quad.y[i]);
  }
  for (int i = 4; i < 30; ++i) EXPECT_EQ(obj.points[i], 0u) << i;
  EXPECT_EQ(obj.rect.ul.x, left);
  EXPECT_EQ(obj.rect.ul.y, top);
  EXPECT_EQ(obj.rect.lr.x, right);
  EXPECT_EQ(obj.rect.lr.y, bottom);
  EXPECT_EQ(obj.label, 0);
  EXPECT_EQ(obj.ext[0], 0);
  EXPECT_EQ(obj.ext[1], 0);
  EXPECT_EQ(obj.ext[2], 0);
}

// Bytes in use over every memory handle's accounting.
uint64_t BytesInUse() {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += rows[static_cast<size_t>(i)].usingBytes;
  return total;
}

class AlgDbTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    resource = std::make_shared<SharedResource>(nullptr);
    ASSERT_NE(resource->GetAlgUtilHandle(), nullptr);
    alg = std::make_unique<DbProbe>();
    alg->SetSharedResource(resource);
    alg->SetModel(model);
    model->output_names = {"out"};
    TakeLines();
  }
  // Everything that holds the SDK's memory goes before the SDK.
  void TearDown() override {
    alg.reset();
    resource.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  int32_t Detect(qvop_matrix_t maps, const std::vector<item_in_t>& items, int32_t type = 0) {
    model->outputs["out"] = ModelOutput{maps, type};
    batch = items;
    results.assign(batch.size(), item_alg_t());
    EXPECT_EQ(alg->PreProcess(batch), 0);
    return alg->PostProcess(results);
  }
  const std::vector<item_od_obj_t>& Objs(size_t entry) { return results.at(entry).od_result->objs; }

  std::shared_ptr<engine_test::FakeModelRunner> model =
      std::make_shared<engine_test::FakeModelRunner>();
  std::shared_ptr<SharedResource> resource;
  std::unique_ptr<DbProbe> alg;
  std::vector<item_in_t> batch;
  std::vector<item_alg_t> results;
};

TEST_F(AlgDbTest, ReadsItsThreeKeysInOrderAndKeepsDefaultsOfBadOnes) {
  struct Case {
    const char* json;
    float box_thresh, score_thresh, unclip_ratio;
    std::vector<LogLine> lines;
  };
  const Case cases[] = {
      {"{}",
       0.4f,
       0.3f,
       1.5f,
       {{"Warning", "node name box_thresh not found!\n"},
        {"Warning", "node name score_thresh not found!\n"},
        {"Warning", "node name unclip_ratio not found!\n"}}},
      {R"({"unclip_ratio": 2.0, "score_thresh": 0.25, "box_thresh": 0.5})",
       0.5f,
       0.25f,
       2.0f,
       {{"Info", "param box_thresh : 0.500000\n"},
        {"Info", "param score_thresh : 0.250000\n"},
        {"Info", "param unclip_ratio : 2.000000\n"}}},
      {R"({"box_thresh": 0.6, "score_thresh": "0.2", "unclip_ratio": 2})",
       0.6f,
       0.3f,
       1.5f,
       {{"Info", "param box_thresh : 0.600000\n"},
        {"Error", "node name score_thresh is not a float!\n"},
        {"Error", "node name unclip_ratio is not a float!\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    DbProbe probe;
    rapidjson::Document doc;
    doc.Parse(c.json);
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_EQ(probe.ReadParams(doc), 0);
    EXPECT_EQ(probe.box_thresh, c.box_thresh);
    EXPECT_EQ(probe.score_thresh, c.score_thresh);
    EXPECT_EQ(probe.unclip_ratio, c.unclip_ratio);
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

// The work buffer and arrays come with the object; the buffer, the mask
// and whatever the contour finder grew go with it.
TEST_F(AlgDbTest, MakesItsWorkMemoryAndLeavesTheAccountingClean) {
  const uint64_t before = BytesInUse();
  {
    DbProbe probe;
    ASSERT_TRUE(QVOP_Buffer_Is_Valid(probe.work_buffer));
    EXPECT_EQ(QVOP_Buffer_Size(probe.work_buffer), 32768u);
    EXPECT_EQ(probe.mask, nullptr);
    for (const auto* array :
         {&probe.box_work.sorted, &probe.box_work.unique, &probe.box_work.hull}) {
      ASSERT_EQ(array->size(), static_cast<size_t>(text_box_geometry::kWorkPoints));
      EXPECT_EQ((*array)[0].x, 0.0);
      EXPECT_EQ(array->back().key, 0.0);
    }
    probe.SetSharedResource(resource);
    probe.SetModel(model);
    MapTensor maps(1, 64, 96);
    // Enough single pixels to outgrow the finder's 32 KiB.
    for (int y = 0; y < 64; y += 2) {
      for (int x = 0; x < 96; x += 2) maps.Set(0, x, y, 0.9f);
    }
    model->outputs["out"] = ModelOutput{maps.get(), 0};
    std::vector<item_in_t> items = {TextItem(96, 64, {0, 0, 95, 63})};
    std::vector<item_alg_t> entries(1);
    ASSERT_EQ(probe.PreProcess(items), 0);
    ASSERT_EQ(probe.PostProcess(entries), 0);
    EXPECT_NE(probe.mask, nullptr);
    EXPECT_GT(BytesInUse(), before);
  }
  EXPECT_EQ(BytesInUse(), before);
}

TEST_F(AlgDbTest, FailedChecksLeaveFreshEmptyObjects) {
  MapTensor good(2, 16, 16);
  MapTensor three(3, 16, 16);
  MapTensor later(3, 16, 16);
  later.SetRange(1, 2);
  MapTensor channels(2, 16, 16, 2);
  text_test::ByteTensor bytes({2, 1, 16, 16});
  // Two dimensions, one column: no map dimensions.
  engine_test::RowMatrix column({engine_test::DetectionRow(1, 0), engine_test::DetectionRow(1, 0)},
                                1);
  struct Case {
    const char* label;
    std::vector<std::string> names;
    qvop_matrix_t matrix;
    int32_t type;
    const char* error;
  };
  const Case cases[] = {
      {"NoOutput", {}, good.get(), 0, "output num 0 != 1!\n"},
      {"TwoOutputs", {"out", "more"}, good.get(), 0, "output num 2 != 1!\n"},
      {"GetOutputFailed",
       {"missing"},
       good.get(),
       0,
       "output blob type 65535 is not NetResultForward!\n"},
      {"YoloOutput", {"out"}, good.get(), 1, "output blob type 1 is not NetResultForward!\n"},
      {"RangeNotReadable", {"out"}, nullptr, 0, "batchsize 0 != output size 2\n"},
      {"MoreRowsThanEntries", {"out"}, three.get(), 0, "batchsize 3 != output size 2\n"},
      {"RangeStartingLater", {"out"}, later.get(), 0, "output range start 1 != 0!\n"},
      {"TwoChannels", {"out"}, channels.get(), 0, "output channel 2 != 1!\n"},
      {"NoMapDimensions", {"out"}, column.get(), 0, "get error map size -1 x -1!\n"},
      {"NoFloats", {"out"}, bytes.get(), 0, "QVOP_Matrix_Ptr2 result Failed!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    model->output_names = c.names;
    model->outputs["out"] = ModelOutput{c.matrix, c.type};
    std::vector<item_in_t> items(2, TextItem(16, 16, {0, 0, 15, 15}));
    ASSERT_EQ(alg->PreProcess(items), 0);
    auto previous = std::make_shared<item_od_out_t>();
    previous->objs.resize(1);
    results.assign(2, item_alg_t());
    results[0].od_result = previous;
    EXPECT_EQ(alg->PostProcess(results), -1);
    for (const item_alg_t& entry : results) {
      ASSERT_NE(entry.od_result, nullptr);
      EXPECT_NE(entry.od_result, previous);
      EXPECT_TRUE(entry.od_result->objs.empty());
    }
    EXPECT_EQ(previous.use_count(), 1);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", c.error}}));
  }
}

// Entries without their items (no PreProcess of this batch) are refused.
TEST_F(AlgDbTest, EntriesBeyondTheItemsAreRefused) {
  MapTensor maps(2, 16, 16);
  model->outputs["out"] = ModelOutput{maps.get(), 0};
  std::vector<item_in_t> items(1, TextItem(16, 16, {0, 0, 15, 15}));
  ASSERT_EQ(alg->PreProcess(items), 0);
  results.assign(2, item_alg_t());
  EXPECT_EQ(alg->PostProcess(results), -1);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "item num 1 < result num 2!\n"}}));
}

// A contour search that fails (here: no algorithm-utility handle) finds
// nothing in that row, not the contours of the row before.
TEST_F(AlgDbTest, AFailedContourSearchFindsNothing) {
  MapTensor maps(1, 48, 64);
  maps.Fill(0, PixelRect(10, 12, 40, 24), 0.75f);
  ASSERT_EQ(Detect(maps.get(), {TextItem(64, 48, {0, 0, 63, 47})}), 0);
  ASSERT_EQ(Objs(0).size(), 1u);
  alg->SetSharedResource(nullptr);
  ASSERT_EQ(Detect(maps.get(), {TextItem(64, 48, {0, 0, 63, 47})}), 0);
  EXPECT_TRUE(Objs(0).empty());
}

// One filled axis-aligned rectangle per map against the reference box:
// region scaling and offset, clamping, and the 10-pixel size test in both
// directions.
TEST_F(AlgDbTest, RectangleBecomesTheReferenceBox) {
  struct Case {
    const char* label;
    int width, height;
    int x0, y0, x1, y1;
    float value;
    Region region;
    int picture_w, picture_h;
    bool kept;
    int side;  // the reference box's checked side in the picture (0: not checked)
  };
  const Case cases[] = {
      {"WholeRegion", 64, 48, 10, 12, 40, 24, 0.75f, {0, 0, 639, 479}, 640, 480, true, 0},
      {"NarrowerRegionScaledAndOffset",
       64,
       48,
       10,
       12,
       40,
       24,
       0.75f,
       {100, 50, 419, 289},
       640,
       480,
       true,
       0},
      {"ClampedToThePicture", 64, 48, 30, 20, 60, 44, 0.75f, {0, 0, 639, 479}, 500, 400, true, 0},
      // The grown box reaches above and left of the map: its corners there
      // become 1, so it keeps its score and is reported.
      {"TopLeftCornerOfTheMap", 64, 48, 0, 0, 30, 8, 0.75f, {0, 0, 639, 479}, 640, 480, true, 0},
      {"NothingAboveTheThreshold",
       64,
       48,
       10,
       12,
       40,
       24,
       0.3f,
       {0, 0, 639, 479},
       640,
       480,
       false,
       0},
      {"NineHighDropped", 100, 100, 10, 40, 80, 50, 0.75f, {0, 0, 99, 39}, 640, 480, false, 9},
      {"TenHighKept", 100, 100, 10, 40, 80, 50, 0.75f, {0, 0, 99, 41}, 640, 480, true, 10},
      {"NineWideDropped", 100, 100, 40, 10, 50, 80, 0.75f, {0, 0, 39, 99}, 640, 480, false, -9},
      {"TenWideKept", 100, 100, 40, 10, 50, 80, 0.75f, {0, 0, 41, 99}, 640, 480, true, -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MapTensor maps(1, c.height, c.width);
    maps.Fill(0, PixelRect(c.x0, c.y0, c.x1, c.y1), c.value);
    const Quad want = ReferenceBox(c.x0, c.y0, c.x1, c.y1, 1.5f, c.width, c.height, c.region,
                                   c.picture_w, c.picture_h);
    if (c.side > 0) {
      ASSERT_EQ(want.y[3] - want.y[0], c.side);
    }
    if (c.side < 0) {
      ASSERT_EQ(want.x[1] - want.x[0], -c.side);
    }
    EXPECT_EQ(Detect(maps.get(), {TextItem(c.picture_w, c.picture_h, c.region)}), 0);
    EXPECT_TRUE(TakeLines().empty());
    if (!c.kept) {
      EXPECT_TRUE(Objs(0).empty());
      continue;
    }
    EXPECT_EQ(Objs(0).size(), 1u);
    if (Objs(0).empty()) continue;
    ExpectQuad(Objs(0)[0], want);
    EXPECT_EQ(Objs(0)[0].confidence, c.value);
  }
}

// Turned rectangles come out in the same corner order as upright ones.
TEST_F(AlgDbTest, TurnedRectangleKeepsTheCornerOrder) {
  for (double degrees : {30.0, -30.0, 10.0}) {
    SCOPED_TRACE(degrees);
    MapTensor maps(1, 128, 128);
    const double w = 70.0, h = 20.0;
    maps.Fill(0, text_test::TurnedRect(64.0, 64.0, w, h, degrees), 0.75f);
    EXPECT_EQ(Detect(maps.get(), {TextItem(128, 128, {0, 0, 127, 127})}), 0);
    EXPECT_EQ(Objs(0).size(), 1u);
    if (Objs(0).empty()) continue;
    const double grow = w * h * 1.5 / (2.0 * (w + h));
    const std::vector<text_test::MapPoint> want =
        text_test::TurnedRect(64.0, 64.0, w + 2 * grow, h + 2 * grow, degrees);
    for (int i = 0; i < 4; ++i) {
      const int x = static_cast<int16_t>(Objs(0)[0].points[i] & 0xFFFF);
      const int y = static_cast<int16_t>(Objs(0)[0].points[i] >> 16);
      EXPECT_NEAR(x, want[i].x, 3.0) << i;
      EXPECT_NEAR(y, want[i].y, 3.0) << i;
    }
  }
}

TEST_F(AlgDbTest, BoxesScoringBelowBoxThreshAreDropped) {
  MapTensor maps(1, 64, 64);
  maps.Fill(0, PixelRect(10, 20, 50, 35), 0.35f);
  struct Case {
    float box_thresh;
    bool kept;
  };
  for (const Case& c : {Case{0.4f, false}, Case{0.3f, true}}) {
    SCOPED_TRACE(c.box_thresh);
    alg->box_thresh = c.box_thresh;
    ASSERT_EQ(Detect(maps.get(), {TextItem(64, 64, {0, 0, 63, 63})}), 0);
    ASSERT_EQ(Objs(0).size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_NEAR(Objs(0)[0].confidence, 0.35f, 1e-5f);
    }
  }
}

// Only map values above score_thresh count, over columns xmin to xmax - 1
// and rows ymin to ymax - 1 of the grown box. Single pixels (one-point
// contours, skipped) sit on and just past its last column and row.
TEST_F(AlgDbTest, ScoreCountsValuesAboveTheThresholdInsideTheBoxEndExclusive) {
  MapTensor maps(1, 48, 64);
  maps.Fill(0, PixelRect(20, 15, 40, 25), 0.5f);
  Quad grown;
  const Quad want = ReferenceBox(20, 15, 40, 25, 1.5f, 64, 48, {0, 0, 63, 47}, 64, 48, &grown);
  ASSERT_EQ(grown.x[0], 15);
  ASSERT_EQ(grown.x[1], 45);
  ASSERT_EQ(grown.y[0], 10);
  ASSERT_EQ(grown.y[2], 30);
  maps.Set(0, 44, 12, 1.0f);  // last column: counted
  maps.Set(0, 45, 14, 1.0f);  // xmax: not
  maps.Set(0, 15, 28, 1.0f);  // first column: counted
  maps.Set(0, 30, 29, 1.0f);  // last row: counted
  maps.Set(0, 33, 30, 1.0f);  // ymax: not
  maps.Set(0, 17, 10, 1.0f);  // first row: counted
  maps.Set(0, 30, 20, 0.3f);  // inside, at the threshold: not
  maps.Set(0, 8, 12, 1.0f);   // left of the box: not
  ASSERT_EQ(Detect(maps.get(), {TextItem(64, 48, {0, 0, 63, 47})}), 0);
  ASSERT_EQ(Objs(0).size(), 1u);
  ExpectQuad(Objs(0)[0], want);
  const int halves = 21 * 11 - 1;
  EXPECT_EQ(Objs(0)[0].confidence,
            static_cast<float>((halves * 0.5 + 4.0) / static_cast<double>(halves + 4)));
}

// The first point of each outer contour of `map` (values above 0.3), in
// the contour finder's order.
std::vector<std::pair<int, int>> FinderOrder(MapTensor& maps, void* alg_util) {
  qvop_matrix_t mask = nullptr;
  EXPECT_EQ(QVOP_Matrix_Create(&mask, maps.height(), maps.width(), 0, QVOP_MATRIX_8UC1, nullptr,
                               nullptr, 0),
            0);
  EXPECT_EQ(QVOP_Matrix_Write(mask), 0);
  auto* bytes = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(mask, nullptr));
  for (int y = 0; y < maps.height(); ++y) {
    for (int x = 0; x < maps.width(); ++x) {
      bytes[y * maps.width() + x] = maps.At(0, 0, y, x) > 0.3f ? 255 : 0;
    }
  }
  qvop_buffer_t buffer = nullptr;
  EXPECT_EQ(QVOP_Buffer_Create(&buffer, 4096, nullptr, nullptr, 0), 0);
  qvivs_alg_utils_find_contours_param_tag param = {};
  param.mode = QVIVS_ALG_UTILS_CONTOUR_RETR_EXTERNAL;
  param.method = QVIVS_ALG_UTILS_CONTOUR_APPROX_SIMPLE;
  qvivs_alg_utils_find_contours_result_tag found = {};
  EXPECT_EQ(QVIVS_ALG_Utils_FindContours(alg_util, mask, buffer, &param, &found), 0);
  std::vector<std::pair<int, int>> firsts;
  for (int i = 0; i < found.contour_num; ++i) {
    firsts.emplace_back(found.contours[i].points[0], found.contours[i].points[1]);
  }
  QVOP_Buffer_Destroy(buffer);
  QVOP_Matrix_Destroy(mask);
  return firsts;
}

// Contours are visited from the finder's last to its first; a ring is one
// outer border; a three-point contour is skipped.
TEST_F(AlgDbTest, ContoursComeOutLastFirstOuterBordersOnly) {
  MapTensor maps(1, 64, 64);
  maps.Fill(0, PixelRect(5, 4, 30, 14), 0.75f);    // upper line
  maps.Fill(0, PixelRect(20, 40, 58, 52), 0.75f);  // lower line
  const Region whole = {0, 0, 63, 63};
  const Quad upper = ReferenceBox(5, 4, 30, 14, 1.5f, 64, 64, whole, 64, 64);
  const Quad lower = ReferenceBox(20, 40, 58, 52, 1.5f, 64, 64, whole, 64, 64);
  const std::vector<std::pair<int, int>> order = FinderOrder(maps, resource->GetAlgUtilHandle());
  ASSERT_EQ(order.size(), 2u);
  const bool upper_first = order[0].second < order[1].second;
  ASSERT_EQ(Detect(maps.get(), {TextItem(64, 64, whole)}), 0);
  ASSERT_EQ(Objs(0).size(), 2u);
  ExpectQuad(Objs(0)[0], upper_first ? lower : upper);
  ExpectQuad(Objs(0)[1], upper_first ? upper : lower);

  MapTensor ring(1, 64, 64);
  ring.Fill(0, PixelRect(10, 10, 50, 50), 0.75f);
  ring.Fill(0, PixelRect(20, 20, 40, 40), 0.0f);
  ASSERT_EQ(Detect(ring.get(), {TextItem(64, 64, whole)}), 0);
  ASSERT_EQ(Objs(0).size(), 1u);
  ExpectQuad(Objs(0)[0], ReferenceBox(10, 10, 50, 50, 1.5f, 64, 64, whole, 64, 64));
  EXPECT_EQ(Objs(0)[0].confidence, 0.75f);

  // A right triangle with a 45-degree side: three corner points.
  MapTensor triangle(1, 64, 64);
  triangle.Fill(0, {{9.5, 9.5}, {9.5, 40.5}, {40.5, 40.5}}, 0.75f);
  ASSERT_EQ(Detect(triangle.get(), {TextItem(64, 64, whole)}), 0);
  EXPECT_TRUE(Objs(0).empty());
}

TEST_F(AlgDbTest, EachRowGoesToItsOwnEntryAndItem) {
  MapTensor maps(2, 48, 64);
  maps.Fill(0, PixelRect(10, 12, 40, 24), 0.75f);
  maps.Fill(1, PixelRect(20, 5, 60, 30), 0.875f);
  const Region first = {0, 0, 127, 95};
  const Region second = {50, 60, 369, 299};
  ASSERT_EQ(Detect(maps.get(), {TextItem(128, 96, first), TextItem(400, 300, second)}), 0);
  ASSERT_EQ(Objs(0).size(), 1u);
  ExpectQuad(Objs(0)[0], ReferenceBox(10, 12, 40, 24, 1.5f, 64, 48, first, 128, 96));
  EXPECT_EQ(Objs(0)[0].confidence, 0.75f);
  ASSERT_EQ(Objs(1).size(), 1u);
  ExpectQuad(Objs(1)[0], ReferenceBox(20, 5, 60, 30, 1.5f, 64, 48, second, 400, 300));
  EXPECT_EQ(Objs(1)[0].confidence, 0.875f);
}

// The mask is made by the first map and kept while the size stays; a map
// of another size gets a mask of its own size.
TEST_F(AlgDbTest, MaskFollowsTheMapSize) {
  struct Size {
    int height, width;
  };
  qvop_matrix_t first = nullptr;
  void* first_data = nullptr;
  for (const Size& s : {Size{48, 64}, Size{48, 64}, Size{80, 96}, Size{40, 48}, Size{48, 40}}) {
    SCOPED_TRACE(std::to_string(s.height) + " x " + std::to_string(s.width));
    MapTensor maps(1, s.height, s.width);
    // A text line near the lower right corner of each map.
    const int x1 = s.width - 6, y1 = s.height - 8, x0 = x1 - 24, y0 = y1 - 11;
    maps.Fill(0, PixelRect(x0, y0, x1, y1), 0.75f);
    const Region region = {0, 0, static_cast<int16_t>(s.width - 1),
                           static_cast<int16_t>(s.height - 1)};
    ASSERT_EQ(Detect(maps.get(), {TextItem(s.width, s.height, region)}), 0);
    ASSERT_EQ(Objs(0).size(), 1u);
    ExpectQuad(Objs(0)[0],
               ReferenceBox(x0, y0, x1, y1, 1.5f, s.width, s.height, region, s.width, s.height));
    ASSERT_NE(alg->mask, nullptr);
    EXPECT_EQ(QVOP_Matrix_Rows(alg->mask), s.height);
    EXPECT_EQ(QVOP_Matrix_Cols(alg->mask), s.width);
    if (first == nullptr) {
      first = alg->mask;
      first_data = QVOP_Matrix_Ptr2(alg->mask, nullptr);
    } else if (s.height == 48 && s.width == 64) {
      EXPECT_EQ(alg->mask, first);
      EXPECT_EQ(QVOP_Matrix_Ptr2(alg->mask, nullptr), first_data);
    }
  }
}

TEST(AlgDbRegistryTest, IsCreatedByName) {
  ASSERT_EQ(QVIVS_SDK_Init(), 0);  // serves the work buffer
  auto alg = CreateOperatorInstance<AlgBASE>("AlgDB", nullptr);
  EXPECT_NE(dynamic_cast<AlgDB*>(alg.get()), nullptr);
  alg.reset();
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
}

}  // namespace alg_db_test
