/*
 * Lays out a text table and sends it to the log and, if a path is set, to a file. Headers and rows
 * widen the columns as they are added, and Output then renders everything into text_ using those
 * widths. The finished text passes through StreamOutput, which picks the log, the file or both,
 * and TextDump, which decides between appending and starting the file over.
 */
#include "util/table_util.h"

#include <sys/stat.h>

#include <ctime>
#include <iomanip>

#include "log/qvpipe_log.h"

namespace qvpipe {
namespace {

// Left-aligned, padded with blanks to `width`; longer text is written whole.
void WritePadded(std::ostream& out, const std::string& text, int width) {
  // setw applies only to the next write, so it has to be set again for each cell.
  out << std::left << std::setw(width > 0 ? width : 0) << text;
}

// Size of a regular file; anything else (absent, a directory) counts as empty,
// since seeking to the end of a directory reports a meaningless length.
long long FileSize(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<long long>(info.st_size);
}

// The mode decides what happens to existing content: trunc discards it, app writes after it.
// Returns -1 if the file cannot be opened.
int DumpWithMode(const std::string& path, const std::string& text, bool add_time,
                 std::ios::openmode mode) {
  std::ofstream out(path, std::ios::out | mode);
  if (!out.is_open()) {
    QVPIPE_LOG(ERROR) << "File cannot be created: " << path
                      << " error: " << static_cast<int>(out.rdstate());
    return -1;
  }
  if (add_time) AddTimeToFile(out);
  out << text << "\n";
  out.flush();
  out.close();
  return 0;
}

}  // namespace

TableUtil::~TableUtil() {
  // A table that was never output explicitly is printed on destruction; printed_ prevents a second
  // printing.
  if (!printed_) Output();
}

void TableUtil::SetOutputFile(const std::string& path, int size_limit_kib) {
  output_path_ = path;
  size_limit_kib_ = size_limit_kib;
}

void TableUtil::Widen(int column, const std::string& cell) {
  const int length = static_cast<int>(cell.size());
  auto it = column_widths_.find(column);
  if (it == column_widths_.end() || length >= it->second) {
    // Rounds up to an even width that leaves at least one blank after the text: lengths 4 and 5
    // both give 6. A cell of length 6 in a column of width 6 widens it to 8, which is why the test
    // above uses >=.
    column_widths_[column] = 2 * (length / 2 + 1);
  }
}

void TableUtil::AddHeader(const std::vector<std::string>& titles) {
  for (const std::string& title : titles) {
    // Widen runs before the push, while header_.size() is still the index of the new column.
    // Repeated AddHeader calls therefore add columns on the right.
    Widen(static_cast<int>(header_.size()), title);
    header_.push_back(title);
  }
}

void TableUtil::AddHeader(const char* c0, const char* c1, const char* c2, const char* c3) {
  AddHeader(std::vector<std::string>{c0, c1, c2, c3});
}

void TableUtil::AddHeader(const char* c0, const char* c1, const char* c2, const char* c3,
                          const char* c4, const char* c5, const char* c6, const char* c7,
                          const char* c8) {
  AddHeader(std::vector<std::string>{c0, c1, c2, c3, c4, c5, c6, c7, c8});
}

void TableUtil::AppendRow(const std::vector<std::string>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) Widen(static_cast<int>(i), cells[i]);
  const int key = static_cast<int>(rows_.size());
  rows_[key] = cells;
}

void TableUtil::PrintSeparator() {
  text_ << ' ' << std::string(total_width_ > 2 ? total_width_ - 2 : 0, '-') << ' ' << '\n';
}

void TableUtil::WriteCells(const std::vector<std::string>& cells) {
  text_ << " | ";
  for (size_t i = 0; i < cells.size(); ++i) {
    auto it = column_widths_.find(static_cast<int>(i));
    WritePadded(text_, cells[i], it == column_widths_.end() ? 0 : it->second);
    text_ << "| ";
  }
  text_ << '\n';
}

void TableUtil::Output() { Output(LOG_LEVEL_OUTPUT); }

void TableUtil::Output(int level) {
  printed_ = true;
  if (total_width_ == 0) {
    // Matches what WriteCells emits: 3 characters for the leading " | ", then each column's width
    // plus 2 for "| ". Widths 6 and 4 give 3 + 8 + 6 = 17. Only header columns are counted, so
    // cells beyond the header extend past the rules.
    total_width_ = 3;
    for (size_t i = 0; i < header_.size(); ++i) {
      auto it = column_widths_.find(static_cast<int>(i));
      total_width_ += (it == column_widths_.end() ? 0 : it->second) + 2;
    }
  }
  if (!text_before_.empty()) text_ << text_before_ << '\n';
  PrintSeparator();
  text_ << " | ";
  // The title line has the same 3 leading and 2 trailing characters, hence the 5: at a total of 17
  // the title is padded to 12.
  WritePadded(text_, title_, total_width_ - 5);
  text_ << "| " << '\n';
  PrintSeparator();
  WriteCells(header_);
  PrintSeparator();
  for (const auto& row : rows_) {
    WriteCells(row.second);
    if (rule_after_every_row_) PrintSeparator();
  }
  if (!rule_after_every_row_) PrintSeparator();
  if (!text_after_.empty()) text_ << text_after_ << '\n';
  StreamOutputFromStream(text_, output_path_, size_limit_kib_, 0, level);
}

void StreamOutput(const std::string& content, const std::string& path, int size_limit_kib,
                  int flags, int level) {
  // The file-only flag counts only when there is a path; without one the text still goes to the
  // log.
  const bool file_only = (flags & kStreamOutputFileOnly) != 0 && !path.empty();
  // LOG_LEVEL_OUTPUT bypasses the check for a switched-off level.
  if (!file_only && (level == LOG_LEVEL_OUTPUT || !QvpipeLogIsOff("PIPE", level))) {
    internal::LogMessage message(QVPIPE_LOG_KEYWORD, "PIPE", level, __FILE__, __func__, __LINE__);
    message.stream() << "\n" + content + "\n";
  }
  if (path.empty()) return;
  const bool add_time = (flags & kStreamOutputNoTime) == 0;
  // A limit of 0 means no limit, so the file is always appended to.
  if (size_limit_kib != 0) {
    TextDump(path, content, size_limit_kib, add_time);
  } else {
    TextDumpToEndOfFile(path, content, add_time);
  }
}

void StreamOutputFromStream(const std::ostringstream& stream, const std::string& path,
                            int size_limit_kib, int flags, int level) {
  StreamOutput(stream.str(), path, size_limit_kib, flags, level);
}

int TextDump(const std::string& path, const std::string& text, int size_limit_kib, bool add_time) {
  // Compared as a difference: neither side can overflow.
  if (size_limit_kib != 0 && FileSize(path) >= static_cast<long long>(size_limit_kib) * 1024 -
                                                   static_cast<long long>(text.size())) {
    return TextDumpToFile(path, text, add_time);
  }
  return TextDumpToEndOfFile(path, text, add_time);
}

int TextDumpToFile(const std::string& path, const std::string& text, bool add_time) {
  return DumpWithMode(path, text, add_time, std::ios::trunc);
}

int TextDumpToEndOfFile(const std::string& path, const std::string& text, bool add_time) {
  return DumpWithMode(path, text, add_time, std::ios::app);
}

int AddTimeToFile(std::ofstream& file) {
  if (!file.is_open()) {
    QVPIPE_LOG(ERROR) << "file cannot be opened error: " << static_cast<int>(file.rdstate());
    return -1;
  }
  time_t now = time(nullptr);
  struct tm local {};
  // The _r variants write into local buffers instead of static storage shared between threads.
  localtime_r(&now, &local);
  char buffer[64];
  // asctime_r ends its text with a newline, so the newline written after the buffer leaves a blank
  // line below the time.
  asctime_r(&local, buffer);
  file << '\n';
  file.flush();
  file << buffer;
  file.flush();
  file << '\n';
  file.flush();
  return 0;
}

}  // namespace qvpipe
