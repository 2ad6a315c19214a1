// An engine operator over the one-container runner: pictures go through
// the container's pre-processing node and inference node on the neural
// processor stand-in, and each detection is scored by the model's output.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_base.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_engine.h"
#include "engine/ox_tables.h"
#include "model_runner_fixture.h"
#include "ox_engine_doubles.h"
#include "qv_test/guarded_picture.h"
#include "qvop_matrix.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_output_records.h"
#include "records/qvvis_pic_v2.h"

namespace model_single_ox_test {

// Binds each record's picture alone (the stand-in runs batch 1), runs the
// model and makes one detection over the record, scored by the output's
// first channel.
class AlgTESTSINGLEPICTURE : public AlgBASE {
 public:
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override {
    if (model == nullptr || items.size() != results.size()) return -1;
    for (size_t i = 0; i < items.size(); ++i) {
      ModelImageRoi region;
      region.image = items[i].image;
      region.rect = items[i].rect;
      if (model->SetInputImage("preproc", "img", {region}) != 0) return -2;
      if (model->Run() != 0) return -3;
      qvop_matrix_t out = model->GetOutput("prob").matrix;
      if (out == nullptr || QVOP_Matrix_Read(out) != 0) return -4;
      const float* values = static_cast<const float*>(QVOP_Matrix_Ptr2(out, nullptr));
      if (values == nullptr) return -5;
      item_od_obj_t object{};
      object.rect = items[i].rect;
      object.label = 7;
      object.confidence = values[0];
      results[i].od_result = std::make_shared<item_od_out_t>();
      results[i].od_result->objs.push_back(object);
    }
    return 0;
  }
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }
};
REGISTER_OPERATOR_CLASS(AlgBASE, AlgTESTSINGLEPICTURE);

const char* const kConfig = R"({
  "param": {
    "model_type": "SINGLE",
    "alg": {"type": "TESTSINGLEPICTURE"},
    "mem_que": {"type": "OD", "obj_num": 4}
  },
  "general": {"models": ["m.nnx"]}
})";

// The container's parameters add a step the configuration lacks and name
// another algorithm, which the configuration's own must override.
const char* const kParamCfg =
    R"({"biz": [{"type": "TESTOX", "param": {"name": "cfgstep"}}],)"
    R"( "alg": {"type": "TESTOX"}})";

// The picture container of the runner tests, its nodes listed in run order:
// the runtime runs them as listed, so "preproc" must come before the
// inference node that reads its output.
void WriteContainer(const qv_test::TempDir& dir) {
  platform_sim::ModelBuilder b;
  platform_sim::TensorSpec in = platform_sim::U8Nhwc("in0", 1, 32, 64, 3);
  in.picture = true;
  in.scale = 1.0f;
  const int data = b.AddInput(in);
  const int out = b.AddOutput(platform_sim::F32Nchw("out0", 1, 3, 1, 1));
  b.ChannelMean(out, data, 2.0f, 1.0f);
  const std::vector<uint8_t> model = b.Build();
  qv_test::NnxInferenceNode node;
  node.name = "net";
  node.batch = 1;
  const std::string config =
      R"([{"name":"cfg","type":"ToolConfig","param":{"alg_name":"model","alg_version":"1"}},)" +
      model_test::PreprocJson(64, 32) + "," + node.Json() +
      R"(,{"name":"param_cfg","type":"Constants","param":)" + kParamCfg + "}]";
  qv_test::NnxContainerWriter writer;
  writer.Version(qv_test::NnxDefaultVersion())
      .Config(config)
      .Cnn(node.name, std::string(model.begin(), model.end()));
  writer.EncipherWith(model_test::ModelKeyBytes());
  writer.WriteFile(dir, "m.nnx");
}

class ModelSingleOxTest : public model_test::ModelRunnerTest {
 protected:
  void SetUp() override {
    ModelRunnerTest::SetUp();
    ox_engine_test::ResetScript();
    ocr_od_get_ops(&ops_);
    platform_ = model_test::PlatformConfig(1);
    model_path_ = dir_.path();
    file_ = "op.json";
    base_.max_frame_depth = 2;
    base_.model_path = &model_path_[0];
    base_.cfg_file_name = &file_[0];
    base_.platform_config_ptr = &platform_;
    base_.scene = &scene_;
    tag_.size = sizeof(tag_);
    tag_.base = &base_;
    dir_.Write("op.json", kConfig);
    WriteContainer(dir_);
  }
  void TearDown() override {
    if (handle_ != nullptr) ops_.destroy(handle_);
    handle_ = nullptr;
    pictures_.clear();
    ModelRunnerTest::TearDown();
  }

  // A device NV12 picture of one luma value and neutral chroma, as the
  // pipeline hands it over.
  std::shared_ptr<qvvis_pic_v2_t> Frame(uint8_t luma) {
    pictures_.push_back(std::make_unique<qv_test::GuardedPicture>(QVIVS_COLORSPACE_NV12, 64, 32,
                                                                  64, 64, /*device=*/true));
    qv_test::GuardedPicture& picture = *pictures_.back();
    EXPECT_TRUE(picture.ok());
    const qvivs_pic_img_t& image = picture.record();
    uint8_t* y = static_cast<uint8_t*>(image.buffer_addr1.addr1);
    uint8_t* uv = static_cast<uint8_t*>(image.buffer_addr1.addr2);
    for (int r = 0; r < 32; ++r) std::memset(y + r * image.image_info.stride, luma, 64);
    for (int r = 0; r < 16; ++r) std::memset(uv + r * image.image_info.uv_stride, 128, 64);
    auto frame = std::make_shared<qvvis_pic_v2_t>();
    std::memset(frame.get(), 0, sizeof(qvvis_pic_v2_t));
    frame->size = QVVIS_PIC_V2_SIZE;
    frame->width = image.image_info.width;
    frame->height = image.image_info.height;
    frame->stride = image.image_info.stride;
    frame->uv_stride = image.image_info.uv_stride;
    frame->word3 = image.image_info.channels;
    frame->color_space = image.image_info.color_space;
    frame->buffer_addr1.addr1 = image.buffer_addr1.addr1;
    frame->buffer_addr1.addr2 = image.buffer_addr1.addr2;
    frame->buffer_addr2.addr1 = image.buffer_addr2.addr1;
    frame->buffer_addr2.addr2 = image.buffer_addr2.addr2;
    return frame;
  }

  std::string model_path_, file_;
  qvpipe_scene_block_t scene_{};
  qvop_nnx_platform_config_t platform_{};
  qvpipe_create_base_tag base_{};
  qvpipe_create_od_tag tag_{};
  qvpipe::OperatorFunc ops_{};
  void* handle_ = nullptr;
  std::vector<std::unique_ptr<qv_test::GuardedPicture>> pictures_;
};

TEST_F(ModelSingleOxTest, EachPictureGetsOneDetectionScoredByTheModel) {
  ASSERT_EQ(ops_.create(&handle_, &tag_), 0);
  const std::vector<uint8_t> lumas = {40, 200};
  std::vector<qvpipe::OperatorDataMap> inputs(lumas.size());
  std::vector<qvpipe::OperatorDataMap> outputs(lumas.size());
  for (size_t k = 0; k < lumas.size(); ++k) {
    inputs[k]["frame"] = Frame(lumas[k]);
    outputs[k]["od_out"] = nullptr;
  }
  ASSERT_EQ(ops_.process(handle_, &inputs, &outputs), 0);
  for (size_t k = 0; k < lumas.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_NE(outputs[k]["od_out"], nullptr);
    const auto& record = *static_cast<const qvpipe_output_od_t*>(outputs[k]["od_out"].get());
    ASSERT_EQ(record.num, 1);
    const qvpipe_od_object_t& object = record.objects[0];
    EXPECT_EQ(object.coarse_type, 7);
    EXPECT_EQ(object.rect.left, 0);
    EXPECT_EQ(object.rect.top, 0);
    EXPECT_EQ(object.rect.right, 63);
    EXPECT_EQ(object.rect.bottom, 31);
    // Grey in, grey out: twice the luma plus one.
    EXPECT_NEAR(object.confidence, 2.0f * lumas[k] + 1.0f, 0.5f);
  }
  // The step came from the container's parameters and saw each picture (one
  // per batch) and both records.
  EXPECT_EQ(ox_engine_test::EventsStartingWith("cfgstep"),
            (std::vector<std::string>{"cfgstep pre 1", "cfgstep pre 1", "cfgstep post 1",
                                      "cfgstep post 1", "cfgstep qvpipe 2"}));
  // The configuration's algorithm stood.
  EXPECT_EQ(ox_engine_test::Script().algs_made, 0);
}

}  // namespace model_single_ox_test
