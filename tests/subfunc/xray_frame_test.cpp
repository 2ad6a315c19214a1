/*
 * Drives one frame_ object, built by the fixture's Make, through Run, Control and its pool
 * methods, then checks the output records, pools and log lines. Each picture carries a list of
 * cuts per view: partial cuts wait in a half-bag pool under an id, complete cuts are written to
 * the output and kept in a full-bag pool. Later pictures output the kept bags again as cached
 * ones, moved by the main view's offset. Ids, pools, offset and movement live on between Run
 * calls, so the order of pictures matters, and table-driven tests call Make again where a case
 * must start from nothing.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "xray_frame_fixture.h"

namespace subfunc_test {
namespace {

using subfunc_xray::XrayFrameBag;

// Cuts in the initialisers below read rectangle, type, force-cut flag, id. Rectangles read left,
// top, right, bottom, and an id of 0 leaves the numbering to the frame.
constexpr int32_t kC = subfunc_xray::kFrameTypeComplete;
constexpr int32_t kP = subfunc_xray::kFrameTypePartial;

TEST_F(XrayFrameTest, OutputRecordHoldsOneZeroedStateBlockPerObject) {
  ASSERT_NE(Make(), nullptr);
  const qvpipe_output_od_t* record = records_[0];
  EXPECT_EQ(record->service_type, 53);
  EXPECT_EQ(record->num, 0);
  // The comparison covers 128 bytes of each payload, so a state block must be at least that long
  // for this check to stay within it.
  const uint8_t zero[128] = {};
  for (int32_t i = 0; i < subfunc_xray::kFrameMaxObjects; ++i) {
    const qvpipe_od_object_t& object = record->objects[i];
    ASSERT_EQ(object.attr_num, 1);
    const auto* attr = static_cast<const qvpipe_attr_custom_t*>(object.attr_array[0]);
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(attr->struct_type, static_cast<uint32_t>(QVPIPE_ATTR_TYPE_CUSTOM));
    EXPECT_EQ(attr->label, QVPIPE_ATTR_LABEL_BAG_STATE);
    ASSERT_NE(attr->payload, nullptr);
    EXPECT_EQ(std::memcmp(attr->payload, zero, sizeof(zero)), 0) << i;
    EXPECT_EQ(object.sub_type, 0);
  }
  // Released by the output map (asan shows a leak otherwise).
}

TEST_F(XrayFrameTest, RunRefusesBadViewsAndStreams) {
  SetLevel(ALG_LOG_WARNING);
  ASSERT_NE(Make(), nullptr);
  const auto picture = FramePictureRecord(1);
  struct Case {
    std::vector<qvpipe::OperatorDataMap> inputs;
    std::string output_key;
    std::vector<LogLine> lines;
  };
  qv_test::LoaderInput good;
  good.Put("frame", picture, "src");
  // Both keys hold a usable picture; a view with two entries is what gets refused, with the
  // input_type_name message.
  qv_test::LoaderInput odd;
  odd.Put("frame", picture, "src").Put("mask", picture, "src");
  qv_test::LoaderInput side_only;
  side_only.Put("frame", FramePictureRecord(1, 1), "src");
  // Each case breaks one condition and leaves the others good, so the expected message shows which
  // check refused the call. View counts 0 and 3 fail, while the single view of the later cases
  // gets past that check.
  const Case cases[] = {
      {{}, "frame.od_out", {{"Error", "view_num [0] not support.\n"}}},
      {{good.map(), good.map(), good.map()},
       "frame.od_out",
       {{"Error", "view_num [3] not support.\n"}}},
      {{odd.map()}, "frame.od_out", {{"Error", "input_type_name not supported\n"}}},
      {{good.map()},
       "frame.oc_out",
       {{"Error", "output_type_name [frame.oc_out] not supported\n"}}},
      {{side_only.map()},
       "frame.od_out",
       {{"Error", "SubfuncXrayFrame :: no main view picture\n"}}},
  };
  for (const Case& c : cases) {
    log_.Clear();
    std::vector<qvpipe::OperatorDataMap> outputs(1);
    // The same valid record is stored under the key of the case, so frame.oc_out is refused for
    // its name and not for a missing record.
    outputs[0][c.output_key] = outputs_[0].begin()->second;
    // A nonzero count makes the clearing checked after the loop visible; with 0 here that check
    // would pass even if Run never touched the record.
    records_[0]->num = 7;
    EXPECT_EQ(frame_->Run(c.inputs, outputs), -2) << c.lines[0].message;
    EXPECT_EQ(Lines(), c.lines);
  }
  EXPECT_EQ(records_[0]->num, 0);  // the last case: cleared, nothing written
}

TEST_F(XrayFrameTest, PartialBagKeepsItsIdAndIsReportedOnceComplete) {
  ASSERT_NE(Make(), nullptr);
  FramePicture p;
  p.views = 2;
  // The cuts follow this offset: the left edge goes 100, 108, 116 as the belt moves 8 per picture,
  // while the right edge grows as more of the bag comes into sight.
  p.offset = 8.0f;
  // Picture 1: first seen partly; picture 2: still partly; picture 3: complete.
  p.cuts[0] = {{{100, 10, 300, 200}, kP, 0, 0}};
  p.cuts[1] = {{{100, 20, 300, 210}, kP, 0, 0}};
  p.stamp = 100;
  ASSERT_EQ(Run(p), 0);
  EXPECT_TRUE(Out(0).empty());
  // A partial bag is held in the pool of each view but not output, so the record stays empty until
  // the bag is complete.
  EXPECT_EQ(frame_->info(0).pools.half_bag_num, 1);
  EXPECT_EQ(frame_->info(1).pools.half_bag_num, 1);
  p.cuts[0] = {{{108, 10, 400, 200}, kP, 0, 0}};
  p.cuts[1] = {{{108, 20, 400, 210}, kP, 0, 0}};
  p.stamp = 200;
  ASSERT_EQ(Run(p), 0);
  EXPECT_TRUE(Out(0).empty());
  p.cuts[0] = {{{116, 10, 500, 200}, kC, 0, 0}};
  p.cuts[1] = {{{116, 20, 500, 210}, kC, 0, 0}};
  p.stamp = 300;
  ASSERT_EQ(Run(p), 0);
  ASSERT_EQ(Out(0).size(), 1u);
  const FrameOut done = Out(0)[0];
  EXPECT_EQ(done.type, kC);
  // The id was given at picture 1 and carried by the half pool through picture 2; a failed match
  // on the way would have produced a higher id here.
  EXPECT_EQ(done.id, 1);
  EXPECT_EQ(done.rect.left, 116);
  EXPECT_EQ(done.rect.right, 500);
  // The completing picture is the first to output the id.
  EXPECT_EQ(done.stamp_low, 300);
  EXPECT_EQ(done.stamp_high, 1300);
  EXPECT_EQ(done.state, 1);
  ASSERT_EQ(Out(1).size(), 1u);
  EXPECT_EQ(Out(1)[0].id, 1);
  EXPECT_EQ(Out(1)[0].rect.top, 20);
  // Completing a bag takes its entry out of the half pool, otherwise a later bag at the same place
  // could inherit the used id.
  EXPECT_EQ(frame_->info(0).pools.half_bag_num, 0);
  EXPECT_EQ(frame_->info(1).pools.half_bag_num, 0);
  EXPECT_EQ(records_[0]->objects[0].confidence, 1.0f);
  EXPECT_EQ(records_[0]->objects[0].coarse_type, 43);

  // Picture 4: the cached bag comes back moved with the belt, its first
  // time stamp kept; a new complete bag takes the next id.
  p.cuts[0] = {{{1000, 10, 1200, 200}, kC, 0, 0}};
  p.cuts[1] = {{{1000, 20, 1200, 210}, kC, 0, 0}};
  p.stamp = 400;
  ASSERT_EQ(Run(p), 0);
  const std::vector<FrameOut> out = Out(0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].type, subfunc_xray::kFrameTypeCached);
  EXPECT_EQ(out[0].id, 1);
  // 116 + 8 = 124 on the left and 500 + 8 = 508 on the right: the cached rectangle moves as a
  // whole by one picture's offset.
  EXPECT_EQ(out[0].rect.left, 124);
  EXPECT_EQ(out[0].rect.right, 508);
  EXPECT_EQ(out[0].stamp_low, 300);
  EXPECT_EQ(out[1].type, kC);
  EXPECT_EQ(out[1].id, 2);
  EXPECT_EQ(out[1].stamp_low, 400);
  EXPECT_EQ(frame_->bag_id_count(), 2);
}

TEST_F(XrayFrameTest, MatchNeedsMoreThanAFifthOfTheSmallerArea) {
  ASSERT_NE(Make(), nullptr);
  struct Case {
    qvpipe_rect_s16_t rect;
    bool match;
  };
  // The pooled bag covers columns and rows 0 to 9, so 100 samples. The first cut shares columns 7
  // to 9, 30 / 100 = 0.3, and matches; the second shares 20 / 100 = 0.2, which is not more than a
  // fifth. The small cut has 4 samples, all shared, giving 4 / 4 = 1. The one-row cut shares 2 of
  // its 4 samples, 0.5.
  const Case cases[] = {
      {{7, 0, 16, 9}, true},    // 3 of 10 columns
      {{8, 0, 17, 9}, false},   // 2 of 10: exactly 0.2
      {{9, 0, 18, 9}, false},   // one column
      {{10, 0, 19, 9}, false},  // touching
      {{2, 2, 3, 3}, true},     // inside: the smaller area counts
      {{8, 0, 11, 0}, true},    // one row: sizes are inclusive
  };
  for (const Case& c : cases) {
    subfunc_xray::XrayFramePools& pools = frame_->mutable_info(0).pools;
    pools.half_bag_num = 1;
    // Seeding id 500 makes a match recognisable, since ids counted up from a fresh frame stay far
    // below it during these few cases.
    pools.half_bags[0] = {0, 0, 9, 9, 500, 0};
    std::vector<subfunc_xray::XrayFrameCut> cuts[2];
    cuts[0] = {{c.rect, kP, 0, 0}};
    ASSERT_EQ(frame_->setBagID(cuts, 1), 0);
    EXPECT_EQ(cuts[0][0].id == 500, c.match) << c.rect.left << "," << c.rect.top;
    if (c.match) {
      // A match replaces the pooled rectangle with the new one, so the next picture is compared
      // with the bag's latest place.
      EXPECT_EQ(pools.half_bags[0].x0, c.rect.left);
      EXPECT_EQ(pools.half_bag_num, 1);
    } else {
      // Without a match the cut takes the newest id from the counter and is added to the pool
      // beside the old entry.
      EXPECT_EQ(cuts[0][0].id, frame_->bag_id_count());
      EXPECT_EQ(pools.half_bag_num, 2);
    }
  }
}

TEST_F(XrayFrameTest, FullPoolsGiveUpTheFirstSmallestId) {
  ASSERT_NE(Make(), nullptr);
  subfunc_xray::XrayFramePools& pools = frame_->mutable_info(0).pools;
  // The pool is filled with bags far to the right of the cut, so nothing matches and the new bag
  // needs a slot although none is free.
  pools.half_bag_num = subfunc_xray::kFrameHalfPoolSize;
  for (int32_t i = 0; i < pools.half_bag_num; ++i)
    pools.half_bags[i] = {5000, 0, 5100, 9, 1000 + i, 0};
  // Two entries share the smallest id, which pins down the tie: slot 7 is overwritten and slot 9
  // survives.
  pools.half_bags[7].id = 3;
  pools.half_bags[9].id = 3;
  std::vector<subfunc_xray::XrayFrameCut> cuts[2];
  cuts[0] = {{{0, 0, 9, 9}, kP, 1, 0}};
  ASSERT_EQ(frame_->setBagID(cuts, 1), 0);
  EXPECT_EQ(pools.half_bag_num, subfunc_xray::kFrameHalfPoolSize);
  // The replaced slot holds the first id of a fresh counter, and the force-cut flag of the cut is
  // stored along with it.
  EXPECT_EQ(pools.half_bags[7].id, 1);
  EXPECT_EQ(pools.half_bags[7].force_type, 1);
  EXPECT_EQ(pools.half_bags[9].id, 3);

  pools.full_bag_num = subfunc_xray::kFrameFullPoolSize;
  for (int32_t i = 0; i < pools.full_bag_num; ++i) pools.full_bags[i] = {0, 0, 9, 9, 2000 + i, 0};
  pools.full_bags[4].id = 2;
  pools.full_bags[150].id = 2;
  // The cut already carries id 77, and setCurrentBags stores that id as it is; numbering is the
  // work of setBagID, which must come first in normal use.
  cuts[0] = {{{20, 0, 29, 9}, kC, 0, 77}};
  // Only one view is processed, so the second output may be null.
  qvpipe_output_od_t* outs[2] = {records_[0], nullptr};
  frame_->setCurrentBags(cuts, outs, 1);
  EXPECT_EQ(pools.full_bag_num, subfunc_xray::kFrameFullPoolSize);
  EXPECT_EQ(pools.full_bags[4].id, 77);
  EXPECT_EQ(pools.full_bags[4].x0, 20);
  EXPECT_EQ(pools.full_bags[150].id, 2);
}

TEST_F(XrayFrameTest, PoolsDropBagsOutsideTheLandmarkRange) {
  ASSERT_NE(Make(), nullptr);
  subfunc_xray::XrayFrameViewInfo& info = frame_->mutable_info(0);
  info.lo = 0.0f;
  info.hi = 2000.0f;
  // A bag is dropped when its right edge is at or below lo, or its left edge is at or above hi.
  // Ids 1 and 4 go; id 3 starts at 1990 and stays although it reaches past 2000.
  info.pools.full_bag_num = 4;
  info.pools.full_bags[0] = {-50, 0, -10, 9, 1, 0};  // before lo
  info.pools.full_bags[1] = {10, 0, 20, 9, 2, 0};
  info.pools.full_bags[2] = {1990, 0, 2100, 9, 3, 0};
  info.pools.full_bags[3] = {2000, 0, 2100, 9, 4, 0};  // starts at hi
  info.pools.half_bag_num = 2;
  info.pools.half_bags[0] = {-20, 0, 0, 9, 5, 0};  // ends at lo
  // One column beyond lo is enough to keep this bag, unlike the entry before it, which ends
  // exactly at 0.
  info.pools.half_bags[1] = {-20, 0, 1, 9, 6, 0};
  frame_->updatePools(1);
  ASSERT_EQ(info.pools.full_bag_num, 2);
  // Removal fills the gap from the end of the pool instead of shifting, so slot order says nothing
  // about age: id 3 lands in front of id 2.
  EXPECT_EQ(info.pools.full_bags[0].id, 3);  // the last entry moved in
  EXPECT_EQ(info.pools.full_bags[1].id, 2);
  ASSERT_EQ(info.pools.half_bag_num, 1);
  EXPECT_EQ(info.pools.half_bags[0].id, 6);
}

TEST_F(XrayFrameTest, LandmarkRangeIsCutOnTheSideAwayFromThePicture) {
  ASSERT_NE(Make(), nullptr);
  struct Case {
    float offset;
    float lo;
    float hi;
  };
  // Four pictures of 1920 columns moving 3000 each.
  const Case cases[] = {{3000.0f, -12000.0f, -2000.0f}, {-3000.0f, 3920.0f, 13920.0f}};
  for (const Case& c : cases) {
    // The offset adds up over calls, so the second case needs a new frame to start from 0.
    ASSERT_NE(Make(), nullptr);
    const auto main = FramePictureRecord(1);
    for (int i = 0; i < 4; ++i) {
      subfunc_xray::XrayFrameTrack tracks[2] = {{0, c.offset, 0, 1}, {0, c.offset, 0, 1}};
      frame_->updateScalingInfo(tracks, 1, *main);
    }
    EXPECT_EQ(frame_->info(0).lo, c.lo) << c.offset;
    EXPECT_EQ(frame_->info(0).hi, c.hi) << c.offset;
    EXPECT_EQ(frame_->scaling().offset_x, 4 * c.offset);
  }
}

// The main view's flag restarts every view; the side view's alone restarts
// nothing, as every view moves by the main view's offset.
TEST_F(XrayFrameTest, UnusualTrackRestartsCoordinatesAndEmptiesPools) {
  ASSERT_NE(Make(), nullptr);
  FramePicture p;
  p.views = 2;
  p.offset = 8.0f;
  // One partial and one complete bag per view put an entry in both pools, so the restart can be
  // seen in each.
  p.cuts[0] = {{{100, 10, 300, 200}, kP, 0, 0}, {{400, 10, 900, 200}, kC, 0, 0}};
  p.cuts[1] = p.cuts[0];
  ASSERT_EQ(Run(p), 0);
  // Two bags in two views use two ids, not four: a bag has the same id in both views.
  ASSERT_EQ(frame_->bag_id_count(), 2);
  p.cuts[0].clear();
  p.cuts[1].clear();
  p.unusual1 = 1;
  ASSERT_EQ(Run(p), 0);
  // Two pictures at 8 each give 16, so the side view's flag did not interrupt the sum.
  EXPECT_EQ(frame_->scaling().offset_x, 16.0f);
  EXPECT_EQ(frame_->movement(), 16);
  ASSERT_EQ(Out(0).size(), 1u);
  // The partial bag comes first in the list and took id 1, so the complete one has id 2; only that
  // one is output again, at 400 + 8 = 408.
  EXPECT_EQ(Out(0)[0].id, 2);
  EXPECT_EQ(Out(0)[0].rect.left, 408);
  ASSERT_EQ(Out(1).size(), 1u);
  for (int view = 0; view < 2; ++view) {
    EXPECT_EQ(frame_->info(view).pools.full_bag_num, 1);
    EXPECT_EQ(frame_->info(view).pools.half_bag_num, 1);
  }
  p.unusual1 = 0;
  p.unusual0 = 1;
  ASSERT_EQ(Run(p), 0);
  EXPECT_TRUE(Out(0).empty());
  EXPECT_TRUE(Out(1).empty());
  for (int view = 0; view < 2; ++view) {
    EXPECT_EQ(frame_->info(view).pools.full_bag_num, 0);
    EXPECT_EQ(frame_->info(view).pools.half_bag_num, 0);
  }
  // The picture that carries the flag still has offset 8, and that is not added either: counting
  // starts with the picture after it.
  EXPECT_EQ(frame_->scaling().offset_x, 0.0f);
  EXPECT_EQ(frame_->movement(), 0);
  p.unusual0 = 0;
  // This cut would overlap the first partial bag had it stayed in the half pool, so the new id 3
  // shows that the pool was really emptied.
  p.cuts[0] = {{{116, 10, 300, 200}, kP, 0, 0}};
  p.cuts[1] = p.cuts[0];
  ASSERT_EQ(Run(p), 0);
  EXPECT_EQ(frame_->bag_id_count(), 3);  // ids keep counting, nothing to match
}

// The cutter maps the side view's bags by the main view's movement, so the
// side view's cache moves with it whatever the side view's own offset.
TEST_F(XrayFrameTest, SideViewMovesByTheMainViewsOffset) {
  ASSERT_NE(Make(), nullptr);
  FramePicture p;
  p.views = 2;
  p.offset = 8.0f;
  p.side_offset = 0.0f;
  p.cuts[0] = {{{100, 10, 300, 200}, kC, 0, 0}};
  // The side view has its own top and bottom, so a side rectangle merely copied from the main view
  // would fail the check on top.
  p.cuts[1] = {{{100, 30, 300, 150}, kC, 0, 0}};
  ASSERT_EQ(Run(p), 0);
  p.cuts[0].clear();
  p.cuts[1].clear();
  for (int picture = 1; picture <= 3; ++picture) {
    ASSERT_EQ(Run(p), 0);
    const std::vector<FrameOut> main = Out(0);
    const std::vector<FrameOut> side = Out(1);
    ASSERT_EQ(main.size(), 1u) << picture;
    ASSERT_EQ(side.size(), 1u) << picture;
    EXPECT_EQ(main[0].rect.left, 100 + 8 * picture);
    EXPECT_EQ(side[0].rect.left, main[0].rect.left) << picture;
    EXPECT_EQ(side[0].rect.right, main[0].rect.right) << picture;
    EXPECT_EQ(side[0].rect.top, 30) << picture;
  }
}

TEST_F(XrayFrameTest, ScaleDetectorFlagOfTheMainViewEmptiesTheOutput) {
  struct Case {
    int32_t flag;
    int32_t view;
    size_t objects;
  };
  // Only flag 1 on view 0 has an effect, and it empties the outputs of both views. Flag 1 on the
  // side view, flag 0 and flag 2 leave them alone.
  const Case cases[] = {{1, 0, 1}, {1, 1, 1}, {0, 0, 1}, {2, 0, 1}};
  for (const Case& c : cases) {
    ASSERT_NE(Make(), nullptr);
    FramePicture p;
    p.views = 2;
    p.cuts[0] = {{{100, 10, 300, 200}, kC, 0, 0}};
    p.cuts[1] = p.cuts[0];
    p.scale_flag = c.flag;
    p.scale_view = c.view;
    ASSERT_EQ(Run(p), 0);
    const size_t expected = c.flag == 1 && c.view == 0 ? 0 : 1;
    EXPECT_EQ(Out(0).size(), expected) << c.flag << " view " << c.view;
    EXPECT_EQ(Out(1).size(), expected) << c.flag << " view " << c.view;
    // The bag is cached all the same.
    EXPECT_EQ(frame_->info(0).pools.full_bag_num, 1);
  }
}

TEST_F(XrayFrameTest, UnequalViewsKeepTheCuttersIds) {
  SetLevel(ALG_LOG_WARNING);
  ASSERT_NE(Make(), nullptr);
  FramePicture p;
  p.views = 2;
  // The views disagree on the number of cuts, so bags cannot be paired and numbering is skipped.
  // The distinct ids 77 and 78 show that each view keeps its own.
  p.cuts[0] = {{{100, 10, 300, 200}, kC, 0, 77}, {{400, 10, 600, 200}, kP, 0, 0}};
  p.cuts[1] = {{{100, 10, 300, 200}, kC, 0, 78}};
  ASSERT_EQ(Run(p), 0);
  EXPECT_EQ(
      Lines(),
      (std::vector<LogLine>{{"Error", "cutbag num error! main view num 2 != side view num 1!\n"}}));
  EXPECT_EQ(frame_->bag_id_count(), 0);
  // The partial cut never enters the half pool, since entries are made while ids are assigned.
  EXPECT_EQ(frame_->info(0).pools.half_bag_num, 0);
  ASSERT_EQ(Out(0).size(), 1u);
  EXPECT_EQ(Out(0)[0].id, 77);
  ASSERT_EQ(Out(1).size(), 1u);
  EXPECT_EQ(Out(1)[0].id, 78);
}

TEST_F(XrayFrameTest, ForceCutBagAndItsSuccessorAreStitched) {
  struct Case {
    int32_t force;
    int32_t gap;
    bool left_side;  // the successor lies left of the force-cut bag
    bool now;        // stitched when completed
    bool later;      // stitched when cached
  };
  // The gap is the distance between facing edges. Up to 5 the successor is widened in the picture
  // that completes it; from 6 to 20 only once it comes from the cache; at 21 not at all. Without
  // the force-cut flag even gap 0 changes nothing.
  const Case cases[] = {
      {1, 5, true, true, true},     {1, 6, true, false, true},  {1, 20, true, false, true},
      {1, 21, true, false, false},  {1, 5, false, true, true},  {1, 6, false, false, true},
      {1, 21, false, false, false}, {0, 0, true, false, false},
  };
  for (const Case& c : cases) {
    ASSERT_NE(Make(), nullptr);
    FramePicture p;
    p.cuts[0] = {{{600, 10, 1000, 200}, kC, c.force, 0}};
    ASSERT_EQ(Run(p), 0);
    ASSERT_EQ(Out(0).size(), 1u);
    // A force-cut bag is output with state 3, an ordinary complete one with state 1.
    EXPECT_EQ(Out(0)[0].state, c.force == 1 ? 3 : 1);
    const qvpipe_rect_s16_t rect =
        c.left_side ? qvpipe_rect_s16_t{200, 50, static_cast<int16_t>(600 - c.gap), 400}
                    : qvpipe_rect_s16_t{static_cast<int16_t>(1000 + c.gap), 50, 1500, 400};
    // Stitching moves the facing edge by 60 and raises the top to that of the force-cut bag. For
    // gap 5 on the left, right goes from 595 to 655 and top from 50 to 10; bottom stays 400,
    // already below the other bag's 200.
    qvpipe_rect_s16_t widened = rect;
    if (c.left_side) {
      widened.right = static_cast<int16_t>(widened.right + 60);
    } else {
      widened.left = static_cast<int16_t>(widened.left - 60);
    }
    widened.top = 10;
    p.cuts[0] = {{rect, kC, 0, 0}};
    ASSERT_EQ(Run(p), 0);
    ASSERT_EQ(Out(0).size(), 2u);
    const FrameOut now = Out(0)[1];
    ASSERT_EQ(now.id, 2);
    const qvpipe_rect_s16_t want_now = c.now ? widened : rect;
    EXPECT_EQ(now.rect.left, want_now.left) << c.gap << c.left_side;
    EXPECT_EQ(now.rect.right, want_now.right) << c.gap << c.left_side;
    EXPECT_EQ(now.rect.top, want_now.top) << c.gap << c.left_side;
    EXPECT_EQ(now.rect.bottom, 400);
    p.cuts[0].clear();
    ASSERT_EQ(Run(p), 0);
    ASSERT_EQ(Out(0).size(), 2u);
    // The cached bags are looked up by id because their order in the output is not part of this
    // test.
    const FrameOut later = Out(0)[0].id == 2 ? Out(0)[0] : Out(0)[1];
    // For gap 5 the expected rectangle is the same as in the previous picture: the 60 columns are
    // applied once, not again for the cached bag.
    const qvpipe_rect_s16_t want_later = c.later ? widened : rect;
    EXPECT_EQ(later.type, subfunc_xray::kFrameTypeCached);
    EXPECT_EQ(later.rect.left, want_later.left) << c.gap << c.left_side;
    EXPECT_EQ(later.rect.right, want_later.right) << c.gap << c.left_side;
    EXPECT_EQ(later.rect.top, want_later.top) << c.gap << c.left_side;
  }
}

TEST_F(XrayFrameTest, MovementFollowsTheMainViewOffset) {
  struct Step {
    float offset;
    int32_t unusual;
  };
  struct Case {
    std::vector<Step> steps;
    int32_t movement;
    int32_t direction;
  };
  // Each offset is cut to a whole number before it is added: 0.7 and 8.7 give 0 + 8 = 8, not 9,
  // and twice -0.5 gives 0. The direction takes the sign of the uncut offset, hence -1 there, and
  // an offset of 0 keeps the previous direction. An unusual picture sets both to 0.
  const Case cases[] = {
      {{{8, 0}, {8, 0}}, 16, 1}, {{{8, 0}, {-8, 0}}, 0, -1},     {{{-8, 0}, {-8, 0}}, -16, -1},
      {{{-8, 0}, {8, 0}}, 0, 1}, {{{0.7f, 0}, {8.7f, 0}}, 8, 1}, {{{-0.5f, 0}, {-0.5f, 0}}, 0, -1},
      {{{8, 0}, {0, 0}}, 8, 1},  {{{8, 0}, {8, 1}}, 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_NE(Make(), nullptr);
    for (const Step& s : c.steps) {
      FramePicture p;
      p.offset = s.offset;
      p.unusual0 = s.unusual;
      ASSERT_EQ(Run(p), 0);
    }
    EXPECT_EQ(frame_->movement(), c.movement) << c.steps[1].offset;
    EXPECT_EQ(frame_->direction(), c.direction) << c.steps[1].offset;
  }
}

TEST_F(XrayFrameTest, CompletedBagsPrintTheScanCheck) {
  struct Case {
    int32_t rotate;  // -2: no command
    float offset;
    int quiet_pictures;
    int32_t scan;
    std::string line;
  };
  // SCAN needs an offset of at least 64 in the direction of the rotate flag, positive for 0 and
  // negative for 1, and the third bracketed number must be 1. That number is still 1 after 37
  // quiet pictures and 0 after 38, unless the picture itself has scan set.
  const Case cases[] = {
      {0, 64, 0, 0, "xray_debug full [100,10,300,200] [0,64,1]  SCAN obj_state 1\n"},
      {0, 63, 0, 0, "xray_debug full [100,10,300,200] [0,63,1] obj_state 1\n"},
      {1, -64, 0, 0, "xray_debug full [100,10,300,200] [1,-64,1]  SCAN obj_state 1\n"},
      {1, 64, 0, 0, "xray_debug full [100,10,300,200] [1,64,1] obj_state 1\n"},
      {-2, 64, 0, 0, "xray_debug full [100,10,300,200] [-1,64,1] obj_state 1\n"},
      {0, 64, 37, 0, "xray_debug full [100,10,300,200] [0,64,1]  SCAN obj_state 1\n"},
      {0, 64, 38, 0, "xray_debug full [100,10,300,200] [0,64,0] obj_state 1\n"},
      {0, 64, 38, 1, "xray_debug full [100,10,300,200] [0,64,1]  SCAN obj_state 1\n"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(Make(), nullptr);
    // Without the command the flag keeps its starting value -1, which fits neither direction, so
    // no offset can print SCAN.
    if (c.rotate != -2) {
      qvivs_video_info_tag video{};
      video.rotate_flags = c.rotate;
      ASSERT_EQ(frame_->Control(QVIVS_CMD_VIDEO_INFO, &video), 0);
    }
    FramePicture p;
    // The quiet pictures run before the offset, the cut and the flags are set, and before the
    // capture starts, so only the last picture's line is compared.
    for (int i = 0; i < c.quiet_pictures; ++i) ASSERT_EQ(Run(p), 0);
    p.offset = c.offset;
    p.cuts[0] = {{{100, 10, 300, 200}, kC, 0, 0}};
    p.scale_flag = 0;
    p.scan = c.scan;
    testing::internal::CaptureStdout();
    // The result is checked after the capture has ended; an ASSERT failing here would leave the
    // test with stdout still captured.
    const int result = Run(p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(result, 0);
  }
}

TEST_F(XrayFrameTest, ControlTakesTheMainCamerasRotateFlag) {
  SetLevel(ALG_LOG_INFO);
  ASSERT_NE(Make(), nullptr);
  EXPECT_EQ(frame_->rotate_flag(), -1);
  qvivs_video_info_tag video{};
  video.camera_id = 1;
  video.rotate_flags = 1;
  EXPECT_EQ(frame_->Control(QVIVS_CMD_VIDEO_INFO, &video), 0);
  EXPECT_EQ(frame_->rotate_flag(), -1);
  video.camera_id = 0;
  EXPECT_EQ(frame_->Control(QVIVS_CMD_VIDEO_INFO, &video), 0);
  EXPECT_EQ(frame_->rotate_flag(), 1);
  // A command the frame does not handle returns 0 as well and leaves the flag as it was.
  EXPECT_EQ(frame_->Control(4008, &video), 0);
  EXPECT_EQ(frame_->rotate_flag(), 1);
  const std::vector<LogLine> update = {{"Info", "SubfuncXrayFrame::Control = start\n"},
                                       {"Info", "SubfuncXrayFrame::xrayFrameUpdateVideo = start\n"},
                                       {"Info", "SubfuncXrayFrame::xrayFrameUpdateVideo = end\n"},
                                       {"Info", "SubfuncXrayFrame::Control = end\n"}};
  std::vector<LogLine> expected = update;
  // The update is expected twice because the call for camera 1 goes through the same logged steps
  // and differs only in leaving the flag alone.
  expected.insert(expected.end(), update.begin(), update.end());
  expected.push_back({"Info", "SubfuncXrayFrame::Control = start\n"});
  expected.push_back({"Info", "SubfuncXrayFrame::Control = end\n"});
  EXPECT_EQ(Lines(), expected);
}

TEST_F(XrayFrameTest, OutputStopsAtTheRecordsRoom) {
  SetLevel(ALG_LOG_WARNING);
  ASSERT_NE(Make(), nullptr);
  FramePicture p;
  // The bags are 10 columns wide with 8 free columns between them, so none overlap; the last one
  // ends at 100 * 18 + 9 = 1809.
  for (int16_t i = 0; i < 101; ++i) {
    p.cuts[0].push_back(
        {{static_cast<int16_t>(i * 18), 10, static_cast<int16_t>(i * 18 + 9), 200}, kC, 0, 0});
  }
  ASSERT_EQ(Run(p), 0);
  EXPECT_EQ(records_[0]->num, 100);
  // The last output id is 100, so the bag beyond the room is the one dropped, while the pool still
  // keeps all 101.
  EXPECT_EQ(Out(0).back().id, 100);
  EXPECT_EQ(frame_->info(0).pools.full_bag_num, 101);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{
                {"Warning", "SubfuncXrayFrame :: view 0 more than 100 bags, bag 101 dropped\n"}}));
}

}  // namespace
}  // namespace subfunc_test
