/*
 * Brings registered names into a common form: GetNormalizedName removes a leading "::", and
 * GetAdjustedName then shortens names from a listed namespace.
 */
#include "util/function_registry.h"

#include <vector>

#include "util/string_util.h"

namespace qvpipe {

const std::unordered_set<std::string>& FunctionRegistryNamespaces() {
  // Allocated once and not destroyed, so the set stays usable during static destruction.
  static const std::unordered_set<std::string>* namespaces =
      new std::unordered_set<std::string>{"qvpipe"};
  return *namespaces;
}

namespace internal {

std::string GetNormalizedName(const std::string& name) {
  std::vector<std::string> names = SplitString(name, "::");
  // "::a::B" splits into "", "a", "B" and becomes "a::B"; plain "B" passes as it is; "a::B" is
  // fatal.
  if (names[0].empty()) {
    names.erase(names.begin());
  } else if (names.size() != 1) {
    QVPIPE_LOG(FATAL) << "Check failed: (1)==(names.size()) "
                      << "Check failed"
                      << "1"
                      << "=="
                      << "names.size()"
                      << "A registered class name must be either fully qualified "
                      << "with a leading :: or unqualified, got: " << name << ".";
  }
  return JoinString(names, "::");
}

std::string GetAdjustedName(const std::string& normalized) {
  std::vector<std::string> names = SplitString(normalized, "::");
  const std::string base = names.back();
  names.pop_back();
  const std::string name_space = JoinString(names, "::");
  // "qvpipe::Foo" becomes "Foo", while "other::Foo" is returned whole.
  return FunctionRegistryNamespaces().count(name_space) != 0 ? base : normalized;
}

}  // namespace internal
}  // namespace qvpipe
