// Matrices of one to five dimensions whose elements live in memory shared by
// the CPU and the chip's hardware units, with element-type codes, creation
// flags and the access declarations that keep both views coherent.
//
// Results are int: 0 success, -2 for a refused argument (the failed condition
// is logged as "check parameter \"%s\" failed!\n" under "AlgBaseFunc"), other
// negative values from the buffer layer. A handle belongs to one thread at a
// time; different handles may be used from different threads.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opaque matrix handle, valid while its first word is the matrix magic.
typedef void* qvop_matrix_t;

// Element-type code: bits 0-3 base type, 4-11 channels - 1, 12-19 signed
// fixed-point position (Q value).
#define QVOP_MATRIX_8U 0
#define QVOP_MATRIX_8S 1
#define QVOP_MATRIX_16U 2
#define QVOP_MATRIX_16S 3
#define QVOP_MATRIX_32S 4
#define QVOP_MATRIX_32F 5
#define QVOP_MATRIX_64F 6
#define QVOP_MATRIX_16F 7

#define QVOP_MATRIX_TYPE_BASE(t) ((int)((unsigned)(t)&0xFu))
#define QVOP_MATRIX_TYPE_CHANNEL(t) ((int)(((unsigned)(t) >> 4) & 0xFFu) + 1)
#define QVOP_MATRIX_TYPE_QVAL(t) ((int)(int8_t)(((unsigned)(t) >> 12) & 0xFFu))
#define QVOP_MATRIX_MAKETYPE(base, channels) ((int)((base) + (((channels)-1) << 4)))

#define QVOP_MATRIX_8UC1 0x00
#define QVOP_MATRIX_8UC2 0x10
#define QVOP_MATRIX_8UC3 0x20
#define QVOP_MATRIX_8UC4 0x30
#define QVOP_MATRIX_32FC1 0x05
#define QVOP_MATRIX_32FC2 0x15
#define QVOP_MATRIX_32SC2 0x14
#define QVOP_MATRIX_64FC1 0x06
#define QVOP_MATRIX_32S_Q12 0xC004

// Creation flags (bit sums) of matrices and buffers.
#define QVOP_SYNC_FLAG_HOST_DATA 0x01   // data on the host side; a host pointer is required
#define QVOP_SYNC_FLAG_HW_DATA 0x02     // data on the hardware side; a hardware pointer is required
#define QVOP_SYNC_FLAG_SIM 0x04         // simulated hardware copy in plain CPU memory
#define QVOP_SYNC_FLAG_HW_WRITTEN 0x08  // the first CPU access invalidates
#define QVOP_SYNC_FLAG_AUTO 0x20        // derive 0x01 / 0x02 from the pointers given

// Largest byte size of a matrix's storage.
#define QVOP_MATRIX_MAX_BYTES 0x7FFFFFFF

// Creates a rows x cols matrix (step 0: dense rows). Pointers null: storage
// is allocated on first use. *matrix is null after any failure.
int QVOP_Matrix_Create(qvop_matrix_t* matrix, int rows, int cols, int step, int type, void* ptr,
                       void* ptr_HW, int flag);
// Creates an n-dimensional matrix; steps null: dense, last dimension fastest.
// Given steps are checked along the order they imply.
int QVOP_Matrix_Create2(qvop_matrix_t* matrix, int ndims, const int* sizes, const int* steps,
                        int type, void* ptr, void* ptr_HW, int flag);
// Re-creates in place (same handle, creation flags kept); the storage is kept
// when the byte size is unchanged. -1 when the buffer refuses the pointers.
int QVOP_Matrix_ReCreate(qvop_matrix_t matrix, int rows, int cols, int step, int type, void* ptr,
                         void* ptr_HW);
int QVOP_Matrix_ReCreate2(qvop_matrix_t matrix, int ndims, const int* sizes, const int* steps,
                          int type, void* ptr, void* ptr_HW);
// Create when *matrix is null, else ReCreate on it (flag unused then).
int QVOP_Matrix_SmartCreate(qvop_matrix_t* matrix, int rows, int cols, int step, int type,
                            void* ptr, void* ptr_HW, int flag);
int QVOP_Matrix_SmartCreate2(qvop_matrix_t* matrix, int ndims, const int* sizes, const int* steps,
                             int type, void* ptr, void* ptr_HW, int flag);
// Destroys the matrix and its storage (caller memory is not freed).
int QVOP_Matrix_Destroy(qvop_matrix_t matrix);

// Dense steps for `sizes` in `storage_order` (outermost first).
int QVOP_Matrix_CalcSteps(int* steps, const int* sizes, const int* storage_order, int type,
                          int ndims);
// 1 when the matrix's steps do not increase along `storage_order`, else 0.
int QVOP_Matrix_CheckStorageOrder(qvop_matrix_t matrix, const int* storage_order);
// 1 for a live matrix handle, else 0.
int QVOP_Matrix_Is_Valid(qvop_matrix_t matrix);
// Bytes of one element of `type` (0 for an invalid base type).
int QVOP_Matrix_TypeElementSize(int type);

// Accessors: -2 for an invalid handle. Rows, Cols: -1 unless 2-D; Step: -1
// unless 2-D with dense columns; Size, Stepi: -1 for an index out of range.
int QVOP_Matrix_Type(qvop_matrix_t matrix);
int QVOP_Matrix_ElementSize(qvop_matrix_t matrix);
int QVOP_Matrix_Rows(qvop_matrix_t matrix);
int QVOP_Matrix_Cols(qvop_matrix_t matrix);
int QVOP_Matrix_Step(qvop_matrix_t matrix);
int QVOP_Matrix_Ndims(qvop_matrix_t matrix);
int QVOP_Matrix_Size(qvop_matrix_t matrix, int index);
int QVOP_Matrix_Stepi(qvop_matrix_t matrix, int index);
// The matrix's own five-entry arrays / its buffer; null for an invalid handle.
const int* QVOP_Matrix_Sizes(qvop_matrix_t matrix);
const int* QVOP_Matrix_Steps(qvop_matrix_t matrix);
void* QVOP_Matrix_GetSyncBuffer(qvop_matrix_t matrix);

// Quantisation parameters travel with the data; nothing applies them.
int QVOP_Matrix_SetScaleAndBias(qvop_matrix_t matrix, float scale, float bias);
int QVOP_Matrix_GetScaleAndBias(qvop_matrix_t matrix, float* scale, float* bias);

// Active sub-range of one dimension; synchronisation covers only the bytes
// of the active elements.
int QVOP_Matrix_SetActiveRange(qvop_matrix_t matrix, int index, int start, int length);
int QVOP_Matrix_GetActiveRange(qvop_matrix_t matrix, int index, int* start, int* length);

// Allocator of later allocations, frees and cache operations; -1 when the
// matrix already has another one (the same again is fine).
int QVOP_Matrix_AddMemHandle(qvop_matrix_t matrix, void* mem_handle);

// Whether an address exists now (no allocation); 0 for an invalid handle.
int QVOP_Matrix_Has_Ptr(qvop_matrix_t matrix);
int QVOP_Matrix_Has_Ptr_HW(qvop_matrix_t matrix);
// Element addresses after lazy allocation; null for an invalid handle, an
// index out of range or a missing address. They neither copy nor maintain
// caches: declare the access below before touching the data.
void* QVOP_Matrix_Ptr(qvop_matrix_t matrix, int row, int col);
void* QVOP_Matrix_Ptr2(qvop_matrix_t matrix, const int* index);
void* QVOP_Matrix_Ptr2_HW(qvop_matrix_t matrix, const int* index);

// Access declarations: the cache maintenance or copy this access needs.
int QVOP_Matrix_Read(qvop_matrix_t matrix);
int QVOP_Matrix_Write(qvop_matrix_t matrix);
int QVOP_Matrix_ReadWrite(qvop_matrix_t matrix);
int QVOP_Matrix_Read_HW(qvop_matrix_t matrix);
int QVOP_Matrix_Write_HW(qvop_matrix_t matrix);
int QVOP_Matrix_ReadWrite_HW(qvop_matrix_t matrix);
int QVOP_Matrix_Discard(qvop_matrix_t matrix);

// Writes the elements (no strides) to `filename` and the geometry to
// "<filename>.info". -2 for a refused argument, -1 for a file error.
int QVOP_Matrix_SaveBinary(qvop_matrix_t matrix, const char* filename);

#ifdef __cplusplus
}
#endif
