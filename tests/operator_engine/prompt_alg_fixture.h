// Shared by the tests of the prompt-driven algorithms: a fixture holding one
// algorithm on the prompt runner double, and the database features,
// replies and sensitivity records their cases are built from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control_actions/control_actions_fixed.h"
#include "engine/work_records.h"
#include "ox_test_fixture.h"
#include "prompt_model_runner.h"
#include "qv_test/qbic_host.h"
#include "qvivs_sdk.h"
#include "rapidjson/document.h"
#include "text_model_outputs.h"

namespace prompt_test {

// One algorithm on the runner double, the tensors a case adds and the
// batch last handed to PreProcess.
template <typename Alg>
class PromptAlgTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    alg_.SetModel(model_);
  }
  void TearDown() override {
    alg_.SetModel(nullptr);
    model_.reset();
    tensors_.clear();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  int32_t Read(const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    return alg_.ReadParams(doc);
  }
  int32_t Pre(const std::vector<item_in_t>& items) {
    batch_ = items;
    return alg_.PreProcess(batch_);
  }
  // The Error lines since the last look, in order.
  std::vector<std::string> Errors() {
    std::vector<std::string> errors;
    for (const ox_test::LogLine& line : TakeLines()) {
      if (line.first == "Error") errors.push_back(line.second);
    }
    return errors;
  }

  std::shared_ptr<PromptModelRunner> model_ = std::make_shared<PromptModelRunner>();
  std::vector<std::unique_ptr<text_test::FloatTensor>> tensors_;
  Alg alg_;
  std::vector<item_in_t> batch_;
};

inline qv_test::QbicFeature Feature(int32_t label, const std::vector<float>& values,
                                    int32_t protocol = 1) {
  qv_test::QbicFeature feature;
  feature.label = label;
  feature.values = values;
  feature.protocol = protocol;
  return feature;
}

inline qv_test::QbicReply Reply(const std::vector<qv_test::QbicFeature>& features) {
  qv_test::QbicReply reply;
  reply.features = features;
  return reply;
}

inline SensityControlRecord Sensity(int32_t value, uint32_t disable = 0) {
  SensityControlRecord record{};
  record.value = value;
  record.disable = disable;
  return record;
}

}  // namespace prompt_test
