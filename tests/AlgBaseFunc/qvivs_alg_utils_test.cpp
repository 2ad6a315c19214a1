// The exported handle functions: parameter checks, the handle's memory
// handle, unit selection by name and the statistics switches.
#include "qvivs_alg_utils.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "algutils_handle_fixture.h"
#include "platform_sim/mi_sys.h"
#include "platform_sim/sim_control.h"
#include "qvivs_sdk_utils_mem.h"

namespace {

using algutils_test::AlgUtilsHandleTest;
using algutils_test::CheckText;
using algutils_test::MakeConfig;
using algutils_test::PlatformOf;

// The create parameter's fields where callers of either build put them: the
// three pointers in 8-byte slots, then two words and eight reserved words,
// 64 bytes in all.
TEST(CreateParameter, FieldsSitAtTheOffsetsOfTheRecord) {
  using P = qvivs_alg_utils_create_param_tag;
  P param{};
  struct Field {
    const char* name;
    size_t offset, size;
    size_t expected_offset, expected_size;
  } fields[] = {
      {"platform_config", offsetof(P, platform_config_slot), sizeof(param.platform_config_slot), 0,
       8},
      {"name", offsetof(P, name_slot), sizeof(param.name_slot), 8, 8},
      {"mem_handle", offsetof(P, mem_handle_slot), sizeof(param.mem_handle_slot), 16, 8},
      {"run_stat", offsetof(P, run_stat), sizeof(param.run_stat), 24, 4},
      {"time_avgnum", offsetof(P, time_avgnum), sizeof(param.time_avgnum), 28, 4},
      {"reserved", offsetof(P, reserved), sizeof(param.reserved), 32, 32},
  };
  // The rows run end to end (0+8, 8+8, 16+8, 24+4, 28+4, 32+32), so a field that moves or changes
  // width fails under its own name.
  for (const Field& f : fields) {
    EXPECT_EQ(f.offset, f.expected_offset) << f.name;
    EXPECT_EQ(f.size, f.expected_size) << f.name;
  }
  // The last row ends at 32+32 = 64, so this size also rules out padding at the tail.
  EXPECT_EQ(sizeof(P), 64u);
  // Each pointer shares its slot's first bytes.
  EXPECT_EQ(offsetof(P, platform_config), offsetof(P, platform_config_slot));
  EXPECT_EQ(offsetof(P, name), offsetof(P, name_slot));
  EXPECT_EQ(offsetof(P, mem_handle), offsetof(P, mem_handle_slot));
}

// Writes through the pointer member and reads back through the integer slot, which works only
// while both share storage.
TEST(CreateParameter, PointerLandsInTheLowBytesOfItsSlot) {
  qvivs_alg_utils_create_param_tag param{};
  qvop_nnx_platform_config_t config{};
  param.platform_config = &config;
  EXPECT_EQ(param.platform_config_slot,
            static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&config)));
  // On the 32-bit target the upper half of the slot is not read.
  param.name_slot = 0;
  // The cast to uintptr_t cuts the slot to the width of a pointer, so this comparison leaves out
  // whatever lies above it on a 32-bit build.
  param.name = "n";
  EXPECT_EQ(static_cast<uintptr_t>(param.name_slot), reinterpret_cast<uintptr_t>(param.name));
}

// ---- parameter checks --------------------------------------------------

struct CreateCheckCase {
  // Doubles as the suffix of the test's name, so it has to be unique and made of letters and
  // digits.
  const char* label;
  bool null_handle;
  bool null_param;
  bool null_config;
  int reserved_index;  // -1: all reserved words 0
  // The source text of the failed check, which CheckText wraps into the expected log message.
  const char* condition;
};

// googletest finds this by argument lookup; without it a failing case would be printed as raw
// bytes.
void PrintTo(const CreateCheckCase& c, std::ostream* os) { *os << c.label; }

// Checked in this order: an earlier failure hides the later ones.
const CreateCheckCase kCreateChecks[] = {
    {"NullHandle", true, true, true, 0, "handle != NULL"},
    {"NullParam", false, true, true, 0, "param != NULL"},
    {"NullConfig", false, false, true, 3, "param->platform_config != NULL"},
    {"Reserved0", false, false, false, 0, "param->reserved[i] == 0"},
    {"Reserved5", false, false, false, 5, "param->reserved[i] == 0"},
    {"Reserved7", false, false, false, 7, "param->reserved[i] == 0"},
};

class CreateChecks : public AlgUtilsHandleTest,
                     public ::testing::WithParamInterface<CreateCheckCase> {};

// Each row spoils its own argument and, in the first rows, later ones too. NullHandle breaks the
// handle, the parameter, the platform config and a reserved word together, yet only the handle
// check may be reported.
TEST_P(CreateChecks, RefuseWithTheFailedCondition) {
  const CreateCheckCase& c = GetParam();
  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  // Built for each row, though the NullParam and NullHandle rows never hand it to the call.
  auto param = Param(c.null_config ? nullptr : &config);
  // One non-zero reserved word is enough for a refusal; the rows try the first, a middle and the
  // last of the eight.
  if (c.reserved_index >= 0) param.reserved[c.reserved_index] = 1;
  // Any non-null address will do as a marker. The config lives for the whole test, so no new
  // handle can have the same address.
  void* sentinel = &config;
  void* handle = sentinel;
  int result =
      QVIVS_ALG_Utils_Create(c.null_handle ? nullptr : &handle, c.null_param ? nullptr : &param);
  EXPECT_EQ(result, -2);
  // A refused creation leaves the caller's variable as it was; it is not set to null.
  EXPECT_EQ(handle, sentinel);
  auto lines = Lines();
  // Exactly one line shows that checking stops at the first failure. ASSERT is needed because
  // lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, CheckText(c.condition));
  EXPECT_EQ(lines[0].level, "Error");
  EXPECT_EQ(lines[0].function, "QVIVS_ALG_Utils_Create");

  // Below level 2 the check still refuses, silently.
  ClearLog();
  // Raising the threshold after ClearLog means that the second call alone is judged by the empty
  // log below.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_FATAL);
  EXPECT_EQ(
      QVIVS_ALG_Utils_Create(c.null_handle ? nullptr : &handle, c.null_param ? nullptr : &param),
      -2);
  EXPECT_TRUE(Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Order, CreateChecks, ::testing::ValuesIn(kCreateChecks),
                         [](const ::testing::TestParamInfo<CreateCheckCase>& info) {
                           return std::string(info.param.label);
                         });

// The message is spelled out in full here, not built with CheckText, so this test pins the wording
// itself.
TEST_F(AlgUtilsHandleTest, DestroyOfNullIsAFailedCheck) {
  EXPECT_EQ(QVIVS_ALG_Utils_Destroy(nullptr), -2);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "check parameter \"handle != NULL\" failed!\n");
  EXPECT_EQ(lines[0].function, "QVIVS_ALG_Utils_Destroy");
}

// One refused selection: the arguments to pass and the check expected to fail.
struct SetAccUnitCheckCase {
  const char* label;
  bool null_handle;
  const char* operation;
  const char* unit;
  const char* condition;
};

void PrintTo(const SetAccUnitCheckCase& c, std::ostream* os) { *os << c.label; }

// The order of the checks is tested by leaving the later arguments null as well: NullHandle passes
// three nulls and NullOperation two. NullUnit names a real operation, so only the unit is at
// fault.
const SetAccUnitCheckCase kSetAccUnitChecks[] = {
    {"NullHandle", true, nullptr, nullptr, "algutils_handle != NULL"},
    {"NullOperation", false, nullptr, nullptr, "opr != NULL"},
    {"NullUnit", false, "Arithmetic", nullptr, "unit != NULL"},
};

class SetAccUnitChecks : public AlgUtilsHandleTest,
                         public ::testing::WithParamInterface<SetAccUnitCheckCase> {};

// Needs a live handle first, because two of the three rows must get past the handle check.
TEST_P(SetAccUnitChecks, RefuseWithTheFailedCondition) {
  const SetAccUnitCheckCase& c = GetParam();
  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config));
  ASSERT_NE(platform, nullptr);
  // Drops whatever creation logged, so the single line counted below belongs to the refused
  // selection.
  ClearLog();
  EXPECT_EQ(QVIVS_ALG_Utils_SetAccUnit(c.null_handle ? nullptr : platform, c.operation, c.unit),
            -2);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, CheckText(c.condition));
  EXPECT_EQ(lines[0].function, "QVIVS_ALG_Utils_SetAccUnit");
}

INSTANTIATE_TEST_SUITE_P(Order, SetAccUnitChecks, ::testing::ValuesIn(kSetAccUnitChecks),
                         [](const ::testing::TestParamInfo<SetAccUnitCheckCase>& info) {
                           return std::string(info.param.label);
                         });

// Covers a selection that works and one whose operator name is unknown. The unknown name gives -1,
// unlike the -2 of a failed parameter check.
TEST_F(AlgUtilsHandleTest, SetAccUnitSelectsThroughTheHandle) {
  qvop_nnx_platform_config_t config = MakeConfig({39, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config, "soc"));
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(QVIVS_ALG_Utils_SetAccUnit(platform, "Arithmetic", "ARM"), 0);
  // The choice is stored per operator number: 16 stands for Arithmetic here, the same number that
  // the run statistics test counts under that name. at() throws if the selection left no entry.
  EXPECT_EQ(platform->preferred_map().at(16), (std::vector<int32_t>{1}));
  EXPECT_EQ(QVIVS_ALG_Utils_SetAccUnit(platform, "CnnPreProcess", "ARM"), -1);
  // The whole list is compared, so the successful selection before it must have logged nothing.
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Failed to find operator CnnPreProcess\n"}));
}

// The caller's "DSP" is translated before the search, so the log names EXT_DSP. The second line
// lists what this handle does offer, and the result is -1 as for an unknown operator.
TEST_F(AlgUtilsHandleTest, DspIsLookedUpAsExtDsp) {
  qvop_nnx_platform_config_t config = MakeConfig({39, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config, "soc"));
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(QVIVS_ALG_Utils_SetAccUnit(platform, "Arithmetic", "DSP"), -1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Failed to find accunit EXT_DSP in handle soc\n",
                                                  "Now Supported accunits: SGM_DIVP/ARM/C.\n"}));
}

// ---- the handle's memory handle ------------------------------------------

std::vector<std::string> MemHandleNames() {
  // Lists the names of the live memory handles in two steps: a call with no rows yields the count,
  // then a second call fills that many rows.
  int count = 0;
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count), 0);
  // The size comes from the first call, so no memory handle may be created between the two.
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count), 0);
  std::vector<std::string> names;
  // With a count of 0 the loop does not run and the list comes back empty.
  for (int i = 0; i < count; ++i) names.push_back(rows[static_cast<size_t>(i)].name);
  return names;
}

// Compares whole names and tells only whether one exists, not how many, so each test uses a name
// that no other live handle has.
bool HasMemHandle(const std::string& name) {
  for (const auto& each : MemHandleNames())
    if (each == name) return true;
  return false;
}

// One handle name and the memory handle name that must be derived from it.
struct MemNameCase {
  const char* label;
  std::string handle_name;
  // Passes a null pointer instead of handle_name; the row then keeps handle_name empty, because
  // that is what the platform must report.
  bool null_name;
  std::string expected;
};

void PrintTo(const MemNameCase& c, std::ostream* os) { *os << c.label; }

// The prefix has 13 characters, so 114 remain of a total of 127. LongNameCut has 110 + 1 + 9 = 120
// characters and loses the last six, leaving 110 letters, the underscore and "bcd". In Blanks each
// blank becomes its own underscore; two in a row are not merged.
const MemNameCase kMemNameCases[] = {
    {"Blanks", "my cam  0", false, "AlgUtilsHndl_my_cam__0"},
    {"NoName", "", true, "AlgUtilsHndl_"},
    {"EmptyName", "", false, "AlgUtilsHndl_"},
    {"Exactly114", std::string(114, 'x'), false, "AlgUtilsHndl_" + std::string(114, 'x')},
    {"LongNameCut", std::string(110, 'a') + " bcdefghij", false,
     "AlgUtilsHndl_" + std::string(110, 'a') + "_bcd"},
};

class OwnMemHandle : public AlgUtilsHandleTest,
                     public ::testing::WithParamInterface<MemNameCase> {};

// Follows the memory handle through its life: absent before creation, present and owned while the
// platform exists, gone after destruction.
TEST_P(OwnMemHandle, IsNamedAfterTheHandleAndLivesWithIt) {
  const MemNameCase& c = GetParam();
  // Guards the table itself: a row expecting more than 127 characters could never match.
  ASSERT_LE(c.expected.size(), 127u);
  qvop_nnx_platform_config_t config = MakeConfig({39, 0, 0, 0, 0});
  auto param = Param(&config, c.null_name ? nullptr : c.handle_name.c_str());
  // Without this a leftover handle of the same name would satisfy the check after creation.
  EXPECT_FALSE(HasMemHandle(c.expected));
  AlgUtilsPlatform* platform = Create(param);
  ASSERT_NE(platform, nullptr);
  // The platform keeps the name as given, blanks and full length included; only the memory
  // handle's name is altered and cut.
  EXPECT_EQ(platform->handle_name(), c.handle_name);
  EXPECT_NE(platform->mem_handle(), nullptr);
  EXPECT_TRUE(platform->owns_mem_handle());
  EXPECT_TRUE(HasMemHandle(c.expected));
  EXPECT_EQ(Destroy(platform), 0);
  EXPECT_FALSE(HasMemHandle(c.expected));
  // Neither creation nor destruction may log anything on this path.
  EXPECT_TRUE(Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, OwnMemHandle, ::testing::ValuesIn(kMemNameCases),
                         [](const ::testing::TestParamInfo<MemNameCase>& info) {
                           return std::string(info.param.label);
                         });

// A memory handle passed in by the caller is borrowed: the platform uses it, makes none of its own
// and does not delete it.
TEST_F(AlgUtilsHandleTest, CallersMemHandleIsUsedAndLeftAlone) {
  qvivs_sdk_utils_mem_create_s record{};
  record.debug = 1;
  record.memType = QVIVS_SDK_MEMORY_TYPE_CPU;
  record.devId = -1;
  std::strcpy(record.name, "callers_mem");
  qvivs_sdk_utils_mem_hdl mem = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Create(&mem, &record), 0);

  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  auto param = Param(&config, "with mem");
  // A non-null value here is what keeps the platform from creating its own memory handle.
  param.mem_handle = mem;
  AlgUtilsPlatform* platform = Create(param);
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->mem_handle(), mem);
  EXPECT_FALSE(platform->owns_mem_handle());
  // This is the name that "with mem" would have produced had the platform made one.
  EXPECT_FALSE(HasMemHandle("AlgUtilsHndl_with_mem"));
  EXPECT_EQ(Destroy(platform), 0);
  // Checked after the platform is gone, since destruction is where a borrowed handle could be
  // deleted by mistake.
  EXPECT_TRUE(HasMemHandle("callers_mem"));
  // Ownership stayed with the caller, so the test has to delete it, and a result of 0 confirms
  // that it was still valid.
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(mem), 0);
}

// A memory handle of its own that cannot be deleted (the device memory's
// stop fails) is reported, and the destruction still completes.
TEST_F(AlgUtilsHandleTest, FailedDeletionOfTheOwnMemHandleIsLogged) {
  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config, "undeletable"));
  ASSERT_NE(platform, nullptr);
  // The failure below is only reached if there is a memory handle to delete.
  ASSERT_TRUE(platform->owns_mem_handle());
  ClearLog();
  // Armed after creation, so the failure hits the stop that the destruction triggers.
  platform_sim::fail_next(platform_sim::Call::kSysExit, 0x7, 1);
  // The result is 0 all the same: a failed deletion is reported in the log and not through the
  // return value.
  EXPECT_EQ(Destroy(platform), 0);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Error");
  EXPECT_EQ(lines[0].function, "deinit");
  EXPECT_EQ(lines[0].message, "SDK_Utils_Mem_Delete Failed.\n");
  // The name leaves the statistics list even though the deletion reported a failure.
  EXPECT_FALSE(HasMemHandle("AlgUtilsHndl_undeletable"));
  // The refused stop left the device memory's reference: give it back.
  EXPECT_EQ(MI_SYS_Exit(0), 0);
}

// The same failure as in the test above, with the threshold set before the destruction so that the
// error line is held back.
TEST_F(AlgUtilsHandleTest, FailedDeletionIsSilentBelowErrorLevel) {
  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config, "quiet"));
  ASSERT_NE(platform, nullptr);
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_FATAL);
  ClearLog();
  platform_sim::fail_next(platform_sim::Call::kSysExit, 0x7, 1);
  EXPECT_EQ(Destroy(platform), 0);
  EXPECT_TRUE(Lines().empty());
  // Silence does not change the bookkeeping: the refused stop left a reference here too, and it
  // would otherwise outlast the test.
  EXPECT_EQ(MI_SYS_Exit(0), 0);
}

// Uses TEST without the fixture, so nothing has set up the memory SDK and the platform cannot make
// a memory handle. Creation must still succeed.
TEST(OwnMemHandleWithoutSdk, FailedCreationIsSilentAndNothingIsDeleted) {
  qv_test::ModuleLogCapture capture;
  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  qvivs_alg_utils_create_param_tag param{};
  param.platform_config = &config;
  param.name = "no sdk";
  void* handle = nullptr;
  ASSERT_EQ(QVIVS_ALG_Utils_Create(&handle, &param), 0);
  EXPECT_EQ(PlatformOf(handle)->mem_handle(), nullptr);
  // Not owning anything is what lets the destruction below skip the deletion.
  EXPECT_FALSE(PlatformOf(handle)->owns_mem_handle());
  EXPECT_EQ(QVIVS_ALG_Utils_Destroy(handle), 0);
  // The capture spans creation and destruction, so both have to stay quiet.
  EXPECT_TRUE(capture.Lines().empty());
}

// The module log starts at level 3 for "AlgBaseFunc": failed checks and the
// factory's warnings show without any set-up. Every test that changes the
// level restores it.
TEST(AlgUtilsLogAtLoad, ShowsCheckErrorsAndFactoryWarnings) {
  // Read before anything else here, because both messages expected below depend on this level.
  ASSERT_EQ(AlgBaseFunc_GetBaseLogLevel(), ALG_LOG_WARNING);
  qv_test::ModuleLogCapture capture;
  EXPECT_EQ(QVIVS_ALG_Utils_Destroy(nullptr), -2);
  // Type 39 with ones in the other four places draws the factory's warning; the tests that pass
  // zeros there expect none.
  qvop_nnx_platform_config_t config = MakeConfig({39, 1, 1, 1, 1});
  qvivs_alg_utils_create_param_tag param{};
  param.platform_config = &config;
  void* handle = nullptr;
  // The warning does not fail the creation: the result is 0 and the handle can be destroyed
  // normally.
  ASSERT_EQ(QVIVS_ALG_Utils_Create(&handle, &param), 0);
  EXPECT_EQ(QVIVS_ALG_Utils_Destroy(handle), 0);
  EXPECT_EQ(qv_test::ModuleLogMessages(capture.Lines()),
            (std::vector<std::string>{"check parameter \"handle != NULL\" failed!\n",
                                      "not support accunit:39\n"}));
}

// ---- statistics switches from the environment ----------------------------

// Each runs in a process of its own with the variable set (see the suite's
// CMakeLists); without it they skip. ALG_UTILS_TEST_EXPECT holds the value
// the variable is expected to give.
int ExpectedSwitchValue() {
  // An unset variable gives 0, and so does text that atoi cannot read as a number.
  const char* expected = std::getenv("ALG_UTILS_TEST_EXPECT");
  return expected != nullptr ? std::atoi(expected) : 0;
}

// Checks where the interval comes from, then, for an interval of 5, when the table is printed.
TEST_F(AlgUtilsHandleTest, RunStatFromTheEnvironment) {
  if (std::getenv("QVIVS_ALG_UTILS_RUN_STAT") == nullptr)
    GTEST_SKIP() << "QVIVS_ALG_UTILS_RUN_STAT not set";
  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  auto param = Param(&config, "env");
  param.time_avgnum = 0;
  AlgUtilsPlatform* platform = Create(param);
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->run_stat_interval(), ExpectedSwitchValue());
  // The create parameter's own value wins.
  param.run_stat = 3;
  // This makes a second handle; the first keeps the interval it was created with and is the one
  // used below.
  EXPECT_EQ(Create(param)->run_stat_interval(), 3);
  // The figures that follow hold for an interval of 5 only, so a run with another value ends here
  // as passed.
  if (ExpectedSwitchValue() != 5) return;

  // Every fifth counted call prints the table; destruction once more.
  ClearLog();
  for (int call = 1; call <= 12; ++call) {
    // Number 16 is counted as Arithmetic, and the first unit of this platform is printed as C in
    // the table below.
    platform->flush_run_statistic(platform->units()[0].get(), 16);
    size_t tables = 0;
    for (const auto& message : Messages())
      if (message.rfind("AlgUtils call statistics for handle env", 0) == 0) ++tables;
    // The log is not cleared inside the loop, so the count builds up: 4/5 = 0, 5/5 = 1, 9/5 = 1,
    // 10/5 = 2, and still 2 after call 12.
    EXPECT_EQ(tables, static_cast<size_t>(call / 5)) << "after call " << call;
  }
  ClearLog();
  EXPECT_EQ(Destroy(platform), 0);
  // The last table shows all 12 calls, not the two since call 10: printing does not reset the
  // counters.
  EXPECT_EQ(Messages(), (std::vector<std::string>{"AlgUtils call statistics for handle env\n",
                                                  "    Arithmetic called 12 times: C=12, \n"}));
}

// The counterpart for average times. Unlike the call counters, each average starts afresh once it
// has been printed.
TEST_F(AlgUtilsHandleTest, TimeAvgNumFromTheEnvironment) {
  if (std::getenv("QVIVS_ALG_UTILS_TIME_AVGNUM") == nullptr)
    GTEST_SKIP() << "QVIVS_ALG_UTILS_TIME_AVGNUM not set";
  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  auto param = Param(&config, "env");
  param.run_stat = 0;
  AlgUtilsPlatform* platform = Create(param);
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->time_avg_interval(), ExpectedSwitchValue());
  param.time_avgnum = 4;
  EXPECT_EQ(Create(param)->time_avg_interval(), 4);
  // As above, the cadence is only worked out for one value, here 10.
  if (ExpectedSwitchValue() != 10) return;

  // 25 calls: averages after the 10th and 20th, five calls at destruction.
  ClearLog();
  for (int call = 1; call <= 25; ++call) {
    // Sets the start one millisecond back, so each call has a time to measure without the test
    // having to wait. The averages themselves are not compared.
    platform->set_call_start_ms(AlgUtilsPlatform::NowMs() - 1.0);
    platform->flush_run_statistic(platform->units()[0].get(), 41);
  }
  auto messages = Messages();
  // 25 calls at an interval of 10 give two lines; the remaining 25 - 20 = 5 calls are still
  // pending.
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& message : messages)
    EXPECT_NE(message.find("WarpAffine on C: avg = "), std::string::npos) << message;
  for (const auto& message : messages)
    EXPECT_NE(message.find(" ms(10 times)\n"), std::string::npos) << message;
  ClearLog();
  EXPECT_EQ(Destroy(platform), 0);
  messages = Messages();
  // Destruction prints the incomplete group, so those five calls are not lost.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("WarpAffine on C: avg = "), std::string::npos);
  EXPECT_NE(messages[0].find(" ms(5 times)\n"), std::string::npos);
}

}  // namespace
