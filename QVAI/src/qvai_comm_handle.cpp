#include "qvai_comm_handle.h"

#include "qvai_log.h"
#include "qvivs_sdk_utils_log.h"

namespace qvai {
namespace {

// Type 0 is the error bit of the utility SDK's log mask; colour 1 is red.
constexpr int kAssertLogType = 0;
constexpr int kAssertLogColour = 1;

}  // namespace

std::shared_ptr<void> CommCreateQue(qvivs_sdk_osa_que_create_prm_s& param) {
  qvivs_sdk_osa_que_hdl handle = nullptr;
  if (QVIVS_SDK_Osa_QueCreate(&handle, &param) != 0) return nullptr;
  // Should the shared state not be allocated, the deleter runs on the handle
  // before the failure propagates.
  return std::shared_ptr<void>(handle, [](void* owned) {
    QVAI_LOG(INFO) << " Delete que handle:" << owned;
    if (QVIVS_SDK_Osa_QueDelete(static_cast<qvivs_sdk_osa_que_hdl>(owned)) != 0) {
      QVIVS_SDK_Utils_LogPrint(kAssertLogType, kAssertLogColour, "[qvai] ASSERT (%s|%d)\r\n",
                               __func__, __LINE__);
    }
  });
}

std::shared_ptr<void> CommCreateMemHndl(qvivs_sdk_utils_mem_create_s& param) {
  qvivs_sdk_utils_mem_hdl handle = nullptr;
  if (QVIVS_SDK_Utils_Mem_Create(&handle, &param) != 0) return nullptr;
  return std::shared_ptr<void>(handle, [](void* owned) {
    QVAI_LOG(INFO) << "Delete mem handle: " << owned;
    if (QVIVS_SDK_Utils_Mem_Delete(static_cast<qvivs_sdk_utils_mem_hdl>(owned)) != 0) {
      QVIVS_SDK_Utils_LogPrint(kAssertLogType, kAssertLogColour, "[qvai] ASSERT (%s|%d)\r\n",
                               __func__, __LINE__);
    }
  });
}

}  // namespace qvai
