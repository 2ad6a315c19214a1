// Splitting and joining of names.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace qvpipe {

// Splits at every occurrence of `separator` (non-empty), left to right without
// overlap; n occurrences give n + 1 pieces, empty ones included. The empty
// text gives one empty piece.
std::vector<std::string> SplitString(const std::string& text, const char* separator);

// The pieces with `separator` between each two; "" for no pieces. The inverse
// of SplitString.
std::string JoinString(const std::vector<std::string>& pieces, const std::string& separator);

// The members in ascending order, joined with `separator`; "" for an empty set.
std::string SetToString(const std::set<int>& values, const std::string& separator);

}  // namespace qvpipe
