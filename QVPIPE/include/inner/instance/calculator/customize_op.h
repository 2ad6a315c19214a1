// The calculator that hosts one algorithm operator in an operator node: it
// finds the operator module's function table by the node's operator type,
// creates, controls, runs and destroys one operator instance through it,
// and writes the operator's named results into the frames' payloads.
// Registered as "CustomizeOp".
//
// Open, Create, Destroy, Close, OpControl, RegOperatorCb and Process are
// serialised on the operator mutex; Control (node commands) takes only the
// lock of what it changes and may run beside Process.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "calculator/calculator_base.h"
#include "calculator/calculator_contract.h"
#include "calculator/operator_callback.h"
#include "calculator/operator_registry.h"
#include "instance/calculator/op_io_log.h"
#include "instance/calculator/op_profiler.h"
#include "packet/operator_io.h"
#include "packet/packet.h"
#include "sdk/qvpipe_control_param.h"

namespace qvpipe {

class CustomizeOp : public CalculatorBase {
 public:
  enum State : int32_t { STATE_INIT = 0, STATE_OPEN = 1, STATE_CREATE = 2, STATE_CLOSE = 3 };

  CustomizeOp() = default;
  // A live operator instance is a broken invariant (its owner destroys it
  // first): fatal " handle leak...".
  ~CustomizeOp() override;

  // Inputs and the one output carry OperatorIO. Internal without inputs or
  // with other than one output.
  static Status GetContract(CalculatorContract* cc);

  // Reads the node's operator options and finds the operator's table; Not
  // found (-5) without type, category or node name, Internal without a
  // registered table. Ends in STATE_OPEN.
  Status Open(CalculatorContext* cc) override;
  // Runs the operator once over every packet queued on the inputs and
  // writes the results (see the sources). Internal before Create.
  Status Process(CalculatorContext* cc) override;
  // Node commands (CustomizeOpCommand); Invalid argument (-3) for others.
  Status Control(unsigned int cmd, void* param) override;
  // Destroys a live instance first; Unavailable (-14) when already closed.
  Status Close(CalculatorContext* cc) override;

  // One operator instance through the create entry; only in STATE_OPEN.
  Status Create(void* param);
  // Destroys the instance (STATE_OPEN again); Unavailable after Close.
  Status Destroy();
  // The operator's own command through its control entry; a non-zero result
  // comes back as the status's return code. 34 then emits cached records.
  Status OpControl(int32_t cmd, void* param);
  // Replaces the callback of `kind`.
  void RegOperatorCb(OperatorCbType kind, void* function, std::shared_ptr<void> user);
  // The OP_API callback's record for one event; OK.
  Status OpApiCallback(int32_t api, int32_t when);

  // Appends the camera and the last create's duration in ms. OK.
  Status GetAlgCreateInfo(std::vector<int64_t>* info) const;
  // The input names to take from a packet of `stream`. OK.
  Status GetSyncSetInputNames(const std::string& stream, std::set<std::string>* names) const;
  // The same names without a copy; valid while the operator's configuration stays.
  const std::set<std::string>& SyncSetInputNames(const std::string& stream) const;

  // Profiler forwards; the profiler exists after the first Create, OpControl
  // or command 6.
  Status EnableProfiler(bool enable, int32_t epoch, bool print_each, const std::string& log_file,
                        int32_t log_file_size);
  Status GetProfilerData(std::vector<int64_t>* data);
  Status GetInputCheckFailInfo(std::unordered_map<std::string, int32_t>* info);
  Status PrintCallAlgApiCnt(const std::string& file, int32_t size);

  // True (and the packet's payload given null results) when the packet's
  // camera or payload asks to skip this operator.
  bool CheckBypass(Packet& packet);
  // Appends a null result per output name; special operators also give
  // the packet a new timestamp and batch.
  Status FillBypassOutputs(Packet& packet);

  int32_t state() const { return state_.load(); }
  void* handle() const { return handle_; }
  int64_t camera_id() const { return camera_id_; }
  std::shared_ptr<OpProfiler> profiler() const;
  std::shared_ptr<OpIOLog> io_log() const { return io_log_; }

 private:
  Status FillSyncSetInfo(CalculatorContext* cc);
  Status FillBackEdge(CalculatorContext* cc);
  std::shared_ptr<OpProfiler> EnsureProfiler();
  // Counts a call into the operator's `api` entry; the count after it.
  int32_t CountApi(const std::string& api, bool enter);
  // The "[ ALG_API ][" line of a create, control or destroy call.
  void LogAlgApi(const std::string& api, bool enter, void* entry, int32_t count);
  // The destroy sequence of Destroy and Close; the handle is gone on OK.
  Status DestroyInstance();
  // Takes the camera mutex only while some camera is off.
  bool CameraSwitchedOff(int32_t camera_id);

  Status FillOperatorInputs(CalculatorContext* cc, std::vector<Packet>* packets,
                            std::vector<OperatorDataMap>* inputs,
                            std::vector<OperatorDataMap>* outputs, bool* back_edge);
  Status FillOperatorOutputs(CalculatorContext* cc, std::vector<Packet>* packets,
                             std::vector<OperatorDataMap>* outputs);
  Status FillSpOperatorOutputs(CalculatorContext* cc, std::vector<OperatorDataMap>* outputs);
  Status ProcessFlushCacheOutCtrl(void* param);
  // One returned record as a new packet (see the sources).
  Packet EmitSpRecord(const std::shared_ptr<OperatorIO>& record, bool output_batch,
                      uint64_t batch_id, int32_t batch_count, int32_t* batch_index);
  Status CheckOutputName(const std::string& name);
  void InputCheckFailOp(const std::string& name);
  bool OutputBatch(CalculatorContext* cc) const;

  std::atomic<int32_t> state_{STATE_INIT};
  std::mutex mutex_;
  // One invocation's frames, inputs and outputs, under mutex_; emptied when
  // the invocation ends, kept with their capacity for the next one.
  std::vector<Packet> process_packets_;
  std::vector<OperatorDataMap> process_inputs_;
  std::vector<OperatorDataMap> process_outputs_;
  // Maps of earlier invocations with their names kept and data dropped.
  std::vector<OperatorDataMap> spare_inputs_;
  std::vector<OperatorDataMap> spare_outputs_;
  std::string op_type_;
  std::string op_name_;
  std::string op_category_;
  int64_t camera_id_ = -1;
  int64_t create_time_ms_ = 0;
  std::unordered_set<int32_t> unenabled_camera_ids_;
  std::mutex camera_mutex_;
  // Whether the set above holds any camera (written under its mutex): a
  // frame skips that mutex while every camera is on.
  std::atomic<bool> any_camera_off_{false};
  bool inout_different_ = false;
  std::set<std::string> input_name_;
  std::set<std::string> output_name_;
  std::unordered_map<int32_t, std::set<std::string>> sync_set_input_names_;
  std::unordered_map<std::string, int32_t> stream_sync_set_index_;
  std::set<std::string> back_edge_streams_;
  void* handle_ = nullptr;
  const OperatorFunc* op_func_ = nullptr;
  PostProcessCbFunc post_process_cb_ = nullptr;
  std::shared_ptr<void> post_process_user_;
  OpApiCbFunc op_api_cb_ = nullptr;
  std::shared_ptr<void> op_api_user_;
  PreProcessCbFunc pre_process_cb_ = nullptr;
  std::shared_ptr<void> pre_process_user_;
  // Made by Create, OpControl or command 6, which runs without mutex_.
  mutable std::mutex profiler_mutex_;
  std::shared_ptr<OpProfiler> profiler_;
  // profiler_ once made (it is never replaced): processing reads it without
  // the mutex.
  std::atomic<OpProfiler*> made_profiler_{nullptr};
  std::shared_ptr<OpIOLog> io_log_;
  int32_t input_sync_mode_ = 0;
  std::atomic<bool> nnruntime_only_{false};
  std::mutex post_process_mutex_;
  int32_t running_cnt_ = 0;
  std::string in_stage_;
  std::string out_stage_;
  CalculatorContext* context_ = nullptr;
  std::mutex bypass_mutex_;
  std::set<int32_t> bypass_camera_ids_;
  // Whether the set above holds any camera (written under its mutex): a
  // frame skips that mutex while nothing is bypassed.
  std::atomic<bool> any_bypass_camera_{false};
  // The thread tracer keeps stamp names until its report: a copy that
  // lives as long as the process.
  const char* tracer_name_ = "";
};

}  // namespace qvpipe
