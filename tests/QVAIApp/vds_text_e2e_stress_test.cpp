#include <pthread.h>

#include <atomic>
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
  EXPECT_TRUE(qv_test::FinishWithin(kStressLimit, "every picture back", [&] {
    return host_.WaitFor([&] { return host_.returned_total >= total; }, kStressLimit);
  })) << host_.ReturnedTotal() << " of " << total;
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
  // Only the detached camera's results still in the graph at the detach are
  // dropped; their pictures come back all the same.
  int dropped = 0;
  for (const auto& picture : host_.returned) {
    if (results.count(picture.first) != 0) continue;
    ++dropped;
    EXPECT_EQ(picture.first.first, kStressDetached) << picture.first.second;
  }
  EXPECT_EQ(collected + dropped, total);
  EXPECT_LT(dropped, 64) << "at most the graph's depth and the slots";
  qv_test::FinishWithin(kStressLimit, "destroy", [&] {
    Close();
    return 0;
  });
  EXPECT_EQ(Ops().live, 0);
  for (const char* name : {"vds_text_adapter", "text_recognition_result", "QVAI_mem",
                           "Business_Integration"}) {
    EXPECT_FALSE(FindMem(name).found) << name;
  }
}

}  // namespace
}  // namespace vds_e2e
