// The utility module set: module shells without objects of their own in this
// library (BitBuf, RingBuffer, Vio, Vpp, Arena, ArenaPool), the console's
// command table, and the utility layer's debug dispatch.
#pragma once

#include "qvivs_sdk_debug.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reference-counted starts and stops ("Module_BitBuf", "Module_RingBuf",
// "Module_Vio", "Module_Vpp"). Start: 0 or the lock creation's failure.
// Stop: 0; -1 while objects remain (listed); the lock deletion's failure.
int QVIVS_SDK_Utils_BitBufInit(void);
int QVIVS_SDK_Utils_BitBufDeInit(void);
int QVIVS_SDK_Utils_RingBuffer_Init(void);
int QVIVS_SDK_Utils_RingBufferDeInit(void);
int QVIVS_SDK_Utils_Vio_Init(void);
int QVIVS_SDK_Utils_VioDeInit(void);
int QVIVS_SDK_Utils_Vpp_Init(void);
int QVIVS_SDK_Utils_VppDeInit(void);
// Arena and ArenaPool share the lock name "Arean_ThrPool". Stop: 0, -1
// while arenas / pools remain, or the lock deletion's failure.
int QVIVS_SDK_Utils_Arena_Init(void);
int QVIVS_SDK_Utils_Arena_DeInit(void);
int QVIVS_SDK_Utils_ArenaPool_Init(void);
int QVIVS_SDK_Utils_ArenaPool_DeInit(void);

// Debug operations (obj: one object or null for all). Always 0.
// BitBuf: cmd 0 set enable (param int*), 1 reset, 2 print.
int QVIVS_SDK_Utils_BitBufDebug(void* obj, qvivs_sdk_debug_prm_s* prm);
// Arena: cmd 0 totals of obj, 1 adds obj's totals to the
// qvivs_sdk_utils_arena_sums_s that param points to, 2 blocks and totals of
// obj, 3 every arena and the grand total. A null obj with 0 to 2 does nothing.
int QVIVS_SDK_Utils_Arena_Debug(void* obj, qvivs_sdk_debug_prm_s* prm);
// ArenaPool: cmd 0 lists obj or every pool; other commands do nothing.
int QVIVS_SDK_Utils_ArenaPool_Debug(void* obj, qvivs_sdk_debug_prm_s* prm);

typedef struct qvivs_sdk_utils_arena_sums_s {
  long long allocBytes;
  long long usingBytes;
  int count;
} qvivs_sdk_utils_arena_sums_s;

// Console command table (256 entries, filled at start, read afterwards).
typedef int (*qvivs_sdk_utils_console_func)(int argc, char** argv);
// Appends a command. 0; -1 for a null name or handler, a name already in
// the table ("CMD exist") or a full table.
int QVIVS_SDK_Utils_ConsoleRegCmd(const char* name, const char* help,
                                  qvivs_sdk_utils_console_func func);
// First call: clears the table and registers "help". Always 0.
int QVIVS_SDK_Utils_ConsoleInit(void);
// Lists the commands. Always 0.
int QVIVS_SDK_Utils_ConsoleHelp(int argc, char** argv);

// Utility layer of the debug dispatch, by prm->module: 0 all (BitBuf,
// thread pool, memory, tree; the tree's result), 1 nothing, 2 BitBuf,
// 4 memory, 5 thread pool, 6 tree, 8 Arena, 9 ArenaPool. Other numbers:
// "Invalid Utils module" and -1; a null request -1.
int QVIVS_SDK_Utils_Debug(qvivs_sdk_debug_prm_s* prm);

#ifdef __cplusplus
}
#endif
