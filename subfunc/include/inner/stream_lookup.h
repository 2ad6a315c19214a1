// Finding the streams of a kind in a frame's map.
//
// The map is unordered and its order differs between builds, so no answer
// may depend on it. Several streams of one kind follow one rule: a
// sub-function that can use them all takes every one, in the order of their
// names (StreamsOfKind); one that can use only one refuses the frame with -2
// after one error line naming the streams (FindSingleStream). Names that
// carry the same record are one stream: the module hands one record to all
// outputs of a frame.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "calculator/operator_callback.h"
#include "ocr_func_log.h"
#include "stream_name.h"

struct NamedStream {
  const std::string* name;
  void* record;
};

// The streams of `kind` in `map`, ordered by name; names without "." are
// not streams.
inline std::vector<NamedStream> StreamsOfKind(const qvpipe::OperatorDataMap& map,
                                              const std::string& kind) {
  std::vector<NamedStream> streams;
  for (const auto& entry : map) {
    if (IsStreamOfKind(entry.first, kind)) streams.push_back({&entry.first, entry.second.get()});
  }
  std::sort(streams.begin(), streams.end(),
            [](const NamedStream& a, const NamedStream& b) { return *a.name < *b.name; });
  return streams;
}

// Sets `*record` to the record of the one stream in `streams` (left alone
// when there is none). False, after the error line "streams %s: only one
// %s stream is read\n" (the names, then `kind`), when they carry more than
// one record.
inline bool TakeSingleStream(const std::vector<NamedStream>& streams, const std::string& kind,
                             void** record) {
  const bool several = std::any_of(streams.begin(), streams.end(), [&](const NamedStream& s) {
    return s.record != streams.front().record;
  });
  if (several) {
    std::string names;
    for (const NamedStream& stream : streams) names += (names.empty() ? "" : ", ") + *stream.name;
    OCR_FUNC_LOGE("streams %s: only one %s stream is read\n", names.c_str(), kind.c_str());
    return false;
  }
  if (!streams.empty()) *record = streams.front().record;
  return true;
}

// What FindSingleStream does with streams of other kinds.
enum class OtherKinds { kIgnored, kRefused };

// TakeSingleStream over the streams of `kind` in `map`. With
// OtherKinds::kRefused the map may hold no other kind: false, after the
// error line "input_type_name not supported\n", when it does.
inline bool FindSingleStream(const qvpipe::OperatorDataMap& map, const std::string& kind,
                             OtherKinds others, void** record) {
  if (others == OtherKinds::kRefused) {
    for (const auto& entry : map) {
      if (IsStreamName(entry.first) && !IsStreamOfKind(entry.first, kind)) {
        OCR_FUNC_LOGE("input_type_name not supported\n");
        return false;
      }
    }
  }
  return TakeSingleStream(StreamsOfKind(map, kind), kind, record);
}
