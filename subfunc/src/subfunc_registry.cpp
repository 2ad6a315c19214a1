/*
 * Maps string keys to factories in a table built on first use, so registering objects constructed
 * during static initialisation find it ready; a repeated key overwrites.
 */
#include "subfunc_registry.h"

std::map<std::string, SubfuncFactory>& SubfuncClassMap() {
  static std::map<std::string, SubfuncFactory> classes;
  return classes;
}

SubfuncFactory FindSubfuncFactory(const std::string& key) {
  const std::map<std::string, SubfuncFactory>& classes = SubfuncClassMap();
  const auto found = classes.find(key);
  return found == classes.end() ? nullptr : found->second;
}

RegisterSubfuncClass::RegisterSubfuncClass(const std::string& key, SubfuncFactory factory) {
  SubfuncClassMap()[key] = factory;
}
