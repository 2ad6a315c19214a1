/*
 * Checks the timing and call counters of OpProfiler through the text it logs and the figures it
 * returns. A fixture captures the pipe log and owns one profiler named det. Most timing tests call
 * Enable to set an epoch length, feed durations with Update, and then read a logged table or the
 * eleven numbers of GetProfilerData. Separate tests cover the API enter and leave counters and the
 * input check failures. The last test polls and re-enables the profiler from a second thread while
 * the main thread updates it.
 */
#include "instance/calculator/op_profiler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace op_profiler_test {

using Rows = std::vector<std::vector<std::string>>;

// The timestamp follows the frame id (frame 2 gives 102), so a figure taken from the wrong sample
// shows up in the expected vectors.
OpProfilerSample OneFrame(int32_t frame_id = 0) {
  OpProfilerSample sample;
  sample.count = 1;
  sample.camera_id = 2;
  sample.frame_id = frame_id;
  sample.timestamp = 100 + frame_id;
  return sample;
}

class OpProfilerTest : public ::testing::Test {
 protected:
  Rows TableRows() const { return qvpipe_test::TableLines(log_.AllText()); }

  // Declared first and so destroyed last: the log setup outlives both the capture and the
  // profiler. Tests compare whole log strings, which works because this setup leaves no prefix on
  // them.
  qv_test::ScopedPipeLogConfig bare_{"PIPE", qv_test::BarePipePrefix(-1)};
  qv_test::PipeLogCapture log_;
  OpProfiler profiler_{"det"};
};

TEST_F(OpProfilerTest, AnEpochTableShowsThePreviousEpochOnceOneExists) {
  ASSERT_TRUE(profiler_.Enable(true, 3, true, "", 0).ok());
  for (int64_t duration : {10, 20, 30}) profiler_.Update(duration, OneFrame());
  EXPECT_TRUE(log_.Texts().empty());
  // Three frames fill the epoch, but its table is printed by the update after them. The average is
  // (10 + 20 + 30) / 3 = 20; the 40 already counts in the frame total of 4, but not in the max.
  profiler_.Update(40, OneFrame());
  EXPECT_EQ(TableRows(), (Rows{{"op: det epoch:3 total frame:4 frame, consume informaion"},
                               {"Op Name", "Avg(us)", "Max(us)", "Min(us)", "Throughout(fps)"},
                               {"det", "20", "30", "10", "0.000000"}}));
  log_.Clear();
  // The second epoch (40, 50, 60) ends at the seventh update; the table
  // still shows the first epoch, which is now the last result.
  profiler_.Update(50, OneFrame());
  profiler_.Update(60, OneFrame());
  EXPECT_TRUE(log_.Texts().empty());
  profiler_.Update(70, OneFrame());
  EXPECT_EQ(TableRows(), (Rows{{"op: det epoch:3 total frame:7 frame, consume informaion"},
                               {"Op Name", "Avg(us)", "Max(us)", "Min(us)", "Throughout(fps)"},
                               {"det", "20", "30", "10", "0.000000"}}));
}

TEST_F(OpProfilerTest, NoTableWithoutPrintEach) {
  // With an epoch of 1 the updates cross several epoch ends, so the silence comes from the false
  // third argument and not from an unfinished epoch.
  ASSERT_TRUE(profiler_.Enable(true, 1, false, "", 0).ok());
  for (int64_t duration : {10, 20, 30}) profiler_.Update(duration, OneFrame());
  EXPECT_TRUE(log_.Texts().empty());
}

TEST_F(OpProfilerTest, ACallWithoutFramesCountsNothing) {
  std::vector<int64_t> data;
  // A default sample has a count of 0. The call is logged with the untouched state, where max_
  // still holds the smallest int64 value. Enable is not called in this test, and the later update
  // is still recorded.
  profiler_.Update(5, OpProfilerSample());
  EXPECT_EQ(
      log_.Texts(),
      (std::vector<std::string>{" duration:  5  cnt: 0  count_:  0  max_ -9223372036854775808\n"}));
  ASSERT_TRUE(profiler_.GetProfilerData(&data).ok());
  EXPECT_TRUE(data.empty());
  profiler_.Update(8, OneFrame());
  ASSERT_TRUE(profiler_.GetProfilerData(&data).ok());
  ASSERT_EQ(data.size(), 11u);
  EXPECT_EQ(data[4], 1);   // frames of the window
  EXPECT_EQ(data[10], 1);  // frames since construction
}

TEST_F(OpProfilerTest, AnEpochBelowOneIsLoggedAndKeepsTheEpochFigures) {
  ASSERT_TRUE(profiler_.Enable(true, 3, false, "", 0).ok());
  profiler_.Update(10, OneFrame());
  profiler_.Update(20, OneFrame());
  // Enable accepts 0 and returns ok; the complaint is logged by the next Update.
  ASSERT_TRUE(profiler_.Enable(true, 0, false, "", 0).ok());
  profiler_.Update(99, OneFrame(7));
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{" the value of epoch_ must >=1, please check debug params of "
                                      "profiler_en\n"}));
  // With no figures to report, GetProfilerData empties the vector, so the 42 is gone although the
  // status is ok.
  std::vector<int64_t> data{42};
  ASSERT_TRUE(profiler_.GetProfilerData(&data).ok());
  EXPECT_TRUE(data.empty());

  // The two frames before the bad epoch still belong to the running epoch.
  log_.Clear();
  ASSERT_TRUE(profiler_.Enable(true, 3, true, "", 0).ok());
  profiler_.Update(30, OneFrame());
  // The running epoch holds 10, 20 and 30, and this fourth update prints it: average 20, max 30.
  // The 99 sent under the bad epoch is missing from those figures but counts in the total of 5
  // frames.
  profiler_.Update(1000, OneFrame());
  const Rows rows = TableRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"op: det epoch:3 total frame:5 frame, consume informaion"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"det", "20", "30", "10", "0.000000"}));
}

TEST_F(OpProfilerTest, DataAppendsElevenFiguresAndEnableRestartsTheWindowOnly) {
  ASSERT_TRUE(profiler_.Enable(true, 100, false, "", 0).ok());
  std::vector<int64_t> data{42};
  ASSERT_TRUE(profiler_.GetProfilerData(&data).ok());
  EXPECT_TRUE(data.empty());

  profiler_.Update(30, OneFrame(1));
  OpProfilerSample two = OneFrame(2);
  two.count = 2;
  two.camera_id = 5;
  // A duration covers the whole call and is divided by the sample's count before it enters max and
  // min: 20 over two frames gives a min of 10.
  profiler_.Update(20, two);  // 10 per frame
  data = {42};
  // Figures are appended behind existing entries, so 42 stays in front. The average is integer
  // division over frames, not calls: (30 + 20) / 3 = 16. Camera, frame id and timestamp come from
  // the latest sample.
  ASSERT_TRUE(profiler_.GetProfilerData(&data).ok());
  // Average, max, min, throughput, frames, seconds, camera, frame id,
  // timestamp, running, total frames; under a second: throughput 0.
  EXPECT_EQ(data, (std::vector<int64_t>{42, 16, 30, 10, 0, 3, 0, 5, 2, 102, 0, 3}));

  profiler_.SetRunning(true);
  data.clear();
  ASSERT_TRUE(profiler_.GetProfilerData(&data).ok());
  EXPECT_EQ(data[9], 1);

  // Enable drops the window (frames, summed time) but keeps the totals.
  ASSERT_TRUE(profiler_.Enable(true, 100, false, "", 0).ok());
  profiler_.Update(20, OneFrame(3));
  data.clear();
  ASSERT_TRUE(profiler_.GetProfilerData(&data).ok());
  // Only a 20 was added since Enable, so the max of 30 and min of 10 are left over from before it,
  // while the average and the window's frame count start again. The running flag reads 0 again as
  // well.
  EXPECT_EQ(data, (std::vector<int64_t>{20, 30, 10, 0, 1, 0, 2, 3, 103, 0, 4}));
}

TEST_F(OpProfilerTest, ApiCountTableListsEveryApi) {
  profiler_.CountApiEnter("create");
  profiler_.CountApiLeave("create");
  profiler_.CountApiEnter("process");
  profiler_.CountApiEnter("process");
  profiler_.CountApiLeave("process");
  EXPECT_EQ(profiler_.ApiCount("process"), (std::pair<int32_t, int32_t>(2, 1)));
  // The four operator APIs are listed in a fixed order, including those with no calls, so control
  // and destroy appear with zeros.
  ASSERT_TRUE(profiler_.PrintCallAlgApiCnt("", 0).ok());
  EXPECT_EQ(TableRows(), (Rows{{"Op Name: det call alg api info"},
                               {"Api Name", "enter Count", "leave Count"},
                               {"create", "1", "1"},
                               {"control", "0", "0"},
                               {"process", "2", "1"},
                               {"destroy", "0", "0"}}));
}

// The one-step count gives the side it counted, after counting, and adds to
// the same counters as the separate calls.
TEST_F(OpProfilerTest, CountApiCallGivesTheCountedSide) {
  struct Call {
    const char* api;
    bool enter;
    int32_t expected;
  };
  profiler_.CountApiEnter("process");
  // The rows run in order on shared counters, so each expected value depends on those before it.
  // The CountApiEnter above makes the first process enter 2, and the later one 3; leaves are
  // counted apart.
  const Call calls[] = {{"process", true, 2}, {"process", false, 1}, {"process", true, 3},
                        {"control", false, 1}, {"process", false, 2}, {"warmup", true, 1},
                        {"warmup", true, 2},   {"destroy", true, 1}};
  for (const Call& call : calls) {
    EXPECT_EQ(profiler_.CountApiCall(call.api, call.enter), call.expected)
        << call.api << (call.enter ? " enter" : " leave");
  }
  // The four operator APIs also by index, on the same counters.
  EXPECT_EQ(profiler_.CountApiCall(OpProfiler::kProcessApi, false), 3);
  EXPECT_EQ(profiler_.CountApiCall(OpProfiler::kCreateApi, true), 1);
  EXPECT_EQ(profiler_.ApiCount("process"), (std::pair<int32_t, int32_t>(3, 3)));
  EXPECT_EQ(profiler_.ApiCount("control"), (std::pair<int32_t, int32_t>(0, 1)));
  EXPECT_EQ(profiler_.ApiCount("create"), (std::pair<int32_t, int32_t>(1, 0)));
  EXPECT_EQ(profiler_.ApiCount("destroy"), (std::pair<int32_t, int32_t>(1, 0)));
  // A name outside the four operator APIs gets counters of its own on first use, while a name
  // never counted reads as a pair of zeros.
  EXPECT_EQ(profiler_.ApiCount("warmup"), (std::pair<int32_t, int32_t>(2, 0)));
  EXPECT_EQ(profiler_.ApiCount("never"), (std::pair<int32_t, int32_t>(0, 0)));
}

TEST_F(OpProfilerTest, InputCheckFailuresAreCountedPerInput) {
  profiler_.CountInputCheckFail("a");
  profiler_.CountInputCheckFail("a");
  profiler_.CountInputCheckFail("b");
  // The stale entry must vanish: the call replaces the map's content and does not merge into it.
  std::unordered_map<std::string, int32_t> info{{"stale", 9}};
  ASSERT_TRUE(profiler_.GetInputCheckFailInfo(&info).ok());
  EXPECT_EQ(info, (std::unordered_map<std::string, int32_t>{{"a", 2}, {"b", 1}}));
}

// Readers beside the processing thread see whole updates: every frame
// takes 10 us, so any average but 10 is a torn read.
TEST_F(OpProfilerTest, ReadersBesideUpdatesSeeWholeFigures) {
  ASSERT_TRUE(profiler_.Enable(true, 4, false, "", 0).ok());
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    std::vector<int64_t> data;
    while (!done.load()) {
      data.clear();
      profiler_.GetProfilerData(&data).IgnoreError();
      if (!data.empty() && data[0] != 10) bad.fetch_add(1);
      // Restarting the window from the reader as well makes it compete with Update for the same
      // sums. An empty result is legal here, which is why data[0] is read only after the empty
      // check.
      profiler_.Enable(true, 4, false, "", 0).IgnoreError();
    }
  });
  for (int i = 0; i < 20000; ++i) profiler_.Update(10, OneFrame(i));
  // The reader loops until this flag is set, so the store has to come before the join.
  done.store(true);
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace op_profiler_test
}  // namespace qvpipe
