// Reading single values and lists out of the pipelines file's JSON objects.
//
// Conversions: a text accepts only a JSON string; an int any JSON number
// (a fraction is truncated toward zero; a value outside 32 bits is refused)
// and a JSON bool (false 0, true 1); a bool only a JSON bool. A list walks the
// value as the JSON library iterates it: an array's elements, an object's
// member values, nothing for null, any other value once.
//
// Required: a missing or unconvertible value gives Invalid argument
// "pipeline required value : <key>not exist" (annotate form) and the ERROR
// record of the same items (module "AI"). Optional: read only when `object`
// is an object holding `key`; a value of the wrong type gives Invalid
// argument with the JSON library's message. Nothing is thrown; the field is
// changed only on success.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/status.h"

namespace qvpipe {

Status getValueFromJson(const nlohmann::json& object, const std::string& key, std::string* field,
                        bool required);
Status getValueFromJson(const nlohmann::json& object, const std::string& key, int32_t* field,
                        bool required);
Status getValueFromJson(const nlohmann::json& object, const std::string& key, bool* field,
                        bool required);
// Appends the converted items to `field`.
Status getArrayVlaueFromJson(const nlohmann::json& object, const std::string& key,
                             std::vector<std::string>* field, bool required);
Status getArrayVlaueFromJson(const nlohmann::json& object, const std::string& key,
                             std::vector<int32_t>* field, bool required);

// The member `key` when `value` is an object holding it, else null.
const nlohmann::json* FindJsonMember(const nlohmann::json& value, const std::string& key);

// What the writers leave out: null, and an object or array without members.
inline bool JsonIsEmpty(const nlohmann::json& value) { return value.is_null() || value.empty(); }

// Levels of nesting: 1 for a scalar or an empty container. Not recursive.
size_t JsonDepth(const nlohmann::json& value);

// Deeper documents are not written out by JsonDump.
constexpr size_t kMaxDumpDepth = 100;

// `value` with an indent of 4 blanks; bytes that are not UTF-8 are replaced
// instead of failing the dump. A document nested deeper than kMaxDumpDepth
// gives a placeholder text instead.
std::string JsonDump(const nlohmann::json& value);

}  // namespace qvpipe
