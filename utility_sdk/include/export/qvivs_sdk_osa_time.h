// Millisecond clocks, time of day and a sleep that survives signals.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvivs_sdk_osa_timeval_s {
  uint32_t sec;
  uint32_t usec;
} qvivs_sdk_osa_timeval_s;

int QVIVS_SDK_Osa_TimeInit(void);
int QVIVS_SDK_Osa_TimeDeInit(void);

// Monotonic milliseconds since the time module's first start (the raw
// monotonic milliseconds before it), modulo 2^32. Any thread.
uint32_t QVIVS_SDK_Osa_GetCurMs(void);
// Monotonic milliseconds, 64-bit.
uint64_t QVIVS_SDK_Osa_GetMonotonicMs64(void);
// 0, or the system failure (logged); -1 for a null output (fatal check).
int QVIVS_SDK_Osa_GetTimeOfDay(qvivs_sdk_osa_timeval_s* tv);
// Sleeps ms milliseconds; a signal does not shorten the sleep (each
// resumption logs "wakeup early"). A cancellation point.
void QVIVS_SDK_Osa_Msleep(unsigned int ms);

#ifdef __cplusplus
}
#endif
