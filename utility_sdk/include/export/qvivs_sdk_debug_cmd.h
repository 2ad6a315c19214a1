// Debug commands of the utility SDK: a registry of command words (the map
// "core_cmdmap" of a running SDK), the command-line entry and the layer
// dispatch of debug requests.
//
// Other subsystems add their own words:
//
//   static int MyCmd(int argc, char** argv) { ...; return 0; }
//   qvivs_sdk_debug_cmd_s cmd{};
//   snprintf(cmd.name, sizeof(cmd.name), "mycmd");
//   cmd.func = MyCmd;
//   QVIVS_SDK_DebugCmdReg(&cmd);      // after QVIVS_SDK_Init
//   ...
//   QVIVS_SDK_DebugCmdUnReg("mycmd");  // before their own stop
#pragma once

#include "qvivs_sdk_debug.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*qvivs_sdk_debug_cmd_func)(int argc, char** argv);

typedef struct qvivs_sdk_debug_cmd_s {
  char name[32];  // names match on their first 32 characters
  qvivs_sdk_debug_cmd_func func;
} qvivs_sdk_debug_cmd_s;

// 0 registered, or already registered with the same handler (warned); -1
// before QVIVS_SDK_Init, for an empty name or no handler, or a name bound to
// another handler. Any thread, also from inside a handler.
int QVIVS_SDK_DebugCmdReg(const qvivs_sdk_debug_cmd_s* cmd);
// 0 removed; -1 before QVIVS_SDK_Init, for an empty or unknown name.
int QVIVS_SDK_DebugCmdUnReg(const char* name);
// Registers the thirteen core commands (run by QVIVS_SDK_Init). 0 or -1.
int QVIVS_SDK_DebugCmdInit(void);
// Frees every name and deletes the map (run by QVIVS_SDK_DeInit). 0, or
// the map deletion's failure.
int QVIVS_SDK_DebugCmdUnInit(void);
// Runs the handler of argv[0] and returns its result; -1 (with the help)
// for a word no command has. argv[1] is the help's output file then.
int QVIVS_SDK_DebugRt(int argc, char** argv);
// Layer dispatch: 0 operating-system then utility layer (the latter's
// result), 1 operating-system layer, 2 utility layer, 5 system listing;
// other layers and a null request -1.
int QVIVS_SDK_Debug(qvivs_sdk_debug_prm_s* prm);
// Prints the help text and the registered commands (to outFile when given
// and it opens). 0.
int QVIVS_SDK_DebugHelp(const char* outFile);

#ifdef __cplusplus
}
#endif
