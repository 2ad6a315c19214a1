// The utility module set: start and stop orders, the utility layer's debug
// dispatch, the module shells, the console and the Arena listings.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "qv_test/temp_dir.h"
#include "qv_test/utility_log_capture.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_modules.h"
#include "qvivs_sdk_utils_thrpool.h"
#include "sdk_debug_output.h"
#include "sdk_fixture.h"
#include "utils_arena.h"

namespace {

using qv_test::UtilityLogCapture;

// Function names of the lines that contain `marker`, in print order.
std::vector<std::string> FunctionsWith(const UtilityLogCapture& log, const std::string& marker) {
  std::vector<std::string> names;
  for (const auto& text : log.Texts()) {
    if (text.find(marker) == std::string::npos) continue;
    // The name lies between the first "(" and the next "|" or ")", so both "(Name):" and
    // "(Name|123):" give "Name". A line without "(" comes back whole, since npos + 1 wraps to 0.
    size_t open = text.find('(');
    size_t close = text.find_first_of("|)", open);
    names.push_back(text.substr(open + 1, close - open - 1));
  }
  return names;
}

TEST(UtilsModuleSet, StartsAndStopsEveryModuleInItsOrder) {
  UtilityLogCapture log;
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  // The shells log their first start; the thread pool its monitor.
  std::vector<std::string> started = FunctionsWith(log, "):Moduel inited!\n");
  std::vector<std::string> utils;
  for (const auto& name : started) {
    // rfind with position 0 matches only at the start of the name, which makes it a prefix test.
    // It keeps the utility modules and leaves out other layers that print the same words.
    if (name.rfind("QVIVS_SDK_Utils_", 0) == 0) utils.push_back(name);
  }
  // The thread pool is not in this list because it prints "Create monitor!" instead. Its place
  // between BitBuf and RbTree is checked below by text position.
  EXPECT_EQ(utils,
            (std::vector<std::string>{"QVIVS_SDK_Utils_BitBufInit", "QVIVS_SDK_Utils_RbTreeInit",
                                      "QVIVS_SDK_Utils_Vpp_Init", "QVIVS_SDK_Utils_RingBuffer_Init",
                                      "QVIVS_SDK_Utils_Vio_Init"}));
  std::string all = log.Text();
  size_t pool = all.find("(QVIVS_SDK_Utils_ThrPoolInit):Create monitor!\n");
  ASSERT_NE(pool, std::string::npos);
  // A text that is not found gives npos, the largest value, so this comparison also fails when the
  // BitBuf line is missing.
  EXPECT_GT(pool, all.find("(QVIVS_SDK_Utils_BitBufInit):Moduel inited!"));
  EXPECT_LT(pool, all.find("(QVIVS_SDK_Utils_RbTreeInit):Moduel inited!"));
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Utils_Init): Init Done !!!\n"));

  log.Clear();
  ASSERT_EQ(QVIVS_SDK_DeInit(), 0);
  std::vector<std::string> stopped;
  for (const auto& name : FunctionsWith(log, "Deinited!\n")) {
    // The memory module carries the same prefix but stops at the very end, outside the utility
    // set, so it is left out.
    if (name.rfind("QVIVS_SDK_Utils_", 0) == 0 && name != "QVIVS_SDK_Utils_Mem_DeInit") {
      stopped.push_back(name);
    }
  }
  // The log module has no shell lines; it stops between RingBuffer and Vio.
  EXPECT_EQ(stopped, (std::vector<std::string>{
                         "QVIVS_SDK_Utils_BitBufDeInit", "QVIVS_SDK_Utils_ThrPoolDeInit",
                         "QVIVS_SDK_Utils_RbTreeDeInit", "QVIVS_SDK_Utils_VppDeInit",
                         "QVIVS_SDK_Utils_RingBufferDeInit", "QVIVS_SDK_Utils_VioDeInit",
                         "QVIVS_SDK_Utils_Arena_DeInit", "QVIVS_SDK_Utils_ArenaPool_DeInit"}));
}

// Creates a queue of four elements and returns the record a thread pool takes its queues by. The
// raw handle also goes out through `que`, because the caller deletes the queue with it. A failed
// creation is reported with EXPECT, as gtest's ASSERT macros cannot be used in a function that
// returns a value.
qvivs_sdk_osa_quepri_hdl_s MakeQue(const char* name, qvivs_sdk_osa_que_hdl* que) {
  qvivs_sdk_osa_que_create_prm_s prm{};
  prm.maxElemCnt = 4;
  std::snprintf(prm.name, sizeof(prm.name), "%s", name);
  EXPECT_EQ(QVIVS_SDK_Osa_QueCreate(que, &prm), 0);
  // Read only after the create call, which fills in the handle.
  return {*que, 0};
}

// A pool left listed refuses the thread pool's stop: the set stops there
// with the step's call text, the modules after it keep running, and the
// next start and stop balance every count.
TEST(UtilsModuleSet, RefusedStopEndsTheSetStopWithItsCallText) {
  UtilityLogCapture log;
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  qvivs_sdk_osa_que_hdl taskQ = nullptr;
  qvivs_sdk_osa_que_hdl freeQ = nullptr;
  qvivs_sdk_osa_quepri_hdl_s task = MakeQue("left_task", &taskQ);
  qvivs_sdk_osa_quepri_hdl_s free = MakeQue("left_free", &freeQ);
  qvivs_sdk_utils_thrpool_create_s prm{};
  std::snprintf(prm.name, sizeof(prm.name), "left_pool");
  prm.workerCnt = 1;
  // The pool is given the addresses of these two locals, which live until the end of the test and
  // so outlast the pool.
  prm.taskQue = &task;
  prm.freeQue = &free;
  qvivs_sdk_utils_thrpool_hdl pool = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_ThrPoolCreate(&pool, &prm), 0);

  log.Clear();
  // The refusal is reported at three levels: the pool names what is left, the utility stop names
  // the step that failed, and the SDK stop names the utility stop. The lines below check each of
  // them.
  EXPECT_EQ(QVIVS_SDK_DeInit(), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_ThrPoolDeInit|%d):  Thread pool leak, "
                      "pls check...\n"));
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] WARN  (QVIVS_SDK_Utils_ThrPool_PrintObjName|%d):  obj name:left_pool\n"));
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_DeInit|%d): QVIVS_SDK_Utils_ThrPoolDeInit() return "
      "error! code:-1\n"));
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_DeInit|%d): QVIVS_SDK_Utils_DeInit() return error! "
      "code:-1\n"));
  // BitBuf comes before the thread pool in the stop order and RbTree after it, so one has stopped
  // and the other was never reached.
  EXPECT_TRUE(log.Has("(QVIVS_SDK_Utils_BitBufDeInit):Module Deinited!"));
  EXPECT_FALSE(log.Has("(QVIVS_SDK_Utils_RbTreeDeInit)"));

  // The modules that did stop are started again, so that the pool can be deleted and a full stop
  // can follow.
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  // The pool goes first, since it was created on the two queues deleted after it.
  EXPECT_EQ(QVIVS_SDK_Utils_ThrPoolDelete(pool), 0);
  EXPECT_EQ(QVIVS_SDK_Osa_QueDelete(taskQ), 0);
  EXPECT_EQ(QVIVS_SDK_Osa_QueDelete(freeQ), 0);
  log.Clear();
  ASSERT_EQ(QVIVS_SDK_DeInit(), 0);
  EXPECT_TRUE(log.Has("(QVIVS_SDK_Utils_ThrPoolDeInit):Module Deinited!"));
  EXPECT_TRUE(log.Has("(QVIVS_SDK_Utils_RbTreeDeInit):Module Deinited!"));
  EXPECT_TRUE(log.Has("(QVIVS_SDK_Utils_ArenaPool_DeInit):Module Deinited!"));
  // A shell module whose count was left one too high would warn with this text instead of
  // stopping.
  EXPECT_FALSE(log.Has("refCnt:1")) << log.Text();
}

class UtilsDebug : public qvivs_sdk_test::SdkTest {};

struct UtilsModuleCase {
  int module;
  int result;
  const char* mark;  // a line the module prints, or null for none
};

// Each row sends one module number through the dispatcher and looks for a text that only the
// chosen module's listing is expected to print. Numbers without a listing must return -1 and be
// named in the error line.
TEST_F(UtilsDebug, DispatchesByModuleNumber) {
  static const UtilsModuleCase kCases[] = {
      {1, 0, nullptr},
      {2, 0, "(QVIVS_SDK_Utils_BitBufDebugPrint):BitBuf cnt:0\n"},
      {5, 0, "Osa Debug Start:threadPool"},
      {6, 0, "(QVIVS_SDK_Utils_RbTreeDebug|"},
      {8, 0, "[qvivs_utils] Total        0 Cnts,"},
      {9, 0, "[qvivs_utils] cnt:0\n"},
      {3, -1, "Invalid Utils module:3\n"},
      {7, -1, "Invalid Utils module:7\n"},
      {10, -1, "Invalid Utils module:10\n"},
      {-1, -1, "Invalid Utils module:-1\n"},
  };
  for (const UtilsModuleCase& c : kCases) {
    // A new capture for each row, so a line from an earlier module cannot satisfy a later check.
    UtilityLogCapture log;
    qvivs_sdk_debug_prm_s prm{};
    prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
    prm.module = c.module;
    // Modules 8 and 9 have their own command numbers for a listing, so the common print command is
    // replaced for them.
    if (c.module == 8) prm.cmd = 3;
    if (c.module == 9) prm.cmd = 0;
    EXPECT_EQ(QVIVS_SDK_Utils_Debug(&prm), c.result) << c.module;
    if (c.mark == nullptr) {
      EXPECT_TRUE(log.Texts().empty()) << log.Text();
    } else {
      EXPECT_TRUE(log.Has(c.mark)) << c.module << "\n" << log.Text();
    }
  }
}

TEST_F(UtilsDebug, ModuleZeroListsBitBufPoolMemoryAndTreeInOrder) {
  UtilityLogCapture log;
  int what = 0;
  // The zeroed record leaves module at 0, the number that asks for all the listings.
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  prm.param = &what;
  prm.paramSize = 4;
  EXPECT_EQ(QVIVS_SDK_Utils_Debug(&prm), 0);
  std::string all = log.Text();
  size_t last = 0;
  for (const char* mark :
       {"BitBuf cnt:", "Osa Debug Start:threadPool", "global", "(QVIVS_SDK_Utils_RbTreeDebug|"}) {
    // Each search begins where the last mark was found, so a mark that appears only earlier gives
    // npos and fails: this checks the order as well as the presence.
    size_t at = all.find(mark, last);
    ASSERT_NE(at, std::string::npos) << mark << "\n" << all;
    last = at;
  }
}

TEST_F(UtilsDebug, BitBufCommandsPrintTheirCountsAndAlwaysReturnZero) {
  struct Case {
    int cmd;
    const char* line;
  };
  // Command 9 stands for an unknown command: it prints an error line, yet the call still returns 0
  // like the others.
  static const Case kCases[] = {
      {0, "[qvivs_utils] Total framBuf Obj cnt:0\n"},
      {1, "[qvivs_utils] (QVIVS_SDK_Utils_BitBufDebugReset):BitBuf cnt:0\n"},
      {2, "[qvivs_utils] (QVIVS_SDK_Utils_BitBufDebugPrint):BitBuf cnt:0\n"},
      {9, "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_BitBufDebug|%d): Invalid cmd:0x9\n"},
  };
  int enable = 1;
  for (const Case& c : kCases) {
    UtilityLogCapture log;
    qvivs_sdk_debug_prm_s prm{};
    prm.cmd = c.cmd;
    prm.param = &enable;
    EXPECT_EQ(QVIVS_SDK_Utils_BitBufDebug(nullptr, &prm), 0) << c.cmd;
    // Checked with ASSERT because the next line reads element 0, which must exist.
    ASSERT_EQ(log.Texts().size(), 1u) << log.Text();
    EXPECT_TRUE(UtilityLogCapture::MatchesLike(log.Texts()[0], c.line)) << log.Text();
  }
}

// A second start only counts; its stop warns and the module keeps running.
struct ShellCase {
  // Also used as the last part of the test name, so it must be unique in the list and hold only
  // letters, digits or underscores.
  const char* name;
  int (*start)();
  int (*stop)();
  // The function name as it appears in the log, which for some modules is spelled differently
  // between start and stop, as in Vpp_Init and VppDeInit.
  const char* startFunc;
  const char* stopFunc;
};

class ShellModules : public qvivs_sdk_test::SdkParamTest<ShellCase> {};

TEST_P(ShellModules, SecondStartCountsAndItsStopKeepsTheModule) {
  const ShellCase& c = GetParam();
  UtilityLogCapture log;
  ASSERT_EQ(c.start(), 0);
  // The count is 2 because the module is already running when the test body begins; this start
  // only adds a reference.
  EXPECT_TRUE(log.HasLine(std::string("[qvivs_utils] (") + c.startFunc + "):Module refCnt:2\n"))
      << log.Text();
  log.Clear();
  EXPECT_EQ(c.stop(), 0);
  // The warning shows the count after the decrement: 2 becomes 1, so one user is left and the
  // module must not stop.
  EXPECT_TRUE(log.HasLineLike(std::string("[qvivs_utils] WARN  (") + c.stopFunc +
                              "|%d): pModule->refCnt:1\n"))
      << log.Text();
  EXPECT_FALSE(log.Has("Deinited!"));
}

INSTANTIATE_TEST_SUITE_P(
    Utils, ShellModules,
    ::testing::Values(ShellCase{"BitBuf", QVIVS_SDK_Utils_BitBufInit, QVIVS_SDK_Utils_BitBufDeInit,
                                "QVIVS_SDK_Utils_BitBufInit", "QVIVS_SDK_Utils_BitBufDeInit"},
                      ShellCase{"RingBuffer", QVIVS_SDK_Utils_RingBuffer_Init,
                                QVIVS_SDK_Utils_RingBufferDeInit, "QVIVS_SDK_Utils_RingBuffer_Init",
                                "QVIVS_SDK_Utils_RingBufferDeInit"},
                      ShellCase{"Vio", QVIVS_SDK_Utils_Vio_Init, QVIVS_SDK_Utils_VioDeInit,
                                "QVIVS_SDK_Utils_Vio_Init", "QVIVS_SDK_Utils_VioDeInit"},
                      ShellCase{"Vpp", QVIVS_SDK_Utils_Vpp_Init, QVIVS_SDK_Utils_VppDeInit,
                                "QVIVS_SDK_Utils_Vpp_Init", "QVIVS_SDK_Utils_VppDeInit"}),
    [](const ::testing::TestParamInfo<ShellCase>& info) { return info.param.name; });

// The modules with a reference value: later starts log it, their stops are
// silent until the last.
struct RefValueCase {
  const char* name;
  int (*start)();
  int (*stop)();
  // Only the start has a name to look for; a stop that is not the last prints nothing.
  const char* startFunc;
};

class RefValueModules : public qvivs_sdk_test::SdkParamTest<RefValueCase> {};

TEST_P(RefValueModules, SecondStartLogsTheValueAndItsStopIsSilent) {
  const RefValueCase& c = GetParam();
  UtilityLogCapture log;
  ASSERT_EQ(c.start(), 0);
  // The whole list is compared, so any line besides the reference value fails the test.
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{std::string("[qvivs_utils] (") + c.startFunc +
                                                   "): refValue:2\n"}));
  log.Clear();
  EXPECT_EQ(c.stop(), 0);
  EXPECT_TRUE(log.Texts().empty()) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Utils, RefValueModules,
    ::testing::Values(RefValueCase{"ThrPool", QVIVS_SDK_Utils_ThrPoolInit,
                                   QVIVS_SDK_Utils_ThrPoolDeInit, "QVIVS_SDK_Utils_ThrPoolInit"},
                      RefValueCase{"Arena", QVIVS_SDK_Utils_Arena_Init,
                                   QVIVS_SDK_Utils_Arena_DeInit, "QVIVS_SDK_Utils_Arena_Init"},
                      RefValueCase{"ArenaPool", QVIVS_SDK_Utils_ArenaPool_Init,
                                   QVIVS_SDK_Utils_ArenaPool_DeInit,
                                   "QVIVS_SDK_Utils_ArenaPool_Init"}),
    [](const ::testing::TestParamInfo<RefValueCase>& info) { return info.param.name; });

// A plain TEST without the SDK fixture, so nothing has been started. A stop at count zero is not
// an error: it returns 0 and only warns. The test needs earlier tests to have left the SDK
// stopped.
TEST(RefValueModulesStopped, StopWithoutStartWarns) {
  UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Utils_ThrPoolDeInit(), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Arena_DeInit(), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_ArenaPool_DeInit(), 0);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_Utils_ThrPoolDeInit|%d): Call "
                      "QVIVS_SDK_Utils_ThrPoolInit First!\n"));
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_Utils_Arena_DeInit|%d): Call "
                      "QVIVS_SDK_Utils_Arena_Init First!\n"));
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_Utils_ArenaPool_DeInit|%d): Call "
                      "QVIVS_SDK_Utils_ArenaPool_Init First!\n"));
}

class Console : public qvivs_sdk_test::SdkTest {};

// Runs the help command with standard output sent to a file and returns what was written. Only the
// frame and the fixed lines arrive there; the row for each registered command goes through the
// log, so callers check it in their capture.
std::string ConsoleHelpText(UtilityLogCapture* log, const qv_test::TempDir& dir) {
  std::string file = dir.path() + "/console.txt";
  {
    // The redirect lives in its own block, so it has ended before the file is read.
    qvivs_sdk::StdoutRedirect out(file.c_str());
    EXPECT_EQ(QVIVS_SDK_Utils_ConsoleHelp(0, nullptr), 0);
  }
  (void)log;
  return qv_test::ReadFileText(file);
}

int Noop(int, char**) { return 0; }

TEST_F(Console, HelpListsTheOneHelpCommandWithABlankText) {
  qv_test::TempDir dir;
  UtilityLogCapture log;
  std::string out = ConsoleHelpText(&log, dir);
  EXPECT_EQ(out,
            "\n================Console Available subcommands[1]:=============\n"
            "exit or quit: exit the demo\n"
            "shell       : run into shell , and `exit` leave shell to demo \n"
            "\n==========================================================\n\n");
  // The "help" row is missing from the standard output text above because it is printed through
  // the log, with type 2 and colour 2.
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].text,
            "[qvivs_utils] (QVIVS_SDK_Utils_ConsoleHelp): help                "
            "                     \n");
  EXPECT_EQ(log.Lines()[0].type, 2);
  EXPECT_EQ(log.Lines()[0].colour, 2);
}

TEST_F(Console, ExistingNamesAreRefusedAndStartsDoNotClearTheTable) {
  UtilityLogCapture log;
  // The SDK start has already registered "help", so the same name is refused even with another
  // text and function.
  EXPECT_EQ(QVIVS_SDK_Utils_ConsoleRegCmd("help", "again", Noop), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_ConsoleRegCmd|%d): CMD exist "
                      "help\n"));
  // A missing name and a missing function are refused in the same way, each with -1.
  EXPECT_EQ(QVIVS_SDK_Utils_ConsoleRegCmd(nullptr, "x", Noop), -1);
  EXPECT_EQ(QVIVS_SDK_Utils_ConsoleRegCmd("x", "x", nullptr), -1);
  // Initialised once per process: a later start keeps the table.
  EXPECT_EQ(QVIVS_SDK_Utils_ConsoleInit(), 0);
  qv_test::TempDir dir;
  log.Clear();
  // Still one command: the refused calls added nothing, and the extra start neither emptied the
  // table nor entered "help" twice.
  EXPECT_NE(ConsoleHelpText(&log, dir).find("subcommands[1]"), std::string::npos);
}

class ArenaListings : public qvivs_sdk_test::SdkTest {};

TEST_F(ArenaListings, EmptyArenaPoolListingIsTheFrameWithACountOfZero) {
  UtilityLogCapture log;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = 0;
  // A null pool asks for the listing of all pools, and none exist here.
  EXPECT_EQ(QVIVS_SDK_Utils_ArenaPool_Debug(nullptr, &prm), 0);
  auto texts = log.Texts();
  // Opening frame, count, two heading lines, a rule and the closing frame. ASSERT protects the
  // indexing below.
  ASSERT_EQ(texts.size(), 6u) << log.Text();
  EXPECT_EQ(
      texts[0].rfind("[qvivs_utils] |------------------------------------------------------------ "
                     "Debug Start:Arena Pool---",
                     0),
      0u);
  EXPECT_EQ(texts[1], "[qvivs_utils] cnt:0\n");
  EXPECT_EQ(texts[2].rfind("[qvivs_utils] |    Id|", 0), 0u);
  EXPECT_EQ(texts[3].rfind("[qvivs_utils] |      |", 0), 0u);
  EXPECT_EQ(texts[4].rfind("[qvivs_utils] |------|-----", 0), 0u);
  EXPECT_EQ(
      texts[5].rfind("[qvivs_utils] |------------------------------------------------------------ "
                     "Debug End:Arena Pool---",
                     0),
      0u);
  for (const auto& line : log.Lines()) EXPECT_EQ(line.type, 3);
  // Other commands print nothing.
  log.Clear();
  prm.cmd = 2;
  EXPECT_EQ(QVIVS_SDK_Utils_ArenaPool_Debug(nullptr, &prm), 0);
  EXPECT_TRUE(log.Texts().empty());
}

TEST_F(ArenaListings, PoolRowSumsItsArenasAndArenaBlocksAreNumberedThroughAllLists) {
  qvivs_sdk::Arena a;
  // Longer than the 24-character name column; the listing below shows the first 24 characters,
  // ending in "twent".
  std::snprintf(a.name, sizeof(a.name), "a_name_longer_than_twenty_four");
  a.totalCnt = 3;
  a.allocBytes = 300;
  a.usingBytes = 100;
  // One block in each of the three lists, so that the running number can be told apart from one
  // that starts again at 0 for each list.
  a.freePages = {{10, 0}};
  a.busyPages = {{20, 5}};
  a.bigBlocks = {{30, 30}};
  qvivs_sdk::Arena b;
  std::snprintf(b.name, sizeof(b.name), "b");
  b.totalCnt = 2;
  b.allocBytes = 50;
  b.usingBytes = 40;
  qvivs_sdk::ArenaPool pool;
  pool.id = 7;
  std::snprintf(pool.name, sizeof(pool.name), "pool7");
  // The pool holds plain pointers; both arenas are declared before it and so outlive it.
  pool.arenas = {&a, &b};
  pool.usingNum = 1;

  UtilityLogCapture log;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = 0;
  EXPECT_EQ(QVIVS_SDK_Utils_ArenaPool_Debug(&pool, &prm), 0);
  char row[256];
  // Two arenas, one in use, then the sums over both: 300 + 50 = 350 bytes allocated, 100 + 40 =
  // 140 bytes in use and 3 + 2 = 5 allocations.
  std::snprintf(row, sizeof(row),
                "[qvivs_utils] |%6d|%-80s|%5d|%5d|%10d|%10d|%10d|%10lld|%10lld|%10d|\n", 7, "pool7",
                2, 1, 0, 0, 0, 350LL, 140LL, 5);
  EXPECT_TRUE(log.HasLine(row)) << log.Text();

  log.Clear();
  prm.cmd = 2;
  EXPECT_EQ(QVIVS_SDK_Utils_Arena_Debug(&a, &prm), 0);
  EXPECT_EQ(log.Texts()[0], "[qvivs_utils] a_name_longer_than_twent Arena:\n");
  EXPECT_TRUE(log.HasLine("[qvivs_utils] Arena PageBlockFree 0   :\n"));
  EXPECT_TRUE(log.HasLine("[qvivs_utils] Arena PageBlockBusy 1   :\n"));
  EXPECT_TRUE(log.HasLine("[qvivs_utils] Arena BigBlock 2   :\n"));
  // The 5 is the second number of the busy page {20, 5}.
  EXPECT_TRUE(log.HasLine("[qvivs_utils]   Block Using bytes          =          5\n"));
  // This total is the arena's own allocBytes, not the sum of its block sizes, which would be 10 +
  // 20 + 30 = 60.
  EXPECT_TRUE(log.HasLine("[qvivs_utils]   Total Alloc Bytes          =        300\n"));
}

// An arena left listed refuses the Arena stop with the listing of all arenas.
TEST(ArenaStop, ListedArenaRefusesTheStopWithTheListing) {
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  qvivs_sdk::Arena arena;
  std::snprintf(arena.name, sizeof(arena.name), "kept");
  arena.totalCnt = 4;
  arena.allocBytes = 64;
  arena.usingBytes = 32;
  // The arena is on the stack but now stands in the module's list, so it must be unlinked before
  // this function returns.
  qvivs_sdk::ArenaModuleLink(&arena);
  UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_DeInit(), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Arena_DeInit|%d): Arean leak, pls check...\n"));
  EXPECT_TRUE(log.HasLine("[qvivs_utils] kept                     Arena:\n"));
  // The totals are those of the one listed arena: 4, 64 and 32.
  EXPECT_TRUE(
      log.HasLine("[qvivs_utils] Total        4 Cnts,             64 Bytes allocs,           "
                  "32 Bytes in used\n\n"))
      << log.Text();
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_DeInit|%d): "
                      "QVIVS_SDK_Utils_Arena_DeInit() return error! code:-1\n"));
  // The refused stop had already stopped the modules before Arena. They are started again, the
  // arena is taken off the list, and then the last stop goes through.
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  qvivs_sdk::ArenaModuleUnlink(&arena);
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
}

// A lock later placed where an arena's lock was is a new lock: taking it in
// the opposite order to the arena's lock is no deadlock. The check is
// ThreadSanitizer's lock-order graph, which reports one while the arena
// leaves its lock behind.
TEST(ArenaRecordTest, ItsLockEndsWithTheRecord) {
  // Raw storage lets the test end the arena's life by hand and put another object at the same
  // address; alignas makes it fit for an Arena.
  alignas(qvivs_sdk::Arena) unsigned char storage[sizeof(qvivs_sdk::Arena)];
  std::mutex other;
  auto* arena = new (storage) qvivs_sdk::Arena();
  // First order: the arena's lock is held while the other lock is taken.
  pthread_mutex_lock(&arena->mutex);
  other.lock();
  other.unlock();
  pthread_mutex_unlock(&arena->mutex);
  // The address is kept before the destructor runs, as the arena may not be used afterwards.
  void* where = &arena->mutex;
  arena->~Arena();
  auto* reused = new (where) std::mutex();
  // Now the opposite order at the same address. No expectation follows, so without ThreadSanitizer
  // the test only shows that the calls complete.
  other.lock();
  reused->lock();
  reused->unlock();
  other.unlock();
  // Built with placement new, so its destructor has to be called by hand; the storage itself goes
  // with the stack frame.
  reused->~mutex();
}

}  // namespace
