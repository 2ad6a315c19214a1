// What the barcode module tests share: a decoder that records what the
// module does with it, the module's table, a creation block over a
// configuration file in a temporary directory, and views of the module's
// record queue through the utility SDK's queue listing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decode_base.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "qv_test/temp_dir.h"
#include "records/qvpipe_create_blocks.h"
#include "xcode_decode_ops.h"

namespace barcode_test {

// The output record of the recording decoder.
struct RecordedOutput {
  int serial = 0;          // making order, from 0
  int frames_written = 0;  // frames whose Process wrote it
  uint8_t payload[56] = {};
};

// What the next recording decoders do, and what they did. One per process,
// reset by the fixture; the mutex guards the trace, which a record dropped
// on another thread may extend.
struct RecordingScript {
  int32_t parse_result = 0;
  int32_t init_result = 0;
  int32_t process_result = 0;
  int32_t control_result = 7;
  int null_record_at = -1;  // AllocOutputMem call (from 0) that returns null
};

struct RecordingTrace {
  std::vector<std::string> events;  // "construct", "ParseConfig", "Init", "Alloc 0", ...
  std::string config_seen;
  const qvpipe_create_oc_tag* init_param = nullptr;
  int32_t control_cmd = 0;
  void* control_param = nullptr;
  std::vector<RecordedOutput*> process_outputs;  // the record each Process saw
  std::vector<std::vector<std::string>> process_output_names;
  int live_decoders = 0;
  int live_records = 0;
};

RecordingScript& Script();
// Locked access to the trace.
RecordingTrace TraceSnapshot();
void ResetRecording();

// Registry names of the test decoders: the recording one, and one whose
// factory returns null.
constexpr char kRecordingDecoder[] = "TEST_RECORDING_DECODE";
constexpr char kNullDecoder[] = "TEST_NULL_DECODE";
void RegisterTestDecoders();

// The module's table, filled once.
const qvpipe::OperatorFunc& BarcodeOps();

// Queues the utility SDK lists, and the free records of the module's queue
// "XcodeDecode" (-1 when it is not listed).
int ListedQueueCount();
int FreeModuleRecords();

// The module's log lines of `lines` as level and message.
struct LevelMessage {
  std::string level;
  std::string message;
  bool operator==(const LevelMessage& other) const {
    return level == other.level && message == other.message;
  }
};
std::vector<LevelMessage> ModuleLines(const std::vector<std::string>& lines);
void PrintTo(const LevelMessage& line, std::ostream* out);

// Starts the utility SDK (queues need it), resets the recording decoder and
// captures the module log. A test writes its configuration with
// WriteConfig and creates through Create.
class BarcodeModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes "config.json" with `text` and points the block at it.
  void WriteConfig(const std::string& text);
  // Create through the table with the fixture's block.
  int32_t Create(void** handle) { return BarcodeOps().create(handle, &block_); }
  // Creates with the recording decoder and `depth`; fails the test otherwise.
  void* CreateRecording(int32_t depth);
  std::vector<LevelMessage> TakeModuleLines();

  qv_test::TempDir dir_;
  std::string model_path_;
  std::string cfg_file_name_ = "config.json";
  qvpipe_create_base_tag base_{};
  qvpipe_create_oc_tag block_{};
  std::unique_ptr<qv_test::ModuleLogLevelGuard> level_guard_;
  std::unique_ptr<qv_test::ModuleLogCapture> log_;
  bool sdk_started_ = false;
};

std::string RecordingConfig();

}  // namespace barcode_test
