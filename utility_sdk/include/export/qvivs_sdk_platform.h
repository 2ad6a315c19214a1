// SoC platform start and stop: device memory and the neural-processor device,
// started once per process by reference count.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Takes a platform reference. The first starts device memory and the
// neural-processor device with the work size and firmware path of the
// optional ini file `cfgFile` (section "sgm": "work_size", "firmware_path");
// later calls only count and ignore their path. 0, or the error of the step
// that failed (a failed first start leaves nothing started). A file needs a
// started utility SDK. Thread-safe.
int QVIVS_SDK_PlatformInit(const char* cfgFile);

// Drops a reference; the last stops the device and device memory (stop
// failures are only logged). 0; -1 when no reference is held. Thread-safe.
int QVIVS_SDK_PlatformDeinit(void);

#ifdef __cplusplus
}
#endif
