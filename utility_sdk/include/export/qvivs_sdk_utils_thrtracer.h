// Thread tracer: per-thread begin/end stamps of work items, written as a
// trace-event JSON report for a timeline viewer. THREADTRACERSKIP (seconds,
// read once per process) delays recording after the first sign-in.
#pragma once

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVIVS_SDK_THRTRACER_MAX_THREADS 128
#define QVIVS_SDK_THRTRACER_MAX_SAMPLES 65536

// Signs the calling thread in under `name` (copied, at most 127
// characters; `thread` is not used). 0; -1 with 128 threads signed in.
int QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_t thread, const char* name);
// Gives every signed-in thread a fresh 4 MiB sample buffer. 0; -1 when a
// buffer cannot be allocated (the threads before it have theirs).
int QVIVS_SDK_Utils_ThrTracer_Init(void);
// Frees the buffers and clears the counts; sign-ins and the time base stay.
int QVIVS_SDK_Utils_ThrTracer_DeInit(void);
// Records one sample of the calling thread. phase "B..." begins, "E..."
// ends a work item. category, phase and name must stay valid until the
// report. 0 recorded; -1 refused (logged).
int QVIVS_SDK_Utils_ThrTracer_Stamp(const char* category, const char* phase, int batchSize,
                                    int frameId, const char* name, void* unused, void* algHandle);
// Writes the report to path (created or emptied). 0; -1 with nobody signed
// in or a file that cannot be written.
int QVIVS_SDK_Utils_ThrTracer_Report(const char* path);

#ifdef __cplusplus
}
#endif
