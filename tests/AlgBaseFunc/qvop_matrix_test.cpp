// The public matrix interface: check texts and their order, step rules with
// a deduced storage order, active ranges, memory handles, addresses, and a
// host / device round trip under strict coherence.
#include "qvop_matrix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "algutils/SyncMatrix.h"
#include "container_fixture.h"

namespace {

using container_test::ContainerTest;
using container_test::Phys;

// The fixture owns the matrices a test hands to Keep and turns each refused call into one exact
// log check. ExpectOneCheck takes the pending messages, so two refused calls in a row can each be
// held to a single line. A test that leaves a message behind makes the next count in the same test
// wrong, which is why accepted calls are followed by a check that no lines are pending.
class MatrixApiTest : public ContainerTest {
 protected:
  // The matrices go before the base fixture tears down its own state, and each Destroy must return
  // 0.
  void TearDown() override {
    for (qvop_matrix_t m : made_) EXPECT_EQ(QVOP_Matrix_Destroy(m), 0);
    ContainerTest::TearDown();
  }
  // Register a handle once, and not at all if the test destroys it itself; otherwise TearDown
  // would destroy it a second time. Null is passed through without being stored.
  qvop_matrix_t Keep(qvop_matrix_t m) {
    if (m != nullptr) made_.push_back(m);
    return m;
  }
  // The single check message of a refused call, with its function name.
  void ExpectOneCheck(const std::string& function, const std::string& condition) {
    // The count is asserted, not just expected, because the lines below index the first element.
    // The assertion leaves only this helper; the calling test goes on.
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u) << condition;
    EXPECT_EQ(lines[0].level, "Error");
    EXPECT_EQ(lines[0].function, function);
    EXPECT_EQ(lines[0].message, CheckText(condition));
  }
  std::vector<qvop_matrix_t> made_;
};

// --- QVOP_Matrix_Create -------------------------------------------------------

struct MatrixCreateCase {
  const char* label;
  int rows, cols, step, type;
  // Tells whether an address is passed for the host side and the hardware side; the test supplies
  // the actual values.
  bool ptr, ptr_hw;
  int flag;
  const char* condition;  // null: accepted
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the case.
void PrintTo(const MatrixCreateCase& c, std::ostream* os) { *os << c.label; }

// Five three-byte pixels need 15 bytes, so a step of 16 passes and 14 fails. A case with several
// faults fixes the order: step 2 is below 5 and the flags clash, yet the step is reported. Adding
// bit 0x20 to flag 0x01 turns the missing host pointer from an error into an accepted call. For
// the size limit, 65536 * 65536 is 2^32, which wraps to 0 in 32 bits, and 65537 * 65537 wraps to
// 131073, so the product must be formed in a wider type.
const MatrixCreateCase kMatrixCreateCases[] = {
    {"Plain", 3, 5, 16, QVOP_MATRIX_8UC3, false, false, 0, nullptr},
    {"ZeroRows", 0, 5, 0, QVOP_MATRIX_8U, false, false, 0, "rows > 0"},
    {"NegativeCols", 3, -1, 0, QVOP_MATRIX_8U, false, false, 0, "cols > 0"},
    {"InvalidBaseType", 3, 5, 0, 0x8, false, false, 0, "SyncMatrix::element_size(type) > 0"},
    {"StepTooSmall", 3, 5, 14, QVOP_MATRIX_8UC3, false, false, 0,
     "step == 0 || step >= cols * SyncMatrix::element_size(type)"},
    {"NegativeStep", 3, 5, -16, QVOP_MATRIX_8U, false, false, 0,
     "step == 0 || step >= cols * SyncMatrix::element_size(type)"},
    {"HostAndHardwareData", 3, 5, 0, QVOP_MATRIX_8U, true, true, 0x03, "(flag & mask) != mask"},
    {"HostDataWithoutPointer", 3, 5, 0, QVOP_MATRIX_8U, false, false, 0x01, "ptr != NULL"},
    {"HardwareDataWithoutPointer", 3, 5, 0, QVOP_MATRIX_8U, true, false, 0x02, "ptr_HW != NULL"},
    {"AutoHostWithoutPointer", 3, 5, 0, QVOP_MATRIX_8U, false, false, 0x21, nullptr},
    {"StepChecksBeforeFlags", 3, 5, 2, QVOP_MATRIX_8U, false, false, 0x03,
     "step == 0 || step >= cols * SyncMatrix::element_size(type)"},
    // 32-bit products would wrap into an undersized buffer.
    {"FourGigabytes", 65536, 65536, 0, QVOP_MATRIX_8U, false, false, 0,
     "buffer_size <= QVOP_MATRIX_MAX_BYTES"},
    {"WrapsToSmallIn32Bits", 65537, 65537, 0, QVOP_MATRIX_8U, false, false, 0,
     "buffer_size <= QVOP_MATRIX_MAX_BYTES"},
    {"StepTimesRowsTooLarge", 3, 5, 0x40000000, QVOP_MATRIX_8U, false, false, 0,
     "buffer_size <= QVOP_MATRIX_MAX_BYTES"},
};

class MatrixCreate : public MatrixApiTest,
                     public ::testing::WithParamInterface<MatrixCreateCase> {};

TEST_P(MatrixCreate, ChecksInOrder) {
  const MatrixCreateCase& c = GetParam();
  std::vector<char> host(4096);
  // An invented address is enough here: it is used only by a case that is refused for its flags,
  // so no memory behind it is needed.
  void* hw = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000));
  qvop_matrix_t m = reinterpret_cast<qvop_matrix_t>(0x1);  // must be cleared
  int ret = QVOP_Matrix_Create(&m, c.rows, c.cols, c.step, c.type, c.ptr ? host.data() : nullptr,
                               c.ptr_hw ? hw : nullptr, c.flag);
  if (c.condition == nullptr) {
    ASSERT_EQ(ret, 0);
    // Registered only after the return code is known to be 0, so TearDown does not receive the
    // invented start value of the handle.
    Keep(m);
    EXPECT_TRUE(TakeLines().empty());
    EXPECT_EQ(QVOP_Matrix_Rows(m), c.rows);
    EXPECT_EQ(QVOP_Matrix_Cols(m), c.cols);
  } else {
    // A refusal has three visible effects that must hold together: the code -2, a cleared output
    // and one message naming the condition.
    EXPECT_EQ(ret, -2);
    EXPECT_EQ(m, nullptr);
    ExpectOneCheck("QVOP_Matrix_Create", c.condition);
  }
}

// The label becomes part of the test name, so labels must be unique within the table and consist
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Arguments, MatrixCreate, ::testing::ValuesIn(kMatrixCreateCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(MatrixApiTest, NullOutputIsTheFirstCheck) {
  // The other arguments are bad as well (no rows, no columns, an invalid type, both data flags),
  // so the message proves that the output pointer is looked at before them.
  EXPECT_EQ(QVOP_Matrix_Create(nullptr, 0, 0, 0, 0x8, nullptr, nullptr, 3), -2);
  ExpectOneCheck("QVOP_Matrix_Create", "matrix != NULL");
  int sizes[] = {2};
  EXPECT_EQ(QVOP_Matrix_Create2(nullptr, 1, sizes, nullptr, 0, nullptr, nullptr, 0), -2);
  ExpectOneCheck("QVOP_Matrix_Create2", "matrix != NULL");
}

// --- QVOP_Matrix_Create2 ------------------------------------------------------

struct Create2Case {
  const char* label;
  std::vector<int> sizes;
  std::vector<int> steps;  // empty: null
  // A negative value makes the test pass 0 dimensions, since 0 itself already means the length of
  // sizes.
  int ndims;               // 0: sizes.size()
  int type;
  int flag;
  const char* condition;
};

void PrintTo(const Create2Case& c, std::ostream* os) { *os << c.label; }

// Strictly decreasing steps are checked in index order; equal or increasing ones go through a
// deduced order, and the expected text tells which path ran. Sizes {3, 2} with steps {4, 12} pass
// because dimension 1 is outermost and 12 >= 4 * 3. Sizes {4, 3, 5} with steps {1, 20, 4} give the
// order 1, 2, 0: 20 >= 4 * 5 and 4 >= 1 * 4. Equal steps pass only if the inner dimension has size
// one: {1, 4} with {16, 16} needs 16 >= 16 * 1, while {2, 2} with {12, 12} would need 24.
const Create2Case kCreate2Cases[] = {
    {"Dense", {2, 3, 4}, {}, 0, QVOP_MATRIX_32F, 0, nullptr},
    {"DecreasingSteps", {2, 3}, {16, 4}, 0, QVOP_MATRIX_32F, 0, nullptr},
    {"DeducedOrder", {3, 2}, {4, 12}, 0, QVOP_MATRIX_32F, 0, nullptr},
    {"SizeOneDimensionWithEqualStep", {1, 4}, {16, 16}, 0, QVOP_MATRIX_32F, 0, nullptr},
    {"ChannelFirstViewOfInterleaved", {4, 3, 5}, {1, 20, 4}, 0, QVOP_MATRIX_8U, 0, nullptr},
    {"EqualStepsOfTwoLargeDimensions",
     {2, 2},
     {12, 12},
     0,
     QVOP_MATRIX_32F,
     0,
     "steps[storage_order[d]] >= steps[d1] * sizes[d1]"},
    {"EqualStepsOfThreeDimensions",
     {2, 2, 2},
     {8, 8, 8},
     0,
     QVOP_MATRIX_8U,
     0,
     "steps[storage_order[d]] >= steps[d1] * sizes[d1]"},
    {"DeducedInnermostTooSmall",
     {3, 2},
     {2, 12},
     0,
     QVOP_MATRIX_32F,
     0,
     "steps[storage_order[ndims - 1]] >= SyncMatrix::element_size(type)"},
    {"InnermostTooSmall",
     {2, 3},
     {12, 2},
     0,
     QVOP_MATRIX_32F,
     0,
     "steps[ndims - 1] >= SyncMatrix::element_size(type)"},
    {"OverlappingRows",
     {2, 3},
     {10, 4},
     0,
     QVOP_MATRIX_32F,
     0,
     "steps[d] >= steps[d + 1] * sizes[d + 1]"},
    {"NoSizes", {}, {}, 2, QVOP_MATRIX_8U, 0, "sizes != NULL"},
    {"ZeroDims", {2}, {}, -1, QVOP_MATRIX_8U, 0, "ndims > 0"},
    {"ZeroSize", {2, 0}, {}, 0, QVOP_MATRIX_8U, 0, "sizes[i] > 0"},
    {"InvalidType", {2, 2}, {}, 0, 0x9, 0, "SyncMatrix::element_size(type) > 0"},
    {"BothDataFlags", {2, 2}, {}, 0, QVOP_MATRIX_8U, 0x03, "(flag & mask) != mask"},
    {"SixDims",
     {1, 1, 1, 1, 1, 1},
     {},
     0,
     QVOP_MATRIX_8U,
     0,
     "1 <= ndims && ndims <= SyncMatrix::max_dim"},
    {"HostDataWithoutPointer", {2, 2}, {}, 0, QVOP_MATRIX_8U, 0x01, "ptr != NULL"},
    {"Huge", {1024, 1024, 1024}, {}, 0, QVOP_MATRIX_32F, 0, "buffer_size <= QVOP_MATRIX_MAX_BYTES"},
    {"HugeSteps",
     {4, 2},
     {0x40000000, 4},
     0,
     QVOP_MATRIX_32F,
     0,
     "buffer_size <= QVOP_MATRIX_MAX_BYTES"},
};

// Runs the table above against one call per case. The size limit is covered from both sides: dense
// sizes of 1024 * 1024 * 1024 floats need 2^32 bytes, and a step of 2^30 over four rows puts the
// last row 3 * 2^30 bytes after the first.
class MatrixCreate2 : public MatrixApiTest, public ::testing::WithParamInterface<Create2Case> {};

TEST_P(MatrixCreate2, ChecksAndStepRules) {
  const Create2Case& c = GetParam();
  // Turns the table's shorthand into the real argument: 0 becomes the number of sizes, a negative
  // value becomes 0, and a positive value is passed unchanged, as for the case that has no sizes
  // but claims two dimensions.
  const int ndims = c.ndims == 0 ? static_cast<int>(c.sizes.size()) : (c.ndims < 0 ? 0 : c.ndims);
  const int* sizes = c.sizes.empty() ? nullptr : c.sizes.data();
  const int* steps = c.steps.empty() ? nullptr : c.steps.data();
  // The deduced order is a sort: it must end whatever the steps are.
  auto done = std::async(std::launch::async, [&] {
    // The worker touches only its own locals and the case data. The handle is returned and
    // registered later on the test thread, so made_ needs no lock.
    qvop_matrix_t m = nullptr;
    int ret = QVOP_Matrix_Create2(&m, ndims, sizes, steps, c.type, nullptr, nullptr, c.flag);
    return std::make_pair(ret, m);
  });
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "QVOP_Matrix_Create2 does not end";
    // A future from std::async waits for its task in its destructor, so returning from the test
    // would hang on the very loop just detected. _Exit ends the process without running
    // destructors, which also means that no later test runs.
    std::_Exit(1);
  }
  // After get returns the call has finished, so its messages can be taken from this thread.
  auto result = done.get();
  if (c.condition == nullptr) {
    ASSERT_EQ(result.first, 0);
    Keep(result.second);
    EXPECT_TRUE(TakeLines().empty());
    // The deduced order must not leak into the stored layout: steps {4, 12} come back as 4 and 12,
    // in the caller's dimension order, not sorted.
    for (int d = 0; d < ndims; ++d) {
      EXPECT_EQ(QVOP_Matrix_Size(result.second, d), sizes[d]);
      if (steps != nullptr) {
        EXPECT_EQ(QVOP_Matrix_Stepi(result.second, d), steps[d]);  // stored as given
      }
    }
  } else {
    EXPECT_EQ(result.first, -2);
    EXPECT_EQ(result.second, nullptr);
    ExpectOneCheck("QVOP_Matrix_Create2", c.condition);
  }
}

INSTANTIATE_TEST_SUITE_P(Arguments, MatrixCreate2, ::testing::ValuesIn(kCreate2Cases),
                         [](const auto& info) { return std::string(info.param.label); });

// --- re-creation ----------------------------------------------------------------

TEST_F(MatrixApiTest, SmartCreateReCreatesInPlaceWithTheFirstFlags) {
  qvop_matrix_t m = nullptr;
  ASSERT_EQ(
      QVOP_Matrix_SmartCreate(&m, 4, 4, 0, QVOP_MATRIX_8U, nullptr, nullptr, QVOP_SYNC_FLAG_SIM),
      0);
  Keep(m);
  qvop_matrix_t first = m;
  // With a non-null handle the call takes the re-creation path: same object, new shape and type,
  // 16 bytes growing to 32. The flag 0 given here has no effect, as the simulated state checked
  // below survives.
  ASSERT_EQ(QVOP_Matrix_SmartCreate(&m, 8, 2, 0, QVOP_MATRIX_16U, nullptr, nullptr, 0), 0);
  EXPECT_EQ(m, first);
  EXPECT_EQ(QVOP_Matrix_Rows(m), 8);
  EXPECT_EQ(QVOP_Matrix_Type(m), QVOP_MATRIX_16U);
  EXPECT_EQ(static_cast<SyncBuffer*>(QVOP_Matrix_GetSyncBuffer(m))->is_simulated(), 1);
  // The message carries the name of the inner function, because SmartCreate passes an existing
  // handle on to ReCreate. The handle must stay usable after the refusal, since the next step
  // re-creates it again.
  EXPECT_EQ(QVOP_Matrix_SmartCreate(&m, 8, 0, 0, QVOP_MATRIX_16U, nullptr, nullptr, 0), -2);
  ExpectOneCheck("QVOP_Matrix_ReCreate", "cols > 0");

  const int sizes[] = {2, 3, 4};
  // The number of dimensions may change in place too, here from two to three.
  ASSERT_EQ(QVOP_Matrix_SmartCreate2(&m, 3, sizes, nullptr, QVOP_MATRIX_8U, nullptr, nullptr, 0),
            0);
  EXPECT_EQ(m, first);
  EXPECT_EQ(QVOP_Matrix_Ndims(m), 3);
  // Two equal steps over dimensions of sizes 2 and 3 cannot be nested: whichever is inner needs at
  // least 12 * 2 = 24 bytes from the outer one.
  const int bad_steps[] = {12, 12, 1};
  EXPECT_EQ(QVOP_Matrix_ReCreate2(m, 3, sizes, bad_steps, QVOP_MATRIX_8U, nullptr, nullptr), -2);
  ExpectOneCheck("QVOP_Matrix_ReCreate2", "steps[storage_order[d]] >= steps[d1] * sizes[d1]");
  EXPECT_EQ(QVOP_Matrix_ReCreate(nullptr, 1, 1, 0, 0, nullptr, nullptr), -2);
  ExpectOneCheck("QVOP_Matrix_ReCreate", "QVOP_Matrix_Is_Valid(matrix) != 0");
}

// --- accessors ----------------------------------------------------------------

TEST_F(MatrixApiTest, AccessorsAndInvalidHandles) {
  const int sizes[] = {2, 2};
  // Elements of 4 bytes lie 8 apart, so the columns have gaps. A single row step cannot describe
  // that layout, which is why Step returns -1 below while Stepi still gives the real values.
  const int steps[] = {16, 8};
  qvop_matrix_t m = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&m, 2, sizes, steps, QVOP_MATRIX_32F, nullptr, nullptr, 0), 0);
  Keep(m);
  EXPECT_EQ(QVOP_Matrix_Is_Valid(m), 1);
  EXPECT_EQ(QVOP_Matrix_Rows(m), 2);
  EXPECT_EQ(QVOP_Matrix_Cols(m), 2);
  EXPECT_EQ(QVOP_Matrix_Step(m), -1);
  EXPECT_EQ(QVOP_Matrix_ElementSize(m), 4);
  // A dimension index out of range yields -1 and logs nothing; -2 with a message is kept for bad
  // handles and arguments.
  EXPECT_EQ(QVOP_Matrix_Size(m, -1), -1);
  EXPECT_EQ(QVOP_Matrix_Size(m, 2), -1);
  EXPECT_EQ(QVOP_Matrix_Stepi(m, 1), 8);
  EXPECT_EQ(QVOP_Matrix_Sizes(m)[1], 2);
  EXPECT_EQ(QVOP_Matrix_Steps(m)[0], 16);
  // Entries past the last dimension read as 0; this matrix uses only the first two.
  EXPECT_EQ(QVOP_Matrix_Steps(m)[4], 0);
  EXPECT_EQ(QVOP_Matrix_TypeElementSize(QVOP_MATRIX_32FC2), 8);
  EXPECT_TRUE(TakeLines().empty());

  EXPECT_EQ(QVOP_Matrix_Size(nullptr, 0), -2);
  ExpectOneCheck("QVOP_Matrix_Size", "matrix != NULL");
  // A readable, non-null block that is not a matrix. A null test cannot reject it, so the
  // accessors have to look at its contents.
  uint32_t not_a_matrix[32] = {0x579cbffe};
  EXPECT_EQ(QVOP_Matrix_Ndims(not_a_matrix), -2);
  ExpectOneCheck("QVOP_Matrix_Ndims", "QVOP_Matrix_Is_Valid(matrix) != 0");
  EXPECT_EQ(QVOP_Matrix_Is_Valid(not_a_matrix), 0);
  // Accessors that return a pointer or a yes/no answer report a bad handle through null or 0
  // alone, without a message, unlike Size and Ndims above.
  EXPECT_EQ(QVOP_Matrix_Sizes(not_a_matrix), nullptr);
  EXPECT_EQ(QVOP_Matrix_GetSyncBuffer(nullptr), nullptr);
  EXPECT_EQ(QVOP_Matrix_Ptr(not_a_matrix, 0, 0), nullptr);
  EXPECT_EQ(QVOP_Matrix_Has_Ptr(nullptr), 0);
  EXPECT_TRUE(TakeLines().empty());

  float scale = 0, bias = 0;
  ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(m, 0.25f, 7.0f), 0);
  ASSERT_EQ(QVOP_Matrix_GetScaleAndBias(m, &scale, &bias), 0);
  EXPECT_FLOAT_EQ(scale, 0.25f);
  EXPECT_FLOAT_EQ(bias, 7.0f);
  // One valid output is not enough; both pointers are required.
  EXPECT_EQ(QVOP_Matrix_GetScaleAndBias(m, &scale, nullptr), -2);
  ExpectOneCheck("QVOP_Matrix_GetScaleAndBias", "scale != NULL && bias != NULL");
}

// --- active ranges ------------------------------------------------------------

struct RangeCase {
  int index, start, length;
  const char* condition;
};

TEST_F(MatrixApiTest, SetActiveRangeChecks) {
  qvop_matrix_t m = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create(&m, 4, 8, 0, QVOP_MATRIX_8U, nullptr, nullptr, 0), 0);
  Keep(m);
  // The matrix has 4 rows, and the cases touch each limit. Start 4 is refused even with length 0,
  // so an empty range still needs a start inside the dimension. Start 2 and length 3 are each in
  // range, but their sum 5 exceeds 4. The expected texts are the literal expressions, so rewording
  // a check means changing them here.
  const RangeCase cases[] = {
      {-1, 0, 1, "0 <= index && index < ((SyncMatrix *)matrix)->ndim()"},
      {2, 0, 1, "0 <= index && index < ((SyncMatrix *)matrix)->ndim()"},
      {0, 4, 0, "start < dim_size"},
      {0, -1, 1, "start >= 0"},
      {0, 0, -1, "0 <= length && length <= dim_size"},
      {0, 0, 5, "0 <= length && length <= dim_size"},
      {0, 2, 3, "start + length >= start && start + length <= dim_size"},
  };
  for (const RangeCase& c : cases) {
    EXPECT_EQ(QVOP_Matrix_SetActiveRange(m, c.index, c.start, c.length), -2) << c.condition;
    ExpectOneCheck("QVOP_Matrix_SetActiveRange", c.condition);
  }
  SyncBuffer* buffer = static_cast<SyncBuffer*>(QVOP_Matrix_GetSyncBuffer(m));
  // Still the full 4 * 8 bytes, so a refused call leaves the range as it was.
  EXPECT_EQ(buffer->active_length(), 32u);  // nothing changed
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(m, 0, 1, 2), 0);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(m, 1, 3, 4), 0);
  // Rows 1 to 2 and columns 3 to 6 run from byte 1 * 8 + 3 = 11 to byte 2 * 8 + 6 = 22. The buffer
  // keeps one contiguous span of 12 bytes, which includes the 4 unselected bytes between the two
  // row pieces.
  EXPECT_EQ(buffer->active_start(), 11u);
  EXPECT_EQ(buffer->active_length(), 12u);
  int start = -1, length = -1;
  ASSERT_EQ(QVOP_Matrix_GetActiveRange(m, 1, &start, &length), 0);
  EXPECT_EQ(start, 3);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(QVOP_Matrix_GetActiveRange(m, 0, &start, nullptr), -2);
  ExpectOneCheck("QVOP_Matrix_GetActiveRange", "start != NULL && length != NULL");
  // Length 0 is allowed at a valid start, and one empty dimension empties the whole span although
  // the columns still select 4.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(m, 0, 3, 0), 0);
  EXPECT_EQ(buffer->active_length(), 0u);
}

// --- memory handle and addresses ------------------------------------------------

TEST_F(MatrixApiTest, AddMemHandleKeepsTheFirstHandle) {
  qvivs_sdk_utils_mem_hdl first = MakeHandle("matrix_a", QVIVS_SDK_MEMORY_TYPE_HW_HOST);
  qvivs_sdk_utils_mem_hdl second = MakeHandle("matrix_b", QVIVS_SDK_MEMORY_TYPE_HW_HOST);
  qvop_matrix_t m = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create(&m, 4, 8, 0, QVOP_MATRIX_8U, nullptr, nullptr, 0), 0);
  EXPECT_EQ(QVOP_Matrix_AddMemHandle(m, first), 0);
  // Giving the same handle again succeeds, while a different one is turned down with -1 and no
  // message. The first handle stays in place, as the statistics below show.
  EXPECT_EQ(QVOP_Matrix_AddMemHandle(m, first), 0);
  EXPECT_EQ(QVOP_Matrix_AddMemHandle(m, second), -1);
  EXPECT_TRUE(TakeLines().empty());
  EXPECT_EQ(QVOP_Matrix_AddMemHandle(m, nullptr), -2);
  ExpectOneCheck("QVOP_Matrix_AddMemHandle", "mem_handle != NULL");
  // The storage comes from the matrix's handle: deleting that handle with the
  // block alive reports a leak.
  ASSERT_NE(QVOP_Matrix_Ptr(m, 0, 0), nullptr);
  qvivs_sdk_utils_mem_debug_stats_s rows[16];
  // Goes in as the capacity of rows and comes back as the number of entries to scan.
  int count = 16;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetDebugStats(rows, &count), 0);
  bool found = false;
  for (int i = 0; i < count; ++i) {
    // The matrix needs 4 * 8 = 32 bytes; the comparison accepts more, so rounding by the allocator
    // does not matter.
    if (std::strcmp(rows[i].name, "matrix_a") == 0 && rows[i].usingBytes >= 32) found = true;
  }
  EXPECT_TRUE(found);
  // Destroyed here and not through Keep, because the storage must be returned before its handle is
  // deleted and TearDown would come too late.
  EXPECT_EQ(QVOP_Matrix_Destroy(m), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(first), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(second), 0);
}

TEST_F(MatrixApiTest, AddressesAfterLazyAllocation) {
  qvop_matrix_t m = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create(&m, 3, 5, 16, QVOP_MATRIX_8UC3, nullptr, nullptr, 0), 0);
  Keep(m);
  // Creation without pointers allocates nothing. The first Ptr call does, and it provides the host
  // and the hardware address together.
  EXPECT_EQ(QVOP_Matrix_Has_Ptr(m), 0);
  EXPECT_EQ(QVOP_Matrix_Has_Ptr_HW(m), 0);
  auto* base = static_cast<char*>(QVOP_Matrix_Ptr(m, 0, 0));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(QVOP_Matrix_Has_Ptr(m), 1);
  EXPECT_EQ(QVOP_Matrix_Has_Ptr_HW(m), 1);
  EXPECT_EQ(static_cast<char*>(QVOP_Matrix_Ptr(m, 2, 4)), base + 2 * 16 + 12);
  // Column 5 would start at byte 15, still inside the 16-byte step, but the limit is the column
  // count and not the padding.
  EXPECT_EQ(QVOP_Matrix_Ptr(m, 0, 5), nullptr);
  EXPECT_EQ(QVOP_Matrix_Ptr(m, 3, 0), nullptr);
  const int index[] = {1, 2};
  EXPECT_EQ(static_cast<char*>(QVOP_Matrix_Ptr2(m, index)), base + 16 + 6);
  // A null index means the first element.
  EXPECT_EQ(QVOP_Matrix_Ptr2(m, nullptr), base);
  auto* hw = static_cast<char*>(QVOP_Matrix_Ptr2_HW(m, index));
  SyncBuffer* buffer = static_cast<SyncBuffer*>(QVOP_Matrix_GetSyncBuffer(m));
  // The same offset applies on the hardware side: 1 * 16 + 2 * 3 = 22.
  EXPECT_EQ(hw, static_cast<char*>(buffer->ptr_hw()) + 22);
}

// --- storage orders ------------------------------------------------------------

TEST_F(MatrixApiTest, CalcStepsAndCheckStorageOrder) {
  const int sizes[] = {2, 3, 4};
  // Lists dimensions from outermost to innermost. Dimension 1 is last and gets the element size 2,
  // dimension 2 gets 2 * 3 = 6, and dimension 0 gets 6 * 4 = 24.
  const int channel_last[] = {0, 2, 1};
  int steps[3] = {};
  ASSERT_EQ(QVOP_Matrix_CalcSteps(steps, sizes, channel_last, QVOP_MATRIX_16U, 3), 0);
  EXPECT_EQ(steps[0], 24);
  EXPECT_EQ(steps[2], 6);
  EXPECT_EQ(steps[1], 2);
  qvop_matrix_t m = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&m, 3, sizes, steps, QVOP_MATRIX_16U, nullptr, nullptr, 0), 0);
  Keep(m);
  EXPECT_EQ(QVOP_Matrix_CheckStorageOrder(m, channel_last), 1);
  const int plain[] = {0, 1, 2};
  // In index order, dimension 1 would have to span dimension 2, but its step 2 is less than 6 * 4.
  EXPECT_EQ(QVOP_Matrix_CheckStorageOrder(m, plain), 0);
  // An order that names a dimension twice is simply answered with 0 here, whereas CalcSteps below
  // logs a failed check for the same kind of mistake.
  const int repeated[] = {0, 0, 2};
  EXPECT_EQ(QVOP_Matrix_CheckStorageOrder(m, repeated), 0);
  EXPECT_EQ(QVOP_Matrix_CheckStorageOrder(nullptr, plain), 0);
  EXPECT_TRUE(TakeLines().empty());

  const int two[] = {2, 2};
  // Both entries set bit 0, so the mask is 1 where two dimensions need 3.
  const int twice[] = {0, 0};
  EXPECT_EQ(QVOP_Matrix_CalcSteps(steps, two, twice, QVOP_MATRIX_8U, 2), -2);
  ExpectOneCheck("QVOP_Matrix_CalcSteps", "mask == (1 << ndims) - 1");
  const int outside[] = {0, 2};
  EXPECT_EQ(QVOP_Matrix_CalcSteps(steps, two, outside, QVOP_MATRIX_8U, 2), -2);
  ExpectOneCheck("QVOP_Matrix_CalcSteps", "0 <= storage_order[i] && storage_order[i] < ndims");
  // The dimension count must be checked before the arrays are read, since neither holds six
  // entries.
  EXPECT_EQ(QVOP_Matrix_CalcSteps(steps, two, plain, QVOP_MATRIX_8U, 6), -2);
  ExpectOneCheck("QVOP_Matrix_CalcSteps", "1 <= ndims && ndims <= SyncMatrix::max_dim");
}

// --- host and device agree under strict coherence ------------------------------

class StrictMatrixTest : public MatrixApiTest {
 protected:
  void SetUp() override {
    // Set before the base set-up runs, so that it already sees the strict mode.
    strict_coherence_ = true;
    MatrixApiTest::SetUp();
  }
};

TEST_F(StrictMatrixTest, HostWriteDeviceModifyHostReadBack) {
  qvop_matrix_t m = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create(&m, 4, 10, 16, QVOP_MATRIX_8U, nullptr, nullptr, 0), 0);
  Keep(m);
  // The host declares its write before touching the bytes, and the device read is declared after
  // them. This pair is what lets the device see the host's data.
  ASSERT_EQ(QVOP_Matrix_Write(m), 0);
  auto* host = static_cast<unsigned char*>(QVOP_Matrix_Ptr(m, 0, 0));
  ASSERT_NE(host, nullptr);
  for (int i = 0; i < 64; ++i) host[i] = static_cast<unsigned char>(i);
  ASSERT_EQ(QVOP_Matrix_Read_HW(m), 0);
  const uint64_t phys = Phys(QVOP_Matrix_Ptr2_HW(m, nullptr));
  unsigned char seen[64] = {};
  // The active extent: three padded rows and the last row's 10 bytes.
  ASSERT_EQ(platform_sim::dev_read(phys, seen, 58), 0);
  for (int i = 0; i < 58; ++i) ASSERT_EQ(seen[i], i) << i;
  // The device rewrites the data; the host declares the device write, then
  // its own read.
  ASSERT_EQ(QVOP_Matrix_Write_HW(m), 0);
  // Only the first 58 of these bytes are sent back and compared; byte i becomes 255 - i.
  for (auto& byte : seen) byte = static_cast<unsigned char>(255 - byte);
  ASSERT_EQ(platform_sim::dev_write(phys, seen, 58), 0);
  // This declaration has to come between the device's write and the host's look at the data, or
  // the host could see old cached bytes.
  ASSERT_EQ(QVOP_Matrix_Read(m), 0);
  for (int i = 0; i < 58; ++i) ASSERT_EQ(host[i], 255 - i) << i;
  EXPECT_EQ(platform_sim::coherence_violations(), 0u);
}

// Device memory reached through its host view alone (no hardware address
// given) is still device memory: a declared hardware write must make the
// host's next read invalidate the cache over the active range.
TEST_F(StrictMatrixTest, DeviceMemoryGivenAsHostPointerIsInvalidatedForTheHost) {
  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("caller_device", QVIVS_SDK_MEMORY_TYPE_HW_HOST);
  qvivs_sdk_utils_mem_alloc_s prm{};
  prm.size = 64;
  prm.cache = 1;
  prm.memType = QVIVS_SDK_MEMORY_TYPE_HW_HOST;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Alloc(hdl, &prm), 0);
  ASSERT_NE(prm.phyAddr, 0u);
  auto* host = static_cast<unsigned char*>(prm.virAddr);
  qvop_matrix_t m = nullptr;
  // The matrix is told that the hardware side holds the newest data although only a host pointer
  // is given, so the first host read has work to do.
  ASSERT_EQ(
      QVOP_Matrix_Create(&m, 4, 16, 0, QVOP_MATRIX_8U, host, nullptr, QVOP_SYNC_FLAG_HW_WRITTEN),
      0);
  const unsigned char nines[64] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                   9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                   9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_EQ(platform_sim::dev_write(prm.phyAddr, nines, sizeof(nines)), 0);
  // Emptied just before the read, so the single entry counted below can only come from that call.
  platform_sim::clear_flush_log();
  EXPECT_EQ(QVOP_Matrix_Read(m), 0);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(host[i], 9) << i;
  EXPECT_EQ(platform_sim::flush_log().size(), 1u);
  EXPECT_TRUE(TakeLines().empty());
  // The matrix goes first, while its memory still exists. The block remains the caller's: freeing
  // it afterwards must still succeed.
  EXPECT_EQ(QVOP_Matrix_Destroy(m), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Free(hdl, prm.virAddr, prm.phyAddr), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
}

TEST_F(StrictMatrixTest, MissingFlushIsAViolation) {
  // The stand-in really tells: without the hardware-read declaration the
  // device sees stale bytes.
  qvop_matrix_t m = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create(&m, 1, 16, 0, QVOP_MATRIX_8U, nullptr, nullptr, 0), 0);
  ASSERT_EQ(QVOP_Matrix_Write(m), 0);
  std::memset(QVOP_Matrix_Ptr(m, 0, 0), 7, 16);
  unsigned char seen[16];
  // Asking for the hardware address does not flush anything by itself, so the bytes just written
  // may still sit in the host cache.
  ASSERT_EQ(platform_sim::dev_read(Phys(QVOP_Matrix_Ptr2_HW(m, nullptr)), seen, 16), 0);
  EXPECT_GT(platform_sim::coherence_violations(), 0u);
  EXPECT_EQ(QVOP_Matrix_Destroy(m), 0);
  // Passes the provoked violations to the base fixture as permitted. The count is taken after
  // Destroy, so it also covers what happened up to then.
  allowed_violations_ = platform_sim::coherence_violations();
}

}  // namespace
