// Resize-and-convert kernels: every destination pixel converts its four
// nearest source pixels to RGB and blends the colours bilinearly, in single
// precision with fused multiply-adds (each rounded once, without the
// library call fmaf is where the processor has no fused instruction).
#include "imgpreprocess/colorspace_kernels.h"
#include "imgpreprocess/imgpre_log.h"
#include "qv_neon.h"

namespace imgpre_resize_cvt {

enum class Chroma { kUvPair, kVuPair, kI420 };

struct Store {
  int bytes;  // 3, or 0 for planes
  int r, g, b;
};

constexpr Store kRgb24 = {3, 0, 1, 2};
constexpr Store kBgr24 = {3, 2, 1, 0};
constexpr Store kRgbPlanes = {0, 0, 1, 2};

// Source coordinate of destination index i: the two neighbours and the
// weight of the second.
struct Tap {
  int32_t i0, i1;
  float f;
};

Tap TapOf(float scale, int32_t i, int32_t size) {
  const float v = qv_fused_multiply_add(-0.5f, scale, static_cast<float>(i) + 0.5f);
  Tap t;
  if (v < 0.0f) {
    t = {0, 0, 0.0f};
  } else {
    t.i0 = static_cast<int32_t>(v);
    t.i1 = t.i0 + 1;
    t.f = v - static_cast<float>(t.i0);
  }
  if (t.i1 >= size) t = {size - 1, size - 1, 0.0f};
  return t;
}

// The mode's YUV-to-RGB rows, applied in place of the mode's pixel
// function: the same steps, no call per pixel.
struct Standard {
  const float (*m)[4];
  int luma_offset;
  void Convert(int y, int u, int v, uint8_t out[3]) const {
    const float fy = static_cast<float>(y - luma_offset);
    const float fu = static_cast<float>(u - 128), fv = static_cast<float>(v - 128);
    for (int c = 0; c < 3; ++c) out[c] = imgpre_csc::SampleComponent(m[c], fy, fu, fv);
  }
};

struct Picture {
  const uint8_t* const* p;
  const int32_t* s;
  Chroma chroma;
  void Pixel(const Standard& convert, int32_t x, int32_t y, uint8_t out[3]) const {
    const int luma = p[0][static_cast<ptrdiff_t>(y) * s[0] + x];
    int u, v;
    if (chroma == Chroma::kI420) {
      u = p[1][static_cast<ptrdiff_t>(y / 2) * s[1] + x / 2];
      v = p[2][static_cast<ptrdiff_t>(y / 2) * s[2] + x / 2];
    } else {
      const uint8_t* pair = p[1] + static_cast<ptrdiff_t>(y / 2) * s[1] + (x / 2) * 2;
      u = chroma == Chroma::kUvPair ? pair[0] : pair[1];
      v = chroma == Chroma::kUvPair ? pair[1] : pair[0];
    }
    convert.Convert(luma, u, v, out);
  }
};

uint8_t Blend(float p00, float p01, float p10, float p11, float fx, float fy) {
  const float gx = 1.0f - fx, gy = 1.0f - fy;
  float top = p01 * fx;
  top = qv_fused_multiply_add(top, p00, gx);
  float bottom = p11 * fx;
  bottom = qv_fused_multiply_add(bottom, gx, p10);
  float r = bottom * fy;
  r = qv_fused_multiply_add(r, top, gy);
  return static_cast<uint8_t>(static_cast<int>(r + 0.5f));
}

int32_t ResizeConvert(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                      const int32_t ds[3], int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                      const qvivs_image_ext_param_t* param, Chroma chroma, const Store& store,
                      const char* helper) {
  if (dw <= 0 || dh <= 0) return 0;
  Standard convert;
  convert.m = Csc_Yuv2RgbMatrix(param->csc_mode, helper, &convert.luma_offset);
  if (convert.m == nullptr) return -1;
  const float sx = static_cast<float>(sw) / static_cast<float>(dw);
  const float sy = static_cast<float>(sh) / static_cast<float>(dh);
  const Picture pic = {src, ss, chroma};
  for (int32_t i = 0; i < dh; ++i) {
    const Tap ty = TapOf(sy, i, sh);
    uint8_t* packed = store.bytes != 0 ? dst[0] + static_cast<ptrdiff_t>(i) * ds[0] : nullptr;
    for (int32_t j = 0; j < dw; ++j) {
      const Tap tx = TapOf(sx, j, sw);
      uint8_t p00[3], p01[3], p10[3], p11[3];
      pic.Pixel(convert, tx.i0, ty.i0, p00);
      pic.Pixel(convert, tx.i1, ty.i0, p01);
      pic.Pixel(convert, tx.i0, ty.i1, p10);
      pic.Pixel(convert, tx.i1, ty.i1, p11);
      uint8_t rgb[3];
      for (int c = 0; c < 3; ++c) rgb[c] = Blend(p00[c], p01[c], p10[c], p11[c], tx.f, ty.f);
      if (store.bytes == 0) {
        // Planar RGB planes share the stride of plane 0.
        for (int c = 0; c < 3; ++c) dst[c][static_cast<ptrdiff_t>(i) * ds[0] + j] = rgb[c];
      } else {
        uint8_t* px = packed + static_cast<ptrdiff_t>(j) * store.bytes;
        px[store.r] = rgb[0];
        px[store.g] = rgb[1];
        px[store.b] = rgb[2];
      }
    }
  }
  return 0;
}

}  // namespace imgpre_resize_cvt

namespace imgpre_cvt {

#define IMGPRE_RESIZE_CVT_KERNEL(name, chroma, store, helper)                                  \
  IMGPRE_CVT_RESIZE_KERNEL(name) {                                                             \
    return imgpre_resize_cvt::ResizeConvert(                                                   \
        src, src_stride, dst, dst_stride, src_width, src_height, dst_width, dst_height, param, \
        imgpre_resize_cvt::Chroma::chroma, imgpre_resize_cvt::store, helper);                  \
  }

IMGPRE_RESIZE_CVT_KERNEL(nv21_to_rgb24, kVuPair, kRgb24, "yuvsp2rgb")
IMGPRE_RESIZE_CVT_KERNEL(nv21_to_bgr24, kVuPair, kBgr24, "yuvsp2rgb")
IMGPRE_RESIZE_CVT_KERNEL(nv21_to_rgb24p, kVuPair, kRgbPlanes, "yuvsp2rgb")
IMGPRE_RESIZE_CVT_KERNEL(nv12_to_rgb24, kUvPair, kRgb24, "yuvsp2rgb")
IMGPRE_RESIZE_CVT_KERNEL(nv12_to_bgr24, kUvPair, kBgr24, "yuvsp2rgb")
IMGPRE_RESIZE_CVT_KERNEL(nv12_to_rgb24p, kUvPair, kRgbPlanes, "yuvsp2rgb")
IMGPRE_RESIZE_CVT_KERNEL(i420_to_rgb24, kI420, kRgb24, "yuv2rgb")
IMGPRE_RESIZE_CVT_KERNEL(i420_to_bgr24, kI420, kBgr24, "yuv2rgb")
#undef IMGPRE_RESIZE_CVT_KERNEL

}  // namespace imgpre_cvt
