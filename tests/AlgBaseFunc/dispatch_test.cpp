// Dispatch of the operations across the acceleration units: the try-all
// order, the single-unit choice, the return-unit-type switch, timing and
// counting, and the table of the forty operations.
#include <gtest/gtest.h>
#include <time.h>

#include <cstring>
#include <list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "algutils/algutils_dispatch.h"
#include "algutils_handle_fixture.h"
#include "qv_test/platform.h"
#include "recording_kernels.h"

namespace algutils_test {
namespace {

using algutils::DispatchKind;
using algutils::Info;

using Units = std::vector<std::string>;

// Unit lists: [C]; [ARM, C] (no SoC unit: word 4 negative); [SGM_DIVP, ARM, C].
enum class Layout { kPlain, kNeon, kSoc };

// kPlain differs from the other two layouts in the first word. kNeon and kSoc differ only in the
// second, -1 against 0, so that word alone decides between [ARM, C] and [SGM_DIVP, ARM, C].
ConfigWords WordsOf(Layout layout) {
  switch (layout) {
    case Layout::kPlain:
      return {0, 0, 0, 0, 0};
    case Layout::kNeon:
      return {1, -1, 0, 0, 0};
    case Layout::kSoc:
      // kSoc leaves the switch for the return below it, which gives the function a value on every
      // path without a default label that would hide a newly added layout from the compiler's
      // warning.
      break;
  }
  return {1, 0, 0, 0, 0};
}

// Common fixture of the dispatch tests. GoogleTest constructs a new fixture object for each test,
// so the configurations and fake kernels held here are not carried from one test to the next.
class DispatchTest : public RecordingHandleTest {
 protected:
  // Builds a handle for a layout. Both statistics intervals default to 0, which leaves counting
  // and timing off; a test that wants either one passes an interval.
  AlgUtilsPlatform* CreateLayout(Layout layout, int32_t run_stat = 0, int32_t time_avgnum = 0) {
    // The configuration is stored in the fixture first because the parameter block is built from
    // its address, and a local would be gone when this function returns.
    configs_.push_back(MakeConfig(WordsOf(layout)));
    qvivs_alg_utils_create_param_tag param = Param(&configs_.back());
    param.run_stat = run_stat;
    param.time_avgnum = time_avgnum;
    return Create(param);
  }
  // Failure lines of the try-all template, as (function, message).
  std::vector<std::string> TryAllFailures() const {
    // Matches the whole message, newline included, so other log lines are dropped. What remains is
    // one function name per failed try-all call, in log order, and a call that succeeds adds
    // nothing.
    std::vector<std::string> functions;
    for (const auto& line : Lines())
      if (line.message == "TRYALL_ACCUnit_CALL failed.\n") functions.push_back(line.function);
    return functions;
  }
  // A list rather than a vector: push_back leaves existing elements where they are, so the
  // addresses given to earlier handles stay valid when one test creates several.
  std::list<qvop_nnx_platform_config_t> configs_;
  AllRecordingKernels fakes_;
};

// Uses the enum value as an index, so AllOperations() must stay in the order of Op. If the two
// drift apart, the wrong operation is called; the test over kOperationCases notices this by
// comparing the recorded kernel name with Info(op).name.
int32_t Call(AlgUtilsPlatform& platform, Op op) {
  return AllOperations()[static_cast<int>(op)].call(platform);
}

// One try-all scenario: the layout and preference to set up, the answers the fake kernels give,
// then the units expected to be tried, in order, and the value the caller should get.
struct TryAllCase {
  const char* title;
  Layout layout;
  Op op;
  // When this is null the test makes no set_accunit call and does not read prefer_unit. The
  // operation then keeps its built-in order, which for DataTypeConvert already starts with the
  // plain unit.
  const char* prefer_op;                   // set_accunit before the call, or null
  const char* prefer_unit;                 //
  std::map<std::string, int32_t> results;  // per unit; 0 when absent
  Units attempts;
  // Either 0 or -1. The test also takes -1 as the sign that exactly one failure line must be
  // logged; with any other value it requires that there is none.
  int32_t expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the title for a failing
// parameter instead of a dump of the object's bytes. It has to stay in the namespace of the type.
void PrintTo(const TryAllCase& c, std::ostream* out) { *out << c.title; }

class TryAllOrderTest : public DispatchTest, public ::testing::WithParamInterface<TryAllCase> {};

// Sets the preference and the kernel answers first, makes a single call, then checks three views
// of it: the returned value, the sequence of units reached and the failure lines in the log.
TEST_P(TryAllOrderTest, AttemptsUnitsInOrderUntilOneAnswersZero) {
  const TryAllCase& c = GetParam();
  AlgUtilsPlatform* platform = CreateLayout(c.layout);
  ASSERT_NE(platform, nullptr);
  if (c.prefer_op != nullptr) {
    ASSERT_EQ(platform->set_accunit(c.prefer_op, c.prefer_unit), 0);
  }
  // Units missing from the map keep the default answer 0, so a case lists just the units that must
  // fail. With {"SGM_DIVP", -3} the walk stops at ARM and C is not reached.
  for (const auto& result : c.results) Recorder::Get().SetResult(result.first, result.second);
  EXPECT_EQ(Call(*platform, c.op), c.expected);
  EXPECT_EQ(Recorder::Get().Units(), c.attempts);
  // The try-all template logs once for the whole call, under the operation's name, and not once
  // per failed unit. Three failing units therefore still give a list of one entry.
  if (c.expected == -1)
    EXPECT_EQ(TryAllFailures(), Units{Info(c.op).name});
  else
    EXPECT_TRUE(TryAllFailures().empty());
}

// The keys are the names of all three units. Another test walks this map for its keys alone and
// sets -4 instead of the -1 stored here.
const std::map<std::string, int32_t> kAllFail = {{"SGM_DIVP", -1}, {"ARM", -1}, {"C", -1}};

// Any non-zero answer moves the walk on, a positive one too: with SGM_DIVP and ARM answering 1, C
// is tried and the call returns 0. A preferred unit is moved to the front and not tried twice, so
// preferring C for the resize gives C, SGM_DIVP, ARM. Units without a part in an operation are
// passed over even when the layout has them: Arithmetic skips SGM_DIVP, and WeightedSum and
// WordInDict run on C alone.
INSTANTIATE_TEST_SUITE_P(Orders, TryAllOrderTest,
                         ::testing::Values(TryAllCase{"PreprocessAllFail",
                                                      Layout::kSoc,
                                                      Op::CnnPreProcess,
                                                      nullptr,
                                                      nullptr,
                                                      kAllFail,
                                                      {"SGM_DIVP", "ARM", "C"},
                                                      -1},
                                           TryAllCase{"PreprocessSocFails",
                                                      Layout::kSoc,
                                                      Op::CnnPreProcess,
                                                      nullptr,
                                                      nullptr,
                                                      {{"SGM_DIVP", -3}},
                                                      {"SGM_DIVP", "ARM"},
                                                      0},
                                           TryAllCase{"KernelAnsweringOneFails",
                                                      Layout::kSoc,
                                                      Op::CnnPreProcess,
                                                      nullptr,
                                                      nullptr,
                                                      {{"SGM_DIVP", 1}, {"ARM", 1}},
                                                      {"SGM_DIVP", "ARM", "C"},
                                                      0},
                                           TryAllCase{"NeonAndPlainOnly",
                                                      Layout::kSoc,
                                                      Op::Arithmetic,
                                                      nullptr,
                                                      nullptr,
                                                      kAllFail,
                                                      {"ARM", "C"},
                                                      -1},
                                           TryAllCase{"WeightedSumPlainOnly",
                                                      Layout::kSoc,
                                                      Op::WeightedSum,
                                                      nullptr,
                                                      nullptr,
                                                      kAllFail,
                                                      {"C"},
                                                      -1},
                                           TryAllCase{"ResizeDefaultPreferred",
                                                      Layout::kSoc,
                                                      Op::BilinearResize,
                                                      nullptr,
                                                      nullptr,
                                                      kAllFail,
                                                      {"SGM_DIVP", "ARM", "C"},
                                                      -1},
                                           TryAllCase{"ResizePreferredPlain",
                                                      Layout::kSoc,
                                                      Op::BilinearResize,
                                                      "BilinearResize",
                                                      "C",
                                                      kAllFail,
                                                      {"C", "SGM_DIVP", "ARM"},
                                                      -1},
                                           TryAllCase{"ConvertPreferredPlainFails",
                                                      Layout::kSoc,
                                                      Op::DataTypeConvert,
                                                      nullptr,
                                                      nullptr,
                                                      kAllFail,
                                                      {"C", "ARM"},
                                                      -1},
                                           TryAllCase{"ConvertPreferredPlainAnswers",
                                                      Layout::kSoc,
                                                      Op::DataTypeConvert,
                                                      nullptr,
                                                      nullptr,
                                                      {},
                                                      {"C"},
                                                      0},
                                           TryAllCase{"NeonLayoutResize",
                                                      Layout::kNeon,
                                                      Op::BilinearResize,
                                                      nullptr,
                                                      nullptr,
                                                      kAllFail,
                                                      {"ARM", "C"},
                                                      -1},
                                           TryAllCase{"PlainLayout",
                                                      Layout::kPlain,
                                                      Op::CnnPreProcess,
                                                      nullptr,
                                                      nullptr,
                                                      kAllFail,
                                                      {"C"},
                                                      -1},
                                           TryAllCase{"DictionaryPreferredPlain",
                                                      Layout::kSoc,
                                                      Op::WordInDict,
                                                      "WordInDict",
                                                      "C",
                                                      {{"C", -1}},
                                                      {"C"},
                                                      -1}),
                         [](const ::testing::TestParamInfo<TryAllCase>& info) {
                           // The title becomes part of the test name, so it must be unique within
                           // the suite and made of letters, digits and underscores; GoogleTest
                           // rejects other names when it registers the tests.
                           return std::string(info.param.title);
                         });

// One single-unit scenario. Unlike TryAllCase it has one kernel answer for all units, since just
// one of them should run.
struct SingleCase {
  const char* title;
  Layout layout;
  Op op;
  // The type is a number and 0 is a real one, the plain unit's, which is why "no preference" is -1
  // and the test checks for >= 0.
  int32_t prefer_type;  // prefer_accunit_type for the op's id, or -1
  int32_t kernel_result;
  // Must hold exactly one name: the test reads element 0 to decide which unit's counter should
  // have moved.
  Units attempts;
  int32_t expected;
};

void PrintTo(const SingleCase& c, std::ostream* out) { *out << c.title; }

class SingleUnitTest : public DispatchTest, public ::testing::WithParamInterface<SingleCase> {};

// The interval of 1000 turns counting on while staying far above the one call made here. The
// counters can then be checked along with the result.
TEST_P(SingleUnitTest, RunsExactlyOneUnitAndPassesNegativeResults) {
  const SingleCase& c = GetParam();
  AlgUtilsPlatform* platform = CreateLayout(c.layout, /*run_stat=*/1000);
  ASSERT_NE(platform, nullptr);
  if (c.prefer_type >= 0) {
    ASSERT_EQ(platform->prefer_accunit_type(Info(c.op).id, c.prefer_type), 0);
  }
  // All three units get the same answer, so a failure followed by a second attempt elsewhere would
  // show up as an extra name in Units().
  for (const char* unit : {"SGM_DIVP", "ARM", "C"})
    Recorder::Get().SetResult(unit, c.kernel_result);
  // Negative results come back unchanged, while a positive one is turned into 0: YoloPostProcess
  // answering 1 gives 0, CCL answering -2 gives -2. In a try-all operation that same 1 would count
  // as a failure.
  EXPECT_EQ(Call(*platform, c.op), c.expected);
  EXPECT_EQ(Recorder::Get().Units(), c.attempts);
  EXPECT_TRUE(TryAllFailures().empty());
  // Counted whatever the result.
  for (const auto& unit : platform->units())
    EXPECT_EQ(unit->call_count(Info(c.op).id), unit->name() == c.attempts[0] ? 1u : 0u)
        << unit->name();
}

// The unit chosen depends on the operation and not just on the layout. With all three units
// present MedianBlur takes ARM and MatrixCvtColor takes C. RoiAlign goes to ARM by itself, and
// preferring type 0 sends it to C although ARM is there.
INSTANTIATE_TEST_SUITE_P(
    Choices, SingleUnitTest,
    ::testing::Values(
        SingleCase{"RoiAlignOnNeon", Layout::kNeon, Op::RoiAlign, -1, 0, {"ARM"}, 0},
        SingleCase{"InterPolateOnNeon", Layout::kNeon, Op::InterPolate, -1, 0, {"ARM"}, 0},
        SingleCase{"TopNOnPlain", Layout::kNeon, Op::TopN, -1, 0, {"C"}, 0},
        SingleCase{"MedianBlurSkipsSoc", Layout::kSoc, Op::MedianBlur, -1, 0, {"ARM"}, 0},
        SingleCase{"CvtColorLastUnit", Layout::kSoc, Op::MatrixCvtColor, -1, 0, {"C"}, 0},
        SingleCase{"PreferredOverFlag", Layout::kNeon, Op::RoiAlign, 0, 0, {"C"}, 0},
        SingleCase{"NegativePassedThrough", Layout::kNeon, Op::CCL, -1, -2, {"ARM"}, -2},
        SingleCase{"PositiveIsSuccess", Layout::kNeon, Op::YoloPostProcess, -1, 1, {"C"}, 0},
        SingleCase{"PlainLayout", Layout::kPlain, Op::RoiAlign, -1, -7, {"C"}, -7}),
    [](const ::testing::TestParamInfo<SingleCase>& info) { return std::string(info.param.title); });

// With the switch on, a successful call returns the type of the unit that answered: 16 for
// SGM_DIVP, 1 for ARM, 0 for C. Failures stay negative, so a caller can still tell them apart, but
// a 0 now means the plain unit and not just success.
TEST_F(DispatchTest, ReturnUnitTypeSwitchReportsTheAnsweringUnit) {
  AlgUtilsPlatform* platform = CreateLayout(Layout::kSoc);
  ASSERT_NE(platform, nullptr);
  ASSERT_EQ(platform->set_return_unit_type(1), 0);
  struct Row {
    Op op;
    std::map<std::string, int32_t> results;
    int32_t expected;
  };
  const Row rows[] = {
      {Op::CnnPreProcess, {}, 16},                              // SoC answers
      {Op::CnnPreProcess, {{"SGM_DIVP", -1}}, 1},               // NEON answers
      {Op::CnnPreProcess, {{"SGM_DIVP", -1}, {"ARM", -1}}, 0},  // plain answers
      {Op::CnnPreProcess, kAllFail, -1},                        // try-all failure
      {Op::RoiAlign, {}, 1},                                    // single on NEON
      {Op::RoiAlign, {{"ARM", -5}}, -5},                        // single failure
  };
  for (const Row& row : rows) {
    // The recorder is shared by all rows. Without the reset the answers of the kAllFail row would
    // still be in force for the RoiAlign row after it, which expects ARM to succeed.
    Recorder::Get().Reset();
    for (const auto& result : row.results) Recorder::Get().SetResult(result.first, result.second);
    EXPECT_EQ(Call(*platform, row.op), row.expected) << Info(row.op).name << " " << row.expected;
  }
  // With the switch off again the same call, answered by SGM_DIVP, returns 0 where the first row
  // gave 16.
  ASSERT_EQ(platform->set_return_unit_type(0), 0);
  Recorder::Get().Reset();
  EXPECT_EQ(Call(*platform, Op::CnnPreProcess), 0);
}

TEST_F(DispatchTest, WithoutStatisticsNothingIsCountedAndNoClockIsRead) {
  AlgUtilsPlatform* platform = CreateLayout(Layout::kSoc);
  ASSERT_NE(platform, nullptr);
  ASSERT_EQ(platform->run_stat_interval(), 0);
  ASSERT_EQ(platform->time_avg_interval(), 0);
  // Failing the first unit makes the try-all call go through both a failed and an answering
  // attempt; the TopN call below covers the single-unit path.
  Recorder::Get().SetResult("SGM_DIVP", -1);
  EXPECT_EQ(Call(*platform, Op::CnnPreProcess), 0);
  EXPECT_EQ(Call(*platform, Op::TopN), 0);
  // The start time is still at its initial 0.0, which shows that neither call stored a clock
  // reading.
  EXPECT_EQ(platform->call_start_ms(), 0.0);
  EXPECT_EQ(platform->cost_text()[0], '\0');
  for (const auto& unit : platform->units()) {
    EXPECT_EQ(unit->call_count(Info(Op::CnnPreProcess).id), 0u);
    EXPECT_EQ(unit->call_count(Info(Op::TopN).id), 0u);
  }
}

// Statistics counting and timing are separate settings: run_stat is given here and time_avgnum
// stays 0, so the counters move while the start time does not.
TEST_F(DispatchTest, CountingWithoutTimingReadsNoClock) {
  AlgUtilsPlatform* platform = CreateLayout(Layout::kSoc, /*run_stat=*/1000);
  ASSERT_NE(platform, nullptr);
  Recorder::Get().SetResult("SGM_DIVP", -1);
  EXPECT_EQ(Call(*platform, Op::CnnPreProcess), 0);
  EXPECT_EQ(platform->call_start_ms(), 0.0);
  // Only the answering attempt is counted.
  EXPECT_EQ(platform->units()[0]->call_count(0), 0u);
  // Slot 0 is the statistics id of CnnPreProcess, and position 1 in this layout is ARM, the unit
  // that answered after SGM_DIVP failed.
  EXPECT_EQ(platform->units()[1]->call_count(0), 1u);
  // The handle's own counter goes up once per call: two units were tried, yet it reads 1.
  EXPECT_EQ(platform->call_counter(), 1u);
}

// The four dictionary operations have the same statistics id, 76, so anything counted or preferred
// for one of them applies to the others.
TEST_F(DispatchTest, DictionaryOperationsShareOneStatisticsSlotAndPreferredList) {
  AlgUtilsPlatform* platform = CreateLayout(Layout::kSoc, /*run_stat=*/1000);
  ASSERT_NE(platform, nullptr);
  for (Op op : {Op::DictCreateFromInt, Op::DictDestroy, Op::DictExtendSpecial, Op::WordInDict})
    EXPECT_EQ(Call(*platform, op), 0) << Info(op).name;
  // One call of each of the four operations, all answered by C at position 2, adds up to 4 in the
  // shared slot.
  EXPECT_EQ(platform->units()[2]->call_count(76), 4u);
  // Preferring a unit for "WordInDict" prefers it for all four.
  ASSERT_EQ(platform->set_accunit("WordInDict", "C"), 0);
  // The preferred list holds positions in the handle's unit list, not unit types. C is at position
  // 2 here, while its type is 0.
  EXPECT_EQ(platform->preferred_map().at(76), (std::vector<int32_t>{2}));
}

// Spins for `ms` milliseconds of the real-time clock.
void SpinMs(double ms) {
  // Waits in a loop on NowMs(), the same clock the test reads for its own start time, so the delay
  // and the measured values can be compared directly.
  double until = AlgUtilsPlatform::NowMs() + ms;
  while (AlgUtilsPlatform::NowMs() < until) {
  }
}

// Stands in for the recording kernel, so it has to record the attempt itself or the unit would be
// missing from Units(). It fails whatever answer was set on the recorder.
int32_t SlowFailure(IAlgUtils& self, void* const*, const QVOP_Rect_t*, uint32_t, void*,
                    const CNNPreProcessParam*, const qvivs_alg_utils_cnnpre_param_tag*) {
  Recorder::Get().Record(Op::CnnPreProcess, self, KernelColumn::kSoc);
  SpinMs(150);
  return -1;
}

TEST_F(DispatchTest, TimingMeasuresOnlyTheAnsweringAttempt) {
  // SoC and NEON fail after 150 ms each; the plain unit answers at once. The
  // time recorded for the plain unit covers its own attempt only.
  QV_SKIP_UNDER_EMULATOR("wall-clock durations under the emulator are not meaningful");
  // Both replacements live until the end of the test and so cover both passes of the loop. C keeps
  // its fast recording kernel and answers 0.
  algutils::ScopedKernel<Op::CnnPreProcess> slow_soc(KernelColumn::kSoc, &SlowFailure);
  algutils::ScopedKernel<Op::CnnPreProcess> slow_neon(KernelColumn::kNeon, &SlowFailure);
  // With 1 the average is due after the first call, so a cost text and a log line appear. With
  // 1000 a single call does not reach the interval and the text stays empty.
  for (int32_t interval : {1, 1000}) {
    SCOPED_TRACE(interval);
    // Attempts would otherwise pile up over the two passes, and the second would see six unit
    // names instead of three.
    Recorder::Get().Reset();
    ClearLog();
    AlgUtilsPlatform* platform = CreateLayout(Layout::kSoc, 0, interval);
    ASSERT_NE(platform, nullptr);
    double before = AlgUtilsPlatform::NowMs();
    EXPECT_EQ(Call(*platform, Op::CnnPreProcess), 0);
    EXPECT_EQ(Recorder::Get().Units(), (Units{"SGM_DIVP", "ARM", "C"}));
    // The two failing attempts take about 300 ms together, so a start time at least 250 ms after
    // the call began must have been taken again for the third attempt. The 50 ms in between are
    // slack.
    EXPECT_GE(platform->call_start_ms(), before + 250);
    const AlgUtilsACCUnit& plain = *platform->units()[2];
    EXPECT_EQ(plain.call_count(0), 1u);
    // The limit is below the 150 ms of one slow kernel, so including even one failed attempt in
    // the sum would break it.
    EXPECT_LT(plain.time_sum_ms(0), 100.0);
    EXPECT_EQ(platform->units()[0]->call_count(0), 0u);
    const std::string cost = platform->cost_text();
    if (interval == 1) {
      // The stop-watch ran around the third attempt only.
      ASSERT_EQ(cost.rfind("real: ", 0), 0u) << cost;
      // "real: " is six characters long, so the number starts at offset 6; std::stod stops by
      // itself at whatever text follows it.
      EXPECT_LT(std::stod(cost.substr(6)), 100.0) << cost;
      auto lines = Lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().function, "flush_run_statistic");
      EXPECT_EQ(lines.back().message.rfind("Preprocess on C cost: real: ", 0), 0u)
          << lines.back().message;
    } else {
      EXPECT_TRUE(cost.empty()) << cost;
    }
  }
}

// The forty operations as a host sees them: the name its statistics and
// its unit preference go by, and whether it runs on one unit only (that
// unit's failure passed back) or tries unit after unit.
struct OperationCase {
  // One row per operation, written out by hand so that the test compares the library with an
  // independent list.
  Op op;
  // Not always the enumerator's name: CnnPreProcess goes by "Preprocess" and img_thresh_base by
  // "ImageThresh". It need not be unique either, as the four dictionary operations share
  // "WordInDict".
  const char* host_name;
  bool single_unit;
};
// The rows must follow the order of AllOperations(), because the test compares the two operation
// lists element by element. A new operation needs its row at the same position.
const OperationCase kOperationCases[] = {
    {Op::OpticalFlowPyrLK, "OpticalFlowPyrLK", false},
    {Op::DilateErode, "DilateErode", false},
    {Op::Arithmetic, "Arithmetic", false},
    {Op::WeightedSum, "WeightedSum", false},
    {Op::img_thresh_base, "ImageThresh", false},
    {Op::MedianBlur, "MedianBlur", true},
    {Op::CCL, "CCL", true},
    {Op::ImageFlip, "ImageFlip", false},
    {Op::BilinearResize, "BilinearResize", false},
    {Op::ResizeWithCS, "ResizeWithCS", false},
    {Op::MatrixResize, "MatrixResize", false},
    {Op::MatrixCvtColor, "MatrixCvtColor", true},
    {Op::ConvertCS, "ConvertCS", true},
    {Op::DataTypeConvert, "DataTypeConvert", false},
    {Op::MatrixMultiply, "MatrixMultiply", false},
    {Op::WarpAffine, "WarpAffine", false},
    {Op::CnnPreProcess, "Preprocess", false},
    {Op::TopN, "TopN", true},
    {Op::YoloPostProcess, "YoloPostProcess", true},
    {Op::Approximate_SoftMax, "ApproSoftmax", false},
    {Op::RoiAlign, "RoiAlign", true},
    {Op::InterPolate, "Interpolate", true},
    {Op::Transpose, "Transpose", false},
    {Op::Multiclass_Nms, "MultiClassNMS", true},
    {Op::ArgMax, "ArgMax", false},
    {Op::PlateGrayEdge, "PlateGrayEdge", false},
    {Op::FindContours, "FindContours", false},
    {Op::MinAreaRect, "MinAreaRect", false},
    {Op::PerspectiveTransform, "PerspectiveTransform", false},
    {Op::EstimateTransform, "EstimateTransform", false},
    {Op::Proposal, "Proposal", false},
    {Op::CRC32, "Crc32", false},
    {Op::ImageCopy, "ImageCopy", false},
    {Op::DictCreateFromInt, "WordInDict", false},
    {Op::DictDestroy, "WordInDict", false},
    {Op::DictExtendSpecial, "WordInDict", false},
    {Op::WordInDict, "WordInDict", false},
    {Op::OneHot, "OneHot", false},
    {Op::Viterbi, "Viterbi", false},
    {Op::VL_Fusion_Head, "VLFusionHead", false},
};

// Each operation gets two fresh handles: one on which all kernels succeed, to check the kernel and
// the statistics name, and one on which all fail, to check the preference and the kind of
// dispatch.
TEST_F(DispatchTest, EachOperationRunsItsOwnKernelAndIsCountedAndPreferredUnderItsName) {
  std::vector<Op> covered;
  for (const OperationCase& c : kOperationCases) covered.push_back(c.op);
  std::vector<Op> all;
  for (const auto& operation : AllOperations()) all.push_back(operation.op);
  // A fatal check, made before the loop: with a row missing or out of place the rest of the test
  // would cover the wrong set of operations.
  ASSERT_EQ(covered, all);
  for (const OperationCase& c : kOperationCases) {
    SCOPED_TRACE(c.host_name);
    // A handle printing its statistics after every call: one call reaches
    // the operation's own kernel and is counted under its name.
    Recorder::Get().Reset();
    AlgUtilsPlatform* counting = CreateLayout(Layout::kSoc, /*run_stat=*/1);
    ASSERT_NE(counting, nullptr);
    // Drops whatever creating the handle logged, so that Messages() holds just what the call
    // itself printed.
    ClearLog();
    EXPECT_EQ(Call(*counting, c.op), 0);
    const std::vector<Attempt> attempts = Recorder::Get().Attempts();
    ASSERT_EQ(attempts.size(), 1u);
    // Compares with the name in Info, which can differ from the host name. A kernel wired to
    // another operation would be caught here.
    EXPECT_STREQ(attempts[0].op.c_str(), Info(c.op).name);
    // For MatrixCvtColor, which runs on C in this layout, the second line reads "
    // MatrixCvtColor called 1 times: C=1, " and a newline. The count is 1 for the dictionary
    // operations too, because the handle and its counters are new.
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "AlgUtils call statistics for handle test_handle\n",
                              std::string("    ") + c.host_name + " called 1 times: " +
                                  attempts[0].unit + "=1, \n"}));
    EXPECT_EQ(Destroy(counting), 0);

    // Preferring the plain unit under that name puts it first; with every
    // unit failing, a single-unit operation passes that unit's failure back
    // and a try-all operation goes on to the other units and fails as one.
    Recorder::Get().Reset();
    // The interval is far out of reach, so no statistics text mixes with the messages, which must
    // be empty or exactly one failure line below.
    AlgUtilsPlatform* platform = CreateLayout(Layout::kSoc, /*run_stat=*/100000);
    ASSERT_NE(platform, nullptr);
    ASSERT_EQ(platform->set_accunit(c.host_name, "C"), 0);
    // -4 differs from the -1 that a try-all call returns when it runs out of units, so the result
    // alone tells the two kinds of dispatch apart.
    for (const char* unit : {"SGM_DIVP", "ARM", "C"}) Recorder::Get().SetResult(unit, -4);
    ClearLog();
    const std::vector<std::string> failures = {"TRYALL_ACCUnit_CALL failed.\n"};
    if (c.single_unit) {
      EXPECT_EQ(Call(*platform, c.op), -4);
      EXPECT_EQ(Recorder::Get().Units(), Units{"C"});
      EXPECT_TRUE(Messages().empty());
    } else {
      EXPECT_EQ(Call(*platform, c.op), -1);
      const Units units = Recorder::Get().Units();
      ASSERT_FALSE(units.empty());
      // Just the first unit is compared, since what follows depends on the operation: WordInDict
      // has no other unit to go to, while Arithmetic goes on to ARM.
      EXPECT_EQ(units.front(), "C");
      EXPECT_EQ(Messages(), failures);
    }
    EXPECT_EQ(Destroy(platform), 0);
  }
}

TEST_F(DispatchTest, DeclaredArgumentWordsMatchEachEntrysParameterList) {
  // A 64-bit length counts two words.
  for (const auto& operation : AllOperations()) {
    SCOPED_TRACE(Info(operation.op).name);
    // Checks the count stored in the operation's Info against the one carried by its
    // AllOperations() entry; the trace above names the operation that disagrees.
    EXPECT_EQ(Info(operation.op).argument_words, operation.argument_words);
  }
}

TEST_F(DispatchTest, EveryOperationDispatchesWithItsTemplateAndId) {
  // On [SGM_DIVP, ARM, C] with every unit failing: try-all operations try
  // their eligible units and log one failure under their name; single-unit
  // operations run one unit, count it under their id and return its result.
  AlgUtilsPlatform* platform = CreateLayout(Layout::kSoc, /*run_stat=*/100000);
  ASSERT_NE(platform, nullptr);
  for (const auto& result : kAllFail) Recorder::Get().SetResult(result.first, -4);
  for (const auto& operation : AllOperations()) {
    const algutils::OperationInfo& info = Info(operation.op);
    SCOPED_TRACE(info.name);
    // Without this, failure lines of earlier operations would still be in the list, which must
    // hold exactly one name.
    ClearLog();
    uint64_t counted_before = 0;
    // Sums over all units, so the check does not depend on which unit the operation picks.
    for (const auto& unit : platform->units()) counted_before += unit->call_count(info.id);
    if (info.dispatch == DispatchKind::kTryAll) {
      EXPECT_EQ(operation.call(*platform), -1);
      EXPECT_EQ(TryAllFailures(), Units{info.name});
    } else {
      EXPECT_EQ(operation.call(*platform), -4);
      EXPECT_TRUE(TryAllFailures().empty());
    }
    uint64_t counted_after = 0;
    for (const auto& unit : platform->units()) counted_after += unit->call_count(info.id);
    // A failing single-unit call is still counted once, whereas a try-all call in which no unit
    // answered is not counted at all.
    EXPECT_EQ(counted_after - counted_before, info.dispatch == DispatchKind::kSingle ? 1u : 0u);
  }
}

TEST_F(DispatchTest, FailureLineIsSilentBelowErrorLevel) {
  AlgUtilsPlatform* platform = CreateLayout(Layout::kPlain);
  ASSERT_NE(platform, nullptr);
  Recorder::Get().SetResult("C", -1);
  // Raised after the handle exists, so creation runs at the earlier level. The threshold affects
  // the log alone: the call still returns -1.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_FATAL);
  EXPECT_EQ(Call(*platform, Op::ArgMax), -1);
  EXPECT_TRUE(Lines().empty());
}

// A plain platform made without units (the factory always makes the plain
// unit, so only a subclass gets here).
class UnitlessPlatform : public AlgUtilsPlatform_NONE {
 public:
  // Passes empty lists to init and adds no unit afterwards, which leaves units() empty.
  explicit UnitlessPlatform(const qvivs_alg_utils_create_param_tag& param) {
    init(param, {}, {});
    set_kind_name("NONE");
  }
};

TEST_F(DispatchTest, PlatformWithoutUnitsFailsInsteadOfReachingPastItsList) {
  // Declared before the platform, which is built from its address, so it is destroyed after it.
  qvop_nnx_platform_config_t config = MakeConfig(WordsOf(Layout::kPlain));
  UnitlessPlatform platform(Param(&config));
  ASSERT_TRUE(platform.units().empty());
  // The two kinds of dispatch both return -1 on an empty list but log differently: try-all ends
  // its walk with the usual failure line, and single-unit dispatch reports that it has no unit to
  // choose.
  EXPECT_EQ(Call(platform, Op::ImageCopy), -1);
  EXPECT_EQ(Call(platform, Op::TopN), -1);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "ImageCopy");
  EXPECT_EQ(lines[0].message, "TRYALL_ACCUnit_CALL failed.\n");
  EXPECT_EQ(lines[1].function, "TopN");
  EXPECT_EQ(lines[1].message, "no acceleration unit\n");
  EXPECT_TRUE(Recorder::Get().Attempts().empty());
}

// Units whose hooks write into one log beside the kernel, to see the order
// of the calls around each attempt.
std::vector<std::string>& HookLog() {
  // A function-local static is built on first use and lives until the program ends, so a test must
  // clear it before relying on its contents.
  static std::vector<std::string> log;
  return log;
}

class HookUnit : public AlgUtilsACCUnit {
 public:
  // An optimized_id of -1 marks the unit as optimized for nothing; 0 is a valid id and is passed
  // on. The unit is given the platform's pointer, so it must not outlive the platform.
  HookUnit(const char* name, int32_t type, int32_t optimized_id, AlgUtilsPlatform* platform)
      : AlgUtilsACCUnit(&platform->platform_config(), platform) {
    set_identity(type, name);
    if (optimized_id >= 0) set_optimized(optimized_id);
  }
  void before_call() override { HookLog().push_back(name() + " before"); }
  void after_call() override { HookLog().push_back(name() + " after"); }
};

class HookPlatform : public AlgUtilsPlatform_NONE {
 public:
  // Units "ARM" (type 1, optimized for `optimized_id`) and "C".
  HookPlatform(const qvivs_alg_utils_create_param_tag& param, int32_t optimized_id) {
    init(param, {}, {});
    set_kind_name("NONE");
    // Units are tried in the order they are added, so ARM comes before C.
    add_unit(std::make_unique<HookUnit>("ARM", algutils::kUnitTypeNeon, optimized_id, this));
    add_unit(std::make_unique<HookUnit>("C", algutils::kUnitTypePlain, -1, this));
  }
};

// Answers -1 on "ARM" and 0 on "C", logging itself between the hooks.
int32_t HookKernelArithmetic(IAlgUtils& self, void* const*, void* const*, uint32_t, void**,
                             const qvivs_alg_utils_arithmetic_param_tag*) {
  // The same function is installed for both units, so it has to ask which unit it runs on to
  // choose between failing and answering.
  const std::string& unit = algutils::UnitOf(self).name();
  HookLog().push_back(unit + " kernel");
  return unit == "ARM" ? -1 : 0;
}
// Fails on either unit, so a second attempt on C would leave its own entries in the log.
int32_t HookKernelRoiAlign(IAlgUtils& self, void* const*, void*,
                           const qvivs_alg_utils_roialign_param_tag*) {
  HookLog().push_back(algutils::UnitOf(self).name() + " kernel");
  return -2;
}

// Runs one call of each dispatch kind on a platform with ARM and C and compares the complete log,
// so a missing, repeated or misplaced hook call fails the test.
TEST_F(DispatchTest, HooksSurroundEveryAttemptInOrder) {
  HookLog().clear();
  qvop_nnx_platform_config_t config = MakeConfig(WordsOf(Layout::kPlain));
  {
    // Try-all: ARM fails, C answers; each attempt is before, kernel, after.
    algutils::ScopedKernel<Op::Arithmetic> plain(KernelColumn::kPlain, &HookKernelArithmetic);
    // The plain and NEON columns are separate, so both need the replacement; with one left out,
    // that unit would run its recording kernel and its "kernel" entry would be missing.
    algutils::ScopedKernel<Op::Arithmetic> neon(KernelColumn::kNeon, &HookKernelArithmetic);
    HookPlatform platform(Param(&config), Info(Op::Arithmetic).id);
    EXPECT_EQ(Call(platform, Op::Arithmetic), 0);
    // The after hook of the failed ARM attempt comes before the first hook of C, so the attempts
    // do not overlap.
    EXPECT_EQ(HookLog(),
              (Units{"ARM before", "ARM kernel", "ARM after", "C before", "C kernel", "C after"}));
  }
  HookLog().clear();
  {
    // Single-unit: one attempt, and the after hook runs on a failing kernel.
    algutils::ScopedKernel<Op::RoiAlign> plain(KernelColumn::kPlain, &HookKernelRoiAlign);
    algutils::ScopedKernel<Op::RoiAlign> neon(KernelColumn::kNeon, &HookKernelRoiAlign);
    // ARM is marked as optimized for RoiAlign here, and the single attempt is expected to land on
    // it and not on C.
    HookPlatform platform(Param(&config), Info(Op::RoiAlign).id);
    EXPECT_EQ(Call(platform, Op::RoiAlign), -2);
    EXPECT_EQ(HookLog(), (Units{"ARM before", "ARM kernel", "ARM after"}));
  }
}

}  // namespace
}  // namespace algutils_test
