// Version texts and the microsecond clock of the SoC layer.
#include "sgmnn_version.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

TEST(SgmVersion, LayerVersionTextIsStable) {
  const char* first = nullptr;
  const char* second = nullptr;
  EXPECT_EQ(SGMNN_getVersion(&first), 0);
  EXPECT_EQ(SGMNN_getVersion(&second), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "[zevorAdedAZ] V1.0.0.1497129");
  // On two char pointers EXPECT_EQ compares addresses, so a second buffer holding equal text would
  // fail here.
  EXPECT_EQ(first, second) << "built once, kept for the process";
}

TEST(SgmVersion, MapperVersionSetsAllThreeOutputs) {
  uint32_t number = 0;
  const char* text = nullptr;
  // The flag starts at 5 so that the 0 expected below proves the call wrote it.
  int32_t flag = 5;
  SGMNN_GetMapperVersion(&number, &text, &flag);
  EXPECT_EQ(number, 0x01000800u);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "1.0.8.SGM35X_sdk_002_mapper_ZA-R00U001_20210420");
  EXPECT_EQ(flag, 0);
  SGMNN_GetMapperVersion(nullptr, nullptr, nullptr);  // null outputs are skipped
}

TEST(SgmClock, FirstCallIsZeroThenMicrosecondsElapse) {
  // The clock counts from the first call in the process, so an earlier caller would make the zero
  // below fail.
  if (!std::getenv("QV_FRESH_PROCESS")) GTEST_SKIP() << "runs in ctest entry npu_layer_env_clock";
  EXPECT_EQ(SGMNN_getCurUsTime(), 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // measuring, not ordering
  const int64_t later = SGMNN_getCurUsTime();
  // sleep_for waits at least the second asked for, which is 1000000 microseconds; the upper bound
  // leaves three more seconds for a late wake-up.
  EXPECT_GE(later, 1000000);
  EXPECT_LT(later, 4000000) << "a loaded machine still wakes within seconds";
}

}  // namespace
