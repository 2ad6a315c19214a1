// The utility log: mask, sinks, colours, the log file and its limits.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/temp_dir.h"
#include "qv_test/utility_log_capture.h"
#include "qvivs_sdk.h"
#include "utils_log_console.h"

namespace {

using qv_test::UtilityLogCapture;

// Drives the utility log through its public calls and checks what arrives at a capturing sink, at
// an in-memory console stream or in a file under a temporary directory. SetMask and ToFile each
// fill a control record and pass it to the log's control call; a print then goes through the mask
// to the sink in force. Mask, sink and file mode outlive a single test, so the fixture puts the
// mask and console back and UtilityLogCapture puts the sink back. The size tests count on the
// fixed 13-byte stamp before each file record.
int SetMask(int mask) {
  qvivs_sdk_utils_log_ctrl_s ctrl{QVIVS_SDK_LOG_CTRL_SET_MASK, &mask};
  return QVIVS_SDK_Utils_LogCtrl(&ctrl);
}

// Restores the default mask and the console after each test.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetMask(0xF);
    // A zeroed record has enable at 0, which selects the console instead of a file.
    qvivs_sdk_utils_log2file_s console{};
    qvivs_sdk_utils_log_ctrl_s ctrl{QVIVS_SDK_LOG_CTRL_TO_FILE, &console};
    QVIVS_SDK_Utils_LogCtrl(&ctrl);
    qvivs_sdk::SetLogConsoleStream(nullptr);
  }
  std::string TempDir() { return dir_.path(); }
  int ToFile(const std::string& base, int sizeLimit, int policy) {
    qvivs_sdk_utils_log2file_s file{};
    file.enable = 1;
    // The base path is copied into a fixed array; snprintf bounds the copy and ends it with a
    // null.
    std::snprintf(file.basePath, sizeof(file.basePath), "%s", base.c_str());
    file.sizeLimit = sizeLimit;
    file.policy = policy;
    qvivs_sdk_utils_log_ctrl_s ctrl{QVIVS_SDK_LOG_CTRL_TO_FILE, &file};
    return QVIVS_SDK_Utils_LogCtrl(&ctrl);
  }
  // Finds the file only when the base path was the directory plus "/"; a base with a name prefix
  // gives another file name.
  std::string FileText() { return qv_test::ReadFileText(dir_.path() + "/libRudEzi.txt"); }
  // A member, so each test has its own directory, and it is destroyed only after TearDown has
  // switched the log back to the console.
  qv_test::TempDir dir_;
};

struct MaskCase {
  int mask;
  int type;
  bool passes;
};

class LogMask : public LogTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(LogMask, OnlyTypesWhoseBitIsSetReachTheSink) {
  const MaskCase& c = GetParam();
  UtilityLogCapture log;
  SetMask(c.mask);
  // SetMask can print a change line of its own, so the capture is emptied before the probe.
  log.Clear();
  QVIVS_SDK_Utils_LogPrint(c.type, 0, "probe %d\n", c.type);
  EXPECT_EQ(log.Count("probe"), c.passes ? 1 : 0);
}

// A type passes when its bit is set: mask 0x6 has bits 1 and 2, so type 2 passes and type 0 does
// not. Mask -1 sets all 32 bits, so type 31 passes, while 32 and -1 have no bit and are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogMask,
    ::testing::Values(MaskCase{0xF, 0, true}, MaskCase{0xF, 1, true}, MaskCase{0xF, 2, true},
                      MaskCase{0xF, 3, true}, MaskCase{0xF, 4, false}, MaskCase{0x1, 0, true},
                      MaskCase{0x1, 1, false}, MaskCase{0x1, 3, false}, MaskCase{0x6, 2, true},
                      MaskCase{0x6, 0, false}, MaskCase{0, 0, false}, MaskCase{0, 3, false},
                      MaskCase{-1, 31, true}, MaskCase{-1, 32, false}, MaskCase{-1, -1, false}));

int g_sinkResult = 0;
// Sinks are plain function pointers, so the value to return comes from a global.
int ResultSink(int, int, const char*, va_list) { return g_sinkResult; }

TEST_F(LogTest, PrintReturnsTheSinkResultOrZeroWhenFiltered) {
  UtilityLogCapture restore;  // puts the default sink back afterwards
  qvivs_sdk_utils_log_reg_s reg{ResultSink};
  ASSERT_EQ(QVIVS_SDK_Utils_LogRegister(&reg), 0);
  g_sinkResult = 7;
  EXPECT_EQ(QVIVS_SDK_Utils_LogPrint(1, 8, "x"), 7);
  // With no bit set the sink is not asked, so the 7 it would still return must not appear.
  SetMask(0);
  EXPECT_EQ(QVIVS_SDK_Utils_LogPrint(1, 8, "x"), 0);
}

TEST_F(LogTest, RegisterRefusesMissingCallbacks) {
  UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Utils_LogRegister(nullptr), -1);
  qvivs_sdk_utils_log_reg_s empty{nullptr};
  EXPECT_EQ(QVIVS_SDK_Utils_LogRegister(&empty), -1);
  // One line for the null record and one for the null callback inside a valid record.
  EXPECT_EQ(log.Count("Invalid params"), 2);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_LogRegister|%d): Invalid params\n"));
}

TEST_F(LogTest, SetMaskPrintsTheChangeAtDebugType) {
  UtilityLogCapture log;
  EXPECT_EQ(SetMask(0x3), 0);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // Mask 0x3 has no bit 3, yet this type 3 line is printed: it is judged by the old mask 0xf. The
  // change back from 0x3 below is silent for the same reason.
  EXPECT_EQ(lines[0].text, "[qvivs_utils] Change mask from 0xf to 0x3\n");
  EXPECT_EQ(lines[0].type, 3);
  EXPECT_EQ(lines[0].colour, 0);
  // Debug type is now filtered: the next change prints nothing.
  log.Clear();
  EXPECT_EQ(SetMask(0xF), 0);
  EXPECT_TRUE(log.Lines().empty());
}

struct LogColourCase {
  int colour;
  const char* expected;
};

class LogConsoleColour : public LogTest, public ::testing::WithParamInterface<LogColourCase> {};

TEST_P(LogConsoleColour, ConsoleFramesTheTextWithTheColourAndAReset) {
  char* buf = nullptr;
  size_t size = 0;
  // The buffer and size are dependable only after a flush or close, and the buffer belongs to the
  // caller, who must free it.
  FILE* stream = open_memstream(&buf, &size);
  ASSERT_NE(stream, nullptr);
  qvivs_sdk::SetLogConsoleStream(stream);
  QVIVS_SDK_Utils_LogPrint(0, GetParam().colour, "text %d", 5);
  // The console lets go of the stream before it is closed, so no later record is written to a
  // closed stream.
  qvivs_sdk::SetLogConsoleStream(nullptr);
  std::fclose(stream);
  EXPECT_EQ(std::string(buf, size), GetParam().expected);
  std::free(buf);
}

// Colours 10 and -1 are outside the table: they get no opening sequence, but the reset still
// follows the text.
INSTANTIATE_TEST_SUITE_P(Cases, LogConsoleColour,
                         ::testing::Values(LogColourCase{0, "\33[mtext 5\33[m"},
                                           LogColourCase{1, "\33[0;32;31mtext 5\33[m"},
                                           LogColourCase{2, "\33[0;32;32mtext 5\33[m"},
                                           LogColourCase{8, "\33[1;33mtext 5\33[m"},
                                           LogColourCase{9, "\33[1;37mtext 5\33[m"},
                                           LogColourCase{10, "text 5\33[m"},
                                           LogColourCase{-1, "text 5\33[m"}));

// Thirteen characters with every date and time field at 0, which makes exact comparison of file
// contents possible.
const char kStamp[] = " 0/0/0 0:0:0 ";

TEST_F(LogTest, FileModeWritesStampedRecordsWithoutColour) {
  std::string dir = TempDir();
  ASSERT_EQ(ToFile(dir + "/", 0, 0), 0);
  QVIVS_SDK_Utils_LogPrint(0, 1, "first %d\n", 1);
  QVIVS_SDK_Utils_LogPrint(3, 0, "second\n");
  // The log still has the file open here, so a record must have reached the file by the time its
  // print returns.
  EXPECT_EQ(FileText(), std::string(kStamp) + "first 1\n" + kStamp + "second\n");
}

TEST_F(LogTest, BasePathIsJoinedToTheFileNameAsIs) {
  std::string dir = TempDir();
  ASSERT_EQ(ToFile(dir + "/pre_", 0, 0), 0);
  QVIVS_SDK_Utils_LogPrint(0, 1, "joined\n");
  std::ifstream in(dir + "/pre_libRudEzi.txt");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, std::string(kStamp) + "joined");
  std::remove((dir + "/pre_libRudEzi.txt").c_str());
}

TEST_F(LogTest, FullFileUnderPolicyZeroDropsTheRecordAndReturnsToTheConsole) {
  std::string dir = TempDir();
  ASSERT_EQ(ToFile(dir + "/", 60, 0), 0);
  const std::string text(30, 'a');  // 13 + 30 = 43 bytes per record
  EXPECT_EQ(QVIVS_SDK_Utils_LogPrint(0, 0, "%s", text.c_str()), 0);
  // 13 + 7 = 20 more bytes would make 63, over the limit of 60.
  EXPECT_EQ(QVIVS_SDK_Utils_LogPrint(0, 0, "%s", "dropped"), -1);
  char* buf = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buf, &size);
  qvivs_sdk::SetLogConsoleStream(stream);
  // Nobody called the control function in between; the refused record itself ended file mode.
  QVIVS_SDK_Utils_LogPrint(0, 0, "%s", "on console");
  qvivs_sdk::SetLogConsoleStream(nullptr);
  std::fclose(stream);
  EXPECT_EQ(std::string(buf, size), "\33[mon console\33[m");
  std::free(buf);
  EXPECT_EQ(FileText(), kStamp + text);
}

TEST_F(LogTest, FullFileUnderPolicyOneStartsAgainAtTheHead) {
  std::string dir = TempDir();
  ASSERT_EQ(ToFile(dir + "/", 100, 1), 0);
  const std::string a(40, 'a'), b(40, 'b'), c(10, 'c');
  QVIVS_SDK_Utils_LogPrint(0, 0, "%s", a.c_str());  // bytes 0..52
  QVIVS_SDK_Utils_LogPrint(0, 0, "%s", b.c_str());  // 106 > 100: from byte 0
  // Both records are 53 bytes long, so the second covers the first completely.
  EXPECT_EQ(FileText(), kStamp + b);
  QVIVS_SDK_Utils_LogPrint(0, 0, "%s", c.c_str());  // 53 + 23 fits
  EXPECT_EQ(FileText(), kStamp + b + kStamp + c);
}

TEST_F(LogTest, SizeLimitZeroMeansHalfAMegabyte) {
  std::string dir = TempDir();
  ASSERT_EQ(ToFile(dir + "/", 0, 0), 0);
  // Below the 2047-character cut, so every record keeps its full length.
  const std::string text(2000, 'z');
  int written = 0;
  while (QVIVS_SDK_Utils_LogPrint(0, 0, "%s", text.c_str()) == 0) ++written;
  // Each record is 2013 bytes; the 261st would pass 524288.
  EXPECT_EQ(written, 524288 / 2013);
  EXPECT_EQ(FileText().size(), static_cast<size_t>(written) * 2013);
}

TEST_F(LogTest, FileTextIsCutAt2047CharactersTheConsoleGetsItWhole) {
  const std::string text(3000, 'q');
  char* buf = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buf, &size);
  qvivs_sdk::SetLogConsoleStream(stream);
  // Colour 10 adds no opening sequence, so only the reset has to be allowed for.
  QVIVS_SDK_Utils_LogPrint(0, 10, "%s", text.c_str());
  qvivs_sdk::SetLogConsoleStream(nullptr);
  std::fclose(stream);
  EXPECT_EQ(std::string(buf, size), text + "\33[m");
  std::free(buf);

  std::string dir = TempDir();
  ASSERT_EQ(ToFile(dir + "/", 0, 0), 0);
  QVIVS_SDK_Utils_LogPrint(0, 0, "%s", text.c_str());
  // The stamp is not counted in the cut: the file holds 13 + 2047 = 2060 bytes.
  EXPECT_EQ(FileText(), kStamp + text.substr(0, 2047));
}

TEST_F(LogTest, PolicyAboveOneIsRefusedWithTheFatalCheckRecord) {
  std::string dir = TempDir();
  UtilityLogCapture log;
  EXPECT_EQ(ToFile(dir + "/", 0, 2), -1);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ASSERT (QVIVS_SDK_Utils_Log2File_init|%d)\r\n"));
  // Nothing changed: still the console, no file.
  EXPECT_FALSE(std::ifstream(dir + "/libRudEzi.txt").good());
}

TEST_F(LogTest, UnopenableFileIsRefusedAndTheConsoleStays) {
  UtilityLogCapture log;
  EXPECT_EQ(ToFile("/nonexistent_dir_for_uc_test/", 0, 0), -1);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ASSERT (QVIVS_SDK_Utils_Log2File_init|%d)\r\n"));
}

// The count includes "." and ".." and the descriptor opendir itself uses. These are the same on
// each call, so only differences between two results mean something.
int OpenFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

TEST_F(LogTest, SwitchingToTheFileAgainClosesTheOlderStream) {
  std::string dir = TempDir();
  ASSERT_EQ(ToFile(dir + "/", 0, 0), 0);
  int once = OpenFds();
  ASSERT_EQ(ToFile(dir + "/", 0, 0), 0);
  ASSERT_EQ(ToFile(dir + "/", 0, 1), 0);
  // The baseline was taken with one log file open. Each switch that kept its older stream would
  // raise the count by one.
  EXPECT_EQ(OpenFds(), once);
}

// Concurrent records in file mode never interleave inside the sink.
TEST_F(LogTest, ConcurrentFileRecordsStayWhole) {
  std::string dir = TempDir();
  ASSERT_EQ(ToFile(dir + "/", 0, 0), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, because the loop changes t while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) QVIVS_SDK_Utils_LogPrint(1, 8, "thread %d record %03d\n", t, i);
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(FileText());
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    // A record broken into by another thread would leave a line that does not fit this pattern.
    ASSERT_TRUE(UtilityLogCapture::MatchesLike(line, std::string(kStamp) + "thread %d record %d"))
        << line;
  }
  // 4 threads times 200 records; a smaller count means lost or overwritten records.
  EXPECT_EQ(count, 800);
}

}  // namespace
