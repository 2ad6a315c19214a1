#include "qvivs_sdk_osa_thr.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "sdk_log.h"
#include "sdk_module_shell.h"

namespace {

qvivs_sdk::ModuleShell& ThrModule() {
  static qvivs_sdk::ModuleShell shell({"Thr", "QVIVS_SDK_Osa_ThrPrintObjName"});
  return shell;
}

qvivs_sdk::ModuleShell& TskModule() {
  static qvivs_sdk::ModuleShell shell({"Tsk", "QVIVS_SDK_Osa_TskPrintObjName"});
  return shell;
}

}  // namespace

extern "C" {

int QVIVS_SDK_Osa_GetTid(void) { return static_cast<int>(syscall(SYS_gettid)); }
int QVIVS_SDK_Osa_GetPid(void) { return static_cast<int>(getpid()); }

int QVIVS_SDK_Osa_ThrInit(void) { return ThrModule().Start(__func__); }
int QVIVS_SDK_Osa_ThrDeInit(void) { return ThrModule().Stop(__func__); }
int QVIVS_SDK_Osa_TskInit(void) { return TskModule().Start(__func__); }
int QVIVS_SDK_Osa_TskDeInit(void) { return TskModule().Stop(__func__); }

int QVIVS_SDK_Osa_ThrDebug(void*, qvivs_sdk_debug_prm_s*) { return 0; }

}  // extern "C"
