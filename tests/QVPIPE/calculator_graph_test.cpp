/*
 * Builds graphs from small JSON configurations and checks what initialisation, executor creation,
 * error recording and source throttling leave behind. Most tests make a configuration, pass it
 * through the fixture's factory, check the returned status, and then look into the graph through
 * its accessors and its scheduler. Some edit an already validated configuration before handing it
 * over, which reaches the graph's own checks directly. The fixture owns the graphs and releases
 * their executors at the end, because default pools can be shared between graphs in the process
 * and carry a use count that a leftover graph would distort. Parameterised suites cover the queue
 * size, the typed executors and the default thread count as tables of cases.
 */
#include "calculator/calculator_graph.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graph_run_fixture.h"
#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "scheduler/delegating_executor.h"
#include "scheduler/thread_pool_executor.h"

namespace qvpipe {
namespace calculator_graph_test {

using qvpipe_test::NodeJson;
using qvpipe_test::RunGraph;

// The size check has to come first: the sizes are unsigned, so subtracting a longer end from a
// shorter text would wrap round to a huge offset. An empty end matches any text.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "operator_options" with the given extra keys, as a node's extra text.
std::string OperatorOptions(const std::string& keys = "") {
  // The leading comma lets the text follow a node's other keys. With no keys the node still gets
  // an empty "operator_options" object, and that differs from leaving it out: the empty object is
  // enough to make the graph create a default pool.
  return R"(, "operator_options": {)" + keys + "}";
}

// Gives null both when no executor has that name and when the one found is not a thread pool, so a
// null result does not tell the two apart. The pointer is borrowed from the graph and must not be
// used once the pool's last owner has let go.
const ThreadPoolExecutor* PoolOf(const CalculatorGraph& graph, const std::string& name) {
  auto found = graph.Executors().find(name);
  if (found == graph.Executors().end()) return nullptr;
  return dynamic_cast<const ThreadPoolExecutor*>(found->second.get());
}

// The names come in the iteration order of the graph's container, and the tests compare that order
// as it stands.
std::vector<std::string> ExecutorNames(const CalculatorGraph& graph) {
  std::vector<std::string> names;
  for (const auto& entry : graph.Executors()) names.push_back(entry.first);
  return names;
}

class CalculatorGraphTest : public qvpipe_test::PipeSdkTest {
 protected:
  // Executors are given back first, while all graphs still exist, then the graphs are destroyed,
  // and the base fixture is torn down last. The loop also meets graphs whose initialisation failed
  // and graphs that a test has already de-initialised, so the returned status is ignored.
  void TearDown() override {
    // The shared default pools are process-wide: let every graph go.
    for (std::unique_ptr<CalculatorGraph>& graph : graphs_) graph->DeInitExecutor().IgnoreError();
    graphs_.clear();
    qvpipe_test::PipeSdkTest::TearDown();
  }

  // The reference stays valid when later calls grow the vector, since the vector moves the owning
  // pointers and not the graphs. Tests that hold two graphs at once depend on this.
  CalculatorGraph& NewGraph() {
    graphs_.push_back(std::make_unique<CalculatorGraph>());
    return *graphs_.back();
  }
  // A graph initialised from `config`; the status goes to `status`.
  CalculatorGraph& Make(const GraphConfig& config, Status* status) {
    // The graph is returned even when initialisation fails, so that a test can look at what a
    // failed attempt left behind. Callers have to check the status themselves.
    CalculatorGraph& graph = NewGraph();
    *status = graph.Initialize(config, CustomizeParam());
    return graph;
  }

  std::vector<std::unique_ptr<CalculatorGraph>> graphs_;
};

// ---- Initialisation ----

TEST_F(CalculatorGraphTest, ASecondInitializeFailsAndKeepsTheGraph) {
  Status status;
  CalculatorGraph& graph =
      Make(RunGraph({NodeJson("a", "RunPass", {"in"}, {"out"})}, {"in"}, R"(, "num_threads": 1)"),
           &status);
  ASSERT_TRUE(status.ok()) << status;
  // Addresses are kept along with names, so that a graph rebuilt with equal contents would also be
  // noticed. The second configuration uses another node name and no thread count, which would show
  // if any of it were applied.
  const ValidatedGraphConfig* validated = graph.validated_graph();
  CalculatorNode* node = graph.Node(0);
  const std::vector<std::string> executors = ExecutorNames(graph);

  const Status again = graph.Initialize(
      RunGraph({NodeJson("b", "RunPass", {"in"}, {"out"})}, {"in"}), CustomizeParam());
  EXPECT_EQ(again.code(), -13);
  // The failed condition and the closing sentence are checked separately, which leaves the rest of
  // the message free to change.
  EXPECT_NE(again.message().find("!initialized_"), std::string::npos) << again;
  EXPECT_TRUE(EndsWith(again.message(), "CalculatorGraph can be initialized only once.")) << again;
  EXPECT_EQ(graph.validated_graph(), validated);
  EXPECT_EQ(graph.Node(0), node);
  EXPECT_EQ(graph.Node(0)->Name(), "a");
  EXPECT_EQ(ExecutorNames(graph), executors);
}

TEST_F(CalculatorGraphTest, AnUninitialisedValidatedConfigurationIsRefused) {
  CalculatorGraph& graph = NewGraph();
  // The configuration object is constructed but its own Initialize is never called, and that is
  // the state being refused.
  const Status status = graph.Initialize(std::make_unique<ValidatedGraphConfig>());
  EXPECT_EQ(status.code(), -13);
  EXPECT_TRUE(EndsWith(status.message(),
                       "validated_graph->Initialized()"
                       "validated_graph is not initialized.\n"))
      << status;
  EXPECT_FALSE(graph.Initialized());
}

TEST_F(CalculatorGraphTest, NoThreadModeCreatesNoExecutorButBuildsTheNodes) {
  Status status;
  // Node "a" carries operator options, which would bring a default pool in a threaded mode. The
  // empty executor list therefore comes from the execution mode and not from a lack of demand.
  CalculatorGraph& graph =
      Make(RunGraph({NodeJson("a", "RunPass", {"in"}, {"mid"}, OperatorOptions()),
                     NodeJson("b", "RunPass", {"mid"}, {"out"})},
                    {"in"}, R"(, "exec_mode": "no_thread")"),
           &status);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_TRUE(graph.Initialized());
  EXPECT_TRUE(graph.Executors().empty());
  ASSERT_EQ(graph.NodeCount(), 2);
  EXPECT_EQ(graph.Node(1)->Name(), "b");
  EXPECT_EQ(graph.SchedulerForTest()->DefaultQueueForTest()->QueueExecutor(), nullptr);
}

TEST_F(CalculatorGraphTest, GraphInputStreamsAreVirtualNodesAfterTheRealOnes) {
  Status status;
  CalculatorGraph& graph = Make(
      RunGraph({NodeJson("a", "RunPass", {"x"}, {"ax"}), NodeJson("b", "RunPass", {"y"}, {"by"}),
                NodeJson("c", "RunPass", {"ax", "by"}, {"out"})},
               {"x", "y"}, R"(, "exec_mode": "no_thread")"),
      &status);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(graph.GraphInputStreamCount(), 2);
  // The three real nodes take ids 0 to 2, so the graph inputs continue with 3 and 4 in the order
  // they are listed. "ax" is the output of a node and not a graph input, which gives -1.
  EXPECT_EQ(graph.GraphInputNodeId("x"), 3);
  EXPECT_EQ(graph.GraphInputNodeId("y"), 4);
  EXPECT_EQ(graph.GraphInputNodeId("ax"), -1);
}

TEST_F(CalculatorGraphTest, AGraphInputStreamNamedTwiceIsRefused) {
  auto validated = std::make_unique<ValidatedGraphConfig>();
  ASSERT_TRUE(validated
                  ->Initialize(RunGraph({NodeJson("a", "RunPass", {"x"}, {"out"})}, {"x"},
                                        R"(, "exec_mode": "no_thread")"),
                               CustomizeParam())
                  .ok());
  // The duplicate is added after validation has succeeded, so it is the graph's own check that
  // meets it, whatever validation would make of such a configuration.
  validated->MutableConfig().add_input_stream("x");
  CalculatorGraph& graph = NewGraph();
  const Status status = graph.Initialize(std::move(validated));
  EXPECT_EQ(status.code(), -13);
  EXPECT_TRUE(EndsWith(status.message(),
                       "CalculatorGraph Initialization failed, graph input stream \"x\" was "
                       "specified twice."))
      << status;
  EXPECT_FALSE(graph.Initialized());
}

// A configured size of 0 counts as unset and is replaced by 100; the result is then the larger of
// that and the node's hint. So 0 with a hint of 50 gives 100, 0 with 250 gives 250, and 30 with 40
// gives 40.
struct QueueSizeCase {
  const char* label;
  int32_t configured;
  int32_t hint;
  int32_t expected;
};

class MaxQueueSizeTest : public CalculatorGraphTest,
                         public ::testing::WithParamInterface<QueueSizeCase> {};

TEST_P(MaxQueueSizeTest, ComesFromTheGraphOrTheLargerNodeHint) {
  const QueueSizeCase& c = GetParam();
  auto validated = std::make_unique<ValidatedGraphConfig>();
  ASSERT_TRUE(validated
                  ->Initialize(RunGraph({NodeJson("a", "RunPass", {"in"}, {"out"})}, {"in"},
                                        R"(, "exec_mode": "no_thread")"),
                               CustomizeParam())
                  .ok());
  // Both values are written straight into the validated configuration, zeros included, so each
  // case sets the two fields the same way.
  validated->MutableConfig().set_max_queue_size(c.configured);
  validated->MutableConfig().mutable_node(0)->set_buffer_size_hint(c.hint);
  CalculatorGraph& graph = NewGraph();
  const Status status = graph.Initialize(std::move(validated));
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(graph.MaxQueueSize(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MaxQueueSizeTest,
                         ::testing::Values(QueueSizeCase{"unset", 0, 0, 100},
                                           QueueSizeCase{"larger_hint", 0, 250, 250},
                                           QueueSizeCase{"smaller_hint", 0, 50, 100},
                                           QueueSizeCase{"configured", 30, 0, 30},
                                           QueueSizeCase{"hint_over_configured", 30, 40, 40}),
                         [](const ::testing::TestParamInfo<QueueSizeCase>& info) {
                           // The label becomes part of the test's name, so it must be unique
                           // within the table and hold only letters, digits and underscores.
                           return std::string(info.param.label);
                         });

TEST_F(CalculatorGraphTest, FailingNodesAreCombinedAfterEveryNodeWasTried) {
  GraphConfig config =
      RunGraph({NodeJson("a", "RunPass", {"in"}, {"ao"}), NodeJson("b", "RunPass", {"ao"}, {"bo"}),
                NodeJson("c", "RunPass", {"bo"}, {"co"})},
               {"in"}, R"(, "exclusive_thread": true)");
  auto validated = std::make_unique<ValidatedGraphConfig>();
  ASSERT_TRUE(validated->Initialize(config, CustomizeParam()).ok());
  // Parallel nodes that would batch are refused by their handlers.
  validated->MutableConfig().mutable_node(0)->set_max_in_flight(2);
  // The first and the last node are made to fail with a good one between them. Stopping at the
  // first failure would leave a single refusal in the message, and the later nodes without their
  // executor names.
  validated->MutableConfig().mutable_node(2)->set_max_in_flight(2);
  CalculatorGraph& graph = NewGraph();
  const Status status = graph.Initialize(std::move(validated));
  EXPECT_EQ(status.code(), -3) << status;
  const std::string& message = status.message();
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  EXPECT_EQ(message.rfind("CalculatorGraph::InitializeCalculatorNodes failed: \n", 0), 0u)
      << status;
  const std::string refusal = "MinBatching cannot be combined with parallel execution.";
  const size_t first = message.find(refusal);
  ASSERT_NE(first, std::string::npos) << status;
  // The second search starts one character past the first hit, so it needs a separate occurrence
  // and cannot find the same one again.
  EXPECT_NE(message.find(refusal, first + 1), std::string::npos) << status;
  EXPECT_FALSE(graph.Initialized());
  // Every node was tried and named after its executor, the failing ones too.
  ASSERT_EQ(graph.NodeCount(), 3);
  EXPECT_EQ(graph.Node(0)->Executor(), "a");
  EXPECT_EQ(graph.Node(1)->Executor(), "b");
  EXPECT_EQ(graph.Node(2)->Executor(), "c");
}

TEST_F(CalculatorGraphTest, ExclusiveThreadGivesEachNodeAPoolOfItsOwn) {
  Status status;
  CalculatorGraph& graph = Make(
      RunGraph({NodeJson("a", "RunPass", {"in"}, {"ao"}), NodeJson("b", "RunPass", {"ao"}, {"bo"})},
               {"in"}, R"(, "exclusive_thread": true)"),
      &status);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(ExecutorNames(graph), (std::vector<std::string>{"a", "b"}));
  // The node's name serves three purposes here: it is the key of the pool, the prefix of its
  // thread names and the executor name stored in the node.
  for (const std::string name : {"a", "b"}) {
    const ThreadPoolExecutor* pool = PoolOf(graph, name);
    ASSERT_NE(pool, nullptr) << name;
    EXPECT_EQ(pool->thread_pool().num_threads(), 1);
    EXPECT_EQ(pool->thread_pool().thread_options().name_prefix, name);
  }
  EXPECT_EQ(graph.Node(0)->Executor(), "a");
  EXPECT_EQ(graph.Node(1)->Executor(), "b");
  EXPECT_EQ(graph.SchedulerForTest()->DefaultQueueForTest()->QueueExecutor(), nullptr);
  // The default queue exists even without an executor, so the two named pools bring the count to
  // three.
  EXPECT_EQ(graph.SchedulerForTest()->QueueCountForTest(), 3u);
}

// ---- Executors ----

TEST_F(CalculatorGraphTest, ACpuSetGetsAPoolNamedByItsIdsAndPinnedToThem) {
  Status status;
  CalculatorGraph& graph = Make(
      RunGraph({NodeJson("a", "RunPass", {"in"}, {"out"}, OperatorOptions(R"("cpu_id": [3, 1])"))},
               {"in"}),
      &status);
  ASSERT_TRUE(status.ok()) << status;
  // The ids are put in ascending order and joined without a separator, so the configured [3, 1]
  // becomes "13". The same text is used for the pool, the thread prefix, the node's executor and
  // the scheduler's queue.
  EXPECT_EQ(ExecutorNames(graph), std::vector<std::string>{"13"});
  const ThreadPoolExecutor* pool = PoolOf(graph, "13");
  ASSERT_NE(pool, nullptr);
  // Five threads for two ids fits twice the count plus one, the same relation as the 9 threads
  // expected for 4 processors in the thread count table below.
  EXPECT_EQ(pool->thread_pool().num_threads(), 5);
  EXPECT_EQ(pool->thread_pool().thread_options().cpu_set, (std::set<int32_t>{1, 3}));
  EXPECT_EQ(pool->thread_pool().thread_options().name_prefix, "13");
  EXPECT_EQ(graph.Node(0)->Executor(), "13");
  EXPECT_NE(graph.SchedulerForTest()->NamedQueueForTest("13"), nullptr);
}

// The counterpart of the default pool tests: the node here has no "operator_options" key at all,
// not even an empty object, and threaded mode alone does not create a pool.
TEST_F(CalculatorGraphTest, NoNodeWithOperatorOptionsMeansNoExecutor) {
  Status status;
  CalculatorGraph& graph =
      Make(RunGraph({NodeJson("a", "RunPass", {"in"}, {"out"})}, {"in"}), &status);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_TRUE(graph.Executors().empty());
}

TEST_F(CalculatorGraphTest, ATypedExecutorBesideACpuSetIsRefused) {
  GraphConfig config = RunGraph(
      {NodeJson("a", "RunPass", {"in"}, {"out"}, OperatorOptions(R"("cpu_id": [1])"))}, {"in"});
  ExecutorConfig* typed = config.add_executor();
  // The entry is given a type but no name, yet the refusal speaks of "1", the name of the pool
  // made for the node's CPU set.
  typed->set_type("ApplicationThreadExecutor");
  Status status;
  Make(config, &status);
  EXPECT_EQ(status.code(), -3);
  EXPECT_EQ(status.message(),
            "; ExecutorConfig for \"1\" has a \"type\" field but is also provided to the graph "
            "with a CalculatorGraph::SetExecutor() call.\n");
}

TEST_F(CalculatorGraphTest, TwoConfigurationsMakeTheCpuSetPoolTwice) {
  GraphConfig config = RunGraph(
      {NodeJson("a", "RunPass", {"in"}, {"out"}, OperatorOptions(R"("cpu_id": [2, 3])"))}, {"in"});
  config.add_executor();
  // Neither entry mentions "23", but with two entries the pool for CPUs 2 and 3 is set a second
  // time and collides with itself. A single pool results when the configuration has no entries, as
  // in the earlier CPU set test.
  config.add_executor()->set_name("spare");
  Status status;
  CalculatorGraph& graph = Make(config, &status);
  EXPECT_EQ(status.code(), -6);
  EXPECT_EQ(status.message(), "; SetExecutor must be called only once for the executor \"23\"\n");
  // The first pool stays.
  EXPECT_EQ(ExecutorNames(graph), std::vector<std::string>{"23"});
}

// Made by name through the executor registry.
class NamedTestExecutor : public Executor {
 public:
  // Runs the task at once on the calling thread, before returning. The task takes its string by
  // non-const reference, so it needs a real variable, whose contents are dropped afterwards.
  void Schedule(Task task) override {
    std::string name;
    task(name);
  }
  Status Debug(int32_t, const char* const*) override { return OkStatus(); }
};

// Registration happens while the program's globals are initialised, so the type is known before
// any test runs. It is registered with a qualified name, while the configurations below ask for
// plain "NamedTestExecutor". The factory hands over a new object that the receiver has to own.
const std::function<void()> kExecutorRegistration = ExecutorRegistry::Get()->Register(
    "::grf::NamedTestExecutor",
    [](const QvPipeOptions&) -> StatusOr<Executor*> { return new NamedTestExecutor(); });

// An empty kind means that no unnamed executor is expected, "application" asks for a delegating
// executor, and any other text asks for the registered test executor.
struct TypedCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> executors;  // name, type
  int32_t code;
  std::vector<std::string> names;
  const char* unnamed_kind;  // the class of the executor under "", if any
};

class TypedExecutorTest : public CalculatorGraphTest,
                          public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedExecutorTest, TypesDecideTheUnnamedExecutor) {
  const TypedCase& c = GetParam();
  GraphConfig config =
      RunGraph({NodeJson("a", "RunPass", {"in"}, {"out"}, OperatorOptions())}, {"in"});
  for (const auto& [name, type] : c.executors) {
    ExecutorConfig* executor = config.add_executor();
    executor->set_name(name);
    executor->set_type(type);
  }
  Status status;
  CalculatorGraph& graph = Make(config, &status);
  EXPECT_EQ(status.code(), c.code) << status;
  EXPECT_EQ(ExecutorNames(graph), c.names);
  const std::string kind = c.unnamed_kind;
  // Cases without an unnamed executor have to stop here, because the lookup below needs an entry
  // under the empty name.
  if (kind.empty()) return;
  const Executor* unnamed = graph.Executors().at("").get();
  if (kind == "application") {
    EXPECT_NE(dynamic_cast<const internal::DelegatingExecutor*>(unnamed), nullptr);
  } else {
    EXPECT_NE(dynamic_cast<const NamedTestExecutor*>(unnamed), nullptr);
  }
  // Without a default executor the node runs on the unnamed one.
  graph.SchedulerForTest()->AssignNodeToSchedulerQueue(graph.Node(0));
  EXPECT_EQ(graph.Node(0)->GetSchedulerQueue(), graph.SchedulerForTest()->NamedQueueForTest(""));
  EXPECT_EQ(graph.Node(0)->GetSchedulerQueue()->QueueExecutor(), unnamed);
}

// The application thread type yields an executor under the empty name when an untyped unnamed
// entry stands beside it, and "app" itself never appears as a key. The same type on its own
// succeeds but leaves no executor, while an unknown type fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedExecutorTest,
    ::testing::Values(
        TypedCase{"application_thread",
                  {{"", ""}, {"app", "ApplicationThreadExecutor"}},
                  0,
                  {""},
                  "application"},
        TypedCase{"application_thread_alone", {{"", "ApplicationThreadExecutor"}}, 0, {}, ""},
        TypedCase{"registered_type", {{"", "NamedTestExecutor"}}, 0, {""}, "registered"},
        TypedCase{"unregistered_type", {{"", "NoSuchExecutor"}}, -5, {}, ""}),
    [](const ::testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.label); });

TEST_F(CalculatorGraphTest, ApplicationThreadTasksWaitForTheWaitingThread) {
  GraphConfig config =
      RunGraph({NodeJson("a", "RunPass", {"in"}, {"out"}, OperatorOptions())}, {"in"});
  config.add_executor();
  config.add_executor()->set_type("ApplicationThreadExecutor");
  config.mutable_executor(1)->set_name("app");
  Status status;
  CalculatorGraph& graph = Make(config, &status);
  ASSERT_TRUE(status.ok()) << status;
  internal::Scheduler* scheduler = graph.SchedulerForTest();
  // The node gets its queue before the scheduler is reset and started, and the cleanup follows
  // once the wait has ended.
  scheduler->AssignNodeToSchedulerQueue(graph.Node(0));
  scheduler->ResetForRun();
  scheduler->Start();
  bool ran = false;
  // The task borrows local variables by reference, so it has to run before this test returns. It
  // also closes the graph's inputs from inside the run.
  graph.Executors().at("")->Schedule([&](std::string&) {
    ran = true;
    scheduler->AllGraphInputStreamsClosed();
  });
  // Still false right after scheduling, which shows that the task was queued and not run on the
  // spot as the test executor above would do. It runs during the wait that follows.
  EXPECT_FALSE(ran);
  EXPECT_TRUE(scheduler->WaitUntilDone().ok());
  EXPECT_TRUE(ran);
  scheduler->CleanupAfterRun();
}

// Counts of 0 and -1 both ask for a computed value, while any other number in the table is
// returned unchanged, even -5.
struct ThreadCountCase {
  const char* label;
  int64_t num_threads;
  const char* policy;
  int32_t processors;
  int32_t nodes;
  int32_t expected;
};

class DefaultThreadCountTest : public ::testing::TestWithParam<ThreadCountCase> {};

TEST_P(DefaultThreadCountTest, FollowsTheConfiguredCountOrTheProcessors) {
  const ThreadCountCase& c = GetParam();
  EXPECT_EQ(internal::ComputeDefaultThreadCount(c.num_threads, c.policy, c.processors, c.nodes),
            c.expected);
}

// The computed values fit twice the processors plus one, with a ceiling of 64: 4 processors give
// 9, and 40 would give 81 but are cut to 64. Under "SelfAdaption" the node count is a further
// limit, so 3 nodes on 4 processors give 3, while 100 nodes fall back to 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultThreadCountTest,
    ::testing::Values(ThreadCountCase{"configured", 12, "Default", 4, 3, 12},
                      ThreadCountCase{"negative_kept", -5, "Default", 4, 3, -5},
                      ThreadCountCase{"zero", 0, "Default", 4, 3, 9},
                      ThreadCountCase{"minus_one", -1, "Default", 4, 3, 9},
                      ThreadCountCase{"capped", 0, "Default", 40, 3, 64},
                      ThreadCountCase{"self_adaption_nodes", 0, "SelfAdaption", 4, 3, 3},
                      ThreadCountCase{"self_adaption_processors", 0, "SelfAdaption", 4, 100, 9},
                      ThreadCountCase{"self_adaption_capped", -1, "SelfAdaption", 40, 100, 64}),
    [](const ::testing::TestParamInfo<ThreadCountCase>& info) {
      return std::string(info.param.label);
    });

// A graph whose node asks for the default executor.
GraphConfig DefaultPoolGraph(const std::string& name, const std::string& extra) {
  // The graph's name matters as well as its options: the default pool is later looked up under it,
  // as with "S1" or "G1".
  return RunGraph({NodeJson("a", "RunPass", {"in"}, {"out"}, OperatorOptions())}, {"in"}, extra,
                  name);
}

TEST_F(CalculatorGraphTest, SelfAdaptionAdaptsTheDefaultPoolAndNeverShares) {
  const std::string extra = R"(, "threadpool_policy": "SelfAdaption")";
  Status status;
  CalculatorGraph& first = Make(DefaultPoolGraph("S1", extra), &status);
  ASSERT_TRUE(status.ok()) << status;
  CalculatorGraph& second = Make(DefaultPoolGraph("S2", extra), &status);
  ASSERT_TRUE(status.ok()) << status;
  const ThreadPoolExecutor* pool = PoolOf(first, "S1");
  ASSERT_NE(pool, nullptr);
  // One node: the pool never needs more threads.
  EXPECT_EQ(pool->thread_pool().num_threads(), 1);
  EXPECT_EQ(pool->thread_pool().thread_options().extra_thread_option, 1);
  EXPECT_NE(PoolOf(second, "S2"), pool);
  // A pool that is not shared is still counted, with its one graph as the holder. Two graphs
  // sharing it would give 2.
  EXPECT_EQ(internal::SharedExecutorUseCount(pool), 1);
  EXPECT_EQ(first.SchedulerForTest()->DefaultQueueForTest()->QueueExecutor(), pool);
}

TEST_F(CalculatorGraphTest, EqualDefaultPoolsAreSharedAndCountedDown) {
  qv_test::ScopedPipeLogConfig quiet("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_INFO));
  const std::string extra = R"(, "num_threads": 2)";
  Status status;
  CalculatorGraph& first = Make(DefaultPoolGraph("G1", extra), &status);
  ASSERT_TRUE(status.ok()) << status;
  CalculatorGraph& second = Make(DefaultPoolGraph("G2", extra), &status);
  ASSERT_TRUE(status.ok()) << status;
  // This copy keeps the pool alive after both graphs have let go, so its address can still be used
  // for the count queries. The count reaches 0 while the copy still exists, so it tracks graphs
  // and not shared pointers.
  const std::shared_ptr<Executor> shared = first.Executors().at("G1");
  EXPECT_EQ(second.Executors().at("G2"), shared);
  EXPECT_EQ(internal::SharedExecutorUseCount(shared.get()), 2);

  // Capturing starts after both graphs are set up, so the expected lists hold just the lines from
  // de-initialising.
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(first.DeInitExecutor().ok());
  EXPECT_TRUE(first.Executors().empty());
  EXPECT_EQ(internal::SharedExecutorUseCount(shared.get()), 1);
  // The count line appears twice while another graph still holds the pool, and once when the last
  // one leaves. The texts are compared whole, so spacing and line ends count too.
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{" now executor use count =  1\n",
                                                   " now executor use count =  1\n",
                                                   " executor :  G1  DeInit!\n"}));
  // Without this the second comparison would also see the three lines of the first release.
  log.Clear();
  ASSERT_TRUE(second.DeInitExecutor().ok());
  EXPECT_EQ(internal::SharedExecutorUseCount(shared.get()), 0);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{" now executor use count =  0\n",
                                                   " executor :  G2  DeInit!\n"}));
}

TEST_F(CalculatorGraphTest, ADifferentSizeGetsAPoolOfItsOwn) {
  Status status;
  CalculatorGraph& first = Make(DefaultPoolGraph("G1", R"(, "num_threads": 2)"), &status);
  ASSERT_TRUE(status.ok()) << status;
  // The options differ from the first graph's in the thread count alone, 3 against 2, and that is
  // enough to prevent sharing.
  CalculatorGraph& second = Make(DefaultPoolGraph("G2", R"(, "num_threads": 3)"), &status);
  ASSERT_TRUE(status.ok()) << status;
  const Executor* one = first.Executors().at("G1").get();
  const Executor* other = second.Executors().at("G2").get();
  EXPECT_NE(one, other);
  EXPECT_EQ(internal::SharedExecutorUseCount(one), 1);
  EXPECT_EQ(internal::SharedExecutorUseCount(other), 1);
  EXPECT_EQ(PoolOf(second, "G2")->thread_pool().num_threads(), 3);
}

// ---- Errors and throttling ----

TEST_F(CalculatorGraphTest, RecordErrorRaisesTheFlagsAndCallsTheCallback) {
  Status status;
  CalculatorGraph& graph = Make(RunGraph({NodeJson("a", "RunPass", {"in"}, {"out"})}, {"in"},
                                         R"(, "exec_mode": "no_thread")"),
                                &status);
  ASSERT_TRUE(status.ok()) << status;
  const Status refused = graph.SetErrorCallback(nullptr);
  EXPECT_EQ(refused.code(), -3);
  EXPECT_EQ(refused.message(), ";  error_callback is null!\n\n");
  std::vector<std::string> texts;
  ASSERT_TRUE(graph.SetErrorCallback([&](const std::string& text) { texts.push_back(text); }).ok());
  // A null callback is refused after a valid one too, and the refusal must leave the valid one in
  // place: the error recorded below still has to reach it.
  EXPECT_TRUE(graph.SetErrorCallback(nullptr).code() == -3);

  const Status boom(StatusCode::kInternal, "boom");
  // One call has four visible effects: the graph's error flag, the flag in the scheduler's shared
  // state, the callback with the status as text, and an entry in the error list.
  graph.RecordError(boom);
  EXPECT_TRUE(graph.HasError());
  EXPECT_TRUE(graph.SchedulerForTest()->Shared()->has_error.load());
  EXPECT_EQ(texts, std::vector<std::string>{boom.ToString()});
  ASSERT_EQ(graph.Errors().size(), 1u);
  EXPECT_EQ(graph.Errors()[0], boom);
}

// A source "s" feeding "a"; a limit of 0 makes a's empty queue full, which
// throttles the source through the queue-size callbacks of the run.
GraphConfig SourceIntoNode() {
  return RunGraph({NodeJson("s", "RunSource", {}, {"so"}), NodeJson("a", "RunPass", {"so"}, {})},
                  {}, R"(, "exec_mode": "no_thread")");
}

TEST_F(CalculatorGraphTest, ThrottledNodesAndDeadlockResolution) {
  Status status;
  CalculatorGraph& graph = Make(SourceIntoNode(), &status);
  ASSERT_TRUE(status.ok()) << status;
  // Nothing is throttled before a run sized the sets.
  EXPECT_FALSE(graph.IsNodeThrottled(0));
  // The graph has just two nodes, so 7 is out of range. Before a run such an id is answered with
  // false, like a real one.
  EXPECT_FALSE(graph.IsNodeThrottled(7));
  EXPECT_FALSE(graph.UnthrottleSources());

  ASSERT_TRUE(graph.StartRun({}).ok());
  // The limit is lowered after the run has started, because the callbacks that mark the source as
  // throttled belong to the run. With a limit of 0 the empty queue already counts as full.
  graph.Node(1)->GetInputStreamHandler()->SetMaxQueueSizeAt(0, 0);
  EXPECT_TRUE(graph.IsNodeThrottled(0));
  EXPECT_FALSE(graph.IsNodeThrottled(1));
  // True means that something was throttled and has been dealt with. The limit goes from 0 to 1,
  // the empty queue is then below it, and the source is no longer held back.
  EXPECT_TRUE(graph.UnthrottleSources());
  // One past the current size (empty here), which releases the source.
  EXPECT_EQ(graph.Node(1)->InputQueueSizes()[0].sizes[0].first, 1);
  EXPECT_FALSE(graph.IsNodeThrottled(0));
  EXPECT_FALSE(graph.HasError());
  EXPECT_TRUE(graph.WaitUntilDone().ok());
}

TEST_F(CalculatorGraphTest, ReportDeadlockRecordsInsteadOfGrowing) {
  Status status;
  GraphConfig config = SourceIntoNode();
  config.set_report_deadlock(true);
  CalculatorGraph& graph = Make(config, &status);
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_TRUE(graph.StartRun({}).ok());
  graph.Node(1)->GetInputStreamHandler()->SetMaxQueueSizeAt(0, 0);
  // The result is true here as well, although the limit stays at 0, so the return value does not
  // tell growing from reporting. The error list does.
  EXPECT_TRUE(graph.UnthrottleSources());
  EXPECT_EQ(graph.Node(1)->InputQueueSizes()[0].sizes[0].first, 0);
  ASSERT_EQ(graph.Errors().size(), 1u);
  EXPECT_EQ(graph.Errors()[0].code(), -14);
  EXPECT_EQ(graph.Errors()[0].message(),
            "Detected a deadlock due to input throttling for: \"so\". All calculators are idle "
            "while packet sources remain active and throttled.  Consider adjusting "
            "\"max_queue_size\" or \"resolve_deadlock\".");
  // The recorded deadlock also becomes the result of the run, whereas the test above, where the
  // queue was allowed to grow, ends with success.
  EXPECT_EQ(graph.WaitUntilDone().code(), -14);
}

}  // namespace calculator_graph_test
}  // namespace qvpipe
