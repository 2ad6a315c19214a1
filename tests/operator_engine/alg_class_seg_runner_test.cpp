// Classification and segmentation algorithms over the one-container runner:
// the stand-in network's outputs are scripted constants, the runtime's own
// nodes run after it, and each algorithm decodes what the runner hands out.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_oc.h"
#include "algorithms/alg_os_sem.h"
#include "algorithms/alg_yolo_seg.h"
#include "engine/shared_resource.h"
#include "model_runner_fixture.h"
#include "platform_sim/sim_control.h"

namespace alg_class_seg_runner_test {

// A node description of the runtime's own types.
std::string RunnerNodeJson(const std::string& name, const std::string& type,
                           const std::string& bottom, const std::string& top,
                           const std::string& param) {
  // Takes one bottom and one top name. `param` is the inside of a JSON object without its braces:
  // "top_num":[3] ends up as "param":{"top_num":[3]}. Nothing is escaped, so names must not
  // contain quotes or backslashes.
  return R"({"name":")" + name + R"(","type":")" + type + R"(","bottom":[")" + bottom +
         R"("],"top":[")" + top + R"("],"param":{)" + param + "}}";
}

// Holds all that a run needs as members, so results can be read after Forward and are released in
// a fixed order.
class AlgClassSegRunnerTest : public model_test::ModelRunnerTest {
 protected:
  void SetUp() override {
    platform_sim::reset();
    // Strict mode is set before the base fixture is set up, so memory use from there on is checked
    // as well.
    ASSERT_TRUE(platform_sim::set_coherence(platform_sim::Coherence::kStrict));
    ModelRunnerTest::SetUp();
    resource = std::make_shared<SharedResource>(nullptr);
  }
  void TearDown() override {
    alg.reset();
    runner.reset();
    resource.reset();
    // Read only after the algorithm, the runner and the resource are gone, so that violations
    // during their release are counted too.
    EXPECT_EQ(platform_sim::coherence_violations(), 0u);
    ModelRunnerTest::TearDown();
  }

  // Opens the container of a network with the f32 input "data" {batch, 1,
  // 1, 4} and the scripted outputs, followed by `others`.
  void Open(int batch, platform_sim::ModelBuilder& b, const std::vector<std::string>& tops,
            const std::vector<std::string>& map_output,
            const std::vector<std::string>& others = {}) {
    // `tops` are the names the following nodes and the algorithm see. `map_output` ties them to
    // the network's own outputs, as "logits:out0" does. The batch goes into the node and the
    // platform configuration, and has to match the one the network was built with.
    qv_test::NnxInferenceNode node;
    node.name = "net";
    node.batch = batch;
    node.tops = tops;
    node.map_output = map_output;
    qv_test::NnxContainerWriter writer = qv_test::NnxModelContainer(
        b.Build(), node, "model", qv_test::NnxDefaultVersion(), others);
    // The key has to be set before WriteFile, which writes the container out.
    writer.EncipherWith(model_test::ModelKeyBytes());
    const std::string path = writer.WriteFile(dir_, "m.nnx");
    const qvop_nnx_platform_config_t config = model_test::PlatformConfig(batch);
    runner = std::make_shared<ModelSINGLE>();
    ASSERT_EQ(runner->Load({path}, &config), 0);
    TakeLines();
  }
  // The Error lines since the last call (the runner warns which device it
  // uses).
  std::vector<ox_test::LogLine> ErrorLines() {
    // Takes all lines and keeps only the errors, so a second call does not see the warnings again.
    std::vector<ox_test::LogLine> errors;
    for (const ox_test::LogLine& line : TakeLines())
      if (line.first == "Error") errors.push_back(line);
    return errors;
  }
  static int Input(platform_sim::ModelBuilder& b, int batch) {
    // Four values per item, the same number as raw_data gets in Forward.
    return b.AddInput(platform_sim::F32Nchw("in0", static_cast<uint32_t>(batch), 1, 1, 4));
  }
  // Runs `algorithm` on `count` items of raw data whose pictures are
  // width x height.
  int32_t Forward(std::unique_ptr<AlgBASE> algorithm, size_t count, int width = 16,
                  int height = 16) {
    alg = std::move(algorithm);
    // The algorithm needs its resource and its runner before it can run, so Open has to be called
    // before Forward.
    alg->SetSharedResource(resource);
    alg->SetModel(runner);
    items.assign(count, item_in_t());
    results.assign(count, item_alg_t());
    for (size_t i = 0; i < count; ++i) {
      items[i].raw_data = {1.0f, 2.0f, 3.0f, static_cast<float>(i)};
      items[i].image.image_info.width = width;
      items[i].image.image_info.height = height;
      items[i].rect = {{static_cast<int16_t>(i), 2}, {static_cast<int16_t>(10 + i), 12}};
      // Entries point into `items`, which therefore must not be resized or reassigned while the
      // results are in use. Both vectors have their full size before the first pointer is taken.
      results[i].item = &items[i];
    }
    return alg->Forward(items, results);
  }

  std::shared_ptr<SharedResource> resource;
  std::shared_ptr<ModelSINGLE> runner;
  std::unique_ptr<AlgBASE> alg;
  std::vector<item_in_t> items;
  std::vector<item_alg_t> results;
};

// Logits of two items through the runtime's top-N node keeping three.
TEST_F(AlgClassSegRunnerTest, TopNRowsBecomeThreeClassEntriesPerItem) {
  platform_sim::ModelBuilder b;
  Input(b, 2);
  const int logits = b.AddOutput(platform_sim::F32Nchw("out0", 2, 5, 1, 1));
  // Five scores per item, one item after the other. Item 0 has 0.9 at index 1, 0.8 at index 3 and
  // 0.5 at index 2; item 1 starts at 0.3 and has its best, 0.95, at index 4. The indices come back
  // as sub_type.
  b.ConstF32(logits, {0.1f, 0.9f, 0.5f, 0.8f, 0.2f, 0.3f, 0.0f, 0.7f, 0.6f, 0.95f});
  Open(2, b, {"logits"}, {"logits:out0"},
       {RunnerNodeJson("top", "TopN", "logits", "best", R"("top_num":[3])")});
  ASSERT_EQ(Forward(std::make_unique<AlgOC>(), 2), 0);
  EXPECT_EQ(ErrorLines(), std::vector<ox_test::LogLine>());
  struct Expected {
    int32_t sub_type;
    float confidence;
  };
  const Expected expected[2][3] = {{{1, 0.9f}, {3, 0.8f}, {2, 0.5f}},
                                   {{4, 0.95f}, {2, 0.7f}, {3, 0.6f}}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const item_oc_out_t& out = *results[i].oc_result;
    EXPECT_EQ(out.rect.ul.x, items[i].rect.ul.x);
    EXPECT_EQ(out.rect.lr.x, items[i].rect.lr.x);
    ASSERT_EQ(out.cls.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(out.cls[k].bold_type, 0);
      EXPECT_EQ(out.cls[k].sub_type, expected[i][k].sub_type);
      EXPECT_EQ(out.cls[k].confidence, expected[i][k].confidence);
    }
  }
}

// A {1, 3, 4, 4} score map: the best class per pixel.
TEST_F(AlgClassSegRunnerTest, AScoreMapBecomesTheBestClassPerPixel) {
  platform_sim::ModelBuilder b;
  Input(b, 1);
  const int map = b.AddOutput(platform_sim::F32Nchw("out0", 1, 3, 4, 4));
  std::vector<float> scores(48, 0.0f);
  std::vector<uint8_t> expected(16);
  // (p * 7) % 3 equals p % 3, so the best class changes from pixel to pixel and a mix-up of rows
  // and planes would show. The best class scores 2.0 and the others 0.5 k, at most 1.0. Planes
  // follow each other, so class k of pixel p lies at 16 k + p.
  for (int p = 0; p < 16; ++p) {
    const int best = (p * 7) % 3;
    expected[static_cast<size_t>(p)] = static_cast<uint8_t>(best);
    for (int k = 0; k < 3; ++k) scores[static_cast<size_t>(k * 16 + p)] = k == best ? 2.0f : 0.5f * k;
  }
  b.ConstF32(map, scores);
  Open(1, b, {"scores"}, {"scores:out0"});
  const int32_t ret = Forward(std::make_unique<AlgOSSEM>(), 1);
  // Compared before the return value, so that a failure shows its log lines before the fatal
  // assertion ends the test.
  EXPECT_EQ(ErrorLines(), std::vector<ox_test::LogLine>());
  ASSERT_EQ(ret, 0);
  const item_os_out_t& out = *results[0].os_result;
  EXPECT_EQ(out.width, 4);
  EXPECT_EQ(out.height, 4);
  ASSERT_TRUE(out.data);
  EXPECT_EQ(std::vector<uint8_t>(out.data.get(), out.data.get() + 16), expected);
}

// The detection and prototype tensors of the unit test's first entry.
TEST_F(AlgClassSegRunnerTest, DetectionsAndPrototypesGiveTheInstance) {
  constexpr int kAnchors = 4, kClasses = 3, kProtos = 2, kPh = 8, kPw = 10;
  // Four box values, three class scores and two mask coefficients make nine channels per anchor.
  constexpr int kChannels = 4 + kClasses + kProtos;
  platform_sim::ModelBuilder b;
  Input(b, 1);
  const int det = b.AddOutput(platform_sim::F32Nchw("out0", 1, kChannels, kAnchors, 1));
  const int proto = b.AddOutput(platform_sim::F32Nchw("out1", 1, kProtos, kPh, kPw));
  std::vector<float> detections(kChannels * kAnchors, 0.0f);
  // Values are stored channel by channel: channel c of anchor a lies at 4 c + a. Anchors 1 and 3
  // are never set and keep scores of 0. Of the two that are set only anchor 2 is expected back,
  // although anchor 0 scores 0.99 for class 0.
  auto set = [&](int a, const std::vector<float>& channels) {
    for (int c = 0; c < kChannels; ++c)
      detections[static_cast<size_t>(c * kAnchors + a)] = channels[static_cast<size_t>(c)];
  };
  set(0, {20, 20, 4, 4, 0.99f, 0.1f, 0.0f, 8, 0});
  set(2, {10, 12, 6, 8, 0.0f, 0.95f, 0.2f, 8, 0});
  std::vector<float> prototypes(kProtos * kPh * kPw, 1.0f);
  // The first prototype is 1 everywhere and the second -1. With the coefficients 8 and 0 each
  // pixel sums to 8 x 1 + 0 x -1 = 8, so the mask's shape is given by the box alone.
  for (int i = kPh * kPw; i < kProtos * kPh * kPw; ++i) prototypes[static_cast<size_t>(i)] = -1.0f;
  b.ConstF32(det, detections);
  b.ConstF32(proto, prototypes);
  Open(1, b, {"det", "proto"}, {"det:out0", "proto:out1"});
  const int32_t ret = Forward(std::make_unique<AlgYOLOSEG>(), 1, 64, 60);
  EXPECT_EQ(ErrorLines(), std::vector<ox_test::LogLine>());
  ASSERT_EQ(ret, 0);
  const item_os_out_t& out = *results[0].os_result;
  EXPECT_EQ(out.width, 64);
  EXPECT_EQ(out.height, 60);
  ASSERT_EQ(out.instances.size(), 1u);
  const item_os_inst_t& instance = out.instances[0];
  // Centre 10 and width 6 span 7 to 13, doubled 14 to 26; centre 12 and height 8 span 8 to 16,
  // times 1.5 12 to 24.
  EXPECT_EQ(instance.rect.ul.x, 14);
  EXPECT_EQ(instance.rect.ul.y, 12);
  EXPECT_EQ(instance.rect.lr.x, 26);
  EXPECT_EQ(instance.rect.lr.y, 24);
  EXPECT_EQ(instance.label, 1);
  EXPECT_EQ(instance.confidence, 0.95f);
  ASSERT_TRUE(instance.mask);
  int ones = 0, wrong = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 64; ++x) {
      // Both edges of the box belong to the mask, so it is 13 pixels wide and 13 high, 169 ones.
      // The mask has the size of the picture, 64 values per row, and is 0 outside the box.
      const bool in = x >= 14 && x <= 26 && y >= 12 && y <= 24;
      const uint8_t v = instance.mask.get()[y * 64 + x];
      ones += v == 1;
      wrong += v != (in ? 1 : 0);
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(ones, 13 * 13);
}

}  // namespace alg_class_seg_runner_test
