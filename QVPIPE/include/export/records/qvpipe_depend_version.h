// Operator command 18: the interface headers an operator module was built
// against. The asker hands over 128 zero bytes; the module fills its own
// header id and version word and points to its dependency entries. The same
// record sits in a business operator's static information.
//
// A version word carries the major version in bits 31..24 and the minor in
// bits 23..16.
#pragma once

#include <cstddef>
#include <cstdint>

#define QVPIPE_CMD_COMM_GET_DEPEND_VERSION 18

typedef struct qvpipe_depend_entry_tag {
  uint32_t header_id;
  uint32_t version;
} qvpipe_depend_entry_tag;

// The entry pointer sits in an 8-byte slot, so modules built for either
// pointer width agree on every offset.
typedef struct qvpipe_depend_version_tag {
  uint8_t reserved0[8];
  uint32_t header_id;  // the module's own header; 0 = no answer
  uint32_t version;    // the module's own version word
  union {
    const qvpipe_depend_entry_tag* entries;
    uint64_t entries_slot;
  };
  int32_t entry_count;
  uint8_t reserved1[100];
} qvpipe_depend_version_tag;

static_assert(sizeof(qvpipe_depend_version_tag) == 128, "128-byte record");
static_assert(offsetof(qvpipe_depend_version_tag, header_id) == 8, "record layout");
static_assert(offsetof(qvpipe_depend_version_tag, version) == 12, "record layout");
static_assert(offsetof(qvpipe_depend_version_tag, entries) == 16, "record layout");
static_assert(offsetof(qvpipe_depend_version_tag, entry_count) == 24, "record layout");
