/*
 * Drives text generation through the Ruza() interface, whose handles are opaque pointers that each
 * runner allocates, passes along and releases itself. The constructors initialise the interface
 * and allocate task inputs, Load opens a model with a parameter handle, the setters or Control
 * fill the task inputs, and Run appends one string to results for each input it runs. ModelKITE
 * holds an array of task inputs and a task_count telling the next Run how many to visit, while
 * ModelVLM holds a single input. Load has to succeed before Run or command 2 of Control, since
 * both use the model handle.
 */
#include "models/model_llm.h"

#include <cstdarg>
#include <cstring>

#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "models/ruza_interface.h"

#define OX_LOGF(...) OX_LOG_AT_LEVEL(ALG_LOG_FATAL, __VA_ARGS__)

namespace {

// Result texts go into std::string and strlen, and neither accepts a null pointer.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Takes the handle's address so the member itself is cleared; a repeated Load can then store a new
// model without losing the old one.
void UnloadStrayModel(void** model) {
  if (*model == nullptr) return;
  OX_LOGW(
      "Strange, why isn't the model pointer null? Never mind, I'll delete it and see.");
  Ruza().Unload(*model);
  *model = nullptr;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size test must come first, because the subtraction would wrap for a text shorter than the
  // tail. For "a.kllm" and ".kllm" the comparison starts at 6 - 5 = 1.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int32_t ModelLLMBase::DeviceIdFor(const qvop_nnx_platform_config_t* config) {
  // The shared resource takes precedence over the configuration; with neither, device 0 is used.
  if (shared_resource != nullptr) return shared_resource->GetDeviceId();
  return config != nullptr ? config->ipu_id : 0;
}

ModelKITE::ModelKITE() {
  Ruza().Init();
  // The task inputs live as long as the runner and are refilled between runs, so these settings
  // are made once.
  for (auto& task : tasks) {
    task = Ruza().TaskInput_Allocate();
    Ruza().TaskInput_SetProbabilityType(task, 2);
    Ruza().TaskInput_SetVerboseDataFlag(task, 0);
  }
}

ModelKITE::~ModelKITE() {
  for (auto& task : tasks) {
    if (task != nullptr) Ruza().TaskInput_Deallocate(task);
    task = nullptr;
  }
  if (model != nullptr) {
    OX_LOGI("unload kite model\n");
    Ruza().Unload(model);
    model = nullptr;
  }
  if (param != nullptr) Ruza().Parameter_Deallocate(param);
  param = nullptr;
  // Comes last because every release above still goes through the interface.
  Ruza().DeInit();
}

int32_t ModelKITE::Load(const std::vector<std::string>& files,
                        const qvop_nnx_platform_config_t* config) {
  if (files.empty()) {
    OX_LOGF("model path is empty");
    return -1;
  }
  UnloadStrayModel(&model);
  // A second load must not leak the first one's parameters.
  if (param != nullptr) Ruza().Parameter_Deallocate(param);
  param = Ruza().Parameter_Allocate();
  const int32_t device_id = DeviceIdFor(config);
  // The device has to be set before LoadFromFile, which receives these parameters.
  Ruza().Parameter_SetDeviceId(param, device_id);
  OX_LOGD("USING DEVICE_ID [%d]\n", device_id);
  model = Ruza().LoadFromFile(files[0].c_str(), param);
  if (model == nullptr) {
    OX_LOGF("load kite model failed: %s\n ", files[0].c_str());
    return -1;
  }
  batch_size = 1;
  return 0;
}

int32_t ModelKITE::SetChatHistory(const std::vector<ruzaRUZ_ChatHistory>& history) {
  const int32_t n = static_cast<int32_t>(history.size());
  OX_LOGI("ModelKite historyes size [%d]\n", n);
  if (n > kTaskSlots) {
    OX_LOGE("chat_histories size is too large, max size is [%d/%d]", n, kTaskSlots);
    // Counting the refused entries would make the next run walk past the slots.
    task_count = 0;
    return -1;
  }
  task_count = n;
  for (int32_t i = 0; i < n; ++i) {
    // The interface takes a non-const pointer, hence the cast; each slot receives exactly one
    // record.
    auto* entry = const_cast<ruzaRUZ_ChatHistory*>(&history[static_cast<size_t>(i)]);
    const int ret = Ruza().TaskInput_SetChatHistory(tasks[i], entry, 1);
    if (ret != 0) {
      OX_LOGE("ruzaRUZ_TaskInput_SetChatHistory failed, ret [%d] in task_id[%d]\n", ret, i);
      return -1;
    }
  }
  return 0;
}

int32_t ModelKITE::Control(int32_t cmd, void* param_ptr) {
  if (cmd == 1) {
    // Only the counter goes back to 0. The slots keep their content until the next prompts
    // overwrite them.
    task_count = 0;
    return 0;
  }
  if (cmd != 2) return 0;
  auto* request = static_cast<TokenizeRequest*>(param_ptr);
  if (request == nullptr) return -1;
  if (task_count >= kTaskSlots) {
    OX_LOGE("prompt count is too large, max is [%d]\n", kTaskSlots);
    return -1;
  }
  int ids[kMaxPromptTokens] = {1};
  Ruza().Tokenizer_Encode(model, request->text.c_str(), static_cast<int>(request->text.size()),
                          ids, kMaxPromptTokens, &request->token_count, 0, 1);
  // The count must be checked before it serves as the length of ids: 512 tokens pass, 513 return
  // -2 and leave the slot unfilled.
  if (request->token_count > kMaxPromptTokens) {
    OX_LOGE("token_size is too large, max is 512, now [%d]\n", request->token_count);
    OX_LOGE("INPUT_STR:[%s]\n", request->text.c_str());
    return -2;
  }
  const int ret = Ruza().TaskInput_SetPromptTokens(tasks[task_count], ids, request->token_count);
  if (ret != 0) return ret;
  // Counted only once the slot has accepted the tokens, so after a failure the next prompt uses
  // the same slot.
  ++task_count;
  // One byte beyond the decoder's limit keeps the logged text terminated.
  char decoded[1025] = {};
  int decoded_length = 0;
  // Decoding the tokens back serves the log line only; its result does not affect the return
  // value.
  Ruza().Tokenizer_Decode(model, ids, request->token_count, decoded, 1024, &decoded_length, 0);
  OX_LOGD("INPUT_STR decoded :[%s]\n", decoded);
  return 0;
}

int32_t ModelKITE::Run() {
  results.clear();
  if (task_count < 1) return 0;
  int status = 0;
  for (int32_t i = 0; i < task_count && i < kTaskSlots; ++i) {
    const int ret = Ruza().TaskInput_SetMaxOutputTokens(tasks[i], 32);
    if (ret != 0) OX_LOGF("set max token failed, [%d]\n", ret);
    // Starts null for every slot, so a handle released in the previous pass is not carried into
    // this one.
    void* output = nullptr;
    status = Ruza().Run(model, tasks[i], &output);
    if (status != 0) OX_LOGF("ruzaRUZ_Run failed, ret [%d]\n", status);
    const char* text = TextOrEmpty(Ruza().TaskOutput_GetResultText(output));
    // The text is copied before its output is released. A string is added even when the run
    // failed, which keeps results[i] matched to slot i.
    results.emplace_back(text);
    OX_LOGD("Kite LM rspons: %s \t len=%d \n", text, static_cast<int>(std::strlen(text)));
    Ruza().TaskOutput_Deallocate(output);
  }
  return status;
}

ModelVLM::ModelVLM() {
  Ruza().Init();
  // Parameters and task input are made once here and reused by each Load, which adds only the
  // device and the adapters.
  param = Ruza().Parameter_Allocate();
  Ruza().Parameter_SetLoadFromFileSync(param, 1);
  Ruza().Parameter_SetVisionMaxPatchCnt(param, 48000);
  Ruza().Parameter_SetDecoderMaxTokenCnt(param, 12000);
  task = Ruza().TaskInput_Allocate();
}

ModelVLM::~ModelVLM() {
  Ruza().Parameter_Deallocate(param);
  Ruza().TaskInput_Deallocate(task);
  if (model != nullptr) {
    OX_LOGI("unload kite model\n");
    Ruza().Unload(model);
    model = nullptr;
  }
  Ruza().DeInit();
}

int32_t ModelVLM::Load(const std::vector<std::string>& files,
                       const qvop_nnx_platform_config_t* config) {
  if (files.empty()) {
    OX_LOGF("model path is empty");
    return -1;
  }
  UnloadStrayModel(&model);
  Ruza().Parameter_SetDeviceId(param, DeviceIdFor(config));
  int position = 0;
  for (const auto& path : files) {
    // Counts skipped files too: in {"a.txt", "x_lora.kllm", "b.kllm"} the adapter gets id 2.
    ++position;
    const size_t slash = path.find_last_of("/\\");
    // Only the part after the last separator is tested, so a directory called "lora" does not turn
    // a model into an adapter.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!EndsWith(name, ".kllm")) continue;
    if (name.find("lora") != std::string::npos) {
      Ruza().Parameter_SetLowRankAdapter(param, position, path.c_str());
      Ruza().TaskInput_SetLowRankAdapterId(task, position);
      continue;
    }
    model = Ruza().LoadFromFile(path.c_str(), param);
    if (model == nullptr) {
      OX_LOGF("load kite model failed: %s\n ", path.c_str());
      return -1;
    }
  }
  batch_size = 1;
  return 0;
}

int32_t ModelVLM::SetMultiModalChatHistory(int32_t count, ...) {
  if (count < 1) return 0;
  va_list args;
  va_start(args, count);
  // Reads the record by value, so the caller must pass the structure itself and not a pointer.
  // Only the first is read, even for a larger count.
  ruzaRUZ_MultiModal_ChatHistory record = va_arg(args, ruzaRUZ_MultiModal_ChatHistory);
  va_end(args);
  return Ruza().TaskInput_SetMultiModal_ChatHistory(task, &record, 1);
}

int32_t ModelVLM::Run() {
  results.clear();
  task_output = nullptr;
  const int status = Ruza().Run(model, task, &task_output);
  if (status != 0) OX_LOGF("ruzaRUZ_Run failed, ret [%d]\n", status);
  const char* text = TextOrEmpty(Ruza().TaskOutput_GetResultText(task_output));
  results.emplace_back(text);
  OX_LOGD("Kite LM rspons: %s\n", text);
  Ruza().TaskOutput_Deallocate(task_output);
  task_output = nullptr;
  return status;
}

REGISTER_OPERATOR_CLASS(ModelBASE, ModelKITE);
REGISTER_OPERATOR_CLASS(ModelBASE, ModelVLM);
