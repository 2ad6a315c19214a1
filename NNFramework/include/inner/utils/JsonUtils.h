// Typed reads from a node's JSON object by a key path of 1 to 5 object
// member names ("param/classes/num"; empty components are skipped). Every
// getter returns 0 or -1; a missing member or a value of another kind fails
// silently (callers log their own condition), and a failed getter leaves
// scalar outputs untouched. List getters append and never clear. Stateless;
// any thread.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace QVOP {
namespace NNX {

class CJsonUtils {
 public:
  using Value = rapidjson::Value;

  int get_value(const Value& value, const std::string& path, std::string& out) const;
  // Integers and floating values within the float range.
  int get_value(const Value& value, const std::string& path, float& out) const;
  // Integers within the signed 32-bit range only.
  int get_value(const Value& value, const std::string& path, int& out) const;
  // Arrays of at most `count` elements; count becomes the element count.
  int get_value(const Value& value, const std::string& path, int* out, int& count) const;
  int get_value(const Value& value, const std::string& path, float* out, int& count) const;
  // Non-empty arrays, appended.
  int get_value(const Value& value, const std::string& path, std::vector<std::string>& out) const;
  int get_value(const Value& value, const std::string& path, std::vector<float>& out) const;
  int get_value(const Value& value, const std::string& path,
                std::vector<std::vector<float>>& out) const;
  int get_value(const Value& value, const std::string& path, std::vector<int>& out) const;
  int get_value(const Value& value, const std::string& path, std::vector<const Value*>& out) const;

  // 1 when every component names an object member along the path.
  int has_member(const Value& value, const std::string& path) const;
  int has_member(const Value& value, const std::vector<std::string>& keys) const;

  // `text` split at `delimiter`, empty pieces dropped.
  static std::vector<std::string> split(const std::string& text, char delimiter);

 private:
  // The value at `path`, or null (with the depth message past 5 levels).
  const Value* find(const Value& value, const std::string& path) const;
};

}  // namespace NNX
}  // namespace QVOP
