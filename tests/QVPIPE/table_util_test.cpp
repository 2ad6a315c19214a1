/*
 * Compares whole log records and file contents to pin down how TableUtil lays out text and how the
 * dump helpers write it. The fixture fixes the log prefix, captures the log and gives a test its
 * own file path, cleared before and after. Table tests print with Output() or by letting the table
 * go out of scope, then take the single record apart. Dump and StreamOutput tests call the writing
 * functions directly on the same fixture.
 */
#include "util/table_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qv_test/pipe_log_capture.h"
#include "qv_test/temp_dir.h"
#include "util/log_switches.h"

namespace qvpipe {
namespace {

// Tables are written at level 6 whatever the mask; the bare prefix makes a
// record read " \n" + table + "\n\n".
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (LogSilentSwitch() != 0 || LogSyncSwitch() != 1) GTEST_SKIP() << "log switches set";
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterized test's name holds a slash; "LogAndFileByFlags/info_masked" would otherwise
    // put the file in a directory that does not exist.
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = ::testing::TempDir() + "qvpipe_table_test_" + name + ".txt";
    std::remove(path_.c_str());
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Strips the two-character head and tail: a 6-character record around "x\n" gives substr(2, 2).
  // The EXPECTs do not stop the test, so an empty capture has to return before texts[0] is read.
  std::string OnlyRecord() {
    const std::vector<std::string> texts = capture_.Texts();
    EXPECT_EQ(texts.size(), 1u);
    if (texts.empty()) return "";
    const std::string& text = texts[0];
    EXPECT_EQ(text.substr(0, 2), " \n");
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    return text.substr(2, text.size() - 4);
  }

  qv_test::ScopedPipeLogConfig config_{"PIPE", qv_test::BarePipePrefix(0)};
  qv_test::PipeLogCapture capture_;
  std::string path_;
};

TEST_F(TableTest, LayoutWithWidthsAndRules) {
  {
    // No Output() call here: the table prints from its destructor, so the record exists only after
    // the closing brace. The widths expected in these tests equal the longest cell plus one,
    // rounded up to an even number: "BB" gives 4, "12345" gives 6.
    TableUtil table;
    table.SetTitle("T");
    table.SetTextBefore("before");
    table.SetTextAfter("after");
    table.AddHeader(std::vector<std::string>{"A", "BB"});
    table.AppendRow({"1", "22"});
    table.AppendRow({"333", "4"});  // widens column 0 to 4
  }
  // Widths 4 and 4 give a total width of 3 + 6 + 6 = 15.
  EXPECT_EQ(OnlyRecord(),
            "before\n"
            " ------------- \n"
            " | T         | \n"
            " ------------- \n"
            " | A   | BB  | \n"
            " ------------- \n"
            " | 1   | 22  | \n"
            " | 333 | 4   | \n"
            " ------------- \n"
            "after\n");
}

TEST_F(TableTest, WidthRuleAndRuleAfterEveryRow) {
  TableUtil table;
  table.AddHeader(std::vector<std::string>{"A", "BB"});  // widths 2 and 4
  table.AppendRow({"12345", "x"});                       // column 0 becomes 6: total 17
  table.SetRuleAfterEveryRow(true);
  table.Output();
  // Total 17 is 3 + (6 + 2) + (4 + 2), and a rule fills it with 15 dashes between two blanks. The
  // unset title still leaves a row, whose cell is 17 - 3 - 2 = 12 blanks.
  const std::string rule = " " + std::string(15, '-') + " \n";
  EXPECT_EQ(OnlyRecord(), rule + " | " + std::string(12, ' ') + "| \n" + rule +
                              " | A     | BB  | \n" + rule + " | 12345 | x   | \n" + rule);
}

// With no columns the total stays at 3, so a rule has one dash and the title is neither padded nor
// cut. The header row shrinks to its opening bar; the last two rules are the one under it and the
// closing one.
TEST_F(TableTest, TitleOnlyTableHasWidthThree) {
  TableUtil table;
  table.SetTitle("Queues");
  table.Output();
  EXPECT_EQ(OnlyRecord(),
            " - \n"
            " | Queues| \n"
            " - \n"
            " | \n"
            " - \n"
            " - \n");
}

TEST_F(TableTest, FourAndNineColumnHeaders) {
  TableUtil four;
  four.AddHeader("a", "bb", "ccc", "dddd");
  four.Output();
  EXPECT_NE(OnlyRecord().find(" | a | bb  | ccc | dddd  | \n"), std::string::npos);
  // OnlyRecord() expects one record and reads the first, so the first table's must be dropped.
  capture_.Clear();
  TableUtil nine;
  nine.AddHeader("1", "2", "3", "4", "5", "6", "7", "8", "9");
  nine.Output();
  EXPECT_NE(OnlyRecord().find(" | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | \n"), std::string::npos);
}

TEST_F(TableTest, OutputRunsOnceAndAlsoWritesTheFile) {
  {
    TableUtil table;
    table.SetOutputFile(path_, 0);
    table.SetTitle("F");
    table.Output();
  }  // the destructor does not print a second time
  const std::string record = OnlyRecord();
  const std::string file = qv_test::ReadFileText(path_);
  // Time line: newline, asctime text (24 characters and its own newline),
  // newline.
  ASSERT_GT(file.size(), 27u);
  // Index 0 is the leading newline, 1 to 24 hold the asctime characters, 25 and 26 the two
  // newlines, so the table text starts at 27.
  EXPECT_EQ(file[0], '\n');
  EXPECT_EQ(file.substr(25, 2), "\n\n") << file;
  EXPECT_EQ(file.substr(27), record + "\n");
}

TEST_F(TableTest, SecondDumpReplacesTheFirstAtTheLimit) {
  const std::string first(600, 'a');
  const std::string second(600, 'b');
  EXPECT_EQ(TextDump(path_, first, 1, true), 0);
  EXPECT_NE(qv_test::ReadFileText(path_).find(first), std::string::npos);
  // Under limit 1 the two 600-character texts do not fit together, so this call starts the file
  // anew, with a time line first. The 601 below is the text plus its newline.
  EXPECT_EQ(TextDump(path_, second, 1, true), 0);
  const std::string file = qv_test::ReadFileText(path_);
  EXPECT_EQ(file.find(first), std::string::npos);
  EXPECT_EQ(file.substr(file.size() - 601), second + "\n");
  EXPECT_EQ(file[0], '\n');
}

TEST_F(TableTest, BelowTheLimitAppends) {
  EXPECT_EQ(TextDump(path_, "one", 1, false), 0);
  EXPECT_EQ(TextDump(path_, "two", 1, false), 0);
  // Limit 0 does not empty the file either: the text joins the two before it.
  EXPECT_EQ(TextDump(path_, "three", 0, false), 0);
  EXPECT_EQ(qv_test::ReadFileText(path_), "one\ntwo\nthree\n");
}

TEST_F(TableTest, DumpToFileTruncates) {
  EXPECT_EQ(TextDumpToEndOfFile(path_, "old", false), 0);
  EXPECT_EQ(TextDumpToFile(path_, "new", false), 0);
  EXPECT_EQ(qv_test::ReadFileText(path_), "new\n");
}

// One StreamOutput call and its outcome. Flag 1 leaves out the time line and flag 2 the log
// record; 3 does both. Level 2 passes with mask 4, which is 1 << 2, but not with mask 1, while
// level 6 passes even with mask 0.
struct StreamOutputCase {
  const char* name;
  bool with_path;
  int flags;
  int level;
  int mask;
  bool logged;
  bool time_line;
};

// TableTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StreamOutputTest : public TableTest,
                         public ::testing::WithParamInterface<StreamOutputCase> {};

TEST_P(StreamOutputTest, LogAndFileByFlags) {
  const StreamOutputCase& c = GetParam();
  {
    qv_test::ScopedPipeLogConfig mask("PIPE", qv_test::BarePipePrefix(c.mask));
    StreamOutput("body", c.with_path ? path_ : "", 0, c.flags, c.level);
  }
  EXPECT_EQ(capture_.Texts().size(), c.logged ? 1u : 0u);
  if (c.logged) {
    EXPECT_EQ(capture_.Texts()[0], " \nbody\n\n");
  }
  const std::string file = qv_test::ReadFileText(path_);
  if (!c.with_path) {
    EXPECT_EQ(file, "");
  } else if (c.time_line) {
    EXPECT_EQ(file[0], '\n');
    EXPECT_EQ(file.substr(file.size() - 5), "body\n");
  } else {
    EXPECT_EQ(file, "body\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamOutputTest,
    ::testing::Values(StreamOutputCase{"level6_always", false, 0, 6, 0, true, false},
                      StreamOutputCase{"info_masked", false, 0, 2, 1, false, false},
                      StreamOutputCase{"info_enabled", false, 0, 2, 4, true, false},
                      StreamOutputCase{"file_with_time", true, 0, 6, 0, true, true},
                      StreamOutputCase{"file_no_time", true, 1, 6, 0, true, false},
                      StreamOutputCase{"file_only", true, 2, 6, 0, false, true},
                      StreamOutputCase{"file_only_no_time", true, 3, 6, 0, false, false},
                      // File-only without a path still logs, then stops.
                      StreamOutputCase{"file_only_empty_path", false, 2, 6, 0, true, false}),
    [](const ::testing::TestParamInfo<StreamOutputCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(TableTest, UncreatableFileIsReported) {
  // The fixture's mask 0 would hide the error records checked here.
  qv_test::ScopedPipeLogConfig mask("PIPE", qv_test::BarePipePrefix(1));
  const std::string bad = ::testing::TempDir() + "no_such_dir_qvpipe/x.txt";
  EXPECT_EQ(TextDumpToFile(bad, "t", true), -1);
  EXPECT_EQ(TextDumpToEndOfFile(bad, "t", false), -1);
  const std::vector<std::string> texts = capture_.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], " File cannot be created:  " + bad + "  error:  4\n");
  std::ofstream closed;
  EXPECT_EQ(AddTimeToFile(closed), -1);
  EXPECT_EQ(capture_.Texts().back(), " file cannot be opened error:  0\n");
}

// A directory given as the report path: the size check must not take the
// directory's seek length for a file size (it overflowed the sum), and the
// write is refused.
TEST_F(TableTest, DirectoryAsLimitedReportPathIsRefused) {
  qv_test::ScopedPipeLogConfig mask("PIPE", qv_test::BarePipePrefix(1));
  qv_test::TempDir dir;
  EXPECT_EQ(TextDump(dir.path(), "text", 1, false), -1);
  EXPECT_EQ(TextDump(dir.path(), "text", 2097151, true), -1);
  ASSERT_EQ(capture_.Texts().size(), 2u);
  // rfind with position 0 tests for a prefix, which leaves the error number after the path
  // unchecked.
  EXPECT_EQ(capture_.Texts()[0].rfind(" File cannot be created:  " + dir.path(), 0), 0u);
}

}  // namespace
}  // namespace qvpipe
