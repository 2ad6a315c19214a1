// The common, non-polymorphic base of every engine family object: the
// operator's shared resource, handed over after construction (so a family
// object's constructor cannot use it).
#pragma once

#include <memory>

#include "engine/shared_resource.h"

class ModuleBase {
 public:
  ModuleBase() = default;

  void SetSharedResource(const std::shared_ptr<SharedResource>& shared_resource) {
    this->shared_resource = shared_resource;
  }

  std::shared_ptr<SharedResource> shared_resource;
};
