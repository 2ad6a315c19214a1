// The process-wide neural-processor device, taken and dropped by reference.
// getInstance/putInstance callers serialise themselves (the platform mutex); the
// state is atomic so channel creation may read it from any thread.
#pragma once

#include <cstdint>

#include "sgm33x_device.h"

class CIpuDevInstance {
 public:
  // Returns the device, opening it on first use, and counts one reference. Null
  // (no reference counted, *error set) when the device could not be opened.
  static CIpuDevInstance* getInstance(const SgmDeviceInitRecord* record, int* error = nullptr);
  // Drops one reference; the last closes the device.
  static void putInstance();
  // The work size the device is created with (first non-zero result sticks).
  static uint32_t get_max_runtime_size(uint32_t requested);

  static bool initialized();
  static uint32_t work_size();
  static int32_t ref_count();

 private:
  CIpuDevInstance() = default;
};
