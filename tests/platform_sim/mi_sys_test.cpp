// Device memory of the media-SDK stand-in.
#include "platform_sim/mi_sys.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform_sim/sim_control.h"

namespace {

namespace sim = platform_sim;

class MiSys : public ::testing::Test {
 protected:
  // Every test starts from a reset simulator with one open reference. Tests that need another mode
  // call sim::reset() again and repeat the init.
  void SetUp() override {
    sim::reset();
    ASSERT_EQ(MI_SYS_Init(0), 0);
  }
  void TearDown() override { sim::reset(); }

  // A helper that returns a value cannot use ASSERT_EQ, so a failure is recorded and 0 comes back.
  uint64_t Alloc(uint32_t size) {
    uint64_t phys = 0;
    EXPECT_EQ(MI_SYS_MMA_Alloc(0, nullptr, size, &phys), 0);
    return phys;
  }
  // The last argument of MI_SYS_Mmap is the cache flag, set to 1 here. A failed call yields a null
  // pointer unless the call wrote one.
  uint8_t* Map(uint64_t phys, uint32_t size) {
    void* host = nullptr;
    EXPECT_EQ(MI_SYS_Mmap(phys, size, &host, 1), 0);
    return static_cast<uint8_t*>(host);
  }
};

// This uses no fixture because the first check needs a module that nobody has opened. Two inits
// need two exits: allocation still works after the first and is refused after the second.
TEST(MiSysInit, IsReferenceCountedAndExitWithoutInitFails) {
  sim::reset();
  EXPECT_NE(MI_SYS_Exit(0), 0);
  ASSERT_EQ(MI_SYS_Init(0), 0);
  ASSERT_EQ(MI_SYS_Init(0), 0);
  EXPECT_EQ(sim::sys_init_refs(), 2);
  EXPECT_EQ(MI_SYS_Exit(0), 0);
  uint64_t phys = 0;
  EXPECT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 100, &phys), 0) << "one reference still open";
  EXPECT_EQ(MI_SYS_MMA_Free(0, phys), 0);
  EXPECT_EQ(MI_SYS_Exit(0), 0);
  EXPECT_NE(MI_SYS_Exit(0), 0);
  EXPECT_NE(MI_SYS_MMA_Alloc(0, nullptr, 100, &phys), 0) << "closed module allocates";
  sim::reset();
}

TEST(MiSysInit, LastExitReportsLiveBlocksAsLeaks) {
  sim::reset();
  ASSERT_EQ(MI_SYS_Init(0), 0);
  uint64_t phys = 0;
  ASSERT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 5000, &phys), 0);
  // The leak report is written during the last exit, so capture must start before it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(MI_SYS_Exit(0), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // The report gives the requested 5000 bytes, not the two pages they occupy. The exit itself
  // still returns 0.
  EXPECT_NE(err.find("1 block(s) of 5000 bytes leaked"), std::string::npos) << err;
  EXPECT_EQ(sim::leaked_blocks(), 1u);
  sim::reset();
  // Reset discards the leaked block, so it cannot disturb the next test.
  EXPECT_EQ(sim::live_blocks(), 0u);
}

TEST_F(MiSys, AllocationIsZeroFilledPageAlignedWithDistinctAlignedAddresses) {
  std::set<uint64_t> seen;
  // The sizes sit on both sides of a page boundary: one byte, exactly one page, one byte more, and
  // a size that ends inside its third page.
  for (uint32_t size : {1u, 4096u, 4097u, 10000u}) {
    const uint64_t phys = Alloc(size);
    EXPECT_NE(phys, 0u);
    EXPECT_EQ(phys % 4096, 0u);
    EXPECT_GE(phys, sim::kDefaultPhysBase);
    EXPECT_LT(phys + size, uint64_t{sim::kDefaultPhysBase} + sim::kPhysWindowSize);
    // The blocks stay allocated through the loop, so a repeated address would mean two live blocks
    // share memory.
    EXPECT_TRUE(seen.insert(phys).second) << "address reused while live";
    uint8_t* host = Map(phys, size);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(host) % 4096, 0u);
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(host[i], 0) << "byte " << i;
  }
  EXPECT_EQ(sim::live_blocks(), 4u);
  // The total counts requested bytes, 18194, and not the page-rounded 28672.
  EXPECT_EQ(sim::live_bytes(), 1u + 4096u + 4097u + 10000u);
}

TEST_F(MiSys, RangesDoNotOverlapAndFreedAddressesAreReused) {
  const uint64_t a = Alloc(4097);  // spans two pages
  const uint64_t b = Alloc(1);
  // The one extra byte of a takes a whole second page, so b can start no lower than a + 8192.
  EXPECT_GE(b, a + 8192);
  ASSERT_EQ(MI_SYS_MMA_Free(0, a), 0);
  // The freed two-page gap fits 8192 bytes exactly, so the new block must land on the old address.
  EXPECT_EQ(Alloc(8192), a) << "lowest free gap first";
}

TEST_F(MiSys, AllocRejectsZeroSizeAndNullOutput) {
  uint64_t phys = 0;
  EXPECT_NE(MI_SYS_MMA_Alloc(0, nullptr, 0, &phys), 0);
  EXPECT_NE(MI_SYS_MMA_Alloc(0, "heap", 10, nullptr), 0);
  EXPECT_EQ(sim::live_blocks(), 0u);
}

TEST_F(MiSys, PhysicalBaseIsSettableAboveTwoGigabytes) {
  // The base must be set before the first allocation, since a live block pins it. 0x80000000 sets
  // the top bit, which exposes code that keeps addresses in signed 32-bit integers.
  ASSERT_TRUE(sim::set_phys_base(0x80000000u));
  const uint64_t phys = Alloc(64);
  EXPECT_GE(phys, 0x80000000u);
  EXPECT_LT(phys, uint64_t{1} << 32);
  EXPECT_FALSE(sim::set_phys_base(0x90000000u)) << "base moved under a live block";
  EXPECT_FALSE(sim::set_phys_base(0xFFFFF000u)) << "window leaves 32 bits";
  EXPECT_FALSE(sim::set_phys_base(0x1234)) << "unaligned base";
}

TEST_F(MiSys, MappingMustMatchBlockExactly) {
  const uint64_t phys = Alloc(5000);
  void* host = nullptr;
  // The size runs exactly to the block's end, so only the start address is wrong here.
  EXPECT_NE(MI_SYS_Mmap(phys + 4096, 5000 - 4096, &host, 1), 0) << "not a block start";
  EXPECT_NE(MI_SYS_Mmap(phys, 4096, &host, 1), 0) << "not the block size";
  EXPECT_NE(MI_SYS_Mmap(phys, 5000, nullptr, 1), 0);
  ASSERT_EQ(MI_SYS_Mmap(phys, 5000, &host, 0), 0);
  // The flag passed to the mapping is remembered per block, and reads -1 once the block is
  // unmapped.
  EXPECT_EQ(sim::block_cache_flag(phys), 0);
  void* again = nullptr;
  EXPECT_NE(MI_SYS_Mmap(phys, 5000, &again, 1), 0) << "mapped twice";
  // Unmapping is as strict as mapping: a shifted start or a page-sized part is refused, and the
  // mapping survives both attempts for the full unmap below.
  EXPECT_NE(MI_SYS_Munmap(static_cast<uint8_t*>(host) + 1, 4999), 0);
  EXPECT_NE(MI_SYS_Munmap(host, 4096), 0);
  EXPECT_EQ(MI_SYS_Munmap(host, 5000), 0);
  EXPECT_NE(MI_SYS_Munmap(host, 5000), 0) << "unmapped twice";
  EXPECT_EQ(sim::block_cache_flag(phys), -1);
}

TEST_F(MiSys, FreeNeedsLiveBlockStart) {
  const uint64_t phys = Alloc(100);
  EXPECT_NE(MI_SYS_MMA_Free(0, phys + 4096), 0);
  // Address 0 is refused because no block lives there; it is not special in itself, as the
  // zero-address injection test shows.
  EXPECT_NE(MI_SYS_MMA_Free(0, 0), 0);
  EXPECT_EQ(MI_SYS_MMA_Free(0, phys), 0);
  EXPECT_NE(MI_SYS_MMA_Free(0, phys), 0) << "double free";
  EXPECT_EQ(sim::live_blocks(), 0u);
}

TEST_F(MiSys, FlushNeedsRangeInsideOneMappedBlockAndIsCounted) {
  const uint64_t phys = Alloc(8192);
  // Nothing is mapped yet, so no address can belong to a block.
  EXPECT_NE(MI_SYS_FlushInvCache(reinterpret_cast<void*>(0x1000), 16), 0);
  uint8_t* host = Map(phys, 8192);
  sim::clear_flush_log();
  EXPECT_EQ(MI_SYS_FlushInvCache(host, 8192), 0);
  EXPECT_EQ(MI_SYS_FlushInvCache(host + 100, 50), 0);
  // Offset 100 plus 8192 ends 100 bytes past the block.
  EXPECT_NE(MI_SYS_FlushInvCache(host + 100, 8192), 0) << "range leaves the block";
  EXPECT_NE(MI_SYS_FlushInvCache(nullptr, 1), 0);
  // Only the two accepted flushes count, for 8192 + 50 = 8242 bytes; the refused ones leave no
  // trace in counters or log.
  EXPECT_EQ(sim::block_flush_count(phys), 2u);
  EXPECT_EQ(sim::block_flush_bytes(phys), 8192u + 50u);
  const auto log = sim::flush_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].block_phys, phys);
  EXPECT_EQ(log[1].offset, 100u);
  EXPECT_EQ(log[1].size, 50u);
  ASSERT_EQ(MI_SYS_Munmap(host, 8192), 0);
  EXPECT_NE(MI_SYS_FlushInvCache(host, 16), 0) << "no longer mapped";
}

// The flush log keeps the last flushes only, so long runs stay flat; the
// block's counters count every flush.
TEST_F(MiSys, FlushLogKeepsTheLastFlushes) {
  const uint64_t phys = Alloc(8192);
  uint8_t* host = Map(phys, 8192);
  sim::clear_flush_log();
  // Five more than the log holds, so the entries with offsets 0 to 4 drop out and the oldest one
  // left has offset 5.
  const uint32_t flushes = static_cast<uint32_t>(sim::kFlushLogCapacity) + 5;
  for (uint32_t i = 0; i < flushes; ++i) {
    // The offset doubles as a sequence number. Wrapping at 4096 keeps each 16-byte range inside
    // the 8192-byte block.
    ASSERT_EQ(MI_SYS_FlushInvCache(host + i % 4096, 16), 0);
  }
  const auto log = sim::flush_log();
  ASSERT_EQ(log.size(), sim::kFlushLogCapacity);
  EXPECT_EQ(log.front().offset, 5u);
  EXPECT_EQ(log.back().offset, (flushes - 1) % 4096);
  EXPECT_EQ(log.back().block_phys, phys);
  EXPECT_EQ(sim::block_flush_count(phys), flushes);
  sim::clear_flush_log();
  EXPECT_TRUE(sim::flush_log().empty());
  ASSERT_EQ(MI_SYS_Munmap(host, 8192), 0);
}

// Blocks come and go in a seeded random order, as when several users share
// the device memory, so the host views of neighbouring blocks often touch:
// a flush of a whole block must find that block, never stop at the end of
// the block mapped just below it.
TEST_F(MiSys, FlushOfAWholeBlockFindsItBesideTouchingNeighbours) {
  const uint32_t seed = 20261213u;  // fixed: a failure repeats on every run
  SCOPED_TRACE("seed " + std::to_string(seed));
  // The standard fixes the output of mt19937, and plain remainders are used below, so the same
  // sequence is drawn with every standard library.
  std::mt19937 rng(seed);
  struct Live {
    uint64_t phys;
    uint8_t* host;
    uint32_t size;
  };
  std::vector<Live> live;
  for (int step = 0; step < 3000; ++step) {
    // Below 4 blocks it always allocates, at 48 it always frees, and in between a random bit
    // decides. The free branch therefore never meets an empty list.
    const bool allocate = live.size() < 4 || (live.size() < 48 && rng() % 2 == 0);
    if (allocate) {
      // One to three whole pages, so a block's last byte is also the last byte of its final page.
      const uint32_t size = 4096 * (1 + rng() % 3);
      const uint64_t phys = Alloc(size);
      ASSERT_NE(phys, 0u);
      uint8_t* host = Map(phys, size);
      ASSERT_NE(host, nullptr);
      // The check runs right after mapping, while the neighbours are whatever earlier steps left.
      // ASSERT stops at the first bad step and names it.
      ASSERT_EQ(MI_SYS_FlushInvCache(host, size), 0) << "step " << step;
      live.push_back({phys, host, size});
    } else {
      const size_t at = rng() % live.size();
      // The host view goes before the memory behind it, and the entry is erased last because both
      // calls read it.
      ASSERT_EQ(MI_SYS_Munmap(live[at].host, live[at].size), 0);
      ASSERT_EQ(MI_SYS_MMA_Free(0, live[at].phys), 0);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  for (const Live& l : live) {
    EXPECT_EQ(MI_SYS_Munmap(l.host, l.size), 0);
    EXPECT_EQ(MI_SYS_MMA_Free(0, l.phys), 0);
  }
}

TEST_F(MiSys, InjectedFailuresHitOnlyTheNamedCallsAndRunOut) {
  // The last argument is the number of calls to fail, one if omitted. The given code is returned
  // unchanged and no block is created.
  sim::fail_next(sim::Call::kMmaAlloc, 0x1234, 2);
  uint64_t phys = 0;
  EXPECT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 10, &phys), 0x1234);
  EXPECT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 10, &phys), 0x1234);
  EXPECT_EQ(sim::live_blocks(), 0u);
  phys = Alloc(10);
  sim::fail_next(sim::Call::kMmap, 77);
  void* host = nullptr;
  EXPECT_EQ(MI_SYS_Mmap(phys, 10, &host, 1), 77);
  EXPECT_EQ(MI_SYS_Mmap(phys, 10, &host, 1), 0);
  sim::fail_next(sim::Call::kFlushInvCache, 5);
  EXPECT_EQ(MI_SYS_FlushInvCache(host, 10), 5);
  // An injected flush failure does not count as a flush.
  EXPECT_EQ(sim::block_flush_count(phys), 0u);
}

TEST_F(MiSys, ZeroAddressInjectionGivesAFreeableBlockAtZero) {
  sim::next_alloc_phys_zero();
  // Starting at 1 proves that the call wrote the 0, rather than leaving the variable untouched.
  uint64_t phys = 1;
  ASSERT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 100, &phys), 0);
  EXPECT_EQ(phys, 0u);
  EXPECT_NE(Alloc(100), 0u) << "the injection applies once";
  void* host = nullptr;
  ASSERT_EQ(MI_SYS_Mmap(0, 100, &host, 1), 0);
  EXPECT_EQ(MI_SYS_Munmap(host, 100), 0);
  EXPECT_EQ(MI_SYS_MMA_Free(0, 0), 0);
  // The block at zero is gone; the one left is the ordinary allocation made after it.
  EXPECT_EQ(sim::live_blocks(), 1u);
}

TEST_F(MiSys, DeviceAccessStaysInsideLiveBlocks) {
  const uint64_t phys = Alloc(100);
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // 92 + 8 = 100 ends exactly at the block's end. One byte further is refused, even though the
  // page continues.
  EXPECT_EQ(sim::dev_write(phys + 92, buf, 8), 0);
  EXPECT_NE(sim::dev_write(phys + 93, buf, 8), 0);
  EXPECT_NE(sim::dev_read(phys - 1, buf, 1), 0);
  uint8_t* host = Map(phys, 100);
  EXPECT_EQ(host[92], 1) << "coherent mode shares one memory";
  // A partial write by the refused call at offset 93 would have left 7 here instead of 8.
  EXPECT_EQ(host[99], 8);
}

TEST_F(MiSys, StrictModeKeepsViewsApartUntilFlushAndCountsViolations) {
  // Coherence can be chosen only with no live blocks, so the mode is set between the reset and the
  // first allocation.
  sim::reset();
  ASSERT_TRUE(sim::set_coherence(sim::Coherence::kStrict));
  ASSERT_EQ(MI_SYS_Init(0), 0);
  const uint64_t phys = Alloc(64);
  uint8_t* host = Map(phys, 64);
  EXPECT_FALSE(sim::set_coherence(sim::Coherence::kCoherent)) << "blocks live";

  std::memset(host, 0xAB, 16);
  uint8_t got[16] = {};
  ASSERT_EQ(sim::dev_read(phys, got, 16), 0);
  EXPECT_EQ(got[0], 0) << "device sees stale memory before a flush";
  // The read still succeeds; touching bytes the CPU wrote but did not flush is only counted.
  EXPECT_EQ(sim::coherence_violations(), 1u);

  ASSERT_EQ(MI_SYS_FlushInvCache(host, 64), 0);
  ASSERT_EQ(sim::dev_read(phys, got, 16), 0);
  EXPECT_EQ(got[15], 0xAB);
  EXPECT_EQ(sim::coherence_violations(), 1u);

  const uint8_t result[4] = {9, 9, 9, 9};
  ASSERT_EQ(sim::dev_write(phys + 32, result, 4), 0);
  EXPECT_EQ(host[32], 0) << "CPU sees its stale cache before an invalidate";
  ASSERT_EQ(sim::dev_read(phys + 32, got, 4), 0);
  EXPECT_EQ(sim::coherence_violations(), 1u) << "device reading its own writes is fine";
  // The same call works in the other direction: it drops the stale CPU copy, so the device's four
  // bytes become visible. Flushing just this range is enough.
  ASSERT_EQ(MI_SYS_FlushInvCache(host + 32, 4), 0);
  EXPECT_EQ(host[32], 9);
  EXPECT_EQ(host[35], 9);
}

using MiSysDeathTest = MiSys;

// The DeathTest suffix makes gtest run this suite before the others. The store runs in a child
// process, so the crash leaves the parent's state alone.
TEST_F(MiSysDeathTest, PhysicalAddressFaultsWhenUsedAsPointer) {
  const uint64_t phys = Alloc(64);
  // Without the reserved window, the address might belong to an ordinary mapping and the store
  // might not fault.
  if (!sim::phys_window_reserved()) GTEST_SKIP() << "window could not be reserved here";
  EXPECT_DEATH(
      {
        volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(phys));
        *p = 1;
      },
      "");
}

// A block's host view ends at an inaccessible page: an over-run of a picture
// laid at the end of a block faults at the first byte past it.
TEST_F(MiSysDeathTest, HostViewEndsAtAnInaccessiblePage) {
  for (const sim::Coherence mode : {sim::Coherence::kCoherent, sim::Coherence::kStrict}) {
    // Each pass needs its own reset, because the block from the previous pass would block the
    // change of mode.
    sim::reset();
    ASSERT_TRUE(sim::set_coherence(mode));
    ASSERT_EQ(MI_SYS_Init(0), 0);
    const uint64_t phys = Alloc(5000);
    uint8_t* host = Map(phys, 5000);
    ASSERT_NE(host, nullptr);
    // 5000 bytes round up to two pages, 8192 bytes, so index 8191 is still writable and the fault
    // must come at 8192. An over-run inside the rounded span does not fault.
    host[8191] = 7;  // the last byte of the rounded span
    EXPECT_DEATH(
        {
          volatile uint8_t* past = host + 8192;
          *past = 1;
        },
        "");
  }
}

}  // namespace
