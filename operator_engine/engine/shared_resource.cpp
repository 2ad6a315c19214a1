/*
 * Makes the memory handle and the algorithm-utility handle on demand and keeps them until
 * destruction. Each getter returns the stored handle or runs the matching Init method, so after a
 * success it creates nothing more. A first request for the algorithm-utility handle can set off
 * the whole chain: it makes the memory handle if that is missing, which in turn takes its device
 * id from the configuration copy.
 */
#include "engine/shared_resource.h"

#include <cstring>

#include "engine/ox_log.h"
#include "qvivs_alg_utils.h"

namespace {

// The platform number this build serves; the device id comes from the
// configuration whatever it is.
constexpr int kBuildPlatform = 39;

}  // namespace

SharedResource::SharedResource(const qvop_nnx_platform_config_t* platform_config) {
  std::memset(&platform_config_, 0, sizeof(platform_config_));
  if (platform_config != nullptr) {
    std::memcpy(&platform_config_, platform_config, sizeof(platform_config_));
  }
}

SharedResource::~SharedResource() {
  // The algorithm-utility handle may hold blocks of the memory handle: it
  // goes first, so the memory handle's accounting ends clean.
  if (alg_util_handle_ != nullptr) {
    int ret = QVIVS_ALG_Utils_Destroy(alg_util_handle_);
    alg_util_handle_ = nullptr;
    if (ret != 0) OX_LOGE("DestroyAlgUtilHandle failed, ret = %d\n", ret);
  }
  if (mem_handle_ != nullptr) {
    int ret = QVIVS_SDK_Utils_Mem_Delete(mem_handle_);
    mem_handle_ = nullptr;
    if (ret != 0) OX_LOGE("DestroyMemHandle failed, ret = %d\n", ret);
  }
}

int32_t SharedResource::GetDeviceId() {
  OX_LOGW("use ipu_id as device id for platform %d\n", kBuildPlatform);
  return platform_config_.ipu_id;
}

qvivs_sdk_utils_mem_hdl SharedResource::GetMemHandle() {
  if (mem_handle_ == nullptr) {
    int32_t ret = InitMemHandle();
    if (ret != 0) {
      OX_LOGE("InitMemHandle failed, ret:%d\n", ret);
      return nullptr;
    }
  }
  return mem_handle_;
}

void* SharedResource::GetAlgUtilHandle() {
  if (alg_util_handle_ == nullptr) {
    int32_t ret = InitAlgUtilHandle();
    if (ret != 0) {
      OX_LOGE("InitAlgUtilHandle failed, ret:%d\n", ret);
      return nullptr;
    }
  }
  return alg_util_handle_;
}

// Call this only while mem_handle_ is null: it does not look for an existing handle, and
// overwriting one would leave the destructor only the newer to delete. Both callers here test
// first.
int32_t SharedResource::InitMemHandle() {
  qvivs_sdk_utils_mem_create_s param;
  std::memset(&param, 0, sizeof(param));
  param.debug = 1;
  // Copies at most one byte less than the field holds, so the last byte keeps the memset's zero
  // and the name is terminated at any length.
  std::strncpy(param.name, "RIR_UZ_MEM", sizeof(param.name) - 1);
  param.memType = QVIVS_SDK_MEMORY_TYPE_ANY;
  param.devId = GetDeviceId();
  return QVIVS_SDK_Utils_Mem_Create(&mem_handle_, &param);
}

int32_t SharedResource::InitAlgUtilHandle() {
  if (alg_util_handle_ != nullptr) {
    OX_LOGW("alg_util_handle is not NULL, skip init\n");
    return 0;
  }
  if (mem_handle_ == nullptr) {
    int32_t ret = InitMemHandle();
    if (ret != 0) OX_LOGE("InitMemHandle failed, ret:%d\n", ret);
  }
  qvivs_alg_utils_create_param_tag param;
  std::memset(&param, 0, sizeof(param));
  // The address of the member, not of a copy: it holds for as long as this object lives.
  param.platform_config = &platform_config_;
  param.name = "RIR_UZ_ALGUTILS";
  param.mem_handle = mem_handle_;
  return QVIVS_ALG_Utils_Create(&alg_util_handle_, &param);
}
