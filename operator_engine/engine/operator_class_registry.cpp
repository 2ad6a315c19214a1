/*
 * Keeps the process-wide table from class name to factory that registrations fill and instance
 * creation searches.
 */
#include "engine/operator_class_registry.h"

std::map<std::string, OperatorClassFactory>& OperatorClassMap() {
  static std::map<std::string, OperatorClassFactory> classes;
  return classes;
}

RegisterOperatorClass::RegisterOperatorClass(const std::string& name,
                                             OperatorClassFactory factory) {
  OperatorClassMap()[name] = factory;
}
