/*
 * Checks that the one monitor thread behind the pools calls the registered callback for a worker
 * whose task has run longer than the timeout. Task times come from a fake clock moved by hand,
 * while passes are paced in real time, so a test typically starts a pool, registers, holds a task
 * at a known start, moves the clock and waits for reports or passes. Reports land in a
 * process-wide Recorder and are picked out by thread id. Held tasks must be released before their
 * pool is destroyed, and the monitor must be gone after the last pool.
 */
#include "util/task_monitor.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calculator/calculator_graph.h"
#include "graph_run_fixture.h"
#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/platform.h"
#include "qv_test/watchdog.h"
#include "scheduler/scheduler_queue.h"
#include "util/task_monitor_internal.h"
#include "util/thread_pool.h"

namespace qvpipe {
namespace {

using qvpipe_test::FakePipeClock;
using qvpipe_test::WaitUntil;

struct Report {
  int32_t pid;
  int32_t tid;
  std::string task_name;
  int32_t consume_ms;
  int policy;
  int priority;
};

// Collects what the monitor reports. Process-wide: a registration may
// outlive a test until the last pool of the process is gone.
class Recorder {
 public:
  static Recorder& Get() {
    static Recorder recorder;
    return recorder;
  }
  // Runs on whichever thread makes the pass, so pthread_self() yields that thread's scheduling:
  // normally the monitor's, but the test's own when it calls MonitoringFunc() directly. The return
  // value is set through Reset(), which lets a test play a failing host.
  static int32_t Callback(void* context, ThreadTimeoutInfo* info) {
    auto* self = static_cast<Recorder*>(context);
    sched_param param{};
    int policy = 0;
    pthread_getschedparam(pthread_self(), &policy, &param);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->reports_.push_back(Report{info->pid, info->tid, info->task_name, info->consumeMs, policy,
                                    param.sched_priority});
    return self->result_;
  }
  void Reset(int32_t result = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
    result_ = result;
  }
  // Copies the matches under the lock, so the caller can inspect them while the monitor goes on
  // adding reports.
  std::vector<Report> ReportsFor(int32_t tid) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Report> reports;
    for (const Report& report : reports_) {
      if (report.tid == tid) reports.push_back(report);
    }
    return reports;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Report> reports_;
  int32_t result_ = 0;
};

// The record lives on this stack frame and is gone after the return, so nothing may refer to it
// later. The memset leaves the fields not set here at zero.
int32_t Register(int32_t period_ms, int32_t timeout_ms) {
  ExceptCbInfo info;
  std::memset(&info, 0, sizeof(info));
  info.func = &Recorder::Callback;
  info.cbCtx = &Recorder::Get();
  info.period_ms = period_ms;
  info.timeout_ms = timeout_ms;
  return RegisterExceptionCb(&info);
}

// A pass already under way at the call may be the first one counted, so a test that needs a full
// pass after moving the clock must ask for more than one.
bool WaitPasses(uint64_t count) {
  const uint64_t base = internal::MonitorPassCount();
  return WaitUntil([&] { return internal::MonitorPassCount() >= base + count; });
}

// No pass happens during a short wait.
bool NoPassFor(std::chrono::milliseconds span) {
  const uint64_t base = internal::MonitorPassCount();
  return !WaitUntil([&] { return internal::MonitorPassCount() != base; }, span);
}

// Hands a scheduler queue's tasks to a pool the test owns.
class PoolExecutor : public Executor {
 public:
  explicit PoolExecutor(ThreadPool* pool) : pool_(pool) {}
  void Schedule(Task task) override { pool_->Schedule(std::move(task)); }
  Status Debug(int32_t, const char* const*) override { return OkStatus(); }

 private:
  ThreadPool* pool_;
};

// One source node run through a scheduler queue, as a graph runs it.
struct HeldNode {
  explicit HeldNode(ThreadPool* pool) : executor(pool) {}
  CalculatorGraph graph;
  internal::SharedRunState shared;
  internal::SchedulerQueue queue{&shared};
  PoolExecutor executor;
};

class TaskMonitorTest : public qvpipe_test::PipeSdkTest {
 protected:
  // Well above zero, so a start a few milliseconds before it, such as kStart - 11, does not wrap
  // the unsigned clock.
  static constexpr uint32_t kStart = 100000;

  void SetUp() override {
    qvpipe_test::PipeSdkTest::SetUp();
    Recorder::Get().Reset();
    qvpipe_test::RunBook::Get().Reset();
  }
  // The order matters. A held task would keep its worker busy and block the pool's destruction, so
  // the run book is released first. The pools go before the nodes because their workers may still
  // be using a node's graph and queue. With the last pool gone the monitor must have ended too.
  void TearDown() override {
    qvpipe_test::RunBook::Get().Release();
    pools_.clear();
    held_.clear();
    EXPECT_FALSE(internal::MonitorInited());
    qvpipe_test::PipeSdkTest::TearDown();
  }

  // The reference points to the heap object, so it survives growth of pools_ and ends only when
  // that pool is erased or cleared.
  ThreadPool& StartPool(const std::string& name, int32_t count) {
    pools_.push_back(std::make_unique<ThreadPool>(ThreadOptions{}, name, count));
    EXPECT_TRUE(pools_.back()->StartWorkers().ok());
    return *pools_.back();
  }
  // A node named `name` that starts on `pool` at `start_ms` and runs until
  // the run book is released; returns its worker's tid. The node's name
  // reaches the worker the way a graph's does.
  int32_t HoldTask(ThreadPool& pool, uint32_t start_ms, const std::string& name) {
    // Set before the node is queued, since the worker takes the task's start time from this clock.
    clock_.Set(start_ms);
    held_.push_back(std::make_unique<HeldNode>(&pool));
    HeldNode& held = *held_.back();
    EXPECT_TRUE(held.graph
                    .Initialize(qvpipe_test::RunGraph(
                                    {qvpipe_test::NodeJson(name, "RunSource", {}, {name + "_out"})},
                                    {}, R"(, "exec_mode": "no_thread")"),
                                CustomizeParam())
                    .ok());
    EXPECT_TRUE(qvpipe_test::PrepareNodes(&held.graph).ok());
    // Must come before AddNode: the worker may pick the node up at once and would run straight
    // through without the hold.
    qvpipe_test::RunBook::Get().Hold(name);
    // The graph itself is only initialized and prepared. Executor and running state are set before
    // the node is added, so that its task can go to the pool under test.
    held.queue.SetQueueExecutor(&held.executor);
    held.queue.SetRunning(true);
    CalculatorNode* node = held.graph.Node(0);
    held.queue.AddNode(node, node->GetDefaultCalculatorContext());
    // A tid of 0 means the node has not started. Returning earlier would let the caller move the
    // clock before the start time is taken, and the elapsed time would come out short.
    EXPECT_TRUE(WaitUntil([&] { return qvpipe_test::RunBook::Get().TidOf(name) != 0; }));
    return qvpipe_test::RunBook::Get().TidOf(name);
  }

  // Mask 3 lets errors and warnings through; the timeout warning and the callback failure record
  // are both looked up in log_.
  qv_test::ScopedPipeLogConfig config_{"PIPE", qv_test::BarePipePrefix(0x3)};
  qv_test::PipeLogCapture log_;
  FakePipeClock clock_{kStart};
  // Left to the destructors, held_ would go before pools_, the reverse of what the workers need,
  // so TearDown clears both by hand.
  std::vector<std::unique_ptr<ThreadPool>> pools_;
  std::vector<std::unique_ptr<HeldNode>> held_;
};

TEST_F(TaskMonitorTest, RegisteringANullRecordIsRefused) {
  EXPECT_EQ(RegisterExceptionCb(nullptr), -1);
}

TEST_F(TaskMonitorTest, ReportsTheOverrunningTaskWithItsRecord) {
  ThreadPool& pool = StartPool("mon", 1);
  ASSERT_EQ(Register(20, 30), 0);
  const int32_t tid = HoldTask(pool, kStart, "node_a");
  // 31 ms after the start, one more than the timeout of 30.
  clock_.Set(kStart + 31);
  ASSERT_TRUE(WaitUntil([&] { return !Recorder::Get().ReportsFor(tid).empty(); }));
  const Report report = Recorder::Get().ReportsFor(tid).front();
  EXPECT_EQ(report.pid, getpid());
  EXPECT_EQ(report.task_name, "node_a");
  EXPECT_EQ(report.consume_ms, 31);
  // The real-time policy is not checked under an emulator. Elsewhere the priority is the middle of
  // the range: with the usual Linux limits 1 and 99 that is 1 + 98 / 2 = 50.
  if (!qv_test::UnderEmulator()) {
    EXPECT_EQ(report.policy, SCHED_RR);
    const int low = sched_get_priority_min(SCHED_RR);
    EXPECT_EQ(report.priority, low + (sched_get_priority_max(SCHED_RR) - low) / 2);
  }
  const std::string warning = " Thread timeout: pid:  " + std::to_string(getpid()) +
                              "  tid:  " + std::to_string(tid) +
                              "  ,  node_a  timeout threshould:  30  consumeMs:  31\n";
  // Searched for rather than expected last, because the warning repeats with further passes and
  // other records may surround it.
  const std::vector<std::string> texts = log_.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), warning), texts.end()) << log_.AllText();
}

// A task scheduled straight into a pool, not through a scheduler queue, is
// reported under the name it was scheduled with, not the one before it.
TEST_F(TaskMonitorTest, ATaskScheduledStraightIntoThePoolIsReportedUnderItsOwnName) {
  ThreadPool& pool = StartPool("direct", 1);
  ASSERT_EQ(Register(10, 30), 0);
  std::atomic<bool> first_done{false};
  pool.Schedule(
      [&](std::string& name) {
        // Leaves a name behind in the pool's only worker, which the second task must not inherit.
        name = "first_node";
        first_done = true;
      },
      "first_node");
  ASSERT_TRUE(WaitUntil([&] { return first_done.load(); }));
  qvpipe_test::Gate gate;
  std::atomic<int32_t> tid{0};
  std::atomic<bool> hanging_done{false};
  pool.Schedule(
      [&](std::string&) {
        // Stored before the gate, so the tid is known once WaitHeld(1) returns and can be used to
        // filter the reports.
        tid = static_cast<int32_t>(syscall(SYS_gettid));
        gate.Pass();
        hanging_done = true;
      },
      "hanging_node");
  ASSERT_TRUE(gate.WaitHeld(1));
  clock_.Set(kStart + 31);
  // Kept in a variable and asserted later: a failing ASSERT here would leave the test while the
  // task still waits at the gate on this stack.
  const bool reported = WaitUntil([&] { return !Recorder::Get().ReportsFor(tid).empty(); });
  gate.Open();
  // The gate and the counters live on this stack: the task must be past them.
  ASSERT_TRUE(WaitUntil([&] { return hanging_done.load(); }));
  ASSERT_TRUE(reported);
  EXPECT_EQ(Recorder::Get().ReportsFor(tid).front().task_name, "hanging_node");
}

// A task that goes on with work it would have queued is timed from the
// start of that work, under that work's name.
TEST_F(TaskMonitorTest, FollowingWorkIsTimedFromItsOwnStart) {
  ThreadPool& pool = StartPool("follow", 1);
  ASSERT_EQ(Register(10, 30), 0);
  qvpipe_test::Gate gate;
  std::atomic<int32_t> tid{0};
  std::atomic<bool> done{false};
  pool.Schedule(
      [&](std::string& name) {
        tid = static_cast<int32_t>(syscall(SYS_gettid));
        // The clock moves inside the running task, so the following work starts at kStart + 25.
        clock_.Set(kStart + 25);
        ThreadPool::BeginFollowingTask("second_node");
        name = "second_node";
        gate.Pass();
        done = true;
      },
      "first_node");
  ASSERT_TRUE(gate.WaitHeld(1));
  // Now 55 ms after the first start but exactly 30 after the second. Silence is right only if the
  // second start counts; one more millisecond must bring the report.
  clock_.Set(kStart + 25 + 30);
  const bool passed = WaitPasses(3);
  const bool quiet = Recorder::Get().ReportsFor(tid).empty();
  clock_.Set(kStart + 25 + 31);
  const bool reported = WaitUntil([&] { return !Recorder::Get().ReportsFor(tid).empty(); });
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  ASSERT_TRUE(passed);
  EXPECT_TRUE(quiet) << "timed from the first work's start";
  ASSERT_TRUE(reported);
  const Report report = Recorder::Get().ReportsFor(tid).front();
  EXPECT_EQ(report.task_name, "second_node");
  EXPECT_EQ(report.consume_ms, 31);
}

struct ClampCase {
  int32_t period_ms;
  int32_t timeout_ms;
  int32_t effective_timeout_ms;
};

class ClampTest : public TaskMonitorTest, public ::testing::WithParamInterface<ClampCase> {};

// The comparison is strict: with an effective timeout of 10, a task at 10 ms stays quiet and one
// at 11 is reported. Waiting for passes first shows that the silence does not come from a monitor
// that has not looked yet.
TEST_P(ClampTest, ATaskRunningExactlyTheTimeOutIsNotReportedOneMoreIs) {
  ThreadPool& pool = StartPool("clamp", 1);
  ASSERT_EQ(Register(GetParam().period_ms, GetParam().timeout_ms), 0);
  const int32_t tid = HoldTask(pool, kStart, "node_b");
  const uint32_t timeout = static_cast<uint32_t>(GetParam().effective_timeout_ms);
  clock_.Set(kStart + timeout);
  ASSERT_TRUE(WaitPasses(3));
  EXPECT_TRUE(Recorder::Get().ReportsFor(tid).empty());
  clock_.Set(kStart + timeout + 1);
  ASSERT_TRUE(WaitUntil([&] { return !Recorder::Get().ReportsFor(tid).empty(); }));
  EXPECT_EQ(Recorder::Get().ReportsFor(tid).front().consume_ms, static_cast<int32_t>(timeout + 1));
}

// Timeouts 5 and -100 are raised to 10; 10, 11 and 40 stay as given.
INSTANTIATE_TEST_SUITE_P(Cases, ClampTest,
                         ::testing::Values(ClampCase{0, 5, 10}, ClampCase{-3, -100, 10},
                                           ClampCase{10, 10, 10}, ClampCase{11, 11, 11},
                                           ClampCase{20, 40, 40}));

TEST_F(TaskMonitorTest, APeriodBelowTenPassesAtMostEveryTenMs) {
  StartPool("period", 1);
  ASSERT_EQ(Register(0, 5), 0);
  ASSERT_TRUE(WaitPasses(1));
  const uint64_t first = internal::MonitorPassCount();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const uint64_t passes = internal::MonitorPassCount() - first;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  // Real time counts here, not the fake clock. A sleep of exactly 200 ms allows 200 / 10 + 2 = 22
  // passes, the 2 being slack for passes at the edges of the measurement. A longer sleep raises
  // the bound, and a slow machine only makes fewer passes.
  EXPECT_LE(passes, static_cast<uint64_t>(elapsed / 10 + 2));
}

TEST_F(TaskMonitorTest, NothingIsReportedBeforeTheHostRegisters) {
  ThreadPool& pool = StartPool("noreg", 1);
  // The monitor exists as soon as a pool does, but it makes no pass until a callback is
  // registered. The task that is overdue by then is reported once registration happens.
  EXPECT_TRUE(internal::MonitorInited());
  const int32_t tid = HoldTask(pool, kStart, "node_c");
  clock_.Set(kStart + 600000);  // ten minutes
  EXPECT_TRUE(NoPassFor(std::chrono::milliseconds(100)));
  EXPECT_EQ(Recorder::Get().Count(), 0u);
  ASSERT_EQ(Register(10, 10), 0);
  ASSERT_TRUE(WaitUntil([&] { return !Recorder::Get().ReportsFor(tid).empty(); }));
}

// The callback is stored while there is no monitor thread, and the first pool's monitor has to
// pick it up without a second registration.
TEST_F(TaskMonitorTest, ARegistrationMadeBeforeAnyPoolIsKept) {
  EXPECT_FALSE(internal::MonitorInited());
  ASSERT_EQ(Register(10, 10), 0);
  ThreadPool& pool = StartPool("early", 1);
  const int32_t tid = HoldTask(pool, kStart, "node_d");
  clock_.Set(kStart + 11);
  ASSERT_TRUE(WaitUntil([&] { return !Recorder::Get().ReportsFor(tid).empty(); }));
}

struct StateCase {
  int32_t state;
  bool reported;
};

TEST_F(TaskMonitorTest, OnlyRunningWorkersAreEverReported) {
  ThreadPool& pool = StartPool("states", 1);
  ASSERT_EQ(Register(10, 10), 0);
  // A worker record without a thread, registered by hand so that the test can set its state
  // directly. The real pool keeps the monitor alive meanwhile.
  ThreadPool::Worker stand_in(&pool, "stand_in", 7);
  // Far above the thread ids Linux hands out, so no real worker's report can match it.
  constexpr int32_t kTid = 0x7ffffff0;
  {
    std::lock_guard<std::mutex> lock(stand_in.mutex);
    stand_in.pid = getpid();
    stand_in.tid = kTid;
    stand_in.start_ms = kStart;
    stand_in.last_task_name = "old_task";
  }
  internal::MonitorRegisterWorker(&stand_in);
  clock_.Set(kStart + 1000000);
  // The running state comes last, so a pass of the monitor thread cannot carry its report over
  // into a case that expects none.
  const StateCase cases[] = {
      {ThreadPool::kWorkerUnknown, false}, {ThreadPool::kWorkerStart, false},
      {ThreadPool::kWorkerStop, false},    {ThreadPool::kWorkerDone, false},
      {ThreadPool::kWorkerIdle, false},    {ThreadPool::kWorkerRunning, true}};
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.state);
    Recorder::Get().Reset();
    {
      std::lock_guard<std::mutex> lock(stand_in.mutex);
      stand_in.state = c.state;
    }
    // Makes a pass on the test's own thread, with the new state certainly in place, so no waiting
    // is needed.
    EXPECT_EQ(internal::MonitoringFunc(), 0);
    EXPECT_EQ(!Recorder::Get().ReportsFor(kTid).empty(), c.reported);
  }
  // Must happen before stand_in leaves scope, or the monitor would go on reading a dead object.
  // The checks since its registration are EXPECTs, so a failed one does not skip this line.
  internal::MonitorUnregisterWorker(&stand_in);
  EXPECT_TRUE(internal::MonitorInited());
}

struct ElapsedCase {
  int32_t start_offset_ms;  // the task's start relative to the pass's clock reading
  bool reported;
  int32_t consume_ms;
};

// A pass reads the clock once; a task that started after that reading has
// run 0 ms, not the wrapped 2^32 - x.
TEST_F(TaskMonitorTest, ATaskStartedAfterThePassReadItsClockHasRunNothing) {
  StartPool("elapsed", 1);
  ASSERT_EQ(Register(10, 10), 0);
  ThreadPool::Worker stand_in(pools_.back().get(), "stand_in", 7);
  constexpr int32_t kTid = 0x7ffffff1;
  internal::MonitorRegisterWorker(&stand_in);
  // With the clock at 100000, offset 5 gives a start of 100005, whose plain unsigned difference
  // would be 4294967291. Offset -11 gives 99989 and a true 11 ms, above the timeout of 10. The
  // reported case stands last so that no report leaks into a quiet one.
  const ElapsedCase cases[] = {{5, false, 0}, {1, false, 0}, {0, false, 0}, {-11, true, 11}};
  for (const ElapsedCase& c : cases) {
    SCOPED_TRACE(c.start_offset_ms);
    Recorder::Get().Reset();
    {
      std::lock_guard<std::mutex> lock(stand_in.mutex);
      stand_in.tid = kTid;
      stand_in.state = ThreadPool::kWorkerRunning;
      // The cast turns -11 into 2^32 - 11, and the unsigned addition wraps back to kStart - 11.
      stand_in.start_ms = kStart + static_cast<uint32_t>(c.start_offset_ms);
    }
    EXPECT_EQ(internal::MonitoringFunc(), 0);
    const std::vector<Report> reports = Recorder::Get().ReportsFor(kTid);
    EXPECT_EQ(!reports.empty(), c.reported);
    if (c.reported && !reports.empty()) {
      EXPECT_EQ(reports.front().consume_ms, c.consume_ms);
    }
  }
  internal::MonitorUnregisterWorker(&stand_in);
}

// A callback that registers again while the last pool's destruction holds
// the monitor's mutex and waits for the monitor thread to end.
struct ReRegistering {
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  // Starts at a value other than 0, the success the test expects, so a callback that never
  // registered is told apart.
  std::atomic<int32_t> result{-100};

  static int32_t Callback(void* context, ThreadTimeoutInfo*) {
    auto* self = static_cast<ReRegistering*>(context);
    // Only the first call waits and registers. Later passes can call again, also through the new
    // registration, and return at once.
    if (self->calls.fetch_add(1) != 0) return 0;
    WaitUntil([self] { return self->release.load(); });
    ExceptCbInfo info;
    std::memset(&info, 0, sizeof(info));
    info.func = &ReRegistering::Callback;
    info.cbCtx = self;
    info.period_ms = 20;
    info.timeout_ms = 20;
    self->result = RegisterExceptionCb(&info);
    return 0;
  }
};

TEST_F(TaskMonitorTest, ACallbackRegisteringDuringTheLastJoinDoesNotDeadlock) {
  ThreadPool& pool = StartPool("reregister", 1);
  ReRegistering callback;
  ExceptCbInfo info;
  std::memset(&info, 0, sizeof(info));
  info.func = &ReRegistering::Callback;
  info.cbCtx = &callback;
  info.period_ms = 10;
  info.timeout_ms = 10;
  ASSERT_EQ(RegisterExceptionCb(&info), 0);
  HoldTask(pool, kStart, "node_r");
  clock_.Set(kStart + 100);
  ASSERT_TRUE(WaitUntil([&] { return callback.calls.load() == 1; }));
  // Lets the held worker finish; otherwise the pool's destruction would wait for the worker and
  // never reach the monitor.
  qvpipe_test::RunBook::Get().Release();
  // Needs a thread of its own, because the destruction cannot end until this test sets release.
  std::thread destroyer([this] { pools_.clear(); });
  // The worker left the set under the monitor's mutex; the Join keeps that
  // mutex while it waits for the monitor, which is still in the callback.
  ASSERT_TRUE(WaitUntil([] { return internal::MonitoredWorkerCount() == 0; }));
  // The time limit turns a deadlock into a failure instead of a hang. After the join the callback
  // has returned, so its result can be read.
  qv_test::FinishWithin(std::chrono::seconds(30), "destroying the last pool", [&] {
    callback.release = true;
    destroyer.join();
  });
  EXPECT_EQ(callback.result.load(), 0);
  // A registration made during the shutdown must not keep the monitor alive.
  EXPECT_FALSE(internal::MonitorInited());
}

TEST_F(TaskMonitorTest, AnOverrunningTaskIsReportedOnEveryPass) {
  ThreadPool& pool = StartPool("again", 1);
  ASSERT_EQ(Register(10, 10), 0);
  const int32_t tid = HoldTask(pool, kStart, "node_e");
  clock_.Set(kStart + 50);
  ASSERT_TRUE(WaitUntil([&] { return Recorder::Get().ReportsFor(tid).size() >= 3; }));
  clock_.Set(kStart + 70);
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<Report> reports = Recorder::Get().ReportsFor(tid);
    // An earlier report is not repeated from memory: the elapsed time follows the clock from 50 to
    // 70. back() is valid because three reports were already seen.
    return reports.back().consume_ms == 70;
  }));
}

TEST_F(TaskMonitorTest, AFailingCallbackIsAnErrorAndMonitoringGoesOn) {
  Recorder::Get().Reset(-5);
  ThreadPool& pool = StartPool("failing", 1);
  ASSERT_EQ(Register(10, 10), 0);
  const int32_t tid = HoldTask(pool, kStart, "node_f");
  clock_.Set(kStart + 20);
  // The second report proves that monitoring went on, and by then the first failure has been
  // handled, so its error record can be looked up without waiting.
  ASSERT_TRUE(WaitUntil([&] { return Recorder::Get().ReportsFor(tid).size() >= 2; }));
  EXPECT_NE(log_.AllText().find(" exceptCb.func failed!\n"), std::string::npos);
}

// Written later, the monitor's first record would land in whatever capture
// the host opened after the start.
TEST_F(TaskMonitorTest, TheMonitorsFirstRecordIsWrittenBeforeThePoolStartReturns) {
  constexpr int32_t kErrorWarnInfoMask = 7;
  // The fixture's mask 3 would drop this record, which is written at info level.
  qv_test::ScopedPipeLogConfig with_info{"PIPE", qv_test::BarePipePrefix(kErrorWarnInfoMask)};
  StartPool("first", 1);
  // Read without any wait, since waiting would hide a record written after StartWorkers()
  // returned.
  const std::string text = log_.AllText();
  EXPECT_NE(text.find(" monitor task pid: "), std::string::npos) << text;
}

TEST_F(TaskMonitorTest, TheMonitorStopsWithTheLastPoolAndForgetsTheCallback) {
  StartPool("first", 1);
  StartPool("second", 2);
  ASSERT_EQ(Register(10, 10), 0);
  ASSERT_TRUE(WaitPasses(1));
  // One pool less, but the second still has workers, so both the monitor and the registration must
  // survive.
  pools_.erase(pools_.begin());
  EXPECT_TRUE(internal::MonitorInited());
  EXPECT_TRUE(WaitPasses(2));
  pools_.clear();
  EXPECT_FALSE(internal::MonitorInited());
  EXPECT_EQ(internal::MonitoredWorkerCount(), 0u);

  ThreadPool& pool = StartPool("third", 1);
  EXPECT_TRUE(internal::MonitorInited());
  const int32_t tid = HoldTask(pool, kStart, "node_g");
  clock_.Set(kStart + 100000);
  // The new monitor has no callback even though the task is long overdue; the old registration
  // went with the last pool.
  EXPECT_TRUE(NoPassFor(std::chrono::milliseconds(100)));
  EXPECT_TRUE(Recorder::Get().ReportsFor(tid).empty());
  ASSERT_EQ(Register(10, 10), 0);
  ASSERT_TRUE(WaitUntil([&] { return !Recorder::Get().ReportsFor(tid).empty(); }));
}

TEST_F(TaskMonitorTest, PassesStaySafeWhilePoolsComeAndGoAndNamesChange) {
  ThreadPool& pool = StartPool("steady", 1);
  ASSERT_EQ(Register(10, 10), 0);
  const int32_t tid = HoldTask(pool, kStart, "node_h");
  // Keeps node_h overdue throughout, so the callback runs while the other workers come and go.
  clock_.Set(kStart + 1000);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int round = 0; round < 8 && !stop.load(); ++round) {
      // Built and destroyed in each round, which adds two workers to the monitored set and takes
      // them out again. The steady pool keeps the monitor itself running.
      ThreadPool other(ThreadOptions{}, "churn", 2);
      if (!other.StartWorkers().ok()) return;
      std::atomic<int> ran{0};
      for (int i = 0; i < 20; ++i) {
        other.Schedule([&ran, i](std::string& name) {
          name = "renamed_" + std::to_string(i);
          // Publishes a name the monitor can read during the task, different from the one left in
          // the pool's own string.
          ThreadPool::PublishTaskName(name + "_published");
          ++ran;
        });
      }
      // The tasks count in ran, which is declared after the pool and so dies before it; they have
      // to finish before the round ends.
      WaitUntil([&] { return ran.load() == 20; });
    }
  });
  churn.join();
  stop = true;
  EXPECT_TRUE(internal::MonitorInited());
  ASSERT_TRUE(WaitUntil([&] { return Recorder::Get().ReportsFor(tid).size() >= 2; }));
  // Renaming on other workers must not show up in the held task's report.
  EXPECT_EQ(Recorder::Get().ReportsFor(tid).back().task_name, "node_h");
}

}  // namespace
}  // namespace qvpipe
