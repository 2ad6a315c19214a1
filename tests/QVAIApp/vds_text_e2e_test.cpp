/*
 * Runs the text interface end to end with two cameras and checks what the host gets back. Pictures
 * are built up front and fed from two threads, while a collector copies each result into a map
 * keyed by camera and picture index. Checks on that map wait until the feeders are done, the
 * pictures are back and the collector is stopped. Expected values come from DetectionsOf, which
 * depends on the index alone, so results may arrive in any order.
 */
#include <atomic>
#include <thread>

#include "adapter/text_recognition/vds_lifetime.h"
#include "qv_test/watchdog.h"
#include "qvivs_sdk_platform.h"
#include "vds_text_e2e_fixture.h"

namespace vds_e2e {
namespace {

constexpr auto kE2eLimit = std::chrono::seconds(60);

// Scales a pixel position to 1/1024 of the side. Adding half the size before dividing rounds
// non-negative values to the nearest: 11 of 48 gives (11264 + 24) / 48 = 235, where plain division
// gives 234.
int16_t Relative(int16_t value, int32_t size) {
  return static_cast<int16_t>((static_cast<int32_t>(value) * 1024 + size / 2) / size);
}

// What the host saw of one result.
struct SeenResult {
  int32_t camera = -1;
  int32_t slot_camera = -1;
  bool picture_is_copy = false;
  // Kept apart from objects, so that a count announced without an array shows up as a size
  // mismatch.
  int32_t obj_num = 0;
  std::vector<qvivs_result_obj_tag> objects;
};

using VdsTextE2eFlowTest = VdsTextE2eTest;

// Two host threads feed two cameras in calls of 1 to 32 pictures while a
// collector follows the process-done callback: one result per picture with
// test_od's detections in relative coordinates, every picture back once after
// its result, and nothing left in any memory handle.
TEST_F(VdsTextE2eFlowTest, TwoCamerasFedFromTwoThreadsGiveOneResultPerPicture) {
  // A fatal failure inside Open only leaves Open; the wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kOd));
  EXPECT_EQ(cap_.max_channel_num, 2);
  EXPECT_EQ(cap_.batch_size, 2);
  EXPECT_EQ(cap_.max_rule_num, 8);
  EXPECT_EQ(cap_.alert_num, 4);
  qvivs_vds_post_proc_reg_tag post;
  std::memset(&post, 0, sizeof(post));
  post.user_data = &host_;
  post.callback = &HostSide::PostProc;
  post.camera_id = 0;
  // Registered before any feeding, since the test later expects one call for each of camera 0's
  // pictures.
  ASSERT_EQ(block_->RegisterPostProcCb(Word1(), &post), 0);

  // All pictures exist before a thread starts and the vectors do not change afterwards, so the
  // collector can read them without a lock.
  constexpr int kPerCamera = 96;
  std::vector<std::vector<std::unique_ptr<HostPicture>>> pictures(2);
  for (int32_t camera = 0; camera < 2; ++camera) {
    for (int32_t index = 0; index < kPerCamera; ++index) {
      pictures[camera].push_back(std::make_unique<HostPicture>(camera, index));
    }
  }
  std::mutex seen_mutex;
  std::map<std::pair<int32_t, int32_t>, std::vector<SeenResult>> seen;
  std::atomic<int> failures{0};
  StartCollector(32, [&](const qvivs_vds_text_result_tag& slot) {
    const qvivs_detect_result_tag& result = slot.result;
    SeenResult one;
    one.camera = result.camera_id;
    one.slot_camera = slot.camera_id;
    one.obj_num = result.obj_num;
    const int32_t index = static_cast<int32_t>(result.frame_index);
    // Camera and index come from the result, so they are range-checked before they select a host
    // picture. A result that fails is still recorded, with picture_is_copy left false.
    if (result.picture != nullptr && result.camera_id >= 0 && result.camera_id < 2 && index >= 0 &&
        index < kPerCamera) {
      const HostPicture& host = *pictures[result.camera_id][index];
      // The record must sit at another address than the host's, yet name the same camera, index
      // and luma plane: the record is copied, the pixels are not.
      one.picture_is_copy = result.picture != &host.record && result.picture->index == index &&
                            result.picture->camera_id == result.camera_id &&
                            result.picture->buffer_addr1.addr1 == host.planes.data();
    }
    for (int32_t i = 0; result.obj_ptr != nullptr && i < result.obj_num; ++i) {
      one.objects.push_back(result.obj_ptr[i]);
    }
    std::lock_guard<std::mutex> lock(seen_mutex);
    // Appending rather than assigning keeps a duplicate result visible to the size check below.
    seen[{result.camera_id, index}].push_back(one);
  });
  auto feed = [&](int32_t camera) {
    uint32_t seed = 7u + static_cast<uint32_t>(camera);
    int32_t next = 0;
    while (next < kPerCamera) {
      seed = seed * 1103515245u + 12345u;
      // The fixed seed repeats the same call sizes on every run, and the minimum trims the last
      // call. Camera 0 starts from 7, which gives (52332 % 32) + 1 = 13 pictures in its first
      // call.
      const int count = std::min<int>(1 + static_cast<int>((seed >> 16) % 32), kPerCamera - next);
      std::vector<HostPicture*> call;
      for (int k = 0; k < count; ++k) call.push_back(pictures[camera][next + k].get());
      if (Feed(call) != 0) ++failures;
      next += count;
    }
  };
  qv_test::FinishWithin(kE2eLimit, "feeding two cameras", [&] {
    std::thread camera1(feed, 1);
    feed(0);
    camera1.join();
    return 0;
  });
  // At least, not exactly: a surplus return also ends the wait, and the exact total is checked
  // further down.
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total >= 2 * kPerCamera; }))
      << host_.ReturnedTotal();
  // From here on seen is read without seen_mutex, so the collector has to be stopped first.
  EXPECT_EQ(StopCollector(), 0);

  EXPECT_EQ(failures, 0);
  for (int32_t camera = 0; camera < 2; ++camera) {
    for (int32_t index = 0; index < kPerCamera; ++index) {
      SCOPED_TRACE(testing::Message() << "camera " << camera << " index " << index);
      auto found = seen.find({camera, index});
      ASSERT_NE(found, seen.end());
      ASSERT_EQ(found->second.size(), 1u);
      const SeenResult& one = found->second[0];
      EXPECT_EQ(one.slot_camera, camera);
      EXPECT_TRUE(one.picture_is_copy);
      const std::vector<qvpipe_od_object_t> emitted = DetectionsOf(index);
      ASSERT_EQ(one.obj_num, static_cast<int32_t>(emitted.size()));
      ASSERT_EQ(one.objects.size(), emitted.size());
      for (size_t i = 0; i < emitted.size(); ++i) {
        EXPECT_EQ(one.objects[i].obj_type, emitted[i].coarse_type == kClassText ? 17 : 0);
        EXPECT_EQ(one.objects[i].rect[0], Relative(emitted[i].rect.left, kPictureWidth));
        EXPECT_EQ(one.objects[i].rect[1], Relative(emitted[i].rect.top, kPictureHeight));
        EXPECT_EQ(one.objects[i].rect[2], Relative(emitted[i].rect.right, kPictureWidth));
        EXPECT_EQ(one.objects[i].rect[3], Relative(emitted[i].rect.bottom, kPictureHeight));
      }
      EXPECT_EQ(host_.Returned(camera, index), 1);
    }
  }
  {
    std::lock_guard<std::mutex> lock(host_.mutex);
    EXPECT_EQ(host_.returned_total, 2 * kPerCamera);
    EXPECT_EQ(host_.early_returns, 0);
    // Camera 0's post-process calls carry test_od's boxes in pixels.
    EXPECT_EQ(host_.post_proc_other_camera, 0);
    EXPECT_EQ(host_.post_proc.size(), static_cast<size_t>(kPerCamera));
    for (const auto& call : host_.post_proc) {
      SCOPED_TRACE(call.first);
      const std::vector<qvpipe_od_object_t> emitted = DetectionsOf(call.first);
      ASSERT_EQ(call.second.size(), emitted.size());
      for (size_t i = 0; i < emitted.size(); ++i) {
        const qvivs_vds_post_proc_box_tag& box = call.second[i];
        EXPECT_EQ(box.size, 128u);
        EXPECT_EQ(box.type, 70);
        EXPECT_EQ(box.rect[0], emitted[i].rect.left);
        EXPECT_EQ(box.rect[3], emitted[i].rect.bottom);
        uint32_t bits;
        // Box confidence is an integer holding the float's raw bits, so the comparison is exact.
        std::memcpy(&bits, &emitted[i].confidence, sizeof(bits));
        EXPECT_EQ(box.confidence, bits);
      }
    }
  }
  // A text rule reaches test_od's control 16 with the rule list record.
  ASSERT_EQ(UpdateTextRule(0), 0);
  {
    std::lock_guard<std::mutex> lock(Ops().mutex);
    EXPECT_TRUE(Ops().od_block_ok);
    EXPECT_EQ(Ops().processed, 2 * kPerCamera);
    ASSERT_EQ(Ops().rule_controls.size(), 1u);
    EXPECT_EQ(Ops().rule_controls[0].size, 128u);
    // Compares addresses: the operator is handed the fixture's own rule, not a copy.
    EXPECT_EQ(Ops().rule_controls[0].rules, &rule_);
    EXPECT_EQ(Ops().rule_controls[0].count, 1);
  }
  Close();
  EXPECT_EQ(Ops().live, 0);
  // The stand-in platform was stopped with the last handle.
  EXPECT_EQ(text_adapter::PlatformCount(), 0);
  EXPECT_EQ(QVIVS_SDK_PlatformDeinit(), -1) << "no platform reference left";
  for (const char* name :
       {"vds_text_adapter", "text_recognition_result", "QVAI_mem", "Business_Integration"}) {
    // The row itself must be gone after Close, not merely show zero bytes in use.
    EXPECT_FALSE(FindMem(name).found) << name;
  }
}

}  // namespace
}  // namespace vds_e2e
