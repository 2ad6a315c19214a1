// A scriptable stand-in for the business framework's plain functions and
// entry table, installed through the application's table of framework
// functions (no symbol of the framework is replaced). It keeps a copy of
// every call, answers the configuration-path and camera-count queries, fails
// the calls a test chooses and keeps the callbacks it was given.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapter/text_recognition/qvai_api.h"
#include "log/qvpipe_log.h"
#include "qvai.h"
#include "qvai_control.h"
#include "records/qvvis_pic_v2.h"

namespace vds_test {

// One QVAI_Control call, decoded where the record holds pointers that die
// with the call.
struct ControlCall {
  int code = 0;
  bool null_handle = false;
  std::vector<uint8_t> bytes;      // the record as it was passed (fixed-size records)
  std::string text;                // 0x8016 path, 0x8019 operator type
  int32_t camera_id = 0;           // 0x10007 and the common record
  std::map<std::string, int> ops;  // 0x10007
  std::vector<business_result_cfg_cb_t> result_cbs;  // 0x8018
  qvai_ctrl_frame_cfg_cb_tag frame_cfg{};            // 0x10005
  int32_t* camera_count_out = nullptr;               // 0x8016
  int32_t cmd = 0;                                   // 0x10009: the command asked about
  std::set<std::string> op_types;  // operator commands: the names of the common record
  std::vector<uint8_t> extra;      // command 9: the 2560-byte region array
};

// A copy of a record as raw bytes.
template <typename T>
std::vector<uint8_t> BytesOf(const T& record) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &record, sizeof(T));
  return bytes;
}
template <typename T>
T RecordOf(const std::vector<uint8_t>& bytes) {
  T record{};
  if (bytes.size() == sizeof(T)) std::memcpy(&record, bytes.data(), sizeof(T));
  return record;
}

class FakeQvai {
 public:
  FakeQvai();
  ~FakeQvai();
  FakeQvai(const FakeQvai&) = delete;
  FakeQvai& operator=(const FakeQvai&) = delete;

  // Script.
  int init_result = 0;
  int deinit_result = 0;
  int create_result = 0;
  int destroy_result = 0;
  std::map<int, int> control_results;  // code -> result (0 when absent)
  std::string conf_path;               // 0x10004 answer; empty: not found
  int32_t max_camera_answer = 8;       // 0x8016 answer
  // 0x10009 answers: command -> operators handling it (absent: no answer).
  std::map<int32_t, std::set<std::string>> op_types_by_cmd;
  // Called with each control code before the call is recorded (no lock of
  // the fake held).
  std::function<void(int)> control_hook;
  // Entries 9, 12 and 13: results and what they were given.
  int debug_result = 0;
  std::vector<std::vector<std::string>> debug_calls;
  int log_cb_result = 0;
  std::vector<qvpipe::LogWriteCallbackInfo> log_cbs;
  int exception_result = 0;
  std::vector<void*> exception_regs;

  // Record.
  std::vector<std::string> calls;  // "Init", "DeInit", "Create", "Destroy", "Control", "Register"
  std::vector<ControlCall> controls;
  qvai_create_tag create{};
  std::string create_pipeline_file;
  std::string create_model_dir;
  int register_count = 0;
  qvai::SolutionModulesFn solution_modules = nullptr;
  qvai_callback_block_tag data_block{};
  qvai_callback_block_tag release_block{};
  int data_block_count = 0;
  int release_block_count = 0;
  qvai_mask_alg_func_cb mask_cb = nullptr;
  int mask_cb_count = 0;
  int live_handles = 0;

  // Entry 3: every call's slots and their bytes; `put_result` is returned
  // after the first `put_wrap_count` pictures (-1: all) went through the
  // per-frame callback, as the framework does when it wraps a picture.
  struct PutCall {
    std::vector<const qvvis_pic_v2_tag*> slots;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<qvai_frame_cfg_map_t> frame_inputs;
  };
  int put_result = 0;
  int put_wrap_count = -1;
  std::vector<PutCall> puts;
  bool keep_puts = true;  // false: no record of puts and controls but last_put_slots (benchmarks)
  std::vector<void*> last_put_slots;
  qvai_ctrl_frame_cfg_cb_tag frame_cfg{};
  std::vector<business_result_cfg_cb_t> result_cbs;  // the last 0x8018 registration

  // Entries 10 and 11: results waiting to be taken, the counts asked for,
  // the results given back in order.
  std::deque<void*> results;
  std::vector<unsigned int> result_requests;
  std::vector<void*> released_results;

  qvai_interface_tag table{};

  // Threaded mode, as the framework runs: every picture put becomes a
  // result made on a worker thread, a result thread calls the data callback,
  // and a frame is released (release-frame callback) once its result came
  // back through entry 11; Destroy stops both threads and releases every
  // frame still held. Start after the handle registered its callbacks.
  void StartThreads();
  void StopThreads();
  // Results made and not yet given back, frames not yet released.
  int OutstandingResults();
  int OutstandingFrames();
  // Results given back that were not out, or twice (threaded mode).
  int bad_result_releases = 0;

  // Controls of one code, in call order.
  std::vector<ControlCall> ControlsOf(int code) const;
  std::vector<int> ControlCodes() const;

  static FakeQvai* current;

 private:
  static int Init();
  static int DeInit();
  static void RegisterSolutionModules(qvai::SolutionModulesFn fn);
  static int Create(qvai_interface_tag** handle, const qvai_create_tag* create);
  static int Destroy(qvai_interface_tag* handle);
  static int Control(qvai_interface_tag* handle, int code, void* param);
  static int RegProcessData(qvai_interface_tag* table, const qvai_callback_block_tag* block);
  static int RegReleaseFrame(qvai_interface_tag* table, const qvai_callback_block_tag* block);
  static int RegMask(qvai_interface_tag* table, qvai_mask_alg_func_cb callback);
  static int GetDetectResult(qvai_interface_tag* table, unsigned int* count, void** out,
                             int* all_taken);
  static int ReleaseDetectResult(qvai_interface_tag* table, int count, void** items);
  static int PutMultiImage(qvai_interface_tag* table, unsigned int count,
                           const qvvis_pic_v2_tag* const* pictures);
  static int Debug(qvai_interface_tag* table, int argc, char** argv);
  static int RegisterLogWriteCb(qvai_interface_tag* table,
                                const qvpipe::LogWriteCallbackInfo* registration);
  static int RegisterExceptionCb(qvai_interface_tag* table, void* registration);
  void RecordOperatorCommand(int code, void* param, ControlCall* call);
  void WorkerLoop();
  void ResultLoop();
  void ReleaseFrame(void* frame);

  text_adapter::QvaiApi api_;
  std::mutex mutex_;
  // Threaded mode (thread_mutex_ guards what follows).
  bool threaded_ = false;
  bool stopping_ = false;
  std::mutex thread_mutex_;
  std::condition_variable work_ready_;
  std::condition_variable results_ready_;
  std::deque<void*> work_;      // pictures put, no result made yet
  std::set<void*> live_results_;  // made, not yet given back (mutex_)
  unsigned int made_ = 0;       // results made, not yet announced
  int outstanding_frames_ = 0;   // put, not yet released
  std::thread worker_;
  std::thread result_thread_;
};

}  // namespace vds_test
