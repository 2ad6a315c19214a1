#include "algorithms/alg_clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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

std::string FloatBytes(const std::vector<float>& values) {
  std::string bytes(values.size() * 4, '\0');
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t word = 0;
    std::memcpy(&word, &values[i], 4);
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((word >> (8 * b)) & 0xff);
  }
  return bytes;
}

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
    alg.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  int32_t Read(const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    EXPECT_FALSE(doc.HasParseError()) << json;
    return alg->ReadParams(doc);
  }

  qv_test::TempDir dir;
  std::shared_ptr<ClipRunner> model = std::make_shared<ClipRunner>();
  std::unique_ptr<ClipProbe> alg = std::make_unique<ClipProbe>();
};

TEST_F(AlgClipTest, ConstructorZeroesTheScalarsAndLeavesTablesAbsent) {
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
  EXPECT_TRUE(alg->delete_rules.keys[0].empty());
  EXPECT_EQ(alg->enum_table.at("dog").enum_value, 4);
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
  EXPECT_TRUE(alg->map_rules.keys.empty());
  EXPECT_EQ(alg->enum_table.at("a").enum_value, 7);
  EXPECT_TRUE(HasLine(lines, "Warning", "node name inference_stage_method_list not found!\n"));

  ASSERT_EQ(Read(R"({"s1_threshold": 1.0})"), 0);
  EXPECT_EQ(alg->s1_threshold, 1.0f);
  // A reading without the prompt names empties them.
  EXPECT_TRUE(alg->zero_shot_prompt_names.empty());
}

TEST_F(AlgClipTest, WithoutModelFileReadParamsFailsBeforeRulesAndMaps) {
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
  EXPECT_FALSE(alg->weather_text.loaded);
}

TEST_F(AlgClipTest, ModelPathWithoutSlashIsTheDirectory) {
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
  EXPECT_EQ(alg->zero_shot_text.values, (std::vector<float>{1, 2, 3, 0, 0, 0}));
  EXPECT_TRUE(HasLine(TakeLines(), "Error",
                      "txt feature file \"" + dir.path() + "/zs.bin\" holds 3 of 6 floats!\n"));
}

// A second reading with more prompts sizes the table for them.
TEST_F(AlgClipTest, SecondReadingWithMorePromptsGrowsTheTable) {
  dir.Write("zs.bin", FloatBytes({1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(Read(R"({"zero_shot_txt_feat_path": "zs.bin", "feat_length": 2,
      "zero_shot_promot_names": ["p"], "zero_shot_enum_names": ["e"]})"),
            0);
  EXPECT_EQ(alg->zero_shot_text.values.size(), 2u);
  ASSERT_EQ(Read(R"({"zero_shot_txt_feat_path": "zs.bin", "feat_length": 2,
      "zero_shot_promot_names": ["p", "q", "r"], "zero_shot_enum_names": ["e", "f", "g"]})"),
            0);
  EXPECT_EQ(alg->zero_shot_text.values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

}  // namespace alg_clip_test
