// Thread tracer. One lock serialises sign-in, Init, DeInit and Report
// (exclusive) against stamps (shared); each thread writes only its own slot.
#include "qvivs_sdk_utils_thrtracer.h"

#include <sched.h>
#include <sys/resource.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "qvivs_sdk.h"
#include "sdk_log.h"
#include "sdk_thrtracer_inner.h"

namespace {

constexpr int kMaxThreads = QVIVS_SDK_THRTRACER_MAX_THREADS;
constexpr int kMaxSamples = QVIVS_SDK_THRTRACER_MAX_SAMPLES;

// One stamp. The three text fields keep the caller's pointers and are read only when Report writes
// them, so the strings must stay alive and unchanged until then. wallNs counts from the first
// sign-in. cpuNs and the two switch counters are running totals of the stamping thread, so EndArgs
// uses them as differences between two stamps.
struct Sample {
  const char* category;
  const char* name;
  const char* phase;
  uintptr_t word;
  int64_t wallNs;
  int64_t cpuNs;
  int64_t involuntary;
  int64_t voluntary;
  int cpu;
  int batchSize;
  int frameId;
  void* algHandle;
};

// 4 MiB where a word is 32 bits; wider words widen the buffer with them.
constexpr size_t kBufferBytes = sizeof(Sample) * kMaxSamples;
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
// With 4-byte pointers the fields take 16 + 32 + 12 + 4 = 64 bytes, and 4194304 / 64 gives 65536
// samples per thread.
static_assert(sizeof(Sample) == 64 && kBufferBytes == 4194304, "sample layout");
#endif

// samples is null from SignIn until Init and again after DeInit. count is the next index to write
// and goes back to 0 whenever the buffer is freed or replaced.
struct ThreadSlot {
  char name[128];
  int count;
  Sample* samples;
  pthread_t id;
};

// Slots below threadCnt are in use; SignIn appends and only ThrTracerReset lowers the count. Both
// wall values are absolute monotonic times.
struct Tracer {
  int64_t wallCutoff = 0;
  int64_t wallStart = 0;
  int threadCnt = 0;
  ThreadSlot threads[kMaxThreads] = {};
};

Tracer g_tracer;

std::shared_mutex& TracerLock() {
  static std::shared_mutex lock;
  return lock;
}

// THREADTRACERSKIP is read once per process; -1 when absent.
int SkipSeconds() {
  // atoi turns text without a leading number into 0, which moves the cutoff by nothing.
  static const int seconds = [] {
    const char* text = std::getenv("THREADTRACERSKIP");
    return text != nullptr ? std::atoi(text) : -1;
  }();
  return seconds;
}

// Seconds are widened before the multiplication, so a 32-bit time_t does not overflow: 2 s and 5
// ns give 2000000005.
int64_t ClockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The caller must hold the lock exclusively, since a stamp may otherwise be writing into a buffer.
// Slots stay signed in, so a later Init can give them new buffers.
void FreeBuffers() {
  for (int i = 0; i < g_tracer.threadCnt; ++i) {
    ThreadSlot& slot = g_tracer.threads[i];
    if (slot.samples != nullptr) QVIVS_SDK_MemFree(slot.samples);
    slot.samples = nullptr;
    slot.count = 0;
  }
}

// JSON string contents: quotes, backslashes and control characters escaped.
std::string Escape(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Builds the args object of an end event from its differences to the matching begin; cpu,
// batchSize, algHandle and frameId come from the end alone. For 3 ms of CPU time in 10 ms of wall
// time the duty cycle is 3000000 * 100 / 10000000 = 30.
std::string EndArgs(const Sample& end, const Sample& begin) {
  int64_t wall = end.wallNs - begin.wallNs;
  // A zero-length interval has no duty cycle to speak of: report 0.
  int64_t duty = wall > 0 ? (end.cpuNs - begin.cpuNs) * 100 / wall : 0;
  char args[512];
  std::snprintf(args, sizeof(args),
                "{\"preempted\":%" PRId64 ",\"voluntary\":%" PRId64 ",\"dutycycle(%%)\":%" PRId64
                ", \"cpuID\":%d, \"batchSize\":%d, \"algHandle\":\"%p\", \"frameId\":%d}",
                end.involuntary - begin.involuntary, end.voluntary - begin.voluntary, duty, end.cpu,
                end.batchSize, end.algHandle, end.frameId);
  return args;
}

// The separator goes in front of each event but the first, so the array never ends in a comma.
// Times are divided down to the microseconds the trace event format expects: 2500000 ns is written
// as 2500. args must already be valid JSON, as it is not escaped.
void WriteEvent(FILE* out, bool* first, const ThreadSlot& slot, const Sample& s,
                const std::string& args) {
  if (!*first) std::fputs(",\n", out);
  *first = false;
  std::fprintf(out,
               "{\"cat\":\"%s\",\"pid\":0,\"tid\":%lu,\"ts\":%" PRId64 ",\"tts\":%" PRId64
               ",\"ph\":\"%s\",\"name\":\"%s\",\"args\":%s}",
               Escape(s.category).c_str(), static_cast<unsigned long>(slot.id), s.wallNs / 1000,
               s.cpuNs / 1000, Escape(s.phase).c_str(), Escape(s.name).c_str(), args.c_str());
}

// A null name matches only another null name, which keeps strcmp away from null.
bool SameName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// Written as a begin event: anything but an end.
bool Begins(const Sample& s) { return s.phase == nullptr || s.phase[0] != 'E'; }
// What an end pairs with.
bool IsBegin(const Sample& s) { return s.phase != nullptr && s.phase[0] == 'B'; }

// Writes one thread's events; returns false when its buffer is missing.
bool WriteThread(FILE* out, bool* first, const ThreadSlot& slot, int* written, int* discarded) {
  if (slot.samples == nullptr) {
    QVU_ERR_AT("QVIVS_SDK_Utils_ThrTracer_Report", __LINE__,
               "ThreadTracer:report sample ptr is null.\n");
    return false;
  }
  for (int i = 0; i < slot.count; ++i) {
    const Sample& s = slot.samples[i];
    if (Begins(s)) {
      WriteEvent(out, first, slot, s, "{}");
      ++*written;
      continue;
    }
    // Searches backwards for the nearest begin of the same name. For begin a, begin b, end b, end
    // a, the last end passes over index 2 (an end) and index 1 (another name) and pairs with index
    // 0.
    int b = i - 1;
    while (b >= 0 && !(IsBegin(slot.samples[b]) && SameName(slot.samples[b].name, s.name))) --b;
    // No begin is left in the buffer, for instance because it was dropped when a full buffer
    // started over. Without it there is nothing to subtract from, so the end is counted and not
    // written.
    if (b < 0) {
      ++*discarded;
      continue;
    }
    WriteEvent(out, first, slot, s, EndArgs(s, slot.samples[b]));
    ++*written;
  }
  return true;
}

}  // namespace

namespace qvivs_sdk {
void ThrTracerReset() {
  std::unique_lock<std::shared_mutex> lock(TracerLock());
  // Must come before the table is overwritten, which would lose the buffer pointers.
  FreeBuffers();
  g_tracer = Tracer{};
}
int ThrTracerThreadCount() {
  std::shared_lock<std::shared_mutex> lock(TracerLock());
  return g_tracer.threadCnt;
}
}  // namespace qvivs_sdk

extern "C" {

// The thread argument is ignored and the calling thread is registered, so a thread has to sign
// itself in. Returns -1 when the table is full. Stamps are accepted only after a following Init
// has supplied the buffer.
int QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_t, const char* name) {
  std::unique_lock<std::shared_mutex> lock(TracerLock());
  // The first sign-in fixes the time origin for all threads. With THREADTRACERSKIP=5 the cutoff
  // lies 5000000000 ns after it; later sign-ins leave both values alone.
  if (g_tracer.threadCnt == 0) {
    g_tracer.wallStart = ClockNs(CLOCK_MONOTONIC);
    g_tracer.wallCutoff = g_tracer.wallStart;
    timespec res{};
    clock_getres(CLOCK_THREAD_CPUTIME_ID, &res);
    QVU_INFO("ThreadTracer: clock resolution: %ld nsec.\n", static_cast<long>(res.tv_nsec));
    int skip = SkipSeconds();
    if (skip >= 0) {
      g_tracer.wallCutoff += static_cast<int64_t>(skip) * 1000000000LL;
      QVU_INFO("ThreadTracer: skipping the first %d seconds before recording.\n", skip);
    }
  }
  if (g_tracer.threadCnt >= kMaxThreads) return -1;
  ThreadSlot& slot = g_tracer.threads[g_tracer.threadCnt++];
  std::snprintf(slot.name, sizeof(slot.name), "%.127s", name != nullptr ? name : "");
  slot.count = 0;
  slot.samples = nullptr;
  slot.id = pthread_self();
  QVU_INFO("ThreadTracer:thread id: %lu, thread name: %s..\n", static_cast<unsigned long>(slot.id),
           slot.name);
  return 0;
}

// Gives a zeroed buffer to each thread signed in so far. A thread that signs in later needs
// another Init, and that one discards the samples already taken by all threads.
int QVIVS_SDK_Utils_ThrTracer_Init(void) {
  std::unique_lock<std::shared_mutex> lock(TracerLock());
  QVU_DBG("ThreadTracer: iThreadCnt:%d\n", g_tracer.threadCnt);
  for (int i = 0; i < g_tracer.threadCnt; ++i) {
    ThreadSlot& slot = g_tracer.threads[i];
    if (slot.samples != nullptr) QVIVS_SDK_MemFree(slot.samples);
    slot.count = 0;
    slot.samples = static_cast<Sample*>(QVIVS_SDK_MemCalloc(kBufferBytes));
    QVU_CHECK_RET(slot.samples != nullptr, -1);
  }
  return 0;
}

int QVIVS_SDK_Utils_ThrTracer_DeInit(void) {
  std::unique_lock<std::shared_mutex> lock(TracerLock());
  FreeBuffers();
  return 0;
}

// Appends one sample to the calling thread's slot. Returns -1 without storing anything when usage
// can't be read, the cutoff is not reached, the thread is not signed in or its buffer is null.
int QVIVS_SDK_Utils_ThrTracer_Stamp(const char* category, const char* phase, int batchSize,
                                    int frameId, const char* name, void*, void* algHandle) {
  pthread_t self = pthread_self();
  // Both clocks are read before the lock is taken, so time spent waiting for it does not enter
  // this sample.
  int64_t wall = ClockNs(CLOCK_MONOTONIC);
  int64_t cpuTime = ClockNs(CLOCK_THREAD_CPUTIME_ID);
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) {
    QVU_ERR("ThreadTracer: rusage() failed. Stopped Recording.\n");
    return -1;
  }
  std::shared_lock<std::shared_mutex> lock(TracerLock());
  if (wall < g_tracer.wallCutoff) {
    QVU_ERR("ThreadTracer: wall_nsec smaller than wallcutoff. Stopped Recording.\n");
    return -1;
  }
  ThreadSlot* slot = nullptr;
  // The search ends at the first match, so a thread that signed in twice records into its earlier
  // slot.
  for (int i = 0; i < g_tracer.threadCnt && slot == nullptr; ++i) {
    if (pthread_equal(g_tracer.threads[i].id, self)) slot = &g_tracer.threads[i];
  }
  if (slot == nullptr) {
    QVU_ERR("ThreadTracer: Thread(%lu) was not signed in before recording the first time stamp.\n",
            static_cast<unsigned long>(self));
    QVU_ERR("ThreadTracer: Recording has stopped due to sign-in error.\n");
    return -1;
  }
  // A full buffer is wiped and filled again from index 0. The stamp being taken is still stored,
  // but the thread's earlier samples are gone from the report.
  if (slot->count >= kMaxSamples) {
    QVU_ERR("ThreadTracer: can not recording samples. Limit(%d) reached.Thread id is:%lu\n",
            kMaxSamples, static_cast<unsigned long>(self));
    if (slot->samples != nullptr) std::memset(slot->samples, 0, kBufferBytes);
    slot->count = 0;
  }
  if (slot->samples == nullptr) {
    QVU_ERR("ThreadTracer:stamp sample ptr is null.\n");
    return -1;
  }
  Sample& s = slot->samples[slot->count];
  s.category = category;
  s.name = name;
  s.phase = phase;
  s.word = 0;
  // The cutoff test used absolute time; what is stored is relative to the first sign-in.
  s.wallNs = wall - g_tracer.wallStart;
  s.cpuNs = cpuTime;
  s.involuntary = usage.ru_nivcsw;
  s.voluntary = usage.ru_nvcsw;
  s.cpu = sched_getcpu();
  s.batchSize = batchSize;
  s.frameId = frameId;
  s.algHandle = algHandle;
  ++slot->count;
  return 0;
}

// Writes all samples as trace event JSON, replacing an existing file. Samples are not cleared, so
// a second Report writes them again. The exclusive lock holds up stamping threads until the file
// is finished.
int QVIVS_SDK_Utils_ThrTracer_Report(const char* path) {
  std::unique_lock<std::shared_mutex> lock(TracerLock());
  if (g_tracer.threadCnt == 0) {
    QVU_ERR("ThreadTracer: Nothing to report, 0 threads signed in.\n");
    return -1;
  }
  if (path == nullptr) return -1;
  FILE* out = std::fopen(path, "w");
  if (out == nullptr) return -1;
  std::fputs("{\"traceEvents\":[\n", out);
  QVU_DBG("ThreadTracer:thread number: %d.\n", g_tracer.threadCnt);
  bool first = true;
  int written = 0;
  int discarded = 0;
  for (int i = 0; i < g_tracer.threadCnt; ++i) {
    const ThreadSlot& slot = g_tracer.threads[i];
    if (slot.count == 0) continue;
    if (!WriteThread(out, &first, slot, &written, &discarded)) {
      std::fclose(out);
      return -1;
    }
  }
  // Each signed-in thread gets a name entry, even one without samples, so that a viewer can label
  // its tid.
  for (int i = 0; i < g_tracer.threadCnt; ++i) {
    const ThreadSlot& slot = g_tracer.threads[i];
    if (!first) std::fputs(",\n", out);
    first = false;
    std::fprintf(out,
                 "{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 0, \"tid\": %lu, \"args\": { "
                 "\"name\" : \"%s\" } }",
                 static_cast<unsigned long>(slot.id), Escape(slot.name).c_str());
  }
  std::fputs("\n]}\n", out);
  // fclose flushes what is still buffered, so a write error may first show here; its result
  // therefore decides the return value.
  bool ok = std::fclose(out) == 0;
  QVU_ERR("ThreadTracer: Wrote %d events (%d discarded) to %s\n", written, discarded, path);
  return ok ? 0 : -1;
}

}  // extern "C"
