/*
 * Exercises a single input-stream manager: its ordered queue, timestamp bound, fullness reports,
 * batch counts, camera filter, flushing, closing and statistics. The fixture prepares a manager
 * with counting callbacks; Add and Pop go through the manager's own calls, and the tests compare
 * queue state, report counts and captured log text. The statistics row checked in several tests
 * holds added, used, passed-on and discarded packets, in that order. The last test lets adders, a
 * popper and a flusher share one stream and checks that each added packet is accounted for once.
 */
#include "stream/input_stream_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "packet/operator_io.h"
#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "util/profiler.h"

namespace qvpipe {
namespace input_stream_manager_test {

// Adds the trace level's bit to the mask, so that the discard message checked by the stream filter
// test is written.
constexpr int32_t kTrace = (1 << LOG_LEVEL_TRACE) | 0x7;

Packet At(int64_t value, int32_t priority = 0, int32_t camera_id = 0) {
  return Adopt(new OperatorIO())
      .SetTimestamp(Timestamp(value))
      .SetPriority(priority)
      .SetCameraId(camera_id);
}

// A manager with counting queue-size callbacks. Each callback checks that
// the stream's mutex is free while it runs.
class ManagerTest : public ::testing::Test {
 protected:
  // The manager gets its type, its name and its callbacks before PrepareForRun, which starts the
  // run. Some tests call PrepareForRun again to begin a second one.
  void SetUp() override {
    type_.SetAny();
    ASSERT_TRUE(manager_.Initialize("in", &type_, false).ok());
    manager_.SetQueueSizeCallbacks(
        [this](InputStreamManager* m, bool*) { Report(m, &full_reports_); },
        [this](InputStreamManager* m, bool*) { Report(m, &non_full_reports_); });
    manager_.PrepareForRun(nullptr, nullptr);
  }

  // Asks the manager from another thread: a callback run under the stream
  // mutex would leave that thread waiting.
  void Report(InputStreamManager* manager, std::atomic<int>* count) {
    // Shared with the helper thread, because after a timeout that thread may still be waiting when
    // this function has returned.
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> done = answered->get_future();
    // Detached and not joined: if the stream mutex were held, a join would wait forever and the
    // test would hang instead of failing after 30 seconds.
    std::thread([manager, answered] {
      manager->QueueSize();
      answered->set_value();
    }).detach();
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "queue-size callback runs with the stream mutex held";
    }
    ++*count;
  }

  // Takes the packets by value because MovePackets empties the vector it is given. The index -1
  // keeps the camera filter out of the way.
  void Add(std::vector<Packet> packets) {
    bool notify = false;
    ASSERT_TRUE(manager_.MovePackets(&packets, &notify, -1).ok());
  }

  Packet Pop(int64_t value, bool* done = nullptr) {
    // Starts at 7 so that the check for 0 proves the manager wrote the value.
    int32_t dropped = 7;
    bool is_done = false;
    Packet packet = manager_.PopPacketAtTimestamp(Timestamp(value), &dropped, &is_done);
    EXPECT_EQ(dropped, 0);
    if (done != nullptr) *done = is_done;
    return packet;
  }

  PacketType type_;
  InputStreamManager manager_;
  std::atomic<int> full_reports_{0};
  std::atomic<int> non_full_reports_{0};
};

TEST_F(ManagerTest, QueueOrderIsPriorityThenTimestampThenBatchIndex) {
  // The queue order becomes 20 (priority 5), 5 with index 0, 5 with index 1, then 10. Priority
  // beats the earlier timestamp, so 20 is on top.
  Add({At(10), At(20, 5), At(5).SetBatchIndex(1), At(5).SetBatchIndex(0)});
  bool empty = true;
  EXPECT_EQ(manager_.MinTimestampOrBound(&empty).Value(), 20);
  EXPECT_FALSE(empty);
  // Popping the earlier timestamp takes it out from behind the top and puts
  // the others back.
  const Packet first_of_5 = Pop(5);
  EXPECT_EQ(first_of_5.batch_index(), 0u);
  EXPECT_EQ(manager_.QueueSize(), 3u);
  EXPECT_EQ(manager_.MinTimestampOrBound(nullptr).Value(), 20);
  EXPECT_EQ(Pop(20).priority(), 5);
  EXPECT_EQ(manager_.MinTimestampOrBound(nullptr).Value(), 5);
  // A miss returns an empty packet and must put back whatever was lifted out during the search, so
  // the size stays 2.
  EXPECT_TRUE(Pop(99).IsEmpty());
  EXPECT_EQ(manager_.QueueSize(), 2u);
  // The copy in the queue stays; the found copy shares its payload.
  EXPECT_EQ(manager_.FindPacketAtTimestamp(Timestamp(10)).timestamp().Value(), 10);
  EXPECT_EQ(manager_.QueueSize(), 2u);
}

TEST_F(ManagerTest, LimitsReportChangesOfFullnessOnce) {
  Add({At(1), At(2), At(3)});
  // Three packets are already over the new limit of 2, so lowering the limit itself reports full.
  // Setting it again or adding a fourth packet changes nothing about fullness and stays silent.
  manager_.SetMaxQueueSize(2);
  EXPECT_EQ(full_reports_.load(), 1);
  manager_.SetMaxQueueSize(2);
  EXPECT_EQ(full_reports_.load(), 1);
  Add({At(4)});
  EXPECT_EQ(full_reports_.load(), 1);
  // Here -1 means no limit, so the queue stops being full without losing a packet.
  manager_.SetMaxQueueSize(-1);
  EXPECT_EQ(non_full_reports_.load(), 1);
  EXPECT_FALSE(manager_.QueueIsFull());
  // A negative limit other than -1 is never reached.
  manager_.SetMaxQueueSize(-5);
  EXPECT_EQ(full_reports_.load(), 1);
}

TEST_F(ManagerTest, PutBackNeverReportsAndAPopReportsOnlyFromAFullQueue) {
  manager_.SetMaxQueueSize(2);
  Add({At(1)});
  // Three packets now sit in a queue limited to 2 without a report, because putting packets back
  // is not an arrival.
  manager_.PushQueue(At(2));
  manager_.PushQueueHead(At(3));
  EXPECT_EQ(full_reports_.load(), 0);
  EXPECT_EQ(manager_.QueueSize(), 3u);
  // Full when the pop begins, below the limit after it.
  Pop(1);
  EXPECT_EQ(non_full_reports_.load(), 0);
  Pop(2);
  EXPECT_EQ(non_full_reports_.load(), 1);
  Pop(3);
  EXPECT_EQ(non_full_reports_.load(), 1);
  // An ordinary arrival that reaches the limit of 2 does report, unlike the put-back calls above.
  Add({At(4), At(5)});
  EXPECT_EQ(full_reports_.load(), 1);
}

TEST_F(ManagerTest, BoundOnlyMovesForward) {
  bool was_empty = true;
  ASSERT_TRUE(manager_.SetNextTimestampBound(Timestamp(10), &was_empty).ok());
  EXPECT_TRUE(was_empty);
  // A bound that would move back is accepted and ignored. The flag comes back false although the
  // queue is empty, so it stands for news to act on and not just for an empty queue.
  EXPECT_TRUE(manager_.SetNextTimestampBound(Timestamp(5), &was_empty).ok());
  EXPECT_FALSE(was_empty);
  EXPECT_EQ(manager_.MinTimestampOrBound(nullptr).Value(), 10);
  // A packet behind the bound is still queued.
  Add({At(3)});
  EXPECT_EQ(manager_.MinTimestampOrBound(nullptr).Value(), 3);
  // The bound moves to 20 behind the queued packet 3. It shows up only after that packet is
  // popped, because a queued packet takes precedence.
  ASSERT_TRUE(manager_.SetNextTimestampBound(Timestamp(20), &was_empty).ok());
  EXPECT_FALSE(was_empty);
  EXPECT_EQ(Pop(3).timestamp().Value(), 3);
  EXPECT_EQ(manager_.MinTimestampOrBound(nullptr).Value(), 20);
}

TEST_F(ManagerTest, ClosedStreamCountsAndDropsAndReopensAtTheNextRun) {
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(0x7));
  qv_test::PipeLogCapture log;
  manager_.SetMaxQueueSize(5);
  manager_.SetBatchTracking(true);
  Add({At(1).SetBatchId(9).SetBatchNum(2)});
  manager_.Close();
  // A closed stream drops both packets, writes one record for the call and still returns OK.
  Add({At(2), At(3)});
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"  Name:  in closed! discard: 2 frame\n"});
  manager_.Close();
  bool done = false;
  Pop(1, &done);
  // Done needs both conditions: the stream is closed and this pop took its last packet.
  EXPECT_TRUE(done);
  bool was_empty = true;
  ASSERT_TRUE(manager_.SetNextTimestampBound(Timestamp(50), &was_empty).ok());
  EXPECT_FALSE(was_empty);
  InputStreamManager::Statistics before = manager_.QueueStatistics(true);
  // The two packets dropped after closing count as added as well as discarded: 1 + 2 = 3 added, 2
  // discarded.
  EXPECT_EQ(before.counts[0], (std::vector<int64_t>{3, 0, 0, 2}));

  // The next run starts with zero counts, an open stream and the bound back at PreStream. The
  // queue limit of 5 is a setting and survives.
  manager_.PrepareForRun(nullptr, nullptr);
  EXPECT_EQ(manager_.QueueStatistics(true).counts[0], (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(manager_.MinTimestampOrBound(nullptr), Timestamp::PreStream());
  EXPECT_EQ(manager_.MaxQueueSize(), 5);
  Add({At(4)});
  EXPECT_EQ(manager_.QueueSize(), 1u);
  // Batch counting stays on across the reset: one frame of a batch of two
  // is not ready.
  Add({At(5).SetBatchId(9).SetBatchNum(2)});
  EXPECT_FALSE(manager_.CheckBatchReady(At(5).SetBatchId(9).SetBatchNum(2)));
}

TEST_F(ManagerTest, BatchIsReadyWhenAllItsFramesAreQueued) {
  manager_.SetBatchTracking(true);
  const Packet frame = At(1).SetBatchId(7).SetBatchNum(3);
  // Two of the three frames are queued, so the batch is not ready until the third arrives.
  Add({frame, At(2).SetBatchId(7).SetBatchNum(3)});
  EXPECT_FALSE(manager_.CheckBatchReady(frame));
  Add({At(3).SetBatchId(7).SetBatchNum(3)});
  EXPECT_TRUE(manager_.CheckBatchReady(frame));
  // Returns the timestamp of the first match in queue order, here 1. An id that is not queued
  // gives Done instead, as with 8 below.
  EXPECT_EQ(manager_.FindPacketByBatchId(7).Value(), 1);
  // Popping a frame lowers the batch's count from 3 to 2, so readiness is lost again.
  Pop(2);
  EXPECT_FALSE(manager_.CheckBatchReady(frame));
  EXPECT_EQ(manager_.FindPacketByBatchId(8), Timestamp::Done());

  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(0x3));
  qv_test::PipeLogCapture log;
  EXPECT_FALSE(manager_.CheckBatchReady(At(9).SetBatchId(42)));
  EXPECT_EQ(log.Texts(),
            std::vector<std::string>{" this packet batch id were not been recorded!!\n"});
  // A popped packet of a batch never counted enters it with -1.
  manager_.SetBatchTracking(false);
  Add({At(8).SetBatchId(11).SetBatchNum(1)});
  manager_.SetBatchTracking(true);
  // This pop takes the count to -1. The packet at 9 raises it to 0, short of the batch size 1, and
  // the one at 10 raises it to 1, which makes the batch ready.
  Pop(8);
  Add({At(9).SetBatchId(11).SetBatchNum(1)});
  EXPECT_FALSE(manager_.CheckBatchReady(At(9).SetBatchId(11).SetBatchNum(1)));
  Add({At(10).SetBatchId(11).SetBatchNum(1)});
  EXPECT_TRUE(manager_.CheckBatchReady(At(9).SetBatchId(11).SetBatchNum(1)));
}

TEST_F(ManagerTest, StreamFilterDropsTheCamerasUnoperatedStreams) {
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kTrace));
  QvpipeUtil util;
  // Camera 3 is not to be handled on stream index 4. Of the two packets added there, the one from
  // camera 3 is discarded and the one from camera 5 stays.
  util.SetUnoperatedSteamIndexSet(3, {4});
  manager_.SetCalculatorNode(nullptr, &util);
  qv_test::PipeLogCapture log;
  std::vector<Packet> packets = {At(1, 0, 3), At(2, 0, 5)};
  bool notify = false;
  ASSERT_TRUE(manager_.AddPackets(packets, &notify, 4).ok());
  // One surviving packet is enough to notify.
  EXPECT_TRUE(notify);
  EXPECT_EQ(manager_.QueueSize(), 1u);
  EXPECT_EQ(manager_.MinTimestampOrBound(nullptr).Value(), 2);
  const std::string all = log.AllText();
  EXPECT_NE(all.find(" Packet should be discarded!\n"), std::string::npos) << all;
  EXPECT_EQ(manager_.QueueStatistics(true).counts[0], (std::vector<int64_t>{2, 0, 0, 1}));
  // Another stream of the same camera takes its packets.
  ASSERT_TRUE(manager_.AddPackets({At(3, 0, 3)}, &notify, 5).ok());
  EXPECT_EQ(manager_.QueueSize(), 2u);
  // Index -1: the filter is off.
  ASSERT_TRUE(manager_.AddPackets({At(4, 0, 3)}, &notify, -1).ok());
  EXPECT_EQ(manager_.QueueSize(), 3u);
}

TEST_F(ManagerTest, FlushDropsTheNamedCamerasOrEverything) {
  manager_.SetBatchTracking(true);
  Add({At(1, 0, 1), At(2, 0, 2), At(3, 0, 1)});
  FlushParam some;
  some.flush_flag = true;
  some.camera_ids = {1};
  ASSERT_TRUE(manager_.Flush(some).ok());
  // Camera 1 owned the packets at 1 and 3, so only the one at 2 is left. The manager also
  // remembers the flushed camera ids.
  EXPECT_EQ(manager_.QueueSize(), 1u);
  EXPECT_EQ(manager_.MinTimestampOrBound(nullptr).Value(), 2);
  EXPECT_TRUE(manager_.Flushing());
  EXPECT_EQ(manager_.FlushCameraIds(), std::set<int32_t>{1});

  // Without cameras: the record is written whatever the mask says.
  qv_test::ScopedPipeLogConfig muted("PIPE", qv_test::BarePipePrefix(0));
  qv_test::PipeLogCapture log;
  FlushParam all;
  all.flush_flag = true;
  ASSERT_TRUE(manager_.Flush(all).ok());
  EXPECT_EQ(manager_.QueueSize(), 0u);
  // The stream name is padded to 64 columns: 2 letters and 62 spaces.
  EXPECT_EQ(log.Texts(),
            std::vector<std::string>{"in" + std::string(62, ' ') + "  flush  1  packet.\n"});
  EXPECT_TRUE(manager_.FlushCameraIds().empty());
  log.Clear();
  ASSERT_TRUE(manager_.Flush(all).ok());
  // Flushing an empty queue writes no record, but the stream stays in the flushing state.
  EXPECT_TRUE(log.Texts().empty());
  EXPECT_TRUE(manager_.Flushing());
  // Two packets from the camera flush and one from the full flush.
  EXPECT_EQ(manager_.QueueStatistics(true).counts[0][3], 3);

  // The flag is false by default, and such a parameter ends the flushing state.
  FlushParam end;
  ASSERT_TRUE(manager_.Flush(end).ok());
  EXPECT_FALSE(manager_.Flushing());
}

TEST_F(ManagerTest, FlushOfAFullQueueReportsNonFull) {
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(0x7));
  manager_.SetMaxQueueSize(2);
  Add({At(1, 0, 1), At(2, 0, 2)});
  ASSERT_EQ(full_reports_.load(), 1);
  qv_test::PipeLogCapture log;
  FlushParam param;
  param.flush_flag = true;
  param.camera_ids = {2};
  // Removing camera 2's packet takes the queue from 2 to 1, below its limit, so a flush has to
  // report non-full just as a pop does.
  ASSERT_TRUE(manager_.Flush(param).ok());
  EXPECT_EQ(non_full_reports_.load(), 1);
  const std::vector<std::string> texts = log.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), " Queue became non-full in FLUSH:  in\n");
}

TEST_F(ManagerTest, RemainQueInfoListsQueuedPacketsAndSurvivesForeignPayloads) {
  qv_test::PipeLogCapture log;
  // Adopt takes ownership of this object below.
  OperatorIO* io = new OperatorIO();
  io->camera_id = 4;
  io->frame_id = 8;
  Add({Adopt(io).SetTimestamp(Timestamp(6)).SetBatchId(3).SetBatchNum(2)});
  // This packet has no payload to read camera and frame from. Its row must still be listed, with
  // those two cells blank and the batch columns at their defaults, 0 and 1.
  manager_.PushQueue(Packet().SetTimestamp(Timestamp(7)));
  manager_.RemainQueInfo("", 0);
  const std::vector<std::string> texts = log.Texts();
  ASSERT_EQ(texts.size(), 1u);
  const auto lines = qvpipe_test::TableLines(texts[0]);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::vector<std::string>{"InputStreamManager in RemainQueInfo"});
  EXPECT_EQ(lines[1], (std::vector<std::string>{"id", "stream manager name", "camera_id",
                                                "frame_id", "timestamp", "batch_id", "batch_num"}));
  EXPECT_EQ(lines[2], (std::vector<std::string>{"0", "in", "4", "8", "6", "3", "2"}));
  EXPECT_EQ(lines[3], (std::vector<std::string>{"1", "in", "", "", "7", "0", "1"}));
}

TEST_F(ManagerTest, StatisticsLabelFollowsTheNodeName) {
  EXPECT_EQ(manager_.QueueStatistics(true).label, "in");
  // The short label is the node name once there is one, and the stream name before that. The long
  // form joins both as det_in.
  manager_.SetNodeName("det");
  EXPECT_EQ(manager_.QueueStatistics(true).label, "det");
  EXPECT_EQ(manager_.QueueStatistics(false).label, "det_in");
  manager_.CountUsed(2);
  manager_.CountPassedOn(1);
  manager_.CountDiscarded(4);
  EXPECT_EQ(manager_.QueueStatistics(true).counts[0], (std::vector<int64_t>{0, 2, 1, 4}));
}

TEST_F(ManagerTest, TracerStagesUseTheLabel) {
  manager_.SetNodeName("det");
  // SetUp prepared the manager while it had no node name, so it is prepared again under the new
  // one.
  manager_.PrepareForRun(nullptr, nullptr);
  auto profiler = Profiler::GetInstance();
  profiler->SetTimeEnable(true);
  Add({At(1), At(2)});
  const Packet popped = Pop(2);
  // The profiler is shared by the whole process, so timing is switched off again before the
  // checks.
  profiler->SetTimeEnable(false);
  const OperatorIO& record = popped.Get<OperatorIO>();
  // The record's time points are read under the record's own mutex.
  std::lock_guard<std::mutex> lock(record.mutex);
  ASSERT_EQ(record.time_points.count("det_inQ_in"), 1u);
  EXPECT_EQ(record.time_points.at("det_inQ_in").value, 1);
  ASSERT_EQ(record.time_points.count("det_inQ_out"), 1u);
  EXPECT_EQ(record.time_points.at("det_inQ_out").value, 1);
}

// ---- Threads ----

TEST(ManagerThreadsTest, AddersPoppersAndFlushesShareOneStream) {
  PacketType type;
  type.SetAny();
  InputStreamManager manager;
  ASSERT_TRUE(manager.Initialize("in", &type, false).ok());
  std::atomic<int> full{0};
  std::atomic<int> non_full{0};
  manager.SetQueueSizeCallbacks([&](InputStreamManager*, bool*) { ++full; },
                                [&](InputStreamManager*, bool*) { ++non_full; });
  manager.PrepareForRun(nullptr, nullptr);
  // The limit only drives the reports. Arrivals beyond 16 are still queued, so the adders do not
  // wait for the popper.
  manager.SetMaxQueueSize(16);
  manager.SetBatchTracking(true);
  constexpr int kPerThread = 400;
  std::atomic<int> popped{0};
  std::atomic<bool> adding{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        bool notify = false;
        // The two adders use separate ranges, 0 to 399 and 400 to 799, so each timestamp names
        // exactly one packet.
        std::vector<Packet> one = {At(t * kPerThread + i, 0, t).SetBatchId(5).SetBatchNum(2)};
        manager.MovePackets(&one, &notify, -1).IgnoreError();
      }
    });
  }
  threads.emplace_back([&] {
    while (adding.load() || manager.QueueSize() > 0) {
      bool empty = true;
      const Timestamp top = manager.MinTimestampOrBound(&empty);
      if (empty) continue;
      int32_t dropped = 0;
      bool done = false;
      // The flusher may take the packet between the look at the top and this pop. The pop then
      // comes back empty and must not be counted.
      if (!manager.PopPacketAtTimestamp(top, &dropped, &done).IsEmpty()) ++popped;
      manager.CheckBatchReady(At(0).SetBatchId(5).SetBatchNum(2));
    }
  });
  threads.emplace_back([&] {
    FlushParam param;
    param.flush_flag = true;
    param.camera_ids = {1};
    for (int i = 0; i < 50; ++i) manager.Flush(param).IgnoreError();
  });
  for (int t = 0; t < 2; ++t) threads[static_cast<size_t>(t)].join();
  threads[3].join();
  // Cleared only after the adders are joined. Earlier, the popper could meet a briefly empty queue
  // and leave while packets were still coming.
  adding = false;
  threads[2].join();
  const auto counts = manager.QueueStatistics(true).counts[0];
  EXPECT_EQ(counts[0], 2 * kPerThread);
  // Of the 800 packets each one was either popped or discarded; a lost packet would make the sum
  // smaller and a doubly counted one larger.
  EXPECT_EQ(popped.load() + counts[3], 2 * kPerThread);
}

}  // namespace input_stream_manager_test
}  // namespace qvpipe
