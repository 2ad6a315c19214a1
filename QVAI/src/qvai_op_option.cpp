/*
 * Carries out the options that the business layer hands over: activations, which create, destroy,
 * recreate or bypass an operator, and controls sent to operators. ProcessOpOption handles them one
 * after another, while ParallelProcessOpOption spreads two or more activations over threads. The
 * business hooks called along the way return further options, which go back into ProcessOpOption,
 * so the walk is recursive and ends once the hooks return nothing more. Camera detaches are
 * gathered during a walk and done last, after the list hooks. Before an operator is destroyed its
 * camera is drained, once per camera, as recorded in the object's pre_destroyed_cameras.
 */
#include "qvai_op_option.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <utility>

#include "qvai_control.h"
#include "qvai_create.h"
#include "qvai_ctrl.h"
#include "qvai_debug.h"
#include "qvai_log.h"
#include "qvai_result.h"
#include "records/qvpipe_comm_flush.h"
#include "sdk/qvpipe_control_param.h"
#include "util/flush_param.h"

namespace qvai {
namespace {

using OpActive = BusinessOpOption::OpActive;
using OpCtrl = BusinessOpOption::OpCtrl;

// Node commands of an operator node.
constexpr int32_t kNodeCameraOff = qvpipe::CMD_PIPE_CTRL_OP_UNENABLE_CAMERA;
constexpr int32_t kNodeCameraOn = qvpipe::CMD_PIPE_CTRL_OP_ENABLE_CAMERA;
constexpr int32_t kNodeBypass = qvpipe::CMD_PIPE_CTRL_OP_BYPASS;

// Locks `hooks` when given.
std::unique_lock<std::mutex> HookLock(std::mutex* hooks) {
  // Without a mutex the returned lock owns nothing, so callers can use the same scoped object on
  // the serial and the parallel path.
  return hooks != nullptr ? std::unique_lock<std::mutex>(*hooks) : std::unique_lock<std::mutex>();
}

// Queries the pipe afresh on each call, so nodes created or destroyed since the last one are seen.
// A missing pipe_info or a failed query counts as "does not exist".
bool NodeExists(QVAI& object, const std::string& name) {
  std::vector<std::string> ops;
  if (object.pipe_info == nullptr || object.pipe_info->GetOpList(&ops) != 0) return false;
  return std::find(ops.begin(), ops.end(), name) != ops.end();
}

// Differs from OperatorCommand only in the pipe control code, 11 here and 10 there. Several
// callers pass the address of a local as param, so the pointer is good only until the call
// returns.
qvpipe::Status NodeCommand(QVAI& object, const std::string& name, int32_t cmd, void* param) {
  qvpipe::NodeCtrlParam request{name, cmd, param};
  return object.pipe->Control(11, &request);
}

qvpipe::Status OperatorCommand(QVAI& object, const std::string& name, int32_t cmd, void* param) {
  qvpipe::NodeCtrlParam request{name, cmd, param};
  return object.pipe->Control(10, &request);
}

qvpipe::Status FlushPipe(QVAI& object, int32_t camera_id, bool wait) {
  qvpipe::FlushParam flush;
  flush.flush_flag = true;
  // For camera -1 the set stays empty; elsewhere in these functions -1 stands for all cameras.
  if (camera_id != -1) flush.camera_ids.insert(camera_id);
  flush.wait_release = wait;
  return object.pipe->Control(3, &flush);
}

qvpipe_comm_flush_s FlushRecord(int32_t camera_id) {
  qvpipe_comm_flush_s record{};
  record.size = sizeof(record);
  record.camera_id = camera_id;
  record.flag = 2;
  return record;
}

qvpipe::Status InvalidAction(int32_t action) {
  QVAI_LOG(ERROR) << "Invalid cmd:" << action;
  return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument,
                        "Invalid cmd: " + std::to_string(action));
}

// Sorts a finished activation into the lists for the two list hooks. A recreate goes into both,
// since one operator ended and another began; a bypass goes into neither.
qvpipe::Status FillOpActiveList(const OpActive& active, std::vector<OpActive>& created,
                                std::vector<OpActive>& destroyed) {
  switch (active.action) {
    case BusinessOpOption::kCreate:
      created.push_back(active);
      return qvpipe::OkStatus();
    case BusinessOpOption::kDestroy:
      destroyed.push_back(active);
      return qvpipe::OkStatus();
    case BusinessOpOption::kRecreate:
      created.push_back(active);
      destroyed.push_back(active);
      return qvpipe::OkStatus();
    case BusinessOpOption::kBypass:
      return qvpipe::OkStatus();
    default:
      return InvalidAction(active.action);
  }
}

// The options the hook fills in are executed at once, before the caller moves on to the next
// activation.
qvpipe::Status PostDestroyStep(QVAI& object, OpActive& active) {
  std::vector<BusinessOpOption> options;
  qvpipe::Status status = object.business_op->PostDestroy(active, options);
  if (!status.ok()) return status;
  return ProcessOpOption(object, options);
}

qvpipe::Status PostDestroyListStep(QVAI& object, const std::vector<OpActive>& actives) {
  // Returning before the hook also ends the recursion: ProcessOpOption with no options leaves its
  // lists empty and comes through here without calling the business layer again.
  if (actives.empty()) return qvpipe::OkStatus();
  std::vector<BusinessOpOption> options;
  qvpipe::Status status = object.business_op->PostDestroyList(actives, options);
  if (!status.ok()) return status;
  return ProcessOpOption(object, options);
}

qvpipe::Status PostCreate(QVAI& object, OpActive& active) {
  // The handle can be looked up only now that the pipe has created the node. A null handle is
  // logged and the hooks still run, so they have to expect one.
  active.op_hndl = object.pipe->GetNodeHandle(active.op_name);
  if (active.op_hndl == nullptr) {
    QVAI_LOG(WARN) << "op_name:" << active.op_name << "  op hndl is nullptr please focus on!";
  }
  std::vector<BusinessOpOption> options;
  bool use_options = false;
  qvpipe::Status status = object.business_op->PostCreateV2(active, options, use_options);
  if (!status.ok()) return status;
  // PostCreateV2 decides through use_options which route applies. If it leaves the flag false, its
  // options are ignored and PostCreate supplies controls, which go straight to the operators and
  // stop at the first failure.
  if (use_options) {
    status = ProcessOpOption(object, options);
    if (!status.ok()) return status;
  } else {
    std::vector<OpCtrl> controls;
    status = object.business_op->PostCreate(active, controls);
    if (!status.ok()) return status;
    for (const OpCtrl& control : controls) {
      QVAI_LOG(INFO) << "ctrl.op_name:" << control.op_name << "cmd:" << control.cmd;
      status = OperatorCommand(object, control.op_name, control.cmd, control.op_param.get());
      if (!status.ok()) return status;
    }
  }
  if (NodeExists(object, active.op_name)) DebugCmdRegFunc(object, active.op_name).IgnoreError();
  return qvpipe::OkStatus();
}

// What a pipe call of an activation gives; the hooks' parts run under the
// lock.
qvpipe::Status DestroyPart(QVAI& object, OpActive& active, std::mutex* hooks) {
  {
    // The inner scope gives the mutex back before PreDestroy and the pipe's destroy, so those can
    // overlap with other tasks. It must also be released before the second HookLock below, because
    // a std::mutex locked twice by one thread deadlocks.
    auto lock = HookLock(hooks);
    PreOpActiveDestroy(object, active.camera_id).IgnoreError();
  }
  PreDestroy(object, active.op_name).IgnoreError();
  qvpipe::NodeCtrlParam destroy{active.op_name, 0, nullptr};
  qvpipe::Status status = object.pipe->Control(7, &destroy);
  if (!status.ok()) return status;
  auto lock = HookLock(hooks);
  return PostDestroyStep(object, active);
}

// Operator command 34: the operator hands back its cached special outputs.
constexpr int32_t kOpFlushCacheOut = qvpipe::kOpControlFlushCacheOut;

// The camera and count of the frame record that command 34's record points
// to.
bool CacheOutFrame(const void* param, int32_t* camera_id, uint32_t* count) {
  // On false the outputs are left untouched, so the caller keeps its own starting values.
  if (param == nullptr) return false;
  const void* frame = static_cast<const qvpipe::FlushCacheOutParam*>(param)->frame;
  if (frame == nullptr) return false;
  // The record is read as 32-bit words, camera at byte offset 4 and count at byte offset 16. A
  // change to the record's layout has to be matched here.
  const auto* words = static_cast<const int32_t*>(frame);
  *camera_id = words[1];
  *count = static_cast<uint32_t>(words[4]);
  return true;
}

// Special outputs of one operator: for a single frame its camera bypasses
// the operators and the operator stops taking it while the cache is
// emitted, until the camera's inputs and outputs are level again.
qvpipe::Status FlushCacheOut(QVAI& object, const OpCtrl& control) {
  // An operator that is not in the pipe has nothing to flush, so this counts as success.
  if (object.pipe->GetNodeHandle(control.op_name) == nullptr) return qvpipe::OkStatus();
  int32_t camera = -1;
  uint32_t count = 0;
  const bool framed = CacheOutFrame(control.op_param.get(), &camera, &count);
  // A count of 0 or 1 takes the guarded path. A count of 3, or a record that cannot be read, sends
  // the command alone and returns without waiting.
  const bool single = framed && count <= 1;
  if (single) {
    SetOpEnableBypass(object, camera, 1).IgnoreError();
    QVAI_LOG(INFO) << "unenable ctrl op_name:" << control.op_name << "cmd:" << kNodeCameraOff;
    int32_t id = camera;
    NodeCommand(object, control.op_name, kNodeCameraOff, &id).IgnoreError();
  }
  QVAI_LOG(INFO) << "sp_cache_out ctrl.op_name:" << control.op_name << "cmd:" << kOpFlushCacheOut;
  OperatorCommand(object, control.op_name, kOpFlushCacheOut, control.op_param.get()).IgnoreError();
  if (!single) return qvpipe::OkStatus();
  qvpipe::WaitInOutParam wait;
  wait.camera_id = camera;
  qvpipe::Status status = object.pipe->Control(14, &wait);
  if (!status.ok()) return status;
  QVAI_LOG(INFO) << "enable ctrl op_name:" << control.op_name << "cmd:" << kNodeCameraOn;
  int32_t id = camera;
  // Undone in reverse order: the operator takes the camera again first, and only then is the
  // bypass lifted.
  NodeCommand(object, control.op_name, kNodeCameraOn, &id).IgnoreError();
  SetOpEnableBypass(object, camera, 0).IgnoreError();
  return qvpipe::OkStatus();
}

}  // namespace

// Runs one activation: pipe calls first, then the hooks under the mutex when one is given. It
// writes to the activation, since PostCreate stores the new handle in it, so callers that keep a
// copy should take it afterwards.
qvpipe::Status ProcessOpActive(QVAI& object, OpActive& active, std::mutex* hooks) {
  // The request only borrows the parameter through get(), so the activation has to outlive the
  // create call.
  qvpipe::NodeCtrlParam create{active.op_name, 0, active.param.get()};
  std::set<int32_t> cameras{active.camera_id};
  qvpipe::Status status;
  switch (active.action) {
    case BusinessOpOption::kCreate: {
      QVAI_LOG(INFO) << "active.op_name:" << active.op_name;
      status = object.pipe->Control(6, &create);
      if (!status.ok()) return status;
      status = object.pipe->Control(1, &cameras);
      if (!status.ok()) return status;
      // Taken only after both pipe calls, so creations in different tasks can overlap while their
      // hooks run one at a time.
      auto lock = HookLock(hooks);
      return PostCreate(object, active);
    }
    case BusinessOpOption::kDestroy:
      return DestroyPart(object, active, hooks);
    case BusinessOpOption::kRecreate: {
      // If the destroy half fails, nothing is created, so a new operator is not set up under a
      // name whose old one is still being taken down.
      status = DestroyPart(object, active, hooks);
      if (!status.ok()) return status;
      status = object.pipe->Control(6, &create);
      if (!status.ok()) return status;
      auto lock = HookLock(hooks);
      return PostCreate(object, active);
    }
    case BusinessOpOption::kBypass: {
      qvpipe::NodeCtrlParam bypass{active.op_name, 0, nullptr};
      status = object.pipe->Control(12, &bypass);
      if (!status.ok()) return status;
      return object.pipe->Control(1, &cameras);
    }
    default:
      return InvalidAction(active.action);
  }
}

// Works through the options in order, then calls the destroy list hook, the create list hook and
// finally the detach. The outcome of an ordinary control is written back into its ret and done
// fields, so the caller's vector is changed.
qvpipe::Status ProcessOpOption(QVAI& object, std::vector<BusinessOpOption>& options) {
  std::vector<OpActive> created;
  std::vector<OpActive> destroyed;
  std::set<std::string> detach_ops;
  int32_t detach_camera = -1;
  for (BusinessOpOption& option : options) {
    if (option.type == BusinessOpOption::kOpActive) {
      // No mutex is passed. This walk can be running inside a hook of a parallel task that already
      // holds it, and locking it a second time would deadlock.
      qvpipe::Status status = ProcessOpActive(object, option.op_active);
      if (!status.ok()) return status;
      // Copied after ProcessOpActive, so the list hooks see the handle that PostCreate stored.
      status = FillOpActiveList(option.op_active, created, destroyed);
      if (!status.ok()) return status;
      continue;
    }
    if (option.type != BusinessOpOption::kOpCtrl) continue;
    OpCtrl& control = option.op_ctrl;
    // Detaches wait until the walk is over. The operator names collect in a set but only one
    // camera is kept, the last one given by a non-null parameter, and it applies to all the names.
    if (control.cmd == QVAI_CTRL_DETACH_CAMERA) {
      if (control.op_param != nullptr) {
        detach_camera = *static_cast<const int32_t*>(control.op_param.get());
      }
      detach_ops.insert(control.op_name);
      continue;
    }
    // These commands go to QvaiCtrlProcess and not to an operator. Their result is ignored, and
    // ret and done are not set here.
    if (control.cmd == QVAI_CTRL_GET_ASYNC_DEPTH || control.cmd == QVAI_CTRL_SET_FLUSH ||
        control.cmd == QVAI_CTRL_GET_GRAPH_CAMERA_CNT ||
        control.cmd == QVAI_CTRL_SET_EXTRACT_FRAME_PARAM) {
      QvaiCtrlProcess(object, control.cmd, control.op_param.get()).IgnoreError();
      continue;
    }
    if (control.cmd == kOpFlushCacheOut) {
      qvpipe::Status flushed = FlushCacheOut(object, control);
      if (!flushed.ok()) return flushed;
      continue;
    }
    const qvpipe::Status status = ProcessOpCtrl(object, control);
    if (status.ok()) {
      control.ret = 0;
      control.done = true;
      continue;
    }
    // op_is_cont_ctrl chooses what a failed control does: 0 ends the walk with the error, 1
    // records it and goes on, 2 records it and skips the remaining options. Other values are
    // rejected, but only when the control has failed.
    if (control.op_is_cont_ctrl == 0) return status;
    if (control.op_is_cont_ctrl != 1 && control.op_is_cont_ctrl != 2) {
      return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument,
                            "the value op_ctrl_op_is_cont_ctrl of ctrl is invalid");
    }
    control.ret = StatusToInt(status);
    control.done = status.ret() != 0;
    // Leaves only the loop. With options A, B, C and B failing under 2, C is skipped, yet the list
    // hooks for A and any gathered detach still run and the failure itself is not returned.
    if (control.op_is_cont_ctrl == 2) break;
  }
  // Destroyed goes before created, so for a recreated operator the business layer hears of the end
  // of the old one first.
  qvpipe::Status status = PostDestroyListStep(object, destroyed);
  if (!status.ok()) return status;
  status = PostCreateListStep(object, created);
  if (!status.ok()) return status;
  if (!detach_ops.empty()) return DetachOpAndCamera(object, detach_ops, detach_camera);
  return qvpipe::OkStatus();
}

// A failure reported by a task takes precedence over the time-out, because it names the actual
// cause.
qvpipe::Status ParallelActiveRun::Outcome() const {
  if (!first_failure.ok()) return first_failure;
  if (run != 0) {
    return qvpipe::Status(qvpipe::StatusCode::kDeadlineExceeded,
                          "Parraller Task run timeout please check!!");
  }
  return qvpipe::OkStatus();
}

// Starts one task per activation and waits up to limit. The object must already be owned by a
// shared_ptr, since shared_from_this is called on it.
ParallelActiveRun RunActivesInParallel(QVAI& object, const std::vector<OpActive>& actives,
                                       std::chrono::milliseconds limit) {
  // What the tasks share; it outlives a timed-out wait, since the tasks
  // still running hold it.
  struct Shared {
    // Everything of an activation but the pipe's calls runs under it.
    std::mutex hooks;
    // Atomic because failing tasks store to it without a lock; the status next to it is not a
    // single word and needs failure_mutex.
    std::atomic<int32_t> ret{0};
    std::mutex failure_mutex;
    qvpipe::Status first_failure;
  };
  auto shared = std::make_shared<Shared>();
  std::vector<ThreadPool::Task> tasks;
  // A task may outlive this call (time-out): it owns the object's share and
  // its own copy of the activation.
  const std::shared_ptr<QVAI> owner = object.shared_from_this();
  for (const OpActive& each : actives) {
    // What the hooks write into the activation, such as the handle, lands in this copy and not in
    // the caller's list.
    auto active = std::make_shared<OpActive>(each);
    tasks.push_back([owner, active, shared](std::string& name) {
      name = active->op_name;
      const qvpipe::Status done = ProcessOpActive(*owner, *active, &shared->hooks);
      if (done.ok()) return;
      QVAI_LOG(ERROR) << done.ToString();
      shared->ret.store(-1);
      std::lock_guard<std::mutex> lock(shared->failure_mutex);
      // Keeps the failure that got here first in time, which need not be the first in the list.
      if (shared->first_failure.ok()) shared->first_failure = done;
    });
  }
  ParallelActiveRun result;
  result.run = ParallelTaskRun(tasks, limit);
  result.ret = shared->ret.load();
  // Needed even after the wait: following a time-out, tasks may still be running and writing
  // first_failure.
  std::lock_guard<std::mutex> lock(shared->failure_mutex);
  result.first_failure = shared->first_failure;
  return result;
}

// Splits the options by kind, so all activations run before any control, whatever their order in
// the vector: control A, create B, create C runs B and C, then A. It works on copies, so no result
// is written back to the caller's options.
qvpipe::Status ParallelProcessOpOption(QVAI& object, std::vector<BusinessOpOption>& options) {
  std::vector<OpActive> actives;
  std::vector<OpCtrl> controls;
  for (const BusinessOpOption& option : options) {
    if (option.type == BusinessOpOption::kOpActive) actives.push_back(option.op_active);
    if (option.type == BusinessOpOption::kOpCtrl) controls.push_back(option.op_ctrl);
  }
  std::vector<OpActive> created;
  std::vector<OpActive> destroyed;
  qvpipe::Status status;
  // A single activation gains nothing from a thread, so it runs on the calling one, without a
  // mutex.
  if (actives.size() >= 2) {
    const ParallelActiveRun run = RunActivesInParallel(object, actives, kParallelCreateLimit);
    if (run.run != 0) {
      QVAI_LOG(ERROR) << "Parraller Create Alg Op error: "
                      << "thread ret:" << run.run << " Create Alg Op ret: " << run.ret;
    }
    // The whole batch goes to the list hook here. The created and destroyed lists stay empty on
    // this path, which makes the two list steps further down return at once.
    status = PostCreateListStep(object, actives);
    if (!status.ok()) return status;
    QVAI_LOG(INFO) << "ParallelProcessOpOption done!";
    // Failed activations stop neither the others nor the controls; the walk
    // ends with the first of them.
    status = run.Outcome();
  } else {
    for (OpActive& active : actives) {
      qvpipe::Status one = ProcessOpActive(object, active);
      if (!one.ok()) return one;
      one = FillOpActiveList(active, created, destroyed);
      if (!one.ok()) return one;
    }
  }
  std::set<std::string> detach_ops;
  int32_t detach_camera = -1;
  for (const OpCtrl& control : controls) {
    if (control.cmd == QVAI_CTRL_DETACH_CAMERA) {
      if (control.op_param != nullptr) {
        detach_camera = *static_cast<const int32_t*>(control.op_param.get());
      }
      detach_ops.insert(control.op_name);
      continue;
    }
    // A failed control ends the walk here; op_is_cont_ctrl is not consulted as it is in
    // ProcessOpOption.
    const qvpipe::Status sent = ProcessOpCtrl(object, control);
    if (!sent.ok()) return sent;
  }
  qvpipe::Status step = PostDestroyListStep(object, destroyed);
  if (!step.ok()) return step;
  step = PostCreateListStep(object, created);
  if (!step.ok()) return step;
  if (!detach_ops.empty()) {
    step = DetachOpAndCamera(object, detach_ops, detach_camera);
    if (!step.ok()) return step;
  }
  // Still OK after the serial path; after the parallel one it carries the first failure or the
  // time-out, held back until the controls and detaches were done.
  return status;
}

qvpipe::Status PostCreateListStep(QVAI& object, const std::vector<OpActive>& actives) {
  if (actives.empty()) return qvpipe::OkStatus();
  std::vector<BusinessOpOption> options;
  qvpipe::Status status = object.business_op->PostCreateList(actives, options);
  if (!status.ok()) return status;
  return ProcessOpOption(object, options);
}

// For -1 this is the pipe's own list. For a real camera it is that camera's operators followed by
// those registered under -1: camera 3 with A and B, and -1 with C, gives A, B, C. Duplicates are
// kept, and a missing source gives an empty list.
std::vector<std::string> OperatorsOfCamera(QVAI& object, int32_t camera_id) {
  std::vector<std::string> ops;
  if (camera_id == -1) {
    if (object.pipe_info != nullptr) object.pipe_info->GetOpList(&ops);
    return ops;
  }
  if (object.business_utils == nullptr) return ops;
  ops = object.business_utils->GetAllOpNameByCameraId(camera_id);
  std::vector<std::string> all = object.business_utils->GetAllOpNameByCameraId(-1);
  ops.insert(ops.end(), all.begin(), all.end());
  return ops;
}

qvpipe::Status OpEnableAlgOp(QVAI& object, int32_t camera_id, int32_t enable) {
  const int32_t cmd = enable != 0 ? kNodeCameraOn : kNodeCameraOff;
  for (const std::string& op : OperatorsOfCamera(object, camera_id)) {
    // The names may come from the business layer's mapping, which can list operators the pipe does
    // not currently have.
    if (!NodeExists(object, op)) continue;
    QVAI_LOG(INFO) << "ctrl.op_name:" << op << "cmd:" << cmd;
    // The command takes a non-const pointer, so each operator gets a fresh copy and cannot alter
    // the id for the next.
    int32_t camera = camera_id;
    NodeCommand(object, op, cmd, &camera).IgnoreError();
  }
  return qvpipe::OkStatus();
}

// Sends the bypass switch to each operator of the camera without checking that its node exists.
// Failures are dropped, so the result is OK in every case.
qvpipe::Status SetOpEnableBypass(QVAI& object, int32_t camera_id, int32_t enable) {
  for (const std::string& op : OperatorsOfCamera(object, camera_id)) {
    QVAI_LOG(INFO) << "set enable/unenable bypass ctrl op_name:" << op << "cmd:" << kNodeBypass
                   << " camera_id:" << camera_id;
    qvpipe::BypassCameraParam record;
    record.enable = enable != 0;
    record.camera_id = camera_id;
    NodeCommand(object, op, kNodeBypass, &record).IgnoreError();
  }
  return qvpipe::OkStatus();
}

// Flushes the operators one by one and ignores their failures; only the closing call to the
// business layer decides the returned status.
qvpipe::Status FlushData(QVAI& object, int32_t camera_id) {
  for (const std::string& op : OperatorsOfCamera(object, camera_id)) {
    if (!NodeExists(object, op)) continue;
    QVAI_LOG(INFO) << "ctrl.op_name:" << op << "cmd:" << QVPIPE_CMD_COMM_FLUSH;
    qvpipe_comm_flush_s record = FlushRecord(camera_id);
    OperatorCommand(object, op, QVPIPE_CMD_COMM_FLUSH, &record).IgnoreError();
  }
  int32_t camera = camera_id;
  return object.business_op->GetBusinessInfo(5, &camera);
}

// Drains a camera before its operators go: stop the input, flush, clear pending results, flush
// again with waiting, then let the operators take the camera again. The list of handled cameras
// has no lock of its own, so parallel tasks must hold the hooks mutex here.
qvpipe::Status PreOpActiveDestroy(QVAI& object, int32_t camera_id) {
  std::vector<int32_t>& done = object.pre_destroyed_cameras;
  if (std::find(done.begin(), done.end(), camera_id) != done.end()) return qvpipe::OkStatus();
  // Entered before the work starts, so later calls for the camera return OK at once. Destroying A
  // and B, both on camera 3, drains it only for A.
  done.push_back(camera_id);
  // Taken once, so that the operators switched on at the end are the same ones that were switched
  // off at the start.
  const std::vector<std::string> ops = OperatorsOfCamera(object, camera_id);
  for (const std::string& op : ops) {
    if (!NodeExists(object, op)) continue;
    QVAI_LOG(INFO) << "unenable ctrl op_name:" << op << "cmd:" << kNodeCameraOff;
    int32_t camera = camera_id;
    NodeCommand(object, op, kNodeCameraOff, &camera).IgnoreError();
  }
  // This flush does not wait. The waiting one follows only after the operators have been flushed
  // and the camera's queued results cleared.
  qvpipe::Status status = FlushPipe(object, camera_id, false);
  if (!status.ok()) return status;
  for (const std::string& op : ops) {
    if (!NodeExists(object, op)) continue;
    QVAI_LOG(INFO) << "flush ctrl op_name:" << op << "cmd:" << QVPIPE_CMD_COMM_FLUSH;
    qvpipe_comm_flush_s record = FlushRecord(camera_id);
    OperatorCommand(object, op, QVPIPE_CMD_COMM_FLUSH, &record).IgnoreError();
  }
  // These two steps apply to one specific camera and are left out for -1.
  if (camera_id != -1) {
    int32_t camera = camera_id;
    status = object.business_op->GetBusinessInfo(5, &camera);
    if (!status.ok()) return status;
    ClearQvaiResultQue(object, camera_id).IgnoreError();
  }
  status = FlushPipe(object, camera_id, true);
  if (!status.ok()) return status;
  for (const std::string& op : ops) {
    QVAI_LOG(INFO) << "enable ctrl op_name:" << op << "cmd:" << kNodeCameraOn;
    int32_t camera = camera_id;
    NodeCommand(object, op, kNodeCameraOn, &camera).IgnoreError();
  }
  return qvpipe::OkStatus();
}

qvpipe::Status DetachOpAndCamera(QVAI& object, const std::set<std::string>& op_names,
                                 int32_t camera_id) {
  // Has to come before EraseInputCamera: ConfigExtractFrameInfo looks the camera up in
  // input_camera_set and does nothing if it is absent, so the reverse order would leave its
  // extract entry behind.
  qvpipe::Status status = ConfigExtractFrameInfo(object, camera_id, 0);
  if (!status.ok()) return status;
  status = EraseInputCamera(object, camera_id);
  if (!status.ok()) return status;
  // Without operator names the work ends here, with only the camera's extract entry and input
  // registration removed.
  if (op_names.empty()) return qvpipe::OkStatus();
  if (camera_id == -1) {
    QVAI_LOG(ERROR)
        << "DEATACH INVALID CAMERA ID ,please check if op_ctrl.op_param = correct camera_id?";
  }
  PreOpActiveDestroy(object, camera_id).IgnoreError();
  // Repeated here because PreOpActiveDestroy returns at once for a camera already drained, and its
  // status is ignored.
  status = FlushPipe(object, camera_id, true);
  if (!status.ok()) return status;
  std::vector<OpActive> destroyed;
  for (const std::string& name : op_names) {
    OpActive active;
    active.op_name = name;
    active.camera_id = camera_id;
    active.action = BusinessOpOption::kDestroy;
    // An operator that is already gone skips the pipe call, but its destroy hooks still run and it
    // still appears in the list.
    if (NodeExists(object, name)) {
      PreDestroy(object, name).IgnoreError();
      qvpipe::NodeCtrlParam destroy{name, 0, nullptr};
      status = object.pipe->Control(7, &destroy);
      if (!status.ok()) return status;
    }
    destroyed.push_back(active);
    // The hook gets the element inside the vector, so what it changes there is still visible to
    // the list hook after the loop.
    status = PostDestroyStep(object, destroyed.back());
    if (!status.ok()) return status;
  }
  status = PostDestroyListStep(object, destroyed);
  if (!status.ok()) return status;
  std::set<int32_t> cameras{camera_id};
  // The pipe and qvpipe_util are told about the camera only after all its named operators and the
  // list hook have succeeded; an earlier failure returns before either call.
  status = object.pipe->Control(2, &cameras);
  if (!status.ok()) return status;
  if (object.qvpipe_util != nullptr) {
    const qvpipe::Status freed = object.qvpipe_util->DetachCameraId(camera_id);
    if (!freed.ok()) return freed;
  }
  return qvpipe::OkStatus();
}

// Action 0 deletes a camera's extract entry and 1 resets its frame ordinal; other values only log
// a warning, and the result is OK throughout. With inputs {1, 2} and entries for 2 and 7, camera
// -1 and action 0 delete the entry of 2; 7 stays, as it is not an input camera.
qvpipe::Status ConfigExtractFrameInfo(QVAI& object, int32_t camera_id, int32_t action) {
  std::set<int32_t> cameras;
  if (camera_id == -1) {
    cameras = object.input_camera_set;
  } else if (object.input_camera_set.count(camera_id) != 0) {
    cameras.insert(camera_id);
  } else {
    QVAI_LOG(INFO) << "config extract frame camer_id: " << camera_id << " not exist!";
    return qvpipe::OkStatus();
  }
  for (int32_t camera : cameras) {
    auto found = object.extract_frame_table.find(camera);
    if (found == object.extract_frame_table.end()) continue;
    if (action == 0) {
      QVAI_LOG(INFO) << "Del extract frame info success, conf_action:" << 0
                     << "camera_id:" << camera;
      // The loop walks a separate set of ids, so erasing from the table does not disturb it.
      object.extract_frame_table.erase(found);
    } else if (action == 1) {
      QVAI_LOG(INFO) << "Clear extract frame info cache success, conf_action:" << 1
                     << "camera_id:" << camera;
      found->second.frame_ordinal = 0;
    } else {
      QVAI_LOG(WARN) << "Unsupported extract frame conf_action: " << action
                     << "camera_id:" << camera;
    }
  }
  return qvpipe::OkStatus();
}

// Camera -1 empties the whole set. Erasing an id that is not in it changes nothing and still
// returns OK.
qvpipe::Status EraseInputCamera(QVAI& object, int32_t camera_id) {
  if (camera_id == -1) {
    object.input_camera_set.clear();
  } else {
    object.input_camera_set.erase(camera_id);
  }
  return qvpipe::OkStatus();
}

}  // namespace qvai
