// An engine operator's control panel: the deep copies of the latest control
// payload of every known kind. No lock: an operator's control and process
// calls never overlap.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "control_actions/control_action_base.h"

class ControlActionManager {
 public:
  ControlActionManager() = default;
  ControlActionManager(const ControlActionManager&) = delete;
  ControlActionManager& operator=(const ControlActionManager&) = delete;

  // Deep-copies `payload` into the action of `kind`, made on first use.
  // Returns the action's result; 0 with a warning for a null payload or a
  // kind without an action (nothing is stored then).
  int Set(int32_t kind, const void* payload);
  // The stored copy of `kind`; null when the kind was never set.
  void* Get(int32_t kind) const;

 private:
  std::unordered_map<uint32_t, std::shared_ptr<ControlActionBASE>> actions_;
};
