// Module log of the algorithm libraries.
#include "alg_module_log.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr int kLineBufferSize = 4096;
constexpr size_t kShownFileChars = 50;
constexpr int kLoadBaseLevel = ALG_LOG_WARNING;

// One module with a level of its own. A node is complete before it is linked
// and is never unlinked while the process runs, so readers walk without a lock.
struct LevelNode {
  char* name;
  std::atomic<int> level;
  std::atomic<LevelNode*> next;
};

std::atomic<int> g_base_level{kLoadBaseLevel};
std::atomic<LevelNode*> g_level_head{nullptr};
LevelNode* g_level_tail = nullptr;  // guarded by g_level_mutex
std::mutex g_level_mutex;

int DefaultWrite(void* /*context*/, int /*reserved*/, const char* format, va_list args) {
  return std::vfprintf(stdout, format, args);
}

// Writer and context change together, so a line never reaches a new writer
// with the old writer's context.
struct Writer {
  AlgBaseFunc_LogWriteFn write = DefaultWrite;
  void* context = nullptr;
};
Writer g_writer;
std::mutex g_writer_mutex;

// Hands the finished line to the writer as its single "%s" argument.
int CallWriter(const Writer& writer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = writer.write(writer.context, 0, format, args);
  va_end(args);
  return result;
}

Writer CurrentWriter() {
  std::lock_guard<std::mutex> lock(g_writer_mutex);
  return g_writer;
}

// Frees the level list at process exit; later lookups see the base level.
struct LevelListRelease {
  ~LevelListRelease() {
    std::lock_guard<std::mutex> lock(g_level_mutex);
    LevelNode* node = g_level_head.exchange(nullptr, std::memory_order_acq_rel);
    g_level_tail = nullptr;
    while (node != nullptr) {
      LevelNode* next = node->next.load(std::memory_order_relaxed);
      std::free(node->name);
      delete node;
      node = next;
    }
  }
} g_level_list_release;

bool IsBaseModule(const char* module) { return std::strcmp(module, ALG_LOG_BASE_MODULE) == 0; }

LevelNode* FindNode(const char* module) {
  for (LevelNode* node = g_level_head.load(std::memory_order_acquire); node != nullptr;
       node = node->next.load(std::memory_order_acquire)) {
    if (std::strcmp(node->name, module) == 0) return node;
  }
  return nullptr;
}

// Bold red for fatal errors and errors, bold yellow for warnings, bold green
// for everything else.
const char* HeaderColour(const char* level_name) {
  if (std::strcmp(level_name, "Fatal") == 0 || std::strcmp(level_name, "Error") == 0)
    return "\33[1;31m";
  if (std::strcmp(level_name, "Warning") == 0) return "\33[1;33m";
  return "\33[1;32m";
}

const char* TailOfPath(const char* file) {
  size_t length = std::strlen(file);
  return length > kShownFileChars ? file + (length - kShownFileChars) : file;
}

// What an snprintf into `room` bytes left in the buffer (it may cut).
int Written(int result, int room) {
  if (result < 0) return 0;
  return result < room ? result : room - 1;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// A level word with a leading underscore hides the location: each byte of
// "...file:line in function" is xored with a key stream seeded from the
// module name and shown as two hex digits, so the line stays printable.
int FormatObscuredHeader(char* buffer, int room, const char* module, const char* level_name,
                         const char* file, int line, const char* function) {
  char location[kLineBufferSize];
  int location_length = Written(
      std::snprintf(location, sizeof(location), "...%s:%d in %s", TailOfPath(file), line, function),
      static_cast<int>(sizeof(location)));
  int used = Written(std::snprintf(buffer, room, "[%s%s %7s\33[0m][", HeaderColour(level_name),
                                   module, level_name),
                     room);
  uint32_t key = 2166136261u;
  for (const char* c = module; *c != '\0'; ++c)
    key = (key ^ static_cast<unsigned char>(*c)) * 16777619u;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < location_length && used + 2 < room; ++i) {
    key ^= key << 13;
    key ^= key >> 17;
    key ^= key << 5;
    unsigned char scrambled = static_cast<unsigned char>(location[i]) ^ (key & 0xFFu);
    buffer[used++] = kHex[scrambled >> 4];
    buffer[used++] = kHex[scrambled & 0xFu];
  }
  buffer[used] = '\0';
  return used + Written(std::snprintf(buffer + used, room - used, "] "), room - used);
}

int FormatHeader(char* buffer, int room, const char* module, const char* level_name,
                 const char* file, int line, const char* function) {
  if (level_name[0] == '_')
    return FormatObscuredHeader(buffer, room, module, level_name + 1, file, line, function);
  return Written(
      std::snprintf(buffer, room, "[%s%s %7s\33[0m][...%s:%d in %s] ", HeaderColour(level_name),
                    module, level_name, TailOfPath(file), line, function),
      room);
}

}  // namespace

extern "C" {

int AlgBaseFunc_SetLogLevel(const char* module, int level) {
  if (module == nullptr) return g_base_level.load(std::memory_order_acquire);
  if (IsBaseModule(module)) return g_base_level.exchange(level, std::memory_order_acq_rel);
  std::lock_guard<std::mutex> lock(g_level_mutex);
  if (LevelNode* node = FindNode(module))
    return node->level.exchange(level, std::memory_order_acq_rel);
  int previous = g_base_level.load(std::memory_order_acquire);
  auto* node = new LevelNode{strdup(module), {level}, {nullptr}};
  if (node->name == nullptr) {
    delete node;
    return previous;
  }
  if (g_level_tail == nullptr)
    g_level_head.store(node, std::memory_order_release);
  else
    g_level_tail->next.store(node, std::memory_order_release);
  g_level_tail = node;
  return previous;
}

int AlgBaseFunc_GetLogLevel(const char* module) {
  if (module == nullptr || IsBaseModule(module))
    return g_base_level.load(std::memory_order_acquire);
  const LevelNode* node = FindNode(module);
  return node != nullptr ? node->level.load(std::memory_order_acquire)
                         : g_base_level.load(std::memory_order_acquire);
}

int AlgBaseFunc_LogPrintV(const char* module, const char* level_name, const char* file, int line,
                          const char* function, const char* format, va_list args) {
  if (format == nullptr) return 0;
  char buffer[kLineBufferSize];
  int used = FormatHeader(buffer, kLineBufferSize, OrEmpty(module), OrEmpty(level_name),
                          OrEmpty(file), line, OrEmpty(function));
  // Judge emptiness by the formatted length, not by what still fits after a
  // long header.
  int message_length = std::vsnprintf(buffer + used, kLineBufferSize - used, format, args);
  if (message_length <= 0) return 0;
  Writer writer = CurrentWriter();
  CallWriter(writer, "%s", buffer);
  return 0;
}

int AlgBaseFunc_LogPrint(const char* module, const char* level_name, const char* file, int line,
                         const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AlgBaseFunc_LogPrintV(module, level_name, file, line, function, format, args);
  va_end(args);
  return 0;
}

void AlgBaseFunc_RegisterLogWriteCb(const alg_basefunc_log_write_cb_s* record) {
  Writer writer;
  if (record != nullptr) {
    writer.context = record->context;
    if (record->write != nullptr) writer.write = record->write;
  }
  std::lock_guard<std::mutex> lock(g_writer_mutex);
  g_writer = writer;
}

int AlgBaseFunc_GetBaseLogLevel(void) { return g_base_level.load(std::memory_order_acquire); }

const char* AlgBaseFunc_LevelName(int level) {
  static const char* const kNames[] = {"Always", "Fatal", "Error",  "Warning",
                                       "Info",   "Debug", "Verbose"};
  return level >= ALG_LOG_FATAL && level <= ALG_LOG_VERBOSE ? kNames[level] : kNames[0];
}

}  // extern "C"
