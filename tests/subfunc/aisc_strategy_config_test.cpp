// The scene strategy's maps, enumeration files, configuration and output
// records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aisc_fixture.h"
#include "subfunc_aisc/aisc_common.h"
#include "subfunc_aisc/bidirectional_map.h"

namespace subfunc_test {
namespace {

using subfunc_aisc::BidirectionalMap;
using subfunc_aisc::SubfuncAISCSTRATEGY;

// The trailing newline is part of the logged text. Log lines are compared whole in these tests, so
// leaving it out would break each comparison that uses this constant.
const LogLine kKeyExists{"Error",
                         "the key need to be inserted in BidirectionalMap is already exists!\n"};
const LogLine kValueExists{
    "Error", "the value need to be inserted in BidirectionalMap is already exists!\n"};

using AiscMapTest = SubfuncTest;

// Both directions must stay one-to-one. The second insert fails on its key ("scene" is taken) and
// the third on its value (3 is taken), which gives the two log lines in that order. A refused
// insert does not replace the old pair: "scene" still gives 3, and neither "weather" nor 4 can be
// found.
TEST_F(AiscMapTest, InsertRefusesPresentKeyOrValueAndLeavesMapUnchanged) {
  BidirectionalMap<std::string, int32_t> map;
  map.Insert("scene", 3);
  map.Insert("scene", 4);
  map.Insert("weather", 3);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{kKeyExists, kValueExists}));
  ASSERT_EQ(map.size(), 1u);
  ASSERT_NE(map.FindByKey("scene"), nullptr);
  EXPECT_EQ(*map.FindByKey("scene"), 3);
  ASSERT_NE(map.FindByValue(3), nullptr);
  EXPECT_EQ(*map.FindByValue(3), "scene");
  EXPECT_EQ(map.FindByKey("weather"), nullptr);
  EXPECT_EQ(map.FindByValue(4), nullptr);
  // "weather" and 4 each took part in a refused insert above. Pairing them now succeeds only if
  // those refusals left no half-made entry in either direction.
  map.Insert("weather", 4);
  ASSERT_NE(map.FindByValue(4), nullptr);
  EXPECT_EQ(*map.FindByValue(4), "weather");
}

TEST_F(AiscMapTest, ReadConfigFileReturnsWholeContentOrEmptyWithError) {
  // The explicit length 5 keeps the zero byte inside the string. Built from the literal alone, the
  // string would end after "a", and the test could not show that the reader returns bytes past a
  // zero and past a line break.
  const std::string bytes("a\0b\nc", 5);
  const std::string path = dir_.Write("whole.txt", bytes);
  EXPECT_EQ(subfunc_aisc::ReadConfigFile(path), bytes);
  EXPECT_TRUE(Lines().empty());
  // An empty result alone does not tell a missing file from an empty one; the log line does.
  // Unlike most messages here, this one ends without a newline.
  const std::string missing = dir_.path() + "/missing.txt";
  EXPECT_EQ(subfunc_aisc::ReadConfigFile(missing), "");
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "can not find conf file " + missing}}));
}

// ---- Enumeration files ----

using AiscFilesTest = AiscStrategyTest;

// Three members give two pairs, because "bright" repeats the value "S1" already held by "sunny".
// Which name survives depends on file order, and it matters later: a label "S1" in a frame is
// turned back into a name through FindByValue.
TEST_F(AiscFilesTest, EnumFileKeepsFirstOfTwoNamesWithOneValue) {
  SubfuncAISCSTRATEGY* strategy =
      MakeStrategy("", R"({"enums_id_map": {"sunny": "S1", "bright": "S1", "rain": "R1"}})", "");
  ASSERT_NE(strategy, nullptr);
  const auto& map = strategy->enums_string_to_id_bimap();
  EXPECT_EQ(map.size(), 2u);
  ASSERT_NE(map.FindByValue("S1"), nullptr);
  EXPECT_EQ(*map.FindByValue("S1"), "sunny");
  EXPECT_EQ(map.FindByKey("bright"), nullptr);
  // After creation the getter gives the path joined with the directory.
  // StringKeysAreStoredOrRefused, which only goes through Make, sees the bare configured value
  // "e.json" instead.
  EXPECT_EQ(strategy->enums_string_to_id_path(), dir_.path() + "/" + kAiscEnumsFile);
}

// The log is compared as a whole, so this also shows that an empty prompt object is accepted
// without any message. The one line comes from the repeated "S1".
TEST_F(AiscFilesTest, EnumFileRefusalIsLogged) {
  dir_.Write(kAiscEnumsFile, R"({"enums_id_map": {"sunny": "S1", "bright": "S1"}})");
  dir_.Write(kAiscPromptsFile, R"({"finetune_prompt_enumid_map": {}})");
  ASSERT_NE(MakeNaming(kAiscEnumsFile, kAiscPromptsFile), nullptr);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{kValueExists}));
}

// Each missing file gives two lines: the reader reports the path and returns an empty string, then
// the parsing step reports that empty string. The enumeration file is handled before the prompt
// file, and a failure in the first does not stop the second from being tried.
TEST_F(AiscFilesTest, MissingFilesLogAndCreationSucceeds) {
  SubfuncAISCSTRATEGY* strategy = MakeNaming("none.json", "none2.json");
  ASSERT_NE(strategy, nullptr);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{
                         {"Error", "can not find conf file " + dir_.path() + "/none.json"},
                         {"Error", "config string is empty!\n"},
                         {"Error", "can not find conf file " + dir_.path() + "/none2.json"},
                         {"Error", "config string is empty!\n"}}));
  EXPECT_EQ(strategy->enums_string_to_id_bimap().size(), 0u);
}

TEST_F(AiscFilesTest, ModuleCreatesTheOperatorWithoutItsFiles) {
  // This goes through the module's own entry points rather than the fixture's strategy helpers, so
  // the log may hold lines from other steps. That is why the test searches for the missing-file
  // line instead of comparing the whole log.
  void* handle = Create(2, BusinessConfig(kAiscStrategyKey,
                                          R"({"enums_string_to_id_path": "gone.json",
                                              "finetune_prompt_id_conf_path": "gone2.json"})"));
  ASSERT_NE(handle, nullptr);
  const std::vector<LogLine> lines = Lines();
  const LogLine missing{"Error", "can not find conf file " + dir_.path() + "/gone.json"};
  const auto found = std::find(lines.begin(), lines.end(), missing);
  ASSERT_NE(found, lines.end());
  // The next line is read through found + 1, so the iterator must be checked against the end
  // first. The empty-string message has to follow directly, since it results from the same failed
  // read.
  ASSERT_NE(found + 1, lines.end());
  EXPECT_EQ(*(found + 1), (LogLine{"Error", "config string is empty!\n"}));
  // The 2 passed to Create comes back as the queue count, so missing files do not reduce what was
  // set up. The handle is then destroyed by hand and must report success.
  EXPECT_EQ(QueueCount(handle), 2);
  EXPECT_EQ(ocr_func_destroy(handle), 0);
}

// One row holds the text of both files and the exact log expected from reading them, enumeration
// file first. A message of "?" stands for a parse error line whose number is not fixed by the
// test.
struct AiscBadFileCase {
  const char* name;
  const char* enums;
  const char* prompts;
  std::vector<LogLine> lines;  // "$E" / "$P" stand for the joined paths
};

// The rows go from text that is no JSON, through a missing member and a member of the wrong type,
// to single bad values inside a good member. Creation succeeds in each of them; only the log and
// the kept entries differ.
TEST_F(AiscFilesTest, MalformedFilesAreLoggedAndLeaveListsEmpty) {
  const std::vector<AiscBadFileCase> cases = {
      {"not json",
       "{nope",
       "[1,",
       {{"Error", " parse json $E error\n"},
        {"Error", "?"},
        {"Error", " parse json $P error\n"},
        {"Error", "?"}}},
      {"no member",
       R"({"other": {}})",
       R"({"enums_id_map": {}})",
       {{"Error", " json has no member enums_id_map\n"},
        {"Error", " json has no member finetune_prompt_enumid_map\n"}}},
      {"member no object",
       R"({"enums_id_map": [1]})",
       R"([])",
       {{"Error", " json has no member enums_id_map\n"},
        {"Error", " json has no member finetune_prompt_enumid_map\n"}}},
      {"values no strings",
       R"({"enums_id_map": {"a": 1, "b": "B"}})",
       R"({"finetune_prompt_enumid_map": {"p": {}, "q": "Q"}})",
       {{"Error", "node name a is not a string!\n"}, {"Error", "node name p is not a string!\n"}}},
  };
  for (const AiscBadFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write(kAiscEnumsFile, c.enums);
    dir_.Write(kAiscPromptsFile, c.prompts);
    SubfuncAISCSTRATEGY* strategy = MakeNaming(kAiscEnumsFile, kAiscPromptsFile);
    ASSERT_NE(strategy, nullptr);
    const std::vector<LogLine> lines = Lines();
    // The count must match before the loop indexes both lists with one counter. It also means no
    // line of an earlier row may still be in the log at this point.
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // The directory is known only at run time, so the table cannot hold the full paths. Each
      // placeholder is two characters long, hence the 2 passed to replace; a row without a
      // placeholder is left as it is.
      std::string expected = c.lines[i].message;
      const size_t e = expected.find("$E");
      if (e != std::string::npos) expected.replace(e, 2, dir_.path() + "/" + kAiscEnumsFile);
      const size_t p = expected.find("$P");
      if (p != std::string::npos) expected.replace(p, 2, dir_.path() + "/" + kAiscPromptsFile);
      EXPECT_EQ(lines[i].level, c.lines[i].level);
      // Asking rfind to look only at position 0 makes it a prefix test, so the number after the
      // prefix may be anything that the next check allows.
      if (expected == "?") {
        // The reader's code: non-zero.
        EXPECT_EQ(lines[i].message.rfind(" parse error: ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].message, " parse error: 0\n");
      } else {
        EXPECT_EQ(lines[i].message, expected);
      }
    }
    // In the "values no strings" row each file has one bad and one good member, so exactly one
    // entry survives: "b" in the enumeration and "q" in the prompts. The choice hangs on the row's
    // name, so renaming that row would change the expected count to 0.
    const size_t kept = std::string(c.name) == "values no strings" ? 1u : 0u;
    EXPECT_EQ(strategy->enums_string_to_id_bimap().size(), kept);
    EXPECT_EQ(strategy->finetune_prompts().size(), kept);
    EXPECT_EQ(strategy->finetune_enum_names().size(), kept);
  }
}

// The two lists run in parallel: position i of the prompts belongs to position i of the enum
// names, and to class i of a fine-tune result. "a zebra" stays ahead of "a cat", so members must
// not be sorted, and "c" may appear twice, which the two-way map would refuse.
TEST_F(AiscFilesTest, FinetuneMembersGiveListsInFileOrder) {
  SubfuncAISCSTRATEGY* strategy = MakeStrategy(
      "", "", R"({"finetune_prompt_enumid_map": {"a zebra": "z", "a cat": "c", "an ant": "c"}})");
  ASSERT_NE(strategy, nullptr);
  EXPECT_EQ(strategy->finetune_prompts(), (std::vector<std::string>{"a zebra", "a cat", "an ant"}));
  EXPECT_EQ(strategy->finetune_enum_names(), (std::vector<std::string>{"z", "c", "c"}));
}

// ---- ReadConfig ----

using AiscConfigTest = AiscStrategyTest;

// The value has to be written as a real number in the JSON: 1 is refused although 1.0 is accepted.
// A refused value leaves the threshold at 0.0 and does not fail the configuration call, so the log
// is the only sign of it.
TEST_F(AiscConfigTest, ThresholdMustBeARealNumber) {
  SetLevel(ALG_LOG_INFO);
  auto* strategy = Make<SubfuncAISCSTRATEGY>(kAiscStrategyKey, R"({"strategy_threshold": 1})");
  ASSERT_NE(strategy, nullptr);
  EXPECT_EQ(config_result_, 0);
  EXPECT_EQ(strategy->strategy_threshold(), 0.0f);
  std::vector<LogLine> lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], (LogLine{"Error", "node name strategy_threshold is not a float!\n"}));

  log_.Clear();
  strategy = Make<SubfuncAISCSTRATEGY>(kAiscStrategyKey, R"({"strategy_threshold": 1.0})");
  EXPECT_EQ(strategy->strategy_threshold(), 1.0f);
  lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], (LogLine{"Info", "param strategy_threshold : 1.000000\n"}));

  log_.Clear();
  // 1e39 is a valid double but lies beyond the largest float, about 3.4e38. It is refused with the
  // same message as a wrong type rather than stored as infinity.
  strategy = Make<SubfuncAISCSTRATEGY>(kAiscStrategyKey, R"({"strategy_threshold": 1e39})");
  EXPECT_EQ(strategy->strategy_threshold(), 0.0f);
  EXPECT_EQ(Lines()[1], (LogLine{"Error", "node name strategy_threshold is not a float!\n"}));
}

// Each element is logged under the key's name plus its index. The thresholds are sums of powers of
// two, so floats hold them exactly and the six printed decimals are predictable.
TEST_F(AiscConfigTest, StageListsAreLoggedPerElement) {
  SetLevel(ALG_LOG_INFO);
  auto* strategy =
      Make<SubfuncAISCSTRATEGY>(kAiscStrategyKey, R"({"inference_stage_method": [1, 2, 51],
                            "inference_stage_threshold": [0.5, 0.25, 0.125],
                            "inference_stage_topk": [3, 2, 1]})");
  ASSERT_NE(strategy, nullptr);
  EXPECT_EQ(strategy->inference_stage_method(), (std::vector<int32_t>{1, 2, 51}));
  EXPECT_EQ(strategy->inference_stage_threshold(), (std::vector<float>{0.5f, 0.25f, 0.125f}));
  EXPECT_EQ(strategy->inference_stage_topk(), (std::vector<int32_t>{3, 2, 1}));
  const std::vector<LogLine> lines = Lines();
  const std::vector<LogLine> expected = {{"Info", "param inference_stage_method_0 : 1\n"},
                                         {"Info", "param inference_stage_method_1 : 2\n"},
                                         {"Info", "param inference_stage_method_2 : 51\n"},
                                         {"Info", "param inference_stage_threshold_0 : 0.500000\n"},
                                         {"Info", "param inference_stage_threshold_1 : 0.250000\n"},
                                         {"Info", "param inference_stage_threshold_2 : 0.125000\n"},
                                         {"Info", "param inference_stage_topk_0 : 3\n"},
                                         {"Info", "param inference_stage_topk_1 : 2\n"},
                                         {"Info", "param inference_stage_topk_2 : 1\n"}};
  // Two lines come before the list output: an opening one, and the warning for strategy_threshold,
  // which this configuration leaves out. The size check must come first because the iterator
  // arithmetic below would otherwise run past the end. The 9 is three lists of three elements.
  ASSERT_GE(lines.size(), 2 + expected.size());
  EXPECT_EQ(std::vector<LogLine>(lines.begin() + 2, lines.begin() + 2 + 9), expected);
}

// The three lists describe stages by position: method, threshold and top-k at index i belong
// together. With lengths 3, 2 and 3 only indices 0 and 1 are complete, so ranking stops after two
// stages. The mismatch is logged as an error but the strategy stays usable.
TEST_F(AiscConfigTest, UnequalStageListsAreReportedAndRankedToCommonLength) {
  auto* strategy =
      Make<SubfuncAISCSTRATEGY>(kAiscStrategyKey, R"({"inference_stage_method": [1, 2, 51],
                            "inference_stage_threshold": [0.3, 0.3],
                            "inference_stage_topk": [5, 5, 5]})");
  ASSERT_NE(strategy, nullptr);
  const std::vector<LogLine> lines = Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      LogLine{"Error",
                              " the method and threshold and topk list must be the same "
                              "length!!!"}),
            lines.end());
  // Group 51 has no threshold: its candidate is not ranked.
  subfunc_aisc::CandidateMap candidates;
  candidates[1]["a"] = {"A", "a", 0.9f, 1};
  candidates[2]["b"] = {"B", "b", 0.9f, 2};
  candidates[51]["c"] = {"C", "c", 0.9f, 51};
  qvpipe_output_oc_t* out = NewStrategyOutput();
  strategy->WriteResults(candidates, out);
  // A and B both have 0.9, which passes 0.3, so their order comes from the tie rule on keys: "a"
  // before "b".
  EXPECT_EQ(WrittenOf(*out),
            (std::vector<std::pair<std::string, float>>{{"A", 0.9f}, {"B", 0.9f}}));
}

// A bad element keeps its place as 0 instead of being removed. Were it dropped, [1, "two", 51]
// would become [1, 51], and 51 would be paired with the threshold and top-k of stage 1 instead of
// stage 2.
TEST_F(AiscConfigTest, NonIntegerStageElementsAreSkippedInPlace) {
  auto* strategy =
      Make<SubfuncAISCSTRATEGY>(kAiscStrategyKey, R"({"inference_stage_method": [1, "two", 51],
                            "inference_stage_threshold": [0.1, null, 0.2],
                            "inference_stage_topk": [1.5, 2, 3]})");
  ASSERT_NE(strategy, nullptr);
  EXPECT_EQ(strategy->inference_stage_method(), (std::vector<int32_t>{1, 0, 51}));
  EXPECT_EQ(strategy->inference_stage_threshold(), (std::vector<float>{0.1f, 0.0f, 0.2f}));
  EXPECT_EQ(strategy->inference_stage_topk(), (std::vector<int32_t>{0, 2, 3}));
  const std::vector<LogLine> lines = Lines();
  // The number at the end of each name is the element's index in its own list, so the faulty
  // element can be found from the log alone. The 1.5 counts as no integer; it is not rounded.
  for (const char* text : {"node name inference_stage_method_1 is not an integer!\n",
                           "node name inference_stage_threshold_1 is not a float!\n",
                           "node name inference_stage_topk_0 is not an integer!\n"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), LogLine{"Error", text}), lines.end()) << text;
  }
}

// Thresholds past float range are refused like "strategy_threshold", not
// turned into infinities that no probability passes or every one does.
TEST_F(AiscConfigTest, StageThresholdsOutsideFloatRangeAreRefused) {
  SetLevel(ALG_LOG_INFO);
  // Values on both sides of the float limit are tried with both signs: 3.4e38 still fits, while
  // 1e39 and 1e300 do not. The whole number 2 is accepted inside this list, although
  // strategy_threshold refuses a whole number.
  auto* strategy = Make<SubfuncAISCSTRATEGY>(kAiscStrategyKey, R"({"strategy_threshold": 1e300,
                            "inference_stage_threshold": [1e300, -1e39, 3.4e38, -3.4e38, 2, 0.5]})");
  ASSERT_NE(strategy, nullptr);
  EXPECT_EQ(config_result_, 0);
  EXPECT_EQ(strategy->strategy_threshold(), 0.0f);
  EXPECT_EQ(strategy->inference_stage_threshold(),
            (std::vector<float>{0.0f, 0.0f, 3.4e38f, -3.4e38f, 2.0f, 0.5f}));
  const std::vector<LogLine> lines = Lines();
  // The order shows how the configuration is read: the single threshold, the methods, then the
  // stage thresholds one by one. The long digit strings are the exact value of the float nearest
  // to 3.4e38, so the stored value is printed, not the text from the file.
  const std::vector<LogLine> expected = {
      {"Error", "node name strategy_threshold is not a float!\n"},
      {"Warning", "node name inference_stage_method not found!\n"},
      {"Error", "node name inference_stage_threshold_0 is not a float!\n"},
      {"Error", "node name inference_stage_threshold_1 is not a float!\n"},
      {"Info",
       "param inference_stage_threshold_2 : 339999995214436424907732413799364296704.000000\n"},
      {"Info",
       "param inference_stage_threshold_3 : -339999995214436424907732413799364296704.000000\n"},
      {"Info", "param inference_stage_threshold_4 : 2.000000\n"},
      {"Info", "param inference_stage_threshold_5 : 0.500000\n"}};
  ASSERT_GE(lines.size(), 1 + expected.size());
  EXPECT_EQ(std::vector<LogLine>(lines.begin() + 1, lines.begin() + 1 + expected.size()), expected);
}

// A rule is a pair of lists of lists, matched by index. An empty inner list is kept, as in the
// second map value, so later entries keep their index. A bad string inside an entry is dropped and
// shortens it: ["n", 7] becomes ["n"], unlike the number lists, which put 0 in its place.
TEST_F(AiscConfigTest, RulesGiveKeyAndValueLists) {
  auto* strategy =
      Make<SubfuncAISCSTRATEGY>(kAiscStrategyKey, R"({"strategy_map_keys": [["a", "b"], ["c"]],
                            "strategy_map_values": [["x"], []],
                            "strategy_delete_keys": [["n", 7]],
                            "strategy_delete_values": [["s"]],
                            "strategy_associate_keys": [["r"]],
                            "strategy_associate_values": [5]})");
  ASSERT_NE(strategy, nullptr);
  using Lists = std::vector<std::vector<std::string>>;
  EXPECT_EQ(strategy->map_rule().keys, (Lists{{"a", "b"}, {"c"}}));
  EXPECT_EQ(strategy->map_rule().values, (Lists{{"x"}, {}}));
  EXPECT_EQ(strategy->delete_rule().keys, (Lists{{"n"}}));
  EXPECT_EQ(strategy->delete_rule().values, (Lists{{"s"}}));
  // A rule whose entries are not lists is refused whole.
  EXPECT_TRUE(strategy->associate_rule().keys.empty());
  // The keys [["r"]] were well formed, yet they are gone as well. Keeping one half would leave
  // keys with no values to apply.
  EXPECT_TRUE(strategy->associate_rule().values.empty());
  const std::vector<LogLine> lines = Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      LogLine{"Error", "node name strategy_delete_keys is not a string!\n"}),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      LogLine{"Error",
                              "node name strategy_associate_values is not an array of arrays!\n"}),
            lines.end());
}

// The map must be one-to-one so that a database id in a frame leads to a single group name.
// "qbic_dbid_weather" repeats id 3 and is refused, and "4" in quotes is no integer, so one of
// three members remains.
TEST_F(AiscConfigTest, FeatureGroupsRefuseSecondOfOneIdAndNonIntegers) {
  auto* strategy =
      Make<SubfuncAISCSTRATEGY>(kAiscStrategyKey, R"({"feat_group_dbid_map": {"qbic_dbid_scene": 3,
                                                    "qbic_dbid_weather": 3,
                                                    "other": "4"}})");
  ASSERT_NE(strategy, nullptr);
  const auto& groups = strategy->feat_group_dbid_map();
  EXPECT_EQ(groups.size(), 1u);
  ASSERT_NE(groups.FindByKey("qbic_dbid_scene"), nullptr);
  EXPECT_EQ(*groups.FindByKey("qbic_dbid_scene"), 3);
  EXPECT_EQ(groups.FindByKey("qbic_dbid_weather"), nullptr);
  const std::vector<LogLine> lines = Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), kValueExists), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      LogLine{"Error", "node name other is not an integer!\n"}),
            lines.end());
}

// Broken text is treated like an empty configuration: each key gives its own warning, and no
// separate parse error appears at this level. The list is compared in order, so it also fixes the
// order in which the keys are read. A rule is reported once, by its keys member, and its values
// member is not named.
TEST_F(AiscConfigTest, TextThatIsNotJsonGivesOnlyNotFoundWarnings) {
  SetLevel(ALG_LOG_WARNING);
  auto* strategy = MakeWithText<SubfuncAISCSTRATEGY>(kAiscStrategyKey, "{not json");
  ASSERT_NE(strategy, nullptr);
  EXPECT_EQ(config_result_, 0);
  std::vector<LogLine> expected;
  for (const char* key :
       {"strategy_threshold", "inference_stage_method", "inference_stage_threshold",
        "inference_stage_topk", "enums_string_to_id_path", "finetune_prompt_id_conf_path",
        "unknow_type_str", "strategy_associate_keys", "strategy_map_keys", "strategy_delete_keys",
        "feat_group_dbid_map"}) {
    expected.push_back({"Warning", std::string("node name ") + key + " not found!\n"});
  }
  EXPECT_EQ(Lines(), expected);
}

// Each key stands alone: the number given for unknow_type_str is refused and leaves it empty,
// while both paths beside it are stored. The messages for strings have no space before the colon,
// unlike those for numbers.
TEST_F(AiscConfigTest, StringKeysAreStoredOrRefused) {
  SetLevel(ALG_LOG_INFO);
  auto* strategy =
      Make<SubfuncAISCSTRATEGY>(kAiscStrategyKey, R"({"enums_string_to_id_path": "e.json",
                            "finetune_prompt_id_conf_path": "p.json",
                            "unknow_type_str": 12})");
  ASSERT_NE(strategy, nullptr);
  EXPECT_EQ(strategy->enums_string_to_id_path(), "e.json");
  EXPECT_EQ(strategy->finetune_prompt_id_conf_path(), "p.json");
  EXPECT_EQ(strategy->unknow_type_str(), "");
  const std::vector<LogLine> lines = Lines();
  for (const LogLine& line : {LogLine{"Info", "param enums_string_to_id_path: e.json\n"},
                              LogLine{"Info", "param finetune_prompt_id_conf_path: p.json\n"},
                              LogLine{"Error", "node name unknow_type_str is not a string!\n"}}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

// ---- Output records ----

TEST_F(AiscConfigTest, OutputRecordHasHundredStringEntries) {
  ASSERT_NE(Make<SubfuncAISCSTRATEGY>(kAiscStrategyKey), nullptr);
  const qvpipe_output_oc_t* record = NewStrategyOutput();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->size, 128u);
  EXPECT_EQ(record->struct_type, 1u);
  EXPECT_EQ(record->service_type, 32);
  EXPECT_EQ(record->obj_num, 0);
  ASSERT_NE(record->meta_attr, nullptr);
  for (int32_t i = 0; i < SubfuncAISCSTRATEGY::kMaxResults; ++i) {
    const qvpipe_oc_object_t& entry = record->meta_attr[i];
    EXPECT_EQ(entry.size, 128u);
    EXPECT_EQ(entry.struct_type, 7u);
    // These must be ASSERTs, since the next lines read element 0 of the array and then go through
    // the pointer found there.
    ASSERT_EQ(entry.attr_num, 1);
    ASSERT_NE(entry.attr_array, nullptr);
    const auto* attr = static_cast<const qvpipe_attr_string_t*>(entry.attr_array[0]);
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(attr->size, 64u);
    EXPECT_EQ(attr->struct_type, 1u);
    EXPECT_EQ(attr->length, 0);
    // The reported limit of 200 is a field of its own. The buffer behind it has 257 bytes, room
    // for the 256 characters at which WriteResults cuts a text, plus the closing zero byte.
    EXPECT_EQ(attr->text_limit, 200);
    EXPECT_EQ(attr->confidence, 0.0f);
    ASSERT_NE(attr->text, nullptr);
    // All 257 bytes are ours (asan) and zero.
    EXPECT_EQ(std::string(attr->text, 257), std::string(257, '\0'));
  }
  output_.clear();  // release frees every part (leak check under asan)
}

}  // namespace
}  // namespace subfunc_test
