// The record of operator command 4 (flush one camera's state), 128 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define QVPIPE_CMD_COMM_FLUSH 4

typedef struct qvpipe_comm_flush_s {
  int32_t size;       // 128
  int32_t camera_id;  // -1: every camera
  int32_t flag;       // 2
  uint32_t reserved[29];
} qvpipe_comm_flush_s;

static_assert(sizeof(qvpipe_comm_flush_s) == 128, "128-byte record");
static_assert(offsetof(qvpipe_comm_flush_s, camera_id) == 4, "word 1");
static_assert(offsetof(qvpipe_comm_flush_s, flag) == 8, "word 2");
