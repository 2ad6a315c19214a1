// The scaler of the media-SDK stand-in: device and stretch.
#include "platform_sim/mi_scl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform_sim/mi_sys.h"
#include "platform_sim/sim_control.h"

namespace mi_scl_test {

namespace sim = platform_sim;

// A block of device memory, written and read as the device.
struct DevBlock {
  // These stay 0 if the allocation fails, and no destructor frees the block: it lives until the
  // fixture's sim::reset().
  uint64_t phys = 0;
  uint32_t size = 0;
  // A constructor cannot use ASSERT_EQ, which returns from the function, so a failed allocation is
  // recorded and the test runs on with phys 0.
  explicit DevBlock(uint32_t n) : size(n) { EXPECT_EQ(MI_SYS_MMA_Alloc(0, nullptr, n, &phys), 0); }
  void Fill(uint8_t v) {
    std::vector<uint8_t> bytes(size, v);
    EXPECT_EQ(sim::dev_write(phys, bytes.data(), size), 0);
  }
  std::vector<uint8_t> Read(uint64_t offset, size_t n) {
    std::vector<uint8_t> bytes(n);
    EXPECT_EQ(sim::dev_read(phys + offset, bytes.data(), n), 0);
    return bytes;
  }
};

// Both planes share one stride, as a row of interleaved chroma pairs is as wide in bytes as a luma
// row. A 64x8 picture gives 64 * 8 * 3 / 2 = 768 bytes. Passing 0 for uv describes a luma-only
// picture.
MI_SCL_Buffer_t Yuv(uint64_t y, uint64_t uv, uint32_t w, uint32_t h, uint32_t stride) {
  MI_SCL_Buffer_t b{};
  b.u32PixelFormat = MI_SCL_PIXEL_FORMAT_YUV420SP;
  b.u32Width = w, b.u32Height = h;
  b.u64PhyAddr[0] = y, b.u64PhyAddr[1] = uv;
  b.u32Stride[0] = b.u32Stride[1] = stride;
  b.u32BufSize = stride * h * 3 / 2;
  return b;
}

// The stride is in bytes, four per pixel, so 16 pixels need at least 64. The second plane address
// stays 0.
MI_SCL_Buffer_t Argb(uint64_t p, uint32_t w, uint32_t h, uint32_t stride) {
  MI_SCL_Buffer_t b{};
  b.u32PixelFormat = MI_SCL_PIXEL_FORMAT_ARGB8888;
  b.u32Width = w, b.u32Height = h;
  b.u64PhyAddr[0] = p;
  b.u32Stride[0] = b.u32Stride[1] = stride;
  b.u32BufSize = stride * h;
  return b;
}

class MiSclStretch : public ::testing::Test {
 protected:
  // The order matters: reset drops state left by an earlier test, and the device is created on an
  // initialised module. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    sim::reset();
    ASSERT_EQ(MI_SYS_Init(0), 0);
    MI_SCL_DevAttr_t attr{};
    ASSERT_EQ(MI_SCL_CreateDevice(MI_SCL_DEVICE_ID, &attr), 0);
  }
  void TearDown() override { sim::reset(); }
  static MI_SCL_Crop_t Crop(uint16_t x, uint16_t y, uint16_t w, uint16_t h) { return {x, y, w, h}; }
};

TEST_F(MiSclStretch, CopiesAtEqualSizeAndKeepsTheRecords) {
  DevBlock src(64 * 8 * 3 / 2), dst(64 * 8 * 3 / 2);
  std::vector<uint8_t> bytes(src.size);
  // The values wrap modulo 256, and a step of one 64-byte row adds 448 mod 256 = 192, so a copy
  // shifted by a byte or a row does not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  ASSERT_EQ(sim::dev_write(src.phys, bytes.data(), bytes.size()), 0);
  const MI_SCL_Buffer_t s = Yuv(src.phys, src.phys + 512, 64, 8, 64);
  const MI_SCL_Buffer_t d = Yuv(dst.phys, dst.phys + 512, 64, 8, 64);
  const MI_SCL_Crop_t c = Crop(0, 0, 64, 8);
  ASSERT_EQ(MI_SCL_StretchBuf(&s, &c, &d, 0), 0);
  EXPECT_EQ(dst.Read(0, bytes.size()), bytes);
  EXPECT_EQ(sim::scl_stretch_count(), 1u);
  const sim::StretchRecord last = sim::scl_last_stretch();
  // Comparing whole structs covers the fields left at zero too.
  EXPECT_EQ(std::memcmp(last.src, &s, sizeof(s)), 0);
  EXPECT_EQ(std::memcmp(last.crop, &c, sizeof(c)), 0);
  EXPECT_EQ(std::memcmp(last.dst, &d, sizeof(d)), 0);
}

TEST_F(MiSclStretch, ScalesTheCropOverTheWholeDestination) {
  // A source whose left half is 0 and right half 200: the crop of the right
  // half, doubled, is 200 everywhere.
  DevBlock src(32 * 4 * 3 / 2), dst(32 * 8 * 3 / 2);
  src.Fill(0);
  for (int r = 0; r < 4; ++r) {
    std::vector<uint8_t> right(16, 200);
    // Each write covers the right 16 bytes of a 32-byte row; row 3 covers offsets 112 to 127.
    ASSERT_EQ(sim::dev_write(src.phys + r * 32 + 16, right.data(), 16), 0);
  }
  const MI_SCL_Buffer_t s = Yuv(src.phys, 0, 32, 4, 32);  // luma only
  const MI_SCL_Buffer_t d = Yuv(dst.phys, dst.phys + 256, 32, 8, 32);
  // 16x4 becomes 32x8, a factor of two each way. If the crop were ignored, zeros from the left
  // half would reach the output.
  const MI_SCL_Crop_t c = Crop(16, 0, 16, 4);
  ASSERT_EQ(MI_SCL_StretchBuf(&s, &c, &d, 0), 0);
  EXPECT_EQ(dst.Read(0, 256), std::vector<uint8_t>(256, 200));
  // Gray into nv12: neutral chroma.
  EXPECT_EQ(dst.Read(256, 128), std::vector<uint8_t>(128, 128));
}

TEST_F(MiSclStretch, ConvertsBetweenYuvAndArgb) {
  DevBlock yuv(16 * 2 * 3 / 2), argb(16 * 2 * 4), back(16 * 2 * 3 / 2);
  // The 48 bytes are 32 of luma, set to 235 below, followed by 16 of chroma at the neutral 128.
  std::vector<uint8_t> white(48, 128);
  std::memset(white.data(), 235, 32);
  ASSERT_EQ(sim::dev_write(yuv.phys, white.data(), 48), 0);
  const MI_SCL_Buffer_t s = Yuv(yuv.phys, yuv.phys + 32, 16, 2, 16);
  const MI_SCL_Buffer_t a = Argb(argb.phys, 16, 2, 64);
  const MI_SCL_Crop_t c = Crop(0, 0, 16, 2);
  ASSERT_EQ(MI_SCL_StretchBuf(&s, &c, &a, 0), 0);
  // Luma 235 is white in limited-range video, so it must expand to the full 255 rather than stay
  // 235.
  EXPECT_EQ(argb.Read(0, 4), (std::vector<uint8_t>{255, 255, 255, 255}));  // A, R, G, B
  const MI_SCL_Buffer_t b = Yuv(back.phys, back.phys + 32, 16, 2, 16);
  ASSERT_EQ(MI_SCL_StretchBuf(&a, &c, &b, 0), 0);
  // White survives the round trip exactly, 235 to 255 and back, so no rounding tolerance is
  // needed.
  EXPECT_EQ(back.Read(0, 1)[0], 235);
  EXPECT_EQ(back.Read(32, 2), (std::vector<uint8_t>{128, 128}));
}

// Each case changes one thing in an otherwise valid call, so the error code can be tied to that
// change.
TEST_F(MiSclStretch, Refusals) {
  DevBlock src(32 * 4 * 3 / 2), dst(32 * 4 * 3 / 2);
  const MI_SCL_Buffer_t s = Yuv(src.phys, src.phys + 128, 32, 4, 32);
  const MI_SCL_Buffer_t d = Yuv(dst.phys, dst.phys + 128, 32, 4, 32);
  const MI_SCL_Crop_t whole = Crop(0, 0, 32, 4);
  MI_SCL_Buffer_t other = d;
  other.u32PixelFormat = 0x51;
  EXPECT_EQ(MI_SCL_StretchBuf(&s, &whole, &other, 0),
            MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_NOT_SUPPORT));
  // 8 + 32 = 40 passes the source width of 32, although the crop size alone would fit.
  const MI_SCL_Crop_t outside = Crop(8, 0, 32, 4);
  EXPECT_EQ(MI_SCL_StretchBuf(&s, &outside, &d, 0),
            MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_INVALID_PARAM));
  MI_SCL_Buffer_t beyond = d;
  // 40 rows of 32 bytes need 1280 bytes for luma alone, while the block holds 192. u32BufSize
  // keeps its old value.
  beyond.u32Height = 40;  // rows past the block
  EXPECT_EQ(MI_SCL_StretchBuf(&s, &whole, &beyond, 0),
            MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_INVALID_PARAM));
  // The arguments are valid again, so this error can come only from the injection. The call uses
  // it up, leaving the next one to report the missing device.
  sim::fail_next(sim::Call::kSclStretchBuf, MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_FAILED));
  EXPECT_EQ(MI_SCL_StretchBuf(&s, &whole, &d, 0), MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_FAILED));
  ASSERT_EQ(MI_SCL_DestroyDevice(MI_SCL_DEVICE_ID), 0);
  EXPECT_EQ(MI_SCL_StretchBuf(&s, &whole, &d, 0), MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_NOT_READY));
  // Refused and injected calls alike leave the count at zero.
  EXPECT_EQ(sim::scl_stretch_count(), 0u);
}

TEST_F(MiSclStretch, ReadsTheDeviceView) {
  // The mode can change only while no blocks are live, and reset also undoes SetUp's work, so the
  // module and the device are set up again before the first allocation.
  sim::reset();
  ASSERT_TRUE(sim::set_coherence(sim::Coherence::kStrict));
  ASSERT_EQ(MI_SYS_Init(0), 0);
  MI_SCL_DevAttr_t attr{};
  ASSERT_EQ(MI_SCL_CreateDevice(MI_SCL_DEVICE_ID, &attr), 0);
  DevBlock src(4096), dst(4096);
  void* host = nullptr;
  ASSERT_EQ(MI_SYS_Mmap(src.phys, 4096, &host, 1), 0);
  std::memset(host, 77, 4096);  // CPU writes, not yet flushed
  const MI_SCL_Buffer_t s = Yuv(src.phys, 0, 32, 4, 32);
  const MI_SCL_Buffer_t d = Yuv(dst.phys, 0, 32, 4, 32);
  const MI_SCL_Crop_t c = Crop(0, 0, 32, 4);
  ASSERT_EQ(MI_SCL_StretchBuf(&s, &c, &d, 0), 0);
  // Only a rise is required, because one stretch may touch the unflushed range more than once.
  EXPECT_GT(sim::coherence_violations(), 0u);
  EXPECT_EQ(dst.Read(0, 1)[0], 0);  // the stale device view
  ASSERT_EQ(MI_SYS_FlushInvCache(host, 4096), 0);
  // The counter is cumulative, so the second stretch is judged by its difference from this value.
  const uint64_t before = sim::coherence_violations();
  ASSERT_EQ(MI_SCL_StretchBuf(&s, &c, &d, 0), 0);
  EXPECT_EQ(sim::coherence_violations(), before);
  // Read goes through the device view, so the destination needs no flush before the check.
  EXPECT_EQ(dst.Read(0, 1)[0], 77);
  ASSERT_EQ(MI_SYS_Munmap(host, 4096), 0);
}

}  // namespace mi_scl_test
