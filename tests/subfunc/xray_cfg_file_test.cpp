// The per-camera X-ray configuration files: template on first start, the
// keyword/value format and the component tables.
#include "subfunc_xray/xray_cfg_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qv_test/temp_dir.h"

namespace subfunc_test {
namespace {

using subfunc_xray::XrayCfgComponent;
using subfunc_xray::XrayCfgTable;
using subfunc_xray::XrayCfgTables;

// Splits on '\n' and keeps whatever follows the last newline, so "a\n" gives {"a", ""} and an
// empty text gives one empty string. The line counts checked below depend on that extra tail.
std::vector<std::string> SplitCfgLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // With <= the loop makes one more pass when the text ends in a newline: at then equals
  // text.size(), find() returns npos and substr() adds the empty tail.
  while (at <= text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

class XrayCfgFileTest : public ::testing::Test {
 protected:
  // The directory is set through a free function and not on tables_, so it also governs the shared
  // tables returned by XrayCfgTables::Of().
  void SetUp() override { subfunc_xray::SetXrayCfgDirectory(dir_.path()); }
  // Later readers find nothing and create nothing.
  void TearDown() override { subfunc_xray::SetXrayCfgDirectory(dir_.path() + "/gone/"); }

  void WriteCfg(int camera, const std::string& text) {
    dir_.Write(std::to_string(camera) + "-alg.cfg", text);
  }
  std::string CfgPath(int camera) const {
    return dir_.path() + "/" + std::to_string(camera) + "-alg.cfg";
  }

  qv_test::TempDir dir_;
  // A new fixture object is built for each test, so these tables start out empty, unlike the
  // shared ones from Of(), which outlive a test.
  XrayCfgTables tables_;
};

TEST_F(XrayCfgFileTest, FirstStartWritesTheTemplateIntoBothFilesAndLeavesTheTablesEmpty) {
  EXPECT_EQ(tables_.readCfgFile(), 0);
  for (int camera : {0, 1}) {
    SCOPED_TRACE(camera);
    const std::string text = qv_test::ReadFileText(CfgPath(camera));
    // The size pins the whole template, while the checks below look at selected lines. A change in
    // the template's length has to be carried over here and into the test that creates only the
    // missing file.
    EXPECT_EQ(text.size(), 1173u);
    const std::vector<std::string> lines = SplitCfgLines(text);
    // 28 template lines, the extra "\n", and nothing after it.
    ASSERT_EQ(lines.size(), 30u);
    // Index 28 is the extra newline's own empty line and index 29 is the tail that SplitCfgLines
    // adds, so the file ends in "\n\n".
    EXPECT_EQ(lines[28], "");
    EXPECT_EQ(lines[29], "");
    EXPECT_EQ(lines[0], "# XRAY cfg file");
    // These are line numbers counted from 1, hence the - 1: 27 checks lines[26].
    for (int blank : {2, 6, 10, 14, 27}) EXPECT_EQ(lines[blank - 1], "# ") << blank;
    EXPECT_EQ(lines[6], "# cfg format(must be in 2 consecutive lines): ");
    EXPECT_EQ(lines[24],
              "# | interval_grad        | 1~4        | track grad interval                      |");
    EXPECT_EQ(lines[27], "# write cfg below");
    EXPECT_TRUE(tables_.Table(camera).empty());
  }
  // Read again: the template is all comments.
  EXPECT_EQ(tables_.readCfgFile(), 0);
  EXPECT_TRUE(tables_.Table(0).empty());
  EXPECT_TRUE(tables_.Table(1).empty());
}

TEST_F(XrayCfgFileTest, MissingFolderCreatesNothingAndReadsNothing) {
  subfunc_xray::SetXrayCfgDirectory(dir_.path() + "/absent");
  EXPECT_EQ(subfunc_xray::XrayCfgPath(0), dir_.path() + "/absent/0-alg.cfg");
  EXPECT_EQ(tables_.readCfgFile(), 0);
  struct stat info;
  // A non-zero stat() result shows that the read did not create the folder on its way to writing a
  // template.
  EXPECT_NE(stat((dir_.path() + "/absent").c_str(), &info), 0);
  EXPECT_TRUE(tables_.Table(0).empty());
}

TEST_F(XrayCfgFileTest, ExistingFileIsReadNotRewrittenAndOnlyTheMissingOneIsCreated) {
  const std::string text = "force_cut_ratio\n60\n";
  WriteCfg(0, text);
  // One call handles both cameras, so the kept file 0 and the newly written file 1 come from the
  // same read.
  tables_.readCfgFile();
  EXPECT_EQ(qv_test::ReadFileText(CfgPath(0)), text);
  EXPECT_EQ(qv_test::ReadFileText(CfgPath(1)).size(), 1173u);
}

TEST_F(XrayCfgFileTest, AFolderInPlaceOfTheFileIsNeitherReadNorReplaced) {
  // The path now exists but is no regular file, so a bare existence test is not enough to decide
  // whether to read it.
  ASSERT_EQ(mkdir(CfgPath(0).c_str(), 0755), 0);
  tables_.readCfgFile();
  struct stat info;
  ASSERT_EQ(stat(CfgPath(0).c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_TRUE(tables_.Table(0).empty());
}

TEST_F(XrayCfgFileTest, KeywordAndValueLinesMakeTheTable) {
  struct Case {
    const char* name;
    // A std::string and not a char pointer, because one case holds a zero byte inside the keyword
    // and needs its explicit length of 6.
    std::string text;
    XrayCfgTable expected;
  };
  // A comment or empty line in the value's place uses up the keyword. If it were skipped instead,
  // "bg_thresh" would become the value of force_cut_ratio and read as 0, leaving "5" as a keyword
  // without a value. In the saturating case 2147483648 is one above INT32_MAX and is clamped,
  // while -2147483648 just fits.
  const Case cases[] = {
      {"pair", "force_cut_ratio\n60\n", {{"force_cut_ratio", 60}}},
      {"comment value drops the keyword and reading goes on",
       "force_cut_ratio\n# 60\nbg_thresh\n5\n",
       {{"bg_thresh", 5}}},
      {"empty value line drops the keyword",
       "force_cut_ratio\n   \nbg_thresh\n5\n",
       {{"bg_thresh", 5}}},
      {"spaces trimmed", "  force_cut_ratio  \n  60  \n", {{"force_cut_ratio", 60}}},
      {"tabs kept", "\tforce_cut_ratio\n60\t\n", {{"\tforce_cut_ratio", 60}}},
      {"leading integer", "dark_thresh\n-12abc\n", {{"dark_thresh", -12}}},
      {"no integer", "dark_thresh\nabc\n", {{"dark_thresh", 0}}},
      {"plus sign", "dark_thresh\n+7\n", {{"dark_thresh", 7}}},
      {"keyword at the end", "a\n1\nb\n", {{"a", 1}}},
      {"keyword at the end without newline", "a\n1\nb", {{"a", 1}}},
      {"later keeps", "a\n1\na\n2\n", {{"a", 2}}},
      {"comments and blank lines between pairs", "# x\n\n   \na\n7", {{"a", 7}}},
      {"saturates",
       "a\n99999999999\nb\n-99999999999\nc\n2147483648\nd\n-2147483648\n",
       {{"a", INT32_MAX}, {"b", INT32_MIN}, {"c", INT32_MAX}, {"d", INT32_MIN}}},
      {"bytes kept", std::string("k\0x\n5\n", 6), {{std::string("k\0x", 3), 5}}},
      {"carriage return stays in the keyword", "a\r\n3\r\n", {{"a\r", 3}}},
  };
  // The same file and the same tables_ serve each case, so a pair left over from the case before
  // would also fail the comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteCfg(0, c.text);
    EXPECT_EQ(tables_.readCfgFile(), 0);
    EXPECT_EQ(tables_.Table(0), c.expected);
  }
}

TEST_F(XrayCfgFileTest, LookupTreatsMinus999AsAbsentAndReadsOnlyCameraZero) {
  WriteCfg(0, "force_cut_ratio\n-999\nbg_thresh\n12\n");
  WriteCfg(1, "scan_level\n3\nbg_thresh\n99\n");
  tables_.readCfgFile();
  // 77 appears in neither file, so finding it unchanged after three failed lookups proves that
  // Lookup writes the output only on success.
  int32_t value = 77;
  EXPECT_FALSE(tables_.Lookup("force_cut_ratio", &value));
  EXPECT_FALSE(tables_.Lookup("scan_level", &value));
  EXPECT_FALSE(tables_.Lookup("absent", &value));
  EXPECT_EQ(value, 77);
  EXPECT_TRUE(tables_.Lookup("bg_thresh", &value));
  // Both files define bg_thresh, and 12 rather than 99 shows that the value came from camera 0.
  EXPECT_EQ(value, 12);
  // Camera 1's file is read all the same.
  EXPECT_EQ(tables_.Table(1), (XrayCfgTable{{"scan_level", 3}, {"bg_thresh", 99}}));
}

TEST_F(XrayCfgFileTest, EveryReadEmptiesTheTablesFirst) {
  WriteCfg(0, "a\n1\nb\n2\n");
  WriteCfg(1, "c\n3\n");
  tables_.readCfgFile();
  WriteCfg(0, "b\n5\n");
  // With the file gone, the next read writes the template again. That holds only comments, so
  // camera 1 ends up empty and "c" does not survive.
  ASSERT_EQ(std::remove(CfgPath(1).c_str()), 0);
  tables_.readCfgFile();
  int32_t value = 0;
  EXPECT_FALSE(tables_.Lookup("a", &value));
  EXPECT_EQ(tables_.Table(0), (XrayCfgTable{{"b", 5}}));
  EXPECT_TRUE(tables_.Table(1).empty());
}

TEST_F(XrayCfgFileTest, EachComponentClassHasOneSharedPair) {
  XrayCfgTables& cutbag = XrayCfgTables::Of(XrayCfgComponent::kCutbag);
  XrayCfgTables& scale = XrayCfgTables::Of(XrayCfgComponent::kScaleDet);
  XrayCfgTables& track = XrayCfgTables::Of(XrayCfgComponent::kTrack);
  // Addresses are compared because two separate tables with equal contents would pass a comparison
  // by value.
  EXPECT_EQ(&cutbag, &XrayCfgTables::Of(XrayCfgComponent::kCutbag));
  EXPECT_NE(&cutbag, &scale);
  EXPECT_NE(&scale, &track);
  EXPECT_NE(&cutbag, &track);
  WriteCfg(0, "bg_thresh\n9\n");
  cutbag.readCfgFile();
  int32_t value = 0;
  EXPECT_TRUE(XrayCfgTables::Of(XrayCfgComponent::kCutbag).Lookup("bg_thresh", &value));
  EXPECT_EQ(value, 9);
  // The scale tables are read before and after the file changes. If they shared storage with the
  // cutter's, bg_thresh would be lost by the second read.
  scale.readCfgFile();
  WriteCfg(0, "other\n1\n");
  scale.readCfgFile();
  // The cutter's pair keeps what it read last.
  EXPECT_TRUE(cutbag.Lookup("bg_thresh", &value));
}

TEST_F(XrayCfgFileTest, RandomFilesKeepTheFormatsInvariants) {
  // The seed differs from run to run, and the trace prints it on failure so that the same files
  // can be generated again by fixing it here.
  const uint32_t seed = std::random_device()();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  // A char array without a terminator, so sizeof gives exactly the 12 listed characters and '\0'
  // is drawn as a real one.
  const char alphabet[] = {'a', ' ', '#', '\n', '\t', '-', '7', '0', '\0', '\xff', 'k', '\r'};
  for (int round = 0; round < 24; ++round) {
    std::string text;
    const int pieces = static_cast<int>(random() % 64);
    for (int p = 0; p < pieces; ++p) {
      // About one piece in eight may run to 7999 characters, which gives long lines and big files
      // beside the usual pieces of 6.
      const int length = random() % 8 == 0 ? static_cast<int>(random() % 8000) : 6;
      for (int i = 0; i < length; ++i) text += alphabet[random() % sizeof(alphabet)];
    }
    WriteCfg(0, text);
    tables_.readCfgFile();
    int checked = 0;
    for (const auto& entry : tables_.Table(0)) {
      // Limits the work per round: a large random file can produce many keys, and the first 40 are
      // enough of a sample.
      if (++checked > 40) break;
      const std::string& key = entry.first;
      ASSERT_FALSE(key.empty());
      EXPECT_NE(key.front(), ' ');
      EXPECT_NE(key.back(), ' ');
      EXPECT_NE(key.front(), '#');
      EXPECT_EQ(key.find('\n'), std::string::npos);
      // A key has to be an unbroken slice of the file, so trimming may shorten its ends but no
      // byte inside may be changed or dropped.
      EXPECT_NE(text.find(key), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace subfunc_test
