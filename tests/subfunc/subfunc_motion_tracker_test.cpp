// The motion-sense tracker: matching, promotion, removal, id reuse, the
// filter and the smoothing history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "subfunc_motion_sense/motion_tracker.h"

namespace {

using subfunc_motion_sense::MotionTracker;
using subfunc_motion_sense::MotionTrackerParams;

qvpipe_od_object_t MotionDet(int left, int top, int right, int bottom) {
  qvpipe_od_object_t object{};
  object.size = 256;
  object.rect = {static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
                 static_cast<int16_t>(bottom)};
  object.confidence = 0.5f;
  object.sub_type = 7;
  return object;
}

qvpipe_rect_s16_t MotionRect(int left, int top, int right, int bottom) {
  return {static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
          static_cast<int16_t>(bottom)};
}

const qvpipe_od_object_t kNear = MotionDet(100, 100, 200, 200);
const qvpipe_od_object_t kFar = MotionDet(600, 400, 700, 500);

class MotionTrackerTest : public ::testing::Test {
 protected:
  void Step(const std::vector<qvpipe_od_object_t>& detections) {
    tracker.update(detections, ++frame);
  }
  MotionTracker tracker;
  int64_t frame = 0;
};

TEST_F(MotionTrackerTest, DetectionSeenFourFramesIsPromotedInTheFourth) {
  Step({kNear});
  ASSERT_EQ(tracker.tentative_tracks().count(1), 1u);
  EXPECT_EQ(tracker.tentative_tracks().at(1).appearances, 1);
  EXPECT_EQ(tracker.tentative_tracks().at(1).record.detect_id, 1);
  Step({kNear});
  Step({kNear});
  EXPECT_TRUE(tracker.confirmed_tracks().empty());
  EXPECT_EQ(tracker.tentative_tracks().at(1).appearances, 3);
  Step({kNear});
  ASSERT_EQ(tracker.confirmed_tracks().count(1), 1u);
  EXPECT_TRUE(tracker.tentative_tracks().empty());
  EXPECT_EQ(tracker.confirmed_tracks().at(1).appearances, 4);
  EXPECT_EQ(tracker.confirmed_tracks().at(1).misses, 0);
  EXPECT_EQ(tracker.confirmed_tracks().at(1).record.frame_id, 4);
}

TEST_F(MotionTrackerTest, TentativeMissResetsAppearancesAndNinthMissRemoves) {
  Step({kNear});
  Step({kFar});  // track 1 missed once; track 2 is never seen again
  EXPECT_EQ(tracker.tentative_tracks().at(1).appearances, 0);
  EXPECT_EQ(tracker.tentative_tracks().at(1).misses, 1);
  for (int i = 0; i < 3; ++i) Step({kNear});
  EXPECT_EQ(tracker.confirmed_tracks().count(1), 0u) << "three sightings after a miss";
  Step({kNear});
  EXPECT_EQ(tracker.confirmed_tracks().count(1), 1u) << "the fourth one promotes";

  MotionTracker lone;
  lone.update({kNear}, 1);
  for (int f = 2; f <= 9; ++f) lone.update({kFar}, f);
  ASSERT_EQ(lone.tentative_tracks().count(1), 1u);
  EXPECT_EQ(lone.tentative_tracks().at(1).misses, 8);
  lone.update({kFar}, 10);
  EXPECT_EQ(lone.tentative_tracks().count(1), 0u);
  EXPECT_EQ(lone.free_ids(), std::set<int32_t>({1}));

  // The freed id is reused, the counter keeps its value. (Confirmed track 2
  // sees the detection as its best candidate, below the threshold.)
  const int32_t counter = lone.id_counter();
  lone.update({MotionDet(650, 400, 750, 500)}, 11);
  ASSERT_EQ(lone.tentative_tracks().count(1), 1u);
  EXPECT_EQ(lone.tentative_tracks().at(1).record.rect.right, 750);
  EXPECT_TRUE(lone.free_ids().empty());
  EXPECT_EQ(lone.id_counter(), counter);
  lone.update({MotionDet(900, 0, 950, 50)}, 12);
  EXPECT_EQ(lone.id_counter(), counter + 1);
}

TEST_F(MotionTrackerTest, ConfirmedTrackCoastsOnItsFilterAndGoesAtEighthMiss) {
  // Moving 10 px a frame to the right.
  for (int i = 0; i < 10; ++i) Step({MotionDet(100 + 10 * i, 100, 200 + 10 * i, 200)});
  ASSERT_EQ(tracker.confirmed_tracks().count(1), 1u);
  const int16_t last_left = tracker.confirmed_tracks().at(1).record.rect.left;
  EXPECT_EQ(last_left, 190);

  int16_t previous = last_left;
  for (int miss = 1; miss <= 7; ++miss) {
    Step({kFar});
    ASSERT_EQ(tracker.confirmed_tracks().count(1), 1u) << miss;
    const auto& track = tracker.confirmed_tracks().at(1);
    EXPECT_EQ(track.misses, miss);
    EXPECT_GT(track.record.rect.left, previous) << "coasting keeps the motion, miss " << miss;
    previous = track.record.rect.left;
  }
  Step({kFar});
  EXPECT_EQ(tracker.confirmed_tracks().count(1), 0u);
  EXPECT_EQ(tracker.free_ids().count(1), 1u);
}

TEST_F(MotionTrackerTest, CoastingRectangleKeepsLeftAndTopAtZero) {
  for (int i = 0; i < 10; ++i) Step({MotionDet(40 - 10 * i, 40 - 10 * i, 140 - 10 * i, 140)});
  ASSERT_EQ(tracker.confirmed_tracks().count(1), 1u);
  for (int miss = 0; miss < 3; ++miss) Step({kFar});
  const auto& rect = tracker.confirmed_tracks().at(1).record.rect;
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  EXPECT_LT(tracker.confirmed_tracks().at(1).x, 0.0f);
}

TEST_F(MotionTrackerTest, OverlappingDetectionsOfOneFrameGiveOneTrack) {
  Step({MotionDet(0, 0, 100, 100), MotionDet(0, 0, 100, 90)});
  EXPECT_EQ(tracker.tentative_tracks().size(), 1u);
  EXPECT_EQ(tracker.tentative_tracks().at(1).record.rect.bottom, 90);
  Step({MotionDet(0, 0, 100, 100), MotionDet(0, 0, 100, 50)});  // IoU 0.5
  EXPECT_EQ(tracker.tentative_tracks().size(), 2u);
}

TEST_F(MotionTrackerTest, EqualOverlapsGoToTheFirstTrack) {
  Step({MotionDet(0, 0, 100, 100), MotionDet(40, 0, 140, 100)});
  ASSERT_EQ(tracker.tentative_tracks().size(), 2u);
  Step({MotionDet(20, 0, 120, 100)});  // IoU 2/3 with both
  EXPECT_EQ(tracker.tentative_tracks().at(1).record.rect.left, 20);
  EXPECT_EQ(tracker.tentative_tracks().at(1).misses, 0);
  EXPECT_EQ(tracker.tentative_tracks().at(2).record.rect.left, 40);
  EXPECT_EQ(tracker.tentative_tracks().at(2).misses, 1);
}

TEST(MotionTrackerIouTest, Table) {
  const struct {
    qvpipe_rect_s16_t a, b;
    float iou;
  } cases[] = {
      {MotionRect(10, 10, 50, 30), MotionRect(10, 10, 50, 30), 1.0f},
      {MotionRect(0, 0, 10, 10), MotionRect(10, 0, 20, 10), 0.0f},
      {MotionRect(0, 0, 10, 10), MotionRect(0, 10, 10, 20), 0.0f},
      {MotionRect(0, 0, 10, 10), MotionRect(5, 0, 15, 10), 50.0f / 150.0f},
      {MotionRect(0, 0, 10, 10), MotionRect(2, 2, 4, 4), 0.04f},
      {MotionRect(0, 0, 10, 10), MotionRect(50, 50, 60, 60), 0.0f},
      // Corners far apart: the areas exceed 32 bits.
      {MotionRect(-32768, -32768, 32767, 32767), MotionRect(-32768, -32768, 32767, 32767), 1.0f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(MotionTracker::iou(c.a, c.b), c.iou) << c.b.left << "," << c.b.top;
  }
  EXPECT_TRUE(std::isnan(MotionTracker::iou(MotionRect(5, 5, 5, 5), MotionRect(7, 7, 7, 9))));
}

TEST_F(MotionTrackerTest, FirstEstimateIsAlphaTimesMeasurement) {
  MotionTrackerParams params;
  params.filter_alpha = 0.5f;
  tracker.setParams(params);
  Step({MotionDet(100, 60, 180, 100)});
  const auto& track = tracker.tentative_tracks().at(1);
  EXPECT_FLOAT_EQ(track.x, 50.0f);
  EXPECT_FLOAT_EQ(track.y, 30.0f);
  EXPECT_FLOAT_EQ(track.w, 40.0f);
  EXPECT_FLOAT_EQ(track.h, 20.0f);
  EXPECT_FLOAT_EQ(track.vx, 0.2f * 100.0f);
  EXPECT_FLOAT_EQ(track.ax, 0.01f * 100.0f / 0.5f);
  EXPECT_FLOAT_EQ(track.alpha, 0.5f);
}

TEST_F(MotionTrackerTest, HistoryEntryUnrefreshedFourFramesGoesAtNextStep) {
  MotionTrackerParams params;
  params.max_disappearance = 1;  // a tentative track goes at its second miss
  tracker.setParams(params);
  Step({kNear});
  Step({kFar});
  Step({kFar});  // frame 3: track 1 removed; its newest record is of frame 2
  ASSERT_EQ(tracker.tentative_tracks().count(1), 0u);
  Step({kFar});
  Step({kFar});
  EXPECT_EQ(tracker.history().count(1), 1u) << "frame 5: three frames old";
  Step({kFar});
  EXPECT_EQ(tracker.history().count(1), 0u) << "frame 6: four frames old";
  EXPECT_EQ(tracker.history().count(2), 1u);
}

TEST_F(MotionTrackerTest, WindowCapsHistoryEntries) {
  for (int i = 0; i < 60; ++i) Step({kNear});
  ASSERT_EQ(tracker.history().count(1), 1u);
  EXPECT_EQ(tracker.history().at(1).size(), 40u);
  EXPECT_EQ(tracker.history().at(1).back().frame_id, 60);
}

TEST_F(MotionTrackerTest, SmoothedRectanglesAreTruncatedMeans) {
  Step({MotionDet(10, -1, 110, 100)});
  Step({MotionDet(13, -2, 113, 101)});
  const auto objects = tracker.getSmoothedObjects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].rect.left, 11);
  EXPECT_EQ(objects[0].rect.top, -1) << "toward zero";
  EXPECT_EQ(objects[0].rect.right, 111);
  EXPECT_EQ(objects[0].rect.bottom, 100);
  EXPECT_EQ(objects[0].detect_id, 1);
  EXPECT_EQ(objects[0].frame_id, 2);
  EXPECT_EQ(objects[0].sub_type, 7) << "the rest of the record is carried";
  EXPECT_EQ(tracker.getSmoothedObjects().size(), 1u) << "reading changes nothing";
}

TEST_F(MotionTrackerTest, SmoothedObjectsInAscendingIdOrder) {
  Step({kFar, kNear, MotionDet(0, 0, 20, 20)});
  const auto objects = tracker.getSmoothedObjects();
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].detect_id, 1);
  EXPECT_EQ(objects[0].rect.left, 600);
  EXPECT_EQ(objects[1].rect.left, 100);
  EXPECT_EQ(objects[2].detect_id, 3);
}

TEST_F(MotionTrackerTest, IdsFromMaxObjNumPrintAWarning) {
  MotionTrackerParams params;
  params.max_obj_num = 2;
  tracker.setParams(params);
  testing::internal::CaptureStdout();
  Step({kNear});
  const std::string quiet = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  Step({kNear, kFar});
  const std::string loud = testing::internal::GetCapturedStdout();
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(loud, "MotionSense Waring!!!track_id greater than 2!!!!!\n");
  EXPECT_EQ(tracker.tentative_tracks().count(2), 1u) << "made all the same";
}

TEST_F(MotionTrackerTest, ConfirmedTrackWithOnlyUndefinedOverlapsIsSkipped) {
  MotionTrackerParams params;
  params.match_iou_threshold = -0.5f;  // lets an empty rectangle match
  tracker.setParams(params);
  for (int i = 0; i < 4; ++i) Step({MotionDet(0, 0, 10, 10)});
  Step({MotionDet(5, 5, 5, 5)});
  ASSERT_EQ(tracker.confirmed_tracks().at(1).record.rect.right, 5);
  Step({MotionDet(7, 7, 7, 7)});  // 0 / 0 against the track
  EXPECT_EQ(tracker.confirmed_tracks().at(1).misses, 1);
  // Taken by no confirmed track, the detection starts a track of its own.
  ASSERT_EQ(tracker.tentative_tracks().size(), 1u);
  EXPECT_EQ(tracker.tentative_tracks().begin()->second.record.rect.left, 7);
}

// A second object appearing while a track is confirmed gets its own track:
// both are confirmed and both come out.
TEST_F(MotionTrackerTest, SecondObjectIsTrackedBesideAConfirmedOne) {
  for (int i = 0; i < 5; ++i) Step({kNear});
  ASSERT_EQ(tracker.confirmed_tracks().size(), 1u);
  for (int i = 0; i < 200; ++i) Step({kNear, kFar});
  EXPECT_EQ(tracker.confirmed_tracks().size(), 2u);
  EXPECT_TRUE(tracker.tentative_tracks().empty());
  const std::vector<qvpipe_od_object_t> out = tracker.getSmoothedObjects();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].rect.left, kNear.rect.left);
  EXPECT_EQ(out[1].rect.left, kFar.rect.left);
}

// Frame counts past 2^31 and past the wrap of the records' 32-bit frame
// word: an object whose last history entry comes just before the wrap
// still leaves the history in time after it.
TEST_F(MotionTrackerTest, VanishedObjectLeavesTheHistoryAcrossCounterWraps) {
  for (int64_t start : {(int64_t{1} << 31) - 13, (int64_t{1} << 32) - 13}) {
    SCOPED_TRACE(start);
    tracker = MotionTracker();
    frame = start;
    for (int i = 0; i < 5; ++i) Step({kNear, kFar});
    ASSERT_EQ(tracker.confirmed_tracks().count(1), 1u);  // the near object
    // The near object goes: removed at its eighth miss, its history four
    // frames later.
    for (int i = 0; i < 8 + 5; ++i) Step({kFar});
    EXPECT_EQ(tracker.confirmed_tracks().count(1), 0u);
    EXPECT_EQ(tracker.history().count(1), 0u);
    const std::vector<qvpipe_od_object_t> out = tracker.getSmoothedObjects();
    ASSERT_EQ(out.size(), 1u) << "one object in view";
    EXPECT_EQ(out[0].detect_id, 2);
    EXPECT_EQ(out[0].rect.left, kFar.rect.left);
    EXPECT_EQ(tracker.confirmed_tracks().size(), 1u);
  }
}

// One object stays in view while another, tracked beside it, leaves: the
// track that lost its object coasts and goes; it hands the remaining
// object's detection to no second track. Both orders of the track ids,
// the leaving object confirmed or not yet, and a long run after it.
TEST_F(MotionTrackerTest, ObjectLeavingBesideATrackedOneLeavesOneOutput) {
  struct Case {
    bool first_stays;  // the object of track 1 stays, the second leaves
    int together;      // frames both are in view
  };
  const Case cases[] = {{true, 10}, {false, 10}, {true, 2}, {false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "first stays " << c.first_stays << ", together " << c.together);
    tracker = MotionTracker();
    frame = 0;
    const qvpipe_od_object_t& stays = c.first_stays ? kNear : kFar;
    const qvpipe_od_object_t& leaves = c.first_stays ? kFar : kNear;
    if (c.first_stays) {
      for (int i = 0; i < 5; ++i) Step({stays});
    } else {
      Step({leaves, stays});  // the leaving object takes id 1
      for (int i = 0; i < 4; ++i) Step({leaves, stays});
    }
    for (int i = 0; i < c.together; ++i) Step({stays, leaves});
    const int32_t stays_id = c.first_stays ? 1 : 2;
    for (int i = 0; i < 300; ++i) {
      Step({stays});
      if (i == 20 || i == 299) {
        SCOPED_TRACE(i);
        const std::vector<qvpipe_od_object_t> out = tracker.getSmoothedObjects();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].detect_id, stays_id);
        EXPECT_EQ(out[0].rect.left, stays.rect.left);
        EXPECT_EQ(tracker.confirmed_tracks().size(), 1u);
        EXPECT_TRUE(tracker.tentative_tracks().empty());
      }
    }
  }
}

// Two tracked objects meet and one stays hidden behind the other: the one
// detection left is the first track's alone; the second track coasts and
// goes, and one object is reported.
TEST_F(MotionTrackerTest, TracksMeetingOnOneObjectLeaveOneOutput) {
  for (int i = 0; i < 5; ++i) Step({kNear, MotionDet(300, 100, 400, 200)});
  ASSERT_EQ(tracker.confirmed_tracks().size(), 2u);
  for (int x = 290; x >= 100; x -= 10) Step({kNear, MotionDet(x, 100, x + 100, 200)});
  ASSERT_EQ(tracker.confirmed_tracks().size(), 2u) << "each object kept its track";
  for (int i = 0; i < 100; ++i) Step({kNear});
  const std::vector<qvpipe_od_object_t> out = tracker.getSmoothedObjects();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].detect_id, 1);
  EXPECT_EQ(out[0].rect.left, kNear.rect.left);
  EXPECT_EQ(tracker.confirmed_tracks().size(), 1u);
  EXPECT_TRUE(tracker.tentative_tracks().empty());
}

// A detector that gives a tracked object a second box (overlapping the
// first as a match would) starts no second track, whichever box comes
// first and whether it comes from the start or later; a second object that
// overlaps less gets its own track.
TEST_F(MotionTrackerTest, SecondBoxOfATrackedObjectStartsNoTrack) {
  const qvpipe_od_object_t box = kNear;
  const qvpipe_od_object_t twin = MotionDet(100, 100, 200, 190);    // IoU 0.9
  const qvpipe_od_object_t beside = MotionDet(150, 100, 250, 200);  // IoU 1/3
  struct Case {
    const char* name;
    std::vector<qvpipe_od_object_t> before, after;
    size_t objects;
  };
  const Case cases[] = {
      {"twin from the start", {box, twin}, {box, twin}, 1},
      {"twin first", {twin, box}, {twin, box}, 1},
      {"twin later", {box}, {box, twin}, 1},
      {"twin later, first", {box}, {twin, box}, 1},
      {"second object later", {box}, {box, beside}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker = MotionTracker();
    frame = 0;
    for (int i = 0; i < 10; ++i) Step(c.before);
    for (int i = 0; i < 200; ++i) Step(c.after);
    const std::vector<qvpipe_od_object_t> out = tracker.getSmoothedObjects();
    ASSERT_EQ(out.size(), c.objects);
    EXPECT_EQ(out[0].detect_id, 1);
    EXPECT_EQ(tracker.confirmed_tracks().size(), c.objects);
    EXPECT_TRUE(tracker.tentative_tracks().empty());
    if (c.objects == 2) {
      EXPECT_EQ(out[1].rect.left, beside.rect.left);
    }
  }
}

// Seeded random scenes: up to eight objects arrive, drift (now and then
// faster than a track can follow) and leave; now and then the scene rests
// (nothing arrives, leaves or moves) long enough for a lost track to be
// removed and its history to expire. At the end of every rest the tracker
// reports each object in view once: as many objects as are in view, or no
// more when two of them overlap as a match would (one object to it).
TEST(MotionTrackerRandomTest, ObjectsInViewReportedOnceAtRest) {
  struct Body {
    float x, y, vx, vy;
    int w, h;
  };
  constexpr int kMaxBodies = 8;
  constexpr int64_t kFramesPerSeed = 3000;
  constexpr int kRestFrames = 30;  // past removal (8 misses) and history age (4)
  for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    auto uniform = [&rng](float lo, float hi) {
      return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    auto chance = [&uniform](float p) { return uniform(0.0f, 1.0f) < p; };
    auto new_body = [&]() {
      const float speed = chance(0.2f) ? 30.0f : 4.0f;
      return Body{uniform(0.0f, 1800.0f),
                  uniform(0.0f, 950.0f),
                  uniform(-speed, speed),
                  uniform(-speed, speed),
                  static_cast<int>(uniform(40.0f, 160.0f)),
                  static_cast<int>(uniform(40.0f, 160.0f))};
    };
    auto detections = [](const std::vector<Body>& bodies) {
      std::vector<qvpipe_od_object_t> list;
      for (const Body& b : bodies) {
        const int x = static_cast<int>(b.x);
        const int y = static_cast<int>(b.y);
        list.push_back(MotionDet(x, y, x + b.w, y + b.h));
      }
      return list;
    };
    MotionTracker tracker;
    MotionTrackerParams params;
    params.max_obj_num = 1 << 20;  // no id warnings on the standard output
    tracker.setParams(params);
    std::vector<Body> bodies;
    int64_t frame = 0;
    int rests = 0;
    int exact = 0;  // rests with every object apart from the others
    while (frame < kFramesPerSeed) {
      const int moving = static_cast<int>(uniform(20.0f, 120.0f));
      for (int i = 0; i < moving; ++i) {
        if (bodies.size() < kMaxBodies && chance(0.05f)) bodies.push_back(new_body());
        if (!bodies.empty() && chance(0.03f)) {
          const auto gone = std::uniform_int_distribution<size_t>(0, bodies.size() - 1)(rng);
          bodies.erase(bodies.begin() + static_cast<std::ptrdiff_t>(gone));
        }
        for (Body& b : bodies) {
          b.x = std::min(std::max(b.x + b.vx, 0.0f), 1800.0f);
          b.y = std::min(std::max(b.y + b.vy, 0.0f), 950.0f);
          if (chance(0.02f)) b = Body{b.x, b.y, -b.vy, b.vx, b.w, b.h};  // a turn
        }
        // Frames without detections do not reach the tracker.
        if (!bodies.empty()) tracker.update(detections(bodies), ++frame);
      }
      if (bodies.empty()) bodies.push_back(new_body());
      for (int i = 0; i < kRestFrames; ++i) tracker.update(detections(bodies), ++frame);
      ++rests;
      const std::vector<qvpipe_od_object_t> view = detections(bodies);
      bool apart = true;
      for (size_t i = 0; i < view.size(); ++i) {
        for (size_t j = i + 1; j < view.size(); ++j) {
          apart = apart &&
                  !(MotionTracker::iou(view[i].rect, view[j].rect) > params.match_iou_threshold);
        }
      }
      SCOPED_TRACE(testing::Message() << "rest " << rests << ", " << view.size() << " in view");
      if (apart) {
        ++exact;
        ASSERT_EQ(tracker.getSmoothedObjects().size(), view.size());
        ASSERT_EQ(tracker.confirmed_tracks().size(), view.size());
      } else {
        ASSERT_LE(tracker.getSmoothedObjects().size(), view.size());
        ASSERT_LE(tracker.confirmed_tracks().size(), view.size());
      }
    }
    EXPECT_GT(exact, 20);
  }
}

}  // namespace
