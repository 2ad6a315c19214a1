/*
 * Checks the bookkeeping behind the SDK's memory handles: counters per object, the table and leak
 * messages built from them, and the back traces that can be switched on. The MemTest cases run
 * inside a started SDK, mostly allocate through a named handle, and then read its row with
 * FindStats or compare captured log text. The MemModule cases start and stop the SDK or the memory
 * module themselves, because the reference count and the last stop are what they examine. Default
 * is an item outside the handles a test creates, so tests look at differences in its counters and
 * toggle its trace switch back.
 */
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mem_fixture.h"
#include "qv_test/temp_dir.h"
#include "qv_test/utility_log_capture.h"

namespace {

using qvivs_sdk_test::FindStats;
using qvivs_sdk_test::MemTest;
using qvivs_sdk_test::Usable;

// Declared apart from its definition because GCC does not accept the attribute after the
// declarator of a function body. With it, the compiler checks the arguments against the format
// string, which matters for the mix of %u and %zu used below.
std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  // Output past 1023 characters is cut, not overrun. A table row prefix needs about 217
  // characters, so the expected texts built here fit.
  std::vsnprintf(buf, sizeof(buf), fmt, args);
  va_end(args);
  return buf;
}

// The number in `what` selects the action: 0 prints the table, 1 flips the back trace switch, and
// 5 is refused. It travels as a pointer plus size, and the pointer refers to this function's own
// parameter, so it is valid only during the call. A null `hdl` addresses the whole module, and a
// null `outFile` leaves the output in the log.
int Debug(qvivs_sdk_utils_mem_hdl hdl, int what, const char* outFile = nullptr) {
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  prm.param = &what;
  prm.paramSize = sizeof(what);
  prm.outFile = outFile;
  return QVIVS_SDK_Utils_Mem_Debug(hdl, &prm);
}

// The table row up to (not including) the milliseconds column.
std::string RowPrefix(const char* name, const char* type, int debug, size_t alloc, size_t freed,
                      unsigned allocCnt, unsigned freeCnt) {
  // The using column is derived, not passed: 100 allocated and 0 freed gives 100. The subtraction
  // is unsigned, so `freed` must not exceed `alloc` or the value wraps. The widths are part of the
  // match, since a short name is padded on the left to 64 characters.
  return Fmt("[qvivs_utils] |%64s|%8s|%6d|%32zu|%32zu|%32zu|%10u|%10u|", name, type, debug, alloc,
             freed, alloc - freed, allocCnt, freeCnt);
}

bool HasLineStarting(const qv_test::UtilityLogCapture& log, const std::string& prefix) {
  for (const std::string& line : log.Texts()) {
    // A line shorter than the prefix compares unequal, so no length check is needed. Matching only
    // the start leaves out the time column, whose value differs from run to run.
    if (line.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Leak accounting

TEST_F(MemTest, CpuHandleCountsUsableSizesAndReportsTheExactLeak) {
  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("leaky", QVIVS_SDK_MEMORY_TYPE_CPU);
  void* a = QVIVS_SDK_Utils_Mem_AllocCpu(hdl, 100);
  void* b = QVIVS_SDK_Utils_Mem_AllocCpu(hdl, 1000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The CPU counters use what malloc_usable_size reports, which can be more than the 100 and 1000
  // bytes requested. Both sizes must be read before the free below, as the function may not be
  // called on a released block.
  uint32_t ua = Usable(a);
  uint32_t ub = Usable(b);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_FreeCpu(hdl, a), 0);
  qvivs_sdk_utils_mem_debug_stats_s row{};
  ASSERT_TRUE(FindStats("leaky", 0, &row));
  EXPECT_EQ(row.allocBytes, ua + ub);
  EXPECT_EQ(row.freeBytes, ua);
  EXPECT_EQ(row.usingBytes, ub);
  EXPECT_EQ(row.allocCnt, 2u);
  EXPECT_EQ(row.freeCnt, 1u);
  EXPECT_EQ(row.debug, 1);

  int objects = 0;
  // A null row buffer asks only for the number of objects. It is taken before the delete so that
  // the drop by one can be checked afterwards.
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &objects);
  qv_test::UtilityLogCapture log;
  // The -1 reports the leak of `b`; it does not mean that the handle survived. The handle must not
  // be used or deleted again after this.
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), -1);
  // The doubled %%d passes through Fmt as a plain %d, the placeholder form that the other
  // HasLineLike patterns carry, while the byte counts are filled in at once.
  EXPECT_TRUE(
      log.HasLineLike(Fmt("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Delete_Inner|%%d): "
                          "leaky memleak[%u byte]: alloc:%u byte, free:%u byte! "
                          "allocCnt:2 freeCnt:1\n",
                          ub, ua + ub, ua)))
      << log.Text();
  int after = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &after);
  EXPECT_EQ(after, objects - 1) << "the delete finishes despite the leak";
  // The handle is gone, so the block goes back to the C heap directly. Without this the test
  // itself would leak it.
  std::free(b);
}

TEST_F(MemTest, NonCpuTypesCountRequestedSizesThroughTheSizeTree) {
  // The pool hands out memory from inside this array, so the array has to outlive the handle;
  // static storage guarantees that.
  alignas(64) static unsigned char region[4096];
  qvivs_sdk_utils_mem_hdl pool = MakePoolHandle("counted_pool", region, sizeof(region));
  ASSERT_NE(pool, nullptr);
  qvivs_sdk_utils_mem_hdl dev = MakeHandle("counted_dev", QVIVS_SDK_MEMORY_TYPE_HW_HOST);

  qvivs_sdk_utils_mem_alloc_s p1 = AllocPrm(100), p2 = AllocPrm(0);
  // With `size` at 0 the request is taken from `size64`. The pool total below is therefore 100 +
  // 300 = 400, which shows that both ways of giving a size are counted.
  p2.size64 = 300;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Alloc(pool, &p1), 0);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Alloc(pool, &p2), 0);
  // The 4096 alignment must not leak into the counters: the row is expected to show the 5000 bytes
  // requested, not a rounded 8192.
  qvivs_sdk_utils_mem_alloc_s d1 = AllocPrm(5000, 0, 4096);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Alloc(dev, &d1), 0);

  qvivs_sdk_utils_mem_debug_stats_s row{};
  ASSERT_TRUE(FindStats("counted_pool", 1, &row));
  EXPECT_EQ(row.allocBytes, 400u);
  EXPECT_EQ(row.allocCnt, 2u);
  ASSERT_TRUE(FindStats("counted_dev", 2, &row));
  EXPECT_EQ(row.allocBytes, 5000u);

  // The caller passes no size to the free, so the 300 has to be looked up by address. That leaves
  // 400 - 300 = 100 bytes in use.
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Free(pool, p2.virAddr, p2.phyAddr), 0);
  ASSERT_TRUE(FindStats("counted_pool", 1, &row));
  EXPECT_EQ(row.freeBytes, 300u);
  EXPECT_EQ(row.usingBytes, 100u);

  // A second free of the same block is refused by the size tree before it
  // reaches the pool, and counts nothing.
  qv_test::UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Free(pool, p2.virAddr, p2.phyAddr), -1);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ASSERT (QVIVS_SDK_Utils_Mem_Free|%d)\r\n"));
  ASSERT_TRUE(FindStats("counted_pool", 1, &row));
  EXPECT_EQ(row.freeCnt, 1u);

  // The physical address is given as 0 here, so the virtual address alone must be enough to find
  // the block.
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Free(pool, p1.virAddr, 0), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Free(dev, d1.virAddr, d1.phyAddr), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(pool), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(dev), 0);
}

TEST_F(MemTest, HandleWithoutDebugKeepsNoCounters) {
  // The last argument turns accounting off. The object still gets a row in the statistics, but its
  // counters stay at 0 even after an allocation.
  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("quiet", QVIVS_SDK_MEMORY_TYPE_CPU, 0);
  void* block = QVIVS_SDK_Utils_Mem_AllocCpu(hdl, 64);
  ASSERT_NE(block, nullptr);
  qvivs_sdk_utils_mem_debug_stats_s row{};
  ASSERT_TRUE(FindStats("quiet", 0, &row));
  EXPECT_EQ(row.debug, 0);
  EXPECT_EQ(row.allocCnt, 0u);
  qv_test::UtilityLogCapture log;
  // The block is still allocated at this point. A handle with accounting would return -1 here, as
  // the leak test above shows.
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0) << "no accounting, no leak check";
  EXPECT_FALSE(log.Has("memleak"));
  std::free(block);
}

TEST_F(MemTest, DefaultItemCountsPlainAllocations) {
  // The Default item may already hold figures from other plain allocations, so a snapshot is taken
  // and only the differences between snapshots are compared.
  qvivs_sdk_utils_mem_debug_stats_s before{};
  ASSERT_TRUE(FindStats("Default", 0, &before));
  void* block = QVIVS_SDK_MemAlloc(333);
  ASSERT_NE(block, nullptr);
  uint32_t usable = Usable(block);
  qvivs_sdk_utils_mem_debug_stats_s mid{};
  ASSERT_TRUE(FindStats("Default", 0, &mid));
  // FindStats itself allocates nothing through the plain wrappers.
  EXPECT_EQ(mid.allocBytes - before.allocBytes, usable);
  EXPECT_EQ(mid.allocCnt - before.allocCnt, 1u);
  QVIVS_SDK_MemFree(block);
  qvivs_sdk_utils_mem_debug_stats_s after{};
  ASSERT_TRUE(FindStats("Default", 0, &after));
  EXPECT_EQ(after.freeBytes - mid.freeBytes, usable);
  EXPECT_EQ(after.freeCnt - mid.freeCnt, 1u);
}

TEST_F(MemTest, DebugStatsRowsInCreationOrderWithDefaultLast) {
  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("stats", QVIVS_SDK_MEMORY_TYPE_CPU);
  int count = 0;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count), 0);
  EXPECT_EQ(count, 4) << "global (cpu, hw_host), stats, and Default";
  // Six slots for four expected rows: `n` goes in as the capacity and comes back as the number of
  // rows filled, here 6 in and 4 out.
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(6);
  int n = 6;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &n), 0);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(rows[0].name, "global");
  EXPECT_EQ(rows[0].memType, 0);
  // Two objects share the name "global" and differ only in memory type, which is why FindStats
  // needs the type as well as the name.
  EXPECT_STREQ(rows[1].name, "global");
  EXPECT_EQ(rows[1].memType, 2);
  EXPECT_STREQ(rows[2].name, "stats");
  EXPECT_STREQ(rows[3].name, "Default");
  EXPECT_EQ(rows[3].memType, 0);
  EXPECT_EQ(rows[3].debug, 1);
  // With less room than rows the call still succeeds and stops at the capacity, so a result equal
  // to the capacity does not prove that the list is complete.
  n = 2;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &n), 0);
  EXPECT_EQ(n, 2) << "at most the rows asked for";
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
}

// ---------------------------------------------------------------------------
// The debug table

TEST_F(MemTest, DebugTableListsRowsTotalsAndTheDefaultDetail) {
  alignas(64) static unsigned char region[1024];
  qvivs_sdk_utils_mem_hdl pool = MakePoolHandle("table_pool", region, sizeof(region));
  ASSERT_NE(pool, nullptr);
  // One allocation of known size makes the pool row fully predictable: 100 allocated, 0 freed, 100
  // in use, one allocation and no frees.
  qvivs_sdk_utils_mem_alloc_s a = AllocPrm(100);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Alloc(pool, &a), 0);

  // Capture starts after the setup, so the first and last captured lines can be required to be the
  // table's own start and end markers.
  qv_test::UtilityLogCapture log;
  ASSERT_EQ(Debug(nullptr, 0), 0);
  std::vector<std::string> lines = log.Texts();
  // A fatal check, because front() and back() on an empty vector are undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "[qvivs_utils] |------------------------------------Utils Debug Start:mem------------"
            "--------------------------------|\n");
  EXPECT_EQ(lines.back(),
            "[qvivs_utils] |------------------------------------Utils Debug End:mem--------------"
            "------------------------------|\n\n\n");
  EXPECT_TRUE(log.HasLine("[qvivs_utils] --------------C Library Stats Start -----------------\n"));
  EXPECT_TRUE(log.HasLine("[qvivs_utils] --------------C Library Stats End -------------------\n"));
  EXPECT_TRUE(log.HasLine("[qvivs_utils] MemInfo refCnt:1 \n"));
  EXPECT_TRUE(log.HasLine(
      "[qvivs_utils] |                                                            name|    type| "
      "Debug|               Alloc(Byte)      |               Free(Byte)       |             "
      "Using(Byte)        |  AllocCnt|   freeCnt|   Consume|\n"));
  EXPECT_TRUE(HasLineStarting(log, RowPrefix("table_pool", "pool", 1, 100, 0, 1, 0)));
  // The total equals the single row because this is the only pool alive. Another pool left behind
  // would change it.
  EXPECT_TRUE(HasLineStarting(log, RowPrefix("TOTAL", "pool", 1, 100, 0, 1, 0)));
  // Only name and type are compared for Default, since its byte figures depend on what else has
  // been allocated.
  EXPECT_TRUE(HasLineStarting(log, Fmt("[qvivs_utils] |%64s|%8s|", "Default", "cpu")));
  EXPECT_TRUE(HasLineStarting(log, Fmt("[qvivs_utils] |%64s|%8s|", "TOTAL", "all")));
  EXPECT_FALSE(HasLineStarting(log, Fmt("[qvivs_utils] |%64s|%8s|", "TOTAL", "hw_sub")))
      << "types with nothing allocated or freed get no total";
  EXPECT_TRUE(log.HasLine("[qvivs_utils] Detail of Default item:\n"));
  EXPECT_TRUE(log.Has("[qvivs_utils] Core using["));
  EXPECT_TRUE(log.Has("[qvivs_utils] APP  using["));
  EXPECT_TRUE(
      log.HasLine("[qvivs_utils] Make Sure Num of Call QVIVS_SDK_Init == QVIVS_SDK_DeInit to "
                  "release all mem!\n"));
  // The table must come out with one type and one colour throughout, so a single line logged
  // another way fails here with its text shown.
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.type, 3) << line.text;
    EXPECT_EQ(line.colour, 0) << line.text;
  }
  // The type totals are cleared after each table: a second table shows the
  // same figures, not twice them.
  log.Clear();
  ASSERT_EQ(Debug(nullptr, 0), 0);
  EXPECT_TRUE(HasLineStarting(log, RowPrefix("TOTAL", "pool", 1, 100, 0, 1, 0)));

  // The table of one handle has only its rows.
  log.Clear();
  ASSERT_EQ(Debug(pool, 0), 0);
  EXPECT_TRUE(HasLineStarting(log, RowPrefix("table_pool", "pool", 1, 100, 0, 1, 0)));
  EXPECT_FALSE(HasLineStarting(log, Fmt("[qvivs_utils] |%64s|", "Default")));
  EXPECT_FALSE(HasLineStarting(log, Fmt("[qvivs_utils] |%64s|", "global")));

  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Free(pool, a.virAddr, 0), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(pool), 0);
}

// The C library's statistics go straight to the standard error, past the
// log: only the log's debug bit lets them print, as it does the table.
TEST_F(MemTest, AllocatorStatsFollowTheLogDebugBit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build leaves the statistics out";
#else
  // Prints the table under the given log mask and returns only what reached standard error. The
  // mask is set first and is not restored here, so the second call below leaves 0xF as the last
  // value set.
  auto stderr_of_table = [](int mask) {
    qvivs_sdk_utils_log_ctrl_s ctrl{QVIVS_SDK_LOG_CTRL_SET_MASK, &mask};
    EXPECT_EQ(QVIVS_SDK_Utils_LogCtrl(&ctrl), 0);
    qv_test::UtilityLogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Debug(nullptr, 0), 0);
    // Anything still buffered in the stream must reach the captured file before it is read back.
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
  };
  const std::string quiet = stderr_of_table(0x3);
  const std::string all = stderr_of_table(0xF);
  EXPECT_EQ(quiet, "");
  // The phrase "system bytes" comes from the report glibc's malloc_stats writes to standard error.
  EXPECT_NE(all.find("system bytes"), std::string::npos) << all;
#endif
}

TEST_F(MemTest, DebugRefusesOtherCommands) {
  qv_test::UtilityLogCapture log;
  EXPECT_EQ(Debug(nullptr, 5), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Debug|%d): Invalid cmd:0x5\n"));
  qvivs_sdk_debug_prm_s prm{};
  int what = 0;
  // The parameter holds the valid value 0, so the 0x1 in the message can come only from `cmd`. The
  // call before it had the right command and a wrong parameter, and printed 0x5; both refusals
  // share one message.
  prm.cmd = 1;
  prm.param = &what;
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Debug(nullptr, &prm), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Debug|%d): Invalid cmd:0x1\n"));
}

TEST_F(MemTest, DebugTableGoesToTheOutputFile) {
  // The directory object has to stay alive until the file has been read back at the end of the
  // test.
  qv_test::TempDir dir;
  std::string path = dir.path() + "/mem.txt";
  ASSERT_EQ(Debug(nullptr, 0, path.c_str()), 0);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Utils Debug Start:mem"), std::string::npos);
  EXPECT_NE(text.str().find("Detail of Default item:"), std::string::npos);
}

// No fixture here: its TearDown would make the final stop after the test body, where the messages
// could no longer be checked.
TEST(MemModule, FinalStopShowsWhatTheApplicationLeakedThroughPlainAllocations) {
  platform_sim::reset();
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  // Handles made and deleted in between balance out; one plain block stays.
  qvivs_sdk_utils_mem_create_s prm{};
  prm.debug = 1;
  std::snprintf(prm.name, sizeof(prm.name), "between");
  prm.memType = QVIVS_SDK_MEMORY_TYPE_ANY;
  qvivs_sdk_utils_mem_hdl hdl = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Create(&hdl, &prm), 0);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
  void* kept = QVIVS_SDK_MemAlloc(500);
  ASSERT_NE(kept, nullptr);
  // Read while the block is certainly alive and before the stop, because the leak message reports
  // usable bytes and not the 500 requested.
  size_t usable = malloc_usable_size(kept);
  qv_test::UtilityLogCapture log;
  ASSERT_EQ(QVIVS_SDK_DeInit(), 0);
  EXPECT_TRUE(log.HasLine("[qvivs_utils] MemInfo refCnt:0 \n"));
  // The exact figure holds only if this block is the sole plain allocation outstanding, so a stray
  // one elsewhere would make the check fail.
  EXPECT_TRUE(log.Has(Fmt("[qvivs_utils] APP  Maybe memleak[%10zu byte]: alloc:", usable)))
      << log.Text();
  // Everything the core allocated before the baseline came back.
  EXPECT_TRUE(log.Has(Fmt("Core Maybe memleak[%10zu byte]", size_t{0}))) << log.Text();
  // The wording tells the two kinds of stop apart: the last one says "Maybe memleak", while an
  // earlier one says "using".
  EXPECT_FALSE(log.Has("Core using["));
  QVIVS_SDK_MemFree(kept);
}

TEST(MemModule, DeInitRefusesWithoutStartAndPrintsTheTableAtEveryStop) {
  qv_test::UtilityLogCapture log;
  // This expects a reference count of 0, so it relies on tests run earlier in the same process
  // having balanced their starts and stops.
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_DeInit(), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_Utils_Mem_DeInit|%d): invalid refCnt:0\n"));

  platform_sim::reset();
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  // The SDK start already holds one reference to the module, so this direct start makes it 2. The
  // stop below brings it back to 1 and prints the table although the module keeps running.
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Init(), 0);
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Utils_Mem_Init):Module mem refCnt:2\n"));
  log.Clear();
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_DeInit(), 0);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_Utils_Mem_DeInit|%d): pModule->refCnt:1\n"));
  EXPECT_TRUE(log.Has("Utils Debug Start:mem"));
  EXPECT_TRUE(log.Has("[qvivs_utils] Core using["));
  ASSERT_EQ(QVIVS_SDK_DeInit(), 0);
}

TEST(MemModule, FinalStopRefusesWhileAHandleLives) {
  platform_sim::reset();
  // Only the memory module is started, not the whole SDK, so the result of its last stop can be
  // seen directly.
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Init(), 0);
  qvivs_sdk_utils_mem_create_s prm{};
  std::snprintf(prm.name, sizeof(prm.name), "forgotten");
  prm.memType = QVIVS_SDK_MEMORY_TYPE_CPU;
  qvivs_sdk_utils_mem_hdl hdl = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Create(&hdl, &prm), 0);
  qv_test::UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_DeInit(), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] WARN  (QVIVS_SDK_Utils_MemPrintObjName|%d):  obj name:forgotten\n"))
      << log.Text();
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0) << "the handle stays usable";
  // Once the handle is deleted, the refused stop must not have spoiled the module: a further start
  // and stop both succeed.
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Init(), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_DeInit(), 0);
}

// ---------------------------------------------------------------------------
// Back traces

int CountFrameLinesAfter(const std::vector<std::string>& lines, const std::string& head) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(head) == std::string::npos) continue;
    int frames = 0;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      if (lines[j].find("Bytes, addr_virt") != std::string::npos ||
          lines[j].find("Free addr_virt") != std::string::npos || lines[j] == "\n") {
        break;
      }
      ++frames;
    }
    return frames;
  }
  // A missing head gives -1 rather than 0, so the caller can tell it from an empty trace. Its
  // check for at least one frame fails in both cases.
  return -1;
}

TEST_F(MemTest, BackTracesToggleAndTraceAllocationsAndFrees) {
  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("traced", QVIVS_SDK_MEMORY_TYPE_CPU);
  qv_test::UtilityLogCapture log;
  // The value 1 flips the switch and does not set it: this call turns tracing on, and the
  // identical call further down turns it off.
  ASSERT_EQ(Debug(hdl, 1), 0);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_Utils_Mem_DebugSetBt_Inner|%d): traced set "
                      "print backtrace:1\n"));
  void* block = QVIVS_SDK_Utils_Mem_AllocCpu(hdl, 48);
  ASSERT_NE(block, nullptr);
  // glibc prints a null pointer as "(nil)" for %p. CPU blocks are traced with no physical address,
  // so that text is fixed.
  std::string allocHead =
      Fmt("[qvivs_utils] Alloc 48 Bytes, addr_virt %p, addr_phy (nil)!\n", block);
  EXPECT_TRUE(log.HasLine(allocHead)) << log.Text();
  std::vector<std::string> lines = log.Texts();
  int frames = CountFrameLinesAfter(lines, allocHead);
  EXPECT_GE(frames, 1);
  EXPECT_LE(frames, 15);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_FreeCpu(hdl, block), 0);
  EXPECT_TRUE(log.HasLine(Fmt("[qvivs_utils] Free addr_virt %p, addr_phy (nil)!\n", block)));

  ASSERT_EQ(Debug(hdl, 1), 0);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_Utils_Mem_DebugSetBt_Inner|%d): traced set "
                      "print backtrace:0\n"));
  // The earlier trace lines must go first, or the check for silence below would find them.
  log.Clear();
  block = QVIVS_SDK_Utils_Mem_AllocCpu(hdl, 48);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_FreeCpu(hdl, block), 0);
  EXPECT_FALSE(log.Has("Bytes, addr_virt"));
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
}

TEST_F(MemTest, BackTracesGoToTheGivenFile) {
  qv_test::TempDir dir;
  std::string path = dir.path() + "/bt.txt";
  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("to_file", QVIVS_SDK_MEMORY_TYPE_CPU);
  // No capture: the console sink writes to standard output, which the
  // trace redirects into the file.
  ASSERT_EQ(Debug(hdl, 1, path.c_str()), 0);
  void* block = QVIVS_SDK_Utils_Mem_AllocCpu(hdl, 72);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_FreeCpu(hdl, block), 0);
  // Tracing is flipped off before the file is read, so nothing more is traced while its content is
  // checked.
  ASSERT_EQ(Debug(hdl, 1), 0);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // The switch message itself is expected in the file, so the redirection already has to be in
  // place when it is printed.
  EXPECT_NE(text.str().find("to_file set print backtrace:1"), std::string::npos);
  EXPECT_NE(text.str().find(Fmt("Alloc 72 Bytes, addr_virt %p, addr_phy (nil)!", block)),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find(Fmt("Free addr_virt %p, addr_phy (nil)!", block)), std::string::npos);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
}

TEST_F(MemTest, BackTraceSwitchWhileOtherThreadsAllocate) {
  qv_test::TempDir dir;
  std::string path = dir.path() + "/bt_race.txt";
  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("busy", QVIVS_SDK_MEMORY_TYPE_CPU);
  qv_test::UtilityLogCapture log;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  // The worker holds references to the locals of this test, so it must be joined before they go
  // out of scope. It uses both the handle and the plain functions, because the loop below switches
  // tracing for each.
  std::thread worker([&] {
    while (!stop) {
      void* block = QVIVS_SDK_Utils_Mem_AllocCpu(hdl, 32);
      // A null block skips the free and counts as one failure. Failures are gathered in an atomic
      // and checked once the thread has ended.
      if (block == nullptr || QVIVS_SDK_Utils_Mem_FreeCpu(hdl, block) != 0) ++failures;
      void* plain = QVIVS_SDK_MemAlloc(16);
      if (plain == nullptr) ++failures;
      QVIVS_SDK_MemFree(plain);
    }
  });
  for (int i = 0; i < 40; ++i) {
    // Calls come in pairs on the same target: i = 0 and 1 flip the handle, 2 and 3 flip
    // everything. The second of a pair undoes the first, so tracing ends as it began. Every third
    // call names the file, which mixes both outputs.
    EXPECT_EQ(Debug(i % 4 < 2 ? hdl : nullptr, 1, i % 3 == 0 ? path.c_str() : nullptr), 0);
  }
  stop = true;
  // The counters are compared only after the join; before it a block could be in flight, with
  // allocCnt one ahead of freeCnt.
  worker.join();
  EXPECT_EQ(failures.load(), 0);
  qvivs_sdk_utils_mem_debug_stats_s row{};
  ASSERT_TRUE(FindStats("busy", 0, &row));
  EXPECT_EQ(row.allocCnt, row.freeCnt);
  EXPECT_EQ(row.usingBytes, 0u);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
}

TEST_F(MemTest, PoolsNeverPrintBackTraces) {
  alignas(64) static unsigned char region[1024];
  qvivs_sdk_utils_mem_hdl pool = MakePoolHandle("silent_pool", region, sizeof(region));
  ASSERT_NE(pool, nullptr);
  // Switching tracing on for a pool is accepted with 0 and simply has no effect on its later
  // allocations.
  ASSERT_EQ(Debug(pool, 1), 0);
  qv_test::UtilityLogCapture log;
  qvivs_sdk_utils_mem_alloc_s a = AllocPrm(64);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Alloc(pool, &a), 0);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Free(pool, a.virAddr, 0), 0);
  // Both the allocation and the free message contain this text, so one search covers both.
  EXPECT_FALSE(log.Has("addr_virt"));
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(pool), 0);
}

TEST_F(MemTest, GlobalBackTraceSwitchCoversDefaultAndEveryObject) {
  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("listed", QVIVS_SDK_MEMORY_TYPE_CPU);
  qv_test::UtilityLogCapture log;
  ASSERT_EQ(Debug(nullptr, 1), 0);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_Utils_Mem_DebugSetBt_Inner|%d): Default set "
                      "print backtrace:1\n"));
  // Two lines are expected because there are two global objects, one per memory type.
  EXPECT_EQ(log.Count(" global set print backtrace:1\n"), 2);
  EXPECT_TRUE(log.Has(" listed set print backtrace:1\n"));
  log.Clear();
  // A plain allocation goes through the Default item, so its trace shows that the module-wide
  // switch reached more than the handles.
  void* block = QVIVS_SDK_MemAlloc(40);
  EXPECT_TRUE(
      log.HasLine(Fmt("[qvivs_utils] Alloc 40 Bytes, addr_virt %p, addr_phy (nil)!\n", block)));
  QVIVS_SDK_MemFree(block);
  EXPECT_TRUE(log.HasLine(Fmt("[qvivs_utils] Free addr_virt %p, addr_phy (nil)!\n", block)));
  // Flips the switch back, since Default does not go away with this test's handle and would go on
  // tracing.
  ASSERT_EQ(Debug(nullptr, 1), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
}

}  // namespace
