/*
 * Checks how a shared resource copies its configuration, makes its memory and algorithm-utility
 * handles on demand, reuses them and releases them. The SDK's memory debug rows serve as the
 * outside evidence: a handle shows up as a named row, and the row count must be back at its
 * starting value after each test. Log messages are the second evidence, since making a handle asks
 * for the device id and so leaves a warning. The fixture starts the SDK before counting and counts
 * again before shutting it down.
 */
#include "engine/shared_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/module_base.h"
#include "ox_test_fixture.h"
#include "platform_sim/sim_control.h"
#include "qvivs_sdk.h"

namespace shared_resource_test {

const char kDeviceIdWarning[] = "use ipu_id as device id for platform 39\n";

// Asks twice: with a null array to learn the row count, then with an array of that size to fill
// it. When no name matches, the result is false and *found is left as it was.
bool FindMemRow(const std::string& name, qvivs_sdk_utils_mem_debug_stats_s* found) {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  for (int i = 0; i < count; ++i) {
    if (rows[static_cast<size_t>(i)].name == name) {
      *found = rows[static_cast<size_t>(i)];
      return true;
    }
  }
  return false;
}

int MemRowCount() {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  return count;
}

qvop_nnx_platform_config_t ConfigWithDevice(int32_t ipu_id) {
  qvop_nnx_platform_config_t config;
  // Clears the whole record first, so that fields not set below are zero rather than stack
  // contents.
  std::memset(&config, 0, sizeof(config));
  config.size = sizeof(config);
  // Differs from the 39 in the expected warning, which shows that the logged platform is not taken
  // from this record.
  config.platform_type = 10;
  config.ipu_id = ipu_id;
  config.batch_size = 4;
  return config;
}

class SharedResourceTest : public ox_test::OxLogTest {
 protected:
  // The SDK must be running before the rows are counted, so the baseline is taken last.
  void SetUp() override {
    ox_test::OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    rows_before_ = MemRowCount();
  }
  // Runs after the test body has ended and its local resources are destroyed, so a surplus row
  // means a leaked handle. The count is read while the SDK is still up.
  void TearDown() override {
    EXPECT_EQ(MemRowCount(), rows_before_) << "a memory handle outlived its resource";
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  int rows_before_ = 0;
};

TEST_F(SharedResourceTest, NullConfigurationIsAllZeroWithDeviceZero) {
  SharedResource resource(nullptr);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(resource.GetPlatformConfig());
  for (size_t i = 0; i < sizeof(qvop_nnx_platform_config_t); ++i) {
    // Stops at the first non-zero byte instead of reporting every one.
    ASSERT_EQ(bytes[i], 0) << "byte " << i;
  }
  EXPECT_EQ(resource.GetDeviceId(), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{kDeviceIdWarning});
}

TEST_F(SharedResourceTest, ConfigurationIsCopiedAndEveryDeviceQueryWarnsWithTheBuildPlatform) {
  qvop_nnx_platform_config_t config = ConfigWithDevice(5);
  SharedResource resource(&config);
  config.ipu_id = 6;  // the caller's record may change or die after construction
  EXPECT_EQ(resource.GetPlatformConfig()->batch_size, 4);
  EXPECT_EQ(resource.GetDeviceId(), 5);
  EXPECT_EQ(resource.GetDeviceId(), 5);
  std::vector<ox_test::LogLine> lines = TakeLines();
  // Two queries, two warnings: the message is not limited to the first query.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line, ox_test::LogLine("Warning", kDeviceIdWarning));
  }
}

TEST_F(SharedResourceTest, AlgUtilHandleIsMadeOverANewMemoryHandleWhichIsReusedLater) {
  qvop_nnx_platform_config_t config = ConfigWithDevice(0);
  SharedResource resource(&config);
  void* alg_util = resource.GetAlgUtilHandle();
  ASSERT_NE(alg_util, nullptr);
  qvivs_sdk_utils_mem_debug_stats_s row{};
  ASSERT_TRUE(FindMemRow("RIR_UZ_MEM", &row));
  EXPECT_EQ(row.debug, 1);
  // One warning for making both handles. The empty message list further down therefore shows that
  // nothing was made again.
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{kDeviceIdWarning});
  const int rows_made = MemRowCount();

  qvivs_sdk_utils_mem_hdl mem = resource.GetMemHandle();
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(mem->memType, QVIVS_SDK_MEMORY_TYPE_ANY);
  EXPECT_EQ(resource.GetMemHandle(), mem);
  EXPECT_EQ(resource.GetAlgUtilHandle(), alg_util);
  EXPECT_TRUE(TakeMessages().empty()) << "no second handle is made";
  EXPECT_EQ(MemRowCount(), rows_made);
}

TEST_F(SharedResourceTest, InitOnAMadeHandleWarnsAndKeepsIt) {
  SharedResource resource(nullptr);
  void* alg_util = resource.GetAlgUtilHandle();
  ASSERT_NE(alg_util, nullptr);
  // Drops the warning from making the handle, leaving only what the repeated init logs.
  TakeLines();
  // An existing handle counts as success: the call returns 0 and changes nothing.
  EXPECT_EQ(resource.InitAlgUtilHandle(), 0);
  EXPECT_EQ(resource.GetAlgUtilHandle(), alg_util);
  EXPECT_EQ(
      TakeLines(),
      (std::vector<ox_test::LogLine>{{"Warning", "alg_util_handle is not NULL, skip init\n"}}));
}

TEST_F(SharedResourceTest, MemoryHandleThatCannotBeMadeIsRetriedAndAlgUtilsGoOnWithout) {
  SharedResource resource(nullptr);
  platform_sim::fail_next(platform_sim::Call::kSysInit, 0x4321);
  EXPECT_EQ(resource.GetMemHandle(), nullptr);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{kDeviceIdWarning, "InitMemHandle failed, ret:-1\n"}));

  // Each armed failure serves one call, so it is set again here. The algorithm-utility request
  // tries the memory handle anew, because the earlier failure is not remembered.
  platform_sim::fail_next(platform_sim::Call::kSysInit, 0x4321);
  void* alg_util = resource.GetAlgUtilHandle();
  EXPECT_NE(alg_util, nullptr) << "made without a memory handle";
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{kDeviceIdWarning, "InitMemHandle failed, ret:-1\n"}));
  qvivs_sdk_utils_mem_debug_stats_s row{};
  EXPECT_FALSE(FindMemRow("RIR_UZ_MEM", &row));

  // The next request tries again and succeeds.
  EXPECT_NE(resource.GetMemHandle(), nullptr);
  EXPECT_TRUE(FindMemRow("RIR_UZ_MEM", &row));
}

TEST_F(SharedResourceTest, DestructionReleasesBothHandlesWithoutAFailure) {
  {
    // The inner scope makes the destructor run before the checks below.
    SharedResource resource(nullptr);
    ASSERT_NE(resource.GetAlgUtilHandle(), nullptr);
    ASSERT_NE(resource.GetMemHandle(), nullptr);
    // Clears the messages from making the handles, so the loop after the scope sees those of the
    // destructor. Warnings are allowed there; errors are not.
    TakeLines();
  }
  for (const auto& line : TakeLines()) {
    EXPECT_NE(line.first, "Error") << line.second;
  }
  qvivs_sdk_utils_mem_debug_stats_s row{};
  EXPECT_FALSE(FindMemRow("RIR_UZ_MEM", &row));
}

TEST_F(SharedResourceTest, ModuleBaseHoldsTheSharedResourceItIsGiven) {
  auto first = std::make_shared<SharedResource>(nullptr);
  auto second = std::make_shared<SharedResource>(nullptr);
  ModuleBase module;
  EXPECT_EQ(module.shared_resource, nullptr);
  module.SetSharedResource(first);
  EXPECT_EQ(module.shared_resource, first);
  module.SetSharedResource(second);
  EXPECT_EQ(module.shared_resource, second);
  // Only the local pointer is left as an owner, so the module dropped its share when the second
  // resource was set.
  EXPECT_EQ(first.use_count(), 1) << "the previous one is released";
}

}  // namespace shared_resource_test
