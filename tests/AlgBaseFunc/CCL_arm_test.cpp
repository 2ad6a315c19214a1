// Labelling on the NEON unit: its row scanner against the plain one, the
// whole kernel bit for bit against the plain kernel on seeded masks, the
// named shapes, and the refusals it shares with the plain kernel.
#include "algutils/CCL_arm.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "algutils/CCL_c.h"
#include "arm_fixture.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvop_buffer.h"

namespace ccl_arm_test {

using namespace tensor_test;
using arm_test::Seeded;
using Record = qvivs_alg_utils_CCL_output_label_info_t;

class CclArmTest : public arm_test::ArmFixture<> {
 protected:
  struct Job {
    Tensor src;
    Tensor labels;
    void* stats = nullptr;
  };
  // A mask ('#' set, '.' clear) with `pad` spare bytes per row, labels of
  // `label_type` and `capacity` records; label and record bytes 0xA5.
  Job Prepare(const std::vector<std::string>& mask, int label_type, uint32_t capacity,
              int pad = 0) {
    const int rows = static_cast<int>(mask.size());
    const int cols = static_cast<int>(mask[0].size());
    Job job;
    job.src = Make({rows, cols}, Code(U8), {cols + pad, 1});
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const int index[2] = {r, c};
        // Any non-zero byte is set.
        *job.src.At(index, 0) = mask[r][c] == '#' ? static_cast<uint8_t>(1 + (r * 7 + c) % 255) : 0;
      }
    job.labels = Make({rows, cols}, label_type);
    // No buffer holds 0 bytes: 0 records is a buffer shorter than one.
    const uint32_t bytes = capacity > 0 ? capacity * sizeof(Record) : sizeof(Record) / 2;
    job.stats = Buffer(bytes);
    memset(QVOP_Buffer_Ptr(job.stats), 0xA5, bytes);
    return job;
  }
  int RunArm(Job& job, int connectivity, int min_area) {
    void* src[1] = {job.src.matrix};
    void* labels[1] = {job.labels.matrix};
    void* stats[1] = {job.stats};
    return algutils::CCL_arm(Arm(), src, 1, connectivity, min_area, min_area, labels, stats);
  }
  int RunPlain(Job& job, int connectivity, int min_area) {
    void* src[1] = {job.src.matrix};
    void* labels[1] = {job.labels.matrix};
    void* stats[1] = {job.stats};
    return PlainKernel<algutils::Op::CCL>()(Plain(), src, 1, connectivity, min_area, min_area,
                                            labels, stats);
  }
  static std::pair<unsigned, unsigned> Range(const Job& job) {
    unsigned start = 99, length = 99;
    QVOP_Buffer_GetActiveRange(job.stats, &start, &length);
    return {start, length};
  }
  static std::string RecordBytes(const Job& job) {
    const uint8_t* at = static_cast<const uint8_t*>(QVOP_Buffer_Ptr(job.stats));
    return at == nullptr ? std::string() : std::string(at, at + QVOP_Buffer_Size(job.stats));
  }
  // The label image as one line per row: '.' untouched, else the label.
  static std::vector<std::string> LabelText(const Job& job) {
    std::vector<std::string> text;
    for (int r = 0; r < job.labels.sizes[0]; ++r) {
      std::string line;
      for (int c = 0; c < job.labels.sizes[1]; ++c) {
        const int index[2] = {r, c};
        bool untouched = true;
        for (int b = 0; b < kBaseBytes[job.labels.Base()]; ++b)
          untouched = untouched && job.labels.At(index, 0)[b] == 0xA5;
        line +=
            untouched
                ? '.'
                : static_cast<char>('0' + ReadValue(job.labels.At(index, 0), job.labels.Base()));
      }
      text.push_back(line);
    }
    return text;
  }
};

// Rows of every width 1..100 around the 16-byte steps, sparse, dense, all
// set and all clear, with runs reaching either end and padded row steps:
// the same transitions and run counts as the plain scanner.
TEST_F(CclArmTest, RowScannerEqualsThePlainOne) {
  for (int cols = 1; cols <= 100; ++cols) {
    Seeded draw(9100u + static_cast<uint32_t>(cols));
    const int rows = 6, step = cols + draw.Pick(0, 5);
    std::vector<uint8_t> mask(static_cast<size_t>(rows * step), 0xEE);
    const int density[rows] = {0, 100, 50, 10, 90, draw.Pick(0, 100)};
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        mask[r * step + c] = draw.Chance(density[r]) ? static_cast<uint8_t>(draw.Pick(1, 255)) : 0;
    const size_t room = static_cast<size_t>(rows) * (cols / 2 + 1) * 2;
    std::vector<uint16_t> neon(room, 0xBEEF), plain(room, 0xBEEF);
    std::vector<int32_t> neon_counts(rows, -1), plain_counts(rows, -1);
    algutils::ccl_row_transitions(mask.data(), cols, rows, step, neon_counts.data(), neon.data());
    algutils::ccl_row_transitions_c(mask.data(), cols, rows, step, plain_counts.data(),
                                    plain.data());
    ASSERT_EQ(neon_counts, plain_counts) << "width " << cols;
    ASSERT_EQ(neon, plain) << "width " << cols;
  }
}

// Seeded masks of widths 1..100 and heights 1..60, connectivity 4 and 8,
// min_area 0..5, 0..6 records, every label type: labels, record bytes and
// active ranges equal the plain kernel's.
TEST_F(CclArmTest, SeededMasksEqualThePlainKernel) {
  const int kLabelTypes[] = {QVOP_MATRIX_8U, QVOP_MATRIX_16U, QVOP_MATRIX_32S};
  for (uint32_t round = 0; round < 240; ++round) {
    Seeded draw(9300u + round);
    const int rows = draw.Pick(1, 60), cols = draw.Pick(1, 100);
    const int density = draw.Pick(5, 80);
    std::vector<std::string> mask(static_cast<size_t>(rows), std::string(cols, '.'));
    for (auto& line : mask)
      for (char& cell : line)
        if (draw.Chance(density)) cell = '#';
    const int connectivity = draw.Chance(50) ? 4 : 8;
    const int min_area = draw.Pick(0, 5);
    const int label_type = kLabelTypes[draw.Pick(0, 2)];
    const uint32_t capacity = static_cast<uint32_t>(draw.Pick(0, 6));
    const int pad = draw.Pick(0, 3);
    Job arm = Prepare(mask, label_type, capacity, pad);
    Job plain = Prepare(mask, label_type, capacity, pad);
    ASSERT_EQ(RunPlain(plain, connectivity, min_area), 0);
    ASSERT_EQ(RunArm(arm, connectivity, min_area), 0);
    ASSERT_EQ(LabelText(arm), LabelText(plain));
    ASSERT_EQ(memcmp(arm.labels.base, plain.labels.base, arm.labels.span), 0);
    ASSERT_EQ(RecordBytes(arm), RecordBytes(plain));
    ASSERT_EQ(Range(arm), Range(plain));
  }
}

// Named shapes: labels ('.' untouched, '0' written as background), the
// active range and the first record.
TEST_F(CclArmTest, NamedShapes) {
  struct Row {
    const char* name;
    std::vector<std::string> mask;
    int connectivity, min_area;
    uint32_t capacity;
    std::vector<std::string> labels;
    unsigned range;
    Record first;  // label, left, top, right, bottom, area
  };
  const std::string wide(32, '#');
  const Row rows[] = {
      {"a U whose arms start in row 0",
       {"#...#", "#...#", "#####"},
       4,
       0,
       4,
       {"1...1", "1...1", "11111"},
       32,
       {1, 0, 0, 5, 3, 9, {}}},
      {"diagonal contact, 8", {"#.", ".#"}, 8, 0, 4, {"1.", ".1"}, 32, {1, 0, 0, 2, 2, 2, {}}},
      {"diagonal contact, 4", {"#.", ".#"}, 4, 0, 4, {"1.", ".2"}, 64, {1, 0, 0, 1, 1, 1, {}}},
      {"a run to the last of 32 columns",
       {std::string(16, '.') + std::string(16, '#'), wide},
       8,
       0,
       4,
       {std::string(16, '.') + std::string(16, '1'), std::string(32, '1')},
       32,
       {1, 0, 0, 32, 2, 48, {}}},
      {"a small component between two large ones",
       {"##.#.##", "##...##"},
       8,
       2,
       4,
       {"11.0.22", "11...22"},
       64,
       {1, 0, 0, 2, 2, 4, {}}},
      {"3 records for 5 components",
       {"#.#.#.#.#"},
       8,
       0,
       3,
       {"1.2.3...."},
       96,
       {1, 0, 0, 1, 1, 1, {}}},
      {"no foreground", {"....", "...."}, 8, 0, 4, {"....", "...."}, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Job job = Prepare(row.mask, QVOP_MATRIX_16U, row.capacity);
    ASSERT_EQ(RunArm(job, row.connectivity, row.min_area), 0);
    EXPECT_EQ(LabelText(job), row.labels);
    EXPECT_EQ(Range(job), std::make_pair(0u, row.range));
    if (row.range == 0) continue;
    Record first;
    memcpy(&first, QVOP_Buffer_Ptr(job.stats), sizeof(first));
    EXPECT_EQ(first.label, row.first.label);
    EXPECT_EQ(first.x_min, row.first.x_min);
    EXPECT_EQ(first.y_min, row.first.y_min);
    EXPECT_EQ(first.x_end, row.first.x_end);
    EXPECT_EQ(first.y_end, row.first.y_end);
    EXPECT_EQ(first.area, row.first.area);
  }
}

// The refusals of the shared labelling reach the NEON kernel too, logged
// under its own name: a source other than 8U is skipped with range 0, a
// side beyond 32767 fails before anything is written.
TEST_F(CclArmTest, RefusalsAreLoggedUnderItsOwnName) {
  Job job = Prepare({"#"}, QVOP_MATRIX_32S, 2);
  Tensor wide = Make({1, 1}, Code(U16));
  void* src[1] = {wide.matrix};
  void* labels[1] = {job.labels.matrix};
  void* stats[1] = {job.stats};
  EXPECT_EQ(algutils::CCL_arm(Arm(), src, 1, 8, 0, 0, labels, stats), 0);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "CCL_arm");
  EXPECT_EQ(lines[0].message, "src type must be u8, 2 is not supported\n");
  EXPECT_TRUE(Untouched(job.labels));
  EXPECT_EQ(Range(job), std::make_pair(0u, 0u));

  Job too_wide = Prepare({std::string(32768, '#')}, QVOP_MATRIX_32S, 1);
  QVOP_Buffer_SetActiveRange(too_wide.stats, 0, 32);
  ClearLog();
  EXPECT_EQ(RunArm(too_wide, 8, 0), -1);
  lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "CCL_arm");
  EXPECT_TRUE(Untouched(too_wide.labels));
  EXPECT_EQ(Range(too_wide), std::make_pair(0u, 32u));
}

// Through the public call with the NEON unit preferred: its kernel serves
// the request (single-unit dispatch).
TEST_F(CclArmTest, PublicCallRunsTheNeonKernel) {
  PreferArm(algutils::Op::CCL);
  Job job = Prepare({"##..#", "....#"}, QVOP_MATRIX_8U, 4);
  void* src[1] = {job.src.matrix};
  void* labels[1] = {job.labels.matrix};
  void* stats[1] = {job.stats};
  ASSERT_EQ(QVIVS_ALG_Utils_CCL(handle_, src, 1, 4, 0, 0, labels, stats), 0);
  EXPECT_EQ(LabelText(job), (std::vector<std::string>{"11..2", "....2"}));
  EXPECT_EQ(Arm().binding<algutils::Op::CCL>(), &algutils::CCL_arm);
}

}  // namespace ccl_arm_test
