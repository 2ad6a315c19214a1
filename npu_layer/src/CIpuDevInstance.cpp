/*
 * Shares one neural-processor device among its users by counting references. getInstance opens it
 * through create_device when none is open, and putInstance closes it when the count falls to 0,
 * after which a later call can open it again. The work size is settled on first use and outlives
 * the device. Channel creation reads the init flag and the device's work size, which are set only
 * once the vendor has accepted the device.
 */
#include "CIpuDevInstance.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform_sim/mi_ipu.h"
#include "sgmnn_env.h"
#include "sgmnn_log.h"

namespace {

constexpr uint32_t kDefaultRuntimeSize = 0x1400000;
constexpr uint32_t kMaxSpecRuntimeSize = 0x63FFFFF;

// The owner frees the device object; the atomic copy answers without the lock.
std::unique_ptr<CIpuDevInstance> g_device_owner;
std::atomic<CIpuDevInstance*> g_device{nullptr};
std::mutex g_device_mutex;
std::atomic<int32_t> g_ref_count{0};
std::atomic<int32_t> g_init_flag{0};
std::atomic<uint32_t> g_device_work_size{0};
std::atomic<uint32_t> g_runtime_size{0};  // outlives the device

bool file_exists(const char* path) { return path && path[0] && access(path, F_OK) == 0; }

// Opens the device; 0 or the vendor's code.
int32_t create_device(const SgmDeviceInitRecord& record) {
  const uint32_t work = CIpuDevInstance::get_max_runtime_size(record.work_size);
  // One byte longer than the record's field and zeroed, so a path that fills the field without a
  // terminator still ends properly. An empty path, or one that names no file, falls back to the
  // default below.
  char user_path[sizeof(record.firmware_path) + 1] = {};
  std::memcpy(user_path, record.firmware_path, sizeof(record.firmware_path));
  std::string path = user_path;
  if (!file_exists(user_path)) {
    path = get_firmware_path(get_env_maps());
    SGM_LOGW("user not set firmware path! we user default path: %s\n", path.c_str());
  }
  SGM_LOGI("cFirmwarePath:%s userSetPath:%s\n", path.c_str(), user_path);
  SGM_LOGI("u32MaxVariableBufSize:%d userSet:%d\n", static_cast<int>(work),
           static_cast<int>(record.work_size));
  MI_IPU_DevAttr_t attr{};
  attr.u32MaxVariableBufSize = work;
  attr.au32Param[0] = 16;
  attr.au32Param[1] = 2;
  attr.au32Param[2] = 16;
  const int32_t ret = MI_IPU_CreateDevice(&attr, nullptr, path.c_str(), 0);
  if (ret != 0) {
    SGM_LOGE("%s err:%d\n", "((s32Ret) == (0))", ret);
    return ret;
  }
  g_device_work_size.store(work);
  return 0;
}

}  // namespace

uint32_t CIpuDevInstance::get_max_runtime_size(uint32_t requested) {
  const uint32_t cached = g_runtime_size.load();
  if (cached != 0) return cached;
  const int32_t env = get_ipu_buffer_size(get_env_maps());
  uint32_t size = 0;
  // The environment reader gives the default when neither variable supplies a size, so this value
  // lets the record decide. A record asking for 0x2000000 then gets it, while 0 or 0x6400000 gives
  // 0x1400000; an environment size of 0x3000000 wins over each of them.
  if (static_cast<uint32_t>(env) == kDefaultRuntimeSize) {
    if (requested >= 1 && requested <= kMaxSpecRuntimeSize) {
      size = requested;
      SGM_LOGD("use spec cfg, runtime size: %u.\n", size);
    } else {
      size = kDefaultRuntimeSize;
      SGM_LOGD("use spec cfg invaild, runtime size user default: %u.\n", size);
    }
  } else {
    size = static_cast<uint32_t>(env);
    SGM_LOGD("use env cfg, runtime size: %u\n", size);
  }
  uint32_t expected = 0;
  g_runtime_size.compare_exchange_strong(expected, size);  // the first value sticks
  return g_runtime_size.load();
}

CIpuDevInstance* CIpuDevInstance::getInstance(const SgmDeviceInitRecord* record, int* error) {
  if (error) *error = 0;
  if (!g_device.load()) {
    std::lock_guard<std::mutex> lock(g_device_mutex);
    if (!g_device.load()) {
      SgmDeviceInitRecord none{};
      const int32_t ret = create_device(record ? *record : none);
      if (ret != 0) {
        // No device, so no reference: a later channel must not think it is open.
        if (error) *error = ret;
        return nullptr;
      }
      g_device_owner.reset(new CIpuDevInstance());
      CIpuDevInstance* device = g_device_owner.get();
      g_device.store(device);
      g_init_flag.store(1);
      SGM_LOGI("IPU Get CIpuDevInstance :%p\n\n", static_cast<void*>(device));
    }
  }
  // Counted only with an open device, so each successful call needs its own putInstance.
  const int32_t count = g_ref_count.fetch_add(1) + 1;
  SGM_LOGI("IPU Init Ref Cnt:%d\n\n", count);
  return g_device.load();
}

void CIpuDevInstance::putInstance() {
  int32_t count = g_ref_count.load();
  // A drop without a reference must not drive the count negative.
  if (count > 0) count = g_ref_count.fetch_sub(1) - 1;
  SGM_LOGI("IPU DeInit Ref Cnt:%d\n\n", count);
  CIpuDevInstance* device = g_device.load();
  if (!device || count != 0) return;
  SGM_LOGI("IPU Put CIpuDevInstance :%p\n\n", static_cast<void*>(device));
  const int32_t ret = MI_IPU_DestroyDevice();
  if (ret != 0) SGM_LOGE("%s err:%d\n", "((s32Ret) == (0))", ret);
  // Cleared even when the vendor call failed, so the next getInstance opens a device afresh.
  g_device.store(nullptr);
  g_init_flag.store(0);
  std::lock_guard<std::mutex> lock(g_device_mutex);
  g_device_owner.reset();
}

bool CIpuDevInstance::initialized() { return g_init_flag.load() != 0; }
uint32_t CIpuDevInstance::work_size() { return g_device_work_size.load(); }
int32_t CIpuDevInstance::ref_count() { return g_ref_count.load(); }

extern "C" int Sgm33x_Device_Init(const SgmDeviceInitRecord* record) {
  int error = 0;
  // Each success takes a reference that one Sgm33x_Device_DeInit must give back; a failure is
  // never reported as 0.
  if (!CIpuDevInstance::getInstance(record, &error)) return error != 0 ? error : -1;
  return 0;
}

// Returns 0 even when the vendor fails to close the device; that code only reaches the log.
extern "C" int Sgm33x_Device_DeInit(void) {
  CIpuDevInstance::putInstance();
  return 0;
}
