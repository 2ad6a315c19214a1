// One block of bytes shared by the CPU and the chip's hardware units, with a
// host and a hardware address and the knowledge of which side touched it
// last, so that each declared access does exactly the cache maintenance
// (PlatSyncBuffer) or copy (SimSyncBuffer) it needs. Storage is allocated on
// the first access that needs an address. Not locked: one thread at a time.
#pragma once

#include <stdint.h>

#include "qvivs_sdk_utils_mem.h"

class SyncBuffer {
 public:
  static constexpr uint32_t kMagic = 0x579cbffe;

  virtual ~SyncBuffer();
  SyncBuffer(const SyncBuffer&) = delete;
  SyncBuffer& operator=(const SyncBuffer&) = delete;

  // Empties the buffer for clone_into (it must own no memory): no pointers,
  // no flags, active range (0, size), the given memory handle.
  void reset_empty(uint32_t size, qvivs_sdk_utils_mem_hdl handle);

  // Swaps in caller pointers; -1 (nothing changed) when refused.
  virtual int replace_ptrs(void* ptr, void* ptr_hw) = 0;
  // New size and/or pointers; -1 (nothing changed) when refused. Own memory
  // is kept when the size is unchanged.
  virtual int re_create(uint32_t size, void* ptr, void* ptr_hw) = 0;
  // A fresh buffer of the same class in *target, or *target reset (it must
  // hold no memory of its own); the target takes this buffer's sync state.
  virtual int clone_into(SyncBuffer** target, uint32_t size) = 0;
  // Mode 0: this state into `other`; others per class.
  virtual int transfer_state(SyncBuffer* other, int mode) = 0;
  virtual int discard() = 0;
  // Access declarations: 0, or a negative error with the state unchanged so
  // that the next access of the same kind tries again.
  virtual int read() = 0;
  virtual int write() = 0;
  virtual int read_write() = 0;
  virtual int read_hw() = 0;
  virtual int write_hw() = 0;
  virtual int read_write_hw() = 0;
  // Declare an access on the side in use and return its address.
  virtual void* read_current() = 0;
  virtual void* write_current() = 0;
  virtual void* read_write_current() = 0;
  virtual int is_simulated() const = 0;
  // Lazy allocation; 0 when the side has (or now got) its address, -1 when
  // the allocation failed or the side cannot have one.
  virtual int ensure_ptr() = 0;
  virtual int ensure_ptr_hw() = 0;
  // Whether some address was allocated by this buffer.
  virtual bool owns_memory() const = 0;

  bool valid() const { return m_magic == kMagic; }
  // Whether `p` points at a live buffer: reads the magic word without
  // treating `p` as an object (handles come from callers).
  static bool is_buffer(const void* p);
  uint32_t flags() const { return m_flags; }
  uint32_t size() const { return m_size; }
  void* ptr() const { return m_ptr; }
  void* ptr_hw() const { return m_ptr_hw; }
  uint32_t active_start() const { return m_active_start; }
  uint32_t active_length() const { return m_active_length; }
  void set_active_range(uint32_t start, uint32_t length) {
    m_active_start = start;
    m_active_length = length;
  }
  qvivs_sdk_utils_mem_hdl mem_handle() const { return m_mem_handle; }
  void set_mem_handle(qvivs_sdk_utils_mem_hdl handle) { m_mem_handle = handle; }
  int sync_state() const { return m_sync_state; }
  // The block that makes this buffer visible in the global handle's leak
  // accounting (null when the check is disabled).
  const void* check_ptr() const { return m_check_ptr; }

 protected:
  SyncBuffer(uint32_t size, void* ptr, void* ptr_hw, uint32_t flags);
  // The memory handle for data: the buffer's own, else the global one.
  qvivs_sdk_utils_mem_hdl data_handle() const;
  static int& state_of(SyncBuffer* buffer) { return buffer->m_sync_state; }

  void* m_check_ptr = nullptr;
  uint32_t m_magic = kMagic;
  uint32_t m_flags;
  uint32_t m_size;
  void* m_ptr;
  void* m_ptr_hw;
  uint32_t m_active_start = 0;
  uint32_t m_active_length;
  qvivs_sdk_utils_mem_hdl m_mem_handle = nullptr;
  int m_sync_state = 0;
};

// Real device memory: one allocation of memory type 2 gives both addresses;
// synchronisation is cache invalidation or write-back over the active range.
class PlatSyncBuffer : public SyncBuffer {
 public:
  PlatSyncBuffer(uint32_t size, void* ptr, void* ptr_hw, uint32_t flags);
  ~PlatSyncBuffer() override;

  int replace_ptrs(void* ptr, void* ptr_hw) override;
  int re_create(uint32_t size, void* ptr, void* ptr_hw) override;
  int clone_into(SyncBuffer** target, uint32_t size) override;
  int transfer_state(SyncBuffer* other, int mode) override;
  int discard() override { return 0; }
  int read() override;
  int write() override;
  int read_write() override { return write(); }
  int read_hw() override;
  int write_hw() override;
  int read_write_hw() override { return write_hw(); }
  void* read_current() override;
  void* write_current() override;
  void* read_write_current() override { return write_current(); }
  int is_simulated() const override { return 0; }
  int ensure_ptr() override;
  int ensure_ptr_hw() override;
  bool owns_memory() const override { return m_ptr_alloc != 0; }

  int ptr_alloc() const { return m_ptr_alloc; }

 private:
  int state_from_flags() const;
  void check_ptr();
  int ensure_hw_address(const char* function);
  int cache_op(int op, const char* function, const char* message);
  void free_own();

  int m_ptr_alloc = 0;
};

// Hosts without the device: the "hardware" copy is a second block of CPU
// memory and synchronisation copies the active range between the blocks.
class SimSyncBuffer : public SyncBuffer {
 public:
  SimSyncBuffer(uint32_t size, void* ptr, void* ptr_hw, uint32_t flags);
  ~SimSyncBuffer() override;

  int replace_ptrs(void* ptr, void* ptr_hw) override;
  int re_create(uint32_t size, void* ptr, void* ptr_hw) override;
  int clone_into(SyncBuffer** target, uint32_t size) override;
  int transfer_state(SyncBuffer* other, int mode) override;
  int discard() override;
  int read() override;
  int write() override;
  int read_write() override { return write(); }
  int read_hw() override;
  int write_hw() override;
  int read_write_hw() override { return write_hw(); }
  void* read_current() override;
  void* write_current() override;
  void* read_write_current() override { return write_current(); }
  int is_simulated() const override { return 1; }
  int ensure_ptr() override;
  int ensure_ptr_hw() override;
  bool owns_memory() const override { return m_ptr_alloc != 0 || m_ptr_hw_alloc != 0; }

  int owner() const { return m_owner; }
  int ptr_alloc() const { return m_ptr_alloc; }
  int ptr_hw_alloc() const { return m_ptr_hw_alloc; }

 private:
  int check_ptrs(const char* function, void* ptr, void* ptr_hw) const;
  void store_ptrs(void* ptr, void* ptr_hw);
  void states_from_flags(const void* ptr, const void* ptr_hw);
  void copy_active(void* dst, const void* src) const;
  int take_side(int side, bool for_write);
  void free_block(void** block, int* mark, const char* function, const char* message);

  int m_owner = 0;
  int m_ptr_alloc = 0;
  int m_ptr_hw_alloc = 0;
};

// Normalises the flags (0x20 derives 0x01 / 0x02 from the pointers) and builds
// a SimSyncBuffer (flag 0x04) or a PlatSyncBuffer.
SyncBuffer* create_sync_buffer(uint32_t size, void* ptr, void* ptr_hw, uint32_t flags);

// The flags create_sync_buffer keeps after normalisation.
uint32_t normalize_sync_flags(uint32_t flags, const void* ptr, const void* ptr_hw);
