// Example host program: starts the utility SDK, reports, stops.
#include <cstdio>

#include "qvivs_sdk.h"
#include "qvivs_sdk_version.h"

int main() {
  if (QVIVS_SDK_Init() != 0) {
    std::printf("qvivs_demo: QVIVS_SDK_Init failed\n");
    return 1;
  }
  std::printf("qvivs_demo: utility SDK %d running, pid %d tid %d, %u ms since start\n",
              QVIVS_SDK_VERSION_NUMBER, QVIVS_SDK_Osa_GetPid(), QVIVS_SDK_Osa_GetTid(),
              static_cast<unsigned>(QVIVS_SDK_Osa_GetCurMs()));
  const char* versions = nullptr;
  int status = QVIVS_SDK_GetVersion(&versions);
  std::printf("qvivs_demo: versions (status %d):\n%s\n", status,
              versions != nullptr ? versions : "(none)");
  qvivs_sdk_debug_prm_s listing{};
  listing.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  listing.module = 5;  // the mutex listing
  QVIVS_SDK_Osa_Debug(&listing);
  int ret = QVIVS_SDK_DeInit();
  std::printf("qvivs_demo: QVIVS_SDK_DeInit returned %d\n", ret);
  return ret == 0 ? 0 : 1;
}
