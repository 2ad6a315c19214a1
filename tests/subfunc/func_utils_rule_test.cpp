// Rule and region copies of the sub-functions: deep copies that outlive the
// caller's records, the refusals, the release, the board-writing settings
// of a rule and the scaling of its region.
#include "func_utils_rule.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

// The handle is created under this name and its statistics are looked up by it, so both sides have
// to use the same constant.
constexpr const char* kRuleMemName = "qv_test_rule_copy";

// A caller's rule list: rules, their base information and function records
// in memory the test owns (and later overwrites).
class HostRules {
 public:
  // All three vectors get their final size here and never grow, which keeps the pointers between
  // them valid. The 4 spare function records keep `functions_` non-empty for a count of 0, so
  // Scribble can clear it before its check for an empty list.
  explicit HostRules(size_t count)
      : rules_(count), bases_(count), functions_(count * QVIVS_RULE_SUBFUNC_MAX_FUNCS + 4) {
    for (size_t i = 0; i < count; ++i) {
      TbaRule& rule = rules_[i];
      // The index is worked into the values so that mixed-up rules show: rule 1 carries headers
      // 101 and 201 and camera 41.
      rule.header[0] = 100 + static_cast<int32_t>(i);
      rule.header[1] = 200 + static_cast<int32_t>(i);
      rule.rule_type = QVIVS_RULE_TYPE_ALERT_REGION;
      rule.enable = 1;
      rule.subfunc.word0 = 7;
      rule.subfunc.camera_id = 40 + static_cast<int32_t>(i);
      rule.subfunc.word2 = 9;
      qvivs_vds_rule_base_tag& base = bases_[i];
      base.reserved0 = 0x55;
      base.alert_region.point_num = 4;
      base.alert_region.points[0] = {256, 256};
      base.alert_region.points[1] = {768, 256};
      base.alert_region.points[2] = {768, 768};
      base.alert_region.points[3] = {256, 768};
      rule.base_info = &base;
      // Every rule starts with one function of transparency 5; tests that need more call
      // SetFunctions again.
      SetFunctions(i, 1, 5);
    }
    list_.header[0] = 0x1234;
    list_.rule = rules_.data();
    list_.rule_num = static_cast<int32_t>(count);
  }

  // Rule `i` gets `count` board-writing records with the transparency.
  void SetFunctions(size_t i, int32_t count, int32_t transparency) {
    TbaRule& rule = rules_[i];
    rule.function_nr = count;
    for (int32_t f = 0; f < count && f < QVIVS_RULE_SUBFUNC_MAX_FUNCS; ++f) {
      // Each rule owns a fixed stretch of QVIVS_RULE_SUBFUNC_MAX_FUNCS records, so rules with
      // different counts never share one.
      qvivs_rule_func_boardwriting_t& function =
          functions_[i * QVIVS_RULE_SUBFUNC_MAX_FUNCS + static_cast<size_t>(f)];
      // The header holds the slot number, which lets a test check that the copy keeps the order.
      function.header = f;
      function.func_type = QVIVS_FUNC_TYPE_BOARD_WRITING;
      function.enable = 1;
      function.body_transparency = transparency;
      rule.function_info_ptr[f] = &function;
    }
  }
  qvivs_rule_func_boardwriting_t& Function(size_t rule, size_t f) {
    return functions_[rule * QVIVS_RULE_SUBFUNC_MAX_FUNCS + f];
  }
  // Overwrites every byte the copy could still point at.
  void Scribble() {
    std::memset(functions_.data(), 0xEE, functions_.size() * sizeof(functions_[0]));
    if (rules_.empty()) return;  // an empty vector's data may be null
    std::memset(bases_.data(), 0xEE, bases_.size() * sizeof(bases_[0]));
    std::memset(rules_.data(), 0xEE, rules_.size() * sizeof(TbaRule));
  }

  // The list points into this object's vectors and is valid only as long as the object lives.
  TbaRuleList* list() { return &list_; }
  TbaRule& rule(size_t i) { return rules_[i]; }
  qvivs_vds_rule_base_tag& base(size_t i) { return bases_[i]; }

 private:
  std::vector<TbaRule> rules_;
  std::vector<qvivs_vds_rule_base_tag> bases_;
  std::vector<qvivs_rule_func_boardwriting_t> functions_;
  TbaRuleList list_{};
};

bool IsZero(const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < bytes; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Gives each test a memory handle of its own and checks at the end that every block taken from it
// came back. A test that copies successfully therefore has to release the copy before it returns.
class FuncUtilsRuleTest : public SubfuncTest {
 protected:
  void SetUp() override {
    SubfuncTest::SetUp();
    qvivs_sdk_utils_mem_create_s params{};
    params.debug = 1;
    std::snprintf(params.name, sizeof(params.name), "%s", kRuleMemName);
    params.memType = QVIVS_SDK_MEMORY_TYPE_ANY;
    params.devId = -1;
    ASSERT_EQ(QVIVS_SDK_Utils_Mem_Create(&mem_, &params), 0);
  }
  void TearDown() override {
    // Read before the handle is deleted, while its statistics can still be looked up by name.
    EXPECT_EQ(UsingBytes(), 0u) << "rule copies leaked";
    EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(mem_), 0);
    SubfuncTest::TearDown();
  }
  // Bytes the test's handle still has out.
  static uint32_t UsingBytes() { return MemStatsOf(kRuleMemName).usingBytes; }
  static int64_t LiveBlocks() { return LiveBlocksOf(kRuleMemName); }

  qvivs_sdk_utils_mem_hdl mem_ = nullptr;
  // Starts zeroed, so a field that a refused copy leaves alone reads as 0 or null.
  TbaRuleList copy_{};
};

TEST_F(FuncUtilsRuleTest, CopyIsDeepAndOutlivesTheCallersRecords) {
  HostRules host(2);
  // Rule 1 gets three functions and rule 0 keeps its single one, so the counts differ between the
  // rules.
  host.SetFunctions(1, 3, 7);
  ASSERT_EQ(func_utils_copy_rule_config(mem_, host.list(), &copy_), 0);
  // From here on a pointer still shared with the host would show 0xEE bytes instead of the
  // expected values.
  host.Scribble();

  EXPECT_EQ(copy_.header[0], 0x1234);
  ASSERT_EQ(copy_.rule_num, 2);
  for (int i = 0; i < 2; ++i) {
    const TbaRule& rule = copy_.rule[i];
    EXPECT_EQ(rule.header[0], 100 + i);
    EXPECT_EQ(rule.header[1], 200 + i);
    EXPECT_EQ(rule.rule_type, 1);
    EXPECT_EQ(rule.enable, 1);
    EXPECT_EQ(rule.subfunc.word0, 7);
    EXPECT_EQ(rule.subfunc.camera_id, 40 + i);
    EXPECT_EQ(rule.subfunc.word2, 9);
    const auto* base = static_cast<const qvivs_vds_rule_base_tag*>(rule.base_info);
    // Fatal, because the region checks below dereference it.
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->reserved0, 0x55u);
    EXPECT_EQ(base->alert_region.point_num, 4);
    EXPECT_EQ(base->alert_region.points[2].x, 768);
    EXPECT_EQ(base->alert_region.points[3].y, 768);
  }
  EXPECT_EQ(copy_.rule[1].function_nr, 3);
  for (int f = 0; f < 3; ++f) {
    const auto* function =
        static_cast<const qvivs_rule_func_boardwriting_t*>(copy_.rule[1].function_info_ptr[f]);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->header, f);
    EXPECT_EQ(function->func_type, QVIVS_FUNC_TYPE_BOARD_WRITING);
    EXPECT_EQ(function->body_transparency, 7);
  }
  EXPECT_EQ(func_utils_release_rule_config(mem_, &copy_), 0);
  // The release also clears the caller's pointer, so the list no longer refers to freed memory.
  EXPECT_EQ(copy_.rule, nullptr);
}

TEST_F(FuncUtilsRuleTest, RuleOfAnotherTypeStopsTheCopyAndIsSkippedOnRelease) {
  HostRules host(2);
  // Only the second rule is wrong, so the first one is already copied when the copy stops.
  host.rule(1).rule_type = 2;
  EXPECT_EQ(func_utils_copy_rule_config(mem_, host.list(), &copy_), kFuncUtilsRuleBadRuleType);
  // The count stays at 2 although only one rule was copied. The release therefore also visits the
  // zeroed second rule, which is why it reports type 0 further down rather than the host's type 2.
  ASSERT_EQ(copy_.rule_num, 2);
  EXPECT_EQ(copy_.rule[0].rule_type, 1);
  EXPECT_NE(copy_.rule[0].base_info, nullptr);
  EXPECT_TRUE(IsZero(&copy_.rule[1], sizeof(TbaRule)));

  // Drops what the copy logged, so that the comparison covers the release alone.
  log_.Clear();
  EXPECT_EQ(func_utils_release_rule_config(mem_, &copy_), 0);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{
                {"Error", "[func_utils_release_rule_config] Not support rule_type: 0\n"}}));
}

TEST_F(FuncUtilsRuleTest, CopiesEightFunctionsAndKeepsTheCount) {
  HostRules host(1);
  host.SetFunctions(0, 8, 2);
  // Raises the count above the eight slots after they have been filled.
  host.rule(0).function_nr = 10;
  ASSERT_EQ(func_utils_copy_rule_config(mem_, host.list(), &copy_), 0);
  // The copied count is not cut down to the number of slots, so whoever walks the copy has to
  // bound the loop by the slots as well.
  EXPECT_EQ(copy_.rule[0].function_nr, 10);
  for (int f = 0; f < QVIVS_RULE_SUBFUNC_MAX_FUNCS; ++f) {
    EXPECT_NE(copy_.rule[0].function_info_ptr[f], nullptr) << f;
    // Different addresses show that the records were duplicated and not just referenced.
    EXPECT_NE(copy_.rule[0].function_info_ptr[f], &host.Function(0, static_cast<size_t>(f)));
  }
  // The words after the eighth slot are the rule's own, not pointers.
  EXPECT_EQ(copy_.rule[0].subfunc.camera_id, 40);
  // The rule array, the base information and eight function records.
  EXPECT_EQ(LiveBlocks(), 10);
  func_utils_release_rule_config(mem_, &copy_);
  EXPECT_EQ(LiveBlocks(), 0);
}

TEST_F(FuncUtilsRuleTest, NegativeFunctionCountCopiesNoFunction) {
  HostRules host(1);
  host.rule(0).function_nr = -3;
  ASSERT_EQ(func_utils_copy_rule_config(mem_, host.list(), &copy_), 0);
  EXPECT_EQ(copy_.rule[0].function_nr, -3);
  // The host's slot 0 does hold a record from the constructor, so null here means that it was left
  // out on purpose.
  EXPECT_EQ(copy_.rule[0].function_info_ptr[0], nullptr);
  func_utils_release_rule_config(mem_, &copy_);
}

// A refused function record leaves its rule zero and nothing of it
// allocated (the fixture's tear-down checks the handle is empty).
TEST_F(FuncUtilsRuleTest, RefusedFunctionLeavesTheRuleZeroWithoutLeaks) {
  // Both cases break slot 2 of the second rule and differ in the result code and in whether a
  // reason is logged.
  struct Case {
    const char* name;
    bool null_record;
    int result;
    std::vector<LogLine> lines;
  };
  const Case cases[] = {
      {"null record",
       true,
       kFuncUtilsRuleRefused,
       {{"Info", "[func_utils_copy_rule_config] Input TBA Rule Num: 2\n"},
        {"Info", "[func_utils_copy_rule_config] rule function_info_ptr is NULL\n"}}},
      {"other kind",
       false,
       kFuncUtilsRuleBadFuncType,
       {{"Info", "[func_utils_copy_rule_config] Input TBA Rule Num: 2\n"}}},
  };
  // The expected lines are of Info level, so the threshold has to be lowered to that level first.
  SetLevel(ALG_LOG_INFO);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRules host(2);
    // Four functions with the broken one in slot 2 mean that two good records come before it.
    // Their copies have to be given back when the rule is refused.
    host.SetFunctions(1, 4, 3);
    if (c.null_record) {
      host.rule(1).function_info_ptr[2] = nullptr;
    } else {
      host.Function(1, 2).func_type = 0x10037;
    }
    log_.Clear();
    EXPECT_EQ(func_utils_copy_rule_config(mem_, host.list(), &copy_), c.result);
    EXPECT_EQ(Lines(), c.lines);
    // The rule before the refused one stays copied, so the caller still owes a release after the
    // error.
    EXPECT_NE(copy_.rule[0].base_info, nullptr);
    EXPECT_TRUE(IsZero(&copy_.rule[1], sizeof(TbaRule)));
    func_utils_release_rule_config(mem_, &copy_);
    // Gives the next case a zeroed list, as the first one had.
    std::memset(&copy_, 0, sizeof(copy_));
    // Checked for each case, so a leak is reported under its own trace and not only at tear-down.
    EXPECT_EQ(UsingBytes(), 0u);
  }
}

TEST_F(FuncUtilsRuleTest, EmptyListPrintsOnStandardOutput) {
  HostRules host(0);
  // This warning bypasses the logger, so it has to be captured from standard output; the log
  // itself stays empty.
  testing::internal::CaptureStdout();
  EXPECT_EQ(func_utils_copy_rule_config(mem_, host.list(), &copy_), kFuncUtilsRuleRefused);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "warning: ocr xtba rule num is 0!\n");
  // The header is copied even though the list is refused. No rule array is allocated, so nothing
  // needs to be released.
  EXPECT_EQ(copy_.header[0], 0x1234);
  EXPECT_EQ(copy_.rule, nullptr);
  EXPECT_TRUE(Lines().empty());
}

// Covers negative counts, a positive count without an array, and a count far beyond the host's
// single rule. In each case the copy has to end without an array and with a count of 0, so a later
// loop over it does nothing.
TEST_F(FuncUtilsRuleTest, ListsThatDescribeNoArrayAreRefused) {
  HostRules host(1);
  struct Case {
    int32_t count;
    bool null_rules;
  };
  for (const Case& c :
       {Case{-1, false}, Case{INT32_MIN, false}, Case{1, true}, Case{INT32_MAX, false}}) {
    // A shallow copy of the list, so that changing its count and pointer leaves the host intact
    // for the next case.
    TbaRuleList list = *host.list();
    list.rule_num = c.count;
    if (c.null_rules) list.rule = nullptr;
    EXPECT_EQ(func_utils_copy_rule_config(mem_, &list, &copy_), kFuncUtilsRuleRefused) << c.count;
    EXPECT_EQ(copy_.rule, nullptr);
    EXPECT_EQ(copy_.rule_num, 0);
  }
}

TEST_F(FuncUtilsRuleTest, MissingBaseInformationStaysNull) {
  SetLevel(ALG_LOG_WARNING);
  HostRules host(1);
  host.rule(0).base_info = nullptr;
  ASSERT_EQ(func_utils_copy_rule_config(mem_, host.list(), &copy_), 0);
  EXPECT_EQ(copy_.rule[0].base_info, nullptr);
  // A missing base does not end the copy of the rule: its functions still follow, and the result
  // is 0 with a warning.
  EXPECT_NE(copy_.rule[0].function_info_ptr[0], nullptr);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{
                {"Warning", "[func_utils_copy_rule_config] psrc_rule->base_info is NULL\n"}}));
  func_utils_release_rule_config(mem_, &copy_);
}

TEST_F(FuncUtilsRuleTest, RegionCopyIsDeepAndReleased) {
  std::vector<RegionItem> items(3);
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].region_id = 11 + static_cast<int32_t>(i);
    items[i].point_num = 3;
    // The item's index goes into x, so item 2 has x = 2 at point 2, while y is 900 for all of
    // them.
    items[i].points[2] = {static_cast<int16_t>(i), 900};
  }
  qvivs_region_cfg_t src{};
  src.reserved0[0] = 5;
  src.reserved0[1] = 6;
  src.region_item = items.data();
  src.region_num = 3;
  qvivs_region_cfg_t copy{};
  ASSERT_EQ(func_utils_copy_region_config(mem_, &src, &copy), 0);
  // The source is overwritten before the checks, so an array shared with the copy would fail them.
  std::memset(items.data(), 0xEE, items.size() * sizeof(RegionItem));
  EXPECT_EQ(copy.reserved0[0], 5);
  EXPECT_EQ(copy.reserved0[1], 6);
  ASSERT_EQ(copy.region_num, 3);
  ASSERT_NE(copy.region_item, items.data());
  EXPECT_EQ(copy.region_item[2].region_id, 13);
  EXPECT_EQ(copy.region_item[2].points[2].x, 2);
  EXPECT_EQ(copy.region_item[1].points[2].y, 900);
  EXPECT_EQ(func_utils_release_region_config(mem_, &copy), 0);
  EXPECT_EQ(copy.region_item, nullptr);

  // The released copy is used again for the refusals: first a negative count with a valid array,
  // then a count of 1 without an array. Neither may leave a pointer behind.
  src.region_num = -1;
  EXPECT_EQ(func_utils_copy_region_config(mem_, &src, &copy), -2);
  src.region_num = 1;
  src.region_item = nullptr;
  EXPECT_EQ(func_utils_copy_region_config(mem_, &src, &copy), -2);
  EXPECT_EQ(copy.region_item, nullptr);
}

// One row of the table: the rule's settings first, then the expected result, outputs and log
// lines.
struct UpdateCase {
  const char* name;
  int rule_present;  // 0: no rule
  int32_t enable;
  int32_t function_nr;
  bool function_present;
  int32_t rule_type;
  int32_t func_type;
  int32_t func_enable;
  bool base_present;
  int32_t points;
  int32_t transparency;
  // Zero does not mean that a region was given. Disabled, unsupported or incomplete rules also
  // return 0 and show only in `region`; in this table just a bad point count gives an error code.
  int result;
  bool region;
  int32_t transparency_out;  // -1: untouched
  std::vector<LogLine> lines;
};

class UpdateRuleTest : public SubfuncTest, public testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateRuleTest, GivesTheRegionAndTransparency) {
  const UpdateCase& c = GetParam();
  SetLevel(ALG_LOG_INFO);
  qvivs_vds_rule_base_tag base{};
  base.alert_region.point_num = c.points;
  qvivs_rule_func_boardwriting_t function{};
  function.func_type = c.func_type;
  function.enable = c.func_enable;
  function.body_transparency = c.transparency;
  TbaRule rule{};
  rule.rule_type = c.rule_type;
  rule.enable = c.enable;
  rule.function_nr = c.function_nr;
  rule.function_info_ptr[0] = c.function_present ? &function : nullptr;
  rule.base_info = c.base_present ? &base : nullptr;
  // Both outputs start with values that reveal what the call does: the region is non-null, so
  // clearing it is visible, and -1 shows whether the transparency was written.
  const qvivs_image_region_t* region = &base.alert_region;
  int32_t transparency = -1;
  EXPECT_EQ(UpdateRule(c.rule_present != 0 ? &rule : nullptr, &region, &transparency), c.result);
  // Without a usable rule the pointer has to be cleared. With one it points into the rule's own
  // base information and is no copy, so it lives only as long as that base does.
  EXPECT_EQ(region, c.region ? &base.alert_region : nullptr);
  EXPECT_EQ(transparency, c.transparency_out);
  EXPECT_EQ(Lines(), c.lines);
}

const std::vector<LogLine> kInvalid = {{"Info", "[UpdateRule] Invalid rule\n"}};
const std::vector<LogLine> kUnsupported = {
    {"Info", "[UpdateRule] Unsupported rule type or func type\n"}};
const std::vector<LogLine> kRegionError = {
    {"Error", "[UpdateRule] ptr_rule->base_info->region error\n"}};
const std::vector<LogLine> kTooFew = {
    {"Error", "[UpdateRule] point num needs to be larger than 3 or equal 3\n"}};
const std::vector<LogLine> kTooMany = {
    {"Error", "[UpdateRule] point num needs to be smaller than 30 or equal 30\n"}};
// The text is compared whole, so the two spaces before the line break matter.
const std::vector<LogLine> kForced0 = {{"Warning",
                                        "[UpdateRule] Note that body_transparency is set to less "
                                        "than 0, it will be forced to 0.  \n"}};
const std::vector<LogLine> kForced10 = {
    {"Warning",
     "[UpdateRule] Note that body_transparency is set greater than 10, it will be forced to "
     "10.  \n"}};
constexpr int32_t kBw = QVIVS_FUNC_TYPE_BOARD_WRITING;

// Most rows change one setting of a valid rule. The limits are tested on both sides: 3 and 30
// points pass, 2 and 31 fail. Zero points count as a missing region with result 0, while -4 gives
// the error code. Transparency is clamped to 0..10, so -3 becomes 0 and 12 becomes 10, each with a
// warning; 0 and 10 pass silently.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRuleTest,
    testing::Values(
        UpdateCase{"no rule", 0, 1, 1, true, 1, kBw, 1, true, 4, 5, 0, false, -1, kInvalid},
        UpdateCase{"rule disabled", 1, 0, 1, true, 1, kBw, 1, true, 4, 5, 0, false, -1, kInvalid},
        UpdateCase{"no function", 1, 1, 0, true, 1, kBw, 1, true, 4, 5, 0, false, -1, kInvalid},
        UpdateCase{"null function", 1, 1, 1, false, 1, kBw, 1, true, 4, 5, 0, false, -1, kInvalid},
        UpdateCase{"rule type 2", 1, 1, 1, true, 2, kBw, 1, true, 4, 5, 0, false, -1, kUnsupported},
        UpdateCase{"fence function", 1, 1, 1, true, 1, 0x10037, 1, true, 4, 5, 0, false, -1,
                   kUnsupported},
        UpdateCase{"function disabled",
                   1,
                   1,
                   1,
                   true,
                   1,
                   kBw,
                   0,
                   true,
                   4,
                   5,
                   0,
                   false,
                   -1,
                   {{"Info", "[UpdateRule] ptr_funcfg enable is 0\n"}}},
        UpdateCase{"no base", 1, 1, 1, true, 1, kBw, 1, false, 4, 5, 0, false, -1, kRegionError},
        UpdateCase{"no points", 1, 1, 1, true, 1, kBw, 1, true, 0, 5, 0, false, -1, kRegionError},
        UpdateCase{"2 points", 1, 1, 1, true, 1, kBw, 1, true, 2, 5, kFuncUtilsRegionPointsError,
                   false, -1, kTooFew},
        UpdateCase{"negative points", 1, 1, 1, true, 1, kBw, 1, true, -4, 5,
                   kFuncUtilsRegionPointsError, false, -1, kTooFew},
        UpdateCase{"31 points", 1, 1, 1, true, 1, kBw, 1, true, 31, 5, kFuncUtilsRegionPointsError,
                   false, -1, kTooMany},
        UpdateCase{"3 points", 1, 1, 1, true, 1, kBw, 1, true, 3, 5, 0, true, 5, {}},
        UpdateCase{"30 points", 1, 1, 1, true, 1, kBw, 1, true, 30, 5, 0, true, 5, {}},
        UpdateCase{"transparency -3", 1, 1, 1, true, 1, kBw, 1, true, 4, -3, 0, true, 0, kForced0},
        UpdateCase{"transparency 12", 1, 1, 1, true, 1, kBw, 1, true, 4, 12, 0, true, 10,
                   kForced10},
        UpdateCase{"transparency 0", 1, 1, 1, true, 1, kBw, 1, true, 4, 0, 0, true, 0, {}},
        UpdateCase{"transparency 10", 1, 1, 1, true, 1, kBw, 1, true, 4, 10, 0, true, 10, {}}),
    [](const testing::TestParamInfo<UpdateCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so
      // "transparency -3" becomes "transparency__3". The names have to stay distinct after this
      // replacement.
      std::string name = info.param.name;
      for (char& ch : name) {
        // The cast is needed because isalnum is undefined for negative char values.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Each coordinate is multiplied by the picture size and divided by 1024. For example, 512 on a
// width of 1920 gives 512 * 1920 / 1024 = 960, and -700 gives -1312.5, which is cut to -1312.
TEST(FuncUtilsScaleRegionTest, ScalesFromTheGridWithTruncation) {
  struct Case {
    int16_t x, y;
    int32_t width, height;
    int16_t want_x, want_y;
  };
  const Case cases[] = {
      {512, 512, 1920, 1080, 960, 540},
      {1023, 1023, 1920, 1080, 1918, 1078},  // 1918.125, 1078.945: truncated
      {1024, 1024, 64, 48, 64, 48},
      {-3, 7, 100, 100, 0, 0},  // -0.29 and 0.68 truncate toward zero
      {-700, 1, 1920, 1080, -1312, 1},
  };
  for (const Case& c : cases) {
    qvivs_image_region_t region{};
    region.point_num = 3;
    // Only the third point is set; the first two stay at zero.
    region.points[2] = {c.x, c.y};
    qvivs_image_region_t out;
    // The fill pattern makes unwritten fields visible: points[0].x can only be 0 if the call wrote
    // it.
    std::memset(&out, 0x5A, sizeof(out));
    EXPECT_EQ(func_utils_scale_region(&region, c.width, c.height, &out), 0);
    EXPECT_EQ(out.point_num, 3);
    EXPECT_EQ(out.points[2].x, c.want_x) << c.x << " on " << c.width;
    EXPECT_EQ(out.points[2].y, c.want_y) << c.y << " on " << c.height;
    EXPECT_EQ(out.points[0].x, 0);
  }
  qvivs_image_region_t out{};
  // A null region is not an error, and the 9 set here has to survive the call.
  out.point_num = 9;
  EXPECT_EQ(func_utils_scale_region(nullptr, 10, 10, &out), 0);
  EXPECT_EQ(out.point_num, 9);
  qvivs_image_region_t many{};
  // A count above the limit is cut to QVIVS_IMAGE_MAX_REGION_POINT_NUM and the call still returns
  // 0.
  many.point_num = 57;
  EXPECT_EQ(func_utils_scale_region(&many, 10, 10, &out), 0);
  EXPECT_EQ(out.point_num, QVIVS_IMAGE_MAX_REGION_POINT_NUM);
}

// Seeded lists of every shape a host could send: the copy, the settings of
// the first rule, the scaling and the release run clean under the address
// checker and leave the handle empty.
TEST_F(FuncUtilsRuleTest, SeededRuleAndRegionListsRunClean) {
  // The fixed seed repeats the same run with the same standard library. The distribution's
  // algorithm is left to the implementation, so other libraries may draw other lists.
  const uint32_t seed = 194u;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  // Both bounds are included, so pick(0, 5) == 0 holds in about one of six draws.
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int round = 0; round < 300; ++round) {
    HostRules host(static_cast<size_t>(pick(0, 4)));
    for (int i = 0; i < host.list()->rule_num; ++i) {
      const auto index = static_cast<size_t>(i);
      host.SetFunctions(index, pick(0, 8), pick(-20, 20));
      TbaRule& rule = host.rule(index);
      // Replaces the count that SetFunctions stored, so count and filled slots may disagree. With
      // two functions set and a count of 12, for instance, the copy meets null slots.
      rule.function_nr = pick(-2, 12);
      rule.rule_type = pick(0, 5) == 0 ? 2 : 1;
      rule.enable = pick(0, 1);
      if (pick(0, 6) == 0) rule.base_info = nullptr;
      if (pick(0, 8) == 0) rule.function_info_ptr[pick(0, 7)] = nullptr;
      if (pick(0, 8) == 0) host.Function(index, static_cast<size_t>(pick(0, 7))).func_type = 3;
      // The range goes past both ends of the accepted 3..30 points and includes zero and a
      // negative count.
      host.base(index).alert_region.point_num = pick(-1, 57);
      for (auto& point : host.base(index).points) {
        point = {static_cast<int16_t>(pick(-2000, 2000)), static_cast<int16_t>(pick(-2000, 2000))};
      }
    }
    // Hosts without rules print a warning, which is captured and dropped to keep 300 rounds quiet.
    testing::internal::CaptureStdout();
    // The result is ignored because many of these lists are refused. What counts is that the steps
    // after it cope with whatever the copy left.
    func_utils_copy_rule_config(mem_, host.list(), &copy_);
    testing::internal::GetCapturedStdout();
    // Done before the copy is read, so a pointer kept into the host's records would yield 0xEE
    // data.
    host.Scribble();
    const qvivs_image_region_t* region = nullptr;
    int32_t transparency = 0;
    // An empty copy has no first rule to point at, so null is passed, which UpdateRule accepts.
    UpdateRule(copy_.rule_num > 0 ? &copy_.rule[0] : nullptr, &region, &transparency);
    qvivs_image_region_t pixels{};
    // The region is null whenever UpdateRule found none; the scaling then leaves `pixels` at zero
    // points.
    func_utils_scale_region(region, pick(1, 4096), pick(1, 4096), &pixels);
    EXPECT_LE(pixels.point_num, QVIVS_IMAGE_MAX_REGION_POINT_NUM);
    // An untouched transparency keeps its starting 0 and so also lies in the range.
    EXPECT_TRUE(transparency >= 0 && transparency <= 10);
    func_utils_release_rule_config(mem_, &copy_);
    std::memset(&copy_, 0, sizeof(copy_));

    std::vector<RegionItem> items(static_cast<size_t>(pick(0, 5)));
    for (RegionItem& item : items) item.point_num = pick(0, 57);
    qvivs_region_cfg_t src{};
    // The array is null for an empty list and in about one of six others, which gives positive
    // counts without items.
    src.region_item = items.empty() || pick(0, 5) == 0 ? nullptr : items.data();
    src.region_num = static_cast<int32_t>(items.size());
    qvivs_region_cfg_t copy{};
    func_utils_copy_region_config(mem_, &src, &copy);
    // Called after a refused copy as well, so the release has to accept a copy without items.
    func_utils_release_region_config(mem_, &copy);
    // Fatal, so the first leaking round is the one reported.
    ASSERT_EQ(UsingBytes(), 0u) << "round " << round;
  }
}

}  // namespace
}  // namespace subfunc_test
