/*
 * Runs AlgYOLOWORLD through ReadParams, Control and Forward against a scripted model and a
 * scripted feature database, and checks labels, prompt values, return codes and log lines. Prompts
 * come from an embedding file listed with the model or from the databases set for a camera; either
 * way they land in the model's "texts" input. The detection rows placed beforehand in "out" are
 * then decoded into one result per picture. Parameters have to be read before Forward, and
 * database prompts also need controls 2005 and 2006 for the picture's camera.
 */
#include "algorithms/alg_yolo_world.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control_actions/control_actions_fixed.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "prompt_alg_fixture.h"
#include "prompt_model_runner.h"
#include "qv_test/qbic_host.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "rapidjson/document.h"

namespace alg_yolo_world_test {

using engine_test::DetectionRow;
using engine_test::RowMatrix;
using engine_test::YoloRow;
using ox_test::LogLine;
using prompt_test::ActiveDbPayload;
using prompt_test::Feature;
using prompt_test::PromptModelRunner;
using prompt_test::QbicHandlePayload;
using prompt_test::Reply;
using prompt_test::Sensity;
using qv_test::QbicHost;

constexpr size_t kBoxWords = 19;

// No pixels are set: the scripted model ignores them, and the camera id is what selects the
// database prompts in Forward.
item_in_t Picture(int32_t camera) {
  item_in_t item;
  item.image.image_info.width = 100;
  item.image.image_info.height = 100;
  item.image.image_info.camera_id = camera;
  return item;
}


class AlgYoloWorldTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    model_->input_names = {"img", "texts"};
    model_->output_names = {"out"};
    // Points into the model's own input, so it is valid only while model_ lives. The shape gives
    // four prompts of two values, eight floats in all.
    texts_ = &model_->AddInput("texts", {1, 4, 2});
    alg_.SetModel(model_);
  }
  void TearDown() override {
    // Release order matters: the algorithm's reference, then the model, then the rows that the
    // model's output points into, all before the SDK is shut down.
    alg_.SetModel(nullptr);
    model_.reset();
    rows_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  std::vector<std::string> Messages() { return TakeMessages(); }
  // Takes every pending line and keeps the text of the errors, so lines of other levels are lost
  // to a later Messages() or TakeLines().
  std::vector<std::string> Errors() {
    std::vector<std::string> errors;
    for (const LogLine& line : TakeLines()) {
      if (line.first == "Error") errors.push_back(line.second);
    }
    return errors;
  }

  // Reads `json` with the model's files `files`.
  int32_t Read(const std::string& json, const std::vector<std::string>& files = {}) {
    // The algorithm gets the file paths through the model alone, so they must be loaded before the
    // parameters are read.
    model_->Load(files, nullptr);
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    return alg_.ReadParams(doc);
  }
  // Database prompts of two values, a table of `entries`, the camera's
  // interface and databases set through Control.
  void UseDatabase(int32_t camera, const std::vector<int32_t>& ids, int32_t entries = 4) {
    // A feature_size of 8 is in bytes: two floats of four bytes. Four entries therefore fill the
    // eight floats of "texts", while two entries fill half of it.
    ASSERT_EQ(Read(R"({"feature_size":8,"max_obj_num_indb":)" + std::to_string(entries) +
                   R"(,"enable_built_in_feat":0})"),
              0);
    host_.SetBufferBytes(48);
    QbicHandlePayload handle(host_.Interface(), camera);
    ASSERT_EQ(alg_.Control(2005, handle.bytes), 0);
    ActiveDbPayload dbs(camera, ids);
    ASSERT_EQ(alg_.Control(2006, &dbs.info), 0);
    // Drops the lines logged during setup, so that a test sees only what its own calls log.
    TakeLines();
  }
  // The model output keeps a plain pointer into rows_, so both are replaced together. Output type
  // 1 is the one the decoder accepts; the failure test switches it to 2.
  void SetRows(const std::vector<DetectionRow>& rows) {
    rows_ = std::make_unique<RowMatrix>(rows, kBoxWords);
    model_->outputs["out"] = ModelOutput{rows_->get(), 1};
  }
  int32_t Forward(const std::vector<item_in_t>& pictures) {
    batch_ = pictures;
    // Fresh entries for each call, so labels left by an earlier Forward can't satisfy a check.
    results_.assign(batch_.size(), item_alg_t());
    return alg_.Forward(batch_, results_);
  }
  // A null od_result and an empty object list both give an empty vector; a test that has to tell
  // them apart looks at results_ itself.
  std::vector<int32_t> Labels(size_t entry) const {
    std::vector<int32_t> labels;
    if (results_.at(entry).od_result == nullptr) return labels;
    for (const item_od_obj_t& obj : results_.at(entry).od_result->objs) labels.push_back(obj.label);
    return labels;
  }

  qv_test::TempDir dir_;
  QbicHost host_;
  std::shared_ptr<PromptModelRunner> model_ = std::make_shared<PromptModelRunner>();
  std::vector<float>* texts_ = nullptr;
  std::unique_ptr<RowMatrix> rows_;
  // Declared after host_ and therefore destroyed before it, as the algorithm has been handed the
  // host's interface.
  AlgYOLOWORLD alg_;
  std::vector<item_in_t> batch_;
  std::vector<item_alg_t> results_;
};

TEST_F(AlgYoloWorldTest, IsMadeByName) {
  std::shared_ptr<AlgBASE> made = CreateOperatorInstance<AlgBASE>("AlgYOLOWORLD", nullptr);
  // The cast of a null pointer is null too, so this also catches a name that isn't registered.
  EXPECT_NE(dynamic_cast<AlgYOLOWORLD*>(made.get()), nullptr);
}

// The 24-byte file holds six floats, three prompts of two values, and the last two floats of
// "texts" stay zero. Class 3 still comes out as label 3: built-in mode passes the class index on
// without looking it up among the prompts.
TEST_F(AlgYoloWorldTest, BuiltInPromptsLabelDetectionsWithTheClassIndex) {
  std::string bytes(24, '\0');
  const float embedding[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(&bytes[0], embedding, sizeof(embedding));
  const std::string dat = dir_.Write("e.dat", bytes);
  ASSERT_EQ(Read(R"({"enable_built_in_feat":1})", {dir_.Write("m.nnx", "x"), dat}), 0);
  SetRows(
      {YoloRow(0.5f, 0.5f, 0.2f, 0.2f, 0.9f, 3, 0), YoloRow(0.5f, 0.5f, 0.2f, 0.2f, 0.8f, 0, 0)});
  testing::internal::CaptureStdout();
  ASSERT_EQ(Forward({Picture(8)}), 0);
  // This text goes to standard output and not to the log, so it needs a capture of its own.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "empty_embedding_size = 6, [1, 4, 2] \n");
  EXPECT_EQ(Labels(0), (std::vector<int32_t>{3, 0}));
  EXPECT_EQ(*texts_, (std::vector<float>{1, 2, 3, 4, 5, 6, 0, 0}));
  EXPECT_TRUE(host_.Queries().empty());
  EXPECT_EQ(model_->runs, 1);
  // The picture went in through the first input.
  ASSERT_EQ(model_->image_calls.size(), 1u);
  EXPECT_EQ(model_->image_calls[0].blob_name, "img");
}

// The class index picks an entry in reply order: class 1 is the second feature, label 9, and class
// 0 the first, label 7. The two unused entries of the table are zero in "texts".
TEST_F(AlgYoloWorldTest, DatabasePromptsLabelDetectionsWithTheStoredObjectsLabel) {
  UseDatabase(3, {4});
  host_.SetReply(4, Reply({Feature(7, {1, 2}), Feature(9, {3, 4})}));
  SetRows(
      {YoloRow(0.5f, 0.5f, 0.2f, 0.2f, 0.9f, 1, 0), YoloRow(0.5f, 0.5f, 0.2f, 0.2f, 0.8f, 0, 0)});
  ASSERT_EQ(Forward({Picture(3)}), 0);
  EXPECT_EQ(Labels(0), (std::vector<int32_t>{9, 7}));
  EXPECT_EQ(*texts_, (std::vector<float>{1, 2, 3, 4, 0, 0, 0, 0}));
  EXPECT_EQ(Errors(), std::vector<std::string>());
}

TEST_F(AlgYoloWorldTest, RowsWithoutAValidItemOrLabelAreSkippedWithAWarning) {
  struct Case {
    const char* label;
    int32_t built_in;
    DetectionRow row;
    const char* warning;
  };
  const Case cases[] = {
      {"NegativeClassBuiltIn", 1, YoloRow(0.5f, 0.5f, 0.2f, 0.2f, 0.9f, -1, 0),
       "invalid param: batchIdx = 0, label = -1\n"},
      {"BatchEqualToTheItemCount", 1, YoloRow(0.5f, 0.5f, 0.2f, 0.2f, 0.9f, 0, 1),
       "invalid param: batchIdx = 1, label = 0\n"},
      {"NegativeClassDatabase", 0, YoloRow(0.5f, 0.5f, 0.2f, 0.2f, 0.9f, -3, 0),
       "invalid param: batchIdx = 0, label = -3\n"},
      // The table has two entries: index 2 names none.
      {"ClassPastTheTable", 0, YoloRow(0.5f, 0.5f, 0.2f, 0.2f, 0.9f, 2, 0),
       "invalid param: batchIdx = 0, label = 2\n"},
      // Entry 1 holds a stored object of label -4.
      {"NegativeStoredLabel", 0, YoloRow(0.5f, 0.5f, 0.2f, 0.2f, 0.9f, 1, 0),
       "invalid param: batchIdx = 0, label = -4\n"},
  };
  const std::string dat = dir_.Write("e.dat", std::string(8, '\0'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.built_in != 0) {
      ASSERT_EQ(Read(R"({"enable_built_in_feat":1})", {dat}), 0);
      TakeLines();
    } else {
      UseDatabase(0, {4}, 2);
      host_.SetReply(4, Reply({Feature(5, {1, 2}), Feature(-4, {3, 4})}));
    }
    // The bad row comes first and a good row of class 0 follows, so the single expected label
    // proves that decoding goes on after a skip.
    SetRows({c.row, YoloRow(0.5f, 0.5f, 0.2f, 0.2f, 0.8f, 0, 0)});
    testing::internal::CaptureStdout();
    ASSERT_EQ(Forward({Picture(0)}), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Labels(0), (std::vector<int32_t>{c.built_in != 0 ? 0 : 5}));
    std::vector<LogLine> warnings;
    for (const LogLine& line : TakeLines()) {
      if (line.first == "Warning") warnings.push_back(line);
    }
    // Exactly one warning: the good row adds none. For a bad stored label the text shows that
    // label, -4, and not the class index 1.
    EXPECT_EQ(warnings, (std::vector<LogLine>{{"Warning", c.warning}}));
  }
}

TEST_F(AlgYoloWorldTest, ForwardReportsTheFailingStep) {
  SetRows({YoloRow(0.5f, 0.5f, 0.2f, 0.2f, 0.9f, 0, 0)});
  // A camera without databases.
  UseDatabase(3, {4});
  // Only camera 5 lacks databases. Prompts are gathered before the model runs, hence no run is
  // counted, and the code is Forward's own -2, whereas failures of the run or the picture input
  // keep the model's code.
  EXPECT_EQ(Forward({Picture(5)}), -2);
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"[gatherPromptFeature]camera_id:5 has no db info!\n",
                                      "[Forward]alg gatherPromptFeature failed!\n"}));
  EXPECT_EQ(model_->runs, 0);
  // A failing run.
  model_->run_result = -9;
  EXPECT_EQ(Forward({Picture(3)}), -9);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"[Forward]model run failed!\n"}));
  // A failing decode leaves empty results.
  model_->run_result = 0;
  model_->outputs["out"].type = 2;
  EXPECT_EQ(Forward({Picture(3)}), -1);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"output blob type 2 is not NetResultYolo!\n",
                                                "[Forward]alg gatherOutput failed!\n"}));
  // Checked directly because Labels() would hide a null result.
  ASSERT_NE(results_[0].od_result, nullptr);
  EXPECT_TRUE(results_[0].od_result->objs.empty());
  // A failing picture input ends Forward with its code before any prompt.
  model_->set_image_result = -5;
  const size_t queries = host_.Queries().size();
  EXPECT_EQ(Forward({Picture(3)}), -5);
  EXPECT_EQ(host_.Queries().size(), queries);
}

// Items are handled in order and each rewrites the shared prompts and label table. Camera 6 comes
// last, so its {5, 6} replaces all of camera 3's values, with zeros after it, and label 3 goes to
// the rows of both pictures.
TEST_F(AlgYoloWorldTest, ABatchRunsWithTheLastItemsPrompts) {
  UseDatabase(3, {4});
  // Camera 6 gets its databases before its interface, the reverse of UseDatabase: the two controls
  // work in either order.
  ActiveDbPayload other(6, {9});
  ASSERT_EQ(alg_.Control(2006, &other.info), 0);
  QbicHandlePayload handle(host_.Interface(), 6);
  ASSERT_EQ(alg_.Control(2005, handle.bytes), 0);
  host_.SetReply(4, Reply({Feature(1, {1, 2}), Feature(2, {3, 4})}));
  host_.SetReply(9, Reply({Feature(3, {5, 6})}));
  SetRows(
      {YoloRow(0.5f, 0.5f, 0.2f, 0.2f, 0.9f, 0, 0), YoloRow(0.5f, 0.5f, 0.2f, 0.2f, 0.9f, 0, 1)});
  ASSERT_EQ(Forward({Picture(3), Picture(6)}), 0);
  EXPECT_EQ(*texts_, (std::vector<float>{5, 6, 0, 0, 0, 0, 0, 0}));
  const std::vector<QbicHost::Query> queries = host_.Queries();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].db_id, 4);
  EXPECT_EQ(queries[1].db_id, 9);
  // Both detections are labelled from the last query's table.
  EXPECT_EQ(Labels(0), (std::vector<int32_t>{3}));
  EXPECT_EQ(Labels(1), (std::vector<int32_t>{3}));
}

TEST_F(AlgYoloWorldTest, SensitivitySetsOneThresholdForEveryClass) {
  struct Step {
    int32_t value;
    float threshold;
  };
  // Positive values give 1 - value / 100, so 70 gives 0.3 and 100 gives 0; zero and -5 give 0.2.
  // The repeated 70 shows that the result doesn't depend on the threshold set before.
  const Step steps[] = {{70, 0.3f}, {0, 0.2f}, {50, 0.5f}, {70, 0.3f}, {-5, 0.2f}, {100, 0.0f}};
  model_->node_thresholds = {0.6f, 0.7f, 0.8f};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.value);
    const SensityControlRecord record = Sensity(step.value);
    EXPECT_EQ(alg_.Control(7, &record), 0);
    EXPECT_EQ(model_->node_thresholds, std::vector<float>(3, step.threshold));
  }
  EXPECT_EQ(Messages(), std::vector<std::string>());
}

TEST_F(AlgYoloWorldTest, ADisabledSensitivityLeavesTheNodeAlone) {
  model_->node_thresholds = {0.6f};
  const SensityControlRecord record = Sensity(50, 1);
  EXPECT_EQ(alg_.Control(7, &record), 0);
  // Not even a read reaches the node, and the control still counts as a success.
  EXPECT_TRUE(model_->node_commands.empty());
  EXPECT_EQ(model_->node_thresholds, std::vector<float>{0.6f});
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Info", "sensity is disabled! skip!\n"}}));
}

TEST_F(AlgYoloWorldTest, NodeFailuresFailTheSensitivity) {
  model_->node_thresholds = {0.6f, 0.7f};
  const SensityControlRecord record = Sensity(50);
  model_->node_get_result = -3;
  // The node's own -3 is not passed on: a failed read and a failed write both return -1 and differ
  // only in the log.
  EXPECT_EQ(alg_.Control(7, &record), -1);
  EXPECT_EQ(Errors(), std::vector<std::string>{"get yolo param failed!\n"});
  model_->node_get_result = 0;
  model_->node_set_result = -3;
  EXPECT_EQ(alg_.Control(7, &record), -1);
  EXPECT_EQ(Errors(), std::vector<std::string>{"update yolo thresh failed!\n"});
  EXPECT_EQ(model_->node_thresholds, (std::vector<float>{0.6f, 0.7f}));
}

}  // namespace alg_yolo_world_test
