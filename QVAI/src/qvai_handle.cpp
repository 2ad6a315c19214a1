// Handle creation and teardown: the object's set-up and its undoing, and the
// exported entries that make and free the entry table around them.
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <new>

#include "qvai.h"
#include "qvai_callback.h"
#include "qvai_comm_handle.h"
#include "qvai_create.h"
#include "qvai_debug.h"
#include "qvai_input.h"
#include "qvai_log.h"
#include "qvai_object.h"
#include "qvai_op_option.h"
#include "qvai_result.h"
#include "qvai_version_check.h"
#include "qvivs_sdk_osa_time.h"
#include "util/flush_param.h"

namespace qvai {
namespace {

// Undoes what a failed set-up started, latest first where it matters: result
// delivery, the pipe (its DeInitialize after a failed Initialize too, then
// the object's last reference from its callbacks), the business operator,
// the semaphores and the thread.
void UnwindInitialize(QVAI& object, bool business_op_created) {
  // May run after any failing step of Initialize, so each part is tested for existence first; the
  // semaphore call has no such test and its error is ignored.
  std::deque<qvpipe::Packet> dropped;
  {
    std::lock_guard<std::mutex> lock(object.result_que_mutex);
    object.result_intake = false;
    dropped.swap(object.result_que);
  }
  // Cleared outside the lock, because dropping the last reference to a packet runs destructors
  // that may take long or need the mutex themselves.
  dropped.clear();
  if (object.processdone_cc_.thr_handle != nullptr) {
    DestroyProcessDoneThread(object).IgnoreError();
  }
  if (object.pipe != nullptr) {
    const qvpipe::Status status = object.pipe->DeInitialize();
    if (!status.ok()) QVAI_LOG(WARN) << "pipe DeInitialize on failed set-up: " << status.ToString();
    // This pointer came from the pipe, so it is cleared before the pipe goes.
    object.pipe_graph_config = nullptr;
    object.pipe.reset();
  }
  if (business_op_created && object.business_op != nullptr) {
    object.business_op->Destroy().IgnoreError();
  }
  DeInitProcessPolicySem(object).IgnoreError();
}

}  // namespace

// Builds the handle in dependency order: pipe, graph configuration, version check, business
// operator, console words, semaphores, and the thread when sync_mode is 0. Later steps read what
// earlier ones left, above all pipe_graph_config. The object must already be owned by a
// shared_ptr, since RegisterDebugCmds takes a weak reference. After the argument check, a failing
// status goes through fail, which unwinds what was made.
qvpipe::Status QVAI::Initialize(const qvai_create_tag* create) {
  if (create == nullptr || create->pipeline_file == nullptr) {
    return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument, "pipeline_file must be non-null!");
  }
  qvivs_sdk_utils_mem_create_s mem{};
  mem.debug = 1;
  std::snprintf(mem.name, sizeof(mem.name), "QVAI_mem");
  mem.memType = 0;
  mem_hndl_owner = CommCreateMemHndl(mem);
  // mem_hndl is only a plain view of what mem_hndl_owner holds; MakeMaskInfo allocates through it
  // later.
  mem_hndl = mem_hndl_owner.get();

  bool business_op_created = false;
  // Captures by reference, so it sees business_op_created as it stands at the moment of failure.
  auto fail = [&](qvpipe::Status status) {
    UnwindInitialize(*this, business_op_created);
    return status;
  };
  qvpipe::Status status = InitializePipe(*this, *create);
  if (!status.ok()) return fail(status);
  // A node that could not open leaves a graph that refuses every frame and
  // every flush, so its handle could never be destroyed: refuse it now,
  // while everything made so far can still be unwound.
  if (pipe_error_cnt.load() != 0) {
    return fail(qvpipe::Status(qvpipe::StatusCode::kInternal,
                               "the pipe's graph failed to start; see its errors above"));
  }
  QVAI_LOG(INFO) << "Initialize pipe ok!";
  // Fills in pipe_graph_config, which is dereferenced from here on.
  status = pipe->Control(5, &pipe_graph_config);
  if (!status.ok()) return fail(status);
  status = CheckDependVersions(*this);
  if (!status.ok()) return fail(status);
  status = InitializeBusinessOp(*this, *pipe_graph_config);
  if (!status.ok()) return fail(status);
  QVAI_LOG(INFO) << "Initialize BusinessOp ok!";
  status = RegisterDebugCmds(*this);
  if (!status.ok()) return fail(status);
  // The host can only switch this on: any value but 1 falls back to the graph's setting.
  parallel_create_ = create->parallel_create == 1 ? 1 : pipe_graph_config->parallel_create();
  QVAI_LOG(INFO) << "parallel_create_:" << parallel_create_;
  disable_lock_ = create->disable_lock == 1 ? 1 : 0;
  QVAI_LOG(INFO) << "disable_lock_:" << disable_lock_;
  nnruntime = pipe_graph_config->nnruntime();
  BuildPipeInfo(*this).IgnoreError();
  business_utils = std::make_shared<BusinessUtils>();
  business_utils->SetPipeInfo(pipe_info);
  BusinessOpCreate op_create;
  op_create.pipe_info = pipe_info;
  op_create.create_param = create;
  op_create.op_func_map = op_func_map;
  // Set before the call, so that a creation failing halfway is still followed by Destroy.
  business_op_created = true;
  status = CreateBusinessOP(*this, op_create);
  if (!status.ok()) return fail(status);
  QVAI_LOG(INFO) << "Create BusinessOp ok!";
  status = InitProcessPolicySem(*this);
  if (!status.ok()) return fail(status);
  if (sync_mode == 0) {
    status = CreateProcessDoneThread(*this);
    if (!status.ok()) return fail(status);
  }
  return qvpipe::OkStatus();
}

// Refuses rather than forces: a failing step returns its status at once, and QVAI_Destroy then
// keeps the handle. The pipe is reset once it is down, so a repeated call skips that block.
qvpipe::Status QVAI::DeInitialize() {
  // Bounded: an entry that never returns must not hold the host for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(api_wait_ms);
  // Zero is tested before the deadline, so an idle handle passes even with api_wait_ms at 0.
  // Otherwise the count is read again about every 5 ms until it drops to zero or time runs out.
  for (int32_t running = api_running_cnt.load(); running != 0; running = api_running_cnt.load()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      QVAI_LOG(ERROR) << "Wait for other API run end timed out! running api cnt: " << running;
      return qvpipe::Status(qvpipe::StatusCode::kDeadlineExceeded,
                            "entries still running at teardown");
    }
    QVAI_LOG(WARN) << "Wait for other API run end! running api cnt: " << running;
    QVIVS_SDK_Osa_Msleep(5);
  }
  QVAI_LOG(INFO) << "qvai DeInitialize!";
  PrintResultInfo(*this, 0, nullptr).IgnoreError();
  // While the host holds a result its frame keeps the pipe's DeInitialize
  // waiting: refuse before anything changes.
  qvpipe::Status status = CloseResultIntake(*this);
  if (!status.ok()) return status;
  if (pipe != nullptr) {
    // Errors of OpEnableAlgOp and FlushData are ignored, while a failed flush or pipe DeInitialize
    // ends the teardown with the pipe still in place.
    OpEnableAlgOp(*this, -1, 0).IgnoreError();
    qvpipe::FlushParam flush;
    flush.flush_flag = true;
    flush.wait_release = false;
    status = pipe->Control(3, &flush);
    if (!status.ok()) return status;
    PrintResultInfo(*this, 0, nullptr).IgnoreError();
    StopAsyncProcessTaskFunc(*this);
    FlushData(*this, -1).IgnoreError();
    status = pipe->DeInitialize();
    if (!status.ok()) return status;
    pipe_graph_config = nullptr;
    pipe.reset();
  }
  if (business_op != nullptr) {
    status = business_op->Destroy();
    if (!status.ok()) return status;
  }
  status = DeInitProcessPolicySem(*this);
  if (!status.ok()) return status;
  if (sync_mode == 0) {
    status = DestroyProcessDoneThread(*this);
    if (!status.ok()) return status;
  }
  QVAI_LOG(INFO) << " destroy business handle ";
  return qvpipe::OkStatus();
}

}  // namespace qvai

extern "C" {

// Allocates the table, the holder and the object, then runs Initialize. *out is written on success
// alone, so after a failure the host's pointer keeps its old value. The object is dropped before
// the table, because it was built with the table's address.
int QVAI_Create(qvai_interface_tag** out, const qvai_create_tag* create) {
  if (out == nullptr) {
    QVAI_LOG(ERROR) << "QVAI_Create: out must be non-null!";
    return static_cast<int>(qvpipe::StatusCode::kInvalidArgument);
  }
  qvai_interface_tag* table = nullptr;
  qvai::QvaiHandleHolder* holder = nullptr;
  try {
    // Value-initialised, so a slot not assigned below is null.
    table = new qvai_interface_tag{};
    table->GetQvaiResult = &qvai::GetQvaiResult;
    // The same release function also serves detect and custom results below.
    table->ReleaseQvaiResult = &qvai::ReleaseResult;
    table->ProcessImage = &qvai::ProcessImage;
    table->PutImage = &qvai::PutImage;
    table->PutMultiImage = &qvai::PutMultiImage;
    table->PutData = &qvai::PutData;
    table->RegProcessDataCallBack = &qvai::RegProcessDataCallBack;
    table->RegReleaseFrameCallBack = &qvai::RegReleaseFrameCallBack;
    table->RegisterLogWriteCb = &qvai::RegisterLogWriteCb;
    table->RegisterExceptionCb = &qvai::RegisterExceptionCb;
    table->PutMultiData = &qvai::PutMultiData;
    table->ProcessData = &qvai::ProcessData;
    table->RegMaskAlgFuncCallBack = &qvai::RegMaskAlgFuncCallBack;
    table->AsyncProcessTaskFunc = &qvai::AsyncProcessTaskFunc;
    table->GetDetectResult = &qvai::GetDetectResult;
    table->ReleaseDetectResult = &qvai::ReleaseResult;
    table->GetCustomResult = &qvai::GetCustomResult;
    table->ReleaseCustomResult = &qvai::ReleaseResult;
    table->Debug = &qvai::Debug;
    holder = new qvai::QvaiHandleHolder;
    holder->object = std::make_shared<qvai::QVAI>(table);
    table->handle_holder = holder;
    const qvpipe::Status status = holder->object->Initialize(create);
    if (!status.ok()) {
      holder->object.reset();
      delete holder;
      delete table;
      QVAI_LOG(ERROR) << status.ToString();
      return qvai::StatusToInt(status);
    }
  } catch (const std::exception& error) {
    // Only allocation can throw here; what was made goes.
    QVAI_LOG(ERROR) << "QVAI_Create failed: " << error.what();
    // delete accepts null, but the holder must be tested before its member is used.
    if (holder != nullptr) holder->object.reset();
    delete holder;
    delete table;
    return static_cast<int>(qvpipe::StatusCode::kResourceExhausted);
  }
  *out = table;
  return 0;
}

// Frees nothing unless DeInitialize succeeds, so after an error the table and its object still
// exist and the call can be repeated. After 0 the table is gone and no entry may be called through
// it.
int QVAI_Destroy(qvai_interface_tag* handle) {
  qvai::QVAI* object = qvai::QvaiOfTable(handle);
  if (object == nullptr) return qvai::kNullTableResult;
  QVAI_LOG(INFO) << " destroy pipe: " << object->pipe_name;
  const qvpipe::Status status = object->DeInitialize();
  if (!status.ok()) {
    QVAI_LOG(ERROR) << status.ToString();
    return qvai::StatusToInt(status);
  }
  auto* holder = static_cast<qvai::QvaiHandleHolder*>(handle->handle_holder);
  holder->object.reset();
  delete holder;
  qvai::RemoveExceptionCb(handle);  // before the table's address can be reused
  delete handle;
  return 0;
}
}
