// Configuration reloads of the noise-reduction algorithm rewrite the members
// its PreProcess reads; the operator calculator keeps a reload and a frame
// apart. Reloads are sent from one thread while frames run on another (a
// race shows under the thread sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/alg_nr.h"
#include "calculator/operator_registry.h"
#include "calculator_node_fixture.h"
#include "dataloaders/dataloader_base.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_tables.h"
#include "instance/calculator/customize_op.h"
#include "models/model_base.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "records/qvivs_control_payloads.h"
#include "records/qvpipe_create_blocks.h"

namespace alg_nr_threads_test {

constexpr int kSide = 8;
constexpr int kBatch = 4;

// A float model of batch 4 with two 8 x 8 input planes and one output plane.
class ModelTESTNR : public ModelBASE {
 public:
  ModelTESTNR() {
    batch_size = kBatch;
    const int in_sizes[4] = {kBatch, 2, kSide, kSide};
    input_values_.assign(static_cast<size_t>(kBatch) * 2 * kSide * kSide, 0.0f);
    QVOP_Matrix_Create2(&input_, 4, in_sizes, nullptr, QVOP_MATRIX_32F, input_values_.data(),
                        nullptr, QVOP_SYNC_FLAG_HOST_DATA);
    const int out_sizes[4] = {kBatch, 1, kSide, kSide};
    output_values_.assign(static_cast<size_t>(kBatch) * kSide * kSide, 0.5f);
    QVOP_Matrix_Create2(&output_, 4, out_sizes, nullptr, QVOP_MATRIX_32F, output_values_.data(),
                        nullptr, QVOP_SYNC_FLAG_HOST_DATA);
    QVOP_Matrix_SetActiveRange(output_, 0, 0, kBatch);
  }
  ~ModelTESTNR() override {
    QVOP_Matrix_Destroy(input_);
    QVOP_Matrix_Destroy(output_);
  }
  int32_t Run() override { return 0; }
  std::vector<std::string> GetOutputNames() override { return {"y"}; }
  std::vector<std::string> GetInputNames() override { return {"x"}; }
  ModelOutput GetOutput(const std::string&) override { return ModelOutput{output_, 0}; }
  qvop_matrix_t GetInput(const std::string&) override { return input_; }
  int32_t SetInputImage(const std::string&, const std::string&,
                        const std::vector<ModelImageRoi>&) override {
    return 0;
  }
  using ModelBASE::SetInputRawdata;
  int32_t SetInputRawdata(const std::string&, const std::vector<std::vector<float>>&) override {
    return 0;
  }
  int32_t SetInputRawdata(const std::string&,
                          const std::vector<std::pair<const int32_t*, int32_t>>&) override {
    return 0;
  }
  int32_t SetInputRawdata(void*, const std::string&, qvop_matrix_t) override { return 0; }
  std::string GetParamText() override { return ""; }

 private:
  std::vector<float> input_values_;
  std::vector<float> output_values_;
  qvop_matrix_t input_ = nullptr;
  qvop_matrix_t output_ = nullptr;
};
REGISTER_OPERATOR_CLASS(ModelBASE, ModelTESTNR);

// Records over one shared 8-bit picture, as many as the input's count.
class DataloaderTESTNR : public DataloaderBASE {
 public:
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override {
    static const std::vector<uint8_t> picture = [] {
      std::vector<uint8_t> p(kSide * kSide);
      for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 4);
      return p;
    }();
    std::vector<item_in_t> records;
    for (const auto& entry : input) {
      const int count = entry.second != nullptr ? *static_cast<const int*>(entry.second.get()) : 0;
      for (int i = 0; i < count; ++i) {
        item_in_t record;
        record.image.image_info.width = kSide;
        record.image.image_info.height = kSide;
        record.image.image_info.stride = kSide;
        record.image.image_info.color_space = 3;
        record.image.buffer_addr1.addr1 = const_cast<uint8_t*>(picture.data());
        record.rect.lr.x = kSide - 1;
        record.rect.lr.y = kSide - 1;
        record.src_object = entry.second.get();
        records.push_back(record);
      }
    }
    return records;
  }
};
REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderTESTNR);

namespace {

const char* const kConfig = R"({
  "param": {
    "model_type": "TESTNR",
    "dataloader_type": "TESTNR",
    "alg": {"type": "NR", "param": {"noise_mode": "xray", "intensity": 1.0}},
    "mem_que": {"type": "OD", "obj_num": 16}
  }
})";

qvpipe::Packet FrameOf(int64_t timestamp, int objects) {
  auto* io = new qvpipe::OperatorIO();
  io->camera_id = 0;
  io->frame_id = static_cast<int32_t>(timestamp);
  io->timestamp = timestamp;
  io->entries.emplace_back("objects", std::make_shared<int>(objects));
  return qvpipe::Adopt(io)
      .SetTimestamp(qvpipe::Timestamp(timestamp))
      .SetCameraId(0)
      .SetFrameId(static_cast<uint32_t>(timestamp));
}

TEST(AlgNrThreadsTest, ReloadsThroughTheCalculatorNeverOverlapAFrame) {
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  qvpipe::OperatorFunc table{};
  ocr_od_get_ops(&table);
  ASSERT_TRUE(qvpipe::OperatorRegistry::Register("OCR_OD_nr_threads_test", table).ok());

  constexpr int kFrames = 40;
  qv_test::TempDir dir;
  dir.Write("op.json", kConfig);
  const std::string files[2] = {
      dir.Write("a.json", R"({"NoiseCfg": {"noise_mode": "common", "intensity": 2.0,
                                          "mapping": [[0.0, 1.0, 1.0, 0.0]]}})"),
      dir.Write("b.json", R"({"NoiseCfg": {"noise_mode": "xray", "intensity": 0.5,
                                          "mapping": [[0.0, 0.5, 2.0, 0.25]]}})")};
  std::string model_path = dir.path();
  std::string file = "op.json";
  qvpipe_create_base_tag base{};
  base.max_frame_depth = kFrames + 2;
  base.model_path = &model_path[0];
  base.cfg_file_name = &file[0];
  qvpipe_create_od_tag block{};
  block.size = sizeof(block);
  block.base = &base;

  qvpipe::GraphConfig_Node config = qvpipe_test::NodeWithStreams("nr", {"in"}, {"out"});
  qvpipe::OperatorOptions* options = config.mutable_operator_options();
  options->set_type("OCR_OD_nr_threads_test");
  options->set_op_category("od");
  options->set_input_name({"objects"});
  options->set_output_name({"detect_result"});
  qvpipe_test::NodeView node(config);
  qvpipe::CustomizeOp op;
  ASSERT_TRUE(op.Open(node.Context()).ok());
  ASSERT_TRUE(op.Create(&block).ok());

  std::atomic<bool> frames_done{false};
  std::atomic<int> reloads{0};
  std::thread controller([&] {
    // At least a few reloads, and on until the frames are through.
    for (int i = 0; i < 4 || !frames_done.load(); ++i) {
      std::string path = files[i % 2];
      qvivs_xray_text_t payload{};
      payload.text = &path[0];
      payload.length = static_cast<int32_t>(path.size());
      EXPECT_TRUE(op.OpControl(kIgControlReloadKind, &payload).ok());
      ++reloads;
    }
  });
  for (int f = 1; f <= kFrames; ++f) {
    node.Queue(0, FrameOf(f, kBatch));
    EXPECT_TRUE(op.Process(node.Context()).ok()) << f;
  }
  frames_done = true;
  controller.join();
  EXPECT_GE(reloads.load(), 4);
  EXPECT_EQ(node.Output(0).size(), static_cast<size_t>(kFrames));
  EXPECT_TRUE(node.errors.empty());

  EXPECT_TRUE(op.Destroy().ok());
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
}

}  // namespace
}  // namespace alg_nr_threads_test
