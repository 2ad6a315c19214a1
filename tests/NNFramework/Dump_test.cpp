/*
 * Tests the debugging output of the framework: matrices and images written as text or binary
 * files, the names of those files, the per-node profile report, and the decimal text of 64-bit
 * numbers. The matrix tests fill storage with known values, dump it under a path prefix in a
 * temporary folder and compare the resulting file with exact text or bytes. Since the dump
 * functions append sizes, type and suffix to the prefix, a wrong name shows up as a missing file.
 * The report tests share one set of timings and memory sizes for two nodes.
 */
#include "utils/Dump.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "nnx_fixture.h"
#include "qv_test/temp_dir.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace dump_test {

using namespace QVOP::NNX;

// True for whatever stat can resolve, a directory included.
bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Skips names that start with a dot, which covers the entries for the folder itself and its
// parent. Returns -1 if the folder cannot be opened, so a check for 0 files does not pass by
// mistake.
int FileCount(const std::string& dir) {
  int count = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  while (struct dirent* entry = readdir(d)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(d);
  return count;
}

// The format must consume exactly one double. Results longer than 63 characters would be cut.
std::string Printf(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

class DumpTest : public nnx_test::NnxSdkTest {
 protected:
  void TearDown() override {
    // Releases the matrices before the base class tears down its own part.
    for (qvop_matrix_t m : matrices_) QVOP_Matrix_Destroy(m);
    nnx_test::NnxSdkTest::TearDown();
  }

  // A matrix destroyed with the test; `steps` null for dense steps.
  qvop_matrix_t Matrix(std::vector<int> sizes, int type, const int* steps = nullptr) {
    qvop_matrix_t m = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create2(&m, static_cast<int>(sizes.size()), sizes.data(), steps, type,
                                  nullptr, nullptr, 0),
              0);
    matrices_.push_back(m);
    return m;
  }

  // Fills the whole storage with bytes 0, 1, 2, ... (padding included).
  static void FillBytes(qvop_matrix_t m) {
    // Rows times the step of dimension 0 covers the padding too: 2 rows with a pitch of 5 give 10
    // bytes, although only 6 of them are elements.
    const int bytes = QVOP_Matrix_Size(m, 0) * QVOP_Matrix_Stepi(m, 0);
    ASSERT_EQ(QVOP_Matrix_Write(m), 0);
    auto* data = static_cast<unsigned char*>(QVOP_Matrix_Ptr2(m, nullptr));
    for (int i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i);
  }

  // Copies the values in one block, so it suits matrices with dense steps only. T must match the
  // element type, and the values must not exceed the storage.
  template <typename T>
  static void FillValues(qvop_matrix_t m, const std::vector<T>& values) {
    ASSERT_EQ(QVOP_Matrix_Write(m), 0);
    std::memcpy(QVOP_Matrix_Ptr2(m, nullptr), values.data(), values.size() * sizeof(T));
  }

  // A prefix and not a complete file name; dump_matrix adds the rest, for example
  // ".1_1_2_3.32F.txt".
  std::string P() const { return dir_.path() + "/P"; }

  qv_test::TempDir dir_;
  std::vector<qvop_matrix_t> matrices_;
};

TEST_F(DumpTest, FloatMatrixAsTextNamedBySizesAndType) {
  qvop_matrix_t m = Matrix({2, 3}, QVOP_MATRIX_32F);
  FillValues<float>(m, {0.5f, -1.25f, 2.0f, 3.0f, 4.0f, 1e6f});
  dump_matrix(P(), m, kDumpText);
  std::string expected;
  const float values[] = {0.5f, -1.25f, 2.0f, 3.0f, 4.0f, 1e6f};
  for (int r = 0; r < 2; ++r) {
    // Each value is left-aligned in 12 places and followed by a space. The width is a minimum: 1e6
    // prints as 1000000.000000, 14 characters, and is not cut.
    for (int c = 0; c < 3; ++c) expected += Printf("%-12f", values[r * 3 + c]) + " ";
    expected += "\n";
  }
  EXPECT_EQ(qv_test::ReadFileText(P() + ".1_1_2_3.32F.txt"), expected);
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(DumpTest, ByteMatrixPrintsSixLinesOfTwoLeftAlignedValues) {
  qvop_matrix_t m = Matrix({1, 3, 2, 2}, QVOP_MATRIX_8U);
  FillValues<uint8_t>(m, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 255});
  dump_matrix(P(), m, kDumpText);
  EXPECT_EQ(qv_test::ReadFileText(P() + ".1_3_2_2.8U.txt"),
            "0   1   \n2   3   \n4   5   \n6   7   \n8   9   \n10  255 \n");
}

// Two positions of three channels give six numbers on one line. The file name carries the base
// type 8U without the channel count.
TEST_F(DumpTest, ChannelsPrintTogetherAtEachPosition) {
  qvop_matrix_t m = Matrix({1, 2}, QVOP_MATRIX_8UC3);
  FillValues<uint8_t>(m, {1, 2, 3, 4, 5, 6});
  dump_matrix(P(), m, kDumpText);
  EXPECT_EQ(qv_test::ReadFileText(P() + ".1_1_1_2.8U.txt"), "1   2   3   4   5   6   \n");
}

TEST_F(DumpTest, SignedAndFixedPointValues) {
  qvop_matrix_t q12 = Matrix({2}, QVOP_MATRIX_32S_Q12);
  // Q12 has 12 fractional bits, so 4096 / 4096 prints as 1.0 and -2048 / 4096 as -0.5. The name
  // still says 32S, because the fixed-point position is not part of it.
  FillValues<int32_t>(q12, {4096, -2048});
  dump_matrix(P(), q12, kDumpText);
  EXPECT_EQ(qv_test::ReadFileText(P() + ".1_1_1_2.32S.txt"), "1.000000     -0.500000    \n");
  qvop_matrix_t s8 = Matrix({3}, QVOP_MATRIX_8S);
  FillValues<int8_t>(s8, {-128, 5, 127});
  dump_matrix(dir_.path() + "/S", s8, kDumpText);
  EXPECT_EQ(qv_test::ReadFileText(dir_.path() + "/S.1_1_1_3.8S.txt"), "-128 5    127  \n");
  // A negative fixed-point position multiplies.
  qvop_matrix_t neg = Matrix({1}, QVOP_MATRIX_16S | (0xFE << 12));
  // The byte 0xFE read as signed is -2, so the stored 3 is scaled by 2 to the power 2 and prints
  // as 12.
  FillValues<int16_t>(neg, {3});
  dump_matrix(dir_.path() + "/N", neg, kDumpText);
  EXPECT_EQ(qv_test::ReadFileText(dir_.path() + "/N.1_1_1_1.16S.txt"), "12.000000    \n");
}

TEST_F(DumpTest, EveryFormatWithItsFileAndContent) {
  // Rows of three bytes padded to a pitch of five.
  const int steps[] = {5, 1};
  qvop_matrix_t m = Matrix({2, 3}, QVOP_MATRIX_8U, steps);
  FillBytes(m);
  const std::string stem = P() + ".1_1_2_3.8U";
  // Files and contents run in parallel, so entry i of one belongs to entry i of the other. The
  // absent list names files that this format must not create.
  struct Case {
    int format;
    std::vector<std::string> files;
    std::vector<std::string> contents;
    std::vector<std::string> absent;
  };
  // The explicit length is needed because the bytes begin with a zero, at which a plain literal
  // would end. The dense form leaves out the padding bytes 3, 4, 8 and 9.
  const std::string dense("\x00\x01\x02\x05\x06\x07", 6);
  const std::string raw("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10);
  // Formats 0 and 1 print rows without and with padding, and 2 and 3 do the same in binary. Format
  // 4 prints one value per line with a blank line after each row, 5 writes two files, and the
  // unlisted 9 behaves like 0.
  const Case cases[] = {
      {0, {stem + ".txt"}, {"0   1   2   \n5   6   7   \n"}, {stem + ".bin"}},
      {1,
       {stem + "_stride.txt"},
       {"0   1   2   3   4   \n5   6   7   8   9   \n"},
       {stem + ".txt"}},
      {2, {stem + ".bin"}, {raw}, {stem + ".txt"}},
      {3, {stem + "_nostride.bin"}, {dense}, {stem + ".txt"}},
      {4, {stem + "_col.txt"}, {"0   \n1   \n2   \n\n5   \n6   \n7   \n\n"}, {stem + ".txt"}},
      {5, {stem + "_nostride.bin", stem + ".txt"}, {dense, "0   1   2   \n5   6   7   \n"}, {}},
      {9, {stem + ".txt"}, {"0   1   2   \n5   6   7   \n"}, {}},
  };
  for (const Case& c : cases) {
    // A fresh folder for each format, since several of them write the same file name and an
    // earlier file would spoil the checks for absence.
    qv_test::TempDir dir;
    const std::string path = dir.path() + "/P";
    dump_matrix(path, m, c.format);
    for (size_t i = 0; i < c.files.size(); ++i) {
      std::string file = c.files[i];
      // The expected names were built on the fixture's prefix; this exchanges it for the prefix
      // inside the folder of this case.
      file.replace(0, P().size(), path);
      EXPECT_EQ(qv_test::ReadFileText(file), c.contents[i]) << "format " << c.format << " " << file;
    }
    for (std::string file : c.absent) {
      file.replace(0, P().size(), path);
      EXPECT_FALSE(FileExists(file)) << "format " << c.format << " " << file;
    }
  }
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(DumpTest, TextWalksTheActiveRangeOfDimensionZeroAndDenseBinaryAllOfIt) {
  qvop_matrix_t m = Matrix({3, 1, 1, 2}, QVOP_MATRIX_8U);
  FillBytes(m);
  // With start 1 and length 2 the text begins at the second entry, bytes 2 and 3. The binary file
  // ignores the range and keeps all six bytes.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(m, 0, 1, 2), 0);
  dump_matrix(P(), m, kDumpDenseBinaryAndText);
  EXPECT_EQ(qv_test::ReadFileText(P() + ".3_1_1_2.8U.txt"), "2   3   \n4   5   \n");
  EXPECT_EQ(qv_test::ReadFileText(P() + ".3_1_1_2.8U_nostride.bin"),
            std::string("\x00\x01\x02\x03\x04\x05", 6));
}

TEST_F(DumpTest, RowsOfATwoDimensionalMatrixFollowItsActiveRange) {
  const int steps[] = {4, 1};
  qvop_matrix_t m = Matrix({3, 2}, QVOP_MATRIX_8U, steps);
  FillBytes(m);
  // Dimension 0 of this matrix is the row count, even though it appears third in the padded name
  // 1_1_3_2. Starting at row 1 with a pitch of 4, the output begins at byte 4.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(m, 0, 1, 2), 0);
  dump_matrix(P(), m, kDumpTextStride);
  EXPECT_EQ(qv_test::ReadFileText(P() + ".1_1_3_2.8U_stride.txt"),
            "4   5   6   7   \n8   9   10  11  \n");
}

// Shorter shapes are padded to four places in the name; a fifth dimension is added as a further
// place and not folded into the others.
TEST_F(DumpTest, FiveDimensionsShowAllFivePlaces) {
  qvop_matrix_t m = Matrix({1, 1, 1, 1, 2}, QVOP_MATRIX_64F);
  FillValues<double>(m, {1.5, -2.0});
  dump_matrix(P(), m, kDumpText);
  EXPECT_EQ(qv_test::ReadFileText(P() + ".1_1_1_1_2.64F.txt"),
            Printf("%-12f", 1.5) + " " + Printf("%-12f", -2.0) + " \n");
}

TEST_F(DumpTest, EmptyActiveRangeWarnsAndWritesNothing) {
  qvop_matrix_t m = Matrix({2, 3}, QVOP_MATRIX_32F);
  FillBytes(m);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(m, 0, 0, 0), 0);
  dump_matrix(P(), m, kDumpText);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].function, "dump_matrix");
  EXPECT_EQ(lines[0].message,
            "dump data(" + P() + "), get active range fail!!! start:0 length:0\n");
  // The range is checked before any file is opened, so not even an empty one is left behind.
  EXPECT_EQ(FileCount(dir_.path()), 0);
}

TEST_F(DumpTest, SixteenBitUnsignedAndHalfFloatLeaveAnEmptyTextFile) {
  for (int type : {QVOP_MATRIX_16U, QVOP_MATRIX_16F}) {
    qvop_matrix_t m = Matrix({2}, type);
    FillBytes(m);
    qv_test::TempDir dir;
    // The type is found to be unsupported only after the file has been opened, which is why an
    // error and an empty file appear together.
    dump_matrix(dir.path() + "/P", m, kDumpText);
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "Error");
    EXPECT_EQ(lines[0].message, "Unsupported save datatype " + std::to_string(type) + "\n");
    const std::string file = dir.path() + "/P.1_1_1_2." + (type == 2 ? "16U" : "16F") + ".txt";
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(qv_test::ReadFileText(file), "");
  }
}

TEST_F(DumpTest, AHandleWithoutDimensionsIsRefusedWithoutAFile) {
  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&image, 4, 2, 1, QVOP_MATRIX_8U, nullptr, 1, 0), 0);
  // Passes an image handle where a matrix is expected. It reports -2 dimensions and is refused
  // before a file is created.
  dump_matrix(P(), image, kDumpText);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message,
            "currnt only support ndims greater than 0 and less than 5; but now ndims = -2\n");
  EXPECT_EQ(QVOP_Image_Destroy(image), 0);
  EXPECT_EQ(FileCount(dir_.path()), 0);
}

TEST_F(DumpTest, ImagesDumpEachPlaneOrTheirOwnBinary) {
  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&image, 4, 2, 2, QVOP_MATRIX_8U, nullptr, 2, 0), 0);
  for (int i = 0; i < QVOP_Image_MatrixNumber(image); ++i)
    FillBytes(QVOP_Image_GetMatrix(image, i));
  // The 0 selects "Input" in the file name, and a nonempty last argument becomes a prefix with a
  // dot, giving run7.Input_2.img.
  dump_data(dir_.path(), 2, "img", image, kDumpText, 0, "run7");
  const std::string path = dir_.path() + "/run7.Input_2.img";
  ASSERT_EQ(QVOP_Image_MatrixNumber(image), 2);
  for (int i = 0; i < 2; ++i) {
    qvop_matrix_t plane = QVOP_Image_GetMatrix(image, i);
    // Reads the plane's sizes from the image instead of assuming a layout, so the expected name
    // follows whatever the image reports.
    const int* sizes = QVOP_Matrix_Sizes(plane);
    std::string stem = path + "." + std::to_string(i) + ".1_1";
    for (int d = 0; d < 2; ++d) stem += "_" + std::to_string(sizes[d]);
    ASSERT_EQ(QVOP_Matrix_Ndims(plane), 2);
    EXPECT_TRUE(FileExists(stem + ".8U.txt")) << stem;
  }
  // In raw binary format the image writes an info file and numbered data files instead of one text
  // file per plane. The 1 selects "Output", and an empty last argument leaves no leading dot.
  dump_data(dir_.path(), 3, "img", image, kDumpRawBinary, 1, "");
  EXPECT_TRUE(FileExists(dir_.path() + "/Output_3.img.info"));
  EXPECT_TRUE(FileExists(dir_.path() + "/Output_3.img.m0"));
  EXPECT_EQ(QVOP_Image_Destroy(image), 0);
}

TEST_F(DumpTest, BlobPathsAndMatrixDumps) {
  EXPECT_EQ(make_dump_path("D", 2, "data", 0, "run7"), "D/run7.Input_2.data");
  EXPECT_EQ(make_dump_path("D", 17, "prob", 1, ""), "D/Output_17.prob");
  // Blob names come from the model: none leads out of the dump folder.
  EXPECT_EQ(make_dump_path("D", 1, "../../etc/x", 0, ""), "D/Input_1..__.__etc_x");
  // Single dots, hyphens, underscores, letters and digits survive, while newline and tab each turn
  // into one underscore. Slashes do the same, and so does the second dot of a pair, so "../"
  // becomes ".__" and the length of a name does not change.
  EXPECT_EQ(make_dump_path("D", 1, "a.b-c_1\n\t", 1, ""), "D/Output_1.a.b-c_1__");
  qvop_matrix_t m = Matrix({1, 2}, QVOP_MATRIX_8U);
  FillValues<uint8_t>(m, {9, 8});
  dump_data(dir_.path(), 5, "prob", m, kDumpText, 1, "");
  EXPECT_EQ(qv_test::ReadFileText(dir_.path() + "/Output_5.prob.1_1_1_2.8U.txt"), "9   8   \n");
  // A readable address that is no image or matrix handle; the dump must pass over it without a
  // message.
  int not_a_handle = 0;
  dump_data(dir_.path(), 6, "none", &not_a_handle, kDumpText, 1, "");
  EXPECT_TRUE(TakeMessages().empty());
}

// Sets up two nodes with known timings and sizes. One name contains "%d", which must reach the
// report unchanged and not be taken as a format directive.
class ProfileTest : public nnx_test::NnxLogTest {
 protected:
  // Wall time is in microseconds, so 1500 prints as 1.5 ms. CPU time is in nanoseconds, so 2000000
  // prints as 2 ms.
  ProfileTest() : names_{"conv%d1", "head"}, wall_{1500, 250}, cpu_{2000000, 500000}, mem_(2) {
    // The first number is host memory, the second device memory. 5000 bytes show as 4 KB because
    // the division drops the rest. The device size needs more than 32 bits: (3 * 2^32 + 2048) /
    // 1024 is 12582914 KB.
    mem_[0].set(5000, (3ull << 32) + 2048);
    mem_[1].set(1024, 0);
  }
  // Holds pointers to the fixture's vectors, not copies, so the result is only usable while the
  // fixture lives.
  ProfileInput Input() const { return {&names_, &wall_, &cpu_, &mem_}; }

  qv_test::TempDir dir_;
  std::vector<std::string> names_;
  std::vector<uint64_t> wall_;
  std::vector<uint64_t> cpu_;
  std::vector<NodeMemInfo> mem_;
};

TEST_F(ProfileTest, CoverModeWritesTheExactReport) {
  int saves = 0;
  ASSERT_EQ(dump_profile_result(dir_.path(), "det", Input(), 0, &saves, 1), 0);
  const std::string expected =
      "{\n    \"profile\": {\n"
      "        \"conv%d1\":{\n            \"latency\"      : \"1.500000 ms\",\n"
      "            \"host_mem_size\": \"4 KB\",\n            \"dev_mem_size\" : \"12582914 KB\"\n"
      "        },\n"
      "        \"head\":{\n            \"latency\"      : \"0.250000 ms\",\n"
      "            \"host_mem_size\": \"1 KB\",\n            \"dev_mem_size\" : \"0 KB\"\n"
      "        },\n"
      "        \"sum\":{\n            \"latency\"      : \"1.750000 ms\",\n"
      "            \"host_mem_size\": \"5 KB\",\n            \"dev_mem_size\" : \"12582914 KB\"\n"
      "        }\n"
      "    }\n}";
  EXPECT_EQ(qv_test::ReadFileText(dir_.path() + "/profile.det.json"), expected);
  // Mode 0 leaves the save counter alone.
  EXPECT_EQ(saves, 0);
  // Guards the expected text itself: it has to be well-formed JSON and not just equal to the
  // output.
  EXPECT_TRUE(nlohmann::json::accept(expected));
}

TEST_F(ProfileTest, NotCoverModeSkipsTheFirstSaveAndGrowsOneArray) {
  int saves = 0;
  const std::string file = dir_.path() + "/profile.det.json";
  ASSERT_EQ(dump_profile_result(dir_.path(), "det", Input(), 1, &saves, 2), 0);
  // The first call in mode 1 raises the counter but writes no file, so three calls yield two array
  // entries.
  EXPECT_FALSE(FileExists(file));
  // Changed between saves so that the sum tells the entries apart: 1.5 + 0.75 gives 2.25 ms.
  wall_[1] = 750;
  ASSERT_EQ(dump_profile_result(dir_.path(), "det", Input(), 1, &saves, 2), 0);
  ASSERT_EQ(dump_profile_result(dir_.path(), "det", Input(), 1, &saves, 3), 0);
  EXPECT_EQ(saves, 3);
  // The ordered variant keeps the members as they stand in the file; the default json type sorts
  // its keys, and the order checks below would then prove nothing.
  const auto report = nlohmann::ordered_json::parse(qv_test::ReadFileText(file));
  ASSERT_TRUE(report.is_array());
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0]["run_batch"], 2);
  EXPECT_EQ(report[1]["run_batch"], 3);
  std::vector<std::string> keys;
  for (const auto& item : report[1].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"run_batch", "conv%d1", "head", "sum"}));
  const auto& first = report[1]["conv%d1"];
  std::vector<std::string> members;
  for (const auto& item : first.items()) members.push_back(item.key());
  EXPECT_EQ(members,
            (std::vector<std::string>{"latency", "latency(CPU)", "host_mem_size", "dev_mem_size"}));
  EXPECT_EQ(first["latency"], "1.500000 ms");
  EXPECT_EQ(first["latency(CPU)"], "2.000000 ms");
  EXPECT_EQ(first["host_mem_size"], "4 KB");
  EXPECT_EQ(report[1]["sum"]["latency"], "2.250000 ms");
  EXPECT_EQ(report[1]["sum"]["latency(CPU)"], "2.500000 ms");
  EXPECT_EQ(report[1]["sum"]["dev_mem_size"], "12582914 KB");
}

TEST_F(ProfileTest, UnwritableDirectoryFails) {
  // Starts above zero so that mode 1 is past its skipped first save and really tries to open the
  // file.
  int saves = 5;
  EXPECT_EQ(dump_profile_result(dir_.path() + "/missing", "det", Input(), 0, &saves, 1), -1);
  EXPECT_EQ(dump_profile_result(dir_.path() + "/missing", "det", Input(), 1, &saves, 1), -1);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"(NULL != (hOut))\n", "(NULL != (hOut))\n"}));
}

// The limits matter most. INT64_MIN has a magnitude one larger than INT64_MAX, so it cannot simply
// be negated in the same type and then printed.
TEST(Int64TextTest, DecimalTextOfSignedNumbers) {
  struct Case {
    int64_t value;
    const char* text;
  };
  const Case cases[] = {{0, "0"},
                        {7, "7"},
                        {-7, "-7"},
                        {INT64_MAX, "9223372036854775807"},
                        {INT64_MIN, "-9223372036854775808"}};
  for (const Case& c : cases) EXPECT_EQ(int64_to_text(c.value), c.text);
}

}  // namespace dump_test
