// The plain unit's image flip: every flag pair on every colour space 0 to 7
// against a pixel-level reference, chroma pairs kept whole, regions of
// interest with the bytes around them unchanged.
#include "algutils/ImageFlip_c.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_pic_img.h"
#include "qvop_image.h"
#include "tensor_fixture.h"

namespace flip_test {

// The bytes of pixel (x, y) of a picture record, one address per sample:
// every plane sample the pixel owns, chroma of its 2 x 2 block included.
std::vector<uint8_t*> Samples(const qvivs_pic_img_t& pic, int color_space, int x, int y) {
  auto* p1 = static_cast<uint8_t*>(pic.buffer_addr1.addr1);
  auto* p2 = static_cast<uint8_t*>(pic.buffer_addr1.addr2);
  auto* p3 = static_cast<uint8_t*>(pic.buffer_addr1.addr3);
  // Both strides count bytes and are signed, so the offsets below stay in signed arithmetic.
  // Chroma has its own stride, which the two 4:2:0 layouts use.
  const ptrdiff_t stride = pic.image_info.stride;
  const ptrdiff_t uv = pic.image_info.uv_stride;
  switch (color_space) {
    case QVOP_IVS_COLORSPACE_RGB:
    case QVOP_IVS_COLORSPACE_BGR: {
      // Packed pixels are three bytes wide: pixel (2, 1) starts at stride + 6.
      uint8_t* px = p1 + y * stride + 3 * x;
      return {px, px + 1, px + 2};
    }
    case QVOP_IVS_COLORSPACE_RGBP:
    case QVOP_IVS_COLORSPACE_BGRP:
      // The three planes are full size and share the first stride, so one offset serves them all.
      return {p1 + y * stride + x, p2 + y * stride + x, p3 + y * stride + x};
    case QVOP_IVS_COLORSPACE_YUV420:
      // Halving both coordinates gives the four pixels of a 2 x 2 block the same chroma addresses:
      // (2, 0) and (3, 1) both reach column 1 of chroma row 0.
      return {p1 + y * stride + x, p2 + (y / 2) * uv + x / 2, p3 + (y / 2) * uv + x / 2};
    case QVOP_IVS_COLORSPACE_YUV420SP:
    case QVOP_IVS_COLORSPACE_YUV420SP_VU: {
      // Dividing before doubling rounds down to the start of a pair: x = 5 gives byte 4, so the
      // samples are bytes 4 and 5. Their order in the list is fixed, so a pair with its two bytes
      // swapped fails the comparison.
      uint8_t* pair = p2 + (y / 2) * uv + 2 * (x / 2);
      return {p1 + y * stride + x, pair, pair + 1};
    }
    default:
      return {p1 + y * stride + x};
  }
}

// Drives flips through the public entry and reads the results back in two ways: by pixel through a
// picture record, and by raw plane bytes through a snapshot.
class FlipOpsTest : public tensor_test::TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // The record points into the image's own planes, so it can be used to write the image as well as
  // read it. With region 1 its addresses start at the region's corner, and pixel (0, 0) is then
  // the region's first pixel.
  qvivs_pic_img_t Record(void* image, int region) {
    qvivs_pic_img_t pic{};
    EXPECT_EQ(QVOP_Image_Construct_QvivsPicImg(image, &pic, 1, region), 0);
    return pic;
  }
  // Every plane byte of the image set from the generator.
  void Fill(void* image, std::mt19937& rng) {
    for (int k = 0; k < QVOP_Image_MatrixNumber(image); ++k) {
      void* plane = QVOP_Image_GetMatrix(image, k);
      QVOP_Matrix_Write(plane);
      auto* data = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(plane, nullptr));
      const int* sizes = QVOP_Matrix_Sizes(plane);
      // Step times rows, not width times rows, so any padding at the row ends is filled too.
      const size_t bytes = static_cast<size_t>(QVOP_Matrix_Stepi(plane, 0)) * sizes[0];
      for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(rng());
    }
  }
  // Planes are joined in matrix order, padding included. RegionIntoRegion walks the planes in the
  // same order to turn an address into an index here, so the two must stay in step.
  std::vector<uint8_t> Snapshot(void* image) {
    std::vector<uint8_t> all;
    for (int k = 0; k < QVOP_Image_MatrixNumber(image); ++k) {
      void* plane = QVOP_Image_GetMatrix(image, k);
      auto* data = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(plane, nullptr));
      const size_t bytes = static_cast<size_t>(QVOP_Matrix_Stepi(plane, 0)) *
                           static_cast<size_t>(QVOP_Matrix_Sizes(plane)[0]);
      all.insert(all.end(), data, data + bytes);
    }
    return all;
  }
  int Flip(void* src, void* dst, int vertical, int horizontal, int src_roi = 0, int dst_roi = 0) {
    qvivs_alg_utils_image_flip_param_tag ctrl{};
    ctrl.vertical_flip = vertical;
    ctrl.horizontal_flip = horizontal;
    ctrl.src_roi = src_roi;
    ctrl.dst_roi = dst_roi;
    void* s[1] = {src};
    void* d[1] = {dst};
    return QVIVS_ALG_Utils_ImageFlip(handle_, s, 1, d, &ctrl);
  }
};

TEST_F(FlipOpsTest, EveryFlagPairOnEveryColourSpace) {
  std::mt19937 rng(4242u);
  const int width = 8, height = 6;
  // Counts through the enum values, so it relies on the colour spaces from YUV420 to BGRP being
  // consecutive.
  for (int cs = QVOP_IVS_COLORSPACE_YUV420; cs <= QVOP_IVS_COLORSPACE_BGRP; ++cs) {
    for (int flags = 0; flags < 4; ++flags) {
      // Bit 0 is vertical and bit 1 horizontal: flags 2 flips horizontally only, and 0 is a plain
      // copy.
      const int vertical = flags & 1, horizontal = flags >> 1;
      SCOPED_TRACE("colour space " + std::to_string(cs) + " vertical " + std::to_string(vertical) +
                   " horizontal " + std::to_string(horizontal));
      void* src = Image(width, height, cs);
      void* dst = Image(width, height, cs);
      ASSERT_NE(src, nullptr);
      Fill(src, rng);
      // Random bytes in the destination make a pixel the flip failed to write show up as a
      // mismatch.
      Fill(dst, rng);
      ASSERT_EQ(Flip(src, dst, vertical, horizontal), 0) << LastMessage();
      const qvivs_pic_img_t s = Record(src, 0);
      const qvivs_pic_img_t d = Record(dst, 0);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const std::vector<uint8_t*> to = Samples(d, cs, x, y);
          // The reference mirrors coordinates: at width 8, x = 0 and 1 read 7 and 6, both in
          // chroma column 3. Even sizes are needed for this, since with an odd width the two
          // pixels of one chroma column would mirror into different ones.
          const std::vector<uint8_t*> from =
              Samples(s, cs, horizontal ? width - 1 - x : x, vertical ? height - 1 - y : y);
          for (size_t k = 0; k < to.size(); ++k)
            ASSERT_EQ(*to[k], *from[k]) << "pixel " << x << "," << y << " sample " << k;
        }
    }
  }
}

// The left chroma pair of an NV12 row ends at the right edge, U first.
TEST_F(FlipOpsTest, ChromaPairsMoveWhole) {
  void* src = Image(4, 2, QVOP_IVS_COLORSPACE_YUV420SP);
  void* dst = Image(4, 2, QVOP_IVS_COLORSPACE_YUV420SP);
  const qvivs_pic_img_t s = Record(src, 0);
  auto* chroma = static_cast<uint8_t*>(s.buffer_addr1.addr2);
  // A 4 x 2 picture has a single chroma row of two pairs, so these four bytes are the whole plane.
  const uint8_t pairs[4] = {'U', 'V', 'u', 'v'};
  memcpy(chroma, pairs, 4);
  ASSERT_EQ(Flip(src, dst, 0, 1), 0);
  const qvivs_pic_img_t d = Record(dst, 0);
  // Reversing single bytes instead of pairs would give "vuVU".
  EXPECT_EQ(std::string(static_cast<char*>(d.buffer_addr1.addr2), 4), "uvUV");
}

// A region flipped into a region of the same size elsewhere; every byte
// outside the destination region stays as it was.
TEST_F(FlipOpsTest, RegionIntoRegion) {
  std::mt19937 rng(99u);
  for (int cs : {QVOP_IVS_COLORSPACE_Y, QVOP_IVS_COLORSPACE_RGB, QVOP_IVS_COLORSPACE_YUV420SP}) {
    SCOPED_TRACE(cs);
    // Of different widths: each side's rows at its own stride.
    void* src = Image(12, 10, cs);
    void* dst = Image(20, 12, cs);
    Fill(src, rng);
    Fill(dst, rng);
    // Corners are inclusive: 2 to 7 is six columns and 2 to 5 four rows, the same as the
    // destination's 4 to 9 and 4 to 7. Even corners keep chroma blocks aligned for the 4:2:0 case.
    const qvivs_rect_t src_rect = {{2, 2}, {7, 5}};
    const qvivs_rect_t dst_rect = {{4, 4}, {9, 7}};
    ASSERT_EQ(QVOP_Image_SetROI(src, &src_rect), 0);
    ASSERT_EQ(QVOP_Image_SetROI(dst, &dst_rect), 0);
    // Taken after the fill and before the flip, as the baseline for the bytes outside the region.
    const std::vector<uint8_t> before = Snapshot(dst);
    ASSERT_EQ(Flip(src, dst, 1, 1, 1, 1), 0) << LastMessage();
    const qvivs_pic_img_t s = Record(src, 1);
    const qvivs_pic_img_t d = Record(dst, 1);
    const int w = 6, h = 4;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::vector<uint8_t*> to = Samples(d, cs, x, y);
        // Coordinates count from each region's own corner, so the mirror uses the region's 6 x 4
        // size, not the image's.
        const std::vector<uint8_t*> from = Samples(s, cs, w - 1 - x, h - 1 - y);
        for (size_t k = 0; k < to.size(); ++k) ASSERT_EQ(*to[k], *from[k]) << x << "," << y;
      }
    // Outside the region: compare the whole planes with the region's bytes
    // taken from the result.
    std::vector<uint8_t> after = Snapshot(dst);
    size_t changed_outside = 0;
    // One flag per snapshot byte. Pixels sharing a chroma pair set the same flags again, which
    // changes nothing.
    std::vector<bool> inside(after.size(), false);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (uint8_t* at : Samples(d, cs, x, y)) {
          // Samples of later planes are found by their plane's offset in
          // the snapshot.
          size_t offset = 0;
          for (int k = 0; k < QVOP_Image_MatrixNumber(dst); ++k) {
            void* plane = QVOP_Image_GetMatrix(dst, k);
            const auto* data = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(plane, nullptr));
            const size_t bytes = static_cast<size_t>(QVOP_Matrix_Stepi(plane, 0)) *
                                 static_cast<size_t>(QVOP_Matrix_Sizes(plane)[0]);
            // The plane whose byte range holds the address is the right one; offset is by then the
            // total size of the planes before it. The first region pixel's luma, at (4, 4), lands
            // at four luma steps plus 4.
            if (at >= data && at < data + bytes) {
              inside[offset + static_cast<size_t>(at - data)] = true;
              break;
            }
            offset += bytes;
          }
        }
    // Row padding was never flagged, so it counts as outside and must be unchanged too.
    for (size_t i = 0; i < after.size(); ++i)
      if (!inside[i] && after[i] != before[i]) ++changed_outside;
    EXPECT_EQ(changed_outside, 0u);
  }
}

TEST_F(FlipOpsTest, EveryUnitOfTheChipPlatformRunsThePlainKernel) {
  // The callback flips on the handle it is given, not the fixture's, and hands back only the
  // status. The pixels are neither filled nor compared here.
  ExpectEveryChipUnitRuns<algutils::Op::ImageFlip>(&algutils::ImageFlip_c, [&](void* chip) {
    void* src = Image(4, 2, QVOP_IVS_COLORSPACE_Y);
    void* dst = Image(4, 2, QVOP_IVS_COLORSPACE_Y);
    qvivs_alg_utils_image_flip_param_tag ctrl{};
    ctrl.horizontal_flip = 1;
    void* s[1] = {src};
    void* d[1] = {dst};
    return QVIVS_ALG_Utils_ImageFlip(chip, s, 1, d, &ctrl);
  });
}

}  // namespace flip_test
