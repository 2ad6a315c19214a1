// A family base for registry tests, and the class of the separately
// linked test archive.
#pragma once

#include "engine/module_base.h"

namespace registry_test {

class TestFamilyBASE : public ModuleBase {
 public:
  virtual ~TestFamilyBASE() = default;
  virtual int Kind() const = 0;
};

// What the class registered by the unreferenced archive answers.
constexpr int kLinkedKind = 4242;

}  // namespace registry_test
