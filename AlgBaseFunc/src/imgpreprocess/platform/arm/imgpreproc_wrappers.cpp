// Wrappers of the NEON conversion table: each hands its kernel the planes
// and strides it takes (planar destinations in table order), chooses the
// kernel by csc_mode where the pair has more than one, and turns the
// kernel's status into a log line and -1, so that a picture that was not
// converted is never reported as converted.
#include "imgpreprocess/arm/cvt_cs_armv7.h"
#include "imgpreprocess/arm/imgpreproc_arm.h"
#include "imgpreprocess/imgpre_log.h"
#include "qv_neon.h"

namespace imgpreproc_wrappers {

// Adapts the uniform signature of the conversion table to kernels with differing parameter lists,
// and converts I420 to planar RGB itself with NEON. A wrapper picks a kernel, in some cases by
// csc_mode, and a small adapter spreads the plane and stride arrays into that kernel's arguments.
// The kernel's status then passes through a reporting step that leaves 0 for success and -1 for
// everything else. Pairs or modes without a kernel log or simply return -1 and leave the
// destination alone. The I420 kernel works on two rows at a time, with a vector loop followed by a
// scalar loop using the same integer formula.
constexpr int32_t kStatusDevice = 1;
constexpr int32_t kStatusWidth = 2;
constexpr int32_t kNotConverted = -1;

// A null parameter block means BT.601, so wrappers can be called without one.
int32_t ModeOf(const qvivs_image_ext_param_t* param) {
  return param != nullptr ? param->csc_mode : QVIVS_CSC_MODE_BT601;
}
// Mode 0 counts as BT.601 as well, so a zero-filled parameter block selects the default kernel.
bool Bt601(int32_t mode) { return mode == 0 || mode == QVIVS_CSC_MODE_BT601; }

// Status 1 of a kernel: the device line under the wrapper's own name.
int32_t Report(const char* wrapper, const char* device_name, int32_t status) {
  // Only status 1 is logged; other nonzero values, such as a width refusal or the -1 of
  // I420ToPlanes, become -1 without a line here.
  if (status == 0) return 0;
  if (status == kStatusDevice) {
    IMGPRE_ARM_LOG_ERROR_IN(wrapper, "%s don't support the device. \n", device_name);
  }
  return kNotConverted;
}

// The two NV21-to-packed wrappers also name their kernel's width refusal.
int32_t ReportWidth(const char* wrapper, const char* device_name, const char* kernel_name,
                    int32_t status, int32_t width) {
  // The width status must be caught before Report, which would turn it into -1 without logging the
  // width. Success and the device status go on to Report unchanged.
  if (status == kStatusWidth) {
    IMGPRE_ARM_LOG_ERROR_IN(wrapper, "%s don't support the width = %d\n", kernel_name, width);
    return kNotConverted;
  }
  return Report(wrapper, device_name, status);
}

using YuvToPacked = int32_t (*)(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                                uint8_t*, int32_t);
using YuvToPlanes = int32_t (*)(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                                uint8_t*, uint8_t*, uint8_t*, int32_t);
using PlanarToPacked = int32_t (*)(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t,
                                   int32_t, int32_t, uint8_t*, int32_t);
using PackedToYuv = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, uint8_t*,
                                int32_t, int32_t);
using PackedToPlanes = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, uint8_t*,
                                   uint8_t*, int32_t);

int32_t SemiPlanarToPacked(YuvToPacked k, const uint8_t* src[3], const int32_t ss[3],
                           uint8_t* dst[3], const int32_t ds[3], int32_t w, int32_t h) {
  // src[1] is the interleaved chroma plane, so the third source entry is not used. The kernel
  // itself must know the order of the two chroma bytes.
  return k(src[0], src[1], ss[0], ss[1], w, h, dst[0], ds[0]);
}

// Planes in table order: (0, 1, 2) for R, G, B, (2, 1, 0) for B, G, R.
int32_t SemiPlanarToPlanes(YuvToPlanes k, bool reversed, const uint8_t* src[3], const int32_t ss[3],
                           uint8_t* dst[3], const int32_t ds[3], int32_t w, int32_t h) {
  // The kernel writes its planes in R, G, B order. For a B, G, R destination the outer two
  // pointers are swapped, so one kernel serves both layouts: R lands in dst[2] and B in dst[0].
  // Green is in the middle either way.
  uint8_t* const first = reversed ? dst[2] : dst[0];
  uint8_t* const last = reversed ? dst[0] : dst[2];
  // Only ds[0] is passed, so all three destination planes must share that stride.
  return k(src[0], src[1], ss[0], ss[1], w, h, first, dst[1], last, ds[0]);
}

int32_t PackedToPlanar(PackedToPlanes k, bool reversed, const uint8_t* src[3], const int32_t ss[3],
                       uint8_t* dst[3], const int32_t ds[3], int32_t w, int32_t h) {
  // The kernel sends bytes 0, 1 and 2 of a pixel to first, middle and last. The swap is thus
  // needed whenever the source's and destination's channel orders differ: for BGR to RGBP, byte 0
  // is blue and must reach dst[2].
  uint8_t* const first = reversed ? dst[2] : dst[0];
  uint8_t* const last = reversed ? dst[0] : dst[2];
  return k(src[0], ss[0], w, h, first, dst[1], last, ds[0]);
}

int32_t PackedToSemiPlanar(PackedToYuv k, const uint8_t* src[3], const int32_t ss[3],
                           uint8_t* dst[3], const int32_t ds[3], int32_t w, int32_t h) {
  // Both destination strides are needed here, since luma and interleaved chroma may have different
  // ones.
  return k(src[0], ss[0], w, h, dst[0], dst[1], ds[0], ds[1]);
}

int32_t I420ToPlanes(bool reversed, const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                     const int32_t ds[3], int32_t w, int32_t h) {
  // The kernel reports nothing; sizes it would not touch are refused here.
  if (w < 2 || h < 2) return kNotConverted;
  uint8_t* const first = reversed ? dst[2] : dst[0];
  uint8_t* const last = reversed ? dst[0] : dst[2];
  // One chroma stride, ss[1], serves both U and V, and ds[0] serves all three outputs, so those
  // planes must agree in stride.
  cvt_i420_to_planar_neon(src[0], src[1], src[2], ss[0], ss[1], w, h, first, dst[1], last, ds[0]);
  return 0;
}

}  // namespace imgpreproc_wrappers

int32_t cvt_cs_nv21_to_rgb_arm(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                               const int32_t ds[3], int32_t w, int32_t h,
                               const qvivs_image_ext_param_t* param) {
  using namespace imgpreproc_wrappers;
  const int32_t mode = ModeOf(param);
  const char* name = "cvt_cs_nv21_to_rgb_arm";
  if (Bt601(mode)) {
    return ReportWidth(name, name, "cvt_cs_nv21_to_rgb_armv7",
                       SemiPlanarToPacked(cvt_cs_nv21_to_rgb_armv7, src, ss, dst, ds, w, h), w);
  }
  // The JPEG mode has its own kernel, with the same arguments and status values. Any mode that is
  // neither this nor BT.601 is logged and refused before a pixel is written.
  if (mode == QVIVS_CSC_MODE_JPEG) {
    return ReportWidth(name, "cvt_cs_nv21_to_rgb_jpeg_arm", "cvt_cs_nv21_to_rgb_armv7",
                       SemiPlanarToPacked(cvt_cs_nv21_to_rgb_jpeg_armv7, src, ss, dst, ds, w, h),
                       w);
  }
  IMGPRE_ARM_LOG_ERROR_IN(name, "not support csc mode: %d\n", mode);
  return kNotConverted;
}

int32_t cvt_cs_nv21_to_bgr_arm(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                               const int32_t ds[3], int32_t w, int32_t h,
                               const qvivs_image_ext_param_t* param) {
  using namespace imgpreproc_wrappers;
  const int32_t mode = ModeOf(param);
  const char* name = "cvt_cs_nv21_to_bgr_arm";
  if (Bt601(mode)) {
    return ReportWidth(name, name, "cvt_cs_nv21_to_bgr_armv7",
                       SemiPlanarToPacked(cvt_cs_nv21_to_bgr_armv7, src, ss, dst, ds, w, h), w);
  }
  // This pair has a kernel for BT.601 alone. Both branches here only choose the log text, and the
  // result is -1 either way.
  if (mode == QVIVS_CSC_MODE_JPEG) {
    IMGPRE_ARM_LOG_ERROR_IN(name, "_asm_cvt_cs_nv21_to_bgr_jpeg_arm don't support the device. \n");
  } else {
    IMGPRE_ARM_LOG_ERROR_IN(name, "not support csc mode: %d\n", mode);
  }
  return kNotConverted;
}

int32_t cvt_cs_nv21_to_rgbp_arm(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                                const int32_t ds[3], int32_t w, int32_t h,
                                const qvivs_image_ext_param_t* /*param*/) {
  using namespace imgpreproc_wrappers;
  const char* name = "cvt_cs_nv21_to_rgbp_arm";
  // Every nonzero status is logged as a width refusal here, so the status value itself is not
  // distinguished. csc_mode is ignored.
  if (SemiPlanarToPlanes(cvt_cs_nv21_to_rgbp_armv7, false, src, ss, dst, ds, w, h) != 0) {
    IMGPRE_ARM_LOG_ERROR_IN(name, "cvt_cs_nv21_to_rgbp_arm don't support the width = %d\n", w);
    return kNotConverted;
  }
  return 0;
}

int32_t cvt_cs_nv21_to_bgrp_arm(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                                const int32_t ds[3], int32_t w, int32_t h,
                                const qvivs_image_ext_param_t* /*param*/) {
  using namespace imgpreproc_wrappers;
  const char* name = "cvt_cs_nv21_to_bgrp_arm";
  // The R, G, B kernel is reused with the outer planes swapped, which is what the `true` asks for.
  return Report(name, name,
                SemiPlanarToPlanes(cvt_cs_nv21_to_rgbp_armv7, true, src, ss, dst, ds, w, h));
}

int32_t cvt_cs_nv21_to_argb_arm(const uint8_t* /*src*/[3], const int32_t /*ss*/[3],
                                uint8_t* /*dst*/[3], const int32_t /*ds*/[3], int32_t /*w*/,
                                int32_t /*h*/, const qvivs_image_ext_param_t* param) {
  using namespace imgpreproc_wrappers;
  const int32_t mode = ModeOf(param);
  const char* name = "cvt_cs_nv21_to_argb_arm";
  // The mode only selects the message: no branch reads the source or writes the destination, and
  // all of them end in -1.
  if (mode == QVIVS_CSC_MODE_JPEG) {
    IMGPRE_ARM_LOG_ERROR_IN(name, "cvt_cs_nv21_to_argb_jpeg_arm don't support the device. \n");
  } else if (mode > QVIVS_CSC_MODE_JPEG) {
    IMGPRE_ARM_LOG_ERROR_IN(name, "not support csc mode: %d\n", mode);
  } else {
    IMGPRE_ARM_LOG_ERROR_IN(name, "cvt_cs_nv21_to_argb_arm don't support the device. \n");
  }
  return kNotConverted;
}

// Builds a wrapper whose conversion does not depend on csc_mode. `call` is expanded inside the
// body, so it can use src, ss, dst, ds, w and h by name and the helpers of the namespace. The
// wrapper's own name is turned into a string for the log. Commas in `call` are harmless as long as
// they stand inside its parentheses.
#define IMGPREPROC_WRAPPER_ONE_KERNEL(wrapper, call)                           \
  int32_t wrapper(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3], \
                  const int32_t ds[3], int32_t w, int32_t h,                   \
                  const qvivs_image_ext_param_t* /*param*/) {                  \
    using namespace imgpreproc_wrappers;                                       \
    return Report(#wrapper, #wrapper, call);                                   \
  }

// In the packed-to-planar entries below, the reversed flag is true exactly when source and
// destination orders differ: false for RGB to RGBP and BGR to BGRP, true for the two crossed
// pairs. All four share one kernel.
IMGPREPROC_WRAPPER_ONE_KERNEL(cvt_cs_nv12_to_rgb_arm,
                              SemiPlanarToPacked(cvt_cs_nv12_to_rgb_armv7, src, ss, dst, ds, w, h))
IMGPREPROC_WRAPPER_ONE_KERNEL(cvt_cs_nv12_to_bgr_arm,
                              SemiPlanarToPacked(cvt_cs_nv12_to_bgr_armv7, src, ss, dst, ds, w, h))
IMGPREPROC_WRAPPER_ONE_KERNEL(cvt_cs_nv12_to_rgbp_arm,
                              SemiPlanarToPlanes(cvt_cs_nv12_to_rgbp_armv7, false, src, ss, dst, ds,
                                                 w, h))
IMGPREPROC_WRAPPER_ONE_KERNEL(cvt_cs_nv12_to_bgrp_arm,
                              SemiPlanarToPlanes(cvt_cs_nv12_to_rgbp_armv7, true, src, ss, dst, ds,
                                                 w, h))
IMGPREPROC_WRAPPER_ONE_KERNEL(cvt_cs_i420_to_rgb_arm,
                              cvt_cs_i420_to_rgb_armv7(src[0], src[1], src[2], ss[0], ss[1], w, h,
                                                       dst[0], ds[0]))
IMGPREPROC_WRAPPER_ONE_KERNEL(cvt_cs_i420_to_bgr_arm,
                              cvt_cs_i420_to_bgr_armv7(src[0], src[1], src[2], ss[0], ss[1], w, h,
                                                       dst[0], ds[0]))
IMGPREPROC_WRAPPER_ONE_KERNEL(cvt_cs_i420_to_rgbp_arm, I420ToPlanes(false, src, ss, dst, ds, w, h))
IMGPREPROC_WRAPPER_ONE_KERNEL(cvt_cs_i420_to_bgrp_arm, I420ToPlanes(true, src, ss, dst, ds, w, h))
IMGPREPROC_WRAPPER_ONE_KERNEL(cvt_cs_rgb_to_rgbp_arm, PackedToPlanar(cvt_cs_rgb_to_rgbp_armv7,
                                                                     false, src, ss, dst, ds, w, h))
IMGPREPROC_WRAPPER_ONE_KERNEL(cvt_cs_rgb_to_bgrp_arm, PackedToPlanar(cvt_cs_rgb_to_rgbp_armv7, true,
                                                                     src, ss, dst, ds, w, h))
IMGPREPROC_WRAPPER_ONE_KERNEL(cvt_cs_bgr_to_rgbp_arm, PackedToPlanar(cvt_cs_rgb_to_rgbp_armv7, true,
                                                                     src, ss, dst, ds, w, h))
IMGPREPROC_WRAPPER_ONE_KERNEL(cvt_cs_bgr_to_bgrp_arm, PackedToPlanar(cvt_cs_rgb_to_rgbp_armv7,
                                                                     false, src, ss, dst, ds, w, h))
IMGPREPROC_WRAPPER_ONE_KERNEL(cvt_cs_rgb_to_nv12_arm,
                              PackedToSemiPlanar(cvt_cs_rgb_to_nv12_armv7, src, ss, dst, ds, w, h))
IMGPREPROC_WRAPPER_ONE_KERNEL(cvt_cs_bgr_to_nv12_arm,
                              PackedToSemiPlanar(cvt_cs_bgr_to_nv12_armv7, src, ss, dst, ds, w, h))
IMGPREPROC_WRAPPER_ONE_KERNEL(cvt_cs_rgb_to_bgr_arm,
                              cvt_cs_rgb_to_bgr_armv7(src[0], ss[0], w, h, dst[0], ds[0]))
#undef IMGPREPROC_WRAPPER_ONE_KERNEL

int32_t cvt_cs_rgb_to_nv21_arm(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                               const int32_t ds[3], int32_t w, int32_t h,
                               const qvivs_image_ext_param_t* param) {
  using namespace imgpreproc_wrappers;
  const int32_t mode = ModeOf(param);
  const char* name = "cvt_cs_rgb_to_nv21_arm";
  // BT.601 and JPEG each have a kernel, and both write luma to dst[0] and interleaved chroma to
  // dst[1]. Other modes fall through to the refusal at the end.
  if (Bt601(mode)) {
    return Report(name, name, PackedToSemiPlanar(cvt_cs_rgb_to_nv21_armv7, src, ss, dst, ds, w, h));
  }
  if (mode == QVIVS_CSC_MODE_JPEG) {
    return Report(name, "cvt_cs_rgb_to_nv21_jpeg_arm",
                  PackedToSemiPlanar(cvt_cs_rgb_to_nv21_jpeg_armv7, src, ss, dst, ds, w, h));
  }
  return kNotConverted;  // no kernel for the mode
}

int32_t cvt_cs_bgr_to_nv21_arm(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                               const int32_t ds[3], int32_t w, int32_t h,
                               const qvivs_image_ext_param_t* param) {
  using namespace imgpreproc_wrappers;
  const int32_t mode = ModeOf(param);
  const char* name = "cvt_cs_bgr_to_nv21_arm";
  if (Bt601(mode)) {
    return Report(name, name, PackedToSemiPlanar(cvt_cs_bgr_to_nv21_armv7, src, ss, dst, ds, w, h));
  }
  // Only the JPEG mode gets a log line; any other mode that is not BT.601 returns -1 without one.
  if (mode == QVIVS_CSC_MODE_JPEG) {
    IMGPRE_ARM_LOG_ERROR_IN(name, "cvt_cs_bgr_to_nv21_jpeg_arm don't support the device. \n");
  }
  return kNotConverted;
}

int32_t cvt_cs_argb_to_rgb_arm(const uint8_t* /*src*/[3], const int32_t /*ss*/[3],
                               uint8_t* /*dst*/[3], const int32_t /*ds*/[3], int32_t /*w*/,
                               int32_t /*h*/, const qvivs_image_ext_param_t* /*param*/) {
  using namespace imgpreproc_wrappers;
  // The table has a row for this pair, so a caller gets -1 from here and not the -3 of an unknown
  // pair. The destination is not touched.
  IMGPRE_ARM_LOG_ERROR_IN("cvt_cs_argb_to_rgb_arm",
                          "cvt_cs_argb_to_rgb_arm don't support the device. \n");
  return kNotConverted;
}

int32_t cvt_cs_argb_to_bgr_arm(const uint8_t* /*src*/[3], const int32_t /*ss*/[3],
                               uint8_t* /*dst*/[3], const int32_t /*ds*/[3], int32_t /*w*/,
                               int32_t /*h*/, const qvivs_image_ext_param_t* /*param*/) {
  using namespace imgpreproc_wrappers;
  IMGPRE_ARM_LOG_ERROR_IN("cvt_cs_argb_to_bgr_arm",
                          "cvt_cs_argb_to_bgr_arm don't support the device. \n");
  return kNotConverted;
}

// 16 pixels of two rows per vector step. Every sum is formed in unsigned
// 16-bit lanes: the positive parts never pass 65535, and a saturating
// subtraction stops at 0 exactly where the arithmetic shift and clamp of
// a negative sum give 0.
namespace i420_planar_neon {

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Fixed-point conversion in 1/64. At u = v = 128 all three sums become 74 * y - 1192, so neutral
// chroma gives equal outputs: y = 128 gives 8280 >> 6 = 129, and y = 16 gives -8, which is clamped
// to 0. Eight must keep the same constants, or the columns done by the scalar loop would differ
// from the rest.
inline void Pixel(int y, int u, int v, uint8_t* p0, uint8_t* p1, uint8_t* p2) {
  *p0 = Clamp((74 * y + 102 * v - 14248) >> 6);
  *p1 = Clamp((74 * y - 25 * u - 52 * v + 8664) >> 6);
  *p2 = Clamp((74 * y + 129 * u - 17704) >> 6);
}

struct Terms {
  // Green's chroma part is kept as a positive sum to be subtracted later. The lanes have to be
  // unsigned: 129 * 255 = 32895 is already above the signed 16-bit limit of 32767.
  uint16x8_t r, g_sub, b;  // 102V, 25U + 52V, 129U for 8 pixels
};

inline Terms ChromaTerms(uint8x8_t u, uint8x8_t v) {
  return {vmull_u8(v, vdup_n_u8(102)), vmlal_u8(vmull_u8(u, vdup_n_u8(25)), v, vdup_n_u8(52)),
          vmull_u8(u, vdup_n_u8(129))};
}

inline void Eight(uint8x8_t y8, const Terms& t, uint8_t* p0, uint8_t* p1, uint8_t* p2) {
  // The luma product is at most 74 * 255 = 18870. With the largest blue term the sum is 18870 +
  // 32895 = 51765, which still fits the lane.
  const uint16x8_t y = vmull_u8(y8, vdup_n_u8(74));
  const uint16x8_t r = vqsubq_u16(vaddq_u16(y, t.r), vdupq_n_u16(14248));
  const uint16x8_t g = vqsubq_u16(vaddq_u16(y, vdupq_n_u16(8664)), t.g_sub);
  // The additions must come before the saturating subtraction. For y = 100 and u = 200, 7400 +
  // 25800 - 17704 = 15496, and >> 6 gives 242; subtracting from the luma first would stop at 0 and
  // then give 255.
  const uint16x8_t b = vqsubq_u16(vaddq_u16(y, t.b), vdupq_n_u16(17704));
  // The narrowing shift saturates, so it also does the upper clamp: the largest red sum, 44880 -
  // 14248 = 30632, shifts to 478 and is stored as 255.
  vst1_u8(p0, vqshrn_n_u16(r, 6));
  vst1_u8(p1, vqshrn_n_u16(g, 6));
  vst1_u8(p2, vqshrn_n_u16(b, 6));
}

}  // namespace i420_planar_neon

void cvt_i420_to_planar_neon(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t y_stride,
                             int32_t uv_stride, int32_t width, int32_t height, uint8_t* p0,
                             uint8_t* p1, uint8_t* p2, int32_t dst_stride) {
  using namespace i420_planar_neon;
  // Each pass covers two luma rows that share one chroma row. Only whole pairs are counted: a
  // height of 5 gives 2 passes, over rows 0 to 3.
  for (int32_t pair = 0; pair < height / 2; ++pair) {
    // Row numbers are widened before they meet a stride, so on 64-bit targets the byte offsets do
    // not overflow 32 bits on large pictures.
    const ptrdiff_t row = 2 * static_cast<ptrdiff_t>(pair);
    const uint8_t* ys[2] = {y + row * y_stride, y + (row + 1) * y_stride};
    const uint8_t* ur = u + pair * static_cast<ptrdiff_t>(uv_stride);
    const uint8_t* vr = v + pair * static_cast<ptrdiff_t>(uv_stride);
    uint8_t* out[2][3];
    for (int k = 0; k < 2; ++k) {
      const ptrdiff_t at = (row + k) * dst_stride;
      // The same byte offset is applied to all three planes, which is why they take a single
      // stride.
      out[k][0] = p0 + at, out[k][1] = p1 + at, out[k][2] = p2 + at;
    }
    int32_t x = 0;
    // The bound keeps the 16 luma bytes, the 8 bytes of each chroma plane and the 16 bytes stored
    // per plane inside the row's width.
    for (; x + 16 <= width; x += 16) {
      const uint8x8_t u8 = vld1_u8(ur + x / 2), v8 = vld1_u8(vr + x / 2);
      // Zipping a register with itself doubles each sample, giving u0 u0 u1 u1 and so on, so each
      // chroma value covers two neighbouring pixels. val[0] serves pixels 0 to 7 and val[1] pixels
      // 8 to 15.
      const uint8x8x2_t uu = vzip_u8(u8, u8), vv = vzip_u8(v8, v8);
      // The chroma products are computed once and used for both luma rows, since the rows share
      // the same samples.
      const Terms lo = ChromaTerms(uu.val[0], vv.val[0]);
      const Terms hi = ChromaTerms(uu.val[1], vv.val[1]);
      for (int k = 0; k < 2; ++k) {
        const uint8x16_t y16 = vld1q_u8(ys[k] + x);
        Eight(vget_low_u8(y16), lo, out[k][0] + x, out[k][1] + x, out[k][2] + x);
        Eight(vget_high_u8(y16), hi, out[k][0] + x + 8, out[k][1] + x + 8, out[k][2] + x + 8);
      }
    }
    // Finishes the columns left by the vector loop, in blocks of two by two pixels. A width of 22
    // takes one vector step for columns 0 to 15 and three steps here for 16 to 21, reading chroma
    // samples 8, 9 and 10. x stays even, so x / 2 is always the block's own sample.
    for (; x + 2 <= width; x += 2) {
      const int cu = ur[x / 2], cv = vr[x / 2];
      for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 2; ++c)
          Pixel(ys[k][x + c], cu, cv, out[k][0] + x + c, out[k][1] + x + c, out[k][2] + x + c);
    }
  }
}
