/*
 * Exercises the result operator through its table of function pointers, from init and create
 * through control and process to destroy. Create reserves a fixed number of result slots; a
 * processed picture yields an owning pointer to one of them, and dropping that pointer frees the
 * texts, objects and alerts hung on the slot and puts the slot back in the pool. Leaks are found
 * by comparing the memory in use with the level of the bare pool, where -1 means that no block is
 * live. Log texts are compared literally, odd spellings included, so rewording a message breaks
 * tests here.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <regex>

#include "qv_test/watchdog.h"
#include "records/qvpipe_depend_version.h"
#include "result_op_fixture.h"

namespace vds_test {
namespace {

using text_recognition_result::ResultHndl;

TEST_F(TextResultOpTest, TableHoldsSixEntriesThenTenNulls) {
  SetMask(kResultLogAll);
  EXPECT_NE(ops_.init, nullptr);
  EXPECT_NE(ops_.create, nullptr);
  EXPECT_NE(ops_.control, nullptr);
  EXPECT_NE(ops_.process, nullptr);
  EXPECT_NE(ops_.destroy, nullptr);
  // ASSERT rather than EXPECT, because this pointer is called below and a null one would crash the
  // run instead of failing the test.
  ASSERT_NE(ops_.deinit, nullptr);
  for (void* entry : ops_.reserved) EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(ops_.deinit(), 0);
  EXPECT_EQ(ops_.init(), 0);
  // The deinit and init calls above leave one record between them, the build stamp.
  ASSERT_EQ(Texts().size(), 1u);
  // The stamp has the shape of __DATE__ and __TIME__. A day below ten is padded with a space, so
  // day 5 arrives as a space and a 5, which is why the first day character may be a space.
  EXPECT_TRUE(std::regex_match(
      Texts()[0], std::regex(" integration_op_resut compiled at: [A-Z][a-z]{2} [ 0-9]\\d \\d{4} "
                             "\\d{2}:\\d{2}:\\d{2}\n")))
      << Texts()[0];
}

TEST_F(TextResultOpTest, CreateMakesOneSlotPerFrameInAddressOrder) {
  SetMask(kResultLogAll);
  ResultHndl* op = Create(2);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" Create operator integration_op_result\n"}));
  EXPECT_EQ(op->depth, 2);
  EXPECT_EQ(FreeSlots(), 2);
  EXPECT_EQ(QVIVS_SDK_Osa_QueGetMaxCount(op->que_hndl_result_), 2);
  // The bytes in use must cover both slot records and may exceed them by less than 64, so any
  // further allocation of 64 bytes or more shows up here.
  const auto slot_block = static_cast<int64_t>(2 * sizeof(qvivs_detect_result_tag));
  EXPECT_GE(pool_bytes_, slot_block);
  EXPECT_LT(pool_bytes_, slot_block + 64);
  // Taking both slots straight from the pool shows its order: the first pointer is the start of
  // the slot array, the second lies exactly one record further.
  auto first = text_recognition_result::TextRecognition_GetResultPtr(op);
  auto second = text_recognition_result::TextRecognition_GetResultPtr(op);
  EXPECT_EQ(first.get(), op->slots);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(second.get()),
            reinterpret_cast<uint8_t*>(first.get()) + sizeof(qvivs_detect_result_tag));
}

TEST_F(TextResultOpTest, CreateRefusesADepthBelowOne) {
  for (int32_t depth : {0, -1, INT32_MIN}) {
    log().Clear();
    qvpipe_create_base_tag base;
    std::memset(&base, 0, sizeof(base));
    base.max_frame_depth = depth;
    // The handle starts as a recognisable non-null address, so a failing create that writes
    // anything to it, even null, is noticed.
    void* handle = &base;
    EXPECT_NE(ops_.create(&handle, &base), 0) << depth;
    EXPECT_EQ(handle, &base) << depth;
    EXPECT_EQ(Texts(), (std::vector<std::string>{" ERROR ret: -1\n"})) << depth;
    EXPECT_EQ(ResultMemInUse(), -1) << depth;
  }
}

TEST_F(TextResultOpTest, CreateRefusesNullArguments) {
  qvpipe_create_base_tag base;
  std::memset(&base, 0, sizeof(base));
  base.max_frame_depth = 1;
  void* handle = nullptr;
  EXPECT_EQ(ops_.create(&handle, nullptr), -1);
  EXPECT_EQ(ops_.create(nullptr, &base), -1);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(Texts(), std::vector<std::string>(2, " invalid parameter(null pointer).\n"));
}

// Without the utility SDK the pool's queue cannot be made: nothing is kept.
TEST(TextResultOpNoSdkTest, CreateFailsAndStoresNoHandle) {
  // This test stands outside the fixture, so it sets up the log levels and the capture itself;
  // both must exist before create runs or its error line would be missed.
  qv_test::ScopedPipeLogConfig config("business", qv_test::BarePipePrefix(kResultLogErrorWarn));
  qv_test::PipeLogCapture log;
  qvpipe::OperatorFunc ops{};
  text_recognition_result::text_recognition_result_get_ops(&ops);
  qvpipe_create_base_tag base;
  std::memset(&base, 0, sizeof(base));
  base.max_frame_depth = 2;
  void* handle = &base;
  EXPECT_NE(ops.create(&handle, &base), 0);
  EXPECT_EQ(handle, &base);
  bool logged = false;
  // The failed queue creation may log lines of its own, so the expected line is searched for among
  // the records instead of comparing the whole list.
  for (const std::string& text : log.Texts()) logged |= text == " ERROR ret: -1\n";
  EXPECT_TRUE(logged);
}

TEST_F(TextResultOpTest, DependencyQueryNamesTheFiveRecordInterfaces) {
  SetMask(kResultLogAll);
  qvpipe_depend_version_tag answer;
  std::memset(&answer, 0, sizeof(answer));
  // The handle is null on purpose: the query must be answered without an operator having been
  // created.
  EXPECT_EQ(ops_.control(nullptr, QVPIPE_CMD_COMM_GET_DEPEND_VERSION, &answer), 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"  cmd: 18\n"}));
  EXPECT_EQ(answer.header_id, 9u);
  EXPECT_EQ(answer.version, 0u);
  ASSERT_EQ(answer.entry_count, 5);
  ASSERT_NE(answer.entries, nullptr);
  // Category id, then the four version bytes as they lie in memory.
  const uint8_t expected[5][8] = {{1, 0, 0, 0, 0, 0, 1, 9},
                                  {3, 0, 0, 0, 0, 0, 3, 8},
                                  {10, 0, 0, 0, 0, 0, 2, 7},
                                  {23, 0, 0, 0, 0, 0, 0, 6},
                                  {7, 0, 0, 0, 0, 0, 0, 8}};
  // Comparing 40 raw bytes pins the layout as well as the values. The id is a little-endian 32-bit
  // number, so 10, 0, 0, 0 reads as 10.
  EXPECT_EQ(std::memcmp(answer.entries, expected, sizeof(expected)), 0);
  for (uint8_t byte : answer.reserved0) EXPECT_EQ(byte, 0);
  for (uint8_t byte : answer.reserved1) EXPECT_EQ(byte, 0);
}

TEST_F(TextResultOpTest, OtherControlCodesLeaveThePayloadAlone) {
  for (int32_t cmd : {1, 2, 5, 0x8018}) {
    uint8_t payload[128];
    // A non-zero fill makes a stray write of zeros visible too; a cleared buffer would hide it.
    std::memset(payload, 0xAB, sizeof(payload));
    EXPECT_EQ(ops_.control(nullptr, cmd, payload), 0) << cmd;
    for (uint8_t byte : payload) ASSERT_EQ(byte, 0xAB) << cmd;
  }
  EXPECT_TRUE(Texts().empty());
}

TEST_F(TextResultOpTest, DependencyQueryWithoutARecordFails) {
  EXPECT_EQ(ops_.control(nullptr, QVPIPE_CMD_COMM_GET_DEPEND_VERSION, nullptr), -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" QVPIPE_CMD_COMM_GET_DEPEND_VERSION fail.\n"}));
}

// With every slot held downstream the next picture waits, and goes on with
// the slot released first, cleared.
TEST_F(TextResultOpTest, ProcessWaitsForAReleasedSlotWhenThePoolIsEmpty) {
  Create(2);
  auto first = Run({});
  auto second = Run({});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(FreeSlots(), 0);
  qvivs_detect_result_tag* released = second.get();
  // The slot is dirtied before its release, so the zeros checked at the end prove that it was
  // cleared for reuse and not merely never written.
  std::memset(released->reserved1, 0x5A, sizeof(released->reserved1));
  released->camera_id = 77;

  auto third = qv_test::FinishWithin(std::chrono::seconds(30), "pool wait", [&] {
    auto waiting = std::async(std::launch::async, [&] { return Run({}); });
    // The warning tells that the picture has found the queue empty. Only after it does the 20 ms
    // timeout show a blocked call and not a thread that is slow to start.
    EXPECT_TRUE(log().WaitForCount(1));
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    // The first result is still held, so this slot is the one the waiting picture can get.
    second.reset();
    return waiting.get();
  });
  EXPECT_EQ(Texts(), (std::vector<std::string>{" vds text result que is empty!\n"}));
  ASSERT_EQ(third.get(), released);
  EXPECT_EQ(third->size, 156u);
  EXPECT_EQ(third->camera_id, 0);
  for (uint8_t byte : third->reserved1) ASSERT_EQ(byte, 0);
}

// A host that keeps every slot makes picture after picture meet the empty
// result queue: the warning comes once, not once a picture.
TEST_F(TextResultOpTest, EmptyResultQueueWarningIsNotRepeatedForEveryPicture) {
  Create(1);
  auto held = Run({});
  ASSERT_NE(held, nullptr);
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    // Each round starts with the only slot in held, releases it under the waiting picture and
    // stores it in held again, so all 8 rounds meet an empty queue.
    held = qv_test::FinishWithin(std::chrono::seconds(30), "pool wait", [&] {
      auto waiting = std::async(std::launch::async, [&] { return Run({}); });
      // Long enough for the waiting picture to find the queue empty.
      EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
      held.reset();
      return waiting.get();
    });
    ASSERT_NE(held, nullptr);
  }
  size_t warnings = 0;
  for (const std::string& text : Texts()) {
    if (text.find("vds text result que is empty!") != std::string::npos) ++warnings;
  }
  // The first, and one more at most if the rounds took over a second.
  EXPECT_GE(warnings, 1u);
  EXPECT_LE(warnings, 2u);
}

// Events make alerts whose objects own text records and their texts: the
// release gives all of it back and the slot returns to the pool.
TEST_F(TextResultOpTest, ReleaseFreesTextsObjectsAndAlerts) {
  Create(1);
  qvpipe_event_t* events = build_.Events(2);
  for (int e = 0; e < 2; ++e) {
    events->events[e].obj->attr_array[0] = build_.Text("ABC");
    // The second text is empty but still counts as an attribute, so attr_num stays 2 in the
    // result.
    events->events[e].obj->attr_array[1] = build_.Text("");
    events->events[e].obj->attr_num = 2;
  }
  auto result = Run({{"tba.tba_out", ResultInputBuilder::Entry(events)}});
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->alert_num, 2);
  ASSERT_EQ(result->alert_ptr[1].obj->attr_num, 2);
  // More bytes than the bare pool means that the alerts live in blocks of their own, which makes
  // the equality after the reset a real proof of their release.
  EXPECT_GT(ResultMemInUse(), pool_bytes_);
  qvivs_detect_result_tag* slot = result.get();
  result.reset();
  EXPECT_EQ(ResultMemInUse(), pool_bytes_);
  EXPECT_EQ(FreeSlots(), 1);

  auto again = Run({});
  // With a depth of 1 the same slot has to come back, so the null alert_ptr shows that no pointer
  // to the freed alerts survives in it.
  ASSERT_EQ(again.get(), slot);
  EXPECT_EQ(again->alert_num, 0);
  EXPECT_EQ(again->alert_ptr, nullptr);
}

TEST_F(TextResultOpTest, DestroyAfterEveryReleaseLeavesNoLiveBlock) {
  Create(2);
  auto result = Run(
      {{"det.od_out", ResultInputBuilder::Entry(build_.Od({build_.OdObject(1, 2, 3, 4, 1, 0)}))}});
  result.reset();
  SetMask(kResultLogAll);
  EXPECT_EQ(ops_.destroy(handle_), 0);
  handle_ = nullptr;
  EXPECT_EQ(Texts(), (std::vector<std::string>{" Delete operator integration_op_textResult.\n"}));
  EXPECT_EQ(ResultMemInUse(), -1);
}

// A result still held when the operator goes keeps the pool alive; its
// release then takes the pool down.
TEST_F(TextResultOpTest, ResultHeldPastDestroyStaysValidUntilReleased) {
  Create(2);
  auto result = Run(
      {{"det.od_out", ResultInputBuilder::Entry(build_.Od({build_.OdObject(1, 2, 3, 4, 80, 0)}))}});
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(ops_.destroy(handle_), 0);
  handle_ = nullptr;
  EXPECT_GT(ResultMemInUse(), pool_bytes_);
  ASSERT_EQ(result->obj_num, 1);
  // The 80 given to OdObject comes out as 92: the operator translates the value and does not copy
  // it.
  EXPECT_EQ(result->obj_ptr[0].obj_type, 92);
  // This release runs after the operator is gone, so it can rely only on what the result itself
  // keeps alive.
  result.reset();
  EXPECT_EQ(ResultMemInUse(), -1);
}

}  // namespace
}  // namespace vds_test
