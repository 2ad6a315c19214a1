/*
 * Checks two functions that work on a parsed graph configuration: one validates it and returns the
 * first error found, the other brings each operator's frame sizes into line with the graph's async
 * depth. Small helpers assemble the graph as JSON text, GraphFromJson parses it, and the tests
 * then set single fields through the protobuf setters. Most tests are tables whose rows give the
 * input, the expected outcome and the log records. Both functions can modify the graph they are
 * given, so several tests inspect the graph afterwards.
 */
#include "tool/graph_proto_util.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "graph_config_fixture.h"
#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace graph_proto_util_test {

using qvpipe_test::GraphFromJson;

constexpr int32_t kErrorWarnInfo = 7;

// The name and nodes are spliced in without escaping, so neither may break the JSON. Several nodes
// must already be joined with commas, and an empty text gives a graph with no nodes. The
// async_depth of 2 is fixed here and turns up again in the expected log lines.
std::string Graph(const std::string& graph_name, int max_camera_count, const std::string& nodes) {
  return R"({"graph_name": ")" + graph_name +
         R"(", "business_op_name": "b", "input_stream": ["img"], "output_stream": [],)"
         R"( "async_depth": 2, "max_camera_count": )" +
         std::to_string(max_camera_count) + R"(, "node": [)" + nodes + "]}";
}

std::string Node(const std::string& name, const std::string& calculator,
                 const std::string& options) {
  std::string node = R"({"name": ")" + name + R"(", "calculator": ")" + calculator +
                     R"(", "input_stream": ["img"], "output_stream": ["o"])";
  // Empty options leave the key out altogether, so the parsed node has no operator_options at all,
  // which differs from having an options message with nothing set.
  if (!options.empty()) node += R"(, "operator_options": )" + options;
  return node + "}";
}

// Operator options that pass every check, with extra keys appended.
std::string Options(const std::string& extra = "") {
  // The extra text lands directly after the last value, so it has to begin with a comma, as in ,
  // "camera_id_set": {"id": [0, 4]}.
  return R"({"input_name": ["in"], "op_category": "sp")" + extra + "}";
}

// Records other than the three "default ..." lines every check writes.
std::vector<std::string> CheckRecords(const qv_test::PipeLogCapture& log) {
  std::vector<std::string> records;
  for (const std::string& text : log.Texts()) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The leading space belongs to the record text, and a record with " default " further in is
    // kept.
    if (text.rfind(" default ", 0) != 0) records.push_back(text);
  }
  return records;
}

struct CheckCase {
  // Becomes part of the gtest name through the generator at the end of the table, so it must be
  // unique there and use only letters, digits and underscores.
  const char* name;
  std::string graph;
  int32_t camera_mode;  // given to node "A" before the check
  int32_t code;
  std::string message;  // exact, or a piece of a QVPIPE_RET_CHECK text (code -13)
  std::vector<std::string> records;
};

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of
// CheckCase. Failures then show the row's name instead of a dump of its bytes.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class CheckGraphConfigTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckGraphConfigTest, CodeMessageAndRecords) {
  const CheckCase& c = GetParam();
  GraphConfig graph = GraphFromJson(c.graph);
  for (GraphConfig_Node& node : *graph.mutable_node()) {
    // Mode 0 must not reach the setter: mutable_operator_options would create the message, and the
    // row for an operator without options would no longer see it missing.
    if (node.name() == "A" && c.camera_mode != 0) {
      node.mutable_operator_options()->set_camera_mode(c.camera_mode);
    }
  }
  // Has to be in force before the check runs, because the records are compared as whole strings
  // and a fuller prefix would make them differ.
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kErrorWarnInfo));
  qv_test::PipeLogCapture log;
  const Status status = CheckGraphConfig(graph);
  EXPECT_EQ(status.code(), c.code) << status;
  // A QVPIPE_RET_CHECK message holds more text than the row lists, so it is searched for pieces.
  // Other messages must match exactly, down to the final newline, and a success must carry an
  // empty message.
  if (c.code == -13) {
    EXPECT_NE(status.message().find("QVPIPE_RET_CHECK failure"), std::string::npos) << status;
    EXPECT_NE(status.message().find(c.message), std::string::npos) << status;
  } else {
    EXPECT_EQ(status.message(), c.message);
  }
  // Compared for failing rows too, so a rejected graph may not write records the row does not
  // list.
  EXPECT_EQ(CheckRecords(log), c.records);
}

const char kNoOptions[] = "";

// The rows also fix the order of the checks. Node B lacks its options, yet the repeated name C is
// what gets reported, so names are compared across the whole graph before operators are examined.
// Camera ids must lie below max_camera_count: with 4 cameras, id 4 is refused. Group sizes are
// added up and compared with the same limit: 2 + 2 = 4 exceeds 3 and fails, 1 + 1 = 2 below 4
// passes with a record, and 2147483647 + 2 is reported as 2147483649, so the sum must be wider
// than 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckGraphConfigTest,
    ::testing::Values(
        CheckCase{"empty_graph_name",
                  Graph("", 2, ""),
                  0,
                  -5,
                  "; every pipeline must have graph_name!\n",
                  {" pipeline must have name!\n"}},
        CheckCase{"empty_graph_name_with_nodes",
                  Graph("", 2, Node("A", "CustomizeOp", Options())),
                  0,
                  -5,
                  "; every pipeline must have graph_name!\n",
                  {" pipeline must have name!\n"}},
        CheckCase{"named_graph_without_nodes", Graph("G", 2, ""), 0, 0, "", {}},
        CheckCase{"repeated_node_name",
                  Graph("G", 2, Node("A", "X", "") + "," + Node("A", "Y", "")),
                  0,
                  -6,
                  "; node name:Ain graph:G already exist!\n",
                  {}},
        CheckCase{"repeated_empty_name",
                  Graph("G", 2, Node("", "X", "") + "," + Node("", "Y", "")),
                  0,
                  -6,
                  "; node name:in graph:G already exist!\n",
                  {}},
        CheckCase{"names_before_operator_checks",
                  Graph("G", 2,
                        Node("B", "CustomizeOp", kNoOptions) + "," + Node("C", "X", "") + "," +
                            Node("C", "X", "")),
                  0,
                  -6,
                  "; node name:Cin graph:G already exist!\n",
                  {}},
        CheckCase{"operator_without_options",
                  Graph("G", 2, Node("A", "CustomizeOp", kNoOptions)),
                  0,
                  -13,
                  "node.has_operator_options() CustomizeOp must set operator_options\n ",
                  {}},
        CheckCase{"other_letter_case_is_no_operator",
                  Graph("G", 2, Node("A", "customizeOp", kNoOptions)),
                  0,
                  0,
                  "",
                  {}},
        CheckCase{"no_input_name",
                  Graph("G", 2, Node("A", "CustomizeOp", R"({"op_category": "sp"})")),
                  0,
                  -3,
                  "; A must have input_name\n",
                  {}},
        CheckCase{"empty_op_category",
                  Graph("G", 2, Node("A", "CustomizeOp", R"({"input_name": ["in"]})")),
                  0,
                  -3,
                  "; A must have non-empty op_category\n",
                  {}},
        CheckCase{"mode_0_skips_camera_ids",
                  Graph("G", 2,
                        Node("A", "CustomizeOp", Options(R"(, "camera_id_set": {"id": [5, 5]})"))),
                  0,
                  0,
                  "",
                  {}},
        CheckCase{"mode_1_skips_camera_ids",
                  Graph("G", 2,
                        Node("A", "CustomizeOp", Options(R"(, "camera_id_set": {"id": [0, 0]})"))),
                  1,
                  0,
                  "",
                  {}},
        CheckCase{"mode_3_counts_ids_first",
                  Graph("G", 4,
                        Node("A", "CustomizeOp", Options(R"(, "camera_id_set": {"id": [1, 2]})"))),
                  3,
                  -3,
                  "; Node:A error camera_id_set.id_size[2]: must be = 1\n",
                  {}},
        CheckCase{"mode_3_without_ids",
                  Graph("G", 4, Node("A", "CustomizeOp", Options())),
                  3,
                  -3,
                  "; Node:A error camera_id_set.id_size[0]: must be = 1\n",
                  {}},
        CheckCase{"mode_2_repeated_id",
                  Graph("G", 4,
                        Node("A", "CustomizeOp", Options(R"(, "camera_id_set": {"id": [0, 0]})"))),
                  2,
                  -13,
                  "0 == camera_id.count(id)Node:Acamera_id:0has been setted.",
                  {}},
        CheckCase{"mode_2_id_beyond_the_cameras",
                  Graph("G", 4,
                        Node("A", "CustomizeOp", Options(R"(, "camera_id_set": {"id": [0, 4]})"))),
                  2,
                  -3,
                  "; Node:Acamera_id:4 must be < 4\n",
                  {}},
        CheckCase{
            "expand_cnt_1",
            Graph("G", 4,
                  Node("A", "CustomizeOp", Options(R"(, "camera_expand_set": {"expand_cnt": 1})"))),
            0,
            -3,
            "; Acamera_expand must have expand_cnt\n",
            {}},
        CheckCase{
            "expand_cnt_0",
            Graph("G", 4,
                  Node("A", "CustomizeOp", Options(R"(, "camera_expand_set": {"expand_cnt": 0})"))),
            0,
            0,
            "",
            {" A camera_expand_cnt 0\n"}},
        CheckCase{"expand_cnt_negative",
                  Graph("G", 4,
                        Node("A", "CustomizeOp",
                             Options(R"(, "camera_expand_set": {"expand_cnt": -2})"))),
                  0,
                  0,
                  "",
                  {" A camera_expand_cnt -2\n"}},
        CheckCase{
            "expand_cnt_3_without_groups",
            Graph("G", 2,
                  Node("A", "CustomizeOp", Options(R"(, "camera_expand_set": {"expand_cnt": 3})"))),
            0,
            0,
            "",
            {}},
        CheckCase{
            "group_set_of_another_size",
            Graph(
                "G", 4,
                Node("A", "CustomizeOp",
                     Options(R"(, "camera_expand_set": {"expand_cnt": 3, "group_set": [1, 1]})"))),
            0,
            -3,
            "; Acamera_expand group_set_size must be expand_cnt\n",
            {}},
        CheckCase{
            "group_of_no_camera",
            Graph(
                "G", 4,
                Node("A", "CustomizeOp",
                     Options(R"(, "camera_expand_set": {"expand_cnt": 2, "group_set": [2, 0]})"))),
            0,
            -3,
            "; Acamera_expand group_set must be bigger than 0\n",
            {}},
        CheckCase{
            "groups_above_the_cameras",
            Graph(
                "G", 3,
                Node("A", "CustomizeOp",
                     Options(R"(, "camera_expand_set": {"expand_cnt": 2, "group_set": [2, 2]})"))),
            0,
            -3,
            "; A camera_expand instance_cnt[4] >  max_camera_count[3]\n",
            {}},
        CheckCase{
            "groups_wrapping_32_bits",
            Graph(
                "G", 3,
                Node(
                    "A", "CustomizeOp",
                    Options(
                        R"(, "camera_expand_set": {"expand_cnt": 2, "group_set": [2147483647, 2]})"))),
            0,
            -3,
            "; A camera_expand instance_cnt[2147483649] >  max_camera_count[3]\n",
            {}},
        CheckCase{
            "groups_below_the_cameras",
            Graph(
                "G", 4,
                Node("A", "CustomizeOp",
                     Options(R"(, "camera_expand_set": {"expand_cnt": 2, "group_set": [1, 1]})"))),
            0,
            0,
            "",
            {" A  camera_expand instance_cnt[ 2 ] not equal max_camera_count[ 4 ]\n"}},
        CheckCase{
            "groups_equal_to_the_cameras",
            Graph(
                "G", 4,
                Node("A", "CustomizeOp",
                     Options(R"(, "camera_expand_set": {"expand_cnt": 2, "group_set": [2, 2]})"))),
            0,
            0,
            "",
            {}}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// Compares the unfiltered records, since these three lines are the ones CheckRecords strips for
// the table. Depth 2 comes from the Graph helper and 3 from the argument.
TEST(CheckGraphConfigLogTest, WritesTheGraphSettingsFirst) {
  GraphConfig graph = GraphFromJson(Graph("G", 3, ""));
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kErrorWarnInfo));
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(CheckGraphConfig(graph).ok());
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{" default graph_name: G\n", " default async_depth: 2\n",
                                      " default max_camera_count: 3\n"}));
}

TEST(CheckGraphConfigLogTest, OnlyAnExaminedCameraIdSetIsCreated) {
  GraphConfig graph = GraphFromJson(Graph(
      "G", 2, Node("A", "CustomizeOp", Options()) + "," + Node("B", "CustomizeOp", Options())));
  // Neither node's JSON has a camera_id_set. In mode 2 the check looks at the set through mutable
  // access, which creates an empty one in the caller's graph, and an empty set is accepted in this
  // mode. Node B keeps the default mode, so its set is not touched.
  graph.mutable_node(0)->mutable_operator_options()->set_camera_mode(2);
  ASSERT_TRUE(CheckGraphConfig(graph).ok());
  // ASSERT, because reading an absent set would return protobuf's empty default and the next line
  // would pass without proving anything.
  ASSERT_TRUE(graph.node(0).operator_options().has_camera_id_set());
  EXPECT_TRUE(graph.node(0).operator_options().camera_id_set().id().empty());
  EXPECT_FALSE(graph.node(1).operator_options().has_camera_id_set());
}

// One row of input sizes, the sizes expected afterwards, and the records in the order they are
// written.
struct FrameCase {
  int32_t min_frame_size;
  int32_t frame_size;
  int32_t adjusted_min;
  int32_t adjusted_max;
  std::vector<std::string> records;
};

class AdjustFrameSizeTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(AdjustFrameSizeTest, ClampsToAsyncDepth) {
  const FrameCase& c = GetParam();
  GraphConfig graph = GraphFromJson(Graph("G", 1, Node("A", "CustomizeOp", Options())));
  // Replaces the depth of 2 written by Graph, so the limit for every row of the table is 4.
  graph.set_async_depth(4);
  graph.mutable_node(0)->mutable_operator_options()->set_min_frame_size(c.min_frame_size);
  graph.mutable_node(0)->mutable_operator_options()->set_frame_size(c.frame_size);
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kErrorWarnInfo));
  qv_test::PipeLogCapture log;
  EXPECT_TRUE(AdjustFrameSize(graph).ok());
  EXPECT_EQ(graph.node(0).operator_options().min_frame_size(), c.adjusted_min);
  EXPECT_EQ(graph.node(0).operator_options().frame_size(), c.adjusted_max);
  // No filtering is needed here, as AdjustFrameSize writes none of the "default" lines; a row that
  // needs no change expects an empty log.
  EXPECT_EQ(log.Texts(), c.records);
}

// The minimum is settled first and the frame size is then compared with the result. For 8 and 2,
// the minimum drops to the depth of 4, and 2 is then below it and rises to 4, giving both records
// in that order. For 8 and 6, only the minimum changes: 6 stays although it exceeds the depth, so
// the depth does not cap frame_size. Equal values, as in 4 and 4, change nothing and log nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, AdjustFrameSizeTest,
    ::testing::Values(FrameCase{8, 6, 4, 6, {" node name: A min_frame_size > async_depth!\n"}},
                      FrameCase{2, 1, 2, 2, {" node name: A frame_size: max < min !\n"}},
                      FrameCase{8,
                                2,
                                4,
                                4,
                                {" node name: A min_frame_size > async_depth!\n",
                                 " node name: A frame_size: max < min !\n"}},
                      FrameCase{4, 4, 4, 4, {}}));

// Unlike CheckGraphConfig, which rejects a CustomizeOp without options, AdjustFrameSize accepts
// one and creates the options itself.
TEST(AdjustFrameSizeNodeTest, OperatorWithoutOptionsGetsDefaultsOthersNone) {
  GraphConfig graph = GraphFromJson(
      Graph("G", 1, Node("A", "CustomizeOp", kNoOptions) + "," + Node("B", "Other", kNoOptions)));
  // A depth of 1 keeps the resulting minimum at 1.
  graph.set_async_depth(1);
  EXPECT_TRUE(AdjustFrameSize(graph).ok());
  // Stops the test if the options were not created, since the getters below would otherwise read
  // protobuf defaults.
  ASSERT_TRUE(graph.node(0).has_operator_options());
  EXPECT_EQ(graph.node(0).operator_options().frame_size(), 1);
  EXPECT_EQ(graph.node(0).operator_options().min_frame_size(), 1);
  EXPECT_EQ(graph.node(0).operator_options().instance_cnt(), 1);
  // A node with another calculator is passed over, so no options message appears on it.
  EXPECT_FALSE(graph.node(1).has_operator_options());
}

}  // namespace graph_proto_util_test
}  // namespace qvpipe
