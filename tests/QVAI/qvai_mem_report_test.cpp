// The memory report of perf_rep: its rows, totals and file handling.
#include "qvai_mem_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "qv_test/temp_dir.h"
#include "qvai_test_fixture.h"
#include "qvivs_sdk_utils_mem.h"

namespace qvai {
namespace {

// Exercises the memory report at two levels. Hand-made rows go straight into FillAlgMem and come
// back as one JSON string, which pins the filtering and the sums. The other tests run the whole
// command through Report, which builds an argument vector starting with "perf_rep", and then read
// Alg_mem.json back from a temporary directory. That file holds one JSON document per line, so
// counting lines counts reports.
class MemReportTest : public qvai_test::QvaiTest {
 protected:
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newline and yields no extra entry for a final one, so "a\nb\n" gives two
    // lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static int Report(const std::vector<std::string>& line) {
    std::vector<std::string> words = line;
    // The insert must come before the pointers are collected, because it can move the strings and
    // leave earlier pointers dangling.
    words.insert(words.begin(), "perf_rep");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    return SavePerformanceReport("g1", static_cast<int>(argv.size()), argv.data());
  }
  qv_test::TempDir dir_;
};

qvivs_sdk_utils_mem_debug_stats_s StatsRow(const char* name, int type, uint32_t using_bytes) {
  // Value-initialisation zeroes the fields not set below. The name is kept as a bare pointer, so
  // it must outlive the row; the callers pass literals or null.
  qvivs_sdk_utils_mem_debug_stats_s row{};
  row.name = name;
  row.memType = type;
  row.usingBytes = using_bytes;
  return row;
}

TEST_F(MemReportTest, RowsAreListedAndTotalledPerType) {
  const qvivs_sdk_utils_mem_debug_stats_s rows[] = {
      StatsRow("cpu_a", 0, 100), StatsRow("", 0, 5000),   StatsRow("pool", 1, 20),
      StatsRow("host", 2, 3),    StatsRow("slave", 3, 4), StatsRow("alien", 5, 900),
      StatsRow("cpu_b", 0, 7),   StatsRow(nullptr, 1, 1)};
  AlgMemReport report;
  log().Clear();
  EXPECT_EQ(FillAlgMem("graph_x", rows, 8, report), 0);
  EXPECT_TRUE(Logged(" alg_name: alien Alg type func: 5 can not been found!\n")) << log().AllText();
  // Rows with an empty or null name are dropped, so neither 5000 nor the last 1 is counted. CPU is
  // 100 + 7 = 107 and the total is 107 + 20 + 3 + 4 = 134. The unknown type 5 is listed with its
  // 900 bytes but enters no sum.
  EXPECT_EQ(AlgMemReportToJson(report),
            R"({"AlgCpuUsingMem":107,"AlgHostHwUsingMem":3,"AlgPoolUsingMem":20,)"
            R"("AlgSalveHwUsingMem":4,"AlgTotalUsingMem":134,"Alg_Values":[)"
            R"({"AlgName":"cpu_a","AlgType":0,"AlgUsingMem":100},)"
            R"({"AlgName":"pool","AlgType":1,"AlgUsingMem":20},)"
            R"({"AlgName":"host","AlgType":2,"AlgUsingMem":3},)"
            R"({"AlgName":"slave","AlgType":3,"AlgUsingMem":4},)"
            R"({"AlgName":"alien","AlgType":5,"AlgUsingMem":900},)"
            R"({"AlgName":"cpu_b","AlgType":0,"AlgUsingMem":7}],"pstContainerObj":"graph_x"})");
}

TEST_F(MemReportTest, EachReportAddsALineAndALimitRewritesAFullFile) {
  const std::string dir = dir_.path() + "/r";
  ASSERT_EQ(Report({dir}), 0);
  ASSERT_EQ(Report({dir}), 0);
  const std::string path = dir + "/Alg_mem.json";
  std::vector<std::string> lines = LinesOf(ReadFile(path));
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    // With exceptions turned off, bad JSON gives a discarded value, so the check below can print
    // the offending line.
    const nlohmann::json doc = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << line;
    EXPECT_EQ(doc.dump(), line);
    EXPECT_EQ(doc["pstContainerObj"], "g1");
    EXPECT_EQ(doc["Alg_Values"].back()["AlgName"], "Default");
  }
  // A file of 1 KiB or more starts again with a limit of 1.
  dir_.Write("r/Alg_mem.json", std::string(1100, 'x') + "\n");
  ASSERT_EQ(Report({dir, "1"}), 0);
  lines = LinesOf(ReadFile(path));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("{\"AlgCpuUsingMem\":", 0), 0u) << lines[0];
}

TEST_F(MemReportTest, TheReportsOwnRowsAreCountedInDefault) {
  int count = 0;
  // The first call, with a null buffer, only obtains the row count; the second fills a vector of
  // that size.
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count), 0);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count), 0);
  const uint32_t default_before = rows[static_cast<size_t>(count) - 1].usingBytes;
  const std::string dir = dir_.path() + "/own";
  ASSERT_EQ(Report({dir}), 0);
  const nlohmann::json doc = nlohmann::json::parse(ReadFile(dir + "/Alg_mem.json"));
  const nlohmann::json& last = doc["Alg_Values"].back();
  ASSERT_EQ(last["AlgName"], "Default");
  // The report needs its own buffer of count rows, so Default must grow by at least that much;
  // other allocations may add more.
  EXPECT_GE(last["AlgUsingMem"].get<int64_t>(),
            static_cast<int64_t>(default_before) +
                static_cast<int64_t>(count * sizeof(qvivs_sdk_utils_mem_debug_stats_s)));
}

TEST_F(MemReportTest, ADirectoryThatCannotBeMadeFailsWithoutAFile) {
  // A regular file stands where the parent directory would be, so "sub" cannot be created beneath
  // it.
  const std::string blocked = dir_.Write("plain", "x") + "/sub";
  log().Clear();
  EXPECT_EQ(Report({blocked}), -1);
  EXPECT_TRUE(Logged(" Create dir: " + blocked + "  failed!\n")) << log().AllText();
  std::ifstream file(blocked + "/Alg_mem.json");
  EXPECT_FALSE(file.good());
}

TEST_F(MemReportTest, WithoutADirectoryTheReportGoesToPerformanceDataResult) {
  // The default directory is relative, so the working directory must stay switched for both
  // reports.
  qv_test::ScopedWorkingDir in_dir(dir_.path());
  ASSERT_EQ(Report({}), 0);
  ASSERT_EQ(Report({}), 0);
  EXPECT_EQ(LinesOf(ReadFile(dir_.path() + "/PerformanceDataResult/Alg_mem.json")).size(), 2u);
}

}  // namespace
}  // namespace qvai
