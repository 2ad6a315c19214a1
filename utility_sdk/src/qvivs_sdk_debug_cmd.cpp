// Debug command registry, command-line entry, core commands and help.
#include "qvivs_sdk_debug_cmd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvivs_sdk.h"
#include "qvivs_sdk_osa_system.h"
#include "qvivs_sdk_utils_modules.h"
#include "qvivs_sdk_utils_rbtree.h"
#include "sdk_command_map.h"
#include "sdk_debug_output.h"
#include "sdk_log.h"
#include "sdk_record.h"

namespace {

// Longest name a record can carry, as its array may be filled without a terminator. It also bounds
// the comparison in FindLocked.
constexpr size_t kNameLen = sizeof(qvivs_sdk_debug_cmd_s::name);

qvivs_sdk_utils_rbtree_hdl Map() {
  return static_cast<qvivs_sdk_utils_rbtree_hdl>(qvivs_sdk::SdkCommandMap());
}

// The key word is the address of a heap copy of the name, made in QVIVS_SDK_DebugCmdReg, and the
// value word is the handler's address.
const char* NameOf(const qvivs_sdk_utils_rbtree_node_s* node) {
  return reinterpret_cast<const char*>(node->key);
}

qvivs_sdk_debug_cmd_func FuncOf(const qvivs_sdk_utils_rbtree_node_s* node) {
  return reinterpret_cast<qvivs_sdk_debug_cmd_func>(node->value);
}

// Walks every entry (not the tree order of keys); caller holds the SDK lock.
qvivs_sdk_utils_rbtree_node_s* FindLocked(const char* name) {
  // Keys are addresses, so a tree search cannot find a name by its text and every entry is
  // compared. The node may be used only while the lock is held, since another thread could delete
  // it afterwards.
  qvivs_sdk_utils_rbtree_hdl map = Map();
  for (auto* node = QVIVS_SDK_Utils_RbTreeFirst(map); node != nullptr;
       node = QVIVS_SDK_Utils_RbTreeNext(map, node)) {
    if (std::strncmp(NameOf(node), name, kNameLen) == 0) return node;
  }
  return nullptr;
}

// Deletes the map and hands back the stored names; caller holds the SDK
// lock. The names are freed after it is released: a plain free may print a
// back trace, which takes the output lock that listings hold while they
// take the SDK lock.
int DeleteMapLocked(std::vector<void*>* names) {
  qvivs_sdk_utils_rbtree_hdl map = Map();
  if (map == nullptr) return 0;
  // The names are collected first, because once the map is deleted nothing else leads to them. If
  // the deletion fails the list is emptied, so the caller cannot free names the map still uses.
  for (auto* node = QVIVS_SDK_Utils_RbTreeFirst(map); node != nullptr;
       node = QVIVS_SDK_Utils_RbTreeNext(map, node)) {
    names->push_back(reinterpret_cast<void*>(node->key));
  }
  int ret = qvivs_sdk::DeleteCommandMap(map);
  if (ret != 0) names->clear();  // still in the map
  return ret;
}

// Copies the names, so the caller can print them after the lock is released. The list is empty
// when the SDK use cannot be entered.
std::vector<std::string> NamesInMapOrder() {
  std::vector<std::string> names;
  qvivs_sdk::SdkUse use;
  if (!use.entered()) return names;
  QVIVS_SDK_Osa_MutexLock(qvivs_sdk::SdkLock());
  qvivs_sdk_utils_rbtree_hdl map = Map();
  for (auto* node = QVIVS_SDK_Utils_RbTreeFirst(map); node != nullptr;
       node = QVIVS_SDK_Utils_RbTreeNext(map, node)) {
    names.emplace_back(NameOf(node));
  }
  QVIVS_SDK_Osa_MutexUnlock(qvivs_sdk::SdkLock());
  return names;
}

// Decimal words; anything else reads as 0, out-of-range values clamp.
int ToInt(const char* text) {
  // Leading digits count: "12abc" gives 12, "abc" gives 0 and 3000000000 gives INT_MAX. Base 10
  // means that "0x10" stops at the x and gives 0.
  if (text == nullptr) return 0;
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

const char* Arg(int argc, char** argv, int i) { return argc > i ? argv[i] : nullptr; }

// The braces zero the fields not set here, so a request without param or obj carries nulls instead
// of stack garbage.
qvivs_sdk_debug_prm_s Request(int cmd, int layer, int module, const char* outFile) {
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = cmd;
  prm.layer = layer;
  prm.module = module;
  prm.outFile = outFile;
  return prm;
}

int OsaListing(int module, int argc, char** argv) {
  qvivs_sdk_debug_prm_s prm = Request(QVIVS_SDK_DEBUG_CMD_PRINT, 1, module, Arg(argc, argv, 1));
  return QVIVS_SDK_Osa_Debug(&prm);
}

// argc includes the command word: "thread" is 1, "thread out.txt" is 2 and "thread cfg cpu 123 2"
// is 5, which asks for thread 123 with value 2. Other shapes print the help and return -1.
int CmdThread(int argc, char** argv) {
  if (argc == 1 || argc == 2) return OsaListing(6, argc, argv);
  if (argc == 5 && std::strcmp(argv[1], "cfg") == 0 &&
      (std::strcmp(argv[2], "pri") == 0 || std::strcmp(argv[2], "cpu") == 0)) {
    qvivs_sdk_debug_thr_cfg_s cfg{};
    cfg.kind = std::strcmp(argv[2], "cpu") == 0 ? 1 : 0;
    cfg.value = ToInt(argv[4]);
    // cfg and tid are locals passed by address, so the request is valid only during the call.
    int tid = ToInt(argv[3]);
    qvivs_sdk_debug_prm_s prm = Request(QVIVS_SDK_DEBUG_CMD_CFG, 1, 6, nullptr);
    prm.param = &cfg;
    prm.paramSize = 2;
    prm.obj = &tid;
    return QVIVS_SDK_Debug(&prm);
  }
  QVIVS_SDK_DebugHelp(nullptr);
  return -1;
}

int CmdQue(int argc, char** argv) { return OsaListing(3, argc, argv); }
int CmdMsgQ(int argc, char** argv) { return OsaListing(1, argc, argv); }
int CmdMutex(int argc, char** argv) { return OsaListing(5, argc, argv); }
int CmdThreadPool(int argc, char** argv) { return OsaListing(11, argc, argv); }

// `what` tells the two memory listings apart: 0 for mem, 1 for membt. Its address is passed on, so
// it must live until the call returns.
int MemListing(int what, int argc, char** argv) {
  qvivs_sdk_debug_prm_s prm = Request(QVIVS_SDK_DEBUG_CMD_PRINT, 2, 4, Arg(argc, argv, 1));
  prm.param = &what;
  prm.paramSize = 4;
  return QVIVS_SDK_Utils_Debug(&prm);
}
int CmdMem(int argc, char** argv) { return MemListing(0, argc, argv); }
int CmdMemBt(int argc, char** argv) { return MemListing(1, argc, argv); }

int CmdArena(int argc, char** argv) {
  qvivs_sdk_debug_prm_s prm = Request(3, 2, 8, Arg(argc, argv, 1));
  return QVIVS_SDK_Utils_Debug(&prm);
}

int CmdArenaPool(int argc, char** argv) {
  qvivs_sdk_debug_prm_s prm = Request(0, 2, 9, Arg(argc, argv, 1));
  return QVIVS_SDK_Utils_Debug(&prm);
}

int CmdSys(int argc, char** argv) {
  qvivs_sdk_debug_prm_s prm = Request(QVIVS_SDK_DEBUG_CMD_PRINT, 5, 5, Arg(argc, argv, 1));
  return QVIVS_SDK_Osa_System_Debug(&prm);
}

// The mask is a decimal sum of the bits in the help text: 3 turns on warn and err and prints as
// 0x3, -1 sets every bit. Text that is no number reads as 0, which silences the log.
int CmdLogLevel(int argc, char** argv) {
  if (argc < 2) {
    QVU_ERR_AT("QVIVS_SDK_DebugCmd_LogLevel", __LINE__, "argc[%d] must be 2!\n", argc);
    return -1;
  }
  int mask = ToInt(argv[1]);
  std::printf("setloglevel to:0x%x\n", static_cast<unsigned>(mask));
  std::fflush(stdout);
  qvivs_sdk_utils_log_ctrl_s ctrl{QVIVS_SDK_LOG_CTRL_SET_MASK, &mask};
  return QVIVS_SDK_Utils_LogCtrl(&ctrl);
}

int CmdMaps(int argc, char** argv) { return QVIVS_SDK_Osa_System_Maps(Arg(argc, argv, 1)); }

int CmdHelp(int argc, char** argv) { return QVIVS_SDK_DebugHelp(Arg(argc, argv, 1)); }

// Holds only a pointer to a literal; QVIVS_SDK_DebugCmdInit copies the name into a full record
// before registering it.
struct CoreCmd {
  const char* name;
  qvivs_sdk_debug_cmd_func func;
};

const CoreCmd kCoreCmds[] = {
    {"thread", CmdThread},     {"que", CmdQue},
    {"msgq", CmdMsgQ},         {"mutex", CmdMutex},
    {"mem", CmdMem},           {"threadpool", CmdThreadPool},
    {"arena", CmdArena},       {"arenapool", CmdArenaPool},
    {"membt", CmdMemBt},       {"sys", CmdSys},
    {"loglevel", CmdLogLevel}, {"maps", CmdMaps},
    {"help", CmdHelp},
};

// QVIVS_SDK_DebugHelp prints these in order and then the registered names, so the line that heads
// that list has to stay last.
const char* const kHelpLines[] = {
    " help     [log_file]",
    " thread   [log_file]            : thread   info ",
    " thread cfg <type> <tid> <data> : config thread, if <type> is 'cpu', can set thread's cpu "
    "affinity, <data> means cpuid; if <type> is 'pri', can set thread's priority, <data> means "
    "priority.<tid> is thread id",
    " que      [log_file]            : data que info",
    " msgq     [log_file]            : msg  que info",
    " mutex    [log_file]            : about lock",
    " mem      [log_file]            : mem malloc/free info",
    " membt    [log_file]            : print backtrace of malloc",
    " sys      [log_file]            : show system info",
    (" loglevel <level_value>         : 8(dbg) 4(info) 2(warn) 1(err), used by bit or, `-1` print "
     "all, `0` print nothing "),
    " maps     [log_file]            : show map of mem info",
    "Suppored cmd list:",
};

}  // namespace

extern "C" {

// Binds a name to a handler and keeps its own copy of the name, so the caller's record may go away
// afterwards. Registering the same pair again returns 0 with a warning; a different handler for a
// taken name is refused with -1 and the first binding stays.
int QVIVS_SDK_DebugCmdReg(const qvivs_sdk_debug_cmd_s* cmd) {
  qvivs_sdk::SdkUse use;
  if (!use.entered()) {
    QVU_ERR("Call QVIVS_SDK_Init first!\n");
    return -1;
  }
  if (cmd == nullptr) {
    QVU_WARN("Invalid cmd:%s func:%p\n", "(null)", nullptr);
    return -1;
  }
  // The record's name need not be terminated: read at most its 32 bytes.
  size_t len = strnlen(cmd->name, kNameLen);
  // One byte more than the record's array, so a name that fills it still gets its terminator.
  char name[kNameLen + 1];
  std::memcpy(name, cmd->name, len);
  name[len] = '\0';
  void* func = reinterpret_cast<void*>(cmd->func);
  if (len == 0 || cmd->func == nullptr) {
    QVU_WARN("Invalid cmd:%s func:%p\n", name, func);
    return -1;
  }
  // Allocated before the lock (see DeleteMapLocked); look-up and insertion
  // under one hold, so two registrations of one name cannot both insert.
  auto* copy = static_cast<char*>(QVIVS_SDK_MemAlloc(len + 1));
  if (copy == nullptr) {
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    return -1;
  }
  std::memcpy(copy, name, len + 1);
  QVIVS_SDK_Osa_MutexLock(qvivs_sdk::SdkLock());
  qvivs_sdk_utils_rbtree_node_s* found = FindLocked(name);
  if (found != nullptr) {
    // Read while the lock is held, because the node may be gone once it is released.
    void* bound = reinterpret_cast<void*>(FuncOf(found));
    QVIVS_SDK_Osa_MutexUnlock(qvivs_sdk::SdkLock());
    QVIVS_SDK_MemFree(copy);
    if (bound == func) {
      QVU_WARN(" cmd:%s already bind to func:%p\n", name, bound);
      return 0;
    }
    QVU_WARN(" cmd:%s already bind to func:%p and not same to the reging func: %p!\n", name, bound,
             func);
    return -1;
  }
  // On success the map owns the copy, and it is freed on unregistration or when the map is
  // deleted. On failure it still belongs to this function, which frees it below.
  int inserted = QVIVS_SDK_Utils_RbTreeInsert(Map(), reinterpret_cast<qvivs_sdk_rbtree_word>(copy),
                                              reinterpret_cast<qvivs_sdk_rbtree_word>(cmd->func));
  QVIVS_SDK_Osa_MutexUnlock(qvivs_sdk::SdkLock());
  if (inserted != 0) {
    QVIVS_SDK_MemFree(copy);
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    return -1;
  }
  QVU_WARN("Reg debug cmd:%s --> func:%p\n", name, func);
  return 0;
}

int QVIVS_SDK_DebugCmdUnReg(const char* name) {
  qvivs_sdk::SdkUse use;
  if (!use.entered()) {
    QVU_ERR("Call QVIVS_SDK_Init first!\n");
    return -1;
  }
  if (name == nullptr || name[0] == '\0') {
    QVU_WARN("Invalid debug name:%s \n", name != nullptr ? name : "(null)");
    return -1;
  }
  QVIVS_SDK_Osa_MutexLock(qvivs_sdk::SdkLock());
  qvivs_sdk_utils_rbtree_node_s* found = FindLocked(name);
  if (found == nullptr) {
    QVIVS_SDK_Osa_MutexUnlock(qvivs_sdk::SdkLock());
    QVU_WARN(" cmd:%s need reg before unreg!\n", name);
    return -1;
  }
  // Saved before the deletion, since the node that holds the address does not outlive it.
  void* stored = reinterpret_cast<void*>(found->key);
  int ret = QVIVS_SDK_Utils_RbTreeDeleteNode(Map(), found);
  QVIVS_SDK_Osa_MutexUnlock(qvivs_sdk::SdkLock());
  // Freed only when the node is really gone; otherwise the map would keep a key that points at
  // released memory. As in registration, this happens outside the lock.
  if (ret == 0) QVIVS_SDK_MemFree(stored);
  if (ret != 0) {
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    return -1;
  }
  QVU_WARN(" unreg cmd of %s!\n", name);
  return 0;
}

// Uses the public registration, so the SDK use must be enterable by now. A second call succeeds,
// because each name is found bound to the same handler. After a failure the commands registered so
// far stay in the map.
int QVIVS_SDK_DebugCmdInit(void) {
  for (const CoreCmd& core : kCoreCmds) {
    qvivs_sdk_debug_cmd_s cmd{};
    std::snprintf(cmd.name, sizeof(cmd.name), "%s", core.name);
    cmd.func = core.func;
    if (QVIVS_SDK_DebugCmdReg(&cmd) != 0) {
      QVU_ASSERT_RECORD_AT(__func__, __LINE__);
      return -1;
    }
  }
  return 0;
}

int QVIVS_SDK_DebugCmdUnInit(void) {
  if (qvivs_sdk::SdkLock() == nullptr) return qvivs_sdk::DeleteCommandMap(Map());
  std::vector<void*> names;
  QVIVS_SDK_Osa_MutexLock(qvivs_sdk::SdkLock());
  int ret = DeleteMapLocked(&names);
  QVIVS_SDK_Osa_MutexUnlock(qvivs_sdk::SdkLock());
  // After a failed deletion the list is empty, so nothing is freed here.
  for (void* stored : names) QVIVS_SDK_MemFree(stored);
  if (ret != 0) QVU_ASSERT_RECORD_AT(__func__, __LINE__);
  return ret;
}

// Runs the command named by argv[0] and returns the handler's own result. An unknown or missing
// command gives -1, but so may a handler, so the value alone does not tell the two apart.
int QVIVS_SDK_DebugRt(int argc, char** argv) {
  QVU_INFO("Cmd:\n");
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    std::printf(" %s ", argv[i] != nullptr ? argv[i] : "(null)");
  }
  std::printf("\n");
  std::fflush(stdout);
  // The handler runs inside the use: the final stop waits for it.
  qvivs_sdk::SdkUse use;
  if (argc >= 1 && argv != nullptr && argv[0] != nullptr && use.entered()) {
    // The lock covers only the look-up. The handler runs without it because it may need the lock
    // itself: "help" takes it through NamesInMapOrder.
    QVIVS_SDK_Osa_MutexLock(qvivs_sdk::SdkLock());
    qvivs_sdk_utils_rbtree_node_s* found = FindLocked(argv[0]);
    qvivs_sdk_debug_cmd_func func = found != nullptr ? FuncOf(found) : nullptr;
    QVIVS_SDK_Osa_MutexUnlock(qvivs_sdk::SdkLock());
    if (func != nullptr) {
      QVU_WARN(" Get cmd:%s func:%p\n", argv[0], reinterpret_cast<void*>(func));
      return func(argc, argv);
    }
  }
  QVU_WARN("invalid cmd!\n");
  // The word after an unknown command is still taken as the log file, so "foo out.txt" passes
  // out.txt to the help.
  QVIVS_SDK_DebugHelp(argc >= 2 && argv != nullptr ? argv[1] : nullptr);
  return -1;
}

// Routes a request by its layer. Layer 0 goes to both the OSA and the utility side, but only the
// utility result is returned.
int QVIVS_SDK_Debug(qvivs_sdk_debug_prm_s* prm) {
  QVU_CHECK_RET(prm != nullptr, -1);
  switch (prm->layer) {
    case 0:
      QVIVS_SDK_Osa_Debug(prm);
      return QVIVS_SDK_Utils_Debug(prm);
    case 1:
      return QVIVS_SDK_Osa_Debug(prm);
    case 2:
      return QVIVS_SDK_Utils_Debug(prm);
    case 5:
      return QVIVS_SDK_Osa_System_Debug(prm);
    default:
      QVU_ERR("Invalid cmd:)x%x\n", static_cast<unsigned>(prm->cmd));
      return -1;
  }
}

int QVIVS_SDK_DebugHelp(const char* outFile) {
  // Printed before the redirection, so this line goes to the original stdout and tells where the
  // rest is headed.
  std::printf("logfile:%s\n", outFile != nullptr ? outFile : "(null)");
  // Read before the redirection: the SDK lock is never taken inside it.
  std::vector<std::string> names = NamesInMapOrder();
  // Scoped to the function: everything printed from here to the return falls under the
  // redirection.
  qvivs_sdk::StdoutRedirect redirect(outFile);
  std::printf("please enter(Compiled @ %s %s svn:%d)\n", qvivs_sdk::SdkBuildDate(),
              qvivs_sdk::SdkBuildTime(), qvivs_sdk::SdkVersion());
  for (const char* line : kHelpLines) std::printf("%s\n", line);
  for (size_t n = 0; n < names.size(); ++n) {
    std::printf("Cmd_%2d: %s \n", static_cast<int>(n), names[n].c_str());
  }
  return 0;
}

}  // extern "C"
