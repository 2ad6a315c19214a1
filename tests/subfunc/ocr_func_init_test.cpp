// The module's start: the "OCR_FUNC" level from FUNC_LOG_LEVEL. The
// variable is set per ctest entry (see CMakeLists.txt).
#include <cstdlib>
#include <string>

#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

// Checks what ocr_func_init makes of FUNC_LOG_LEVEL as the process already has it. The tests read
// the variable and never set it, so each skips itself when the value is not the one it needs. Each
// puts a known level on "OCR_FUNC" first, then compares the level and the captured lines after
// init.
struct LevelWordCase {
  const char* word;
  int level;
};

// Words are compared whole and in lower case, so "Debug" counts as unknown and is expected to give
// the warning level.
const LevelWordCase kLevelWords[] = {
    {"verbose", 6}, {"debug", 5}, {"info", 4},   {"warning", 3},
    {"error", 2},   {"fatal", 1}, {"silent", 0},
};

TEST(OcrFuncInitTest, UnsetVariableKeepsTheLevel) {
  if (std::getenv("FUNC_LOG_LEVEL") != nullptr) GTEST_SKIP() << "FUNC_LOG_LEVEL is set";
  qv_test::ModuleLogLevelGuard guard("OCR_FUNC");
  qv_test::ModuleLogCapture log;
  // Info rather than warning, so a fall to the default for unknown words would show.
  AlgBaseFunc_SetLogLevel("OCR_FUNC", 4);
  EXPECT_EQ(ocr_func_init(), 0);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("OCR_FUNC"), 4);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(OcrFuncInitEnvTest, LevelWordSetsTheLevel) {
  const char* value = std::getenv("FUNC_LOG_LEVEL");
  if (value == nullptr) GTEST_SKIP() << "FUNC_LOG_LEVEL is not set";
  qv_test::ModuleLogLevelGuard guard("OCR_FUNC");
  qv_test::ModuleLogCapture log;
  // No word's level, so a level left alone shows.
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_VERBOSE + 1);
  EXPECT_EQ(ocr_func_init(), 0);
  const std::string word = value;
  std::vector<LogLine> expected = {{"Always", "get env FUNC_LOG_LEVEL : " + word + "\n"}};
  int level = ALG_LOG_WARNING;
  bool known = false;
  for (const LevelWordCase& c : kLevelWords) {
    if (word == c.word) {
      level = c.level;
      known = true;
    }
  }
  // The start level lies above verbose, so this line gets through; the next test starts at error
  // and expects it to be missing.
  if (!known) {
    expected.push_back({"Warning", "undefined FUNC_LOG_LEVEL env value : " + word +
                                       ". use default level warning.\n"});
  }
  EXPECT_EQ(ModuleLines(log), expected);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("OCR_FUNC"), level) << word;
}

// The warning about an unknown word follows the level in force before it.
TEST(OcrFuncInitEnvTest, UnknownWordWarnsOnlyAboveError) {
  const char* value = std::getenv("FUNC_LOG_LEVEL");
  if (value == nullptr || std::string(value) != "loud") GTEST_SKIP() << "FUNC_LOG_LEVEL=loud only";
  qv_test::ModuleLogLevelGuard guard("OCR_FUNC");
  qv_test::ModuleLogCapture log;
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_ERROR);
  EXPECT_EQ(ocr_func_init(), 0);
  EXPECT_EQ(ModuleLines(log),
            std::vector<LogLine>({{"Always", "get env FUNC_LOG_LEVEL : loud\n"}}));
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("OCR_FUNC"), ALG_LOG_WARNING);
}

}  // namespace
}  // namespace subfunc_test
