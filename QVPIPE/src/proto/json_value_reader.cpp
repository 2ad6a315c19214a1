/*
 * Reads typed members out of JSON objects and renders JSON for logs. Each public getter passes its
 * own function name and line to ReadValue or ReadList, which look the key up, pick a Convert
 * overload by the field's type and write the field only after conversion succeeds. A missing key
 * is an error only when the member is required; a present value of the wrong type is an error
 * either way. Failures come back as a Status, with the JSON library's type exceptions caught and
 * turned into one.
 */
#include "proto/json_value_reader.h"

#include <algorithm>
#include <string>

#include "log/qvpipe_log.h"
#include "qv_json_reader.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace json_value_reader {

using nlohmann::json;

// The JSON library's own message for a value that `get<T>` refuses.
template <typename T>
Status LibraryTypeError(const json& value) {
  try {
    (void)value.get<T>();
  } catch (const json::exception& error) {
    return Status(StatusCode::kInvalidArgument, error.what());
  }
  // Reached only if the library accepts the value after all, so callers must check the type first.
  return Status(StatusCode::kInternal, "value was expected to be refused");
}

Status Convert(const json& value, std::string* out) {
  if (!value.is_string()) return LibraryTypeError<std::string>(value);
  *out = value.get_ref<const std::string&>();
  return OkStatus();
}

Status Convert(const json& value, bool* out) {
  if (!value.is_boolean()) return LibraryTypeError<bool>(value);
  *out = value.get<bool>();
  return OkStatus();
}

// An int is the JSON reader's integer: an integer number within 32 bits.
// A fraction (2.9, 2.0) or a number past 32 bits is out of range; a bool or
// any other value is of the wrong type, in the JSON library's words.
Status Convert(const json& value, int32_t* out) {
  if (qv_json::ReadInteger(value, out)) return OkStatus();
  if (value.is_number()) {
    return Status(
        StatusCode::kInvalidArgument,
        "number out of range: " + value.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  // The message is built by hand because the library's get<int32_t> converts a bool instead of
  // throwing, which would leave LibraryTypeError without an error to quote.
  return Status(StatusCode::kInvalidArgument,
                std::string("[json.exception.type_error.302] type must be number, but is ") +
                    value.type_name());
}

// The function and line are those of the public getter that called the reader, not of the code
// asking for the key. Turning the log off silences only the message; the error status is still
// returned.
Status RequiredValueMissing(const char* function, int line, const std::string& key) {
  if (!QvpipeLogIsOff("AI", LOG_LEVEL_ERROR)) {
    internal::LogMessage(QVPIPE_LOG_KEYWORD, "AI", LOG_LEVEL_ERROR, __FILE__, function, line)
            .stream()
        << "pipeline required value : " << key << "not exist";
  }
  return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, line)
         << "pipeline required value : " << key << "not exist";
}

// Adds the key, which the conversion message lacks: a frame_size of 2.5 gives "number out of
// range: 2.5 key:frame_size".
Status OptionalValueRefused(const std::string& key, const Status& status) {
  return Status(StatusCode::kInvalidArgument, status.message() + " key:" + key);
}

template <typename T>
Status ReadValue(const char* function, int line, const json& object, const std::string& key,
                 T* field, bool required) {
  const json* member = FindJsonMember(object, key);
  if (member == nullptr) {
    return required ? RequiredValueMissing(function, line, key) : OkStatus();
  }
  // Converting into a local keeps the caller's default when the value is refused. An explicit null
  // counts as present, so it fails conversion even for an optional member.
  T value{};
  Status status = Convert(*member, &value);
  if (!status.ok()) {
    // A required member of the wrong type gets the same message as an absent one.
    return required ? RequiredValueMissing(function, line, key) : OptionalValueRefused(key, status);
  }
  *field = std::move(value);
  return OkStatus();
}

template <typename T>
Status ReadList(const char* function, int line, const json& object, const std::string& key,
                std::vector<T>* field, bool required) {
  const json* member = FindJsonMember(object, key);
  if (member == nullptr) {
    return required ? RequiredValueMissing(function, line, key) : OkStatus();
  }
  std::vector<T> items;
  // Iterating a lone scalar visits the scalar itself, so "a" reads like ["a"]; a null visits
  // nothing and adds no items.
  for (const json& item : *member) {
    T value{};
    Status status = Convert(item, &value);
    if (!status.ok()) {
      return required ? RequiredValueMissing(function, line, key)
                      : OptionalValueRefused(key, status);
    }
    items.push_back(std::move(value));
  }
  // Items are appended, not substituted, so entries already in the field stay in front. Doing this
  // after the loop means one bad item adds nothing.
  field->insert(field->end(), items.begin(), items.end());
  return OkStatus();
}

}  // namespace json_value_reader

const nlohmann::json* FindJsonMember(const nlohmann::json& value, const std::string& key) {
  // The type test comes first because find matches keys only in objects; other kinds of value
  // simply have no members. The returned pointer refers into the given value and must not outlive
  // it.
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

size_t JsonDepth(const nlohmann::json& value) {
  // An explicit work list replaces recursion, so measuring a deeply nested document cannot exhaust
  // the call stack. A scalar has depth 1, and [[1]] has depth 3.
  std::vector<std::pair<const nlohmann::json*, size_t>> pending{{&value, 1}};
  size_t deepest = 0;
  while (!pending.empty()) {
    // The pair is copied out before pop_back destroys the original.
    const auto [item, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    if (!item->is_structured()) continue;
    for (const nlohmann::json& child : *item) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

std::string JsonDump(const nlohmann::json& value) {
  // The library's writer recurses once per level: a hostile document must
  // not overflow the stack of a log statement.
  if (JsonDepth(value) > kMaxDumpDepth) {
    return "<JSON nested deeper than " + std::to_string(kMaxDumpDepth) + " levels>";
  }
  // The replace handler substitutes invalid UTF-8, where the default one would throw out of a log
  // statement.
  return value.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status getValueFromJson(const nlohmann::json& object, const std::string& key, std::string* field,
                        bool required) {
  return json_value_reader::ReadValue(__func__, __LINE__, object, key, field, required);
}

Status getValueFromJson(const nlohmann::json& object, const std::string& key, int32_t* field,
                        bool required) {
  return json_value_reader::ReadValue(__func__, __LINE__, object, key, field, required);
}

Status getValueFromJson(const nlohmann::json& object, const std::string& key, bool* field,
                        bool required) {
  return json_value_reader::ReadValue(__func__, __LINE__, object, key, field, required);
}

Status getArrayVlaueFromJson(const nlohmann::json& object, const std::string& key,
                             std::vector<std::string>* field, bool required) {
  return json_value_reader::ReadList(__func__, __LINE__, object, key, field, required);
}

Status getArrayVlaueFromJson(const nlohmann::json& object, const std::string& key,
                             std::vector<int32_t>* field, bool required) {
  return json_value_reader::ReadList(__func__, __LINE__, object, key, field, required);
}

}  // namespace qvpipe
