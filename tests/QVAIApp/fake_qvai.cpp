#include "fake_qvai.h"

#include <cstdio>

namespace vds_test {

FakeQvai* FakeQvai::current = nullptr;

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
  current = this;
  text_adapter::SetQvaiApi(&api_);
}

FakeQvai::~FakeQvai() {
  text_adapter::SetQvaiApi(nullptr);
  current = nullptr;
}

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

int FakeQvai::Create(qvai_interface_tag** handle, const qvai_create_tag* create) {
  FakeQvai* fake = current;
  fake->calls.push_back("Create");
  fake->create = *create;
  fake->create_pipeline_file = create->pipeline_file != nullptr ? create->pipeline_file : "";
  fake->create_model_dir = create->model_dir != nullptr ? create->model_dir : "";
  if (fake->create_result != 0) return fake->create_result;
  *handle = &fake->table;
  ++fake->live_handles;
  return 0;
}

int FakeQvai::Destroy(qvai_interface_tag* handle) {
  FakeQvai* fake = current;
  fake->calls.push_back("Destroy");
  if (handle == &fake->table) --fake->live_handles;
  return fake->destroy_result;
}

int FakeQvai::Control(qvai_interface_tag* handle, int code, void* param) {
  FakeQvai* fake = current;
  std::lock_guard<std::mutex> lock(fake->mutex_);
  if (fake->keep_puts) fake->calls.push_back("Control");
  ControlCall call;
  call.code = code;
  call.null_handle = handle == nullptr;
  switch (code) {
    case QVAI_CTRL_GET_MAX_CAMERA_CNT: {
      auto* query = static_cast<qvai_ctrl_max_camera_cnt_tag*>(param);
      call.bytes = BytesOf(*query);
      call.text = query->pipeline_file != nullptr ? query->pipeline_file : "";
      call.camera_count_out = query->camera_count;
      if (query->camera_count != nullptr) *query->camera_count = fake->max_camera_answer;
      break;
    }
    case QVAI_CTRL_GET_CONF_PATH: {
      auto* query = static_cast<qvai_ctrl_conf_path_tag*>(param);
      if (!fake->conf_path.empty()) {
        std::snprintf(query->path, QVAI_CONF_PATH_BUFFER_SIZE, "%s", fake->conf_path.c_str());
        query->found = 1;
      }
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
    case QVAI_CTRL_OP_ALG_LIST: {
      auto* command = static_cast<qvai_ctrl_common_tag*>(param);
      call.camera_id = command->camera_id;
      call.ops = *static_cast<qvai_op_alg_list_t*>(command->param);
      break;
    }
    default:
      break;
  }
  if (fake->keep_puts) fake->controls.push_back(call);
  auto result = fake->control_results.find(code);
  return result != fake->control_results.end() ? result->second : 0;
}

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

int FakeQvai::GetDetectResult(qvai_interface_tag*, unsigned int* count, void** out,
                              int* all_taken) {
  FakeQvai* fake = current;
  std::lock_guard<std::mutex> lock(fake->mutex_);
  fake->result_requests.push_back(*count);
  unsigned int given = 0;
  while (given < *count && !fake->results.empty()) {
    out[given++] = fake->results.front();
    fake->results.pop_front();
  }
  *count = given;
  if (all_taken != nullptr) *all_taken = fake->results.empty() ? 1 : 0;
  return 0;
}

int FakeQvai::ReleaseDetectResult(qvai_interface_tag*, int count, void** items) {
  FakeQvai* fake = current;
  std::lock_guard<std::mutex> lock(fake->mutex_);
  for (int i = 0; i < count; ++i) fake->released_results.push_back(items[i]);
  return 0;
}

int FakeQvai::PutMultiImage(qvai_interface_tag*, unsigned int count,
                            const qvvis_pic_v2_tag* const* pictures) {
  FakeQvai* fake = current;
  fake->last_put_slots.clear();
  for (unsigned int i = 0; i < count; ++i) {
    fake->last_put_slots.push_back(const_cast<qvvis_pic_v2_tag*>(pictures[i]));
  }
  PutCall call;
  for (unsigned int i = 0; i < count && fake->keep_puts; ++i) {
    call.slots.push_back(pictures[i]);
    call.bytes.push_back(BytesOf(*pictures[i]));
  }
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
