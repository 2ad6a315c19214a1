// The public buffer interface: checks, active ranges, memory handles and
// lazy allocation.
#include "qvop_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "container_fixture.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace {

using container_test::ContainerTest;

// Drives the buffer calls with accepted and refused arguments and compares the return code, the
// buffer's state and the captured log after them. A refused argument gives -2 and one logged
// condition, while a request the buffer itself turns down gives -1. The adoption tests add a
// memory handle before or after storage exists, then delete that handle and count live device
// blocks to see where the storage came from. Log lines pile up until taken, so whatever setup
// logged has to be drained before the call under test.
class BufferApiTest : public ContainerTest {
 protected:
  // Taking the lines empties the log, so each refusal can be checked on its own. A wrong count
  // ends this helper before lines[0] is read, but the calling test carries on.
  void ExpectOneCheck(const std::string& function, const std::string& condition) {
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u) << condition;
    EXPECT_EQ(lines[0].function, function);
    EXPECT_EQ(lines[0].message, CheckText(condition));
  }
};

TEST_F(BufferApiTest, CreateChecks) {
  std::vector<char> host(16);
  // Each row breaks one rule and keeps the rest valid. The 0x03 row passes both pointers, so the
  // only thing wrong is that both flag bits are set together. The last two rows set one bit and
  // leave out the pointer which that bit requires.
  struct {
    unsigned size;
    void* ptr;
    void* ptr_hw;
    int flag;
    const char* condition;
  } cases[] = {
      {0, nullptr, nullptr, 0, "size != 0"},
      {16, host.data(), host.data(), 0x03, "(flag & mask) != mask"},
      {16, nullptr, nullptr, 0x01, "ptr != NULL"},
      {16, host.data(), nullptr, 0x02, "ptr_HW != NULL"},
  };
  for (const auto& c : cases) {
    // A non-null start value makes the null check below meaningful: a refused creation has to
    // overwrite the caller's handle.
    qvop_buffer_t buffer = reinterpret_cast<qvop_buffer_t>(0x1);
    EXPECT_EQ(QVOP_Buffer_Create(&buffer, c.size, c.ptr, c.ptr_hw, c.flag), -2) << c.condition;
    EXPECT_EQ(buffer, nullptr);
    ExpectOneCheck("QVOP_Buffer_Create", c.condition);
  }
  EXPECT_EQ(QVOP_Buffer_Create(nullptr, 16, nullptr, nullptr, 0), -2);
  ExpectOneCheck("QVOP_Buffer_Create", "buffer != NULL");
  qvop_buffer_t buffer = nullptr;
  // Bit 0x01 with a null host pointer was refused in the table, yet with 0x20 added the same null
  // pointer is accepted.
  ASSERT_EQ(QVOP_Buffer_Create(&buffer, 16, nullptr, nullptr, 0x21), 0);  // derived: nothing
  EXPECT_EQ(QVOP_Buffer_Size(buffer), 16u);
  EXPECT_EQ(QVOP_Buffer_Destroy(buffer), 0);
}

TEST_F(BufferApiTest, ActiveRangeRules) {
  qvop_buffer_t buffer = nullptr;
  ASSERT_EQ(QVOP_Buffer_Create(&buffer, 100, nullptr, nullptr, 0), 0);
  const char* fn = "QVOP_Buffer_SetActiveRange";
  // The rows follow the order of the checks. A start equal to the size is refused even with length
  // 0, and 60 + 41 = 101 passes the end by one. In the last row 99 + 0xFFFFFFFF wraps to 98 in 32
  // bits, but the length alone is already too large and is reported first.
  struct {
    unsigned start, length;
    const char* condition;
  } refused[] = {
      {100, 0, "start < buffer_size"},
      {0, 101, "length <= buffer_size"},
      {60, 41, "start + length >= start && start + length <= buffer_size"},
      {99, 0xFFFFFFFFu, "length <= buffer_size"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(QVOP_Buffer_SetActiveRange(buffer, c.start, c.length), -2) << c.condition;
    ExpectOneCheck(fn, c.condition);
  }
  // Starting from 1 proves that the getter writes both values. The result is still the full range,
  // so none of the refused calls changed it.
  unsigned start = 1, length = 1;
  ASSERT_EQ(QVOP_Buffer_GetActiveRange(buffer, &start, &length), 0);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(length, 100u);
  ASSERT_EQ(QVOP_Buffer_SetActiveRange(buffer, 0, 100), 0);
  // 60 + 40 = 100 ends exactly at the buffer size, which is the last range accepted for this
  // start.
  ASSERT_EQ(QVOP_Buffer_SetActiveRange(buffer, 60, 40), 0);
  ASSERT_EQ(QVOP_Buffer_GetActiveRange(buffer, &start, &length), 0);
  EXPECT_EQ(start, 60u);
  EXPECT_EQ(length, 40u);
  EXPECT_EQ(QVOP_Buffer_GetActiveRange(buffer, nullptr, &length), -2);
  ExpectOneCheck("QVOP_Buffer_GetActiveRange", "start != NULL");
  EXPECT_EQ(QVOP_Buffer_GetActiveRange(buffer, &start, nullptr), -2);
  ExpectOneCheck("QVOP_Buffer_GetActiveRange", "length != NULL");
  EXPECT_EQ(QVOP_Buffer_Destroy(buffer), 0);
}

TEST_F(BufferApiTest, MemHandleRules) {
  qvivs_sdk_utils_mem_hdl a = MakeHandle("buffer_a", QVIVS_SDK_MEMORY_TYPE_HW_HOST);
  qvivs_sdk_utils_mem_hdl b = MakeHandle("buffer_b", QVIVS_SDK_MEMORY_TYPE_HW_HOST);
  qvop_buffer_t buffer = nullptr;
  ASSERT_EQ(QVOP_Buffer_Create(&buffer, 64, nullptr, nullptr, 0), 0);
  EXPECT_EQ(QVOP_Buffer_AddMemHandle(buffer, nullptr), 0);  // none yet: null is fine
  // The first handle sticks: adding it again is harmless, but another handle or null is then
  // turned down with -1. These refusals log nothing, unlike the failed argument checks.
  EXPECT_EQ(QVOP_Buffer_AddMemHandle(buffer, a), 0);
  EXPECT_EQ(QVOP_Buffer_AddMemHandle(buffer, a), 0);
  EXPECT_EQ(QVOP_Buffer_AddMemHandle(buffer, b), -1);
  EXPECT_EQ(QVOP_Buffer_AddMemHandle(buffer, nullptr), -1);
  EXPECT_TRUE(TakeLines().empty());
  // The buffer goes before the handles it refers to, and both deletions must then succeed.
  EXPECT_EQ(QVOP_Buffer_Destroy(buffer), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(a), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(b), 0);
}

// A memory handle added to a matrix, buffer or image whose storage came from
// another handle ("global" here) would send the free to the wrong handle and
// leak the block: refused. Storage not allocated yet comes from the added
// handle, and the global handle itself may be named for global memory.
enum class Kind { kMatrix, kBuffer, kImage };

struct AdoptCase {
  // Also becomes the test name, so it may hold only letters, digits and underscores and must be
  // unique in the table.
  const char* label;
  Kind kind;
  int flag;        // creation flag (0x04: simulated buffers)
  bool allocated;  // storage taken (from "global") before the handle comes
  // Adds the global handle instead of the test's own one, which is accepted even when storage
  // exists.
  bool global_itself;
  int expected;
  // The function expected in the log line, or null when the call must log nothing.
  const char* function;
};

void PrintTo(const AdoptCase& c, std::ostream* os) { *os << c.label; }

const AdoptCase kAdoptCases[] = {
    {"Matrix", Kind::kMatrix, 0, true, false, -1, "QVOP_Matrix_AddMemHandle"},
    {"SimulatedMatrix", Kind::kMatrix, 0x04, true, false, -1, "QVOP_Matrix_AddMemHandle"},
    {"Buffer", Kind::kBuffer, 0, true, false, -1, "QVOP_Buffer_AddMemHandle"},
    {"Image", Kind::kImage, 0, true, false, -1, "QVOP_Image_AddMemHandle"},
    {"MatrixWithoutStorage", Kind::kMatrix, 0, false, false, 0, nullptr},
    {"BufferWithoutStorage", Kind::kBuffer, 0, false, false, 0, nullptr},
    {"ImageWithoutStorage", Kind::kImage, 0, false, false, 0, nullptr},
    {"BufferGivenTheGlobalHandle", Kind::kBuffer, 0, true, true, 0, nullptr},
};

class MemHandleAdoption : public BufferApiTest, public ::testing::WithParamInterface<AdoptCase> {
 protected:
  // Makes the object; `storage` is the buffer that holds (or will hold) its
  // memory: the buffer itself, the matrix's, or the second plane's.
  void* Make(const AdoptCase& c) {
    // Creation is checked with EXPECT because ASSERT returns without a value and cannot be used in
    // a function that returns one. The caller tests the result for null instead.
    void* object = nullptr;
    switch (c.kind) {
      case Kind::kMatrix:
        EXPECT_EQ(QVOP_Matrix_Create(&object, 4, 16, 0, QVOP_MATRIX_8U, nullptr, nullptr, c.flag),
                  0);
        storage_ = object;
        break;
      case Kind::kBuffer:
        EXPECT_EQ(QVOP_Buffer_Create(&object, 64, nullptr, nullptr, c.flag), 0);
        storage_ = object;
        break;
      case Kind::kImage:
        EXPECT_EQ(QVOP_Image_Create(&object, 8, 4, QVOP_IVS_COLORSPACE_YUV420, QVOP_MATRIX_8U,
                                    nullptr, 3, 0),
                  0);
        // Only this second plane is touched later, so a refusal has to come from looking beyond
        // the first plane.
        storage_ = QVOP_Image_GetMatrix(object, 1);
        break;
    }
    return object;
  }
  int Touch(Kind kind) {
    // A write access makes the storage exist if it does not yet. For an image, storage_ is a
    // matrix, so it shares the matrix call.
    return kind == Kind::kBuffer ? QVOP_Buffer_Write(storage_) : QVOP_Matrix_Write(storage_);
  }
  static int Add(Kind kind, void* object, void* handle) {
    switch (kind) {
      case Kind::kMatrix:
        return QVOP_Matrix_AddMemHandle(object, handle);
      case Kind::kBuffer:
        return QVOP_Buffer_AddMemHandle(object, handle);
      case Kind::kImage:
        break;
    }
    return QVOP_Image_AddMemHandle(object, handle);
  }
  static int Destroy(Kind kind, void* object) {
    switch (kind) {
      case Kind::kMatrix:
        return QVOP_Matrix_Destroy(object);
      case Kind::kBuffer:
        return QVOP_Buffer_Destroy(object);
      case Kind::kImage:
        break;
    }
    return QVOP_Image_Destroy(object);
  }
  // Borrowed from the object made in Make and invalid once that object is destroyed.
  void* storage_ = nullptr;
};

TEST_P(MemHandleAdoption, StorageIsFreedThroughTheHandleThatGaveIt) {
  const AdoptCase& c = GetParam();
  // The handle's memory type follows the creation flag: simulated buffers use ANY, the others
  // HW_HOST.
  const int mem_type = (c.flag & 0x04) ? QVIVS_SDK_MEMORY_TYPE_ANY : QVIVS_SDK_MEMORY_TYPE_HW_HOST;
  qvivs_sdk_utils_mem_hdl own = MakeHandle("adopting", mem_type);
  qvivs_sdk_utils_mem_hdl global = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(&global), 0);
  void* object = Make(c);
  ASSERT_NE(object, nullptr);
  // Storage taken here comes from the global handle, since no other handle has been added yet.
  if (c.allocated) {
    ASSERT_EQ(Touch(c.kind), 0);
  }
  // Drops whatever creation and the first access logged, so the next count covers the add call
  // alone.
  TakeLines();
  EXPECT_EQ(Add(c.kind, object, c.global_itself ? global : own), c.expected);
  auto lines = TakeLines();
  if (c.function == nullptr) {
    EXPECT_TRUE(lines.empty());
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "Error");
    EXPECT_EQ(lines[0].function, c.function);
    EXPECT_EQ(lines[0].message, "memory already allocated through another handle\n");
  }
  if (!c.allocated) {
    ASSERT_EQ(Touch(c.kind), 0);  // now from the added handle
  }
  EXPECT_EQ(Destroy(c.kind, object), 0);
  EXPECT_TRUE(TakeLines().empty());
  // Every block went back where it came from: the handle deletes without a
  // leak and no device block is left.
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(own), 0);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MemHandleAdoption, ::testing::ValuesIn(kAdoptCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(BufferApiTest, PtrAllocatesOnce) {
  qvop_buffer_t buffer = nullptr;
  ASSERT_EQ(QVOP_Buffer_Create(&buffer, 4096, nullptr, nullptr, 0), 0);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
  // Creation reserved nothing. The first request for the pointer allocates the block and the
  // second returns the same address, so the count stays at one.
  void* first = QVOP_Buffer_Ptr(buffer);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(QVOP_Buffer_Ptr(buffer), first);
  EXPECT_EQ(platform_sim::live_blocks(), 1u);
  std::memset(first, 1, 4096);
  EXPECT_EQ(QVOP_Buffer_Write(buffer), 0);
  EXPECT_EQ(QVOP_Buffer_Read(buffer), 0);
  EXPECT_EQ(QVOP_Buffer_ReadWrite(buffer), 0);
  EXPECT_EQ(QVOP_Buffer_Discard(buffer), 0);
  // Another size frees the block; the next access allocates the new one.
  EXPECT_EQ(QVOP_Buffer_ReCreate(buffer, 8192, nullptr, nullptr), 0);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
  EXPECT_EQ(QVOP_Buffer_Size(buffer), 8192u);
  EXPECT_NE(QVOP_Buffer_Ptr(buffer), nullptr);
  EXPECT_EQ(QVOP_Buffer_Destroy(buffer), 0);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
}

TEST_F(BufferApiTest, CallerMemoryStaysTheCallers) {
  std::vector<char> host(32, 'x');
  qvop_buffer_t buffer = nullptr;
  ASSERT_EQ(QVOP_Buffer_Create(&buffer, 32, host.data(), nullptr, 0x01), 0);
  EXPECT_EQ(QVOP_Buffer_Ptr(buffer), host.data());
  // The buffer cannot drop or resize memory it does not own, so the call fails and the old size of
  // 32 stays.
  EXPECT_EQ(QVOP_Buffer_ReCreate(buffer, 16, nullptr, nullptr), -1);  // refused by the buffer
  EXPECT_EQ(QVOP_Buffer_Size(buffer), 32u);
  EXPECT_EQ(QVOP_Buffer_Destroy(buffer), 0);
  // Reads the last byte after the buffer is gone, to show that destroying it left the caller's
  // memory intact.
  EXPECT_EQ(host[31], 'x');
}

TEST_F(BufferApiTest, InvalidHandles) {
  // Real zeroed memory, so that the validity test has something readable to inspect.
  uint32_t not_a_buffer[16] = {};
  // The validity, size and pointer queries answer a bad handle with zero or null and log nothing.
  // Read and Destroy report it as a failed check, with null tested before validity.
  EXPECT_EQ(QVOP_Buffer_Is_Valid(nullptr), 0);
  EXPECT_EQ(QVOP_Buffer_Size(nullptr), 0u);
  EXPECT_EQ(QVOP_Buffer_Ptr(not_a_buffer), nullptr);
  EXPECT_TRUE(TakeLines().empty());
  EXPECT_EQ(QVOP_Buffer_Read(nullptr), -2);
  ExpectOneCheck("QVOP_Buffer_Read", "buffer != NULL");
  EXPECT_EQ(QVOP_Buffer_Destroy(not_a_buffer), -2);
  ExpectOneCheck("QVOP_Buffer_Destroy", "QVOP_Buffer_Is_Valid(buffer) != 0");
}

}  // namespace
