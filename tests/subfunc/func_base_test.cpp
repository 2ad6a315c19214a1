// The sub-function base: its default record and its batch loop.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "records/qvpipe_payload_records.h"
#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::RecordingSubfunc;
using DataMaps = std::vector<qvpipe::OperatorDataMap>;

bool AllZero(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The record's bytes apart from its item buffer slot are zero, and so is
// the whole buffer.
void ExpectZeroedRecord(void* record) {
  const auto* output = static_cast<const qvpipe_output_func_ocr_t*>(record);
  // The slot splits the record in two, so the non-zero pointer inside it does not fail the byte
  // check of what lies before and after.
  const size_t slot = offsetof(qvpipe_output_func_ocr_t, objects_slot);
  EXPECT_TRUE(AllZero(output, slot));
  const auto* bytes = static_cast<const uint8_t*>(record);
  // The slot takes 8 bytes whatever the pointer size, and the remaining length subtracts both the
  // slot's offset and those 8 bytes.
  EXPECT_TRUE(AllZero(bytes + slot + 8, FuncBase::kDefaultRecordSize - slot - 8));
  // A 4-byte pointer fills only the first half of the slot, so the other half has to be zero too.
  if (sizeof(void*) == 4) {
    EXPECT_TRUE(AllZero(bytes + slot + 4, 4));
  }
  // Fatal, because the next check reads through the pointer.
  ASSERT_NE(output->objects, nullptr);
  EXPECT_TRUE(AllZero(output->objects, FuncBase::kDefaultItemBufferSize));
}

// Output maps holding one record each under two names, not owning it.
DataMaps MapsOver(const std::vector<void*>& records) {
  DataMaps maps(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    // The empty deleter leaves each record to the test, which still has to free it with
    // ReleaseOutputMem. Both names share the one pointer, so they lead to the same record.
    std::shared_ptr<void> held(records[i], [](void*) {});
    maps[i]["node.func_out"] = held;
    maps[i]["node.od_out"] = held;
  }
  return maps;
}

TEST_F(SubfuncTest, DefaultRecordIsZeroedWithItsItemBufferAtOffsetEight) {
  FuncBase base;
  void* record = base.AllocOutputMem();
  ASSERT_NE(record, nullptr);
  ExpectZeroedRecord(record);
  // Freed whole (the leak check of the sanitizer build sees both blocks).
  EXPECT_EQ(base.ReleaseOutputMem(record), 0);
  // Releasing null is accepted and gives the same 0 as a real release.
  EXPECT_EQ(base.ReleaseOutputMem(nullptr), 0);
}

TEST_F(SubfuncTest, BaseThatOverridesNothingRunsEveryBatchAndLeavesRecordsZeroed) {
  FuncBase base;
  EXPECT_EQ(base.ReadConfig(R"({"alg_params": {"x": 1}})"), 0);
  EXPECT_EQ(base.SetCreateParams(nullptr), 0);
  EXPECT_EQ(base.Control(4008, nullptr), 0);
  std::vector<void*> records = {base.AllocOutputMem(), base.AllocOutputMem(),
                                base.AllocOutputMem()};
  DataMaps inputs(3);
  // Only the middle frame has an input, so the batch mixes empty and filled input maps.
  inputs[1]["det.od_out"] = std::make_shared<int>(5);
  DataMaps outputs = MapsOver(records);
  EXPECT_EQ(base.Run(inputs, outputs), 0);
  // A batch without frames also has to succeed.
  DataMaps no_inputs;
  DataMaps no_outputs;
  EXPECT_EQ(base.Run(no_inputs, no_outputs), 0);
  for (void* record : records) {
    ExpectZeroedRecord(record);
    base.ReleaseOutputMem(record);
  }
  EXPECT_TRUE(Lines().empty());
}

struct RunCase {
  const char* name;
  std::vector<int> process_results;
  size_t frames;
  int expected;
  // Counts the failing frame as well: {0, -2, 0} gives two calls, and the third frame is not
  // reached.
  int processed;
  size_t error_lines;
};

class FuncBaseRunTest : public SubfuncTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(FuncBaseRunTest, FirstFailingFrameEndsTheBatchWithItsCode) {
  const RunCase& c = GetParam();
  RecordingSubfunc::Script().process_results = c.process_results;
  RecordingSubfunc func;
  // One slot per frame, so the empty batch allocates nothing and both map lists are empty.
  std::vector<void*> records(c.frames, nullptr);
  for (void*& record : records) record = func.AllocOutputMem();
  DataMaps inputs(c.frames);
  DataMaps outputs = MapsOver(records);
  EXPECT_EQ(func.Run(inputs, outputs), c.expected);
  const qv_test::SubfuncJournal journal = RecordingSubfunc::Snapshot();
  EXPECT_EQ(journal.process_calls, c.processed);
  // Each frame got its own output map.
  ASSERT_EQ(journal.frame_records.size(), static_cast<size_t>(c.processed));
  for (int i = 0; i < c.processed; ++i) EXPECT_EQ(journal.frame_records[i], records[i]) << i;
  // Builds `error_lines` copies of the same line: 0 gives an empty list, 1 a single error for the
  // whole batch.
  EXPECT_EQ(Lines(), std::vector<LogLine>(c.error_lines, LogLine{"Error", "process error!\n"}));
  for (void* record : records) func.ReleaseOutputMem(record);
}

// The failing codes are both positive and negative, so any non-zero result has to end the batch,
// not just a negative one. EmptyBatch scripts -2 but has no frame to use it on, so it expects 0.
INSTANTIATE_TEST_SUITE_P(Batches, FuncBaseRunTest,
                         ::testing::Values(RunCase{"AllFramesPass", {0, 0, 0}, 3, 0, 3, 0},
                                           RunCase{"SecondFails", {0, -2, 0}, 3, -2, 2, 1},
                                           RunCase{"FirstFails", {5, 0}, 2, 5, 1, 1},
                                           RunCase{"LastFails", {0, 0, -7}, 3, -7, 3, 1},
                                           RunCase{"EmptyBatch", {-2}, 0, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace subfunc_test
