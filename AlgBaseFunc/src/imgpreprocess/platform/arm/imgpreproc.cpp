// NEON image path at picture level: resize by the source's layout, the
// keep-aspect resize into rectangles, and conversion through the NEON
// wrapper table.
#include <stddef.h>

#include "imgpreprocess/arm/imgpreproc_arm.h"
#include "imgpreprocess/common.h"
#include "imgpreprocess/image.h"
#include "imgpreprocess/imgpre_log.h"
#include "imgpreprocess/imgpreproc_c.h"

namespace imgpreproc_arm {

// Resizes and converts arrays of pictures one record at a time, stopping at the first failure. A
// plain resize hands each pair of records to ResizeOne, which turns the planes into origin, size
// and stride views and passes them to the bilinear plane resize. The keep-aspect resize first
// builds unified records from the optional rectangles and gives ResizeOne to the aspect helper as
// its callback. Conversion looks up a wrapper by the pair of colour spaces, then calls it with
// plane pointers and strides taken from unified records. There is no shared mutable state; the
// table of wrappers is constant.
constexpr const char* kBilinear = "BilinearResize_arm";
constexpr const char* kResizeExt = "QVIVS_ImageResizeExt_arm";
constexpr const char* kConvertExt = "QVIVS_ImageConvertExt_arm";
constexpr const char* kFind = "find_cvt_cs_func_arm";

bool Is420(int32_t cs) {
  return cs == QVIVS_COLORSPACE_I420 || cs == QVIVS_COLORSPACE_NV12 || cs == QVIVS_COLORSPACE_NV21;
}

// The offset is formed in 64 bits, so a large row number times the stride does not overflow 32
// bits. x counts bytes, so callers scale pixel positions first.
uint8_t* Byte(void* plane, int64_t stride, int64_t x, int64_t y) {
  return static_cast<uint8_t*>(plane) + y * stride + x;
}

// Sizes are compared as unsigned numbers: a negative one passes here and
// the plane resize refuses it.
bool SizesRefused(const qvivs_pic_img_info_t& s, const qvivs_pic_img_info_t& d) {
  const size_t sw = static_cast<uint32_t>(s.width), sh = static_cast<uint32_t>(s.height);
  const size_t dw = static_cast<uint32_t>(d.width), dh = static_cast<uint32_t>(d.height);
  // A 4:2:0 destination needs 4 because its chroma planes are half size and the plane resize
  // refuses anything below 2: 4 / 2 = 2 just passes, 3 / 2 = 1 would not. Other destinations, gray
  // included, need 2.
  const size_t limit = Is420(d.color_space) ? 4 : 2;
  if (sw >= limit && sh >= limit && dw >= limit && dh >= limit) return false;
  if (limit == 4) {
    IMGPRE_LOG_ERROR_IN(kBilinear,
                        "src_cs:%d dst_cs:%d src width:%zu src height:%zu dst width:%zu dst "
                        "height:%zu, must be greater than or equal to 4\n",
                        s.color_space, d.color_space, sw, sh, dw, dh);
  } else {
    IMGPRE_LOG_ERROR_IN(kBilinear,
                        "src_cs:%d dst_cs:%d src_width:%zu src_height:%zu dst_width:%zu "
                        "dst_height:%zu, must be greater than or equal to 2\n",
                        s.color_space, d.color_space, sw, sh, dw, dh);
  }
  return true;
}

// One plane of each side: origin byte, size in pixels, stride.
struct PlaneView {
  uint8_t* at;
  long width, height, stride;
};

int ResizePlanes(const PlaneView& s, const PlaneView& d, long channels) {
  return ResizeBilinear_Single_arm(s.at, s.width, s.height, s.stride, d.at, d.width, d.height,
                                   d.stride, channels);
}

PlaneView Luma(const qvivs_pic_img_t* r, long bytes_per_pixel) {
  // Only the x offset is scaled to bytes; the width stays in pixels because the channel count goes
  // to the resize separately. With 3 bytes per pixel, start_x 10 begins at byte 30 of the row.
  const qvivs_pic_img_info_t& i = r->image_info;
  return {Byte(r->buffer_addr1.addr1, i.stride, bytes_per_pixel * i.start_x, i.start_y), i.width,
          i.height, i.stride};
}

// Chroma plane of a 4:2:0 record: `pair` bytes per chroma sample position.
PlaneView Chroma(const qvivs_pic_img_t* r, void* plane, long pair) {
  const qvivs_pic_img_info_t& i = r->image_info;
  // Halving before multiplying by `pair` keeps the origin on a whole chroma sample. With pair 2,
  // start_x 5 gives 5 / 2 = 2 and byte 4, so an interleaved pair is never split. Width and height
  // are also halved rounding down.
  return {Byte(plane, i.uv_stride, (i.start_x / 2) * pair, i.start_y / 2), i.width / 2,
          i.height / 2, i.uv_stride};
}

PlaneView Full(const qvivs_pic_img_t* r, void* plane) {
  const qvivs_pic_img_info_t& i = r->image_info;
  // Planar RGB has one byte per pixel in each plane, so start_x needs no scaling, and the three
  // planes share one stride and one origin.
  return {Byte(plane, i.stride, i.start_x, i.start_y), i.width, i.height, i.stride};
}

int ResizeOne(const qvivs_pic_img_t* S, const qvivs_pic_img_t* D) {
  const qvivs_pic_img_info_t& s = S->image_info;
  const qvivs_pic_img_info_t& d = D->image_info;
  if (SizesRefused(s, d)) return -1;
  const int32_t cs = s.color_space;
  const qvivs_pic_img_addr_t& a = S->buffer_addr1;
  const qvivs_pic_img_addr_t& b = D->buffer_addr1;
  // Gray output needs no chroma, so the luma plane alone is resized. This must come before the
  // switch, whose 4:2:0 cases also use the destination's chroma planes.
  if (Is420(cs) && d.color_space == QVIVS_COLORSPACE_GRAY) {
    return ResizePlanes(Luma(S, 1), Luma(D, 1), 1);
  }
  // Results are gathered with OR, so the remaining planes are still processed after one fails and
  // any nonzero status ends as -1. A failed call may therefore leave some destination planes
  // written.
  int failed = 0;
  // The source's colour space alone picks the planes and channel counts from here on, so the
  // destination must have the same plane layout.
  switch (cs) {
    case QVIVS_COLORSPACE_I420:
      failed |= ResizePlanes(Luma(S, 1), Luma(D, 1), 1);
      failed |= ResizePlanes(Chroma(S, a.addr2, 1), Chroma(D, b.addr2, 1), 1);
      failed |= ResizePlanes(Chroma(S, a.addr3, 1), Chroma(D, b.addr3, 1), 1);
      break;
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21:
      failed |= ResizePlanes(Luma(S, 1), Luma(D, 1), 1);
      // Interleaved chroma is resized as a two-channel image, which interpolates each of the two
      // components with its own kind. Their order does not matter, so NV12 and NV21 share this
      // case.
      failed |= ResizePlanes(Chroma(S, a.addr2, 2), Chroma(D, b.addr2, 2), 2);
      break;
    case QVIVS_COLORSPACE_GRAY:
      failed |= ResizePlanes(Luma(S, 1), Luma(D, 1), 1);
      break;
    case QVIVS_COLORSPACE_RGB24:
    case QVIVS_COLORSPACE_BGR24:
      failed |= ResizePlanes(Luma(S, 3), Luma(D, 3), 3);
      break;
    case QVIVS_COLORSPACE_RGB24P:
    case QVIVS_COLORSPACE_BGR24P:
      failed |= ResizePlanes(Full(S, a.addr1), Full(D, b.addr1), 1);
      failed |= ResizePlanes(Full(S, a.addr2), Full(D, b.addr2), 1);
      failed |= ResizePlanes(Full(S, a.addr3), Full(D, b.addr3), 1);
      break;
    default:
      IMGPRE_ARM_LOG_ERROR_IN(kBilinear, "Not support color space:%d\n", d.color_space);
      return -1;
  }
  return failed != 0 ? -1 : 0;
}

struct TableRow {
  int32_t src, dst;
  cvt_cs_func wrapper;
};

constexpr int32_t NV21 = QVIVS_COLORSPACE_NV21, NV12 = QVIVS_COLORSPACE_NV12;
constexpr int32_t I420 = QVIVS_COLORSPACE_I420, RGB = QVIVS_COLORSPACE_RGB24;
constexpr int32_t BGR = QVIVS_COLORSPACE_BGR24, RGBP = QVIVS_COLORSPACE_RGB24P;
constexpr int32_t BGRP = QVIVS_COLORSPACE_BGR24P, ARGB = QVIVS_COLORSPACE_ARGB;

// Lookup takes the first row that matches, so a pair must appear once. BGR to RGB reuses the RGB
// to BGR wrapper because swapping the outer two bytes of a pixel is its own inverse.
const TableRow kTable[] = {
    {NV21, RGB, cvt_cs_nv21_to_rgb_arm},   {NV21, BGR, cvt_cs_nv21_to_bgr_arm},
    {NV21, RGBP, cvt_cs_nv21_to_rgbp_arm}, {NV21, BGRP, cvt_cs_nv21_to_bgrp_arm},
    {NV21, ARGB, cvt_cs_nv21_to_argb_arm}, {NV12, RGB, cvt_cs_nv12_to_rgb_arm},
    {NV12, BGR, cvt_cs_nv12_to_bgr_arm},   {NV12, RGBP, cvt_cs_nv12_to_rgbp_arm},
    {NV12, BGRP, cvt_cs_nv12_to_bgrp_arm}, {I420, RGB, cvt_cs_i420_to_rgb_arm},
    {I420, BGR, cvt_cs_i420_to_bgr_arm},   {I420, RGBP, cvt_cs_i420_to_rgbp_arm},
    {I420, BGRP, cvt_cs_i420_to_bgrp_arm}, {RGB, RGBP, cvt_cs_rgb_to_rgbp_arm},
    {RGB, BGRP, cvt_cs_rgb_to_bgrp_arm},   {RGB, NV21, cvt_cs_rgb_to_nv21_arm},
    {RGB, NV12, cvt_cs_rgb_to_nv12_arm},   {RGB, BGR, cvt_cs_rgb_to_bgr_arm},
    {BGR, RGBP, cvt_cs_bgr_to_rgbp_arm},   {BGR, BGRP, cvt_cs_bgr_to_bgrp_arm},
    {BGR, NV21, cvt_cs_bgr_to_nv21_arm},   {BGR, NV12, cvt_cs_bgr_to_nv12_arm},
    {BGR, RGB, cvt_cs_rgb_to_bgr_arm},     {ARGB, RGB, cvt_cs_argb_to_rgb_arm},
    {ARGB, BGR, cvt_cs_argb_to_bgr_arm},
};
// Adding or removing a row means changing this count too.
static_assert(sizeof(kTable) / sizeof(kTable[0]) == 25, "one row per supported pair");

int ConvertOne(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rect,
               const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rect,
               const qvivs_image_ext_param_t* param) {
  const int32_t scs = src->image_info.color_space, dcs = dst->image_info.color_space;
  // Equal colour spaces are handled before the lookup because the table has no row for them;
  // without this branch they would end as -3.
  if (scs == dcs) return QVIVS_ImageCopy_c(src, dst, 1);
  const cvt_cs_func wrapper = find_cvt_cs_func_arm(scs, dcs);
  if (wrapper == nullptr) {
    IMGPRE_ARM_LOG_ERROR_IN(kConvertExt, "Not support color %d -> %d.\n", scs, dcs);
    // -3 marks a pair without a wrapper, while the wrappers themselves answer -1, so a caller can
    // tell the two apart.
    return -3;
  }
  qvivs_pic_img_t S, D;
  // The wrapper works on local unified records, so its plane pointers, strides and size must all
  // be read from S and D, not from src and dst.
  convert_to_unified_image(src, src_rect, &S);
  convert_to_unified_image(dst, dst_rect, &D);
  const uint8_t* sp[3] = {static_cast<const uint8_t*>(S.buffer_addr1.addr1),
                          static_cast<const uint8_t*>(S.buffer_addr1.addr2),
                          static_cast<const uint8_t*>(S.buffer_addr1.addr3)};
  uint8_t* dp[3] = {static_cast<uint8_t*>(D.buffer_addr1.addr1),
                    static_cast<uint8_t*>(D.buffer_addr1.addr2),
                    static_cast<uint8_t*>(D.buffer_addr1.addr3)};
  int32_t ss[3], ds[3];
  Image_Stride(&S, ss);
  Image_Stride(&D, ds);
  // The size passed is the source's, so the destination region must have room for that many
  // pixels.
  const int32_t ret = wrapper(sp, ss, dp, ds, S.image_info.width, S.image_info.height, param);
  if (ret != 0) {
    IMGPRE_ARM_LOG_ERROR_IN(kConvertExt, "convert failed. %d -> %d ret:%d\n", scs, dcs, ret);
  }
  return ret;
}

}  // namespace imgpreproc_arm

int BilinearResize_arm(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int index) {
  // The index is not checked here; it must be valid for both arrays.
  return imgpreproc_arm::ResizeOne(&src[index], &dst[index]);
}

int QVIVS_ImageResize_arm(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                          const qvop_nnx_platform_config_t* /*handle*/) {
  // Pictures before a failing one stay resized and later ones are not touched. A num of zero or
  // less does nothing and returns 0.
  for (int i = 0; i < num; ++i) {
    if (BilinearResize_arm(src, dst, i) != 0) return -1;
  }
  return 0;
}

int QVIVS_ImageResizeExt_arm(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                             const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                             int num, qvivs_image_ext_param_t param) {
  for (int i = 0; i < num; ++i) {
    qvivs_pic_img_t S, D;
    // A null rectangle array means no rectangle for any picture; otherwise rectangle i belongs to
    // picture i. The test also avoids indexing a null pointer.
    convert_to_unified_image(&src[i], src_rects != nullptr ? &src_rects[i] : nullptr, &S);
    convert_to_unified_image(&dst[i], dst_rects != nullptr ? &dst_rects[i] : nullptr, &D);
    if (resize_image_keep_aspect(&S, &D, &param, imgpreproc_arm::ResizeOne) != 0) {
      IMGPRE_ARM_LOG_ERROR_IN(imgpreproc_arm::kResizeExt, "resize i:%d failed. ret:%d\n", i, -1);
      return -1;
    }
  }
  return 0;
}

int QVIVS_ImageConvertExt_arm(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                              const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                              int num, qvivs_image_ext_param_t param) {
  for (int i = 0; i < num; ++i) {
    const int ret =
        imgpreproc_arm::ConvertOne(&src[i], src_rects != nullptr ? &src_rects[i] : nullptr, &dst[i],
                                   dst_rects != nullptr ? &dst_rects[i] : nullptr, &param);
    // The code is passed on unchanged, unlike in the resize entry points, so -3 for an unsupported
    // pair reaches the caller.
    if (ret != 0) return ret;
  }
  return 0;
}

cvt_cs_func find_cvt_cs_func_arm(int32_t src_color_space, int32_t dst_color_space) {
  // A linear scan is enough for a table this short. Callers must test for null before calling the
  // result; the miss is already logged here.
  for (const imgpreproc_arm::TableRow& row : imgpreproc_arm::kTable) {
    if (row.src == src_color_space && row.dst == dst_color_space) return row.wrapper;
  }
  IMGPRE_ARM_LOG_ERROR_IN(imgpreproc_arm::kFind, "Not support convert color %d -> %d\n",
                          src_color_space, dst_color_space);
  return nullptr;
}
