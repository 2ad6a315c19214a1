// The still-picture counter that all bag cutters of a process share: one
// count across cutters, and safe when two cutters run on two threads; and
// the memory that cutters and a mask-alignment node take in one process.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ocr_func.h"
#include "xray_cutbag_fixture.h"

namespace subfunc_test {
namespace {

// Bytes the memory handles called `name` have out.
int64_t HandleBytes(const std::string& name) {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  int64_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    const qvivs_sdk_utils_mem_debug_stats_s& row = rows[static_cast<size_t>(i)];
    if (row.name != nullptr && name == row.name) bytes += row.usingBytes;
  }
  return bytes;
}

qv_test::XrayBagBelt CutbagEdgeBelt() {
  qv_test::XrayBagBelt belt(640, 160);
  belt.AddBag({0, 40, 100, 130, 60});
  return belt;
}

int CutbagStillPicture(subfunc_xray::SubfuncXrayCutbag* cutbag, qvpipe_output_od_t* record,
                       const std::shared_ptr<qvvis_pic_v2_t>& picture) {
  qv_test::LoaderInput view0;
  view0.Put("frame", picture, "src").Put("oc_out", qv_test::XrayTrackOutRecord(0, 0.0f), "track");
  std::vector<qvpipe::OperatorDataMap> outputs(1);
  outputs[0]["cut.od_out"] = std::shared_ptr<void>(record, [](void*) {});
  return cutbag->Run({view0.map()}, outputs);
}

// A camera's 32-bit process has far less than 3 GB to give: a cutter holds
// what its pictures need, and a mask-alignment node with the default pool
// holds no tile tensor before a picture fills one.
TEST_F(XrayCutbagTest, TwoCuttersAndAMaskAlignmentNodeFitOneProcess) {
  constexpr int64_t kMiB = 1 << 20;
  const int64_t reserved_before = ProcessStatusKib("VmSize");
  ASSERT_NE(Make(), nullptr);
  subfunc_xray::SubfuncXrayCutbag other;
  void* other_record = other.AllocOutputMem();
  ASSERT_NE(other_record, nullptr);
  dir_.Write(kConfigName, ConfigNaming("SUBFUNC_XRAY_MASK_ALIGN_EN"));
  CreateBlock block(dir_.path(), kConfigName, 0);
  void* mask_node = nullptr;
  ASSERT_EQ(ocr_func_create(&mask_node, block.get()), 0);
  const auto picture = CutbagEdgeBelt().Picture(0, 640);
  ASSERT_EQ(CutbagStillPicture(cutbag_.get(), records_[0], picture), 0);
  ASSERT_EQ(CutbagStillPicture(&other, static_cast<qvpipe_output_od_t*>(other_record), picture), 0);
  EXPECT_EQ(records_[0]->num, 1);
  // A 640 x 160 picture needs a 100 KiB integral image.
  EXPECT_LT(HandleBytes("xray_cutbag"), 2 * kMiB);
  const int64_t reserved_after = ProcessStatusKib("VmSize");
  if (reserved_before >= 0 && reserved_after >= 0) {
    EXPECT_LT((reserved_after - reserved_before) * 1024, 64 * kMiB);
  }
  EXPECT_EQ(ocr_func_destroy(mask_node), 0);
  other.ReleaseOutputMem(other_record);
}

TEST_F(XrayCutbagTest, StillPicturesOfTwoCuttersCountTogether) {
  ASSERT_NE(Make(), nullptr);
  subfunc_xray::SubfuncXrayCutbag other;
  void* other_record = other.AllocOutputMem();
  ASSERT_NE(other_record, nullptr);
  const auto picture = CutbagEdgeBelt().Picture(0, 320);
  auto* mine = records_[0];
  auto* theirs = static_cast<qvpipe_output_od_t*>(other_record);
  for (int i = 0; i < 18; ++i) {
    ASSERT_EQ(CutbagStillPicture(cutbag_.get(), mine, picture), 0);
    ASSERT_EQ(CutbagStillPicture(&other, theirs, picture), 0);
    ASSERT_EQ(mine->num, 1);
    ASSERT_EQ(theirs->num, 1);
    EXPECT_EQ(mine->objects[0].sub_type, 4384) << i;
    // The 36th still picture of the two completes the edge bag.
    EXPECT_EQ(theirs->objects[0].sub_type, i < 17 ? 4384 : 4368) << i;
  }
  other.ReleaseOutputMem(other_record);
}

// A barrier for two threads, passed once a picture. The thread that
// completes a round runs `last` while the other still waits in it.
class CutbagPairBarrier {
 public:
  template <typename Last>
  void Wait(Last last) {
    std::unique_lock<std::mutex> lock(mutex_);
    const int64_t round = round_;
    if (++arrived_ == 2) {
      last();
      arrived_ = 0;
      ++round_;
      passed_.notify_all();
      return;
    }
    passed_.wait(lock, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable passed_;
  int arrived_ = 0;
  int64_t round_ = 0;
};

// Mostly for ThreadSanitizer: both cutters count still pictures on the
// shared counter at the same time. Each ride passes the barrier inside its
// section, so both are in it together on every picture, whatever the load;
// nothing orders their two pictures of a round. A completed bag is
// reported once and then suppressed, so only the first completion is
// certain.
TEST_F(XrayCutbagTest, TwoCuttersOnTwoThreadsShareTheCounterSafely) {
  constexpr int kPictures = 60;
  const auto picture = CutbagEdgeBelt().Picture(0, 640);
  CutbagPairBarrier barrier;
  std::atomic<int> inside{0};
  int overlapped = 0;  // under the barrier's lock
  std::atomic<int> completed{0};
  std::atomic<int> failures{0};
  const auto ride = [&]() {
    subfunc_xray::SubfuncXrayCutbag cutbag;
    void* record = cutbag.AllocOutputMem();
    auto* out = static_cast<qvpipe_output_od_t*>(record);
    for (int i = 0; i < kPictures; ++i) {
      inside.fetch_add(1);
      barrier.Wait([&] {
        if (inside.load() == 2) ++overlapped;
      });
      if (CutbagStillPicture(&cutbag, out, picture) != 0 || out->num > 1) failures.fetch_add(1);
      if (out->num == 1 && out->objects[0].sub_type == 4368) completed.fetch_add(1);
      inside.fetch_sub(1);
    }
    cutbag.ReleaseOutputMem(record);
  };
  std::thread first(ride);
  std::thread second(ride);
  first.join();
  second.join();
  EXPECT_EQ(overlapped, kPictures);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(completed.load(), 1);
  EXPECT_LE(subfunc_xray::XrayCutbagStillCounter().load(), 35);
}

}  // namespace
}  // namespace subfunc_test
