/*
 * Runs the debug console of whole QvPipe instances and checks what each command changes, by its
 * returned status, the captured log records, the report files and the state of the graph behind
 * the facade. The fixture starts pipes from a generated JSON graph of two fake operators, turns
 * lists of words into argc/argv for Debug, and can push one frame through and wait for its
 * release. Tests clear the log capture after start-up, so that the records they count come from
 * the commands alone. Pipes are deinitialised before the capture and the base fixture go away; a
 * test that deinitialises its own pipe must also empty pipes_.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "calculator/calculator_graph.h"
#include "pipe_thread_fixture.h"
#include "proto/json_value_reader.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/qvpipe_access.h"
#include "qv_test/temp_dir.h"
#include "sdk/qvpipe.h"
#include "sdk/qvpipe_impl.h"
#include "util/profiler.h"

namespace qvpipe {
namespace qvpipe_debug_pipe_test {

using ::qvpipe_test::WaitUntil;

// The operator module "dbg_fake" of these tests: every frame gets "box".
std::atomic<int>& DbgProcessed() {
  static std::atomic<int> processed{0};
  return processed;
}
int32_t DbgFakeInit() { return 0; }
int32_t DbgFakeDeinit() { return 0; }
int32_t DbgFakeCreate(void** handle, void*) {
  // Both operators get the address of this one static as their handle, so it is non-null, nothing
  // is allocated per operator, and destroy has nothing to release.
  static int instance = 0;
  *handle = &instance;
  return 0;
}
int32_t DbgFakeControl(void*, int32_t, void*) { return 0; }
int32_t DbgFakeProcess(void*, void*, void* output) {
  // The output argument is a vector with one map per frame of the batch. The key has to equal the
  // "output_name" that Pipelines() gives its nodes.
  for (OperatorDataMap& map : *static_cast<std::vector<OperatorDataMap>*>(output)) {
    map["box"] = std::make_shared<int>(1);
  }
  ++DbgProcessed();
  return 0;
}
int32_t DbgFakeDestroy(void*) { return 0; }

// The key "dbg_fake" has to match the "type" in the operator_options that Pipelines() writes, as
// that is what ties a node to these functions. The braces value-initialise the table, so a member
// not assigned here holds no garbage.
std::map<std::string, OperatorFunc> DbgTables() {
  OperatorFunc table{};
  table.init = DbgFakeInit;
  table.create = DbgFakeCreate;
  table.control = DbgFakeControl;
  table.process = DbgFakeProcess;
  table.destroy = DbgFakeDestroy;
  table.deinit = DbgFakeDeinit;
  return {{"dbg_fake", table}};
}

// frame -> det -> mid -> cls -> out; `graph_extra` and `det_extra` are
// appended to the graph's and det's option records.
std::string Pipelines(const std::string& graph_extra = "", const std::string& det_extra = "") {
  // `extra` is pasted behind the last member of operator_options, before the two closing braces,
  // so it must be empty or start with a comma, as in `, "bypass": true`.
  auto node = [](const std::string& name, const std::string& in, const std::string& out,
                 const std::string& extra) {
    return R"({"name": ")" + name + R"(", "calculator": "CustomizeOp", "input_stream": [")" + in +
           R"("], "output_stream": [")" + out +
           R"("], "operator_options": {"type": "dbg_fake", "op_category": "alg",)"
           R"( "input_name": ["img"], "output_name": ["box"])" +
           extra + "}}";
  };
  // `graph_extra` lands right behind "num_threads" and follows the same leading comma rule. The
  // stream name "mid" is what links the two nodes: det writes it and cls reads it.
  return R"({"graph": [{"graph_name": "G", "business_op_name": "b", "input_stream": ["frame"],)"
         R"( "output_stream": ["out"], "max_camera_count": 1, "num_threads": 2)" +
         graph_extra + R"(, "node": [)" + node("det", "frame", "mid", det_extra) + ", " +
         node("cls", "mid", "out", "") + "]}]}";
}

// One number serves as timestamp and as frame id, both in the payload and on the packet, so
// Frame(0, 1) is camera 0, frame 1, time 1. The frame id is narrowed to 32 bits, so callers keep
// to small values. The entry is called "img" because that is the nodes' "input_name"; its value 7
// is arbitrary, since the fake operator never reads its input.
Packet Frame(int32_t camera_id, int64_t timestamp) {
  auto* io = new OperatorIO();
  io->camera_id = camera_id;
  io->frame_id = static_cast<int32_t>(timestamp);
  io->timestamp = timestamp;
  io->entries.emplace_back("img", std::make_shared<int>(7));
  return Adopt(io)
      .SetTimestamp(Timestamp(timestamp))
      .SetCameraId(camera_id)
      .SetFrameId(static_cast<uint32_t>(timestamp));
}

// Holds the pipes of one test together with the log capture that watches them. Tests reach behind
// the facade through QvPipeTestAccess when a command's effect shows in the graph rather than in
// the log.
class PipeConsoleTest : public ::qvpipe_test::PipeSdkTest {
 protected:
  void SetUp() override {
    ::qvpipe_test::PipeSdkTest::SetUp();
    // The log settings come first and the capture second; TearDown undoes them in the opposite
    // order, after the pipes are gone, so that shutdown still logs under the same settings.
    log_config_ =
        std::make_unique<qv_test::ScopedPipeLogConfig>("PIPE", qv_test::BarePipePrefix(15));
    log_ = std::make_unique<qv_test::PipeLogCapture>();
  }
  void TearDown() override {
    // A test that has called DeInitialize itself empties pipes_, which keeps this loop from
    // deinitialising the same pipe a second time.
    for (auto& pipe : pipes_) EXPECT_TRUE(pipe->DeInitialize().ok());
    pipes_.clear();
    log_.reset();
    log_config_.reset();
    ::qvpipe_test::PipeSdkTest::TearDown();
  }

  // The returned reference stays good when further pipes are started, because pipes_ holds
  // pointers and the QvPipe objects do not move when the vector grows. It ends with
  // pipes_.clear(). The number in the file name is the count of pipes so far, so a second pipe
  // reads pipelines_1.json and leaves the first one's file alone.
  QvPipe& Started(const std::string& pipelines = Pipelines()) {
    QvPipe::InitParam param;
    param.proto_file =
        dir_.Write("pipelines_" + std::to_string(pipes_.size()) + ".json", pipelines);
    param.func_table = DbgTables();
    param.api_version = QVPIPE_VERSION;
    pipes_.push_back(std::make_unique<QvPipe>());
    const Status status = pipes_.back()->Initialize(&param);
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(status.ok()) << status.message();
    return *pipes_.back();
  }

  // The words are taken by value so that argv can point at writable characters that live until
  // Debug returns. An empty word still gives a valid pointer, to its terminating null, and an
  // empty list gives an argc of 0.
  static Status Run(QvPipe& pipe, std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    return pipe.Debug(static_cast<int>(argv.size()), argv.data());
  }

  // The records that hold `part`.
  std::vector<std::string> RecordsWith(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& text : log_->Texts()) {
      if (text.find(part) != std::string::npos) found.push_back(text);
    }
    return found;
  }

  // Puts one frame through the graph and waits until it is released.
  static void PutOneFrame(QvPipe& pipe, int64_t timestamp) {
    // An ASSERT that fails in this helper leaves only the helper, and the calling test goes on to
    // its own checks.
    CalculatorGraph* graph = QvPipeTestAccess::Of(pipe)->graph();
    for (int id = 0; id < graph->NodeCount(); ++id) {
      // Only nodes still in INIT are created, so an operator in BYPASS is left alone and a second
      // frame does not create the operators again.
      if (graph->Node(id)->IsOperator() &&
          graph->Node(id)->GetOperatorStatus() == OperatorStatus::INIT) {
        ASSERT_TRUE(graph->Node(id)->CreateOperator(nullptr).ok());
      }
    }
    std::set<int32_t> all = {-1};
    ASSERT_TRUE(pipe.Control(1, &all).ok());
    std::vector<Packet> packets = {Frame(0, timestamp)};
    ASSERT_TRUE(pipe.PutData({""}, packets).ok());
    // The test lets go of its own packets before it waits, so that no reference held here can keep
    // the frame from being released.
    packets.clear();
    FrameAccounting& accounting = QvPipeTestAccess::Of(pipe)->accounting();
    ASSERT_TRUE(
        WaitUntil([&] { return accounting.TotalReleaseCnt() == accounting.TotalRecvCnt(); }));
  }

  qv_test::TempDir dir_;
  // Held by pointer so that references from Started() survive growth of the vector.
  std::vector<std::unique_ptr<QvPipe>> pipes_;
  std::unique_ptr<qv_test::ScopedPipeLogConfig> log_config_;
  std::unique_ptr<qv_test::PipeLogCapture> log_;
};

TEST_F(PipeConsoleTest, InitializeRegistersEveryBuiltInWordOnce) {
  QvPipe& pipe = Started();
  EXPECT_TRUE(pipe.IsDebugCmdRegistered("pl data"));
  // Registration writes a record per word, so the capture is emptied before the listing is
  // counted.
  log_->Clear();
  ASSERT_TRUE(Run(pipe, {"help"}).ok());
  const std::vector<std::string> listing = RecordsWith("cmd :");
  ASSERT_EQ(listing.size(), 1u);
  // The whole listing is one log record, so words are counted by their "cmd :" marks inside it;
  // the search resumes one character past the last hit. The 30 blocks include aliases, which are
  // listed as words of their own.
  size_t blocks = 0;
  for (size_t at = listing[0].find("cmd :"); at != std::string::npos;
       at = listing[0].find("cmd :", at + 1)) {
    ++blocks;
  }
  EXPECT_EQ(blocks, 30u);
  // A second registration fails at its very first word, "help", which is already taken.
  const Status again = QvPipeTestAccess::Of(pipe)->RegisterDebugCmds();
  EXPECT_EQ(again.code(), -6);
  EXPECT_EQ(again.message(), "register help failed!");

  // Words another layer adds come and go through the facade.
  ASSERT_TRUE(pipe.DebugRegister(
                      "mine", [](int, char**) { return OkStatus(); }, "h", true)
                  .ok());
  EXPECT_TRUE(Run(pipe, {"mine"}).ok());
  // Removal is the same call with a last argument of false; the handler and help text may then be
  // empty.
  ASSERT_TRUE(pipe.DebugRegister("mine", nullptr, "", false).ok());
  EXPECT_EQ(Run(pipe, {"mine"}).message(), " invalid cmd mine");
}

TEST_F(PipeConsoleTest, ReportsOfAPipeWithoutFrames) {
  QvPipe& pipe = Started();
  log_->Clear();
  ASSERT_TRUE(Run(pipe, {"using_packet"}).ok());
  ASSERT_TRUE(Run(pipe, {"frame_cnt"}).ok());
  const std::vector<std::string> using_packets = RecordsWith("Using packet information: ");
  ASSERT_EQ(using_packets.size(), 1u);
  EXPECT_NE(using_packets[0].find("\nUsing packet information: 0\n\n"), std::string::npos);
  const std::vector<std::string> counts = RecordsWith("Camera Recv-Release Info");
  ASSERT_EQ(counts.size(), 1u);
  // Without frames the table has its title, its headings and the "All" row, and no row for a
  // camera.
  EXPECT_EQ(qvpipe_test::TableLines(counts[0]),
            (std::vector<std::vector<std::string>>{
                {"Camera Recv-Release Info"}, {"CameraId", "Recv", "Release"}, {"All", "0", "0"}}));

  const std::string proto_file = dir_.path() + "/proto.txt";
  ASSERT_TRUE(Run(pipe, {"pl df", proto_file}).ok());
  const std::string written = qv_test::ReadFileText(proto_file);
  // The report puts other text ahead of the JSON, so parsing starts at the first brace.
  const size_t json_at = written.find('{');
  ASSERT_NE(json_at, std::string::npos) << written;
  const std::string json_text = written.substr(json_at);
  // Comparing parsed values ignores key order and white space; the check on "graph_name" after it
  // pins the four-space indentation that parsing would hide.
  EXPECT_EQ(nlohmann::json::parse(json_text),
            QvPipeTestAccess::Of(pipe)->graph()->validated_graph()->Config().ToJson());
  EXPECT_NE(json_text.find("\n    \"graph_name\": \"G\""), std::string::npos) << json_text;
}

TEST_F(PipeConsoleTest, CountsAndHeldPayloadsFollowTheFrames) {
  QvPipe& pipe = Started();
  PutOneFrame(pipe, 1);
  log_->Clear();
  ASSERT_TRUE(Run(pipe, {"frame_cnt"}).ok());
  const std::vector<std::string> counts = RecordsWith("Camera Recv-Release Info");
  ASSERT_EQ(counts.size(), 1u);
  const auto lines = qvpipe_test::TableLines(counts[0]);
  // Title, headings, the "All" row and one row for camera 0, the only camera that sent a frame.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], (std::vector<std::string>{"All", "1", "1"}));
  EXPECT_EQ(lines[3], (std::vector<std::string>{"0", "1", "1"}));
}

TEST_F(PipeConsoleTest, AllWritesEveryGeneralReportIntoOneFile) {
  QvPipe& pipe = Started();
  const std::string file = dir_.path() + "/debug.log";
  ASSERT_TRUE(Run(pipe, {"all", file}).ok());
  const std::string written = qv_test::ReadFileText(file);
  // One mark from each of several reports shows that they share the file instead of overwriting
  // each other. The version text stops at a dot, so what comes after "9.0.0." is left open.
  for (const char* part :
       {"Camera Recv-Release Info", "Input Que Information", "\"graph_name\"",
        "ThreadPool scheduler information", "Using packet information: 0", "version: 9.0.0."}) {
    EXPECT_NE(written.find(part), std::string::npos) << part;
  }
  EXPECT_LT(written.find("Camera Recv-Release Info"), written.find("version: 9.0.0."));
}

TEST_F(PipeConsoleTest, ProfilerAndInputOutputLogSwitchesReachTheGraph) {
  QvPipe& pipe = Started();
  CalculatorGraph* graph = QvPipeTestAccess::Of(pipe)->graph();
  ASSERT_TRUE(Run(pipe, {"profiler_en", "all", "0"}).ok());
  EXPECT_EQ(graph->ProfilerEnabled(), 0);
  ASSERT_TRUE(Run(pipe, {"profiler_en", "all", "1", "10", "1", dir_.path() + "/log.txt"}).ok());
  EXPECT_NE(graph->ProfilerEnabled(), 0);
  // Switching on with a period but without the print flag is one word short, and gives -3, the
  // code of kInvalidArgument.
  const Status usage = Run(pipe, {"profiler_en", "all", "1", "10"});
  EXPECT_EQ(usage.code(), -3);
  // rfind with position 0 tests for a prefix: the handler's own usage line comes first, then the
  // console appends " failed, use:" and the help text.
  EXPECT_EQ(usage.message().rfind("usage: <profiler_en> <op:name of op,all for all op> <0/1>", 0),
            0u);
  EXPECT_NE(usage.message().find(" failed, use:\n  profiler_en:"), std::string::npos);
  EXPECT_TRUE(Run(pipe, {"alg_io", "det", "box", "1", dir_.path() + "/a.txt", "100"}).ok());
  EXPECT_EQ(Run(pipe, {"alg_io", "det"}).code(), -3);
}

TEST_F(PipeConsoleTest, TracerSwitchReachesEveryOperatorOncePerPipe) {
  QvPipe& first = Started();
  QvPipe& second = Started();
  // The counts show that a repeated switch is silent. The graph has two operators, so the first
  // pipe leaves 2 records although it is told twice, the second time through the alias, and the
  // second pipe raises the total to 4. The two blanks before "enable" matter, since they keep this
  // text from matching the "unenable" records.
  log_->Clear();
  // Before any operator was created.
  ASSERT_TRUE(Run(first, {"tracer_en", "1"}).ok());
  ASSERT_TRUE(Run(first, {"tracer en", "1"}).ok());
  EXPECT_EQ(RecordsWith("tracer_enable has been set to  enable").size(), 2u);
  ASSERT_TRUE(Run(second, {"tracer_en", "1"}).ok());
  EXPECT_EQ(RecordsWith("tracer_enable has been set to  enable").size(), 4u);
  ASSERT_TRUE(Run(first, {"tracer_en", "0"}).ok());
  EXPECT_EQ(RecordsWith("tracer_enable has been set to  unenable").size(), 2u);
  // The tracer's own shutdown record must wait until the second pipe has switched off as well, and
  // then appear once.
  EXPECT_TRUE(RecordsWith("QVIVS_SDK_Utils_ThrTracer_DeInit").empty());
  ASSERT_TRUE(Run(second, {"tracer_en", "0"}).ok());
  EXPECT_EQ(RecordsWith("QVIVS_SDK_Utils_ThrTracer_DeInit").size(), 1u);
}

TEST_F(PipeConsoleTest, TimeSwitchHoldsForEveryPipe) {
  QvPipe& first = Started();
  QvPipe& second = Started();
  ASSERT_TRUE(Run(first, {"time_en", "1"}).ok());
  EXPECT_TRUE(Profiler::GetInstance()->TimeEnabled());
  // The switch sits in the Profiler singleton, so the second pipe turns off what the first turned
  // on; "pl en" is an alias of "time_en".
  ASSERT_TRUE(Run(second, {"pl en", "0"}).ok());
  EXPECT_FALSE(Profiler::GetInstance()->TimeEnabled());
  EXPECT_EQ(Run(first, {"time_print", "1"}).code(), -3);
}

TEST_F(PipeConsoleTest, DebugGraphBypassesOperatorsMarkedBypass) {
  // The operator's "bypass" counts only together with the graph's "debug". The first pipe has
  // both, so det is bypassed while cls, which is unmarked, stays in INIT; the second pipe lacks
  // "debug", so its det stays in INIT too.
  QvPipe& debug = Started(Pipelines(R"(, "debug": true)", R"(, "bypass": true)"));
  QvPipe& plain = Started(Pipelines("", R"(, "bypass": true)"));
  auto status_of = [](QvPipe& pipe, const std::string& name) {
    CalculatorGraph* graph = QvPipeTestAccess::Of(pipe)->graph();
    return graph->FindCalculatorNode(name)->GetOperatorStatus();
  };
  EXPECT_EQ(status_of(debug, "det"), OperatorStatus::BYPASS);
  EXPECT_EQ(status_of(debug, "cls"), OperatorStatus::INIT);
  EXPECT_EQ(status_of(plain, "det"), OperatorStatus::INIT);
}

TEST_F(PipeConsoleTest, RecordingRunsUntilEndAndDeInitializeEndsIt) {
  QvPipe& pipe = Started();
  ASSERT_TRUE(Run(pipe, {"pipeline_visual", "start"}).ok());
  PutOneFrame(pipe, 1);
  const std::string path = dir_.path() + "/visual";
  ASSERT_TRUE(Run(pipe, {"pipeline_visual", "20", path}).ok());
  // The recording is written in the background, so the test polls until the file has content. The
  // path was given without an extension, and ".json" is added to it.
  ASSERT_TRUE(WaitUntil([&] { return !qv_test::ReadFileText(path + ".json").empty(); }));
  ASSERT_TRUE(Run(pipe, {"pipeline_visual", "interval", "50"}).ok());
  EXPECT_EQ(QvPipeTestAccess::Of(pipe)->graph()->RecordTimeInterval(), 50);
  // De-initialisation ends the recording that still runs.
  ASSERT_TRUE(pipe.DeInitialize().ok());
  EXPECT_FALSE(RecordsWith("The qvpipe_virsual_thread have been destroyed").empty());
  // The pipe is already deinitialised, so it must not reach the loop in TearDown.
  pipes_.clear();
}

TEST_F(PipeConsoleTest, DeInitializePrintsTheFinalTables) {
  QvPipe& pipe = Started();
  PutOneFrame(pipe, 1);
  log_->Clear();
  ASSERT_TRUE(pipe.DeInitialize().ok());
  // The pipe is destroyed before the records are counted, so a table printed once more by its
  // destructor would break these exact counts.
  pipes_.clear();
  EXPECT_EQ(RecordsWith("Using packet information: 0").size(), 1u);
  EXPECT_EQ(RecordsWith("Input Que Information").size(), 2u);
  EXPECT_EQ(RecordsWith("ThreadPool scheduler information").size(), 1u);
  EXPECT_EQ(RecordsWith("Camera Recv-Release Info").size(), 1u);
  EXPECT_FALSE(RecordsWith("ThreadPool:").empty());
}

// Random command lines through a running pipe: statuses, never a crash.
TEST_F(PipeConsoleTest, RandomCommandLinesThroughAPipe) {
  QvPipe& pipe = Started();
  // The capture is dropped and a callback that discards everything takes its place, because 8
  // times 400 lines of output would otherwise pile up in memory.
  log_.reset();
  qv_test::TempDir work;
  // Random words such as "x" or "20" can end up as relative file names, so the process works
  // inside a scratch directory. It is declared after `work`, so the old directory is restored
  // before the scratch one is deleted.
  qv_test::ScopedWorkingDir in_work(work.path());
  const LogWriteCallbackInfo discard{[](void*, int, const char*, va_list) { return 0; }, nullptr};
  RegisterLogWriteCallback(&discard);
  // Command words are mixed with operator, output and sub-command names, numbers beyond 32 and 64
  // bits, an empty word, and a directory where a file is expected. "loglevel" is not among them.
  const std::vector<std::string> pool = {"help",
                                         "all",
                                         "frame_cnt",
                                         "data",
                                         "pl data",
                                         "profiler_print",
                                         "op_cnt",
                                         "proto",
                                         "thread",
                                         "using_packet",
                                         "version",
                                         "profiler_en",
                                         "tracer_en",
                                         "thread_use_en",
                                         "thread_use_print",
                                         "time_en",
                                         "time_print",
                                         "perf_rep",
                                         "alg_io",
                                         "pipeline_visual",
                                         "remain_packet",
                                         "shard_queue",
                                         "input_check",
                                         "call_alg_api_cnt",
                                         "det",
                                         "box",
                                         "start",
                                         "end",
                                         "interval",
                                         "0",
                                         "1",
                                         "20",
                                         "-1",
                                         "-99999999999",
                                         "99999999999999999999",
                                         "x",
                                         "",
                                         dir_.path() + "/r.txt",
                                         dir_.path()};
  // Fixed seeds: the same lines on every run, so a failure repeats.
  for (unsigned seed = 1; seed <= 8; ++seed) {
    std::mt19937 random(seed);
    for (int line = 0; line < 400; ++line) {
      // Between 0 and 8 words, so a line without a command word comes up as well.
      std::vector<std::string> words(random() % 9);
      for (std::string& word : words) word = pool[random() % pool.size()];
      const Status status = Run(pipe, words);
      ASSERT_LE(status.code(), 0) << "seed " << seed << " line " << line;
      ASSERT_GE(status.code(), -16) << "seed " << seed << " line " << line;
    }
  }
  // The time switch outlives the pipe in a process-wide singleton, so whatever state the random
  // lines left is switched off for the tests that follow.
  ASSERT_TRUE(Run(pipe, {"tracer_en", "0"}).ok());
  ASSERT_TRUE(Run(pipe, {"time_en", "0"}).ok());
  ASSERT_TRUE(Run(pipe, {"time_print", "0", "0"}).ok());
  ASSERT_TRUE(pipe.DeInitialize().ok());
  pipes_.clear();
  // The callback goes only after shutdown has logged, and before `discard` leaves scope.
  UnregisterLogWriteCallback();
}

}  // namespace qvpipe_debug_pipe_test
}  // namespace qvpipe
