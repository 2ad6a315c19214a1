/*
 * Feeds hand-made heat maps through AlgPOSE::PostProcess and compares the resulting points, return
 * codes and log lines with values worked out by hand. A test registers its maps as outputs of the
 * fake model with Expose, then Run builds one entry per region and calls the algorithm, and Points
 * decodes what it left in results. The fixture's model, items and results are shared by these
 * helpers, so outputs must be exposed before Run and results read after it. Tests that loop over
 * cases clear the output names first, because Expose only appends.
 */
#include "algorithms/alg_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "text_model_outputs.h"

namespace alg_pose_test {

using ox_test::LogLine;
using text_test::FloatTensor;

struct PoseCell {
  int row, col;
  float value;
};

// One decoded point. Two NaN scores compare equal here, unlike with plain float equality, so a NaN
// score can be matched as an expected value.
struct PoseKp {
  float x, y;
  int32_t aux;
  float score;
  bool operator==(const PoseKp& o) const {
    return x == o.x && y == o.y && aux == o.aux &&
           (score == o.score || (std::isnan(score) && std::isnan(o.score)));
  }
};
// GoogleTest finds this through the argument's namespace, so it has to stay beside PoseKp for
// failures to show readable points.
void PrintTo(const PoseKp& p, std::ostream* os) {
  *os << "(" << p.x << ", " << p.y << ", " << p.aux << ", " << p.score << ")";
}

// Words 0, 1 and 3 carry the bit patterns of floats and are copied bytewise, as a numeric
// conversion would give different values; word 2 is taken as an integer.
PoseKp Words(const item_ak_point_t& point) {
  PoseKp kp;
  std::memcpy(&kp.x, &point.words[0], 4);
  std::memcpy(&kp.y, &point.words[1], 4);
  kp.aux = point.words[2];
  std::memcpy(&kp.score, &point.words[3], 4);
  return kp;
}

class AlgPoseTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    alg.SetModel(model);
  }
  void TearDown() override { EXPECT_EQ(QVIVS_SDK_DeInit(), 0); }
  void Expose(const std::string& name, qvop_matrix_t matrix, int32_t type = 0) {
    model->output_names.push_back(name);
    model->outputs[name] = ModelOutput{matrix, type};
  }
  // Entries whose items have `regions` (left, top, right, bottom) on
  // pictures of width x height.
  int32_t Run(const std::vector<std::vector<int16_t>>& regions, int width = 1000,
              int height = 1000) {
    // Both vectors get their full size before any address is taken, since results[i].item points
    // into items and a reallocation would leave it dangling. Assigning fresh elements also drops
    // what an earlier case produced.
    items.assign(regions.size(), item_in_t());
    results.assign(regions.size(), item_alg_t());
    for (size_t i = 0; i < regions.size(); ++i) {
      // Each region needs four values; the indexing doesn't check this.
      items[i].rect = {{regions[i][0], regions[i][1]}, {regions[i][2], regions[i][3]}};
      items[i].image.image_info.width = width;
      items[i].image.image_info.height = height;
      results[i].item = &items[i];
    }
    return alg.PostProcess(results);
  }
  // Entries and objects are reached with at(), so a missing object throws instead of reading out
  // of bounds.
  std::vector<PoseKp> Points(size_t entry, size_t object = 0) {
    std::vector<PoseKp> points;
    for (const item_ak_point_t& p : results.at(entry).ak_result->objs.at(object).points)
      points.push_back(Words(p));
    return points;
  }

  std::shared_ptr<engine_test::FakeModelRunner> model =
      std::make_shared<engine_test::FakeModelRunner>();
  AlgPOSE alg;
  std::vector<item_in_t> items;
  std::vector<item_alg_t> results;
};

// One 64 x 48 map (H 64, W 48); the region 192 x 256 at the picture's
// origin makes every map pixel four picture pixels, so a quarter shift
// shows in the integer result.
TEST_F(AlgPoseTest, EachMapGivesItsBestInnerCellShiftedAQuarterTowardsTheLargerNeighbour) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* label;
    float background;
    std::vector<PoseCell> cells;
    PoseKp expected;
  };
  // The scale is 4, so a peak at column 20, row 10 with equal neighbours becomes 19.75 * 4 = 79
  // and 9.75 * 4 = 39. A peak in row or column 1 loses the shift on both axes: row 1, column 20
  // gives 80, 4 despite its larger right neighbour. Of equal maxima the first in row order wins,
  // so row 10 beats row 30 although it is listed second. A cell must exceed zero to win, otherwise
  // the point stays all zero.
  const Case cases[] = {
      // 20.25, 9.75 before mapping.
      {"QuarterShift", 0.0f, {{10, 20, 5}, {10, 21, 3}, {10, 19, 1}, {11, 20, 1}, {9, 20, 2}},
       {81, 39, 0, 5}},
      {"LeftAndUpWhenEqual", 0.0f, {{10, 20, 5}}, {79, 39, 0, 5}},
      {"RowOneIsNotShifted", 0.0f, {{1, 20, 5}, {1, 21, 3}}, {80, 4, 0, 5}},
      {"ColumnOneIsNotShifted", 0.0f, {{10, 1, 5}, {11, 1, 3}}, {4, 40, 0, 5}},
      {"FirstOfEqualMaxima", 0.0f, {{30, 5, 5}, {10, 20, 5}, {40, 40, 5}}, {79, 39, 0, 5}},
      {"BorderNeverWins",
       0.0f,
       {{0, 0, 9}, {63, 47, 9}, {10, 47, 9}, {0, 10, 9}, {20, 30, 1}},
       {119, 79, 0, 1}},
      {"AllAtOrBelowZero", -1.0f, {{10, 20, 0}}, {0, 0, 0, 0}},
      {"NaNsNeverWin", nan, {{12, 12, 1e30f}}, {47, 47, 0, 1e30f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FloatTensor maps({1, 1, 64, 48});
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 48; ++x) maps.At(0, 0, y, x) = c.background;
    for (const PoseCell& cell : c.cells) maps.At(0, 0, cell.row, cell.col) = cell.value;
    model->output_names.clear();
    Expose("heat", maps.get());
    ASSERT_EQ(Run({{0, 0, 192, 256}}), 0);
    ASSERT_EQ(results[0].ak_result->objs.size(), 1u);
    EXPECT_EQ(Points(0), std::vector<PoseKp>{c.expected});
  }
  EXPECT_TRUE(TakeLines().empty());
}

// rw 100, rh 200 on W 48, H 64: fh 64, fw 32, so x loses pad_x 8 before
// it is scaled by 100 / 32 and moved by the region's corner; results are
// clamped to the picture.
TEST_F(AlgPoseTest, PointsAreFittedIntoTheRegionAndClampedToThePicture) {
  struct Case {
    const char* label;
    std::vector<int16_t> region;
    int width, height;
    PoseCell peak;
    float x, y;
  };
  // Past the right edge, (40.25 - 8) * 100 / 32 + 250 is about 350.8 and ends at 299, width - 1.
  // On the left, (2.25 - 8) * 100 / 32 is negative and ends at 0. Below, 59.75 * 200 / 64 + 100 is
  // about 286.7 and ends at 249.
  const Case cases[] = {
      // (20.25 - 8) * 100 / 32 + 10, 9.75 * 200 / 64 + 20.
      {"Inside", {10, 20, 110, 220}, 300, 300, {10, 20, 5}, 48, 50},
      {"PastTheRightEdge", {250, 20, 350, 220}, 300, 300, {10, 40, 5}, 299, 50},
      {"LeftOfThePicture", {0, 0, 100, 200}, 300, 300, {10, 2, 5}, 0, 30},
      {"BelowThePicture", {0, 100, 100, 300}, 300, 250, {60, 20, 5}, 38, 249},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FloatTensor maps({1, 1, 64, 48});
    maps.At(0, 0, c.peak.row, c.peak.col) = c.peak.value;
    // The larger neighbours to the right and above fix the shift at +0.25 in x and -0.25 in y for
    // every case.
    maps.At(0, 0, c.peak.row, c.peak.col + 1) = 1.0f;
    maps.At(0, 0, c.peak.row - 1, c.peak.col) = 1.0f;
    model->output_names.clear();
    Expose("heat", maps.get());
    ASSERT_EQ(Run({c.region}, c.width, c.height), 0);
    const std::vector<PoseKp> points = Points(0);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].x, c.x);
    EXPECT_EQ(points[0].y, c.y);
  }
}

// Three maps of one output, stored with padded rows: K points in map order,
// kp_num K, a zero record and no heat maps. A second output without an
// entry is not read.
TEST_F(AlgPoseTest, MapsAreReadAtTheRowStepAndOutputsBeyondTheEntriesAreLeft) {
  // Rows hold 48 bytes of values but start 68 bytes apart, so a reader assuming packed rows would
  // miss the peaks.
  FloatTensor maps({1, 3, 16, 12}, 12 * 4 + 20, 50.0f);
  const PoseCell peaks[3] = {{5, 5, 2}, {8, 3, 4}, {12, 9, 6}};
  for (int k = 0; k < 3; ++k) maps.At(0, k, peaks[k].row, peaks[k].col) = peaks[k].value;
  Expose("heat", maps.get());
  // Has no matrix behind it, so reading it would fail the run instead of returning 0.
  Expose("extra", nullptr, 1);
  ASSERT_EQ(Run({{0, 0, 12, 16}}), 0);
  ASSERT_EQ(results[0].ak_result->objs.size(), 1u);
  const item_ak_obj_t& object = results[0].ak_result->objs[0];
  EXPECT_EQ(object.kp_num, 3);
  EXPECT_TRUE(object.heatmaps.empty());
  // Points are cut to whole pixels, not rounded: column 5 shifts to 4.75 and is expected as 4.
  EXPECT_EQ(std::vector<uint8_t>(object.object, object.object + 128), std::vector<uint8_t>(128, 0));
  // Each peak shifts left and up (neighbours equal); scale 1.
  EXPECT_EQ(Points(0), (std::vector<PoseKp>{{4, 4, 0, 2}, {2, 7, 0, 4}, {8, 11, 0, 6}}));
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(AlgPoseTest, EmptyRegionsAndFitsAreSkippedWithTheirLine) {
  FloatTensor maps({1, 1, 64, 48});
  maps.At(0, 0, 10, 20) = 5.0f;
  Expose("a", maps.get());
  Expose("b", maps.get());
  Expose("c", maps.get());
  // The first region has no width. The second is 30000 x 1, and fitting it to a map width of 48
  // leaves a height of 48 / 30000, which truncates to 0. Neither stops the run: it still returns 0
  // and the third entry gets its object.
  ASSERT_EQ(Run({{10, 10, 10, 50}, {0, 0, 30000, 1}, {0, 0, 192, 256}}), 0);
  EXPECT_TRUE(results[0].ak_result->objs.empty());
  EXPECT_TRUE(results[1].ak_result->objs.empty());
  ASSERT_EQ(results[2].ak_result->objs.size(), 1u);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "region 0 x 40 of entry 0 is empty!\n"},
                                               {"Error", "fitted size 48 x 0 of entry 1 is empty!\n"}}));
}

TEST_F(AlgPoseTest, RefusedOutputsFailWithTheirLine) {
  FloatTensor maps({1, 1, 8, 8});
  struct Case {
    const char* label;
    qvop_matrix_t matrix;
    int32_t type;
    int32_t code;
    std::string message;
  };
  // The first case has a valid matrix, so only its type can cause the refusal; the second has an
  // accepted type and fails on the null matrix.
  const Case cases[] = {
      {"TopNType", maps.get(), 2, -1, "output blob type 2 is not NetResultForward!\n"},
      {"NoAddress", nullptr, 0, -2, "QVOP_Matrix_Ptr2 result Failed!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    model->output_names.clear();
    Expose("heat", c.matrix, c.type);
    EXPECT_EQ(Run({{0, 0, 8, 8}}), c.code);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", c.message}}));
    // Even a failed run leaves a result allocated for the entry, just without objects.
    ASSERT_TRUE(results[0].ak_result);
    EXPECT_TRUE(results[0].ak_result->objs.empty());
  }
}

TEST(AlgPoseRegistryTest, IsCreatedByName) {
  auto made = CreateOperatorInstance<AlgBASE>("AlgPOSE", nullptr);
  // The cast yields null both for a null instance and for one of another class, so this single
  // check covers a missing registration as well as a wrong one.
  EXPECT_NE(dynamic_cast<AlgPOSE*>(made.get()), nullptr);
}

}  // namespace alg_pose_test
