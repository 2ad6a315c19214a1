/*
 * Hands out version data and a microsecond clock through C entry points. The returned texts point
 * into static storage, so callers must not free them, and null output pointers are skipped.
 */
#include "sgmnn_version.h"

#include <sys/time.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "sgmnn_log.h"

namespace {
constexpr uint32_t kMapperVersion = 0x01000800u;
constexpr const char kMapperText[] = "1.0.8.SGM35X_sdk_002_mapper_ZA-R00U001_20210420";
char g_mapper_text[sizeof(kMapperText)];
std::once_flag g_mapper_once;
std::atomic<int64_t> g_clock_base{0};
}  // namespace

extern "C" int SGMNN_getVersion(const char** version) {
  static const std::string text = std::string("[zevorAdedAZ] V1.0.0.") + "1497129";
  if (version) *version = text.c_str();
  return 0;
}

extern "C" void SGMNN_GetMapperVersion(uint32_t* number, const char** text, int32_t* flag) {
  std::call_once(g_mapper_once,
                 [] { std::memcpy(g_mapper_text, kMapperText, sizeof(kMapperText)); });
  if (number) *number = kMapperVersion;
  if (text) *text = g_mapper_text;
  if (flag) *flag = 0;
}

// Counts from the first successful reading: base 5000000 and now 5000250 give 250. A failed
// exchange loads the stored base into `base`. The system clock can be set back, so the result may
// be negative.
extern "C" int64_t SGMNN_getCurUsTime(void) {
  struct timeval tv {};
  if (gettimeofday(&tv, nullptr) != 0) {
    SGM_LOGW("gettimeofday failed!\n\n");
    return 0;
  }
  const int64_t now = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
  int64_t base = 0;
  // The first reading becomes the base; racing first readers agree on one.
  if (g_clock_base.compare_exchange_strong(base, now)) return 0;
  return now - base;
}
