// Acceleration units: the factory, identities, optimized flags, class
// tables, hooks and destruction.
#include "algutils/AlgUtilsACCUnit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"

namespace {

// Value initialisation zeroes every field not set here. The tests below pass this same record for
// types 0, 1 and 16, so it is the type argument that picks the unit, not platform_type.
qvop_nnx_platform_config_t MakeConfig() {
  qvop_nnx_platform_config_t config{};
  config.size = sizeof(config);
  config.platform_type = 39;
  return config;
}

// The name is compared with the unit's own and also becomes the test name suffix, so it must keep
// to letters, digits and underscores. The table is compared by address, so it has to point at the
// shared table, not at an equal copy.
struct UnitCase {
  int32_t type;
  const char* name;
  std::set<int32_t> optimized;
  const algutils::ClassTable* table;
};

void PrintTo(const UnitCase& c, std::ostream* os) { *os << "type " << c.type; }

const std::set<int32_t> kNeonIds = {0,  5,  6,  7,  9,  12, 13, 15, 16, 18, 20, 21, 22, 23, 24,
                                    25, 26, 28, 29, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
                                    44, 45, 49, 50, 51, 52, 54, 55, 56, 60, 64, 67, 80, 82, 85};

class UnitFactory : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitFactory, MakesTheUnitOfTheType) {
  const UnitCase& c = GetParam();
  qvop_nnx_platform_config_t config = MakeConfig();
  auto unit = create_accunit(c.type, &config);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->type(), c.type);
  EXPECT_EQ(unit->name(), c.name);
  // The unit hands back the caller's address rather than a copy's, so config must outlive the
  // unit. Declaring it first ensures that.
  EXPECT_EQ(unit->platform_config(), &config);
  EXPECT_EQ(unit->platform(), nullptr);
  // Comparing whole sets catches an extra flag as well as a missing one. The two checks that
  // follow cover the ids just outside the valid range, -1 and kOperationCount, which must read as
  // false.
  std::set<int32_t> optimized;
  for (int32_t id = 0; id < algutils::kOperationCount; ++id)
    if (unit->is_optimized(id)) optimized.insert(id);
  EXPECT_EQ(optimized, c.optimized);
  EXPECT_FALSE(unit->is_optimized(-1));
  EXPECT_FALSE(unit->is_optimized(algutils::kOperationCount));
  EXPECT_EQ(&unit->get_op_table(), c.table);
  for (int32_t id = 0; id < algutils::kOperationCount; ++id) {
    EXPECT_EQ(unit->call_count(id), 0u);
    EXPECT_EQ(unit->time_sum_ms(id), 0.0);
  }
  EXPECT_EQ(unit->scratch_buffer(), nullptr);
  EXPECT_TRUE(unit->host_scratch().empty());
  EXPECT_EQ(unit->dictionary(), nullptr);
  std::string text = "kept";
  EXPECT_EQ(unit->dump_capability(text), 0);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(unit->set_return_unit_type(1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Types, UnitFactory,
    ::testing::Values(UnitCase{0, "C", {}, &algutils::PlainClassTable()},
                      UnitCase{1, "ARM", kNeonIds, &algutils::NeonClassTable()},
                      UnitCase{16, "SGM_DIVP", {0, 26}, &algutils::SocClassTable()}),
    [](const ::testing::TestParamInfo<UnitCase>& info) { return std::string(info.param.name); });

TEST(UnitFactory, NeonFlagsFollowTheOperationIdsNotTheirMislabels) {
  qvop_nnx_platform_config_t config = MakeConfig();
  auto neon = create_accunit(1, &config);
  // A std::set drops duplicates silently, so this shows that the 45 ids listed are distinct.
  EXPECT_EQ(kNeonIds.size(), 45u);
  EXPECT_FALSE(neon->is_optimized(17));  // WeightedSum
  EXPECT_TRUE(neon->is_optimized(26));
  // Ids 82 and 85 as numbered, whatever their names.
  EXPECT_TRUE(neon->is_optimized(82));
  EXPECT_TRUE(neon->is_optimized(85));
  EXPECT_FALSE(neon->is_optimized(83));
  EXPECT_FALSE(neon->is_optimized(86));
}

class UnknownUnitType : public ::testing::TestWithParam<int32_t> {};

TEST_P(UnknownUnitType, IsRefusedWithAWarningFromLevelThree) {
  qvop_nnx_platform_config_t config = MakeConfig();
  qv_test::ModuleLogLevelGuard restore(ALG_LOG_BASE_MODULE);
  qv_test::ModuleLogCapture capture;
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_WARNING);
  EXPECT_EQ(create_accunit(GetParam(), &config), nullptr);
  auto lines = qv_test::ParseModuleLogLines(capture.Lines());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].module, "AlgBaseFunc");
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].function, "create");
  EXPECT_EQ(lines[0].message, "not support accunit:" + std::to_string(GetParam()) + "\n");

  // Without clearing, the first warning would still be held and the empty check below would fail.
  // At level Error the factory still returns null; just the message goes away.
  capture.Clear();
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR);
  EXPECT_EQ(create_accunit(GetParam(), &config), nullptr);
  EXPECT_TRUE(capture.Lines().empty());
}

// 2 and 17 sit directly above the supported types 1 and 16, -1 is negative, and 39 is a platform
// type that is no unit type here.
INSTANTIATE_TEST_SUITE_P(Types, UnknownUnitType, ::testing::Values(39, 2, -1, 17));

TEST(UnitSelfTest, PrintsItsLineWithTheValue) {
  qvop_nnx_platform_config_t config = MakeConfig();
  for (int32_t type : {0, 1, 16}) {
    auto unit = create_accunit(type, &config);
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(unit->test_algutils(7), 0);
    std::fflush(stdout);
    // The text names AlgUtilsACCUnit_C for types 1 and 16 too.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[AlgUtilsACCUnit_C::test_algutils] i:7\n")
        << "type " << type;
  }
}

// The destroy hooks are plain functions without captured state, so they report through these
// globals. A test must zero the counter it checks before each unit, or earlier counts would add
// up.
int g_destroyed = 0;
AlgUtilsACCUnit* g_destroyed_unit = nullptr;
int g_buffers_destroyed = 0;
void* g_destroyed_buffer = nullptr;

int RecordBufferDestroy(void* buffer) {
  ++g_buffers_destroyed;
  g_destroyed_buffer = buffer;
  return 0;
}

// Unlike the buffer hook, this one receives the unit and not the adopted pointer. The address is
// kept for comparison only, as the unit is being destroyed.
int32_t RecordDestroy(AlgUtilsACCUnit& unit) {
  ++g_destroyed;
  g_destroyed_unit = &unit;
  return 0;
}

TEST(UnitDestruction, DestroysAnAdoptedScratchBufferOnce) {
  qvop_nnx_platform_config_t config = MakeConfig();
  for (int32_t type : {0, 1, 16}) {
    g_buffers_destroyed = 0;
    int buffer = 0;
    auto unit = create_accunit(type, &config);
    unit->set_scratch_buffer(&buffer, &RecordBufferDestroy);
    EXPECT_EQ(unit->scratch_buffer(), &buffer);
    unit.reset();
    EXPECT_EQ(g_buffers_destroyed, 1) << "type " << type;
    EXPECT_EQ(g_destroyed_buffer, &buffer);
  }
}

TEST(UnitDestruction, DestroysAnAdoptedDictionaryOnce) {
  qvop_nnx_platform_config_t config = MakeConfig();
  for (int32_t type : {0, 1, 16}) {
    g_destroyed = 0;
    int dictionary = 0;
    auto unit = create_accunit(type, &config);
    // The address is taken before reset(), after which unit.get() is null. It is compared later
    // but not dereferenced.
    AlgUtilsACCUnit* raw = unit.get();
    unit->set_dictionary(&dictionary, &RecordDestroy);
    unit->host_scratch().resize(4096);
    unit.reset();
    EXPECT_EQ(g_destroyed, 1) << "type " << type;
    EXPECT_EQ(g_destroyed_unit, raw);
  }
}

TEST(UnitDestruction, UnitWhoseKernelsNeverRanReleasesNothingAndSaysNothing) {
  qvop_nnx_platform_config_t config = MakeConfig();
  qv_test::ModuleLogCapture capture;
  g_destroyed = 0;
  g_buffers_destroyed = 0;
  // The capture is already running when the units are made, so a message from creation would fail
  // the test as well as one from destruction.
  for (int32_t type : {0, 1, 16}) create_accunit(type, &config).reset();
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(g_buffers_destroyed, 0);
  EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
