/*
 * Runs a text handle under load from several host threads, then checks that refused calls leave
 * its queues as they were. Both tests use one fixture, which registers two host callbacks and
 * starts the fake framework's threads. The callbacks keep their tallies in one record under a
 * mutex, and the tests wait on its condition. Results are taken with GetResultsV2 and given back
 * with ReleaseResults; pictures come back through the release-image callback. The queues are
 * expected to be full again only once the pictures are back and no result is held, and the handle
 * is destroyed last.
 */
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "qv_test/stress.h"
#include "qv_test/text_records.h"
#include "vds_fixture.h"

namespace vds_test {
namespace {

using Slot = qvivs_vds_text_result_tag;

constexpr int kFeeders = 8;
constexpr int kCameras = 4;
constexpr int kDetached = 2;
// Must equal the que_length in the configuration text of MakeThreaded, because the tests compare
// queue counts with it. Eight feeders with at most 32 pictures a call need 8 * 32 = 256 slots.
constexpr int kQueLength = 256;  // every feeder's largest call at once
constexpr auto kEndWait = std::chrono::seconds(120);

// What the host sees: pictures returned and results announced, waited on
// through one condition.
struct HostSide {
  // Guards the three tallies below, which callbacks write while test threads wait on them.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::pair<int32_t, int32_t>, int> returned;  // (camera, index) -> times
  int returned_total = 0;
  int announced = 0;
  // The lock ends before the notify, so a woken waiter does not run straight into a mutex that is
  // still held.
  static int Done(void* user) {
    auto* host = static_cast<HostSide*>(user);
    {
      std::lock_guard<std::mutex> lock(host->mutex);
      ++host->announced;
    }
    host->changed.notify_all();
    return 0;
  }
  static int Returned(void* user, qvvis_pic_v2_tag** pictures, int count) {
    auto* host = static_cast<HostSide*>(user);
    {
      std::lock_guard<std::mutex> lock(host->mutex);
      // A missing key starts at 0, so a picture returned once ends at 1 and one returned twice at
      // 2. That names the faulty picture, which the plain total cannot do.
      for (int i = 0; i < count; ++i) ++host->returned[{pictures[i]->camera_id, pictures[i]->index}];
      host->returned_total += count;
    }
    host->changed.notify_all();
    return 0;
  }
};

void NameStressThread(const char* name) { pthread_setname_np(pthread_self(), name); }

class ThreadedHandle : public TextHandleTest {
 protected:
  // Both callbacks are registered before the fake's threads start, so no result can finish without
  // the host being told. Their user pointer is the fixture's host_, which outlives the test body.
  void MakeThreaded() {
    MakeHandle(R"({"text_recognition": {"que_length": 256,
                   "text_func": [{"func_type": 5, "op_list": ["ocr"]}]}})");
    fake_.op_types_by_cmd[16] = {"ocr"};
    qvivs_vds_process_done_reg_tag done{&HostSide::Done, &host_};
    qvivs_vds_release_image_reg_tag release{&HostSide::Returned, &host_};
    ASSERT_EQ(block_->RegProcessDoneCallBack(block_, &done), 0);
    ASSERT_EQ(block_->RegReleaseImageCallBack(block_, &release), 0);
    SetMask(0);
    fake_.StartThreads();
  }
  void* Word1() { return &block_->reserved0[0]; }
  int Idle() { return QVIVS_SDK_Osa_QueGetCount(adapter_->idle_que); }
  int DoneCount() { return QVIVS_SDK_Osa_QueGetCount(adapter_->done_que); }
  // Takes and releases every waiting result; the number taken, -1 on a
  // refused call or a result whose slot names another camera.
  int CollectAll() {
    int taken = 0;
    Slot* slots[64];
    for (;;) {
      // room goes in as the capacity of slots and comes back as the number filled, so it is set
      // again on every pass. With 100 results waiting, the passes could give 64, 36 and then 0,
      // which ends the loop.
      int room = 64, complete = 0;
      if (block_->GetResultsV2(block_, &room, slots, &complete) != 0) return -1;
      if (room == 0) return taken;
      for (int i = 0; i < room; ++i) {
        // The slot is read before ReleaseResults, since after that call it no longer belongs to
        // this thread.
        if (slots[i]->result.picture == nullptr ||
            slots[i]->result.picture->camera_id != slots[i]->camera_id) {
          return -1;
        }
      }
      if (block_->ReleaseResults(block_, room, slots) != 0) return -1;
      taken += room;
    }
  }
  int Destroy() {
    text_adapter::TextAdapter* adapter = adapter_;
    int ret = block_->DestoryHandle(Word1());
    // Only a successful destroy takes the adapter off the fixture; after a refusal it stays
    // registered there.
    if (ret == 0) Forget(adapter);
    return ret;
  }

  HostSide host_;
};

class TextHandleStress : public ThreadedHandle {};

// Eight host threads feed four cameras while a collector follows the
// process-done callback, rules change and one camera is detached and comes
// back: every picture returns once, every result goes back once, and the
// handle ends with full queues and is destroyed.
TEST_F(TextHandleStress, HostThreadsFeedCollectUpdateAndDetach) {
  MakeThreaded();
  const int per_feeder = qv_test::StressCount(2000, 300);
  const int total = per_feeder * kFeeders;

  // Each feeder pauses halfway until the detach is over.
  std::mutex feed_mutex;
  std::condition_variable feed_changed;
  int at_half = 0;
  bool detached = false;
  std::atomic<int> feed_failures{0};
  auto feeder = [&](int id) {
    NameStressThread("feeder");
    // The multiplier is odd and the arithmetic wraps, so each feeder gets its own seed and draws
    // the same batch sizes on every run. Only the interleaving of the threads varies.
    uint32_t seed = 2654435761u * static_cast<uint32_t>(id + 1);
    int index = 0;
    bool paused_once = false;
    while (index < per_feeder) {
      // The second half must hold at least 32 pictures, or one batch could jump from below half to
      // the end and the main thread would wait for a feeder that never pauses. With 300 per
      // feeder, the latest batch before the pause starts at 149 and ends at 181 at most.
      if (!paused_once && index >= per_feeder / 2) {
        paused_once = true;
        std::unique_lock<std::mutex> lock(feed_mutex);
        ++at_half;
        feed_changed.notify_all();
        feed_changed.wait(lock, [&] { return detached; });
      }
      seed = seed * 1103515245u + 12345u;
      // Bits from 16 up are used because the low bits of such a generator repeat quickly. The
      // remainder 0 to 31 plus 1 gives 1 to 32, the largest count a call accepts, and the last
      // batch is cut to what is left.
      const int count = std::min(1 + static_cast<int>((seed >> 16) % 32), per_feeder - index);
      std::vector<std::unique_ptr<qv_test::TextPicture>> own;
      for (int k = 0; k < count; ++k) {
        // Neighbouring pictures go to different cameras: feeder 1 starting at index 0 uses cameras
        // 1, 2, 3, 0. A batch of four or more therefore touches all of them.
        const int32_t camera = (id + k + index) % kCameras;
        // Feeder 3 at index 20 with k = 4 makes picture 300024. The numbers stay unique across
        // feeders as long as per_feeder does not exceed 100000, and the check that each picture
        // returns once relies on that.
        own.push_back(std::make_unique<qv_test::TextPicture>(camera, id * 100000 + index + k));
      }
      std::vector<qvvis_pic_v2_tag*> records;
      for (auto& picture : own) records.push_back(picture->get());
      if (block_->ProcessImageMulti(block_, static_cast<unsigned int>(count), records.data(),
                                    nullptr) != 0) {
        // Failures are counted here and checked after the join, so the feeder keeps going and
        // still reaches its pause.
        ++feed_failures;
      }
      index += count;
    }
  };

  std::atomic<bool> collecting{true};
  std::atomic<int> collect_failures{0};
  std::atomic<int> collected{0};
  std::thread collector([&] {
    NameStressThread("collector");
    int seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(host_.mutex);
        // Several announcements may be covered by one pass, since CollectAll empties whatever is
        // waiting. A later pass may then find nothing, which is no failure. The thread leaves only
        // when there is no announcement it has not acted on.
        host_.changed.wait(lock, [&] { return host_.announced > seen || !collecting; });
        if (host_.announced == seen && !collecting) return;
        seen = host_.announced;
      }
      int taken = CollectAll();
      if (taken < 0) {
        ++collect_failures;
      } else {
        collected += taken;
      }
    }
  });
  std::atomic<int> rule_failures{0};
  std::thread rules([&] {
    NameStressThread("rules");
    for (int i = 0; i < 50; ++i) {
      qvivs_vds_rule_text_func_tag func;
      std::memset(&func, 0, sizeof(func));
      func.type = QVIVS_VDS_RULE_FUNC_TEXT;
      TbaRule rule;
      std::memset(&rule, 0, sizeof(rule));
      rule.function_nr = 1;
      // func and rule live for one iteration only, so the pointer stored here is valid just for
      // the UpdateRuleInfo call below.
      rule.function_info_ptr[0] = &func;
      // The 50 updates cycle through cameras 0 to 3 while pictures flow, so some may meet the
      // camera that is being detached.
      const int32_t camera = i % kCameras;
      rule.subfunc.camera_id = camera;
      if (block_->UpdateRuleInfo(Word1(), 1, &rule) != 0) ++rule_failures;
    }
  });
  std::vector<std::thread> feeders;
  for (int id = 0; id < kFeeders; ++id) feeders.emplace_back(feeder, id);

  // Midway the feeders pause and one camera is detached; it comes back with
  // its next picture.
  {
    std::unique_lock<std::mutex> lock(feed_mutex);
    // A feeder counts itself only after its last call has returned, and then sleeps. Once all
    // eight are counted, no ProcessImageMulti runs during the detach, though pictures handed over
    // earlier may still be in progress.
    feed_changed.wait(lock, [&] { return at_half == kFeeders; });
  }
  qvivs_vds_alg_info_tag detach;
  std::memset(&detach, 0, sizeof(detach));
  detach.type = QVIVS_VDS_ALG_INFO_DETACH;
  detach.words.word12 = kDetached;
  detach.word16 = 1;
  EXPECT_EQ(block_->UpdateAlgorithmInfo(Word1(), &detach), 0);
  {
    // The flag changes under the mutex the feeders wait with, so none can test it, miss the notify
    // and sleep on.
    std::lock_guard<std::mutex> lock(feed_mutex);
    detached = true;
  }
  feed_changed.notify_all();

  for (std::thread& thread : feeders) thread.join();
  rules.join();
  {
    std::unique_lock<std::mutex> lock(host_.mutex);
    // The condition is >= so that a surplus return also ends the wait; the exact comparison below
    // then reports it.
    EXPECT_TRUE(host_.changed.wait_for(lock, kEndWait, [&] { return host_.returned_total >= total; }))
        << "pictures returned: " << host_.returned_total << " of " << total;
  }
  collecting = false;
  host_.changed.notify_all();
  collector.join();

  EXPECT_EQ(feed_failures, 0);
  EXPECT_EQ(collect_failures, 0);
  EXPECT_EQ(rule_failures, 0);
  EXPECT_GT(collected, 0);
  EXPECT_EQ(host_.returned_total, total);
  // The total alone could hide a swap: with 2400 pictures, one lost and another returned twice
  // still add up to 2400, but leave only 2399 keys.
  EXPECT_EQ(host_.returned.size(), static_cast<size_t>(total));
  for (const auto& picture : host_.returned) {
    ASSERT_EQ(picture.second, 1) << "camera " << picture.first.first << " index "
                                 << picture.first.second;
  }
  EXPECT_EQ(fake_.bad_result_releases, 0);
  EXPECT_EQ(fake_.OutstandingResults(), 0);
  EXPECT_EQ(fake_.OutstandingFrames(), 0);
  EXPECT_EQ(adapter_->camera_funcs.count(kDetached), 1u) << "attached again";
  EXPECT_EQ(Idle(), kQueLength);
  EXPECT_EQ(DoneCount(), 0);
  EXPECT_EQ(ImageQueCount(), kQueLength);
  EXPECT_EQ(Destroy(), 0);
}

class TextHandleMisuseTest : public ThreadedHandle {};

// Refused calls on a running handle change nothing.
TEST_F(TextHandleMisuseTest, RefusedCallsLeaveTheHandleAsItWas) {
  MakeThreaded();
  qv_test::TextPicture picture(1, 7), other(1, 8);
  qvvis_pic_v2_tag* two[] = {picture.get(), other.get()};
  ASSERT_EQ(block_->ProcessImageMulti(block_, 2, two, nullptr), 0);
  {
    std::unique_lock<std::mutex> lock(host_.mutex);
    ASSERT_TRUE(host_.changed.wait_for(lock, kEndWait, [&] { return host_.announced == 2; }));
  }
  // Holding both results keeps two result slots and two picture slots out. That is the state every
  // refused call below must preserve: 254 in each queue and two results outstanding.
  Slot* taken[2] = {};
  int room = 2, complete = 0;
  ASSERT_EQ(block_->GetResultsV2(block_, &room, taken, &complete), 0);
  ASSERT_EQ(room, 2);
  Slot* held = taken[0];

  // One entry above the limit of 32. The same picture can fill the whole list because the call is
  // refused on its count.
  std::vector<qvvis_pic_v2_tag*> many(33, picture.get());
  std::vector<qvvis_pic_v2_tag*> with_null = {picture.get(), nullptr};
  Slot* never_given = &adapter_->result_slots[5];
  struct Misuse {
    const char* name;
    std::function<int()> call;
  };
  const Misuse misuses[] = {
      {"33 pictures", [&] { return block_->ProcessImageMulti(block_, 33, many.data(), nullptr); }},
      {"null picture",
       [&] { return block_->ProcessImageMulti(block_, 2, with_null.data(), nullptr); }},
      {"slot never handed out", [&] { return block_->ReleaseResults(block_, 1, &never_given); }},
      {"the held slot twice in one call",
       [&] {
         // The first entry alone would be a valid release, so the call has to find the repeat
         // before giving anything back. Otherwise the idle count would rise to 255.
         Slot* twice[] = {held, held};
         return block_->ReleaseResults(block_, 2, twice);
       }},
      {"null result array", [&] { return block_->ReleaseResults(block_, 1, nullptr); }},
      {"no room for results",
       [&] {
         int none = 0, done = 0;
         Slot* out = nullptr;
         return block_->GetResultsV2(block_, &none, &out, &done);
       }},
  };
  for (const Misuse& misuse : misuses) {
    SCOPED_TRACE(misuse.name);
    EXPECT_EQ(misuse.call(), -1);
    EXPECT_EQ(Idle(), kQueLength - 2);
    EXPECT_EQ(DoneCount(), 0);
    EXPECT_EQ(ImageQueCount(), kQueLength - 2);
    EXPECT_EQ(fake_.OutstandingResults(), 2);
  }
  ASSERT_EQ(block_->ReleaseResults(block_, 1, &held), 0);
  EXPECT_EQ(block_->ReleaseResults(block_, 1, &held), -1) << "released twice";
  EXPECT_EQ(Idle(), kQueLength - 1);
  EXPECT_EQ(fake_.OutstandingResults(), 1);
  ASSERT_EQ(block_->ReleaseResults(block_, 1, &taken[1]), 0);
  EXPECT_EQ(fake_.bad_result_releases, 0);
  EXPECT_EQ(Idle(), kQueLength);
  EXPECT_EQ(ImageQueCount(), kQueLength);
  {
    // There is no wait before these checks, so they also require ReleaseResults to have returned
    // the pictures and their slots by the time it comes back.
    std::lock_guard<std::mutex> lock(host_.mutex);
    EXPECT_EQ(host_.returned_total, 2);
  }
  EXPECT_EQ(Destroy(), 0);
}

}  // namespace
}  // namespace vds_test
