/*
 * Checks a step that decides per feature map whether a point lies below a quadratic curve and then
 * merges the decisions of the crops of one parent by vote. PreProcess reads the machine file named
 * by the control panel, chooses the curve's coefficients from it and records the parents.
 * PostProcess appends one decision per usable map, and PostProcessWithQvpipe votes the output
 * objects against the recorded parents and clears them. The recorded parents are the state shared
 * by these calls, so several tests check that none leak into another output or the next call.
 * Resolve brings a step to the point where its coefficients are chosen.
 */
#include "business_steps/biz_xray_liquid_oc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "biz_oc_records.h"
#include "biz_step_json.h"
#include "control_actions/control_action_manager.h"
#include "dataloader_inputs.h"
#include "engine/operator_class_registry.h"
#include "engine_test_doubles.h"
#include "ox_test_fixture.h"
#include "qv_test/temp_dir.h"
#include "records/qvivs_control_payloads.h"
#include "util/record_capacity.h"

namespace biz_xray_liquid_oc_test {

using Lines = std::vector<ox_test::LogLine>;

// A parent object as the loader references it: 8-byte header, rectangle.
struct LiquidParent {
  // The parent is handed over as an untyped address, so the rectangle is found by its place right
  // behind these 8 bytes. Moving or resizing a member breaks that.
  uint32_t header[2] = {128, 7};
  qvpipe_rect_s16_t rect = {};
  uint8_t rest[112] = {};
};

// The type is pasted in as it is, so it must not contain characters that JSON would need escaped.
std::string MachineFile(const char* type) {
  return std::string("{\"Hardware\":{\"MachineType\":\"") + type + "\",\"Other\":1}}";
}

class BizXrayLiquidOcTest : public ox_test::OxLogTest {
 protected:
  // Points control kind 4009 at `path`.
  void SetPath(const std::string& path) {
    // The payload holds a pointer to the text, so the text lives in a member and stays valid after
    // this helper returns, until the next SetPath.
    path_text_ = path;
    qvivs_xray_text_t payload{};
    payload.text = &path_text_[0];
    payload.length = static_cast<int32_t>(path.size());
    // A failed ASSERT leaves this helper only, and the test goes on with its next statement.
    ASSERT_EQ(panel_->Set(4009, &payload), 0);
  }
  item_in_t Record(const void* parent, std::vector<float> features = {},
                   SideData custom = nullptr) {
    item_in_t item;
    // The step gets the path of the machine file through the panel of its records, so every record
    // carries it.
    item.control_panel = panel_.get();
    item.src_object = const_cast<void*>(parent);
    item.raw_data = std::move(features);
    item.custom_data = std::move(custom);
    return item;
  }
  // A step configured with `config`, its machine resolved from a file
  // naming "Default".
  void Resolve(BizXRAYLIQUIDOC& step, const char* config) {
    ASSERT_EQ(biz_test::ReadStepJson(step, config), 0);
    SetPath(dir_.Write("machine.json", MachineFile("Default")));
    // One record is enough to make the step look up the panel and read the file.
    std::vector<item_in_t> none = {Record(nullptr)};
    ASSERT_EQ(step.PreProcess(none), 0);
    std::vector<void*> outputs;
    // Ends the call with no outputs, so nothing recorded here is left to shift the parents that
    // the test records later.
    step.PostProcessWithQvpipe(outputs);
    // Drops the line logged about the path, so tests see just their own lines.
    TakeLines();
  }

  qv_test::TempDir dir_;
  std::unique_ptr<ControlActionManager> panel_{new ControlActionManager()};
  std::string path_text_;
};

TEST_F(BizXrayLiquidOcTest, ReadParamsTakesNumbersOfAnyKindAndRefusesOtherForms) {
  BizXRAYLIQUIDOC step;
  ASSERT_EQ(
      biz_test::ReadStepJson(step,
                             "{\"ScannerB\":[1.5,-2,3000000000,-5000000000,18446744073709551615],"
                             "\"Default\":[9],\"Unknown\":\"x\"}"),
      0);
  SetPath(dir_.Write("m.json", MachineFile("ScannerB")));
  std::vector<item_in_t> items = {Record(nullptr)};
  ASSERT_EQ(step.PreProcess(items), 0);
  // The inputs cover a fraction, a negative number and integers beyond int32, below its range and
  // up to 2^64 - 1, which as a float rounds to 2^64. The entry under Unknown has the wrong form,
  // but its name is not one the step takes, so it does no harm.
  const std::vector<float> expected = {1.5f, -2.0f, 3e9f, -5e9f, 18446744073709551615.0f};
  EXPECT_EQ(step.chosen_coefficients(), expected);
  TakeLines();

  // Under a known name the value has to be an array of plain numbers; a single number, an object,
  // a string among the numbers and a nested array each fail the whole call.
  const char* refused[] = {"{\"ScannerA\":1}", "{\"Default\":{}}", "{\"ScannerD\":[1,\"2\"]}",
                           "{\"ScannerC\":[[1]]}"};
  for (const char* json : refused) {
    SCOPED_TRACE(json);
    BizXRAYLIQUIDOC bad;
    EXPECT_EQ(biz_test::ReadStepJson(bad, json), -1);
    EXPECT_EQ(TakeLines(), (Lines{{"Error", "Invalid ploy param format!\n"}}));
  }
}

TEST_F(BizXrayLiquidOcTest, MachineFileChoosesCoefficientsOnce) {
  const char* config =
      "{\"Default\":[1,1,1],\"ScannerA\":[2,2,2],\"ScannerB\":[3,3,3],"
      "\"ScannerC\":[4,5,6],\"ScannerD\":[7,7,7]}";
  BizXRAYLIQUIDOC step;
  ASSERT_EQ(biz_test::ReadStepJson(step, config), 0);
  const std::string path = dir_.Write("machine.json", MachineFile("ScannerC"));
  SetPath(path);
  LiquidParent parent;
  std::vector<item_in_t> items = {Record(&parent), Record(&parent)};
  TakeLines();
  ASSERT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(step.chosen_coefficients(), (std::vector<float>{4, 5, 6}));
  // Both records are counted although they share one parent; merging by parent happens at the
  // vote.
  EXPECT_EQ(step.recorded_parents(), 2u);
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "[BizXRAYLIQUIDOC] conf_path:[" + path + "]\n"}}));

  // A later change of the file is not read.
  dir_.Write("machine.json", MachineFile("ScannerA"));
  // The empty log shows that the path is not even looked at again. Reading the changed file would
  // have given {2, 2, 2}.
  ASSERT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(step.chosen_coefficients(), (std::vector<float>{4, 5, 6}));
  EXPECT_EQ(TakeLines(), Lines{});
}

// There are three outcomes. A readable file without a known machine type falls back to Default and
// records the parents. A path without the right extension returns 0 but chooses and records
// nothing. A file that cannot be opened or parsed returns -12003.
TEST_F(BizXrayLiquidOcTest, MachineFileFailures) {
  struct Case {
    const char* what;
    const char* name;     // file written under this name; null: none
    const char* content;  // of the file
    bool payload;
    int32_t result;
    // Per record, 0 or 1; the test multiplies it by the number of items.
    size_t recorded;
    std::vector<float> coefficients;
    std::vector<std::string> lines;  // {level, message with %s = path}
  };
  const std::string none = "Error|[BizXRAYLIQUIDOC] config file is none %s!\n";
  const std::string postfix = "Error|[BizXRAYLIQUIDOC] config file postfix is error %s!\n";
  const std::string info = "Info|[BizXRAYLIQUIDOC] conf_path:[%s]\n";
  const Case cases[] = {
      {"no machine type",
       "m.json",
       "{\"Hardware\":{}}",
       true,
       0,
       1,
       {1, 2, 3},
       {info, "Warning|[BizXRAYLIQUIDOC] config file does not match machine_type %s!\n"}},
      {"unknown machine type",
       "m.json",
       "{\"Hardware\":{\"MachineType\":\"ScannerZ\"}}",
       true,
       0,
       1,
       {1, 2, 3},
       {info, "Warning|[BizXRAYLIQUIDOC] config file does not match machine_type %s!\n"}},
      {"no hardware object",
       "m.json",
       "[1,2]",
       true,
       0,
       1,
       {1, 2, 3},
       {info, "Warning|[BizXRAYLIQUIDOC] config file does not match machine_type %s!\n"}},
      {"other extension", "a.cfg", "{}", true, 0, 0, {}, {postfix}},
      {"no dot", "machinejson", "{}", true, 0, 0, {}, {none, postfix}},
      {"no payload", nullptr, "", false, 0, 0, {}, {none, postfix}},
      {"unreadable",
       nullptr,
       "",
       true,
       -12003,
       0,
       {},
       {info, "Error|[BizXRAYLIQUIDOC] can not open config file %s!\n",
        "Error| parse json %s error\n"}},
      {"not json",
       "m.json",
       "{\"Hardware\":",
       true,
       -12003,
       0,
       {},
       {info, "Error| parse json %s error\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new panel forgets the path of the previous case, which the case without a payload would
    // otherwise pick up.
    panel_.reset(new ControlActionManager());
    std::string path;
    if (c.payload) {
      // A null name gives a path in the temporary directory under which no case writes a file.
      path = c.name != nullptr ? dir_.Write(c.name, c.content) : dir_.path() + "/missing.json";
      SetPath(path);
    }
    BizXRAYLIQUIDOC step;
    ASSERT_EQ(biz_test::ReadStepJson(step, "{\"Default\":[1,2,3],\"ScannerA\":[4,5,6]}"), 0);
    LiquidParent parent;
    std::vector<item_in_t> items = {Record(&parent), Record(&parent)};
    TakeLines();
    EXPECT_EQ(step.PreProcess(items), c.result);
    EXPECT_EQ(step.recorded_parents(), c.recorded * items.size());
    EXPECT_EQ(step.chosen_coefficients(), c.coefficients);
    Lines expected;
    for (const std::string& line : c.lines) {
      // The first bar separates level and message. The blank that follows it in the parse error
      // belongs to the message.
      const size_t bar = line.find('|');
      std::string message = line.substr(bar + 1);
      // Each template has exactly one %s. One without it would make find return npos and replace
      // throw. Without a payload the path is empty, and so is its place in the message.
      message.replace(message.find("%s"), 2, path);
      expected.emplace_back(line.substr(0, bar), message);
    }
    EXPECT_EQ(TakeLines(), expected);
  }
}

// A refused path leaves the choice open although the call returned 0, so the next call looks at
// the panel again. This is the counterpart to a resolved step, which keeps its coefficients.
TEST_F(BizXrayLiquidOcTest, WrongExtensionIsRetriedOnTheNextCall) {
  BizXRAYLIQUIDOC step;
  ASSERT_EQ(biz_test::ReadStepJson(step, "{\"ScannerA\":[4,5,6]}"), 0);
  SetPath(dir_.Write("a.cfg", MachineFile("ScannerA")));
  LiquidParent parent;
  std::vector<item_in_t> items = {Record(&parent)};
  EXPECT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(step.recorded_parents(), 0u);
  SetPath(dir_.Write("a.json", MachineFile("ScannerA")));
  EXPECT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(step.recorded_parents(), 1u);
  EXPECT_EQ(step.chosen_coefficients(), (std::vector<float>{4, 5, 6}));
}

// One classification entry of `item` with maps holding {d0, d1, d2} each.
struct LiquidBatch {
  LiquidBatch(item_in_t* item, const std::vector<std::vector<float>>& maps) {
    entries.resize(1);
    // The entry refers to the item by pointer, so the item has to outlive the batch.
    entries[0].item = item;
    entries[0].oc_result = std::make_shared<item_oc_out_t>();
    for (const auto& values : maps) {
      item_feat_t feat;
      feat.c = 1;
      feat.h = 1;
      feat.w = static_cast<int32_t>(values.size());
      // The parentheses zero the array, and the extra element gives even an empty map some
      // storage. The array deleter is needed because shared_ptr<float> would otherwise use plain
      // delete on memory from new[].
      std::shared_ptr<float> data(new float[values.size() + 1](), std::default_delete<float[]>());
      std::copy(values.begin(), values.end(), data.get());
      feat.data = data;
      entries[0].oc_result->feats.push_back(feat);
    }
  }
  // One value per decided map, in map order. A skipped map leaves no gap, so positions match the
  // maps only when none was skipped.
  std::vector<int32_t> Decisions() const {
    std::vector<int32_t> out;
    for (const item_oc_cls_t& cls : entries[0].oc_result->cls) out.push_back(cls.sub_type);
    return out;
  }
  std::vector<item_alg_t> entries;
};

TEST_F(BizXrayLiquidOcTest, DecisionsAgainstTheCurve) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Curve p = x (c1 = 1); x = 65535 * first value, y = 20 * third value.
  struct Case {
    const char* what;
    std::vector<float> features;
    std::vector<std::vector<float>> maps;
    std::vector<int32_t> decisions;
  };
  // With p = x the first map gives x = 65.535 and y = 10, so p is above y and the decision is 1.
  // The second gives x = 0 and y = 20, hence 0.
  const std::vector<std::vector<float>> maps = {{0.001f, 0, 0.5f}, {0, 0, 1.0f}};
  // With at least five features, a high enough F[3] or F[4] makes the record's own first and third
  // feature replace the values of every map. The limit for F[3] lies between 0.9960 and 0.9962,
  // that for F[4] between 0.9970 and 0.9990. In the second case x and y are both 0, which shows
  // that equality decides 0. A comparison with NaN is false, so it also gives 0.
  const Case cases[] = {
      {"own values by F[3]", {0.001f, 0, 1.0f, 0.9962f, 0}, maps, {1, 1}},
      {"own values by F[4]", {0, 0, 0, 0.5f, 0.9990f}, maps, {0, 0}},
      {"map values", {0.001f, 0, 1.0f, 0.5f, 0.5f}, maps, {1, 0}},
      {"F[3] just below", {0, 0, 0, 0.9960f, 0.9970f}, maps, {1, 0}},
      {"under five features", {0, 0, 0, 0.9962f}, maps, {1, 0}},
      {"short map skipped", {}, {{0.001f, 0}, {0.001f, 0, 0.5f}}, {1}},
      {"not a number", {}, {{0.001f, 0, nan}, {nan, 0, 0}}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BizXRAYLIQUIDOC step;
    Resolve(step, "{\"Default\":[0,1,0]}");
    item_in_t item = Record(nullptr, c.features);
    LiquidBatch batch(&item, c.maps);
    EXPECT_EQ(step.PostProcess(batch.entries), 0);
    EXPECT_EQ(batch.Decisions(), c.decisions);
    for (const item_oc_cls_t& cls : batch.entries[0].oc_result->cls) {
      // Just sub_type carries the decision; the other two fields stay 0.
      EXPECT_EQ(cls.bold_type, 0);
      EXPECT_EQ(cls.confidence, 0.0f);
    }
  }
}

TEST_F(BizXrayLiquidOcTest, CurveFusesItsFirstTwoTerms) {
  // Finds coefficients where the fused and the separately rounded curve
  // differ, and a y between them.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.1f, 1.0f);
  for (int attempt = 0; attempt < 100000; ++attempt) {
    const float c0 = unit(random);
    const float c1 = unit(random);
    const float d0 = unit(random) / 1000.0f;
    const float x = 65535.0f * d0;
    // volatile forces every intermediate result to be stored as a rounded float. Without it the
    // compiler could fuse these operations itself, and the two curves would no longer differ.
    volatile float square = c0 * x;
    square = square * x;
    volatile float linear = c1 * x;
    const float separate = square + linear;
    // The product c0 * x * x and the sum are rounded once together here, against twice above.
    const float fused = std::fma(c0 * x, x, c1 * x);
    if (separate == fused) continue;
    // Taking the smaller value makes one curve equal to y and puts the other above it. Since
    // equality decides 0, the two ways of computing give opposite decisions: if the fused value is
    // the larger one, it yields 1 where the separate one yields 0, and the other way round.
    const float y = separate < fused ? separate : fused;
    const float d2 = y / 20.0f;
    // The step multiplies the third value by 20 again. If that does not return exactly y, the
    // point no longer sits on the lower curve and the attempt is useless.
    if (20.0f * d2 != y) continue;
    BizXRAYLIQUIDOC step;
    char config[128];
    // Nine significant digits are enough to bring a float back unchanged from its text. The third
    // coefficient is 0 so that it adds no rounding of its own.
    std::snprintf(config, sizeof(config), "{\"Default\":[%.9g,%.9g,0]}", c0, c1);
    Resolve(step, config);
    item_in_t item = Record(nullptr);
    LiquidBatch batch(&item, {{d0, 0, d2}});
    ASSERT_EQ(step.PostProcess(batch.entries), 0);
    EXPECT_EQ(batch.Decisions(), (std::vector<int32_t>{fused > y ? 1 : 0}))
        << "c0 " << c0 << " c1 " << c1 << " d0 " << d0;
    return;
  }
  // Without this the test would pass without having compared anything.
  FAIL() << "no case found";
}

// The constant curve p = 1 lies above y = 0, so each decided map gives 1. The last 10 of the 600
// maps get no decision, and the call still returns 0.
TEST_F(BizXrayLiquidOcTest, AtMost590MapsAreDecided) {
  BizXRAYLIQUIDOC step;
  Resolve(step, "{\"Default\":[0,0,1]}");
  item_in_t item = Record(nullptr);
  LiquidBatch batch(&item, std::vector<std::vector<float>>(600, {0, 0, 0}));
  ASSERT_EQ(step.PostProcess(batch.entries), 0);
  EXPECT_EQ(batch.Decisions(), std::vector<int32_t>(590, 1));
}

// Two coefficients do not make a curve, so no decision is appended, but the calls still return 0.
TEST_F(BizXrayLiquidOcTest, MissingCoefficientsAppendNothingWithOneErrorPerCall) {
  BizXRAYLIQUIDOC step;
  Resolve(step, "{\"Default\":[1,2]}");
  item_in_t item = Record(nullptr);
  const Lines error = {{"Error", "[BizXRAYLIQUIDOC] machine coefficients are missing (2)!\n"}};
  for (int call = 0; call < 2; ++call) {
    // Both batches belong to one call and share a single error line. PostProcessWithQvpipe ends
    // the call, after which the next one reports the error again.
    for (int batch_no = 0; batch_no < 2; ++batch_no) {
      LiquidBatch batch(&item, {{0, 0, 0}});
      EXPECT_EQ(step.PostProcess(batch.entries), 0);
      EXPECT_EQ(batch.Decisions(), std::vector<int32_t>{});
    }
    std::vector<void*> outputs;
    EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    EXPECT_EQ(TakeLines(), error);
  }
}

// Objects with a coarse, a sub and a liquid attribute each.
struct VoteRecord {
  explicit VoteRecord(const std::vector<int32_t>& decisions) {
    for (int32_t decision : decisions) {
      // Objects get their attributes in this order, so tests read them with Attr at index 0, 1 and
      // 2.
      oc.Add({oc.Integer(1, 7), oc.Integer(2, decision), oc.Integer(174, decision)});
    }
    record = static_cast<qvpipe_output_oc_t*>(oc.Finish());
  }
  // Neither index is checked, and the attribute is taken to be an integer one, as the three added
  // above are.
  const qvpipe_attr_sint32_t& Attr(int32_t object, int32_t index) const {
    return *static_cast<const qvpipe_attr_sint32_t*>(record->meta_attr[object].attr_array[index]);
  }
  biz_test::OcRecord oc;
  qvpipe_output_oc_t* record;
};

std::shared_ptr<qvpipe_attr_sint32_t> LiquidCustom(int32_t value, float confidence) {
  auto custom = std::make_shared<qvpipe_attr_sint32_t>();
  custom->value = value;
  custom->confidence = confidence;
  return custom;
}

TEST_F(BizXrayLiquidOcTest, VotesMakeOneObjectPerParent) {
  BizXRAYLIQUIDOC step;
  Resolve(step, "{\"Default\":[0,0,0]}");
  LiquidParent parents[4];
  // Left and top are derived from the index, so a copied rectangle tells which parent it came
  // from.
  for (int i = 0; i < 4; ++i) parents[i].rect = {int16_t(i), int16_t(10 + i), 20, 30};
  // Custom values 18 and 16 replace the vote together with its confidence; 5 does not.
  const std::shared_ptr<qvpipe_attr_sint32_t> c18 = LiquidCustom(18, 0.9f);
  const std::shared_ptr<qvpipe_attr_sint32_t> c16 = LiquidCustom(16, 0.25f);
  const std::shared_ptr<qvpipe_attr_sint32_t> c5 = LiquidCustom(5, 0.5f);
  // Objects in call order: parent index, decision, custom data.
  std::vector<item_in_t> items = {
      Record(&parents[1], {}, c5),      Record(&parents[0], {}, nullptr),
      Record(&parents[1], {}, nullptr), Record(&parents[2], {}, c18),
      Record(&parents[1], {}, c18),     Record(&parents[0], {}, c18),
      Record(&parents[3], {}, c16)};
  ASSERT_EQ(step.PreProcess(items), 0);
  // One decision per record above, in the same order: the vote pairs object k with record k.
  VoteRecord votes({1, 1, 1, 0, 0, 0, 1});
  std::vector<void*> outputs = {votes.record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  ASSERT_EQ(votes.record->obj_num, 4);
  struct Expected {
    int parent;
    int32_t value;
    float confidence;
  };
  // Groups stand in the order in which their parents first appear. Parent 1 has the decisions 1,
  // 1, 0, so 34 wins with 2 of 3. Parent 0 has 1 and 0, and a tie goes to 32 with 0.5. A custom
  // value of 18 on a later crop does not override these votes, whereas parents 2 and 3 take 18 and
  // 16 from their sole crop.
  const Expected expected[] = {{1, 34, 2.0f / 3.0f}, {0, 32, 0.5f}, {2, 18, 0.9f}, {3, 16, 0.25f}};
  for (int j = 0; j < 4; ++j) {
    SCOPED_TRACE(j);
    const qvpipe_oc_object_t& object = votes.record->meta_attr[j];
    EXPECT_EQ(object.source_info, &parents[expected[j].parent]);
    EXPECT_EQ(object.rect.left, expected[j].parent);
    EXPECT_EQ(object.rect.top, 10 + expected[j].parent);
    EXPECT_EQ(votes.Attr(j, 0).value, 7);
    EXPECT_EQ(votes.Attr(j, 1).value, -1);
    EXPECT_EQ(votes.Attr(j, 2).value, expected[j].value);
    EXPECT_FLOAT_EQ(votes.Attr(j, 2).confidence, expected[j].confidence);
  }
  // The call has used up its parents, so the next one starts from none.
  EXPECT_EQ(step.recorded_parents(), 0u);
}

// A call of two inputs, one output each: each output votes its own
// input's objects and holds only its own parents (the second output got the
// first one's parent written over its own).
TEST_F(BizXrayLiquidOcTest, EachOutputVotesOnlyItsOwnObjects) {
  BizXRAYLIQUIDOC step;
  Resolve(step, "{\"Default\":[0,0,0]}");
  LiquidParent parents[2];
  parents[0].rect = {1, 2, 3, 4};
  parents[1].rect = {5, 6, 7, 8};
  // Opens one call for both inputs; the two PreProcess calls below add to the same recorded
  // parents.
  step.StartCall();
  std::vector<item_in_t> first = {Record(&parents[0]), Record(&parents[0])};
  std::vector<item_in_t> second = {Record(&parents[1])};
  // The index ties these records to the second output. Records of index 0 belong to the first.
  second[0].input_index = 1;
  ASSERT_EQ(step.PreProcess(first), 0);
  ASSERT_EQ(step.PreProcess(second), 0);
  VoteRecord own_first({1, 0});
  VoteRecord own_second({1});
  std::vector<void*> outputs = {own_first.record, own_second.record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  ASSERT_EQ(own_first.record->obj_num, 1);
  EXPECT_EQ(own_first.record->meta_attr[0].source_info, &parents[0]);
  ASSERT_EQ(own_second.record->obj_num, 1);
  EXPECT_EQ(own_second.record->meta_attr[0].source_info, &parents[1]);
  EXPECT_EQ(own_second.record->meta_attr[0].rect.left, 5);
  EXPECT_EQ(own_second.Attr(0, 2).value, 34);
}

// Each input one crop of its own parent, whose classification made no
// object, one, or two (one per map): every output holds what its input alone
// gives, one object of its own parent or none, whatever the crops before it.
TEST_F(BizXrayLiquidOcTest, CropsOfNoneOrSeveralObjectsMoveNoOtherOutputsParents) {
  // Objects made by each input's crop, per call.
  const std::vector<std::vector<int>> calls = {{2, 1}, {0, 1, 1}, {1, 2, 1}, {1, 0, 2}};
  LiquidParent parents[3];
  for (int p = 0; p < 3; ++p) parents[p].rect = {int16_t(10 * p + 1), 2, 3, 4};
  for (const std::vector<int>& objects : calls) {
    SCOPED_TRACE(::testing::PrintToString(objects));
    BizXRAYLIQUIDOC step;
    Resolve(step, "{\"Default\":[0,0,0]}");
    step.StartCall();
    // Held by pointer, so the VoteRecords stay in place while the vector grows and outputs already
    // refers to them.
    std::vector<std::unique_ptr<VoteRecord>> votes;
    std::vector<void*> outputs;
    for (size_t k = 0; k < objects.size(); ++k) {
      std::vector<item_in_t> crop = {Record(&parents[k])};
      crop[0].input_index = static_cast<int32_t>(k);
      ASSERT_EQ(step.PreProcess(crop), 0);
      // Round brackets are needed here: this is objects[k] copies of the value 1, while braces
      // would make a list of two elements.
      votes.push_back(std::make_unique<VoteRecord>(std::vector<int32_t>(objects[k], 1)));
      outputs.push_back(votes.back()->record);
    }
    ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    for (size_t k = 0; k < objects.size(); ++k) {
      SCOPED_TRACE(k);
      const qvpipe_output_oc_t& record = *votes[k]->record;
      // Two objects from one crop still have a single parent and merge into one. For {2, 1},
      // counting objects on across the outputs would place the second output at position 2, past
      // both recorded parents.
      ASSERT_EQ(record.obj_num, objects[k] > 0 ? 1 : 0);
      if (record.obj_num == 0) continue;
      EXPECT_EQ(record.meta_attr[0].source_info, &parents[k]);
      EXPECT_EQ(record.meta_attr[0].rect.left, parents[k].rect.left);
      EXPECT_EQ(votes[k]->Attr(0, 2).value, 34);
    }
  }
}

// The real loader feeds both steps; the sibling cuts the first call short
// before any PostProcessWithQvpipe: the next call's object must not get the
// first call's parent.
TEST_F(BizXrayLiquidOcTest, ACallCutShortLeavesNothingForTheNext) {
  auto step = std::make_shared<BizXRAYLIQUIDOC>();
  Resolve(*step, "{\"Default\":[0,0,0]}");
  auto model = std::make_shared<engine_test::TestModel>();
  model->SetBatchSize(4);
  std::shared_ptr<DataloaderBASE> loader =
      CreateOperatorInstance<DataloaderBASE>("DataloaderLIQUIDOC", nullptr);
  ASSERT_NE(loader, nullptr);
  loader->SetModel(model);
  loader->SetControlPanel(panel_.get());
  // The order matters: the step under test records its parent first, and then its sibling fails
  // the call.
  loader->SetBizList({step, std::make_shared<engine_test::FailsFirstCall>()});
  auto store = loader_test::NewStore();
  LiquidParent parents[2];
  parents[0].rect = {1, 2, 3, 4};
  parents[1].rect = {5, 6, 7, 8};
  // One detection of `parent` with one feature tensor.
  const auto input = [&](LiquidParent* parent) {
    std::vector<qvpipe_od_object_t> objects = loader_test::Detections(1);
    objects[0].source_info = parent;
    qvpipe_attr_sint32_t attribute{};
    attribute.struct_type = QVPIPE_ATTR_TYPE_SINT32;
    attribute.label = QVPIPE_ATTR_LABEL_LIQUID_CLASS;
    // The returned input refers to the attribute after this lambda has ended, so it goes through
    // the store and not by the address of the local.
    std::vector<void*> attributes = {store->Keep(attribute)};
    objects[0].attr_array = store->KeepArray(attributes);
    objects[0].attr_num = 1;
    auto od = loader_test::OdWithFeatures(
        store, objects,
        {loader_test::FeatureEntry(store.get(),
                                   {loader_test::Tensor(store.get(), 1, 1, 1, {1.0f})})});
    return qv_test::LoaderInput().Put("od_out", od).map();
  };
  TakeLines();
  // The error comes from the sibling, at a point where parents[0] has already been recorded and no
  // vote will follow to clear it.
  ASSERT_EQ(loader->CollectItems({input(&parents[0])}), -5);
  ASSERT_EQ(loader->CollectItems({input(&parents[1])}), 0);
  // A parent left over from the first call would make this 2 and take the single vote below.
  EXPECT_EQ(step->recorded_parents(), 1u);
  VoteRecord votes({1});
  std::vector<void*> outputs = {votes.record};
  ASSERT_EQ(step->PostProcessWithQvpipe(outputs), 0);
  ASSERT_EQ(votes.record->obj_num, 1);
  EXPECT_EQ(votes.record->meta_attr[0].source_info, &parents[1]);
  EXPECT_EQ(votes.record->meta_attr[0].rect.left, 5);
}

TEST_F(BizXrayLiquidOcTest, VotesStayWithinParentsAndCapacity) {
  BizXRAYLIQUIDOC step;
  Resolve(step, "{\"Default\":[0,0,0]}");
  LiquidParent parents[3];
  std::vector<item_in_t> items = {Record(&parents[0]), Record(&parents[1]), Record(&parents[2])};
  ASSERT_EQ(step.PreProcess(items), 0);
  // Five objects for three records: the last two are not voted.
  VoteRecord first({1, 0, 1, 1, 1});
  // A record of no objects of its own (another input's) gets none of the
  // first record's groups, though it has room for two.
  VoteRecord second({0, 0});
  // Built with two objects so that there is room for them, then declared empty.
  second.record->obj_num = 0;
  OutputRecordCapacity capacity;
  capacity.objects = 2;
  capacity.attributes = 3;
  RegisterRecordCapacity(second.record, capacity);
  std::vector<void*> outputs = {first.record, second.record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  // The capacity was registered under the record's address, so it is removed before the record
  // goes away.
  DropRecordCapacity(second.record);
  EXPECT_EQ(first.record->obj_num, 3);
  EXPECT_EQ(first.Attr(1, 2).value, 32);
  // The confidence is the share of the winning side, also when that side is decision 0: one vote
  // of one gives 1.
  EXPECT_EQ(first.Attr(1, 2).confidence, 1.0f);
  EXPECT_EQ(first.Attr(2, 2).value, 34);
  EXPECT_EQ(second.record->obj_num, 0);

  // Without parents nothing is voted.
  VoteRecord unrecorded({1, 1});
  outputs = {unrecorded.record};
  // The previous call cleared its parents and no PreProcess came in between, so both objects are
  // removed from the count.
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(unrecorded.record->obj_num, 0);
}

TEST_F(BizXrayLiquidOcTest, RandomFilesAndFeaturesStaySafe) {
  const uint32_t seed = 20261215;
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  SetLevel(0);
  const char* pieces[] = {
      "{", "}",    "[",  "]", "\"Hardware\"", ":", "\"MachineType\"", "\"ScannerC\"", ",",
      "1", "null", "\"", "\\"};
  for (int round = 0; round < 50; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 20);
    // Strings up to 19 pieces long, most of them broken JSON and some with the right keys. The 13
    // is the number of pieces and has to change with the list.
    for (int i = 0; i < length; ++i) text += pieces[random() % 13];
    // A new step per round, because a step that has chosen its coefficients would not read another
    // file.
    BizXRAYLIQUIDOC step;
    ASSERT_EQ(biz_test::ReadStepJson(step, "{\"Default\":[1,2,3],\"ScannerC\":[0,0,1]}"), 0);
    SetPath(dir_.Write("r.json", text));
    LiquidParent parent;
    std::vector<item_in_t> items = {Record(&parent)};
    const int32_t result = step.PreProcess(items);
    // The file exists and has the right extension, so what remains is a parsed file or a parse
    // error.
    ASSERT_TRUE(result == 0 || result == -12003) << text;
    // 0 to 6 features fall on both sides of the five that the step needs to use a record's own
    // values.
    std::vector<float> features(random() % 7);
    for (float& f : features) f = static_cast<float>(random() % 1000) / 999.0f;
    items[0].raw_data = features;
    std::vector<std::vector<float>> maps(random() % 4);
    // Lengths 0 to 4 include maps too short to hold the third value.
    for (auto& m : maps) m.assign(random() % 5, 0.5f);
    LiquidBatch batch(&items[0], maps);
    ASSERT_EQ(step.PostProcess(batch.entries), 0);
    VoteRecord votes(std::vector<int32_t>(random() % 3, 1));
    // The null output has to be passed over without failing the call.
    std::vector<void*> outputs = {votes.record, nullptr};
    ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    // With one parent there is at most one object. It is 0 when the parse failed, so that no
    // parent was recorded, or when there were no objects to vote.
    ASSERT_LE(votes.record->obj_num, 1);
  }
}

}  // namespace biz_xray_liquid_oc_test
