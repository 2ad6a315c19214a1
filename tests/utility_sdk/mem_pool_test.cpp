/*
 * Exercises the pool back-end, which hands out pieces of a region it is given, each behind a
 * 16-byte header. PoolTest calls the back-end directly and works in offsets from the region's
 * base, then compares the block list from MemPoolInspect with layouts worked out by hand for
 * splitting, padding and merging. Later tests block threads on a full pool and check that a free,
 * a time limit or a cancellation ends the wait. Two tests go through the public handle instead,
 * one for a physical-only region and one for several threads at once.
 */
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "mem_backend.h"
#include "mem_fixture.h"
#include "qv_test/utility_log_capture.h"
#include "qv_test/watchdog.h"

namespace {

using qvivs_sdk::kMemPoolHeaderSize;
using qvivs_sdk::MemPoolInspect;
using qvivs_sdk::MemPoolView;
using qvivs_sdk_test::FindStats;
using qvivs_sdk_test::MemTest;
using Clock = std::chrono::steady_clock;

// The literal figures in these tests, such as 1008 = 1024 - 16, hold for a 16-byte header and
// would have to change with it.
constexpr uint32_t kHead = kMemPoolHeaderSize;

// A pool back-end over a 64-byte aligned host region.
class PoolTest : public MemTest {
 protected:
  void MakePool(uint32_t size, bool withPhys = false) {
    // The 64 spare bytes leave room to move the base up to a 64-byte boundary and still have size
    // bytes behind it.
    region_.assign(size + 64, 0);
    // With data() at 16 past a boundary this adds 48. When it is already aligned, the outer % 64
    // turns 64 into 0, so nothing is skipped.
    base_ = region_.data() + (64 - reinterpret_cast<uintptr_t>(region_.data()) % 64) % 64;
    qvivs_sdk_utils_mem_create_s prm = CreatePrm("pool", QVIVS_SDK_MEMORY_TYPE_POOL);
    prm.poolVirAddr = base_;
    prm.poolSize = size;
    // Just a number for the address arithmetic; the tests do not read or write through it.
    if (withPhys) prm.poolPhyAddr = reinterpret_cast<void*>(uintptr_t{0x40000000});
    ASSERT_EQ(QVIVS_SDK_Utils_Mem_Pool_Create(&pool_, &prm), 0);
  }
  void TearDown() override {
    // The pool goes first, while region_ and what MemTest set up still exist. The null check
    // covers a test whose pool was never made.
    if (pool_ != nullptr) {
      EXPECT_EQ(QVIVS_SDK_Utils_Mem_Pool_Destroy(pool_), 0);
    }
    MemTest::TearDown();
  }
  // Data offset from the region's base, or -1 when the allocation failed.
  long Alloc(uint32_t size, uint32_t align = 1, int wait = 0) {
    qvivs_sdk_utils_mem_alloc_s prm = AllocPrm(size, 1, align);
    prm.wait = wait;
    // Every failure becomes -1, a timeout (-2) included; a test that must tell them apart calls
    // Pool_Alloc itself.
    if (QVIVS_SDK_Utils_Mem_Pool_Alloc(pool_, &prm) != 0) return -1;
    return static_cast<long>(static_cast<unsigned char*>(prm.virAddr) - base_);
  }
  // Takes the data offset that Alloc returned, not the offset of the header 16 bytes before it.
  int Free(long offset) { return QVIVS_SDK_Utils_Mem_Pool_Free(pool_, base_ + offset, 0, 0); }
  MemPoolView View() { return MemPoolInspect(pool_); }

  // Must not be resized while a pool exists, because base_ and the pool both point into its
  // storage.
  std::vector<unsigned char> region_;
  unsigned char* base_ = nullptr;
  void* pool_ = nullptr;
};

TEST_F(PoolTest, WholeRegionFitsExactlyOnceAndFailureReportsTheFigures) {
  // One header of 16 bytes leaves 1008 for data, so the largest request takes everything and the
  // block list keeps a single entry.
  MakePool(1024);
  EXPECT_EQ(View().maxFree, 1008);
  EXPECT_EQ(Alloc(1008), long{kHead});
  MemPoolView view = View();
  ASSERT_EQ(view.blocks.size(), 1u) << "no free header is left behind";
  EXPECT_TRUE(view.blocks[0].used);
  EXPECT_EQ(view.maxFree, 0);
  qv_test::UtilityLogCapture log;
  EXPECT_EQ(Alloc(1), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Pool_Alloc|%d): total size 1024, used 1008,alloc "
      "size 1, mem pool max free size :0\n"))
      << log.Text();
}

TEST_F(PoolTest, SplitsOnlyWhenAHeaderAndAByteFitBehind) {
  MakePool(1024);
  // 1008 - 992 = 16: room for a header but not for data, so no split.
  EXPECT_EQ(Alloc(992), long{kHead});
  EXPECT_EQ(View().blocks.size(), 1u);
  EXPECT_EQ(View().blocks[0].extent, 1008u);
  ASSERT_EQ(Free(kHead), 0);
  // One byte less leaves 17: a 16-byte header plus one byte of data. The new header lands at 16 +
  // 991 = 1007, so headers need no alignment of their own.
  EXPECT_EQ(Alloc(991), long{kHead});
  MemPoolView view = View();
  ASSERT_EQ(view.blocks.size(), 2u);
  EXPECT_EQ(view.blocks[1].headerOffset, kHead + 991);
  EXPECT_EQ(view.blocks[1].extent, 1u);
  EXPECT_EQ(view.maxFree, 1);
}

TEST_F(PoolTest, PaddingMovesTheHeaderAndStaysWithThePreviousBlock) {
  MakePool(1024);
  ASSERT_EQ(Alloc(16), 16);  // data 16..32, free header at 32, data at 48
  // The free block's data would start at 48. Alignment 64 moves it to 64 and its header to 48,
  // which leaves 32..48 unused, and the first block grows from 16 to 32 bytes to cover it.
  EXPECT_EQ(Alloc(32, 64), 64) << "placed at the next 64-byte boundary";
  MemPoolView view = View();
  ASSERT_EQ(view.blocks.size(), 3u);
  EXPECT_EQ(view.blocks[0].extent, 32u) << "the skipped 16 bytes belong to the first block";
  EXPECT_EQ(view.blocks[1].headerOffset, 48u);
  EXPECT_EQ(view.blocks[2].headerOffset, 96u);
  // The first block's 32 bytes, padding included, plus the 32 just requested; headers are not
  // counted.
  EXPECT_EQ(view.usedBytes, 64u);
}

struct LeadingPadCase {
  uint32_t align;
  // At alignment 32 the header moves from 0 to 16 and at 64 to 48, leaving that many bytes in
  // front. Alignment 16 needs no padding and serves as the plain case.
  long data;  // where the aligned block's data lands
};

class PoolLeadingPad : public PoolTest, public ::testing::WithParamInterface<LeadingPadCase> {};

// Padding in front of the first block has no previous block to go to: the
// freed block takes it back, and the pool is whole again.
TEST_P(PoolLeadingPad, IsTakenBackWhenTheFirstBlockIsFreed) {
  MakePool(1024);
  ASSERT_EQ(Alloc(100, GetParam().align), GetParam().data);
  ASSERT_EQ(Free(GetParam().data), 0);
  MemPoolView view = View();
  ASSERT_EQ(view.blocks.size(), 1u);
  // The free block's header is back at the start of the region, so no bytes are lost in front of
  // it; otherwise each aligned first allocation could shrink the pool for good.
  EXPECT_EQ(view.blocks[0].headerOffset, 0u);
  EXPECT_EQ(view.blocks[0].extent, 1008u);
  EXPECT_EQ(view.maxFree, 1008);
  EXPECT_EQ(Alloc(1008), long{kHead});
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolLeadingPad,
                         ::testing::Values(LeadingPadCase{16, 16}, LeadingPadCase{32, 32},
                                           LeadingPadCase{64, 64}));

// The most an empty pool can give at alignment 64 is 1008 - 48 bytes: a
// larger request can never be met and fails at once, even when it would
// wait for ever.
TEST_F(PoolTest, RequestThatCanNeverFitAtItsAlignmentFailsAtOnce) {
  MakePool(1024);
  qv_test::UtilityLogCapture log;
  // A wait of -1 has no limit, so the call runs under a watchdog and a wrong decision to wait
  // fails the test instead of hanging it.
  EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(30), "an allocation that can never fit",
                                  [this] { return Alloc(961, 64, -1); }),
            -1);
  // The reported 1008 is larger than the 961 asked for, because the figure does not allow for
  // alignment.
  EXPECT_TRUE(log.Has("alloc size 961, mem pool max free size :1008")) << log.Text();
  // The largest size that does fit: header at 48, data from 64 to the region's end at 1024.
  EXPECT_EQ(Alloc(960, 64, -1), 64);
}

TEST_F(PoolTest, RequestThatFitsOnlyWithoutPaddingMovesOnToTheNextBlock) {
  MakePool(1024);
  ASSERT_EQ(Alloc(16), 16);   // header 0
  ASSERT_EQ(Alloc(40), 48);   // header 32, data 48..88
  ASSERT_EQ(Alloc(16), 104);  // header 88, data 104..120; rest: header 120, data 136
  ASSERT_EQ(Free(48), 0);     // a 40-byte hole whose data sits at 48
  // Aligned to 64, the hole's data would start at 64, leaving 24 < 32.
  EXPECT_EQ(Alloc(32, 64), 192);
  MemPoolView view = View();
  EXPECT_FALSE(view.blocks[1].used);
  // The hole that was passed over must keep its full 40 bytes, with no padding cut from it.
  EXPECT_EQ(view.blocks[1].extent, 40u);
  // Without the alignment the hole is the first fit.
  EXPECT_EQ(Alloc(32), 48);
}

TEST_F(PoolTest, FreeingTheMiddleThenTheNeighboursLeavesOneBlock) {
  MakePool(1024);
  // Three blocks fill the region: 100, 100 and 1024 - 48 - 200 = 776 bytes. Freeing b has no free
  // neighbour, freeing a joins it with the free block behind, and freeing c joins it with the free
  // block in front.
  long a = Alloc(100);
  long b = Alloc(100);
  long c = Alloc(1024 - 3 * kHead - 200);  // takes the rest exactly
  ASSERT_EQ(View().blocks.size(), 3u);
  ASSERT_EQ(Free(b), 0);
  EXPECT_EQ(View().maxFree, 100);
  ASSERT_EQ(Free(a), 0);
  EXPECT_EQ(View().blocks.size(), 2u);
  // Joining two blocks also recovers the header between them: 100 + 16 + 100 = 216.
  EXPECT_EQ(View().maxFree, 100 + 100 + 16);
  ASSERT_EQ(Free(c), 0);
  MemPoolView view = View();
  ASSERT_EQ(view.blocks.size(), 1u);
  EXPECT_FALSE(view.blocks[0].used);
  EXPECT_EQ(view.maxFree, 1008);
}

TEST_F(PoolTest, FreeRefusesPointersThatAreNotLiveBlocks) {
  MakePool(1024);
  long a = Alloc(100);
  long b = Alloc(100);
  MemPoolView before = View();
  // With a at 16 and b at 132, the free remainder has its header at 232 and its data at 248, which
  // is b + 100 + 16 + 16. That last pointer looks like a proper data address and must be refused
  // because the block is not in use.
  struct {
    const char* label;
    unsigned char* ptr;
  } cases[] = {
      {"below", base_ - 1},
      {"at end", base_ + 1024},
      {"inside data", base_ + a + 8},
      {"header", base_ + a - 16},
      {"free block", base_ + b + 100 + 16 + 16},
  };
  for (const auto& c : cases) {
    qv_test::UtilityLogCapture log;
    EXPECT_EQ(QVIVS_SDK_Utils_Mem_Pool_Free(pool_, c.ptr, 0, 0), -1) << c.label;
    char line[128];
    std::snprintf(line, sizeof(line),
                  "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Pool_Free|%%d): AV free point illegal "
                  "%p\n\r",
                  static_cast<void*>(c.ptr));
    EXPECT_TRUE(log.HasLineLike(line)) << c.label << "\n" << log.Text();
  }
  ASSERT_EQ(Free(a), 0);
  EXPECT_EQ(Free(a), -1) << "a double free is refused";
  MemPoolView after = View();
  // Still three blocks: a is free now, but b lies between it and the free tail, so nothing could
  // merge.
  EXPECT_EQ(after.blocks.size(), before.blocks.size());
  EXPECT_EQ(Free(b), 0);
}

TEST_F(PoolTest, PhysicalAddressFollowsTheVirtualOffset) {
  MakePool(1024, true);
  qvivs_sdk_utils_mem_alloc_s prm = AllocPrm(64, 1);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Pool_Alloc(pool_, &prm), 0);
  EXPECT_EQ(prm.virAddr, base_ + kHead);
  EXPECT_EQ(prm.phyAddr, 0x40000000u + kHead);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Pool_Free(pool_, prm.virAddr, prm.phyAddr, 0), 0);
}

TEST_F(MemTest, PoolWithOnlyAPhysicalBaseNeverTouchesTheRegion) {
  // A device-only range: any host write to it would fault (the stand-in's
  // physical window is reserved inaccessible when it can be).
  qvivs_sdk_utils_mem_create_s prm = CreatePrm("phys_pool", QVIVS_SDK_MEMORY_TYPE_POOL);
  // With poolVirAddr not set, blocks can be told apart by physical address alone.
  prm.poolPhyAddr = reinterpret_cast<void*>(uintptr_t{platform_sim::kDefaultPhysBase + 0x100000});
  prm.poolSize = 4096;
  qvivs_sdk_utils_mem_hdl hdl = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Create(&hdl, &prm), 0);
  qvivs_sdk_utils_mem_alloc_s a = AllocPrm(100, 1), b = AllocPrm(200, 1);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Alloc(hdl, &a), 0);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Alloc(hdl, &b), 0);
  EXPECT_EQ(a.virAddr, nullptr);
  EXPECT_EQ(a.phyAddr, platform_sim::kDefaultPhysBase + 0x100000 + kHead);
  // The second block starts after the first one's 100 bytes and its own header, so headers take up
  // space in the range even though they cannot be written there.
  EXPECT_EQ(b.phyAddr, a.phyAddr + 100 + kHead);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Free(hdl, nullptr, a.phyAddr), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Free(hdl, nullptr, b.phyAddr), 0);
  qvivs_sdk_utils_mem_debug_stats_s row{};
  ASSERT_TRUE(FindStats("phys_pool", 1, &row));
  // Counts the requested sizes, 100 + 200, without headers.
  EXPECT_EQ(row.allocBytes, 300u);
  EXPECT_EQ(row.freeBytes, 300u);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
}

// ---------------------------------------------------------------------------
// Waits

bool WaitUntil(const std::function<bool()>& cond, std::chrono::seconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::yield();
  }
  return cond();
}

TEST_F(PoolTest, WaitForeverReturnsOnceAnotherThreadFrees) {
  MakePool(1024);
  long all = Alloc(1008);
  ASSERT_GE(all, 0);
  // A start value that is neither a data offset nor the -1 of a failure, so the test can tell that
  // the waiter has not returned yet.
  std::atomic<long> got{-100};
  std::thread waiter([&] { got = Alloc(500, 1, -1); });
  // Waits for the pool to count the waiter; knowing that the thread has started would not prove it
  // is blocked.
  ASSERT_TRUE(WaitUntil([&] { return View().waiters == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(got.load(), -100);
  ASSERT_EQ(Free(all), 0);
  waiter.join();
  EXPECT_EQ(got.load(), long{kHead});
}

TEST_F(PoolTest, OneFreeWakesEveryWaiterItCanSatisfy) {
  MakePool(1024);
  long all = Alloc(1008);
  std::atomic<int> done{0};
  std::vector<std::thread> waiters;
  // Three blocks of 200 with their headers need 648 of the 1024 bytes, so a single free makes room
  // for all three. Waking just one waiter would leave the others blocked and the joins would not
  // return.
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (Alloc(200, 1, -1) >= 0) ++done;
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return View().waiters == 3; }, std::chrono::seconds(30)));
  ASSERT_EQ(Free(all), 0);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(done.load(), 3);
}

struct CancelledWaiter {
  void* pool;
  std::atomic<bool> started{false};
};

void* WaitForSpace(void* arg) {
  auto* w = static_cast<CancelledWaiter*>(arg);
  w->started = true;
  // Zeroed first, so alignment and the other fields are 0; a size of 500 cannot be met while the
  // test holds the whole pool.
  qvivs_sdk_utils_mem_alloc_s prm{};
  prm.size = 500;
  prm.wait = -1;
  QVIVS_SDK_Utils_Mem_Pool_Alloc(w->pool, &prm);
  return nullptr;
}

TEST_F(PoolTest, CancelledWaiterReleasesThePool) {
  MakePool(1024);
  long all = Alloc(1008);
  CancelledWaiter w;
  w.pool = pool_;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, WaitForSpace, &w), 0);
  ASSERT_TRUE(WaitUntil([&] { return View().waiters == 1; }, std::chrono::seconds(30)));
  // Sent once the waiter is counted, so the cancellation meets it inside the wait and not before
  // the call.
  ASSERT_EQ(pthread_cancel(thread), 0);
  void* result = nullptr;
  ASSERT_EQ(pthread_join(thread, &result), 0);
  // Proves that the thread ended by cancellation; a normal return would give null.
  EXPECT_EQ(result, PTHREAD_CANCELED);
  // The lock came back (these would block for ever otherwise) and the
  // waiter is no longer counted.
  EXPECT_EQ(View().waiters, 0);
  EXPECT_EQ(Free(all), 0);
  EXPECT_EQ(Alloc(1008), long{kHead});
}

TEST_F(PoolTest, TimedWaitGivesMinusTwoMeasuredFromTheCall) {
  MakePool(1024);
  long all = Alloc(1008);
  ASSERT_GE(all, 0);
  // Frees and allocations of a small block keep waking the waiter; the
  // limit must not restart with each retry.
  ASSERT_EQ(Free(all), 0);
  // Leaves a free block of 1008 - 900 - 16 = 92 bytes: enough for the churn's 50, too little for
  // the 500 that must time out. As 500 would fit an empty pool, the request waits rather than
  // failing at once.
  ASSERT_GE(Alloc(900), 0);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    // The churn has its own limit, so that a waiter whose time restarts at each wake-up still ends
    // once the churn does.
    auto end = Clock::now() + std::chrono::seconds(20);
    while (!stop && Clock::now() < end) {
      long b = Alloc(50);
      if (b >= 0) Free(b);
      std::this_thread::yield();
    }
  });
  qvivs_sdk_utils_mem_alloc_s prm = AllocPrm(500, 1);
  prm.wait = 200;
  qv_test::UtilityLogCapture log;
  auto start = Clock::now();
  int ret = QVIVS_SDK_Utils_Mem_Pool_Alloc(pool_, &prm);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  stop = true;
  churn.join();
  EXPECT_EQ(ret, -2);
  EXPECT_EQ(prm.virAddr, nullptr);
  // One millisecond of slack below the 200 asked for, as the elapsed time is cut to whole
  // milliseconds.
  EXPECT_GE(elapsed.count(), 199);
  // Well under the churn's 20 seconds, so a limit that restarts with every wake-up would be caught
  // here.
  EXPECT_LT(elapsed.count(), 10000);
  // The final figure is left out because it depends on the moment: 92 with the churn's block free,
  // 26 while it is held.
  EXPECT_TRUE(log.Has("alloc size 500, mem pool max free size :"));
}

TEST_F(PoolTest, RequestLargerThanThePoolFailsAtOnceEvenWhenWaiting) {
  MakePool(1024);
  qv_test::UtilityLogCapture log;
  // One byte more than the 1008 an empty pool can give, so no free could ever help and waiting
  // would not end.
  EXPECT_EQ(Alloc(1009, 1, -1), -1);
  EXPECT_TRUE(log.Has("total size 1024, used 0,alloc size 1009, mem pool max free size :1008"));
}

// Several threads allocate, write, check and free through one debug pool
// handle, waiting for space when it runs out.
TEST_F(MemTest, ConcurrentAllocationsWithWaitsBalanceOut) {
  std::vector<unsigned char> region(16 * 1024);
  qvivs_sdk_utils_mem_hdl hdl = MakePoolHandle("shared_pool", region.data(), 16 * 1024);
  ASSERT_NE(hdl, nullptr);
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  const unsigned seed = 20261212;
  std::atomic<int> failures{0};
  std::atomic<int> timeouts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own generator seeded from a fixed base, so the requests repeat from
      // run to run although the interleaving does not.
      std::mt19937 rng(seed + static_cast<unsigned>(t));
      std::vector<qvivs_sdk_utils_mem_alloc_s> held;
      auto releaseOldest = [&] {
        const auto& f = held.front();
        auto* bytes = static_cast<unsigned char*>(f.virAddr);
        for (uint32_t i = 0; i < f.size; ++i) {
          // Each thread fills its blocks with its own number plus one, so a different byte means
          // that another thread or the pool wrote into a live block.
          if (bytes[i] != t + 1) {
            ++failures;
            break;
          }
        }
        if (QVIVS_SDK_Utils_Mem_Free(hdl, f.virAddr, 0) != 0) ++failures;
        held.erase(held.begin());
      };
      for (int r = 0; r < kRounds; ++r) {
        // Sizes run from 1 to 3000 and alignments from 1 to 64. Four threads with two large blocks
        // each would want 24000 bytes of a 16384-byte region, so the pool can run out.
        qvivs_sdk_utils_mem_alloc_s a = AllocPrm(1 + rng() % 3000, 1, 1u << (rng() % 7));
        a.wait = (r % 3 == 0) ? -1 : 20;
        // A thread never waits without limit while it holds blocks, so the
        // waits cannot close a circle.
        if (a.wait < 0) {
          while (!held.empty()) releaseOldest();
        }
        int ret = QVIVS_SDK_Utils_Mem_Alloc(hdl, &a);
        if (ret == 0) {
          std::memset(a.virAddr, t + 1, a.size);
          held.push_back(a);
        } else if (ret == -2) {
          ++timeouts;
        } else {
          ++failures;
        }
        // Keeps at most two blocks after each round, and gives one back after a failed attempt so
        // that other threads can go on.
        if (held.size() > 2 || (ret != 0 && !held.empty())) releaseOldest();
      }
      while (!held.empty()) releaseOldest();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << "seed " << seed;
  // Timeouts are allowed and depend on scheduling, so they are recorded instead of checked.
  RecordProperty("timeouts", timeouts.load());
  qvivs_sdk_utils_mem_debug_stats_s row{};
  ASSERT_TRUE(FindStats("shared_pool", 1, &row));
  EXPECT_EQ(row.usingBytes, 0u);
  EXPECT_EQ(row.allocCnt, row.freeCnt);
  EXPECT_GT(row.allocCnt, 0u);
  // Everything merged back: the whole region fits again (the first header
  // may have moved up by at most one alignment's padding).
  qvivs_sdk_utils_mem_alloc_s whole = AllocPrm(16 * 1024 - 64 - kHead, 1);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Alloc(hdl, &whole), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Free(hdl, whole.virAddr, 0), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
}

}  // namespace
