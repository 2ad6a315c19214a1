// Finding the streams of a kind in a frame's map.
//
// The map is unordered and its order differs between builds, so no answer
// may depend on it. Several streams of one kind follow one rule: a
// sub-function that can use them all takes every one, in the order of their
// names (StreamsOfKind); one that can use only one refuses the frame with -2
// after one error line naming the streams (FindSingleStream). Names that
// carry the same record are one stream, listed once under the first of its
// names: the module hands one record to all outputs of a frame. A null
// record is a stream too (a reader says what it makes of it), except where
// a reader takes the stream's role from the record or skips null records
// (image quality's picture).
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "calculator/operator_callback.h"
#include "ocr_func_log.h"
#include "stream_name.h"

struct NamedStream {
  const std::string* name;
  void* record;
};

// The streams of `kind` in `map`, ordered by name, each record once (under
// the first of its names); names without "." are not streams.
inline std::vector<NamedStream> StreamsOfKind(const qvpipe::OperatorDataMap& map,
                                              const std::string& kind) {
  std::vector<NamedStream> streams;
  for (const auto& entry : map) {
    if (IsStreamOfKind(entry.first, kind)) streams.push_back({&entry.first, entry.second.get()});
  }
  std::sort(streams.begin(), streams.end(),
            [](const NamedStream& a, const NamedStream& b) { return *a.name < *b.name; });
  // A record's first name in name order stays; its later names go.
  auto kept = streams.begin();
  for (auto stream = streams.begin(); stream != streams.end(); ++stream) {
    const bool seen = std::any_of(streams.begin(), kept,
                                  [&](const NamedStream& s) { return s.record == stream->record; });
    if (!seen) *kept++ = *stream;
  }
  streams.erase(kept, streams.end());
  return streams;
}

// Sets `*record` to the record of the one stream in `streams` (left alone
// when there is none). False, after the error line "streams %s: only one
// %s stream is read\n" (the names, then `kind`), when there are several
// (StreamsOfKind lists each record once).
inline bool TakeSingleStream(const std::vector<NamedStream>& streams, const std::string& kind,
                             void** record) {
  if (streams.size() > 1) {
    std::string names;
    for (const NamedStream& stream : streams) names += (names.empty() ? "" : ", ") + *stream.name;
    OCR_FUNC_LOGE("streams %s: only one %s stream is read\n", names.c_str(), kind.c_str());
    return false;
  }
  if (!streams.empty()) *record = streams.front().record;
  return true;
}

// True when every stream of `map` is of one of `kinds`; false, after the
// error line "input_type_name not supported\n", when one is of another.
inline bool OnlyStreamsOfKinds(const qvpipe::OperatorDataMap& map,
                               std::initializer_list<const char*> kinds) {
  for (const auto& entry : map) {
    if (IsStreamName(entry.first) && !IsStreamOfKinds(entry.first, kinds)) {
      OCR_FUNC_LOGE("input_type_name not supported\n");
      return false;
    }
  }
  return true;
}

// What FindSingleStream does with streams of other kinds.
enum class OtherKinds { kIgnored, kRefused };

// TakeSingleStream over the streams of `kind` in `map`. With
// OtherKinds::kRefused the map may hold no other kind (OnlyStreamsOfKinds).
inline bool FindSingleStream(const qvpipe::OperatorDataMap& map, const std::string& kind,
                             OtherKinds others, void** record) {
  if (others == OtherKinds::kRefused && !OnlyStreamsOfKinds(map, {kind.c_str()})) return false;
  // One pass without a list for the usual frame; the list (for the line)
  // only when there are several.
  bool found = false;
  void* first = nullptr;
  for (const auto& entry : map) {
    if (!IsStreamOfKind(entry.first, kind)) continue;
    if (!found) {
      found = true;
      first = entry.second.get();
    } else if (entry.second.get() != first) {
      return TakeSingleStream(StreamsOfKind(map, kind), kind, record);
    }
  }
  if (found) *record = first;
  return true;
}
