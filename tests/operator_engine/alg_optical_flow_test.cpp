/*
 * Tests an optical-flow operator through its public calls on small synthetic pictures. Parameters
 * go in through ReadParams, a check line or a rule through Control, and batches through Forward;
 * accessors and each item's oc_result then show the outcome. Most motion cases need two tracking
 * calls on one instance, because the first places points on the line and the second measures how
 * far the texture moved. Line coordinates given to Control are 1024ths of the picture, so 300 on a
 * width of 320 is pixel 93. The fixture brings the SDK up before each test and checks that nothing
 * of it is left afterwards.
 */
#include "algorithms/alg_optical_flow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "flow_test_support.h"
#include "ox_test_fixture.h"
#include "platform_sim/sim_control.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_platform.h"
#include "qvivs_sdk_utils_mem.h"
#include "rapidjson/document.h"
#include "records/qvivs_rule_cfg.h"

namespace alg_optical_flow_test {

using flow_test::FlowPicture;
using flow_test::Item;
using flow_test::Rect;
using ox_test::LogLine;

// A smooth texture moved by (dx, dy).
uint8_t Texture(int x, int y, int dx, int dy) {
  const double u = x - dx, v = y - dy;
  // The two waves add at most 50 + 40 to the base of 128, so values stay within 38..218 and the
  // cast to a byte never wraps.
  return static_cast<uint8_t>(128.0 + 50.0 * std::sin(u * 0.21) * std::cos(v * 0.17) +
                              40.0 * std::sin((u + 2.0 * v) * 0.07));
}

// Texture(x, y, dx, dy) over the whole picture, its sines and cosines taken
// from tables per column, row and diagonal rather than per pixel.
void FillTexture(FlowPicture& picture, int width, int height, int dx, int dy = 0) {
  // The largest diagonal index used is (width - 1) + 2 * (height - 1), which stays below width + 2
  // * height.
  std::vector<double> across(static_cast<size_t>(width)), down(static_cast<size_t>(height)),
      diagonal(static_cast<size_t>(width + 2 * height));
  for (int x = 0; x < width; ++x) across[x] = std::sin((x - dx) * 0.21);
  for (int y = 0; y < height; ++y) down[y] = std::cos((y - dy) * 0.17);
  // u + 2v runs from -dx - 2 dy; the table starts there.
  for (size_t k = 0; k < diagonal.size(); ++k)
    diagonal[k] = std::sin((static_cast<int>(k) - dx - 2 * dy) * 0.07);
  // The sum keeps the term order of Texture, and the integer shifts are exact in double. This
  // keeps the truncated bytes equal, which a reordered expression might not.
  for (int y = 0; y < height; ++y) {
    uint8_t* row = picture.LumaRow(y);
    // Starting the row 2 * y entries into the table makes slant[x] the entry for x + 2y, so no
    // index is computed per pixel.
    const double* slant = diagonal.data() + 2 * y;
    for (int x = 0; x < width; ++x)
      row[x] = static_cast<uint8_t>(128.0 + 50.0 * across[x] * down[y] + 40.0 * slant[x]);
  }
}

// One update-rule payload: a rule of `type` with an alert region and one
// function record whose detail lists the lines.
struct RulePayload {
  uint8_t region[QVIVS_RULE_REGION_SIZE] = {};
  qvivs_rule_func_param_t function{};
  qvivs_water_sewage_detail_t detail{};
  std::vector<int16_t> lines;
  TbaRule rule{};
  TbaRuleList list{};

  // The constructor links list to rule, rule to region and function, function to detail, and
  // detail to lines, all by address within this object. A copy would still point into the
  // original, so tests build each payload in place and keep it alive through Control.
  RulePayload(const std::vector<int16_t>& points, const std::vector<int16_t>& line_points,
              float threshold = 0.0f, int32_t enable = 1) {
    const int32_t count = static_cast<int32_t>(points.size() / 2);
    // The point count lies at byte 4 of the region and the x, y pairs of int16 follow from byte 8.
    // Nothing checks the length here: the points must fit into QVIVS_RULE_REGION_SIZE - 8 bytes,
    // at 4 bytes each.
    std::memcpy(region + 4, &count, 4);
    if (!points.empty()) std::memcpy(region + 8, points.data(), points.size() * 2);
    function.func_type = QVIVS_FUNC_TYPE_WATER_SEWAGE_DETECT;
    // Enable and threshold are written by byte offset, 8 and 12, into the function record. They
    // must follow if the layout of that record changes.
    std::memcpy(reinterpret_cast<uint8_t*>(&function) + 8, &enable, 4);
    std::memcpy(reinterpret_cast<uint8_t*>(&function) + 12, &threshold, 4);
    lines = line_points;
    // A line is four int16 values, x0, y0, x1, y1, so eight values count as two lines.
    detail.entry8_num = static_cast<int32_t>(lines.size() / 4);
    detail.entry8 = lines.data();
    function.detail = &detail;
    rule.rule_type = QVIVS_RULE_TYPE_ALERT_REGION;
    rule.base_info = region;
    rule.function_nr = 1;
    rule.function_info_ptr[0] = &function;
    list.rule = &rule;
    list.rule_num = 1;
  }
};

// This warning is logged when ReadParams runs with a model set; without a model it does not
// appear.
const char* const kConfigCopied =
    "ModelBASE::GetPlatformConfig api will be deprecated in future! Use "
    "SharedResource::GetPlatformConfig get platform!\n";

const std::vector<int16_t> kSquare = {100, 100, 900, 100, 900, 900, 100, 900};
// Both ends lie inside kSquare, so this pair forms the accepted rule that the other payloads vary.
const std::vector<int16_t> kInsideLine = {200, 500, 800, 500};

class AlgOpticalFlowTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    // The simulated platform is cleared first, so that the block count checked in TearDown belongs
    // to this test alone.
    platform_sim::reset();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
  }
  void TearDown() override {
    // The operator must go before the SDK is closed, since its memory handles would make
    // QVIVS_SDK_DeInit fail.
    alg.reset();
    QVIVS_SDK_PlatformDeinit();
    // Refused while a memory handle of the algorithm is left.
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
    EXPECT_EQ(platform_sim::live_blocks(), 0u);
  }
  void Make(const char* json) {
    alg = std::make_unique<AlgOPTICALFLOW>();
    // The model is set before ReadParams because that call copies the runner's configuration. The
    // warning this logs is dropped by TakeLines, so tests see just the lines they cause
    // themselves.
    alg->SetModel(model);
    rapidjson::Document params;
    params.Parse(json);
    ASSERT_EQ(alg->ReadParams(params), 0);
    TakeLines();
  }
  // Sends the line by itself, as kind 1033, in 1024ths of the picture: (300, 512) on 320 x 240
  // becomes pixel (93, 120).
  void SetLine(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    const int16_t line[4] = {x0, y0, x1, y1};
    ASSERT_EQ(alg->Control(1033, line), 0);
  }
  int32_t Forward(const std::vector<item_in_t>& batch) {
    // The batch is copied into a member because each result keeps a pointer to its item. The copy
    // has to be complete before the addresses are taken, and the next Forward replaces both
    // vectors, so results must be read before then.
    items = batch;
    results.assign(items.size(), item_alg_t());
    for (size_t i = 0; i < items.size(); ++i) results[i].item = &items[i];
    return alg->Forward(items, results);
  }
  // State and direction of result `k`.
  std::vector<int32_t> State(size_t k = 0) {
    // The first class record carries the state and the second the direction in degrees, or -1 when
    // there is none. A result without exactly two records fails the check and yields an empty
    // vector, so the indexing below stays in range.
    const item_oc_out_t& out = *results.at(k).oc_result;
    EXPECT_EQ(out.cls.size(), 2u);
    if (out.cls.size() != 2) return {};
    EXPECT_EQ(out.cls[0].bold_type, 0);
    EXPECT_EQ(out.cls[0].confidence, 1.0f);
    EXPECT_EQ(out.cls[1].confidence, 1.0f);
    return {out.cls[0].sub_type, out.cls[1].sub_type};
  }

  std::shared_ptr<engine_test::FakeModelRunner> model =
      std::make_shared<engine_test::FakeModelRunner>();
  std::unique_ptr<AlgOPTICALFLOW> alg;
  std::vector<item_in_t> items;
  std::vector<item_alg_t> results;
};

TEST_F(AlgOpticalFlowTest, ReadParamsMakesItsHandlesAndChecksTheKeyTypes) {
  Make("{}");
  int count = 0;
  // The first call, with no buffer, asks for the number of rows; the second fills a vector of that
  // size.
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  bool named = false;
  for (const auto& row : rows) named = named || std::string(row.name) == "oc_optical_flow";
  EXPECT_TRUE(named);

  struct Case {
    const char* json;
    int32_t result;
    std::vector<LogLine> lines;
    float thresh;
  };
  // A refused value leaves the threshold at its default of 10. The threshold must be written as a
  // floating number, so the integer 10 is refused, and 1e300 is refused because it exceeds the
  // range of a float. The other keys refuse 1.0, a string, a boolean and null.
  const Case cases[] = {
      {"{}", 0, {}, 10.0f},
      {R"({"opticalflow_thresh": 2.5, "cache_frame_set": 3})", 0, {}, 2.5f},
      {R"({"opticalflow_thresh": 10})",
       -2,
       {{"Error", "[ReadParams] Invalid opticalflow threshold!\n"}},
       10.0f},
      {R"({"opticalflow_thresh": 1e300})",
       -2,
       {{"Error", "[ReadParams] Invalid opticalflow threshold!\n"}},
       10.0f},
      {R"({"flag_line_set": 1.0})",
       -2,
       {{"Error", "[ReadParams] Invalid flag_line_set!\n"}},
       10.0f},
      {R"({"cache_frame_set": "2"})",
       -2,
       {{"Error", "[ReadParams] Invalid cache_frame_set!\n"}},
       10.0f},
      {R"({"internal_frame_set": true})",
       -2,
       {{"Error", "[ReadParams] Invalid internal_frame_set!\n"}},
       10.0f},
      {R"({"reset_frame_set": null})",
       -2,
       {{"Error", "[ReadParams] Invalid reset_frame_set!\n"}},
       10.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A new instance per case keeps an accepted 2.5 from showing up as the threshold of a later,
    // refused case.
    alg = std::make_unique<AlgOPTICALFLOW>();
    alg->SetModel(model);
    rapidjson::Document params;
    params.Parse(c.json);
    TakeLines();
    EXPECT_EQ(alg->ReadParams(params), c.result);
    // The runner's configuration is copied first.
    std::vector<LogLine> lines = {{"Warning", kConfigCopied}};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(TakeLines(), lines);
    EXPECT_EQ(alg->opticalflow_thresh(), c.thresh);
  }
}

// An interval below 1 acts as 1: every call tracks.
TEST_F(AlgOpticalFlowTest, InternalFrameSetBelowOneActsAsOne) {
  // No model is set here, so the interval warning is the single line expected, without the
  // configuration warning.
  alg = std::make_unique<AlgOPTICALFLOW>();
  rapidjson::Document params;
  params.Parse(R"({"internal_frame_set": 0})");
  TakeLines();
  ASSERT_EQ(alg->ReadParams(params), 0);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{
                {"Warning", "[ReadParams] internal_frame_set 0 is below 1, 1 is used\n"}}));
  EXPECT_EQ(alg->internal_frame_set(), 1);
  SetLine(300, 512, 700, 512);
  FlowPicture picture(320, 240);
  for (int call = 0; call < 3; ++call) {
    ASSERT_EQ(Forward({Item(picture.get(), Rect(40, 40, 279, 199))}), 0);
    // The count runs 1, 2, 1, because the third tracking step starts the cycle again. With an
    // interval of 2, call 1 would have left it at 1.
    EXPECT_EQ(alg->track_count(), call == 2 ? 1 : call + 1);
  }
}

TEST_F(AlgOpticalFlowTest, UpdateRuleTakesTheLineRegionAndThreshold) {
  Make("{}");
  RulePayload payload(kSquare, kInsideLine);
  EXPECT_EQ(alg->Control(16, &payload.list), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Info", "[Control] Control Start\n"},
                                               {"Info", "[Control] alert_region.point_num:4\n"},
                                               {"Info", "[Control] Control End\n"},
                                               {"Info", "[Control] 0\n"}}));
  EXPECT_EQ(alg->flag_rule(), 1);
  EXPECT_EQ(std::vector<int16_t>(alg->line(), alg->line() + 4), kInsideLine);
  // The rule region is kept as the bounding box of the polygon: smallest x and y, then largest x
  // and y.
  EXPECT_EQ(std::vector<int16_t>(alg->rule_roi(), alg->rule_roi() + 4),
            (std::vector<int16_t>{100, 100, 900, 900}));
  // A payload threshold of 0 leaves the configured value in place, while the 2.5 below replaces
  // it.
  EXPECT_EQ(alg->opticalflow_thresh(), 10.0f);

  RulePayload sharp(kSquare, kInsideLine, 2.5f);
  EXPECT_EQ(alg->Control(16, &sharp.list), 0);
  EXPECT_EQ(alg->opticalflow_thresh(), 2.5f);

  // Kind 1033 sets the line alone; any kind clears flag_rule.
  const int16_t line[4] = {10, 20, 30, 40};
  EXPECT_EQ(alg->Control(1033, line), 0);
  EXPECT_EQ(alg->flag_rule(), 0);
  EXPECT_EQ(std::vector<int16_t>(alg->line(), alg->line() + 4),
            (std::vector<int16_t>{10, 20, 30, 40}));
  // The rule is sent again so that flag_rule is 1 before the unknown kind 7 clears it. That kind
  // still returns 0 and keeps the line.
  EXPECT_EQ(alg->Control(16, &payload.list), 0);
  EXPECT_EQ(alg->Control(7, nullptr), 0);
  EXPECT_EQ(alg->flag_rule(), 0);
  EXPECT_EQ(std::vector<int16_t>(alg->line(), alg->line() + 4), kInsideLine);
}

TEST_F(AlgOpticalFlowTest, UnusableRulesAreRefusedOrPassedOver) {
  // A U shape: the notch (400..600, above 600) lies outside it.
  const std::vector<int16_t> u_shape = {100, 100, 900, 100, 900, 900, 600, 900,
                                        600, 600, 400, 600, 400, 900, 100, 900};
  struct Case {
    const char* name;
    std::vector<int16_t> points;
    std::vector<int16_t> lines;
    int32_t enable;
    int32_t result;
    std::vector<LogLine> tail;
  };
  // Acceptance depends on the two ends of the line alone. From (200, 800) to (500, 800) one end
  // falls in the notch and the rule is refused, but from (200, 800) to (700, 800) both ends lie in
  // the arms and it passes, although the middle crosses the notch.
  const Case cases[] = {
      {"two lines",
       kSquare,
       {200, 500, 800, 500, 200, 600, 800, 600},
       1,
       -2,
       {{"Error", "[Control] check line is not 1!\n"}}},
      {"no line", kSquare, {}, 1, -2, {{"Error", "[Control] check line is not 1!\n"}}},
      {"two points",
       {100, 100, 900, 900},
       kInsideLine,
       1,
       -2,
       {{"Info", "[Control] alert_region.point_num:2\n"},
        {"Error",
         "[Control] alert_region point num must be larger than 3 or equal to 3, now is 2\n"}}},
      {"line leaves",
       kSquare,
       {200, 500, 950, 500},
       1,
       -2,
       {{"Info", "[Control] alert_region.point_num:4\n"},
        {"Error", "[Control] the line not in the alert_region\n"}}},
      {"line end in the notch",
       u_shape,
       {200, 800, 500, 800},
       1,
       -2,
       {{"Info", "[Control] alert_region.point_num:8\n"},
        {"Error", "[Control] the line not in the alert_region\n"}}},
      {"line in the arms",
       u_shape,
       {200, 800, 700, 800},
       1,
       0,
       {{"Info", "[Control] alert_region.point_num:8\n"},
        {"Info", "[Control] Control End\n"},
        {"Info", "[Control] 0\n"}}},
      {"disabled",
       kSquare,
       kInsideLine,
       0,
       0,
       {{"Info", "[Control] ptr_funcfg enable is 0\n"},
        {"Info", "[Control] Control End\n"},
        {"Info", "[Control] 0\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make("{}");
    RulePayload payload(c.points, c.lines, 0.0f, c.enable);
    EXPECT_EQ(alg->Control(16, &payload.list), c.result);
    const std::vector<LogLine> lines = TakeLines();
    // Only the last lines are compared, as Control logs others before them. This check also keeps
    // the iterator below from moving in front of the first line.
    ASSERT_GE(lines.size(), c.tail.size());
    EXPECT_EQ(std::vector<LogLine>(lines.end() - static_cast<long>(c.tail.size()), lines.end()),
              c.tail);
    // The flag is set even when the rule is refused or disabled, so it says that a rule was
    // received, not that one is in force.
    EXPECT_EQ(alg->flag_rule(), 1);
  }
}

TEST_F(AlgOpticalFlowTest, RulesOfOtherKindsOrWithoutTheirRecordsAreSkipped) {
  Make("{}");
  RulePayload other_type(kSquare, kInsideLine);
  other_type.rule.rule_type = 2;
  RulePayload other_function(kSquare, kInsideLine);
  other_function.function.func_type = QVIVS_FUNC_TYPE_WATER_SEEPER_DETECT;
  RulePayload no_region(kSquare, kInsideLine);
  no_region.rule.base_info = nullptr;
  RulePayload no_detail(kSquare, kInsideLine);
  no_detail.function.detail = nullptr;
  RulePayload no_function(kSquare, kInsideLine);
  no_function.rule.function_nr = 0;
  struct Case {
    RulePayload* payload;
    const char* message;
  };
  // Each payload differs from an accepted one in a single field. A wrong rule type or function
  // type gives the first message, and a missing region, detail or function gives the second.
  const Case cases[] = {
      {&other_type, "[Control] Unsupported rule type or func type\n"},
      {&other_function, "[Control] Unsupported rule type or func type\n"},
      {&no_region, "[Control] Invalid rule\n"},
      {&no_detail, "[Control] Invalid rule\n"},
      {&no_function, "[Control] Invalid rule\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(alg->Control(16, &c.payload->list), 0);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Info", "[Control] Control Start\n"},
                                                 {"Info", c.message},
                                                 {"Info", "[Control] Control End\n"},
                                                 {"Info", "[Control] 0\n"}}));
    // One instance serves all the cases, and its line starts at zero; an accepted rule would have
    // left 200 here.
    EXPECT_EQ(alg->line()[0], 0);
  }
}

// The pictures below are filled from tables: the same bytes as the texture
// taken pixel by pixel, for shifts either way along both axes.
TEST_F(AlgOpticalFlowTest, TheTabledTextureEqualsThePerPixelOne) {
  // Negative and mixed shifts matter for the diagonal table, whose first entry is -dx - 2 dy: for
  // (3, -7) that is 11, for (5, 5) it is -15.
  const int shifts[][2] = {{0, 0}, {-5, 0}, {0, -5}, {5, 5}, {3, -7}};
  for (const auto& shift : shifts) {
    FlowPicture picture(40, 30);
    FillTexture(picture, 40, 30, shift[0], shift[1]);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        ASSERT_EQ(picture.LumaRow(y)[x], Texture(x, y, shift[0], shift[1]))
            << x << "," << y << " shifted " << shift[0] << "," << shift[1];
  }
}

// Pictures of 320 x 240, region (40, 40, 279, 199), line y = 120 from
// x = 93 to 218: the second tracker step sees the known shift.
TEST_F(AlgOpticalFlowTest, TheSecondStepGivesStateAndDirectionOfTheShift) {
  struct Case {
    int dx, dy;
    const char* params;
    std::vector<int32_t> state;
  };
  // Angles follow picture axes with y pointing down, so a move up by 5 reads 270 and a move by (5,
  // 5) reads 45. The last case moves by 5 as well, but the default threshold of 10 is above that
  // distance, so it counts as still: state 1 without a direction.
  const Case cases[] = {
      {-5, 0, R"({"opticalflow_thresh": 2.0})", {2, 180}},
      {0, -5, R"({"opticalflow_thresh": 2.0})", {2, 270}},
      {5, 5, R"({"opticalflow_thresh": 2.0})", {2, 45}},
      {0, 0, R"({"opticalflow_thresh": 2.0})", {1, -1}},
      {-5, 0, "{}", {1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy) + " " + c.params);
    Make(c.params);
    SetLine(300, 512, 700, 512);
    FlowPicture first(320, 240), second(320, 240);
    FillTexture(first, 320, 240, 0, 0);
    FillTexture(second, 320, 240, c.dx, c.dy);
    ASSERT_EQ(Forward({Item(first.get(), Rect(40, 40, 279, 199))}), 0);
    // The first call has nothing to compare with, so it reports state 0 and no direction.
    EXPECT_EQ(State(), (std::vector<int32_t>{0, -1}));
    EXPECT_EQ(alg->initial_points()[0], 93.0f);
    EXPECT_EQ(alg->initial_points()[1], 120.0f);
    EXPECT_EQ(alg->initial_points()[2], 98.0f);
    ASSERT_EQ(Forward({Item(second.get(), Rect(40, 40, 279, 199))}), 0);
    std::vector<int32_t> state = State();
    ASSERT_EQ(state.size(), 2u);
    EXPECT_EQ(state[0], c.state[0]);
    // The angle may be off by one degree, as the tracked shift is an estimate cut to a whole
    // number.
    EXPECT_NEAR(state[1], c.state[1], 1) << alg->mean_angle();
    // The distance is checked even where the state is 1, because the threshold affects the state
    // and not the measurement.
    if (c.dx != 0 || c.dy != 0) {
      EXPECT_NEAR(alg->mean_distance(), std::sqrt(c.dx * c.dx + c.dy * c.dy), 0.5);
    }
    const qvivs_image_rect_t& rect = results[0].oc_result->rect;
    // The region is reported in 1024ths with fractions dropped: 40 * 1024 / 320 = 128, 40 * 1024 /
    // 240 = 170.67 gives 170, and 279 * 1024 / 320 = 892.8 gives 892.
    EXPECT_EQ(std::vector<int>({rect.ul.x, rect.ul.y, rect.lr.x, rect.lr.y}),
              std::vector<int>({128, 170, 892, 849}));
  }
}

// With internal_frame_set 2 the tracker runs on calls 0, 2, 4; every call
// writes a result from the last statistics.
TEST_F(AlgOpticalFlowTest, InternalFrameSetTracksEveryOtherCall) {
  Make(R"({"internal_frame_set": 2})");
  SetLine(300, 512, 700, 512);
  FlowPicture picture(320, 240);
  FillTexture(picture, 320, 240, 0, 0);
  std::vector<int32_t> counts, states;
  for (int call = 0; call < 6; ++call) {
    ASSERT_EQ(Forward({Item(picture.get(), Rect(40, 40, 279, 199))}), 0);
    counts.push_back(alg->track_count());
    states.push_back(State()[0]);
  }
  // Placement, statistics, then the reset one step later.
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 1, 2, 2, 1, 1}));
  // Call 1 repeats the 0 of call 0 and call 3 the 1 of call 2. The reset at call 4 lowers the
  // count but leaves the last state standing.
  EXPECT_EQ(states, (std::vector<int32_t>{0, 0, 1, 1, 1, 1}));
}

// 1920 x 1080: region (480, 270, 1439, 809) maps to (320, 180, 959, 539);
// the line x = 187..1875, y = 540 maps to 124..1250, 360 and is clamped
// into the mapped region: 320..959.
TEST_F(AlgOpticalFlowTest, ALargePictureIsResizedAndTheLineMappedAndClamped) {
  Make("{}");
  SetLine(100, 512, 1000, 512);
  FlowPicture large(1920, 1080);
  ASSERT_EQ(Forward({Item(large.get(), Rect(480, 270, 1439, 809))}), 0);
  const float* points = alg->initial_points();
  // The 20 points start at the clamped end, 320, and advance by a whole step of 29, so the last is
  // at 320 + 19 * 29 = 871 and not at the far end, 959.
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(points[2 * k], 320.0f + 29.0f * k) << k;
    EXPECT_EQ(points[2 * k + 1], 360.0f) << k;
  }
  const qvivs_image_rect_t& rect = results[0].oc_result->rect;
  EXPECT_EQ(std::vector<int>({rect.ul.x, rect.ul.y, rect.lr.x, rect.lr.y}),
            std::vector<int>({256, 256, 767, 767}));
}

TEST_F(AlgOpticalFlowTest, ItemsWithoutRegionOrLineAreRefused) {
  FlowPicture picture(320, 240);
  struct Case {
    const char* name;
    const char* params;
    qvivs_image_rect_t region;
    std::vector<item_point_f_t> polygon;
    int32_t result;
    const char* message;
  };
  // With flag_line_set 0 the line comes from the item's own polygon, as its fifth and sixth points
  // in pixels. Five points are therefore too few, and fractions are dropped: 93.7 becomes 93.
  const std::vector<item_point_f_t> twelve = {{0, 0}, {0, 0},          {0, 0},
                                              {0, 0}, {93.7f, 120.2f}, {218.9f, 120.9f}};
  const Case cases[] = {
      {"no region", "{}", Rect(0, 0, 0, 0), {}, -2, "[Forward] Please set ROI\n"},
      {"no line", "{}", Rect(40, 40, 279, 199), {}, -2, "[Forward] Please set line\n"},
      {"short point list", R"({"flag_line_set": 0})", Rect(40, 40, 279, 199),
       std::vector<item_point_f_t>(twelve.begin(), twelve.begin() + 5), -2,
       "[Forward] Please set line\n"},
      {"twelve values", R"({"flag_line_set": 0})", Rect(40, 40, 279, 199), twelve, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.params);
    item_in_t item = Item(picture.get(), c.region);
    item.polygon = c.polygon;
    // The item is sent twice to show that a refusal also leaves the second result without classes,
    // while an accepted batch fills both.
    EXPECT_EQ(Forward({item, item}), c.result);
    const std::vector<LogLine> lines = TakeLines();
    if (c.message != nullptr) {
      EXPECT_EQ(lines.back(), (LogLine{"Error", c.message}));
      EXPECT_TRUE(results[1].oc_result->cls.empty());
    } else {
      EXPECT_EQ(std::vector<int16_t>(alg->line(), alg->line() + 4),
                (std::vector<int16_t>{93, 120, 218, 120}));
      EXPECT_EQ(results[1].oc_result->cls.size(), 2u);
    }
  }
}

// A vertical line drawn upwards has no x extent: the points step along y.
TEST_F(AlgOpticalFlowTest, ALineWithoutExtentOnTheChosenAxisStepsAlongTheOther) {
  Make("{}");
  SetLine(512, 896, 512, 128);  // x = 160, y = 210 .. 30 on 320 x 240
  FlowPicture picture(320, 240);
  ASSERT_EQ(Forward({Item(picture.get(), Rect(40, 20, 279, 229))}), 0);
  const float* points = alg->initial_points();
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(points[2 * k], 160.0f) << k;
    // Points start at the first end given, y = 210, so a line drawn upwards has a negative step of
    // 8.
    EXPECT_EQ(points[2 * k + 1], 210.0f - 8.0f * k) << k;
  }
}

// Seeded payloads of kinds 16 and 1033 and pictures of unaligned sizes:
// every call ends with 0 or -2 and nothing is touched outside the records.
TEST_F(AlgOpticalFlowTest, SeededPayloadsAndOddSizesAreHandled) {
  // The values drawn also depend on the standard library's distribution and on the order in which
  // the compiler evaluates arguments, so a failing round repeats only with the same toolchain.
  const uint32_t seed = 143u;
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  // One instance runs through all the rounds, so its tracking state meets pictures whose size
  // changes between calls.
  Make(R"({"cache_frame_set": 0, "opticalflow_thresh": 1.0})");
  const int sizes[][2] = {{34, 18}, {322, 242}, {1282, 722}, {2, 2}};
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    // At most 30 points need 8 + 30 * 4 = 128 bytes of the region; a higher limit must still fit
    // its size.
    std::vector<int16_t> points(static_cast<size_t>(2 * pick(0, 30)));
    for (int16_t& p : points) p = static_cast<int16_t>(pick(-50, 1100));
    std::vector<int16_t> lines(static_cast<size_t>(4 * pick(0, 2)));
    for (int16_t& p : lines) p = static_cast<int16_t>(pick(-50, 1100));
    RulePayload payload(points, lines, static_cast<float>(pick(0, 4)), pick(0, 1));
    // Some rounds overwrite the counts or the list pointer after the payload is built, so that
    // negative, zero and mismatched values reach Control.
    if (pick(0, 4) == 0) payload.detail.entry8_num = pick(-3, 3);
    if (pick(0, 4) == 0) payload.rule.function_nr = pick(-1, 41);
    if (pick(0, 6) == 0) payload.list.rule_num = pick(-2, 0);
    if (pick(0, 6) == 0) payload.list.rule = nullptr;
    const int16_t line[4] = {
        static_cast<int16_t>(pick(-5, 1030)), static_cast<int16_t>(pick(-5, 1030)),
        static_cast<int16_t>(pick(-5, 1030)), static_cast<int16_t>(pick(-5, 1030))};
    const int32_t kind = pick(0, 2) == 0 ? 1033 : 16;
    const int32_t control =
        alg->Control(kind, kind == 16 ? static_cast<const void*>(&payload.list) : line);
    EXPECT_TRUE(control == 0 || control == -2) << control;
    if (pick(0, 9) == 0) {
      EXPECT_EQ(alg->Control(kind, nullptr), 0);
    }
    const int* size = sizes[pick(0, 3)];
    FlowPicture picture(size[0], size[1]);
    FillTexture(picture, size[0], size[1], round % 3);
    // The second corner is drawn from the first upwards, which keeps the range valid for pick. The
    // rectangle is never inverted, but it may reach up to 5 pixels beyond the picture.
    const int l = pick(-5, size[0]), t = pick(-5, size[1]);
    const int32_t result =
        Forward({Item(picture.get(), Rect(l, t, pick(l, size[0] + 5), pick(t, size[1] + 5)))});
    EXPECT_TRUE(result == 0 || result == -2) << result;
    TakeLines();
  }
}

}  // namespace alg_optical_flow_test
