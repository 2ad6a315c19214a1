// The platform behind a handle: variants, units by device switches,
// preferred units, unit selection, the capability table and the statistics.
#include "algutils/AlgUtilsPlatform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "algutils/stopwatch.h"
#include "algutils_handle_fixture.h"

namespace {

using algutils_test::AlgUtilsHandleTest;
using algutils_test::ConfigWords;
using algutils_test::MakeConfig;
using algutils_test::UnitNames;
using PreferredMap = AlgUtilsPlatform::PreferredMap;

// One row gives the configuration words and the platform they must lead to. The label becomes the
// test name suffix, so it must be unique and hold only letters, digits and underscores.
struct VariantCase {
  const char* label;
  ConfigWords words;
  const char* kind;
  std::vector<std::string> units;
  // Maps an operation id to positions in the units list, not to unit types. With SGM_DIVP, ARM, C
  // the entry for 39 is {2}, the position of C; with just ARM, C it is {1}.
  PreferredMap preferred;
  bool warns_external;  // the factory is asked for type 39
};

void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.label; }

// In the SoC rows the third word decides how the others are read. When it is 1, a nonzero second
// word gives SGM_DIVP, a nonzero fourth gives ARM, and a nonzero fifth asks for the external unit.
// Otherwise ARM is made, and SGM_DIVP too unless the second word is negative. So {39, -1, 0, 0, 0}
// gives ARM and C, while {39, -1, 1, 1, 0} gives all three.
const VariantCase kVariantCases[] = {
    {"PlainPlatform", {0, 0, 0, 0, 0}, "NONE", {"C"}, {}, false},
    {"PlainPlatformIgnoresSwitches", {0, 1, 1, 1, 1}, "NONE", {"C"}, {}, false},
    {"SocNoSwitchesSet",
     {39, 0, 0, 0, 0},
     "SGM",
     {"SGM_DIVP", "ARM", "C"},
     {{26, {0, 1, 2}}, {39, {2}}},
     false},
    {"SocSwitchesAllOff", {39, 0, 1, 0, 0}, "SGM", {"C"}, {{26, {0}}, {39, {0}}}, false},
    {"SocThirdKindOn",
     {39, 1, 1, 1, 1},
     "SGM",
     {"SGM_DIVP", "ARM", "C"},
     {{26, {0, 1, 2}}, {39, {2}}},
     true},
    {"SocNegativeScalerNoSwitches",
     {39, -1, 0, 0, 0},
     "SGM",
     {"ARM", "C"},
     {{26, {0, 1}}, {39, {1}}},
     false},
    {"SocNegativeScalerSwitchedOn",
     {39, -1, 1, 1, 0},
     "SGM",
     {"SGM_DIVP", "ARM", "C"},
     {{26, {0, 1, 2}}, {39, {2}}},
     false},
    {"SocNeonOff", {39, 5, 1, 0, 0}, "SGM", {"SGM_DIVP", "C"}, {{26, {0, 1}}, {39, {1}}}, false},
    // Word 10 counts as set only when it is exactly 1.
    {"SocSwitchWordTwo",
     {39, 0, 2, 0, 0},
     "SGM",
     {"SGM_DIVP", "ARM", "C"},
     {{26, {0, 1, 2}}, {39, {2}}},
     false},
    {"AnyNonzeroTypeIsSoc",
     {1, 0, 0, 0, 0},
     "SGM",
     {"SGM_DIVP", "ARM", "C"},
     {{26, {0, 1, 2}}, {39, {2}}},
     false},
};

// The handle fixture is already a GoogleTest fixture, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class PlatformVariant : public AlgUtilsHandleTest,
                        public ::testing::WithParamInterface<VariantCase> {};

TEST_P(PlatformVariant, MakesTheUnitsTheSwitchesAllow) {
  const VariantCase& c = GetParam();
  qvop_nnx_platform_config_t config = MakeConfig(c.words);
  auto param = Param(&config);
  AlgUtilsPlatform* platform = Create(param);
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->kind_name(), c.kind);
  EXPECT_EQ(UnitNames(*platform), c.units);
  EXPECT_EQ(platform->preferred_map(), c.preferred);
  // Type 0 is the plain C unit. It comes last in every row, even when the switches leave nothing
  // else, which is why the highest position in a preferred list means C.
  EXPECT_EQ(platform->units().back()->type(), 0);
  for (const auto& unit : platform->units()) {
    EXPECT_EQ(unit->platform(), platform);
    // Units read the platform's copy, not the caller's record.
    EXPECT_EQ(unit->platform_config(), &platform->platform_config());
  }
  EXPECT_EQ(std::memcmp(&platform->platform_config(), &config, sizeof(config)), 0);
  for (int32_t id = 0; id < algutils::kOperationCount; ++id)
    EXPECT_FALSE(platform->is_optimized(id));
  // The loop above shows that the platform's own flags stay false for each id although its units
  // have flags set, so whether an operation is optimized must be asked of a unit. The two checks
  // here fix the starting values of the return type and the call counter.
  EXPECT_EQ(platform->return_unit_type(), 0);
  EXPECT_EQ(platform->call_counter(), 0u);
  std::vector<std::string> expected;
  // The external unit is asked for but not made: creation still succeeds with the other units and
  // leaves this one warning. Comparing the full list also proves that the remaining rows log
  // nothing.
  if (c.warns_external) expected.push_back("not support accunit:39\n");
  EXPECT_EQ(Messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Switches, PlatformVariant, ::testing::ValuesIn(kVariantCases),
                         [](const ::testing::TestParamInfo<VariantCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(AlgUtilsHandleTest, ExternalUnitWarningFollowsTheModuleLevel) {
  qvop_nnx_platform_config_t config = MakeConfig({39, 1, 1, 1, 1});
  // The level has to be set before Create, because the warning is written while the units are
  // being made. The platform itself must come out the same, with three units.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR);
  AlgUtilsPlatform* platform = Create(Param(&config));
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(UnitNames(*platform).size(), 3u);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(AlgUtilsHandleTest, CallerConfigurationIsCopiedNotKept) {
  qvop_nnx_platform_config_t config = MakeConfig({39, 0, 0, 0, 0});
  std::strcpy(config.model_name, "model");
  // A value in a reserved word shows that the copy covers the whole record and not just the fields
  // the platform reads.
  config.reserved1[18] = 0xDEADBEEF;
  AlgUtilsPlatform* platform = Create(Param(&config));
  ASSERT_NE(platform, nullptr);
  qvop_nnx_platform_config_t before = config;
  // Overwriting the caller's record after creation tells a copy from a kept pointer: through a
  // pointer the comparison would see 0x5A bytes instead of the values saved in before.
  std::memset(&config, 0x5A, sizeof(config));
  EXPECT_EQ(std::memcmp(&platform->platform_config(), &before, sizeof(before)), 0);
}

// ---- set_accunit -------------------------------------------------------

struct SetAccUnitCase {
  const char* label;
  const char* operation;
  const char* unit;
  // Is 0 when the preference is taken and -1 when it is refused. A refused row leaves preferred
  // empty and lists the messages expected.
  int32_t result;
  int32_t operation_id;            // its preferred entry after the call
  std::vector<int32_t> preferred;  // empty: as before the call
  std::vector<std::string> messages;
};

void PrintTo(const SetAccUnitCase& c, std::ostream* os) { *os << c.label; }

// On the full SoC platform [SGM_DIVP, ARM, C].
const SetAccUnitCase kSetAccUnitCases[] = {
    {"SocNotOptimizedForArithmetic",
     "Arithmetic",
     "SGM_DIVP",
     -1,
     16,
     {},
     {"Operator Arithmetic is not optimized for accunit SGM_DIVP\n"}},
    {"PlainServesEverything", "Arithmetic", "C", 0, 16, {2}, {}},
    {"NeonArithmetic", "Arithmetic", "ARM", 0, 16, {1}, {}},
    {"NeonWeightedSumRefused",
     "WeightedSum",
     "ARM",
     -1,
     17,
     {},
     {"Operator WeightedSum is not optimized for accunit ARM\n"}},
    {"SocPreprocess", "Preprocess", "SGM_DIVP", 0, 0, {0}, {}},
    {"ReplacesTheDefaultList", "BilinearResize", "C", 0, 26, {2}, {}},
    {"MisspeltNameIsAKey", "MatrixLutReisze", "ARM", 0, 29, {1}, {}},
    {"ImplementationNameIsNoOperation",
     "CnnPreProcess",
     "ARM",
     -1,
     0,
     {},
     {"Failed to find operator CnnPreProcess\n"}},
    {"OperationNamesAreCaseSensitive",
     "arithmetic",
     "C",
     -1,
     16,
     {},
     {"Failed to find operator arithmetic\n"}},
    {"UnitNamesAreCaseSensitive",
     "Arithmetic",
     "arm",
     -1,
     16,
     {},
     {"Failed to find accunit arm in handle soc cam\n",
      "Now Supported accunits: SGM_DIVP/ARM/C.\n"}},
};

class SetAccUnit : public AlgUtilsHandleTest,
                   public ::testing::WithParamInterface<SetAccUnitCase> {};

TEST_P(SetAccUnit, PrefersAUnitThatHasTheOperation) {
  const SetAccUnitCase& c = GetParam();
  qvop_nnx_platform_config_t config = MakeConfig({39, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config, "soc cam"));
  ASSERT_NE(platform, nullptr);
  // The defaults are saved first so that a refused call can be shown to change nothing in the map,
  // not even for other operations.
  PreferredMap before = platform->preferred_map();
  ClearLog();
  EXPECT_EQ(platform->set_accunit(c.operation, c.unit), c.result);
  PreferredMap expected = before;
  // A taken preference replaces the operation's whole list with one position. BilinearResize, id
  // 26, starts as {0, 1, 2} and becomes {2} for C; Arithmetic, id 16, has no default, so the index
  // operator adds its entry.
  if (!c.preferred.empty()) expected[c.operation_id] = c.preferred;
  EXPECT_EQ(platform->preferred_map(), expected);
  EXPECT_EQ(Messages(), c.messages);
  // Rows that succeed log nothing and pass through this loop without a check.
  for (const auto& line : Lines()) {
    EXPECT_EQ(line.level, "Error");
    EXPECT_EQ(line.function, "set_accunit");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetAccUnit, ::testing::ValuesIn(kSetAccUnitCases),
                         [](const ::testing::TestParamInfo<SetAccUnitCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(AlgUtilsHandleTest, PlainPlatformHasNoNeonUnitToPrefer) {
  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config, "cam0"));
  ASSERT_NE(platform, nullptr);
  // The operation name is known, but this platform has just the C unit, so the lookup of ARM
  // fails. The second message then lists the units that can be named.
  EXPECT_EQ(platform->set_accunit("BilinearResize", "ARM"), -1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Failed to find accunit ARM in handle cam0\n",
                                                  "Now Supported accunits: C.\n"}));
  EXPECT_TRUE(platform->preferred_map().empty());
}

TEST_F(AlgUtilsHandleTest, SetAccUnitMessagesNeedLevelTwo) {
  qvop_nnx_platform_config_t config = MakeConfig({39, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config));
  ASSERT_NE(platform, nullptr);
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_FATAL);
  // The three calls reach the three kinds of refusal in turn: unknown operation, unknown unit, and
  // a unit without the operation. Level Fatal silences their messages, yet the result stays -1.
  EXPECT_EQ(platform->set_accunit("Nope", "C"), -1);
  EXPECT_EQ(platform->set_accunit("Arithmetic", "Nope"), -1);
  EXPECT_EQ(platform->set_accunit("Arithmetic", "SGM_DIVP"), -1);
  EXPECT_TRUE(Messages().empty());
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR);
  EXPECT_EQ(platform->set_accunit("Nope", "C"), -1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Failed to find operator Nope\n"}));
}

// ---- prefer_accunit_type -----------------------------------------------

TEST_F(AlgUtilsHandleTest, PreferAccUnitTypeTakesTheFirstUnitOfTheType) {
  qvop_nnx_platform_config_t config = MakeConfig({39, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config));
  ASSERT_NE(platform, nullptr);
  // The second argument is a unit type, while the map stores a position. Type 1 is ARM at position
  // 1; type 0 is C at position 2, hence the {2} for id 500 below.
  EXPECT_EQ(platform->prefer_accunit_type(26, 1), 0);
  EXPECT_EQ(platform->preferred_map().at(26), (std::vector<int32_t>{1}));
  // Any id is accepted, also ones no operation has.
  EXPECT_EQ(platform->prefer_accunit_type(500, 0), 0);
  EXPECT_EQ(platform->preferred_map().at(500), (std::vector<int32_t>{2}));

  PreferredMap before = platform->preferred_map();
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  // No unit has type 39, so the call fails and leaves the map as it was. This message goes to
  // standard output and not to the module log, so the test captures stdout and also checks that
  // the log is empty.
  EXPECT_EQ(platform->prefer_accunit_type(5, 39), -1);
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "platform not support accunit_type:39\n");
  EXPECT_EQ(platform->preferred_map(), before);
  EXPECT_TRUE(Messages().empty());
}

// ---- capability table --------------------------------------------------

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "unterminated line";
    // An unterminated tail is reported above and still kept as a line. Without this step end + 1
    // would wrap from npos to 0 and the loop would start over for good. With it start passes the
    // end of the text and the loop stops.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST_F(AlgUtilsHandleTest, CapabilityTableOfTheSocPlatform) {
  qvop_nnx_platform_config_t config = MakeConfig({39, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config));
  ASSERT_NE(platform, nullptr);
  // The table is appended to the caller's string, so text already there must survive. The marker
  // is seven characters long, which is the 7 cut off before splitting.
  std::string text = "prefix|";
  EXPECT_EQ(platform->dump_capability(text), 0);
  ASSERT_EQ(text.rfind("prefix|", 0), 0u);
  auto lines = SplitLines(text.substr(7));
  // One header line and 74 rows. Each cell, the last one included, ends in a comma.
  ASSERT_EQ(lines.size(), 75u);
  EXPECT_EQ(lines[0], "Function,SGM_DIVP,ARM,C,");
  const std::string yes = "\"Implemented\",";
  // Written as byte escapes so that the expected cell does not depend on the encoding of the
  // source.
  const std::string no = "\xA1\xC1,";
  EXPECT_EQ(lines[1], "Approximate_SoftMax," + no + yes + yes);
  // The comma is part of the search so that a key cannot match a longer key that begins with it. A
  // key that is absent yields a text naming it, which then shows up in the failed comparison.
  auto row = [&](const std::string& key) {
    for (const auto& line : lines)
      if (line.rfind(key + ",", 0) == 0) return line;
    return std::string("missing ") + key;
  };
  EXPECT_EQ(row("BilinearResize"), "BilinearResize," + yes + yes + yes);
  // CnnPreProcess is a row key here, although set_accunit refuses it as an operation name. The
  // table's keys and the operation names are therefore not interchangeable.
  EXPECT_EQ(row("CnnPreProcess"), "CnnPreProcess," + yes + yes + yes);
  EXPECT_EQ(row("RotateImage"), "RotateImage," + no + no + yes);
  EXPECT_EQ(row("MatrixResizeWithLut"), "MatrixResizeWithLut," + no + yes + yes);
  EXPECT_EQ(lines.back(), "img_thresh_base," + no + yes + yes);
  // Keys in ascending byte order.
  for (size_t i = 2; i < lines.size(); ++i) EXPECT_LT(lines[i - 1], lines[i]);
}

TEST_F(AlgUtilsHandleTest, CapabilityTableOfThePlainPlatform) {
  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config));
  ASSERT_NE(platform, nullptr);
  std::string text;
  EXPECT_EQ(platform->dump_capability(text), 0);
  auto lines = SplitLines(text);
  ASSERT_EQ(lines.size(), 75u);
  EXPECT_EQ(lines[0], "Function,C,");
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string cell = ",\"Implemented\",";
    // The length is checked first because the subtraction below is unsigned and would wrap on a
    // row shorter than the cell.
    ASSERT_GE(lines[i].size(), cell.size());
    EXPECT_EQ(lines[i].substr(lines[i].size() - cell.size()), cell) << lines[i];
  }
}

// ---- self test and return-unit-type switch ------------------------------

TEST_F(AlgUtilsHandleTest, SelfTestRunsOnEveryUnit) {
  qvop_nnx_platform_config_t config = MakeConfig({39, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config));
  ASSERT_NE(platform, nullptr);
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(platform->test_algutils(7), 0);
  std::fflush(stdout);
  const std::string line = "[AlgUtilsACCUnit_C::test_algutils] i:7\n";
  // The same line three times, once for each of SGM_DIVP, ARM and C, since the text does not tell
  // the units apart.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), line + line + line);
  // 5 is not the type of any unit on this platform, yet it is stored and read back unchanged.
  EXPECT_EQ(platform->set_return_unit_type(5), 0);
  EXPECT_EQ(platform->return_unit_type(), 5);
}

// ---- statistics --------------------------------------------------------

// A zero in the create parameter defers to the environment, which the
// switch tests of their own set.
bool StatisticsSwitchInEnvironment() {
  // Looks at whether a variable exists, not at its value, so one set to 0 also makes the
  // statistics tests skip.
  return std::getenv("QVIVS_ALG_UTILS_RUN_STAT") != nullptr ||
         std::getenv("QVIVS_ALG_UTILS_TIME_AVGNUM") != nullptr;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would end the helper and let the test run on. The do-while makes the use a single statement.
#define SKIP_IF_STATISTICS_SWITCH_SET()                                \
  do {                                                                 \
    if (StatisticsSwitchInEnvironment())                               \
      GTEST_SKIP() << "a statistics switch is set in the environment"; \
  } while (0)

// One counted call as the dispatch makes it: the call start, the stop-watch
// when timing every call, then the recorder.
void CountedCall(AlgUtilsPlatform* platform, size_t unit_index, int32_t operation_id,
                 double elapsed_ms = 2.0) {
  if (platform->time_avg_interval() != 0) {
    // Moving the start back by elapsed_ms makes the call look that long without sleeping, so a
    // measured time is about 2 ms by default, plus whatever the machine adds.
    platform->set_call_start_ms(AlgUtilsPlatform::NowMs() - elapsed_ms);
    if (platform->time_avg_interval() == 1)
      algutils::stopwatch_start(platform->cost_text(), AlgUtilsPlatform::kCostTextSize);
  }
  // The index is a position in the units list: on the full SoC platform 0 is SGM_DIVP, 1 is ARM
  // and 2 is C. Start time and stopwatch must be set by now, because the recorder reads them.
  platform->flush_run_statistic(platform->units()[unit_index].get(), operation_id);
}

TEST_F(AlgUtilsHandleTest, NothingIsCountedWhileBothIntervalsAreZero) {
  qvop_nnx_platform_config_t config = MakeConfig({39, 0, 0, 0, 0});
  auto param = Param(&config);
  param.run_stat = 0;
  param.time_avgnum = 0;
  SKIP_IF_STATISTICS_SWITCH_SET();
  AlgUtilsPlatform* platform = Create(param);
  for (int i = 0; i < 10; ++i) CountedCall(platform, 2, 16);
  EXPECT_EQ(platform->units()[2]->call_count(16), 0u);
  EXPECT_EQ(platform->call_counter(), 0u);
  EXPECT_EQ(Destroy(platform), 0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(AlgUtilsHandleTest, CallTableEveryIntervalAndAtDestroy) {
  SKIP_IF_STATISTICS_SWITCH_SET();
  qvop_nnx_platform_config_t config = MakeConfig({39, 0, 0, 0, 0});
  auto param = Param(&config, "stats cam");
  // With an interval of 3 the first two calls stay silent and the third writes the table.
  param.run_stat = 3;
  param.time_avgnum = 0;
  AlgUtilsPlatform* platform = Create(param);
  ASSERT_NE(platform, nullptr);
  // Statistics are written whatever the module's level.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_SILENT);
  CountedCall(platform, 1, 54);  // ArgMax on ARM
  CountedCall(platform, 2, 54);  // ArgMax on C
  EXPECT_TRUE(Messages().empty());
  CountedCall(platform, 2, 29);  // third call: the table
  // ArgMax ran once on ARM and once on C, so its total is 2, split by unit. Id 29 was called once
  // but has two names, so that one call fills two rows.
  const std::vector<std::string> first = {
      "AlgUtils call statistics for handle stats cam\n",
      "    ArgMax called 2 times: ARM=1, C=1, \n",
      "    MatrixLutReisze called 1 times: C=1, \n",
      "    MatrixLutResize called 1 times: C=1, \n",
  };
  EXPECT_EQ(Messages(), first);
  for (const auto& line : Lines()) {
    EXPECT_EQ(line.level, "Statistic");
    EXPECT_EQ(line.module, "AlgBaseFunc");
    EXPECT_EQ(line.function, "print_run_statistic");
  }
  // Only the platform's interval counter restarts. The units keep their counts, which is why the
  // table at destroy still shows the first three calls.
  EXPECT_EQ(platform->call_counter(), 0u);
  ClearLog();
  CountedCall(platform, 0, 0);  // Preprocess on SGM_DIVP
  EXPECT_TRUE(Messages().empty());
  // One call since the last table is short of the interval, but Destroy writes the table anyway,
  // with the totals since creation.
  EXPECT_EQ(Destroy(platform), 0);
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "AlgUtils call statistics for handle stats cam\n",
                            "    ArgMax called 2 times: ARM=1, C=1, \n",
                            "    MatrixLutReisze called 1 times: C=1, \n",
                            "    MatrixLutResize called 1 times: C=1, \n",
                            "    Preprocess called 1 times: SGM_DIVP=1, \n",
                        }));
}

// "%s on %s: avg = %lf ms(%d times)\n" with the average checked loosely.
void ExpectAverageLine(const qv_test::ModuleLogLine& line, const std::string& name,
                       const std::string& unit, int times, const char* function,
                       double min_ms = 2.0) {
  char parsed_name[64] = {};
  char parsed_unit[64] = {};
  double average = -1;
  int parsed_times = 0;
  int consumed = 0;
  // The %n is not part of the result, so a full match returns 4. Its position is compared with the
  // message length to rule out trailing text.
  ASSERT_EQ(std::sscanf(line.message.c_str(), "%63s on %63[^:]: avg = %lf ms(%d times)\n%n",
                        parsed_name, parsed_unit, &average, &parsed_times, &consumed),
            4)
      << line.message;
  EXPECT_EQ(static_cast<size_t>(consumed), line.message.size()) << line.message;
  // A blank in a scanf format also matches no blank at all, so the space before the unit has to be
  // checked separately.
  EXPECT_NE(line.message.find(" ms("), std::string::npos);
  EXPECT_EQ(parsed_name, name);
  EXPECT_EQ(parsed_unit, unit);
  // The lower bound comes from the 2 ms that CountedCall puts on each call. The upper bound is
  // wide so that a slow machine does not fail the test.
  EXPECT_GE(average, min_ms);
  EXPECT_LT(average, 60000.0);
  EXPECT_EQ(parsed_times, times);
  EXPECT_EQ(line.level, "Statistic");
  EXPECT_EQ(line.function, function);
}

TEST_F(AlgUtilsHandleTest, AveragesEveryIntervalCallsAndTheRestAtDestroy) {
  SKIP_IF_STATISTICS_SWITCH_SET();
  qvop_nnx_platform_config_t config = MakeConfig({39, 0, 0, 0, 0});
  auto param = Param(&config);
  param.run_stat = 0;
  param.time_avgnum = 10;
  AlgUtilsPlatform* platform = Create(param);
  ASSERT_NE(platform, nullptr);
  for (int call = 1; call <= 25; ++call) {
    CountedCall(platform, 2, 29);
    // Integer division gives the lines due so far: 0 up to call 9, 1 from call 10 and 2 from call
    // 20 to call 25.
    EXPECT_EQ(Lines().size(), static_cast<size_t>(call / 10)) << "after call " << call;
  }
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The line written during the run uses just the first name of id 29, while the one at destroy is
  // written for both names.
  ExpectAverageLine(lines[0], "MatrixLutReisze", "C", 10, "flush_run_statistic");
  ExpectAverageLine(lines[1], "MatrixLutReisze", "C", 10, "flush_run_statistic");
  // The sum restarts after each line: five calls of about 2 ms remain.
  EXPECT_GE(platform->units()[2]->time_sum_ms(29), 10.0);
  EXPECT_LT(platform->units()[2]->time_sum_ms(29), 20.0 + 5 * 1000.0);
  ClearLog();
  EXPECT_EQ(Destroy(platform), 0);
  lines = Lines();
  // Both names of id 29 carry the same unit's calls.
  ASSERT_EQ(lines.size(), 2u);
  // Five is what remains of 25 calls after two full groups of ten; calls already averaged are not
  // reported again.
  ExpectAverageLine(lines[0], "MatrixLutReisze", "C", 5, "print_run_time_average");
  ExpectAverageLine(lines[1], "MatrixLutResize", "C", 5, "print_run_time_average");
}

TEST_F(AlgUtilsHandleTest, AveragesPerUnitAndOperation) {
  SKIP_IF_STATISTICS_SWITCH_SET();
  qvop_nnx_platform_config_t config = MakeConfig({39, 0, 0, 0, 0});
  auto param = Param(&config);
  param.run_stat = 0;
  param.time_avgnum = 2;
  AlgUtilsPlatform* platform = Create(param);
  ASSERT_NE(platform, nullptr);
  CountedCall(platform, 1, 16);
  CountedCall(platform, 2, 16);
  CountedCall(platform, 1, 12);
  // The interval counts per unit and operation. After three calls ARM has one Arithmetic and one
  // Laplacian and C has one Arithmetic, so none has reached 2. The next call is ARM's second
  // Arithmetic and brings the line.
  EXPECT_TRUE(Lines().empty());
  CountedCall(platform, 1, 16);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  ExpectAverageLine(lines[0], "Arithmetic", "ARM", 2, "flush_run_statistic");
  ClearLog();
  EXPECT_EQ(Destroy(platform), 0);
  lines = Lines();
  ASSERT_EQ(lines.size(), 2u);  // ARM's Arithmetic has nothing left
  ExpectAverageLine(lines[0], "Arithmetic", "C", 1, "print_run_time_average");
  ExpectAverageLine(lines[1], "Laplacian", "ARM", 1, "print_run_time_average");
}

TEST_F(AlgUtilsHandleTest, TimingEveryCallWritesTheStopwatchCost) {
  SKIP_IF_STATISTICS_SWITCH_SET();
  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  auto param = Param(&config);
  param.run_stat = 0;
  // An interval of 1 replaces the average line with a cost line for every call, which is why
  // CountedCall starts the stopwatch in this case.
  param.time_avgnum = 1;
  AlgUtilsPlatform* platform = Create(param);
  ASSERT_NE(platform, nullptr);
  CountedCall(platform, 0, 26);
  CountedCall(platform, 0, 26);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string prefix = "BilinearResize on C cost: ";
  for (const auto& line : lines) {
    ASSERT_EQ(line.message.rfind(prefix, 0), 0u) << line.message;
    double real = -1, proc = -1, thrd = -1;
    int consumed = 0;
    EXPECT_EQ(
        std::sscanf(line.message.c_str() + prefix.size(),
                    "real: %lf ms, proc: %lf ms, thrd: %lf ms\n%n", &real, &proc, &thrd, &consumed),
        3)
        << line.message;
    EXPECT_EQ(prefix.size() + static_cast<size_t>(consumed), line.message.size());
    // The stopwatch starts just before the recorder runs and knows nothing of the shifted start
    // time, so its value may be close to zero and 2 ms cannot be expected.
    EXPECT_GE(real, 0.0);
    EXPECT_EQ(line.function, "flush_run_statistic");
  }
  // Every call is kept in the sum: the destroy average covers both.
  EXPECT_GE(platform->units()[0]->time_sum_ms(26), 4.0);
  ClearLog();
  EXPECT_EQ(Destroy(platform), 0);
  lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  ExpectAverageLine(lines[0], "BilinearResize", "C", 2, "print_run_time_average");
}

}  // namespace
