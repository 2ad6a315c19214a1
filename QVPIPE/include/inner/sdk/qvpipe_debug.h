// The pipe's debug console: a registry of named commands, each a handler of
// the whole word list (argv[0] is the word) with a help text, the dispatch of
// a command line, the help listing and "all", which runs the general
// commands one after the other with the same further words.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "util/status.h"

namespace qvpipe {

using DebugCmdHandler = std::function<Status(int argc, char** argv)>;

// One registry entry.
struct DebugCmd {
  DebugCmdHandler handler;
  std::string help;
};

// The report words [full_path_log_file] [log_file_size] shared by the
// report commands: argv[1] the file, argv[2] a limit in KiB (0 none; text
// that is no number, or a negative number, gives 0).
struct DebugReportArgs {
  std::string path;
  int32_t size_kib = 0;
};
DebugReportArgs ReadDebugReportArgs(int argc, char** argv);
// A report command's text: to the log at DEBUG and, when the words name a
// file, appended to it after a time line (rewritten at the limit). An
// unwritable file is only logged. Always OK.
Status PrintDebugText(const std::string& text, int argc, char** argv);

// A number as the commands read it: strtol base 10 (0 for null or text that
// is no number), held within int32.
int32_t DebugArgToInt(const char* arg);
// Whether the word begins with a decimal digit (a null word does not).
bool DebugArgIsNumber(const char* arg);

class DebugConsole {
 public:
  // `registry_mutex` is the owner's lock that guards the registry: words are
  // added, removed and looked up under it and handlers run outside it.
  explicit DebugConsole(std::mutex& registry_mutex) : mutex_(registry_mutex) {}
  DebugConsole(const DebugConsole&) = delete;
  DebugConsole& operator=(const DebugConsole&) = delete;

  // Runs the command argv[0] with the caller's argc and argv. argc 0 or an
  // unknown word print the help listing to the log and give Invalid
  // argument; a failing handler's status comes back with " failed, use:"
  // and the command's help text. Any thread; handlers may re-enter.
  Status Debug(int argc, char** argv);
  bool IsDebugCmdRegistered(const std::string& word) const;
  // enable: adds the word (Already exists "register <word> failed!" when it
  // is taken; the first stays); otherwise removes it (Unavailable
  // "invalid cmd:<word>register first!" when absent). Any thread.
  Status DebugRegister(const std::string& word, DebugCmdHandler handler, std::string help,
                       bool enable);
  // Makes the word one that "all" runs, once, in the order of marking.
  void AddGeneralCmd(const std::string& word);

  // The handler of "help": one ruled block per word, in registration order,
  // to the log and the report file. Always OK.
  Status PrintHelp(int argc, char** argv);
  // The handler of "all": the general commands in order, each with argv[0]
  // replaced by its word; stops at the first missing or failing one.
  Status PrintAllCmd(int argc, char** argv);

 private:
  // A copy of the entry, taken under the lock; false when absent.
  bool Find(const std::string& word, DebugCmd* cmd) const;
  Status InvalidCmd(const std::string& word);

  std::mutex& mutex_;
  std::vector<std::pair<std::string, DebugCmd>> registry_;  // registration order
  std::vector<std::string> general_cmds_;
};

// The built-in commands of a pipe, in registration order.
enum class PipeDebugCmd : int32_t {
  kHelp,
  kFrameCnt,
  kData,
  kProfilerPrint,
  kOpCnt,
  kProto,
  kThread,
  kUsingPacket,
  kVersion,
  kProfilerEn,
  kTracerEn,
  kThreadUseEn,
  kThreadUsePrint,
  kTracerPrint,
  kTimeEn,
  kTimePrint,
  kLoglevel,
  kPerfRep,
  kAll,
  kAlgIo,
  kPipelineVisual,
  kRemainPacket,
  kShardQueue,
  kInputCheck,
  kCallAlgApiCnt,
};

// Registers every built-in command with the handler `handler_of` gives it:
// the word, then its alias (same handler, own help), then marks it general
// where it is one. Stops at the first failed registration and returns it.
Status RegisterPipeDebugCmds(DebugConsole& console,
                             const std::function<DebugCmdHandler(PipeDebugCmd)>& handler_of);

}  // namespace qvpipe
