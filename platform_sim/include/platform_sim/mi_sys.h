/* Device memory of the media-SDK stand-in: physically contiguous blocks with a
 * fake physical address, their host mapping and cache maintenance.
 * All calls are thread-safe; results follow mi_common.h. */
#ifndef PLATFORM_SIM_MI_SYS_H
#define PLATFORM_SIM_MI_SYS_H

#include <stdint.h>

#include "platform_sim/mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the system module. Reference counted: nested Init/Exit pairs are normal. */
int32_t MI_SYS_Init(uint16_t soc_id);

/* Closes one reference; an Exit without Init fails. The last Exit reports blocks
 * still alive as leaks (on stderr and in the leak counter) and still returns 0. */
int32_t MI_SYS_Exit(uint16_t soc_id);

/* Allocates size (> 0) bytes of zero-filled contiguous memory and returns its
 * physical address: 4096-aligned, never 0, unique while the block lives, inside a
 * 32-bit window. The heap name may be null. Fails before MI_SYS_Init. The host
 * views span size rounded up to 4096 and end at an inaccessible page: a CPU
 * access past the last page faults. */
int32_t MI_SYS_MMA_Alloc(uint16_t soc_id, const char* heap_name, uint32_t size, uint64_t* phys);

/* Releases a block by its start address; any other address (a double free
 * included) fails. A block still mapped is unmapped with it. */
int32_t MI_SYS_MMA_Free(uint16_t soc_id, uint64_t phys);

/* Maps a whole block: phys must be a live block's start and size its size.
 * cache: 1 cached, 0 uncached (recorded only). A block maps once at a time. */
int32_t MI_SYS_Mmap(uint64_t phys, uint32_t size, void** host, uint8_t cache);

/* Removes a mapping; host and size must match one exactly. */
int32_t MI_SYS_Munmap(void* host, uint32_t size);

/* Writes back and invalidates the host cache over [host, host + size), which must
 * lie inside one mapped block. */
int32_t MI_SYS_FlushInvCache(void* host, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_SIM_MI_SYS_H */
