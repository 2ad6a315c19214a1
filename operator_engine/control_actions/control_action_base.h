// The base of the control actions: each keeps a private deep copy of the
// latest payload of one control kind, which readers reach long after the
// caller's payload is gone.
#pragma once

#include <cstdint>

class ControlActionBASE {
 public:
  ControlActionBASE() = default;
  virtual ~ControlActionBASE() = default;
  ControlActionBASE(const ControlActionBASE&) = delete;
  ControlActionBASE& operator=(const ControlActionBASE&) = delete;

  // Copies `param` (never null) into storage the action owns and points the
  // payload at the copy; 0 on success. The base keeps nothing.
  virtual int Set(const void* param) {
    (void)param;
    return 0;
  }

  // The action's current copy; null before the first successful Set. The
  // pointer stays the same for the action's life unless the action's own
  // header says otherwise; the contents change with every Set.
  void* Get() const { return payload; }

 protected:
  void* payload = nullptr;
};
