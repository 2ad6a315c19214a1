/*
 * Dispatches control codes and implements the built-in ones. QVAI_Control answers the handle-less
 * codes first, then finds the object and runs Control, holding the object's mutex unless
 * disable_lock_ is set. Control passes framework codes straight to QvaiCtrlProcess and hands the
 * others to the business op, which replies with options or with per-operator controls.
 * ProcessOpCtrl sends such a control to a node through the pipe, or back to QvaiCtrlProcess. The
 * version text and the flush hook are shared by all objects of the process.
 */
#include "qvai_ctrl.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "log/qvpipe_log.h"
#include "proto/qvpipe_pipelines.h"
#include "qvai.h"
#include "qvai_control.h"
#include "qvai_create.h"
#include "qvai_log.h"
#include "qvai_op_option.h"
#include "qvai_result.h"
#include "qvivs_sdk_debug_cmd.h"
#include "records/qvpipe_comm_version.h"
#include "sdk/qvpipe_control_param.h"
#include "util/flush_param.h"
#include "util/status_builder.h"

namespace qvai {
namespace {

// Codes that QVAI_Control answers before it looks up the handle, so they work with a null one.
// Each needs an entry in StaticHandlers too: without it QvaiStaticCtrlProcess returns 0 and does
// nothing.
const std::set<int>& HandleLessCodes() {
  static const std::set<int> codes = {QVAI_CTRL_SET_LOG_LEVEL, QVAI_CTRL_GET_MAX_CAMERA_CNT,
                                      QVAI_CTRL_GET_VERSION_STRING};
  return codes;
}

// Codes that bypass the business op in Control. QVAI_CTRL_REG_RESULT_CB has a framework handler
// but is not in this set, so the business op sees it first and it can come back through
// ProcessOpCtrl.
const std::set<int>& FrameworkCodes() {
  static const std::set<int> codes = {QVAI_CTRL_GET_ASYNC_DEPTH, QVAI_CTRL_SET_FLUSH,
                                      QVAI_CTRL_GET_GRAPH_CAMERA_CNT,
                                      QVAI_CTRL_SET_EXTRACT_FRAME_PARAM};
  return codes;
}

// Commands of a per-operator control that ProcessOpCtrl runs in this layer instead of sending them
// to the node named in the control.
const std::set<int>& OpLevelFrameworkCodes() {
  static const std::set<int> codes = {QVAI_CTRL_SET_FLUSH, QVAI_CTRL_SET_LOG_LEVEL,
                                      QVAI_CTRL_REG_RESULT_CB};
  return codes;
}

using StaticHandler = int (*)(void*);
using FrameworkHandler = qvpipe::Status (*)(QVAI&, const void*);

const std::unordered_map<int, StaticHandler>& StaticHandlers() {
  static const std::unordered_map<int, StaticHandler> handlers = {
      {QVAI_CTRL_SET_LOG_LEVEL, &QvaiCtrlSetLogLevel},
      {QVAI_CTRL_GET_MAX_CAMERA_CNT, &QvaiCtrlGetMaxCameraCnt},
      {QVAI_CTRL_GET_VERSION_STRING, &QvaiCtrlGetVersionString}};
  return handlers;
}

// The handlers share one signature with a const param; the two getters cast the const away and
// write their answer through it.
const std::unordered_map<int, FrameworkHandler>& FrameworkHandlers() {
  static const std::unordered_map<int, FrameworkHandler> handlers = {
      {QVAI_CTRL_GET_ASYNC_DEPTH, &QvaiCtrlGetAsyncDepth},
      {QVAI_CTRL_SET_FLUSH, &QvaiCtrlSetFlush},
      {QVAI_CTRL_GET_GRAPH_CAMERA_CNT, &QvaiCtrlGetGraphCameraCnt},
      {QVAI_CTRL_REG_RESULT_CB, &QvaiCtrlRegResultCb},
      {QVAI_CTRL_SET_EXTRACT_FRAME_PARAM, &QvaiCtrlSetExtractFrameParam}};
  return handlers;
}

qvpipe::Status NullParam(const char* what) {
  QVAI_LOG(ERROR) << what << ": null parameter";
  return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument,
                        std::string(what) + ": null parameter");
}

int NullParamInt(const char* what) { return StatusToInt(NullParam(what)); }

// Built once, on the first 0x801a that finds a version; kept for the process.
std::mutex g_version_mutex;
std::string g_version_cache;

// Null means the real pipe does the flush. It is atomic because a test may swap it while another
// thread is in FlushPipe.
std::atomic<FlushPipeFn> g_flush_pipe{nullptr};

qvpipe::Status FlushPipe(QVAI& object, qvpipe::FlushParam* flush) {
  const FlushPipeFn scripted = g_flush_pipe.load();
  return scripted != nullptr ? scripted(object, flush) : object.pipe->Control(3, flush);
}

}  // namespace

int QvaiCtrlSetLogLevel(void* param) {
  if (param == nullptr) return NullParamInt("QvaiCtrlSetLogLevel");
  const int32_t level = static_cast<const qvai_ctrl_log_level_tag*>(param)->level;
  qvpipe::SetLogLevel(level);
  std::string word = "loglevel";
  std::string value = std::to_string(level);
  // The debug entry takes writable char pointers, so both words live in local strings that last
  // until the call returns. Level 3 gives the two arguments "loglevel" and "3".
  char* argv[] = {&word[0], &value[0]};
  const int ret = QVIVS_SDK_DebugRt(2, argv);
  // A refusal by the SDK is logged and the result stays 0, as the pipe's own log level is already
  // set by then.
  if (ret != 0) QVAI_LOG(ERROR) << "SetLoglevel fail " << "ret: " << ret;
  return 0;
}

int QvaiCtrlGetMaxCameraCnt(void* param) {
  if (param == nullptr) return NullParamInt("QvaiCtrlGetMaxCameraCnt");
  auto* record = static_cast<qvai_ctrl_max_camera_cnt_tag*>(param);
  if (record->pipeline_file == nullptr || record->camera_count == nullptr) {
    return NullParamInt("QvaiCtrlGetMaxCameraCnt path or count");
  }
  qvpipe::PipelineConfig pipelines;
  const qvpipe::Status status = qvpipe::GetPipelines(record->pipeline_file, &pipelines);
  if (!status.ok()) {
    QVAI_LOG(ERROR) << status.ToString();
    return StatusToInt(status);
  }
  // Starting at 0 makes 0 the answer for a file without graphs. Graphs with counts 4, 16 and 8
  // give 16.
  int32_t most = 0;
  for (int i = 0; i < pipelines.graph_size(); ++i) {
    most = std::max(most, pipelines.graph(i).max_camera_count());
  }
  *record->camera_count = most;
  return 0;
}

int QvaiCtrlGetVersionString(void* param) {
  if (param == nullptr) return NullParamInt("QvaiCtrlGetVersionString");
  auto* record = static_cast<qvai_ctrl_version_string_tag*>(param);
  // Held while the text is built, so callers that arrive together wait and find the cache filled.
  // The module control functions run under this lock and must not ask for the version string
  // themselves.
  std::lock_guard<std::mutex> lock(g_version_mutex);
  if (g_version_cache.empty()) {
    std::set<const void*> asked;
    std::string built;
    for (const auto& solution : GetSolutionModules()) {
      for (const auto& module : solution.second) {
        const auto control = module.second.control;
        if (control == nullptr) continue;
        // Modules can share one control function; the set lets each function be asked once, so its
        // version is not listed twice.
        if (!asked.insert(reinterpret_cast<const void*>(control)).second) continue;
        qvpipe_comm_version_tag version{};
        version.size = sizeof(version);
        const int32_t ret = control(nullptr, QVPIPE_CMD_COMM_GET_VERSION, &version);
        if (ret != 0) {
          QVAI_LOG(WARN) << "pipeline:" << solution.first << "alg:" << module.first
                         << "Control(QVPIPE_CMD_COMM_GET_VERSION) error:" << ret;
        } else if (version.alg_version == nullptr) {
          QVAI_LOG(WARN) << "pipeline:" << solution.first << "alg:" << module.first
                         << "Control(QVPIPE_CMD_COMM_GET_VERSION) is none!";
        } else {
          // The break goes between entries, so versions "a" and "b" give two lines with no
          // trailing break.
          if (!built.empty()) built += "\n";
          built += version.alg_version;
        }
      }
    }
    // The cache stays empty on this path, so the next call asks the modules again.
    if (built.empty()) {
      QVAI_LOG(WARN) << "AlgVersionString is none!";
      return -1;
    }
    g_version_cache = built;
  }
  // The caller gets a pointer into the cache, not a copy. It stays valid because the string is not
  // changed once filled; rebuilding it would leave earlier callers with a dangling pointer.
  record->version = g_version_cache.c_str();
  return 0;
}

// param must point to a writable int32_t although the signature says const; the depth is stored
// there.
qvpipe::Status QvaiCtrlGetAsyncDepth(QVAI& object, const void* param) {
  if (param == nullptr) return NullParam("QvaiCtrlGetAsyncDepth");
  QVPIPE_RET_CHECK(object.pipe_graph_config);
  *static_cast<int32_t*>(const_cast<void*>(param)) = object.pipe_graph_config->async_depth();
  return qvpipe::OkStatus();
}

qvpipe::Status QvaiCtrlGetGraphCameraCnt(QVAI& object, const void* param) {
  if (param == nullptr) return NullParam("QvaiCtrlGetGraphCameraCnt");
  QVPIPE_RET_CHECK(object.pipe_graph_config);
  *static_cast<int32_t*>(const_cast<void*>(param)) = object.pipe_graph_config->max_camera_count();
  return qvpipe::OkStatus();
}

// Mode 1 drops the queued data alone. Mode 0 stops the operators, flushes the pipe twice with the
// queues cleared in between, starts the operators again and then erases the input camera.
qvpipe::Status QvaiCtrlSetFlush(QVAI& object, const void* param) {
  if (param == nullptr) return NullParam("QvaiCtrlSetFlush");
  const auto* record = static_cast<const qvai_ctrl_flush_tag*>(param);
  const int32_t camera = record->camera_id;
  qvpipe::Status status = ConfigExtractFrameInfo(object, camera, 1);
  if (!status.ok()) return status;
  if (record->mode == 1) {
    FlushData(object, camera).IgnoreError();
    return qvpipe::OkStatus();
  }
  // Any other mode is logged and answered with OK, so the caller sees no error for it.
  if (record->mode != 0) {
    QVAI_LOG(ERROR) << "param value\xA3\xBA " << record->mode << " is Invalid";
    return qvpipe::OkStatus();
  }
  qvpipe::FlushParam flush;
  flush.flush_flag = true;
  // For camera -1 the set stays empty, so the request names no single camera.
  if (camera != -1) flush.camera_ids.insert(camera);
  OpEnableAlgOp(object, camera, 0).IgnoreError();
  // The first pass does not wait for release: data and results still sit in the queues that are
  // cleared next. The pass that waits comes after that.
  flush.wait_release = false;
  status = FlushPipe(object, &flush);
  if (!status.ok()) {
    // The camera's operators were stopped above: they take frames again.
    OpEnableAlgOp(object, camera, 1).IgnoreError();
    return status;
  }
  FlushData(object, camera).IgnoreError();
  ClearQvaiResultQue(object, camera).IgnoreError();
  flush.wait_release = true;
  status = FlushPipe(object, &flush);
  // Done before the status is looked at, so a failed second pass does not leave the operators
  // stopped.
  OpEnableAlgOp(object, camera, 1).IgnoreError();
  if (!status.ok()) return status;
  return EraseInputCamera(object, camera);
}

void SetSetFlushPipeForTest(FlushPipeFn fn) { g_flush_pipe.store(fn); }

qvpipe::Status QvaiCtrlRegResultCb(QVAI& object, const void* param) {
  if (param == nullptr) return NullParam("QvaiCtrlRegResultCb");
  return object.pipe->RegPostProcessCb(*static_cast<const qvpipe::PostProcessCbMap*>(param));
}

// Stores a frame extraction setting per camera and operator type, replacing an earlier one for the
// same pair. op_type may be null.
qvpipe::Status QvaiCtrlSetExtractFrameParam(QVAI& object, const void* param) {
  QVPIPE_RET_CHECK(param);
  const auto* record = static_cast<const qvai_extract_frame_param_tag*>(param);
  const std::string type = record->op_type != nullptr ? record->op_type : "";
  qvpipe::ExtractFrameConfig config;
  config.set_enable(record->enable != 0);
  config.set_in_cnt(record->in_cnt);
  config.set_out_cnt(record->out_cnt);
  std::set<int32_t> cameras;
  if (record->camera_id != -1) {
    cameras.insert(record->camera_id);
  } else {
    // Camera -1 stands for the cameras known at this moment. With cameras 0 and 2 in the set, two
    // entries are written; a camera that joins later is not covered, and an empty set stores
    // nothing.
    cameras = object.input_camera_set;
  }
  for (int32_t camera : cameras) {
    object.extract_frame_table[camera].op_type_configs[type] = config;
    QVAI_LOG(INFO) << "Config extract frame param success, " << "camera_id:" << record->camera_id
                   << "op_type:" << (record->op_type != nullptr ? record->op_type : "nullptr")
                   << "enable:" << config.enable() << "in_cnt:" << config.in_cnt()
                   << "out_cnt:" << config.out_cnt();
  }
  return qvpipe::OkStatus();
}

// Framework handlers are tried first, then the static ones, whose non-zero results all become
// kUnknown. A code found in neither table gives OK.
qvpipe::Status QvaiCtrlProcess(QVAI& object, int code, const void* param) {
  auto framework = FrameworkHandlers().find(code);
  if (framework != FrameworkHandlers().end()) return framework->second(object, param);
  auto handle_less = StaticHandlers().find(code);
  if (handle_less != StaticHandlers().end()) {
    if (handle_less->second(const_cast<void*>(param)) != 0) {
      return qvpipe::Status(qvpipe::StatusCode::kUnknown, " Qvai Ctrl Proc Fail");
    }
  }
  return qvpipe::OkStatus();
}

int QvaiStaticCtrlProcess(int code, void* param) {
  auto found = StaticHandlers().find(code);
  return found == StaticHandlers().end() ? 0 : found->second(param);
}

qvpipe::Status ProcessOpCtrl(QVAI& object, const BusinessOpOption::OpCtrl& control) {
  if (OpLevelFrameworkCodes().count(control.cmd) != 0) {
    return QvaiCtrlProcess(object, control.cmd, control.op_param.get());
  }
  qvpipe::NodeCtrlParam request;
  request.node_name = control.op_name;
  request.cmd = control.cmd;
  // A borrowed pointer: control owns the parameter and has to outlive the pipe call.
  request.param = control.op_param.get();
  QVAI_LOG(INFO) << "Config_control.op_name:" << control.op_name << "cmd:" << control.cmd;
  return object.pipe->Control(10, &request);
}

// Offers the code to DistributeCtrlV2 first and falls back to DistributeCtrl when that leaves
// use_options false. An error at any step returns at once, so PostControl runs after full success.
qvpipe::Status Control(QVAI& object, int code, const void* param) {
  if (FrameworkCodes().count(code) != 0) return QvaiCtrlProcess(object, code, param);
  std::vector<BusinessOpOption> options;
  bool use_options = false;
  std::vector<BusinessOpOption::OpCtrl> controls;
  std::set<std::string> detach_ops;
  qvpipe::Status status = object.business_op->DistributeCtrlV2(code, param, options, use_options);
  if (!status.ok()) return status;
  object.pre_destroyed_cameras.clear();
  if (use_options) {
    status = ProcessOpOption(object, options);
    if (!status.ok()) return status;
    // PostControl takes plain controls, so those contained in the options are collected for it.
    for (const BusinessOpOption& option : options) {
      if (option.type == BusinessOpOption::kOpCtrl) controls.push_back(option.op_ctrl);
    }
  } else {
    status = object.business_op->DistributeCtrl(code, param, controls);
    if (!status.ok()) return status;
    int32_t detach_camera = -1;
    // Detaches are put off and done in one call after the other controls. For detach A, set B,
    // detach C, B runs first and then A and C are detached together.
    for (const BusinessOpOption::OpCtrl& control : controls) {
      if (control.cmd == QVAI_CTRL_DETACH_CAMERA) {
        if (control.op_param != nullptr) {
          detach_camera = *static_cast<const int32_t*>(control.op_param.get());
        } else if (param != nullptr) {
          // Without a parameter of its own, the detach takes the camera from the caller's param,
          // which must then be a qvai_ctrl_camera_tag. If neither is given the camera stays -1.
          detach_camera = static_cast<const qvai_ctrl_camera_tag*>(param)->camera_id;
        }
        detach_ops.insert(control.op_name);
        continue;
      }
      status = ProcessOpCtrl(object, control);
      if (!status.ok()) return status;
    }
    if (!detach_ops.empty()) {
      status = DetachOpAndCamera(object, detach_ops, detach_camera);
      if (!status.ok()) return status;
    }
  }
  return object.business_op->PostControl(controls, code, param);
}

}  // namespace qvai

extern "C" {

int QVAI_Control(qvai_interface_tag* handle, int code, void* param) {
  if (qvai::HandleLessCodes().count(code) != 0) return qvai::QvaiStaticCtrlProcess(code, param);
  qvai::QVAI* object = qvai::QvaiOfTable(handle);
  if (object == nullptr) return qvai::kNullTableResult;
  // Declared before the lock, so the guard also spans the wait for the mutex and ends after the
  // mutex is released.
  qvai::ApiRunningGuard running(*object);
  qvpipe::Status status;
  // With disable_lock_ set, calls on one object are not serialised here.
  if (object->disable_lock_ == 0) {
    std::lock_guard<std::mutex> lock(object->mutex);
    status = qvai::Control(*object, code, param);
  } else {
    status = qvai::Control(*object, code, param);
  }
  if (!status.ok()) {
    QVAI_LOG(WARN) << status.ToString();
    return qvai::StatusToInt(status);
  }
  return 0;
}
}
