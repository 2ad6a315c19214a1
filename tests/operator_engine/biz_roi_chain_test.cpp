// The alert-region rules through an engine operator: the rule update sets
// the rules, the rule step turns them into regions of the picture, a test
// algorithm finds fixed objects, and the region filter keeps those whose
// centre lies in a region.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "algorithms/alg_base.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_engine.h"
#include "engine/ox_tables.h"
#include "ox_od_engine_fixture.h"
#include "qv_test/loader_inputs.h"
#include "records/qvivs_rule_cfg.h"
#include "records/qvpipe_output_records.h"

namespace biz_roi_chain_test {

// Three objects of a 1920 x 1080 picture: centres at x 200 and 700 (left
// half) and 1500 (right half).
class AlgTESTROICHAIN : public AlgBASE {
 public:
  int32_t Forward(std::vector<item_in_t>&, std::vector<item_alg_t>& results) override {
    for (item_alg_t& entry : results) {
      entry.od_result = std::make_shared<item_od_out_t>();
      entry.od_result->objs = {Make(100, 100, 300, 200), Make(600, 500, 800, 700),
                               Make(1400, 100, 1600, 300)};
    }
    return 0;
  }
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }

 private:
  static item_od_obj_t Make(int16_t l, int16_t t, int16_t r, int16_t b) {
    item_od_obj_t o{};
    o.rect = qvivs_image_rect_t{{l, t}, {r, b}};
    o.confidence = 0.9f;
    return o;
  }
};
REGISTER_OPERATOR_CLASS(AlgBASE, AlgTESTROICHAIN);

using Box = std::tuple<int, int, int, int>;

class BizRoiChainTest : public ox_test::OxOdEngineTest {
 protected:
  void SetUp() override {
    OxOdEngineTest::SetUp();
    dir_.Write("op.json", R"({"param": {"model_type": "TESTOX", "dataloader_type": "COMMON",
      "alg": {"type": "TESTROICHAIN", "param": {}},
      "mem_que": {"type": "OD", "obj_num": 16},
      "biz": [{"type": "RULETOROI"}, {"type": "ROIFILTER", "param": {"roi_mode": 0}}]},
      "general": {"models": ["a.nnx"]}})");
    ASSERT_EQ(ops_.create(&handle_, &tag_), 0);
  }
  // One alert-region rule over the rule frame's (0..1024) corners given.
  void SetRule(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    qvivs_vds_rule_base_tag region{};
    const qvivs_region_point_t corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int i = 0; i < 4; ++i) region.points[i] = corners[i];
    region.point_num = 4;
    TbaRule rule{};
    rule.rule_type = QVIVS_RULE_TYPE_ALERT_REGION;
    rule.base_info = &region;
    TbaRuleList list{};
    list.rule = &rule;
    list.rule_num = 1;
    // The engine keeps its own copy: the records here may go.
    ASSERT_EQ(ops_.control(handle_, 16, &list), 0);
  }
  std::vector<Box> Process() {
    qvpipe::OperatorDataMap input;
    input["distribute.frame"] = qv_test::LoaderPicture(1920, 1080, 0);
    std::vector<qvpipe::OperatorDataMap> inputs = {input};
    std::vector<qvpipe::OperatorDataMap> outputs(1);
    outputs[0]["od_out"] = nullptr;
    EXPECT_EQ(ops_.process(handle_, &inputs, &outputs), 0);
    std::vector<Box> boxes;
    const auto* record = static_cast<const qvpipe_output_od_t*>(outputs[0].begin()->second.get());
    if (record == nullptr) {
      ADD_FAILURE() << "no od_out record";
      return boxes;
    }
    for (int32_t i = 0; i < record->num; ++i) {
      const qvpipe_rect_s16_t& r = record->objects[i].rect;
      boxes.emplace_back(r.left, r.top, r.right, r.bottom);
    }
    return boxes;
  }
};

TEST_F(BizRoiChainTest, ObjectsOutsideTheRulesRegionAreDropped) {
  // Without rules every object comes through.
  EXPECT_EQ(Process(), (std::vector<Box>{Box{100, 100, 300, 200}, Box{600, 500, 800, 700},
                                         Box{1400, 100, 1600, 300}}));
  // The left half of the picture.
  SetRule(0, 0, 512, 1024);
  const std::vector<Box> left = Process();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(std::vector<Box>(left.begin(), left.end()),
            (std::vector<Box>{Box{100, 100, 300, 200}, Box{600, 500, 800, 700}}));
  // A new rule replaces the region: the right half's top.
  SetRule(512, 0, 1024, 512);
  EXPECT_EQ(Process(), (std::vector<Box>{Box{1400, 100, 1600, 300}}));
}

}  // namespace biz_roi_chain_test
