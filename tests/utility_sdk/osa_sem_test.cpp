// Counting semaphores: counts, time-outs, waking, cancellation.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "osa_wait_counts.h"
#include "qv_test/elapsed.h"
#include "qv_test/platform.h"
#include "qv_test/utility_log_capture.h"
#include "qv_test/watchdog.h"
#include "qvivs_sdk.h"
#include "sdk_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv_test::UtilityLogCapture;

// A test creates its one semaphore through Make and then works on sem_. TearDown deletes it before
// the base fixture's own TearDown runs, so a test that stops early at an ASSERT or a skip still
// gives it back.
class SemTest : public qvivs_sdk_test::SdkTest {
 protected:
  void TearDown() override {
    // Null means the test never made a semaphore. The delete has to be skipped then, because
    // SemDelete(nullptr) returns -1 and would fail the test here.
    if (sem_ != nullptr) {
      EXPECT_EQ(QVIVS_SDK_Osa_SemDelete(sem_), 0);
    }
    SdkTest::TearDown();
  }
  // Call it once per test: sem_ holds a single handle, and that is the one TearDown deletes.
  qvivs_sdk_osa_sem_hdl Make(int maxCount, int initCount) {
    qvivs_sdk_osa_sem_create_prm_s prm{};
    prm.maxCount = maxCount;
    prm.initCount = initCount;
    std::snprintf(prm.name, sizeof(prm.name), "test_sem");
    EXPECT_EQ(QVIVS_SDK_Osa_SemCreate(&sem_, &prm), 0);
    return sem_;
  }
  // Takes every free count without waiting.
  int Drain() {
    // Counts successful pends up to the first refusal, so it also empties the semaphore. With
    // three free counts the pends return 0, 0, 0, -1 and the result is 3.
    int taken = 0;
    while (QVIVS_SDK_Osa_SemPend(sem_, 0) == 0) ++taken;
    return taken;
  }
  qvivs_sdk_osa_sem_hdl sem_ = nullptr;
};

struct CountCase {
  int maxCount, initCount, posts;
  // What Drain must find: initCount plus posts, capped at maxCount, where a maxCount of 0 caps at
  // 1. For {3, 2, 5} that is 7 capped to 3.
  int expectedFree;
};

class SemCounts : public SemTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(SemCounts, CountsStayWithinTheMaximum) {
  const CountCase& c = GetParam();
  Make(c.maxCount, c.initCount);
  // A post at the maximum still returns 0, so a dropped count shows only in the drain. In {3, 2,
  // 5} the first post lifts 2 to 3 and the other four succeed without adding anything.
  for (int i = 0; i < c.posts; ++i) EXPECT_EQ(QVIVS_SDK_Osa_SemPost(sem_), 0);
  EXPECT_EQ(Drain(), c.expectedFree);
}

INSTANTIATE_TEST_SUITE_P(Cases, SemCounts,
                         ::testing::Values(CountCase{0, 5, 0, 1},     // max 0 means 1
                                           CountCase{0, 5, 2, 1},     // posts at max dropped
                                           CountCase{3, 2, 0, 2},     // initial kept
                                           CountCase{3, 2, 5, 3},     // posts stop at max
                                           CountCase{1024, 0, 7, 7},  // plain counting
                                           CountCase{4, 0, 0, 0}));

TEST_F(SemTest, PendWithoutWaitOnEmptyFailsAtOnce) {
  Make(1, 0);
  auto start = Clock::now();
  // A pend that may not wait reports an empty semaphore as -1; an expired time-out is -2, as the
  // next test shows. Callers can tell the two apart.
  EXPECT_EQ(QVIVS_SDK_Osa_SemPend(sem_, 0), -1);
  EXPECT_LT(qv_test::MsSince(start), 500);
}

TEST_F(SemTest, PendWithTimeOutExpiresAfterAboutThatLong) {
  Make(1, 0);
  auto start = Clock::now();
  EXPECT_EQ(QVIVS_SDK_Osa_SemPend(sem_, 100), -2);
  long long elapsed = qv_test::MsSince(start);
  // One millisecond of slack below the requested 100, as the test's own clock readings need not
  // round the way the wait does. The upper bound is wide so that a busy machine does not fail the
  // test.
  EXPECT_GE(elapsed, 99);
  EXPECT_LT(elapsed, 3000);
}

TEST_F(SemTest, UnlimitedPendReturnsWhenAnotherThreadPosts) {
  Make(1, 0);
  // The flag is set just before the pend, so the post may arrive before the waiter blocks. Both
  // orders pass, because an early post stays in the count until the pend takes it.
  std::atomic<bool> waiting{false};
  auto waiter = std::async(std::launch::async, [&] {
    waiting = true;
    return QVIVS_SDK_Osa_SemPend(sem_, -1);
  });
  while (!waiting) std::this_thread::yield();
  EXPECT_EQ(QVIVS_SDK_Osa_SemPost(sem_), 0);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0);
  EXPECT_EQ(Drain(), 0);
}

TEST_F(SemTest, TimedPendWakesForAPost) {
  Make(1, 0);
  std::thread poster([this] {
    // The delay gives the pend below time to block first. The post comes long before the 10 s
    // limit, so a result of 0 means the post woke the waiter or its count was already there.
    QVIVS_SDK_Osa_Msleep(30);
    QVIVS_SDK_Osa_SemPost(sem_);
  });
  EXPECT_EQ(QVIVS_SDK_Osa_SemPend(sem_, 10000), 0);
  poster.join();
}

// Runs the calling thread on `cpu` only.
bool PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // The pthread call returns an error number and does not use errno, so 0 is the only success.
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

// The deadline is fixed at call start: a waiter woken again and again that
// always loses the count to another taker still times out (a deadline
// recomputed at every wake-up would never expire). The taker is real-time
// and shares one CPU with the waiter: each post wakes the waiter, but the
// taker takes the count back before the waiter can run.
TEST_F(SemTest, WaiterLosingEveryRaceStillTimesOut) {
  QV_SKIP_UNDER_EMULATOR("thread scheduling is the host's");
  // Picks the first CPU this process may use instead of assuming CPU 0, which a restricted
  // affinity mask can exclude. If only CPUs 4 and 5 are allowed, cpu becomes 4.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
  ASSERT_LT(cpu, CPU_SETSIZE);
  Make(1, 0);
  std::atomic<int> thiefReady{0};  // 1 running, -1 no real-time rights
  std::atomic<int> retaken{0};
  std::atomic<bool> stop{false};
  std::thread thief([&] {
    sched_param param{};
    // Any SCHED_FIFO priority runs ahead of ordinary threads on the same CPU, so one step above
    // the minimum is enough.
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
    if (!PinTo(cpu) || pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
      thiefReady = -1;
      return;
    }
    thiefReady = 1;
    while (!stop) {
      // Post and take back run with no sleep between them, so on the shared CPU the woken waiter
      // gets no turn before the count is gone. retaken counts the rounds the taker won.
      QVIVS_SDK_Osa_SemPost(sem_);
      if (QVIVS_SDK_Osa_SemPend(sem_, 0) == 0) ++retaken;
      // The sleep frees the CPU, so the waiter can wake, find no count and wait again. At 5 ms a
      // round, a 200 ms pend goes through at most about 40 of these.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  while (thiefReady.load() == 0) std::this_thread::yield();
  if (thiefReady.load() < 0) {
    thief.join();
    GTEST_SKIP() << "no real-time rights for the taker";
  }
  long long elapsed = 0;
  const int ret = qv_test::FinishWithin(std::chrono::seconds(30), "a pend of 200 ms", [&] {
    // The waiter must share the taker's CPU; on another one it could run between the post and the
    // take and win the count.
    PinTo(cpu);
    auto start = Clock::now();
    int result = QVIVS_SDK_Osa_SemPend(sem_, 200);
    elapsed = qv_test::MsSince(start);
    return result;
  });
  stop = true;
  thief.join();
  EXPECT_EQ(ret, -2);
  EXPECT_GE(elapsed, 199);
  EXPECT_LT(elapsed, 5000);
  // Without this check, a taker that hardly ran would turn the test into a plain time-out and it
  // would still pass.
  EXPECT_GT(retaken.load(), 5) << "the taker did not keep posting during the wait";
  Drain();
}

// A delete while a thread waits would destroy the condition under it (and
// hang in the system's destroy): it is refused, and the semaphore serves on.
TEST_F(SemTest, DeletingWithAWaiterIsRefusedAndTheSemaphoreStaysUsable) {
  Make(1, 0);
  // A start value the pend is not expected to return, so a 0 at the end must come from the pend
  // itself.
  std::atomic<int> result{-100};
  std::thread waiter([&] { result = QVIVS_SDK_Osa_SemPend(sem_, -1); });
  // The delete may be tried only once the waiter is counted; earlier it could succeed and leave
  // the thread pending on a deleted handle. The limit keeps the polling from running forever.
  const auto limit = Clock::now() + std::chrono::seconds(30);
  while (qvivs_sdk::SemWaiterCount(sem_) != 1 && Clock::now() < limit) std::this_thread::yield();
  ASSERT_EQ(qvivs_sdk::SemWaiterCount(sem_), 1);
  UtilityLogCapture log;
  EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(30), "deleting a waited-on semaphore",
                                  [this] { return QVIVS_SDK_Osa_SemDelete(sem_); }),
            -1);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ASSERT (QVIVS_SDK_Osa_SemDelete|%d)\r\n"))
      << log.Text();
  // The post has to come before the join, since the waiter pends without a limit and nothing else
  // wakes it.
  EXPECT_EQ(QVIVS_SDK_Osa_SemPost(sem_), 0);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  // A count of zero is also what lets the delete in TearDown succeed.
  EXPECT_EQ(qvivs_sdk::SemWaiterCount(sem_), 0);
}

void* PendForever(void* sem) {
  QVIVS_SDK_Osa_SemPend(static_cast<qvivs_sdk_osa_sem_hdl>(sem), -1);
  return nullptr;
}

TEST_F(SemTest, ThreadCancelledWhileWaitingLeavesTheSemaphoreUsable) {
  Make(1, 0);
  pthread_t waiter;
  ASSERT_EQ(pthread_create(&waiter, nullptr, PendForever, sem_), 0);
  // Cancellation is deferred: it lands in the wait whether or not the
  // waiter got there yet.
  QVIVS_SDK_Osa_Msleep(20);
  ASSERT_EQ(pthread_cancel(waiter), 0);
  void* result = nullptr;
  ASSERT_EQ(pthread_join(waiter, &result), 0);
  // Tells a cancelled thread from one whose pend returned, which would have given null.
  EXPECT_EQ(result, PTHREAD_CANCELED);
  // A mutex left locked would block these forever.
  EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(30),
                                  "semaphore mutex left locked by the cancelled waiter",
                                  [this] {
                                    // The semaphore was empty, so this post makes one count and
                                    // the pend takes it at once. A result of 0 shows that both the
                                    // lock and the count still work.
                                    QVIVS_SDK_Osa_SemPost(sem_);
                                    return QVIVS_SDK_Osa_SemPend(sem_, 0);
                                  }),
            0);
  // The cancelled wait left the waiter count.
  EXPECT_EQ(qvivs_sdk::SemWaiterCount(sem_), 0);
}

TEST_F(SemTest, DebugCommandsLogTheirLines) {
  Make(1, 0);
  UtilityLogCapture log;
  int on = 1;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_SET_EN;
  prm.param = &on;
  EXPECT_EQ(QVIVS_SDK_Osa_SemDebug(sem_, &prm), 0);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] (QVIVS_SDK_Osa_SemDebugSetEn):Total Sem cnt:%d\n"));
  prm.cmd = QVIVS_SDK_DEBUG_CMD_RESET;
  EXPECT_EQ(QVIVS_SDK_Osa_SemDebug(sem_, &prm), 0);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] [Reset] Sem cnt:%d\n"));
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_Osa_SemDebugResetObj|%d): FIXME!\n"));
  prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  // Printing is accepted without a handle, and prm.param still points at the value set for the
  // first command.
  EXPECT_EQ(QVIVS_SDK_Osa_SemDebug(nullptr, &prm), 0);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_Osa_SemDebugPrint|%d): Total Sem cnt:%d\n"));
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_Osa_SemDebugPrintObj|%d): FIXME...\n"));
  prm.cmd = 9;
  EXPECT_EQ(QVIVS_SDK_Osa_SemDebug(sem_, &prm), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Osa_SemDebug|%d): Invalid cmd:0x9\n"));
}

TEST_F(SemTest, NullHandlesFailWithTheFatalCheckRecord) {
  UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Osa_SemPend(nullptr, 0), -1);
  EXPECT_EQ(QVIVS_SDK_Osa_SemPost(nullptr), -1);
  EXPECT_EQ(QVIVS_SDK_Osa_SemDelete(nullptr), -1);
  // One record for each of the three calls above, which is why the capture starts before them.
  EXPECT_EQ(log.Count("ASSERT (QVIVS_SDK_Osa_Sem"), 3);
}

}  // namespace
