// Counts the heap blocks this thread takes through operator new while a
// HeapBlocks is alive: the test program's operator new (heap_blocks.cpp)
// replaces the library's and counts. Other threads and other times are not
// counted.
#pragma once

#include <cstdint>

namespace heap_test {

class HeapBlocks {
 public:
  HeapBlocks();
  ~HeapBlocks();
  HeapBlocks(const HeapBlocks&) = delete;
  HeapBlocks& operator=(const HeapBlocks&) = delete;
  uint64_t count() const { return count_; }

 private:
  uint64_t count_ = 0;
};

}  // namespace heap_test
