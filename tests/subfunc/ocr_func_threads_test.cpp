// "od_filter" records released on other threads: the pool's back-pressure
// and records dropped while the operator processes, answers commands and is
// destroyed.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "qv_test/wait.h"
#include "qv_test/watchdog.h"
#include "records/qvpipe_depend_version.h"
#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::RecordingSubfunc;
using DataMaps = std::vector<qvpipe::OperatorDataMap>;

DataMaps OneOutputEach(size_t frames) {
  DataMaps maps(frames);
  for (auto& map : maps) map["filter.func_out"] = nullptr;
  return maps;
}

// Batches of output maps handed to a thread that drops them.
class Dropper {
 public:
  Dropper() : thread_([this] { Loop(); }) {}
  ~Dropper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Hand(DataMaps maps) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batches_.push_back(std::move(maps));
    }
    changed_.notify_all();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || !batches_.empty(); });
      if (batches_.empty()) return;
      DataMaps maps = std::move(batches_.front());
      batches_.pop_front();
      lock.unlock();
      // Downstream readers use the record up to their last drop.
      for (auto& map : maps) {
        for (auto& entry : map) static_cast<uint8_t*>(entry.second.get())[1] = 1;
      }
      maps.clear();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<DataMaps> batches_;
  bool stop_ = false;
  std::thread thread_;
};

// Depth 2, every record kept downstream: a third frame waits in process
// until another thread drops one.
TEST_F(SubfuncTest, ThirdFrameWaitsForARecordDroppedElsewhere) {
  void* handle = Create(2);
  ASSERT_NE(handle, nullptr);
  DataMaps first_inputs(2);
  DataMaps kept = OneOutputEach(2);
  ASSERT_EQ(ocr_func_process(handle, &first_inputs, &kept), 0);
  EXPECT_EQ(QueueCount(handle), 0);
  DataMaps inputs(1);
  DataMaps outputs = OneOutputEach(1);
  std::future<int32_t> processed =
      std::async(std::launch::async, [&] { return ocr_func_process(handle, &inputs, &outputs); });
  // Both records are out; the third frame cannot have one.
  EXPECT_EQ(processed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(RecordingSubfunc::Snapshot().run_calls, 1);
  void* first = kept[0]["filter.func_out"].get();
  ASSERT_NE(first, nullptr);
  kept[0].clear();
  EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(5), "third frame",
                                  [&] { return processed.get(); }),
            0);
  EXPECT_EQ(outputs[0]["filter.func_out"].get(), first);
  EXPECT_EQ(RecordingSubfunc::Snapshot().run_frames, (std::vector<size_t>{2, 1}));
  kept.clear();
  outputs.clear();
  EXPECT_EQ(QueueCount(handle), 2);
  EXPECT_EQ(ocr_func_destroy(handle), 0);
}

// Batches around the pool's depth with records of an earlier call still held
// downstream. A batch within the pool waits at most until downstream drops
// what it holds; a larger one holds every record it could wait for, so it
// is refused at once (never a wait that cannot end) and takes nothing.
TEST_F(SubfuncTest, BatchesAroundThePoolDepth) {
  constexpr int kDepth = 3;
  for (const int held : {0, 1, kDepth - 1}) {
    for (const int batch : {kDepth - 1, kDepth, kDepth + 1}) {
      SCOPED_TRACE(testing::Message() << "batch " << batch << ", held " << held);
      RecordingSubfunc::Reset();
      void* handle = Create(kDepth);
      ASSERT_NE(handle, nullptr);
      DataMaps held_inputs(static_cast<size_t>(held));
      DataMaps kept = OneOutputEach(static_cast<size_t>(held));
      ASSERT_EQ(ocr_func_process(handle, &held_inputs, &kept), 0);
      log_.Clear();
      DataMaps inputs(static_cast<size_t>(batch));
      DataMaps outputs = OneOutputEach(static_cast<size_t>(batch));
      if (batch > kDepth) {
        EXPECT_EQ(
            qv_test::FinishWithin(std::chrono::seconds(5), "oversized batch",
                                  [&] { return ocr_func_process(handle, &inputs, &outputs); }),
            -1);
        EXPECT_EQ(Lines(),
                  (std::vector<LogLine>{
                      {"Error", "ocr_func process: batch of 4 frames, pool of 3 records!\n"}}));
        EXPECT_EQ(QueueCount(handle), kDepth - held);
        EXPECT_EQ(outputs[0]["filter.func_out"], nullptr);
        // Only the earlier call ran.
        EXPECT_EQ(RecordingSubfunc::Snapshot().run_calls, 1);
      } else {
        std::future<int32_t> processed = std::async(
            std::launch::async, [&] { return ocr_func_process(handle, &inputs, &outputs); });
        // Downstream is done with the earlier frames.
        kept.clear();
        EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(5), "batch within the pool",
                                        [&] { return processed.get(); }),
                  0);
        EXPECT_TRUE(Lines().empty());
        EXPECT_EQ(QueueCount(handle), kDepth - batch);
      }
      kept.clear();
      outputs.clear();
      EXPECT_EQ(QueueCount(handle), kDepth);
      EXPECT_EQ(ocr_func_destroy(handle), 0);
    }
  }
}

// Process and control on this thread while another drops the records.
TEST_F(SubfuncTest, RecordsDroppedElsewhereWhileProcessingAndControlling) {
  RecordingSubfunc::Script().control_result = 3;
  void* handle = Create(4);
  ASSERT_NE(handle, nullptr);
  constexpr int kBatches = 200;
  {
    Dropper dropper;
    for (int batch = 0; batch < kBatches; ++batch) {
      DataMaps inputs(2);
      DataMaps outputs = OneOutputEach(2);
      ASSERT_EQ(ocr_func_process(handle, &inputs, &outputs), 0);
      // Sub-functions write their records; the dropper's thread reads none.
      static_cast<uint8_t*>(outputs[0]["filter.func_out"].get())[0] = static_cast<uint8_t>(batch);
      dropper.Hand(std::move(outputs));
      qvpipe_depend_version_tag version{};
      ASSERT_EQ(ocr_func_control(handle, QVPIPE_CMD_COMM_GET_DEPEND_VERSION, &version), 0);
      ASSERT_EQ(ocr_func_control(handle, 4008, nullptr), 3);
    }
  }
  EXPECT_EQ(QueueCount(handle), 4);
  EXPECT_EQ(RecordingSubfunc::Snapshot().run_calls, kBatches);
  EXPECT_EQ(ocr_func_destroy(handle), 0);
}

// Destroyed while another thread still holds and drops records: the last
// record home frees the pool there.
TEST_F(SubfuncTest, PoolFreedOnTheThreadThatDropsTheLastRecord) {
  void* handle = Create(3);
  ASSERT_NE(handle, nullptr);
  {
    Dropper dropper;
    for (int batch = 0; batch < 20; ++batch) {
      DataMaps inputs(3);
      DataMaps outputs = OneOutputEach(3);
      ASSERT_EQ(ocr_func_process(handle, &inputs, &outputs), 0);
      if (batch == 19) {
        EXPECT_EQ(ocr_func_destroy(handle), 0);
        // This batch's records are still out: nothing is freed yet.
        EXPECT_TRUE(RecordingSubfunc::Snapshot().released.empty());
      }
      dropper.Hand(std::move(outputs));
    }
  }
  const qv_test::SubfuncJournal journal = RecordingSubfunc::Snapshot();
  EXPECT_EQ(journal.destroyed, 1);
  EXPECT_EQ(journal.released.size(), 3u);
}

}  // namespace
}  // namespace subfunc_test
