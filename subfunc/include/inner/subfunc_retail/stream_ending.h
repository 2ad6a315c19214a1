// Streams are named "<node>.<kind>": the retail sub-functions find their
// records by the part after the last ".".
#pragma once

#include <string>

namespace subfunc_retail {

// The part of `name` after its last "."; empty when it has none.
inline std::string StreamEnding(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace subfunc_retail
