// Operation names and ids, variant tables, class tables, checker
// registries and contour directions.
#include "algutils/algutils_op_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "algutils_handle_fixture.h"
#include "recording_kernels.h"

namespace {

using algutils::OperationNameMap;

TEST(OperationNameMap, HoldsNinetyNamesForEightyNineIds) {
  const auto& map = OperationNameMap();
  EXPECT_EQ(map.size(), 90u);
  std::set<int32_t> ids;
  for (const auto& entry : map) ids.insert(entry.second);
  ASSERT_EQ(ids.size(), 89u);
  EXPECT_EQ(*ids.begin(), 0);
  EXPECT_EQ(*ids.rbegin(), 88);
}

// Every id 0..88 has exactly one name, which OperationName gives back; id
// 29 alone also answers to a second, correctly spelt name.
TEST(OperationNameMap, EveryIdHasOneNameButTheLutResize) {
  std::map<int32_t, std::vector<std::string>> names_of;
  for (const auto& entry : OperationNameMap()) names_of[entry.second].push_back(entry.first);
  ASSERT_EQ(names_of.size(), 89u);
  for (int32_t id = 0; id <= 88; ++id) {
    SCOPED_TRACE(id);
    ASSERT_EQ(names_of.count(id), 1u);
    const std::vector<std::string>& names = names_of[id];
    EXPECT_EQ(algutils::OperationName(id), names.front());
    if (id == 29)
      EXPECT_EQ(names, (std::vector<std::string>{"MatrixLutReisze", "MatrixLutResize"}));
    else
      EXPECT_EQ(names.size(), 1u);
  }
}

TEST(OperationNameMap, IsCaseSensitiveAndKnowsNoInterfaceSpellings) {
  const auto& map = OperationNameMap();
  for (const char* missing : {"matrixlutresize", "MATRIXLUTRESIZE", "CnnPreProcess", "CRC32",
                              "Approximate_SoftMax", "InterPolate", "Multiclass_Nms", ""})
    EXPECT_EQ(map.count(missing), 0u) << missing;
}

TEST(OperationNameMap, IteratesInByteOrder) {
  std::vector<std::string> names;
  for (const auto& entry : OperationNameMap()) names.push_back(entry.first);
  EXPECT_EQ(names.front(), "ApproSoftmax");
  EXPECT_EQ(names[1], "ArgMax");
  EXPECT_EQ(names.back(), "kcf_create");
  for (size_t i = 1; i < names.size(); ++i) EXPECT_LT(names[i - 1], names[i]);
}

TEST(OperationName, IsTheFirstNameOfTheIdOrUnknown) {
  EXPECT_STREQ(algutils::OperationName(29), "MatrixLutReisze");
  EXPECT_STREQ(algutils::OperationName(0), "Preprocess");
  EXPECT_STREQ(algutils::OperationName(88), "SuperPixel");
  EXPECT_STREQ(algutils::OperationName(89), "Unknown Operator");
  EXPECT_STREQ(algutils::OperationName(-1), "Unknown Operator");
}

TEST(VariantTables, SgmCreatesFourTypesAndPrefersAsGiven) {
  const auto& sgm = algutils::SgmVariantTable();
  EXPECT_EQ(sgm.unit_types, (std::vector<int32_t>{16, 39, 1, 0}));
  algutils::PreferredTypeMap expected = {{16, {39}}, {18, {39}}, {26, {16, 1, 0}}, {39, {0}}};
  EXPECT_EQ(sgm.preferred, expected);
}

TEST(VariantTables, NoneCreatesThePlainUnitOnly) {
  const auto& none = algutils::NoneVariantTable();
  EXPECT_EQ(none.unit_types, (std::vector<int32_t>{0}));
  EXPECT_TRUE(none.preferred.empty());
}

TEST(ClassTables, ShareTheSameSeventyFourKeys) {
  const auto& plain = algutils::PlainClassTable();
  const auto& neon = algutils::NeonClassTable();
  const auto& soc = algutils::SocClassTable();
  ASSERT_EQ(plain.size(), 74u);
  ASSERT_EQ(neon.size(), 74u);
  ASSERT_EQ(soc.size(), 74u);
  auto p = plain.begin(), n = neon.begin(), s = soc.begin();
  for (; p != plain.end(); ++p, ++n, ++s) {
    EXPECT_EQ(p->first, n->first);
    EXPECT_EQ(p->first, s->first);
  }
}

size_t CountTrue(const algutils::ClassTable& table) {
  size_t count = 0;
  for (const auto& entry : table) count += entry.second ? 1 : 0;
  return count;
}

TEST(ClassTables, FlagTheClassesOwnImplementations) {
  const auto& neon = algutils::NeonClassTable();
  const auto& soc = algutils::SocClassTable();
  EXPECT_EQ(CountTrue(algutils::PlainClassTable()), 0u);
  EXPECT_EQ(CountTrue(neon), 43u);
  EXPECT_EQ(CountTrue(soc), 2u);
  EXPECT_TRUE(neon.at("MatrixResizeWithLut"));
  EXPECT_TRUE(neon.at("RayIntersect_AccelBuild"));
  EXPECT_TRUE(neon.at("calc_hist"));
  EXPECT_FALSE(neon.at("RotateImage"));
  EXPECT_FALSE(neon.at("ThinPlateSpline"));
  EXPECT_TRUE(soc.at("BilinearResize"));
  EXPECT_TRUE(soc.at("CnnPreProcess"));
  // Implementation names, not operation names.
  EXPECT_EQ(neon.count("Hist"), 0u);
  EXPECT_EQ(neon.count("ImageThresh"), 0u);
  EXPECT_TRUE(neon.at("img_thresh_base"));
}

int FirstChecker(std::string* text, int /*describe*/, ...) {
  *text += "first\n";
  return 0;
}

int SecondChecker(std::string* text, int /*describe*/, ...) {
  *text += "second\n";
  return -2;
}

TEST(CheckerRegistries, RegistrationReplacesAnEarlierEntry) {
  auto& registry = algutils::PlainCheckerRegistry();
  const std::string key = "TestOnlyDilateErode";
  algutils::RegisterChecker(registry, key, &FirstChecker);
  algutils::RegisterChecker(registry, key, &SecondChecker);
  ASSERT_EQ(registry.count(key), 1u);
  std::string text;
  EXPECT_EQ(registry.at(key)(&text, 1), -2);
  EXPECT_EQ(text, "second\n");
  // The NEON registry is a separate map.
  EXPECT_EQ(algutils::NeonCheckerRegistry().count(key), 0u);
  EXPECT_EQ(&algutils::PlainCheckerRegistry(), &registry);
  registry.erase(key);
}

TEST(ContourNeighbours, RunCounterClockwiseInImageCoordinatesFromEast) {
  const auto* n = algutils::kContourNeighbours;
  EXPECT_EQ(n[0].x, 1);
  EXPECT_EQ(n[0].y, 0);
  EXPECT_EQ(n[2].x, 0);
  EXPECT_EQ(n[2].y, -1);
  for (int d = 0; d < 8; ++d) {
    const auto& a = n[d];
    const auto& b = n[(d + 1) % 8];
    EXPECT_LE(std::max(std::abs(a.x), std::abs(a.y)), 1) << "direction " << d;
    EXPECT_NE(a.x == 0 && a.y == 0, true) << "direction " << d;
    // Each next direction turns by 45 degrees towards negative y.
    EXPECT_LT(a.x * b.y - a.y * b.x, 0) << "direction " << d;
    // Opposite directions cancel.
    EXPECT_EQ(a.x + n[(d + 4) % 8].x, 0) << "direction " << d;
    EXPECT_EQ(a.y + n[(d + 4) % 8].y, 0) << "direction " << d;
  }
}

}  // namespace

// What the tables make a platform do: set_accunit finds an operation by
// the names of the name map, and a unit accepts it exactly where its class
// table reports an implementation of its own.
namespace op_tables_behaviour_test {
namespace {

using algutils_test::AlgUtilsHandleTest;
using algutils_test::MakeConfig;
using algutils_test::Op;
using algutils_test::Recorder;
using algutils_test::RecordingHandleTest;

// Implementations whose class-table key is spelt otherwise than the name
// set_accunit takes for their operation; every other key is spelt alike.
struct Spelling {
  const char* implementation;
  const char* operation;
};
const Spelling kOtherSpellings[] = {
    {"calc_hist", "Hist"},
    {"FFT2D", "FFT"},
    {"OpticalFlow_Farneback", "Flow"},
    {"IE_lowLight", "IE_LowLight"},
    {"VibeSeq_Segmentation", "VibeSegment"},
    {"VibePlusSeq_Segmentation", "VibePlusSegment"},
    {"GmmSeq_Segmentation", "GmmSegment"},
    {"Gmm2Seq_Segmentation", "Gmm2Segment"},
    {"img_thresh_base", "ImageThresh"},
    {"MatrixResizeWithLut", "MatrixLutResize"},
    {"FeatureMatch_Hamming", "HammingMatch"},
    {"FeatureMatch_Cosdist", "CosDistMatch"},
    {"FeatureMatch_CosdistWithTopN", "CosDistMatchTopN"},
    {"FeatureMatch_Euclid", "EuclidMatch"},
    {"FeatureMatch_EuclidWithTopN", "EuclidMatchTopN"},
    {"CnnPreProcess", "Preprocess"},
    {"Approximate_SoftMax", "ApproSoftmax"},
    {"InterPolate", "Interpolate"},
    {"Multiclass_Nms", "MultiClassNMS"},
    {"CRC32", "Crc32"},
    {"RayIntersect_AccelBuild", "RayIntersect"},
};

std::string OperationNameOf(const std::string& implementation) {
  for (const Spelling& s : kOtherSpellings)
    if (implementation == s.implementation) return s.operation;
  return implementation;
}

// Ids of the operations whose implementation `table` flags as the class's
// own; a key naming no operation is a failure.
std::set<int32_t> FlaggedIds(const algutils::ClassTable& table) {
  std::set<int32_t> ids;
  for (const auto& entry : table) {
    const std::string name = OperationNameOf(entry.first);
    const auto found = algutils::OperationNameMap().find(name);
    EXPECT_NE(found, algutils::OperationNameMap().end())
        << entry.first << " names no operation (as " << name << ")";
    if (found != algutils::OperationNameMap().end() && entry.second) ids.insert(found->second);
  }
  return ids;
}

// Ids whose name set_accunit accepts for `unit`.
std::set<int32_t> AcceptedIds(AlgUtilsPlatform& platform, const char* unit) {
  std::set<int32_t> ids;
  for (const auto& entry : algutils::OperationNameMap())
    if (platform.set_accunit(entry.first.c_str(), unit) == 0) ids.insert(entry.second);
  return ids;
}

TEST_F(AlgUtilsHandleTest, EveryClassKeyNamesAnOperation) {
  const auto& neon = algutils::NeonClassTable();
  for (const Spelling& s : kOtherSpellings)
    EXPECT_EQ(neon.count(s.implementation), 1u) << s.operation;
  std::set<int32_t> all;
  for (const auto& entry : neon) {
    const auto found = algutils::OperationNameMap().find(OperationNameOf(entry.first));
    ASSERT_NE(found, algutils::OperationNameMap().end()) << entry.first;
    all.insert(found->second);
  }
  // 74 implementations of 74 different operations.
  EXPECT_EQ(all.size(), 74u);
}

TEST_F(AlgUtilsHandleTest, UnitsAcceptExactlyWhatTheirClassTablesReport) {
  qvop_nnx_platform_config_t config = MakeConfig({1, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config));
  ASSERT_NE(platform, nullptr);
  ASSERT_EQ(algutils_test::UnitNames(*platform),
            (std::vector<std::string>{"SGM_DIVP", "ARM", "C"}));

  // The ARM unit also has kernels of its own for two operations that have
  // no row in the class tables.
  std::set<int32_t> neon = FlaggedIds(algutils::NeonClassTable());
  ASSERT_EQ(neon.count(43), 0u);
  ASSERT_EQ(neon.count(80), 0u);
  neon.insert({algutils::OperationNameMap().at("WarpPerspectiveImage"),
               algutils::OperationNameMap().at("StereoMapping")});
  EXPECT_EQ(AcceptedIds(*platform, "ARM"), neon);
  EXPECT_EQ(AcceptedIds(*platform, "SGM_DIVP"), FlaggedIds(algutils::SocClassTable()));
  EXPECT_EQ(FlaggedIds(algutils::PlainClassTable()), std::set<int32_t>{});
  // The plain unit takes every operation.
  EXPECT_EQ(AcceptedIds(*platform, "C").size(), 89u);
}

class OperationNameSteering : public RecordingHandleTest {
 protected:
  algutils_test::AllRecordingKernels fakes_;
};

// The names the library's callers and the odd spellings pass to
// set_accunit, with the operation each steers. On [SGM_DIVP, ARM, C] an
// operation runs on ARM or the SoC unit first by default; steered to C it
// runs on C alone. Operations no other unit has show the name by the ARM
// unit's refusal.
TEST_F(OperationNameSteering, NamesSteerTheirOperations) {
  struct Case {
    const char* name;
    Op op;
    bool arm_has_it;
  };
  const Case cases[] = {
      {"Preprocess", Op::CnnPreProcess, true},         {"MatrixResize", Op::MatrixResize, true},
      {"ResizeWithCS", Op::ResizeWithCS, false},       {"Viterbi", Op::Viterbi, false},
      {"ImageThresh", Op::img_thresh_base, true},      {"Crc32", Op::CRC32, true},
      {"ApproSoftmax", Op::Approximate_SoftMax, true}, {"Interpolate", Op::InterPolate, true},
      {"MultiClassNMS", Op::Multiclass_Nms, false},    {"VLFusionHead", Op::VL_Fusion_Head, false},
      {"WordInDict", Op::DictCreateFromInt, false},    {"MedianBlur", Op::MedianBlur, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvop_nnx_platform_config_t config = MakeConfig({1, 0, 0, 0, 0});
    AlgUtilsPlatform* platform = Create(Param(&config));
    ASSERT_NE(platform, nullptr);
    Recorder::Get().Reset();
    ASSERT_EQ(algutils_test::AllOperations()[static_cast<int>(c.op)].call(*platform), 0);
    const std::vector<std::string> by_default = Recorder::Get().Units();
    ASSERT_FALSE(by_default.empty());
    EXPECT_EQ(by_default.front() != "C", c.arm_has_it);

    EXPECT_EQ(platform->set_accunit(c.name, "ARM"), c.arm_has_it ? 0 : -1);
    ASSERT_EQ(platform->set_accunit(c.name, "C"), 0);
    Recorder::Get().Reset();
    ASSERT_EQ(algutils_test::AllOperations()[static_cast<int>(c.op)].call(*platform), 0);
    EXPECT_EQ(Recorder::Get().Units(), std::vector<std::string>{"C"});
    EXPECT_EQ(Destroy(platform), 0);
  }
}

}  // namespace
}  // namespace op_tables_behaviour_test
