// Start and stop of the neural-processor device, for the platform start and stop.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Device start record: zero-filled by the caller.
typedef struct SgmDeviceInitRecord {
  uint32_t work_size;       // working memory in bytes; 0: none (a default applies)
  char firmware_path[128];  // NUL-terminated; empty: none (a default applies)
} SgmDeviceInitRecord;

// Takes one reference on the process-wide device, opening it on the first. Returns 0,
// or the vendor's code (or -1) when the device could not be opened: then no
// reference is held. Callers serialise start and stop (the platform mutex).
int Sgm33x_Device_Init(const SgmDeviceInitRecord* record);

// Drops one reference; the last closes the device. Returns 0.
int Sgm33x_Device_DeInit(void);

#ifdef __cplusplus
}
#endif
