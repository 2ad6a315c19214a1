/*
 * Tests how JSON parameters are turned into device ids, scene blocks and platform configurations.
 * The readers are mostly called directly with documents built in place, while the fixture tests
 * also go through the operator object and compare its log. For platform sections a table of
 * recording functions replaces the runtime's context calls, so the order and arguments of what the
 * reader asks for can be compared as text. That table writes to shared statics, which a test
 * clears before it reads them. Null is installed afterwards, because one test here needs the real
 * runtime.
 */
#include "distribute/tarn_alg_param_func.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "distribute_fixture.h"
#include "qv_test/utility_log_capture.h"

namespace {

using dist_test::At;
using dist_test::DistributeTest;
using dist_test::OpDesc;
using dist_test::SlotAt;
using nlohmann::json;

// Each row compares the whole document afterwards, so a change in the wrong place fails as surely
// as a missing one. The rows show that the walk stops at the first section on a path: with one at
// the top, the chip_id 1 under "base" stays 1. Without one at the top, the walk goes down through
// objects but not through arrays, except when the document itself is an array.
TEST(ResetDeviceIdTest, OnlyReachablePlatformSectionsGetTheId) {
  struct Case {
    const char* what;
    json before;
    json after;
  };
  // What a null or empty section is expected to become, with the missing members created on the
  // way.
  const json id = {{"device", {{"chip_id", 3}}}};
  const std::vector<Case> cases = {
      {"top level only",
       {{"platform_config_ptr", {{"device", {{"chip_id", 1}, {"NPU", 2}}}}},
        {"base", {{"platform_config_ptr", {{"device", {{"chip_id", 1}}}}}}}},
       {{"platform_config_ptr", {{"device", {{"chip_id", 3}, {"NPU", 2}}}}},
        {"base", {{"platform_config_ptr", {{"device", {{"chip_id", 1}}}}}}}}},
      {"inside base, members created",
       {{"base", {{"platform_config_ptr", json::object()}, {"max_obj_num", 1}}}},
       {{"base", {{"platform_config_ptr", id}, {"max_obj_num", 1}}}}},
      {"null becomes the record",
       {{"platform_config_ptr", nullptr}},
       {{"platform_config_ptr", id}}},
      {"null device becomes an object",
       {{"platform_config_ptr", {{"device", nullptr}}}},
       {{"platform_config_ptr", id}}},
      {"nested one not visited",
       json::parse(R"({"platform_config_ptr": {"x": {"platform_config_ptr": null}}})"),
       json::parse(R"({"platform_config_ptr": {"x": {"platform_config_ptr": null},
                                           "device": {"chip_id": 3}}})")},
      {"arrays below the top are skipped",
       {{"list", json::array({json{{"platform_config_ptr", nullptr}}})}},
       {{"list", json::array({json{{"platform_config_ptr", nullptr}}})}}},
      {"top-level array elements",
       json::array(
           {{{"platform_config_ptr", nullptr}}, 5, {{"a", {{"platform_config_ptr", nullptr}}}}}),
       json::array({{{"platform_config_ptr", id}}, 5, {{"a", {{"platform_config_ptr", id}}}}})},
      {"plain value", 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The id is written in place, so each row works on its own copy.
    json document = c.before;
    qvai::ResetDeviceIdIn(document, 3);
    EXPECT_EQ(document, c.after) << document.dump();
  }
  // A number can be neither indexed by key nor turned into an object, so the JSON library's type
  // error reaches the caller.
  json number = {{"platform_config_ptr", 5}};
  EXPECT_THROW(qvai::ResetDeviceIdIn(number, 3), json::type_error);
}

TEST_F(DistributeTest, ResettingTheDeviceIdLogsTheOldOne) {
  json document = {{"platform_config_ptr", {{"device", {{"chip_id", 1}}}}}};
  ASSERT_TRUE(Create({{"a", "T", "od"}}).ok());
  op_->device_id_ = 3;
  // Drops what Create logged, since the comparison below is of the complete list of records.
  log().Clear();
  op_->ResetDeviceId(document);
  EXPECT_EQ(log().Texts(),
            (std::vector<std::string>{"  find platform_config_ptr, now reset device id: 3\n",
                                      " default device id: 1\n"}));
}

// The first call covers one key on a dirty block, the second covers the full set of keys with
// their byte offsets, and the last a value that is not an object.
TEST(SceneReaderTest, OnlyTheKeysGivenAreSet) {
  qvpipe_scene_block_t scene;
  // The fill pattern would show through in any byte the reader left alone. Expecting zeros around
  // sub_scene therefore proves that the block is cleared first.
  std::memset(&scene, 0x5A, sizeof(scene));
  qvai::FillSceneFromJson(json{{"sub_scene", 9}}, &scene);
  qvpipe_scene_block_t expected;
  std::memset(&expected, 0, sizeof(expected));
  // The size is expected even though the document does not mention it.
  expected.size = 256;
  expected.sub_scene = 9;
  EXPECT_EQ(std::memcmp(&scene, &expected, sizeof(scene)), 0);
  EXPECT_EQ(At<int32_t>(&scene, 72), 9);

  // Reuses the filled block, so sub_scene must change from 9 to 14. Both counts are 1 because only
  // then are the lists read.
  qvai::FillSceneFromJson(json{{"scene", 1},
                               {"func", 2},
                               {"position", 3},
                               {"lens", 4},
                               {"sensor_num", 5},
                               {"imagelight", 6},
                               {"daynight", 7},
                               {"stitch", 8},
                               {"angle", 9},
                               {"obj_type_num", 1},
                               {"obj_type", {11}},
                               {"obj_action_num", 1},
                               {"obj_action", {12}},
                               {"sub_func", 13},
                               {"sub_scene", 14},
                               {"channels", 15}},
                          &scene);
  // Pairs of byte offset and expected value. They pin the layout itself, independent of the member
  // names: the list values 11 and 12 must land at 48 and 56, not side by side.
  const std::vector<std::pair<size_t, int32_t>> fields = {
      {8, 1},  {12, 2}, {16, 3},  {20, 4},  {24, 5}, {28, 6},  {32, 7},  {36, 8},
      {40, 9}, {44, 1}, {48, 11}, {56, 12}, {64, 1}, {68, 13}, {72, 14}, {76, 15}};
  for (const auto& field : fields) EXPECT_EQ(At<int32_t>(&scene, field.first), field.second);
  // The four bytes after the obj_type value belong to no key and stay zero.
  EXPECT_EQ(At<int32_t>(&scene, 52), 0);
  EXPECT_TRUE(dist_test::AllZero(&scene, 256, 80));

  // Not an object: only the size.
  qvai::FillSceneFromJson(json::array({1}), &scene);
  // The size occupies the first four bytes. The rest being zero also shows that the values of the
  // previous call are gone.
  EXPECT_EQ(std::memcmp(&scene, &expected, 4), 0);
  EXPECT_TRUE(dist_test::AllZero(&scene, 256, 4));
}

// The count decides whether the list is looked at. With 0 or -1 it is not, so a string in its
// place or a missing key raises nothing, and the count is still stored as given.
TEST(SceneReaderTest, ListsAreReadOnlyForACountOfOne) {
  qvpipe_scene_block_t scene{};
  qvai::FillSceneFromJson(json{{"obj_type_num", 0}, {"obj_type", "not a list"}}, &scene);
  EXPECT_EQ(scene.obj_type_num, 0);
  EXPECT_EQ(scene.obj_type, 0);
  qvai::FillSceneFromJson(json{{"obj_action_num", -1}}, &scene);
  EXPECT_EQ(scene.obj_action_num, -1);

  // Caught by hand instead of with EXPECT_THROW so that the id can be checked: 403 is the
  // library's missing key and 302, below, its wrong type.
  try {
    qvai::FillSceneFromJson(json{{"obj_type_num", 1}}, &scene);
    ADD_FAILURE() << "no error";
  } catch (const json::out_of_range& error) {
    EXPECT_EQ(error.id, 403);
  }
  try {
    qvai::FillSceneFromJson(json{{"obj_action_num", 1}, {"obj_action", 3}}, &scene);
    ADD_FAILURE() << "no error";
  } catch (const json::type_error& error) {
    EXPECT_EQ(error.id, 302);
  }
  // An empty list fails with the standard library's out_of_range, which is unrelated to the JSON
  // class of the same name, so a caller catching only json::exception would miss it.
  EXPECT_THROW(
      qvai::FillSceneFromJson(json{{"obj_type_num", 1}, {"obj_type", json::array()}}, &scene),
      std::out_of_range);
  // Fields read before the error keep their values.
  EXPECT_THROW(qvai::FillSceneFromJson(json{{"scene", 4}, {"obj_type_num", 1}}, &scene),
               json::out_of_range);
  // There is no rollback on an error: scene is 4 and the count is 1 although the call threw.
  EXPECT_EQ(scene.scene, 4);
  EXPECT_EQ(scene.obj_type_num, 1);
}

// The block has one value slot per list, so a count above 1 is kept while the value stays 0 and a
// record is logged. The second list is absent from the document and still raises no error, because
// its values are not read for a count of 2.
TEST_F(DistributeTest, ALongerObjectListKeepsItsCountButNoValue) {
  qvpipe_scene_block_t scene{};
  log().Clear();
  qvai::FillSceneFromJson(json{{"obj_type_num", 3}, {"obj_type", {4, 5, 6}}, {"obj_action_num", 2}},
                          &scene);
  EXPECT_EQ(scene.obj_type_num, 3);
  EXPECT_EQ(scene.obj_type, 0);
  EXPECT_EQ(scene.obj_action_num, 2);
  EXPECT_EQ(scene.obj_action, 0);
  EXPECT_EQ(log().Texts(),
            (std::vector<std::string>{
                " scene obj_type_num 3 has no room for obj_type values: none stored\n",
                " scene obj_action_num 2 has no room for obj_action values: none stored\n"}));
}

// Records every context call; the configuration it hands out is a pattern.
struct RecordingContext {
  // Function-local statics are returned by reference, so the callbacks, which carry no user
  // pointer, and the tests share the same objects.
  static std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
  }
  // The result the setters return. Creation and destruction ignore it, so a failing run still gets
  // past the first call.
  static int& Failing() {
    static int failing = 0;
    return failing;
  }
  static qvop_nnx_platform_config_t& Config() {
    static qvop_nnx_platform_config_t config;
    return config;
  }
  // The handle is just the address of the pattern. The recorder compares it in Destroy but does
  // not read through it as a context.
  static QVOP::NNX::Context* Fake() { return reinterpret_cast<QVOP::NNX::Context*>(&Config()); }
  static int Result() { return Failing(); }
  static int CreateDefault(QVOP::NNX::Context** out) {
    Calls().push_back("create");
    *out = Fake();
    return 0;
  }
  static int Batch(QVOP::NNX::Context*, int value) {
    Calls().push_back("batch " + std::to_string(value));
    return Result();
  }
  static int Chip(QVOP::NNX::Context*, unsigned value) {
    Calls().push_back("chip " + std::to_string(value));
    return Result();
  }
  static int NpuType(QVOP::NNX::Context*, int value) {
    Calls().push_back("npu " + std::to_string(value));
    return Result();
  }
  static int Policy(QVOP::NNX::Context*, int value) {
    Calls().push_back("policy " + std::to_string(value));
    return Result();
  }
  static int Mask(QVOP::NNX::Context*, unsigned value) {
    Calls().push_back("mask " + std::to_string(value));
    return Result();
  }
  static int Device(QVOP::NNX::Context*, int type, unsigned on) {
    Calls().push_back("device " + std::to_string(type) + " " + std::to_string(on));
    return Result();
  }
  static qvop_nnx_platform_config_t* GetCfg(QVOP::NNX::Context*) {
    Calls().push_back("cfg");
    return &Config();
  }
  // A pointer other than the one handed out is recorded under another text, which breaks the exact
  // lists the tests compare.
  static int Destroy(QVOP::NNX::Context* ctx) {
    Calls().push_back(ctx == Fake() ? "destroy" : "destroy other");
    return 0;
  }
};

// Filled by position, so the order must follow the members of NnxContextCalls. Batch, NpuType and
// Policy share one signature, as do Chip and Mask, so the compiler would accept them swapped.
const qvai::NnxContextCalls kRecording = {
    &RecordingContext::CreateDefault, &RecordingContext::Batch,  &RecordingContext::Chip,
    &RecordingContext::NpuType,       &RecordingContext::Policy, &RecordingContext::Mask,
    &RecordingContext::Device,        &RecordingContext::GetCfg, &RecordingContext::Destroy,
};

// Installs the recorder with an empty call list, successful setters and a fresh pattern, and
// removes it after each test.
class PlatformReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingContext::Calls().clear();
    RecordingContext::Failing() = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&RecordingContext::Config());
    // Counts up from 1, so neighbouring bytes differ and a shortened or shifted copy does not
    // match the pattern.
    for (size_t i = 0; i < sizeof(qvop_nnx_platform_config_t); ++i) {
      bytes[i] = static_cast<unsigned char>(i + 1);
    }
    qvai::SetNnxContextCallsForTest(&kRecording);
  }
  // Null puts the runtime's own calls back, which PlatformRuntimeTest relies on.
  void TearDown() override { qvai::SetNnxContextCallsForTest(nullptr); }

  static bool CopiedWhole(const qvop_nnx_platform_config_t& config) {
    return std::memcmp(&config, &RecordingContext::Config(), sizeof(config)) == 0;
  }
};

TEST_F(PlatformReaderTest, SettingsGoToTheContextInTheirOrder) {
  const json value = {
      {"batch_size", 4},
      {"device",
       {{"QVOP_NNX_SPP_PNPU1", 2},
        {"QVOP_NNX_GPP_CPU", 0},
        {"QVOP_NNX_GPP_GPU", 1},
        {"QVOP_NNX_GPP_DSP", 1},
        {"QVOP_NNX_GPP_FPGA", 0},
        {"QVOP_NNX_SPP_HAU", 1},
        {"QVOP_NNX_SPP_HAU1", 1},
        {"QVOP_NNX_SPP_HAU2", 0},
        {"QVOP_NNX_SPP_HAU3", 1},
        {"QVOP_NNX_SPP_PNPU", 1},
        {"QVOP_NNX_SPP_NPU", 1},
        {"NPU",
         {{"type", "QVOP_NNX_SPP_NPU1"}, {"sched_plocy", "QVOP_NNX_SCHED_BIND"}, {"core", 1}}},
        {"chip_id", 2}}}};
  qvop_nnx_platform_config_t config{};
  qvai::from_json(value, &config);
  // The order belongs to the reader, not to the document: batch size, chip, NPU type, policy and
  // mask come first, then the switches by ascending device number. PNPU1 is given as 2 and arrives
  // as "device 1793 1", so a nonzero switch is passed as 1. The plain QVOP_NNX_SPP_NPU switch
  // produces no call.
  EXPECT_EQ(
      RecordingContext::Calls(),
      (std::vector<std::string>{"create", "batch 4", "chip 2", "npu 1281", "policy 1", "mask 1",
                                "device 256 0", "device 512 1", "device 768 1", "device 1024 0",
                                "device 1536 1", "device 1537 1", "device 1538 0", "device 1539 1",
                                "device 1792 1", "device 1793 1", "cfg", "destroy"}));
  EXPECT_TRUE(CopiedWhole(config));
}

// A type or policy is taken only from its exact name. The number 1280 is ignored even though it is
// what the name is translated to, and an unknown name or an NPU entry that is not an object is
// passed over without an error. A core of 0 still counts as given.
TEST_F(PlatformReaderTest, OnlyTheNamesThemselvesSelectAnNpuOrAPolicy) {
  struct Case {
    json npu;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {{{"type", "QVOP_NNX_SPP_NPU"}, {"sched_plocy", "QVOP_NNX_SCHED_AUTO"}},
       {"npu 1280", "policy 0"}},
      {{{"type", 1280}, {"sched_plocy", 0}}, {}},
      {{{"type", "QVOP_NNX_SPP_NPU2"}, {"sched_plocy", "auto"}}, {}},
      {{{"core", 0}}, {"mask 0"}},
      {"QVOP_NNX_SPP_NPU", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.npu.dump());
    RecordingContext::Calls().clear();
    qvop_nnx_platform_config_t config{};
    qvai::from_json(json{{"device", {{"NPU", c.npu}}}}, &config);
    // Creation, the copy of the configuration and destruction surround the row's calls even when
    // the row has none.
    std::vector<std::string> expected = {"create"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    expected.push_back("cfg");
    expected.push_back("destroy");
    EXPECT_EQ(RecordingContext::Calls(), expected);
  }
  // Integers of their field only: the reading ends at the first other
  // value, and the context still goes.
  const std::vector<json> refused = {-7.9, 1.0, -1, 4294967296, true, "1"};
  for (const json& value : refused) {
    SCOPED_TRACE(value.dump());
    RecordingContext::Calls().clear();
    qvop_nnx_platform_config_t config{};
    // The common base class is expected because the values fail for different reasons: fraction,
    // sign, range and type.
    EXPECT_THROW(qvai::from_json(json{{"device", {{"chip_id", value}}}}, &config), json::exception);
    // Neither "chip" nor "cfg" appears, so the value is refused before the setter and nothing is
    // copied out.
    EXPECT_EQ(RecordingContext::Calls(), (std::vector<std::string>{"create", "destroy"}));
  }
}

TEST_F(PlatformReaderTest, FailuresAreLoggedAndTheConfigurationIsCopiedAnyway) {
  // The setters now fail, but creation still succeeds, so the reader runs through to the copy.
  RecordingContext::Failing() = -1;
  qv_test::UtilityLogCapture sdk_log;
  qvop_nnx_platform_config_t config{};
  qvai::from_json(json{{"batch_size", 2},
                       {"device",
                        {{"chip_id", 1},
                         {"QVOP_NNX_GPP_CPU", 1},
                         {"QVOP_NNX_GPP_GPU", 0},
                         {"NPU", {{"type", "QVOP_NNX_SPP_NPU"}, {"core", 3}}}}}},
                  &config);
  // Batch size and the two switches are checked; chip, NPU type and mask are not.
  const std::vector<std::string> lines = sdk_log.Texts();
  // One line each for the batch size, the CPU switched on and the GPU switched off. Stops here on
  // another count, since the lines are indexed below.
  ASSERT_EQ(lines.size(), 3u) << sdk_log.Text();
  for (const std::string& line : lines) {
    EXPECT_TRUE(qv_test::UtilityLogCapture::MatchesLike(
        line, "[business_integration] ASSERT (from_json|%d)\r\n"))
        << line;
  }
  // The switch-on and switch-off checks are different lines.
  EXPECT_NE(lines[1], lines[2]);
  EXPECT_TRUE(CopiedWhole(config));

  // A value of the wrong type ends the reading, and the context still goes.
  RecordingContext::Calls().clear();
  EXPECT_THROW(qvai::from_json(json{{"batch_size", "2"}}, &config), json::type_error);
  // No "batch" entry: the string is refused before the setter is reached.
  EXPECT_EQ(RecordingContext::Calls(), (std::vector<std::string>{"create", "destroy"}));
}

// Through the network runtime itself: a refused batch size keeps its
// default of 1.
TEST(PlatformRuntimeTest, ARefusedBatchSizeKeepsTheDefault) {
  qv_test::UtilityLogCapture sdk_log;
  qvop_nnx_platform_config_t config;
  // With the record filled beforehand, a batch size of 1 can only have come from the runtime's
  // default.
  std::memset(&config, 0x77, sizeof(config));
  qvai::from_json(json{{"batch_size", 0}}, &config);
  EXPECT_EQ(config.size, 128u);
  EXPECT_EQ(config.batch_size, 1);
  EXPECT_TRUE(sdk_log.HasLineLike("[business_integration] ASSERT (from_json|%d)\r\n"))
      << sdk_log.Text();
  qvai::from_json(json{{"batch_size", 3}}, &config);
  EXPECT_EQ(config.batch_size, 3);
}

// The device id reaches the platform section of the block's base; without
// one the document is read as written.
TEST_F(DistributeTest, TheDeviceIdReachesThePlatformConfiguration) {
  ASSERT_TRUE(Create({{"a", "T", "od",
                       json{{"base", {{"platform_config_ptr", {{"device", {{"chip_id", 1}}}}}}}}}})
                  .ok());
  qvai::SetNnxContextCallsForTest(&kRecording);
  // The recorder is shared with the other tests, so their calls are dropped before this one reads
  // the list.
  RecordingContext::Calls().clear();
  auto block = Param("a");
  ASSERT_TRUE(block.ok());
  // No device id has been set on the operator yet, so the document's own chip_id 1 goes through.
  EXPECT_EQ(RecordingContext::Calls(),
            (std::vector<std::string>{"create", "chip 1", "cfg", "destroy"}));
  // The block holds a pointer to its base at byte 8, and the base holds one to the platform
  // configuration at byte 32.
  const void* platform = SlotAt(SlotAt(block->get(), 8), 32);
  EXPECT_EQ(std::memcmp(platform, &RecordingContext::Config(), 128), 0);

  // The same stored parameter is read again, now with 3 in place of the document's 1.
  op_->device_id_ = 3;
  RecordingContext::Calls().clear();
  block = Param("a");
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(RecordingContext::Calls(),
            (std::vector<std::string>{"create", "chip 3", "cfg", "destroy"}));
  // Put back by hand, since this test does not have PlatformReaderTest's teardown.
  qvai::SetNnxContextCallsForTest(nullptr);
}

}  // namespace
