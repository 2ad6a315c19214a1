// Synchronised buffers: flag normalisation, the cache state machine of the
// device-memory buffer seen at the stand-in's cache operations, the copies of
// the simulated buffer, pointer changes and the handle check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "algutils/SyncBuffer.h"
#include "container_fixture.h"

namespace {

using container_test::CacheRange;
using container_test::ContainerTest;
using container_test::Phys;
using container_test::TakeCacheOps;

std::string Format(const char* format, const void* a) {
  char text[128];
  std::snprintf(text, sizeof(text), format, a);
  return text;
}

// --- flag normalisation -------------------------------------------------------

struct FlagCase {
  // Becomes the test name suffix through the name generator, so it may hold only letters, digits
  // and underscores.
  const char* label;
  uint32_t flags;
  bool ptr, ptr_hw;
  uint32_t expected;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.label; }

// The 0x20 bit turns the derivation on: without it 0x09 comes back untouched. With it, bits 0x01
// and 0x02 are rebuilt from the pointers, 0x20 is dropped and the others stay: 0x2D with only a
// hardware pointer loses 0x20 and 0x01, gains 0x02 and gives 0x0E. With both pointers the caller's
// 0x01 or 0x02 decides, and with neither bit set the value is returned as it was, 0x20 included.
const FlagCase kFlagCases[] = {
    {"NoAutoUnchanged", 0x09, false, false, 0x09},   {"AutoNoPointers", 0x23, false, false, 0x00},
    {"AutoHostOnly", 0x22, true, false, 0x01},       {"AutoHwOnly", 0x2D, false, true, 0x0E},
    {"AutoBothWithHost", 0x21, true, true, 0x01},    {"AutoBothWithHw", 0x22, true, true, 0x02},
    {"AutoBothWithNeither", 0x24, true, true, 0x24},
};

class FlagNormalisation : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagNormalisation, DerivesHostAndHardwareFlagsFromPointers) {
  const FlagCase& c = GetParam();
  char host = 0, hw = 0;
  EXPECT_EQ(normalize_sync_flags(c.flags, c.ptr ? &host : nullptr, c.ptr_hw ? &hw : nullptr),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(Flags, FlagNormalisation, ::testing::ValuesIn(kFlagCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Blocks a memory handle's object of one type holds now (allocations minus
// frees) and the bytes they take, from the handle statistics.
struct HandleUsage {
  uint32_t blocks;
  uint32_t bytes;
  bool operator==(const HandleUsage& o) const { return blocks == o.blocks && bytes == o.bytes; }
};

void PrintTo(const HandleUsage& u, std::ostream* os) {
  *os << u.blocks << " blocks, " << u.bytes << " bytes";
}

// The first call passes no array and yields the number of rows, the second fills an array of that
// size. Both name and type are compared because one handle, such as global, is counted separately
// per memory type. A handle without a matching row reports zero usage, so an unused handle and an
// emptied one compare equal.
HandleUsage Usage(const char* handle_name, int memType) {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(rows[i].name, handle_name) == 0 && rows[i].memType == memType)
      return {rows[i].allocCnt - rows[i].freeCnt, rows[i].usingBytes};
  }
  return {0, 0};
}

// --- PlatSyncBuffer -----------------------------------------------------------

class PlatBufferTest : public ContainerTest {
 protected:
  // Passing no pointers makes the buffer own its memory, and leaving 0x04 out of flags selects the
  // device-memory kind, which is_simulated confirms. Destroying the returned pointer frees the
  // block.
  std::unique_ptr<SyncBuffer> Make(uint32_t size, uint32_t flags) {
    std::unique_ptr<SyncBuffer> buffer(create_sync_buffer(size, nullptr, nullptr, flags));
    EXPECT_EQ(buffer->is_simulated(), 0);
    return buffer;
  }
  // The cache range a buffer's active range covers.
  static CacheRange Active(const SyncBuffer& b) {
    // The range is kept in physical addresses, so the offset is added to the physical start of the
    // block. The buffer must already have its memory.
    return {Phys(b.ptr_hw()) + b.active_start(), b.active_length()};
  }
};

TEST_F(PlatBufferTest, AllocatesLazilyCachedDeviceMemory) {
  auto buffer = Make(1000, 0);
  EXPECT_EQ(buffer->ptr(), nullptr);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
  ASSERT_EQ(buffer->read(), 0);
  ASSERT_NE(buffer->ptr(), nullptr);
  ASSERT_NE(buffer->ptr_hw(), nullptr);
  EXPECT_EQ(platform_sim::live_blocks(), 1u);
  // The block is mapped cached: a CPU write followed by a hardware read
  // writes the cache back.
  platform_sim::clear_flush_log();
  // write marks the CPU side newer, so that the following read_hw has something to write back;
  // after read alone the flush log would stay empty.
  ASSERT_EQ(buffer->write(), 0);
  ASSERT_EQ(buffer->read_hw(), 0);
  auto flushes = platform_sim::flush_log();
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(platform_sim::block_cache_flag(flushes[0].block_phys), 1);
  // What the device writes at the physical address, the host sees.
  EXPECT_EQ(platform_sim::dev_write(Phys(buffer->ptr_hw()), "abc", 4), 0);
  // The four bytes written include the terminator, which lets the host side be compared as a C
  // string.
  EXPECT_STREQ(static_cast<const char*>(buffer->ptr()), "abc");
  void* first = buffer->ptr();
  ASSERT_EQ(buffer->write(), 0);
  EXPECT_EQ(buffer->ptr(), first);
  EXPECT_EQ(platform_sim::live_blocks(), 1u);
  buffer.reset();
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
}

enum Op { kRead, kWrite, kReadWrite, kReadHw, kWriteHw, kReadWriteHw };

// Turns a table entry into the buffer call it names. The final -100 is reached only for a value
// outside Op and makes the caller's check for 0 fail.
int Apply(SyncBuffer* b, Op op) {
  switch (op) {
    case kRead:
      return b->read();
    case kWrite:
      return b->write();
    case kReadWrite:
      return b->read_write();
    case kReadHw:
      return b->read_hw();
    case kWriteHw:
      return b->write_hw();
    case kReadWriteHw:
      return b->read_write_hw();
  }
  return -100;
}

struct LazyAccountCase {
  const char* label;
  int handle_type;  // -2: no handle of its own, the global one serves
};

void PrintTo(const LazyAccountCase& c, std::ostream* os) { *os << c.label; }

const LazyAccountCase kLazyAccountCases[] = {
    {"GlobalHandle", -2},
    {"OwnHandleOfAnyType", QVIVS_SDK_MEMORY_TYPE_ANY},
    {"OwnDeviceHandle", QVIVS_SDK_MEMORY_TYPE_HW_HOST},
};

// WithParamInterface is used because TestWithParam would bring a second testing::Test base beside
// the one from PlatBufferTest.
class PlatLazyAccounting : public PlatBufferTest,
                           public ::testing::WithParamInterface<LazyAccountCase> {};

// The block comes from the buffer's handle as device memory (type 2), mapped
// cached, on the first access only; the CPU side of the handle is not used.
TEST_P(PlatLazyAccounting, DeviceBlockOfTheHandleOnFirstAccessOnly) {
  const LazyAccountCase& c = GetParam();
  const bool own = c.handle_type != -2;
  const char* name = own ? "sync_owner" : "global";
  qvivs_sdk_utils_mem_hdl hdl = own ? MakeHandle(name, c.handle_type) : nullptr;
  const HandleUsage device_before = Usage(name, QVIVS_SDK_MEMORY_TYPE_HW_HOST);
  auto buffer = Make(1000, 0x01);
  // The handle has to be set before the first access, because that is when the block is taken from
  // it.
  if (own) buffer->set_mem_handle(hdl);
  // (Construction takes its check block from the CPU side of "global".)
  const HandleUsage cpu_before = Usage(name, QVIVS_SDK_MEMORY_TYPE_CPU);
  buffer->set_active_range(10, 100);
  EXPECT_EQ(Usage(name, QVIVS_SDK_MEMORY_TYPE_HW_HOST), device_before);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
  EXPECT_EQ(buffer->ptr(), nullptr);
  EXPECT_EQ(buffer->ptr_hw(), nullptr);

  platform_sim::clear_flush_log();
  // Flag 0x01 starts the buffer with the CPU side newer, so this first access both allocates the
  // block and writes the cache back.
  EXPECT_EQ(buffer->read_hw(), 0);
  EXPECT_NE(buffer->ptr(), nullptr);
  // The block covers the full 1000 bytes, not just the active 100.
  EXPECT_EQ(Usage(name, QVIVS_SDK_MEMORY_TYPE_HW_HOST),
            (HandleUsage{device_before.blocks + 1, device_before.bytes + 1000}));
  EXPECT_EQ(Usage(name, QVIVS_SDK_MEMORY_TYPE_CPU), cpu_before);
  EXPECT_EQ(platform_sim::live_blocks(), 1u);
  // The write-back of the active range shows the block mapped cached.
  const auto flushes = platform_sim::flush_log();
  EXPECT_FALSE(flushes.empty());
  // The check above does not end the test, and back() on an empty vector is undefined.
  if (!flushes.empty()) {
    EXPECT_EQ(flushes.back().block_phys + flushes.back().offset, Phys(buffer->ptr_hw()) + 10);
    EXPECT_EQ(flushes.back().size, 100u);
    EXPECT_EQ(platform_sim::block_cache_flag(flushes.back().block_phys), 1);
  }
  // Later accesses of either side reuse it.
  for (Op op : {kWrite, kRead, kWriteHw}) EXPECT_EQ(Apply(buffer.get(), op), 0);
  EXPECT_EQ(Usage(name, QVIVS_SDK_MEMORY_TYPE_HW_HOST).blocks, device_before.blocks + 1);

  // The buffer goes first: its block must be returned before the handle it came from is deleted.
  buffer.reset();
  EXPECT_EQ(Usage(name, QVIVS_SDK_MEMORY_TYPE_HW_HOST), device_before);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
  if (own) {
    EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Handles, PlatLazyAccounting, ::testing::ValuesIn(kLazyAccountCases),
                         [](const auto& info) { return std::string(info.param.label); });

struct Step {
  Op op;
  bool cache_op;  // one cache operation over the active range
  int state_after;
};

struct StateCase {
  const char* label;
  uint32_t flags;
  // State right after creation, as derived from flags: 0x01 gives 2, 0x08 gives 0, no flags gives
  // 1.
  int initial_state;
  std::vector<Step> steps;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.label; }

// In these sequences state 2 means the CPU side is newer, 0 the hardware side, and 1 that both
// agree. read_hw in state 2 writes the cache back and goes to 1; read in state 0 invalidates and
// goes to 1. write in state 0 and write_hw in state 1 or 2 also need one operation as the newer
// side changes. Repeating an access in the state it reached costs nothing.
// CleanWriteThenHardwareRead runs 1, 2, 2, 1, 1 with a single operation, at the first kReadHw.
const StateCase kStateCases[] = {
    {"HostDataFlushesOnceForHardwareRead", 0x01, 2, {{kReadHw, true, 1}, {kReadHw, false, 1}}},
    {"HardwareWrittenInvalidatesOnceForRead", 0x08, 0, {{kRead, true, 1}, {kRead, false, 1}}},
    {"CleanWriteThenHardwareRead",
     0,
     1,
     {{kWrite, false, 2}, {kRead, false, 2}, {kReadHw, true, 1}, {kReadHw, false, 1}}},
    {"HardwareWriteAfterCpuUseInvalidates",
     0,
     1,
     {{kWriteHw, true, 0}, {kWriteHw, false, 0}, {kRead, true, 1}}},
    {"WriteFromStateZeroInvalidates", 0x08, 0, {{kWrite, true, 2}, {kWrite, false, 2}}},
    {"HardwareWriteAfterCpuWrite", 0x01, 2, {{kWriteHw, true, 0}, {kReadHw, false, 0}}},
    {"ReadWriteVariantsFollowWrite",
     0x08,
     0,
     {{kReadWrite, true, 2}, {kReadWriteHw, true, 0}, {kReadWriteHw, false, 0}}},
};

class PlatStateMachine : public PlatBufferTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(PlatStateMachine, CacheOperationsOnlyWhereTheTransitionNeedsOne) {
  const StateCase& c = GetParam();
  auto buffer = Make(4096, c.flags);
  ASSERT_EQ(buffer->sync_state(), c.initial_state);
  ASSERT_EQ(buffer->ensure_ptr(), 0);
  // A range smaller than the buffer shows that the operation covers bytes 100 to 1099 and not all
  // 4096.
  buffer->set_active_range(100, 1000);
  TakeCacheOps();
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    ASSERT_EQ(Apply(buffer.get(), s.op), 0) << "step " << i;
    std::vector<CacheRange> expected;
    // Comparing whole vectors checks the number of operations and their range together; an empty
    // vector demands that the step made none.
    if (s.cache_op) expected.push_back(Active(*buffer));
    EXPECT_EQ(TakeCacheOps(), expected) << "step " << i;
    EXPECT_EQ(buffer->sync_state(), s.state_after) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Transitions, PlatStateMachine, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PlatBufferTest, ZeroActiveLengthIsAPureStateChange) {
  auto buffer = Make(256, 0x08);
  ASSERT_EQ(buffer->ensure_ptr(), 0);
  buffer->set_active_range(0, 0);
  TakeCacheOps();
  // Each of these steps would need a cache operation with a non-empty range. The states run 0, 1,
  // 0, 2, 1, so the transitions still happen when there are no bytes to maintain.
  for (Op op : {kRead, kWriteHw, kWrite, kReadHw}) ASSERT_EQ(Apply(buffer.get(), op), 0);
  EXPECT_TRUE(TakeCacheOps().empty());
  EXPECT_EQ(buffer->sync_state(), 1);
}

TEST_F(PlatBufferTest, FailedCacheOperationKeepsTheStateForARetry) {
  auto buffer = Make(512, 0x01);
  ASSERT_EQ(buffer->ensure_ptr(), 0);
  TakeCacheOps();
  // Flag 0x01 starts in state 2, so read_hw has to write back and meets this failure. The failure
  // applies to one call, which lets the retry below succeed.
  platform_sim::fail_next(platform_sim::Call::kFlushInvCache, 0x99);
  EXPECT_LT(buffer->read_hw(), 0);
  // Staying at 2 matters: moving to 1 would mark both sides as equal, and the next read_hw would
  // skip the write-back and hand old data to the device.
  EXPECT_EQ(buffer->sync_state(), 2);
  EXPECT_TRUE(TakeCacheOps().empty());
  auto lines = TakeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().function, "read_hw");
  EXPECT_EQ(lines.back().message, "SDK_Utils_Mem_CacheOpExt operate fail\n");
  ASSERT_EQ(buffer->read_hw(), 0);
  EXPECT_EQ(TakeCacheOps().size(), 1u);
  EXPECT_EQ(buffer->sync_state(), 1);

  // The same rule from the other side: state 0 needs an invalidate on read, and a failed one must
  // leave it at 0 so that the CPU does not take stale cache lines for current.
  auto written = Make(512, 0x08);
  ASSERT_EQ(written->ensure_ptr(), 0);
  platform_sim::fail_next(platform_sim::Call::kFlushInvCache, 0x99);
  EXPECT_LT(written->read(), 0);
  EXPECT_EQ(written->sync_state(), 0);
  lines = TakeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().function, "read");
  EXPECT_EQ(lines.back().message,
            "SDK_Utils_Mem_CacheOpExt operate QVIVS_SDK_MEMORY_CACHE_OP_INVALIDATE_ONLY fail\n");
  EXPECT_EQ(written->read(), 0);
  EXPECT_EQ(written->sync_state(), 1);
}

TEST_F(PlatBufferTest, HostOnlyCallerMemoryCannotGoToTheHardware) {
  std::vector<char> host(64);
  // Flag 0x01 gives state 2, where read and write need no cache operation, so the host memory
  // works although it is not device memory.
  std::unique_ptr<SyncBuffer> buffer(create_sync_buffer(64, host.data(), nullptr, 0x01));
  EXPECT_EQ(buffer->read(), 0);
  EXPECT_EQ(buffer->write(), 0);
  // The buffer refuses instead of allocating a device block of its own beside the caller's memory;
  // live_blocks stays 0 below.
  EXPECT_EQ(buffer->read_hw(), -1);
  EXPECT_EQ(buffer->write_hw(), -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "read_hw");
  EXPECT_EQ(lines[1].function, "write_hw");
  for (const auto& line : lines) {
    EXPECT_EQ(line.level, "Error");
    EXPECT_EQ(line.message, Format("ptr_hw is NULL with ptr=%p\n", host.data()));
  }
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
}

TEST_F(PlatBufferTest, HardwareOnlyCallerAddressIsLoggedAndHasNoHostView) {
  // Only passed around and compared, never dereferenced here, so an invented address will do.
  void* fake_hw = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000));
  std::unique_ptr<SyncBuffer> buffer(create_sync_buffer(64, nullptr, fake_hw, 0x22));
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "PlatSyncBuffer");
  char expected[96];
  std::snprintf(expected, sizeof(expected), "ptr = %p, ptr_hw = %p\n", nullptr, fake_hw);
  EXPECT_EQ(lines[0].message, expected);
  EXPECT_EQ(buffer->flags(), 0x02u);
  // The hardware side works without cache maintenance; the CPU side has no
  // address and is refused rather than handing out null.
  EXPECT_EQ(buffer->read_hw(), 0);
  EXPECT_EQ(buffer->write_hw(), 0);
  EXPECT_EQ(buffer->read(), -1);
  EXPECT_EQ(buffer->ptr(), nullptr);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
}

TEST_F(PlatBufferTest, FailedLazyAllocationFailsTheAccess) {
  auto buffer = Make(128, 0);
  // Each armed failure covers one allocation, and each access tries to allocate again, so it is
  // armed anew before each of the three.
  platform_sim::fail_next(platform_sim::Call::kMmaAlloc, 0x7);
  EXPECT_EQ(buffer->read(), -1);
  EXPECT_EQ(buffer->ptr(), nullptr);
  platform_sim::fail_next(platform_sim::Call::kMmaAlloc, 0x7);
  EXPECT_EQ(buffer->read_hw(), -1);
  platform_sim::fail_next(platform_sim::Call::kMmaAlloc, 0x7);
  EXPECT_EQ(buffer->read_current(), nullptr);
  // Nothing was half-done: the next access allocates and succeeds.
  EXPECT_EQ(buffer->write(), 0);
  EXPECT_NE(buffer->ptr(), nullptr);
}

TEST_F(PlatBufferTest, ReCreateKeepsMemoryOfTheSameSizeAndFreesOtherwise) {
  auto buffer = Make(1000, 0x01);
  ASSERT_EQ(buffer->ensure_ptr(), 0);
  void* first = buffer->ptr();
  // Range and state are both moved away from their initial values, so that the checks after
  // re_create can tell a reset from no change.
  buffer->set_active_range(10, 20);
  ASSERT_EQ(buffer->read_hw(), 0);
  ASSERT_EQ(buffer->sync_state(), 1);
  ASSERT_EQ(buffer->re_create(1000, nullptr, nullptr), 0);
  EXPECT_EQ(buffer->ptr(), first);
  EXPECT_EQ(buffer->sync_state(), 2);  // from the creation flags again
  EXPECT_EQ(buffer->active_start(), 0u);
  EXPECT_EQ(buffer->active_length(), 1000u);
  EXPECT_EQ(platform_sim::live_blocks(), 1u);

  // A different size drops the old block at once and the new one follows on the next access, so
  // addresses taken before re_create must not be used afterwards.
  ASSERT_EQ(buffer->re_create(5000, nullptr, nullptr), 0);
  EXPECT_EQ(buffer->ptr(), nullptr);
  EXPECT_EQ(buffer->ptr_hw(), nullptr);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
  ASSERT_EQ(buffer->write(), 0);
  ASSERT_NE(buffer->ptr(), nullptr);
  std::memset(buffer->ptr(), 0x11, 5000);  // the new size is really there
  EXPECT_EQ(buffer->size(), 5000u);
}

struct ReCreateCase {
  const char* label;
  bool own_memory;  // else caller memory (host, and hardware when has_hw)
  bool has_hw;
  bool give_ptr, give_hw;
  int expected;
};

void PrintTo(const ReCreateCase& c, std::ostream* os) { *os << c.label; }

// re_create accepts pointers only when they match what the buffer has now: both over caller memory
// with both sides, host alone over host alone, none over memory the buffer allocated. The -1 rows
// either mix the two kinds of ownership or supply fewer pointers than the caller gave at creation,
// which would leave host and hardware addresses that do not belong together.
const ReCreateCase kReCreateCases[] = {
    {"BothOverCallerBoth", false, true, true, true, 0},
    {"BothOverOwnMemory", true, true, true, true, -1},
    {"HostOverCallerHostOnly", false, false, true, false, 0},
    {"HostOverCallerBoth", false, true, true, false, -1},
    {"HardwareOnlyRefused", false, true, false, true, -1},
    {"NoneOverCallerMemory", false, false, false, false, -1},
    {"NoneOverOwnMemory", true, true, false, false, 0},
};

class PlatReCreate : public PlatBufferTest, public ::testing::WithParamInterface<ReCreateCase> {};

TEST_P(PlatReCreate, PointerRules) {
  const ReCreateCase& c = GetParam();
  std::vector<char> host(64), other(64);
  void* hw = reinterpret_cast<void*>(static_cast<uintptr_t>(0x2000));
  void* other_hw = reinterpret_cast<void*>(static_cast<uintptr_t>(0x3000));
  std::unique_ptr<SyncBuffer> buffer(
      c.own_memory ? create_sync_buffer(64, nullptr, nullptr, 0)
                   : create_sync_buffer(64, host.data(), c.has_hw ? hw : nullptr, 0));
  if (c.own_memory) {
    ASSERT_EQ(buffer->ensure_ptr(), 0);
  }
  TakeLines();
  void* before = buffer->ptr();
  // The size changes from 64 to 32 so that size() tells an accepted call from a refused one.
  int ret =
      buffer->re_create(32, c.give_ptr ? other.data() : nullptr, c.give_hw ? other_hw : nullptr);
  EXPECT_EQ(ret, c.expected);
  auto lines = TakeLines();
  if (c.expected == 0) {
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(buffer->size(), 32u);
    if (c.give_ptr) {
      EXPECT_EQ(buffer->ptr(), other.data());
    }
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].function, "re_create");
    // rfind with position 0 matches only at the start, so this is a prefix check; the addresses in
    // the message vary from run to run.
    EXPECT_EQ(lines[0].message.rfind("ptr = ", 0), 0u) << lines[0].message;
    EXPECT_NE(lines[0].message.find(", m_ptr_alloc = "), std::string::npos);
    EXPECT_EQ(buffer->size(), 64u);
    EXPECT_EQ(buffer->ptr(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, PlatReCreate, ::testing::ValuesIn(kReCreateCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PlatBufferTest, ReplacePointersOnlyOverCallerMemory) {
  auto own = Make(64, 0x08);
  ASSERT_EQ(own->ensure_ptr(), 0);
  ASSERT_EQ(own->read(), 0);
  void* before = own->ptr();
  std::vector<char> host(64);
  EXPECT_EQ(own->replace_ptrs(host.data(), nullptr), -1);
  EXPECT_EQ(own->ptr(), before);
  EXPECT_EQ(own->sync_state(), 1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "replace_ptrs");

  std::vector<char> first(64), second(64);
  std::unique_ptr<SyncBuffer> caller(create_sync_buffer(64, first.data(), nullptr, 0x08));
  // Plain host memory is no device memory whose cache could be maintained:
  // leave state 0 through an empty active range, without a cache operation.
  caller->set_active_range(0, 0);
  ASSERT_EQ(caller->read(), 0);
  // State 1 differs from the initial 0, so the last check below shows that replace_ptrs derives
  // the state from the flags again.
  EXPECT_EQ(caller->sync_state(), 1);
  EXPECT_EQ(caller->replace_ptrs(nullptr, nullptr), -1);
  ASSERT_EQ(caller->replace_ptrs(second.data(), nullptr), 0);
  EXPECT_EQ(caller->ptr(), second.data());
  EXPECT_EQ(caller->sync_state(), 0);  // flag 0x08 again
}

TEST_F(PlatBufferTest, TransferStateAndCloneInto) {
  auto a = Make(64, 0x01);  // state 2
  auto b = Make(64, 0x08);  // state 0
  // Mode 0 pushes the state of a into b; mode 1 further down pulls the state of c into a.
  ASSERT_EQ(a->transfer_state(b.get(), 0), 0);
  EXPECT_EQ(b->sync_state(), 2);
  auto c = Make(64, 0);  // state 1
  ASSERT_EQ(a->transfer_state(c.get(), 1), 0);
  EXPECT_EQ(a->sync_state(), 1);

  qvivs_sdk_utils_mem_hdl hdl = MakeHandle("clone", QVIVS_SDK_MEMORY_TYPE_HW_HOST);
  b->set_mem_handle(hdl);
  SyncBuffer* target = nullptr;
  // A null target makes clone_into create the buffer. It takes over state 2, but no contents: its
  // memory is still to be allocated.
  ASSERT_EQ(b->clone_into(&target, 128), 0);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->is_simulated(), 0);
  EXPECT_EQ(target->size(), 128u);
  EXPECT_EQ(target->ptr(), nullptr);
  EXPECT_EQ(target->sync_state(), 2);
  // An existing empty target is reset and takes the handle; one that owns
  // memory is refused.
  SyncBuffer* existing = create_sync_buffer(16, nullptr, nullptr, 0x08);
  // The existing buffer gets the new size, the handle and state of b, and flags 0 in place of its
  // 0x08.
  ASSERT_EQ(b->clone_into(&existing, 256), 0);
  EXPECT_EQ(existing->size(), 256u);
  EXPECT_EQ(existing->mem_handle(), hdl);
  EXPECT_EQ(existing->sync_state(), 2);
  EXPECT_EQ(existing->flags(), 0u);
  ASSERT_EQ(existing->ensure_ptr(), 0);
  // Once existing holds a block of its own the call is refused and its size stays 256.
  EXPECT_EQ(b->clone_into(&existing, 8), -1);
  EXPECT_EQ(existing->size(), 256u);
  // The caller owns both clones. They and b have to go before the handle, because existing still
  // holds a block from it.
  delete existing;
  delete target;
  b.reset();
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(hdl), 0);
}

// --- SimSyncBuffer ------------------------------------------------------------

class SimBufferTest : public ContainerTest {
 protected:
  std::unique_ptr<SimSyncBuffer> Make(uint32_t size, void* ptr, void* ptr_hw, uint32_t flags) {
    // 0x04 selects the simulated kind. The check on is_simulated matters for the downcast that
    // follows, which is valid only for a SimSyncBuffer.
    SyncBuffer* b = create_sync_buffer(size, ptr, ptr_hw, flags | 0x04);
    EXPECT_EQ(b->is_simulated(), 1);
    return std::unique_ptr<SimSyncBuffer>(static_cast<SimSyncBuffer*>(b));
  }
};

TEST_F(SimBufferTest, InitialStatesFromFlagsAndPointers) {
  char host[4], hw[4];
  struct {
    void* ptr;
    void* ptr_hw;
    uint32_t flags;
    // pending names the side with newer data not yet copied (1 host, 2 hardware, 0 none); owner is
    // the side in use, 0 while neither has been. With no flags the pointers decide the owner, and
    // the host wins when both are given.
    int pending, owner;
  } cases[] = {{host, nullptr, 0x01, 1, 1},
               {nullptr, hw, 0x02, 2, 2},
               {host, hw, 0, 0, 1},
               {nullptr, hw, 0, 0, 2},
               {nullptr, nullptr, 0, 0, 0}};
  for (const auto& c : cases) {
    auto b = Make(4, c.ptr, c.ptr_hw, c.flags);
    EXPECT_EQ(b->sync_state(), c.pending) << c.flags;
    EXPECT_EQ(b->owner(), c.owner) << c.flags;
  }
}

TEST_F(SimBufferTest, WriteThenHardwareReadCopiesTheActiveRangeOnce) {
  auto b = Make(16, nullptr, nullptr, 0);
  b->set_active_range(4, 8);
  // Known hardware bytes, so that bytes outside the range show they stayed.
  ASSERT_EQ(b->ensure_ptr_hw(), 0);
  std::memset(b->ptr_hw(), 'o', 16);
  // write comes before the fill: it allocates the host block and marks the host side newer.
  ASSERT_EQ(b->write(), 0);
  std::memset(b->ptr(), 'h', 16);
  ASSERT_EQ(b->read_hw(), 0);
  EXPECT_EQ(std::string(static_cast<char*>(b->ptr_hw()), 16), "oooohhhhhhhhoooo");
  EXPECT_EQ(b->sync_state(), 0);
  EXPECT_EQ(b->owner(), 2);
  // Nothing pending: a second hardware read copies nothing.
  std::memset(b->ptr(), 'x', 16);
  ASSERT_EQ(b->read_hw(), 0);
  // Byte 4 lies inside the active range, so a second copy would have made it x.
  EXPECT_EQ(static_cast<char*>(b->ptr_hw())[4], 'h');
}

TEST_F(SimBufferTest, DiscardSkipsTheCopy) {
  auto b = Make(8, nullptr, nullptr, 0);
  ASSERT_EQ(b->ensure_ptr_hw(), 0);
  std::memset(b->ptr_hw(), 'o', 8);
  ASSERT_EQ(b->write(), 0);
  std::memset(b->ptr(), 'n', 8);
  // Clears the pending host data, so read_hw finds nothing to copy and the device side keeps its o
  // bytes.
  ASSERT_EQ(b->discard(), 0);
  ASSERT_EQ(b->read_hw(), 0);
  EXPECT_EQ(static_cast<char*>(b->ptr_hw())[0], 'o');
}

TEST_F(SimBufferTest, HardwareWriteThenHostReadCopiesBack) {
  auto b = Make(8, nullptr, nullptr, 0);
  ASSERT_EQ(b->write_hw(), 0);
  std::memcpy(b->ptr_hw(), "devdata", 8);
  ASSERT_EQ(b->read(), 0);
  EXPECT_STREQ(static_cast<char*>(b->ptr()), "devdata");
  EXPECT_EQ(b->sync_state(), 0);
  EXPECT_EQ(b->owner(), 1);
}

TEST_F(SimBufferTest, CurrentSideRules) {
  // Owner 0 without blocks: the hardware block is allocated and marked newer.
  auto b = Make(8, nullptr, nullptr, 0);
  void* current = b->read_current();
  EXPECT_NE(current, nullptr);
  EXPECT_EQ(current, b->ptr_hw());
  EXPECT_EQ(b->sync_state(), 0);
  auto w = Make(8, nullptr, nullptr, 0);
  void* address = w->write_current();
  EXPECT_EQ(address, w->ptr_hw());
  EXPECT_EQ(w->sync_state(), 2);
  EXPECT_EQ(w->owner(), 2);
  // Owner 0 with only a host block: the host side.
  char host[8];
  auto h = Make(8, host, nullptr, 0);
  h->discard();
  EXPECT_EQ(h->read_current(), host);  // owner 1 from the pointer
  // ensure_ptr allocates without choosing an owner, which is how owner 0 with a host block comes
  // about.
  auto h0 = Make(8, nullptr, nullptr, 0);
  ASSERT_EQ(h0->ensure_ptr(), 0);
  EXPECT_EQ(h0->owner(), 0);
  current = h0->write_current();
  EXPECT_EQ(current, h0->ptr());
  EXPECT_EQ(h0->owner(), 1);
  EXPECT_EQ(h0->sync_state(), 1);
  // Owner 2 marks the hardware side newer without copying.
  auto o = Make(8, nullptr, nullptr, 0);
  // On a fresh buffer this makes the hardware side the owner with nothing pending and without a
  // host block.
  ASSERT_EQ(o->read_hw(), 0);
  current = o->read_write_current();
  EXPECT_EQ(current, o->ptr_hw());
  EXPECT_EQ(o->sync_state(), 2);
  EXPECT_EQ(o->ptr(), nullptr);
}

TEST_F(SimBufferTest, ReplaceAndReCreateKeepEachSideItsKind) {
  char a[8], b2[8];
  auto caller = Make(8, a, nullptr, 0x01);
  ASSERT_EQ(caller->replace_ptrs(b2, nullptr), 0);
  EXPECT_EQ(caller->ptr(), b2);
  EXPECT_EQ(caller->sync_state(), 1);
  // A null host pointer would drop the caller's address: refused.
  EXPECT_EQ(caller->replace_ptrs(nullptr, nullptr), -1);
  TakeLines();
  // The hardware side was never the caller's: a caller pointer is refused.
  EXPECT_EQ(caller->replace_ptrs(b2, a), -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  char expected[128];
  std::snprintf(expected, sizeof(expected), "ptr_hw = %p, m_ptr_hw = %p, m_ptr_hw_alloc = %d\n",
                static_cast<void*>(a), nullptr, 0);
  EXPECT_EQ(lines[0].message, expected);

  auto own = Make(8, nullptr, nullptr, 0);
  // write makes the buffer allocate its host block, so replacing that with the caller's memory is
  // refused and ptr_alloc stays 1.
  ASSERT_EQ(own->write(), 0);
  EXPECT_EQ(own->replace_ptrs(a, nullptr), -1);
  EXPECT_EQ(own->ptr_alloc(), 1);
  ASSERT_EQ(own->re_create(8, nullptr, nullptr), 0);
  EXPECT_NE(own->ptr(), nullptr);
  ASSERT_EQ(own->re_create(32, nullptr, nullptr), 0);
  EXPECT_EQ(own->ptr(), nullptr);
  EXPECT_EQ(own->ptr_alloc(), 0);
  EXPECT_EQ(own->active_length(), 32u);
}

TEST_F(SimBufferTest, TransferStateModes) {
  auto a = Make(8, nullptr, nullptr, 0);
  auto b = Make(8, nullptr, nullptr, 0);
  ASSERT_EQ(a->write(), 0);  // pending 1, owner 1
  // Mode 0 copies pending and owner from a to b, mode 1 from b to a.
  ASSERT_EQ(a->transfer_state(b.get(), 0), 0);
  EXPECT_EQ(b->sync_state(), 1);
  EXPECT_EQ(b->owner(), 1);
  ASSERT_EQ(b->write_hw(), 0);  // pending 2, owner 2
  ASSERT_EQ(a->transfer_state(b.get(), 1), 0);
  EXPECT_EQ(a->sync_state(), 2);
  EXPECT_EQ(a->owner(), 2);
  // Mode 2 brings the other buffer completely up to date.
  std::memcpy(b->ptr_hw(), "1234567", 8);
  // With pending 2 and both blocks present, mode 2 must perform the outstanding copy to the host
  // block and clear pending.
  ASSERT_EQ(b->ensure_ptr(), 0);
  ASSERT_EQ(a->transfer_state(b.get(), 2), 0);
  EXPECT_STREQ(static_cast<char*>(b->ptr()), "1234567");
  EXPECT_EQ(b->sync_state(), 0);
  EXPECT_EQ(a->transfer_state(b.get(), 7), 0);
}

// --- handle check ---------------------------------------------------------------

uint32_t GlobalCpuBlocks() { return Usage("global", QVIVS_SDK_MEMORY_TYPE_CPU).blocks; }

TEST_F(ContainerTest, EveryLiveBufferHoldsABlockOfTheGlobalHandle) {
  if (HandleCheckDisabled()) GTEST_SKIP() << "DISABLE_MATRIX_HANDLE_CHECK is set";
  // Counts are compared with this starting value, since other users of the global handle may hold
  // blocks.
  uint32_t before = GlobalCpuBlocks();
  std::unique_ptr<SyncBuffer> a(create_sync_buffer(16, nullptr, nullptr, 0));
  std::unique_ptr<SyncBuffer> b(create_sync_buffer(16, nullptr, nullptr, 0x04));
  EXPECT_NE(a->check_ptr(), nullptr);
  // Neither buffer has been accessed, so the two extra blocks are check blocks, one for each kind
  // of buffer.
  EXPECT_EQ(GlobalCpuBlocks(), before + 2);
  a.reset();
  EXPECT_EQ(GlobalCpuBlocks(), before + 1);
  b.reset();
  EXPECT_EQ(GlobalCpuBlocks(), before);
}

// Runs in its own process with the variable set (ctest AlgBaseFunc.NoHandleCheck).
TEST_F(ContainerTest, DisabledHandleCheckTakesNoBlock) {
  if (!HandleCheckDisabled()) GTEST_SKIP() << "runs with DISABLE_MATRIX_HANDLE_CHECK set";
  uint32_t before = GlobalCpuBlocks();
  std::unique_ptr<SyncBuffer> a(create_sync_buffer(16, nullptr, nullptr, 0));
  EXPECT_EQ(a->check_ptr(), nullptr);
  EXPECT_EQ(GlobalCpuBlocks(), before);
}

// Needs a process in which no buffer has used the global handle yet (ctest
// AlgBaseFunc.GlobalHandleWarningOnce).
TEST_F(ContainerTest, GlobalHandleWarningOncePerProcess) {
  // The warning is given once per process, so an earlier test that used the global handle would
  // have consumed it.
  if (std::getenv("QV_FRESH_PROCESS") == nullptr) GTEST_SKIP() << "needs a fresh process";
  std::unique_ptr<SyncBuffer> a(create_sync_buffer(16, nullptr, nullptr, 0));
  std::unique_ptr<SyncBuffer> b(create_sync_buffer(16, nullptr, nullptr, 0x04));
  EXPECT_TRUE(TakeLines().empty());  // the check block does not warn
  // Accesses to both kinds of buffer follow, yet just one line may appear: the once-only rule is
  // shared by them.
  ASSERT_EQ(a->write(), 0);
  ASSERT_EQ(b->write(), 0);
  ASSERT_EQ(a->read_hw(), 0);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].function, "get_global_mem_handle");
  EXPECT_EQ(lines[0].message, "SyncBuffer is using global mem handle.\n");
}

}  // namespace
