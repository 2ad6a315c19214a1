/*
 * Drives the barcode operator through its table of entries, from create through control and
 * process to destroy, and checks what each call leaves behind. Most tests write a config file that
 * names a scripted decoder, call create, and then compare the return code, the module's log lines,
 * the decoder's recorded calls and the counts of queues and free records. The decoder's trace and
 * the log build up as the calls run: ResetRecording starts the trace afresh, and TakeModuleLines
 * empties what it returns, so their place among the calls matters. A handle that create gives out
 * is destroyed by the test that asked for it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "barcode_module_fixture.h"
#include "qvivs_sdk.h"
#include "records/qvpipe_depend_version.h"

namespace barcode_test {
namespace {

using Lines = std::vector<LevelMessage>;

TEST(XcodeDecodeOpsTest, TableHoldsTheSixEntriesThenTenNulls) {
  EXPECT_EQ(xcode_decode_get_ops(nullptr), nullptr);
  qvpipe::OperatorFunc ops;
  // The table starts as all 0xFF bytes, so a null in the reserved slots can only come from the
  // call writing it. With a zeroed table the check would pass even if the slots were left alone.
  std::memset(&ops, 0xFF, sizeof(ops));
  ASSERT_EQ(xcode_decode_get_ops(&ops), &ops);
  EXPECT_NE(ops.init, nullptr);
  EXPECT_NE(ops.create, nullptr);
  EXPECT_NE(ops.control, nullptr);
  EXPECT_NE(ops.process, nullptr);
  EXPECT_NE(ops.destroy, nullptr);
  EXPECT_NE(ops.deinit, nullptr);
  for (void* entry : ops.reserved) EXPECT_EQ(entry, nullptr);
}

TEST(XcodeDecodeOpsTest, InitAndDeinitReturnZeroAndSetNoLevel) {
  qv_test::ModuleLogLevelGuard guard("XcodeDecode");
  // At the most talkative level an empty capture means that the two entries log nothing, not that
  // their lines were filtered out.
  AlgBaseFunc_SetLogLevel("XcodeDecode", ALG_LOG_VERBOSE);
  const int base = AlgBaseFunc_GetBaseLogLevel();
  qv_test::ModuleLogCapture log;
  EXPECT_EQ(BarcodeOps().init(), 0);
  EXPECT_EQ(BarcodeOps().deinit(), 0);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("XcodeDecode"), ALG_LOG_VERBOSE);
  EXPECT_EQ(AlgBaseFunc_GetBaseLogLevel(), base);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(XcodeDecodeCreateTest, RefusedQueueFailsWithoutHandleOrDecoder) {
  // The utility SDK is not started: the queue is refused.
  ResetRecording();
  RegisterTestDecoders();
  qv_test::TempDir dir;
  dir.Write("config.json", RecordingConfig());
  // The base block gets bare pointers into these two strings, so both must stay alive and
  // unchanged until create returns.
  std::string model_path = dir.path();
  std::string cfg_name = "config.json";
  qvpipe_create_base_tag base{};
  base.max_frame_depth = 2;
  base.model_path = &model_path[0];
  base.cfg_file_name = &cfg_name[0];
  qvpipe_create_oc_tag block{};
  block.base = &base;
  qv_test::ModuleLogCapture log;
  // The handle starts at the address of a local, which create could not give out. Finding it
  // unchanged shows that a failed create does not write the handle; a null start could not tell
  // untouched from cleared.
  int marker = 0;
  void* handle = &marker;
  EXPECT_EQ(BarcodeOps().create(&handle, &block), -1);
  EXPECT_EQ(handle, &marker);
  // The parentheses round the braced list are needed: the preprocessor would otherwise split the
  // macro's arguments at the commas inside the braces.
  EXPECT_EQ(ModuleLines(log.Lines()), (Lines{{"Error", "create que oc failed!\n"}}));
  EXPECT_TRUE(TraceSnapshot().events.empty());
}

TEST_F(BarcodeModuleTest, CreateMakesTheDecoderThenOneRecordPerSlot) {
  AlgBaseFunc_SetLogLevel("XcodeDecode", ALG_LOG_INFO);
  const std::string config = RecordingConfig();
  WriteConfig(config);
  Script().parse_result = -1;
  Script().init_result = -1;
  // Queue counts are compared as differences from a count taken just before, so queues that were
  // already listed do not matter.
  const int queues = ListedQueueCount();
  void* handle = nullptr;
  ASSERT_EQ(Create(&handle), 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(TakeModuleLines(),
            (Lines{{"Info", "que len: 2\n"},
                   {"Warning",
                    "alg [TEST_RECORDING_DECODE] config refused (-1): the operator goes "
                    "on with what the decoder took\n"}}));
  RecordingTrace trace = TraceSnapshot();
  // A decoder whose configuration and initialisation failed is still used.
  EXPECT_EQ(trace.events,
            (std::vector<std::string>{"construct", "ParseConfig", "Init", "Alloc 0", "Alloc 1"}));
  // The decoder is given the whole text of the file, not just its alg_params part.
  EXPECT_EQ(trace.config_seen, config);
  // Init receives the caller's own block, not a copy of it.
  EXPECT_EQ(trace.init_param, &block_);
  EXPECT_EQ(ListedQueueCount(), queues + 1);
  EXPECT_EQ(FreeModuleRecords(), 2);
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);
}

// A count of regions over the bound leaves the real decoder at 0 regions a
// frame: the creation still succeeds, and says why nothing will be decoded.
TEST_F(BarcodeModuleTest, ARefusedCountIsToldAtCreation) {
  qv_test::ModuleLogLevelGuard decoder_level("OCR_barcode");
  AlgBaseFunc_SetLogLevel("OCR_barcode", ALG_LOG_WARNING);
  // 1025 is the smallest count above the bound of 1024 that the expected message names.
  WriteConfig(R"({"alg_name": "XCODE_DECODE", "alg_params": {"meta_num": 1025}})");
  testing::internal::CaptureStdout();  // the decoder's constructor lines
  void* handle = nullptr;
  // The result is kept and asserted only after the capture has ended. An assertion that returned
  // in between would leave stdout captured for the tests that follow.
  const int32_t created = Create(&handle);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(created, 0);
  ASSERT_NE(handle, nullptr);
  // The decoder's reason, then the module's word on the creation.
  EXPECT_EQ(TakeModuleLines(),
            (Lines{{"OCR_barcode?Error", "Invalid meta_num format!\n"},
                   {"OCR_barcode?Error", "meta_num 1025 is above 1024\n"},
                   {"Warning",
                    "alg [XCODE_DECODE] config refused (-1): the operator goes on with "
                    "what the decoder took\n"}}));
  testing::internal::CaptureStdout();  // the decoder's closing lines
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);
  testing::internal::GetCapturedStdout();
}

// A count of no region fails the creation with the decoder's reason and
// the module's line, and leaves no operator.
TEST_F(BarcodeModuleTest, ACountOfNoRegionFailsTheCreation) {
  qv_test::ModuleLogLevelGuard decoder_level("OCR_barcode");
  AlgBaseFunc_SetLogLevel("OCR_barcode", ALG_LOG_WARNING);
  // Both counts are below 1 and take the same path; 0 is the one next to the bound.
  for (const char* count : {"0", "-1"}) {
    SCOPED_TRACE(count);
    WriteConfig(std::string(R"({"alg_name": "XCODE_DECODE", "alg_params": {"meta_num": )") + count +
                "}}");
    const int queues = ListedQueueCount();
    testing::internal::CaptureStdout();  // the decoder's constructor lines
    int marker = 0;
    void* handle = &marker;
    const int32_t created = Create(&handle);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(created, -1);
    EXPECT_EQ(handle, &marker);
    // Runs only if the check above has failed: an operator that was made after all is destroyed,
    // so that it does not live on into the next round.
    if (handle != &marker) BarcodeOps().destroy(handle);
    EXPECT_EQ(ListedQueueCount(), queues);
    // Here the refusal is -2, which ends the creation with an error. The -1 for a count that is
    // too large only gives a warning, and the operator is made.
    EXPECT_EQ(TakeModuleLines(),
              (Lines{{"OCR_barcode?Error", "Invalid meta_num format!\n"},
                     {"OCR_barcode?Error", std::string("meta_num ") + count + " is below 1\n"},
                     {"Error",
                      "alg [XCODE_DECODE] config refused (-2): no frame could be "
                      "decoded\n"}}));
  }
}

// A requested depth and the number of records the pool should then hold.
struct DepthCase {
  int32_t depth;
  int records;
};

class BarcodeDepthTest : public BarcodeModuleTest,
                         public ::testing::WithParamInterface<DepthCase> {};

// The size is checked from three sides that must agree: the length the module logs, the records
// the decoder has made and not freed, and the records free to be taken.
TEST_P(BarcodeDepthTest, PoolHoldsTheDepthOrTwentyFiveBelowOne) {
  AlgBaseFunc_SetLogLevel("XcodeDecode", ALG_LOG_INFO);
  void* handle = CreateRecording(GetParam().depth);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(TakeModuleLines(),
            (Lines{{"Info", "que len: " + std::to_string(GetParam().records) + "\n"}}));
  EXPECT_EQ(TraceSnapshot().live_records, GetParam().records);
  EXPECT_EQ(FreeModuleRecords(), GetParam().records);
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);
}

// A depth of 1 is the lowest that is taken as given; 0 and -3 both fall back to 25 records.
INSTANTIATE_TEST_SUITE_P(Depths, BarcodeDepthTest,
                         ::testing::Values(DepthCase{2, 2}, DepthCase{1, 1}, DepthCase{0, 25},
                                           DepthCase{-3, 25}));

// One config that create must refuse, with the result and the error texts in the order they are
// logged. The test adds the level, which is Error for each.
struct CreateFailure {
  const char* name;
  const char* config;  // null: no file
  int32_t result;
  std::vector<std::string> errors;  // "%s" stands for the path
  // Whether the trace should show a decoder at all; in each case below the creation ends before
  // one is constructed.
  bool decoder_made;
};

class BarcodeCreateFailureTest : public BarcodeModuleTest,
                                 public ::testing::WithParamInterface<CreateFailure> {};

TEST_P(BarcodeCreateFailureTest, FailsWithItsLinesAndLeavesNothing) {
  const CreateFailure& failure = GetParam();
  if (failure.config != nullptr) WriteConfig(failure.config);
  const int queues = ListedQueueCount();
  int marker = 0;
  void* handle = &marker;
  EXPECT_EQ(Create(&handle), failure.result);
  EXPECT_EQ(handle, &marker);
  Lines expected;
  const std::string path = model_path_ + "/" + cfg_file_name_;
  // Each text is taken by value, because the path is put into it and the test's parameter is
  // const. The path is known only at run time: for a directory /m and a file c.json, the line ends
  // in /m/c.json.
  for (std::string error : failure.errors) {
    const size_t at = error.find("%s");
    if (at != std::string::npos) error.replace(at, 2, path);
    expected.push_back({"Error", error});
  }
  EXPECT_EQ(TakeModuleLines(), expected);
  const RecordingTrace trace = TraceSnapshot();
  // Two truths are compared: the trace must be empty exactly when no decoder was expected.
  EXPECT_EQ(trace.events.empty(), !failure.decoder_made);
  EXPECT_EQ(trace.live_decoders, 0);
  EXPECT_EQ(trace.live_records, 0);
  EXPECT_EQ(ListedQueueCount(), queues);
}

// A missing file gives two lines: its path, then the complaint about the empty text. Text that is
// not one whole JSON value gives -12003 and is repeated in the message. An unknown name and a
// factory that yields no decoder are reported alike. A missing name, a number as the name and an
// array as the root all leave the brackets in the message empty.
INSTANTIATE_TEST_SUITE_P(
    Failures, BarcodeCreateFailureTest,
    ::testing::Values(
        CreateFailure{"NoFile",
                      nullptr,
                      -1,
                      {"can not find conf file %s", "config string is empty!\n"},
                      false},
        CreateFailure{"EmptyFile", "", -1, {"config string is empty!\n"}, false},
        CreateFailure{"OpenObject", "{", -12003, {" parse cfg_json { error\n"}, false},
        CreateFailure{"TextAfterRoot", "{} x", -12003, {" parse cfg_json {} x error\n"}, false},
        CreateFailure{"UnknownName",
                      "{\"alg_name\": \"NO_SUCH_DECODE\"}",
                      -1,
                      {"create alg [NO_SUCH_DECODE] handle failed!\n"},
                      false},
        CreateFailure{"NullFactory",
                      "{\"alg_name\": \"TEST_NULL_DECODE\"}",
                      -1,
                      {"create alg [TEST_NULL_DECODE] handle failed!\n"},
                      false},
        CreateFailure{
            "NoName", "{\"alg_params\": {}}", -1, {"create alg [] handle failed!\n"}, false},
        CreateFailure{
            "NumberName", "{\"alg_name\": 5}", -1, {"create alg [] handle failed!\n"}, false},
        CreateFailure{"ArrayRoot",
                      "[\"TEST_RECORDING_DECODE\"]",
                      -1,
                      {"create alg [] handle failed!\n"},
                      false}),
    [](const ::testing::TestParamInfo<CreateFailure>& info) { return info.param.name; });

TEST_F(BarcodeModuleTest, NullRecordFailsTheCreationAndFreesWhatWasMade) {
  WriteConfig(RecordingConfig());
  base_.max_frame_depth = 3;
  // The count is from 0, so the second of three allocations gives null. Record 0 exists, record 1
  // does not and record 2 is never asked for, which leaves a single Free in the trace.
  Script().null_record_at = 1;
  const int queues = ListedQueueCount();
  int marker = 0;
  void* handle = &marker;
  EXPECT_EQ(Create(&handle), -1);
  EXPECT_EQ(handle, &marker);
  EXPECT_EQ(TakeModuleLines(), (Lines{{"Error", "alloc output mem failed!\n"}}));
  const RecordingTrace trace = TraceSnapshot();
  // Free comes before destruct because the decoder itself frees the records: it has to outlive the
  // last of them.
  EXPECT_EQ(trace.events, (std::vector<std::string>{"construct", "ParseConfig", "Init", "Alloc 0",
                                                    "Alloc 1", "Free 0", "destruct"}));
  EXPECT_EQ(trace.live_records, 0);
  EXPECT_EQ(ListedQueueCount(), queues);
}

TEST_F(BarcodeModuleTest, NullBlockFailsWithoutAQueue) {
  const int queues = ListedQueueCount();
  int marker = 0;
  void* handle = &marker;
  EXPECT_EQ(BarcodeOps().create(&handle, nullptr), -1);
  // The first call had no block at all; this one has a block without its base. Both are refused
  // with the same line, before a queue is made.
  block_.base = nullptr;
  EXPECT_EQ(Create(&handle), -1);
  EXPECT_EQ(handle, &marker);
  EXPECT_EQ(TakeModuleLines(),
            (Lines{{"Error", "invalid create param!\n"}, {"Error", "invalid create param!\n"}}));
  EXPECT_EQ(ListedQueueCount(), queues);
}

// The path is cut to 254 characters before the file is opened: a file named
// by the cut path is the one read.
TEST_F(BarcodeModuleTest, PathIsCutTo254Characters) {
  // The 1 is for the slash. With a directory path of 40 characters, 254 - 40 - 1 keeps 213 for the
  // name, and the joined path is exactly 254 long. The subtraction is unsigned, so the directory
  // path may have at most 252 characters for a name to remain.
  const size_t kept = 254 - model_path_.size() - 1;
  const std::string file_name(kept, 'c');
  dir_.Write(file_name, RecordingConfig());
  // The configured name runs past the limit while the file on disk has only the kept part, so
  // create finds it only if the cut falls at exactly 254.
  cfg_file_name_ = file_name + "_beyond_the_cut.json";
  base_.cfg_file_name = &cfg_file_name_[0];
  void* handle = nullptr;
  ASSERT_EQ(Create(&handle), 0);
  EXPECT_EQ(TraceSnapshot().config_seen, RecordingConfig());
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);

  // The last kept character is now a d where the file's name has a c. The cut path therefore names
  // no file, and the error must show it as cut, ending in that d.
  cfg_file_name_ = std::string(kept - 1, 'c') + "d_beyond_the_cut.json";
  base_.cfg_file_name = &cfg_file_name_[0];
  EXPECT_EQ(Create(&handle), -1);
  const std::string cut = (model_path_ + "/" + cfg_file_name_).substr(0, 254);
  EXPECT_EQ(TakeModuleLines(), (Lines{{"Error", "can not find conf file " + cut},
                                      {"Error", "config string is empty!\n"}}));
}

// A replaced factory is the one create uses.
TEST_F(BarcodeModuleTest, RegisteringANameAgainReplacesItsFactory) {
  // The name is bound to the null decoder's factory first. Had that binding stayed, create would
  // fail as in the NullFactory case, so a live decoder proves that the second one took its place.
  barcode::RegisterDecodeClass("TEST_REPLACED_DECODE", barcode::DecodeClassMap()[kNullDecoder]);
  barcode::RegisterDecodeClass("TEST_REPLACED_DECODE",
                               barcode::DecodeClassMap()[kRecordingDecoder]);
  WriteConfig("{\"alg_name\": \"TEST_REPLACED_DECODE\"}");
  void* handle = nullptr;
  ASSERT_EQ(Create(&handle), 0);
  EXPECT_EQ(TraceSnapshot().live_decoders, 1);
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);
  // The name would otherwise stay in the map for later tests.
  barcode::DecodeClassMap().erase("TEST_REPLACED_DECODE");
}

// The dependency entry: bytes 8 to 15 of the record, nothing else.
void ExpectDependEntry(void* handle) {
  uint8_t record[sizeof(qvpipe_depend_version_tag)];
  // The fill makes stray writes visible: a byte outside the entry that no longer reads 0xAA was
  // touched by the call.
  std::memset(record, 0xAA, sizeof(record));
  EXPECT_EQ(BarcodeOps().control(handle, QVPIPE_CMD_COMM_GET_DEPEND_VERSION, record), 0);
  // Two 32-bit numbers, lowest byte first: 03 00 00 00 is 3 and 00 00 03 08 is 0x08030000, the
  // values read through the struct below.
  const uint8_t entry[8] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x08};
  for (size_t i = 0; i < sizeof(record); ++i) {
    // Byte 10, for example, must equal entry[2], while bytes 7 and 16 must still hold the fill.
    const uint8_t want = i >= 8 && i < 16 ? entry[i - 8] : 0xAA;
    EXPECT_EQ(record[i], want) << "byte " << i;
  }
  qvpipe_depend_version_tag answer;
  // Copied rather than cast, since a byte array need not be aligned for the struct.
  std::memcpy(&answer, record, sizeof(answer));
  EXPECT_EQ(answer.header_id, 3u);
  EXPECT_EQ(answer.version, 0x08030000u);
}

TEST_F(BarcodeModuleTest, DependVersionIsAnsweredWithAndWithoutAHandle) {
  ExpectDependEntry(nullptr);
  void* handle = CreateRecording(2);
  ExpectDependEntry(handle);
  // The decoder never sees the command.
  EXPECT_EQ(TraceSnapshot().control_cmd, 0);
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);
  EXPECT_TRUE(TakeModuleLines().empty());
}

TEST_F(BarcodeModuleTest, DependVersionWithoutARecordFails) {
  void* handle = CreateRecording(2);
  // A missing record is refused with or without a handle, with the same result and line.
  EXPECT_EQ(BarcodeOps().control(handle, QVPIPE_CMD_COMM_GET_DEPEND_VERSION, nullptr), -1);
  EXPECT_EQ(BarcodeOps().control(nullptr, QVPIPE_CMD_COMM_GET_DEPEND_VERSION, nullptr), -1);
  EXPECT_EQ(TakeModuleLines(), (Lines{{"Error", "depend version param is null!\n"},
                                      {"Error", "depend version param is null!\n"}}));
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);
}

TEST_F(BarcodeModuleTest, OtherCommandsGoToTheDecoderOrWarnWithoutAHandle) {
  int param = 0;
  // Without a handle there is no decoder to ask, yet the call still counts as a success and leaves
  // only a warning.
  EXPECT_EQ(BarcodeOps().control(nullptr, 4, &param), 0);
  EXPECT_EQ(TakeModuleLines(), (Lines{{"Warning", "xcode_decode control not implemented.\n"}}));
  void* handle = CreateRecording(2);
  // The 7 is the decoder's own answer, which control hands back unchanged, just as it passes on
  // the command and the parameter pointer.
  EXPECT_EQ(BarcodeOps().control(handle, 4, &param), 7);
  const RecordingTrace trace = TraceSnapshot();
  EXPECT_EQ(trace.control_cmd, 4);
  EXPECT_EQ(trace.control_param, &param);
  EXPECT_TRUE(TakeModuleLines().empty());
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);
}

TEST_F(BarcodeModuleTest, NoInputMapsTakesNoRecord) {
  void* handle = CreateRecording(2);
  std::vector<qvpipe::OperatorDataMap> inputs;
  std::vector<qvpipe::OperatorDataMap> outputs(1);
  // The caller names the outputs it wants as keys with null values, and process fills in the
  // values. Here there is no input to pair with the map, so the value stays null.
  outputs[0]["node.oc_out"] = nullptr;
  EXPECT_EQ(BarcodeOps().process(handle, &inputs, &outputs), 0);
  EXPECT_EQ(outputs[0]["node.oc_out"], nullptr);
  EXPECT_EQ(FreeModuleRecords(), 2);
  EXPECT_TRUE(TraceSnapshot().process_outputs.empty());
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);
}

TEST_F(BarcodeModuleTest, EachFrameGetsOneRecordUnderAllItsOutputNames) {
  void* handle = CreateRecording(3);
  Script().process_result = -1;  // a failing decoder does not stop the call
  std::vector<qvpipe::OperatorDataMap> inputs(2);
  inputs[0]["det.od_out"] = nullptr;
  std::vector<qvpipe::OperatorDataMap> outputs(2);
  outputs[0]["node.oc_out"] = nullptr;
  outputs[0]["node.oc_copy"] = nullptr;
  outputs[1]["node.oc_out"] = nullptr;
  EXPECT_EQ(BarcodeOps().process(handle, &inputs, &outputs), 0);
  const RecordingTrace trace = TraceSnapshot();
  ASSERT_EQ(trace.process_outputs.size(), 2u);
  // Bare pointers are compared: both names of the first frame must hold the very record the
  // decoder was given, not a copy, and the second frame must hold another.
  EXPECT_EQ(outputs[0]["node.oc_out"].get(), trace.process_outputs[0]);
  EXPECT_EQ(outputs[0]["node.oc_copy"].get(), trace.process_outputs[0]);
  EXPECT_EQ(outputs[1]["node.oc_out"].get(), trace.process_outputs[1]);
  ASSERT_NE(trace.process_outputs[0], nullptr);
  ASSERT_NE(trace.process_outputs[1], nullptr);
  // Records in making order; each kept what the decoder wrote.
  EXPECT_EQ(trace.process_outputs[0]->serial, 0);
  EXPECT_EQ(trace.process_outputs[1]->serial, 1);
  EXPECT_EQ(trace.process_outputs[0]->frames_written, 1);
  EXPECT_EQ(trace.process_outputs[1]->frames_written, 1);
  // The decoder runs once for the frame and sees both names in that one call.
  EXPECT_EQ(trace.process_output_names[0].size(), 2u);
  // Three records less one for each of the two frames leaves one free; the second name of the
  // first frame costs nothing.
  EXPECT_EQ(FreeModuleRecords(), 1);

  // Back on the queue only when the last holder lets go.
  std::shared_ptr<void> downstream = outputs[0]["node.oc_copy"];
  // This drops every pointer in the maps. The second frame's record goes back, so the free count
  // rises from 1 to 2, while the first frame's stays out until downstream lets go and makes it 3.
  outputs.clear();
  EXPECT_EQ(FreeModuleRecords(), 2);
  downstream.reset();
  EXPECT_EQ(FreeModuleRecords(), 3);
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);
}

TEST_F(BarcodeModuleTest, FramesPairUpToTheShorterVector) {
  void* handle = CreateRecording(3);
  // Three inputs against one output make one pair: the decoder is called once, and one of the
  // three records is taken.
  std::vector<qvpipe::OperatorDataMap> inputs(3);
  std::vector<qvpipe::OperatorDataMap> outputs(1);
  outputs[0]["oc_out"] = nullptr;
  EXPECT_EQ(BarcodeOps().process(handle, &inputs, &outputs), 0);
  EXPECT_EQ(TraceSnapshot().process_outputs.size(), 1u);
  EXPECT_EQ(FreeModuleRecords(), 2);
  outputs.clear();
  EXPECT_EQ(BarcodeOps().process(nullptr, &inputs, &outputs), -1);
  EXPECT_EQ(BarcodeOps().process(handle, nullptr, &outputs), -1);
  EXPECT_EQ(TakeModuleLines(),
            (Lines{{"Error", "invalid process param!\n"}, {"Error", "invalid process param!\n"}}));
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);
}

TEST_F(BarcodeModuleTest, DestroyFreesRecordsInMakingOrderThenTheDecoderAndQueue) {
  AlgBaseFunc_SetLogLevel("XcodeDecode", ALG_LOG_VERBOSE);
  void* handle = CreateRecording(3);
  // Records cycle through frames before destroy; the order stays the making order.
  for (int frame = 0; frame < 2; ++frame) {
    // Both vectors end with each pass, which gives the record back before the next frame takes
    // one.
    std::vector<qvpipe::OperatorDataMap> inputs(1);
    std::vector<qvpipe::OperatorDataMap> outputs(1);
    outputs[0]["oc_out"] = nullptr;
    ASSERT_EQ(BarcodeOps().process(handle, &inputs, &outputs), 0);
  }
  const int queues = ListedQueueCount();
  // Log and trace are emptied after the frames, so that what is checked below comes from destroy
  // alone.
  log_->Clear();
  ResetRecording();
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);
  const RecordingTrace trace = TraceSnapshot();
  EXPECT_EQ(trace.events, (std::vector<std::string>{"Free 0", "Free 1", "Free 2", "destruct"}));
  EXPECT_EQ(ListedQueueCount(), queues - 1);
  EXPECT_TRUE(log_->Lines().empty());
}

// A record still held downstream when the operator goes keeps the pool:
// it is written safely, and everything is freed once it is dropped.
TEST_F(BarcodeModuleTest, RecordHeldAtDestroyIsFreedWhenDropped) {
  void* handle = CreateRecording(2);
  const int queues = ListedQueueCount();
  std::vector<qvpipe::OperatorDataMap> inputs(1);
  std::vector<qvpipe::OperatorDataMap> outputs(1);
  outputs[0]["oc_out"] = nullptr;
  ASSERT_EQ(BarcodeOps().process(handle, &inputs, &outputs), 0);
  // Once the maps are cleared, this is the only pointer left to the record.
  std::shared_ptr<void> held = outputs[0]["oc_out"];
  outputs.clear();
  ResetRecording();
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);
  // Neither the records nor the decoder may go yet: the held record still needs the decoder to
  // free it.
  EXPECT_TRUE(TraceSnapshot().events.empty());
  // Had destroy freed the record, this write would land in released memory.
  static_cast<RecordedOutput*>(held.get())->payload[0] = 1;
  // Dropping the last pointer does the work that destroy put off: both records are freed, the one
  // never taken included, then the decoder, and the queue leaves the list.
  held.reset();
  const RecordingTrace trace = TraceSnapshot();
  EXPECT_EQ(trace.events, (std::vector<std::string>{"Free 0", "Free 1", "destruct"}));
  EXPECT_EQ(ListedQueueCount(), queues - 1);
}

TEST(DecodeBaseTest, ConstructorPrintsAndDefaultsAnswerZero) {
  // Overrides only the two memory methods, so the calls below reach the base class's own versions.
  class Plain : public barcode::DecodeBase {
   public:
    void* AllocOutputMem() override { return nullptr; }
    int32_t FreeOutputMem(void*) override { return 0; }
  };
  qv_test::ModuleLogLevelGuard guard(ALG_LOG_BASE_MODULE);
  // The constructor's line must appear even with the base level set to silent.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_SILENT);
  testing::internal::CaptureStdout();
  Plain plain;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DecodeBase Constrator.\n");
  qvpipe::OperatorDataMap inputs;
  qvpipe::OperatorDataMap outputs;
  // A number as the name is accepted here: the default takes the text without objecting to it.
  EXPECT_EQ(plain.ParseConfig("{\"alg_name\": 1}"), 0);
  EXPECT_EQ(plain.Init(nullptr), 0);
  EXPECT_EQ(plain.Process(inputs, outputs), 0);
  EXPECT_EQ(plain.Control(4, nullptr), 0);
}

}  // namespace
}  // namespace barcode_test
