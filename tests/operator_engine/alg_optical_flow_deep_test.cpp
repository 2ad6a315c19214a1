/*
 * Runs the deep optical flow algorithm on drawn pictures, with a fake runner as the network and a
 * simulated platform for picture memory. Make builds an algorithm from JSON settings, Output sets
 * the shape of the network's flow tensor, and Forward sends one batch through and leaves its
 * records in results. The algorithm keeps a previous picture per camera id and a frame count
 * between calls, so the order of the Forward calls within a test matters. The tests look at the
 * pictures fed to the two input nodes, the resulting flow maps, the return codes and the log
 * lines.
 */
#include "algorithms/alg_optical_flow_deep.h"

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

namespace alg_optical_flow_deep_test {

using flow_test::FlowPicture;
using flow_test::Item;
using flow_test::LumaOf;
using flow_test::Rect;
using ox_test::LogLine;
using text_test::FloatTensor;

class AlgOpticalFlowDeepTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    // Clears the simulator before anything is allocated, so the block count checked in TearDown
    // belongs to this test alone.
    platform_sim::reset();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
    resource = std::make_shared<SharedResource>(nullptr);
    ASSERT_NE(resource->GetAlgUtilHandle(), nullptr);
    // The order counts: the first name receives the previous picture, the second the current one.
    model->input_names = {"prev", "cur"};
    Output(1, 2, 4, 4);
  }
  void TearDown() override {
    // The algorithm and the resource are released while the platform is still up, and the live
    // block count comes last. A picture still held at that point would fail the test.
    alg.reset();
    flow.reset();
    resource.reset();
    QVIVS_SDK_PlatformDeinit();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
    EXPECT_EQ(platform_sim::live_blocks(), 0u);
  }
  // Starts over with no stored pictures and a frame count of 0. The runner is shared with earlier
  // algorithms of the same test, so its run count carries on.
  void Make(const char* json) {
    alg = std::make_unique<AlgOPTICALFLOWDEEP>();
    alg->SetModel(model);
    alg->SetSharedResource(resource);
    Read(json);
  }
  // Can be called again on an algorithm that has already run, which changes its settings but keeps
  // its stored pictures. The log lines of the reading are dropped, so tests that check them parse
  // the JSON themselves.
  void Read(const char* json) {
    rapidjson::Document params;
    params.Parse(json);
    ASSERT_EQ(alg->ReadParams(params), 0);
    TakeLines();
  }
  // The runner gets only the handle, while the fixture owns the tensor. Replacing the tensor
  // therefore also has to replace the entry in outputs, as done here.
  void Output(int n, int c, int h, int w) {
    flow = std::make_unique<FloatTensor>(std::vector<int>{n, c, h, w});
    model->output_names = {"flow"};
    model->outputs["flow"] = ModelOutput{flow->get(), 0};
  }
  int32_t Forward(const std::vector<item_in_t>& batch) {
    items = batch;
    results.assign(items.size(), item_alg_t());
    // Each record points into items, which is a member so that the pointers still hold when the
    // test reads the results. The vector must not grow after this loop.
    for (size_t i = 0; i < items.size(); ++i) results[i].item = &items[i];
    // Only the calls of this Forward are kept. The run count is not reset, so tests compare it
    // with an earlier value or count from the start.
    model->image_calls.clear();
    return alg->Forward(items, results);
  }
  static std::vector<int> Corners(const qvivs_image_rect_t& r) {
    return {r.ul.x, r.ul.y, r.lr.x, r.lr.y};
  }

  std::shared_ptr<flow_test::FlowRunner> model = std::make_shared<flow_test::FlowRunner>();
  std::shared_ptr<SharedResource> resource;
  std::unique_ptr<AlgOPTICALFLOWDEEP> alg;
  std::unique_ptr<FloatTensor> flow;
  std::vector<item_in_t> items;
  std::vector<item_alg_t> results;
};

TEST_F(AlgOpticalFlowDeepTest, ReadParamsLogsOnlyTheCacheKeysAndTheLaterLimitWins) {
  // Drops the lines of the set-up, so the next check sees only what the constructor logs.
  TakeLines();
  alg = std::make_unique<AlgOPTICALFLOWDEEP>();
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Always", "INPUT_IMAGE_TYPE:15,IMAGE_CREATE_TYPE:1\n"}}));
  rapidjson::Document params;
  // num_col as a string and output_feat_height as 2.5 have the wrong type and yet log nothing,
  // while the string for save_cache_enable logs an error: only the cache keys report.
  params.Parse(R"({"num_row": 2, "num_col": "4", "output_feat_width": 640,
                   "output_feat_height": 2.5, "cache_limit_width": 1024,
                   "frame_interval": 2, "save_cache_enable": "1"})");
  ASSERT_EQ(alg->ReadParams(params), 0);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Warning", "node name cache_limit_height not found!\n"},
                                  {"Info", "param cache_limit_width : 1024\n"},
                                  {"Info", "param frame_interval : 2\n"},
                                  {"Warning", "node name save_memory_enable not found!\n"},
                                  {"Error", "node name save_cache_enable is not a int!\n"}}));
  EXPECT_EQ(alg->width_limit(), 1024);
  // The height is missing from the JSON, so it stays at its default of 512.
  EXPECT_EQ(alg->height_limit(), 512);
  // Saving is 1 with empty settings, but giving a cache limit turns it off unless
  // save_cache_enable is a readable int. The string "1" is not, so the result is 0.
  EXPECT_EQ(alg->save_cache_enable(), 0);
}

// Divisors and the interval below 1 act as 1.
TEST_F(AlgOpticalFlowDeepTest, DivisorsBelowOneActAsOne) {
  // Reads empty settings first and then parses by hand, because Read would throw away the warnings
  // this test is about.
  Make("{}");
  rapidjson::Document params;
  params.Parse(R"({"num_row": 0, "num_col": -2, "frame_interval": 0})");
  ASSERT_EQ(alg->ReadParams(params), 0);
  const std::vector<LogLine> lines = TakeLines();
  const std::vector<LogLine> tail(lines.end() - 3, lines.end());
  EXPECT_EQ(tail, (std::vector<LogLine>{
                      {"Warning", "[ReadParams] num_row 0 is below 1, 1 is used\n"},
                      {"Warning", "[ReadParams] num_col -2 is below 1, 1 is used\n"},
                      {"Warning", "[ReadParams] frame_interval 0 is below 1, 1 is used\n"}}));
  // With divisors of 1 the 32 x 32 region gives a map of 32 x 32. An interval of 1 runs the
  // network on both calls.
  FlowPicture picture(32, 32, 1);
  for (int call = 0; call < 2; ++call) {
    ASSERT_EQ(Forward({Item(picture.get(), Rect(0, 0, 31, 31))}), 0);
    ASSERT_EQ(results[0].oc_result->feats.size(), 1u);
    EXPECT_EQ(results[0].oc_result->feats[0].h, 32);
    EXPECT_EQ(results[0].oc_result->feats[0].w, 32);
  }
  EXPECT_EQ(model->runs, 2);
}

// The first frame compares the picture with itself; later frames compare
// with the region kept from the frame before.
TEST_F(AlgOpticalFlowDeepTest, TheFirstFrameFeedsOnePictureToBothNodes) {
  Make("{}");
  FlowPicture first(64, 48, 3);
  // The two patterns of this test differ at the sampled points, and neither leaves the 8-bit
  // range: this one ends at 63 + 2 * 47 = 157, the second goes down to 200 - 63 - 47 = 90.
  first.Fill([](int x, int y) { return static_cast<uint8_t>(x + 2 * y); });
  ASSERT_EQ(Forward({Item(first.get(), Rect(8, 4, 39, 27))}), 0);
  ASSERT_EQ(model->image_calls.size(), 2u);
  const auto& previous = model->image_calls[0];
  const auto& current = model->image_calls[1];
  EXPECT_EQ(previous.node_name, "preproc1");
  EXPECT_EQ(previous.blob_name, "prev");
  EXPECT_EQ(current.node_name, "preproc2");
  EXPECT_EQ(current.blob_name, "cur");
  const qvivs_pic_img_t* stored = alg->previous_picture(3);
  ASSERT_NE(stored, nullptr);
  // The stored picture has the size of the cache limit, not of the 64 x 48 input. The region is
  // kept at its own coordinates, which is why both nodes get the same corners.
  EXPECT_EQ(stored->image_info.width, 512);
  EXPECT_EQ(stored->image_info.height, 512);
  EXPECT_EQ(previous.regions.at(0).image.buffer_addr1.addr1, stored->buffer_addr1.addr1);
  EXPECT_EQ(current.regions.at(0).image.buffer_addr1.addr1, first.get().buffer_addr1.addr1);
  EXPECT_EQ(Corners(previous.regions[0].rect), (std::vector<int>{8, 4, 39, 27}));
  EXPECT_EQ(Corners(current.regions[0].rect), (std::vector<int>{8, 4, 39, 27}));
  // Samples only inside the region, as only that part is kept from a frame.
  for (int y = 4; y <= 27; y += 5)
    for (int x = 8; x <= 39; x += 7) EXPECT_EQ(LumaOf(*stored, x, y), first.Luma(x, y));
  EXPECT_EQ(stored->image_info.camera_id, 3);

  FlowPicture second(64, 48, 3);
  second.Fill([](int x, int y) { return static_cast<uint8_t>(200 - x - y); });
  // The pointer taken after the first frame is used again below: the camera's stored picture is
  // updated in place.
  ASSERT_EQ(Forward({Item(second.get(), Rect(8, 4, 39, 27))}), 0);
  // The stored picture held frame 0 while the network ran; now frame 1.
  for (int y = 4; y <= 27; y += 5)
    for (int x = 8; x <= 39; x += 7) EXPECT_EQ(LumaOf(*stored, x, y), second.Luma(x, y));
  // Counts the calls that succeeded. A failed one leaves it alone, as OutputCountAndTypeAreChecked
  // shows.
  EXPECT_EQ(alg->frame_count(), 2u);
}

// With an interval of 2 the network runs when the count before the call is even, so frames 0, 2
// and 4 run and 1 and 3 are skipped.
TEST_F(AlgOpticalFlowDeepTest, SkippedFramesFeedTheCurrentPictureTwiceAndRunNothing) {
  Make(R"({"frame_interval": 2})");
  FlowPicture picture(64, 48, 1);
  std::vector<int> ran;
  for (int frame = 0; frame < 5; ++frame) {
    SCOPED_TRACE(frame);
    const int before = model->runs;
    ASSERT_EQ(Forward({Item(picture.get(), Rect(0, 0, 63, 47))}), 0);
    ASSERT_EQ(model->image_calls.size(), 2u);
    const void* first = model->image_calls[0].regions.at(0).image.buffer_addr1.addr1;
    // An unchanged run count marks a skipped frame. Both nodes are still fed, the first with the
    // current picture in place of the stored one.
    if (model->runs == before) {
      EXPECT_EQ(first, picture.get().buffer_addr1.addr1);
      // A skipped frame returns 0 but leaves the result object null, so a caller must test the
      // pointer and not just the code.
      EXPECT_EQ(results[0].oc_result, nullptr);
    } else {
      ran.push_back(frame);
      EXPECT_EQ(first, alg->previous_picture(1)->buffer_addr1.addr1);
      EXPECT_EQ(results[0].oc_result->feats.size(), 1u);
    }
    // Skipped frames count too. Otherwise the count would stay odd after frame 1 and the network
    // would not run again.
    EXPECT_EQ(alg->frame_count(), static_cast<uint32_t>(frame + 1));
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 2, 4}));
}

TEST_F(AlgOpticalFlowDeepTest, PicturesOverTheLimitArePreResizedOrRefused) {
  FlowPicture large(1920, 1080, 2);
  large.Fill([](int, int) { return static_cast<uint8_t>(77); });
  struct Case {
    const char* json;
    int32_t result;
    int32_t width, height, save_cache;
  };
  // Empty settings keep the 512 x 512 limit with saving on, so the picture is resized. Limits
  // without save_cache_enable switch saving off, and a picture over them is refused with -17. The
  // last case asks for saving and gets the resize to its own limits.
  const Case cases[] = {
      {"{}", 0, 512, 512, 1},
      {R"({"cache_limit_width": 1280, "cache_limit_height": 720})", -17, 0, 0, 0},
      {R"({"cache_limit_width": 1280, "cache_limit_height": 720, "save_cache_enable": 1})", 0, 1280,
       720, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Make(c.json);
    EXPECT_EQ(Forward({Item(large.get(), Rect(0, 0, 1919, 1079))}), c.result);
    EXPECT_EQ(alg->save_cache_enable(), c.save_cache);
    if (c.result != 0) {
      EXPECT_EQ(TakeLines().back(),
                (LogLine{"Error",
                         "[Forward] Image size is exceed limit,image size expected is "
                         "[h:720,w:1280],but got [h:1080,w:1920]\n"}));
      // The size is checked before any input node is fed.
      EXPECT_EQ(model->image_calls.size(), 0u);
      continue;
    }
    ASSERT_EQ(model->image_calls.size(), 2u);
    const ModelImageRoi& sent = model->image_calls[1].regions.at(0);
    EXPECT_EQ(sent.image.image_info.width, c.width);
    EXPECT_EQ(sent.image.image_info.height, c.height);
    EXPECT_EQ(sent.image.buffer_addr1.addr1, alg->resized_picture(2)->buffer_addr1.addr1);
    // The region is scaled with the picture: the right corner 1919 of 1920 columns becomes 1279 of
    // 1280, and the bottom 1079 becomes 719.
    EXPECT_EQ(Corners(sent.rect), (std::vector<int>{0, 0, c.width - 1, c.height - 1}));
    // The picture is one flat value, so the resize leaves 77 whatever the interpolation.
    EXPECT_EQ(LumaOf(sent.image, c.width / 2, c.height / 2), 77);
  }
}

TEST_F(AlgOpticalFlowDeepTest, AStoredPictureOfAnotherSizeIsRefused) {
  Make("{}");
  FlowPicture picture(64, 48, 4);
  ASSERT_EQ(Forward({Item(picture.get(), Rect(0, 0, 63, 47))}), 0);
  // Changes the limits on the same algorithm, so camera 4 still holds a 512 x 512 picture from the
  // first call. The new picture itself fits in 256 x 128, so the refusal comes from the stored
  // one.
  Read(R"({"cache_limit_width": 256, "cache_limit_height": 128})");
  EXPECT_EQ(Forward({Item(picture.get(), Rect(0, 0, 63, 47))}), -17);
  EXPECT_EQ(TakeLines().back(),
            (LogLine{"Error",
                     "[Forward] camera_id:4, image size expected is [h:128,w:256],but got "
                     "[h:512,w:512]!\n"}));
  // Only the first call reached the network.
  EXPECT_EQ(model->runs, 1);
}

// Region (0, 0, 511, 255) in 8 x 8 cells: the 2 x 64 x 128 output becomes
// 2 x 32 x 64, both planes times 64 / 8 / 128 = 32 / 8 / 64 = 0.0625.
TEST_F(AlgOpticalFlowDeepTest, TheFlowIsResizedToTheCellsAndScaled) {
  Make(R"({"num_row": 8, "num_col": 8})");
  Output(1, 2, 64, 128);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) {
      flow->At(0, 0, y, x) = 1.0f;
      flow->At(0, 1, y, x) = 2.0f;
    }
  FlowPicture picture(512, 256, 0);
  ASSERT_EQ(Forward({Item(picture.get(), Rect(0, 0, 511, 255))}), 0);
  ASSERT_EQ(results[0].oc_result->feats.size(), 1u);
  const item_feat_t& map = results[0].oc_result->feats[0];
  EXPECT_EQ(map.c, 2);
  EXPECT_EQ(map.h, 32);
  EXPECT_EQ(map.w, 64);
  // The map holds plane after plane: the first 32 * 64 = 2048 values come from the plane of 1.0,
  // the next 2048 from the plane of 2.0, which scales to 0.125.
  for (int i = 0; i < 32 * 64; ++i) {
    ASSERT_NEAR(map.data.get()[i], 0.0625f, 1e-6) << i;
    ASSERT_NEAR(map.data.get()[32 * 64 + i], 0.125f, 1e-6) << i;
  }
  EXPECT_TRUE(results[0].oc_result->cls.empty());
}

TEST_F(AlgOpticalFlowDeepTest, SaveMemoryModePassesTheFlowAtNetworkSize) {
  // num_row would divide the height by 8 in the normal mode. Here it has no effect, and neither
  // does the scaling of the values.
  Make(R"({"save_memory_enable": 1, "num_row": 8})");
  Output(1, 2, 3, 5);
  for (int k = 0; k < 2; ++k)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) flow->At(0, k, y, x) = static_cast<float>(k * 100 + y * 10 + x);
  FlowPicture picture(64, 48, 0);
  ASSERT_EQ(Forward({Item(picture.get(), Rect(0, 0, 63, 47))}), 0);
  const item_feat_t& map = results[0].oc_result->feats.at(0);
  ASSERT_EQ(map.c * map.h * map.w, 30);
  for (int i = 0; i < 30; ++i) {
    // Rebuilds the value from the flat index. For i = 23 the plane is 1, and 23 % 15 = 8 gives row
    // 1 and column 3, so 100 + 10 + 3 = 113.
    EXPECT_EQ(map.data.get()[i], static_cast<float>((i / 15) * 100 + (i % 15) / 5 * 10 + i % 5));
  }
}

TEST_F(AlgOpticalFlowDeepTest, OutputCountAndTypeAreChecked) {
  struct Case {
    std::vector<std::string> names;
    int32_t type;
    int32_t result;
    const char* message;
  };
  const Case cases[] = {
      {{"flow", "other"}, 0, -1, "output num 2 != 1!\n"},
      {{}, 0, -1, "output num 0 != 1!\n"},
      {{"flow"}, 3, -6, "output blob type 3 is not NetResultForward!\n"},
  };
  FlowPicture picture(64, 48, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Make("{}");
    model->output_names = c.names;
    // Only the type changes. The tensor from the set-up stays in place, so the type alone causes
    // the -6.
    model->outputs["flow"].type = c.type;
    EXPECT_EQ(Forward({Item(picture.get(), Rect(0, 0, 63, 47))}), c.result);
    const std::vector<LogLine> lines = TakeLines();
    // The last two lines are the exact cause and then the general line of Forward. Earlier lines
    // are not compared.
    const std::vector<LogLine> tail(lines.end() - 2, lines.end());
    EXPECT_EQ(tail,
              (std::vector<LogLine>{{"Error", c.message}, {"Error", "alg postprocess failed!\n"}}));
    EXPECT_EQ(alg->frame_count(), 0u);
  }
}

TEST_F(AlgOpticalFlowDeepTest, ANetworkWithOneInputIsRefused) {
  Make("{}");
  model->input_names = {"only"};
  FlowPicture picture(64, 48, 0);
  // Refused in PreProcess, before a picture is fed or the network runs, as the checks at the end
  // confirm.
  EXPECT_EQ(Forward({Item(picture.get(), Rect(0, 0, 63, 47))}), -1);
  const std::vector<LogLine> lines = TakeLines();
  const std::vector<LogLine> tail(lines.end() - 2, lines.end());
  EXPECT_EQ(tail, (std::vector<LogLine>{{"Error", "[PreProcess] input num 1 < 2!\n"},
                                        {"Error", "alg preprocess failed!\n"}}));
  EXPECT_TRUE(model->image_calls.empty());
  EXPECT_EQ(model->runs, 0);
}

TEST_F(AlgOpticalFlowDeepTest, ARegionUnderOneCellIsRefused) {
  Make(R"({"num_row": 8, "num_col": 8})");
  FlowPicture picture(64, 48, 0);
  // Rows 0 to 6 make a height of 7, and 7 / 8 is 0 cells. The width of 64 would give 8, so one
  // side under a cell is enough for the refusal.
  EXPECT_EQ(Forward({Item(picture.get(), Rect(0, 0, 63, 6))}), -1);
  const std::vector<LogLine> lines = TakeLines();
  const std::vector<LogLine> tail(lines.end() - 2, lines.end());
  EXPECT_EQ(tail, (std::vector<LogLine>{
                      {"Error", "[PostProcess] region [h:7,w:64] holds no cell of [8 x 8]\n"},
                      {"Error", "alg postprocess failed!\n"}}));
}

// One output row for two items: only result 0 gets a map; rows that start
// later fail.
TEST_F(AlgOpticalFlowDeepTest, AnOutputWithFewerRowsFillsOnlyItsRows) {
  Make("{}");
  FlowPicture picture(64, 48, 0);
  const std::vector<item_in_t> batch = {Item(picture.get(), Rect(0, 0, 63, 47)),
                                        Item(picture.get(), Rect(0, 0, 63, 47))};
  // The tensor from the set-up has one row, so this succeeds with a warning, and the second record
  // gets an object without a map.
  ASSERT_EQ(Forward(batch), 0);
  const std::vector<LogLine> lines = TakeLines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), LogLine{"Warning", "batchsize 1 != output size 2\n"}),
      lines.end());
  EXPECT_EQ(results[0].oc_result->feats.size(), 1u);
  EXPECT_TRUE(results[1].oc_result->feats.empty());

  Output(2, 2, 4, 4);
  // Two rows would be enough for the batch, but the active range now starts at row 1, so rows
  // could no longer be matched to items by position.
  flow->SetRange(1, 1);
  EXPECT_EQ(Forward(batch), -1);
  const std::vector<LogLine> later = TakeLines();
  EXPECT_NE(std::find(later.begin(), later.end(), LogLine{"Error", "output range start 1 != 0!\n"}),
            later.end());
}

}  // namespace alg_optical_flow_deep_test

namespace alg_optical_flow_deep_test {

// Seeded regions (inside, across and outside the picture, inverted),
// picture sizes and output shapes: every call ends with a code, and
// nothing is read or written outside the records.
TEST_F(AlgOpticalFlowDeepTest, SeededRegionsAndOutputShapesAreHandled) {
  // A fixed seed makes the same build draw the same cases on each run.
  const uint32_t seed = 152u;
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  // The limits switch saving off, so pictures wider than 96 or higher than 64 are refused while
  // smaller ones go through.
  Make(R"({"num_row": 3, "num_col": 5, "cache_limit_width": 96, "cache_limit_height": 64})");
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    Output(pick(1, 2), pick(1, 3), pick(1, 9), pick(1, 9));
    // Sizes are even, from 2 x 2 up to 160 x 100. With just three camera ids, later rounds meet
    // pictures stored by earlier ones.
    FlowPicture picture(2 * pick(1, 80), 2 * pick(1, 50), pick(0, 2));
    const int w = picture.get().image_info.width, h = picture.get().image_info.height;
    const int l = pick(-4, w), t = pick(-4, h);
    // The right and bottom edges are drawn from 3 before the left and top ones, which gives
    // inverted regions, up to 4 past the picture. As l is at most w, the lower bound of pick stays
    // below the upper one.
    const int32_t result =
        Forward({Item(picture.get(), Rect(l, t, pick(l - 3, w + 4), pick(t - 3, h + 4)))});
    // Odd regions and shapes may succeed or fail, so only the sign of the code is fixed: 0 or
    // negative.
    EXPECT_LE(result, 0);
    TakeLines();
  }
}

}  // namespace alg_optical_flow_deep_test
