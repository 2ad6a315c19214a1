// What the library registers at load is enough for the graphs the
// per-camera expansion writes: its calculators, input stream handlers and
// the output stream handler are found by name, with nothing registered by
// the test.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <typeinfo>

#include "calculator/calculator_graph.h"
#include "graph_config_fixture.h"
#include "instance/stream_handler/in_order_output_stream_handler.h"
#include "instance/stream_handler/input_stream_handler_default.h"
#include "instance/stream_handler/input_stream_handler_immediate.h"
#include "instance/stream_handler/intra_frame_syncset_ish.h"
#include "pipe_thread_fixture.h"

namespace qvpipe {
namespace graph_registration_test {

// A one-camera graph: a distribution node, an operator node and a merge
// node, reading with the given sync policies; the operator node's
// calculator is `op_calculator`.
GraphConfig LoadedGraph(const std::string& op_calculator, const std::string& dist_policy,
                        const std::string& op_policy, const std::string& merge_policy) {
  // The returned text starts with a comma and leaves the node object open, so it can follow a
  // node's last key and the next piece of the template supplies the closing brace.
  auto policy = [](const std::string& name) {
    return R"(, "input_stream_handler": {"input_stream_sync_policy": ")" + name + R"("})";
  };
  // The distribution node has two outputs: d0 goes through the operator node and d1 goes straight
  // to the merge node, which therefore reads two streams, o and d1. Names are spliced in
  // unescaped, so a caller must pass text that is valid inside a JSON string.
  return qvpipe_test::GraphFromJson(
      R"({"graph_name": "G", "business_op_name": "b", "input_stream": ["in"],
          "output_stream": ["out"], "max_camera_count": 1, "exec_mode": "no_thread", "node": [
          {"name": "dist", "calculator": "DistributionCalculator", "input_stream": ["in"],
           "output_stream": ["d0", "d1"])" +
      policy(dist_policy) + R"(},
          {"name": "op", "calculator": ")" +
      op_calculator + R"(", "input_stream": ["d0"], "output_stream": ["o"],
           "operator_options": {"type": "t", "op_category": "sp", "input_name": ["i"]})" +
      policy(op_policy) + R"(},
          {"name": "merge", "calculator": "MergeCalculator", "input_stream": ["o", "d1"],
           "output_stream": ["out"])" +
      policy(merge_policy) + "}]}");
}

class GraphRegistrationTest : public qvpipe_test::PipeSdkTest {};

TEST_F(GraphRegistrationTest, TheLoadedNamesBuildAGraph) {
  CalculatorGraph graph;
  // Three different policies are used so that one graph reaches three input handlers: async gives
  // the immediate one, sync_all the default one and sync_set the intra-frame one.
  const Status status = graph.Initialize(
      LoadedGraph("CustomizeOp", "async", "sync_all", "sync_set"), CustomizeParam());
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_EQ(graph.NodeCount(), 3);
  // A std::type_info cannot be copied, so the table holds references; typeid objects live until
  // the program ends, which keeps them valid.
  struct Expected {
    const char* node;
    const std::type_info& handler;
  };
  const Expected expected[] = {{"dist", typeid(ImmediateInputStreamHandler)},
                               {"op", typeid(DefaultInputStreamHandler)},
                               {"merge", typeid(IntraFrameSyncSet)}};
  // Nodes are matched to the table by name and not by id, so the test does not depend on the order
  // in which the graph numbers them.
  for (int id = 0; id < graph.NodeCount(); ++id) {
    CalculatorNode* node = graph.Node(id);
    SCOPED_TRACE(node->Name());
    // Dereferencing into a reference matters here: typeid on a reference to a polymorphic object
    // gives its dynamic type, while typeid on the pointer would give only the declared pointer
    // type.
    const auto& input_handler = *node->GetInputStreamHandler();
    const auto& output_handler = *node->GetOutputStreamHandler();
    bool found = false;
    for (const Expected& e : expected) {
      if (node->Name() != e.node) continue;
      found = true;
      EXPECT_EQ(typeid(input_handler), e.handler);
    }
    // Without this, a node whose name is absent from the table would skip the input handler check
    // and still pass.
    EXPECT_TRUE(found);
    EXPECT_EQ(typeid(output_handler), typeid(InOrderOutputStreamHandler));
  }
}

// One way to break the operator node; the other two nodes keep working policies, so the refusal
// can be traced to the field that a row changes.
struct RefusedCase {
  const char* name;
  const char* op_calculator;
  const char* op_policy;
  int code;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class GraphRegistrationRefusalTest : public qvpipe_test::PipeSdkTest,
                                     public ::testing::WithParamInterface<RefusedCase> {};

// Checks the code and the text together, because the rows share code -5 and only the message tells
// a missing handler from a missing calculator.
TEST_P(GraphRegistrationRefusalTest, FailsWhenBuilt) {
  const RefusedCase& c = GetParam();
  CalculatorGraph graph;
  const Status status = graph.Initialize(
      LoadedGraph(c.op_calculator, "async", c.op_policy, "sync_set"), CustomizeParam());
  EXPECT_EQ(status.code(), c.code);
  EXPECT_NE(status.message().find(c.text), std::string::npos) << status;
  EXPECT_FALSE(graph.Initialized());
}

// The first row has a known calculator and an unregistered handler; the other two miss the
// registered name by one trailing letter or by case alone. The name field also becomes the test's
// suffix, so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, GraphRegistrationRefusalTest,
    ::testing::Values(
        RefusedCase{"sorted_sync_sets", "CustomizeOp", "sync_set_sort", -5,
                    "\"IntraFrameSyncSetSort\" is not a registered input stream handler."},
        RefusedCase{"unknown_calculator", "CustomizeOps", "sync_set", -5,
                    "Unable to find Calculator \"CustomizeOps\""},
        RefusedCase{"names_are_exact", "customizeop", "sync_set", -5,
                    "Unable to find Calculator \"customizeop\""}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace graph_registration_test
}  // namespace qvpipe
