// Threads: scheduling, join/cancel/exit, listing, binding, the monitor and
// a start refused for lack of real-time rights.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/platform.h"
#include "qv_test/utility_log_capture.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_test_hooks.h"
#include "sdk_fixture.h"

namespace {

using qv_test::UtilityLogCapture;

// Null when the start is refused.
qvivs_sdk_osa_thr_hdl TryStart(qvivs_sdk_osa_thr_entry entry, void* arg, const char* name,
                               int schedType = QVIVS_SDK_THR_SCHED_OTHER, int priority = 0) {
  // Fields not set here stay zero, among them the stack size. A refusal records no test failure,
  // so the churn loops below can call this from their own threads and just go on.
  qvivs_sdk_osa_thr_create_prm_s prm{};
  prm.entry = entry;
  prm.arg = arg;
  prm.schedType = schedType;
  prm.priority = priority;
  std::snprintf(prm.name, sizeof(prm.name), "%s", name);
  qvivs_sdk_osa_thr_hdl h = nullptr;
  return QVIVS_SDK_Osa_ThrCreate(&h, &prm) == 0 ? h : nullptr;
}

class ThrTest : public qvivs_sdk_test::SdkTest {
 protected:
  // For tests that need the thread to exist: a refusal is recorded as a failure, but null still
  // comes back to the caller.
  qvivs_sdk_osa_thr_hdl Start(qvivs_sdk_osa_thr_entry entry, void* arg, const char* name,
                              int schedType = QVIVS_SDK_THR_SCHED_OTHER, int priority = 0) {
    qvivs_sdk_osa_thr_hdl h = TryStart(entry, arg, name, schedType, priority);
    EXPECT_NE(h, nullptr);
    return h;
  }
  // The capture lasts only for this one call, so the result holds this listing's lines and nothing
  // logged before. A null obj lists everything, a handle narrows the listing to that thread.
  static std::vector<std::string> Listing(void* obj) {
    UtilityLogCapture log;
    qvivs_sdk_debug_prm_s prm{};
    prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
    EXPECT_EQ(QVIVS_SDK_Osa_ThrDebug(obj, &prm), 0);
    return log.Texts();
  }
};

// What a started thread reports about itself.
struct Seen {
  std::atomic<int> ready{0};
  // The plain fields need no atomics because the tests read them only after joining the thread,
  // and a join makes its writes visible.
  int policy = -1;
  int priority = -1;
  int tid = 0;
};

void* ReportSched(void* arg) {
  auto* seen = static_cast<Seen*>(arg);
  sched_param param{};
  pthread_getschedparam(pthread_self(), &seen->policy, &param);
  seen->priority = param.sched_priority;
  seen->tid = QVIVS_SDK_Osa_GetTid();
  seen->ready = 1;
  // The 7 comes back through the join, whose log line prints it as returnVal:7.
  return reinterpret_cast<void*>(intptr_t{7});
}

struct SchedCase {
  const char* name;
  int schedType;
  int priorityIn;
  int policy;
  // Negative markers are free to use because real priorities are never negative. The limits
  // themselves are known only at run time.
  int priorityOut;  // -1: the system maximum, -2: the minimum
  // True only for a type the module does not know, where it falls back to SCHED_RR and logs that.
  bool warns;
};

class ThrSched : public ThrTest, public ::testing::WithParamInterface<SchedCase> {};

TEST_P(ThrSched, TypeAndPriorityMapAsTheModuleSays) {
  QV_SKIP_UNDER_EMULATOR("real-time scheduling of threads is the host's, not the target's");
  const SchedCase& c = GetParam();
  int high = sched_get_priority_max(SCHED_RR);
  int low = sched_get_priority_min(SCHED_RR);
  // On Linux the range is 1 to 99, so asking for 200 or -5 must give 99, and asking for 0 must
  // give 1. The SCHED_OTHER case expects 0, the only priority that policy has.
  int expected = c.priorityOut == -1 ? high : (c.priorityOut == -2 ? low : c.priorityOut);
  UtilityLogCapture log;
  Seen seen;
  // Filled here instead of through Start because the creation writes the priority it settled on
  // back into prm, and the test compares that value too.
  qvivs_sdk_osa_thr_create_prm_s prm{};
  prm.entry = ReportSched;
  prm.arg = &seen;
  prm.schedType = c.schedType;
  prm.priority = c.priorityIn;
  std::snprintf(prm.name, sizeof(prm.name), "sched_%s", c.name);
  qvivs_sdk_osa_thr_hdl h = nullptr;
  ASSERT_EQ(QVIVS_SDK_Osa_ThrCreate(&h, &prm), 0);
  EXPECT_EQ(prm.priority, expected);
  ASSERT_EQ(QVIVS_SDK_Osa_ThrJoin(h), 0);
  EXPECT_EQ(seen.policy, c.policy);
  EXPECT_EQ(seen.priority, expected);
  // Compares presence with the expectation, so the cases without a warning also prove that none
  // was logged.
  EXPECT_EQ(
      log.HasLineLike(
          "[qvivs_utils] WARN  (QVIVS_SDK_Osa_ThrCreate|%d): Set sched policy to :SCHED_RR\n"),
      c.warns);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThrSched,
                         ::testing::Values(SchedCase{"other", 1, 50, SCHED_OTHER, 0, false},
                                           SchedCase{"fifo_high", 3, 200, SCHED_FIFO, -1, false},
                                           SchedCase{"rr", 0, 10, SCHED_RR, 10, false},
                                           SchedCase{"rr2_negative", 2, -5, SCHED_RR, -1, false},
                                           SchedCase{"rr_zero", 0, 0, SCHED_RR, -2, false},
                                           SchedCase{"unknown", 7, 10, SCHED_RR, 10, true}),
                         [](const ::testing::TestParamInfo<SchedCase>& info) {
                           // Names each instance after its case, so a failure reads "unknown"
                           // instead of an index. The names must be unique and use only letters,
                           // digits and underscores.
                           return info.param.name;
                         });

TEST_F(ThrTest, JoinReturnsAndLogsTheThreadResult) {
  Seen seen;
  qvivs_sdk_osa_thr_hdl h = Start(ReportSched, &seen, "joined");
  UtilityLogCapture log;
  ASSERT_EQ(QVIVS_SDK_Osa_ThrJoin(h), 0);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] WARN  (QVIVS_SDK_Osa_ThrDelete|%d): join thread pid:%d tid:%d ok "
      "returnVal:7\n"))
      << log.Text();
  EXPECT_FALSE(log.Has("cancel thread"));
}

// Blocks until somebody posts or the thread is cancelled, which gives the tests a thread that
// stays alive for as long as they need it.
void* WaitOnSem(void* sem) {
  QVIVS_SDK_Osa_SemPend(static_cast<qvivs_sdk_osa_sem_hdl>(sem), -1);
  return nullptr;
}

TEST_F(ThrTest, DeleteWithModeOneCancelsABlockedThread) {
  // The counts stay zero, so the semaphore starts empty and the thread's pend has to block.
  qvivs_sdk_osa_sem_create_prm_s sprm{};
  std::snprintf(sprm.name, sizeof(sprm.name), "never_posted");
  qvivs_sdk_osa_sem_hdl sem = nullptr;
  ASSERT_EQ(QVIVS_SDK_Osa_SemCreate(&sem, &sprm), 0);
  qvivs_sdk_osa_thr_hdl h = Start(WaitOnSem, sem, "blocked");
  UtilityLogCapture log;
  // Mode 1 cancels before joining. A plain join would never return here, since nobody posts.
  ASSERT_EQ(QVIVS_SDK_Osa_ThrDelete(h, 1), 0);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] WARN  (QVIVS_SDK_Osa_ThrDelete|%d): cancel thread pid:%d tid:%d ok\n"));
  EXPECT_TRUE(log.Has("join thread pid:"));
  // A delete is refused while a thread waits, so success shows that the cancelled pend took itself
  // off the waiter count.
  EXPECT_EQ(QVIVS_SDK_Osa_SemDelete(sem), 0);
}

struct ExitArg {
  // Points at the creator's variable, since the handle has no value yet when the argument is
  // filled in.
  qvivs_sdk_osa_thr_hdl* self;
};

void* ExitThroughTheModule(void* arg) {
  auto* exitArg = static_cast<ExitArg*>(arg);
  // Ends the thread with 3 and marks it as exited; the test polls for that mark and later finds
  // the 3 in the join line.
  QVIVS_SDK_Osa_ThrExit(*exitArg->self, reinterpret_cast<void*>(intptr_t{3}));
  return nullptr;
}

TEST_F(ThrTest, ThreadThatCalledExitIsJoinedWithoutCancel) {
  qvivs_sdk_osa_thr_hdl h = nullptr;
  ExitArg arg{&h};
  qvivs_sdk_osa_thr_create_prm_s prm{};
  prm.entry = ExitThroughTheModule;
  prm.arg = &arg;
  prm.schedType = QVIVS_SDK_THR_SCHED_OTHER;
  std::snprintf(prm.name, sizeof(prm.name), "exits");
  ASSERT_EQ(QVIVS_SDK_Osa_ThrCreate(&h, &prm), 0);
  while (QVIVS_SDK_Osa_ThrIsExit(h) == 0) sched_yield();
  UtilityLogCapture log;
  // Mode 1 would normally cancel, but the loop above has already seen the exit mark, and with that
  // mark set the module goes straight to the join.
  ASSERT_EQ(QVIVS_SDK_Osa_ThrDelete(h, 1), 0);
  EXPECT_FALSE(log.Has("cancel thread")) << log.Text();
  EXPECT_TRUE(log.Has("ok returnVal:3\n"));
}

// What a thread did with its own handle as its very first action.
struct SelfUse {
  qvivs_sdk_osa_thr_hdl* handle;  // the creator's handle variable
  qvivs_sdk_osa_thr_hdl seen;
  int setPid;
  int incRunCnt;
};

void* UseOwnHandleAtOnce(void* arg) {
  auto* use = static_cast<SelfUse*>(arg);
  // Reads the creator's variable with no waiting of its own, so it depends on the creation having
  // written the handle before this routine starts.
  qvivs_sdk_osa_thr_hdl self = *use->handle;
  use->seen = self;
  use->setPid = QVIVS_SDK_Osa_ThrSetPid(self, QVIVS_SDK_Osa_GetPid());
  use->incRunCnt = QVIVS_SDK_Osa_ThrIncRunCnt(self);
  QVIVS_SDK_Osa_ThrExit(self, reinterpret_cast<void*>(intptr_t{5}));
  return nullptr;
}

// The creation writes the caller's handle before the thread can run: a
// thread reaching for it at once finds it every time.
TEST_F(ThrTest, AThreadFindsItsHandleSetAtItsFirstAction) {
  UtilityLogCapture quiet;
  // Fewer under the emulator, where a thread start costs milliseconds.
  const int creations = qv_test::UnderEmulator() ? 250 : 1000;
  for (int i = 0; i < creations; ++i) {
    // Adds the round's number to a failure message; with up to 1000 rounds the failing one could
    // not be told otherwise.
    SCOPED_TRACE(i);
    qvivs_sdk_osa_thr_hdl h = nullptr;
    // The -9 values stand for calls that never ran, as the checks below accept only 0.
    SelfUse use{&h, nullptr, -9, -9};
    qvivs_sdk_osa_thr_create_prm_s prm{};
    prm.entry = UseOwnHandleAtOnce;
    prm.arg = &use;
    prm.schedType = QVIVS_SDK_THR_SCHED_OTHER;
    std::snprintf(prm.name, sizeof(prm.name), "self_%d", i);
    ASSERT_EQ(QVIVS_SDK_Osa_ThrCreate(&h, &prm), 0);
    ASSERT_NE(h, nullptr);
    qvivs_sdk_osa_thr_hdl created = h;
    ASSERT_EQ(QVIVS_SDK_Osa_ThrJoin(h), 0);
    ASSERT_EQ(use.seen, created);
    ASSERT_EQ(use.setPid, 0);
    ASSERT_EQ(use.incRunCnt, 0);
  }
  EXPECT_FALSE(quiet.Has("ASSERT")) << quiet.Text();
}

void* MarkRan(void* ran) {
  static_cast<std::atomic<int>*>(ran)->store(1);
  return nullptr;
}

// A creation that fails at its last step (the monitor mutex), after the
// system started the thread: the routine never runs, the handle stays null,
// nothing stays listed, and the next creation works.
TEST_F(ThrTest, ACreationFailingAfterTheStartLeavesNothing) {
  std::atomic<int> ran{0};
  qvivs_sdk::FailThrMonitorMutexForTest(1);
  // Deliberately not null and not a real handle: the null check below then proves that the failed
  // creation cleared the variable and did not just leave it alone.
  qvivs_sdk_osa_thr_hdl h = reinterpret_cast<qvivs_sdk_osa_thr_hdl>(1);
  qvivs_sdk_osa_thr_create_prm_s prm{};
  prm.entry = MarkRan;
  prm.arg = &ran;
  prm.schedType = QVIVS_SDK_THR_SCHED_OTHER;
  std::snprintf(prm.name, sizeof(prm.name), "fails_late");
  EXPECT_NE(QVIVS_SDK_Osa_ThrCreate(&h, &prm), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(ran.load(), 0);
  std::string all;
  for (const auto& line : Listing(nullptr)) all += line;
  EXPECT_EQ(all.find("fails_late"), std::string::npos) << all;
  // Two threads belong to the running SDK itself: the thread module's monitor and the thread
  // pool's. A leftover from the failed creation would make it three.
  EXPECT_NE(all.find("Total Thread cnt:2 "), std::string::npos) << all;
  // The seam was used up: the next creation runs its routine.
  qvivs_sdk_osa_thr_hdl next = Start(MarkRan, &ran, "after_failure");
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(QVIVS_SDK_Osa_ThrJoin(next), 0);
  // The same counter was still 0 after the failure, so this 1 can only come from the second
  // thread.
  EXPECT_EQ(ran.load(), 1);
}

void* ReturnAtOnce(void* done) {
  static_cast<std::atomic<int>*>(done)->store(1);
  return nullptr;
}

TEST_F(ThrTest, ThreadThatReturnedWithoutExitIsStillSentACancel) {
  std::atomic<int> done{0};
  qvivs_sdk_osa_thr_hdl h = Start(ReturnAtOnce, &done, "returns");
  while (done.load() == 0) sched_yield();
  // Returning from the routine does not set the exit mark; ThrExit does. The module therefore
  // still treats the thread as running, and the delete below sends a cancel before it joins.
  EXPECT_EQ(QVIVS_SDK_Osa_ThrIsExit(h), 0);
  UtilityLogCapture log;
  ASSERT_EQ(QVIVS_SDK_Osa_ThrDelete(h, 1), 0);
  EXPECT_TRUE(log.Has("cancel thread pid:"));
  EXPECT_TRUE(log.Has("join thread pid:"));
}

TEST_F(ThrTest, ListingShowsTheMonitorAndBothTables) {
  auto lines = Listing(nullptr);
  std::string all;
  for (const auto& l : lines) all += l;
  EXPECT_EQ(lines[1].rfind("[qvivs_utils] svn:644967 build: ", 0), 0u) << lines[1];
  // The thread module's monitor and the thread pool's "TskMonitor".
  EXPECT_NE(all.find("[qvivs_utils] Total Thread cnt:2 cpu_num:" +
                     std::to_string(QVIVS_SDK_Osa_System_GetCpuNum()) + " \n"),
            std::string::npos)
      << all;
  // The monitor runs round-robin at the middle of the real-time range.
  int low = sched_get_priority_min(SCHED_RR);
  int high = sched_get_priority_max(SCHED_RR);
  char cells[32];
  // With a range of 1 to 99 this is 1 + 98 / 2 = 50, printed four wide, so the searched text is "|
  // 50|  SCHED_RR|".
  std::snprintf(cells, sizeof(cells), "|%4d|  SCHED_RR|", low + (high - low) / 2);
  // The bars and padding make this match the whole name cell. The search for the priority cell
  // then starts from this row, so rows above it cannot satisfy it.
  size_t row = all.find("|scheduleThrMonitor                              |");
  ASSERT_NE(row, std::string::npos);
  EXPECT_NE(all.find(cells, row), std::string::npos) << all;
  EXPECT_NE(
      all.find("[qvivs_utils] |    Id|Name                                            |     "
               "     Handel|     Pid|     Tid| Pri|    Policy|    RunCnt|CpuMask   |Consume(ms)\n"),
      std::string::npos);
  EXPECT_NE(all.find("[qvivs_utils] |    Id|          Handel|     Pid|     Tid|  Guard-Size|  "
                     "Stack-size|      Stack-Addr|  Stack-Addr-End|\n"),
            std::string::npos);
  EXPECT_NE(lines.back().find("Osa Debug End:thread"), std::string::npos);
}

// The semaphore listing does not name its objects; the sem module's refused
// stop does, so it shows the monitor's semaphore by name.
TEST_F(ThrTest, MonitorSemaphoreLivesUnderItsNameWhileTheSdkRuns) {
  UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Osa_SemDeInit(), -1);
  // Take the reference back so the fixture's stop runs as usual.
  EXPECT_EQ(QVIVS_SDK_Osa_SemInit(), 0);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Osa_SemDeInit|%d):  res leak,pls check...\n"))
      << log.Text();
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] WARN  (QVIVS_SDK_Osa_SemPrintObjName|%d):  obj name:ThrMonitorExceptSem\n"))
      << log.Text();
}

TEST_F(ThrTest, RunCountAndAttributesShowInTheListing) {
  qvivs_sdk_osa_sem_create_prm_s sprm{};
  qvivs_sdk_osa_sem_hdl sem = nullptr;
  ASSERT_EQ(QVIVS_SDK_Osa_SemCreate(&sem, &sprm), 0);
  // The thread stays blocked in its pend, so it is still listed while the test changes and resets
  // its counter.
  qvivs_sdk_osa_thr_hdl h = Start(WaitOnSem, sem, "counted");
  QVIVS_SDK_Osa_ThrIncRunCnt(h);
  QVIVS_SDK_Osa_ThrIncRunCnt(h);
  EXPECT_STREQ(QVIVS_SDK_Osa_ThrGetName(h), "counted");
  auto lines = Listing(h);
  ASSERT_GE(lines.size(), 9u);
  EXPECT_NE(lines[5].find("|counted"), std::string::npos) << lines[5];
  // The count of 2 comes from the two calls above, right-aligned in a column ten wide. After the
  // reset the same cell must show 0.
  EXPECT_NE(lines[5].find("|SCHED_OTHER|         2|"), std::string::npos) << lines[5];
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_RESET;
  EXPECT_EQ(QVIVS_SDK_Osa_ThrDebug(h, &prm), 0);
  lines = Listing(h);
  EXPECT_NE(lines[5].find("|SCHED_OTHER|         0|"), std::string::npos) << lines[5];
  // The order matters: the post lets the thread return, the join waits for that, and only then is
  // the semaphore free of waiters and can be deleted.
  QVIVS_SDK_Osa_SemPost(sem);
  ASSERT_EQ(QVIVS_SDK_Osa_ThrJoin(h), 0);
  EXPECT_EQ(QVIVS_SDK_Osa_SemDelete(sem), 0);
}

TEST_F(ThrTest, ConfigureWithAnUnknownTidLogsAndReturnsZero) {
  UtilityLogCapture log;
  // In decimal this is 2147483632, the number in the log line. It lies far above the thread ids
  // Linux hands out, so no thread can have it.
  int tid = 0x7ffffff0;
  qvivs_sdk_debug_thr_cfg_s cfg{0, 10};
  // An unknown id still returns 0 and shows only in the log. The race test below relies on this
  // when its target is already gone.
  EXPECT_EQ(QVIVS_SDK_Osa_ThrDebugCfg(&tid, &cfg), 0);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Osa_ThrDebugCfg|%d): tid:2147483632 not found\n"));
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = 9;
  EXPECT_EQ(QVIVS_SDK_Osa_ThrDebug(nullptr, &prm), -1);
}

void* SpinUntil(void* stop) {
  while (static_cast<std::atomic<int>*>(stop)->load() == 0) QVIVS_SDK_Osa_Msleep(1);
  return nullptr;
}

TEST_F(ThrTest, BindingAThreadUpdatesItsCpuMask) {
  if (QVIVS_SDK_Osa_System_GetCpuNum() < 3) GTEST_SKIP() << "fewer than 3 CPUs online";
  std::atomic<int> stop{0};
  qvivs_sdk_osa_thr_hdl h = Start(SpinUntil, &stop, "bound");
  // CPU 2 is bit 2, so the listing must show 0x4.
  ASSERT_EQ(QVIVS_SDK_Osa_ThrBind(h, 2), 0);
  auto lines = Listing(h);
  EXPECT_NE(lines[5].find("|0x4       |"), std::string::npos) << lines[5];
  stop = 1;
  ASSERT_EQ(QVIVS_SDK_Osa_ThrJoin(h), 0);
  UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Osa_SetCpuAffinityByHdl(-1, nullptr), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Osa_SetCpuAffinityByHdl|%d): Set CPU affinity err: -1.\n"));
}

struct TidArg {
  // Zero means not published yet, which works because a real thread id is never 0. The thread
  // writes tid, the test writes stop.
  std::atomic<int> tid{0};
  std::atomic<int> stop{0};
};

void* PublishTidAndWait(void* arg) {
  auto* t = static_cast<TidArg*>(arg);
  t->tid = QVIVS_SDK_Osa_GetTid();
  while (t->stop.load() == 0) QVIVS_SDK_Osa_Msleep(1);
  return nullptr;
}

TEST_F(ThrTest, ConfigureBindsAndSetsPriorityByThreadId) {
  QV_SKIP_UNDER_EMULATOR("thread scheduling and affinity are the host's");
  if (QVIVS_SDK_Osa_System_GetCpuNum() < 3) GTEST_SKIP() << "fewer than 3 CPUs online";
  TidArg arg;
  qvivs_sdk_osa_thr_hdl h = Start(PublishTidAndWait, &arg, "configured");
  while (arg.tid.load() == 0) sched_yield();
  int tid = arg.tid.load();
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_CFG;
  // This command finds its thread by the system's thread id, passed through obj, so the handle
  // argument can be null.
  prm.obj = &tid;
  // The first value picks the change: 1 binds the thread to the CPU in the second value, 0 sets
  // the priority. {1, 1} binds to CPU 1, which is mask 0x2.
  qvivs_sdk_debug_thr_cfg_s cfg{1, 1};
  prm.param = &cfg;
  EXPECT_EQ(QVIVS_SDK_Osa_ThrDebug(nullptr, &prm), 0);
  unsigned mask = 0;
  ASSERT_EQ(QVIVS_SDK_Osa_GetCpuAffinityById(tid, &mask, nullptr), 0);
  EXPECT_EQ(mask, 0x2u);
  EXPECT_NE(Listing(h)[5].find("|0x2       |"), std::string::npos);

  // prm.param still points at cfg, so changing cfg is enough for the next command.
  cfg = {0, 500};  // clamped to the maximum, recorded as asked
  EXPECT_EQ(QVIVS_SDK_Osa_ThrDebug(nullptr, &prm), 0);
  int policy = -1;
  sched_param param{};
  // Asks the system directly by thread id, so the check does not lean on the module's own record.
  // That record keeps the 500 while the thread really runs at the maximum.
  ASSERT_EQ(sched_getparam(tid, &param), 0);
  policy = sched_getscheduler(tid);
  // Setting a priority also changes the policy: the thread was started as SCHED_OTHER, which has
  // no priorities above 0.
  EXPECT_EQ(policy, SCHED_FIFO);
  EXPECT_EQ(param.sched_priority, sched_get_priority_max(SCHED_RR));
  EXPECT_NE(Listing(h)[5].find("| 500|"), std::string::npos);
  arg.stop = 1;
  ASSERT_EQ(QVIVS_SDK_Osa_ThrJoin(h), 0);
}

TEST_F(ThrTest, GetAttributesRecordsTheStack) {
  TidArg arg;
  qvivs_sdk_osa_thr_create_prm_s prm{};
  prm.entry = PublishTidAndWait;
  prm.arg = &arg;
  prm.schedType = QVIVS_SDK_THR_SCHED_OTHER;
  // 256 KiB is 262144 bytes, the lower bound checked against the logged size.
  prm.stackSize = 256 * 1024;
  std::snprintf(prm.name, sizeof(prm.name), "stacked");
  qvivs_sdk_osa_thr_hdl h = nullptr;
  ASSERT_EQ(QVIVS_SDK_Osa_ThrCreate(&h, &prm), 0);
  while (arg.tid.load() == 0) sched_yield();
  UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Osa_ThrSetPid(h, QVIVS_SDK_Osa_GetPid()), 0);
  EXPECT_EQ(QVIVS_SDK_Osa_ThrGetAttributes(h, arg.tid.load()), 0);
  EXPECT_TRUE(log.Has("[qvivs_utils] (QVIVS_SDK_Osa_ThrGetAttributes):stacked pid:"));
  // At least what was asked (a sanitizer may add its own share).
  std::string text = log.Text();
  size_t at = text.find("stack_size:");
  ASSERT_NE(at, std::string::npos) << text;
  // The label "stack_size:" is 11 characters long, so the number starts 11 after its position, and
  // stoul stops at the first character that is not a digit.
  EXPECT_GE(std::stoul(text.substr(at + 11)), 262144ul) << text;
  arg.stop = 1;
  ASSERT_EQ(QVIVS_SDK_Osa_ThrJoin(h), 0);
}

// Threads come and go while the listing walks them (for the tsan build).
TEST_F(ThrTest, ListingsRunWhileThreadsComeAndGo) {
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      // Belongs to one round only, so the join has to finish before the round ends; the thread
      // writes to it.
      std::atomic<int> done{0};
      qvivs_sdk_osa_thr_hdl h = TryStart(ReturnAtOnce, &done, "churn");
      if (h != nullptr) QVIVS_SDK_Osa_ThrJoin(h);
    }
  });
  UtilityLogCapture quiet;
  for (int i = 0; i < 100; ++i) {
    qvivs_sdk_debug_prm_s prm{};
    prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
    QVIVS_SDK_Osa_ThrDebug(nullptr, &prm);
    // The test's own thread was not started through the module, so this lookup should find no
    // match and change nothing while threads enter and leave the table.
    int tid = QVIVS_SDK_Osa_GetTid();
    qvivs_sdk_debug_thr_cfg_s cfg{0, 1};
    QVIVS_SDK_Osa_ThrDebugCfg(&tid, &cfg);
  }
  stop = true;
  churn.join();
  EXPECT_FALSE(quiet.Has("ASSERT"));
}

// Shared by three threads: the target publishes its tid, the test's loop counts finished
// reconfigurations in calls, and the churn thread uses both to time the join.
struct RaceTarget {
  std::atomic<bool> stop{false};
  std::atomic<int> tid{0};
  std::atomic<int> calls{0};
};

void* PublishTidAndEnd(void* arg) {
  static_cast<RaceTarget*>(arg)->tid.store(QVIVS_SDK_Osa_GetTid());
  return nullptr;
}

// Reconfiguring a thread by id while that very thread is joined and freed
// (for the asan and tsan builds): the change must not reach a freed handle.
// The target has ended but is still listed; its deletion starts as soon as a
// reconfiguration has seen it, overlapping the next one.
TEST_F(ThrTest, ReconfigurationRacesTheDeletionOfItsThread) {
  RaceTarget target;
  std::thread churn([&] {
    while (!target.stop.load()) {
      // Cleared before each start, so the wait below ends on the new target's id and not on the
      // previous one's.
      target.tid.store(0);
      qvivs_sdk_osa_thr_hdl h = TryStart(PublishTidAndEnd, &target, "target");
      if (h == nullptr) continue;
      while (!target.stop.load() && target.tid.load() == 0) sched_yield();
      // Read after the id was published. If it is 41, the join starts once calls reaches 42. Both
      // waits also watch stop, because after the last round calls no longer changes.
      int seen = target.calls.load();
      while (!target.stop.load() && target.calls.load() < seen + 1) sched_yield();
      // Runs even when stop ended the waits, so the last target is joined too before the thread
      // leaves its loop.
      QVIVS_SDK_Osa_ThrJoin(h);
    }
  });
  UtilityLogCapture quiet;
  for (int i = 0; i < 3000; ++i) {
    // May be 0 or the id of a thread that was just joined. The call returns 0 in those cases as
    // well, so the expectation holds in every round.
    int tid = target.tid.load();
    qvivs_sdk_debug_thr_cfg_s cfg{1, 0};  // bind to CPU 0
    EXPECT_EQ(QVIVS_SDK_Osa_ThrDebugCfg(&tid, &cfg), 0);
    target.calls.fetch_add(1);
  }
  target.stop = true;
  churn.join();
  EXPECT_FALSE(quiet.Has("ASSERT"));
}

// Without real-time rights the monitor cannot start: the SDK start fails
// and leaves nothing running.
TEST(ThrRefusedStart, SdkStartFailsCleanlyWithoutRealTimeRights) {
  QV_SKIP_UNDER_EMULATOR("the emulator does not enforce real-time rights");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  // Runs in a child process because the dropped rights cannot be regained and would spoil the
  // tests that follow. The exit code tells the failing step: 10 for dropping rights, 11 for the
  // start, 12 for the semaphore.
  auto run = qv_test::RunInChildCapturingUtilityLog([] {
    rlimit none{0, 0};
    // The group has to change before the user, since a process that is no longer root may not
    // change its group. The limit alone would not do either, as root may use real-time scheduling
    // regardless of it.
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      return 10;
    }
    if (QVIVS_SDK_Init() != -1) return 11;
    // Nothing half started: creation is refused as before any start.
    qvivs_sdk_osa_sem_create_prm_s prm{};
    qvivs_sdk_osa_sem_hdl sem = nullptr;
    if (QVIVS_SDK_Osa_SemCreate(&sem, &prm) != -1) return 12;
    return 0;
  });
  EXPECT_EQ(run.exitCode, 0) << run.log;
  // The 1 in brackets is EPERM, the system's refusal of the real-time policy.
  EXPECT_NE(run.log.find("): QVIVS_SDK_Osa_ThrCreate()failed[1] "), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("):  Please make with thread_priority=default\n"), std::string::npos);
  EXPECT_NE(run.log.find("[qvivs_utils] ASSERT (QVIVS_SDK_Init|"), std::string::npos);
  // The mutex module logs its own stop, which shows that the failed start also took down what it
  // had already brought up.
  EXPECT_NE(run.log.find("(QVIVS_SDK_Osa_MutexDeInit):Module Deinited!"), std::string::npos);
  EXPECT_EQ(run.log.find("Make Sure Num of Call"), std::string::npos);
}

}  // namespace
