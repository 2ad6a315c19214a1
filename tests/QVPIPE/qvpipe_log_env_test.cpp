// The log's switches log_silent and log_sync are read at load; each suite runs
// in a ctest entry of its own with the variable set and skips itself otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "log/qvpipe_log.h"
#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/pipe_log_threads.h"
#include "util/log_switches.h"

namespace qvpipe {
namespace {

using qv_test::BarePipePrefix;
using qv_test::PipeConsoleCapture;
using qv_test::PipeLogCapture;
using qv_test::ScopedPipeLogConfig;

class LogSilentEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("log_silent") == nullptr) GTEST_SKIP() << "needs log_silent=1";
    ASSERT_NE(LogSilentSwitch(), 0);
  }
};

TEST_F(LogSilentEnvTest, EveryRecordIsDropped) {
  ScopedPipeLogConfig config("PIPE", BarePipePrefix(-1));
  PipeConsoleCapture console;
  {
    PipeLogCapture capture;
    QVPIPE_LOG(ERROR) << "dropped";
    QVPIPE_LOG(OUTPUT) << "dropped too";
    EXPECT_TRUE(capture.Texts().empty());
  }
  console.Clear();
  QVPIPE_LOG(ERROR) << "dropped without a writer";
  EXPECT_EQ(console.Text(), "");
}

TEST_F(LogSilentEnvTest, FatalRecordsStillReachStderr) {
  qv_test::UseRobustDeathTestStyle();
  EXPECT_DEATH({ QVPIPE_LOG(FATAL) << "silent boom"; }, "Fatal Error By : .* silent boom");
}

class LogAsyncEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("log_sync") == nullptr) GTEST_SKIP() << "needs log_sync=0";
    ASSERT_EQ(LogSyncSwitch(), 0);
  }
};

TEST_F(LogAsyncEnvTest, QueueIsDrainedInOrderAndFlushWaitsForIt) {
  ScopedPipeLogConfig config("PIPE", BarePipePrefix(-1));
  PipeLogCapture capture;
  constexpr int kThreads = 4;
  constexpr int kRecords = 250;
  qv_test::LogNumberedRecordsFromThreads(kThreads, kRecords);
  QvpipeLogFlush();
  // Flush returns once everything queued before it is written; the
  // asynchronous prefix starts with a blank.
  qv_test::ExpectNumberedRecordsInThreadOrder(capture.Texts(), kThreads, kRecords, "  ");
}

TEST_F(LogAsyncEnvTest, DefaultPrefixStartsWithABlank) {
  ScopedPipeLogConfig config("PIPE", LogPrefixConfig());
  PipeLogCapture capture;
  QVPIPE_LOG(WARN) << "w";
  QvpipeLogFlush();
  const std::vector<qv_test::PipeLogRecord> records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text.substr(0, 16), " [IVS_PIPE][WARN");
  EXPECT_EQ(records[0].external_level, 8);
}

// The writer thread's start, fatal path and exit handling are what these
// check: the child must be a fresh process, not a fork of this one (which
// only qemu-user forces).
void UseFreshProcessDeathTests() {
  GTEST_FLAG_SET(death_test_style, qv_test::UnderEmulator() ? "fast" : "threadsafe");
}

TEST_F(LogAsyncEnvTest, FatalPathWritesQueuedRecordsFirst) {
  UseFreshProcessDeathTests();
  EXPECT_DEATH(
      {
        QVPIPE_LOG(ERROR) << "queued first";
        QVPIPE_LOG(FATAL) << "then fatal";
      },
      "queued first.*Fatal Error By : .*then fatal");
}

// A child forked while the writer thread runs has no writer of its own: it
// must write by itself rather than wait forever on the parent's.
TEST_F(LogAsyncEnvTest, ForkedChildWritesDirectly) {
  QVPIPE_LOG(ERROR) << "parent record";  // the parent's writer is running now
  QvpipeLogFlush();
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(
      {
        QVPIPE_LOG(ERROR) << "child record";
        QVPIPE_LOG(FATAL) << "child fatal";
      },
      "child record.*Fatal Error By : .*child fatal");
}

// Records still queued when the process exits are written before it ends.
TEST_F(LogAsyncEnvTest, QueuedRecordsAreWrittenAtExit) {
  UseFreshProcessDeathTests();
  EXPECT_EXIT(
      {
        for (int i = 0; i < 50; ++i) QVPIPE_LOG(ERROR) << "exit record" << i;
        exit(0);
      },
      ::testing::ExitedWithCode(0), "exit record 0.*exit record 49");
}

class LogBadEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("QVPIPE_EXPECT_BAD_LOG_ENV") == nullptr) {
      GTEST_SKIP() << "needs an unusable log_sync value";
    }
  }
};

TEST_F(LogBadEnvTest, UnusableValuesFallBackToDefaults) {
  EXPECT_EQ(LogSyncSwitch(), 1);
  EXPECT_EQ(LogSilentSwitch(), 0);
  ScopedPipeLogConfig config("PIPE", BarePipePrefix(-1));
  PipeLogCapture capture;
  QVPIPE_LOG(ERROR) << "sync";
  // Written at once, without the asynchronous blank.
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{" sync\n"});
}

}  // namespace
}  // namespace qvpipe
