// System information, CPU affinity, directories and the "sys"/"maps" listings.
#pragma once

#include "qvivs_sdk_debug.h"
#include "qvivs_sdk_osa_thr.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0, or -1 (logged with the system's error text; an existing directory too).
int QVIVS_SDK_Osa_Dir_Mkdir(const char* path);
// 0 when allowed, else -1 (logged).
int QVIVS_SDK_Osa_File_access(const char* path, int mode);

int QVIVS_SDK_Osa_System_GetCpuNum(void);
// Base name of the program, at most 256 characters. 0 or -1.
int QVIVS_SDK_Osa_System_GetProgramName(char* name);
// CPU name from /proc/cpuinfo into 256 characters. 0 or -1.
int QVIVS_SDK_Osa_System_GetCpuName(char* name);
// MHz of the first "cpu MHz" line (0 without one). 0 or -1.
int QVIVS_SDK_Osa_System_GetCpuSpeed(int* mhz);
// Bit n of *mask = CPU n (n < 32) allowed for thread tid; *all (optional) =
// 1 when every online CPU is allowed. 0 or -1.
int QVIVS_SDK_Osa_GetCpuAffinityById(int tid, unsigned int* mask, int* all);
// Pins the thread to one CPU. 0 or -1.
int QVIVS_SDK_Osa_SetCpuAffinityByHdl(int cpu, qvivs_sdk_osa_thr_hdl thr);
// The "sys" listing. 0.
int QVIVS_SDK_Osa_System_Debug(qvivs_sdk_debug_prm_s* prm);
// The "maps" listing, to outFile when given. 0.
int QVIVS_SDK_Osa_System_Maps(const char* outFile);
// Single-chip platform: no effect. 0.
int QVIVS_SDK_Osa_SetChipId(int chipId);

#ifdef __cplusplus
}
#endif
