// Operator command 1: an operator module's version texts. The asker hands
// over 128 zero bytes with the size in the first word; the module stores
// pointers to its texts (null: no text), may put its own version word in the
// second word, and returns 0.
#pragma once

#include <cstddef>
#include <cstdint>

#define QVPIPE_CMD_COMM_GET_VERSION 1

// Text pointers sit in 8-byte slots, so the record reads the same on 32- and
// 64-bit builds: on the 32-bit target they are its third and fifth words.
typedef struct qvpipe_comm_version_tag {
  uint32_t size;     // 128
  uint32_t version;  // the module's own version word; 0 when not given
  union {
    const char* alg_version;  // the operator's algorithm version text
    uint64_t alg_version_slot;
  };
  union {
    const char* sdk_version;  // the operator's SDK version text
    uint64_t sdk_version_slot;
  };
  uint8_t reserved1[104];
} qvpipe_comm_version_tag;

static_assert(sizeof(qvpipe_comm_version_tag) == 128, "128-byte record");
static_assert(offsetof(qvpipe_comm_version_tag, version) == 4, "second 32-bit word");
static_assert(offsetof(qvpipe_comm_version_tag, alg_version) == 8, "third 32-bit word");
static_assert(offsetof(qvpipe_comm_version_tag, sdk_version) == 16, "fifth 32-bit word");
