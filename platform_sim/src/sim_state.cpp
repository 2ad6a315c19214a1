/*
 * Simulates device memory: each block is an anonymous host mapping filed in the state's map under
 * a made-up physical address. Allocation picks an address, maps the memory and files the block;
 * later accesses look the address up to get the block and an offset into it. In strict mode the
 * CPU and device views are separate mappings, so a missing sync shows up as differing bytes;
 * otherwise both pointers share one mapping. The functions ending in _locked take no lock
 * themselves and rely on the caller holding the state's mutex.
 */
#include "sim_state.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "platform_sim/mi_sys.h"

namespace platform_sim::detail {
namespace {

constexpr uint64_t kPage = 4096;

uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// `bytes` (a page multiple) followed by one inaccessible page, so that an
// access past a block's last page faults at once instead of reaching the
// next mapping.
uint8_t* map_host(size_t bytes) {
  void* p =
      mmap(nullptr, bytes + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  uint8_t* base = static_cast<uint8_t*>(p);
  if (mprotect(base + bytes, kPage, PROT_NONE) != 0) {
    munmap(p, bytes + kPage);
    return nullptr;
  }
  return base;
}

// The length must include the guard page that map_host added. In coherent mode both pointers name
// one mapping, so it is unmapped only once.
void release_host(Block& b) {
  if (b.cpu) munmap(b.cpu, b.host_size + kPage);
  if (b.dev && b.dev != b.cpu) munmap(b.dev, b.host_size + kPage);
  b.cpu = b.dev = nullptr;
}

// Keeps the fake physical window inaccessible, so a physical address used as a
// pointer faults at once instead of hitting unrelated memory.
void reserve_window_locked(State& s) {
  // A failed reservation leaves this null, so allocation goes on without it and the next one tries
  // again.
  if (s.reserved_addr) return;
#ifdef MAP_FIXED_NOREPLACE
  void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(s.phys_base));
  void* got = mmap(want, kPhysWindowSize, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED) return;
  if (got != want) {  // an old kernel treats the flag as a hint
    munmap(got, kPhysWindowSize);
    return;
  }
  s.reserved_addr = got;
  s.reserved_size = kPhysWindowSize;
#else
  (void)s;
#endif
}

// Lowest 4096-aligned gap of `bytes` in the window, or 0 when none.
uint64_t find_gap_locked(const State& s, uint64_t bytes) {
  uint64_t cursor = s.phys_base;
  const uint64_t end = static_cast<uint64_t>(s.phys_base) + kPhysWindowSize;
  for (const auto& [phys, block] : s.blocks) {
    if (phys < cursor) continue;  // the zero-address block sits outside the window
    // With a 5000-byte block at the base, the cursor moves to base + 8192; if the next block
    // starts at base + 12288, the 4096-byte gap is too small for 8192 bytes and the search goes on
    // behind that block.
    if (phys - cursor >= bytes) break;
    cursor = round_up(phys + block->size, kPage);
  }
  return cursor + bytes <= end ? cursor : 0;
}

}  // namespace

State& state() {
  static State* s = new State();  // outlives every exit-time user
  return *s;
}

int32_t take_injection(State& s, Call call) {
  Injection& inj = s.inject[static_cast<size_t>(call)];
  if (inj.count <= 0) return 0;
  --inj.count;
  return inj.code;
}

int32_t alloc_block_locked(State& s, uint32_t size, Block** out) {
  reserve_window_locked(s);
  const uint64_t span = round_up(size, kPage);
  const bool zero = s.next_phys_zero;
  uint64_t phys = 0;
  if (zero) {
    // The map is keyed by address, so only one zero-address block can live at a time.
    if (s.blocks.count(0)) return MI_SIM_ERR(MI_MODULE_ID_SYS, MI_ERRNO_EXIST);
  } else {
    phys = find_gap_locked(s, span);
    if (phys == 0) return MI_SIM_ERR(MI_MODULE_ID_SYS, MI_ERRNO_NO_MEM);
  }
  auto block = std::make_unique<Block>();
  block->phys = phys;
  block->size = size;
  block->host_size = static_cast<size_t>(span);
  block->strict = s.coherence == Coherence::kStrict;
  block->cpu = map_host(block->host_size);
  if (!block->cpu) return MI_SIM_ERR(MI_MODULE_ID_SYS, MI_ERRNO_NO_MEM);
  if (block->strict) {
    block->dev = map_host(block->host_size);
    if (!block->dev) {
      release_host(*block);
      return MI_SIM_ERR(MI_MODULE_ID_SYS, MI_ERRNO_NO_MEM);
    }
    block->dev_dirty.assign(size, 0);
  } else {
    block->dev = block->cpu;
  }
  // Cleared only on success, so a failed allocation leaves the request pending for the next one.
  s.next_phys_zero = false;
  *out = block.get();
  s.blocks.emplace(phys, std::move(block));
  return 0;
}

int32_t free_block_locked(State& s, uint64_t phys) {
  auto it = s.blocks.find(phys);
  if (it == s.blocks.end()) return MI_SIM_ERR(MI_MODULE_ID_SYS, MI_ERRNO_UNEXIST);
  release_host(*it->second);
  s.blocks.erase(it);
  return 0;
}

Block* find_range_locked(State& s, uint64_t phys, uint64_t n, uint32_t* offset) {
  // Steps back from the first block above phys to the last one starting at or below it, the only
  // candidate.
  auto it = s.blocks.upper_bound(phys);
  if (it == s.blocks.begin()) return nullptr;
  --it;
  Block& b = *it->second;
  const uint64_t off = phys - b.phys;
  // Subtracting instead of adding avoids overflow for a huge n. For size 100 and offset 90, n = 10
  // fits and n = 11 does not.
  if (off > b.size || n > b.size - off) return nullptr;
  if (offset) *offset = static_cast<uint32_t>(off);
  return &b;
}

void device_read(State& s, Block& b, uint32_t offset, void* dst, size_t n) {
  if (b.strict) {
    bool stale = false;
    for (size_t i = 0; i < n && !stale; ++i) {
      const size_t k = offset + i;
      // Bytes the device wrote itself may differ from the CPU view. The scan stops at the first
      // stale byte, so one read adds at most one violation.
      stale = !b.dev_dirty[k] && b.dev[k] != b.cpu[k];
    }
    if (stale) s.violations.fetch_add(1, std::memory_order_relaxed);
  }
  std::memcpy(dst, b.dev + offset, n);
}

void device_write(Block& b, uint32_t offset, const void* src, size_t n) {
  std::memcpy(b.dev + offset, src, n);
  if (b.strict) std::memset(b.dev_dirty.data() + offset, 1, n);
}

void reset_memory_locked(State& s) {
  // Block has no destructor that unmaps, so the views must be released before the map is cleared.
  for (auto& entry : s.blocks) release_host(*entry.second);
  s.blocks.clear();
  s.sys_refs = 0;
  s.next_phys_zero = false;
  s.leaked = 0;
  s.violations = 0;
  s.flush_log.clear();
  s.coherence = Coherence::kCoherent;
  if (s.phys_base != kDefaultPhysBase && s.reserved_addr) {
    munmap(s.reserved_addr, s.reserved_size);
    s.reserved_addr = nullptr;
  }
  s.phys_base = kDefaultPhysBase;
  for (auto& inj : s.inject) inj = Injection{};
}

}  // namespace platform_sim::detail
