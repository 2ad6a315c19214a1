/*
 * Drives AlgFLOWMEM through whole Forward calls, with a fake runner that serves flow and feature
 * memory tensors set by the tests. A test first creates the algorithm from JSON parameters, then
 * shapes the tensors, then sends pictures with regions and reads the flow map from the result. The
 * algorithm keeps state between calls: a frame count, a memory and a resized picture per camera,
 * and a region mode. Since the first run yields zero flow, tests that check flow values call
 * Forward at least twice. Teardown also checks that no platform memory is left.
 */
#include "algorithms/alg_flow_mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/shared_resource.h"
#include "flow_test_support.h"
#include "ox_test_fixture.h"
#include "platform_sim/sim_control.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_platform.h"
#include "rapidjson/document.h"
#include "text_model_outputs.h"

namespace alg_flow_mem_test {

using flow_test::FlowPicture;
using flow_test::Item;
using flow_test::Rect;
using ox_test::LogLine;
using text_test::FloatTensor;

// Feature memories of 4 x 2 x 3 keep the tensors small.
constexpr const char* kSmallMemory =
    R"("featmem_channel": 4, "featmem_height": 2, "featmem_width": 3)";

// The runner is made with the fixture and outlives each algorithm that Make creates, so its run
// counter goes on across several Make calls in one test. Tests compare it with an earlier value or
// reset it.
class AlgFlowMemTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    // The simulated platform is reset before anything is allocated, so that the block count in
    // TearDown covers this test alone.
    platform_sim::reset();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
    resource = std::make_shared<SharedResource>(nullptr);
    // Creating the handle here makes a failed platform start show up in SetUp, before a test body
    // uses the resource.
    ASSERT_NE(resource->GetAlgUtilHandle(), nullptr);
    model->input_names = {"img", "feature"};
  }
  void TearDown() override {
    // Everything that may hold platform memory goes before the platform is shut down, with the
    // algorithm ahead of the tensors, pictures and resource it was given. The block count at the
    // end turns each test of this fixture into a leak check.
    alg.reset();
    flow.reset();
    feat.reset();
    feature.reset();
    pictures.clear();
    resource.reset();
    QVIVS_SDK_PlatformDeinit();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
    EXPECT_EQ(platform_sim::live_blocks(), 0u);
  }
  void Make(const std::string& json) {
    // A new object starts with no memories, no chosen region mode and a frame count of zero, which
    // is why tests call Make again for each case.
    alg = std::make_unique<AlgFLOWMEM>();
    alg->SetModel(model);
    alg->SetSharedResource(resource);
    rapidjson::Document params;
    params.Parse(json.c_str());
    ASSERT_EQ(alg->ReadParams(params), 0);
    // Drops the lines of the constructor and of ReadParams, so later comparisons see what Forward
    // logs. Tests about those lines build the object themselves.
    TakeLines();
  }
  // Outputs of `batch` entries: flow C x H x W, memories 4 x 2 x 3; the
  // input "feature" of `batch` entries.
  void Shape(int batch, int c, int h, int w) {
    // The old tensors are freed here, so the model's entries must be exposed again below; they
    // would otherwise refer to released matrices.
    flow = std::make_unique<FloatTensor>(std::vector<int>{batch, c, h, w});
    feat = std::make_unique<FloatTensor>(std::vector<int>{batch, 4, 2, 3});
    feature = std::make_unique<FloatTensor>(std::vector<int>{batch, 4, 2, 3});
    model->output_names.clear();
    model->Expose("flowout", flow->get());
    model->Expose("featout", feat->get());
    model->inputs["feature"] = feature->get();
  }
  const qvivs_pic_img_t& Picture(int w, int h, int camera = 0) {
    // Each picture sits behind its own pointer, so a reference handed out earlier stays valid when
    // the vector grows.
    pictures.push_back(std::make_unique<FlowPicture>(w, h, camera));
    return pictures.back()->get();
  }
  int32_t Forward(const std::vector<item_in_t>& batch) {
    // The batch is copied into the fixture first because the results point into `items`. Those
    // pointers hold until the next Forward replaces the vector.
    items = batch;
    // Starting from empty entries lets a test tell a skipped call by its null result object.
    results.assign(items.size(), item_alg_t());
    for (size_t i = 0; i < items.size(); ++i) results[i].item = &items[i];
    return alg->Forward(items, results);
  }
  const item_feat_t& Map(size_t entry) {
    EXPECT_NE(results.at(entry).oc_result, nullptr);
    EXPECT_EQ(results.at(entry).oc_result->feats.size(), 1u);
    return results.at(entry).oc_result->feats.at(0);
  }
  // Every value of plane `k` of `map` is `value`.
  static void ExpectPlane(const item_feat_t& map, int k, float value) {
    // Planes lie one after another: in a 2 x 3 x 4 map a plane has 12 values, so plane 1 covers
    // indices 12 to 23. The tolerance leaves room for rounding in resizing and scaling.
    const size_t plane = static_cast<size_t>(map.h) * map.w;
    for (size_t i = 0; i < plane; ++i) {
      ASSERT_NEAR(map.data.get()[plane * k + i], value, 1e-4) << "plane " << k << " at " << i;
    }
  }

  std::shared_ptr<flow_test::FlowRunner> model = std::make_shared<flow_test::FlowRunner>();
  std::shared_ptr<SharedResource> resource;
  std::unique_ptr<AlgFLOWMEM> alg;
  std::unique_ptr<FloatTensor> flow, feat, feature;
  std::vector<std::unique_ptr<FlowPicture>> pictures;
  std::vector<item_in_t> items;
  std::vector<item_alg_t> results;
};

TEST_F(AlgFlowMemTest, ConstructorNamesThePicturesItCreates) {
  // Removes what SetUp logged, so that just the constructor's line is compared.
  TakeLines();
  alg = std::make_unique<AlgFLOWMEM>();
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Always", "INPUT_IMAGE_TYPE:15,IMAGE_CREATE_TYPE:1\n"}}));
  // The line still appears at level 0, so its "Always" level is not filtered there.
  SetLevel(0);
  alg = std::make_unique<AlgFLOWMEM>();
  EXPECT_EQ(TakeLines().size(), 1u);
}

TEST_F(AlgFlowMemTest, ReadParamsLogsEveryIntegerKeyInOrder) {
  struct Case {
    const char* json;
    std::vector<LogLine> lines;
    int32_t interval;
  };
  // The log follows the reader's own key order, not the JSON's: the second case names
  // frame_interval first, yet resize_width is reported before it. There 2.0 counts as a double and
  // "128" as a string, so both are refused, the interval stays at 1 and ReadParams still returns
  // 0.
  const Case cases[] = {
      {R"({"resize_height": 256, "resize_width": 128, "featmem_channel": 8, "featmem_height": 4,
           "featmem_width": 5, "frame_interval": 3, "pre_resize_enable": 1,
           "save_memory_enable": 0})",
       {{"Info", "param resize_height : 256\n"},
        {"Info", "param resize_width : 128\n"},
        {"Info", "param featmem_channel : 8\n"},
        {"Info", "param featmem_height : 4\n"},
        {"Info", "param featmem_width : 5\n"},
        {"Info", "param frame_interval : 3\n"},
        {"Info", "param pre_resize_enable : 1\n"},
        {"Info", "param save_memory_enable : 0\n"}},
       3},
      {R"({"frame_interval": 2.0, "resize_width": "128"})",
       {{"Warning", "node name resize_height not found!\n"},
        {"Error", "node name resize_width is not a int!\n"},
        {"Warning", "node name featmem_channel not found!\n"},
        {"Warning", "node name featmem_height not found!\n"},
        {"Warning", "node name featmem_width not found!\n"},
        {"Error", "node name frame_interval is not a int!\n"},
        {"Warning", "node name pre_resize_enable not found!\n"},
        {"Warning", "node name save_memory_enable not found!\n"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A new object per case keeps the interval of 3 from the first case out of the second, which
    // expects the default.
    alg = std::make_unique<AlgFLOWMEM>();
    TakeLines();
    rapidjson::Document params;
    params.Parse(c.json);
    EXPECT_EQ(alg->ReadParams(params), 0);
    EXPECT_EQ(TakeLines(), c.lines);
    EXPECT_EQ(alg->frame_interval(), c.interval);
  }
}

// Frames 0, 3, 6 run; the others return at once without result objects.
// The first run's flow is zero, later runs give the network's.
TEST_F(AlgFlowMemTest, FrameIntervalSkipsCallsAndTheFirstRunGivesZeroFlow) {
  // Saving memory leaves the flow at network size and unscaled, so the values written below can be
  // compared directly.
  Make(std::string(R"({"frame_interval": 3, "save_memory_enable": 1, )") + kSmallMemory + "}");
  Shape(1, 2, 3, 4);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      flow->At(0, 0, y, x) = 1.5f;
      flow->At(0, 1, y, x) = -2.5f;
    }
  const qvivs_pic_img_t& picture = Picture(64, 32);
  std::vector<int> ran;
  for (int call = 0; call < 7; ++call) {
    SCOPED_TRACE(call);
    const int before = model->runs;
    ASSERT_EQ(Forward({Item(picture, Rect(0, 0, 64, 32))}), 0);
    // Skipped calls count as well: calls 0 to 6 leave counts 1 to 7, and a call runs when the
    // count before it is a multiple of 3.
    EXPECT_EQ(alg->frame_count(), static_cast<uint32_t>(call + 1));
    if (model->runs == before) {
      EXPECT_EQ(results[0].oc_result, nullptr);
      continue;
    }
    ran.push_back(call);
    const item_feat_t& map = Map(0);
    EXPECT_EQ(map.c, 2);
    EXPECT_EQ(map.h, 3);
    EXPECT_EQ(map.w, 4);
    ExpectPlane(map, 0, call == 0 ? 0.0f : 1.5f);
    ExpectPlane(map, 1, call == 0 ? 0.0f : -2.5f);
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 3, 6}));
}

// An interval below 1 acts as 1: every call runs, none divides by zero.
TEST_F(AlgFlowMemTest, FrameIntervalBelowOneRunsEveryCall) {
  for (const char* value : {"0", "-4"}) {
    SCOPED_TRACE(value);
    model->runs = 0;
    // Built without Make, which would discard the warning this test looks for.
    alg = std::make_unique<AlgFLOWMEM>();
    alg->SetModel(model);
    alg->SetSharedResource(resource);
    rapidjson::Document params;
    params.Parse((std::string(R"({"save_memory_enable": 1, "frame_interval": )") + value + ", " +
                  kSmallMemory + "}")
                     .c_str());
    TakeLines();
    ASSERT_EQ(alg->ReadParams(params), 0);
    const std::vector<LogLine> lines = TakeLines();
    // The warning comes after the lines for the single keys, so it is the last one.
    EXPECT_EQ(lines.back(), (LogLine{"Warning", std::string("[ReadParams] frame_interval ") +
                                                    value + " is below 1, 1 is used\n"}));
    EXPECT_EQ(alg->frame_interval(), 1);
    Shape(1, 2, 2, 2);
    const qvivs_pic_img_t& picture = Picture(32, 32);
    for (int call = 0; call < 3; ++call) ASSERT_EQ(Forward({Item(picture, Rect(0, 0, 32, 32))}), 0);
    EXPECT_EQ(model->runs, 3);
  }
}

// Each item reads its own camera's memory and the network's next memory
// replaces it, whatever the items' order in the batch.
TEST_F(AlgFlowMemTest, TwoCamerasKeepTheirOwnMemories) {
  Make(std::string(R"({"save_memory_enable": 1, )") + kSmallMemory + "}");
  Shape(2, 2, 2, 2);
  const qvivs_pic_img_t& seven = Picture(32, 32, 7);
  const qvivs_pic_img_t& nine = Picture(32, 32, 9);
  // Run r writes memory r * 10 + entry; the input seen at each run is kept.
  std::vector<std::vector<float>> seen;
  // The hook runs once the inputs are filled and before the outputs are read, so it can record the
  // one and write the other. It looks at the first and last value of each 4 x 2 x 3 entry to catch
  // a copy that is shifted or cut short. It refers to the local `seen` and must not run after this
  // test body.
  model->before_run = [&](int run) {
    seen.push_back({feature->At(0, 0, 0, 0), feature->At(0, 3, 1, 2), feature->At(1, 0, 0, 0),
                    feature->At(1, 3, 1, 2)});
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 4; ++k)
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < 3; ++x) feat->At(j, k, y, x) = static_cast<float>(run * 10 + j);
  };
  ASSERT_EQ(Forward({Item(seven, Rect(0, 0, 32, 32)), Item(nine, Rect(0, 0, 32, 32))}), 0);
  // The cameras swap places here, so memories kept by batch position instead of camera would hand
  // each item the other's values.
  ASSERT_EQ(Forward({Item(nine, Rect(0, 0, 32, 32)), Item(seven, Rect(0, 0, 32, 32))}), 0);
  ASSERT_EQ(Forward({Item(seven, Rect(0, 0, 32, 32)), Item(nine, Rect(0, 0, 32, 32))}), 0);
  ASSERT_EQ(seen.size(), 3u);
  // New memories start empty.
  EXPECT_EQ(seen[0], (std::vector<float>{0, 0, 0, 0}));
  // Run 0 left 7 -> 0, 9 -> 1; run 1 (9 first) left 9 -> 10, 7 -> 11.
  EXPECT_EQ(seen[1], (std::vector<float>{1, 1, 0, 0}));
  EXPECT_EQ(seen[2], (std::vector<float>{11, 11, 10, 10}));
  ASSERT_NE(alg->feature_memory(7), nullptr);
  ASSERT_NE(alg->feature_memory(9), nullptr);
  // Camera 8 was in no batch, so it has no memory.
  EXPECT_EQ(alg->feature_memory(8), nullptr);
}

TEST_F(AlgFlowMemTest, AFeatureInputOfAnotherSizeFailsWithoutCounting) {
  Make(std::string("{") + kSmallMemory + "}");
  Shape(1, 2, 2, 2);
  FloatTensor other({1, 4, 2, 5});
  // Replaces the input that Shape registered: 4 x 2 x 5 against the configured memory of 4 x 2 x
  // 3. The message names the input's size as expected and the memory's size as the one it got.
  model->inputs["feature"] = other.get();
  const qvivs_pic_img_t& picture = Picture(32, 32);
  EXPECT_EQ(Forward({Item(picture, Rect(0, 0, 32, 32))}), -2);
  const std::vector<LogLine> lines = TakeLines();
  // Forward may log other lines first; the cause and the summary of the failed step are the last
  // two.
  const std::vector<LogLine> tail(lines.end() - 2, lines.end());
  EXPECT_EQ(tail,
            (std::vector<LogLine>{{"Error",
                                   "Feat size mismatch,expected feat size is [c:4,h:2,w:5],but got "
                                   "[c:4,h:2,w:3]\n"},
                                  {"Error", "alg preprocess failed!\n"}}));
  EXPECT_EQ(alg->frame_count(), 0u);
  EXPECT_EQ(model->runs, 0);
}

// The batch is larger than the "feature" input: nothing is written past it.
TEST_F(AlgFlowMemTest, AFeatureInputSmallerThanTheBatchFails) {
  Make(std::string("{") + kSmallMemory + "}");
  Shape(1, 2, 2, 2);
  const qvivs_pic_img_t& picture = Picture(32, 32);
  // Two items meet an input of one row. The call fails in the same way as a size mismatch, with -2
  // and before the network runs.
  EXPECT_EQ(Forward({Item(picture, Rect(0, 0, 32, 32)), Item(picture, Rect(0, 0, 32, 32))}), -2);
  EXPECT_EQ(model->runs, 0);
}

TEST_F(AlgFlowMemTest, PreResizeSendsTheCamerasPictureOfTheConfiguredSize) {
  // No resize size is given, so the picture sent below has the default of 512 x 512.
  Make(std::string(R"({"pre_resize_enable": 1, "save_memory_enable": 1, )") + kSmallMemory + "}");
  Shape(1, 2, 2, 2);
  FlowPicture source(128, 96, 5);
  // Left half 40, right half 200: the region's right half only.
  source.Fill([](int x, int) { return static_cast<uint8_t>(x < 64 ? 40 : 200); });
  // With inclusive corners the region is 64 x 96 pixels and starts where the bright half does, so
  // a dark pixel in the resized picture would mean that the crop reached too far left.
  ASSERT_EQ(Forward({Item(source.get(), Rect(64, 0, 127, 95))}), 0);
  ASSERT_EQ(model->image_calls.size(), 1u);
  const auto& call = model->image_calls[0];
  EXPECT_EQ(call.node_name, "preproc");
  EXPECT_EQ(call.blob_name, "img");
  ASSERT_EQ(call.regions.size(), 1u);
  const qvivs_pic_img_t& sent = call.regions[0].image;
  EXPECT_EQ(sent.image_info.width, 512);
  EXPECT_EQ(sent.image_info.height, 512);
  EXPECT_EQ(sent.image_info.color_space, 15);
  EXPECT_EQ(sent.image_info.camera_id, 5);
  const qvivs_image_rect_t& rect = call.regions[0].rect;
  // The region sent with the resized picture covers it whole, from 0 to 511 with both corners
  // inclusive, instead of the item's original region.
  EXPECT_EQ(std::vector<int>({rect.ul.x, rect.ul.y, rect.lr.x, rect.lr.y}),
            std::vector<int>({0, 0, 511, 511}));
  const qvivs_pic_img_t* kept = alg->resized_picture(5);
  ASSERT_NE(kept, nullptr);
  // The same address shows that the network gets the very buffer kept for the camera, not a copy.
  EXPECT_EQ(kept->buffer_addr1.addr1, sent.buffer_addr1.addr1);
  for (int x : {0, 255, 511}) EXPECT_EQ(flow_test::LumaOf(sent, x, 300), 200) << x;
  // The item's own record is left as it was.
  EXPECT_EQ(items[0].image.image_info.width, 128);
  EXPECT_EQ(items[0].rect.ul.x, 64);
}

TEST_F(AlgFlowMemTest, RegionsDecideTheRoiModeOnceForGood) {
  struct Case {
    qvivs_image_rect_t region;
    int32_t mode;
  };
  // All regions are on a 64 x 48 picture. A right edge of 64 with left and top at 0 gives mode 0
  // even when the bottom is just 20, while corners of 63 and 47, both short of the picture's size,
  // give mode 1.
  const Case cases[] = {
      {Rect(0, 0, 64, 48), 0},  // the picture's own size
      {Rect(0, 8, 64, 48), 0},  // one of left and top zero
      {Rect(8, 8, 64, 48), 1},  // both non-zero
      {Rect(0, 0, 63, 47), 1},  // the whole picture, inclusive corners
      {Rect(0, 0, 64, 20), 0},  // right at the width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region.lr.x * 1000 + c.region.ul.y);
    Make(std::string(R"({"save_memory_enable": 1, )") + kSmallMemory + "}");
    Shape(1, 2, 2, 2);
    const qvivs_pic_img_t& picture = Picture(64, 48);
    ASSERT_EQ(Forward({Item(picture, c.region)}), 0);
    EXPECT_EQ(alg->roi_mode(), c.mode);
    // By itself this region would choose mode 0, as the first case shows. Cases that began with
    // mode 1 must keep it, so the mode is settled by the first call.
    ASSERT_EQ(Forward({Item(picture, Rect(0, 0, 64, 48))}), 0);
    EXPECT_EQ(alg->roi_mode(), c.mode);
  }
}

// Region (100, 50, 299, 149): the 2 x 64 x 64 flow becomes 2 x 100 x 200,
// plane 0 times 200 / 64, plane 1 times 100 / 64.
TEST_F(AlgFlowMemTest, SingleRegionModeResizesAndScalesToTheRegion) {
  Make(std::string("{") + kSmallMemory + "}");
  Shape(1, 2, 64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      flow->At(0, 0, y, x) = 1.0f;
      flow->At(0, 1, y, x) = 2.0f;
    }
  const qvivs_pic_img_t& picture = Picture(320, 240);
  // This call yields zero flow and fixes the mode; the next one gives the values checked below.
  ASSERT_EQ(Forward({Item(picture, Rect(100, 50, 299, 149))}), 0);
  EXPECT_EQ(alg->roi_mode(), 1);
  ASSERT_EQ(Forward({Item(picture, Rect(100, 50, 299, 149))}), 0);
  const item_feat_t& map = Map(0);
  EXPECT_EQ(map.c, 2);
  EXPECT_EQ(map.h, 100);
  EXPECT_EQ(map.w, 200);
  // Corners are inclusive: 299 - 100 + 1 = 200 wide and 149 - 50 + 1 = 100 high. Plane 0 follows
  // the width, 1 * 200 / 64 = 3.125, and plane 1 the height, 2 * 100 / 64 = 3.125.
  ExpectPlane(map, 0, 200.0f / 64.0f);
  ExpectPlane(map, 1, 2.0f * 100.0f / 64.0f);
  const std::vector<LogLine> lines = TakeLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      LogLine{"Debug",
                              "[PostProcess] The rect region of upper_left is [x:100,y:50],"
                              "lower_right is [x:299,y:149].\n"}),
            lines.end());
}

// Whole-image mode: every entry at the first item's region size.
TEST_F(AlgFlowMemTest, WholeImageModeResizesEveryEntryToTheFirstRegion) {
  Make(std::string("{") + kSmallMemory + "}");
  Shape(2, 2, 16, 16);
  for (int j = 0; j < 2; ++j)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // Each entry has its own values, so a result filled from the wrong row would show.
        flow->At(j, 0, y, x) = 1.0f + 2 * j;
        flow->At(j, 1, y, x) = 2.0f + 2 * j;
      }
  const qvivs_pic_img_t& picture = Picture(64, 32);
  const std::vector<item_in_t> batch = {Item(picture, Rect(0, 0, 64, 32)),
                                        Item(picture, Rect(0, 0, 64, 32))};
  ASSERT_EQ(Forward(batch), 0);
  ASSERT_EQ(Forward(batch), 0);
  EXPECT_EQ(alg->roi_mode(), 0);
  for (size_t j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    const item_feat_t& map = Map(j);
    // The right edge equals the picture's width, which selects mode 0, yet the size is still
    // counted with inclusive corners: 64 - 0 + 1 = 65 and 32 - 0 + 1 = 33. For entry 1 plane 0
    // becomes 3 * 65 / 16 = 12.1875 and plane 1 becomes 4 * 33 / 16 = 8.25.
    EXPECT_EQ(map.h, 33);
    EXPECT_EQ(map.w, 65);
    ExpectPlane(map, 0, (1.0f + 2 * j) * 65.0f / 16.0f);
    ExpectPlane(map, 1, (2.0f + 2 * j) * 33.0f / 16.0f);
  }
}

TEST_F(AlgFlowMemTest, SaveMemoryModePassesTheFlowAtNetworkSize) {
  Make(std::string(R"({"save_memory_enable": 1, )") + kSmallMemory + "}");
  Shape(1, 2, 5, 7);
  for (int k = 0; k < 2; ++k)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) flow->At(0, k, y, x) = static_cast<float>(k * 100 + y * 10 + x);
  const qvivs_pic_img_t& picture = Picture(320, 240);
  ASSERT_EQ(Forward({Item(picture, Rect(100, 50, 299, 149))}), 0);
  ASSERT_EQ(Forward({Item(picture, Rect(100, 50, 299, 149))}), 0);
  const item_feat_t& map = Map(0);
  ASSERT_EQ(map.c * map.h * map.w, 70);
  for (int i = 0; i < 70; ++i) {
    EXPECT_EQ(map.data.get()[i], static_cast<float>((i / 35) * 100 + (i % 35) / 7 * 10 + i % 7));
  }
}

TEST_F(AlgFlowMemTest, OutputsOfAnotherTypeFail) {
  for (const char* wrong : {"flowout", "featout"}) {
    SCOPED_TRACE(wrong);
    Make(std::string("{") + kSmallMemory + "}");
    Shape(1, 2, 2, 2);
    // The type is changed after Shape, which exposes the outputs afresh in each round. Either
    // output being wrong ends the call with -6, and the frame is not counted.
    model->outputs[wrong].type = 1;
    const qvivs_pic_img_t& picture = Picture(32, 32);
    EXPECT_EQ(Forward({Item(picture, Rect(0, 0, 32, 32))}), -6);
    const std::vector<LogLine> lines = TakeLines();
    const std::vector<LogLine> tail(lines.end() - 2, lines.end());
    EXPECT_EQ(tail,
              (std::vector<LogLine>{{"Error", "output blob type 1 is not NetResultForward!\n"},
                                    {"Error", "alg postprocess failed!\n"}}));
    EXPECT_EQ(alg->frame_count(), 0u);
  }
}

// An output of one row for two items: the one row is read, the second
// result stays without a map; rows that start later fail.
TEST_F(AlgFlowMemTest, AnOutputWithFewerRowsFillsOnlyItsRows) {
  Make(std::string(R"({"save_memory_enable": 1, )") + kSmallMemory + "}");
  Shape(2, 2, 2, 2);
  FloatTensor one({1, 2, 2, 2});
  // Just the flow output shrinks to one row; the feature memory output and the input keep two, so
  // the warning comes from the flow alone.
  model->outputs["flowout"].matrix = one.get();
  const qvivs_pic_img_t& picture = Picture(32, 32);
  const std::vector<item_in_t> batch = {Item(picture, Rect(0, 0, 32, 32)),
                                        Item(picture, Rect(0, 0, 32, 32))};
  ASSERT_EQ(Forward(batch), 0);
  const std::vector<LogLine> lines = TakeLines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), LogLine{"Warning", "batchsize 1 != output size 2\n"}),
      lines.end());
  EXPECT_EQ(results[0].oc_result->feats.size(), 1u);
  ASSERT_NE(results[1].oc_result, nullptr);
  EXPECT_TRUE(results[1].oc_result->feats.empty());

  // An output with too few rows is tolerated when it starts at row 0; one that starts at row 1 is
  // refused, here with -1.
  flow->SetRange(1, 1);
  model->outputs["flowout"].matrix = flow->get();
  EXPECT_EQ(Forward(batch), -1);
  const std::vector<LogLine> later = TakeLines();
  EXPECT_NE(std::find(later.begin(), later.end(), LogLine{"Error", "output range start 1 != 0!\n"}),
            later.end());
}

}  // namespace alg_flow_mem_test

namespace alg_flow_mem_test {

// Seeded regions, picture sizes, modes and output shapes: every call ends
// with a code, and nothing is read or written outside the records.
TEST_F(AlgFlowMemTest, SeededRegionsAndOutputShapesAreHandled) {
  // A fixed seed makes a failing round repeatable with the same toolchain. The standard fixes the
  // engine's numbers but not how the distribution maps them, so another library may produce other
  // cases.
  const uint32_t seed = 150u;
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    // Saving memory is on in about one round of four, which leaves the larger share to the path
    // that resizes the flow to the region.
    const std::string json =
        std::string(R"({"pre_resize_enable": )") + std::to_string(pick(0, 1)) +
        R"(, "resize_width": 48, "resize_height": 32, "save_memory_enable": )" +
        std::to_string(pick(0, 3) == 0 ? 1 : 0) + ", " + kSmallMemory + "}";
    Make(json);
    // The shapes include batches of two for the single item sent below, and flows of one or three
    // planes instead of two.
    Shape(pick(1, 2), pick(1, 3), pick(1, 9), pick(1, 9));
    const qvivs_pic_img_t& picture = Picture(2 * pick(1, 80), 2 * pick(1, 50), pick(0, 2));
    const int w = picture.image_info.width, h = picture.image_info.height;
    // Left and top may lie up to 4 pixels outside the picture or right on its far edge. The right
    // edge is then drawn from l - 3 to w + 4, so it can fall left of the left one: with w = 10 and
    // l = 8 it lies between 5 and 14. As l is at most w, the lower bound stays below the upper, as
    // the distribution requires.
    const int l = pick(-4, w), t = pick(-4, h);
    // The second call is needed to get past the zero flow of the first run.
    for (int call = 0; call < 2; ++call) {
      const int32_t result =
          Forward({Item(picture, Rect(l, t, pick(l - 3, w + 4), pick(t - 3, h + 4)))});
      // Odd regions may be refused or handled; the check asks just for zero or a negative code,
      // and the teardown then looks for leaked blocks.
      EXPECT_LE(result, 0);
    }
    TakeLines();
  }
}

}  // namespace alg_flow_mem_test
