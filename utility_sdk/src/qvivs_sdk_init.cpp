// Reference-counted start and stop of the whole SDK.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qvivs_sdk.h"
#include "sdk_command_map.h"
#include "sdk_log.h"
#include "sdk_osa_layer.h"
#include "sdk_record.h"
#include "sdk_sequence_trace.h"
#include "sdk_start_hooks.h"

namespace {

struct SdkRecord {
  std::atomic<int> started{0};
  int version = 0;
  char buildDate[128] = {0};
  char buildTime[128] = {0};
  void* cmdMap = nullptr;
  qvivs_sdk_osa_mutex_hdl lock = nullptr;
  std::atomic<unsigned> refCnt{0};
};

// Which start steps are up, so that a stop that ended early and a later
// start together leave every step balanced.
struct StepState {
  bool osa = false;
  bool utils = false;
  bool debugCmds = false;
  bool global = false;
};

pthread_mutex_t g_startMutex = PTHREAD_MUTEX_INITIALIZER;
SdkRecord g_sdk;
// Debug commands inside a use of the record (SdkUse).
std::atomic<int> g_sdkUses{0};
StepState g_steps;
bool g_exitCheckRegistered = false;

void ClearRecord() {
  g_sdk.started.store(0);
  g_sdk.version = 0;
  std::memset(g_sdk.buildDate, 0, sizeof(g_sdk.buildDate));
  std::memset(g_sdk.buildTime, 0, sizeof(g_sdk.buildTime));
  g_sdk.refCnt.store(0);
}

void RegisterExitCheck() {
  // Once per process: a second registration would only repeat the warning.
  if (g_exitCheckRegistered) return;
  if (std::atexit(QVIVS_SDK_Init_Counter) == 0) {
    g_exitCheckRegistered = true;
    QVU_INFO_AT("QVIVS_SDK_Init", "Register init and deinit check function success!");
  }
}

struct StopFailure {
  const char* text = nullptr;
  int code = 0;
};

// Runs the stop steps of what is up, in the fixed order. With stopAtError
// the first failure ends the walk (the final DeInit); without, every step
// runs (undoing a failed start).
StopFailure StopSteps(bool stopAtError) {
  StopFailure failure;
  auto failed = [&](const char* text, int code) {
    if (code >= 0 || failure.text != nullptr) return false;
    failure.text = text;
    failure.code = code;
    return stopAtError;
  };
  using qvivs_sdk::TraceSequenceStep;
  if (g_steps.global) {
    TraceSequenceStep("QVIVS_SDK_Utils_Mem_PreDeinit()");
    int ret = QVIVS_SDK_Utils_Mem_PreDeinit();
    if (ret >= 0) g_steps.global = false;
    if (failed("QVIVS_SDK_Utils_Mem_PreDeinit()", ret)) return failure;
  }
  qvivs_sdk::MemTakeDeltaSnapshot();
  if (g_steps.debugCmds) {
    TraceSequenceStep("QVIVS_SDK_DebugCmdUnInit()");
    int ret = QVIVS_SDK_DebugCmdUnInit();
    if (ret >= 0) {
      g_steps.debugCmds = false;
      g_sdk.cmdMap = nullptr;  // the commands' stop deletes the map
    }
    if (failed("QVIVS_SDK_DebugCmdUnInit()", ret)) return failure;
  }
  if (g_sdk.cmdMap != nullptr && !g_steps.debugCmds) {
    if (qvivs_sdk::DeleteCommandMap(g_sdk.cmdMap) == 0) g_sdk.cmdMap = nullptr;
  }
  if (g_sdk.lock != nullptr) {
    TraceSequenceStep("QVIVS_SDK_Osa_MutexDelete(pModule->lock)");
    int ret = QVIVS_SDK_Osa_MutexDelete(g_sdk.lock);
    if (ret == 0) g_sdk.lock = nullptr;
    if (failed("QVIVS_SDK_Osa_MutexDelete(pModule->lock)", ret < 0 ? ret : -ret)) return failure;
  }
  if (g_steps.utils) {
    g_steps.utils = false;
    TraceSequenceStep("QVIVS_SDK_Utils_DeInit()");
    if (failed("QVIVS_SDK_Utils_DeInit()", QVIVS_SDK_Utils_DeInit())) return failure;
  }
  if (g_steps.osa) {
    g_steps.osa = false;
    TraceSequenceStep("QVIVS_SDK_Osa_DeInit()");
    if (failed("QVIVS_SDK_Osa_DeInit()", QVIVS_SDK_Osa_DeInit())) return failure;
  }
  if (failed("QVIVS_SDK_Utils_Mem_DeInit()", qvivs_sdk::OsaReleaseMemoryModule())) return failure;
  return failure;
}

// A start step that is not up yet: traced, run, and marked up when it
// succeeds. False after a failure.
bool StartStep(bool* up, const char* text, int (*start)()) {
  if (*up) return true;
  qvivs_sdk::TraceSequenceStep(text);
  if (start() != 0) {
    QVU_ASSERT_RECORD_AT("QVIVS_SDK_Init", __LINE__);
    return false;
  }
  *up = true;
  return true;
}

// The first start: every step that is not up, in the fixed order.
int StartSteps() {
  using qvivs_sdk::TraceSequenceStep;
  if (!StartStep(&g_steps.osa, "QVIVS_SDK_Osa_Init()", QVIVS_SDK_Osa_Init)) return -1;
  if (!StartStep(&g_steps.utils, "QVIVS_SDK_Utils_Init()", QVIVS_SDK_Utils_Init)) return -1;
  if (g_sdk.cmdMap == nullptr) TraceSequenceStep("core_cmdmap");
  if (g_sdk.cmdMap == nullptr && qvivs_sdk::CreateCommandMap(&g_sdk.cmdMap) != 0) {
    QVU_ASSERT_RECORD_AT("QVIVS_SDK_Init", __LINE__);
    return -1;
  }
  if (g_sdk.lock == nullptr) {
    TraceSequenceStep("core_mutex");
    qvivs_sdk_osa_mutex_create_prm_s prm{};
    std::snprintf(prm.name, sizeof(prm.name), "core_mutex");
    prm.lockCount = 1;
    if (QVIVS_SDK_Osa_MutexCreate(&g_sdk.lock, &prm) != 0) {
      if (g_sdk.lock != nullptr) QVIVS_SDK_Osa_MutexDelete(g_sdk.lock);
      g_sdk.lock = nullptr;
      QVU_ASSERT_RECORD_AT("QVIVS_SDK_Init", __LINE__);
      return -1;
    }
  }
  g_sdk.started.store(1);
  if (!StartStep(&g_steps.debugCmds, "QVIVS_SDK_DebugCmdInit()", QVIVS_SDK_DebugCmdInit)) return -1;
  g_sdk.version = QVIVS_SDK_VERSION_NUMBER;
  std::snprintf(g_sdk.buildDate, sizeof(g_sdk.buildDate), "%s", __DATE__);
  std::snprintf(g_sdk.buildTime, sizeof(g_sdk.buildTime), "%s", __TIME__);
  g_sdk.refCnt.store(1);
  QVU_INFO_AT("QVIVS_SDK_Init", "Moduel inited!\n");
  QVU_INFO_AT("QVIVS_SDK_Init", "Version:%d Compiled at: %s %s\n", g_sdk.version, g_sdk.buildDate,
              g_sdk.buildTime);
  qvivs_sdk::MemTakeBaselineSnapshot();
  if (!StartStep(&g_steps.global, "QVIVS_SDK_Utils_Mem_Postinit()", QVIVS_SDK_Utils_Mem_Postinit))
    return -1;
  return 0;
}

}  // namespace

namespace qvivs_sdk {
int SdkVersion() { return QVIVS_SDK_VERSION_NUMBER; }
const char* SdkBuildDate() { return __DATE__; }
const char* SdkBuildTime() { return __TIME__; }
qvivs_sdk_osa_mutex_hdl SdkLock() { return g_sdk.lock; }
void* SdkCommandMap() { return g_sdk.cmdMap; }

// Counted first, the flag read second: the final stop clears the flag and
// then waits for the count to drop, so a use it did not see cannot have
// seen the flag set.
SdkUse::SdkUse() : entered_(false) {
  g_sdkUses.fetch_add(1);
  entered_ = g_sdk.started.load() != 0;
  if (!entered_) g_sdkUses.fetch_sub(1);
}

SdkUse::~SdkUse() {
  if (entered_) g_sdkUses.fetch_sub(1);
}
}  // namespace qvivs_sdk

extern "C" {

int QVIVS_SDK_Init(void) {
  pthread_mutex_lock(&g_startMutex);
  if (g_sdk.started.load() != 0) {
    QVIVS_SDK_Osa_MutexLock(g_sdk.lock);
    unsigned count = g_sdk.refCnt.fetch_add(1) + 1;
    QVIVS_SDK_Osa_MutexUnlock(g_sdk.lock);
    QVU_INFO("Module refCnt:%d\n", static_cast<int>(count));
    pthread_mutex_unlock(&g_startMutex);
    return 0;
  }
  RegisterExitCheck();
  int ret = StartSteps();
  if (ret != 0) {
    StopSteps(false);
    ClearRecord();
  }
  pthread_mutex_unlock(&g_startMutex);
  return ret;
}

int QVIVS_SDK_DeInit(void) {
  // Count read and lowered under the start mutex: an Init racing with the
  // last DeInit either keeps the SDK running or starts it afresh.
  pthread_mutex_lock(&g_startMutex);
  if (g_sdk.refCnt.load() == 0) {
    QVU_WARN("Call Num of QVIVS_SDK_DeInit > QVIVS_SDK_DeInit\n");
    pthread_mutex_unlock(&g_startMutex);
    return 0;
  }
  QVIVS_SDK_Osa_MutexLock(g_sdk.lock);
  unsigned count = g_sdk.refCnt.fetch_sub(1) - 1;
  QVIVS_SDK_Osa_MutexUnlock(g_sdk.lock);
  if (count != 0) {
    QVU_WARN("pModule->refCnt:%u\n", count);
    pthread_mutex_unlock(&g_startMutex);
    return 0;
  }
  // Debug commands may run on any thread: new ones are refused from here,
  // and the running ones finish before anything they reach is freed.
  QVIVS_SDK_Osa_MutexLock(g_sdk.lock);
  g_sdk.started.store(0);
  QVIVS_SDK_Osa_MutexUnlock(g_sdk.lock);
  while (g_sdkUses.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  StopFailure failure = StopSteps(true);
  // Stopped either way: what did not stop stays marked and the next Init
  // starts everything else afresh.
  ClearRecord();
  if (failure.text != nullptr) {
    QVU_ERR("%s return error! code:%d\n", failure.text, failure.code);
    pthread_mutex_unlock(&g_startMutex);
    return -1;
  }
  pthread_mutex_unlock(&g_startMutex);
  return 0;
}

void QVIVS_SDK_Init_Counter(void) {
  if (g_sdk.refCnt.load() != 0) {
    QVU_WARN("Make Sure Num of Call QVIVS_SDK_Init == QVIVS_SDK_DeInit to release all mem!\n");
  }
}

}  // extern "C"
