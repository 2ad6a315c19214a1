/*
 * Drives the engine the way a host does, through the function table that ocr_od_get_ops fills:
 * create, control, process and destroy. A test writes a JSON configuration into a temporary
 * directory, the engine builds the scripted classes by name, and the test compares return codes,
 * log lines, events and output records. The script has to be set before the call that reads it,
 * and after any reset. Log texts are mostly compared in full, so changing a message of the engine
 * means changing it here too.
 */
#include "engine/ox_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/ox_tables.h"
#include "ox_engine_doubles.h"
#include "ox_test_fixture.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "records/qvivs_region_cfg.h"
#include "records/qvpipe_comm_support_cmd.h"
#include "records/qvpipe_comm_version.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_depend_version.h"
#include "records/qvpipe_output_records.h"

namespace ox_engine_test {
namespace {

using ox_test::LogLine;
using Lines = std::vector<LogLine>;

// Two steps around the test algorithm, results into detection records.
const char* const kConfig = R"({
  "param": {
    "model_type": "TESTOX",
    "dataloader_type": "TESTOX",
    "alg": {"type": "TESTOX", "param": {"tag": "file"}},
    "mem_que": {"type": "OD", "obj_num": 64},
    "biz": [{"type": "TESTOX", "param": {"name": "s1"}},
            {"type": "TESTOX", "param": {"name": "s2"}}]
  },
  "general": {"models": ["a.nnx", "b.nnx"]}
})";

// Changes the first match only. A text that is not found is reported, so an edit of the base
// configuration cannot quietly turn a case into a test of the unchanged one.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// An input whose loader makes `count` records. The key names no stream the
// common loader reads, as a mutated configuration may fall back to it.
qvpipe::OperatorDataMap Input(int count) {
  qvpipe::OperatorDataMap input;
  input["distribute.count"] = std::make_shared<int>(count);
  return input;
}

std::vector<qvpipe::OperatorDataMap> Outputs(size_t count) {
  std::vector<qvpipe::OperatorDataMap> outputs(count);
  // The null value is a place to fill. The entry itself must be there, because process refuses an
  // output without one.
  for (auto& output : outputs) output["detect_result"] = nullptr;
  return outputs;
}

// Needs a filled output of a configuration whose container is OD: the record is stored as void, so
// the cast checks nothing.
const qvpipe_output_od_t& OdRecord(const qvpipe::OperatorDataMap& output) {
  return *static_cast<const qvpipe_output_od_t*>(output.begin()->second.get());
}

// The labels (record numbers) of a detection record's objects.
std::vector<int32_t> Labels(const qvpipe::OperatorDataMap& output) {
  const qvpipe_output_od_t& record = OdRecord(output);
  std::vector<int32_t> labels;
  // The test algorithm sets each label to the record's number, and here it comes back as
  // coarse_type. The list therefore shows which records arrived and in what order.
  for (int32_t i = 0; i < record.num; ++i) labels.push_back(record.objects[i].coarse_type);
  return labels;
}

std::vector<LogLine> OfLevel(const std::vector<LogLine>& lines, const std::string& level) {
  std::vector<LogLine> found;
  for (const LogLine& line : lines) {
    if (line.first == level) found.push_back(line);
  }
  return found;
}

bool HasLine(const std::vector<LogLine>& lines, const LogLine& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

class OxEngineTest : public ox_test::OxLogTest {
 protected:
  // The output pools live on utility-SDK queues.
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    ResetScript();
    ocr_od_get_ops(&ops_);
  }
  void TearDown() override {
    // Destroys what a test left behind while the SDK queues of its pool still exist. A test that
    // destroys the handle itself, or puts a marker in it, must set it to null before it ends.
    if (handle_ != nullptr) ops_.destroy(handle_);
    handle_ = nullptr;
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  // A creation block of the detection kind around a base part naming
  // `file` in the temporary directory.
  struct Block {
    std::string model_path;
    std::string file;
    qvpipe_scene_block_t scene{};
    qvop_nnx_platform_config_t platform{};
    qvpipe_create_base_tag base{};
    qvpipe_create_od_tag tag{};
  };
  // The base part points at strings and structures inside the same block, so the block lives on
  // the heap and is passed by pointer. Copying it would leave the copy pointing into the original.
  std::unique_ptr<Block> MakeBlock(int32_t depth = 2) {
    auto block = std::make_unique<Block>();
    block->model_path = dir_.path();
    block->file = "op.json";
    block->base.max_frame_depth = depth;
    block->base.model_path = &block->model_path[0];
    block->base.cfg_file_name = &block->file[0];
    block->base.platform_config_ptr = &block->platform;
    block->base.scene = &block->scene;
    block->tag.size = sizeof(block->tag);
    block->tag.base = &block->base;
    return block;
  }

  int32_t CreateWith(const std::string& config, Block* block) {
    // Always writes op.json, whatever file the block names. A block that names another file
    // therefore tests a missing configuration.
    dir_.Write("op.json", config);
    return ops_.create(&handle_, &block->tag);
  }
  // Creates from `config` with the default block; the log is emptied.
  void Create(const std::string& config = kConfig) {
    auto block = MakeBlock();
    ASSERT_EQ(CreateWith(config, block.get()), 0);
    ASSERT_NE(handle_, nullptr);
    TakeLines();
  }
  OxHandle* Handle() { return static_cast<OxHandle*>(handle_); }

  int32_t Process(const std::vector<qvpipe::OperatorDataMap>& inputs,
                  std::vector<qvpipe::OperatorDataMap>* outputs) {
    // The table entry takes a plain pointer. The cast lets a test pass a list written in place,
    // such as one holding Input(1).
    return ops_.process(handle_, const_cast<std::vector<qvpipe::OperatorDataMap>*>(&inputs),
                        outputs);
  }
  int32_t Control(int32_t code, void* payload) { return ops_.control(handle_, code, payload); }

  qv_test::TempDir dir_;
  qvpipe::OperatorFunc ops_{};
  void* handle_ = nullptr;
};

// ---------------------------------------------------------------- tables

TEST_F(OxEngineTest, TablesFillTheirSixEntriesAndNullTheRest) {
  struct Case {
    qvpipe::OperatorFunc* (*get_ops)(qvpipe::OperatorFunc*);
    int32_t (*control)(void*, int32_t, void*);
  };
  for (const Case& c : {Case{ocr_od_get_ops, OcrOdControl}, Case{ocr_oc_get_ops, OcrOcControl}}) {
    qvpipe::OperatorFunc table;
    // Starts from bytes that are not zero, so the reserved entries can only be null if the call
    // wrote them.
    std::memset(&table, 0xA5, sizeof(table));
    EXPECT_EQ(c.get_ops(&table), &table);
    EXPECT_NE(table.init, nullptr);
    EXPECT_NE(table.create, nullptr);
    EXPECT_EQ(table.control, c.control);
    EXPECT_NE(table.process, nullptr);
    EXPECT_NE(table.destroy, nullptr);
    EXPECT_NE(table.deinit, nullptr);
    for (void* reserved : table.reserved) EXPECT_EQ(reserved, nullptr);
    EXPECT_EQ(table.deinit(), 0);
    EXPECT_EQ(c.get_ops(nullptr), nullptr);
  }
  // Both kinds run the same engine.
  qvpipe::OperatorFunc od{};
  qvpipe::OperatorFunc oc{};
  ocr_od_get_ops(&od);
  ocr_oc_get_ops(&oc);
  // Only control differs between the kinds, as it has to answer with the kind's own versions and
  // dependencies.
  EXPECT_EQ(od.create, oc.create);
  EXPECT_EQ(od.process, oc.process);
  EXPECT_EQ(od.destroy, oc.destroy);
}

// ------------------------------------------------------------- log level

class OxLogLevelEnvTest : public OxEngineTest {
 protected:
  void SetUp() override {
    OxEngineTest::SetUp();
    const char* value = std::getenv("OX_LOG_LEVEL");
    had_value_ = value != nullptr;
    // Copied into a string because the pointer from getenv may go stale as soon as the test calls
    // setenv.
    if (had_value_) saved_ = value;
  }
  void TearDown() override {
    if (had_value_) {
      setenv("OX_LOG_LEVEL", saved_.c_str(), 1);
    } else {
      unsetenv("OX_LOG_LEVEL");
    }
    OxEngineTest::TearDown();
  }
  bool had_value_ = false;
  std::string saved_;
};

TEST_F(OxLogLevelEnvTest, InitSetsTheLevelFromTheEnvironmentAtEachCall) {
  struct Case {
    const char* value;
    int level;
  };
  const Case cases[] = {{"verbose", 6}, {"debug", 5}, {"info", 4},  {"warning", 3},
                        {"error", 2},   {"fatal", 1}, {"silent", 0}};
  for (const Case& c : cases) {
    // Puts the level back before each word, so the level one case leaves cannot stand in for the
    // next one's.
    SetLevel(ALG_LOG_INFO);
    setenv("OX_LOG_LEVEL", c.value, 1);
    EXPECT_EQ(ops_.init(), 0);
    EXPECT_EQ(AlgBaseFunc_GetLogLevel("RIR_UZ"), c.level) << c.value;
    EXPECT_EQ(TakeLines(),
              (Lines{{"Always", std::string("get env OX_LOG_LEVEL : ") + c.value + "\n"}}));
  }
  // Words match exactly: anything else warns and means warning.
  SetLevel(ALG_LOG_VERBOSE);
  setenv("OX_LOG_LEVEL", "Debug", 1);
  EXPECT_EQ(ops_.init(), 0);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("RIR_UZ"), 3);
  EXPECT_EQ(TakeLines(), (Lines{{"Always", "get env OX_LOG_LEVEL : Debug\n"},
                                {"Warning",
                                 "undefined OX_LOG_LEVEL env value : Debug. use default level "
                                 "warning.\n"}}));
  // Unset: nothing written, the level stays.
  SetLevel(ALG_LOG_DEBUG);
  unsetenv("OX_LOG_LEVEL");
  EXPECT_EQ(ops_.init(), 0);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("RIR_UZ"), 5);
  EXPECT_TRUE(TakeLines().empty());
}

// -------------------------------------------------------------- controls

TEST_F(OxEngineTest, VersionQueriesAnswerTheKindsWordAndText) {
  struct Case {
    qvpipe::OperatorFunc* (*get_ops)(qvpipe::OperatorFunc*);
    const char* module;
    uint32_t version;
  };
  for (const Case& c :
       {Case{ocr_od_get_ops, "OCR_OD", 0x09010000u}, Case{ocr_oc_get_ops, "OCR_OC", 0x08030000u}}) {
    qvpipe::OperatorFunc table{};
    c.get_ops(&table);
    // Silences everything but the lines that are always written, so the version text must be one
    // of those.
    SetLevel(ALG_LOG_SILENT);
    qvpipe_comm_version_tag first{};
    first.size = sizeof(first);
    ASSERT_EQ(table.control(nullptr, QVPIPE_CMD_COMM_GET_VERSION, &first), 0);
    EXPECT_EQ(first.version, c.version);
    ASSERT_NE(first.alg_version, nullptr);
    const std::string text = first.alg_version;
    // The pattern leaves date and time open and fixes the rest. The day may start with a blank,
    // which is how __DATE__ pads days below ten.
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex(std::string(c.module) +
                   R"(-0\.1\.0-[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}-0)")))
        << text;
    EXPECT_EQ(first.sdk_version, nullptr);
    EXPECT_EQ(TakeLines(), (Lines{{"Always", "version:" + text + "\n"}}));

    qvpipe_comm_version_tag second{};
    ASSERT_EQ(table.control(nullptr, QVPIPE_CMD_COMM_GET_VERSION, &second), 0);
    EXPECT_EQ(std::string(second.alg_version), text);
    // The same pointer again, not just the same text: the string belongs to the library and
    // callers must not free it.
    EXPECT_EQ(second.alg_version, first.alg_version);
    TakeLines();
    // Raised again because the error line below would be dropped at the silent level.
    SetLevel(ALG_LOG_VERBOSE);
    EXPECT_EQ(table.control(nullptr, QVPIPE_CMD_COMM_GET_VERSION, nullptr), -2);
    EXPECT_EQ(TakeLines(), (Lines{{"Error", "version buffer is NULL!\n"}}));
  }
  // The engine entry itself refuses a record without a buffer.
  qvpipe_comm_version_tag empty{};
  EXPECT_EQ(OxControl(nullptr, 1, &empty, "OCR_OD"), -2);
}

TEST_F(OxEngineTest, DependencyAndCodeListQueriesAnswerTheKindsTables) {
  struct Case {
    qvpipe::OperatorFunc* (*get_ops)(qvpipe::OperatorFunc*);
    uint32_t category;
    uint32_t version;
    std::vector<std::pair<uint32_t, uint32_t>> depends;
  };
  // The second kind depends on category 1, which is the first kind, at that kind's own version. A
  // new version of the first kind therefore has to be entered in both rows.
  const Case cases[] = {
      {ocr_od_get_ops, 1, 0x09010000u, {{10, 0x07020000u}}},
      {ocr_oc_get_ops, 3, 0x08030000u, {{1, 0x09010000u}, {10, 0x07020000u}}},
  };
  for (const Case& c : cases) {
    qvpipe::OperatorFunc table{};
    c.get_ops(&table);
    qvpipe_depend_version_tag record{};
    ASSERT_EQ(table.control(nullptr, QVPIPE_CMD_COMM_GET_DEPEND_VERSION, &record), 0);
    EXPECT_EQ(record.header_id, c.category);
    EXPECT_EQ(record.version, c.version);
    // Checked with ASSERT, so the loop below does not read entries that were never filled.
    ASSERT_EQ(record.entry_count, static_cast<int32_t>(c.depends.size()));
    for (size_t i = 0; i < c.depends.size(); ++i) {
      EXPECT_EQ(record.entries[i].header_id, c.depends[i].first);
      EXPECT_EQ(record.entries[i].version, c.depends[i].second);
    }
    qvpipe_comm_support_cmd_tag codes{};
    ASSERT_EQ(table.control(nullptr, QVPIPE_CMD_COMM_GET_SUPPORT_CMD, &codes), 0);
    ASSERT_EQ(codes.cmd_num, 5);
    // The order counts as well as the codes. 5 and 9 are the scene and region controls used in the
    // tests below.
    EXPECT_EQ(std::vector<int32_t>(codes.cmds, codes.cmds + codes.cmd_num),
              (std::vector<int32_t>{1, 18, 21, 5, 9}));
    EXPECT_EQ(table.control(nullptr, QVPIPE_CMD_COMM_GET_DEPEND_VERSION, nullptr), -2);
    EXPECT_EQ(table.control(nullptr, QVPIPE_CMD_COMM_GET_SUPPORT_CMD, nullptr), -2);
  }
}

TEST_F(OxEngineTest, CodeTwoIsIgnoredEvenWithoutAHandle) {
  int32_t payload = 7;
  EXPECT_EQ(Control(2, &payload), 0);
  Create();
  EXPECT_EQ(Control(2, &payload), 0);
  EXPECT_TRUE(Script().controls.empty());
  // The panel keeps nothing for this code either, so it is ignored as a whole and not only kept
  // from the algorithm.
  EXPECT_EQ(Handle()->control_panel.Get(2), nullptr);
}

TEST_F(OxEngineTest, OtherCodesReachTheAlgorithmWithTheResultReturned) {
  Create();
  struct Case {
    int32_t alg_result;
    Lines errors;
  };
  const Case cases[] = {{0, {}}, {7, {{"Error", "alg control failed!\n"}}}};
  for (const Case& c : cases) {
    Script().controls.clear();
    Script().control_result = c.alg_result;
    int32_t payload = 1;
    // The algorithm's own result comes back unchanged: 7 stays 7 and is not turned into -2, though
    // it adds an error line.
    EXPECT_EQ(Control(3, &payload), c.alg_result);
    const Lines lines = TakeLines();
    // The panel has no action for 3: the algorithm gets a null payload.
    EXPECT_TRUE(HasLine(lines, {"Warning", "unsupport cmd type 3!\n"}));
    EXPECT_EQ(OfLevel(lines, "Error"), c.errors);
    ASSERT_EQ(Script().controls.size(), 1u);
    EXPECT_EQ(Script().controls[0].kind, 3);
    EXPECT_EQ(Script().controls[0].payload, nullptr);
  }
}

TEST_F(OxEngineTest, RegionsReachTheAlgorithmAsThePanelsCopy) {
  Create();
  auto regions = std::make_unique<RegionItem[]>(1);
  regions[0] = RegionItem{};
  regions[0].camera_id = 1;
  regions[0].region_id = 21;
  // Three points make the smallest region used here, a triangle at (0, 0), (10, 0) and (0, 10).
  // Further down the count drops to 1 and the region is refused.
  regions[0].point_num = 3;
  regions[0].points[1].x = 10;
  regions[0].points[2].y = 10;
  qvivs_region_cfg_t list{};
  list.region_item = regions.get();
  list.region_num = 1;
  ASSERT_EQ(Control(9, &list), 0);
  ASSERT_EQ(Script().controls.size(), 1u);
  const void* seen = Script().controls[0].payload;
  // The algorithm sees the panel's copy, so the caller's list only has to live for the length of
  // the call.
  EXPECT_NE(seen, &list);
  EXPECT_EQ(seen, Handle()->control_panel.Get(9));
  const auto* copy = static_cast<const qvivs_region_cfg_t*>(seen);
  ASSERT_EQ(copy->region_num, 1);
  EXPECT_EQ(copy->region_item[0].region_id, 21);

  // A refused payload never reaches the algorithm.
  TakeLines();
  regions[0].point_num = 1;
  EXPECT_EQ(Control(9, &list), -2);
  EXPECT_EQ(OfLevel(TakeLines(), "Error"), (Lines{{"Error", "invalid points config in region 0!\n"},
                                                  {"Error", "set control param failed!\n"}}));
  // Still the one call from above: the refusal came before the algorithm was asked.
  EXPECT_EQ(Script().controls.size(), 1u);
}

TEST_F(OxEngineTest, ANullHandleIsRefusedForCodesThatNeedOne) {
  qvpipe_scene_block_t scene{};
  qvivs_region_cfg_t regions{};
  int32_t other = 0;
  const std::pair<int32_t, void*> cases[] = {{3, &other}, {5, &scene}, {9, &regions}};
  for (const auto& c : cases) {
    // Every payload here is a real object, so the result can only come from the missing handle.
    // The single log line shows that nothing else was tried first.
    EXPECT_EQ(Control(c.first, c.second), -2) << c.first;
    EXPECT_EQ(TakeLines(), (Lines{{"Error", "handle is NULL!\n"}})) << c.first;
  }
}

// ---------------------------------------------------------------- create

TEST_F(OxEngineTest, CreateReadsTheBasePartOfTheBlockAndSucceeds) {
  auto block = MakeBlock();
  block->scene.scene = 3;
  block->scene.func = 9;
  block->scene.sub_func = 4;
  // Leaves only the lines written at every level, so the list below is the whole output of a good
  // creation.
  SetLevel(ALG_LOG_SILENT);
  ASSERT_EQ(CreateWith(kConfig, block.get()), 0);
  ASSERT_NE(handle_, nullptr);
  // The panel reports the scene it keeps, then the engine its success.
  EXPECT_EQ(TakeLines(), (Lines{{"Always", "func 9\n"},
                                {"Always", "subfunc 4\n"},
                                {"Always", "scene 3\n"},
                                {"Always", "subscene 0\n"},
                                {"Always", "OX handle create success!\n"}}));
  // The model got the section's files; both steps were made in order.
  EXPECT_EQ(Events(), (std::vector<std::string>{"m1 load 2"}));
  // The event above ends in 2 because the general section lists two files. The configuration has
  // no other section, so scene 3 with function 9 uses it as well.
  ASSERT_EQ(Handle()->biz_list.size(), 2u);
  // Kind 5 holds the creation scene.
  const auto* scene = static_cast<const qvpipe_scene_block_t*>(Handle()->control_panel.Get(5));
  ASSERT_NE(scene, nullptr);
  // A different address means that the panel copied the scene, so the creation block may go once
  // create has returned.
  EXPECT_NE(scene, &block->scene);
  EXPECT_EQ(scene->scene, 3);
  EXPECT_EQ(scene->func, 9);
  EXPECT_EQ(scene->sub_func, 4);
}

TEST_F(OxEngineTest, MissingBlockPiecesAreRefusedOrReadAsZero) {
  // No block, or a block without a base part.
  EXPECT_EQ(ops_.create(&handle_, nullptr), -2);
  auto block = MakeBlock();
  block->tag.base = nullptr;
  // Any address that is not null will do, as it is only compared. It shows that a failed creation
  // leaves the caller's handle variable as it was.
  void* sentinel = &block;
  handle_ = sentinel;
  EXPECT_EQ(CreateWith(kConfig, block.get()), -2);
  EXPECT_EQ(handle_, sentinel);
  // The marker is no handle and must be gone before TearDown, which would pass it to destroy.
  handle_ = nullptr;
  // No scene and no platform configuration: the general section, a zero
  // scene in kind 5.
  block = MakeBlock();
  block->base.scene = nullptr;
  block->base.platform_config_ptr = nullptr;
  ASSERT_EQ(CreateWith(kConfig, block.get()), 0);
  const auto* scene = static_cast<const qvpipe_scene_block_t*>(Handle()->control_panel.Get(5));
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->scene, 0);
  EXPECT_EQ(scene->func, 0);
}

TEST_F(OxEngineTest, TheConfigurationPathIsCutTo255Characters) {
  auto block = MakeBlock();
  // The directory, a slash and op.json make 300 + 1 + 7 = 308 characters. The cut to 255 falls
  // inside the directory, so the file name is lost and parsing fails.
  block->model_path = std::string(300, 'd');
  block->base.model_path = &block->model_path[0];
  EXPECT_EQ(CreateWith(kConfig, block.get()), -2);
  const std::string cut(255, 'd');
  const Lines lines = TakeLines();
  EXPECT_TRUE(HasLine(lines, {"Info", "conf_path:" + cut + "\n"}));
  EXPECT_TRUE(HasLine(lines, {"Error", "parse conf file " + cut + " failed!\n"}));
}

TEST_F(OxEngineTest, TheFrameDepthSizesThePool) {
  // Zero and negative depths fall back to 25, and a positive depth is taken as it is.
  const std::pair<int32_t, int32_t> cases[] = {{0, 25}, {-5, 25}, {3, 3}};
  for (const auto& c : cases) {
    auto block = MakeBlock(c.first);
    ASSERT_EQ(CreateWith(kConfig, block.get()), 0);
    const Lines lines = TakeLines();
    EXPECT_TRUE(HasLine(lines, {"Debug", "frame depth: " + std::to_string(c.second) + "\n"}));
    EXPECT_TRUE(HasLine(lines, {"Info", "que len: " + std::to_string(c.second) + "\n"}));
    // Needed in each round, since the next create writes over handle_ and the old engine could no
    // longer be released.
    ops_.destroy(handle_);
    handle_ = nullptr;
  }
  // Depth 3: three calls held downstream use three different records.
  auto block = MakeBlock(3);
  ASSERT_EQ(CreateWith(kConfig, block.get()), 0);
  // Keeps the outputs of earlier calls, so their records cannot go back to the pool. With a depth
  // of 3 the third call still finds a free one, and a fourth would wait.
  std::vector<std::vector<qvpipe::OperatorDataMap>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(Outputs(1));
    ASSERT_EQ(Process({Input(1)}, &held.back()), 0);
  }
  EXPECT_NE(held[0][0].begin()->second, held[1][0].begin()->second);
  EXPECT_NE(held[1][0].begin()->second, held[2][0].begin()->second);
  EXPECT_NE(held[0][0].begin()->second, held[2][0].begin()->second);
}

TEST_F(OxEngineTest, AnUnregisteredStepIsLeftOut) {
  const std::string config = Replace(
      kConfig, R"({"type": "TESTOX", "param": {"name": "s2"}})",
      R"({"type": "NOPE", "param": {"name": "x"}}, {"type": "TESTOX", "param": {"name": "s3"}})");
  auto block = MakeBlock();
  ASSERT_EQ(CreateWith(config, block.get()), 0);
  const Lines warnings = OfLevel(TakeLines(), "Warning");
  // The index in the second warning is the position in the configuration, counted from 0: NOPE
  // stands between s1 and s3.
  EXPECT_EQ(warnings, (Lines{{"Warning", "can not find instance for name BizNOPE\n"},
                             {"Warning", "get biz instance failed for index 1!\n"}}));
  auto outputs = Outputs(1);
  ASSERT_EQ(Process({Input(1)}, &outputs), 0);
  // The order of one call: all steps before the algorithm, all steps after it, then the final
  // hook, each time in the order of the configuration. The missing step leaves no gap.
  EXPECT_EQ(EventsStartingWith("s"),
            (std::vector<std::string>{"s1 pre 1", "s3 pre 1", "s1 post 1", "s3 post 1",
                                      "s1 qvpipe 1", "s3 qvpipe 1"}));
}

TEST_F(OxEngineTest, EachFailingCreationStepGivesItsMessageAndLeavesNothing) {
  struct Case {
    const char* what;
    std::string config;
    int32_t load_result;
    std::string error;
  };
  const std::string missing = "missing.json";
  const Case cases[] = {
      {"no file", "", 0, "parse conf file " + dir_.path() + "/" + missing + " failed!\n"},
      {"model class", Replace(kConfig, R"("model_type": "TESTOX")", R"("model_type": "NOPE")"), 0,
       "Get model instance failed!\n"},
      {"model load", kConfig, -1, "load model failed!\n"},
      {"algorithm class",
       Replace(kConfig, R"("type": "TESTOX", "param": {"tag")",
               R"("type": "NOPE", "param": {"tag")"),
       0, "Get alg instance failed!\n"},
      {"algorithm params", Replace(kConfig, R"({"tag": "file"})", R"({"fail_read": 4})"), 0,
       "read alg param failed!\n"},
      {"step params", Replace(kConfig, R"({"name": "s2"})", R"({"name": "s2", "fail_read": 1})"), 0,
       "read biz param failed for index 1!\n"},
      {"loader class",
       Replace(kConfig, R"("dataloader_type": "TESTOX")", R"("dataloader_type": "NOPE")"), 0,
       "get dataloader instance failed!\n"},
      {"container class", Replace(kConfig, R"("type": "OD")", R"("type": "NOPE")"), 0,
       "get mem queue instance failed!\n"},
      {"no container", Replace(kConfig, R"("mem_que": {"type": "OD", "obj_num": 64},)", ""), 0,
       "get mem queue instance failed!\n"},
      {"container params",
       Replace(kConfig, R"("type": "OD", "obj_num": 64)", R"("type": "TESTOX", "fail_read": 3)"), 0,
       "read mem queue param failed!\n"},
  };
  for (const Case& c : cases) {
    ResetScript();
    // Set after the reset, which would otherwise put the result back to 0.
    Script().load_result = c.load_result;
    auto block = MakeBlock();
    // kConfig is still written to op.json for this case, but the block names missing.json, so the
    // only thing wrong is the missing file.
    if (c.config.empty()) block->file = missing, block->base.cfg_file_name = &block->file[0];
    void* sentinel = &block;
    handle_ = sentinel;
    EXPECT_EQ(CreateWith(c.config.empty() ? kConfig : c.config, block.get()), -2) << c.what;
    // The marker is still there after each kind of failure, so a caller never receives a handle to
    // an engine that was only partly built.
    EXPECT_EQ(handle_, sentinel) << c.what;
    handle_ = nullptr;
    const Lines errors = OfLevel(TakeLines(), "Error");
    ASSERT_FALSE(errors.empty()) << c.what;
    // Only the last error is compared, because a failure deeper down may log lines of its own
    // first.
    EXPECT_EQ(errors.back().second, c.error) << c.what;
    // Everything made was released: each model and algorithm made has its
    // destructor event.
    const std::vector<std::string> events = Events();
    std::vector<std::string> made;
    // The script counts what was made, so the expected destructor events follow from it. A case
    // that fails before a model exists expects none.
    for (int i = 1; i <= Script().models_made; ++i) made.push_back("~m" + std::to_string(i));
    for (int i = 1; i <= Script().algs_made; ++i) made.push_back("~a" + std::to_string(i));
    for (const std::string& gone : made) {
      EXPECT_NE(std::find(events.begin(), events.end(), gone), events.end()) << c.what << gone;
    }
  }
}

TEST_F(OxEngineTest, AnUnregisteredAlgorithmFailsAfterTheModelLoaded) {
  const std::string config = Replace(kConfig, R"("type": "TESTOX", "param": {"tag")",
                                     R"("type": "NOPE", "param": {"tag")");
  auto block = MakeBlock();
  EXPECT_EQ(CreateWith(config, block.get()), -2);
  const Lines lines = TakeLines();
  const auto loaded =
      std::find(lines.begin(), lines.end(), LogLine{"Info", "load model success!\n"});
  const auto failed =
      std::find(lines.begin(), lines.end(), LogLine{"Error", "Get alg instance failed!\n"});
  ASSERT_NE(loaded, lines.end());
  ASSERT_NE(failed, lines.end());
  // Compares positions in the log: the algorithm is looked for only after the model has loaded, so
  // a wrong algorithm name still costs a full model load.
  EXPECT_LT(loaded - lines.begin(), failed - lines.begin());
  // The model was loaded and then released again, with no algorithm made in between.
  EXPECT_EQ(Events(), (std::vector<std::string>{"m1 load 2", "~m1"}));
}

TEST_F(OxEngineTest, TheModelsParametersAreMergedWithTheFileWinning) {
  // The raw string spans two lines and must match the spacing of kConfig exactly. If kConfig is
  // laid out anew, Replace reports that the text was not found.
  const std::string without_steps = Replace(kConfig,
                                            R"("biz": [{"type": "TESTOX", "param": {"name": "s1"}},
            {"type": "TESTOX", "param": {"name": "s2"}}])",
                                            R"("dummy": 0)");
  Script().param_text = R"({"alg": {"type": "TESTOX", "param": {"tag": "model"}},
                            "biz": [{"type": "TESTOX", "param": {"name": "from-model"}}]})";
  auto block = MakeBlock();
  ASSERT_EQ(CreateWith(without_steps, block.get()), 0);
  // Both sources give the algorithm a tag, and only the file's arrives, once. The steps are
  // missing from the file, so those of the model are used, as the event at the end shows.
  EXPECT_EQ(Script().alg_tags, (std::vector<std::string>{"file"}));
  auto outputs = Outputs(1);
  ASSERT_EQ(Process({Input(1)}, &outputs), 0);
  EXPECT_EQ(EventsStartingWith("from-model pre"), (std::vector<std::string>{"from-model pre 1"}));
}

TEST_F(OxEngineTest, CreateOverMutatedConfigurationsSucceedsOrFailsCleanly) {
  // Mutations never make digits, so no capacity can grow out of bounds.
  const std::string replacements = "{}[]:,\" x\n";
  // A fixed seed, and mt19937 gives the same numbers on every platform, so a failing text comes
  // back on the next run.
  std::mt19937 random(112);
  const std::string base = kConfig;
  int created = 0;
  for (int round = 0; round < 150; ++round) {
    ResetScript();
    std::string text = base;
    const int edits = 1 + static_cast<int>(random() % 4);
    // An edit can cut the text down to nothing. The check stops there, as the remainder by a size
    // of zero would be undefined.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        case 0:
          text.erase(at, 1);
          break;
        case 1:
          text[at] = replacements[random() % replacements.size()];
          break;
        default:
          // Cuts the rest of the text off, so unfinished documents are tried as well.
          text.resize(at);
          break;
      }
    }
    auto block = MakeBlock();
    const int32_t ret = CreateWith(text, block.get());
    // Either a working handle or the usual failure code. The text goes into the message so that
    // the case can be repeated by hand.
    ASSERT_TRUE(ret == 0 || ret == -2) << text;
    if (ret == 0) {
      ++created;
      auto outputs = Outputs(1);
      // A configuration that was accepted must also survive a call. Its steps or types may have
      // changed, so failure is allowed here but a crash is not.
      const int32_t processed = Process({Input(2)}, &outputs);
      EXPECT_TRUE(processed == 0 || processed == -2) << text;
      outputs.clear();
      ops_.destroy(handle_);
    }
    handle_ = nullptr;
    TakeLines();
  }
  // Guards the test itself: if every mutated text were refused, the process part above would never
  // have run.
  EXPECT_GT(created, 0);
}

// --------------------------------------------------------------- process

TEST_F(OxEngineTest, ProcessWithoutAHandleFails) {
  auto outputs = Outputs(1);
  EXPECT_EQ(Process({Input(1)}, &outputs), -2);
  EXPECT_EQ(TakeLines(), (Lines{{"Verbose", "get input size:1\n"},
                                {"Verbose", "get output size:1\n"},
                                {"Error", "handle is NULL!\n"}}));
  // The output was not touched, so a caller can tell that no record was taken for it.
  EXPECT_EQ(outputs[0].begin()->second, nullptr);
}

TEST_F(OxEngineTest, InputsWithoutRecordsStillGetFreshRecordsAndTheFinalSteps) {
  const std::string growing = Replace(kConfig, R"({"name": "s1"})", R"({"name": "s1", "grow": 1})");
  Create(growing);
  auto outputs = Outputs(2);
  // An output may still hold a record from an earlier call. Keeping this reference stops the
  // address from being used again, so the comparison below means something.
  auto stale = std::make_shared<int>(5);
  outputs[1]["detect_result"] = stale;
  ASSERT_EQ(Process({Input(0), Input(0)}, &outputs), 0);
  // No records means no batch at all, not one empty batch: the algorithm is never called.
  EXPECT_TRUE(Script().forward_sizes.empty());
  void* first = outputs[0].begin()->second.get();
  void* second = outputs[1].begin()->second.get();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, stale.get());
  EXPECT_EQ(OdRecord(outputs[0]).num, 0);
  EXPECT_EQ(OdRecord(outputs[1]).num, 0);
  // Each step gets its own copy of the list: s1's append does not reach s2.
  EXPECT_EQ(Script().qvpipe_lists,
            (std::vector<std::vector<void*>>{{first, second}, {first, second}}));
}

TEST_F(OxEngineTest, ObjectsRunInModelSizedBatches) {
  Create();
  auto outputs = Outputs(1);
  ASSERT_EQ(Process({Input(9)}, &outputs), 0);
  // Nine records at the script's batch size of 4 make batches of 4, 4 and 1. The last one is not
  // filled up.
  EXPECT_EQ(Script().forward_sizes, (std::vector<size_t>{4, 4, 1}));
  // The three batches end in one output record, in the order the loader numbered them.
  EXPECT_EQ(Labels(outputs[0]), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(EventsStartingWith("s2 post"),
            (std::vector<std::string>{"s2 post 4", "s2 post 4", "s2 post 1"}));
}

TEST_F(OxEngineTest, AFailedForwardCostsOnlyItsBatch) {
  Create();
  // The second batch holds records 4 to 7 and fails with 5. They are missing from the labels
  // below, while records 0 to 3 and 8 arrive and the call still returns 0.
  Script().forward_results = {0, 5, 0};
  auto outputs = Outputs(1);
  ASSERT_EQ(Process({Input(9)}, &outputs), 0);
  EXPECT_EQ(OfLevel(TakeLines(), "Warning"), (Lines{{"Warning", "alg forward failed!\n"}}));
  EXPECT_EQ(Labels(outputs[0]), (std::vector<int32_t>{0, 1, 2, 3, 8}));
  // The failed batch is not passed to the steps: two post events for three batches.
  EXPECT_EQ(EventsStartingWith("s1 post"), (std::vector<std::string>{"s1 post 4", "s1 post 1"}));
}

TEST_F(OxEngineTest, AFailingStepOrContainerEndsTheCallWithItsCode) {
  struct Case {
    const char* what;
    std::string config;
    int32_t code;
    Lines errors;
    std::vector<std::string> qvpipe_events;
    // Tells how far the call got. A failing post step or container stops it after the first batch,
    // the final hook fails only once all three have run, and a failing pre step stops it before
    // the first.
    size_t batches_run;
  };
  // Codes of post steps, the container and the final hook come back unchanged. A pre step runs
  // while the records are being collected, so its 3 is reported as -2 with a second error line.
  const Case cases[] = {
      {"second step's PostProcess",
       Replace(kConfig, R"({"name": "s2"})", R"({"name": "s2", "fail_post": 6})"),
       6,
       {{"Error", "1th biz PostProcess failed!\n"}},
       {},
       1},
      {"container",
       Replace(kConfig, R"("type": "OD", "obj_num": 64)", R"("type": "TESTOX", "fail_get": 4)"),
       4,
       {{"Error", "GetResultFromItem failed!\n"}},
       {},
       1},
      {"first step's PostProcessWithQvpipe",
       Replace(kConfig, R"({"name": "s1"})", R"({"name": "s1", "fail_qvpipe": 8})"),
       8,
       {{"Error", "0th biz PostProcessWithQvpipe failed!\n"}},
       {"s1 qvpipe 1"},
       3},
      {"a step's PreProcess",
       Replace(kConfig, R"({"name": "s2"})", R"({"name": "s2", "fail_pre": 3})"),
       -2,
       {{"Error", "1th biz PreProcess failed!\n"}, {"Error", "dataloader collect failed!\n"}},
       {},
       0},
  };
  for (const Case& c : cases) {
    ResetScript();
    Create(c.config);
    auto outputs = Outputs(1);
    EXPECT_EQ(Process({Input(9)}, &outputs), c.code) << c.what;
    EXPECT_EQ(OfLevel(TakeLines(), "Error"), c.errors) << c.what;
    std::vector<std::string> qvpipe_events = EventsStartingWith("s1 qvpipe");
    // An s2 event would be added here, so the list also shows that the hook of the second step is
    // not run after the first one failed.
    for (const std::string& e : EventsStartingWith("s2 qvpipe")) qvpipe_events.push_back(e);
    EXPECT_EQ(qvpipe_events, c.qvpipe_events) << c.what;
    // Later batches were not run.
    EXPECT_EQ(Script().forward_sizes.size(), c.batches_run) << c.what;
    outputs.clear();
    ops_.destroy(handle_);
    handle_ = nullptr;
  }
}

TEST_F(OxEngineTest, ObjectsOfAnInputReachOnlyItsOutput) {
  Create();
  auto outputs = Outputs(2);
  // Kept in a variable because the checks below compare against the addresses of the input values,
  // which must still be alive.
  const std::vector<qvpipe::OperatorDataMap> inputs = {Input(2), Input(3)};
  ASSERT_EQ(Process(inputs, &outputs), 0);
  EXPECT_EQ(Labels(outputs[0]), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Labels(outputs[1]), (std::vector<int32_t>{2, 3, 4}));
  for (size_t k = 0; k < 2; ++k) {
    const qvpipe_output_od_t& record = OdRecord(outputs[k]);
    for (int32_t i = 0; i < record.num; ++i) {
      // The object points back to the value its record was loaded from, so a record put into the
      // wrong output would show here even if its label looked right.
      EXPECT_EQ(record.objects[i].source_info, inputs[k].begin()->second.get());
    }
  }
}

TEST_F(OxEngineTest, TheBatchCountIsReadBeforeEachBatch) {
  Create();
  auto* loader = dynamic_cast<DataloaderTESTOX*>(Handle()->dataloader.get());
  ASSERT_NE(loader, nullptr);
  // Lowers the count while the first batch is running. Nine records need three batches, but the
  // engine reads the count again and stops after one.
  Script().on_forward = [loader] { loader->SetBatchCount(1); };
  auto outputs = Outputs(1);
  ASSERT_EQ(Process({Input(9)}, &outputs), 0);
  EXPECT_EQ(Script().forward_sizes, (std::vector<size_t>{4}));
}

TEST_F(OxEngineTest, OutputsMustCoverTheInputsBeforeAnythingIsTaken) {
  Create();
  auto fewer = Outputs(1);
  // Two inputs and one output: refused as a whole, although the first input would have had a place
  // to go.
  EXPECT_EQ(Process({Input(2), Input(1)}, &fewer), -2);
  EXPECT_EQ(OfLevel(TakeLines(), "Error"), (Lines{{"Error", "output size 1 < input size 2!\n"}}));
  EXPECT_EQ(fewer[0].begin()->second, nullptr);
  auto without_entry = Outputs(2);
  without_entry[1].clear();
  EXPECT_EQ(Process({Input(2), Input(1)}, &without_entry), -2);
  EXPECT_EQ(OfLevel(TakeLines(), "Error"), (Lines{{"Error", "output 1 has no entry!\n"}}));
  // Output 0 was in order and still got no record. All outputs are checked before the first record
  // leaves the pool, so a refused call has nothing to give back.
  EXPECT_EQ(without_entry[0].begin()->second, nullptr);
  EXPECT_TRUE(EventsStartingWith("s1 pre").empty());
}

TEST_F(OxEngineTest, ExceptionsStayInsideTheTableEntries) {
  Create();
  // Makes Forward and Control throw. Each table entry has to turn the exception into -2 and log
  // its text, since a caller behind plain function pointers cannot be expected to catch it.
  Script().algorithm_throws = true;
  auto outputs = Outputs(1);
  EXPECT_EQ(Process({Input(1)}, &outputs), -2);
  EXPECT_EQ(OfLevel(TakeLines(), "Error"), (Lines{{"Error", "process failed: thrown\n"}}));
  int32_t payload = 0;
  EXPECT_EQ(Control(3, &payload), -2);
  EXPECT_EQ(OfLevel(TakeLines(), "Error"), (Lines{{"Error", "control failed: thrown\n"}}));
}

// ----------------------------------------------------------- scene change

class OxSceneTest : public OxEngineTest {
 protected:
  // Swaps in a configuration read from `text`.
  void UseConfig(const std::string& text) {
    // Affects only what is read from now on: the objects already made stay until the next scene
    // change builds new ones from this configuration.
    Handle()->config = std::make_shared<Config>(dir_.Write("scene.json", text));
  }
  // Code 5 carries a scene. The block is local, which works because the panel keeps a copy.
  int32_t ChangeScene(int32_t scene, int32_t func, int32_t sub_func) {
    qvpipe_scene_block_t block{};
    block.scene = scene;
    block.func = func;
    block.sub_func = sub_func;
    return Control(5, &block);
  }
  std::vector<std::string> ForwardEvents() {
    std::vector<std::string> found;
    for (const std::string& event : Events()) {
      // Searches inside the event, since it starts with a label such as a1(m1) that differs with
      // each algorithm and model.
      if (event.find(" forward ") != std::string::npos) found.push_back(event);
    }
    return found;
  }
};

TEST_F(OxSceneTest, ASceneChangeRebuildsModelStepsAndAlgorithm) {
  Create();
  // Set after Create, so m1 keeps 4 and only the model made by the scene change gets 2.
  Script().batch_size = 2;
  ASSERT_EQ(ChangeScene(0, 9, 4), 0);
  const Lines lines = TakeLines();
  EXPECT_EQ(OfLevel(lines, "Always"), (Lines{{"Always", "get new scene!\n"},
                                             {"Always", "func:9\nsub_func:4\n"},
                                             {"Always", "func 9\n"},
                                             {"Always", "subfunc 4\n"},
                                             {"Always", "scene 0\n"},
                                             {"Always", "subscene 0\n"},
                                             {"Always", "OX handle recreate success!\n"}}));
  EXPECT_TRUE(HasLine(lines, {"Info", "new scheme: general\n"}));
  // The old objects are gone, the new model was loaded.
  for (const char* gone : {"~m1", "~a1", "~s1", "~s2"}) {
    // Exactly one event each: the old objects are released, and none of them twice.
    EXPECT_EQ(EventsStartingWith(gone).size(), 1u) << gone;
  }
  EXPECT_EQ(EventsStartingWith("m2 load"), (std::vector<std::string>{"m2 load 2"}));
  const auto* scene = static_cast<const qvpipe_scene_block_t*>(Handle()->control_panel.Get(5));
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->func, 9);
  EXPECT_EQ(scene->sub_func, 4);
  // The loader runs the new batch size; the new algorithm runs the new model.
  auto outputs = Outputs(1);
  ASSERT_EQ(Process({Input(3)}, &outputs), 0);
  // Three records at the new batch size make 2 and 1. The label a2(m2) shows that the new
  // algorithm was given the new model and not the old one.
  EXPECT_EQ(ForwardEvents(), (std::vector<std::string>{"a2(m2) forward 2", "a2(m2) forward 1"}));
  EXPECT_EQ(Labels(outputs[0]), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(OxSceneTest, AnUnregisteredModelKeepsTheOldAlgorithmAndSteps) {
  Create();
  UseConfig(Replace(kConfig, R"("model_type": "TESTOX")", R"("model_type": "NOPE")"));
  TakeLines();
  // Hides the warnings and notes, so the comparison holds only the lines about the refused scene.
  SetLevel(ALG_LOG_ERROR);
  EXPECT_EQ(ChangeScene(1, 1, 0), -2);
  EXPECT_EQ(TakeLines(), (Lines{{"Always", "get new scene!\n"},
                                {"Always", "func:1\nsub_func:0\n"},
                                {"Error", "set scene failed!\n"}}));
  auto outputs = Outputs(1);
  ASSERT_EQ(Process({Input(1)}, &outputs), 0);
  // The handle stays usable after the refusal, with the first algorithm still on the first model.
  EXPECT_EQ(ForwardEvents(), (std::vector<std::string>{"a1(m1) forward 1"}));
  EXPECT_EQ(EventsStartingWith("s2 post"), (std::vector<std::string>{"s2 post 1"}));
}

// The model and steps made before the algorithm failed are dropped: the
// old algorithm's pre-processing must meet the old steps' post-processing.
TEST_F(OxSceneTest, AnUnregisteredAlgorithmKeepsTheWholeOldSet) {
  Create();
  // Copies of the pointers, to compare identity later: equal pointers mean the same objects are in
  // place, not new ones built alike.
  const auto model = Handle()->model;
  const auto steps = Handle()->biz_list;
  UseConfig(Replace(kConfig, R"("type": "TESTOX", "param": {"tag")",
                    R"("type": "NOPE", "param": {"tag")"));
  EXPECT_EQ(ChangeScene(0, 0, 0), -2);
  EXPECT_EQ(OfLevel(TakeLines(), "Error"), (Lines{{"Error", "Get alg instance failed!\n"}}));
  ASSERT_NE(Handle()->alg, nullptr);
  EXPECT_EQ(Handle()->model, model);
  EXPECT_EQ(Handle()->biz_list, steps);
  EXPECT_TRUE(EventsStartingWith("~m1").empty());
  auto outputs = Outputs(1);
  ASSERT_EQ(Process({Input(1)}, &outputs), 0);
  EXPECT_EQ(ForwardEvents(), (std::vector<std::string>{"a1(m1) forward 1"}));
}

TEST_F(OxSceneTest, StepsAreRebuiltFromTheConfiguration) {
  struct Case {
    const char* what;
    std::string config;
    std::vector<std::string> steps;  // pre events of the next call
    Lines warnings;
  };
  // A scene change is more lenient than creation. A step that refuses its parameters makes create
  // fail, but here it is left out with a warning and the remaining steps are used.
  const Case cases[] = {
      {"no steps",
       Replace(kConfig,
               R"("biz": [{"type": "TESTOX", "param": {"name": "s1"}},
            {"type": "TESTOX", "param": {"name": "s2"}}])",
               R"("dummy": 0)"),
       {},
       {}},
      {"refused parameters",
       Replace(kConfig, R"({"name": "s1"})", R"({"name": "s1", "fail_read": 2})"),
       {"s2 pre 1"},
       {{"Warning", "read biz param failed for index 0!\n"}}},
  };
  for (const Case& c : cases) {
    ResetScript();
    Create();
    UseConfig(c.config);
    EXPECT_EQ(ChangeScene(0, 0, 0), 0) << c.what;
    EXPECT_EQ(OfLevel(TakeLines(), "Warning"), c.warnings) << c.what;
    // Drops the events of creation and scene change, so only the pre events of the next call are
    // left.
    Script().events.clear();
    auto outputs = Outputs(1);
    ASSERT_EQ(Process({Input(1)}, &outputs), 0);
    std::vector<std::string> pre;
    for (const std::string& e : Events()) {
      if (e.find(" pre ") != std::string::npos) pre.push_back(e);
    }
    EXPECT_EQ(pre, c.steps) << c.what;
    outputs.clear();
    ops_.destroy(handle_);
    handle_ = nullptr;
  }
}

TEST_F(OxSceneTest, ANullSceneReadsAsTheGeneralScene) {
  Create();
  // A missing payload is read as a scene of zeros and not refused, and it still rebuilds: the
  // second model is loaded below.
  ASSERT_EQ(Control(5, nullptr), 0);
  EXPECT_TRUE(HasLine(TakeLines(), {"Info", "new scheme: general\n"}));
  const auto* scene = static_cast<const qvpipe_scene_block_t*>(Handle()->control_panel.Get(5));
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->func, 0);
  EXPECT_EQ(EventsStartingWith("m2 load"), (std::vector<std::string>{"m2 load 2"}));
}

// A model that did not load would leave the new steps and algorithm on
// nothing: the old scene stays whole, and the failed model's parameters
// are not merged into the configuration.
TEST_F(OxSceneTest, AFailedModelLoadKeepsTheWholeOldScene) {
  Create();
  const auto model = Handle()->model;
  const auto steps = Handle()->biz_list;
  const auto alg = Handle()->alg;
  UseConfig(Replace(kConfig,
                    R"("biz": [{"type": "TESTOX", "param": {"name": "s1"}},
            {"type": "TESTOX", "param": {"name": "s2"}}])",
                    R"("dummy": 0)"));
  // Set after Create, so the first model loaded normally and only the one for the new scene fails.
  Script().load_result = -1;
  // Parameters that would add a step if they were merged. The configuration in use has none, so
  // the count of 0 below shows that they were not.
  Script().param_text = R"({"biz": [{"type": "TESTOX", "param": {"name": "from-model"}}]})";
  EXPECT_EQ(ChangeScene(0, 9, 4), -2);
  EXPECT_EQ(EventsStartingWith("m2 load"), (std::vector<std::string>{"m2 load 2"}));
  EXPECT_EQ(OfLevel(TakeLines(), "Error"), (Lines{{"Error", "load model failed!\n"}}));
  EXPECT_EQ(Handle()->model, model);
  EXPECT_EQ(Handle()->biz_list, steps);
  EXPECT_EQ(Handle()->alg, alg);
  EXPECT_TRUE(EventsStartingWith("~m1").empty());
  EXPECT_EQ(Handle()->config->GetBizCount(), 0);
  const auto* scene = static_cast<const qvpipe_scene_block_t*>(Handle()->control_panel.Get(5));
  // The panel may hold no scene or the earlier one, and both are accepted. What must not be there
  // is function 9 from the refused scene.
  EXPECT_TRUE(scene == nullptr || scene->func != 9) << "the new scene is not in force";
  auto outputs = Outputs(1);
  ASSERT_EQ(Process({Input(1)}, &outputs), 0);
  EXPECT_EQ(ForwardEvents(), (std::vector<std::string>{"a1(m1) forward 1"}));
  EXPECT_EQ(EventsStartingWith("s2 post"), (std::vector<std::string>{"s2 post 1"}));
}

// --------------------------------------------------------------- destroy

TEST_F(OxEngineTest, DestroyWithoutAHandleSucceeds) {
  SetLevel(ALG_LOG_SILENT);
  // Destroying nothing is a success and logs the same line, so callers need no check of their own.
  EXPECT_EQ(ops_.destroy(nullptr), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Always", "OX handle destroy success!\n"}}));
}

TEST_F(OxEngineTest, DestroyReleasesTheMembersInReverseOrder) {
  Create();
  auto outputs = Outputs(1);
  ASSERT_EQ(Process({Input(1)}, &outputs), 0);
  outputs.clear();
  // Clears what creation and the call wrote, so that only destructor events are left to compare.
  Script().events.clear();
  EXPECT_EQ(ops_.destroy(handle_), 0);
  // Already destroyed, so TearDown must not do it again.
  handle_ = nullptr;
  // The algorithm holds the model and has to go before it. The order follows from the order of the
  // handle's members, so moving one of them changes this list.
  EXPECT_EQ(Events(), (std::vector<std::string>{"~loader", "~s1", "~s2", "~a1", "~m1"}));
}

}  // namespace
}  // namespace ox_engine_test
