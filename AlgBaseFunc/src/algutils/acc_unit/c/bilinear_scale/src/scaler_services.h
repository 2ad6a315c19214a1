// The scaler's log and its 16-byte-aligned allocator.
#pragma once

#include <cstdarg>
#include <cstddef>

// Log levels of the scaler's messages.
enum { kScalerLogError = 0, kScalerLogInfo = 1, kScalerLogDetail = 2 };

typedef void (*scaler_log_hook_t)(void* context, int level, const char* format, va_list args);

// The hook every message goes to; it discards them.
void scaler_log_discard(void* context, int level, const char* format, va_list args);

// Passes context (may be null), level, format and arguments to the hook.
void scaler_log(void* context, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Null for sizes above INT_MAX - 32 or when memory is short; otherwise a
// 16-byte-aligned block whose offset from the allocation is stored in the
// byte before it.
void* scaler_malloc(size_t size);
// scaler_malloc, then the requested bytes zeroed.
void* scaler_mallocz(size_t size);
// Null is ignored.
void scaler_free(void* block);
