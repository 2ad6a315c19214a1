// Key-point algorithms over the one-container runner: the stand-in
// network's outputs are scripted constants, decoded as the unit tests
// decode their hand-made tensors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_pose.h"
#include "algorithms/alg_superpoint.h"
#include "model_runner_fixture.h"
#include "platform_sim/sim_control.h"
#include "rapidjson/document.h"

namespace alg_keypoint_runner_test {

struct KpWords {
  float x, y;
  int32_t aux;
  float score;
};

// x, y and score are read as float bits, hence memcpy: assigning from an integer word would
// convert the number and turn the bits of 5.0f into 1084227584.
KpWords KpOf(const item_ak_point_t& point) {
  KpWords kp;
  std::memcpy(&kp.x, &point.words[0], 4);
  std::memcpy(&kp.y, &point.words[1], 4);
  kp.aux = point.words[2];
  std::memcpy(&kp.score, &point.words[3], 4);
  return kp;
}

class AlgKeypointRunnerTest : public model_test::ModelRunnerTest {
 protected:
  void SetUp() override {
    platform_sim::reset();
    ASSERT_TRUE(platform_sim::set_coherence(platform_sim::Coherence::kStrict));
    ModelRunnerTest::SetUp();
  }
  void TearDown() override {
    // The algorithm goes before the runner that SetModel gave it, and both go before the violation
    // count is read, so that what their destructors do is counted too.
    alg.reset();
    runner.reset();
    EXPECT_EQ(platform_sim::coherence_violations(), 0u);
    ModelRunnerTest::TearDown();
  }
  // A network with the f32 input "data" {1, 1, 1, 4} and the scripted
  // outputs.
  void Open(platform_sim::ModelBuilder& b, const std::vector<std::string>& tops,
            const std::vector<std::string>& map_output) {
    qv_test::NnxInferenceNode node;
    node.name = "net";
    node.tops = tops;
    node.map_output = map_output;
    qv_test::NnxContainerWriter writer = qv_test::NnxModelContainer(b.Build(), node);
    writer.EncipherWith(model_test::ModelKeyBytes());
    const std::string path = writer.WriteFile(dir_, "m.nnx");
    const qvop_nnx_platform_config_t config = model_test::PlatformConfig(1);
    runner = std::make_shared<ModelSINGLE>();
    ASSERT_EQ(runner->Load({path}, &config), 0);
  }
  // Needs Open and a chosen alg beforehand. It starts from fresh items and results, so a second
  // call sees nothing of the first.
  int32_t Forward(qvivs_image_rect_t region, int width, int height) {
    alg->SetModel(runner);
    items.assign(1, item_in_t());
    results.assign(1, item_alg_t());
    items[0].raw_data = {1.0f, 2.0f, 3.0f, 4.0f};
    items[0].rect = region;
    items[0].image.image_info.width = width;
    items[0].image.image_info.height = height;
    // Points into items, so it is set after assign, which may move the storage.
    results[0].item = &items[0];
    return alg->Forward(items, results);
  }
  std::vector<KpWords> Points() {
    std::vector<KpWords> points;
    for (const item_ak_point_t& p : results.at(0).ak_result->objs.at(0).points)
      points.push_back(KpOf(p));
    return points;
  }

  std::shared_ptr<ModelSINGLE> runner;
  std::unique_ptr<AlgBASE> alg;
  std::vector<item_in_t> items;
  std::vector<item_alg_t> results;
};

// Two 64 x 48 heat maps; the region makes a map pixel four picture
// pixels (the unit test's first cases).
TEST_F(AlgKeypointRunnerTest, HeatMapsGiveTheKeyPoints) {
  platform_sim::ModelBuilder b;
  b.AddInput(platform_sim::F32Nchw("in0", 1, 1, 1, 4));
  const int heat = b.AddOutput(platform_sim::F32Nchw("out0", 1, 2, 64, 48));
  std::vector<float> maps(2 * 64 * 48, 0.0f);
  auto at = [&](int k, int row, int col) -> float& {
    return maps[static_cast<size_t>((k * 64 + row) * 48 + col)];
  };
  at(0, 10, 20) = 5.0f;
  at(0, 10, 21) = 3.0f;
  at(0, 10, 19) = 1.0f;
  at(0, 11, 20) = 1.0f;
  at(0, 9, 20) = 2.0f;
  at(1, 1, 20) = 4.0f;
  at(1, 1, 21) = 3.0f;
  b.ConstF32(heat, maps);
  Open(b, {"heat"}, {"heat:out0"});
  alg = std::make_unique<AlgPOSE>();
  ASSERT_EQ(Forward({{0, 0}, {192, 256}}, 1000, 1000), 0);
  const std::vector<KpWords> points = Points();
  ASSERT_EQ(points.size(), 2u);
  // The peak at column 20, row 10 moves a quarter map pixel towards the larger neighbour on each
  // axis: right (3 over 1) gives 20 * 4 + 1 = 81, up (2 over 1) gives 10 * 4 - 1 = 39.
  EXPECT_EQ(points[0].x, 81.0f);
  EXPECT_EQ(points[0].y, 39.0f);
  EXPECT_EQ(points[0].score, 5.0f);
  // The peak in row 1 is not moved although its right neighbour is the larger one, so it stays at
  // 20 * 4 = 80 and 1 * 4 = 4.
  EXPECT_EQ(points[1].x, 80.0f);
  EXPECT_EQ(points[1].y, 4.0f);
  EXPECT_EQ(points[1].score, 4.0f);
  EXPECT_EQ(results[0].ak_result->objs[0].kp_num, 2);
}

// A detector map {1, 65, 30, 40} with three peaks in cells of their own and
// a descriptor map {1, 64, 30, 40} of one vector everywhere.
TEST_F(AlgKeypointRunnerTest, DetectorAndDescriptorMapsGiveThePoints) {
  platform_sim::ModelBuilder b;
  b.AddInput(platform_sim::F32Nchw("in0", 1, 1, 1, 4));
  const int det = b.AddOutput(platform_sim::F32Nchw("out0", 1, 65, 30, 40));
  const int desc = b.AddOutput(platform_sim::F32Nchw("out1", 1, 64, 30, 40));
  std::vector<float> logits(65 * 30 * 40, -30.0f);
  // Channel 64 gets 0 against -30 elsewhere, so in a cell without a peak it takes nearly all of a
  // softmax over the 65 channels. Beside a peak of logit L it leaves that peak a share of 1 / (1 +
  // exp(-L)).
  for (int c = 0; c < 30 * 40; ++c) logits[static_cast<size_t>(64 * 1200 + c)] = 0.0f;
  struct Peak {
    int x, y;
    float logit;
  };
  const Peak peaks[3] = {{100, 50, 2.0f}, {20, 10, 3.0f}, {300, 200, 1.0f}};
  for (const Peak& p : peaks) {
    // Channels 0 to 63 are the pixels of an 8 x 8 cell, row by row: (100, 50) is row 2, column 4
    // of the cell in row 6, column 12, so k is 20 and the index 20 * 1200 + 6 * 40 + 12 = 24252.
    const int k = (p.y % 8) * 8 + p.x % 8;
    logits[static_cast<size_t>(k * 1200 + (p.y / 8) * 40 + p.x / 8)] = p.logit;
  }
  std::vector<float> descriptors(64 * 1200);
  for (int d = 0; d < 64; ++d)
    for (int c = 0; c < 1200; ++c) descriptors[static_cast<size_t>(d * 1200 + c)] = d + 1.0f;
  b.ConstF32(det, logits);
  b.ConstF32(desc, descriptors);
  Open(b, {"det", "desc"}, {"det:out0", "desc:out1"});
  alg = std::make_unique<AlgSUPERPOINT>();
  alg->SetModel(runner);
  rapidjson::Document params;
  params.Parse(R"({"feats_shape": [1, 65, 30, 40]})");
  ASSERT_EQ(alg->ReadParams(params), 0);
  // 40 x 30 cells of 8 pixels make exactly 320 x 240, so the points come out at the positions they
  // were put in.
  ASSERT_EQ(Forward({{0, 0}, {0, 0}}, 320, 240), 0);
  const std::vector<KpWords> points = Points();
  ASSERT_EQ(points.size(), 3u);
  // The points are expected by falling score: logits 3, 2 and 1 belong to peaks 1, 0 and 2.
  const int order[3] = {1, 0, 2};
  for (int i = 0; i < 3; ++i) {
    const Peak& p = peaks[order[i]];
    EXPECT_EQ(points[static_cast<size_t>(i)].x, static_cast<float>(p.x));
    EXPECT_EQ(points[static_cast<size_t>(i)].y, static_cast<float>(p.y));
    EXPECT_NEAR(points[static_cast<size_t>(i)].score, 1.0 / (1.0 + std::exp(-p.logit)), 1e-5);
  }
  double norm = 0.0;
  // The squares of 1 to 64 add up to 89440, a length of about 299.07. The same vector stands in
  // all cells, so sampling between cells cannot change it.
  for (int d = 1; d <= 64; ++d) norm += static_cast<double>(d) * d;
  norm = std::sqrt(norm);
  for (const item_ak_heatmap_t& map : results[0].ak_result->objs[0].heatmaps) {
    ASSERT_TRUE(map.data);
    for (int d = 0; d < 64; ++d) EXPECT_NEAR(map.data.get()[d], (d + 1) / norm, 1e-5);
  }
}

}  // namespace alg_keypoint_runner_test
