/*
 * Checks the behaviour a runner inherits from ModelBASE, using a plain test double and
 * ContextModel, which also opens a network context. Config builds the record that the tests hand
 * to Load; the same record is then asked for again through GetPlatformConfig and Control, which
 * may answer from different copies. The log fixture collects what each call prints, and TakeLines
 * empties that collection, so a test drains it just before the call whose lines it compares. The
 * remaining tests pin down what the base must leave alone: the payloads of other commands and the
 * optional setters.
 */
#include "models/model_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine_test_doubles.h"
#include "models/model_llm.h"
#include "ox_test_fixture.h"

namespace model_base_test {

using ox_test::LogLine;

const char kGetPlatformConfigWarning[] =
    "ModelBASE::GetPlatformConfig api will be deprecated in future! Use "
    "SharedResource::GetPlatformConfig get platform!\n";
const char kControlWarning[] =
    "ModelBASE::Control api will be deprecated in future! Use ModelBASE::GetPlatformConfig get "
    "platform!\n";

// A runner that opens a network context from the configuration it loads.
class ContextModel : public engine_test::TestModel {
 public:
  // The base Load runs first, so the runner keeps its own copy before the context is created from
  // the same record. The status returned is that of the context creation, and config is
  // dereferenced, so it must not be null here.
  int32_t Load(const std::vector<std::string>& files,
               const qvop_nnx_platform_config_t* config) override {
    ModelBASE::Load(files, config);
    return QVOP_NNX_Ctx_Create(&context, *config);
  }
  bool has_context() const { return context != nullptr; }
};

// Clears the whole record first, so fields not named here are zero. Batch size 2 and ipu_id 1 are
// nonzero and differ, so a lost or swapped field shows up in the comparisons.
qvop_nnx_platform_config_t Config(int32_t platform_type) {
  qvop_nnx_platform_config_t config;
  std::memset(&config, 0, sizeof(config));
  config.size = sizeof(config);
  config.platform_type = platform_type;
  config.batch_size = 2;
  config.ipu_id = 1;
  return config;
}

using ModelBaseTest = ox_test::OxLogTest;

TEST_F(ModelBaseTest, ANewRunnerHoldsNothing) {
  engine_test::TestModel model;
  EXPECT_EQ(model.GetBatchSize(), 0);
  EXPECT_TRUE(model.GetModelFiles().empty());
  EXPECT_EQ(model.GetDeviceId(), 0);
  // The record starts out filled, so the memcmp below passes only if GetPlatformConfig overwrote
  // every byte, the size field included, with zeros.
  qvop_nnx_platform_config_t config = Config(39);
  EXPECT_EQ(model.GetPlatformConfig(&config), 0);
  const qvop_nnx_platform_config_t zero{};
  EXPECT_EQ(std::memcmp(&config, &zero, sizeof(config)), 0);
  EXPECT_EQ(model.shared_resource, nullptr);
}

TEST_F(ModelBaseTest, LoadKeepsTheFilesAndTheConfigurationAsGiven) {
  engine_test::TestModel model;
  qvop_nnx_platform_config_t given = Config(10);
  ASSERT_EQ(model.Load({"/m/a.nnx", "/m/b.nnx"}, &given), 0);
  given.batch_size = 8;  // the caller's record is not kept
  EXPECT_EQ(model.GetModelFiles(), (std::vector<std::string>{"/m/a.nnx", "/m/b.nnx"}));
  qvop_nnx_platform_config_t copy;
  // Drops what Load printed, so that the next comparison sees the deprecation warning alone.
  TakeLines();
  EXPECT_EQ(model.GetPlatformConfig(&copy), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Warning", kGetPlatformConfigWarning}}));
  EXPECT_EQ(copy.platform_type, 10);
  EXPECT_EQ(copy.batch_size, 2);
  EXPECT_EQ(copy.ipu_id, 1);
}

TEST_F(ModelBaseTest, ControlAnswersTheContextsConfiguration) {
  ContextModel model;
  qvop_nnx_platform_config_t given = Config(10);
  ASSERT_EQ(model.Load({}, &given), 0);
  ASSERT_TRUE(model.has_context());
  TakeLines();
  qvop_nnx_platform_config_t answer{};
  EXPECT_EQ(model.Control(ModelBASE::kControlPlatformConfig, &answer), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Warning", kControlWarning}}));
  EXPECT_EQ(answer.platform_type, 9) << "the context rewrites type 10";
  EXPECT_EQ(answer.batch_size, 2);
  // The runner's copy and the context's copy are separate: Control answers 9 from the context
  // while the kept record still says 10.
  qvop_nnx_platform_config_t kept{};
  model.GetPlatformConfig(&kept);
  EXPECT_EQ(kept.platform_type, 10);
}

TEST_F(ModelBaseTest, ControlWithoutAContextAnswersWhatLoadKept) {
  engine_test::TestModel model;
  qvop_nnx_platform_config_t given = Config(10);
  ASSERT_EQ(model.Load({}, &given), 0);
  qvop_nnx_platform_config_t answer{};
  // With no context to ask, the answer falls back to the kept record, so the type stays 10 and is
  // not rewritten to 9. A null payload gives -1 for this command, whereas the other commands below
  // accept null and return 0.
  EXPECT_EQ(model.Control(0, &answer), 0);
  EXPECT_EQ(answer.platform_type, 10);
  EXPECT_EQ(answer.ipu_id, 1);
  EXPECT_EQ(model.Control(0, nullptr), -1);
}

// Other commands carry smaller payloads (a token record for 1 and 2): the
// base writes nothing into them.
TEST_F(ModelBaseTest, ControlOfAnotherCommandLeavesThePayloadUntouched) {
  ContextModel model;
  qvop_nnx_platform_config_t given = Config(10);
  ASSERT_EQ(model.Load({}, &given), 0);
  for (int32_t cmd : {1, 2, 3, 7, -1}) {
    SCOPED_TRACE(cmd);
    TakeLines();
    // The buffer is as large as a full configuration and filled with a marker byte, so even a
    // partial configuration written by mistake would change it.
    std::vector<unsigned char> payload(sizeof(qvop_nnx_platform_config_t), 0xAB);
    EXPECT_EQ(model.Control(cmd, payload.data()), 0);
    EXPECT_EQ(payload, std::vector<unsigned char>(payload.size(), 0xAB));
    EXPECT_EQ(model.Control(cmd, nullptr), 0);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Warning", kControlWarning},
                                                 {"Warning", kControlWarning}}));
  }
}

// A language-model algorithm hands its token record to whatever runner the
// configuration names; on a runner keeping the base Control the record (and
// the heap past it, under asan) must survive.
TEST_F(ModelBaseTest, ControlKeepsATokenRecordIntact) {
  ContextModel model;
  qvop_nnx_platform_config_t given = Config(10);
  ASSERT_EQ(model.Load({}, &given), 0);
  for (int32_t cmd : {1, 2}) {
    SCOPED_TRACE(cmd);
    // The record is on the heap at its exact size, and the text is long enough to need storage of
    // its own. A configuration copied over it would therefore damage the string's pointer or the
    // vector, and the checks below would fail.
    auto request = std::make_unique<TokenizeRequest>();
    request->text = "a prompt longer than the small-string buffer";
    request->input_ids = {1, 2, 3};
    EXPECT_EQ(model.Control(cmd, request.get()), 0);
    EXPECT_EQ(request->text, "a prompt longer than the small-string buffer");
    EXPECT_EQ(request->input_ids, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(request->attention_mask.empty());
    EXPECT_EQ(request->token_count, 0);
  }
}

// NodeControl is the one operation here that reports -1; the setters return 0 although the base
// does nothing with their input. Callers therefore can't tell from a 0 that a runner supports the
// operation.
TEST_F(ModelBaseTest, OptionalOperationsDoNothing) {
  engine_test::TestModel model;
  TakeLines();
  int32_t param = 0;
  EXPECT_EQ(model.NodeControl("preproc", 259, &param), -1);
  EXPECT_EQ(model.SetInputStr("text", {"a", "b"}), 0);
  EXPECT_EQ(model.SetInputRawdata("ids", std::vector<std::vector<int32_t>>{{1, 2}}), 0);
  EXPECT_EQ(model.SetChatHistory({ruzaRUZ_ChatHistory{"user", "hi", 2}}), 0);
  ruzaRUZ_MultiModal_ChatHistory history{"user", nullptr, 2, 0};
  EXPECT_EQ(model.SetMultiModalChatHistory(1, history), 0);
  EXPECT_TRUE(model.GetResultStrings().empty());
  EXPECT_TRUE(TakeLines().empty()) << "silently";
}

}  // namespace model_base_test
