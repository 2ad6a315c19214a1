/*
 * Supplies monotonic milliseconds, milliseconds since the module started, wall-clock time and a
 * sleep. Starting the module stores the monotonic clock in g_startMs, and QVIVS_SDK_Osa_GetCurMs
 * subtracts that base from a fresh reading. Wall-clock time and sleeping use neither the base nor
 * the module shell.
 */
#include "qvivs_sdk_osa_time.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "sdk_log.h"
#include "sdk_module_shell.h"

namespace {

qvivs_sdk::ModuleShell& TimeModule() {
  static qvivs_sdk::ModuleShell shell({"Time", "QVIVS_SDK_Osa_TimePrintObjName"});
  return shell;
}

// Monotonic milliseconds at the module's first start; read by any thread.
std::atomic<uint64_t> g_startMs{0};

}  // namespace

extern "C" {

uint64_t QVIVS_SDK_Osa_GetMonotonicMs64(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before the multiplication, so a 32-bit tv_sec cannot overflow; 12 s and 345678901 ns
  // give 12345.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t QVIVS_SDK_Osa_GetCurMs(void) {
  // Subtracts in 64 bits and keeps the low 32, so the result wraps to 0 after 4294967296 ms, about
  // 49.7 days.
  return static_cast<uint32_t>(QVIVS_SDK_Osa_GetMonotonicMs64() -
                               g_startMs.load(std::memory_order_acquire));
}

int QVIVS_SDK_Osa_TimeInit(void) {
  return TimeModule().Start(__func__, [] {
    g_startMs.store(QVIVS_SDK_Osa_GetMonotonicMs64(), std::memory_order_release);
    return 0;
  });
}

int QVIVS_SDK_Osa_TimeDeInit(void) {
  int ret = TimeModule().Stop(__func__);
  // The base stays while the shell still reports started, since QVIVS_SDK_Osa_GetCurMs readings
  // depend on it.
  if (!TimeModule().IsStarted()) g_startMs.store(0, std::memory_order_release);
  return ret;
}

int QVIVS_SDK_Osa_GetTimeOfDay(qvivs_sdk_osa_timeval_s* tv) {
  QVU_CHECK_RET(tv != nullptr, -1);
  struct timeval now;
  int ret = gettimeofday(&now, nullptr);
  if (ret != 0) {
    QVU_ERR("Get time failed !\n");
    return ret;
  }
  tv->sec = static_cast<uint32_t>(now.tv_sec);
  tv->usec = static_cast<uint32_t>(now.tv_usec);
  return 0;
}

void QVIVS_SDK_Osa_Msleep(unsigned int ms) {
  struct timespec request;
  request.tv_sec = static_cast<time_t>(ms / 1000);
  // 1500 ms becomes 1 s and 500000000 ns; nanosleep rejects a tv_nsec of 1000000000 or more.
  request.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  struct timespec remain;
  // Every interrupted sleep resumes with what is left, whatever its shape.
  while (nanosleep(&request, &remain) != 0 && errno == EINTR) {
    long leftMs = static_cast<long>(remain.tv_sec) * 1000 + remain.tv_nsec / 1000000;
    QVU_WARN("wakeup early %ld ms...\n", leftMs);
    request = remain;
  }
}

}  // extern "C"
