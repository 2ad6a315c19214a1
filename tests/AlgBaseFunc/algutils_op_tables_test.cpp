// Operation names and ids, variant tables, class tables, checker
// registries and contour directions.
#include "algutils/algutils_op_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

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

struct NameCase {
  const char* name;
  int32_t id;
};

// Spot checks across the table, with the names that differ from the
// interface's spelling and the ids the unit flags rely on.
const NameCase kNameCases[] = {
    {"Preprocess", 0},       {"Hist", 9},
    {"ImageThresh", 18},     {"MatrixLutReisze", 29},
    {"MatrixLutResize", 29}, {"MatrixCvtColor", 30},
    {"DataTypeConvert", 39}, {"ApproSoftmax", 49},
    {"Interpolate", 51},     {"MultiClassNMS", 53},
    {"Crc32", 64},           {"OpticalFlowPyrLK", 67},
    {"WordInDict", 76},      {"GridSample", 82},
    {"ThinPlateSpline", 83}, {"RayIntersect", 85},
    {"VLFusionHead", 86},    {"kcf_create", 87},
    {"SuperPixel", 88},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name << " -> " << c.id; }

class OperationNameLookup : public ::testing::TestWithParam<NameCase> {};

TEST_P(OperationNameLookup, GivesTheId) {
  const auto& map = OperationNameMap();
  auto found = map.find(GetParam().name);
  ASSERT_NE(found, map.end()) << GetParam().name;
  EXPECT_EQ(found->second, GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Names, OperationNameLookup, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                           return std::string(info.param.name);
                         });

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
