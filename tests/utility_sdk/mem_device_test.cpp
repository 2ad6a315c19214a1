/*
 * Drives the device memory backend through a handle and checks its effect on the simulated
 * platform: live blocks and bytes, data seen at both addresses, and recorded cache flushes. The
 * fixture opens one device handle per test and demands a clean delete, so a test has to free what
 * it allocates. A parameterised test makes one platform call fail at a time and follows the error
 * to the log and the return value. The last tests take the backend's function table directly,
 * without going through a handle.
 */
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "mem_backend.h"
#include "mem_fixture.h"
#include "qv_test/utility_log_capture.h"

namespace {

using qvivs_sdk_test::MemTest;

// Adds an open device handle to the started SDK. The order matters at both ends: the handle can be
// made only after the base has started the SDK, and must go before the base stops it, because the
// memory module refuses its last stop while a handle lives. MakeHandle turns accounting on, so a
// block left by a test makes the delete fail.
class DeviceMemTest : public MemTest {
 protected:
  void SetUp() override {
    MemTest::SetUp();
    hdl_ = MakeHandle("device", QVIVS_SDK_MEMORY_TYPE_HW_HOST);
    ASSERT_NE(hdl_, nullptr);
  }
  void TearDown() override {
    // googletest runs TearDown even after a fatal failure in SetUp, so the handle can still be
    // null here.
    if (hdl_ != nullptr) {
      EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl_), 0);
    }
    MemTest::TearDown();
  }
  qvivs_sdk_utils_mem_hdl hdl_ = nullptr;
};

TEST_F(DeviceMemTest, RecordsBothAddressesOfOneBlock) {
  // A baseline is taken because the count covers the whole simulator; one allocation has to add
  // exactly one block to it.
  size_t blocks = platform_sim::live_blocks();
  qvivs_sdk_utils_mem_alloc_s prm = AllocPrm(1000, QVIVS_SDK_MEMORY_TYPE_HW_HOST);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Alloc(hdl_, &prm), 0);
  ASSERT_NE(prm.virAddr, nullptr);
  ASSERT_NE(prm.phyAddr, 0u);
  EXPECT_EQ(platform_sim::live_blocks(), blocks + 1);
  // What the device writes at the physical address, the host reads at the
  // virtual one.
  const char text[] = "device wrote this";
  ASSERT_EQ(platform_sim::dev_write(prm.phyAddr, text, sizeof(text)), 0);
  EXPECT_EQ(std::memcmp(prm.virAddr, text, sizeof(text)), 0);
  // The block's header is what frees it: the physical argument is not used.
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Free(hdl_, prm.virAddr, 0), 0);
  EXPECT_EQ(platform_sim::live_blocks(), blocks);
}

TEST_F(DeviceMemTest, SizeFromSize64AndRefusalAbove31Bits) {
  // The size is left at 0 so that `size64` decides. 10000 bytes need three units of 4096, which is
  // 12288, and the header adds a fourth unit, 16384 in total.
  qvivs_sdk_utils_mem_alloc_s prm = AllocPrm(0, 2, 4096);
  prm.size64 = 10000;
  uint64_t bytes = platform_sim::live_bytes();
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Alloc(hdl_, &prm), 0);
  ASSERT_NE(prm.virAddr, nullptr);
  // One unit for the header plus 10000 rounded up to 4096.
  EXPECT_EQ(platform_sim::live_bytes() - bytes, 4096u + 12288u);
  // Writes the full requested length, so a mapping shorter than the request would show up here.
  std::memset(prm.virAddr, 0x5A, 10000);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Free(hdl_, prm.virAddr, prm.phyAddr), 0);

  qvivs_sdk_utils_mem_alloc_s big = AllocPrm(0, 2);
  // This is 2147483648, the first value that no longer fits in 31 bits; the message prints it
  // beside the unused `size` of 0.
  big.size64 = 0x80000000ull;
  qv_test::UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Alloc(hdl_, &big), -1);
  EXPECT_EQ(big.virAddr, nullptr);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Sgm33x_Alloc|%d): unsupported "
                      "size :0  2147483648\n"))
      << log.Text();
}

TEST_F(DeviceMemTest, CopyAndCacheOperationsAreForwarded) {
  qvivs_sdk_utils_mem_alloc_s prm = AllocPrm(8192, 2, 4096);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Alloc(hdl_, &prm), 0);
  const char text[] = "copied";
  // The source comes before the destination, the reverse of memcpy. The length includes the
  // terminating zero, which the string comparison below depends on.
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_CopyExt(hdl_, text, prm.virAddr, sizeof(text), 0, 2), 0);
  EXPECT_STREQ(static_cast<char*>(prm.virAddr), "copied");

  auto* vir = static_cast<unsigned char*>(prm.virAddr);
  // Each case uses its own size and offset, so mixed-up arguments would show. The third passes the
  // bare value 7 as operation and must still produce one flush.
  struct {
    int op;
    uint32_t offset;
    uint32_t size;
  } cases[] = {{QVIVS_SDK_MEMORY_CACHE_OP_FLUSH, 0, 100},
               {QVIVS_SDK_MEMORY_CACHE_OP_INVALIDATE_ONLY, 256, 512},
               {7, 4096, 64}};
  for (const auto& c : cases) {
    // Cleared for each case, so the single record expected below belongs to this call alone.
    platform_sim::clear_flush_log();
    // Virtual and physical address are moved by the same offset, as they describe the same byte.
    // For the third case the record must start at 4096 + 4096 = 8192.
    ASSERT_EQ(QVIVS_SDK_Utils_Mem_CacheOpExt(hdl_, c.size, vir + c.offset, prm.phyAddr + c.offset,
                                             c.op, 2),
              0)
        << c.op;
    std::vector<platform_sim::FlushRecord> flushes = platform_sim::flush_log();
    ASSERT_EQ(flushes.size(), 1u) << c.op;
    // The block starts one alignment unit (the header's) before the data.
    EXPECT_EQ(flushes[0].offset, 4096u + c.offset) << c.op;
    EXPECT_EQ(flushes[0].size, c.size) << c.op;
  }
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Free(hdl_, prm.virAddr, prm.phyAddr), 0);
}

// One platform call to break and the function expected to log it. The label becomes part of the
// test's name, so it must be unique and made of characters googletest accepts there.
struct FailCase {
  const char* label;
  platform_sim::Call call;
  const char* function;
};

// Found by googletest when it prints a parameter; without it the struct would appear as raw bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.label; }

class DeviceFailTest : public DeviceMemTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(DeviceFailTest, FailingCallIsLoggedAndGivesMinusOne) {
  const FailCase& c = GetParam();
  qvivs_sdk_utils_mem_alloc_s prm = AllocPrm(100, 2, 4096);
  // The free and flush cases need a live block before the failure is armed. The allocation case
  // must start without one, so that `virAddr` is still null after the refusal.
  if (c.call != platform_sim::Call::kMmaAlloc) {
    ASSERT_EQ(QVIVS_SDK_Utils_Mem_Alloc(hdl_, &prm), 0);
  }
  qv_test::UtilityLogCapture log;
  // The error code 0x1234 is 4660 in decimal, the number expected in the log line below.
  platform_sim::fail_next(c.call, 0x1234);
  int ret = 0;
  switch (c.call) {
    case platform_sim::Call::kMmaAlloc:
      ret = QVIVS_SDK_Utils_Mem_Alloc(hdl_, &prm);
      EXPECT_EQ(prm.virAddr, nullptr);
      break;
    case platform_sim::Call::kMunmap:
      ret = QVIVS_SDK_Utils_Mem_Free(hdl_, prm.virAddr, prm.phyAddr);
      break;
    default:
      ret = QVIVS_SDK_Utils_Mem_CacheOpExt(hdl_, 64, prm.virAddr, prm.phyAddr, 0, 2);
      break;
  }
  EXPECT_EQ(ret, -1);
  char line[160];
  std::snprintf(line, sizeof(line), "[qvivs_utils] (%s|%%d) return error 4660\r\n", c.function);
  EXPECT_TRUE(log.HasLineLike(line)) << log.Text();
  // Null means that the allocation was the call that failed and there is nothing to release.
  // Otherwise the block must go, or the fixture's delete would report a leak.
  if (prm.virAddr != nullptr) {
    // A refused free keeps the block accounted for; freeing again works.
    EXPECT_EQ(QVIVS_SDK_Utils_Mem_Free(hdl_, prm.virAddr, prm.phyAddr), 0);
  }
}

const FailCase kFailCases[] = {
    {"Alloc", platform_sim::Call::kMmaAlloc, "QVIVS_SDK_Utils_Mem_Sgm33x_Alloc"},
    {"Free", platform_sim::Call::kMunmap, "QVIVS_SDK_Utils_Mem_Sgm33x_Free"},
    {"Flush", platform_sim::Call::kFlushInvCache, "QVIVS_SDK_Utils_Mem_Sgm33x_FlushCache"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeviceFailTest, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DeviceMemTest, MapAndUnmapAreRefused) {
  const qvivs_sdk_utils_mem_ops_s* ops = nullptr;
  // Taken from the table directly. Null arguments are enough, since both functions are expected to
  // refuse before doing anything with them.
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetFunc(2, &ops), 0);
  ASSERT_NE(ops, nullptr);
  qv_test::UtilityLogCapture log;
  EXPECT_EQ(ops->map(nullptr, 0, 0), -1);
  EXPECT_EQ(ops->unmap(nullptr), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] (QVIVS_SDK_Utils_Mem_Sgm33x_Map|%d) return error -1\r\n"));
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] (QVIVS_SDK_Utils_Mem_Sgm33x_UnMap|%d) return error -1\r\n"));
}

TEST(MemBackendTable, TypesMapToTheirBackends) {
  const qvivs_sdk_utils_mem_ops_s* ops = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetFunc(0, &ops), 0);
  // The heap backend leaves these two entries null, so code using the table must test them before
  // calling.
  EXPECT_EQ(ops->flush, nullptr);
  EXPECT_EQ(ops->cacheOp, nullptr);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetFunc(1, &ops), 0);
  EXPECT_EQ(ops->alloc, QVIVS_SDK_Utils_Mem_Pool_Alloc);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetFunc(2, &ops), 0);
  EXPECT_EQ(ops->flush, QVIVS_SDK_Utils_Mem_Sgm33x_FlushCache);
  EXPECT_EQ(ops->cacheOp, QVIVS_SDK_Utils_Mem_Sgm33x_CacheOpt);
  // Type 3 is a valid type without a backend: the call succeeds but the table pointer is null. A
  // caller therefore has to check the pointer as well as the return value.
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetFunc(3, &ops), 0);
  EXPECT_EQ(ops, nullptr);
  qv_test::UtilityLogCapture log;
  // One past the last type, a negative type and a null output pointer are each refused, which
  // accounts for the three assert lines counted below.
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_GetFunc(4, &ops), -1);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_GetFunc(-1, &ops), -1);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_GetFunc(0, nullptr), -1);
  EXPECT_EQ(log.Count("ASSERT (QVIVS_SDK_Utils_Mem_GetFunc|"), 3);
  // Heap and pool refuse to map.
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetFunc(0, &ops), 0);
  EXPECT_EQ(ops->map(nullptr, 0, 0), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_Utils_Mem_Cpu_Map|%d): Don't Support"));
}

}  // namespace
