/*
 * Checks a timing wheel with 2 ms ticks that keeps near delays in a 512-slot work wheel and parks
 * far ones in an assistant wheel until their revolution comes. Placement is tested first as plain
 * arithmetic, then by stepping a manual wheel and noting the step at which tasks fire. The
 * remaining tests run the tick thread: shutdown, destruction, scheduling and a wall clock that
 * jumps back. The wheel holds tasks weakly, so a test must keep its shared_ptr alive for a task to
 * fire.
 */
#include "util/timing_wheel.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/platform.h"

namespace qvpipe {
namespace {

// Ticks are the interval halved and rounded up. Index plus ticks, divided by 512, gives rounds as
// the quotient and work_slot as the remainder: 2000 ms at index 100 is 1000 ticks, and 1100 = 2 *
// 512 + 76.
struct PlacementCase {
  uint64_t interval_ms;
  uint64_t work_index;
  bool assistant;
  uint64_t work_slot;
  uint64_t rounds;
  uint64_t ticks;
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, PlacesByIntervalAndIndex) {
  const PlacementCase& c = GetParam();
  const WheelPlacement placement = PlaceInWheel(c.interval_ms, c.work_index);
  EXPECT_EQ(placement.assistant, c.assistant);
  EXPECT_EQ(placement.work_slot, c.work_slot);
  EXPECT_EQ(placement.rounds, c.rounds);
  EXPECT_EQ(placement.ticks, c.ticks);
}

// The assistant flag follows from when the slot next comes up. At index 100, slot 88 has already
// gone by, so its next visit is the due one and the task can go straight in. Seen from index 0,
// slot 88 would come up a revolution early, so the task must wait outside the work wheel. Two or
// more rounds need the assistant wheel even for a slot behind the index, like 76 at index 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementTest,
    ::testing::Values(
        // Within the current revolution.
        PlacementCase{2, 0, false, 1, 0, 1}, PlacementCase{1, 0, false, 1, 0, 1},
        PlacementCase{3, 10, false, 12, 0, 2}, PlacementCase{1000, 0, false, 500, 0, 500},
        // Next revolution behind the current index: straight into the work wheel.
        PlacementCase{1000, 100, false, 88, 1, 500}, PlacementCase{424, 300, false, 0, 1, 212},
        // Next revolution at or ahead of the index: through the assistant wheel.
        PlacementCase{1024, 0, true, 0, 1, 512}, PlacementCase{1200, 0, true, 88, 1, 600},
        PlacementCase{2000, 100, true, 76, 2, 1000},
        // The longest delays a timer may ask for.
        PlacementCase{65534, 0, true, 511, 63, 32767},
        PlacementCase{65534, 511, true, 510, 64, 32767}));

// A wheel advanced by the test, one 2 ms step at a time.
class ManualWheelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quiet_ = std::make_unique<qv_test::ScopedPipeLogConfig>("PIPE", qv_test::BarePipePrefix(3));
  }
  void TearDown() override { quiet_.reset(); }

  // The caller gets the sole owning pointer and must hold it until the task should fire.
  std::shared_ptr<TimerTask> CountingTask(uint64_t interval_ms) {
    auto task = std::make_shared<TimerTask>();
    task->interval = interval_ms;
    task->fn = [this] { fired_ticks_.push_back(advances_); };
    return task;
  }
  void AdvanceTo(uint64_t index) {
    while (wheel_.work_index() != index) Step();
  }
  // advances_ goes up after Advance returns, so a callback sees the number of completed steps. A
  // task of n ticks fires during step n + 1 and records n more than the count at its add.
  void Step() {
    wheel_.Advance();
    ++advances_;
  }
  // Ticks until `limit` steps are done; the wheel processes the current slot
  // first, so a firing at step n means n advances after the add.
  void Run(uint64_t steps) {
    for (uint64_t i = 0; i < steps; ++i) Step();
  }

  TimingWheel wheel_{TimingWheel::Mode::kManualTicks};
  uint64_t advances_ = 0;
  std::vector<uint64_t> fired_ticks_;
  std::unique_ptr<qv_test::ScopedPipeLogConfig> quiet_;
};

struct FiringCase {
  uint64_t interval_ms;
  uint64_t start_index;
  uint64_t expected_ticks;
};

class FiringTest : public ManualWheelTest, public ::testing::WithParamInterface<FiringCase> {};

TEST_P(FiringTest, FiresExactlyItsTicksAfterTheAdd) {
  const FiringCase& c = GetParam();
  AdvanceTo(c.start_index);
  const uint64_t added_at = advances_;
  std::shared_ptr<TimerTask> task = CountingTask(c.interval_ms);
  ASSERT_EQ(wheel_.AddTask(task), 0);
  Run(c.expected_ticks + 2 * kWorkSlots);
  ASSERT_EQ(fired_ticks_.size(), 1u);
  EXPECT_EQ(fired_ticks_[0] - added_at, c.expected_ticks);
}

// 65534 ms at index 300 ends at 33067 = 64 * 512 + 299, one slot behind the index, with 64 rounds
// to wait.
INSTANTIATE_TEST_SUITE_P(Cases, FiringTest,
                         ::testing::Values(FiringCase{2, 0, 1}, FiringCase{1, 0, 1},
                                           FiringCase{1024, 0, 512}, FiringCase{1000, 100, 500},
                                           FiringCase{424, 300, 212}, FiringCase{2000, 100, 1000},
                                           FiringCase{65534, 0, 32767},
                                           FiringCase{65534, 511, 32767},
                                           FiringCase{65534, 300, 32767}));

TEST_F(ManualWheelTest, ATaskWhoseOwnerDroppedItNeverFires) {
  std::shared_ptr<TimerTask> task = CountingTask(20);
  ASSERT_EQ(wheel_.AddTask(task), 0);
  EXPECT_EQ(wheel_.WorkSlotCount(10), 1u);
  task.reset();
  Run(20);
  EXPECT_TRUE(fired_ticks_.empty());
  EXPECT_EQ(wheel_.WorkSlotCount(10), 0u);
}

TEST_F(ManualWheelTest, ADroppedTaskInTheAssistantWheelIsNotPromoted) {
  // 2048 ms is 1024 ticks: work slot 0, two rounds on, so the entry waits in assistant slot 2.
  std::shared_ptr<TimerTask> task = CountingTask(2048);
  ASSERT_EQ(wheel_.AddTask(task), 0);
  EXPECT_EQ(wheel_.AssistantSlotCount(2), 1u);
  task.reset();
  Run(kWorkSlots);
  EXPECT_EQ(wheel_.AssistantSlotCount(1), 0u);
  Run(kWorkSlots);
  EXPECT_EQ(wheel_.AssistantSlotCount(2), 0u);
  // The wheel now stands at slot 0 without having processed it, so a promoted entry would still be
  // counted here.
  EXPECT_EQ(wheel_.WorkSlotCount(0), 0u);
  Run(kWorkSlots);
  EXPECT_TRUE(fired_ticks_.empty());
}

TEST_F(ManualWheelTest, TasksOfOneSlotFireInTheOrderTheyWereAdded) {
  std::vector<int> order;
  std::vector<std::shared_ptr<TimerTask>> tasks;
  for (int i = 0; i < 3; ++i) {
    auto task = std::make_shared<TimerTask>();
    task->interval = 6;
    task->fn = [&order, i] { order.push_back(i); };
    ASSERT_EQ(wheel_.AddTask(task), 0);
    // Keeps the tasks alive past the loop body; the wheel's weak references would not.
    tasks.push_back(task);
  }
  Run(4);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(wheel_.WorkSlotCount(3), 0u);
}

TEST_F(ManualWheelTest, ACallbackMayAddItsTaskAgain) {
  auto task = std::make_shared<TimerTask>();
  task->interval = 4;
  // A weak reference, because a task whose own function held a shared_ptr to it would never be
  // freed.
  std::weak_ptr<TimerTask> ref = task;
  task->fn = [this, ref] {
    fired_ticks_.push_back(advances_);
    wheel_.AddTask(ref.lock());
  };
  ASSERT_EQ(wheel_.AddTask(task), 0);
  Run(7);
  // 4 ms is 2 ticks, counted anew from the slot being processed, hence 2, 4 and 6 within 7 steps.
  EXPECT_EQ(fired_ticks_, (std::vector<uint64_t>{2, 4, 6}));
}

TEST_F(ManualWheelTest, AStoppedWheelDoesNotFireButKeepsItsEntries) {
  std::shared_ptr<TimerTask> task = CountingTask(4);
  ASSERT_EQ(wheel_.AddTask(task), 0);
  wheel_.Shutdown();
  EXPECT_FALSE(wheel_.running());
  Run(3);
  EXPECT_TRUE(fired_ticks_.empty());
  // The slot came up while stopped: its entry is gone without firing.
  EXPECT_EQ(wheel_.WorkSlotCount(2), 0u);
  // Adding a task is what sets a stopped wheel running again. The index moved on while stopped, so
  // the task now lands in slot 5 and fires in the third step.
  ASSERT_EQ(wheel_.AddTask(task), 0);
  EXPECT_TRUE(wheel_.running());
  Run(3);
  EXPECT_EQ(fired_ticks_.size(), 1u);
}

class WheelThreadTest : public qvpipe_test::PipeSdkTest {};

TEST_F(WheelThreadTest, ShuttingDownAWheelNeverStartedDoesNothing) {
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(0x2f));
  {
    qv_test::PipeLogCapture log;
    TimingWheel wheel;
    wheel.Shutdown();
    EXPECT_FALSE(wheel.running());
    // Read before the wheel goes out of scope, since its destructor writes a record.
    EXPECT_TRUE(log.Texts().empty());
  }
}

TEST_F(WheelThreadTest, DestructionLogsAndReleasesEveryEntry) {
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(0x7));
  qv_test::PipeLogCapture log;
  auto task = std::make_shared<TimerTask>();
  task->interval = 60000;
  task->fn = [] {};
  {
    TimingWheel wheel;
    ASSERT_EQ(wheel.AddTask(task), 0);
    EXPECT_EQ(task.use_count(), 1);  // the wheel holds it weakly
  }
  // A loaded machine may add "wait tick thread exit..." before it.
  const std::vector<std::string> texts = log.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), " TimingWheel destroy succeed ! \n");
  for (size_t i = 0; i + 1 < texts.size(); ++i) EXPECT_EQ(texts[i], " wait tick thread exit...\n");
  EXPECT_TRUE(task.unique());
}

TEST_F(WheelThreadTest, TheTickThreadFiresTasksOnTimeAtTheLowestRealTimePriority) {
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(0x3));
  TimingWheel wheel;
  std::atomic<int> fired{0};
  std::atomic<int> policy{-1};
  std::atomic<int> priority{-1};
  auto task = std::make_shared<TimerTask>();
  task->interval = 20;
  // Reads the scheduling of the thread it runs on, which is the tick thread. fired goes up last so
  // that the test sees policy and priority once it sees the count.
  task->fn = [&] {
    sched_param param{};
    int p = 0;
    pthread_getschedparam(pthread_self(), &p, &param);
    policy = p;
    priority = param.sched_priority;
    ++fired;
  };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(wheel.AddTask(task), 0);
  EXPECT_TRUE(wheel.running());
  ASSERT_TRUE(qvpipe_test::WaitUntil([&] { return fired.load() == 1; }));
  // Never early; late only by load.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(16));
  if (!qv_test::UnderEmulator()) {
    EXPECT_EQ(policy.load(), SCHED_RR);
    EXPECT_EQ(priority.load(), sched_get_priority_min(SCHED_RR));
  }
  // The wheel was declared first and would be destroyed last, after the atomics its callback
  // writes, so the tick thread is stopped here.
  wheel.Shutdown();
  EXPECT_FALSE(wheel.running());
}

// AddTask sets a stopped wheel running, so a callback that re-adds its task during Shutdown could
// start the wheel again; neither running() nor a moving count may show that afterwards.
TEST_F(WheelThreadTest, ShutdownWhileACallbackKeepsReAddingItsTaskReturns) {
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(0x3));
  TimingWheel wheel;
  std::atomic<int> fired{0};
  auto task = std::make_shared<TimerTask>();
  task->interval = 2;
  std::weak_ptr<TimerTask> ref = task;
  task->fn = [&wheel, &fired, ref] {
    ++fired;
    wheel.AddTask(ref.lock());
  };
  ASSERT_EQ(wheel.AddTask(task), 0);
  ASSERT_TRUE(qvpipe_test::WaitUntil([&] { return fired.load() >= 5; }));
  wheel.Shutdown();
  EXPECT_FALSE(wheel.running());
  const int at_shutdown = fired.load();
  EXPECT_FALSE(qvpipe_test::WaitUntil([&] { return fired.load() != at_shutdown; },
                                      std::chrono::milliseconds(50)));
}

// The tick thread's wall clock: the real one plus an offset the test moves
// (during the next sleep when asked). Its sleeps are real but last at most
// 4 ms, so that a rate waiting for the wall clock to come back would be let
// go once the offset is moved back.
struct SteppedWall {
  static constexpr int64_t kHourNs = 3600LL * 1000 * 1000 * 1000;
  std::atomic<int64_t> offset_ns{0};
  std::atomic<bool> step_back_pending{false};

  // The lambdas keep a pointer to this object, so it must outlive the wheel that uses them.
  RateClock Clock() {
    return RateClock{
        [this] { return TimePoint(TimePoint::WallNow().ToNanoseconds() + offset_ns.load()); },
        [this](Duration span) {
          const int64_t ns = std::min<int64_t>(span.ToNanoseconds(), 4000000);
          std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
          // exchange takes the request once, so one request gives one step back of an hour. It
          // comes after the sleep and before the clock is read again, which places the jump inside
          // a tick sleep.
          if (step_back_pending.exchange(false)) offset_ns -= kHourNs;
        }};
  }
};

TEST_F(WheelThreadTest, AWallClockSetBackDuringATickSleepDoesNotFreezeTheWheel) {
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(0x3));
  qv_test::PipeLogCapture log;
  SteppedWall wall;
  TimingWheel wheel(TimingWheel::Mode::kTickThread, wall.Clock());
  std::atomic<int> fired{0};
  auto task = std::make_shared<TimerTask>();
  task->interval = 4;
  std::weak_ptr<TimerTask> ref = task;
  task->fn = [&wheel, &fired, ref] {
    ++fired;
    wheel.AddTask(ref.lock());
  };
  ASSERT_EQ(wheel.AddTask(task), 0);
  ASSERT_TRUE(qvpipe_test::WaitUntil([&] { return fired.load() >= 3; }));
  wall.step_back_pending = true;
  ASSERT_TRUE(qvpipe_test::WaitUntil([&] { return !wall.step_back_pending.load(); }));
  const int at_step = fired.load();
  // Kept in a variable instead of asserted, because leaving the test here would skip resetting the
  // offset, and the shutdown would meet a frozen wheel.
  const bool ticking =
      qvpipe_test::WaitUntil([&] { return fired.load() >= at_step + 5; }, std::chrono::seconds(30));
  wall.offset_ns = 0;  // lets a frozen wheel go before the shutdown
  EXPECT_TRUE(ticking) << "the wheel stopped after the clock was set back";
  const std::vector<std::string> texts = log.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), " Detect backward jumps in time\n"), texts.end());
  wheel.Shutdown();
}

}  // namespace
}  // namespace qvpipe
