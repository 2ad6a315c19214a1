/*
 * Stands in for the QVAI engine: it installs a table of static functions, records the calls that
 * reach them and answers with results set by the test. In its plain mode a put is only recorded.
 * After StartThreads, a put picture is queued, WorkerLoop turns it into a result, ResultLoop
 * announces it, GetDetectResult hands it out and ReleaseDetectResult frees it and gives the frame
 * back. thread_mutex_ guards the queue and counters, mutex_ the results and recorded controls;
 * where both are held, thread_mutex_ is taken first.
 */
#include "fake_qvai.h"

#include <cstdio>

#include "qvivs_vds.h"

namespace vds_test {

// The table entries are plain functions without a context argument, so they find their object
// here. Only one instance can therefore be in use at a time.
FakeQvai* FakeQvai::current = nullptr;

// Both tables are filled and current is set before SetQvaiApi publishes them, so a call arriving
// right afterwards finds everything in place.
FakeQvai::FakeQvai() {
  api_.Init = &FakeQvai::Init;
  api_.DeInit = &FakeQvai::DeInit;
  api_.Create = &FakeQvai::Create;
  api_.Destroy = &FakeQvai::Destroy;
  api_.Control = &FakeQvai::Control;
  api_.RegisterSolutionModules = &FakeQvai::RegisterSolutionModules;
  table.RegProcessDataCallBack = &FakeQvai::RegProcessData;
  table.RegReleaseFrameCallBack = &FakeQvai::RegReleaseFrame;
  table.RegMaskAlgFuncCallBack = &FakeQvai::RegMask;
  table.PutMultiImage = &FakeQvai::PutMultiImage;
  table.GetDetectResult = &FakeQvai::GetDetectResult;
  table.ReleaseDetectResult = &FakeQvai::ReleaseDetectResult;
  table.Debug = &FakeQvai::Debug;
  table.RegisterLogWriteCb = &FakeQvai::RegisterLogWriteCb;
  table.RegisterExceptionCb = &FakeQvai::RegisterExceptionCb;
  current = this;
  text_adapter::SetQvaiApi(&api_);
}

// The threads go first because they use the members and the registered callbacks. current is
// cleared last, as the static functions dereference it without a check.
FakeQvai::~FakeQvai() {
  StopThreads();
  text_adapter::SetQvaiApi(nullptr);
  current = nullptr;
}

// Returns copies in call order. Calls made while keep_puts was off were not recorded and do not
// appear.
std::vector<ControlCall> FakeQvai::ControlsOf(int code) const {
  std::vector<ControlCall> found;
  for (const ControlCall& call : controls) {
    if (call.code == code) found.push_back(call);
  }
  return found;
}

std::vector<int> FakeQvai::ControlCodes() const {
  std::vector<int> codes;
  for (const ControlCall& call : controls) codes.push_back(call.code);
  return codes;
}

int FakeQvai::Init() {
  current->calls.push_back("Init");
  return current->init_result;
}

void FakeQvai::RegisterSolutionModules(qvai::SolutionModulesFn fn) {
  current->calls.push_back("Register");
  ++current->register_count;
  current->solution_modules = fn;
}

int FakeQvai::DeInit() {
  current->calls.push_back("DeInit");
  return current->deinit_result;
}

// Records the request and, unless create_result is set to an error, returns the address of the one
// built-in table. Repeated creations share that address, and live_handles tells how many are open.
int FakeQvai::Create(qvai_interface_tag** handle, const qvai_create_tag* create) {
  FakeQvai* fake = current;
  fake->calls.push_back("Create");
  fake->create = *create;
  // The copied structure still holds the caller's pointers, so the strings are copied too and can
  // be checked after the caller's buffers are gone. A null string is recorded as an empty one.
  fake->create_pipeline_file = create->pipeline_file != nullptr ? create->pipeline_file : "";
  fake->create_model_dir = create->model_dir != nullptr ? create->model_dir : "";
  // A failing creation leaves the caller's handle untouched and does not count as live.
  if (fake->create_result != 0) return fake->create_result;
  *handle = &fake->table;
  ++fake->live_handles;
  return 0;
}

int FakeQvai::Destroy(qvai_interface_tag* handle) {
  FakeQvai* fake = current;
  fake->calls.push_back("Destroy");
  // A destroy set to fail leaves the threads running, so the handle keeps working as if it had not
  // been called.
  if (fake->destroy_result == 0) fake->StopThreads();
  if (handle == &fake->table) --fake->live_handles;
  return fake->destroy_result;
}

// Records the call in a form that outlives the parameter, fills in answers for the queries, and
// returns the code set for this control, or 0. Answers are written even when the returned code is
// an error.
int FakeQvai::Control(qvai_interface_tag* handle, int code, void* param) {
  FakeQvai* fake = current;
  // The hook runs before the lock is taken, so it may block or call back into this object without
  // a deadlock on mutex_.
  if (fake->control_hook) fake->control_hook(code);
  std::lock_guard<std::mutex> lock(fake->mutex_);
  if (fake->keep_puts) fake->calls.push_back("Control");
  ControlCall call;
  call.code = code;
  call.null_handle = handle == nullptr;
  switch (code) {
    case QVAI_CTRL_GET_MAX_CAMERA_CNT: {
      auto* query = static_cast<qvai_ctrl_max_camera_cnt_tag*>(param);
      // The bytes are taken before the answer is written, so they show the request as the caller
      // passed it.
      call.bytes = BytesOf(*query);
      call.text = query->pipeline_file != nullptr ? query->pipeline_file : "";
      call.camera_count_out = query->camera_count;
      if (query->camera_count != nullptr) *query->camera_count = fake->max_camera_answer;
      break;
    }
    case QVAI_CTRL_GET_CONF_PATH: {
      auto* query = static_cast<qvai_ctrl_conf_path_tag*>(param);
      // Without a configured path the query is left as it came, including its found member. A path
      // too long for the buffer is cut and still terminated.
      if (!fake->conf_path.empty()) {
        std::snprintf(query->path, QVAI_CONF_PATH_BUFFER_SIZE, "%s", fake->conf_path.c_str());
        query->found = 1;
      }
      // Here the bytes are taken after the answer, so they include the path and the found mark.
      call.bytes = BytesOf(*query);
      break;
    }
    case QVAI_CTRL_REG_RESULT_CB:
      call.result_cbs = *static_cast<std::vector<business_result_cfg_cb_t>*>(param);
      fake->result_cbs = call.result_cbs;
      break;
    case QVAI_CTRL_SET_FRAME_CFG_CB:
      call.frame_cfg = *static_cast<qvai_ctrl_frame_cfg_cb_tag*>(param);
      fake->frame_cfg = call.frame_cfg;
      break;
    case QVAI_CTRL_SET_GPU_ID:
      call.bytes = BytesOf(*static_cast<qvai_ctrl_value_tag*>(param));
      break;
    case QVAI_CTRL_ATTACH_CAMERA:
    case QVAI_CTRL_DETACH_CAMERA:
      call.bytes = BytesOf(*static_cast<qvai_ctrl_camera_tag*>(param));
      break;
    case QVAI_CTRL_SET_EXTRACT_FRAME_PARAM: {
      auto* extract = static_cast<qvai_extract_frame_param_tag*>(param);
      call.bytes = BytesOf(*extract);
      call.text = extract->op_type != nullptr ? extract->op_type : "";
      break;
    }
    case QVAI_CTRL_GET_OP_TYPES_BY_CMD: {
      auto* query = static_cast<qvai_ctrl_op_types_by_cmd_tag*>(param);
      call.cmd = query->cmd != nullptr ? *query->cmd : 0;
      auto answer = fake->op_types_by_cmd.find(call.cmd);
      // The caller gets a pointer into op_types_by_cmd and not a copy, so that entry must stay in
      // place while the answer is in use. A command without an entry gets null.
      query->op_types = answer != fake->op_types_by_cmd.end() ? &answer->second : nullptr;
      break;
    }
    // These codes share the common parameter record, but what its param member points to depends
    // on the code.
    case 16:
    case 9:
    case 4011:
    case 1054:
      fake->RecordOperatorCommand(code, param, &call);
      break;
    case QVAI_CTRL_OP_ALG_LIST: {
      auto* command = static_cast<qvai_ctrl_common_tag*>(param);
      call.camera_id = command->camera_id;
      call.ops = *static_cast<qvai_op_alg_list_t*>(command->param);
      break;
    }
    // Other codes are recorded with no more than the code and whether the handle was null.
    default:
      break;
  }
  if (fake->keep_puts) fake->controls.push_back(call);
  auto result = fake->control_results.find(code);
  return result != fake->control_results.end() ? result->second : 0;
}

// Runs with mutex_ already held by Control. With a null param the camera and the operator types
// are still recorded.
void FakeQvai::RecordOperatorCommand(int code, void* param, ControlCall* call) {
  auto* command = static_cast<qvai_ctrl_common_tag*>(param);
  call->camera_id = command->camera_id;
  call->op_types = command->op_types;
  if (command->param == nullptr) return;
  if (code == 16) {
    call->bytes = BytesOf(*static_cast<TbaRuleList*>(command->param));
  } else if (code == 9) {
    auto* regions = static_cast<qvivs_region_cfg_t*>(command->param);
    call->bytes = BytesOf(*regions);
    if (regions->region_item != nullptr) {
      const auto* items = reinterpret_cast<const uint8_t*>(regions->region_item);
      // The full QVIVS_VDS_REGION_MAX items are copied whatever number is in use, so the caller's
      // array must be at least that long.
      call->extra.assign(items, items + QVIVS_VDS_REGION_MAX * sizeof(RegionItem));
    }
  } else {
    call->bytes = BytesOf(*static_cast<qvivs_vds_alg_info_tag*>(command->param));
  }
}

int FakeQvai::Debug(qvai_interface_tag*, int argc, char** argv) {
  std::vector<std::string> args;
  // Arguments are copied as strings, with a null one recorded as empty, so that std::string is
  // never built from a null pointer.
  for (int i = 0; i < argc; ++i) args.push_back(argv[i] != nullptr ? argv[i] : "");
  current->debug_calls.push_back(args);
  return current->debug_result;
}

int FakeQvai::RegisterLogWriteCb(qvai_interface_tag*,
                                 const qvpipe::LogWriteCallbackInfo* registration) {
  current->log_cbs.push_back(*registration);
  return current->log_cb_result;
}

int FakeQvai::RegisterExceptionCb(qvai_interface_tag*, void* registration) {
  // Only the address is kept here, unlike the log registration above, whose contents are copied.
  current->exception_regs.push_back(registration);
  return current->exception_result;
}

// Switches to threaded mode; a second call does nothing. The flags are set under thread_mutex_,
// which both loops take first, so neither thread can see them half set. Recording is turned off,
// so the recorded lists do not grow during long runs.
void FakeQvai::StartThreads() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (threaded_) return;
  threaded_ = true;
  stopping_ = false;
  keep_puts = false;
  worker_ = std::thread(&FakeQvai::WorkerLoop, this);
  result_thread_ = std::thread(&FakeQvai::ResultLoop, this);
}

// Ends both threads, then gives back the frames still queued and those of results not yet taken.
// Does nothing when no threads run, so Destroy and the destructor may both call it. It joins the
// result thread and so must not be called from the process_data callback.
void FakeQvai::StopThreads() {
  std::deque<void*> frames;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (!threaded_) return;
    // Set under the lock the loops wait with, so a thread about to wait cannot miss it.
    stopping_ = true;
  }
  work_ready_.notify_all();
  results_ready_.notify_all();
  // The join happens without a lock held, because the threads need thread_mutex_ to leave their
  // wait, and a running callback may need either mutex.
  worker_.join();
  result_thread_.join();
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    threaded_ = false;
    frames.swap(work_);
    made_ = 0;
  }
  {
    // Results never taken die with the handle; their frames go back.
    std::lock_guard<std::mutex> lock(mutex_);
    for (void* item : results) {
      auto* result = static_cast<qvivs_detect_result_tag*>(item);
      live_results_.erase(item);
      frames.push_back(result->picture);
      delete result;
    }
    results.clear();
  }
  // Frames are released after both locks are dropped, since ReleaseFrame takes thread_mutex_
  // itself and then runs foreign code.
  for (void* frame : frames) ReleaseFrame(frame);
}

int FakeQvai::OutstandingResults() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Results handed out plus those still waiting. GetDetectResult moves an item from one container
  // to the other under this lock, so none is counted twice.
  return static_cast<int>(live_results_.size()) + static_cast<int>(results.size());
}

int FakeQvai::OutstandingFrames() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  return outstanding_frames_;
}

// Lowers the count before the callback runs, so a callback that asks for the outstanding frames no
// longer sees this one. No lock is held during the callback, which may therefore put new pictures.
void FakeQvai::ReleaseFrame(void* frame) {
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    --outstanding_frames_;
  }
  if (release_block.release_frame != nullptr) {
    release_block.release_frame(release_block.user_data, &frame, 1);
  }
}

void FakeQvai::WorkerLoop() {
  std::unique_lock<std::mutex> lock(thread_mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || !work_.empty(); });
    // Stopping wins over waiting work; pictures left in the queue are given back by StopThreads.
    if (stopping_) return;
    auto* picture = static_cast<qvvis_pic_v2_tag*>(work_.front());
    work_.pop_front();
    auto* result = new qvivs_detect_result_tag();
    std::memset(result, 0, sizeof(*result));
    result->size = sizeof(*result);
    result->camera_id = picture->camera_id;
    result->frame_index = static_cast<uint32_t>(picture->index);
    // The result carries its picture along, which is how the frame is found again when the result
    // is released.
    result->picture = picture;
    {
      // mutex_ is taken inside thread_mutex_. Code holding mutex_ must not take thread_mutex_, or
      // the two could deadlock.
      std::lock_guard<std::mutex> results_lock(mutex_);
      results.push_back(result);
    }
    // Counted only after the result is in the list, so an announced result is already there to
    // fetch.
    ++made_;
    results_ready_.notify_one();
  }
}

void FakeQvai::ResultLoop() {
  std::unique_lock<std::mutex> lock(thread_mutex_);
  for (;;) {
    results_ready_.wait(lock, [&] { return stopping_ || made_ > 0; });
    if (stopping_) return;
    // Takes over the whole count at once; results made during the callbacks add to made_ again and
    // are announced in the next round.
    unsigned int count = made_;
    made_ = 0;
    // The callback usually fetches and releases results, which needs the mutexes, so it must run
    // unlocked.
    lock.unlock();
    // At most 32 per call, as the framework's result thread asks.
    while (count > 0) {
      // For example, 70 results are announced as 32, 32 and 6.
      const unsigned int batch = count < 32 ? count : 32;
      data_block.process_data(data_block.user_data, batch);
      count -= batch;
    }
    lock.lock();
  }
}

// The block is copied, so the caller's may go away. The count lets a test see repeated
// registrations.
int FakeQvai::RegProcessData(qvai_interface_tag*, const qvai_callback_block_tag* block) {
  current->data_block = *block;
  ++current->data_block_count;
  return 0;
}

int FakeQvai::RegReleaseFrame(qvai_interface_tag*, const qvai_callback_block_tag* block) {
  current->release_block = *block;
  ++current->release_block_count;
  return 0;
}

int FakeQvai::RegMask(qvai_interface_tag*, qvai_mask_alg_func_cb callback) {
  current->mask_cb = callback;
  ++current->mask_cb_count;
  return 0;
}

// count goes in as the number wanted and comes back as the number given. Asking for 4 with 2
// waiting fills two slots, sets count to 2 and all_taken to 1. all_taken may be null.
int FakeQvai::GetDetectResult(qvai_interface_tag*, unsigned int* count, void** out,
                              int* all_taken) {
  FakeQvai* fake = current;
  std::lock_guard<std::mutex> lock(fake->mutex_);
  if (fake->keep_puts) fake->result_requests.push_back(*count);
  unsigned int given = 0;
  while (given < *count && !fake->results.empty()) {
    out[given++] = fake->results.front();
    // Threaded results are owned here, so the ones handed out are remembered for
    // ReleaseDetectResult to check against.
    if (fake->threaded_) fake->live_results_.insert(fake->results.front());
    fake->results.pop_front();
  }
  *count = given;
  if (all_taken != nullptr) *all_taken = fake->results.empty() ? 1 : 0;
  return 0;
}

int FakeQvai::ReleaseDetectResult(qvai_interface_tag*, int count, void** items) {
  FakeQvai* fake = current;
  std::vector<void*> frames;
  {
    std::lock_guard<std::mutex> lock(fake->mutex_);
    for (int i = 0; i < count; ++i) {
      if (!fake->threaded_) {
        // Without threads the results belong to the test, so the pointer is only noted and nothing
        // is deleted.
        fake->released_results.push_back(items[i]);
        continue;
      }
      // erase returns 0 for a pointer that is not handed out, such as one released twice. It is
      // counted and skipped, so it is neither read nor deleted.
      if (fake->live_results_.erase(items[i]) == 0) {
        ++fake->bad_result_releases;
        continue;
      }
      auto* result = static_cast<qvivs_detect_result_tag*>(items[i]);
      frames.push_back(result->picture);
      delete result;
    }
  }
  // The frame goes once its result is back, on the releasing thread.
  for (void* frame : frames) fake->ReleaseFrame(frame);
  return 0;
}

// In threaded mode the pictures are queued and the call returns 0 whatever put_result says.
// Otherwise they are recorded, the frame callback runs for some or all of them, and put_result is
// returned.
int FakeQvai::PutMultiImage(qvai_interface_tag*, unsigned int count,
                            const qvvis_pic_v2_tag* const* pictures) {
  FakeQvai* fake = current;
  {
    std::unique_lock<std::mutex> lock(fake->thread_mutex_);
    if (fake->threaded_) {
      // The frame callback belongs to the caller and may call back in, so it runs unlocked, and
      // before the pictures are queued.
      lock.unlock();
      for (unsigned int i = 0; i < count; ++i) {
        qvai_frame_cfg_map_t inputs;
        if (fake->frame_cfg.callback != nullptr) {
          fake->frame_cfg.callback(fake->frame_cfg.user_data, pictures[i], &inputs);
        }
      }
      lock.lock();
      for (unsigned int i = 0; i < count; ++i) {
        fake->work_.push_back(const_cast<qvvis_pic_v2_tag*>(pictures[i]));
      }
      // Raised under the same lock as the queue, so the worker cannot finish a picture before it
      // has been counted.
      fake->outstanding_frames_ += static_cast<int>(count);
      lock.unlock();
      // One wake-up is enough for several pictures, as the single worker keeps going until the
      // queue is empty.
      fake->work_ready_.notify_one();
      return 0;
    }
  }
  // Holds only the latest put, and is filled even when keep_puts is off.
  fake->last_put_slots.clear();
  for (unsigned int i = 0; i < count; ++i) {
    fake->last_put_slots.push_back(const_cast<qvvis_pic_v2_tag*>(pictures[i]));
  }
  PutCall call;
  for (unsigned int i = 0; i < count && fake->keep_puts; ++i) {
    call.slots.push_back(pictures[i]);
    // The bytes are copied before the frame callback runs, so later changes to the picture do not
    // alter the record.
    call.bytes.push_back(BytesOf(*pictures[i]));
  }
  // Limits how many pictures get the frame callback: a negative put_wrap_count means the whole
  // put, while 2 with five pictures stops after the second.
  unsigned int wrap =
      fake->put_wrap_count < 0 ? count : static_cast<unsigned int>(fake->put_wrap_count);
  for (unsigned int i = 0; i < count && i < wrap; ++i) {
    qvai_frame_cfg_map_t inputs;
    if (fake->frame_cfg.callback != nullptr) {
      fake->frame_cfg.callback(fake->frame_cfg.user_data, pictures[i], &inputs);
    }
    if (fake->keep_puts) call.frame_inputs.push_back(std::move(inputs));
  }
  if (fake->keep_puts) fake->puts.push_back(std::move(call));
  return fake->put_result;
}

}  // namespace vds_test
