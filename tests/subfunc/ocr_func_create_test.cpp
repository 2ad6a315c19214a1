// Creation and destruction of "od_filter" operators.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::RecordingSubfunc;

// "$PATH" in an expected message stands for the configuration file's path.
struct CreateFailureCase {
  // Also becomes the name of the generated test, so it may hold only letters, digits and
  // underscores.
  const char* name;
  bool write_file;
  std::string config;
  // Index of the record allocation that yields null, or -1 when no allocation fails.
  int null_record_at;
  int expected;
  std::vector<LogLine> lines;
  // How many sub-function objects the attempt gets to construct; the same number must be destroyed
  // again.
  int constructed;
};

// Takes the lines by value, so the shared test parameter stays as it is. The path is only known
// once the block exists, hence the late replacement of the five characters of the placeholder.
std::vector<LogLine> WithPath(std::vector<LogLine> lines, const std::string& path) {
  for (LogLine& line : lines) {
    const size_t at = line.message.find("$PATH");
    if (at != std::string::npos) line.message.replace(at, 5, path);
  }
  return lines;
}

class OcrFuncCreateFailureTest : public SubfuncTest,
                                 public ::testing::WithParamInterface<CreateFailureCase> {};

TEST_P(OcrFuncCreateFailureTest, FailsKeepingNothing) {
  const CreateFailureCase& c = GetParam();
  RecordingSubfunc::Script().null_record_at = c.null_record_at;
  // Without a file the create call meets a missing path, which is a different case from an empty
  // file.
  if (c.write_file) dir_.Write(kConfigName, c.config);
  CreateBlock block(dir_.path(), kConfigName, 4);
  int marker = 0;
  // Preset to a known address, so the check after the call can show that a failed creation leaves
  // the caller's handle untouched.
  void* handle = &marker;
  EXPECT_EQ(ocr_func_create(&handle, block.get()), c.expected);
  EXPECT_EQ(handle, &marker);
  EXPECT_EQ(Lines(), WithPath(c.lines, block.path()));
  const qv_test::SubfuncJournal journal = RecordingSubfunc::Snapshot();
  EXPECT_EQ(journal.constructed, c.constructed);
  EXPECT_EQ(journal.destroyed, c.constructed);
  // Every record made is released again.
  EXPECT_EQ(journal.released.size(), static_cast<size_t>(std::max(c.null_record_at, 0)));
}

const LogLine kEmpty{"Error", "config string is empty!\n"};

LogLine NotMade(const std::string& name) {
  return {"Error", "create alg(" + name + ") handle failed!\n"};
}

// The rows fail at successively later stages: file, parsing, name lookup, construction, record
// pool. Invalid JSON is the one row with its own code, -12003. Names are matched by exact case and
// only at the top level of the configuration. Only the two rows whose records fail get as far as a
// constructed object.
INSTANTIATE_TEST_SUITE_P(
    Configurations, OcrFuncCreateFailureTest,
    ::testing::Values(
        CreateFailureCase{
            "NoFile", false, "", -1, -1, {{"Error", "can not find conf file $PATH"}, kEmpty}, 0},
        CreateFailureCase{"EmptyFile", true, "", -1, -1, {kEmpty}, 0},
        CreateFailureCase{
            "NotJson", true, "{", -1, -12003, {{"Error", " parse cfg_json { error\n"}}, 0},
        CreateFailureCase{"OtherCase",
                          true,
                          ConfigNaming("subfunc_xray_obj_nms"),
                          -1,
                          -1,
                          {NotMade("subfunc_xray_obj_nms")},
                          0},
        CreateFailureCase{"UnknownName",
                          true,
                          ConfigNaming("SUBFUNC_NOT_THERE"),
                          -1,
                          -1,
                          {NotMade("SUBFUNC_NOT_THERE")},
                          0},
        CreateFailureCase{"FactoryMakesNothing",
                          true,
                          ConfigNaming(kNullFactoryKey),
                          -1,
                          -1,
                          {NotMade(kNullFactoryKey)},
                          0},
        CreateFailureCase{"ConstructorThrows",
                          true,
                          ConfigNaming(kThrowingKey),
                          -1,
                          -1,
                          {NotMade(kThrowingKey)},
                          0},
        CreateFailureCase{"NameNotAString", true, R"({"alg_name": 5})", -1, -1, {NotMade("")}, 0},
        CreateFailureCase{"NoName",
                          true,
                          R"({"alg_params": {"alg_name": "QV_TEST_RECORDING"}})",
                          -1,
                          -1,
                          {NotMade("")},
                          0},
        CreateFailureCase{
            "RootNotAnObject", true, R"(["QV_TEST_RECORDING"])", -1, -1, {NotMade("")}, 0},
        CreateFailureCase{"ThirdRecordNotMade",
                          true,
                          ConfigNaming(kRecordingKey),
                          2,
                          -1,
                          {{"Error", "alloc output mem 2 of 4 failed!\n"}},
                          1},
        CreateFailureCase{"FirstRecordNotMade",
                          true,
                          ConfigNaming(kRecordingKey),
                          0,
                          -1,
                          {{"Error", "alloc output mem 0 of 4 failed!\n"}},
                          1}),
    [](const ::testing::TestParamInfo<CreateFailureCase>& info) {
      return std::string(info.param.name);
    });

// Null parts of the creation block are refused before anything is made.
TEST_F(SubfuncTest, NullCreationPartsAreRefused) {
  // The configuration is a good one, so the null part is the sole reason for each refusal.
  dir_.Write(kConfigName, ConfigNaming(kRecordingKey));
  struct Case {
    const char* missing;
    // The second parameter lets the first row replace the pointer passed to the call, while the
    // other rows change fields inside the block.
    void (*spoil)(CreateBlock*, qvpipe_create_func_ocr_tag**);
  };
  const Case cases[] = {
      {"create param", [](CreateBlock*, qvpipe_create_func_ocr_tag** block) { *block = nullptr; }},
      {"create base param",
       [](CreateBlock* owner, qvpipe_create_func_ocr_tag**) { owner->get()->base = nullptr; }},
      {"model path", [](CreateBlock* owner,
                        qvpipe_create_func_ocr_tag**) { owner->base()->model_path = nullptr; }},
      {"conf file name",
       [](CreateBlock* owner, qvpipe_create_func_ocr_tag**) {
         owner->base()->cfg_file_name = nullptr;
       }},
  };
  for (const Case& c : cases) {
    log_.Clear();
    // Built anew for each row, so a field set to null does not carry over into the next one.
    CreateBlock block(dir_.path(), kConfigName, 4);
    qvpipe_create_func_ocr_tag* param = block.get();
    c.spoil(&block, &param);
    int marker = 0;
    void* handle = &marker;
    EXPECT_EQ(ocr_func_create(&handle, param), -1) << c.missing;
    EXPECT_EQ(handle, &marker) << c.missing;
    EXPECT_EQ(Lines(), std::vector<LogLine>({{"Error", std::string(c.missing) + " is null!\n"}}));
  }
  // The remaining case: a sound block but no place to store the handle.
  CreateBlock block(dir_.path(), kConfigName, 4);
  log_.Clear();
  EXPECT_EQ(ocr_func_create(nullptr, block.get()), -1);
  EXPECT_EQ(Lines(), std::vector<LogLine>({{"Error", "handle is null!\n"}}));
  EXPECT_EQ(RecordingSubfunc::Snapshot().constructed, 0);
}

// A path longer than the module opens would be cut to another file's
// name: it is refused as unopenable, even where the cut name exists.
TEST_F(SubfuncTest, OverlongConfigPathIsNotCutToAnotherFile) {
  // One more than the directory itself, for the separator before the file name.
  const size_t dir_length = dir_.path().size() + 1;
  // Keeps the unsigned subtraction below from wrapping round and leaves room for a name of some
  // length.
  ASSERT_LT(dir_length + 10, kOcrFuncMaxConfigPath);
  // Chosen so that directory, separator and name together are exactly one character over the
  // limit.
  const size_t name_length = kOcrFuncMaxConfigPath + 1 - dir_length;
  const std::string name(name_length, 'c');
  // The file on disk has the name that cutting one character would produce. Code that shortened
  // the path would find it and succeed.
  dir_.Write(name.substr(0, name_length - 1), ConfigNaming(kRecordingKey));
  CreateBlock block(dir_.path(), name, 4);
  ASSERT_EQ(block.path().size(), kOcrFuncMaxConfigPath + 1);
  int marker = 0;
  void* handle = &marker;
  EXPECT_EQ(ocr_func_create(&handle, block.get()), -1);
  EXPECT_EQ(handle, &marker);
  // The message carries the full path, not a shortened one.
  EXPECT_EQ(Lines(), std::vector<LogLine>({{"Error", "can not find conf file " + block.path()},
                                           {"Error", "config string is empty!\n"}}));
  EXPECT_EQ(RecordingSubfunc::Snapshot().constructed, 0);

  // One character less is opened.
  const std::string fitting = name.substr(0, name_length - 1);
  // This path has exactly the permitted length and names the file written above, so the limit
  // itself is still allowed.
  CreateBlock fits(dir_.path(), fitting, 4);
  ASSERT_EQ(fits.path().size(), kOcrFuncMaxConfigPath);
  EXPECT_EQ(ocr_func_create(&handle, fits.get()), 0);
  EXPECT_EQ(ocr_func_destroy(handle), 0);
}

// Without the utility SDK no queue can be made.
TEST(OcrFuncCreateWithoutSdkTest, QueueThatCannotBeMadeFailsFirst) {
  // This test does not use the SubfuncTest fixture, so it resets the journal, registers the
  // sub-functions and sets up the log and directory by itself.
  qv_test::RecordingSubfunc::Reset();
  RegisterTestSubfuncs();
  qv_test::ModuleLogLevelGuard guard("OCR_FUNC");
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_ERROR);
  qv_test::ModuleLogCapture log;
  qv_test::TempDir dir;
  // A usable configuration is in place, so the failure cannot be blamed on the file.
  dir.Write(kConfigName, ConfigNaming(kRecordingKey));
  CreateBlock block(dir.path(), kConfigName, 4);
  int marker = 0;
  void* handle = &marker;
  EXPECT_EQ(ocr_func_create(&handle, block.get()), -1);
  EXPECT_EQ(handle, &marker);
  // The queue error is the only line and no object is constructed, so the queue comes before any
  // work on the sub-function.
  EXPECT_EQ(ModuleLines(log), std::vector<LogLine>({{"Error", "create que failed!\n"}}));
  EXPECT_EQ(qv_test::RecordingSubfunc::Snapshot().constructed, 0);
}

// Pairs a requested depth with the pool size it must lead to. Zero and negative depths both fall
// back to 25 records.
struct DepthCase {
  const char* name;
  int32_t depth;
  int pool;
  // What the sub-function answers to its configuration. The row with -5 expects creation to
  // succeed all the same, with a pool of 2.
  int read_config_result;
};

class OcrFuncCreateTest : public SubfuncTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(OcrFuncCreateTest, MakesThePoolAndHandsTheSubfuncItsConfiguration) {
  const DepthCase& c = GetParam();
  // Scripted before creation, since the configuration is read while the operator is being made.
  RecordingSubfunc::Script().read_config_result = c.read_config_result;
  SetLevel(ALG_LOG_DEBUG);
  const std::string config = R"({"alg_name": "QV_TEST_RECORDING", "alg_params": {"a": [1, 2]}})";
  void* handle = Create(c.depth, config);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Lines(), std::vector<LogLine>({{"Info", "que len: " + std::to_string(c.pool) + "\n"},
                                           {"Debug", "conf path: " + block_->path() + "\n"},
                                           {"Debug", "conf str:\n" + config + "\n"},
                                           {"Always", "ocr_func hndl created success.\n"}}));
  qv_test::SubfuncJournal journal = RecordingSubfunc::Snapshot();
  EXPECT_EQ(journal.constructed, 1);
  // The sub-function receives the whole text character for character, not just the alg_params
  // part.
  EXPECT_EQ(journal.configs, std::vector<std::string>{config});
  EXPECT_EQ(journal.create_params, std::vector<const void*>{block_->get()});
  EXPECT_EQ(journal.alloc_calls, c.pool);
  // All records wait in the queue right after creation.
  EXPECT_EQ(QueueCount(handle), c.pool);
  // Copied now, because the handle and its pool must not be touched once it has been destroyed.
  const std::vector<void*> pooled = static_cast<OcrFuncHandle*>(handle)->pool->outputs;

  log_.Clear();
  EXPECT_EQ(ocr_func_destroy(handle), 0);
  EXPECT_EQ(Lines(), std::vector<LogLine>({{"Always", "ocr_func hndl destroy success.\n"}}));
  journal = RecordingSubfunc::Snapshot();
  EXPECT_EQ(journal.destroyed, 1);
  // Compared as sets, so the order of release is left open.
  EXPECT_EQ(std::set<void*>(journal.released.begin(), journal.released.end()),
            std::set<void*>(pooled.begin(), pooled.end()));
  // Sets hide repeats, so the count makes sure that no record was released twice.
  EXPECT_EQ(journal.released.size(), static_cast<size_t>(c.pool));
}

INSTANTIATE_TEST_SUITE_P(Depths, OcrFuncCreateTest,
                         ::testing::Values(DepthCase{"Given", 4, 4, 0}, DepthCase{"Zero", 0, 25, 0},
                                           DepthCase{"Negative", -3, 25, 0},
                                           DepthCase{"ConfigRefused", 2, 2, -5}),
                         [](const ::testing::TestParamInfo<DepthCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(SubfuncTest, DestroyWithoutHandleDoesNothing) {
  // At debug level the log would show even minor messages, so its being empty means that nothing
  // was reported.
  SetLevel(ALG_LOG_DEBUG);
  EXPECT_EQ(ocr_func_destroy(nullptr), 0);
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace subfunc_test
