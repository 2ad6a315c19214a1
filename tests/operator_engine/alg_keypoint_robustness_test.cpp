// Seeded damage for the key-point and regression decoders: random output
// shapes and values (NaN, huge, negative) and random breeding records must
// give a result code, never a read or write outside the tensors (asan).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithms/alg_pose.h"
#include "algorithms/alg_regression.h"
#include "algorithms/alg_superpoint.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"
#include "rapidjson/document.h"
#include "text_model_outputs.h"

namespace alg_keypoint_robustness_test {

using text_test::FloatTensor;

// Half of the draws are ordinary values and half are extremes. 3e38 is finite but close to the
// float limit, so doubling it or adding two of them overflows to infinity inside the decoder.
float RobustValue(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return 3e38f;
    case 2: return -3e38f;
    default: return std::uniform_real_distribution<float>(-10.0f, 10.0f)(rng);
  }
}

// Needs exactly the four sizes it indexes. Filling in a fixed order makes the contents depend on
// the generator's state alone. The tensor is returned by pointer, so its address stays put when
// the owning vector grows.
std::unique_ptr<FloatTensor> RobustTensor(std::mt19937& rng, std::vector<int> sizes) {
  auto t = std::make_unique<FloatTensor>(sizes);
  for (int r = 0; r < sizes[0]; ++r)
    for (int c = 0; c < sizes[1]; ++c)
      for (int y = 0; y < sizes[2]; ++y)
        for (int x = 0; x < sizes[3]; ++x) t->At(r, c, y, x) = RobustValue(rng);
  return t;
}

// The SDK is started before each test and shut down after it. Tensors and models local to a test
// body are already destroyed when TearDown runs.
class AlgKeypointRobustnessTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    SetLevel(0);
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
  }
  void TearDown() override { EXPECT_EQ(QVIVS_SDK_DeInit(), 0); }
};

TEST_F(AlgKeypointRobustnessTest, SeededShapesAndValuesGiveACode) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // Each seed starts its own generator, so a failing seed from the trace can be run alone with
    // the same draws.
    std::mt19937 rng(seed);
    auto model = std::make_shared<engine_test::FakeModelRunner>();
    // Owns the matrices whose handles the model holds, so it has to last through both decoders.
    std::vector<std::unique_ptr<FloatTensor>> tensors;
    const int outputs = static_cast<int>(rng() % 3) + 1;
    const bool keypoint_shapes = rng() % 2 == 0;
    for (int o = 0; o < outputs; ++o) {
      // Half the seeds use 65 planes for the first output and 64 for the others; the rest draw 1
      // to 70 planes, which mostly do not fit. Braces evaluate left to right, so the draws keep
      // their order.
      std::vector<int> sizes = {static_cast<int>(rng() % 3) + 1,
                                keypoint_shapes ? (o == 0 ? 65 : 64) : static_cast<int>(rng() % 70) + 1,
                                static_cast<int>(rng() % 5) + 1, static_cast<int>(rng() % 6) + 1};
      tensors.push_back(RobustTensor(rng, sizes));
      const std::string name = "o" + std::to_string(o);
      model->output_names.push_back(name);
      model->outputs[name] = ModelOutput{tensors.back()->get(), 0};
    }
    // Drawn apart from the tensors' row counts, so there can be more entries than rows, or fewer.
    const size_t entries = rng() % 3 + 1;
    std::vector<item_in_t> items(entries);
    std::vector<item_alg_t> results(entries);
    for (size_t i = 0; i < entries; ++i) {
      // The corners are drawn independently, so a region may be inverted or lie outside the
      // picture, whose width and height may even be 0.
      items[i].rect = {{static_cast<int16_t>(rng() % 50), static_cast<int16_t>(rng() % 50)},
                       {static_cast<int16_t>(rng() % 100), static_cast<int16_t>(rng() % 100)}};
      items[i].image.image_info.width = static_cast<int32_t>(rng() % 200);
      items[i].image.image_info.height = static_cast<int32_t>(rng() % 200);
      results[i].item = &items[i];
    }
    AlgPOSE pose;
    pose.SetModel(model);
    const int32_t pose_code = pose.PostProcess(results);
    EXPECT_TRUE(pose_code == 0 || pose_code == -1 || pose_code == -2) << pose_code;

    AlgSUPERPOINT superpoint;
    superpoint.SetModel(model);
    rapidjson::Document params;
    // The height and width given here are unrelated to the tensors' real sizes, so the decoder has
    // to cope when the two disagree.
    const std::string json = "{\"feats_shape\": [1, 65, " + std::to_string(rng() % 5 + 1) + ", " +
                             std::to_string(rng() % 6 + 1) + "]}";
    params.Parse(json.c_str());
    ASSERT_EQ(superpoint.ReadParams(params), 0);
    const int32_t sp_code = superpoint.PostProcess(results);
    EXPECT_TRUE(sp_code == 0 || sp_code == -1 || sp_code == -2) << sp_code;
    for (const item_alg_t& entry : results) {
      // The result object must exist whichever code came back, also after a refusal.
      ASSERT_TRUE(entry.ak_result);
      for (const item_ak_obj_t& object : entry.ak_result->objs) {
        EXPECT_LE(object.points.size(), 1000u);
        for (const item_ak_heatmap_t& map : object.heatmaps) {
          for (int d = 0; d < map.dims[1]; ++d) {
            const float v = map.data.get()[d];
            // Values are expected within -1 to 1, with a little slack for rounding. NaN is
            // accepted, because the inputs contain it.
            EXPECT_TRUE(std::isnan(v) || std::fabs(v) <= 1.0f + 1e-5f) << v;
          }
        }
      }
    }
  }
}

TEST_F(AlgKeypointRobustnessTest, SeededBreedingRecordsGiveACode) {
  std::mt19937 rng(7);
  auto model = std::make_shared<engine_test::FakeModelRunner>();
  // One object serves all rounds, so whatever it keeps from one record is still there when the
  // next arrives.
  AlgREGRESSION regression;
  regression.SetModel(model);
  for (int round = 0; round < 60; ++round) {
    std::vector<int32_t> payload(32);
    for (int32_t& w : payload) w = static_cast<int32_t>(rng());
    // Every third record carries the value 1 in this word, the same as the camera_id of the batch
    // below; a random 32-bit value would hardly ever equal it.
    if (round % 3 == 0) payload[2] = 1;
    // A record is accepted with code 0 whatever its words contain; odd values have to be dealt
    // with when the batch is preprocessed.
    EXPECT_EQ(regression.Control(1035, payload.data()), 0);
    std::vector<item_in_t> batch(1);
    batch[0].image.image_info.camera_id = 1;
    batch[0].image.reserved1[0] = static_cast<int32_t>(rng());
    batch[0].image.reserved1[1] = static_cast<int32_t>(rng() % 4);
    const int32_t code = regression.PreProcess(batch);
    EXPECT_TRUE(code == 0 || code == -1) << code;
    engine_test::DetectionRow row(16, 0);
    row[0] = 0;
    row[1] = rng();
    row[2] = rng();
    engine_test::RowMatrix rows({row}, 16);
    model->output_names = {"top"};
    // Registered again in each round, since the matrix lives only until the round ends.
    model->outputs["top"] = ModelOutput{rows.get(), 2};
    std::vector<item_alg_t> results(1);
    EXPECT_EQ(regression.PostProcess(results), 0);
    // One class entry is expected even when preprocessing has just returned -1.
    ASSERT_EQ(results[0].oc_result->cls.size(), 1u);
  }
}

}  // namespace alg_keypoint_robustness_test
