#include "qvai_comm_handle.h"

#include "qvai_log.h"
#include "qvivs_sdk_utils_log.h"

namespace qvai {
namespace {

// Type 0 is the error bit of the utility SDK's log mask; colour 1 is red.
constexpr int kAssertLogType = 0;
constexpr int kAssertLogColour = 1;

// Owns `handle`: the last copy logs `delete_text` with the handle and deletes
// it; a refused delete is reported through the utility SDK's log. Should the
// shared state not be allocated, the deleter runs on the handle before the
// failure propagates.
template <typename Handle>
std::shared_ptr<void> SharedHandle(Handle handle, const char* delete_text,
                                   int (*delete_handle)(Handle)) {
  return std::shared_ptr<void>(handle, [delete_text, delete_handle](void* owned) {
    QVAI_LOG(INFO) << delete_text << owned;
    if (delete_handle(static_cast<Handle>(owned)) != 0) {
      QVIVS_SDK_Utils_LogPrint(kAssertLogType, kAssertLogColour, "[qvai] ASSERT (%s|%d)\r\n",
                               __func__, __LINE__);
    }
  });
}

}  // namespace

std::shared_ptr<void> CommCreateQue(qvivs_sdk_osa_que_create_prm_s& param) {
  qvivs_sdk_osa_que_hdl handle = nullptr;
  if (QVIVS_SDK_Osa_QueCreate(&handle, &param) != 0) return nullptr;
  return SharedHandle(handle, " Delete que handle:", &QVIVS_SDK_Osa_QueDelete);
}

std::shared_ptr<void> CommCreateMemHndl(qvivs_sdk_utils_mem_create_s& param) {
  qvivs_sdk_utils_mem_hdl handle = nullptr;
  if (QVIVS_SDK_Utils_Mem_Create(&handle, &param) != 0) return nullptr;
  return SharedHandle(handle, "Delete mem handle: ", &QVIVS_SDK_Utils_Mem_Delete);
}

}  // namespace qvai
