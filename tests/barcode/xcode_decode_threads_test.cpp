/*
 * Checks that output records of the barcode module may be dropped on a thread other than the one
 * that calls process. The fixture's recording handle is created with two records, and a record
 * reaches the test through the shared pointer in the "oc_out" output. Dropping the last reference
 * gives a record back, so the tests control which references are left and read the fixture's trace
 * counters for the outcome.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "barcode_module_fixture.h"
#include "qv_test/watchdog.h"

namespace barcode_test {
namespace {

// With every record held downstream the next frame waits for one, and
// takes the one another thread drops.
TEST_F(BarcodeModuleTest, NextFrameWaitsUntilAnotherThreadDropsARecord) {
  void* handle = CreateRecording(2);
  std::vector<std::shared_ptr<void>> held;
  for (int frame = 0; frame < 2; ++frame) {
    std::vector<qvpipe::OperatorDataMap> inputs(1);
    std::vector<qvpipe::OperatorDataMap> outputs(1);
    outputs[0]["oc_out"] = nullptr;
    ASSERT_EQ(BarcodeOps().process(handle, &inputs, &outputs), 0);
    held.push_back(outputs[0]["oc_out"]);
  }
  std::vector<qvpipe::OperatorDataMap> inputs(1);
  std::vector<qvpipe::OperatorDataMap> outputs(1);
  outputs[0]["oc_out"] = nullptr;
  std::future<int32_t> third = std::async(
      std::launch::async, [&] { return BarcodeOps().process(handle, &inputs, &outputs); });
  // Still waiting: no record is free.
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The address is taken before the reset because held[1] is null afterwards. It is only compared,
  // to show that the third frame got this very record.
  void* dropped = held[1].get();
  std::thread downstream([&held] { held[1].reset(); });
  EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(5), "the waiting frame",
                                  [&third] { return third.get(); }),
            0);
  downstream.join();
  EXPECT_EQ(outputs[0]["oc_out"].get(), dropped);
  outputs.clear();
  held.clear();
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);
  EXPECT_EQ(TraceSnapshot().live_records, 0);
}

// A record held at destroy and dropped on another thread frees the pool
// there.
TEST_F(BarcodeModuleTest, RecordDroppedOnAnotherThreadAfterDestroyFreesThePool) {
  void* handle = CreateRecording(2);
  std::vector<qvpipe::OperatorDataMap> inputs(1);
  std::vector<qvpipe::OperatorDataMap> outputs(1);
  outputs[0]["oc_out"] = nullptr;
  ASSERT_EQ(BarcodeOps().process(handle, &inputs, &outputs), 0);
  std::shared_ptr<void> held = outputs[0]["oc_out"];
  // The map holds a second reference. With it gone, held is the test's only one, and it alone
  // keeps the decoder alive past destroy.
  outputs.clear();
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);
  EXPECT_EQ(TraceSnapshot().live_decoders, 1);
  std::thread downstream([&held] { held.reset(); });
  downstream.join();
  const RecordingTrace trace = TraceSnapshot();
  EXPECT_EQ(trace.live_decoders, 0);
  EXPECT_EQ(trace.live_records, 0);
}

}  // namespace
}  // namespace barcode_test
