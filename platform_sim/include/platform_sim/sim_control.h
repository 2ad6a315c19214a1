// Test-only controls of the media-SDK stand-in: reset, fault injection, device
// access to physical memory, coherence mode and counters. Product code never
// includes this header. All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform_sim {

// The stand-in's calls, for fault injection.
enum class Call {
  kSysInit,
  kSysExit,
  kMmaAlloc,
  kMmaFree,
  kMmap,
  kMunmap,
  kFlushInvCache,
  kIpuCreateDevice,
  kIpuDestroyDevice,
  kIpuGetOfflineModeStaticInfo,
  kIpuCreateChn,
  kIpuDestroyChn,
  kIpuGetInOutTensorDesc,
  kIpuGetInputTensors,
  kIpuGetOutputTensors,
  kIpuPutInputTensors,
  kIpuPutOutputTensors,
  kIpuInvoke,
  kSclCreateDevice,
  kSclDestroyDevice,
  kSclStretchBuf,
  kCount
};

// coherent: host and device share one memory. strict: each block has a CPU view
// and a device view that only MI_SYS_FlushInvCache reconciles.
enum class Coherence { kCoherent, kStrict };

// Back to the state of a fresh process: frees every block, closes devices and
// channels, clears counters, injections, settings (base, coherence, delays) and
// the kit call log.
void reset();

// The next `count` calls of `call` fail with `code` (non-zero) and do nothing else.
void fail_next(Call call, int32_t code, int count = 1);

// The next MI_SYS_MMA_Alloc succeeds but reports physical address 0. That block
// can still be mapped and freed by address 0.
void next_alloc_phys_zero();

// Reads or writes [phys, phys + n) as the device does: in strict mode from and to
// the device view (a read of bytes the CPU changed without a flush counts one
// coherence violation). 0 on success, -1 when the range leaves a live block.
int dev_read(uint64_t phys, void* dst, size_t n);
int dev_write(uint64_t phys, const void* src, size_t n);

// Start of the fake physical window (4096-aligned). Only while no block lives;
// false otherwise or for a base whose window would leave 32 bits.
bool set_phys_base(uint32_t base);
constexpr uint32_t kDefaultPhysBase = 0x20000000u;
constexpr uint32_t kPhysWindowSize = 0x10000000u;  // 256 MiB

// Only while no block lives; false otherwise.
bool set_coherence(Coherence mode);
Coherence coherence();

// Whether the fake physical window is reserved inaccessible in this process, so
// that dereferencing a physical address faults (best effort: a sanitizer or an
// occupied range can prevent it).
bool phys_window_reserved();

size_t live_blocks();
uint64_t live_bytes();
int sys_init_refs();
// Blocks found alive by the last MI_SYS_Exit that closed the module (cumulative).
uint64_t leaked_blocks();
uint64_t coherence_violations();

// One successful MI_SYS_FlushInvCache: the block's physical start, the offset of
// the range inside it and its size.
struct FlushRecord {
  uint64_t block_phys;
  uint32_t offset;
  uint32_t size;
};
// The log keeps the last kFlushLogCapacity flushes, oldest first; older ones
// are dropped, so long demo and soak runs stay flat (the per-block counters
// below count every flush).
constexpr size_t kFlushLogCapacity = 4096;
std::vector<FlushRecord> flush_log();
void clear_flush_log();
// Flushes and flushed bytes of a live block since its allocation (0 when unknown).
uint64_t block_flush_count(uint64_t phys);
uint64_t block_flush_bytes(uint64_t phys);
// Cache flag the block was last mapped with (-1 when not mapped or unknown).
int block_cache_flag(uint64_t phys);

// --- neural processor ---------------------------------------------------------
bool ipu_device_open();
// Attributes and firmware path of the last MI_IPU_CreateDevice that succeeded.
std::vector<uint32_t> ipu_device_attr();
uint32_t ipu_work_size();
std::string ipu_firmware_path();
size_t ipu_channel_count();
bool ipu_channel_open(uint32_t chn);
std::vector<uint32_t> ipu_channel_attr(uint32_t chn);  // empty for an unknown channel
// Invokes that ran (all channels / one channel).
uint64_t ipu_invoke_count();
uint64_t ipu_channel_invoke_count(uint32_t chn);
// Summed wall time of the invokes that ran (all channels), from each call's
// start to its end, the invoke delay included: what the device spent, beside
// which a caller's own time is measured.
uint64_t ipu_invoke_time_ns();
// The most invokes that were inside the device at one time since the reset
// (two channels invoked from two threads overlap: 2).
uint32_t ipu_max_concurrent_invokes();
struct InvokeRecord {
  uint32_t chn = 0;
  uint32_t input_count = 0;
  uint32_t output_count = 0;
  uint64_t input_phys0 = 0;  // first input buffer
};
InvokeRecord ipu_last_invoke();
// Tensor buffers that MI_IPU_DestroyCHN found not put back (cumulative).
uint64_t ipu_leaked_buffers();
// Every invoke then takes at least this long (profiling tests).
void set_invoke_delay_us(uint32_t us);
// The next channel gets this id (0..255, not in use) instead of the lowest free.
void set_next_channel_id(uint32_t id);
// Where MI_IPU_SimStatusFilePath() points.
std::string status_file_path();

// --- NEON arithmetic kit ---------------------------------------------------------
// Every kit call (neon_kit.h), also those that write nothing, in call order.
// The log keeps the latest kKitLogCapacity records; the count keeps going.
enum class KitOp { kConvert, kConvertScaled, kAdd, kWeightedAdd };
struct KitCall {
  KitOp op = KitOp::kConvert;
  int src_type = 0;  // neon_kit_type_e; both 32F or both 32S for the adds
  int dst_type = 0;
  int32_t width = 0;
  int32_t height = 0;
  size_t src_stride = 0;   // the first source's
  size_t src2_stride = 0;  // the second source's (adds only)
  size_t dst_stride = 0;
  double alpha = 0.0;  // scaled conversion and weighted add
  double beta = 0.0;
  double gamma = 0.0;  // weighted add
};
constexpr size_t kKitLogCapacity = 4096;
std::vector<KitCall> kit_calls();
uint64_t kit_call_count();
void clear_kit_calls();

// --- scaler ---------------------------------------------------------------------
bool scl_device_open();
uint64_t scl_create_count();  // successful MI_SCL_CreateDevice calls
std::vector<uint32_t> scl_device_attr();
// Successful MI_SCL_StretchBuf calls, and the records of the last one.
uint64_t scl_stretch_count();
struct StretchRecord {
  uint32_t src[12] = {};  // the 48-byte source buffer record as words
  uint16_t crop[4] = {};
  uint32_t dst[12] = {};
};
StretchRecord scl_last_stretch();

}  // namespace platform_sim
