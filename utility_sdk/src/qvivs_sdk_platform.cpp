// SoC platform start and stop.
#include "qvivs_sdk_platform.h"

#include <pthread.h>

#include <cstring>

#include "qvivs_sdk_utils_cfg.h"
#include "sdk_log.h"
#include "sgm33x_device.h"
#include "sgm33x_mem.h"

namespace {

// Serialises the first start and the last stop, and every count change.
pthread_mutex_t g_start_mutex = PTHREAD_MUTEX_INITIALIZER;

struct PlatformRecord {
  int started;
  pthread_mutex_t mutex;  // guards the reference count
  int ref_count;
  qvivs_sdk_utils_cfg_hdl cfg;
  // Whether the start took a device-memory reference: a stop after a failed
  // memory start must not drop a reference another user holds.
  int memory_started;
};
PlatformRecord g_platform;  // guarded by g_start_mutex

// Device start values from the configuration file; zero and empty without one.
void ReadDeviceConfig(qvivs_sdk_utils_cfg_hdl cfg, SgmDeviceInitRecord* device) {
  if (cfg == nullptr) return;
  qvivs_sdk_utils_cfg_item_s item{"sgm", "work_size", QVIVS_SDK_UTILS_CFG_ITEM_INT, {}};
  if (QVIVS_SDK_Utils_Cfg_Get(cfg, &item) == 0)
    device->work_size = static_cast<uint32_t>(item.value.i32);
  item = {"sgm", "firmware_path", QVIVS_SDK_UTILS_CFG_ITEM_STRING, {}};
  if (QVIVS_SDK_Utils_Cfg_Get(cfg, &item) == 0 && item.value.str[0] != '\0') {
    std::strncpy(device->firmware_path, item.value.str, sizeof(device->firmware_path) - 1);
  }
}

// Undoes what a failed first start had done, so a later start begins afresh.
void UndoFirstStart(bool memory_started) {
  if (memory_started) Sgm33x_Mem_DeInit();
  if (g_platform.cfg != nullptr) QVIVS_SDK_Utils_Cfg_Delete(g_platform.cfg);
  pthread_mutex_destroy(&g_platform.mutex);
  std::memset(&g_platform, 0, sizeof(g_platform));
}

// The first start; runs under the start mutex.
int platInit(const char* cfgFile) {
  std::memset(&g_platform, 0, sizeof(g_platform));
  int result = pthread_mutex_init(&g_platform.mutex, nullptr);
  if (result != 0) return result;
  if (cfgFile != nullptr) {
    qvivs_sdk_utils_cfg_create_s prm{cfgFile};
    result = QVIVS_SDK_Utils_Cfg_Create(&g_platform.cfg, &prm);
    if (result != 0) {
      UndoFirstStart(false);
      return result;
    }
  }
  result = Sgm33x_Mem_Init();
  bool memory_started = result == 0;
  g_platform.memory_started = memory_started ? 1 : 0;
  if (!memory_started) QVU_ERR("Sgm33x_Mem_Init Faided!!! ErrorNo:%d\n", result);

  SgmDeviceInitRecord device;
  std::memset(&device, 0, sizeof(device));
  ReadDeviceConfig(g_platform.cfg, &device);
  QVU_WARN("sgm ipu init buffersize: %d\n", static_cast<int>(device.work_size));
  QVU_WARN("sgm ipu firmware path: %s\n", device.firmware_path);

  result = Sgm33x_Device_Init(&device);
  if (result != 0) {
    QVU_ERR("Sgm33x_Device_Init Faided!!! ErrorNo:%d\n", result);
    UndoFirstStart(memory_started);
    return result;
  }
  pthread_mutex_lock(&g_platform.mutex);
  g_platform.ref_count = 1;
  pthread_mutex_unlock(&g_platform.mutex);
  g_platform.started = 1;
  return 0;
}

// The last stop; runs under the start mutex. Failures are only logged.
void platDeInit() {
  QVU_INFO("pModule->refCnt:%u\n", 0u);
  int result = Sgm33x_Device_DeInit();
  if (result != 0) QVU_ERR("Sgm33x_Device_DeInit Faided!!! ErrorNo:%d\n", result);
  if (g_platform.memory_started) {
    result = Sgm33x_Mem_DeInit();
    if (result != 0) QVU_ERR("Sgm33x_Mem_DeInit Faided!!! ErrorNo:%d\n", result);
  }
  if (g_platform.cfg != nullptr) {
    result = QVIVS_SDK_Utils_Cfg_Delete(g_platform.cfg);
    if (result != 0) QVU_ERR("Module plat cfg destroy failed:%d\n", result);
  }
  result = pthread_mutex_destroy(&g_platform.mutex);
  if (result != 0) QVU_ERR("Module plat mutext destroy failed:%d\n", result);
}

}  // namespace

extern "C" {

int QVIVS_SDK_PlatformInit(const char* cfgFile) {
  pthread_mutex_lock(&g_start_mutex);
  if (g_platform.started) {
    // Counted under the start mutex, so a racing last stop cannot tear the
    // platform down between the test and the count.
    pthread_mutex_lock(&g_platform.mutex);
    int count = ++g_platform.ref_count;
    pthread_mutex_unlock(&g_platform.mutex);
    pthread_mutex_unlock(&g_start_mutex);
    QVU_INFO("Module plat refCnt:%d\n", count);
    return 0;
  }
  int result = platInit(cfgFile);
  pthread_mutex_unlock(&g_start_mutex);
  return result;
}

int QVIVS_SDK_PlatformDeinit(void) {
  pthread_mutex_lock(&g_start_mutex);
  // Tested and lowered under the lock: two racing stops cannot both take
  // the last reference or drive the count below zero.
  if (!g_platform.started || g_platform.ref_count == 0) {
    int count = g_platform.ref_count;
    pthread_mutex_unlock(&g_start_mutex);
    QVU_WARN("invalid refCnt:%d\n", count);
    return -1;
  }
  pthread_mutex_lock(&g_platform.mutex);
  unsigned count = static_cast<unsigned>(--g_platform.ref_count);
  pthread_mutex_unlock(&g_platform.mutex);
  if (count != 0) {
    pthread_mutex_unlock(&g_start_mutex);
    QVU_WARN("pModule->refCnt:%u\n", count);
    return 0;
  }
  platDeInit();
  std::memset(&g_platform, 0, sizeof(g_platform));
  pthread_mutex_unlock(&g_start_mutex);
  QVU_INFO("Module plat Deinited!\n");
  return 0;
}

}  // extern "C"
