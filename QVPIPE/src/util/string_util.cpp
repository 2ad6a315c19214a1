/*
 * Splits text at a separator and joins strings or integer sets back into one string.
 */
#include "util/string_util.h"

#include <cstring>

namespace qvpipe {

// Empty pieces are kept: "a,,b" split at "," gives "a", "" and "b", and an empty text gives one
// empty piece.
std::vector<std::string> SplitString(const std::string& text, const char* separator) {
  std::vector<std::string> pieces;
  const size_t separator_length = strlen(separator);
  // An empty separator matches at every position without moving start, so the loop below would
  // never end.
  if (separator_length == 0) return {text};
  size_t start = 0;
  for (size_t found = text.find(separator, start); found != std::string::npos;
       found = text.find(separator, start)) {
    pieces.emplace_back(text, start, found - start);
    start = found + separator_length;
  }
  pieces.emplace_back(text, start);
  return pieces;
}

std::string JoinString(const std::vector<std::string>& pieces, const std::string& separator) {
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += separator;
    joined += pieces[i];
  }
  return joined;
}

std::string SetToString(const std::set<int>& values, const std::string& separator) {
  std::string joined;
  bool first = true;
  for (int value : values) {
    if (!first) joined += separator;
    joined += std::to_string(value);
    first = false;
  }
  return joined;
}

}  // namespace qvpipe
