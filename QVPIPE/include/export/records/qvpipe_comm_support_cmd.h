// Operator command 21: the control codes an operator module declares. The
// asker hands over 128 zero bytes; the module points to its list of codes
// (which stays the module's and lives as long as the module is loaded) and
// gives their number.
#pragma once

#include <cstddef>
#include <cstdint>

#define QVPIPE_CMD_COMM_GET_SUPPORT_CMD 21

// The list pointer sits in an 8-byte slot, so modules built for either
// pointer width agree on every offset.
typedef struct qvpipe_comm_support_cmd_tag {
  union {
    const int32_t* cmds;
    uint64_t cmds_slot;
  };
  int32_t cmd_num;
  uint8_t reserved[116];
} qvpipe_comm_support_cmd_tag;

static_assert(sizeof(qvpipe_comm_support_cmd_tag) == 128, "128-byte record");
static_assert(offsetof(qvpipe_comm_support_cmd_tag, cmds) == 0, "record layout");
static_assert(offsetof(qvpipe_comm_support_cmd_tag, cmd_num) == 8, "record layout");
