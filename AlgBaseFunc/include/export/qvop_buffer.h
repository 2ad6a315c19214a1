// Untyped byte buffers shared with the hardware (scratch memory of the
// acceleration units, work areas of operators), with a synchronised byte
// range. Results: 0 success, -2 for a refused argument (logged as
// "check parameter \"%s\" failed!\n"), other values from the buffer layer.
// A buffer belongs to one thread at a time.
#pragma once

#include "qvop_matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opaque buffer handle, valid while it holds the buffer magic.
typedef void* qvop_buffer_t;

// Creates a buffer of `size` bytes over caller memory, or with memory
// allocated on first use when both pointers are null. Flags as for matrices.
int QVOP_Buffer_Create(qvop_buffer_t* buffer, unsigned int size, void* ptr, void* ptr_HW, int flag);
// Destroys the buffer; its own memory is freed, caller memory is not.
int QVOP_Buffer_Destroy(qvop_buffer_t buffer);
// New size and/or pointers; -1 when the buffer refuses them.
int QVOP_Buffer_ReCreate(qvop_buffer_t buffer, unsigned int size, void* ptr, void* ptr_HW);
// -1 when the buffer has another handle already (null included).
int QVOP_Buffer_AddMemHandle(qvop_buffer_t buffer, void* mem_handle);
int QVOP_Buffer_Is_Valid(qvop_buffer_t buffer);
// The byte range synchronisation covers.
int QVOP_Buffer_SetActiveRange(qvop_buffer_t buffer, unsigned int start, unsigned int length);
int QVOP_Buffer_GetActiveRange(qvop_buffer_t buffer, unsigned int* start, unsigned int* length);
// 0 for an invalid handle.
unsigned int QVOP_Buffer_Size(qvop_buffer_t buffer);
// Host address after lazy allocation; null for an invalid handle or a
// failed allocation.
void* QVOP_Buffer_Ptr(qvop_buffer_t buffer);
// Access declarations of the CPU side.
int QVOP_Buffer_Discard(qvop_buffer_t buffer);
int QVOP_Buffer_Read(qvop_buffer_t buffer);
int QVOP_Buffer_Write(qvop_buffer_t buffer);
int QVOP_Buffer_ReadWrite(qvop_buffer_t buffer);

#ifdef __cplusplus
}
#endif
