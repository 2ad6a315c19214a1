/*
 * Checks the pool that lends output records to an engine's callers. A Queue allocates its records
 * from a container up front, FillOutputs puts one into the entry of each output map as a shared
 * pointer, and dropping the last reference clears the record and puts it back. Most tests use a
 * container that counts allocations, clears and frees, and two use MemOD to see real arrays and
 * capacities. The pools sit on SDK queues, so the fixture starts the SDK before a test makes a
 * pool and stops it after the test's local pools are gone.
 */
#include "containers/output_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "container_test_doubles.h"
#include "containers/mem_od.h"
#include "ox_test_fixture.h"
#include "qv_test/utility_log_capture.h"
#include "qv_test/watchdog.h"
#include "qvivs_sdk.h"
#include "util/record_capacity.h"

namespace {

using ox_test::CountedRecord;
using ox_test::CountingMem;
using ox_test::LogLine;

// Outputs of one call, each with its single stream entry.
std::vector<qvpipe::OperatorDataMap> PoolOutputs(size_t count) {
  std::vector<qvpipe::OperatorDataMap> outputs(count);
  // The index in the key lets a test see that FillOutputs replaces the value and leaves the key
  // alone.
  for (size_t i = 0; i < count; ++i) outputs[i]["node.out" + std::to_string(i)] = nullptr;
  return outputs;
}

// Needs an output with an entry whose record came from CountingMem: the pointer is stored as void,
// so the cast checks nothing.
CountedRecord* CountedOf(const qvpipe::OperatorDataMap& output) {
  return static_cast<CountedRecord*>(output.begin()->second.get());
}

// The capacity goes in through ReadParams, as it would from a configuration. The result is checked
// with EXPECT because ASSERT cannot be used in a function that returns a value.
std::shared_ptr<MemOD> OdWithCapacity(int32_t objects) {
  auto od = std::make_shared<MemOD>();
  rapidjson::Document params;
  params.Parse(("{\"obj_num\": " + std::to_string(objects) + "}").c_str());
  EXPECT_EQ(od->ReadParams(params), 0);
  return od;
}

class OutputPoolTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
  }
  void TearDown() override { EXPECT_EQ(QVIVS_SDK_DeInit(), 0); }

  // Shared with the pool, so a test can read the counters after the pool is gone, or give up its
  // own reference to see who else keeps the container alive.
  std::shared_ptr<CountingMem> counting_ = std::make_shared<CountingMem>();
};

TEST_F(OutputPoolTest, DepthThreeMakesThreeRecordsOnTheEngineQueue) {
  Queue pool(counting_, 3);
  ASSERT_TRUE(pool.IsValid());
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Info", "que len: 3\n"}}));
  EXPECT_EQ(counting_->allocated, 3);
  EXPECT_EQ(QVIVS_SDK_Osa_QueGetMaxCount(pool.que()), 3);
  // All records start out on the queue, so a fresh pool is full.
  EXPECT_EQ(QVIVS_SDK_Osa_QueGetCount(pool.que()), 3);
  // Must exist before the debug call, as it captures what that call prints.
  qv_test::UtilityLogCapture listing;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  ASSERT_EQ(QVIVS_SDK_Osa_QueDebug(pool.que(), &prm), 0);
  EXPECT_NE(listing.Text().find("RIR_UZ"), std::string::npos) << listing.Text();
}

TEST_F(OutputPoolTest, EachOutputGetsOneRecordInOrderAndDroppedOnesGoBack) {
  Queue pool(counting_, 4);
  std::vector<qvpipe::OperatorDataMap> outputs = PoolOutputs(3);
  ASSERT_EQ(pool.FillOutputs(outputs), 0);
  for (size_t i = 0; i < outputs.size(); ++i) {
    ASSERT_EQ(outputs[i].size(), 1u);
    EXPECT_EQ(outputs[i].begin()->first, "node.out" + std::to_string(i));
    ASSERT_NE(CountedOf(outputs[i]), nullptr);
    // Serials count from 1 in the order of allocation, so output 0 holding serial 1 shows that the
    // queue hands out its oldest record first.
    EXPECT_EQ(CountedOf(outputs[i])->serial, static_cast<int32_t>(i) + 1);
  }
  EXPECT_EQ(QVIVS_SDK_Osa_QueGetCount(pool.que()), 1);
  outputs.clear();
  EXPECT_EQ(QVIVS_SDK_Osa_QueGetCount(pool.que()), 4);
  EXPECT_EQ(counting_->cleared, 3);
  EXPECT_EQ(counting_->allocated, 4);  // nothing allocated per call
}

TEST_F(OutputPoolTest, WithEveryRecordHeldTheCallWaitsForOneToComeBackCleared) {
  Queue pool(counting_, 2);
  std::vector<qvpipe::OperatorDataMap> held = PoolOutputs(2);
  ASSERT_EQ(pool.FillOutputs(held), 0);
  // A mark that must be gone when the same record is lent again.
  CountedOf(held[1])->filled = 7;
  CountedRecord* released = CountedOf(held[1]);

  std::vector<qvpipe::OperatorDataMap> third = PoolOutputs(1);
  auto call = std::async(std::launch::async, [&] { return pool.FillOutputs(third); });
  // The timeout is the wanted result: both records are held, so the call has nothing to take and
  // has to block.
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "took a record while all were held";
  std::thread reader([&] { held[1].begin()->second.reset(); });
  reader.join();
  // The time limit turns a missed wake-up into a failure instead of a test that hangs.
  EXPECT_EQ(
      qv_test::FinishWithin(std::chrono::seconds(30), "blocked call", [&] { return call.get(); }),
      0);
  EXPECT_EQ(CountedOf(third[0]), released);
  EXPECT_EQ(released->filled, 0);
}

TEST_F(OutputPoolTest, AReleasedRecordComesBackWithCountsZeroAndItsArrays) {
  auto od = OdWithCapacity(4);
  Queue pool(od, 1);
  std::vector<qvpipe::OperatorDataMap> outputs = PoolOutputs(1);
  ASSERT_EQ(pool.FillOutputs(outputs), 0);
  auto* record = static_cast<qvpipe_output_od_t*>(outputs[0].begin()->second.get());
  qvpipe_od_object_t* objects = record->objects;
  record->num = 3;
  record->feat_count = 1;
  record->objects[2].coarse_type = 9;
  outputs[0].begin()->second.reset();  // the last reader drops it
  // With a depth of 1 there is just one record, so this call must lend the same one again.
  ASSERT_EQ(pool.FillOutputs(outputs), 0);
  auto* again = static_cast<qvpipe_output_od_t*>(outputs[0].begin()->second.get());
  EXPECT_EQ(again, record);
  EXPECT_EQ(again->num, 0);
  EXPECT_EQ(again->feat_count, 0);
  EXPECT_EQ(again->objects, objects);
  EXPECT_EQ(again->size, 128u);
  EXPECT_EQ(again->objects[3].size, 256u);
  OutputRecordCapacity capacity;
  ASSERT_TRUE(LookupRecordCapacity(again, &capacity));
  EXPECT_EQ(capacity.objects, 4);
}

TEST_F(OutputPoolTest, ReleasingWithoutARecordOrPoolIsOnlyLogged) {
  Queue pool(counting_, 1);
  TakeLines();
  // The text that %p gives for a pointer depends on the platform, so the expected line is
  // formatted the same way rather than written out.
  char expected[64];
  std::snprintf(expected, sizeof(expected), "ptr %p mem handle %p\n", nullptr,
                static_cast<void*>(&pool));
  Queue::ReleaseOutputBuffer(nullptr, &pool);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", expected}}));
  EXPECT_EQ(counting_->cleared, 0);
  EXPECT_EQ(QVIVS_SDK_Osa_QueGetCount(pool.que()), 1);
}

TEST_F(OutputPoolTest, ARecordThatCannotBeClearedLeavesTheCirculationButIsFreed) {
  {
    Queue pool(counting_, 2);
    std::vector<qvpipe::OperatorDataMap> outputs = PoolOutputs(1);
    ASSERT_EQ(pool.FillOutputs(outputs), 0);
    TakeLines();
    counting_->fail_clear = true;
    outputs.clear();
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "clear output ptr failed!\n"}}));
    // Of two records one was lent and could not be cleared, so only the other is on the queue. The
    // failed one must not be lent again with old contents.
    EXPECT_EQ(QVIVS_SDK_Osa_QueGetCount(pool.que()), 1);
    EXPECT_EQ(counting_->freed, 0);
  }
  // Both records are freed once the pool is gone, the one left out of circulation included.
  EXPECT_EQ(counting_->freed, 2);
}

TEST_F(OutputPoolTest, ARecordHeldPastThePoolIsFreedWhenDropped) {
  std::vector<qvpipe::OperatorDataMap> outputs = PoolOutputs(1);
  std::weak_ptr<CountingMem> container = counting_;
  {
    auto pool = std::make_unique<Queue>(counting_, 3);
    ASSERT_EQ(pool->FillOutputs(outputs), 0);
    counting_.reset();  // the engine's container goes with the pool
    pool.reset();
    // Three records less the held one makes two freed with the pool. The held record must keep the
    // container alive, since its release still needs FreeMem.
    ASSERT_FALSE(container.expired()) << "the held record still needs its container";
    EXPECT_EQ(container.lock()->freed, 2);
  }
  auto* held = CountedOf(outputs[0]);
  held->filled = 5;  // still the reader's to use
  // Keeps the container for the moment the last record goes, so that its counter can still be
  // read. Once this reference is dropped too, nothing may hold it.
  std::shared_ptr<CountingMem> watch = container.lock();
  outputs.clear();
  EXPECT_EQ(watch->freed, 3);
  watch.reset();
  EXPECT_TRUE(container.expired());
}

TEST_F(OutputPoolTest, APoolWithoutAQueueRefusesCalls) {
  Queue pool(counting_, 0);
  EXPECT_FALSE(pool.IsValid());
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "create output que failed! depth 0\n"}}));
  std::vector<qvpipe::OperatorDataMap> outputs = PoolOutputs(1);
  EXPECT_EQ(pool.FillOutputs(outputs), -1);
  // A refused call leaves the entry null, so a caller must look at the result before it reads the
  // record.
  EXPECT_EQ(outputs[0].begin()->second, nullptr);
  EXPECT_EQ(counting_->allocated, 0);
}

TEST_F(OutputPoolTest, CapacitiesAreKnownWhileTheRecordLives) {
  auto od = OdWithCapacity(6);
  void* record = od->AllocMem();
  OutputRecordCapacity capacity;
  ASSERT_TRUE(LookupRecordCapacity(record, &capacity));
  EXPECT_EQ(capacity.objects, 6);
  EXPECT_EQ(capacity.points, 0);
  ASSERT_EQ(od->FreeMem(record), 0);
  EXPECT_FALSE(LookupRecordCapacity(record, &capacity));
}

// Readers on other threads drop records while the engine keeps taking them.
TEST_F(OutputPoolTest, RecordsDroppedOnFourThreadsWhileTheEngineTakesThem) {
  Queue pool(counting_, 4);
  constexpr int kCalls = 400;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<void>> handed;
  bool done = false;
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      for (;;) {
        std::shared_ptr<void> record;
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return done || !handed.empty(); });
          // Reached with an empty list only after done was set. Readers therefore empty the list
          // before they stop, and no record stays behind.
          if (handed.empty()) return;
          record = std::move(handed.back());
          handed.pop_back();
        }
        // Needs no lock: the record was moved out of the list, so this thread is its only holder.
        static_cast<CountedRecord*>(record.get())->filled += 1;
        record.reset();  // back to the pool on this thread
      }
    });
  }
  qv_test::FinishWithin(std::chrono::seconds(20), "engine calls", [&] {
    for (int call = 0; call < kCalls; ++call) {
      std::vector<qvpipe::OperatorDataMap> outputs = PoolOutputs(1);
      // Called without the mutex. The call may wait for a record, and readers need the mutex to
      // pick up the ones they are to release, so holding it here could block both sides for good.
      ASSERT_EQ(pool.FillOutputs(outputs), 0);
      // A reader had added 1 to it, so a zero shows that the record was cleared before it was lent
      // again.
      EXPECT_EQ(CountedOf(outputs[0])->filled, 0);
      std::lock_guard<std::mutex> lock(mutex);
      // Moved, not copied: the reader must hold the last reference, or its reset would not return
      // the record.
      handed.push_back(std::move(outputs[0].begin()->second));
      changed.notify_one();
    }
  });
  {
    // Set under the mutex, so that a reader cannot test the condition, miss the change and then
    // sleep through the notification.
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    changed.notify_all();
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(QVIVS_SDK_Osa_QueGetCount(pool.que()), 4);
  EXPECT_EQ(counting_->cleared, kCalls);
}

}  // namespace
