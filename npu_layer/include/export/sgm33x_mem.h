// Device memory of the SoC: blocks of physically contiguous memory reachable by
// the host and the accelerators. Each block carries an 80-byte header in front of
// the caller's data, which is all that freeing needs. No lock of its own: calls go
// straight to the vendor SDK; a block must not be freed while another thread uses it.
// Results: 0 on success, the vendor call's code or -1 on failure.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opens / closes the vendor system module (reference counted by the vendor).
int Sgm33x_Mem_Init(void);
int Sgm33x_Mem_DeInit(void);

// Allocates a block with at least `size` usable bytes. The alignment is raised to a
// non-zero multiple of 4096 and the block is always cached. Outputs: the data's host
// address and the data's physical address (32 bits). A failure leaves nothing
// allocated or mapped.
int Sgm33x_Mem_Alloc(uint32_t size, uint32_t align, int32_t cache, void** vir, uint32_t* phy);
// The same, with the usable data size as a further output (may be null).
int Sgm33x_Mem_Alloc_Inner(uint32_t size, uint32_t align, int32_t cache, void** vir, uint32_t* phy,
                           uint32_t* data_size);

// Frees the block whose data starts at vir; phy and size are only logged. A wrong
// header (not from Sgm33x_Mem_Alloc, or overwritten) gives -1 and releases nothing.
int Sgm33x_Mem_Free(void* vir, uint32_t phy, uint32_t size);
int Sgm33x_Mem_Free_Inner(void* vir, uint32_t phy, uint32_t size);

// Plain host copy of len bytes; `unused` is ignored. -1 for null pointers.
int Sgm33x_Mem_Copy(const void* src, void* dst, uint32_t len, int32_t unused);

// Not supported: log a warning and return -1.
int Sgm33x_Mem_Map(uint32_t phy, uint32_t size);
int Sgm33x_Mem_UnMap(void* vir, uint32_t size);

// Write back and invalidate the host cache over [vir, vir + size), which must lie in
// one block. CacheOpt does the same whatever the operation code; IPU_FlushCache adds
// an error line of its own on failure.
int Sgm33x_Mem_FlushCache(uint32_t size, void* vir, uint32_t phy);
int Sgm33x_Mem_CacheOpt(uint32_t size, void* vir, uint32_t phy, int32_t op);
int Sgm33x_IPU_FlushCache(uint32_t size, void* vir, uint32_t phy);

#ifdef __cplusplus
}
#endif
