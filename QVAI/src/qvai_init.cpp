/*
 * Starts and stops the SDK for the host, logging the build's version on the way up. Both entries
 * pass the SDK's own return code through. Shutdown first waits for operator creations given up at
 * their time-out; if they are still running, it returns a deadline error and leaves the SDK up, so
 * that it can be called again.
 */
#include <string>

#include "qvai.h"
#include "qvai_create.h"
#include "qvai_log.h"
#include "qvai_version.h"
#include "qvivs_sdk.h"

namespace qvai {

void LogQvaiVersionBanner() {
  const std::string hash = QVAI_GIT_HASH;
  QVAI_LOG(INFO) << "qvai Compiled @" << __DATE__ << __TIME__;
  QVAI_LOG(INFO) << "qvai version: " << kQvaiVersionMajor << "." << kQvaiVersionMinor << "."
                 << kQvaiVersionPatch << "." << hash;
  // substr stops at the string's end, so a hash shorter than seven characters is logged whole.
  QVAI_LOG(INFO) << "qvai git commit abbreviated hash : " << hash.substr(0, 7);
  QVAI_LOG(INFO) << "qvai git commit hash : " << hash;
  QVAI_LOG(INFO) << "qvai git commit date : " << QVAI_GIT_DATE;
  QVAI_LOG(INFO) << "qvai git commit id : " << hash;
  QVAI_LOG(INFO) << "qvai compile@date : " << __DATE__ << __TIME__;
}

}  // namespace qvai

extern "C" {

int QVAI_Init(void) {
  qvai::LogQvaiVersionBanner();
  const int ret = QVIVS_SDK_Init();
  if (ret != 0) QVAI_LOG(ERROR) << "ERROR ret:" << ret;
  return ret;
}

int QVAI_DeInit(void) {
  // A creation given up at its time-out may still run on the SDK's threads.
  if (!qvai::WaitParallelPoolsJoined()) {
    QVAI_LOG(ERROR) << "operator creations given up at their time-out still running: "
                    << qvai::ParallelPoolsStillJoining();
    return static_cast<int>(qvpipe::StatusCode::kDeadlineExceeded);
  }
  QVAI_LOG(INFO) << "Do nothing!\n";
  const int ret = QVIVS_SDK_DeInit();
  if (ret != 0) QVAI_LOG(ERROR) << "ERROR ret:" << ret;
  return ret;
}
}
