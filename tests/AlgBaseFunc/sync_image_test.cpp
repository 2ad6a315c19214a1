// Synchronised images: the plane layout of every picture code and the
// region-of-interest validity rules.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "algutils/SyncImage.h"
#include "container_fixture.h"
#include "qvop_matrix.h"

namespace {

using container_test::ContainerTest;
using container_test::k8U;

// Sizes run outermost first, as the matrix stores them, so {480, 640} is 480 rows of 640 elements;
// the number of entries is also the expected ndim().
struct Plane {
  std::vector<int> sizes;
  int type;
};

// The constructor takes width before height, while the expected planes list height first. The
// requested count need not equal planes.size(): "Bgr24" asks for 3 matrices and gets 1, and an
// empty list means the image ends up with none.
struct ImageLayoutCase {
  const char* label;
  int code;
  int width, height, type, count;
  std::vector<Plane> planes;
};

// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct; failures then show the label instead of raw bytes.
void PrintTo(const ImageLayoutCase& c, std::ostream* os) { *os << c.label; }

const int k16S = QVOP_MATRIX_16S;

// A one-matrix planar layout stacks the chroma under the luma at full row width. For code 0 at
// 640x480 that gives 480 + 480 / 2 = 720 rows. Code 1 at 64x32 has two 32x32 chroma planes, which
// fill 32 more rows of 64, hence 64. Halving rounds down: 641x481 has 320x240 chroma.
const ImageLayoutCase kImageLayoutCases[] = {
    {"I420ThreePlanes",
     0,
     640,
     480,
     k8U,
     3,
     {{{480, 640}, k8U}, {{240, 320}, k8U}, {{240, 320}, k8U}}},
    {"I420OneMatrix", 0, 640, 480, k8U, 1, {{{720, 640}, k8U}}},
    {"I420AnyOtherCountIsPlanar",
     19,
     64,
     32,
     k8U,
     0,
     {{{32, 64}, k8U}, {{16, 32}, k8U}, {{16, 32}, k8U}}},
    {"I420OddSizesTruncate",
     0,
     641,
     481,
     k8U,
     3,
     {{{481, 641}, k8U}, {{240, 320}, k8U}, {{240, 320}, k8U}}},
    {"I422", 1, 64, 32, k8U, 3, {{{32, 64}, k8U}, {{32, 32}, k8U}, {{32, 32}, k8U}}},
    {"I422OneMatrix", 1, 64, 32, k8U, 1, {{{64, 64}, k8U}}},
    {"PackedTwoChannel", 20, 64, 32, k16S, 1, {{{32, 64}, QVOP_MATRIX_MAKETYPE(3, 2)}}},
    {"Code2", 2, 8, 4, k8U, 1, {{{4, 8}, QVOP_MATRIX_8UC2}}},
    {"Gray", 3, 8, 4, k8U, 1, {{{4, 8}, k8U}}},
    {"Code9", 9, 8, 4, k16S, 1, {{{4, 8}, k16S}}},
    {"TwoFullPlanes", 6, 8, 4, k8U, 2, {{{4, 8}, k8U}, {{4, 8}, k8U}}},
    {"I444OneMatrixIsThreeD", 7, 640, 480, k8U, 1, {{{3, 480, 640}, k8U}}},
    {"RgbPlanar", 16, 8, 4, k8U, 3, {{{4, 8}, k8U}, {{4, 8}, k8U}, {{4, 8}, k8U}}},
    {"BgrPlanarOneMatrix", 18, 8, 4, k8U, 1, {{{3, 4, 8}, k8U}}},
    {"Rgb24", 8, 8, 4, k8U, 1, {{{4, 8}, QVOP_MATRIX_8UC3}}},
    {"Bgr24", 17, 8, 4, k8U, 3, {{{4, 8}, QVOP_MATRIX_8UC3}}},
    {"Nv12WithChromaPairs",
     12,
     640,
     480,
     k8U,
     2,
     {{{480, 640}, k8U}, {{240, 320}, QVOP_MATRIX_8UC2}}},
    {"Nv21OneMatrix", 15, 640, 480, k8U, 1, {{{720, 640}, k8U}}},
    {"SixteenBitWhateverRequested", 13, 8, 4, k8U, 1, {{{4, 8}, QVOP_MATRIX_16U}}},
    {"SixteenBit180", 180, 8, 4, k8U, 1, {{{4, 8}, QVOP_MATRIX_16U}}},
    {"Argb", 14, 8, 4, k8U, 1, {{{4, 8}, QVOP_MATRIX_8UC4}}},
    {"Bgra", 23, 8, 4, k8U, 1, {{{4, 8}, QVOP_MATRIX_8UC4}}},
    {"QuarterWidthHalfHeight", 27, 16, 8, k8U, 3, {{{8, 16}, k8U}, {{4, 4}, k8U}, {{4, 4}, k8U}}},
    {"QuarterWidth", 28, 16, 8, k8U, 3, {{{8, 16}, k8U}, {{8, 4}, k8U}, {{8, 4}, k8U}}},
    {"HalfHeight", 39, 16, 8, k8U, 3, {{{8, 16}, k8U}, {{4, 16}, k8U}, {{4, 16}, k8U}}},
    {"Code188", 188, 16, 8, k8U, 3, {{{8, 16}, k8U}, {{4, 16}, k8U}, {{8, 16}, k8U}}},
    {"UnknownCodeHasNoPlanes", 74, 16, 8, k8U, 3, {}},
    {"NegativeCodeHasNoPlanes", -1, 16, 8, k8U, 1, {}},
};

class ImageLayout : public ContainerTest, public ::testing::WithParamInterface<ImageLayoutCase> {};

TEST_P(ImageLayout, AllocatedPlanes) {
  const ImageLayoutCase& c = GetParam();
  SyncImage image(c.width, c.height, c.code, c.type, nullptr, c.count, 0);
  EXPECT_EQ(image.owned(), 1);
  // The image reports the type it was asked for even where the planes differ: code 13 requested as
  // k8U still says k8U, though its plane is 16U.
  EXPECT_EQ(image.type(), c.type);
  // This must stop the test on a mismatch, because the loop below indexes c.planes by matrix
  // number and would run past the vector.
  ASSERT_EQ(image.num_matrix(), static_cast<int>(c.planes.size()));
  // Going up to max_matrix rather than num_matrix() also proves that the unused slots read as
  // null.
  for (int i = 0; i < SyncImage::max_matrix; ++i) {
    if (i >= image.num_matrix()) {
      EXPECT_EQ(image.sync_matrix(i), nullptr);
      continue;
    }
    const SyncMatrix* m = image.sync_matrix(i);
    const Plane& p = c.planes[static_cast<size_t>(i)];
    ASSERT_EQ(m->ndim(), static_cast<int>(p.sizes.size())) << i;
    for (size_t d = 0; d < p.sizes.size(); ++d)
      EXPECT_EQ(m->size(static_cast<int>(d)), p.sizes[d]) << i;
    EXPECT_EQ(m->type(), p.type) << i;
    // Dense planes over lazily allocated device memory.
    EXPECT_EQ(m->stepi(m->ndim() - 1), m->elem_size());
    EXPECT_EQ(m->sync_buffer()->ptr(), nullptr);
    EXPECT_EQ(m->sync_buffer()->flags(), 0u);
  }
  // The lower right corner is inclusive, so a 640 wide image ends at 639. The default region
  // covers the full image even for codes that yield no planes.
  const SyncImage::Roi& roi = image.roi();
  EXPECT_EQ(roi.ul_x, 0);
  EXPECT_EQ(roi.ul_y, 0);
  EXPECT_EQ(roi.lr_x, c.width - 1);
  EXPECT_EQ(roi.lr_y, c.height - 1);
}

// Labels become part of the test names, so each has to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Codes, ImageLayout, ::testing::ValuesIn(kImageLayoutCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ContainerTest, CallerPlanesAreTakenOverAndKept) {
  auto* y = new SyncMatrix(4, 8, 0, QVOP_MATRIX_8U, nullptr, nullptr, 0);
  auto* uv = new SyncMatrix(2, 4, 0, QVOP_MATRIX_8UC2, nullptr, nullptr, 0);
  SyncMatrix* planes[] = {y, uv};
  {
    // The inner scope destroys the image before the planes are looked at again, which is what
    // shows that its destructor leaves them alone.
    SyncImage image(8, 4, 12, QVOP_MATRIX_8U, planes, 2, 0);
    EXPECT_EQ(image.num_matrix(), 2);
    EXPECT_EQ(image.sync_matrix(0), y);
    EXPECT_EQ(image.sync_matrix(1), uv);
    EXPECT_EQ(image.sync_matrix(2), nullptr);
  }
  // Not owned: still alive.
  EXPECT_TRUE(y->valid());
  EXPECT_TRUE(uv->valid());
  // Ownership stayed with the test, so it frees both planes itself.
  delete y;
  delete uv;
}

// Both corners are inclusive, and valid is the exact value expected from roi_valid(), 1 or 0.
struct SyncRoiCase {
  int code;
  int ul_x, ul_y, lr_x, lr_y;
  int valid;
};

// Subsampled codes need the start and the inclusive end + 1 to fall on chroma boundaries. For code
// 27 that means steps of 4 across and 2 down: x 4..7 passes since 4 and 8 divide by 4, while x
// 4..8 fails because 9 does not. Code 39 restricts only y, code 28 only x, and code 8 neither.
// Whatever the code, corners outside the image or in reversed order are refused.
TEST_F(ContainerTest, RegionValidityPerCode) {
  const SyncRoiCase cases[] = {
      {0, 0, 0, 639, 479, 1}, {0, 1, 0, 639, 479, 0}, {0, 0, 1, 639, 479, 0},
      {0, 0, 0, 638, 479, 0}, {12, 2, 2, 5, 5, 1},    {19, 2, 2, 5, 4, 0},
      {8, 0, 0, 639, 479, 1}, {8, 1, 0, 639, 479, 1}, {8, 1, 1, 2, 2, 1},
      {1, 2, 1, 5, 2, 1},     {20, 1, 0, 5, 5, 0},    {2, 2, 0, 4, 5, 0},
      {27, 4, 2, 7, 5, 1},    {27, 4, 1, 7, 5, 0},    {27, 4, 2, 8, 5, 0},
      {28, 0, 0, 3, 5, 1},    {28, 0, 0, 4, 5, 0},    {28, 2, 0, 3, 5, 0},
      {39, 3, 2, 4, 5, 1},    {188, 0, 1, 4, 5, 0},   {-5, 1, 1, 2, 2, 1},
      {0, -2, 0, 5, 5, 0},    {8, 0, 0, 640, 5, 0},   {8, 0, 0, 5, 480, 0},
      {8, 5, 0, 4, 5, 0},     {8, 0, 5, 5, 4, 0},
  };
  for (const SyncRoiCase& c : cases) {
    SyncImage image(640, 480, c.code, QVOP_MATRIX_8U, nullptr, 1, 0);
    // Braces forbid implicit narrowing from int, hence the casts; the table's values, -2 to 640,
    // fit in 16 bits.
    SyncImage::Roi roi{static_cast<int16_t>(c.ul_x), static_cast<int16_t>(c.ul_y),
                       static_cast<int16_t>(c.lr_x), static_cast<int16_t>(c.lr_y)};
    EXPECT_EQ(image.roi_valid(roi), c.valid) << "code " << c.code << " (" << c.ul_x << "," << c.ul_y
                                             << "," << c.lr_x << "," << c.lr_y << ")";
  }
}

}  // namespace
