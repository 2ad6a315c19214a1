// The host's exception callback: the monitor thread calls it for a task that
// runs longer than the host's time-out. The records keep the target's
// pointer-sized words, so they are C records the host fills itself.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The overrunning task (128 bytes). It lives on the monitor thread's stack:
// copy what you keep.
typedef struct qvivs_except_task_tag {
  int32_t pid;
  int32_t tid;
  int32_t reserved0;
  const char* task_name;  // valid during the call only
  int32_t consume_ms;     // how long the task has been running
  uint8_t reserved1[sizeof(void*) == 4 ? 108 : 100];
} qvivs_except_task_tag;

// 0 on success; a non-zero result is logged and ends that round of calls.
typedef int32_t (*qvivs_except_cb_fn)(void* context, qvivs_except_task_tag* task);

// The host's callback record, copied when registered.
typedef struct qvivs_except_cb_tag {
  qvivs_except_cb_fn func;
  void* reserved0;
  void* context;
  void* reserved1;
  int32_t period_ms;   // pause between two checks
  int32_t timeout_ms;  // longest task run before the callback
  uint32_t reserved2[10];
} qvivs_except_cb_tag;

// What the registration takes: its first word leads to the callback record.
typedef struct qvivs_except_cb_reg_tag {
  const qvivs_except_cb_tag* pExceptCb;
  void* reserved[15];
} qvivs_except_cb_reg_tag;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVIVS_EXCEPT_CB_CHECK_ static_assert
#else
#include <stddef.h>
#define QVIVS_EXCEPT_CB_CHECK_ _Static_assert
#endif
QVIVS_EXCEPT_CB_CHECK_(sizeof(qvivs_except_task_tag) == 128, "task record");
QVIVS_EXCEPT_CB_CHECK_(offsetof(qvivs_except_task_tag, task_name) == 3 * 4 + (sizeof(void*) - 4),
                       "task name");
QVIVS_EXCEPT_CB_CHECK_(offsetof(qvivs_except_cb_tag, context) == 2 * sizeof(void*), "word 2");
QVIVS_EXCEPT_CB_CHECK_(offsetof(qvivs_except_cb_tag, period_ms) == 4 * sizeof(void*), "word 4");
QVIVS_EXCEPT_CB_CHECK_(sizeof(qvivs_except_cb_reg_tag) == 16 * sizeof(void*), "registration");
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
QVIVS_EXCEPT_CB_CHECK_(offsetof(qvivs_except_task_tag, consume_ms) == 16, "32-bit layout");
QVIVS_EXCEPT_CB_CHECK_(offsetof(qvivs_except_cb_tag, timeout_ms) == 20, "32-bit layout");
QVIVS_EXCEPT_CB_CHECK_(sizeof(qvivs_except_cb_reg_tag) == 64, "32-bit layout");
#endif
#undef QVIVS_EXCEPT_CB_CHECK_
