/*
 * Checks PipeInfo from construction through Initialize, the getters and ResetPipeInfo, plus one
 * direct call on its Impl. Graphs and model maps are built in memory, handed to Initialize and
 * compared with what the getters answer. Calls report 0 or -1, and messages are compared by exact
 * text, so their spacing and spelling count. Where whole logs or counts are compared, the log is
 * cleared first because initialization writes to it too.
 */
#include "business_utils/pipe_info.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "business_utils/pipe_info_impl.h"
#include "pipe_info_fixture.h"
#include "qvai_test_fixture.h"

namespace qvai {
namespace {

using qvai_test::GraphOf;
using qvai_test::InitializedPipeInfo;
using qvai_test::ModelDirMap;
using qvai_test::NodeDesc;
using qvai_test::QvaiLogTest;

using PipeInfoTest = QvaiLogTest;

// Gives the calls one signature: the lambda owns the output argument it passes, so the return code
// is the whole result, and what names the call when an expectation fails.
struct GetterCase {
  const char* what;
  std::function<int(PipeInfo&)> call;
};

// The order matters: MissingPointersAreRefusedByTheirGetters picks entries 1 to 3 by index, so an
// entry inserted before them changes which getters that test covers.
const GetterCase kGetterCases[] = {
    {"GetGraphInfo",
     [](PipeInfo& p) {
       PipeInfo::GraphInfo g;
       return p.GetGraphInfo(&g);
     }},
    {"GetQvpipeUtil",
     [](PipeInfo& p) {
       qvpipe::QvpipeUtil* u;
       return p.GetQvpipeUtil(&u);
     }},
    {"GetGraphOriConfig",
     [](PipeInfo& p) {
       const qvpipe::GraphConfig* c;
       return p.GetGraphOriConfig(&c);
     }},
    {"GetQvpipeHandle",
     [](PipeInfo& p) {
       qvpipe::QvPipe* h;
       return p.GetQvpipeHandle(&h);
     }},
    {"GetOpList",
     [](PipeInfo& p) {
       // Starts non-empty because GetOpList also returns -1 for a list that is still empty at the
       // end; with x in it, -1 has to come from the initialization check.
       std::vector<std::string> ops{"x"};
       return p.GetOpList(&ops);
     }},
    {"GetModelDir",
     [](PipeInfo& p) {
       std::string d;
       return p.GetModelDir("t", &d);
     }},
    {"GetBusinessOpInfo",
     [](PipeInfo& p) {
       std::array<std::string, 4> b;
       return p.GetBusinessOpInfo(&b);
     }},
    {"GetOpInfo",
     [](PipeInfo& p) {
       PipeInfo::OpInfo i;
       return p.GetOpInfo("op", &i);
     }},
    {"ResetPipeInfo",
     [](PipeInfo& p) {
       // Type 1 with null data is refused even after Initialize, so a real string is passed to
       // leave the missing initialization as the reason for -1.
       return p.ResetPipeInfo({"/base", 1});
     }},
};

TEST_F(PipeInfoTest, EveryGetterFailsBeforeInitialize) {
  PipeInfo info;
  for (const GetterCase& c : kGetterCases) {
    log().Clear();
    EXPECT_EQ(c.call(info), -1) << c.what;
    // Two records are expected per call, the reason and then the return code. The whole log is
    // compared, so an additional message fails too.
    EXPECT_EQ(log().Texts(), (std::vector<std::string>{" pipe_info should be inited first!\n",
                                                       " ERROR ret: -1\n"}))
        << c.what;
  }
}

// The second call gets complete parameters with a different graph, so its -1 comes from the
// earlier initialization, and the operator list must still be that of the first graph.
TEST_F(PipeInfoTest, ASecondInitializeFailsAndChangesNothing) {
  const qvpipe::GraphConfig first = GraphOf({{"a", "ta"}});
  const ModelDirMap models{{"ta", "/m/model/ta"}};
  std::shared_ptr<PipeInfo> info = InitializedPipeInfo(first, models);
  const qvpipe::GraphConfig second = GraphOf({{"b", "tb"}});
  PipeInfo::InitParam param;
  param.graph_config = &second;
  param.ori_graph_config = &second;
  param.model_dir_map = &models;
  log().Clear();
  EXPECT_EQ(info->Initialize(param), -1);
  EXPECT_EQ(log().Texts(),
            (std::vector<std::string>{" pipe_info has been inited! this init fail!\n",
                                      " ERROR ret: -1\n"}));
  std::vector<std::string> ops;
  EXPECT_EQ(info->GetOpList(&ops), 0);
  EXPECT_EQ(ops, std::vector<std::string>{"a"});
}

TEST_F(PipeInfoTest, TheConfigurationsAndTheMapAreCopies) {
  // The graphs differ in size so that the checks can tell them apart: the operator list gives just
  // a, while node 1 with type tb exists in the file graph alone.
  qvpipe::GraphConfig running = GraphOf({{"a", "ta", true, {0}}});
  qvpipe::GraphConfig file = GraphOf({{"a", "ta"}, {"b", "tb"}});
  ModelDirMap models{{"ta", "/m/model/ta"}};
  std::shared_ptr<PipeInfo> info = InitializedPipeInfo(running, models, nullptr, &file);
  // The callers change everything afterwards, node options included.
  running.set_graph_name("changed");
  running.set_max_camera_count(9);
  running.mutable_node(0)->set_name("renamed");
  running.mutable_node(0)->mutable_operator_options()->set_type("tz");
  running.mutable_node(0)->mutable_operator_options()->mutable_camera_id_set()->add_id(1);
  file.mutable_node(1)->mutable_operator_options()->set_type("tz");
  models["ta"] = "/changed";
  models["tz"] = "/z";

  PipeInfo::GraphInfo graph;
  EXPECT_EQ(info->GetGraphInfo(&graph), 0);
  EXPECT_EQ(graph.graph_name, "graph");
  EXPECT_EQ(graph.max_camera_count, 2);
  std::vector<std::string> ops;
  EXPECT_EQ(info->GetOpList(&ops), 0);
  EXPECT_EQ(ops, std::vector<std::string>{"a"});
  PipeInfo::OpInfo op;
  ASSERT_EQ(info->GetOpInfo("a", &op), 0);
  EXPECT_EQ(op.op_type, "ta");
  EXPECT_EQ(op.camera_ids, std::vector<int32_t>{0});
  std::string dir;
  EXPECT_EQ(info->GetModelDir("ta", &dir), 0);
  EXPECT_EQ(dir, "/m/model/ta");
  EXPECT_EQ(info->GetModelDir("tz", &dir), -1);
  const qvpipe::GraphConfig* kept = nullptr;
  ASSERT_EQ(info->GetGraphOriConfig(&kept), 0);
  // The address shows that the getter hands out a pointer to a copy, and the type of node 1 that
  // the nested options were copied as well.
  EXPECT_NE(kept, &file);
  EXPECT_EQ(kept->node(1).operator_options().type(), "tb");
}

TEST_F(PipeInfoTest, MissingPointersAreRefusedByTheirGetters) {
  const qvpipe::GraphConfig graph = GraphOf({{"a", "ta"}});
  const ModelDirMap models;
  auto info = std::make_shared<PipeInfo>();
  PipeInfo::InitParam param;
  param.graph_config = &graph;
  param.model_dir_map = &models;
  ASSERT_EQ(info->Initialize(param), 0);
  // These are GetQvpipeUtil, GetGraphOriConfig and GetQvpipeHandle. Initialize succeeded without
  // their pointers, so the absence surfaces here, with the same qvpipe_util text for the three of
  // them.
  for (const GetterCase& c : {kGetterCases[1], kGetterCases[2], kGetterCases[3]}) {
    log().Clear();
    EXPECT_EQ(c.call(*info), -1) << c.what;
    EXPECT_EQ(log().Texts(),
              (std::vector<std::string>{" pipe_info check init success!\n",
                                        " qvpipe_util is nullptr!! please init pipe_info!\n"}))
        << c.what;
  }
}

// A failed Initialize must leave the object refusing requests, as GetOpList shows.
TEST_F(PipeInfoTest, WithoutARunningConfigurationInitializeFails) {
  PipeInfo info;
  EXPECT_EQ(info.Initialize(PipeInfo::InitParam()), -1);
  std::vector<std::string> ops;
  EXPECT_EQ(info.GetOpList(&ops), -1);
}

// Operator nodes become records found by node name. The graph covers a repeated name, a node with
// another calculator, types without a directory and a node without operator options. A missing
// directory is logged and leaves model_dir empty, but the lookup still succeeds.
TEST_F(PipeInfoTest, OperatorRecordsComeFromTheOperatorNodes) {
  qvpipe::GraphConfig graph = GraphOf({{"det", "t_det", true, {1, 0}},
                                       {"plain", "", false, {}, "PassThrough"},
                                       {"a_tarn_sp_1", "t_sp", true},
                                       {"det", "t_other"},
                                       {"nodir", "t_nodir"}});
  qvpipe::OperatorOptions* det = graph.mutable_node(0)->mutable_operator_options();
  det->set_op_conf_file("det.json");
  det->set_op_category("od");
  det->set_frame_size(5);
  // With frame_size 5 and min_frame_size 2 the record reports 5 for both frame_size and
  // max_frame_size.
  det->set_min_frame_size(2);
  det->set_inout_different(true);
  det->set_bypass(true);
  // GraphOf made nodes 0 to 4, so the added node has index 5, which the next line relies on.
  graph.add_node()->set_name("bare");
  graph.mutable_node(5)->set_calculator("CustomizeOp");  // no operator options
  const ModelDirMap models{{"t_det", "/m/model/det"}, {"t_sp", "/m/model/sp"}};
  std::shared_ptr<PipeInfo> info = InitializedPipeInfo(graph, models);
  EXPECT_TRUE(Logged(" Can't find model dir of op_name: nodir\n")) << log().AllText();
  EXPECT_TRUE(Logged(" Can't find model dir of op_name: bare\n"));

  // Reused for the following lookups, so a field left unwritten could still show a value from det,
  // such as frame_size 5 where bare must give 1.
  PipeInfo::OpInfo op;
  ASSERT_EQ(info->GetOpInfo("det", &op), 0);
  EXPECT_EQ(op.op_name, "det");
  EXPECT_EQ(op.op_type, "t_det");  // the first node of the name stays
  EXPECT_EQ(op.op_conf_file, "det.json");
  EXPECT_EQ(op.op_category, "od");
  EXPECT_EQ(op.model_dir, "/m/model/det");
  EXPECT_TRUE(op.support_multicam);
  EXPECT_EQ(op.camera_ids, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(op.device_id, 0);
  EXPECT_EQ(op.frame_size, 5);
  EXPECT_EQ(op.max_frame_size, 5);
  EXPECT_TRUE(op.inout_different);
  EXPECT_TRUE(op.bypass);

  ASSERT_EQ(info->GetOpInfo("a_tarn_sp_1", &op), 0);
  // The node was described with the same true as det, but without camera ids, and its record
  // reports no multi-camera support.
  EXPECT_FALSE(op.support_multicam);
  ASSERT_EQ(info->GetOpInfo("nodir", &op), 0);
  EXPECT_EQ(op.model_dir, "");
  ASSERT_EQ(info->GetOpInfo("bare", &op), 0);
  EXPECT_EQ(op.op_type, "");
  EXPECT_FALSE(op.support_multicam);
  EXPECT_TRUE(op.camera_ids.empty());
  EXPECT_EQ(op.frame_size, 1);
  EXPECT_EQ(op.max_frame_size, 1);
  EXPECT_FALSE(op.inout_different || op.bypass);

  log().Clear();
  EXPECT_EQ(info->GetOpInfo("plain", &op), -1);
  EXPECT_TRUE(Logged(" Can not find OpInfo by this op_name  plain\n")) << log().AllText();
}

// Names go behind what the list already holds, in node order rather than sorted: b comes before a,
// and x is skipped for its calculator.
TEST_F(PipeInfoTest, TheOperatorListIsAppendedInNodeOrder) {
  std::shared_ptr<PipeInfo> info =
      InitializedPipeInfo(GraphOf({{"b", "t"}, {"x", "", false, {}, "Other"}, {"a", "t"}}), {});
  std::vector<std::string> ops{"kept"};
  log().Clear();
  EXPECT_EQ(info->GetOpList(&ops), 0);
  EXPECT_EQ(ops, (std::vector<std::string>{"kept", "b", "a"}));
  EXPECT_EQ(log().Texts(), (std::vector<std::string>{" pipe_info check init success!\n",
                                                     " op_name:   b\n", " op_name:   a\n"}));

  std::shared_ptr<PipeInfo> empty =
      InitializedPipeInfo(GraphOf({{"x", "", false, {}, "Other"}}), {});
  std::vector<std::string> none;
  log().Clear();
  EXPECT_EQ(empty->GetOpList(&none), -1);
  EXPECT_TRUE(Logged(" graph have no op info!\n"));
  // The result depends on the list after the call, not on what the graph added: an empty list
  // gives -1, one that already held an entry gives 0.
  std::vector<std::string> some{"kept"};
  EXPECT_EQ(empty->GetOpList(&some), 0);
}

TEST_F(PipeInfoTest, AModelTypeWithoutDirectoryLeavesTheOutputAlone) {
  std::shared_ptr<PipeInfo> info = InitializedPipeInfo(GraphOf({{"a", "t"}}), {{"t", "/d"}});
  std::string dir = "unchanged";
  log().Clear();
  EXPECT_EQ(info->GetModelDir("u", &dir), -1);
  EXPECT_EQ(dir, "unchanged");
  EXPECT_TRUE(Logged(" Can't find model/conf dir of op_type: u\n"));
}

// The slots are operator name, type, configuration file and model directory. The directory is
// looked up in the model map by the business type, here biz_type giving /m/model/biz.
TEST_F(PipeInfoTest, BusinessOperatorInformationFromTheGraph) {
  qvpipe::GraphConfig described = GraphOf({{"a", "t"}});
  described.mutable_business_op_info()->set_business_op_type("biz_type");
  described.mutable_business_op_info()->set_business_op_conf_file("biz.json");
  std::shared_ptr<PipeInfo> info = InitializedPipeInfo(described, {{"biz_type", "/m/model/biz"}});
  std::array<std::string, 4> out;
  log().Clear();
  EXPECT_EQ(info->GetBusinessOpInfo(&out), 0);
  EXPECT_EQ(out, (std::array<std::string, 4>{"Business", "biz_type", "biz.json", "/m/model/biz"}));
  EXPECT_FALSE(Logged(" Not set conf dir of business_op_name: Business  in graph.proto\n"));

  std::shared_ptr<PipeInfo> bare = InitializedPipeInfo(GraphOf({{"a", "t"}}), {{"t", "/d"}});
  // Without business_op_info the name is still written, but type and file keep what the caller
  // had, so a reused array can carry earlier values although the call returns 0.
  std::array<std::string, 4> kept{"x", "old type", "old file", ""};
  log().Clear();
  EXPECT_EQ(bare->GetBusinessOpInfo(&kept), 0);
  EXPECT_EQ(kept, (std::array<std::string, 4>{"Business", "old type", "old file", ""}));
  EXPECT_TRUE(Logged(" business_op_name: Business has not business_op_info\n")) << log().AllText();
  EXPECT_TRUE(Logged(" Not set conf dir of business_op_name: Business  in graph.proto\n"));
}

struct GraphInfoCase {
  int32_t max_camera_count;
  int32_t async_depth;
  int result;
  const char* error;
};

TEST_F(PipeInfoTest, GraphInformationNeedsPositiveCountAndDepth) {
  const GraphInfoCase cases[] = {
      {2, 4, 0, nullptr},
      {2, 0, -1,
       " graph_info get error graph_info.async_depth: 0   please check proto version or "
       "graph.proto set\n"},
      {2, -3, -1,
       " graph_info get error graph_info.async_depth: -3   please check proto version or "
       "graph.proto set\n"},
      {0, 4, -1,
       " graph_info get error graph_info.max_camera_count: 0   please check proto version or "
       "graph.proto set\n"},
  };
  for (const GraphInfoCase& c : cases) {
    qvpipe::GraphConfig graph = GraphOf({{"a", "t"}}, c.max_camera_count, c.async_depth);
    graph.set_alg_conf_file("conf.json");
    std::shared_ptr<PipeInfo> info = InitializedPipeInfo(graph, {});
    PipeInfo::GraphInfo out;
    log().Clear();
    EXPECT_EQ(info->GetGraphInfo(&out), c.result) << c.max_camera_count << " " << c.async_depth;
    // Checked for failing cases too: the output carries the rejected values, such as depth -3, so
    // the return code has to tell whether they are usable.
    EXPECT_EQ(out.max_camera_count, c.max_camera_count);
    EXPECT_EQ(out.async_depth, c.async_depth);
    EXPECT_EQ(out.graph_name, "graph");
    EXPECT_EQ(out.alg_conf_file, "conf.json");
    if (c.error != nullptr) {
      EXPECT_TRUE(Logged(c.error)) << log().AllText();
    }
  }
}

struct RebaseCase {
  const char* dir;
  const char* base;
  const char* rebased;
};

// The path is kept from its last model part on and the new base put in front: /a/model/b/model/c
// with /z gives /z/model/c. A path without that part is appended whole and without a separator, so
// cfg/x with /data gives /datacfg/x.
TEST_F(PipeInfoTest, ModelDirectoriesAreRebasedAtTheirLastModelPart) {
  const RebaseCase cases[] = {
      {"/x/model/t", "/y", "/y/model/t"},
      {"/a/model/b/model/c", "/z", "/z/model/c"},
      {"cfg/x", "/data", "/datacfg/x"},
  };
  for (const RebaseCase& c : cases) {
    std::shared_ptr<PipeInfo> info =
        InitializedPipeInfo(GraphOf({{"a", "t"}, {"b", "t"}, {"c", "u"}}), {{"t", c.dir}});
    log().Clear();
    EXPECT_EQ(info->ResetPipeInfo({c.base, PipeInfo::kResetModelDir}), 0);
    EXPECT_TRUE(Logged(" model_dir change to  " + std::string(c.base) + "  success !\n"));
    std::string dir;
    EXPECT_EQ(info->GetModelDir("t", &dir), 0);
    EXPECT_EQ(dir, c.rebased);
    PipeInfo::OpInfo op;
    // The map's answer and the records of both operators sharing the type have to change together,
    // or GetModelDir and GetOpInfo would disagree.
    for (const char* name : {"a", "b"}) {
      ASSERT_EQ(info->GetOpInfo(name, &op), 0);
      EXPECT_EQ(op.model_dir, c.rebased) << name;
    }
    ASSERT_EQ(info->GetOpInfo("c", &op), 0);
    EXPECT_EQ(op.model_dir, "");
  }
}

// Operators of type T take one entry each: t3 gets c1.json and device 1; t1 gets device 2 but
// keeps its own file because the entry's is empty; t2 finds none left, so it keeps t2.json and
// device 0 and a miss is logged. Sorting by name would have served t1 first.
TEST_F(PipeInfoTest, ExpansionEntriesGoToTheOperatorsOfTheirTypeInNodeOrderOnce) {
  qvpipe::GraphConfig graph = GraphOf({{"t3", "T"}, {"o", "U"}, {"t1", "T"}, {"t2", "T"}});
  // These are the T nodes. Files named after their nodes let a kept file be told from a replaced
  // one.
  for (int index : {0, 2, 3}) {
    graph.mutable_node(index)->mutable_operator_options()->set_op_conf_file(
        graph.node(index).name() + ".json");
  }
  std::shared_ptr<PipeInfo> info = InitializedPipeInfo(graph, {});
  const std::vector<ExpandInfo> entries = {{"T", 3, {{0, "c1.json", 1}, {1, "", 2}}}};
  log().Clear();
  EXPECT_EQ(info->ResetPipeInfo({&entries, PipeInfo::kResetExpand}), 0);
  EXPECT_EQ(LogCount(" expand_node info miss!\n"), 1);

  struct Expected {
    const char* name;
    const char* conf;
    int32_t device;
  };
  const Expected expected[] = {{"t3", "c1.json", 1}, {"t1", "t1.json", 2}, {"t2", "t2.json", 0}};
  auto check = [&] {
    for (const Expected& e : expected) {
      PipeInfo::OpInfo op;
      ASSERT_EQ(info->GetOpInfo(e.name, &op), 0);
      EXPECT_EQ(op.op_conf_file, e.conf) << e.name;
      EXPECT_EQ(op.device_id, e.device) << e.name;
    }
  };
  check();
  // A later call hands nothing out again: the entries of T are spent.
  const std::vector<ExpandInfo> more = {{"T", 1, {{0, "again.json", 5}}}};
  log().Clear();
  EXPECT_EQ(info->ResetPipeInfo({&more, PipeInfo::kResetExpand}), 0);
  // The log was cleared, so the 6 belongs to the second call alone. It returns 0, yet neither
  // again.json nor device 5 may reach an operator.
  EXPECT_EQ(LogCount(" expand_node info miss!\n"), 6);
  check();
}

// An unknown reset type succeeds without effect, while types 1 and 2 need data and refuse a null
// pointer.
TEST_F(PipeInfoTest, OtherResetTypesChangeNothing) {
  std::shared_ptr<PipeInfo> info =
      InitializedPipeInfo(GraphOf({{"a", "t"}}), {{"t", "/m/model/t"}});
  log().Clear();
  EXPECT_EQ(info->ResetPipeInfo({"/y", 3}), 0);
  EXPECT_EQ(log().Texts(), std::vector<std::string>{" pipe_info check init success!\n"});
  std::string dir;
  EXPECT_EQ(info->GetModelDir("t", &dir), 0);
  EXPECT_EQ(dir, "/m/model/t");
  for (int32_t type : {1, 2}) {
    EXPECT_EQ(info->ResetPipeInfo({nullptr, type}), -1) << type;
  }

  // The type 3 reset above does not log the message of ResetOpInfo for unknown types, so the Impl
  // is called directly. That works without initialization and returns 0 despite the message.
  PipeInfo::Impl impl;
  log().Clear();
  EXPECT_EQ(impl.ResetOpInfo(7), 0);
  EXPECT_EQ(log().Texts(), std::vector<std::string>{" Invalid reset_opinfo_type: 7\n"});
}

}  // namespace
}  // namespace qvai
