/*
 * Runs the result pump, two collecting hosts and a frame releaser against one text handle at the
 * same time and checks that nothing is lost, doubled or leaked. The pump sends 200 results through
 * 8 slots, so it gets on only as the collectors give slots back. Its process-done callback raises
 * a counter in PumpProgress, which wakes the collectors and the releaser. The final checks read
 * the shared totals after all threads have been joined.
 */
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "qv_test/text_records.h"
#include "vds_fixture.h"

namespace vds_test {
namespace {

using qv_test::TextPicture;
using qv_test::TextResultTree;
using Slot = qvivs_vds_text_result_tag;

// Far more than the 8 slots, so a slot is used 25 times on average.
constexpr int kThreadedResults = 200;

// A framework result whose alert names a frame never seen, so each pump
// takes the image mutex the frame releaser also takes.
struct ThreadedResult {
  explicit ThreadedResult(int32_t index) : picture(1, index) {
    tree.AddAlert(9, {{-1, 4}});
    tree.get()->size = 156;
    tree.get()->camera_id = 1;
    tree.get()->frame_index = static_cast<uint32_t>(index);
    tree.get()->picture = picture.get();
  }
  TextPicture picture;
  TextResultTree tree;
};

// Counts the pump's process-done calls; collectors and the frame releaser
// wait on it instead of polling.
struct PumpProgress {
  // Guards pumped and taken together, because the collectors' wait condition compares the two;
  // their difference is the number of results still to collect.
  std::mutex mutex;
  std::condition_variable changed;
  int pumped = 0;
  int taken = 0;
  static int Done(void* user) {
    auto* progress = static_cast<PumpProgress*>(user);
    {
      // The lock ends before the notify, so a woken thread does not run straight into a held
      // mutex.
      std::lock_guard<std::mutex> lock(progress->mutex);
      ++progress->pumped;
    }
    progress->changed.notify_all();
    return 0;
  }
};

// Adds up the frames handed back to the host. It has a mutex of its own because the callback runs
// on whichever thread releases a frame.
struct HostFrames {
  std::mutex mutex;
  int returned = 0;
  static int Record(void* user, qvvis_pic_v2_tag** /*pictures*/, int count) {
    auto* frames = static_cast<HostFrames*>(user);
    std::lock_guard<std::mutex> lock(frames->mutex);
    frames->returned += count;
    return 0;
  }
};

// Linux allows 15 characters for a thread name; the longest one used here, frame-release, has 13.
void NameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

class TextResultThreadsTest : public TextHandleTest {};

// The result thread pumps while two hosts collect and release and the
// framework releases frames; every result is delivered and given back once.
TEST_F(TextResultThreadsTest, PumpCollectorsAndFrameReleaserRunTogether) {
  MakeHandle(R"({"text_recognition": {"que_length": 8,
                 "text_func": [{"func_type": 5, "op_list": ["ocr"], "enable_sp": 1}]}})");
  SetMask(0);
  adapter_->camera_funcs[1] = {5};
  adapter_->rule_funcs[1] = 9;
  PumpProgress progress;
  HostFrames frames;
  adapter_->process_done_cb = &PumpProgress::Done;
  adapter_->process_done_user = &progress;
  adapter_->release_image_cb = &HostFrames::Record;
  adapter_->release_image_user = &frames;
  std::vector<std::unique_ptr<ThreadedResult>> results;
  for (int i = 0; i < kThreadedResults; ++i) {
    results.push_back(std::make_unique<ThreadedResult>(i));
    fake_.results.push_back(results.back()->tree.get());
  }

  std::thread pump([&] {
    NameThread("result-pump");
    // Fewer slots than results: the pump waits for the collectors' releases.
    for (int left = kThreadedResults; left > 0; left -= 3) {
      text_adapter::TextProcDataCb(adapter_, static_cast<unsigned int>(std::min(left, 3)));
    }
  });
  // One element per collector, written by that thread alone and read after the joins, so no lock
  // is needed.
  std::vector<int> delivered(2, 0);
  std::vector<int> failures(2, 0);
  auto collect = [&](int id) {
    NameThread(id == 0 ? "collector-0" : "collector-1");
    std::vector<Slot*> slots(3);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(progress.mutex);
        // The second condition lets a collector end when the other one has taken the last result;
        // without it that thread would sleep for good.
        progress.changed.wait(lock, [&] {
          return progress.pumped > progress.taken || progress.taken == kThreadedResults;
        });
        if (progress.taken == kThreadedResults) return;
      }
      int room = 3, complete = 0;
      if (block_->GetResultsV2(block_, &room, slots.data(), &complete) != 0) ++failures[id];
      // Both collectors can wake for the same result, as taken rises only after the collection.
      // The slower one then gets a room of 0 and waits again.
      if (room <= 0) continue;
      for (int i = 0; i < room; ++i) {
        // The alerts name frame -1, whose picture update fails, so each result must arrive without
        // alerts.
        if (slots[i]->camera_id != 1 || slots[i]->result.alert_num != 0) ++failures[id];
      }
      {
        std::lock_guard<std::mutex> lock(progress.mutex);
        progress.taken += room;
      }
      // Wakes the other collector, which may be waiting for the final count.
      progress.changed.notify_all();
      if (block_->ReleaseResults(block_, room, slots.data()) != 0) ++failures[id];
      delivered[id] += room;
    }
  };
  std::thread collector0(collect, 0);
  std::thread collector1(collect, 1);
  std::thread releaser([&] {
    NameThread("frame-release");
    // One frame given back for every result pumped, as the framework does.
    for (int i = 0; i < kThreadedResults; ++i) {
      {
        std::unique_lock<std::mutex> lock(progress.mutex);
        progress.changed.wait(lock, [&] { return progress.pumped > i; });
      }
      void* frame = nullptr;
      if (QVIVS_SDK_Osa_QueGet(adapter_->image_que, &frame, -1) != 0) return;
      static_cast<qvvis_pic_v2_tag*>(frame)->camera_id = 1;
      // Indexes from 1000 up stay clear of the results' own 0 to 199.
      static_cast<qvvis_pic_v2_tag*>(frame)->index = 1000 + i;
      text_adapter::TextReleaseImage(adapter_, &frame, 1);
    }
  });
  pump.join();
  collector0.join();
  collector1.join();
  releaser.join();

  EXPECT_EQ(failures, (std::vector<int>{0, 0}));
  EXPECT_EQ(delivered[0] + delivered[1], kThreadedResults);
  std::vector<void*> expected;
  for (auto& result : results) expected.push_back(result->tree.get());
  std::vector<void*> released = fake_.released_results;
  // The collectors release in no fixed order, so both lists are sorted. A result given back twice
  // stays in the list twice and still shows.
  std::sort(expected.begin(), expected.end());
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, expected) << "each result given back exactly once";
  EXPECT_EQ(frames.returned, kThreadedResults);
  // Full queues at the end mean that no slot and no image got lost on the way.
  EXPECT_EQ(QVIVS_SDK_Osa_QueGetCount(adapter_->idle_que), 8);
  EXPECT_EQ(ImageQueCount(), 8);
}

}  // namespace
}  // namespace vds_test
