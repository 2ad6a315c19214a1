/*
 * Checks what three x-ray steps write, return and log for hand-built records: one maps label
 * attributes, one sends a model new node thresholds when the scene's sub function changes, and one
 * flags a work record from its upstream entries. The first two read their setup through
 * ReadStepJson before they are called. Helpers own the scenes and entries to which work items
 * point, so they must outlive the call. TakeLines returns the lines logged since it was last
 * called, and some tests call it early to drop lines they don't check.
 */
#include "business_steps/biz_xray_maps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "biz_oc_records.h"
#include "biz_step_json.h"
#include "business_steps/biz_registry.h"
#include "business_steps/biz_xray_liquid_oc.h"
#include "business_steps/biz_xray_seg.h"
#include "control_actions/control_action_manager.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvpipe_scene_block.h"

namespace biz_xray_maps_test {

using Lines = std::vector<ox_test::LogLine>;

class BizXrayMapsTest : public ox_test::OxLogTest {};

TEST_F(BizXrayMapsTest, LiquidMapRewritesTheThreeLabels) {
  BizXRAYLIQUIDMAP step;
  ASSERT_EQ(biz_test::ReadStepJson(
                step, "{\"coarse_type\":3,\"sub_type\":[10,11],\"xrayliquid_type\":[0,16,18]}"),
            0);
  biz_test::OcRecord oc;
  // Integer takes an attribute type and its value. Type 1 becomes coarse_type, type 2 indexes
  // sub_type (1 gives 11) and type 174 indexes xrayliquid_type (2 gives 18); type 9 has no map and
  // keeps its 1.
  oc.Add({oc.Integer(1, 0), oc.Integer(2, 1), oc.Integer(174, 2), oc.Integer(9, 1)});
  // Both indexes miss here: 2 is one past the two sub types and -1 is negative. The values stay,
  // and each logs a warning that ends in its map's length.
  oc.Add({oc.Integer(1, 8), oc.Integer(2, 2), oc.Integer(174, -1), oc.Multi(1, {1})});
  oc.Add({});
  void* record = oc.Finish();
  std::vector<void*> outputs = {record, nullptr};
  TakeLines();
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(oc.integers_[0].value, 3);
  EXPECT_EQ(oc.integers_[1].value, 11);
  EXPECT_EQ(oc.integers_[2].value, 18);
  EXPECT_EQ(oc.integers_[3].value, 1);
  EXPECT_EQ(oc.integers_[4].value, 3);
  EXPECT_EQ(oc.integers_[5].value, 2);
  EXPECT_EQ(oc.integers_[6].value, -1);
  // A multi-integer attribute holds a pointer where the value would be.
  EXPECT_EQ(oc.multis_[0].value_limit, 1);
  EXPECT_EQ(oc.multis_[0].values, oc.multi_values_[0].data());
  EXPECT_EQ(TakeLines(),
            (Lines{{"Warning", "not set sub type map or map array is too short 2!\n"},
                   {"Warning", "not set xrayliquid type map or map array is too short 3!\n"}}));
}

TEST_F(BizXrayMapsTest, LiquidMapNeedsAllThreeMaps) {
  struct Case {
    const char* json;
    int32_t read;
    std::vector<std::string> errors;
  };
  // The first three read without an error but still leave the step unusable: no xrayliquid_type, a
  // coarse type of -1, and no coarse_type with an empty list.
  const Case cases[] = {
      {"{\"coarse_type\":3,\"sub_type\":[1]}", 0, {}},
      {"{\"coarse_type\":-1,\"sub_type\":1,\"xrayliquid_type\":2}", 0, {}},
      {"{\"sub_type\":1,\"xrayliquid_type\":[]}", 0, {}},
      {"{\"coarse_type\":\"3\"}", -1, {"Invalid coarse_type format!\n"}},
      {"{\"sub_type\":[1,null]}", -1, {"Invalid sub_type format!\n"}},
      {"{\"xrayliquid_type\":1.5}", -1, {"Invalid xrayliquid_type format!\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    BizXRAYLIQUIDMAP step;
    TakeLines();
    ASSERT_EQ(biz_test::ReadStepJson(step, c.json), c.read);
    Lines expected;
    for (const std::string& e : c.errors) expected.emplace_back("Error", e);
    EXPECT_EQ(TakeLines(), expected);
    biz_test::OcRecord oc;
    oc.Add({oc.Integer(1, 0)});
    std::vector<void*> outputs = {oc.Finish()};
    EXPECT_EQ(step.PostProcessWithQvpipe(outputs), -1);
    EXPECT_EQ(oc.integers_[0].value, 0);
    EXPECT_EQ(TakeLines(), (Lines{{"Warning", "type map is invalid!\n"}}));
  }
}

// One work record on `panel`, whose scene carries `sub_func`.
class SwitchScene {
 public:
  // Has to return void because ASSERT_EQ returns from the function it stands in; a failure ends
  // Set, and the calling test goes on.
  void Set(int32_t sub_func) {
    qvpipe_scene_block_t block{};
    block.size = QVPIPE_SCENE_BLOCK_SIZE;
    block.sub_func = sub_func;
    block.sub_scene = 77;
    ASSERT_EQ(panel.Set(5, &block), 0);
  }
  std::vector<item_in_t> Records(size_t n) {
    std::vector<item_in_t> items(n);
    for (item_in_t& item : items) item.control_panel = &panel;
    return items;
  }
  ControlActionManager panel;
};

TEST_F(BizXrayMapsTest, ThresholdsFollowTheSubFunction) {
  auto runner = std::make_shared<engine_test::FakeModelRunner>();
  runner->node_thresholds = {0, 0, 0, 0};
  BizXRAYTHRESHSWITCH step;
  step.SetModel(runner);
  ASSERT_EQ(biz_test::ReadStepJson(step,
                                   "{\"high\":[0.9,0.8,0.7,0.6],\"mid\":[0.5,0.4],"
                                   "\"low\":[1,2,3,4,5,6]}"),
            0);
  // Both lists end up as long as high: mid gains two zeros and low loses its last two values.
  EXPECT_EQ(step.mid, (std::vector<float>{0.5f, 0.4f, 0, 0}));
  EXPECT_EQ(step.low, (std::vector<float>{1, 2, 3, 4}));
  SwitchScene scene;
  struct Call {
    int32_t sub_func;
    size_t sets;  // set commands so far
    std::vector<float> thresholds;
  };
  const std::vector<float> high = {0.9f, 0.8f, 0.7f, 0.6f};
  const std::vector<float> mid = {0.5f, 0.4f, 0, 0};
  const std::vector<float> low = {1, 2, 3, 4};
  // Sub functions 9, 7 and 5 select high, mid and low; 3 and 0 select nothing. The step compares
  // with the last sub function seen, not the last one sent: 3 sends nothing but is remembered, so
  // the next 7 sends mid again and the count goes from 2 to 3.
  const Call calls[] = {{9, 1, high}, {9, 1, high}, {7, 2, mid}, {3, 2, mid},
                        {7, 3, mid},  {5, 4, low},  {0, 4, low}};
  for (const Call& call : calls) {
    SCOPED_TRACE(call.sub_func);
    scene.Set(call.sub_func);
    std::vector<item_in_t> items = scene.Records(3);
    EXPECT_EQ(step.PreProcess(items), 0);
    EXPECT_EQ(runner->set_records.size(), call.sets);
    EXPECT_EQ(runner->node_thresholds, call.thresholds);
  }
  // The record: count, a zero word, the address, zeros.
  const std::vector<uint8_t>& last = runner->set_records.back();
  uint32_t count = 0;
  std::memcpy(&count, last.data(), 4);
  EXPECT_EQ(count, 4u);
  for (size_t i = 4; i < 8; ++i) EXPECT_EQ(last[i], 0) << i;
  // Bytes 8 to 15 hold the address, which can differ between runs and is therefore not compared.
  for (size_t i = 16; i < 32; ++i) EXPECT_EQ(last[i], 0) << i;
  EXPECT_EQ(runner->node_commands, std::vector<int32_t>(4, 2));
}

TEST_F(BizXrayMapsTest, OneSwitchPerCallAndRecordsWithoutScene) {
  auto runner = std::make_shared<engine_test::FakeModelRunner>();
  runner->node_thresholds = {0, 0};
  BizXRAYTHRESHSWITCH step;
  step.SetModel(runner);
  ASSERT_EQ(biz_test::ReadStepJson(step, "{\"high\":[0.9,0.8],\"mid\":[0.5,0.4]}"), 0);
  SwitchScene nine;
  nine.Set(9);
  SwitchScene seven;
  seven.Set(7);
  SwitchScene unset;
  // The first two records, one whose panel has no scene and one without a panel, are passed over.
  // The first readable scene decides, so 9 sends high and the 7 behind it is ignored.
  std::vector<item_in_t> items = unset.Records(1);
  items.push_back(item_in_t());  // no panel at all
  auto more = nine.Records(1);
  items.push_back(more[0]);
  more = seven.Records(1);
  items.push_back(more[0]);
  EXPECT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(step.last_sub_func, 9);
  EXPECT_EQ(runner->node_thresholds, (std::vector<float>{0.9f, 0.8f}));
  EXPECT_EQ(runner->set_records.size(), 1u);
}

TEST_F(BizXrayMapsTest, ThresholdKeysReadWithWarnings) {
  BizXRAYTHRESHSWITCH step;
  TakeLines();
  // The length of high rules the other lists. A plain number counts as a missing key, so high
  // stays empty and mid's single value is cut away, yet the read returns 0.
  ASSERT_EQ(biz_test::ReadStepJson(step, "{\"high\":5,\"mid\":[1]}"), 0);
  EXPECT_TRUE(step.high.empty());
  EXPECT_TRUE(step.mid.empty());
  EXPECT_EQ(TakeLines(), (Lines{{"Warning", "node name high not found!\n"},
                                {"Warning", "node name low not found!\n"}}));
  // With two entries in high, low is padded to {2, 0}. The string entry is logged as an error and
  // stays 0 without failing the read.
  ASSERT_EQ(biz_test::ReadStepJson(step, "{\"high\":[0.5,\"x\"],\"mid\":[],\"low\":[2]}"), 0);
  EXPECT_EQ(step.high, (std::vector<float>{0.5f, 0}));
  EXPECT_EQ(step.low, (std::vector<float>{2, 0}));
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param high_0 : 0.500000\n"},
                                {"Error", "node name high is not a float!\n"},
                                {"Info", "param low_0 : 2.000000\n"}}));
  // Without a model nothing is sent and nothing fails.
  SwitchScene scene;
  scene.Set(9);
  std::vector<item_in_t> items = scene.Records(1);
  EXPECT_EQ(step.PreProcess(items), 0);
}

// Upstream entries of a work record: entry i's object's first attribute is
// a recheck record of type types[i] whose slot is set when slots[i].
class RecheckChain {
 public:
  // The twelve words fill 48 bytes and the slot the last eight, hence a size of 56.
  struct RecheckRecord {
    uint32_t size = 56;
    uint32_t struct_type = 0;
    uint32_t words[10] = {};
    union {
      const void* slot;
      uint64_t slot_word;
    };
  };
  static_assert(offsetof(RecheckRecord, slot) == 48, "recheck slot");

  // The vectors get their full length here and must not grow later, since entries point into
  // objects_ and objects into records_. slots needs at least as many elements as types.
  RecheckChain(const std::vector<uint32_t>& types, const std::vector<bool>& slots)
      : records_(types.size()), objects_(types.size()), entries_(types.size()) {
    for (size_t i = 0; i < types.size(); ++i) {
      records_[i].struct_type = types[i];
      records_[i].slot_word = 0;
      records_[i].slot = slots[i] ? this : nullptr;
      objects_[i] = qvivs_result_obj_tag();
      objects_[i].attr_num = 1;
      objects_[i].attr_array[0] = &records_[i];
      entries_[i] = qvpipe_event_entry_t();
      entries_[i].obj = &objects_[i];
    }
  }
  // Only the event header is copied into the item; the entries stay in the chain, so later edits
  // to them are seen without attaching again.
  void Attach(item_in_t* item, int32_t count) {
    qvpipe_event_t event = qvpipe_event_t();
    event.events = entries_.data();
    event.event_num = count;
    std::memcpy(item->aux_info.bytes, &event, sizeof(event));
  }
  std::vector<RecheckRecord> records_;
  std::vector<qvivs_result_obj_tag> objects_;
  std::vector<qvpipe_event_entry_t> entries_;
};

// Returns -1 if no custom data was set, to keep an untouched record apart from one flagged 0.
int32_t RecheckFlag(const item_in_t& item) {
  return item.custom_data == nullptr ? -1 : *item.custom_data.Get<int32_t>();
}

TEST_F(BizXrayMapsTest, WaterRecheckFlagsAMatchingEntry) {
  struct Case {
    const char* what;
    std::vector<uint32_t> types;
    std::vector<bool> slots;
    int32_t flag;
  };
  // A match needs both type 0x1009F and a set slot. In the first case entry 0 has only the slot,
  // entry 1 only the type and entry 2 both, so the search must go past partial matches.
  const Case cases[] = {
      {"match after others", {0x10000, 0x1009F, 0x1009F}, {true, false, true}, 1},
      {"slot not set", {0x1009F}, {false}, 0},
      {"other type", {0x1009E}, {true}, 0},
      {"no entries", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecheckChain chain(c.types, c.slots);
    auto previous = std::make_shared<int32_t>(42);
    std::vector<item_in_t> items(2);
    items[0].custom_data = previous;
    items[1].custom_data = previous;
    chain.Attach(&items[0], static_cast<int32_t>(c.types.size()));
    chain.Attach(&items[1], static_cast<int32_t>(c.types.size()));
    BizWATERMODELRECHECK step;
    EXPECT_EQ(step.PreProcess(items), 0);
    EXPECT_EQ(RecheckFlag(items[0]), c.flag);
    // Only the first record is flagged, and in a new holder: writing through the old pointer would
    // have changed the 42 that both records share.
    EXPECT_EQ(items[1].custom_data, previous);
    EXPECT_EQ(*previous, 42);
  }
  std::vector<item_in_t> none;
  BizWATERMODELRECHECK step;
  EXPECT_EQ(step.PreProcess(none), 0);
}

TEST_F(BizXrayMapsTest, WaterRecheckSkipsBrokenChains) {
  RecheckChain chain({0x1009F, 0x1009F, 0x1009F, 0x1009F}, {true, true, true, true});
  // Each entry breaks at a different link: no object, no first attribute, an attribute count of 0,
  // and a size that ends where the slot begins.
  chain.entries_[0].obj = nullptr;
  chain.objects_[1].attr_array[0] = nullptr;
  chain.objects_[2].attr_num = 0;
  chain.records_[3].size = 48;  // too short to hold the slot
  std::vector<item_in_t> items(1);
  chain.Attach(&items[0], 4);
  BizWATERMODELRECHECK step;
  EXPECT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(RecheckFlag(items[0]), 0);
  // Restoring the size makes the last entry count, which shows that the three broken ones ahead of
  // it don't stop the search.
  chain.records_[3].size = 56;
  EXPECT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(RecheckFlag(items[0]), 1);
}

TEST_F(BizXrayMapsTest, XrayStepsAreMadeByClassName) {
  auto made = [](const char* name) { return CreateOperatorInstance<BizBASE>(name, nullptr); };
  EXPECT_NE(dynamic_cast<BizXRAYLIQUIDOC*>(made("BizXRAYLIQUIDOC").get()), nullptr);
  EXPECT_NE(dynamic_cast<BizXRAYYOLOSEGLIQUID*>(made("BizXRAYYOLOSEGLIQUID").get()), nullptr);
  EXPECT_NE(dynamic_cast<BizXRAYMASKREPAIR*>(made("BizXRAYMASKREPAIR").get()), nullptr);
  EXPECT_NE(dynamic_cast<BizMASKTYPEMAP*>(made("BizMASKTYPEMAP").get()), nullptr);
  EXPECT_NE(dynamic_cast<BizXRAYLIQUIDMAP*>(made("BizXRAYLIQUIDMAP").get()), nullptr);
  EXPECT_NE(dynamic_cast<BizXRAYTHRESHSWITCH*>(made("BizXRAYTHRESHSWITCH").get()), nullptr);
  EXPECT_NE(dynamic_cast<BizWATERMODELRECHECK*>(made("BizWATERMODELRECHECK").get()), nullptr);
}

}  // namespace biz_xray_maps_test
