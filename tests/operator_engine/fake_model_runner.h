// A model runner double for algorithm tests: programmable input and output
// names, outputs with their blob types, the result of Run and of the input
// setters, and a YOLO post-processing node "result" holding per-class score
// thresholds. It records the inputs it was given. Also a matrix of decoded
// detection rows with an active range, as the YOLO node leaves them.
// For the language-model algorithms: scripted control kinds 0, 1 and 2,
// string inputs, integer rows and result strings, every call recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/alg_qwen2vl.h"
#include "models/model_base.h"
#include "models/model_llm.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvop_matrix.h"

namespace engine_test {

class FakeModelRunner : public ModelBASE {
 public:
  std::vector<std::string> input_names;
  std::vector<std::string> output_names;
  std::map<std::string, ModelOutput> outputs;   // absent: null matrix, type 65535
  std::map<std::string, qvop_matrix_t> inputs;  // absent: null matrix
  int32_t run_result = 0;
  int32_t set_image_result = 0;
  int32_t set_raw_result = 0;

  // What the setters were given, in call order.
  struct ImageCall {
    std::string node_name;
    std::string blob_name;
    std::vector<ModelImageRoi> regions;
  };
  struct RawCall {
    std::string blob_name;
    std::vector<std::vector<float>> rows;
  };
  std::vector<ImageCall> image_calls;
  std::vector<RawCall> raw_calls;
  int runs = 0;

  // The node "result": its thresholds, the results of its get and set
  // commands, and the commands it saw.
  std::vector<float> node_thresholds;
  int32_t node_get_result = 0;
  int32_t node_set_result = 0;
  std::vector<int32_t> node_commands;

  int32_t Run() override {
    ++runs;
    return run_result;
  }
  std::vector<std::string> GetOutputNames() override { return output_names; }
  std::vector<std::string> GetInputNames() override { return input_names; }
  ModelOutput GetOutput(const std::string& name) override {
    auto found = outputs.find(name);
    if (found == outputs.end()) return ModelOutput{nullptr, 65535};
    return found->second;
  }
  qvop_matrix_t GetInput(const std::string& name) override {
    auto found = inputs.find(name);
    return found == inputs.end() ? nullptr : found->second;
  }
  int32_t SetInputImage(const std::string& node_name, const std::string& blob_name,
                        const std::vector<ModelImageRoi>& regions) override {
    image_calls.push_back({node_name, blob_name, regions});
    return set_image_result;
  }
  using ModelBASE::SetInputRawdata;
  int32_t SetInputRawdata(const std::string& blob_name,
                          const std::vector<std::vector<float>>& rows) override {
    raw_calls.push_back({blob_name, rows});
    return set_raw_result;
  }
  int32_t SetInputRawdata(const std::string&,
                          const std::vector<std::pair<const int32_t*, int32_t>>&) override {
    return 0;
  }
  int32_t SetInputRawdata(void*, const std::string&, qvop_matrix_t) override { return 0; }
  std::string GetParamText() override { return ""; }

  // The language-model calls. With `script_control` off, Control is the
  // base version (the platform configuration, whatever the kind). On, it
  // records every call: its kind, whether it had a payload and, for kinds 1
  // and 2 with a payload (a TokenizeRequest), the request's text. With
  // `answer_kind` 2, kind 2's payload is instead the caller's answer buffer:
  // it gets the bytes of `control_answer`, when set, as they stand (no zero
  // added). Kind 1 with a payload fills the request from `tokenize_ids`,
  // `tokenize_mask` and `tokenize_count`. Each kind answers
  // control_results[kind] (0 when absent).
  bool script_control = false;
  int32_t answer_kind = -1;
  struct ControlCall {
    int32_t kind;
    bool has_payload;
    std::string text;
  };
  std::vector<ControlCall> control_calls;
  std::map<int32_t, int32_t> control_results;
  std::optional<std::string> control_answer;
  std::vector<int32_t> tokenize_ids;
  std::vector<int32_t> tokenize_mask;
  int32_t tokenize_count = 0;

  struct StrCall {
    std::string blob_name;
    std::vector<std::string> texts;
  };
  std::vector<StrCall> str_calls;
  int32_t set_str_result = 0;

  struct IntRawCall {
    std::string blob_name;
    std::vector<std::vector<int32_t>> rows;
  };
  std::vector<IntRawCall> int_raw_calls;
  int32_t set_int_raw_result = 0;

  std::vector<std::string> result_strings;
  int result_string_calls = 0;

  int32_t Control(int32_t kind, void* param) override {
    if (!script_control) return ModelBASE::Control(kind, param);
    ControlCall call{kind, param != nullptr, std::string()};
    const bool answer = kind == answer_kind;
    auto* request = answer ? nullptr : static_cast<TokenizeRequest*>(param);
    if ((kind == 1 || kind == 2) && request != nullptr) call.text = request->text;
    control_calls.push_back(call);
    if (answer && param != nullptr && control_answer.has_value()) {
      std::memcpy(param, control_answer->data(), control_answer->size());
    }
    if (kind == 1 && request != nullptr) {
      request->input_ids = tokenize_ids;
      request->attention_mask = tokenize_mask;
      request->token_count = tokenize_count;
    }
    auto found = control_results.find(kind);
    return found == control_results.end() ? 0 : found->second;
  }
  int32_t SetInputStr(const std::string& blob_name,
                      const std::vector<std::string>& texts) override {
    str_calls.push_back({blob_name, texts});
    return set_str_result;
  }
  int32_t SetInputRawdata(const std::string& blob_name,
                          const std::vector<std::vector<int32_t>>& rows) override {
    int_raw_calls.push_back({blob_name, rows});
    return set_int_raw_result;
  }
  std::vector<std::string> GetResultStrings() override {
    ++result_string_calls;
    return result_strings;
  }

  // Answers the node "result" as the YOLO post-processing node does, reading
  // and writing the records by byte offset: the get command (64 bytes)
  // hands out the class count (word 3) and the address of a copy of the
  // thresholds (the 8-byte slot at word 4); the set command (32 bytes:
  // classNum, a zero word, the address slot, zeros) takes classNum
  // thresholds when classNum is the class count and the address is not
  // null. Any other node fails. The set records are kept byte for byte.
  int32_t NodeControl(const std::string& node_name, int32_t cmd, void* param) override {
    if (node_name != "result" || param == nullptr) return -1;
    node_commands.push_back(cmd);
    auto* bytes = static_cast<uint8_t*>(param);
    if (cmd == 1) {
      get_records.emplace_back(bytes, bytes + 64);
      if (node_get_result != 0) return node_get_result;
      threshold_copy_ = node_thresholds;
      const uint32_t count = static_cast<uint32_t>(node_thresholds.size());
      const float* address = threshold_copy_.data();
      std::memcpy(bytes + 12, &count, 4);
      std::memcpy(bytes + 16, &address, sizeof(address));
      return 0;
    }
    if (cmd == 2) {
      set_records.emplace_back(bytes, bytes + 32);
      if (node_set_result != 0) return node_set_result;
      uint32_t count = 0;
      const float* address = nullptr;
      std::memcpy(&count, bytes, 4);
      std::memcpy(&address, bytes + 8, sizeof(address));
      if (count != node_thresholds.size() || address == nullptr) return -1;
      node_thresholds.assign(address, address + count);
      return 0;
    }
    return -1;
  }
  // The records as the algorithm passed them in, before the node wrote.
  std::vector<std::vector<uint8_t>> get_records;
  std::vector<std::vector<uint8_t>> set_records;

  // Multimodal chat messages, deep-copied during the call as the multimodal
  // runner does (the sender frees its pixels once the call returns): each
  // content's record as handed over (its addresses stale afterwards), its
  // type, `size` bytes of its pixels, and the text of a "text" content.
  struct ChatContent {
    mm_chat_content_t record;
    std::string type;
    std::vector<uint8_t> pixels;
    std::string text;
  };
  struct ChatMessage {
    std::string role;
    int32_t content_count = 0;
    int32_t reserved = 0;
    std::vector<ChatContent> contents;
  };
  std::vector<ChatMessage> chat_messages;
  int32_t chat_result = 0;
  int32_t SetMultiModalChatHistory(int32_t count, ...) override {
    va_list args;
    va_start(args, count);
    for (int32_t m = 0; m < count; ++m) {
      const auto history = va_arg(args, ruzaRUZ_MultiModal_ChatHistory);
      ChatMessage copy;
      copy.role = history.role != nullptr ? history.role : "";
      copy.content_count = history.content_count;
      copy.reserved = history.reserved;
      const auto* contents = static_cast<const mm_chat_content_t*>(history.contents);
      for (int32_t c = 0; contents != nullptr && c < history.content_count; ++c) {
        ChatContent content{
            contents[c], contents[c].type != nullptr ? contents[c].type : "", {}, {}};
        const auto* data = static_cast<const uint8_t*>(contents[c].data);
        if (data != nullptr && contents[c].size > 0)
          content.pixels.assign(data, data + contents[c].size);
        if (data != nullptr && content.type == "text")
          content.text = static_cast<const char*>(contents[c].data);
        copy.contents.push_back(std::move(content));
      }
      chat_messages.push_back(std::move(copy));
    }
    va_end(args);
    return chat_result;
  }

 private:
  std::vector<float> threshold_copy_;
};

// One decoded row of 19 or 23 words.
using DetectionRow = std::vector<uint32_t>;

// The words of one row record.
template <typename Row>
DetectionRow RowWords(const Row& row) {
  DetectionRow words(sizeof(row) / 4);
  std::memcpy(words.data(), &row, sizeof(row));
  return words;
}

// A box row: centre, size, score, label, batch index, three further words.
inline DetectionRow YoloRow(float cx, float cy, float w, float h, float score, int32_t label,
                            int32_t batch, int32_t w7 = 0, int32_t w8 = 0, int32_t w9 = 0) {
  qvivs_alg_utils_yolopost_result_t row = {};
  row.cx = cx;
  row.cy = cy;
  row.w = w;
  row.h = h;
  row.score = score;
  row.class_id = label;
  row.batch_id = batch;
  row.layer_id = w7;
  row.cell_id = w8;
  row.anchor_id = w9;
  return RowWords(row);
}

// A quadrilateral row: corners x0, y0 .. x3, y3, score, label, batch index,
// three further words.
inline DetectionRow PolyRow(const float (&corners)[8], float score, int32_t label, int32_t batch,
                            int32_t w11 = 0, int32_t w12 = 0, int32_t w13 = 0) {
  qvivs_alg_utils_yolopost_poly_result_t row = {};
  std::memcpy(row.points, corners, sizeof(row.points));
  row.score = score;
  row.class_id = label;
  row.batch_id = batch;
  row.layer_id = w11;
  row.cell_id = w12;
  row.anchor_id = w13;
  return RowWords(row);
}

// A matrix of `leading` zero rows, then `rows`, then `trailing` rows of
// `filler`, whose active range of dimension 0 covers exactly `rows`.
class RowMatrix {
 public:
  RowMatrix(const std::vector<DetectionRow>& rows, size_t words_per_row, int leading = 0,
            int trailing = 0, const DetectionRow& filler = {}) {
    const int count = leading + static_cast<int>(rows.size()) + trailing;
    const int allocated = count > 0 ? count : 1;
    storage_.assign(static_cast<size_t>(allocated) * words_per_row, 0u);
    uint32_t* data = storage_.data();
    for (size_t r = 0; r < rows.size(); ++r) {
      EXPECT_EQ(rows[r].size(), words_per_row);
      std::memcpy(data + (leading + r) * words_per_row, rows[r].data(), words_per_row * 4);
    }
    for (int r = 0; r < trailing && filler.size() == words_per_row; ++r) {
      std::memcpy(data + (leading + rows.size() + r) * words_per_row, filler.data(),
                  words_per_row * 4);
    }
    EXPECT_EQ(QVOP_Matrix_Create(&matrix_, allocated, static_cast<int>(words_per_row), 0,
                                 QVOP_MATRIX_32S, data, nullptr, QVOP_SYNC_FLAG_HOST_DATA),
              0);
    EXPECT_EQ(QVOP_Matrix_SetActiveRange(matrix_, 0, leading, static_cast<int>(rows.size())), 0);
  }
  ~RowMatrix() { QVOP_Matrix_Destroy(matrix_); }
  RowMatrix(const RowMatrix&) = delete;
  RowMatrix& operator=(const RowMatrix&) = delete;

  qvop_matrix_t get() const { return matrix_; }

 private:
  std::vector<uint32_t> storage_;
  qvop_matrix_t matrix_ = nullptr;
};

}  // namespace engine_test
