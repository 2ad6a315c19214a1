// Control commands at the text solution's business operator: its own
// answers and the operator options it hands the framework.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "distribute/distribute.h"
#include "distribute_fixture.h"
#include "packet/operator_io.h"
#include "packet/packet.h"
#include "qvai_control.h"
#include "qvivs_vds.h"

namespace dist_test {
namespace {

using qvai::BusinessOpOption;

// Drives the business operator with one command at a time. Ctrl sends the command and keeps its
// options, Created plays the framework's report that an operator now exists, and Options and
// OwnRecords turn the outcome into strings that a test can compare whole.
class DistributeCtrlTest : public DistributeTest {
 protected:
  // The blocks of the options live in the operator's memory handle.
  void TearDown() override {
    // Dropped while the operator still exists, since the base class tears it down next.
    options_.clear();
    DistributeTest::TearDown();
  }
  // Operators: a multi-camera one, one per camera of type T_b.
  void CreateOps() {
    ASSERT_TRUE(Create({{"a_all", "T_a", "od", nullptr, true},
                        {"b_0", "T_b", "oc", nullptr, false, {0}},
                        {"b_1", "T_b", "oc", nullptr, false, {1}}})
                    .ok());
  }
  // Clears the options first, so what a test sees comes from the last command alone. The operator
  // must claim the option path for every command, the refused ones included.
  qvpipe::Status Ctrl(int cmd, const void* param) {
    options_.clear();
    bool use_options = false;
    const qvpipe::Status status = op_->DistributeCtrlV2(cmd, param, options_, use_options);
    EXPECT_TRUE(use_options);
    return status;
  }
  // Commands meant for operators reach only those reported here; being listed in the graph is not
  // enough. The handle keeps its default, and the options of this call are ignored.
  void Created(const std::string& name, int32_t camera) {
    BusinessOpOption::OpActive active;
    active.op_name = name;
    active.camera_id = camera;
    std::vector<BusinessOpOption> ignored;
    bool use_options = false;
    ASSERT_TRUE(op_->PostCreateV2(active, ignored, use_options).ok());
  }
  // "<kind> <name> <camera or cmd> <action>" per option.
  std::vector<std::string> Options() const {
    // For example "active b_1 1 2 block" is operator b_1 on camera 1 with action 2 and a parameter
    // block, while "ctrl b_1 9" is command 9 for b_1. The last word of an active option tells only
    // whether its parameter is non-null.
    std::vector<std::string> out;
    for (const BusinessOpOption& option : options_) {
      if (option.type == BusinessOpOption::kOpActive) {
        out.push_back("active " + option.op_active.op_name + " " +
                      std::to_string(option.op_active.camera_id) + " " +
                      std::to_string(option.op_active.action) +
                      (option.op_active.param != nullptr ? " block" : " none"));
      } else {
        out.push_back("ctrl " + option.op_ctrl.op_name + " " + std::to_string(option.op_ctrl.cmd));
      }
    }
    return out;
  }

  // The business operator's own records (the utilities' carry a prefix).
  std::vector<std::string> OwnRecords() {
    std::vector<std::string> own;
    for (const std::string& text : log().Texts()) {
      // True when the text starts with a space; rfind from position 0 looks at the start only.
      if (text.rfind(" ", 0) == 0) own.push_back(text);
    }
    return own;
  }

  std::vector<BusinessOpOption> options_;
};

// Command 9 needs a parameter, while QVAI_CTRL_CREATE_OPS without one asks for the multi-camera
// operators. Only a_all answers, with camera -1, and once it is reported created the same command
// has nothing left to make.
TEST_F(DistributeCtrlTest, CommandsWithoutAParameterAreRefusedButTheMulticamCreation) {
  CreateOps();
  const qvpipe::Status refused = Ctrl(9, nullptr);
  EXPECT_EQ(refused.code(), -3);
  EXPECT_EQ(refused.message(), "DistributeCtrlV2  cmd : 9 fail!  param is nullptr");
  EXPECT_TRUE(options_.empty());
  ASSERT_TRUE(Ctrl(QVAI_CTRL_CREATE_OPS, nullptr).ok());
  EXPECT_EQ(Options(), std::vector<std::string>{"active a_all -1 1 block"});
  EXPECT_TRUE(Logged(" PreCreateHndl:  a_all  create multicam op!\n"));
  Created("a_all", -1);
  ASSERT_TRUE(Ctrl(QVAI_CTRL_CREATE_OPS, nullptr).ok());
  EXPECT_TRUE(options_.empty());
}

// An operator command goes to the created operators of the named types; a
// record without the command's parameter is refused with no option.
TEST_F(DistributeCtrlTest, OperatorCommandsReachTheCreatedOperatorsOfTheTypes) {
  CreateOps();
  int command_param = 5;
  qvai_ctrl_common_tag common{};
  // Camera -1 does not narrow the choice: b_1 on camera 1 is reached with it, while camera 0
  // further down finds nothing because b_0 was not created.
  common.camera_id = -1;
  common.op_types = {"T_b"};
  common.param = &command_param;
  ASSERT_TRUE(Ctrl(9, &common).ok());
  EXPECT_TRUE(options_.empty());  // none created yet
  Created("b_1", 1);
  ASSERT_TRUE(Ctrl(9, &common).ok());
  ASSERT_EQ(Options(), std::vector<std::string>{"ctrl b_1 9"});
  // The option carries the caller's own pointer and not a copy, so the parameter must live until
  // the framework has used it.
  EXPECT_EQ(options_[0].op_ctrl.op_param.get(), &command_param);
  common.camera_id = 0;
  ASSERT_TRUE(Ctrl(9, &common).ok());
  EXPECT_TRUE(options_.empty());
  // The camera is put back to one that matches b_1, so the missing parameter is the sole reason
  // for the refusal.
  common.param = nullptr;
  common.camera_id = -1;
  const qvpipe::Status refused = Ctrl(9, &common);
  EXPECT_EQ(refused.code(), -3);
  EXPECT_TRUE(options_.empty());
  // 0x10002 with a parameter is an operator command too.
  common.param = &command_param;
  ASSERT_TRUE(Ctrl(QVAI_CTRL_CREATE_OPS, &common).ok());
  // 65538 is 0x10002 in decimal; the presence of the parameter decides between this path and the
  // multi-camera creation.
  EXPECT_EQ(Options(), std::vector<std::string>{"ctrl b_1 65538"});
}

TEST_F(DistributeCtrlTest, AnOperatorListCreatesAndDestroysByCamera) {
  CreateOps();
  // The list names T_b first, yet a_all comes first in the options, so their order is not that of
  // the list. The command is for camera 1, which leaves b_0 out, while a_all takes part whatever
  // the camera and keeps camera -1.
  qvai_op_alg_list_t list = {{"T_b", QVAI_OP_ALG_CREATE}, {"T_a", QVAI_OP_ALG_CREATE}};
  qvai_ctrl_common_tag common{};
  common.camera_id = 1;
  common.param = &list;
  ASSERT_TRUE(Ctrl(QVAI_CTRL_OP_ALG_LIST, &common).ok());
  EXPECT_EQ(Options(),
            (std::vector<std::string>{"active a_all -1 1 block", "active b_1 1 1 block"}));
  Created("b_1", 1);
  Created("a_all", -1);
  // Both operators are reported created by now, so asking again gives nothing.
  ASSERT_TRUE(Ctrl(QVAI_CTRL_OP_ALG_LIST, &common).ok());
  EXPECT_TRUE(options_.empty());
  // Destruction is action 2 in the option, where creation is 1. The action 7 for T_a gives no
  // option and does not fail the command.
  list = {{"T_b", QVAI_OP_ALG_DESTROY}, {"T_a", 7}};
  ASSERT_TRUE(Ctrl(QVAI_CTRL_OP_ALG_LIST, &common).ok());
  EXPECT_EQ(Options(), std::vector<std::string>{"active b_1 1 2 block"});
}

// Detaching must tell the operators that work for this camera alone. b_1 gets the command, a_all
// does not although it is created too, and b_0 was not created.
TEST_F(DistributeCtrlTest, DetachSendsTheCameraToItsCreatedSingleCameraOperators) {
  CreateOps();
  qvai_ctrl_camera_tag camera{};
  camera.camera_id = 1;
  camera.enable = 1;
  // Attaching comes before enabling, since a camera that is not attached cannot be enabled.
  ASSERT_TRUE(Ctrl(QVAI_CTRL_ATTACH_CAMERA, &camera).ok());
  EXPECT_TRUE(Logged(" attach camid :  1  success\n"));
  ASSERT_TRUE(Ctrl(QVAI_CTRL_ENABLE_CAMERA, &camera).ok());
  EXPECT_TRUE(Logged(" setting camid :  1  enable :  1\n"));
  Created("b_1", 1);
  Created("a_all", -1);
  ASSERT_TRUE(Ctrl(QVAI_CTRL_DETACH_CAMERA, &camera).ok());
  ASSERT_EQ(Options(), std::vector<std::string>{"ctrl b_1 32788"});
  // The option's parameter is the bare camera number, not the control record the host passed in.
  EXPECT_EQ(*static_cast<int32_t*>(options_[0].op_ctrl.op_param.get()), 1);
  EXPECT_TRUE(Logged(" op_name:  b_1  detach!\n"));
}

// The depth control takes what creation takes: a depth past its bound, or
// below 1, is refused naming the member and the depth in force stays.
TEST_F(DistributeCtrlTest, TheDepthControlRefusesADepthCreationWouldRefuse) {
  CreateOps();
  qvai_ctrl_value_tag value{};
  // The bound itself is accepted. It also becomes the depth in force, which each refused value
  // below must leave in place.
  value.value = QVIVS_VDS_ASYNC_DEPTH_MAX;
  ASSERT_TRUE(Ctrl(QVAI_CTRL_SET_ASYNC_DEPTH, &value).ok());
  ASSERT_EQ(op_->async_depth_, QVIVS_VDS_ASYNC_DEPTH_MAX);
  const std::pair<int32_t, const char*> refused[] = {
      {QVIVS_VDS_ASYNC_DEPTH_MAX + 1, "value above 64: 65 key:async_depth"},
      {100000, "value above 64: 100000 key:async_depth"},
      {0, "value below 1: 0 key:async_depth"},
      {-1, "value below 1: -1 key:async_depth"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.first);
    // Cleared for each case, because the log is compared whole: a refusal writes exactly one
    // record, the status message with a space before it and a newline after it.
    log().Clear();
    value.value = c.first;
    const qvpipe::Status status = Ctrl(QVAI_CTRL_SET_ASYNC_DEPTH, &value);
    EXPECT_EQ(status.code(), -3);
    EXPECT_EQ(status.message(), c.second);
    EXPECT_EQ(log().Texts(), std::vector<std::string>{" " + std::string(c.second) + "\n"});
    EXPECT_EQ(op_->async_depth_, QVIVS_VDS_ASYNC_DEPTH_MAX);
    EXPECT_TRUE(options_.empty());
  }
}

TEST_F(DistributeCtrlTest, TheBusinessKeepsWhatItsOwnCommandsSet) {
  CreateOps();
  qvai_ctrl_value_tag value{};
  value.value = 4;  // the graph's depth
  log().Clear();
  ASSERT_TRUE(Ctrl(QVAI_CTRL_SET_ASYNC_DEPTH, &value).ok());
  // Setting the depth the graph already has succeeds without a record; the change to 9 is logged
  // together with the graph's 4.
  EXPECT_TRUE(log().Texts().empty());
  value.value = 9;
  ASSERT_TRUE(Ctrl(QVAI_CTRL_SET_ASYNC_DEPTH, &value).ok());
  EXPECT_EQ(op_->async_depth_, 9);
  EXPECT_TRUE(Logged(" control set async_depth :  9 history value in graph : 4\n"));
  value.value = 3;
  ASSERT_TRUE(Ctrl(QVAI_CTRL_SET_GPU_ID, &value).ok());
  EXPECT_EQ(op_->device_id_, 3);
  int user = 0;
  // A lambda without captures converts to a plain function pointer, so the stored callback can be
  // compared with the one in the record.
  qvai_ctrl_frame_cfg_cb_tag cfg{[](void*, const void*, qvai_frame_cfg_map_t*) { return 0; },
                                 &user};
  ASSERT_TRUE(Ctrl(QVAI_CTRL_SET_FRAME_CFG_CB, &cfg).ok());
  EXPECT_EQ(op_->frame_cfg_cb_, cfg.callback);
  EXPECT_EQ(op_->frame_cfg_user_, &user);
  qvai_ctrl_frame_pre_proc_cb_tag pre{[](void*, const void*, void*) { return 0; }, &user};
  ASSERT_TRUE(Ctrl(QVAI_CTRL_SET_FRAME_PRE_PROC_CB, &pre).ok());
  EXPECT_EQ(op_->frame_pre_cb_, pre.callback);
  qvai_ctrl_get_op_types_tag types{};
  ASSERT_TRUE(Ctrl(QVAI_CTRL_GET_OP_TYPES, &types).ok());
  // The caller gets a pointer to the operator's own set, not a copy, so it is good only as long as
  // the operator lives.
  EXPECT_EQ(types.op_types, &op_->op_types_);
  qvai_ctrl_cali_ptr_tag cali{};
  cali.cali_ptr = &user;
  ASSERT_TRUE(Ctrl(QVAI_CTRL_SET_CALI_PTR, &cali).ok());
  EXPECT_EQ(op_->cali_ptr_, &user);
  qvai_ctrl_conf_path_tag path{};
  // The record is zeroed and has no buffer for the path, so the command is refused before any path
  // is looked up. 65540 in the message is the command in decimal, 0x10004.
  const qvpipe::Status no_buffer = Ctrl(QVAI_CTRL_GET_CONF_PATH, &path);
  EXPECT_EQ(no_buffer.code(), -3);
  EXPECT_EQ(no_buffer.message(), "DistributeCtrl cmd : 65540 fail!pctrl_param->value is nullptr");
  EXPECT_TRUE(options_.empty());
}

// What RecordResult collects through its user pointer. Each registered record gets its own
// instance, so the test can tell which of them was called.
struct Seen {
  int calls = 0;
  std::string op_type;
  std::vector<std::string> names;
};

// The names are appended in the order of the packet's entries and are not cleared between calls.
int RecordResult(void* user, const std::string& op_type,
                 const std::vector<qvai_result_entry_t>& entries) {
  auto* seen = static_cast<Seen*>(user);
  ++seen->calls;
  seen->op_type = op_type;
  for (const auto& entry : entries) seen->names.push_back(entry.first);
  return 0;
}

// Two records for one type: the second is kept; the framework gets a
// post-process map whose entry hands each output packet to the host.
TEST_F(DistributeCtrlTest, ResultCallbacksReachTheHostThroughThePostProcessMap) {
  CreateOps();
  Seen first;
  Seen second;
  // Both records name T_b and differ only in the user pointer, so the call counts show which one
  // was kept.
  std::vector<business_result_cfg_cb_t> records = {{&RecordResult, &first, "T_b"},
                                                   {&RecordResult, &second, "T_b"}};
  ASSERT_TRUE(Ctrl(QVAI_CTRL_REG_RESULT_CB, &records).ok());
  // The two spaces are an empty operator name: the option is for the framework and not for a
  // single operator.
  ASSERT_EQ(Options(), std::vector<std::string>{"ctrl  32792"});
  const auto* map =
      static_cast<const qvpipe::PostProcessCbMap*>(options_[0].op_ctrl.op_param.get());
  // The option points at the operator's member map itself, so the map must outlive the framework's
  // use of it.
  ASSERT_EQ(map, &op_->result_cb_map_);
  // The host registers by type, but the map is keyed by operator: one T_b record becomes an entry
  // for b_0 and one for b_1.
  ASSERT_EQ(map->size(), 2u);  // b_0 and b_1
  const auto& entry = map->at("b_1");
  auto* io = new qvpipe::OperatorIO();
  io->entries.emplace_back("in.frame", std::make_shared<int>(1));
  io->entries.emplace_back("b.custom_result", std::make_shared<int>(2));
  const qvpipe::Packet packet = qvpipe::Adopt(io);
  // Called the way the framework would call it, with the entry's own user pointer. The entry finds
  // the type T_b and passes on the names and the data of the packet in order.
  entry.func(entry.user, packet);
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.op_type, "T_b");
  EXPECT_EQ(second.names, (std::vector<std::string>{"in.frame", "b.custom_result"}));
  // A record without a callback: WARN, nothing called.
  records = {{nullptr, &first, "T_b"}};
  // Registering again replaces the earlier record. The map entry still has a function to call, and
  // that function notices the missing host callback.
  ASSERT_TRUE(Ctrl(QVAI_CTRL_REG_RESULT_CB, &records).ok());
  log().Clear();
  op_->result_cb_map_.at("b_0").func(op_->result_cb_map_.at("b_0").user, packet);
  EXPECT_TRUE(Logged(" func = nullptr!\n"));
}

// Type 3 is neither an activation nor a control. An option is still appended and keeps the type,
// but the name and the parameter passed in go into neither of its halves.
TEST_F(DistributeCtrlTest, AnOptionOfAnotherKindIsAllDefaults) {
  std::vector<BusinessOpOption> options;
  qvai::Business_Integration::AssembleOptionOp(options, 3, "x", std::make_shared<int>(1), 2, 4);
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].type, 3);
  EXPECT_TRUE(options[0].op_active.op_name.empty());
  EXPECT_TRUE(options[0].op_ctrl.op_name.empty());
  EXPECT_EQ(options[0].op_ctrl.op_param, nullptr);
  EXPECT_TRUE(Logged(" OptionOp type wrong!\n"));
}

// The business's own commands each log their INFO record and give no option.
TEST_F(DistributeCtrlTest, OwnCommandsLogTheirRecordsAndGiveNoOption) {
  CreateOps();
  qvai_ctrl_camera_tag camera{};
  camera.camera_id = 1;
  camera.enable = 1;
  qvai_ctrl_value_tag depth{};
  depth.value = 6;
  qvai_ctrl_value_tag device{};
  device.value = 3;
  int user = 0;
  qvai_ctrl_frame_cfg_cb_tag cfg{[](void*, const void*, qvai_frame_cfg_map_t*) { return 0; },
                                 &user};
  qvai_ctrl_frame_pre_proc_cb_tag pre{[](void*, const void*, void*) { return 0; }, &user};
  qvai_ctrl_get_op_types_tag types{};
  // The record holds a pointer to this number, so it must live until the command has been sent.
  const int32_t code = 15;
  qvai_ctrl_op_types_by_cmd_tag by_cmd{};
  by_cmd.cmd = &code;
  qvai_ctrl_cali_ptr_tag cali{};
  cali.cali_ptr = &user;
  struct Case {
    int cmd;
    const void* param;
    const char* record;
  };
  // In this order: a camera must be attached before it is enabled.
  const Case cases[] = {
      {QVAI_CTRL_ATTACH_CAMERA, &camera, " attach camid :  1  success\n"},
      {QVAI_CTRL_ENABLE_CAMERA, &camera, " setting camid :  1  enable :  1\n"},
      {QVAI_CTRL_SET_ASYNC_DEPTH, &depth,
       " control set async_depth :  6 history value in graph : 4\n"},
      {QVAI_CTRL_SET_GPU_ID, &device, " control set gpu id :  3\n"},
      {QVAI_CTRL_SET_FRAME_CFG_CB, &cfg, " control set process per frame cfg cb success\n"},
      {QVAI_CTRL_GET_OP_TYPES, &types, " control get business op_types\n"},
      {QVAI_CTRL_GET_OP_TYPES_BY_CMD, &by_cmd, " control get business op_types by cmd\n"},
      {QVAI_CTRL_SET_CALI_PTR, &cali, " control set cali ptr by cmd\n"},
      {QVAI_CTRL_SET_FRAME_PRE_PROC_CB, &pre, " control set frame pre process cb success\n"},
      {QVAI_CTRL_DETACH_CAMERA, &camera, " detach camid :  1  enable :  1\n"},
  };
  // The cases share one operator, so state carries over: the detach record reports enable 1
  // because of the enable command earlier in the table. Detaching gives no option here, since no
  // operator was reported created.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    log().Clear();
    ASSERT_TRUE(Ctrl(c.cmd, c.param).ok());
    // Compares the whole list, so a second record of the business operator would fail the case as
    // well.
    EXPECT_EQ(OwnRecords(), std::vector<std::string>{c.record});
    EXPECT_TRUE(options_.empty());
  }
}

// The business utilities refusing a camera command: ERROR, Unknown with
// their code, no option, and nothing changed.
TEST_F(DistributeCtrlTest, RefusedCameraCommandsFailWithTheUtilitiesCode) {
  CreateOps();  // two cameras at most
  qvai_ctrl_camera_tag camera{};
  camera.enable = 1;
  // Takes both of the graph's camera places, so that camera 2 is one too many and camera 1 is
  // already attached.
  for (int32_t id : {0, 1}) {
    camera.camera_id = id;
    ASSERT_TRUE(Ctrl(QVAI_CTRL_ATTACH_CAMERA, &camera).ok());
  }
  struct Case {
    const char* what;
    int cmd;
    int32_t camera_id;
  };
  const Case cases[] = {
      {"attached twice", QVAI_CTRL_ATTACH_CAMERA, 1},
      {"beyond the graph's cameras", QVAI_CTRL_ATTACH_CAMERA, 2},
      {"enabling an unattached camera", QVAI_CTRL_ENABLE_CAMERA, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    camera.camera_id = c.camera_id;
    // The cameras were attached with enable 1 and the refused commands carry 0. A refused command
    // that still wrote its record would therefore show up in the CheckEnable test at the end.
    camera.enable = 0;
    log().Clear();
    const qvpipe::Status status = Ctrl(c.cmd, &camera);
    // The code is -2 and not the -3 of a bad parameter; the utility's own return value appears
    // only in the message.
    EXPECT_EQ(status.code(), -2);
    EXPECT_EQ(status.message(), "ret:-1");
    EXPECT_EQ(OwnRecords(), std::vector<std::string>{" ERROR\n"});
    EXPECT_TRUE(options_.empty());
  }
  EXPECT_EQ(op_->business_utils_->CheckEnable(1), 1);
  EXPECT_FALSE(op_->business_utils_->IsCameraAttached(2));
}

// Adds a way to swap the pipe information of an existing operator, so one operator can be asked
// for its configuration path under several configurations.
class DistributeConfPathTest : public DistributeCtrlTest {
 protected:
  // The pipe information again, naming the business's configuration file
  // and the directory of its model type.
  void UseBusinessConf(const std::string& conf_file, const std::string& dir) {
    // Needs an operator, so CreateOps comes first. The directory is looked up by the business
    // type, which is why the type is set together with the file.
    graph_.mutable_business_op_info()->set_business_op_type("biz");
    graph_.mutable_business_op_info()->set_business_op_conf_file(conf_file);
    if (dir.empty()) {
      // No directory means that the map has no entry for the type, not an entry with an empty
      // string; the erase also removes what an earlier case left.
      models_.erase("biz");
    } else {
      models_["biz"] = dir;
    }
    auto info = std::make_shared<qvai::PipeInfo>();
    qvai::PipeInfo::InitParam param;
    param.graph_config = &graph_;
    param.ori_graph_config = &graph_;
    param.model_dir_map = &models_;
    info->Initialize(param);
    op_->pipe_info_ = info;
  }
};

TEST_F(DistributeConfPathTest, TheConfigurationPathIsTheDirectoryThenTheFile) {
  CreateOps();
  // 601 characters, already longer than a path can be. The expected result is its first 510
  // characters, so the file name is lost entirely and the command still reports a path as found.
  const std::string long_dir = "/" + std::string(600, 'd');
  struct Case {
    const char* what;
    std::string conf_file;
    std::string dir;
    std::string path;  // empty: none found
  };
  const std::vector<Case> cases = {
      {"both", "biz.json", "/cfg/biz", "/cfg/biz/biz.json"},
      {"no file", "", "/cfg/biz", ""},
      {"no directory", "biz.json", "", ""},
      {"too long", "biz.json", long_dir, long_dir.substr(0, 510)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseBusinessConf(c.conf_file, c.dir);
    // A found path lands in the zeroed buffer; none leaves it as it was.
    char buffer[QVAI_CONF_PATH_BUFFER_SIZE + 8];
    // The buffer has 8 bytes more than the size the command may use. They are zero as well, so the
    // string comparisons below end within the array.
    std::memset(buffer, 0, sizeof(buffer));
    // When no path is expected, the buffer is filled with a visible letter instead, so any write
    // into it, a terminator included, changes the comparison with the saved bytes.
    if (c.path.empty()) std::memset(buffer, 'u', QVAI_CONF_PATH_BUFFER_SIZE - 1);
    const std::string before(buffer, sizeof(buffer));
    qvai_ctrl_conf_path_tag record{};
    record.path = buffer;
    // Neither 0 nor 1, so the test passes only if the command sets the flag in both outcomes.
    record.found = 7;
    log().Clear();
    // Finding no path is still a success; the caller learns of it from the found flag alone.
    ASSERT_TRUE(Ctrl(QVAI_CTRL_GET_CONF_PATH, &record).ok());
    EXPECT_TRUE(options_.empty());
    if (c.path.empty()) {
      EXPECT_EQ(record.found, 0);
      EXPECT_EQ(std::string(buffer, sizeof(buffer)), before);
      EXPECT_EQ(OwnRecords(), std::vector<std::string>{" control get conf path failed.\n"});
    } else {
      EXPECT_EQ(record.found, 1);
      EXPECT_EQ(std::string(buffer), c.path);
      EXPECT_EQ(OwnRecords(),
                std::vector<std::string>{" control get conf path :  " + c.path + "\n"});
    }
  }
  // Pipe information that cannot answer.
  op_->pipe_info_ = std::make_shared<qvai::PipeInfo>();
  char buffer[QVAI_CONF_PATH_BUFFER_SIZE] = {};
  qvai_ctrl_conf_path_tag record{};
  record.path = buffer;
  log().Clear();
  // This pipe information was not initialized, so the lookup itself fails. Unlike a configuration
  // without a file or a directory, that fails the command, and the buffer stays empty.
  const qvpipe::Status status = Ctrl(QVAI_CTRL_GET_CONF_PATH, &record);
  EXPECT_EQ(status.code(), -2);
  EXPECT_EQ(status.message(), "ret:-1");
  EXPECT_TRUE(Logged(" ERROR\n"));
  EXPECT_EQ(buffer[0], '\0');
}

// 0x10009 hands out the types answering the command, kept until the next.
TEST_F(DistributeCtrlTest, TheTypesAnsweringACommandAreKeptForTheCaller) {
  // Operator name to the commands it answers, filled before CreateOps. Code 15 is answered by
  // a_all and b_0, so by T_a and T_b; code 9 by b_0 and b_1, which are both T_b and count once.
  controls_ = {{"a_all", {15}}, {"b_0", {9, 15}}, {"b_1", {9}}};
  CreateOps();
  struct Case {
    int32_t code;
    std::set<std::string> types;
  };
  // An unknown code such as 77 succeeds with an empty set.
  const Case cases[] = {{15, {"T_a", "T_b"}}, {9, {"T_b"}}, {77, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    qvai_ctrl_op_types_by_cmd_tag record{};
    record.cmd = &c.code;
    ASSERT_TRUE(Ctrl(QVAI_CTRL_GET_OP_TYPES_BY_CMD, &record).ok());
    // The record points at a member of the operator, which the next such command fills anew; a
    // caller that needs the types for longer must copy them.
    ASSERT_EQ(record.op_types, &op_->cmd_op_types_);
    EXPECT_EQ(*record.op_types, c.types);
    EXPECT_TRUE(options_.empty());
  }
  qvai_ctrl_op_types_by_cmd_tag no_code{};
  // A null command pointer is refused, and the record's answer pointer is left as it was.
  EXPECT_EQ(Ctrl(QVAI_CTRL_GET_OP_TYPES_BY_CMD, &no_code).code(), -3);
  EXPECT_EQ(no_code.op_types, nullptr);
}

// The two return different values, so a linker has no identical bodies to merge into one address;
// the tests below tell the module tables apart by these addresses.
int32_t ModuleInitA() { return 1; }
int32_t ModuleInitB() { return 2; }

// 0x1000b answers with the module tables of the created operators of the
// types asked for, on the record's camera; a key the caller has stays.
TEST_F(DistributeCtrlTest, OperatorInterfacesAreThoseOfCreatedOperatorsOnly) {
  qvpipe::OperatorFunc module_a{};
  module_a.init = &ModuleInitA;
  qvpipe::OperatorFunc module_b{};
  module_b.init = &ModuleInitB;
  ASSERT_TRUE(Create({{"a_all", "T_a", "od", nullptr, true},
                      {"b_0", "T_b", "oc", nullptr, false, {0}},
                      {"b_1", "T_b", "oc", nullptr, false, {1}}},
                     2, 4, {{"T_a", module_a}, {"T_b", module_b}})
                  .ok());
  int node = 0;
  BusinessOpOption::OpActive active;
  active.op_name = "b_1";
  active.camera_id = 1;
  // The address of a local stands in for the operator's handle; the answer must hand back this
  // same pointer.
  active.op_hndl = &node;
  std::vector<BusinessOpOption> ignored;
  bool use_options = false;
  ASSERT_TRUE(op_->PostCreateV2(active, ignored, use_options).ok());

  using ApiMap = std::map<std::string, qvai::Business_Integration::OpApiEntry>;
  struct Case {
    int32_t camera_id;
    std::map<std::string, int32_t (*)()> inits;
  };
  // Only b_1 is created. On camera 1 that leaves T_b: T_a has an operator but it was not created,
  // and T_none has none at all. On camera 0 the answer is empty, and the command still succeeds.
  const Case cases[] = {{1, {{"T_b", &ModuleInitB}}}, {0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera_id);
    ApiMap answer;
    qvai_ctrl_common_tag common{};
    common.camera_id = c.camera_id;
    common.op_types = {"T_a", "T_b", "T_none"};
    common.param = &answer;
    ASSERT_TRUE(Ctrl(QVAI_CTRL_GET_OP_INFO, &common).ok());
    EXPECT_TRUE(options_.empty());
    std::map<std::string, int32_t (*)()> inits;
    // Reduced to the init pointers, so that the keys and the tables are compared in one step.
    for (const auto& entry : answer) inits[entry.first] = entry.second.func.init;
    EXPECT_EQ(inits, c.inits);
    if (!answer.empty()) {
      EXPECT_EQ(answer.at("T_b").node_hndl, &node);
    }
  }
  ApiMap held;
  // The entry holds the other module's function. Had the command overwritten it, ModuleInitB and a
  // handle would be found below in place of ModuleInitA and null.
  held["T_b"].func.init = &ModuleInitA;
  qvai_ctrl_common_tag common{};
  common.camera_id = 1;
  common.op_types = {"T_b"};
  common.param = &held;
  ASSERT_TRUE(Ctrl(QVAI_CTRL_GET_OP_INFO, &common).ok());
  EXPECT_EQ(held.at("T_b").func.init, &ModuleInitA);
  EXPECT_EQ(held.at("T_b").node_hndl, nullptr);
}

// An operator the graph information lacks is activated with a default
// information: no block for its empty category, with the WARN.
TEST_F(DistributeCtrlTest, AnOperatorWithoutInformationGetsAnEmptyBlock) {
  CreateOps();
  // Removed after creation, so the operator is still known by its type and camera but its
  // information is gone.
  op_->op_info_map_.erase("b_1");
  qvai_op_alg_list_t list = {{"T_b", QVAI_OP_ALG_CREATE}};
  qvai_ctrl_common_tag common{};
  common.camera_id = 1;
  common.param = &list;
  log().Clear();
  ASSERT_TRUE(Ctrl(QVAI_CTRL_OP_ALG_LIST, &common).ok());
  // The operator is activated all the same, with a null parameter in place of the block.
  EXPECT_EQ(Options(), std::vector<std::string>{"active b_1 1 1 none"});
  EXPECT_TRUE(Logged(" can not find alg op category:    create param func!\n")) << log().AllText();
  // The lookup puts a default entry into the map, so from then on the operator has information,
  // with an empty category.
  ASSERT_EQ(op_->op_info_map_.count("b_1"), 1u);
  EXPECT_TRUE(op_->op_info_map_.at("b_1").op_category.empty());
}

// A creation document the block cannot be read from fails the activation
// commands with its status and no option, also after operators that had
// their blocks.
TEST_F(DistributeCtrlTest, ARejectedCreationDocumentFailsTheActivationWithoutOptions) {
  // The document announces one action but its list is empty, so no block can be made from it.
  const nlohmann::json bad = {
      {"base", {{"scene", {{"obj_action_num", 1}, {"obj_action", nlohmann::json::array()}}}}}};
  // a_all has a good document and comes first in both commands. Each command therefore makes one
  // block before it meets the bad document, of b_1 in the list and of c_all in the multi-camera
  // creation.
  ASSERT_TRUE(Create({{"a_all", "T_a", "od", nullptr, true},
                      {"b_1", "T_b", "od", bad, false, {1}},
                      {"c_all", "T_c", "od", bad, true}})
                  .ok());
  // Taken after creation, so what the operator itself holds is not counted as left over from the
  // two commands.
  const MemCounts before = BusinessMemCounts();
  qvai_op_alg_list_t list = {{"T_a", QVAI_OP_ALG_CREATE}, {"T_b", QVAI_OP_ALG_CREATE}};
  qvai_ctrl_common_tag common{};
  common.camera_id = 1;
  common.param = &list;
  const qvpipe::Status listed = Ctrl(QVAI_CTRL_OP_ALG_LIST, &common);
  EXPECT_EQ(listed.code(), -3);
  // The message names the operator whose document failed, which the type in the list alone would
  // not tell.
  EXPECT_NE(listed.message().find("b_1"), std::string::npos) << listed.message();
  EXPECT_TRUE(options_.empty());

  const qvpipe::Status multicam = Ctrl(QVAI_CTRL_CREATE_OPS, nullptr);
  EXPECT_EQ(multicam.code(), -3);
  EXPECT_NE(multicam.message().find("c_all"), std::string::npos) << multicam.message();
  EXPECT_TRUE(options_.empty());
  // The blocks made before the failures went with the options.
  EXPECT_EQ(BusinessMemCounts().using_bytes, before.using_bytes);
}

}  // namespace
}  // namespace dist_test
