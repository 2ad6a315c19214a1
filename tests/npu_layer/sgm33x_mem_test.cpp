// Device memory of the SoC layer over the stand-in's MI_SYS calls.
#include "sgm33x_mem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform_sim/mi_common.h"
#include "platform_sim/sim_control.h"
#include "qv_test/soc_log_capture.h"
#include "sgm33x_mem_head.h"

namespace {

namespace sim = platform_sim;
using qv_test::SocLogCapture;

// The header record fills the 80 bytes directly in front of the data pointer, so stepping back 80
// bytes reaches its start. Nothing is checked here: the argument has to be an address from an
// allocation that has not been freed yet. The result is writable, and several tests damage a field
// through it.
sgm33x_mem_head_s* Head(void* data) {
  return reinterpret_cast<sgm33x_mem_head_s*>(static_cast<uint8_t*>(data) - 80);
}

// Each test runs with the memory module open and has to leave it open, because TearDown closes it
// and expects 0, and closing with nothing open returns an error. A test that needs another
// simulator setup closes the module, changes the setup and opens it again.
class Sgm33xMem : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    ASSERT_EQ(Sgm33x_Mem_Init(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(Sgm33x_Mem_DeInit(), 0);
    sim::reset();
  }
};

// One row holds a request, then the alignment and mapped size it must lead to. The total is
// used_align plus the size rounded up to a multiple of used_align: 4097 bytes at 4096 give 4096 +
// 8192 = 12288.
struct AllocCase {
  uint32_t size;
  uint32_t align;
  int32_t cache;
  uint32_t used_align;
  uint32_t total;
  bool adjusted;  // announced with the "Invaild Params" line
};

class Sgm33xMemAlloc : public Sgm33xMem, public ::testing::WithParamInterface<AllocCase> {};

TEST_P(Sgm33xMemAlloc, BlockLayoutFollowsAlignmentRules) {
  const AllocCase& c = GetParam();
  void* vir = nullptr;
  uint32_t phy = 0;
  uint32_t usable = 12345;
  ASSERT_EQ(Sgm33x_Mem_Alloc_Inner(c.size, c.align, c.cache, &vir, &phy, &usable), 0);
  ASSERT_EQ(sim::live_blocks(), 1u);
  EXPECT_EQ(sim::live_bytes(), c.total) << "mapped size";
  // One alignment unit in front of the data holds the header, and the rest belongs to the caller:
  // 12288 - 4096 = 8192 for a request of 4097. A request of 0 bytes succeeds with nothing usable.
  EXPECT_EQ(usable, c.total - c.used_align);
  EXPECT_GE(usable, c.size);

  const sgm33x_mem_head_s* head = Head(vir);
  EXPECT_EQ(head->magic_num, 0xFEFEAA55u);
  EXPECT_EQ(head->head_size, 80u);
  EXPECT_EQ(head->total_size, c.total);
  EXPECT_EQ(head->data_mem_size, usable);
  EXPECT_EQ(static_cast<uint8_t*>(head->map_vir.ptr) + c.used_align, vir);
  EXPECT_EQ(head->offset_mem_vir.ptr, vir);
  EXPECT_EQ(head->offset_mem_phy, head->map_phy + c.used_align);
  EXPECT_EQ(phy, static_cast<uint32_t>(head->map_phy) + c.used_align);
  EXPECT_EQ(sim::block_cache_flag(head->map_phy), 1) << "always cached";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(head);
  for (size_t i = 48; i < 80; ++i) EXPECT_EQ(bytes[i], 0) << "header byte " << i;
  EXPECT_EQ(sim::block_flush_bytes(head->map_phy), c.total) << "whole mapping flushed";

  std::memset(vir, 0x5A, usable);  // every usable byte is writable
  EXPECT_EQ(Sgm33x_Mem_Free(vir, phy, c.size), 0);
  EXPECT_EQ(sim::live_blocks(), 0u);
}

// The rows sit on the edges of the rules: an alignment below 4096 is raised to 4096, 5000 goes up
// to the next multiple, 8192, and 8192 is kept. 4096 and 4097 bytes lie on either side of a page
// step, and cache 0 is still mapped cached.
INSTANTIATE_TEST_SUITE_P(Cases, Sgm33xMemAlloc,
                         ::testing::Values(AllocCase{1, 64, 1, 4096, 8192, true},
                                           AllocCase{1, 0, 1, 4096, 8192, true},
                                           AllocCase{4096, 4096, 1, 4096, 8192, false},
                                           AllocCase{4097, 4096, 1, 4096, 12288, false},
                                           AllocCase{0, 4096, 1, 4096, 4096, false},
                                           AllocCase{100, 5000, 1, 8192, 16384, true},
                                           AllocCase{100, 4096, 0, 4096, 8192, true},
                                           AllocCase{10000, 8192, 1, 8192, 24576, false}));

TEST_F(Sgm33xMem, DataPhysicalAddressIsLowWordOfMappingPlusAlignmentAboveTwoGigabytes) {
  // The physical base is set between reset and Init, so the module opened by SetUp is closed
  // first. The second Init also gives TearDown something to close.
  ASSERT_EQ(Sgm33x_Mem_DeInit(), 0);
  sim::reset();
  ASSERT_TRUE(sim::set_phys_base(0x80000000u));
  ASSERT_EQ(Sgm33x_Mem_Init(), 0);
  void* vir = nullptr;
  uint32_t phy = 0;
  ASSERT_EQ(Sgm33x_Mem_Alloc(10, 4096, 1, &vir, &phy), 0);
  EXPECT_GE(phy, 0x80001000u);
  // With bit 31 set, an address that passed through a signed 32-bit type would widen to a value
  // like 0xFFFFFFFF80001000. The 64-bit comparison with the header catches that.
  EXPECT_EQ(Head(vir)->offset_mem_phy, uint64_t{phy});
  EXPECT_EQ(Sgm33x_Mem_Free(vir, 0, 0), 0);
}

// The address and size passed to the free are both wrong for this block, yet it is released: what
// the unmap and the release need comes from the header in front of vir.
TEST_F(Sgm33xMem, FreeGoesByTheHeaderAlone) {
  void* vir = nullptr;
  uint32_t phy = 0;
  ASSERT_EQ(Sgm33x_Mem_Alloc(5000, 4096, 1, &vir, &phy), 0);
  EXPECT_EQ(Sgm33x_Mem_Free(vir, 0xDEAD000, 1), 0) << "size and address arguments are only logged";
  EXPECT_EQ(sim::live_blocks(), 0u);
}

// The header is checked before anything is undone, so a refused free leaves the block live. Once
// the magic is restored the same call succeeds.
TEST_F(Sgm33xMem, WrongMagicFailsAndReleasesNothing) {
  void* vir = nullptr;
  uint32_t phy = 0;
  ASSERT_EQ(Sgm33x_Mem_Alloc(100, 4096, 1, &vir, &phy), 0);
  SocLogCapture capture;
  Head(vir)->magic_num = 0x12345678;
  EXPECT_EQ(Sgm33x_Mem_Free(vir, phy, 100), -1);
  EXPECT_EQ(sim::live_blocks(), 1u);
  EXPECT_TRUE(capture.HasPart('E', "has been modified,offset_mem_vir:"));
  EXPECT_TRUE(capture.HasPart('E', "tmp_head->magic_num:305419896[required 4278102613]"));
  // The -1 travels up through two calls, and each caller logs the call that failed. Printed as
  // 32-bit hex it reads 0xffffffff.
  EXPECT_TRUE(capture.Has('E',
                          "call api Failed (mem_check_vaild(offset_mem_vir, debug_flag)), "
                          "errCode: 0xffffffff !\n"));
  EXPECT_TRUE(capture.Has('E',
                          "call api Failed (get_mem_head_from_viraddr(virt, tmp_head)), "
                          "errCode: 0xffffffff !\n"));
  Head(vir)->magic_num = 0xFEFEAA55;
  EXPECT_EQ(Sgm33x_Mem_Free(vir, phy, 100), 0);
}

TEST_F(Sgm33xMem, ForeignBufferAndNullAreRefused) {
  // Passing buffer + 128 keeps the 80-byte step back inside the array, at buffer + 48. The bytes
  // there are zero, so the magic does not match.
  alignas(8) uint8_t buffer[256] = {};
  SocLogCapture capture;
  EXPECT_EQ(Sgm33x_Mem_Free(buffer + 128, 0, 0), -1);
  EXPECT_EQ(Sgm33x_Mem_Free(nullptr, 0, 0), -1);
  EXPECT_TRUE(capture.Has('E', "cond ((NULL != offset_mem_vir)) Failed!\n"));
}

// A valid magic is not enough: the header also records the data pointer it was written for, and
// the free compares it with the one passed. That catches a header whose bytes were copied to
// another place.
TEST_F(Sgm33xMem, MovedHeaderIsRefused) {
  void* vir = nullptr;
  uint32_t phy = 0;
  ASSERT_EQ(Sgm33x_Mem_Alloc(100, 4096, 1, &vir, &phy), 0);
  SocLogCapture capture;
  void* recorded = Head(vir)->offset_mem_vir.ptr;
  Head(vir)->offset_mem_vir.ptr = static_cast<uint8_t*>(vir) + 16;
  EXPECT_EQ(Sgm33x_Mem_Free(vir, phy, 100), -1);
  EXPECT_TRUE(capture.HasPart('E', "[tmp_head->offset_mem_vir should equal to offset_mem_vir]\n"));
  Head(vir)->offset_mem_vir.ptr = recorded;
  EXPECT_EQ(Sgm33x_Mem_Free(vir, phy, 100), 0);
}

TEST_F(Sgm33xMem, RecordedSizeZeroFails) {
  void* vir = nullptr;
  uint32_t phy = 0;
  ASSERT_EQ(Sgm33x_Mem_Alloc(100, 4096, 1, &vir, &phy), 0);
  SocLogCapture capture;
  const uint32_t total = Head(vir)->total_size;
  Head(vir)->total_size = 0;
  EXPECT_EQ(Sgm33x_Mem_Free(vir, phy, 100), -1);
  EXPECT_TRUE(capture.Has('E', "_size != 0 err:-1\n"));
  EXPECT_EQ(sim::live_blocks(), 1u);
  Head(vir)->total_size = total;
  EXPECT_EQ(Sgm33x_Mem_Free(vir, phy, 100), 0);
}

// Each armed failure hits one call, and its code comes back unchanged. The last free succeeds, so
// neither failed attempt had unmapped or released the block: the flush comes before the unmap, and
// the release after it. A free that failed in either step can be repeated.
TEST_F(Sgm33xMem, FailedUnmapOrReleaseStopsFreeWithTheCode) {
  void* vir = nullptr;
  uint32_t phy = 0;
  ASSERT_EQ(Sgm33x_Mem_Alloc(100, 4096, 1, &vir, &phy), 0);
  SocLogCapture capture;
  sim::fail_next(sim::Call::kMunmap, 0x20031);
  EXPECT_EQ(Sgm33x_Mem_Free(vir, phy, 100), 0x20031);
  EXPECT_TRUE(
      capture.Has('E', "call api Failed (MI_SYS_Munmap(_vir, _size)), errCode: 0x20031 !\n"));
  sim::fail_next(sim::Call::kFlushInvCache, 0x20032);
  EXPECT_EQ(Sgm33x_Mem_Free(vir, phy, 100), 0x20032);
  EXPECT_TRUE(
      capture.Has('E', "call api Failed (MI_SYS_FlushInvCache(virt, size)), errCode: 0x20032 !\n"));
  EXPECT_EQ(sim::live_blocks(), 1u);
  EXPECT_EQ(Sgm33x_Mem_Free(vir, phy, 100), 0);
}

TEST_F(Sgm33xMem, PhysicalAddressZeroFailsAndReleasesTheBlock) {
  SocLogCapture capture;
  sim::next_alloc_phys_zero();
  void* vir = reinterpret_cast<void*>(1);
  uint32_t phy = 7;
  EXPECT_EQ(Sgm33x_Mem_Alloc(100, 4096, 1, &vir, &phy), -1);
  EXPECT_TRUE(capture.Has('E', "(NULL != u64PhyAddr) err:-1\n"));
  EXPECT_EQ(sim::live_blocks(), 0u);
  EXPECT_EQ(vir, reinterpret_cast<void*>(1)) << "outputs untouched on failure";
}

// The block exists before the map is tried, so a failed map has to give it back; the caller gets
// no address to free it with. The log prints the code in decimal, here 131191.
TEST_F(Sgm33xMem, FailedMapReleasesTheBlock) {
  SocLogCapture capture;
  sim::fail_next(sim::Call::kMmap, 0x20077);
  void* vir = nullptr;
  uint32_t phy = 0;
  EXPECT_EQ(Sgm33x_Mem_Alloc(100, 4096, 1, &vir, &phy), 0x20077);
  EXPECT_TRUE(capture.Has('E', "((s32Ret) == (0)) err:" + std::to_string(0x20077) + "\n"));
  EXPECT_EQ(sim::live_blocks(), 0u);
}

TEST_F(Sgm33xMem, FailedFlushUnmapsAndReleasesTheBlock) {
  SocLogCapture capture;
  sim::fail_next(sim::Call::kFlushInvCache, 0x20078);
  void* vir = nullptr;
  uint32_t phy = 0;
  EXPECT_EQ(Sgm33x_Mem_Alloc(100, 4096, 1, &vir, &phy), 0x20078);
  EXPECT_TRUE(
      capture.Has('E', "call api Failed (MI_SYS_FlushInvCache(virt, size)), errCode: 0x20078 !\n"));
  EXPECT_EQ(sim::live_blocks(), 0u);
}

TEST_F(Sgm33xMem, FailedVendorAllocationPassesItsCode) {
  sim::fail_next(sim::Call::kMmaAlloc, 0x20005);
  void* vir = nullptr;
  uint32_t phy = 0;
  EXPECT_EQ(Sgm33x_Mem_Alloc(100, 4096, 1, &vir, &phy), 0x20005);
  EXPECT_EQ(sim::live_blocks(), 0u);
}

TEST_F(Sgm33xMem, SizeWhoseTotalWrapsThirtyTwoBitsIsRefused) {
  SocLogCapture capture;
  void* vir = nullptr;
  uint32_t phy = 0;
  // 0xFFFFF000 is already a multiple of 4096. The 4096 in front bring the total to 0x100000000,
  // which cut to 32 bits would be 0.
  EXPECT_EQ(Sgm33x_Mem_Alloc(0xFFFFF000u, 4096, 1, &vir, &phy), -1);
  EXPECT_EQ(Sgm33x_Mem_Alloc(100, 0xFFFFFFFFu, 1, &vir, &phy), -1);
  // Here 100 rounds up to 0x80000000, and the same amount in front makes 0x100000000 again.
  EXPECT_EQ(Sgm33x_Mem_Alloc(100, 0x80000000u, 1, &vir, &phy), -1);
  EXPECT_TRUE(capture.Has('E', "(u32TotalSize <= 0xFFFFFFFF) err:-1\n"));
  EXPECT_EQ(sim::live_blocks(), 0u);
}

TEST_F(Sgm33xMem, NullOutputsAreRefused) {
  void* vir = nullptr;
  uint32_t phy = 0;
  EXPECT_EQ(Sgm33x_Mem_Alloc(100, 4096, 1, nullptr, &phy), -1);
  EXPECT_EQ(Sgm33x_Mem_Alloc(100, 4096, 1, &vir, nullptr), -1);
  EXPECT_EQ(sim::live_blocks(), 0u);
}

TEST_F(Sgm33xMem, MapAndUnmapAreNotSupported) {
  SocLogCapture capture;
  EXPECT_EQ(Sgm33x_Mem_Map(0x1000, 10), -1);
  EXPECT_EQ(Sgm33x_Mem_UnMap(nullptr, 0), -1);
  EXPECT_EQ(capture.Messages('W'),
            (std::vector<std::string>{"Don't Support\n", "Don't Support\n"}));
}

TEST_F(Sgm33xMem, CopyIsAPlainHostCopy) {
  const char src[] = "abcdef";
  char dst[8] = {};
  EXPECT_EQ(Sgm33x_Mem_Copy(src, dst, 7, 99), 0);
  EXPECT_STREQ(dst, "abcdef");
  EXPECT_EQ(Sgm33x_Mem_Copy(nullptr, dst, 1, 0), -1);
}

TEST_F(Sgm33xMem, EveryFlushEntryFlushesTheGivenRange) {
  void* vir = nullptr;
  uint32_t phy = 0;
  ASSERT_EQ(Sgm33x_Mem_Alloc(8192, 4096, 1, &vir, &phy), 0);
  const uint64_t block = Head(vir)->map_phy;
  // The allocation has flushed the whole mapping already, so its entry is cleared. The log is
  // copied before the free below, which flushes too.
  sim::clear_flush_log();
  EXPECT_EQ(Sgm33x_Mem_FlushCache(100, vir, phy), 0);
  EXPECT_EQ(Sgm33x_Mem_CacheOpt(200, vir, phy, 0), 0);
  EXPECT_EQ(Sgm33x_Mem_CacheOpt(300, vir, phy, 2), 0);
  EXPECT_EQ(Sgm33x_IPU_FlushCache(400, static_cast<uint8_t*>(vir) + 8, phy + 8), 0);
  const auto log = sim::flush_log();
  ASSERT_EQ(log.size(), 4u);
  const uint32_t sizes[4] = {100, 200, 300, 400};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(log[i].block_phys, block);
    EXPECT_EQ(log[i].size, sizes[i]);
    // Offsets count from the start of the mapping, not from the data: vir lies 4096 bytes in, and
    // the fourth call starts 8 bytes later, at 4104.
    EXPECT_EQ(log[i].offset, i == 3 ? 4104u : 4096u);
  }
  EXPECT_EQ(Sgm33x_Mem_Free(vir, phy, 8192), 0);
}

// The vendor flush refuses the address 0x40. The IPU entry goes through Sgm33x_Mem_FlushCache,
// which logs the failure under its own name before the IPU entry adds its line, so two calls make
// three error lines.
TEST_F(Sgm33xMem, FailedFlushesLogUnderTheSharedNameAndIpuAddsItsOwnLine) {
  SocLogCapture capture;
  EXPECT_NE(Sgm33x_Mem_FlushCache(16, reinterpret_cast<void*>(0x40), 0), 0);
  EXPECT_NE(Sgm33x_IPU_FlushCache(16, reinterpret_cast<void*>(0x40), 0), 0);
  std::vector<std::string> got;
  for (const auto& line : capture.Lines())
    if (line.level == 'E') got.push_back(line.func + "|" + line.message);
  const std::string code = "errCode: 0x" + [] {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%x", static_cast<unsigned>(MI_SIM_ERR(MI_MODULE_ID_SYS, 1)));
    return std::string(hex);
  }() + " !\n";
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0],
            "Sgm33x_Mem_FlushCache|call api Failed (MI_SYS_FlushInvCache(virt, size)), " + code);
  EXPECT_EQ(got[1],
            "Sgm33x_Mem_FlushCache|call api Failed (MI_SYS_FlushInvCache(virt, size)), " + code);
  EXPECT_EQ(
      got[2],
      "Sgm33x_IPU_FlushCache|call api Failed (Sgm33x_Mem_FlushCache(size, virt, phy)), " + code);
}

// A plain TEST, since the fixture would have opened the module already. A failed Init leaves
// nothing open, so the DeInit after it returns an error and the next Init starts afresh.
TEST(Sgm33xMemModule, InitAndDeInitPassVendorCodes) {
  sim::reset();
  SocLogCapture capture;
  sim::fail_next(sim::Call::kSysInit, 0x20010);
  EXPECT_EQ(Sgm33x_Mem_Init(), 0x20010);
  EXPECT_TRUE(capture.Has('E', "((s32Ret) == (0)) err:" + std::to_string(0x20010) + "\n"));
  EXPECT_NE(Sgm33x_Mem_DeInit(), 0) << "nothing open";
  EXPECT_EQ(Sgm33x_Mem_Init(), 0);
  EXPECT_EQ(Sgm33x_Mem_DeInit(), 0);
  sim::reset();
}

// Lines of levels D and V need SGMNN_PRINT_LEVEL=5 (ctest entry npu_layer_env_mem_verbose).
TEST_F(Sgm33xMem, VerboseLinesOfAllocationAndFree) {
  const char* level = std::getenv("SGMNN_PRINT_LEVEL");
  if (!level || std::string(level) != "5") GTEST_SKIP() << "runs with SGMNN_PRINT_LEVEL=5";
  SocLogCapture capture;
  void* vir = nullptr;
  uint32_t phy = 0;
  ASSERT_EQ(Sgm33x_Mem_Alloc(1, 64, 1, &vir, &phy), 0);
  // This line repeats the alignment that was passed, 64, while the success line shows the one
  // used, 4096, next to the requested size 1. The data_mem_size of 4096 further down is that 1
  // rounded up.
  EXPECT_TRUE(capture.Has('V',
                          "Invaild Params!!! Alloc hw memory must be cache and 4096 Bytes "
                          "align!!! But passed cache:1, align:64, u32Size:1\n"));
  char expect[200];
  std::snprintf(expect, sizeof(expect),
                "MMZ mem alloc success! Hw:%llu, Vir:%p, AlignSize:4096, Size:1\n",
                static_cast<unsigned long long>(phy), vir);
  EXPECT_TRUE(capture.Has('D', expect));
  std::snprintf(expect, sizeof(expect),
                "create_mem_head_info[%p], data_mem_size: 4096, offset_mem_vir: %p, "
                "offset_mem_phy: %llu\n",
                static_cast<void*>(Head(vir)), vir, static_cast<unsigned long long>(phy));
  EXPECT_TRUE(capture.Has('V', expect));
  capture.Clear();
  // The address 3 and size 9 do not belong to the block: the first line echoes them, while the
  // "free mem begin" line shows the physical address and the 4096 bytes from the header.
  ASSERT_EQ(Sgm33x_Mem_Free(vir, 3, 9), 0);
  std::snprintf(expect, sizeof(expect), "[data_mem] vir:%p , phy:3, size: 9\n", vir);
  EXPECT_TRUE(capture.Has('V', expect));
  std::snprintf(expect, sizeof(expect), "free mem begin! vir: %p, phy: %llu size: 4096\n", vir,
                static_cast<unsigned long long>(phy));
  EXPECT_TRUE(capture.Has('V', expect));
  EXPECT_TRUE(capture.Has('V', "free mem end!\n"));
}

TEST_F(Sgm33xMem, VerboseFlushLine) {
  const char* level = std::getenv("SGMNN_PRINT_LEVEL");
  if (!level || std::string(level) != "5") GTEST_SKIP() << "runs with SGMNN_PRINT_LEVEL=5";
  void* vir = nullptr;
  uint32_t phy = 0;
  ASSERT_EQ(Sgm33x_Mem_Alloc(64, 4096, 1, &vir, &phy), 0);
  // Created after the allocation, whose own lines would otherwise break the count of one below.
  SocLogCapture capture;
  ASSERT_EQ(Sgm33x_Mem_CacheOpt(64, vir, phy, 7), 0);
  char expect[160];
  std::snprintf(expect, sizeof(expect), "flush cache data! size:64 vir:%p phy:%p\n", vir,
                reinterpret_cast<void*>(static_cast<uintptr_t>(phy)));
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0].func, "Sgm33x_Mem_FlushCache");
  EXPECT_EQ(capture.Lines()[0].message, expect);
  EXPECT_EQ(Sgm33x_Mem_Free(vir, phy, 64), 0);
}

}  // namespace
