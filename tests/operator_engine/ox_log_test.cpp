/*
 * Runs six log macros at module levels 0 to 6 and checks which lines are written, with which level
 * word, and that arguments are evaluated only for written lines. Write picks the macro, Counted
 * records the evaluation in `g_formatted`, and TakeLines empties the capture so that each
 * combination starts clean. The counter is shared, so it must be reset before each Write. A second
 * test parses one captured line for its module and function fields.
 */
#include "engine/ox_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ox_test_fixture.h"

namespace ox_log_test {

using ox_test::LogLine;
using OxLogTest = ox_test::OxLogTest;

enum class Kind { kError, kWarning, kInfo, kDebug, kVerbose, kAlways };

struct KindCase {
  Kind kind;
  const char* level_word;
  int lowest_level;  // the lowest module level that writes the line
};

// With a lowest level of 3, Warning stays silent at levels 0 to 2 and is written at 3 to 6. Always
// has 0, so it is expected at every level tried.
const KindCase kKinds[] = {
    {Kind::kError, "Error", 2}, {Kind::kWarning, "Warning", 3}, {Kind::kInfo, "Info", 4},
    {Kind::kDebug, "Debug", 5}, {Kind::kVerbose, "Verbose", 6}, {Kind::kAlways, "Always", 0},
};

int g_formatted = 0;

// An argument whose evaluation is seen: a suppressed line never evaluates it.
int Counted(int value) {
  ++g_formatted;
  return value;
}

void Write(Kind kind) {
  switch (kind) {
    case Kind::kError:
      OX_LOGE("line %d\n", Counted(1));
      break;
    case Kind::kWarning:
      OX_LOGW("line %d\n", Counted(2));
      break;
    case Kind::kInfo:
      OX_LOGI("line %d\n", Counted(3));
      break;
    case Kind::kDebug:
      OX_LOGD("line %d\n", Counted(4));
      break;
    case Kind::kVerbose:
      OX_LOGV("line %d\n", Counted(5));
      break;
    case Kind::kAlways:
      OX_LOG_ALWAYS("line %d\n", Counted(6));
      break;
  }
}

TEST_F(OxLogTest, EachKindIsWrittenFromItsLevelUpAndFormattedOnlyThen) {
  for (int level = 0; level <= 6; ++level) {
    for (const KindCase& kind : kKinds) {
      SetLevel(level);
      g_formatted = 0;
      Write(kind.kind);
      const bool written = level >= kind.lowest_level;
      std::vector<LogLine> lines = TakeLines();
      SCOPED_TRACE(std::string(kind.level_word) + " at level " + std::to_string(level));
      if (written) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, kind.level_word);
        // Only the prefix is compared, because the number after it differs from kind to kind.
        EXPECT_EQ(lines[0].second.substr(0, 5), "line ");
      } else {
        EXPECT_TRUE(lines.empty());
      }
      EXPECT_EQ(g_formatted, written ? 1 : 0);
    }
  }
}

TEST_F(OxLogTest, LinesNameTheLiteralFileAndFunction) {
  OX_LOGE("x\n");
  std::vector<qv_test::ModuleLogLine> parsed = qv_test::ParseModuleLogLines(capture_.Lines());
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].module, "RIR_UZ");
  // The expected field is the fixed word "function", not the name of the calling test.
  EXPECT_EQ(parsed[0].function, "function");
  EXPECT_NE(capture_.Lines()[0].find("File:"), std::string::npos) << capture_.Lines()[0];
}

}  // namespace ox_log_test
