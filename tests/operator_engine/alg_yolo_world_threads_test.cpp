// The open-vocabulary detector keeps its camera tables without a lock: the
// operator calculator that hosts the engine keeps control commands and
// frames apart. A control thread changes a camera's interface and databases
// through the calculator while frames run through it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/operator_class_registry.h"
#include "od_calculator_fixture.h"
#include "prompt_model_runner.h"
#include "qv_test/qbic_host.h"
#include "qv_test/wait.h"
#include "qvivs_sdk.h"
#include "records/qvpipe_output_records.h"

namespace alg_yolo_world_threads_test {

using prompt_test::ActiveDbPayload;
using prompt_test::QbicHandlePayload;

// A detector model with a picture input "img", a prompt input "texts"
// {1, 4, 2} and one decoded row: class 0 of the batch's first item.
class ModelTESTWORLD : public prompt_test::PromptModelRunner {
 public:
  ~ModelTESTWORLD() override { rows_.reset(); }
  int32_t Load(const std::vector<std::string>& files,
               const qvop_nnx_platform_config_t* config) override {
    ModelBASE::Load(files, config);
    batch_size = 2;
    input_names = {"img", "texts"};
    output_names = {"out"};
    AddInput("texts", {1, 4, 2});
    rows_ = std::make_unique<engine_test::RowMatrix>(
        std::vector<engine_test::DetectionRow>{
            engine_test::YoloRow(0.5f, 0.5f, 0.2f, 0.2f, 0.9f, 0, 0)},
        19);
    outputs["out"] = ModelOutput{rows_->get(), 1};
    return 0;
  }

 private:
  std::unique_ptr<engine_test::RowMatrix> rows_;
};
REGISTER_OPERATOR_CLASS(ModelBASE, ModelTESTWORLD);

const char* const kWorldConfig = R"({
  "param": {
    "model_type": "TESTWORLD",
    "dataloader_type": "TESTOX",
    "alg": {"type": "YOLOWORLD",
            "param": {"feature_size": 8, "max_obj_num_indb": 4, "enable_built_in_feat": 0}},
    "mem_que": {"type": "OD", "obj_num": 8}
  }
})";

TEST(AlgYoloWorldCalculatorTest, ControlsBesideFramesKeepTheCameraTablesWhole) {
  ASSERT_EQ(QVIVS_SDK_Init(), 0);

  od_calculator_test::OdCalculator calculator("OCR_OD_world_test", "world", kWorldConfig, 2);
  ASSERT_TRUE(calculator.Start());
  qvpipe_test::NodeView& node = calculator.node();
  qvpipe::CustomizeOp& op = calculator.op();

  // Two hosts; database 1 stores label 11, database 2 label 22.
  qv_test::QbicHost hosts[2];
  for (qv_test::QbicHost& host : hosts) {
    host.SetBufferBytes(48);
    for (int32_t id : {1, 2}) {
      qv_test::QbicReply reply;
      qv_test::QbicFeature feature;
      feature.label = 11 * id;
      feature.values = {static_cast<float>(id), 0.5f};
      reply.features.push_back(feature);
      host.SetReply(id, reply);
    }
  }

  constexpr int kFrames = 60;
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread controller([&] {
    for (int round = 0; !done.load(); ++round) {
      QbicHandlePayload handle(hosts[round % 2].Interface(), 0);
      EXPECT_TRUE(op.OpControl(2005, handle.bytes).ok());
      ActiveDbPayload dbs(
          0, round % 3 == 0 ? std::vector<int32_t>{1, 2} : std::vector<int32_t>{2 - round % 2});
      EXPECT_TRUE(op.OpControl(2006, &dbs.info).ok());
      rounds.store(round + 1);
    }
  });
  // Frames start once the camera has its tables.
  ASSERT_TRUE(qv_test::WaitUntil([&] { return rounds.load() > 0; }, std::chrono::seconds(30)));
  int labelled = 0;
  for (int frame = 1; frame <= kFrames; ++frame) {
    node.Queue(0, od_calculator_test::ObjectsFrame(frame, 2));
    ASSERT_TRUE(op.Process(node.Context()).ok());
    for (const qvpipe::Packet& packet : node.Output(0)) {
      for (const auto& entry : packet.Get<qvpipe::OperatorIO>().entries) {
        if (entry.first.find("detect_result") == std::string::npos) continue;
        const auto* record = static_cast<const qvpipe_output_od_t*>(entry.second.get());
        ASSERT_NE(record, nullptr);
        for (int32_t i = 0; i < record->num; ++i) {
          const int32_t label = record->objects[i].coarse_type;
          EXPECT_TRUE(label == 11 || label == 22) << label;
          ++labelled;
        }
      }
    }
    // The records go back to the pool.
    node.Context()->Outputs().Get(0).Queue()->clear();
  }
  done.store(true);
  controller.join();
  // Every frame asked a database and found its detections.
  const size_t queries = hosts[0].Queries().size() + hosts[1].Queries().size();
  EXPECT_GE(queries, static_cast<size_t>(kFrames));
  EXPECT_EQ(labelled, kFrames);

  EXPECT_TRUE(op.Destroy().ok());
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
}

}  // namespace alg_yolo_world_threads_test
