// Matrix and image dumps: raw element files without strides and their
// ".info" descriptions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "container_fixture.h"
#include "qv_test/temp_dir.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace {

using container_test::ContainerTest;

// A file that cannot be opened gives an empty string, so a comparison with expected text fails
// without a separate check.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

class DumpTest : public ContainerTest {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  // A path of `length` characters in nested directories (file-name parts
  // are limited to 255 characters).
  std::string LongPath(size_t length) const {
    std::string path = dir_.path();
    // Each pass uses up 201 characters, a slash and 200 letters, so the last name gets at most
    // 200. With a 20-character directory and a length of 1017, 997 remain, four passes leave 193,
    // and the path ends in a slash and 192 letters. The length must exceed that of dir_.path(), or
    // the unsigned subtraction wraps.
    while (length - path.size() > 201) {
      path += "/" + std::string(200, 'd');
      // The result is not checked: a second call with the same length finds the directories
      // already made and still returns the same path.
      mkdir(path.c_str(), 0700);
    }
    return path + "/" + std::string(length - path.size() - 1, 'n');
  }
  qv_test::TempDir dir_;
};

TEST_F(DumpTest, StridedMatrixWritesElementsOnly) {
  qvop_matrix_t m = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create(&m, 2, 3, 16, QVOP_MATRIX_8UC1, nullptr, nullptr, 0), 0);
  ASSERT_EQ(QVOP_Matrix_Write(m), 0);
  for (int r = 0; r < 2; ++r) {
    auto* row = static_cast<char*>(QVOP_Matrix_Ptr(m, r, 0));
    // Fills all 16 bytes of the step, 13 of them padding. Row 0 starts at 'a' and row 1 at 'a' +
    // 16, which is 'q', so a dump that kept padding would show letters after "abc".
    for (int c = 0; c < 16; ++c) row[c] = static_cast<char>('a' + r * 16 + c);
  }
  const std::string name = Path("strided");
  ASSERT_EQ(QVOP_Matrix_SaveBinary(m, name.c_str()), 0);
  EXPECT_EQ(ReadFile(name), "abcqrs");
  EXPECT_EQ(ReadFile(name + ".info"),
            "Matrix sizes = [2(start:0,end:1), 3(start:0,end:2)]\n"
            "Step sizes = [16, 1 ]\n"
            "data_type = 0x0 (base_type = 8U, q_value = 0, channel = 1)\n");
  EXPECT_TRUE(TakeLines().empty());
  EXPECT_EQ(QVOP_Matrix_Destroy(m), 0);
}

TEST_F(DumpTest, ThreeDimensionalFixedPointDescription) {
  const int sizes[] = {2, 2, 3};
  // A row holds 3 * 4 = 12 bytes of its 24, and a plane 2 * 24 = 48 of its 64, so both gaps must
  // be skipped.
  const int steps[] = {64, 24, 4};  // padded rows and planes
  qvop_matrix_t m = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&m, 3, sizes, steps, QVOP_MATRIX_32S_Q12, nullptr, nullptr, 0), 0);
  // The narrowed range shows up in the description as start:1,end:2 but does not crop the raw
  // file, which still holds all 12 elements.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(m, 2, 1, 2), 0);
  ASSERT_EQ(QVOP_Matrix_Write(m), 0);
  std::vector<int32_t> expected;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      for (int k = 0; k < 3; ++k) {
        const int index[] = {i, j, k};
        // The digits spell the index, so an element out of place is easy to spot: {1, 0, 2} gives
        // 102.
        int32_t value = i * 100 + j * 10 + k;
        *static_cast<int32_t*>(QVOP_Matrix_Ptr2(m, index)) = value;
        expected.push_back(value);
      }
    }
  }
  const std::string name = Path("q12");
  ASSERT_EQ(QVOP_Matrix_SaveBinary(m, name.c_str()), 0);
  EXPECT_EQ(ReadFile(name), std::string(reinterpret_cast<const char*>(expected.data()),
                                        expected.size() * sizeof(int32_t)));
  // The q value sits above the low 12 bits of data_type: 12 << 12 is 0xc000, and the base type
  // adds 4.
  EXPECT_EQ(ReadFile(name + ".info"),
            "Matrix sizes = [2(start:0,end:1), 2(start:0,end:1), 3(start:1,end:2)]\n"
            "Step sizes = [64, 24, 4 ]\n"
            "data_type = 0xc004 (base_type = 32S, q_value = 12, channel = 1)\n");
  EXPECT_EQ(QVOP_Matrix_Destroy(m), 0);
}

TEST_F(DumpTest, RefusedAndFailedDumps) {
  uint32_t not_a_matrix[32] = {};
  const std::string name = Path("invalid");
  // The handle is checked before a file is opened, so neither the raw file nor the description
  // appears.
  EXPECT_EQ(QVOP_Matrix_SaveBinary(not_a_matrix, name.c_str()), -2);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, CheckText("QVOP_Matrix_Is_Valid(mat)"));
  EXPECT_FALSE(Exists(name));
  EXPECT_FALSE(Exists(name + ".info"));

  qvop_matrix_t m = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create(&m, 1, 4, 0, QVOP_MATRIX_8U, nullptr, nullptr, 0), 0);
  EXPECT_EQ(QVOP_Matrix_SaveBinary(m, nullptr), -2);
  // Drops what the null name logged, so that the count below covers the failed open alone.
  TakeLines();
  const std::string missing_dir = Path("no/such/dir");
  // A refused argument gives -2, while a file that cannot be opened gives -1.
  EXPECT_EQ(QVOP_Matrix_SaveBinary(m, missing_dir.c_str()), -1);
  lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Failed to open file " + missing_dir + "\n");
  // Names up to 1022 characters: "<name>.info" fits for a name of 1017, not
  // of 1018 (the raw file is written, the description refused).
  EXPECT_EQ(QVOP_Matrix_SaveBinary(m, LongPath(1017).c_str()), 0);
  EXPECT_TRUE(Exists(LongPath(1017) + ".info"));
  EXPECT_TRUE(TakeLines().empty());
  // Here -1 does not mean that nothing was written: the raw file comes first and stays when the
  // description is refused.
  EXPECT_EQ(QVOP_Matrix_SaveBinary(m, LongPath(1018).c_str()), -1);
  EXPECT_TRUE(Exists(LongPath(1018)));
  lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].message, "File name is too long to generate info file.\n");
  EXPECT_EQ(QVOP_Matrix_Destroy(m), 0);
}

TEST_F(DumpTest, ImageWritesOneFilePerPlane) {
  qvop_image_t image = nullptr;
  ASSERT_EQ(
      QVOP_Image_Create(&image, 8, 4, QVOP_IVS_COLORSPACE_YUV420, QVOP_MATRIX_8U, nullptr, 3, 0),
      0);
  for (int i = 0; i < 3; ++i) {
    qvop_matrix_t plane = QVOP_Image_GetMatrix(image, i);
    ASSERT_EQ(QVOP_Matrix_Write(plane), 0);
    // One memset covers a whole plane because the steps equal the widths, 8 and 4. Luma takes 8 *
    // 4 = 32 bytes and each chroma plane, halved both ways, 4 * 2 = 8.
    std::memset(QVOP_Matrix_Ptr(plane, 0, 0), '0' + i, i == 0 ? 32 : 8);
  }
  // The ROI is recorded in the first line of the description only; the plane files and the matrix
  // ranges below still cover the full image.
  qvivs_rect_t rect = {{2, 0}, {5, 3}};
  ASSERT_EQ(QVOP_Image_SetROI(image, &rect), 0);
  const std::string name = Path("frame");
  ASSERT_EQ(QVOP_Image_SaveBinary(image, name.c_str()), 0);
  EXPECT_EQ(ReadFile(name + ".m0"), std::string(32, '0'));
  EXPECT_EQ(ReadFile(name + ".m1"), std::string(8, '1'));
  EXPECT_EQ(ReadFile(name + ".m2"), std::string(8, '2'));
  EXPECT_FALSE(Exists(name + ".m3"));
  EXPECT_EQ(ReadFile(name + ".info"),
            "width = 8, height = 4, roi ul.x = 2, ul.y = 0, lr.x = 5, lr.y = 3, color_space = "
            "YUV420(0), matrix_number = 3\n"
            "Matrix sizes = [4(start:0,end:3), 8(start:0,end:7)]\n"
            "Step sizes = [8, 1 ]\n"
            "data_type = 0x0 (base_type = 8U, q_value = 0, channel = 1)\n"
            "Matrix sizes = [2(start:0,end:1), 4(start:0,end:3)]\n"
            "Step sizes = [4, 1 ]\n"
            "data_type = 0x0 (base_type = 8U, q_value = 0, channel = 1)\n"
            "Matrix sizes = [2(start:0,end:1), 4(start:0,end:3)]\n"
            "Step sizes = [4, 1 ]\n"
            "data_type = 0x0 (base_type = 8U, q_value = 0, channel = 1)\n");
  EXPECT_TRUE(TakeLines().empty());
  EXPECT_EQ(QVOP_Image_Destroy(image), 0);
}

TEST_F(DumpTest, ImageDumpRefusesAnInvalidHandle) {
  uint32_t not_an_image[32] = {};
  const std::string name = Path("bad");
  EXPECT_EQ(QVOP_Image_SaveBinary(not_an_image, name.c_str()), -2);
  // A null handle is refused like a zeroed one, and each refusal logs one line, which makes the
  // two counted below.
  EXPECT_EQ(QVOP_Image_SaveBinary(nullptr, name.c_str()), -2);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "QVOP_Image_SaveBinary");
  EXPECT_EQ(lines[0].message, CheckText("QVOP_Image_Is_Valid(image) != 0"));
  EXPECT_FALSE(Exists(name + ".info"));
}

}  // namespace
