// Faults of the device on the main road: the stand-in fails the next
// neural-processor invoke, device allocation or scaler job at seeded random
// points while rendered text goes through the exported text interface.
// Every picture still comes back exactly once with one result; a picture a
// fault hit loses lines (never reads a wrong string); the handle goes on
// reading exact strings afterwards.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "platform_sim/mi_ipu.h"
#include "platform_sim/mi_scl.h"
#include "platform_sim/mi_sys.h"
#include "platform_sim/sim_control.h"
#include "qv_test/platform.h"
#include "qv_test/watchdog.h"
#include "vds_text_recognition_fixture.h"

namespace vds_rec {
namespace {

using platform_sim::Call;

constexpr int32_t kInjected = -0x5A5;  // no code of the stand-in's own
constexpr auto kFaultLimit = std::chrono::seconds(60);

// When a picture's way makes the call. A call not made leaves the fault
// waiting.
enum class When {
  kEveryPicture,  // the models run on the neural processor
  // The operators load their models into device memory with the first
  // picture of a handle, and again with each picture after a failed load.
  kModelLoad,
  kNever,  // the preprocessing resizes without the scaler
};

struct FaultCase {
  const char* name;
  Call call;
  When when;
  uint32_t seed;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

// Makes `call` with arguments it refuses: the injected code when one was
// waiting (and now taken), the stand-in's own error otherwise.
int32_t TakeWaitingFault(Call call) {
  switch (call) {
    case Call::kIpuInvoke: {
      MI_IPU_TensorVector_t none;
      std::memset(&none, 0, sizeof(none));
      return MI_IPU_Invoke(255, &none, &none);
    }
    case Call::kMmaAlloc:
      return MI_SYS_MMA_Alloc(0, nullptr, 0, nullptr);
    case Call::kSclStretchBuf:
      return MI_SCL_StretchBuf(nullptr, nullptr, nullptr, 0);
    default:
      return 0;
  }
}

class VdsTextFaultTest : public VdsTextRecognitionTest,
                         public testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(VdsTextRecognitionTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(OpenRecognition());
    StartCollector(8, [this](const qvivs_vds_text_result_tag& slot) {
      SeenResult one = See(slot.result);
      std::lock_guard<std::mutex> lock(seen_mutex_);
      seen_[{slot.result.camera_id, static_cast<int32_t>(slot.result.frame_index)}].push_back(
          std::move(one));
    });
  }

  // Feeds camera `camera`'s pictures [from, to) one per call, each after the
  // one before came back, calling `before(index)` ahead of each.
  template <typename Before>
  void FeedOneByOne(int32_t camera, int32_t from, int32_t to, Before before) {
    for (int32_t index = from; index < to; ++index) {
      before(index);
      const int returned = host_.ReturnedTotal();
      qvvis_pic_v2_tag* record = &pictures_[camera][index]->record;
      EXPECT_EQ(block_->ProcessImageMulti(block_, 1, &record, nullptr), 0);
      ASSERT_TRUE(host_.WaitFor([&] { return host_.returned_total > returned; }))
          << "picture " << index << " never came back";
    }
  }

  // Waits for `total` pictures back and the collector to end.
  void Settle(int total) {
    EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total >= total; }))
        << host_.ReturnedTotal() << " of " << total;
    EXPECT_EQ(StopCollector(), 0);
  }

  // Checks the one result of (camera, index) against its scene: the lines
  // it reports are the scene's, each once, at its box, with its exact
  // string. The number of the scene's lines it lacks.
  size_t LostLines(int32_t camera, int32_t index) {
    const TextScene& scene = SceneOf(index);
    SCOPED_TRACE(testing::Message() << "camera " << camera << " picture " << index << " "
                                    << scene.name);
    EXPECT_EQ(host_.Returned(camera, index), 1);
    auto found = seen_.find({camera, index});
    if (found == seen_.end() || found->second.size() != 1u) {
      ADD_FAILURE() << "results: " << (found == seen_.end() ? 0 : found->second.size());
      return scene.lines.size();
    }
    const SeenResult& one = found->second[0];
    EXPECT_TRUE(one.picture_matches);
    EXPECT_EQ(one.obj_num, static_cast<int32_t>(one.lines.size()));
    std::set<size_t> matched;
    for (const SeenLine& line : one.lines) {
      const size_t which = LineAt(scene, line.rect);
      if (which == scene.lines.size()) {
        ADD_FAILURE() << "no line at " << line.rect.left << "," << line.rect.top;
        continue;
      }
      EXPECT_TRUE(matched.insert(which).second) << scene.lines[which].text << " twice";
      EXPECT_EQ(line.attr_num, 1);
      EXPECT_EQ(line.text, scene.lines[which].text);
    }
    return scene.lines.size() - matched.size();
  }

  std::mutex seen_mutex_;
  std::map<std::pair<int32_t, int32_t>, std::vector<SeenResult>> seen_;
};

// One picture at a time, so that a fault injected before a picture is
// taken by that picture's calls. A failed invoke is the detector's, and a
// failed load leaves the detector without its model: such a picture
// reports no line, and the pictures before and after read exactly. Each
// picture after a failed load loads again and takes the next fault; once
// the models are loaded no picture allocates.
TEST_P(VdsTextFaultTest, AFaultFailsOnlyThePicturesItHits) {
  const FaultCase& fault = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakePictures(0, qv_test::UnderEmulator() ? 1 : 2));
  const auto count = static_cast<int32_t>(pictures_[0].size());
  std::mt19937 random(fault.seed);
  SCOPED_TRACE(testing::Message() << "seed " << fault.seed);
  // Injections: picture index -> faults in a row.
  std::map<int32_t, int> inject;
  std::set<int32_t> failing;
  if (fault.when == When::kModelLoad) {
    const int first = 1 + static_cast<int>(random() % 3);
    inject[0] = first;
    for (int32_t index = 0; index < first; ++index) failing.insert(index);
    inject[first + 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(count - first - 1))] =
        1;
  } else {
    while (inject.size() < 3) {
      const auto index = static_cast<int32_t>(random() % static_cast<uint32_t>(count));
      if (SceneOf(index).lines.empty()) continue;
      inject[index] = 1;
      if (fault.when == When::kEveryPicture) failing.insert(index);
    }
  }
  FeedOneByOne(0, 0, count, [&](int32_t index) {
    auto found = inject.find(index);
    if (found != inject.end()) platform_sim::fail_next(fault.call, kInjected, found->second);
  });
  Settle(count);
  for (int32_t index = 0; index < count; ++index) {
    EXPECT_EQ(LostLines(0, index), failing.count(index) != 0 ? SceneOf(index).lines.size() : 0u)
        << "picture " << index;
  }
  EXPECT_EQ(TakeWaitingFault(fault.call) == kInjected, fault.when != When::kEveryPicture);
}

// Two cameras fed by two threads while a third injects the fault at seeded
// moments (after so many pictures came back): every picture comes back
// once with one result; lines are lost only to faults (at least one for a
// call the pictures make, none otherwise); a round fed afterwards reads
// exactly: the handle stays usable.
TEST_P(VdsTextFaultTest, FaultsAtRandomPointsOfARunLoseNoPicture) {
  const FaultCase& fault = GetParam();
  const int rounds = qv_test::UnderEmulator() ? 1 : 2;
  ASSERT_NO_FATAL_FAILURE(MakePictures(0, rounds + 1));
  ASSERT_NO_FATAL_FAILURE(MakePictures(1, rounds));
  const auto run = static_cast<int32_t>(pictures_[1].size());
  const auto end = static_cast<int32_t>(pictures_[0].size());  // the clean round: [run, end)
  const int total = run + end;
  constexpr int kFaults = 4;
  std::mt19937 random(fault.seed);
  std::vector<int> after;
  for (int k = 0; k < kFaults; ++k) after.push_back(static_cast<int>(random() % (run + run / 2)));
  // The first fault is armed before any picture (models load with the first
  // pictures): a call the pictures make then surely meets one, where a late
  // one may find every picture past that call already.
  if (fault.when != When::kNever) after[0] = 0;
  std::sort(after.begin(), after.end());
  SCOPED_TRACE(testing::Message() << "seed " << fault.seed);

  std::atomic<int> feed_failures{0};
  auto feed = [&](int32_t camera) {
    for (int32_t index = 0; index < run; ++index) {
      qvvis_pic_v2_tag* record = &pictures_[camera][index]->record;
      if (block_->ProcessImageMulti(block_, 1, &record, nullptr) != 0) ++feed_failures;
    }
  };
  qv_test::FinishWithin(kFaultLimit, "feeding with faults", [&] {
    if (after[0] == 0) platform_sim::fail_next(fault.call, kInjected);
    std::thread injector([&] {
      for (int returned : after) {
        if (returned == 0) continue;
        host_.WaitFor([&] { return host_.returned_total >= returned; });
        platform_sim::fail_next(fault.call, kInjected);
      }
    });
    std::thread camera1(feed, 1);
    feed(0);
    camera1.join();
    injector.join();
    return 0;
  });
  EXPECT_EQ(feed_failures, 0);
  ASSERT_TRUE(host_.WaitFor([&] { return host_.returned_total >= 2 * run; }));
  // The last fault may come after the last call it could hit.
  const bool waiting = TakeWaitingFault(fault.call) == kInjected;
  if (fault.when == When::kNever) {
    EXPECT_TRUE(waiting);
  }
  ASSERT_NO_FATAL_FAILURE(FeedOneByOne(0, run, end, [](int32_t) {}));
  Settle(total);

  int hit_pictures = 0;
  for (int32_t camera = 0; camera < 2; ++camera) {
    for (int32_t index = 0; index < run; ++index) {
      if (LostLines(camera, index) != 0) ++hit_pictures;
    }
  }
  EXPECT_LE(hit_pictures, kFaults);
  if (fault.when == When::kNever) {
    EXPECT_EQ(hit_pictures, 0);
  } else {
    EXPECT_GE(hit_pictures, 1);
  }
  for (int32_t index = run; index < end; ++index) {
    EXPECT_EQ(LostLines(0, index), 0u) << "after the faults, picture " << index;
  }
  std::lock_guard<std::mutex> lock(host_.mutex);
  EXPECT_EQ(host_.returned_total, total);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, VdsTextFaultTest,
    testing::Values(FaultCase{"Invoke", Call::kIpuInvoke, When::kEveryPicture, 135u},
                    FaultCase{"DeviceAllocation", Call::kMmaAlloc, When::kModelLoad, 136u},
                    FaultCase{"ScalerJob", Call::kSclStretchBuf, When::kNever, 137u}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vds_rec
