// The language-model runners over the flat language-model interface:
// ModelKITE runs one text generation per prompt slot (up to 16 between
// resets), ModelVLM one multimodal generation with optional low-rank
// adapters. Neither keeps a file list or a platform configuration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/model_base.h"

// The parameter record of a tokenize / add-prompt command; the caller owns
// it.
struct TokenizeRequest {
  std::string text;
  std::vector<int32_t> input_ids;
  std::vector<int32_t> attention_mask;
  int32_t token_count = 0;  // written by the tokenizer
};

// Shared by both runners: everything that has no meaning for a generation.
class ModelLLMBase : public ModelBASE {
 public:
  using ModelBASE::SetInputRawdata;
  std::vector<std::string> GetOutputNames() override { return {}; }
  std::vector<std::string> GetInputNames() override { return {}; }
  ModelOutput GetOutput(const std::string&) override { return ModelOutput{}; }
  qvop_matrix_t GetInput(const std::string&) override { return nullptr; }
  int32_t SetInputImage(const std::string&, const std::string&,
                        const std::vector<ModelImageRoi>&) override {
    return 0;
  }
  int32_t SetInputRawdata(const std::string&, const std::vector<std::vector<float>>&) override {
    return 0;
  }
  int32_t SetInputRawdata(const std::string&,
                          const std::vector<std::pair<const int32_t*, int32_t>>&) override {
    return 0;
  }
  int32_t SetInputRawdata(void*, const std::string&, qvop_matrix_t) override { return 0; }
  std::vector<std::string> GetResultStrings() override { return results; }
  std::string GetParamText() override { return std::string(); }

 protected:
  // The device the model runs on: the configuration's ipu_id.
  int32_t DeviceIdFor(const qvop_nnx_platform_config_t* config);

  std::vector<std::string> results;
};

class ModelKITE : public ModelLLMBase {
 public:
  static constexpr int32_t kTaskSlots = 16;
  static constexpr int32_t kMaxPromptTokens = 512;

  ModelKITE();
  ~ModelKITE() override;

  // Loads the first file as the model. 0; -1 for an empty list or a model
  // that does not load.
  int32_t Load(const std::vector<std::string>& model_files,
               const qvop_nnx_platform_config_t* platform_config) override;
  // One generation per filled slot; the status of the last generation (0
  // with no slot filled).
  int32_t Run() override;
  // One entry per slot; -1 for more than 16 entries (no slot filled then) or
  // a refused entry.
  int32_t SetChatHistory(const std::vector<ruzaRUZ_ChatHistory>& history) override;
  // 1: empty the slots. 2: tokenize the TokenizeRequest's text into the next
  // slot (-2 over 512 tokens, -1 with every slot filled or no request, the
  // interface's code when the slot refuses the tokens). Others: 0.
  int32_t Control(int32_t cmd, void* param) override;

  int32_t GetTaskCount() const { return task_count; }

 private:
  void* param = nullptr;
  void* model = nullptr;
  void* tasks[kTaskSlots] = {};
  int32_t task_count = 0;
};

class ModelVLM : public ModelLLMBase {
 public:
  ModelVLM();
  ~ModelVLM() override;

  // Registers every ".kllm" file whose name holds "lora" as an adapter with
  // its list position (from 1) and loads any other ".kllm" file as the
  // model. 0; -1 for an empty list or a model that does not load.
  int32_t Load(const std::vector<std::string>& model_files,
               const qvop_nnx_platform_config_t* platform_config) override;
  int32_t Run() override;
  // Passes one record to the task; the interface's code.
  int32_t SetMultiModalChatHistory(int32_t count, ...) override;

 private:
  void* model = nullptr;
  void* param = nullptr;
  void* task = nullptr;
  void* task_output = nullptr;
};
