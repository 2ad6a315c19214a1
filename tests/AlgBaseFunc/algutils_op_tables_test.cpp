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

// The whole name map, by id: every name with its id, the second name of id
// 29 included, in the spelling of the table (not the interface's).
const NameCase kNameCases[] = {
    {"Preprocess", 0},
    {"Inference", 1},
    {"PostProcess", 2},
    {"FFT", 3},
    {"HammingMatch", 4},
    {"CosDistMatch", 5},
    {"CosDistMatchTopN", 6},
    {"EuclidMatch", 7},
    {"EuclidMatchTopN", 8},
    {"Hist", 9},
    {"Flow", 10},
    {"IE_LowLight", 11},
    {"Laplacian", 12},
    {"VibeSegment", 13},
    {"VibePlusSegment", 14},
    {"DilateErode", 15},
    {"Arithmetic", 16},
    {"WeightedSum", 17},
    {"ImageThresh", 18},
    {"GmmSegment", 19},
    {"Blur", 20},
    {"MedianBlur", 21},
    {"CCL", 22},
    {"Sobel", 23},
    {"Canny", 24},
    {"ImageFlip", 25},
    {"BilinearResize", 26},
    {"ResizeWithCS", 27},
    {"MatrixResize", 28},
    {"MatrixLutReisze", 29},
    {"MatrixLutResize", 29},
    {"MatrixCvtColor", 30},
    {"ConvertCS", 31},
    {"Gmm2Segment", 32},
    {"LinearMapping", 33},
    {"LutMapping", 34},
    {"MaskHideOut", 35},
    {"CLAHE", 36},
    {"ClipRectangle", 37},
    {"Integral", 38},
    {"DataTypeConvert", 39},
    {"MatrixMultiply", 40},
    {"WarpAffine", 41},
    {"WarpPerspective", 42},
    {"WarpPerspectiveImage", 43},
    {"LoG", 44},
    {"LineDetect", 45},
    {"Convolution2D", 46},
    {"TopN", 47},
    {"YoloPostProcess", 48},
    {"ApproSoftmax", 49},
    {"RoiAlign", 50},
    {"Interpolate", 51},
    {"Transpose", 52},
    {"MultiClassNMS", 53},
    {"ArgMax", 54},
    {"Reduce", 55},
    {"PlateGrayEdge", 56},
    {"FindContours", 57},
    {"BoundingRect", 58},
    {"MinAreaRect", 59},
    {"FeatureDetect", 60},
    {"PerspectiveTransform", 61},
    {"EstimateTransform", 62},
    {"Proposal", 63},
    {"Crc32", 64},
    {"RotateImage", 65},
    {"TransformImage", 66},
    {"OpticalFlowPyrLK", 67},
    {"ImageCopy", 68},
    {"MatrixCopy", 69},
    {"MagAndAng", 70},
    {"GMM2_IVE", 71},
    {"Bit16ToBit8", 72},
    {"CCL2", 73},
    {"ImageFeaturePointMatch", 74},
    {"CreateDewarpMap", 75},
    {"WordInDict", 76},
    {"OneHot", 77},
    {"Viterbi", 78},
    {"PointPillars_Points2Features", 79},
    {"StereoMapping", 80},
    {"CustomYuvReorder", 81},
    {"GridSample", 82},
    {"ThinPlateSpline", 83},
    {"DataScatter", 84},
    {"RayIntersect", 85},
    {"VLFusionHead", 86},
    {"kcf_create", 87},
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

TEST(OperationNameMap, HoldsExactlyTheNamesOfTheTable) {
  std::map<std::string, int32_t> expected;
  for (const NameCase& c : kNameCases) expected.emplace(c.name, c.id);
  ASSERT_EQ(expected.size(), 90u);
  EXPECT_EQ(OperationNameMap(), expected);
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

// The 74 implementation names with the NEON and SoC classes' flags (the
// plain class provides none itself).
struct ClassRow {
  const char* key;
  bool neon, soc;
};

void PrintTo(const ClassRow& r, std::ostream* os) { *os << r.key; }

const ClassRow kClassRows[] = {
    {"calc_hist", true, false},
    {"FFT2D", false, false},
    {"OpticalFlow_Farneback", false, false},
    {"OpticalFlowPyrLK", true, false},
    {"IE_lowLight", false, false},
    {"Laplacian", true, false},
    {"VibeSeq_Segmentation", true, false},
    {"VibePlusSeq_Segmentation", false, false},
    {"DilateErode", true, false},
    {"Arithmetic", true, false},
    {"GmmSeq_Segmentation", false, false},
    {"img_thresh_base", true, false},
    {"Blur", true, false},
    {"MedianBlur", true, false},
    {"CCL", true, false},
    {"Sobel", true, false},
    {"Canny", true, false},
    {"ImageFlip", true, false},
    {"BilinearResize", true, true},
    {"ResizeWithCS", false, false},
    {"MatrixResize", true, false},
    {"MatrixResizeWithLut", true, false},
    {"MatrixCvtColor", false, false},
    {"ConvertCS", false, false},
    {"Gmm2Seq_Segmentation", false, false},
    {"LinearMapping", true, false},
    {"LutMapping", true, false},
    {"MaskHideOut", true, false},
    {"CLAHE", true, false},
    {"ClipRectangle", true, false},
    {"Integral", true, false},
    {"DataTypeConvert", true, false},
    {"FeatureMatch_Hamming", false, false},
    {"FeatureMatch_Cosdist", true, false},
    {"FeatureMatch_CosdistWithTopN", true, false},
    {"FeatureMatch_Euclid", true, false},
    {"FeatureMatch_EuclidWithTopN", false, false},
    {"MatrixMultiply", true, false},
    {"WarpAffine", true, false},
    {"WarpPerspective", true, false},
    {"LoG", true, false},
    {"LineDetect", true, false},
    {"CnnPreProcess", true, true},
    {"Convolution2D", false, false},
    {"TopN", false, false},
    {"YoloPostProcess", false, false},
    {"Approximate_SoftMax", true, false},
    {"RoiAlign", true, false},
    {"InterPolate", true, false},
    {"Transpose", true, false},
    {"Multiclass_Nms", false, false},
    {"ArgMax", true, false},
    {"Reduce", true, false},
    {"PlateGrayEdge", true, false},
    {"FindContours", false, false},
    {"BoundingRect", false, false},
    {"MinAreaRect", false, false},
    {"FeatureDetect", true, false},
    {"PerspectiveTransform", false, false},
    {"EstimateTransform", false, false},
    {"CRC32", true, false},
    {"RotateImage", false, false},
    {"ImageCopy", false, false},
    {"MatrixCopy", false, false},
    {"MagAndAng", false, false},
    {"GMM2_IVE", false, false},
    {"Bit16ToBit8", false, false},
    {"CCL2", false, false},
    {"ImageFeaturePointMatch", false, false},
    {"PointPillars_Points2Features", false, false},
    {"GridSample", true, false},
    {"ThinPlateSpline", false, false},
    {"DataScatter", false, false},
    {"RayIntersect_AccelBuild", true, false},
};

class ClassTableRow : public ::testing::TestWithParam<ClassRow> {};

TEST_P(ClassTableRow, FlagsPerClass) {
  const ClassRow& row = GetParam();
  ASSERT_EQ(algutils::PlainClassTable().count(row.key), 1u);
  ASSERT_EQ(algutils::NeonClassTable().count(row.key), 1u);
  ASSERT_EQ(algutils::SocClassTable().count(row.key), 1u);
  EXPECT_FALSE(algutils::PlainClassTable().at(row.key));
  EXPECT_EQ(algutils::NeonClassTable().at(row.key), row.neon);
  EXPECT_EQ(algutils::SocClassTable().at(row.key), row.soc);
}

INSTANTIATE_TEST_SUITE_P(Keys, ClassTableRow, ::testing::ValuesIn(kClassRows),
                         [](const ::testing::TestParamInfo<ClassRow>& info) {
                           return std::string(info.param.key);
                         });

TEST(ClassTables, HoldExactlyTheRowsOfTheTable) {
  std::set<std::string> expected;
  for (const ClassRow& row : kClassRows) expected.insert(row.key);
  ASSERT_EQ(expected.size(), 74u);
  for (const algutils::ClassTable* table :
       {&algutils::PlainClassTable(), &algutils::NeonClassTable(), &algutils::SocClassTable()}) {
    std::set<std::string> keys;
    for (const auto& entry : *table) keys.insert(entry.first);
    EXPECT_EQ(keys, expected);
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
