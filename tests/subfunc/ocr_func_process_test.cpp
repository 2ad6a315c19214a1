// Batches through "od_filter" operators: one pooled record per frame,
// shared by the frame's outputs and put back by its last holder.
#include <memory>
#include <vector>

#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::RecordingSubfunc;
using DataMaps = std::vector<qvpipe::OperatorDataMap>;

// Output maps as the calculator hands them in: the node's declared names,
// no values yet.
DataMaps DeclaredOutputs(size_t frames, std::vector<std::string> names) {
  DataMaps maps(frames);
  for (auto& map : maps) {
    // The key alone declares an output; process fills the null value with the frame's record.
    for (const std::string& name : names) map[name] = nullptr;
  }
  return maps;
}

TEST_F(SubfuncTest, FrameOutputsShareOneRecordThatReturnsWithTheLastCopy) {
  void* handle = Create(4);
  ASSERT_NE(handle, nullptr);
  // Drops what creation logged, so the check for empty lines below covers process alone.
  log_.Clear();
  DataMaps inputs(1);
  DataMaps outputs = DeclaredOutputs(1, {"filter.func_out", "filter.od_out", "filter.oc_out"});
  EXPECT_EQ(ocr_func_process(handle, &inputs, &outputs), 0);
  void* record = outputs[0]["filter.func_out"].get();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(outputs[0]["filter.od_out"].get(), record);
  EXPECT_EQ(outputs[0]["filter.oc_out"].get(), record);
  EXPECT_EQ(RecordingSubfunc::Snapshot().frame_records, std::vector<void*>{record});
  // One record is out for three outputs: 4 - 1 = 3.
  EXPECT_EQ(QueueCount(handle), 3);
  std::shared_ptr<void> last = outputs[0]["filter.oc_out"];
  // Two of the three names and the map's copy of the third go here, but the copy in last still
  // keeps the record out.
  outputs.clear();
  EXPECT_EQ(QueueCount(handle), 3);
  last.reset();
  EXPECT_EQ(QueueCount(handle), 4);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(ocr_func_destroy(handle), 0);
}

TEST_F(SubfuncTest, BatchGivesEachFrameItsOwnRecordAndReturnsRunsResult) {
  // One scripted result per frame; the failure of the third is expected as the result of the whole
  // call.
  RecordingSubfunc::Script().process_results = {0, 0, -2};
  void* handle = Create(4);
  ASSERT_NE(handle, nullptr);
  log_.Clear();
  DataMaps inputs(3);
  DataMaps outputs = DeclaredOutputs(3, {"filter.func_out"});
  EXPECT_EQ(ocr_func_process(handle, &inputs, &outputs), -2);
  const qv_test::SubfuncJournal journal = RecordingSubfunc::Snapshot();
  EXPECT_EQ(journal.run_frames, std::vector<size_t>{3});
  ASSERT_EQ(journal.frame_records.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(journal.frame_records[i], nullptr);
    EXPECT_EQ(journal.frame_records[i], outputs[i]["filter.func_out"].get());
    // Compares each pair once, so no two frames of the batch can share a record.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(journal.frame_records[i], journal.frame_records[j]);
  }
  // The failed batch still holds its records through the output maps: 4 - 3 = 1 until they are
  // cleared.
  EXPECT_EQ(QueueCount(handle), 1);
  EXPECT_EQ(Lines(), std::vector<LogLine>({{"Error", "process error!\n"}}));
  outputs.clear();
  EXPECT_EQ(QueueCount(handle), 4);
  EXPECT_EQ(ocr_func_destroy(handle), 0);
}

TEST_F(SubfuncTest, FrameWithoutOutputsReturnsItsRecordAtOnce) {
  void* handle = Create(2);
  ASSERT_NE(handle, nullptr);
  DataMaps inputs(2);
  // Two maps without names: nothing in them can hold a record, so both are back before the count
  // below.
  DataMaps outputs(2);
  EXPECT_EQ(ocr_func_process(handle, &inputs, &outputs), 0);
  EXPECT_EQ(QueueCount(handle), 2);
  // The journal has an entry for each frame, but with a null record, as there was no output to
  // carry one.
  EXPECT_EQ(RecordingSubfunc::Snapshot().frame_records, std::vector<void*>(2, nullptr));
  EXPECT_EQ(ocr_func_destroy(handle), 0);
}

TEST_F(SubfuncTest, EmptyBatchStillRuns) {
  void* handle = Create(2);
  ASSERT_NE(handle, nullptr);
  DataMaps inputs;
  DataMaps outputs;
  EXPECT_EQ(ocr_func_process(handle, &inputs, &outputs), 0);
  // One run with zero frames, not zero runs.
  EXPECT_EQ(RecordingSubfunc::Snapshot().run_frames, std::vector<size_t>{0});
  EXPECT_EQ(QueueCount(handle), 2);
  EXPECT_EQ(ocr_func_destroy(handle), 0);
}

TEST_F(SubfuncTest, FewerOutputMapsThanFramesAreRefusedBeforeRun) {
  void* handle = Create(4);
  ASSERT_NE(handle, nullptr);
  log_.Clear();
  DataMaps inputs(3);
  DataMaps outputs = DeclaredOutputs(2, {"filter.func_out"});
  EXPECT_EQ(ocr_func_process(handle, &inputs, &outputs), -1);
  EXPECT_EQ(Lines(), std::vector<LogLine>(
                         {{"Error", "ocr_func process: 2 output maps for 3 input maps!\n"}}));
  // The refusal comes before the sub-function is called and before a record is taken: the declared
  // output stays null and all 4 records stay queued.
  EXPECT_EQ(RecordingSubfunc::Snapshot().run_calls, 0);
  EXPECT_EQ(outputs[0]["filter.func_out"], nullptr);
  EXPECT_EQ(QueueCount(handle), 4);
  log_.Clear();
  EXPECT_EQ(ocr_func_process(nullptr, &inputs, &outputs), -1);
  EXPECT_EQ(ocr_func_process(handle, nullptr, &outputs), -1);
  EXPECT_EQ(ocr_func_process(handle, &inputs, nullptr), -1);
  // Each of the three calls has just one null argument and logs the same line; the handle stays
  // usable and is destroyed normally.
  EXPECT_EQ(Lines(), std::vector<LogLine>(
                         3, {"Error", "ocr_func process: handle, inputs or outputs is null!\n"}));
  EXPECT_EQ(ocr_func_destroy(handle), 0);
}

// A sub-function's exception ends the entry with its failure code.
TEST_F(SubfuncTest, SubfuncExceptionsStayInsideTheEntries) {
  // Set before Create, which still succeeds: the exception is expected from process and control.
  RecordingSubfunc::Script().throw_text = "no room";
  void* handle = Create(2);
  ASSERT_NE(handle, nullptr);
  log_.Clear();
  {
    // The maps live in their own scope, so a record left in them would be back before the queue is
    // counted.
    DataMaps inputs(2);
    DataMaps outputs = DeclaredOutputs(2, {"filter.func_out"});
    EXPECT_EQ(ocr_func_process(handle, &inputs, &outputs), -1);
  }
  EXPECT_EQ(QueueCount(handle), 2);
  EXPECT_EQ(ocr_func_control(handle, 4008, nullptr), -1);
  EXPECT_EQ(Lines(), std::vector<LogLine>({{"Error", "ocr_func process: exception: no room\n"},
                                           {"Error", "ocr_func control: exception: no room\n"}}));
  EXPECT_EQ(ocr_func_destroy(handle), 0);
}

// The operator may be destroyed while records are still held downstream:
// the pool lives until the last of them is dropped.
TEST_F(SubfuncTest, DestroyLeavesThePoolToTheLastRecordOut) {
  void* handle = Create(3);
  ASSERT_NE(handle, nullptr);
  DataMaps inputs(2);
  DataMaps outputs = DeclaredOutputs(2, {"filter.func_out", "filter.od_out"});
  ASSERT_EQ(ocr_func_process(handle, &inputs, &outputs), 0);
  // A bare pointer does not hold the record; outputs[1] does, and it must stay filled until the
  // write below.
  auto* record = static_cast<uint8_t*>(outputs[1]["filter.od_out"].get());
  EXPECT_EQ(ocr_func_destroy(handle), 0);
  qv_test::SubfuncJournal journal = RecordingSubfunc::Snapshot();
  EXPECT_EQ(journal.destroyed, 0);
  EXPECT_TRUE(journal.released.empty());
  // Still the operator's record: readable and writable downstream.
  record[0] = 1;
  // Returns the first frame's record, yet the pool must stay because the second frame's is still
  // out.
  outputs[0].clear();
  EXPECT_EQ(RecordingSubfunc::Snapshot().destroyed, 0);
  outputs.clear();
  journal = RecordingSubfunc::Snapshot();
  EXPECT_EQ(journal.destroyed, 1);
  // All three records of the pool, including the one no frame took.
  EXPECT_EQ(journal.released.size(), 3u);
}

}  // namespace
}  // namespace subfunc_test
