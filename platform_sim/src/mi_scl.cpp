// MI_SCL part of the stand-in: the scaler device.
#include "platform_sim/mi_scl.h"

#include "sim_state.h"

using platform_sim::Call;
using namespace platform_sim::detail;

extern "C" {

int32_t MI_SCL_CreateDevice(uint32_t dev, const MI_SCL_DevAttr_t* attr) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (int32_t code = take_injection(s, Call::kSclCreateDevice)) return code;
  if (dev != MI_SCL_DEVICE_ID) return MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_INVALID_PARAM);
  if (!attr) return MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_NULL_PTR);
  if (s.ipu.scl_device) return MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_EXIST);
  s.ipu.scl_device = true;
  s.ipu.scl_attr[0] = attr->u32PortMask;
  for (int i = 0; i < 3; ++i) s.ipu.scl_attr[i + 1] = attr->au32Reserved[i];
  ++s.ipu.scl_creates;
  return 0;
}

int32_t MI_SCL_DestroyDevice(uint32_t dev) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (int32_t code = take_injection(s, Call::kSclDestroyDevice)) return code;
  if (dev != MI_SCL_DEVICE_ID) return MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_INVALID_PARAM);
  if (!s.ipu.scl_device) return MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_UNEXIST);
  s.ipu.scl_device = false;
  return 0;
}

}  // extern "C"
