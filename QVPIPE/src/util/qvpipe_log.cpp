/*
 * Builds, filters and writes the pipeline's log records. LogStream puts a prefix chosen by the
 * module's switches at the front, QvpipeLogEnd closes the line, and Log::Write either writes it at
 * once or queues it for a writer thread, as log_sync says. WriteNow offers the text to a
 * registered host callback and otherwise uses the console, which is a sink or stderr. Locks nest
 * in the order writer, module table, console; the queue mutex is released before any record is
 * written.
 */
#include "log/qvpipe_log.h"

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qvivs_sdk_osa_thr.h"
#include "util/log_switches.h"

namespace qvpipe {

namespace internal {
// All bits are set until the first recompute, so no level counts as off before the real masks are
// known.
std::atomic<int32_t> log_any_mask{-1};
}  // namespace internal

namespace {

// The level is the index into the three tables below, so they must keep the same length and order.
constexpr int kLevelCount = 7;
const char* const kLevelNames[kLevelCount] = {"ERROR", "WARN",  "INFO", "DEBUG",
                                              "FATAL", "TRACE", "DEBUG"};
const char* const kLevelColours[kLevelCount] = {
    "\33[0;32;31m", "\33[1;33m", "\33[0;32;32m", "\33[0;35m", "\33[0;32;31m", "\33[0;36m", "\33[m"};
const int kExternalLevels[kLevelCount] = {1, 8, 2, 6, 1, 5, 9};
const char kColourReset[] = "\33[m";
// Leaves out the terminating null: the reset code is 3 characters long.
constexpr size_t kColourResetLength = sizeof(kColourReset) - 1;
constexpr size_t kMaxEnvLength = 1024;

// Levels outside the tables still get a record: a blank name here, the ERROR colour and external
// level 0 from the next two functions.
const char* LevelName(int32_t level) {
  return level >= 0 && level < kLevelCount ? kLevelNames[level] : " ";
}

const char* LevelColour(int32_t level) {
  return level >= 0 && level < kLevelCount ? kLevelColours[level] : "\33[0;32;31m";
}

int ExternalLevel(int32_t level) {
  return level >= 0 && level < kLevelCount ? kExternalLevels[level] : 0;
}

// --- console output ---------------------------------------------------------

class Console {
 public:
  void Write(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sink runs with mutex_ held, so a sink that writes to the console again would lock the
    // same mutex twice.
    if (sink_ != nullptr) {
      sink_(user_data_, text.data(), text.size());
      return;
    }
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
  }
  std::mutex& mutex() { return mutex_; }
  void SetSink(LogConsoleSink sink, void* user_data) {
    // Waits for a write in progress, so once this returns the previous sink is no longer being
    // called.
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = sink;
    user_data_ = user_data;
  }

 private:
  std::mutex mutex_;  // a leaf: taken last, after the writer and module-table mutexes
  LogConsoleSink sink_ = nullptr;
  void* user_data_ = nullptr;
};

Console& GetConsole() {
  // Not destroyed, because records may still be written during static destruction.
  static Console* console = new Console();
  return *console;
}

// --- environment --------------------------------------------------------------

enum class EnvRead { kAbsent, kTooLong, kUnreadable, kOk };

// Sets value only for kOk. For kUnreadable the raw text is still handed back, so that the caller
// can show it.
EnvRead ReadEnvInt(const char* name, int* value, std::string* text) {
  const char* raw = getenv(name);
  if (raw == nullptr) return EnvRead::kAbsent;
  if (strlen(raw) > kMaxEnvLength) {
    // Goes straight to the console: the Log constructor calls this function, and a log statement
    // here would enter GetLog while its static is still being initialised.
    GetConsole().Write(std::string(" env of ") + name + " too long ,must be <= 1024");
    return EnvRead::kTooLong;
  }
  *text = raw;
  std::istringstream in(*text);
  int parsed = 0;
  if (!(in >> parsed)) return EnvRead::kUnreadable;
  *value = parsed;
  return EnvRead::kOk;
}

// --- module settings ----------------------------------------------------------

// Switches are atomics so that the debug console may change them while other
// threads read them without a lock.
struct ModuleSettings {
  std::atomic<bool> keyword{true}, module{true}, level{true}, time{true}, pid{true}, tid{true},
      filename{true}, func{true}, line{true};
  std::atomic<int32_t> level_mask{kDefaultLogLevelMask};

  // Each field is loaded by itself, so a copy taken during a change may mix old and new switches.
  // The prefix code works from one such copy and stays consistent within a record.
  LogPrefixConfig Load() const {
    LogPrefixConfig c;
    c.keyword = keyword.load(std::memory_order_relaxed);
    c.module = module.load(std::memory_order_relaxed);
    c.level = level.load(std::memory_order_relaxed);
    c.time = time.load(std::memory_order_relaxed);
    c.pid = pid.load(std::memory_order_relaxed);
    c.tid = tid.load(std::memory_order_relaxed);
    c.filename = filename.load(std::memory_order_relaxed);
    c.func = func.load(std::memory_order_relaxed);
    c.line = line.load(std::memory_order_relaxed);
    c.level_mask = level_mask.load(std::memory_order_relaxed);
    return c;
  }
  // Leaves level_mask out. Callers store the mask separately and then recompute the combined mask.
  void StoreSwitches(const LogPrefixConfig& c) {
    keyword.store(c.keyword, std::memory_order_relaxed);
    module.store(c.module, std::memory_order_relaxed);
    level.store(c.level, std::memory_order_relaxed);
    time.store(c.time, std::memory_order_relaxed);
    pid.store(c.pid, std::memory_order_relaxed);
    tid.store(c.tid, std::memory_order_relaxed);
    filename.store(c.filename, std::memory_order_relaxed);
    func.store(c.func, std::memory_order_relaxed);
    line.store(c.line, std::memory_order_relaxed);
  }
};

void PrintSettings(const std::string& name, const ModuleSettings& settings) {
  LogPrefixConfig c = settings.Load();
  std::ostringstream out;
  out << "pipe module: " << name << " print log info!\n";
  out << "print level: " << c.level_mask << "\n";
  out << "print prefix keyword:" << c.keyword << " module: " << c.module << " level: " << c.level
      << " time: " << c.time << " pid: " << c.pid << " tid: " << c.tid
      << " filename: " << c.filename << " func: " << c.func << " line: " << c.line << "\n";
  GetConsole().Write(out.str());
}

// One module name's switches. Made when the name is first set and kept for
// the life of the process, so a lookup takes neither a lock nor a reference
// count and never meets a freed record; "all" deactivates the records
// instead of dropping them, so the table grows only with names never seen
// before.
struct ModuleRecord {
  explicit ModuleRecord(std::string record_name) : name(std::move(record_name)) {}
  const std::string name;
  ModuleSettings settings;
  std::atomic<bool> active{false};
  ModuleRecord* next = nullptr;  // bucket chain; set before the record is published
};

class ModuleTable {
 public:
  ModuleTable() {
    // Before C++20 a default-constructed atomic has no usable value, and Lookup follows these
    // pointers.
    for (std::atomic<ModuleRecord*>& bucket : buckets_) bucket.store(nullptr);
  }

  // Lock-free lookup: every check of every record goes through here.
  const ModuleSettings& Find(const char* name) const {
    if (name == nullptr || name[0] == '\0') return default_;
    const ModuleRecord* record = Lookup(name);
    // An inactive record counts as not set, so its module follows the defaults again. The acquire
    // load pairs with the release store that activates the record, which makes the copied settings
    // visible.
    return record != nullptr && record->active.load(std::memory_order_acquire) ? record->settings
                                                                               : default_;
  }

  // Returns live settings that the caller goes on to change. An empty name means the defaults, and
  // "all" means the defaults after every module's own settings have been switched off.
  ModuleSettings& FindOrCreate(const std::string& name) {
    if (name.empty()) return default_;
    if (name == "all") {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const std::unique_ptr<ModuleRecord>& record : records_) {
        record->active.store(false, std::memory_order_release);
      }
      // The masks of the deactivated modules must drop out of the combined mask.
      RecomputeAnyMaskLocked();
      return default_;
    }
    {
      // An active record is found without the lock; the locked part below is for names that are
      // new or inactive.
      ModuleRecord* record = Lookup(name.c_str());
      if (record != nullptr && record->active.load(std::memory_order_acquire)) {
        return record->settings;
      }
    }
    GetConsole().Write("insert module: " + name + " pipe log info!\n");
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked up again under the mutex, since another thread may have added the name after the
    // first search.
    ModuleRecord* record = Lookup(name.c_str());
    if (record == nullptr) {
      records_.push_back(std::make_unique<ModuleRecord>(name));
      record = records_.back().get();
      std::atomic<ModuleRecord*>& bucket = buckets_[BucketOf(name.c_str())];
      // The new record goes to the head of its chain. Its link is set before the release store, so
      // a reader that reaches the record without a lock can follow the rest of the chain.
      record->next = bucket.load(std::memory_order_relaxed);
      bucket.store(record, std::memory_order_release);
    } else if (record->active.load(std::memory_order_relaxed)) {
      return record->settings;  // another thread set it meanwhile
    }
    // Fresh from the defaults, then visible: readers see it whole.
    record->settings.StoreSwitches(default_.Load());
    // A record that comes back after "all" starts from the defaults again, not from its earlier
    // settings.
    record->settings.level_mask.store(default_.level_mask.load());
    record->active.store(true, std::memory_order_release);
    RecomputeAnyMaskLocked();
    // Prints with the table mutex held, which fits the lock order because the console mutex comes
    // last.
    PrintSettings(name, record->settings);
    return record->settings;
  }

  // Sets the mask of every level some module enables (internal::log_any_mask):
  // a level outside it is off for every module, which a statement learns
  // from one load instead of a name lookup. Never misses a level a module
  // enables once the change that enabled it has returned. After every
  // change of a mask or of a record's activity.
  void RecomputeAnyMask() {
    std::lock_guard<std::mutex> lock(mutex_);
    RecomputeAnyMaskLocked();
  }

  // Module names the table has ever held (tests).
  size_t RecordCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
  }

  ModuleSettings& default_settings() { return default_; }
  std::mutex& mutex() { return mutex_; }

  // External writer.
  int Register(const LogWriteCallbackInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    GetConsole().Write("register external log write!\n");
    writer_ = info.func;
    writer_user_ = info.user_data;
    // Callers of registered() may see this without a lock; CallWriter tests again under the mutex
    // before it uses the function.
    registered_.store(true, std::memory_order_release);
    return 0;
  }
  int Unregister() {
    // CallWriter holds the same mutex while the callback runs. Once this returns, the callback is
    // no longer running and will not be called again, so the host may release its user data.
    std::lock_guard<std::mutex> lock(mutex_);
    registered_.store(false, std::memory_order_release);
    writer_ = nullptr;
    writer_user_ = nullptr;
    GetConsole().Write("unregister external log write!\n");
    return 0;
  }
  bool registered() const { return registered_.load(std::memory_order_acquire); }

  // Calls the external writer when one is still registered; false otherwise.
  bool CallWriter(int32_t level, const std::string& text) {
    // The callback runs under this mutex, so it must not register, unregister or set up a module:
    // each would lock the mutex again on the same thread.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!registered_.load(std::memory_order_relaxed) || writer_ == nullptr) return false;
    // The record is data, never a format: "%" in it must reach the host as is.
    Invoke(writer_, writer_user_, ExternalLevel(level), "%s", text.c_str());
    return true;
  }

 private:
  // Exists to turn the arguments into the va_list that the host's function takes.
  static int Invoke(LogWriteFunc func, void* user, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = func(user, level, format, args);
    va_end(args);
    return result;
  }

  static constexpr size_t kBuckets = 64;

  // FNV-1a over the name.
  static size_t BucketOf(const char* name) {
    uint32_t hash = 2166136261u;
    for (const char* c = name; *c != '\0'; ++c) {
      // The cast gives the same bucket whether char is signed or not; the multiplication wraps by
      // design.
      hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
    }
    return hash % kBuckets;
  }

  void RecomputeAnyMaskLocked() {
    // Starts from the default mask because modules without an active record use it. A default of
    // binary 0011 and a module mask of 0100 combine to 0111.
    int32_t any = default_.level_mask.load();
    for (const std::unique_ptr<ModuleRecord>& record : records_) {
      if (record->active.load()) any |= record->settings.level_mask.load();
    }
    internal::log_any_mask.store(any, std::memory_order_release);
  }

  // Also returns inactive records; callers test active themselves.
  ModuleRecord* Lookup(const char* name) const {
    for (ModuleRecord* record = buckets_[BucketOf(name)].load(std::memory_order_acquire);
         record != nullptr; record = record->next) {
      if (record->name == name) return record;
    }
    return nullptr;
  }

  std::mutex mutex_;  // the module-table mutex
  ModuleSettings default_;
  std::atomic<ModuleRecord*> buckets_[kBuckets];
  std::vector<std::unique_ptr<ModuleRecord>> records_;  // owns the records; under mutex_
  std::atomic<bool> registered_{false};
  LogWriteFunc writer_ = nullptr;
  void* writer_user_ = nullptr;
};

// --- local time cache -----------------------------------------------------------

class TimeCache {
 public:
  TimeCache() {
    std::lock_guard<std::mutex> lock(mutex_);
    RefreshLocked();
  }

  // MM-DD hh:mm:ss.uuuuuu; converts to local time only when the computed hour
  // passes 23 (once a day) or the clock went back.
  std::mutex& mutex() { return mutex_; }

  std::string Format() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    // Seconds are counted from the start of the cached minute and carried upwards. Cached at
    // 10:59:50 and called 15 seconds later, s is 65, m is 60 and h is 11, which prints as
    // 11:00:05.
    long long s = static_cast<long long>(now.tv_sec) - cached_.tv_sec + local_.tm_sec;
    long long m = local_.tm_min + s / 60;
    long long h = local_.tm_hour + m / 60;
    int month, day, hour, minute, second;
    // Past 23 hours the cached date no longer holds. A clock set back within the cached minute
    // keeps s at 0 or more and still comes out right without a refresh.
    if (h > 23 || s < 0) {
      RefreshLocked();
      month = local_.tm_mon + 1;
      day = local_.tm_mday;
      hour = local_.tm_hour;
      minute = local_.tm_min;
      second = local_.tm_sec;
      // Takes the refreshed reading, so the microseconds belong to the second being printed.
      now = cached_;
    } else {
      month = local_.tm_mon + 1;
      day = local_.tm_mday;
      hour = static_cast<int>(h);
      minute = static_cast<int>(m % 60);
      second = static_cast<int>(s % 60);
    }
    char buffer[48];
    snprintf(buffer, sizeof(buffer), "%02d-%02d %02d:%02d:%02d.%06ld", month, day, hour, minute,
             second, static_cast<long>(now.tv_usec));
    return buffer;
  }

 private:
  void RefreshLocked() {
    gettimeofday(&cached_, nullptr);
    time_t seconds = cached_.tv_sec;
    localtime_r(&seconds, &local_);
  }

  std::mutex mutex_;
  struct timeval cached_ {};
  struct tm local_ {};
};

// --- the log ---------------------------------------------------------------------

struct QueuedRecord {
  std::string text;
  int32_t level;
  // Kept with the text so that the colour can still be cut off if a host callback is registered
  // while the record waits.
  size_t colour_length;
};

class Log {
 public:
  Log() {
    // The switches are read before the module table is ready, so a bad value
    // falls back to its default without a record.
    int value = 0;
    std::string text;
    // Any non-zero log_silent drops every record passed to Write. Without a usable value the log
    // is not silent and writes synchronously; log_sync 0 selects the queue.
    silent_ = ReadEnvInt("log_silent", &value, &text) == EnvRead::kOk ? value : 0;
    sync_ = ReadEnvInt("log_sync", &value, &text) == EnvRead::kOk ? value : 1;
    pthread_atfork(&Log::BeforeFork, &Log::AfterForkInParent, &Log::AfterForkInChild);
    modules_.RecomputeAnyMask();
  }

  int silent() const { return silent_; }
  int sync() const { return sync_; }
  ModuleTable& modules() { return modules_; }
  TimeCache& time() { return time_; }

  // The colour length travels along with the text because WriteNow needs it to find the body.
  void Write(std::string text, int32_t level, size_t colour_length) {
    if (silent_ != 0) return;
    if (sync_ == 0) {
      Enqueue(QueuedRecord{std::move(text), level, colour_length});
      return;
    }
    WriteNow(text, level, colour_length);
  }

  void Flush() {
    if (sync_ != 0) {
      fflush(stderr);
      return;
    }
    std::unique_lock<std::mutex> lock(queue_mutex_);
    // Wakes the writer even when the queue is empty, so that it still flushes stderr.
    flush_requested_ = true;
    queue_cv_.notify_one();
    // The writer thread itself must not wait here, for nobody else would advance written_.
    if (!writer_running_ || std::this_thread::get_id() == writer_id_) return;
    // Fixes the goal at the records queued so far, so later ones cannot prolong the wait. With 12
    // queued and 9 written, the call waits for three more.
    const uint64_t target = enqueued_;
    drained_cv_.wait(lock, [&] { return written_ >= target || !writer_running_; });
  }

 private:
  void WriteNow(const std::string& text, int32_t level, size_t colour_length) {
    // Held over the whole choice of output, so records reach the callback or the console one at a
    // time.
    std::lock_guard<std::mutex> lock(writer_mutex_);
    if (modules_.registered()) {
      // A record opened before the writer was registered still carries colour
      // codes; the host must never see them.
      if (colour_length > 0 && text.size() >= colour_length + kColourResetLength + 1) {
        // The text is colour, body, reset code and newline. With a 7-character colour and a body
        // of 20, the length is 31, and 31 - 7 - 3 - 1 cuts out the 20 characters of the body.
        std::string plain =
            text.substr(colour_length, text.size() - colour_length - kColourResetLength - 1);
        plain += '\n';
        if (modules_.CallWriter(level, plain)) return;
      } else if (modules_.CallWriter(level, text)) {
        return;
      }
    }
    // Reached with no callback registered, or when it was unregistered between the check and the
    // call.
    GetConsole().Write(text);
  }

  void Enqueue(QueuedRecord record) {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    // After the writer has stopped, at exit or in a forked child, records are written directly
    // instead of waiting in a queue nobody empties.
    if (writer_stopped_) {
      // The queue mutex has to go first: BeforeFork takes the writer mutex before it, so holding
      // it into WriteNow would reverse that order.
      lock.unlock();
      WriteNow(record.text, record.level, record.colour_length);
      return;
    }
    // The thread starts with the first queued record, so a synchronous log has none.
    if (!writer_running_) StartWriterLocked();
    queue_.push_back(std::move(record));
    ++enqueued_;
    queue_cv_.notify_one();
  }

  // Runs with the queue mutex held. The new thread blocks on that mutex at first, so writer_id_ is
  // set before it handles a record.
  void StartWriterLocked() {
    writer_running_ = true;
    writer_ = std::make_unique<std::thread>([this] { WriterLoop(); });
    writer_id_ = writer_->get_id();
    // Records queued before exit are written before the process ends.
    if (!stop_registered_) {
      stop_registered_ = true;
      // Registered once for the process.
      atexit([] { GetLog().StopWriter(); });
    }
  }

  // A forked child must find every log mutex free, and it has no writer
  // thread (its copy of the writer does not run): it writes synchronously from
  // then on. Records still queued belong to the parent, whose writer writes them.
  static void BeforeFork() {
    // The first three locks follow the nesting in WriteNow, so this cannot deadlock with a record
    // being written.
    Log& log = GetLog();
    log.writer_mutex_.lock();
    log.modules_.mutex().lock();
    GetConsole().mutex().lock();
    log.queue_mutex_.lock();
    log.time_.mutex().lock();
  }
  static void AfterForkInParent() {
    // Unlocks in reverse order. The child uses it too, because it inherits the mutexes locked by
    // the thread that forked.
    Log& log = GetLog();
    log.time_.mutex().unlock();
    log.queue_mutex_.unlock();
    GetConsole().mutex().unlock();
    log.modules_.mutex().unlock();
    log.writer_mutex_.unlock();
  }
  static void AfterForkInChild() {
    Log& log = GetLog();
    if (log.writer_ != nullptr) {
      // The thread object names a thread of the parent: forget it, never join.
      static_cast<void>(log.writer_.release());
    }
    // Makes Flush return at once in the child, where no thread would advance written_.
    log.writer_running_ = false;
    log.writer_stopped_ = true;
    // Without this the child would hold copies of records that the parent's writer prints.
    log.queue_.clear();
    log.flush_requested_ = false;
    AfterForkInParent();
  }

  void WriterLoop() {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    for (;;) {
      queue_cv_.wait(lock, [&] { return !queue_.empty() || stop_writer_ || flush_requested_; });
      while (!queue_.empty()) {
        QueuedRecord record = std::move(queue_.front());
        queue_.pop_front();
        // Released during the write so that other threads can go on queueing while output is slow.
        lock.unlock();
        WriteNow(record.text, record.level, record.colour_length);
        lock.lock();
        // Counted after the write, so a thread waiting in Flush knows its records have been handed
        // to the output.
        ++written_;
      }
      if (flush_requested_) {
        flush_requested_ = false;
        fflush(stderr);
      }
      drained_cv_.notify_all();
      // Tested only once the queue has been found empty, so records queued before the stop are
      // still written.
      if (stop_writer_) return;
    }
  }

  void StopWriter() {
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      stop_writer_ = true;
      queue_cv_.notify_one();
    }
    // Joined without the queue mutex, which the writer needs to finish. In a forked child writer_
    // is null and there is nothing to join.
    if (writer_ != nullptr && writer_->joinable()) writer_->join();
    std::lock_guard<std::mutex> lock(queue_mutex_);
    writer_running_ = false;
    writer_stopped_ = true;
    drained_cv_.notify_all();
  }

 public:
  static Log& GetLog() {
    // Never destroyed: statements may run during static destruction.
    static Log* log = new Log();
    return *log;
  }

 private:
  int silent_ = 0;
  int sync_ = 1;
  ModuleTable modules_;
  TimeCache time_;
  std::mutex writer_mutex_;  // taken before the module-table mutex

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::condition_variable drained_cv_;
  std::deque<QueuedRecord> queue_;
  uint64_t enqueued_ = 0;
  uint64_t written_ = 0;
  bool flush_requested_ = false;
  bool stop_writer_ = false;
  bool writer_running_ = false;
  bool writer_stopped_ = false;
  bool stop_registered_ = false;  // under the queue mutex
  std::unique_ptr<std::thread> writer_;
  std::thread::id writer_id_;
};

Log& GetLog() { return Log::GetLog(); }

// The switches are read at load, not at the first statement.
[[maybe_unused]] const bool kLogLoaded = (GetLog(), true);

}  // namespace

int LogSilentSwitch() { return GetLog().silent(); }
size_t LogModuleRecordCount() { return GetLog().modules().RecordCount(); }
int LogSyncSwitch() { return GetLog().sync(); }

bool QvpipeLogIsOff(const char* module, int32_t level) {
  const ModuleTable& modules = GetLog().modules();
  // A level outside the combined mask is settled here without a name lookup; the other levels need
  // the module's own mask.
  if (internal::LogLevelOffEverywhere(level)) return true;
  const ModuleSettings& settings = modules.Find(module);
  return !internal::LogMaskEnables(settings.level_mask.load(std::memory_order_relaxed), level);
}

// Returns the length of the colour code it wrote, or 0 for none. That number later decides whether
// a reset code is added and how much WriteNow cuts off.
size_t QvpipeLogPrefix(std::ostream& stream, const char* keyword, const char* module, int32_t level,
                       const char* file, const char* func, int line) {
  Log& log = GetLog();
  const LogPrefixConfig c = log.modules().Find(module).Load();
  size_t colour_length = 0;
  // With a host callback registered the text stays plain from the start.
  if (!log.modules().registered()) {
    const char* colour = LevelColour(level);
    colour_length = strlen(colour);
    stream << colour;
  }
  if (log.sync() == 0) stream << ' ';
  if (c.keyword || c.module) {
    stream << '[';
    if (c.keyword) stream << keyword;
    if (c.keyword && c.module) stream << '_';
    if (c.module) stream << module;
    stream << ']';
  }
  const bool position = c.filename || c.func || c.line;
  // With every part switched off, the second bracket is left out altogether.
  if (!(c.level || c.time || c.pid || c.tid || position)) return colour_length;
  stream << '[';
  // Each part is followed by a blank only when a later part of the bracket follows.
  if (c.level) {
    stream << LevelName(level);
    if (c.time || c.pid || c.tid || position) stream << ' ';
  }
  if (c.time) {
    stream << log.time().Format();
    if (c.pid || c.tid || position) stream << ' ';
  }
  if (c.pid) {
    stream << "P:" << QVIVS_SDK_Osa_GetPid();
    if (c.tid || position) stream << ' ';
  }
  if (c.tid) {
    stream << "T:" << QVIVS_SDK_Osa_GetTid();
    if (position) stream << ' ';
  }
  // Puts a colon only between parts that are present: "file:func:line", or "file:line" with func
  // off.
  bool joined = false;
  if (c.filename) {
    stream << file;
    joined = true;
  }
  if (c.func) {
    if (joined) stream << ':';
    stream << func;
    joined = true;
  }
  if (c.line) {
    if (joined) stream << ':';
    stream << line;
  }
  stream << ']';
  return colour_length;
}

LogStream::LogStream(const char* keyword, const char* module, int32_t level, const char* file,
                     const char* func, int line)
    : module_(module), level_(level) {
  colour_length_ = QvpipeLogPrefix(stream_, keyword, module, level, file, func, line);
}

void QvpipeLogEnd(LogStream& record, const char* /*module*/, int32_t level) {
  // The reset code goes before the newline, which is the layout WriteNow relies on when it removes
  // the colour.
  if (record.colour_length() > 0) record.stream() << kColourReset;
  record.stream() << '\n';
  record.stream().flush();
  QvpipeLogWrite(record, level);
}

void QvpipeLogWrite(LogStream& record, int32_t level) {
  GetLog().Write(record.stream().str(), level, record.colour_length());
}

void QvpipeLogFlush() { GetLog().Flush(); }

// Writes straight to stderr, past log_silent, the queue, the callback and the sink. It takes none
// of the log's mutexes, so it also works when the caller holds one of them.
void QvpipeLogFatal(LogStream& record, const char* /*module*/) {
  std::string text = record.stream().str();
  if (record.colour_length() > 0) text += kColourReset;
  const std::string message = "Fatal Error By : " + text + "\n";
  fwrite(message.data(), 1, message.size(), stderr);
  fflush(stderr);
  // Ending the process releases every lock the caller held; parking the
  // thread would leave them held forever.
  std::abort();
}

int RegisterLogWriteCallback(const LogWriteCallbackInfo* info) {
  // A missing function is refused with -1, and a callback registered earlier stays in place.
  if (info == nullptr || info->func == nullptr) {
    GetConsole().Write("Error : qvpipe log register!\n");
    return -1;
  }
  return GetLog().modules().Register(*info);
}

int UnregisterLogWriteCallback() { return GetLog().modules().Unregister(); }

void SetLogLevel(int32_t mask) {
  // The mask is stored before the recompute; otherwise the old combined mask would go on hiding a
  // newly enabled level. Modules with active settings keep their own masks.
  GetLog().modules().default_settings().level_mask.store(mask);
  GetLog().modules().RecomputeAnyMask();
  GetConsole().Write("pipe set log level: " + std::to_string(mask) + "\n");
}

int32_t GetLogLevel() { return GetLog().modules().default_settings().level_mask.load(); }

void SetModuleLogLevel(const char* module, int32_t mask) {
  if (module == nullptr) {
    SetLogLevel(mask);
    return;
  }
  // "all" yields the default settings with every module switched back to them, so the mask then
  // applies to all modules.
  ModuleSettings& settings = GetLog().modules().FindOrCreate(module);
  settings.level_mask.store(mask);
  GetLog().modules().RecomputeAnyMask();
  GetConsole().Write(std::string("pipe set module:") + module +
                     "\n log level:" + std::to_string(mask) + "\n");
}

void SetLogPrefix(const LogPrefixConfig* config) {
  if (config == nullptr) return;
  ModuleSettings& settings = GetLog().modules().default_settings();
  settings.StoreSwitches(*config);
  GetConsole().Write("pipe set log prefix!\n");
  PrintSettings("", settings);
  // StoreSwitches does not carry the mask, so it is stored here and the combined mask is renewed
  // after it.
  settings.level_mask.store(config->level_mask);
  GetLog().modules().RecomputeAnyMask();
  GetConsole().Write("pipe set log level: " + std::to_string(config->level_mask) + "\n");
}

void SetModuleLogPrefix(const char* module, const LogPrefixConfig* config) {
  if (config == nullptr) return;
  if (module == nullptr) {
    SetLogPrefix(config);
    return;
  }
  // As in SetModuleLogLevel, an empty name or "all" changes the defaults.
  ModuleSettings& settings = GetLog().modules().FindOrCreate(module);
  settings.StoreSwitches(*config);
  GetConsole().Write(std::string("pipe set module:") + module + "\n log prefix!\n");
  PrintSettings(module, settings);
  settings.level_mask.store(config->level_mask);
  GetLog().modules().RecomputeAnyMask();
  GetConsole().Write(std::string("pipe set module:") + module +
                     "\n log level:" + std::to_string(config->level_mask) + "\n");
}

template <>
int GetFromEnv<int>(const char* name, int default_value) {
  int value = 0;
  std::string text;
  switch (ReadEnvInt(name, &value, &text)) {
    case EnvRead::kOk:
      return value;
    case EnvRead::kUnreadable:
      QVPIPE_LOG(WARN) << "Load" << name << "from env(" << text << ") failed, use default"
                       << default_value;
      return default_value;
    // An absent variable is normal and passes silently; one that is too long was already reported
    // by ReadEnvInt.
    case EnvRead::kAbsent:
    case EnvRead::kTooLong:
      break;
  }
  return default_value;
}

void SetLogConsoleSink(LogConsoleSink sink, void* user_data) {
  // A null sink sends console output back to stderr.
  GetConsole().SetSink(sink, user_data);
}

}  // namespace qvpipe
