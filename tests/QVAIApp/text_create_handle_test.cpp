/*
 * Tests the creation of a text handle from the caller's record down to the framework calls, queues
 * and memory behind it. The fixture writes a graph file and an application configuration, points
 * the framework's fake at the latter and starts the library. A test then creates a handle and
 * compares what the fake recorded with what the adapter holds. Failure tests stop the creation at
 * different steps and require that handles, memory and the platform count are all back to nothing.
 * The application configuration has to be set before the creation, which reads it.
 */
#include <cstring>

#include "adapter/text_recognition/vds_version.h"
#include "qv_test/utility_log_capture.h"
#include "qvivs_sdk_osa_que.h"
#include "qvivs_sdk_utils_mem.h"
#include "vds_fixture.h"

namespace vds_test {
namespace {

using text_adapter::TextAdapter;

// The accounting row of a memory handle, when it exists.
bool FindMemRow(const std::string& name, qvivs_sdk_utils_mem_debug_stats_s* row) {
  // Asks twice: the first call, without an array, only gives the number of rows, and the second
  // fills an array of that size. The row is written only when the name is found.
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  for (int i = 0; i < count; ++i) {
    // A row may have no name, and comparing a string with null is not allowed.
    if (rows[i].name != nullptr && name == rows[i].name) {
      *row = rows[i];
      return true;
    }
  }
  return false;
}

// The two result operators are listed as b before a, so that the order in which they are
// registered can be told from the order in the file.
const char kOneFunc[] = R"({"text_recognition": {"que_length": 4,
  "post_op_cfg": [{"op_type": "b_op", "op_out_name": "out_b"}, {"op_type": "a_op", "op_out_name": "out_a"}],
  "text_func": [{"func_type": 5, "op_list": ["ocr"], "multi_op_list": ["od_barcode"]}]}})";
// Two functions and no post_op_cfg: the counterpart to kOneFunc, for what creation does
// differently with several functions.
const char kTwoFuncs[] = R"({"text_recognition": {"que_length": 2,
  "text_func": [{"func_type": 5, "op_list": ["ocr"], "multi_op_list": ["od_barcode"]},
                {"func_type": 6, "op_list": ["ocr2"]}]}})";

// Supplies a valid record and configuration, so that a test changes only the part it is about.
class TextCreateHandleTest : public VdsTest {
 protected:
  void SetUp() override {
    VdsTest::SetUp();
    // Clears a path set by an earlier test, leaving the record's cfg_file to name the graph.
    QVIVS_VDS_SetCfgFile(nullptr);
    graph_ = WriteTree(dir_, "cfg/graph.json", "{}");
    SetAppCfg(kOneFunc);
    // The record keeps a bare pointer into graph_, which is a member for that reason and must not
    // be reassigned while cap_ is in use.
    cap_.cfg_file = graph_.c_str();
    cap_.max_channel_num = 4;
    cap_.chip_id = 7;
    cap_.schedule_mode = 1;
    cap_.rel_coordinate = 1;
    Start();
    // Starting the library logs too, and the tests compare complete lists of records.
    log().Clear();
  }
  void SetAppCfg(const std::string& text) {
    // The fake answers the framework's configuration path request with this file.
    fake_.conf_path = WriteTree(dir_, "cfg/text.json", text);
  }
  int Create(qvivs_vds_text_handle_tag** block) {
    int ret = QVIVS_VDS_CreateHandle(block, &cap_);
    Keep(*block);
    return ret;
  }
  // Everything a failed creation made is gone.
  void ExpectNothingLeft() {
    // Looks for the three things a creation can leave behind: the memory handle's row, a framework
    // handle and a platform start.
    qvivs_sdk_utils_mem_debug_stats_s row{};
    EXPECT_FALSE(FindMemRow("vds_text_adapter", &row));
    EXPECT_EQ(fake_.live_handles, 0);
    EXPECT_EQ(text_adapter::PlatformCount(), 0);
  }

  // Bytes an empty "vds_text_adapter" handle already accounts for.
  uint32_t EmptyHandleBytes() {
    // The accounting may charge the handle itself, so a bare one is measured and deleted again. It
    // has to be gone before the real creation, as both use the same name and rows are found by
    // name.
    TextAdapter probe;
    EXPECT_EQ(text_adapter::CreateTextMemHandle(&probe), 0);
    qvivs_sdk_utils_mem_debug_stats_s row{};
    EXPECT_TRUE(FindMemRow("vds_text_adapter", &row));
    QVIVS_SDK_Utils_Mem_Delete(probe.mem_handle);
    return row.usingBytes;
  }

  std::string graph_;
  qvivs_vds_text_cap_tag cap_{};
};

TEST_F(TextCreateHandleTest, NullRecordAndMissingPath) {
  qvivs_vds_text_handle_tag* block = nullptr;
  EXPECT_EQ(QVIVS_VDS_CreateHandle(&block, nullptr), -1);
  qvivs_vds_text_cap_tag empty{};
  // The environment variable would otherwise supply a path for the empty record.
  unsetenv("IVS_CFG_FILE");
  EXPECT_EQ(QVIVS_VDS_CreateHandle(&block, &empty), -1);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" invalid parameter(null pointer).\n",
                                               " text cfg file path is null\n"}));
  // Both refusals come before the framework is touched.
  EXPECT_EQ(fake_.live_handles, 0);
  EXPECT_TRUE(fake_.controls.empty());
}

TEST_F(TextCreateHandleTest, CreationBeforeInitIsRefused) {
  ASSERT_EQ(QVIVS_VDS_UnInit(), 0);
  // Keeps the fixture's count of starts in step with the extra UnInit above.
  --started_;
  log().Clear();
  // Starts from a non-null pointer, to show that a refused creation overwrites it with null.
  qvivs_vds_text_handle_tag* block = reinterpret_cast<qvivs_vds_text_handle_tag*>(&cap_);
  EXPECT_EQ(QVIVS_VDS_CreateHandle(&block, &cap_), -1);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" Call QVIVS_VDS_Init first!\n"}));
  // Only the start and the UnInit show up, with no creation in between.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"Init", "Register", "DeInit"}));
}

TEST_F(TextCreateHandleTest, CreationTalksToTheFrameworkInOrder) {
  qvivs_vds_text_handle_tag* block = nullptr;
  ASSERT_EQ(Create(&block), 0);
  ASSERT_NE(block, nullptr);
  TextAdapter* adapter = text_adapter::AdapterOfBlock(block);
  ASSERT_NE(adapter, nullptr);
  // Entries called with block + 1 word find the adapter one word before.
  EXPECT_EQ(text_adapter::AdapterOfWord1(reinterpret_cast<void**>(block) + 1), adapter);

  qvai_create_tag expected_create{};
  // The two paths are addresses that cannot be known beforehand, so they are taken from the call
  // itself and their text is checked below. The remaining bytes must match a zeroed record with
  // just the caller flag and the camera count set.
  expected_create.pipeline_file = fake_.create.pipeline_file;
  expected_create.model_dir = fake_.create.model_dir;
  expected_create.caller_flag = 1;
  expected_create.max_camera_count = 4;
  EXPECT_EQ(BytesOf(fake_.create), BytesOf(expected_create));
  EXPECT_EQ(fake_.create_pipeline_file, graph_);
  // The graph lies in cfg/, and the model directory is the one above it, with a closing slash.
  EXPECT_EQ(fake_.create_model_dir, dir_.path() + "/");

  qvai_callback_block_tag data{};
  data.size = 64;
  data.process_data = &text_adapter::TextProcDataCb;
  data.user_data = adapter;
  EXPECT_EQ(BytesOf(fake_.data_block), BytesOf(data));
  qvai_callback_block_tag release{};
  // Unlike the data block, the release block is expected with a size of 0.
  release.release_frame = &text_adapter::TextReleaseImage;
  release.user_data = adapter;
  EXPECT_EQ(BytesOf(fake_.release_block), BytesOf(release));
  // With a single function no mask callback is registered.
  EXPECT_EQ(fake_.mask_cb_count, 0);

  // The order in which the controls are sent: per-frame callback, configuration path, result
  // callbacks, chip id and finally the start of the operators, by which time the callbacks are in
  // place.
  EXPECT_EQ(fake_.ControlCodes(), (std::vector<int>{0x10005, 0x10004, 0x8018, 0x10003, 0x10007}));
  const ControlCall frame_cfg = fake_.ControlsOf(0x10005)[0];
  EXPECT_EQ(frame_cfg.frame_cfg.callback, &text_adapter::TextPerFrameCb);
  EXPECT_EQ(frame_cfg.frame_cfg.user_data, adapter);
  auto conf = RecordOf<qvai_ctrl_conf_path_tag>(fake_.ControlsOf(0x10004)[0].bytes);
  EXPECT_EQ(conf.reserved0[0], 0u);
  EXPECT_EQ(conf.reserved1[0], 0u);
  const ControlCall result_cbs = fake_.ControlsOf(0x8018)[0];
  ASSERT_EQ(result_cbs.result_cbs.size(), 2u);
  // Sorted by name, although the file lists b_op first.
  EXPECT_EQ(result_cbs.result_cbs[0].op_type, "a_op");
  EXPECT_EQ(result_cbs.result_cbs[1].op_type, "b_op");
  for (const business_result_cfg_cb_t& cb : result_cbs.result_cbs) {
    EXPECT_EQ(cb.callback, &text_adapter::TextAlgResultCbFunc);
    EXPECT_EQ(cb.user_data, adapter);
  }
  qvai_ctrl_value_tag chip{};
  chip.value = 7;
  EXPECT_EQ(fake_.ControlsOf(0x10003)[0].bytes, BytesOf(chip));
  const ControlCall startup = fake_.ControlsOf(0x10007)[0];
  EXPECT_EQ(startup.camera_id, -1);
  // The function's multi_op_list entry is started together with the result operator. "ocr", from
  // its op_list, is not.
  EXPECT_EQ(startup.ops, (std::map<std::string, int>{{"od_barcode", 2}, {"text_result", 2}}));

  EXPECT_EQ(
      Texts(),
      (std::vector<std::string>{
          " vds text solution version: " + std::string(text_adapter::GetLibVersionText()) + "\n",
          " text cap info, schedule mode: 1 , pCap cfg file: " + graph_ +
              " , rel coordinate: 1 , chip id: 7 , batch size: 0 , alert num: 0 , max "
              "channel nr: 4 , max rule num: 0\n",
          " PlatformInit(NULL)!\n", " text platform init num: 1 ,ok.\n"}));
}

TEST_F(TextCreateHandleTest, HandleHoldsQueuesSlotsAndMemory) {
  uint32_t empty = EmptyHandleBytes();
  qvivs_vds_text_handle_tag* block = nullptr;
  ASSERT_EQ(Create(&block), 0);
  TextAdapter* adapter = text_adapter::AdapterOfBlock(block);
  EXPECT_EQ(adapter->alert_num, 50);  // the record's 0
  EXPECT_EQ(adapter->que_length, 4);
  // The idle and image queues begin full, with one entry for each of the four slots, while the
  // done queue begins empty.
  for (qvivs_sdk_osa_que_hdl queue : {adapter->idle_que, adapter->image_que}) {
    EXPECT_EQ(QVIVS_SDK_Osa_QueGetMaxCount(queue), 4);
    EXPECT_EQ(QVIVS_SDK_Osa_QueGetCount(queue), 4);
  }
  EXPECT_EQ(QVIVS_SDK_Osa_QueGetMaxCount(adapter->done_que), 4);
  const std::pair<qvivs_sdk_osa_que_hdl, const char*> names[] = {
      {adapter->idle_que, "vds_text_idle_que"},
      {adapter->done_que, "vds_text_done_que"},
      {adapter->image_que, "vds_text_image_que"}};
  // The names are read from the queues' debug listing, printed into a capture made anew for each
  // queue.
  for (const auto& queue : names) {
    qv_test::UtilityLogCapture listing;
    qvivs_sdk_debug_prm_s prm{};
    prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
    ASSERT_EQ(QVIVS_SDK_Osa_QueDebug(queue.first, &prm), 0);
    EXPECT_NE(listing.Text().find(queue.second), std::string::npos) << listing.Text();
  }
  EXPECT_EQ(QVIVS_SDK_Osa_QueGetCount(adapter->done_que), 0);
  void* slot = nullptr;
  // Takes a slot out to look at its first state, camera -1 and no alert storage, and puts it back
  // so that the queue is full again.
  ASSERT_EQ(QVIVS_SDK_Osa_QueGet(adapter->idle_que, &slot, 0), 0);
  EXPECT_EQ(static_cast<qvivs_vds_text_result_tag*>(slot)->camera_id, -1);
  EXPECT_EQ(static_cast<qvivs_vds_text_result_tag*>(slot)->own_alerts, nullptr);
  ASSERT_EQ(QVIVS_SDK_Osa_QuePut(adapter->idle_que, slot, 0), 0);
  qvivs_sdk_utils_mem_debug_stats_s row{};
  ASSERT_TRUE(FindMemRow("vds_text_adapter", &row));
  EXPECT_EQ(row.debug, 1);
  EXPECT_EQ(row.memType, 0);
  // Heap blocks are accounted by their usable size, which may round up.
  // The block is not among them: it outlives the handle.
  EXPECT_GE(row.usingBytes,
            empty + 4 * (sizeof(qvivs_vds_text_result_tag) + sizeof(qvvis_pic_v2_tag)));
  EXPECT_EQ(row.allocCnt, 2u);  // result slots, picture slots
}

// With enable_sp at 1, each slot gets an alert array and each alert its own object storage,
// instead of the null seen in the test before.
TEST_F(TextCreateHandleTest, EnableSpGivesEachSlotItsAlertStorage) {
  SetAppCfg(
      R"({"text_recognition": {"que_length": 2, "text_func": [{"func_type": 1, "enable_sp": 1}]}})");
  cap_.alert_num = 3;
  uint32_t empty = EmptyHandleBytes();
  qvivs_vds_text_handle_tag* block = nullptr;
  ASSERT_EQ(Create(&block), 0);
  TextAdapter* adapter = text_adapter::AdapterOfBlock(block);
  std::set<const void*> blocks;
  for (int i = 0; i < 2; ++i) {
    qvivs_vds_text_result_tag& slot = adapter->result_slots[i];
    ASSERT_NE(slot.own_alerts, nullptr);
    blocks.insert(slot.own_alerts);
    for (int a = 0; a < 3; ++a) {
      ASSERT_NE(slot.own_alerts[a].obj, nullptr);
      blocks.insert(slot.own_alerts[a].obj);
    }
  }
  // Two slots with one array and three objects each make 2 * (1 + 3) = 8 addresses. The set drops
  // duplicates, so storage shared between slots or alerts would give fewer.
  EXPECT_EQ(blocks.size(), 8u);
  qvivs_sdk_utils_mem_debug_stats_s row{};
  ASSERT_TRUE(FindMemRow("vds_text_adapter", &row));
  // Heap blocks are accounted by their usable size, which may round up.
  EXPECT_GE(row.usingBytes,
            empty + 2 * (sizeof(qvivs_vds_text_result_tag) + sizeof(qvvis_pic_v2_tag)) +
                2 * 3 * (sizeof(qvivs_result_alert_tag) + sizeof(qvivs_result_obj_tag)));
  // Two slot arrays, two alert arrays and 2 * 3 object blocks make 10 allocations.
  EXPECT_EQ(row.allocCnt, 2u + 2u + 2u * 3u);
}

// Counts from 1 to 31 are passed on. Outside that range, as with 32 and -1, the framework is given
// 0 and the creation still succeeds.
TEST_F(TextCreateHandleTest, CameraCountReachesTheFrameworkOnlyInRange) {
  const int32_t counts[][2] = {{0, 0}, {1, 1}, {31, 31}, {32, 0}, {-1, 0}};
  for (const auto& c : counts) {
    cap_.max_channel_num = c[0];
    qvivs_vds_text_handle_tag* block = nullptr;
    ASSERT_EQ(Create(&block), 0);
    EXPECT_EQ(fake_.create.max_camera_count, c[1]) << c[0];
  }
}

TEST_F(TextCreateHandleTest, TwoFunctionsRegisterTheMaskAndStartOnlyTheResult) {
  SetAppCfg(kTwoFuncs);
  qvivs_vds_text_handle_tag* block = nullptr;
  ASSERT_EQ(Create(&block), 0);
  EXPECT_EQ(fake_.mask_cb_count, 1);
  EXPECT_EQ(fake_.mask_cb, &text_adapter::TextMaskAlgFunc);
  // The configuration names no result operators, so the control that registers their callbacks is
  // not sent at all.
  EXPECT_EQ(fake_.ControlsOf(0x8018).size(), 0u);
  // "od_barcode" is configured here as well, yet with two functions it is not started at creation.
  EXPECT_EQ(fake_.ControlsOf(0x10007)[0].ops, (std::map<std::string, int>{{"text_result", 2}}));
}

// The platform file is named relative to the graph's directory: the application configuration lies
// in cfg/, but plat.ini is found in cfg/app/ beside the graph.
TEST_F(TextCreateHandleTest, PlatformStartsOnceWithTheFileBesideTheGraph) {
  std::string graph = WriteTree(dir_, "cfg/app/graph.json", "{}");
  std::string ini = WriteTree(dir_, "cfg/app/plat.ini", "[sgm]\nwork_size = 1024\n");
  SetAppCfg(R"({"text_recognition": {"plat_cfg": "plat.ini", "que_length": 1}})");
  cap_.cfg_file = graph.c_str();
  qvivs_vds_text_handle_tag* first = nullptr;
  ASSERT_EQ(Create(&first), 0);
  EXPECT_TRUE(Logged(" PlatformInit: " + ini + "\n"));
  log().Clear();
  qvivs_vds_text_handle_tag* second = nullptr;
  ASSERT_EQ(Create(&second), 0);
  EXPECT_EQ(text_adapter::PlatformCount(), 2);
  EXPECT_TRUE(Logged(" text platform init num: 2 ,ok.\n"));
  // The second creation only raises the count, without starting the platform again.
  for (const std::string& text : Texts()) EXPECT_EQ(text.find("PlatformInit"), std::string::npos);
  TextAdapter* adapter = text_adapter::AdapterOfBlock(second);
  // Taken off the fixture's list first, since the adapter is torn down here and must not be torn
  // down a second time.
  Forget(adapter);
  text_adapter::TeardownTextAdapter(adapter);
  // One user remains, so the count drops to 1 and not to 0.
  EXPECT_EQ(text_adapter::PlatformCount(), 1);
}

// One way for a creation to fail, with the code the caller gets and the record that names the
// cause.
struct FailureCase {
  const char* name;
  const char* app_cfg;       // null: not answered
  int create_result;         // QVAI_Create
  std::map<int, int> fails;  // QVAI_Control codes
  int ret;
  const char* log;  // the failure's first record
};

TEST_F(TextCreateHandleTest, FailedCreationIsUndone) {
  // The rows run from a framework that gives no handle to operators that do not start, so the
  // later ones have more to undo. 5000000 slots are too large on their own, while the alert row
  // needs just one slot, because its 10000000 alerts are multiplied in only with enable_sp at 1.
  const FailureCase cases[] = {
      {"framework handle", kOneFunc, -3, {}, -3, " ERROR ret: -3\n"},
      {"no configuration file", nullptr, 0, {}, -1, " get text conf file failed.\n"},
      {"bad configuration",
       R"({"text_recognition": {"que_length": "x"}})",
       0,
       {},
       -1,
       " [json.exception.type_error.302] type must be number, but is string\n"},
      {"missing platform file",
       R"({"text_recognition": {"plat_cfg": "absent.ini"}})",
       0,
       {},
       -1,
       " ERROR ret: -1\n"},
      {"no queue depth",
       R"({"text_recognition": {"que_length": 0}})",
       0,
       {},
       -1,
       " ERROR ret: -1\n"},
      {"slots beyond one allocation",
       R"({"text_recognition": {"que_length": 5000000}})",
       0,
       {},
       -1,
       " que_length: 5000000 , alert num: 50 , slot memory too large!\n"},
      {"alerts beyond one allocation",
       R"({"text_recognition": {"que_length": 1, "text_func": [{"func_type": 1, "enable_sp": 1}]}})",
       0,
       {},
       -1,
       " que_length: 1 , alert num: 10000000 , slot memory too large!\n"},
      {"operator activation", kOneFunc, 0, {{0x10007, -9}}, -9, " ERROR ret: -9\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.app_cfg != nullptr) {
      SetAppCfg(c.app_cfg);
    } else {
      // With an empty path the fake has no configuration file to give.
      fake_.conf_path.clear();
    }
    fake_.create_result = c.create_result;
    fake_.control_results = c.fails;
    // Reset for the other rows, where 0 stands for the default of 50 that one of the expected
    // records shows.
    cap_.alert_num = std::string(c.name) == "alerts beyond one allocation" ? 10000000 : 0;
    fake_.calls.clear();
    log().Clear();
    // A non-null start value again, so that the null below must come from the failed call.
    qvivs_vds_text_handle_tag* block = reinterpret_cast<qvivs_vds_text_handle_tag*>(&cap_);
    EXPECT_EQ(QVIVS_VDS_CreateHandle(&block, &cap_), c.ret);
    EXPECT_EQ(block, nullptr);
    bool found = false;
    // Searches the whole log, since undoing the creation may add records around the one expected.
    for (const std::string& text : Texts()) found = found || text == c.log;
    EXPECT_TRUE(found) << ::testing::PrintToString(Texts());
    ExpectNothingLeft();
    bool created = c.create_result == 0;
    // The framework handle is destroyed exactly once, and not at all when the framework never gave
    // one.
    EXPECT_EQ(std::count(fake_.calls.begin(), fake_.calls.end(), "Destroy"), created ? 1 : 0);
  }
}

}  // namespace
}  // namespace vds_test
