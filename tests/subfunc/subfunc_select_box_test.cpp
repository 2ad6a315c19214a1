// Select box: when the boxes of a stable set of tracks are reported, what a
// report holds, the configuration and the streams.
#include "subfunc_retail/subfunc_select_box.h"

#include <map>
#include <string>
#include <vector>

#include "business_fixture.h"

namespace subfunc_test {
namespace select_box_test {
namespace {

using qv_test::LoaderInput;
using subfunc_retail::SubfuncSelectBox;

// Feeds the select box frames of tracks and checks in which frame it reports their boxes, what the
// report holds and which frames it refuses. A test makes the filter with MakeSelect, which also
// prepares the output record, and then calls Run once per frame; Run needs that record, so
// MakeSelect comes first. The wait is counted across frames inside the filter, so the order and
// number of Run calls decide the result.
constexpr const char* kSelectKey = "SUBFUNC_SELECT_BOX";

// Every value follows from the id, so a box can be traced back to its track: id 4 gives the
// rectangle 4, 8, 54, 48 and coarse type 104. By default the track is live (state 1) and
// unchanged.
qvpipe_mot_object_t Track(int32_t id, int32_t state = 1, int32_t change = 0) {
  qvpipe_mot_object_t track{};
  track.state = state;
  track.track_id = id;
  track.change_flag = change;
  track.rect = {static_cast<int16_t>(id), static_cast<int16_t>(2 * id),
                static_cast<int16_t>(id + 50), static_cast<int16_t>(2 * id + 40)};
  track.coarse_type = 100 + id;
  track.sub_type = 7;
  return track;
}

std::vector<qvpipe_mot_object_t> Tracks(std::vector<int32_t> ids) {
  std::vector<qvpipe_mot_object_t> tracks;
  for (int32_t id : ids) tracks.push_back(Track(id));
  return tracks;
}

class SelectBoxTest : public BusinessSubfuncTest {
 protected:
  SubfuncSelectBox* MakeSelect(const std::string& params = "{}") {
    SubfuncSelectBox* select = Make<SubfuncSelectBox>(kSelectKey, params);
    out_ = NewOutput<qvpipe_output_func_ocr_t>("select.func_out");
    return select;
  }
  // The number of boxes reported by one frame of `tracks`.
  int32_t Run(const std::vector<qvpipe_mot_object_t>& tracks) {
    // Held in a member because the report points into this record, and a test compares those
    // pointers after Run has returned.
    record_ = qv_test::MotRecord(tracks);
    LoaderInput input;
    input.Put("ot_out", record_, "tracker");
    // A count no frame can produce, so an accepted frame has to write its own count, even when
    // that is 0.
    out_->obj_num = -1;
    EXPECT_EQ(Process(input), 0);
    return out_->obj_num;
  }

  std::shared_ptr<qvpipe_output_mot_fused_t> record_;
  qvpipe_output_func_ocr_t* out_ = nullptr;
};

// Frame numbers from 1; the tracks of each frame.
using Scenario = std::vector<qvpipe_mot_object_t> (*)(int frame);

struct ScheduleCase {
  const char* name;
  const char* params;
  Scenario tracks;
  std::map<int, int32_t> reports;  // frame -> boxes; every other frame reports none
};

TEST_F(SelectBoxTest, BoxesAreReportedOnceAfterTheTracksStayStable) {
  const ScheduleCase cases[] = {
      {"steady",
       "{}",
       [](int) {
         // The first frame starts the wait and the default of 10 frames follows it, so the report
         // comes in frame 1 + 10 = 11. The set then stays the same and is not reported again.
         return Tracks({1, 2, 3});
       },
       {{11, 3}}},
      {"fourth track in frame 15",
       "{}",
       [](int f) {
         // A new track starts another wait, and the second report holds all four boxes, not just
         // the new one: 15 + 10 = 25.
         return f < 15 ? Tracks({1, 2, 3}) : Tracks({1, 2, 3, 4});
       },
       {{11, 3}, {25, 4}}},
      {"a track leaves",
       "{}",
       [](int f) {
         // A set that only shrinks after its report does not bring a new one.
         return f < 15 ? Tracks({1, 2, 3}) : Tracks({1, 3});
       },
       {{11, 3}}},
      {"changed in every frame",
       "{}",
       [](int) {
         auto tracks = Tracks({1, 2, 3});
         // A change flag restarts the wait, and here it does so in every frame, so the wait never
         // runs out.
         tracks[1].change_flag = 1;
         return tracks;
       },
       {}},
      {"changed once before the report",
       "{}",
       [](int f) {
         auto tracks = Tracks({1, 2, 3});
         // The change in frame 5 restarts the wait: 5 + 10 = 15.
         tracks[2].change_flag = f == 5 ? 1 : 0;
         return tracks;
       },
       {{15, 3}}},
      {"changed once after the report",
       "{}",
       [](int f) {
         auto tracks = Tracks({1, 2, 3});
         // Once the set has been reported, a change flag alone does not cause a second report.
         tracks[0].change_flag = f == 13 ? 1 : 0;
         return tracks;
       },
       {{11, 3}}},
      {"empty frame before the report",
       "{}",
       [](int f) {
         // An empty frame forgets the set, so the wait starts anew with the tracks of frame 6: 6 +
         // 10 = 16. That is one frame later than a change flag in frame 5 gives.
         return f == 5 ? Tracks({}) : Tracks({1, 2, 3});
       },
       {{16, 3}}},
      {"empty frame after the report",
       "{}",
       [](int f) {
         // The same tracks count as new after an empty frame, even though they were reported
         // before: 14 + 10 = 24.
         return f == 13 ? Tracks({}) : Tracks({1, 2, 3});
       },
       {{11, 3}, {24, 3}}},
      {"ended tracks take no part",
       "{}",
       [](int f) {
         auto tracks = Tracks({1, 2, 3});
         // States 3 and 4 mark ended tracks. These two have a new id and a change flag in every
         // frame, either of which would keep restarting the wait if they were counted.
         tracks.push_back(Track(f + 10, 3, 1));
         tracks.push_back(Track(f + 40, 4, 1));
         return tracks;
       },
       {{11, 3}}},
      {"wait 0",
       R"({"wait_frames": 0})",
       [](int) {
         return Tracks({1, 2});
       },
       {{1, 2}}},
      {"wait 1",
       R"({"wait_frames": 1})",
       [](int) {
         return Tracks({1, 2});
       },
       {{2, 2}}},
      {"wait 3, new track later",
       R"({"wait_frames": 3})",
       [](int f) {
         // With a wait of 3 the reports fall in frames 1 + 3 = 4 and 6 + 3 = 9.
         return f < 6 ? Tracks({1}) : Tracks({1, 9});
       },
       {{4, 1}, {9, 2}}},
  };
  for (const ScheduleCase& c : cases) {
    // A new filter for each case, so no track or wait carries over from the case before.
    ASSERT_NE(MakeSelect(c.params), nullptr);
    std::map<int, int32_t> reports;
    // The last report expected is in frame 25, which leaves 15 frames for an unwanted repeat after
    // another wait of 10 to show up.
    for (int frame = 1; frame <= 40; ++frame) {
      const int32_t boxes = Run(c.tracks(frame));
      if (boxes != 0) reports[frame] = boxes;
    }
    EXPECT_EQ(reports, c.reports) << c.name;
  }
}

TEST_F(SelectBoxTest, ReportHoldsRectangleCoarseTypeAndTrackOfLiveTracks) {
  ASSERT_NE(MakeSelect(R"({"wait_frames": 0})"), nullptr);
  auto tracks = Tracks({4, 9});
  // The ended track sits between the live ones, so the boxes must close the gap: box 1 belongs to
  // entry 2 of the record.
  tracks.insert(tracks.begin() + 1, Track(6, 4));
  ASSERT_EQ(Run(tracks), 2);
  const int32_t ids[] = {4, 9};
  const size_t entries[] = {0, 2};
  for (int32_t i = 0; i < 2; ++i) {
    const qvpipe_func_ocr_object_t& box = out_->objects[i];
    const qvpipe_mot_object_t* track = record_->entries[entries[i]].object;
    EXPECT_EQ(box.source_info, track);
    EXPECT_EQ(box.rect.left, ids[i]);
    EXPECT_EQ(box.rect.top, 2 * ids[i]);
    EXPECT_EQ(box.rect.right, ids[i] + 50);
    EXPECT_EQ(box.rect.bottom, 2 * ids[i] + 40);
    EXPECT_EQ(box.coarse_type, 100 + ids[i]);
  }
  EXPECT_EQ(out_->service_type, 0);
}

TEST_F(SelectBoxTest, ReportStopsAtSixtyFourBoxesWithOneWarning) {
  SetLevel(ALG_LOG_WARNING);
  ASSERT_NE(MakeSelect(R"({"wait_frames": 0})"), nullptr);
  std::vector<int32_t> ids;
  for (int32_t id = 0; id < 70; ++id) ids.push_back(id);
  EXPECT_EQ(Run(Tracks(ids)), 64);
  // Boxes are taken in track order, so the last one kept is id 63, with coarse type 100 + 63.
  EXPECT_EQ(out_->objects[63].coarse_type, 163);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{
                {"Warning", "func_out is full (64 objects), the rest of the frame is dropped\n"}}));
}

TEST_F(SelectBoxTest, WaitFramesComeFromTheConfiguration) {
  struct Case {
    const char* text;
    int result;
    int32_t wait;
    std::vector<LogLine> lines;
  };
  // A value of the wrong type is logged but does not fail the configuration, while text that does
  // not parse returns -12003. In both cases the wait stays at 10.
  const Case cases[] = {
      {R"({"alg_params": {"wait_frames": 3}})", 0, 3, {}},
      {R"({"alg_params": {}})", 0, 10, {}},
      {R"({"alg_name": "SUBFUNC_SELECT_BOX"})", 0, 10, {}},
      {R"({"alg_params": {"wait_frames": "3"}})",
       0,
       10,
       {{"Error", "[ReadConfig] wait_frames must be an integer, keeping 10\n"}}},
      {R"({"alg_params": {"wait_frames": 3})",
       -12003,
       10,
       {{"Error", " parse json {\"alg_params\": {\"wait_frames\": 3} error\n"}}},
  };
  for (const Case& c : cases) {
    log_.Clear();
    SubfuncSelectBox* select = MakeWithText<SubfuncSelectBox>(kSelectKey, c.text);
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(config_result_, c.result) << c.text;
    EXPECT_EQ(select->wait_frames(), c.wait) << c.text;
    EXPECT_EQ(Lines(), c.lines) << c.text;
  }
}

TEST_F(SelectBoxTest, RefusedFramesLeaveStateAndOutputAlone) {
  ASSERT_NE(MakeSelect(), nullptr);
  // Ten accepted frames bring the wait to one frame before its end.
  for (int frame = 1; frame <= 10; ++frame) ASSERT_EQ(Run(Tracks({1, 2})), 0);
  // The third track would restart the wait if a refused frame were counted, and the report checked
  // at the end would then not come.
  auto tracks = qv_test::MotRecord(Tracks({1, 2, 3}));
  struct Case {
    qvpipe::OperatorDataMap input;
    std::string output_name;
    LogLine line;
  };
  // The part after the dot says what a stream is. An unsupported ending is refused on either side,
  // and a name without a dot is no stream at all, so its record counts as absent.
  const Case refused[] = {
      {{{"t.ot_out", tracks}, {"t.od_out", nullptr}},
       "select.func_out",
       {"Error", "input_type_name not supported\n"}},
      {{{"t.ot_out", tracks}}, "select.oc_out", {"Error", "input_type_name not supported\n"}},
      {{{"ot_out", tracks}}, "select.func_out", {"Error", "frame without ot_out record!\n"}},
      {{{"t.ot_out", tracks}}, "func_out", {"Error", "frame without func_out record!\n"}},
  };
  for (const Case& c : refused) {
    qvpipe_output_func_ocr_t* out = NewOutput<qvpipe_output_func_ocr_t>(c.output_name);
    // Stands for earlier content, which a refused frame must not overwrite.
    out->obj_num = 5;
    log_.Clear();
    EXPECT_EQ(func_->Process(c.input, output_), -2) << c.output_name;
    EXPECT_EQ(out->obj_num, 5) << c.output_name;
    EXPECT_EQ(Lines(), std::vector<LogLine>{c.line}) << c.output_name;
  }
  // The eleventh accepted frame still reports the two tracks.
  out_ = NewOutput<qvpipe_output_func_ocr_t>("select.func_out");
  EXPECT_EQ(Run(Tracks({1, 2})), 2);
}

}  // namespace
}  // namespace select_box_test
}  // namespace subfunc_test
