/*
 * Opens one scaler device for the process and closes it at exit. The first getInstance call
 * creates the object and makes the vendor call under a mutex, then publishes the pointer; later
 * calls read only the atomic. The vendor's result stays in the object, so a caller that needs a
 * working device must look at create_result().
 */
#include "CHardwareSingleton.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform_sim/mi_scl.h"
#include "sgmnn_log.h"

namespace {

// The owner frees the object; the atomic copy answers without the lock.
std::unique_ptr<CHardwareSingleton> g_scaler_owner;
std::atomic<CHardwareSingleton*> g_scaler{nullptr};
std::mutex g_scaler_mutex;

void release_scaler_at_exit() {
  CHardwareSingleton* scaler = g_scaler.exchange(nullptr);
  if (!scaler) return;
  SGM_LOG_AS('I', "~CHardwareSingleton", "delete CHardwareSingleton instance!!!\n");
  const int32_t ret = MI_SCL_DestroyDevice(MI_SCL_DEVICE_ID);
  if (ret != 0)
    SGM_LOG_AS('E', "~CHardwareSingleton", "call sgm35x MI_SCL_DestroyDevice faild! s32Ret:%d\n",
               ret);
  g_scaler_owner.reset();
}

// Registered after g_scaler_owner exists, so the handler runs before that owner's destructor and
// still finds the object alive.
const int g_scaler_exit_registered = std::atexit(release_scaler_at_exit);

}  // namespace

CHardwareSingleton* CHardwareSingleton::getInstance() {
  (void)g_scaler_exit_registered;
  CHardwareSingleton* scaler = g_scaler.load();
  if (scaler) return scaler;
  std::lock_guard<std::mutex> lock(g_scaler_mutex);
  scaler = g_scaler.load();
  if (scaler) return scaler;
  g_scaler_owner.reset(new CHardwareSingleton());
  scaler = g_scaler_owner.get();
  MI_SCL_DevAttr_t attr{};
  attr.u32PortMask = 0x20;
  scaler->create_result_ = MI_SCL_CreateDevice(MI_SCL_DEVICE_ID, &attr);
  // A device that failed to open still counts as created: later jobs fail in the
  // vendor call.
  if (scaler->create_result_ != 0) {
    SGM_LOGE("call sgm35x MI_SCL_CreateDevice faild! s32Ret:%x\n",
             static_cast<unsigned>(scaler->create_result_) & 0xFFFu);
  } else {
    SGM_LOGI("Sgm35x MI_SCL_CreateDevice success!\n");
  }
  // Stored last, so a thread that sees the pointer also sees create_result_ filled in.
  g_scaler.store(scaler);
  return scaler;
}
