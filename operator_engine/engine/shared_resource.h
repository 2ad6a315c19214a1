// What every family object of one engine operator shares: the operator's
// copy of the platform configuration, one memory handle and one
// algorithm-utility handle, both made on first use.
#pragma once

#include <cstdint>

#include "qvivs_sdk_utils_mem.h"
#include "qvop_nnx_platform_config.h"

class SharedResource {
 public:
  // Copies the 128 bytes of `platform_config`; null gives an all-zero
  // configuration. No handle is made.
  explicit SharedResource(const qvop_nnx_platform_config_t* platform_config);
  // Destroys the algorithm-utility handle, then the memory handle; failures
  // are only logged.
  ~SharedResource();
  SharedResource(const SharedResource&) = delete;
  SharedResource& operator=(const SharedResource&) = delete;

  qvop_nnx_platform_config_t* GetPlatformConfig() { return &platform_config_; }
  // The configuration's `ipu_id`; warns on every call which id it uses.
  int32_t GetDeviceId();
  // The handle, made first when missing; null (error logged) when it cannot
  // be made, and the next call tries again.
  qvivs_sdk_utils_mem_hdl GetMemHandle();
  void* GetAlgUtilHandle();
  // The code of the underlying create call (0 on success).
  int32_t InitMemHandle();
  // 0 with a warning when the handle exists already. A memory handle that
  // cannot be made is logged and the handle is made without one.
  int32_t InitAlgUtilHandle();

 private:
  qvop_nnx_platform_config_t platform_config_;
  qvivs_sdk_utils_mem_hdl mem_handle_ = nullptr;
  void* alg_util_handle_ = nullptr;
};
