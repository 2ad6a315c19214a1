// Records of the logistics sub-functions read on another thread while the
// sub-function writes the next frames into other records of its pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "logistic_park_fuse_fixture.h"
#include "records/qvpipe_logistic_fence.h"
#include "subfunc_logistic/subfunc_logistic_fence.h"

namespace park_fuse_test {
namespace {

// Runs `frame` on this thread, at least `frames` times and until another
// thread, running `read` over and over, has read while frames ran (at most
// five seconds). Returns how many reads saw something other than what was
// written; fails the test when no read overlapped the frames.
int ReadWhileWriting(const std::function<bool()>& read, const std::function<void()>& frame,
                     int frames) {
  // All three atomics live on this stack frame and the reader lambda captures them by reference,
  // so the thread has to be joined before the function returns.
  std::atomic<bool> writing{false};
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> overlapping{0};
  std::thread reader([&] {
    while (!done) {
      // Sampled before the read, while done is tested after it, so a read counts as overlapping
      // only when it lies wholly between the two stores of the writing thread.
      const bool during = writing;
      if (!read()) ++wrong;
      if (during && !done) ++overlapping;
    }
  });
  writing = true;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The minimum number of frames runs even past the time limit. After that, frames go on only
  // while fewer than three reads have overlapped and the five seconds are not used up.
  for (int i = 0; i < frames || (overlapping < 3 && std::chrono::steady_clock::now() < limit); ++i)
    frame();
  done = true;
  // The reader may still be inside a last read when done is set and may yet add to wrong, so the
  // counts are taken after the join.
  reader.join();
  // An EXPECT rather than an ASSERT, because a fatal assertion cannot be used in a function that
  // returns a value.
  EXPECT_GE(overlapping.load(), 3);
  return wrong.load();
}

class ParkRecordThreadsTest : public ParkFuseTest {
 protected:
  CarportRuleBuilder rule_;
};

TEST_F(ParkRecordThreadsTest, HeldWorkerListStaysWhileLaterFramesRun) {
  ASSERT_EQ(SetRule(rule_), 0);
  ASSERT_EQ(SetRate(8), 0);
  const int32_t person = WorkerFrames(record_);
  const ParkFuseResult& held = Result();
  ASSERT_EQ(held.worker_alarm_status, 1);
  ASSERT_NE(held.workers, nullptr);
  ASSERT_EQ(held.workers[0].detect_id, person);
  auto* later = static_cast<qvpipe_output_func_ocr_t*>(fuse_->AllocOutputMem());
  ASSERT_NE(later, nullptr);
  // The reader follows held.workers again on each pass, so it would notice both a moved list and
  // overwritten entries. The frames carry only a vehicle and go into the other record.
  const int wrong = ReadWhileWriting(
      [&] { return held.workers[0].valid == 1 && held.workers[0].detect_id == person; },
      [&] {
        ParkFrameBuilder frame;
        frame.AddVehicle(kParkBoxBack);
        EXPECT_EQ(FrameInto(frame, later), 0);
      },
      30);
  EXPECT_EQ(wrong, 0);
  fuse_->ReleaseOutputMem(later);
}

TEST(FenceRecordThreadsTest, HeldMaskStaysWhileLaterFramesRun) {
  testing::internal::CaptureStdout();
  logistic_fence::SubfuncLogisticFence fence;
  ASSERT_EQ(fence.ReadConfig("{}"), 0);
  qvivs_parcel_region_t region{};
  region.direction = 1;
  const int16_t corners[4][2] = {{0, 0}, {1024, 0}, {1024, 1024}, {0, 1024}};
  for (const auto& c : corners) {
    // The region is zero-initialised, so point_num starts at 0 and serves as the write index until
    // it reaches 4.
    region.polygon.points[region.polygon.point_num].x = c[0];
    region.polygon.points[region.polygon.point_num].y = c[1];
    ++region.polygon.point_num;
  }
  qvivs_rule_func_parcel_t func{};
  func.func_type = QVIVS_FUNC_TYPE_LOGISTICAL_PARCEL;
  func.region_num = 1;
  func.regions = &region;
  TbaRule rule{};
  rule.subfunc.function_info_ptr[0] = &func;
  TbaRuleList list{};
  list.rule = &rule;
  list.rule_num = 1;
  ASSERT_EQ(fence.Control(16, &list), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(fence.region_num(), 1);

  std::vector<uint8_t> labels(512 * 512, 0);
  // Label 1 fills the top 128 of 512 rows, which is 65536 pixels, so the last marked one has index
  // 65535.
  std::fill(labels.begin(), labels.begin() + 512 * 128, 1);
  qvpipe_seg_mask_t seg{};
  seg.width = seg.height = seg.stride = 512;
  seg.bits = 8;
  seg.data = labels.data();
  qvpipe_output_os_t os{};
  os.mask = &seg;
  // The shared pointers get deleters that do nothing: os lives on the stack and the records go
  // back through ReleaseOutputMem, so neither may be deleted when the maps go away.
  const auto frame_into = [&](void* record) {
    qvpipe::OperatorDataMap input;
    qvpipe::OperatorDataMap output;
    input["seg.os_out"] = std::shared_ptr<void>(&os, [](void*) {});
    output["fence.func_out"] = std::shared_ptr<void>(record, [](void*) {});
    return fence.Process(input, output);
  };
  void* held = fence.AllocOutputMem();
  void* later = fence.AllocOutputMem();
  ASSERT_NE(held, nullptr);
  ASSERT_NE(later, nullptr);
  ASSERT_EQ(frame_into(held), 0);
  const auto* attr = static_cast<const qvpipe_attr_custom_t*>(
      static_cast<qvpipe_output_func_ocr_t*>(held)->objects[0].attr_array[0]);
  const auto& result = *static_cast<const qvpipe_fence_result_t*>(attr->payload);
  ASSERT_NE(result.mask, nullptr);
  const uint8_t* mask = qvpipe_fence_mask_data(result.mask);
  ASSERT_NE(mask, nullptr);
  // Later frames see no marked pixel. If one of them wrote into the held mask, the 255 values the
  // reader looks for would vanish.
  std::fill(labels.begin(), labels.end(), 0);
  // The first and the last marked pixel of the held frame.
  const int wrong = ReadWhileWriting([&] { return mask[0] == 255 && mask[512 * 128 - 1] == 255; },
                                     [&] { EXPECT_EQ(frame_into(later), 0); }, 10);
  EXPECT_EQ(wrong, 0);
  // Released only here, since the reader thread, joined inside ReadWhileWriting, was still looking
  // at this record's mask.
  fence.ReleaseOutputMem(held);
  fence.ReleaseOutputMem(later);
}

}  // namespace
}  // namespace park_fuse_test
