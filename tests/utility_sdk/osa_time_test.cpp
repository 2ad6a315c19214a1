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
#include "qv_test/wait.h"
#include "qvivs_sdk.h"
#include "sdk_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv_test::UtilityLogCapture;

class TimeTest : public qvivs_sdk_test::SdkTest {};

TEST_F(TimeTest, CurMsStartsNearZeroAndGrowsAboutAThousandPerSecond) {
  // The wall clock starts before the first reading and stops after the
  // last: a pause between them cannot make the readings span more.
  auto start = Clock::now();
  uint32_t first = QVIVS_SDK_Osa_GetCurMs();
  EXPECT_LT(first, 1000u);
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
  g_signals = 0;
  struct sigaction action {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the sleep sees EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  UtilityLogCapture log;
  std::atomic<bool> slept{false};
  long long elapsed = 0;
  std::thread sleeper([&] {
    auto start = Clock::now();
    QVIVS_SDK_Osa_Msleep(1000);
    elapsed = qv_test::MsSince(start);
    slept = true;
  });
  // Two interruptions. A signal that lands while the sleeper is not inside
  // the system's sleep (not there yet, or still logging the last wake-up)
  // interrupts nothing: one that no wake-up line follows is sent again.
  int sent = 0;
  while (log.Count("wakeup early") < 2 && !slept.load()) {
    const int woken = log.Count("wakeup early");
    pthread_kill(sleeper.native_handle(), SIGUSR1);
    ++sent;
    qv_test::WaitUntil([&] { return log.Count("wakeup early") > woken || slept.load(); },
                       std::chrono::milliseconds(100));
  }
  sleeper.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GE(elapsed, 1000);
  // Each wake-up is logged, never more than one per handled signal.
  EXPECT_GE(log.Count("wakeup early"), 2) << log.Text();
  EXPECT_LE(log.Count("wakeup early"), g_signals.load()) << log.Text();
  EXPECT_LE(g_signals.load(), sent);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_Osa_Msleep|%d): wakeup early %d ms...\n"));
}

}  // namespace
