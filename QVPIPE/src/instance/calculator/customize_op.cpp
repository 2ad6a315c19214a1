/*
 * Wraps an operator, given as a registered table of create, control and destroy functions, as a
 * node of the pipeline. Open reads the node options and finds the table by type, Create makes the
 * operator's handle, Destroy releases it so that Create may run again, and Close ends the cycle.
 * These steps, OpControl and callback registration share mutex_, while the switches in Control
 * rely on smaller locks and atomics. Calls into the operator are bracketed by a user callback, a
 * counter and a log line on each side.
 */
#include "instance/calculator/customize_op.h"

#include <chrono>
#include <functional>

#include "calculator/calculator_context.h"
#include "calculator/calculator_registry.h"
#include "log/qvpipe_log.h"
#include "sdk/qvpipe_control_param.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace customize_op {

const std::function<void()> kRegistration = RegisterCalculator<CustomizeOp>("CustomizeOp");

// Used for log text only; an unknown value gives an empty string, not null, so it can be streamed
// as it is.
const char* ApiName(int32_t api) {
  switch (api) {
    case OP_INIT:
      return "OP_INIT";
    case OP_CREATE:
      return "OP_CREATE";
    case OP_PROCESS:
      return "OP_PROCESS";
    case OP_CONTROL:
      return "OP_CONTROL";
    case OP_DESTROY:
      return "OP_DESTROY";
    case OP_DEINIT:
      return "OP_DEINIT";
    default:
      return "";
  }
}

// Names handed to the thread tracer stay valid until the process ends.
const char* InternTracerName(const std::string& name) {
  static std::mutex mutex;
  // A std::set never moves its elements and nothing is erased here, so each returned pointer stays
  // put as more names arrive, and equal names share one pointer. The set is allocated and not
  // deleted so that it also survives static destruction at exit.
  static std::set<std::string>* names = new std::set<std::string>();
  std::lock_guard<std::mutex> lock(mutex);
  return names->insert(name).first->c_str();
}

}  // namespace customize_op

CustomizeOp::~CustomizeOp() {
  // Destroy or Close must have succeeded first: both go through DestroyInstance, which clears
  // handle_. A handle still set here means that the operator was not released.
  if (handle_ != nullptr) QVPIPE_LOG(FATAL) << " handle leak...\n";
}

Status CustomizeOp::GetContract(CalculatorContract* cc) {
  QVPIPE_LOG(TRACE) << cc->GetNodeName()
                    << "cc->Outputs().NumEntries()=" << cc->Outputs().NumEntries();
  QVPIPE_RET_CHECK(cc->Inputs().NumEntries() > 0);
  // A file can name any number of outputs: refuse it instead of stopping.
  if (cc->Outputs().NumEntries() != 1) {
    return StatusBuilder(StatusCode::kInternal, __FILE__, __LINE__).SetAppend()
           << "Check failed: cc->Outputs().NumEntries()==1 ";
  }
  for (int id = cc->Inputs().BeginId(); id < cc->Inputs().EndId(); ++id) {
    // Unlike the routing calculators, every stream of this node is bound to one packet type.
    cc->Inputs().Get(id).Set<OperatorIO>();
  }
  cc->Outputs().Get(0).Set<OperatorIO>();
  // Turning the options into JSON is costly, so it is done only when trace logging is on. The node
  // is copied because the mutable accessor needs a non-const object.
  if (!QvpipeLogIsOff("PIPE", LOG_LEVEL_TRACE)) {
    GraphConfig_Node node = cc->GetNode();
    QVPIPE_LOG(TRACE) << cc->GetNodeName() << node.mutable_operator_options()->ToJson().dump(4);
  }
  return OkStatus();
}

// Records which input names belong to which sync set, in two steps: stream to set index, then set
// index to names. A configuration without sync sets is normal, so each early return is ok and
// leaves input_sync_mode_ as it was.
Status CustomizeOp::FillSyncSetInfo(CalculatorContext* cc) {
  InputStreamHandlerConfig* handler =
      cc->GetCalculatorState()->NodeConfig().mutable_input_stream_handler();
  const std::string& policy = handler->input_stream_sync_policy();
  if (policy != "sync_set" && policy != "sync_set_sort") return OkStatus();
  if (!handler->has_options()) return OkStatus();
  const SyncSetInputStreamHandlerDefaultOptions* sync_sets = handler->options().FindISHSyncSet();
  if (sync_sets == nullptr || sync_sets->sync_set_size() == 0) return OkStatus();
  const std::string& node_name = cc->NodeName();
  for (int32_t k = 0; k < sync_sets->sync_set_size(); ++k) {
    const SyncSetInputStreamHandlerDefaultOptions_SyncSet& set = sync_sets->sync_set(k);
    for (const std::string& stream : set.input_stream()) {
      QVPIPE_LOG(INFO) << node_name << " sync_set input_stream: " << stream;
      // A stream listed in more than one set ends up with the index of the last of them.
      stream_sync_set_index_[stream] = k;
    }
    std::set<std::string> names;
    for (const std::string& name : set.input_name()) {
      QVPIPE_LOG(INFO) << node_name << " sync_set input_name: " << name;
      names.insert(name);
    }
    sync_set_input_names_[k] = names;
  }
  // Set only after both maps are filled; mode 2 is what makes SyncSetInputNames consult them.
  input_sync_mode_ = 2;
  return OkStatus();
}

// Collects the streams marked as back edges, which are those that feed later results back into the
// graph.
Status CustomizeOp::FillBackEdge(CalculatorContext* cc) {
  const GraphConfig_Node& node = cc->GetCalculatorState()->NodeConfig();
  for (const InputStreamInfo& info : node.input_stream_info()) {
    if (!info.back_edge()) continue;
    back_edge_streams_.insert(info.input_stream());
    QVPIPE_LOG(INFO) << cc->NodeName() << "back stream:" << info.input_stream();
  }
  return OkStatus();
}

Status CustomizeOp::Open(CalculatorContext* cc) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Both helpers return ok on every path, so ignoring their status hides nothing.
  FillSyncSetInfo(cc).IgnoreError();
  FillBackEdge(cc).IgnoreError();
  OperatorOptions* options = cc->GetCalculatorState()->NodeConfig().mutable_operator_options();
  if (options->type().empty()) {
    return StatusBuilder(StatusCode::kNotFound, __FILE__, __LINE__).SetAppend()
           << " operator type must be provided!";
  }
  op_type_ = options->type();
  if (options->op_category().empty()) {
    return StatusBuilder(StatusCode::kNotFound, __FILE__, __LINE__).SetAppend()
           << " operator category must be provided!";
  }
  op_category_ = options->op_category();
  // Only ever raised here: an option that is false leaves the member unchanged.
  if (options->inout_different()) inout_different_ = true;
  const std::string& node_name = cc->NodeName();
  if (node_name.empty()) {
    return StatusBuilder(StatusCode::kNotFound, __FILE__, __LINE__).SetAppend()
           << " Node name must be provided!";
  }
  op_name_ = node_name;
  // The stage names are derived from op_name_ once here instead of being joined again at each use.
  in_stage_ = op_name_ + "_operator_in";
  out_stage_ = op_name_ + "_operator_out";
  // The member holds a bare character pointer, so the text is interned instead of pointing into
  // op_name_, which goes away with this object.
  tracer_name_ = customize_op::InternTracerName(op_name_);
  QVPIPE_LOG(INFO) << " Opening " << node_name;
  for (const std::string& name : options->input_name()) {
    input_name_.insert(name);
    QVPIPE_LOG(INFO) << node_name << " input: " << name;
  }
  for (const std::string& name : options->output_name()) {
    output_name_.insert(name);
    QVPIPE_LOG(INFO) << node_name << " output: " << name;
  }
  if (options->has_camera_id_set()) {
    // The last listed id wins: ids 3 and 7 leave 7. A set that is present but empty leaves
    // camera_id_ unchanged.
    for (int32_t id : options->camera_id_set().id()) camera_id_ = id;
  } else {
    // -1 marks that no camera was configured; GetAlgCreateInfo reports it as such.
    camera_id_ = -1;
  }
  // A file can name any type: refuse it instead of stopping.
  op_func_ = OperatorRegistry::GetFunc(op_type_);
  if (op_func_ == nullptr) {
    return StatusBuilder(StatusCode::kInternal, __FILE__, __LINE__).SetAppend()
           << "Can't find func of " << op_type_;
  }
  QVPIPE_LOG(INFO) << "Open  operator: " << op_name_ << " of type: " << op_type_ << " Done!";
  io_log_ = std::make_shared<OpIOLog>(op_name_);
  // Reached only when every check has passed. Create insists on this state, so a failed Open also
  // blocks Create.
  state_.store(STATE_OPEN);
  context_ = cc;
  return OkStatus();
}

// Makes the profiler on first use, whichever call comes first, and hands the same one to everybody
// afterwards. It takes op_name_ as it stands at that moment.
std::shared_ptr<OpProfiler> CustomizeOp::EnsureProfiler() {
  std::lock_guard<std::mutex> lock(profiler_mutex_);
  if (profiler_ == nullptr) {
    profiler_ = std::make_shared<OpProfiler>(op_name_);
    // Publishes the raw pointer through an atomic so that it can be read without profiler_mutex_;
    // profiler_ keeps the object alive.
    made_profiler_.store(profiler_.get());
  }
  return profiler_;
}

// Only looks: returns null until EnsureProfiler has run, and never creates one.
std::shared_ptr<OpProfiler> CustomizeOp::profiler() const {
  std::lock_guard<std::mutex> lock(profiler_mutex_);
  return profiler_;
}

// Returns the profiler's count for this function and direction, which callers pass to LogAlgApi as
// the last field of the line.
int32_t CustomizeOp::CountApi(const std::string& api, bool enter) {
  return EnsureProfiler()->CountApiCall(api, enter);
}

void CustomizeOp::LogAlgApi(const std::string& api, bool enter, void* entry, int32_t count) {
  // The plus signs bind tighter than the stream operators, so the api name and its brackets are
  // joined into one string before being streamed.
  QVPIPE_LOG(INFO) << "[ ALG_API ][" << op_type_ << "][" << op_name_ << "][ " + api + "(" << entry
                   << (enter ? ") Enter ][" : ") Leave ][") << count << "]";
}

Status CustomizeOp::Create(void* param) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Requiring the open state means a second Create without a Destroy between is refused, so a live
  // handle is never overwritten.
  QVPIPE_RET_CHECK(State::STATE_OPEN == state_)
      << op_name_ << " of type: " << op_type_ << " open first!!";
  EnsureProfiler();
  QVPIPE_RET_CHECK(nullptr != op_func_) << " state: " << state_.load();
  // The clock starts before the first callback and stops after the second, so the reported time
  // includes both callbacks as well as the operator's own create.
  const auto start = std::chrono::steady_clock::now();
  QVPIPE_RETURN_IF_ERROR(OpApiCallback(OP_CREATE, 0));
  void* entry = reinterpret_cast<void*>(op_func_->create);
  LogAlgApi("create", true, entry, CountApi("create", true));
  const int32_t ret = op_func_->create(&handle_, param);
  LogAlgApi("create", false, entry, CountApi("create", false));
  OpApiCallback(OP_CREATE, 1).IgnoreError();
  // Whole milliseconds, rounded down: 2,999,999 ns gives 2.
  create_time_ms_ =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count() /
      1000000;
  // Both signs of failure count: an error code, or a zero code that came with no handle.
  if (ret != 0 || handle_ == nullptr) {
    // The check macro returns from the function it stands in. Placing it in a lambda captures the
    // status, so handle_ can still be cleared before Create returns.
    const Status failed = [&]() -> Status {
      QVPIPE_RET_CHECK(0 == ret && nullptr != handle_)
          << " Create " << op_name_ << " of type: " << op_type_ << " failed: ret: " << ret
          << " handle: " << handle_;
      return OkStatus();
    }();
    // A failed create must not leave a handle the destructor takes as live.
    handle_ = nullptr;
    return failed;
  }
  // On failure the state stays open, so Create may be tried again.
  state_.store(STATE_CREATE);
  QVPIPE_LOG(INFO) << "Create  operator: " << op_name_ << " of type: " << op_type_
                   << " handle:" << handle_ << " Ok!";
  return OkStatus();
}

// Shared by Destroy and Close. The caller must hold mutex_ and have a non-null op_func_.
Status CustomizeOp::DestroyInstance() {
  OpApiCallback(OP_DESTROY, 0).IgnoreError();
  void* entry = reinterpret_cast<void*>(op_func_->destroy);
  LogAlgApi("destroy", true, entry, CountApi("destroy", true));
  const int32_t ret = op_func_->destroy(handle_);
  LogAlgApi("destroy", false, entry, CountApi("destroy", false));
  OpApiCallback(OP_DESTROY, 1).IgnoreError();
  // When the operator reports an error, handle_ is kept, so the caller can try again and the
  // destructor still sees it as live.
  QVPIPE_RET_CHECK(0 == ret) << " Destroy " << op_name_ << " of type: " << op_type_
                             << " failed: ret: " << ret;
  handle_ = nullptr;
  return OkStatus();
}

Status CustomizeOp::Destroy() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Close is final for Destroy: by then the handle has been released.
  if (state_.load() == STATE_CLOSE) {
    return StatusBuilder(StatusCode::kUnavailable, __FILE__, __LINE__).SetAppend()
           << op_name_ << " of type: " << op_type_ << " Already Destroy! state:" << state_.load();
  }
  QVPIPE_RET_CHECK(nullptr != op_func_) << " state: " << state_.load();
  QVPIPE_RETURN_IF_ERROR(DestroyInstance());
  // Back to open, not closed, so Create can build a new instance with the settings Open read.
  state_.store(STATE_OPEN);
  QVPIPE_LOG(INFO) << "Destroy  operator: " << op_name_ << " of type: " << op_type_ << " Done!";
  return OkStatus();
}

Status CustomizeOp::Close(CalculatorContext* /*cc*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.load() == STATE_CLOSE) {
    return StatusBuilder(StatusCode::kUnavailable, __FILE__, __LINE__).SetAppend()
           << op_name_ << " of type: " << op_type_ << " Already Closed!";
  }
  // Releases a handle that was not destroyed explicitly. If that fails, the function returns
  // before the state changes, so Close can be called again.
  if (handle_ != nullptr) QVPIPE_RETURN_IF_ERROR(DestroyInstance());
  state_.store(STATE_CLOSE);
  return OkStatus();
}

// The function comes untyped and is cast by kind without a check, so the caller must pass one with
// the matching signature. The shared user pointer is kept beside it, which holds the callback's
// data alive as long as it is registered.
void CustomizeOp::RegOperatorCb(OperatorCbType kind, void* function, std::shared_ptr<void> user) {
  std::lock_guard<std::mutex> lock(mutex_);
  const char* text = "";
  switch (kind) {
    case PRE_PROCESS:
      pre_process_cb_ = reinterpret_cast<PreProcessCbFunc>(function);
      pre_process_user_ = std::move(user);
      text = " PRE_PROCESS Cb Func End!";
      break;
    case POST_PROCESS: {
      // The post-process pair has a second lock so that function and user data change together for
      // code holding only that lock. It is taken after mutex_; other code needing both must keep
      // this order or risk a deadlock.
      std::lock_guard<std::mutex> post_lock(post_process_mutex_);
      post_process_cb_ = reinterpret_cast<PostProcessCbFunc>(function);
      post_process_user_ = std::move(user);
      text = " POST_PROCESS Cb Func End!";
      break;
    }
    case OP_API:
      op_api_cb_ = reinterpret_cast<OpApiCbFunc>(function);
      op_api_user_ = std::move(user);
      text = " OP_API Cb Func End!";
      break;
  }
  QVPIPE_LOG(INFO) << "Reg Op:" << op_name_ << text;
}

// Tells the registered callback about an operator call: 0 for before it, 1 for after. The callers
// here hold mutex_, which is not recursive, so the callback must not call Create, Destroy, Close,
// OpControl or RegOperatorCb on this object from the same thread.
Status CustomizeOp::OpApiCallback(int32_t api, int32_t when) {
  if (op_api_cb_ == nullptr) return OkStatus();
  OpApiInfo info;
  info.api = api;
  info.when = when;
  info.op_name = op_name_;
  info.op_type = op_type_;
  op_api_cb_(op_api_user_, info);
  if (when == 0 || when == 1) {
    QVPIPE_LOG(INFO) << "Operator: " << op_name_ << " of type: " << op_type_
                     << (when == 0 ? " call op_api_callback before "
                                   : " call op_api_callback after ")
                     << customize_op::ApiName(api);
  }
  return OkStatus();
}

// Appends two values in a fixed order, camera id then create time in milliseconds. The vector is
// not cleared, so earlier contents stay in front.
Status CustomizeOp::GetAlgCreateInfo(std::vector<int64_t>* info) const {
  info->push_back(camera_id_);
  info->push_back(create_time_ms_);
  return OkStatus();
}

// Gives the caller its own copy, where SyncSetInputNames returns a reference into this object.
Status CustomizeOp::GetSyncSetInputNames(const std::string& stream,
                                         std::set<std::string>* names) const {
  *names = SyncSetInputNames(stream);
  return OkStatus();
}

// Finds the input names that belong to one stream. If set 0 lists stream s1 with names a and b, s1
// yields {a, b}, while a stream in no set falls back to all the node's input names. The reference
// points to a member, so it must not be kept past a reopen.
const std::set<std::string>& CustomizeOp::SyncSetInputNames(const std::string& stream) const {
  if (input_sync_mode_ == 2) {
    auto index = stream_sync_set_index_.find(stream);
    if (index != stream_sync_set_index_.end()) {
      auto set = sync_set_input_names_.find(index->second);
      if (set != sync_set_input_names_.end()) return set->second;
    }
  }
  return input_name_;
}

// This and the next three methods forward to the profiler, creating it if needed, so they work
// whether or not Create has run.
Status CustomizeOp::EnableProfiler(bool enable, int32_t epoch, bool print_each,
                                   const std::string& log_file, int32_t log_file_size) {
  return EnsureProfiler()->Enable(enable, epoch, print_each, log_file, log_file_size);
}

Status CustomizeOp::GetProfilerData(std::vector<int64_t>* data) {
  return EnsureProfiler()->GetProfilerData(data);
}

Status CustomizeOp::GetInputCheckFailInfo(std::unordered_map<std::string, int32_t>* info) {
  return EnsureProfiler()->GetInputCheckFailInfo(info);
}

Status CustomizeOp::PrintCallAlgApiCnt(const std::string& file, int32_t size) {
  return EnsureProfiler()->PrintCallAlgApiCnt(file, size);
}

// ---- Control ----

Status CustomizeOp::Control(unsigned int cmd, void* param) {
  QVPIPE_LOG(INFO) << "CustomizeOp Control:" << cmd;
  switch (cmd) {
    case CMD_PIPE_CTRL_OP_IO_LOG_CB: {
      QVPIPE_RET_CHECK(param);
      // The IO log is made in Open, so both log commands are refused before that.
      QVPIPE_RET_CHECK(io_log_ != nullptr) << " open first!";
      return io_log_->SetCallback(*static_cast<const OpIOLogCbParam*>(param));
    }
    case CMD_PIPE_CTRL_OP_IO_LOG: {
      QVPIPE_RET_CHECK(param);
      QVPIPE_RET_CHECK(io_log_ != nullptr) << " open first!";
      QVPIPE_LOG(OUTPUT) << "node_name:" << op_name_ << "set io log";
      io_log_->set(*static_cast<const OpIOLogParam*>(param));
      return OkStatus();
    }
    case CMD_PIPE_CTRL_OP_UNENABLE_CAMERA: {
      const int32_t id = *static_cast<const int32_t*>(param);
      std::lock_guard<std::mutex> lock(camera_mutex_);
      const bool added = unenabled_camera_ids_.insert(id).second;
      // Mirrors whether the set holds anything, so a reader can test the flag without taking
      // camera_mutex_. It is updated under that lock to stay in step with the set.
      any_camera_off_.store(true);
      if (!added) {
        QVPIPE_LOG(INFO) << "node_name:" << op_name_ << "  camera_id: " << id
                         << " had been unenabled!";
      } else {
        QVPIPE_LOG(INFO) << "node_name:" << op_name_ << "  camera_id: " << id
                         << " has been unenable success!";
      }
      return OkStatus();
    }
    case CMD_PIPE_CTRL_OP_ENABLE_CAMERA: {
      const int32_t id = *static_cast<const int32_t*>(param);
      std::lock_guard<std::mutex> lock(camera_mutex_);
      const bool removed = unenabled_camera_ids_.erase(id) != 0;
      // Recomputed, not simply cleared: with cameras 3 and 5 off, enabling 3 leaves the flag true,
      // and enabling 5 then makes it false.
      any_camera_off_.store(!unenabled_camera_ids_.empty());
      if (removed) {
        QVPIPE_LOG(INFO) << "node_name:" << op_name_ << "  camera_id: " << id
                         << " has been enable success!";
      } else {
        QVPIPE_LOG(INFO) << "node_name:" << op_name_ << "  camera_id: " << id
                         << "did not been setted unenable!";
      }
      return OkStatus();
    }
    case CMD_PIPE_CTRL_OP_TRACER: {
      // "tracer_en" reaches every node, also before any Create.
      const bool enable = *static_cast<const bool*>(param);
      EnsureProfiler()->SetTracerEnable(enable);
      QVPIPE_LOG(INFO) << "op_name : " << op_name_ << " tracer_enable has been set to "
                       << (enable ? "enable" : "unenable");
      return OkStatus();
    }
    case CMD_PIPE_CTRL_OP_NNRUNTIME:
      nnruntime_only_.store(*static_cast<const bool*>(param));
      return OkStatus();
    case CMD_PIPE_CTRL_OP_BYPASS: {
      const BypassCameraParam& bypass = *static_cast<const BypassCameraParam*>(param);
      std::lock_guard<std::mutex> lock(bypass_mutex_);
      if (bypass.enable) {
        bypass_camera_ids_.insert(bypass.camera_id);
        QVPIPE_LOG(INFO) << "op_name: " << op_name_
                         << " set bypass enable camera_id: " << bypass.camera_id;
      } else if (bypass_camera_ids_.erase(bypass.camera_id) != 0) {
        QVPIPE_LOG(INFO) << "op_name: " << op_name_
                         << " set bypass unenable camera_id: " << bypass.camera_id;
      }
      // Runs for both directions, so the flag follows the set whether a camera was added, removed
      // or not found.
      any_bypass_camera_.store(!bypass_camera_ids_.empty());
      return OkStatus();
    }
    default:
      QVPIPE_LOG(WARN) << "CMD_PIPE_CTRL_OP invalid:" << cmd;
      // Unlike the distribution calculator, an unknown command is an error for the caller.
      return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__).SetAppend()
             << " invalid cmd: " << cmd;
  }
}

Status CustomizeOp::OpControl(int32_t cmd, void* param) {
  // Holding the lifecycle lock keeps Create, Destroy and Close from changing handle_ while the
  // operator is using it.
  std::lock_guard<std::mutex> lock(mutex_);
  QVPIPE_LOG(INFO) << "CustomizeOp OpControl:" << cmd;
  EnsureProfiler();
  QVPIPE_RET_CHECK(nullptr != op_func_) << " state: " << state_.load();
  OpApiCallback(OP_CONTROL, 0).IgnoreError();
  void* entry = reinterpret_cast<void*>(op_func_->control);
  LogAlgApi("control", true, entry, CountApi("control", true));
  const int32_t ret = op_func_->control(handle_, cmd, param);
  LogAlgApi("control", false, entry, CountApi("control", false));
  OpApiCallback(OP_CONTROL, 1).IgnoreError();
  if (ret != 0) {
    QVPIPE_LOG(WARN) << op_name_ << "of type: " << op_type_ << "Control failed, ret:" << ret;
    // The operator's own code is passed on in the status, and the flush step below is skipped.
    return RetStatus(
        ret, op_name_ + "of type:" + op_type_ + "Control failed, ret:" + std::to_string(ret));
  }
  // The flush follows only once the operator has accepted the command and a parameter was given.
  // It runs with mutex_ still held, and its own failure does not change the ok returned below.
  if (cmd == kOpControlFlushCacheOut && param != nullptr) {
    ProcessFlushCacheOutCtrl(param).IgnoreError();
  }
  return OkStatus();
}

}  // namespace qvpipe
