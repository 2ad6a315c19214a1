// Test controls of the stand-in (sim_control.h).
#include "platform_sim/sim_control.h"

#include <sys/mman.h>

#include "platform_sim/mi_ipu.h"
#include "sim_state.h"

namespace platform_sim {
using namespace detail;

// Both state resets run under one hold of the mutex, so another thread taking it sees either the
// old state or the fully reset one.
void reset() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  reset_ipu_locked(s);
  reset_memory_locked(s);
  clear_kit_calls();
}

void fail_next(Call call, int32_t code, int count) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (call == Call::kCount) return;
  // Overwrites the slot for this call, so repeated requests replace each other and do not add up.
  // A code of 0 disarms the slot whatever the count: fail_next(call, 0, 3) stores a count of 0.
  s.inject[static_cast<size_t>(call)] = Injection{code, code == 0 ? 0 : count};
}

void next_alloc_phys_zero() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.next_phys_zero = true;
}

// Resolves the address through find_range_locked, which yields the block and the offset within it,
// so phys may point past a block's start. Gives -1 when no block is found or when dst is null with
// n above 0.
int dev_read(uint64_t phys, void* dst, size_t n) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  uint32_t offset = 0;
  Block* b = find_range_locked(s, phys, n, &offset);
  if (!b || (n && !dst)) return -1;
  device_read(s, *b, offset, dst, n);
  return 0;
}

// Mirrors dev_read, with the same -1 results for a range without a block and for a null src with
// bytes to write.
int dev_write(uint64_t phys, const void* src, size_t n) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  uint32_t offset = 0;
  Block* b = find_range_locked(s, phys, n, &offset);
  if (!b || (n && !src)) return -1;
  device_write(*b, offset, src, n);
  return 0;
}

// Accepts a base that is nonzero, a multiple of 4096 and low enough for the whole window to end at
// or below 2^32. Live blocks block the change, since their addresses were handed out under the old
// base.
bool set_phys_base(uint32_t base) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.blocks.empty() || base == 0 || base % 4096 != 0) return false;
  if (static_cast<uint64_t>(base) + kPhysWindowSize > (uint64_t{1} << 32)) return false;
  // The reservation belongs to the old base, so it is dropped when the base moves. Setting the
  // same base again keeps it.
  if (base != s.phys_base && s.reserved_addr) {
    munmap(s.reserved_addr, s.reserved_size);
    s.reserved_addr = nullptr;
  }
  s.phys_base = base;
  return true;
}

// The mode can change only while no block is alive, so one block does not see two modes in its
// lifetime.
bool set_coherence(Coherence mode) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.blocks.empty()) return false;
  s.coherence = mode;
  return true;
}

Coherence coherence() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.coherence;
}

bool phys_window_reserved() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.reserved_addr != nullptr;
}

size_t live_blocks() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.blocks.size();
}

uint64_t live_bytes() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  uint64_t total = 0;
  for (const auto& entry : s.blocks) total += entry.second->size;
  return total;
}

int sys_init_refs() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.sys_refs;
}

uint64_t leaked_blocks() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.leaked;
}

// Reads an atomic counter, which is why this query works without the mutex the others take.
uint64_t coherence_violations() { return state().violations.load(); }

std::vector<FlushRecord> flush_log() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // The records are copied while the mutex is held, so the caller's vector is unaffected by later
  // flushes or by clear_flush_log.
  return std::vector<FlushRecord>(s.flush_log.begin(), s.flush_log.end());
}

void clear_flush_log() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.flush_log.clear();
}

namespace {
// Looks up phys as an exact key under the mutex and applies f to the block. An address in the
// middle of a block gives the fallback here, unlike in dev_read, which resolves ranges.
template <typename F>
auto with_block(uint64_t phys, F f, decltype(f(std::declval<Block&>())) fallback) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.blocks.find(phys);
  return it == s.blocks.end() ? fallback : f(*it->second);
}
}  // namespace

uint64_t block_flush_count(uint64_t phys) {
  return with_block(
      phys, [](Block& b) { return b.flush_count; }, uint64_t{0});
}

uint64_t block_flush_bytes(uint64_t phys) {
  return with_block(
      phys, [](Block& b) { return b.flush_bytes; }, uint64_t{0});
}

// The result -1 covers two cases: no block at this address, and a block that is not mapped.
int block_cache_flag(uint64_t phys) {
  return with_block(
      phys, [](Block& b) { return b.mapped ? int{b.cache} : -1; }, -1);
}

namespace {
// Runs f with the mutex held and returns its result by value, so nothing handed out refers to the
// state after unlocking. The mutex is not recursive: f must not call another function here that
// locks it.
template <typename F>
auto with_state(F f) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return f(s);
}
}  // namespace

bool ipu_device_open() {
  return with_state([](State& s) { return s.ipu.device; });
}
std::vector<uint32_t> ipu_device_attr() {
  return with_state(
      [](State& s) { return std::vector<uint32_t>(s.ipu.dev_attr, s.ipu.dev_attr + 4); });
}
uint32_t ipu_work_size() {
  return with_state([](State& s) { return s.ipu.dev_attr[0]; });
}
std::string ipu_firmware_path() {
  return with_state([](State& s) { return s.ipu.firmware; });
}
size_t ipu_channel_count() {
  return with_state([](State& s) { return s.ipu.channels.size(); });
}
bool ipu_channel_open(uint32_t chn) {
  return with_state([chn](State& s) { return s.ipu.channels.count(chn) != 0; });
}
// An unknown channel gives an empty vector, while an open one gives three words.
std::vector<uint32_t> ipu_channel_attr(uint32_t chn) {
  return with_state([chn](State& s) {
    auto it = s.ipu.channels.find(chn);
    if (it == s.ipu.channels.end()) return std::vector<uint32_t>();
    return std::vector<uint32_t>(it->second->attr, it->second->attr + 3);
  });
}
uint64_t ipu_invoke_count() {
  return with_state([](State& s) { return s.ipu.invokes; });
}
uint64_t ipu_invoke_time_ns() {
  return with_state([](State& s) { return s.ipu.invoke_ns; });
}
uint32_t ipu_max_concurrent_invokes() {
  return with_state([](State& s) { return s.ipu.max_invokes_inside; });
}
uint64_t ipu_channel_invoke_count(uint32_t chn) {
  // The shared pointer is copied under the state mutex, which is released before the channel's own
  // mutex is taken. The two locks are therefore not nested here, and the copy keeps the channel
  // alive if it is closed in between.
  std::shared_ptr<Channel> ch = with_state([chn](State& s) {
    auto it = s.ipu.channels.find(chn);
    return it == s.ipu.channels.end() ? nullptr : it->second;
  });
  if (!ch) return 0;
  std::lock_guard<std::mutex> lock(ch->mu);
  return ch->invokes;
}
InvokeRecord ipu_last_invoke() {
  return with_state([](State& s) { return s.ipu.last_invoke; });
}
uint64_t ipu_leaked_buffers() {
  return with_state([](State& s) { return s.ipu.leaked_buffers; });
}
void set_invoke_delay_us(uint32_t us) {
  with_state([us](State& s) { return s.ipu.invoke_delay_us = us; });
}
void set_next_channel_id(uint32_t id) {
  // Ids from 0 to 255 are stored as they are; anything larger is stored as -1. So 255 stays 255
  // and 256 becomes -1.
  with_state(
      [id](State& s) { return s.ipu.next_channel_id = id < 256 ? static_cast<int>(id) : -1; });
}
std::string status_file_path() { return MI_IPU_SimStatusFilePath(); }

bool scl_device_open() {
  return with_state([](State& s) { return s.ipu.scl_device; });
}
uint64_t scl_create_count() {
  return with_state([](State& s) { return s.ipu.scl_creates; });
}
std::vector<uint32_t> scl_device_attr() {
  return with_state(
      [](State& s) { return std::vector<uint32_t>(s.ipu.scl_attr, s.ipu.scl_attr + 4); });
}
uint64_t scl_stretch_count() {
  return with_state([](State& s) { return s.ipu.scl_stretches; });
}
StretchRecord scl_last_stretch() {
  return with_state([](State& s) { return s.ipu.scl_last; });
}

}  // namespace platform_sim
