/*
 * Supplies the shared machinery for tests of the barcode decode module: a fake decoder that logs
 * what the module asks of it, and a fixture that starts the SDK around each test. A test sets
 * return values through Script(), drives the module through its operator table, then reads the
 * outcome from TraceSnapshot(), the captured log lines or the SDK's queue listing. The trace is
 * one process-wide object guarded by a mutex, whereas the script has no lock and must be set
 * before decoder calls can run concurrently.
 */
#include "barcode_module_fixture.h"

#include <cstring>
#include <ostream>
#include <sstream>

#include "qv_test/utility_log_capture.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_debug.h"
#include "qvivs_sdk_osa_que.h"

namespace barcode_test {
namespace {

std::mutex& TraceMutex() {
  static std::mutex mutex;
  return mutex;
}

RecordingTrace& Trace() {
  static RecordingTrace trace;
  return trace;
}

// Takes the trace mutex itself. The mutex is not recursive, so a caller already holding it would
// deadlock.
void Note(const std::string& event) {
  std::lock_guard<std::mutex> lock(TraceMutex());
  Trace().events.push_back(event);
}

class RecordingDecoder : public barcode::DecodeBase {
 public:
  RecordingDecoder() {
    std::lock_guard<std::mutex> lock(TraceMutex());
    Trace().events.push_back("construct");
    ++Trace().live_decoders;
  }
  ~RecordingDecoder() override {
    std::lock_guard<std::mutex> lock(TraceMutex());
    Trace().events.push_back("destruct");
    --Trace().live_decoders;
  }
  int32_t ParseConfig(const std::string& config) override {
    {
      // The inner scope releases the lock before Note() takes it again.
      std::lock_guard<std::mutex> lock(TraceMutex());
      Trace().config_seen = config;
    }
    Note("ParseConfig");
    return Script().parse_result;
  }
  int32_t Init(const qvpipe_create_oc_tag* param) override {
    {
      std::lock_guard<std::mutex> lock(TraceMutex());
      Trace().init_param = param;
    }
    Note("Init");
    return Script().init_result;
  }
  void* AllocOutputMem() override {
    // Serials start at 0 and advance even for a scripted failure. With null_record_at = 1, the
    // calls yield record 0, null, then record 2, and the failed call is logged but never counted
    // as live.
    const int serial = made_++;
    Note("Alloc " + std::to_string(serial));
    if (serial == Script().null_record_at) return nullptr;
    auto* record = new RecordedOutput;
    record->serial = serial;
    std::lock_guard<std::mutex> lock(TraceMutex());
    ++Trace().live_records;
    return record;
  }
  int32_t FreeOutputMem(void* record) override {
    // The record is dereferenced for its serial before deletion, so it must be non-null and come
    // from AllocOutputMem().
    auto* output = static_cast<RecordedOutput*>(record);
    Note("Free " + std::to_string(output->serial));
    delete output;
    std::lock_guard<std::mutex> lock(TraceMutex());
    --Trace().live_records;
    return 0;
  }
  int32_t Process(qvpipe::OperatorDataMap& /*inputs*/, qvpipe::OperatorDataMap& outputs) override {
    RecordedOutput* record =
        outputs.empty() ? nullptr : static_cast<RecordedOutput*>(outputs.begin()->second.get());
    // Only the first output is treated as a record; an empty map is traced as a null pointer.
    if (record != nullptr) ++record->frames_written;
    std::vector<std::string> names;
    for (const auto& output : outputs) names.push_back(output.first);
    std::lock_guard<std::mutex> lock(TraceMutex());
    Trace().events.push_back("Process");
    // The trace keeps a bare pointer without owning it, so after the record is freed it serves for
    // identity checks only.
    Trace().process_outputs.push_back(record);
    Trace().process_output_names.push_back(names);
    return Script().process_result;
  }
  int32_t Control(int32_t cmd, void* param) override {
    // Control calls leave no entry in events; only the latest command and parameter are kept.
    std::lock_guard<std::mutex> lock(TraceMutex());
    Trace().control_cmd = cmd;
    Trace().control_param = param;
    return Script().control_result;
  }

 private:
  int made_ = 0;
};

barcode::DecodeBase* MakeRecordingDecoder() { return new RecordingDecoder; }
barcode::DecodeBase* MakeNoDecoder() { return nullptr; }

// Drops each span from an escape character through the next 'm', so "\33[31mQue\33[0m" becomes
// "Que". An unterminated sequence discards the rest of the text.
std::string StripColours(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\33') {
      size_t end = text.find('m', i);
      if (end == std::string::npos) break;
      i = end;
      continue;
    }
    plain.push_back(text[i]);
  }
  return plain;
}

std::vector<std::string> QueueListing() {
  qv_test::UtilityLogCapture log;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  EXPECT_EQ(QVIVS_SDK_Osa_QueDebug(nullptr, &prm), 0);
  std::vector<std::string> lines;
  for (const auto& text : log.Texts()) lines.push_back(StripColours(text));
  return lines;
}

// A leading bar produces an empty cell 0, which shifts the first real column to index 1.
std::vector<std::string> SplitCells(const std::string& row) {
  std::vector<std::string> cells;
  std::stringstream in(row);
  std::string cell;
  while (std::getline(in, cell, '|')) cells.push_back(cell);
  return cells;
}

}  // namespace

RecordingScript& Script() {
  static RecordingScript script;
  return script;
}

RecordingTrace TraceSnapshot() {
  std::lock_guard<std::mutex> lock(TraceMutex());
  return Trace();
}

// Restarts the live counts too, so call it when no recording decoder or record is still alive.
void ResetRecording() {
  Script() = RecordingScript{};
  std::lock_guard<std::mutex> lock(TraceMutex());
  Trace() = RecordingTrace{};
}

void RegisterTestDecoders() {
  barcode::RegisterDecodeClass(kRecordingDecoder, &MakeRecordingDecoder);
  barcode::RegisterDecodeClass(kNullDecoder, &MakeNoDecoder);
}

const qvpipe::OperatorFunc& BarcodeOps() {
  static const qvpipe::OperatorFunc ops = [] {
    qvpipe::OperatorFunc table{};
    xcode_decode_get_ops(&table);
    return table;
  }();
  return ops;
}

// Gives -1 when no header line matches, which keeps a missing listing distinct from a count of 0.
int ListedQueueCount() {
  int count = -1;
  for (const auto& line : QueueListing())
    if (std::sscanf(line.c_str(), "[qvivs_utils] Que cnt:%d", &count) == 1) return count;
  return -1;
}

// For "|3|XcodeDecode|4|2|" the cells are "", "3", "XcodeDecode", "4", "2", and the result is 2.
// The first matching row wins, and -1 means there was none.
int FreeModuleRecords() {
  for (const auto& line : QueueListing()) {
    std::vector<std::string> cells = SplitCells(line);
    // | id | name | capacity | count | ...
    if (cells.size() > 4 && cells[2].find("XcodeDecode") == 0) return std::stoi(cells[4]);
  }
  return -1;
}

// A line from another module gets a level such as "Other?W", so it cannot pass for one of this
// module's own.
std::vector<LevelMessage> ModuleLines(const std::vector<std::string>& lines) {
  std::vector<LevelMessage> out;
  for (const auto& parsed : qv_test::ParseModuleLogLines(lines))
    out.push_back(
        {parsed.module == "XcodeDecode" ? parsed.level : parsed.module + "?" + parsed.level,
         parsed.message});
  return out;
}

void PrintTo(const LevelMessage& line, std::ostream* out) {
  *out << line.level << ": \"" << line.message << "\"";
}

std::string RecordingConfig() {
  return std::string("{\"alg_name\": \"") + kRecordingDecoder + "\", \"alg_params\": {}}";
}

void BarcodeModuleTest::SetUp() {
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  sdk_started_ = true;
  ResetRecording();
  RegisterTestDecoders();
  level_guard_ = std::make_unique<qv_test::ModuleLogLevelGuard>("XcodeDecode");
  AlgBaseFunc_SetLogLevel("XcodeDecode", ALG_LOG_WARNING);
  model_path_ = dir_.path();
  base_.size = sizeof(base_);
  base_.max_frame_depth = 2;
  // These pointers refer to the fixture's own strings, so changing either string afterwards can
  // leave them dangling.
  base_.model_path = &model_path_[0];
  base_.cfg_file_name = &cfg_file_name_[0];
  block_.size = sizeof(block_);
  block_.base = &base_;
  log_ = std::make_unique<qv_test::ModuleLogCapture>();
}

void BarcodeModuleTest::TearDown() {
  log_.reset();
  level_guard_.reset();
  // TearDown also runs when the assertion in SetUp fails, hence the check before shutting the SDK
  // down.
  if (sdk_started_) {
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
}

void BarcodeModuleTest::WriteConfig(const std::string& text) { dir_.Write(cfg_file_name_, text); }

// The config must be on disk before Create() runs. The depth stays in base_ for later creations,
// and the expectations are non-fatal, so a failed creation can still return null.
void* BarcodeModuleTest::CreateRecording(int32_t depth) {
  WriteConfig(RecordingConfig());
  base_.max_frame_depth = depth;
  void* handle = nullptr;
  EXPECT_EQ(Create(&handle), 0);
  EXPECT_NE(handle, nullptr);
  return handle;
}

// Clearing the capture makes each call return only the lines logged since the previous one.
std::vector<LevelMessage> BarcodeModuleTest::TakeModuleLines() {
  std::vector<LevelMessage> lines = ModuleLines(log_->Lines());
  log_->Clear();
  return lines;
}

}  // namespace barcode_test
