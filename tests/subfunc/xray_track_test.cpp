// The X-ray motion tracker: output record, sampling steps, picture checks,
// motion on textured pictures, the displacement vote on hand-made grids,
// the retries and the judgement of a frame, and the update commands.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform_sim/sim_control.h"
#include "qv_test/xray_bag_belt.h"
#include "xray_track_fixture.h"

namespace subfunc_test {
namespace {

using subfunc_xray::SubfuncXrayTrack;
using subfunc_xray::XrayTrackCell;
using subfunc_xray::XrayTrackFeatures;
using subfunc_xray::XrayTrackGrid;
using subfunc_xray::XrayTrackRegion;

bool TrackAllZero(const void* bytes, size_t size) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

// A grid with room for every cell, all empty.
struct TrackOwnedGrid {
  std::vector<XrayTrackCell> cells;
  XrayTrackGrid grid{};

  TrackOwnedGrid(int32_t columns, int32_t rows)
      : cells(subfunc_xray::kXrayTrackGridCapacity, XrayTrackCell{0, -1}) {
    grid.cells_per_row = columns;
    grid.rows = rows;
    grid.cells = cells.data();
  }
  void Set(int32_t row, int32_t column, int32_t value, int32_t position) {
    cells[static_cast<size_t>(row) * grid.cells_per_row + column] = {value, position};
  }
};

// Grids P and Q whose groups vote given differences: `votes` groups of
// column `column` vote P − Q = `difference`.
struct TrackVotePair {
  TrackOwnedGrid p;
  TrackOwnedGrid q;
  std::vector<int32_t> used;

  TrackVotePair(int32_t columns, int32_t rows)
      : p(columns, rows), q(columns, rows), used(static_cast<size_t>(columns), 0) {}
  void Vote(int32_t column, int32_t votes, int32_t difference) {
    for (int32_t v = 0; v < votes; ++v) {
      const int32_t row = used[column]++;
      const int32_t q_position = difference >= 0 ? 2 : 2 - difference;
      p.Set(row, column, 50, q_position + difference);
      q.Set(row, column, 50, q_position);
    }
  }
};

TEST_F(XrayTrackTest, RegisteredClassMakesTheOcRecordOfFourZeroedAttributes) {
  ASSERT_NE(Make(), nullptr);
  ASSERT_NE(record_, nullptr);
  EXPECT_TRUE(TrackAllZero(record_, offsetof(qvpipe_output_oc_t, attr_array)));
  EXPECT_EQ(record_->attr_num, 4);
  EXPECT_TRUE(TrackAllZero(reinterpret_cast<const uint8_t*>(record_) + 36, 128 - 36));
  ASSERT_NE(record_->attr_array, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(TrackAllZero(record_->attr_array[i], 32)) << i;
  EXPECT_EQ(track_->track_unusual(), 1);
  EXPECT_EQ(track_->region(), (XrayTrackRegion{0, 0, 1023, 1023}));
}

TEST_F(XrayTrackTest, EveryFrameWritesServiceZeroAndTheFourTrackingAttributes) {
  ASSERT_NE(Make(), nullptr);
  for (int frame = 0; frame < 3; ++frame) {
    record_->service_type = 38;
    ASSERT_EQ(Frame(TrackFlatPicture(640, 240)), 0);
    EXPECT_EQ(record_->service_type, 0);
    const auto* flag = static_cast<const qvpipe_attr_sint32_t*>(
        qvpipe_find_attr(record_->attr_array, record_->attr_num, QVPIPE_ATTR_TYPE_SINT32, 152));
    const auto* offset = static_cast<const qvpipe_attr_float_t*>(
        qvpipe_find_attr(record_->attr_array, record_->attr_num, QVPIPE_ATTR_TYPE_FLOAT, 153));
    const auto* second = static_cast<const qvpipe_attr_float_t*>(
        qvpipe_find_attr(record_->attr_array, record_->attr_num, QVPIPE_ATTR_TYPE_FLOAT, 154));
    const auto* scale = static_cast<const qvpipe_attr_float_t*>(
        qvpipe_find_attr(record_->attr_array, record_->attr_num, QVPIPE_ATTR_TYPE_FLOAT, 155));
    ASSERT_EQ(flag, record_->attr_array[0]);
    ASSERT_EQ(offset, record_->attr_array[1]);
    ASSERT_EQ(second, record_->attr_array[2]);
    ASSERT_EQ(scale, record_->attr_array[3]);
    EXPECT_EQ(offset->value, 0.0f);
    EXPECT_EQ(second->value, 0.0f);
    EXPECT_EQ(scale->value, 1.0f);
  }
}

TEST_F(XrayTrackTest, SamplingStepsGrowWithThePictureAndTheInterval) {
  struct Case {
    int32_t width;
    int32_t height;
    int32_t interval_grad;
    const char* line;
  };
  const Case cases[] = {
      {1920, 1080, 1, "w_scale_t = 1,h_scale 2,hd->interval_grad=1\n"},
      {2560, 1440, 1, "w_scale_t = 2,h_scale 2,hd->interval_grad=1\n"},
      {1920, 1080, 2, "w_scale_t = 2,h_scale 2,hd->interval_grad=2\n"},
      {1024, 4096, 1, "w_scale_t = 1,h_scale 6,hd->interval_grad=1\n"},
      {2048, 2048, 3, "w_scale_t = 4,h_scale 8,hd->interval_grad=3\n"},
      {4096, 2048, 4, "w_scale_t = 9,h_scale 10,hd->interval_grad=4\n"},
  };
  ASSERT_NE(Make(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetIntervalGrad(c.interval_grad);
    EXPECT_EQ(track_->interval_grad(), c.interval_grad);
    log_.Clear();
    SetLevel(ALG_LOG_INFO);
    EXPECT_EQ(Frame(TrackFlatPicture(c.width, c.height)), 0);
    SetLevel(ALG_LOG_ERROR);
    EXPECT_EQ(Messages("w_scale_t"), std::vector<std::string>{c.line});
  }
}

TEST_F(XrayTrackTest, IntervalGradOutsideOneToFourIsIgnored) {
  ASSERT_NE(Make(), nullptr);
  const auto picture = TrackFlatPicture(2048, 1600);
  for (const char* value : {"0", "5", "-1", "-999"}) {
    SCOPED_TRACE(value);
    WriteCfg(std::string("interval_grad\n") + value + "\n");
    ASSERT_EQ(Update({}), 0);
    EXPECT_EQ(track_->interval_grad(), 1);
    log_.Clear();
    SetLevel(ALG_LOG_INFO);
    EXPECT_EQ(Frame(picture), 0);
    SetLevel(ALG_LOG_ERROR);
    EXPECT_EQ(Messages("w_scale_t"),
              std::vector<std::string>{"w_scale_t = 2,h_scale 3,hd->interval_grad=1\n"});
    EXPECT_TRUE(Messages("[XRAY_ProV2]").empty());
  }
}

TEST_F(XrayTrackTest, IntervalGradFromTheFileResetsOnceAndStays) {
  ASSERT_NE(Make(), nullptr);
  WriteCfg("interval_grad\n3\n");
  ASSERT_EQ(Update({}), 0);
  EXPECT_EQ(track_->interval_grad(), 3);
  ASSERT_EQ(Frame(TrackFlatPicture(640, 240)), 0);
  EXPECT_TRUE(track_->base_valid());
  ASSERT_EQ(Update({}), 0);
  EXPECT_TRUE(track_->base_valid());
  // Removed from the file: the step stays.
  WriteCfg("# nothing\n");
  ASSERT_EQ(Update({}), 0);
  EXPECT_EQ(track_->interval_grad(), 3);
  EXPECT_TRUE(track_->base_valid());
  WriteCfg("interval_grad\n2\n");
  ASSERT_EQ(Update({}), 0);
  EXPECT_EQ(track_->interval_grad(), 2);
  EXPECT_FALSE(track_->base_valid());
}

TEST_F(XrayTrackTest, RegionOf31SampledRowsIsTooSmallAndDropsTheBase) {
  ASSERT_NE(Make(), nullptr);
  // y 100..158 of 1024 at 1080 rows: pixels 105..166, 62 rows every 2.
  XrayTrackRegionValues small;
  small.y0 = 100;
  small.y1 = 158;
  ASSERT_EQ(Update(small), 0);
  log_.Clear();
  SetLevel(ALG_LOG_WARNING);
  EXPECT_EQ(Frame(TrackFlatPicture(1920, 1080)), 0);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Warning", "[XRAY_ProV2] :: too small region [1891,62] \n"}}));
  EXPECT_EQ(Flag(), 0);
  EXPECT_EQ(Offset(), 0.0f);
  EXPECT_FALSE(track_->base_valid());

  // One more row (y1 160: pixel 168) is enough.
  small.y1 = 160;
  ASSERT_EQ(Update(small), 0);
  log_.Clear();
  EXPECT_EQ(Frame(TrackFlatPicture(1920, 1080)), 0);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(Flag(), 1);
  EXPECT_TRUE(track_->base_valid());

  // Same region on a lower picture: too small, and the base is gone.
  small.y1 = 400;
  ASSERT_EQ(Update(small), 0);
  ASSERT_EQ(Frame(TrackFlatPicture(1920, 1080)), 0);
  ASSERT_TRUE(track_->base_valid());
  ASSERT_EQ(Frame(TrackFlatPicture(1920, 200)), 0);
  EXPECT_EQ(Flag(), 0);
  EXPECT_FALSE(track_->base_valid());
}

TEST_F(XrayTrackTest, UnusablePictureIsRefusedWithItsGeometry) {
  struct Case {
    int32_t width;
    int32_t height;
    int32_t stride;
    bool plane;
    const char* line;
  };
  const Case cases[] = {
      {63, 100, 63, true, "[63, 100, 63]"},      {4097, 100, 4097, true, "[4097, 100, 4097]"},
      {100, 63, 100, true, "[100, 63, 100]"},    {100, 4097, 100, true, "[100, 4097, 100]"},
      {100, 100, 100, false, "[100, 100, 100]"}, {100, 100, 99, true, "[100, 100, 99]"},
  };
  ASSERT_NE(Make(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<uint8_t> plane;
    if (c.plane) plane.assign(static_cast<size_t>(c.stride) * c.height, 128);
    log_.Clear();
    EXPECT_EQ(Frame(qv_test::XrayGreyPicture(c.width, c.height, plane, c.stride)), -2);
    EXPECT_EQ(
        Lines(),
        (std::vector<LogLine>{{"Error", std::string("[XRAY_ProV2] :: addr1-1 = NULL or Invalid "
                                                    "image_info") +
                                            c.line + " out of [64,4096] \n"}}));
    EXPECT_EQ(Flag(), 1);
  }
  // The limits themselves are usable.
  EXPECT_EQ(Frame(TrackFlatPicture(64, 64)), 0);
}

TEST_F(XrayTrackTest, StreamsOtherThanFrameAndOcOutAreRefused) {
  ASSERT_NE(Make(), nullptr);
  SetLevel(ALG_LOG_WARNING);
  {
    qv_test::LoaderInput input;
    input.Put("frame", TrackFlatPicture(640, 240)).Put("od_out", qv_test::XrayOdRecord({}));
    EXPECT_EQ(track_->Process(input.map(), output_), -2);
    EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "input_type_name not supported\n"}}));
  }
  {
    log_.Clear();
    qvpipe::OperatorDataMap input{{"frame", TrackFlatPicture(640, 240)}};
    EXPECT_EQ(track_->Process(input, output_), -2);
    EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Warning", "input_type_name [frame] format wrong.\n"},
                                             {"Error", "SubfuncXrayTrack :: no frame input\n"}}));
  }
  {
    log_.Clear();
    qvpipe::OperatorDataMap output{{"track.od_out", output_.begin()->second}};
    qv_test::LoaderInput input;
    input.Put("frame", TrackFlatPicture(640, 240));
    EXPECT_EQ(track_->Process(input.map(), output), -2);
    EXPECT_EQ(Lines(),
              (std::vector<LogLine>{{"Error", "output_type_name [track.od_out] not supported\n"}}));
  }
  {
    log_.Clear();
    qvpipe::OperatorDataMap output{{"oc_out", output_.begin()->second}};
    qv_test::LoaderInput input;
    input.Put("frame", TrackFlatPicture(640, 240));
    EXPECT_EQ(track_->Process(input.map(), output), -2);
    EXPECT_EQ(Lines(),
              (std::vector<LogLine>{{"Warning", "output_type_name [oc_out] format wrong.\n"},
                                    {"Error", "SubfuncXrayTrack :: no usable oc_out output\n"}}));
  }
  EXPECT_EQ(track_->frame_count(), 0);
}

TEST_F(XrayTrackTest, ScaleDetectorRecordOnlyStoresItsFlag) {
  ASSERT_NE(Make(), nullptr);
  const struct {
    int32_t service;
    int32_t expected;
  } cases[] = {{0, 0}, {38, 1}};
  for (const auto& c : cases) {
    qv_test::LoaderInput input;
    input.Put("frame", TrackFlatPicture(640, 240))
        .Put("oc_out",
             qv_test::XrayOcRecord({}, {qv_test::IntAttr(207, 5), qv_test::IntAttr(152, 1)},
                                   c.service),
             "scale");
    EXPECT_EQ(track_->Process(input.map(), output_), 0);
    EXPECT_EQ(track_->scale_flag(), c.expected) << c.service;
  }
  EXPECT_EQ(Offset(), 0.0f);
  EXPECT_EQ(Flag(), 0);
}

TEST_F(XrayTrackTest, FirstFrameBecomesTheBaseAndAStillPictureKeepsIt) {
  ASSERT_NE(Make(), nullptr);
  const qv_test::XrayBelt belt(1920, 400, 11);
  const auto picture = qv_test::XrayGreyPicture(1920, 400, belt.Window(0, 1920));
  SetLevel(ALG_LOG_INFO);
  ASSERT_EQ(Frame(picture), 0);
  EXPECT_EQ(Flag(), 1);
  EXPECT_EQ(Offset(), 0.0f);
  EXPECT_TRUE(track_->base_valid());
  for (int frame = 2; frame <= 5; ++frame) {
    ASSERT_EQ(Frame(picture), 0);
    EXPECT_EQ(Flag(), 0) << frame;
    EXPECT_EQ(Offset(), 0.0f) << frame;
    EXPECT_EQ(track_->accumulated_offset(), 0);
  }
  const std::vector<std::string> ids = Messages("id [");
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids[0], "id [base 0,last 0, cur 1] \n");
  EXPECT_EQ(ids[4], "id [base 1,last 4, cur 5] \n");
}

TEST_F(XrayTrackTest, MotionOfFivePixelsPerFrameIsMeasuredAndTheBaseMovesOn) {
  constexpr int kFrames = 16;
  const qv_test::XrayBelt belt(1920 + 5 * kFrames, 400, 23);
  for (const int direction : {1, -1}) {
    SCOPED_TRACE(direction);
    ASSERT_NE(Make(), nullptr);
    log_.Clear();
    SetLevel(ALG_LOG_INFO);
    int32_t expected_offset = 0;
    for (int frame = 1; frame <= kFrames; ++frame) {
      // direction 1: the content moves left (the screen shows later belt columns).
      const int start = direction > 0 ? 5 * (frame - 1) : 5 * (kFrames - frame);
      ASSERT_EQ(Frame(qv_test::XrayGreyPicture(1920, 400, belt.Window(start, 1920))), 0);
      if (frame == 1) {
        EXPECT_EQ(Flag(), 1);
        EXPECT_EQ(Offset(), 0.0f);
        continue;
      }
      EXPECT_EQ(Flag(), 0) << frame;
      EXPECT_EQ(Offset(), -5.0f * direction) << frame;
      // The base is replaced once |A| reaches (1920 - 1280) / 20 + 32 = 64.
      expected_offset += 5 * direction;
      if (std::abs(expected_offset) >= 64) expected_offset = 0;
      EXPECT_EQ(track_->accumulated_offset(), expected_offset) << frame;
    }
    const std::vector<std::string> ids = Messages("id [");
    ASSERT_EQ(ids.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(ids[13], "id [base 1,last 13, cur 14] \n");
    EXPECT_EQ(ids[14], "id [base 14,last 14, cur 15] \n");
  }
}

// One tracker serves both views of a picture time: each view is measured
// against its own earlier pictures, never against the other view's.
TEST_F(XrayTrackTest, EachViewIsMeasuredAgainstItsOwnPictures) {
  constexpr int kFrames = 8;
  const qv_test::XrayBelt belts[2] = {{1920 + 5 * kFrames, 400, 23}, {1920 + 5 * kFrames, 400, 29}};
  const int steps[2] = {5, 3};
  ASSERT_NE(Make(), nullptr);
  for (int frame = 1; frame <= kFrames; ++frame) {
    for (int view = 0; view < 2; ++view) {
      SCOPED_TRACE(testing::Message() << "frame " << frame << " view " << view);
      const std::vector<uint8_t> plane = belts[view].Window(steps[view] * (frame - 1), 1920);
      ASSERT_EQ(Frame(qv_test::XrayGreyPicture(1920, 400, plane, 0, view)), 0);
      EXPECT_EQ(track_->frame_count(), frame);
      EXPECT_EQ(Flag(), frame == 1 ? 1 : 0);
      EXPECT_EQ(Offset(), frame == 1 ? 0.0f : -static_cast<float>(steps[view]));
    }
  }
}

TEST_F(XrayTrackTest, CountsFarApartAreUnusualAtOnce) {
  ASSERT_NE(Make(), nullptr);
  TrackVotePair pair(8, 40);
  for (int column = 0; column < 8; ++column) pair.Vote(column, 40, 5);
  float rate = 55;
  EXPECT_EQ(track_->estimateOffset(pair.p.grid, pair.q.grid, 64, 900, 50, 25, &rate), 0.0f);
  EXPECT_EQ(rate, 0.0f);
  EXPECT_EQ(track_->track_unusual(), 1);
  // 800 apart, or a smaller count above 99: voted as usual.
  EXPECT_EQ(track_->estimateOffset(pair.p.grid, pair.q.grid, 64, 850, 50, 25, &rate), 5.0f);
  EXPECT_EQ(track_->estimateOffset(pair.p.grid, pair.q.grid, 64, 1000, 100, 25, &rate), 5.0f);
}

TEST_F(XrayTrackTest, FewVotesAreTrustedOnlyWhenBothGridsAreSparse) {
  ASSERT_NE(Make(), nullptr);
  SetLevel(ALG_LOG_INFO);
  TrackVotePair pair(2, 10);
  pair.Vote(0, 8, 5);
  pair.Vote(1, 7, 5);
  float rate = 0;
  EXPECT_EQ(track_->estimateOffset(pair.p.grid, pair.q.grid, 64, 29, 29, 25, &rate), 0.0f);
  EXPECT_EQ(track_->track_unusual(), 0);
  EXPECT_EQ(rate, 100.0f);
  EXPECT_EQ(track_->estimateOffset(pair.p.grid, pair.q.grid, 64, 30, 29, 25, &rate), 0.0f);
  EXPECT_EQ(track_->track_unusual(), 1);
  EXPECT_EQ(rate, 0.0f);
  EXPECT_EQ(Messages("[track"),
            (std::vector<std::string>{"[track info] :: track have no enough vaildnum\n",
                                      "[track info] :: change scence case 2 \n"}));
  // Below the minimum gradient nothing votes.
  pair.Vote(0, 2, 5);
  pair.Vote(1, 2, 5);
  EXPECT_EQ(track_->estimateOffset(pair.p.grid, pair.q.grid, 64, 10, 10, 25, &rate), 5.0f);
  EXPECT_EQ(track_->estimateOffset(pair.p.grid, pair.q.grid, 64, 10, 10, 51, &rate), 0.0f);
  EXPECT_EQ(rate, 100.0f);
}

TEST_F(XrayTrackTest, SubBinRefinementWeighsTheNeighbouringBins) {
  ASSERT_NE(Make(), nullptr);
  // Each of 10 columns: 20 votes for +5, 10 for +6; the best window is the
  // first of equals (+5): L = 100, R = 100 + 100.
  TrackVotePair pair(10, 30);
  for (int column = 0; column < 10; ++column) {
    pair.Vote(column, 20, 5);
    pair.Vote(column, 10, 6);
  }
  float rate = 0;
  EXPECT_FLOAT_EQ(track_->estimateOffset(pair.p.grid, pair.q.grid, 64, 300, 300, 25, &rate),
                  5.0f + 100.0f / 300.0f);
  EXPECT_EQ(rate, 100.0f);
  // Negative displacements keep their sign.
  TrackVotePair left(10, 30);
  for (int column = 0; column < 10; ++column) left.Vote(column, 30, -7);
  EXPECT_EQ(track_->estimateOffset(left.p.grid, left.q.grid, 64, 300, 300, 25, &rate), -7.0f);
}

TEST_F(XrayTrackTest, ZeroBinIsClearedOnlyBetween15And35PercentOfTheVotes) {
  // Five columns vote +10 (40 each), five others vote 0; the noise level
  // is half the zero votes. The valid rate is 75 × window / divisor.
  struct Case {
    int32_t zero_votes;  // over five columns
    float rate;
  };
  const Case cases[] = {
      {80, 75.0f},   // 40 of 200 left = 20 %: cleared, divisor 160
      {20, 71.25f},  // 10 of 200 = 5 %: divisor 200, window 190
      {160, 45.0f},  // 80 of 200 = 40 %: divisor 200, window 120
  };
  ASSERT_NE(Make(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zero_votes);
    TrackVotePair pair(10, 40);
    for (int column = 0; column < 5; ++column) pair.Vote(column, 40, 10);
    for (int column = 5; column < 10; ++column) pair.Vote(column, c.zero_votes / 5, 0);
    float rate = 0;
    EXPECT_FLOAT_EQ(track_->estimateOffset(pair.p.grid, pair.q.grid, 64, 300, 300, 25, &rate),
                    10.0f);
    EXPECT_FLOAT_EQ(rate, c.rate);
  }
}

TEST_F(XrayTrackTest, WeakVotesAreJudgedUnusual) {
  struct Case {
    const char* line;
    int32_t main_votes;
    int32_t main_difference;
    std::vector<int32_t> other_differences;
    int32_t other_votes;
    float rate;
  };
  const Case cases[] = {
      // 1 of 6 voting columns: bin rate 16.7.
      {"[track info] :: track_unusual case 1\n", 30, 10, {-50, -30, 30, 40, 50}, 3, 49.4949f},
      // 1 of 5: bin rate 20; window 15 of 35: valid rate 25.7.
      {"[track info] :: track_unusual case 2\n", 32, 10, {-44, -24, 36, 46}, 22, 25.714285f},
      // 1 of 4: bin rate 25; near zero: window 14 of 32, valid rate 27.3.
      {"[track info] :: track_unusual case 3\n", 30, 0, {-44, 36, 46}, 22, 27.34375f},
  };
  ASSERT_NE(Make(), nullptr);
  SetLevel(ALG_LOG_INFO);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const int32_t columns = 1 + static_cast<int32_t>(c.other_differences.size());
    TrackVotePair pair(columns, 40);
    pair.Vote(0, c.main_votes, c.main_difference);
    for (int32_t column = 1; column < columns; ++column) {
      pair.Vote(column, c.other_votes, c.other_differences[column - 1]);
    }
    log_.Clear();
    float rate = 0;
    EXPECT_EQ(track_->estimateOffset(pair.p.grid, pair.q.grid, 64, 100, 100, 25, &rate), 0.0f);
    EXPECT_EQ(track_->track_unusual(), 1);
    EXPECT_NEAR(rate, c.rate, 1e-3);
    EXPECT_EQ(Messages("[track"), std::vector<std::string>{c.line});
  }
}

// estimateOffset played from a script.
class ScriptedEstimateTrack : public SubfuncXrayTrack {
 public:
  struct Run {
    float offset;
    float rate;
    int32_t unusual;
  };
  std::vector<Run> runs;
  std::vector<int> minimums;
  const XrayTrackGrid* first_grid = nullptr;

  float estimateOffset(const XrayTrackGrid& p, const XrayTrackGrid&, int, int, int,
                       int min_gradient, float* rate) override {
    const Run run = runs[std::min(minimums.size(), runs.size() - 1)];
    minimums.push_back(min_gradient);
    first_grid = &p;
    *rate = run.rate;
    if (run.unusual != 0) set_track_unusual(1);
    return run.offset;
  }
  void ClearFlag() { set_track_unusual(0); }
};

TEST_F(XrayTrackTest, MatchGridsRetriesWithWeakerGradientsAndKeepsTheBetterRate) {
  struct Case {
    std::vector<ScriptedEstimateTrack::Run> runs;
    std::vector<int> minimums;
    float offset;
    float rate;
    int32_t unusual;
  };
  const Case cases[] = {
      {{{3, 40, 0}}, {25}, 3, 40, 0},
      {{{3, 10, 1}, {4, 50, 1}, {6, 20, 0}}, {25, 15, 10}, 6, 50, 0},
      {{{3, 10, 1}, {4, 5, 0}}, {25, 15}, 4, 10, 0},
      {{{3, -5, 1}, {4, -1, 1}, {2, -3, 1}}, {25, 15, 10}, 2, 0, 1},
  };
  auto* scripted = new ScriptedEstimateTrack();
  ASSERT_NE(Make(scripted), nullptr);
  XrayTrackFeatures current = {};
  XrayTrackFeatures reference = {};
  TrackOwnedGrid grids[4] = {{8, 40}, {8, 40}, {8, 40}, {8, 40}};
  current.raw = grids[0].grid;
  current.reduced = grids[1].grid;
  reference.raw = grids[2].grid;
  reference.reduced = grids[3].grid;
  for (const Case& c : cases) {
    scripted->runs = c.runs;
    scripted->minimums.clear();
    float rate = -1;
    scripted->ClearFlag();
    EXPECT_EQ(scripted->matchGrids(&current, &reference, 0, 0, 64, 16, &rate), c.offset);
    EXPECT_EQ(scripted->minimums, c.minimums);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(scripted->first_grid, &reference.reduced);
    EXPECT_EQ(scripted->track_unusual(), c.unusual);
  }
}

TEST_F(XrayTrackTest, MatchGridsCorrectsTheCellRoundingOfTheSkips) {
  struct Case {
    int skip_start;
    int skip_end;
    float offset;
  };
  const Case cases[] = {{0, 0, 2}, {0, 24, 18},  {0, 20, 2},  {0, 8, 18},
                        {0, 7, 2}, {24, 0, -14}, {8, 24, 18}, {40, 0, -14}};
  auto* scripted = new ScriptedEstimateTrack();
  ASSERT_NE(Make(scripted), nullptr);
  scripted->runs = {{2, 80, 0}};
  XrayTrackFeatures current = {};
  XrayTrackFeatures reference = {};
  TrackOwnedGrid grids[4] = {{20, 40}, {20, 40}, {20, 40}, {20, 40}};
  current.raw = grids[0].grid;
  current.reduced = grids[1].grid;
  reference.raw = grids[2].grid;
  reference.reduced = grids[3].grid;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.skip_start << "," << c.skip_end);
    scripted->ClearFlag();
    float rate = 0;
    EXPECT_EQ(scripted->matchGrids(&current, &reference, c.skip_start, c.skip_end, 64, 16, &rate),
              c.offset);
  }
}

// matchGrids played from a script: the base first, then the last frame.
class ScriptedMatchTrack : public SubfuncXrayTrack {
 public:
  struct Match {
    float offset;
    float rate;
    int32_t unusual;
  };
  Match with_base{};
  Match with_last{};
  int calls = 0;

  float matchGrids(XrayTrackFeatures*, XrayTrackFeatures*, int, int, int, int,
                   float* rate) override {
    const Match& match = calls++ % 2 == 0 ? with_base : with_last;
    *rate = match.rate;
    set_track_unusual(match.unusual);
    return match.offset;
  }
};

TEST_F(XrayTrackTest, FrameJudgementWeighsTheBaseAndTheLastFrame) {
  struct Case {
    int32_t interval_grad;
    ScriptedMatchTrack::Match with_base;
    ScriptedMatchTrack::Match with_last;
    float label;
    int32_t flag;
  };
  const Case cases[] = {
      {1, {3, 90, 0}, {7, 90, 0}, -7, 0},       // δ 4: the last frame's
      {1, {3, 90, 0}, {5, 90, 0}, -4, 0},       // δ 2: the mean
      {1, {3, 90, 0}, {4.5f, 90, 0}, -3, 0},    // δ 1.5: the mean, 3.75
      {1, {3, 90, 0}, {4, 90, 0}, -3, 0},       // δ 1: the base's
      {1, {3, 90, 0}, {2.2f, 90, 0}, -3, 0},    // δ 0.8: the base's
      {4, {0.4f, 90, 0}, {0.3f, 90, 0}, 0, 0},  // under half a column: 0
      {2, {3, 90, 0}, {3, 90, 0}, -6, 0},       // two pixels a column
      {1, {-5, 90, 0}, {-5, 90, 0}, 5, 0},
      {1, {3, 90, 1}, {3, 60, 0}, -3, 0},  // a trusted last frame's flag
      {1, {3, 90, 1}, {3, 59, 0}, -3, 1},  // else the base's
      {1, {3, 90, 0}, {3, 70, 1}, -3, 1},
      // One group (64 sampled columns) apart, within 2: a gradient paired
      // with its neighbouring group's; neither is trusted.
      {1, {-8, 90, 0}, {56, 90, 0}, 0, 1},
      {1, {-8, 90, 0}, {54, 90, 0}, 0, 1},
      {1, {8, 90, 0}, {-58, 90, 0}, 0, 1},
      {2, {-4, 90, 0}, {60, 90, 0}, 0, 1},
      {1, {-8, 90, 0}, {53, 90, 0}, -53, 0},  // 61 apart: the last frame's
      {1, {-8, 90, 0}, {59, 90, 0}, -59, 0},  // 67 apart
  };
  auto* scripted = new ScriptedMatchTrack();
  ASSERT_NE(Make(scripted), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.with_base.offset << " " << c.with_last.offset << " g " << c.interval_grad);
    scripted->resetTrack();
    scripted->calls = 0;
    SetIntervalGrad(c.interval_grad);
    scripted->with_base = c.with_base;
    scripted->with_last = c.with_last;
    ASSERT_EQ(Frame(TrackFlatPicture(640, 240)), 0);
    EXPECT_EQ(scripted->calls, 0);
    ASSERT_EQ(Frame(TrackFlatPicture(640, 240)), 0);
    EXPECT_EQ(scripted->calls, 2);
    EXPECT_EQ(Offset(), c.label);
    EXPECT_EQ(Flag(), c.flag);
    EXPECT_EQ(track_->base_valid(), true);
  }
}

// A slatted belt: a slat every 64 columns brightens slowly to a drop of 160
// at its end, under grain too weak to vote, so each group of the grid holds
// one strong edge. An edge that leaves its group during the 8 columns of a
// picture is replaced by the next slat's: the last frame then reads the
// motion one group off, while the base, realigned by the accumulated offset,
// reads it right.
TEST_F(XrayTrackTest, SlatsOneGroupApartFlagThePictureInsteadOfMovingItByAGroup) {
  constexpr int kWidth = 640;
  constexpr int kHeight = 160;
  constexpr int kStep = 8;
  constexpr int kFrames = 40;
  constexpr int kSlat = 64;
  constexpr int kBeltWidth = kWidth + kStep * kFrames;
  // Makes the edges cross a group boundary of the grid (which starts at
  // column 5) between pictures 4 and 5, 12 and 13, ... in either direction.
  constexpr int kSlatStart = 31;
  std::vector<uint8_t> belt(static_cast<size_t>(kBeltWidth) * kHeight);
  std::mt19937 random(226);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kBeltWidth; ++x) {
      const int into = ((x - kSlatStart) % kSlat + kSlat) % kSlat;
      const int grain = static_cast<int>(random() % 5) - 2;
      belt[static_cast<size_t>(y) * kBeltWidth + x] =
          static_cast<uint8_t>(60 + into * 160 / (kSlat - 1) + grain);
    }
  }
  struct Case {
    int direction;  // 1: the content moves right, the belt's offset is +8
    const char* aliased_matches;
  };
  const Case cases[] = {
      {1, "offest_b = -8.00,offest_a = 56.00\n"},
      {-1, "offest_b = 8.00,offest_a = -56.00\n"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(Make(), nullptr);
    SetLevel(ALG_LOG_INFO);
    for (int frame = 1; frame <= kFrames; ++frame) {
      SCOPED_TRACE(testing::Message() << "direction " << c.direction << " frame " << frame);
      const int start = c.direction > 0 ? kStep * (kFrames - frame) : kStep * (frame - 1);
      std::vector<uint8_t> plane(static_cast<size_t>(kWidth) * kHeight);
      for (int y = 0; y < kHeight; ++y) {
        std::memcpy(&plane[static_cast<size_t>(y) * kWidth],
                    &belt[static_cast<size_t>(y) * kBeltWidth + start], kWidth);
      }
      log_.Clear();
      ASSERT_EQ(Frame(qv_test::XrayGreyPicture(kWidth, kHeight, plane)), 0);
      const std::vector<std::string> unusual = Messages("[track info]");
      if (frame == 1) {
        EXPECT_EQ(Flag(), 1);
        EXPECT_EQ(Offset(), 0.0f);
      } else if (frame % 8 == 5) {
        EXPECT_EQ(Messages("offest_b"), std::vector<std::string>{c.aliased_matches});
        EXPECT_EQ(Flag(), 1);
        EXPECT_EQ(Offset(), 0.0f);
        EXPECT_EQ(unusual, std::vector<std::string>{
                               "[track info] :: track_unusual base and last one group apart\n"});
      } else {
        EXPECT_EQ(Flag(), 0);
        EXPECT_EQ(Offset(), static_cast<float>(kStep * c.direction));
        EXPECT_TRUE(unusual.empty());
      }
    }
  }
}

// matchGrids played from a script of motions: both matches read `motion`
// (the base's reading undone from the accumulated offset), with `unusual`,
// unless the match with the last frame fails (`last_fails`: 0 at a rate
// too low to keep its flag); or, when `measured` is false, the tracker's
// own matches run on the flat pictures of the script, which hold too few
// values to measure.
class ScriptedMotionTrack : public SubfuncXrayTrack {
 public:
  float motion = 0;
  int32_t unusual = 0;
  bool measured = true;
  bool last_fails = false;
  int calls = 0;

  float matchGrids(XrayTrackFeatures* current, XrayTrackFeatures* reference, int skip_start,
                   int skip_end, int group_width, int cell_width, float* rate) override {
    if (!measured) {
      return SubfuncXrayTrack::matchGrids(current, reference, skip_start, skip_end, group_width,
                                          cell_width, rate);
    }
    *rate = 90;
    set_track_unusual(unusual);
    if (calls++ % 2 == 1) {
      if (!last_fails) return motion;
      *rate = 30;
      set_track_unusual(1);
      return 0;
    }
    const int32_t accumulated = accumulated_offset();
    return motion + static_cast<float>(accumulated - 16 * (accumulated / 16));
  }
};

// From one picture to the next a belt changes its motion by at most a
// quarter group (16 sampled columns, whole), or stops, or turns round at
// its speed, or starts from standing to less than 40 columns. Any other
// jump is flagged unless the next picture reads it again; a flag on other
// grounds leaves the reading as it is, and a picture with too few values
// leaves the motion as it was.
TEST_F(XrayTrackTest, OnlyJumpsNoBeltMakesAreFlaggedUnlessReadAgain) {
  struct Step {
    float motion;
    int32_t unusual;  // of the matches
    float label;
    int32_t flag;
    bool measured = true;
    bool last_fails = false;
  };
  const Step steps[] = {
      {-8, 0, 8, 0},       {-8, 0, 8, 0},
      {30, 0, 0, 1},                         // turns round and speeds up by 22
      {30, 0, -30, 0},                       // read again: the belt's own
      {-34, 0, 0, 1},                        // a group off, not a turn at its speed
      {30, 0, -30, 0},     {-30, 0, 30, 0},  // turns round at its speed
      {31.6f, 0, -31, 0},                    // ... as far as whole columns tell
      {0.4f, 0, 0, 0},                       // stops
      {-2, 0, 2, 0},       {-39, 0, 39, 0},  // starts from standing
      {-2, 0, 2, 0},       {-6, 0, 6, 0},
      {-25, 0, 0, 1},                       // speeds up by 19
      {-6, 0, 6, 0},       {-48, 0, 0, 1},  // a group off a slow belt
      {-6, 0, 6, 0},       {50, 0, 0, 1},
      {-40, 0, 0, 1},                       // far from -6 and from 50
      {-40, 0, 40, 0},                      // read again
      {0, 0, 0, 0},        {-40, 0, 0, 1},  // starts to 40
      {0, 0, 0, 0},        {-36, 0, 36, 0},
      {0, 0, 0, 0, false},  // too few values
      {-36, 0, 36, 0},     {0, 0, 0, 0, false},
      {-48, 0, 48, 0},                                  // judged from 36, not from standing
      {-36, 0, 36, 0},     {-36, 0, 0, 1, true, true},  // the failed match's 0 is no stop
      {-36, 0, 36, 0},     {-53, 0, 0, 1},              // 17
      {-36, 0, 36, 0},     {-52, 0, 52, 0},             // 16
      {-35.6f, 0, 35, 0},                               // 16 in whole columns
      {30, 1, -30, 1},                                  // flagged by the matches: as read
      {30, 0, 0, 1},                                    // no jump refused just before
      {30, 0, -30, 0},
  };
  auto* scripted = new ScriptedMotionTrack();
  ASSERT_NE(Make(scripted), nullptr);
  SetLevel(ALG_LOG_INFO);
  ASSERT_EQ(Frame(TrackFlatPicture(640, 240)), 0);
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " motion " << step.motion);
    scripted->motion = step.motion;
    scripted->unusual = step.unusual;
    scripted->measured = step.measured;
    scripted->last_fails = step.last_fails;
    log_.Clear();
    ASSERT_EQ(Frame(TrackFlatPicture(640, 240)), 0);
    EXPECT_EQ(Offset(), step.label);
    EXPECT_EQ(Flag(), step.flag);
    EXPECT_EQ(Messages("[track info] :: track_unusual offset").size(),
              step.flag == 1 && step.unusual == 0 ? 1u : 0u);
  }
  // A reset forgets the motion.
  scripted->resetTrack();
  ASSERT_EQ(Frame(TrackFlatPicture(640, 240)), 0);
  scripted->motion = 40;
  scripted->unusual = 0;
  ASSERT_EQ(Frame(TrackFlatPicture(640, 240)), 0);
  EXPECT_EQ(Offset(), -40.0f);
  EXPECT_EQ(Flag(), 0);
}

// A belt of dark textured bags, 333 x 161, moving 8 columns a picture:
// where bag edges leave their groups, both matches can read the motion one
// group (or part of one) off. Every reading more than a quarter group off
// the belt's is flagged; none that goes through is.
TEST_F(XrayTrackTest, ReadingsJumpingFromTheBeltsMotionAreFlagged) {
  constexpr int kPictures = 160;
  constexpr int32_t kWidth = 333;
  constexpr int32_t kHeight = 161;
  constexpr int32_t kStep = 8;
  constexpr int32_t kBeltWidth = kStep * (kPictures - 1) + kWidth + 2;
  const qv_test::XrayBagBelt belt =
      qv_test::XrayRandomBagBelt(kBeltWidth, kHeight, 4, kBeltWidth - 10);
  ASSERT_NE(Make(), nullptr);
  SetLevel(ALG_LOG_INFO);
  int refused = 0;
  for (int t = 0; t < kPictures; ++t) {
    SCOPED_TRACE(t);
    log_.Clear();
    ASSERT_EQ(Frame(belt.Picture(kStep * (kPictures - 1 - t), kWidth)), 0);
    if (t == 0) continue;
    if (Flag() == 0) {
      EXPECT_LE(std::fabs(Offset() - kStep), 16.0f);
      continue;
    }
    for (const std::string& jump : Messages("[track info] :: track_unusual offset")) {
      float motion = 0;
      float last = 0;
      ASSERT_EQ(std::sscanf(jump.c_str(),
                            "[track info] :: track_unusual offset %f jumps from the last one's %f",
                            &motion, &last),
                2)
          << jump;
      EXPECT_GT(std::fabs(-motion - kStep), 16.0f) << jump;
      ++refused;
    }
  }
  EXPECT_GE(refused, 5);
}

// Textured belts that stop and go, turn round, or stop for one picture in
// twenty, at 8 to 32 columns a picture: every reading is the belt's and
// goes through, the changes too.
TEST_F(XrayTrackTest, StopAndGoAndReversingBeltsKeepTheirReadings) {
  constexpr int kPictures = 60;
  constexpr int32_t kWidth = 333;
  constexpr int32_t kHeight = 161;
  constexpr int32_t kFastest = 32;
  struct Case {
    const char* name;
    int32_t speed;
    int go;          // pictures at `speed`
    int32_t second;  // motion of the `rest` pictures after them, in speeds
    int rest;
  };
  const Case cases[] = {
      {"stop and go", 8, 10, 0, 10},
      {"reversing", 8, 25, -1, 25},
      {"stop and go", 12, 12, 0, 8},
      {"stop and go", 20, 12, 0, 8},
      {"stop and go", 24, 12, 0, 8},
      {"stop and go", 32, 12, 0, 8},
      {"reversing", 12, 20, -1, 10},
      {"reversing", 16, 20, -1, 10},
      {"reversing", 24, 20, -1, 10},
      {"reversing", 32, 20, -1, 10},
      {"stopping one in twenty", 20, 19, 0, 1},
      {"stopping one in twenty", 32, 19, 0, 1},
  };
  const qv_test::XrayBelt belt(kFastest * kPictures + kWidth, kHeight, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " at " << c.speed);
    ASSERT_NE(Make(), nullptr);
    SetLevel(ALG_LOG_INFO);
    log_.Clear();
    int32_t window = kFastest * kPictures;
    for (int t = 0; t < kPictures; ++t) {
      SCOPED_TRACE(t);
      const bool going = t == 0 || (t - 1) % (c.go + c.rest) < c.go;
      const int32_t motion = t == 0 ? 0 : going ? c.speed : c.second * c.speed;
      window -= motion;
      ASSERT_EQ(Frame(qv_test::XrayGreyPicture(kWidth, kHeight, belt.Window(window, kWidth))), 0);
      if (t == 0) continue;
      EXPECT_EQ(Flag(), 0);
      EXPECT_EQ(Offset(), static_cast<float>(motion));
    }
    EXPECT_EQ(Messages("[track info]"), std::vector<std::string>{});
  }
}

// A bare belt (too few values to measure: the tracker reads 0) under which
// a textured belt enters at 24 columns a picture. The bare stretch leaves
// the motion unknown, so the first readings of the texture are trusted as
// they come: only the picture whose matches see the scene change is flagged.
TEST_F(XrayTrackTest, FirstReadingsAfterABareBeltAreTrusted) {
  constexpr int kPictures = 40;
  constexpr int32_t kWidth = 333;
  constexpr int32_t kHeight = 161;
  constexpr int32_t kStep = 24;
  constexpr int kBare = 10;  // pictures before the texture enters
  constexpr int32_t kBeltWidth = kStep * kPictures + kWidth;
  const qv_test::XrayBelt texture(kBeltWidth, kHeight, 9);
  const int32_t texture_end = kBeltWidth - kWidth - kStep * kBare;  // enters at picture kBare + 1
  ASSERT_NE(Make(), nullptr);
  SetLevel(ALG_LOG_INFO);
  std::vector<int> flagged;
  for (int t = 0; t < kPictures; ++t) {
    SCOPED_TRACE(t);
    const int32_t window = kBeltWidth - kWidth - kStep * t;
    std::vector<uint8_t> plane = texture.Window(window, kWidth);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = std::max(0, texture_end - window); x < kWidth; ++x) {
        plane[static_cast<size_t>(y) * kWidth + x] = 230;
      }
    }
    log_.Clear();
    ASSERT_EQ(Frame(qv_test::XrayGreyPicture(kWidth, kHeight, plane)), 0);
    if (t == 0) continue;
    if (Flag() == 1) {
      flagged.push_back(t);
      EXPECT_EQ(Messages("[track info] :: track_unusual offset"), std::vector<std::string>{});
    } else if (t > kBare) {
      EXPECT_EQ(Offset(), static_cast<float>(kStep));
    } else {
      EXPECT_EQ(Messages("[track info]"),
                std::vector<std::string>(2, "[track info] :: track have no enough vaildnum\n"));
    }
  }
  EXPECT_EQ(flagged, std::vector<int>{kBare + 1});
}

// A bare belt (too few values to measure: the tracker reads 0) under which
// a textured belt enters at 24 to 48 columns a picture, from a fresh start
// and after a stretch of the belt moving so. The bare stretch leaves the
// motion as it was (unknown after a start), so the first readings of the
// texture are trusted as they come: only the pictures whose matches see
// the scene change are flagged. Were the bare stretch's 0 taken for a stop,
// a start to 40 columns or more would be refused as a jump.
TEST_F(XrayTrackTest, FirstReadingsAfterABareBeltAreTrustedAtEverySpeed) {
  constexpr int32_t kHeight = 161;
  constexpr int kBare = 10;  // bare pictures at least
  struct Case {
    int32_t width;
    int32_t step;
    bool textured_first;  // the belt runs textured before the bare stretch
  };
  const Case cases[] = {{333, 24, false}, {333, 32, false}, {333, 40, false},
                        {333, 48, false}, {333, 40, true},  {1300, 40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " wide at " << c.step
                                    << (c.textured_first ? ", textured first" : ""));
    const int lead = c.textured_first ? 5 : 0;  // pictures before the bare belt enters
    const int pictures = lead + 2 * (c.width / c.step) + kBare + 20;
    const int32_t belt_width = c.step * pictures + c.width;
    const qv_test::XrayBelt texture(belt_width, kHeight, 9);
    // Bare belt columns [bare_x0, bare_x1]: from the first picture's left
    // edge on a fresh start, else entering after `lead` pictures.
    const int32_t bare_x1 = belt_width - c.width - c.step * lead + (lead == 0 ? c.width : 0);
    const int32_t bare_x0 = bare_x1 - c.width - c.step * kBare;
    ASSERT_NE(Make(), nullptr);
    SetLevel(ALG_LOG_INFO);
    int flagged = 0;
    for (int t = 0; t < pictures; ++t) {
      SCOPED_TRACE(t);
      const int32_t window = belt_width - c.width - c.step * t;
      std::vector<uint8_t> plane = texture.Window(window, c.width);
      const int32_t from = std::max(0, bare_x0 - window);
      const int32_t to = std::min(c.width - 1, bare_x1 - window);
      for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = from; x <= to; ++x) plane[static_cast<size_t>(y) * c.width + x] = 230;
      }
      log_.Clear();
      ASSERT_EQ(Frame(qv_test::XrayGreyPicture(c.width, kHeight, plane)), 0);
      EXPECT_EQ(Messages("[track info] :: track_unusual offset"), std::vector<std::string>{});
      if (t == 0) continue;
      // Less than a group of texture may leave too few values (read as 0),
      // or a reading of a few sub-columns' error.
      const bool sparse = to - from + 1 > c.width - subfunc_xray::kXrayTrackGroupWidth;
      if (Flag() == 1) {
        ++flagged;
      } else if (!sparse || Offset() != 0.0f) {
        EXPECT_NEAR(Offset(), static_cast<float>(c.step), sparse ? 4.0f : 2.0f);
      }
    }
    EXPECT_LE(flagged, 4);
  }
}

TEST_F(XrayTrackTest, UpdateTakesTheCameraIdOnceAndWarnsAboutAnother) {
  ASSERT_NE(Make(), nullptr);
  SetLevel(ALG_LOG_WARNING);
  XrayTrackRegionValues values;
  values.camera_id = 3;
  ASSERT_EQ(Update(values), 0);
  EXPECT_EQ(track_->camera_id(), 3);
  EXPECT_TRUE(Lines().empty());
  values.camera_id = 5;
  ASSERT_EQ(Update(values), 0);
  EXPECT_EQ(track_->camera_id(), 3);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Warning", "TrackUpdateAlg camera_id 3 vs 5 \n"}}));
}

TEST_F(XrayTrackTest, UpdateClampsTheRegionAndANewRegionResets) {
  struct Case {
    XrayTrackRegion sent;
    XrayTrackRegion kept;
  };
  const Case cases[] = {
      {{0, 0, 1023, 1023}, {8, 4, 1016, 1020}},
      {{100, 200, 900, 800}, {100, 200, 900, 800}},
      {{-5, -5, 2000, 2000}, {8, 4, 1016, 1020}},
  };
  ASSERT_NE(Make(), nullptr);
  for (const Case& c : cases) {
    track_->resetTrack();
    XrayTrackRegionValues values;
    values.x0 = c.sent.x0;
    values.y0 = c.sent.y0;
    values.x1 = c.sent.x1;
    values.y1 = c.sent.y1;
    ASSERT_EQ(Update(values), 0);
    EXPECT_EQ(track_->region(), c.kept);
    ASSERT_EQ(Frame(TrackFlatPicture(640, 240)), 0);
    ASSERT_TRUE(track_->base_valid());
    // The same region and values without the reset word: nothing happens.
    ASSERT_EQ(Update(values), 0);
    EXPECT_TRUE(track_->base_valid());
    EXPECT_EQ(track_->frame_count(), 1);
  }
  ASSERT_NE(Make(), nullptr);
  ASSERT_EQ(Frame(TrackFlatPicture(640, 240)), 0);
  XrayTrackRegionValues moved;
  moved.x0 = 300;
  ASSERT_EQ(Update(moved), 0);
  EXPECT_FALSE(track_->base_valid());
  EXPECT_EQ(track_->frame_count(), 0);
  EXPECT_EQ(track_->region(), (XrayTrackRegion{300, 4, 1016, 1020}));
}

TEST_F(XrayTrackTest, ResetWordResetsFully) {
  ASSERT_NE(Make(), nullptr);
  ASSERT_EQ(Update({}), 0);
  ASSERT_EQ(Frame(TrackFlatPicture(640, 240)), 0);
  ASSERT_EQ(Frame(TrackFlatPicture(640, 240)), 0);
  ASSERT_EQ(track_->track_unusual(), 0);
  SetLevel(ALG_LOG_INFO);
  log_.Clear();
  XrayTrackRegionValues values;
  values.reset_word = 0xFFFF;
  ASSERT_EQ(Update(values), 0);
  EXPECT_EQ(Messages("xrayTrackUpdateAlg QVIVS"),
            std::vector<std::string>{"xrayTrackUpdateAlg QVIVS_XRAGOBJ_RESET_FULL end\n"});
  EXPECT_FALSE(track_->base_valid());
  EXPECT_EQ(track_->track_unusual(), 1);
  EXPECT_EQ(track_->region(), (XrayTrackRegion{8, 4, 1016, 1020}));
}

TEST_F(XrayTrackTest, NewUpdateValuesResetOnceAndKeepTheirRegion) {
  ASSERT_NE(Make(), nullptr);
  SetLevel(ALG_LOG_INFO);
  XrayTrackRegionValues values;
  values.value0 = 3;
  values.value1 = 9;
  values.x0 = 200;
  ASSERT_EQ(Update(values), 0);
  ASSERT_EQ(Frame(TrackFlatPicture(640, 240)), 0);
  ASSERT_EQ(Update(values), 0);
  EXPECT_EQ(Messages("xrayTrackUpdateAlg QVIVS").size(), 1u);
  EXPECT_TRUE(track_->base_valid());
  EXPECT_EQ(track_->region(), (XrayTrackRegion{200, 4, 1016, 1020}));
  EXPECT_EQ(track_->update_value0(), 3);
  EXPECT_EQ(track_->update_value1(), 9);
}

TEST_F(XrayTrackTest, VideoInformationWithANewGeometryResets) {
  ASSERT_NE(Make(), nullptr);
  qvivs_video_info_tag info{};
  info.width = 640;
  info.height = 240;
  info.stride = 640;
  info.camera_id = 2;
  SetLevel(ALG_LOG_INFO);
  ASSERT_EQ(track_->Control(QVIVS_CMD_VIDEO_INFO, &info), 0);
  EXPECT_EQ(Messages("xrayTrackUpdateVideo"),
            std::vector<std::string>{"xrayTrackUpdateVideo camera_id 2\n"});
  EXPECT_EQ(Messages(" refresh"), std::vector<std::string>{" refresh pInfo->width = 640\n"});
  ASSERT_EQ(Frame(TrackFlatPicture(640, 240)), 0);
  // Same geometry, other words: nothing.
  info.fps = 30;
  info.color_space = 5;
  ASSERT_EQ(track_->Control(QVIVS_CMD_VIDEO_INFO, &info), 0);
  EXPECT_TRUE(track_->base_valid());
  for (int field = 0; field < 3; ++field) {
    ASSERT_EQ(Frame(TrackFlatPicture(640, 240)), 0);
    qvivs_video_info_tag changed = info;
    (field == 0 ? changed.width : field == 1 ? changed.height : changed.stride) += 8;
    ASSERT_EQ(track_->Control(QVIVS_CMD_VIDEO_INFO, &changed), 0);
    EXPECT_FALSE(track_->base_valid()) << field;
    ASSERT_EQ(track_->Control(QVIVS_CMD_VIDEO_INFO, &info), 0);
  }
  EXPECT_EQ(track_->Control(QVIVS_CMD_VIDEO_INFO, nullptr), -1);
  EXPECT_EQ(track_->Control(4008, nullptr), -1);
  EXPECT_EQ(track_->Control(4009, nullptr), 0);
}

TEST_F(XrayTrackTest, MemoryThatCannotBeMadeFailsConstructionAndCreation) {
  platform_sim::fail_next(platform_sim::Call::kSysInit, 0x4321);
  EXPECT_THROW(SubfuncXrayTrack(), std::runtime_error);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "QVIVS_SDK_Utils_Mem_Create failed\n"}}));

  platform_sim::fail_next(platform_sim::Call::kSysInit, 0x4321);
  dir_.Write(kConfigName, ConfigNaming(kTrackKey));
  CreateBlock block(dir_.path(), kConfigName, 2);
  void* handle = nullptr;
  EXPECT_NE(ocr_func_create(&handle, block.get()), 0);
  EXPECT_EQ(handle, nullptr);
  // Without the fault the module makes it.
  ASSERT_EQ(ocr_func_create(&handle, block.get()), 0);
  EXPECT_EQ(ocr_func_destroy(handle), 0);
}

}  // namespace
}  // namespace subfunc_test
