// The framework's debug console as the host reaches it: the Debug entry of
// a text handle over the end-to-end stack, with a command line split at
// blanks (up to 33 words, so the count check is passed over too). The
// process works inside the scratch directory and every '/' becomes '_', so
// every file a command writes stays there; "cfg" (thread placement) becomes
// a word no command knows, so no real thread is moved.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vds_fuzz_stack.h"

namespace {

qv_fuzz::VdsStack* g_stack = nullptr;

std::vector<std::string> Seeds() {
  return {"help",
          "all",
          "version out.txt 4096",
          "alg_version all",
          "result r.txt",
          "alg_out 1",
          "alg_out det_out 1 a.txt 100",
          "alg_out 0",
          "loglevel 11",
          "pl 1",
          "alg det 1",
          "alg det 3 5",
          "fw en",
          "tracer 1",
          "tracer en 1",
          "time",
          "time_inval 100",
          "time_print",
          "profiler_en 1",
          "perf_rep p.txt",
          "utils thread",
          "utils mem m.txt",
          "utils que",
          "utils sys",
          "logfile_write x",
          "thread",
          "mutex",
          "nosuch"};
}

std::vector<std::string> Words(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i <= size && words.size() < 33; ++i) {
    const char c = i < size ? static_cast<char>(data[i]) : ' ';
    if (c == ' ' || c == '\n' || c == '\t' || c == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c == '/' ? '_' : c);
    }
  }
  for (std::string& w : words) {
    if (w == "cfg") w = "cfx";
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::WriteSeedsIfAsked(Seeds());
  static qv_fuzz::VdsStack stack;
  g_stack = &stack;
  if (::chdir(qv_fuzz::ScratchDir().path().c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words = Words(data, size);
  if (words.empty()) return 0;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  g_stack->block->Debug(g_stack->Word1(), static_cast<int>(words.size()), argv.data());
  qv_fuzz::ClearScratch();
  return 0;
}
