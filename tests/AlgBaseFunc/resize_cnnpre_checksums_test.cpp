// Output checksums of the fixed-point plane resize, of the network-input
// preparation on both units and of resize-and-convert at full size: seeded
// sources, odd sizes and strides, exact halvings, the smallest sizes, and
// every destination byte hashed (padding between rows included). The values
// were taken from the kernels before they were made faster; a faster kernel
// must reproduce every byte.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qv_test/fnv_checksum.h"
#include "qv_test/random_bytes.h"
#include "algutils/CnnPreProc_c.h"
#include "algutils/CnnPreProcess_arm.h"
#include "arm_fixture.h"
#include "cnnpre_fixture.h"
#include "imgpreprocess/SimdBaseResizeBilinear.h"
#include "imgpreprocess/colorspace.h"

namespace resize_cnnpre_checksums_test {

using Bytes = std::vector<uint8_t>;
using namespace tensor_test;

using qv_test::Fnv;
using qv_test::Hex;
using qv_test::kFnvStart;

// ---- Plane resize -------------------------------------------------------------------

struct PlaneCase {
  long sw, sh, dw, dh, ch;
  long src_pad, dst_pad;  // bytes past each row
  uint64_t sum;
};

// Random source bytes, destination preset to 0x5A; the hash covers the
// result and every destination byte.
uint64_t PlaneSum(const PlaneCase& c, uint32_t seed) {
  std::mt19937 rng(seed);
  const long ss = c.sw * c.ch + c.src_pad, ds = c.dw * c.ch + c.dst_pad;
  Bytes src(static_cast<size_t>(ss * c.sh));
  qv_test::FillWithTopBytes(src.data(), src.size(), rng);
  Bytes dst(static_cast<size_t>(ds * c.dh), 0x5A);
  const int ret =
      ResizeBilinear_c(src.data(), c.sw, c.sh, ss, dst.data(), c.dw, c.dh, ds, c.ch);
  uint64_t h = (kFnvStart ^ static_cast<uint32_t>(ret)) * 0x100000001b3ull;
  return Fnv(h, dst.data(), dst.size());
}

template <size_t kCount>
void ExpectPlaneSums(const PlaneCase (&cases)[kCount]) {
  for (size_t i = 0; i < kCount; ++i) {
    const PlaneCase& c = cases[i];
    const uint64_t h = PlaneSum(c, static_cast<uint32_t>(1000 + i));
    EXPECT_EQ(h, c.sum) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " ch " << c.ch
                        << "    " << Hex(h);
  }
}

const PlaneCase kPlaneCases[] = {
    {2, 2, 2, 2, 1, 0, 0,0x1ec97e7e3a8c9315ull},
    {2, 2, 3, 5, 3, 1, 2,0x81bd0daf2aed95c4ull},
    {5, 3, 2, 2, 4, 3, 0,0xc2a3dbb591d065ddull},
    {64, 32, 32, 16, 1, 0, 0,0xd63fd972c97285b1ull},
    {66, 34, 33, 17, 1, 5, 3,0x28345064ed890b7cull},
    {130, 18, 65, 9, 2, 1, 7,0x349ae272ee60e04full},
    {98, 20, 49, 10, 3, 2, 1,0x95f7f2feb1864cadull},
    {40, 12, 20, 6, 4, 0, 0,0x55f6688d232894c9ull},
    {97, 31, 41, 13, 1, 3, 1,0x067a9a469a14f41dull},
    {97, 31, 41, 13, 3, 0, 5,0xc418f203967a255full},
    {203, 77, 64, 64, 3, 1, 0,0x87fae1a41a7db5c6ull},
    {203, 77, 97, 97, 3, 2, 3,0xd6d9a18d946c3a95ull},
    {150, 60, 53, 29, 2, 0, 1,0x8f36aa98d25a0a55ull},
    {150, 60, 53, 29, 4, 1, 1,0xa0be4874033c44f6ull},
    {37, 21, 113, 45, 3, 0, 0,0x147344d555d2db19ull},
    {37, 21, 113, 45, 1, 1, 0,0x1906c71c205cc3cfull},
    {300, 40, 299, 39, 3, 0, 0,0xaa9ca3f4b8500ba0ull},
    {301, 41, 100, 13, 3, 4, 4,0x905a36b96242d4afull},
    {481, 35, 17, 3, 1, 0, 0,0xce118b649232fd05ull},
    {1921, 9, 961, 4, 1, 3, 5,0xa91c9441b38f7916ull},
    {1920, 12, 416, 5, 3, 0, 0,0xab1a2051b11d3e74ull},
    {1920, 12, 640, 7, 3, 0, 1,0xdb1ca5d26a6fdc95ull},
    {1920, 16, 960, 8, 1, 0, 0,0x6790e0ca7aa3980bull},
    {1280, 9, 416, 3, 3, 5, 0,0x662d4995e8b85502ull},
};

TEST(ResizeChecksums, PlaneResizeReproducesItsChecksums) { ExpectPlaneSums(kPlaneCases); }

// The benchmark's sizes (past 5 s under the emulator: a stress entry).
const PlaneCase kFullHdCases[] = {
    {1920, 1080, 416, 416, 3, 0, 0,0x06ed483e5585eae8ull},
    {1920, 1080, 640, 640, 3, 0, 0,0xcb385e0c13dbec8full},
    {1920, 1080, 960, 540, 1, 0, 0,0x3f06de99f613582cull},
    {1920, 1080, 640, 360, 2, 0, 0,0xecff5904d5bfbdadull},
};

TEST(ResizeChecksumsStress, FullHdPlaneResizesReproduceTheirChecksums) {
  ExpectPlaneSums(kFullHdCases);
}

// ---- Network-input preparation --------------------------------------------------------

constexpr int kY = QVOP_IVS_COLORSPACE_Y, kNv12 = QVOP_IVS_COLORSPACE_YUV420SP,
              kRgb = QVOP_IVS_COLORSPACE_RGB, kRgbp = QVOP_IVS_COLORSPACE_RGBP,
              kBgr = QVOP_IVS_COLORSPACE_BGR, kBgrp = QVOP_IVS_COLORSPACE_BGRP;

struct PrepCase {
  int32_t src_cs, sw, sh;
  int32_t dst_cs, dw, dh;
  int32_t dest_data_type;
  int32_t mean_mode, norm_mode;
  int32_t fixed_scale;
  int row_pad;  // elements past each destination row
  uint64_t plain_sum, neon_sum;
};

class CnnPreChecksums : public cnnpre_test::CnnPreFixture<arm_test::ArmFixture<>> {
 protected:
  // One request on one unit; the hash covers the result and the whole
  // destination tensor (padding included).
  uint64_t Sum(const PrepCase& c, bool neon, uint32_t seed) {
    std::mt19937 rng(seed);
    void* src = Picture(c.sw, c.sh, c.src_cs,
                        [&](int, int, int) { return static_cast<uint8_t>(rng() >> 24); });
    const bool interleaved = c.dst_cs == kRgb || c.dst_cs == kBgr;
    const int planes = c.dst_cs == kRgbp || c.dst_cs == kBgrp ? 3 : 1;
    const int base = c.dest_data_type == 1   ? F32
                     : c.dest_data_type == 3 ? S32
                     : c.dest_data_type == 4 ? F16
                                             : U8;
    const int code = Code(base, interleaved ? 3 : 1, c.dest_data_type == 3 ? 12 : 0);
    const int element = kBaseBytes[base] * (interleaved ? 3 : 1);
    const int row = (c.dw + c.row_pad) * element;
    Tensor dst = Make({1, planes, c.dh, c.dw}, code, {planes * c.dh * row, c.dh * row, row, element});
    if (base == U8) {
      EXPECT_EQ(QVOP_Matrix_SetScaleAndBias(dst.matrix, 0.75f, 3.0f), 0);
    }
    static const float kMean[3] = {123.5f, 117.0f, 104.25f};
    static const float kNorm[3] = {0.017f, 0.0175f, 0.0171f};
    CNNPreProcessParam p = cnnpre_test::PreParam(c.dest_data_type);
    p.mean_mode = c.mean_mode;
    p.mean = kMean;
    p.norm_mode = c.norm_mode;
    p.normalize_value = kNorm;
    p.fixed_scale = c.fixed_scale;
    qvivs_alg_utils_cnnpre_param_tag ctrl = cnnpre_test::Ctrl(c.dst_cs);
    void* images[1] = {src};
    const int ret =
        neon ? algutils::CnnPreProcess_arm(Arm(), images, nullptr, 1, dst.matrix, &p, &ctrl)
             : algutils::CnnPreProcess_c(Plain(), images, nullptr, 1, dst.matrix, &p, &ctrl);
    EXPECT_EQ(ret, 0) << (neon ? "neon" : "plain");
    uint64_t h = (kFnvStart ^ static_cast<uint32_t>(ret)) * 0x100000001b3ull;
    return Fnv(h, dst.base, dst.span);
  }

  template <size_t kCount>
  void ExpectSums(const PrepCase (&cases)[kCount]) {
    for (size_t i = 0; i < kCount; ++i) {
      const PrepCase& c = cases[i];
      SCOPED_TRACE("case " + std::to_string(i));
      const uint64_t plain = Sum(c, false, static_cast<uint32_t>(77 + i));
      EXPECT_EQ(plain, c.plain_sum) << "plain    " << Hex(plain);
      // The NEON unit declines half precision (the plain unit serves it).
      if (c.dest_data_type == 4) continue;
      const uint64_t neon = Sum(c, true, static_cast<uint32_t>(77 + i));
      EXPECT_EQ(neon, c.neon_sum) << "neon    " << Hex(neon);
    }
  }
};

// clang-format off
const PrepCase kPrepCases[] = {
    // source             destination          type mean norm fixed pad
    {kNv12, 64, 36,      kRgb, 40, 40,          1, 2, 4, 0, 0, 0x3bd92e79490a36feull, 0xfe8982a1df25b4e1ull},
    {kNv12, 66, 38,      kBgr, 42, 24,          1, 1, 1, 0, 3, 0x1398c1985647d6c6ull, 0x5f37ae580a980903ull},
    {kNv12, 64, 36,      kRgbp, 32, 18,         1, 2, 2, 0, 0, 0x85b86604b92b776dull, 0x9e041b5d3c3b53f4ull},
    {kNv12, 64, 36,      kBgrp, 18, 34,         1, 2, 4, 1, 1, 0x4ffdafc6c6734806ull, 0x8ff7edc320984beaull},
    {kNv12, 64, 36,      kY, 23, 9,             1, 1, 3, 0, 2, 0x7744c022ef021bcbull, 0xc617c5c5a19ff0e8ull},
    {kRgb, 37, 21,       kRgb, 37, 21,          1, 2, 4, 0, 0, 0x260a47ced17f9e3bull, 0x260a47ced17f9e3bull},
    {kRgb, 37, 21,       kBgr, 19, 11,          1, 2, 4, 0, 1, 0x37cb5a2f2ce72305ull, 0x8bb63c99e798c3f7ull},
    {kBgr, 50, 30,       kRgbp, 25, 15,         1, 2, 1, 2, 0, 0x37e1d275bc206cdcull, 0x37e1d275bc206cdcull},
    {kY, 45, 27,         kY, 16, 16,            1, 0, 0, 0, 0, 0xff3149a6d5dbd611ull, 0xe37920e31427114eull},
    {kNv12, 64, 36,      kRgb, 40, 40,          3, 2, 4, 0, 1, 0x535c5c7cd147b3c9ull, 0xeadac0510b1deeeaull},
    {kNv12, 64, 36,      kRgb, 20, 8,           4, 2, 4, 0, 0, 0xf4d29e71e4fb755full, 0},
    {kRgb, 37, 21,       kBgrp, 37, 21,         4, 1, 2, 0, 2, 0xce5dc356da9dae85ull, 0},
    {kNv12, 64, 36,      kRgb, 22, 14,          2, 2, 4, 0, 1, 0x5313c878757558e9ull, 0x1b10d0f6f73ae6bfull},
    {kRgb, 37, 21,       kRgbp, 9, 31,          2, 1, 1, 0, 0, 0xf688434baa02b322ull, 0xbf60435da08f9cc2ull},
    {kRgb, 2, 2,         kRgb, 2, 2,            1, 2, 4, 0, 0, 0x5dd84a34b5f11c96ull, 0x5dd84a34b5f11c96ull},
    {kY, 2, 2,           kY, 3, 2,              1, 2, 4, 0, 1, 0xe3161c018180dd37ull, 0xe3161c018180dd37ull},
};
// clang-format on

TEST_F(CnnPreChecksums, EachRequestReproducesItsChecksumsOnBothUnits) { ExpectSums(kPrepCases); }

// Taller pictures: many destination rows, a last group of rows shorter
// than the others, conversion alone, 4:2:0 sources of both chroma layouts,
// interleaved and planar results in every output type.
constexpr int kI420 = QVOP_IVS_COLORSPACE_YUV420;

// clang-format off
const PrepCase kTallCases[] = {
    // source             destination          type mean norm fixed pad
    {kNv12, 200, 150,    kRgb, 130, 98,         1, 2, 4, 0, 1, 0x5bf1013c6f0b0936ull, 0x7ec857b1c336d256ull},
    {kNv12, 200, 150,    kBgrp, 96, 70,         3, 2, 4, 0, 0, 0x22a9224139f24723ull, 0xe6b526fc58815d79ull},
    {kNv12, 64, 36,      kRgb, 64, 36,          1, 2, 2, 0, 2, 0x83fe828f455cad5bull, 0x4d83c1222641783eull},
    {kI420, 160, 90,     kBgr, 100, 50,         1, 1, 3, 0, 0, 0xa36ad2bc847bfe20ull, 0x0e5d5c217d7242beull},
    {kRgb, 91, 61,       kBgr, 45, 33,          1, 2, 4, 0, 1, 0xae6db86d7c0106e7ull, 0xd033514420500414ull},
    {kRgb, 90, 60,       kBgr, 90, 60,          4, 2, 4, 0, 1, 0xef70cc9ef1ea6c7aull, 0},
    {kNv12, 96, 64,      kRgbp, 88, 56,         1, 2, 4, 0, 0, 0x12a1699fb816f0a2ull, 0x556c68083a0edf26ull},
};
// clang-format on

TEST_F(CnnPreChecksums, TallerRequestsReproduceTheirChecksumsOnBothUnits) {
  ExpectSums(kTallCases);
}

// The benchmark's request (past 5 s under the emulator: a stress entry).
const PrepCase kFullHdPrepCases[] = {
    {kNv12, 1920, 1080, kRgb, 640, 640, 1, 2, 2, 0, 0, 0x0c6bfd1f3bad63edull, 0xdc8ffa8ca47ee34bull},
    {kNv12, 1920, 1080, kBgrp, 416, 416, 1, 2, 4, 1, 0, 0x8ffa16271063323full, 0x1ac2898891c0df61ull},
};

class CnnPreChecksumsStress : public CnnPreChecksums {};

TEST_F(CnnPreChecksumsStress, FullHdRequestsReproduceTheirChecksumsOnBothUnits) {
  ExpectSums(kFullHdPrepCases);
}

// ---- Resize-and-convert at the benchmark's sizes ------------------------------------------

struct ResizeConvertCase {
  int src, dst, mode;
  int sw, sh, dw, dh;
  uint64_t sum;
};

const ResizeConvertCase kResizeConvertCases[] = {
    {QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_RGB24, 1, 1920, 1080, 640, 640, 0xa9cbaa4ac80ebc37ull},
    {QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_BGR24, 3, 1920, 1080, 416, 416, 0x9ff39dae59c2a360ull},
    {QVIVS_COLORSPACE_I420, QVIVS_COLORSPACE_BGR24, 2, 1280, 720, 640, 360, 0xc52998b4363c6393ull},
    {QVIVS_COLORSPACE_NV21, QVIVS_COLORSPACE_RGB24, 0, 1920, 1080, 300, 177, 0x5bb400d41857aa4dull},
};

// Past 5 s under the emulator: a stress entry.
TEST(ResizeConvertChecksumsStress, FullHdResizeAndConvertReproducesItsChecksums) {
  for (const ResizeConvertCase& c : kResizeConvertCases) {
    const cvt_cs_resize_func f = find_cvt_cs_resize_func(c.src, c.dst);
    ASSERT_NE(f, nullptr);
    std::mt19937 rng(static_cast<uint32_t>(c.sw + c.dw));
    const int32_t ss = c.sw + 3, ds = 3 * c.dw + 1;
    Bytes in[3], out[3];
    for (int p = 0; p < 3; ++p) {
      in[p].resize(static_cast<size_t>(c.sh) * ss);
      qv_test::FillWithTopBytes(in[p].data(), in[p].size(), rng);
      out[p].assign(static_cast<size_t>(c.dh) * ds, 0x5A);
    }
    const uint8_t* src[3] = {in[0].data(), in[1].data(), in[2].data()};
    uint8_t* dst[3] = {out[0].data(), out[1].data(), out[2].data()};
    const int32_t sstr[3] = {ss, ss, ss}, dstr[3] = {ds, ds, ds};
    qvivs_image_ext_param_t param{};
    param.size = sizeof(param);
    param.csc_mode = c.mode;
    const int32_t ret = f(src, sstr, dst, dstr, c.sw, c.sh, c.dw, c.dh, &param);
    EXPECT_EQ(ret, 0);
    uint64_t h = kFnvStart;
    for (const Bytes& p : out) h = Fnv(h, p.data(), p.size());
    EXPECT_EQ(h, c.sum) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << "    " << Hex(h);
  }
}

}  // namespace resize_cnnpre_checksums_test
