// The text a printf-style log call formats, for the log captures.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace qv_test {

// `args` is consumed; empty when the format fails.
inline std::string FormatVa(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int len = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (len <= 0) return std::string();
  std::string text(static_cast<size_t>(len) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), fmt, args);
  text.resize(static_cast<size_t>(len));
  return text;
}

}  // namespace qv_test
