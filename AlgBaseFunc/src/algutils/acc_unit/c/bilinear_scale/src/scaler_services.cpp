// The scaler's log hook and aligned allocator.
#include "scaler_services.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scaler_log_test_hook.h"

namespace qv_scaler_services {

// Read on every message, written only by tests.
std::atomic<scaler_log_hook_t> scaler_log_hook{scaler_log_discard};

// Staying 32 below INT_MAX means that adding the 16 alignment bytes in scaler_malloc can't wrap
// the size.
constexpr size_t kLargestBlock = INT_MAX - 32;
constexpr uintptr_t kAlignment = 16;

}  // namespace qv_scaler_services

void scaler_log_discard(void*, int, const char*, va_list) {}

void scaler_log(void* context, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The pointer is called without a null check; scaler_log_set_hook_for_test keeps that valid by
  // storing scaler_log_discard in place of null.
  qv_scaler_services::scaler_log_hook.load(std::memory_order_acquire)(context, level, format, args);
  va_end(args);
}

void scaler_log_set_hook_for_test(scaler_log_hook_t hook) {
  qv_scaler_services::scaler_log_hook.store(hook != nullptr ? hook : scaler_log_discard,
                                            std::memory_order_release);
}

void* scaler_malloc(size_t size) {
  if (size > qv_scaler_services::kLargestBlock) return nullptr;
  auto* raw = static_cast<uint8_t*>(std::malloc(size + qv_scaler_services::kAlignment));
  if (raw == nullptr) return nullptr;
  // The offset runs from 1 to 16 and is never 0: an address ending in 0x8 gives 8, one already
  // aligned gives 16. So a byte always exists before the block to hold it, and the 16 extra bytes
  // are always enough.
  const uintptr_t offset = qv_scaler_services::kAlignment -
                           (reinterpret_cast<uintptr_t>(raw) % qv_scaler_services::kAlignment);
  uint8_t* block = raw + offset;
  block[-1] = static_cast<uint8_t>(offset);
  return block;
}

void* scaler_mallocz(size_t size) {
  void* block = scaler_malloc(size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void scaler_free(void* block) {
  if (block == nullptr) return;
  auto* aligned = static_cast<uint8_t*>(block);
  // Steps back by the stored offset to the pointer malloc returned, so only blocks from
  // scaler_malloc or scaler_mallocz may come here, with the byte before them untouched.
  std::free(aligned - aligned[-1]);
}
