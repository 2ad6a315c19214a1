// YUV-to-RGB kernels of the conversion table: each pixel's Y with the
// chroma sample of its layout (no chroma interpolation) through the
// standard of the csc mode, picked once per call.
#include "imgpreprocess/colorspace_kernels.h"
#include "imgpreprocess/imgpre_log.h"

namespace imgpre_yuv2rgb {

// Where a pixel's U and V are.
enum class Chroma { kUvPair, kVuPair, kI420, kI422, kI444 };

// How the three results are stored: packed with the byte position of R, G
// and B and the pixel size (alpha bytes 0), or planar.
struct Store {
  int bytes;    // 3, 4, or 0 for planes
  int r, g, b;  // byte positions or plane indices
  int alpha;    // byte position of the alpha byte, or -1
};

constexpr Store kRgb24 = {3, 0, 1, 2, -1};
constexpr Store kBgr24 = {3, 2, 1, 0, -1};
constexpr Store kRgbPlanes = {0, 0, 1, 2, -1};
constexpr Store kBgrPlanes = {0, 2, 1, 0, -1};
constexpr Store kArgb = {4, 1, 2, 3, 0};
constexpr Store kRgba = {4, 0, 1, 2, 3};
constexpr Store kBgra = {4, 2, 1, 0, 3};

int32_t Convert(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3], const int32_t ds[3],
                int32_t width, int32_t height, const qvivs_image_ext_param_t* param, Chroma chroma,
                const Store& store, const char* helper) {
  if (width <= 0 || height <= 0) return 0;
  // An unknown mode converts nothing: refused before the first pixel.
  const csc_pixel_func convert = Csc_SelectYuv2Rgb(param->csc_mode, helper);
  if (convert == nullptr) return -1;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* luma = src[0] + static_cast<ptrdiff_t>(y) * ss[0];
    const uint8_t* c1 = nullptr;
    const uint8_t* c2 = nullptr;
    switch (chroma) {
      case Chroma::kUvPair:
      case Chroma::kVuPair:
        c1 = src[1] + static_cast<ptrdiff_t>(y >> 1) * ss[1];
        break;
      case Chroma::kI420:
        c1 = src[1] + static_cast<ptrdiff_t>(y >> 1) * ss[1];
        c2 = src[2] + static_cast<ptrdiff_t>(y >> 1) * ss[2];
        break;
      case Chroma::kI422:
      case Chroma::kI444:
        c1 = src[1] + static_cast<ptrdiff_t>(y) * ss[1];
        c2 = src[2] + static_cast<ptrdiff_t>(y) * ss[2];
        break;
    }
    uint8_t* packed = store.bytes != 0 ? dst[0] + static_cast<ptrdiff_t>(y) * ds[0] : nullptr;
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    if (store.bytes == 0) {
      // Planar RGB planes share the stride of plane 0.
      for (int p = 0; p < 3; ++p) planes[p] = dst[p] + static_cast<ptrdiff_t>(y) * ds[0];
    }
    for (int32_t x = 0; x < width; ++x) {
      int u, v;
      switch (chroma) {
        case Chroma::kUvPair:
          u = c1[x & ~1];
          v = c1[(x & ~1) + 1];
          break;
        case Chroma::kVuPair:
          v = c1[x & ~1];
          u = c1[(x & ~1) + 1];
          break;
        case Chroma::kI444:
          u = c1[x];
          v = c2[x];
          break;
        default:
          u = c1[x >> 1];
          v = c2[x >> 1];
          break;
      }
      uint8_t rgb[3];
      convert(luma[x], u, v, &rgb[0], &rgb[1], &rgb[2]);
      if (store.bytes == 0) {
        planes[store.r][x] = rgb[0];
        planes[store.g][x] = rgb[1];
        planes[store.b][x] = rgb[2];
      } else {
        uint8_t* px = packed + static_cast<ptrdiff_t>(x) * store.bytes;
        px[store.r] = rgb[0];
        px[store.g] = rgb[1];
        px[store.b] = rgb[2];
        if (store.alpha >= 0) px[store.alpha] = 0;
      }
    }
  }
  return 0;
}

// yuyv by pixel pairs: Y0 U Y1 V gives (Y0, U, V) and (Y1, U, V). An odd
// width is refused: its last pair would reach past the row on both sides.
int32_t ConvertYuyv(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                    const int32_t ds[3], int32_t width, int32_t height,
                    const qvivs_image_ext_param_t* param, const Store& store) {
  if (width <= 0 || height <= 0) return 0;
  if ((width & 1) != 0) {
    IMGPRE_LOG_ERROR_IN("yuv2rgb", "yuyv width must be even, current is %d\n", width);
    return -1;
  }
  const csc_pixel_func convert = Csc_SelectYuv2Rgb(param->csc_mode, "yuv2rgb");
  if (convert == nullptr) return -1;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src[0] + static_cast<ptrdiff_t>(y) * ss[0];
    uint8_t* d = dst[0] + static_cast<ptrdiff_t>(y) * ds[0];
    for (int32_t k = 0; 2 * k < width; ++k, s += 4, d += 6) {
      uint8_t rgb[3];
      convert(s[0], s[1], s[3], &rgb[0], &rgb[1], &rgb[2]);
      d[store.r] = rgb[0];
      d[store.g] = rgb[1];
      d[store.b] = rgb[2];
      convert(s[2], s[1], s[3], &rgb[0], &rgb[1], &rgb[2]);
      d[3 + store.r] = rgb[0];
      d[3 + store.g] = rgb[1];
      d[3 + store.b] = rgb[2];
    }
  }
  return 0;
}

}  // namespace imgpre_yuv2rgb

namespace imgpre_cvt {

#define IMGPRE_YUV2RGB_KERNEL(name, chroma, store, helper)                                         \
  IMGPRE_CVT_KERNEL(name) {                                                                        \
    return imgpre_yuv2rgb::Convert(src, src_stride, dst, dst_stride, width, height, param,         \
                                   imgpre_yuv2rgb::Chroma::chroma, imgpre_yuv2rgb::store, helper); \
  }

IMGPRE_YUV2RGB_KERNEL(nv21_to_rgb24, kVuPair, kRgb24, "yuvsp2rgb")
IMGPRE_YUV2RGB_KERNEL(nv21_to_bgr24, kVuPair, kBgr24, "yuvsp2rgb")
IMGPRE_YUV2RGB_KERNEL(nv21_to_rgb24p, kVuPair, kRgbPlanes, "yuvsp2rgbp")
IMGPRE_YUV2RGB_KERNEL(nv21_to_bgr24p, kVuPair, kBgrPlanes, "yuvsp2rgbp")
IMGPRE_YUV2RGB_KERNEL(nv21_to_argb, kVuPair, kArgb, "yuvsp2rgb32")
IMGPRE_YUV2RGB_KERNEL(nv21_to_rgba, kVuPair, kRgba, "yuvsp2rgb32")
IMGPRE_YUV2RGB_KERNEL(nv21_to_bgra, kVuPair, kBgra, "yuvsp2rgb32")
IMGPRE_YUV2RGB_KERNEL(nv12_to_rgb24, kUvPair, kRgb24, "yuvsp2rgb")
IMGPRE_YUV2RGB_KERNEL(nv12_to_bgr24, kUvPair, kBgr24, "yuvsp2rgb")
IMGPRE_YUV2RGB_KERNEL(nv12_to_rgb24p, kUvPair, kRgbPlanes, "yuvsp2rgbp")
IMGPRE_YUV2RGB_KERNEL(nv12_to_bgr24p, kUvPair, kBgrPlanes, "yuvsp2rgbp")
IMGPRE_YUV2RGB_KERNEL(nv12_to_argb, kUvPair, kArgb, "yuvsp2rgb32")
IMGPRE_YUV2RGB_KERNEL(nv12_to_rgba, kUvPair, kRgba, "yuvsp2rgb32")
IMGPRE_YUV2RGB_KERNEL(nv12_to_bgra, kUvPair, kBgra, "yuvsp2rgb32")
IMGPRE_YUV2RGB_KERNEL(i420_to_rgb24, kI420, kRgb24, "yuv2rgb")
IMGPRE_YUV2RGB_KERNEL(i420_to_bgr24, kI420, kBgr24, "yuv2rgb")
IMGPRE_YUV2RGB_KERNEL(i420_to_rgb24p, kI420, kRgbPlanes, "yuv2rgb")
IMGPRE_YUV2RGB_KERNEL(i420_to_bgr24p, kI420, kBgrPlanes, "yuv2rgb")
IMGPRE_YUV2RGB_KERNEL(i420_to_argb, kI420, kArgb, "yuv2rgb32")
IMGPRE_YUV2RGB_KERNEL(i420_to_rgba, kI420, kRgba, "yuv2rgb32")
IMGPRE_YUV2RGB_KERNEL(i444_to_rgb24, kI444, kRgb24, "yuv4442rgb")
IMGPRE_YUV2RGB_KERNEL(i444_to_bgr24, kI444, kBgr24, "yuv4442rgb")
IMGPRE_YUV2RGB_KERNEL(i422_to_rgb24, kI422, kRgb24, "yuv2rgb")
IMGPRE_YUV2RGB_KERNEL(i422_to_bgr24, kI422, kBgr24, "yuv2rgb")
#undef IMGPRE_YUV2RGB_KERNEL

IMGPRE_CVT_KERNEL(yuyv_to_rgb24) {
  return imgpre_yuv2rgb::ConvertYuyv(src, src_stride, dst, dst_stride, width, height, param,
                                     imgpre_yuv2rgb::kRgb24);
}

IMGPRE_CVT_KERNEL(yuyv_to_bgr24) {
  return imgpre_yuv2rgb::ConvertYuyv(src, src_stride, dst, dst_stride, width, height, param,
                                     imgpre_yuv2rgb::kBgr24);
}

}  // namespace imgpre_cvt
