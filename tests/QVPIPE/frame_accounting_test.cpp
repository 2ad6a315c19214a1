/*
 * Follows frames through FrameAccounting, which counts them as received when a frame reference is
 * attached and as released when the last copy of that reference drops. Payloads still held are
 * tracked separately, through the release callback on their holder, so a payload can be gone while
 * its frame is not yet released. PutFrame sets up both halves in the required way, and the tests
 * then drop holders and reference copies in different orders and compare counters and log lines.
 */
#include "sdk/frame_accounting.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace frame_accounting_test {

using OperatorIOHolder = packet_internal::Holder<OperatorIO>;

// A level mask with the three lowest bits set, 1 + 2 + 4. Other tests here use 1 for errors alone
// and 15 to add debug lines.
constexpr int32_t kErrorWarnInfo = 7;

std::string Address(const void* pointer) {
  std::ostringstream text;
  text << pointer;
  return text.str();
}

// A payload put the way the facade puts it: holder with the release callback,
// then a frame reference.
std::unique_ptr<OperatorIOHolder> PutFrame(FrameAccounting* accounting, int32_t camera_id,
                                           int32_t frame_id) {
  OperatorIO* io = new OperatorIO;
  io->camera_id = camera_id;
  io->frame_id = frame_id;
  // Offset by 1000 so that a mixed-up frame id and timestamp would show: frame 7 has timestamp
  // 1007.
  io->timestamp = 1000 + frame_id;
  // From here the holder owns the raw payload; io stays usable below because the holder is still
  // alive.
  auto holder = std::make_unique<OperatorIOHolder>(io);
  holder->SetReleaseCallback(accounting->ReleaseCallback());
  accounting->AttachFrameRef(io);
  return holder;
}

class FrameAccountingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe_log_ = std::make_unique<qv_test::ScopedPipeLogConfig>(
        "PIPE", qv_test::BarePipePrefix(kErrorWarnInfo));
  }
  void TearDown() override { pipe_log_.reset(); }

  // Shared because frame references can outlive the fixture's own pointer and still need the
  // counters.
  std::shared_ptr<FrameAccounting> accounting_ = FrameAccounting::Create();
  std::unique_ptr<qv_test::ScopedPipeLogConfig> pipe_log_;
};

TEST_F(FrameAccountingTest, AFrameIsReleasedWhenTheLastReferenceCopyDrops) {
  std::unique_ptr<OperatorIOHolder> first = PutFrame(accounting_.get(), 5, 7);
  std::unique_ptr<OperatorIOHolder> second = PutFrame(accounting_.get(), 2, 8);
  // Copies the struct, not the shared pointer, so it does not keep the frame unreleased.
  const io_ref_s ref = *first->data().io_ref;
  EXPECT_EQ(ref.camera_id, 5);
  EXPECT_EQ(ref.frame_id, 7u);
  EXPECT_EQ(ref.timestamp, 1007);
  EXPECT_EQ(accounting_->TotalRecvCnt(), 2);
  EXPECT_EQ(accounting_->CameraRecvCnt(), (std::map<int32_t, int32_t>{{2, 1}, {5, 1}}));
  EXPECT_EQ(accounting_->UsingPacketCount(), 2u);

  // An operator's copy keeps the frame unreleased after the payload is gone.
  std::shared_ptr<io_ref_s> kept = first->data().io_ref;
  // Both addresses are taken now because the log lines name objects that are gone by the time they
  // are compared.
  const std::string payload = Address(&first->data());
  const std::string reference = Address(kept.get());
  {
    qv_test::PipeLogCapture log;
    first.reset();
    // The count of 2 is the payload's own reference plus kept, so the line is written before the
    // payload lets go of its reference.
    EXPECT_EQ(log.Texts(), std::vector<std::string>{" free operator_io:  " + payload +
                                                    "  frame id: 7 camera_id: 5 ref_use_count:  "
                                                    "2\n"});
  }
  // The payload is gone but its frame is not released: one counter follows holders, the other
  // follows references.
  EXPECT_EQ(accounting_->UsingPacketCount(), 1u);
  EXPECT_EQ(accounting_->TotalReleaseCnt(), 0);
  {
    qv_test::PipeLogCapture log;
    kept.reset();
    EXPECT_EQ(log.Texts(), std::vector<std::string>{" free sp_io inner ref:  " + reference +
                                                    "  frame id: 7 camera_id: 5\n"});
  }
  EXPECT_EQ(accounting_->TotalReleaseCnt(), 1);
  EXPECT_EQ(accounting_->CameraReleaseCnt(), (std::map<int32_t, int32_t>{{5, 1}}));

  // No other copy of this reference exists, so dropping the holder ends both payload and frame.
  second.reset();
  EXPECT_EQ(accounting_->TotalReleaseCnt(), 2);
  EXPECT_EQ(accounting_->CameraReleaseCnt(), (std::map<int32_t, int32_t>{{2, 1}, {5, 1}}));
  EXPECT_EQ(accounting_->UsingPacketCount(), 0u);
}

TEST_F(FrameAccountingTest, ReattachingDropsTheEarlierReference) {
  std::unique_ptr<OperatorIOHolder> holder = PutFrame(accounting_.get(), 1, 1);
  // Weak, so that the test does not itself keep the earlier reference alive.
  std::weak_ptr<io_ref_s> earlier = holder->data().io_ref;
  accounting_->AttachFrameRef(&holder->data());
  EXPECT_TRUE(earlier.expired());
  // Attaching counts as a receive each time. The replaced reference counts as a release, so the
  // totals balance again at 2 and 2 once the holder goes.
  EXPECT_EQ(accounting_->TotalRecvCnt(), 2);
  EXPECT_EQ(accounting_->TotalReleaseCnt(), 1);
  holder.reset();
  EXPECT_EQ(accounting_->TotalReleaseCnt(), 2);
  EXPECT_EQ(accounting_->UsingPacketCount(), 0u);
}

TEST_F(FrameAccountingTest, WithNnruntimeOnlyTheOwnerCountsReleases) {
  accounting_->SetNnruntime(true);
  std::unique_ptr<OperatorIOHolder> holder = PutFrame(accounting_.get(), 3, 1);
  {
    qv_test::PipeLogCapture log;
    // Removing the callback silences the payload's own log line, so the capture holds just the one
    // from the reference.
    holder->SetReleaseCallback(nullptr);  // only the reference's own line
    holder.reset();
    EXPECT_EQ(log.Texts(), std::vector<std::string>{" nnruntime ref release!\n"});
  }
  EXPECT_EQ(accounting_->TotalRecvCnt(), 1);
  // In this mode the dropped reference logs but does not count; the release total moves only
  // through the explicit RecordFrameCnt call below.
  EXPECT_EQ(accounting_->TotalReleaseCnt(), 0);
  accounting_->RecordFrameCnt(3, FrameAccounting::kRelease);
  EXPECT_EQ(accounting_->TotalReleaseCnt(), 1);
  EXPECT_EQ(accounting_->CameraReleaseCnt(), (std::map<int32_t, int32_t>{{3, 1}}));
}

TEST_F(FrameAccountingTest, AResultKeptPastTheOwnerStillCountsIntoLiveState) {
  std::unique_ptr<OperatorIOHolder> holder = PutFrame(accounting_.get(), 0, 1);
  std::shared_ptr<io_ref_s> kept = holder->data().io_ref;
  // Watches the counters without owning them, so expired() tells exactly when they are freed.
  std::weak_ptr<FrameAccounting> state = accounting_;
  accounting_.reset();
  holder.reset();
  ASSERT_FALSE(state.expired());
  EXPECT_EQ(state.lock()->TotalReleaseCnt(), 0);
  // The last reference was all that kept the counters alive; dropping it frees them too.
  kept.reset();
  EXPECT_TRUE(state.expired());
}

TEST_F(FrameAccountingTest, BrokenInvariantsStop) {
  EXPECT_DEATH(accounting_->RecordFrameCnt(-1, FrameAccounting::kReceive),
               "Invalid camera_id: -1  relase  0");
  // No frame reference was attached to this payload. PutFrame also sets the callback before
  // attaching, so setting it is harmless by itself; the stop comes when the holder is destroyed at
  // the end of the block.
  EXPECT_DEATH(
      {
        OperatorIOHolder stranger(new OperatorIO);
        stranger.SetReleaseCallback(accounting_->ReleaseCallback());
      },
      " Invalid packet ref!");
}

TEST_F(FrameAccountingTest, ConcurrentPutsAndReleasesBalance) {
  constexpr int kThreads = 4;
  constexpr int kFrames = 200;
  // Limits logging to errors, as each of the 800 frames would otherwise write lines for its
  // payload and its reference.
  qv_test::ScopedPipeLogConfig errors_only("PIPE", qv_test::BarePipePrefix(1));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run.
    threads.emplace_back([this, t] {
      for (int frame = 0; frame < kFrames; ++frame) {
        // Four threads on two cameras, so each camera's counters are updated by two threads at
        // once.
        std::unique_ptr<OperatorIOHolder> holder = PutFrame(accounting_.get(), t % 2, frame);
        std::shared_ptr<io_ref_s> kept = holder->data().io_ref;
        // The payload goes first, and kept releases the frame at the end of the iteration, so both
        // release paths run under contention.
        holder.reset();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 / 2 * 200 = 400 frames per camera, 800 in total.
  const int32_t per_camera = kThreads / 2 * kFrames;
  const std::map<int32_t, int32_t> expected = {{0, per_camera}, {1, per_camera}};
  EXPECT_EQ(accounting_->TotalRecvCnt(), kThreads * kFrames);
  EXPECT_EQ(accounting_->TotalReleaseCnt(), kThreads * kFrames);
  EXPECT_EQ(accounting_->CameraRecvCnt(), expected);
  EXPECT_EQ(accounting_->CameraReleaseCnt(), expected);
  EXPECT_EQ(accounting_->UsingPacketCount(), 0u);
}

TEST_F(FrameAccountingTest, CameraCountsPairReceivedWithReleasedFrames) {
  EXPECT_TRUE(accounting_->CameraFrameCnts().empty());
  std::unique_ptr<OperatorIOHolder> held = PutFrame(accounting_.get(), 7, 1);
  // The temporary holder is reset at once, so this frame is received and released on the same
  // line.
  PutFrame(accounting_.get(), 3, 2).reset();
  PutFrame(accounting_.get(), 3, 3).reset();
  std::unique_ptr<OperatorIOHolder> also_held = PutFrame(accounting_.get(), 3, 4);
  const std::vector<FrameAccounting::CameraFrameCnt> counts = accounting_->CameraFrameCnts();
  ASSERT_EQ(counts.size(), 2u);
  // Ordered by camera id, not by arrival: camera 7 was put first but comes second. Camera 3
  // received frames 2, 3 and 4 and released two of them.
  EXPECT_EQ(counts[0].camera_id, 3);
  EXPECT_EQ(counts[0].recv, 3);
  EXPECT_EQ(counts[0].release, 2);
  // Received, none released yet.
  EXPECT_EQ(counts[1].camera_id, 7);
  EXPECT_EQ(counts[1].recv, 1);
  EXPECT_EQ(counts[1].release, 0);
}

// Small camera ids and large ones are counted in different places; every
// reading shows both, in camera order, and only cameras that counted.
TEST_F(FrameAccountingTest, CountsOfLowAndHighCameraIdsReadTogether) {
  struct Case {
    int32_t camera_id;
    int32_t recv;
    int32_t release;
  };
  // Camera 5 is listed last, out of order, and has releases but no receives. The totals are 2 + 1
  // + 3 + 1 + 0 = 7 received and 1 + 0 + 2 + 1 + 2 = 6 released.
  const std::vector<Case> cases = {{0, 2, 1}, {63, 1, 0}, {64, 3, 2}, {1000, 1, 1}, {5, 0, 2}};
  for (const Case& c : cases) {
    for (int32_t i = 0; i < c.recv; ++i) {
      accounting_->RecordFrameCnt(c.camera_id, FrameAccounting::kReceive);
    }
    for (int32_t i = 0; i < c.release; ++i) {
      accounting_->RecordFrameCnt(c.camera_id, FrameAccounting::kRelease);
    }
  }
  EXPECT_EQ(accounting_->TotalRecvCnt(), 7);
  EXPECT_EQ(accounting_->TotalReleaseCnt(), 6);
  // Zero counts are left out of each map: camera 5 is absent here, and camera 63 is absent from
  // the released map.
  EXPECT_EQ(accounting_->CameraRecvCnt(),
            (std::map<int32_t, int32_t>{{0, 2}, {63, 1}, {64, 3}, {1000, 1}}));
  EXPECT_EQ(accounting_->CameraReleaseCnt(),
            (std::map<int32_t, int32_t>{{0, 1}, {5, 2}, {64, 2}, {1000, 1}}));
  // Rows follow the received cameras, so camera 63 appears with 0 releases while camera 5 is
  // dropped despite its two.
  const std::vector<FrameAccounting::CameraFrameCnt> counts = accounting_->CameraFrameCnts();
  std::vector<std::vector<int32_t>> rows;
  for (const FrameAccounting::CameraFrameCnt& count : counts) {
    rows.push_back({count.camera_id, count.recv, count.release});
  }
  EXPECT_EQ(rows,
            (std::vector<std::vector<int32_t>>{{0, 2, 1}, {63, 1, 0}, {64, 3, 2}, {1000, 1, 1}}));
}

TEST_F(FrameAccountingTest, UsingPacketTextListsEveryHeldPayload) {
  EXPECT_EQ(accounting_->UsingPacketText(), "Using packet information: 0\n");
  std::unique_ptr<OperatorIOHolder> first = PutFrame(accounting_.get(), 2, 11);
  std::unique_ptr<OperatorIOHolder> second = PutFrame(accounting_.get(), 4, 12);
  std::shared_ptr<void> shared = std::make_shared<int>(5);
  // A third owner beside shared and the payload entry, which gives the use_count of 3 below; the
  // null entry reports 0.
  std::shared_ptr<void> kept = shared;
  first->data().entries.emplace_back("frame", shared);
  first->data().entries.emplace_back("empty", nullptr);
  // Payloads are listed in address order, and the allocator decides which is lower, so the
  // expected text is put together to suit.
  const bool first_is_lower = &first->data() < &second->data();
  const std::string first_text =
      "camera_id:2\nframe_id :11\nidx:0\"frame use_count:3\"\nidx:1\"empty use_count:0\"\n\n";
  const std::string second_text = "camera_id:4\nframe_id :12\n\n";
  qv_test::ScopedPipeLogConfig debug("PIPE", qv_test::BarePipePrefix(15));
  qv_test::PipeLogCapture log;
  EXPECT_EQ(accounting_->UsingPacketText(),
            "Using packet information: 2\n" +
                (first_is_lower ? first_text + second_text : second_text + first_text));
  const std::vector<std::string> texts = log.Texts();
  // Each payload logs two lines for camera and frame, and the first adds one for each of its two
  // entries: 4 + 2 = 6. If the second payload is listed first, its two lines push the first one's
  // start to index 2.
  ASSERT_EQ(texts.size(), 6u);
  const size_t first_at = first_is_lower ? 0 : 2;
  EXPECT_EQ(texts[first_at], " camera_id: 2\n");
  EXPECT_EQ(texts[first_at + 1], " frame_id: 11\n");
  EXPECT_EQ(texts[first_at + 2], " idx: 0 frame use_count: 3\n");
  EXPECT_EQ(texts[first_at + 3], " idx: 1 empty use_count: 0\n");
}

}  // namespace frame_accounting_test
}  // namespace qvpipe
