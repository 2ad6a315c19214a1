// Streams of a sub-function's input and output maps are named
// "<node>.<kind>"; a name without "." names no stream.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>

// True when `name` holds a ".", so names a stream.
inline bool IsStreamName(const std::string& name) { return name.find('.') != std::string::npos; }

// The kind of the stream `name`: the text after its last "."; empty for a
// name without one. `is_stream`, when given, tells whether there is one.
inline std::string StreamKind(const std::string& name, bool* is_stream = nullptr) {
  const size_t dot = name.rfind('.');
  if (is_stream != nullptr) *is_stream = dot != std::string::npos;
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// True when `name` names a stream of `kind` (StreamKind without the copy).
inline bool IsStreamOfKind(const std::string& name, const std::string& kind) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot + 1, std::string::npos, kind) == 0;
}

// True when `name` names a stream of one of `kinds`.
inline bool IsStreamOfKinds(const std::string& name, std::initializer_list<const char*> kinds) {
  return std::any_of(kinds.begin(), kinds.end(),
                     [&](const char* kind) { return IsStreamOfKind(name, kind); });
}
