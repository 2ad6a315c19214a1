/*
 * Exercises the thread pool from its pure rules up to live pools whose thread creation is made to
 * fail. The usual path is to make a pool, start its workers, schedule lambdas, and wait on a
 * counter or gate before reading what the tasks stored or what the use-ratio table shows. A worker
 * updates its table row only after a task has returned, so tests poll the table instead of
 * trusting the task's own flag. A fake clock makes busy times exact, while real time limits mostly
 * just bound a wait that would otherwise hang. A gate keeps workers occupied where a test needs a
 * queue that cannot move. The last part takes away real-time rights, or forces a late creation
 * error, and checks that nothing stays behind and that a later start works.
 */
#include "util/thread_pool.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pipe_thread_fixture.h"
#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/platform.h"
#include "qv_test/real_time_rights.h"
#include "qv_test/temp_dir.h"
#include "qv_test/watchdog.h"
#include "qvivs_sdk_osa_thr.h"
#include "qvivs_sdk_test_hooks.h"
#include "util/task_monitor.h"
#include "util/task_monitor_internal.h"
#include "util/timer_util.h"
#include "util/timing_wheel.h"

namespace qvpipe {
namespace {

using qv_test::DropRealTimeRights;
using qv_test::RealTimeRightsDropped;
using qvpipe_test::FakePipeClock;
using qvpipe_test::Gate;
using qvpipe_test::TableLines;
using qvpipe_test::WaitUntil;

// ---- Pure rules ----

struct PolicyCase {
  const char* policy;
  int32_t sched_type;
};

class PolicyMappingTest : public ::testing::TestWithParam<PolicyCase> {};

// Matching is exact: only "SCHED_OTHER" gives 1 and only "SCHED_FIFO" gives 3. Other texts, among
// them the empty one, lower case and a name with a trailing blank, fall back to 2.
TEST_P(PolicyMappingTest, MapsPolicyTextToSchedulingType) {
  EXPECT_EQ(SchedTypeOfPolicy(GetParam().policy), GetParam().sched_type);
}

INSTANTIATE_TEST_SUITE_P(Cases, PolicyMappingTest,
                         ::testing::Values(PolicyCase{"", 2}, PolicyCase{"SCHED_RR", 2},
                                           PolicyCase{"DEFAULT", 2}, PolicyCase{"SCHED_OTHER", 1},
                                           PolicyCase{"SCHED_FIFO", 3},
                                           PolicyCase{"sched_other", 2},
                                           PolicyCase{"SCHED_BATCH", 2},
                                           PolicyCase{"SCHED_OTHER ", 2}));

struct ThreadNameCase {
  const char* pool;
  int32_t tid;
  const char* thread_name;
};

class WorkerNameTest : public ::testing::TestWithParam<ThreadNameCase> {};

// "qvpipe_det/12345" has 16 characters and loses its last digit, so thread ids 1234 and 12345 end
// up with the same name. A pool name of 15 characters leaves no room even for the slash. An empty
// pool name still keeps the slash.
TEST_P(WorkerNameTest, IsPoolSlashTidCutToFifteen) {
  EXPECT_EQ(WorkerThreadName(GetParam().pool, GetParam().tid), GetParam().thread_name);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerNameTest,
                         ::testing::Values(ThreadNameCase{"qvpipe_det", 1234, "qvpipe_det/1234"},
                                           ThreadNameCase{"qvpipe_det", 12345, "qvpipe_det/1234"},
                                           ThreadNameCase{"qvpipe_detector", 77, "qvpipe_detector"},
                                           ThreadNameCase{"qvpipe", 9, "qvpipe/9"},
                                           ThreadNameCase{"", 123, "/123"}));

struct RatioCase {
  uint32_t busy_ms;
  uint32_t elapsed_ms;
  uint32_t percent;
};

class UseRatioTest : public ::testing::TestWithParam<RatioCase> {};

// The share is cut, not rounded: 999 of 1000 ms gives 99. An elapsed time of 0 gives 100 instead
// of a division by zero, whatever the busy time. For 50000000 ms the product with 100 is
// 5000000000, which needs the 64-bit arithmetic.
TEST_P(UseRatioTest, IsBusyShareOfElapsedIn64Bits) {
  EXPECT_EQ(UseRatioPercent(GetParam().busy_ms, GetParam().elapsed_ms), GetParam().percent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UseRatioTest,
    ::testing::Values(RatioCase{0, 1000, 0}, RatioCase{500, 1000, 50}, RatioCase{999, 1000, 99},
                      RatioCase{1000, 1000, 100}, RatioCase{0, 0, 100}, RatioCase{250, 0, 100},
                      // 13.9 and 46 hours busy: busy x 100 no longer fits 32 bits.
                      RatioCase{50000000, 100000000, 50},
                      RatioCase{4000000000u, 4000000000u, 100}));

// The worker a thread wakes: the one that went idle last among those that
// did not sleep on the thread's processor.
struct WakeChoiceCase {
  const char* what;
  std::vector<int32_t> sleep_cpus;  // idle list, went idle last at the back
  int32_t caller_cpu;
  // A position in the idle list, not a worker id.
  size_t woken;
};

// GoogleTest finds this by argument-dependent lookup and prints the text in place of the raw bytes
// of the struct. These texts contain blanks and colons, so they could not serve as test name
// suffixes.
void PrintTo(const WakeChoiceCase& c, std::ostream* out) { *out << c.what; }

class WakeChoiceTest : public ::testing::TestWithParam<WakeChoiceCase> {};

TEST_P(WakeChoiceTest, PrefersTheLastIdleWorkerThatSleptElsewhere) {
  const WakeChoiceCase& c = GetParam();
  // Not started: the choice is worked out from the hand-made list below, so no scheduling affects
  // the result.
  ThreadPool pool(ThreadOptions{}, "pick", 1);
  std::vector<std::unique_ptr<ThreadPool::Worker>> workers;
  std::vector<ThreadPool::Worker*> idle;
  for (int32_t cpu : c.sleep_cpus) {
    workers.push_back(
        std::make_unique<ThreadPool::Worker>(&pool, "pick", static_cast<int32_t>(workers.size())));
    // The one input the rule reads from a worker here; -1 stands for a worker that has not slept
    // yet.
    workers.back()->sleep_cpu = cpu;
    idle.push_back(workers.back().get());
  }
  EXPECT_EQ(ThreadPool::IdleWorkerToWake(idle, c.caller_cpu), c.woken);
}

// With {1, 2, 2, 2} and caller 2, the search from the back passes three workers and picks index 0.
// If all slept on the caller's processor, the last one is taken after all, so a worker is found in
// any non-empty list. An unknown caller, -1, matches none of {0, 1, 2} and gives the last, index
// 2. For {-1, -1} and caller 0 neither matches, so the answer is index 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, WakeChoiceTest,
    ::testing::Values(WakeChoiceCase{"last one slept elsewhere", {0, 1, 2}, 3, 2},
                      WakeChoiceCase{"last one slept on the caller's", {0, 1, 2}, 2, 1},
                      WakeChoiceCase{"several on the caller's at the back", {1, 2, 2, 2}, 2, 0},
                      WakeChoiceCase{"the middle one is the only other", {3, 0, 3}, 3, 1},
                      WakeChoiceCase{"all on the caller's: the last", {2, 2, 2}, 2, 2},
                      WakeChoiceCase{"one idle, on the caller's", {5}, 5, 0},
                      WakeChoiceCase{"caller's processor unknown", {0, 1, 2}, -1, 2},
                      WakeChoiceCase{"never slept yet", {-1, -1}, 0, 1}));

// ---- Pools ----

class ThreadPoolTest : public qvpipe_test::PipeSdkTest {
 protected:
  void SetUp() override {
    qvpipe_test::PipeSdkTest::SetUp();
    // The mask is in place before the capture starts, and TearDown undoes both in the opposite
    // order.
    SetMask(kTableMask);
    log_ = std::make_unique<qv_test::PipeLogCapture>();
  }
  void TearDown() override {
    log_.reset();
    config_.reset();
    qvpipe_test::PipeSdkTest::TearDown();
  }
  void SetMask(int32_t mask) {
    // The old configuration has to end before the new one begins. With a plain assignment the new
    // object would be built first and the old one's destructor would run after it.
    config_.reset();
    config_ = std::make_unique<qv_test::ScopedPipeLogConfig>("PIPE", qv_test::BarePipePrefix(mask));
  }
  // Returns a pool that is not started, so a test can queue tasks or change the log before it
  // calls StartWorkers.
  static std::unique_ptr<ThreadPool> MakePool(const std::string& name, int32_t count,
                                              ThreadOptions options = {}) {
    return std::make_unique<ThreadPool>(options, name, count);
  }
  static constexpr int32_t kTableMask = 0x3 | (1 << LOG_LEVEL_DEBUG);
  // The texts of the table records printed so far.
  std::vector<std::string> Tables() const {
    // Covers the records since the last Clear, oldest first, so back() is the newest table.
    std::vector<std::string> tables;
    for (const std::string& text : log_->Texts()) {
      if (text.find("thread pool name: ") != std::string::npos) tables.push_back(text);
    }
    return tables;
  }
  // The table is a DEBUG record: printed with that bit of the mask set.
  std::vector<std::vector<std::string>> PrintTable(ThreadPool& pool) {
    // Compares the count before and after, and gives an empty result unless exactly one table was
    // added. That covers a mask without DEBUG as well as a table printed by a worker in the same
    // moment. Callers check the row count or poll again.
    const size_t before = Tables().size();
    pool.PrintUseRatio("", 0);
    const std::vector<std::string> tables = Tables();
    if (tables.size() != before + 1) return {};
    return TableLines(tables.back());
  }

  std::unique_ptr<qv_test::ScopedPipeLogConfig> config_;
  std::unique_ptr<qv_test::PipeLogCapture> log_;
};

// Asks the kernel directly, so that GetTid can be tested against a value it did not produce
// itself.
int32_t CurrentTid() { return static_cast<int32_t>(syscall(SYS_gettid)); }

TEST_F(ThreadPoolTest, ACountOfZeroStartsOneWorker) {
  std::unique_ptr<ThreadPool> pool = MakePool("zero", 0);
  // The count is already raised to 1 before the workers start.
  EXPECT_EQ(pool->num_threads(), 1);
  ASSERT_TRUE(pool->StartWorkers().ok());
  std::mutex mutex;
  std::set<int32_t> tids;
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    pool->Schedule([&](std::string&) {
      std::lock_guard<std::mutex> lock(mutex);
      tids.insert(CurrentTid());
      ++done;
    });
  }
  // The counter goes up after the insert, so at 4 the set is complete and can be read without the
  // mutex.
  ASSERT_TRUE(WaitUntil([&] { return done.load() == 4; }));
  EXPECT_EQ(tids.size(), 1u);
  const auto lines = PrintTable(*pool);
  ASSERT_EQ(lines.size(), 3u);  // title, header, one worker
  EXPECT_EQ(lines[0], (std::vector<std::string>{"thread pool name: zero size:1"}));
}

TEST_F(ThreadPoolTest, WorkerThreadsCarryThePoolNameAndTheirTid) {
  QV_SKIP_UNDER_EMULATOR("/proc/self/task/*/comm is the emulator's");
  const std::string name = "qvpipe_nametest";  // 15 characters: the tid is cut off
  std::unique_ptr<ThreadPool> pool = MakePool(name, 2);
  ASSERT_TRUE(pool->StartWorkers().ok());
  // Holding each task at the gate forces the two tasks onto two workers; otherwise one worker
  // could run both and the thread ids would be equal.
  Gate gate;
  std::mutex mutex;
  std::vector<std::pair<int32_t, std::string>> seen;
  for (int i = 0; i < 2; ++i) {
    pool->Schedule([&](std::string&) {
      const int32_t tid = CurrentTid();
      std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
      std::string text;
      std::getline(comm, text);
      {
        // The lock ends before the gate. A task held there with the mutex would keep the other one
        // from storing its entry, and two held tasks would not be reached.
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(tid, text);
      }
      gate.Pass();
    });
  }
  ASSERT_TRUE(gate.WaitHeld(2));
  gate.Open();
  // Destruction waits for the workers, so seen can be read below without the mutex.
  pool.reset();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].first, seen[1].first);
  for (const auto& entry : seen) EXPECT_EQ(entry.second, name);

  // A short name leaves room for the thread id: "qvpipe_ab/" takes 10 of the 15 characters, which
  // leaves 5 for digits.
  std::unique_ptr<ThreadPool> short_pool = MakePool("qvpipe_ab", 1);
  ASSERT_TRUE(short_pool->StartWorkers().ok());
  std::string comm_text;
  int32_t tid = 0;
  std::atomic<bool> done{false};
  short_pool->Schedule([&](std::string&) {
    tid = CurrentTid();
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::getline(comm, comm_text);
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  EXPECT_EQ(comm_text, WorkerThreadName("qvpipe_ab", tid));
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(comm_text.rfind("qvpipe_ab/", 0), 0u);
}

struct SchedulingCase {
  const char* policy;
  int32_t priority;
  int expected_policy;
  int expected_priority;  // -1: the lowest real-time priority
};

class PoolSchedulingTest : public ThreadPoolTest,
                           public ::testing::WithParamInterface<SchedulingCase> {};

TEST_P(PoolSchedulingTest, WorkersRunWithThePolicyOfTheirOptions) {
  // Linux refuses real-time policies to a thread without the rights, so the real-time cases need a
  // process that has them.
  QV_SKIP_UNDER_EMULATOR("real-time scheduling is not the target's under qemu-user");
  ThreadOptions options;
  options.thread_policy = GetParam().policy;
  options.thread_priority = GetParam().priority;
  std::unique_ptr<ThreadPool> pool = MakePool("sched", 1, options);
  ASSERT_TRUE(pool->StartWorkers().ok());
  std::atomic<int> policy{-1};
  std::atomic<int> priority{-1};
  pool->Schedule([&](std::string&) {
    sched_param param{};
    int p = 0;
    pthread_getschedparam(pthread_self(), &p, &param);
    priority = param.sched_priority;
    // Stored last, because the test waits for policy to leave -1 and then reads priority as well.
    policy = p;
  });
  ASSERT_TRUE(WaitUntil([&] { return policy.load() != -1; }));
  EXPECT_EQ(policy.load(), GetParam().expected_policy);
  // The lowest real-time priority is asked of the system instead of being written into the cases.
  const int expected = GetParam().expected_priority == -1 ? sched_get_priority_min(SCHED_RR)
                                                          : GetParam().expected_priority;
  EXPECT_EQ(priority.load(), expected);
}

// An empty or unknown policy runs as SCHED_RR, and with priority 0 it gets the lowest real-time
// level. For SCHED_OTHER the 5 has no effect, since Linux knows only the static priority 0 for
// that policy.
INSTANTIATE_TEST_SUITE_P(Cases, PoolSchedulingTest,
                         ::testing::Values(SchedulingCase{"", 0, SCHED_RR, -1},
                                           SchedulingCase{"unknown", 0, SCHED_RR, -1},
                                           SchedulingCase{"SCHED_RR", 7, SCHED_RR, 7},
                                           SchedulingCase{"SCHED_FIFO", 5, SCHED_FIFO, 5},
                                           SchedulingCase{"SCHED_OTHER", 5, SCHED_OTHER, 0}),
                         [](const ::testing::TestParamInfo<SchedulingCase>& info) {
                           std::string name = info.param.policy;
                           // An empty policy would leave the test name without its first part, so
                           // it is given a word.
                           if (name.empty()) name = "empty";
                           return name + "_" + std::to_string(info.param.priority);
                         });

TEST_F(ThreadPoolTest, NiceLevelIsAppliedPerWorker) {
  ThreadOptions options;
  options.thread_policy = "SCHED_OTHER";
  options.nice_priority_level = 3;
  SetMask(0x23);  // with TRACE
  log_->Clear();
  std::unique_ptr<ThreadPool> pool = MakePool("nice", 1, options);
  ASSERT_TRUE(pool->StartWorkers().ok());
  // Nice values range from -20 to 19, so -100 can only mean that the task has not run yet.
  std::atomic<int> niceness{-100};
  pool->Schedule([&](std::string&) {
    errno = 0;
    // On Linux a thread id given here yields that thread's own nice value, so the worker is
    // measured and not the process as a whole.
    niceness = getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentTid()));
  });
  ASSERT_TRUE(WaitUntil([&] { return niceness.load() != -100; }));
  // The level is added to what the test thread has, so the test also holds when the whole run was
  // started with another nice value.
  EXPECT_EQ(niceness.load(), getpriority(PRIO_PROCESS, 0) + 3);
  const std::vector<std::string> texts = log_->Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), " Changed the nice priority level by  3\n"),
            texts.end());
}

struct CpuSetCase {
  std::set<int32_t> cpu_set;
  const char* column;
  const char* record;  // the affinity record, "" for none
  // Online processors the case needs; with fewer it is skipped, since pinning to a processor that
  // is not there would be refused.
  int min_cpus;
};

class CpuSetTest : public ThreadPoolTest, public ::testing::WithParamInterface<CpuSetCase> {};

// Checks the pinning from three sides: the mask the kernel reports inside a task, the cpu_set
// column, and the TRACE or error record written at the start.
TEST_P(CpuSetTest, PinsWorkersAndShowsTheSetInTheTable) {
  const CpuSetCase& c = GetParam();
  if (sysconf(_SC_NPROCESSORS_ONLN) < c.min_cpus) GTEST_SKIP() << "needs " << c.min_cpus << " CPUs";
  SetMask(kTableMask | 0x20);  // and TRACE
  log_->Clear();
  ThreadOptions options;
  options.cpu_set = c.cpu_set;
  std::unique_ptr<ThreadPool> pool = MakePool("pin", 1, options);
  ASSERT_TRUE(pool->StartWorkers().ok());
  std::atomic<bool> done{false};
  std::set<int> affinity;
  pool->Schedule([&](std::string& name) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    pthread_getaffinity_np(pthread_self(), sizeof(mask), &mask);
    // Filled before done is set, so the set is complete once the wait below ends.
    for (int i = 0; i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &mask)) affinity.insert(i);
    }
    name = "pin_task";
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  // The worker records the task's name once the task has returned.
  std::vector<std::vector<std::string>> lines;
  ASSERT_TRUE(WaitUntil([&] {
    lines = PrintTable(*pool);
    return lines.size() == 3u && lines[2].size() == 9u && lines[2][8] == "pin_task";
  })) << log_->AllText();
  // The column shows the requested set, even for {1500}, where the system refused the mask.
  EXPECT_EQ(lines[2][7], c.column);
  const std::vector<std::string> texts = log_->Texts();
  if (std::string(c.record).empty()) {
    // An empty set must not lead to any pinning attempt, so no record may mention a processor.
    EXPECT_EQ(std::count_if(
                  texts.begin(), texts.end(),
                  [](const std::string& t) { return t.find("processor") != std::string::npos; }),
              0);
  } else {
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.record), texts.end()) << log_->AllText();
  }
  // The first element is the smallest of an ordered set. For {1500} nothing was pinned, so there
  // is no affinity to compare; {0, 1} has to match exactly.
  const bool pinned = !c.cpu_set.empty() && *c.cpu_set.begin() < 1024;
  if (pinned && !qv_test::UnderEmulator()) {
    EXPECT_EQ(affinity, std::set<int>(c.cpu_set.begin(), c.cpu_set.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CpuSetTest,
    ::testing::Values(
        CpuSetCase{{}, "-1", "", 1},
        CpuSetCase{{0}, "0", " Pinned the thread pool executor to processor  0 .\n", 1},
        CpuSetCase{
            {0, 1}, "0/1", " Pinned the thread pool executor to processor  0, processor 1 .\n", 2},
        // Beyond the 1024-bit mask: an empty mask the system refuses.
        CpuSetCase{{1500},
                   "1500",
                   " Error :  Invalid argument Failed to set processor affinity. Ignore processor "
                   "affinity setting for now.\n",
                   1}));

TEST_F(ThreadPoolTest, TasksQueuedBeforeStartRunInOrderOnceWorkersExist) {
  std::unique_ptr<ThreadPool> pool = MakePool("early", 1);
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    // The index is captured by value, because the loop variable is gone by the time the tasks run.
    pool->Schedule([&, i](std::string&) {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(order.empty());
  }
  // A single worker takes the tasks from the front of the queue, which makes the order 0 to 4
  // certain. With more workers they could overtake each other on the way to the mutex.
  ASSERT_TRUE(pool->StartWorkers().ok());
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return order.size() == 5;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ThreadPoolTest, DestructionLetsRunningWorkersDrainTheQueue) {
  std::unique_ptr<ThreadPool> pool = MakePool("drain", 2);
  ASSERT_TRUE(pool->StartWorkers().ok());
  Gate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < 2; ++i) pool->Schedule([&](std::string&) { gate.Pass(); });
  // With both workers held, the 20 tasks that follow stay in the queue until the gate opens.
  ASSERT_TRUE(gate.WaitHeld(2));
  for (int i = 0; i < 20; ++i) pool->Schedule([&](std::string&) { ++ran; });
  std::atomic<bool> destroyed{false};
  // The reset blocks until the held tasks return, and this thread has to open the gate for that,
  // so the destruction needs a thread of its own.
  std::thread destroyer([&] {
    pool.reset();
    destroyed = true;
  });
  // The destructor waits for the held workers.
  EXPECT_FALSE(WaitUntil([&] { return destroyed.load(); }, std::chrono::milliseconds(50)));
  gate.Open();
  // Once the destroyer has finished, the pool is gone and the counter no longer changes.
  destroyer.join();
  EXPECT_EQ(ran.load(), 20);
}

TEST_F(ThreadPoolTest, APoolDestroyedBeforeStartDropsItsTasksUnrun) {
  // Counts the task objects that are still alive. Three queued copies and this one make 4; back at
  // 1, the pool has destroyed its tasks and not merely left them unrun.
  auto token = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  {
    std::unique_ptr<ThreadPool> pool = MakePool("unstarted", 2);
    for (int i = 0; i < 3; ++i) pool->Schedule([&ran, token](std::string&) { ++ran; });
    EXPECT_EQ(token.use_count(), 4);
  }
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(token.use_count(), 1);
}

TEST_F(ThreadPoolTest, StartingTwiceIsRefused) {
  std::unique_ptr<ThreadPool> pool = MakePool("twice", 1);
  ASSERT_TRUE(pool->StartWorkers().ok());
  // The second start changes nothing: the code is FailedPrecondition and the pool still has its
  // one worker.
  EXPECT_EQ(pool->StartWorkers().code(), static_cast<int32_t>(StatusCode::kFailedPrecondition));
  EXPECT_EQ(pool->num_threads(), 1);
}

TEST_F(ThreadPoolTest, ATaskCanScheduleMoreWork) {
  std::unique_ptr<ThreadPool> pool = MakePool("chain", 2);
  ASSERT_TRUE(pool->StartWorkers().ok());
  std::atomic<int> ran{0};
  ThreadPool* raw = pool.get();
  // The function captures itself by reference and hands itself to the pool again, so it has to
  // stay alive until the last run is over.
  std::function<void(std::string&)> step = [&](std::string&) {
    // Runs 1 to 49 queue a successor and run 50 does not, so the chain ends at exactly 50.
    if (++ran < 50) raw->Schedule(step);
  };
  pool->Schedule(step);
  ASSERT_TRUE(WaitUntil([&] { return ran.load() == 50; }));
}

// One task at a time into a pool of 16 idle workers: each task wakes at
// most one of them (plus, at most once each, a worker woken for a task
// that another one took first).
TEST_F(ThreadPoolTest, EachTaskWakesAtMostOneIdleWorker) {
  constexpr int kWorkers = 16;
  constexpr int kTasks = 1000;
  std::unique_ptr<ThreadPool> pool = MakePool("wake", kWorkers);
  ASSERT_TRUE(pool->StartWorkers().ok());
  auto all_idle = [&] {
    const auto lines = PrintTable(*pool);
    // 16 workers give 18 lines. Column 3 is the state, and 5 means idle in the legend below the
    // table.
    if (lines.size() != 2u + kWorkers) return false;
    for (size_t row = 2; row < lines.size(); ++row) {
      if (lines[row].size() < 4 || lines[row][3] != "5") return false;
    }
    return true;
  };
  ASSERT_TRUE(WaitUntil(all_idle));
  std::mutex mutex;
  std::condition_variable ran;
  int done = 0;
  // Read after all workers are idle, so wake-ups from the start of the pool are not counted.
  const uint64_t before = pool->WakeUpsForTest();
  for (int task = 1; task <= kTasks; ++task) {
    pool->Schedule([&](std::string&) {
      std::lock_guard<std::mutex> lock(mutex);
      ++done;
      ran.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    // Waiting for each task before the next is queued keeps at most one task in the pool, so a
    // second worker woken for it would be wasted and would show in the count.
    ASSERT_TRUE(ran.wait_for(lock, std::chrono::seconds(30), [&] { return done == task; }));
  }
  // The bound is 1000 + 16 = 1016; waking all idle workers for each task would exceed it many
  // times over.
  EXPECT_LE(pool->WakeUpsForTest() - before, static_cast<uint64_t>(kTasks + kWorkers));
}

// A task that queues work hands it to its own worker without waking one;
// should it then wait for that work, the work still runs: a sleeping worker
// watches with a time limit while the pool was busy lately, and with no
// watcher (a pool idle for long) the work wakes a worker at once.
struct HeldWakeCase {
  const char* what;
  bool idle_long;
};

class HeldWakeTest : public ThreadPoolTest, public ::testing::WithParamInterface<HeldWakeCase> {};

TEST_P(HeldWakeTest, WorkATaskQueuesAndWaitsForRuns) {
  std::unique_ptr<ThreadPool> pool = MakePool("held", 2);
  ASSERT_TRUE(pool->StartWorkers().ok());
  if (GetParam().idle_long) {
    // The watcher gives up after a few empty limits: no wake-up for three
    // limits in a row means nobody sleeps with one.
    uint64_t seen = pool->WakeUpsForTest();
    // Start of the quiet period. It moves forward whenever the wake-up count changes, so the wait
    // ends only after three whole limits without a change.
    auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] {
      const uint64_t now_seen = pool->WakeUpsForTest();
      const auto now = std::chrono::steady_clock::now();
      if (now_seen != seen) {
        seen = now_seen;
        since = now;
      }
      return now - since > std::chrono::milliseconds(3 * ThreadPool::kHeldWakeLimitMs);
    }));
  }
  ThreadPool* raw = pool.get();
  std::mutex mutex;
  std::condition_variable changed;
  bool inner_ran = false;
  bool outer_saw_it = false;
  // The outer task queues the inner one and then blocks its own worker until the inner one has
  // run. The work it left for its own worker therefore has to be picked up by the second one, or
  // the wait times out.
  pool->Schedule([&](std::string&) {
    raw->Schedule([&](std::string&) {
      std::lock_guard<std::mutex> lock(mutex);
      inner_ran = true;
      changed.notify_all();
    });
    // Taken after the inner task is queued. The wait below releases it, which lets the inner task
    // enter and set its flag.
    std::unique_lock<std::mutex> lock(mutex);
    outer_saw_it = changed.wait_for(lock, std::chrono::seconds(30), [&] { return inner_ran; });
    changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  // Uses the same condition variable as the inner task, which is why both sides notify all
  // waiters. The flag stays false if the outer wait timed out.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return outer_saw_it; }))
      << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Pools, HeldWakeTest,
                         ::testing::Values(HeldWakeCase{"busy lately", false},
                                           HeldWakeCase{"idle for long", true}));

// A chain of tasks, each queuing the next, stays on the worker that runs it:
// the other workers sleep on (only the watcher's limited sleeps end).
TEST_F(ThreadPoolTest, AChainOfTasksRunsOnOneWorkerWithoutWakeUps) {
  constexpr int kWorkers = 4;
  constexpr int kTasks = 300;
  std::unique_ptr<ThreadPool> pool = MakePool("hand", kWorkers);
  ASSERT_TRUE(pool->StartWorkers().ok());
  ThreadPool* raw = pool.get();
  std::mutex mutex;
  std::condition_variable done;
  int ran = 0;
  // Queues itself while it holds the mutex, which is not recursive, so this relies on Schedule not
  // running the task inline. The next step can enter only after this one has let go of the lock.
  std::function<void(std::string&)> step = [&](std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    if (++ran < kTasks) {
      raw->Schedule(step);
    } else {
      done.notify_all();
    }
  };
  // Read before the first task is queued, so the wake-up for that task falls inside the allowance.
  const uint64_t before = pool->WakeUpsForTest();
  const auto start = std::chrono::steady_clock::now();
  pool->Schedule(step);
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return ran == kTasks; }));
  // The watcher's limited sleeps also count as wake-ups, so the allowance has to grow with the
  // time the chain really took.
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
  // One wake-up for the first task, one per watcher limit, and one per
  // worker caught between spinning and sleeping when a task was queued
  // (slow schedulers); waking for every task gives about kTasks.
  const uint64_t allowed =
      2 + kWorkers + static_cast<uint64_t>(elapsed_ms) / ThreadPool::kHeldWakeLimitMs;
  EXPECT_LE(pool->WakeUpsForTest() - before, allowed) << elapsed_ms << " ms";
}

// Waking one worker per task still puts every worker to work when as many
// tasks wait: four tasks that each wait for all four to run finish on a
// pool of four.
TEST_F(ThreadPoolTest, AsManyTasksAsWorkersRunAtOnce) {
  constexpr int kWorkers = 4;
  std::unique_ptr<ThreadPool> pool = MakePool("all", kWorkers);
  ASSERT_TRUE(pool->StartWorkers().ok());
  // Repeated because a lost wake-up depends on timing: the workers may be spinning, going to sleep
  // or asleep when the four tasks arrive.
  for (int round = 0; round < 20; ++round) {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int finished = 0;
    bool all_ran = true;
    for (int task = 0; task < kWorkers; ++task) {
      pool->Schedule([&](std::string&) {
        std::unique_lock<std::mutex> lock(mutex);
        ++running;
        changed.notify_all();
        // Each task gives up its lock here until all four have entered, so one worker that stays
        // asleep is enough to make the others time out.
        if (!changed.wait_for(lock, std::chrono::seconds(30),
                              [&] { return running == kWorkers; })) {
          all_ran = false;
        }
        ++finished;
        // Notified with the lock held, so the test thread cannot finish the round and destroy the
        // condition variable before this call has returned.
        changed.notify_all();
      });
    }
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] {
      return finished == kWorkers;
    })) << round;
    EXPECT_TRUE(all_ran) << round;
  }
}

struct TaskNameCase {
  const char* what;
  std::string scheduled;  // the name given to Schedule
  std::string written;    // what the task writes into its argument; empty: nothing
  // Expected name column while the task is held, even if it has already written another name into
  // its argument.
  std::string while_running;
  std::string after;
};

// The table (and so the monitor, which reads the same field) shows a task's
// own name while it runs, never the one of the task before it.
TEST_F(ThreadPoolTest, TheTableShowsTheRunningTasksOwnNameAndAfterwardsWhatItWrote) {
  // The first two cases differ after the task: one keeps "hanging_node", the other goes from
  // "planned_node" to "renamed_node". The third has no name of its own and must show an empty cell
  // while it runs, not the "first_node" left by the task before it.
  const TaskNameCase cases[] = {
      {"named, writes nothing", "hanging_node", "", "hanging_node", "hanging_node"},
      {"named, renames itself", "planned_node", "renamed_node", "planned_node", "renamed_node"},
      {"unnamed, names itself", "", "late_node", "", "late_node"},
  };
  std::unique_ptr<ThreadPool> pool = MakePool("names", 1);
  ASSERT_TRUE(pool->StartWorkers().ok());
  auto name_column = [&] {
    const auto lines = PrintTable(*pool);
    // The question mark stands for a table that could not be read. No case expects it, so such a
    // poll fails to match and is tried again.
    return lines.size() == 3u && lines[2].size() == 9u ? lines[2][8] : std::string("?");
  };
  for (const TaskNameCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> first_done{false};
    // Puts a known name into the column first, so that a stale one would be noticed while the
    // second task runs.
    pool->Schedule(
        [&](std::string& name) {
          name = "first_node";
          first_done = true;
        },
        "first_node");
    ASSERT_TRUE(WaitUntil([&] { return first_done.load() && name_column() == "first_node"; }));
    Gate gate;
    std::atomic<bool> second_done{false};
    std::string received;
    const std::string written = c.written;
    pool->Schedule(
        [&, written](std::string& name) {
          // The argument arrives holding the name given to Schedule; this copy is compared with it
          // at the end.
          received = name;
          if (!written.empty()) name = written;
          gate.Pass();
          second_done = true;
        },
        c.scheduled);
    // The task has already written its new name when it reaches the gate, so the next check shows
    // that the column does not follow that write yet.
    ASSERT_TRUE(gate.WaitHeld(1));
    EXPECT_EQ(name_column(), c.while_running);
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return second_done.load() && name_column() == c.after; }))
        << name_column();
    EXPECT_EQ(received, c.scheduled);
  }
}

TEST_F(ThreadPoolTest, GetTidIsTheCallersKernelThreadId) {
  EXPECT_EQ(GetTid(), CurrentTid());
  int32_t other = 0;
  int32_t other_kernel = 0;
  // A second thread is asked too, since an id remembered for the whole process instead of per
  // thread would pass the first check.
  std::thread thread([&] {
    other = GetTid();
    other_kernel = CurrentTid();
  });
  thread.join();
  EXPECT_EQ(other, other_kernel);
  EXPECT_NE(other, GetTid());
}

TEST_F(ThreadPoolTest, ManyProducersAndReadersEveryTaskRunsOnce) {
  ThreadOptions options;
  // Switches on the adaptation timer, so the pool can also grow while tasks are added and tables
  // are printed.
  options.extra_thread_option = 1;
  std::unique_ptr<ThreadPool> pool = MakePool("busy", 3, options);
  ASSERT_TRUE(pool->StartWorkers().ok());
  // An epoch of one second lets workers print and restart the counters themselves, alongside the
  // reader thread.
  const char* enable[] = {"thread_use_en", "1"};
  ASSERT_TRUE(pool->Debug(2, enable).ok());
  constexpr int kProducers = 4;
  constexpr int kTasksEach = 300;
  // Sized once and left that way, because atomics can be neither copied nor moved when a vector
  // grows.
  std::vector<std::atomic<int>> runs(kProducers * kTasksEach);
  std::atomic<bool> stop_reading{false};
  std::thread reader([&] {
    const char* print[] = {"thread"};
    while (!stop_reading.load()) {
      pool->Debug(1, print).IgnoreError();
      pool->num_threads();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kTasksEach; ++i) {
        // Gives each task a slot of its own: producer 3 with task 299 has 3 x 300 + 299 = 1199,
        // the last of 1200.
        const int id = p * kTasksEach + i;
        pool->Schedule([&runs, id](std::string& name) {
          name = "task_" + std::to_string(id);
          // Shows the name while the task still runs, so the reader can meet the name field in the
          // middle of a change.
          ThreadPool::PublishTaskName(name);
          ++runs[static_cast<size_t>(id)];
        });
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  auto total = [&] {
    int sum = 0;
    for (const std::atomic<int>& count : runs) sum += count.load();
    return sum;
  };
  EXPECT_TRUE(WaitUntil([&] { return total() == kProducers * kTasksEach; }));
  // The reader uses the pool and so has to be finished before the pool is destroyed.
  stop_reading = true;
  reader.join();
  pool.reset();
  // Checked one by one after the workers are gone. The sum alone would not notice one task run
  // twice and another lost, nor a repeat after the wait.
  for (size_t id = 0; id < runs.size(); ++id) ASSERT_EQ(runs[id].load(), 1) << "task " << id;
}

// ---- Use ratio table ----

TEST_F(ThreadPoolTest, UseRatioTableShowsEveryWorkersCounters) {
  // Time moves only when a test sets it. The workers start at 5000, one task runs to 5250 and the
  // table is read at 6000, which gives 250 of 1000 ms.
  FakePipeClock clock(5000);
  std::unique_ptr<ThreadPool> pool = MakePool("tbl", 2);
  ASSERT_TRUE(pool->StartWorkers().ok());
  std::atomic<bool> done{false};
  pool->Schedule([&](std::string& name) {
    name = "busy_node";
    clock.Set(5250);  // the task takes 250 ms
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  // The worker records the name and its end after the task returns.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& line : PrintTable(*pool)) {
      if (line.size() == 9 && line[8] == "busy_node") return true;
    }
    return false;
  }));
  clock.Set(6000);
  log_->Clear();
  const auto lines = PrintTable(*pool);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (std::vector<std::string>{"thread pool name: tbl size:2"}));
  EXPECT_EQ(lines[1], (std::vector<std::string>{"id", "pid", "tid", "state", "run_cnt", "idle_cnt",
                                                "use_ratio", "cpu_set", "last_task_name"}));
  // Either worker may have taken the task. The two rows are 2 and 3, so subtracting from 5 gives
  // the other one.
  const size_t busy_row = lines[2][8] == "busy_node" ? 2 : 3;
  const size_t idle_row = 5 - busy_row;
  EXPECT_EQ(lines[2][0], "0");
  EXPECT_EQ(lines[3][0], "1");
  EXPECT_EQ(lines[busy_row][1], std::to_string(getpid()));
  EXPECT_EQ(lines[busy_row][4], "1");
  EXPECT_EQ(lines[busy_row][6], "25");  // 250 of 1000 ms
  EXPECT_EQ(lines[busy_row][7], "-1");
  EXPECT_EQ(lines[idle_row][4], "0");
  EXPECT_EQ(lines[idle_row][6], "0");
  EXPECT_EQ(lines[idle_row][8], "");
  const std::string text = Tables().back();
  // Compared from the first character, including the blank and the line break in front of the
  // title.
  EXPECT_EQ(text.rfind(" \nthread pool name: tbl size:2\n", 0), 0u) << text;
  // The average is cut like the single ratios: (25 + 0) / 2 gives 12. An epoch of 0 s means that
  // no periodic print is set.
  const std::string after =
      " thread num: 2, epoch: 0 s, thread average use ratio: 12\n thread state: 0-unkonw "
      "1-start 2-stop 3-running 4-done 5-idle\n";
  EXPECT_NE(text.find(after), std::string::npos) << text;
}

TEST_F(ThreadPoolTest, FollowingWorkCountsAsARunOfItsOwnAndKeepsTheBusyTime) {
  FakePipeClock clock(5000);
  std::unique_ptr<ThreadPool> pool = MakePool("follow", 1);
  ASSERT_TRUE(pool->StartWorkers().ok());
  std::atomic<bool> done{false};
  pool->Schedule(
      [&](std::string& name) {
        clock.Set(5100);
        // Called from inside the running task without naming a pool or worker. It closes the first
        // run at 5100 with 100 ms and starts a second, which lasts until 5250.
        ThreadPool::BeginFollowingTask("second_node");
        name = "second_node";
        clock.Set(5250);
        done = true;
      },
      "first_node");
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  std::vector<std::vector<std::string>> lines;
  // The worker has to leave the running state before the clock moves to 6000; otherwise the 750 ms
  // in between would be counted as busy too.
  ASSERT_TRUE(WaitUntil([&] {
    lines = PrintTable(*pool);
    return lines.size() == 3u && lines[2].size() == 9u &&
           lines[2][3] != std::to_string(ThreadPool::kWorkerRunning);
  }));
  clock.Set(6000);
  lines = PrintTable(*pool);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2][4], "2");   // run_cnt
  EXPECT_EQ(lines[2][6], "25");  // 100 + 150 of 1000 ms
  EXPECT_EQ(lines[2][8], "second_node");
}

TEST_F(ThreadPoolTest, UseRatioIsAHundredAtTheStartOfAPeriod) {
  FakePipeClock clock(100);
  std::unique_ptr<ThreadPool> pool = MakePool("fresh", 1);
  ASSERT_TRUE(pool->StartWorkers().ok());
  // Starts a new period at the current clock value, 100. No time has passed in it, so the ratio is
  // 100 by the rule for an elapsed time of 0; one idle second later it is 0.
  ASSERT_TRUE(pool->EnableUseStatistics(0, "", 0).ok());
  const auto lines = PrintTable(*pool);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2][6], "100");
  clock.Set(1100);
  EXPECT_EQ(PrintTable(*pool)[2][6], "0");
}

TEST_F(ThreadPoolTest, TheTableGoesToAFileWhenOneIsNamed) {
  qv_test::TempDir dir;
  const std::string file = dir.path() + "/use.txt";
  std::unique_ptr<ThreadPool> pool = MakePool("filed", 1);
  ASSERT_TRUE(pool->StartWorkers().ok());
  const char* argv[] = {"thread_use_print", file.c_str(), "0"};
  EXPECT_TRUE(pool->Debug(3, argv).ok());
  // Read straight after the command returns, so the file has to be written out by then.
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_NE(content.str().find("thread pool name: filed size:1"), std::string::npos);
  // Naming a file does not replace the log record; the table goes to both places.
  EXPECT_EQ(Tables().size(), 1u);
}

// Every pipe release prints the table: at the default mask (errors and
// warnings) it stays out of the log, yet a named file still gets it.
TEST_F(ThreadPoolTest, TheTableIsADebugRecord) {
  qv_test::TempDir dir;
  const std::string file = dir.path() + "/use.txt";
  std::unique_ptr<ThreadPool> pool = MakePool("masked", 1);
  ASSERT_TRUE(pool->StartWorkers().ok());
  // Drops the DEBUG bit only now, after the pool has started.
  SetMask(0x3);
  pool->PrintUseRatio(file, 0);
  EXPECT_TRUE(Tables().empty());
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_NE(content.str().find("thread pool name: masked size:1"), std::string::npos);

  SetMask(kTableMask);
  pool->PrintUseRatio("", 0);
  std::vector<qv_test::PipeLogRecord> tables;
  // Reads whole records instead of texts, because the level passed to the host's writer is checked
  // as well.
  for (const qv_test::PipeLogRecord& record : log_->Records()) {
    if (record.text.find("thread pool name: ") != std::string::npos) tables.push_back(record);
  }
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].external_level, 6);  // DEBUG's level for the host's writer
}

// ---- Debug commands ----

struct DebugCase {
  std::vector<const char*> argv;
  // Kept apart from the size of argv, so that a case can give a count that does not fit the
  // arguments.
  int argc;
  const char* warning;  // "" for none
  bool prints_table;
};

class PoolDebugTest : public ThreadPoolTest, public ::testing::WithParamInterface<DebugCase> {};

TEST_P(PoolDebugTest, AnswersOkAndWarnsOnlyOnBadInput) {
  std::unique_ptr<ThreadPool> pool = MakePool("dbg", 1);
  ASSERT_TRUE(pool->StartWorkers().ok());
  log_->Clear();
  std::vector<const char*> argv = GetParam().argv;
  // An empty list is passed as a null pointer, which makes it the case without any argument array.
  // The command answers ok even for bad input, so the warning is the one sign of it.
  EXPECT_TRUE(pool->Debug(GetParam().argc, argv.empty() ? nullptr : argv.data()).ok());
  std::vector<std::string> warnings;
  for (const std::string& text : log_->Texts()) {
    if (text.find("thread pool name: ") == std::string::npos) warnings.push_back(text);
  }
  if (std::string(GetParam().warning).empty()) {
    EXPECT_TRUE(warnings.empty());
  } else {
    EXPECT_EQ(warnings, (std::vector<std::string>{GetParam().warning}));
  }
  EXPECT_EQ(Tables().size(), GetParam().prints_table ? 1u : 0u);
}

// "thread" with a count of 0 is refused although the word is there, and a null first argument gets
// the same warning. In the last case the null in second place ends the list, so "7" is ignored and
// the table goes to the log as usual.
INSTANTIATE_TEST_SUITE_P(
    Cases, PoolDebugTest,
    ::testing::Values(DebugCase{{"thread"}, 1, "", true},
                      DebugCase{{"thread_use_print"}, 1, "", true},
                      DebugCase{{"thread_use_en"}, 1, "", false},
                      DebugCase{{"thread_use_en", "5"}, 2, "", false},
                      DebugCase{{"all"}, 1, "", false},
                      DebugCase{{"bogus"}, 1, " ThreadPool Debug invalid argv: bogus\n", false},
                      DebugCase{{"thread"}, 0, " ThreadPool Debug invalid argc or argv!\n", false},
                      DebugCase{{}, 1, " ThreadPool Debug invalid argc or argv!\n", false},
                      DebugCase{{nullptr}, 1, " ThreadPool Debug invalid argc or argv!\n", false},
                      // A missing file name ends the argument list.
                      DebugCase{{"thread", nullptr, "7"}, 3, "", true}));

TEST_F(ThreadPoolTest, ThreadUseEnSetsTheEpochOrSwitchesItOff) {
  std::unique_ptr<ThreadPool> pool = MakePool("epoch", 1);
  ASSERT_TRUE(pool->StartWorkers().ok());
  const char* enable[] = {"thread_use_en", "10"};
  ASSERT_TRUE(pool->Debug(2, enable).ok());
  pool->PrintUseRatio("", 0);
  EXPECT_NE(Tables().back().find(", epoch: 10 s,"), std::string::npos);
  // Without a number the epoch falls back to 0, which switches the periodic print off.
  const char* off[] = {"thread_use_en"};
  ASSERT_TRUE(pool->Debug(1, off).ok());
  pool->PrintUseRatio("", 0);
  EXPECT_NE(Tables().back().find(", epoch: 0 s,"), std::string::npos);
}

// The period starts at 1000 with an epoch of 10 s. The tasks end at 5000, 9000 and 13000, which is
// 4, 8 and 12 s into it, so only the third one passes the epoch and prints.
TEST_F(ThreadPoolTest, PeriodicStatisticsPrintAfterTheEpochAndRestartCounters) {
  FakePipeClock clock(1000);
  std::unique_ptr<ThreadPool> pool = MakePool("periodic", 1);
  ASSERT_TRUE(pool->StartWorkers().ok());
  const char* enable[] = {"thread_use_en", "10"};
  ASSERT_TRUE(pool->Debug(2, enable).ok());
  std::atomic<int> ran{0};
  auto busy_task = [&](std::string&) {
    // The task itself moves the clock on by 4 s, so the whole of that time counts as busy.
    clock.Set(clock.Now() + 4000);
    ++ran;
  };
  pool->Schedule(busy_task);  // ends at 5000: 4 s into the period
  ASSERT_TRUE(WaitUntil([&] { return ran.load() == 1; }));
  pool->Schedule(busy_task);  // ends at 9000
  ASSERT_TRUE(WaitUntil([&] { return ran.load() == 2; }));
  EXPECT_TRUE(Tables().empty());
  pool->Schedule(busy_task);  // ends at 13000: the period is over
  // The print comes from the worker after the task has returned, so it may follow the counter by a
  // moment.
  ASSERT_TRUE(WaitUntil([&] { return Tables().size() == 1; }));
  const auto lines = TableLines(Tables().back());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2][4], "3");
  EXPECT_EQ(lines[2][6], "100");  // busy 12 s of 12 s
  // The period restarted at the print.
  EXPECT_EQ(PrintTable(*pool)[2][6], "100");
  clock.Set(clock.Now() + 1000);
  // Had the 12 busy seconds survived the print, this ratio would be above 0 after one idle second.
  EXPECT_EQ(PrintTable(*pool)[2][6], "0");
}

// ---- Self adaption ----

class AdaptationTest : public ThreadPoolTest {
 protected:
  // Two workers held in tasks that started at `start_ms`, one task waiting.
  void HoldBothWorkers(ThreadPool& pool, uint32_t start_ms) {
    // Set before the tasks are queued, so that both runs begin at exactly start_ms.
    clock_.Set(start_ms);
    for (int i = 0; i < 2; ++i) pool.Schedule([this](std::string&) { gate_.Pass(); });
    ASSERT_TRUE(gate_.WaitHeld(2));
    pool.Schedule([this](std::string&) { ++waiting_ran_; });
  }

  FakePipeClock clock_{0};
  // Tests that hold workers have to open it before they end, because the pool is a local and its
  // destructor waits for the held tasks. These members outlive the pool, so the tasks can still
  // use them until then.
  Gate gate_;
  std::atomic<int> waiting_ran_{0};
};

struct AdaptationCase {
  uint32_t busy_ms;
  int32_t expected_threads;
};

class AdaptationRuleTest : public AdaptationTest,
                           public ::testing::WithParamInterface<AdaptationCase> {};

TEST_P(AdaptationRuleTest, AddsAWorkerOnlyWhenAllHaveBeenBusyFor200Ms) {
  std::unique_ptr<ThreadPool> pool = MakePool("adapt", 2);
  ASSERT_TRUE(pool->StartWorkers().ok());
  HoldBothWorkers(*pool, 10000);
  clock_.Set(10000 + GetParam().busy_ms);
  // The step is called directly, so the clock value set above is what decides and no timer has to
  // be waited for.
  pool->ThreadAdaptation();
  EXPECT_EQ(pool->num_threads(), GetParam().expected_threads);
  if (GetParam().expected_threads == 3) {
    // The new worker takes the waiting task while the others stay held.
    EXPECT_TRUE(WaitUntil([&] { return waiting_ran_.load() == 1; }));
  }
  // Lets the held tasks return; the pool's destructor at the end of the test would otherwise not
  // finish.
  gate_.Open();
}

// The limit is inclusive: 199 ms keeps two workers and 200 ms adds a third. In the last case the
// 32-bit sum wraps, 10000 - 10 = 9990, so the clock stands before the start of the tasks.
INSTANTIATE_TEST_SUITE_P(Cases, AdaptationRuleTest,
                         ::testing::Values(AdaptationCase{0, 2}, AdaptationCase{150, 2},
                                           AdaptationCase{199, 2}, AdaptationCase{200, 3},
                                           AdaptationCase{300, 3},
                                           // The tasks started 10 ms after the step read
                                           // its clock: 0 ms, not 2^32 - 10.
                                           AdaptationCase{static_cast<uint32_t>(-10), 2}));

TEST_F(AdaptationTest, NoWorkerIsAddedWithoutWaitingWorkOrWithAnIdleWorker) {
  std::unique_ptr<ThreadPool> pool = MakePool("adapt", 2);
  ASSERT_TRUE(pool->StartWorkers().ok());
  clock_.Set(10000);
  // One worker held, the other idle, nothing waiting.
  pool->Schedule([this](std::string&) { gate_.Pass(); });
  ASSERT_TRUE(gate_.WaitHeld(1));
  // Ten seconds is far beyond the 200 ms limit, so the busy time of the held worker cannot be what
  // prevents growth here.
  clock_.Set(20000);
  pool->ThreadAdaptation();
  EXPECT_EQ(pool->num_threads(), 2);
  gate_.Open();
}

TEST_F(AdaptationTest, GrowsByOneWorkerPerStepAndNeverShrinks) {
  std::unique_ptr<ThreadPool> pool = MakePool("adapt", 2);
  ASSERT_TRUE(pool->StartWorkers().ok());
  HoldBothWorkers(*pool, 10000);
  clock_.Set(10500);
  pool->ThreadAdaptation();
  ASSERT_EQ(pool->num_threads(), 3);
  // Once the new worker has run the waiting task, the queue is empty, and the steps below have no
  // reason to add a fourth.
  ASSERT_TRUE(WaitUntil([&] { return waiting_ran_.load() == 1; }));
  // The new worker is idle: no further growth however often the step runs.
  for (int i = 0; i < 3; ++i) pool->ThreadAdaptation();
  EXPECT_EQ(pool->num_threads(), 3);
  gate_.Open();
  // With the gate open and no work left the count still stays at 3, since the step adds workers
  // but does not take any away.
  for (int i = 0; i < 3; ++i) pool->ThreadAdaptation();
  EXPECT_EQ(pool->num_threads(), 3);
  const auto lines = PrintTable(*pool);
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], (std::vector<std::string>{"thread pool name: adapt size:3"}));
}

TEST_F(ThreadPoolTest, TheAdaptationTimerAddsAWorkerOnItsOwn) {
  // Adds one more level to the default mask, so that the record of the timer's start is captured.
  SetMask(0x7);
  log_->Clear();
  ThreadOptions options;
  options.extra_thread_option = 1;
  std::unique_ptr<ThreadPool> pool = MakePool("selfadapt", 2, options);
  ASSERT_TRUE(pool->StartWorkers().ok());
  const std::vector<std::string> texts = log_->Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), " thread adaption start!!\n"), texts.end());
  Gate gate;
  std::atomic<int> waiting_ran{0};
  for (int i = 0; i < 2; ++i) pool->Schedule([&](std::string&) { gate.Pass(); });
  ASSERT_TRUE(gate.WaitHeld(2));
  pool->Schedule([&](std::string&) { ++waiting_ran; });
  // Nothing calls the step here and no fake clock is set, so the growth has to come from the timer
  // in real time.
  ASSERT_TRUE(WaitUntil([&] { return pool->num_threads() == 3; }));
  ASSERT_TRUE(WaitUntil([&] { return waiting_ran.load() == 1; }));
  gate.Open();
  pool.reset();
  // A pool that is gone must have given up its use of the shared timing wheel, or the count would
  // stay above 0.
  EXPECT_EQ(TimingWheelUtil::UserCount(), 0);
}

// ---- Creations that fail after the thread started ----

// The creation of the first worker fails at its last step, after the
// system started its thread: the start reports it (without waiting on the
// pool lock for a thread that needs that lock), nothing stays in the
// monitored set, and a later pool starts and runs.
TEST_F(ThreadPoolTest, AWorkerCreationFailingAfterItsThreadStartedLeavesNothing) {
  std::atomic<int> ran{0};
  {
    std::unique_ptr<ThreadPool> pool = MakePool("late_fail", 2);
    // Queued before the failing start. It must not run later either, so the counter is read again
    // after the pool is destroyed.
    pool->Schedule([&](std::string&) { ++ran; });
    qvivs_sdk::FailThrMonitorMutexForTest(1);
    // Puts a time limit on the start, so that a deadlock on the pool lock is reported as a failure
    // and does not hang the run.
    const Status status = qv_test::FinishWithin(std::chrono::seconds(30), "StartWorkers",
                                                [&] { return pool->StartWorkers(); });
    qvivs_sdk::FailThrMonitorMutexForTest(0);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find("thread create fail!"), std::string::npos) << status.message();
    // The count drops to 0, not to the requested 2, because no worker was kept.
    EXPECT_EQ(pool->num_threads(), 0);
    EXPECT_EQ(internal::MonitoredWorkerCount(), 0u);
    EXPECT_FALSE(internal::MonitorInited());
  }
  EXPECT_EQ(ran.load(), 0);
  std::unique_ptr<ThreadPool> later = MakePool("later", 1);
  ASSERT_TRUE(later->StartWorkers().ok());
  later->Schedule([&](std::string&) { ++ran; });
  EXPECT_TRUE(WaitUntil([&] { return ran.load() == 1; }));
  // The one monitored worker belongs to the later pool, so nothing of the failed one was counted.
  EXPECT_EQ(internal::MonitoredWorkerCount(), 1u);
}

// The same failure for a worker that the adaptation step adds while it
// holds the pool lock and two workers run.
TEST_F(AdaptationTest, AnAdaptationWorkerFailingAfterItsThreadStartedIsRolledBack) {
  std::unique_ptr<ThreadPool> pool = MakePool("late_adapt", 2);
  ASSERT_TRUE(pool->StartWorkers().ok());
  HoldBothWorkers(*pool, 10000);
  clock_.Set(10500);
  qvivs_sdk::FailThrMonitorMutexForTest(1);
  // The step creates the worker while it holds the pool lock, so a roll-back that waited for a
  // thread needing that lock would not return.
  qv_test::FinishWithin(std::chrono::seconds(30), "ThreadAdaptation",
                        [&] { pool->ThreadAdaptation(); });
  qvivs_sdk::FailThrMonitorMutexForTest(0);
  EXPECT_EQ(pool->num_threads(), 2);
  EXPECT_EQ(internal::MonitoredWorkerCount(), 2u);
  // Title, header and the two old workers: the failed one has no row.
  EXPECT_EQ(PrintTable(*pool).size(), 4u);
  // The next step adds the worker.
  pool->ThreadAdaptation();
  EXPECT_EQ(pool->num_threads(), 3);
  EXPECT_TRUE(WaitUntil([&] { return waiting_ran_.load() == 1; }));
  gate_.Open();
}

// ---- Refused real-time starts ----

class RefusedStartTest : public ThreadPoolTest {
 protected:
  void SetUp() override {
    ThreadPoolTest::SetUp();
    QV_SKIP_UNDER_EMULATOR("capabilities and real-time scheduling are the host's under qemu-user");
    qv_test::UseRobustDeathTestStyle();
  }
};

// Searches the joined text of the records, so a piece is enough and the rest of the record may
// vary.
bool HasText(const qv_test::PipeLogCapture& log, const std::string& piece) {
  return log.AllText().find(piece) != std::string::npos;
}

TEST_F(RefusedStartTest, ARefusedWorkerStartIsAReportedFailure) {
  // Runs in a child process, so the dropped rights do not reach later tests. Each check leaves
  // with a number of its own, which tells the parent which one failed; 0 is reached only if the
  // queued task was not run either. _Exit ends the child without running destructors or exit
  // handlers.
  EXPECT_EXIT(
      {
        if (!DropRealTimeRights()) std::_Exit(2);
        std::atomic<int> ran{0};
        {
          std::unique_ptr<ThreadPool> pool = MakePool("refused", 2);
          pool->Schedule([&](std::string&) { ++ran; });
          const Status status = pool->StartWorkers();
          if (status.ok()) std::_Exit(3);
          if (status.message().find("thread create fail!") == std::string::npos) std::_Exit(4);
          if (!HasText(*log_, " thread create fail!")) std::_Exit(5);
          if (pool->num_threads() != 0) std::_Exit(6);
        }
        std::_Exit(ran.load() == 0 ? 0 : 7);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RefusedStartTest, ARefusedAdaptationWorkerIsRolledBack) {
  // The pool starts while the child still has its rights, and only the added worker is refused.
  // The tasks began at 1000 and the step runs at 2000, so the 200 ms limit is met. After the gate
  // opens, destruction drains the queue, and code 8 would mean that the waiting task was lost.
  EXPECT_EXIT(
      {
        FakePipeClock clock(1000);
        Gate gate;
        std::atomic<int> waiting_ran{0};
        {
          std::unique_ptr<ThreadPool> pool = MakePool("rollback", 2);
          if (!pool->StartWorkers().ok()) std::_Exit(2);
          for (int i = 0; i < 2; ++i) pool->Schedule([&](std::string&) { gate.Pass(); });
          if (!gate.WaitHeld(2)) std::_Exit(3);
          pool->Schedule([&](std::string&) { ++waiting_ran; });
          clock.Set(2000);
          // Capabilities are per thread: the step below runs here.
          if (!DropRealTimeRights()) std::_Exit(4);
          pool->ThreadAdaptation();
          if (pool->num_threads() != 2) std::_Exit(5);
          if (!HasText(*log_, " adaption failed to add a worker")) std::_Exit(6);
          if (PrintTable(*pool).size() != 4) std::_Exit(7);
          gate.Open();
        }
        std::_Exit(waiting_ran.load() == 1 ? 0 : 8);
      },
      ::testing::ExitedWithCode(0), "");
}

size_t ProcessThreadCount() {
  // Linux lists one directory per live thread of the process here. The entries "." and ".." are
  // skipped, and 0 is returned when the listing cannot be opened.
  size_t count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// A start that creates one real-time thread of the framework's own.
class RealTimeStart {
 public:
  // Needed because the subjects are deleted through a unique_ptr to this base class.
  virtual ~RealTimeStart() = default;
  // "" when started, else the failure the caller gets back.
  virtual std::string Start() = 0;
  // What Start returns, and the exact error records it writes, when the
  // thread creation is refused.
  virtual std::string RefusedResult() const = 0;
  // The full list in order, since the test compares it with all texts captured.
  virtual std::vector<std::string> RefusedRecords() const = 0;
  virtual bool Running() const = 0;
  // After a successful start: true once the new thread has done its work.
  virtual bool Works() = 0;
};

class TickThreadStart : public RealTimeStart {
 public:
  std::string Start() override {
    const int status = wheel_.Start();
    return status == 0 ? "" : std::to_string(status);
  }
  std::string RefusedResult() const override { return std::to_string(EPERM); }
  std::vector<std::string> RefusedRecords() const override {
    char name[64];
    // The thread's name contains the address of the wheel, so the expected record can only be
    // built from the object that was started.
    std::snprintf(name, sizeof(name), "timer_%p", static_cast<const void*>(&wheel_));
    return {" thread  " + std::string(name) +
            "  create failed!, status =  " + std::to_string(EPERM) + "\n"};
  }
  bool Running() const override { return wheel_.running(); }
  bool Works() override {
    auto task = std::make_shared<TimerTask>();
    task->interval = 2;
    // The count has to reach 1, which shows that the new thread really turns the wheel and calls
    // tasks.
    task->fn = [this] { ++fired_; };
    if (wheel_.AddTask(task) != 0) return false;
    return WaitUntil([this] { return fired_.load() == 1; });
  }

 private:
  std::atomic<int> fired_{0};
  // Declared after the counter and so destroyed before it, which keeps the counter alive for as
  // long as the wheel may still call the task.
  TimingWheel wheel_;
};

class MonitorThreadStart : public RealTimeStart {
 public:
  std::string Start() override {
    // Workers without real-time scheduling: only the monitor's start can be
    // refused. A started pool cannot start again, so each attempt is a new one.
    pool_.reset();
    ThreadOptions options;
    options.thread_policy = "SCHED_OTHER";
    pool_ = std::make_unique<ThreadPool>(options, "monitored", 1);
    const Status status = pool_->StartWorkers();
    return status.ok() ? "" : status.message();
  }
  std::string RefusedResult() const override {
    return "Create monitor thread failed! ret: " + std::to_string(EPERM);
  }
  std::vector<std::string> RefusedRecords() const override {
    return {" ThrCreate failed!\n",
            " Create monitor thread failed! " + std::to_string(EPERM) + "\n"};
  }
  bool Running() const override { return internal::MonitorInited(); }
  bool Works() override {
    // Read before the callback is registered, so that a pass made by an already running monitor is
    // not taken for a new one.
    const uint64_t passes = internal::MonitorPassCount();
    ExceptCbInfo info{};
    // A short period keeps the wait for the next monitor pass short.
    info.period_ms = 10;
    info.timeout_ms = 1000;
    if (RegisterExceptionCb(&info) != 0) return false;
    return WaitUntil([&] { return internal::MonitorPassCount() > passes; });
  }

 private:
  std::unique_ptr<ThreadPool> pool_;
};

struct RefusedRealTimeCase {
  const char* name;
  // A plain function pointer; the lambdas in the cases capture nothing and so convert to it. Each
  // call builds a fresh subject.
  std::unique_ptr<RealTimeStart> (*make)();
};

void PrintTo(const RefusedRealTimeCase& c, std::ostream* out) { *out << c.name; }

class RefusedRealTimeStartTest : public ThreadPoolTest,
                                 public ::testing::WithParamInterface<RefusedRealTimeCase> {
 protected:
  void SetUp() override {
    ThreadPoolTest::SetUp();
    QV_SKIP_UNDER_EMULATOR("capabilities and real-time scheduling are the host's under qemu-user");
    // Leaves one level in the mask, so the captured texts can be compared as a whole with the
    // error records of a refused start.
    SetMask(0x1);
  }
};

TEST_P(RefusedRealTimeStartTest, IsAReportedFailureAndALaterStartWorks) {
  // Taken before the subject exists and compared again after each subject is destroyed, so a
  // thread left over from either start would show.
  const size_t threads_before = ProcessThreadCount();
  std::unique_ptr<RealTimeStart> subject = GetParam().make();
  {
    // The rights are dropped in the test process itself, unlike in the tests that use a child, so
    // they have to be restored before the second start.
    RealTimeRightsDropped no_rights;
    ASSERT_TRUE(no_rights.dropped());
    EXPECT_EQ(subject->Start(), subject->RefusedResult());
    EXPECT_EQ(log_->Texts(), subject->RefusedRecords());
    EXPECT_FALSE(subject->Running());
    ASSERT_TRUE(no_rights.Restore());
  }
  // Destroying the subject after a refused start must work too, even though it has no thread to
  // wait for.
  subject.reset();
  // Joined threads may linger in the listing a moment; a stray one stays.
  EXPECT_TRUE(WaitUntil([&] { return ProcessThreadCount() == threads_before; }))
      << ProcessThreadCount() << " threads, " << threads_before << " before";

  // Cleared so that the check at the end covers only the second subject, from its start to its
  // destruction, which may not write any error.
  log_->Clear();
  subject = GetParam().make();
  EXPECT_EQ(subject->Start(), "");
  EXPECT_TRUE(subject->Running());
  EXPECT_TRUE(subject->Works());
  subject.reset();
  EXPECT_TRUE(log_->Texts().empty());
  EXPECT_TRUE(WaitUntil([&] { return ProcessThreadCount() == threads_before; }));
}

INSTANTIATE_TEST_SUITE_P(
    Threads, RefusedRealTimeStartTest,
    ::testing::Values(
        RefusedRealTimeCase{"TickThread",
                            [] { return std::unique_ptr<RealTimeStart>(new TickThreadStart); }},
        RefusedRealTimeCase{"MonitorThread",
                            [] { return std::unique_ptr<RealTimeStart>(new MonitorThreadStart); }}),
    [](const ::testing::TestParamInfo<RefusedRealTimeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qvpipe
