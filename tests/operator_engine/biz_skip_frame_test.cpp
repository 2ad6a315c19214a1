#include "business_steps/biz_skip_frame.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"

namespace biz_skip_frame_test {

using Lines = std::vector<ox_test::LogLine>;

item_in_t SkipItem(int32_t camera, int32_t frame) {
  item_in_t item;
  item.image.image_info.camera_id = camera;
  item.image.image_info.frame_index = frame;
  return item;
}

class BizSkipFrameTest : public ox_test::OxLogTest {
 protected:
  int32_t Read(BizSKIPFRAME& step, const char* json) {
    rapidjson::Document doc;
    doc.Parse(json);
    EXPECT_FALSE(doc.HasParseError()) << json;
    return step.ReadParams(doc);
  }
  // One call with `in`; the frame numbers of the records left.
  static std::vector<int32_t> Call(BizSKIPFRAME& step, const std::vector<item_in_t>& in) {
    std::vector<item_in_t> items = in;
    EXPECT_EQ(step.PreProcess(items), 0);
    std::vector<int32_t> frames;
    for (const item_in_t& item : items) frames.push_back(item.image.image_info.frame_index);
    return frames;
  }
};

TEST_F(BizSkipFrameTest, ReadParamsLogsEveryKeyAndStartsANewScheduler) {
  EXPECT_NE(CreateOperatorInstance<BizBASE>("BizSKIPFRAME", nullptr), nullptr);
  BizSKIPFRAME step;
  EXPECT_EQ(step.mode, 0);
  EXPECT_EQ(step.interval, 8);
  EXPECT_EQ(step.start_index, 0);
  EXPECT_EQ(Read(step, R"({"mode": 2, "interval": "4"})"), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param mode : 2\n"},
                                {"Error", "node name interval is not a int!\n"},
                                {"Warning", "node name start_index not found!\n"}}));
  EXPECT_EQ(step.mode, 2);
  EXPECT_EQ(step.interval, 8);
  ASSERT_NE(step.scheduler, nullptr);
  EXPECT_EQ(step.scheduler->interval, 8);
  Call(step, {SkipItem(0, 0)});
  EXPECT_EQ(step.scheduler->next_tick.size(), 1u);
  const ProcessScheduler* first = step.scheduler.get();
  EXPECT_EQ(Read(step, R"({"interval": 3})"), 0);
  EXPECT_NE(step.scheduler.get(), first);
  EXPECT_EQ(step.scheduler->interval, 3);
  EXPECT_EQ(step.scheduler->tick, 1);
  EXPECT_TRUE(step.scheduler->next_tick.empty());
  EXPECT_TRUE(step.scheduler->frame_count.empty());
}

// Each call brings one record of the next channel in turn; per channel, the
// frame numbers that pass (under the scheduler a channel's records are
// numbered from 1).
TEST_F(BizSkipFrameTest, ScheduleTable) {
  struct Case {
    const char* label;
    const char* json;
    std::vector<int32_t> cameras;  // one call per entry, in turn
    int32_t calls;
    std::vector<std::vector<int32_t>> passed;  // per camera, the frame indexes
  };
  const Case cases[] = {
      {"fixed cycle, one channel", R"({"mode": 1, "interval": 8})", {0}, 25, {{0, 8, 16, 24}}},
      {"fixed cycle, two channels",
       R"({"mode": 1, "interval": 4})",
       {0, 1},
       48,
       {{0, 8, 16}, {4, 12, 20}}},
      {"fixed cycle, start index",
       R"({"mode": 1, "interval": 4, "start_index": 1})",
       {0},
       10,
       {{1, 5, 9}}},
      {"scheduler, one channel", R"({"mode": 2, "interval": 8})", {0}, 25, {{1, 9, 17, 25}}},
      {"scheduler, two channels alternating",
       R"({"mode": 2, "interval": 8})",
       {0, 1},
       80,
       {{1, 17, 33}, {9, 25}}},
      {"keep all", R"({"mode": 0})", {0}, 3, {{1, 2, 3}}},
  };
  for (const Case& c : cases) {
    BizSKIPFRAME step;
    ASSERT_EQ(Read(step, c.json), 0);
    const bool counted = std::string(c.json).find("\"mode\": 1") == std::string::npos;
    std::vector<int32_t> sent(c.cameras.size(), 0);
    std::vector<std::vector<int32_t>> passed(c.cameras.size());
    for (int32_t call = 0; call < c.calls; ++call) {
      const size_t k = static_cast<size_t>(call) % c.cameras.size();
      // The fixed cycle reads the frame number; the scheduler counts records.
      const int32_t frame = counted ? ++sent[k] : call / static_cast<int32_t>(c.cameras.size());
      for (int32_t f : Call(step, {SkipItem(c.cameras[k], frame)})) passed[k].push_back(f);
    }
    EXPECT_EQ(passed, c.passed) << c.label;
  }
}

TEST_F(BizSkipFrameTest, FixedCycleUsesTheFrameNumber) {
  BizSKIPFRAME step;
  ASSERT_EQ(Read(step, R"({"mode": 1, "interval": 8})"), 0);
  EXPECT_EQ(Call(step, {SkipItem(0, 0), SkipItem(0, 3), SkipItem(0, 8), SkipItem(0, 16),
                        SkipItem(0, -8), SkipItem(0, -3)}),
            (std::vector<int32_t>{0, 8, 16, -8}));
  BizSKIPFRAME two;
  ASSERT_EQ(Read(two, R"({"mode": 1, "interval": 4})"), 0);
  EXPECT_EQ(
      Call(two, {SkipItem(0, 0), SkipItem(1, 4), SkipItem(0, 4), SkipItem(1, 12), SkipItem(0, 8)}),
      (std::vector<int32_t>{0, 4, 12, 8}));
}

TEST_F(BizSkipFrameTest, SchedulerRebalancesWhenAChannelJoins) {
  BizSKIPFRAME step;
  ASSERT_EQ(Read(step, R"({"mode": 2, "interval": 8})"), 0);
  EXPECT_EQ(Call(step, {SkipItem(0, 100)}), std::vector<int32_t>{100});
  EXPECT_EQ(step.scheduler->next_tick.at(0), 9);
  EXPECT_EQ(Call(step, {SkipItem(1, 200)}), std::vector<int32_t>{});
  EXPECT_EQ(step.scheduler->next_tick.at(0), 17);
  EXPECT_EQ(step.scheduler->next_tick.at(1), 9);
  EXPECT_EQ(step.scheduler->tick, 1);
  EXPECT_EQ(step.scheduler->tick_set, (std::set<uint32_t>{9, 17}));
}

TEST_F(BizSkipFrameTest, TwoRecordsOfAChannelOnItsTurnPassOnce) {
  BizSKIPFRAME step;
  ASSERT_EQ(Read(step, R"({"mode": 2, "interval": 8})"), 0);
  for (int32_t frame = 1; frame <= 7; ++frame) Call(step, {SkipItem(0, frame)});
  EXPECT_EQ(step.scheduler->frame_count.at(0), 7);
  EXPECT_EQ(Call(step, {SkipItem(0, 8), SkipItem(0, 9)}), std::vector<int32_t>{8});
  EXPECT_EQ(step.scheduler->tick, 9);
  EXPECT_EQ(step.scheduler->next_tick.at(0), 17);
}

TEST_F(BizSkipFrameTest, DebugLinesNameFrameCameraAndInterval) {
  BizSKIPFRAME v1;
  ASSERT_EQ(Read(v1, R"({"mode": 1, "interval": 4})"), 0);
  TakeLines();
  Call(v1, {SkipItem(0, 0), SkipItem(0, 5)});
  EXPECT_EQ(TakeLines(),
            (Lines{{"Debug", "[SkipFrame] Current number of channels: 1\n"},
                   {"Debug", "[SkipFrameV1] Process frame: 0, camera_id: 0, interval: 4\n"},
                   {"Debug", "[SkipFrameV1] Skip frame: 5, camera_id: 0, interval: 4\n"}}));
  BizSKIPFRAME v2;
  ASSERT_EQ(Read(v2, R"({"mode": 2, "interval": 6})"), 0);
  TakeLines();
  Call(v2, {SkipItem(2, 30)});
  Call(v2, {SkipItem(2, 31)});
  EXPECT_EQ(TakeLines(),
            (Lines{{"Debug", "[SkipFrame] Current number of channels: 1\n"},
                   {"Debug", "[SkipFrameV2] Process frame: 30, camera_id: 2, interval: 6\n"},
                   {"Debug", "[SkipFrame] Current number of channels: 1\n"},
                   {"Debug", "[SkipFrameV2] Skip frame: 31, camera_id: 2, interval: 6\n"}}));
  BizSKIPFRAME keep;
  ASSERT_EQ(Read(keep, R"({"mode": 0})"), 0);
  TakeLines();
  EXPECT_EQ(Call(keep, {SkipItem(0, 1), SkipItem(5, 2), SkipItem(0, 3)}),
            (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(TakeLines(), (Lines{{"Debug", "[SkipFrame] Current number of channels: 2\n"}}));
}

}  // namespace biz_skip_frame_test
