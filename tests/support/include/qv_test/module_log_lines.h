// Splits captured module-log lines into their parts, so tests assert on
// the module, level, function and message without depending on the source
// path shown in the header.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace qv_test {

struct ModuleLogLine {
  std::string module;
  std::string level;     // "Error", "Warning", "Statistic", ...
  std::string function;  // the function name of the header
  std::string message;   // everything after the header
};

// Parses "[<colour>module   level<reset>][...file:line in function] message".
// A line of another shape comes back with only `message` set (the whole
// line), so a comparison against an expected line fails visibly.
inline ModuleLogLine ParseModuleLogLine(const std::string& line) {
  ModuleLogLine parsed;
  const std::string reset = "\33[0m][";
  size_t colour_end = line.find('m');
  size_t reset_at = line.find(reset);
  size_t close =
      reset_at == std::string::npos ? std::string::npos : line.find("] ", reset_at + reset.size());
  if (line.rfind("[\33[", 0) != 0 || colour_end == std::string::npos ||
      close == std::string::npos) {
    parsed.message = line;
    return parsed;
  }
  std::istringstream words(line.substr(colour_end + 1, reset_at - colour_end - 1));
  words >> parsed.module >> parsed.level;
  std::string head = line.substr(reset_at + reset.size(), close - reset_at - reset.size());
  size_t in = head.rfind(" in ");
  if (in != std::string::npos) parsed.function = head.substr(in + 4);
  parsed.message = line.substr(close + 2);
  return parsed;
}

inline std::vector<ModuleLogLine> ParseModuleLogLines(const std::vector<std::string>& lines) {
  std::vector<ModuleLogLine> parsed;
  for (const auto& line : lines) parsed.push_back(ParseModuleLogLine(line));
  return parsed;
}

// The messages alone, in order.
inline std::vector<std::string> ModuleLogMessages(const std::vector<std::string>& lines) {
  std::vector<std::string> messages;
  for (const auto& line : lines) messages.push_back(ParseModuleLogLine(line).message);
  return messages;
}

}  // namespace qv_test
