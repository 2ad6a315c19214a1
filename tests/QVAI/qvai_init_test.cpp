/*
 * Checks the library's global start and stop: the build records that QVAI_Init logs, the SDK
 * reference that each QVAI_Init takes and each QVAI_DeInit drops, and the -1 with an ERROR record
 * when the SDK refuses. The first two tests run in a fixture that already holds an SDK reference,
 * so their counts go from 2 upwards. The failure tests need the SDK's real start or stop, so they
 * run in child processes that report through their exit codes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/utility_log_capture.h"
#include "qvai.h"
#include "qvai_test_fixture.h"
#include "qvivs_sdk_osa_sem.h"
#include "qvivs_sdk_test_hooks.h"

namespace qvai {
namespace {

using qvai_test::QvaiTest;

// An empty string passes as well, so the caller has to check the length too. Upper-case digits are
// refused.
bool IsHex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(QvaiTest, InitWritesTheSevenBuildRecordsInOrder) {
  ASSERT_EQ(QVAI_Init(), 0);
  // Copied before QVAI_DeInit, which logs a record of its own and would spoil the count of seven.
  const std::vector<std::string> texts = log().Texts();
  EXPECT_EQ(QVAI_DeInit(), 0);
  const std::vector<std::string> starts = {
      " qvai Compiled @ ",
      " qvai version:  1 . 0 . 0 . ",
      " qvai git commit abbreviated hash :  ",
      " qvai git commit hash :  ",
      " qvai git commit date :  ",
      " qvai git commit id :  ",
      " qvai compile@date :  ",
  };
  ASSERT_EQ(texts.size(), starts.size());
  for (size_t index = 0; index < starts.size(); ++index) {
    EXPECT_EQ(texts[index].rfind(starts[index], 0), 0u) << texts[index];
  }
  // The hash in the version record is the reference for the others: the abbreviated one is its
  // first 7 characters, and two records repeat it whole. A shorter hash would fail the size check.
  const std::string hash = texts[1].substr(starts[1].size(), 40);
  EXPECT_TRUE(IsHex(hash) && hash.size() == 40) << texts[1];
  EXPECT_EQ(texts[1], starts[1] + hash + "\n");
  EXPECT_EQ(texts[2], starts[2] + hash.substr(0, 7) + "\n");
  EXPECT_EQ(texts[3], starts[3] + hash + "\n");
  EXPECT_EQ(texts[5], starts[5] + hash + "\n");
  // Compile date and time: "Mmm dd yyyy hh:mm:ss".
  EXPECT_EQ(texts[0].size(), starts[0].size() + 11 + 1 + 8 + 1) << texts[0];
}

TEST_F(QvaiTest, EachInitTakesAnSdkReferenceAndEachDeInitDropsOne) {
  // The fixture holds the first reference.
  qv_test::UtilityLogCapture sdk;
  ASSERT_EQ(QVAI_Init(), 0);
  ASSERT_EQ(QVAI_Init(), 0);
  // The fixture's reference is the first, so the two calls bring the count to 2 and then 3.
  EXPECT_TRUE(sdk.Has("Module refCnt:2\n")) << sdk.Text();
  EXPECT_TRUE(sdk.Has("Module refCnt:3\n")) << sdk.Text();
  log().Clear();
  EXPECT_EQ(QVAI_DeInit(), 0);
  EXPECT_TRUE(sdk.Has("pModule->refCnt:2\n")) << sdk.Text();
  EXPECT_EQ(log().Texts(), (std::vector<std::string>{" Do nothing!\n\n"}));
  EXPECT_EQ(QVAI_DeInit(), 0);
  EXPECT_TRUE(sdk.Has("pModule->refCnt:1\n")) << sdk.Text();
}

// Runs in a child process of its own: the SDK must start (or stop) there.
class QvaiSdkFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { qv_test::UseRobustDeathTestStyle(); }
};

TEST_F(QvaiSdkFailureTest, AFailedSdkStartIsLoggedAndReturned) {
  // The child exits with 2 if QVAI_Init did not return -1 and with 3 if the log is not exactly the
  // one ERROR record. std::_Exit ends it at once, without static destructors or atexit handlers.
  EXPECT_EXIT(
      {
        qv_test::ScopedPipeLogConfig config("AI", qv_test::BarePipePrefix(qvai_test::kErrorOnly));
        qv_test::PipeLogCapture log;
        qvivs_sdk::FailThrMonitorMutexForTest(1);
        const int ret = QVAI_Init();
        qvivs_sdk::FailThrMonitorMutexForTest(0);
        if (ret != -1) std::_Exit(2);
        if (log.Texts() != std::vector<std::string>{" ERROR ret: -1\n"}) std::_Exit(3);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(QvaiSdkFailureTest, AFailedSdkStopIsLoggedAndReturned) {
  // The child's exit codes name the step: 2 for the start, 3 for the semaphore, 4 for the value
  // QVAI_DeInit returned, 5 for the log. The log is cleared before the stop, so the build records
  // do not count.
  EXPECT_EXIT(
      {
        qv_test::ScopedPipeLogConfig config("AI", qv_test::BarePipePrefix(qvai_test::kAllLevels));
        qv_test::PipeLogCapture log;
        if (QVAI_Init() != 0) std::_Exit(2);
        // A semaphore left alive refuses the SDK's stop.
        qvivs_sdk_osa_sem_create_prm_s prm{};
        std::snprintf(prm.name, sizeof(prm.name), "left_alive");
        qvivs_sdk_osa_sem_hdl sem = nullptr;
        if (QVIVS_SDK_Osa_SemCreate(&sem, &prm) != 0) std::_Exit(3);
        log.Clear();
        if (QVAI_DeInit() != -1) std::_Exit(4);
        if (log.Texts() != std::vector<std::string>{" Do nothing!\n\n", " ERROR ret: -1\n"}) {
          std::_Exit(5);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qvai
