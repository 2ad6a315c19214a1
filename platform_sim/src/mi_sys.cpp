// MI_SYS part of the stand-in: device memory.
#include "platform_sim/mi_sys.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "sim_state.h"

using platform_sim::Call;
using namespace platform_sim::detail;

namespace {

// Keeps simulated device memory: blocks are allocated, mapped to a host pointer, flushed between
// the CPU and device views, unmapped and freed. Init and Exit count references, and allocation
// needs at least one. Blocks are looked up by physical address in the shared State, or by host
// pointer once mapped. The entry points take the State mutex, and helpers ending in _locked expect
// it held.
constexpr int32_t sys_err(uint32_t err_no) { return MI_SIM_ERR(MI_MODULE_ID_SYS, err_no); }

// Finds a mapping by its exact start and full size, so part of a mapping does not match. Blocks
// owned by the neural processor are passed over and cannot be unmapped through this module.
Block* find_mapping_locked(State& s, const void* host, uint32_t size) {
  for (auto& entry : s.blocks) {
    Block& b = *entry.second;
    if (b.mapped && !b.ipu_owned && b.cpu == host && b.size == size) return &b;
  }
  return nullptr;
}

// Accepts any range inside one mapped block and returns its offset there. Ownership is not tested,
// unlike in find_mapping_locked.
Block* find_mapped_range_locked(State& s, const void* host, uint32_t size, uint32_t* offset) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(host);
  for (auto& entry : s.blocks) {
    Block& b = *entry.second;
    const uintptr_t base = reinterpret_cast<uintptr_t>(b.cpu);
    // A range starting at a block's end belongs to the block mapped there.
    if (!b.mapped || start < base || start - base >= b.size) continue;
    // Subtracting instead of adding host + size avoids overflow. In a 4096-byte block at offset
    // 4000, 96 bytes fit and 97 are refused. The start already lies in this block, so searching on
    // is pointless.
    if (size > b.size - (start - base)) return nullptr;
    *offset = static_cast<uint32_t>(start - base);
    return &b;
  }
  return nullptr;
}

// Reconciles the two views of a strict block over a range: device writes flow
// back to the CPU view, everything else flows to the device view.
void sync_views(Block& b, uint32_t offset, uint32_t size) {
  // Blocks that are not strict are left as they are.
  if (!b.strict) return;
  for (uint32_t i = offset; i < offset + size; ++i) {
    // The choice is made byte by byte, so one flush can move data both ways. Where the device
    // wrote a byte, its value wins over a CPU write to the same byte.
    if (b.dev_dirty[i]) {
      b.cpu[i] = b.dev[i];
      b.dev_dirty[i] = 0;
    } else {
      b.dev[i] = b.cpu[i];
    }
  }
}

}  // namespace

extern "C" {

int32_t MI_SYS_Init(uint16_t soc_id) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (int32_t code = take_injection(s, Call::kSysInit)) return code;
  if (soc_id != 0) return sys_err(MI_ERRNO_INVALID_PARAM);
  // Every successful Init needs its own Exit; only the last one runs the leak check.
  ++s.sys_refs;
  return 0;
}

int32_t MI_SYS_Exit(uint16_t soc_id) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (int32_t code = take_injection(s, Call::kSysExit)) return code;
  if (soc_id != 0) return sys_err(MI_ERRNO_INVALID_PARAM);
  if (s.sys_refs == 0) return sys_err(MI_ERRNO_NOT_READY);
  if (--s.sys_refs > 0) return 0;
  // Tensor buffers belong to the neural processor's channels, not to this module.
  uint64_t blocks = 0;
  uint64_t bytes = 0;
  for (const auto& entry : s.blocks) {
    if (entry.second->ipu_owned) continue;
    ++blocks;
    bytes += entry.second->size;
  }
  if (blocks) {
    // Leaked blocks are counted and reported but not released, so they stay in the map.
    s.leaked += blocks;
    std::fprintf(stderr,
                 "platform_sim: MI_SYS_Exit: %" PRIu64 " block(s) of %" PRIu64 " bytes leaked\n",
                 blocks, bytes);
  }
  return 0;
}

int32_t MI_SYS_MMA_Alloc(uint16_t soc_id, const char* heap_name, uint32_t size, uint64_t* phys) {
  (void)heap_name;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (int32_t code = take_injection(s, Call::kMmaAlloc)) return code;
  if (soc_id != 0 || size == 0) return sys_err(MI_ERRNO_INVALID_PARAM);
  if (!phys) return sys_err(MI_ERRNO_NULL_PTR);
  if (s.sys_refs == 0) return sys_err(MI_ERRNO_NOT_READY);
  Block* block = nullptr;
  // An allocation failure is passed on as it is, and *phys is written only on success.
  if (int32_t code = alloc_block_locked(s, size, &block)) return code;
  *phys = block->phys;
  return 0;
}

int32_t MI_SYS_MMA_Free(uint16_t soc_id, uint64_t phys) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (int32_t code = take_injection(s, Call::kMmaFree)) return code;
  if (soc_id != 0) return sys_err(MI_ERRNO_INVALID_PARAM);
  // Blocks are keyed by start address, so an address inside a block finds nothing here and is left
  // to free_block_locked to answer.
  auto it = s.blocks.find(phys);
  if (it != s.blocks.end() && it->second->ipu_owned) return sys_err(MI_ERRNO_BUSY);
  return free_block_locked(s, phys);
}

int32_t MI_SYS_Mmap(uint64_t phys, uint32_t size, void** host, uint8_t cache) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (int32_t code = take_injection(s, Call::kMmap)) return code;
  if (!host) return sys_err(MI_ERRNO_NULL_PTR);
  auto it = s.blocks.find(phys);
  if (it == s.blocks.end()) return sys_err(MI_ERRNO_UNEXIST);
  Block& b = *it->second;
  // A block is mapped whole or not at all.
  if (b.size != size) return sys_err(MI_ERRNO_INVALID_PARAM);
  // Only one mapping may exist at a time; Munmap must come before the next Mmap.
  if (b.mapped || b.ipu_owned) return sys_err(MI_ERRNO_BUSY);
  b.mapped = true;
  b.cache = cache;
  *host = b.cpu;
  return 0;
}

int32_t MI_SYS_Munmap(void* host, uint32_t size) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (int32_t code = take_injection(s, Call::kMunmap)) return code;
  if (!host) return sys_err(MI_ERRNO_NULL_PTR);
  Block* b = find_mapping_locked(s, host, size);
  if (!b) return sys_err(MI_ERRNO_UNEXIST);
  // Ends the mapping only. The block and its contents live on until MI_SYS_MMA_Free.
  b->mapped = false;
  return 0;
}

int32_t MI_SYS_FlushInvCache(void* host, uint32_t size) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (int32_t code = take_injection(s, Call::kFlushInvCache)) return code;
  if (!host) return sys_err(MI_ERRNO_NULL_PTR);
  uint32_t offset = 0;
  // The range may be part of a mapping but must not cross its end. A size of 0 passes: it moves no
  // bytes, yet is counted and logged.
  Block* b = find_mapped_range_locked(s, host, size, &offset);
  if (!b) return sys_err(MI_ERRNO_INVALID_PARAM);
  sync_views(*b, offset, size);
  ++b->flush_count;
  b->flush_bytes += size;
  // Bounded, so long runs on the stand-in stay flat.
  if (s.flush_log.size() >= platform_sim::kFlushLogCapacity) s.flush_log.pop_front();
  // Logs the physical start and the offset rather than the host pointer.
  s.flush_log.push_back({b->phys, offset, size});
  return 0;
}

}  // extern "C"
