// Picture creation and destruction, record checks and sub-pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imgpre_fixture.h"
#include "imgpreprocess/common.h"
#include "imgpreprocess/image.h"
#include "platform_sim/sim_control.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk_utils_mem.h"

namespace imgpre_common_test {

using imgpre_test::ImgpreSdkTest;
using imgpre_test::ImgpreTest;
using imgpre_test::Line;
using imgpre_test::Record;
using imgpre_test::U;

// The global handle's row of one memory type.
qvivs_sdk_utils_mem_debug_stats_s GlobalRow(int mem_type) {
  int count = 0;
  // The first call, without a buffer, asks for the number of rows. The second fills the vector and
  // updates count, which then bounds the loop.
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  for (int i = 0; i < count; ++i) {
    if (std::string(rows[i].name) == "global" && rows[i].memType == mem_type) return rows[i];
  }
  // ADD_FAILURE marks the test as failed but does not stop it, so the callers carry on with the
  // zeroed row returned below.
  ADD_FAILURE() << "no global row of type " << mem_type;
  return {};
}

// Blocks allocated and not yet freed in the global handle. This count shows leaks even where the
// byte totals of two blocks would look alike.
uint32_t LiveBlocks(int mem_type) {
  const auto row = GlobalRow(mem_type);
  return row.allocCnt - row.freeCnt;
}

// Compares raw bytes, padding included, so it demands that the whole record was wiped and not just
// its named fields.
bool AllZero(const qvivs_pic_img_t& r) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  for (size_t i = 0; i < sizeof(r); ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// Gives a record recognisable garbage. A field that a call forgets to set keeps the pattern and
// fails the comparison, and a refused call can be shown to have written nothing. Its pointers are
// garbage too, so it must not be destroyed before a successful creation.
qvivs_pic_img_t Filled(unsigned char pattern) {
  qvivs_pic_img_t r;
  std::memset(&r, pattern, sizeof(r));
  return r;
}

// --- creation ----------------------------------------------------------------------------

using PictureCreateTest = ImgpreSdkTest;

TEST_F(PictureCreateTest, Nv12FullHdLayoutAndSize) {
  qvivs_pic_img_t r = Filled(0x5A);
  ASSERT_EQ(QVIVS_ImageCreateEmpty(&r, 1920, 1080, QVIVS_COLORSPACE_NV12, 0), 0);
  EXPECT_EQ(r.image_info.width, 1920);
  EXPECT_EQ(r.image_info.height, 1080);
  EXPECT_EQ(r.image_info.stride, 1920);
  EXPECT_EQ(r.image_info.uv_stride, 1920);
  EXPECT_EQ(r.image_info.channels, 3);
  EXPECT_EQ(r.image_info.color_space, QVIVS_COLORSPACE_NV12);
  EXPECT_EQ(r.image_info.camera_id, 0);
  EXPECT_EQ(r.image_info.start_x, 0);
  EXPECT_EQ(r.image_info.frame_index, 0);
  ASSERT_NE(r.buffer_addr1.addr1, nullptr);
  EXPECT_EQ(U(r.buffer_addr1.addr1) % 128, 0u);
  // The chroma plane follows the luma rows directly: 1920 * 1080 = 2073600.
  EXPECT_EQ(U(r.buffer_addr1.addr2), U(r.buffer_addr1.addr1) + 2073600);
  EXPECT_EQ(r.buffer_addr1.addr3, nullptr);
  EXPECT_EQ(r.buffer_addr2.addr1, nullptr);
  EXPECT_EQ(r.private_data, nullptr);
  EXPECT_EQ(r.reserved1[0] | r.reserved1[1] | r.reserved2, 0);
  // Both planes live in one allocation, which is why a single destroy brings the count back to
  // zero.
  EXPECT_EQ(LiveBlocks(QVIVS_SDK_MEMORY_TYPE_CPU), 1u);
  // The last chroma byte lies inside the block (asan sees a write past it).
  static_cast<unsigned char*>(r.buffer_addr1.addr2)[1920 * 540 - 1] = 1;
  ASSERT_EQ(QVIVS_ImageDestroy(&r), 0);
  EXPECT_TRUE(AllZero(r));
  EXPECT_EQ(LiveBlocks(QVIVS_SDK_MEMORY_TYPE_CPU), 0u);
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(PictureCreateTest, DeviceMemoryIsSizedByTheLayout) {
  // Taken before the creation, so that the difference below counts this picture alone.
  const uint32_t before = GlobalRow(QVIVS_SDK_MEMORY_TYPE_HW_HOST).usingBytes;
  qvivs_pic_img_t r{};
  ASSERT_EQ(
      QVIVS_ImageCreateEmpty(&r, 1920, 1080, QVIVS_COLORSPACE_NV12, QVIVS_IMAGE_MEM_FLAG_DEVICE),
      0);
  // Each plane's share of the block is rounded up to 4096 bytes: 2073600 becomes 507 * 4096 =
  // 2076672, and 1920 * 540 = 1036800 becomes 254 * 4096 = 1040384. The nv12 chroma plane still
  // starts at the unrounded 2073600, so the slack lies at the end of the block.
  EXPECT_EQ(GlobalRow(QVIVS_SDK_MEMORY_TYPE_HW_HOST).usingBytes - before, 2076672u + 1040384u);
  ASSERT_NE(r.buffer_addr1.addr1, nullptr);
  ASSERT_NE(r.buffer_addr2.addr1, nullptr);
  EXPECT_EQ(U(r.buffer_addr2.addr1) % 128, 0u);
  EXPECT_EQ(U(r.buffer_addr2.addr2), U(r.buffer_addr2.addr1) + 2073600);
  EXPECT_EQ(U(r.buffer_addr1.addr2), U(r.buffer_addr1.addr1) + 2073600);
  // Host and device addresses are both filled in, yet the simulator counts one live block.
  EXPECT_EQ(platform_sim::live_blocks(), 1u);
  ASSERT_EQ(QVIVS_ImageDestroy(&r), 0);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
  EXPECT_TRUE(AllZero(r));
}

TEST_F(PictureCreateTest, I420LayoutWith4096BytePlanes) {
  qvivs_pic_img_t r{};
  ASSERT_EQ(QVIVS_ImageCreateEmpty(&r, 100, 50, QVIVS_COLORSPACE_I420, 0), 0);
  // 100 rounds up to the next multiple of 16, which is 112. The chroma row of 50 rounds up to 64.
  EXPECT_EQ(r.image_info.stride, 112);
  EXPECT_EQ(r.image_info.uv_stride, 64);
  // Unlike nv12, the I420 planes start at rounded offsets: 112 * 50 = 5600 goes up to 8192, and 64
  // * 25 = 1600 goes up to 4096.
  EXPECT_EQ(U(r.buffer_addr1.addr2), U(r.buffer_addr1.addr1) + 8192);
  EXPECT_EQ(U(r.buffer_addr1.addr3), U(r.buffer_addr1.addr2) + 4096);
  EXPECT_EQ(QVIVS_ImageDestroy(&r), 0);
}

TEST_F(PictureCreateTest, NarrowPicturesGet16PixelRows) {
  const struct {
    int code;
    int stride;
  } cases[] = {
      {QVIVS_COLORSPACE_GRAY, 16}, {QVIVS_COLORSPACE_RGB24, 48}, {QVIVS_COLORSPACE_RGBA, 64}};
  for (const auto& c : cases) {
    qvivs_pic_img_t r{};
    ASSERT_EQ(QVIVS_ImageCreateEmpty(&r, 8, 4, c.code, 0), 0);
    // A width of 8 is raised to 16 pixels before the bytes are counted, giving 16 * 1, 16 * 3 and
    // 16 * 4.
    EXPECT_EQ(r.image_info.stride, c.stride) << c.code;
    EXPECT_EQ(QVIVS_ImageDestroy(&r), 0);
  }
}

// Odd heights of multi-plane layouts: the planes follow the height rounded
// up to even, so the buffer must be sized by it.
TEST_F(PictureCreateTest, OddHeightsKeepEveryPlaneInsideTheBuffer) {
  // For I420 36x85 the row is 48 bytes. 85 rows take 4080 bytes and fit into 4096, but the 86 rows
  // used for placing take 4128 and need 8192. A size computed from the raw height would come out
  // 4096 bytes short there.
  const struct {
    int code, w, h;
    int chroma_rows;  // rows of plane 2
  } cases[] = {{QVIVS_COLORSPACE_I420, 36, 85, 43},
               {QVIVS_COLORSPACE_I420, 33, 85, 43},
               {QVIVS_COLORSPACE_I422, 100, 51, 52},
               {QVIVS_COLORSPACE_I444, 20, 7, 8}};
  for (const auto& c : cases) {
    const uint32_t before = GlobalRow(QVIVS_SDK_MEMORY_TYPE_HW_HOST).usingBytes;
    qvivs_pic_img_t r{};
    ASSERT_EQ(QVIVS_ImageCreateEmpty(&r, c.w, c.h, c.code, QVIVS_IMAGE_MEM_FLAG_DEVICE), 0);
    const uint32_t size = GlobalRow(QVIVS_SDK_MEMORY_TYPE_HW_HOST).usingBytes - before;
    int32_t strides[3];
    Image_Stride(&r, strides);
    // The end of the third plane's last row, which is the furthest byte of a three-plane picture.
    // The chroma row count comes from the rounded height: 86 / 2 = 43 for I420, and the full 52 or
    // 8 for I422 and I444.
    const uintptr_t end = U(r.buffer_addr2.addr3) + uintptr_t(c.chroma_rows) * strides[2];
    // Less is fine, because rounding to 4096 leaves unused bytes behind the last row.
    EXPECT_LE(end - U(r.buffer_addr2.addr1), size) << c.code << " " << c.w << "x" << c.h;
    EXPECT_EQ(QVIVS_ImageDestroy(&r), 0);
  }
}

// Each plane's own bytes of a made picture: to the next plane's start, the
// last to the end of the block the SDK allocated (odd heights as the planes
// are placed); nothing for values that make no picture.
TEST_F(PictureCreateTest, PlaneSizesAreEachPlanesOwnBytesOfTheBlock) {
  const struct {
    int code, w, h;
  } cases[] = {{QVIVS_COLORSPACE_I420, 16, 15},   {QVIVS_COLORSPACE_I420, 16, 16},
               {QVIVS_COLORSPACE_I420, 640, 479}, {QVIVS_COLORSPACE_I420, 1, 1},
               {QVIVS_COLORSPACE_I422, 16, 15},   {QVIVS_COLORSPACE_I422, 100, 51},
               {QVIVS_COLORSPACE_I444, 20, 7},    {QVIVS_COLORSPACE_NV12, 64, 48},
               {QVIVS_COLORSPACE_NV21, 2, 2},     {QVIVS_COLORSPACE_RGB24P, 16, 15},
               {QVIVS_COLORSPACE_RGB24P, 1, 1},   {QVIVS_COLORSPACE_RGB24P, 1, 2},
               {QVIVS_COLORSPACE_BGR24P, 64, 47}, {19, 64, 47},
               {QVIVS_COLORSPACE_GRAY, 17, 15},   {QVIVS_COLORSPACE_RGB24, 5, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + ": " + std::to_string(c.w) + "x" + std::to_string(c.h));
    const uint32_t before = GlobalRow(QVIVS_SDK_MEMORY_TYPE_HW_HOST).usingBytes;
    qvivs_pic_img_t r{};
    ASSERT_EQ(QVIVS_ImageCreateEmpty(&r, c.w, c.h, c.code, QVIVS_IMAGE_MEM_FLAG_DEVICE), 0);
    const uint32_t allocated = GlobalRow(QVIVS_SDK_MEMORY_TYPE_HW_HOST).usingBytes - before;
    // Starts at -1 so that an entry the call leaves unwritten cannot pass for a plane of size 0.
    int64_t planes[3] = {-1, -1, -1};
    // The return value is the total for the block, and it has to agree with what the allocation
    // statistics recorded for the same width, height and code.
    EXPECT_EQ(QVIVS_ImageCalPlaneSizes(c.w, c.h, c.code, planes), int64_t{allocated});
    EXPECT_EQ(planes[0] + planes[1] + planes[2], int64_t{allocated});
    const uintptr_t starts[3] = {U(r.buffer_addr1.addr1), U(r.buffer_addr1.addr2),
                                 U(r.buffer_addr1.addr3)};
    const uintptr_t end = starts[0] + allocated;
    for (int p = 0; p < 3; ++p) {
      if (starts[p] == 0) {
        EXPECT_EQ(planes[p], 0) << p;
      } else {
        // A plane owns everything up to the next plane's start, alignment slack included. The last
        // plane present has no successor and runs to the end of the block.
        const uintptr_t next = p < 2 && starts[p + 1] != 0 ? starts[p + 1] : end;
        EXPECT_EQ(planes[p], static_cast<int64_t>(next - starts[p])) << p;
      }
    }
    EXPECT_EQ(QVIVS_ImageDestroy(&r), 0);
  }
  // Odd nv12 and nv21 sizes, a zero width and a size too large for the interface. All of them give
  // a total of 0 and overwrite the three entries with 0.
  const struct {
    int code, w, h;
  } refused[] = {{QVIVS_COLORSPACE_NV12, 101, 50},
                 {QVIVS_COLORSPACE_NV21, 100, 51},
                 {QVIVS_COLORSPACE_GRAY, 0, 50},
                 {QVIVS_COLORSPACE_RGBA, 65536, 65536}};
  for (const auto& c : refused) {
    int64_t planes[3] = {-1, -1, -1};
    EXPECT_EQ(QVIVS_ImageCalPlaneSizes(c.w, c.h, c.code, planes), 0) << c.code;
    EXPECT_EQ(planes[0] | planes[1] | planes[2], 0) << c.code;
  }
  // 16x16 gray is a valid size, so the 0 here comes from the missing output array.
  EXPECT_EQ(QVIVS_ImageCalPlaneSizes(16, 16, QVIVS_COLORSPACE_GRAY, nullptr), 0);
  TakeLines();
}

TEST_F(PictureCreateTest, ExternalModeKeepsTheCallersBuffers) {
  // 12800 bytes cover the padded picture: 112 * 64 luma bytes plus 112 * 32 chroma bytes make
  // 10752.
  std::vector<unsigned char> host(100 * 64 * 2);
  qvivs_pic_img_t r = Filled(0x33);
  // In external mode the two plane 1 addresses are inputs and must be set before the call; the
  // further planes are derived from them. The device address is made up, as the call just does
  // arithmetic on it.
  r.buffer_addr1.addr1 = host.data();
  r.buffer_addr2.addr1 = reinterpret_cast<void*>(uintptr_t{0x30000000});
  ASSERT_EQ(QVIVS_ImageCreateEmpty(&r, 100, 64, QVIVS_COLORSPACE_NV21, QVIVS_IMAGE_MEM_EXTERNAL),
            0);
  EXPECT_EQ(r.buffer_addr1.addr1, host.data());
  EXPECT_EQ(U(r.buffer_addr1.addr2), U(host.data()) + 112 * 64);
  EXPECT_EQ(U(r.buffer_addr2.addr2), 0x30000000u + 112 * 64);
  ASSERT_NE(r.private_data, nullptr);
  // An int of value 1 behind private_data marks the buffers as the caller's. Destroy relies on it
  // to tell such a record from one whose memory it has to free.
  EXPECT_EQ(*static_cast<int*>(r.private_data), 1);
  EXPECT_EQ(LiveBlocks(QVIVS_SDK_MEMORY_TYPE_CPU), 0u);

  // For an external record this releases the marker alone. Addresses and picture info stay,
  // whereas an owned record is wiped to zero.
  ASSERT_EQ(QVIVS_ImageDestroy(&r), 0);
  EXPECT_EQ(r.private_data, nullptr);
  EXPECT_EQ(r.buffer_addr1.addr1, host.data());
  EXPECT_EQ(r.image_info.width, 100);
  // Destroying it again now treats it as owned: nothing of ours to free
  // would be wrong, so the caller must not; the marker alone was ours.
}

TEST_F(PictureCreateTest, RefusalsLeaveTheRecord) {
  // The evenness rule answers before the size is computed, and an unsupported code logs two lines,
  // one from the size function and one from the caller. 32768 * 16384 * 4 is exactly 2^31, one
  // more than a signed 32-bit size can hold. 65536 * 65536 * 4 is 2^34, whose low 32 bits are
  // zero.
  const struct {
    const char* label;
    int w, h, code, flags;
    std::vector<Line> lines;
  } cases[] = {
      {"odd_nv12_width",
       101,
       50,
       QVIVS_COLORSPACE_NV12,
       0,
       {{"QVIVS_ImageCreateEmpty",
         "for nv21,nv12 color space, width and height must be even. [width:101 height:50]\n"}}},
      {"odd_nv21_height",
       100,
       51,
       QVIVS_COLORSPACE_NV21,
       0,
       {{"QVIVS_ImageCreateEmpty",
         "for nv21,nv12 color space, width and height must be even. [width:100 height:51]\n"}}},
      {"unsupported_code",
       100,
       50,
       6,
       0,
       {{"Image_CalSize", "Not support color space:6\n"},
        {"QVIVS_ImageCreateEmpty", "create image error. image size is 0\n"}}},
      {"zero_width",
       0,
       50,
       QVIVS_COLORSPACE_GRAY,
       0,
       {{"QVIVS_ImageCreateEmpty", "create image error. image size is 0\n"}}},
      {"beyond_the_memory_interface",
       65536,
       65536,
       QVIVS_COLORSPACE_RGBA,
       0,
       {{"QVIVS_ImageCreateEmpty", "create image error. image size is 0\n"}}},
      {"just_beyond_2GiB",
       32768,
       16384,
       QVIVS_COLORSPACE_RGBA,
       0,
       {{"QVIVS_ImageCreateEmpty", "create image error. image size is 0\n"}}},
  };
  for (const auto& c : cases) {
    const qvivs_pic_img_t before = Filled(0x77);
    qvivs_pic_img_t r = before;
    EXPECT_EQ(QVIVS_ImageCreateEmpty(&r, c.w, c.h, c.code, c.flags), -1) << c.label;
    // The record held a pattern, so equality shows that the refusal came before anything was
    // written.
    EXPECT_EQ(std::memcmp(&r, &before, sizeof(r)), 0) << c.label;
    EXPECT_EQ(TakeLines(), c.lines) << c.label;
  }
  EXPECT_EQ(QVIVS_ImageCreateEmpty(nullptr, 16, 16, QVIVS_COLORSPACE_GRAY, 0), -1);
  EXPECT_EQ(TakeLines(), (std::vector<Line>{{"QVIVS_ImageCreateEmpty", "image is null\n"}}));
}

TEST_F(PictureCreateTest, FailedAllocationLeavesTheRecord) {
  // Makes the simulated device allocation fail, so that creation breaks off after its arguments
  // have been accepted.
  platform_sim::fail_next(platform_sim::Call::kMmaAlloc, -1);
  const qvivs_pic_img_t before = Filled(0x11);
  qvivs_pic_img_t r = before;
  EXPECT_EQ(QVIVS_ImageCreateEmpty(&r, 64, 64, QVIVS_COLORSPACE_GRAY, QVIVS_IMAGE_MEM_FLAG_DEVICE),
            -1);
  EXPECT_EQ(std::memcmp(&r, &before, sizeof(r)), 0);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
}

TEST_F(PictureCreateTest, WithBufferUsesNoAlignmentAndAllocatesNothing) {
  const uint32_t before = LiveBlocks(QVIVS_SDK_MEMORY_TYPE_CPU);
  // Exactly the I420 size for 100x50: 100 * 50 rounds up to 8192, and each chroma plane of 50 * 25
  // rounds up to 4096.
  std::vector<unsigned char> host(16384);
  qvivs_pic_img_t r = Filled(0x22);
  ASSERT_EQ(QVIVS_ImageCreateWithBuffer(&r, 100, 50, QVIVS_COLORSPACE_I420, host.data(),
                                        reinterpret_cast<void*>(uintptr_t{0x20000000})),
            0);
  // The same picture made by QVIVS_ImageCreateEmpty has strides of 112 and 64; here the rows are
  // taken as tightly packed.
  EXPECT_EQ(r.image_info.stride, 100);
  EXPECT_EQ(r.image_info.uv_stride, 50);
  EXPECT_EQ(r.image_info.channels, 3);
  EXPECT_EQ(U(r.buffer_addr1.addr2), U(host.data()) + 8192);
  EXPECT_EQ(U(r.buffer_addr1.addr3), U(host.data()) + 8192 + 4096);
  EXPECT_EQ(U(r.buffer_addr2.addr3), 0x20000000u + 8192 + 4096);
  // No external marker is set in this mode, and the test accordingly does not hand the record to
  // QVIVS_ImageDestroy.
  EXPECT_EQ(r.private_data, nullptr);
  EXPECT_EQ(r.image_info.camera_id, 0);

  // A null base leaves its address set empty; narrow rows still 16 wide.
  ASSERT_EQ(QVIVS_ImageCreateWithBuffer(&r, 8, 3, QVIVS_COLORSPACE_RGB24, host.data(), nullptr), 0);
  EXPECT_EQ(r.image_info.stride, 48);
  EXPECT_EQ(r.buffer_addr2.addr1, nullptr);
  // The record still held the I420 planes of the first call, so the null shows that unused plane
  // addresses are cleared on reuse.
  EXPECT_EQ(r.buffer_addr1.addr2, nullptr);
  EXPECT_EQ(LiveBlocks(QVIVS_SDK_MEMORY_TYPE_CPU), before);
}

TEST_F(PictureCreateTest, DestroyOfNullIsANoOp) { EXPECT_EQ(QVIVS_ImageDestroy(nullptr), 0); }

// --- plane-address check -----------------------------------------------------------------

TEST_F(ImgpreTest, BufferAddressCheckByPlaneCount) {
  // The check looks at whether an address is null, so one variable's address serves for every
  // plane that is present.
  int a = 0;
  const void* p = &a;
  const struct {
    int code;
    const void *a1, *a2, *a3;
    bool ok;
  } cases[] = {
      {QVIVS_COLORSPACE_GRAY, p, nullptr, nullptr, true},
      {QVIVS_COLORSPACE_GRAY, nullptr, p, p, false},
      {QVIVS_COLORSPACE_NV12, p, p, nullptr, true},
      {QVIVS_COLORSPACE_NV12, p, nullptr, p, false},
      {QVIVS_COLORSPACE_I420, p, p, p, true},
      {QVIVS_COLORSPACE_I420, p, p, nullptr, false},
      {QVIVS_COLORSPACE_I420, nullptr, p, p, false},
      {2, nullptr, nullptr, nullptr, true},    // row without planes
      {180, nullptr, nullptr, nullptr, true},  // in no row: planes -1
  };
  for (const auto& c : cases) {
    // The record supplies the code and carries no planes itself; the addresses under test are the
    // three arguments.
    qvivs_pic_img_t r = Record(c.code, 4, 4, 4, 2);
    EXPECT_EQ(check_buffer_addr(&r, c.a1, c.a2, c.a3), c.ok) << c.code;
  }
}

// --- record check ------------------------------------------------------------------------

struct ValidCase {
  const char* label;
  qvivs_pic_img_t src, dst;
  int ret;
  std::string message;
};

void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.label; }

// Builds a record that passes the check at sizes the code allows. All three host addresses are set
// whatever the plane count, and the chroma stride is w / 2, which for nv12 is less than a chroma
// row; image_valid_check accepts that.
qvivs_pic_img_t Good(int code, int w, int h) {
  // Bytes per pixel by code: 3 for 8 and 17, 2 for 20, 4 for 14 and from 21 up, otherwise 1. The
  // stride depends on it: code 8 at width 100 gets 300.
  int bpp = code == 8 || code == 17 ? 3 : code == 20 ? 2 : code == 14 || code >= 21 ? 4 : 1;
  return Record(code, w, h, w * bpp, w / 2, {0x1000, 0x2000, 0x3000});
}

// The record is taken by value, so a change made for one row leaves the shared base records
// intact.
template <typename F>
qvivs_pic_img_t With(qvivs_pic_img_t r, F change) {
  change(r);
  return r;
}

// Most rows spoil one property of a passing pair; the rows named "before" spoil two and show which
// rule answers. A stride must hold start_x plus width in bytes: 64 is too small for width 64 at
// start 1, and 39 is one short of ten 4-byte pixels.
std::vector<ValidCase> ValidCases() {
  const qvivs_pic_img_t nv12 = Good(12, 64, 32);
  const qvivs_pic_img_t rgb = Good(8, 100, 10);
  return {
      {"passes", nv12, rgb, 0, ""},
      {"negative_code", With(nv12, [](auto& r) { r.image_info.color_space = -1; }), rgb, -3,
       "not support color. src_color:-1 dst_color:8\n"},
      {"code_190", nv12, With(rgb, [](auto& r) { r.image_info.color_space = 190; }), -3,
       "not support color. src_color:12 dst_color:190\n"},
      {"zero_height", nv12, With(rgb, [](auto& r) { r.image_info.height = 0; }), -4,
       "invalid size. src:[64x32] dst:[100x0]\n"},
      {"odd_nv12_height_src", With(nv12, [](auto& r) { r.image_info.height = 31; }), rgb, -4,
       "width/height must be even. src: [64x31] with color space: 12\n"},
      {"odd_i422_width_dst", nv12, Good(1, 63, 31), -4,
       "width/height must be even. dst: [63x31] with color space: 1\n"},
      {"odd_i422_height_passes", nv12, Good(1, 64, 31), 0, ""},
      {"odd_yuyv_like_code2", nv12, With(Good(2, 6, 3), [](auto& r) { r.image_info.width = 5; }),
       -4, "width/height must be even. dst: [5x3] with color space: 2\n"},
      // Checks run in order: the first failing one answers.
      {"code_before_size", With(nv12, [](auto& r) { r.image_info.width = 0; }),
       With(rgb, [](auto& r) { r.image_info.color_space = 200; }), -3,
       "not support color. src_color:12 dst_color:200\n"},
      {"size_before_evenness", With(nv12, [](auto& r) { r.image_info.height = 31; }),
       With(rgb, [](auto& r) { r.image_info.width = -4; }), -4,
       "invalid size. src:[64x31] dst:[-4x10]\n"},
      {"start_before_stride",
       With(nv12,
            [](auto& r) {
              // A stride of 1 breaks the next rule, which also returns -5, so here the text alone
              // shows that the start point was checked first.
              r.image_info.stride = 1;
              r.image_info.start_x = -2;
            }),
       rgb, -5, "invalid start point. src xy:[-2, 0] dst xy:[0 ,0]\n"},
      {"stride_before_buffers",
       With(nv12,
            [](auto& r) {
              // The missing plane would give -2; the expected -5 shows that strides are checked
              // before addresses.
              r.image_info.stride = 10;
              r.buffer_addr1.addr1 = nullptr;
            }),
       rgb, -5, "invalid stride. width,stride,start_x src:[64,10,0] dst:[100,300,0]\n"},
      {"negative_start", nv12, With(rgb, [](auto& r) { r.image_info.start_y = -1; }), -5,
       "invalid start point. src xy:[0, 0] dst xy:[0 ,-1]\n"},
      {"stride_below_width_plus_start", With(nv12, [](auto& r) { r.image_info.start_x = 1; }), rgb,
       -5, "invalid stride. width,stride,start_x src:[64,64,1] dst:[100,300,0]\n"},
      // rgb24 rows are 3 bytes per pixel: a stride of 100 bytes holds 33 pixels.
      {"rgb24_stride_in_bytes", nv12, With(rgb, [](auto& r) { r.image_info.stride = 100; }), -5,
       "invalid stride. width,stride,start_x src:[64,64,0] dst:[100,100,0]\n"},
      {"argb_stride_in_bytes", nv12,
       With(Good(14, 10, 2), [](auto& r) { r.image_info.stride = 39; }), -5,
       "invalid stride. width,stride,start_x src:[64,64,0] dst:[10,39,0]\n"},
      {"yuyv_stride_in_bytes", With(Good(20, 10, 2), [](auto& r) { r.image_info.stride = 19; }),
       rgb, -5, "invalid stride. width,stride,start_x src:[10,19,0] dst:[100,300,0]\n"},
      {"i420_uv_stride", With(Good(0, 64, 32), [](auto& r) { r.image_info.uv_stride = 31; }), rgb,
       -5, "invalid uv_stride. src_uv_stride:31 dst_uv_stride:50\n"},
      {"nv12_uv_stride_not_checked", With(nv12, [](auto& r) { r.image_info.uv_stride = 0; }), rgb,
       0, ""},
      {"src_missing_plane", With(nv12, [](auto& r) { r.buffer_addr1.addr2 = nullptr; }), rgb, -2,
       "invalid src buffer. color:12 buffer:[0x1000 (nil) 0x3000]\n"},
      {"device_planes_serve",
       With(nv12,
            [](auto& r) {
              // The host set lacks plane 2, but the device set has both planes that nv12 needs.
              // One complete set is enough for this check.
              r.buffer_addr1.addr2 = nullptr;
              r.buffer_addr2.addr1 = reinterpret_cast<void*>(0x9000);
              r.buffer_addr2.addr2 = reinterpret_cast<void*>(0xA000);
            }),
       rgb, 0, ""},
      {"dst_missing_plane", nv12, With(Good(0, 64, 32), [](auto& r) { r.buffer_addr1.addr3 = 0; }),
       -2,
       "invalid dst buffer. color:0 buffer1:[0x1000 0x2000 (nil)] buffer2:[(nil) (nil) (nil)]\n"},
  };
}

class ImageValidCheckTest : public ImgpreTest, public ::testing::WithParamInterface<ValidCase> {};

TEST_P(ImageValidCheckTest, CodeAndMessage) {
  const ValidCase& c = GetParam();
  EXPECT_EQ(image_valid_check(&c.src, &c.dst), c.ret);
  auto lines = TakeLines();
  if (c.message.empty()) {
    EXPECT_TRUE(lines.empty());
  } else {
    ASSERT_FALSE(lines.empty());
    // Compares the last line alone, which leaves room for lines logged earlier by functions called
    // during the check.
    EXPECT_EQ(lines.back(), (Line{"image_valid_check", c.message}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageValidCheckTest, ::testing::ValuesIn(ValidCases()),
                         [](const ::testing::TestParamInfo<ValidCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(ImgpreTest, ValidCheckNullAndPlanelessCodes) {
  qvivs_pic_img_t r = Good(3, 8, 8);
  EXPECT_EQ(image_valid_check(nullptr, &r), -2);
  char text[96];
  // The address of r changes from run to run, so the expected text is formatted here instead of
  // being written out.
  std::snprintf(text, sizeof(text), "Null error. src_image:%p dst_image:%p\n",
                static_cast<void*>(nullptr), static_cast<void*>(&r));
  EXPECT_EQ(TakeLines(), (std::vector<Line>{{"image_valid_check", text}}));
  // Code 180 is in no row: planes -1, so missing addresses pass the buffer
  // step (and it takes 2 bytes per pixel).
  qvivs_pic_img_t wide = Record(180, 8, 8, 16, 0);
  EXPECT_EQ(image_valid_check(&wide, &r), 0);
  // Eight pixels at 2 bytes need 16, so 15 is the first stride too small.
  wide.image_info.stride = 15;
  EXPECT_EQ(image_valid_check(&wide, &r), -5);
}

// --- sub-pictures ------------------------------------------------------------------------

TEST_F(ImgpreTest, Nv12SubPictureRoundsToEvenAndMovesBothSets) {
  qvivs_pic_img_t r = Record(12, 64, 32, 64, 64, {0x10000, 0x20000}, {0x80000, 0x90000});
  r.image_info.camera_id = 7;
  // An explicit rectangle replaces the record's own start: the addresses below are counted from x
  // = 3, not from 9.
  r.image_info.start_x = 9;
  // The corners are inclusive, giving x 3 to 10 and y 5 to 9, that is 8 by 5. For nv12 the start
  // rounds down to (2,4) and the size down to 8 by 4.
  const qvivs_image_rect_t rect = {{3, 5}, {10, 9}};
  qvivs_pic_img_t out = Filled(0x44);
  ASSERT_EQ(convert_to_unified_image(&r, &rect, &out), 0);
  EXPECT_EQ(out.image_info.width, 8);
  EXPECT_EQ(out.image_info.height, 4);
  EXPECT_EQ(out.image_info.start_x, 0);
  EXPECT_EQ(out.image_info.start_y, 0);
  EXPECT_EQ(out.image_info.camera_id, 7);
  EXPECT_EQ(out.image_info.stride, 64);
  EXPECT_EQ(U(out.buffer_addr1.addr1), 0x10000u + 4 * 64 + 2);
  // Chroma has half the rows, so luma row 4 becomes chroma row 2. The byte offset stays 2, because
  // a u and v pair covers two pixels.
  EXPECT_EQ(U(out.buffer_addr1.addr2), 0x20000u + 2 * 64 + 2);
  EXPECT_EQ(out.buffer_addr1.addr3, nullptr);
  EXPECT_EQ(U(out.buffer_addr2.addr1), 0x80000u + 4 * 64 + 2);
  EXPECT_EQ(U(out.buffer_addr2.addr2), 0x90000u + 2 * 64 + 2);
  EXPECT_EQ(out.buffer_addr2.addr3, nullptr);
}

TEST_F(ImgpreTest, SubPictureOfTheOwnRegionAndPerCodeRounding) {
  const struct {
    int code;
    int x, y, w, h;      // region of the record
    // Code 1 halves chroma horizontally, so x and width are rounded but y and height are kept:
    // (3,5) 7x9 becomes (2,5) 6x9. Codes 0, 12 and 15 round both directions, and 3 and 8 round
    // neither.
    int ox, oy, ow, oh;  // after rounding
    int bpp;
  } cases[] = {
      {0, 3, 5, 7, 9, 2, 4, 6, 8, 1}, {12, 3, 5, 7, 9, 2, 4, 6, 8, 1},
      {1, 3, 5, 7, 9, 2, 5, 6, 9, 1}, {3, 3, 5, 7, 9, 3, 5, 7, 9, 1},
      {8, 3, 5, 7, 9, 3, 5, 7, 9, 3}, {15, 1, 1, 3, 3, 0, 0, 2, 2, 1},
  };
  for (const auto& c : cases) {
    qvivs_pic_img_t r = Record(c.code, c.w, c.h, 100, 50, {0x10000, 0x20000, 0x30000});
    // With a null rectangle the region is the record's own start and size, so the start has to be
    // set here.
    r.image_info.start_x = static_cast<int16_t>(c.x);
    r.image_info.start_y = static_cast<int16_t>(c.y);
    qvivs_pic_img_t out{};
    ASSERT_EQ(convert_to_unified_image(&r, nullptr, &out), 0);
    EXPECT_EQ(out.image_info.width, c.ow) << c.code;
    EXPECT_EQ(out.image_info.height, c.oh) << c.code;
    // Offsets are in bytes: code 8 at (3,5) gives 5 * 100 + 3 * 3 = 509, and code 0 after rounding
    // to (2,4) gives 402.
    EXPECT_EQ(U(out.buffer_addr1.addr1), 0x10000u + c.oy * 100 + c.ox * c.bpp) << c.code;
  }
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(ImgpreTest, SubPictureWithoutARuleHasNoAddresses) {
  qvivs_pic_img_t r = Record(2, 8, 8, 16, 0, {0x10000}, {0x80000});
  qvivs_pic_img_t out{};
  // A code without an address rule still returns 0. The null addresses and the two logged lines,
  // one for each address set, are the sign that no sub-picture was formed.
  ASSERT_EQ(convert_to_unified_image(&r, nullptr, &out), 0);
  EXPECT_EQ(out.buffer_addr1.addr1, nullptr);
  EXPECT_EQ(out.buffer_addr2.addr1, nullptr);
  EXPECT_EQ(TakeLines(),
            (std::vector<Line>{{"Image_GetPlaneAddr", "not support color space:2\n"},
                               {"Image_GetPlaneAddr_HW", "not support color space:2\n"}}));
  EXPECT_EQ(convert_to_unified_image(nullptr, nullptr, &out), -1);
  EXPECT_EQ(convert_to_unified_image(&r, nullptr, nullptr), -1);
  EXPECT_EQ(TakeLines(), (std::vector<Line>{{"convert_to_unified_image", "image is null\n"},
                                            {"convert_to_unified_image", "image is null\n"}}));
}

}  // namespace imgpre_common_test
