/*
 * Checks the read-only questions that multi-camera expansion asks about a graph: who produces or
 * consumes a stream, whether a distribution or merge node is needed, and which inputs must be
 * repeated per instance. Each table row builds a small graph with AddNode, AddOperator and
 * AddSyncSet, asks its question and turns the answer into text through a Text overload, so that
 * answers of different types share one table. LookupTest supplies the graph and the log capture
 * and does the comparison. Two plain tests follow, one for the checks on a node before it is
 * expanded and one for the string helpers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "graph/multicam_expansion.h"
#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace multicam_lookup_test {

// Adds the trace level to the three low bits, because some rows compare trace records.
constexpr int32_t kTraceMask = (1 << LOG_LEVEL_TRACE) | 0x7;

// Leaves operator_options absent, which some rows depend on. The returned pointer refers into the
// graph's node list and stays valid only while that list does not reallocate.
GraphConfig_Node* AddNode(GraphConfig* graph, const std::string& name,
                          const std::vector<std::string>& inputs,
                          const std::vector<std::string>& outputs) {
  GraphConfig_Node* node = graph->add_node();
  node->set_name(name);
  node->set_calculator("CustomizeOp");
  node->set_input_stream(inputs);
  node->set_output_stream(outputs);
  return node;
}

// Passing false for `multicam` makes a per-camera operator, whose instances each serve one camera.
// Touching the options also makes has_operator_options() true, unlike a node from AddNode.
GraphConfig_Node* AddOperator(GraphConfig* graph, const std::string& name,
                              const std::vector<std::string>& inputs,
                              const std::vector<std::string>& outputs, bool multicam,
                              int32_t instance_cnt) {
  GraphConfig_Node* node = AddNode(graph, name, inputs, outputs);
  node->mutable_operator_options()->set_support_multicam(multicam);
  node->mutable_operator_options()->set_instance_cnt(instance_cnt);
  return node;
}

// Appends one sync set per call, so calling it twice on a node gives two sets and does not
// overwrite the first.
void AddSyncSet(GraphConfig_Node* node, const std::vector<std::string>& streams) {
  node->mutable_input_stream_handler()
      ->mutable_options()
      ->GetExtensionISHSyncSet(QvPipeOptions::kSyncSetExtension)
      ->add_sync_set()
      ->set_input_stream(streams);
}

std::string Text(bool value) { return value ? "true" : "false"; }

std::string Text(const std::pair<bool, int32_t>& value) {
  return "(" + Text(value.first) + ", " + std::to_string(value.second) + ")";
}

// Keeps order and duplicates, so comparing the text checks both; an empty list gives an empty
// string.
std::string Text(const ExpandList& list) {
  std::string text;
  for (const auto& [name, count] : list) text += "(" + name + ", " + std::to_string(count) + ")";
  return text;
}

// Without this overload a node pointer would convert to bool and print as "true" instead of the
// name.
std::string Text(const GraphConfig_Node* node) { return node == nullptr ? "null" : node->name(); }

// One question with its expected answer as text. The callable receives a fresh graph, so rows
// cannot affect each other.
struct LookupCase {
  const char* name;
  // Builds the graph and answers the question about it.
  std::function<std::string(GraphConfig*)> ask;
  std::string answer;
  std::vector<std::string> traces = {};  // empty: not compared
};

void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

const LookupCase kLookupCases[] = {
    {"second_outputs_do_not_count",
     [](GraphConfig* g) {
       // A node is found by its first output only; "s" is the second output here, so no producer
       // is reported.
       AddNode(g, "a", {}, {"x", "s"});
       return Text(FindNodeByOutputStream(*g, "s"));
     },
     "null"},
    {"earlier_producer_wins",
     [](GraphConfig* g) {
       AddNode(g, "a", {}, {"s"});
       AddNode(g, "b", {}, {"s"});
       return Text(FindNodeByOutputStream(*g, "s"));
     },
     "a"},
    {"node_without_outputs_is_passed_over",
     [](GraphConfig* g) {
       // This node comes first and has an empty output list, so the search must check for that
       // before looking at a first output.
       AddNode(g, "sink", {"s"}, {});
       AddNode(g, "b", {}, {"s"});
       return Text(FindNodeByOutputStream(*g, "s"));
     },
     "b"},
    {"upstream_lists_repeated_producers_and_skips_graph_inputs",
     [](GraphConfig* g) {
       AddNode(g, "p", {}, {"s"});
       // "s" is read twice and gives its producer twice, while "img" has no producer and is left
       // out rather than returned as null.
       GraphConfig_Node* n = AddNode(g, "n", {"s", "img", "s"}, {"o"});
       std::string names;
       for (GraphConfig_Node* up : FindUpstreamNodes(*g, *n)) names += up->name();
       return names;
     },
     "pp"},
    {"downstream_in_node_order",
     [](GraphConfig* g) {
       AddNode(g, "p", {}, {"s"});
       // Reading the stream twice still lists this consumer once, unlike the upstream search,
       // which repeats producers.
       AddNode(g, "x", {"s", "s"}, {"x_out"});
       AddNode(g, "y", {"t"}, {"y_out"});
       AddNode(g, "z", {"s"}, {"z_out"});
       std::string names;
       for (GraphConfig_Node* down : FindDownstreamNodes(*g, "s")) names += down->name();
       return names;
     },
     "xz"},
    {"output_name_only_of_present_options",
     [](GraphConfig* g) {
       AddNode(g, "bare", {}, {"a"});
       AddOperator(g, "op", {}, {"b"}, true, 1)
           ->mutable_operator_options()
           ->add_output_name("res.out");
       // The search runs in its own statement so that the next line sees its effect: looking at
       // "bare" must not create options there.
       const std::string found = Text(FindNodeByOutputName(*g, "res.out"));
       return found + "," + Text(g->node(0).has_operator_options());
     },
     "op,false"},
    {"distribution_from_per_camera_producer",
     [](GraphConfig* g) {
       // The producer already has one instance per camera, so its consumer can be paired with it
       // and needs no distribution.
       AddOperator(g, "p", {"img"}, {"s"}, false, 2);
       GraphConfig_Node* n = AddOperator(g, "n", {"s"}, {"o"}, false, 2);
       return Text(NeedAddDistributionNode(*g, *n, "s"));
     },
     "false"},
    {"distribution_from_multi_camera_producer",
     [](GraphConfig* g) {
       // One instance emits the frames of all cameras on one stream, which has to be split before
       // per-camera instances can read it.
       AddOperator(g, "p", {"img"}, {"s"}, true, 1);
       GraphConfig_Node* n = AddOperator(g, "n", {"s"}, {"o"}, false, 2);
       return Text(NeedAddDistributionNode(*g, *n, "s"));
     },
     "true"},
    {"distribution_from_graph_input",
     [](GraphConfig* g) {
       // A graph input has no producing node. The per-camera node counts as the first one on that
       // stream, and the trace record says so.
       GraphConfig_Node* n = AddOperator(g, "det", {"img"}, {"o"}, false, 2);
       return Text(NeedAddDistributionNode(*g, *n, "img"));
     },
     "true",
     {" node:  det  of input_stream: img  is first node[non-multicam]\n"}},
    {"distribution_for_groups_only",
     [](GraphConfig* g) {
       GraphConfig_Node* n = AddOperator(g, "n", {"img"}, {"o"}, true, 2);
       // Stored before the groups are added, because the same node is asked twice: two instances
       // alone need no distribution, two groups do.
       const bool without = NeedAddDistributionNode(*g, *n, "img");
       n->mutable_operator_options()->mutable_camera_expand_set()->set_expand_cnt(2);
       return Text(without) + "," + Text(NeedAddDistributionNode(*g, *n, "img"));
     },
     "false,true"},
    {"merge_single_multi_camera_consumer",
     [](GraphConfig* g) {
       // The sole consumer is multi-camera, so the three outputs can go straight to it without a
       // merge.
       GraphConfig_Node* n = AddOperator(g, "n", {"img"}, {"o"}, false, 3);
       AddOperator(g, "m", {"o"}, {"m_out"}, true, 1);
       return Text(NeedAddMergeDistributionNode(*g, *n));
     },
     "false"},
    {"merge_multi_and_per_camera_consumers",
     [](GraphConfig* g) {
       // The same producer now feeds both kinds of consumer, and this mix is what calls for a
       // merge and distribution node.
       GraphConfig_Node* n = AddOperator(g, "n", {"img"}, {"o"}, false, 3);
       AddOperator(g, "m", {"o"}, {"m_out"}, true, 1);
       AddOperator(g, "p", {"o"}, {"p_out"}, false, 3);
       return Text(NeedAddMergeDistributionNode(*g, *n));
     },
     "true"},
    {"merge_multi_camera_node_with_multi_camera_consumers",
     [](GraphConfig* g) {
       // Two consumers alone are not enough: both are multi-camera, and so is the producer.
       GraphConfig_Node* n = AddOperator(g, "n", {"img"}, {"o"}, true, 2);
       AddOperator(g, "m", {"o"}, {"m_out"}, true, 1);
       AddOperator(g, "k", {"o"}, {"k_out"}, true, 1);
       return Text(NeedAddMergeDistributionNode(*g, *n));
     },
     "false"},
    {"expand_stream_after_groups",
     [](GraphConfig* g) {
       // Three instances formed by groups still count as one stream for the reader, hence (false,
       // 1) and not (true, 3).
       AddOperator(g, "p", {"img"}, {"s"}, true, 3)
           ->mutable_operator_options()
           ->mutable_camera_expand_set()
           ->set_expand_cnt(3);
       return Text(NeedExpandNodeInputStream(*g, std::string("s")));
     },
     "(false, 1)"},
    {"expand_stream_after_per_camera_copies",
     [](GraphConfig* g) {
       // Per-camera copies each write their own stream, so the reader must take four.
       AddOperator(g, "p", {"img"}, {"s"}, false, 4);
       return Text(NeedExpandNodeInputStream(*g, std::string("s")));
     },
     "(true, 4)"},
    {"expand_stream_after_single_multi_camera",
     [](GraphConfig* g) {
       AddOperator(g, "p", {"img"}, {"s"}, true, 1);
       return Text(NeedExpandNodeInputStream(*g, std::string("s")));
     },
     "(false, 1)"},
    {"expand_stream_without_producer",
     [](GraphConfig* g) {
       (void)g;
       // A stream without a producer answers with count 0, which tells it apart from the 1 of a
       // single producer.
       return Text(NeedExpandNodeInputStream(*g, std::string("img")));
     },
     "(false, 0)",
     {" input_stream: img  have not a front node\n"}},
    {"expand_sync_sets_with_a_multi_instance_producer",
     [](GraphConfig* g) {
       // Overrides the default of 2 cameras to match the three instances of "p".
       g->set_max_camera_count(3);
       AddOperator(g, "p", {"img"}, {"c"}, false, 3);
       GraphConfig_Node* n = AddOperator(g, "n", {"a", "b", "c"}, {"o"}, true, 1);
       // Only "c" comes from several instances, yet the streams of both sets are expanded. "b"
       // belongs to both sets and is therefore listed twice, in set order.
       AddSyncSet(n, {"a", "b"});
       AddSyncSet(n, {"b", "c"});
       ExpandList list;
       EXPECT_TRUE(GetExpandInputStream(*g, *n, &list).ok());
       return Text(list);
     },
     "(a, 3)(b, 3)(b, 3)(c, 3)"},
    {"expand_sync_sets_without_a_multi_instance_producer",
     [](GraphConfig* g) {
       g->set_max_camera_count(3);
       AddOperator(g, "p", {"img"}, {"c"}, true, 1);
       GraphConfig_Node* n = AddOperator(g, "n", {"a", "b", "c"}, {"o"}, true, 1);
       AddSyncSet(n, {"a", "b"});
       AddSyncSet(n, {"b", "c"});
       // The leftover entry must disappear even though nothing is expanded, so the call has to
       // clear the list it is given.
       ExpandList list = {{"stale", 1}};
       EXPECT_TRUE(GetExpandInputStream(*g, *n, &list).ok());
       return Text(list);
     },
     ""},
    {"expand_every_input_after_a_multi_instance_producer",
     [](GraphConfig* g) {
       g->set_max_camera_count(2);
       AddOperator(g, "p", {"img"}, {"det_out"}, false, 2);
       // "cfg" comes from a single instance, but it is expanded to 2 along with "det_out", because
       // one multi-instance producer is enough to expand all inputs of the node.
       AddOperator(g, "q", {"img"}, {"cfg"}, true, 1);
       GraphConfig_Node* n = AddOperator(g, "n", {"det_out", "cfg"}, {"o"}, true, 1);
       ExpandList list;
       EXPECT_TRUE(GetExpandInputStream(*g, *n, &list).ok());
       return Text(list);
     },
     "(det_out, 2)(cfg, 2)"},
    {"per_camera_node_expands_nothing",
     [](GraphConfig* g) {
       AddOperator(g, "p", {"img"}, {"s"}, false, 2);
       // The reader is per-camera, so its input is not expanded although the producer has two
       // instances.
       GraphConfig_Node* n = AddOperator(g, "n", {"s"}, {"o"}, false, 1);
       ExpandList list;
       EXPECT_TRUE(GetExpandInputStream(*g, *n, &list).ok());
       return Text(list);
     },
     ""},
    {"input_names_of_renamed_outputs",
     [](GraphConfig* g) {
       GraphConfig_Node* p = AddOperator(g, "res", {"img"}, {"r"}, true, 2);
       p->mutable_operator_options()->add_output_name("res.out");
       GraphConfig_Node* n = AddOperator(g, "n", {"r"}, {"o"}, true, 1);
       // "res.out" is an output name of a node with two instances and is listed with that count;
       // "x" matches no output name and is skipped.
       n->mutable_operator_options()->set_input_name({"res.out", "x"});
       ExpandList list;
       EXPECT_TRUE(GetExpandNodeInputName(*g, *n, &list).ok());
       return Text(NeedExpandNodeInputName(*g, *n)) + Text(list);
     },
     "true(res.out, 2)"},
};

// The fixture holds no state of its own; what a row needs is created inside the test body.
class LookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, Answers) {
  GraphConfig graph;
  // Default for the rows; those that need three cameras set their own value.
  graph.set_max_camera_count(2);
  // The cases keep pointers to nodes while they add more.
  graph.mutable_node()->reserve(16);
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kTraceMask));
  qv_test::PipeLogCapture log;
  // The question is asked while the capture is active, so its trace records can be compared
  // afterwards.
  EXPECT_EQ(GetParam().ask(&graph), GetParam().answer);
  if (!GetParam().traces.empty()) {
    EXPECT_EQ(log.Texts(), GetParam().traces);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LookupTest, ::testing::ValuesIn(kLookupCases),
                         [](const ::testing::TestParamInfo<LookupCase>& info) {
                           // The row name becomes part of the test name, so it must be unique and
                           // use only letters, digits and underscores.
                           return info.param.name;
                         });

TEST(CheckOperatorNodeTest, RefusesWhatCannotBeExpanded) {
  // A null node must come back as a failed status, not be dereferenced.
  const Status null_node = CheckOperatorNode(nullptr);
  EXPECT_EQ(null_node.code(), -13);
  EXPECT_NE(null_node.message().find(") node\n"), std::string::npos) << null_node;

  // From here each node meets one more condition than the one before: first the calculator, then
  // the options, then the count. Messages are searched for a fragment, as the text around it is
  // not part of the check.
  GraphConfig_Node merge;
  merge.set_calculator("MergeCalculator");
  const Status not_operator = CheckOperatorNode(&merge);
  EXPECT_EQ(not_operator.code(), -13);
  EXPECT_NE(not_operator.message().find(
                "node->calculator() == \"CustomizeOp\" Only Support CustomizeOp which below after "
                "DistributionCalculator\n"),
            std::string::npos)
      << not_operator;

  GraphConfig_Node op;
  op.set_calculator("CustomizeOp");
  const Status no_options = CheckOperatorNode(&op);
  EXPECT_NE(no_options.message().find(
                "node->has_operator_options() CustomizeOp must set operator_options\n "),
            std::string::npos)
      << no_options;
  // A count of zero is treated as not set, so the options exist but the check still fails.
  op.mutable_operator_options()->set_instance_cnt(0);
  const Status no_count = CheckOperatorNode(&op);
  EXPECT_NE(no_count.message().find("node->operator_options().has_instance_cnt()operator_options "
                                    "must have instance_cnt\n"),
            std::string::npos)
      << no_count;
  // Changing only the count makes the same node pass, which shows that it was the last condition
  // missing.
  op.mutable_operator_options()->set_instance_cnt(2);
  EXPECT_TRUE(CheckOperatorNode(&op).ok());
}

TEST(TextUtilityTest, ReplacesEveryOldKeyAndFormatsNumbers) {
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kTraceMask));
  qv_test::PipeLogCapture log;
  std::string text = "tarn.SyncSetOptions.ext: 1, tarn.SyncSetOptions.ext";
  // Edits the text in place and returns 0. The key appears twice, so two replacements and two
  // identical records are expected.
  EXPECT_EQ(ReplaceStringUtil(text), 0);
  EXPECT_EQ(text,
            "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext: 1, "
            "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext");
  const std::string record =
      " replace: tarn.SyncSetOptions.ext to: qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext\n";
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{record, record}));
  std::string unchanged = text;
  // A second run must change nothing, which holds because the new key does not contain the old
  // one.
  ReplaceStringUtil(unchanged);
  EXPECT_EQ(unchanged, text);

  EXPECT_EQ(MakeIndexedName("det_out", "_", 3), "det_out_3");
  EXPECT_EQ(JoinInts({0, 2, 4}, " "), "0 2 4");
  // An empty list gives an empty string, with no stray separator.
  EXPECT_EQ(JoinInts({}, " "), "");
}

}  // namespace multicam_lookup_test
}  // namespace qvpipe
