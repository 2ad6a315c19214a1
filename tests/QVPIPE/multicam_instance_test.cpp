/*
 * Checks how a parsed graph is prepared for several cameras and how copies of a node are then tied
 * to cameras. The first tests build JSON with Graph and Operator, run AdjustOriginGraphConfig,
 * which edits the graph in place, and compare the resulting options and, in several tests, the
 * exact log text. A table then checks how GetAssignCameraId splits cameras into groups, and the
 * last test checks how ExpandNodeSetCameraIdSet gives one copy its camera or its group. Camera
 * modes 2 and 3, which the adjustment writes, are the ones the last test sets by hand.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "graph/multicam_expansion.h"
#include "graph_config_fixture.h"
#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace multicam_instance_test {

using qvpipe_test::GraphFromJson;
using qvpipe_test::NodeNamed;

// Mask with one bit per log level. The low three are on and the trace bit is off, so trace records
// do not disturb the exact comparisons.
constexpr int32_t kErrorWarnInfo = 7;

// A graph of `cameras` cameras whose nodes follow.
std::string Graph(int cameras, const std::string& extra, const std::string& nodes) {
  // `extra` is pasted right after the camera number, so it must be empty or begin with a comma;
  // `nodes` holds JSON objects already joined by commas, or nothing.
  return R"({"graph_name": "G", "business_op_name": "b", "input_stream": ["img"],)"
         R"( "output_stream": [], "max_camera_count": )" +
         std::to_string(cameras) + extra + R"(, "node": [)" + nodes + "]}";
}

std::string Operator(const std::string& name, const std::string& options) {
  // `options` goes in as raw JSON and must be a complete object. The output stream is derived from
  // the name, so "det" writes to "det_out".
  return R"({"name": ")" + name +
         R"(", "calculator": "CustomizeOp", "input_stream": ["img"], "output_stream": [")" + name +
         R"(_out"], "operator_options": )" + options + "}";
}

// The records other than TRACE and the frame-size warnings.
std::vector<std::string> Records(const qv_test::PipeLogCapture& log) {
  std::vector<std::string> records;
  for (const std::string& text : log.Texts()) {
    // The tests compare whole lists of records, so one extra frame-size warning would fail them.
    if (text.find("frame_size") == std::string::npos) records.push_back(text);
  }
  return records;
}

TEST(AdjustOriginGraphConfigTest, AsyncDepthDefaultsToOneAndCustomValuesWin) {
  // One row: what the file says, what the caller's CustomizeParam says, and the values and records
  // expected once both are combined.
  struct Case {
    const char* file_depth;  // "" for none
    int32_t custom_depth;
    int32_t custom_cameras;
    int32_t async_depth;
    int32_t cameras;
    std::vector<std::string> records;
  };
  // A custom value wins only when it is positive: depth 4 replaces the file's 3 and is logged,
  // while -1 and -5 leave depth 3 and 2 cameras and log nothing. With no depth in either place the
  // result is 1, also without a record.
  const Case cases[] = {
      {"", 0, 0, 1, 2, {}},
      {", \"async_depth\": 3", 0, 0, 3, 2, {}},
      {", \"async_depth\": 3", 4, 0, 4, 2, {" reset async_depth to  4\n"}},
      {", \"async_depth\": 3", -1, -5, 3, 2, {}},
      {"", 0, 6, 1, 6, {" reset max_camera_count to  6\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_depth + std::to_string(c.custom_depth));
    GraphConfig graph = GraphFromJson(Graph(2, c.file_depth, ""));
    CustomizeParam param;
    param.async_depth = c.custom_depth;
    param.max_camera_count = c.custom_cameras;
    // Both objects are built anew for each row, so the log compared below holds the records of
    // this row alone.
    qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kErrorWarnInfo));
    qv_test::PipeLogCapture log;
    ASSERT_TRUE(AdjustOriginGraphConfig(graph, param).ok());
    EXPECT_EQ(graph.async_depth(), c.async_depth);
    EXPECT_EQ(graph.max_camera_count(), c.cameras);
    EXPECT_EQ(Records(log), c.records);
  }
}

TEST(AdjustOriginGraphConfigTest, PerCameraOperatorsServeEveryCamera) {
  // Neither operator sets support_multicam, which makes them per-camera operators. They need one
  // instance for each of the 3 cameras, so the written counts 1 and 7 are both forced to 3, one
  // upwards and one downwards.
  GraphConfig graph = GraphFromJson(
      Graph(3, "",
            Operator("det", R"({"instance_cnt": 1})") + "," +
                Operator("seg", R"({"instance_cnt": 7, "camera_id_set": {"id": [2, 1]}})")));
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kErrorWarnInfo));
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(AdjustOriginGraphConfig(graph, CustomizeParam()).ok());
  const OperatorOptions& det = graph.node(0).operator_options();
  EXPECT_EQ(det.instance_cnt(), 3);
  // No id set was written, yet one holding camera 0 is present afterwards.
  EXPECT_EQ(det.camera_id_set().id(), std::vector<int32_t>{0});
  EXPECT_EQ(det.camera_mode(), 3);
  const OperatorOptions& seg = graph.node(1).operator_options();
  EXPECT_EQ(seg.instance_cnt(), 3);
  // Ids from the file keep their order and 0 is appended after them: {2, 1} becomes {2, 1, 0}.
  EXPECT_EQ(seg.camera_id_set().id(), (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(Records(log), (std::vector<std::string>{" Force node: det  instance_cnt to 3\n",
                                                    " Force node: seg  instance_cnt to 3\n"}));
}

TEST(AdjustOriginGraphConfigTest, GroupsLargerThanTheCamerasShrink) {
  // Four groups cannot be filled from two cameras, so the adjustment lowers expand_cnt to 2
  // instead of failing.
  GraphConfig graph = GraphFromJson(Graph(
      2, "",
      Operator("rec", R"({"support_multicam": true,)"
                      R"( "camera_expand_set": {"expand_cnt": 4, "group_set": [1, 1, 1, 1]}})")));
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kErrorWarnInfo));
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(AdjustOriginGraphConfig(graph, CustomizeParam()).ok());
  const OperatorOptions& rec = graph.node(0).operator_options();
  EXPECT_EQ(rec.camera_expand_set().expand_cnt(), 2);
  // The four per-group counts no longer fit two groups. They have to go, because GetAssignCameraId
  // refuses a count list whose size differs from the number of groups.
  EXPECT_TRUE(rec.camera_expand_set().group_set().empty());
  // The instance count follows the reduced group count, not the 4 in the file; the second record
  // below reports this step.
  EXPECT_EQ(rec.instance_cnt(), 2);
  EXPECT_EQ(rec.camera_mode(), 2);
  EXPECT_EQ(Records(log),
            (std::vector<std::string>{
                " node: rec  ori expand_cnt: 4  >  max_camera_cnt: 2 reset expand_cnt to  2  "
                "unenable the group_set\n",
                "  node: rec  set_instance_int: 2  by camera_expand_set\n"}));
}

TEST(AdjustOriginGraphConfigTest, MultiCameraCountComesFromTheCustomMapOnly) {
  const std::string nodes =
      Operator("a", R"({"support_multicam": true, "type": "ocr", "instance_cnt": 5})") + "," +
      Operator("b", R"({"support_multicam": true, "type": "det", "instance_cnt": 5})");
  {
    // With an empty custom map the written 5 is dropped and both operators fall back to a single
    // instance.
    GraphConfig graph = GraphFromJson(Graph(4, "", nodes));
    ASSERT_TRUE(AdjustOriginGraphConfig(graph, CustomizeParam()).ok());
    EXPECT_EQ(graph.node(0).operator_options().instance_cnt(), 1);
    EXPECT_EQ(graph.node(1).operator_options().instance_cnt(), 1);
    EXPECT_EQ(graph.node(0).operator_options().camera_mode(), 1);
  }
  {
    GraphConfig graph = GraphFromJson(Graph(4, "", nodes));
    CustomizeParam param;
    // The map is keyed by the operator's type, not its name, so this entry reaches node "a" and
    // not "b".
    param.instance_cnt["ocr"] = 2;
    ASSERT_TRUE(AdjustOriginGraphConfig(graph, param).ok());
    EXPECT_EQ(graph.node(0).operator_options().instance_cnt(), 2);
    EXPECT_EQ(graph.node(0).operator_options().camera_mode(), 1);
    // A map that does not name the type leaves the written count.
    EXPECT_EQ(graph.node(1).operator_options().instance_cnt(), 5);
  }
  {
    GraphConfig graph = GraphFromJson(Graph(4, "", nodes));
    CustomizeParam param;
    // A custom count of zero is accepted and shows up as camera mode 0, where a positive count
    // gives mode 1.
    param.instance_cnt["ocr"] = 0;
    ASSERT_TRUE(AdjustOriginGraphConfig(graph, param).ok());
    EXPECT_EQ(graph.node(0).operator_options().camera_mode(), 0);
  }
}

TEST(AdjustOriginGraphConfigTest, CustomCountForAnOperatorWithGroupsIsRefused) {
  GraphConfig graph =
      GraphFromJson(Graph(4, "",
                          Operator("a", R"({"support_multicam": true, "type": "ocr",)"
                                        R"( "camera_expand_set": {"expand_cnt": 2}})")));
  CustomizeParam param;
  // The groups already fix the number of instances, so a count of 3 for the same operator
  // contradicts them and the call fails instead of picking one.
  param.instance_cnt["ocr"] = 3;
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kErrorWarnInfo));
  qv_test::PipeLogCapture log;
  const Status status = AdjustOriginGraphConfig(graph, param);
  EXPECT_EQ(status.code(), -3);
  EXPECT_EQ(status.message(),
            "; Check failed: !node.operator_options().has_camera_expand_set() a\n");
  // The failure is logged as well as returned. The two texts differ in spacing and in the leading
  // semicolon, so they are compared separately.
  EXPECT_EQ(Records(log),
            (std::vector<std::string>{
                " Check failed: !node.operator_options().has_camera_expand_set()  a\n"}));
}

TEST(AdjustOriginGraphConfigTest, NoThreadModeRelatesEveryNodeWithOptions) {
  // The second node is written without operator_options, to see whether the adjustment adds them.
  const std::string nodes =
      Operator("a", R"({"support_multicam": true})") + "," +
      R"({"name": "d", "calculator": "DistributionCalculator", "input_stream": ["img"],)"
      R"( "output_stream": ["x"]})";
  GraphConfig graph = GraphFromJson(Graph(1, R"(, "exec_mode": "no_thread")", nodes));
  ASSERT_TRUE(AdjustOriginGraphConfig(graph, CustomizeParam()).ok());
  EXPECT_TRUE(graph.node(0).operator_options().related());
  // Setting `related` through the mutable accessor on such a node would create options as a side
  // effect; this line guards against that.
  EXPECT_FALSE(graph.node(1).has_operator_options());

  GraphConfig other = GraphFromJson(Graph(1, R"(, "exec_mode": "threads")", nodes));
  ASSERT_TRUE(AdjustOriginGraphConfig(other, CustomizeParam()).ok());
  EXPECT_FALSE(other.node(0).operator_options().related());
}

// One camera split. `groups` is compared only when `refusal` is empty, so the refused rows leave
// it blank.
struct AssignCase {
  const char* name;
  int cameras;
  int32_t expand_cnt;
  std::vector<int32_t> group_set;
  std::vector<std::vector<int>> groups;
  std::string refusal;  // "" when the assignment works
};

// GoogleTest finds this by argument lookup and prints the name in failures instead of the raw
// bytes of the struct.
void PrintTo(const AssignCase& c, std::ostream* out) { *out << c.name; }

class GetAssignCameraIdTest : public ::testing::TestWithParam<AssignCase> {};

TEST_P(GetAssignCameraIdTest, SpreadsTheCameras) {
  const AssignCase& c = GetParam();
  GraphConfig_Node node;
  node.set_name("rec");
  node.mutable_operator_options()->mutable_camera_expand_set()->set_expand_cnt(c.expand_cnt);
  // The list is set even when it is empty, so an empty list has to mean that no per-group counts
  // were given.
  node.mutable_operator_options()->mutable_camera_expand_set()->set_group_set(c.group_set);
  // Starts with a leftover group, so a successful call must replace the contents and not append to
  // them.
  std::vector<std::vector<int>> groups = {{9}};
  const Status status = GetAssignCameraId(c.cameras, node, &groups);
  if (c.refusal.empty()) {
    ASSERT_TRUE(status.ok()) << status;
    EXPECT_EQ(groups, c.groups);
  } else {
    EXPECT_EQ(status.code(), -3);
    EXPECT_EQ(status.message(), c.refusal);
  }
}

// Cameras are dealt out in turn: 5 cameras over 2 groups give {0, 2, 4} and {1, 3}. With counts
// {3, 1}, group 1 is full after camera 1, so 2 and 3 both go to group 0. With counts {1, 1},
// cameras 2 and 3 end up in no group and the call still succeeds. The refused rows need more than
// one group, no more groups than cameras, and one count per group.
INSTANTIATE_TEST_SUITE_P(
    Table, GetAssignCameraIdTest,
    ::testing::Values(
        AssignCase{"round_robin", 5, 2, {}, {{0, 2, 4}, {1, 3}}, ""},
        AssignCase{"filled_by_counts", 4, 2, {3, 1}, {{0, 2, 3}, {1}}, ""},
        AssignCase{"cameras_left_over", 4, 2, {1, 1}, {{0}, {1}}, ""},
        AssignCase{"one_group", 4, 1, {}, {}, "; Check failed: group_cnt > 1 rec\n"},
        AssignCase{"more_groups_than_cameras",
                   2,
                   3,
                   {},
                   {},
                   "; Check failed: group_cnt <= camera_cnt rec\n"},
        AssignCase{"counts_of_another_size",
                   4,
                   2,
                   {1, 1, 1},
                   {},
                   "; Check failed: group_cnt == camera_cnt_per_group.size() rec group_set_size "
                   "must be expand_cnt\n"}),
    [](const ::testing::TestParamInfo<AssignCase>& info) { return info.param.name; });

TEST(ExpandNodeSetCameraIdSetTest, CopiesServeTheirCameraOrGroup) {
  GraphConfig graph;
  graph.set_max_camera_count(5);
  GraphConfig_Node per_camera;
  per_camera.mutable_operator_options()->set_camera_mode(3);
  GraphConfig_Node copy;
  // These ids must be replaced, not extended: copy 2 of a per-camera node serves camera 2 alone.
  copy.mutable_operator_options()->mutable_camera_id_set()->set_id({0, 7});
  ASSERT_TRUE(ExpandNodeSetCameraIdSet(graph, per_camera, copy, 2).ok());
  EXPECT_EQ(copy.operator_options().camera_id_set().id(), std::vector<int32_t>{2});

  GraphConfig_Node grouped;
  grouped.set_name("rec");
  grouped.mutable_operator_options()->set_camera_mode(2);
  grouped.mutable_operator_options()->mutable_camera_expand_set()->set_expand_cnt(2);
  // Takes over the options of the source node, including its group settings, before being narrowed
  // to one group.
  GraphConfig_Node group_copy;
  *group_copy.mutable_operator_options() = grouped.operator_options();
  ASSERT_TRUE(ExpandNodeSetCameraIdSet(graph, grouped, group_copy, 1).ok());
  // Five cameras over two groups give {0, 2, 4} and {1, 3}, and copy 1 takes the second. The group
  // settings are then removed from the copy, which now stands for one group.
  EXPECT_EQ(group_copy.operator_options().camera_id_set().id(), (std::vector<int32_t>{1, 3}));
  EXPECT_FALSE(group_copy.operator_options().has_camera_expand_set());

  // A per-camera operator that also asks for groups: its copies outnumber the
  // groups.
  GraphConfig_Node both;
  both.set_name("det");
  both.mutable_operator_options()->set_camera_mode(3);
  both.mutable_operator_options()->mutable_camera_expand_set()->set_expand_cnt(2);
  GraphConfig_Node third_copy;
  // Two groups have indexes 0 and 1, so index 2 is refused although the mode is per-camera: the
  // group settings decide how ids are assigned.
  const Status status = ExpandNodeSetCameraIdSet(graph, both, third_copy, 2);
  EXPECT_EQ(status.code(), -3);
  EXPECT_EQ(status.message(), "; Check failed: expand_idx < camera_id_set.size() det\n");
}

}  // namespace multicam_instance_test
}  // namespace qvpipe
