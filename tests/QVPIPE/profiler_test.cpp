/*
 * Checks how the profiler stamps stages on a packet and prints them as a table. RecordTimePoint
 * stores each stage in the time_points of the packet's OperatorIO, PrintFrameTime turns these into
 * a log text, and the fixture reads the captured texts back as cells. Two switches take part:
 * SetTimeEnable for recording, and SetPrintParam for printing, with its epoch and file. Both act
 * on the one shared instance, so a test sets them before it stamps or prints.
 */
#include "util/profiler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "packet/operator_io.h"
#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk_osa_thr.h"

namespace qvpipe {
namespace profiler_test {

// The process-wide tracer, switched off again after each test.
class ProfilerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    profiler_->SetTimeEnable(false);
    // Switching printing off also resets the frame count and the epoch, so the next test counts
    // from 0.
    profiler_->SetPrintParam(false, 0, "", 0);
  }

  // The "TimeStamp with frame" tables printed so far, as rows of cells.
  std::vector<std::vector<std::vector<std::string>>> Tables() const {
    // Indexed by table, row and cell. Row 0 is the title and row 1 the header, so [0][2][4] is the
    // frame_id of the first table's first stage.
    std::vector<std::vector<std::vector<std::string>>> tables;
    for (const std::string& text : log_.Texts()) {
      if (text.find("TimeStamp with frame") != std::string::npos) {
        tables.push_back(qvpipe_test::TableLines(text));
      }
    }
    return tables;
  }

  static Packet Frame(int32_t camera_id, uint32_t frame_id) {
    return Adopt(new OperatorIO()).SetCameraId(camera_id).SetFrameId(frame_id);
  }

  // Stamps the stages in order, each on a later clock reading.
  void Stamp(const Packet& packet, const std::vector<std::pair<std::string, int32_t>>& stages) {
    for (const auto& [stage, value] : stages) {
      const auto before = std::chrono::steady_clock::now();
      // Spins until the clock moves on: two stages with the same reading would have no defined
      // order in a table sorted by time.
      while (std::chrono::steady_clock::now() == before) {
      }
      profiler_->RecordTimePoint(packet, stage, value);
    }
  }

  std::shared_ptr<Profiler> profiler_ = Profiler::GetInstance();
  qv_test::PipeLogCapture log_;
};

TEST_F(ProfilerTest, NothingIsRecordedOrPrintedWhileOff) {
  // Printing is on and only timing is off, so the empty results below come from the timing switch
  // alone.
  profiler_->SetPrintParam(true, 1, "", 0);
  const Packet packet = Frame(1, 2);
  profiler_->RecordTimePoint(packet, "pipe_in", 0);
  profiler_->AddTimePoint(packet, "pipe_out", 0);
  EXPECT_TRUE(packet.Get<OperatorIO>().time_points.empty());
  profiler_->PrintFrameTime(packet);
  EXPECT_TRUE(Tables().empty());
  EXPECT_EQ(Profiler::GetInstance(), profiler_);
}

TEST_F(ProfilerTest, EveryFramePrintsItsStagesInTimeOrder) {
  qv_test::TempDir dir;
  const std::string file = dir.path() + "/t.txt";
  profiler_->SetTimeEnable(true);
  profiler_->SetPrintParam(true, 1, file, 0);
  const Packet packet = Frame(3, 12);
  Stamp(packet, {{"pipe_in", 0}, {"det_inQ_in", 4}, {"det_inQ_out", 2}, {"pipe_out", 0}});
  profiler_->PrintFrameTime(packet);
  const auto tables = Tables();
  ASSERT_EQ(tables.size(), 1u);
  const auto& lines = tables[0];
  // Title, header and four stages.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], std::vector<std::string>{"TimeStamp with frame"});
  EXPECT_EQ(lines[1], (std::vector<std::string>{"id", "Op type", "Tid", "camera_id", "frame_id",
                                                "TimePoint(tick)", "Delay_ms", "QueSize"}));
  const std::vector<std::string> stages = {"pipe_in", "det_inQ_in", "det_inQ_out", "pipe_out"};
  const OperatorIO& record = packet.Get<OperatorIO>();
  for (size_t i = 0; i < stages.size(); ++i) {
    const auto& row = lines[i + 2];
    ASSERT_EQ(row.size(), 8u);
    EXPECT_EQ(row[0], std::to_string(i));
    EXPECT_EQ(row[1], stages[i]);
    EXPECT_EQ(row[2], std::to_string(static_cast<uint32_t>(QVIVS_SDK_Osa_GetTid())));
    EXPECT_EQ(row[3], "3");
    EXPECT_EQ(row[4], "12");
    EXPECT_EQ(row[5], std::to_string(record.time_points.at(stages[i]).time));
    // The delay counts from pipe_in, in whole milliseconds: nanoseconds are divided as integers,
    // so 1999999 gives 1.
    EXPECT_EQ(row[6], std::to_string((record.time_points.at(stages[i]).time -
                                      record.time_points.at("pipe_in").time) /
                                     1000000));
  }
  EXPECT_EQ(lines[2][6], "0");
  // The value given with det_inQ_in appears as the queue size, while the 2 given with det_inQ_out
  // leaves its cell empty.
  EXPECT_EQ(lines[3][7], "4");
  EXPECT_EQ(lines[4][7], "");
  EXPECT_NE(qv_test::ReadFileText(file).find("TimeStamp with frame"), std::string::npos);
}

TEST_F(ProfilerTest, EpochCountsFramesAndPrintOffResetsIt) {
  profiler_->SetTimeEnable(true);
  profiler_->SetPrintParam(true, 3, "", 0);
  for (int i = 0; i < 7; ++i) {
    const Packet packet = Frame(0, static_cast<uint32_t>(i));
    profiler_->RecordTimePoint(packet, "pipe_in", 0);
    profiler_->PrintFrameTime(packet);
  }
  // With an epoch of 3, frames 0 to 6 print at the third and sixth call, which are frames 2 and 5;
  // frame 6 leaves the count at 1.
  ASSERT_EQ(Tables().size(), 2u);
  EXPECT_EQ(Tables()[0][2][4], "2");
  EXPECT_EQ(Tables()[1][2][4], "5");
  // Off: count back to 0 and epoch 1; on again with epoch 0 is every frame.
  profiler_->SetPrintParam(false, 3, "", 0);
  profiler_->SetPrintParam(true, 0, "", 0);
  log_.Clear();
  const Packet packet = Frame(0, 9);
  profiler_->RecordTimePoint(packet, "pipe_in", 0);
  profiler_->PrintFrameTime(packet);
  profiler_->PrintFrameTime(packet);
  // The same packet printed twice gives two tables, so printing does not use up its time points.
  EXPECT_EQ(Tables().size(), 2u);
}

TEST_F(ProfilerTest, FrameWithoutPipeInShowsRawTimes) {
  profiler_->SetTimeEnable(true);
  profiler_->SetPrintParam(true, 1, "", 0);
  const Packet packet = Frame(0, 1);
  profiler_->RecordTimePoint(packet, "det_operator_in", 0);
  profiler_->PrintFrameTime(packet);
  ASSERT_EQ(Tables().size(), 1u);
  // With no pipe_in to subtract, the delay column holds the clock reading itself in milliseconds.
  const int64_t time = packet.Get<OperatorIO>().time_points.at("det_operator_in").time;
  EXPECT_EQ(Tables()[0][2][6], std::to_string(time / 1000000));
  // A frame without any point prints nothing.
  profiler_->PrintFrameTime(Frame(0, 2));
  EXPECT_EQ(Tables().size(), 1u);
}

TEST_F(ProfilerTest, SwitchesAreSafeWhileOtherThreadsRecord) {
  // One packet for the whole test, so the recorder keeps stamping the same entry while the
  // switches change.
  const Packet packet = Frame(0, 1);
  std::atomic<bool> stop{false};
  std::thread recorder([&] {
    while (!stop.load()) {
      profiler_->RecordTimePoint(packet, "pipe_in", 0);
      profiler_->PrintFrameTime(packet);
    }
  });
  qv_test::ScopedPipeLogConfig quiet("PIPE", qv_test::BarePipePrefix(0));
  // The three remainders repeat together every 30 rounds, so 200 rounds pass through each mix of
  // timing, printing and epochs 0 to 4. Nothing is compared; the test only has to run through.
  for (int i = 0; i < 200; ++i) {
    profiler_->SetTimeEnable(i % 2 == 0);
    profiler_->SetPrintParam(i % 3 == 0, i % 5, "", 0);
  }
  // Must come before the join, as the recorder loops until it sees the flag.
  stop = true;
  recorder.join();
}

}  // namespace profiler_test
}  // namespace qvpipe
