// The string attribute step inside an engine operator: created from the
// "biz" list, run after a test algorithm that detects three characters,
// writing into the string attributes of the container's records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "business_steps/biz_mt_attr.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_engine.h"
#include "engine/ox_tables.h"
#include "ox_engine_doubles.h"
#include "ox_od_engine_fixture.h"
#include "ox_test_fixture.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_output_records.h"

namespace biz_mt_engine_test {

// Classes 0, 1 and 2 side by side on a 1920 x 1080 picture.
class AlgTESTBIZCHARS : public AlgBASE {
 public:
  // Every entry gets the same three boxes, 30 wide and 40 apart, on shared rows 100 .. 140:
  // columns 100 .. 130, 140 .. 170 and 180 .. 210. The label equals k, so each box picks its own
  // position in the step's type lists.
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override {
    for (item_in_t& item : items) {
      item.image.image_info.width = 1920;
      item.image.image_info.height = 1080;
    }
    for (item_alg_t& entry : results) {
      entry.od_result = std::make_shared<item_od_out_t>();
      for (int16_t k = 0; k < 3; ++k) {
        item_od_obj_t o{};
        o.rect = qvivs_image_rect_t{{static_cast<int16_t>(100 + 40 * k), 100},
                                    {static_cast<int16_t>(130 + 40 * k), 140}};
        o.label = k;
        o.confidence = 0.9f;
        entry.od_result->objs.push_back(o);
      }
    }
    return 0;
  }
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }
};
REGISTER_OPERATOR_CLASS(AlgBASE, AlgTESTBIZCHARS);

class BizMtEngineTest : public ox_test::OxOdEngineTest {};

// The whole path runs through the operator's create and process calls, so the step is reached only
// by way of the JSON and its results are read from the output record.
TEST_F(BizMtEngineTest, StringStepGroupsMarksAndRemovesAfterTheAlgorithm) {
  // The lists are indexed by label: 49, 120 and 97 are the ASCII codes of '1', 'x' and 'a', with
  // coarse types 1, 3 and 2. Label 1 is therefore the 'x' that is missing from the result.
  dir_.Write("op.json", R"({"param": {"model_type": "TESTOX", "dataloader_type": "TESTOX",
    "alg": {"type": "TESTBIZCHARS", "param": {}},
    "mem_que": {"type": "ODATTRSTRING", "obj_num": 8, "attr_num": 1, "value_len": 4},
    "biz": [{"type": "MTATTRSTRING", "param": {"method": "ascii", "sub_type": [49, 120, 97],
                                              "coarse_type": [1, 3, 2]}}]},
    "general": {"models": ["a.nnx"]}})");
  ASSERT_EQ(ops_.create(&handle_, &tag_), 0);
  // Both calls use one handle, so a group counter or record state carried over from the first call
  // would show in the second.
  for (int call = 0; call < 2; ++call) {
    qvpipe::OperatorDataMap input;
    input["distribute.frame"] = std::make_shared<int>(1);
    std::vector<qvpipe::OperatorDataMap> inputs = {input};
    std::vector<qvpipe::OperatorDataMap> outputs(1);
    // The key has to exist beforehand with an empty value; the operator puts its record there, and
    // the test reads it back as the map's first entry.
    outputs[0]["detect_result"] = nullptr;
    ASSERT_EQ(ops_.process(handle_, &inputs, &outputs), 0);
    const auto* record = static_cast<const qvpipe_output_od_t*>(outputs[0].begin()->second.get());
    ASSERT_NE(record, nullptr);
    // '1', 'x', 'a': the group ('1', 'a') stays, 'x' is removed.
    ASSERT_EQ(record->num, 2) << call;
    std::vector<std::string> texts;
    for (int32_t j = 0; j < record->num; ++j) {
      const qvpipe_od_object_t& o = record->objects[j];
      const auto* a = static_cast<const qvpipe_attr_string_t*>(o.attr_array[0]);
      // The text is taken by its stored length, not up to a terminator.
      texts.emplace_back(a->text, static_cast<size_t>(a->length));
      EXPECT_EQ(o.ext_values[0], 1) << call;  // group numbers restart every call
      EXPECT_EQ(a->text_limit, 176);
    }
    // Each remaining character has gained a sign in front: coarse type 1 gives "+1" and coarse
    // type 2 gives "-a".
    EXPECT_EQ(texts, (std::vector<std::string>{"+1", "-a"})) << call;
    EXPECT_EQ(record->objects[0].coarse_type, 1);
    EXPECT_EQ(record->objects[1].coarse_type, 2);
  }
}

}  // namespace biz_mt_engine_test
