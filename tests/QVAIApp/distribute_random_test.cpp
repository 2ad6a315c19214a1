// Seeded random host records at the text solution's business operator:
// pictures, data records and control records of any shape the host can
// hand over give statuses, and every picture and data record taken goes
// back to the host exactly once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "distribute/distribute.h"
#include "distribute_fixture.h"
#include "packet/operator_io.h"
#include "qvai_control.h"
#include "records/qvivs_input_frames.h"

namespace dist_test {
namespace {

using qvai::BusinessOpOption;
using qvai::InputDistribution;

// Each item the host got back, counted.
std::map<const void*, int>& Returned() {
  // One map for the whole process, because CountReturned gets no use from its user pointer. It
  // outlives a single test, so it has to be cleared before counting starts.
  static std::map<const void*, int> returned;
  return returned;
}

// Counts by address, which lets one map serve pictures and data records together. A picture handed
// over twice must reach a count of 2.
int CountReturned(void*, void** items, int count) {
  for (int i = 0; i < count; ++i) ++Returned()[items[i]];
  return 0;
}

// Adds "cfg.0" and "cfg.1" at most, and reports failure in about a quarter of the calls after the
// entries are in. It draws from the test's own generator, so the values that follow depend on how
// often the operator calls back.
int RandomCfg(void* user, const void*, qvai_frame_cfg_map_t* entries) {
  auto& random = *static_cast<std::mt19937*>(user);
  const int count = static_cast<int>(random() % 3);
  for (int i = 0; i < count; ++i) (*entries)["cfg." + std::to_string(i)] = std::make_shared<int>(i);
  return random() % 4 == 0 ? -1 : 0;
}

// Rejects about one input in three.
int RandomPre(void* user, const void*, void*) {
  return static_cast<std::mt19937*>(user)->operator()() % 3 == 0 ? 1 : 0;
}

int IgnoreResult(void*, const std::string&, const std::vector<qvai_result_entry_t>&) { return 0; }

class DistributeRandomTest : public DistributeTest {
 protected:
  void SetUp() override {
    DistributeTest::SetUp();
    Returned().clear();
  }
  void TearDown() override {
    options_.clear();
    DistributeTest::TearDown();
  }
  void CreateOps() {
    // "v_1" gets no command list, and it is also left out of the creation reports below.
    controls_ = {{"v_0", {QVIVS_CMD_VIDEO_INFO, 9}}, {"v_all", {QVIVS_CMD_VIDEO_INFO}}};
    ASSERT_TRUE(Create({{"v_0", "T_v", "od", nullptr, false, {0}},
                        {"v_1", "T_v", "oc", nullptr, false, {1}},
                        {"v_all", "T_all", "od", nullptr, true}})
                    .ok());
    for (const char* name : {"v_0", "v_all"}) {
      BusinessOpOption::OpActive active;
      active.op_name = name;
      active.camera_id = 0;
      std::vector<BusinessOpOption> ignored;
      bool use_options = false;
      ASSERT_TRUE(op_->PostCreateV2(active, ignored, use_options).ok());
    }
    // Camera 0 is enabled, camera 1 attached but disabled, and others are not attached, so random
    // pictures meet all three camera states.
    ASSERT_EQ(op_->business_utils_->AttachCameraId(0, 1), 0);
    ASSERT_EQ(op_->business_utils_->AttachCameraId(1, 0), 0);
    op_->release_pic_cb_ = &CountReturned;
    op_->release_data_cb_ = &CountReturned;
  }
  // Half of the draws come from the list of edge values, which a plain 32-bit draw would hardly
  // ever hit. The smallest value is written as a subtraction because its magnitude does not fit an
  // int32_t.
  int32_t AnyInt() {
    static const int32_t special[] = {0, 1, -1, 2, 3, -7, 0x7fffffff, -0x7fffffff - 1};
    return random_() % 2 == 0 ? special[random_() % 8] : static_cast<int32_t>(random_());
  }

  // The seed is fixed and the fixture is built anew for each test, so each test starts from the
  // same sequence. Adding or moving a draw changes all the rounds after it.
  std::mt19937 random_{125};
  std::vector<BusinessOpOption> options_;
};

// Pictures and data records: statuses only, each one back once after the
// graph would have dropped what it got.
TEST_F(DistributeRandomTest, RandomInputRecordsGiveStatusesAndComeBackOnce) {
  CreateOps();
  // Ok, null input, and refusal by the camera check or by the pre-process callback.
  const std::set<int> statuses = {0, -3, -14};
  // The count of this list is repeated in the `% 11` below; change both together.
  const int32_t types[] = {1, 0x100, 0x101, 0x102, 0x103, 0x104, 0x900, 0xc00, 0xc01, 7, -1};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Returned().clear();
    // The callbacks are switched on and off between rounds, so inputs are built with and without
    // extra entries and rejections.
    op_->frame_cfg_cb_ = random_() % 2 == 0 ? &RandomCfg : nullptr;
    op_->frame_cfg_user_ = &random_;
    op_->frame_pre_cb_ = random_() % 2 == 0 ? &RandomPre : nullptr;
    op_->frame_pre_user_ = &random_;

    // The pictures the records point to, with random cameras and geometry.
    std::vector<qvvis_pic_v2_tag> pictures(4);
    for (qvvis_pic_v2_tag& picture : pictures) {
      std::memset(&picture, 0, sizeof(picture));
      // Gives cameras -1 to 2, of which just 0 is attached and enabled.
      picture.camera_id = static_cast<int32_t>(random_() % 4) - 1;
      picture.width = AnyInt();
      picture.height = AnyInt();
      picture.index = AnyInt();
    }
    qvivs_uav_frame_tag uav;
    std::memset(&uav, 0, sizeof(uav));
    uav.picture = random_() % 2 == 0 ? &pictures[0] : nullptr;
    qvivs_uav_frame_v2_tag uav2;
    std::memset(&uav2, 0, sizeof(uav2));
    uav2.camera_id = AnyInt();
    qvivs_rsi_frame_tag rsi;
    std::memset(&rsi, 0, sizeof(rsi));
    rsi.frame_id = AnyInt();

    const size_t record_count = random_() % 4;
    // Both vectors get their full size before any address is taken, so the pointers stored in the
    // records and in the lists stay valid for the round.
    std::vector<std::vector<qvivs_input_data_tag>> entries(record_count);
    std::vector<qvivs_input_tag> records(record_count);
    for (size_t r = 0; r < record_count; ++r) {
      qvivs_input_tag& record = records[r];
      std::memset(&record, 0, sizeof(record));
      // Mostly type 1, the one whose frames are examined for a prime picture; other types would
      // pass the check early.
      record.data_type = random_() % 4 == 0 ? static_cast<uint32_t>(AnyInt()) : 1u;
      entries[r].resize(random_() % 4);
      for (qvivs_input_data_tag& entry : entries[r]) {
        std::memset(&entry, 0, sizeof(entry));
        entry.type = types[random_() % 11];
        void* data = nullptr;
        if (random_() % 5 != 0) {
          // The pointer must match the type, because the slot is untyped and the operator reads it
          // as the struct that the type implies. A picture under 0xc01 would be read as the wrong
          // struct.
          switch (entry.type) {
            case 0xc00:
              data = &uav;
              break;
            case 0xc01:
              data = &uav2;
              break;
            case 0x900:
              data = &rsi;
              break;
            default:
              data = &pictures[random_() % 4];
          }
        }
        entry.text_slot = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
      }
      const bool with_array = !entries[r].empty() && random_() % 5 != 0;
      // With an array the count is either its real size or a value from 0 down to -8, never more
      // than can be read. Without one, even the largest integer has to be handled.
      record.data = with_array ? entries[r].data() : nullptr;
      // A count beyond the array only where there is no array to read.
      record.num_frame = with_array
                             ? (random_() % 4 == 0 ? -static_cast<int32_t>(random_() % 9)
                                                   : static_cast<int32_t>(entries[r].size()))
                             : AnyInt();
    }
    qvai::BusinessBase::DataList data;
    for (qvivs_input_tag& record : records) {
      data.push_back(random_() % 8 == 0 ? nullptr : &record);
    }
    qvai::BusinessBase::PictureList list;
    const size_t picture_count = random_() % 4;
    for (size_t i = 0; i < picture_count; ++i) {
      // The same picture can be drawn more than once, so its expected count may be above 1.
      list.push_back(random_() % 8 == 0 ? nullptr : &pictures[random_() % 4]);
    }

    bool use_options = false;
    // The checks take no ownership: nothing is added to `expected` for them, so a hand-back from
    // here would fail the comparison at the end of the round.
    EXPECT_EQ(statuses.count(op_->CheckInputV2(data, options_, use_options).code()), 1u);
    options_.clear();
    EXPECT_EQ(statuses.count(op_->CheckInputV2(list, options_, use_options).code()), 1u);
    options_.clear();
    for (const void* record : data) {
      EXPECT_EQ(statuses.count(op_->CheckInputV2(record, options_, use_options).code()), 1u);
    }
    options_.clear();

    std::vector<InputDistribution> from_data;
    const qvpipe::Status data_status = op_->DistributeInput(data, from_data);
    EXPECT_EQ(statuses.count(data_status.code()), 1u);
    std::vector<InputDistribution> from_pictures;
    EXPECT_EQ(statuses.count(op_->DistributeInput(list, from_pictures).code()), 1u);
    InputDistribution one;
    // An empty list gives a null single picture, so that case is tried as well.
    const qvvis_pic_v2_tag* single = list.empty() ? nullptr : list.front();
    EXPECT_EQ(statuses.count(op_->DistributeInput(single, one).code()), 1u);

    // The framework drops what it got: each host item handed over comes
    // back once, a rejected data record once without being handed over,
    // nothing else.
    std::map<const void*, int> expected;
    // Distributions are made one per record in order, so the rejected record sits right after
    // them: if the second of three is rejected, `from_data` has 1 element and the record is
    // data[1]. A stop at a null record gives -3 and adds nothing.
    if (data_status.code() == -14) ++expected[data[from_data.size()]];
    for (const InputDistribution& distribution : from_data) {
      ASSERT_NE(distribution.io, nullptr);
      // The record is the last entry of a data input, after its pictures. Those pictures are not
      // counted, as they go back with the record.
      ++expected[distribution.io->entries.back().second.get()];
    }
    for (const InputDistribution& distribution : from_pictures) {
      ASSERT_NE(distribution.io, nullptr);
      // The picture is the first entry here, ahead of what the configuration callback added. The
      // address is read before the deletes below, which destroy the entries.
      ++expected[distribution.io->entries.front().second.get()];
    }
    // A rejected single picture still has its input, so the pointer and not the status decides
    // whether a hand-back is due.
    if (one.io != nullptr) ++expected[one.io->entries.front().second.get()];
    for (InputDistribution& distribution : from_data) delete distribution.io;
    for (InputDistribution& distribution : from_pictures) delete distribution.io;
    delete one.io;
    // Comparing whole maps catches a missing item, a double return and an item that was not handed
    // over at all.
    EXPECT_EQ(Returned(), expected);
  }
}

// Control records of every code, with null or random parameters: statuses
// only, and options only where the command makes them.
TEST_F(DistributeRandomTest, RandomControlRecordsGiveStatuses) {
  CreateOps();
  const std::set<int> statuses = {0, -2, -3};
  // The list has 19 codes, matching the `% 19` below. The plain numbers at the end take the
  // default parameter; 9 is a command that "v_0" lists.
  const int codes[] = {QVAI_CTRL_ATTACH_CAMERA,      QVAI_CTRL_ENABLE_CAMERA,
                       QVAI_CTRL_DETACH_CAMERA,      QVAI_CTRL_REG_RESULT_CB,
                       QVAI_CTRL_SET_ASYNC_DEPTH,    QVAI_CTRL_CREATE_OPS,
                       QVAI_CTRL_SET_GPU_ID,         QVAI_CTRL_GET_CONF_PATH,
                       QVAI_CTRL_SET_FRAME_CFG_CB,   QVAI_CTRL_OP_ALG_LIST,
                       QVAI_CTRL_GET_OP_TYPES,       QVAI_CTRL_GET_OP_TYPES_BY_CMD,
                       QVAI_CTRL_SET_CALI_PTR,       QVAI_CTRL_GET_OP_INFO,
                       QVAI_CTRL_SET_FRAME_PRE_PROC_CB, 9, 15, 0x8015, 0x20000};
  const char* const type_names[] = {"T_v", "T_all", "T_none", ""};
  // Kept across rounds: a registration stays in force until the next one.
  std::vector<business_result_cfg_cb_t> results;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const int code = codes[random_() % 19];
    qvai_ctrl_camera_tag camera{};
    camera.camera_id = AnyInt();
    camera.enable = AnyInt();
    qvai_ctrl_value_tag value{};
    value.value = AnyInt();
    char path[QVAI_CONF_PATH_BUFFER_SIZE] = {};
    qvai_ctrl_conf_path_tag conf{};
    conf.path = random_() % 2 == 0 ? path : nullptr;
    qvai_ctrl_frame_cfg_cb_tag cfg{random_() % 2 == 0 ? &RandomCfg : nullptr, &random_};
    qvai_ctrl_frame_pre_proc_cb_tag pre{random_() % 2 == 0 ? &RandomPre : nullptr, &random_};
    qvai_ctrl_get_op_types_tag types{};
    // The remainder keeps the sign, so the range is -19 to 19, which includes command 9.
    const int32_t asked = AnyInt() % 20;
    qvai_ctrl_op_types_by_cmd_tag by_cmd{};
    by_cmd.cmd = random_() % 3 == 0 ? nullptr : &asked;
    qvai_ctrl_cali_ptr_tag cali{};
    qvai_op_alg_list_t list;
    std::map<std::string, qvai::Business_Integration::OpApiEntry> apis;
    int command_param = 0;
    qvai_ctrl_common_tag common{};
    common.camera_id = AnyInt() % 4;
    // The bound is drawn again on each pass, so there are at most three passes and short lists are
    // likelier. Repeated names collapse in the set and the map.
    for (int i = 0; i < static_cast<int>(random_() % 4); ++i) {
      common.op_types.insert(type_names[random_() % 4]);
      list[type_names[random_() % 4]] = static_cast<int>(random_() % 5);
    }
    const void* param = nullptr;
    // About one call in six passes a null parameter, whatever the code.
    if (random_() % 6 != 0) {
      // The parameter is untyped, so each code must get the struct it reads. A new code with its
      // own struct needs a case here, or it would be handed `common`.
      switch (code) {
        case QVAI_CTRL_ATTACH_CAMERA:
        case QVAI_CTRL_ENABLE_CAMERA:
        case QVAI_CTRL_DETACH_CAMERA:
          param = &camera;
          break;
        case QVAI_CTRL_REG_RESULT_CB:
          results.clear();
          // Registers at most two callbacks, some of them null and some for type names that no
          // operator has.
          for (int i = 0; i < static_cast<int>(random_() % 3); ++i) {
            results.push_back({random_() % 2 == 0 ? &IgnoreResult : nullptr, nullptr,
                               type_names[random_() % 4]});
          }
          param = &results;
          break;
        case QVAI_CTRL_SET_ASYNC_DEPTH:
        case QVAI_CTRL_SET_GPU_ID:
          param = &value;
          break;
        case QVAI_CTRL_GET_CONF_PATH:
          param = &conf;
          break;
        case QVAI_CTRL_SET_FRAME_CFG_CB:
          param = &cfg;
          break;
        case QVAI_CTRL_SET_FRAME_PRE_PROC_CB:
          param = &pre;
          break;
        case QVAI_CTRL_GET_OP_TYPES:
          param = &types;
          break;
        case QVAI_CTRL_GET_OP_TYPES_BY_CMD:
          param = &by_cmd;
          break;
        case QVAI_CTRL_SET_CALI_PTR:
          param = &cali;
          break;
        case QVAI_CTRL_OP_ALG_LIST:
          // The outer record is set while the pointer inside may be null, which is a separate case
          // from a null parameter.
          common.param = random_() % 4 == 0 ? nullptr : &list;
          param = &common;
          break;
        case QVAI_CTRL_GET_OP_INFO:
          common.param = random_() % 4 == 0 ? nullptr : &apis;
          param = &common;
          break;
        default:
          common.param = random_() % 4 == 0 ? nullptr : &command_param;
          param = &common;
      }
    }
    options_.clear();
    bool use_options = false;
    const qvpipe::Status status = op_->DistributeCtrlV2(code, param, options_, use_options);
    EXPECT_EQ(statuses.count(status.code()), 1u) << code << " " << status.ToString();
    EXPECT_TRUE(use_options);
    // A failed command must leave no options behind. They were cleared just before the call, so
    // whatever is found here was made by it.
    if (!status.ok()) {
      EXPECT_TRUE(options_.empty()) << code;
    }
    // A random operator reported created now and then, so later commands
    // meet both states.
    if (random_() % 5 == 0) {
      BusinessOpOption::OpActive active;
      active.op_name = random_() % 2 == 0 ? "v_1" : "v_0";
      active.camera_id = 1;
      std::vector<BusinessOpOption> ignored;
      if (random_() % 2 == 0) {
        ASSERT_TRUE(op_->PostCreateV2(active, ignored, use_options).ok());
      } else {
        // The operator may not be reported as created at this point; the destroy report must be
        // accepted all the same.
        ASSERT_TRUE(op_->PostDestroy(active, ignored).ok());
      }
    }
  }
  options_.clear();
  // `results` ends with this function while the operator lives on until TearDown, so the
  // registrations are dropped while the list they came from still exists.
  op_->result_cb_map_.clear();
}

}  // namespace
}  // namespace dist_test
