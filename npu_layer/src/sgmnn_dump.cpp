/*
 * Writes data blobs to disk, raw or as text with one value per line, and cleans names for use in
 * file names. The functions share no state, and the dump writers return nothing, so callers can't
 * learn of a failed write.
 */
#include "sgmnn_dump.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "sgmnn_dump_name.h"
#include "sgmnn_log.h"

// Replaces everything but letters, digits, '_', '-' and single dots, so no path separator or ".."
// survives: "a/b..c" becomes "a_b._c". The name must not be null.
std::string sgmnn_dump_name_part(const char* name) {
  std::string safe;
  for (const char* p = name; *p != '\0'; ++p) {
    const char ch = *p;
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                       (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
    const bool lone_dot = ch == '.' && (safe.empty() || safe.back() != '.');
    safe += plain || lone_dot ? ch : '_';
  }
  return safe;
}

void dumpBin(const char* path, const void* data, uint32_t size) {
  FILE* file = std::fopen(path, "wb");
  if (!file) return;
  if (data && size) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

void dumpTxt(const char* path, const void* data, uint32_t size, int32_t type) {
  FILE* file = std::fopen(path, "w");
  if (!file) {
    SGM_LOGE("failed to open file %s\n", path);
    return;
  }
  if (type == 0 && data) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Trailing bytes that don't fill a float are dropped: size 10 prints two values.
    for (uint32_t i = 0; i < size / 4; ++i) {
      float value;
      std::memcpy(&value, bytes + 4 * i, sizeof(value));  // blobs need not be aligned
      std::fprintf(file, "%f\n", static_cast<double>(value));
    }
  } else if (type == 4 && data) {
    const uint8_t* values = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < size; ++i) std::fprintf(file, "%f\n", static_cast<double>(values[i]));
  } else if (type != 0 && type != 4) {
    std::fclose(file);
    SGM_LOGE("not support blob type %d dump txt data, only support FP32(0) and UINT8(4)\n", type);
    return;
  }
  std::fclose(file);
}
