/*
 * Checks timers against a timing wheel in two settings. The manual tests own a wheel that moves
 * when the test calls Advance, so delays can be counted exactly in 2 ms ticks with no sleeping.
 * The process-wide tests go through TimerUtil, whose wheel has its own tick thread, and therefore
 * wait on atomics and bound elapsed time from below. A parameter table covers the delay arithmetic
 * that lets a periodic timer make up for drift.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "util/timer_util.h"
#include "util/timing_wheel.h"

namespace qvpipe {
namespace {

using qvpipe_test::WaitUntil;

// One row of the re-arm sum: period less execution time less accumulated error, rounded to whole
// milliseconds and raised to 2 when it comes out lower. For 100, 10 and 30600000 that is 100 - 10
// - 30.6 = 59.4, so 59; for 100, 150 and -50000000 it is 0, so 2.
struct RearmCase {
  uint32_t period_ms;
  int64_t execute_ms;
  int64_t accumulated_error_ns;
  uint64_t interval_ms;
};

class RearmTest : public ::testing::TestWithParam<RearmCase> {};

TEST_P(RearmTest, NextDelayCorrectsForDriftDownToOneTick) {
  const RearmCase& c = GetParam();
  EXPECT_EQ(PeriodicNextInterval(c.period_ms, c.execute_ms, c.accumulated_error_ns), c.interval_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RearmTest,
    ::testing::Values(RearmCase{100, 10, 0, 90}, RearmCase{100, 10, 30000000, 60},
                      RearmCase{100, 10, 95000000, 2},
                      // 90 - 2 is not below 88: the delay is 2 exactly.
                      RearmCase{100, 10, 88000000, 2}, RearmCase{100, 10, 89000000, 2},
                      RearmCase{100, 10, 87000000, 3},
                      // Rounded to whole milliseconds.
                      RearmCase{100, 10, 30400000, 60}, RearmCase{100, 10, 30600000, 59},
                      // Early runs lengthen the next delay.
                      RearmCase{100, 10, -20000000, 110}, RearmCase{100, 99, 0, 2},
                      RearmCase{100, 100, 0, 2}, RearmCase{100, 150, -50000000, 2},
                      RearmCase{1000, 0, 0, 1000}));

// Timers on a wheel that the test advances.
class ManualTimerTest : public ::testing::Test {
 protected:
  ManualTimerTest() : config_("PIPE", qv_test::BarePipePrefix(0x7)) {}

  void Run(int steps) {
    for (int i = 0; i < steps; ++i) wheel_.Advance();
  }

  qv_test::ScopedPipeLogConfig config_;
  qv_test::PipeLogCapture log_;
  TimingWheel wheel_{TimingWheel::Mode::kManualTicks};
};

struct RefusedPeriodCase {
  uint32_t period_ms;
  const char* record;
};

class RefusedPeriodTest : public ManualTimerTest,
                          public ::testing::WithParamInterface<RefusedPeriodCase> {};

// The exact match on one record also shows that a refused Start does not go on to log a start. The
// wheel must stay idle too: adding a task is what sets it running, so running() would betray an
// entry made despite the refusal.
TEST_P(RefusedPeriodTest, LogsAndNeverFires) {
  int fired = 0;
  Timer timer(
      &wheel_, GetParam().period_ms, [&] { ++fired; }, false);
  EXPECT_FALSE(timer.Start());
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{GetParam().record}));
  Run(1100);
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(wheel_.running());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPeriodTest,
    ::testing::Values(RefusedPeriodCase{0, " Max interval must great than 0\n"},
                      // The log puts a blank before each item.
                      RefusedPeriodCase{65536, " Max interval must less than  65536\n"},
                      RefusedPeriodCase{100000, " Max interval must less than  65536\n"}));

TEST_F(ManualTimerTest, TheLongestPeriodIsAccepted) {
  int fired = 0;
  Timer timer(
      &wheel_, 65535, [&] { ++fired; }, true);
  ASSERT_TRUE(timer.Start());
  // ceil(65535 / 2) = 32768 ticks: exactly 64 revolutions.
  Run(32768);
  EXPECT_EQ(fired, 0);
  // An advance handles the current slot before moving on, so a delay of n ticks shows up during
  // advance n + 1.
  Run(1);
  EXPECT_EQ(fired, 1);
}

TEST_F(ManualTimerTest, ATimerWithoutAWheelIsRefused) {
  Timer timer(
      nullptr, 10, [] {}, true);
  EXPECT_FALSE(timer.Start());
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{" timing_wheel can not be nullptr!\n"}));
}

// 10 ms is 5 ticks, so the callback runs in the sixth advance. The three extra revolutions of 512
// slots would bring a leftover entry round again. Firing does not clear started(); the one-shot
// timer counts as started afterwards.
TEST_F(ManualTimerTest, AOneShotTimerFiresOnceOnePeriodAfterStart) {
  int fired = 0;
  Timer timer(
      &wheel_, 10, [&] { ++fired; }, true);
  ASSERT_TRUE(timer.Start());
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{" start timer [ " + std::to_string(timer.id()) + " ]\n"}));
  Run(5);
  EXPECT_EQ(fired, 0);
  Run(1);
  EXPECT_EQ(fired, 1);
  Run(3 * 512);
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(timer.started());
}

TEST_F(ManualTimerTest, APeriodicTimerReArmsItselfUntilStopped) {
  int fired = 0;
  Timer timer(
      &wheel_, 4, [&] { ++fired; }, false);
  ASSERT_TRUE(timer.Start());
  Run(200);
  // Manual ticks come faster than 2 ms, so the drift correction lengthens
  // the delays; the timer keeps firing all the same.
  EXPECT_GE(fired, 2);
  timer.Stop();
  EXPECT_FALSE(timer.started());
  const int at_stop = fired;
  Run(4 * 512);
  EXPECT_EQ(fired, at_stop);
}

TEST_F(ManualTimerTest, ARestartedTimerFiresAgainWithAFreshTask) {
  int fired = 0;
  Timer timer(
      &wheel_, 10, [&] { ++fired; }, true);
  ASSERT_TRUE(timer.Start());
  timer.Stop();
  // The first task was due in the sixth of these advances, so a stop that left it alive would show
  // here.
  Run(10);
  EXPECT_EQ(fired, 0);
  ASSERT_TRUE(timer.Start());
  Run(6);
  EXPECT_EQ(fired, 1);
}

// Ids are given at construction, not at Start, and one-shot and periodic timers draw from the same
// counter. The check for neighbours holds because nothing else makes a timer in between.
TEST_F(ManualTimerTest, TimerIdsCountUpFromOneCounter) {
  Timer first(
      &wheel_, 10, [] {}, true);
  Timer second(
      &wheel_, 10, [] {}, true);
  Timer third(
      &wheel_, 10, [] {}, false);
  EXPECT_EQ(second.id(), first.id() + 1);
  EXPECT_EQ(third.id(), second.id() + 1);
}

// Timers on the process-wide wheel and its tick thread.
class TimerUtilTest : public qvpipe_test::PipeSdkTest {};

TEST_F(TimerUtilTest, AOneShotTimerFiresOnceOnTheTickThread) {
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(0x3));
  std::atomic<int> fired{0};
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point fired_at;
  TimerUtil timer(
      10,
      [&] {
        fired_at = std::chrono::steady_clock::now();
        // Incremented after fired_at is written: the main thread reads that plain variable once it
        // has seen the atomic count, which is what makes the read well ordered.
        ++fired;
      },
      true);
  ASSERT_TRUE(timer.StartTimer());
  ASSERT_TRUE(WaitUntil([&] { return fired.load() >= 1; }));
  // 10 ms less one 2 ms tick, since the start may fall partway through a tick.
  EXPECT_GE(fired_at - start, std::chrono::milliseconds(8));
  // Five more revolutions' worth of ticks: it stays at one.
  EXPECT_FALSE(WaitUntil([&] { return fired.load() > 1; }, std::chrono::milliseconds(200)));
  EXPECT_EQ(fired.load(), 1);
}

TEST_F(TimerUtilTest, APeriodicTimerKeepsItsMeanPeriod) {
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(0x3));
  std::atomic<int> fired{0};
  TimerUtil timer(
      20, [&] { ++fired; }, false);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(timer.StartTimer());
  ASSERT_TRUE(WaitUntil([&] { return fired.load() >= 10; }));
  // Ten periods take at least 200 ms less a tick, however loaded the machine.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(196));
  timer.StopTimer();
}

TEST_F(TimerUtilTest, StopDuringACallbackReturnsAfterItAndNoRunFollows) {
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(0x3));
  qvpipe_test::Gate gate;
  std::atomic<int> runs{0};
  std::atomic<bool> callback_done{false};
  TimerUtil timer(
      10,
      [&] {
        // The first run alone is held at the gate. callback_done is set after it, so it stays
        // false for as long as that callback is held.
        if (++runs == 1) gate.Pass();
        callback_done = true;
      },
      false);
  ASSERT_TRUE(timer.StartTimer());
  ASSERT_TRUE(gate.WaitHeld(1));

  std::atomic<bool> stopped{false};
  bool done_when_stopped = false;
  // StopTimer blocks while the callback runs, so it needs a thread of its own; on the test's
  // thread the gate would never be opened.
  std::thread stopper([&] {
    timer.StopTimer();
    done_when_stopped = callback_done.load();
    stopped = true;
  });
  EXPECT_FALSE(WaitUntil([&] { return stopped.load(); }, std::chrono::milliseconds(100)));
  gate.Open();
  stopper.join();
  EXPECT_TRUE(done_when_stopped);
  // At a 10 ms period, 200 ms leaves room for about 20 runs if the timer had been re-armed.
  EXPECT_FALSE(WaitUntil([&] { return runs.load() > 1; }, std::chrono::milliseconds(200)));
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(TimerUtilTest, TheLastTimerUtilDestroysTheWheelBeforeItsOwnRecord) {
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(0x7));
  qv_test::PipeLogCapture log;
  auto first = std::make_unique<TimerUtil>(
      10, [] {}, false);
  auto second = std::make_unique<TimerUtil>(
      10, [] {}, true);
  EXPECT_EQ(TimingWheelUtil::UserCount(), 2);
  ASSERT_TRUE(first->StartTimer());
  first.reset();
  EXPECT_EQ(TimingWheelUtil::UserCount(), 1);
  std::vector<std::string> texts = log.Texts();
  // The wheel must survive as long as one TimerUtil is left. The record's spelling has to match
  // the logged text exactly.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), " destory timer whell\n"), 0);
  EXPECT_EQ(texts.back(), " destory timer ok\n");

  log.Clear();
  second.reset();
  EXPECT_EQ(TimingWheelUtil::UserCount(), 0);
  texts = log.Texts();
  const auto wheel = std::find(texts.begin(), texts.end(), " destory timer whell\n");
  const auto wheel_gone =
      std::find(texts.begin(), texts.end(), " TimingWheel destroy succeed ! \n");
  const auto timer_ok = std::find(texts.begin(), texts.end(), " destory timer ok\n");
  ASSERT_NE(wheel, texts.end());
  ASSERT_NE(timer_ok, texts.end());
  // wheel_gone needs no end() check of its own: if its record were missing, the next comparison
  // would fail.
  EXPECT_LT(wheel, wheel_gone);
  EXPECT_LT(wheel_gone, timer_ok);
  EXPECT_EQ(timer_ok + 1, texts.end());
}

TEST_F(TimerUtilTest, TimersMadeAndDroppedOnManyThreadsShareOneWheel) {
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(0x3));
  std::atomic<int> fired{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        TimerUtil timer(
            2, [&] { ++fired; }, true);
        timer.StartTimer();
        // Once a first timer has fired, this returns at once for the later ones, so they are
        // dropped right after being started.
        WaitUntil([&] { return fired.load() > 0; }, std::chrono::milliseconds(50));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(TimingWheelUtil::UserCount(), 0);
  EXPECT_GT(fired.load(), 0);
}

}  // namespace
}  // namespace qvpipe
