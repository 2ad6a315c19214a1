// Debug request handed to the module debug operations of the utility SDK.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Request commands.
#define QVIVS_SDK_DEBUG_CMD_SET_EN 0
#define QVIVS_SDK_DEBUG_CMD_RESET 1
#define QVIVS_SDK_DEBUG_CMD_PRINT 2
#define QVIVS_SDK_DEBUG_CMD_CFG 3

typedef struct qvivs_sdk_debug_prm_s {
  int cmd;              // QVIVS_SDK_DEBUG_CMD_*
  void* param;          // set enable: int*; configure: configuration record
  int paramSize;        // 4 for an int parameter
  int layer;            // 0 osa then utils, 1 osa, 2 utils, 5 system
  int module;           // module number within the layer
  void* obj;            // one object, or null for all of the module
  const char* outFile;  // listing redirected to this file, or null
} qvivs_sdk_debug_prm_s;

// Thread configuration record (parameter of command 3 of the thread module).
typedef struct qvivs_sdk_debug_thr_cfg_s {
  int kind;  // 1 cpu, 0 priority
  int value;
} qvivs_sdk_debug_thr_cfg_s;

#ifdef __cplusplus
}
#endif
