// Debug tables and text dumps: text goes to the dataflow log as one record
// and, when a path is given, to a size-limited file with a time line.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qvpipe {

// Flags of StreamOutput.
constexpr int kStreamOutputNoTime = 1;    // no time line in the file
constexpr int kStreamOutputFileOnly = 2;  // no log record when a path is given

// A table composed on the stack by a debug printer. Every cell widens its
// column to an even width above its length; Output lays the table out and
// writes it at level 6 (always written) and to the output file, if any.
// The destructor runs Output when it has not run yet. One thread at a time.
class TableUtil {
 public:
  TableUtil() = default;
  TableUtil(const TableUtil&) = delete;
  TableUtil& operator=(const TableUtil&) = delete;
  ~TableUtil();

  // File the table is also written to (size limit in KiB; 0: always append).
  void SetOutputFile(const std::string& path, int size_limit_kib);
  void SetTitle(const std::string& title) { title_ = title; }
  void SetTextBefore(const std::string& text) { text_before_ = text; }
  void SetTextAfter(const std::string& text) { text_after_ = text; }
  // A rule line after every row instead of one closing rule.
  void SetRuleAfterEveryRow(bool enable) { rule_after_every_row_ = enable; }

  // Appends column titles (any number of them).
  void AddHeader(const std::vector<std::string>& titles);
  void AddHeader(const char* c0, const char* c1, const char* c2, const char* c3);
  void AddHeader(const char* c0, const char* c1, const char* c2, const char* c3, const char* c4,
                 const char* c5, const char* c6, const char* c7, const char* c8);
  // Adds a data row; rows print in the order they were added.
  void AppendRow(const std::vector<std::string>& cells);
  void AddRow(const std::vector<std::string>& cells) { AppendRow(cells); }

  // Writes one rule line to the composed text.
  void PrintSeparator();
  // Lays the table out and hands it to StreamOutput (flags 0) at `level`
  // of the dataflow log; without one, level 6 (always written).
  void Output();
  void Output(int level);

 private:
  void Widen(int column, const std::string& cell);
  void WriteCells(const std::vector<std::string>& cells);

  std::string output_path_;
  int size_limit_kib_ = 0;
  std::string text_before_;
  std::string text_after_;
  std::string title_;
  std::vector<std::string> header_;
  std::map<int, int> column_widths_;
  std::map<int, std::vector<std::string>> rows_;
  std::ostringstream text_;
  int total_width_ = 0;
  bool printed_ = false;
  bool rule_after_every_row_ = false;
};

// Sends `content` to the dataflow log (module "PIPE": level 6 always, other
// levels when enabled) unless kStreamOutputFileOnly is set with a path; then,
// for a non-empty path, to the file: TextDump with a limit, appended without.
void StreamOutput(const std::string& content, const std::string& path, int size_limit_kib,
                  int flags, int level);
void StreamOutputFromStream(const std::ostringstream& stream, const std::string& path,
                            int size_limit_kib, int flags, int level);

// Appends to the file, or starts it anew when the limit is not 0 and the text
// plus the file's size reaches limit x 1024 bytes. 0 or -1 (logged).
int TextDump(const std::string& path, const std::string& text, int size_limit_kib, bool add_time);
// Truncate / append, then (time line,) text and a newline. 0 or -1 (logged).
int TextDumpToFile(const std::string& path, const std::string& text, bool add_time);
int TextDumpToEndOfFile(const std::string& path, const std::string& text, bool add_time);
// A newline, the local time in asctime form, a newline. 0 or -1 (logged).
int AddTimeToFile(std::ofstream& file);

}  // namespace qvpipe
