/*
 * Checks how a graph description becomes a validated configuration: nodes expanded and sorted so
 * that producers precede consumers, stream ends wired to their producers, packet types matched,
 * and executor and thread settings filled in. Test graphs are built as JSON text by small helpers
 * and resolved against test calculators whose contracts are fixed by template arguments. The tests
 * then read the resulting infos or compare the status code and message. A closing test feeds
 * random and damaged documents and asks for a status or a well-wired result.
 */
#include "graph/validated_graph_config.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "calculator/calculator_registry.h"
#include "graph/multicam_expansion.h"
#include "graph_config_fixture.h"
#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace validated_graph_config_test {

using nlohmann::json;

// Empty types used as packet types; the checks compare type identity, so they need no content.
struct Meters {};
struct Seconds {};

// What a calculator's contract says of its streams. kUnset leaves them undeclared, which contract
// validation refuses when there is a stream to declare.
enum class Kind { kUnset, kAny, kMeters, kSeconds };

// Walks the whole id range of the set, so one calculator serves nodes with none, one or several
// streams. For an empty set the loop does nothing, which is why MeterSource can be used without
// inputs although its inputs are declared.
void Declare(PacketTypeSet& types, Kind kind) {
  for (int id = types.BeginId(); id < types.EndId(); ++id) {
    switch (kind) {
      case Kind::kUnset:
        break;
      case Kind::kAny:
        types.Get(id).SetAny();
        break;
      case Kind::kMeters:
        types.Get(id).Set<Meters>();
        break;
      case Kind::kSeconds:
        types.Get(id).Set<Seconds>();
        break;
    }
  }
}

// Declares every input as `kInput` and every output as `kOutput`.
template <Kind kInput, Kind kOutput>
class TestCalculator : public CalculatorBase {
 public:
  // The sets already hold the node's own streams when this runs; Declare just gives them types.
  static Status GetContract(CalculatorContract* cc) {
    Declare(cc->Inputs(), kInput);
    Declare(cc->Outputs(), kOutput);
    return OkStatus();
  }
  Status Process(CalculatorContext*) override { return OkStatus(); }
};

using AnyPass = TestCalculator<Kind::kAny, Kind::kAny>;

// Found through the graphs' registry namespace "vgc"; the three framework
// calculator names stand in for the expanded graphs' nodes.
const std::function<void()> kRegistrations[] = {
    RegisterCalculator<AnyPass>("::vgc::AnyPass"),
    RegisterCalculator<AnyPass>("::vgc::CustomizeOp"),
    RegisterCalculator<AnyPass>("::vgc::DistributionCalculator"),
    RegisterCalculator<AnyPass>("::vgc::MergeCalculator"),
    RegisterCalculator<TestCalculator<Kind::kAny, Kind::kMeters>>("::vgc::MeterSource"),
    RegisterCalculator<TestCalculator<Kind::kMeters, Kind::kAny>>("::vgc::MeterSink"),
    RegisterCalculator<TestCalculator<Kind::kSeconds, Kind::kAny>>("::vgc::SecondSink"),
    RegisterCalculator<TestCalculator<Kind::kAny, Kind::kUnset>>("::vgc::OutputsUnset"),
    RegisterCalculator<TestCalculator<Kind::kUnset, Kind::kUnset>>("::vgc::NothingSet"),
};

// Goes through the JSON library so that quoting and escaping are right: the names a and b become
// ["a","b"], and an empty list becomes [].
std::string Quoted(const std::vector<std::string>& names) { return json(names).dump(); }

// A node's JSON text; `extra` adds keys.
std::string N(const std::string& name, const std::string& calculator,
              const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
              const std::string& extra = "") {
  // name and calculator are pasted in unescaped, so they must not contain quotes or backslashes.
  // extra follows the output list directly and has to start with its own comma.
  return R"({"name": ")" + name + R"(", "calculator": ")" + calculator + R"(", "input_stream": )" +
         Quoted(inputs) + R"(, "output_stream": )" + Quoted(outputs) + extra + "}";
}

// Meant as the extra argument of N, hence the leading comma. It marks one named input of the node
// as closing a loop.
std::string BackEdge(const std::string& stream) {
  return R"(, "input_stream_info": [{"input_stream": ")" + stream + R"(", "back_edge": true}])";
}

// A graph reading the graph input stream "in", resolved in namespace "vgc".
GraphConfig Graph(const std::vector<std::string>& nodes, const std::string& extra = "") {
  // With one camera the expansion does not copy per-camera operators, so tests can reason about
  // the nodes they wrote. extra is placed before the node list and brings its own leading comma.
  std::string text = R"({"graph_name": "G", "business_op_name": "b", "input_stream": ["in"],)"
                     R"( "output_stream": [], "max_camera_count": 1)" +
                     extra + R"(, "node": [)";
  for (size_t i = 0; i < nodes.size(); ++i) text += (i == 0 ? "" : ", ") + nodes[i];
  GraphConfig graph = qvpipe_test::GraphFromJson(text + "]}");
  // Set on the parsed graph, so that "AnyPass" is looked up as "::vgc::AnyPass" from the
  // registrations above.
  graph.set_registry_namespace("vgc");
  return graph;
}

std::vector<std::string> NodeNames(const GraphConfig& graph) {
  std::vector<std::string> names;
  for (const GraphConfig_Node& node : graph.node()) names.push_back(node.name());
  return names;
}

// Every input end names its producer's stream.
void ExpectWired(const ValidatedGraphConfig& validated) {
  // upstream is a position in the output list, and a negative one means no producer. The ASSERTs
  // guard the lookup below them; failing one leaves this helper, not the calling test.
  for (const EdgeInfo& input : validated.InputStreamInfos()) {
    ASSERT_GE(input.upstream, 0) << input.name;
    ASSERT_LT(input.upstream, static_cast<int>(validated.OutputStreamInfos().size()));
    EXPECT_EQ(validated.OutputStreamInfos()[input.upstream].name, input.name);
  }
}

// The names of a node's input ends, read from its base index on.
std::vector<std::string> InputEnds(const ValidatedGraphConfig& validated, int node) {
  // The input ends of the nodes share one list, where a node's own lie side by side from its base
  // index in the order of its contract.
  const NodeTypeInfo& info = validated.CalculatorInfos()[node];
  std::vector<std::string> names;
  for (int k = 0; k < info.Contract().Inputs().NumEntries(); ++k) {
    names.push_back(validated.InputStreamInfos()[info.InputStreamBaseIndex() + k].name);
  }
  return names;
}

// ---- Node order ----

TEST(ValidatedGraphConfigTest, ConsumerListedFirstIsSortedAndWired) {
  // Both sink and mid are listed before what they read, which forces the sort.
  ValidatedGraphConfig validated;
  const Status status = validated.Initialize(
      Graph({N("sink", "AnyPass", {"mid"}, {"sink_out"}), N("lone1", "MeterSource", {}, {"x1"}),
             N("mid", "AnyPass", {"src_out", "in"}, {"mid"}), N("lone2", "MeterSource", {}, {"x2"}),
             N("src", "MeterSource", {}, {"src_out"})}),
      CustomizeParam());
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_TRUE(validated.Initialized());
  // Ready nodes are handed out lowest file position first: lone1 (1), lone2 (3) and src (4) start
  // ready, then src frees mid (2), which frees sink (0).
  EXPECT_EQ(NodeNames(validated.Config()),
            (std::vector<std::string>{"lone1", "lone2", "src", "mid", "sink"}));
  ASSERT_EQ(validated.CalculatorInfos().size(), 5u);
  ASSERT_EQ(validated.SortedNodes().size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const NodeTypeInfo& info = validated.CalculatorInfos()[i];
    EXPECT_EQ(info.Node().type, NodeTypeInfo::NodeType::CALCULATOR);
    EXPECT_EQ(info.Node().index, i);
    // The sorted list points at the entries of CalculatorInfos, and index is the position after
    // the sort, not in the file.
    EXPECT_EQ(validated.SortedNodes()[i], &info);
    EXPECT_EQ(info.Contract().GetNodeName(), validated.Config().node(i).name());
    // The graph passed in was a temporary, so the contract has to refer to the copy kept by the
    // validated configuration.
    EXPECT_EQ(&info.Contract().GetNode(), &validated.Config().node(i));
  }
  ExpectWired(validated);
  EXPECT_EQ(InputEnds(validated, 3), (std::vector<std::string>{"src_out", "in"}));
  EXPECT_EQ(InputEnds(validated, 4), std::vector<std::string>{"mid"});
  // An input of any type takes its producer's type.
  const EdgeInfo& from_source =
      validated.InputStreamInfos()[validated.CalculatorInfos()[3].InputStreamBaseIndex()];
  EXPECT_EQ(from_source.packet_type->DebugTypeName(),
            "[Same Type As " + TypeStringOf<Meters>() + "]");

  // The graph input comes first among the output ends, then node by node.
  const std::vector<EdgeInfo>& outputs = validated.OutputStreamInfos();
  ASSERT_EQ(outputs.size(), 6u);
  EXPECT_EQ(outputs[0].name, "in");
  EXPECT_EQ(outputs[0].parent_node.type, NodeTypeInfo::NodeType::GRAPH_INPUT_STREAM);
  // Graph inputs are numbered on from the nodes: with five nodes, 0 to 4, the first graph input
  // gets 5.
  EXPECT_EQ(outputs[0].parent_node.index, 5);
  // in, x1 and x2 take places 0 to 2, so the output of src starts at 3.
  EXPECT_EQ(validated.CalculatorInfos()[2].OutputStreamBaseIndex(), 3);
  EXPECT_EQ(validated.OutputStreamIndex("src_out"), 3);
  EXPECT_EQ(outputs[3].parent_node.index, 2);
  EXPECT_EQ(validated.OutputStreamIndex("ghost"), -1);
}

TEST(ValidatedGraphConfigTest, ProducersListedFirstKeepTheFileOrder) {
  // Sorting would hand out the two sources first.
  ValidatedGraphConfig validated;
  const Status status =
      validated.Initialize(Graph({N("a", "MeterSource", {}, {"a"}), N("b", "AnyPass", {"a"}, {"b"}),
                                  N("c", "MeterSource", {}, {"c"})}),
                           CustomizeParam());
  ASSERT_TRUE(status.ok()) << status;
  // b reads a, which stands above it, so the nodes stay where the file put them.
  EXPECT_EQ(NodeNames(validated.Config()), (std::vector<std::string>{"a", "b", "c"}));
  ExpectWired(validated);
}

TEST(ValidatedGraphConfigTest, CycleNamesItsNodesByTheirPositionsBeforeTheSort) {
  ValidatedGraphConfig validated;
  const Status status = validated.Initialize(
      Graph({N("n0", "AnyPass", {"c"}, {"b"}), N("n1", "MeterSource", {}, {"s"}),
             N("n2", "AnyPass", {"b", "s"}, {"c"})}),
      CustomizeParam());
  EXPECT_EQ(status.code(), -2);
  // n0 and n2 feed each other through b and c. n1 just supplies s, so it is left out of the list,
  // and the numbers are places in the file because no sorted order exists.
  EXPECT_EQ(status.message(),
            "Generator side packet cycle or calculator stream cycle detected in graph.  "
            "Cycle indexes: 0, 2");
  EXPECT_FALSE(validated.Initialized());
}

TEST(ValidatedGraphConfigTest, BackEdgesCloseLoopsAndWarnOnlyWhenTheProducerPrecedes) {
  qv_test::ScopedPipeLogConfig warn("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_WARN));
  qv_test::PipeLogCapture log;
  ValidatedGraphConfig validated;
  // r reads q before it is produced, so the nodes are sorted; q's back edge
  // then finds p already produced, a's back edge does not find b.
  const Status status =
      validated.Initialize(Graph({N("r", "AnyPass", {"q"}, {"r"}), N("p", "MeterSource", {}, {"p"}),
                                  N("q", "AnyPass", {"p"}, {"q"}, BackEdge("p")),
                                  N("a", "AnyPass", {"in", "b"}, {"a"}, BackEdge("b")),
                                  N("b", "AnyPass", {"a"}, {"b"})}),
                           CustomizeParam());
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(NodeNames(validated.Config()), (std::vector<std::string>{"p", "q", "r", "a", "b"}));
  ExpectWired(validated);
  // a stands at 3 after the sort, and b is its second input, hence the + 1.
  const EdgeInfo& b_end =
      validated.InputStreamInfos()[validated.CalculatorInfos()[3].InputStreamBaseIndex() + 1];
  EXPECT_EQ(b_end.name, "b");
  EXPECT_TRUE(b_end.back_edge);
  // b is produced by node 4, after its reader, so this back edge can be wired only once the
  // outputs of later nodes are known.
  EXPECT_EQ(b_end.upstream, validated.OutputStreamIndex("b"));

  std::vector<std::string> warnings;
  for (const std::string& text : log.Texts()) {
    if (text.find("back edge") != std::string::npos) warnings.push_back(text);
  }
  ASSERT_EQ(warnings.size(), 1u);
  // Bare records: each item after a blank.
  EXPECT_EQ(warnings[0],
            " Input Stream \" p \" for node with sorted index  1  is marked as a back edge, but "
            "its output stream is already available.  This means it was not necessary to mark it "
            "as a back edge.\n");
}

TEST(ValidatedGraphConfigTest, SourceAncestorsAreSourceNodesAndGraphInputs) {
  ValidatedGraphConfig validated;
  const Status status =
      validated.Initialize(Graph({N("g", "AnyPass", {"in"}, {"g"}), N("h", "AnyPass", {"g"}, {"h"}),
                                  N("j", "AnyPass", {"h"}, {"j"}), N("s", "MeterSource", {}, {"s"}),
                                  N("k", "AnyPass", {"j", "s"}, {"k"})}),
                           CustomizeParam());
  ASSERT_TRUE(status.ok()) << status;
  // Five nodes, so the graph input is 5. g, h and j pass it down the chain, s is a source and
  // names itself, and k unites what j and s bring: 3 and 5.
  const std::vector<std::unordered_set<int>> expected = {{5}, {5}, {5}, {3}, {3, 5}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(validated.CalculatorInfos()[i].AncestorSources(), expected[i]) << i;
  }
}

// ---- Failures ----

struct FailureCase {
  const char* name;
  std::vector<std::string> nodes;
  int code;
  std::string message;  // exact
};

// Found by googletest through argument-dependent lookup, so a failing case is shown by name and
// not as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ValidatedGraphFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ValidatedGraphFailureTest, GivesTheStepsStatus) {
  const FailureCase& c = GetParam();
  ValidatedGraphConfig validated;
  const Status status = validated.Initialize(Graph(c.nodes), CustomizeParam());
  EXPECT_EQ(status.code(), c.code);
  EXPECT_EQ(status.message(), c.message);
  EXPECT_FALSE(validated.Initialized());
}

// Heads the messages gathered while the nodes are set up. Failures from the later steps, such as a
// missing producer or mismatched types, come without it.
const std::string kInitFailed = "ValidatedGraphConfig Initialization failed.\n";
// What a port left without a type is told. Untagged streams have the empty tag, and the first of
// them index 0.
const std::string kUnexpected = "ValidatePacketTypeSet failed:\nTag \"\" index 0 was not expected.";
const std::string kTwiceInfo = R"(, "input_stream_info": [{"input_stream": "p", "back_edge": false},
    {"input_stream": "p", "back_edge": false}])";
// Neither u nor v is an input of the node; the second entry is the one reported.
const std::string kTwoUnknownInfos = R"(, "input_stream_info": [{"input_stream": "u",
    "back_edge": false}, {"input_stream": "v", "back_edge": true}])";

// The order of definitions matters: namespace-scope objects in one file are initialised from top
// to bottom, and these rows read the strings above. During node setup a single failure keeps its
// own code, -3 or -5. When failures with different codes meet, as in two_codes, the result is -2
// and their messages are joined.
const FailureCase kFailureCases[] = {
    {"info_twice",
     {N("x", "AnyPass", {"p", "in"}, {"o"}, kTwiceInfo)},
     -3,
     kInitFailed + "Input stream with tag_index \"p\" has more than one InputStreamInfo."},
    {"infos_naming_no_input",
     {N("x", "AnyPass", {"in"}, {"o"}, kTwoUnknownInfos)},
     -3,
     kInitFailed + "Input stream with tag_index \"v\" has more than one InputStreamInfo."},
    {"unknown_calculator",
     {N("x", "Nope", {"in"}, {"o"})},
     -5,
     kInitFailed + "; name:Nope\n; Unable to find Calculator \"Nope\"\n"},
    {"two_codes",
     {N("x", "AnyPass", {"p", "in"}, {"o"}, kTwiceInfo), N("y", "Nope", {"in"}, {"o2"})},
     -2,
     kInitFailed + "Input stream with tag_index \"p\" has more than one InputStreamInfo.\n" +
         "; name:Nope\n; Unable to find Calculator \"Nope\"\n"},
    {"output_left_unset",
     {N("x", "OutputsUnset", {"in"}, {"o"})},
     -3,
     kInitFailed + "OutputsUnset::GetContract failed to validate: \nFor output streams " +
         kUnexpected},
    {"both_left_unset",
     {N("x", "NothingSet", {"in"}, {"o"})},
     -3,
     kInitFailed + "NothingSet::GetContract failed to validate: \nFor input streams " +
         kUnexpected + "\nFor output streams " + kUnexpected},
    {"no_producer",
     {N("reader", "AnyPass", {"ghost", "s"}, {"r"}), N("src", "MeterSource", {}, {"s"})},
     -2,
     "Input Stream \"ghost\" for node with sorted index 1 does not have a corresponding output "
     "stream."},
    {"two_producers",
     {N("a", "MeterSource", {}, {"x"}), N("b", "MeterSource", {}, {"x"})},
     -2,
     "Output Stream \"x\" defined twice."},
    {"output_named_like_graph_input",
     {N("a", "MeterSource", {}, {"in"})},
     -2,
     "Output Stream \"in\" defined twice."},
    {"named_consumer_of_another_type",
     {N("src", "MeterSource", {}, {"m"}), N("user", "SecondSink", {"m"}, {})},
     -2,
     "Input stream \"m\" of calculator \"user\" expects packets of type \"" +
         TypeStringOf<Seconds>() + "\" but the connected output stream will contain packets of " +
         "type \"" + TypeStringOf<Meters>() + "\""},
    // The first consumer fixes the graph input's type.
    {"graph_input_fed_to_two_types",
     {N("first", "MeterSink", {"in"}, {"f"}), N("", "SecondSink", {"in"}, {"o1", "o2"})},
     -2,
     "Input stream \"in\" of calculator \"[SecondSink, input stream: in, and output streams: "
     "<o1,o2>]\" expects packets of type \"" +
         TypeStringOf<Seconds>() + "\" but the connected output stream will contain packets of " +
         "type \"[Same Type As " + TypeStringOf<Meters>() + "]\""},
    {"unnamed_with_inputs_and_no_outputs",
     {N("src", "MeterSource", {}, {"m"}), N("", "SecondSink", {"m", "in"}, {})},
     -2,
     "Input stream \"m\" of calculator \"[SecondSink, input streams: <m,in>, and no output "
     "streams]\" expects packets of type \"" +
         TypeStringOf<Seconds>() + "\" but the connected output stream will contain packets of " +
         "type \"" + TypeStringOf<Meters>() + "\""},
};

INSTANTIATE_TEST_SUITE_P(Table, ValidatedGraphFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           // The row's name becomes part of the test's name, so it must be unique
                           // and made of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(ValidatedGraphConfigTest, MalformedStreamListOfANodeIsReportedWithTheNode) {
  ValidatedGraphConfig validated;
  // Both names claim tag A at index 0, so the stream list itself cannot be built.
  const Status status =
      validated.Initialize(Graph({N("x", "AnyPass", {"A:0:p", "A:0:q"}, {"o"})}), CustomizeParam());
  EXPECT_EQ(status.code(), -2);
  // rfind with position 0 tests for a prefix without searching the rest of the text.
  EXPECT_EQ(status.message().rfind(kInitFailed + "Unable to initialize TagMaps for node.\n", 0), 0u)
      << status;
  EXPECT_NE(status.message().find("\nFor calculator:\n{\n    \"calculator\": \"AnyPass\""),
            std::string::npos)
      << status;
}

TEST(ValidatedGraphConfigTest, BackEdgeThatNothingProducesIsACheckFailure) {
  ValidatedGraphConfig validated;
  const Status status = validated.Initialize(
      Graph({N("a", "AnyPass", {"in", "nowhere"}, {"o"}, BackEdge("nowhere"))}), CustomizeParam());
  // An ordinary input without a producer ends in -2, as in the no_producer row. A back edge is
  // passed over by that check, because its producer may come later, and the gap shows up when back
  // edges are wired, as a failed internal check with -13.
  EXPECT_EQ(status.code(), -13);
  EXPECT_NE(status.message().find("Unable to find upstream edge for back edge \"nowhere\" "
                                  "(shouldn't have passed validation)."),
            std::string::npos)
      << status;
}

TEST(ValidatedGraphConfigTest, SecondInitializeIsACheckFailureAndChangesNothing) {
  ValidatedGraphConfig validated;
  ASSERT_TRUE(
      validated.Initialize(Graph({N("a", "AnyPass", {"in"}, {"o"})}), CustomizeParam()).ok());
  const Status again =
      validated.Initialize(Graph({N("b", "AnyPass", {"in"}, {"o"})}), CustomizeParam());
  EXPECT_EQ(again.code(), -13);
  EXPECT_NE(again.message().find("!initialized_ValidatedGraphConfig can be initialized only once."),
            std::string::npos)
      << again;
  // The refusal comes before the stored state is touched: the object is still valid and still
  // holds the first graph.
  EXPECT_TRUE(validated.Initialized());
  EXPECT_EQ(NodeNames(validated.Config()), std::vector<std::string>{"a"});
}

// ---- Executors ----

struct ExecutorCase {
  const char* name;
  std::vector<std::string> executors;  // "~" stands for the unnamed entry
  std::string node_executor;
  int32_t num_threads;
  int code;
  std::string message;
};

void PrintTo(const ExecutorCase& c, std::ostream* out) { *out << c.name; }

class ExecutorConfigTest : public ::testing::TestWithParam<ExecutorCase> {};

TEST_P(ExecutorConfigTest, ChecksNamesAndTheDefaultEntry) {
  const ExecutorCase& c = GetParam();
  GraphConfig graph = Graph({N("a", "AnyPass", {"in"}, {"o"})});
  // "~" is turned into an empty name here, which is how the default executor's entry is written.
  for (const std::string& name : c.executors)
    graph.add_executor()->set_name(name == "~" ? "" : name);
  graph.mutable_node(0)->set_executor(c.node_executor);
  // 0 counts as no thread number given: default_entry_alone passes with it, while 4 beside a
  // default entry is refused.
  graph.set_num_threads(c.num_threads);
  ValidatedGraphConfig validated;
  const Status status = validated.Initialize(graph, CustomizeParam());
  EXPECT_EQ(status.code(), c.code);
  EXPECT_EQ(status.message(), c.message);
}

const char kBothDefaults[] =
    "ExecutorConfig for the default executor and the graph-level num_threads field should not "
    "both be specified.";

// Reserved names are matched exactly: "default" and a leading double underscore are refused,
// "Default" and "_x" pass. The check for reserved names comes before the one for declared names,
// since "gpu" on a node gives the reserved message although no entry declares it.
const ExecutorCase kExecutorCases[] = {
    {"default_entry_and_num_threads", {"~"}, "", 4, -3, kBothDefaults},
    {"default_entry_alone", {"~"}, "", 0, 0, ""},
    {"reserved_default", {"default"}, "", 0, -3, "\"default\" is a reserved executor name."},
    {"reserved_gpu", {"gpu"}, "", 0, -3, "\"gpu\" is a reserved executor name."},
    {"reserved_double_underscore", {"__x"}, "", 0, -3, "\"__x\" is a reserved executor name."},
    {"capitalised_and_single_underscore", {"Default", "_x"}, "_x", 0, 0, ""},
    {"duplicate_name", {"cpu", "cpu"}, "", 0, -3, "ExecutorConfig for \"cpu\" is duplicate."},
    {"duplicate_default",
     {"~", "~"},
     "",
     0,
     -3,
     "ExecutorConfig for the default executor is duplicate."},
    {"node_executor_undeclared",
     {"cpu"},
     "io",
     0,
     -3,
     "The executor \"io\" is not declared in an ExecutorConfig."},
    {"node_executor_reserved", {}, "gpu", 0, -3, "\"gpu\" is a reserved executor name."},
    {"node_executor_declared", {"cpu"}, "cpu", 2, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, ExecutorConfigTest, ::testing::ValuesIn(kExecutorCases),
                         [](const ::testing::TestParamInfo<ExecutorCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ExecutorConfigTest, GraphThreadCountGoesIntoAnAddedDefaultEntry) {
  // The records read further down are written at info level, so that level has to be on.
  qv_test::ScopedPipeLogConfig info("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_INFO));
  qv_test::PipeLogCapture log;
  GraphConfig graph = Graph({N("a", "AnyPass", {"in"}, {"o"})}, R"(, "num_threads": 4)");
  graph.add_executor()->set_name("cpu");
  ValidatedGraphConfig validated;
  ASSERT_TRUE(validated.Initialize(graph, CustomizeParam()).ok());
  const GraphConfig& config = validated.Config();
  // The graph declares cpu alone, so a default entry is added, and behind the declared one: cpu
  // keeps place 0.
  ASSERT_EQ(config.executor_size(), 2);
  EXPECT_EQ(config.executor(0).name(), "cpu");
  const ExecutorConfig& added = config.executor(1);
  EXPECT_EQ(added.name(), "");
  EXPECT_EQ(added.type(), "");
  ASSERT_TRUE(added.has_options());
  ASSERT_NE(added.options().FindThreadPool(), nullptr);
  EXPECT_EQ(added.options().FindThreadPool()->num_threads(), 4);
  EXPECT_EQ(config.num_threads(), 4);
  EXPECT_EQ(validated.NumThreads(), 4);
  const std::string all = log.AllText();
  // Two blanks, because the logger puts one before each item and the text before it ends in one of
  // its own.
  EXPECT_NE(all.find("has_default_executor_config:  false"), std::string::npos) << all;
  EXPECT_NE(all.find("num_threads  4"), std::string::npos) << all;

  // Without a thread count the added entry has no options.
  ValidatedGraphConfig plain;
  ASSERT_TRUE(plain.Initialize(Graph({N("a", "AnyPass", {"in"}, {"o"})}), CustomizeParam()).ok());
  ASSERT_EQ(plain.Config().executor_size(), 1);
  EXPECT_FALSE(plain.Config().executor(0).has_options());
}

// ---- Names, handlers, CPU sets and thread settings ----

TEST(NodeNameForIndexTest, SharedNamesGetTheirRankInFileOrder) {
  GraphConfig graph;
  const std::vector<std::pair<std::string, std::string>> nodes = {
      {"", "MergeCalculator"}, {"a", "AnyPass"},         {"MergeCalculator", "AnyPass"},
      {"", "AnyPass"},         {"b", "MergeCalculator"}, {"", "MergeCalculator"}};
  for (const auto& [name, calculator] : nodes) {
    GraphConfig_Node* node = graph.add_node();
    node->set_name(name);
    node->set_calculator(calculator);
  }
  // The rank goes by the name a node ends up with: its own, or its calculator's when it has none.
  // Nodes 0, 2 and 5 come out as MergeCalculator and get 1 to 3. Node 4 uses that calculator but
  // is called b, so it does not count, and AnyPass comes up once and stays bare.
  const std::vector<std::string> expected = {"MergeCalculator_1", "a", "MergeCalculator_2",
                                             "AnyPass",           "b", "MergeCalculator_3"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ValidatedGraphConfig::NodeNameForIndex(graph, i), expected[i]) << i;
  }
}

TEST(GraphInputStreamHandlerTest, NodesWithoutAHandlerTakeTheGraphs) {
  GraphConfig graph = qvpipe_test::GraphFromJson(R"({"graph_name": "G", "business_op_name": "b",
      "input_stream": ["in"], "output_stream": [],
      "input_stream_handler": {"input_stream_sync_policy": "async",
        "input_stream_handler": "ImmediateInputStreamHandler", "options": {
          "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext": {"sync_set": [
            {"input_stream": ["in"], "input_name": ["i"]}]}}},
      "node": [{"name": "plain", "calculator": "AnyPass", "input_stream": ["in"],
                "output_stream": ["o"]},
               {"name": "own", "calculator": "AnyPass", "input_stream": ["in"],
                "output_stream": ["p"], "input_stream_handler": {
                  "input_stream_sync_policy": "sync_all"}}]})");
  ValidatedGraphConfig::ApplyGraphInputStreamHandler(&graph);
  const InputStreamHandlerConfig& plain = graph.node(0).input_stream_handler();
  EXPECT_EQ(plain.input_stream_sync_policy(), "async");
  EXPECT_EQ(plain.input_stream_handler(), "ImmediateInputStreamHandler");
  ASSERT_TRUE(plain.has_options());
  ASSERT_NE(plain.options().FindISHSyncSet(), nullptr);
  EXPECT_EQ(plain.options().FindISHSyncSet()->sync_set(0).input_name(0), "i");
  EXPECT_EQ(graph.node(1).input_stream_handler().input_stream_sync_policy(), "sync_all");
  // A node's own handler is taken as it is, not merged: the graph's options do not reach it.
  EXPECT_FALSE(graph.node(1).input_stream_handler().has_options());

  // Options without a thread-pool or sync-set entry are not copied.
  GraphConfig bare = graph;
  // The copy was taken after the first pass, so node 0 already has a handler and would be skipped
  // without this.
  bare.mutable_node(0)->clear_input_stream_handler();
  bare.mutable_input_stream_handler()
      ->mutable_options()
      ->GetExtensionISHSyncSet(QvPipeOptions::kSyncSetExtension)
      ->mutable_sync_set()
      ->clear();
  ValidatedGraphConfig::ApplyGraphInputStreamHandler(&bare);
  EXPECT_EQ(bare.node(0).input_stream_handler().input_stream_handler(),
            "ImmediateInputStreamHandler");
  // The sync set was emptied, so the options are left behind; the handler's name still goes
  // across.
  EXPECT_FALSE(bare.node(0).input_stream_handler().has_options());

  // Without a graph-level handler nothing changes.
  GraphConfig none = Graph({N("a", "AnyPass", {"in"}, {"o"})});
  ValidatedGraphConfig::ApplyGraphInputStreamHandler(&none);
  EXPECT_FALSE(none.node(0).has_input_stream_handler());
}

TEST(GraphInputStreamHandlerTest, InitializeLeavesTheHandlersTheExpansionGave) {
  GraphConfig graph = Graph({N("a", "AnyPass", {"in"}, {"o"})});
  graph.mutable_input_stream_handler()->set_input_stream_handler("ImmediateInputStreamHandler");
  graph.mutable_input_stream_handler()->set_input_stream_sync_policy("async");
  ValidatedGraphConfig validated;
  ASSERT_TRUE(validated.Initialize(graph, CustomizeParam()).ok());
  const InputStreamHandlerConfig& handler = validated.Config().node(0).input_stream_handler();
  // The graph asks for async, but the expansion has given the node a handler by the time the
  // graph-level one is applied, and a handler already present wins.
  EXPECT_EQ(handler.input_stream_sync_policy(), "sync_set");
  EXPECT_EQ(handler.input_stream_handler(), "IntraFrameSyncSet");
}

std::string Operator(const std::string& name, const std::string& input,
                     const std::string& cpu_ids) {
  // support_multicam keeps the operator in one piece. cpu_ids is JSON text such as [2, 3], and
  // name also serves as the operator type and as the stem of the output stream.
  return N(name, "CustomizeOp", {input}, {name + "_out"},
           R"(, "operator_options": {"type": ")" + name +
               R"(", "support_multicam": true, "input_name": ["i"], "op_category": "sp",)"
               R"( "cpu_id": )" +
               cpu_ids + "}");
}

TEST(ValidatedGraphConfigTest, OperatorCpuListsFoldIntoDistinctSets) {
  ValidatedGraphConfig validated;
  const Status status = validated.Initialize(
      Graph({Operator("p", "in", "[2, 3]"), Operator("q", "p_out", "[3, 2]"),
             Operator("r", "q_out", "[]"), N("plain", "AnyPass", {"r_out"}, {"o"})}),
      CustomizeParam());
  ASSERT_TRUE(status.ok()) << status;
  // [2, 3] and [3, 2] are the same set and appear once; -1 alone stands for no CPU listed.
  EXPECT_EQ(validated.NodeCpuSets(), (std::set<std::set<int>>{{-1}, {2, 3}}));
}

struct ThreadCase {
  const char* name;
  // JSON keys put into the graph, with a leading comma; an empty text leaves the keys out.
  std::string keys;
  std::string thread_policy;
  std::string threadpool_policy;
  int64_t thread_priority;
  int64_t num_threads;
  int64_t num_threads_per_cpu;
};

void PrintTo(const ThreadCase& c, std::ostream* out) { *out << c.name; }

class ThreadSettingsTest : public ::testing::TestWithParam<ThreadCase> {};

// The round-robin real-time range is 1..99 on Linux.
constexpr int64_t kMiddlePriority = 50;

TEST_P(ThreadSettingsTest, DefaultsReplacedBySetKeys) {
  const ThreadCase& c = GetParam();
  ValidatedGraphConfig validated;
  ASSERT_TRUE(
      validated.Initialize(Graph({N("a", "AnyPass", {"in"}, {"o"})}, c.keys), CustomizeParam())
          .ok());
  EXPECT_EQ(validated.ThreadPolicy(), c.thread_policy);
  EXPECT_EQ(validated.ThreadpoolPolicy(), c.threadpool_policy);
  EXPECT_EQ(validated.ThreadPriority(), c.thread_priority);
  EXPECT_EQ(validated.NumThreads(), c.num_threads);
  EXPECT_EQ(validated.NumThreadsPerCpu(), c.num_threads_per_cpu);
}

// A key given as empty text or 0 counts as not given. The expected default priority is the middle
// of 1 to 99: (1 + 99) / 2 = 50. The two policy defaults differ in case, DEFAULT and Default, and
// are compared exactly.
INSTANTIATE_TEST_SUITE_P(
    Table, ThreadSettingsTest,
    ::testing::Values(
        ThreadCase{"defaults", "", "DEFAULT", "Default", kMiddlePriority, 0, 0},
        ThreadCase{"empty_texts_and_zeros_keep_them",
                   R"(, "thread_policy": "", "threadpool_policy": "", "thread_priority": 0)",
                   "DEFAULT", "Default", kMiddlePriority, 0, 0},
        ThreadCase{"thread_policy", R"(, "thread_policy": "SCHED_FIFO")", "SCHED_FIFO", "Default",
                   kMiddlePriority, 0, 0},
        ThreadCase{"threadpool_policy", R"(, "threadpool_policy": "Bind")", "DEFAULT", "Bind",
                   kMiddlePriority, 0, 0},
        ThreadCase{"thread_priority", R"(, "thread_priority": 7)", "DEFAULT", "Default", 7, 0, 0},
        ThreadCase{"num_threads", R"(, "num_threads": 3)", "DEFAULT", "Default", kMiddlePriority, 3,
                   0},
        ThreadCase{"num_threads_per_cpu", R"(, "num_threads_per_cpu": 2)", "DEFAULT", "Default",
                   kMiddlePriority, 0, 2}),
    [](const ::testing::TestParamInfo<ThreadCase>& info) { return std::string(info.param.name); });

TEST(ThreadSettingsTest, UninitialisedObjectHasTheDefaults) {
  // The getters must give usable values before Initialize, not just after it.
  ValidatedGraphConfig validated;
  EXPECT_FALSE(validated.Initialized());
  EXPECT_EQ(validated.ThreadPolicy(), "DEFAULT");
  EXPECT_EQ(validated.ThreadpoolPolicy(), "Default");
  EXPECT_EQ(validated.ThreadPriority(), kMiddlePriority);
  EXPECT_EQ(validated.NumThreads(), 0);
  EXPECT_EQ(validated.NumThreadsPerCpu(), 0);
}

// ---- The expanded configuration ----

struct GraphOutputCase {
  const char* what;
  int cameras;
  std::string det_options;  // operator options of "det", which writes "out"
  bool with_reader;         // a multi-camera "rec" reads "out" and writes "rec_out"
  std::string refusal;      // empty: accepted
};

// The expansion copies an operator that serves one camera per camera: its
// copies write out_0, out_1, ... and nothing writes the graph output "out"
// unless a node joins them. Such a graph is refused at load with the stream,
// the operator and the reason.
TEST(ValidatedGraphConfigTest, AGraphOutputOfACopiedOperatorIsRefusedAtLoad) {
  // Without support_multicam the operator serves one camera and is copied for each.
  const std::string per_camera = R"("type": "det", "op_category": "alg", "input_name": ["image"])";
  const std::string refusal =
      "graph output stream \"out\" is written by \"det\", which runs as 2 copies (one per "
      "camera or camera group), each with an output of its own; no node joins them into \"out\": "
      "let an operator that serves every camera (support_multicam) write it";
  // With one camera there is one instance, which writes out under its own name. In the third row
  // rec reads out for both cameras, so the copies are joined there and the graph output becomes
  // rec_out, which a single operator writes.
  const GraphOutputCase cases[] = {
      {"per-camera, two cameras", 2, per_camera, false, refusal},
      {"per-camera, one camera", 1, per_camera, false, ""},
      {"per-camera, read by a multi-camera operator", 2, per_camera, true, ""},
  };
  for (const GraphOutputCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string nodes = R"({"name": "det", "calculator": "CustomizeOp", "input_stream": ["img"],
        "output_stream": ["out"], "operator_options": {)" +
                        c.det_options + "}}";
    std::string outputs = R"(["out"])";
    if (c.with_reader) {
      nodes += R"(, {"name": "rec", "calculator": "CustomizeOp", "input_stream": ["out"],
          "output_stream": ["rec_out"], "operator_options": {"type": "rec", "op_category": "alg",
          "support_multicam": true, "input_name": ["boxes"]}})";
      outputs = R"(["rec_out"])";
    }
    GraphConfig input = qvpipe_test::GraphFromJson(
        R"({"graph_name": "G", "business_op_name": "b", "input_stream": ["img"],
        "output_stream": )" +
        outputs + R"(, "max_camera_count": )" + std::to_string(c.cameras) + R"(, "node": [)" +
        nodes + "]}");
    input.set_registry_namespace("vgc");
    qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(1));
    qv_test::PipeLogCapture log;
    ValidatedGraphConfig validated;
    const Status status = validated.Initialize(input, CustomizeParam());
    if (c.refusal.empty()) {
      EXPECT_TRUE(status.ok()) << status;
      EXPECT_TRUE(log.Texts().empty());
      continue;
    }
    EXPECT_EQ(status.code(), -3);
    // The message may carry more text around the reason, while the log record holds the reason
    // alone, after its blank.
    EXPECT_NE(status.message().find(c.refusal), std::string::npos) << status;
    EXPECT_EQ(log.Texts(), std::vector<std::string>{" " + c.refusal + "\n"});
    EXPECT_FALSE(validated.Initialized());
  }
}

TEST(ValidatedGraphConfigTest, KeepsTheExpandedConfigurationInRunOrder) {
  // Two cameras; the multi-camera reader is listed before the per-camera
  // detector it reads.
  GraphConfig input = qvpipe_test::GraphFromJson(R"({"graph_name": "G", "business_op_name": "b",
      "input_stream": ["img"], "output_stream": ["out"], "max_camera_count": 2,
      "node": [
        {"name": "rec", "calculator": "CustomizeOp", "input_stream": ["det_out"],
         "output_stream": ["rec_out"], "operator_options": {"type": "rec",
         "support_multicam": true, "input_name": ["boxes"], "op_category": "sp"}},
        {"name": "det", "calculator": "CustomizeOp", "input_stream": ["img"],
         "output_stream": ["det_out"], "operator_options": {"type": "det",
         "instance_cnt": 1, "input_name": ["image"], "op_category": "sp"}}]})");
  input.set_registry_namespace("vgc");
  GraphConfig copy = input;
  copy = input;
  GraphConfig expanded;
  // Expanding separately gives a reference for the node comparison below.
  ASSERT_TRUE(ExpandCalculatorNode(copy, CustomizeParam(), expanded).ok());

  ValidatedGraphConfig validated;
  const Status status = validated.Initialize(input, CustomizeParam());
  ASSERT_TRUE(status.ok()) << status;
  // img is spread to two detector copies, which rec then joins, so rec moves from first to last.
  const std::vector<std::string> order = {"distribution_of_img", "det_0", "det_1", "rec"};
  EXPECT_EQ(NodeNames(validated.Config()), order);
  std::map<std::string, json> expanded_nodes;
  for (const GraphConfig_Node& node : expanded.node()) expanded_nodes[node.name()] = node.ToJson();
  // The map is keyed by name because the two orders may differ. The count rules out extra nodes
  // and shared names in the expansion; a name it lacks would yield null from operator[] and fail
  // the comparison.
  ASSERT_EQ(expanded_nodes.size(), order.size());
  for (const GraphConfig_Node& node : validated.Config().node()) {
    EXPECT_EQ(node.ToJson(), expanded_nodes[node.name()]) << node.name();
  }
  EXPECT_EQ(validated.Config().max_camera_count(), 2);
  // The input does not give async_depth; 1 is what it comes out as.
  EXPECT_EQ(validated.Config().async_depth(), 1);
  ExpectWired(validated);
}

// ---- Robustness ----

// Random graphs over a few stream names, calculators, infos and executors.
json RandomGraph(std::mt19937* random) {
  // Both bounds are included, so pick(n) gives 0 to n - 1 and n must be at least 1. The
  // distribution's mapping belongs to the standard library, so a seed repeats its graphs under the
  // same library.
  auto pick = [random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(*random); };
  // Mixes plain names with tagged forms, a name with a blank and an empty one, so that stream
  // lists can clash or be malformed.
  static const std::vector<std::string> kStreams = {"in",    "a",     "b",        "c", "A:0:a",
                                                    "A:0:b", "B:1:c", "bad name", ""};
  // Registered under "::vgc::" except for Nope, which makes the lookup fail.
  static const std::vector<std::string> kCalculators = {
      "AnyPass",      "MeterSource", "MeterSink",       "SecondSink",
      "NothingSet",   "CustomizeOp", "MergeCalculator", "DistributionCalculator",
      "OutputsUnset", "Nope"};
  // pick(3) keeps the graph input to one of the plain names in, a and b. max_camera_count runs
  // from 0 to 3, so a count of no cameras is tried too.
  json graph = {{"graph_name", "G"},
                {"business_op_name", "b"},
                {"input_stream", json::array({kStreams[pick(3)]})},
                {"output_stream", json::array()},
                {"max_camera_count", pick(4)},
                {"num_threads", pick(3)}};
  json nodes = json::array();
  const int count = pick(6);
  for (int i = 0; i < count; ++i) {
    json node = {{"name", pick(8) == 0 ? "" : "n" + std::to_string(i)},
                 {"calculator", kCalculators[pick(kCalculators.size())]},
                 {"input_stream", json::array()},
                 {"output_stream", json::array()}};
    // Up to two streams a side, drawn with repetition, so a node can read the same stream twice or
    // read what it writes.
    for (int k = pick(3); k > 0; --k)
      node["input_stream"].push_back(kStreams[pick(kStreams.size())]);
    for (int k = pick(3); k > 0; --k)
      node["output_stream"].push_back(kStreams[pick(kStreams.size())]);
    // About one node in three gets an info, whose stream need not be among the node's inputs.
    if (pick(3) == 0) {
      node["input_stream_info"] = json::array(
          {{{"input_stream", kStreams[pick(kStreams.size())]}, {"back_edge", pick(2) == 0}}});
    }
    // Operator options go with CustomizeOp alone; about half of them serve a single camera and are
    // subject to copying.
    if (node["calculator"] == "CustomizeOp") {
      node["operator_options"] = {{"type", "t" + std::to_string(pick(2))},
                                  {"input_name", json::array({"i"})},
                                  {"op_category", "sp"},
                                  {"support_multicam", pick(2) == 0},
                                  {"cpu_id", json::array({pick(4)})}};
    }
    nodes.push_back(node);
  }
  graph["node"] = nodes;
  return graph;
}

TEST(ValidatedGraphRobustnessTest, RandomAndDamagedGraphsGiveStatuses) {
  const uint32_t seed = 20261213u;  // fixed: a failure repeats on every run
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  qv_test::ScopedPipeLogConfig quiet("PIPE", qv_test::BarePipePrefix(0));
  qv_test::ScopedPipeLogConfig quiet_ai("AI", qv_test::BarePipePrefix(0));
  int initialised = 0;
  // Odd rounds damage the document first. A refusal at parsing or at Initialize is a fine outcome;
  // what is tested is that both return a status, and that graphs which pass are wired.
  for (int round = 0; round < 400; ++round) {
    json document = RandomGraph(&random);
    if (round % 2 == 1) document = qvpipe_test::MutateDocument(&random, document);
    GraphConfig graph;
    if (!graph.Initialize(document).ok()) continue;
    graph.set_registry_namespace("vgc");
    // Every tenth round adds an unnamed default entry, which clashes with a non-zero num_threads;
    // the rounds ending in 5 add the reserved name gpu and are refused.
    if (round % 5 == 0) graph.add_executor()->set_name(round % 10 == 0 ? "" : "gpu");
    ValidatedGraphConfig validated;
    if (!validated.Initialize(graph, CustomizeParam()).ok()) continue;
    ++initialised;
    ExpectWired(validated);
    // Counts the nodes of the expanded configuration, not of the graph passed in, since expansion
    // may add some.
    EXPECT_EQ(validated.CalculatorInfos().size(),
              static_cast<size_t>(validated.Config().node_size()));
  }
  // Without one success the checks in the loop would have tested nothing.
  EXPECT_GT(initialised, 0);
}

}  // namespace validated_graph_config_test
}  // namespace qvpipe
