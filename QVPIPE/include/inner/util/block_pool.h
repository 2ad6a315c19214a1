// Reusable storage for the small records every frame needs (its frame
// reference, the accounting's set nodes, packet holders): a process-wide
// free list per block size, so that a frame in steady state takes its
// records from earlier frames instead of the heap.
#pragma once

#include <cstddef>
#include <mutex>
#include <new>

namespace qvpipe {
namespace internal {

template <size_t Size>
class BlockPool {
 public:
  // A block of Size bytes aligned for any scalar type.
  static void* Take() {
    Pool& pool = Instance();
    {
      std::lock_guard<std::mutex> lock(pool.mutex);
      if (Free* block = pool.head) {
        pool.head = block->next;
        --pool.count;
        return block;
      }
    }
    return ::operator new(Size < sizeof(Free) ? sizeof(Free) : Size);
  }
  // Keeps the block for the next Take(); beyond kKept blocks it goes back
  // to the heap.
  static void Give(void* block) {
    Pool& pool = Instance();
    {
      std::lock_guard<std::mutex> lock(pool.mutex);
      if (pool.count < kKept) {
        auto* free_block = static_cast<Free*>(block);
        free_block->next = pool.head;
        pool.head = free_block;
        ++pool.count;
        return;
      }
    }
    ::operator delete(block);
  }
  // Blocks kept now (for tests).
  static size_t Kept() {
    Pool& pool = Instance();
    std::lock_guard<std::mutex> lock(pool.mutex);
    return pool.count;
  }

 private:
  static constexpr size_t kKept = 4096;
  struct Free {
    Free* next;
  };
  struct Pool {
    std::mutex mutex;
    Free* head = nullptr;
    size_t count = 0;
  };
  // Never destroyed: blocks may come back from threads that outlive the
  // static objects.
  static Pool& Instance() {
    static Pool* pool = new Pool();
    return *pool;
  }
};

// A standard allocator drawing single objects from BlockPool (arrays come
// from the heap as usual).
template <typename T>
class PoolAllocator {
 public:
  using value_type = T;
  PoolAllocator() = default;
  template <typename U>
  PoolAllocator(const PoolAllocator<U>&) {}  // NOLINT: rebinding is implicit

  T* allocate(size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned records are not pooled");
    if (n == 1) return static_cast<T*>(BlockPool<sizeof(T)>::Take());
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* block, size_t n) {
    if (n == 1) {
      BlockPool<sizeof(T)>::Give(block);
    } else {
      ::operator delete(block);
    }
  }
  template <typename U>
  bool operator==(const PoolAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const PoolAllocator<U>&) const {
    return false;
  }
};

}  // namespace internal
}  // namespace qvpipe
