// Internal state of the media-SDK stand-in, shared by its parts. One mutex guards
// the tables; a block's bytes are touched outside it only by the owner of the block.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform_sim/sim_control.h"
#include "sim_model_exec.h"

namespace platform_sim::detail {

// One device-memory block. In coherent mode the device view is the CPU view.
struct Block {
  uint64_t phys = 0;     // address the caller sees (0 for an injected zero address)
  uint32_t size = 0;     // bytes requested
  size_t host_size = 0;  // bytes of each host view (page multiple)
  uint8_t* cpu = nullptr;
  uint8_t* dev = nullptr;
  std::vector<uint8_t> dev_dirty;  // strict mode: device wrote since the last sync
  bool mapped = false;
  uint8_t cache = 0;
  uint64_t flush_count = 0;
  uint64_t flush_bytes = 0;
  bool strict = false;
  bool ipu_owned = false;  // a channel's tensor buffer: MI_SYS calls may only flush it
};

struct Injection {
  int32_t code = 0;
  int count = 0;
};

// One neural-processor channel. Its own mutex serialises invoke, put and destroy,
// so different channels compute at the same time. Lock order: channel, then State.
struct Channel {
  uint32_t id = 0;
  uint32_t attr[3] = {0, 0, 0};
  Model model;
  std::mutex mu;
  bool inputs_out = false, outputs_out = false;  // buffers handed out
  std::vector<Block*> inputs, outputs;
  uint64_t invokes = 0;
  // Reused by invokes (under mu).
  RunScratch scratch;
  std::vector<std::vector<uint8_t>> in_bytes, out_bytes;
};

struct IpuState {
  bool device = false;
  uint32_t dev_attr[4] = {0, 0, 0, 0};
  std::string firmware;
  std::map<uint32_t, std::shared_ptr<Channel>> channels;
  int next_channel_id = -1;
  uint32_t invoke_delay_us = 0;
  uint64_t invokes = 0;
  uint64_t invoke_ns = 0;       // summed time of the invokes that ran
  uint32_t invokes_inside = 0;  // invokes between their start and end right now
  uint32_t max_invokes_inside = 0;
  uint64_t leaked_buffers = 0;
  InvokeRecord last_invoke;
  bool scl_device = false;
  uint32_t scl_attr[4] = {0, 0, 0, 0};
  uint64_t scl_creates = 0;
  uint64_t scl_stretches = 0;
  StretchRecord scl_last;
};

struct State {
  std::mutex mu;
  int sys_refs = 0;
  std::map<uint64_t, std::unique_ptr<Block>> blocks;  // by phys
  uint32_t phys_base = kDefaultPhysBase;
  Coherence coherence = Coherence::kCoherent;
  bool next_phys_zero = false;
  std::array<Injection, static_cast<size_t>(Call::kCount)> inject{};
  uint64_t leaked = 0;
  std::atomic<uint64_t> violations{0};
  std::deque<FlushRecord> flush_log;  // the last kFlushLogCapacity flushes
  void* reserved_addr = nullptr;      // PROT_NONE reservation of the window
  size_t reserved_size = 0;
  IpuState ipu;
  // Set once, then never changed (resets keep it): MI_IPU_SimStatusFilePath
  // hands out its text for the life of the process.
  std::string status_path;
};

State& state();

// Returns the injected code for `call` and uses one injection, or 0. Lock held.
int32_t take_injection(State& s, Call call);

// Allocates a block without the MI_SYS_Init check (the IPU's tensor buffers).
// Lock held. Returns 0 or an MI_SYS code.
int32_t alloc_block_locked(State& s, uint32_t size, Block** out);
// Frees a block by its phys key. Lock held. Returns 0 or an MI_SYS code.
int32_t free_block_locked(State& s, uint64_t phys);

// The live block holding [phys, phys + n), with the offset of phys inside it; null
// when the range leaves every live block. Lock held.
Block* find_range_locked(State& s, uint64_t phys, uint64_t n, uint32_t* offset);

// Device access to a block range (the caller owns the block). Strict mode: reads
// count a violation for bytes the CPU changed without a flush; writes mark bytes.
void device_read(State& s, Block& b, uint32_t offset, void* dst, size_t n);
void device_write(Block& b, uint32_t offset, const void* src, size_t n);

// Frees every block and clears the memory state. Lock held.
void reset_memory_locked(State& s);
// Closes devices and channels and clears their counters. Lock held, before the
// memory reset (the channels' blocks go with it).
void reset_ipu_locked(State& s);
// Rewrites the driver status file. Lock held.
void write_status_locked(State& s);

}  // namespace platform_sim::detail
