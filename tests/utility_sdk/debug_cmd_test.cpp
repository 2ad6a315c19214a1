// Debug commands: registration, the command-line entry, the core commands,
// the help text, the layer dispatch and random command lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/platform.h"
#include "qv_test/temp_dir.h"
#include "qv_test/utility_log_capture.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_debug_cmd.h"
#include "qvivs_sdk_osa_system.h"
#include "qvivs_sdk_osa_thr.h"
#include "qvivs_sdk_utils_rbtree.h"
#include "sdk_debug_output.h"
#include "sdk_fixture.h"
#include "sdk_record.h"

namespace {

using qv_test::UtilityLogCapture;

// Runs a command line; argv is built from the words.
int RunLine(std::vector<std::string> words) {
  // The pointers lead into the by-value copies in words, which stay alive and writable for the
  // whole call. An empty word still gives a valid pointer, to its terminator.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(&w[0]);
  return QVIVS_SDK_DebugRt(static_cast<int>(argv.size()), argv.data());
}

// The two handlers return different values, so the result of RunLine tells which one was bound.
int HandlerA(int, char**) { return 11; }
int HandlerB(int, char**) { return 22; }

// Builds a zeroed record and copies the name with snprintf, which cuts it to 31 characters plus
// the terminator. A name that fills all 32 bytes has to be written by hand, as
// NamesMatchOnTheirFirst32Characters does.
qvivs_sdk_debug_cmd_s Cmd(const char* name, qvivs_sdk_debug_cmd_func func) {
  qvivs_sdk_debug_cmd_s cmd{};
  std::snprintf(cmd.name, sizeof(cmd.name), "%s", name);
  cmd.func = func;
  return cmd;
}

// Runs in a child process and without the fixture, so the calls meet an SDK that this test has not
// started.
TEST(DebugCmdStopped, RegistrationNeedsARunningSdk) {
  auto run = qv_test::RunInChildCapturingUtilityLog([] {
    qvivs_sdk_debug_cmd_s cmd = Cmd("early", HandlerA);
    // The exit code is a bit set: 1 means registration was not refused, 2 means unregistration was
    // not refused, 3 means both.
    int ret = QVIVS_SDK_DebugCmdReg(&cmd) == -1 ? 0 : 1;
    ret |= QVIVS_SDK_DebugCmdUnReg("early") == -1 ? 0 : 2;
    return ret;
  });
  EXPECT_EQ(run.exitCode, 0) << run.log;
  // The searches stop at the bar after the function name, so they do not depend on the number that
  // follows it in the log.
  EXPECT_NE(run.log.find("[qvivs_utils] ERROR  (QVIVS_SDK_DebugCmdReg|"), std::string::npos);
  EXPECT_NE(run.log.find("): Call QVIVS_SDK_Init first!\n"), std::string::npos);
  EXPECT_NE(run.log.find("[qvivs_utils] ERROR  (QVIVS_SDK_DebugCmdUnReg|"), std::string::npos);
}

class DebugCmd : public qvivs_sdk_test::SdkTest {
 protected:
  qv_test::TempDir dir_;
  std::string File(const char* name) const { return dir_.path() + "/" + name; }
};

TEST_F(DebugCmd, RegistrationRulesAndTheirTexts) {
  UtilityLogCapture log;
  // A record needs both a name and a handler; either one missing is refused with -1. The "(nil)"
  // expected below is how glibc prints a null pointer.
  qvivs_sdk_debug_cmd_s empty = Cmd("", HandlerA);
  EXPECT_EQ(QVIVS_SDK_DebugCmdReg(&empty), -1);
  EXPECT_TRUE(log.Has("): Invalid cmd: func:0x")) << log.Text();
  qvivs_sdk_debug_cmd_s noFunc = Cmd("nofunc", nullptr);
  EXPECT_EQ(QVIVS_SDK_DebugCmdReg(&noFunc), -1);
  EXPECT_TRUE(log.Has("): Invalid cmd:nofunc func:(nil)\n")) << log.Text();

  // Clearing before each step keeps a text logged earlier from satisfying a later check.
  log.Clear();
  qvivs_sdk_debug_cmd_s mine = Cmd("mine", HandlerA);
  EXPECT_EQ(QVIVS_SDK_DebugCmdReg(&mine), 0);
  EXPECT_TRUE(log.Has("): Reg debug cmd:mine --> func:0x")) << log.Text();
  EXPECT_EQ(RunLine({"mine"}), 11);
  EXPECT_TRUE(log.Has("):  Get cmd:mine func:0x"));

  log.Clear();
  // Repeating the same name and handler succeeds with a warning, while the same name with another
  // handler fails. The first binding survives: the line run afterwards gives 11, not 22.
  EXPECT_EQ(QVIVS_SDK_DebugCmdReg(&mine), 0);
  EXPECT_TRUE(log.Has("):  cmd:mine already bind to func:0x")) << log.Text();
  qvivs_sdk_debug_cmd_s other = Cmd("mine", HandlerB);
  EXPECT_EQ(QVIVS_SDK_DebugCmdReg(&other), -1);
  EXPECT_TRUE(log.Has(" and not same to the reging func: 0x")) << log.Text();
  EXPECT_EQ(RunLine({"mine"}), 11);

  log.Clear();
  EXPECT_EQ(QVIVS_SDK_DebugCmdUnReg("mine"), 0);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_DebugCmdUnReg|%d):  unreg cmd of "
                      "mine!\n"));
  // The first unregistration removed the entry, so the second finds nothing and must fail with its
  // own text.
  EXPECT_EQ(QVIVS_SDK_DebugCmdUnReg("mine"), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_DebugCmdUnReg|%d):  cmd:mine need "
                      "reg before unreg!\n"));
  EXPECT_EQ(QVIVS_SDK_DebugCmdUnReg(""), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_DebugCmdUnReg|%d): Invalid debug name: \n"));
}

// The handler the map holds for a name.
qvivs_sdk_debug_cmd_func BoundHandler(const char* name) {
  // Walks the SDK's own command tree from the first node and compares the keys as C strings; the
  // value of the matching node is the handler itself. Gives null when no key matches.
  auto map = static_cast<qvivs_sdk_utils_rbtree_hdl>(qvivs_sdk::SdkCommandMap());
  for (auto* node = QVIVS_SDK_Utils_RbTreeFirst(map); node != nullptr;
       node = QVIVS_SDK_Utils_RbTreeNext(map, node)) {
    if (std::strcmp(reinterpret_cast<const char*>(node->key), name) == 0) {
      return reinterpret_cast<qvivs_sdk_debug_cmd_func>(node->value);
    }
  }
  return nullptr;
}

TEST_F(DebugCmd, CoreCommandsAreBoundToTheirOwnHandlers) {
  UtilityLogCapture log;
  // "que" again with its own handler: 0 and the "already bind" warning.
  qvivs_sdk_debug_cmd_s same = Cmd("que", BoundHandler("que"));
  // A null handler here would make the next registration fail for lack of a function, and the
  // repeat of a bound command would not be tested.
  ASSERT_NE(same.func, nullptr);
  EXPECT_EQ(QVIVS_SDK_DebugCmdReg(&same), 0);
  EXPECT_TRUE(log.Has("):  cmd:que already bind to func:0x")) << log.Text();
  EXPECT_FALSE(log.Has("not same to the reging func"));
  // With another handler refused, the map keeps the core one.
  log.Clear();
  qvivs_sdk_debug_cmd_s que = Cmd("que", HandlerB);
  EXPECT_EQ(QVIVS_SDK_DebugCmdReg(&que), -1);
  EXPECT_TRUE(log.Has("):  cmd:que already bind to func:0x")) << log.Text();
  // Had HandlerB replaced the core handler, this would return 22.
  EXPECT_EQ(RunLine({"que"}), 0);
}

TEST_F(DebugCmd, NamesMatchOnTheirFirst32Characters) {
  qvivs_sdk_debug_cmd_s full{};
  // Filling the whole field leaves no terminator, so the library has to stop at the field's size
  // when it reads this name.
  std::memset(full.name, 'k', sizeof(full.name));  // 32 characters, no terminator
  full.func = HandlerA;
  ASSERT_EQ(QVIVS_SDK_DebugCmdReg(&full), 0);
  EXPECT_EQ(RunLine({std::string(32, 'k')}), 11);
  // Anything past character 32 is ignored, both when running and when unregistering, but a name of
  // 31 characters is a different name.
  EXPECT_EQ(RunLine({std::string(32, 'k') + "tail"}), 11);
  EXPECT_EQ(RunLine({std::string(31, 'k')}), -1);
  EXPECT_EQ(QVIVS_SDK_DebugCmdUnReg((std::string(32, 'k') + "x").c_str()), 0);
}

TEST_F(DebugCmd, HelpListsTheThirteenCoreCommands) {
  std::string file = File("help.txt");
  {
    UtilityLogCapture log;  // only the help text reaches the file
    EXPECT_EQ(RunLine({"help", file}), 0);
  }
  std::string text = qv_test::ReadFileText(file);
  EXPECT_EQ(text.rfind("please enter(Compiled @ ", 0), 0u) << text;
  EXPECT_NE(text.find(" svn:644967)\n help     [log_file]\n thread   [log_file]            : "
                      "thread   info \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" loglevel <level_value>         : 8(dbg) 4(info) 2(warn) 1(err), used by "
                      "bit or, `-1` print all, `0` print nothing \n"),
            std::string::npos);
  EXPECT_NE(text.find("Suppored cmd list:\n"), std::string::npos);
  std::vector<std::string> names;
  std::istringstream lines(text);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    // Lines other than the numbered entries are skipped. The counter n then demands that the
    // entries run from 0 without gaps; the first prefix is "Cmd_ 0: ", padded to two places.
    if (line.rfind("Cmd_", 0) != 0) continue;
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "Cmd_%2d: ", n++);
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    // Takes what follows the prefix and drops the last character of the line, which is not part of
    // the name. getline has already removed the newline.
    names.push_back(line.substr(std::strlen(prefix), line.size() - std::strlen(prefix) - 1));
  }
  // Sorted so that the check covers the set of names and not the order in which the help prints
  // them.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"arena", "arenapool", "help", "loglevel", "maps",
                                             "mem", "membt", "msgq", "mutex", "que", "sys",
                                             "thread", "threadpool"}));
  // Created with 0666 less the file-creation mask.
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask can only be read by setting another, so it is set to 0 and put back at once. With a
  // mask of 022 the expected mode is 0666 & ~022 = 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(DebugCmd, UnknownWordsWarnPrintTheHelpAndFail) {
  UtilityLogCapture log;
  std::string file = File("unknown.txt");
  EXPECT_EQ(RunLine({"nosuchcmd", file}), -1);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_DebugRt|%d): invalid cmd!\n"));
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_DebugRt):Cmd:\n"));
  // Entries count from 0, so "Cmd_12: " is the thirteenth, and its presence shows that the list
  // got that far.
  EXPECT_NE(qv_test::ReadFileText(file).find("Cmd_12: "), std::string::npos);
  EXPECT_EQ(QVIVS_SDK_DebugRt(0, nullptr), -1);
}

TEST_F(DebugCmd, LogLevelNeedsItsValueAndSetsTheMask) {
  UtilityLogCapture log;
  EXPECT_EQ(RunLine({"loglevel"}), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_DebugCmd_LogLevel|%d): argc[1] must be 2!\n"));
  std::string out = File("stdout.txt");
  {
    qvivs_sdk::StdoutRedirect redirect(out.c_str());
    // 3 is 2 (warnings) plus 1 (errors) in the bits the help text names; 4 (information) stays
    // off.
    EXPECT_EQ(RunLine({"loglevel", "3"}), 0);
  }
  EXPECT_NE(qv_test::ReadFileText(out).find("setloglevel to:0x3\n"), std::string::npos);
  // Errors and warnings pass, information is filtered.
  log.Clear();
  // The first argument is the level: the call at 2 is dropped, and those at 1 and 0 come through
  // in the order they were made.
  QVIVS_SDK_Utils_LogPrint(2, 2, "info line\n");
  QVIVS_SDK_Utils_LogPrint(1, 8, "warn line\n");
  QVIVS_SDK_Utils_LogPrint(0, 1, "error line\n");
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"warn line\n", "error line\n"}));
  // The mask outlives the command, so all its bits are set again for the tests that follow in this
  // process.
  EXPECT_EQ(RunLine({"loglevel", "-1"}), 0);
}

// Kernel thread id published by StayUntilCancelled; 0 means the thread has not run yet.
std::atomic<int> g_tidSeen{0};

// Publishes its id and then loops for good, so a test that starts it must also end it. The last
// return is never reached.
void* StayUntilCancelled(void*) {
  g_tidSeen.store(QVIVS_SDK_Osa_GetTid());
  while (true) {
    usleep(1000);  // a cancellation point
  }
  return nullptr;
}

TEST_F(DebugCmd, ThreadCfgCpuBindsTheListedThread) {
  QV_SKIP_UNDER_EMULATOR("CPU affinity of a kernel thread id");
  if (QVIVS_SDK_Osa_System_GetCpuNum() < 2) GTEST_SKIP() << "one CPU";
  qvivs_sdk_osa_thr_create_prm_s prm{};
  prm.entry = StayUntilCancelled;
  prm.schedType = QVIVS_SDK_THR_SCHED_OTHER;
  std::snprintf(prm.name, sizeof(prm.name), "cfg_target");
  qvivs_sdk_osa_thr_hdl thr = nullptr;
  ASSERT_EQ(QVIVS_SDK_Osa_ThrCreate(&thr, &prm), 0);
  // Polls for at least 20 seconds in steps of a millisecond before giving up.
  for (int i = 0; i < 20000 && g_tidSeen.load() == 0; ++i) usleep(1000);
  // Takes the id and resets the flag, so that a later wait on it cannot end early with the id of
  // this thread.
  int tid = g_tidSeen.exchange(0);
  ASSERT_NE(tid, 0);
  EXPECT_EQ(RunLine({"thread", "cfg", "cpu", std::to_string(tid), "1"}), 0);
  unsigned mask = 0;
  ASSERT_EQ(QVIVS_SDK_Osa_GetCpuAffinityById(tid, &mask, nullptr), 0);
  // The command takes a CPU index, the affinity call gives a bit mask: CPU 1 is 1 << 1 = 2. This
  // is why the test needs two CPUs.
  EXPECT_EQ(mask, 2u);
  UtilityLogCapture log;
  EXPECT_EQ(RunLine({"thread"}), 0);
  std::string all = log.Text();
  size_t row = all.find("|cfg_target ");
  ASSERT_NE(row, std::string::npos);
  // The search is confined to the thread's own row, from its name to the end of the line; the same
  // mask in another thread's row does not count.
  EXPECT_NE(all.substr(row, all.find('\n', row) - row).find("|0x2       |"), std::string::npos)
      << all;
  EXPECT_EQ(QVIVS_SDK_Osa_ThrDelete(thr, 1), 0);
}

TEST_F(DebugCmd, MalformedThreadLinesPrintTheHelpAndFail) {
  std::string out = File("stdout.txt");
  // Takes the help text that these lines print to standard output, so it stays out of the test's
  // own output.
  qvivs_sdk::StdoutRedirect redirect(out.c_str());
  // In turn: an unknown setting, too few words, an unknown second word, and one word too many.
  EXPECT_EQ(RunLine({"thread", "cfg", "foo", "1", "1"}), -1);
  EXPECT_EQ(RunLine({"thread", "cfg", "cpu"}), -1);
  EXPECT_EQ(RunLine({"thread", "x", "cpu", "1", "1"}), -1);
  EXPECT_EQ(RunLine({"thread", "a", "b", "c", "d", "e"}), -1);
}

struct ListingCase {
  const char* word;
  const char* mark;  // in the output file
};

TEST_F(DebugCmd, ListingsGoIntoTheFileWithTheirBanners) {
  static const ListingCase kCases[] = {
      {"thread", "Osa Debug Start:thread"},       {"que", "Osa Debug Start:que"},
      {"msgq", "Osa Debug Start:msgq"},           {"mutex", "Osa Debug Start:mutex"},
      {"threadpool", "Osa Debug End:threadpool"}, {"sys", "Osa Debug Start:sys"},
      {"maps", "Osa Debug Start:maps"},
  };
  for (const ListingCase& c : kCases) {
    // A file per command, so a banner written by one listing cannot stand in for that of another.
    std::string file = File((std::string(c.word) + ".txt").c_str());
    EXPECT_EQ(RunLine({c.word, file}), 0) << c.word;
    EXPECT_NE(qv_test::ReadFileText(file).find(c.mark), std::string::npos) << c.word;
  }
  // Listings without a file go to the log.
  UtilityLogCapture log;
  EXPECT_EQ(RunLine({"arena"}), 0);
  // Expects a count of zero, so no arena may be left alive when this point is reached.
  EXPECT_TRUE(log.Has("[qvivs_utils] Total        0 Cnts,"));
  EXPECT_EQ(RunLine({"arenapool"}), 0);
  EXPECT_TRUE(log.Has("Debug Start:Arena Pool"));
  EXPECT_EQ(RunLine({"mem"}), 0);
  EXPECT_TRUE(log.Has("global"));
}

// Redirection is process-wide: listings from two threads into two files
// each keep to their own file.
TEST_F(DebugCmd, ConcurrentListingsIntoFilesDoNotMix) {
  UtilityLogCapture quiet;  // the log's console sink is not part of this
  std::string queFile = File("que_only.txt");
  std::string helpFile = File("help_only.txt");
  std::thread a([&] {
    for (int i = 0; i < 30; ++i) RunLine({"que", queFile});
  });
  std::thread b([&] {
    for (int i = 0; i < 30; ++i) RunLine({"help", helpFile});
  });
  a.join();
  b.join();
  std::string que = qv_test::ReadFileText(queFile);
  std::string help = qv_test::ReadFileText(helpFile);
  // One heading in this file would mean that a help listing ran while output was directed to the
  // other thread's file.
  EXPECT_EQ(que.find("please enter"), std::string::npos);
  size_t count = 0;
  for (size_t at = help.find("please enter"); at != std::string::npos;
       at = help.find("please enter", at + 1)) {
    ++count;
  }
  // One heading per run: a listing is added to the end of an existing file, and none of the 30 was
  // lost or sent elsewhere.
  EXPECT_EQ(count, 30u);
}

TEST_F(DebugCmd, LayerDispatch) {
  UtilityLogCapture log;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  prm.layer = 1;
  prm.module = 3;
  EXPECT_EQ(QVIVS_SDK_Debug(&prm), 0);
  EXPECT_TRUE(log.Has("Osa Debug Start:que"));
  log.Clear();
  // Module numbers belong to their layer: 3 selects the queues in layer 1 and is refused in layer
  // 2.
  prm.layer = 2;
  prm.module = 3;
  EXPECT_EQ(QVIVS_SDK_Debug(&prm), -1);
  EXPECT_TRUE(log.Has("Invalid Utils module:3"));
  log.Clear();
  prm.layer = 0;
  prm.module = 1;  // the message queues, then the utility layer's module 1 (nothing): 0
  EXPECT_EQ(QVIVS_SDK_Debug(&prm), 0);
  EXPECT_TRUE(log.Has("Osa Debug Start:msgq"));
  log.Clear();
  // The module is still 1 from the step before, yet the system listing must appear.
  prm.layer = 5;
  EXPECT_EQ(QVIVS_SDK_Debug(&prm), 0);
  EXPECT_TRUE(log.Has("Osa Debug Start:sys"));
  for (int layer : {3, 4, 6, -1}) {
    log.Clear();
    prm.layer = layer;
    // An unknown command number must be refused whichever of these layers is named, including -1.
    // The log is cleared each round, so every layer has to write the message itself.
    prm.cmd = 0x2b;
    EXPECT_EQ(QVIVS_SDK_Debug(&prm), -1) << layer;
    EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Debug|%d): Invalid cmd:)x2b\n"));
  }
  EXPECT_EQ(QVIVS_SDK_Debug(nullptr), -1);
}

// Handlers run without the SDK lock: one may register another command.
int g_nestedResult = 0;
int Nested(int, char**) { return 33; }
// Registers a second command from inside a running handler. The result goes into a global because
// the return value is already the result of the command line.
int Registering(int, char**) {
  qvivs_sdk_debug_cmd_s cmd = Cmd("nested", Nested);
  g_nestedResult = QVIVS_SDK_DebugCmdReg(&cmd);
  return 0;
}

TEST_F(DebugCmd, HandlersMayRegisterAndConcurrentRegistrationsInsertOnce) {
  qvivs_sdk_debug_cmd_s reg = Cmd("registering", Registering);
  ASSERT_EQ(QVIVS_SDK_DebugCmdReg(&reg), 0);
  EXPECT_EQ(RunLine({"registering"}), 0);
  EXPECT_EQ(g_nestedResult, 0);
  // Getting 33 back shows that the nested registration took effect, beyond what its stored result
  // says.
  EXPECT_EQ(RunLine({"nested"}), 33);

  UtilityLogCapture quiet;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&ok] {
      // Each thread has its own record but the same name and handler, so those that come late meet
      // the repeat rule and still get 0. Four successes and a single "Reg debug cmd" line together
      // mean one insertion.
      qvivs_sdk_debug_cmd_s cmd = Cmd("racer", HandlerA);
      if (QVIVS_SDK_DebugCmdReg(&cmd) == 0) ok++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(quiet.Count("Reg debug cmd:racer"), 1);
  EXPECT_EQ(QVIVS_SDK_DebugCmdUnReg("racer"), 0);
  // A second failure here shows that the race left just one entry under the name.
  EXPECT_EQ(QVIVS_SDK_DebugCmdUnReg("racer"), -1);
}

// Random command lines (seeded): errors, never a crash. Runs in a child
// process inside its own temporary directory, so every file a line names
// lands there and the log mask or back-trace switch it changes goes with
// the child. Thread ids are those of the child's own threads.
TEST(DebugCmdRandom, RandomLinesGiveResultsNotCrashes) {
  qv_test::TempDir dir;
  unsigned seed = 20261213u;  // fixed: a failure repeats on every run
  std::string dirPath = dir.path();
  auto run = qv_test::RunInChildCapturingUtilityLog([seed, dirPath] {
    // Codes 90 to 93 name the step that failed: directory, SDK start, thread creation, SDK stop.
    if (chdir(dirPath.c_str()) != 0) return 90;
    int devnull = open("/dev/null", O_WRONLY);
    // Listings without a file may print to standard output, and hundreds of them would bury the
    // test's result. If the device cannot be opened, the test goes on without this.
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
    if (QVIVS_SDK_Init() != 0) return 91;
    qvivs_sdk_osa_thr_create_prm_s prm{};
    prm.entry = StayUntilCancelled;
    prm.schedType = QVIVS_SDK_THR_SCHED_OTHER;
    std::snprintf(prm.name, sizeof(prm.name), "random_target");
    qvivs_sdk_osa_thr_hdl own = nullptr;
    if (QVIVS_SDK_Osa_ThrCreate(&own, &prm) != 0) return 92;
    // Wait until the thread knows its id, then pick ids only from our own.
    for (int i = 0; i < 20000 && g_tidSeen.load() == 0; ++i) usleep(1000);
    std::vector<int> tids = {QVIVS_SDK_Osa_GetTid(), g_tidSeen.load()};
    std::mt19937 rng(seed);
    const std::vector<std::string> words = {
        "thread", "que", "msgq",     "mutex", "mem",  "threadpool",  "arena", "arenapool",
        "membt",  "sys", "loglevel", "maps",  "help", "cfg",         "cpu",   "pri",
        "foo",    "x1",  "0",        "-1",    "7",    "99999999999", "out_a", "out_b"};
    // The remainder is used instead of a standard distribution: the engine's sequence is fixed by
    // the standard, a distribution's is not, so the seed gives the same lines with any library.
    // The slight bias does not matter here.
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int line = 0; line < 400; ++line) {
      std::vector<std::string> argv;
      // Gives 0 to 5 words, so empty command lines are tried too.
      size_t argc = pick(6);
      for (size_t i = 0; i < argc; ++i) argv.push_back(words[pick(words.size())]);
      // Random words rarely form a valid configuration line, so about half of the five-word lines
      // are replaced by one. The value lies in -1000..999 and thus also covers negative and far
      // too large CPU numbers and priorities.
      if (argc == 5 && pick(2) == 0) {
        argv = {"thread", "cfg", pick(2) ? "cpu" : "pri", std::to_string(tids[pick(tids.size())]),
                std::to_string(static_cast<int>(pick(2000)) - 1000)};
      }
      // Built anew for each line, since the pointers lead into that line's strings.
      std::vector<char*> ptrs;
      for (auto& w : argv) ptrs.push_back(&w[0]);
      QVIVS_SDK_DebugRt(static_cast<int>(ptrs.size()), ptrs.empty() ? nullptr : ptrs.data());
    }
    // The random lines may have changed the log mask; -1 turns every bit on again so that messages
    // from the shutdown can reach the captured log.
    int back = -1;
    qvivs_sdk_utils_log_ctrl_s ctrl{QVIVS_SDK_LOG_CTRL_SET_MASK, &back};
    QVIVS_SDK_Utils_LogCtrl(&ctrl);
    // The target thread loops for good and has to be ended before the SDK is stopped.
    QVIVS_SDK_Osa_ThrDelete(own, 1);
    return QVIVS_SDK_DeInit() == 0 ? 0 : 93;
  });
  // The seed and the first 4000 characters of the log are printed on failure, enough to repeat the
  // run without flooding the report.
  EXPECT_EQ(run.exitCode, 0) << "seed " << seed << "\n" << run.log.substr(0, 4000);
}

}  // namespace
