// The scene strategy's frames: candidate collection from its three
// sources, ranking, rules and the written record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "aisc_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::LoaderInput;
using subfunc_aisc::CandidateMap;
using subfunc_aisc::StrategyCandidate;
using subfunc_aisc::SubfuncAISCSTRATEGY;
using WrittenList = std::vector<std::pair<std::string, float>>;

// Both ids are repeated as plain numbers in kAiscGroups below, so a change here has to be made
// there too. Otherwise the matches in these tests would belong to no group and be skipped.
constexpr int32_t kSceneDb = 7;
constexpr int32_t kWeatherDb = 9;

// This is a piece of a JSON object without its outer braces, so that further members can be joined
// to it with a comma, as the Process test does.
const char* const kAiscGroups =
    R"("feat_group_dbid_map": {"qbic_dbid_scene": 7, "qbic_dbid_weather": 9})";
// Frames carry the values of this map as labels, and candidates are keyed by the names. A match
// labelled "SUNNY_ID" therefore ends up under the key "sunny".
const char* const kAiscEnums = R"({"enums_id_map": {"sunny": "SUNNY_ID", "x": "X", "y": "Y",
                                                    "z": "Z", "fog": "FOG", "haze": "HAZE",
                                                    "wet_road": "WET"}})";

// The two ASSERTs guard the iterators that are read after them. In a helper they only leave the
// helper, so the calling test goes on after such a failure. Probabilities are compared with a
// small tolerance because they come from dividing a percentage: 87.5 becomes 0.875.
void ExpectCandidate(const CandidateMap& candidates, int32_t group, const std::string& key,
                     const StrategyCandidate& expected) {
  const auto g = candidates.find(group);
  ASSERT_NE(g, candidates.end()) << group;
  const auto c = g->second.find(key);
  ASSERT_NE(c, g->second.end()) << key;
  EXPECT_EQ(c->second.enum_type, expected.enum_type);
  EXPECT_EQ(c->second.prompt, expected.prompt);
  EXPECT_FLOAT_EQ(c->second.probs, expected.probs);
  EXPECT_EQ(c->second.stage, expected.stage);
}

// The candidates of a frame's inputs, sorted by role as Process sorts them.
CandidateMap CollectOf(SubfuncAISCSTRATEGY* strategy, const qvpipe::OperatorDataMap& input) {
  // Only sorting and collecting run here, without ranking or writing. Tests therefore see each
  // candidate as it was gathered, before any threshold or rule can remove it.
  SubfuncAISCSTRATEGY::Inputs inputs;
  EXPECT_TRUE(SubfuncAISCSTRATEGY::FindInputs(input, &inputs));
  return strategy->CollectCandidates(inputs);
}

class AiscCollectTest : public AiscStrategyTest {
 protected:
  SubfuncAISCSTRATEGY* MakeCollecting(const std::string& prompts = "") {
    return MakeStrategy(kAiscGroups, kAiscEnums, prompts);
  }
};

// The service type decides whether a record is read at all. With 33 the match inside it is
// otherwise good, so an empty result can only come from the refusal.
TEST_F(AiscCollectTest, OcRecordOfOtherServiceIsRefused) {
  SubfuncAISCSTRATEGY* strategy = MakeCollecting();
  auto in = AiscSimilarity({{kSceneDb, 87.5f, "SUNNY_ID"}}, 33);
  const CandidateMap candidates =
      CollectOf(strategy, LoaderInput().Put("oc_out", AiscRecordOf(in, &in->record)).map());
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "the service_type 33 is not correct!\n"}}));
  // A group may exist without candidates, so the test looks inside each group instead of asking
  // for an empty map.
  for (const auto& group : candidates) EXPECT_TRUE(group.second.empty()) << group.first;
}

// Several matches with one label share one candidate per group, which keeps the highest value.
// After 87.5, a 10 or an 80 leaves 0.875 in place and a 90 raises it to 0.9. Database 7 feeds
// group 1 and database 9 feeds group 2, each with its own value for "sunny".
TEST_F(AiscCollectTest, SimilarityOfKnownLabelRaisesOnlyWhenHigher) {
  SubfuncAISCSTRATEGY* strategy = MakeCollecting();
  const auto collect = [&](float percent) {
    auto in = AiscSimilarity({{kSceneDb, 87.5f, "SUNNY_ID"},
                              {kSceneDb, percent, "SUNNY_ID"},
                              {kWeatherDb, 40.0f, "SUNNY_ID"},
                              {5, 99.0f, "SUNNY_ID"}});
    return CollectOf(strategy, LoaderInput().Put("oc_out", AiscRecordOf(in, &in->record)).map());
  };
  CandidateMap candidates = collect(10.0f);
  ExpectCandidate(candidates, 1, "sunny", {"SUNNY_ID", "SUNNY_ID", 0.875f, 1});
  ExpectCandidate(candidates, 2, "sunny", {"SUNNY_ID", "SUNNY_ID", 0.4f, 2});
  EXPECT_EQ(candidates[1].size(), 1u);
  candidates = collect(90.0f);
  ExpectCandidate(candidates, 1, "sunny", {"SUNNY_ID", "SUNNY_ID", 0.9f, 1});
  candidates = collect(80.0f);
  ExpectCandidate(candidates, 1, "sunny", {"SUNNY_ID", "SUNNY_ID", 0.875f, 1});
  // Database 5 is in no group. Its match with 99.0 adds nothing, and at the fixture's default
  // level it leaves no log line either.
  EXPECT_TRUE(Lines().empty());
}

// A label missing from the enumeration is added to the strategy's map as both name and value. The
// map thus changes while frames are processed, and what one frame adds is seen by the next frame
// on the same strategy.
TEST_F(AiscCollectTest, UnknownLabelBecomesItsOwnNameAndIsFoundNextFrame) {
  SubfuncAISCSTRATEGY* strategy = MakeCollecting();
  auto in = AiscSimilarity({{kSceneDb, 30.0f, "dusk"}});
  CandidateMap candidates =
      CollectOf(strategy, LoaderInput().Put("oc_out", AiscRecordOf(in, &in->record)).map());
  ExpectCandidate(candidates, 1, "dusk", {"dusk", "dusk", 0.3f, 1});
  ASSERT_NE(strategy->enums_string_to_id_bimap().FindByValue("dusk"), nullptr);
  // Next frame: found by the reverse lookup, so it is raised, not refused.
  in = AiscSimilarity({{kSceneDb, 30.0f, "dusk"}, {kSceneDb, 60.0f, "dusk"}});
  candidates =
      CollectOf(strategy, LoaderInput().Put("oc_out", AiscRecordOf(in, &in->record)).map());
  ExpectCandidate(candidates, 1, "dusk", {"dusk", "dusk", 0.6f, 1});
  EXPECT_TRUE(Lines().empty());
}

// Two faults are treated differently. A match from database 4, which no group names, is skipped
// with a warning. A match without its score record is still a candidate, but with a probability of
// 0.0 and an error in the log. The log follows the order of the matches.
TEST_F(AiscCollectTest, PictureMatchesOfUnknownDbOrWithoutScoreRecord) {
  SubfuncAISCSTRATEGY* strategy = MakeCollecting();
  SetLevel(ALG_LOG_WARNING);
  auto pic = AiscPicture(
      {{kWeatherDb, 55.0f, "SUNNY_ID"}, {4, 90.0f, "SUNNY_ID"}, {kSceneDb, 70.0f, "SUNNY_ID"}});
  pic->matches[2].obj_info = nullptr;
  const CandidateMap candidates =
      CollectOf(strategy, LoaderInput().Put("frame", AiscRecordOf(pic, &pic->picture)).map());
  ExpectCandidate(candidates, 2, "sunny", {"SUNNY_ID", "SUNNY_ID", 0.55f, 2});
  ExpectCandidate(candidates, 1, "sunny", {"SUNNY_ID", "SUNNY_ID", 0.0f, 1});
  EXPECT_EQ(Lines(), (std::vector<LogLine>{
                         {"Warning", "object->db_id: 4 is not registerd in the qibc! skip it\n"},
                         {"Error", "qvivs_db_topn_obj_info_t object->obj_info is NULL!\n"}}));
}

// Class i is tied to prompt i and enum name i only by position, so with five classes and four
// entries no pairing can be trusted. The whole result is dropped rather than the first four being
// used.
TEST_F(AiscCollectTest, FinetuneClassCountMustMatchBothLists) {
  SubfuncAISCSTRATEGY* strategy =
      MakeCollecting(R"({"finetune_prompt_enumid_map": {"a": "x", "b": "y", "c": "z", "d": "w"}})");
  auto in = AiscFinetune({0.1f, 0.2f, 0.3f, 0.2f, 0.2f});
  const CandidateMap candidates =
      CollectOf(strategy, LoaderInput().Put("oc_out", AiscRecordOf(in, &in->record)).map());
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Error",
                                   "the finetune oc out cls num:5 is not equal to finetune prompt "
                                   "num:4 or enum num:4! skip finetune result!\n"}}));
  // Group 51 is present even though it is empty. The check on count comes first because at would
  // throw for a missing group.
  ASSERT_EQ(candidates.count(51), 1u);
  EXPECT_TRUE(candidates.at(51).empty());
}

// Each class index selects its entry in file order: index 1 holds 0.7, so it takes prompt "py" and
// name "y", which the enumeration turns into "Y". Of six classes, index 3 is dropped for its
// negative value and index 4 for NaN, leaving four. A name missing from the enumeration is used
// for all of key, type and prompt, so "pu" does not appear.
TEST_F(AiscCollectTest, FinetuneCandidatesComeHighestFirstAndSkipNegativeOrNaN) {
  SubfuncAISCSTRATEGY* strategy = MakeCollecting(
      R"({"finetune_prompt_enumid_map": {"px": "x", "py": "y", "pz": "z", "pn": "neg",
                                         "pq": "nan", "pu": "unknown"}})");
  SetLevel(ALG_LOG_DEBUG);
  auto in = AiscFinetune({0.1f, 0.7f, 0.2f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 0.05f});
  const CandidateMap candidates =
      CollectOf(strategy, LoaderInput().Put("oc_out", AiscRecordOf(in, &in->record)).map());
  const auto& group = candidates.at(51);
  EXPECT_EQ(group.size(), 4u);
  ExpectCandidate(candidates, 51, "y", {"Y", "py", 0.7f, 51});
  ExpectCandidate(candidates, 51, "z", {"Z", "pz", 0.2f, 51});
  ExpectCandidate(candidates, 51, "x", {"X", "px", 0.1f, 51});
  ExpectCandidate(candidates, 51, "unknown", {"unknown", "unknown", 0.05f, 51});
  EXPECT_EQ(group.count("neg"), 0u);
  EXPECT_EQ(group.count("nan"), 0u);
  // Added highest first: only the unknown name reaches the debug line, and
  // with its class index.
  EXPECT_EQ(
      Lines(),
      (std::vector<LogLine>{
          {"Debug", "the finetune oc out cls num:6 finetune prompt num:6 enum num:6\n"},
          {"Debug", "the enums_string_to_id_bimap doesn't have key:unknown with indices:5! \n"}}));
}

// Each row breaks one pointer or length in otherwise good input and states the exact log. Rows
// differ in how deep the break lies, because each level of the nested records has its own check
// and message.
TEST_F(AiscCollectTest, NullPartsAreLoggedAndSkipped) {
  SubfuncAISCSTRATEGY* strategy = MakeCollecting(R"({"finetune_prompt_enumid_map": {"px": "x"}})");
  struct NullCase {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything. Each gets
    // all three inputs and changes the one its row is about.
    void (*spoil)(AiscSimilarityInput*, AiscPictureInput*, AiscFinetuneInput*);
    std::vector<LogLine> lines;
  };
  const std::vector<NullCase> cases = {
      {"similarity attribute",
       [](AiscSimilarityInput* s, AiscPictureInput*, AiscFinetuneInput*) { s->attrs[0] = nullptr; },
       {{"Error", "out_clip_similarity is NULL!\n"}}},
      {"similarity list",
       [](AiscSimilarityInput* s, AiscPictureInput*, AiscFinetuneInput*) {
         s->attr.payload = nullptr;
       },
       {{"Error", "qvivs_alg_fmoc_out_topn_obj_info_t is NULL!\n"}}},
      {"similarity results",
       [](AiscSimilarityInput* s, AiscPictureInput*, AiscFinetuneInput*) {
         s->list.obj_info = nullptr;
       },
       {{"Error", "qvivs_alg_fmoc_out_obj_info_t is NULL!\n"}}},
      {"similarity label",
       [](AiscSimilarityInput* s, AiscPictureInput*, AiscFinetuneInput*) {
         s->results[0].scene_classify = nullptr;
       },
       {{"Error", "qvivs_feature_compare_custom_info_scene_classify_attr_t is NULL!\n"}}},
      {"match array",
       [](AiscSimilarityInput*, AiscPictureInput* p, AiscFinetuneInput*) {
         p->item.objects = nullptr;
       },
       {{"Error", "qvivs_db_obj_info_t is NULL!\n"}}},
      {"match label",
       [](AiscSimilarityInput*, AiscPictureInput* p, AiscFinetuneInput*) {
         p->matches[0].scene_classify = nullptr;
       },
       {{"Error", "qvivs_feature_compare_custom_info_scene_classify_attr_t is NULL!\n"}}},
      {"item",
       [](AiscSimilarityInput*, AiscPictureInput* p, AiscFinetuneInput*) { p->items[0] = nullptr; },
       {}},
      {"finetune attribute",
       [](AiscSimilarityInput*, AiscPictureInput*, AiscFinetuneInput* f) { f->attrs[0] = nullptr; },
       {{"Error", "the out_clip_oc_matrix meta_attr attr_array is NULL!\n"}}},
      {"finetune value",
       [](AiscSimilarityInput*, AiscPictureInput*, AiscFinetuneInput* f) {
         f->attr.payload = nullptr;
       },
       {{"Error", "the qvivs_alg_cbir_p_feat_output_t value is NULL!\n"}}},
      {"finetune feature",
       [](AiscSimilarityInput*, AiscPictureInput*, AiscFinetuneInput* f) {
         f->output.value = nullptr;
       },
       {{"Error", "the qvivs_alg_cbir_p_feat_t pfeat is NULL!\n"}}},
      {"finetune block",
       [](AiscSimilarityInput*, AiscPictureInput*, AiscFinetuneInput* f) {
         f->feature.pfeat = nullptr;
       },
       {{"Error", "the qvivs_alg_cbir_p_feat_t feat_data is NULL!\n"}}},
      {"finetune short",
       [](AiscSimilarityInput*, AiscPictureInput*, AiscFinetuneInput* f) {
         // One byte less than the 40-byte head leaves no room for a class. The count in the second
         // line agrees with 39 - 40 wrapped to 32 unsigned bits, 4294967295, divided by the 4
         // bytes of a float, which is 1073741823. That number then fails the comparison with the
         // one configured prompt, so no class value is read.
         f->feature.length = 39;
       },
       {{"Error", "the oc featsize 39 should not be smaller than FEAT_HEAD_SIZE:40!\n"},
        {"Error",
         "the finetune oc out cls num:1073741823 is not equal to finetune prompt "
         "num:1 or enum num:1! skip finetune result!\n"}}},
  };
  for (const NullCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each source is made to fill a group of its own: similarity uses the scene database and gives
    // group 1, the picture uses the weather database and gives group 2, and fine-tune gives group
    // 51. An empty group thus points to one source.
    auto similarity = AiscSimilarity({{kSceneDb, 50.0f, "SUNNY_ID"}});
    auto picture = AiscPicture({{kWeatherDb, 50.0f, "SUNNY_ID"}});
    auto finetune = AiscFinetune({0.5f});
    c.spoil(similarity.get(), picture.get(), finetune.get());
    // The strategy is shared by all rows, so the log is cleared here and holds only what this
    // row's collection writes.
    log_.Clear();
    const CandidateMap candidates =
        CollectOf(strategy, LoaderInput()
                                .Put("oc_out", AiscRecordOf(similarity, &similarity->record), "sim")
                                .Put("oc_out", AiscRecordOf(finetune, &finetune->record), "fine")
                                .Put("frame", AiscRecordOf(picture, &picture->picture))
                                .map());
    EXPECT_EQ(Lines(), c.lines);
    // The spoilt source adds nothing; the others still do.
    const std::string source = c.name;
    // The row's name decides what is expected: rfind at position 0 tests whether it begins with
    // the source's word. A new row must therefore start with "similarity", "match" or "finetune",
    // or be named "item". The count is tested before at because groups 1 and 2 may be absent when
    // their source gave nothing.
    EXPECT_EQ(candidates.count(1) == 1 && candidates.at(1).size() == 1,
              source.rfind("similarity", 0) != 0);
    EXPECT_EQ(candidates.count(2) == 1 && candidates.at(2).size() == 1,
              source.rfind("match", 0) != 0 && source != "item");
    // No count check here: group 51 is expected to exist in each row, and at would throw if it did
    // not.
    EXPECT_EQ(candidates.at(51).size() == 1, source.rfind("finetune", 0) != 0);
  }
}

// ---- Ranking, rules and output ----

class AiscRankTest : public AiscStrategyTest {
 protected:
  // No feature groups are configured, because these tests hand over finished candidates and never
  // look up a database id. The enumeration is still needed to give a value to names that a rule
  // adds.
  SubfuncAISCSTRATEGY* MakeRanking(const std::string& params) {
    return MakeStrategy(params, kAiscEnums, "");
  }
  // A new output record is taken for each call, so nothing from an earlier case can appear among
  // the results that are read back.
  WrittenList RankAndWrite(SubfuncAISCSTRATEGY* strategy, const CandidateMap& candidates) {
    qvpipe_output_oc_t* out = NewStrategyOutput();
    strategy->WriteResults(candidates, out);
    return WrittenOf(*out);
  }
};

// The prompt is made different from the value on purpose. If the prompt were written in place of
// the value, the comparison with the expected list would fail.
StrategyCandidate AiscCand(const std::string& value, float probs, int32_t stage = 1) {
  return StrategyCandidate{value, value + "_prompt", probs, stage};
}

// With P at 0.9, Q at 0.6 and R at 0.5, a threshold of 0.55 and top 2 give P and Q. A threshold of
// 0.6 drops Q, since equal is not enough. Top 0 acts like top 1, but the first candidate still has
// to pass the threshold, as the 0.95 row shows with no result.
TEST_F(AiscRankTest, ThresholdAndTopKChooseResults) {
  struct RankCase {
    const char* name;
    int32_t topk;
    float threshold;
    WrittenList expected;
  };
  const std::vector<RankCase> cases = {
      {"top two over threshold", 2, 0.55f, {{"P", 0.9f}, {"Q", 0.6f}}},
      {"top zero still takes the first", 0, 0.5f, {{"P", 0.9f}}},
      {"threshold is strict", 3, 0.6f, {{"P", 0.9f}}},
      {"first below threshold", 1, 0.95f, {}},
  };
  for (const RankCase& c : cases) {
    SCOPED_TRACE(c.name);
    // to_string writes six decimals, so 0.6f goes into the text as 0.600000 and is read back as
    // the same float. The strict comparison in the third row depends on that.
    SubfuncAISCSTRATEGY* strategy =
        MakeRanking(R"("inference_stage_method": [1], "inference_stage_threshold": [)" +
                    std::to_string(c.threshold) + R"(], "inference_stage_topk": [)" +
                    std::to_string(c.topk) + "]");
    CandidateMap candidates;
    candidates[1]["r"] = AiscCand("R", 0.5f);
    candidates[1]["p"] = AiscCand("P", 0.9f);
    candidates[1]["q"] = AiscCand("Q", 0.6f);
    EXPECT_EQ(RankAndWrite(strategy, candidates), c.expected);
  }
}

// Stages share one result set keyed by name. Group 1 puts in "k" as FIRST at 0.4; group 51 finds
// the key taken and raises it to 0.8, but its own value SECOND is not used. So stage order decides
// which value is written, and the raise moves it ahead of M.
TEST_F(AiscRankTest, LaterGroupRaisesOnlyProbs) {
  SubfuncAISCSTRATEGY* strategy =
      MakeRanking(R"("inference_stage_method": [1, 51], "inference_stage_threshold": [0.1, 0.1],
                    "inference_stage_topk": [5, 5])");
  CandidateMap candidates;
  candidates[1]["k"] = AiscCand("FIRST", 0.4f, 1);
  candidates[1]["m"] = AiscCand("M", 0.5f, 1);
  candidates[51]["k"] = AiscCand("SECOND", 0.8f, 51);
  EXPECT_EQ(RankAndWrite(strategy, candidates), (WrittenList{{"FIRST", 0.8f}, {"M", 0.5f}}));
}

// With top-k 1 in both stages, the second pass could only bring in B if it went on from where the
// first one stopped. It starts from the highest again, finds A already among the results, and B
// stays out.
TEST_F(AiscRankTest, GroupListedTwiceIsRankedTwice) {
  SubfuncAISCSTRATEGY* strategy =
      MakeRanking(R"("inference_stage_method": [1, 1], "inference_stage_threshold": [0.1, 0.1],
                    "inference_stage_topk": [1, 1])");
  CandidateMap candidates;
  candidates[1]["a"] = AiscCand("A", 0.9f);
  candidates[1]["b"] = AiscCand("B", 0.8f);
  // Second pass: the list holds every candidate twice, A first again.
  EXPECT_EQ(RankAndWrite(strategy, candidates), (WrittenList{{"A", 0.9f}}));
}

TEST_F(AiscRankTest, RulesAssociateMapAndDelete) {
  // The strategy threshold of 0.35 is not a filter in these cases: it is the probability given to
  // a name that a rule adds without one of its own. All stage values are set low enough that each
  // candidate gets through to the rules.
  const std::string stages =
      R"("inference_stage_method": [1], "inference_stage_threshold": [0.1],
         "inference_stage_topk": [10], "strategy_threshold": 0.35)";
  // Entry i of the keys works with entry i of the values, and the rule applies once all names in
  // that entry are present. An empty entry is thus always met, which is why WET appears even with
  // no candidates. Where the two lists differ in length, the surplus on either side has no effect.
  struct RuleCase {
    const char* name;
    std::string rules;
    std::vector<std::string> present;  // keys in the results, at 0.9, 0.7, 0.5, ...
    WrittenList expected;
  };
  const std::vector<RuleCase> cases = {
      {"associate",
       R"("strategy_associate_keys": [["rain"]], "strategy_associate_values": [["wet_road"]])",
       {"rain"},
       {{"RAIN", 0.9f}, {"WET", 0.35f}}},
      {"associate needs every key",
       R"("strategy_associate_keys": [["rain", "cold"]], "strategy_associate_values": [["wet_road"]])",
       {"rain"},
       {{"RAIN", 0.9f}}},
      {"associate with empty keys always",
       R"("strategy_associate_keys": [[]], "strategy_associate_values": [["wet_road"]])",
       {},
       {{"WET", 0.35f}}},
      {"map",
       R"("strategy_map_keys": [["fog"]], "strategy_map_values": [["haze"]])",
       {"rain", "fog"},
       {{"RAIN", 0.9f}, {"HAZE", 0.7f}}},
      {"delete",
       R"("strategy_delete_keys": [["night"]], "strategy_delete_values": [["sunny"]])",
       {"night", "sunny"},
       {{"NIGHT", 0.9f}}},
      {"delete without key",
       R"("strategy_delete_keys": [["night"]], "strategy_delete_values": [["sunny"]])",
       {"sunny"},
       {{"SUNNY", 0.9f}}},
      {"values beyond keys unused",
       R"("strategy_delete_keys": [["night"]], "strategy_delete_values": [["x"], ["sunny"]])",
       {"night", "sunny"},
       {{"NIGHT", 0.9f}, {"SUNNY", 0.7f}}},
      {"keys beyond values unused",
       R"("strategy_delete_keys": [["night"], ["night"]], "strategy_delete_values": [["sunny"]])",
       {"night", "sunny"},
       {{"NIGHT", 0.9f}}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SubfuncAISCSTRATEGY* strategy = MakeRanking(stages + ", " + c.rules);
    CandidateMap candidates;
    // Written values are compared exactly, not with a tolerance. This works for the rows here
    // because 0.9f - 0.2f rounds to the same float as 0.7f. A row with more keys should be checked
    // for the same property.
    float probs = 0.9f;
    for (const std::string& key : c.present) {
      std::string value = key;
      // Candidates get their key in capitals as value. Names added by a rule take theirs from the
      // enumeration instead, so "wet_road" comes out as WET and not as WET_ROAD, which shows where
      // the value came from.
      std::transform(value.begin(), value.end(), value.begin(), ::toupper);
      candidates[1][key] = AiscCand(value, probs);
      probs -= 0.2f;
    }
    EXPECT_EQ(RankAndWrite(strategy, candidates), c.expected);
  }
}

// The value comes from the position in the rule, not from the highest probability: fog has 0.7,
// yet haze gets 0.6 because mist is listed last. Entries work on the same results one after
// another, so what one removes is gone for the next, and their order in the configuration matters.
TEST_F(AiscRankTest, MapRuleAddsWithTheProbsOfTheLastPresentKey) {
  SubfuncAISCSTRATEGY* strategy = MakeRanking(
      R"("inference_stage_method": [1], "inference_stage_threshold": [0.1],
         "inference_stage_topk": [10], "strategy_threshold": 0.25,
         "strategy_map_keys": [["fog", "mist"], ["fog"]],
         "strategy_map_values": [["haze"], ["wet_road"]])");
  CandidateMap candidates;
  candidates[1]["fog"] = AiscCand("F", 0.7f);
  candidates[1]["mist"] = AiscCand("M", 0.6f);
  // Entry 0 removes both and adds haze at mist's 0.6; entry 1 finds fog
  // gone and adds wet_road at the strategy threshold.
  EXPECT_EQ(RankAndWrite(strategy, candidates), (WrittenList{{"HAZE", 0.6f}, {"WET", 0.25f}}));
}

TEST_F(AiscRankTest, WrittenInProbsOrderWithKeysBreakingTiesAndUnknownSkipped) {
  SubfuncAISCSTRATEGY* strategy = MakeRanking(
      R"("inference_stage_method": [1], "inference_stage_threshold": [0.0],
         "inference_stage_topk": [200], "unknow_type_str": "NONE")");
  CandidateMap candidates;
  candidates[1]["d"] = AiscCand("D", 0.5f);
  candidates[1]["b"] = AiscCand("B", 0.5f);
  // This candidate has the highest probability but its value equals the configured
  // unknow_type_str, so it is left out of the output. C therefore comes first, followed by the
  // three at 0.5 in the order of their keys a, b, d.
  candidates[1]["n"] = AiscCand("NONE", 0.95f);
  candidates[1]["c"] = AiscCand("C", 0.8f);
  candidates[1]["a"] = AiscCand("A", 0.5f);
  // NaN is not greater than any number, so it cannot pass even a threshold of 0.0.
  candidates[1]["e"] = AiscCand("NONE2", std::numeric_limits<float>::quiet_NaN());
  qvpipe_output_oc_t* out = NewStrategyOutput();
  strategy->WriteResults(candidates, out);
  EXPECT_EQ(WrittenOf(*out), (WrittenList{{"C", 0.8f}, {"A", 0.5f}, {"B", 0.5f}, {"D", 0.5f}}));
}

// NaN compares false with everything, so a plain descending sort could leave it anywhere,
// including in front. If it took the single slot it would then fail the threshold and the result
// would be empty. Ranked last, it leaves the slot to C at 0.9.
TEST_F(AiscRankTest, NaNRanksLastAndDoesNotTakeTheTopSlot) {
  SubfuncAISCSTRATEGY* strategy =
      MakeRanking(R"("inference_stage_method": [1], "inference_stage_threshold": [0.0],
                    "inference_stage_topk": [1])");
  CandidateMap candidates;
  candidates[1]["a"] = AiscCand("A", 0.1f);
  candidates[1]["b"] = AiscCand("B", std::numeric_limits<float>::quiet_NaN());
  candidates[1]["c"] = AiscCand("C", 0.9f);
  EXPECT_EQ(RankAndWrite(strategy, candidates), (WrittenList{{"C", 0.9f}}));
}

TEST_F(AiscRankTest, LongTextIsCutAtTheLimit) {
  SubfuncAISCSTRATEGY* strategy = MakeRanking(
      R"("inference_stage_method": [1], "inference_stage_threshold": [0.0],
         "inference_stage_topk": [5])");
  SetLevel(ALG_LOG_WARNING);
  qvpipe_output_oc_t* out = NewStrategyOutput();
  // An earlier frame's longer text must not show behind the new one.
  CandidateMap first;
  // The written text is the candidate's value, so 300 characters there run into the limit of 256.
  // The result is kept in shortened form and a warning gives both numbers.
  first[1]["k"] = AiscCand(std::string(300, 'L'), 0.5f);
  strategy->WriteResults(first, out);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Warning", "text len:300 is larger than max_len:256!\n"}}));
  // The pointer stays in use after the second write, because the same record and text buffer are
  // filled again for each frame.
  const auto* attr = static_cast<const qvpipe_attr_string_t*>(out->meta_attr[0].attr_array[0]);
  EXPECT_EQ(attr->length, 256);
  EXPECT_EQ(std::string(attr->text, 256), std::string(256, 'L'));
  EXPECT_EQ(attr->text[256], '\0');
  CandidateMap second;
  second[1]["k"] = AiscCand("short", 0.5f);
  strategy->WriteResults(second, out);
  EXPECT_EQ(attr->length, 5);
  // The full 257 bytes are compared: five letters and 252 zeros. Without clearing the rest of the
  // buffer, the L characters of the first text would still lie behind the new one.
  EXPECT_EQ(std::string(attr->text, 257), "short" + std::string(252, '\0'));
}

// A top-k of 500 lets all 150 candidates through, so the cut at 100 comes from the size of the
// record. Since results are written from the highest down, the 100 kept are V0 to V99. The lowest
// candidate is still about 0.75, so the threshold removes none.
TEST_F(AiscRankTest, AtMostHundredResultsAreWritten) {
  SubfuncAISCSTRATEGY* strategy = MakeRanking(
      R"("inference_stage_method": [1], "inference_stage_threshold": [0.0],
         "inference_stage_topk": [500])");
  CandidateMap candidates;
  for (int i = 0; i < 150; ++i) {
    // Starting at 1000 gives each key four digits, so key order and number order agree.
    candidates[1]["k" + std::to_string(1000 + i)] =
        AiscCand("V" + std::to_string(i), 0.9f - static_cast<float>(i) * 0.001f);
  }
  qvpipe_output_oc_t* out = NewStrategyOutput();
  strategy->WriteResults(candidates, out);
  const WrittenList written = WrittenOf(*out);
  ASSERT_EQ(written.size(), 100u);
  EXPECT_EQ(written.front().first, "V0");
  EXPECT_EQ(written.back().first, "V99");
}

// The debug text lists the candidates of a group after sorting and before top-k is applied: six of
// the eight appear although top-k is 1. Probabilities rise with the index, so the list runs from 7
// down to 2.
TEST_F(AiscRankTest, DebugTextShowsTheFirstSixOfEachGroup) {
  SubfuncAISCSTRATEGY* strategy = MakeRanking(
      R"("inference_stage_method": [2], "inference_stage_threshold": [0.0],
         "inference_stage_topk": [1])");
  CandidateMap candidates;
  for (int i = 0; i < 8; ++i) {
    candidates[2]["k" + std::to_string(i)] = StrategyCandidate{
        "E" + std::to_string(i), "p" + std::to_string(i), 0.125f * static_cast<float>(i), 2};
  }
  qvpipe_output_oc_t* out = NewStrategyOutput();
  strategy->WriteResults(candidates, out);
  // At the default level the same call must leave no line; the text is checked only once the debug
  // level is set.
  EXPECT_TRUE(Lines().empty());
  SetLevel(ALG_LOG_DEBUG);
  strategy->WriteResults(candidates, out);
  std::string text = "inference_stage_method: 2\n";
  for (int i = 7; i >= 2; --i) {
    std::ostringstream probs;
    // The text uses the stream's default number format, which gives 0.875 and 0.75, not the six
    // decimals of to_string. Multiples of 0.125 are exact in a float, so no rounding shows.
    probs << 0.125f * static_cast<float>(i);
    text += "Key: k" + std::to_string(i) + ", promot:p" + std::to_string(i) + ", enum_type: E" +
            std::to_string(i) + ", probs: " + probs.str() + ", stage:2\n";
  }
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Debug", "result debug info: " + text}}));
}

// ---- Process ----

TEST_F(AiscRankTest, ProcessWritesTheFrameAndRefusesAnEmptyOutputMap) {
  SubfuncAISCSTRATEGY* strategy =
      MakeStrategy(std::string(kAiscGroups) + R"(, "inference_stage_method": [1, 2],
         "inference_stage_threshold": [0.5, 0.5], "inference_stage_topk": [1, 1])",
                   kAiscEnums, "");
  auto similarity = AiscSimilarity({{kSceneDb, 87.5f, "SUNNY_ID"}, {kWeatherDb, 60.0f, "FOG"}});
  LoaderInput input;
  input.Put("oc_out", AiscRecordOf(similarity, &similarity->record));
  // The input is complete, so the -2 can only be due to the output side. The same input then
  // succeeds below once a record exists.
  qvpipe::OperatorDataMap none;
  EXPECT_EQ(strategy->Process(input.map(), none), -2);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "the output map has no oc_out record!\n"}}));
  qvpipe_output_oc_t* out = NewStrategyOutput();
  EXPECT_EQ(Process(input), 0);
  // This is the whole path in one frame: matches are collected into groups 1 and 2, each stage
  // takes its best above 0.5, and the results are written from the highest down. "fog" is found by
  // its label FOG and written with that same value.
  EXPECT_EQ(WrittenOf(*out), (WrittenList{{"SUNNY_ID", 0.875f}, {"FOG", 0.6f}}));
}

TEST_F(AiscRankTest, RegisteredUnderItsKey) {
  const SubfuncFactory factory = FindSubfuncFactory(kAiscStrategyKey);
  ASSERT_NE(factory, nullptr);
  // The factory hands over a bare pointer that the caller must free, so it goes straight into a
  // unique_ptr. The cast shows that the key leads to this strategy and not merely to some
  // operator.
  std::unique_ptr<FuncBase> made(factory());
  EXPECT_NE(dynamic_cast<SubfuncAISCSTRATEGY*>(made.get()), nullptr);
}

// Seeded robustness: configuration texts, enumeration files and records
// with random counts, null parts and sizes; nothing may crash or read out
// of bounds (asan), and every frame returns 0.
TEST_F(AiscRankTest, SeededRandomInputsNeverCrash) {
  // A fixed seed makes a failing round repeatable, and the trace prints it with the failure.
  const uint32_t seed = 190u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // The remainder is used instead of a standard distribution because the generator's numbers are
  // fixed by the C++ standard while a distribution's results may differ between libraries. One
  // seed thus gives the same inputs on each platform. n must be above zero.
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  // The picks below use plain numbers: 14 for this list and 6 for the files. A value added here is
  // never chosen unless that number is raised as well, and removing one would let the index run
  // past the end.
  const std::vector<std::string> values = {"1",
                                           "0.5",
                                           "-3",
                                           "\"s\"",
                                           "[]",
                                           "[1, 2.5, \"a\", null]",
                                           "{}",
                                           "[[\"a\"], [1], []]",
                                           "[[\"sunny\", \"x\"]]",
                                           "{\"qbic_dbid_scene\": 7, \"qbic_dbid_weather\": \"9\"}",
                                           "1e300",
                                           "[51, 1, 2]",
                                           "[0.1, 0.2]",
                                           "[2, 0, -1]"};
  const std::vector<std::string> keys = {
      "strategy_threshold",        "inference_stage_method", "inference_stage_threshold",
      "inference_stage_topk",      "unknow_type_str",        "strategy_associate_keys",
      "strategy_associate_values", "strategy_map_keys",      "strategy_map_values",
      "strategy_delete_keys",      "strategy_delete_values", "feat_group_dbid_map"};
  const std::vector<std::string> files = {
      "",         "{",
      "[]",       R"({"enums_id_map": 3})",
      kAiscEnums, R"({"finetune_prompt_enumid_map": {"a": "x", "b": 2, "c": "sunny"}})"};
  // At the most detailed level the code that formats log text runs too, so bad input is also tried
  // against the logging.
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_VERBOSE);
  for (int round = 0; round < 25; ++round) {
    std::string params;
    for (const std::string& key : keys) {
      // About a third of the keys are left out in each round, so missing keys and half-given rules
      // come up along with wrong types.
      if (pick(3) == 0) continue;
      params += (params.empty() ? "" : ", ") + ("\"" + key + "\": ") + values[pick(14)];
    }
    const std::string enums = files[pick(6)];
    const std::string prompts = files[pick(6)];
    SubfuncAISCSTRATEGY* strategy =
        MakeStrategy(params, enums.empty() ? "x" : enums, prompts.empty() ? "x" : prompts);
    ASSERT_NE(strategy, nullptr);
    // One strategy and one output record serve three frames. Labels learned in a frame and text
    // left in the record are therefore carried into the next, which single-frame tests do not
    // cover.
    qvpipe_output_oc_t* out = NewStrategyOutput();
    for (int frame = 0; frame < 3; ++frame) {
      std::vector<AiscMatch> matches(static_cast<size_t>(pick(201)));
      for (AiscMatch& m : matches) {
        const int kind = pick(4);
        // Half of the matches go to the two configured databases, a quarter to id 0, and the rest
        // to ids from 0 to 19, which may hit a known one by chance.
        m.db_id = kind == 0 ? kSceneDb : kind == 1 ? kWeatherDb : kind == 2 ? 0 : pick(20);
        // Percentages run from -50.0 to 149.9, so values below 0 and above 100 occur, with NaN in
        // about one match of ten.
        m.percent = pick(10) == 0 ? std::numeric_limits<float>::quiet_NaN()
                                  : static_cast<float>(pick(2000)) / 10.0f - 50.0f;
        m.label = pick(2) == 0 ? "SUNNY_ID" : "L" + std::to_string(pick(300));
      }
      auto similarity = AiscSimilarity(matches, pick(4) == 0 ? 33 : 55);
      if (pick(5) == 0) similarity->record.obj_num = 0;
      // results[0] exists only when there is at least one match, so the empty case must be ruled
      // out first.
      if (!matches.empty() && pick(5) == 0) similarity->results[0].scene_classify = nullptr;
      auto picture = AiscPicture(matches);
      if (pick(4) == 0) picture->ext.version = 1;
      if (pick(5) == 0) picture->block.item_num = 0;
      if (pick(5) == 0) picture->item.type = 202;
      // Zero to three classes are made. The prompt file in the list keeps two of its three
      // members, as one is no string, so both matching and unequal counts can come up.
      std::vector<float> probs(static_cast<size_t>(pick(4)));
      for (float& p : probs) p = static_cast<float>(pick(200)) / 100.0f - 0.5f;
      auto finetune = AiscFinetune(probs);
      // The length is made either very large or between -20 and 39, which is below the 40-byte
      // head. Neither fits the data really present, so trusting the field would lead to reads
      // outside the block.
      if (pick(4) == 0) finetune->feature.length = pick(2) == 0 ? 0x7FFFFFF0 : pick(60) - 20;
      LoaderInput input;
      input.Put("oc_out", AiscRecordOf(similarity, &similarity->record), "sim")
          .Put("oc_out", AiscRecordOf(finetune, &finetune->record), "fine")
          .Put("frame", AiscRecordOf(picture, &picture->picture));
      // A bad input part is no reason to fail a frame: Process must return 0 each time, and the
      // record may not claim more than the 100 entries it has.
      ASSERT_EQ(Process(input), 0) << "round " << round;
      ASSERT_LE(out->obj_num, 100);
    }
  }
}

}  // namespace
}  // namespace subfunc_test
