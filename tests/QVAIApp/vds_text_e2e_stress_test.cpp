#include <pthread.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "qv_test/stress.h"
#include "qv_test/watchdog.h"
#include "vds_text_e2e_fixture.h"

namespace vds_e2e {
namespace {

constexpr int kStressFeeders = 8;
constexpr int32_t kStressDetached = 1;
constexpr auto kStressLimit = std::chrono::seconds(300);

int StressPerFeeder() {
#if defined(__arm__)
  return qv_test::StressCount(300, 100);  // under qemu-arm
#else
  return qv_test::StressCount(2000, 300);
#endif
}

class VdsTextE2eStress : public VdsTextE2eTest {
 protected:
  std::vector<std::unique_ptr<HostPicture>> kept_;  // feed_mutex
};

// Eight host threads feed two cameras through the real stack in calls of 1
// to 32 pictures while a collector follows the process-done callback; midway
// the feeders pause and camera 1 is detached, then fed (attached) again.
// Every picture comes back once, every result goes back once, the handle is
// destroyed and nothing is left.
TEST_F(VdsTextE2eStress, EightThreadsTwoCamerasDetachAndAttachAgain) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  const int per_feeder = StressPerFeeder();
  const int total = per_feeder * kStressFeeders;

  std::mutex feed_mutex;
  std::condition_variable feed_changed;
  int at_half = 0;
  bool detached = false;
  std::atomic<int> feed_failures{0};
  auto feeder = [&](int id) {
    pthread_setname_np(pthread_self(), "e2e_feeder");
    uint32_t seed = 2246822519u * static_cast<uint32_t>(id + 1);
    int index = 0;
    bool paused = false;
    while (index < per_feeder) {
      if (!paused && index >= per_feeder / 2) {
        paused = true;
        std::unique_lock<std::mutex> lock(feed_mutex);
        ++at_half;
        feed_changed.notify_all();
        feed_changed.wait(lock, [&] { return detached; });
      }
      seed = seed * 1103515245u + 12345u;
      const int count = std::min(1 + static_cast<int>((seed >> 16) % 32), per_feeder - index);
      std::vector<std::unique_ptr<HostPicture>> own;
      std::vector<HostPicture*> call;
      for (int k = 0; k < count; ++k) {
        own.push_back(std::make_unique<HostPicture>((id + index + k) % 2, id * 100000 + index + k));
        call.push_back(own.back().get());
      }
      // The planes must outlive the pictures' return: keep them until the end.
      if (Feed(call) != 0) ++feed_failures;
      std::lock_guard<std::mutex> lock(feed_mutex);
      for (auto& picture : own) kept_.push_back(std::move(picture));
      index += count;
    }
  };

  std::atomic<int> collect_failures{0};
  std::atomic<int> collected{0};
  std::mutex results_mutex;
  std::map<std::pair<int32_t, int32_t>, int> results;
  StartCollector(32, [&](const qvivs_vds_text_result_tag& slot) {
    if (slot.result.picture == nullptr || slot.camera_id != slot.result.camera_id) {
      ++collect_failures;
    }
    std::lock_guard<std::mutex> lock(results_mutex);
    ++results[{slot.result.camera_id, static_cast<int32_t>(slot.result.frame_index)}];
    ++collected;
  });

  qv_test::FinishWithin(kStressLimit, "feeding, detaching and feeding again", [&] {
    std::vector<std::thread> feeders;
    for (int id = 0; id < kStressFeeders; ++id) feeders.emplace_back(feeder, id);
    {
      std::unique_lock<std::mutex> lock(feed_mutex);
      feed_changed.wait(lock, [&] { return at_half == kStressFeeders; });
    }
    EXPECT_EQ(Detach(kStressDetached), 0);
    {
      std::lock_guard<std::mutex> lock(feed_mutex);
      detached = true;
    }
    feed_changed.notify_all();
    for (std::thread& thread : feeders) thread.join();
    return 0;
  });
  EXPECT_TRUE(qv_test::FinishWithin(
      kStressLimit, "every picture back",
      [&] { return host_.WaitFor([&] { return host_.returned_total >= total; }, kStressLimit); }))
      << host_.ReturnedTotal() << " of " << total;
  EXPECT_EQ(qv_test::FinishWithin(kStressLimit, "collector", [&] { return StopCollector(); }), 0);

  EXPECT_EQ(feed_failures, 0);
  EXPECT_EQ(collect_failures, 0);
  EXPECT_EQ(host_.returned_total, total);
  EXPECT_EQ(host_.returned.size(), static_cast<size_t>(total));
  for (const auto& picture : host_.returned) {
    ASSERT_EQ(picture.second, 1) << "camera " << picture.first.first << " index "
                                 << picture.first.second;
  }
  for (const auto& result : results) {
    ASSERT_EQ(result.second, 1) << "camera " << result.first.first << " index "
                                << result.first.second;
  }
  EXPECT_EQ(collected, static_cast<int>(results.size()));
  // The detach waited for the pictures the handle had taken: every one
  // came back with its result, the detached camera's too.
  for (const auto& picture : host_.returned) {
    EXPECT_EQ(results.count(picture.first), 1u)
        << "camera " << picture.first.first << " index " << picture.first.second;
  }
  EXPECT_EQ(collected, total);
  qv_test::FinishWithin(kStressLimit, "destroy", [&] {
    Close();
    return 0;
  });
  EXPECT_EQ(Ops().live, 0);
  for (const char* name :
       {"vds_text_adapter", "text_recognition_result", "QVAI_mem", "Business_Integration"}) {
    EXPECT_FALSE(FindMem(name).found) << name;
  }
}

// One host thread feeds camera 0 a picture a call (camera 1 in between)
// while another detaches camera 0 over and over. A call either is refused
// whole with QVIVS_VDS_ERR_DETACHING, its picture still the host's, or its
// picture comes back once with its result: no call meets the framework's
// refusal of a camera taken off under it, no result of a picture taken is
// lost, and every detach goes through or finds the camera not attached.
TEST_F(VdsTextE2eStress, FeedsRacingDetachesAreRefusedWholeOrGetTheirResults) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  const int feeds = StressPerFeeder();
  std::mutex results_mutex;
  std::map<std::pair<int32_t, int32_t>, int> results;
  StartCollector(32, [&](const qvivs_vds_text_result_tag& slot) {
    std::lock_guard<std::mutex> lock(results_mutex);
    ++results[{slot.result.camera_id, static_cast<int32_t>(slot.result.frame_index)}];
  });
  std::vector<std::unique_ptr<HostPicture>> pictures;
  for (int i = 0; i < feeds; ++i) pictures.push_back(std::make_unique<HostPicture>(i % 2, i));
  std::map<int, int> feed_codes;
  std::map<int, int> detach_codes;
  std::set<std::pair<int32_t, int32_t>> taken;
  std::atomic<bool> feeding{true};
  std::atomic<int> calls{0};
  std::atomic<int> detaches{0};
  qv_test::FinishWithin(kStressLimit, "feeds racing detaches", [&] {
    // A detach after every few calls, so that pictures of camera 0 are in
    // the graph and calls of it under way at every detach.
    std::thread detacher([&] {
      pthread_setname_np(pthread_self(), "e2e_detacher");
      int last = 0;
      while (feeding) {
        while (feeding && calls.load() < last + 4) std::this_thread::yield();
        last = calls.load();
        ++detach_codes[Detach(0)];
        ++detaches;
      }
    });
    for (int i = 0; i < feeds; ++i) {
      HostPicture* picture = pictures[static_cast<size_t>(i)].get();
      ++calls;
      const int before = detaches.load();
      const int code = Feed({picture});
      ++feed_codes[code];
      const std::pair<int32_t, int32_t> key{picture->record.camera_id, i};
      if (code == 0) taken.insert(key);
      if (code != QVIVS_VDS_ERR_DETACHING) continue;
      // As the code asks: the next call once the detach returned.
      while (detaches.load() == before) std::this_thread::yield();
    }
    feeding = false;
    detacher.join();
    return 0;
  });
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total >= static_cast<int>(taken.size()); },
                            kStressLimit))
      << host_.ReturnedTotal() << " of " << taken.size();
  EXPECT_EQ(qv_test::FinishWithin(kStressLimit, "collector", [&] { return StopCollector(); }), 0);

  EXPECT_EQ(feed_codes[0] + feed_codes[QVIVS_VDS_ERR_DETACHING], feeds)
      << ::testing::PrintToString(feed_codes);
  for (const auto& code : detach_codes) {
    EXPECT_TRUE(code.first == 0 || code.first == -1) << ::testing::PrintToString(detach_codes);
  }
  EXPECT_GT(detach_codes[0], 0) << "the camera was detached at all";
  std::lock_guard<std::mutex> lock(results_mutex);
  std::set<std::pair<int32_t, int32_t>> came;
  for (const auto& picture : host_.returned) {
    EXPECT_EQ(picture.second, 1) << picture.first.first << " " << picture.first.second;
    came.insert(picture.first);
  }
  EXPECT_EQ(came, taken) << "the pictures taken came back, the refused ones stayed the host's";
  std::set<std::pair<int32_t, int32_t>> with_result;
  for (const auto& result : results) {
    EXPECT_EQ(result.second, 1) << result.first.first << " " << result.first.second;
    with_result.insert(result.first);
  }
  EXPECT_EQ(with_result, taken) << "every picture taken had its result";
  Close();
}

}  // namespace
}  // namespace vds_e2e
