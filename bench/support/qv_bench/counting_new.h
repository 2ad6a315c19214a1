// Counts every heap allocation of the process through the global operator
// new. Include it in exactly one source of a benchmark executable.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace qv_bench {
inline std::atomic<uint64_t>& HeapAllocations() {
  static std::atomic<uint64_t> count{0};
  return count;
}
}  // namespace qv_bench

// The replacements pair malloc with free; the compiler cannot see that
// every pointer they free came from the counted new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  qv_bench::HeapAllocations().fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop
