// The framework object behind every entry table: one per framework handle,
// owned through shared pointers (the entry table's holder and the callbacks
// the pipe keeps).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "business_op/qvai_business_op.h"
#include "business_utils/business_utils.h"
#include "business_utils/pipe_info.h"
#include "calculator/operator_registry.h"
#include "packet/packet.h"
#include "proto/calculator_config.h"
#include "proto/qvpipe_operator_options_config.h"
#include "qvai.h"
#include "qvai_alg_out_debug.h"
#include "qvivs_sdk_osa_sem.h"
#include "qvivs_sdk_osa_thr.h"
#include "sdk/qvpipe.h"
#include "threadpool/threadpool.h"
#include "util/qvpipe_util.h"

namespace qvai {

// Header id -> (module name -> major version), both ordered.
using VersionTable = std::map<uint32_t, std::map<std::string, uint32_t>>;

// Per camera (-1: the default): the frame ordinal and the extract-frame
// settings by op type ("" for every type).
struct ExtractFrameState {
  int64_t frame_ordinal = 0;  // 64 bits: a camera may run for years
  std::map<std::string, qvpipe::ExtractFrameConfig> op_type_configs;
};

// The processing-done thread, its semaphore and its stop flag. The
// semaphore drops posts beyond its maximum, so the results still to be
// announced are counted beside it: one host call per result, and a post
// only when the count leaves 0 (the thread empties it before waiting).
struct ProcessDoneControl {
  qvivs_sdk_osa_thr_hdl thr_handle = nullptr;
  qvivs_sdk_osa_sem_hdl sem = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> pending{0};
};

// How long the framework's teardown waits for its counted entries still
// running. A host-side destroy waits for the host's calls before it comes
// here, so the two waits follow each other.
constexpr int32_t kApiWaitMs = 30000;

class QVAI : public std::enable_shared_from_this<QVAI> {
 public:
  // Keeps the entry table; make it with std::make_shared.
  explicit QVAI(qvai_interface_tag* table);
  QVAI(const QVAI&) = delete;
  QVAI& operator=(const QVAI&) = delete;

  // Sets the handle up from the creation record (pipe, business operator,
  // pipe information, business utilities, operators, result delivery). A
  // failing step ends it with that step's status after undoing what the
  // earlier steps started, the pipe's DeInitialize included: the pipe's
  // callbacks hold this object, so nothing stays alive. Creating thread.
  qvpipe::Status Initialize(const qvai_create_tag* create);
  // Tears the handle down once no counted entry runs. Unavailable (-14)
  // "results not released: " n while the host holds results, with nothing
  // changed; a later failing step ends it with that step's status, the
  // steps before it done.
  qvpipe::Status DeInitialize();

  // Taken by the input entries and handle-bound controls unless
  // disable_lock_ is 1; before the result mutexes.
  std::mutex mutex;
  std::mutex result_que_mutex;  // result_que and result_intake
  std::mutex result_map_mutex;  // result_packet_map
  qvai_interface_tag* interface_table;
  std::string pipe_name;
  std::shared_ptr<qvpipe::QvPipe> pipe;
  const qvpipe::GraphConfig* pipe_graph_config = nullptr;  // the pipe's, after expansion
  qvpipe::GraphConfig graph_config;                        // as read from the file
  std::shared_ptr<PipeInfo> pipe_info;
  std::shared_ptr<BusinessUtils> business_utils;
  qvpipe::QvpipeUtil* qvpipe_util = nullptr;
  std::unique_ptr<BusinessBase> business_op;
  std::string model_dir;
  std::vector<ExpandInfo> expand_infos;  // from "model/expand.json"
  std::mutex data_cb_mutex;  // data_cb_block: registered by the host, read by the done thread
  qvai_callback_block_tag data_cb_block{};
  qvai_callback_block_tag release_frame_cb_block{};
  bool nnruntime = false;
  std::deque<qvpipe::Packet> result_que;
  bool result_intake = true;
  std::unordered_map<void*, qvpipe::Packet> result_packet_map;
  using ResultNode = std::unordered_map<void*, qvpipe::Packet>::node_type;
  // Map nodes whose packet was released, reused by the next hand-outs so
  // that a result costs no node allocation; each holds no packet. Under
  // result_map_mutex, at most kSpareResultNodes.
  static constexpr size_t kSpareResultNodes = 64;
  std::vector<ResultNode> spare_result_nodes;
  std::mutex sync_get_mutex;
  bool sync_get = false;
  qvivs_sdk_osa_sem_hdl policy_sem = nullptr;
  ProcessDoneControl processdone_cc_;
  std::atomic<int32_t> result_from_pipe{0};
  std::atomic<int32_t> result_to_app{0};
  std::atomic<int32_t> release_from_app{0};
  std::atomic<int32_t> callback_to_app{0};
  std::atomic<int32_t> result_from_pipe_skip{0};
  std::atomic<int32_t> result_release_invalid{0};
  qvai_mask_alg_func_cb mask_alg_cb = nullptr;
  void* mask_alg_user = nullptr;
  void* mem_hndl = nullptr;
  std::shared_ptr<void> mem_hndl_owner;
  // Declared after the memory handle: released before it.
  qvai_mask_alg_info_tag* mask_info = nullptr;
  std::shared_ptr<qvai_mask_alg_info_tag> mask_info_owner;
  int32_t sync_mode = 0;
  std::atomic<int32_t> api_running_cnt{0};
  // How long teardown waits for the counted entries still running.
  int32_t api_wait_ms = kApiWaitMs;
  // Errors the pipe reported; one while the pipe starts means a node could
  // not open, and such a graph never runs.
  std::atomic<int32_t> pipe_error_cnt{0};
  uint32_t name_width = 0;
  VersionTable fault_table;
  // Operator name -> {algorithm version text, SDK version text}.
  std::map<std::string, std::pair<std::string, std::string>> op_version_map;
  std::map<std::string, qvpipe::OperatorFunc> op_func_map;
  std::vector<int32_t> pre_destroyed_cameras;
  int32_t parallel_create_ = 0;
  std::unique_ptr<ThreadPool> async_pool;
  std::mutex async_mutex;
  bool async_enable = true;
  int32_t disable_lock_ = 0;
  // The input path's bookkeeping (mask information, camera set, frame
  // extraction, pre-destroyed list) when disable_lock_ lets inputs overlap.
  std::mutex input_book_mutex;
  std::set<int32_t> input_camera_set;
  std::set<std::string> op_type_set;
  std::map<int32_t, ExtractFrameState> extract_frame_table;
  AlgOutDebug alg_out_debug;  // the console's printing of retrieved outputs
};

// What word 0 of an entry table points to.
struct QvaiHandleHolder {
  std::shared_ptr<QVAI> object;
};

// Counts one of the seven counted entries (the input entries, ProcessData,
// Debug, QVAI_Control) in the object's API-running counter while in scope,
// whichever way the entry leaves.
class ApiRunningGuard {
 public:
  explicit ApiRunningGuard(QVAI& object) : counter_(object.api_running_cnt) {
    counter_.fetch_add(1);
  }
  ~ApiRunningGuard() { counter_.fetch_sub(1); }
  ApiRunningGuard(const ApiRunningGuard&) = delete;
  ApiRunningGuard& operator=(const ApiRunningGuard&) = delete;

 private:
  std::atomic<int32_t>& counter_;
};

// A status as an entry returns it: the lower layer's code when set, else
// the canonical code; 0 for OK.
inline int StatusToInt(const qvpipe::Status& status) {
  if (status.ok()) return 0;
  return status.ret() != 0 ? status.ret() : status.code();
}

// What the entries that take a table answer for a null one (after the
// handle-less control codes); entries 18 and 19 answer -1.
constexpr int kNullTableResult = -3;

// The object behind an entry table, or null after ERROR "aihndl is null pls
// check!!" when the table or its holder is null. The table must come from
// QVAI_Create and not be destroyed. Any thread.
QVAI* QvaiOfTable(const qvai_interface_tag* table);

}  // namespace qvai
