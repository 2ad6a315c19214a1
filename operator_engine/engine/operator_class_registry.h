// The operator class registry: family classes (model runners, algorithms,
// business steps, data loaders, result containers) made by class name.
// Each class registers itself while the library is loaded through a static
// RegisterOperatorClass object; lookups run afterwards and only read.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/module_base.h"
#include "engine/ox_log.h"
#include "engine/shared_resource.h"

// Makes a default-constructed object of one class and returns it as its
// family-base pointer, untyped. A throwing constructor frees the memory and
// the exception passes on.
using OperatorClassFactory = void* (*)();

// Class name (compared bytewise) to factory. Constructed on first use, so
// registrations from any unit's static initialisers find it ready.
std::map<std::string, OperatorClassFactory>& OperatorClassMap();

// A per-class static registration: sets the name's factory; a second
// registration of a name replaces the first.
class RegisterOperatorClass {
 public:
  RegisterOperatorClass(const std::string& name, OperatorClassFactory factory);
};

// The factory of class `Class` in family `Family`: the untyped pointer is
// the Family pointer of the new object.
template <typename Family, typename Class>
void* NewOperatorObject() {
  return static_cast<void*>(static_cast<Family*>(new Class()));
}

// Registers `Class` of family `Family` under its own name, e.g.
//   REGISTER_OPERATOR_CLASS(BizBASE, BizBOXFILTER);
#define REGISTER_OPERATOR_CLASS(Family, Class)                          \
  static const RegisterOperatorClass g_register_operator_class_##Class( \
      #Class, &NewOperatorObject<Family, Class>)

// The object registered as `name`, holding `shared_resource`, destroyed
// through Family's virtual destructor. An unknown name gives null after the
// warning "can not find instance for name %s\n". Family must be the family
// the name was registered with.
template <typename Family>
std::shared_ptr<Family> CreateOperatorInstance(
    const std::string& name, const std::shared_ptr<SharedResource>& shared_resource) {
  const auto& classes = OperatorClassMap();
  auto found = classes.find(name);
  if (found == classes.end()) {
    OX_LOGW("can not find instance for name %s\n", name.c_str());
    return std::shared_ptr<Family>();
  }
  // Owned at once, so nothing leaks if the shared owner cannot be made.
  std::shared_ptr<Family> object(static_cast<Family*>(found->second()));
  static_cast<ModuleBase*>(object.get())->SetSharedResource(shared_resource);
  return object;
}
