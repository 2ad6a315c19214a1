// An engine operator over the parameter-only runner: the result container
// and the batch size come from the model.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ox_engine.h"
#include "engine/ox_tables.h"
#include "models/model_key.h"
#include "ox_engine_doubles.h"
#include "ox_test_fixture.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_output_records.h"

namespace model_ox_test {

// The configuration names no result container: the model's parameters do.
const char* const kConfig = R"({
  "param": {
    "model_type": "NONE",
    "dataloader_type": "TESTOX",
    "alg": {"type": "TESTOX", "param": {"tag": "file"}}
  },
  "general": {"models": ["params.bin"]}
})";

std::string Enciphered(const std::string& text) {
  std::string bytes = text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The index into the key restarts at 0 every 88 bytes, matching the runner's deciphering, so
    // the text comes back unchanged after a load.
    bytes[i] = static_cast<char>(bytes[i] ^ ox_model::kModelKeyText[i % 88]);
  }
  return bytes;
}

// Builds the whole argument chain for create: tag_ points to base_, which points to the path, file
// name, platform and scene members. Each test adds its own params.bin, since its content decides
// whether create succeeds.
class ModelOxTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    ox_engine_test::ResetScript();
    ocr_od_get_ops(&ops_);
    model_path_ = dir_.path();
    file_ = "op.json";
    base_.max_frame_depth = 2;
    // These pointers reach into the fixture's own strings, so model_path_ and file_ must not
    // change between here and the create call.
    base_.model_path = &model_path_[0];
    base_.cfg_file_name = &file_[0];
    base_.platform_config_ptr = &platform_;
    base_.scene = &scene_;
    tag_.size = sizeof(tag_);
    tag_.base = &base_;
    dir_.Write("op.json", kConfig);
  }
  void TearDown() override {
    // The operator goes before the SDK is shut down. After a failed create the handle is null and
    // there is nothing to destroy.
    if (handle_ != nullptr) ops_.destroy(handle_);
    handle_ = nullptr;
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  qv_test::TempDir dir_;
  std::string model_path_, file_;
  qvpipe_scene_block_t scene_{};
  qvop_nnx_platform_config_t platform_{};
  qvpipe_create_base_tag base_{};
  qvpipe_create_od_tag tag_{};
  qvpipe::OperatorFunc ops_{};
  void* handle_ = nullptr;
};

TEST_F(ModelOxTest, TheContainerComesFromTheModelsParameters) {
  dir_.Write("params.bin", Enciphered(R"({"mem_que": {"type": "OD", "obj_num": 4}})"));
  ASSERT_EQ(ops_.create(&handle_, &tag_), 0);
  qvpipe::OperatorDataMap input;
  // The 3 stands for three objects in this frame: they show up below as three forward calls of one
  // object and as three records.
  input["distribute.frame"] = std::make_shared<int>(3);
  std::vector<qvpipe::OperatorDataMap> inputs = {input};
  std::vector<qvpipe::OperatorDataMap> outputs(1);
  // The key is entered with a null value, and after process the record is read back from this same
  // entry.
  outputs[0]["detect_result"] = nullptr;
  ASSERT_EQ(ops_.process(handle_, &inputs, &outputs), 0);
  // One object per batch: the runner's batch is 1.
  EXPECT_EQ(ox_engine_test::Script().forward_sizes, (std::vector<size_t>{1, 1, 1}));
  const auto& record = *static_cast<const qvpipe_output_od_t*>(outputs[0].begin()->second.get());
  ASSERT_EQ(record.num, 3);
  for (int32_t i = 0; i < record.num; ++i) EXPECT_EQ(record.objects[i].coarse_type, i);
}

TEST_F(ModelOxTest, AParameterFileOfAnotherKeyGivesNoContainer) {
  std::string other = R"({"mem_que": {"type": "OD", "obj_num": 4}})";
  // A one-byte key replaces the real one, so deciphering yields c ^ 0x5A ^ key character instead
  // of the JSON, and no container description is found.
  for (char& c : other) c = static_cast<char>(c ^ 0x5A);
  dir_.Write("params.bin", other);
  EXPECT_NE(ops_.create(&handle_, &tag_), 0);
  EXPECT_EQ(handle_, nullptr);
}

}  // namespace model_ox_test
