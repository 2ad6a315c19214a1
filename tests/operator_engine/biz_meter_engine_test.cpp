// The meter steps inside an engine operator: a test classifier finds
// gauge classes, the angle step turns them into within-threshold flags
// (the client's teaching threshold, once set, in place of the configured
// one), the integer-attribute container keeps one flag per object, and the
// string step relabels it as the meter string.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "business_steps/biz_meter_complete.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_engine.h"
#include "ox_od_engine_fixture.h"
#include "qv_test/loader_inputs.h"
#include "records/qvpipe_output_records.h"

namespace biz_meter_engine_test {

// Gauge classes 1, 2 and 3 (angles 30, 60 and 90 below).
class AlgTESTMETERCLASSES : public AlgBASE {
 public:
  int32_t Forward(std::vector<item_in_t>&, std::vector<item_alg_t>& results) override {
    for (item_alg_t& entry : results) {
      entry.oc_result = std::make_shared<item_oc_out_t>();
      for (int32_t sub : {1, 2, 3}) entry.oc_result->cls.push_back({0, sub, 0.8f});
    }
    return 0;
  }
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }
};
REGISTER_OPERATOR_CLASS(AlgBASE, AlgTESTMETERCLASSES);

class BizMeterEngineTest : public ox_test::OxOdEngineTest {
 protected:
  // (label, value) of each object's first attribute.
  std::vector<std::pair<int32_t, int32_t>> Process() {
    qvpipe::OperatorDataMap input;
    input["distribute.frame"] = qv_test::LoaderPicture(640, 480, 0);
    std::vector<qvpipe::OperatorDataMap> inputs = {input};
    std::vector<qvpipe::OperatorDataMap> outputs(1);
    outputs[0]["oc_out"] = nullptr;
    EXPECT_EQ(ops_.process(handle_, &inputs, &outputs), 0);
    std::vector<std::pair<int32_t, int32_t>> flags;
    const auto* record = static_cast<const qvpipe_output_oc_t*>(outputs[0].begin()->second.get());
    if (record == nullptr) {
      ADD_FAILURE() << "no oc_out record";
      return flags;
    }
    for (int32_t i = 0; i < record->obj_num; ++i) {
      const auto* a = static_cast<const qvpipe_attr_sint32_t*>(record->meta_attr[i].attr_array[0]);
      flags.emplace_back(a->label, a->value);
    }
    return flags;
  }
};

TEST_F(BizMeterEngineTest, ClientThresholdOverridesTheConfiguredOne) {
  dir_.Write("op.json", R"({"param": {"model_type": "TESTOX", "dataloader_type": "COMMON",
    "alg": {"type": "TESTMETERCLASSES", "param": {}},
    "mem_que": {"type": "OCATTRSINT", "obj_num": 4, "attr_num": 1},
    "biz": [{"type": "MTANGLECOMPLETE", "param": {"angle": [0, 30, 60, 90], "angle_thres": 45}},
            {"type": "MTSTRCOMPLETE", "param": {"sub_type": [100, 101]}}]},
    "general": {"models": ["a.nnx"]}})");
  ASSERT_EQ(ops_.create(&handle_, &tag_), 0);
  using Flags = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(Process(), (Flags{{167, 101}, {167, 100}, {167, 100}}));
  int32_t words[16] = {};
  words[8] = 60;
  ASSERT_EQ(ops_.control(handle_, BizMTANGLECOMPLETE::kTeachingThresKind, words), 0);
  EXPECT_EQ(Process(), (Flags{{167, 101}, {167, 101}, {167, 100}}));
  words[8] = 0;  // back to the configured threshold
  ASSERT_EQ(ops_.control(handle_, BizMTANGLECOMPLETE::kTeachingThresKind, words), 0);
  EXPECT_EQ(Process(), (Flags{{167, 101}, {167, 100}, {167, 100}}));
}

}  // namespace biz_meter_engine_test
