/*
 * Drives the memory handle functions through creation, allocation, copy, free and deletion, and
 * judges each step by return code, out-parameters, exact log text and debug statistics. Tests on
 * the MemTest fixture find a global handle already in place, while the MemGlobal ones start and
 * stop the SDK or its memory module themselves to watch that handle appear and vanish. Refusals
 * are table driven: each row carries bad input and the log line it must produce, so the order of
 * the checks is pinned as well as the result. Handles and blocks made along the way are given back
 * before a test ends, because the object count and the system module's reference count are
 * compared before and after.
 */
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "mem_fixture.h"
#include "qv_test/utility_log_capture.h"

namespace {

using qvivs_sdk_test::FindStats;
using qvivs_sdk_test::MemTest;
using qvivs_sdk_test::Usable;

// ---------------------------------------------------------------------------
// Creation

struct CreateCase {
  const char* label;
  std::string name;
  // A plain int, so that rows can hold values on both sides of the accepted range, such as -2 and
  // 4.
  int memType;
  const char* errorLine;  // null: the creation succeeds
};

// GoogleTest finds this by argument-dependent lookup and prints the label; without it a failure
// would dump the raw bytes of the row.
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.label; }

class MemCreateTest : public MemTest, public ::testing::WithParamInterface<CreateCase> {};

// One body serves both outcomes: a null errorLine selects the success path, which returns early,
// and anything else must be refused without changing the object count.
TEST_P(MemCreateTest, RefusesOrCreates) {
  const CreateCase& c = GetParam();
  qvivs_sdk_utils_mem_create_s prm = CreatePrm("", c.memType);
  // The name is copied as raw bytes with no terminator of its own, and the min keeps an over-long
  // name inside the field.
  std::memcpy(prm.name, c.name.data(), std::min(c.name.size(), sizeof(prm.name)));
  int before = 0;
  // Taken as a baseline because other handles, the global one among them, are already counted; the
  // checks below compare differences, not absolute numbers.
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &before);
  qv_test::UtilityLogCapture log;
  qvivs_sdk_utils_mem_hdl hdl = nullptr;
  int ret = QVIVS_SDK_Utils_Mem_Create(&hdl, &prm);
  int after = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &after);
  if (c.errorLine == nullptr) {
    // Both checks are fatal because the handle is passed to Delete below.
    ASSERT_EQ(ret, 0);
    ASSERT_NE(hdl, nullptr);
    EXPECT_EQ(after, before + 1);
    // The object must go before the next row runs, since every row shares the same process-wide
    // count.
    EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
    return;
  }
  EXPECT_EQ(ret, -1);
  EXPECT_EQ(hdl, nullptr);
  EXPECT_EQ(after, before) << "a refused creation leaves no object";
  EXPECT_TRUE(log.HasLineLike(c.errorLine)) << log.Text();
}

// The rows sit on the edges: 127 characters pass and 128 fail, while types -2 and 4 lie one step
// outside -1..3. Type 3 is inside that range yet has nothing to serve it, so it gives
// "unsupported" rather than "Invalid". Type 1 gets as far as the pool's own creation, which fails
// for want of a region, so the expected line names that function.
const CreateCase kCreateCases[] = {
    {"EmptyName", "", 0,
     "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Create_Inner|%d): Invalid name len:0\n"},
    {"Name127", std::string(127, 'n'), 0, nullptr},
    {"Name128", std::string(128, 'n'), 0,
     "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Create_Inner|%d): Invalid name len:128\n"},
    {"TypeBelowAny", "t", -2,
     "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Create|%d): Invalid memTYPE :-2\n"},
    {"TypeAboveHwSub", "t", 4,
     "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Create|%d): Invalid memTYPE :4\n"},
    {"HwSubHasNoBackend", "t", 3,
     "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Create|%d): unsupported memTYPE :3\n"},
    {"PoolWithoutRegion", "t", 1, "[qvivs_utils] ASSERT (QVIVS_SDK_Utils_Mem_Pool_Create|%d)\r\n"},
    {"Cpu", "t", 0, nullptr},
    {"HwHost", "t", 2, nullptr},
};

// The labels become part of the test names, so they must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MemCreateTest, ::testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(MemTest, AnyHandleServesCpuAndHwHostAndOpensTheSystemModule) {
  // The global handle already holds a reference, so the test looks for one more on creation and
  // the same number again after deletion.
  int refs = platform_sim::sys_init_refs();
  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("any", QVIVS_SDK_MEMORY_TYPE_ANY);
  ASSERT_NE(hdl, nullptr);
  EXPECT_EQ(hdl->memType, -1);
  // The slots of obj are indexed by memory type: an ANY handle fills 0 (cpu) and 2 (hw host) and
  // leaves 1 (pool) and 3 empty.
  EXPECT_NE(hdl->obj[0], nullptr);
  EXPECT_EQ(hdl->obj[1], nullptr);
  EXPECT_NE(hdl->obj[2], nullptr);
  EXPECT_EQ(hdl->obj[3], nullptr);
  EXPECT_EQ(platform_sim::sys_init_refs(), refs + 1);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
  EXPECT_EQ(platform_sim::sys_init_refs(), refs);
}

// An ANY handle builds more than one back-end, so a failure in a later one has to undo those
// before it. The object count shows the cpu part is gone, and the reference count shows the failed
// start left nothing open.
TEST_F(MemTest, FailedDeviceStartLeavesNothing) {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  int refs = platform_sim::sys_init_refs();
  // Armed after the baselines are read, so the creation below is what meets the failure. The code
  // 0x1234 is 4660 in decimal, the figure expected in the log line.
  platform_sim::fail_next(platform_sim::Call::kSysInit, 0x1234);
  qv_test::UtilityLogCapture log;
  qvivs_sdk_utils_mem_create_s prm = CreatePrm("dev", QVIVS_SDK_MEMORY_TYPE_ANY);
  qvivs_sdk_utils_mem_hdl hdl = nullptr;
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Create(&hdl, &prm), -1);
  EXPECT_EQ(hdl, nullptr);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] (QVIVS_SDK_Utils_Mem_Sgm33x_Init|%d) return error 4660\r\n"));
  int after = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &after);
  EXPECT_EQ(after, count) << "the cpu object made first is removed again";
  EXPECT_EQ(platform_sim::sys_init_refs(), refs);
}

// ---------------------------------------------------------------------------
// The global handle

TEST_F(MemTest, GlobalHandleIsAnyWithDebugAndHoldsTheSystemModule) {
  qvivs_sdk_utils_mem_hdl global = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(&global), 0);
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->memType, QVIVS_SDK_MEMORY_TYPE_ANY);
  EXPECT_NE(global->obj[0], nullptr);
  EXPECT_NE(global->obj[2], nullptr);
  // An absolute count, unlike the relative ones elsewhere: with no other handle made here, the
  // global handle accounts for the single reference.
  EXPECT_EQ(platform_sim::sys_init_refs(), 1);
  qvivs_sdk_utils_mem_debug_stats_s row{};
  // One handle gives one statistics row per memory type it serves, so "global" is looked up once
  // for type 0 and once for type 2.
  ASSERT_TRUE(FindStats("global", 0, &row));
  EXPECT_EQ(row.debug, 1);
  ASSERT_TRUE(FindStats("global", 2, &row));
}

// Uses no fixture, because a started SDK would already have the handle. The refusals are reached
// in order: a null out pointer, then a module that is not initialised, then a module initialised
// without the SDK around it.
TEST(MemGlobal, GetGlobalHdlReportsWhyItHasNone) {
  qv_test::UtilityLogCapture log;
  qvivs_sdk_utils_mem_hdl hdl = nullptr;
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(nullptr), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_GetGlobalHdl|%d): hndl is NULL\n"));
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(&hdl), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_GetGlobalHdl|%d): mem module is not inited\n"));
  // The module alone (no SDK start) has no global handle yet.
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Init(), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(&hdl), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_GetGlobalHdl|%d): please "
                      "call QVIVS_SDK_Init first\n"));
  // Pairs with the Mem_Init above, so that later tests begin with the module stopped.
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_DeInit(), 0);
  // Two refused calls were given this pointer, and neither may have written to it.
  EXPECT_EQ(hdl, nullptr);
}

TEST(MemGlobal, ExistsFromInitToDeInitAndClosesTheSystemModule) {
  // Clears the simulated platform first, since the checks on references and live blocks below
  // expect absolute zeros.
  platform_sim::reset();
  qv_test::UtilityLogCapture log;
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  EXPECT_TRUE(
      log.HasLine("[qvivs_utils] (QVIVS_SDK_Utils_Mem_Postinit):global mem handle created\n"));
  qvivs_sdk_utils_mem_hdl hdl = nullptr;
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(&hdl), 0);
  ASSERT_EQ(QVIVS_SDK_Init(), 0);  // a second reference keeps it
  ASSERT_EQ(QVIVS_SDK_DeInit(), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(&hdl), 0);
  // The second DeInit matches the first Init and drops the last reference; only then do the
  // handle, the system module reference and the platform blocks have to be gone.
  ASSERT_EQ(QVIVS_SDK_DeInit(), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(&hdl), -1);
  EXPECT_EQ(platform_sim::sys_init_refs(), 0);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
  // Restartable.
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(&hdl), 0);
  ASSERT_EQ(QVIVS_SDK_DeInit(), 0);
  EXPECT_EQ(platform_sim::sys_init_refs(), 0);
}

// A block left in the global handle must not make the stop fail: DeInit still returns 0, the leak
// is reported with its figures, and the system module is closed.
TEST(MemGlobal, LeakInGlobalIsLoggedAndTheStopCompletes) {
  platform_sim::reset();
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  qvivs_sdk_utils_mem_hdl global = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(&global), 0);
  void* kept = QVIVS_SDK_Utils_Mem_AllocCpu(global, 100);
  ASSERT_NE(kept, nullptr);
  // The report counts usable bytes, which may exceed the 100 requested because an allocator can
  // round up. The figure is read now and used to build the expected line.
  uint32_t usable = Usable(kept);
  qv_test::UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  char line[256];
  // The pattern passes through snprintf first, so %%d comes out as %d and is left for HasLineLike,
  // while the two %u take the usable size.
  std::snprintf(line, sizeof(line),
                "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Delete_Inner|%%d): global memleak[%u "
                "byte]: alloc:%u byte, free:0 byte! allocCnt:1 freeCnt:0\n",
                usable, usable);
  EXPECT_TRUE(log.HasLineLike(line)) << log.Text();
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Utils_Mem_DeInit):Module Mem Deinited!\n"));
  // "global" goes first: before any module of the SDK stops.
  std::vector<std::string> lines = log.Texts();
  // The size of the list stands for "not found". If the leak line were missing, leakAt would equal
  // lines.size() and the less-than check below would fail.
  size_t leakAt = lines.size(), firstStop = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    // The first match alone is kept, so later "Deinited!" lines from other modules cannot move the
    // position.
    if (leakAt == lines.size() && lines[i].find("global memleak[") != std::string::npos) leakAt = i;
    if (firstStop == lines.size() && lines[i].find("Deinited!") != std::string::npos) firstStop = i;
  }
  EXPECT_LT(leakAt, firstStop);
  EXPECT_EQ(platform_sim::sys_init_refs(), 0);
  std::free(kept);  // the handle is gone; the block is the test's now
}

// ---------------------------------------------------------------------------
// Allocation rules

struct AllocRuleCase {
  const char* label;
  // The 32-bit size and size64 are separate request fields, and the size error prints both; NoSize
  // is refused because both are zero.
  uint32_t size;
  uint64_t size64;
  int memType;
  const char* errorLine;
};

void PrintTo(const AllocRuleCase& c, std::ostream* os) { *os << c.label; }

class MemAllocRuleTest : public MemTest, public ::testing::WithParamInterface<AllocRuleCase> {};

TEST_P(MemAllocRuleTest, AnyHandleRefuses) {
  const AllocRuleCase& c = GetParam();
  qvivs_sdk_utils_mem_hdl global = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(&global), 0);
  qvivs_sdk_utils_mem_alloc_s prm = AllocPrm(c.size, c.memType);
  // Set by hand because AllocPrm is given just the 32-bit size and the type.
  prm.size64 = c.size64;
  qv_test::UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Alloc(global, &prm), -1);
  // A refused request must leave the address null, so a caller who overlooks the return code does
  // not pick up a stale pointer.
  EXPECT_EQ(prm.virAddr, nullptr);
  EXPECT_TRUE(log.HasLineLike(c.errorLine)) << log.Text();
}

// Type -1 is a valid way to create a handle but not to allocate, since a request has to name one
// concrete type. Types 1 and 3 are in range but not served by this handle, hence the different
// message. A size of 0x80000000 does not fit a signed 32-bit int and shows up in the log as
// -2147483648.
const AllocRuleCase kAllocRuleCases[] = {
    {"PoolNotInAny", 64, 0, 1,
     "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Alloc|%d): unsupported memTYPE :1\n"},
    {"HwSubNotServed", 64, 0, 3,
     "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Alloc|%d): unsupported memTYPE :3\n"},
    {"TypeAbove", 64, 0, 4,
     "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Alloc|%d): Invalid memTYPE :4\n"},
    {"TypeAny", 64, 0, -1,
     "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Alloc|%d): Invalid memTYPE :-1\n"},
    {"NoSize", 0, 0, 0,
     "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Alloc|%d): unsupported size :0  0\n"},
    {"SizeAbove31Bits", 0x80000000u, 0, 0,
     "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Alloc|%d): unsupported size :-2147483648  0\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MemAllocRuleTest, ::testing::ValuesIn(kAllocRuleCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(MemTest, AnyHandleFreesOnlyThroughFreeExt) {
  qvivs_sdk_utils_mem_hdl global = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(&global), 0);
  qvivs_sdk_utils_mem_alloc_s prm = AllocPrm(256, QVIVS_SDK_MEMORY_TYPE_CPU);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Alloc(global, &prm), 0);
  ASSERT_NE(prm.virAddr, nullptr);
  // Cpu memory comes without a physical address, so the field must be 0.
  EXPECT_EQ(prm.phyAddr, 0u);
  qv_test::UtilityLogCapture log;
  // Free has no type argument, and an ANY handle cannot tell from the call which back-end owns the
  // block. The refusal must leave the block alive, because FreeExt releases it just below.
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Free(global, prm.virAddr, 0), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Free|%d): Create handle with memtype of ANY, "
      "please call QVIVS_SDK_Utils_Mem_FreeExt\n"));
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_FreeExt(global, prm.virAddr, 0, QVIVS_SDK_MEMORY_TYPE_CPU), 0);
}

struct ExtCase {
  const char* label;
  int handleType;  // the handle under test
  int memType;     // given to the Ext call
  size_t size;
  // The string goes through snprintf before matching, so the line number is written %%d here to
  // survive as %d.
  const char* errorLine;  // "%s" stands for the function name
};

void PrintTo(const ExtCase& c, std::ostream* os) { *os << c.label; }

class MemExtRuleTest : public MemTest, public ::testing::WithParamInterface<ExtCase> {};

// Runs the same bad input through three functions that share their checks and expects the same
// message from each, differing only in the function name.
TEST_P(MemExtRuleTest, FreeCopyAndCacheOpRefuseInOrder) {
  const ExtCase& c = GetParam();
  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("ext", c.handleType);
  ASSERT_NE(hdl, nullptr);
  // A stack buffer, not a block from the handle: each call has to stop at its checks before the
  // pointer is used.
  char src[8] = "abcdefg";
  char dst[8] = {};
  struct Call {
    const char* func;
    // False for FreeExt, which takes no size; the loop skips it in the zero-size row because that
    // error cannot arise there.
    bool sized;
    std::function<int()> run;
  } calls[] = {
      {"QVIVS_SDK_Utils_Mem_FreeExt", false,
       [&] { return QVIVS_SDK_Utils_Mem_FreeExt(hdl, src, 0, c.memType); }},
      {"QVIVS_SDK_Utils_Mem_CopyExt", true,
       [&] { return QVIVS_SDK_Utils_Mem_CopyExt(hdl, src, dst, c.size, 0, c.memType); }},
      {"QVIVS_SDK_Utils_Mem_CacheOpExt", true,
       [&] { return QVIVS_SDK_Utils_Mem_CacheOpExt(hdl, c.size, src, 0, 0, c.memType); }},
  };
  for (const Call& call : calls) {
    if (c.size == 0 && !call.sized) continue;
    // A fresh capture for each call, so a line logged by the previous function cannot satisfy the
    // check for this one.
    qv_test::UtilityLogCapture log;
    EXPECT_EQ(call.run(), -1) << call.func;
    char line[256];
    std::snprintf(line, sizeof(line), c.errorLine, call.func);
    EXPECT_TRUE(log.HasLineLike(line)) << call.func << "\n" << log.Text();
  }
  // Shows that the refused copy wrote nothing: src begins with 'a', so even one copied byte would
  // be seen here.
  EXPECT_EQ(dst[0], '\0');
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
}

// SizeZeroFirst also has a mismatched type (2 against a handle of 0), so it proves that the size
// is checked before the type. The two -1 rows separate a value out of range (7) from a valid type
// the handle does not serve (1).
const ExtCase kExtCases[] = {
    {"SizeZeroFirst", 0, 2, 0, "[qvivs_utils] ERROR  (%s|%%d): unsupported size :0\n"},
    {"TypeMismatch", 0, 2, 8,
     "[qvivs_utils] ERROR  (%s|%%d): type(2) is not the same with create type(0)\n"},
    {"AnyWithBadType", -1, 7, 8, "[qvivs_utils] ERROR  (%s|%%d): Invalid memTYPE :7\n"},
    {"AnyWithoutThatType", -1, 1, 8, "[qvivs_utils] ERROR  (%s|%%d): unsupported memTYPE :1\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MemExtRuleTest, ::testing::ValuesIn(kExtCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(MemTest, CopyExtCopiesAndCacheOpOnHeapMemorySucceeds) {
  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("copy", QVIVS_SDK_MEMORY_TYPE_CPU);
  const char src[] = "payload";
  // Sized from src, so its 8 bytes include the terminator that the string comparison needs.
  char dst[sizeof(src)] = {};
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_CopyExt(hdl, src, dst, sizeof(src), 0, 0), 0);
  EXPECT_STREQ(dst, "payload");
  // The heap has no flush or cache entry: nothing to do, success.
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_CacheOpExt(hdl, sizeof(dst), dst, 0, 0, 0), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_CacheOpExt(hdl, sizeof(dst), dst, 0,
                                           QVIVS_SDK_MEMORY_CACHE_OP_INVALIDATE_ONLY, 0),
            0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
}

// ---------------------------------------------------------------------------
// Cpu shortcuts

TEST_F(MemTest, CallocCpuZeroesTheBlock) {
  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("calloc", QVIVS_SDK_MEMORY_TYPE_CPU);
  // A freed block full of ones is what the next allocation most likely gets.
  auto* dirty = static_cast<unsigned char*>(QVIVS_SDK_Utils_Mem_AllocCpu(hdl, 4000));
  ASSERT_NE(dirty, nullptr);
  // Without this fill, a fresh block could be zero by chance and the test would pass even if
  // nothing cleared it.
  std::memset(dirty, 0xFF, 4000);
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_FreeCpu(hdl, dirty), 0);
  auto* block = static_cast<unsigned char*>(QVIVS_SDK_Utils_Mem_CallocCpu(hdl, 4000));
  ASSERT_NE(block, nullptr);
  // The fatal form stops at the first bad byte instead of reporting up to 4000 of them.
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(block[i], 0) << i;
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_FreeCpu(hdl, block), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
}

TEST_F(MemTest, CallocAllignCpuAligns) {
  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("align", QVIVS_SDK_MEMORY_TYPE_CPU);
  struct {
    uint32_t align;
    // The boundary the address must be a multiple of. It differs from align in one row: an
    // alignment of 0 must give 64.
    uintptr_t expected;
  } cases[] = {{0, 64}, {256, 256}, {4096, 4096}, {2, 2}};
  for (const auto& c : cases) {
    void* block = QVIVS_SDK_Utils_Mem_CallocAllignCpu(hdl, 100, c.align);
    ASSERT_NE(block, nullptr) << c.align;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.expected, 0u) << c.align;
    // Aligned blocks go back through the same FreeCpu as plain ones; no separate call is needed.
    EXPECT_EQ(QVIVS_SDK_Utils_Mem_FreeCpu(hdl, block), 0);
  }
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
}

// The shortcuts carry no type argument, so they must refuse a zero size and any handle that is not
// able to serve cpu memory, here a pool of type 1.
TEST_F(MemTest, CpuShortcutsRefuse) {
  alignas(64) static unsigned char region[1024];
  qvivs_sdk_utils_mem_hdl pool = MakePoolHandle("pool", region, sizeof(region));
  ASSERT_NE(pool, nullptr);
  qvivs_sdk_utils_mem_hdl cpu = MakeHandle("cpu", QVIVS_SDK_MEMORY_TYPE_CPU);
  qv_test::UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_AllocCpu(cpu, 0), nullptr);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_AllocCpu|%d): unsupported size :0\n"));
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_CallocCpu(cpu, 0), nullptr);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_CallocCpu|%d): unsupported size :0\n"));
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_AllocCpu(pool, 16), nullptr);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_AllocCpu|%d): unsupported memTYPE :1\n"));
  // No block was ever allocated at this address. The expected line comes from the type check,
  // which must refuse before the pointer matters.
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_FreeCpu(pool, region + 16), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_FreeCpu|%d): unsupported memTYPE of cpu\n"));
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(cpu), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(pool), 0);
}

TEST_F(MemTest, HeapBackendReportsAllocatorFailureAsFailure) {
  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("badalign", QVIVS_SDK_MEMORY_TYPE_CPU);
  // The value 24 is a multiple of 8, so the power-of-two rule is the one it breaks; the allocator
  // answers with EINVAL, the 22 in the expected line.
  qvivs_sdk_utils_mem_alloc_s prm = AllocPrm(100, 0, 24);  // not a power of two
  qv_test::UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Alloc(hdl, &prm), -1);
  EXPECT_EQ(prm.virAddr, nullptr);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Mem_Cpu_Alloc|%d): failed:22 "
                      "virt:(nil) align:24(align "
                      "must be power of 2) size:100 EINVAL[22],ENOMEM[12]!\n "))
      << log.Text();
  qvivs_sdk_utils_mem_debug_stats_s row{};
  // The row exists because the handle does, even though it has no allocation yet.
  ASSERT_TRUE(FindStats("badalign", 0, &row));
  EXPECT_EQ(row.allocCnt, 0u) << "a failed allocation is not counted";
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
}

TEST_F(MemTest, HeapSize64IsHonoured) {
  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("big", QVIVS_SDK_MEMORY_TYPE_CPU);
  // The 32-bit size stays 0, so the request is valid through size64 alone.
  qvivs_sdk_utils_mem_alloc_s prm = AllocPrm(0);
  prm.size64 = 3000;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Alloc(hdl, &prm), 0);
  // Asks the C library for the real block size, which proves that the 3000 reached the allocator
  // and was not just accepted.
  EXPECT_GE(malloc_usable_size(prm.virAddr), 3000u);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Free(hdl, prm.virAddr, 0), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
}

}  // namespace
