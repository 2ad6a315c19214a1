// The driver status parser on crafted texts, through the path seam.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "CVedEzu.h"
#include "qv_test/soc_log_capture.h"

namespace {

using qv_test::SocLogCapture;

// Feeds crafted texts to the parser by writing each to a file and pointing the parser's path at
// it. The file name holds the process id, so test processes running side by side do not overwrite
// each other's text.
class MmaStat : public ::testing::Test {
 protected:
  void SetUp() override { path_ = ::testing::TempDir() + "/mma_stat_" + std::to_string(getpid()); }
  // The path is a process-wide setting, so it goes back to the default before the file it named is
  // removed.
  void TearDown() override {
    ipu_mma_stat_set_path(nullptr);
    std::remove(path_.c_str());
  }
  // Writes the text, redirects the parser and returns its result. path_ stays alive until TearDown
  // has cleared the setting, so the pointer handed over remains valid meanwhile.
  int Parse(const std::string& text, SgmIpuMmaStat* stat) {
    std::FILE* f = std::fopen(path_.c_str(), "w");
    EXPECT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    ipu_mma_stat_set_path(path_.c_str());
    return ipu_mma_stat(stat);
  }
  std::string path_;
};

TEST_F(MmaStat, ReadsCountsDeviceAndChannelsWithGaps) {
  SgmIpuMmaStat stat;
  // Each heading line announces values on the line after it. Sizes and channel ids are read as
  // hex: 1a0000 is 0x1a0000 and id 32 is 0x32, or 50. Unknown headings are skipped.
  ASSERT_EQ(Parse("header line\nMaxChnNum EnChnNum\n48 3\n"
                  "DevId current_buf_size other\n0 1a0000 x\n"
                  "ChnId current_buf_size\n0 1000\n"
                  "ChnId current_buf_size\n5 2000\n"
                  "ChnId current_buf_size\n32 fff\n",
                  &stat),
            0);
  EXPECT_EQ(stat.enabled_chn_num, 3);
  EXPECT_EQ(stat.dev_mem_size, 0x1a0000);
  EXPECT_EQ(stat.entry_count, 3);
  EXPECT_EQ(stat.MemoryOf(0), 0x1000);
  EXPECT_EQ(stat.MemoryOf(5), 0x2000) << "found by id, not by position";
  EXPECT_EQ(stat.MemoryOf(0x32), 0xfff) << "an id beyond the table's 48 entries";
  // Channel 1 has no entry, and a lookup that finds nothing gives 0.
  EXPECT_EQ(stat.MemoryOf(1), 0);
}

TEST_F(MmaStat, StandInStatusFileIsTheDefault) {
  ipu_mma_stat_set_path(nullptr);
  EXPECT_EQ(ipu_mma_stat_path(), MI_IPU_SimStatusFilePath());
  SgmIpuMmaStat stat;
  EXPECT_EQ(ipu_mma_stat(&stat), 0);
}

struct BadText {
  const char* text;
  // The complete text of the one error line expected, including its trailing newlines.
  const char* error;
};

TEST_F(MmaStat, EachErrorMessageReturnsMinusOne) {
  // End of file sets no errno, hence "Success". ffffffff and 80000000 exceed the largest int,
  // 0x7fffffff, and are refused. The channel in a size error is the entry's position from 0, not
  // its id: id 2 in second place is reported as channel 1. Without an EnChnNum section the enabled
  // count is 0, so the first entry is already one too many.
  const BadText kCases[] = {
      {"EnChnNum\n", "error in fgets, error: Success\n\n"},
      {"EnChnNum\n48\n", "fail to get total enabling channel number\n\n"},
      {"EnChnNum\n48 -2\n", "fail to get total enabling channel number\n\n"},
      {"EnChnNum\n48 x\n", "fail to get total enabling channel number\n\n"},
      {"DevId current_buf_size\n0\n", "fail to get dev mma size\n\n"},
      {"DevId current_buf_size\n0 ffffffff\n", "fail to get dev mma size\n\n"},
      {"DevId current_buf_size\n", "error in fgets, error: Success\n\n"},
      {"EnChnNum\n48 1\nChnId current_buf_size\n", "error in fgets, error: Success\n\n"},
      {"EnChnNum\n48 1\nChnId current_buf_size\n\n", "fail to get channel number\n\n"},
      {"EnChnNum\n48 1\nChnId current_buf_size\n-3 10\n", "fail to get channel number\n\n"},
      {"EnChnNum\n48 2\nChnId current_buf_size\n1 10\nChnId current_buf_size\n2\n",
       "fail to get mma size of channel 1\n\n"},
      {"EnChnNum\n48 1\nChnId current_buf_size\n1 80000000\n",
       "fail to get mma size of channel 0\n\n"},
      {"EnChnNum\n48 1\nChnId current_buf_size\n1 10\nChnId current_buf_size\n2 10\n",
       "error: real channle number is more than enabling channel number\n\n"},
      {"ChnId current_buf_size\n1 10\n",
       "error: real channle number is more than enabling channel number\n\n"},
  };
  for (const auto& c : kCases) {
    // A new capture for each case lets the comparison demand exactly one error line.
    SocLogCapture capture;
    SgmIpuMmaStat stat;
    EXPECT_EQ(Parse(c.text, &stat), -1) << c.text;
    EXPECT_EQ(capture.Messages('E'), std::vector<std::string>{c.error}) << c.text;
  }
}

TEST_F(MmaStat, FailedValuesAreStoredAsMinusOne) {
  SgmIpuMmaStat stat;
  EXPECT_EQ(Parse("EnChnNum\n48 -2\n", &stat), -1);
  // The refused -2 is stored as -1, so a caller that ignores the result still sees one uniform
  // mark.
  EXPECT_EQ(stat.enabled_chn_num, -1);
  EXPECT_EQ(Parse("DevId current_buf_size\n0 zz\n", &stat), -1);
  EXPECT_EQ(stat.dev_mem_size, -1);
}

TEST_F(MmaStat, MissingFileIsAnError) {
  SocLogCapture capture;
  const std::string missing = path_ + ".none";
  ipu_mma_stat_set_path(missing.c_str());
  SgmIpuMmaStat stat;
  EXPECT_EQ(ipu_mma_stat(&stat), -1);
  EXPECT_TRUE(
      capture.Has('E', "fail to open " + missing + ", error: No such file or directory\n\n"));
}

TEST_F(MmaStat, MoreThanFortyEightEntriesDoNotOverflowTheRecord) {
  std::string text = "EnChnNum\n48 60\n";
  // Ids and sizes are written in hex and compared in decimal: entry 47 is written as "2f 93", and
  // 0x93 is 147.
  for (int i = 0; i < 60; ++i) {
    char entry[64];
    std::snprintf(entry, sizeof(entry), "ChnId current_buf_size\n%x %x\n", i, 100 + i);
    text += entry;
  }
  SgmIpuMmaStat stat;
  ASSERT_EQ(Parse(text, &stat), 0);
  EXPECT_EQ(stat.MemoryOf(47), 147);
  // Entry 50 lies past the 48 that the record holds. It is dropped, its lookup gives 0, and the
  // parse as a whole still succeeds.
  EXPECT_EQ(stat.MemoryOf(50), 0) << "not kept";
}

// Random texts from the parser's own words: an error or a result, never a crash.
TEST_F(MmaStat, RandomTextsNeverBreakTheParser) {
  // The newline is listed three times to make line breaks more frequent, since the parser works
  // line by line. The 600-character word produces very long lines.
  const std::vector<std::string> kWords = {"EnChnNum",
                                           "DevId",
                                           "ChnId",
                                           "current_buf_size",
                                           "48",
                                           "-1",
                                           "0",
                                           "3",
                                           "ff",
                                           "80000000",
                                           "zz",
                                           " ",
                                           "\n",
                                           "\n",
                                           "\n",
                                           "0x10",
                                           std::string(600, 'a')};
  const uint32_t seed = 20261213u;  // fixed: a failure repeats on every run
  SCOPED_TRACE("seed " + std::to_string(seed));
  // The generator's sequence is fixed by the C++ standard but the distributions are not, so the
  // same texts return with the same standard library and may differ with another.
  std::mt19937 rng(seed);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // Zero words are allowed, so an empty file is among the inputs.
    const int words = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < words; ++i) {
      text += kWords[std::uniform_int_distribution<size_t>(0, kWords.size() - 1)(rng)];
      text += ' ';
    }
    SocLogCapture capture;
    SgmIpuMmaStat stat;
    const int ret = Parse(text, &stat);
    ASSERT_TRUE(ret == 0 || ret == -1);
    if (ret == 0) {
      // On success the entry count must be usable as it stands, which rules out a negative one.
      ASSERT_GE(stat.entry_count, 0);
      stat.MemoryOf(0);  // stays inside the record
    } else {
      // The check catches both a silent failure and one reported twice along the way.
      ASSERT_EQ(capture.Messages('E').size(), 1u) << "one error line per failure";
    }
  }
}

}  // namespace
