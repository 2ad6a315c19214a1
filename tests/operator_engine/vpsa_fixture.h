// The visual-prompt segmentation algorithm on the fake runner: the prompt
// input "visual_prompt" {B, P, S} in host memory, outputs "maskout" and
// "score" the test scripts, the host's database through the fake query
// interface and the three control payloads the host sends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_vpsa.h"
#include "engine/shared_resource.h"
#include "ox_test_fixture.h"
#include "prompt_model_runner.h"
#include "qv_test/qbic_host.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "rapidjson/document.h"
#include "records/qvivs_control_payloads.h"
#include "text_model_outputs.h"

namespace vpsa_test {

constexpr int32_t kDbKind = 1012;
constexpr int32_t kQbicKind = 1013;
constexpr int32_t kCfgKind = 1014;

// The kind-1012 payload over its own database records.
struct DbPayload {
  std::vector<qvivs_compare_db_entry_t> entries;
  qvivs_compare_db_info_t info = {};
  DbPayload(int32_t camera, const std::vector<int32_t>& ids,
            const std::vector<float>& similarities) {
    entries.resize(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      entries[i] = qvivs_compare_db_entry_t{};
      entries[i].db_id = ids[i];
      entries[i].similarity = i < similarities.size() ? similarities[i] : 0.0f;
    }
    info.channel = camera;
    info.db_num = static_cast<int32_t>(ids.size());
    info.db = entries.empty() ? nullptr : entries.data();
  }
  DbPayload(const DbPayload&) = delete;
  DbPayload& operator=(const DbPayload&) = delete;
};

// The kind-1014 payload over its own arrays.
struct CfgPayload {
  std::vector<int32_t> types;
  std::vector<int32_t> subtypes;
  std::vector<int32_t> ids;
  qvivs_compare_cfg_info_t info = {};
  CfgPayload(int32_t camera, const std::vector<int32_t>& object_types,
             const std::vector<int32_t>& object_subtypes, const std::vector<int32_t>& db_ids)
      : types(object_types), subtypes(object_subtypes), ids(db_ids) {
    info.channel = camera;
    info.obj_num = static_cast<int32_t>(types.size());
    info.obj_type = types.empty() ? nullptr : types.data();
    info.obj_subtype = subtypes.empty() ? nullptr : subtypes.data();
    info.db_id = ids.empty() ? nullptr : ids.data();
    info.db_num = static_cast<int32_t>(ids.size());
  }
  CfgPayload(const CfgPayload&) = delete;
  CfgPayload& operator=(const CfgPayload&) = delete;
};

// A stored example: prompt type 1 (positive) or 2 (negative), object type
// and subtype, its values.
inline qv_test::QbicFeature Example(int32_t prompt_type, int32_t subtype,
                                    const std::vector<float>& values, int32_t type = 118) {
  qv_test::QbicFeature feature;
  feature.prompt_type = prompt_type;
  feature.label = type;
  feature.subtype = subtype;
  feature.values = values;
  return feature;
}

inline qv_test::QbicReply Examples(const std::vector<qv_test::QbicFeature>& features) {
  qv_test::QbicReply reply;
  reply.features = features;
  return reply;
}

inline item_in_t Picture(int32_t camera, int32_t width = 64, int32_t height = 32) {
  item_in_t item;
  item.image.image_info.width = width;
  item.image.image_info.height = height;
  item.image.image_info.camera_id = camera;
  item.rect = {{0, 0}, {static_cast<int16_t>(width - 1), static_cast<int16_t>(height - 1)}};
  return item;
}

class VpsaTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    resource_ = std::make_shared<SharedResource>(nullptr);
    ASSERT_NE(resource_->GetAlgUtilHandle(), nullptr);
    alg_ = std::make_unique<AlgVPSA>();
    alg_->SetSharedResource(resource_);
    alg_->SetModel(model_);
    model_->input_names = {"img", "visual_prompt"};
    model_->output_names = {"maskout", "score"};
    SetPromptShape(2, 2, 2);
    host_.SetBufferBytes(48);
    TakeLines();
  }
  void TearDown() override {
    alg_.reset();
    resource_.reset();
    model_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  // A fresh prompt input {B, P, S}, every value -7.
  void SetPromptShape(int b, int p, int s) {
    prompt_ = &model_->AddInput("visual_prompt", {b, p, s});
  }
  const std::vector<float>& Prompt() const { return *prompt_; }

  // ReadParams of `json` with the model's files `files`.
  int32_t Read(const std::string& json, const std::vector<std::string>& files = {}) {
    model_->Load(files, nullptr);
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    return alg_->ReadParams(doc);
  }
  // Database prompts of 2 values (8 bytes per feature), no embedding.
  void ReadDatabaseParams(const std::string& extra = "") {
    ASSERT_EQ(Read(R"({"feature_size":8,"max_obj_num_indb":4,"enable_built_in_feat":0,)"
                   R"("blob_height":4,"blob_width":4)" +
                   extra + "}"),
              0);
    TakeLines();
  }
  // The camera's interface, its object configuration and its databases
  // with their similarities, sent as the host sends them. With
  // `databases_first` the databases (as many as there are similarities)
  // come before the configuration, whose ids then stand without scores.
  void Configure(int32_t camera, const std::vector<int32_t>& types,
                 const std::vector<int32_t>& subtypes, const std::vector<int32_t>& ids,
                 const std::vector<float>& similarities, bool databases_first = false) {
    prompt_test::QbicHandlePayload handle(host_.Interface(), camera);
    ASSERT_EQ(alg_->Control(kQbicKind, handle.bytes), 0);
    CfgPayload cfg(camera, types, subtypes, ids);
    if (databases_first) {
      const std::vector<int32_t> scored(
          ids.begin(),
          ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), similarities.size())));
      DbPayload dbs(camera, scored, similarities);
      ASSERT_EQ(alg_->Control(kDbKind, &dbs.info), 0);
      ASSERT_EQ(alg_->Control(kCfgKind, &cfg.info), 0);
    } else {
      ASSERT_EQ(alg_->Control(kCfgKind, &cfg.info), 0);
      DbPayload dbs(camera, ids, similarities);
      ASSERT_EQ(alg_->Control(kDbKind, &dbs.info), 0);
    }
    TakeLines();
  }

  // Lines of one level since the last call.
  std::vector<std::string> LinesAt(const std::string& level) {
    std::vector<std::string> lines;
    for (const ox_test::LogLine& line : TakeLines()) {
      if (line.first == level) lines.push_back(line.second);
    }
    return lines;
  }
  static bool Has(const std::vector<ox_test::LogLine>& lines, const std::string& level,
                  const std::string& message) {
    for (const ox_test::LogLine& line : lines) {
      if (line.first == level && line.second == message) return true;
    }
    return false;
  }

  qv_test::TempDir dir_;
  qv_test::QbicHost host_;
  std::shared_ptr<prompt_test::PromptModelRunner> model_ =
      std::make_shared<prompt_test::PromptModelRunner>();
  std::shared_ptr<SharedResource> resource_;
  std::unique_ptr<AlgVPSA> alg_;
  std::vector<float>* prompt_ = nullptr;
};

}  // namespace vpsa_test
