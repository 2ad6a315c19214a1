/*
 * Sends stdout to a file for the lifetime of an object and puts it back in the destructor. Both
 * classes hold one process-wide lock from constructor to destructor, so redirections by different
 * threads can't overlap. DebugOutput also logs a start and an end banner around the listing.
 */
#include "sdk_debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "sdk_log.h"

namespace qvivs_sdk {
namespace {

// The numbers are dashes before and after the title and line breaks at the end, separately for
// start and end.
struct Banner {
  const char* word;
  const char* endWord;
  int startBefore, startAfter, endBefore, endAfter;
  int startBreaks, endBreaks;
};

const Banner kBanners[] = {
    {"mutex", "mutex", 36, 44, 36, 44, 1, 1},
    {"que", "que", 70, 131, 70, 131, 1, 1},
    {"msgq", "msgq", 116, 87, 116, 87, 2, 2},
    {"thread", "thread", 61, 61, 61, 61, 1, 1},
    {"threadPool", "threadpool", 61, 61, 61, 64, 1, 3},
    {"sys", "sys", 36, 44, 36, 44, 1, 3},
    {"maps", "maps", 36, 44, 36, 44, 1, 1},
};

// Recursive, so a thread can open a second redirection inside its first. The object must be
// destroyed on the thread that created it.
std::recursive_mutex& RedirectMutex() {
  static std::recursive_mutex m;
  return m;
}

// Returns a duplicate of the old stdout for Restore, or -1 with stdout unchanged if the file can't
// be opened. Output is appended.
int Redirect(const char* outFile) {
  if (outFile == nullptr) return -1;
  // Text still buffered belongs to the old target and would otherwise land in the file.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  if (saved < 0) return -1;
  int fd = open(outFile, O_RDWR | O_CREAT | O_APPEND, 0666);
  if (fd < 0) {
    close(saved);
    return -1;
  }
  dup2(fd, STDOUT_FILENO);
  close(fd);
  return saved;
}

void Restore(int saved) {
  if (saved < 0) return;
  // Pushes the listing's remaining text into the file before the descriptor is switched back.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

}  // namespace

void PrintListingBanner(const char* word, bool start) {
  const Banner* banner = nullptr;
  for (const Banner& b : kBanners) {
    if (std::strcmp(b.word, word) == 0) banner = &b;
  }
  if (banner == nullptr) return;
  int before = start ? banner->startBefore : banner->endBefore;
  int after = start ? banner->startAfter : banner->endAfter;
  int breaks = start ? banner->startBreaks : banner->endBreaks;
  std::string line = "|" + std::string(static_cast<size_t>(before), '-') +
                     (start ? "Osa Debug Start:" : "Osa Debug End:") +
                     (start ? banner->word : banner->endWord) +
                     std::string(static_cast<size_t>(after), '-') + "|" +
                     std::string(static_cast<size_t>(breaks), '\n');
  QVU_DBG("%s", line.c_str());
}

DebugOutput::DebugOutput(const char* outFile, const char* word) : word_(word) {
  RedirectMutex().lock();
  savedStdout_ = Redirect(outFile);
  PrintListingBanner(word_, true);
}

// Reverses the constructor: the banner comes while the redirection still holds, and the lock is
// released last.
DebugOutput::~DebugOutput() {
  PrintListingBanner(word_, false);
  Restore(savedStdout_);
  RedirectMutex().unlock();
}

StdoutRedirect::StdoutRedirect(const char* outFile) {
  RedirectMutex().lock();
  saved_ = Redirect(outFile);
}

StdoutRedirect::~StdoutRedirect() {
  Restore(saved_);
  RedirectMutex().unlock();
}

}  // namespace qvivs_sdk
