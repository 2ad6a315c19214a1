#include "distribute/distribute.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "distribute_fixture.h"
#include "qvai.h"
#include "qvai_solution_modules.h"
#include "qvivs_vds.h"
#include "records/qvpipe_depend_version.h"
#include "solution_modules.h"

namespace {

using dist_test::At;
using dist_test::BusinessMemCounts;
using dist_test::DistributeTest;
using dist_test::OpDesc;
using qvai::Business_Integration;

// The dependency list the operator's static information gives.
std::vector<std::pair<uint32_t, uint32_t>> ListedDependencies(const void* record) {
  // The record is read by byte offset: the entry pointer sits at 16 and the entry count at 24, the
  // same offsets that ExpectDependRecord checks.
  const auto* bytes = static_cast<const unsigned char*>(record);
  const auto* entries = static_cast<const qvpipe_depend_entry_tag*>(dist_test::SlotAt(bytes, 16));
  std::vector<std::pair<uint32_t, uint32_t>> listed;
  // A null list gives an empty result before the count is looked at, so a record with a count but
  // no entries is never dereferenced.
  if (entries == nullptr) return listed;
  const int32_t count = At<int32_t>(bytes, 24);
  for (int i = 0; i < count; ++i) listed.emplace_back(entries[i].header_id, entries[i].version);
  return listed;
}
// Reads the list afresh from the registry, to serve as the reference for records obtained by other
// routes. The lookup is checked with EXPECT because gtest's ASSERT macros need a function
// returning void. The zeroed record yields an empty list if a failed lookup leaves it untouched.
std::vector<std::pair<uint32_t, uint32_t>> StaticDependencies() {
  qvai::BusinessStaticInfo info;
  std::memset(&info, 0, sizeof(info));
  EXPECT_TRUE(qvai::GetBusinessStaticInfoByName("Business_Integration", &info).ok());
  return ListedDependencies(&info.depend_version);
}

// Checks the four words of a dependency record: its header id, its version,
// the entry list (the one the static information gives, each header once)
// and the count.
void ExpectDependRecord(const unsigned char* record) {
  EXPECT_EQ(At<uint32_t>(record, 8), 8u);
  EXPECT_EQ(At<uint32_t>(record, 12), 0x12000000u);
  EXPECT_EQ(At<int32_t>(record, 24), 26);
  // ASSERT leaves only this helper, so a calling test carries on with its remaining checks after a
  // null list.
  ASSERT_NE(dist_test::SlotAt(record, 16), nullptr);
  const std::vector<std::pair<uint32_t, uint32_t>> listed = ListedDependencies(record);
  EXPECT_EQ(listed, StaticDependencies());
  // Comparing with the static list cannot reveal a header doubled in both, so uniqueness is
  // checked separately: insert reports false in its second member when the id is already in the
  // set.
  std::set<uint32_t> headers;
  for (const auto& entry : listed) {
    EXPECT_TRUE(headers.insert(entry.first).second) << "header " << entry.first << " twice";
  }
}

// Creates and destroys a handle of graph "dist" in the pipelines file at
// `path` with `modules` standing as the solution; returns creation's code.
int CreateAndDestroyWithSolution(qvai::SolutionModulesFn modules, const std::string& path) {
  // The modules must be registered before QVAI_Create, which looks up the operators of the graph
  // among them.
  qvai::RegisterSolutionModules(modules);
  qvai_create_tag create;
  // Zeroing leaves the members not set here null or 0 instead of stack garbage.
  std::memset(&create, 0, sizeof(create));
  create.pipeline_file = path.c_str();
  create.graph_name = "dist";
  qvai_interface_tag* table = nullptr;
  const int created = QVAI_Create(&table, &create);
  // Destruction depends on the handle and not on the returned code, so a handle handed out
  // together with an error is still given back.
  if (table != nullptr) {
    EXPECT_EQ(QVAI_Destroy(table), 0);
  }
  // The registration outlives the handle, so it is cleared here, after the destroy, to keep this
  // solution out of later tests in the same process.
  qvai::RegisterSolutionModules(nullptr);
  return created;
}

// Looks the operator up in two separate registries under one name: the first makes an instance,
// the second fills its static information. The cast proves the concrete type, and the members then
// show the state before any CreateV2: device -2, depth 0 and null handles.
TEST(BusinessIntegrationLoadTest, BothRegistriesKnowTheOperatorByName) {
  auto made = qvai::CreateBusinessOpByName("Business_Integration");
  ASSERT_TRUE(made.ok()) << made.status().ToString();
  auto* op = dynamic_cast<Business_Integration*>(made->get());
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->device_id_, -2);
  EXPECT_EQ(op->async_depth_, 0);
  EXPECT_EQ(op->cali_ptr_, nullptr);
  EXPECT_EQ(op->mem_hndl_, nullptr);

  qvai::BusinessStaticInfo info;
  std::memset(&info, 0, sizeof(info));
  auto result = qvai::GetBusinessStaticInfoByName("Business_Integration", &info);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 0);
  EXPECT_EQ(info.business_version, 0x12000000u);
  EXPECT_EQ(info.qvpipe_version, 0x09000000u);
  EXPECT_EQ(info.version_number, 0);
  // The dependency record is embedded in the static information, so its address can be checked
  // like a record returned by a request.
  ExpectDependRecord(reinterpret_cast<const unsigned char*>(&info.depend_version));
}

// Two routes lead to the same dependency record: control command 18 and information type 1.
// Information type 4 gives a bare version word. Other numbers succeed without writing, which is
// shown by comparing the whole buffer with a known pattern.
TEST(BusinessIntegrationLoadTest, InformationRequestsFillOnlyWhatTheirTypeNames) {
  Business_Integration op;
  std::vector<qvai::BusinessOpOption::OpCtrl> controls;

  // The alignment matters because the record holds a pointer at offset 16.
  alignas(8) unsigned char record[128] = {};
  ASSERT_TRUE(op.PostControl(controls, 18, record).ok());
  ExpectDependRecord(record);

  alignas(8) unsigned char untouched[128];
  // A nonzero pattern exposes writes of zeros too, which a zeroed buffer would hide.
  std::memset(untouched, 0xAB, sizeof(untouched));
  alignas(8) unsigned char probe[128];
  // 17 and 19 are the direct neighbours of the answered command 18, so an off-by-one in the
  // command test would show here.
  for (int cmd : {1, 4, 17, 19}) {
    std::memcpy(probe, untouched, sizeof(probe));
    ASSERT_TRUE(op.PostControl(controls, cmd, probe).ok());
    EXPECT_EQ(std::memcmp(probe, untouched, sizeof(probe)), 0) << "command " << cmd;
  }

  alignas(8) unsigned char info[128] = {};
  ASSERT_TRUE(op.GetBusinessInfo(1, info).ok());
  ExpectDependRecord(info);

  std::memcpy(probe, untouched, sizeof(probe));
  ASSERT_TRUE(op.GetBusinessInfo(4, probe).ok());
  EXPECT_EQ(At<uint32_t>(probe, 0), 0x09000000u);
  // Type 4 writes exactly four bytes; the other 124 must still hold the pattern.
  EXPECT_EQ(std::memcmp(probe + 4, untouched + 4, sizeof(probe) - 4), 0);

  for (int type : {3, 5}) {
    std::memcpy(probe, untouched, sizeof(probe));
    ASSERT_TRUE(op.GetBusinessInfo(type, probe).ok());
    EXPECT_EQ(std::memcmp(probe, untouched, sizeof(probe)), 0) << "type " << type;
  }
  // A null destination is refused with -3 for a type that would otherwise be filled.
  EXPECT_EQ(op.GetBusinessInfo(1, nullptr).code(), -3);
  EXPECT_TRUE(op.GetPostProcessCbMap().empty());
}

// Runs a full creation with three operators, 3 cameras and a depth of 5, and checks what each step
// left in the operator. Only T_det is given a module, so the module map ends with one entry
// although there are two types.
TEST_F(DistributeTest, CreationLearnsTheGraphAndMakesTheMemoryHandle) {
  // A lambda without captures converts to a plain function pointer, so its address can later prove
  // that this very table was taken over.
  int32_t (*const init)() = [] { return int32_t{0}; };
  qvpipe::OperatorFunc table{};
  table.init = init;
  const std::vector<OpDesc> ops = {{"det_a", "T_det", "od", nullptr, true},
                                   {"det_b", "T_det", "od"},
                                   {"rec", "T_rec", "oc", nullptr, false, {1}}};
  op_ = std::make_unique<Business_Integration>();
  pipe_info_ = PipeInfoOf(ops, 3, 5);
  qvai::BusinessOpCreate create;
  create.pipe_info = pipe_info_;
  create.op_func_map = {{"T_det", table}};
  // The list starts with one element so that finding it empty afterwards proves that CreateV2
  // cleared it.
  std::vector<qvai::BusinessOpOption> options(1);
  bool use_options = false;

  ASSERT_TRUE(op_->CreateV2(create, options, use_options).ok());
  EXPECT_TRUE(use_options);
  EXPECT_TRUE(options.empty());
  EXPECT_EQ(op_->op_list_, (std::vector<std::string>{"det_a", "det_b", "rec"}));
  EXPECT_EQ(op_->graph_info_.max_camera_count, 3);
  EXPECT_EQ(op_->graph_info_.async_depth, 5);
  EXPECT_EQ(op_->async_depth_, 5);
  // det_a and det_b share a type, so three operators collapse into two types.
  EXPECT_EQ(op_->op_types_, (std::set<std::string>{"T_det", "T_rec"}));
  ASSERT_EQ(op_->op_info_map_.size(), 3u);
  EXPECT_EQ(op_->op_info_map_.at("rec").op_category, "oc");
  EXPECT_EQ(op_->op_info_map_.at("rec").camera_ids, std::vector<int32_t>{1});
  EXPECT_TRUE(op_->op_info_map_.at("det_a").support_multicam);
  EXPECT_EQ(op_->pipe_info_, pipe_info_);
  ASSERT_NE(op_->business_utils_, nullptr);
  // The lookup needs both type and camera: rec is bound to camera 1 and is found for that camera.
  EXPECT_EQ(op_->business_utils_->GetOpNameByOpType("T_rec", 1), "rec");
  ASSERT_EQ(op_->module_map_.size(), 1u);
  EXPECT_EQ(op_->module_map_.at("T_det").init, init);
  EXPECT_NE(op_->mem_hndl_, nullptr);
  EXPECT_TRUE(BusinessMemCounts().found);
  EXPECT_TRUE(Logged(" CreateV2 Business_Integration Ok!\n")) << log().AllText();
}

// The frame depth sizes every operator's pool when the operator is made
// (at a camera's first picture): one past its bound fails the creation,
// naming the member, and nothing of the depth is taken.
TEST_F(DistributeTest, AFrameDepthPastItsBoundFailsCreationNamingTheMember) {
  struct Case {
    int32_t depth;
    const char* refusal;  // null: created
  };
  // The cases straddle the bound: 1 and the maximum itself are accepted, one more is refused. The
  // message for maximum plus one reads 65, so the bound is 64. INT32_MAX checks that the largest
  // value is reported unchanged.
  const Case cases[] = {{1, nullptr},
                        {QVIVS_VDS_ASYNC_DEPTH_MAX, nullptr},
                        {QVIVS_VDS_ASYNC_DEPTH_MAX + 1, "value above 64: 65 key:async_depth"},
                        {100000, "value above 64: 100000 key:async_depth"},
                        {INT32_MAX, "value above 64: 2147483647 key:async_depth"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    // Clearing per case keeps a success line of an earlier case from upsetting the check that a
    // refused creation logs none.
    log().Clear();
    const qvpipe::Status status = Create({{"a", "T_a", "od", nullptr, true}}, 31, c.depth);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(status.ok()) << status.ToString();
      EXPECT_EQ(op_->async_depth_, c.depth);
      EXPECT_TRUE(op_->Destroy().ok());
      continue;
    }
    EXPECT_EQ(status.code(), -3);
    EXPECT_EQ(status.message(), c.refusal);
    EXPECT_TRUE(Logged(" " + std::string(c.refusal) + "\n")) << log().AllText();
    // The depth and the memory handle keep their initial values, so the refusal comes before
    // either is set.
    EXPECT_EQ(op_->async_depth_, 0);
    EXPECT_EQ(op_->mem_hndl_, nullptr);
    EXPECT_FALSE(Logged(" CreateV2 Business_Integration Ok!\n"));
  }
}

// Each failing step stops creation with Unknown and the lower layer's code;
// the steps before it stay done.
TEST_F(DistributeTest, AFailingStepOfCreationStopsThereWithItsCode) {
  // One failing creation and how far it should have come. The last three members tell the stopping
  // points apart, since the status is the same in each case.
  struct Case {
    const char* what;
    std::vector<OpDesc> ops;
    int32_t depth;
    bool remove_conf;
    size_t listed;    // operator names read before the failure
    int32_t learned;  // async depth taken over
    bool utilities;   // the business utilities were made
  };
  // The rows show the order of the steps: names are read first, then the depth, then the utilities
  // are made and given the node configuration. Without a depth, one name is listed but 0 is
  // learned; without the configuration file, depth 4 is already taken and the utilities exist.
  const std::vector<Case> cases = {
      {"no operator node", {}, 4, false, 0, 0, false},
      {"no frame depth", {{"a", "T_a", "od"}}, 0, false, 1, 0, false},
      {"no node configuration", {{"a", "T_a", "od"}}, 4, true, 1, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log().Clear();
    op_ = std::make_unique<Business_Integration>();
    // The node file is read when the utilities are handed the information.
    pipe_info_ = PipeInfoOf(c.ops, 2, c.depth);
    // The file has to disappear before CreateV2 runs, because that is where it is read.
    if (c.remove_conf) std::remove((ConfDir() + "/alg_conf.json").c_str());
    qvai::BusinessOpCreate create;
    create.pipe_info = pipe_info_;
    // A module is offered on purpose, so an empty module map afterwards shows that creation
    // stopped before taking modules over.
    create.op_func_map = {{"T_a", qvpipe::OperatorFunc{}}};
    std::vector<qvai::BusinessOpOption> options;
    bool use_options = false;
    const qvpipe::Status status = op_->CreateV2(create, options, use_options);
    EXPECT_EQ(status.code(), -2);
    EXPECT_EQ(status.message(), "ret:-1");
    EXPECT_TRUE(Logged(" ERROR\n")) << log().AllText();
    // The flag is raised even when creation fails, so it says nothing about success.
    EXPECT_TRUE(use_options);
    EXPECT_EQ(op_->op_list_.size(), c.listed);
    EXPECT_EQ(op_->async_depth_, c.learned);
    EXPECT_EQ(op_->business_utils_ != nullptr, c.utilities);
    EXPECT_TRUE(op_->module_map_.empty());
    EXPECT_EQ(op_->mem_hndl_, nullptr);
    EXPECT_FALSE(Logged(" CreateV2 Business_Integration Ok!\n"));
  }
}

// Replaces the function that makes the memory handle with one that notes its parameters and fails,
// which reaches the last step of creation without a real shortage.
TEST_F(DistributeTest, AMemoryHandleThatCannotBeMadeFailsCreation) {
  op_ = std::make_unique<Business_Integration>();
  std::string name;
  // Both start at -1, a value not expected from the call, so the later 1 and 0 also prove that the
  // replacement ran.
  int debug = -1;
  int type = -1;
  // The lambda writes to locals by reference, so they must stay alive until CreateV2 has returned.
  op_->SetMemCreateForTest(
      [&](qvivs_sdk_utils_mem_hdl* handle, const qvivs_sdk_utils_mem_create_s* param) {
        name = param->name;
        debug = param->debug;
        type = param->memType;
        *handle = nullptr;
        return -1;
      });
  pipe_info_ = PipeInfoOf({{"a", "T_a", "od"}});
  qvai::BusinessOpCreate create;
  create.pipe_info = pipe_info_;
  std::vector<qvai::BusinessOpOption> options;
  bool use_options = false;
  const qvpipe::Status status = op_->CreateV2(create, options, use_options);
  EXPECT_EQ(status.code(), -13);
  // The text is that of a failed equality check: the expected 0, the variable name ret, then the
  // value the replacement returned.
  EXPECT_EQ(status.message(), "Check failed: (0)==(ret) -1");
  EXPECT_EQ(name, "Business_Integration");
  EXPECT_EQ(debug, 1);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(op_->mem_hndl_, nullptr);
  EXPECT_FALSE(Logged(" CreateV2 Business_Integration Ok!\n"));
}

// The block carries a single user pointer for two callbacks, so that pointer must end up beside
// both of them.
TEST(BusinessIntegrationLoadTest, ReleaseCallbacksComeFromTheirWords) {
  // The two bodies return different numbers, which keeps them distinct functions with distinct
  // addresses even under a linker that merges identical code. Swapped callbacks would therefore be
  // noticed.
  qvai_release_items_cb pictures = [](void*, void**, int) { return 1; };
  qvai_release_items_cb data = [](void*, void**, int) { return 2; };
  int user = 0;
  qvai_callback_block_tag block;
  std::memset(&block, 0, sizeof(block));
  block.release_frame = pictures;
  block.user_data = &user;
  block.release_data = data;
  Business_Integration op;
  ASSERT_TRUE(op.RegReleaseCallBack(block).ok());
  EXPECT_EQ(op.release_pic_cb_, pictures);
  EXPECT_EQ(op.release_pic_user_, &user);
  EXPECT_EQ(op.release_data_cb_, data);
  EXPECT_EQ(op.release_data_user_, &user);
}

// InitA and InitB are never called here; their addresses mark which module table an entry came
// from.
int32_t InitA() { return 1; }
int32_t InitB() { return 2; }

// Follows the bookkeeping of reported operators. created_ops_ holds the name of each one reported,
// while op_api_map_ holds only those whose type has a module, together with the handle first
// reported.
TEST_F(DistributeTest, CreatedOperatorsAreBookedWithTheirModuleOnce) {
  qvpipe::OperatorFunc module_a{};
  module_a.init = &InitA;
  qvpipe::OperatorFunc module_b{};
  module_b.init = &InitB;
  // T_b has one operator per camera, T_a one operator for both cameras, and T_lone no module, so
  // each way of finding or missing a module is covered.
  ASSERT_TRUE(Create({{"a_all", "T_a", "od", nullptr, true},
                      {"b_0", "T_b", "oc", nullptr, false, {0}},
                      {"b_1", "T_b", "oc", nullptr, false, {1}},
                      {"lone", "T_lone", "oc", nullptr, false, {0}}},
                     2, 4, {{"T_a", module_a}, {"T_b", module_b}})
                  .ok());
  int handle_1 = 0;
  int handle_2 = 0;
  std::vector<qvai::BusinessOpOption> options;
  bool use_options = false;
  qvai::BusinessOpOption::OpActive active;
  active.op_name = "b_1";
  active.camera_id = 1;
  active.op_hndl = &handle_1;
  log().Clear();
  ASSERT_TRUE(op_->PostCreateV2(active, options, use_options).ok());
  EXPECT_TRUE(use_options);
  EXPECT_TRUE(options.empty());
  ASSERT_EQ(op_->op_api_map_.count("b_1"), 1u);
  EXPECT_EQ(op_->op_api_map_.at("b_1").func.init, &InitB);
  EXPECT_EQ(op_->op_api_map_.at("b_1").node_hndl, &handle_1);
  // Comparing the complete list of texts also rules out extra lines, not just a missing one.
  EXPECT_EQ(log().Texts(), std::vector<std::string>{" create b_1 Success!\n"});

  // A second report keeps the first entry.
  active.op_hndl = &handle_2;
  ASSERT_TRUE(op_->PostCreateV2(active, options, use_options).ok());
  EXPECT_EQ(op_->op_api_map_.at("b_1").node_hndl, &handle_1);

  // The multi-camera operator is found for every camera.
  active.op_name = "a_all";
  // The camera is -1 here, yet the operator still gets the module of its type.
  active.camera_id = -1;
  ASSERT_TRUE(op_->PostCreateV2(active, options, use_options).ok());
  EXPECT_EQ(op_->op_api_map_.at("a_all").func.init, &InitA);

  // A type without a module is created but has no entry.
  active.op_name = "lone";
  active.camera_id = 0;
  ASSERT_TRUE(op_->PostCreateV2(active, options, use_options).ok());
  EXPECT_EQ(op_->op_api_map_.count("lone"), 0u);
  EXPECT_EQ(op_->created_ops_, (std::unordered_set<std::string>{"b_1", "a_all", "lone"}));

  log().Clear();
  active.op_name = "b_1";
  // active still carries camera 0 from the previous report although b_1 serves camera 1; the entry
  // is removed all the same, so the name decides.
  ASSERT_TRUE(op_->PostDestroy(active, options).ok());
  EXPECT_EQ(op_->op_api_map_.count("b_1"), 0u);
  EXPECT_EQ(op_->created_ops_.count("b_1"), 0u);
  active.op_name = "never";
  // Destroying a name that was not booked is no error: it logs the same success line and changes
  // nothing.
  ASSERT_TRUE(op_->PostDestroy(active, options).ok());
  EXPECT_EQ(log().Texts(),
            (std::vector<std::string>{" destroy b_1 success!\n", " destroy never success!\n"}));
  EXPECT_EQ(op_->created_ops_, (std::unordered_set<std::string>{"a_all", "lone"}));
  // a_all is the one entry left; lone is still among the created names but had no entry to begin
  // with.
  EXPECT_EQ(op_->op_api_map_.size(), 1u);
}

// The count is checked before and after, so the second result shows a handle that went away and
// not one that was never listed.
TEST_F(DistributeTest, DestroyDeletesTheMemoryHandle) {
  ASSERT_TRUE(Create({{"a", "T_a", "od"}}).ok());
  ASSERT_TRUE(BusinessMemCounts().found);
  ASSERT_TRUE(op_->Destroy().ok());
  EXPECT_EQ(op_->mem_hndl_, nullptr);
  EXPECT_FALSE(BusinessMemCounts().found);
}

// Operator modules of a solution whose dependency answers agree with the
// business operator's declarations: their own header at the declared major,
// and the operator input/output header 2.0.
const qvpipe_depend_entry_tag kOperatorIo[] = {{52, 0x02000000}};
// The answers are template arguments because a module table holds a plain function pointer, with
// no place for per-module state; each pair gives its own function. Commands other than the
// dependency query succeed without touching the parameter.
template <uint32_t kHeader, uint32_t kVersion>
int32_t AgreeingControl(void*, int32_t command, void* parameter) {
  if (command == QVPIPE_CMD_COMM_GET_DEPEND_VERSION) {
    auto* record = static_cast<qvpipe_depend_version_tag*>(parameter);
    record->header_id = kHeader;
    record->version = kVersion;
    // The record only points to the entries, so they live in a namespace-scope array that is still
    // there when the caller reads them after the call.
    record->entries = kOperatorIo;
    // This must match the length of kOperatorIo, since the reader has no other way to know where
    // the list ends.
    record->entry_count = 1;
  }
  return 0;
}
int32_t NoModuleWork() { return 0; }
// Builds a table with harmless init and deinit functions around the answering control function.
template <uint32_t kHeader, uint32_t kVersion>
qvpipe::OperatorFunc AgreeingModule() {
  qvpipe::OperatorFunc table{};
  table.init = &NoModuleWork;
  table.deinit = &NoModuleWork;
  table.control = &AgreeingControl<kHeader, kVersion>;
  return table;
}
// The outer key is the graph name and the inner keys are operator types. Both must equal the
// strings in the pipelines file, here "dist", "d_od" and "d_ocr", or the graph's nodes will not
// find their modules.
qvai::SolutionModules AgreeingSolution() {
  return {
      {"dist",
       {{"d_od", AgreeingModule<1, 0x09000000>()}, {"d_ocr", AgreeingModule<10, 0x07000000>()}}}};
}

// Goes through the public interface with a real pipelines file: frame feeds det, det feeds ocr
// through s1, and ocr gives the result. It checks both that the version check reports success and
// that no mismatch was logged, since a return of 0 alone would not show that the check ran.
TEST_F(DistributeTest, AHandleOfAGraphNamingTheOperatorPassesTheDependencyCheck) {
  // The framework's log settings hold for the lifetime of this object, so it stays in scope until
  // the log has been checked.
  qv_test::ScopedPipeLogConfig framework_log("AI", qv_test::BarePipePrefix(0x3f));
  WriteConf({{"det", "d_od", "od"}, {"ocr", "d_ocr", "func_ocr"}});
  const std::string pipelines = dir_.path() + "/pipelines.json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the handle is created from it.
  std::ofstream(pipelines) << R"({"model": [{"type": "integration_io", "path": ")" + ConfDir() +
                                  R"("}], "graph": [{"graph_name": "dist",
      "business_op_name": "Business_Integration", "max_camera_count": 2, "async_depth": 4,
      "input_stream": ["frame"], "output_stream": ["qvai_result"], "node": [
      {"name": "det", "calculator": "CustomizeOp", "input_stream": ["frame"],
       "output_stream": ["s1"], "operator_options": {"type": "d_od", "op_category": "od",
       "support_multicam": true, "input_name": ["frame"], "output_name": ["qvai_result"]}},
      {"name": "ocr", "calculator": "CustomizeOp", "input_stream": ["s1"],
       "output_stream": ["qvai_result"], "operator_options": {"type": "d_ocr",
       "op_category": "func_ocr", "support_multicam": true, "input_name": ["frame"],
       "output_name": ["qvai_result"]}}]}]})";
  EXPECT_EQ(CreateAndDestroyWithSolution(&AgreeingSolution, pipelines), 0) << log().AllText();
  EXPECT_TRUE(Logged(" business_version check success!\n")) << log().AllText();
  EXPECT_TRUE(Logged(" CreateV2 Business_Integration Ok!\n"));
  EXPECT_EQ(log().AllText().find("Alg Head File Version Check Failed"), std::string::npos)
      << log().AllText();
}

// Nodes answering dependency queries as the solution's own modules do: the
// engine's detection and recognition operators and the result operator.
qvpipe::OperatorFunc g_solution_modules[3];
// Forwards only the dependency query to the real module at index N, with a null handle, and
// answers anything else with 0. So the real version answers are tested without running the
// module's other work. The array must be filled before a handle is created.
template <int N>
int32_t SolutionDependControl(void*, int32_t command, void* parameter) {
  if (command != QVPIPE_CMD_COMM_GET_DEPEND_VERSION) return 0;
  return g_solution_modules[N].control(nullptr, command, parameter);
}
// The index is a template argument for the same reason as in AgreeingControl: the table's function
// pointer cannot carry it.
template <int N>
qvpipe::OperatorFunc AnsweringLikeTheSolution() {
  qvpipe::OperatorFunc table{};
  table.init = &NoModuleWork;
  table.deinit = &NoModuleWork;
  table.control = &SolutionDependControl<N>;
  return table;
}
// The positions 0, 1 and 2 must follow the order in which the test fills g_solution_modules.
qvai::SolutionModules SolutionLookalikes() {
  return {{"dist",
           {{"s_od", AnsweringLikeTheSolution<0>()},
            {"s_oc", AnsweringLikeTheSolution<1>()},
            {"s_res", AnsweringLikeTheSolution<2>()}}}};
}

// Holds the dependency answers of the real solution modules against the business operator's list.
// The types in the graph are lookalikes that pass on those answers, so a version changed on one
// side alone makes creation fail or logs a mismatch.
TEST_F(DistributeTest, TheSolutionsOwnOperatorsAgreeWithItsDependencies) {
  // Whatever the solution prints to standard output while it is built is swallowed. The capture
  // must be ended by GetCapturedStdout before another can begin.
  testing::internal::CaptureStdout();
  const qvai::SolutionModules solution = text_adapter::GetSolutionModules();
  testing::internal::GetCapturedStdout();
  // at throws on a missing name, so a renamed graph or operator fails the test here instead of
  // leaving an empty module table.
  const auto& modules = solution.at("text_result");
  g_solution_modules[0] = modules.at("od_barcode");
  g_solution_modules[1] = modules.at("oc_xcode");
  g_solution_modules[2] = modules.at("text_result");

  qv_test::ScopedPipeLogConfig framework_log("AI", qv_test::BarePipePrefix(0x3f));
  // A node of each category the result operator reads, so that each of its
  // dependencies is held against the business operator's too.
  const std::vector<OpDesc> ops = {{"det", "s_od", "od"},
                                   {"rec", "s_oc", "oc"},
                                   {"ocr", "s_res", "func_ocr"},
                                   {"tu", "s_res", "tu"},
                                   {"tba", "s_res", "tba"}};
  WriteConf(ops);
  nlohmann::json nodes = nlohmann::json::array();
  // The nodes form one chain, each reading what the one before it wrote. With five operators det
  // goes from frame to s0, rec from s0 to s1, ocr from s1 to s2, tu from s2 to s3, and tba from s3
  // to qvai_result.
  std::string input = "frame";
  for (size_t i = 0; i < ops.size(); ++i) {
    const std::string output = i + 1 == ops.size() ? "qvai_result" : "s" + std::to_string(i);
    nodes.push_back({{"name", ops[i].name},
                     {"calculator", "CustomizeOp"},
                     {"input_stream", {input}},
                     {"output_stream", {output}},
                     {"operator_options",
                      {{"type", ops[i].type},
                       {"op_category", ops[i].category},
                       {"support_multicam", true},
                       {"input_name", {"frame"}},
                       {"output_name", {"qvai_result"}}}}});
    input = output;
  }
  // The JSON library reads a braced list of string-keyed pairs as an object and other lists as
  // arrays, so the additional braces around the model and the graph make one-element arrays of
  // objects.
  const nlohmann::json pipelines = {{"model", {{{"type", "integration_io"}, {"path", ConfDir()}}}},
                                    {"graph",
                                     {{{"graph_name", "dist"},
                                       {"business_op_name", "Business_Integration"},
                                       {"max_camera_count", 2},
                                       {"async_depth", 4},
                                       {"input_stream", {"frame"}},
                                       {"output_stream", {"qvai_result"}},
                                       {"node", nodes}}}}};
  const std::string path = dir_.path() + "/pipelines.json";
  std::ofstream(path) << pipelines.dump();
  EXPECT_EQ(CreateAndDestroyWithSolution(&SolutionLookalikes, path), 0) << log().AllText();
  EXPECT_TRUE(Logged(" CreateV2 Business_Integration Ok!\n")) << log().AllText();
  EXPECT_EQ(log().AllText().find("Alg Head File Version Check Failed"), std::string::npos)
      << log().AllText();
}

}  // namespace
