/*
 * Keeps a block of memory coherent between the CPU and the hardware, allocating it at first access
 * when the caller supplied none. One kind of buffer has a single block with a host and a physical
 * address and does cache maintenance; the other has two CPU blocks and copies between them. In
 * both, the read and write calls announce an access, and a state number remembers which side is
 * newer, so each call must come before the access it names. They act on the active range only, so
 * that range has to be right beforehand.
 */
#include "algutils/SyncBuffer.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "alg_module_log.h"

namespace {

constexpr const char* kSyncBufferModule = ALG_LOG_BASE_MODULE;
constexpr const char* kSyncBufferFile = "AlgBaseFunc/src/algutils/SyncBuffer";
// The low two bits name the side with the newer content, 0x04 selects the copying kind, 0x08 marks
// a buffer the hardware wrote last, and 0x20 lets normalize_sync_flags settle the side.
constexpr uint32_t kFlagHost = 0x01;
constexpr uint32_t kFlagHw = 0x02;
constexpr uint32_t kFlagSim = 0x04;
constexpr uint32_t kFlagHwWritten = 0x08;
constexpr uint32_t kFlagAuto = 0x20;
constexpr int kMemTypeHw = QVIVS_SDK_MEMORY_TYPE_HW_HOST;
constexpr uint32_t kCheckBlockSize = 8;

#define SYNC_LOG(level, function, ...) \
  ALG_LOG_AT(kSyncBufferModule, level, kSyncBufferFile, function, __VA_ARGS__)

// Read once per process: the answer holds for the life of the process.
bool handle_check_disabled() {
  // Only the variable's presence counts: setting it to 0 disables the check too.
  static const bool disabled = getenv("DISABLE_MATRIX_HANDLE_CHECK") != nullptr;
  return disabled;
}

qvivs_sdk_utils_mem_hdl global_handle() {
  qvivs_sdk_utils_mem_hdl handle = nullptr;
  if (QVIVS_SDK_Utils_Mem_GetGlobalHdl(&handle) != 0) return nullptr;
  return handle;
}

qvivs_sdk_utils_mem_hdl get_global_mem_handle() {
  static std::atomic<bool> warned{false};
  qvivs_sdk_utils_mem_hdl handle = global_handle();
  if (handle == nullptr) {
    SYNC_LOG(ALG_LOG_ERROR, "get_global_mem_handle", "Get global mem handle failed\n");
    return nullptr;
  }
  if (!warned.exchange(true)) {
    SYNC_LOG(ALG_LOG_WARNING, "get_global_mem_handle", "SyncBuffer is using global mem handle.\n");
  }
  return handle;
}

// Hardware addresses are 32-bit physical addresses carried in pointers.
uint32_t phys(const void* ptr_hw, uint32_t offset) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr_hw)) + offset;
}

// Into a new buffer of the source's kind, or into `*target` where it holds
// no memory of its own (emptied to `size`); then the source's state.
template <typename Kind>
int clone_into_kind(SyncBuffer& source, SyncBuffer** target, uint32_t size,
                    qvivs_sdk_utils_mem_hdl handle) {
  // Only the state travels, not the bytes. A target that owns memory is refused before anything
  // changes, because reset_empty would drop its pointers without freeing them.
  if (target == nullptr) return -1;
  if (*target == nullptr) {
    *target = new Kind(size, nullptr, nullptr, 0);
  } else {
    if ((*target)->owns_memory()) return -1;
    (*target)->reset_empty(size, handle);
  }
  return source.transfer_state(*target, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// SyncBuffer

SyncBuffer::SyncBuffer(uint32_t size, void* ptr, void* ptr_hw, uint32_t flags)
    : m_flags(flags), m_size(size), m_ptr(ptr), m_ptr_hw(ptr_hw), m_active_length(size) {
  if (!handle_check_disabled()) {
    // This block is tied to the global handle, whatever handle the data uses. Calling
    // global_handle directly keeps the fallback warning out of the log, and without a global
    // handle no block is allocated.
    qvivs_sdk_utils_mem_hdl global = global_handle();
    if (global != nullptr) m_check_ptr = QVIVS_SDK_Utils_Mem_AllocCpu(global, kCheckBlockSize);
  }
}

SyncBuffer::~SyncBuffer() {
  if (m_check_ptr != nullptr) {
    qvivs_sdk_utils_mem_hdl global = global_handle();
    if (global == nullptr || QVIVS_SDK_Utils_Mem_FreeCpu(global, m_check_ptr) != 0) {
      SYNC_LOG(ALG_LOG_ERROR, "check_free", "m_check_ptr free fail\n");
    }
    m_check_ptr = nullptr;
  }
  m_magic = 0;
}

// The word is read with memcpy, so p needs no alignment, but it must be the address of the
// SyncBuffer part itself and be readable up to the end of m_magic.
bool SyncBuffer::is_buffer(const void* p) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static constexpr size_t kMagicOffset = offsetof(SyncBuffer, m_magic);
#pragma GCC diagnostic pop
  if (p == nullptr) return false;
  uint32_t magic;
  memcpy(&magic, static_cast<const char*>(p) + kMagicOffset, sizeof(magic));
  return magic == kMagic;
}

qvivs_sdk_utils_mem_hdl SyncBuffer::data_handle() const {
  return m_mem_handle != nullptr ? m_mem_handle : get_global_mem_handle();
}

// Forgets both pointers without freeing them, so the caller must first make sure the buffer owns
// no memory. The sync state is left for transfer_state to set.
void SyncBuffer::reset_empty(uint32_t size, qvivs_sdk_utils_mem_hdl handle) {
  m_flags = 0;
  m_size = size;
  m_ptr = nullptr;
  m_ptr_hw = nullptr;
  m_active_start = 0;
  m_active_length = size;
  m_mem_handle = handle;
}

// Without 0x20 the flags pass through untouched. With it, a single pointer decides the side: 0x20
// gives 0x01 for a host pointer alone and 0x02 for a hardware pointer alone. With both, a side bit
// already set decides, host first, so 0x21 becomes 0x01, while plain 0x20 comes back unchanged.
uint32_t normalize_sync_flags(uint32_t flags, const void* ptr, const void* ptr_hw) {
  if ((flags & kFlagAuto) == 0) return flags;
  const uint32_t cleared = flags & ~(kFlagHost | kFlagHw | kFlagAuto);
  if (ptr == nullptr && ptr_hw == nullptr) return cleared;
  if (ptr_hw == nullptr) return cleared | kFlagHost;
  if (ptr == nullptr) return cleared | kFlagHw;
  if (flags & kFlagHost) return cleared | kFlagHost;
  if (flags & kFlagHw) return cleared | kFlagHw;
  return flags;
}

SyncBuffer* create_sync_buffer(uint32_t size, void* ptr, void* ptr_hw, uint32_t flags) {
  flags = normalize_sync_flags(flags, ptr, ptr_hw);
  if (flags & kFlagSim) return new SimSyncBuffer(size, ptr, ptr_hw, flags);
  return new PlatSyncBuffer(size, ptr, ptr_hw, flags);
}

// ---------------------------------------------------------------------------
// PlatSyncBuffer: sync state 0 hardware wrote last, 1 clean, 2 CPU wrote.

PlatSyncBuffer::PlatSyncBuffer(uint32_t size, void* ptr, void* ptr_hw, uint32_t flags)
    : SyncBuffer(size, ptr, ptr_hw, flags) {
  m_sync_state = state_from_flags();
  if (ptr == nullptr && ptr_hw != nullptr) {
    SYNC_LOG(ALG_LOG_ERROR, "PlatSyncBuffer", "ptr = %p, ptr_hw = %p\n", ptr, ptr_hw);
  }
}

PlatSyncBuffer::~PlatSyncBuffer() { free_own(); }

// 0x08 is tested before 0x01, so a buffer flagged 0x09 starts as written by the hardware and the
// first CPU read asks for an invalidate. The flag 0x02 alone gives a clean start.
int PlatSyncBuffer::state_from_flags() const {
  if (m_flags & kFlagHwWritten) return 0;
  if (m_flags & kFlagHost) return 2;
  return 1;
}

// Only a block from check_ptr carries the m_ptr_alloc mark; caller memory is left alone. Clearing
// the pointers lets check_ptr allocate again at the next access.
void PlatSyncBuffer::free_own() {
  if (m_ptr_alloc == 0) return;
  // A failed free cannot be mended here; the buffer forgets the block anyway.
  QVIVS_SDK_Utils_Mem_FreeExt(data_handle(), m_ptr, phys(m_ptr_hw, 0), kMemTypeHw);
  m_ptr = nullptr;
  m_ptr_hw = nullptr;
  m_ptr_alloc = 0;
}

// Allocates only when both addresses are missing, so a buffer built around one caller address
// never gains a block of its own. Size 0 and failed allocations leave the pointers null, which
// ensure_ptr and ensure_ptr_hw turn into -1.
void PlatSyncBuffer::check_ptr() {
  if (m_ptr != nullptr || m_ptr_hw != nullptr || m_size == 0) return;
  qvivs_sdk_utils_mem_hdl handle = data_handle();
  if (handle == nullptr) return;
  qvivs_sdk_utils_mem_alloc_s prm;
  memset(&prm, 0, sizeof(prm));
  prm.size = m_size;
  prm.align = 0;
  prm.cache = 1;
  snprintf(prm.name, sizeof(prm.name), "%s", "PlatSyncBuffer");
  prm.memType = kMemTypeHw;
  if (QVIVS_SDK_Utils_Mem_Alloc(handle, &prm) != 0 || prm.virAddr == nullptr) return;
  m_ptr = prm.virAddr;
  m_ptr_hw = reinterpret_cast<void*>(static_cast<uintptr_t>(prm.phyAddr));
  m_ptr_alloc = 1;
  if (prm.phyAddr == 0) {
    SYNC_LOG(ALG_LOG_ERROR, "check_ptr",
             "alloc type is HOST_HW, but m_ptr_hw is NULL, please check mem_handle create "
             "type.\n");
  }
}

int PlatSyncBuffer::ensure_ptr() {
  check_ptr();
  return m_ptr != nullptr ? 0 : -1;
}

int PlatSyncBuffer::ensure_ptr_hw() {
  check_ptr();
  return m_ptr_hw != nullptr ? 0 : -1;
}

// Cache maintenance over the active range, through the host view: caller
// device memory handed in as a host pointer alone still has CPU cache lines
// that the hardware's writes make stale. The only buffer with nothing to
// keep coherent is one without a host view (a hardware address alone): no
// CPU cache line of it exists through this buffer.
int PlatSyncBuffer::cache_op(int op, const char* function, const char* message) {
  if (m_active_length == 0 || m_ptr == nullptr) return 0;
  // Both addresses move by the same start: an active start of 64 in a block at physical 0x1000
  // gives 0x1040.
  const uint32_t phys_start = m_ptr_hw != nullptr ? phys(m_ptr_hw, m_active_start) : 0;
  int ret = QVIVS_SDK_Utils_Mem_CacheOpExt(data_handle(), m_active_length,
                                           static_cast<char*>(m_ptr) + m_active_start, phys_start,
                                           op, kMemTypeHw);
  if (ret != 0) {
    SYNC_LOG(ALG_LOG_ERROR, function, "%s", message);
    return ret < 0 ? ret : -1;
  }
  return 0;
}

static const char kInvalidateFail[] =
    "SDK_Utils_Mem_CacheOpExt operate QVIVS_SDK_MEMORY_CACHE_OP_INVALIDATE_ONLY fail\n";
static const char kCacheOpFail[] = "SDK_Utils_Mem_CacheOpExt operate fail\n";

int PlatSyncBuffer::read() {
  // A failed allocation, or a buffer with only a hardware address, has no
  // host view to read.
  if (ensure_ptr() != 0) {
    SYNC_LOG(ALG_LOG_ERROR, "read", "ptr is NULL with ptr_hw=%p\n", m_ptr_hw);
    return -1;
  }
  // Only state 0 can have stale lines. State 2 must stay as it is, or the next read_hw would skip
  // the flush of the CPU's writes.
  if (m_sync_state != 0) return 0;
  int ret = cache_op(QVIVS_SDK_MEMORY_CACHE_OP_INVALIDATE_ONLY, "read", kInvalidateFail);
  if (ret != 0) return ret;
  m_sync_state = 1;
  return 0;
}

int PlatSyncBuffer::write() {
  if (ensure_ptr() != 0) {
    SYNC_LOG(ALG_LOG_ERROR, "write", "ptr is NULL with ptr_hw=%p\n", m_ptr_hw);
    return -1;
  }
  // The invalidate comes before the CPU writes: done later it would throw away the new bytes, and
  // left out it would let a partial write share a line with stale neighbours.
  if (m_sync_state == 0) {
    int ret = cache_op(QVIVS_SDK_MEMORY_CACHE_OP_INVALIDATE_ONLY, "write", kInvalidateFail);
    if (ret != 0) return ret;
  }
  // Reached only once the cache operation has succeeded, so a failed call can be repeated from the
  // same state.
  m_sync_state = 2;
  return 0;
}

// Caller memory on the host side alone cannot be handed to the hardware.
int PlatSyncBuffer::ensure_hw_address(const char* function) {
  if (m_ptr_hw == nullptr && m_ptr == nullptr) ensure_ptr_hw();
  if (m_ptr_hw == nullptr) {
    SYNC_LOG(ALG_LOG_ERROR, function, "ptr_hw is NULL with ptr=%p\n", m_ptr);
    return -1;
  }
  return 0;
}

int PlatSyncBuffer::read_hw() {
  if (ensure_hw_address("read_hw") != 0) return -1;
  if (m_sync_state != 2) return 0;
  int ret = cache_op(QVIVS_SDK_MEMORY_CACHE_OP_FLUSH, "read_hw", kCacheOpFail);
  if (ret != 0) return ret;
  m_sync_state = 1;
  return 0;
}

int PlatSyncBuffer::write_hw() {
  if (ensure_hw_address("write_hw") != 0) return -1;
  // State 0 means no CPU access has succeeded since the last hardware write, so no line needs
  // dropping. Otherwise lines are dropped in advance, so that a dirty one cannot be written back
  // over the hardware's output. Nothing is flushed here: CPU data the hardware still needs must go
  // through read_hw first.
  if (m_sync_state == 0) return 0;
  int ret = cache_op(QVIVS_SDK_MEMORY_CACHE_OP_INVALIDATE_ONLY, "write_hw", kCacheOpFail);
  if (ret != 0) return ret;
  m_sync_state = 0;
  return 0;
}

void* PlatSyncBuffer::read_current() {
  read();
  return m_ptr;
}

void* PlatSyncBuffer::write_current() {
  write();
  return m_ptr;
}

// The size and active range stay as they were, so the new block must cover them. A buffer holding
// its own allocation is refused, since overwriting the pointers would leak the block.
int PlatSyncBuffer::replace_ptrs(void* ptr, void* ptr_hw) {
  if (ptr == nullptr || m_ptr_alloc != 0) {
    SYNC_LOG(ALG_LOG_ERROR, "replace_ptrs", "ptr = %p, ptr_hw = %p\n", ptr, ptr_hw);
    return -1;
  }
  m_ptr = ptr;
  m_ptr_hw = ptr_hw;
  m_sync_state = state_from_flags();
  return 0;
}

// New pointers must follow the pattern of the old ones: both for both, host alone for host alone,
// none for an empty or self-allocated buffer. An owned block is kept when the size is unchanged,
// so recreating 4096 bytes as 4096 reuses it, while 8192 frees it.
int PlatSyncBuffer::re_create(uint32_t size, void* ptr, void* ptr_hw) {
  bool allowed;
  if (ptr != nullptr && ptr_hw != nullptr) {
    allowed = m_ptr != nullptr && m_ptr_hw != nullptr && m_ptr_alloc == 0;
  } else if (ptr != nullptr) {
    allowed = m_ptr != nullptr && m_ptr_hw == nullptr && m_ptr_alloc == 0;
  } else if (ptr_hw != nullptr) {
    allowed = false;
  } else {
    allowed = (m_ptr == nullptr && m_ptr_hw == nullptr) || m_ptr_alloc == 1;
  }
  if (!allowed) {
    SYNC_LOG(ALG_LOG_ERROR, "re_create",
             "ptr = %p, ptr_hw = %p, m_ptr = %p, m_ptr_hw = %p, m_ptr_alloc = %d\n", ptr, ptr_hw,
             m_ptr, m_ptr_hw, m_ptr_alloc);
    return -1;
  }
  if (ptr != nullptr) {
    m_ptr = ptr;
    m_ptr_hw = ptr_hw;
  } else if (size != m_size) {
    free_own();  // the next access allocates the new size
  }
  m_size = size;
  m_sync_state = state_from_flags();
  set_active_range(0, size);
  return 0;
}

int PlatSyncBuffer::clone_into(SyncBuffer** target, uint32_t size) {
  return clone_into_kind<PlatSyncBuffer>(*this, target, size, m_mem_handle);
}

int PlatSyncBuffer::transfer_state(SyncBuffer* other, int mode) {
  if (other == nullptr) return -1;
  if (mode == 0) {
    state_of(other) = m_sync_state;
  } else {
    m_sync_state = state_of(other);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// SimSyncBuffer: sync state is the pending copy (0 none, 1 host newer, 2
// hardware newer); owner is the side accessed last (0 none, 1 host, 2 hw).

SimSyncBuffer::SimSyncBuffer(uint32_t size, void* ptr, void* ptr_hw, uint32_t flags)
    : SyncBuffer(size, ptr, ptr_hw, flags) {
  states_from_flags(ptr, ptr_hw);
}

SimSyncBuffer::~SimSyncBuffer() {
  free_block(&m_ptr, &m_ptr_alloc, "~SimSyncBuffer", "m_ptr free fail\n");
  free_block(&m_ptr_hw, &m_ptr_hw_alloc, "~SimSyncBuffer", "m_ptr_hw free fail\n");
}

void SimSyncBuffer::free_block(void** block, int* mark, const char* function, const char* message) {
  if (*mark == 0) return;
  if (QVIVS_SDK_Utils_Mem_FreeCpu(data_handle(), *block) != 0) {
    SYNC_LOG(ALG_LOG_ERROR, function, "%s", message);
  }
  // Never go on with a block of the old size, freed or not.
  *block = nullptr;
  *mark = 0;
}

// The host flag wins when both side flags are set. Without either, nothing is pending and the
// owner is taken from the pointers, host first.
void SimSyncBuffer::states_from_flags(const void* ptr, const void* ptr_hw) {
  if (m_flags & kFlagHost) {
    m_sync_state = 1;
    m_owner = 1;
  } else if (m_flags & kFlagHw) {
    m_sync_state = 2;
    m_owner = 2;
  } else {
    m_sync_state = 0;
    m_owner = ptr != nullptr ? 1 : (ptr_hw != nullptr ? 2 : 0);
  }
}

int SimSyncBuffer::ensure_ptr() {
  if (m_ptr == nullptr) {
    void* block = QVIVS_SDK_Utils_Mem_AllocCpu(data_handle(), m_size);
    if (block == nullptr) return -1;
    m_ptr = block;
    m_ptr_alloc = 1;
  }
  return 0;
}

int SimSyncBuffer::ensure_ptr_hw() {
  if (m_ptr_hw == nullptr) {
    void* block = QVIVS_SDK_Utils_Mem_AllocCpu(data_handle(), m_size);
    if (block == nullptr) return -1;
    m_ptr_hw = block;
    m_ptr_hw_alloc = 1;
  }
  return 0;
}

void SimSyncBuffer::copy_active(void* dst, const void* src) const {
  if (m_active_length == 0) return;
  memcpy(static_cast<char*>(dst) + m_active_start, static_cast<const char*>(src) + m_active_start,
         m_active_length);
}

// Hands the buffer to one side (1 host, 2 hardware): its block exists, the
// other side's newer content is copied over, and the side owns the buffer.
// After a read both sides hold the same; after a write this side is newer.
int SimSyncBuffer::take_side(int side, bool for_write) {
  // For example, write() leaves state 1 and owner 1; a following read_hw() copies the active range
  // across and leaves state 0 and owner 2, so a read() after it copies nothing. The copy also
  // precedes a write, since the writer may touch only part of the range.
  const bool host = side == 1;
  if ((host ? ensure_ptr() : ensure_ptr_hw()) != 0) return -1;
  void* to = host ? m_ptr : m_ptr_hw;
  const void* from = host ? m_ptr_hw : m_ptr;
  if (m_sync_state == (host ? 2 : 1) && from != nullptr) {
    copy_active(to, from);
    m_sync_state = 0;
  }
  if (for_write) m_sync_state = side;
  m_owner = side;
  return 0;
}

int SimSyncBuffer::read() { return take_side(1, false); }

int SimSyncBuffer::write() { return take_side(1, true); }

int SimSyncBuffer::read_hw() { return take_side(2, false); }

int SimSyncBuffer::write_hw() { return take_side(2, true); }

// Drops a pending copy without doing it: each side keeps its own bytes, and the next access sees
// them as they are.
int SimSyncBuffer::discard() {
  m_sync_state = 0;
  return 0;
}

// The owner's block is taken as current, so no copy is made and the state does not change. Without
// an owner an existing block is used, hardware first; a hardware block is allocated only when
// there is neither.
void* SimSyncBuffer::read_current() {
  if (m_owner == 2) return ensure_ptr_hw() == 0 ? m_ptr_hw : nullptr;
  if (m_owner == 1) return ensure_ptr() == 0 ? m_ptr : nullptr;
  if (m_ptr_hw != nullptr) return m_ptr_hw;
  if (m_ptr != nullptr) return m_ptr;
  return ensure_ptr_hw() == 0 ? m_ptr_hw : nullptr;
}

void* SimSyncBuffer::write_current() {
  if (m_owner == 1 || m_owner == 2) {
    void* address = read_current();
    // State and owner use the same numbers, 1 for host and 2 for hardware, so the owner can be
    // stored as the newer side.
    if (address != nullptr) m_sync_state = m_owner;
    return address;
  }
  if (m_ptr_hw == nullptr && m_ptr != nullptr) {
    m_sync_state = m_owner = 1;
    return m_ptr;
  }
  if (ensure_ptr_hw() != 0) return nullptr;
  m_sync_state = m_owner = 2;
  return m_ptr_hw;
}

// Each side is judged alone: a new pointer may replace only a caller's pointer, and null is
// accepted only where the side is empty or self-allocated. With a caller's host pointer and no
// hardware block, (p, null) passes, while (null, null) and (p, q) fail. This keeps store_ptrs from
// overwriting an owned block.
int SimSyncBuffer::check_ptrs(const char* function, void* ptr, void* ptr_hw) const {
  bool host_ok = ptr != nullptr ? (m_ptr != nullptr && m_ptr_alloc == 0)
                                : (m_ptr == nullptr || m_ptr_alloc != 0);
  if (!host_ok) {
    SYNC_LOG(ALG_LOG_ERROR, function, "ptr = %p, m_ptr = %p, m_ptr_alloc = %d\n", ptr, m_ptr,
             m_ptr_alloc);
    return -1;
  }
  bool hw_ok = ptr_hw != nullptr ? (m_ptr_hw != nullptr && m_ptr_hw_alloc == 0)
                                 : (m_ptr_hw == nullptr || m_ptr_hw_alloc != 0);
  if (!hw_ok) {
    SYNC_LOG(ALG_LOG_ERROR, function, "ptr_hw = %p, m_ptr_hw = %p, m_ptr_hw_alloc = %d\n", ptr_hw,
             m_ptr_hw, m_ptr_hw_alloc);
    return -1;
  }
  return 0;
}

void SimSyncBuffer::store_ptrs(void* ptr, void* ptr_hw) {
  if (ptr != nullptr) m_ptr = ptr;
  if (ptr_hw != nullptr) m_ptr_hw = ptr_hw;
  states_from_flags(ptr, ptr_hw);
}

int SimSyncBuffer::replace_ptrs(void* ptr, void* ptr_hw) {
  if (check_ptrs("replace_ptrs", ptr, ptr_hw) != 0) return -1;
  store_ptrs(ptr, ptr_hw);
  return 0;
}

int SimSyncBuffer::re_create(uint32_t size, void* ptr, void* ptr_hw) {
  if (check_ptrs("re_create", ptr, ptr_hw) != 0) return -1;
  // Owned blocks go only when the size changes, and the next access allocates the new size.
  // free_block skips caller pointers, which store_ptrs then replaces.
  if (size != m_size) {
    free_block(&m_ptr, &m_ptr_alloc, "re_create", "m_ptr free fail\n");
    free_block(&m_ptr_hw, &m_ptr_hw_alloc, "re_create", "m_ptr_hw free fail\n");
    m_size = size;
  }
  store_ptrs(ptr, ptr_hw);
  set_active_range(0, size);
  return 0;
}

int SimSyncBuffer::clone_into(SyncBuffer** target, uint32_t size) {
  return clone_into_kind<SimSyncBuffer>(*this, target, size, m_mem_handle);
}

// Mode 0 pushes state and owner, mode 1 pulls them, and mode 2 leaves this buffer alone and brings
// the other one's two blocks level over their whole size, not just the active range. When the
// other buffer is not a SimSyncBuffer, only the state number passes and mode 2 does nothing.
int SimSyncBuffer::transfer_state(SyncBuffer* other, int mode) {
  if (other == nullptr) return -1;
  auto* sim = dynamic_cast<SimSyncBuffer*>(other);
  if (mode == 0) {
    state_of(other) = m_sync_state;
    if (sim != nullptr) sim->m_owner = m_owner;
  } else if (mode == 1) {
    m_sync_state = state_of(other);
    if (sim != nullptr) m_owner = sim->m_owner;
  } else if (mode == 2 && sim != nullptr && sim->m_ptr != nullptr && sim->m_ptr_hw != nullptr) {
    if (sim->m_sync_state == 1) memcpy(sim->m_ptr_hw, sim->m_ptr, sim->m_size);
    if (sim->m_sync_state == 2) memcpy(sim->m_ptr, sim->m_ptr_hw, sim->m_size);
    sim->m_sync_state = 0;
  }
  return 0;
}
