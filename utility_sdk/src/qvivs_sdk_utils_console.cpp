// The console's command table and its "help" listing.
#include <cstdio>
#include <cstring>

#include "qvivs_sdk_utils_modules.h"
#include "sdk_log.h"

namespace {

constexpr int kMaxCommands = 256;

// The table keeps the caller's pointers without copying the text, so name and help strings must
// outlive it.
struct ConsoleCmd {
  const char* name;
  const char* help;
  qvivs_sdk_utils_console_func func;
};

struct Console {
  ConsoleCmd cmds[kMaxCommands];
  int count;
  int inited;
};

// Filled during the start and only read afterwards: no lock.
Console g_console;

}  // namespace

extern "C" {

// Appends a command after checking for duplicates and then for space, so a repeated name is
// reported as existing even when all 256 slots are taken. Names compare case-sensitively; a null
// help becomes an empty string.
int QVIVS_SDK_Utils_ConsoleRegCmd(const char* name, const char* help,
                                  qvivs_sdk_utils_console_func func) {
  if (name == nullptr || func == nullptr) {
    QVU_ERR("Invalid cmd:%s\n", name != nullptr ? name : "(null)");
    return -1;
  }
  for (int i = 0; i < g_console.count; ++i) {
    if (std::strcmp(g_console.cmds[i].name, name) == 0) {
      QVU_ERR("CMD exist %s\n", name);
      return -1;
    }
  }
  if (g_console.count >= kMaxCommands) {
    QVU_ERR("CMD table full, %s not added\n", name);
    return -1;
  }
  g_console.cmds[g_console.count++] = {name, help != nullptr ? help : "", func};
  return 0;
}

int QVIVS_SDK_Utils_ConsoleInit(void) {
  if (g_console.inited != 0) return 0;
  // Wipes any command registered earlier, so registration has to follow the first start; inited
  // keeps later starts from clearing the table again.
  std::memset(&g_console, 0, sizeof(g_console));
  g_console.inited = 1;
  QVIVS_SDK_Utils_ConsoleRegCmd("help", " ", QVIVS_SDK_Utils_ConsoleHelp);
  return 0;
}

// Lists the table in registration order; both arguments are ignored and exist to match the command
// function type.
int QVIVS_SDK_Utils_ConsoleHelp(int, char**) {
  std::printf("\n================Console Available subcommands[%d]:=============\n",
              g_console.count);
  for (int i = 0; i < g_console.count; ++i) {
    QVIVS_SDK_Utils_LogPrint(2, 2, "[qvivs_utils] (%s): %-20s %-20s\n",
                             "QVIVS_SDK_Utils_ConsoleHelp", g_console.cmds[i].name,
                             g_console.cmds[i].help);
  }
  // Fixed text, not table entries, so the count in the heading leaves these two lines out.
  std::printf("exit or quit: exit the demo\n");
  std::printf("shell       : run into shell , and `exit` leave shell to demo \n");
  std::printf("\n==========================================================\n");
  std::printf("\n");
  std::fflush(stdout);
  return 0;
}

}  // extern "C"
