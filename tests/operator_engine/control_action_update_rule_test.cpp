/*
 * Checks that ControlActionUPDATERULE takes a deep copy of a rule list and relinks it to memory
 * the action owns. RuleTree plays the caller: it owns the rules, regions, function records and
 * sewage detail, and List hands them over as one TbaRuleList. Most tests call Set on action_
 * directly, then compare the pointers in the kept list with those of rule_infos and func_infos.
 * Others cover refused rules, odd counts and unsupported types, and the last sends random trees
 * through ControlActionManager as kind 16.
 */
#include "control_actions/control_action_update_rule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "control_actions/control_action_manager.h"
#include "ox_test_fixture.h"

namespace control_action_update_rule_test {

using ox_test::LogLine;

// The caller's tree of one Set: rules, regions, function records and a
// sewage detail with its two arrays. Every byte carries a pattern, so a
// copy shows where it came from.
struct RuleTree {
  // The rules hold raw pointers into regions and funcs, so these vectors must keep their size once
  // the constructor has run. A copied tree would still point into the one it was copied from.
  std::vector<TbaRule> rules;
  std::vector<std::vector<uint8_t>> regions;
  std::vector<qvivs_rule_func_param_t> funcs;
  qvivs_water_sewage_detail_t detail{};
  std::vector<uint8_t> entry8;
  std::vector<uint8_t> entry256;
  TbaRuleList list{};

  explicit RuleTree(size_t rule_count) : rules(rule_count), regions(rule_count), funcs(8) {
    for (size_t i = 0; i < rule_count; ++i) {
      // Rule i gets a region filled with 0x40 + i and an enable of 100 + i, so a mixed-up copy is
      // visible in either field.
      regions[i].assign(QVIVS_RULE_REGION_SIZE, static_cast<uint8_t>(0x40 + i));
      rules[i].rule_type = QVIVS_RULE_TYPE_ALERT_REGION;
      rules[i].enable = static_cast<int32_t>(100 + i);
      rules[i].base_info = regions[i].data();
    }
    // Each record carries its own index, which lets a test tell which one was copied.
    for (size_t j = 0; j < funcs.size(); ++j) funcs[j].reserved0[0] = static_cast<int32_t>(j);
  }
  // Appends the record to the rule and raises function_nr. It does not check the room in
  // function_info_ptr, so a rule may take at most QVIVS_RULE_MAX_FUNCS records this way.
  void AddFunc(size_t rule, size_t func, int32_t type) {
    funcs[func].func_type = type;
    rules[rule].function_info_ptr[rules[rule].function_nr++] = &funcs[func];
  }
  // Entries are 8 and 256 bytes long, so counts of 2 and 1 give arrays of 16 and 256 bytes. A
  // negative count gives an empty array but is stored as it is. The tree has a single detail, so a
  // second call overwrites the first, even for another record.
  void AddDetail(size_t func, int32_t entry8_num, int32_t entry256_num) {
    entry8.assign(static_cast<size_t>(entry8_num > 0 ? entry8_num : 0) * 8, 0x88);
    entry256.assign(static_cast<size_t>(entry256_num > 0 ? entry256_num : 0) * 256, 0x25);
    detail.entry8_num = entry8_num;
    detail.entry8 = entry8.data();
    detail.entry256_num = entry256_num;
    detail.entry256 = entry256.data();
    funcs[func].detail = &detail;
  }
  // Points at the tree's own rules, so the result is valid only while the tree lives.
  const TbaRuleList* List() {
    list.rule = rules.data();
    list.rule_num = static_cast<int32_t>(rules.size());
    return &list;
  }
};

class ControlActionUpdateRuleTest : public ox_test::OxLogTest {
 protected:
  const TbaRuleList* Kept() { return static_cast<const TbaRuleList*>(action_.Get()); }
  ControlActionUPDATERULE action_;
};

TEST_F(ControlActionUpdateRuleTest, RulesAndTheirFunctionsAreCopiedAndRelinked) {
  std::unique_ptr<RuleTree> tree(new RuleTree(2));
  tree->AddFunc(1, 0, QVIVS_FUNC_TYPE_WATER_SEWAGE_DETECT);
  tree->AddFunc(1, 1, QVIVS_FUNC_TYPE_WATER_SEEPER_DETECT);
  tree->AddDetail(0, 2, 1);
  ASSERT_EQ(action_.Set(tree->List()), 0);
  tree.reset();  // the caller's records die at once

  const TbaRuleList* kept = Kept();
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->rule_num, 2);
  EXPECT_EQ(action_.rule_count(), 2);
  ASSERT_EQ(action_.rule_infos().size(), 2u);
  for (int32_t i = 0; i < 2; ++i) {
    const TbaRule& rule = kept->rule[i];
    EXPECT_EQ(rule.enable, 100 + i);
    // base_info must lead to the buffer owned by the action's entry for the same rule.
    EXPECT_EQ(rule.base_info, action_.rule_infos()[static_cast<size_t>(i)]->GetParam());
    const auto* region = static_cast<const uint8_t*>(rule.base_info);
    // The first and last bytes together show that the whole region was copied.
    EXPECT_EQ(region[0], 0x40 + i);
    EXPECT_EQ(region[QVIVS_RULE_REGION_SIZE - 1], 0x40 + i);
  }
  // Rules without functions get no entry here, so the index is not the rule number: entry 0
  // belongs to rule 1.
  ASSERT_EQ(action_.func_infos().size(), 1u) << "the first rule has no functions";
  const auto& functions = action_.func_infos()[0];
  ASSERT_EQ(functions.size(), 2u);
  const TbaRule& second = kept->rule[1];
  ASSERT_EQ(second.function_nr, 2);
  EXPECT_EQ(second.function_info_ptr[0], functions[0]->GetParam());
  EXPECT_EQ(second.function_info_ptr[1], functions[1]->GetParam());

  const auto* sewage = static_cast<const qvivs_rule_func_param_t*>(second.function_info_ptr[0]);
  EXPECT_EQ(sewage->func_type, QVIVS_FUNC_TYPE_WATER_SEWAGE_DETECT);
  ASSERT_NE(sewage->detail, nullptr);
  EXPECT_EQ(sewage->detail->entry8_num, 2);
  EXPECT_EQ(sewage->detail->entry256_num, 1);
  const auto* entry8 = static_cast<const uint8_t*>(sewage->detail->entry8);
  const auto* entry256 = static_cast<const uint8_t*>(sewage->detail->entry256);
  ASSERT_NE(entry8, nullptr);
  ASSERT_NE(entry256, nullptr);
  // Last byte of the two 8-byte entries; the next check reads the last byte of the single 256-byte
  // entry.
  EXPECT_EQ(entry8[15], 0x88);
  EXPECT_EQ(entry256[255], 0x25);
  const auto* seeper = static_cast<const qvivs_rule_func_param_t*>(second.function_info_ptr[1]);
  EXPECT_EQ(seeper->func_type, QVIVS_FUNC_TYPE_WATER_SEEPER_DETECT);
  // Value 1 marks the caller's second record, so the slots were not swapped.
  EXPECT_EQ(seeper->reserved0[0], 1);
}

TEST_F(ControlActionUpdateRuleTest, NoRulesKeepThePreviousOnes) {
  RuleTree tree(1);
  ASSERT_EQ(action_.Set(tree.List()), 0);
  const TbaRule* rules = Kept()->rule;
  RuleTree none(0);
  EXPECT_EQ(action_.Set(none.List()), 0);
  // The same address shows that the old list was left in place, not rebuilt with equal content.
  EXPECT_EQ(Kept()->rule, rules);
  EXPECT_EQ(Kept()->rule_num, 1);
  EXPECT_EQ(action_.rule_infos().size(), 1u);
}

// A refused rule leaves the kept list with the fully copied rules before it
// and nothing that points into the caller's memory.
TEST_F(ControlActionUpdateRuleTest, ARefusedRuleIsNotKept) {
  // Rule 0 is valid and has a function, rule 1 is spoiled, and rule 2 shows that work stops at the
  // first refusal.
  struct Case {
    const char* label;
    void (*spoil)(RuleTree* tree);
    LogLine line;
  };
  const Case cases[] = {
      {"rule type",
       [](RuleTree* tree) { tree->rules[1].rule_type = 2; },
       {"Error", "not supported rule type 2!\n"}},
      {"function count",
       [](RuleTree* tree) { tree->rules[1].function_nr = QVIVS_RULE_MAX_FUNCS + 1; },
       {"Error", "invalid func num 41 in rule 1!\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RuleTree tree(3);
    tree.AddFunc(0, 0, QVIVS_FUNC_TYPE_WATER_SEEPER_DETECT);
    c.spoil(&tree);
    // action_ lives through both cases, so the second Set must also clear what the first one left;
    // otherwise the sizes below would grow past 1.
    EXPECT_EQ(action_.Set(tree.List()), -1);
    EXPECT_EQ(TakeLines(), std::vector<LogLine>{c.line});
    const TbaRuleList* kept = Kept();
    ASSERT_EQ(kept->rule_num, 1);
    EXPECT_EQ(action_.rule_count(), 1);
    ASSERT_EQ(action_.rule_infos().size(), 1u);
    EXPECT_EQ(kept->rule[0].base_info, action_.rule_infos()[0]->GetParam());
    ASSERT_EQ(action_.func_infos().size(), 1u);
    EXPECT_EQ(kept->rule[0].function_info_ptr[0], action_.func_infos()[0][0]->GetParam());
    EXPECT_EQ(kept->rule[1].base_info, nullptr) << "no pointer to the caller's region";
    // The caller's rule 2 has enable 102, so a zero means that its slot was never filled. Slots
    // past rule_num exist because the storage is sized for the whole payload.
    EXPECT_EQ(kept->rule[2].enable, 0) << "not processed";
  }
}

TEST_F(ControlActionUpdateRuleTest, AnUnsupportedFunctionKeepsTheCallersRecord) {
  RuleTree tree(1);
  // The type is given in hex but logged in decimal, as 1193046.
  tree.AddFunc(0, 0, 0x123456);
  tree.AddFunc(0, 1, QVIVS_FUNC_TYPE_WATER_SEEPER_DETECT);
  ASSERT_EQ(action_.Set(tree.List()), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Warning", "not supported func type " +
                                                               std::to_string(0x123456) + "!\n"}}));
  const TbaRule& rule = Kept()->rule[0];
  // Slot 0 still holds the caller's pointer, which is valid only as long as the tree is.
  EXPECT_EQ(rule.function_info_ptr[0], &tree.funcs[0]);
  ASSERT_EQ(action_.func_infos().size(), 1u);
  ASSERT_EQ(action_.func_infos()[0].size(), 1u);
  // func_infos lists only the copied records, so slot 1 of the rule matches entry 0 there.
  EXPECT_EQ(rule.function_info_ptr[1], action_.func_infos()[0][0]->GetParam());
}

struct DetailCase {
  const char* label;
  bool with_detail;
  int32_t entry8_num;
  int32_t entry256_num;
};

// A count of zero or below must give a null array pointer in the copy, whatever pointer the caller
// passed. The detail record itself is copied whenever there is one.
TEST_F(ControlActionUpdateRuleTest, SewageDetailArraysAreCopiedOnlyForPositiveCounts) {
  const DetailCase cases[] = {
      {"NoDetail", false, 0, 0},
      {"EmptyArrays", true, 0, 0},
      {"NegativeCounts", true, -3, -1},
      {"OnlyLargeEntries", true, 0, 2},
  };
  for (const DetailCase& c : cases) {
    SCOPED_TRACE(c.label);
    RuleTree tree(1);
    tree.AddFunc(0, 0, QVIVS_FUNC_TYPE_WATER_SEWAGE_DETECT);
    if (c.with_detail) tree.AddDetail(0, c.entry8_num, c.entry256_num);
    ASSERT_EQ(action_.Set(tree.List()), 0);
    const auto* copy =
        static_cast<const qvivs_rule_func_param_t*>(Kept()->rule[0].function_info_ptr[0]);
    ASSERT_NE(copy, &tree.funcs[0]);
    if (!c.with_detail) {
      EXPECT_EQ(copy->detail, nullptr);
      continue;
    }
    ASSERT_NE(copy->detail, nullptr);
    EXPECT_NE(copy->detail, &tree.detail);
    EXPECT_EQ(copy->detail->entry8, nullptr);
    if (c.entry256_num > 0) {
      ASSERT_NE(copy->detail->entry256, nullptr);
      EXPECT_NE(copy->detail->entry256, tree.entry256.data());
      // Two entries of 256 bytes end at index 511.
      EXPECT_EQ(static_cast<const uint8_t*>(copy->detail->entry256)[511], 0x25);
    } else {
      EXPECT_EQ(copy->detail->entry256, nullptr);
    }
  }
}

TEST_F(ControlActionUpdateRuleTest, NegativeFunctionCountsReadAsNone) {
  RuleTree negative(1);
  negative.rules[0].function_nr = -5;
  EXPECT_EQ(action_.Set(negative.List()), 0) << "a negative count reads as none";
  // With no functions the rule gets no entry at all, not an empty one.
  EXPECT_TRUE(action_.func_infos().empty());
}

TEST_F(ControlActionUpdateRuleTest, CountsWhoseByteSizeOverflowAreRefused) {
  // Where size_t has 64 bits the product of count and record size fits, so there is nothing to
  // refuse.
  if (sizeof(size_t) > 4) GTEST_SKIP() << "a 32-bit count cannot overflow a 64-bit size";
  RuleTree tree(1);
  TbaRuleList list{};
  list.rule = tree.rules.data();
  // The tree holds a single rule, so Set has to refuse this count before it reads or copies by it.
  list.rule_num = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(action_.Set(&list), -1);
  EXPECT_EQ(Kept()->rule_num, 0) << "nothing was replaced";

  tree.AddFunc(0, 0, QVIVS_FUNC_TYPE_WATER_SEWAGE_DETECT);
  tree.AddDetail(0, 1, 1);
  // Set after AddDetail, which would otherwise try to allocate an array of that size.
  tree.detail.entry256_num = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(action_.Set(tree.List()), -1);
}

TEST(ControlActionUpdateRuleRobustnessTest, RandomRuleTreesNeverFault) {
  const unsigned seed = 0x16u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  qv_test::ModuleLogLevelGuard guard("RIR_UZ");
  AlgBaseFunc_SetLogLevel("RIR_UZ", ALG_LOG_SILENT);
  ControlActionManager panel;
  const int32_t types[] = {QVIVS_FUNC_TYPE_WATER_SEWAGE_DETECT, QVIVS_FUNC_TYPE_WATER_SEEPER_DETECT,
                           0, -1};
  // Each tree dies at the end of its round while panel lives on, so replacing the kept list must
  // not read the tree of the round before.
  for (int round = 0; round < 300; ++round) {
    RuleTree tree(random() % 6);
    for (TbaRule& rule : tree.rules) {
      rule.rule_type = random() % 5 == 0 ? static_cast<int32_t>(random() % 4) : 1;
      // Counts run from -4 to 43, so some are negative and some exceed the limit of 40. The loop
      // below fills only the slots that exist.
      const int32_t functions = static_cast<int32_t>(random() % 48) - 4;
      for (int32_t j = 0; j < functions && j < QVIVS_RULE_MAX_FUNCS; ++j) {
        // Records are drawn with repetition, so one record may sit in several slots and rules.
        rule.function_info_ptr[j] = &tree.funcs[random() % tree.funcs.size()];
      }
      rule.function_nr = functions;
    }
    for (auto& func : tree.funcs) func.func_type = types[random() % 4];
    // Both counts run from -2 to 3, and the detail lands on a record of any type.
    tree.AddDetail(random() % tree.funcs.size(), static_cast<int32_t>(random() % 6) - 2,
                   static_cast<int32_t>(random() % 6) - 2);
    if (random() % 3 == 0) tree.funcs[random() % tree.funcs.size()].detail = nullptr;
    // This copies the header only; the rules stay those of the tree.
    TbaRuleList list = *tree.List();
    if (random() % 10 == 0) list.rule_num = -static_cast<int32_t>(random() % 3);
    const int result = panel.Set(16, &list);
    ASSERT_TRUE(result == 0 || result == -1);
  }
}

}  // namespace control_action_update_rule_test
