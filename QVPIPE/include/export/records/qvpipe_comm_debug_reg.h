// Operator commands 2 and 23: the utility SDK's console registration and
// unregistration functions handed to an operator module, which registers
// its own console words with the first and removes them with the second.
// The asker hands over 128 zero bytes with the size in the first word.
#pragma once

#include <cstddef>
#include <cstdint>

#define QVPIPE_CMD_COMM_DEBUG_REG 2
#define QVPIPE_CMD_COMM_DEBUG_UNREG 23

struct qvivs_sdk_debug_cmd_s;

typedef int (*qvpipe_debug_cmd_reg_func)(const qvivs_sdk_debug_cmd_s* cmd);
typedef int (*qvpipe_debug_cmd_unreg_func)(const char* name);

// The function sits in an 8-byte slot (the third and fourth 32-bit words),
// so the record reads the same on 32- and 64-bit builds.
typedef struct qvpipe_comm_debug_reg_tag {
  uint32_t size;  // 128
  uint32_t reserved0;
  union {
    qvpipe_debug_cmd_reg_func reg_func;      // command 2
    qvpipe_debug_cmd_unreg_func unreg_func;  // command 23
    uint64_t func_slot;
  };
  uint8_t reserved1[112];
} qvpipe_comm_debug_reg_tag;

static_assert(sizeof(qvpipe_comm_debug_reg_tag) == 128, "128-byte record");
static_assert(offsetof(qvpipe_comm_debug_reg_tag, reg_func) == 8, "third 32-bit word");
