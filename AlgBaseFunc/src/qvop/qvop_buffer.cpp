/*
 * Offers SyncBuffer through a C interface of opaque handles. Create allocates the object and
 * Destroy deletes it; the calls between them cast the handle back and forward to its methods.
 * Functions that return a status check the handle first, and a failed check is logged and returns
 * -2. The size and pointer queries answer an invalid handle with 0 or null and log nothing.
 */
#include "qvop_buffer.h"

#include <stdint.h>

#include "algutils/SyncBuffer.h"
#include "qvop/qvop_check.h"

// The file name in this source's logs; undefined at its end.
#define QVOP_FILE "AlgBaseFunc/src/qvop/qvop_buffer"

namespace {

SyncBuffer* as_buffer(qvop_buffer_t buffer) { return static_cast<SyncBuffer*>(buffer); }

// Needs a local `fn` for the log and returns from the calling function. Null gets its own check so
// that the log tells it from a bad handle.
#define QVOP_BUFFER_VALID(buffer)                    \
  QVOP_CHECK((buffer) != nullptr, "buffer != NULL"); \
  QVOP_CHECK(QVOP_Buffer_Is_Valid(buffer) != 0, "QVOP_Buffer_Is_Valid(buffer) != 0")

}  // namespace

extern "C" {

int QVOP_Buffer_Is_Valid(qvop_buffer_t buffer) { return SyncBuffer::is_buffer(buffer); }

// The output handle is cleared before size and flags are checked, so a failed call leaves null
// rather than a stale handle.
int QVOP_Buffer_Create(qvop_buffer_t* buffer, unsigned int size, void* ptr, void* ptr_HW,
                       int flag) {
  const char* fn = "QVOP_Buffer_Create";
  QVOP_CHECK(buffer != nullptr, "buffer != NULL");
  *buffer = nullptr;
  QVOP_CHECK(size != 0, "size != 0");
  int ret = qvop_check_sync_flags(QVOP_FILE, fn, flag, ptr, ptr_HW);
  if (ret != 0) return ret;
  *buffer = create_sync_buffer(size, ptr, ptr_HW, static_cast<uint32_t>(flag));
  return 0;
}

int QVOP_Buffer_Destroy(qvop_buffer_t buffer) {
  const char* fn = "QVOP_Buffer_Destroy";
  QVOP_BUFFER_VALID(buffer);
  delete as_buffer(buffer);
  return 0;
}

// The object stays the same, so existing copies of the handle remain usable; the result of
// re_create is passed on.
int QVOP_Buffer_ReCreate(qvop_buffer_t buffer, unsigned int size, void* ptr, void* ptr_HW) {
  const char* fn = "QVOP_Buffer_ReCreate";
  QVOP_BUFFER_VALID(buffer);
  return as_buffer(buffer)->re_create(size, ptr, ptr_HW);
}

int QVOP_Buffer_AddMemHandle(qvop_buffer_t buffer, void* mem_handle) {
  const char* fn = "QVOP_Buffer_AddMemHandle";
  QVOP_BUFFER_VALID(buffer);
  return qvop_adopt_mem_handle(QVOP_FILE, fn, as_buffer(buffer),
                               static_cast<qvivs_sdk_utils_mem_hdl>(mem_handle));
}

int QVOP_Buffer_SetActiveRange(qvop_buffer_t buffer, unsigned int start, unsigned int length) {
  const char* fn = "QVOP_Buffer_SetActiveRange";
  QVOP_BUFFER_VALID(buffer);
  SyncBuffer* b = as_buffer(buffer);
  const uint64_t buffer_size = b->size();
  // Added in 64 bits: start 4294967295 with length 2 gives 4294967297, where a 32-bit sum would
  // wrap to 1 and pass the range check.
  const uint64_t end = static_cast<uint64_t>(start) + length;
  // The start must lie inside the buffer even for a zero length. With 100 bytes, start 60 and
  // length 40 are accepted, and length 41 is refused.
  QVOP_CHECK(start < buffer_size, "start < buffer_size");
  QVOP_CHECK(length <= buffer_size, "length <= buffer_size");
  QVOP_CHECK(end >= start && end <= buffer_size,
             "start + length >= start && start + length <= buffer_size");
  b->set_active_range(start, length);
  return 0;
}

int QVOP_Buffer_GetActiveRange(qvop_buffer_t buffer, unsigned int* start, unsigned int* length) {
  const char* fn = "QVOP_Buffer_GetActiveRange";
  QVOP_BUFFER_VALID(buffer);
  QVOP_CHECK(start != nullptr, "start != NULL");
  QVOP_CHECK(length != nullptr, "length != NULL");
  *start = as_buffer(buffer)->active_start();
  *length = as_buffer(buffer)->active_length();
  return 0;
}

unsigned int QVOP_Buffer_Size(qvop_buffer_t buffer) {
  return QVOP_Buffer_Is_Valid(buffer) ? as_buffer(buffer)->size() : 0;
}

void* QVOP_Buffer_Ptr(qvop_buffer_t buffer) {
  if (!QVOP_Buffer_Is_Valid(buffer)) return nullptr;
  SyncBuffer* b = as_buffer(buffer);
  // The pointer is handed out only after ensure_ptr() succeeds; otherwise the caller gets null.
  return b->ensure_ptr() == 0 ? b->ptr() : nullptr;
}

// The stringized name becomes `fn`, so a failed check is logged under the generated function's own
// name.
#define QVOP_BUFFER_ACCESS(name, op) \
  int name(qvop_buffer_t buffer) {   \
    const char* fn = #name;          \
    QVOP_BUFFER_VALID(buffer);       \
    return as_buffer(buffer)->op();  \
  }

QVOP_BUFFER_ACCESS(QVOP_Buffer_Discard, discard)
QVOP_BUFFER_ACCESS(QVOP_Buffer_Read, read)
QVOP_BUFFER_ACCESS(QVOP_Buffer_Write, write)
QVOP_BUFFER_ACCESS(QVOP_Buffer_ReadWrite, read_write)

}  // extern "C"

#undef QVOP_FILE
