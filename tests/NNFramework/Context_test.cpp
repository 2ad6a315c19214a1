/*
 * Drives the C calls that create, configure and destroy a platform context, and checks their
 * return codes, the stored configuration and the text they log. Tests that need a context create
 * one through the C interface, change it with a setter, then read the outcome back. Batch size and
 * platform type can be read in two places, the configuration struct and the context's own getters,
 * and the two can differ. The captured log is state shared by the steps of a test: taking it
 * empties it, so the output of one step is taken before the next is judged.
 */
#include "core/Context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nnx_fixture.h"
#include "qvop_nnx.h"

namespace context_test {

using QVOP::NNX::Context;
using ContextTest = nnx_test::NnxLogTest;

// Copies out the four bytes at offset 4 * index, so index 5 yields bytes 20 to 23. Going through
// memcpy avoids reading the struct through a pointer of another type. The index must stay within 0
// to 31, since the configuration is treated as 128 bytes.
uint32_t Word(const qvop_nnx_platform_config_t* config, int index) {
  uint32_t word;
  std::memcpy(&word, reinterpret_cast<const char*>(config) + 4 * index, sizeof(word));
  return word;
}

// Zeroing the whole struct first gives each word a known value, so a test can compare words it
// never set itself.
qvop_nnx_platform_config_t ConfigOf(int platform_type, int batch) {
  qvop_nnx_platform_config_t config;
  std::memset(&config, 0, sizeof(config));
  config.size = 128;
  config.platform_type = platform_type;
  config.batch_size = batch;
  config.reserved1[3] = 0x5A5A;  // an unowned word passes through
  return config;
}

// Destroys the context at the end of a test.
struct ContextHolder {
  // Stays null when creation fails, which tells the destructor that there is nothing to release.
  Context* ctx = nullptr;
  ~ContextHolder() {
    // The guard matters because destroying a null context returns -1 and logs an error.
    if (ctx != nullptr) QVOP_NNX_Ctx_Destroy(ctx);
  }
};

TEST_F(ContextTest, DefaultConfigurationReadsBackAsSizePlatformAndBatchOnly) {
  ContextHolder holder;
  ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&holder.ctx), QVOP_NNX_SOK);
  const qvop_nnx_platform_config_t* config = QVOP_NNX_Ctx_GetCfg(holder.ctx);
  ASSERT_NE(config, nullptr);
  for (int i = 0; i < 32; ++i) {
    // Word 0 is the size, word 1 the platform type and word 5 the batch size. The other 29 words
    // must read zero, so a default that sets anything further fails here with its word index.
    const uint32_t expected = i == 0 ? 128u : i == 1 ? 39u : i == 5 ? 1u : 0u;
    EXPECT_EQ(Word(config, i), expected) << "word " << i;
  }
  EXPECT_EQ(holder.ctx->platform_type(), 39);
  EXPECT_EQ(holder.ctx->batch_size(), 1);
  EXPECT_TRUE(TakeMessages().empty());
}

// One platform type as requested, the value the context is expected to keep for it, and whether
// creation logs a warning.
struct CreateCase {
  int platform_type;
  int stored_type;
  bool warns;
};

class ContextCreateTest : public nnx_test::NnxLogParamTest<CreateCase> {};

TEST_P(ContextCreateTest, PlatformTypeIsStoredAndOnlyWarnedAbout) {
  const CreateCase& c = GetParam();
  ContextHolder holder;
  ASSERT_EQ(QVOP_NNX_Ctx_Create(&holder.ctx, ConfigOf(c.platform_type, 0)), QVOP_NNX_SOK);
  const qvop_nnx_platform_config_t* config = QVOP_NNX_Ctx_GetCfg(holder.ctx);
  EXPECT_EQ(config->platform_type, c.stored_type);
  EXPECT_EQ(holder.ctx->platform_type(), c.stored_type);
  EXPECT_EQ(config->reserved1[3], 0x5A5Au);
  // Batch 0 is accepted at creation.
  EXPECT_EQ(config->batch_size, 0);
  EXPECT_EQ(holder.ctx->batch_size(), 0);
  // Takes the creation output once, before the branch, so that both the quiet and the warning
  // cases judge the same lines.
  auto lines = TakeLines();
  if (!c.warns) {
    EXPECT_TRUE(lines.empty());
    return;
  }
  // An assertion rather than an expectation, because the lines below index the first entry.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].function, "QVOP_NNX_Ctx_Create");
  // The message quotes the stored type and not the requested one: a request for 10 is reported as
  // 9.
  EXPECT_EQ(lines[0].message, "platform_config.platform_type:" + std::to_string(c.stored_type) +
                                  " is not equal to PLATFORM_TYPE:39\n");
}

// Only 39 passes quietly. Type 10 is kept as 9, while 9, 0 and -39 are kept unchanged; -39 also
// shows that the sign takes part in the comparison.
INSTANTIATE_TEST_SUITE_P(Types, ContextCreateTest,
                         ::testing::Values(CreateCase{10, 9, true}, CreateCase{39, 39, false},
                                           CreateCase{9, 9, true}, CreateCase{0, 0, true},
                                           CreateCase{-39, -39, true}));

// With no place to put the result, both creators return -1 without logging, unlike the calls that
// are handed a null context.
TEST_F(ContextTest, CreationRefusesANullOutSilently) {
  EXPECT_EQ(QVOP_NNX_Ctx_CreateDefault(nullptr), -1);
  EXPECT_EQ(QVOP_NNX_Ctx_Create(nullptr, ConfigOf(39, 1)), -1);
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ContextTest, BatchSizeBelowOneIsRefusedAndTheOldValueKept) {
  ContextHolder holder;
  // Starts at 2 rather than the default of 1, so that a refused call which reset the batch size to
  // its default would be noticed.
  ASSERT_EQ(QVOP_NNX_Ctx_Create(&holder.ctx, ConfigOf(39, 2)), QVOP_NNX_SOK);
  // Zero is the largest refused value and -3 stands for the negative ones. Each turn must add
  // exactly one error line and leave both the getter and the configuration at 2.
  for (int bad : {0, -3}) {
    EXPECT_EQ(QVOP_NNX_Ctx_SetBatchSize(holder.ctx, bad), -1);
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "Error");
    EXPECT_EQ(lines[0].function, "QVOP_NNX_Ctx_SetBatchSize");
    EXPECT_EQ(lines[0].message, "param batch_size:" + std::to_string(bad) + " <= 0\n");
    EXPECT_EQ(holder.ctx->batch_size(), 2);
    EXPECT_EQ(QVOP_NNX_Ctx_GetCfg(holder.ctx)->batch_size, 2);
  }
  EXPECT_EQ(QVOP_NNX_Ctx_SetBatchSize(holder.ctx, 8), QVOP_NNX_SOK);
  EXPECT_EQ(holder.ctx->batch_size(), 8);
  // A successful call updates the configuration word as well as the value behind the getter.
  EXPECT_EQ(Word(QVOP_NNX_Ctx_GetCfg(holder.ctx), 5), 8u);
  EXPECT_TRUE(TakeMessages().empty());
}

// The getters answer from values held apart from the configuration. Writing 6 and 7 into the
// struct therefore leaves them at 1 and 39, and a batch size has to go through the setter to reach
// both places.
TEST_F(ContextTest, WritingThroughTheConfigurationLeavesTheCachesAlone) {
  ContextHolder holder;
  ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&holder.ctx), QVOP_NNX_SOK);
  QVOP_NNX_Ctx_GetCfg(holder.ctx)->batch_size = 6;
  QVOP_NNX_Ctx_GetCfg(holder.ctx)->platform_type = 7;
  EXPECT_EQ(holder.ctx->batch_size(), 1);
  EXPECT_EQ(holder.ctx->platform_type(), 39);
}

TEST_F(ContextTest, OnlyTheNpuIsADeviceAndNothingIsSwitched) {
  ContextHolder holder;
  ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&holder.ctx), QVOP_NNX_SOK);
  // Copied by value, because the returned pointer refers to the live configuration and would show
  // any later change on both sides of the comparison.
  qvop_nnx_platform_config_t before = *QVOP_NNX_Ctx_GetCfg(holder.ctx);
  // The flag has no influence on the result: 0, 1 and 5 are all accepted for the NPU.
  for (unsigned flag : {0u, 1u, 5u}) {
    EXPECT_EQ(QVOP_NNX_Ctx_SetDevice(holder.ctx, QVOP_NNX_SPP_NPU, flag), QVOP_NNX_SOK) << flag;
  }
  for (int type : {QVOP_NNX_GPP_CPU, QVOP_NNX_SPP_HAU, QVOP_NNX_SPP_NPU1}) {
    EXPECT_EQ(QVOP_NNX_Ctx_SetDevice(holder.ctx, type, 1), -1) << type;
  }
  // Compares the complete struct, so neither an accepted nor a refused device may alter a single
  // byte.
  EXPECT_EQ(std::memcmp(&before, QVOP_NNX_Ctx_GetCfg(holder.ctx), sizeof(before)), 0);
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ContextTest, OnlyChipZeroExists) {
  ContextHolder holder;
  ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&holder.ctx), QVOP_NNX_SOK);
  EXPECT_EQ(QVOP_NNX_Ctx_SetChipId(holder.ctx, 0), QVOP_NNX_SOK);
  EXPECT_TRUE(TakeMessages().empty());
  EXPECT_EQ(QVOP_NNX_Ctx_SetChipId(holder.ctx, 1), -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].function, "set_chip_id");
  EXPECT_EQ(lines[0].message,
            "platform 39 only support soc mode, so set chip id(1) doesn't work\n");
  // Preset to a value other than the expected 0, so the check proves that the call wrote it. It
  // also shows that the refused chip 1 was not kept.
  int id = 7;
  EXPECT_EQ(QVOP_NNX_Ctx_GetChipId(holder.ctx, &id), QVOP_NNX_SOK);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(holder.ctx->switch_chip(), 0);
}

TEST_F(ContextTest, ChipIdIsNotWrittenThroughANullPointer) {
  ContextHolder holder;
  ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&holder.ctx), QVOP_NNX_SOK);
  EXPECT_EQ(QVOP_NNX_Ctx_GetChipId(holder.ctx, nullptr), -1);
}

TEST_F(ContextTest, NpuTypeSchedulePolicyAndMaskCannotBeChanged) {
  ContextHolder holder;
  ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&holder.ctx), QVOP_NNX_SOK);
  EXPECT_EQ(QVOP_NNX_Ctx_SetNpuType(holder.ctx, QVOP_NNX_SPP_NPU), QVOP_NNX_SOK);
  // Confirms that the accepted type logs nothing, which leaves exactly the three refusals below in
  // the log.
  EXPECT_TRUE(TakeMessages().empty());
  EXPECT_EQ(QVOP_NNX_Ctx_SetNpuType(holder.ctx, QVOP_NNX_SPP_NPU1), -1);
  EXPECT_EQ(QVOP_NNX_Ctx_SetNpuSchedPolicy(holder.ctx, QVOP_NNX_SCHED_AUTO), -1);
  EXPECT_EQ(QVOP_NNX_Ctx_SetNpuMask(holder.ctx, 1), -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].function, "set_npu_type");
  EXPECT_EQ(lines[0].message,
            "platform 39 only have type NNX_SPP_NPU, so set npu-type (1281) doesn't work\n");
  EXPECT_EQ(lines[1].function, "QVOP_NNX_Ctx_SetNpuSchedPolicy");
  EXPECT_EQ(lines[1].message, "This chip doesn't support npu sched_policy setting!!!\n");
  EXPECT_EQ(lines[2].function, "QVOP_NNX_Ctx_SetNpuMask");
  EXPECT_EQ(lines[2].message, "This chip doesn't support npu core_mask setting!!!\n");
  for (const auto& line : lines) EXPECT_EQ(line.level, "Warning");
}

TEST_F(ContextTest, VirtualRulesOfThePlatform) {
  ContextHolder holder;
  ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&holder.ctx), QVOP_NNX_SOK);
  Context* ctx = holder.ctx;
  for (int index : {0, 3, -1}) EXPECT_EQ(ctx->get_device_status(QVOP_NNX_SPP_NPU, index), 1);
  // The method accepts mask 1, although the C call QVOP_NNX_Ctx_SetNpuMask refuses the same mask.
  // Changing one of them does not change the other's rule.
  EXPECT_EQ(ctx->set_npu_mask(1), 0);
  EXPECT_EQ(ctx->set_npu_type(QVOP_NNX_SPP_NPU), 0);
  EXPECT_TRUE(TakeMessages().empty());
  EXPECT_EQ(ctx->get_device_status(QVOP_NNX_GPP_CPU, 0), -1);
  // Mask 3 asks for a second core and is refused; the message prints it in hexadecimal, whereas
  // the device type and the policy appear in decimal.
  EXPECT_EQ(ctx->set_npu_mask(3), -1);
  EXPECT_EQ(ctx->set_npu_sched_policy(1), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{
                "platform 39 not support device_type(256), please check!\n",
                "platform 39 only have one npu core , so set npu-mask(0x3) doesn't work\n",
                "platform 39 don't support setting sched mode , so set npu-sched-policy (1) "
                "doesn't work\n"}));
}

// The name serves twice: as the function expected in the log line and as the label of a failing
// case.
struct NullCase {
  const char* name;
  // Wraps calls with different signatures as one that takes nothing and returns int.
  // QVOP_NNX_Ctx_GetCfg returns a pointer, so its wrapper turns null into -1.
  std::function<int()> call;
};

TEST_F(ContextTest, NullContextIsRefusedByEveryCall) {
  const std::vector<NullCase> cases = {
      {"QVOP_NNX_Ctx_SetBatchSize", [] { return QVOP_NNX_Ctx_SetBatchSize(nullptr, 1); }},
      {"QVOP_NNX_Ctx_SetDevice",
       [] { return QVOP_NNX_Ctx_SetDevice(nullptr, QVOP_NNX_SPP_NPU, 0); }},
      {"QVOP_NNX_Ctx_SetChipId", [] { return QVOP_NNX_Ctx_SetChipId(nullptr, 0); }},
      {"QVOP_NNX_Ctx_GetChipId",
       [] {
         // A valid target, so that the null context is the only reason left for the refusal.
         int id = 0;
         return QVOP_NNX_Ctx_GetChipId(nullptr, &id);
       }},
      {"QVOP_NNX_Ctx_SetNpuType",
       [] { return QVOP_NNX_Ctx_SetNpuType(nullptr, QVOP_NNX_SPP_NPU); }},
      {"QVOP_NNX_Ctx_SetNpuSchedPolicy", [] { return QVOP_NNX_Ctx_SetNpuSchedPolicy(nullptr, 0); }},
      {"QVOP_NNX_Ctx_SetNpuMask", [] { return QVOP_NNX_Ctx_SetNpuMask(nullptr, 1); }},
      {"QVOP_NNX_Ctx_GetCfg", [] { return QVOP_NNX_Ctx_GetCfg(nullptr) == nullptr ? -1 : 0; }},
  };
  for (const NullCase& c : cases) {
    EXPECT_EQ(c.call(), -1) << c.name;
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].level, "Error");
    EXPECT_EQ(lines[0].function, c.name);
    EXPECT_EQ(lines[0].message, "input ctx is null\n");
  }
  // Checked outside the table because destroying reports a null context with its own message.
  EXPECT_EQ(QVOP_NNX_Ctx_Destroy(nullptr), -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "QVOP_NNX_Ctx_Destroy");
  EXPECT_EQ(lines[0].message, "param platform_context is null or invalid\n");
}

// Uses a bare pointer instead of the holder, since the test destroys the context itself and the
// holder would destroy it a second time. Liveness is asked before that, while the pointer is still
// valid.
TEST_F(ContextTest, DestroyingALiveContextSucceeds) {
  Context* ctx = nullptr;
  ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx), QVOP_NNX_SOK);
  EXPECT_TRUE(Context::is_live(ctx));
  EXPECT_EQ(QVOP_NNX_Ctx_Destroy(ctx), QVOP_NNX_SOK);
  EXPECT_TRUE(TakeMessages().empty());
}

}  // namespace context_test
