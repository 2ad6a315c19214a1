/*
 * Reads typed values out of a parsed JSON tree by slash-separated paths such as "a/b". Each
 * get_value overload lets find resolve the path, checks the type of what it found, and only then
 * converts; 0 means success and -1 a missing path or a wrong type. Arrays go through read_counted,
 * which fills a caller's buffer of limited size, or read_list, which appends to a vector.
 */
#include "utils/JsonUtils.h"

#include "qv_json_reader.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace json_utils_detail {

constexpr size_t kMaxDepth = 5;

// The JSON reader's 32-bit integer: 2.0 or a number past 32 bits is none.
bool is_integer(const rapidjson::Value& v) {
  int32_t unused = 0;
  return qv_json::ReadInt32(v, &unused);
}
// Whole numbers must fit 32 bits, while numbers held as doubles must lie in float range:
// 3000000000 is refused, 3000000000.0 is accepted.
bool is_float_number(const rapidjson::Value& v) { return v.IsInt() || v.IsFloat(); }
float as_float(const rapidjson::Value& v) { return static_cast<float>(v.GetDouble()); }

// Every element of the array passes `test`.
template <typename Test>
bool all_elements(const rapidjson::Value& array, Test test) {
  for (const auto& element : array.GetArray()) {
    if (!test(element)) return false;
  }
  return true;
}

}  // namespace json_utils_detail

using namespace json_utils_detail;

// Empty pieces are dropped: "/a//b/" gives "a" and "b", and an empty text gives no pieces. A key
// that itself contains the delimiter cannot be reached through a path.
std::vector<std::string> CJsonUtils::split(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Returns 1 only if each key leads to a member of the object before it. Arrays cannot be stepped
// into, and the object test must come first because FindMember requires an object.
int CJsonUtils::has_member(const Value& value, const std::vector<std::string>& keys) const {
  if (keys.empty()) {
    NNX_LOGE("keys size is 0.\n");
    return 0;
  }
  const Value* at = &value;
  for (const std::string& key : keys) {
    if (!at->IsObject()) return 0;
    auto member = at->FindMember(Value(key.c_str(), static_cast<rapidjson::SizeType>(key.size())));
    if (member == at->MemberEnd()) return 0;
    at = &member->value;
  }
  return 1;
}

int CJsonUtils::has_member(const Value& value, const std::string& path) const {
  return has_member(value, split(path, '/'));
}

// The result points into `value`, so it holds only while that tree lives unchanged. The depth
// limit is tested after the lookup: a missing deep path returns null without the depth message.
const CJsonUtils::Value* CJsonUtils::find(const Value& value, const std::string& path) const {
  const std::vector<std::string> keys = split(path, '/');
  if (has_member(value, keys) == 0) return nullptr;
  if (keys.size() > kMaxDepth) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "get_value", "Unsupported parse depth(%d) more than 5\n",
                     static_cast<int>(keys.size()));
    return nullptr;
  }
  // has_member has already proved each step, so this second walk needs no checks.
  const Value* at = &value;
  for (const std::string& key : keys) {
    at = &at->FindMember(Value(key.c_str(), static_cast<rapidjson::SizeType>(key.size())))->value;
  }
  return at;
}

// On failure `out` keeps its old content, so a caller can preset a default. Assigning with the
// length keeps zero characters inside the string.
int CJsonUtils::get_value(const Value& value, const std::string& path, std::string& out) const {
  const Value* v = find(value, path);
  if (v == nullptr || !v->IsString()) return -1;
  out.assign(v->GetString(), v->GetStringLength());
  return 0;
}

int CJsonUtils::get_value(const Value& value, const std::string& path, float& out) const {
  const Value* v = find(value, path);
  if (v == nullptr || !is_float_number(*v)) return -1;
  out = as_float(*v);
  return 0;
}

int CJsonUtils::get_value(const Value& value, const std::string& path, int& out) const {
  const Value* v = find(value, path);
  if (v == nullptr || !is_integer(*v)) return -1;
  out = v->GetInt();
  return 0;
}

namespace json_utils_detail {

// The count-checked array rule; nothing is written unless every element
// passes `test`.
template <typename T, typename Test, typename Convert>
int read_counted(const rapidjson::Value* v, const std::string& path, T* out, int& count, Test test,
                 Convert convert) {
  // `count` is the capacity on entry and the number of elements on success. With capacity 4, three
  // elements set it to 3, while five return -1 and leave it at 4. An empty array succeeds with 0.
  if (v == nullptr || !v->IsArray()) return -1;
  const int size = static_cast<int>(v->Size());
  if (size > count) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "get_value",
                     "%s has too many members(%d) which is more given(%d)\n", path.c_str(), size,
                     count);
    return -1;
  }
  if (!all_elements(*v, test)) return -1;
  for (int i = 0; i < size; ++i) out[i] = convert((*v)[static_cast<rapidjson::SizeType>(i)]);
  count = size;
  return 0;
}

// The list rule: a non-empty array whose elements all pass `test`.
template <typename T, typename Test, typename Convert>
int read_list(const rapidjson::Value* v, std::vector<T>& out, Test test, Convert convert) {
  // Elements are appended without clearing `out`, and all are tested before the first is added, so
  // a failure leaves it unchanged.
  if (v == nullptr || !v->IsArray() || v->Empty() || !all_elements(*v, test)) return -1;
  for (const auto& element : v->GetArray()) out.push_back(convert(element));
  return 0;
}

}  // namespace json_utils_detail

int CJsonUtils::get_value(const Value& value, const std::string& path, int* out, int& count) const {
  return read_counted(find(value, path), path, out, count, is_integer,
                      [](const Value& v) { return v.GetInt(); });
}

int CJsonUtils::get_value(const Value& value, const std::string& path, float* out,
                          int& count) const {
  return read_counted(find(value, path), path, out, count, is_float_number, as_float);
}

int CJsonUtils::get_value(const Value& value, const std::string& path,
                          std::vector<std::string>& out) const {
  return read_list(
      find(value, path), out, [](const Value& v) { return v.IsString(); },
      [](const Value& v) { return std::string(v.GetString(), v.GetStringLength()); });
}

int CJsonUtils::get_value(const Value& value, const std::string& path,
                          std::vector<float>& out) const {
  return read_list(find(value, path), out, is_float_number, as_float);
}

int CJsonUtils::get_value(const Value& value, const std::string& path,
                          std::vector<std::vector<float>>& out) const {
  const Value* v = find(value, path);
  if (v == nullptr || !v->IsArray() || v->Empty()) return -1;
  // Rows are checked one at a time and each must be a non-empty number array. Rows before a bad
  // one have already been appended when -1 is returned.
  for (const auto& row : v->GetArray()) {
    std::vector<float> values;
    if (read_list(&row, values, is_float_number, as_float) != 0) return -1;
    out.push_back(std::move(values));
  }
  return 0;
}

int CJsonUtils::get_value(const Value& value, const std::string& path,
                          std::vector<int>& out) const {
  return read_list(find(value, path), out, is_integer, [](const Value& v) { return v.GetInt(); });
}

// Accepts elements of any type and hands out pointers into the tree, not copies, so the document
// must outlive the vector's use.
int CJsonUtils::get_value(const Value& value, const std::string& path,
                          std::vector<const Value*>& out) const {
  return read_list(
      find(value, path), out, [](const Value&) { return true; }, [](const Value& v) { return &v; });
}

}  // namespace NNX
}  // namespace QVOP
