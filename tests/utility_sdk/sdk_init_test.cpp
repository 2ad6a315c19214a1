// Reference-counted start and stop of the SDK, its fixed module orders,
// the exit-time check, use before start and the plain allocations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/utility_log_capture.h"
#include "qv_test/watchdog.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_debug_cmd.h"
#include "qvivs_sdk_utils_rbtree.h"
#include "sdk_fixture.h"
#include "sdk_record.h"

namespace {

using qv_test::UtilityLogCapture;

// Function names of the lines that end with `suffix`, in print order.
std::vector<std::string> FunctionsOf(const UtilityLogCapture& log, const std::string& suffix,
                                     const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& text : log.Texts()) {
    // The length is tested first because the subtraction on the next line is unsigned and would
    // wrap around for a text shorter than the suffix.
    if (text.size() < suffix.size() ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    // Takes what stands between the first '(' and the ')' after it: "[qvivs_utils]
    // (QVIVS_SDK_Osa_SemInit):Moduel inited!" gives QVIVS_SDK_Osa_SemInit.
    size_t open = text.find('(');
    size_t close = text.find(')', open);
    std::string name = text.substr(open + 1, close - open - 1);
    // rfind with position 0 can match only at the start, so this is a test for the prefix. It
    // keeps modules outside the wanted group out of the order comparison.
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// A failed creation is recorded but does not stop the calling test, so callers check the returned
// handle before they use it.
qvivs_sdk_osa_sem_hdl CreateSem(const char* name) {
  qvivs_sdk_osa_sem_create_prm_s prm{};
  std::snprintf(prm.name, sizeof(prm.name), "%s", name);
  qvivs_sdk_osa_sem_hdl sem = nullptr;
  EXPECT_EQ(QVIVS_SDK_Osa_SemCreate(&sem, &prm), 0);
  return sem;
}

// Two starts bring the count to 2. The first stop lowers it to 1, warns and still returns 0 with
// the SDK running; the second really stops the modules. A third stop has nothing to release: it
// warns, returns 0 and must not stop any module again.
TEST(SdkInit, CountsReferencesAndWarnsOnSurplusDeInit) {
  UtilityLogCapture log;
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Init):Module refCnt:2\n"));

  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_DeInit|%d): pModule->refCnt:1\n"));
  // Still running: objects can be created.
  qvivs_sdk_osa_sem_hdl sem = CreateSem("still_running");
  ASSERT_NE(sem, nullptr);
  EXPECT_EQ(QVIVS_SDK_Osa_SemDelete(sem), 0);

  // Clearing the capture before a step ties the lines found afterwards to that step alone.
  // Otherwise a line from an earlier call could satisfy the check.
  log.Clear();
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Osa_MutexDeInit):Module Deinited!\n"));

  log.Clear();
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_DeInit|%d): Call Num of QVIVS_SDK_DeInit > "
                      "QVIVS_SDK_DeInit\n"));
  EXPECT_EQ(log.Count("Module Deinited!"), 0);
}

TEST(SdkInit, FirstStartLogsVersionAndRestartsAfterFullStop) {
  // The capture is new in each round, so the second round passes only if the start after a full
  // stop logs its lines again and not just the first start of the process.
  for (int round = 0; round < 2; ++round) {
    UtilityLogCapture log;
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Init):Moduel inited!\n"));
    EXPECT_TRUE(log.Has("[qvivs_utils] (QVIVS_SDK_Init):Version:644967 Compiled at: "));
    EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Osa_Init): Init Done !!!\n"));
    qvivs_sdk_osa_sem_hdl sem = CreateSem("round");
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(QVIVS_SDK_Osa_SemDelete(sem), 0);
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
}

// The stop order is not the start order reversed. Threads stop first, ahead of the semaphores and
// queues, and the mutex module, which started first, stops last. Anyone changing either sequence
// must update the matching list here.
TEST(SdkInit, OsaModulesStartAndStopInTheirFixedOrders) {
  UtilityLogCapture log;
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  const std::vector<std::string> startOrder = {
      "QVIVS_SDK_Osa_MutexInit", "QVIVS_SDK_Osa_MsgQInit",   "QVIVS_SDK_Osa_MbxInit",
      "QVIVS_SDK_Osa_SemInit",   "QVIVS_SDK_Osa_ThrInit",    "QVIVS_SDK_Osa_TskInit",
      "QVIVS_SDK_Osa_QueInit",   "QVIVS_SDK_Osa_QuePriInit", "QVIVS_SDK_Osa_TimeInit"};
  EXPECT_EQ(FunctionsOf(log, "):Moduel inited!\n", "QVIVS_SDK_Osa_"), startOrder);
  // The memory module starts before all of them.
  std::string all = log.Text();
  size_t memStart = all.find("(QVIVS_SDK_Utils_Mem_Init): Module mem inited");
  ASSERT_NE(memStart, std::string::npos);
  // A missing mutex line would make find return npos and let this comparison pass. The comparison
  // with startOrder above already covers that case.
  EXPECT_LT(memStart, all.find("(QVIVS_SDK_Osa_MutexInit):Moduel inited!"));

  log.Clear();
  ASSERT_EQ(QVIVS_SDK_DeInit(), 0);
  const std::vector<std::string> stopOrder = {
      "QVIVS_SDK_Osa_ThrDeInit", "QVIVS_SDK_Osa_TskDeInit",    "QVIVS_SDK_Osa_SemDeInit",
      "QVIVS_SDK_Osa_QueDeInit", "QVIVS_SDK_Osa_QuePriDeInit", "QVIVS_SDK_Osa_MsgQDeInit",
      "QVIVS_SDK_Osa_MbxDeInit", "QVIVS_SDK_Osa_TimeDeInit",   "QVIVS_SDK_Osa_MutexDeInit"};
  EXPECT_EQ(FunctionsOf(log, "):Module Deinited!\n", "QVIVS_SDK_Osa_"), stopOrder);
  // ... and stops after all of them, as the last step.
  all = log.Text();
  size_t memStop = all.find("(QVIVS_SDK_Utils_Mem_DeInit):Module Mem Deinited!");
  ASSERT_NE(memStop, std::string::npos);
  EXPECT_GT(memStop, all.find("(QVIVS_SDK_Osa_MutexDeInit):Module Deinited!"));
  // The search starts behind the memory module's own line, since that line itself contains
  // "Deinited!" and would otherwise be found.
  EXPECT_EQ(all.find("Deinited!",
                     memStop + std::strlen("(QVIVS_SDK_Utils_Mem_DeInit):Module Mem Deinited!")),
            std::string::npos);
}

// A refused module stop fails the SDK stop with the step's call text, and
// the SDK record stays consistent: a later start works and balances.
TEST(SdkInit, LeakedSemaphoreFailsTheStopAndALaterStartRecovers) {
  UtilityLogCapture log;
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  qvivs_sdk_osa_sem_hdl leaked = CreateSem("leaky_sem");
  ASSERT_NE(leaked, nullptr);

  // The semaphore module's refusal travels upward: QVIVS_SDK_Osa_DeInit logs the failed module
  // call, QVIVS_SDK_DeInit logs the failed layer call, and the caller gets -1. The lines checked
  // below follow that path and also name the leaked object.
  EXPECT_EQ(QVIVS_SDK_DeInit(), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Osa_SemDeInit|%d):  res leak,pls check...\n"));
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] WARN  (QVIVS_SDK_Osa_SemPrintObjName|%d):  obj name:leaky_sem\n"));
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Osa_DeInit|%d): QVIVS_SDK_Osa_SemDeInit() return error! "
      "code:-1\n"));
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_DeInit|%d): QVIVS_SDK_Osa_DeInit() return error! "
      "code:-1\n"));

  // The "core_mutex" is gone; the next start must not use it.
  log.Clear();
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Init):Moduel inited!\n"));
  // Creating, locking and deleting a new mutex shows that the restart brought up a working mutex
  // module, beyond having logged that it did.
  qvivs_sdk_osa_mutex_create_prm_s mprm{};
  std::snprintf(mprm.name, sizeof(mprm.name), "after_recovery");
  mprm.lockCount = 1;
  qvivs_sdk_osa_mutex_hdl mutex = nullptr;
  ASSERT_EQ(QVIVS_SDK_Osa_MutexCreate(&mutex, &mprm), 0);
  EXPECT_EQ(QVIVS_SDK_Osa_MutexLock(mutex), 0);
  EXPECT_EQ(QVIVS_SDK_Osa_MutexUnlock(mutex), 0);
  EXPECT_EQ(QVIVS_SDK_Osa_MutexDelete(mutex), 0);
  // The handle from the first run is deleted in the second. The refused stop must therefore have
  // left the semaphore intact, and with it gone the next stop finds no leak.
  EXPECT_EQ(QVIVS_SDK_Osa_SemDelete(leaked), 0);

  log.Clear();
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  // Every module really stopped: the counts were balanced.
  // (The thread pool, Arena and ArenaPool keep a reference value and log
  // no count line when they stop.)
  EXPECT_EQ(log.Count("):pModule->refCnt:") + 3, log.Count("Deinited!"));
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Osa_SemDeInit):Module Deinited!\n"));
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Osa_MutexDeInit):Module Deinited!\n"));
  // Only the monitor thread's cancel and join warnings; no count left above 0.
  EXPECT_EQ(log.Count("WARN"), log.Count("WARN  (QVIVS_SDK_Osa_ThrDelete|")) << log.Text();
  EXPECT_FALSE(log.Has("refCnt:1")) << log.Text();
}

// The same through the queue module, with the queue's own texts.
TEST(SdkInit, LeakedQueueFailsTheStopAndALaterStartRecovers) {
  // The queue module comes after the semaphores in the stop order, so the refusal arises at a
  // different step than in the semaphore test. The restart must again give a usable module.
  UtilityLogCapture log;
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  qvivs_sdk_osa_que_create_prm_s prm{};
  prm.maxElemCnt = 4;
  std::snprintf(prm.name, sizeof(prm.name), "leaky_que");
  qvivs_sdk_osa_que_hdl leaked = nullptr;
  ASSERT_EQ(QVIVS_SDK_Osa_QueCreate(&leaked, &prm), 0);

  EXPECT_EQ(QVIVS_SDK_DeInit(), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Osa_QueDeInit|%d):  res leak,pls check...\n"));
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] WARN  (QVIVS_SDK_Osa_QuePrintObjName|%d):  obj name:leaky_que\n"));
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Osa_DeInit|%d): QVIVS_SDK_Osa_QueDeInit() return error! "
      "code:-1\n"));

  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  qvivs_sdk_osa_que_hdl fresh = nullptr;
  std::snprintf(prm.name, sizeof(prm.name), "fresh_que");
  ASSERT_EQ(QVIVS_SDK_Osa_QueCreate(&fresh, &prm), 0);
  void* out = nullptr;
  // The queue carries the pointer itself and not a copy of what it points to, so the address put
  // in must be the one that comes out.
  EXPECT_EQ(QVIVS_SDK_Osa_QuePut(fresh, &prm, 0), 0);
  EXPECT_EQ(QVIVS_SDK_Osa_QueGet(fresh, &out, 0), 0);
  EXPECT_EQ(out, &prm);
  EXPECT_EQ(QVIVS_SDK_Osa_QueDelete(fresh), 0);
  // The leaked queue has to go before the last stop, which would otherwise be refused for the same
  // reason as the first.
  EXPECT_EQ(QVIVS_SDK_Osa_QueDelete(leaked), 0);
  log.Clear();
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Osa_QueDeInit):Module Deinited!\n"));
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Osa_ThrDeInit):Module Deinited!\n"));
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Osa_MutexDeInit):Module Deinited!\n"));
  EXPECT_FALSE(log.Has("refCnt:1")) << log.Text();
}

// The command map is a red-black tree that lives while the SDK runs.
TEST(SdkInit, CommandMapIsATreeOfTheRunningSdk) {
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  auto map = static_cast<qvivs_sdk_utils_rbtree_hdl>(qvivs_sdk::SdkCommandMap());
  ASSERT_NE(map, nullptr);
  EXPECT_NE(qvivs_sdk::SdkLock(), nullptr);
  // Keys are words compared signed; a probe entry goes in and out again.
  static const char kProbe[] = "probe";
  // The key is the address of kProbe cast to a word, not its letters. Insert and search must
  // therefore use the same array, and being static it keeps one address.
  ASSERT_EQ(QVIVS_SDK_Utils_RbTreeInsert(map, reinterpret_cast<qvivs_sdk_rbtree_word>(kProbe), 1),
            0);
  qvivs_sdk_utils_rbtree_node_s* node =
      QVIVS_SDK_Utils_RbTreeSearch(map, reinterpret_cast<qvivs_sdk_rbtree_word>(kProbe));
  ASSERT_NE(node, nullptr);
  // Takes the probe out again, so the SDK stops with the map as the test found it.
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeDeleteNode(map, node), 0);
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  // Both accessors answer null once the SDK has stopped. A pointer fetched while it was running
  // must not be kept past the last stop.
  EXPECT_EQ(qvivs_sdk::SdkCommandMap(), nullptr);
  EXPECT_EQ(qvivs_sdk::SdkLock(), nullptr);
}

// An Init racing with the last DeInit gets a running SDK or starts it anew.
TEST(SdkInit, InitRacingWithTheLastDeInitAlwaysGetsARunningSdk) {
  // Failures on the worker threads are gathered in an atomic counter and checked once both threads
  // have joined.
  std::atomic<int> failures{0};
  auto worker = [&failures](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      // From here to its DeInit the thread holds a reference of its own. The semaphore calls in
      // between must work even if the other thread drops its reference at that moment, and whether
      // this Init found the SDK running or had to start it.
      if (QVIVS_SDK_Init() != 0) failures++;
      qvivs_sdk_osa_sem_create_prm_s prm{};
      std::snprintf(prm.name, sizeof(prm.name), "race");
      qvivs_sdk_osa_sem_hdl sem = nullptr;
      if (QVIVS_SDK_Osa_SemCreate(&sem, &prm) != 0 || sem == nullptr) {
        failures++;
      } else if (QVIVS_SDK_Osa_SemDelete(sem) != 0) {
        failures++;
      }
      if (QVIVS_SDK_DeInit() != 0) failures++;
    }
  };
  UtilityLogCapture quiet;
  std::thread a(worker, 150);
  std::thread b(worker, 150);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(quiet.Has("ASSERT"));
  // Balanced: nothing left running.
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  EXPECT_TRUE(quiet.Has("Call Num of QVIVS_SDK_DeInit > QVIVS_SDK_DeInit"));
}

// Discards standard output while it lives: command lines echo their words
// and the help there.
class DiscardedStdout {
 public:
  DiscardedStdout() : saved_(dup(STDOUT_FILENO)) {
    // Text already buffered belongs to the real output, so it is written out before the descriptor
    // is redirected.
    std::fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      // dup2 makes descriptor 1 itself point at /dev/null, which also catches writes that bypass
      // this stream. The extra descriptor is then no longer needed. If the open failed, standard
      // output stays as it was.
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  ~DiscardedStdout() {
    // Flushes while the descriptor still points at /dev/null. After the switch back, buffered
    // command output would land on the real output.
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  // A copy would hold the same saved descriptor and restore and close it a second time.
  DiscardedStdout(const DiscardedStdout&) = delete;
  DiscardedStdout& operator=(const DiscardedStdout&) = delete;

 private:
  // A duplicate of the original standard output, owned by this object and closed in the
  // destructor; -1 if dup failed, in which case nothing is restored.
  int saved_;
};

// Has no work to do: the stress test registers and unregisters this command but does not issue it,
// so just the changes to the command map take part in the race.
int RaceCommand(int, char**) { return 0; }

// Debug commands may run on any thread: one racing the final stop runs on
// the live SDK (map, "core_mutex", the modules its listing walks) or is
// refused, never on what the stop frees (asan, tsan). Each stop prints the
// memory table with the C library's statistics, which AddressSanitizer
// gathers by reading the process's whole memory map: 200 stops make a
// stress test.
TEST(SdkInitStress, DebugCommandsRacingTheFinalStopRunOrAreRefused) {
  UtilityLogCapture quiet;
  DiscardedStdout discard;
  // Listings off: only errors and fatal-check records reach the capture.
  int mask = 0x1;
  // ctrl keeps the address of mask, not its value. Changing mask and passing the same ctrl again
  // is therefore enough to set another mask later on.
  qvivs_sdk_utils_log_ctrl_s ctrl{QVIVS_SDK_LOG_CTRL_SET_MASK, &mask};
  QVIVS_SDK_Utils_LogCtrl(&ctrl);
  std::atomic<bool> stop{false};
  std::atomic<int> commands{0};
  std::thread issuer([&] {
    // Module listings, the command map's miss path, and the heavier thread
    // and memory listings now and then.
    const char* words[] = {"que", "mutex", "msgq",        "threadpool", "thread",
                           "que", "mutex", "no_such_cmd", "threadpool", "mem"};
    // The words are taken in turn by i % kWords, so ten rounds run the whole list, which holds
    // "que" and "mutex" twice and "mem" once.
    constexpr size_t kWords = sizeof(words) / sizeof(words[0]);
    qvivs_sdk_debug_cmd_s own{};
    std::snprintf(own.name, sizeof(own.name), "race_cmd");
    own.func = RaceCommand;
    for (size_t i = 0; !stop.load(); ++i) {
      char* argv[] = {const_cast<char*>(words[i % kWords])};
      // The result is ignored on purpose: depending on the moment, the command runs or is refused,
      // and both are allowed.
      QVIVS_SDK_DebugRt(1, argv);
      // Unregisters only what was registered. While the SDK is stopped the registration may be
      // refused, and then there is no entry to take out.
      if (QVIVS_SDK_DebugCmdReg(&own) == 0) QVIVS_SDK_DebugCmdUnReg("race_cmd");
      commands.fetch_add(1);
    }
  });
  // A command on freed parts may as well hang as crash.
  const int failures = qv_test::FinishWithin(std::chrono::seconds(60), "starts and stops", [&] {
    int failed = 0;
    for (int i = 0; i < 200; ++i) {
      if (QVIVS_SDK_Init() != 0) ++failed;
      if (QVIVS_SDK_DeInit() != 0) ++failed;
    }
    stop = true;
    issuer.join();
    return failed;
  });
  // The mask outlasts this test, since the call names no capture or owner. Widening it again lets
  // later tests find the information and warning lines they look for.
  mask = 0xF;
  QVIVS_SDK_Utils_LogCtrl(&ctrl);
  EXPECT_EQ(failures, 0);
  // Proves that the issuer ran at least one round; without it the test could pass with no race
  // having taken place.
  EXPECT_GT(commands.load(), 0);
  EXPECT_FALSE(quiet.Has("ASSERT")) << quiet.Text();
}

// The check runs when the process exits, so each variant needs a child process, whose log is read
// afterwards. The lambda's result becomes the exit code; 0 for the unbalanced child shows that the
// warning does not change it.
TEST(SdkExitCheck, WarnsOnlyWhenTheProcessExitsStillReferenced) {
  auto unbalanced = qv_test::RunInChildCapturingUtilityLog([] { return QVIVS_SDK_Init(); });
  EXPECT_EQ(unbalanced.exitCode, 0);
  EXPECT_NE(unbalanced.log.find("[qvivs_utils] WARN  (QVIVS_SDK_Init_Counter|"), std::string::npos)
      << unbalanced.log;
  EXPECT_NE(unbalanced.log.find("): Make Sure Num of Call QVIVS_SDK_Init == QVIVS_SDK_DeInit to "
                                "release all mem!\n"),
            std::string::npos);

  // Two starts and two stops, with the results OR-ed together, so a single failing call makes the
  // exit code nonzero.
  auto balanced = qv_test::RunInChildCapturingUtilityLog([] {
    int ret = QVIVS_SDK_Init();
    ret |= QVIVS_SDK_Init();
    ret |= QVIVS_SDK_DeInit();
    ret |= QVIVS_SDK_DeInit();
    return ret;
  });
  EXPECT_EQ(balanced.exitCode, 0);
  EXPECT_EQ(balanced.log.find("Make Sure Num of Call"), std::string::npos) << balanced.log;
}

// One row per object kind. The function name is the one expected in the child's log lines, and
// create runs in that child.
struct BeforeInitCase {
  const char* name;
  const char* function;
  int (*create)();  // 0 when the creation failed cleanly
};

// 0 when `create` fails cleanly: -1 and the handle cleared.
template <typename Hdl, typename Create, typename Prm>
int CreateRefused(Create create, Prm* prm) {
  // The handle starts as a non-null dummy, so a creation that fails without touching it is told
  // apart from one that clears it. Callers name Hdl explicitly, as it appears in no parameter; the
  // other two types are deduced.
  Hdl h = reinterpret_cast<Hdl>(1);
  return create(&h, prm) == -1 && h == nullptr ? 0 : 1;
}

int CreateMutexBeforeInit() {
  qvivs_sdk_osa_mutex_create_prm_s prm{};
  return CreateRefused<qvivs_sdk_osa_mutex_hdl>(QVIVS_SDK_Osa_MutexCreate, &prm);
}

int CreateSemBeforeInit() {
  qvivs_sdk_osa_sem_create_prm_s prm{};
  return CreateRefused<qvivs_sdk_osa_sem_hdl>(QVIVS_SDK_Osa_SemCreate, &prm);
}

class CreateBeforeInit : public ::testing::TestWithParam<BeforeInitCase> {};

// The creation runs in a child that has not called QVIVS_SDK_Init, and its 0 or 1 comes back as
// the exit code. Exit code 0 also shows that the fatal check records its line and returns, since
// the creation still had to report -1.
TEST_P(CreateBeforeInit, WarnsRecordsTheFatalCheckAndFails) {
  const BeforeInitCase& c = GetParam();
  auto run = qv_test::RunInChildCapturingUtilityLog(c.create);
  EXPECT_EQ(run.exitCode, 0) << run.log;
  std::string func = c.function;
  // The opening bracket and the bar enclose the name, so a longer function name that merely
  // contains it does not match.
  EXPECT_NE(run.log.find("[qvivs_utils] WARN  (" + func + "|"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("):  Call QVIVS_SDK_Init First And QVIVS_SDK_Deinit when destroy!!\n"),
            std::string::npos);
  EXPECT_NE(run.log.find("[qvivs_utils] ASSERT (" + func + "|"), std::string::npos);
  EXPECT_NE(run.log.find(")\r\n"), std::string::npos);
}

int CreateQueBeforeInit() {
  qvivs_sdk_osa_que_create_prm_s prm{};
  // The capacity is set so that a queue of zero elements is not a second possible reason for the
  // refusal.
  prm.maxElemCnt = 1;
  return CreateRefused<qvivs_sdk_osa_que_hdl>(QVIVS_SDK_Osa_QueCreate, &prm);
}

int CreateMsgQBeforeInit() {
  // The message queue takes the same parameter type as the plain queue, so it is filled in the
  // same way.
  qvivs_sdk_osa_que_create_prm_s prm{};
  prm.maxElemCnt = 1;
  return CreateRefused<qvivs_sdk_osa_msgq_hdl>(QVIVS_SDK_Osa_MsgQCreate, &prm);
}

// Gives the thread parameters an entry that is not null. It does not run here, because the
// creation is expected to fail.
void* Nothing(void*) { return nullptr; }

int CreateThrBeforeInit() {
  qvivs_sdk_osa_thr_create_prm_s prm{};
  prm.entry = Nothing;
  return CreateRefused<qvivs_sdk_osa_thr_hdl>(QVIVS_SDK_Osa_ThrCreate, &prm);
}

int CreateTreeBeforeInit() {
  qvivs_sdk_utils_rbtree_create_s prm{};
  return CreateRefused<qvivs_sdk_utils_rbtree_hdl>(QVIVS_SDK_Utils_RbTreeCreate, &prm);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, CreateBeforeInit,
    ::testing::Values(BeforeInitCase{"mutex", "QVIVS_SDK_Osa_MutexCreate", CreateMutexBeforeInit},
                      BeforeInitCase{"sem", "QVIVS_SDK_Osa_SemCreate", CreateSemBeforeInit},
                      BeforeInitCase{"que", "QVIVS_SDK_Osa_QueCreate", CreateQueBeforeInit},
                      BeforeInitCase{"msgq", "QVIVS_SDK_Osa_MsgQCreate", CreateMsgQBeforeInit},
                      BeforeInitCase{"thr", "QVIVS_SDK_Osa_ThrCreate", CreateThrBeforeInit},
                      BeforeInitCase{"tree", "QVIVS_SDK_Utils_RbTreeCreate", CreateTreeBeforeInit}),
    [](const ::testing::TestParamInfo<BeforeInitCase>& info) { return info.param.name; });

class OsaDebug : public qvivs_sdk_test::SdkTest {};

// Both groups return 0, so the log is the only sign that a number is unknown. The numbers with a
// listing have gaps: 2 and 7 to 10 lie between known ones, while 12 and -1 lie outside the range.
// Clearing the log in each round keeps one number's message from counting for the next.
TEST_F(OsaDebug, UnknownModuleNumbersAreLoggedAndReturnZero) {
  UtilityLogCapture log;
  for (int module : {2, 7, 8, 9, 10, 12, -1}) {
    qvivs_sdk_debug_prm_s prm{};
    prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
    prm.module = module;
    log.Clear();
    EXPECT_EQ(QVIVS_SDK_Osa_Debug(&prm), 0);
    EXPECT_TRUE(
        log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Osa_Debug|%d): Invalid Osa Module:" +
                        std::to_string(module) + "\n"))
        << module;
  }
  for (int module : {0, 1, 3, 4, 5, 6, 11}) {
    qvivs_sdk_debug_prm_s prm{};
    prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
    prm.module = module;
    log.Clear();
    EXPECT_EQ(QVIVS_SDK_Osa_Debug(&prm), 0);
    EXPECT_FALSE(log.Has("Invalid Osa Module")) << module;
  }
}

TEST_F(OsaDebug, ModuleZeroListsEveryModuleInItsOrder) {
  UtilityLogCapture log;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  prm.module = 0;
  EXPECT_EQ(QVIVS_SDK_Osa_Debug(&prm), 0);
  std::string all = log.Text();
  // Each mark is looked up by its first occurrence, which must lie behind that of the mark before
  // it. This checks the order of the listings without fixing the text between them.
  size_t last = 0;
  for (const char* mark : {"Osa Debug Start:thread", "Total Sem cnt:", "Osa Debug Start:msgq",
                           "Osa Debug Start:mutex", "Osa Debug Start:que", "Osa Debug End:que",
                           "ThreadPool cnt:", "Osa Debug Start:threadPool"}) {
    size_t at = all.find(mark);
    ASSERT_NE(at, std::string::npos) << mark;
    EXPECT_GT(at, last) << mark;
    last = at;
  }
  // The thread-pool listing closes the whole output.
  std::vector<std::string> lines = log.Texts();
  // back() on an empty vector is undefined, so the test stops here if nothing was logged.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("Osa Debug End:threadpool"), std::string::npos) << lines.back();
}

// No SDK is started in these allocation tests: the plain allocations and their log lines have to
// work without it.
TEST(PlainAlloc, RefusesZeroSizesWithTheirMessages) {
  UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_MemAlloc(0), nullptr);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_MemAlloc|%d): Invalid Size:0\n"));
  EXPECT_EQ(QVIVS_SDK_MemCalloc(0), nullptr);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_MemCalloc|%d): unsupported size :0\n"));
}

TEST(PlainAlloc, CallocZeroFillsAndFreeOfNullIsAFatalCheck) {
  UtilityLogCapture log;
  auto* block = static_cast<unsigned char*>(QVIVS_SDK_MemCalloc(257));
  ASSERT_NE(block, nullptr);
  // Stops at the first byte that is not zero, so a bad block gives one failure and not up to 257.
  for (int i = 0; i < 257; ++i) ASSERT_EQ(block[i], 0) << i;
  QVIVS_SDK_MemFree(block);
  EXPECT_FALSE(log.Has("ASSERT"));
  // Freeing null is logged as a fatal check, unlike free() in the C library, which ignores it. The
  // call still returns, as the next line has to run.
  QVIVS_SDK_MemFree(nullptr);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ASSERT (QVIVS_SDK_MemFree|%d)\r\n"));
}

TEST(PlainAlloc, HeapFailureIsLoggedAndGivesNull) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator stops the process on an impossible allocation";
#endif
  UtilityLogCapture log;
  // No heap can supply this many bytes, so the allocation fails for certain. Staying 4096 below
  // SIZE_MAX leaves room for a small addition to the size without wrapping round to a tiny request
  // that would succeed.
  EXPECT_EQ(QVIVS_SDK_MemAlloc(SIZE_MAX - 4096), nullptr);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_MemAlloc|%d): malloc failed!\n"));
  EXPECT_EQ(QVIVS_SDK_MemCalloc(SIZE_MAX - 4096), nullptr);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_MemCalloc|%d): malloc failed!\n"));
}

}  // namespace
