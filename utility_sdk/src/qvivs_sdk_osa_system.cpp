// System information, CPU affinity, directories and the "sys"/"maps" listings.
#include "qvivs_sdk_osa_system.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qvivs_sdk_osa_time.h"
#include "sdk_debug_output.h"
#include "sdk_log.h"
#include "sdk_record.h"

// The system handle of a thread object (thread module).
namespace qvivs_sdk {
// Declared here because this file sees the thread object only through its handle. The function
// reads the handle without a null check, so callers check first.
pthread_t ThreadHandleOf(qvivs_sdk_osa_thr_hdl thr);
}

namespace {

constexpr int kCpuSetSize = 1024;

// "/proc/self/exe" up to and without its last "/" (dir) or after it (name).
bool ReadProgramPath(char* out, size_t outSize, bool directory, const char* function) {
  // readlink does not write a terminator, so one byte is held back for it. For "/opt/app/run" the
  // directory form gives "/opt/app" and the name form "run", each cut to 255 characters.
  char exe[4096];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (len < 0) {
    QVU_ERR_AT(function, __LINE__, "read /proc/self/exe failed!");
    return false;
  }
  exe[len] = '\0';
  char* slash = std::strrchr(exe, '/');
  if (directory) {
    if (slash != nullptr) *slash = '\0';
    std::snprintf(out, outSize, "%.255s", exe);
  } else {
    std::snprintf(out, outSize, "%.255s", slash != nullptr ? slash + 1 : exe);
  }
  return true;
}

// Returns a zeroed set with room for CPUs 0 to 1023, or null. `size` receives its length in bytes,
// which the _S macros and the affinity calls need. The caller releases the set with CPU_FREE.
cpu_set_t* AllocCpuSet(size_t* size) {
  *size = CPU_ALLOC_SIZE(kCpuSetSize);
  cpu_set_t* set = CPU_ALLOC(kCpuSetSize);
  if (set != nullptr) CPU_ZERO_S(*size, set);
  return set;
}

}  // namespace

extern "C" {

int QVIVS_SDK_Osa_Dir_Mkdir(const char* path) {
  QVU_CHECK_RET(path != nullptr, -1);
  // The process umask reduces these permissions. Parent directories are not created, and a path
  // that already exists counts as a failure.
  int ret = mkdir(path, 0777);
  if (ret != 0) {
    QVU_ERR("mkdir %s failed by %s\n", path, std::strerror(errno));
    return -1;
  }
  return 0;
}

int QVIVS_SDK_Osa_File_access(const char* path, int mode) {
  QVU_CHECK_RET(path != nullptr, -1);
  if (access(path, mode) != 0) {
    QVU_ERR("access failed by %s\n", std::strerror(errno));
    return -1;
  }
  return 0;
}

int QVIVS_SDK_Osa_System_GetCpuNum(void) { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

// `name` must hold at least 256 bytes: up to 255 characters and the terminator.
int QVIVS_SDK_Osa_System_GetProgramName(char* name) {
  if (name == nullptr) return -1;
  return ReadProgramPath(name, 257, false, __func__) ? 0 : -1;
}

// `name` must hold 256 bytes. It is written only when a "model name" line is found, so callers
// should clear it beforehand, since 0 is returned either way.
int QVIVS_SDK_Osa_System_GetCpuName(char* name) {
  if (name == nullptr) return -1;
  FILE* file = std::fopen("/proc/cpuinfo", "r");
  if (file == nullptr) {
    QVU_ERR("open /proc/cpuinfo failed!");
    return -1;
  }
  char line[256];
  char vendor[256] = {0};
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    // The value follows the key, a tab, a colon and a space: 9 + 3 = 12 for "vendor_id", and 10 +
    // 3 = 13 for "model name".
    if (std::strncmp(line, "vendor_id", 9) == 0 && std::strlen(line) >= 12) {
      std::snprintf(vendor, sizeof(vendor), "%s", line + 12);
    } else if (std::strncmp(line, "model name", 10) == 0) {
      const char* value = std::strlen(line) >= 13 ? line + 13 : "";
      // A model name shorter than 9 characters is replaced by the vendor read earlier. The loop
      // runs on to the end, so the last processor listed decides the result.
      if (std::strlen(value) < 9) {
        std::snprintf(name, 256, "%s", vendor);
      } else {
        std::snprintf(name, 256, "%s", value);
      }
    }
  }
  std::fclose(file);
  return 0;
}

int QVIVS_SDK_Osa_System_GetCpuSpeed(int* mhz) {
  if (mhz == nullptr) return -1;
  *mhz = 0;
  FILE* file = std::fopen("/proc/cpuinfo", "r");
  if (file == nullptr) {
    QVU_ERR("open /proc/cpuinfo failed!\n");
    return -1;
  }
  char line[4096];
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    if (std::strncmp(line, "cpu MHz", 7) != 0) continue;
    const char* colon = std::strchr(line, ':');
    // Only the first "cpu MHz" line counts, and the fraction is dropped: "2394.454" gives 2394.
    // Without such a line the result stays 0 and the call still succeeds.
    if (colon != nullptr) *mhz = static_cast<int>(std::strtod(colon + 1, nullptr));
    break;
  }
  std::fclose(file);
  return 0;
}

// Reads the affinity of a kernel thread id, where 0 means the calling thread. The outputs are
// written only on success, and `all` may be null.
int QVIVS_SDK_Osa_GetCpuAffinityById(int tid, unsigned int* mask, int* all) {
  if (tid < 0 || mask == nullptr) {
    QVU_ERR("Invalid Params!Tid %d.\n", tid);
    return -1;
  }
  size_t size = 0;
  cpu_set_t* set = AllocCpuSet(&size);
  QVU_CHECK_RET(set != nullptr, -1);
  if (sched_getaffinity(tid, size, set) != 0) {
    QVU_WARN("Could not get cpu affinity for tid %d.", tid);
    CPU_FREE(set);
    return -1;
  }
  int online = QVIVS_SDK_Osa_System_GetCpuNum();
  unsigned bits = 0;
  int allowed = 0;
  for (int n = 0; n < online && n < kCpuSetSize; ++n) {
    if (!CPU_ISSET_S(static_cast<size_t>(n), size, set)) continue;
    ++allowed;
    // The mask has 32 bits, so higher CPUs count towards `allowed` but do not appear in it. With 4
    // CPUs online and only 0 and 2 permitted, the mask is 0x5, `allowed` is 2 and `all` becomes 0.
    if (n < 32) bits |= 1u << n;
  }
  CPU_FREE(set);
  *mask = bits;
  if (all != nullptr) *all = (allowed == online && online <= kCpuSetSize) ? 1 : 0;
  return 0;
}

// Binds the thread to exactly one CPU, replacing its earlier affinity.
int QVIVS_SDK_Osa_SetCpuAffinityByHdl(int cpu, qvivs_sdk_osa_thr_hdl thr) {
  if (cpu < 0) {
    QVU_ERR("Set CPU affinity err: %d.\n", cpu);
    return -1;
  }
  QVU_CHECK_RET(thr != nullptr, -1);
  size_t size = 0;
  cpu_set_t* set = AllocCpuSet(&size);
  QVU_CHECK_RET(set != nullptr, -1);
  // A number of 1024 or more leaves the set empty. Linux refuses an empty set, so the call below
  // fails and -1 is returned.
  if (cpu < kCpuSetSize) CPU_SET_S(static_cast<size_t>(cpu), size, set);
  int ret = pthread_setaffinity_np(qvivs_sdk::ThreadHandleOf(thr), size, set);
  CPU_FREE(set);
  if (ret != 0) {
    QVU_ERR("Could not set cpu affinity for CPU %d.\n", cpu);
    return -1;
  }
  return 0;
}

int QVIVS_SDK_Osa_SetChipId(int chipId) {
  (void)chipId;
  return 0;
}

// Gathers everything before printing, so a failed step returns -1 without a partial listing. A
// null `prm` is accepted and means no output file.
int QVIVS_SDK_Osa_System_Debug(qvivs_sdk_debug_prm_s* prm) {
  const char* outFile = prm != nullptr ? prm->outFile : nullptr;
  // This object lives until the function returns and so spans all the printing below.
  qvivs_sdk::DebugOutput out(outFile, "sys");
  struct sysinfo info {};
  if (sysinfo(&info) != 0) {
    QVU_ASSERT_RECORD_AT("QVIVS_SDK_Osa_System_GetInfo", __LINE__);
    return -1;
  }
  char cpu[256] = {0};
  char os[260] = {0};
  char host[256] = {0};
  char program[257] = {0};
  char path[257] = {0};
  struct utsname uts {};
  if (uname(&uts) == 0) std::snprintf(os, sizeof(os), "%.120s %.120s", uts.sysname, uts.release);
  // The buffer is zeroed and its last byte is kept out of the call, so even a truncated host name
  // stays terminated.
  gethostname(host, sizeof(host) - 1);
  int speed = 0;
  // These run in order and stop at the first failure.
  if (!ReadProgramPath(path, sizeof(path), true, "QVIVS_SDK_Osa_System_GetProgramPath") ||
      QVIVS_SDK_Osa_System_GetProgramName(program) != 0 ||
      QVIVS_SDK_Osa_System_GetCpuName(cpu) != 0 || QVIVS_SDK_Osa_System_GetCpuSpeed(&speed) != 0) {
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    return -1;
  }
  // Milliseconds to whole minutes: 150000 gives 2.
  QVU_DBG("Compiled @ %s %s svn:%d running %u minutes\n", qvivs_sdk::SdkBuildDate(),
          qvivs_sdk::SdkBuildTime(), qvivs_sdk::SdkVersion(), QVIVS_SDK_Osa_GetCurMs() / 60000u);
  QVU_DBG(
      "uptime:%ld minutes, totalram:%lu MB freeram:%lu MB totalhigh:%lu MB freehigh:%lu MB "
      "totalswap:%lu MB freeswap:%lu MB procs:%d\n",
      static_cast<long>(info.uptime / 60), static_cast<unsigned long>(info.totalram) >> 20,
      static_cast<unsigned long>(info.freeram) >> 20,
      static_cast<unsigned long>(info.totalhigh) >> 20,
      static_cast<unsigned long>(info.freehigh) >> 20,
      static_cast<unsigned long>(info.totalswap) >> 20,
      static_cast<unsigned long>(info.freeswap) >> 20, static_cast<int>(info.procs));
  QVU_DBG("cpu:%s os:%s computer:%s program:%s path:%s\n", cpu, os, host, program, path);
  QVU_DBG("cpu num:%d speed :%ld MHz\n", QVIVS_SDK_Osa_System_GetCpuNum(),
          static_cast<long>(speed));
  QVU_DBG("Utils Compiler Prefix: UNKOWN\n");
  QVU_DBG("Utils Sdk Header: UNKOWN\n");
  return 0;
}

int QVIVS_SDK_Osa_System_Maps(const char* outFile) {
  std::printf("logfile:%s\n", outFile != nullptr ? outFile : "(null)");
  qvivs_sdk::DebugOutput out(outFile, "maps");
  // Read directly: no shell and no fork from a multi-threaded process.
  char path[64];
  // The process lists its own mappings. If the file cannot be opened, the function still returns
  // 0.
  std::snprintf(path, sizeof(path), "/proc/%d/maps", static_cast<int>(getpid()));
  FILE* maps = std::fopen(path, "r");
  if (maps == nullptr) return 0;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), maps)) > 0) std::fwrite(buf, 1, n, stdout);
  std::fclose(maps);
  // Flushed while `out` still exists, because its destructor runs only when the function returns.
  std::fflush(stdout);
  return 0;
}

}  // extern "C"
