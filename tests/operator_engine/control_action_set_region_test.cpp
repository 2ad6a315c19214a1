/*
 * Checks how a Set of kind 9 on ControlActionManager merges camera regions into one kept list.
 * Region builds a single record, Send wraps records in a payload that dies when the call returns,
 * and KeptIds or panel_.Get(9) reads back what was kept. A Set replaces the regions of the cameras
 * it names and leaves the others alone. Return codes and captured log lines are compared too, and
 * a random run with a fixed seed closes the group.
 */
#include "control_actions/control_action_set_region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "control_actions/control_action_manager.h"
#include "ox_test_fixture.h"

namespace control_action_set_region_test {

using ox_test::LogLine;
using Points = std::vector<std::pair<int16_t, int16_t>>;

// point_num takes the full size of points while the copy stops at QVIVS_REGION_MAX_POINTS, so 58
// points give a record that claims 58 and holds 57. An overlong count can thus be built without
// writing past the array.
RegionItem Region(int32_t camera, int32_t id, const Points& points) {
  RegionItem region{};
  region.camera_id = camera;
  region.region_id = id;
  region.point_num = static_cast<int32_t>(points.size());
  for (size_t i = 0; i < points.size() && i < QVIVS_REGION_MAX_POINTS; ++i) {
    region.points[i].x = points[i].first;
    region.points[i].y = points[i].second;
  }
  return region;
}

const Points kTriangle = {{10, 20}, {30, 40}, {50, 60}};

class ControlActionSetRegionTest : public ox_test::OxLogTest {
 protected:
  // Sets a payload of `regions` held on the heap only during the call.
  int Send(const std::vector<RegionItem>& regions) {
    // The spare element keeps the allocation non-empty when there are no regions.
    std::unique_ptr<RegionItem[]> items(new RegionItem[regions.size() + 1]);
    std::copy(regions.begin(), regions.end(), items.get());
    std::unique_ptr<qvivs_region_cfg_t> list(new qvivs_region_cfg_t{});
    list->region_item = items.get();
    list->region_num = static_cast<int32_t>(regions.size());
    // Both owners free their memory on return, so a kept pointer into it would dangle by the time
    // of the later Get.
    return panel_.Set(9, list.get());
  }
  // The region ids of the kept list, sorted (cameras come in any order).
  std::vector<int32_t> KeptIds() {
    const auto* kept = static_cast<const qvivs_region_cfg_t*>(panel_.Get(9));
    std::vector<int32_t> ids;
    // A missing list and an empty one look the same to the caller.
    if (kept == nullptr) return ids;
    for (int32_t i = 0; i < kept->region_num; ++i) ids.push_back(kept->region_item[i].region_id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  ControlActionManager panel_;
};

TEST_F(ControlActionSetRegionTest, EachSetReplacesTheRegionsOfTheCamerasItNames) {
  ASSERT_EQ(Send({Region(1, 11, kTriangle), Region(1, 12, kTriangle)}), 0);
  ASSERT_EQ(Send({Region(2, 21, kTriangle)}), 0);
  EXPECT_EQ(KeptIds(), (std::vector<int32_t>{11, 12, 21}));
  // Camera 1 is named again with 13 alone, so 11 and 12 both go; camera 2 is not named and keeps
  // 21.
  ASSERT_EQ(Send({Region(1, 13, kTriangle)}), 0);
  EXPECT_EQ(KeptIds(), (std::vector<int32_t>{13, 21}));
  const auto* kept = static_cast<const qvivs_region_cfg_t*>(panel_.Get(9));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->region_num, 2);
  for (int32_t i = 0; i < 2; ++i) {
    const RegionItem& region = kept->region_item[i];
    // The order of the cameras is not fixed, so the expected camera is picked by region id.
    EXPECT_EQ(region.camera_id, region.region_id == 13 ? 1 : 2);
    EXPECT_EQ(region.point_num, 3);
    EXPECT_EQ(region.points[2].x, 50);
    EXPECT_EQ(region.points[2].y, 60);
  }
}

// The triangle has three points but gives two polygon lines: 50, 60 is absent, and so is 3, 4 of
// the second region.
TEST_F(ControlActionSetRegionTest, RegionIdsAlwaysAndPointsButTheLastAtDebug) {
  ASSERT_EQ(Send({Region(1, 11, kTriangle), Region(2, 21, {{1, 2}, {3, 4}})}), 0);
  std::vector<LogLine> lines;
  for (auto& line : TakeLines()) {
    // Info lines are left out; lines of every other level must match in text and order.
    if (line.first != "Info") lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<LogLine>{{"Always", "get region id 11\n"},
                                         {"Debug", "polygon: x 10 y 20\n"},
                                         {"Debug", "polygon: x 30 y 40\n"},
                                         {"Always", "get region id 21\n"},
                                         {"Debug", "polygon: x 1 y 2\n"}}));
}

struct PointsCase {
  const char* label;
  Points points;
  bool valid;
};

TEST_F(ControlActionSetRegionTest, PointsMakeARegionOnlyWhenTwoToFiftySevenAndNotAllAlike) {
  // One point over the limit, each different from the next, so only the count can cause the
  // refusal. all_room drops the last one and lands exactly on the limit.
  Points many_points(QVIVS_REGION_MAX_POINTS + 1);
  for (size_t i = 0; i < many_points.size(); ++i) many_points[i] = {int16_t(i), int16_t(i)};
  Points all_room(many_points.begin(), many_points.end() - 1);
  const PointsCase cases[] = {
      {"FourAlike", {{5, 5}, {5, 5}, {5, 5}, {5, 5}}, false},
      {"TwoAlike", {{5, 5}, {5, 5}}, false},
      {"OnePoint", {{5, 5}}, false},
      {"NoPoint", {}, false},
      {"MoreThanTheRecordHolds", many_points, false},
      {"TwoApart", {{5, 5}, {5, 6}}, true},
      {"AlikeButTheLast", {{5, 5}, {5, 5}, {6, 5}}, true},
      {"AllTheRecordHolds", all_room, true},
  };
  for (const PointsCase& c : cases) {
    SCOPED_TRACE(c.label);
    RegionItem region = Region(7, 70, c.points);
    if (c.points.size() > QVIVS_REGION_MAX_POINTS) region.point_num = int32_t(c.points.size());
    // Drains the lines of the previous case, so the errors collected below belong to the next Send
    // alone.
    TakeLines();
    // The valid region goes first, which gives the tested one index 1. The error message names
    // that index, not region id 70.
    const int result = Send({Region(3, 30, kTriangle), region});
    std::vector<LogLine> errors;
    for (auto& line : TakeLines()) {
      if (line.first == "Error") errors.push_back(line);
    }
    if (c.valid) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(errors.empty());
    } else {
      EXPECT_EQ(result, -2);
      EXPECT_EQ(errors, (std::vector<LogLine>{{"Error", "invalid points config in region 1!\n"}}));
    }
  }
}

TEST_F(ControlActionSetRegionTest, ARefusedSetHasDroppedTheCamerasBeforeTheBadRegion) {
  ASSERT_EQ(Send({Region(1, 11, kTriangle), Region(2, 21, kTriangle), Region(3, 31, kTriangle)}),
            0);
  // The refusal at region 41 leaves camera 1 with neither 11 nor 12. This does not show yet,
  // because a failing Set returns without rebuilding the kept list.
  EXPECT_EQ(Send({Region(1, 12, kTriangle), Region(4, 41, {{1, 1}})}), -2);
  EXPECT_EQ(KeptIds(), (std::vector<int32_t>{11, 21, 31})) << "the kept list waits for a rebuild";
  ASSERT_EQ(Send({}), 0) << "a payload without regions only rebuilds";
  EXPECT_EQ(KeptIds(), (std::vector<int32_t>{21, 31}));
}

TEST_F(ControlActionSetRegionTest, KeepsThirtyTwoRegionsAndWarnsForEachOneMore) {
  std::vector<RegionItem> regions;
  for (int32_t i = 0; i < 40; ++i) regions.push_back(Region(1, 100 + i, kTriangle));
  ASSERT_EQ(Send(regions), 0);
  const auto* kept = static_cast<const qvivs_region_cfg_t*>(panel_.Get(9));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->region_num, 32);
  int warnings = 0;
  for (const auto& line : TakeLines()) {
    if (line.first == "Warning") {
      EXPECT_EQ(line.second, "get too many region num 32, skip!\n");
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 8);
  // All 40 regions belong to one camera, so payload order decides: ids 100 to 131 stay, and 132 to
  // 139 cause the eight warnings.
  for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(kept->region_item[i].region_id, 100 + i);
}

TEST(ControlActionSetRegionRobustnessTest, RandomRegionListsNeverFault) {
  const unsigned seed = 0x9A11u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  qv_test::ModuleLogLevelGuard guard("RIR_UZ");
  AlgBaseFunc_SetLogLevel("RIR_UZ", ALG_LOG_SILENT);
  ControlActionManager panel;
  for (int round = 0; round < 400; ++round) {
    const size_t count = random() % 41;
    std::unique_ptr<RegionItem[]> items(new RegionItem[count + 1]());
    for (size_t i = 0; i < count; ++i) {
      // Camera ids run from -1 to 3, so negative ids and repeated cameras both turn up.
      items[i].camera_id = static_cast<int32_t>(random() % 5) - 1;
      items[i].region_id = static_cast<int32_t>(random());
      // Counts run from -8 to 71, past both ends of the valid range.
      items[i].point_num = static_cast<int32_t>(random() % 80) - 8;
      for (auto& point : items[i].points) {
        // Coordinates from 0 to 3 make regions whose points are all alike likely when the count is
        // low.
        point.x = static_cast<int16_t>(random() % 4);
        point.y = static_cast<int16_t>(random() % 4);
      }
    }
    qvivs_region_cfg_t list{};
    list.region_item = random() % 10 == 0 ? nullptr : items.get();
    // The count is the true one or a value from 0 down to -4, never more than was allocated. A
    // null region_item can still come with a positive count.
    list.region_num = random() % 10 == 0 ? -static_cast<int32_t>(random() % 5) : int32_t(count);
    const int result = panel.Set(9, &list);
    ASSERT_TRUE(result == 0 || result == -2);
    const auto* kept = static_cast<const qvivs_region_cfg_t*>(panel.Get(9));
    if (kept != nullptr) {
      ASSERT_LE(kept->region_num, 32);
    }
  }
}

}  // namespace control_action_set_region_test
