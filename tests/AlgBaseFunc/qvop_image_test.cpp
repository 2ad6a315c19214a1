// The public image interface: creation checks and plane layouts, memory
// handles, queries, the region of interest, and the two colour-code maps.
#include "qvop_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "algutils/SyncImage.h"
#include "container_fixture.h"

namespace {

using container_test::ContainerTest;
using container_test::ImageContainerTest;
using container_test::k8U;

// Creates images with planes of their own or over matrices from the caller, and checks which
// combinations of size, colour code, plane count and plane shape are accepted. Most rules sit in
// tables of cases: a null condition or message means success, otherwise the exact logged text is
// compared, which also fixes the order of the checks. Helpers register what they create with the
// fixture, so a test that passes ownership of a matrix to an image must take it off the fixture's
// list. Other tests cover huge heights, memory handles, regions and the colour-code maps.
class ImageApiTest : public ImageContainerTest {
 protected:
  // Creation is checked with EXPECT since the helper returns a value. A step of 0 leaves the row
  // step to the library.
  qvop_matrix_t Matrix(int rows, int cols, int type) {
    qvop_matrix_t m = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create(&m, rows, cols, 0, type, nullptr, nullptr, 0), 0);
    return KeepMatrix(m);
  }
  // An empty step list is passed on as null, which gives a dense matrix. Explicit steps let a case
  // describe a view such as channel-first access to interleaved pixels.
  qvop_matrix_t MatrixNd(std::vector<int> sizes, std::vector<int> steps, int type) {
    qvop_matrix_t m = nullptr;
    EXPECT_EQ(
        QVOP_Matrix_Create2(&m, static_cast<int>(sizes.size()), sizes.data(),
                            steps.empty() ? nullptr : steps.data(), type, nullptr, nullptr, 0),
        0);
    return KeepMatrix(m);
  }
  // The null plane list makes the image create its own planes, and a count of 0 gives an image
  // with no planes at all, enough for tests that only need its dimensions.
  qvop_image_t Image(int width, int height, int cs, int count) {
    qvop_image_t image = nullptr;
    EXPECT_EQ(QVOP_Image_Create(&image, width, height, cs, QVOP_MATRIX_8U, nullptr, count, 0), 0);
    return Keep(image);
  }
  // The check of the refused call (of QVOP_Image_Create unless named).
  void ExpectOneCheck(const std::string& condition,
                      const std::string& function = "QVOP_Image_Create") {
    ExpectOneCheckIn(function, condition);
  }
};

// --- creation without planes ------------------------------------------------------

struct CreateCase {
  const char* label;
  int width, height, cs, type, num;
  const char* condition;
};

void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.label; }

const CreateCase kCreateCases[] = {
    {"Yuv420", 640, 480, 0, QVOP_MATRIX_8U, 3, nullptr},
    {"Yuv420OddWidth", 7, 480, 0, QVOP_MATRIX_8U, 3, "width % 2 == 0 && height % 2 == 0"},
    {"SemiPlanarOddHeight", 8, 5, 2, QVOP_MATRIX_8U, 2, "width % 2 == 0 && height % 2 == 0"},
    {"I422OddWidth", 7, 4, 113, QVOP_MATRIX_8U, 3, "width % 2 == 0"},
    {"YuyvOddWidth", 7, 4, 111, QVOP_MATRIX_8U, 1, "width % 2 == 0"},
    {"HalfHeightOdd", 8, 5, 114, QVOP_MATRIX_8U, 3, "height % 2 == 0"},
    {"QuarterWidth", 6, 4, 115, QVOP_MATRIX_8U, 3, "width % 4 == 0"},
    {"QuarterWidthHalfHeightChecksHeightFirst", 6, 5, 119, QVOP_MATRIX_8U, 3, "height % 2 == 0"},
    {"QuarterWidthHalfHeight", 6, 4, 119, QVOP_MATRIX_8U, 3, "width % 4 == 0"},
    {"ZeroWidth", 0, 4, 1, QVOP_MATRIX_8U, 1, "width > 0"},
    {"NegativeHeight", 4, -4, 1, QVOP_MATRIX_8U, 1, "height > 0"},
    {"ColourSpaceEight", 4, 4, 8, QVOP_MATRIX_8U, 1,
     "(color_space >= 0 && color_space < QVOP_IVS_COLORSPACE_NR) || (color_space > 100 && "
     "color_space < 200)"},
    {"ColourSpaceHundred", 4, 4, 100, QVOP_MATRIX_8U, 1,
     "(color_space >= 0 && color_space < QVOP_IVS_COLORSPACE_NR) || (color_space > 100 && "
     "color_space < 200)"},
    {"ColourSpaceNegative", 4, 4, -1, QVOP_MATRIX_8U, 1,
     "(color_space >= 0 && color_space < QVOP_IVS_COLORSPACE_NR) || (color_space > 100 && "
     "color_space < 200)"},
    {"ThreeChannelType", 4, 4, 4, QVOP_MATRIX_8UC3, 1, "QVOP_MATRIX_TYPE_CHANNEL(type) == 1"},
    {"InvalidBaseType", 4, 4, 4, 0xA, 1, "SyncMatrix::element_size(type) > 0"},
    {"FiveMatrices", 4, 4, 0, QVOP_MATRIX_8U, 5,
     "num_matrix >= 0 && num_matrix <= SyncImage::max_matrix"},
    // Planes the image would allocate are bounded like every matrix.
    {"PlanesTooLarge", 40000, 20000, 102, QVOP_MATRIX_8U, 1,
     "buffer_size <= QVOP_MATRIX_MAX_BYTES"},
};

class ImageCreate : public ImageApiTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(ImageCreate, ChecksInOrder) {
  const CreateCase& c = GetParam();
  // A non-null start value, so that finding null after a refusal proves the call cleared it.
  qvop_image_t image = reinterpret_cast<qvop_image_t>(0x1);
  int ret = QVOP_Image_Create(&image, c.width, c.height, c.cs, c.type, nullptr, c.num, 0);
  if (c.condition == nullptr) {
    ASSERT_EQ(ret, 0);
    Keep(image);
    EXPECT_TRUE(TakeLines().empty());
  } else {
    EXPECT_EQ(ret, -2);
    EXPECT_EQ(image, nullptr);
    ExpectOneCheck(c.condition);
  }
}

INSTANTIATE_TEST_SUITE_P(Arguments, ImageCreate, ::testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ImageApiTest, OwnPlanesFollowTheLayout) {
  // With two planes, the second holds interleaved chroma pairs in 480 / 2 = 240 rows.
  qvop_image_t nv12 = Image(640, 480, QVOP_IVS_COLORSPACE_YUV420SP, 2);
  EXPECT_EQ(QVOP_Image_MatrixNumber(nv12), 2);
  EXPECT_EQ(QVOP_Matrix_Type(QVOP_Image_GetMatrix(nv12, 1)), QVOP_MATRIX_8UC2);
  EXPECT_EQ(QVOP_Matrix_Rows(QVOP_Image_GetMatrix(nv12, 1)), 240);
  // With a single plane, luma and chroma are stacked in one matrix of 480 * 3 / 2 = 720 rows.
  qvop_image_t i420 = Image(640, 480, QVOP_IVS_COLORSPACE_YUV420, 1);
  EXPECT_EQ(QVOP_Image_MatrixNumber(i420), 1);
  EXPECT_EQ(QVOP_Matrix_Rows(QVOP_Image_GetMatrix(i420, 0)), 720);
  // Code 150 has no plane layout but is within the accepted range, so an image without planes can
  // still be made.
  qvop_image_t none = Image(64, 64, 150, 0);
  EXPECT_EQ(QVOP_Image_MatrixNumber(none), 0);
  EXPECT_EQ(QVOP_Image_GetMatrix(none, 0), nullptr);
}

// --- creation over caller planes ----------------------------------------------------

TEST_F(ImageApiTest, SemiPlanarFromTwoPlanes) {
  // The chroma matrix has half the rows and half the columns, with two channels per element.
  qvop_matrix_t planes[] = {Matrix(480, 640, QVOP_MATRIX_8UC1), Matrix(240, 320, QVOP_MATRIX_8UC2)};
  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&image, 640, 480, QVOP_IVS_COLORSPACE_YUV420SP, QVOP_MATRIX_8U,
                              planes, 2, 0),
            0);
  Keep(image);
  // The object stores the picture code 12, while the public query converts it back to the image
  // code 2. This is the same pair as in the map test at the end.
  EXPECT_EQ(static_cast<SyncImage*>(image)->color_space(), 12);
  EXPECT_EQ(QVOP_Image_ColorSpace(image), QVOP_IVS_COLORSPACE_YUV420SP);
  EXPECT_EQ(QVOP_Image_Width(image), 640);
  EXPECT_EQ(QVOP_Image_Height(image), 480);
  EXPECT_EQ(QVOP_Image_Type(image), QVOP_MATRIX_8U);
  // The image hands back the very matrix it was given, and an index of -1 or one equal to the
  // plane count gives null.
  EXPECT_EQ(QVOP_Image_GetMatrix(image, 1), planes[1]);
  EXPECT_EQ(QVOP_Image_GetMatrix(image, -1), nullptr);
  EXPECT_EQ(QVOP_Image_GetMatrix(image, 2), nullptr);
  EXPECT_TRUE(TakeLines().empty());
}

// One creation call over caller planes. The three lists run in parallel, one entry per plane, so
// they must have equal lengths.
struct PlaneCase {
  const char* label;
  int width, height, cs;
  // Passed as the last argument of the creation call: 1 gives the planes to the image, 0 leaves
  // them with the caller.
  int owned;
  // Each plane: sizes, steps (empty: dense), type.
  std::vector<std::vector<int>> sizes;
  std::vector<std::vector<int>> steps;
  std::vector<int> types;
  const char* condition;      // null: accepted
  int type = QVOP_MATRIX_8U;  // the image's element type
};

void PrintTo(const PlaneCase& c, std::ostream* os) { *os << c.label; }

// For an 8 by 4 RGBA image, steps {1, 32, 4} describe interleaved pixels seen channel first: the
// next channel is 1 byte away, the next row 8 * 4 = 32 and the next column 4. A dense matrix of
// the same sizes has steps {32, 8, 1} and is refused. A chroma pair for two-plane YUV420 is {2, 2,
// 4}: two planes of half height and half width. Codes without a layout, such as 150 and 116, are
// accepted only when the image owns the planes, and their shapes are then not compared with the
// image.
const PlaneCase kPlaneCases[] = {
    {"RgbaOverInterleavedPlane", 8, 4, 102, 0, {{4, 8}}, {{}}, {QVOP_MATRIX_8UC4}, nullptr},
    {"RgbaOverChannelFirstView", 8, 4, 102, 0, {{4, 4, 8}}, {{1, 32, 4}}, {k8U}, nullptr},
    {"RgbaOverDenseThreeD",
     8,
     4,
     102,
     0,
     {{4, 4, 8}},
     {{}},
     {k8U},
     "steps[0] == element_size && steps[2] == element_size * 4"},
    {"RgbaOverWrongSizes",
     8,
     4,
     101,
     0,
     {{3, 4, 8}},
     {{1, 24, 3}},
     {k8U},
     "sizes[0] == 4 && sizes[1] == height && sizes[2] == width"},
    {"RgbaOverFourD",
     8,
     4,
     102,
     0,
     {{1, 4, 4, 8}},
     {{}},
     {k8U},
     "((SyncMatrix *)matrix[0])->ndim() == 3"},
    {"RgbaTwoPlanes",
     8,
     4,
     103,
     0,
     {{4, 8}, {4, 8}},
     {{}, {}},
     {QVOP_MATRIX_8UC4, QVOP_MATRIX_8UC4},
     "num_matrix == 1"},
    {"RgbOneChannel",
     8,
     4,
     4,
     0,
     {{4, 8}},
     {{}},
     {k8U},
     "((SyncMatrix *)matrix[0])->type() == QVOP_MATRIX_MAKETYPE(type, 3)"},
    {"GrayWrongRows",
     8,
     4,
     1,
     0,
     {{5, 8}},
     {{}},
     {k8U},
     "((SyncMatrix *)matrix[0])->rows() == height"},
    {"Yuv420OneMatrix", 8, 4, 0, 0, {{6, 8}}, {{}}, {k8U}, nullptr},
    {"Yuv420OneMatrixWrongRows",
     8,
     4,
     0,
     0,
     {{4, 8}},
     {{}},
     {k8U},
     "((SyncMatrix *)matrix[0])->rows() == (height * 3 >> 1)"},
    // Height products in 32 bits would wrap to the rows of a tiny plane
    // (3 * 1431655766 is 2 modulo 2^32) or overflow.
    {"Yuv420HeightWrapsThirtyTwoBits",
     2,
     1431655766,
     0,
     0,
     {{1, 2}},
     {{}},
     {k8U},
     "((SyncMatrix *)matrix[0])->rows() == (height * 3 >> 1)"},
    {"SemiPlanarHeightWrapsThirtyTwoBits",
     2,
     1431655766,
     2,
     0,
     {{1, 2}},
     {{}},
     {k8U},
     "((SyncMatrix *)matrix[0])->rows() == (height * 3 >> 1)"},
    {"I422HeightDoubledPastThirtyTwoBits",
     2,
     2147483646,
     113,
     0,
     {{4, 2}},
     {{}},
     {k8U},
     "((SyncMatrix *)matrix[0])->rows() == height * 2"},
    {"Yuv420LumaChecksTypeBeforeRows",
     8,
     4,
     0,
     0,
     {{5, 8}, {2, 4}, {2, 4}},
     {{}, {}, {}},
     {QVOP_MATRIX_MAKETYPE(0, 2), k8U, k8U},
     "((SyncMatrix *)matrix[0])->type() == type"},
    {"Yuv420Three", 8, 4, 0, 0, {{4, 8}, {2, 4}, {2, 4}}, {{}, {}, {}}, {k8U, k8U, k8U}, nullptr},
    {"Yuv420ThreeWrongChromaCols",
     8,
     4,
     0,
     0,
     {{4, 8}, {2, 8}, {2, 4}},
     {{}, {}, {}},
     {k8U, k8U, k8U},
     "((SyncMatrix *)matrix[1])->cols() == width / 2"},
    {"Yuv420TwoWithChromaPair", 8, 4, 0, 0, {{4, 8}, {2, 2, 4}}, {{}, {}}, {k8U, k8U}, nullptr},
    {"Yuv420TwoWithFlatChroma",
     8,
     4,
     0,
     0,
     {{4, 8}, {2, 8}},
     {{}, {}},
     {k8U, k8U},
     "((SyncMatrix *)matrix[1])->size(1) == height / 2"},
    {"Yuv420Four",
     8,
     4,
     0,
     0,
     {{4, 8}, {2, 4}, {2, 4}, {2, 4}},
     {{}, {}, {}, {}},
     {k8U, k8U, k8U, k8U},
     "num_matrix == 1 || num_matrix == 2 || num_matrix == 3"},
    {"I422OneMatrix", 8, 4, 113, 0, {{8, 8}}, {{}}, {k8U}, nullptr},
    {"I422ChromaFullHeight",
     8,
     4,
     113,
     0,
     {{4, 8}, {2, 4}, {4, 4}},
     {{}, {}, {}},
     {k8U, k8U, k8U},
     "((SyncMatrix *)matrix[1])->rows() == height"},
    {"SemiPlanarWrongChromaType",
     8,
     4,
     3,
     0,
     {{4, 8}, {2, 4}},
     {{}, {}},
     {k8U, k8U},
     "((SyncMatrix *)matrix[1])->type() == QVOP_MATRIX_MAKETYPE(type, 2)"},
    {"SemiPlanarThree",
     8,
     4,
     2,
     0,
     {{4, 8}, {2, 4}, {2, 4}},
     {{}, {}, {}},
     {k8U, k8U, k8U},
     "num_matrix == 1 || num_matrix == 2"},
    {"PlanarRgbOneTwoD", 8, 4, 5, 0, {{12, 8}}, {{}}, {k8U}, nullptr},
    {"PlanarRgbOneThreeD", 8, 4, 7, 0, {{3, 4, 8}}, {{}}, {k8U}, nullptr},
    {"PlanarRgbOneFourD",
     8,
     4,
     112,
     0,
     {{1, 3, 4, 8}},
     {{}},
     {k8U},
     "((SyncMatrix *)matrix[0])->ndim() == 3"},
    {"PlanarRgbTwo",
     8,
     4,
     5,
     0,
     {{4, 8}, {4, 8}},
     {{}, {}},
     {k8U, k8U},
     "num_matrix == 1 || num_matrix == 3"},
    {"SixteenBit", 8, 4, 105, 0, {{4, 8}}, {{}}, {QVOP_MATRIX_16U}, nullptr, QVOP_MATRIX_16U},
    {"SixteenBitTwoChannelPlane",
     8,
     4,
     105,
     0,
     {{4, 8}},
     {{}},
     {QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_16U, 2)},
     "((SyncMatrix *)matrix[0])->type() == QVOP_MATRIX_16U",
     QVOP_MATRIX_16U},
    {"QuarterPlanes",
     8,
     4,
     115,
     0,
     {{4, 8}, {4, 2}, {4, 2}},
     {{}, {}, {}},
     {k8U, k8U, k8U},
     nullptr},
    {"QuarterPlanesOne", 8, 4, 119, 0, {{4, 8}}, {{}}, {k8U}, "num_matrix == 3"},
    {"Code188", 8, 4, 188, 0, {{4, 8}, {2, 8}, {4, 8}}, {{}, {}, {}}, {k8U, k8U, k8U}, nullptr},
    {"HalfHeightWrongRows",
     8,
     4,
     114,
     0,
     {{4, 8}, {2, 8}, {4, 8}},
     {{}, {}, {}},
     {k8U, k8U, k8U},
     "((SyncMatrix *)matrix[2])->rows() == height / 2"},
    {"BaseTypeMismatch",
     8,
     4,
     1,
     0,
     {{4, 8}},
     {{}},
     {QVOP_MATRIX_16U},
     "QVOP_MATRIX_TYPE_BASE(((SyncMatrix *)matrix[m])->type()) == type"},
    {"NoLayoutNotOwned", 8, 4, 150, 0, {{3, 3}}, {{}}, {k8U}, "owned == 1"},
    {"NoLayoutOwned", 8, 4, 150, 1, {{3, 3}, {5, 5}}, {{}, {}}, {k8U, k8U}, nullptr},
    {"GbrpNotOwned", 8, 4, 116, 0, {{4, 8}}, {{}}, {k8U}, "owned == 1"},
    // 190 and above: no base-type check, and no layout.
    {"Code190AnyBaseType", 8, 4, 190, 1, {{4, 8}}, {{}}, {QVOP_MATRIX_32F}, nullptr},
};

class ImagePlanes : public ImageApiTest, public ::testing::WithParamInterface<PlaneCase> {};

TEST_P(ImagePlanes, LayoutChecks) {
  const PlaneCase& c = GetParam();
  std::vector<qvop_matrix_t> planes;
  for (size_t i = 0; i < c.sizes.size(); ++i)
    planes.push_back(MatrixNd(c.sizes[i], c.steps[i], c.types[i]));
  // Leaves only what the image creation logs.
  TakeLines();
  qvop_image_t image = nullptr;
  int ret = QVOP_Image_Create(&image, c.width, c.height, c.cs, c.type, planes.data(),
                              static_cast<int>(planes.size()), c.owned);
  if (c.condition == nullptr) {
    ASSERT_EQ(ret, 0);
    EXPECT_TRUE(TakeLines().empty());
    EXPECT_EQ(QVOP_Image_MatrixNumber(image), static_cast<int>(planes.size()));
    // Must happen before the image is destroyed or the fixture cleans up, or the same matrix would
    // be destroyed twice. Planes that are not owned stay on the list.
    if (c.owned) {
      // The image destroys the planes it owns.
      for (qvop_matrix_t m : planes)
        matrices_.erase(std::find(matrices_.begin(), matrices_.end(), m));
    }
    // Destroyed here and not kept, so that its return code is checked as well.
    EXPECT_EQ(QVOP_Image_Destroy(image), 0);
  } else {
    EXPECT_EQ(ret, -2);
    EXPECT_EQ(image, nullptr);
    ExpectOneCheck(c.condition);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ImagePlanes, ::testing::ValuesIn(kPlaneCases),
                         [](const auto& info) { return std::string(info.param.label); });

// One-plane layouts whose plane rows are a product of the height.
struct TallLayout {
  int cs;
  int times;
  int shift;          // rows = height * times >> shift
  int chroma_planes;  // planes the picture record derives from the one plane
  // The 64-bit parameter keeps the product exact for any int height. For 480 with 3 and 1 the
  // result is 1440 >> 1 = 720.
  int64_t Rows(int64_t height) const { return height * times >> shift; }
  // What the same expression gives in 32-bit arithmetic.
  int64_t Rows32(int64_t height) const {
    // Multiplying as unsigned makes the wrap well defined, where a signed overflow would not be.
    // For 1431655766 * 3 = 4294967298 the low 32 bits are 2, and 2 >> 1 gives one row. A product
    // with the top bit set turns negative here.
    const auto product = static_cast<int32_t>(static_cast<uint32_t>(height) * times);
    return product >> shift;
  }
};

// The index drawn in the test below runs from 0 to 4, so a new entry needs a wider draw to be
// used.
const TallLayout kTallLayouts[] = {
    {QVOP_IVS_COLORSPACE_YUV420, 3, 1, 2},      {QVOP_IVS_COLORSPACE_YUV420SP, 3, 1, 1},
    {QVOP_IVS_COLORSPACE_YUV420SP_VU, 3, 1, 1}, {113, 2, 0, 2},
    {QVOP_IVS_COLORSPACE_RGBP, 3, 0, 2},
};

// Random heights up to the int range over small planes: rows that a 32-bit
// product of the height would give (3h wraps to small values for h from
// 1431655766 on), honest small pictures and arbitrary huge heights. An
// image is accepted exactly when its plane holds the layout, and then the
// chroma planes of its picture record lie inside that plane.
TEST_F(ImageApiTest, HugeHeightsNeverLetThePictureReachPastThePlane) {
  const uint32_t seed = 20261213u;  // fixed: a failure repeats on every run
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Both bounds are included. The way a distribution maps generator output is left to the standard
  // library, so the same seed can give other values on another platform.
  auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  int accepted = 0;
  // The remainder of the round picks the kind of height, giving 200 rounds to each of the three.
  for (int round = 0; round < 600; ++round) {
    const TallLayout& layout = kTallLayouts[pick(0, 4)];
    // Width and all heights below are even, so the parity checks cannot refuse a case before its
    // rows are compared.
    const int width = static_cast<int>(2 * pick(1, 8));
    int64_t height = 0;
    int64_t rows = 0;
    switch (round % 3) {
      case 0:  // rows as 32-bit arithmetic would compute them
        // Heights run from 1431655766 to 1431656366. With a factor of 3 the wrapped product is 2
        // to 1802, so a small plane would match in 32 bits although the true row count is in the
        // billions.
        height = 1431655766 + 2 * pick(0, 300);
        rows = layout.Rows32(height);
        break;
      case 1:  // an honest small picture
        // The only kind whose plane really has the rows that the layout asks for, with heights
        // from 2 to 80.
        height = 2 * pick(1, 40);
        rows = layout.Rows(height);
        break;
      default:  // any huge height over a small plane
        // Doubling keeps the height even, and the top value 2 * 1073741823 = 2147483646 still fits
        // an int. The planes have at most 4096 rows, far too few for such heights.
        height = 2 * pick(1 << 29, 1073741823);
        rows = pick(1, 4096);
        break;
    }
    // Doubling a height from the first kind wraps to a negative number, about -1.4 billion, so
    // code 113 is skipped there. No matrix can be made with such a row count.
    if (rows <= 0 || rows > 65536) continue;
    qvop_matrix_t plane = nullptr;
    ASSERT_EQ(
        QVOP_Matrix_Create(&plane, static_cast<int>(rows), width, 0, k8U, nullptr, nullptr, 0), 0);
    qvop_image_t image = nullptr;
    const int ret =
        QVOP_Image_Create(&image, width, static_cast<int>(height), layout.cs, k8U, &plane, 1, 0);
    // Refusals are expected and their text is not compared here, so the log is just emptied each
    // round.
    TakeLines();
    SCOPED_TRACE("cs " + std::to_string(layout.cs) + " height " + std::to_string(height) +
                 " rows " + std::to_string(rows));
    // Checks both directions at once: a plane with the exact 64-bit row count must be accepted,
    // and one with a different count must be refused.
    EXPECT_EQ(ret == 0, rows == layout.Rows(height));
    if (ret == 0) {
      ++accepted;
      qvivs_pic_img_t picture;
      ASSERT_EQ(QVOP_Image_Construct_QvivsPicImg_Local(image, &picture, QVOP_PICIMG_FLAG_VIR, 0),
                0);
      // Addresses are compared as integers, because ordering pointers that may lie outside one
      // array has no guaranteed result.
      const auto base = reinterpret_cast<uintptr_t>(QVOP_Matrix_Ptr(plane, 0, 0));
      // Elements are one byte, so rows times width gives the size of the plane's pixels. The sum
      // is done in pointer width, not in int.
      const uintptr_t end = base + static_cast<uintptr_t>(rows) * width;
      void* chroma[] = {picture.buffer_addr1.addr2, picture.buffer_addr1.addr3};
      // A semi-planar picture has one derived chroma plane, so its third address is not looked at.
      // The check covers where each plane starts, not its full extent.
      for (int i = 0; i < layout.chroma_planes; ++i) {
        const auto at = reinterpret_cast<uintptr_t>(chroma[i]);
        EXPECT_TRUE(at >= base && at < end) << "chroma plane " << i << " outside the plane";
      }
      // The image does not own the plane, so the plane is destroyed separately and after the image
      // that uses it.
      EXPECT_EQ(QVOP_Image_Destroy(image), 0);
    }
    EXPECT_EQ(QVOP_Matrix_Destroy(plane), 0);
  }
  // Without this the test could pass with every image refused and no picture address ever
  // compared.
  EXPECT_GT(accepted, 0);
}

TEST_F(ImageApiTest, PlaneChecksNullAndInvalidMatrices) {
  // The first plane is valid, so the failure must come from the second one.
  qvop_matrix_t planes[] = {Matrix(4, 8, k8U), nullptr};
  qvop_image_t image = nullptr;
  EXPECT_EQ(QVOP_Image_Create(&image, 8, 4, 2, k8U, planes, 2, 0), -2);
  ExpectOneCheck("matrix[m] != NULL");
  // Real memory with only the first word set and the rest zero, which is not enough to count as a
  // matrix.
  uint32_t fake[32] = {0x579c18ae};
  planes[1] = fake;
  EXPECT_EQ(QVOP_Image_Create(&image, 8, 4, 2, k8U, planes, 2, 0), -2);
  ExpectOneCheck("QVOP_Matrix_Is_Valid(matrix[m]) != 0");
  // The second plane is still the fake one, so this also shows that the output pointer is checked
  // before the planes.
  EXPECT_EQ(QVOP_Image_Create(nullptr, 8, 4, 2, k8U, planes, 2, 0), -2);
  ExpectOneCheck("image != NULL");
}

TEST_F(ImageApiTest, UnlaidCodeAnswersTheInvalidColourSpace) {
  qvop_matrix_t planes[] = {Matrix(2, 2, k8U)};
  qvop_image_t image = nullptr;
  // Code 150 has no layout, so a 2 by 2 plane is accepted for an 8 by 4 image, but only with
  // ownership passed in the last argument.
  ASSERT_EQ(QVOP_Image_Create(&image, 8, 4, 150, k8U, planes, 1, 1), 0);
  // The image now owns the only matrix, so the fixture must forget it. Doing this after the
  // assertion leaves the matrix with the fixture if creation fails.
  matrices_.clear();
  Keep(image);
  TakeLines();
  // The stored code has no image equivalent, so the query returns the end-of-range value and the
  // conversion function, not the query, logs the message.
  EXPECT_EQ(QVOP_Image_ColorSpace(image), QVOP_IVS_COLORSPACE_NR);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "QVOP_Image_Colorspace_qvivs2qvop");
  EXPECT_EQ(lines[0].message, "invalid color space 150.\n");
}

// --- handles and queries --------------------------------------------------------------

TEST_F(ImageApiTest, AddMemHandleStopsAtThePlaneWithAnotherHandle) {
  qvivs_sdk_utils_mem_hdl a = MakeHandle("image_a", QVIVS_SDK_MEMORY_TYPE_HW_HOST);
  qvivs_sdk_utils_mem_hdl b = MakeHandle("image_b", QVIVS_SDK_MEMORY_TYPE_HW_HOST);
  {
    qvop_image_t image = nullptr;
    ASSERT_EQ(QVOP_Image_Create(&image, 8, 4, 0, k8U, nullptr, 3, 0), 0);
    // The handle is set on all three planes. Giving the same one again is accepted, while a
    // different one is refused.
    EXPECT_EQ(QVOP_Image_AddMemHandle(image, a), 0);
    EXPECT_EQ(QVOP_Image_AddMemHandle(image, a), 0);
    EXPECT_EQ(QVOP_Image_AddMemHandle(image, b), -1);
    EXPECT_EQ(QVOP_Image_Destroy(image), 0);
  }
  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&image, 8, 4, 0, k8U, nullptr, 3, 0), 0);
  // Reaches the buffer behind a plane, so that the handle of each plane can be set and read
  // directly.
  auto buffer = [&](int i) {
    return static_cast<SyncBuffer*>(QVOP_Matrix_GetSyncBuffer(QVOP_Image_GetMatrix(image, i)));
  };
  // Giving only the middle plane another handle makes the call fail halfway: plane 0 is already
  // changed and is not restored, and plane 2 is never reached.
  buffer(1)->set_mem_handle(b);
  EXPECT_EQ(QVOP_Image_AddMemHandle(image, a), -1);
  EXPECT_EQ(buffer(0)->mem_handle(), a);  // earlier planes keep the new handle
  EXPECT_EQ(buffer(1)->mem_handle(), b);
  EXPECT_EQ(buffer(2)->mem_handle(), nullptr);
  EXPECT_TRUE(TakeLines().empty());
  // A null handle is a failed argument check for an image, whereas a buffer without a handle
  // accepts null.
  EXPECT_EQ(QVOP_Image_AddMemHandle(image, nullptr), -2);
  ExpectOneCheck("mem_handle != NULL", "QVOP_Image_AddMemHandle");
  // The image goes first, since its planes still refer to both handles.
  EXPECT_EQ(QVOP_Image_Destroy(image), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(a), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(b), 0);
}

TEST_F(ImageApiTest, QueriesOnInvalidHandles) {
  // Only the first word is set, and the array still has to be rejected as an image.
  uint32_t not_an_image[32] = {0x579c9a1c};
  // Calls that return a number report a bad handle with -2 and a logged check, null being tested
  // before validity.
  EXPECT_EQ(QVOP_Image_Width(nullptr), -2);
  ExpectOneCheck("image != NULL", "QVOP_Image_Width");
  EXPECT_EQ(QVOP_Image_ColorSpace(not_an_image), -2);
  ExpectOneCheck("QVOP_Image_Is_Valid(image) != 0", "QVOP_Image_ColorSpace");
  EXPECT_EQ(QVOP_Image_Destroy(not_an_image), -2);
  ExpectOneCheck("QVOP_Image_Is_Valid(image) != 0", "QVOP_Image_Destroy");
  // These three answer with zero or null and leave the log empty, so they can be used to probe a
  // handle.
  EXPECT_EQ(QVOP_Image_Is_Valid(not_an_image), 0);
  EXPECT_EQ(QVOP_Image_HasValidROI(not_an_image), 0);
  EXPECT_EQ(QVOP_Image_GetMatrix(not_an_image, 0), nullptr);
  EXPECT_TRUE(TakeLines().empty());
}

// --- region of interest ------------------------------------------------------------------

struct RoiCase {
  const char* label;
  int cs;
  // Both corners are inside the region, so {0, 0} to {639, 479} covers a whole 640 by 480 image.
  qvivs_rect_t rect;
  int ret;
  qvivs_rect_t stored;  // on success
  // Null when the region is accepted; otherwise the full log text, including its trailing spaces
  // and newline.
  const char* message;  // on refusal
};

void PrintTo(const RoiCase& c, std::ostream* os) { *os << c.label; }

// The upper left corner is rounded down to the chroma grid and the size is rounded down
// separately. For YUV420, 3 to 8 has size 6, so it starts at 2 and ends at 2 + 6 - 1 = 7. For
// quarter width, 5 to 12 has size 8 and becomes 4 to 11, while 5 to 7 has size 3, rounds to 0 and
// is refused. In the 16-bit row, 65545 would be cut to 9 and look valid, so the full value must be
// compared with the image.
const RoiCase kRoiCases[] = {
    {"Yuv420Aligned", 0, {{3, 3}, {8, 8}}, 0, {{2, 2}, {7, 7}}, nullptr},
    {"Yuv420AlreadyAligned", 0, {{0, 0}, {639, 479}}, 0, {{0, 0}, {639, 479}}, nullptr},
    {"Yuv420OnePixel", 0, {{5, 5}, {5, 5}}, -1, {}, "rect_h:0, rect_w:0, must be >1 \n"},
    {"Yuv420OneRow", 2, {{4, 5}, {9, 5}}, -1, {}, "rect_h:0, rect_w:6, must be >1 \n"},
    {"OutsideRight",
     0,
     {{0, 0}, {640, 10}},
     -1,
     {},
     "rect is not in image, image width[640], height[480], rect[0 0 640 10]\n"},
    {"Inverted",
     4,
     {{10, 0}, {9, 10}},
     -1,
     {},
     "rect is not in image, image width[640], height[480], rect[10 0 9 10]\n"},
    {"NegativeCorner",
     4,
     {{-1, 0}, {9, 10}},
     -1,
     {},
     "rect is not in image, image width[640], height[480], rect[-1 0 9 10]\n"},
    // Corners beyond 16 bits would wrap into a rectangle inside the image.
    {"CornerWrapsIn16Bits",
     4,
     {{0, 0}, {65536 + 9, 10}},
     -1,
     {},
     "rect is not in image, image width[640], height[480], rect[0 0 65545 10]\n"},
    {"RgbUnchanged", 4, {{3, 3}, {8, 8}}, 0, {{3, 3}, {8, 8}}, nullptr},
    {"I422XOnly", 113, {{3, 3}, {8, 8}}, 0, {{2, 3}, {7, 8}}, nullptr},
    {"I422Narrow", 113, {{3, 3}, {3, 8}}, -1, {}, "rect_w:0, must be > 1 \n"},
    {"HalfHeightYOnly", 114, {{3, 3}, {8, 8}}, 0, {{3, 2}, {8, 7}}, nullptr},
    {"HalfHeightFlat", 114, {{3, 3}, {8, 3}}, -1, {}, "rect_h:0, must be > 1 \n"},
    {"QuarterX", 115, {{5, 3}, {12, 8}}, 0, {{4, 3}, {11, 8}}, nullptr},
    {"QuarterXNarrow", 115, {{5, 3}, {7, 8}}, -1, {}, "rect_w:0, must be > 3 \n"},
    {"QuarterXHalfY", 119, {{5, 3}, {12, 8}}, 0, {{4, 2}, {11, 7}}, nullptr},
    {"QuarterXHalfYFlat", 119, {{5, 3}, {12, 3}}, -1, {}, "rect_h:0, must be > 1 \n"},
};

class ImageRoi : public ImageApiTest, public ::testing::WithParamInterface<RoiCase> {};

TEST_P(ImageRoi, AlignsOrRefuses) {
  const RoiCase& c = GetParam();
  // A region depends on the image size and colour code only, so no planes are needed.
  qvop_image_t image = Image(640, 480, c.cs, 0);
  // A new image starts with the whole picture as its region, and a refused call must leave it that
  // way.
  const qvivs_rect_t before = {{0, 0}, {639, 479}};
  EXPECT_EQ(QVOP_Image_SetROI(image, &c.rect), c.ret);
  qvivs_rect_t got{};
  ASSERT_EQ(QVOP_Image_GetROI(image, &got), 0);
  const qvivs_rect_t& expected = c.ret == 0 ? c.stored : before;
  EXPECT_EQ(got.ul.x, expected.ul.x);
  EXPECT_EQ(got.ul.y, expected.ul.y);
  EXPECT_EQ(got.lr.x, expected.lr.x);
  EXPECT_EQ(got.lr.y, expected.lr.y);
  auto lines = TakeLines();
  if (c.message == nullptr) {
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(QVOP_Image_HasValidROI(image), 1);
  } else {
    ASSERT_EQ(lines.size(), 1u);
    // The log names the inner function that does the rounding, not the public call.
    EXPECT_EQ(lines[0].function, "set_roi");
    EXPECT_EQ(lines[0].message, c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, ImageRoi, ::testing::ValuesIn(kRoiCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ImageApiTest, NullRectangleResetsTheRegion) {
  qvop_image_t image = Image(640, 480, 0, 3);
  // A region that is already aligned and differs from the default, so the reset below has
  // something to undo.
  qvivs_rect_t rect = {{10, 20}, {101, 51}};
  ASSERT_EQ(QVOP_Image_SetROI(image, &rect), 0);
  // Null means the whole image here, while the getter below refuses a null output pointer.
  ASSERT_EQ(QVOP_Image_SetROI(image, nullptr), 0);
  qvivs_rect_t got{};
  ASSERT_EQ(QVOP_Image_GetROI(image, &got), 0);
  EXPECT_EQ(got.ul.x, 0);
  EXPECT_EQ(got.ul.y, 0);
  EXPECT_EQ(got.lr.x, 639);
  EXPECT_EQ(got.lr.y, 479);
  EXPECT_EQ(QVOP_Image_GetROI(image, nullptr), -2);
  ExpectOneCheck("rect != NULL", "QVOP_Image_GetROI");
}

// --- colour-code maps -----------------------------------------------------------------------

struct MapCase {
  int image_cs;
  int picture;
  int back;  // the image colour space the picture code maps back to
};

TEST_F(ContainerTest, ColourCodeMapsBothWays) {
  // Codes such as 106 or 188 have no separate picture code: they map to themselves, and mapping
  // them back gives 8. Code 180 is different, because 105 maps to it, so going back from 180 gives
  // 105 and not 180.
  const MapCase cases[] = {
      {0, 0, 0},       {1, 3, 1},      {2, 12, 2},      {3, 15, 3},     {4, 8, 4},
      {5, 16, 5},      {6, 17, 6},     {7, 18, 7},      {101, 14, 101}, {102, 21, 102},
      {103, 22, 103},  {104, 23, 104}, {105, 180, 105}, {111, 20, 111}, {112, 7, 112},
      {113, 1, 113},   {114, 39, 114}, {115, 28, 115},  {116, 74, 116}, {117, 113, 117},
      {119, 27, 119},  {106, 106, 8},  {110, 110, 8},   {118, 118, 8},  {120, 120, 8},
      {180, 180, 105}, {188, 188, 8},  {199, 199, 8},
  };
  for (const MapCase& c : cases) {
    EXPECT_EQ(QVOP_Image_Colorspace_qvop2qvivs(c.image_cs), c.picture) << c.image_cs;
    EXPECT_EQ(QVOP_Image_Colorspace_qvivs2qvop(c.picture), c.back) << c.picture;
  }
  // A second picture code for the same image code, so the backward map joins several codes and the
  // round trip is not one to one.
  EXPECT_EQ(QVOP_Image_Colorspace_qvivs2qvop(13), 105);
  // Every back map that is not the identity logged once.
  size_t unknown_back = 0;
  // Counts the rows that come back as 8, six in this table. The 180 row also fails to return to
  // its start but has a valid answer, so it adds no line.
  for (const MapCase& c : cases) unknown_back += c.back == 8 ? 1 : 0;
  auto lines = TakeLines();
  // An exact match also shows that none of the forward conversions logged anything.
  ASSERT_EQ(lines.size(), unknown_back);
  EXPECT_EQ(lines[0].message, "invalid color space 106.\n");
  EXPECT_EQ(lines[0].function, "QVOP_Image_Colorspace_qvivs2qvop");

  // The values just outside the two accepted ranges, all answered with 190.
  const int invalid_image[] = {8, 100, 200, -1};
  for (int cs : invalid_image) EXPECT_EQ(QVOP_Image_Colorspace_qvop2qvivs(cs), 190) << cs;
  // Picture codes with no image equivalent. 190 is among them, so the forward map's own answer for
  // an invalid code is not accepted on the way back.
  const int invalid_picture[] = {2, 4, 19, 24, 190, -5};
  for (int code : invalid_picture) EXPECT_EQ(QVOP_Image_Colorspace_qvivs2qvop(code), 8) << code;
  lines = TakeLines();
  // Four forward and six backward failures, logged in call order, so index 0 is the first forward
  // code and index 9 the last backward one.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0].function, "QVOP_Image_Colorspace_qvop2qvivs");
  EXPECT_EQ(lines[0].message, "invalid color space 8.\n");
  EXPECT_EQ(lines[9].message, "invalid color space -5.\n");
}

}  // namespace
