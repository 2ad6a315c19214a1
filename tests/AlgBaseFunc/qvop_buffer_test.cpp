// The public buffer interface: checks, active ranges, memory handles and
// lazy allocation.
#include "qvop_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "container_fixture.h"

namespace {

using container_test::ContainerTest;

class BufferApiTest : public ContainerTest {
 protected:
  void ExpectOneCheck(const std::string& function, const std::string& condition) {
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u) << condition;
    EXPECT_EQ(lines[0].function, function);
    EXPECT_EQ(lines[0].message, CheckText(condition));
  }
};

TEST_F(BufferApiTest, CreateChecks) {
  std::vector<char> host(16);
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
    qvop_buffer_t buffer = reinterpret_cast<qvop_buffer_t>(0x1);
    EXPECT_EQ(QVOP_Buffer_Create(&buffer, c.size, c.ptr, c.ptr_hw, c.flag), -2) << c.condition;
    EXPECT_EQ(buffer, nullptr);
    ExpectOneCheck("QVOP_Buffer_Create", c.condition);
  }
  EXPECT_EQ(QVOP_Buffer_Create(nullptr, 16, nullptr, nullptr, 0), -2);
  ExpectOneCheck("QVOP_Buffer_Create", "buffer != NULL");
  qvop_buffer_t buffer = nullptr;
  ASSERT_EQ(QVOP_Buffer_Create(&buffer, 16, nullptr, nullptr, 0x21), 0);  // derived: nothing
  EXPECT_EQ(QVOP_Buffer_Size(buffer), 16u);
  EXPECT_EQ(QVOP_Buffer_Destroy(buffer), 0);
}

TEST_F(BufferApiTest, ActiveRangeRules) {
  qvop_buffer_t buffer = nullptr;
  ASSERT_EQ(QVOP_Buffer_Create(&buffer, 100, nullptr, nullptr, 0), 0);
  const char* fn = "QVOP_Buffer_SetActiveRange";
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
  unsigned start = 1, length = 1;
  ASSERT_EQ(QVOP_Buffer_GetActiveRange(buffer, &start, &length), 0);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(length, 100u);
  ASSERT_EQ(QVOP_Buffer_SetActiveRange(buffer, 0, 100), 0);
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
  EXPECT_EQ(QVOP_Buffer_AddMemHandle(buffer, a), 0);
  EXPECT_EQ(QVOP_Buffer_AddMemHandle(buffer, a), 0);
  EXPECT_EQ(QVOP_Buffer_AddMemHandle(buffer, b), -1);
  EXPECT_EQ(QVOP_Buffer_AddMemHandle(buffer, nullptr), -1);
  EXPECT_TRUE(TakeLines().empty());
  EXPECT_EQ(QVOP_Buffer_Destroy(buffer), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(a), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(b), 0);
}

TEST_F(BufferApiTest, PtrAllocatesOnce) {
  qvop_buffer_t buffer = nullptr;
  ASSERT_EQ(QVOP_Buffer_Create(&buffer, 4096, nullptr, nullptr, 0), 0);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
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
  EXPECT_EQ(QVOP_Buffer_ReCreate(buffer, 16, nullptr, nullptr), -1);  // refused by the buffer
  EXPECT_EQ(QVOP_Buffer_Size(buffer), 32u);
  EXPECT_EQ(QVOP_Buffer_Destroy(buffer), 0);
  EXPECT_EQ(host[31], 'x');
}

TEST_F(BufferApiTest, InvalidHandles) {
  uint32_t not_a_buffer[16] = {};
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
