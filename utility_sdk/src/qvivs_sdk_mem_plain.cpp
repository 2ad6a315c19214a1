/*
 * Passes block requests to the C heap, refusing size 0 and reporting each successful block to the
 * shared memory counters, so a block obtained here has to go back through QVIVS_SDK_MemFree to
 * keep those counts balanced.
 */
#include <cstdlib>

#include "qvivs_sdk.h"
#include "sdk_log.h"
#include "sdk_start_hooks.h"

extern "C" {

void* QVIVS_SDK_MemAlloc(size_t size) {
  if (size == 0) {
    QVU_ERR("Invalid Size:0\n");
    return nullptr;
  }
  void* block = std::malloc(size);
  if (block == nullptr) {
    QVU_ERR("malloc failed!\n");
    return nullptr;
  }
  qvivs_sdk::MemCountDefaultAlloc(block, size);
  return block;
}

void* QVIVS_SDK_MemCalloc(size_t size) {
  if (size == 0) {
    QVU_ERR("unsupported size :%zu\n", size);
    return nullptr;
  }
  void* block = std::calloc(1, size);
  if (block == nullptr) {
    QVU_ERR("malloc failed!\n");
    return nullptr;
  }
  qvivs_sdk::MemCountDefaultAlloc(block, size);
  return block;
}

void QVIVS_SDK_MemFree(void* ptr) {
  QVU_CHECK_VOID(ptr != nullptr);
  // Counted before the release, because the pointer is no longer valid after free.
  qvivs_sdk::MemCountDefaultFree(ptr);
  std::free(ptr);
}

}  // extern "C"
