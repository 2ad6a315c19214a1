/*
 * Checks the pass that turns a graph written once into the graph that runs for max_camera_count
 * cameras. ExpandCalculatorNode copies operators per camera, per camera group or per custom count,
 * renames their streams, and inserts distribution and merge nodes where a stream must be split or
 * rejoined. The table tests parse an input text, run the pass and compare the compacted JSON of
 * the result with a hand-written graph; the others cover single steps, refused configurations and
 * mutated documents. The pass writes some values back into its input, so each run of it parses a
 * fresh one.
 */
#include "graph/multicam_expansion.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "graph_config_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "tool/graph_proto_util.h"

namespace qvpipe {
namespace multicam_expansion_test {

using nlohmann::json;
using qvpipe_test::GraphFromJson;

// The written form of an expanded graph without the values every node has
// by default: operator option keys at their defaults and the default input
// stream handler. Everything else must match exactly.
json Compact(json graph) {
  // A key is dropped only when its value matches too: instance_cnt 1 disappears, while
  // instance_cnt 2 would stay and fail the comparison. An option that is not in this table, such
  // as camera_id_set, is compared whatever its value.
  static const json kDefaultOptions = {{"support_multicam", false},
                                       {"api_name", ""},
                                       {"op_conf_file", ""},
                                       {"op_category", ""},
                                       {"type", ""},
                                       {"instance_cnt", 1},
                                       {"frame_size", 1},
                                       {"min_frame_size", 1},
                                       {"input_batch", false},
                                       {"output_batch", false},
                                       {"input_name", json::array()},
                                       {"output_name", json::array()}};
  // The comparison below is on the whole object, so a handler that also carries options, such as
  // generated sync sets, is not equal to this one and stays in the output.
  static const json kDefaultHandler = {{"input_stream_handler", "IntraFrameSyncSet"},
                                       {"input_stream_sync_policy", "sync_set"}};
  // Indexing a mutable JSON object with an absent key inserts a null there, so a graph without
  // nodes is returned before graph["node"] is touched.
  if (!graph.contains("node")) return graph;
  for (json& node : graph["node"]) {
    // Nodes such as a written distribution may have no operator options. Where they exist but hold
    // nothing except defaults, the object stays as {}, which is why expected nodes write an empty
    // operator_options.
    if (node.contains("operator_options")) {
      json& options = node["operator_options"];
      // The loop runs over the constant table and erases from the node, so the erase does not
      // invalidate the iterator in use.
      for (const auto& [key, value] : kDefaultOptions.items()) {
        // The contains test comes first because options[key] would add a null for a missing key.
        if (options.contains(key) && options[key] == value) options.erase(key);
      }
    }
    if (node.contains("input_stream_handler") && node["input_stream_handler"] == kDefaultHandler) {
      node.erase("input_stream_handler");
    }
  }
  return graph;
}

// The header of every test graph; `extra` adds graph keys.
std::string Graph(int cameras, const std::string& extra, const std::string& nodes) {
  // The extra text is placed right behind the camera count, so it must start with its own comma,
  // and nodes is a comma-separated run of objects without the surrounding brackets. Graph(2, "",
  // nodes) therefore ends in "max_camera_count": 2, "node": [nodes]}. The count is not checked
  // here, which lets the refusal table pass 0 and -2.
  return R"({"graph_name": "G", "business_op_name": "b", "input_stream": ["img"],)"
         R"( "output_stream": ["out"], "max_camera_count": )" +
         std::to_string(cameras) + extra + R"(, "node": [)" + nodes + "]}";
}

// The same header as the expansion writes it back (async_depth 1 unless
// `extra` says otherwise).
std::string Expanded(int cameras, const std::string& extra, const std::string& nodes) {
  // A non-empty extra replaces the default async_depth and does not add to it, so it has to name
  // async_depth itself. worked_example writes 0 in its input and expects 1 here;
  // graph_without_operators writes 3 and passes the same text to both builders, so 3 must survive.
  return R"({"graph_name": "G", "business_op_name": "b", "input_stream": ["img"],)"
         R"( "output_stream": ["out"], "max_camera_count": )" +
         std::to_string(cameras) + (extra.empty() ? R"(, "async_depth": 1)" : extra) +
         R"(, "node": [)" + nodes + "]}";
}

// Operators without support_multicam are copied once per camera: with 3 cameras det becomes det_0
// to det_2, each with one camera id and its own streams, such as img_1 and det_out_1. An operator
// with the flag and no group setting stays single and reads the streams of all copies. A stream
// from outside, like img, is not produced per camera, so a distribution node named after it is put
// in front to make img_0 to img_2.
struct ExpansionCase {
  const char* name;
  std::string input;
  // Order matters here: nodes are compared as an array, so the inserted ones must appear where the
  // pass puts them. In merge_and_split_again_for_mixed_consumers the merge and the second
  // distribution of det_out stand before det_0, the first copy that writes to the merge.
  std::string expected;  // the compacted result
  // Rows without a custom count leave this out; the empty parameter leaves the number of copies to
  // the camera rules.
  CustomizeParam param = {};
};

// Googletest finds this by argument type and prints the case name; without it a failure would show
// the struct's raw bytes.
void PrintTo(const ExpansionCase& c, std::ostream* out) { *out << c.name; }

// The key is the operator type and not the node name: in the row that uses it, res has type ocr
// and count 2. Such copies are not tied to cameras: res_0 and res_1 both read img, carry no
// camera_id_set, and no distribution node appears. Their output names get the index, so the one
// reader con receives res_0.out and res_1.out in place of res.out, while its unrelated name x is
// left as it is.
CustomizeParam InstanceCount(const std::string& type, int32_t count) {
  CustomizeParam param;
  param.instance_cnt[type] = count;
  return param;
}

// In the group rows five cameras with expand_cnt 2 give group sizes [3, 2], and camera ids are
// dealt in turn: 0, 2, 4 and 1, 3. The merge joins o_expand_0 and o_expand_1 back to o, so readers
// of o would need no renaming. If the producer was itself copied, the distribution node reads s_0
// to s_4 instead of s. With three cameras and a copied producer, the written sync sets {a, b}, {c}
// and an empty one become 3 + 3 + 1 sets; without copies upstream they stay as written.
const ExpansionCase kExpansionCases[] = {
    {"worked_example",
     Graph(2, R"(, "async_depth": 0)",
           R"({"name": "det", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["det_out"], "operator_options": {"type": "det",
               "instance_cnt": 1, "input_name": ["image"], "op_category": "sp"}},
              {"name": "rec", "calculator": "CustomizeOp", "input_stream": ["det_out"],
               "output_stream": ["rec_out"], "operator_options": {"type": "rec",
               "support_multicam": true, "input_name": ["boxes"], "op_category": "sp"}})"),
     Expanded(2, "",
              R"({"name": "distribution_of_img", "calculator": "DistributionCalculator",
                  "input_stream": ["img"], "output_stream": ["img_0", "img_1"],
                  "operator_options": {"frame_size": 64}},
                 {"name": "det_0", "calculator": "CustomizeOp", "input_stream": ["img_0"],
                  "output_stream": ["det_out_0"], "operator_options": {"type": "det",
                  "input_name": ["image"], "op_category": "sp", "camera_id_set": {"id": [0]}}},
                 {"name": "det_1", "calculator": "CustomizeOp", "input_stream": ["img_1"],
                  "output_stream": ["det_out_1"], "operator_options": {"type": "det",
                  "input_name": ["image"], "op_category": "sp", "camera_id_set": {"id": [1]}}},
                 {"name": "rec", "calculator": "CustomizeOp",
                  "input_stream": ["det_out_0", "det_out_1"], "output_stream": ["rec_out"],
                  "input_stream_handler": {"input_stream_sync_policy": "sync_set",
                    "input_stream_handler": "IntraFrameSyncSet", "options": {
                    "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext": {"sync_set": [
                      {"input_stream": ["det_out_0"], "input_name": ["boxes"]},
                      {"input_stream": ["det_out_1"], "input_name": ["boxes"]}]}}},
                  "operator_options": {"type": "rec", "support_multicam": true,
                  "input_name": ["boxes"], "op_category": "sp"}})")},
    {"per_camera_copies",
     Graph(3, "",
           R"({"name": "det", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["det_out"], "operator_options": {"op_category": "sp",
               "input_name": ["i"]}})"),
     Expanded(3, "",
              R"({"name": "distribution_of_img", "calculator": "DistributionCalculator",
                  "input_stream": ["img"], "output_stream": ["img_0", "img_1", "img_2"],
                  "operator_options": {"frame_size": 64}},
                 {"name": "det_0", "calculator": "CustomizeOp", "input_stream": ["img_0"],
                  "output_stream": ["det_out_0"], "operator_options": {"op_category": "sp",
                  "input_name": ["i"], "camera_id_set": {"id": [0]}}},
                 {"name": "det_1", "calculator": "CustomizeOp", "input_stream": ["img_1"],
                  "output_stream": ["det_out_1"], "operator_options": {"op_category": "sp",
                  "input_name": ["i"], "camera_id_set": {"id": [1]}}},
                 {"name": "det_2", "calculator": "CustomizeOp", "input_stream": ["img_2"],
                  "output_stream": ["det_out_2"], "operator_options": {"op_category": "sp",
                  "input_name": ["i"], "camera_id_set": {"id": [2]}}})")},
    {"merge_and_split_again_for_mixed_consumers",
     Graph(3, "",
           R"({"name": "det", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["det_out"], "operator_options": {}},
              {"name": "rec", "calculator": "CustomizeOp", "input_stream": ["det_out"],
               "output_stream": ["rec_out"], "operator_options": {"support_multicam": true}},
              {"name": "trk", "calculator": "CustomizeOp", "input_stream": ["det_out"],
               "output_stream": ["trk_out"], "operator_options": {}})"),
     Expanded(3, "",
              R"({"name": "distribution_of_img", "calculator": "DistributionCalculator",
                  "input_stream": ["img"], "output_stream": ["img_0", "img_1", "img_2"],
                  "operator_options": {"frame_size": 64}},
                 {"name": "merge_of_det_out", "calculator": "MergeCalculator",
                  "input_stream": ["det_out_expand_0", "det_out_expand_1", "det_out_expand_2"],
                  "output_stream": ["det_out"], "operator_options": {},
                  "input_stream_handler": {"input_stream_sync_policy": "async",
                    "input_stream_handler": "ImmediateInputStreamHandler"}},
                 {"name": "distribution_of_det_out", "calculator": "DistributionCalculator",
                  "input_stream": ["det_out"],
                  "output_stream": ["det_out_0", "det_out_1", "det_out_2"],
                  "operator_options": {}},
                 {"name": "det_0", "calculator": "CustomizeOp", "input_stream": ["img_0"],
                  "output_stream": ["det_out_expand_0"],
                  "operator_options": {"camera_id_set": {"id": [0]}}},
                 {"name": "det_1", "calculator": "CustomizeOp", "input_stream": ["img_1"],
                  "output_stream": ["det_out_expand_1"],
                  "operator_options": {"camera_id_set": {"id": [1]}}},
                 {"name": "det_2", "calculator": "CustomizeOp", "input_stream": ["img_2"],
                  "output_stream": ["det_out_expand_2"],
                  "operator_options": {"camera_id_set": {"id": [2]}}},
                 {"name": "rec", "calculator": "CustomizeOp",
                  "input_stream": ["det_out_0", "det_out_1", "det_out_2"],
                  "output_stream": ["rec_out"],
                  "input_stream_handler": {"input_stream_sync_policy": "sync_set",
                    "input_stream_handler": "IntraFrameSyncSet", "options": {
                    "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext": {"sync_set": [
                      {"input_stream": ["det_out_0"], "input_name": []},
                      {"input_stream": ["det_out_1"], "input_name": []},
                      {"input_stream": ["det_out_2"], "input_name": []}]}}},
                  "operator_options": {"support_multicam": true}},
                 {"name": "trk_0", "calculator": "CustomizeOp", "input_stream": ["det_out_0"],
                  "output_stream": ["trk_out_0"],
                  "operator_options": {"camera_id_set": {"id": [0]}}},
                 {"name": "trk_1", "calculator": "CustomizeOp", "input_stream": ["det_out_1"],
                  "output_stream": ["trk_out_1"],
                  "operator_options": {"camera_id_set": {"id": [1]}}},
                 {"name": "trk_2", "calculator": "CustomizeOp", "input_stream": ["det_out_2"],
                  "output_stream": ["trk_out_2"],
                  "operator_options": {"camera_id_set": {"id": [2]}}})")},
    {"camera_groups_after_a_multi_camera_producer",
     Graph(5, "",
           R"({"name": "src", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["s"], "operator_options": {"support_multicam": true}},
              {"name": "grp", "calculator": "CustomizeOp", "input_stream": ["s"],
               "output_stream": ["o"], "operator_options": {"support_multicam": true,
               "camera_expand_set": {"expand_cnt": 2}}})"),
     Expanded(5, "",
              R"({"name": "src", "calculator": "CustomizeOp", "input_stream": ["img"],
                  "output_stream": ["s"], "operator_options": {"support_multicam": true}},
                 {"name": "distribution_of_s", "calculator": "DistributionCalculator",
                  "input_stream": ["s"], "output_stream": ["s_expand_out_0", "s_expand_out_1"],
                  "calculator_options": {"DistributionOptions": {"policy": "ByBalance"}},
                  "input_stream_handler": {"input_stream_sync_policy": "async",
                    "input_stream_handler": "ImmediateInputStreamHandler"},
                  "operator_options": {"frame_size": 64,
                    "camera_expand_set": {"expand_cnt": 2, "group_set": [3, 2]}}},
                 {"name": "merge_of_o", "calculator": "MergeCalculator",
                  "input_stream": ["o_expand_0", "o_expand_1"], "output_stream": ["o"],
                  "operator_options": {},
                  "input_stream_handler": {"input_stream_sync_policy": "async",
                    "input_stream_handler": "ImmediateInputStreamHandler"}},
                 {"name": "grp_0", "calculator": "CustomizeOp", "input_stream": ["s_expand_out_0"],
                  "output_stream": ["o_expand_0"], "operator_options": {"support_multicam": true,
                  "camera_id_set": {"id": [0, 2, 4]}}},
                 {"name": "grp_1", "calculator": "CustomizeOp", "input_stream": ["s_expand_out_1"],
                  "output_stream": ["o_expand_1"], "operator_options": {"support_multicam": true,
                  "camera_id_set": {"id": [1, 3]}}})")},
    {"camera_groups_after_per_camera_copies",
     Graph(5, "",
           R"({"name": "src", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["s"], "operator_options": {}},
              {"name": "grp", "calculator": "CustomizeOp", "input_stream": ["s"],
               "output_stream": ["o"], "operator_options": {"support_multicam": true,
               "output_batch": true, "camera_expand_set": {"expand_cnt": 2}}})"),
     Expanded(5, "",
              R"({"name": "distribution_of_img", "calculator": "DistributionCalculator",
                  "input_stream": ["img"],
                  "output_stream": ["img_0", "img_1", "img_2", "img_3", "img_4"],
                  "operator_options": {"frame_size": 64}},
                 {"name": "src_0", "calculator": "CustomizeOp", "input_stream": ["img_0"],
                  "output_stream": ["s_0"], "operator_options": {"camera_id_set": {"id": [0]}}},
                 {"name": "src_1", "calculator": "CustomizeOp", "input_stream": ["img_1"],
                  "output_stream": ["s_1"], "operator_options": {"camera_id_set": {"id": [1]}}},
                 {"name": "src_2", "calculator": "CustomizeOp", "input_stream": ["img_2"],
                  "output_stream": ["s_2"], "operator_options": {"camera_id_set": {"id": [2]}}},
                 {"name": "src_3", "calculator": "CustomizeOp", "input_stream": ["img_3"],
                  "output_stream": ["s_3"], "operator_options": {"camera_id_set": {"id": [3]}}},
                 {"name": "src_4", "calculator": "CustomizeOp", "input_stream": ["img_4"],
                  "output_stream": ["s_4"], "operator_options": {"camera_id_set": {"id": [4]}}},
                 {"name": "distribution_of_s", "calculator": "DistributionCalculator",
                  "input_stream": ["s_0", "s_1", "s_2", "s_3", "s_4"],
                  "output_stream": ["s_expand_out_0", "s_expand_out_1"],
                  "calculator_options": {"DistributionOptions": {"policy": "ByBalance"}},
                  "input_stream_handler": {"input_stream_sync_policy": "async",
                    "input_stream_handler": "ImmediateInputStreamHandler"},
                  "operator_options": {"frame_size": 64,
                    "camera_expand_set": {"expand_cnt": 2, "group_set": [3, 2]}}},
                 {"name": "merge_of_o", "calculator": "MergeCalculator",
                  "input_stream": ["o_expand_0", "o_expand_1"], "output_stream": ["o"],
                  "operator_options": {"input_batch": true, "frame_size": 64},
                  "input_stream_handler": {"input_stream_sync_policy": "async",
                    "input_stream_handler": "ImmediateInputStreamHandler"}},
                 {"name": "grp_0", "calculator": "CustomizeOp", "input_stream": ["s_expand_out_0"],
                  "output_stream": ["o_expand_0"], "operator_options": {"support_multicam": true,
                  "output_batch": true, "camera_id_set": {"id": [0, 2, 4]}}},
                 {"name": "grp_1", "calculator": "CustomizeOp", "input_stream": ["s_expand_out_1"],
                  "output_stream": ["o_expand_1"], "operator_options": {"support_multicam": true,
                  "output_batch": true, "camera_id_set": {"id": [1, 3]}}})")},
    {"custom_count_renames_output_and_input_names",
     Graph(2, "",
           R"({"name": "res", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["r"], "operator_options": {"support_multicam": true,
               "type": "ocr", "output_name": ["res.out", "plain"]}},
              {"name": "con", "calculator": "CustomizeOp", "input_stream": ["r"],
               "output_stream": ["c"], "operator_options": {"support_multicam": true,
               "input_name": ["res.out", "x", "plain"]}})"),
     Expanded(2, "",
              R"({"name": "res_0", "calculator": "CustomizeOp", "input_stream": ["img"],
                  "output_stream": ["r_0"], "operator_options": {"support_multicam": true,
                  "type": "ocr", "output_name": ["res_0.out", "plain_0"]}},
                 {"name": "res_1", "calculator": "CustomizeOp", "input_stream": ["img"],
                  "output_stream": ["r_1"], "operator_options": {"support_multicam": true,
                  "type": "ocr", "output_name": ["res_1.out", "plain_1"]}},
                 {"name": "con", "calculator": "CustomizeOp", "input_stream": ["r_0", "r_1"],
                  "output_stream": ["c"], "operator_options": {"support_multicam": true,
                  "input_name": ["res_0.out", "res_1.out", "x", "plain_0", "plain_1"]}})"),
     InstanceCount("ocr", 2)},
    {"single_reader_of_two_copies_gets_its_stream_infos",
     Graph(2, "",
           R"({"name": "det", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["det_out"], "operator_options": {}},
              {"name": "rec", "calculator": "CustomizeOp", "input_stream": ["det_out"],
               "output_stream": ["rec_out"],
               "input_stream_info": [{"input_stream": "det_out", "back_edge": false}],
               "operator_options": {"support_multicam": true, "input_name": ["in"]}})"),
     Expanded(2, "",
              R"({"name": "distribution_of_img", "calculator": "DistributionCalculator",
                  "input_stream": ["img"], "output_stream": ["img_0", "img_1"],
                  "operator_options": {"frame_size": 64}},
                 {"name": "det_0", "calculator": "CustomizeOp", "input_stream": ["img_0"],
                  "output_stream": ["det_out_0"], "operator_options": {"camera_id_set": {"id": [0]}}},
                 {"name": "det_1", "calculator": "CustomizeOp", "input_stream": ["img_1"],
                  "output_stream": ["det_out_1"], "operator_options": {"camera_id_set": {"id": [1]}}},
                 {"name": "rec", "calculator": "CustomizeOp",
                  "input_stream": ["det_out_0", "det_out_1"], "output_stream": ["rec_out"],
                  "input_stream_info": [{"input_stream": "det_out_0", "back_edge": "true"},
                                        {"input_stream": "det_out_1", "back_edge": "true"}],
                  "input_stream_handler": {"input_stream_sync_policy": "sync_set",
                    "input_stream_handler": "IntraFrameSyncSet", "options": {
                    "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext": {"sync_set": [
                      {"input_stream": ["det_out_0"], "input_name": ["in"]},
                      {"input_stream": ["det_out_1"], "input_name": ["in"]}]}}},
                  "operator_options": {"support_multicam": true, "input_name": ["in"]}})")},
    {"single_multi_camera_producer_is_split_per_camera",
     Graph(2, "",
           R"({"name": "m", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["s"], "operator_options": {"support_multicam": true}},
              {"name": "det", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["d"], "operator_options": {}},
              {"name": "rec", "calculator": "CustomizeOp", "input_stream": ["d", "s"],
               "output_stream": ["r"], "operator_options": {"support_multicam": true,
               "input_name": ["a", "b"]}})"),
     Expanded(2, "",
              R"({"name": "m", "calculator": "CustomizeOp", "input_stream": ["img"],
                  "output_stream": ["s"], "operator_options": {"support_multicam": true}},
                 {"name": "distribution_of_img", "calculator": "DistributionCalculator",
                  "input_stream": ["img"], "output_stream": ["img_0", "img_1"],
                  "operator_options": {"frame_size": 64}},
                 {"name": "det_0", "calculator": "CustomizeOp", "input_stream": ["img_0"],
                  "output_stream": ["d_0"], "operator_options": {"camera_id_set": {"id": [0]}}},
                 {"name": "det_1", "calculator": "CustomizeOp", "input_stream": ["img_1"],
                  "output_stream": ["d_1"], "operator_options": {"camera_id_set": {"id": [1]}}},
                 {"name": "distribution_of_s", "calculator": "DistributionCalculator",
                  "input_stream": ["s"], "output_stream": ["s_0", "s_1"],
                  "operator_options": {"frame_size": 64}},
                 {"name": "rec", "calculator": "CustomizeOp",
                  "input_stream": ["d_0", "d_1", "s_0", "s_1"], "output_stream": ["r"],
                  "input_stream_handler": {"input_stream_sync_policy": "sync_set",
                    "input_stream_handler": "IntraFrameSyncSet", "options": {
                    "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext": {"sync_set": [
                      {"input_stream": ["d_0", "s_0"], "input_name": ["a", "b"]},
                      {"input_stream": ["d_1", "s_1"], "input_name": ["a", "b"]}]}}},
                  "operator_options": {"support_multicam": true, "input_name": ["a", "b"]}})")},
    {"written_sync_sets_split_per_camera",
     Graph(3, "",
           R"({"name": "pa", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["a"], "operator_options": {}},
              {"name": "n", "calculator": "CustomizeOp", "input_stream": ["a", "b", "c"],
               "output_stream": ["o"], "operator_options": {"support_multicam": true},
               "input_stream_handler": {"options": {
                 "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext": {"sync_set": [
                   {"input_stream": ["a", "b"], "input_name": ["x"]},
                   {"input_stream": ["c"], "input_name": ["y"]},
                   {"input_stream": [], "input_name": []}]}}}})"),
     Expanded(3, "",
              R"({"name": "distribution_of_img", "calculator": "DistributionCalculator",
                  "input_stream": ["img"], "output_stream": ["img_0", "img_1", "img_2"],
                  "operator_options": {"frame_size": 64}},
                 {"name": "pa_0", "calculator": "CustomizeOp", "input_stream": ["img_0"],
                  "output_stream": ["a_0"], "operator_options": {"camera_id_set": {"id": [0]}}},
                 {"name": "pa_1", "calculator": "CustomizeOp", "input_stream": ["img_1"],
                  "output_stream": ["a_1"], "operator_options": {"camera_id_set": {"id": [1]}}},
                 {"name": "pa_2", "calculator": "CustomizeOp", "input_stream": ["img_2"],
                  "output_stream": ["a_2"], "operator_options": {"camera_id_set": {"id": [2]}}},
                 {"name": "n", "calculator": "CustomizeOp",
                  "input_stream": ["a_0", "a_1", "a_2", "b_0", "b_1", "b_2", "c_0", "c_1", "c_2"],
                  "output_stream": ["o"],
                  "input_stream_handler": {"input_stream_sync_policy": "sync_set",
                    "input_stream_handler": "IntraFrameSyncSet", "options": {
                    "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext": {"sync_set": [
                      {"input_stream": ["a_0", "b_0"], "input_name": ["x"]},
                      {"input_stream": ["a_1", "b_1"], "input_name": ["x"]},
                      {"input_stream": ["a_2", "b_2"], "input_name": ["x"]},
                      {"input_stream": ["c_0"], "input_name": ["y"]},
                      {"input_stream": ["c_1"], "input_name": ["y"]},
                      {"input_stream": ["c_2"], "input_name": ["y"]},
                      {"input_stream": [], "input_name": []}]}}},
                  "operator_options": {"support_multicam": true}})")},
    {"written_sync_sets_stay_without_copies_upstream",
     Graph(3, "",
           R"({"name": "pa", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["a"], "operator_options": {"support_multicam": true}},
              {"name": "n", "calculator": "CustomizeOp", "input_stream": ["a", "c"],
               "output_stream": ["o"], "operator_options": {"support_multicam": true},
               "input_stream_handler": {"options": {
                 "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext": {"sync_set": [
                   {"input_stream": ["a"], "input_name": ["x"]},
                   {"input_stream": ["c"], "input_name": ["y"]}]}}}})"),
     Expanded(3, "",
              R"({"name": "pa", "calculator": "CustomizeOp", "input_stream": ["img"],
                  "output_stream": ["a"], "operator_options": {"support_multicam": true}},
                 {"name": "n", "calculator": "CustomizeOp", "input_stream": ["a", "c"],
                  "output_stream": ["o"],
                  "input_stream_handler": {"input_stream_sync_policy": "sync_set",
                    "input_stream_handler": "IntraFrameSyncSet", "options": {
                    "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext": {"sync_set": [
                      {"input_stream": ["a"], "input_name": ["x"]},
                      {"input_stream": ["c"], "input_name": ["y"]}]}}},
                  "operator_options": {"support_multicam": true}})")},
    {"per_camera_copies_rename_their_sync_sets",
     Graph(2, "",
           R"({"name": "det", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["d"], "operator_options": {},
               "input_stream_handler": {"options": {
                 "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext": {"sync_set": [
                   {"input_stream": ["img"], "input_name": ["i"]}]}}}})"),
     Expanded(2, "",
              R"({"name": "distribution_of_img", "calculator": "DistributionCalculator",
                  "input_stream": ["img"], "output_stream": ["img_0", "img_1"],
                  "operator_options": {"frame_size": 64}},
                 {"name": "det_0", "calculator": "CustomizeOp", "input_stream": ["img_0"],
                  "output_stream": ["d_0"], "operator_options": {"camera_id_set": {"id": [0]}},
                  "input_stream_handler": {"input_stream_sync_policy": "sync_set",
                    "input_stream_handler": "IntraFrameSyncSet", "options": {
                    "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext": {"sync_set": [
                      {"input_stream": ["img_0"], "input_name": ["i"]}]}}}},
                 {"name": "det_1", "calculator": "CustomizeOp", "input_stream": ["img_1"],
                  "output_stream": ["d_1"], "operator_options": {"camera_id_set": {"id": [1]}},
                  "input_stream_handler": {"input_stream_sync_policy": "sync_set",
                    "input_stream_handler": "IntraFrameSyncSet", "options": {
                    "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext": {"sync_set": [
                      {"input_stream": ["img_1"], "input_name": ["i"]}]}}}})")},
    {"written_distribution_node_feeds_the_copies",
     Graph(3, "",
           R"({"name": "wd", "calculator": "DistributionCalculator", "input_stream": ["img"],
               "output_stream": ["o"],
               "calculator_options": {"qvpipe.DistributionOptions.ext": {"policy": "ByBalance"}}},
              {"name": "det", "calculator": "CustomizeOp", "input_stream": ["o"],
               "output_stream": ["d"], "operator_options": {}})"),
     Expanded(3, "",
              R"({"name": "wd", "calculator": "DistributionCalculator", "input_stream": ["img"],
                  "output_stream": ["o_0", "o_1", "o_2"]},
                 {"name": "det_0", "calculator": "CustomizeOp", "input_stream": ["o_0"],
                  "output_stream": ["d_0"], "operator_options": {"camera_id_set": {"id": [0]}}},
                 {"name": "det_1", "calculator": "CustomizeOp", "input_stream": ["o_1"],
                  "output_stream": ["d_1"], "operator_options": {"camera_id_set": {"id": [1]}}},
                 {"name": "det_2", "calculator": "CustomizeOp", "input_stream": ["o_2"],
                  "output_stream": ["d_2"], "operator_options": {"camera_id_set": {"id": [2]}}})")},
    {"one_camera_rewrites_in_place",
     Graph(1, "",
           R"({"name": "det", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["d"], "operator_options": {"camera_id_set": {"id": [5]}}},
              {"name": "rec", "calculator": "CustomizeOp", "input_stream": ["d"],
               "output_stream": ["r"], "operator_options": {"support_multicam": true}})"),
     Expanded(1, "",
              R"({"name": "det", "calculator": "CustomizeOp", "input_stream": ["img"],
                  "output_stream": ["d"], "operator_options": {"camera_id_set": {"id": [0, 0]}}},
                 {"name": "rec", "calculator": "CustomizeOp", "input_stream": ["d"],
                  "output_stream": ["r"], "operator_options": {"support_multicam": true}})")},
    {"graph_without_operators",
     Graph(2, R"(, "async_depth": 3)",
           R"({"name": "a", "calculator": "Pass", "input_stream": ["img"], "output_stream": ["x"],
               "input_stream_handler": {"input_stream_sync_policy": "async"}},
              {"name": "b", "calculator": "Pass", "input_stream": ["x"], "output_stream": ["y"],
               "input_stream_handler": {"input_stream_handler": "DefaultInputStreamHandler"}},
              {"name": "c", "calculator": "Pass", "input_stream": ["y"], "output_stream": ["out"]})"),
     Expanded(
         2, R"(, "async_depth": 3)",
         R"({"name": "a", "calculator": "Pass", "input_stream": ["img"], "output_stream": ["x"],
                  "input_stream_handler": {"input_stream_sync_policy": "async",
                    "input_stream_handler": "ImmediateInputStreamHandler"}},
                 {"name": "b", "calculator": "Pass", "input_stream": ["x"], "output_stream": ["y"]},
                 {"name": "c", "calculator": "Pass", "input_stream": ["y"],
                  "output_stream": ["out"]})")},
    {"several_outputs_become_one",
     Graph(1, "",
           R"({"name": "n", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["a", "b"], "operator_options": {"support_multicam": true}},
              {"name": "x", "calculator": "Pass", "input_stream": ["a"], "output_stream": ["x_out"]},
              {"name": "y", "calculator": "Pass", "input_stream": ["b", "c"],
               "output_stream": ["y_out"]})"),
     Expanded(1, "",
              R"({"name": "n", "calculator": "CustomizeOp", "input_stream": ["img"],
                  "output_stream": ["n_out"], "operator_options": {"support_multicam": true}},
                 {"name": "x", "calculator": "Pass", "input_stream": ["n_out"],
                  "output_stream": ["x_out"]},
                 {"name": "y", "calculator": "Pass", "input_stream": ["n_out", "c"],
                  "output_stream": ["y_out"]})")},
};

// Lets the step tests reuse a table row's input. A misspelt name is recorded as a failure, and the
// first row is returned because a reference has to refer to something; the test then goes on with
// it.
const ExpansionCase& CaseNamed(const std::string& name) {
  for (const ExpansionCase& c : kExpansionCases) {
    // The std::string on the left makes this compare text, not pointers.
    if (name == c.name) return c;
  }
  ADD_FAILURE() << "no case " << name;
  return kExpansionCases[0];
}

// Some rows give one stream different kinds of readers. If det is copied for three cameras and its
// output feeds both a multi-camera rec and a per-camera trk, the copies write det_out_expand_0 to
// det_out_expand_2, a merge node rebuilds det_out, and a distribution node splits it again into
// det_out_0 to det_out_2 for both readers. The separate expand names keep the outputs of the
// copies from clashing with the split ones.
class ExpansionTest : public ::testing::TestWithParam<ExpansionCase> {};

// A single reader keeps the cameras apart through one sync set per camera. In
// single_multi_camera_producer_is_split_per_camera, rec reads d from per-camera copies and s from
// one multi-camera node. The stream s is therefore split by an extra distribution node, so that
// the sets can pair d_0 with s_0 and d_1 with s_1; left whole, s would have to be in both sets,
// which the sync set handler refuses.
TEST_P(ExpansionTest, ExpandsToTheExpectedGraph) {
  const ExpansionCase& c = GetParam();
  GraphConfig input = GraphFromJson(c.input);
  GraphConfig result;
  // A graph that already contains its distribution node gets no second one: with three cameras the
  // written wd has its single output o turned into o_0 to o_2, and det_0 to det_2 each read one.
  // With one camera no node is inserted and no index is added, so det and its stream d keep their
  // names.
  const Status status = ExpandCalculatorNode(input, c.param, result);
  ASSERT_TRUE(status.ok()) << status;
  // Both sides go through Compact, so a row may spell out a default or leave it out. Object keys
  // are compared without regard to their order, which lets operator_options stand before or after
  // input_stream_handler in a row; arrays, including stream lists and sync sets, must match in
  // order.
  EXPECT_EQ(Compact(result.ToJson()), Compact(json::parse(c.expected)))
      << GraphConfigDebugString(result);
  // Compact removes default handlers from both sides, so the comparison above cannot tell a
  // default handler from a missing one. This loop closes the gap: each node of the result,
  // inserted ones included, must name a handler.
  for (const GraphConfig_Node& node : result.node()) {
    ASSERT_TRUE(node.has_input_stream_handler()) << node.name();
    EXPECT_FALSE(node.input_stream_handler().input_stream_handler().empty()) << node.name();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ExpansionTest, ::testing::ValuesIn(kExpansionCases),
                         [](const ::testing::TestParamInfo<ExpansionCase>& info) {
                           // Googletest takes letters, digits and underscores in a test name and
                           // needs each name once per suite, so a new row has to follow both
                           // rules.
                           return info.param.name;
                         });

// The pass leaves the node list of its input alone, but forced values show up in the input's
// option records. det was written with instance_cnt 1 and reads 2 afterwards, the camera count;
// its name, its input stream img and the async_depth of 0 stay as written, although the result has
// det_0, det_1 and a depth of 1.
TEST(ExpansionInputTest, InputKeepsItsNodesButSharesTheForcedCounts) {
  GraphConfig input = GraphFromJson(CaseNamed("worked_example").input);
  // A value the result must not inherit, set by hand because the text of the row does not contain
  // it.
  input.mutable_node(0)->set_max_in_flight(4);
  // Taken before the pass runs, so the stream check below compares with the streams as they were
  // written.
  const json before = input.ToJson();
  GraphConfig result;
  ASSERT_TRUE(ExpandCalculatorNode(input, CustomizeParam(), result).ok());
  ASSERT_EQ(input.node_size(), 2);
  EXPECT_EQ(input.node(0).name(), "det");
  EXPECT_EQ(input.node(0).input_stream(), before["node"][0]["input_stream"]);
  EXPECT_EQ(input.async_depth(), 0);
  EXPECT_EQ(input.node(0).operator_options().instance_cnt(), 2);
  EXPECT_EQ(input.node(0).operator_options().camera_mode(), 3);
  // No node of the result carries max_in_flight or shares a record.
  for (const GraphConfig_Node& node : result.node()) {
    EXPECT_EQ(node.max_in_flight(), 0) << node.name();
    // Compares addresses, not contents: each copy needs its own camera_id_set, and a record shared
    // with the input would let a change to one node show up in another.
    EXPECT_NE(&node.operator_options(), &input.node(0).operator_options());
  }
}

// ---- Steps on their own ----

TEST(FillInputStreamHandlerTest, HandlerFollowsThePolicy) {
  // The policy decides and a written handler name does not: async gives
  // ImmediateInputStreamHandler, sync_all gives DefaultInputStreamHandler. Node 1 names a handler
  // without a policy and has it replaced by IntraFrameSyncSet, the same choice that node 2 gets
  // with nothing written at all.
  GraphConfig graph;
  graph.add_node()->mutable_input_stream_handler()->set_input_stream_sync_policy("async");
  graph.add_node()->mutable_input_stream_handler()->set_input_stream_handler(
      "DefaultInputStreamHandler");
  graph.add_node();
  graph.add_node()->mutable_input_stream_handler()->set_input_stream_sync_policy("sync_all");
  ASSERT_TRUE(FillInputStreamHandler(graph).ok());
  EXPECT_EQ(graph.node(0).input_stream_handler().input_stream_handler(),
            "ImmediateInputStreamHandler");
  EXPECT_EQ(graph.node(1).input_stream_handler().input_stream_handler(), "IntraFrameSyncSet");
  EXPECT_EQ(graph.node(2).input_stream_handler().input_stream_sync_policy(), "sync_set");
  EXPECT_EQ(graph.node(2).input_stream_handler().input_stream_handler(), "IntraFrameSyncSet");
  // The default comes without options, which is also what lets Compact recognise it as the plain
  // default.
  EXPECT_FALSE(graph.node(2).input_stream_handler().has_options());
  EXPECT_EQ(graph.node(3).input_stream_handler().input_stream_handler(),
            "DefaultInputStreamHandler");
}

// The outputs a and b collapse into one stream named after the node, n plus _out. Both readers
// must follow, or they would wait for streams nobody writes: [b, c] becomes [n_out, c], where c is
// no output of n and keeps its name.
TEST(MergeOperatorNodeOutPutStreamTest, ConsumersReadTheOneOutput) {
  GraphConfig graph = GraphFromJson(CaseNamed("several_outputs_become_one").input);
  ASSERT_TRUE(MergeOperatorNodeOutPutStream(graph).ok());
  EXPECT_EQ(graph.node(0).output_stream(), std::vector<std::string>{"n_out"});
  EXPECT_EQ(graph.node(1).input_stream(), std::vector<std::string>{"n_out"});
  EXPECT_EQ(graph.node(2).input_stream(), (std::vector<std::string>{"n_out", "c"}));
  // The graph's own input is not an output of the merged node, so the renaming must not touch it.
  EXPECT_EQ(graph.input_stream(), std::vector<std::string>{"img"});
}

// Only the last dot counts, so a.b.c with 2 gives a.b_2.c; without a dot the index goes to the
// end. The custom count row expects the same form, where res.out turns into res_0.out and
// res_1.out, and plain into plain_0 and plain_1.
TEST(InsertIndexTest, BeforeTheLastDotOrAtTheEnd) {
  EXPECT_EQ(InsertIndexBeforeLastDot("a.b", 1), "a_1.b");
  EXPECT_EQ(InsertIndexBeforeLastDot("a.b.c", 2), "a.b_2.c");
  EXPECT_EQ(InsertIndexBeforeLastDot("plain", 0), "plain_0");
}

// ---- Configurations the pass refuses ----

struct RefusedCase {
  const char* name;
  std::string input;
  int32_t code;
  // Compared as the whole message, except with code -13, where it only has to occur somewhere in
  // it.
  std::string message_piece;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

// Two distribution rows fail on the number of readers: a written distribution node needs exactly
// one, and has 2 in one row and 0 in the other. A single reader that is no CustomizeOp is refused
// with another code. In the group row q asks for 0 groups where more than one is needed. The
// camera count acts as the instance count, so -2 is reported as instance_cnt:-2, while 0 takes a
// separate path and ends in the message about a missing instance_cnt.
const RefusedCase kRefusedCases[] = {
    {"merge_without_producer",
     Graph(2, "",
           R"({"name": "wm", "calculator": "MergeCalculator", "input_stream": ["x"],
               "output_stream": ["out"]})"),
     -13, ") node\n"},
    {"distribution_with_two_consumers",
     Graph(2, "",
           R"({"name": "wd", "calculator": "DistributionCalculator", "input_stream": ["img"],
               "output_stream": ["o"]},
              {"name": "a", "calculator": "CustomizeOp", "input_stream": ["o"],
               "output_stream": ["a_out"], "operator_options": {}},
              {"name": "b", "calculator": "CustomizeOp", "input_stream": ["o"],
               "output_stream": ["b_out"], "operator_options": {}})"),
     -3, "; Check failed: vec_node.size() == 1 wd\n"},
    {"distribution_without_consumers",
     Graph(2, "",
           R"({"name": "wd", "calculator": "DistributionCalculator", "input_stream": ["img"],
               "output_stream": ["o"]})"),
     -3, "; Check failed: vec_node.size() == 1 wd\n"},
    {"distribution_feeding_no_operator",
     Graph(2, "",
           R"({"name": "wd", "calculator": "DistributionCalculator", "input_stream": ["img"],
               "output_stream": ["o"]},
              {"name": "p", "calculator": "Pass", "input_stream": ["o"], "output_stream": ["x"]})"),
     -13, "Only Support CustomizeOp which below after DistributionCalculator"},
    {"per_camera_operator_with_fewer_than_two_groups",
     Graph(2, "",
           R"({"name": "p", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["s"], "operator_options": {}},
              {"name": "q", "calculator": "CustomizeOp", "input_stream": ["s"],
               "output_stream": ["o"], "operator_options": {
               "camera_expand_set": {"expand_cnt": 0}}})"),
     -3, "; Check failed: instance_cnt > 1 q\n"},
    {"copies_without_output_stream",
     Graph(2, "",
           R"({"name": "det", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": [], "operator_options": {}})"),
     -3, "; Check failed: index < output_stream_.size() det has copies but no output_stream\n"},
    {"unknown_sync_policy",
     Graph(2, "",
           R"({"name": "a", "calculator": "Pass", "input_stream": ["img"], "output_stream": ["x"],
               "input_stream_handler": {"input_stream_sync_policy": "sync_some"}})"),
     -3,
     "; node:a invalid input_stream_sync_policy:sync_some, only support "
     "async/sync_set/sync_set_sort/sync_all\n"},
    {"negative_camera_count",
     Graph(-2, "",
           R"({"name": "det", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["d"], "operator_options": {}})"),
     -3, "; node:det instance_cnt:-2 must be positive\n"},
    {"operator_without_instances",
     Graph(0, "",
           R"({"name": "det", "calculator": "CustomizeOp", "input_stream": ["img"],
               "output_stream": ["d"], "operator_options": {}})"),
     -13, "operator_options must have instance_cnt"},
};

class RefusedExpansionTest : public ::testing::TestWithParam<RefusedCase> {};

// Calls the pass directly, without CheckGraphConfig in front, so the refusal has to come from the
// pass itself and as a returned status.
TEST_P(RefusedExpansionTest, IsAStatus) {
  GraphConfig input = GraphFromJson(GetParam().input);
  GraphConfig result;
  qv_test::ScopedPipeLogConfig quiet("PIPE", qv_test::BarePipePrefix(0));
  const Status status = ExpandCalculatorNode(input, CustomizeParam(), result);
  EXPECT_EQ(status.code(), GetParam().code) << status;
  // A message with code -13 has more text around the expected part, as the leading bracket in the
  // first row's piece shows, so it is only searched. The others must match to the last character,
  // final newline included.
  if (GetParam().code == -13) {
    EXPECT_NE(status.message().find(GetParam().message_piece), std::string::npos) << status;
  } else {
    EXPECT_EQ(status.message(), GetParam().message_piece);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedExpansionTest, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return info.param.name;
                         });

// The stream s feeds two grouped operators. g1 comes first and causes distribution_of_s with sizes
// [2, 2], four cameras over two groups. g2 finds that node already there and reads its two
// outputs, so no second distribution is added and its own group_set [3, 1] does not change the
// first one. Each operator still gets its own merge node, since o1 and o2 are separate streams.
TEST(ExpansionGroupsTest, SecondGroupedReaderLeavesTheExistingDistributionAndOthersAlone) {
  GraphConfig input =
      GraphFromJson(Graph(4, "",
                          R"({"name": "src", "calculator": "CustomizeOp", "input_stream": ["img"],
                "output_stream": ["s"], "operator_options": {"support_multicam": true}},
               {"name": "g1", "calculator": "CustomizeOp", "input_stream": ["s"],
                "output_stream": ["o1"], "operator_options": {"support_multicam": true,
                "camera_expand_set": {"expand_cnt": 2}}},
               {"name": "g2", "calculator": "CustomizeOp", "input_stream": ["s"],
                "output_stream": ["o2"], "operator_options": {"support_multicam": true,
                "camera_expand_set": {"expand_cnt": 2, "group_set": [3, 1]}}})"));
  GraphConfig result;
  ASSERT_TRUE(ExpandCalculatorNode(input, CustomizeParam(), result).ok());
  std::vector<std::string> names;
  for (const GraphConfig_Node& node : result.node()) names.push_back(node.name());
  // The fixed positions used below depend on this order: 1 is the distribution node, 4 the copy
  // g1_1 and 7 the copy g2_1.
  EXPECT_EQ(names, (std::vector<std::string>{"src", "distribution_of_s", "merge_of_o1", "g1_0",
                                             "g1_1", "merge_of_o2", "g2_0", "g2_1"}));
  const GraphConfig_Node& split = result.node(1);
  // A [3, 1] here would mean that g2 had overwritten the sizes g1 was expanded with.
  EXPECT_EQ(split.operator_options().camera_expand_set().group_set(), (std::vector<int32_t>{2, 2}));
  // The node appended last before g2 is g1's last copy: it keeps its shape.
  const GraphConfig_Node& g1_1 = result.node(4);
  EXPECT_EQ(g1_1.output_stream(), std::vector<std::string>{"o1_expand_1"});
  // Calculator options and a camera_expand_set belong on the distribution node; finding them here
  // would mean the pass had taken the last node in the list for it.
  EXPECT_FALSE(g1_1.has_calculator_options());
  EXPECT_FALSE(g1_1.operator_options().has_camera_expand_set());
  // g2_1 reads the second output of the shared distribution, just as g1_1 does.
  EXPECT_EQ(result.node(7).input_stream(), std::vector<std::string>{"s_expand_out_1"});
}

// ---- Robustness ----

TEST(ExpansionRobustnessTest, DamagedAndCollidingConfigurationsGiveAStatus) {
  // Names in this document are chosen to collide with generated ones. A node x_0 stands beside a
  // node x, whose first copy would also be called x_0; distribution_of_x and merge_of_w already
  // have the form of inserted nodes; and x_0 is a stream as well. It also combines features that
  // the table spreads over its rows: a custom type, written sync sets, stream infos, output
  // batching, two outputs on one node, and groups with written sizes 2 + 1 for 3 cameras.
  const json valid =
      json::parse(Graph(3, R"(, "exec_mode": "no_thread")",
                        R"({"name": "x_0", "calculator": "CustomizeOp", "input_stream": ["img"],
          "output_stream": ["x"], "operator_options": {"input_name": ["i"],
          "op_category": "sp", "output_name": ["x.o"]}},
         {"name": "distribution_of_x", "calculator": "DistributionCalculator",
          "input_stream": ["x"], "output_stream": ["x_0"]},
         {"name": "x", "calculator": "CustomizeOp", "input_stream": ["x_0", "img"],
          "output_stream": ["y", "z"], "input_stream_info": [{"input_stream": "x_0",
          "back_edge": true}], "operator_options": {"input_name": ["x.o"], "op_category": "sp",
          "support_multicam": true, "type": "ocr"},
          "input_stream_handler": {"options": {
            "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext": {"sync_set": [
              {"input_stream": ["x_0"], "input_name": ["x.o"]}]}}}},
         {"name": "g", "calculator": "CustomizeOp", "input_stream": ["y"],
          "output_stream": ["w"], "operator_options": {"input_name": ["y"], "op_category": "sp",
          "support_multicam": true, "output_batch": true,
          "camera_expand_set": {"expand_cnt": 2, "group_set": [2, 1]}}},
         {"name": "merge_of_w", "calculator": "MergeCalculator", "input_stream": ["w"],
          "output_stream": ["out"]})"));
  const uint32_t seed = 20261213u;  // fixed: a failure repeats on every run
  SCOPED_TRACE("seed " + std::to_string(seed));
  // The standard fixes the output of mt19937, so the same seed gives the same raw numbers on any
  // platform.
  std::mt19937 random(seed);
  // Both log tags are silenced, since hundreds of refused documents could otherwise flood the
  // output.
  qv_test::ScopedPipeLogConfig quiet("PIPE", qv_test::BarePipePrefix(0));
  qv_test::ScopedPipeLogConfig quiet_ai("AI", qv_test::BarePipePrefix(0));
  int expanded = 0;
  for (int round = 0; round < 400; ++round) {
    // Round 0 runs the document undamaged. Every other round mutates the valid document again, not
    // the previous result, so damage does not pile up; the generator is shared by the rounds, so
    // they do not all start from the same random state.
    const json document = round == 0 ? valid : qvpipe_test::MutateDocument(&random, valid);
    GraphConfig input;
    // Parsing and CheckGraphConfig come before the pass, and what they refuse is skipped, so the
    // pass is tried with documents that are damaged yet still get through both.
    if (!input.Initialize(document).ok()) continue;
    if (!CheckGraphConfig(input).ok()) continue;
    CustomizeParam param;
    // Every third round gives the type ocr a custom count from -1 to 3: round 1 gives 0, round 4
    // gives 3, round 7 gives 1, round 10 gives -1 and round 13 gives 2. The pass thus has to
    // answer zero and negative counts as well. The other rounds leave the parameter empty.
    if (round % 3 == 1) param.instance_cnt["ocr"] = round % 5 - 1;
    GraphConfig result;
    // An error status is as good as success here; the point is that the call returns for each
    // document.
    if (ExpandCalculatorNode(input, param, result).ok()) ++expanded;
  }
  // Without this the test would also pass if each document were skipped or refused and nothing had
  // been expanded.
  EXPECT_GT(expanded, 0);
}

}  // namespace multicam_expansion_test
}  // namespace qvpipe
