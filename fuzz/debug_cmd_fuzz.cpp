// The debug command line as the console hands it over: words split at
// blanks. The word naming an output file is fuzzed too, as a file name
// inside the scratch directory ('/' becomes '_', so no word leaves it), and
// "thread cfg" reaches only this target's own thread (or an id no thread
// has).
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_debug_cmd.h"
#include "qvivs_sdk_osa_thr.h"

namespace {

std::atomic<int> g_parked_tid{0};
std::atomic<bool> g_stop{false};

void* Parked(void*) {
  g_parked_tid.store(QVIVS_SDK_Osa_GetTid());
  while (!g_stop.load()) {
    timespec pause = {0, 50 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  return nullptr;
}

std::vector<std::string> DebugSeeds() {
  return {"help",
          "thread",
          "thread out.txt",
          "thread cfg cpu 2 0",
          "thread cfg pri 1 10",
          "que",
          "msgq q.txt",
          "mutex",
          "mem",
          "membt",
          "threadpool",
          "arena",
          "arenapool",
          "sys",
          "loglevel 15",
          "maps m.txt",
          "nosuchcommand x"};
}

// The fuzzed word as a name inside the scratch directory: a slash would
// reach other directories, so it becomes '_'. "." and ".." name directories,
// which no command can open for writing.
std::string ScratchFile(const std::string& word) {
  std::string name = word;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return qv_fuzz::ScratchDir().path() + "/" + name;
}

std::vector<std::string> Words(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i <= size && words.size() < 8; ++i) {
    const char c = i < size ? static_cast<char>(data[i]) : ' ';
    if (c == ' ' || c == '\n' || c == '\t' || c == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::WriteSeedsIfAsked(DebugSeeds());
  if (QVIVS_SDK_Init() != 0) return 1;
  static qvivs_sdk_osa_thr_hdl parked = nullptr;
  qvivs_sdk_osa_thr_create_prm_s prm;
  std::memset(&prm, 0, sizeof(prm));
  prm.entry = Parked;
  std::snprintf(prm.name, sizeof(prm.name), "fuzz_parked");
  if (QVIVS_SDK_Osa_ThrCreate(&parked, &prm) != 0) return 1;
  while (g_parked_tid.load() == 0) {
    timespec pause = {0, 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words = Words(data, size);
  if (words.empty()) return 0;
  // "thread cfg <type> <tid> <data>" configures a thread; with any other
  // count "cfg" is the listing's output file like every other word there.
  const bool thread_cfg = words[0] == "thread" && words.size() == 5 && words[1] == "cfg";
  // The word after the command is an output file everywhere but in
  // "thread cfg" and "loglevel"; unknown words print the help into it.
  if (words.size() > 1 && !thread_cfg && words[0] != "loglevel") words[1] = ScratchFile(words[1]);
  if (thread_cfg) {
    const bool own = std::strtol(words[3].c_str(), nullptr, 10) % 2 == 0;
    words[3] = std::to_string(own ? g_parked_tid.load() : -1);
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  QVIVS_SDK_DebugRt(static_cast<int>(words.size()), argv.data());
  qv_fuzz::ClearScratch();
  return 0;
}
