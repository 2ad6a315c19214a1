// Control commands at the text solution's business operator: its own
// answers and the operator options it hands the framework.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "distribute/distribute.h"
#include "distribute_fixture.h"
#include "packet/operator_io.h"
#include "packet/packet.h"

namespace dist_test {
namespace {

using qvai::BusinessOpOption;

class DistributeCtrlTest : public DistributeTest {
 protected:
  // The blocks of the options live in the operator's memory handle.
  void TearDown() override {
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
  qvpipe::Status Ctrl(int cmd, const void* param) {
    options_.clear();
    bool use_options = false;
    const qvpipe::Status status = op_->DistributeCtrlV2(cmd, param, options_, use_options);
    EXPECT_TRUE(use_options);
    return status;
  }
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
    std::vector<std::string> out;
    for (const BusinessOpOption& option : options_) {
      if (option.type == BusinessOpOption::kOpActive) {
        out.push_back("active " + option.op_active.op_name + " " +
                      std::to_string(option.op_active.camera_id) + " " +
                      std::to_string(option.op_active.action) +
                      (option.op_active.param != nullptr ? " block" : " none"));
      } else {
        out.push_back("ctrl " + option.op_ctrl.op_name + " " +
                      std::to_string(option.op_ctrl.cmd));
      }
    }
    return out;
  }

  std::vector<BusinessOpOption> options_;
};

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
  common.camera_id = -1;
  common.op_types = {"T_b"};
  common.param = &command_param;
  ASSERT_TRUE(Ctrl(9, &common).ok());
  EXPECT_TRUE(options_.empty());  // none created yet
  Created("b_1", 1);
  ASSERT_TRUE(Ctrl(9, &common).ok());
  ASSERT_EQ(Options(), std::vector<std::string>{"ctrl b_1 9"});
  EXPECT_EQ(options_[0].op_ctrl.op_param.get(), &command_param);
  common.camera_id = 0;
  ASSERT_TRUE(Ctrl(9, &common).ok());
  EXPECT_TRUE(options_.empty());
  common.param = nullptr;
  common.camera_id = -1;
  const qvpipe::Status refused = Ctrl(9, &common);
  EXPECT_EQ(refused.code(), -3);
  EXPECT_TRUE(options_.empty());
  // 0x10002 with a parameter is an operator command too.
  common.param = &command_param;
  ASSERT_TRUE(Ctrl(QVAI_CTRL_CREATE_OPS, &common).ok());
  EXPECT_EQ(Options(), std::vector<std::string>{"ctrl b_1 65538"});
}

TEST_F(DistributeCtrlTest, AnOperatorListCreatesAndDestroysByCamera) {
  CreateOps();
  qvai_op_alg_list_t list = {{"T_b", QVAI_OP_ALG_CREATE}, {"T_a", QVAI_OP_ALG_CREATE}};
  qvai_ctrl_common_tag common{};
  common.camera_id = 1;
  common.param = &list;
  ASSERT_TRUE(Ctrl(QVAI_CTRL_OP_ALG_LIST, &common).ok());
  EXPECT_EQ(Options(), (std::vector<std::string>{"active a_all -1 1 block",
                                                 "active b_1 1 1 block"}));
  Created("b_1", 1);
  Created("a_all", -1);
  ASSERT_TRUE(Ctrl(QVAI_CTRL_OP_ALG_LIST, &common).ok());
  EXPECT_TRUE(options_.empty());
  list = {{"T_b", QVAI_OP_ALG_DESTROY}, {"T_a", 7}};
  ASSERT_TRUE(Ctrl(QVAI_CTRL_OP_ALG_LIST, &common).ok());
  EXPECT_EQ(Options(), std::vector<std::string>{"active b_1 1 2 block"});
}

TEST_F(DistributeCtrlTest, DetachSendsTheCameraToItsCreatedSingleCameraOperators) {
  CreateOps();
  qvai_ctrl_camera_tag camera{};
  camera.camera_id = 1;
  camera.enable = 1;
  ASSERT_TRUE(Ctrl(QVAI_CTRL_ATTACH_CAMERA, &camera).ok());
  EXPECT_TRUE(Logged(" attach camid :  1  success\n"));
  ASSERT_TRUE(Ctrl(QVAI_CTRL_ENABLE_CAMERA, &camera).ok());
  EXPECT_TRUE(Logged(" setting camid :  1  enable :  1\n"));
  Created("b_1", 1);
  Created("a_all", -1);
  ASSERT_TRUE(Ctrl(QVAI_CTRL_DETACH_CAMERA, &camera).ok());
  ASSERT_EQ(Options(), std::vector<std::string>{"ctrl b_1 32788"});
  EXPECT_EQ(*static_cast<int32_t*>(options_[0].op_ctrl.op_param.get()), 1);
  EXPECT_TRUE(Logged(" op_name:  b_1  detach!\n"));
}

TEST_F(DistributeCtrlTest, TheBusinessKeepsWhatItsOwnCommandsSet) {
  CreateOps();
  qvai_ctrl_value_tag value{};
  value.value = 4;  // the graph's depth
  log().Clear();
  ASSERT_TRUE(Ctrl(QVAI_CTRL_SET_ASYNC_DEPTH, &value).ok());
  EXPECT_TRUE(log().Texts().empty());
  value.value = 9;
  ASSERT_TRUE(Ctrl(QVAI_CTRL_SET_ASYNC_DEPTH, &value).ok());
  EXPECT_EQ(op_->async_depth_, 9);
  EXPECT_TRUE(Logged(" control set async_depth :  9 history value in graph : 4\n"));
  value.value = 3;
  ASSERT_TRUE(Ctrl(QVAI_CTRL_SET_GPU_ID, &value).ok());
  EXPECT_EQ(op_->device_id_, 3);
  int user = 0;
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
  EXPECT_EQ(types.op_types, &op_->op_types_);
  qvai_ctrl_cali_ptr_tag cali{};
  cali.cali_ptr = &user;
  ASSERT_TRUE(Ctrl(QVAI_CTRL_SET_CALI_PTR, &cali).ok());
  EXPECT_EQ(op_->cali_ptr_, &user);
  qvai_ctrl_conf_path_tag path{};
  const qvpipe::Status no_buffer = Ctrl(QVAI_CTRL_GET_CONF_PATH, &path);
  EXPECT_EQ(no_buffer.code(), -3);
  EXPECT_EQ(no_buffer.message(), "DistributeCtrl cmd : 65540 fail!pctrl_param->value is nullptr");
  EXPECT_TRUE(options_.empty());
}

struct Seen {
  int calls = 0;
  std::string op_type;
  std::vector<std::string> names;
};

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
  std::vector<business_result_cfg_cb_t> records = {{&RecordResult, &first, "T_b"},
                                                   {&RecordResult, &second, "T_b"}};
  ASSERT_TRUE(Ctrl(QVAI_CTRL_REG_RESULT_CB, &records).ok());
  ASSERT_EQ(Options(), std::vector<std::string>{"ctrl  32792"});
  const auto* map = static_cast<const qvpipe::PostProcessCbMap*>(options_[0].op_ctrl.op_param.get());
  ASSERT_EQ(map, &op_->result_cb_map_);
  ASSERT_EQ(map->size(), 2u);  // b_0 and b_1
  const auto& entry = map->at("b_1");
  auto* io = new qvpipe::OperatorIO();
  io->entries.emplace_back("in.frame", std::make_shared<int>(1));
  io->entries.emplace_back("b.custom_result", std::make_shared<int>(2));
  const qvpipe::Packet packet = qvpipe::Adopt(io);
  entry.func(entry.user, packet);
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.op_type, "T_b");
  EXPECT_EQ(second.names, (std::vector<std::string>{"in.frame", "b.custom_result"}));
  // A record without a callback: WARN, nothing called.
  records = {{nullptr, &first, "T_b"}};
  ASSERT_TRUE(Ctrl(QVAI_CTRL_REG_RESULT_CB, &records).ok());
  log().Clear();
  op_->result_cb_map_.at("b_0").func(op_->result_cb_map_.at("b_0").user, packet);
  EXPECT_TRUE(Logged(" func = nullptr!\n"));
}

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

}  // namespace
}  // namespace dist_test
