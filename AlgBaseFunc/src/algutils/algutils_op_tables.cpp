// Fixed tables of the algorithm-utility platform.
#include "algutils/algutils_op_tables.h"

#include <cstddef>

#include "algutils/RuleCheckers_arm.h"
#include "algutils/RuleCheckers_c.h"

namespace algutils {

namespace {

// Holds the fixed lookup data of the platform: operation names and ids, the unit types listed for
// each platform kind, which unit class implements what, the rule checkers and the contour
// neighbour steps. The constant arrays are the source, and the accessor functions turn them into
// maps on first use and return references to those shared objects. Two sets of names are in play:
// operation names lead to ids, while the class tables use implementation names, so id 49 is
// ApproSoftmax in one and Approximate_SoftMax in the other. A new operation may need an entry in
// both.
struct NamedId {
  const char* name;
  int32_t id;
};

// Names as the statistics and set_accunit know them, including the
// misspelt second name of id 29.
constexpr NamedId kOperationNames[] = {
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

// One implementation name with whether the NEON and the SoC unit classes
// provide it themselves; the plain class provides none of its own.
struct ClassTableRow {
  const char* name;
  bool neon;
  bool soc;
};

// The flags are positional, NEON first and SoC second. Only BilinearResize and CnnPreProcess set
// the second one.
constexpr ClassTableRow kClassTableRows[] = {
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

enum class UnitClass { kPlain, kNeon, kSoc };

// Picks one column of the rows for the given class. Rows whose flag is false are stored as well,
// so a lookup can tell a known implementation the class lacks from a name that is not listed.
ClassTable BuildClassTable(UnitClass unit_class) {
  ClassTable table;
  for (const ClassTableRow& row : kClassTableRows) {
    // The plain class matches neither column, so its table holds every name with false.
    bool own = unit_class == UnitClass::kNeon  ? row.neon
               : unit_class == UnitClass::kSoc ? row.soc
                                               : false;
    table[row.name] = own;
  }
  return table;
}

}  // namespace

// Built on the first call and constant afterwards, so callers may keep the reference and read it
// from several threads.
const std::map<std::string, int32_t>& OperationNameMap() {
  static const std::map<std::string, int32_t> map = [] {
    std::map<std::string, int32_t> names;
    // Keyed by name, which lets both spellings of id 29 exist side by side. A name listed twice
    // would keep the id of its last row.
    for (const NamedId& entry : kOperationNames) names[entry.name] = entry.id;
    return names;
  }();
  return map;
}

// Searches the whole map, since it is keyed the other way round. For id 29 this returns
// MatrixLutReisze, because i sorts before s. The pointer refers to a key of the static map, so it
// stays valid after the call and must not be freed.
const char* OperationName(int32_t id) {
  // The map iterates in byte order, so the first hit is the smallest name.
  for (const auto& entry : OperationNameMap())
    if (entry.second == id) return entry.first.c_str();
  // Unknown ids yield a text and not null, so the result can go straight into a log line.
  return "Unknown Operator";
}

// Gives a general list of unit types first, then lists for single operation ids. The ids are those
// of kOperationNames: Arithmetic (16) and ImageThresh (18) name only the external unit,
// BilinearResize (26) leaves it out, and DataTypeConvert (39) names only the plain one.
// Renumbering an operation means changing these keys too.
const PlatformVariantTable& SgmVariantTable() {
  static const PlatformVariantTable table{
      {kUnitTypeSoc, kUnitTypeExternal, kUnitTypeNeon, kUnitTypePlain},
      {{16, {kUnitTypeExternal}},
       {18, {kUnitTypeExternal}},
       {26, {kUnitTypeSoc, kUnitTypeNeon, kUnitTypePlain}},
       {39, {kUnitTypePlain}}}};
  return table;
}

// Lists the plain unit alone and has no entries for single operations.
const PlatformVariantTable& NoneVariantTable() {
  static const PlatformVariantTable table{{kUnitTypePlain}, {}};
  return table;
}

const ClassTable& PlainClassTable() {
  static const ClassTable table = BuildClassTable(UnitClass::kPlain);
  return table;
}

const ClassTable& NeonClassTable() {
  static const ClassTable table = BuildClassTable(UnitClass::kNeon);
  return table;
}

const ClassTable& SocClassTable() {
  static const ClassTable table = BuildClassTable(UnitClass::kSoc);
  return table;
}

// Returns a writable registry, so RegisterChecker can add to it after the built-in checkers are
// in. Only the first fill is guarded by the language; later additions need their own
// synchronisation with readers.
CheckerRegistry& PlainCheckerRegistry() {
  // Filled here rather than by static registrars: a source of this static
  // library that nothing calls would not be linked, and its registrar with
  // it.
  static CheckerRegistry registry = [] {
    CheckerRegistry checkers;
    RegisterPlainRuleCheckers(checkers);
    return checkers;
  }();
  return registry;
}

CheckerRegistry& NeonCheckerRegistry() {
  // Filled by an explicit call for the same linking reason as the plain registry.
  static CheckerRegistry registry = [] {
    CheckerRegistry checkers;
    RegisterArmRuleCheckers(checkers);
    return checkers;
  }();
  return registry;
}

// Registering an operation again replaces its earlier checker, so the last call wins.
void RegisterChecker(CheckerRegistry& registry, const std::string& operation, RuleChecker checker) {
  registry[operation] = checker;
}

// The steps go once around a pixel, each entry next to the one before it, and the last leads back
// to the first. Even indices are straight steps and odd ones diagonal. The opposite direction is
// (i + 4) % 8: index 1 is {1, -1} and index 5 is {-1, 1}. Reordering the entries would break such
// index arithmetic.
const NeighbourOffset kContourNeighbours[8] = {{1, 0},  {1, -1}, {0, -1}, {-1, -1},
                                               {-1, 0}, {-1, 1}, {0, 1},  {1, 1}};

}  // namespace algutils
