// The test program's operator new and delete: malloc and free, each block
// taken counted for the thread's live HeapBlocks (heap_blocks.h).
#include "heap_blocks.h"

#include <cstdlib>
#include <new>

namespace heap_test {
namespace {
// Points at the count of this thread's live HeapBlocks; null means that nothing is counted.
thread_local uint64_t* t_blocks = nullptr;
}  // namespace

// Keep one object at a time per thread and destroy it on the thread that made it, since both
// functions set that thread's single pointer.
HeapBlocks::HeapBlocks() { t_blocks = &count_; }
HeapBlocks::~HeapBlocks() { t_blocks = nullptr; }

void* Take(std::size_t size) {
  if (t_blocks != nullptr) ++*t_blocks;
  // malloc(0) may return null, which the throwing forms would report as bad_alloc, so an empty
  // request takes one byte.
  return std::malloc(size != 0 ? size : 1);
}

}  // namespace heap_test

// Keeps the operators exported under hidden visibility, so that shared libraries can bind to them
// too.
#define HEAP_TEST_EXPORT __attribute__((visibility("default")))
HEAP_TEST_EXPORT void* operator new(std::size_t size) {
  if (void* p = heap_test::Take(size)) return p;
  throw std::bad_alloc();
}
HEAP_TEST_EXPORT void* operator new[](std::size_t size) {
  if (void* p = heap_test::Take(size)) return p;
  throw std::bad_alloc();
}
HEAP_TEST_EXPORT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return heap_test::Take(size);
}
HEAP_TEST_EXPORT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return heap_test::Take(size);
}
// Matches the malloc in Take; freeing does not lower the count.
HEAP_TEST_EXPORT void operator delete(void* p) noexcept { std::free(p); }
HEAP_TEST_EXPORT void operator delete[](void* p) noexcept { std::free(p); }
HEAP_TEST_EXPORT void operator delete(void* p, std::size_t) noexcept { std::free(p); }
HEAP_TEST_EXPORT void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
HEAP_TEST_EXPORT void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
HEAP_TEST_EXPORT void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#undef HEAP_TEST_EXPORT
