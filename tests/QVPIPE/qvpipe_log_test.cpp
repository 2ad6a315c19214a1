/*
 * Checks the log under its default switches: which levels a mask lets through, how the prefix is
 * built, where a finished record goes and how a fatal one ends the process. A test usually
 * installs its settings with ScopedPipeLogConfig, then collects records through PipeLogCapture as
 * the external writer or console text through PipeConsoleCapture. Masks, named modules, the writer
 * and the console sink are shared by the whole process, so a test that changes them has to put
 * them back. Where both captures are used and console text is compared, the console one is opened
 * first and also sees the writer's registration message.
 */
#include "log/qvpipe_log.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/pipe_log_threads.h"
#include "util/log_switches.h"

namespace qvpipe {
namespace {

using qv_test::BarePipePrefix;
using qv_test::PipeConsoleCapture;
using qv_test::PipeLogCapture;
using qv_test::ScopedPipeLogConfig;

// These tests assume the default switches; the switch tests have their own
// ctest entries.
bool DefaultSwitches() { return LogSilentSwitch() == 0 && LogSyncSwitch() == 1; }

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on.
#define SKIP_UNLESS_DEFAULT_SWITCHES() \
  if (!DefaultSwitches()) GTEST_SKIP() << "log_silent/log_sync set for another test"

// Writes one record of `level` through the statement's own steps (no mask
// test, no fatal path).
void WriteRecord(const char* module, int32_t level, const std::string& item) {
  // The made-up file, function and line stay out of the text, as the callers use prefixes that
  // show the level at most.
  LogStream record("IVS", module, level, "f.cpp", "fn", 7);
  record << item;
  QvpipeLogEnd(record, module, level);
}

// ---- masks ------------------------------------------------------------------

struct MaskCase {
  int32_t mask;
  int32_t level;
  bool enabled;
};

class LogMaskTest : public ::testing::TestWithParam<MaskCase> {};

// QvpipeLogIsOff answers the opposite question, hence the negation against `enabled`.
TEST_P(LogMaskTest, LevelBitDecides) {
  const MaskCase& c = GetParam();
  ScopedPipeLogConfig config("MASKS", BarePipePrefix(c.mask));
  EXPECT_EQ(!QvpipeLogIsOff("MASKS", c.level), c.enabled)
      << "mask " << c.mask << " level " << c.level;
}

// Mask 3 is bits 0 and 1, ERROR and WARN. Level 256 + 5 is 261, whose low 8 bits are 5, so it
// meets bit 5; 256 + 4 gives 4 and misses it. INT32_MIN has only bit 31 set and INT32_MAX every
// bit but that one, so together they show both answers for 32 and 255.
INSTANTIATE_TEST_SUITE_P(
    Table, LogMaskTest,
    ::testing::Values(MaskCase{3, LOG_LEVEL_ERROR, true}, MaskCase{3, LOG_LEVEL_WARN, true},
                      MaskCase{3, LOG_LEVEL_INFO, false}, MaskCase{3, LOG_LEVEL_OUTPUT, false},
                      MaskCase{4, LOG_LEVEL_INFO, true}, MaskCase{4, LOG_LEVEL_ERROR, false},
                      MaskCase{0, LOG_LEVEL_ERROR, false},
                      // Only the low 8 bits of the level count.
                      MaskCase{1 << 5, 256 + 5, true}, MaskCase{1 << 5, 256 + 4, false},
                      // Counts of 32 to 255 test bit 31.
                      MaskCase{INT32_MIN, 31, true}, MaskCase{INT32_MIN, 32, true},
                      MaskCase{INT32_MIN, 255, true}, MaskCase{INT32_MAX, 32, false},
                      MaskCase{INT32_MAX, 255, false}, MaskCase{INT32_MAX, 30, true},
                      MaskCase{-1, 0, true}, MaskCase{-1, 6, true}, MaskCase{-1, 100, true}));

// Sets up no configuration, so it also fails if an earlier test in the same process leaves the
// default mask changed. Names that were never configured, and the empty name, follow that default.
TEST(LogLevelTest, DefaultMaskIsErrorAndWarn) {
  EXPECT_EQ(GetLogLevel(), kDefaultLogLevelMask);
  EXPECT_FALSE(QvpipeLogIsOff("NO_SUCH_MODULE", LOG_LEVEL_ERROR));
  EXPECT_FALSE(QvpipeLogIsOff("NO_SUCH_MODULE", LOG_LEVEL_WARN));
  EXPECT_TRUE(QvpipeLogIsOff("NO_SUCH_MODULE", LOG_LEVEL_INFO));
  EXPECT_TRUE(QvpipeLogIsOff("", LOG_LEVEL_DEBUG));
}

// The counter shows whether a statement's operands ran; the returned 1 gives the record a text to
// compare.
int EvaluatedItem(std::atomic<int>* evaluations) {
  ++*evaluations;
  return 1;
}

TEST(LogLevelTest, MaskedRecordIsNeverBuilt) {
  SKIP_UNLESS_DEFAULT_SWITCHES();
  // 1 << 0 is 1, so ERROR passes and INFO does not.
  ScopedPipeLogConfig config("PIPE", BarePipePrefix(1 << LOG_LEVEL_ERROR));
  PipeLogCapture capture;
  std::atomic<int> evaluations{0};
  QVPIPE_LOG(INFO) << EvaluatedItem(&evaluations);
  // A masked statement must skip its operands, not just drop the output; callers may stream costly
  // expressions.
  EXPECT_EQ(evaluations.load(), 0);
  EXPECT_TRUE(capture.Texts().empty());
  QVPIPE_LOG(ERROR) << EvaluatedItem(&evaluations);
  EXPECT_EQ(evaluations.load(), 1);
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{" 1\n"});
}

TEST(LogLevelTest, SetLogLevelPrintsAndChangesDefaultModule) {
  PipeConsoleCapture console;
  ScopedPipeLogConfig restore("", LogPrefixConfig(), /*keep_console=*/true);
  // Drops whatever the set-up lines above printed, so that the comparison sees only the setter's
  // own text.
  console.Clear();
  SetLogLevel(5);
  EXPECT_EQ(GetLogLevel(), 5);
  EXPECT_EQ(console.Text(), "pipe set log level: 5\n");
  console.Clear();
  // A null module name addresses the default module, and -1 sets every bit of its mask.
  SetModuleLogLevel(nullptr, -1);
  EXPECT_EQ(GetLogLevel(), -1);
  EXPECT_EQ(console.Text(), "pipe set log level: -1\n");
}

TEST(LogLevelTest, NewModuleCopiesDefaultsAndPrintsItsSettings) {
  PipeConsoleCapture console;
  ScopedPipeLogConfig restore("", LogPrefixConfig(), /*keep_console=*/true);
  console.Clear();
  // Two steps show in the text: the module is first inserted as a copy of the defaults and printed
  // with level 3, and only then gets 7. Bit 2 of 7 turns INFO on for NEWMOD, while OTHER still
  // follows the default.
  SetModuleLogLevel("NEWMOD", 7);
  EXPECT_EQ(console.Text(),
            "insert module: NEWMOD pipe log info!\n"
            "pipe module: NEWMOD print log info!\n"
            "print level: 3\n"
            "print prefix keyword:1 module: 1 level: 1 time: 1 pid: 1 tid: 1 filename: 1 "
            "func: 1 line: 1\n"
            "pipe set module:NEWMOD\n log level:7\n");
  EXPECT_FALSE(QvpipeLogIsOff("NEWMOD", LOG_LEVEL_INFO));
  EXPECT_TRUE(QvpipeLogIsOff("OTHER", LOG_LEVEL_INFO));
  // A present module is not inserted again.
  console.Clear();
  SetModuleLogLevel("NEWMOD", 1);
  EXPECT_EQ(console.Text(), "pipe set module:NEWMOD\n log level:1\n");
}

TEST(LogLevelTest, PrefixSettersPrintTheirTexts) {
  PipeConsoleCapture console;
  ScopedPipeLogConfig restore("", LogPrefixConfig(), /*keep_console=*/true);
  // 9 is bits 0 and 3, a value that differs from the default 3 and so shows in the printed text
  // when the level is stored.
  LogPrefixConfig config = BarePipePrefix(9);
  config.line = true;
  console.Clear();
  // The settings are printed before the new level is stored: the text has the new line switch but
  // still level 3, and the last line then reports 9.
  SetLogPrefix(&config);
  EXPECT_EQ(console.Text(),
            "pipe set log prefix!\n"
            "pipe module:  print log info!\n"
            "print level: 3\n"
            "print prefix keyword:0 module: 0 level: 0 time: 0 pid: 0 tid: 0 filename: 0 "
            "func: 0 line: 1\n"
            "pipe set log level: 9\n");
  EXPECT_EQ(GetLogLevel(), 9);

  console.Clear();
  // The default module already holds these settings, so the inserted copy starts with level 9 and
  // the line switch on. That is why both printed blocks are equal here.
  SetModuleLogPrefix("PFX", &config);
  EXPECT_EQ(console.Text(),
            "insert module: PFX pipe log info!\n"
            "pipe module: PFX print log info!\n"
            "print level: 9\n"
            "print prefix keyword:0 module: 0 level: 0 time: 0 pid: 0 tid: 0 filename: 0 "
            "func: 0 line: 1\n"
            "pipe set module:PFX\n log prefix!\n"
            "pipe module: PFX print log info!\n"
            "print level: 9\n"
            "print prefix keyword:0 module: 0 level: 0 time: 0 pid: 0 tid: 0 filename: 0 "
            "func: 0 line: 1\n"
            "pipe set module:PFX\n log level:9\n");

  // Null settings change nothing and print nothing.
  console.Clear();
  SetLogPrefix(nullptr);
  SetModuleLogPrefix("PFX", nullptr);
  EXPECT_EQ(console.Text(), "");
}

TEST(LogLevelTest, AllRemovesEveryNamedModule) {
  // -1 turns TRACE on for both modules, which the default mask does not do; the later loss of
  // TRACE therefore proves that their own entries are gone.
  ScopedPipeLogConfig a("MOD_A", BarePipePrefix(-1));
  ScopedPipeLogConfig b("MOD_B", BarePipePrefix(-1));
  ASSERT_FALSE(QvpipeLogIsOff("MOD_A", LOG_LEVEL_TRACE));
  ASSERT_FALSE(QvpipeLogIsOff("MOD_B", LOG_LEVEL_TRACE));
  // "all" acts as a command on the module table and not as the name of one more module.
  ScopedPipeLogConfig all("all", LogPrefixConfig());
  EXPECT_TRUE(QvpipeLogIsOff("MOD_A", LOG_LEVEL_TRACE));
  EXPECT_TRUE(QvpipeLogIsOff("MOD_B", LOG_LEVEL_TRACE));
  // The removed module is not silenced: it follows the default mask again, which has WARN.
  EXPECT_FALSE(QvpipeLogIsOff("MOD_A", LOG_LEVEL_WARN));
}

// A statement first asks whether any module enables its level at all; each
// setter must keep that answer up to date, or a level it enables would stay
// off for every statement.
struct EnablingCase {
  // `enable` is a plain function so that each of the four setters can be a row of the table.
  const char* what;
  const char* module;  // the module whose TRACE the setter turns on; "" default
  void (*enable)();
};

// TRACE is level 5, so the mask is 1 << 5 = 32 and enables nothing else.
void EnableTraceByModuleLevel() { SetModuleLogLevel("ANY_A", 1 << LOG_LEVEL_TRACE); }
void EnableTraceByModulePrefix() {
  const LogPrefixConfig config = BarePipePrefix(1 << LOG_LEVEL_TRACE);
  SetModuleLogPrefix("ANY_A", &config);
}
void EnableTraceByDefaultLevel() { SetLogLevel(1 << LOG_LEVEL_TRACE); }
void EnableTraceByDefaultPrefix() {
  const LogPrefixConfig config = BarePipePrefix(1 << LOG_LEVEL_TRACE);
  SetLogPrefix(&config);
}

class LogAnyLevelTest : public ::testing::TestWithParam<EnablingCase> {};

TEST_P(LogAnyLevelTest, EachSetterEnablesTheLevelAndAllTakesItBack) {
  const EnablingCase& c = GetParam();
  ScopedPipeLogConfig restore("", LogPrefixConfig());
  // Gives ANY_B an entry with the default mask's value, so that a later change of the default must
  // not reach it.
  ScopedPipeLogConfig other("ANY_B", BarePipePrefix(kDefaultLogLevelMask));
  // TRACE has to be off at the start, or finding it on after the setter would prove nothing.
  ASSERT_TRUE(QvpipeLogIsOff("ANY_A", LOG_LEVEL_TRACE));
  ASSERT_TRUE(QvpipeLogIsOff("ANY_B", LOG_LEVEL_TRACE));
  {
    PipeConsoleCapture console;  // the setters' texts
    c.enable();
  }
  EXPECT_FALSE(QvpipeLogIsOff(c.module, LOG_LEVEL_TRACE)) << c.what;
  // A module with a mask of its own still decides for itself.
  EXPECT_TRUE(QvpipeLogIsOff("ANY_B", LOG_LEVEL_TRACE)) << c.what;
  const LogPrefixConfig defaults;
  PipeConsoleCapture console;
  // Has to reset the default module as well as drop the named ones: in the two default rows the
  // TRACE bit sits in the default mask.
  SetModuleLogPrefix("all", &defaults);
  EXPECT_TRUE(QvpipeLogIsOff(c.module, LOG_LEVEL_TRACE)) << c.what;
  EXPECT_TRUE(QvpipeLogIsOff("ANY_A", LOG_LEVEL_TRACE)) << c.what;
}

// NOT_NAMED is given no entry by any row, so asking for it reads the default mask that the last
// two rows change.
INSTANTIATE_TEST_SUITE_P(
    Setters, LogAnyLevelTest,
    ::testing::Values(EnablingCase{"module level", "ANY_A", EnableTraceByModuleLevel},
                      EnablingCase{"module prefix", "ANY_A", EnableTraceByModulePrefix},
                      EnablingCase{"default level", "NOT_NAMED", EnableTraceByDefaultLevel},
                      EnablingCase{"default prefix", "NOT_NAMED", EnableTraceByDefaultPrefix}));

// ---- prefix -------------------------------------------------------------------

std::string Pid() { return std::to_string(getpid()); }
// The kernel's id of the calling thread; it matches a record only when the same thread wrote that
// record.
std::string Tid() { return std::to_string(static_cast<long>(syscall(SYS_gettid))); }

TEST(LogPrefixTest, DefaultPrefixHasEveryPart) {
  SKIP_UNLESS_DEFAULT_SWITCHES();
  ScopedPipeLogConfig config("PIPE", LogPrefixConfig());
  PipeLogCapture capture;
  // Must stay directly above the log statement, since the expected line number is this line plus
  // one.
  const int line = __LINE__ + 1;
  QVPIPE_LOG(ERROR) << "hello" << 3;
  const std::vector<std::string> texts = capture.Texts();
  ASSERT_EQ(texts.size(), 1u);
  const std::string head = "[IVS_PIPE][ERROR ";
  const std::string tail = " P:" + Pid() + " T:" + Tid() + " " + __FILE__ + ":" + __func__ + ":" +
                           std::to_string(line) + "] hello 3\n";
  const std::string& text = texts[0];
  // The time part has a fixed width of 21: 5 for the date, a blank, 8 for the clock, a dot and 6
  // digits. Checking the total first makes the cuts below land on the right places.
  ASSERT_EQ(text.size(), head.size() + 21 + tail.size()) << text;
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(head.size() + 21), tail);
  const std::string time = text.substr(head.size(), 21);
  const std::string shape = "00-00 00:00:00.000000";  // 0 stands for a digit
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '0') {
      // The cast matters because isdigit is undefined for negative values, which a plain char can
      // hold.
      EXPECT_TRUE(isdigit(static_cast<unsigned char>(time[i]))) << time;
    } else {
      EXPECT_EQ(time[i], shape[i]) << time;
    }
  }
}

TEST(LogPrefixTest, TimeIsTheLocalTime) {
  SKIP_UNLESS_DEFAULT_SWITCHES();
  // With only the time switched on, the record starts with the bracket and the date, so the
  // comparison can begin at position 0.
  LogPrefixConfig only_time = BarePipePrefix(-1);
  only_time.time = true;
  ScopedPipeLogConfig config("PIPE", only_time);
  PipeLogCapture capture;
  // time() reads a coarse clock that can lag the log's clock by a tick, so
  // the window reaches one second either side.
  time_t before = time(nullptr) - 1;
  QVPIPE_LOG(ERROR) << "t";
  time_t after = time(nullptr) + 1;
  const std::string text = capture.Texts().at(0);
  bool matched = false;
  // Tries each whole second of the window, at least three of them, because the record may fall on
  // either side of a second's change.
  for (time_t t = before; t <= after && !matched; ++t) {
    struct tm local {};
    localtime_r(&t, &local);
    char expected[32];
    // tm_mon counts from 0, hence the + 1. The text stops at the dot, so the microseconds are not
    // compared.
    snprintf(expected, sizeof(expected), "[%02d-%02d %02d:%02d:%02d.", local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    matched = text.compare(0, strlen(expected), expected) == 0;
  }
  EXPECT_TRUE(matched) << text;
}

struct PrefixCase {
  const char* name;
  LogPrefixConfig config;
  std::string expected;  // with $L for the line, $P pid, $T tid
};

LogPrefixConfig With(std::initializer_list<bool LogPrefixConfig::*> on) {
  LogPrefixConfig c = BarePipePrefix(-1);
  for (auto field : on) c.*field = true;
  return c;
}

std::string Expand(std::string text, int line) {
  const std::pair<std::string, std::string> subs[] = {
      {"$L", std::to_string(line)}, {"$P", Pid()}, {"$T", Tid()}};
  for (const auto& sub : subs) {
    for (size_t at = text.find(sub.first); at != std::string::npos; at = text.find(sub.first)) {
      text.replace(at, sub.first.size(), sub.second);
    }
  }
  return text;
}

class LogPrefixFormTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(LogPrefixFormTest, SwitchesSelectParts) {
  SKIP_UNLESS_DEFAULT_SWITCHES();
  const PrefixCase& c = GetParam();
  ScopedPipeLogConfig config("PIPE", c.config);
  PipeLogCapture capture;
  // Opened by hand instead of through the macro, so that file, function and line are the fixed
  // values the table expects.
  LogStream record("IVS", "PIPE", LOG_LEVEL_WARN, "src/f.cpp", "Fn", 42);
  record << "x";
  QvpipeLogEnd(record, "PIPE", LOG_LEVEL_WARN);
  // The blank before x belongs to the streamed item and not to the prefix: the "none" row yields "
  // x" and a line end.
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{Expand(c.expected, 42) + " x\n"});
}

using P = LogPrefixConfig;
// The rows show how parts are joined. Keyword and module share a bracket with an underscore
// between them, and the level opens the next one. Process and thread ids follow after blanks,
// while file, function and line are linked by colons. A part that is off leaves no stray separator
// behind. The last argument names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, LogPrefixFormTest,
    ::testing::Values(PrefixCase{"none", With({}), ""},
                      PrefixCase{"line", With({&P::line}), "[$L]"},
                      PrefixCase{"keyword", With({&P::keyword}), "[IVS]"},
                      PrefixCase{"module", With({&P::module}), "[PIPE]"},
                      PrefixCase{"both_names", With({&P::keyword, &P::module}), "[IVS_PIPE]"},
                      PrefixCase{"level", With({&P::level}), "[WARN]"},
                      PrefixCase{"level_line", With({&P::level, &P::line}), "[WARN $L]"},
                      PrefixCase{"file_line", With({&P::filename, &P::line}), "[src/f.cpp:$L]"},
                      PrefixCase{"func_line", With({&P::func, &P::line}), "[Fn:$L]"},
                      PrefixCase{"file_func", With({&P::filename, &P::func}), "[src/f.cpp:Fn]"},
                      PrefixCase{"pid", With({&P::pid}), "[P:$P]"},
                      PrefixCase{"level_tid", With({&P::level, &P::tid}), "[WARN T:$T]"},
                      PrefixCase{"pid_tid_func", With({&P::pid, &P::tid, &P::func}),
                                 "[P:$P T:$T Fn]"},
                      PrefixCase{"module_level", With({&P::module, &P::level}), "[PIPE][WARN]"}),
    [](const ::testing::TestParamInfo<PrefixCase>& info) { return std::string(info.param.name); });

struct LevelCase {
  int32_t level;
  std::string name;
  std::string colour;
  // The number handed to the external writer, which is not the level itself: WARN is level 1 and
  // arrives as 8.
  int external_level;
};

class LogLevelTableTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LogLevelTableTest, NameAndExternalLevel) {
  SKIP_UNLESS_DEFAULT_SWITCHES();
  const LevelCase& c = GetParam();
  LogPrefixConfig level_only = BarePipePrefix(-1);
  level_only.level = true;
  ScopedPipeLogConfig config("PIPE", level_only);
  PipeLogCapture capture;
  // WriteRecord skips the mask test and the fatal path, so even level 4, FATAL, can be formatted
  // here without ending the process.
  WriteRecord("PIPE", c.level, "x");
  const std::vector<qv_test::PipeLogRecord> records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "[" + c.name + "] x\n");
  EXPECT_EQ(records[0].external_level, c.external_level);
}

TEST_P(LogLevelTableTest, ColourOnlyWithoutExternalWriter) {
  SKIP_UNLESS_DEFAULT_SWITCHES();
  const LevelCase& c = GetParam();
  ScopedPipeLogConfig config("PIPE", BarePipePrefix(-1));
  PipeConsoleCapture console;
  WriteRecord("PIPE", c.level, "x");
  // No writer is registered, so the record goes to the console: the colour comes first, and the
  // reset stands before the line end.
  EXPECT_EQ(console.Text(), c.colour + " x\33[m\n");
}

// Level 6 shares the name DEBUG with level 3 but has its own external number and no colour. Levels
// outside 0 to 6 get a blank name, the colour of ERROR and external number 0; 7 and -1 are the
// nearest on either side.
INSTANTIATE_TEST_SUITE_P(
    Table, LogLevelTableTest,
    ::testing::Values(LevelCase{0, "ERROR", "\33[0;32;31m", 1},
                      LevelCase{1, "WARN", "\33[1;33m", 8}, LevelCase{2, "INFO", "\33[0;32;32m", 2},
                      LevelCase{3, "DEBUG", "\33[0;35m", 6},
                      LevelCase{4, "FATAL", "\33[0;32;31m", 1},
                      LevelCase{5, "TRACE", "\33[0;36m", 5}, LevelCase{6, "DEBUG", "\33[m", 9},
                      LevelCase{7, " ", "\33[0;32;31m", 0}, LevelCase{-1, " ", "\33[0;32;31m", 0},
                      LevelCase{100, " ", "\33[0;32;31m", 0}));

// ---- external writer ----------------------------------------------------------------

TEST(LogWriterTest, NullWriterIsRefused) {
  PipeConsoleCapture console;
  EXPECT_EQ(RegisterLogWriteCallback(nullptr), -1);
  // A structure without a function counts as no writer, just like a null pointer, and prints the
  // same message.
  LogWriteCallbackInfo no_function{nullptr, nullptr};
  EXPECT_EQ(RegisterLogWriteCallback(&no_function), -1);
  EXPECT_EQ(console.Text(), "Error : qvpipe log register!\nError : qvpipe log register!\n");
}

TEST(LogWriterTest, RegistrationMessagesAndReplacement) {
  SKIP_UNLESS_DEFAULT_SWITCHES();
  ScopedPipeLogConfig config("PIPE", BarePipePrefix(-1));
  // Opened before the captures, so that their registering and unregistering lines are collected.
  PipeConsoleCapture console;
  {
    PipeLogCapture first;
    {
      // There is one writer at a time: the later registration takes all records, and the first
      // capture must stay empty.
      PipeLogCapture second;  // replaces the first
      QVPIPE_LOG(ERROR) << "to second";
      EXPECT_EQ(second.Texts(), std::vector<std::string>{" to second\n"});
    }
    EXPECT_TRUE(first.Texts().empty());
  }
  // Each capture prints a line when it registers and another when it ends, so two nested captures
  // give two of each.
  EXPECT_EQ(console.Text(),
            "register external log write!\nregister external log write!\n"
            "unregister external log write!\nunregister external log write!\n");
  // With no writer the record goes to the console again.
  console.Clear();
  QVPIPE_LOG(ERROR) << "back";
  EXPECT_EQ(console.Text(), "\33[0;32;31m back\33[m\n");
}

// The host's writer gets the record as data: "%" sequences must arrive as
// written (as a printf format they would read missing arguments).
TEST(LogWriterTest, PercentSignsReachTheHostUnchanged) {
  SKIP_UNLESS_DEFAULT_SWITCHES();
  ScopedPipeLogConfig config("PIPE", BarePipePrefix(-1));
  PipeLogCapture capture;
  // A mix of conversions that would each consume an argument; "%n" would even write through one.
  const std::string tricky = "stream%d_%s path/100%/%n%%";
  QVPIPE_LOG(ERROR) << tricky;
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{" " + tricky + "\n"});
}

TEST(LogWriterTest, RecordOpenedBeforeRegistrationArrivesWithoutColour) {
  SKIP_UNLESS_DEFAULT_SWITCHES();
  ScopedPipeLogConfig config("PIPE", BarePipePrefix(-1));
  // The order is the point: the record is opened while no writer exists and finished when one
  // does, so colour must not be settled at opening.
  LogStream record("IVS", "PIPE", LOG_LEVEL_ERROR, "f", "g", 1);
  record << "late";
  PipeLogCapture capture;
  QvpipeLogEnd(record, "PIPE", LOG_LEVEL_ERROR);
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{" late\n"});
}

TEST(LogWriterTest, RecordsFromManyThreadsNeverInterleave) {
  SKIP_UNLESS_DEFAULT_SWITCHES();
  ScopedPipeLogConfig config("PIPE", BarePipePrefix(-1));
  PipeLogCapture capture;
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  qv_test::LogNumberedRecordsFromThreads(kThreads, kRecords);
  // 4 threads of 200 records make 800. The last argument is the single blank that starts a
  // synchronous record with a bare prefix.
  qv_test::ExpectNumberedRecordsInThreadOrder(capture.Texts(), kThreads, kRecords, " ");
}

// The debug console may change levels while workers log.
TEST(LogWriterTest, LevelChangesWhileOtherThreadsLog) {
  SKIP_UNLESS_DEFAULT_SWITCHES();
  PipeConsoleCapture console;  // swallows the configuration messages
  PipeLogCapture capture;
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 2; ++t) {
    // The threads use `stop` by reference, so they must be joined before it goes out of scope.
    loggers.emplace_back([&] {
      while (!stop.load()) QVPIPE_MODULE_LOG("CHURN", INFO) << "x";
    });
  }
  for (int i = 0; i < 200; ++i) {
    // The mask alternates between 0 and -1, and the prefix call below sets it to -1 again, so the
    // loggers meet both states.
    SetModuleLogLevel("CHURN", (i % 2) ? -1 : 0);
    LogPrefixConfig config = BarePipePrefix(-1);
    config.line = (i % 3) == 0;
    SetModuleLogPrefix("CHURN", &config);
    // Every tenth round removes CHURN while it is in use, and the next round has to insert it
    // again.
    if (i % 10 == 0) SetModuleLogLevel("all", kDefaultLogLevelMask);
  }
  stop = true;
  // Joining first means that no record can still arrive while the texts are checked.
  for (auto& thread : loggers) thread.join();
  const LogPrefixConfig defaults;
  // Puts the defaults back and removes CHURN, so that later tests in the process start from the
  // usual settings.
  SetModuleLogPrefix("all", &defaults);
  // How many records got through depends on timing, so only their form is checked: a line end at
  // the end and no colour codes.
  for (const std::string& text : capture.Texts()) {
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("\33["), std::string::npos);
  }
}

// Heap bytes in use, where the system allocator serves the test (the
// sanitizers bring their own).
bool HeapMeasurable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  return true;
#endif
}

// Counts the allocated bytes of the whole process, so anything else that allocates between two
// readings shows up as well.
size_t HeapInUse() { return mallinfo2().uordblks; }

// The debug console clears the named modules with "all" and names them
// again, over and over: the module table neither grows nor keeps what it
// superseded, and the settings still act as told.
TEST(LogModuleTableTest, AllCommandsDoNotGrowIt) {
  SKIP_UNLESS_DEFAULT_SWITCHES();
  // Throws the setters' texts away. A capture would store the text of 10000 rounds and make the
  // heap grow by itself.
  qvpipe::SetLogConsoleSink([](void*, const char*, size_t) {}, nullptr);
  // One round before the baseline, so that what the first insertion of TABLE_A allocates is not
  // counted as growth.
  SetModuleLogLevel("TABLE_A", 0);
  SetModuleLogLevel("all", kDefaultLogLevelMask);
  const size_t records = LogModuleRecordCount();
  const size_t heap = HeapInUse();
  for (int i = 0; i < 10000; ++i) {
    SetModuleLogLevel("TABLE_A", 0);
    SetModuleLogLevel("all", kDefaultLogLevelMask);
  }
  // The values are unsigned: taking the smaller of the two gives 0 when the heap has shrunk, where
  // a plain difference would wrap to a huge number.
  const size_t grown = HeapInUse() - std::min(heap, HeapInUse());
  // After "all", the mask 0 of TABLE_A must no longer count, and level 0, ERROR, is on through the
  // default.
  const bool cleared_follows_default = !QvpipeLogIsOff("TABLE_A", 0);
  SetModuleLogLevel("TABLE_A", 0);
  const bool named_is_off = QvpipeLogIsOff("TABLE_A", 0);
  SetModuleLogLevel("all", kDefaultLogLevelMask);
  // The results above are kept in variables so that the console is back to normal before anything
  // is checked.
  qvpipe::SetLogConsoleSink(nullptr, nullptr);
  EXPECT_EQ(LogModuleRecordCount(), records);
  if (HeapMeasurable()) {
    // 65536 bytes over 10000 rounds is about 6.5 bytes a round, so even one small block kept per
    // round would exceed it.
    EXPECT_LT(grown, 64u * 1024u) << "heap grew by " << grown << " bytes";
  }
  EXPECT_TRUE(cleared_follows_default);
  EXPECT_TRUE(named_is_off);
}

// ---- environment ------------------------------------------------------------------

struct EnvCase {
  // `console` and `record` are separate because the two failures report differently: an unreadable
  // value as a WARN record, an overlong one as console text.
  const char* name;
  std::string value;  // "<absent>" unsets
  int expected;
  std::string console;
  std::string record;  // WARN record with a bare prefix, "" for none
};

class LogEnvReadTest : public ::testing::TestWithParam<EnvCase> {};

TEST_P(LogEnvReadTest, ReadsOrFallsBack) {
  SKIP_UNLESS_DEFAULT_SWITCHES();
  const EnvCase& c = GetParam();
  const char* kName = "QVPIPE_TEST_ENV_VALUE";
  if (c.value == "<absent>") {
    unsetenv(kName);
  } else {
    setenv(kName, c.value.c_str(), 1);
  }
  // Only WARN passes, the level at which an unreadable value is reported.
  ScopedPipeLogConfig config("PIPE", BarePipePrefix(1 << LOG_LEVEL_WARN));
  // Comes before the record capture, which is why every expected console text begins with the
  // registration line.
  PipeConsoleCapture console;
  PipeLogCapture capture;
  EXPECT_EQ(GetFromEnv<int>(kName, 5), c.expected);
  EXPECT_EQ(console.Text(), c.console);
  // An empty `record` means that no record may arrive at all, not that an empty one is expected.
  std::vector<std::string> expected_records;
  if (!c.record.empty()) expected_records.push_back(c.record);
  EXPECT_EQ(capture.Texts(), expected_records);
  // The environment belongs to the process, so the variable is removed for the next row.
  unsetenv(kName);
}

// The length limit is tested on both sides: 1023 blanks and a digit make 1024 characters and read
// as 8, while 1025 digits are refused and give the default 5. The overlong value itself is not
// repeated in the message, unlike the unreadable one.
INSTANTIATE_TEST_SUITE_P(
    Table, LogEnvReadTest,
    ::testing::Values(EnvCase{"absent", "<absent>", 5, "register external log write!\n", ""},
                      EnvCase{"number", "42", 42, "register external log write!\n", ""},
                      EnvCase{"spaces_sign", "  -7", -7, "register external log write!\n", ""},
                      EnvCase{
                          "unreadable", "abc", 5, "register external log write!\n",
                          " Load QVPIPE_TEST_ENV_VALUE from env( abc ) failed, use default 5\n"},
                      EnvCase{"exactly_1024", std::string(1023, ' ') + "8", 8,
                              "register external log write!\n", ""},
                      EnvCase{"too_long", std::string(1025, '1'), 5,
                              "register external log write!\n"
                              " env of QVPIPE_TEST_ENV_VALUE too long ,must be <= 1024",
                              ""}),
    [](const ::testing::TestParamInfo<EnvCase>& info) { return std::string(info.param.name); });

// ---- fatal path ---------------------------------------------------------------------

TEST(LogFatalDeathTest, FatalRecordGoesToStderrAndEndsTheProcess) {
  // Chosen before the death statement, since the style decides how the child process that runs it
  // is started.
  qv_test::UseRobustDeathTestStyle();
  EXPECT_DEATH({ QVPIPE_LOG(FATAL) << "boom" << 7; },
               "Fatal Error By : .*\\[IVS_PIPE\\]\\[FATAL .*\\] boom 7");
}

TEST(LogFatalDeathTest, FatalIgnoresTheExternalWriter) {
  qv_test::UseRobustDeathTestStyle();
  // The capture is opened inside the statement, so the writer is registered in the child. The
  // pattern puts the prefix right after "Fatal Error By : ", so colour codes between them would
  // fail it.
  EXPECT_DEATH(
      {
        PipeLogCapture capture;
        QVPIPE_LOG(FATAL) << "boom";
      },
      "Fatal Error By : \\[IVS_PIPE\\]\\[FATAL [^]]*\\] boom\n");
}

TEST(LogFatalDeathTest, FailedChecksNameTheCondition) {
  qv_test::UseRobustDeathTestStyle();
  const int one = 1;
  EXPECT_DEATH({ QVPIPE_CHECK(one == 2) << "why"; }, "\\] Check failed: one == 2  why");
  // The comparison form names its operands as source text, "one" rather than 1, in both parts of
  // the message.
  EXPECT_DEATH({ QVPIPE_CHECK_LT(one, 0); },
               "\\] Check failed: \\(one\\)<\\(0\\)  Check failed one < 0");
}

// Reaching the end is the test, as a failed check would end the process. LE and GE get equal
// operands, the boundary where a strict comparison would fail.
TEST(LogFatalTest, PassingChecksDoNothing) {
  const int one = 1;
  QVPIPE_CHECK(one == 1) << "unused";
  QVPIPE_CHECK_EQ(one, 1);
  QVPIPE_CHECK_LE(one, 1);
  QVPIPE_CHECK_GE(one, 1);
  QVPIPE_CHECK_NE(one, 2);
  QVPIPE_CHECK_GT(one, 0);
}

}  // namespace
}  // namespace qvpipe
