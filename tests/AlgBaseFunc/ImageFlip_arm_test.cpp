// Image flip on the NEON unit: the plain kernel as oracle on seeded
// pictures of every handled colour space, flag pair, size and region; the
// named layouts; the colour spaces it leaves to the plain unit; and the
// three row reversals at every length and start offset.
#include "algutils/ImageFlip_arm.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "arm_fixture.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_pic_img.h"
#include "qvop_image.h"

namespace flip_arm_test {

using arm_test::Seeded;

const int kHandled[] = {QVOP_IVS_COLORSPACE_Y,           QVOP_IVS_COLORSPACE_YUV420SP,
                        QVOP_IVS_COLORSPACE_YUV420SP_VU, QVOP_IVS_COLORSPACE_RGB,
                        QVOP_IVS_COLORSPACE_BGR,         QVOP_IVS_COLORSPACE_RGBP,
                        QVOP_IVS_COLORSPACE_BGRP};

bool Is420(int cs) {
  return cs == QVOP_IVS_COLORSPACE_YUV420SP || cs == QVOP_IVS_COLORSPACE_YUV420SP_VU;
}

class FlipArmTest : public arm_test::ArmFixture<> {
 protected:
  static qvivs_alg_utils_image_flip_param_tag Ctrl(int vertical, int horizontal, int src_roi = 0,
                                                   int dst_roi = 0) {
    qvivs_alg_utils_image_flip_param_tag ctrl{};
    ctrl.vertical_flip = vertical;
    ctrl.horizontal_flip = horizontal;
    ctrl.src_roi = src_roi;
    ctrl.dst_roi = dst_roi;
    return ctrl;
  }
  int RunArm(std::vector<void*> src, std::vector<void*> dst,
             const qvivs_alg_utils_image_flip_param_tag& ctrl) {
    return algutils::ImageFlip_arm(Arm(), src.data(), static_cast<uint32_t>(src.size()), dst.data(),
                                   &ctrl);
  }
  int RunPlain(std::vector<void*> src, std::vector<void*> dst,
               const qvivs_alg_utils_image_flip_param_tag& ctrl) {
    return PlainKernel<algutils::Op::ImageFlip>()(
        Plain(), src.data(), static_cast<uint32_t>(src.size()), dst.data(), &ctrl);
  }
  static std::vector<uint8_t*> PlaneBytes(void* image, std::vector<size_t>* sizes) {
    std::vector<uint8_t*> planes;
    for (int k = 0; k < QVOP_Image_MatrixNumber(image); ++k) {
      void* plane = QVOP_Image_GetMatrix(image, k);
      planes.push_back(static_cast<uint8_t*>(QVOP_Matrix_Ptr2(plane, nullptr)));
      sizes->push_back(static_cast<size_t>(QVOP_Matrix_Stepi(plane, 0)) *
                       static_cast<size_t>(QVOP_Matrix_Sizes(plane)[0]));
    }
    return planes;
  }
  // Every plane byte drawn (or set to `value` when not negative).
  static void Fill(void* image, Seeded* draw, int value = -1) {
    std::vector<size_t> sizes;
    const std::vector<uint8_t*> planes = PlaneBytes(image, &sizes);
    for (size_t k = 0; k < planes.size(); ++k)
      for (size_t i = 0; i < sizes[k]; ++i)
        planes[k][i] = static_cast<uint8_t>(value >= 0 ? value : draw->Pick(0, 255));
  }
  static std::vector<uint8_t> Snapshot(void* image) {
    std::vector<size_t> sizes;
    const std::vector<uint8_t*> planes = PlaneBytes(image, &sizes);
    std::vector<uint8_t> all;
    for (size_t k = 0; k < planes.size(); ++k)
      all.insert(all.end(), planes[k], planes[k] + sizes[k]);
    return all;
  }
  // A copy of `image`'s bytes in a new image of the same shape and region.
  void* Twin(void* image) {
    void* twin =
        Image(QVOP_Image_Width(image), QVOP_Image_Height(image), QVOP_Image_ColorSpace(image));
    qvivs_rect_t roi{};
    EXPECT_EQ(QVOP_Image_GetROI(image, &roi), 0);
    EXPECT_EQ(QVOP_Image_SetROI(twin, &roi), 0);
    std::vector<size_t> sizes, twin_sizes;
    const std::vector<uint8_t*> from = PlaneBytes(image, &sizes);
    const std::vector<uint8_t*> to = PlaneBytes(twin, &twin_sizes);
    for (size_t k = 0; k < from.size(); ++k) memcpy(to[k], from[k], sizes[k]);
    return twin;
  }
  // An image of at least w x h with, half the time, a w x h region placed
  // inside a larger one (even corners for 4:2:0). Returns the region flag.
  int Placed(Seeded& draw, int cs, int w, int h, void** image) {
    if (!draw.Chance(50)) {
      *image = Image(w, h, cs);
      return 0;
    }
    const int even = Is420(cs) ? 2 : 1;
    const int x = draw.Pick(0, 9) / even * even, y = draw.Pick(0, 5) / even * even;
    *image =
        Image(x + w + draw.Pick(0, 9) / even * even, y + h + draw.Pick(0, 4) / even * even, cs);
    const qvivs_rect_t roi = {{static_cast<int16_t>(x), static_cast<int16_t>(y)},
                              {static_cast<int16_t>(x + w - 1), static_cast<int16_t>(y + h - 1)}};
    EXPECT_EQ(QVOP_Image_SetROI(*image, &roi), 0);
    return 1;
  }
};

// ---- Against the plain kernel --------------------------------------------------------

// Seven colour spaces, widths 1..70 each with a height from 70 down to 1
// (even for 4:2:0, which the image layer requires) and two of the four
// flag pairs in turn, regions on either side: every plane byte of both
// results equal.
// Seconds under emulation: it runs with the stress entries.
class FlipArmStress : public FlipArmTest {};

TEST_F(FlipArmStress, SeededPicturesEqualThePlainKernel) {
  uint32_t seed = 8500;
  for (int cs : kHandled)
    for (int w = 1; w <= 70; ++w)
      for (int flags : {w % 4, (w + 1) % 4}) {
        Seeded draw(++seed);
        int width = w, height = 71 - w;
        if (Is420(cs)) {
          width += width % 2;
          height += height % 2;
        }
        SCOPED_TRACE("colour space " + std::to_string(cs) + " flags " + std::to_string(flags) +
                     " size " + std::to_string(width) + "x" + std::to_string(height));
        void* src = nullptr;
        void* arm = nullptr;
        const int src_roi = Placed(draw, cs, width, height, &src);
        const int dst_roi = Placed(draw, cs, width, height, &arm);
        Fill(src, &draw);
        Fill(arm, &draw);
        void* plain = Twin(arm);
        const auto ctrl = Ctrl(flags & 1, flags >> 1, src_roi, dst_roi);
        ASSERT_EQ(RunPlain({src}, {plain}, ctrl), 0);
        ASSERT_EQ(RunArm({src}, {arm}, ctrl), 0);
        ASSERT_EQ(Snapshot(arm), Snapshot(plain));
        DestroyObjects();  // storage piles up in the memory handle otherwise
      }
}

// ---- Named layouts ----------------------------------------------------------------------

struct Named {
  const char* name;
  int cs, width, height, vertical, horizontal;
  int plane;                // the plane looked at
  std::vector<uint8_t> in;  // its first bytes (row by row)
  std::vector<uint8_t> out;
};

TEST_F(FlipArmTest, NamedLayouts) {
  const Named cases[] = {
      {"no flags: a copy",
       QVOP_IVS_COLORSPACE_Y,
       3,
       2,
       0,
       0,
       0,
       {1, 2, 3, 4, 5, 6},
       {1, 2, 3, 4, 5, 6}},
      {"chroma pairs stay whole",
       QVOP_IVS_COLORSPACE_YUV420SP,
       6,
       2,
       0,
       1,
       1,
       {'U', 'V', 'u', 'v', 'P', 'Q'},
       {'P', 'Q', 'u', 'v', 'U', 'V'}},
      {"whole pixels reversed",
       QVOP_IVS_COLORSPACE_RGB,
       3,
       1,
       0,
       1,
       0,
       {'r', 'g', 'b', 'R', 'G', 'B', '1', '2', '3'},
       {'1', '2', '3', 'R', 'G', 'B', 'r', 'g', 'b'}},
      {"chroma flips half the rows",
       QVOP_IVS_COLORSPACE_YUV420SP_VU,
       2,
       4,
       1,
       0,
       1,
       {'a', 'b', 'c', 'd'},
       {'c', 'd', 'a', 'b'}},
      {"planes flipped alike", QVOP_IVS_COLORSPACE_BGRP, 2, 2, 1, 1, 2, {1, 2, 3, 4}, {4, 3, 2, 1}},
  };
  for (const Named& c : cases) {
    SCOPED_TRACE(c.name);
    void* src = Image(c.width, c.height, c.cs);
    void* dst = Image(c.width, c.height, c.cs);
    Fill(src, nullptr, 0);
    Fill(dst, nullptr, 0);
    void* src_plane = QVOP_Image_GetMatrix(src, c.plane);
    void* dst_plane = QVOP_Image_GetMatrix(dst, c.plane);
    const int src_step = QVOP_Matrix_Stepi(src_plane, 0);
    const int dst_step = QVOP_Matrix_Stepi(dst_plane, 0);
    const int row = static_cast<int>(c.in.size()) / QVOP_Matrix_Sizes(src_plane)[0];
    auto* from = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(src_plane, nullptr));
    for (size_t i = 0; i < c.in.size(); ++i) from[i / row * src_step + i % row] = c.in[i];
    ASSERT_EQ(RunArm({src}, {dst}, Ctrl(c.vertical, c.horizontal)), 0);
    const auto* to = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(dst_plane, nullptr));
    std::vector<uint8_t> got;
    for (size_t i = 0; i < c.out.size(); ++i) got.push_back(to[i / row * dst_step + i % row]);
    EXPECT_EQ(got, c.out);
  }
}

// YUV420 and a four-channel code: -2 for the whole list with nothing
// written, the pair of a colour space it flips included; through the
// handle the plain unit serves YUV420.
TEST_F(FlipArmTest, ColourSpacesLeftToThePlainUnit) {
  for (int cs : {QVOP_IVS_COLORSPACE_YUV420, QVOP_IVS_COLORSPACE_ARGB}) {
    SCOPED_TRACE(cs);
    void* grey = Image(4, 2, QVOP_IVS_COLORSPACE_Y);
    void* grey_dst = Image(4, 2, QVOP_IVS_COLORSPACE_Y);
    void* src = Image(4, 2, cs);
    void* dst = Image(4, 2, cs);
    Fill(grey, nullptr, 7);
    Fill(grey_dst, nullptr, 0);
    Fill(src, nullptr, 9);
    Fill(dst, nullptr, 0);
    EXPECT_EQ(RunArm({grey, src}, {grey_dst, dst}, Ctrl(1, 1)), -2);
    EXPECT_EQ(Snapshot(grey_dst), std::vector<uint8_t>(Snapshot(grey_dst).size(), 0));
    EXPECT_EQ(Snapshot(dst), std::vector<uint8_t>(Snapshot(dst).size(), 0));
  }
  Seeded draw(8400);
  void* src = Image(6, 4, QVOP_IVS_COLORSPACE_YUV420);
  void* dst = Image(6, 4, QVOP_IVS_COLORSPACE_YUV420);
  Fill(src, &draw);
  Fill(dst, nullptr, 0);
  void* want = Twin(dst);
  const auto ctrl = Ctrl(1, 1);
  ASSERT_EQ(RunPlain({src}, {want}, ctrl), 0);
  PreferArm(algutils::Op::ImageFlip);
  void* s[1] = {src};
  void* d[1] = {dst};
  ASSERT_EQ(QVIVS_ALG_Utils_ImageFlip(handle_, s, 1, d, &ctrl), 0);
  EXPECT_EQ(Snapshot(dst), Snapshot(want));
}

// A picture flipped onto itself would read rows it already wrote (80 of the
// 160 pixels of a 40 x 4 grey picture came out wrong, reported as
// success): refused on both units, the picture unchanged; so is a
// destination over the source's planes.
TEST_F(FlipArmTest, InPlaceIsRefusedWithThePictureUnchanged) {
  const qvop_nnx_platform_config_t plain_only = algutils_test::MakeConfig({0, 0, 0, 0, 0});
  AlgUtilsPlatform* plain = Create(Param(&plain_only, "flip_plain"));
  ASSERT_NE(plain, nullptr);
  PreferArm(algutils::Op::ImageFlip);
  Seeded draw(8600);
  void* picture = Image(40, 4, QVOP_IVS_COLORSPACE_Y);
  Fill(picture, &draw);
  void* plane = QVOP_Image_GetMatrix(picture, 0);
  void* over = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&over, 40, 4, QVOP_IVS_COLORSPACE_Y, QVOP_MATRIX_8U, &plane, 1, 0),
            0);
  const std::vector<uint8_t> before = Snapshot(picture);
  for (void* handle : {handle_, static_cast<void*>(static_cast<IAlgUtils*>(plain))})
    for (void* dst : {picture, over})
      for (int flags = 1; flags < 4; ++flags) {
        void* s[1] = {picture};
        void* d[1] = {dst};
        const auto ctrl = Ctrl(flags & 1, flags >> 1);
        ClearLog();
        EXPECT_EQ(QVIVS_ALG_Utils_ImageFlip(handle, s, 1, d, &ctrl), -2);
        const std::vector<std::string> messages = Messages();
        EXPECT_EQ(messages.empty() ? std::string() : messages.back(),
                  algutils_test::CheckText("Image_Overlap(src[i], dst[i]) == false"));
        EXPECT_EQ(Snapshot(picture), before);
      }
  QVOP_Image_Destroy(over);
}

// ---- The row reversals ---------------------------------------------------------------------

// n units from 0 to 100 at every start offset 0..15 of source and
// destination (each source offset with three destination offsets, which
// together take every value): the exact reversal, and no byte written
// outside it.
TEST_F(FlipArmTest, RowReversalsAtEveryLengthAndOffset) {
  struct Routine {
    const char* name;
    void (*reverse)(const uint8_t*, uint8_t*, size_t);
    size_t unit;
  };
  const Routine routines[] = {{"bytes", algutils::reverse_bytes_neon, 1},
                              {"pairs", algutils::reverse_pairs_neon, 2},
                              {"pixels3", algutils::reverse_pixels3_neon, 3}};
  const size_t kGuard = 0xEE;
  std::vector<uint8_t> src(16 + 300);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<uint8_t> dst(16 + 300 + 16);
  for (const Routine& r : routines)
    for (size_t n = 0; n <= 100; ++n)
      for (size_t from = 0; from < 16; ++from)
        for (size_t to : {from, (from + 5) % 16, (from + 11) % 16}) {
          memset(dst.data(), kGuard, dst.size());
          r.reverse(src.data() + from, dst.data() + to, n);
          const size_t bytes = n * r.unit;
          for (size_t i = 0; i < dst.size(); ++i) {
            uint8_t want = kGuard;
            if (i >= to && i < to + bytes) {
              const size_t k = i - to;  // unit k / unit, byte k % unit
              want = src[from + (n - 1 - k / r.unit) * r.unit + k % r.unit];
            }
            ASSERT_EQ(dst[i], want)
                << r.name << " n " << n << " offsets " << from << ", " << to << " byte " << i;
          }
        }
}

}  // namespace flip_arm_test
