// The size tree of a debug memory object: the size of each live block
// under its address. No lock of its own; the object's accounting mutex
// serialises every call.
#pragma once

#include <stdint.h>

namespace qvivs_sdk {

// 0 and a new empty tree named `name`, or -1.
int MemSizeTreeCreate(void** tree, const char* name, int debug);
// Frees the tree and its nodes. 0 or -1.
int MemSizeTreeDelete(void* tree);
// -1 when the address is already present (the first entry stays).
int MemSizeTreeInsert(void* tree, uintptr_t addr, uintptr_t size);
// 0 and the size, or -1 when the address is not present.
int MemSizeTreeFind(void* tree, uintptr_t addr, uintptr_t* size);
// 0, or -1 when the address is not present.
int MemSizeTreeRemove(void* tree, uintptr_t addr);

}  // namespace qvivs_sdk
