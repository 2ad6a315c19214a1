#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "adapter/text_recognition/text_adapter.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/wait.h"
#include "qv_test/watchdog.h"
#include "vds_text_e2e_fixture.h"

namespace vds_e2e {
namespace {

constexpr auto kHostLimit = std::chrono::seconds(30);

using Slot = qvivs_vds_text_result_tag;

class VdsTextE2eHostTest : public VdsTextE2eTest {
 protected:
  // `count` pictures of `camera` from index `first`, kept by the test.
  std::vector<HostPicture*> Make(int32_t camera, int32_t first, int count) {
    std::vector<HostPicture*> made;
    for (int i = 0; i < count; ++i) {
      owned_.push_back(std::make_unique<HostPicture>(camera, first + i));
      made.push_back(owned_.back().get());
    }
    return made;
  }
  // Waits until `count` results were announced in all.
  bool WaitAnnounced(int count) {
    return host_.WaitFor([&] { return host_.announced >= count; });
  }
  // A detach with the handle's own limit again (a test cut it), well within.
  int DetachWithItsOwnLimit(int32_t camera) {
    text_adapter::AdapterOfBlock(block_)->detach_wait_ms = text_adapter::kDetachWaitMs;
    return qv_test::FinishWithin(std::chrono::seconds(10), "the detach again",
                                 [&] { return Detach(camera); });
  }
  // Another handle as Open makes it, once the last one is destroyed.
  void NewHandle() {
    ASSERT_EQ(QVIVS_VDS_CreateHandle(&block_, &cap_), 0);
    qvivs_vds_process_done_reg_tag done{&HostSide::Done, &host_};
    qvivs_vds_release_image_reg_tag release{&HostSide::Returned, &host_};
    ASSERT_EQ(block_->RegProcessDoneCallBack(block_, &done), 0);
    ASSERT_EQ(block_->RegReleaseImageCallBack(block_, &release), 0);
  }

  std::vector<std::unique_ptr<HostPicture>> owned_;
};

// Schedule mode 1: the call itself hands back exactly its pictures'
// results, in the order given.
TEST_F(VdsTextE2eHostTest, ScheduleModeOneReturnsEachCallsResultsInOrder) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd, 1));
  int32_t next = 0;
  for (int count : {1, 5, 8, 3}) {
    SCOPED_TRACE(count);
    std::vector<HostPicture*> call = Make(next % 2, next, count);
    std::vector<void*> results(static_cast<size_t>(count), nullptr);
    ASSERT_EQ(qv_test::FinishWithin(kHostLimit, "schedule mode 1",
                                    [&] { return Feed(call, results.data()); }),
              0);
    std::vector<Slot*> slots;
    for (int i = 0; i < count; ++i) {
      auto* slot = static_cast<Slot*>(results[static_cast<size_t>(i)]);
      ASSERT_NE(slot, nullptr);
      EXPECT_EQ(slot->result.camera_id, call[static_cast<size_t>(i)]->record.camera_id);
      EXPECT_EQ(slot->result.frame_index, static_cast<uint32_t>(next + i));
      EXPECT_EQ(slot->result.obj_num, static_cast<int32_t>(DetectionsOf(next + i).size()));
      slots.push_back(slot);
    }
    EXPECT_TRUE(Take(8).empty()) << "no result beyond the call's";
    ASSERT_EQ(Release(slots), 0);
    next += count;
  }
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total == next; }));
  Close();
}

// Destruction with a result out refuses at once and leaves the handle
// working; once the result is back it succeeds.
TEST_F(VdsTextE2eHostTest, DestroyWithAHeldResultRefusesUntilItIsReleased) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  ASSERT_EQ(Feed(Make(0, 0, 2)), 0);
  ASSERT_TRUE(WaitAnnounced(2));
  std::vector<Slot*> first = Take(1);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(CollectAll(), 1);
  {
    qv_test::ScopedPipeLogConfig config("business", qv_test::BarePipePrefix(0x3));
    qv_test::PipeLogCapture log;
    EXPECT_EQ(qv_test::FinishWithin(kHostLimit, "destroy with a held result",
                                    [&] { return block_->DestoryHandle(Word1()); }),
              -1);
    const std::vector<std::string> texts = log.Texts();
    EXPECT_NE(
        std::find(texts.begin(), texts.end(), " please get all result first, last count: 1\n"),
        texts.end())
        << log.AllText();
  }
  // Still working: two more pictures give two more results.
  ASSERT_EQ(Feed(Make(1, 2, 2)), 0);
  ASSERT_TRUE(WaitAnnounced(4));
  EXPECT_EQ(CollectAll(), 2);
  ASSERT_EQ(Release(first), 0);
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total == 4; }));
  Close();
  EXPECT_FALSE(FindMem("vds_text_adapter").found);
}

// A release-image callback that gives back another result runs inside the
// framework's result release: it must not deadlock.
TEST_F(VdsTextE2eHostTest, ReleasingResultsFromTheReleaseImageCallbackDoesNotDeadlock) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  struct Nested {
    qvivs_vds_text_handle_tag* block = nullptr;
    Slot* pending = nullptr;
    int nested_result = 1;
    HostSide* host = nullptr;
    static int Returned(void* user, qvvis_pic_v2_tag** pictures, int count) {
      auto* nested = static_cast<Nested*>(user);
      Slot* pending = nested->pending;
      nested->pending = nullptr;
      if (pending != nullptr) {
        nested->nested_result = nested->block->ReleaseResults(nested->block, 1, &pending);
      }
      return HostSide::Returned(nested->host, pictures, count);
    }
  } nested;
  nested.block = block_;
  nested.host = &host_;
  qvivs_vds_release_image_reg_tag release{&Nested::Returned, &nested};
  ASSERT_EQ(block_->RegReleaseImageCallBack(block_, &release), 0);
  ASSERT_EQ(Feed(Make(0, 0, 2)), 0);
  ASSERT_TRUE(WaitAnnounced(2));
  std::vector<Slot*> slots = Take(2);
  ASSERT_EQ(slots.size(), 2u);
  {
    std::lock_guard<std::mutex> lock(host_.mutex);
    host_.results_released.insert({0, 0});
    host_.results_released.insert({0, 1});
  }
  nested.pending = slots[1];
  EXPECT_EQ(qv_test::FinishWithin(kHostLimit, "release inside the release-image callback",
                                  [&] { return block_->ReleaseResults(block_, 1, &slots[0]); }),
            0);
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total == 2; }));
  EXPECT_EQ(nested.nested_result, 0);
  EXPECT_EQ(host_.Returned(0, 0), 1);
  EXPECT_EQ(host_.Returned(0, 1), 1);
  Close();
}

// Debug commands through the real stack, and refused host calls that leave
// every count as it was.
TEST_F(VdsTextE2eHostTest, DebugCommandsAndRefusedHostCalls) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  char local[] = "logfile_write", word[] = "x";
  char* local_argv[] = {local, word};
  char version[] = "alg_version", all[] = "all";
  char* version_argv[] = {version, all};
  // A command the framework runs sets the dataflow log mask for its run,
  // which the log console shows. (Run by the framework, "logfile_write"
  // would send the utility log to a file.)
  const std::string forwarded = "pipe set log level: 11\n";
  {
    qv_test::PipeConsoleCapture console;
    EXPECT_EQ(block_->Debug(Word1(), 2, local_argv), 0);
    EXPECT_EQ(console.Text().find(forwarded), std::string::npos) << console.Text();
  }
  {
    qv_test::PipeConsoleCapture console;
    EXPECT_EQ(block_->Debug(Word1(), 2, version_argv), 0);
    EXPECT_NE(console.Text().find(forwarded), std::string::npos) << console.Text();
  }

  ASSERT_EQ(Feed(Make(1, 0, 2)), 0);
  ASSERT_TRUE(WaitAnnounced(2));
  std::vector<Slot*> taken = Take(2);
  ASSERT_EQ(taken.size(), 2u);
  Slot* held = taken[0];
  ASSERT_EQ(Release({taken[1]}), 0);
  ASSERT_TRUE(host_.WaitFor([&] { return host_.returned_total == 1; }));

  std::vector<HostPicture*> many = Make(0, 100, 33);
  std::vector<qvvis_pic_v2_tag*> with_null = {&Make(0, 200, 1)[0]->record, nullptr};
  Slot foreign;
  std::memset(&foreign, 0, sizeof(foreign));
  Slot* foreign_slot = &foreign;
  struct Misuse {
    const char* name;
    std::function<int()> call;
  };
  const Misuse misuses[] = {
      {"33 pictures", [&] { return Feed(many); }},
      {"null picture",
       [&] { return block_->ProcessImageMulti(block_, 2, with_null.data(), nullptr); }},
      {"released twice", [&] { return block_->ReleaseResults(block_, 1, &taken[1]); }},
      {"foreign slot", [&] { return block_->ReleaseResults(block_, 1, &foreign_slot); }},
      {"no room",
       [&] {
         int none = 0, complete = 0;
         Slot* out = nullptr;
         return block_->GetResultsV2(block_, &none, &out, &complete);
       }},
  };
  for (const Misuse& misuse : misuses) {
    SCOPED_TRACE(misuse.name);
    EXPECT_EQ(misuse.call(), -1);
    std::lock_guard<std::mutex> lock(host_.mutex);
    EXPECT_EQ(host_.announced, 2);
    EXPECT_EQ(host_.returned_total, 1);
  }
  {
    std::lock_guard<std::mutex> lock(Ops().mutex);
    EXPECT_EQ(Ops().processed, 2) << "no refused picture reached the graph";
  }
  ASSERT_EQ(Release({held}), 0);
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total == 2; }));
  Close();
}

}  // namespace
}  // namespace vds_e2e

namespace vds_e2e {
namespace {

// A camera the framework refuses to attach stays unattached: each later
// call with it is refused before any picture is handed over, and the
// handle goes on with the other cameras. (Kept as attached, the next call
// handed its other pictures over and the framework refused the rest.)
TEST_F(VdsTextE2eHostTest, ARefusedAttachIsNotKept) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  for (int round = 0; round < 2; ++round) {
    // The graph takes two cameras: a third one is refused.
    std::vector<HostPicture*> call = Make(0, round * 10, 1);
    for (int32_t camera : {1, 2}) call.push_back(Make(camera, round * 10 + camera, 1)[0]);
    EXPECT_EQ(Feed(call), -2) << "round " << round;
  }
  EXPECT_EQ(host_.ReturnedTotal(), 0);
  ASSERT_EQ(Feed(Make(0, 100, 2)), 0);
  ASSERT_TRUE(host_.WaitFor([&] { return host_.announced >= 2; }));
  EXPECT_EQ(CollectAll(), 2);
  ASSERT_TRUE(host_.WaitFor([&] { return host_.returned_total == 2; }));
}

}  // namespace
}  // namespace vds_e2e

namespace vds_e2e {
namespace {

// A call the framework refuses part-way, at a picture of a camera it
// cannot take: every picture it took comes back once (the one sent ahead
// through the graph, with its result; the refused one as the framework
// lets it go, before the call returns); the handle goes on.
TEST_F(VdsTextE2eHostTest, ACallRefusedAtHandOverGivesBackWhatTheFrameworkTook) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  std::vector<HostPicture*> call = Make(0, 300, 1);
  call.push_back(Make(-1, 301, 1)[0]);
  EXPECT_EQ(
      qv_test::FinishWithin(kHostLimit, "a call refused at hand-over", [&] { return Feed(call); }),
      -3);
  // The refused picture is back before the call returns.
  EXPECT_EQ(host_.Returned(-1, 301), 1);
  ASSERT_TRUE(host_.WaitFor([&] { return host_.announced >= 1; }));
  EXPECT_EQ(CollectAll(), 1);
  ASSERT_TRUE(host_.WaitFor([&] { return host_.returned_total == 2; }));
  EXPECT_EQ(host_.Returned(0, 300), 1);
  EXPECT_EQ(host_.Returned(-1, 301), 1);

  ASSERT_EQ(Feed(Make(0, 310, 2)), 0);
  ASSERT_TRUE(host_.WaitFor([&] { return host_.announced >= 3; }));
  EXPECT_EQ(CollectAll(), 2);
  ASSERT_TRUE(host_.WaitFor([&] { return host_.returned_total == 4; }));
  std::lock_guard<std::mutex> lock(host_.mutex);
  for (const auto& entry : host_.returned) EXPECT_EQ(entry.second, 1) << entry.first.second;
}

// The last UnInit with a live handle would stop the SDK under it: it is
// refused and changes nothing; the handle works, and destroy then UnInit
// succeed.
TEST_F(VdsTextE2eHostTest, UnInitWithALiveHandleIsRefusedUntilItIsDestroyed) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  ASSERT_EQ(QVIVS_VDS_Init(), 0);
  EXPECT_EQ(QVIVS_VDS_UnInit(), 0) << "a reference beyond the last goes";
  {
    qv_test::ScopedPipeLogConfig config("business", qv_test::BarePipePrefix(0x3));
    qv_test::PipeLogCapture log;
    EXPECT_EQ(QVIVS_VDS_UnInit(), -1);
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{" destroy every handle first, live handles: 1\n"}));
  }
  ASSERT_EQ(qv_test::FinishWithin(kHostLimit, "feeding after a refused UnInit",
                                  [&] { return Feed(Make(0, 0, 2)); }),
            0);
  ASSERT_TRUE(WaitAnnounced(2));
  EXPECT_EQ(CollectAll(), 2);
  ASSERT_TRUE(host_.WaitFor([&] { return host_.returned_total == 2; }));
  Close();
}

// A host feeding one picture a call and collecting on the same thread:
// once every picture slot is out, the call comes back busy within its
// limit instead of waiting for a release only this thread could make, and
// hands the picture back once; collecting then frees the slots.
TEST_F(VdsTextE2eHostTest, ASingleThreadedHostGetsBusyInsteadOfAHang) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  text_adapter::AdapterOfBlock(block_)->picture_wait_ms = 200;
  const int slots = text_adapter::AdapterOfBlock(block_)->que_length;
  std::vector<HostPicture*> pictures = Make(0, 0, slots + 1);
  for (int i = 0; i < slots; ++i) ASSERT_EQ(Feed({pictures[static_cast<size_t>(i)]}), 0);
  ASSERT_TRUE(WaitAnnounced(slots));
  EXPECT_EQ(qv_test::FinishWithin(kHostLimit, "a call with every slot out",
                                  [&] { return Feed({pictures.back()}); }),
            QVIVS_VDS_ERR_BUSY);
  EXPECT_EQ(host_.Returned(0, slots), 1) << "the refused picture is back before the call returns";
  EXPECT_EQ(CollectAll(), slots);
  ASSERT_TRUE(host_.WaitFor([&] { return host_.returned_total == slots + 1; }));
  // The handle goes on.
  ASSERT_EQ(Feed(Make(0, 100, 1)), 0);
  ASSERT_TRUE(WaitAnnounced(slots + 1));
  EXPECT_EQ(CollectAll(), 1);
  ASSERT_TRUE(host_.WaitFor([&] { return host_.returned_total == slots + 2; }));
  std::lock_guard<std::mutex> lock(host_.mutex);
  for (const auto& entry : host_.returned) EXPECT_EQ(entry.second, 1) << entry.first.second;
}

// A host that collects on its own thread between calls feeds a picture,
// waits for its process-done callback and detaches the camera: its result
// is queued, and only this thread could take it. The detach ends at its
// limit with its own code and the camera still attached; once the host
// collected, the detach goes through.
TEST_F(VdsTextE2eHostTest, ASingleThreadedHostsDetachEndsAtItsLimitAndCanBeDoneAgain) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  text_adapter::AdapterOfBlock(block_)->detach_wait_ms = 200;
  ASSERT_EQ(Feed(Make(0, 0, 1)), 0);
  ASSERT_TRUE(WaitAnnounced(1));
  {
    qv_test::ScopedPipeLogConfig config("business", qv_test::BarePipePrefix(0x1));
    qv_test::PipeLogCapture log;
    EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(10), "a detach with a result queued",
                                    [&] { return Detach(0); }),
              QVIVS_VDS_ERR_TIMEOUT);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               " UpdateAlgorithmInfo(detach cameraId) timed out, cameraid: "
                               "0 , results still out: 1 , pictures still out: 1\n"}));
  }
  EXPECT_EQ(host_.ReturnedTotal(), 0);
  EXPECT_EQ(CollectAll(), 1);
  EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(10), "the detach again",
                                  [&] { return Detach(0); }),
            0);
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total == 1; }));
  EXPECT_EQ(host_.Returned(0, 0), 1);
  Close();
}

// A host that collects on its own thread between calls, with A's result
// queued and B still in the graph, detaches the camera: the detach waits
// (only this thread could release) and changes nothing. B's result, come
// during the wait, is the host's all the same: collected after the time-out
// with A's, and the camera is still attached. The graph lets B go once the
// detach waits, and the wait ends only after B's result reached the host or
// B's picture came back without it: its limit is cut to 0 then.
TEST_F(VdsTextE2eHostTest, ATimedOutDetachKeepsTheResultThatCameDuringTheWait) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  text_adapter::TextAdapter* adapter = text_adapter::AdapterOfBlock(block_);
  // Not reached: the graph's thread below ends the wait.
  adapter->detach_wait_ms = static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kHostLimit).count() * 2);
  ASSERT_EQ(Feed(Make(0, 0, 1)), 0);
  ASSERT_TRUE(WaitAnnounced(1));
  Ops().Hold(1);
  ASSERT_EQ(Feed(Make(0, 1, 1)), 0);
  ASSERT_TRUE(Ops().WaitHolding());
  std::atomic<bool> detaching{false};
  std::atomic<bool> b_came{false};
  std::thread graph([&] {
    detaching = qv_test::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(adapter->func_mutex);
      return adapter->detaching_cameras.count(0) != 0;
    });
    Ops().ReleaseHold();
    b_came = host_.WaitFor([&] {
      return host_.announced >= 2 || host_.returned.count({0, 1}) != 0;
    });
    {
      std::lock_guard<std::mutex> lock(adapter->out_mutex);
      adapter->detach_wait_ms = 0;
    }
    adapter->out_changed.notify_all();
  });
  int detached = 0;
  std::vector<std::string> texts;
  {
    qv_test::ScopedPipeLogConfig config("business", qv_test::BarePipePrefix(0x1));
    qv_test::PipeLogCapture log;
    detached = qv_test::FinishWithin(kHostLimit, "a detach with B in the graph",
                                     [&] { return Detach(0); });
    graph.join();
    texts = log.Texts();
  }
  EXPECT_TRUE(detaching.load());
  EXPECT_TRUE(b_came.load());
  EXPECT_EQ(detached, QVIVS_VDS_ERR_TIMEOUT);
  EXPECT_EQ(texts, (std::vector<std::string>{" UpdateAlgorithmInfo(detach cameraId) timed out, "
                                             "cameraid: 0 , results still out: 2 , pictures "
                                             "still out: 2\n"}));
  std::vector<Slot*> slots = Take(8);
  std::vector<uint32_t> frames;
  for (const Slot* slot : slots) frames.push_back(slot->result.frame_index);
  EXPECT_EQ(frames, (std::vector<uint32_t>{0, 1}));
  ASSERT_EQ(Release(slots), 0);
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total == 2; }));
  EXPECT_EQ(host_.Returned(0, 1), 1);
  // Still attached: a detach now finds nothing out and goes through.
  EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(10), "the detach again",
                                  [&] { return Detach(0); }),
            0);
  Close();
}

// Every line of the capture that holds `part`.
std::vector<std::string> LinesWith(const qv_test::PipeLogCapture& log, const std::string& part) {
  std::vector<std::string> lines;
  for (const std::string& text : log.Texts()) {
    if (text.find(part) != std::string::npos) lines.push_back(text);
  }
  return lines;
}

// A picture the handle took is still in the graph (held there) when the
// camera's detach comes: the detach counts it as the camera's, so at its
// limit (cut to 0) it changes nothing, and the picture's result reaches
// the host once the graph lets it go; then the detach goes through.
TEST_F(VdsTextE2eHostTest, ADetachCountsAPictureStillInTheGraphWhoseResultThenReachesTheHost) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  text_adapter::TextAdapter* adapter = text_adapter::AdapterOfBlock(block_);
  Ops().Hold(0);
  ASSERT_EQ(Feed(Make(0, 0, 1)), 0);
  ASSERT_TRUE(Ops().WaitHolding());
  adapter->detach_wait_ms = 0;
  {
    qv_test::ScopedPipeLogConfig config("business", qv_test::BarePipePrefix(0x1));
    qv_test::PipeLogCapture log;
    EXPECT_EQ(Detach(0), QVIVS_VDS_ERR_TIMEOUT);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               " UpdateAlgorithmInfo(detach cameraId) timed out, cameraid: "
                               "0 , results still out: 0 , pictures still out: 1\n"}));
  }
  Ops().ReleaseHold();
  ASSERT_TRUE(WaitAnnounced(1)) << "the held picture's result reached the host";
  std::vector<Slot*> slots = Take(8);
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0]->result.frame_index, 0u);
  ASSERT_EQ(Release(slots), 0);
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total == 1; }));
  EXPECT_EQ(DetachWithItsOwnLimit(0), 0);
  Close();
}

// A call of camera 0 passed its detach check and waits for a picture slot
// (every slot is out with camera 1's results) when camera 0's detach comes:
// the detach counts the call's picture (at its limit, cut to 0, it changes
// nothing), so once slots come back the call hands its picture to a camera
// still attached, and the picture's result reaches the host; no call of
// the camera is ever answered by the framework's refusal.
TEST_F(VdsTextE2eHostTest, ACallWaitingForASlotKeepsItsCameraFromADetach) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  text_adapter::TextAdapter* adapter = text_adapter::AdapterOfBlock(block_);
  const int slots = adapter->que_length;
  adapter->picture_wait_ms = static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kHostLimit).count());
  // Camera 0 attached, nothing of it out.
  ASSERT_EQ(Feed(Make(0, 0, 1)), 0);
  ASSERT_TRUE(WaitAnnounced(1));
  ASSERT_EQ(CollectAll(), 1);
  ASSERT_TRUE(host_.WaitFor([&] { return host_.returned_total == 1; }));
  ASSERT_EQ(Feed(Make(1, 0, slots)), 0);
  ASSERT_TRUE(WaitAnnounced(1 + slots));
  qv_test::ScopedPipeLogConfig config("business", qv_test::BarePipePrefix(0x3));
  qv_test::PipeLogCapture log;
  std::future<int> fed = std::async(std::launch::async, [&] { return Feed(Make(0, 1, 1)); });
  ASSERT_TRUE(
      qv_test::WaitUntil([&] { return !LinesWith(log, "vds text image que is empty!").empty(); }));
  adapter->detach_wait_ms = 0;
  EXPECT_EQ(Detach(0), QVIVS_VDS_ERR_TIMEOUT);
  EXPECT_EQ(LinesWith(log, "timed out"),
            (std::vector<std::string>{" UpdateAlgorithmInfo(detach cameraId) timed out, cameraid: "
                                      "0 , results still out: 0 , pictures still out: 1\n"}));
  // Camera 1's results (the call's own cannot come before their slots do).
  std::vector<Slot*> others = Take(slots);
  EXPECT_EQ(others.size(), static_cast<size_t>(slots));
  ASSERT_EQ(Release(others), 0);
  EXPECT_EQ(fed.get(), 0);
  EXPECT_TRUE(LinesWith(log, "PutMultiImage").empty()) << log.AllText();
  ASSERT_TRUE(WaitAnnounced(slots + 2)) << "the waiting call's result reached the host";
  std::vector<Slot*> mine = Take(8);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]->result.camera_id, 0);
  EXPECT_EQ(mine[0]->result.frame_index, 1u);
  ASSERT_EQ(Release(mine), 0);
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total == slots + 2; }));
  EXPECT_EQ(DetachWithItsOwnLimit(0), 0);
  Close();
}

// The graph's depth sizes every operator's frame pool, made at a camera's
// first picture: a pipelines file deeper than QVIVS_VDS_ASYNC_DEPTH_MAX is
// refused at creation with a line naming the member, and the bound itself
// reads pictures.
TEST_F(VdsTextE2eHostTest, AGraphDeeperThanTheBoundIsRefusedAtCreation) {
  WriteTextStackFiles(root_.path(), Graph::kOd);
  const std::string path = GraphPath();
  auto write_depth = [&](int32_t depth) {
    nlohmann::json pipelines = nlohmann::json::parse(std::ifstream(path));
    pipelines["graph"][0]["async_depth"] = depth;
    std::ofstream(path) << pipelines.dump();
  };
  ASSERT_EQ(QVIVS_VDS_Init(), 0);
  started_ = true;
  ASSERT_EQ(QVIVS_VDS_SetCfgFile(path.c_str()), 0);
  for (int32_t depth : {QVIVS_VDS_ASYNC_DEPTH_MAX + 1, 100000}) {
    SCOPED_TRACE(depth);
    write_depth(depth);
    std::memset(&cap_, 0, sizeof(cap_));
    ASSERT_EQ(QVIVS_VDS_GetCap(&cap_), 0);
    qv_test::ScopedPipeLogConfig config("business", qv_test::BarePipePrefix(0x1));
    qv_test::PipeLogCapture log;
    EXPECT_EQ(QVIVS_VDS_CreateHandle(&block_, &cap_), -3);
    EXPECT_EQ(block_, nullptr);
    const std::string line = " value above 64: " + std::to_string(depth) + " key:async_depth\n";
    const std::vector<std::string> lines = LinesWith(log, "key:async_depth");
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << log.AllText();
  }
  write_depth(QVIVS_VDS_ASYNC_DEPTH_MAX);
  std::memset(&cap_, 0, sizeof(cap_));
  ASSERT_EQ(QVIVS_VDS_GetCap(&cap_), 0);
  cap_.rel_coordinate = 1;
  ASSERT_NO_FATAL_FAILURE(NewHandle());
  ASSERT_EQ(Feed(Make(0, 0, 2)), 0);
  ASSERT_TRUE(WaitAnnounced(2));
  EXPECT_EQ(CollectAll(), 2);
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total == 2; }));
  Close();
}

// A detach waits on one host thread for a result still queued while
// another destroys the handle: the destruction takes the result back, so
// the detach finishes and the destruction with it.
TEST_F(VdsTextE2eHostTest, ADestroyBesideAWaitingDetachTakesItsResultBackAndSucceeds) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  ASSERT_EQ(Feed(Make(0, 0, 1)), 0);
  ASSERT_TRUE(WaitAnnounced(1));
  qv_test::ScopedPipeLogConfig config("business", qv_test::BarePipePrefix(0x3));
  qv_test::PipeLogCapture log;
  std::future<int> detach = std::async(std::launch::async, [&] { return Detach(0); });
  ASSERT_TRUE(qv_test::WaitUntil([&] {
    const std::vector<std::string> texts = log.Texts();
    return std::find(texts.begin(), texts.end(), " UpdateAlgorithmInfo type: 8198\n") !=
           texts.end();
  }));
  EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(10), "a destroy beside a waiting detach",
                                  [&] { return block_->DestoryHandle(Word1()); }),
            0);
  block_ = nullptr;
  EXPECT_EQ(detach.get(), 0);
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total == 1; }));
  EXPECT_EQ(host_.Returned(0, 0), 1);
}

// A collector that stops on the first code that is not 0, beside a thread
// that destroys the handle as soon as results come: results never taken
// go back with the destruction, a refusal (the collector holding results)
// lets the collector give them back, and every handle is destroyed with
// every picture back once.
// Forty handles made and destroyed: longer than the other host tests.
class VdsTextE2eHostStress : public VdsTextE2eHostTest {};

TEST_F(VdsTextE2eHostStress, ACollectorStoppingOnItsFirstRefusalLeavesEveryHandleDestroyable) {
  constexpr int kRounds = 40;
  constexpr int kPictures = 6;
  constexpr int kAttempts = 1000;
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    if (block_ == nullptr) {
      ASSERT_NO_FATAL_FAILURE(NewHandle());
    }
    qvivs_vds_text_handle_tag* block = block_;
    std::atomic<int> stopped_on{0};
    std::thread collector([&] {
      for (;;) {
        int count = 4, complete = 0;
        Slot* slots[4] = {};
        int ret = block->GetResultsV2(block, &count, slots, &complete);
        if (ret == 0 && count > 0) ret = block->ReleaseResults(block, count, slots);
        if (ret != 0) {
          stopped_on = ret;
          return;
        }
        std::this_thread::yield();
      }
    });
    int before = 0;
    {
      std::lock_guard<std::mutex> lock(host_.mutex);
      before = host_.announced;
    }
    const int fed = Feed(Make(0, round * kPictures, kPictures));
    // Destroys once the first result came, while others are on their way.
    const bool announced = WaitAnnounced(before + 1);
    int destroyed = -1;
    int attempts = 0;
    while (destroyed == -1 && attempts < kAttempts) {
      ++attempts;
      destroyed = block->DestoryHandle(&block->reserved0[0]);
      if (destroyed == -1) std::this_thread::yield();
    }
    collector.join();
    EXPECT_EQ(fed, 0);
    EXPECT_TRUE(announced);
    ASSERT_EQ(destroyed, 0) << "after " << attempts << " attempts, the collector stopped on "
                            << stopped_on.load();
    block_ = nullptr;
    EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total == (round + 1) * kPictures; }))
        << host_.ReturnedTotal();
    for (int i = 0; i < kPictures; ++i) EXPECT_EQ(host_.Returned(0, round * kPictures + i), 1) << i;
  }
}

// Two schedule-mode-1 callers at once: each call gets exactly its own
// pictures' results, and neither waits for results the other took.
TEST_F(VdsTextE2eHostTest, TwoScheduleModeOneCallersEachGetTheirOwnResults) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd, 1));
  constexpr int kCalls = 6;
  constexpr int kPerCall = 3;
  std::vector<std::vector<HostPicture*>> made;
  for (int32_t camera = 0; camera < 2; ++camera) made.push_back(Make(camera, 0, kCalls * kPerCall));
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  auto caller = [&](int32_t camera) {
    for (int call = 0; call < kCalls; ++call) {
      auto first = made[static_cast<size_t>(camera)].begin() + call * kPerCall;
      std::vector<HostPicture*> pictures(first, first + kPerCall);
      void* results[kPerCall] = {};
      if (Feed(pictures, results) != 0) {
        ++failed;
        continue;
      }
      std::vector<Slot*> slots;
      for (int i = 0; i < kPerCall; ++i) {
        auto* slot = static_cast<Slot*>(results[i]);
        if (slot == nullptr || slot->result.camera_id != camera ||
            slot->result.frame_index != static_cast<uint32_t>(call * kPerCall + i)) {
          ++wrong;
        }
        if (slot != nullptr) slots.push_back(slot);
      }
      if (Release(slots) != 0) ++failed;
    }
  };
  qv_test::FinishWithin(kHostLimit, "two schedule-mode-1 callers", [&] {
    std::thread other(caller, 1);
    caller(0);
    other.join();
    return 0;
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total == 2 * kCalls * kPerCall; }));
  Close();
}

// One thread polls while another destroys: destruction waits for the poll
// in progress, later polls are refused, and every entry of the destroyed
// block, or of a block the library never made, refuses with -1.
TEST_F(VdsTextE2eHostTest, DestroyAgainstAPollerAndCallsOnDeadOrForeignBlocks) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  qvivs_vds_text_handle_tag* block = block_;
  // A block whose adapter word points at bytes that are no adapter.
  std::vector<uint64_t> junk(64, 0x5a5a5a5a5a5a5a5aull);
  qvivs_vds_text_handle_tag foreign;
  std::memcpy(&foreign, block, sizeof(foreign));
  foreign.adapter = junk.data();
  int room = 4, complete = 0;
  Slot* taken[4] = {};
  EXPECT_EQ(block->GetResultsV2(&foreign, &room, taken, &complete), -1);
  EXPECT_EQ(block->DestoryHandle(&foreign.reserved0[0]), -1);

  std::atomic<int> polls{0};
  std::atomic<bool> refused{false};
  std::thread poller([&] {
    for (;;) {
      int count = 4, done = 0;
      Slot* slots[4] = {};
      if (block->GetResultsV2(block, &count, slots, &done) != 0) {
        refused = true;
        return;
      }
      ++polls;
    }
  });
  ASSERT_TRUE(qv_test::WaitUntil([&] { return polls.load() > 50; }));
  EXPECT_EQ(block->DestoryHandle(&block->reserved0[0]), 0);
  block_ = nullptr;
  poller.join();
  EXPECT_TRUE(refused.load());

  void* word1 = &block->reserved0[0];
  HostPicture picture(0, 500);
  qvvis_pic_v2_tag* record = &picture.record;
  TbaRule rule{};
  qvivs_vds_alg_info_tag info{};
  qvivs_vds_text_version_tag version{};
  qvivs_vds_process_done_reg_tag done{&HostSide::Done, &host_};
  qvivs_vds_release_image_reg_tag release{&HostSide::Returned, &host_};
  qvivs_vds_post_proc_reg_tag post{};
  Slot* stale = nullptr;
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"ProcessImageMulti", [&] { return block->ProcessImageMulti(block, 1, &record, nullptr); }},
      {"GetResultsV2", [&] { return block->GetResultsV2(block, &room, taken, &complete); }},
      {"ReleaseResults", [&] { return block->ReleaseResults(block, 1, &stale); }},
      {"UpdateRuleInfo", [&] { return block->UpdateRuleInfo(word1, 1, &rule); }},
      {"UpdateAlgorithmInfo", [&] { return block->UpdateAlgorithmInfo(word1, &info); }},
      {"Debug", [&] { return block->Debug(word1, 0, nullptr); }},
      {"GetVersion", [&] { return block->GetVersion(word1, &version); }},
      {"RegisterPostProcCb", [&] { return block->RegisterPostProcCb(word1, &post); }},
      {"RegisterExceptionCb", [&] { return block->RegisterExceptionCb(word1, nullptr, nullptr); }},
      {"RegProcessDoneCallBack", [&] { return block->RegProcessDoneCallBack(block, &done); }},
      {"RegReleaseImageCallBack", [&] { return block->RegReleaseImageCallBack(block, &release); }},
      {"DestoryHandle", [&] { return block->DestoryHandle(word1); }}};
  for (const auto& call : calls) EXPECT_EQ(call.second(), -1) << call.first;
  EXPECT_EQ(host_.Returned(0, 500), 0) << "a refused picture stays the host's";
  EXPECT_EQ(QVIVS_VDS_UnInit(), 0);
  started_ = false;
}

}  // namespace
}  // namespace vds_e2e
