/*
 * Drives ThreadPool through its public calls and checks what the workers did by three routes: the
 * Workers() snapshots, the framework log and the utility SDK's own thread and semaphore listings.
 * A test typically starts a pool, may hold a task at a Gate to freeze a worker in a known state,
 * and then waits on the completed count with a deadline. Pools share one monitor thread, so a
 * test's pools must be gone before the fixture's TearDown, which expects the monitor to have
 * stopped. Scheduling, affinity and nice settings are made before Start.
 */
#include "threadpool/threadpool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/format_va.h"
#include "qv_test/platform.h"
#include "qv_test/real_time_rights.h"
#include "qv_test/stress.h"
#include "qv_test/utility_log_capture.h"
#include "qv_test/watchdog.h"
#include "qvai_test_fixture.h"
#include "qvivs_sdk_debug.h"
#include "qvivs_sdk_osa_sem.h"
#include "qvivs_sdk_test_hooks.h"
#include "threadpool/threadpool_monitor.h"

namespace qvai {
namespace {

using qvai_test::Gate;
using qvai_test::QvaiTest;
using qvai_test::WaitUntil;

// The kernel's thread id, not a pthread_t: it is what the pool reports for its workers, what /proc
// lists under task and what getpriority accepts.
int32_t WorkerTid() { return static_cast<int32_t>(syscall(SYS_gettid)); }

std::chrono::steady_clock::time_point In(std::chrono::milliseconds delay) {
  return std::chrono::steady_clock::now() + delay;
}

// Something a task holds: its end shows that the task was dropped or done.
struct Token {
  explicit Token(std::atomic<int>* ended) : ended(ended) {}
  ~Token() { ++*ended; }
  std::atomic<int>* ended;
};

// The number of listed threads of that name, and of semaphores, as the
// utility SDK's listings show them.
int ListedThreads(const std::string& name) {
  // Installed before the listing is printed, to catch its output. The bar before and the space
  // after the name make the whole cell match, so a longer name with the same start is not counted.
  qv_test::UtilityLogCapture sdk;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  QVIVS_SDK_Osa_ThrDebug(nullptr, &prm);
  return sdk.Count("|" + name + " ");
}

int ListedSemaphores() {
  qv_test::UtilityLogCapture sdk;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  QVIVS_SDK_Osa_SemDebug(nullptr, &prm);
  const std::string text = sdk.Text();
  const size_t at = text.find("Total Sem cnt:");
  // 14 is the length of "Total Sem cnt:", so the number is read from just behind it; -1 means that
  // the listing had no such line.
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 14);
}

class FrameworkPoolTest : public QvaiTest {
 protected:
  void TearDown() override {
    // Every pool of a test is gone by now: so is the monitor.
    EXPECT_FALSE(threadpool_monitor::MonitorRunning());
    QvaiTest::TearDown();
  }
  // Returns the pool even when Start failed, since a function with a result cannot use ASSERT; the
  // failure is recorded all the same. The workers may not be idle yet on return.
  static std::unique_ptr<ThreadPool> Started(int32_t count) {
    auto pool = std::make_unique<ThreadPool>(count);
    EXPECT_TRUE(pool->Start().ok());
    return pool;
  }
  // True for an empty worker list as well, so it says something only after a successful Start.
  static bool AllIdle(const ThreadPool& pool) {
    for (const ThreadPool::WorkerInfo& info : pool.Workers()) {
      if (info.state != ThreadPool::kWorkerIdle) return false;
    }
    return true;
  }
};

TEST_F(FrameworkPoolTest, ACountOfZeroStartsOneWorker) {
  ThreadPool pool(0);
  EXPECT_EQ(pool.thread_count(), 1);
  ASSERT_TRUE(pool.Start().ok());
  std::mutex mutex;
  std::set<int32_t> tids;
  for (int i = 0; i < 4; ++i) {
    pool.Schedule([&](std::string&) {
      std::lock_guard<std::mutex> lock(mutex);
      tids.insert(WorkerTid());
    });
  }
  ASSERT_TRUE(pool.WaitCompleted(4, In(std::chrono::seconds(30))));
  EXPECT_EQ(tids.size(), 1u);
  EXPECT_EQ(pool.Workers().size(), 1u);
}

TEST_F(FrameworkPoolTest, AWorkerRecordsItsStatesAroundEachTask) {
  auto pool = Started(1);
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(*pool); }));
  ThreadPool::WorkerInfo info = pool->Workers().at(0);
  EXPECT_EQ(info.idle_cnt, 1);
  EXPECT_EQ(info.run_cnt, 0);
  EXPECT_EQ(info.cpu_set, std::set<int32_t>{-1});
  const int32_t tid = info.tid;
  EXPECT_NE(tid, 0);
  EXPECT_TRUE(Logged(" get thr id: 0 success!\n"));
  EXPECT_TRUE(Logged(" pid: " + std::to_string(getpid()) + " tid: " + std::to_string(tid) + "\n"));
  // The monitor's first record comes on its own thread.
  ASSERT_TRUE(
      WaitUntil([&] { return log().AllText().find(" monitor task pid: ") != std::string::npos; }));

  // The monitor's first record has been seen by now, so it cannot land in the exact log comparison
  // at the end.
  log().Clear();
  Gate gate;
  pool->Schedule([&](std::string& name) {
    // The start record is written before the task runs and thus has an empty name; the done record
    // shows the name set here.
    name = "named";
    gate.Pass();
  });
  ASSERT_TRUE(gate.WaitHeld(1));
  info = pool->Workers().at(0);
  EXPECT_EQ(info.state, ThreadPool::kWorkerRunning);
  EXPECT_EQ(info.run_cnt, 1);
  {
    // A finishing worker waits here for the completion lock, done.
    std::lock_guard<std::mutex> hold(pool->completion_mutex());
    // The worker marks itself done and then needs the completion lock held here, so it stops
    // between the two steps: its state is Done while the completed count is still 0.
    gate.Open();
    EXPECT_TRUE(WaitUntil([&] { return pool->Workers().at(0).state == ThreadPool::kWorkerDone; }));
    EXPECT_EQ(pool->completed_count(), 0);
  }
  ASSERT_TRUE(pool->WaitCompleted(1, In(std::chrono::seconds(30))));
  // Waiting for the completion alone is not enough: the worker goes idle, raising idle_cnt from 1
  // to 2, some time after it counts the task.
  ASSERT_TRUE(WaitUntil([&] { return pool->Workers().at(0).idle_cnt == 2; }));
  info = pool->Workers().at(0);
  EXPECT_EQ(info.state, ThreadPool::kWorkerIdle);
  EXPECT_EQ(info.task_name, "named");
  EXPECT_LE(info.start_ms, info.end_ms);
  EXPECT_EQ(log().Texts(), (std::vector<std::string>{" Task name :   process start!\n",
                                                     " Task name :  named process done!\n"}));
}

// Notes each worker's state as its join completes, from the join's own
// record in the utility SDK's log, while the pool is being destroyed.
ThreadPool* g_pool_in_destruction = nullptr;
std::vector<int32_t> g_states_at_join;

// The log callback has no user argument, hence the globals. It runs inside the pool's destructor,
// reads the thread id out of the "join thread" record and looks the worker up while the list still
// exists; other records are passed over.
int NoteStateAtJoin(int, int, const char* format, va_list args) {
  const std::string text = qv_test::FormatVa(format, args);
  int pid = 0;
  int tid = 0;
  const size_t at = text.find("join thread pid:");
  if (g_pool_in_destruction == nullptr || at == std::string::npos ||
      std::sscanf(text.c_str() + at, "join thread pid:%d tid:%d", &pid, &tid) != 2) {
    return 0;
  }
  // The monitor's join, after the last worker's, matches no worker.
  for (const ThreadPool::WorkerInfo& info : g_pool_in_destruction->Workers()) {
    if (info.tid == tid) g_states_at_join.push_back(info.state);
  }
  return 0;
}

TEST_F(FrameworkPoolTest, AJoinedWorkerHasStopped) {
  auto pool = Started(2);
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(*pool); }));
  g_states_at_join.clear();
  // A raw copy is needed because reset() empties the unique_ptr before the destructor runs, so the
  // callback could not reach the pool through it.
  g_pool_in_destruction = pool.get();
  qvivs_sdk_utils_log_reg_s note{&NoteStateAtJoin};
  QVIVS_SDK_Utils_LogRegister(&note);
  pool.reset();
  qvivs_sdk_utils_log_reg_s plain{QVIVS_SDK_Utils_LogWrite2File};
  QVIVS_SDK_Utils_LogRegister(&plain);
  g_pool_in_destruction = nullptr;
  EXPECT_EQ(g_states_at_join,
            (std::vector<int32_t>{ThreadPool::kWorkerStop, ThreadPool::kWorkerStop}));
}

TEST_F(FrameworkPoolTest, WaitingForCompletionEndsAtTheDeadline) {
  auto pool = Started(1);
  Gate gate;
  pool->Schedule([&](std::string&) { gate.Pass(); });
  ASSERT_TRUE(gate.WaitHeld(1));
  // The task is held at the gate, so the count cannot reach 1 within the 20 ms and the wait must
  // give false. FinishWithin puts a limit of its own on the call, in case the deadline is ignored.
  const bool done = qv_test::FinishWithin(std::chrono::seconds(30), "WaitCompleted", [&] {
    return pool->WaitCompleted(1, In(std::chrono::milliseconds(20)));
  });
  EXPECT_FALSE(done);
  gate.Open();
  EXPECT_TRUE(pool->WaitCompleted(1, In(std::chrono::seconds(30))));
  EXPECT_EQ(pool->completed_count(), 1);
}

// A worker's thread entry is a C boundary: a task's exception is logged there
// and the worker serves the next task.
TEST_F(FrameworkPoolTest, ATaskThatThrowsIsLoggedAndItsWorkerGoesOn) {
  auto pool = Started(1);
  SetMask(qvai_test::kErrorOnly);
  std::atomic<int> ran{0};
  pool->Schedule([](std::string& name) {
    name = "thrower";
    throw std::runtime_error("oops");
  });
  pool->Schedule([&](std::string&) { ++ran; });
  // A task that threw counts as completed too, otherwise this wait for 2 would run out.
  ASSERT_TRUE(pool->WaitCompleted(2, In(std::chrono::seconds(30))));
  EXPECT_EQ(ran.load(), 1);
  // The pool's start and its monitor may log beside the task: only the
  // failure lines are compared.
  std::vector<std::string> failures;
  for (const std::string& text : log().Texts()) {
    if (text.find("failed") != std::string::npos) failures.push_back(text);
  }
  EXPECT_EQ(failures, std::vector<std::string>{" Task name :  thrower failed:  oops\n"});
}

TEST_F(FrameworkPoolTest, DestructionDropsQueuedTasksAndLetsTheRunningOneFinish) {
  auto pool = Started(1);
  Gate gate;
  std::atomic<int> ran{0};
  std::atomic<int> ended{0};
  pool->Schedule([&](std::string&) {
    gate.Pass();
    ++ran;
  });
  ASSERT_TRUE(gate.WaitHeld(1));
  for (int i = 0; i < 2; ++i) {
    // The loop's own reference ends with each round, leaving the queued closure as the sole owner;
    // a token thus ends exactly when its task is dropped.
    auto token = std::make_shared<Token>(&ended);
    pool->Schedule([&, token](std::string&) { ++ran; });
  }
  // Destroying the pool blocks until the running task ends, so it needs a thread of its own while
  // this one still holds the gate closed.
  std::thread destroyer([&] { pool.reset(); });
  // Both queued tasks are dropped while the running one is still held.
  EXPECT_TRUE(WaitUntil([&] { return ended.load() == 2; }));
  EXPECT_EQ(ran.load(), 0);
  gate.Open();
  destroyer.join();
  EXPECT_EQ(ran.load(), 1);
}

TEST_F(FrameworkPoolTest, APoolNeverStartedOnlyDropsItsTasks) {
  const int monitors = ListedThreads("TskMonitor");
  std::atomic<int> ran{0};
  std::atomic<int> ended{0};
  {
    ThreadPool pool(3);
    auto token = std::make_shared<Token>(&ended);
    pool.Schedule([&, token](std::string&) { ++ran; });
    // Gives up the test's reference, so that dropping the queued task is what ends the token.
    token.reset();
    EXPECT_TRUE(pool.Workers().empty());
  }
  EXPECT_EQ(ended.load(), 1);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(ListedThreads("TskMonitor"), monitors);
  EXPECT_TRUE(log().Texts().empty());
}

TEST_F(FrameworkPoolTest, ASecondStartIsRefused) {
  auto pool = Started(1);
  const qvpipe::Status again = pool->Start();
  EXPECT_EQ(again.code(), -9);
  EXPECT_EQ(pool->Workers().size(), 1u);
}

TEST_F(FrameworkPoolTest, ThreadNamesArePrefixSlashTidCutToTwenty) {
  struct Case {
    const char* prefix;
    bool named;  // the system takes names of at most 15 characters
  };
  // The third prefix has 15 characters, so the slash alone makes the name too long for the system
  // and it answers ERANGE. Cut to 20, tid 12345 gives "abcdefghijklmno/1234".
  for (const Case& c : {Case{"", true}, Case{"qvai", true}, Case{"abcdefghijklmno", false}}) {
    SCOPED_TRACE(c.prefix);
    log().Clear();
    ThreadPool pool(1);
    pool.set_name_prefix(c.prefix);
    ASSERT_TRUE(pool.Start().ok());
    ASSERT_TRUE(WaitUntil([&] { return AllIdle(pool); }));
    const int32_t tid = pool.Workers().at(0).tid;
    const std::string name = (std::string(c.prefix) + "/" + std::to_string(tid)).substr(0, 20);
    const std::string refusal = " Error :  " + std::string(std::strerror(ERANGE)) +
                                " Failed to set name for thread:  " + name + "\n";
    EXPECT_EQ(Logged(refusal), !c.named) << log().AllText();
    if (!c.named || qv_test::UnderEmulator()) continue;  // the emulator's comm is its own
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string shown;
    std::getline(comm, shown);
    EXPECT_EQ(shown, name);
  }
}

struct PolicyCase {
  const char* policy;
  int sched_policy;
};

TEST_F(FrameworkPoolTest, WorkersRunWithThePoolsSchedulingPolicy) {
  QV_SKIP_UNDER_EMULATOR("real-time scheduling is the host's under qemu-user");
  // With Linux's usual range of 1 to 99 this is 1 + 98 / 2 = 50.
  const int middle = sched_get_priority_min(SCHED_RR) +
                     (sched_get_priority_max(SCHED_RR) - sched_get_priority_min(SCHED_RR)) / 2;
  const PolicyCase cases[] = {
      {"", SCHED_RR},   {"SCHED_RR", SCHED_RR},       {"DEFAULT", SCHED_RR},
      {"RR", SCHED_RR}, {"SCHED_OTHER", SCHED_OTHER}, {"SCHED_FIFO", SCHED_FIFO}};
  for (const PolicyCase& c : cases) {
    ThreadPool pool(1);
    pool.set_sched_policy(c.policy);
    ASSERT_TRUE(pool.Start().ok()) << c.policy;
    int policy = -1;
    sched_param param{};
    // The task writes to locals of this round, so they may be read only after WaitCompleted has
    // returned true.
    pool.Schedule([&](std::string&) { pthread_getschedparam(pthread_self(), &policy, &param); });
    ASSERT_TRUE(pool.WaitCompleted(1, In(std::chrono::seconds(30))));
    EXPECT_EQ(policy, c.sched_policy) << c.policy;
    EXPECT_EQ(param.sched_priority, c.sched_policy == SCHED_OTHER ? 0 : middle) << c.policy;
  }
}

TEST_F(FrameworkPoolTest, WorkersChangeTheirNiceLevel) {
  QV_SKIP_UNDER_EMULATOR("nice levels and capabilities are the host's under qemu-user");
  // Levels change relative to the process's own, which a run under `nice`
  // has raised already.
  const int start_nice = getpriority(PRIO_PROCESS, 0);
  struct Case {
    int32_t level;
    bool drop_rights;
    int expected_change;
    std::string record;
  };
  // Lowering the level needs a privilege: without the rights the change by -3 gives EPERM and the
  // worker goes on at the unchanged level.
  const Case cases[] = {
      {3, false, 3, " Changed the nice priority level by  3\n"},
      {-3, true, 0,
       " Error :  " + std::string(std::strerror(EPERM)) +
           " Could not change the nice priority level by  -3\n"},
  };
  // Started with the rights: the monitor runs before they are dropped.
  auto keeper = Started(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    log().Clear();
    // Drops the rights when constructed, for both rows; the first row takes them back at once. The
    // object lives for one round, so one row's rights do not carry over.
    qv_test::RealTimeRightsDropped no_rights;
    if (!c.drop_rights) {
      ASSERT_TRUE(no_rights.Restore());
    }
    ThreadPool pool(1);
    // Time-sharing workers are needed here: the default round-robin policy could not be started
    // without the rights.
    pool.set_sched_policy("SCHED_OTHER");
    pool.set_nice_level(c.level);
    ASSERT_TRUE(pool.Start().ok());
    // Outside the nice range of -20 to 19, so a task that did not run cannot pass.
    int nice_seen = -100;
    pool.Schedule([&](std::string&) { nice_seen = getpriority(PRIO_PROCESS, WorkerTid()); });
    ASSERT_TRUE(pool.WaitCompleted(1, In(std::chrono::seconds(30))));
    EXPECT_EQ(nice_seen, start_nice + c.expected_change);
    EXPECT_TRUE(Logged(c.record)) << log().AllText();
  }
}

TEST_F(FrameworkPoolTest, WorkersArePinnedToThePoolsProcessors) {
  struct Case {
    std::set<int32_t> cpus;
    std::set<int32_t> recorded;
    std::vector<int> allowed;  // empty: not changed
    std::string record;        // "" for a pinning record with the worker's name
  };
  // The recorded set is what was asked for, even if the system refuses it: 1023, the highest
  // number a cpu_set_t holds, is recorded although pinning fails with EINVAL and the worker runs
  // on.
  std::vector<Case> cases = {
      {{}, {-1}, {}, "-"},
      {{0}, {0}, {0}, " Pinned the thread pool executor to processor  0 .\n"},
      {{1023},
       {1023},
       {},
       " Error :  " + std::string(std::strerror(EINVAL)) +
           " Failed to set processor affinity. Ignore processor affinity setting for now.\n"},
  };
  if (sysconf(_SC_NPROCESSORS_ONLN) >= 2) {
    cases.push_back({{0, 1},
                     {0, 1},
                     {0, 1},
                     " Pinned the thread pool executor to processor  0, processor 1 .\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpus.size());
    log().Clear();
    ThreadPool pool(1);
    pool.set_cpu_set(c.cpus);
    ASSERT_TRUE(pool.Start().ok());
    cpu_set_t mask;
    CPU_ZERO(&mask);
    pool.Schedule(
        [&](std::string&) { pthread_getaffinity_np(pthread_self(), sizeof(mask), &mask); });
    ASSERT_TRUE(pool.WaitCompleted(1, In(std::chrono::seconds(30))));
    const ThreadPool::WorkerInfo info = pool.Workers().at(0);
    EXPECT_EQ(info.cpu_set, c.recorded);
    if (!c.allowed.empty()) {
      EXPECT_EQ(CPU_COUNT(&mask), static_cast<int>(c.allowed.size()));
      for (int cpu : c.allowed) EXPECT_TRUE(CPU_ISSET(cpu, &mask)) << cpu;
      EXPECT_TRUE(Logged(" Thread Name(cpu_set/pid) : /" + std::to_string(info.tid) + "\n"))
          << log().AllText();
    }
    if (c.record != "-") {
      EXPECT_TRUE(Logged(c.record)) << log().AllText();
    }
    if (c.cpus.empty()) {
      EXPECT_EQ(log().AllText().find("processor"), std::string::npos);
    }
  }
}

TEST_F(FrameworkPoolTest, ARefusedWorkerStartIsAFailureAndThePoolStillGoes) {
  std::atomic<int> ran{0};
  auto pool = std::make_unique<ThreadPool>(2);
  pool->Schedule([&](std::string&) { ++ran; });
  // Makes the utility SDK refuse the thread, and is turned off again right after Start so that
  // later pools are not hit.
  qvivs_sdk::FailThrMonitorMutexForTest(1);
  const qvpipe::Status status = pool->Start();
  qvivs_sdk::FailThrMonitorMutexForTest(0);
  EXPECT_EQ(status.code(), -13);
  EXPECT_EQ(status.message(), "thread create fail! ret: -1");
  EXPECT_EQ(log().Texts(), std::vector<std::string>{" thread create fail! -1\n"});
  EXPECT_TRUE(pool->Workers().empty());
  EXPECT_FALSE(threadpool_monitor::MonitorRunning());
  pool.reset();
  EXPECT_EQ(ran.load(), 0);
}

// Starts whose thread the system refuses for want of real-time rights: the
// workers' (round-robin by default) or, with time-sharing workers, the
// monitor's.
TEST_F(FrameworkPoolTest, RealTimeRefusalsAreFailuresAndALaterStartWorks) {
  QV_SKIP_UNDER_EMULATOR("capabilities and real-time scheduling are the host's under qemu-user");
  const std::string eperm = std::to_string(EPERM);
  {
    qv_test::RealTimeRightsDropped no_rights;
    ASSERT_TRUE(no_rights.dropped());
    // The workers are created before the monitor: here they are refused first, so the message is
    // theirs.
    ThreadPool workers_refused(2);
    const qvpipe::Status status = workers_refused.Start();
    EXPECT_EQ(status.message(), "thread create fail! ret: " + eperm);
    EXPECT_TRUE(workers_refused.Workers().empty());

    SetMask(qvai_test::kErrorOnly);  // the worker's records come when they come
    auto monitor_refused = std::make_unique<ThreadPool>(1);
    // Time-sharing workers need no rights, so the start gets as far as the monitor and fails
    // there; the worker already made is kept.
    monitor_refused->set_sched_policy("SCHED_OTHER");
    const qvpipe::Status monitor_status = monitor_refused->Start();
    EXPECT_EQ(monitor_status.code(), -13);
    EXPECT_EQ(monitor_status.message(), "Create monitor thread failed! ret: " + eperm);
    EXPECT_EQ(log().Texts(),
              (std::vector<std::string>{" ThrCreate failed!\n",
                                        " Create monitor thread failed! " + eperm + "\n"}));
    EXPECT_FALSE(threadpool_monitor::MonitorRunning());
    // Its worker did start and serves until the pool goes.
    monitor_refused->Schedule([](std::string&) {});
    EXPECT_TRUE(monitor_refused->WaitCompleted(1, In(std::chrono::seconds(30))));
    monitor_refused.reset();
  }
  // The rights came back at the end of the scope above, and neither failed start keeps the monitor
  // from being made now.
  auto pool = Started(1);
  EXPECT_TRUE(threadpool_monitor::MonitorRunning());
}

TEST_F(FrameworkPoolTest, TheMonitorLivesFromTheFirstStartToTheLastJoin) {
  // The listings cover the whole process, so the test compares against the counts taken before its
  // first pool.
  const int threads = ListedThreads("TskMonitor");
  const int semaphores = ListedSemaphores();
  auto first = Started(2);
  EXPECT_TRUE(Logged(" Create monitor thread ok!\n"));
  EXPECT_EQ(ListedThreads("TskMonitor"), threads + 1);
  EXPECT_EQ(ListedSemaphores(), semaphores + 1);
  auto second = Started(1);
  EXPECT_EQ(ListedThreads("TskMonitor"), threads + 1);
  EXPECT_EQ(ListedSemaphores(), semaphores + 1);
  first.reset();
  EXPECT_TRUE(threadpool_monitor::MonitorRunning());
  EXPECT_FALSE(Logged(" Monitor thread delete ok!\n"));
  second.reset();
  EXPECT_TRUE(Logged(" Monitor thread delete ok!\n"));
  EXPECT_EQ(ListedThreads("TskMonitor"), threads);
  EXPECT_EQ(ListedSemaphores(), semaphores);
  log().Clear();
  // After the last pool ended the monitor, a new first one must create it again.
  auto third = Started(1);
  EXPECT_TRUE(Logged(" Create monitor thread ok!\n"));
  EXPECT_EQ(ListedThreads("TskMonitor"), threads + 1);
}

// Holds the first dataflow-log record written after it is armed (and with it
// the log's writer lock) until released.
class HoldingLogWriter {
 public:
  HoldingLogWriter() {
    qvpipe::LogWriteCallbackInfo info{&HoldingLogWriter::Write, this};
    qvpipe::RegisterLogWriteCallback(&info);
  }
  // Releases before unregistering, so that a thread still held in Write can leave.
  ~HoldingLogWriter() {
    Release();
    qvpipe::UnregisterLogWriteCallback();
  }
  void Arm() { armed_.store(true); }
  bool WaitHolding() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return holding_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  static int Write(void* user, int, const char*, va_list) {
    auto* self = static_cast<HoldingLogWriter*>(user);
    // The exchange lets exactly one record take the armed flag, so other threads' records pass
    // through at once.
    if (!self->armed_.exchange(false)) return 0;
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->holding_ = true;
    self->changed_.notify_all();
    // Waiting gives up mutex_, without which Release could not set the flag. released_ stays true
    // afterwards, so one object holds one record.
    self->changed_.wait(lock, [self] { return self->released_; });
    return 0;
  }

  std::atomic<bool> armed_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
};

TEST_F(FrameworkPoolTest, WorkersCountForTheMonitorFromTheirPoolsStart) {
  auto first = Started(1);
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(*first); }));
  HoldingLogWriter writer;
  writer.Arm();
  // The second pool's worker writes its pinning record before its loop and
  // is held there; its start writes nothing while the monitor runs.
  auto second = std::make_unique<ThreadPool>(1);
  // Pinning is what makes this worker log a record before its loop, and so gives the writer
  // something to hold.
  second->set_cpu_set({0});
  ASSERT_TRUE(second->Start().ok());
  ASSERT_TRUE(writer.WaitHolding());
  // Held before its loop, the worker is still in its start state.
  EXPECT_EQ(second->Workers().at(0).state, ThreadPool::kWorkerStart);
  // Ending the first pool must not take the monitor from the second.
  qv_test::FinishWithin(std::chrono::seconds(30), "ending the first pool", [&] {
    // The second pool's worker has not entered its loop yet; the monitor has to count it from
    // Start, or ending this pool would stop the monitor.
    first.reset();
    return 0;
  });
  EXPECT_TRUE(threadpool_monitor::MonitorRunning());
  // Has to come before the second pool ends, whose destructor joins the held worker.
  writer.Release();
  second.reset();
  EXPECT_FALSE(threadpool_monitor::MonitorRunning());
}

class FrameworkPoolStress : public QvaiTest {};

// Pools started and ended on many threads at once keep the monitor running
// exactly while workers live; the completed counts are read unlocked.
TEST_F(FrameworkPoolStress, PoolsStartAndEndOnEightThreads) {
  SetMask(qvai_test::kErrorOnly);
  const int rounds = qv_test::StressCount(200, 40);
  std::atomic<int> failures{0};
  qv_test::FinishWithin(std::chrono::seconds(600), "pool churn", [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int round = 0; round < rounds; ++round) {
          // Constructed and destroyed in every round, so the eight threads can take the number of
          // live pools down to zero and up again.
          ThreadPool pool(2);
          if (!pool.Start().ok()) ++failures;
          // This pool's own workers are alive here, so the monitor must be running whatever the
          // other threads do.
          if (!threadpool_monitor::MonitorRunning()) ++failures;
          pool.Schedule([](std::string& name) { name = "churn"; });
          while (pool.completed_count() < 1) std::this_thread::yield();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    return 0;
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(threadpool_monitor::MonitorRunning());
  EXPECT_TRUE(log().Texts().empty()) << log().AllText();
}

}  // namespace
}  // namespace qvai
