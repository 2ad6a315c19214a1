// Picture records to images and back, and pictures held in 4-D and 5-D
// tensors described as picture records.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "algutils/SyncImage.h"
#include "container_fixture.h"
#include "qvivs_pic_img.h"
#include "qvop_image.h"

namespace {

using container_test::ImageContainerTest;

// The pointer goes straight into the vector's storage, so the vector must outlive the record or
// image that holds it and must not grow meanwhile.
char* At(std::vector<char>& v, size_t offset) { return v.data() + offset; }

// A picture record over one host buffer with the planes at the given offsets.
qvivs_pic_img_t Record(int cs, int w, int h, int stride, int uv_stride, std::vector<char>& memory,
                       std::vector<size_t> offsets) {
  qvivs_pic_img_t r;
  // Fields not set below stay zero or null. That covers the second address group, so the record
  // has host addresses alone, and the channel count, which the round trips expect to be worked out
  // from the colour code.
  std::memset(&r, 0, sizeof(r));
  r.image_info.width = w;
  r.image_info.height = h;
  r.image_info.stride = stride;
  r.image_info.uv_stride = uv_stride;
  r.image_info.color_space = cs;
  // Offset i fills plane address i + 1. At most three offsets may be given, since a fourth would
  // index past this array; planes without an offset keep a null address.
  void** slots[] = {&r.buffer_addr1.addr1, &r.buffer_addr1.addr2, &r.buffer_addr1.addr3};
  for (size_t i = 0; i < offsets.size(); ++i) *slots[i] = At(memory, offsets[i]);
  return r;
}

// Plane turns the opaque matrix handle into the SyncMatrix behind it, so the tests can read steps,
// element types and buffer addresses directly. The index must be below the image's matrix number.
class PictureTest : public ImageContainerTest {
 protected:
  static const SyncMatrix* Plane(qvop_image_t image, int i) {
    return static_cast<const SyncMatrix*>(QVOP_Image_GetMatrix(image, i));
  }
};

// --- picture to image --------------------------------------------------------------------

TEST_F(PictureTest, Nv12ChromaStepFromStrides) {
  // Two bytes a pixel leave room for the widest case: 1920 * 1080 of luma plus 540 chroma rows of
  // 2048 bytes is 3179520 of the 4147200 bytes.
  std::vector<char> memory(1920 * 1080 * 2);
  // The chroma plane has 960 columns of two bytes, so a row needs 1920 bytes. A uv_stride of 0, or
  // of 960 (half the luma stride), gives the luma stride of 1920; 2048 is large enough and is
  // taken as it stands.
  struct {
    int uv_stride;
    int chroma_step;
  } cases[] = {{0, 1920}, {960, 1920}, {2048, 2048}};
  for (const auto& c : cases) {
    qvivs_pic_img_t r = Record(12, 1920, 1080, 1920, c.uv_stride, memory, {0, 1920 * 1080});
    qvop_image_t image = nullptr;
    ASSERT_EQ(QVOP_Image_Create_FromQVivsPicImg(&image, &r, QVOP_SYNC_FLAG_AUTO), 0);
    Keep(image);
    ASSERT_EQ(QVOP_Image_MatrixNumber(image), 2);
    EXPECT_EQ(Plane(image, 0)->rows(), 1080);
    EXPECT_EQ(Plane(image, 0)->step(), 1920);
    EXPECT_EQ(Plane(image, 1)->rows(), 540);
    EXPECT_EQ(Plane(image, 1)->cols(), 960);
    EXPECT_EQ(Plane(image, 1)->type(), QVOP_MATRIX_8UC2);
    EXPECT_EQ(Plane(image, 1)->step(), c.chroma_step) << c.uv_stride;
    EXPECT_EQ(Plane(image, 1)->sync_buffer()->ptr(), At(memory, 1920 * 1080));
    EXPECT_EQ(Plane(image, 1)->sync_buffer()->flags(), QVOP_SYNC_FLAG_HOST_DATA);
    EXPECT_EQ(QVOP_Image_ColorSpace(image), QVOP_IVS_COLORSPACE_YUV420SP);
    EXPECT_EQ(QVOP_Image_Type(image), QVOP_MATRIX_8U);
  }
  EXPECT_EQ(platform_sim::live_blocks(), 0u);  // the planes wrap the record's memory
}

// One bad record with the exact failure it must cause. The function is part of the expectation
// because some records pass the picture checks and are stopped only when a plane matrix is
// created.
struct RefusedRecord {
  const char* label;
  int cs, w, h, stride;
  // Which host plane addresses are set; the device addresses stay null in these cases.
  bool addr1, addr2, addr3;
  // -2 for a failed parameter check, -1 for a colour code that is not known.
  int ret;
  const char* function;
  const char* message;
};

// GoogleTest finds this overload through the argument's namespace and prints the label in place of
// the raw bytes of the struct.
void PrintTo(const RefusedRecord& c, std::ostream* os) { *os << c.label; }

// The limits are tested just past their edge: 65537 is one over the widest side, and stride 15 is
// one under width 16. The RGB row has stride 16, which passes the width check, but 16 pixels of
// three bytes need 48. The 65536 by 65536 plane keeps within both side limits yet takes 4294967296
// bytes. The record without a third plane also has the short chroma stride of 4, so its message
// shows that the address check comes before the planes are created.
const RefusedRecord kRefusedRecords[] = {
    {"TooWide", 3, 65537, 2, 65537, true, false, false, -2, "QVOP_Image_Create_FromQVivsPicImg",
     "check parameter \"width > 0 && width <= 65536\" failed!\n"},
    {"ZeroHeight", 3, 16, 0, 16, true, false, false, -2, "QVOP_Image_Create_FromQVivsPicImg",
     "check parameter \"height > 0 && height <= 65536\" failed!\n"},
    {"StrideBelowWidth", 3, 16, 2, 15, true, false, false, -2, "QVOP_Image_Create_FromQVivsPicImg",
     "check parameter \"ivs_img->image_info.stride >= width\" failed!\n"},
    {"NoAddress", 3, 16, 2, 16, false, false, false, -2, "QVOP_Image_Create_FromQVivsPicImg",
     "check parameter \"ivs_img->buffer_addr1.addr1 != NULL || ivs_img->buffer_addr2.addr1 != "
     "NULL\" failed!\n"},
    {"UnknownCode", 27, 16, 2, 16, true, false, false, -1, "QVOP_Image_Create_FromQVivsPicImg",
     "unknown color_space = 27\n"},
    {"NegativeCode", -1, 16, 2, 16, true, false, false, -1, "QVOP_Image_Create_FromQVivsPicImg",
     "unknown color_space = -1\n"},
    // Untrusted records: a stride too small for three channels would give
    // overlapping rows in an undersized buffer.
    {"Rgb24StrideBelowThreeChannels", 8, 16, 2, 16, true, false, false, -2, "QVOP_Matrix_Create",
     "check parameter \"step == 0 || step >= cols * SyncMatrix::element_size(type)\" failed!\n"},
    {"ChromaStrideTooSmall", 0, 16, 2, 16, true, true, true, -2, "QVOP_Matrix_Create",
     "check parameter \"step == 0 || step >= cols * SyncMatrix::element_size(type)\" failed!\n"},
    {"FourGigabytePlane", 3, 65536, 65536, 65536, true, false, false, -2, "QVOP_Matrix_Create",
     "check parameter \"buffer_size <= QVOP_MATRIX_MAX_BYTES\" failed!\n"},
    // A missing plane address would become a fresh blank plane.
    {"I420WithoutThirdPlane", 0, 16, 2, 16, true, true, false, -2,
     "QVOP_Image_Create_FromQVivsPicImg",
     "check parameter \"ivs_img->buffer_addr1.addr3 != NULL || ivs_img->buffer_addr2.addr3 != "
     "NULL\" failed!\n"},
};

class PictureRefused : public PictureTest, public ::testing::WithParamInterface<RefusedRecord> {};

TEST_P(PictureRefused, NothingIsCreated) {
  const RefusedRecord& c = GetParam();
  // Far smaller than some of the pictures described, which is enough because the records must be
  // refused before pixels are touched.
  std::vector<char> memory(64);
  qvivs_pic_img_t r;
  std::memset(&r, 0, sizeof(r));
  r.image_info.color_space = c.cs;
  r.image_info.width = c.w;
  r.image_info.height = c.h;
  r.image_info.stride = c.stride;
  // Code 0 at width 16 has chroma rows of 8 bytes, so 4 is too short.
  r.image_info.uv_stride = c.cs == 0 ? 4 : 0;  // below width / 2 for the chroma case
  if (c.addr1) r.buffer_addr1.addr1 = memory.data();
  if (c.addr2) r.buffer_addr1.addr2 = memory.data();
  if (c.addr3) r.buffer_addr1.addr3 = memory.data();
  // A non-null start value proves that a failed call clears the handle; with nullptr here the
  // check below would pass even if the output were never written.
  qvop_image_t image = reinterpret_cast<qvop_image_t>(0x1);
  EXPECT_EQ(QVOP_Image_Create_FromQVivsPicImg(&image, &r, 0), c.ret);
  EXPECT_EQ(image, nullptr);
  auto lines = TakeLines();
  // Exactly one line: when creating a plane fails, the picture function passes the code up without
  // a second message.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, c.function);
  EXPECT_EQ(lines[0].message, c.message);
}

// The labels become test names, so they must be unique and hold only letters, digits and
// underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Records, PictureRefused, ::testing::ValuesIn(kRefusedRecords),
                         [](const auto& info) { return std::string(info.param.label); });

// With a null handle SmartCreate makes a new image; with a handle already set it goes through the
// re-creation function, whose name then appears in the error lines.
TEST_F(PictureTest, SmartCreateRepointsInPlaceAndChecksPlaneCounts) {
  std::vector<char> first(64 * 48 * 2), second(64 * 48 * 2);
  // The luma plane takes 64 * 48 = 3072 bytes and each chroma plane 32 * 24 = 768, so the third
  // plane starts at 3840 and ends at 4608 of the 6144 bytes.
  qvivs_pic_img_t r = Record(0, 64, 48, 64, 32, first, {0, 64 * 48, 64 * 48 + 32 * 24});
  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_SmartCreate_FromQVivsPicImg(&image, &r, 0), 0);
  Keep(image);
  // SmartCreate may write to image, so the old value is kept to show that the same object was
  // re-pointed and not replaced.
  qvop_image_t handle = image;
  // A small region is set first so that a stale one would be noticed: after re-pointing, the right
  // corner must be 31 and not 9.
  qvivs_rect_t rect = {{2, 2}, {9, 9}};
  ASSERT_EQ(QVOP_Image_SetROI(image, &rect), 0);
  // A smaller picture in other memory with the same strides and offsets, so width, plane rows and
  // addresses must all be refreshed while the number of planes still matches.
  qvivs_pic_img_t next = Record(0, 32, 24, 64, 32, second, {0, 64 * 48, 64 * 48 + 32 * 24});
  ASSERT_EQ(QVOP_Image_SmartCreate_FromQVivsPicImg(&image, &next, 0), 0);
  EXPECT_EQ(image, handle);
  EXPECT_EQ(QVOP_Image_Width(image), 32);
  EXPECT_EQ(Plane(image, 2)->sync_buffer()->ptr(), At(second, 64 * 48 + 32 * 24));
  EXPECT_EQ(Plane(image, 1)->rows(), 12);
  qvivs_rect_t roi{};
  ASSERT_EQ(QVOP_Image_GetROI(image, &roi), 0);
  EXPECT_EQ(roi.lr.x, 31);  // the whole new picture
  EXPECT_TRUE(TakeLines().empty());

  // Code 12 needs two planes and the image has three. Re-creation keeps the existing planes and so
  // refuses a record with another plane count.
  qvivs_pic_img_t nv12 = Record(12, 32, 24, 32, 32, second, {0, 32 * 24});
  EXPECT_EQ(QVOP_Image_SmartCreate_FromQVivsPicImg(&image, &nv12, 0), -2);
  ExpectOneCheckIn("QVOP_Image_ReCreate_FromQVivsPicImg", "num_matrix == 2");
  // Code 180 can create an image, as the round trips below show, but re-creation does not take it:
  // the answer is -1 with the unknown code message, not a plane count check.
  qvivs_pic_img_t wide = Record(180, 32, 24, 64, 0, second, {0});
  EXPECT_EQ(QVOP_Image_SmartCreate_FromQVivsPicImg(&image, &wide, 0), -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "unknown color_space = 180\n");
  // A zeroed block that is not null sends SmartCreate down the re-creation path, where the
  // validity check has to turn it away. The block gives that check real memory to read.
  uint32_t not_an_image[32] = {};
  qvop_image_t bad = not_an_image;
  EXPECT_EQ(QVOP_Image_SmartCreate_FromQVivsPicImg(&bad, &r, 0), -2);
  ExpectOneCheckIn("QVOP_Image_ReCreate_FromQVivsPicImg", "QVOP_Image_Is_Valid(image)");
}

TEST_F(PictureTest, FailedPlaneReCreationStillTakesTheNewPicture) {
  // Planes over host and device addresses cannot be re-pointed at host-only
  // memory: the re-creation fails but the image takes the new geometry.
  std::vector<char> memory(64);
  qvivs_pic_img_t r = Record(3, 8, 4, 8, 0, memory, {0});
  // The number only stands in the record as a device address; together with the host address it
  // makes a plane that has both sides.
  r.buffer_addr2.addr1 = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000));
  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create_FromQVivsPicImg(&image, &r, 0), 0);
  Keep(image);
  qvivs_pic_img_t host_only = Record(3, 4, 4, 8, 0, memory, {0});
  EXPECT_EQ(QVOP_Image_SmartCreate_FromQVivsPicImg(&image, &host_only, 0), -1);
  // A caller that gets -1 here must not assume the image still describes the old 8 pixel wide
  // picture.
  EXPECT_EQ(QVOP_Image_Width(image), 4);
}

// Pictures up to 65536 pixels a side are taken, but region corners are 16-bit:
// beyond 32767 the region is the largest the corners hold (never a wrapped
// one), the whole-picture description keeps the full size, and a region the
// corners cannot hold is refused.
struct WidePicture {
  const char* label;
  int w, h;
  // Corners are inclusive, so a region that spans the whole width ends at width - 1.
  int16_t lr_x, lr_y;  // the region a new or re-pointed image gets
};

void PrintTo(const WidePicture& c, std::ostream* os) { *os << c.label; }

// Each expected corner is the smaller of side - 1 and 32767. Width 32768 is the last that fits
// exactly; width 32769 would need 32768, which wraps to -32768 in 16 bits, and width 65536 would
// need 65535, which wraps to -1.
const WidePicture kWidePictures[] = {
    {"Width32768Fits", 32768, 2, 32767, 1},
    {"Width32769", 32769, 2, 32767, 1},
    {"Width65536", 65536, 1, 32767, 0},
    {"Height40000", 2, 40000, 1, 32767},
};

class WidePictureTest : public PictureTest, public ::testing::WithParamInterface<WidePicture> {
 protected:
  // The region must start at the origin and end at the given inclusive corner. A failed ASSERT
  // here leaves this helper only, and the calling test goes on.
  void ExpectRegion(qvop_image_t image, int16_t lr_x, int16_t lr_y) {
    qvivs_rect_t roi{};
    ASSERT_EQ(QVOP_Image_GetROI(image, &roi), 0);
    EXPECT_EQ(roi.ul.x, 0);
    EXPECT_EQ(roi.ul.y, 0);
    EXPECT_EQ(roi.lr.x, lr_x);
    EXPECT_EQ(roi.lr.y, lr_y);
  }
};

TEST_P(WidePictureTest, RegionIsClampedAndTheWholePictureStillDescribed) {
  const WidePicture& c = GetParam();
  std::vector<char> memory(static_cast<size_t>(c.w) * c.h);
  qvivs_pic_img_t in = Record(3, c.w, c.h, c.w, 0, memory, {0});
  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create_FromQVivsPicImg(&image, &in, 0), 0);
  Keep(image);
  EXPECT_EQ(QVOP_Image_Width(image), c.w);
  EXPECT_EQ(QVOP_Image_Height(image), c.h);
  ExpectRegion(image, c.lr_x, c.lr_y);

  // The last argument picks the area: 0 describes the whole picture from its real width and
  // height, 1 describes the stored region. Only the first can report a side above 32768.
  qvivs_pic_img_t whole;
  ASSERT_EQ(QVOP_Image_Construct_QvivsPicImg_Local(image, &whole, QVOP_PICIMG_FLAG_VIR, 0), 0);
  EXPECT_EQ(whole.image_info.width, c.w);
  EXPECT_EQ(whole.image_info.height, c.h);
  EXPECT_EQ(whole.image_info.stride, c.w);
  EXPECT_EQ(whole.buffer_addr1.addr1, memory.data());
  qvivs_pic_img_t region;
  ASSERT_EQ(QVOP_Image_Construct_QvivsPicImg_Local(image, &region, QVOP_PICIMG_FLAG_VIR, 1), 0);
  // The size is taken from inclusive corners, hence the + 1: a picture 65536 wide gives a region
  // of 32768. The region starts at the origin, so the address is still the start of the memory.
  EXPECT_EQ(region.image_info.width, c.lr_x + 1);
  EXPECT_EQ(region.image_info.height, c.lr_y + 1);
  EXPECT_EQ(region.buffer_addr1.addr1, memory.data());

  // The far corner as a region: taken where 16 bits hold it, else refused
  // with the region left as it was.
  const bool fits = c.w - 1 <= INT16_MAX && c.h - 1 <= INT16_MAX;
  // For 32768 by 2 the corner is (32767, 1) and fits; for 32769 by 2 it is (32768, 1) and must be
  // refused.
  qvivs_rect_t far = {{0, 0}, {c.w - 1, c.h - 1}};
  EXPECT_EQ(QVOP_Image_SetROI(image, &far), fits ? 0 : -1);
  auto lines = TakeLines();
  if (fits) {
    EXPECT_TRUE(lines.empty());
  } else {
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(lines[0].message.rfind("rect is not in image, ", 0), 0u) << lines[0].message;
  }
  // The same values are right in both branches: the corner that fits equals the region already
  // set, and a refused one must change nothing.
  ExpectRegion(image, c.lr_x, c.lr_y);
  // A null rectangle resets the region to the default, which has to be clamped in the same way as
  // on creation.
  ASSERT_EQ(QVOP_Image_SetROI(image, nullptr), 0);
  ExpectRegion(image, c.lr_x, c.lr_y);

  // Re-pointing a small image at the picture gives it the same region.
  std::vector<char> small(16 * 2);
  qvivs_pic_img_t first = Record(3, 16, 2, 16, 0, small, {0});
  qvop_image_t repointed = nullptr;
  ASSERT_EQ(QVOP_Image_Create_FromQVivsPicImg(&repointed, &first, 0), 0);
  Keep(repointed);
  // Re-creation sets the region again on its own path, so the clamp is checked there too, and it
  // must be silent.
  ASSERT_EQ(QVOP_Image_SmartCreate_FromQVivsPicImg(&repointed, &in, 0), 0);
  EXPECT_EQ(QVOP_Image_Width(repointed), c.w);
  ExpectRegion(repointed, c.lr_x, c.lr_y);
  EXPECT_TRUE(TakeLines().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, WidePictureTest, ::testing::ValuesIn(kWidePictures),
                         [](const auto& info) { return std::string(info.param.label); });

// --- image to picture ------------------------------------------------------------------------

TEST_F(PictureTest, I420RegionWithThreePlanes) {
  // Region (2, 2) to (101, 51) is inclusive, so 100 by 50 pixels. Chroma is halved both ways, so
  // its planes start one row and one column in.
  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&image, 640, 480, 0, QVOP_MATRIX_8U, nullptr, 3, 0), 0);
  Keep(image);
  qvivs_rect_t rect = {{2, 2}, {101, 51}};
  ASSERT_EQ(QVOP_Image_SetROI(image, &rect), 0);
  qvivs_pic_img_t r;
  // The record starts full of junk, so a field that the call leaves alone shows up. The zero and
  // null checks below depend on this.
  std::memset(&r, 0x5A, sizeof(r));
  ASSERT_EQ(QVOP_Image_Construct_QvivsPicImg_Local(image, &r, QVOP_PICIMG_FLAG_VIR, 1), 0);
  EXPECT_EQ(r.image_info.width, 100);
  EXPECT_EQ(r.image_info.height, 50);
  EXPECT_EQ(r.image_info.stride, 640);
  EXPECT_EQ(r.image_info.uv_stride, 320);
  EXPECT_EQ(r.image_info.channels, 3);
  EXPECT_EQ(r.image_info.color_space, 0);
  EXPECT_EQ(r.image_info.start_x, 0);
  EXPECT_EQ(r.image_info.camera_id, 0);  // cleared
  auto* p0 = static_cast<char*>(Plane(image, 0)->sync_buffer()->ptr());
  auto* p1 = static_cast<char*>(Plane(image, 1)->sync_buffer()->ptr());
  auto* p2 = static_cast<char*>(Plane(image, 2)->sync_buffer()->ptr());
  // Two rows of 640 plus two columns is 1282 bytes into the luma plane; one row of 320 plus one
  // column is 321 bytes into each chroma plane.
  EXPECT_EQ(r.buffer_addr1.addr1, p0 + 2 * 640 + 2);
  EXPECT_EQ(r.buffer_addr1.addr2, p1 + 320 + 1);
  EXPECT_EQ(r.buffer_addr1.addr3, p2 + 320 + 1);
  EXPECT_EQ(r.buffer_addr2.addr1, nullptr);
  EXPECT_EQ(r.private_data, nullptr);

  // The whole image without the region; the hardware side alone.
  ASSERT_EQ(QVOP_Image_Construct_QvivsPicImg(image, &r, QVOP_PICIMG_FLAG_PHY, 0), 0);
  EXPECT_EQ(r.image_info.width, 640);
  // The record still held host addresses from the call above, so null here shows that the side not
  // asked for is cleared.
  EXPECT_EQ(r.buffer_addr1.addr1, nullptr);
  EXPECT_EQ(r.buffer_addr2.addr2, Plane(image, 1)->sync_buffer()->ptr_hw());
}

// Here one matrix carries all three planes, and their addresses must be computed from its step and
// the picture height instead of being read from separate matrices.
TEST_F(PictureTest, OneMatrixImageDerivesItsPlanes) {
  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&image, 640, 480, 0, QVOP_MATRIX_8U, nullptr, 1, 0), 0);
  Keep(image);
  qvivs_rect_t rect = {{2, 2}, {101, 51}};
  ASSERT_EQ(QVOP_Image_SetROI(image, &rect), 0);
  qvivs_pic_img_t r;
  ASSERT_EQ(QVOP_Image_Construct_QvivsPicImg_Local(image, &r, QVOP_PICIMG_FLAG_VIR, 1), 0);
  auto* a = static_cast<char*>(Plane(image, 0)->sync_buffer()->ptr());
  EXPECT_EQ(r.image_info.uv_stride, 320);
  EXPECT_EQ(r.buffer_addr1.addr1, a + 2 * 640 + 2);
  // The second plane starts after 480 * 640 = 307200 luma bytes and the third a quarter of that
  // further on, at 384000. The region then adds the same 321 bytes to both.
  EXPECT_EQ(r.buffer_addr1.addr2, a + 480 * 640 + 320 + 1);
  EXPECT_EQ(r.buffer_addr1.addr3, a + 5 * 480 * 640 / 4 + 320 + 1);
}

TEST_F(PictureTest, FlagAndTypeChecks) {
  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&image, 8, 4, 0, QVOP_MATRIX_8U, nullptr, 3, 0), 0);
  Keep(image);
  qvivs_pic_img_t r;
  const char* fn = "QVOP_Image_Construct_QvivsPicImg_Local";
  // A flag of 1 is accepted further down, so 0x11 fails for its extra bit. 0x04 gets past that
  // first mask check and fails the second, which wants at least one bit that selects an address
  // side.
  EXPECT_EQ(QVOP_Image_Construct_QvivsPicImg_Local(image, &r, 0x11, 0), -2);
  ExpectOneCheckIn(fn, "(flag & flag_mask) == 0");
  EXPECT_EQ(QVOP_Image_Construct_QvivsPicImg_Local(image, &r, 0x04, 0), -2);
  ExpectOneCheckIn(fn, "(flag & flag_mask) != 0");
  EXPECT_EQ(QVOP_Image_Construct_QvivsPicImg_Local(image, nullptr, 1, 0), -2);
  ExpectOneCheckIn(fn, "ivs_img != NULL");
  EXPECT_EQ(QVOP_Image_Construct_QvivsPicImg_Local(nullptr, &r, 1, 0), -2);
  ExpectOneCheckIn(fn, "QVOP_Image_Is_Valid(image) != 0");
  qvop_image_t wide = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&wide, 8, 4, 0, QVOP_MATRIX_16U, nullptr, 3, 0), 0);
  Keep(wide);
  EXPECT_EQ(QVOP_Image_Construct_QvivsPicImg_Local(wide, &r, 1, 0), -2);
  ExpectOneCheckIn(fn, "QVOP_Image_Type(image) == QVOP_MATRIX_8U");
  // Chroma planes with different steps cannot share one uv_stride.
  qvop_matrix_t planes[3] = {};
  QVOP_Matrix_Create(&planes[0], 4, 8, 0, QVOP_MATRIX_8U, nullptr, nullptr, 0);
  QVOP_Matrix_Create(&planes[1], 2, 4, 0, QVOP_MATRIX_8U, nullptr, nullptr, 0);
  // A step of 8 for four one-byte columns is valid for the matrix, and the image takes the three
  // planes too. The mismatch matters only when a record with its single uv_stride is built.
  QVOP_Matrix_Create(&planes[2], 2, 4, 8, QVOP_MATRIX_8U, nullptr, nullptr, 0);
  qvop_image_t mixed = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&mixed, 8, 4, 0, QVOP_MATRIX_8U, planes, 3, 1), 0);
  Keep(mixed);
  EXPECT_EQ(QVOP_Image_Construct_QvivsPicImg_Local(mixed, &r, 1, 0), -2);
  ExpectOneCheckIn(fn, "sync_image->sync_matrix(1)->step() == sync_image->sync_matrix(2)->step()");
}

TEST_F(PictureTest, AutoOnHardwareOnlyBuffersFillsTheHardwareSide) {
  qvivs_pic_img_t in;
  std::memset(&in, 0, sizeof(in));
  in.image_info = {};
  in.image_info.width = 16;
  in.image_info.height = 8;
  in.image_info.stride = 16;
  in.image_info.color_space = 12;
  // These numbers are only carried through as device addresses; the test compares them and never
  // reads through them.
  in.buffer_addr2.addr1 = reinterpret_cast<void*>(static_cast<uintptr_t>(0x10000));
  in.buffer_addr2.addr2 = reinterpret_cast<void*>(static_cast<uintptr_t>(0x20000));
  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create_FromQVivsPicImg(&image, &in, QVOP_SYNC_FLAG_AUTO), 0);
  Keep(image);
  // Dropping these lines here means that the check at the end sees messages from the later calls
  // alone.
  TakeLines();  // each plane reports that it has no host address
  qvivs_pic_img_t out;
  ASSERT_EQ(QVOP_Image_Construct_QvivsPicImg_Local(image, &out, QVOP_PICIMG_FLAG_AUTO, 0), 0);
  EXPECT_EQ(out.buffer_addr1.addr1, nullptr);
  EXPECT_EQ(out.buffer_addr2.addr1, in.buffer_addr2.addr1);
  EXPECT_EQ(out.buffer_addr2.addr2, in.buffer_addr2.addr2);
  EXPECT_EQ(out.buffer_addr2.addr3, nullptr);
  // Host addresses asked for explicitly do not exist.
  EXPECT_EQ(QVOP_Image_Construct_QvivsPicImg_Local(image, &out, QVOP_PICIMG_FLAG_VIR, 0), -1);
  auto lines = TakeLines();
  ASSERT_FALSE(lines.empty());
  // The planes may log lines of their own first, so only the last line is compared.
  EXPECT_EQ(lines.back().message, "get vir_addr failed, ptrs is NULL\n");
  // Nothing was allocated to make up for the absent host side, neither by the automatic choice nor
  // by the explicit request.
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
}

TEST_F(PictureTest, RectangleVariantSetsAndKeepsTheRegion) {
  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&image, 64, 32, 0, QVOP_MATRIX_8U, nullptr, 3, 0), 0);
  Keep(image);
  qvivs_pic_img_t r;
  const char* fn = "QVOP_Image_Construct_QvivsPicImg_Rect";
  // Both corners have x = 4, which is one column. The comparison is strict, so a rectangle must
  // span at least two pixels each way.
  qvivs_rect_t one_wide = {{4, 4}, {4, 9}};
  EXPECT_EQ(QVOP_Image_Construct_QvivsPicImg_Rect(image, &r, 1, &one_wide), -2);
  ExpectOneCheckIn(fn, "pRect->ul.x < pRect->lr.x && pRect->ul.y < pRect->lr.y");
  // The right corner is inclusive, so 64 is one past the last column, 63.
  qvivs_rect_t outside = {{4, 4}, {64, 9}};
  EXPECT_EQ(QVOP_Image_Construct_QvivsPicImg_Rect(image, &r, 1, &outside), -2);
  ExpectOneCheckIn(fn, "pRect->ul.x >= 0 && pRect->lr.x < img_width");
  qvivs_rect_t rect = {{3, 5}, {20, 16}};
  ASSERT_EQ(QVOP_Image_Construct_QvivsPicImg_Rect(image, &r, 1, &rect), 0);
  EXPECT_EQ(r.image_info.width, 18);
  EXPECT_EQ(r.image_info.height, 12);
  qvivs_rect_t roi{};
  ASSERT_EQ(QVOP_Image_GetROI(image, &roi), 0);
  // The size stays 18 by 12, but the odd corner (3, 5) moves to the even (2, 4), where a chroma
  // sample starts. The far corner follows: 2 + 18 - 1 = 19 and 4 + 12 - 1 = 15. The region stays
  // set on the image after the call.
  EXPECT_EQ(roi.ul.x, 2);
  EXPECT_EQ(roi.ul.y, 4);
  EXPECT_EQ(roi.lr.x, 19);
  EXPECT_EQ(roi.lr.y, 15);
}

// --- round trips ---------------------------------------------------------------------------------

struct RoundTrip {
  const char* label;
  int cs, w, h, stride, uv_stride;
  std::vector<size_t> offsets;
  // Expected in the output only; the input record leaves its channel count at zero.
  int channels;
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.label; }

// Several rows use uneven layouts so that values have to be carried over, not recomputed. I420 has
// stride 32 for width 16, and its second plane ends at 256 + 4 * 16 = 320 while the third starts
// at 384. Gray pads its rows to 20 bytes, and Nv21WideChroma has a chroma stride twice the luma
// one. The largest layout, Rgba, needs 64 * 8 = 512 bytes, within the 1024 the test allocates.
const RoundTrip kRoundTrips[] = {
    {"I420", 0, 16, 8, 32, 16, {0, 256, 384}, 3},
    {"I422", 1, 16, 8, 16, 8, {0, 128, 192}, 3},
    {"Gray", 3, 16, 8, 20, 0, {0}, 1},
    {"I444", 7, 16, 8, 16, 16, {0, 128, 256}, 3},
    {"Rgb24", 8, 16, 8, 48, 0, {0}, 3},
    {"Nv12", 12, 16, 8, 16, 16, {0, 128}, 3},
    {"Nv21WideChroma", 15, 16, 8, 16, 32, {0, 128}, 3},
    // 16-bit pictures record the 16-bit element type, so the way back is open.
    {"SixteenBit13", 13, 16, 8, 32, 0, {0}, 1},
    {"SixteenBit180", 180, 16, 8, 32, 0, {0}, 1},
    {"Rgba", 21, 16, 8, 64, 0, {0}, 4},
    {"Yuyv", 20, 16, 8, 32, 0, {0}, 2},
};

class PictureRoundTrip : public PictureTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(PictureRoundTrip, RecordSurvives) {
  const RoundTrip& c = GetParam();
  std::vector<char> memory(1024);
  qvivs_pic_img_t in = Record(c.cs, c.w, c.h, c.stride, c.uv_stride, memory, c.offsets);
  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create_FromQVivsPicImg(&image, &in, QVOP_SYNC_FLAG_AUTO), 0);
  Keep(image);
  qvivs_pic_img_t out;
  // The region is asked for although none was set, so it must cover the whole picture and leave
  // the addresses unshifted.
  ASSERT_EQ(QVOP_Image_Construct_QvivsPicImg_Local(image, &out, QVOP_PICIMG_FLAG_VIR, 1), 0);
  EXPECT_EQ(out.image_info.width, c.w);
  EXPECT_EQ(out.image_info.height, c.h);
  EXPECT_EQ(out.image_info.stride, c.stride);
  EXPECT_EQ(out.image_info.uv_stride, c.uv_stride);
  EXPECT_EQ(out.image_info.color_space, c.cs);
  EXPECT_EQ(out.image_info.channels, c.channels);
  EXPECT_EQ(out.buffer_addr1.addr1, in.buffer_addr1.addr1);
  // For layouts with fewer planes the input address is null and must come back null, so no plane
  // may be derived that the record did not have.
  EXPECT_EQ(out.buffer_addr1.addr2, in.buffer_addr1.addr2);
  EXPECT_EQ(out.buffer_addr1.addr3, in.buffer_addr1.addr3);
  EXPECT_TRUE(TakeLines().empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, PictureRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.label); });

// --- tensors
// -----------------------------------------------------------------------------------------

TEST_F(PictureTest, FourDimensionalYuvTensor) {
  // The order is [number][channel][height][width]. A 4:2:0 picture stores its chroma below the
  // luma in half as many rows again, so 720 tensor rows hold a picture of 480.
  const int sizes[] = {2, 1, 720, 640};
  qvop_matrix_t m = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&m, 4, sizes, nullptr, QVOP_MATRIX_8U, nullptr, nullptr, 0), 0);
  KeepMatrix(m);
  qvivs_pic_img_t r;
  ASSERT_EQ(QVOP_Matrix_Construct_QvivsPicImg_Index4d(m, &r, QVOP_PICIMG_FLAG_VIR, 1,
                                                      QVOP_IVS_COLORSPACE_YUV420),
            0);
  // The start of the second picture. Its chroma planes follow at 307200 and 384000 bytes from
  // here, so the offsets count from the chosen picture and not from the tensor.
  const int index[] = {1, 0, 0, 0};
  auto* first = static_cast<char*>(QVOP_Matrix_Ptr2(m, index));
  EXPECT_EQ(r.image_info.height, 480);
  EXPECT_EQ(r.image_info.width, 640);
  EXPECT_EQ(r.image_info.stride, 640);
  EXPECT_EQ(r.image_info.uv_stride, 320);
  EXPECT_EQ(r.image_info.color_space, 0);
  EXPECT_EQ(r.buffer_addr1.addr1, first);
  EXPECT_EQ(r.buffer_addr1.addr2, first + 480 * 640);
  EXPECT_EQ(r.buffer_addr1.addr3, first + 5 * 480 * 640 / 4);

  // The call for one matrix reports its errors under the name of the array version, which does the
  // checking.
  const char* fn = "QVOP_MatrixArray_Construct_QvivsPicImg_Index4d";
  const int odd[] = {1, 1, 721, 640};
  qvop_matrix_t bad = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&bad, 4, odd, nullptr, QVOP_MATRIX_8U, nullptr, nullptr, 0), 0);
  KeepMatrix(bad);
  EXPECT_EQ(QVOP_Matrix_Construct_QvivsPicImg_Index4d(bad, &r, 1, 0, 0), -2);
  ExpectOneCheckIn(fn, "height % 3 == 0");
  EXPECT_EQ(QVOP_Matrix_Construct_QvivsPicImg_Index4d(m, &r, 1, 2, 0), -2);
  ExpectOneCheckIn(fn, "index < number");
  // RGB needs three channels either as a dimension or in the element type; this tensor has one of
  // each.
  EXPECT_EQ(QVOP_Matrix_Construct_QvivsPicImg_Index4d(m, &r, 1, 0, QVOP_IVS_COLORSPACE_RGB), -2);
  ExpectOneCheckIn(fn,
                   "(channel == 1 && QVOP_MATRIX_TYPE_CHANNEL(type) == 3) || (channel == 3 && "
                   "QVOP_MATRIX_TYPE_CHANNEL(type) == 1)");
  EXPECT_EQ(QVOP_Matrix_Construct_QvivsPicImg_Index4d(m, &r, 1, -1, 0), -2);
  ExpectOneCheckIn(fn, "index >= 0");
}

TEST_F(PictureTest, FourDimensionalPlanarRgbAcrossMatrices) {
  // One picture of three channel planes, each 4 rows of 8 bytes, so the channel step is 32.
  const int sizes[] = {1, 3, 4, 8};
  qvop_matrix_t planes[3] = {};
  for (auto& p : planes) {
    ASSERT_EQ(QVOP_Matrix_Create2(&p, 4, sizes, nullptr, QVOP_MATRIX_8U, nullptr, nullptr, 0), 0);
    KeepMatrix(p);
  }
  qvivs_pic_img_t r;
  // The further matrices need a host address already.
  EXPECT_EQ(
      QVOP_MatrixArray_Construct_QvivsPicImg_Index4d(planes, 3, &r, 1, 0, QVOP_IVS_COLORSPACE_RGBP),
      -2);
  ExpectOneCheckIn("QVOP_MatrixArray_Construct_QvivsPicImg_Index4d",
                   "QVOP_Matrix_Has_Ptr(mat[i]) == 1");
  // Asking for the first element gives each matrix a host address, after which the same call
  // passes the check that failed above.
  for (auto& p : planes) ASSERT_NE(QVOP_Matrix_Ptr2(p, nullptr), nullptr);
  ASSERT_EQ(
      QVOP_MatrixArray_Construct_QvivsPicImg_Index4d(planes, 3, &r, 1, 0, QVOP_IVS_COLORSPACE_RGBP),
      0);
  // With three matrices each one supplies a plane, so the second address is the start of the
  // second matrix and not an offset into the first.
  EXPECT_EQ(r.buffer_addr1.addr2, QVOP_Matrix_Ptr2(planes[1], nullptr));
  EXPECT_EQ(r.buffer_addr1.addr3, QVOP_Matrix_Ptr2(planes[2], nullptr));
  // One matrix: the channel planes follow at the channel step.
  ASSERT_EQ(
      QVOP_Matrix_Construct_QvivsPicImg_Index4d(planes[0], &r, 1, 0, QVOP_IVS_COLORSPACE_BGRP), 0);
  auto* a = static_cast<char*>(QVOP_Matrix_Ptr2(planes[0], nullptr));
  EXPECT_EQ(r.buffer_addr1.addr2, a + 32);
  EXPECT_EQ(r.buffer_addr1.addr3, a + 64);
  EXPECT_EQ(r.image_info.color_space, 18);
}

TEST_F(PictureTest, FiveDimensionalOrders) {
  const char* fn = "QVOP_Matrix_Construct_QvivsPicImg_Index5d";
  // Plain order [number][channel][depth][height][width].
  const int yuv_sizes[] = {2, 1, 3, 12, 8};
  qvop_matrix_t yuv = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&yuv, 5, yuv_sizes, nullptr, QVOP_MATRIX_8U, nullptr, nullptr, 0),
            0);
  KeepMatrix(yuv);
  qvivs_pic_img_t r;
  ASSERT_EQ(
      QVOP_Matrix_Construct_QvivsPicImg_Index5d(yuv, &r, 1, 1, 2, QVOP_IVS_COLORSPACE_YUV420SP), 0);
  const int index[] = {1, 0, 2, 0, 0};
  auto* first = static_cast<char*>(QVOP_Matrix_Ptr2(yuv, index));
  EXPECT_EQ(r.buffer_addr1.addr1, first);
  EXPECT_EQ(r.buffer_addr1.addr2, first + 8 * 8);
  EXPECT_EQ(r.image_info.height, 8);
  EXPECT_EQ(r.image_info.uv_stride, 8);
  // Depth is 3, so slices run from 0 to 2.
  EXPECT_EQ(QVOP_Matrix_Construct_QvivsPicImg_Index5d(yuv, &r, 1, 0, 3, 0), -2);
  ExpectOneCheckIn(fn, "d < depth");

  const int odd_sizes[] = {1, 1, 1, 13, 8};
  qvop_matrix_t odd = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&odd, 5, odd_sizes, nullptr, QVOP_MATRIX_8U, nullptr, nullptr, 0),
            0);
  KeepMatrix(odd);
  EXPECT_EQ(QVOP_Matrix_Construct_QvivsPicImg_Index5d(odd, &r, 1, 0, 0, 0), -2);
  ExpectOneCheckIn(fn, "height % 3 == 0");

  // Channel-last [number][depth][height][width][channel] storage of RGB.
  const int sizes[] = {1, 3, 2, 4, 5};
  // The dimensions are listed from outermost to innermost in memory, while sizes keeps the plain
  // order. The channel step becomes 1, the width step 3, the row step 5 * 3 = 15 and the depth
  // step 4 * 15 = 60, so slice 1 starts 60 bytes in.
  const int channel_last[] = {0, 2, 3, 4, 1};
  int steps[5];
  ASSERT_EQ(QVOP_Matrix_CalcSteps(steps, sizes, channel_last, QVOP_MATRIX_8U, 5), 0);
  qvop_matrix_t rgb = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&rgb, 5, sizes, steps, QVOP_MATRIX_8U, nullptr, nullptr, 0), 0);
  KeepMatrix(rgb);
  ASSERT_EQ(QVOP_Matrix_Construct_QvivsPicImg_Index5d(rgb, &r, 1, 0, 1, QVOP_IVS_COLORSPACE_BGR),
            0);
  EXPECT_EQ(r.image_info.stride, 15);
  EXPECT_EQ(r.image_info.channels, 3);
  EXPECT_EQ(r.image_info.color_space, 17);
  const int slice[] = {0, 0, 1, 0, 0};
  EXPECT_EQ(r.buffer_addr1.addr1, QVOP_Matrix_Ptr2(rgb, slice));
  EXPECT_EQ(r.buffer_addr1.addr2, nullptr);
  // The channels are interleaved in this storage, so a planar colour code cannot describe it.
  EXPECT_EQ(QVOP_Matrix_Construct_QvivsPicImg_Index5d(rgb, &r, 1, 0, 1, QVOP_IVS_COLORSPACE_RGBP),
            -2);
  ExpectOneCheckIn(fn,
                   "(QVOP_IVS_COLORSPACE_RGB == color_space || QVOP_IVS_COLORSPACE_BGR == "
                   "color_space)");

  // Neither order: refused without a message.
  const int other[] = {0, 1, 2, 4, 3};
  // Here height is innermost and width lies outside it, so pixels of a row are not next to each
  // other and no row stride can describe them.
  ASSERT_EQ(QVOP_Matrix_CalcSteps(steps, sizes, other, QVOP_MATRIX_8U, 5), 0);
  qvop_matrix_t twisted = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&twisted, 5, sizes, steps, QVOP_MATRIX_8U, nullptr, nullptr, 0), 0);
  KeepMatrix(twisted);
  EXPECT_EQ(
      QVOP_Matrix_Construct_QvivsPicImg_Index5d(twisted, &r, 1, 0, 0, QVOP_IVS_COLORSPACE_RGB), -2);
  EXPECT_TRUE(TakeLines().empty());
}

// A tensor as tall as a matrix may be (1610612736 rows of one byte, over a
// caller address that is never read): the picture height is two thirds of
// it, which 32-bit arithmetic cannot compute through height * 2.
TEST_F(PictureTest, TallTensorPicturesKeepTheirHeight) {
  // 1610612736 * 2 is 3221225472, above the 32-bit limit of 2147483647. Dividing by 3 first gives
  // 536870912, and doubling that gives the expected 1073741824 without overflow.
  constexpr int kRows = 1610612736;
  constexpr int kPictureRows = 1073741824;
  char byte = 0;
  struct Case {
    std::vector<int> sizes;
    std::vector<int> index;
  } cases[] = {{{1, 1, kRows, 1}, {0, 0, 0, 0}}, {{1, 1, 1, kRows, 1}, {0, 0, 0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizes.size());
    qvop_matrix_t m = nullptr;
    // Wrapping the single byte as host data avoids allocating the whole tensor; only addresses are
    // computed from it.
    ASSERT_EQ(QVOP_Matrix_Create2(&m, static_cast<int>(c.sizes.size()), c.sizes.data(), nullptr,
                                  QVOP_MATRIX_8U, &byte, nullptr, QVOP_SYNC_FLAG_HOST_DATA),
              0);
    KeepMatrix(m);
    qvivs_pic_img_t r;
    const int ret = c.sizes.size() == 4
                        ? QVOP_Matrix_Construct_QvivsPicImg_Index4d(m, &r, QVOP_PICIMG_FLAG_VIR, 0,
                                                                    QVOP_IVS_COLORSPACE_YUV420)
                        : QVOP_Matrix_Construct_QvivsPicImg_Index5d(m, &r, QVOP_PICIMG_FLAG_VIR, 0,
                                                                    0, QVOP_IVS_COLORSPACE_YUV420);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(r.image_info.height, kPictureRows);
    // The addresses are compared as integers, since pointer arithmetic this far beyond a single
    // byte is undefined.
    const uintptr_t base = reinterpret_cast<uintptr_t>(&byte);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.buffer_addr1.addr2), base + kPictureRows);
    // 5 * 1073741824 is 5368709120, which needs 64 bits before the division brings it down to
    // 1342177280.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.buffer_addr1.addr3),
              base + static_cast<uintptr_t>(uint64_t{5} * kPictureRows / 4));
  }
}

}  // namespace
