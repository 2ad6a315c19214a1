/*
 * Exercises the module log through its public calls: level lookup, the layout of a printed line,
 * the ALG_LOG macros, the replaceable writer, lookups during concurrent changes, and the version
 * text. Levels live in process-wide state, so a module listed by one test stays known to the next;
 * tests therefore use module names of their own and put a guard around changes to the base level.
 * Printed lines are read back through a ModuleLogCapture that must exist before the print call.
 * The writer tests install a callback instead and have to take it out again before their local
 * writer goes away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "alg_module_log.h"
#include "qv_test/module_log_capture.h"

namespace {

using qv_test::ModuleLogCapture;
using qv_test::ModuleLogLevelGuard;

// ANSI escape sequences, with \33 the octal form of the ESC byte. Each colours the module and
// level words until \33[0m resets the terminal, so expected lines need both parts byte for byte.
constexpr const char* kRed = "\33[1;31m";
constexpr const char* kYellow = "\33[1;33m";
constexpr const char* kGreen = "\33[1;32m";

// Holds only while nobody has moved the base level yet or while those who did have put it back.
// One check uses ALG_LOG_WARNING and the others the bare 3, which also pins the constant's numeric
// value.
TEST(ModuleLogLevel, EveryModuleStartsAtWarning) {
  EXPECT_EQ(AlgBaseFunc_GetBaseLogLevel(), ALG_LOG_WARNING);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("AlgBaseFunc"), 3);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("module_never_set"), 3);
}

TEST(ModuleLogLevel, BaseLevelServesModulesWithoutOwnLevel) {
  ModuleLogLevelGuard guard("AlgBaseFunc");
  // Setting returns the level that was in force before, not the new one: 3 comes back here while 5
  // is stored, and the last call of this test gets that 5 back.
  EXPECT_EQ(AlgBaseFunc_SetLogLevel("AlgBaseFunc", 5), 3);
  EXPECT_EQ(AlgBaseFunc_GetBaseLogLevel(), 5);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("AlgBaseFunc"), 5);
  // This name was never set, so the lookup falls through to the base level and follows it to 5.
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("base_only_module"), 5);
  EXPECT_EQ(AlgBaseFunc_SetLogLevel("AlgBaseFunc", 3), 5);
}

TEST(ModuleLogLevel, NewModuleReturnsBaseThenOwnLevel) {
  // The test leaves the base level at 1, while the concurrency test below counts on warning for
  // unlisted modules, so the guard has to bring the old level back.
  ModuleLogLevelGuard guard("AlgBaseFunc");
  // A module without a level of its own reports the base level as its previous one, hence 3. That
  // needs a name no earlier call in the process has listed. The second call finds the stored 4.
  EXPECT_EQ(AlgBaseFunc_SetLogLevel("new_module_a", 4), 3);
  EXPECT_EQ(AlgBaseFunc_SetLogLevel("new_module_a", 5), 4);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("new_module_a"), 5);
  // A listed module keeps its level when the base level moves.
  AlgBaseFunc_SetLogLevel("AlgBaseFunc", 1);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("new_module_a"), 5);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("new_module_b"), 1);
  // Names match exactly: a prefix or another case is another module.
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("new_module"), 1);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("NEW_MODULE_A"), 1);
}

TEST(ModuleLogLevel, LevelNames) {
  // The index is the level number, so the order of the words is part of the check.
  const char* expected[] = {"Always", "Fatal", "Error", "Warning", "Info", "Debug", "Verbose"};
  for (int level = 0; level <= 6; ++level)
    EXPECT_STREQ(AlgBaseFunc_LevelName(level), expected[level]) << level;
  // Numbers just outside 0 to 6 on either side fall back to the word for level 0 instead of
  // reading past the names.
  EXPECT_STREQ(AlgBaseFunc_LevelName(7), "Always");
  EXPECT_STREQ(AlgBaseFunc_LevelName(-1), "Always");
}

// Pins one whole line. The level is right-aligned in seven columns after a separating blank, so
// "Error" with its five letters has three blanks in front. The dots stand before the file even
// when its name was not shortened, and the newline comes from the message itself.
TEST(ModuleLogPrint, ErrorLineMatchesExample) {
  ModuleLogCapture capture;
  EXPECT_EQ(AlgBaseFunc_LogPrint("AlgBaseFunc", "Error", "src/x.cpp", 12, "Run", "bad size\n"), 0);
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0],
            "[\33[1;31mAlgBaseFunc   Error\33[0m][...src/x.cpp:12 in Run] bad size\n");
}

// One level word and the colour its header must have.
struct HeaderCase {
  const char* level_name;
  const char* colour;
};

class ModuleLogHeader : public ::testing::TestWithParam<HeaderCase> {};

// The colour follows from the level word, compared with its case: "Error" is red while "error"
// gets the green of words without a colour of their own. "Statistic" has nine letters and shows
// that seven columns are a minimum width, not a cut.
TEST_P(ModuleLogHeader, ColourAndRightAlignedLevel) {
  const HeaderCase& c = GetParam();
  ModuleLogCapture capture;
  AlgBaseFunc_LogPrint("RIR_UZ", c.level_name, "f.cpp", 7, "fn", "v=%d\n", 42);
  char expected[256];
  std::snprintf(expected, sizeof(expected), "[%sRIR_UZ %7s\33[0m][...f.cpp:7 in fn] v=42\n",
                c.colour, c.level_name);
  EXPECT_EQ(capture.Text(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    LevelWords, ModuleLogHeader,
    ::testing::Values(HeaderCase{"Fatal", kRed}, HeaderCase{"Error", kRed},
                      HeaderCase{"Warning", kYellow}, HeaderCase{"Info", kGreen},
                      HeaderCase{"Debug", kGreen}, HeaderCase{"Verbose", kGreen},
                      HeaderCase{"Statistic", kGreen}, HeaderCase{"Always", kGreen},
                      HeaderCase{"error", kGreen}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) {
      // Test names within a suite must be unique. The suffix turns "error" into "errorLower", so
      // it stays apart from "Error" even where case is ignored.
      return std::string(info.param.level_name) + (info.param.level_name[0] == 'e' ? "Lower" : "");
    });

TEST(ModuleLogPrint, LongFileShowsItsLast50Characters) {
  // 30 + 1 + 49 gives 80 characters. The last 50 begin at index 30, which is the slash, so the
  // expected location is the slash followed by the 49 letters.
  std::string file = std::string(30, 'd') + "/" + std::string(49, 'f');
  ASSERT_EQ(file.size(), 80u);
  ModuleLogCapture capture;
  AlgBaseFunc_LogPrint("m", "Info", file.c_str(), 1, "f", "x");
  EXPECT_EQ(capture.Text(),
            "[" + std::string(kGreen) + "m    Info\33[0m][..." + file.substr(30) + ":1 in f] x");

  // Exactly 50 characters are shown whole.
  capture.Clear();
  // The boundary of the cut: with 50 characters nothing may be dropped, so an off-by-one in the
  // comparison or the offset would lose the first letter.
  std::string fifty(50, 'g');
  AlgBaseFunc_LogPrint("m", "Info", fifty.c_str(), 1, "f", "x");
  EXPECT_NE(capture.Text().find("[..." + fifty + ":1 in f] x"), std::string::npos);
}

// Takes formats that the compiler's format check would refuse as literals.
int PrintV(const char* module, const char* level_name, const char* file, int line,
           const char* function, const char* format, ...) {
  // The callee may use up the list, so after the call nothing but va_end may touch it. That is why
  // the result is kept in a variable first.
  va_list args;
  va_start(args, format);
  int result = AlgBaseFunc_LogPrintV(module, level_name, file, line, function, format, args);
  va_end(args);
  return result;
}

// Three ways to an empty message: an empty format, a format that expands to nothing, and a null
// format. In each case the header is dropped too, so no bare header line appears.
TEST(ModuleLogPrint, EmptyMessageWritesNothing) {
  ModuleLogCapture capture;
  PrintV("m", "Error", "f.cpp", 1, "f", "");
  AlgBaseFunc_LogPrint("m", "Error", "f.cpp", 1, "f", "%s", "");
  AlgBaseFunc_LogPrint("m", "Error", "f.cpp", 1, "f", nullptr);
  EXPECT_TRUE(capture.Lines().empty());
}

// The limit counts header and message together, and one of the 4096 bytes is the terminating zero,
// which leaves 4095 characters. The header here takes 40 of them, colour sequences included, so
// 4055 remain for the 5000 characters of the message.
TEST(ModuleLogPrint, LineIsCutAt4096BytesWithHeader) {
  ModuleLogCapture capture;
  std::string message(5000, 'x');
  AlgBaseFunc_LogPrint("m", "Error", "f.cpp", 1, "f", "%s", message.c_str());
  ASSERT_EQ(capture.Lines().size(), 1u);
  const std::string line = capture.Lines()[0];
  EXPECT_EQ(line.size(), 4095u);
  // rfind with start position 0 can match only at the very beginning, which makes it a starts-with
  // test. The same idiom is used in the tests below.
  EXPECT_EQ(line.rfind("[\33[1;31mm   Error\33[0m][...f.cpp:1 in f] xxx", 0), 0u);
}

// The 6000-character function name alone exceeds the buffer, so no room is left for the message.
// The line must still come out, cut at the same 4095 characters, and the message offset must not
// run past the buffer's end.
TEST(ModuleLogPrint, HeaderFillingTheBufferStillWritesCutLine) {
  ModuleLogCapture capture;
  std::string function(6000, 'F');
  AlgBaseFunc_LogPrint("m", "Info", "f.cpp", 1, function.c_str(), "tail");
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0].size(), 4095u);
  EXPECT_EQ(capture.Lines()[0].find("tail"), std::string::npos);
}

// Null texts print as empty ones. The eight blanks are the separator plus an empty level padded to
// seven columns, and a missing level word takes the default green.
TEST(ModuleLogPrint, NullTextsDoNotCrash) {
  ModuleLogCapture capture;
  AlgBaseFunc_LogPrint(nullptr, nullptr, nullptr, 3, nullptr, "m%d", 1);
  EXPECT_EQ(capture.Text(), "[" + std::string(kGreen) + "        \33[0m][...:3 in ] m1");
}

// A leading underscore on the level word is removed for display and the colour of the rest is
// kept, but file, line and function are replaced by hex digits. The message stays readable.
TEST(ModuleLogPrint, UnderscoreLevelHidesTheLocation) {
  ModuleLogCapture capture;
  AlgBaseFunc_LogPrint("OCR_FUNC", "_Error", "secret/path.cpp", 99, "Hidden", "msg\n");
  AlgBaseFunc_LogPrint("OCR_FUNC", "_Error", "secret/path.cpp", 99, "Hidden", "msg\n");
  AlgBaseFunc_LogPrint("qvnnx", "_Error", "secret/path.cpp", 99, "Hidden", "msg\n");
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  const std::string prefix = "[" + std::string(kRed) + "OCR_FUNC   Error\33[0m][";
  ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].find("secret"), std::string::npos);
  EXPECT_EQ(lines[0].find("Hidden"), std::string::npos);
  // Cuts out what lies between the header prefix and the closing "] msg\n", whose length is the 6
  // subtracted here.
  std::string hidden = lines[0].substr(prefix.size(), lines[0].size() - prefix.size() - 6);
  // Two hex digits stand for one character: the plain location has 31 characters, so 62 digits are
  // expected.
  EXPECT_EQ(hidden.size(), 2 * std::string("...secret/path.cpp:99 in Hidden").size());
  EXPECT_EQ(hidden.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 6), "] msg\n");
  // The same module scrambles the same way; another module differently.
  EXPECT_EQ(lines[0], lines[1]);
  // Compares from behind "][" on. The module names in front differ anyway and would make this
  // check pass without telling anything about the scrambled part.
  EXPECT_NE(lines[2].substr(lines[2].find("][") + 2), lines[0].substr(lines[0].find("][") + 2));
}

// Walks the combinations of module level and message level. A message passes when its number is
// not above the module's: with module level 3, message level 3 is written and 4 is dropped.
TEST(ModuleLogMacro, WritesOnlyAtOrBelowModuleLevel) {
  ModuleLogLevelGuard guard("AlgBaseFunc");
  ModuleLogCapture capture;
  for (int module_level = 0; module_level <= 6; ++module_level) {
    AlgBaseFunc_SetLogLevel("macro_module", module_level);
    for (int message_level = ALG_LOG_FATAL; message_level <= ALG_LOG_VERBOSE; ++message_level) {
      // Without clearing, lines from earlier rounds would add up and the expected count of 0 or 1
      // would fail.
      capture.Clear();
      ALG_LOG("macro_module", message_level, "n=%d\n", message_level);
      EXPECT_EQ(capture.Lines().size(), message_level <= module_level ? 1u : 0u)
          << "module level " << module_level << ", message level " << message_level;
    }
  }
}

// ALG_LOG_AT takes the source path and function name from its arguments. The line number is left
// out of the comparison: the first check ends at the colon and the second starts at " in ".
TEST(ModuleLogMacro, ExplicitSourceAndFunction) {
  ModuleLogCapture capture;
  ALG_LOG_AT("AlgBaseFunc", ALG_LOG_ERROR, "AlgBaseFunc/src/qvop/qvop_matrix", "QVOP_Matrix_Create",
             "check parameter \"%s\" failed!\n", "m != NULL");
  const std::string text = capture.Text();
  EXPECT_EQ(text.rfind("[" + std::string(kRed) +
                           "AlgBaseFunc   Error\33[0m][...AlgBaseFunc/src/qvop/qvop_matrix:",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(" in QVOP_Matrix_Create] check parameter \"m != NULL\" failed!\n"),
            std::string::npos);
  // The warning base level filters info lines of the base module.
  capture.Clear();
  // Info is level 4 and the base level is 3, so this depends on earlier tests having restored the
  // base level.
  ALG_LOG("AlgBaseFunc", ALG_LOG_INFO, "quiet\n");
  EXPECT_TRUE(capture.Lines().empty());
}

// A log writer that stores what it was called with. The callback is a plain function pointer, so
// the function is static and finds its object through the context pointer.
struct RecordingWriter {
  static int Write(void* context, int reserved, const char* format, va_list args) {
    auto* self = static_cast<RecordingWriter*>(context);
    self->reserved = reserved;
    self->format = format;
    // Reads exactly one string from the list, which is valid only as long as the log passes "%s"
    // with one string argument. Storing it in a std::string keeps the text after the call returns.
    self->text = va_arg(args, const char*);
    return 0;
  }
  // Starts at -1 so that a 0 found later proves the writer really ran.
  int reserved = -1;
  std::string format;
  std::string text;
};

TEST(ModuleLogWriter, WriterGetsContextZeroAndSingleStringArgument) {
  RecordingWriter writer;
  // Both the function and the context pointer refer to this test's locals, so the registration
  // must end before they go out of scope.
  alg_basefunc_log_write_cb_s record{&RecordingWriter::Write, &writer};
  AlgBaseFunc_RegisterLogWriteCb(&record);
  AlgBaseFunc_LogPrint("m", "Info", "f.c", 2, "g", "%s-%d", "a", 5);
  // Unregisters before the checks, so the log holds no pointer to the local writer when the test
  // ends.
  AlgBaseFunc_RegisterLogWriteCb(nullptr);
  EXPECT_EQ(writer.reserved, 0);
  EXPECT_EQ(writer.format, "%s");
  // The message arrives already formatted: "%s-%d" with "a" and 5 has become "a-5". Passing it as
  // an argument of "%s" keeps percent signs in a message from being read as conversions.
  EXPECT_EQ(writer.text, "[" + std::string(kGreen) + "m    Info\33[0m][...f.c:2 in g] a-5");
}

TEST(ModuleLogWriter, NullRecordAndNullFunctionRestoreDefaultPrinter) {
  RecordingWriter writer;
  alg_basefunc_log_write_cb_s record{&RecordingWriter::Write, &writer};
  const std::string expected = "[" + std::string(kGreen) + "m    Info\33[0m][...f.c:2 in g] out\n";
  // Two ways back to the default printer: no record at all, or a record whose function is null.
  // The second is on the heap so that one delete serves both rounds, since deleting a null pointer
  // does nothing.
  for (const alg_basefunc_log_write_cb_s* restore :
       {static_cast<const alg_basefunc_log_write_cb_s*>(nullptr),
        static_cast<const alg_basefunc_log_write_cb_s*>(
            new alg_basefunc_log_write_cb_s{nullptr, &writer})}) {
    AlgBaseFunc_RegisterLogWriteCb(&record);
    AlgBaseFunc_RegisterLogWriteCb(restore);
    // The record is gone before the next print, so the log must not read it again after
    // registration.
    delete restore;
    writer.text.clear();
    // Output still buffered from before would otherwise end up in the captured text. The flush
    // after printing has the opposite purpose: it pushes the line out before the capture is read.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    AlgBaseFunc_LogPrint("m", "Info", "f.c", 2, "g", "out\n");
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
    EXPECT_TRUE(writer.text.empty());
  }
}

// Writers, level changes and appends from several threads: every lookup sees
// a module either unlisted (base level) or with its complete node.
TEST(ModuleLogConcurrency, ReadersNeverSeeHalfWrittenModules) {
  // The names must be unlisted when the readers start. A lookup can then give just two results,
  // warning from the base level or debug from the module's own entry; anything else would mean a
  // half-written entry was read.
  ModuleLogLevelGuard guard("AlgBaseFunc");
  constexpr int kModules = 200;
  std::vector<std::string> names;
  for (int i = 0; i < kModules; ++i) names.push_back("concurrent_module_" + std::to_string(i));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // Takes the debug lines that the readers produce once a module is listed.
  ModuleLogCapture capture;
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        for (const auto& name : names) {
          int level = AlgBaseFunc_GetLogLevel(name.c_str());
          if (level != ALG_LOG_WARNING && level != ALG_LOG_DEBUG) bad.fetch_add(1);
          ALG_LOG(name.c_str(), ALG_LOG_DEBUG, "%s\n", name.c_str());
        }
      }
    });
  }
  std::thread writer([&] {
    for (const auto& name : names) AlgBaseFunc_SetLogLevel(name.c_str(), ALG_LOG_DEBUG);
  });
  // Stores the value the base level already has. That creates write traffic on it without changing
  // what a correct reader may see, so the check in the readers stays exact.
  std::thread base_writer([&] {
    for (int i = 0; i < 1000; ++i) AlgBaseFunc_SetLogLevel("AlgBaseFunc", ALG_LOG_WARNING);
  });
  writer.join();
  base_writer.join();
  // Set after both writers have finished, so the readers cover the whole time of the changes. The
  // readers hold references to locals of this test and must be joined before it returns.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  // With the threads gone, each name must have its own level, which shows that no append was lost.
  for (const auto& name : names) EXPECT_EQ(AlgBaseFunc_GetLogLevel(name.c_str()), ALG_LOG_DEBUG);
}

}  // namespace

namespace {

// The lines are separated by newlines, with none after the last.
TEST(AlgBaseFuncVersion, ThreeLinesWithoutTheRepeatedSocLine) {
  const char* version = nullptr;
  EXPECT_EQ(AlgBaseFunc_GetVersion(&version), 0);
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version,
               "[alg_basefunc] V1.0.0.1466918\n[qvivs_utils] V2.0.0.644967\n"
               "[zevorAdedAZ] V1.0.0.1497129");
  const char* again = nullptr;
  EXPECT_EQ(AlgBaseFunc_GetVersion(&again), 0);
  // Compares addresses, not text: both calls hand out the same storage, so a caller must not free
  // or change it.
  EXPECT_EQ(again, version);
}

}  // namespace
