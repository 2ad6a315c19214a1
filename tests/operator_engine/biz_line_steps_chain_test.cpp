// The table analysis and pass layout steps through an engine operator: a
// test algorithm leaves a two-plane line map in each entry, the step turns
// it into detections, and the object-detection container delivers them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_base.h"
#include "biz_line_mask_fixture.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_engine.h"
#include "engine/ox_tables.h"
#include "ox_od_engine_fixture.h"
#include "qv_test/loader_inputs.h"
#include "records/qvpipe_output_records.h"

namespace biz_line_steps_chain_test {

// A table of 8 horizontal and 12 vertical lines 50 apart from (50, 50) on
// the first two planes of one map per entry.
class AlgTESTLINEMAPS : public AlgBASE {
 public:
  int32_t Forward(std::vector<item_in_t>&, std::vector<item_alg_t>& results) override {
    biz_line_test::LinePage page;
    for (int r = 1; r <= 8; ++r) page.H(50 * r, 50, 600);
    for (int c = 1; c <= 12; ++c) page.V(50 * c, 50, 400);
    for (item_alg_t& entry : results) {
      entry.od_result = std::make_shared<item_od_out_t>();
      entry.od_result->feats.push_back(page.Map());
    }
    return 0;
  }
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }
};
REGISTER_OPERATOR_CLASS(AlgBASE, AlgTESTLINEMAPS);

class BizLineStepsChainTest : public ox_test::OxOdEngineTest {
 protected:
  void Create(const std::string& step) {
    dir_.Write("op.json", R"({"param": {"model_type": "TESTOX", "dataloader_type": "COMMON",
      "alg": {"type": "TESTLINEMAPS", "param": {}},
      "mem_que": {"type": "OD", "obj_num": 80},
      "biz": [{"type": ")" + step +
                              R"("}]},
      "general": {"models": ["a.nnx"]}})");
    ASSERT_EQ(ops_.create(&handle_, &tag_), 0);
  }
  // The delivered objects' boxes and types, as text.
  std::vector<std::string> Process() {
    qvpipe::OperatorDataMap input;
    input["distribute.frame"] = qv_test::LoaderPicture(640, 640, 0);
    std::vector<qvpipe::OperatorDataMap> inputs = {input};
    std::vector<qvpipe::OperatorDataMap> outputs(1);
    outputs[0]["od_out"] = nullptr;
    EXPECT_EQ(ops_.process(handle_, &inputs, &outputs), 0);
    std::vector<std::string> objects;
    const auto* record = static_cast<const qvpipe_output_od_t*>(outputs[0].begin()->second.get());
    if (record == nullptr) {
      ADD_FAILURE() << "no od_out record";
      return objects;
    }
    for (int32_t i = 0; i < record->num; ++i) {
      const qvpipe_od_object_t& o = record->objects[i];
      objects.push_back(std::to_string(o.coarse_type) + ":" + std::to_string(o.rect.left) + "," +
                        std::to_string(o.rect.top) + "," + std::to_string(o.rect.right) + "," +
                        std::to_string(o.rect.bottom));
    }
    return objects;
  }
};

TEST_F(BizLineStepsChainTest, TableCellsReachTheOutputRecord) {
  Create("TABLEANALYSIS");
  const std::vector<std::string> objects = Process();
  ASSERT_EQ(objects.size(), 63u);
  EXPECT_EQ(objects[0], "2:101,49,151,99");
  EXPECT_EQ(objects[60], "3:108,344,176,399");
  EXPECT_EQ(objects[61], "0:2,2,186,64");
  EXPECT_EQ(objects[62], "1:166,2,301,64");
  // A second frame gives the same: nothing of the first stays behind.
  EXPECT_EQ(Process(), objects);
}

TEST_F(BizLineStepsChainTest, PassLayoutWithoutItsGridDeliversNothing) {
  // The table's 96 crossings are not the layout's 9 + 6 n.
  Create("PASSANALYSIS");
  EXPECT_TRUE(Process().empty());
}

}  // namespace biz_line_steps_chain_test
