/*
 * Parses JSON into RapidJSON documents or nlohmann values with a bound on nesting, and reads typed
 * members out of parsed RapidJSON objects. Text first passes a bracket scan, which turns it away
 * before the parser when it nests too deep; file input is read whole and then takes the same path.
 * The overloads that report a string wrap those that fill a ParseError. A reader returns false and
 * leaves its output untouched when the member is absent, of another type or out of range, so
 * callers can preset a default.
 */
#include "qv_json_reader.h"

#include <cmath>
#include <limits>
#include <vector>

#include "nlohmann/json.hpp"
#include "rapidjson/error/en.h"

namespace qv_json {
namespace {

constexpr size_t kNoOffset = static_cast<size_t>(-1);

// Offset of the first bracket that opens level kMaxDepth + 1, or kNoOffset.
// Brackets inside strings do not count; a malformed text is left to the
// parser, which reports it.
size_t TooDeepAt(const char* text, size_t size) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Counts before comparing, so exactly kMaxDepth open levels pass and the next bracket is
      // reported.
      if (++depth > kMaxDepth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return kNoOffset;
}

std::string DepthReason() { return "nesting deeper than " + std::to_string(kMaxDepth) + " levels"; }

std::string Describe(const ParseError& error) {
  return "offset " + std::to_string(error.offset) + ": " + error.reason;
}

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// The member as a number that `fits` accepts, else null.
template <typename Fits>
const rapidjson::Value* NumberMember(const rapidjson::Value& object, const char* key, Fits fits) {
  const rapidjson::Value* member = FindMember(object, key);
  // The order matters: `fits` runs only on a number, so it may call GetDouble, which RapidJSON
  // asserts on for other types.
  if (member == nullptr || !member->IsNumber() || !fits(*member)) return nullptr;
  return member;
}

}  // namespace

bool ParseText(rapidjson::Document* document, const char* text, size_t size, ParseError* error) {
  const size_t deep = text != nullptr ? TooDeepAt(text, size) : kNoOffset;
  if (deep != kNoOffset) {
    document->SetNull();
    if (error != nullptr) *error = {rapidjson::kParseErrorTermination, deep, DepthReason()};
    return false;
  }
  // The iterative flag makes RapidJSON keep open levels on its own heap stack instead of recursing
  // on the thread's stack.
  document->Parse<rapidjson::kParseIterativeFlag>(text != nullptr ? text : "", size);
  if (!document->HasParseError()) return true;
  if (error != nullptr) {
    *error = {document->GetParseError(), document->GetErrorOffset(),
              rapidjson::GetParseError_En(document->GetParseError())};
  }
  document->SetNull();
  return false;
}

bool ParseFile(rapidjson::Document* document, FILE* file, ParseError* error) {
  std::vector<char> text;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
    text.insert(text.end(), chunk, chunk + got);
  }
  // fread returns 0 both at the end and on failure, so only ferror tells a cut-off read from a
  // complete one.
  if (std::ferror(file)) {
    document->SetNull();
    if (error != nullptr) *error = {rapidjson::kParseErrorTermination, 0, "read error"};
    return false;
  }
  // For an empty file data() may be null; ParseText then parses "" and returns the parser's own
  // error.
  return ParseText(document, text.data(), text.size(), error);
}

bool ParseText(rapidjson::Document* document, const char* text, size_t size, std::string* error) {
  ParseError parts;
  if (ParseText(document, text, size, &parts)) return true;
  SetError(error, Describe(parts));
  return false;
}

bool ParseFile(rapidjson::Document* document, FILE* file, std::string* error) {
  ParseError parts;
  if (ParseFile(document, file, &parts)) return true;
  // A read error has no position in the text, so it goes out without the "offset 0: " prefix.
  SetError(error, parts.reason == "read error" ? parts.reason : Describe(parts));
  return false;
}

const rapidjson::Value* FindMember(const rapidjson::Value& object, const char* key) {
  // RapidJSON asserts when FindMember is called on anything but an object, hence the test first.
  // The returned pointer refers into `object`.
  if (!object.IsObject() || key == nullptr) return nullptr;
  const auto it = object.FindMember(key);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

bool ReadInt32(const rapidjson::Value& value, int32_t* out) {
  // IsInt looks at how the number was parsed: 3 is accepted, while 3.0 is held as a double and
  // refused.
  if (!value.IsNumber() || !value.IsInt()) return false;
  *out = value.GetInt();
  return true;
}

bool ReadInt32(const rapidjson::Value& object, const char* key, int32_t* out) {
  const rapidjson::Value* member = FindMember(object, key);
  return member != nullptr && ReadInt32(*member, out);
}

bool ReadUint32(const rapidjson::Value& object, const char* key, uint32_t* out) {
  const auto* member =
      NumberMember(object, key, [](const rapidjson::Value& v) { return v.IsUint(); });
  if (member == nullptr) return false;
  *out = member->GetUint();
  return true;
}

bool ReadInt64(const rapidjson::Value& object, const char* key, int64_t* out) {
  const auto* member =
      NumberMember(object, key, [](const rapidjson::Value& v) { return v.IsInt64(); });
  if (member == nullptr) return false;
  *out = member->GetInt64();
  return true;
}

bool ReadUint64(const rapidjson::Value& object, const char* key, uint64_t* out) {
  const auto* member =
      NumberMember(object, key, [](const rapidjson::Value& v) { return v.IsUint64(); });
  if (member == nullptr) return false;
  *out = member->GetUint64();
  return true;
}

bool ReadFloat(const rapidjson::Value& object, const char* key, float* out) {
  const rapidjson::Value* member = FindMember(object, key);
  return member != nullptr && ReadFloat(*member, out);
}

bool ReadFloat(const rapidjson::Value& value, float* out) {
  if (!value.IsNumber()) return false;
  const double d = value.GetDouble();
  // 1e39 is a finite double but exceeds the largest float, about 3.4e38, so it is refused before
  // the cast. Lost precision is accepted.
  if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) return false;
  *out = static_cast<float>(d);
  return true;
}

bool ReadDouble(const rapidjson::Value& object, const char* key, double* out) {
  const auto* member = NumberMember(
      object, key, [](const rapidjson::Value& v) { return std::isfinite(v.GetDouble()); });
  if (member == nullptr) return false;
  *out = member->GetDouble();
  return true;
}

bool ReadBool(const rapidjson::Value& object, const char* key, bool* out) {
  const rapidjson::Value* member = FindMember(object, key);
  if (member == nullptr || !member->IsBool()) return false;
  *out = member->GetBool();
  return true;
}

bool ReadString(const rapidjson::Value& object, const char* key, std::string* out) {
  const rapidjson::Value* member = FindMember(object, key);
  if (member == nullptr || !member->IsString()) return false;
  out->assign(member->GetString(), member->GetStringLength());
  return true;
}

bool ParseText(nlohmann::json* out, const std::string& text, std::string* error) {
  const size_t deep = TooDeepAt(text.data(), text.size());
  if (deep != kNoOffset) {
    SetError(error, Describe({rapidjson::kParseErrorTermination, deep, DepthReason()}));
    return false;
  }
  // nlohmann reports bad input by throwing. The assignment happens only after a successful parse,
  // so *out keeps its old value on failure.
  try {
    *out = nlohmann::json::parse(text);
    return true;
  } catch (const std::exception& e) {
    SetError(error, e.what());
  }
  return false;
}

namespace detail {

bool IntegerParts(const nlohmann::json& value, bool* negative, uint64_t* magnitude) {
  // Must come first: is_number_integer is also true for unsigned values, and one above the int64_t
  // maximum would not survive the signed path below.
  if (value.is_number_unsigned()) {
    *negative = false;
    *magnitude = value.get<uint64_t>();
    return true;
  }
  if (!value.is_number_integer()) return false;
  // Negating v directly would overflow for the smallest int64_t, so 1 is added before and after:
  // -5 gives -(-4) + 1 = 5, and the minimum gives 2^63.
  const int64_t v = value.get<int64_t>();
  *negative = v < 0;
  *magnitude = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  return true;
}

}  // namespace detail
}  // namespace qv_json
