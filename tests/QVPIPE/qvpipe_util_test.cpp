/*
 * Checks how QvpipeUtil gives cameras inner slots up to the graph's maximum and keeps a set of
 * stream indices per camera. The slot tests call Init with a small graph from Cameras, then mix
 * lookups, detaches and a repeated Init, and check that failed lookups leave the output argument
 * as it was. The last test runs detaches and set updates against concurrent lookups.
 */
#include "util/qvpipe_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace qvpipe_util_test {

GraphConfig Cameras(int32_t count) {
  GraphConfig graph;
  graph.set_graph_name("G");
  graph.set_max_camera_count(count);
  return graph;
}

TEST(QvpipeUtilTest, CamerasTakeTheLowestFreeSlot) {
  QvpipeUtil util;
  ASSERT_TRUE(util.Init(Cameras(2)).ok());
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(0x3));
  qv_test::PipeLogCapture log;
  struct Step {
    int32_t camera_id;
    int32_t result;
    int32_t inner;
  };
  // Camera 17 takes slot 0 and camera 5 slot 1; the repeated lookup of 17 finds the slot it
  // already holds. Camera 9 finds both slots taken, so it gets -1 and inner keeps its preset 77.
  const Step steps[] = {{17, 0, 0}, {5, 0, 1}, {17, 0, 0}, {9, -1, 77}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.camera_id);
    int32_t inner = 77;
    EXPECT_EQ(util.GetInnerCameraId(step.camera_id, &inner), step.result);
    EXPECT_EQ(inner, step.inner);
  }
  EXPECT_EQ(log.Texts(),
            std::vector<std::string>{
                " input camera_id num more than max_camera_count in graph!!! reutrn -1\n"});
  ASSERT_TRUE(util.DetachCameraId(17).ok());
  // Camera 1234 never held a slot; detaching it still succeeds and frees nothing.
  ASSERT_TRUE(util.DetachCameraId(1234).ok());
  int32_t inner = -1;
  // Camera 9 failed before and now gets slot 0, the one that camera 17 gave up.
  EXPECT_EQ(util.GetInnerCameraId(9, &inner), 0);
  EXPECT_EQ(inner, 0);
}

TEST(QvpipeUtilTest, NoSlotsAndNegativeIdsGiveMinusOne) {
  QvpipeUtil none;
  ASSERT_TRUE(none.Init(Cameras(0)).ok());
  int32_t inner = 3;
  EXPECT_EQ(none.GetInnerCameraId(0, &inner), -1);
  EXPECT_EQ(inner, 3);

  QvpipeUtil util;
  ASSERT_TRUE(util.Init(Cameras(2)).ok());
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(0x3));
  qv_test::PipeLogCapture log;
  EXPECT_EQ(util.GetInnerCameraId(-1, &inner), -1);
  EXPECT_EQ(inner, 3);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{
                             " invalid camera_id: -1 camera ids are not negative, return -1\n"});
  // The negative id took nothing: two cameras still get both slots.
  EXPECT_EQ(util.GetInnerCameraId(7, &inner), 0);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(util.GetInnerCameraId(8, &inner), 0);
  EXPECT_EQ(inner, 1);
}

TEST(QvpipeUtilTest, InitFreesSlotsBelowTheCountAndKeepsHigherOnes) {
  QvpipeUtil util;
  ASSERT_TRUE(util.Init(Cameras(3)).ok());
  int32_t inner = 0;
  util.GetInnerCameraId(10, &inner);
  util.GetInnerCameraId(11, &inner);
  util.GetInnerCameraId(12, &inner);
  ASSERT_TRUE(util.Init(Cameras(2)).ok());
  // Slot 2 still holds camera 12; slots 0 and 1 are free again.
  EXPECT_EQ(util.GetInnerCameraId(12, &inner), 0);
  EXPECT_EQ(inner, 2);
  // Camera 11 held slot 1 before the second Init. Getting slot 0 now shows that its old assignment
  // was dropped.
  EXPECT_EQ(util.GetInnerCameraId(11, &inner), 0);
  EXPECT_EQ(inner, 0);
}

TEST(QvpipeUtilTest, UnoperatedSetsPerCamera) {
  QvpipeUtil util;
  std::set<int32_t> indices = {9};
  // Nothing is stored for camera 1 yet, so the call fails and leaves the caller's {9} in place.
  EXPECT_EQ(util.GetUnoperatedSteamIndexSet(1, &indices), -1);
  EXPECT_EQ(indices, std::set<int32_t>{9});
  // A stored empty set differs from no set: the next read succeeds and clears the output.
  EXPECT_EQ(util.SetUnoperatedSteamIndexSet(1, {}), 0);
  EXPECT_EQ(util.GetUnoperatedSteamIndexSet(1, &indices), 0);
  EXPECT_TRUE(indices.empty());

  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(0x7));
  qv_test::PipeLogCapture log;
  util.SetUnoperatedSteamIndexSet(2, {4, 3});
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{" SetUnoperatedSteamIndexSet Info:\n",
                                                   " camera_id:  2   stream_index:  3\n",
                                                   " camera_id:  2   stream_index:  4\n"}));
  // Detaching drops the stored set too, even though camera 2 never asked for a slot.
  ASSERT_TRUE(util.DetachCameraId(2).ok());
  EXPECT_EQ(util.GetUnoperatedSteamIndexSet(2, &indices), -1);
}

TEST(QvpipeUtilThreadsTest, DetachRacesTheLookups) {
  QvpipeUtil util;
  ASSERT_TRUE(util.Init(Cameras(4)).ok());
  qv_test::ScopedPipeLogConfig quiet("PIPE", qv_test::BarePipePrefix(0));
  std::atomic<bool> stop{false};
  std::vector<std::thread> lookups;
  std::atomic<int> bad{0};
  for (int t = 0; t < 3; ++t) {
    lookups.emplace_back([&, t] {
      while (!stop.load()) {
        int32_t inner = -7;
        // The preset -7 lies outside 0 to 3, so a lookup that reports success without writing a
        // slot is counted as bad.
        if (util.GetInnerCameraId(t, &inner) == 0 && (inner < 0 || inner > 3)) ++bad;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    util.DetachCameraId(i % 3).IgnoreError();
    util.SetUnoperatedSteamIndexSet(i % 3, {i});
  }
  stop = true;
  for (std::thread& thread : lookups) thread.join();
  EXPECT_EQ(bad.load(), 0);
  // Every camera ends with exactly one slot.
  std::set<int32_t> slots;
  for (int32_t camera = 0; camera < 3; ++camera) {
    int32_t inner = -1;
    ASSERT_EQ(util.GetInnerCameraId(camera, &inner), 0);
    slots.insert(inner);
  }
  EXPECT_EQ(slots.size(), 3u);
}

}  // namespace qvpipe_util_test
}  // namespace qvpipe
