/*
 * Reads keyword and value settings from one text file per camera into mutex-guarded tables, with a
 * separate set of tables for each component. readCfgFile rebuilds the tables and leaves a
 * commented template where a file does not exist; Lookup then answers from camera 0, while Table
 * copies the table of a chosen camera. The directory is shared by the whole process under its own
 * mutex, so a change through SetXrayCfgDirectory takes effect at the next readCfgFile.
 */
#include "subfunc_xray/xray_cfg_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "file_text.h"

namespace subfunc_xray {
namespace {

// Function-local statics are built on first use, under the language's thread-safe initialisation,
// so callers need not care about the initialisation order of other sources.
std::mutex& CfgDirectoryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& CfgDirectoryValue() {
  static std::string directory = kXrayCfgDefaultDirectory;
  return directory;
}

// Only the space character is trimmed; a tab stays part of the keyword or value.
std::string TrimCfgSpaces(const std::string& line) {
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const size_t last = line.find_last_not_of(' ');
  return line.substr(first, last - first + 1);
}

bool IsCfgComment(const std::string& trimmed) { return trimmed.empty() || trimmed[0] == '#'; }

// The leading decimal integer (optional sign, then digits), saturated to
// 32 bits; 0 without one.
int32_t LeadingInteger(const std::string& text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  // One past the 32-bit range on either side is enough to saturate.
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : std::numeric_limits<int32_t>::max();
  int64_t magnitude = 0;
  // Stops at the first character that is no digit, so "16abc" gives 16 and "abc" gives 0.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    // Limiting after every digit keeps the next multiplication by ten far inside 64 bits however
    // long the number is; "-99999999999" ends as -2147483648.
    if (magnitude > limit) magnitude = limit;
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

// The next "\n"-separated line from `at`; false at the end of the text.
bool NextCfgLine(const std::string& text, size_t* at, std::string* line) {
  // Uses >= because the position ends one past the text after a last line without a newline. An
  // empty line still returns true, and a final newline adds no extra line.
  if (*at >= text.size()) return false;
  size_t end = text.find('\n', *at);
  if (end == std::string::npos) end = text.size();
  line->assign(text, *at, end - *at);
  *at = end + 1;
  return true;
}

// Creates the file with the template only when it does not exist: a file
// that is there but cannot be read keeps its settings, and two readers
// starting together do not write it twice.
void WriteCfgTemplate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const std::string content = XrayCfgTemplate() + "\n";
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    // An interrupted write is retried; other failures end the loop. A template cut short does no
    // harm to the settings, because its lines all start with '#'.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

void SetXrayCfgDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> lock(CfgDirectoryMutex());
  std::string& value = CfgDirectoryValue();
  value = directory;
  // The empty test must precede back(), which is undefined on an empty string. The slash lets
  // XrayCfgPath simply append: "cfg" becomes "cfg/", and camera 1 reads "cfg/1-alg.cfg".
  if (value.empty() || value.back() != '/') value += '/';
}

// Returns a copy made under the lock, so the caller holds no reference that a later change could
// alter.
std::string XrayCfgDirectory() {
  std::lock_guard<std::mutex> lock(CfgDirectoryMutex());
  return CfgDirectoryValue();
}

std::string XrayCfgPath(int camera) {
  return XrayCfgDirectory() + std::to_string(camera) + "-alg.cfg";
}

const std::string& XrayCfgTemplate() {
  static const std::string text =
      "# XRAY cfg file\n"
      "# \n"
      "# file name: [camera id]-alg.cfg\n"
      "# camera id: 0 main view; 1 side view\n"
      "# use # to comment\n"
      "# \n"
      "# cfg format(must be in 2 consecutive lines): \n"
      "# [keywords]\n"
      "# [value]\n"
      "# \n"
      "# example:\n"
      "# cutbag_mode\n"
      "# 1\n"
      "# \n"
      "# cfg keywords list:\n"
      "# | keywords             | options    | description                              |\n"
      "# | -------------------- | ---------- | ---------------------------------------- |\n"
      "# | cutbag_mode          | 0,1        | trad or yolo                             |\n"
      "# | track_mode           | 16,17      | track_mode                               |\n"
      "# | bg_thresh            | 0~255      | cutbag background thresh                 |\n"
      "# | force_cut_ratio      | 0~100      | max bag length = force% * image_width    |\n"
      "# | dark_thresh          | 0~255      | < dark_thresh is not support image       |\n"
      "# | scale_conceal_frames | 0~MAX_INT  | scaling detection frames steps           |\n"
      "# | max_landmark_width   | 500~100000 | bag cache landmark width in frame module |\n"
      "# | interval_grad        | 1~4        | track grad interval                      |\n"
      "# | bg_filter            | 0~100      | cutbag background thresh                 |\n"
      "# \n"
      "# write cfg below\n";
  return text;
}

// Takes lines in pairs, skipping comments and blanks only where a keyword is expected. "bg_thresh"
// followed by "200" stores 200. If a comment stands between them, the keyword is dropped with it
// and "200" is read as the next keyword. A repeated keyword keeps its last value.
void ParseXrayCfgText(const std::string& text, XrayCfgTable* table) {
  size_t at = 0;
  std::string line;
  while (NextCfgLine(text, &at, &line)) {
    const std::string keyword = TrimCfgSpaces(line);
    if (IsCfgComment(keyword)) continue;
    if (!NextCfgLine(text, &at, &line)) break;
    const std::string value = TrimCfgSpaces(line);
    if (IsCfgComment(value)) continue;
    (*table)[keyword] = LeadingInteger(value);
  }
}

XrayCfgTables& XrayCfgTables::Of(XrayCfgComponent component) {
  // The enumerator is the index, so XrayCfgComponent values must stay within 0 to 2 unless the
  // array grows with them.
  static XrayCfgTables tables[3];
  return tables[static_cast<int>(component)];
}

int XrayCfgTables::readCfgFile() {
  // Held during the file reads, so Lookup waits and does not see a table that is cleared but not
  // yet refilled. The directory mutex is taken inside this one; taking them in the opposite order
  // elsewhere could deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  for (int camera = 0; camera < kXrayCfgCameraCount; ++camera) {
    // Cleared before reading, so a keyword deleted from the file does not survive the reload.
    tables_[camera].clear();
    const std::string path = XrayCfgPath(camera);
    std::string text;
    int open_error = 0;
    // A read that fails part-way keeps the settings read before it.
    if (ReadFileText(path, &text, &open_error) == FileTextResult::kNotOpened) {
      if (open_error == ENOENT) WriteCfgTemplate(path);
      continue;
    }
    ParseXrayCfgText(text, &tables_[camera]);
  }
  return 0;
}

// Leaves *value untouched on false. A stored kXrayCfgUnset counts as missing, so writing that
// number in the file has the same effect as leaving the keyword out.
bool XrayCfgTables::Lookup(const std::string& key, int32_t* value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = tables_[0].find(key);
  if (found == tables_[0].end() || found->second == kXrayCfgUnset) return false;
  *value = found->second;
  return true;
}

XrayCfgTable XrayCfgTables::Table(int camera) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (camera < 0 || camera >= kXrayCfgCameraCount) return XrayCfgTable();
  return tables_[camera];
}

}  // namespace subfunc_xray
