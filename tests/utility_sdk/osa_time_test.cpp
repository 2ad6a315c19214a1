// Millisecond clocks, time of day and the signal-proof sleep.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "qv_test/elapsed.h"
#include "qv_test/platform.h"
#include "qv_test/utility_log_capture.h"
#include "qvivs_sdk.h"
#include "sdk_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv_test::UtilityLogCapture;

class TimeTest : public qvivs_sdk_test::SdkTest {};

TEST_F(TimeTest, CurMsStartsNearZeroAndGrowsAboutAThousandPerSecond) {
  uint32_t first = QVIVS_SDK_Osa_GetCurMs();
  EXPECT_LT(first, 1000u);
  auto start = Clock::now();
  QVIVS_SDK_Osa_Msleep(300);
  uint32_t later = QVIVS_SDK_Osa_GetCurMs();
  long long wall = qv_test::MsSince(start);
  EXPECT_GE(later - first, 299u);
  EXPECT_LE(static_cast<long long>(later - first), wall + 20);
  uint64_t mono = QVIVS_SDK_Osa_GetMonotonicMs64();
  EXPECT_GE(mono, static_cast<uint64_t>(later));
}

TEST_F(TimeTest, TimeOfDayFollowsTheSystemClock) {
  qvivs_sdk_osa_timeval_s tv{};
  ASSERT_EQ(QVIVS_SDK_Osa_GetTimeOfDay(&tv), 0);
  long long now = static_cast<long long>(std::time(nullptr));
  EXPECT_LE(std::llabs(static_cast<long long>(tv.sec) - now), 2);
  EXPECT_LT(tv.usec, 1000000u);
  UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Osa_GetTimeOfDay(nullptr), -1);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ASSERT (QVIVS_SDK_Osa_GetTimeOfDay|%d)\r\n"));
}

TEST_F(TimeTest, SleepOfZeroReturnsAtOnceAndOthersSleepTheirTime) {
  auto start = Clock::now();
  QVIVS_SDK_Osa_Msleep(0);
  EXPECT_LT(qv_test::MsSince(start), 500);
  start = Clock::now();
  QVIVS_SDK_Osa_Msleep(1200);
  long long elapsed = qv_test::MsSince(start);
  EXPECT_GE(elapsed, 1200);
  EXPECT_LT(elapsed, 6000);
}

std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals++; }

// Each interruption is logged with what is left, and the sleep goes on to
// its full length (also when less than a second, or whole seconds, remain).
TEST_F(TimeTest, InterruptedSleepLogsAndResumes) {
  struct sigaction action {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the sleep sees EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  UtilityLogCapture log;
  std::atomic<bool> sleeping{false};
  long long elapsed = 0;
  std::thread sleeper([&] {
    sleeping = true;
    auto start = Clock::now();
    QVIVS_SDK_Osa_Msleep(1000);
    elapsed = qv_test::MsSince(start);
  });
  while (!sleeping) std::this_thread::yield();
  // Two interruptions: one with more than half a second left, one later.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pthread_kill(sleeper.native_handle(), SIGUSR1);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  pthread_kill(sleeper.native_handle(), SIGUSR1);
  sleeper.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GE(elapsed, 1000);
  EXPECT_EQ(g_signals.load(), 2);
  EXPECT_EQ(log.Count("wakeup early"), 2) << log.Text();
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_Osa_Msleep|%d): wakeup early %d ms...\n"));
}

}  // namespace
