/*
 * Tests a zero-shot picture classifier in three steps: reading its JSON parameters and text
 * feature tables, scoring a network's outputs against those tables, and choosing and rewriting the
 * classes that are reported. A fake runner supplies model paths and hand-made output tensors, so
 * no network runs. A scoring test first gives the classifier its runner, then reads parameters,
 * then calls PostProcess, while the selection tests fill the fields themselves and call
 * SelectClasses directly. Log lines are part of what is checked, and they are drained between
 * steps so that a check sees the lines of its own step.
 */
#include "algorithms/alg_clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "rapidjson/document.h"
#include "text_model_outputs.h"

namespace alg_clip_test {

using ox_test::LogLine;
using text_test::FloatTensor;

// A runner that names model files.
class ClipRunner : public engine_test::FakeModelRunner {
 public:
  // ReadParams works out the directory of the feature files from this list; an empty list makes it
  // fail with -1.
  void SetFiles(const std::vector<std::string>& files) { model_files = files; }
};

// The algorithm with its state in view.
class ClipProbe : public AlgCLIP {
 public:
  using AlgBASE::items;
  using AlgCLIP::associate_rules;
  using AlgCLIP::delete_rules;
  using AlgCLIP::enum_table;
  using AlgCLIP::feat_length;
  using AlgCLIP::g_feat_normalize_in_net;
  using AlgCLIP::map_rules;
  using AlgCLIP::multi_label_enum_names;
  using AlgCLIP::multi_label_prompt_names;
  using AlgCLIP::q2l_threshold;
  using AlgCLIP::s1_threshold;
  using AlgCLIP::SelectClasses;
  using AlgCLIP::stage_method_lists;
  using AlgCLIP::top_k;
  using AlgCLIP::trans_confidence_map;
  using AlgCLIP::weather_enum_names;
  using AlgCLIP::weather_feat_path;
  using AlgCLIP::weather_logits;
  using AlgCLIP::weather_prompt_names;
  using AlgCLIP::weather_text;
  using AlgCLIP::zero_shot_enum_names;
  using AlgCLIP::zero_shot_feat_path;
  using AlgCLIP::zero_shot_logits;
  using AlgCLIP::zero_shot_prompt_names;
  using AlgCLIP::zero_shot_text;
};

// Writes each float low byte first whatever the host's byte order: 1.0f is 0x3f800000 and becomes
// 00 00 80 3f.
std::string FloatBytes(const std::vector<float>& values) {
  std::string bytes(values.size() * 4, '\0');
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t word = 0;
    std::memcpy(&word, &values[i], 4);
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((word >> (8 * b)) & 0xff);
  }
  return bytes;
}

// Matches level and whole text, including the closing newline, but not position or number of
// occurrences.
bool HasLine(const std::vector<LogLine>& lines, const std::string& level, const std::string& text) {
  for (const LogLine& line : lines) {
    if (line.first == level && line.second == text) return true;
  }
  return false;
}

class AlgClipTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    model->SetFiles({dir.path() + "/clip.model"});
    alg->SetModel(model);
  }
  void TearDown() override {
    // The classifier is destroyed before the SDK shuts down, so its destructor still runs with the
    // SDK up.
    alg.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  int32_t Read(const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    // EXPECT rather than ASSERT, as a failing ASSERT returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_FALSE(doc.HasParseError()) << json;
    return alg->ReadParams(doc);
  }

  qv_test::TempDir dir;
  std::shared_ptr<ClipRunner> model = std::make_shared<ClipRunner>();
  std::unique_ptr<ClipProbe> alg = std::make_unique<ClipProbe>();
};

TEST_F(AlgClipTest, ConstructorZeroesTheScalarsAndLeavesTablesAbsent) {
  // A separate object, so that nothing the fixture did to alg, such as SetModel, can hide a field
  // the constructor leaves unset.
  ClipProbe fresh;
  EXPECT_EQ(fresh.feat_length, 0);
  EXPECT_EQ(fresh.top_k, 0);
  EXPECT_EQ(fresh.s1_threshold, 0.0f);
  EXPECT_EQ(fresh.q2l_threshold, 0.0f);
  EXPECT_EQ(fresh.g_feat_normalize_in_net, 0);
  EXPECT_FALSE(fresh.zero_shot_text.loaded);
  EXPECT_FALSE(fresh.weather_text.loaded);
}

TEST_F(AlgClipTest, ReadParamsTakesEveryKeyAndLogsListElements) {
  // Table sizes are prompts times feat_length: two prompts of 2 floats take 4 values and the
  // single weather prompt takes 2.
  dir.Write("zs.bin", FloatBytes({1, 2, 3, 4}));
  dir.Write("w.bin", FloatBytes({5, 6}));
  ASSERT_EQ(Read(R"({"zero_shot_txt_feat_path": "zs.bin", "zero_shot_weather_txt_feat_path": "w.bin",
      "feat_length": 2, "s1_threshold": 0.5, "q2l_threshold": 0.25, "g_feat_normalize_in_net": 1,
      "top_k": 3, "zero_shot_promot_names": ["a cat", "a dog"], "zero_shot_enum_names": ["cat", "dog"],
      "zero_shot_weather_promot_names": ["sunny"], "zero_shot_weather_enum_names": ["sun"],
      "fintinue_mmy_promot_names": ["m"], "fintinue_mmy_enum_names": ["me"],
      "strategy_associate_keys": [["cat"]], "strategy_associate_values": [["pet"]],
      "strategy_map_keys": [["dog"]], "strategy_map_values": [["canine", "pet"]],
      "strategy_delete_keys": [[]], "strategy_delete_values": [["x"]],
      "names_enums_threshold_map": {"cat": [3, 0.5], "dog": [4, 1]},
      "trans_confidence_map": {"cat": [0.1, 0]},
      "inference_stage_method_list": [[11, 0], []]})"),
            0);
  const std::vector<LogLine> lines = TakeLines();
  EXPECT_TRUE(HasLine(lines, "Info", "param zero_shot_promot_names_1 : a dog\n"));
  EXPECT_TRUE(HasLine(lines, "Info", "param fintinue_mmy_enum_names_0 : me\n"));
  EXPECT_TRUE(HasLine(lines, "Info", "param s1_threshold : 0.500000\n"));
  EXPECT_EQ(alg->zero_shot_feat_path, dir.path() + "/zs.bin");
  EXPECT_EQ(alg->weather_feat_path, dir.path() + "/w.bin");
  EXPECT_EQ(alg->zero_shot_text.values, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(alg->weather_text.values, (std::vector<float>{5, 6}));
  EXPECT_EQ(alg->top_k, 3);
  EXPECT_EQ(alg->q2l_threshold, 0.25f);
  EXPECT_EQ(alg->g_feat_normalize_in_net, 1);
  EXPECT_EQ(alg->map_rules.values[0], (std::vector<std::string>{"canine", "pet"}));
  // An empty key list is kept as a rule of its own, since SelectClasses applies such a rule
  // without needing a key.
  EXPECT_TRUE(alg->delete_rules.keys[0].empty());
  EXPECT_EQ(alg->enum_table.at("dog").enum_value, 4);
  // The JSON has the integer 1 here: pairs in this map accept a whole number as threshold, while
  // s1_threshold refuses one.
  EXPECT_EQ(alg->enum_table.at("dog").enum_threshold, 1.0f);
  EXPECT_EQ(alg->trans_confidence_map.at("cat").lower_bound, 0.1f);
  EXPECT_EQ(alg->stage_method_lists,
            (std::vector<std::vector<int32_t>>{{11, 0}, {}}));
}

TEST_F(AlgClipTest, ReadParamsEdgeCases) {
  // An integer for a float key is refused; a real number is taken.
  ASSERT_EQ(Read(R"({"s1_threshold": 1, "zero_shot_promot_names": ["p"],
      "zero_shot_enum_names": ["e"], "strategy_map_keys": [["a"]],
      "names_enums_threshold_map": {"a": [1, 0.5], "a": [7, 0.25]}})"),
            0);
  std::vector<LogLine> lines = TakeLines();
  EXPECT_TRUE(HasLine(lines, "Error", "node name s1_threshold is not a float!\n"));
  EXPECT_EQ(alg->s1_threshold, 0.0f);
  EXPECT_TRUE(HasLine(lines, "Warning", "node name strategy_map_values not found!\n"));
  // Keys without their values are useless, so a lone strategy_map_keys loads no rule at all.
  EXPECT_TRUE(alg->map_rules.keys.empty());
  EXPECT_EQ(alg->enum_table.at("a").enum_value, 7);
  EXPECT_TRUE(HasLine(lines, "Warning", "node name inference_stage_method_list not found!\n"));

  // Written as 1.0, the same value is a real number to the parser and is accepted.
  ASSERT_EQ(Read(R"({"s1_threshold": 1.0})"), 0);
  EXPECT_EQ(alg->s1_threshold, 1.0f);
  // A reading without the prompt names empties them.
  EXPECT_TRUE(alg->zero_shot_prompt_names.empty());
}

TEST_F(AlgClipTest, WithoutModelFileReadParamsFailsBeforeRulesAndMaps) {
  // feat_length is read before the model path is needed, rules and maps after it, so a failed
  // reading leaves the classifier partly configured.
  model->SetFiles({});
  EXPECT_EQ(Read(R"({"feat_length": 4, "strategy_delete_keys": [[]],
      "strategy_delete_values": [["x"]], "names_enums_threshold_map": {"a": [1, 0.5]},
      "inference_stage_method_list": [[0]]})"),
            -1);
  EXPECT_TRUE(HasLine(TakeLines(), "Error", "model_path vec size <= 0!\n"));
  EXPECT_EQ(alg->feat_length, 4);
  EXPECT_TRUE(alg->delete_rules.keys.empty());
  EXPECT_TRUE(alg->enum_table.empty());
  EXPECT_TRUE(alg->stage_method_lists.empty());
}

// Mistyped elements are skipped with an Error line; lists that must be
// parallel and differ fail the reading.
TEST_F(AlgClipTest, MistypedElementsAreSkippedAndUnevenListsFail) {
  ASSERT_EQ(Read(R"({"zero_shot_promot_names": ["p", 5], "zero_shot_enum_names": ["e", "f"],
      "strategy_associate_keys": [["a", 3]], "strategy_associate_values": [["b"]],
      "names_enums_threshold_map": {"a": [1.5, 0.5], "b": ["x", 1], "c": [2, 0.5]},
      "trans_confidence_map": {"a": [0.1], "c": [0.1, 0.2]},
      "inference_stage_method_list": [[0, "3", 2.5, 11]]})"),
            0);
  const std::vector<LogLine> lines = TakeLines();
  EXPECT_TRUE(HasLine(lines, "Error", "node name zero_shot_promot_names_1 is not a string!\n"));
  // The bad prompt keeps its place as an empty string, so index 1 still lines up with enum name f
  // and the sizes stay equal; in the rule lists the bad element is dropped instead.
  EXPECT_EQ(alg->zero_shot_prompt_names, (std::vector<std::string>{"p", ""}));
  EXPECT_EQ(alg->associate_rules.keys[0], (std::vector<std::string>{"a"}));
  EXPECT_EQ(alg->enum_table.size(), 1u);
  EXPECT_EQ(alg->enum_table.at("c").enum_value, 2);
  EXPECT_EQ(alg->trans_confidence_map.size(), 1u);
  EXPECT_EQ(alg->stage_method_lists, (std::vector<std::vector<int32_t>>{{0, 11}}));

  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"zero_shot_promot_names": ["p", "q"], "zero_shot_enum_names": ["e"]})",
       "zero_shot_promot_names size 2 != zero_shot_enum_names size 1\n"},
      {R"({"zero_shot_weather_promot_names": ["p"]})",
       "zero_shot_weather_promot_names size 1 != zero_shot_weather_enum_names size 0\n"},
      {R"({"fintinue_mmy_promot_names": [], "fintinue_mmy_enum_names": ["e"]})",
       "fintinue_mmy_promot_names size 0 != fintinue_mmy_enum_names size 1\n"},
      {R"({"strategy_delete_keys": [["a"], ["b"]], "strategy_delete_values": [["c"]]})",
       "strategy_delete_keys size 2 != strategy_delete_values size 1\n"},
  };
  // A new object per case keeps lists from one case out of the next. A missing list counts as size
  // 0, as in the weather case, and an empty list against one name fails as well.
  for (const Case& c : cases) {
    ClipProbe other;
    other.SetModel(model);
    rapidjson::Document doc;
    doc.Parse(c.json);
    EXPECT_EQ(other.ReadParams(doc), -1) << c.json;
    EXPECT_TRUE(HasLine(TakeLines(), "Error", c.error)) << c.json;
  }
}

TEST_F(AlgClipTest, FeatureFilesReadExactlyTheTableAndSurviveFailures) {
  // A longer file's tail is ignored.
  dir.Write("zs.bin", FloatBytes({1, 2, 3, 4, 99}));
  ASSERT_EQ(Read(R"({"zero_shot_txt_feat_path": "zs.bin", "zero_shot_weather_txt_feat_path": "none.bin",
      "feat_length": 2, "zero_shot_promot_names": ["p", "q"], "zero_shot_enum_names": ["e", "f"],
      "zero_shot_weather_promot_names": ["s"], "zero_shot_weather_enum_names": ["sun"]})"),
            0);
  EXPECT_EQ(alg->zero_shot_text.values, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_TRUE(HasLine(TakeLines(), "Error",
                      "open txt feature file \"" + dir.path() + "/none.bin\" failed!\n"));
  // A file that cannot be opened does not fail the reading; the loaded flag is what marks this
  // table as absent.
  EXPECT_FALSE(alg->weather_text.loaded);
}

TEST_F(AlgClipTest, ModelPathWithoutSlashIsTheDirectory) {
  // With no slash to cut at, the whole name serves as the directory, whereas dir/clip.model would
  // give dir. The reading returns 0 though the test writes no feature file there.
  model->SetFiles({"clipmodel"});
  ASSERT_EQ(Read(R"({"zero_shot_txt_feat_path": "zs.bin"})"), 0);
  EXPECT_EQ(alg->zero_shot_feat_path, "clipmodel/zs.bin");
}

// A short file leaves the rest of the table zero and says how much it held.
TEST_F(AlgClipTest, ShortFeatureFileZeroesTheRest) {
  dir.Write("zs.bin", FloatBytes({1, 2, 3}));
  ASSERT_EQ(Read(R"({"zero_shot_txt_feat_path": "zs.bin", "feat_length": 3,
      "zero_shot_promot_names": ["p", "q"], "zero_shot_enum_names": ["e", "f"]})"),
            0);
  // Two prompts of length 3 ask for 6 floats: the first prompt gets its full row and the second a
  // row of zeros.
  EXPECT_EQ(alg->zero_shot_text.values, (std::vector<float>{1, 2, 3, 0, 0, 0}));
  EXPECT_TRUE(HasLine(TakeLines(), "Error",
                      "txt feature file \"" + dir.path() + "/zs.bin\" holds 3 of 6 floats!\n"));
}

// A second reading with more prompts sizes the table for them.
TEST_F(AlgClipTest, SecondReadingWithMorePromptsGrowsTheTable) {
  dir.Write("zs.bin", FloatBytes({1, 2, 3, 4, 5, 6}));
  // One prompt takes only the first 2 of the file's 6 floats; three prompts later take all of
  // them, so a table kept at its old size would be caught.
  ASSERT_EQ(Read(R"({"zero_shot_txt_feat_path": "zs.bin", "feat_length": 2,
      "zero_shot_promot_names": ["p"], "zero_shot_enum_names": ["e"]})"),
            0);
  EXPECT_EQ(alg->zero_shot_text.values.size(), 2u);
  ASSERT_EQ(Read(R"({"zero_shot_txt_feat_path": "zs.bin", "feat_length": 2,
      "zero_shot_promot_names": ["p", "q", "r"], "zero_shot_enum_names": ["e", "f", "g"]})"),
            0);
  EXPECT_EQ(alg->zero_shot_text.values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
}


struct ClipOutcome {
  int32_t ret = 0;
  std::vector<item_alg_t> results;
  std::vector<LogLine> lines;
};

// Scoring on hand-made tables: 2-value features, the zero-shot prompts
// "cat a" (1, 0), "cat b" (0.5, 0), "bird" (0, 1), "dog" (-1, 0), and the
// weather prompts given by the test.
class AlgClipScoreTest : public AlgClipTest {
 protected:
  // Turns normalisation off in the classifier, so the feature values a test gives are scored
  // exactly as written.
  void Configure(const std::string& extra, const std::vector<float>& weather_rows = {0, 1},
                 const std::string& weather_names = R"(["sunny"])",
                 const std::string& weather_enums = R"(["sun"])") {
    Configure(extra, false, weather_rows, weather_names, weather_enums);
  }
  // With normalize_here true the g_feat_normalize_in_net key is left to extra, which the callers
  // set to 0; naming it in both places would put the key in the JSON twice.
  void Configure(const std::string& extra, bool normalize_here,
                 const std::vector<float>& weather_rows = {0, 1},
                 const std::string& weather_names = R"(["sunny"])",
                 const std::string& weather_enums = R"(["sun"])") {
    dir.Write("zs.bin", FloatBytes({1, 0, 0.5f, 0, 0, 1, -1, 0}));
    dir.Write("w.bin", FloatBytes(weather_rows));
    // s1_threshold is 0.0 and not 0 because an integer is refused, and at zero it lets small
    // softmax shares through. The enum table leaves out bird, gives fog the value 0, and shares
    // cat between zero-shot and multi-label names, which the tests below rely on.
    ASSERT_EQ(Read(R"({"zero_shot_txt_feat_path": "zs.bin", "zero_shot_weather_txt_feat_path": "w.bin",
        "feat_length": 2, "s1_threshold": 0.0, "q2l_threshold": 0.5, "top_k": 10, "zero_shot_promot_names": ["cat a", "cat b", "bird", "dog"],
        "zero_shot_enum_names": ["cat", "cat", "bird", "dog"],
        "zero_shot_weather_promot_names": )" + weather_names +
                   R"(, "zero_shot_weather_enum_names": )" + weather_enums + R"(,
        "fintinue_mmy_promot_names": ["m cat", "m owl", "m fox"],
        "fintinue_mmy_enum_names": ["cat", "owl", "fox"],
        "names_enums_threshold_map": {"cat": [1, 0.5], "dog": [2, 0.5], "owl": [3, 0.5],
            "fox": [4, 0.5], "sun": [5, 0.5], "rain": [6, 0.5], "fog": [0, 0.5]})" +
                   (normalize_here ? "" : R"(, "g_feat_normalize_in_net": 1)") + extra + "}"),
              0);
    TakeLines();
  }
  // One row of picture features per entry; multi-label rows make a second
  // output.
  ClipOutcome Post(const std::vector<std::vector<float>>& features,
                   const std::vector<std::vector<float>>& multi = {}, int d1 = 2) {
    // d1 sets the feature length of the tensor apart from the row length, so a test can offer 3 or
    // 1 values against feat_length 2. A row needs at least d1 values.
    const int rows = static_cast<int>(features.size());
    FloatTensor picture({rows, d1, 1, 1});
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < d1; ++c) picture.At(r, c, 0, 0) = features[r][c];
    }
    model->output_names = {"feat"};
    model->outputs["feat"] = ModelOutput{picture.get(), 0};
    // Declared outside the branch so that the tensor is still alive when PostProcess reads it.
    std::unique_ptr<FloatTensor> labels;
    if (!multi.empty()) {
      labels = std::make_unique<FloatTensor>(
          std::vector<int>{rows, static_cast<int>(multi[0].size()), 1, 1});
      for (int r = 0; r < rows; ++r) {
        for (size_t c = 0; c < multi[r].size(); ++c) {
          labels->At(r, static_cast<int>(c), 0, 0) = multi[r][c];
        }
      }
      model->output_names.push_back("labels");
      model->outputs["labels"] = ModelOutput{labels->get(), 0};
    }
    ClipOutcome outcome;
    outcome.results.assign(features.size(), item_alg_t());
    outcome.ret = alg->PostProcess(outcome.results);
    outcome.lines = TakeLines();
    return outcome;
  }
};

// The softmax of 100·dot over the four zero-shot rows for feature (x, y).
std::vector<double> ZeroShotProbs(double x, double y) {
  // The rows match zs.bin in order. Subtracting the largest logit leaves the ratios alone and
  // keeps each exponent at or below 0, so exp cannot overflow.
  const double logits[4] = {100 * x, 100 * 0.5 * x, 100 * y, -100 * x};
  double m = logits[0], total = 0;
  for (double l : logits) m = std::max(m, l);
  std::vector<double> p;
  for (double l : logits) p.push_back(std::exp(l - m));
  for (double v : p) total += v;
  for (double& v : p) v /= total;
  return p;
}

TEST_F(AlgClipScoreTest, ZeroShotKeepsTheBestPromptPerEnumAndDropsUnknownEnums) {
  Configure(R"(, "inference_stage_method_list": [[0]])");
  // The logits are 1, 0.5, 1.2 and -1, giving shares of about 0.34, 0.20, 0.41 and 0.05. Bird has
  // the largest yet is dropped, and the others are not scaled up to fill its place.
  const ClipOutcome out = Post({{0.01f, 0.012f}});
  ASSERT_EQ(out.ret, 0);
  const std::vector<double> p = ZeroShotProbs(0.01, 0.012);
  // bird is not in the enum table; cat keeps "cat a" (the higher one).
  EXPECT_TRUE(HasLine(out.lines, "Error",
                      "the enum bird is not in the names_enums_threshold_map!! check the conf!\n"));
  const std::vector<item_oc_cls_t>& cls = out.results[0].oc_result->cls;
  ASSERT_EQ(cls.size(), 2u);
  EXPECT_EQ(cls[0].sub_type, 1);
  EXPECT_NEAR(cls[0].confidence, p[0], 1e-5);
  EXPECT_EQ(cls[1].sub_type, 2);
  EXPECT_NEAR(cls[1].confidence, p[3], 1e-5);
  bool listed = false;
  for (const LogLine& line : out.lines) {
    if (line.second.rfind("debug print final results:\n", 0) == 0) {
      listed = true;
      EXPECT_NE(line.second.find("enum_value:cat: {1, cat a, "), std::string::npos) << line.second;
      EXPECT_NE(line.second.find(", 0}\n"), std::string::npos) << line.second;
    }
  }
  EXPECT_TRUE(listed);
}

// Multi-label values: below q2l_threshold neither create nor raise; equal
// does; an existing entry is raised without the enum table.
TEST_F(AlgClipScoreTest, MultiLabelValuesAgainstTheThreshold) {
  Configure(R"(, "inference_stage_method_list": [[0, 3]])");
  struct Case {
    std::vector<float> values;  // cat, owl, fox
    float cat;                  // expected cat score (< 0: the zero-shot one)
    bool owl;
  } cases[] = {
      {{0.99f, 0.49f, 0.1f}, 0.99f, false},
      {{0.3f, 0.5f, 0.1f}, -1.0f, true},
      {{0.4f, 0.6f, 0.1f}, -1.0f, true},
  };
  // Logits 1, 0.5, 0 and -1 put cat at about 0.47. So 0.99 raises it, while 0.3 and 0.4 are under
  // q2l_threshold 0.5 and leave it alone; owl has no zero-shot entry and comes into being only
  // from 0.5 upwards.
  const std::vector<double> p = ZeroShotProbs(0.01, 0.0);
  for (const Case& c : cases) {
    const ClipOutcome out = Post({{0.01f, 0.0f}}, {c.values});
    ASSERT_EQ(out.ret, 0);
    float cat = -2.0f;
    bool owl = false;
    for (const item_oc_cls_t& k : out.results[0].oc_result->cls) {
      if (k.sub_type == 1) cat = k.confidence;
      if (k.sub_type == 3) owl = true;
      EXPECT_NE(k.sub_type, 4);
    }
    EXPECT_NEAR(cat, c.cat < 0 ? p[0] : c.cat, 1e-5) << c.values[0];
    EXPECT_EQ(owl, c.owl) << c.values[1];
  }
}

TEST_F(AlgClipScoreTest, WeatherListsUpToFivePromptsButKeepsOne) {
  // The feature (0, 0.01) turns the second column into logits 1, 0.9, 0.8 and so on down to 0.5,
  // so the prompts rank in the order of their names.
  Configure(R"(, "inference_stage_method_list": [[11]])", {0, 1, 0, 0.9f, 0, 0.8f, 0, 0.7f, 0, 0.6f, 0, 0.5f},
            R"(["w0", "w1", "w2", "w3", "w4", "w5"])", R"(["sun", "rain", "hail", "fog", "sun", "sun"])");
  const ClipOutcome out = Post({{0.0f, 0.01f}});
  ASSERT_EQ(out.ret, 0);
  std::string listing;
  for (const LogLine& line : out.lines) {
    if (line.second.rfind("inference_stage_method: 11\n", 0) == 0) listing = line.second;
  }
  EXPECT_NE(listing.find("Top1: w0 sun 5 "), std::string::npos) << listing;
  // Hail is not in the enum table and is listed with value 0 instead of being left out.
  EXPECT_NE(listing.find("Top3: w2 hail 0 "), std::string::npos) << listing;
  EXPECT_NE(listing.find("Top5: w4 sun 5 "), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Top6"), std::string::npos) << listing;
  // Although three prompts share sun and five are listed, one weather entry is written, that of
  // the top prompt.
  ASSERT_EQ(out.results[0].oc_result->cls.size(), 1u);
  EXPECT_EQ(out.results[0].oc_result->cls[0].sub_type, 5);
  // The listing did not add "hail" to the table.
  EXPECT_EQ(alg->enum_table.count("hail"), 0u);
}

TEST_F(AlgClipScoreTest, SingleWeatherPromptScoresOneEvenWithEnumValueZero) {
  Configure(R"(, "inference_stage_method_list": [[11]])", {0, 1}, R"(["misty"])", R"(["fog"])");
  // The softmax over a single logit is 1 whatever the feature; here the logit is -20.
  const ClipOutcome out = Post({{0.3f, -0.2f}});
  ASSERT_EQ(out.results[0].oc_result->cls.size(), 1u);
  // Value 0 would keep an ordinary class out of the result, but the weather entry is written
  // regardless.
  EXPECT_EQ(out.results[0].oc_result->cls[0].sub_type, 0);
  EXPECT_EQ(out.results[0].oc_result->cls[0].confidence, 1.0f);
}

// Normalisation reads no more than the feature's values (d1 1 under
// feat_length 2).
TEST_F(AlgClipScoreTest, FeatureLengthMismatchSkipsTheSet) {
  Configure(R"(, "g_feat_normalize_in_net": 0, "inference_stage_method_list": [[0, 11]])", true);
  // One length above and one below feat_length 2: the feature is not cut or padded to fit, and
  // both the zero-shot and the weather set give no class while PostProcess still returns 0.
  for (const int d1 : {3, 1}) {
    const ClipOutcome out = Post({{0.01f, 0.0f, 0.0f}}, {}, d1);
    ASSERT_EQ(out.ret, 0);
    const std::string error =
        "featA and featB A_c!= B_r: [" + std::to_string(d1) + "] != [2]\n";
    EXPECT_TRUE(HasLine(out.lines, "Error", error));
    EXPECT_TRUE(out.results[0].oc_result->cls.empty());
  }
}

// Stages run weather, zero-shot, multi-label, once each; a one-output model
// never runs multi-label.
TEST_F(AlgClipScoreTest, StagesRunOnceEachInTheirFixedOrder) {
  Configure(R"(, "inference_stage_method_list": [[3, 0, 11, 0]])");
  for (const bool two : {true, false}) {
    const ClipOutcome out =
        two ? Post({{0.01f, 0.0f}}, {{0.1f, 0.1f, 0.1f}}) : Post({{0.01f, 0.0f}});
    std::vector<std::string> stages;
    for (const LogLine& line : out.lines) {
      if (line.second.rfind("inference_stage_method: ", 0) == 0) {
        stages.push_back(line.second.substr(0, line.second.find('\n')));
      }
    }
    // The JSON says 3, 0, 11, 0: neither its order nor the repeated 0 shows up.
    std::vector<std::string> expected = {"inference_stage_method: 11", "inference_stage_method: 0"};
    if (two) expected.push_back("inference_stage_method: 3");
    EXPECT_EQ(stages, expected);
  }
}

TEST_F(AlgClipScoreTest, OutputChecksReturnTheirCodes) {
  Configure(R"(, "inference_stage_method_list": [[0]])");
  FloatTensor good({2, 2, 1, 1});
  FloatTensor wrong_rows({3, 2, 1, 1});
  struct Case {
    ModelOutput first;
    ModelOutput second;
    bool two;
    int32_t code;
    std::vector<std::string> errors;
  } cases[] = {
      {{good.get(), 5}, {}, false, -1,
       {"output blob type 5 is not NetResultForward!\n", "getBlobInfo output_blob Failed!\n"}},
      {{wrong_rows.get(), 0}, {}, false, -1,
       {"batchsize 3 != output size 2\n", "getBlobInfo output_blob Failed!\n"}},
      {{good.get(), 0}, {nullptr, 0}, true, -2,
       {"QVOP_Matrix_Ptr2 result Failed!\n", "getBlobInfo output_blob2 Failed!\n"}},
  };
  // The return code tells which output was refused: -1 for the first, -2 for the second.
  for (const Case& c : cases) {
    model->output_names = c.two ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a"};
    model->outputs["a"] = c.first;
    model->outputs["b"] = c.second;
    std::vector<item_alg_t> results(2);
    EXPECT_EQ(alg->PostProcess(results), c.code);
    std::vector<std::string> errors;
    for (const LogLine& line : TakeLines()) {
      if (line.first == "Error") errors.push_back(line.second);
    }
    EXPECT_EQ(errors, c.errors);
    // After a failure the last result too has its oc_result, with no classes in it, so reading it
    // does not hit null.
    ASSERT_NE(results[1].oc_result, nullptr);
    EXPECT_TRUE(results[1].oc_result->cls.empty());
  }
}

// Objects are counted from the active start; each takes its item's region.
TEST_F(AlgClipScoreTest, ObjectsCountFromTheActiveStart) {
  Configure(R"(, "inference_stage_method_list": [[0]])");
  // The range starts at row 1 and holds 2 rows, so result 0 reads row 1 and result 1 reads row 2.
  // Counted from row 0, result 1 would get the bird row, where dog has under 0.01.
  FloatTensor picture({3, 2, 1, 1});
  picture.At(0, 0, 0, 0) = 0.05f;    // outside the range
  picture.At(1, 1, 0, 0) = 0.05f;    // bird: dropped, cat and dog remain
  picture.At(2, 0, 0, 0) = -0.05f;   // dog
  picture.SetRange(1, 2);
  model->output_names = {"feat"};
  model->outputs["feat"] = ModelOutput{picture.get(), 0};
  std::vector<item_in_t> items(2);
  items[1].rect.lr.x = 3;
  std::vector<item_alg_t> results(2);
  results[0].item = &items[0];
  results[1].item = &items[1];
  ASSERT_EQ(alg->PostProcess(results), 0);
  ASSERT_FALSE(results[1].oc_result->cls.empty());
  EXPECT_EQ(results[1].oc_result->cls[0].sub_type, 2);
  EXPECT_GT(results[1].oc_result->cls[0].confidence, 0.99f);
  EXPECT_EQ(results[1].oc_result->rect.lr.x, 3);
  EXPECT_EQ(results[0].oc_result->cls.size(), 2u);
}

// lower 0.1, s1 0.5: scores in (0.1, 0.5] gain s1, capped at 0.8; a
// positive new score replaces them.
TEST(AlgClipTransferTest, ConfidenceTransferTable) {
  // Rows in turn: 0.4 + 0.5 = 0.9 is cut to 0.8, 0.2 becomes 0.7, 0.6 lies above the range and
  // 0.05 below it. The upper bound 0.5 belongs to the range and the lower bound 0.1 does not. In
  // the last row 0.3 replaces 0.4, so a replacement can also lower a score.
  struct Case {
    float new_score;
    float score;
    float expected;
  } cases[] = {
      {0.0f, 0.4f, 0.8f}, {0.0f, 0.2f, 0.7f}, {0.0f, 0.6f, 0.6f},
      {0.0f, 0.05f, 0.05f}, {0.0f, 0.5f, 0.8f}, {0.0f, 0.1f, 0.1f}, {0.3f, 0.4f, 0.3f},
  };
  for (const Case& c : cases) {
    std::map<std::string, clip_result_t> results = {{"cat", {1, "p", c.score, 0}},
                                                    {"dog", {2, "q", 0.4f, 0}}};
    ApplyConfidenceTransfer({{"cat", {0.1f, c.new_score}}, {"owl", {0.1f, 0.9f}}}, 0.5f, &results);
    EXPECT_FLOAT_EQ(results.at("cat").score, c.expected) << c.score << " " << c.new_score;
    EXPECT_EQ(results.at("cat").prompt, "p");
    // Dog has no transfer entry and keeps its score; owl has one but no result, and none is
    // created.
    EXPECT_EQ(results.at("dog").score, 0.4f);
    EXPECT_EQ(results.count("owl"), 0u);
  }
}

// Selection, rules and the written result. Enum values: a 1, b 2, c 3,
// x 4, z 5, w 6; "n" is not in the table.
TEST_F(AlgClipTest, SelectionAndRules) {
  using Rules = std::vector<std::vector<std::string>>;
  struct Case {
    const char* what;
    // Cuts off the candidates ranked by score, and 0 picks one just as 1 does. With 3, b at 0.3
    // uses up the second slot although s1_threshold 0.5 then drops it, so x in fourth place does
    // not move up; c stays at 0.2 because it came from method 3.
    int32_t top_k;
    // Each holds enum value, prompt, score and method. A method 0 score equal to s1_threshold is
    // kept, as the last case shows with a at 0.5.
    std::map<std::string, clip_result_t> candidates;
    // A key list is paired with the value list at the same index, and the rule fires if all its
    // keys were selected, an empty list included. Keys are looked up in the selection as it was
    // before the rules: after a is mapped to c, a delete rule keyed on c does not fire, while one
    // keyed on a still does and removes c.
    Rules associate_keys, associate_values, map_keys, map_values, delete_keys, delete_values;
    std::vector<int32_t> cls;  // sub_types in order
    // Also shows entries with enum value 0, such as n, which the written classes leave out.
    std::string listing;
  } cases[] = {
      {"top_k 1", 1, {{"a", {1, "pa", 0.4f, 3}}, {"b", {2, "pb", 0.9f, 0}}}, {}, {}, {}, {}, {}, {},
       {2}, "enum_value:b: {2, pb, 0.9, 0}\n"},
      {"top_k 0", 0, {{"a", {1, "pa", 0.4f, 3}}, {"b", {2, "pb", 0.9f, 0}}}, {}, {}, {}, {}, {}, {},
       {2}, "enum_value:b: {2, pb, 0.9, 0}\n"},
      {"top_k 3", 3,
       {{"a", {1, "pa", 0.9f, 0}}, {"b", {2, "pb", 0.3f, 0}}, {"c", {3, "pc", 0.2f, 3}},
        {"x", {4, "px", 0.1f, 3}}},
       {}, {}, {}, {}, {}, {}, {1, 3},
       "enum_value:a: {1, pa, 0.9, 0}\nenum_value:c: {3, pc, 0.2, 3}\n"},
      {"associate", 5, {{"a", {1, "pa", 0.9f, 0}}, {"c", {3, "pc", 0.7f, 0}}}, {{"a"}, {"a"}},
       {{"b"}, {"c"}}, {}, {}, {}, {}, {1, 3, 2},
       "enum_value:a: {1, pa, 0.9, 0}\nenum_value:c: {3, pc, 0.7, 0}\n"
       "enum_value:b: {2, associate_process, 0.5, 100}\n"},
      {"associate unmet", 5, {{"a", {1, "pa", 0.9f, 0}}}, {{"a", "c"}}, {{"b"}}, {}, {}, {}, {},
       {1}, "enum_value:a: {1, pa, 0.9, 0}\n"},
      {"map", 5, {{"a", {1, "pa", 0.7f, 0}}}, {}, {}, {{"a"}}, {{"c"}}, {{"c"}}, {{"a"}}, {3},
       "enum_value:c: {3, map_process, 0.7, 100}\n"},
      {"map without keys in the working map", 5, {{"a", {1, "pa", 0.7f, 0}}}, {}, {},
       {{"a"}, {"a"}}, {{"c"}, {"b"}}, {}, {}, {3, 2},
       "enum_value:c: {3, map_process, 0.7, 100}\nenum_value:b: {2, map_process, 0.5, 100}\n"},
      {"delete with empty keys", 5, {{"a", {1, "pa", 0.9f, 0}}, {"x", {4, "px", 0.6f, 0}}}, {}, {},
       {}, {}, {{}}, {{"x", "z"}}, {1}, "enum_value:a: {1, pa, 0.9, 0}\n"},
      {"conditions test the selected map", 5, {{"a", {1, "pa", 0.7f, 0}}}, {}, {}, {{"a"}},
       {{"c"}}, {{"a"}}, {{"c"}}, {}, ""},
      {"equal scores in name order, value 0 left out", 5, {{"a", {1, "pa", 0.5f, 0}}}, {{"a"}},
       {{"z", "n", "b"}}, {}, {}, {}, {}, {1, 2, 5},
       "enum_value:a: {1, pa, 0.5, 0}\nenum_value:b: {2, associate_process, 0.5, 100}\n"
       "enum_value:n: {0, associate_process, 0.5, 100}\n"
       "enum_value:z: {5, associate_process, 0.5, 100}\n"},
  };
  for (const Case& c : cases) {
    ClipProbe probe;
    // Used twice: as the cut-off for method 0 scores and as the score of a class that a rule adds.
    // Mapping a to c hands over a's 0.7, but a second rule on a finds it already gone and gives b
    // 0.5.
    probe.s1_threshold = 0.5f;
    probe.top_k = c.top_k;
    probe.enum_table = {{"a", {1, 0}}, {"b", {2, 0}}, {"c", {3, 0}},
                        {"x", {4, 0}}, {"z", {5, 0}}, {"w", {6, 0}}};
    // A value that is already selected is not overwritten: c keeps 0.7 when a is associated with
    // it, while the newly added b gets 0.5 and method 100.
    probe.associate_rules = {c.associate_keys, c.associate_values};
    probe.map_rules = {c.map_keys, c.map_values};
    probe.delete_rules = {c.delete_keys, c.delete_values};
    item_oc_out_t out;
    TakeLines();
    probe.SelectClasses(c.candidates, {}, &out);
    std::vector<int32_t> cls;
    for (const item_oc_cls_t& k : out.cls) {
      EXPECT_EQ(k.bold_type, 0);
      cls.push_back(k.sub_type);
    }
    EXPECT_EQ(cls, c.cls) << c.what;
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{
                               {"Debug", "debug print final results:\n" + c.listing}}))
        << c.what;
    // Looking up an unknown name must not insert it, which operator[] on the map would do.
    EXPECT_EQ(probe.enum_table.count("n"), 0u);
  }
}

// The weather entry is written after the classes, also with value 0.
TEST_F(AlgClipTest, WeatherEntryFollowsTheClasses) {
  ClipProbe probe;
  probe.top_k = 3;
  item_oc_out_t out;
  // n and fog both have enum value 0; only fog, passed as the weather entry, reaches the result.
  probe.SelectClasses({{"a", {1, "pa", 0.9f, 0}}, {"n", {0, "pn", 0.8f, 3}}},
                      {{"fog", {0, "misty", 0.6f, 11}}}, &out);
  ASSERT_EQ(out.cls.size(), 2u);
  EXPECT_EQ(out.cls[0].sub_type, 1);
  EXPECT_EQ(out.cls[0].confidence, 0.9f);
  EXPECT_EQ(out.cls[1].sub_type, 0);
  EXPECT_EQ(out.cls[1].confidence, 0.6f);
}

// NaN ranks last and the order stays a permutation.
TEST(AlgClipSortTest, ArgSortDescendingPutsNanLast) {
  // An ordering comparison with NaN is false, so sorting with a plain greater-than would break the
  // strict weak ordering that std::sort requires.
  const float nan = std::nanf("");
  const float scores[] = {0.2f, nan, 0.9f, nan, -1.0f, 0.5f};
  // By score that is 0.9, 0.5, 0.2, -1, then the two NaN entries in index order 1, 3.
  EXPECT_EQ(ArgSortDescending(scores, 6), (std::vector<int32_t>{2, 5, 0, 4, 1, 3}));
  EXPECT_TRUE(ArgSortDescending(scores, 0).empty());
  EXPECT_TRUE(ArgSortDescending(scores, -2).empty());
}

// An all-zero picture feature is left as it is: every prompt scores the
// same finite probability.
TEST_F(AlgClipScoreTest, AllZeroFeatureIsNotNormalised) {
  Configure(R"(, "g_feat_normalize_in_net": 0, "inference_stage_method_list": [[0]])", true);
  const ClipOutcome out = Post({{0.0f, 0.0f}});
  ASSERT_EQ(out.ret, 0);
  ASSERT_EQ(out.results[0].oc_result->cls.size(), 2u);
  for (const item_oc_cls_t& k : out.results[0].oc_result->cls) {
    // Four equal logits share 1, and bird still takes its quarter although only cat and dog are
    // written.
    EXPECT_FLOAT_EQ(k.confidence, 0.25f);
  }
}

// Normalisation divides the first feat_length values by their norm:
// (0.03, 0.04) scores as (0.6, 0.8).
TEST_F(AlgClipScoreTest, FeatureIsNormalisedUnlessTheNetDidIt) {
  Configure(R"(, "g_feat_normalize_in_net": 0, "inference_stage_method_list": [[0]])", true);
  const ClipOutcome out = Post({{0.03f, 0.04f}});
  // The norm is 0.05. Unnormalised, the logits 3, 1.5, 4 and -3 would give cat about 0.25;
  // normalised they are 60, 30, 80 and -60 and cat falls to about 2e-9.
  const std::vector<double> p = ZeroShotProbs(0.6, 0.8);
  ASSERT_FALSE(out.results[0].oc_result->cls.empty());
  EXPECT_EQ(out.results[0].oc_result->cls[0].sub_type, 1);
  // The tolerance is relative, as a fixed one such as 1e-5 would accept zero for so small a value.
  EXPECT_NEAR(out.results[0].oc_result->cls[0].confidence, p[0], 1e-3 * p[0]);
}

// Multi-label scoring reads no more names than the output has values.
TEST_F(AlgClipScoreTest, MultiLabelTakesAtMostTheOutputsValues) {
  Configure(R"(, "inference_stage_method_list": [[3]])");
  // Two values stand against three configured names: cat and owl are scored, and fox has no value
  // to read.
  const ClipOutcome out = Post({{0.01f, 0.0f}}, {{0.7f, 0.9f}});
  ASSERT_EQ(out.ret, 0);
  std::vector<int32_t> cls;
  for (const item_oc_cls_t& k : out.results[0].oc_result->cls) cls.push_back(k.sub_type);
  EXPECT_EQ(cls, (std::vector<int32_t>{3, 1}));
}

// Each output is read at the entry's row of its own active range.
TEST_F(AlgClipScoreTest, MultiLabelRowsFollowTheirOwnActiveRange) {
  Configure(R"(, "inference_stage_method_list": [[3]])");
  FloatTensor picture({2, 2, 1, 1});
  // Entry 0 is row 1 of the picture tensor but row 0 of labels. Applying the picture's start to
  // labels would read past its single row.
  picture.SetRange(1, 1);
  FloatTensor labels({1, 3, 1, 1});
  labels.At(0, 1, 0, 0) = 0.9f;  // owl
  model->output_names = {"feat", "labels"};
  model->outputs["feat"] = ModelOutput{picture.get(), 0};
  model->outputs["labels"] = ModelOutput{labels.get(), 0};
  std::vector<item_alg_t> results(1);
  ASSERT_EQ(alg->PostProcess(results), 0);
  ASSERT_EQ(results[0].oc_result->cls.size(), 1u);
  EXPECT_EQ(results[0].oc_result->cls[0].sub_type, 3);
  EXPECT_FLOAT_EQ(results[0].oc_result->cls[0].confidence, 0.9f);
}

}  // namespace alg_clip_test
