/*
 * Filters printf-style records by type and passes them to a replaceable write callback, which at
 * first is the sink defined here. That sink reads two atomic mode flags and writes either to a
 * coloured console stream or, under the file mutex, to a file with a size limit. Control requests
 * change the mask or move the log between the two, and a switch whose file can't be opened ends on
 * the console. Start and stop create and delete a module lock that callback registration takes;
 * printing works without a start.
 */
#include "qvivs_sdk_utils_log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "qvivs_sdk_osa_mutex.h"
#include "qvivs_sdk_osa_time.h"
#include "sdk_log.h"
#include "utils_log_console.h"

namespace {

constexpr uint32_t kDefaultSizeLimit = 0x80000;
constexpr size_t kTextLimit = 2048;  // 2047 characters and the NUL
constexpr const char* kLogFileName = "libRudEzi.txt";

const char* const kColours[10] = {"\33[m",     "\33[0;32;31m", "\33[0;32;32m", "\33[0;32;34m",
                                  "\33[1;30m", "\33[0;36m",    "\33[0;35m",    "\33[0;33m",
                                  "\33[1;33m", "\33[1;37m"};

// Mask and callback are read by every print without a lock.
std::atomic<int> g_mask{0xF};
std::atomic<qvivs_sdk_utils_log_write_cb> g_writeCb{QVIVS_SDK_Utils_LogWrite2File};
// Both modes are changed under g_fileMutex but first tested without it. With both at 0 a record is
// dropped and the sink returns 0.
std::atomic<int> g_fileMode{0};
std::atomic<int> g_consoleMode{1};
std::atomic<FILE*> g_consoleStream{nullptr};

// The file sink formats into one buffer and moves one file position; the
// switch to the file reopens the stream. Both run under this mutex.
std::mutex g_fileMutex;
// Decides what a full file does: 0 moves the log to the console, 1 goes on writing from the start
// of the file.
int g_policy = 0;
uint32_t g_sizeLimit = kDefaultSizeLimit;
FILE* g_file = nullptr;
// Joined to the file name without a separator, so a directory has to end in a slash: "/tmp/" gives
// "/tmp/libRudEzi.txt", while "/tmp" gives "/tmplibRudEzi.txt".
char g_basePath[128] = {0};
char g_buf[kTextLimit] = {0};

// Guards the "Module_Log" handle against a concurrent start or stop.
std::mutex g_moduleMutex;
int g_inited = 0;
qvivs_sdk_osa_mutex_hdl g_moduleLock = nullptr;

FILE* ConsoleStream() {
  FILE* s = g_consoleStream.load(std::memory_order_acquire);
  return s != nullptr ? s : stdout;
}

// A colour outside 0 to 9 adds no prefix, but the reset sequence is written in either case.
int WriteConsole(int colour, const char* fmt, va_list args) {
  FILE* out = ConsoleStream();
  if (colour >= 0 && colour < 10) std::fputs(kColours[colour], out);
  std::vfprintf(out, fmt, args);
  std::fputs(kColours[0], out);
  return 0;
}

// The path is cut to 127 characters, as the base path may fill its field.
void FullPath(char* out, size_t size) {
  std::string path = std::string(g_basePath) + kLogFileName;
  std::snprintf(out, size, "%.127s", path.c_str());
}

// Opens the log file anew; the caller holds g_fileMutex.
bool OpenLogFile() {
  // The old stream is closed first, and "w+" empties an existing file, so reopening the same path
  // starts again at length 0.
  if (g_file != nullptr) {
    std::fclose(g_file);
    g_file = nullptr;
  }
  char path[128];
  FullPath(path, sizeof(path));
  g_file = std::fopen(path, "w+");
  if (g_file == nullptr) {
    std::printf("ERROR open file: base:%s %s failed!,%s\n", g_basePath, path, std::strerror(errno));
    return false;
  }
  std::printf("open %s ok,fd:%p!\n", path, static_cast<void*>(g_file));
  return true;
}

int WriteFile(const char* fmt, va_list args) {
  std::lock_guard<std::mutex> guard(g_fileMutex);
  // Tested again under the lock, because a switch to the console may have come between the sink's
  // first look and this point.
  if (g_fileMode.load() != 1) return 0;
  int formatted = std::vsnprintf(g_buf, sizeof(g_buf), fmt, args);
  if (formatted < 0) {
    std::printf("%s write buf ERROR %s\n", "QVIVS_SDK_Utils_LogWrite2File", std::strerror(errno));
  }
  size_t textLen = std::strlen(g_buf);
  if (g_basePath[0] == '\0') {
    std::printf("buf=%p logFIleBasePath=%s!\n", static_cast<void*>(g_buf), g_basePath);
    return -1;
  }
  long pos = 0;
  if (g_file == nullptr) {
    std::printf("%d create fd!\n", static_cast<int>(QVIVS_SDK_Osa_GetCurMs()));
    if (!OpenLogFile()) return -1;
  } else {
    pos = std::ftell(g_file);
    if (pos < 0) {
      std::printf("ftell failed,%s\n", std::strerror(errno));
      return -1;
    }
  }
  char stamp[64];
  int stampLen = std::snprintf(stamp, sizeof(stamp), " %d/%d/%d %d:%d:%d ", 0, 0, 0, 0, 0, 0);
  // Summed in 64 bits so it can't wrap. The stamp takes 13 characters: with the default limit of
  // 524288, a text of 5 at position 524270 ends exactly at 524288 and still fits, while a text of
  // 6 doesn't.
  uint64_t end = static_cast<uint64_t>(pos) + static_cast<uint64_t>(stampLen) + textLen;
  if (static_cast<uint64_t>(pos) >= g_sizeLimit || end > g_sizeLimit) {
    if (g_policy == 0) {
      // The record that didn't fit is dropped with -1; the next one goes to the console.
      g_fileMode.store(0);
      g_consoleMode.store(1);
      std::printf("file full,switch Log to Console!");
      return -1;
    }
    std::printf("file full,switch Log to file head!");
    // The rewind doesn't shorten the file: new records overwrite the oldest ones in place, and
    // older text remains behind them.
    if (std::fseek(g_file, 0, SEEK_SET) != 0) return -1;
  }
  size_t wrote = std::fwrite(stamp, 1, static_cast<size_t>(stampLen), g_file);
  if (wrote < static_cast<size_t>(stampLen)) {
    std::printf("write:%zd Bytes, total:%zd Bytes\n", static_cast<ssize_t>(wrote),
                static_cast<ssize_t>(stampLen));
  }
  wrote = std::fwrite(g_buf, 1, textLen, g_file);
  if (wrote < textLen) {
    std::printf("write:%zd Bytes, total:%zdBytes\n", static_cast<ssize_t>(wrote),
                static_cast<ssize_t>(textLen));
  }
  std::fflush(g_file);
  return 0;
}

int SetMask(const int* mask) {
  if (mask == nullptr) {
    QVU_ERR_AT("QVIVS_SDK_Utils_LogCtrl", __LINE__, "Invalid params\n");
    return -1;
  }
  // Printed before the store, so the old mask decides whether the change is logged: under 0x7 this
  // type 3 record is filtered out.
  QVIVS_SDK_Utils_LogPrint(3, 0, "[qvivs_utils] Change mask from 0x%x to 0x%x\n",
                           static_cast<unsigned>(g_mask.load()), static_cast<unsigned>(*mask));
  g_mask.store(*mask);
  return 0;
}

int QVIVS_SDK_Utils_Log2File_init(const qvivs_sdk_utils_log2file_s* prm) {
  QVU_CHECK_RET(prm != nullptr, -1);
  if (prm->enable != 1) {
    std::lock_guard<std::mutex> guard(g_fileMutex);
    g_fileMode.store(0);
    g_consoleMode.store(1);
    std::printf("Switch Log to Console!");
    return 0;
  }
  // Checked before anything changes, so a refused switch leaves the log as it was.
  QVU_CHECK_RET(prm->policy == 0 || prm->policy == 1, -1);
  {
    std::lock_guard<std::mutex> guard(g_fileMutex);
    std::snprintf(g_basePath, sizeof(g_basePath), "%.127s", prm->basePath);
    // A limit of 0 selects the default of 0x80000 bytes.
    g_sizeLimit = prm->sizeLimit == 0 ? kDefaultSizeLimit : static_cast<uint32_t>(prm->sizeLimit);
    g_policy = prm->policy;
    if (OpenLogFile()) {
      g_consoleMode.store(0);
      g_fileMode.store(1);
      std::printf("Swtich Log to File,size:%d ply:%d!\n", static_cast<int>(g_sizeLimit), g_policy);
      return 0;
    }
    g_fileMode.store(0);
    g_consoleMode.store(1);
  }
  // Recorded after the sink's lock is released: the record goes through it.
  QVU_ASSERT_RECORD_AT(__func__, __LINE__);
  return -1;
}

}  // namespace

namespace qvivs_sdk {
// The stream stays the caller's and has to remain open while it is set; null brings back stdout.
void SetLogConsoleStream(FILE* stream) { g_consoleStream.store(stream, std::memory_order_release); }
// The range test comes first because shifting by 32 or more, or by a negative amount, is
// undefined. The default mask 0xF admits types 0 to 3: type 3 tests bit 0x8, type 4 tests 0x10 and
// fails.
bool LogMaskAllows(int type) {
  return type >= 0 && type <= 31 &&
         (static_cast<unsigned>(g_mask.load(std::memory_order_relaxed)) & (1u << type)) != 0;
}
}  // namespace qvivs_sdk

extern "C" {

// A filtered record returns 0 without being formatted; otherwise the callback's result is
// returned.
int QVIVS_SDK_Utils_LogPrint(int type, int colour, const char* fmt, ...) {
  if (!qvivs_sdk::LogMaskAllows(type)) return 0;
  qvivs_sdk_utils_log_write_cb cb = g_writeCb.load(std::memory_order_acquire);
  va_list args;
  va_start(args, fmt);
  int ret = cb(type, colour, fmt, args);
  va_end(args);
  return ret;
}

int QVIVS_SDK_Utils_LogWrite2File(int type, int colour, const char* fmt, va_list args) {
  (void)type;
  if (g_consoleMode.load() == 1) return WriteConsole(colour, fmt, args);
  if (g_fileMode.load() == 1) return WriteFile(fmt, args);
  return 0;
}

int QVIVS_SDK_Utils_LogRegister(const qvivs_sdk_utils_log_reg_s* reg) {
  if (reg == nullptr || reg->write == nullptr) {
    QVU_ERR("Invalid params\n");
    return -1;
  }
  std::lock_guard<std::mutex> guard(g_moduleMutex);
  // g_moduleMutex is already held, so LogDeInit can't take the handle away between this lock and
  // its unlock.
  if (g_moduleLock != nullptr) QVIVS_SDK_Osa_MutexLock(g_moduleLock);
  g_writeCb.store(reg->write, std::memory_order_release);
  if (g_moduleLock != nullptr) QVIVS_SDK_Osa_MutexUnlock(g_moduleLock);
  return 0;
}

int QVIVS_SDK_Utils_LogCtrl(const qvivs_sdk_utils_log_ctrl_s* ctrl) {
  if (ctrl == nullptr) {
    QVU_ERR("Invalid params\n");
    return -1;
  }
  switch (ctrl->cmd) {
    case QVIVS_SDK_LOG_CTRL_SET_MASK:
      return SetMask(static_cast<const int*>(ctrl->param));
    case QVIVS_SDK_LOG_CTRL_TO_FILE:
      return QVIVS_SDK_Utils_Log2File_init(
          static_cast<const qvivs_sdk_utils_log2file_s*>(ctrl->param));
    default:
      std::printf("Invalid cmd:0x%x\n", static_cast<unsigned>(ctrl->cmd));
      return 0;
  }
}

int QVIVS_SDK_Utils_LogInit(void) {
  {
    std::lock_guard<std::mutex> guard(g_moduleMutex);
    if (g_inited) return 0;
  }
  // Created outside g_moduleMutex: the mutex module's lock is never taken
  // while the log holds its own.
  qvivs_sdk_osa_mutex_create_prm_s prm{};
  std::snprintf(prm.name, sizeof(prm.name), "Module_Log");
  prm.lockCount = 1;
  qvivs_sdk_osa_mutex_hdl lock = nullptr;
  int ret = QVIVS_SDK_Osa_MutexCreate(&lock, &prm);
  if (ret != 0) {
    if (lock != nullptr) QVIVS_SDK_Osa_MutexDelete(lock);
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    return ret;
  }
  {
    std::lock_guard<std::mutex> fileGuard(g_fileMutex);
    // A start puts the log back on the console and closes an open file. Mask, callback, size limit
    // and policy keep their values.
    g_fileMode.store(0);
    g_consoleMode.store(1);
    if (g_file != nullptr) std::fclose(g_file);
    g_file = nullptr;
    g_basePath[0] = '\0';
    std::memset(g_buf, 0, sizeof(g_buf));
  }
  std::lock_guard<std::mutex> guard(g_moduleMutex);
  g_moduleLock = lock;
  g_inited = 1;
  return 0;
}

int QVIVS_SDK_Utils_LogDeInit(void) {
  qvivs_sdk_osa_mutex_hdl lock = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_moduleMutex);
    if (!g_inited) return 0;
    // The handle is taken out of the global before it is deleted, so LogRegister finds null rather
    // than a dying lock. If the delete fails, handle and flag are put back and the log counts as
    // started.
    lock = g_moduleLock;
    g_moduleLock = nullptr;
    g_inited = 0;
  }
  int ret = QVIVS_SDK_Osa_MutexDelete(lock);
  if (ret != 0) {
    std::lock_guard<std::mutex> guard(g_moduleMutex);
    g_moduleLock = lock;
    g_inited = 1;
  }
  return ret;
}

}  // extern "C"
