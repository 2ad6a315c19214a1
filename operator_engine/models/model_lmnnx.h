// A network runner whose inputs and outputs are token ids: the network is a
// ".nnx" container run like ModelSINGLE, and a tokenizer of the language-model
// interface turns texts into ids and the output ids back into text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/model_llm.h"
#include "models/model_single.h"

class ModelLMNNX : public ModelSINGLE {
 public:
  static constexpr int32_t kTokenRow = 512;
  static constexpr size_t kMaxCopiedText = 1024;

  ModelLMNNX() = default;
  // Releases the parameter handle and the tokenizer and closes the
  // interface, whether or not they were made.
  ~ModelLMNNX() override;

  // Exactly two paths: the ".nnx" network and the ".json" tokenizer.
  int32_t Load(const std::vector<std::string>& model_files,
               const qvop_nnx_platform_config_t* platform_config) override;
  // Runs the network; with a single output its ids are decoded into the
  // text command 2 hands out.
  int32_t Run() override;
  using ModelSINGLE::SetInputRawdata;
  // The result of declaring the host write (0 on success); -1 when the rows
  // do not fit the blob.
  int32_t SetInputRawdata(const std::string& blob_name,
                          const std::vector<std::vector<int32_t>>& rows) override;
  // One fixed prompt row per text to `blob_name` and its mask row to
  // "attention_mask"; the texts' content is not used. Always 0.
  int32_t SetInputStr(const std::string& blob_name, const std::vector<std::string>& texts) override;
  // 1: tokenize a TokenizeRequest. 2: copy the decoded text into the
  // caller's buffer (at most 1024 bytes, no terminating zero). Always 0.
  int32_t Control(int32_t cmd, void* param) override;

  int32_t SetInputRawdataImpl(const std::string& blob_name,
                              const std::vector<std::vector<int32_t>>& rows);

  const std::string& GetDecodedText() const { return decoded_text; }

 protected:
  int32_t k_buffer_size_ = 256;
  void* param = nullptr;
  void* tokenizer = nullptr;
  bool tokenizer_only = true;
  std::string decoded_text;

 private:
  // Declares the host write of `rows` into the blob (its result in
  // `written`) and copies them; false (logged) when they do not fit.
  bool WriteRows(const std::string& blob_name, const std::vector<std::vector<int32_t>>& rows,
                 int32_t* written);
};
