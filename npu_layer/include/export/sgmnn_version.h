// Version texts and the clock of the SoC layer.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sets *version to the layer's version text "[zevorAdedAZ] V1.0.0.1497129" (kept for
// the life of the process) and returns 0. Thread-safe.
int SGMNN_getVersion(const char** version);

// Sets the vendor mapper version the layer was built against: its number, its text
// (a process-wide buffer) and the flag 0. Null outputs are skipped. Thread-safe.
void SGMNN_GetMapperVersion(uint32_t* number, const char** text, int32_t* flag);

// Microseconds since the first call of the process (the first call returns 0);
// 0 when the wall clock cannot be read. Thread-safe.
int64_t SGMNN_getCurUsTime(void);

#ifdef __cplusplus
}
#endif
