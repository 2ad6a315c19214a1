// The one reader of JSON text that comes from outside the library (host
// configuration files, model descriptions, operator configurations, control
// payloads). Parsing never recurses, so nesting costs heap, not stack, and is
// bounded by kMaxDepth; typed reads refuse instead of asserting or wrapping.
// Every function is reentrant; a document or value is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>

#include "nlohmann/json_fwd.hpp"
#include "rapidjson/document.h"

namespace qv_json {

// Deepest nesting of arrays and objects a text may hold.
constexpr int kMaxDepth = 256;

// Parses `size` bytes of `text` (no terminating zero needed) into `document`.
// False when the text is not one JSON value or nests deeper than kMaxDepth;
// then `document` holds null and `error` (if given) says the byte offset and
// the reason, e.g. "offset 12: Missing a comma or ']' after an array element.".
bool ParseText(rapidjson::Document* document, const char* text, size_t size,
               std::string* error = nullptr);

// The same for the rest of an open file (read whole, then parsed). A read
// error is refused with "read error".
bool ParseFile(rapidjson::Document* document, FILE* file, std::string* error = nullptr);

// The same two with the refusal in parts, for readers whose log line prints
// them apart. A text nested too deep has code kParseErrorTermination.
struct ParseError {
  rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
  size_t offset = 0;
  std::string reason;
};
bool ParseText(rapidjson::Document* document, const char* text, size_t size, ParseError* error);
bool ParseFile(rapidjson::Document* document, FILE* file, ParseError* error);

// The member `key` of `object`; null when `object` is not an object or has no
// such member.
const rapidjson::Value* FindMember(const rapidjson::Value& object, const char* key);

// Typed member reads. Each returns false and leaves `*out` untouched when
// `object` is not an object, the member is absent, holds another type, or
// its number does not fit the target type. Integer reads take integers only
// (a number written with a fraction or exponent is refused, even 2.0);
// ReadFloat takes any number whose value is within float range; ReadDouble
// any number.
bool ReadInt32(const rapidjson::Value& object, const char* key, int32_t* out);
// The same rule for a value itself (an array element, say).
bool ReadInt32(const rapidjson::Value& value, int32_t* out);
bool ReadUint32(const rapidjson::Value& object, const char* key, uint32_t* out);
bool ReadInt64(const rapidjson::Value& object, const char* key, int64_t* out);
bool ReadUint64(const rapidjson::Value& object, const char* key, uint64_t* out);
bool ReadFloat(const rapidjson::Value& object, const char* key, float* out);
bool ReadDouble(const rapidjson::Value& object, const char* key, double* out);
bool ReadBool(const rapidjson::Value& object, const char* key, bool* out);
bool ReadString(const rapidjson::Value& object, const char* key, std::string* out);

// A value itself (an array element, say) by the rules of ReadFloat above:
// false, `*out` untouched, for anything but a number within float range.
bool ReadFloat(const rapidjson::Value& value, float* out);

// nlohmann-json, used by the host-side configuration readers. Parses `text`
// into `out` with the same depth limit; never throws. On failure `out` is
// left as it was and `error` (if given) says why: the depth refusal as
// above, a syntax error in the library's own words (line and column).
bool ParseText(nlohmann::json* out, const std::string& text, std::string* error = nullptr);

namespace detail {
// Splits an integer value into sign and magnitude; false for anything that
// is not an integer number.
bool IntegerParts(const nlohmann::json& value, bool* negative, uint64_t* magnitude);
}  // namespace detail

// Reads an integer value into `out`; false (out untouched) for a value that
// is not an integer or lies outside Int.
template <typename Int>
bool ReadInteger(const nlohmann::json& value, Int* out) {
  static_assert(std::is_integral<Int>::value && !std::is_same<Int, bool>::value,
                "ReadInteger reads integer types");
  bool negative = false;
  uint64_t magnitude = 0;
  if (!detail::IntegerParts(value, &negative, &magnitude)) return false;
  if (negative) {
    if constexpr (std::is_signed<Int>::value) {
      // The magnitude of min() is max() + 1.
      const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<Int>::max()) + 1;
      if (magnitude > limit) return false;
      *out = static_cast<Int>(-static_cast<int64_t>(magnitude - 1) - 1);
      return true;
    }
    return false;
  }
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return false;
  *out = static_cast<Int>(magnitude);
  return true;
}

}  // namespace qv_json
