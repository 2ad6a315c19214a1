// The parcel fence: configuration, rule updates, the per-frame fill share
// and level, and the result record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "records/qvivs_rule_cfg.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "subfunc_fixture.h"
#include "subfunc_logistic/qvocr_logistic_utils.h"
#include "subfunc_logistic/subfunc_logistic_fence.h"
#include "subfunc_registry.h"

namespace logistic_test {
namespace {

using logistic_fence::SubfuncLogisticFence;

constexpr const char* kFenceEnv = "SubfuncLogisticFence";

struct FenceRegionSpec {
  std::vector<std::array<int, 2>> points;  // 1024 grid
  int32_t direction;
};

// A one-rule list with a parcel function of the given regions.
class FenceRuleBuilder {
 public:
  explicit FenceRuleBuilder(const std::vector<FenceRegionSpec>& specs, int32_t rule_num = 1) {
    regions_.resize(specs.size() + 1);
    for (size_t i = 0; i < specs.size(); ++i) {
      qvivs_parcel_region_t& region = regions_[i];
      region.direction = specs[i].direction;
      for (const auto& p : specs[i].points) {
        region.polygon.points[region.polygon.point_num].x = static_cast<int16_t>(p[0]);
        region.polygon.points[region.polygon.point_num].y = static_cast<int16_t>(p[1]);
        ++region.polygon.point_num;
      }
    }
    func_.func_type = QVIVS_FUNC_TYPE_LOGISTICAL_PARCEL;
    func_.enable = 1;
    func_.region_num = static_cast<int32_t>(specs.size());
    func_.regions = regions_.data();
    rules_[0].header[1] = 77;  // rule id
    rules_[0].rule_type = QVIVS_RULE_TYPE_ALERT_REGION;
    rules_[0].function_nr = 1;
    rules_[0].subfunc.function_info_ptr[0] = &func_;
    rules_[0].subfunc.camera_id = 5;
    list_.rule = rules_;
    list_.rule_num = rule_num;
  }
  TbaRuleList* list() { return &list_; }
  qvivs_rule_func_parcel_t& func() { return func_; }
  TbaRule& rule() { return rules_[0]; }

 private:
  std::vector<qvivs_parcel_region_t> regions_;
  qvivs_rule_func_parcel_t func_{};
  TbaRule rules_[2] = {};
  TbaRuleList list_{};
};

const std::vector<std::array<int, 2>> kWholeGrid = {{0, 0}, {1024, 0}, {1024, 1024}, {0, 1024}};
const std::vector<std::array<int, 2>> kLeftHalf = {{0, 0}, {512, 0}, {512, 1024}, {0, 1024}};
const std::vector<std::array<int, 2>> kRightHalf = {{512, 0}, {1024, 0}, {1024, 1024}, {512, 1024}};

// The cells whose mark, read by the mask's description, is not 255 where
// `set(x, y)` holds and 0 elsewhere.
template <typename Set>
int64_t WrongMarks(const qvpipe_fence_mask_desc_t& desc, Set set) {
  const uint8_t* marks = qvpipe_fence_mask_data(&desc);
  int64_t wrong = 0;
  for (int32_t y = 0; y < desc.height; ++y) {
    for (int32_t x = 0; x < desc.width; ++x) {
      const uint8_t expect = set(x, y) ? 255 : 0;
      wrong += marks[static_cast<size_t>(y) * static_cast<size_t>(desc.stride) + x] != expect;
    }
  }
  return wrong;
}

// A fence made at log level 6 with the module log captured, one output
// record and a 512 x 512 segmentation mask.
class LogisticFenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv(kFenceEnv, "6", 1);
    testing::internal::CaptureStdout();
    fence_ = std::make_unique<SubfuncLogisticFence>();
    construct_out_ = testing::internal::GetCapturedStdout();
    unsetenv(kFenceEnv);
    record_ = static_cast<qvpipe_output_func_ocr_t*>(fence_->AllocOutputMem());
    labels_.assign(512 * 512, 0);
    seg_.width = 512;
    seg_.height = 512;
    seg_.stride = 512;
    seg_.bits = 8;
    seg_.data = labels_.data();
    os_.mask = &seg_;
  }
  void TearDown() override {
    fence_->ReleaseOutputMem(record_);
    fence_.reset();
  }
  int Frame() { return FrameInto(record_); }
  int FrameInto(qvpipe_output_func_ocr_t* record) {
    qvpipe::OperatorDataMap input;
    qvpipe::OperatorDataMap output;
    input["seg.os_out"] = std::shared_ptr<void>(&os_, [](void*) {});
    output["fence.func_out"] = std::shared_ptr<void>(record, [](void*) {});
    return fence_->Process(input, output);
  }
  int SetRule(FenceRuleBuilder& rule) {
    testing::internal::CaptureStdout();
    const int result = fence_->Control(16, rule.list());
    rule_out_ = testing::internal::GetCapturedStdout();
    return result;
  }
  const qvpipe_fence_result_t& Result() const {
    auto* attr = static_cast<qvpipe_attr_custom_t*>(record_->objects[0].attr_array[0]);
    return *static_cast<const qvpipe_fence_result_t*>(attr->payload);
  }
  std::vector<qv_test::ModuleLogLine> Lines() const {
    return qv_test::ParseModuleLogLines(log_.Lines());
  }
  bool HasLine(const std::string& level, const std::string& message) const {
    for (const auto& line : Lines())
      if (line.module == "OCR_FUNC" && line.level == level && line.message == message) return true;
    return false;
  }
  std::string Prefixed(const char* function, const std::string& text) const {
    char head[64];
    std::snprintf(head, sizeof(head), "[%p] [%s]", static_cast<const void*>(fence_.get()),
                  function);
    return head + text;
  }

  qv_test::ModuleLogLevelGuard ocr_guard_{"OCR_FUNC"};
  qv_test::ModuleLogLevelGuard utils_guard_{QVOCR_LOGISTIC_UTILS_LOG_MODULE};
  qv_test::ModuleLogCapture log_;
  std::unique_ptr<SubfuncLogisticFence> fence_;
  std::string construct_out_;
  std::string rule_out_;
  qvpipe_output_func_ocr_t* record_ = nullptr;
  std::vector<uint8_t> labels_;
  qvpipe_seg_mask_t seg_{};
  qvpipe_output_os_t os_{};
};

TEST_F(LogisticFenceTest, ConstructionAndConfiguration) {
  EXPECT_EQ(construct_out_.rfind("SubfuncLogisticFence:V0.0.2\n", 0), 0u) << construct_out_;
  EXPECT_EQ(fence_->log_level(), 6);
  EXPECT_EQ(fence_->ReadConfig("{}"), 0);
  EXPECT_EQ(fence_->mask_w(), 512);
  EXPECT_EQ(fence_->mask_h(), 512);
  EXPECT_EQ(fence_->ReadConfig(R"({"alg_params": {"mask_w": 256, "mask_h": 128}})"), 0);
  EXPECT_EQ(fence_->mask_w(), 256);
  EXPECT_EQ(fence_->mask_h(), 128);
  EXPECT_TRUE(HasLine("Debug", "fence_param region_h 128 region_w 256\n"));
  EXPECT_EQ(fence_->ReadConfig("{not json"), -12003);
  EXPECT_TRUE(HasLine("Error", " parse json {not json error\n"));
  // Sizes the 512 x 512 region mask cannot hold, sides past a 16-bit mask
  // point and sides of another type: the pair falls back to 512 x 512 with
  // one line, whichever side was wrong.
  for (const char* bad : {R"({"alg_params": {"mask_w": 0}})", R"({"alg_params": {"mask_h": -3}})",
                          R"({"alg_params": {"mask_w": 1024, "mask_h": 512}})",
                          R"({"alg_params": {"mask_w": 131072, "mask_h": 2}})",
                          R"({"alg_params": {"mask_w": 32768, "mask_h": 8}})",
                          R"({"alg_params": {"mask_w": 1, "mask_h": 32768}})",
                          R"({"alg_params": {"mask_w": 256, "mask_h": "256"}})",
                          R"({"alg_params": {"mask_w": "64", "mask_h": 64}})",
                          R"({"alg_params": {"mask_w": 256.0, "mask_h": 256}})",
                          R"({"alg_params": {"mask_w": 128, "mask_h": true}})",
                          R"({"alg_params": {"mask_h": [256]}})",
                          R"({"alg_params": {"mask_w": 4294967552, "mask_h": 256}})"}) {
    ASSERT_EQ(fence_->ReadConfig(R"({"alg_params": {"mask_w": 64, "mask_h": 64}})"), 0);
    log_.Clear();
    EXPECT_EQ(fence_->ReadConfig(bad), -2) << bad;
    EXPECT_EQ(fence_->mask_w(), 512) << bad;
    EXPECT_EQ(fence_->mask_h(), 512) << bad;
    std::vector<std::string> errors;
    for (const auto& line : Lines())
      if (line.level == "Error") errors.push_back(line.message);
    EXPECT_EQ(errors, std::vector<std::string>{"[ReadConfig] mask_w and mask_h must be integers "
                                               "from 1 to 32767, at most 262144 cells, using 512 "
                                               "x 512\n"})
        << bad;
  }
}

TEST_F(LogisticFenceTest, OutputRecordLayout) {
  ASSERT_NE(record_, nullptr);
  EXPECT_EQ(record_->service_type, 20);
  EXPECT_EQ(record_->obj_num, 0);
  for (int i = 0; i < SubfuncLogisticFence::kMaxObjects; ++i) {
    const qvpipe_func_ocr_object_t& object = record_->objects[i];
    ASSERT_EQ(object.coarse_type, 42);
    ASSERT_EQ(object.attr_num, 1);
    auto* attr = static_cast<qvpipe_attr_custom_t*>(object.attr_array[0]);
    ASSERT_EQ(attr->struct_type, 6u);
    ASSERT_EQ(attr->label, 98);
    ASSERT_NE(attr->payload, nullptr);
  }
}

TEST_F(LogisticFenceTest, QuarterAndFullCoverage) {
  ASSERT_EQ(fence_->ReadConfig("{}"), 0);
  FenceRuleBuilder rule({{kWholeGrid, 3}});
  ASSERT_EQ(SetRule(rule), 0);
  ASSERT_EQ(fence_->region_num(), 1);
  ASSERT_EQ(fence_->region_area(0), 512 * 512);
  std::fill(labels_.begin(), labels_.begin() + 512 * 128, 1);
  ASSERT_EQ(Frame(), 0);
  EXPECT_FLOAT_EQ(fence_->region_percent(0), 0.25f);
  EXPECT_FLOAT_EQ(fence_->fence_percent(), 0.25f);
  EXPECT_EQ(fence_->level(), 2);
  const qvpipe_fence_result_t& result = Result();
  const auto* words = reinterpret_cast<const int32_t*>(&result);
  EXPECT_EQ(words[0], 128);
  EXPECT_EQ(words[1], 9);
  EXPECT_EQ(words[4], 2);
  float percent;
  std::memcpy(&percent, &words[5], sizeof(percent));
  EXPECT_FLOAT_EQ(percent, 0.25f);
  EXPECT_EQ(words[6], 77);
  EXPECT_EQ(words[7], 5);
  EXPECT_EQ(record_->obj_num, 1);
  const qvpipe_fence_mask_desc_t* desc = result.mask;
  ASSERT_NE(desc, nullptr);
  const auto* dw = reinterpret_cast<const int32_t*>(desc);
  EXPECT_EQ(dw[3], 512);
  EXPECT_EQ(dw[4], 512);
  EXPECT_EQ(dw[5], 512);
  EXPECT_EQ(dw[6], 1);
  EXPECT_EQ(dw[23], 262144);
  const uint8_t* marked = qvpipe_fence_mask_data(desc);
  ASSERT_NE(marked, nullptr);
  EXPECT_EQ(marked[0], 255);
  EXPECT_EQ(marked[512 * 128 - 1], 255);
  EXPECT_EQ(marked[512 * 128], 0);
  EXPECT_TRUE(HasLine("Debug", Prefixed("Process", "  region_percent 0.250000\n\n")));
  std::fill(labels_.begin(), labels_.end(), 7);
  ASSERT_EQ(Frame(), 0);
  EXPECT_FLOAT_EQ(fence_->fence_percent(), 1.0f);
  EXPECT_EQ(fence_->level(), 0);
  EXPECT_EQ(Result().level, 0);
}

TEST_F(LogisticFenceTest, LevelBands) {
  ASSERT_EQ(fence_->ReadConfig("{}"), 0);
  FenceRuleBuilder rule({{kWholeGrid, 1}});
  ASSERT_EQ(SetRule(rule), 0);
  struct Band {
    int rows;  // of 512 rows set
    int level;
  };
  const Band bands[] = {{0, 1},   {51, 1},  {52, 2},  {255, 2}, {256, 3},
                        {409, 3}, {410, 4}, {511, 4}, {512, 0}};
  for (const auto& band : bands) {
    std::fill(labels_.begin(), labels_.end(), 0);
    std::fill(labels_.begin(), labels_.begin() + 512 * band.rows, 1);
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(fence_->level(), band.level) << band.rows;
  }
}

// Each region's area is what its direction holds in the finished mask, so
// two regions of one direction each count the other's pixels.
TEST_F(LogisticFenceTest, RegionsOfOneDirectionSharePixels) {
  ASSERT_EQ(fence_->ReadConfig("{}"), 0);
  FenceRuleBuilder rule({{kLeftHalf, 2}, {kRightHalf, 2}});
  ASSERT_EQ(SetRule(rule), 0);
  EXPECT_EQ(fence_->region_area(0), 512 * 512);
  EXPECT_EQ(fence_->region_area(1), 512 * 512);
  EXPECT_TRUE(
      HasLine("Info", Prefixed("SetRuleRegion", "region_dir 2 area 262144 weight 0.500000\n\n")));
  EXPECT_EQ(rule_out_,
            "rule camera_id:5\ntype: 65591\nenable: 1\n"
            "rule region_w region_h 512 512 region_num 2\n"
            "  direction(0invaile 1up 2down 3left 4right 5fornt 6behind): 2\n"
            "    (0, 0)\n    (512, 0)\n    (512, 1024)\n    (0, 1024)\n"
            "  direction(0invaile 1up 2down 3left 4right 5fornt 6behind): 2\n"
            "    (512, 0)\n    (1024, 0)\n    (1024, 1024)\n    (512, 1024)\n");
}

// Overlapping regions: each region's area is what it holds after the later
// ones painted over it, as the frame counts it, so a fully covered fence
// reads 100 % (regions 0..600 and 400..1024 of the grid: the first keeps
// columns 0..199 of 512, the second 200..511).
TEST_F(LogisticFenceTest, OverlappingRegionsReadWhatTheFinishedMaskHolds) {
  ASSERT_EQ(fence_->ReadConfig("{}"), 0);
  FenceRuleBuilder rule({{{{0, 0}, {600, 0}, {600, 1024}, {0, 1024}}, 1},
                         {{{400, 0}, {1024, 0}, {1024, 1024}, {400, 1024}}, 2}});
  ASSERT_EQ(SetRule(rule), 0);
  EXPECT_EQ(fence_->region_area(0), 200 * 512);
  EXPECT_EQ(fence_->region_area(1), 312 * 512);
  std::fill(labels_.begin(), labels_.end(), 1);
  ASSERT_EQ(Frame(), 0);
  EXPECT_FLOAT_EQ(fence_->region_percent(0), 1.0f);
  EXPECT_FLOAT_EQ(fence_->region_percent(1), 1.0f);
  EXPECT_FLOAT_EQ(Result().fence_percent, 1.0f);
  EXPECT_EQ(Result().level, 0);
  // Foreground on the first region's painted columns (0..299): its own 200
  // columns full, 100 of the second's 312.
  std::fill(labels_.begin(), labels_.end(), 0);
  for (int y = 0; y < 512; ++y) std::fill_n(labels_.begin() + y * 512, 300, 1);
  ASSERT_EQ(Frame(), 0);
  EXPECT_FLOAT_EQ(fence_->region_percent(0), 1.0f);
  EXPECT_FLOAT_EQ(fence_->region_percent(1), 100.0f / 312.0f);
  EXPECT_NEAR(Result().fence_percent, 300.0f / 512.0f, 1e-6f);
  EXPECT_EQ(Result().level, 3);
}

// Regions of one direction beside a third of another: the mask cannot tell
// the two apart, so they split their direction's share and the fence reads
// what is covered (grid 0..128 and 128..256 direction 1, 256..1024
// direction 2; foreground on the first quarter of the mask).
TEST_F(LogisticFenceTest, RegionsSharingADirectionSplitItsShare) {
  ASSERT_EQ(fence_->ReadConfig("{}"), 0);
  FenceRuleBuilder rule({{{{0, 0}, {128, 0}, {128, 1024}, {0, 1024}}, 1},
                         {{{128, 0}, {256, 0}, {256, 1024}, {128, 1024}}, 1},
                         {{{256, 0}, {1024, 0}, {1024, 1024}, {256, 1024}}, 2}});
  ASSERT_EQ(SetRule(rule), 0);
  EXPECT_EQ(fence_->region_area(0), 128 * 512);
  EXPECT_EQ(fence_->region_area(1), 128 * 512);
  EXPECT_EQ(fence_->region_area(2), 384 * 512);
  std::fill(labels_.begin(), labels_.end(), 0);
  for (int y = 0; y < 512; ++y) std::fill_n(labels_.begin() + y * 512, 128, 1);
  ASSERT_EQ(Frame(), 0);
  EXPECT_NEAR(Result().fence_percent, 0.25f, 1e-6f);
  std::fill(labels_.begin(), labels_.end(), 1);
  ASSERT_EQ(Frame(), 0);
  EXPECT_FLOAT_EQ(Result().fence_percent, 1.0f);
  EXPECT_EQ(Result().level, 0);
}

// Every refused update answers -2, logs its reason at the reason's own level
// and "setRuleRegion error", and leaves the rule in force: its regions,
// areas, id and mask.
TEST_F(LogisticFenceTest, RejectedUpdatesKeepTheRuleInForce) {
  ASSERT_EQ(fence_->ReadConfig("{}"), 0);
  FenceRuleBuilder good({{kLeftHalf, 3}});
  ASSERT_EQ(SetRule(good), 0);
  FenceRuleBuilder two({{kLeftHalf, 1}}, 2);
  FenceRuleBuilder other({{kLeftHalf, 1}});
  other.func().func_type = 0x10036;
  FenceRuleBuilder no_function({{kLeftHalf, 1}});
  no_function.rule().subfunc.function_info_ptr[0] = nullptr;
  FenceRuleBuilder no_regions({{kLeftHalf, 1}});
  no_regions.func().regions = nullptr;
  FenceRuleBuilder empty({{{{100, 100}, {100, 100}, {100, 100}}, 4}});
  FenceRuleBuilder seven(std::vector<FenceRegionSpec>(7, FenceRegionSpec{kLeftHalf, 1}));
  // The mask holds a region's direction: 0 is its background and "invalid",
  // 256 and 259 would paint as 0 and 3.
  FenceRuleBuilder direction_0({{kLeftHalf, 0}});
  FenceRuleBuilder direction_7({{kRightHalf, 1}, {kLeftHalf, 7}});
  FenceRuleBuilder direction_256({{kLeftHalf, 256}});
  FenceRuleBuilder direction_259({{kRightHalf, 2}, {kLeftHalf, 259}});
  FenceRuleBuilder direction_negative({{kLeftHalf, -1}});
  struct Case {
    const char* name;
    void* param;
    const char* level;  // of the reason's line
    std::string reason;
  };
  const Case cases[] = {
      {"null parameter", nullptr, "Info", Prefixed("SetRuleRegion", "prm is Null!\n\n")},
      {"two rules", two.list(), "Info",
       Prefixed("SetRuleRegion", "prm->num 2 errot only support 1\n\n")},
      {"another function kind", other.list(), "Error",
       Prefixed("SetRuleRegion",
                "funcfg->type 65590 not QVIVS_IAA_FUNC_TYPE_LOGISTICAL_PARCEL\n\n")},
      {"no function", no_function.list(), "Error",
       Prefixed("SetRuleRegion", "prm->rule[0].function_info_ptr[0] is Null\n\n")},
      {"no region array", no_regions.list(), "Info",
       Prefixed("SetRuleRegion", "region num is 1 error,only support 6\n\n")},
      {"no area", empty.list(), "Error", "fence_rule.region_area_sum is 0 error\n"},
      {"seven regions", seven.list(), "Info",
       Prefixed("SetRuleRegion", "region num is 7 error,only support 6\n\n")},
      {"direction 0", direction_0.list(), "Error",
       Prefixed("SetRuleRegion", "region 0 direction 0 outside 1..6\n\n")},
      {"direction 7", direction_7.list(), "Error",
       Prefixed("SetRuleRegion", "region 1 direction 7 outside 1..6\n\n")},
      {"direction 256", direction_256.list(), "Error",
       Prefixed("SetRuleRegion", "region 0 direction 256 outside 1..6\n\n")},
      {"direction 259", direction_259.list(), "Error",
       Prefixed("SetRuleRegion", "region 1 direction 259 outside 1..6\n\n")},
      {"direction -1", direction_negative.list(), "Error",
       Prefixed("SetRuleRegion", "region 0 direction -1 outside 1..6\n\n")},
  };
  std::fill(labels_.begin(), labels_.end(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(fence_->Control(SubfuncLogisticFence::kSetRuleCmd, c.param), -2);
    testing::internal::GetCapturedStdout();
    std::vector<std::string> errors;
    for (const auto& line : Lines())
      if (line.level == "Error") errors.push_back(line.message);
    std::vector<std::string> expected{Prefixed("Control", "setRuleRegion error\n\n")};
    if (std::string(c.level) == "Error") expected.insert(expected.begin(), c.reason);
    EXPECT_EQ(errors, expected);
    EXPECT_TRUE(HasLine(c.level, c.reason));
    EXPECT_EQ(fence_->region_num(), 1);
    EXPECT_EQ(fence_->region_area(0), 256 * 512);
    EXPECT_EQ(fence_->rule_id(), 77);
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(Result().level, 0);
    EXPECT_FLOAT_EQ(Result().fence_percent, 1.0f);
    EXPECT_EQ(Result().rule_id, 77);
    EXPECT_EQ(WrongMarks(*Result().mask, [](int32_t x, int32_t) { return x < 256; }), 0);
  }
}

TEST_F(LogisticFenceTest, FrameInputChecks) {
  ASSERT_EQ(fence_->ReadConfig("{}"), 0);
  qvpipe::OperatorDataMap input;
  qvpipe::OperatorDataMap output;
  input["seg.os_out"] = std::shared_ptr<void>(&os_, [](void*) {});
  input["src.frame"] = std::shared_ptr<void>(&os_, [](void*) {});
  output["fence.func_out"] = std::shared_ptr<void>(record_, [](void*) {});
  EXPECT_EQ(fence_->Process(input, output), -2);
  EXPECT_TRUE(HasLine("Error", "input_type_name: frame not supported\n"));
  // No output record.
  input.erase("src.frame");
  qvpipe::OperatorDataMap no_output;
  EXPECT_EQ(fence_->Process(input, no_output), -2);
  // Without regions a frame without a mask still reports.
  qvpipe::OperatorDataMap no_input;
  EXPECT_EQ(fence_->Process(no_input, output), 0);
  EXPECT_EQ(Result().level, 1);
  // With regions the mask must be there and match the configured size.
  FenceRuleBuilder rule({{kWholeGrid, 3}});
  ASSERT_EQ(SetRule(rule), 0);
  log_.Clear();
  EXPECT_EQ(fence_->Process(no_input, output), -2);
  EXPECT_FALSE(log_.Lines().empty());
  struct MaskCase {
    int32_t width, height, stride;
  };
  for (const MaskCase& c :
       {MaskCase{256, 512, 512}, MaskCase{512, 256, 512}, MaskCase{512, 512, 500}}) {
    seg_.width = c.width;
    seg_.height = c.height;
    seg_.stride = c.stride;
    EXPECT_EQ(Frame(), -2) << c.width << "x" << c.height << " " << c.stride;
  }
  // A wider stride is read row by row.
  std::vector<uint8_t> wide(600 * 512, 0);
  for (int y = 0; y < 512; ++y) wide[static_cast<size_t>(y) * 600] = 1;
  seg_.width = 512;
  seg_.height = 512;
  seg_.stride = 600;
  seg_.data = wide.data();
  ASSERT_EQ(Frame(), 0);
  EXPECT_FLOAT_EQ(fence_->fence_percent(), 1.0f / 512.0f);
}

// Rule points lie in the 0..1024 grid: a region with a point outside (the
// scaling of x = 32767 overflowed 32 bits on a 131072-wide mask) refuses
// the whole rule and leaves the one in force; points on the grid's edges
// are taken.
TEST_F(LogisticFenceTest, RulePointsOutsideTheGridAreRefused) {
  EXPECT_EQ(fence_->ReadConfig(R"({"alg_params": {"mask_w": 131072, "mask_h": 2}})"), -2);
  ASSERT_EQ(fence_->mask_w(), 512);
  FenceRuleBuilder good({{kWholeGrid, 3}});
  struct Case {
    std::vector<std::array<int, 2>> points;
    int region;  // the region holding them, after one good region or first
  };
  const Case cases[] = {
      {{{0, 0}, {32767, 0}, {32767, 1024}, {0, 1024}}, 0},
      {{{0, 0}, {1025, 0}, {1025, 1024}, {0, 1024}}, 0},
      {{{-1, 0}, {512, 0}, {512, 1024}, {-1, 1024}}, 1},
      {{{0, 0}, {512, 0}, {512, 1025}}, 1},
      {{{0, -32768}, {512, 0}, {512, 1024}}, 0},
  };
  ASSERT_EQ(SetRule(good), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points[1][0]);
    std::vector<FenceRegionSpec> specs;
    if (c.region == 1) specs.push_back({kLeftHalf, 1});
    specs.push_back({c.points, 2});
    FenceRuleBuilder bad(specs);
    log_.Clear();
    EXPECT_EQ(SetRule(bad), -2);
    EXPECT_TRUE(
        HasLine("Error", Prefixed("SetRuleRegion", "region " + std::to_string(c.region) +
                                                       " has a point outside 0..1024\n\n")));
    EXPECT_TRUE(HasLine("Error", Prefixed("Control", "setRuleRegion error\n\n")));
    EXPECT_EQ(fence_->region_num(), 1);
    std::fill(labels_.begin(), labels_.end(), 1);
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(Result().level, 0);
    EXPECT_FLOAT_EQ(Result().fence_percent, 1.0f);
  }
  // The grid's corners themselves are inside (the whole grid, painted
  // last, leaves the left half nothing).
  FenceRuleBuilder edges({{kLeftHalf, 1}, {kWholeGrid, 2}});
  ASSERT_EQ(SetRule(edges), 0);
  EXPECT_EQ(fence_->region_num(), 2);
  EXPECT_EQ(fence_->region_area(0), 0);
  EXPECT_EQ(fence_->region_area(1), 512 * 512);
}

// A configuration of another mask size drops the rule painted for the old
// one (a frame would read the smaller region mask past its end); the same
// size keeps it.
TEST_F(LogisticFenceTest, AnotherMaskSizeDropsTheRule) {
  ASSERT_EQ(fence_->ReadConfig(R"({"alg_params": {"mask_w": 256, "mask_h": 200}})"), 0);
  FenceRuleBuilder rule({{kWholeGrid, 3}});
  ASSERT_EQ(SetRule(rule), 0);
  ASSERT_EQ(fence_->ReadConfig(R"({"alg_params": {"mask_w": 256, "mask_h": 200}})"), 0);
  EXPECT_EQ(fence_->region_num(), 1);
  ASSERT_EQ(fence_->ReadConfig("{}"), 0);
  EXPECT_EQ(fence_->region_num(), 0);
  std::fill(labels_.begin(), labels_.end(), 1);
  ASSERT_EQ(Frame(), 0);
  EXPECT_EQ(Result().level, 1);
  EXPECT_EQ(Result().mask->width, 512);
}

// Masks of other sizes than 512 x 512 (non-square, odd, small, the widest
// side a 16-bit mask point holds): a rule over the whole grid paints every
// cell, and the result's mask description says mask_w x mask_h with stride
// mask_w, so the marks read by it are the frame's foreground, cell by cell,
// and nothing lies past them.
TEST_F(LogisticFenceTest, MaskIsReadByItsDescription) {
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{256, 256}, {301, 199}, {512, 512}, {1, 1},
                        {3, 2},     {2, 3},     {32767, 8}, {8, 32767}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
    const std::string config = R"({"alg_params": {"mask_w": )" + std::to_string(size.w) +
                               R"(, "mask_h": )" + std::to_string(size.h) + "}}";
    ASSERT_EQ(fence_->ReadConfig(config), 0);
    FenceRuleBuilder rule({{kWholeGrid, 3}});
    ASSERT_EQ(SetRule(rule), 0);
    const int64_t cells = int64_t{size.w} * size.h;
    ASSERT_EQ(fence_->region_area(0), cells);
    labels_.assign(static_cast<size_t>(cells), 0);
    int64_t foreground = 0;
    for (int32_t y = 0; y < size.h; ++y) {
      for (int32_t x = 0; x < size.w; ++x) {
        const bool set = (x + 2 * y) % 3 == 0;
        labels_[static_cast<size_t>(y) * size.w + x] = set ? 1 : 0;
        foreground += set;
      }
    }
    seg_.width = size.w;
    seg_.height = size.h;
    seg_.stride = size.w;
    seg_.data = labels_.data();
    ASSERT_EQ(Frame(), 0);
    const qvpipe_fence_mask_desc_t* desc = Result().mask;
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->width, size.w);
    EXPECT_EQ(desc->height, size.h);
    ASSERT_EQ(desc->stride, size.w);
    EXPECT_EQ(desc->format, 1);
    EXPECT_EQ(desc->data_size, cells);
    const uint8_t* marks = qvpipe_fence_mask_data(desc);
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(WrongMarks(*desc, [](int32_t x, int32_t y) { return (x + 2 * y) % 3 == 0; }), 0);
    EXPECT_EQ(std::count(marks, marks + SubfuncLogisticFence::kMaxMaskBytes, 255), foreground);
  }
}

// Downstream holds records for several frames: each keeps the mask of the
// frame it was written in.
TEST_F(LogisticFenceTest, HeldRecordsKeepTheirOwnMasks) {
  ASSERT_EQ(fence_->ReadConfig("{}"), 0);
  FenceRuleBuilder rule({{kWholeGrid, 3}});
  ASSERT_EQ(SetRule(rule), 0);
  auto* second = static_cast<qvpipe_output_func_ocr_t*>(fence_->AllocOutputMem());
  ASSERT_NE(second, nullptr);
  std::fill(labels_.begin(), labels_.begin() + 512 * 128, 1);
  ASSERT_EQ(Frame(), 0);
  std::fill(labels_.begin(), labels_.end(), 0);
  ASSERT_EQ(FrameInto(second), 0);
  struct Held {
    const qvpipe_output_func_ocr_t* record;
    float percent;
    long marked;
  };
  for (const Held& held : {Held{record_, 0.25f, 512 * 128}, Held{second, 0.0f, 0}}) {
    const auto* attr =
        static_cast<const qvpipe_attr_custom_t*>(held.record->objects[0].attr_array[0]);
    const auto& result = *static_cast<const qvpipe_fence_result_t*>(attr->payload);
    EXPECT_FLOAT_EQ(result.fence_percent, held.percent);
    ASSERT_NE(result.mask, nullptr);
    EXPECT_EQ(result.mask->width, 512);
    const uint8_t* mask = qvpipe_fence_mask_data(result.mask);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(std::count(mask, mask + 512 * 512, 255), held.marked);
  }
  fence_->ReleaseOutputMem(second);
}

// Through the module: a 301 x 199 fence with a pool of three records runs
// ten frames while downstream holds the last two; every record, reused or
// held, reads by its own description as the foreground of its own frame.
class LogisticFenceModuleTest : public subfunc_test::SubfuncTest {};

TEST_F(LogisticFenceModuleTest, RecordsOfAPoolReadByTheirDescriptions) {
  constexpr int32_t kW = 301;
  constexpr int32_t kH = 199;
  testing::internal::CaptureStdout();
  void* handle = Create(3, R"({"alg_name": "SUBFUNC_LOGISTIC_FENCE", "alg_params": {"mask_w": 301,
                                "mask_h": 199}})");
  ASSERT_NE(handle, nullptr);
  FenceRuleBuilder rule({{kWholeGrid, 3}});
  EXPECT_EQ(ocr_func_control(handle, SubfuncLogisticFence::kSetRuleCmd, rule.list()), 0);
  testing::internal::GetCapturedStdout();
  // Frame f sets the cells with (x + y + f) % 4 == 0.
  auto set = [](int32_t x, int32_t y, int frame) { return (x + y + frame) % 4 == 0; };
  auto reads_as_frame = [&set](const std::shared_ptr<void>& held, int frame) {
    const auto* record = static_cast<const qvpipe_output_func_ocr_t*>(held.get());
    const auto* attr = static_cast<const qvpipe_attr_custom_t*>(record->objects[0].attr_array[0]);
    const auto* desc = static_cast<const qvpipe_fence_result_t*>(attr->payload)->mask;
    return desc->width == kW && desc->height == kH && desc->stride == kW &&
           WrongMarks(*desc, [&](int32_t x, int32_t y) { return set(x, y, frame); }) == 0;
  };
  std::vector<uint8_t> labels(static_cast<size_t>(kW) * kH);
  qvpipe_seg_mask_t seg{};
  seg.width = kW;
  seg.height = kH;
  seg.stride = kW;
  seg.bits = 8;
  seg.data = labels.data();
  qvpipe_output_os_t os{};
  os.mask = &seg;
  std::vector<std::shared_ptr<void>> held(2);
  for (int frame = 0; frame < 10; ++frame) {
    SCOPED_TRACE(frame);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        labels[static_cast<size_t>(y) * kW + x] = set(x, y, frame) ? 1 : 0;
    std::vector<qvpipe::OperatorDataMap> inputs(1);
    std::vector<qvpipe::OperatorDataMap> outputs(1);
    inputs[0]["seg.os_out"] = std::shared_ptr<void>(&os, [](void*) {});
    outputs[0]["fence.func_out"] = nullptr;
    ASSERT_EQ(ocr_func_process(handle, &inputs, &outputs), 0);
    held[static_cast<size_t>(frame % 2)] = outputs[0]["fence.func_out"];
    ASSERT_NE(held[static_cast<size_t>(frame % 2)], nullptr);
    EXPECT_TRUE(reads_as_frame(held[static_cast<size_t>(frame % 2)], frame));
    if (frame > 0) {
      EXPECT_TRUE(reads_as_frame(held[static_cast<size_t>(1 - frame % 2)], frame - 1));
    }
  }
  held.clear();
  EXPECT_EQ(ocr_func_destroy(handle), 0);
}

// A fence made through the module at log level 6, with a 512 x 512
// segmentation mask whose left quarter is foreground.
class LogisticFenceRuleModuleTest : public subfunc_test::SubfuncTest {
 protected:
  void SetUp() override {
    SubfuncTest::SetUp();
    setenv(kFenceEnv, "6", 1);
    testing::internal::CaptureStdout();
    handle_ = Create(2, R"({"alg_name": "SUBFUNC_LOGISTIC_FENCE", "alg_params": {}})");
    testing::internal::GetCapturedStdout();
    unsetenv(kFenceEnv);
    labels_.assign(512 * 512, 0);
    for (size_t y = 0; y < 512; ++y) std::fill_n(labels_.begin() + y * 512, 128, 1);
    seg_.width = seg_.height = seg_.stride = 512;
    seg_.bits = 8;
    seg_.data = labels_.data();
    os_.mask = &seg_;
  }
  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(ocr_func_destroy(handle_), 0);
    }
    SubfuncTest::TearDown();
  }
  int Control(FenceRuleBuilder& rule) {
    testing::internal::CaptureStdout();
    const int ret = ocr_func_control(handle_, SubfuncLogisticFence::kSetRuleCmd, rule.list());
    testing::internal::GetCapturedStdout();
    return ret;
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> errors;
    for (const auto& line : qv_test::ParseModuleLogLines(log_.Lines()))
      if (line.module == "OCR_FUNC" && line.level == "Error") errors.push_back(line.message);
    return errors;
  }
  // A refused rule: its reason, then Control's line.
  void ExpectRefusalLines() const {
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].find("setRuleRegion error"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("[Control]setRuleRegion error"), std::string::npos) << errors[1];
  }
  // One frame: its result and the count of marked cells of its mask.
  struct Reading {
    int32_t level;
    float percent;
    int32_t rule_id;
    int64_t marked;
  };
  Reading Frame() {
    std::vector<qvpipe::OperatorDataMap> inputs(1);
    std::vector<qvpipe::OperatorDataMap> outputs(1);
    inputs[0]["seg.os_out"] = std::shared_ptr<void>(&os_, [](void*) {});
    outputs[0]["fence.func_out"] = nullptr;
    EXPECT_EQ(ocr_func_process(handle_, &inputs, &outputs), 0);
    const auto* record =
        static_cast<const qvpipe_output_func_ocr_t*>(outputs[0].begin()->second.get());
    const auto* attr = static_cast<const qvpipe_attr_custom_t*>(record->objects[0].attr_array[0]);
    const auto& result = *static_cast<const qvpipe_fence_result_t*>(attr->payload);
    const uint8_t* marks = qvpipe_fence_mask_data(result.mask);
    return {result.level, result.fence_percent, result.rule_id,
            std::count(marks, marks + 512 * 512, 255)};
  }

  void* handle_ = nullptr;
  std::vector<uint8_t> labels_;
  qvpipe_seg_mask_t seg_{};
  qvpipe_output_os_t os_{};
};

// The rules a host gets wrong (points past the grid, picture pixels, point
// counts that paint nothing): each is answered -2 with its reason and
// Control's error line, and the rule in force goes on reporting; a good rule
// after each is taken.
TEST_F(LogisticFenceRuleModuleTest, RefusedRuleLeavesTheRuleInForce) {
  ASSERT_NE(handle_, nullptr);
  FenceRuleBuilder good({{kLeftHalf, 3}});
  good.rule().header[1] = 77;
  struct Case {
    const char* name;
    std::vector<std::array<int, 2>> points;
    int32_t point_num;  // written over the count, unless 0
  };
  const Case cases[] = {
      {"x 1025", {{0, 0}, {1025, 0}, {1025, 1024}, {0, 1024}}, 0},
      {"x 32767", {{0, 0}, {32767, 0}, {32767, 1024}, {0, 1024}}, 0},
      {"y -32768", {{0, -32768}, {512, 0}, {512, 1024}}, 0},
      {"picture pixels", {{0, 0}, {1920, 0}, {1920, 1080}, {0, 1080}}, 0},
      {"5 points counted -5", kWholeGrid, -5},
      {"a line of 2 points", kWholeGrid, 2},
      {"INT_MIN points", kWholeGrid, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Control(good), 0);
    const Reading before = Frame();
    ASSERT_EQ(before.level, 3);
    ASSERT_FLOAT_EQ(before.percent, 0.5f);
    ASSERT_EQ(before.rule_id, 77);
    ASSERT_EQ(before.marked, 128 * 512);
    FenceRuleBuilder bad({{c.points, 2}});
    bad.rule().header[1] = 88;
    if (c.point_num != 0) bad.func().regions[0].polygon.point_num = c.point_num;
    log_.Clear();
    EXPECT_EQ(Control(bad), -2);
    ExpectRefusalLines();
    for (int frame = 0; frame < 3; ++frame) {
      const Reading after = Frame();
      EXPECT_EQ(after.level, before.level);
      EXPECT_FLOAT_EQ(after.percent, before.percent);
      EXPECT_EQ(after.rule_id, 77);
      EXPECT_EQ(after.marked, before.marked);
    }
    // A good rule after the refused one is taken.
    FenceRuleBuilder next({{kWholeGrid, 1}});
    next.rule().header[1] = 99;
    log_.Clear();
    EXPECT_EQ(Control(next), 0);
    EXPECT_TRUE(Errors().empty());
    const Reading taken = Frame();
    EXPECT_EQ(taken.level, 2);
    EXPECT_FLOAT_EQ(taken.percent, 0.25f);
    EXPECT_EQ(taken.rule_id, 99);
  }
}

// A refused rule as the first command leaves the fence without a rule.
TEST_F(LogisticFenceRuleModuleTest, RefusedFirstRuleLeavesNoRule) {
  ASSERT_NE(handle_, nullptr);
  FenceRuleBuilder bad({{{{0, 0}, {1920, 0}, {1920, 1080}, {0, 1080}}, 2}});
  EXPECT_EQ(Control(bad), -2);
  ExpectRefusalLines();
  const Reading reading = Frame();
  EXPECT_EQ(reading.level, 1);
  EXPECT_FLOAT_EQ(reading.percent, 0.0f);
  EXPECT_EQ(reading.rule_id, 0);
  EXPECT_EQ(reading.marked, 0);
}

TEST(LogisticFenceRegistryTest, RegisteredByKey) {
  SubfuncFactory factory = FindSubfuncFactory("SUBFUNC_LOGISTIC_FENCE");
  ASSERT_NE(factory, nullptr);
  testing::internal::CaptureStdout();
  std::unique_ptr<FuncBase> func(factory());
  testing::internal::GetCapturedStdout();
  EXPECT_NE(dynamic_cast<SubfuncLogisticFence*>(func.get()), nullptr);
}

// Run once plainly and once per level in its own process (the fence reads
// its level when it is made).
TEST(LogisticFenceEnvTest, LevelFromTheEnvironment) {
  qv_test::ModuleLogLevelGuard ocr_guard("OCR_FUNC");
  qv_test::ModuleLogLevelGuard utils_guard(QVOCR_LOGISTIC_UTILS_LOG_MODULE);
  const char* text = std::getenv(kFenceEnv);
  const int wanted = text == nullptr ? 0 : std::atoi(text);
  const int before = AlgBaseFunc_GetLogLevel("OCR_FUNC");
  testing::internal::CaptureStdout();
  SubfuncLogisticFence fence;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(fence.log_level(), wanted);
  if (wanted >= 1 && wanted <= 6) {
    EXPECT_EQ(AlgBaseFunc_GetLogLevel("OCR_FUNC"), wanted);
  } else {
    EXPECT_EQ(AlgBaseFunc_GetLogLevel("OCR_FUNC"), before);
    EXPECT_NE(out.find("SubfuncLogisticFence not set loglevel or level as 0\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace logistic_test
