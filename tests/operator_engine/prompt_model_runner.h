// A model runner double for the prompt-driven detectors: the fake runner
// with float input matrices by name (host memory the test can read), and
// the control payloads of a camera's database interface (kind 2005) and
// active databases (kind 2006).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_model_runner.h"
#include "qvop_matrix.h"
#include "records/qvivs_control_payloads.h"

namespace prompt_test {

class PromptModelRunner : public engine_test::FakeModelRunner {
 public:
  ~PromptModelRunner() override {
    for (auto& input : inputs_) QVOP_Matrix_Destroy(input.second.matrix);
  }

  // A dense float input of `sizes`, every value `fill`; its values.
  std::vector<float>& AddInput(const std::string& name, const std::vector<int>& sizes,
                               float fill = -7.0f) {
    Input& input = Fresh(name);
    size_t count = 1;
    for (int size : sizes) count *= static_cast<size_t>(size);
    input.values.assign(count > 0 ? count : 1, fill);
    EXPECT_EQ(QVOP_Matrix_Create2(&input.matrix, static_cast<int>(sizes.size()), sizes.data(),
                                  nullptr, QVOP_MATRIX_32F, input.values.data(), nullptr,
                                  QVOP_SYNC_FLAG_HOST_DATA),
              0);
    input.values.resize(count);
    return input.values;
  }
  // A float input with explicit byte steps over `bytes` of storage.
  std::vector<float>& AddSteppedInput(const std::string& name, const std::vector<int>& sizes,
                                      const std::vector<int>& steps, size_t bytes) {
    Input& input = Fresh(name);
    input.values.assign(bytes / sizeof(float), -7.0f);
    EXPECT_EQ(QVOP_Matrix_Create2(&input.matrix, static_cast<int>(sizes.size()), sizes.data(),
                                  steps.data(), QVOP_MATRIX_32F, input.values.data(), nullptr,
                                  QVOP_SYNC_FLAG_HOST_DATA),
              0);
    return input.values;
  }
  const std::vector<float>& Values(const std::string& name) { return inputs_.at(name).values; }
  void SetBatchSize(int32_t size) { batch_size = size; }

  qvop_matrix_t GetInput(const std::string& name) override {
    auto found = inputs_.find(name);
    return found == inputs_.end() ? nullptr : found->second.matrix;
  }

 private:
  struct Input {
    std::vector<float> values;
    qvop_matrix_t matrix = nullptr;
  };
  // The input `name`, its earlier matrix destroyed.
  Input& Fresh(const std::string& name) {
    Input& input = inputs_[name];
    if (input.matrix != nullptr) QVOP_Matrix_Destroy(input.matrix);
    input.matrix = nullptr;
    return input;
  }
  std::map<std::string, Input> inputs_;
};

// The kind-2005 payload: the interface pointer at byte 8, the camera at 16.
struct QbicHandlePayload {
  uint8_t bytes[64] = {};
  QbicHandlePayload(void* qbic, int32_t camera) {
    std::memcpy(bytes + 8, &qbic, sizeof(qbic));
    std::memcpy(bytes + 16, &camera, sizeof(camera));
  }
};

// The kind-2006 payload over its own database records.
struct ActiveDbPayload {
  std::vector<qvivs_compare_db_entry_t> entries;
  qvivs_compare_db_info_t info = {};
  ActiveDbPayload(int32_t camera, const std::vector<int32_t>& ids) {
    entries.resize(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      entries[i] = qvivs_compare_db_entry_t{};
      entries[i].db_id = ids[i];
    }
    info.channel = camera;
    info.db_num = static_cast<int32_t>(ids.size());
    info.db = entries.empty() ? nullptr : entries.data();
  }
  ActiveDbPayload(const ActiveDbPayload&) = delete;
  ActiveDbPayload& operator=(const ActiveDbPayload&) = delete;
};

}  // namespace prompt_test
