// Name checks of the scale-and-convert kernels.
#include "algutils/ScaleConvert.h"

#include <cstdio>
#include <cstring>

#include "alg_module_log.h"

namespace algutils {
namespace {

constexpr const char* kScaleConvertSource = "AlgBaseFunc/src/algutils/common/ScaleConvert";

template <size_t N>
int CheckName(const char* name, const char* const (&accepted)[N], const char* function,
              const char* refusal) {
  if (name == nullptr) return 0;
  for (const char* candidate : accepted)
    if (std::strcmp(name, candidate) == 0) return 0;
  if (AlgBaseFunc_GetBaseLogLevel() >= ALG_LOG_ERROR)
    AlgBaseFunc_LogPrint(ALG_LOG_BASE_MODULE, AlgBaseFunc_LevelName(ALG_LOG_ERROR),
                         kScaleConvertSource, __LINE__, function, refusal, name);
  // The list goes to the console whatever the log level, for the person
  // who typed the name.
  for (const char* candidate : accepted) std::printf("%s\t", candidate);
  std::printf("\n");
  return -1;
}

}  // namespace

int CheckScaleMode(const char* scale_mode) {
  static const char* const kNames[] = {"default", "bilinear", "nearest", "bicubic", "area"};
  return CheckName(scale_mode, kNames, "CheckScaleMode", "resize not support %s,only support:");
}

int CheckCscMode(const char* csc_mode) {
  static const char* const kNames[] = {"default", "from_jpeg", "to_jpeg"};
  return CheckName(csc_mode, kNames, "CheckCscMode", "cvt not support %s,only support:");
}

}  // namespace algutils
