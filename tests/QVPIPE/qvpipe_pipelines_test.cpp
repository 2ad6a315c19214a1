/*
 * Exercises the two loaders of pipeline files: GetPipelines, which fills a whole PipelineConfig
 * from JSON, and GetGraphConfig, which picks one graph by name. The fixture's tests write a text
 * into a temporary directory, load it, and compare status, log records and captured standard
 * output exactly. GetGraphConfig reads a file twice when the first read succeeds, so its records
 * and printed names can come doubled, while a failed first read leaves one record. The
 * log-settings tests stand outside the fixture and are skipped unless an environment variable
 * gives each its own process. The last test drives damaged documents through loading, checking and
 * preparation.
 */
#include "proto/qvpipe_pipelines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "graph/multicam_expansion.h"
#include "graph_config_fixture.h"
#include "qv_test/hostile_json.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/temp_dir.h"
#include "qv_test/utility_log_capture.h"
#include "tool/graph_proto_util.h"

namespace qvpipe {
namespace qvpipe_pipelines_test {

using nlohmann::json;

// A bit mask, not a threshold: 7 is 1 + 2 + 4, so three levels are on. The tests compare whole
// lists of log records, so another mask could add or drop entries and break them.
constexpr int32_t kErrorWarnInfo = 7;

// Two graphs named G (the second one marked by its async_depth) and H.
const char kTwoNames[] = R"({
  "graph": [
    {"graph_name": "G", "business_op_name": "b", "input_stream": ["img"], "output_stream": [],
     "async_depth": 1},
    {"graph_name": "H", "business_op_name": "b", "input_stream": ["img"], "output_stream": []},
    {"graph_name": "G", "business_op_name": "b", "input_stream": ["img"], "output_stream": [],
     "async_depth": 2}
  ],
  "model": [{"path": "m.nnx", "type": "det"}]
})";

// A node whose handler options use the old key or the new one.
std::string SyncSetFile(const std::string& key) {
  // The key is pasted in unescaped, so it must need no JSON escaping. Two files made here differ
  // in that key alone, which lets a test put any difference between the loaded graphs down to the
  // key.
  return R"({"graph": [{"graph_name": "G", "business_op_name": "b", "input_stream": ["img"],
    "output_stream": [], "node": [{"name": "n", "calculator": "C", "input_stream": ["img"],
    "output_stream": ["o"], "input_stream_handler": {"options": {")" +
         key + R"(": {"sync_set": [{"input_stream": ["img"], "input_name": ["in"]}]}}}}]}]})";
}

class PipelinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe_log_ = std::make_unique<qv_test::ScopedPipeLogConfig>(
        "PIPE", qv_test::BarePipePrefix(kErrorWarnInfo));
    ai_log_ = std::make_unique<qv_test::ScopedPipeLogConfig>(
        "AI", qv_test::BarePipePrefix(kErrorWarnInfo));
  }
  // Ends the scoped settings in the reverse order of SetUp, the same order in which the members
  // would be destroyed.
  void TearDown() override {
    ai_log_.reset();
    pipe_log_.reset();
  }

  // Runs `load` with standard output captured into printed_.
  template <typename Load>
  Status Printing(Load load) {
    ::testing::internal::CaptureStdout();
    // `load` must not throw: googletest allows one capture of standard output at a time, and a
    // capture left open here would make the next CaptureStdout abort.
    Status status = load();
    printed_ = ::testing::internal::GetCapturedStdout();
    return status;
  }

  qv_test::TempDir dir_;
  // Holds the output of the latest Printing call alone; a loader called without Printing leaves
  // the old text in place.
  std::string printed_;
  std::unique_ptr<qv_test::ScopedPipeLogConfig> pipe_log_;
  std::unique_ptr<qv_test::ScopedPipeLogConfig> ai_log_;
};

TEST_F(PipelinesTest, EmptyNameChoosesTheFirstGraphAndARepeatedNameTheEarlierOne) {
  const std::string path = dir_.Write("p.json", kTwoNames);
  // The empty name must choose by position and "G" by the first match; both lead to the same
  // entry, so one set of expectations serves for both.
  for (const char* name : {"", "G"}) {
    SCOPED_TRACE(name);
    GraphConfig graph;
    ASSERT_TRUE(Printing([&] { return GetGraphConfig(path, name, &graph); }).ok());
    EXPECT_EQ(graph.graph_name(), "G");
    // Tells the two graphs named G apart: the first has depth 1, the last has 2.
    EXPECT_EQ(graph.async_depth(), 1);
    // Once for each of the two reads.
    EXPECT_EQ(printed_,
              "PipeLine : G\nPipeLine : H\nPipeLine : G\n"
              "PipeLine : G\nPipeLine : H\nPipeLine : G\n");
  }
  GraphConfig h;
  ASSERT_TRUE(Printing([&] { return GetGraphConfig(path, "H", &h); }).ok());
  EXPECT_EQ(h.graph_name(), "H");
}

TEST_F(PipelinesTest, UnknownGraphNameListsTheGraphsOfTheFile) {
  const std::string path = dir_.Write("p.json", kTwoNames);
  qv_test::PipeLogCapture log;
  GraphConfig graph;
  // A name set beforehand shows whether a failed lookup touches the caller's graph.
  graph.set_graph_name("kept");
  const Status status = Printing([&] { return GetGraphConfig(path, "x", &graph); });
  EXPECT_EQ(status.code(), -5);
  // The status text joins its parts without the spaces that the log record puts around the name,
  // so the two are compared separately.
  EXPECT_EQ(status.message(), "; invalid graph_name:x\n");
  // The names come in file order with repeats kept, and once, although the file was read twice.
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{" invalid graph_name:  x\n", " exist graph_name: G\n",
                                      " exist graph_name: H\n", " exist graph_name: G\n"}));
  EXPECT_EQ(graph.graph_name(), "kept");
}

TEST_F(PipelinesTest, FileWithoutGraphsIsReportedOncePerRead) {
  const std::string path = dir_.Write("p.json", R"({"model": []})");
  qv_test::PipeLogCapture log;
  GraphConfig graph;
  // The file itself loads; the failure is the lookup of "G", hence the same code as for an unknown
  // name.
  const Status status = Printing([&] { return GetGraphConfig(path, "G", &graph); });
  EXPECT_EQ(status.code(), -5);
  // The record quotes the document re-indented by four spaces, not the one-line text that was
  // written.
  const std::string invalid = " Invalid json: {\n    \"model\": []\n}\n";
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{invalid, invalid, " invalid graph_name:  G\n"}));
  EXPECT_EQ(printed_, "");
}

TEST_F(PipelinesTest, UnopenableOrUnparsableFilesAreNotFound) {
  qv_test::PipeLogCapture log;
  GraphConfig graph;
  const std::string missing = dir_.path() + "/missing.json";
  // GetGraphConfig answers -5 for a file it can't open or parse, where GetPipelines, in the tests
  // further down, answers -13 and -3.
  Status status = GetGraphConfig(missing, "", &graph);
  EXPECT_EQ(status.code(), -5);
  EXPECT_EQ(status.message(), "; open proto_file:" + missing + " failed!\n");
  EXPECT_EQ(log.Texts(), std::vector<std::string>{" open proto_file: " + missing + "  failed!\n"});

  // Without this the first file's record would still be in the list compared below.
  log.Clear();
  const std::string broken = dir_.Write("broken.json", R"({"graph": [)");
  status = GetGraphConfig(broken, "", &graph);
  EXPECT_EQ(status.code(), -5);
  EXPECT_EQ(status.message(), "; proto_file:" + broken + " parse error!\n");
  EXPECT_EQ(log.Texts(), std::vector<std::string>{" proto_file: " + broken + "  parse error!\n"});
}

TEST_F(PipelinesTest, OldSyncSetKeyReadsLikeTheNewOne) {
  qv_test::PipeLogCapture log;
  GraphConfig old_key;
  const std::string old_path = dir_.Write("old.json", SyncSetFile("tarn.SyncSetOptions.ext"));
  ASSERT_TRUE(Printing([&] { return GetGraphConfig(old_path, "G", &old_key); }).ok());
  GraphConfig new_key;
  const std::string new_path =
      dir_.Write("new.json", SyncSetFile("qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext"));
  ASSERT_TRUE(Printing([&] { return GetGraphConfig(new_path, "G", &new_key); }).ok());
  EXPECT_EQ(old_key.ToJson(), new_key.ToJson());
  // Equal JSON would also result if both loads had dropped the sync set, so this checks that the
  // option really arrived.
  EXPECT_EQ(
      new_key.node(0).input_stream_handler().options().FindISHSyncSet()->sync_set(0).input_stream(
          0),
      "img");
  // Covers both loads. The two records are searched for rather than the list compared, as other
  // records may stand between them.
  const std::vector<std::string> texts = log.Texts();
  // The first read sees the old key as no extension; the second read is
  // rewritten.
  EXPECT_NE(std::find(texts.begin(), texts.end(), " invalid QvPipeOption\n"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      " replace: tarn.SyncSetOptions.ext to: "
                      "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext\n"),
            texts.end());
}

TEST_F(PipelinesTest, UnopenableFileIsARetCheckFailureOfTheWholeLoad) {
  PipelineConfig pipelines;
  const std::string missing = dir_.path() + "/missing.json";
  const Status status = GetPipelines(missing, &pipelines);
  EXPECT_EQ(status.code(), -13);
  // The message starts with the text of the failed condition, run together with "file" and the
  // path.
  EXPECT_NE(status.message().find("config_file.is_open()file" + missing + " open failed!\n"),
            std::string::npos)
      << status;
}

TEST_F(PipelinesTest, SyntaxErrorIsInvalidArgumentNotAnException) {
  // The brace comes where the open array expects an element or its end.
  const std::string path = dir_.Write("broken.json", R"({"graph": [}")");
  PipelineConfig pipelines;
  Status status;
  // nlohmann's parser throws on bad syntax by default; the loader has to turn that into a status.
  EXPECT_NO_THROW(status = GetPipelines(path, &pipelines));
  EXPECT_EQ(status.code(), -3);
  EXPECT_NE(status.message().find("parse error"), std::string::npos) << status;
}

// Hostile files are refused with the reader's reason; none ends the host.
TEST_F(PipelinesTest, HostileFilesAreRefused) {
  for (const qv_test::HostileJson& hostile : qv_test::HostileJsonTexts()) {
    SCOPED_TRACE(hostile.name);
    const std::string path = dir_.Write("hostile.json", hostile.text);
    PipelineConfig pipelines;
    Status status;
    EXPECT_NO_THROW(status = GetPipelines(path, &pipelines));
    // A root that is no object holds no pipeline: read as empty, and the
    // graph is then not found.
    EXPECT_EQ(status.code(), hostile.parses ? 0 : -3);
    // A text the reader accepts gives no message, and a refused one must give a reason.
    EXPECT_EQ(status.message().empty(), hostile.parses);
    // rfind with position 0 tests for a prefix: it matches names that begin with "deep".
    if (std::string(hostile.name).rfind("deep", 0) == 0) {
      EXPECT_NE(status.message().find(": nesting deeper than 256 levels"), std::string::npos);
    }
    GraphConfig graph;
    // Fails for the accepted texts too, since none of them holds a graph G.
    EXPECT_FALSE(Printing([&] { return GetGraphConfig(path, "G", &graph); }).ok());
  }
}

TEST_F(PipelinesTest, OutputIsReplacedAndKeptOnFailure) {
  PipelineConfig pipelines;
  // More stale graphs than the file has: an element-wise assignment would
  // keep parts of them.
  for (int i = 0; i < 4; ++i) pipelines.add_graph()->set_graph_name("stale");
  // The file sets neither this nor `config`, so leftovers of either would show that the load
  // merged instead of replacing.
  pipelines.mutable_graph(0)->mutable_business_op_info()->set_business_op_name("old");
  pipelines.add_model()->set_path("old.nnx");
  pipelines.mutable_config()->add_log()->set_module("old");
  const std::string path = dir_.Write("p.json", kTwoNames);
  ASSERT_TRUE(Printing([&] { return GetPipelines(path, &pipelines); }).ok());
  ASSERT_EQ(pipelines.graph_size(), 3);
  EXPECT_EQ(pipelines.graph(0).graph_name(), "G");
  EXPECT_FALSE(pipelines.graph(0).has_business_op_info());
  // One model, not two: the list was replaced, not appended to.
  ASSERT_EQ(pipelines.model_size(), 1);
  EXPECT_EQ(pipelines.model(0).path(), "m.nnx");
  EXPECT_FALSE(pipelines.has_config());

  const json before = pipelines.ToJson();
  // Graph X lacks required keys, so the load fails after the JSON itself has parsed.
  const std::string bad = dir_.Write("bad.json", R"({"graph": [{"graph_name": "X"}]})");
  EXPECT_EQ(Printing([&] { return GetPipelines(bad, &pipelines); }).code(), -3);
  EXPECT_EQ(pipelines.ToJson(), before);
}

TEST_F(PipelinesTest, MissingRequiredKeyFailsBothLoadersAtTheFirstRead) {
  const std::string path = dir_.Write(
      "p.json", R"({"graph": [{"graph_name": "G", "input_stream": [], "output_stream": []}]})");
  qv_test::PipeLogCapture log;
  PipelineConfig pipelines;
  Status status = Printing([&] { return GetPipelines(path, &pipelines); });
  EXPECT_EQ(status.code(), -3);
  EXPECT_EQ(status.message(), "; pipeline required value : business_op_namenot exist\n");
  GraphConfig graph;
  // Drops the record of the GetPipelines call, so that the list below belongs to GetGraphConfig.
  log.Clear();
  status = Printing([&] { return GetGraphConfig(path, "G", &graph); });
  EXPECT_EQ(status.code(), -3);
  EXPECT_EQ(status.message(), "; pipeline required value : business_op_namenot exist\n");
  // One read only: one record, nothing printed.
  EXPECT_EQ(log.Texts(),
            std::vector<std::string>{" pipeline required value :  business_op_name not exist\n"});
  EXPECT_EQ(printed_, "");
}

// ---- Log settings: applied once per process, so each case runs alone ----

bool InOwnProcess(const char* variable) {
  // An unset variable gives null, which must not reach std::string. Values other than exactly "1"
  // leave the test skipped.
  const char* value = std::getenv(variable);
  return value != nullptr && std::string(value) == "1";
}

std::string FileWithLog(const std::string& log) {
  // `log` is pasted in as a JSON value, so callers pass a complete array. The graph carries the
  // required keys, so that the load succeeds and the settings get applied.
  return R"({"graph": [{"graph_name": "G", "business_op_name": "b", "input_stream": [],
    "output_stream": []}], "config": {"log": )" +
         log + "}}";
}

TEST(PipelinesLogSettingsEnvTest, FirstFileWithConfigSetsTheLogOnce) {
  // The skip comes before any load: applying settings here would use up the single application
  // that this process has.
  if (!InOwnProcess("QVPIPE_PIPELINES_LOG_PROCESS")) GTEST_SKIP() << "runs in its own process";
  qv_test::TempDir dir;
  PipelineConfig pipelines;
  ::testing::internal::CaptureStdout();
  // Without "config" nothing is applied and a later file still may.
  ASSERT_TRUE(GetPipelines(dir.Write("none.json", kTwoNames), &pipelines).ok());
  // The starting point: debug is off for AI, so its being on later comes from first.json.
  EXPECT_TRUE(QvpipeLogIsOff("AI", LOG_LEVEL_DEBUG));
  {
    qv_test::UtilityLogCapture utility_log;
    ASSERT_TRUE(
        GetPipelines(dir.Write("first.json", FileWithLog(R"([{"module": "AI", "level": 0,)"
                                                         R"( "prefix": {"time": false}},)"
                                                         R"( {"module": "", "level": 7}])")),
                     &pipelines)
            .ok());
    EXPECT_TRUE(utility_log.Has("Change mask from 0x"));
    EXPECT_TRUE(utility_log.Has(" to 0x7"));
  }
  // Level 0 is mask 15; every switch on, whatever the entry's prefix says.
  EXPECT_FALSE(QvpipeLogIsOff("AI", LOG_LEVEL_DEBUG));
  EXPECT_TRUE(QvpipeLogIsOff("AI", LOG_LEVEL_TRACE));
  // The entry with the empty module name sets the default mask.
  EXPECT_EQ(GetLogLevel(), 7);
  {
    qv_test::PipeLogCapture log;
    QVPIPE_MODULE_LOG("AI", INFO) << "x";
    const std::string text = log.AllText();
    EXPECT_NE(text.find("[IVS_AI][INFO "), std::string::npos) << text;
    EXPECT_NE(text.find(" P:"), std::string::npos) << text;
    EXPECT_NE(text.find(" T:"), std::string::npos) << text;
  }
  // A later file changes nothing.
  ASSERT_TRUE(
      GetPipelines(dir.Write("second.json", FileWithLog(R"([{"module": "AI", "level": 1},)"
                                                        R"( {"module": "all", "level": 1}])")),
                   &pipelines)
          .ok());
  ::testing::internal::GetCapturedStdout();
  // Had second.json been applied, both masks would be 1: debug would be off again and the level
  // would read 1.
  EXPECT_FALSE(QvpipeLogIsOff("AI", LOG_LEVEL_DEBUG));
  EXPECT_EQ(GetLogLevel(), 7);
}

TEST(PipelinesLogSettingsEnvTest, AllReplacesEveryModuleAndMasksTheSdk) {
  // A variable of its own, because the test above would already have spent the settings of a
  // shared process.
  if (!InOwnProcess("QVPIPE_PIPELINES_LOG_ALL_PROCESS")) GTEST_SKIP() << "runs in its own process";
  qv_test::TempDir dir;
  PipelineConfig pipelines;
  qv_test::UtilityLogCapture utility_log;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(
      GetPipelines(dir.Write("all.json", FileWithLog(R"([{"module": "AI", "level": 15},)"
                                                     R"( {"module": "all", "level": 19}])")),
                   &pipelines)
          .ok());
  ::testing::internal::GetCapturedStdout();
  // The SDK gets the low bits: 19 is 16 + 2 + 1, and without the 16 it is 3.
  EXPECT_TRUE(utility_log.Has(" to 0x3"));
  // "all" dropped the AI entry: AI follows the default module's mask 19.
  EXPECT_EQ(GetLogLevel(), 19);
  // Under its own entry, mask 15, AI would have debug on; off means that entry is gone.
  EXPECT_TRUE(QvpipeLogIsOff("AI", LOG_LEVEL_DEBUG));
  EXPECT_FALSE(QvpipeLogIsOff("AI", LOG_LEVEL_FATAL));
}

// ---- Robustness ----

TEST_F(PipelinesTest, DamagedFilesGiveAStatusThroughLoadingCheckingAndPreparation) {
  // Laid over the fixture's settings; as locals, these two end before TearDown resets the outer
  // ones.
  qv_test::ScopedPipeLogConfig quiet_pipe("PIPE", qv_test::BarePipePrefix(0));
  qv_test::ScopedPipeLogConfig quiet_ai("AI", qv_test::BarePipePrefix(0));
  // The undamaged document uses many features at once, so that damage reaches many paths: the old
  // sync-set key, a multi-camera operator, and a camera split whose groups 2 + 1 add up to the 3
  // cameras.
  const json valid = json::parse(R"({"graph": [{
    "graph_name": "G", "business_op_name": "b", "input_stream": ["img"], "output_stream": ["o"],
    "max_camera_count": 3, "async_depth": 2, "exec_mode": "no_thread",
    "node": [
      {"name": "det", "calculator": "CustomizeOp", "input_stream": ["img"], "output_stream": ["d"],
       "input_stream_info": [{"input_stream": "img", "back_edge": false}],
       "operator_options": {"type": "det", "input_name": ["in"], "op_category": "sp",
                            "camera_id_set": {"id": [0]}}},
      {"name": "rec", "calculator": "CustomizeOp", "input_stream": ["d"], "output_stream": ["o"],
       "input_stream_handler": {"input_stream_sync_policy": "sync_set", "options": {
         "tarn.SyncSetOptions.ext": {"sync_set": [{"input_stream": ["d"], "input_name": ["x"]}]}}},
       "operator_options": {"type": "ocr", "support_multicam": true, "input_name": ["x"],
                            "op_category": "sp", "frame_size": 8, "min_frame_size": 4,
                            "camera_expand_set": {"expand_cnt": 2, "group_set": [2, 1]}}}]}],
    "model": [{"path": "m", "type": "t"}]})");
  const uint32_t seed = 20261213u;  // fixed: a failure repeats on every run
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::string valid_text = valid.dump();
  CustomizeParam param;
  // Keyed by operator type; the 2 matches the expand_cnt of the "ocr" node.
  param.instance_cnt["ocr"] = 2;
  ::testing::internal::CaptureStdout();
  for (int round = 0; round < 200; ++round) {
    // Drawn in every round, but kept when round % 4 is 0 or 3: 100 mutated documents, 50 cut short
    // and 50 nested.
    std::string text = qvpipe_test::MutateDocument(&random, valid).dump();
    // The cut may fall anywhere from 0 to the full length, so an empty file and the intact
    // document are both possible.
    if (round % 4 == 1) {
      text =
          valid_text.substr(0, std::uniform_int_distribution<size_t>(0, valid_text.size())(random));
    } else if (round % 4 == 2) {
      // A few documents nested deep enough to overflow a recursive reader's
      // stack; the rest shallow, as parsing each level costs an allocation.
      const bool deep = round % 40 == 2;
      // Rounds 2, 42, 82, 122 and 162 are the deep ones. Their depths lie far beyond the reader's
      // limit of 256 levels, while the shallow ones, up to 64, stay within it.
      const size_t depth =
          std::uniform_int_distribution<size_t>(deep ? 12000 : 1, deep ? 20000 : 64)(random);
      // The brackets balance, so nesting is all that is unusual about the text; depth 1 is simply
      // an empty graph list.
      text = R"({"graph": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
    }
    const std::string path = dir_.Write("r.json", text);
    // New in each round: a failed load keeps the old content, and a shared object would have the
    // previous round's graphs checked again.
    PipelineConfig pipelines;
    // Damage may leave a loadable file, so either status will do; what counts is that no exception
    // escapes.
    EXPECT_NO_THROW(GetPipelines(path, &pipelines).IgnoreError());
    GraphConfig chosen;
    // The empty name takes the first graph, which works even when the damage changed its name.
    EXPECT_NO_THROW(GetGraphConfig(path, "", &chosen).IgnoreError());
    for (GraphConfig& graph : *pipelines.mutable_graph()) {
      // The result is ignored on purpose, so preparation also runs on graphs that the check
      // refuses.
      CheckGraphConfig(graph).IgnoreError();
      AdjustOriginGraphConfig(graph, param).IgnoreError();
    }
  }
  ::testing::internal::GetCapturedStdout();
}

}  // namespace qvpipe_pipelines_test
}  // namespace qvpipe
