// Thread pool of the utility SDK: the monitor task, the debug commands,
// worker start with CPU binding, the queues workers serve, the listing.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/platform.h"
#include "qv_test/utility_log_capture.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_osa_system.h"
#include "qvivs_sdk_utils_thrpool.h"
#include "sdk_fixture.h"

namespace {

using qv_test::UtilityLogCapture;

// Takes thread pools from creation through worker start to the tasks they run, mostly by way of
// debug commands and queues. Record prepares a creation record with a default task and free queue,
// Pool creates the pool, and StartWorkers starts it, which takes effect only while the start
// switch is 1. A test then queues a task record by address, waits for a flag set by the task
// function, and takes the same record back from a free queue. Pools, queues and queue wrappers are
// collected in the fixture, and TearDown deletes pools and queues.
class ThrPoolTest : public qvivs_sdk_test::SdkTest {
 protected:
  void TearDown() override {
    // Pools go before queues, because the workers serve those queues and must be gone before the
    // queues are.
    for (auto pool : pools_) EXPECT_EQ(QVIVS_SDK_Utils_ThrPoolDelete(pool), 0);
    for (auto que : ques_) EXPECT_EQ(QVIVS_SDK_Osa_QueDelete(que), 0);
    // The switch is set with a null pool handle, so it belongs to no single pool; it goes back to
    // 0 here so the next test starts with it off.
    SetSwitch(0);
    qvivs_sdk_test::SdkTest::TearDown();
  }

  // Creates a queue and returns the wrapper a creation record points to. The raw handle is kept as
  // well, because deletion takes the handle and not the wrapper.
  qvivs_sdk_osa_quepri_hdl_s* Que(const std::string& name) {
    qvivs_sdk_osa_que_create_prm_s prm{};
    prm.maxElemCnt = 8;
    std::snprintf(prm.name, sizeof(prm.name), "%s", name.c_str());
    qvivs_sdk_osa_que_hdl que = nullptr;
    EXPECT_EQ(QVIVS_SDK_Osa_QueCreate(&que, &prm), 0);
    ques_.push_back(que);
    // Each wrapper is a heap object of its own, so the returned pointer stays valid when wrappers_
    // grows. Structs stored directly in the vector would move.
    wrappers_.push_back(std::make_unique<qvivs_sdk_osa_quepri_hdl_s>());
    *wrappers_.back() = {que, 0};
    return wrappers_.back().get();
  }

  qvivs_sdk_utils_thrpool_hdl Pool(qvivs_sdk_utils_thrpool_create_s* prm) {
    qvivs_sdk_utils_thrpool_hdl pool = nullptr;
    EXPECT_EQ(QVIVS_SDK_Utils_ThrPoolCreate(&pool, prm), 0);
    // A refused creation leaves nothing to delete, so a null handle stays out of the list TearDown
    // walks.
    if (pool != nullptr) pools_.push_back(pool);
    return pool;
  }

  // Leaves the per-id queue arrays zeroed, so workers use the default pair unless a test fills an
  // entry before calling Pool. The name "half" gives the queues "half_task" and "half_free".
  qvivs_sdk_utils_thrpool_create_s Record(const char* name, int workers) {
    qvivs_sdk_utils_thrpool_create_s prm{};
    std::snprintf(prm.name, sizeof(prm.name), "%s", name);
    prm.workerCnt = workers;
    prm.taskQue = Que(std::string(name) + "_task");
    prm.freeQue = Que(std::string(name) + "_free");
    return prm;
  }

  static int SetSwitch(int value) {
    qvivs_sdk_debug_prm_s prm{};
    prm.cmd = QVIVS_SDK_THRPOOL_DEBUG_CMD_START_SWITCH;
    prm.param = &value;
    return QVIVS_SDK_Utils_ThrPoolDebug(nullptr, &prm);
  }

  // The pool travels in param while the handle argument stays null. With the switch off this still
  // returns 0, so tests call SetSwitch(1) first.
  static int StartWorkers(qvivs_sdk_utils_thrpool_hdl pool) {
    qvivs_sdk_debug_prm_s prm{};
    prm.cmd = QVIVS_SDK_THRPOOL_DEBUG_CMD_START;
    prm.param = pool;
    return QVIVS_SDK_Utils_ThrPoolDebug(nullptr, &prm);
  }

  // Returns the whole text captured so far, not just this listing; clear the log first when older
  // text could satisfy a check.
  static std::string Listing(qvivs_sdk_utils_thrpool_hdl pool, UtilityLogCapture* log) {
    qvivs_sdk_debug_prm_s prm{};
    prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
    EXPECT_EQ(QVIVS_SDK_Utils_ThrPoolDebug(pool, &prm), 0);
    return log->Text();
  }

  std::vector<qvivs_sdk_utils_thrpool_hdl> pools_;
  std::vector<qvivs_sdk_osa_que_hdl> ques_;
  std::vector<std::unique_ptr<qvivs_sdk_osa_quepri_hdl_s>> wrappers_;
};

// The module's start created the monitor task: listed, round-robin.
TEST_F(ThrPoolTest, StartCreatedTheMonitorTaskAndItsSemaphore) {
  QV_SKIP_UNDER_EMULATOR("real-time scheduling of the monitor task");
  UtilityLogCapture log;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  EXPECT_EQ(QVIVS_SDK_Osa_ThrDebug(nullptr, &prm), 0);
  int low = sched_get_priority_min(SCHED_RR);
  int high = sched_get_priority_max(SCHED_RR);
  char cells[32];
  // The expected priority is the middle of the round-robin range. On Linux, with 1 to 99, that is
  // 1 + 98 / 2 = 50, printed as "|  50|  SCHED_RR|".
  std::snprintf(cells, sizeof(cells), "|%4d|  SCHED_RR|", low + (high - low) / 2);
  std::string all = log.Text();
  size_t row = all.find("|TskMonitor                                      |");
  ASSERT_NE(row, std::string::npos) << all;
  // Searching from the row's offset keeps the row of an earlier thread from satisfying the check.
  EXPECT_NE(all.find(cells, row), std::string::npos);
  log.Clear();
  EXPECT_EQ(QVIVS_SDK_Osa_SemDebug(nullptr, &prm), 0);
  // The thread module's monitor semaphore and "exceptSem".
  EXPECT_TRUE(log.Has("Total Sem cnt:2")) << log.Text();
}

// One debug command with its expected return value and log line; %d in a pattern stands for a
// number that may vary.
struct CmdCase {
  int cmd;
  int result;
  const char* line;  // expected line (pattern), null: none in particular
};

TEST_F(ThrPoolTest, DebugCommandsAndTheirTexts) {
  qvivs_sdk_utils_thrpool_create_s rec = Record("dbg", 1);
  qvivs_sdk_utils_thrpool_hdl pool = Pool(&rec);
  ASSERT_NE(pool, nullptr);
  int enable = 1;
  static const CmdCase kCases[] = {
      {0, 0, "[qvivs_utils] ThreadPool cnt:1\n"},
      {1, 0, "[qvivs_utils] WARN  (QVIVS_SDK_Utils_ThrPoolDebugResetObj|%d): FIXME!\n"},
      {2, 0, "[qvivs_utils] (QVIVS_SDK_Utils_ThrPoolDebugPrint):ThreadPool cnt:1\n"},
      {3, -1, "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_ThrPoolDebug|%d): Invalid cmd:0x3\n"},
      {7, -1, "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_ThrPoolDebug|%d): Invalid cmd:0x7\n"},
  };
  for (const CmdCase& c : kCases) {
    // A fresh capture for each case, so a line from the previous command cannot match.
    UtilityLogCapture log;
    qvivs_sdk_debug_prm_s prm{};
    prm.cmd = c.cmd;
    prm.param = &enable;
    EXPECT_EQ(QVIVS_SDK_Utils_ThrPoolDebug(nullptr, &prm), c.result) << c.cmd;
    EXPECT_TRUE(log.HasLineLike(c.line)) << c.cmd << "\n" << log.Text();
  }
  // Reset names its count "ThredPool".
  UtilityLogCapture log;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = 1;
  QVIVS_SDK_Utils_ThrPoolDebug(nullptr, &prm);
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Utils_ThrPoolDebugReset):ThredPool cnt:1\n"));
}

TEST_F(ThrPoolTest, StartCommandNeedsTheSwitchAndAListedPool) {
  qvivs_sdk_utils_thrpool_create_s rec = Record("sw", 1);
  qvivs_sdk_utils_thrpool_hdl pool = Pool(&rec);
  ASSERT_NE(pool, nullptr);
  UtilityLogCapture log;
  // Switch 0 (and any value but 1): nothing starts, 0.
  EXPECT_EQ(StartWorkers(pool), 0);
  SetSwitch(2);
  EXPECT_EQ(StartWorkers(pool), 0);
  // The return value is 0 whether or not workers start, so the log has to show that none did.
  EXPECT_FALSE(log.Has("Thread Entry"));
  SetSwitch(1);
  // A valid address that is no pool. The switch is on by now, so -1 can only come from the pool
  // lookup; with the switch off the command would return 0.
  int notAPool = 0;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_THRPOOL_DEBUG_CMD_START;
  prm.param = &notAPool;
  EXPECT_EQ(QVIVS_SDK_Utils_ThrPoolDebug(nullptr, &prm), -1);
  prm.param = nullptr;
  EXPECT_EQ(QVIVS_SDK_Utils_ThrPoolDebug(nullptr, &prm), -1);
}

// Records which CPUs a worker may run on and the queue it served.
struct Probe {
  std::atomic<int> done{0};
  std::atomic<int> tid{0};
};

// Task function run by a worker. The thread id is stored before done, so whoever sees done set can
// also read tid.
void RecordTid(uintptr_t arg0, uintptr_t) {
  auto* probe = reinterpret_cast<Probe*>(arg0);
  probe->tid.store(QVIVS_SDK_Osa_GetTid());
  probe->done.store(1);
}

// Polls for up to 20 seconds, so a worker that never runs the task fails the test instead of
// hanging it. The last load also accepts a flag set right at the deadline.
bool WaitFor(const std::atomic<int>& flag) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (flag.load() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return flag.load() != 0;
}

struct BindCase {
  int perCpu;  // workers per online CPU
};

class ThrPoolBinding : public ThrPoolTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(ThrPoolBinding, WorkerJIsBoundToCpuJDividedByWorkersPerCpu) {
  QV_SKIP_UNDER_EMULATOR("real-time workers and CPU affinity");
  int cpus = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  // Example: 8 CPUs give 8 workers with perCpu 1 and 16 with perCpu 2. Machines beyond the queue
  // id or worker limit are skipped just below.
  int workers = cpus * GetParam().perCpu;
  if (cpus > 16 || workers > QVIVS_SDK_THRPOOL_MAX_WORKERS) {
    GTEST_SKIP() << cpus << " CPUs: queue ids stop at 15";
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Under a narrower mask, as in a container with a CPU set, binding to some CPUs would fail for
  // reasons outside the pool, so the test skips.
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) != cpus) {
    GTEST_SKIP() << "the process may not run on every online CPU";
  }
  qvivs_sdk_utils_thrpool_create_s rec = Record("bind", workers);
  qvivs_sdk_utils_thrpool_hdl pool = Pool(&rec);
  ASSERT_NE(pool, nullptr);
  SetSwitch(1);
  UtilityLogCapture log;
  ASSERT_EQ(StartWorkers(pool), 0);
  // Every worker had entered its loop when the start returned.
  EXPECT_EQ(log.Count("Thread Entry: tid "), workers) << log.Text();
  EXPECT_FALSE(log.Has("Bind thread to CPU")) << log.Text();
  for (int j = 0; j < workers; ++j) {
    // Integer division groups neighbours: with perCpu 2, workers 0 and 1 go to CPU 0, workers 2
    // and 3 to CPU 1.
    int cpu = j / GetParam().perCpu;
    char entry[64];
    std::snprintf(entry, sizeof(entry), ", bind cpu id 0x%x.\n", static_cast<unsigned>(cpu));
    // At least one and not exactly one, because with perCpu 2 two workers log the same CPU id.
    EXPECT_GE(log.Count(entry), 1) << j;
  }
  // The workers' own CPU masks, as the listing reports them.
  log.Clear();
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  QVIVS_SDK_Osa_ThrDebug(nullptr, &prm);
  for (int j = 0; j < workers; ++j) {
    char name[64];
    // "bind_" and a number padded to 43 make the 48 columns of the name cell, and the closing bar
    // keeps bind_1 from matching bind_10.
    std::snprintf(name, sizeof(name), "|bind_%-43d|", j);
    std::string all = log.Text();
    size_t row = all.find(name);
    ASSERT_NE(row, std::string::npos) << name << "\n" << all;
    char mask[32];
    // One bit per CPU: a worker on CPU 3 shows 0x8. The limit of 16 CPUs above keeps the shift
    // within the unsigned range.
    std::snprintf(mask, sizeof(mask), "|0x%-8x|", 1u << (j / GetParam().perCpu));
    size_t end = all.find('\n', row);
    // Looks only at this worker's own row; another worker's mask elsewhere in the listing must not
    // count.
    EXPECT_NE(all.substr(row, end - row).find(mask), std::string::npos)
        << all.substr(row, end - row);
  }
}

INSTANTIATE_TEST_SUITE_P(Cpus, ThrPoolBinding, ::testing::Values(BindCase{1}, BindCase{2}),
                         [](const ::testing::TestParamInfo<BindCase>& info) {
                           // Gives the two runs the readable suffixes 1PerCpu and 2PerCpu.
                           return std::to_string(info.param.perCpu) + "PerCpu";
                         });

// One worker (fewer workers than CPUs: queue id 0). Its own pair is served
// only when both queues exist; otherwise the default pair.
TEST_F(ThrPoolTest, WorkerServesTheDefaultPairWhenItsQueueIdLacksOne) {
  QV_SKIP_UNDER_EMULATOR("real-time workers");
  qvivs_sdk_utils_thrpool_create_s rec = Record("half", 1);
  rec.taskQueById[0] = Que("half_task0");  // no free queue 0
  qvivs_sdk_utils_thrpool_hdl pool = Pool(&rec);
  ASSERT_NE(pool, nullptr);
  SetSwitch(1);
  ASSERT_EQ(StartWorkers(pool), 0);

  Probe probe;
  qvivs_sdk_utils_thrpool_task_s task{};
  task.func = RecordTid;
  task.arg0 = reinterpret_cast<uintptr_t>(&probe);
  task.algId = 9;
  task.algName = "probe";
  // The queue carries the address of the record, not a copy, so task and probe must outlive the
  // worker's use of them.
  ASSERT_EQ(QVIVS_SDK_Osa_QuePutWithPrio(rec.taskQue, &task, 0, 0), 0);
  ASSERT_TRUE(WaitFor(probe.done));
  void* back = nullptr;
  // done is set from inside the task function, while the worker still holds the record. Only its
  // arrival on the free queue makes the fields below ready to read.
  ASSERT_EQ(
      QVIVS_SDK_Osa_QueGet(static_cast<qvivs_sdk_osa_que_hdl>(rec.freeQue->que), &back, 20000), 0);
  EXPECT_EQ(back, &task);
  // The record came back cleared.
  EXPECT_EQ(task.func, nullptr);
  EXPECT_EQ(task.algName, nullptr);
  EXPECT_EQ(task.algId, 0);
}

TEST_F(ThrPoolTest, WorkerServesItsOwnPairWhenBothExist) {
  QV_SKIP_UNDER_EMULATOR("real-time workers");
  qvivs_sdk_utils_thrpool_create_s rec = Record("own", 1);
  rec.taskQueById[0] = Que("own_task0");
  rec.freeQueById[0] = Que("own_free0");
  qvivs_sdk_utils_thrpool_hdl pool = Pool(&rec);
  ASSERT_NE(pool, nullptr);
  SetSwitch(1);
  ASSERT_EQ(StartWorkers(pool), 0);

  Probe probe;
  qvivs_sdk_utils_thrpool_task_s task{};
  task.func = RecordTid;
  task.arg0 = reinterpret_cast<uintptr_t>(&probe);
  // Goes to queue 0 instead of the default queue, so the probe can only run if the worker serves
  // its own pair.
  ASSERT_EQ(QVIVS_SDK_Osa_QuePutWithPrio(rec.taskQueById[0], &task, 0, 0), 0);
  ASSERT_TRUE(WaitFor(probe.done));
  void* back = nullptr;
  ASSERT_EQ(QVIVS_SDK_Osa_QueGet(static_cast<qvivs_sdk_osa_que_hdl>(rec.freeQueById[0]->que), &back,
                                 20000),
            0);
  EXPECT_EQ(back, &task);
  // A task on the default queue waits: nobody serves it.
  EXPECT_EQ(QVIVS_SDK_Osa_QueGetCount(static_cast<qvivs_sdk_osa_que_hdl>(rec.freeQue->que)), 0);
}

// Handshake between test and worker: the task sets entered, the test sets release.
struct Gate {
  std::atomic<int> entered{0};
  std::atomic<int> release{0};
};

// Keeps the worker inside a task until the test lets go, so the listing can be taken while the
// state is certain to be running.
void WaitAtGate(uintptr_t arg0, uintptr_t) {
  auto* gate = reinterpret_cast<Gate*>(arg0);
  gate->entered.store(1);
  while (gate->release.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(ThrPoolTest, ListingShowsRunningThenWaitingWorkers) {
  QV_SKIP_UNDER_EMULATOR("real-time workers");
  qvivs_sdk_utils_thrpool_create_s rec = Record("lst", 1);
  qvivs_sdk_utils_thrpool_hdl pool = Pool(&rec);
  ASSERT_NE(pool, nullptr);
  SetSwitch(1);
  ASSERT_EQ(StartWorkers(pool), 0);

  UtilityLogCapture log;
  // Taken before any task was queued: an idle worker that has run nothing shows id -1 and the name
  // (null).
  std::string all = Listing(pool, &log);
  EXPECT_NE(
      all.find("[qvivs_utils] |-------------------------------------------------------------"
               "Osa Debug Start:threadPool-----------------------------------------------------"
               "--------|\n"),
      std::string::npos)
      << all;
  EXPECT_NE(all.find("[qvivs_utils] svn:644967 build: "), std::string::npos);
  EXPECT_NE(all.find("[qvivs_utils] | AlgId|AlgName                                         |     "
                     "Pid|     Tid|           State|    StartMs(ms)|      EndMs(ms)|Runcnt\n"),
            std::string::npos);
  EXPECT_NE(all.find("|    -1|(null)                                          |"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("|         waiting|"), std::string::npos);
  EXPECT_NE(
      all.find("Osa Debug End:threadpool-------------------------------------------------------"
               "---------|\n\n\n"),
      std::string::npos);

  Gate gate;
  qvivs_sdk_utils_thrpool_task_s task{};
  task.func = WaitAtGate;
  task.arg0 = reinterpret_cast<uintptr_t>(&gate);
  task.algId = 42;
  task.algName = "gate_alg";
  ASSERT_EQ(QVIVS_SDK_Osa_QuePutWithPrio(rec.taskQue, &task, 0, 0), 0);
  // Listing earlier could still catch the worker waiting. The log is then cleared, because the
  // first listing's text would otherwise remain in the result.
  ASSERT_TRUE(WaitFor(gate.entered));
  log.Clear();
  all = Listing(pool, &log);
  EXPECT_NE(all.find("|    42|gate_alg                                        |"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("|         running|"), std::string::npos);

  gate.release.store(1);
  void* back = nullptr;
  // Setting release does not mean the task is over; the returned record does, so the next listing
  // waits for it.
  ASSERT_EQ(
      QVIVS_SDK_Osa_QueGet(static_cast<qvivs_sdk_osa_que_hdl>(rec.freeQue->que), &back, 20000), 0);
  log.Clear();
  all = Listing(pool, &log);
  EXPECT_NE(all.find("|         waiting|"), std::string::npos) << all;
  // The run count went up: the row ends with "|     1|".
  EXPECT_NE(all.find("|     1|\n"), std::string::npos) << all;
}

TEST_F(ThrPoolTest, CreationChecksItsRecord) {
  UtilityLogCapture log;
  // Each call has one thing wrong: no workers, one worker too many, then a missing free queue with
  // the count valid again. Creation is called directly because Pool expects success.
  qvivs_sdk_utils_thrpool_create_s rec = Record("bad", 0);
  qvivs_sdk_utils_thrpool_hdl pool = nullptr;
  EXPECT_EQ(QVIVS_SDK_Utils_ThrPoolCreate(&pool, &rec), -1);
  rec.workerCnt = QVIVS_SDK_THRPOOL_MAX_WORKERS + 1;
  EXPECT_EQ(QVIVS_SDK_Utils_ThrPoolCreate(&pool, &rec), -1);
  rec.workerCnt = 1;
  rec.freeQue = nullptr;
  EXPECT_EQ(QVIVS_SDK_Utils_ThrPoolCreate(&pool, &rec), -1);
  EXPECT_EQ(pool, nullptr);
  EXPECT_EQ(QVIVS_SDK_Utils_ThrPoolDelete(nullptr), -1);
}

TEST(ThrPoolStopped, CreationBeforeTheSdkStartsIsRefused) {
  // The child makes no start call for the SDK. Its record is otherwise acceptable, with one worker
  // and non-null queue pointers, so the refusal comes from the stopped SDK. The lambda's result
  // becomes the exit code, 0 when creation was refused and pool stayed null.
  auto run = qv_test::RunInChildCapturingUtilityLog([] {
    qvivs_sdk_osa_quepri_hdl_s q{};
    qvivs_sdk_utils_thrpool_create_s rec{};
    rec.workerCnt = 1;
    rec.taskQue = &q;
    rec.freeQue = &q;
    qvivs_sdk_utils_thrpool_hdl pool = nullptr;
    return QVIVS_SDK_Utils_ThrPoolCreate(&pool, &rec) == -1 && pool == nullptr ? 0 : 1;
  });
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_NE(run.log.find("[qvivs_utils] ASSERT (QVIVS_SDK_Utils_ThrPoolCreate|"),
            std::string::npos);
}

}  // namespace
