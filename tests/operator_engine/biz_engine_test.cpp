// The box steps inside an engine operator: created from the configuration's
// "biz" list, run after a test algorithm with fixed detections, before the
// detection container.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "business_steps/biz_box_filter.h"
#include "business_steps/biz_box_merge.h"
#include "business_steps/biz_registry.h"
#include "engine/ox_engine.h"
#include "engine/ox_tables.h"
#include "ox_engine_doubles.h"
#include "ox_od_engine_fixture.h"
#include "ox_test_fixture.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_output_records.h"

namespace biz_engine_test {

// Gives every record a 1920 x 1080 picture and the same four detections:
// two overlapping boxes of one word, a second word on their line, and a
// line of its own lower down.
class AlgTESTBIZDET : public AlgBASE {
 public:
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override {
    for (item_in_t& item : items) {
      item.image.image_info.width = 1920;
      item.image.image_info.height = 1080;
    }
    for (item_alg_t& entry : results) {
      entry.od_result = std::make_shared<item_od_out_t>();
      entry.od_result->objs = {Make(102, 101, 200, 121, 0.5f), Make(100, 100, 200, 120, 0.9f),
                               Make(250, 104, 350, 124, 0.8f), Make(50, 600, 150, 620, 0.7f)};
    }
    return 0;
  }
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }

 private:
  static item_od_obj_t Make(int16_t l, int16_t t, int16_t r, int16_t b, float confidence) {
    item_od_obj_t o{};
    o.rect = qvivs_image_rect_t{{l, t}, {r, b}};
    o.confidence = confidence;
    return o;
  }
};
REGISTER_OPERATOR_CLASS(AlgBASE, AlgTESTBIZDET);

// A step whose constructor throws after taking memory.
class BizTESTBIZTHROWS : public BizBASE {
 public:
  BizTESTBIZTHROWS() : held_(new std::vector<int>(1000)) { throw std::runtime_error("no step"); }

 private:
  std::unique_ptr<std::vector<int>> held_;
};
REGISTER_BIZ_STEP(BizTESTBIZTHROWS);

using Lines = std::vector<ox_test::LogLine>;
using Box = std::tuple<int, int, int, int>;

std::string Config(const std::string& biz) {
  return R"({"param": {"model_type": "TESTOX", "dataloader_type": "TESTOX",
    "alg": {"type": "TESTBIZDET", "param": {}},
    "mem_que": {"type": "OD", "obj_num": 64},
    "biz": )" +
         biz + R"(}, "general": {"models": ["a.nnx"]}})";
}

class BizEngineTest : public ox_test::OxOdEngineTest {
 protected:
  int32_t Create(const std::string& biz) {
    dir_.Write("op.json", Config(biz));
    return ops_.create(&handle_, &tag_);
  }
  OxHandle* Handle() { return static_cast<OxHandle*>(handle_); }
  Lines Errors() {
    Lines found;
    for (const auto& line : TakeLines()) {
      if (line.first == "Error" || line.first == "Warning") found.push_back(line);
    }
    return found;
  }
};

TEST_F(BizEngineTest, FilterAndMergeRunBeforeTheContainer) {
  ASSERT_EQ(Create(R"([{"type": "BOXFILTER", "param": {"boxNmsIou_thr": 50}},
                       {"type": "BOXMERGE", "param": {"filter_rect": [0.0, 0.0, 0.0, 0.0]}}])"),
            0);
  ASSERT_EQ(Handle()->biz_list.size(), 2u);
  qvpipe::OperatorDataMap input;
  input["distribute.frame"] = std::make_shared<int>(1);
  std::vector<qvpipe::OperatorDataMap> inputs = {input};
  std::vector<qvpipe::OperatorDataMap> outputs(1);
  outputs[0]["detect_result"] = nullptr;
  ASSERT_EQ(ops_.process(handle_, &inputs, &outputs), 0);
  const auto* record = static_cast<const qvpipe_output_od_t*>(outputs[0].begin()->second.get());
  ASSERT_NE(record, nullptr);
  std::vector<Box> boxes;
  for (int32_t i = 0; i < record->num; ++i) {
    const qvpipe_rect_s16_t& r = record->objects[i].rect;
    boxes.emplace_back(r.left, r.top, r.right, r.bottom);
  }
  // The weaker twin is suppressed, the first line merged into one box.
  EXPECT_EQ(boxes, (std::vector<Box>{Box{100, 100, 350, 124}, Box{50, 600, 150, 620}}));
  EXPECT_EQ(record->objects[0].confidence, 0.9f);
}

TEST_F(BizEngineTest, CreationOverTheStepList) {
  // An unknown type is left out with its two warnings.
  SetLevel(ALG_LOG_WARNING);
  ASSERT_EQ(Create(R"([{"type": "NOSUCHSTEP"}, {"type": "BOXMERGE"}])"), 0);
  EXPECT_EQ(Errors(), (Lines{{"Warning", "can not find instance for name BizNOSUCHSTEP\n"},
                             {"Warning", "get biz instance failed for index 0!\n"}}));
  EXPECT_EQ(Handle()->biz_list.size(), 1u);
  ops_.destroy(handle_);
  handle_ = nullptr;

  // A bad top-level key fails the creation.
  EXPECT_NE(Create(R"([{"type": "BOXFILTER", "param": {"boxH_filter": [100]}}])"), 0);
  EXPECT_EQ(Errors(), (Lines{{"Error", "Invalid boxH_filter format!\n"},
                             {"Error", "read biz param failed for index 0!\n"}}));
  EXPECT_EQ(handle_, nullptr);

  // Two elements of one type: two objects, in list order.
  ASSERT_EQ(Create(R"([{"type": "BOXMERGE", "param": {"h_ratio_threshold": 0.25}},
                       {"type": "BOXMERGE", "param": {"h_ratio_threshold": 0.5}}])"),
            0);
  ASSERT_EQ(Handle()->biz_list.size(), 2u);
  auto* first = dynamic_cast<BizBOXMERGE*>(Handle()->biz_list[0].get());
  auto* second = dynamic_cast<BizBOXMERGE*>(Handle()->biz_list[1].get());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->rules.h_ratio_threshold, 0.25f);
  EXPECT_EQ(second->rules.h_ratio_threshold, 0.5f);
}

TEST_F(BizEngineTest, AThrowingStepConstructorFailsTheCreationCleanly) {
  EXPECT_EQ(Create(R"([{"type": "BOXMERGE"}, {"type": "TESTBIZTHROWS"}])"), -2);
  EXPECT_EQ(Errors(), (Lines{{"Error", "create failed: no step\n"}}));
  EXPECT_EQ(handle_, nullptr);
}

}  // namespace biz_engine_test
