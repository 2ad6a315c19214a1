/*
 * Checks how the library starts and stops, forms its version texts, finds its configuration path
 * and answers capability queries, against a fake framework (fake_) that records its calls and
 * returns the codes a test sets. The utility SDK is asked directly, through its global memory
 * handle. Outcomes are judged by return codes, by what fake_ recorded and by the captured log,
 * which log().Clear() empties where a later step needs a fresh start. The configured path and the
 * environment belong to the whole process, so tests that set them clear or restore them
 * afterwards.
 */
#include <cstdlib>
#include <cstring>
#include <regex>

#include "adapter/text_recognition/vds_version.h"
#include "qvivs_sdk_test_hooks.h"
#include "qvivs_sdk_utils_mem.h"
#include "solution_modules.h"
#include "vds_fixture.h"

namespace vds_test {
namespace {

// True while the utility SDK runs (its global memory handle exists).
bool SdkRunning() {
  qvivs_sdk_utils_mem_hdl global = nullptr;
  return QVIVS_SDK_Utils_Mem_GetGlobalHdl(&global) == 0;
}

class VdsLifetimeTest : public VdsTest {};

TEST_F(VdsLifetimeTest, TwoInitsNeedTwoUnInits) {
  EXPECT_EQ(QVIVS_VDS_Init(), 0);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"Init", "Register"}));
  // The solution's tables are registered before any handle exists.
  EXPECT_EQ(fake_.solution_modules, &text_adapter::GetSolutionModules);
  EXPECT_TRUE(SdkRunning());
  // A second Init only raises the count: the framework gets no further call, so calls stays at 2
  // until the UnInit that brings the count from 1 to 0 adds "DeInit".
  EXPECT_EQ(QVIVS_VDS_Init(), 0);
  EXPECT_EQ(fake_.calls.size(), 2u);
  EXPECT_EQ(QVIVS_VDS_UnInit(), 0);
  EXPECT_EQ(fake_.calls.size(), 2u);
  EXPECT_TRUE(SdkRunning());
  EXPECT_EQ(QVIVS_VDS_UnInit(), 0);
  EXPECT_EQ(fake_.calls.back(), "DeInit");
  EXPECT_FALSE(SdkRunning());
  // With the count at 0 a further UnInit is refused and reaches neither the framework nor the SDK.
  EXPECT_EQ(QVIVS_VDS_UnInit(), -1);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{" text init num: 1 ,ok.\n", " text init num: 2 ,ok.\n",
                                      " text uninit num: 1 ,ok.\n", " text uninit num: 0 ,ok.\n",
                                      " Call QVIVS_VDS_Init first!\n"}));
}

TEST_F(VdsLifetimeTest, FailedFrameworkStartLeavesNothingStarted) {
  fake_.init_result = -5;
  EXPECT_EQ(QVIVS_VDS_Init(), -5);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" ERROR ret: -5\n"}));
  // Registration comes after the framework's start, so a failed start never gets that far.
  EXPECT_EQ(fake_.register_count, 0);
  // The utility SDK's reference went back with the failure.
  EXPECT_FALSE(SdkRunning());
  // The failed Init was not counted, so there is nothing to stop; the clean start below then
  // registers once.
  EXPECT_EQ(QVIVS_VDS_UnInit(), -1);
  fake_.init_result = 0;
  Start();
  EXPECT_EQ(fake_.register_count, 1);
}

TEST_F(VdsLifetimeTest, FailedSdkStartStartsNothingElse) {
  // The SDK's first start fails when its monitor thread cannot be made.
  qvivs_sdk::FailThrMonitorMutexForTest(1);
  EXPECT_EQ(QVIVS_VDS_Init(), -1);
  // The forced failure is switched off before the checks, so that it cannot carry over into a
  // later start.
  qvivs_sdk::FailThrMonitorMutexForTest(0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" ERROR ret: -1\n"}));
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_FALSE(SdkRunning());
  EXPECT_EQ(QVIVS_VDS_UnInit(), -1);
}

TEST_F(VdsLifetimeTest, FailedStopIsReportedAndTheCountStaysLowered) {
  Start();
  fake_.deinit_result = -7;
  log().Clear();
  EXPECT_EQ(QVIVS_VDS_UnInit(), -7);
  // This test made the UnInit itself, so the fixture's own count is lowered by hand to stay in
  // step.
  --started_;
  EXPECT_EQ(Texts(), (std::vector<std::string>{" ERROR ret: -7\n"}));
  EXPECT_FALSE(SdkRunning());
  EXPECT_EQ(QVIVS_VDS_UnInit(), -1);
}

// The framework refuses to stop while an operator creation that outlived
// its time-out still runs: the last UnInit is refused as busy and changes
// nothing, so a later one stops everything.
TEST_F(VdsLifetimeTest, UnInitBesideAStillRunningCreationIsBusyAndChangesNothing) {
  Start();
  // This code is treated unlike the -7 of the test before: that one is passed through and uses up
  // the count, this one is turned into QVIVS_VDS_ERR_BUSY and leaves the count at 1, which is why
  // the second UnInit can still succeed.
  fake_.deinit_result = static_cast<int>(qvpipe::StatusCode::kDeadlineExceeded);
  log().Clear();
  EXPECT_EQ(QVIVS_VDS_UnInit(), QVIVS_VDS_ERR_BUSY);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{" operator creation still running, uninit refused.\n"}));
  EXPECT_TRUE(SdkRunning());
  fake_.deinit_result = 0;
  EXPECT_EQ(QVIVS_VDS_UnInit(), 0);
  --started_;
  EXPECT_FALSE(SdkRunning());
  EXPECT_EQ(QVIVS_VDS_UnInit(), -1);
}

TEST_F(VdsLifetimeTest, VersionTextsHaveTheirForms) {
  const char* lib = text_adapter::GetLibVersionText();
  const char* op = text_adapter::GetTextOpVersionText();
  // Comparing two char pointers compares addresses, so repeated calls must return the same storage
  // and not merely equal text.
  EXPECT_EQ(lib, text_adapter::GetLibVersionText());
  EXPECT_EQ(op, text_adapter::GetTextOpVersionText());
  // regex_match must cover the whole text, so nothing may precede or follow the form;
  // "Lib-A1_V1.2.12345678.9" would pass.
  EXPECT_TRUE(
      std::regex_match(lib, std::regex(R"([A-Za-z_]+-[A-Za-z0-9]+_V\d+(\.\d+)*\.\d{8}\.\d+)")))
      << lib;
  EXPECT_TRUE(std::regex_match(op, std::regex(R"(\[div357\]\[[^\]\[]+\]\[\d{8}_\d{3}\])"))) << op;
}

TEST_F(VdsLifetimeTest, GetVersionWritesOnlyTheSolutionText) {
  qvivs_vds_version_tag version;
  // The fill pattern makes every byte the call writes visible, including ones it should have left
  // alone.
  std::memset(&version, 0xab, sizeof(version));
  EXPECT_EQ(QVIVS_VDS_GetVersion(&version), 0);
  const char* lib = text_adapter::GetLibVersionText();
  size_t length = std::strlen(lib);
  EXPECT_STREQ(version.solution_version, lib);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&version);
  for (size_t i = 0; i < sizeof(version); ++i) {
    // The text starts at byte 136, and the upper bound takes in its terminating zero: a text of 10
    // characters may change bytes 136 to 146 and no others.
    if (i >= 136 && i <= 136 + length) continue;
    ASSERT_EQ(bytes[i], 0xab) << "byte " << i;
  }
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{" vds text solution version: " + std::string(lib) + "\n"}));
  log().Clear();
  EXPECT_EQ(QVIVS_VDS_GetVersion(nullptr), -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" invalid parameter(null pointer).\n"}));
}

struct ModelDirCase {
  const char* path;
  const char* dir;
};

TEST_F(VdsLifetimeTest, ModelDirectoryIsTheFoldersParent) {
  // The last two components go and the slash before them stays: "/a/b/cfg/text.json" loses
  // "cfg/text.json" and gives "/a/b/". When fewer than two folders lead to the name, an absolute
  // path gives "/" and a relative one gives an empty text, except that "a/b/c" still has "a/"
  // left.
  const ModelDirCase cases[] = {{"/a/b/cfg/text.json", "/a/b/"},
                                {"/a/b", "/"},
                                {"/x", "/"},
                                {"x", ""},
                                {"a/b", ""},
                                {"a/b/c", "a/"},
                                {"", ""}};
  for (const ModelDirCase& c : cases) EXPECT_EQ(text_adapter::GetModelDir(c.path), c.dir) << c.path;
}

// Sets an environment variable for one scope, or removes it when value is null, and restores the
// earlier state on destruction. The environment is shared by the process, so no other thread
// should read or change it meanwhile.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // Copied before the change, because setenv may invalidate the pointer getenv returned.
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass literals.
  const char* name_;
  // Tells a variable that was unset from one that was set to an empty text, which old_ alone could
  // not.
  bool had_ = false;
  std::string old_;
};

struct PathCase {
  const char* record;      // null: no pointer
  const char* configured;  // null: cleared
  const char* env;         // null: unset
  const char* expected;
};

TEST_F(VdsLifetimeTest, PathComesFromRecordThenConfiguredThenEnvironment) {
  // An empty record path counts as none, just like a null one: the row with "" and "/c.json" gives
  // "/c.json", and with the configured path cleared as well the environment's "/e.json" wins.
  const PathCase cases[] = {
      {"/r.json", "/c.json", "/e.json", "/r.json"}, {nullptr, "/c.json", "/e.json", "/c.json"},
      {"", "/c.json", "/e.json", "/c.json"},        {nullptr, nullptr, "/e.json", "/e.json"},
      {"", nullptr, "/e.json", "/e.json"},          {nullptr, nullptr, nullptr, ""},
  };
  for (const PathCase& c : cases) {
    // Made anew for each row, so a row with a null env really runs without the variable, whatever
    // the row before had set.
    ScopedEnv env("IVS_CFG_FILE", c.env);
    EXPECT_EQ(QVIVS_VDS_SetCfgFile(c.configured), 0);
    qvivs_vds_text_cap_tag cap{};
    cap.cfg_file = c.record;
    EXPECT_EQ(text_adapter::GetTextCfgPath(&cap), c.expected)
        << (c.record ? c.record : "null") << " " << (c.configured ? c.configured : "null");
  }
  EXPECT_EQ(text_adapter::GetTextCfgPath(nullptr), "");
  QVIVS_VDS_SetCfgFile(nullptr);
}

TEST_F(VdsLifetimeTest, SetCfgFileLogsTheStoredPath) {
  EXPECT_EQ(QVIVS_VDS_SetCfgFile("/p/graph.json"), 0);
  // Clearing the path succeeds without a log line, hence one text for two calls.
  EXPECT_EQ(QVIVS_VDS_SetCfgFile(nullptr), 0);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{" QVIVS_VDS_SetCfgFile, pCfgPath: /p/graph.json\n"}));
}

// Leaves the record's own cfg_file as the only source of a path: the variable is removed for the
// whole test and the configured path is cleared. The algorithm configuration lies in the model
// folder beside cfg, and exists only when a test calls WriteAlgConf.
class VdsGetCapTest : public VdsTest {
 protected:
  void SetUp() override {
    VdsTest::SetUp();
    unsetenv_guard_ = std::make_unique<ScopedEnv>("IVS_CFG_FILE", nullptr);
    QVIVS_VDS_SetCfgFile(nullptr);
    graph_ = WriteTree(dir_, "cfg/graph.json", "{}");
  }
  std::string WriteAlgConf(const std::string& text) {
    return WriteTree(dir_, "model/integration_io/alg_conf.json", text);
  }
  qvivs_vds_text_cap_tag CapWithPath() {
    qvivs_vds_text_cap_tag cap{};
    // Points into graph_, which must stay unchanged while the record is in use. The numbers 77 and
    // 66 occur in no configuration here, so finding them later shows that the fields were not
    // written.
    cap.cfg_file = graph_.c_str();
    cap.max_rule_num = 77;
    cap.alert_num = 66;
    return cap;
  }

  std::string graph_;
  std::unique_ptr<ScopedEnv> unsetenv_guard_;
};

TEST_F(VdsGetCapTest, WithoutPathOnlyTheBatchSize) {
  qvivs_vds_text_cap_tag cap{};
  cap.max_rule_num = 5;
  EXPECT_EQ(QVIVS_VDS_GetCap(&cap), 0);
  // Without any path the batch size falls back to 32 and the framework is not asked.
  EXPECT_EQ(cap.batch_size, 32);
  EXPECT_EQ(cap.max_rule_num, 5);
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(VdsGetCapTest, NullRecord) {
  EXPECT_EQ(QVIVS_VDS_GetCap(nullptr), -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" invalid parameter(null pointer).\n"}));
}

TEST_F(VdsGetCapTest, AsksTheFrameworkWithoutHandleAndTakesTbaMaxima) {
  // Each maximum is taken over the "tba" entries alone: rules from 8 and 16 give 16, alarms from 3
  // and 5 give 5. Entry "c" has another category, so its 99s do not count, and "d", which is no
  // object, must not upset the reading.
  WriteAlgConf(
      R"({"a": {"op_category": "tba", "create": {"pcapability": {"max_ruleno": 8, "max_alarmno": 3}}},
                  "b": {"op_category": "tba", "create": {"pcapability": {"max_ruleno": 16, "max_alarmno": 5}}},
                  "c": {"op_category": "od", "create": {"pcapability": {"max_ruleno": 99, "max_alarmno": 99}}},
                  "d": 4})");
  fake_.max_camera_answer = 12;
  qvivs_vds_text_cap_tag cap = CapWithPath();
  EXPECT_EQ(QVIVS_VDS_GetCap(&cap), 0);
  ASSERT_EQ(fake_.controls.size(), 1u);
  const ControlCall& call = fake_.controls[0];
  EXPECT_EQ(call.code, 0x8016);
  EXPECT_TRUE(call.null_handle);
  auto query = RecordOf<qvai_ctrl_max_camera_cnt_tag>(call.bytes);
  EXPECT_EQ(query.size, 64);
  EXPECT_EQ(query.reserved0, 0u);
  EXPECT_EQ(query.reserved1, 0u);
  EXPECT_EQ(call.text, graph_);
  // The framework is given the address of the caller's own field and writes its answer straight
  // there; batch_size then takes the same 12.
  EXPECT_EQ(call.camera_count_out, &cap.max_channel_num);
  EXPECT_EQ(cap.max_channel_num, 12);
  EXPECT_EQ(cap.batch_size, 12);
  EXPECT_EQ(cap.max_rule_num, 16);
  EXPECT_EQ(cap.alert_num, 5);
}

TEST_F(VdsGetCapTest, MissingCapabilityIsTheLibrarysErrorAndSuccess) {
  // Without pcapability the reader meets a null where it wants a number; that is logged, yet the
  // query still returns 0.
  WriteAlgConf(R"({"a": {"op_category": "tba", "create": {}}})");
  qvivs_vds_text_cap_tag cap = CapWithPath();
  EXPECT_EQ(QVIVS_VDS_GetCap(&cap), 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         " [json.exception.type_error.302] type must be number, but is null\n"}));
}

// The algorithm configuration's maxima are the reader's integers: a number
// past 32 bits or a fraction is refused with its value (never wrapped: the
// entry below once gave 8 rules and 1 alert), text with the library's type
// message; the entries read before keep their maxima, and a negative one
// is read and loses to the other entry's.
TEST_F(VdsGetCapTest, TbaMaximaAreReadAsIntegersOrRefused) {
  struct Case {
    // Both are raw JSON spliced into the file, so 8.0, true and a quoted "8" reach the reader with
    // their own types.
    const char* rules;
    const char* alarms;
    int32_t max_rule_num;
    int32_t alert_num;
    std::vector<std::string> texts;
  };
  // An entry counts as a whole or not at all: in the second row 3 rules would beat 2, but the
  // refused alarm number drops them too. In the first row only the rule number is logged, as
  // reading ends at the first refusal. The last row holds the 32-bit limits, which are both
  // accepted: 2147483647 wins, -2147483648 loses to 1.
  const Case cases[] = {
      {"4294967304",
       "4294967297",
       2,
       1,
       {" [json.exception.out_of_range.406] number out of range: 4294967304\n"}},
      {"3",
       "-4294967297",
       2,
       1,
       {" [json.exception.out_of_range.406] number out of range: -4294967297\n"}},
      {"8.0", "4", 2, 1, {" [json.exception.out_of_range.406] number out of range: 8.0\n"}},
      {"2.5", "4", 2, 1, {" [json.exception.out_of_range.406] number out of range: 2.5\n"}},
      {"\"8\"",
       "4",
       2,
       1,
       {" [json.exception.type_error.302] type must be number, but is string\n"}},
      {"true",
       "4",
       2,
       1,
       {" [json.exception.type_error.302] type must be number, but is boolean\n"}},
      {"-8", "-1", 2, 1, {}},
      {"2147483647", "-2147483648", 2147483647, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rules) + " " + c.alarms);
    // The first entry is read before the one in question.
    WriteAlgConf(std::string(R"({"a": {"op_category": "tba", "create": {"pcapability":
                   {"max_ruleno": 2, "max_alarmno": 1}}}, "b": {"op_category": "tba",
                   "create": {"pcapability": {"max_ruleno": )") +
                 c.rules + R"(, "max_alarmno": )" + c.alarms + "}}}}");
    qvivs_vds_text_cap_tag cap = CapWithPath();
    log().Clear();
    EXPECT_EQ(QVIVS_VDS_GetCap(&cap), 0);
    EXPECT_EQ(cap.max_rule_num, c.max_rule_num);
    EXPECT_EQ(cap.alert_num, c.alert_num);
    EXPECT_EQ(Texts(), c.texts);
  }
}

TEST_F(VdsGetCapTest, NoFileLeavesRulesAndAlerts) {
  qvivs_vds_text_cap_tag cap = CapWithPath();
  EXPECT_EQ(QVIVS_VDS_GetCap(&cap), 0);
  EXPECT_EQ(cap.max_rule_num, 77);
  EXPECT_EQ(cap.alert_num, 66);
  // The camera count does not depend on the algorithm configuration, so it is still filled in.
  EXPECT_EQ(cap.batch_size, fake_.max_camera_answer);
}

// A pipelines file the framework cannot read fails the query; the record's
// numbers are not passed off as the library's.
TEST_F(VdsGetCapTest, AFailedCameraCountFailsTheQuery) {
  fake_.control_results[QVAI_CTRL_GET_MAX_CAMERA_CNT] = -5;
  qvivs_vds_text_cap_tag cap = CapWithPath();
  // A marker: neither the framework's answer nor the fallback of 32 may replace it on failure.
  cap.batch_size = 99;
  EXPECT_EQ(QVIVS_VDS_GetCap(&cap), -5);
  EXPECT_EQ(cap.batch_size, 99);
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         " get max camera count failed, ret: -5 , cfg file: " + graph_ + "\n"}));
}

TEST_F(VdsGetCapTest, PathWithoutModelDirectoryStopsAfterTheCameraCount) {
  qvivs_vds_text_cap_tag cap{};
  // A bare file name has no model directory (the "x" case of GetModelDir), so no algorithm
  // configuration is read and max_rule_num keeps its 3.
  cap.cfg_file = "graph.json";
  cap.max_rule_num = 3;
  EXPECT_EQ(QVIVS_VDS_GetCap(&cap), 0);
  EXPECT_EQ(fake_.controls.size(), 1u);
  EXPECT_EQ(cap.batch_size, fake_.max_camera_answer);
  EXPECT_EQ(cap.max_rule_num, 3);
}

class VdsJsonTest : public VdsTest {};

TEST_F(VdsJsonTest, WordsAreJoinedAndParsedFromTheFirstBrace) {
  SetMask(kAllLevels);
  // White space is dropped everywhere, inside strings too, so "a b" is read as "ab". The text
  // before the first brace is skipped by the parse but still appears in the logged value.
  std::string file = dir_.Write("a.json", "junk {\"k\": \"a b\",\n\t\"n\": 3}\n");
  nlohmann::json doc;
  EXPECT_EQ(text_adapter::GetJsonValue(file, doc), 0);
  EXPECT_EQ(doc["k"], "ab");
  EXPECT_EQ(doc["n"], 3);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" cfg file value: junk{\"k\":\"ab\",\"n\":3}\n"}));
}

TEST_F(VdsJsonTest, NoBraceAndNoFileFail) {
  // Valid JSON, but without a brace there is no place to start, so it fails like a missing file,
  // with a different log line.
  std::string file = dir_.Write("b.json", "[1, 2]");
  nlohmann::json doc;
  EXPECT_EQ(text_adapter::GetJsonValue(file, doc), -1);
  std::string absent = dir_.path() + "/absent.json";
  EXPECT_EQ(text_adapter::GetJsonValue(absent, doc), -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" json file parse failed, " + file + "\n",
                                               " open file failed, " + absent + "\n"}));
}

// A syntax error is a failure with the reader's reason, not an exception.
TEST_F(VdsJsonTest, ParseErrorFails) {
  std::string file = dir_.Write("c.json", "{\"k\": }");
  nlohmann::json doc;
  EXPECT_EQ(text_adapter::GetJsonValue(file, doc), -1);
  const std::vector<std::string> texts = Texts();
  // Guards back() below, which must not be called on an empty vector.
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.back().find("syntax error"), std::string::npos) << texts.back();
}

}  // namespace
}  // namespace vds_test
