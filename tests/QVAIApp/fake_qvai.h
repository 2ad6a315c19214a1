// A scriptable stand-in for the business framework's plain functions and
// entry table, installed through the application's table of framework
// functions (no symbol of the framework is replaced). It keeps a copy of
// every call, answers the configuration-path and camera-count queries, fails
// the calls a test chooses and keeps the callbacks it was given.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "adapter/text_recognition/qvai_api.h"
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

  text_adapter::QvaiApi api_;
  std::mutex mutex_;
};

}  // namespace vds_test
