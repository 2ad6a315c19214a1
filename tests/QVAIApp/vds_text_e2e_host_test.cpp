#include <algorithm>
#include <functional>

#include "qv_test/pipe_log_capture.h"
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
    EXPECT_NE(std::find(texts.begin(), texts.end(), " please get all result first, last count: 1\n"),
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

}  // namespace
}  // namespace vds_e2e
