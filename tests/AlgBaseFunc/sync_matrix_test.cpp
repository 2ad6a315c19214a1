// Synchronised matrices: geometry, buffer sizes and active extents, the
// active byte range, re-creation, element offsets and the internal interface.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "algutils/SyncMatrix.h"
#include "container_fixture.h"
#include "qvop_matrix.h"

namespace {

using container_test::ContainerTest;

// The cases pin down the bit layout of a type code: the low 4 bits are the base, the next 8 hold
// channels minus one, and the 8 above are a signed Q value. So 0xFF0 has 0xFF + 1 = 256 channels,
// and 0xF8004 has base 4 and Q value 0xF8, which is -8 as a signed byte.
TEST(ElementType, CodesAndSizes) {
  struct {
    int type;
    int base, channels, qval, size;
  } cases[] = {
      {QVOP_MATRIX_8UC1, 0, 1, 0, 1},
      {QVOP_MATRIX_8UC3, 0, 3, 0, 3},
      {QVOP_MATRIX_8UC4, 0, 4, 0, 4},
      {QVOP_MATRIX_16U, 2, 1, 0, 2},
      {QVOP_MATRIX_32FC2, 5, 2, 0, 8},
      {QVOP_MATRIX_32SC2, 4, 2, 0, 8},
      {QVOP_MATRIX_64FC1, 6, 1, 0, 8},
      {QVOP_MATRIX_16F, 7, 1, 0, 2},
      {QVOP_MATRIX_32S_Q12, 4, 1, 12, 4},
      {0xF8004, 4, 1, -8, 4},
      {0x8, 8, 1, 0, 0},
      {0xFF0, 0, 256, 0, 256},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QVOP_MATRIX_TYPE_BASE(c.type), c.base) << c.type;
    EXPECT_EQ(QVOP_MATRIX_TYPE_CHANNEL(c.type), c.channels) << c.type;
    EXPECT_EQ(QVOP_MATRIX_TYPE_QVAL(c.type), c.qval) << c.type;
    // The size is the base size times the channels, so 32FC2 takes 4 * 2 = 8 bytes. The Q value
    // does not change it, and the unknown base 8 yields 0.
    EXPECT_EQ(SyncMatrix::element_size(c.type), c.size) << c.type;
  }
  // The macro takes the real channel count and does the minus one itself.
  EXPECT_EQ(QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_8U, 3), QVOP_MATRIX_8UC3);
  EXPECT_EQ(QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_32F, 2), QVOP_MATRIX_32FC2);
}

// Steps are in bytes. A -1 in rows, cols or step means the accessor has no answer for that shape:
// rows and cols need two dimensions, and step also needs columns that touch each other.
struct GeometryCase {
  const char* label;
  std::vector<int> sizes;
  std::vector<int> steps;  // empty: none given
  int step2d;              // 2-D constructor step (-99: n-dimensional constructor)
  int type;
  std::vector<int> expected_steps;
  int rows, cols, step;
  uint32_t buffer_size, active_extent;
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.label; }

// The buffer size matches the largest size times step, while the active extent stops at the end of
// the last element. "TwoDPaddedRows" has 3 * 16 = 48 bytes but an extent of 2 * 16 + 5 * 3 = 47,
// as the last row's padding is left out. "ChannelFirstView" has its largest step in the middle:
// the size is 3 * 20 = 60, and the last element ends at 3 * 1 + 2 * 20 + 4 * 4 + 1 = 60.
const GeometryCase kGeometryCases[] = {
    {"TwoDPaddedRows", {3, 5}, {}, 16, QVOP_MATRIX_8UC3, {16, 3}, 3, 5, 16, 48, 47},
    {"TwoDDense", {4, 6}, {}, 0, QVOP_MATRIX_32F, {24, 4}, 4, 6, 24, 96, 96},
    {"ThreeDDense", {2, 3, 4}, {}, -99, QVOP_MATRIX_32F, {48, 16, 4}, -1, -1, -1, 96, 96},
    {"TwoDStridedColumns", {2, 2}, {16, 8}, -99, QVOP_MATRIX_32F, {16, 8}, 2, 2, -1, 32, 28},
    {"TwoDPaddedRowsNd", {2, 3}, {16, 1}, -99, QVOP_MATRIX_8U, {16, 1}, 2, 3, 16, 32, 19},
    {"OneD", {7}, {}, -99, QVOP_MATRIX_16U, {2}, -1, -1, -1, 14, 14},
    {"ChannelFirstView",
     {4, 3, 5},
     {1, 20, 4},
     -99,
     QVOP_MATRIX_8U,
     {1, 20, 4},
     -1,
     -1,
     -1,
     60,
     60},
};

class MatrixGeometry : public ContainerTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(MatrixGeometry, StepsSizesAndExtent) {
  const GeometryCase& c = GetParam();
  // Dense steps are requested with a null pointer. An empty vector's data() is not guaranteed to
  // be null, so it is not passed on directly.
  std::unique_ptr<SyncMatrix> m(
      c.step2d != -99
          ? new SyncMatrix(c.sizes[0], c.sizes[1], c.step2d, c.type, nullptr, nullptr, 0)
          : new SyncMatrix(static_cast<int>(c.sizes.size()), c.sizes.data(),
                           c.steps.empty() ? nullptr : c.steps.data(), c.type, nullptr, nullptr,
                           0));
  const int n = static_cast<int>(c.sizes.size());
  EXPECT_EQ(m->ndim(), n);
  EXPECT_EQ(m->elem_size(), SyncMatrix::element_size(c.type));
  // Dimensions from ndim() up to max_dim must read as 0, and a new matrix starts out active over
  // its full size.
  for (int d = 0; d < SyncMatrix::max_dim; ++d) {
    EXPECT_EQ(m->size(d), d < n ? c.sizes[d] : 0) << d;
    EXPECT_EQ(m->stepi(d), d < n ? c.expected_steps[d] : 0) << d;
    EXPECT_EQ(m->active_start(d), 0);
    EXPECT_EQ(m->active_length(d), d < n ? c.sizes[d] : 0);
  }
  EXPECT_EQ(m->rows(), c.rows);
  EXPECT_EQ(m->cols(), c.cols);
  EXPECT_EQ(m->step(), c.step);
  EXPECT_EQ(m->sync_buffer()->size(), c.buffer_size);
  EXPECT_EQ(m->sync_buffer()->active_start(), 0u);
  EXPECT_EQ(m->sync_buffer()->active_length(), c.active_extent);
  EXPECT_FLOAT_EQ(m->scale(), 1.0f);
  EXPECT_FLOAT_EQ(m->bias(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Shapes, MatrixGeometry, ::testing::ValuesIn(kGeometryCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ContainerTest, ActiveRangesMapToOneByteSpan) {
  const int sizes[] = {4, 6, 8};
  SyncMatrix m(3, sizes, nullptr, QVOP_MATRIX_16U, nullptr, nullptr, 0);  // steps 96, 16, 2
  // The arguments are dimension, start and length. Dimension 0 is left whole, and the buffer's
  // range is checked only after update_active_range() has carried the settings over.
  m.set_active(1, 2, 3);
  m.set_active(2, 1, 4);
  ASSERT_EQ(m.update_active_range(), 0);
  // From element (0, 2, 1) to the end of element (3, 4, 4).
  EXPECT_EQ(m.sync_buffer()->active_start(), 2u * 16 + 1 * 2);
  // One span has to cover the gaps between rows too: it ends at byte 362 and starts at 34, giving
  // 328 bytes.
  EXPECT_EQ(m.sync_buffer()->active_length(), 2u + 3 * 96 + 4 * 16 + 4 * 2 - (2 * 16 + 1 * 2));
  // A zero length in a single dimension empties the whole span, although the other two still have
  // lengths 3 and 4.
  m.set_active(0, 3, 0);
  ASSERT_EQ(m.update_active_range(), 0);
  EXPECT_EQ(m.sync_buffer()->active_length(), 0u);
}

TEST_F(ContainerTest, ReCreateKeepsScaleAndBiasAndSameSizeStorage) {
  SyncMatrix m(4, 8, 0, QVOP_MATRIX_8U, nullptr, nullptr, 0);
  m.set_scale_and_bias(0.5f, -3.0f);
  // Storage is allocated lazily, so it is forced here; otherwise the pointer comparison below
  // would have nothing to compare.
  ASSERT_EQ(m.sync_buffer()->ensure_ptr(), 0);
  void* storage = m.sync_buffer()->ptr();
  m.set_active(0, 1, 1);
  // 8 x 4 needs the same 32 bytes as 4 x 8, so the storage is reused, but the active range goes
  // back to the full new shape.
  ASSERT_EQ(m.re_create(8, 4, 0, QVOP_MATRIX_8U, nullptr, nullptr), 0);
  EXPECT_EQ(m.sync_buffer()->ptr(), storage);
  EXPECT_EQ(m.active_start(0), 0);
  EXPECT_EQ(m.active_length(0), 8);
  const int sizes[] = {2, 2, 2, 2};
  // 2 * 2 * 2 * 2 elements of 4 bytes make 64, no longer 32, so the old storage cannot stay.
  ASSERT_EQ(m.re_create(4, sizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr), 0);
  EXPECT_EQ(m.ndim(), 4);
  EXPECT_EQ(m.rows(), -1);
  EXPECT_EQ(m.sync_buffer()->size(), 64u);
  EXPECT_EQ(m.sync_buffer()->ptr(), nullptr);  // another size: storage freed
  EXPECT_FLOAT_EQ(m.scale(), 0.5f);
  EXPECT_FLOAT_EQ(m.bias(), -3.0f);
}

TEST_F(ContainerTest, FailedBufferReCreateIsLoggedAndReturned) {
  std::vector<char> host(32);
  SyncMatrix m(4, 8, 0, QVOP_MATRIX_8U, host.data(), nullptr, 0x01);
  // Drops whatever was logged so far, so that the count below covers re_create alone.
  TakeLines();
  EXPECT_EQ(m.re_create(2, 2, 0, QVOP_MATRIX_8U, nullptr, nullptr), -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].function, "re_create");
  EXPECT_EQ(lines[1].message, "m_sync_buffer->re_create failed with ret = -1\n");
  // A caller that gets -1 therefore cannot rely on the old shape still being in place.
  EXPECT_EQ(m.rows(), 2);  // the geometry is the new one
}

TEST_F(ContainerTest, ElementOffsets) {
  SyncMatrix padded(3, 5, 16, QVOP_MATRIX_8UC3, nullptr, nullptr, 0);
  // Offsets are in bytes and follow the steps, not the packed size: 2 * 16 + 4 * 3 = 44. An index
  // equal to the size is already outside and gives -1.
  EXPECT_EQ(padded.offset(2, 4), 2 * 16 + 4 * 3);
  EXPECT_EQ(padded.offset(3, 0), -1);
  EXPECT_EQ(padded.offset(0, 5), -1);
  EXPECT_EQ(padded.offset(-1, 0), -1);
  const int sizes[] = {2, 2};
  const int steps[] = {16, 8};
  SyncMatrix strided(2, sizes, steps, QVOP_MATRIX_32F, nullptr, nullptr, 0);
  EXPECT_EQ(strided.offset(1, 1), 24);
  const int index[] = {1, 1};
  EXPECT_EQ(strided.offset(index), 24);
  // A null index stands for the first element.
  EXPECT_EQ(strided.offset(nullptr), 0);
  const int outside[] = {2, 0};
  EXPECT_EQ(strided.offset(outside), -1);
  const int cube[] = {2, 3, 4};
  SyncMatrix three(3, cube, nullptr, QVOP_MATRIX_8U, nullptr, nullptr, 0);
  EXPECT_EQ(three.offset(0, 0), -1);  // not two-dimensional
}

// Two kinds of failure are kept apart: a bad dimension on a valid matrix returns -1 and logs
// nothing, while a bad handle given to Size or Read returns -2 and logs the failed check.
TEST_F(ContainerTest, InternalInterfaceChecksTheHandle) {
  const int sizes[] = {1, 2, 3, 4};
  SyncMatrix m(4, sizes, nullptr, QVOP_MATRIX_8U, nullptr, nullptr, 0);
  EXPECT_EQ(QVIVS_ALG_SyncMatrix_Size(&m, 3), 4);
  EXPECT_EQ(QVIVS_ALG_SyncMatrix_Size(&m, 5), -1);
  EXPECT_EQ(QVIVS_ALG_SyncMatrix_Size(&m, -1), -1);
  EXPECT_EQ(QVIVS_ALG_SyncMatrix_Ndims(&m), 4);
  EXPECT_EQ(QVIVS_ALG_SyncMatrix_Step(&m), -1);
  EXPECT_TRUE(TakeLines().empty());
  uint32_t not_a_matrix[16] = {0x12345678};
  EXPECT_EQ(QVIVS_ALG_SyncMatrix_Size(not_a_matrix, 0), -2);
  EXPECT_EQ(QVIVS_ALG_SyncMatrix_Read(nullptr), -2);
  EXPECT_EQ(QVIVS_ALG_SyncMatrix_Ptr2(not_a_matrix, nullptr), nullptr);
  auto lines = TakeLines();
  // Three calls had a bad handle but only two lines appear, because Ptr2 reports it through its
  // null result alone.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "QVIVS_ALG_SyncMatrix_Size");
  EXPECT_EQ(lines[0].message, CheckText("QVIVS_ALG_SyncMatrix_Is_Valid(sync_matrix) != 0"));
  EXPECT_EQ(lines[1].function, "QVIVS_ALG_SyncMatrix_Read");
  EXPECT_EQ(lines[1].message, CheckText("sync_matrix != NULL"));
  // Addresses after lazy allocation.
  const int index[] = {0, 1, 2, 3};
  auto* base = static_cast<char*>(QVIVS_ALG_SyncMatrix_Ptr2(&m, nullptr));
  ASSERT_NE(base, nullptr);
  // The dense steps are 24, 12, 4 and 1, so index (0, 1, 2, 3) lies 12 + 8 + 3 = 23 bytes in.
  EXPECT_EQ(static_cast<char*>(QVIVS_ALG_SyncMatrix_Ptr2(&m, index)), base + 12 + 8 + 3);
  auto* hw = static_cast<char*>(QVIVS_ALG_SyncMatrix_Ptr2_HW(&m, index));
  // The hardware address uses the same 23 byte offset, counted from the buffer's own hardware
  // pointer.
  EXPECT_EQ(hw, static_cast<char*>(m.sync_buffer()->ptr_hw()) + 23);
}

}  // namespace
