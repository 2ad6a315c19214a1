// Dump writers of the SoC layer.
#include "sgmnn_dump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qv_test/soc_log_capture.h"
#include "qv_test/temp_dir.h"

namespace {

// Checks what dumpTxt and dumpBin leave on disk by reading the written file back and comparing its
// whole content, and what dumpTxt logs when it cannot write values. gtest builds a new fixture for
// each test, so the files of one test do not reach the next through dir_.
class SgmDump : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return dir_.path() + "/" + name; }
  qv_test::TempDir dir_;
};

TEST_F(SgmDump, FloatTextWritesOneLinePerWholeElement) {
  const float values[3] = {1.5f, -2.0f, 0.25f};
  const std::string path = Path("f.txt");
  // The size counts bytes, not elements, and the last argument is the blob type: 10 / 4 gives two
  // floats, and the two bytes left over produce no line.
  dumpTxt(path.c_str(), values, 10, 0);  // 10 bytes: two whole floats
  EXPECT_EQ(qv_test::ReadFileText(path), "1.500000\n-2.000000\n");
}

TEST_F(SgmDump, ByteTextWritesOneLinePerByte) {
  const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 255};
  const std::string path = Path("u8.txt");
  dumpTxt(path.c_str(), bytes, 10, 4);
  std::string expected;
  // Bytes print in the same six-decimal form as floats; 255 must come out as 255.000000, which a
  // signed read would turn into -1.
  for (uint8_t b : bytes) expected += std::to_string(b) + ".000000\n";
  EXPECT_EQ(qv_test::ReadFileText(path), expected);
}

TEST_F(SgmDump, UnsupportedTypeLeavesEmptyFileAndLogs) {
  qv_test::SocLogCapture capture;
  const std::string path = Path("s16.txt");
  const int16_t data[2] = {1, 2};
  dumpTxt(path.c_str(), data, 4, 6);
  EXPECT_EQ(qv_test::ReadFileText(path), "");
  EXPECT_TRUE(capture.Has(
      'E', "not support blob type 6 dump txt data, only support FP32(0) and UINT8(4)\n"));
}

TEST_F(SgmDump, UnopenablePathLogsAndWritesNothing) {
  qv_test::SocLogCapture capture;
  const std::string path = dir_.path() + "/missing/dir/x.txt";
  const uint8_t b = 1;
  dumpTxt(path.c_str(), &b, 1, 4);
  EXPECT_TRUE(capture.Has('E', "failed to open file " + path + "\n"));
  dumpBin(path.c_str(), &b, 1);  // silently nothing
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
}

TEST_F(SgmDump, BinaryWritesExactBytesAndTruncates) {
  const std::string path = Path("b.bin");
  const char big[] = "0123456789";
  dumpBin(path.c_str(), big, 10);
  // Four bytes over ten: without truncation "456789" would remain at the end. The embedded NUL
  // shows that the size argument, not string length, decides how much is written.
  dumpBin(path.c_str(), "ab\0c", 4);
  EXPECT_EQ(qv_test::ReadFileText(path), std::string("ab\0c", 4));
}

}  // namespace
