/*
 * Checks what a graph reports about itself: tables in the log or a file, the debug command passed
 * on to executors, a JSON performance report, and node records appended by a long-running call.
 * The fixture builds a graph from JSON, runs operator nodes by hand on the test's thread, then
 * compares the captured log or the written file with the nodes' own figures. An input handler with
 * fixed counters and an executor with scripted answers are registered during static
 * initialisation, so that graphs can name them. The fake operator module and the debug script are
 * process-wide state, which SetUp resets before each test. The recording tests run the recorder on
 * a second thread, which has to end before the graph is destroyed.
 */
#include "calculator/graph_debug.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "calculator/calculator_graph.h"
#include "calculator/calculator_registry.h"
#include "customize_op_fixture.h"
#include "graph_run_fixture.h"
#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/temp_dir.h"
#include "qv_test/watchdog.h"

namespace qvpipe {
namespace graph_debug_test {

using qvpipe_test::FakeModule;
using qvpipe_test::FakeOperatorOptions;
using qvpipe_test::NodeJson;
using qvpipe_test::RunGraph;
using Rows = std::vector<std::vector<std::string>>;

// An input side whose scheduling counters are fixed, all different.
class FiguresInputStreamHandler : public InputStreamHandler {
 public:
  // The counters are set once here and differ from each other, so a table that mixes up two
  // columns shows a wrong number. The value 14, ready_for_close, is the one the scheduler table
  // must leave out.
  FiguresInputStreamHandler(std::shared_ptr<tool::TagMap> tags, CalculatorContextManager* contexts,
                            const QvPipeOptions& options, bool parallel)
      : InputStreamHandler(std::move(tags), contexts, options, parallel) {
    calls_.store(11);
    schedule_statistics_.not_ready = 12;
    schedule_statistics_.ready_for_process = 13;
    schedule_statistics_.ready_for_close = 14;
    schedule_statistics_.batch_checks = 15;
    schedule_statistics_.scheduled = 16;
    schedule_statistics_.last_max_batch_size = 17;
    schedule_statistics_.last_min_batch_size = 18;
  }
  // Never ready, and the overrides below move nothing, so packets added to a queue stay there to
  // be counted.
  NodeReadiness GetNodeReadiness(Timestamp*) override { return NodeReadiness::kNotReady; }
  void FillInputSet(Timestamp, InputStreamShardSet*, FillInputSetResult*) override {}
  void RestoreInputSet(InputStreamShardSet*) override {}
  void PrepareSchedule() override {}
};

// The constant exists to run Register during static initialisation, before a test builds a graph
// that names this handler.
const std::function<void()> kFiguresRegistration = InputStreamHandlerRegistry::Get()->Register(
    "::grf::GdFigures", [](std::shared_ptr<tool::TagMap> tags, CalculatorContextManager* contexts,
                           const QvPipeOptions& options, bool parallel) {
      return std::unique_ptr<InputStreamHandler>(
          new FiguresInputStreamHandler(std::move(tags), contexts, options, parallel));
    });

// Executors whose Debug answers from a script and records the words.
struct DebugScript {
  // Read by call index: with two answers, the third call and later ones get OK.
  std::vector<Status> answers;  // in call order; OK past the end
  std::vector<std::vector<std::string>> words;
};
// Kept in a function so that executors, which hold no pointer to the test, and the test itself
// reach the same script.
DebugScript& Script() {
  static DebugScript script;
  return script;
}

class ScriptedDebugExecutor : public Executor {
 public:
  // Runs the task at once on the caller's thread, so this executor starts no workers.
  void Schedule(Task task) override {
    std::string name;
    task(name);
  }
  // The words are stored before the answer is chosen, so the index of this call is the new size
  // minus one: the first call reads answers[0]. The logged line lets a test see where the call
  // falls among the graph's own log lines.
  Status Debug(int32_t argc, const char* const* argv) override {
    Script().words.emplace_back(argv, argv + argc);
    QVPIPE_LOG(DEBUG) << "debugged";
    const size_t call = Script().words.size() - 1;
    return call < Script().answers.size() ? Script().answers[call] : OkStatus();
  }
};

const std::function<void()> kExecutorRegistration = ExecutorRegistry::Get()->Register(
    "::grf::GdScriptedDebug",
    [](const QvPipeOptions&) -> StatusOr<Executor*> { return new ScriptedDebugExecutor(); });

// A file that does not exist reads as empty text rather than as an error, which lets WaitForLines
// poll before the file is created.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A newline at the end adds no extra entry: "a\nb\n" gives two lines. Empty lines in between are
// kept, and the file layout test relies on that.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class GraphDebugTest : public qvpipe_test::PipeSdkTest {
 protected:
  void SetUp() override {
    // The base fixture goes first here and last in TearDown, so its setup surrounds the whole life
    // of the graph.
    qvpipe_test::PipeSdkTest::SetUp();
    // Drops the process function and the script an earlier test left behind. Such a function may
    // capture locals of that test by reference.
    FakeModule() = qvpipe_test::FakeOperatorModule();
    Script() = DebugScript();
    ASSERT_TRUE(OperatorRegistry::Register("cop_fake", qvpipe_test::FakeOperatorTable()).ok());
  }
  void TearDown() override {
    // Tests that never build a graph leave graph_ null. Otherwise operators are destroyed and
    // calculators cleaned up while their nodes still exist, then the executors are shut down, and
    // the graph goes last.
    if (graph_ != nullptr) {
      for (int id = 0; id < graph_->NodeCount(); ++id) {
        CalculatorNode* node = graph_->Node(id);
        if (node->IsOperator()) node->DestroyOperator().IgnoreError();
        // A node can be without a calculator, for instance when a test never opened the nodes, and
        // is then skipped.
        if (node->GetCalculator() != nullptr) node->CleanupAfterRun(OkStatus());
      }
      graph_->DeInitExecutor().IgnoreError();
      graph_.reset();
    }
    qvpipe_test::PipeSdkTest::TearDown();
  }

  // Initialises the graph; `handlers` replaces the named nodes' input
  // stream handlers.
  void Build(const GraphConfig& config,
             const std::vector<std::pair<std::string, std::string>>& handlers = {}) {
    auto validated = std::make_unique<ValidatedGraphConfig>();
    const Status valid = validated->Initialize(config, CustomizeParam());
    ASSERT_TRUE(valid.ok()) << valid;
    // The handler names are changed in the validated configuration, after Initialize has checked
    // it and before the graph takes ownership of it.
    for (const auto& [node_name, handler] : handlers) {
      for (size_t i = 0; i < static_cast<size_t>(validated->Config().node_size()); ++i) {
        GraphConfig_Node* node = validated->MutableConfig().mutable_node(i);
        if (node->name() == node_name) {
          node->mutable_input_stream_handler()->set_input_stream_handler(handler);
        }
      }
    }
    graph_ = std::make_unique<CalculatorGraph>();
    const Status status = graph_->Initialize(std::move(validated));
    ASSERT_TRUE(status.ok()) << status;
  }
  // Reports a missing name as a test failure but still returns node 0, so callers can use the
  // result without a null check. The graph must have at least one node.
  CalculatorNode* NodeNamed(const std::string& name) {
    for (int id = 0; id < graph_->NodeCount(); ++id) {
      if (graph_->Node(id)->Name() == name) return graph_->Node(id);
    }
    ADD_FAILURE() << "no node " << name;
    return graph_->Node(0);
  }
  // Opens every node and creates the operators.
  void Prepare() {
    // Nodes are opened before any operator is created; plain nodes have no operator and are passed
    // over.
    ASSERT_TRUE(qvpipe_test::PrepareNodes(graph_.get()).ok());
    for (int id = 0; id < graph_->NodeCount(); ++id) {
      if (graph_->Node(id)->IsOperator()) {
        ASSERT_TRUE(graph_->Node(id)->CreateOperator(nullptr).ok());
      }
    }
  }
  // Runs operator node `name` once on a frame of `camera_id` carrying the
  // entries `entries`.
  void Process(const std::string& name, int64_t timestamp, int32_t camera_id,
               const std::vector<std::string>& entries = {"img"}) {
    // The packet goes straight into the context's first input and the node runs on this thread, so
    // its profiler figures and missed-input counts are settled when this returns. The timestamp is
    // used for both the context and the frame.
    CalculatorNode* node = NodeNamed(name);
    CalculatorContext* context = qvpipe_test::ContextAt(*node, Timestamp(timestamp));
    context->Inputs().Get(0).AddPacket(qvpipe_test::FrameWith(timestamp, camera_id, entries),
                                       false);
    const Status status = node->ProcessNode(context);
    ASSERT_TRUE(status.ok()) << status;
  }
  // Operator nodes "det" and "cls" (input "img") and "tri" (inputs "x",
  // "y", "z") after a plain node "plain". Without executors: their pool
  // workers would take slots of the process-wide thread tracer for good.
  void BuildOperators() {
    Build(RunGraph({NodeJson("plain", "RunPass", {"in"}, {"p"}),
                    NodeJson("det", "CustomizeOp", {"in"}, {"det_out"}, FakeOperatorOptions()),
                    NodeJson("cls", "CustomizeOp", {"det_out"}, {"cls_out"}, FakeOperatorOptions()),
                    NodeJson("tri", "CustomizeOp", {"in"}, {"tri_out"},
                             R"(, "operator_options": {"type": "cop_fake", "op_category": "alg",)"
                             R"( "input_name": ["x", "y", "z"], "output_name": ["box"]})")},
                   {"in"}, R"(, "exec_mode": "no_thread")", "GD"));
    // Confirms that the no_thread mode really left the graph without executors.
    ASSERT_TRUE(graph_->Executors().empty());
    Prepare();
  }
  // Before a run a node's only stream is labelled by its name alone: the
  // streams "in" of "a" and "c" share a label. Two packets wait in "a".
  // `prepare` opens the nodes (shard listings need their contexts).
  void BuildQueuedGraph(bool prepare = false) {
    Build(RunGraph(
              {NodeJson("a", "RunPass", {"in"}, {}), NodeJson("b", "RunPass", {"in", "side"}, {}),
               NodeJson("c", "RunPass", {"in"}, {})},
              {"in", "side"}),
          {{"a", "GdFigures"}, {"b", "GdFigures"}, {"c", "GdFigures"}});
    // Only "a" receives packets, so any count shown for another stream comes from a shared label
    // and not from its own queue.
    InputStreamHandler* a = NodeNamed("a")->GetInputStreamHandler();
    if (prepare) {
      ASSERT_TRUE(qvpipe_test::PrepareNodes(graph_.get()).ok());
    } else {
      // Prepares just this handler, with callbacks that do nothing. The nodes stay unopened, so
      // the streams keep the labels they have before a run.
      a->PrepareForRun([] {}, [] {}, [](CalculatorContext*) {}, [](Status) {});
    }
    // Two packets at timestamps 1 and 2 on stream 0. The fixed handler is never ready, so both are
    // still queued when the tables are printed.
    a->AddPackets(0, {qvpipe_test::CameraFrame(1, 0)}, -1);
    a->AddPackets(0, {qvpipe_test::CameraFrame(2, 0)}, -1);
  }
  // Switches profiling on for one node only. The graph-wide flag that recording depends on is set
  // by EnableProfilingEverywhere instead.
  void EnableProfiling(const std::string& name) {
    ASSERT_TRUE(NodeNamed(name)->EnableProfiler(true, 100, false, "", 0).ok());
  }

  // The tables are logged at the debug level, so without this setting the captures would stay
  // empty. As a member it lasts for the whole test, and tests may override it in an inner scope.
  qv_test::ScopedPipeLogConfig bare_{"PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_DEBUG)};
  std::unique_ptr<CalculatorGraph> graph_;
};

// ---- Tables ----

TEST_F(GraphDebugTest, SchedulerTableShowsEveryNodeWithoutTheCloseCount) {
  Build(RunGraph({NodeJson("a", "RunPass", {"in"}, {"ao"}), NodeJson("b", "RunPass", {"ao"}, {})},
                 {"in"}),
        {{"b", "GdFigures"}});
  // Node "a" keeps its ordinary handler and shows zero counts with frame sizes of 1, while "b"
  // shows the fixed counters. Its row steps from 13 to 15 because 14 is the close count.
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(graph_->PrintSchedulerInfo("", 0).ok());
  EXPECT_EQ(qvpipe_test::TableLines(log.AllText()),
            (Rows{{"ThreadPool scheduler information"},
                  {"id", "Op Name", "Cb Cnt", "Not Ready", "Ready", "PacketCnt", "ScheduleCnt",
                   "MaxFrameSize", "MinFrameSize"},
                  {"0", "a", "0", "0", "0", "0", "0", "1", "1"},
                  {"1", "b", "11", "12", "13", "15", "16", "17", "18"}}));
}

TEST_F(GraphDebugTest, TablesOfAGraphWithoutNodesHaveNoRows) {
  graph_ = std::make_unique<CalculatorGraph>();
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(graph_->PrintSchedulerInfo("", 0).ok());
  ASSERT_TRUE(graph_->PrintInputQueInfo("", 0).ok());
  ASSERT_TRUE(graph_->PrintProfilerInfo("", 0).ok());
  ASSERT_TRUE(graph_->PrintInputCheckFailInfo("", 0).ok());
  const Rows rows = qvpipe_test::TableLines(log.AllText());
  // Four rows are two titles with their headers, for the scheduler and the queues. The profiler
  // and input check tables print nothing at all, not even a header.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], std::vector<std::string>{"ThreadPool scheduler information"});
  EXPECT_EQ(rows[2], std::vector<std::string>{"Input Que Information"});
  EXPECT_EQ(rows[3].size(), 8u);
}

TEST_F(GraphDebugTest, TablesGoToTheDebugLevelAndToTheFileAfterATimeLine) {
  Build(RunGraph({NodeJson("a", "RunPass", {"in"}, {})}, {"in"}));
  qv_test::TempDir dir;
  const std::string path = dir.path() + "/tables.txt";
  {
    // With only the info level enabled nothing is logged, yet the table is still written to the
    // file. The row count at the end depends on this first table.
    qv_test::ScopedPipeLogConfig quiet("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_INFO));
    qv_test::PipeLogCapture log;
    ASSERT_TRUE(graph_->PrintSchedulerInfo(path, 0).ok());
    EXPECT_TRUE(log.Texts().empty());
  }
  qv_test::ScopedPipeLogConfig debug("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_DEBUG));
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(graph_->PrintInputQueInfo(path, 0).ok());
  // A whole table is one log record, not one record per line.
  ASSERT_EQ(log.Records().size(), 1u);
  const std::vector<std::string> lines = Lines(ReadFile(path));
  // Each table: an empty line, the time, an empty line, then its rules.
  ASSERT_GT(lines.size(), 8u);
  EXPECT_EQ(lines[0], "");
  EXPECT_FALSE(lines[1].empty());
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3].find(" ---"), 0u) << lines[3];
  const Rows rows = qvpipe_test::TableLines(ReadFile(path));
  // Two tables of title, header and one node row each. The second title at index 3 shows that the
  // queue table was appended behind the scheduler table.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], std::vector<std::string>{"ThreadPool scheduler information"});
  EXPECT_EQ(rows[3], std::vector<std::string>{"Input Que Information"});
}

TEST_F(GraphDebugTest, InputQueueRowsPerStreamAndAReusedLabelKeepsTheFirstCounters) {
  BuildQueuedGraph();
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(graph_->PrintInputQueInfo("", 0).ok());
  const Rows rows = qvpipe_test::TableLines(log.AllText());
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], std::vector<std::string>{"Input Que Information"});
  EXPECT_EQ(rows[1], (std::vector<std::string>{"id", "Op Name", "MaxSize", "CurSize", "Recv",
                                               "Process", "Bypass", "Discard"}));
  // No limit shows -1; sizes are each stream's own, counters the label's.
  EXPECT_EQ(rows[2], (std::vector<std::string>{"0", "in", "-1", "2", "2", "0", "0", "0"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"1", "in_in", "-1", "0", "0", "0", "0", "0"}));
  EXPECT_EQ(rows[4], (std::vector<std::string>{"2", "side_side", "-1", "0", "0", "0", "0", "0"}));
  // Node "c" has an empty queue of its own, hence CurSize 0, but its label "in" was first used by
  // "a", so Recv shows the 2 packets that "a" received.
  EXPECT_EQ(rows[5], (std::vector<std::string>{"3", "in", "-1", "0", "2", "0", "0", "0"}));
}

TEST_F(GraphDebugTest, QueueListingsFollowTheNodeOrder) {
  // The nodes are opened here because the shard listing reads their contexts.
  BuildQueuedGraph(true);
  qv_test::PipeLogCapture log;
  graph_->RemainQueInfo("", 0);
  graph_->ShardQueueInfo("", 0);
  std::vector<std::string> titles;
  std::vector<size_t> rows;
  // Splits the log into listings: a line with one cell is a title and starts a new count, a header
  // begins with "id", and anything else is a row of the latest title. Each count in rows therefore
  // belongs to the title at the same index.
  for (const std::vector<std::string>& row : qvpipe_test::TableLines(log.AllText())) {
    if (row.size() == 1) {
      titles.push_back(row[0]);
      rows.push_back(0);
    } else if (row[0] != "id") {
      ++rows.back();
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "InputStreamManager in RemainQueInfo",
                        "InputStreamManager in RemainQueInfo",
                        "InputStreamManager side RemainQueInfo",
                        "InputStreamManager in RemainQueInfo",
                        "InputStreamShard in ShardQueueInfo",
                        "InputStreamShard in ShardQueueInfo",
                        "InputStreamShard side ShardQueueInfo",
                        "InputStreamShard in ShardQueueInfo",
                    }));
  // The four streams are "a" in, "b" in, "b" side and "c" in. The first four counts are queued
  // packets, and only "a" has its two; the last four come from the shard listing, with one row per
  // stream.
  EXPECT_EQ(rows, (std::vector<size_t>{2, 0, 0, 0, 1, 1, 1, 1}));
}

TEST_F(GraphDebugTest, ProfilerAndInputCheckTablesOnlyWithFigures) {
  BuildOperators();
  qv_test::PipeLogCapture log;
  // The operators exist but none is profiled and none has missed an input, so even titles and
  // headers are left out.
  ASSERT_TRUE(graph_->PrintProfilerInfo("", 0).ok());
  ASSERT_TRUE(graph_->PrintInputCheckFailInfo("", 0).ok());
  EXPECT_TRUE(log.Texts().empty());
}

TEST_F(GraphDebugTest, ProfilerTableColumnsFollowTheProfilerFigures) {
  BuildOperators();
  EnableProfiling("cls");
  // Two frames of different lengths: average, maximum and minimum differ.
  FakeModule().process = [](std::vector<OperatorDataMap>& inputs, std::vector<OperatorDataMap>&) {
    // The first frame lacks "img" and reaches the operator with an empty map, so it returns at
    // once. The second spins for at least 4 ms, which pulls the maximum and the minimum apart.
    if (inputs.empty() || inputs[0].empty()) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4);
    while (std::chrono::steady_clock::now() < until) {
    }
  };
  Process("cls", 1, 0, {"other"});
  Process("cls", 2, 0, {"img"});
  std::vector<int64_t> data;
  ASSERT_TRUE(NodeNamed("cls")->GetProfilerData(&data).ok());
  // The table shows these figures in another order than the array holds them: 0 is the average, 1
  // the maximum, 2 the minimum, 3 the throughput, 4 the number of runs and 5 the total time.
  ASSERT_EQ(data.size(), graph_debug::kProfilerFieldCount);
  ASSERT_EQ(data[4], 2);
  // If two of these were equal, swapped columns would go unnoticed, so the test stops here unless
  // maximum, average and minimum are strictly ordered.
  ASSERT_GT(data[1], data[0]);
  ASSERT_GT(data[0], data[2]);

  qv_test::PipeLogCapture log;
  ASSERT_TRUE(graph_->PrintProfilerInfo("", 0).ok());
  // The id counts printed rows, not nodes: "cls" is row 0 although "det" comes before it in the
  // graph.
  EXPECT_EQ(qvpipe_test::TableLines(log.AllText()),
            (Rows{{"Profiler Info"},
                  {"id", "Op Name", "TotalNum", "TotalTime", "Avg(us)", "Max(us)", "Min(us)",
                   "Throughout(fps)"},
                  {"0", "cls", "2", std::to_string(data[5]), std::to_string(data[0]),
                   std::to_string(data[1]), std::to_string(data[2]), std::to_string(data[3])}}));
}

TEST_F(GraphDebugTest, InputCheckRowsAreNumberedAcrossNodes) {
  BuildOperators();
  // "det" misses its input once; "tri" misses all three twice.
  Process("det", 1, 0, {"other"});
  // Two frames without any of the three inputs, so x, y and z each reach a count of 2.
  for (int64_t t = 1; t <= 2; ++t) Process("tri", t, 0, {"other"});
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(graph_->PrintInputCheckFailInfo("", 0).ok());
  const Rows rows = qvpipe_test::TableLines(log.AllText());
  // A title, a header, one row for "det" and three for "tri".
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], std::vector<std::string>{""});
  EXPECT_EQ(rows[1], (std::vector<std::string>{"Id", "Op Name", "NotFindInput", "Cnt"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"0", "det", "img", "1"}));
  // Collected in a set because the order of one node's missed inputs is not part of the check.
  std::set<std::string> tri_inputs;
  for (size_t row = 3; row < 6; ++row) {
    // Row 3 must have id 1, since "det" already took id 0: numbering goes on across nodes instead
    // of starting again at each.
    EXPECT_EQ(rows[row][0], std::to_string(row - 2));
    EXPECT_EQ(rows[row][1], "tri");
    EXPECT_EQ(rows[row][3], "2");
    tri_inputs.insert(rows[row][2]);
  }
  EXPECT_EQ(tri_inputs, (std::set<std::string>{"x", "y", "z"}));
}

// ---- Executors ----

TEST_F(GraphDebugTest, ExecutorsAreDebuggedInNameOrderUntilOneFails) {
  Build(RunGraph({NodeJson("a", "RunPass", {"in"}, {})}, {"in"}));
  // Put in out of order on purpose. The log must show the default executor first, then "a", then
  // "b".
  for (const char* name : {"c", "", "b"}) {
    graph_->PutExecutorForTest(name, std::make_shared<ScriptedDebugExecutor>());
  }
  // A null entry is reported in the log and passed over; it neither ends the walk nor uses up an
  // answer of the script.
  graph_->PutExecutorForTest("a", nullptr);
  // The second Debug call is the one on "b", because "a" has no executor. Its error is returned
  // unchanged and "c" is not reached.
  Script().answers = {OkStatus(), Status(StatusCode::kInvalidArgument, "no such word")};
  const char* words[] = {"thread", "1"};
  qv_test::PipeLogCapture log;
  const Status status = graph_->ExecutorsDebug(2, words);
  EXPECT_EQ(status.code(), static_cast<int32_t>(StatusCode::kInvalidArgument));
  EXPECT_EQ(status.message(), "no such word");
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{" ThreadPool: default\n", " debugged\n", " ThreadPool: a\n",
                                      " This ThreadPool did not been created! \n",
                                      " ThreadPool: b\n", " debugged\n"}));
  // Each executor that is called gets the full word list, and there are only two calls.
  EXPECT_EQ(Script().words,
            (std::vector<std::vector<std::string>>{{"thread", "1"}, {"thread", "1"}}));

  // With an empty script every call answers OK, so the walk now reaches all three executors that
  // exist.
  Script() = DebugScript();
  EXPECT_TRUE(graph_->ExecutorsDebug(2, words).ok());
  EXPECT_EQ(Script().words.size(), 3u);
}

// ---- Reports ----

// Profiler data with the given average, camera id, frame id, running flag
// and run count; the other figures distinct small numbers.
std::vector<int64_t> Figures(int64_t average, int64_t camera_id, int64_t frame_id, int64_t running,
                             int64_t runs) {
  // By index: 0 is the average, 6 the camera id, 7 the frame id, 9 the running flag and 10 the run
  // count. The order matches what GetProfilerData fills in.
  return {average, 21, 22, 23, 24, 25, camera_id, frame_id, 28, running, runs};
}

// create_info holds the camera id and then the creation time. Its camera id is separate from the
// one in data, and the second case gives them different values (4 and 1) to tell them apart.
struct RecordCase {
  const char* label;
  std::vector<int64_t> data;
  std::vector<int64_t> create_info;
  const char* alg_time;   // compact JSON of the performance record
  const char* node_info;  // compact JSON of the node-information record
};

// Prints just the label, so a failing case is not shown as a dump of its fields.
void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.label; }

class ReportRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ReportRecordTest, KeepsTheLowThirtyTwoBitsInSortedKeys) {
  const RecordCase& c = GetParam();
  // Comparing the dumped text, rather than parsed values, also checks the key order and the
  // absence of spaces.
  EXPECT_EQ(graph_debug::AlgTimeRecord("op", c.data, c.create_info).dump(), c.alg_time);
  EXPECT_EQ(graph_debug::NodeInfoRecord("op", c.data).dump(), c.node_info);
}

// Figures are cut to their low 32 bits: 0x100000005 is reported as 5. In the last case the average
// 0xFFFFFFFF appears as -1 under Run_avgTimeMs but as 4294967295 under ave_time, and 0x80000000
// becomes -2147483648. A running flag of 0 gives "idle", while 1 and 5 both give "running".
const RecordCase kRecordCases[] = {
    {"small",
     Figures(20, 3, 7, 0, 9),
     {3, 15},
     R"({"Alg_fps":23,"Create_algName":"op","Create_cameraId":3,"Create_createTimeMs":15,)"
     R"("Run_algName":"op","Run_avgTimeMs":20,"Run_cameraId":3,"Run_maxTimeMs":21,)"
     R"("Run_minTimeMs":22})",
     R"({"ave_time":20,"camera_id":3,"frame_id":7,"node_name":"op","run_status":"idle",)"
     R"("runned_cnt":9})"},
    {"above_32_bits",
     Figures(0x100000005LL, 0x200000001LL, 0x300000002LL, 1, 0x400000003LL),
     {0x500000004LL, 0x600000006LL},
     R"({"Alg_fps":23,"Create_algName":"op","Create_cameraId":4,"Create_createTimeMs":6,)"
     R"("Run_algName":"op","Run_avgTimeMs":5,"Run_cameraId":1,"Run_maxTimeMs":21,)"
     R"("Run_minTimeMs":22})",
     R"({"ave_time":5,"camera_id":1,"frame_id":2,"node_name":"op","run_status":"running",)"
     R"("runned_cnt":3})"},
    // The signed keys turn a set top bit negative, "ave_time" does not.
    {"top_bit",
     Figures(0xFFFFFFFFLL, -1, 0x80000000LL, 5, 0xFFFFFFFFLL),
     {-2, 0x80000000LL},
     R"({"Alg_fps":23,"Create_algName":"op","Create_cameraId":-2,)"
     R"("Create_createTimeMs":-2147483648,"Run_algName":"op","Run_avgTimeMs":-1,)"
     R"("Run_cameraId":-1,"Run_maxTimeMs":21,"Run_minTimeMs":22})",
     R"({"ave_time":4294967295,"camera_id":-1,"frame_id":-2147483648,"node_name":"op",)"
     R"("run_status":"running","runned_cnt":-1})"},
};
INSTANTIATE_TEST_SUITE_P(Cases, ReportRecordTest, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) {
                           // The label becomes part of the test's name, so labels must be unique
                           // and use only letters, digits and underscores.
                           return std::string(info.param.label);
                         });

TEST_F(GraphDebugTest, PerformanceReportWithoutProfiledOperatorsWritesNothing) {
  BuildOperators();
  qv_test::TempDir dir;
  // Having nothing to report counts as success, and the file is not even created.
  EXPECT_TRUE(graph_->SavePerformanceReport(dir.path(), "GD", 0).ok());
  EXPECT_FALSE(std::ifstream(dir.path() + "/Alg_Time.json").good());
}

TEST_F(GraphDebugTest, PerformanceReportAppendsOneCompactLinePerRun) {
  BuildOperators();
  EnableProfiling("cls");
  EnableProfiling("tri");
  Process("cls", 1, 4);
  Process("tri", 1, 5, {"x", "y", "z"});
  qv_test::TempDir dir;
  ASSERT_TRUE(graph_->SavePerformanceReport(dir.path(), "GD", 0).ok());
  // Another run of "cls" between the reports makes the second line carry newer figures than the
  // first.
  Process("cls", 2, 4);
  ASSERT_TRUE(graph_->SavePerformanceReport(dir.path(), "GD", 0).ok());

  const std::vector<std::string> lines = Lines(ReadFile(dir.path() + "/Alg_Time.json"));
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    const nlohmann::json report = nlohmann::json::parse(line);
    // Compact, keys in byte order: dumping the parsed text gives it back.
    EXPECT_EQ(report.dump(), line);
    EXPECT_EQ(report.at("pstContainerObj"), "GD");
    // Node order; "det" was created but never profiled.
    ASSERT_EQ(report.at("Alg_Values").size(), 2u);
    EXPECT_EQ(report["Alg_Values"][0].at("Run_algName"), "cls");
    EXPECT_EQ(report["Alg_Values"][0].at("Run_cameraId"), 4);
    EXPECT_EQ(report["Alg_Values"][1].at("Create_algName"), "tri");
    EXPECT_EQ(report["Alg_Values"][1].at("Run_cameraId"), 5);
  }
  std::vector<int64_t> data;
  ASSERT_TRUE(NodeNamed("cls")->GetProfilerData(&data).ok());
  // The last line is the one to compare: no frame ran after it was written, so the node still
  // holds the same figures.
  const nlohmann::json cls = nlohmann::json::parse(lines[1])["Alg_Values"][0];
  EXPECT_EQ(cls.at("Run_avgTimeMs"), data[0]);
  EXPECT_EQ(cls.at("Run_maxTimeMs"), data[1]);
  EXPECT_EQ(cls.at("Run_minTimeMs"), data[2]);
}

TEST_F(GraphDebugTest, PerformanceReportStartsTheFileAnewAtTheLimit) {
  BuildOperators();
  EnableProfiling("cls");
  Process("cls", 1, 4);
  qv_test::TempDir dir;
  const std::string path = dir.path() + "/Alg_Time.json";
  // The limit of 1 is in KiB, which gives the 1024 bytes used below.
  ASSERT_TRUE(graph_->SavePerformanceReport(dir.path(), "GD", 1).ok());
  const size_t line = ReadFile(path).size();  // the text and its newline
  ASSERT_GT(line, 100u);
  // Appended while the file plus the next text (without its newline)
  // stays below 1024 bytes.
  const size_t appended = 1024 / line;
  // Starts at 1 because the first line is already in the file.
  for (size_t run = 1; run < appended; ++run) {
    ASSERT_TRUE(graph_->SavePerformanceReport(dir.path(), "GD", 1).ok());
  }
  EXPECT_EQ(Lines(ReadFile(path)).size(), appended);
  // One more report no longer fits, so the old lines are dropped and the file holds just the new
  // one.
  ASSERT_TRUE(graph_->SavePerformanceReport(dir.path(), "GD", 1).ok());
  EXPECT_EQ(Lines(ReadFile(path)).size(), 1u);
}

TEST_F(GraphDebugTest, RecordingWithProfilingOffStoresTheIntervalAndWritesNothing) {
  BuildOperators();
  // Gives the node figures without setting the graph's profiling flag. The call below therefore
  // returns at once on this thread, although there would be something to record.
  EnableProfiling("cls");
  Process("cls", 1, 4);
  qv_test::TempDir dir;
  EXPECT_TRUE(graph_->RecordNodeInfos(dir.path() + "/nodes", "GD", 250, 0).ok());
  EXPECT_EQ(graph_->RecordTimeInterval(), 250);
  // RecordNodeInfos takes the path without an extension and adds ".json" itself.
  EXPECT_FALSE(std::ifstream(dir.path() + "/nodes.json").good());
}

// The lines of `path` once it holds at least `count`; what it holds after
// 30 s otherwise.
std::vector<std::string> WaitForLines(const std::string& path, size_t count) {
  std::vector<std::string> lines;
  // The outcome of the wait is not checked here, so callers have to test the number of lines they
  // get back.
  qvpipe_test::WaitUntil([&] {
    lines = Lines(ReadFile(path));
    return lines.size() >= count;
  });
  return lines;
}

class GraphRecordingTest : public GraphDebugTest {
 protected:
  void TearDown() override {
    // The recorder uses the graph, so it has to be stopped and joined before the base class
    // destroys it. This also covers a test that ended early; after JoinRecording the thread is no
    // longer joinable and the join is skipped.
    graph_->ClearProfilerEnabled();
    if (recorder_.joinable()) recorder_.join();
    GraphDebugTest::TearDown();
  }
  // Profiling on for every operator; "cls" and "tri" then run a frame each.
  void ProfileTwoOperators() {
    BuildOperators();
    // Profiling must be on before the frames run, otherwise they leave no figures. "det" and the
    // plain node process nothing, so they stay out of the records.
    EnableProfilingEverywhere();
    Process("cls", 3, 4);
    Process("tri", 7, 5, {"x", "y", "z"});
  }
  // Goes through the graph rather than a node, which also sets the flag that keeps a recording
  // going and that ClearProfilerEnabled resets.
  void EnableProfilingEverywhere() {
    ASSERT_TRUE(graph_->EnableProfiler(1, "", 100, false, "", 0).ok());
  }
  void StartRecording(int32_t interval_ms, int32_t size_limit_kib) {
    // The thread writes recorded_ and the test reads it only after the join, so it needs no lock.
    recorder_ = std::thread([this, interval_ms, size_limit_kib] {
      recorded_ = graph_->RecordNodeInfos(path_, "GD", interval_ms, size_limit_kib);
    });
  }
  // Joins the recording thread; fails instead of hanging.
  void JoinRecording() {
    qv_test::FinishWithin(std::chrono::seconds(30), "the recording's end",
                          [this] { recorder_.join(); });
    EXPECT_TRUE(recorded_.ok()) << recorded_;
  }

  qv_test::TempDir dir_;
  // Built from dir_, so it has to be declared after it.
  const std::string path_ = dir_.path() + "/nodes";
  std::thread recorder_;
  Status recorded_;
};

TEST_F(GraphRecordingTest, WaitsOneIntervalThenAppendsNodeLinesUntilProfilingStops) {
  // Taken before the recorder starts, so the measured time can only be longer than the recorder's
  // own wait, and the lower bound of 400 ms holds however slowly the threads run.
  const auto enabled = std::chrono::steady_clock::now();
  ProfileTwoOperators();
  StartRecording(400, 0);
  std::vector<std::string> lines = WaitForLines(path_ + ".json", 1);
  EXPECT_GE(std::chrono::steady_clock::now() - enabled, std::chrono::milliseconds(400));
  lines = WaitForLines(path_ + ".json", 2);
  ASSERT_EQ(lines.size(), 2u);
  // No frame runs after ProfileTwoOperators, so the figures read now equal those in every recorded
  // line.
  std::vector<int64_t> tri;
  ASSERT_TRUE(NodeNamed("tri")->GetProfilerData(&tri).ok());
  graph_->ClearProfilerEnabled();
  JoinRecording();

  // The file is read again after the join, since more lines may have been added before the
  // recording stopped. All of them must satisfy the same checks.
  for (const std::string& line : Lines(ReadFile(path_ + ".json"))) {
    const nlohmann::json report = nlohmann::json::parse(line);
    EXPECT_EQ(report.dump(), line);
    EXPECT_EQ(report.at("graph_name"), "GD");
    EXPECT_EQ(report.at("record_time_interval"), 400);
    // The time stamp of the last reported node; "det" has no figures.
    EXPECT_EQ(report.at("time_stamp"), 7);
    // "cls" ran at timestamp 3 and "tri" at 7. As "tri" is reported last, the line's time stamp is
    // 7, while each entry keeps its own frame id.
    ASSERT_EQ(report.at("node_info").size(), 2u);
    const nlohmann::json& cls = report["node_info"][0];
    EXPECT_EQ(cls.at("node_name"), "cls");
    EXPECT_EQ(cls.at("camera_id"), 4);
    EXPECT_EQ(cls.at("frame_id"), 3);
    EXPECT_EQ(cls.at("runned_cnt"), 1);
    EXPECT_EQ(cls.at("run_status"), "idle");
    EXPECT_EQ(report["node_info"][1], graph_debug::NodeInfoRecord("tri", tri));
  }
}

TEST_F(GraphRecordingTest, ANewIntervalWakesTheRecordingAndZeroSavesAtEveryCheck) {
  ProfileTwoOperators();
  // An interval of an hour is far beyond the 30 s that WaitForLines allows, so lines can only
  // appear if the new interval interrupts the wait.
  StartRecording(3600 * 1000, 64);
  // The recording stores its interval first.
  ASSERT_TRUE(
      qvpipe_test::WaitUntil([this] { return graph_->RecordTimeInterval() == 3600 * 1000; }));
  // Set only after the recorder has stored its own interval, which would otherwise overwrite this
  // 0.
  ASSERT_TRUE(graph_->SetRecordTimeInterval(0).ok());
  const std::vector<std::string> lines = WaitForLines(path_ + ".json", 3);
  ASSERT_GE(lines.size(), 3u);
  // Already the first line carries the new interval, so nothing was saved under the old one.
  EXPECT_EQ(nlohmann::json::parse(lines[0]).at("record_time_interval"), 0);
  graph_->ClearProfilerEnabled();
  JoinRecording();
}

TEST_F(GraphRecordingTest, ClearingTheFlagEndsASleepingRecording) {
  ProfileTwoOperators();
  StartRecording(3600 * 1000, 0);
  // The flag may be cleared before the recorder has begun or while it sleeps. In both cases it has
  // to end long before the hour is over, without writing a line.
  graph_->ClearProfilerEnabled();
  JoinRecording();
  EXPECT_FALSE(std::ifstream(path_ + ".json").good());
  EXPECT_EQ(graph_->ProfilerEnabled(), 0);
}

TEST_F(GraphRecordingTest, EndsWhenNoNodeHasFigures) {
  // No frame is processed, so profiling is on but no operator has figures.
  BuildOperators();
  EnableProfilingEverywhere();
  // With interval 0 the recorder comes to its check without a wait, and it has to end by itself
  // because nothing clears the flag before the join.
  StartRecording(0, 0);
  JoinRecording();
  EXPECT_FALSE(std::ifstream(path_ + ".json").good());
  // Profiling stays on: only the figures ended it.
  EXPECT_EQ(graph_->ProfilerEnabled(), 1);
}

}  // namespace graph_debug_test
}  // namespace qvpipe
