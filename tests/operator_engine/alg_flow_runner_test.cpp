// The flow algorithms over the one-container runner: pictures through the
// containers' pre-processing nodes, the feature memory through its input,
// and scripted constant flows decoded as the unit tests decode theirs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_flow_mem.h"
#include "algorithms/alg_optical_flow.h"
#include "algorithms/alg_optical_flow_deep.h"
#include "engine/operator_class_registry.h"
#include "engine/shared_resource.h"
#include "flow_test_support.h"
#include "model_runner_fixture.h"
#include "platform_sim/sim_control.h"
#include "rapidjson/document.h"

namespace alg_flow_runner_test {

using flow_test::FlowPicture;
using flow_test::Item;
using flow_test::Rect;

// Pre-processing node `name` from blob `bottom` to `top`: the working
// pictures resized to 64 x 32.
std::string FlowPreproc(const std::string& name, const std::string& bottom,
                        const std::string& top) {
  // The node's JSON is spliced from raw string pieces, and the three names go in unescaped, so
  // they must hold no quote or backslash. The pieces after `top` are adjacent literals that the
  // compiler joins into one.
  return R"({"name":")" + name + R"(","type":"Preproc","bottom":[")" + bottom + R"("],"top":[")" +
         top +
         R"("],"param":{"resize_mode":"billier","fixed_scale":0,"fill_color":[0,0,0],)"
         R"("csc_mode":"default","color_space":"nv21","resize_width":64,"resize_height":32}})";
}

// One 64 x 32 picture in NHWC order, so the height 32 comes before the width 64. This has to agree
// with the resize_width and resize_height that FlowPreproc writes; change the two together.
platform_sim::TensorSpec PictureInput(const std::string& name) {
  platform_sim::TensorSpec in = platform_sim::U8Nhwc(name, 1, 32, 64, 3);
  in.picture = true;
  in.scale = 1.0f;
  return in;
}

// Two planes of one value each.
std::vector<float> TwoPlanes(int h, int w, float first, float second) {
  // The whole vector starts as `first`, then everything from index h * w on is overwritten. For 64
  // x 64 that is 8192 values, with `second` from index 4096.
  std::vector<float> values(static_cast<size_t>(2 * h * w), first);
  for (size_t i = static_cast<size_t>(h * w); i < values.size(); ++i) values[i] = second;
  return values;
}

// A test calls Open, then Start, then Forward once per frame: Start hands the algorithm the runner
// that Open loaded, and Forward uses the algorithm that Start kept.
class AlgFlowRunnerTest : public model_test::ModelRunnerTest {
 protected:
  void SetUp() override {
    // The base class comes first, and config is filled before the resource is built from its
    // address.
    ModelRunnerTest::SetUp();
    config = model_test::PlatformConfig(1);
    resource = std::make_shared<SharedResource>(&config);
  }
  void TearDown() override {
    // The algorithm was given the runner and the resource, so it goes first, and all three go
    // before the base class tears down.
    alg.reset();
    runner.reset();
    resource.reset();
    ModelRunnerTest::TearDown();
  }
  // Packs the built model and its node into a container with the `leading` nodes, writes it to the
  // test's directory and loads it. An ASSERT in this helper, as in Start, ends only the helper:
  // the calling test runs on after a failure.
  void Open(platform_sim::ModelBuilder& b, const qv_test::NnxInferenceNode& node,
            const std::vector<std::string>& leading) {
    qv_test::NnxContainerWriter writer = qv_test::NnxModelContainer(
        b.Build(), node, "model", qv_test::NnxDefaultVersion(), {}, leading);
    writer.EncipherWith(model_test::ModelKeyBytes());
    const std::string path = writer.WriteFile(dir_, "flow.nnx");
    runner = std::make_shared<ModelSINGLE>();
    ASSERT_EQ(runner->Load({path}, &config), 0);
  }
  // Takes ownership of `made`. The model and the resource are set before the parameters are read,
  // so ReadParams runs on an algorithm that already has both.
  void Start(AlgBASE* made, const char* json) {
    alg.reset(made);
    alg->SetModel(runner);
    alg->SetSharedResource(resource);
    rapidjson::Document params;
    params.Parse(json);
    ASSERT_EQ(alg->ReadParams(params), 0);
  }
  // The item is copied into the fixture first, so the result's item pointer stays good after the
  // caller's temporary is gone. Each call starts from a fresh result; read one frame's map before
  // asking for the next.
  int32_t Forward(const item_in_t& item) {
    items.assign(1, item);
    results.assign(1, item_alg_t());
    results[0].item = &items[0];
    return alg->Forward(items, results);
  }
  // Planes lie one after the other, so sample i of the second is at plane + i. The map must hold
  // two planes, which is not checked here. The first mismatch ends the loop instead of printing
  // thousands of lines.
  static void ExpectPlanes(const item_feat_t& map, float first, float second) {
    const size_t plane = static_cast<size_t>(map.h) * map.w;
    for (size_t i = 0; i < plane; ++i) {
      ASSERT_NEAR(map.data.get()[i], first, 1e-4) << i;
      ASSERT_NEAR(map.data.get()[plane + i], second, 1e-4) << i;
    }
  }

  // Declared before the resource, which was built from its address, and therefore destroyed after
  // it.
  qvop_nnx_platform_config_t config;
  std::shared_ptr<SharedResource> resource;
  std::shared_ptr<ModelSINGLE> runner;
  std::unique_ptr<AlgBASE> alg;
  std::vector<item_in_t> items;
  std::vector<item_alg_t> results;
};

// A picture input and the input "feature"; constant "flowout" 2 x 64 x 64
// and "featout". Region (100, 50, 299, 149) gives a 2 x 100 x 200 map.
TEST_F(AlgFlowRunnerTest, FlowWithFeatureMemoryGivesTheRegionsMap) {
  platform_sim::ModelBuilder b;
  b.AddInput(PictureInput("in0"));
  b.AddInput(platform_sim::F32Nchw("in1", 1, 4, 2, 3));
  const int flow = b.AddOutput(platform_sim::F32Nchw("out0", 1, 2, 64, 64));
  const int feat = b.AddOutput(platform_sim::F32Nchw("out1", 1, 4, 2, 3));
  b.ConstF32(flow, TwoPlanes(64, 64, 1.0f, 2.0f));
  // 24 is 4 x 2 x 3, the shape of "out1". The values 0, 0.5 to 11.5 all differ, so a shifted or
  // swapped element would show.
  std::vector<float> memory(24);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = 0.5f * static_cast<float>(i);
  b.ConstF32(feat, memory);
  qv_test::NnxInferenceNode node;
  node.name = "net";
  node.bottoms = {"data", "feature"};
  node.map_input = {"data:in0", "feature:in1"};
  node.tops = {"flowout", "featout"};
  node.map_output = {"flowout:out0", "featout:out1"};
  Open(b, node, {FlowPreproc("preproc", "img", "data")});
  // "data" is made from "img" by the pre-processing node, so the runner asks for "img" in its
  // place. "feature" has no such node and stays an input under its own name.
  ASSERT_EQ(runner->GetInputNames(), (std::vector<std::string>{"img", "feature"}));
  // Start takes ownership, but this plain pointer is kept to reach feature_memory, which AlgBASE
  // pointers are not used for here. It is good until TearDown.
  auto* flow_mem = new AlgFLOWMEM();
  Start(flow_mem, R"({"featmem_channel": 4, "featmem_height": 2, "featmem_width": 3})");

  // The 6 is the number under which the memory is asked for at the end of the test.
  FlowPicture picture(320, 240, 6);
  picture.Fill([](int x, int y) { return static_cast<uint8_t>(x ^ y); });
  ASSERT_EQ(Forward(Item(picture.get(), Rect(100, 50, 299, 149))), 0)
      << ::testing::PrintToString(TakeLines());
  // The first frame must give a zero map although the network's output is constant; the flow
  // appears from the second frame.
  ExpectPlanes(results[0].oc_result->feats.at(0), 0.0f, 0.0f);
  ASSERT_EQ(Forward(Item(picture.get(), Rect(100, 50, 299, 149))), 0)
      << ::testing::PrintToString(TakeLines());
  const item_feat_t& map = results[0].oc_result->feats.at(0);
  EXPECT_EQ(map.c, 2);
  EXPECT_EQ(map.h, 100);
  EXPECT_EQ(map.w, 200);
  // The region is 299 - 100 + 1 = 200 wide and 149 - 50 + 1 = 100 high. The first plane is scaled
  // by width, 1 x 200 / 64, the second by height, 2 x 100 / 64; both come to 3.125.
  ExpectPlanes(map, 200.0f / 64.0f, 2.0f * 100.0f / 64.0f);
  // The camera's memory is the network's "featout".
  qvop_matrix_t kept = flow_mem->feature_memory(6);
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(QVOP_Matrix_Read(kept), 0);
  const auto* values = static_cast<const float*>(QVOP_Matrix_Ptr2(kept, nullptr));
  ASSERT_NE(values, nullptr);
  // Multiples of 0.5 are exact in a float, so the values are compared for equality.
  EXPECT_EQ(std::vector<float>(values, values + 24), memory);
}

// Two picture inputs through "preproc1" and "preproc2" and one constant
// output 2 x 64 x 128: region (0, 0, 511, 255) in 8 x 8 cells gives
// 2 x 32 x 64, both planes times 0.0625.
TEST_F(AlgFlowRunnerTest, TwoFrameFlowGivesTheCellMap) {
  platform_sim::ModelBuilder b;
  b.AddInput(PictureInput("in0"));
  b.AddInput(PictureInput("in1"));
  const int flow = b.AddOutput(platform_sim::F32Nchw("out0", 1, 2, 64, 128));
  b.ConstF32(flow, TwoPlanes(64, 128, 1.0f, 2.0f));
  qv_test::NnxInferenceNode node;
  node.name = "net";
  node.bottoms = {"data1", "data2"};
  node.map_input = {"data1:in0", "data2:in1"};
  node.tops = {"flow"};
  node.map_output = {"flow:out0"};
  Open(b, node,
       {FlowPreproc("preproc1", "prev", "data1"), FlowPreproc("preproc2", "cur", "data2")});
  ASSERT_EQ(runner->GetInputNames(), (std::vector<std::string>{"prev", "cur"}));
  Start(new AlgOPTICALFLOWDEEP(), R"({"num_row": 8, "num_col": 8})");

  FlowPicture picture(512, 256, 2);
  picture.Fill([](int x, int y) { return static_cast<uint8_t>(x + y); });
  // Both frames expect the full values, the first included, unlike the feature memory test. The
  // map has 512 / 8 = 64 columns and 256 / 8 = 32 rows, and the planes 1.0 and 2.0 become 0.0625
  // and 0.125.
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(Forward(Item(picture.get(), Rect(0, 0, 511, 255))), 0)
        << ::testing::PrintToString(TakeLines());
    const item_feat_t& map = results[0].oc_result->feats.at(0);
    EXPECT_EQ(map.c, 2);
    EXPECT_EQ(map.h, 32);
    EXPECT_EQ(map.w, 64);
    ExpectPlanes(map, 0.0625f, 0.125f);
  }
}

}  // namespace alg_flow_runner_test

namespace alg_flow_runner_test {

// The cast gives null both when nothing was made for the name and when an object of another class
// was, so each check covers the name and the type behind it.
TEST(AlgFlowRegistryTest, TheThreeFlowAlgorithmsAreMadeByName) {
  EXPECT_NE(
      std::dynamic_pointer_cast<AlgFLOWMEM>(CreateOperatorInstance<AlgBASE>("AlgFLOWMEM", nullptr)),
      nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<AlgOPTICALFLOWDEEP>(
                CreateOperatorInstance<AlgBASE>("AlgOPTICALFLOWDEEP", nullptr)),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<AlgOPTICALFLOW>(
                CreateOperatorInstance<AlgBASE>("AlgOPTICALFLOW", nullptr)),
            nullptr);
}

}  // namespace alg_flow_runner_test
