// Dump writers of the SoC layer.
#pragma once

#include <cstdint>

// Creates or truncates `path` and writes `size` bytes from `data`; nothing when the
// file cannot be created.
void dumpBin(const char* path, const void* data, uint32_t size);

// Creates or truncates `path` and writes one "%f\n" line per element: type 0
// (32-bit float, size/4 lines) or 4 (unsigned 8-bit, size lines). Other types leave
// the file empty and log an error.
void dumpTxt(const char* path, const void* data, uint32_t size, int32_t type);
