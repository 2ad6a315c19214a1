#include "qvivs_sdk_osa_que.h"

#include "sdk_log.h"
#include "sdk_module_shell.h"

namespace {

qvivs_sdk::ModuleShell& QueModule() {
  static qvivs_sdk::ModuleShell shell({"Que", "QVIVS_SDK_Osa_QuePrintObjName"});
  return shell;
}

// A second lock of the same name as the queue module's.
qvivs_sdk::ModuleShell& QuePriModule() {
  static qvivs_sdk::ModuleShell shell({"Que", "QVIVS_SDK_Osa_QuePriPrintObjName"});
  return shell;
}

qvivs_sdk::ModuleShell& MsgQModule() {
  static qvivs_sdk::ModuleShell shell({"MsgQ", "QVIVS_SDK_Osa_MsgQPrintObjName"});
  return shell;
}

qvivs_sdk::ModuleShell& MbxModule() {
  static qvivs_sdk::ModuleShell shell({"Mbx", "QVIVS_SDK_Osa_MbxPrintObjName"});
  return shell;
}

}  // namespace

extern "C" {

int QVIVS_SDK_Osa_QueInit(void) { return QueModule().Start(__func__); }
int QVIVS_SDK_Osa_QueDeInit(void) { return QueModule().Stop(__func__); }
int QVIVS_SDK_Osa_QuePriInit(void) { return QuePriModule().Start(__func__); }
int QVIVS_SDK_Osa_QuePriDeInit(void) { return QuePriModule().Stop(__func__); }
int QVIVS_SDK_Osa_MsgQInit(void) { return MsgQModule().Start(__func__); }
int QVIVS_SDK_Osa_MsgQDeInit(void) { return MsgQModule().Stop(__func__); }
int QVIVS_SDK_Osa_MbxInit(void) { return MbxModule().Start(__func__); }
int QVIVS_SDK_Osa_MbxDeInit(void) { return MbxModule().Stop(__func__); }

int QVIVS_SDK_Osa_QueDebug(void*, qvivs_sdk_debug_prm_s*) { return 0; }
int QVIVS_SDK_Osa_MsgQDebug(void*, qvivs_sdk_debug_prm_s*) { return 0; }

}  // extern "C"
