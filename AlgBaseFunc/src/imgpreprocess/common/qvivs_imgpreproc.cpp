// Portable image operations: resize by layout, keep-aspect resize,
// conversion through the kernel table, resize-and-convert, copy, fill and
// reverse fill, on host memory.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <memory>
#include <new>

#include "imgpreprocess/SimdBaseResizeBilinear.h"
#include "imgpreprocess/colorspace.h"
#include "imgpreprocess/common.h"
#include "imgpreprocess/image.h"
#include "imgpreprocess/image_param_check.h"
#include "imgpreprocess/imgpre_log.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "imgpreprocess/sgm33x/sgm33x_debug.h"

namespace imgpre_ops {

// Carries out picture operations on host memory in three layers. Plane workers turn a record's
// origin, size and strides into addresses and move rows; per-picture functions such as
// resize_image, convert_image, copy_image and fill_image pick the planes by colour space; the
// calls ending in _c loop over arrays of pictures. The checked calls at the end validate their
// arguments first and then run the sgm33x version when a platform handle is given, or the portable
// one when it is null. The _c calls do little checking of their own, so their callers must pass
// matching, valid pictures.
constexpr const char* kResize = "QVIVS_ImageResize_c";
constexpr const char* kResizeExt = "QVIVS_ImageResizeExt_c";
constexpr const char* kConvertExt = "QVIVS_ImageConvertExt_c";
constexpr const char* kResizeAndConvert = "QVIVS_ImageResizeAndConvertExt_c";
constexpr const char* kCopy = "QVIVS_ImageCopy_c";
constexpr const char* kCopyExt = "QVIVS_ImageCopyExt_c";
constexpr const char* kReverseFill = "QVIVS_ImageReverseFill_c";

// These layouts keep a full-size one-byte luma plane in slot 0, which is why resize and copy can
// serve a gray destination from that plane alone.
bool IsYuv420Or422(int32_t cs) {
  return cs == QVIVS_COLORSPACE_I420 || cs == QVIVS_COLORSPACE_I422 ||
         cs == QVIVS_COLORSPACE_NV12 || cs == QVIVS_COLORSPACE_NV21;
}

bool IsPackedRgb(int32_t cs) {
  return cs == QVIVS_COLORSPACE_RGB24 || cs == QVIVS_COLORSPACE_BGR24;
}
bool IsPlanarRgb(int32_t cs) {
  return cs == QVIVS_COLORSPACE_RGB24P || cs == QVIVS_COLORSPACE_BGR24P;
}

// Byte address of (x, y) in a plane, with `bytes` per pixel.
uint8_t* At(void* plane, int64_t stride, int64_t x, int64_t y, int64_t bytes) {
  return static_cast<uint8_t*>(plane) + y * stride + x * bytes;
}

// Width counts pixels, or two-byte pairs in an interleaved chroma plane, while stride counts
// bytes.
struct Plane {
  uint8_t* ptr;
  long width, height, stride;
};

// Plane `index` of a record's region, per the layout of `layout_cs`.
Plane PlaneOf(const qvivs_pic_img_t* r, int32_t layout_cs, int index) {
  const qvivs_pic_img_info_t& i = r->image_info;
  const int64_t x = i.start_x, y = i.start_y;
  const long w = i.width, h = i.height;
  void* const a[3] = {r->buffer_addr1.addr1, r->buffer_addr1.addr2, r->buffer_addr1.addr3};
  switch (layout_cs) {
    case QVIVS_COLORSPACE_I420:
      if (index == 0) return {At(a[0], i.stride, x, y, 1), w, h, i.stride};
      return {At(a[index], i.uv_stride, x / 2, y / 2, 1), w / 2, h / 2, i.uv_stride};
    case QVIVS_COLORSPACE_I422:
      if (index == 0) return {At(a[0], i.stride, x, y, 1), w, h, i.stride};
      return {At(a[index], i.uv_stride, x / 2, y, 1), w / 2, h, i.uv_stride};
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21:
      if (index == 0) return {At(a[0], i.stride, x, y, 1), w, h, i.stride};
      // Rounding x down to even keeps the address on the first byte of a pair: x = 5 starts at
      // byte 4, since byte 5 would swap the two components. The width is in pairs, so this plane
      // has to be resized with two channels.
      return {At(a[1], i.uv_stride, (x / 2) * 2, y / 2, 1), w / 2, h / 2, i.uv_stride};
    default:
      return {At(a[index], i.stride, x, y, 1), w, h, i.stride};
  }
}

// Packed single-plane layouts: bytes per pixel, or 0.
int PackedBytes(int32_t cs) {
  switch (cs) {
    case QVIVS_COLORSPACE_GRAY:
      return 1;
    case QVIVS_COLORSPACE_YUYV:
      return 2;
    case QVIVS_COLORSPACE_RGB24:
    case QVIVS_COLORSPACE_BGR24:
      return 3;
    case QVIVS_COLORSPACE_ARGB:
    case QVIVS_COLORSPACE_RGBA:
    case QVIVS_COLORSPACE_ABGR:
    case QVIVS_COLORSPACE_BGRA:
      return 4;
    default:
      return 0;
  }
}

bool SizesBelow(uint32_t limit_w, uint32_t limit_h, const qvivs_pic_img_info_t& s,
                const qvivs_pic_img_info_t& d) {
  return static_cast<uint32_t>(s.width) < limit_w || static_cast<uint32_t>(s.height) < limit_h ||
         static_cast<uint32_t>(d.width) < limit_w || static_cast<uint32_t>(d.height) < limit_h;
}

// The limits keep subsampled planes at 2 x 2 or more: halving both sides needs 4 x 4 for I420,
// NV12 and NV21, while I422 halves the width alone and needs 4 x 2. The destination's colour space
// decides, so a YUV source going to gray needs just 2 x 2, as its chroma is not resized.
bool SizesRefused(const qvivs_pic_img_info_t& s, const qvivs_pic_img_info_t& d) {
  const long sw = s.width, sh = s.height, dw = d.width, dh = d.height;
  switch (d.color_space) {
    case QVIVS_COLORSPACE_I420:
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21:
      if (!SizesBelow(4, 4, s, d)) return false;
      IMGPRE_LOG_ERROR_IN(kResize,
                          "src_cs:%d dst_cs:%d src width:%ld src height:%ld dst width:%ld dst "
                          "height:%ld, must be greater than or equal to 4\n",
                          s.color_space, d.color_space, sw, sh, dw, dh);
      return true;
    case QVIVS_COLORSPACE_I422:
      if (!SizesBelow(4, 2, s, d)) return false;
      IMGPRE_LOG_ERROR_IN(kResize,
                          "src_cs:%d dst_cs:%d src width:%ld src height:%ld dst width:%ld dst "
                          "height:%ld, height must be greater than or equal to 2, width must be "
                          "greater than or equal to 4\n",
                          s.color_space, d.color_space, sw, sh, dw, dh);
      return true;
    default:
      if (!SizesBelow(2, 2, s, d)) return false;
      IMGPRE_LOG_ERROR_IN(kResize,
                          "src_cs:%d dst_cs:%d src_width:%ld src_height:%ld dst_width:%ld "
                          "dst_height:%ld, must be greater than or equal to 2\n",
                          s.color_space, d.color_space, sw, sh, dw, dh);
      return true;
  }
}

// `work`: a block of ResizeWords words, or null for a block per plane.
void ResizePlane(const Plane& s, const Plane& d, long channels, int32_t* work) {
  if (work != nullptr) {
    ResizeBilinear_c_in(s.ptr, s.width, s.height, s.stride, d.ptr, d.width, d.height, d.stride,
                        channels, work);
    return;
  }
  ResizeBilinear(s.ptr, s.width, s.height, s.stride, d.ptr, d.width, d.height, d.stride, channels);
}

// Working words of the largest plane resize of ResizeImage (0 for a layout
// it does not resize).
uint64_t ResizeWords(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst) {
  const qvivs_pic_img_info_t& d = dst->image_info;
  const int32_t cs = src->image_info.color_space;
  const long w = d.width, h = d.height;
  const uint64_t luma = ResizeBilinear_WorkWords(w, h, 1);
  // Mirrors the shortcut in ResizeImage, where a gray destination receives the luma plane and
  // nothing else.
  if (IsYuv420Or422(cs) && d.color_space == QVIVS_COLORSPACE_GRAY) return luma;
  const auto larger = [](uint64_t a, uint64_t b) { return a > b ? a : b; };
  switch (cs) {
    case QVIVS_COLORSPACE_I420:
      return larger(luma, ResizeBilinear_WorkWords(w / 2, h / 2, 1));
    case QVIVS_COLORSPACE_I422:
      return larger(luma, ResizeBilinear_WorkWords(w / 2, h, 1));
    case QVIVS_COLORSPACE_I444:
    case QVIVS_COLORSPACE_RGB24P:
    case QVIVS_COLORSPACE_BGR24P:
      return luma;
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21:
      return larger(luma, ResizeBilinear_WorkWords(w / 2, h / 2, 2));
    case QVIVS_COLORSPACE_YUYV:
      return ResizeBilinear_yuyvWorkWords(w, h);
    default:
      return ResizeBilinear_WorkWords(w, h, PackedBytes(cs));
  }
}

// The source's colour space chooses the plane layout for both pictures, so the destination must
// have the same layout, apart from the gray shortcut. Returns -1 for sizes that are too small and
// for layouts it cannot resize; in both cases nothing has been written.
int ResizeImage(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int32_t* work) {
  const qvivs_pic_img_info_t& s = src->image_info;
  const qvivs_pic_img_info_t& d = dst->image_info;
  if (SizesRefused(s, d)) return -1;
  const int32_t cs = s.color_space;
  if (IsYuv420Or422(cs) && d.color_space == QVIVS_COLORSPACE_GRAY) {
    ResizePlane(PlaneOf(src, cs, 0), PlaneOf(dst, cs, 0), 1, work);
    return 0;
  }
  // A failing plane resize is logged by the resize and does not change the
  // result.
  switch (cs) {
    case QVIVS_COLORSPACE_I420:
    case QVIVS_COLORSPACE_I422:
    case QVIVS_COLORSPACE_I444:
    case QVIVS_COLORSPACE_RGB24P:
    case QVIVS_COLORSPACE_BGR24P:
      for (int p = 0; p < 3; ++p) ResizePlane(PlaneOf(src, cs, p), PlaneOf(dst, cs, p), 1, work);
      return 0;
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21:
      ResizePlane(PlaneOf(src, cs, 0), PlaneOf(dst, cs, 0), 1, work);
      // Two channels make the resize blend the first bytes of the pairs with each other and the
      // second bytes likewise, so the two chroma components do not mix.
      ResizePlane(PlaneOf(src, cs, 1), PlaneOf(dst, cs, 1), 2, work);
      return 0;
    case QVIVS_COLORSPACE_YUYV: {
      // YUYV goes to its own resize because neighbouring pixels share chroma samples; treating it
      // as plain two-channel data would mix the two components.
      const uint8_t* from = At(src->buffer_addr1.addr1, s.stride, s.start_x, s.start_y, 2);
      uint8_t* to = At(dst->buffer_addr1.addr1, d.stride, d.start_x, d.start_y, 2);
      if (work != nullptr) {
        ResizeBilinear_yuyv_in(from, s.width, s.height, s.stride, to, d.width, d.height, d.stride,
                               work);
      } else {
        ResizeBilinear_yuyv(from, s.width, s.height, s.stride, to, d.width, d.height, d.stride);
      }
      return 0;
    }
    default: {
      const int bytes = PackedBytes(cs);
      if (bytes == 0) {
        IMGPRE_LOG_ERROR_IN(kResize, "Not support color space:%d\n", d.color_space);
        return -1;
      }
      // The planes are built by hand because PlaneOf counts one byte per pixel, while here the x
      // origin must be scaled: start_x 10 in a 3-byte layout is byte 30.
      const Plane sp = {At(src->buffer_addr1.addr1, s.stride, s.start_x, s.start_y, bytes), s.width,
                        s.height, s.stride};
      const Plane dp = {At(dst->buffer_addr1.addr1, d.stride, d.start_x, d.start_y, bytes), d.width,
                        d.height, d.stride};
      ResizePlane(sp, dp, bytes, work);
      return 0;
    }
  }
}

// Colour space values whose fitted sizes and centring offsets are rounded down to even numbers in
// ResizeExtOne.
bool EvenMasked(int32_t cs) {
  switch (cs) {
    case 0:
    case 1:
    case 2:
    case 12:
    case 15:
    case 19:
    case 20:
      return true;
    default:
      return false;
  }
}

// Keep-aspect resize of sub-pictures S into D: D is filled, then narrowed
// to the fitted rectangle; `resize` does the plane work.
int ResizeExtOne(const qvivs_pic_img_t* S, const qvivs_pic_img_t* D,
                 const qvivs_image_ext_param_t* param, image_resize_fn resize = resize_image) {
  const int64_t sw = S->image_info.width, sh = S->image_info.height;
  const int64_t dw = D->image_info.width, dh = D->image_info.height;
  const int32_t mode = param->is_fixed_scale;
  // Comparing the products tests for equal aspect ratios without division or rounding. With equal
  // ratios the picture covers D completely, so no fill is needed.
  if (mode == 0 || sw * dh == dw * sh) return resize(S, D);
  // The fill covers D completely and must come first; the resize then overwrites the fitted part
  // and leaves the colour as the border.
  fill_image(D, param->fill_color);
  // Guards the divisions below. An empty source leaves D filled and counts as success.
  if (sw <= 0 || sh <= 0) return 0;
  // ANDing with ~1 clears the lowest bit, so 361 becomes 360.
  const int64_t mask = EvenMasked(S->image_info.color_space) ? ~int64_t{1} : ~int64_t{0};
  qvivs_pic_img_t fitted = *D;
  qvivs_pic_img_info_t& f = fitted.image_info;
  // The source is wider in shape than D, so it takes the full width and the height shrinks. For
  // 1920 x 1080 into 640 x 640 the height is 640 * 1080 / 1920 = 360, and the offset is 140 in
  // mode 1 and 280 in mode 2.
  if (sw * dh > dw * sh) {
    const int64_t h = ((dw * sh) / sw) & mask;
    const int64_t offset = mode == 1 ? ((dh - h) / 2) & mask : mode == 2 ? dh - h : 0;
    f.start_y = static_cast<int16_t>(f.start_y + offset);
    f.height = static_cast<int32_t>(h);
  } else {
    // The mirrored case takes the full height: 1080 x 1920 into 640 x 640 gives a width of 360,
    // with 140 columns to its left when centred. The offset is added to the present origin because
    // D may itself be part of a larger picture.
    const int64_t w = ((sw * dh) / sh) & mask;
    const int64_t offset = mode == 1 || mode == 2 ? ((dw - w) / 2) & mask : 0;
    f.start_x = static_cast<int16_t>(f.start_x + offset);
    f.width = static_cast<int32_t>(w);
  }
  // `fitted` is a copy of the record that points at D's own planes, so the result lands directly
  // in D.
  return resize(S, &fitted);
}

// Returns -2 for a bad buffer, -3 when the table has no kernel for the pair, and otherwise the
// result of the copy or the kernel. `index` is used just for the log messages.
int ConvertOne(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rect,
               const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rect,
               const qvivs_image_ext_param_t* param, int index) {
  const qvivs_pic_img_addr_t& sa = src->buffer_addr1;
  const qvivs_pic_img_addr_t& da = dst->buffer_addr1;
  const int32_t scs = src->image_info.color_space, dcs = dst->image_info.color_space;
  if (!check_buffer_addr(src, sa.addr1, sa.addr2, sa.addr3)) {
    IMGPRE_LOG_ERROR_IN(kConvertExt, "invalid src buffer[%d]. color:%d buffer:[%p %p %p]\n", index,
                        scs, sa.addr1, sa.addr2, sa.addr3);
    return -2;
  }
  if (!check_buffer_addr(dst, da.addr1, da.addr2, da.addr3)) {
    IMGPRE_LOG_ERROR_IN(kConvertExt, "invalid dst buffer[%d]. color:%d buffer:[%p %p %p]\n", index,
                        dcs, da.addr1, da.addr2, da.addr3);
    return -2;
  }
  if (scs == dcs) return copy_image(src, dst);  // the records' own regions
  const cvt_cs_func kernel = find_cvt_cs_func(scs, dcs);
  if (kernel == nullptr) {
    IMGPRE_LOG_ERROR_IN(kConvertExt, "Not support color %d -> %d.\n", scs, dcs);
    return -3;
  }
  qvivs_pic_img_t S, D;
  // The kernel takes plane pointers and strides but no origin, so the pointers are read from the
  // unified records, which take the rectangles into account, and not from src and dst.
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
  // One size is passed, that of the source region. The destination region must be at least as
  // large, which image_convert_param_check ensures by asking for equal sizes.
  const int32_t ret = kernel(sp, ss, dp, ds, S.image_info.width, S.image_info.height, param);
  if (ret != 0) {
    IMGPRE_LOG_ERROR_IN(kConvertExt, "convert failed. %d -> %d ret:%d\n", scs, dcs, ret);
    return ret;
  }
  return 0;
}

// The rectangle must lie inside the picture.
bool RectInside(const qvivs_image_rect_t& r, const qvivs_pic_img_info_t& i) {
  return r.ul.x >= 0 && r.ul.y >= 0 && r.ul.x <= r.lr.x && r.lr.x < i.width && r.ul.y <= r.lr.y &&
         r.lr.y < i.height;
}

// True means the rectangle is bad and has been logged. A null array stands for whole pictures and
// is not refused.
bool RectRefused(const qvivs_image_rect_t* rects, const qvivs_pic_img_t* images, int i,
                 const char* side) {
  if (rects == nullptr) return false;
  const qvivs_image_rect_t& r = rects[i];
  const qvivs_pic_img_info_t& info = images[i].image_info;
  if (RectInside(r, info)) return false;
  IMGPRE_LOG_ERROR_IN(kResizeAndConvert, "%s rect[%d,%d][%d,%d] is out of image size[%d,%d]\n",
                      side, r.ul.x, r.ul.y, r.lr.x, r.lr.y, info.width, info.height);
  return true;
}

// Bytes from the base that a picture laid over a buffer with
// QVIVS_ImageCreateWithBuffer reaches.
int64_t LaidBytes(int32_t cs, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  int64_t stride, uv_stride, offset1, offset2;
  Image_CalStride_Offset_align(cs, width, 1, height, 1, &stride, &uv_stride, &offset1, &offset2);
  const int64_t h = height, half = (int64_t{height} + 1) / 2;
  switch (cs) {
    case QVIVS_COLORSPACE_I420:
      return offset1 + offset2 + half * uv_stride;
    case QVIVS_COLORSPACE_I422:
      return offset1 + offset2 + h * uv_stride;
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21:
      return offset1 + half * uv_stride;
    case QVIVS_COLORSPACE_I444:
    case QVIVS_COLORSPACE_RGB24P:
    case QVIVS_COLORSPACE_BGR24P:
      return offset1 + offset2 + h * stride;
    default:
      return h * stride;
  }
}

// The intermediate picture's colour space and size of a resize-and-convert
// pair, false when the pair needs none.
bool Intermediate(const qvivs_pic_img_t& S, const qvivs_pic_img_t& D, bool convert_first,
                  int32_t* cs, int32_t* w, int32_t* h) {
  const qvivs_pic_img_info_t& s = S.image_info;
  const qvivs_pic_img_info_t& d = D.image_info;
  if (convert_first) {
    if (s.color_space == d.color_space) return false;
    *cs = d.color_space;
    *w = s.width;
    *h = s.height;
  } else {
    if (s.width == d.width && s.height == d.height) return false;
    *cs = s.color_space;
    *w = d.width;
    *h = d.height;
  }
  return true;
}

// The scratch comes from malloc, so unique_ptr has to release it with free and not with its
// default delete.
struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};

// The destination gives the width and height; the source's size is not read, so its region must be
// at least as large. Rows are moved with memcpy, so the two regions must not overlap.
int CopyRows(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int32_t layout) {
  const qvivs_pic_img_info_t& s = src->image_info;
  const qvivs_pic_img_info_t& d = dst->image_info;
  const int64_t w = d.width;
  // Horizontal origins and row lengths are in bytes here, because At is called with one byte per
  // pixel. Callers scale them first: at 3 bytes per pixel, start_x 10 and width 100 become byte 30
  // and 300 bytes.
  auto rows = [&](void* sa, int64_t ss, int64_t sx, int64_t sy, void* da, int64_t ds, int64_t dx,
                  int64_t dy, int64_t count, int64_t bytes) {
    for (int64_t r = 0; r < count; ++r) {
      memcpy(At(da, ds, dx, dy + r, 1), At(sa, ss, sx, sy + r, 1), static_cast<size_t>(bytes));
    }
  };
  const qvivs_pic_img_addr_t& a = src->buffer_addr1;
  const qvivs_pic_img_addr_t& b = dst->buffer_addr1;
  const int bytes = PackedBytes(layout);
  if (bytes != 0) {
    rows(a.addr1, s.stride, s.start_x * bytes, s.start_y, b.addr1, d.stride, d.start_x * bytes,
         d.start_y, d.height, w * bytes);
    return 0;
  }
  switch (layout) {
    case QVIVS_COLORSPACE_RGB24P:
    case QVIVS_COLORSPACE_BGR24P:
    case QVIVS_COLORSPACE_I444: {
      void* sp[3] = {a.addr1, a.addr2, a.addr3};
      void* dp[3] = {b.addr1, b.addr2, b.addr3};
      for (int p = 0; p < 3; ++p) {
        rows(sp[p], s.stride, s.start_x, s.start_y, dp[p], d.stride, d.start_x, d.start_y, d.height,
             w);
      }
      return 0;
    }
    case QVIVS_COLORSPACE_I420:
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21:
    case QVIVS_COLORSPACE_I422: {
      rows(a.addr1, s.stride, s.start_x, s.start_y, b.addr1, d.stride, d.start_x, d.start_y,
           d.height, w);
      if (layout == QVIVS_COLORSPACE_I422) {
        // I422 halves chroma horizontally alone, so the row origin and row count are those of the
        // luma plane.
        rows(a.addr2, s.uv_stride, s.start_x / 2, s.start_y, b.addr2, d.uv_stride, d.start_x / 2,
             d.start_y, d.height, w / 2);
        rows(a.addr3, s.uv_stride, s.start_x / 2, s.start_y, b.addr3, d.uv_stride, d.start_x / 2,
             d.start_y, d.height, w / 2);
        return 0;
      }
      // One chroma row under every even destination row.
      const int64_t chroma_rows = (int64_t{d.height} + 1) / 2;
      if (layout == QVIVS_COLORSPACE_I420) {
        rows(a.addr2, s.uv_stride, s.start_x / 2, s.start_y / 2, b.addr2, d.uv_stride,
             d.start_x / 2, d.start_y / 2, chroma_rows, w / 2);
        rows(a.addr3, s.uv_stride, s.start_x / 2, s.start_y / 2, b.addr3, d.uv_stride,
             d.start_x / 2, d.start_y / 2, chroma_rows, w / 2);
      } else {
        // One plane holds both components, so a row has w bytes for w / 2 pairs, and the origin is
        // rounded down to even so that it starts on a whole pair.
        rows(a.addr2, s.uv_stride, (s.start_x / 2) * 2, s.start_y / 2, b.addr2, d.uv_stride,
             (d.start_x / 2) * 2, d.start_y / 2, chroma_rows, w);
      }
      return 0;
    }
    default:
      IMGPRE_LOG_ERROR_IN(kCopy, "Not support color space:%d\n", layout);
      return -1;
  }
}

// Rows of `pixels` pixels of the `bytes`-byte pattern: the first row is
// built once and copied into the others.
void FillRows(void* plane, int64_t stride, int64_t rows, int64_t pixels, const uint8_t* pattern,
              int bytes) {
  // Besides skipping empty pictures, this keeps a negative count from turning into a huge size_t.
  if (rows <= 0 || pixels <= 0) return;
  uint8_t* first = At(plane, stride, 0, 0, 1);
  const size_t row_bytes = static_cast<size_t>(pixels * bytes);
  if (bytes == 1) {
    memset(first, pattern[0], row_bytes);
  } else {
    for (int64_t x = 0; x < pixels; ++x) memcpy(first + x * bytes, pattern, size_t(bytes));
  }
  // Copying the finished first row replaces building the pattern pixel by pixel in the later rows.
  for (int64_t y = 1; y < rows; ++y) memcpy(At(plane, stride, 0, y, 1), first, row_bytes);
}

// Strides and origins are left out, because the copy routines handle those separately for the two
// pictures.
bool SameShape(const qvivs_pic_img_info_t& a, const qvivs_pic_img_info_t& b) {
  return a.width == b.width && a.height == b.height && a.color_space == b.color_space;
}

}  // namespace imgpre_ops

// The null block makes the plane resizes obtain their own working memory. This is also the default
// worker of ResizeExtOne, so its signature has to match image_resize_fn.
int resize_image(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst) {
  return imgpre_ops::ResizeImage(src, dst, nullptr);
}

// Handles one pair of records as they stand, without rectangles; the index in the log is therefore
// fixed at 0.
int resize_image_ext(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst,
                     const qvivs_image_ext_param_t* param) {
  const int ret = imgpre_ops::ResizeExtOne(src, dst, param);
  if (ret != 0) {
    IMGPRE_LOG_ERROR_IN(imgpre_ops::kResizeExt, "resize i:%d failed. ret:%d\n", 0, ret);
  }
  return ret;
}

// Lets a caller keep the fill and the fitting but supply its own scaler. That scaler receives the
// narrowed destination record, so it must honour start_x, start_y and the size. Failures are
// returned without a log entry from here.
int resize_image_keep_aspect(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst,
                             const qvivs_image_ext_param_t* param, image_resize_fn resize) {
  return imgpre_ops::ResizeExtOne(src, dst, param, resize);
}

// The single-picture form without rectangles, used by the resize-and-convert steps on records that
// are already unified.
int convert_image(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst,
                  const qvivs_image_ext_param_t* param) {
  return imgpre_ops::ConvertOne(src, nullptr, dst, nullptr, param, 0);
}

// Copies bytes without converting them. The region's size comes from the destination record; see
// CopyRows.
int copy_image(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst) {
  using namespace imgpre_ops;
  const int32_t scs = src->image_info.color_space, dcs = dst->image_info.color_space;
  // Rows of a packed picture do not fit the planes of a planar one.
  if ((IsPackedRgb(scs) && IsPlanarRgb(dcs)) || (IsPlanarRgb(scs) && IsPackedRgb(dcs))) {
    IMGPRE_LOG_ERROR_IN(kCopy, "Not support color space:%d\n", dcs);
    return -1;
  }
  // Going from YUV to gray, the gray layout limits the copy to plane 0, the luma. Other pairs use
  // the source's layout for both pictures.
  const int32_t layout = IsYuv420Or422(scs) && dcs == QVIVS_COLORSPACE_GRAY ? dcs : scs;
  return CopyRows(src, dst, layout);
}

// The colour's lowest byte is the first component: R for the RGB layouts and Y for the YUV ones.
// start_x and start_y are not read, so a sub-rectangle must arrive as a record whose plane
// pointers already point at its corner. An empty picture succeeds without a look at its colour
// space.
int fill_image(const qvivs_pic_img_t* image, uint32_t color) {
  using imgpre_ops::FillRows;
  const uint8_t c0 = color & 0xFF, c1 = (color >> 8) & 0xFF, c2 = (color >> 16) & 0xFF;
  const qvivs_pic_img_info_t& i = image->image_info;
  const qvivs_pic_img_addr_t& a = image->buffer_addr1;
  const int64_t w = i.width, h = i.height;
  if (w <= 0 || h <= 0) return 0;
  switch (i.color_space) {
    case QVIVS_COLORSPACE_RGB24:
    case QVIVS_COLORSPACE_BGR24: {
      const bool rgb = i.color_space == QVIVS_COLORSPACE_RGB24;
      // For the colour 0x0000FF the RGB24 bytes are FF 00 00 and the BGR24 bytes 00 00 FF; the
      // middle component stays in place.
      const uint8_t pixel[3] = {rgb ? c0 : c2, c1, rgb ? c2 : c0};
      FillRows(a.addr1, i.stride, h, w, pixel, 3);
      return 0;
    }
    case QVIVS_COLORSPACE_RGB24P:
    case QVIVS_COLORSPACE_BGR24P: {
      const bool rgb = i.color_space == QVIVS_COLORSPACE_RGB24P;
      // The planar layouts swap whole planes instead of bytes: the first and third planes trade
      // colours for BGR24P.
      const uint8_t first = rgb ? c0 : c2, last = rgb ? c2 : c0;
      FillRows(a.addr1, i.stride, h, w, &first, 1);
      FillRows(a.addr2, i.stride, h, w, &c1, 1);
      FillRows(a.addr3, i.stride, h, w, &last, 1);
      return 0;
    }
    case QVIVS_COLORSPACE_I420:
      FillRows(a.addr1, i.stride, h, w, &c0, 1);
      FillRows(a.addr2, i.uv_stride, h / 2, w / 2, &c1, 1);
      FillRows(a.addr3, i.uv_stride, h / 2, w / 2, &c2, 1);
      return 0;
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21: {
      const bool nv12 = i.color_space == QVIVS_COLORSPACE_NV12;
      // The byte order in a pair is what separates the two layouts: NV12 stores the second
      // component before the third, NV21 the reverse. The plane is then filled in w / 2 units of
      // two bytes.
      const uint8_t pair[2] = {nv12 ? c1 : c2, nv12 ? c2 : c1};
      FillRows(a.addr1, i.stride, h, w, &c0, 1);
      FillRows(a.addr2, i.uv_stride, h / 2, w / 2, pair, 2);
      return 0;
    }
    case QVIVS_COLORSPACE_GRAY:
      FillRows(a.addr1, i.stride, h, w, &c0, 1);
      return 0;
    default:
      IMGPRE_LOG_ERROR("Not support color space:%d\n", i.color_space);
      return -1;
  }
}

// Stops at the first failing pair and reports -1; pairs before it have already been written. A
// count of 0 or less does nothing and returns 0.
int QVIVS_ImageResize_c(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num) {
  for (int i = 0; i < num; ++i) {
    if (resize_image(&src[i], &dst[i]) != 0) return -1;
  }
  return 0;
}

// The number of int32_t words to provide as `work` to QVIVS_ImageResize_in for the same pair. A
// block sized for one pair fits another just when that pair needs no more words.
uint64_t QVIVS_ImageResize_WorkWords(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst) {
  return imgpre_ops::ResizeWords(src, dst);
}

int QVIVS_ImageResize_in(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int32_t* work) {
  // A null block is refused here because ResizeImage would take it as a request to allocate, which
  // a caller of this form does not expect.
  if (work == nullptr) return -1;
  return imgpre_ops::ResizeImage(src, dst, work);
}

// The rectangles are applied before fitting, so the aspect ratio is that of the regions and the
// fill stays within the destination rectangle. The first failure ends the call with its own code.
int QVIVS_ImageResizeExt_c(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                           const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects, int num,
                           qvivs_image_ext_param_t param) {
  for (int i = 0; i < num; ++i) {
    qvivs_pic_img_t S, D;
    convert_to_unified_image(&src[i], src_rects != nullptr ? &src_rects[i] : nullptr, &S);
    convert_to_unified_image(&dst[i], dst_rects != nullptr ? &dst_rects[i] : nullptr, &D);
    const int ret = imgpre_ops::ResizeExtOne(&S, &D, &param);
    if (ret != 0) {
      IMGPRE_LOG_ERROR_IN(imgpre_ops::kResizeExt, "resize i:%d failed. ret:%d\n", i, ret);
      return ret;
    }
  }
  return 0;
}

// A null rectangle array passes null for each picture, meaning the whole picture. The first
// nonzero result ends the call, and the pictures before it stay converted.
int QVIVS_ImageConvertExt_c(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                            const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                            int num, qvivs_image_ext_param_t param) {
  for (int i = 0; i < num; ++i) {
    const int ret =
        imgpre_ops::ConvertOne(&src[i], src_rects != nullptr ? &src_rects[i] : nullptr, &dst[i],
                               dst_rects != nullptr ? &dst_rects[i] : nullptr, &param, i);
    if (ret != 0) return ret;
  }
  return 0;
}

// Works in two passes: the first measures the intermediates, the second processes the pairs
// through one shared scratch. A failing step does not stop later pictures, but a bad rectangle or
// a failed allocation ends the call. Unlike the other array calls here, a count below 1 is an
// error.
int QVIVS_ImageResizeAndConvertExt_c(const qvivs_pic_img_t* src,
                                     const qvivs_image_rect_t* src_rects,
                                     const qvivs_pic_img_t* dst,
                                     const qvivs_image_rect_t* dst_rects, int num,
                                     qvivs_image_ext_param_t param) {
  using namespace imgpre_ops;
  if (num <= 0) return -1;
  const bool convert_first = param.is_cvt_first != 0;
  // Both passes build their regions here, so the scratch is measured from the same regions that
  // are later laid over it.
  auto sub = [&](int i, qvivs_pic_img_t* S, qvivs_pic_img_t* D) {
    convert_to_unified_image(&src[i], src_rects != nullptr ? &src_rects[i] : nullptr, S);
    convert_to_unified_image(&dst[i], dst_rects != nullptr ? &dst_rects[i] : nullptr, D);
  };
  // One scratch buffer for the largest intermediate of the call, in its own
  // layout.
  int64_t scratch_bytes = 0;
  for (int i = 0; i < num; ++i) {
    qvivs_pic_img_t S, D;
    sub(i, &S, &D);
    int32_t cs, w, h;
    if (Intermediate(S, D, convert_first, &cs, &w, &h)) {
      const int64_t bytes = LaidBytes(cs, w, h);
      if (bytes > scratch_bytes) scratch_bytes = bytes;
    }
  }
  std::unique_ptr<uint8_t, FreeDeleter> scratch;
  if (scratch_bytes > 0) {
    // Matters where size_t is narrower than 64 bits; there the cast for malloc would otherwise cut
    // the size down.
    if (static_cast<uint64_t>(scratch_bytes) > SIZE_MAX) return -1;
    scratch.reset(static_cast<uint8_t*>(malloc(static_cast<size_t>(scratch_bytes))));
    if (scratch == nullptr) {
      IMGPRE_LOG_ERROR_IN(kResizeAndConvert, "malloc scratch buffer failed, size:%lld\n",
                          static_cast<long long>(scratch_bytes));
      return -1;
    }
  }
  int result = 0;
  for (int i = 0; i < num; ++i) {
    // Tested before the pair's scratch or pixels are used. A bad rectangle returns -5 at once,
    // even when an earlier picture has already recorded a different failure.
    if (RectRefused(src_rects, src, i, "src") || RectRefused(dst_rects, dst, i, "dst")) return -5;
    qvivs_pic_img_t S, D;
    sub(i, &S, &D);
    int32_t cs, w, h;
    int ret;
    const char* last_step;
    // With one step left, converting first means the colours already agree and a resize is enough;
    // resizing first means the sizes already agree and a conversion is enough.
    if (!Intermediate(S, D, convert_first, &cs, &w, &h)) {
      ret = convert_first ? ResizeExtOne(&S, &D, &param) : convert_image(&S, &D, &param);
      last_step = convert_first ? "ERROR: ImageResizeExt_c\n" : "ERROR: ImageConvertExt_c\n";
    } else {
      qvivs_pic_img_t T;
      // T is laid over the shared scratch, so its contents last for one pair. The keep-aspect
      // border is drawn by the resize step, so fill_color is read in the colour space of that
      // step: the source's when resizing first, the destination's when converting first.
      QVIVS_ImageCreateWithBuffer(&T, w, h, cs, scratch.get(), nullptr);
      // A failed first step leaves the scratch unwritten: the second step
      // would turn leftover bytes into the destination and report success,
      // so the picture fails with the first step's result instead.
      const int first =
          convert_first ? convert_image(&S, &T, &param) : ResizeExtOne(&S, &T, &param);
      last_step = convert_first ? "ERROR: ImageConvertExt_c\n" : "ERROR: ImageResizeExt_c\n";
      ret = first;
      if (first >= 0) {
        ret = convert_first ? ResizeExtOne(&T, &D, &param) : convert_image(&T, &D, &param);
        last_step = convert_first ? "ERROR: ImageResizeExt_c\n" : "ERROR: ImageConvertExt_c\n";
      }
    }
    // Negative results alone count as failures in this call; `last_step` names the step that ran
    // last, which is the one that failed.
    if (ret < 0) {
      IMGPRE_LOG_ERROR_IN(kResizeAndConvert, "%s", last_step);
      // The first failure is the call's result; later pictures still run.
      if (result == 0) result = ret;
    }
  }
  return result;
}

// Zeroing the parameters first leaves the other options at 0; the colour matrix is then taken from
// the environment, or BT709 by default.
int QVIVS_ImageConvert_c(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num) {
  qvivs_image_ext_param_t param;
  memset(&param, 0, sizeof(param));
  param.csc_mode = image_decode_csc_mode();
  return QVIVS_ImageConvertExt_c(src, nullptr, dst, nullptr, num, param);
}

// Any failure of copy_image is reported as -1 and ends the loop, leaving the earlier copies in
// place.
int QVIVS_ImageCopy_c(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num) {
  for (int i = 0; i < num; ++i) {
    if (copy_image(&src[i], &dst[i]) != 0) return -1;
  }
  return 0;
}

// Works on copies of the records, so the caller's origins and sizes are kept. The rectangles are
// not tested here; the checked QVIVS_ImageCopyExt does that beforehand.
int QVIVS_ImageCopyExt_c(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                         const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects, int num) {
  // Inclusive corners turn into origin and size: (2,4)-(9,7) becomes 8 x 4 at (2,4). As in the
  // argument check, the record's earlier origin is replaced. A null rectangle keeps the record's
  // own region.
  auto apply = [](qvivs_pic_img_t* r, const qvivs_image_rect_t* rect) {
    if (rect == nullptr) return;
    r->image_info.start_x = rect->ul.x;
    r->image_info.start_y = rect->ul.y;
    r->image_info.width = rect->lr.x - rect->ul.x + 1;
    r->image_info.height = rect->lr.y - rect->ul.y + 1;
  };
  for (int i = 0; i < num; ++i) {
    qvivs_pic_img_t s = src[i], d = dst[i];
    apply(&s, src_rects != nullptr ? &src_rects[i] : nullptr);
    apply(&d, dst_rects != nullptr ? &dst_rects[i] : nullptr);
    const int ret = copy_image(&s, &d);
    if (ret != 0) {
      IMGPRE_LOG_ERROR_IN(imgpre_ops::kCopyExt, "copy i:%d failed. ret:%d\n", i, ret);
      return ret;
    }
  }
  return 0;
}

// Colours everything outside the regions. A temporary picture is filled with the colour, receives
// the regions' pixels from a picture, and is then copied back over it. The colour must already be
// in the pictures' own components.
int QVIVS_ImageReverseFill_c(const qvivs_pic_img_t* images, const qvivs_image_regions_t* regions,
                             uint32_t color, int num) {
  using namespace imgpre_ops;
  if (regions == nullptr) {
    IMGPRE_LOG_WARNING("[WARN!!!]pRegion is NULL with isReverseFill set\n");
    return 0;
  }
  if (num <= 0) return 0;
  const qvivs_pic_img_info_t& first = images[0].image_info;
  // The temporary picture has picture 0's shape: any other shape would be
  // written past its rows.
  for (int i = 1; i < num; ++i) {
    const qvivs_pic_img_info_t& info = images[i].image_info;
    if (SameShape(info, first)) continue;
    if (info.color_space != first.color_space) {
      IMGPRE_LOG_ERROR_IN(kReverseFill, "src cs:%d, dst cs:%d must be the same!!!!!!!!!\n",
                          first.color_space, info.color_space);
    } else {
      IMGPRE_LOG_ERROR_IN(kReverseFill, "image size not same: src [%d,%d]  dst [%d,%d]\n",
                          first.width, first.height, info.width, info.height);
    }
    return -2;
  }
  qvivs_pic_img_t T;
  memset(&T, 0, sizeof(T));
  const int created = QVIVS_ImageCreateEmpty(&T, first.width, first.height, first.color_space, 0);
  if (created != 0) {
    IMGPRE_LOG_ERROR_IN(kReverseFill, "ImageCreateEmpty failed\n");
    return created;
  }
  // One fill is enough for the whole call: the same regions are used for each picture, so the next
  // picture's pixels overwrite those left in T by the one before.
  fill_image(&T, color);
  // The count is limited to the array's capacity because this call can also be reached without
  // CheckRegions.
  const int count = regions->region_num < 0                            ? 0
                    : regions->region_num > QVIVS_IMAGE_MAX_REGION_NUM ? QVIVS_IMAGE_MAX_REGION_NUM
                                                                       : regions->region_num;
  for (int i = 0; i < num; ++i) {
    for (int j = 0; j < count; ++j) {
      const qvivs_image_point_t* p = regions->regions[j].points;
      qvivs_pic_img_t from = images[i], to = T;
      // Source and temporary get the same rectangle, so the pixels keep their position. Points 0
      // and 2 are the opposite corners, both inclusive.
      for (qvivs_pic_img_t* r : {&from, &to}) {
        r->image_info.start_x = p[0].x;
        r->image_info.start_y = p[0].y;
        r->image_info.width = p[2].x - p[0].x + 1;
        r->image_info.height = p[2].y - p[0].y + 1;
      }
      const int ret = copy_image(&from, &to);
      if (ret != 0) IMGPRE_LOG_ERROR_IN(kCopyExt, "copy i:%d failed. ret:%d\n", 0, ret);
    }
    // Writes the border colour and the kept regions together, so the picture itself is read before
    // it is overwritten.
    copy_image(&T, &images[i]);
  }
  QVIVS_ImageDestroy(&T);
  return 0;
}

// --- checked calls ------------------------------------------------------------------------

namespace imgpre_checked {

// Null arrays and counts below 1 stop the call under its check's name.
bool NullRefused(const char* check, const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst,
                 int num) {
  if (src != nullptr && dst != nullptr && num > 0) return false;
  IMGPRE_LOG_ERROR_IN(check, "Null error. imageSrc:%p imageDst:%p imageNum:%d\n",
                      static_cast<const void*>(src), static_cast<const void*>(dst), num);
  return true;
}

// Adds a log entry under the public call's name, after the check has logged the cause under its
// own, and hands the code through so that callers can return it directly.
int Invalid(const char* call, int ret) {
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, __FILE__, call, "param invalid\n");
  return ret;
}

using Check = int (*)(const qvivs_pic_img_t*, const qvivs_image_rect_t*, const qvivs_pic_img_t*,
                      const qvivs_image_rect_t*, int);

// 0 when the call may run, else its failure (logged).
int Checked(const char* call, const char* check_name, Check check, const qvivs_pic_img_t* src,
            const qvivs_image_rect_t* src_rects, const qvivs_pic_img_t* dst,
            const qvivs_image_rect_t* dst_rects, int num) {
  if (NullRefused(check_name, src, dst, num)) return Invalid(call, -2);
  const int ret = check(src, src_rects, dst, dst_rects, num);
  return ret != 0 ? Invalid(call, ret) : 0;
}

constexpr const char* kFill = "QVIVS_ImageFill";

// Expects the corners in the order top left, top right, bottom right, bottom left, as in (2,3),
// (9,3), (9,8), (2,8). The sides must be parallel to the picture's edges. This test does not
// settle which corner is smaller; Inside does.
bool IsRectangle(const qvivs_image_region_t& r) {
  const qvivs_image_point_t* p = r.points;
  return r.point_num == 4 && p[0].x == p[3].x && p[1].x == p[2].x && p[0].y == p[1].y &&
         p[2].y == p[3].y;
}

// Takes the right edge from point 1 and the bottom edge from point 2, which covers all four
// corners only after IsRectangle has passed. Edges are inclusive, so the right edge may be at most
// width - 1.
bool Inside(const qvivs_image_region_t& r, const qvivs_pic_img_info_t& i) {
  const qvivs_image_point_t* p = r.points;
  return p[0].x >= 0 && p[0].x <= p[1].x && p[1].x < i.width && p[0].y >= 0 && p[0].y <= p[2].y &&
         p[2].y < i.height;
}

// Null regions and a negative count both give 0, so the loops over regions simply do nothing.
int RegionCount(const qvivs_image_regions_t* regions) {
  return regions == nullptr || regions->region_num < 0 ? 0 : regions->region_num;
}

// Every region against every picture: a smaller picture than picture 0
// would otherwise be written past its rows.
int CheckRegions(const qvivs_pic_img_t* images, const qvivs_image_regions_t* regions, int num) {
  // The count is tested before the loop because the loop indexes the regions array with it.
  if (regions->region_num > QVIVS_IMAGE_MAX_REGION_NUM) {
    IMGPRE_LOG_ERROR_IN(kFill, "region_nr(%d) must be less than max region nr(%d)\n",
                        regions->region_num, QVIVS_IMAGE_MAX_REGION_NUM);
    return -2;
  }
  for (int j = 0; j < RegionCount(regions); ++j) {
    const qvivs_image_region_t& r = regions->regions[j];
    const qvivs_image_point_t* p = r.points;
    if (!IsRectangle(r)) {
      IMGPRE_LOG_ERROR_IN(kFill,
                          "region%d are not a rectangle with (%d) points "
                          "(%d,%d),(%d,%d),(%d,%d),(%d,%d)\n",
                          j, r.point_num, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x,
                          p[3].y);
      return -2;
    }
    for (int i = 0; i < num; ++i) {
      if (Inside(r, images[i].image_info)) continue;
      IMGPRE_LOG_ERROR_IN(kFill,
                          "region%d left_top point(%d,%d) or right_bottom point(%d,%d) is "
                          "invalid\n",
                          j, p[0].x, p[0].y, p[2].x, p[2].y);
      return -2;
    }
  }
  return 0;
}

}  // namespace imgpre_checked

// The check's code is returned as it is, and neither version runs after a failure. A non-null
// handle selects the sgm33x version, null the portable one; the checked calls below follow the
// same pattern.
int QVIVS_ImageResize(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                      const qvop_nnx_platform_config_t* handle) {
  const int ret =
      imgpre_checked::Checked("QVIVS_ImageResize", "image_resize_param_check",
                              image_resize_param_check, src, nullptr, dst, nullptr, num);
  if (ret != 0) return ret;
  return handle != nullptr ? QVIVS_ImageResize_sgm33x(src, dst, num, handle)
                           : QVIVS_ImageResize_c(src, dst, num);
}

// The rectangles go to the check and to the chosen version alike. They are tested against the
// picture sizes here because QVIVS_ImageResizeExt_c does not test them.
int QVIVS_ImageResizeExt(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                         const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects, int num,
                         qvivs_image_ext_param_t param, const qvop_nnx_platform_config_t* handle) {
  const int ret =
      imgpre_checked::Checked("QVIVS_ImageResizeExt", "image_resize_param_check",
                              image_resize_param_check, src, src_rects, dst, dst_rects, num);
  if (ret != 0) return ret;
  return handle != nullptr
             ? QVIVS_ImageResizeExt_sgm33x(src, src_rects, dst, dst_rects, num, param, handle)
             : QVIVS_ImageResizeExt_c(src, src_rects, dst, dst_rects, num, param);
}

// The check asks for equal sizes but leaves the colour spaces alone; whether a pair can be
// converted is found out later, from the kernel table in the portable version.
int QVIVS_ImageConvert(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                       const qvop_nnx_platform_config_t* handle) {
  const int ret =
      imgpre_checked::Checked("QVIVS_ImageConvert", "image_convert_param_check",
                              image_convert_param_check, src, nullptr, dst, nullptr, num);
  if (ret != 0) return ret;
  return handle != nullptr ? QVIVS_ImageConvert_sgm33x(src, dst, num, handle)
                           : QVIVS_ImageConvert_c(src, dst, num);
}

// Equal sizes and matching colour spaces are required, except that the RGB layouts pass the check
// as a family. A source and destination that share a plane are refused, which the memcpy in
// CopyRows depends on.
int QVIVS_ImageCopy(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                    const qvop_nnx_platform_config_t* handle) {
  const int ret = imgpre_checked::Checked("QVIVS_ImageCopy", "image_copy_param_check",
                                          image_copy_param_check, src, nullptr, dst, nullptr, num);
  if (ret != 0) return ret;
  return handle != nullptr ? QVIVS_ImageCopy_sgm33x(src, dst, num, handle)
                           : QVIVS_ImageCopy_c(src, dst, num);
}

// The size test compares the two rectangles, so a region may be copied between pictures of
// different sizes as long as the regions match.
int QVIVS_ImageCopyExt(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                       const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects, int num,
                       const qvop_nnx_platform_config_t* handle) {
  const int ret =
      imgpre_checked::Checked("QVIVS_ImageCopyExt", "image_copy_param_check",
                              image_copy_param_check, src, src_rects, dst, dst_rects, num);
  if (ret != 0) return ret;
  return handle != nullptr ? QVIVS_ImageCopyExt_sgm33x(src, src_rects, dst, dst_rects, num, handle)
                           : QVIVS_ImageCopyExt_c(src, src_rects, dst, dst_rects, num);
}

// Without regions the whole pictures are filled; with regions just those, or with `reverse_fill`
// everything outside them. Pictures, regions and colours are all tested before the first write, so
// a refused argument in a later picture leaves the earlier ones untouched.
int QVIVS_ImageFill(const qvivs_pic_img_t* images, const qvivs_image_regions_t* regions,
                    uint32_t color, int32_t reverse_fill, int num, void* /*reserved*/) {
  using namespace imgpre_checked;
  if (images == nullptr || num <= 0) {
    IMGPRE_LOG_ERROR_IN(kFill, "Null error. imageSrc:%p imageNum:%d\n",
                        static_cast<const void*>(images), num);
    return -2;
  }
  // Nothing to keep is treated as nothing to do: the call succeeds with a warning, before the
  // pictures are looked at.
  if (regions == nullptr && reverse_fill != 0) {
    IMGPRE_LOG_WARNING("[WARN!!!]pRegion is NULL with isReverseFill set\n");
    return 0;
  }
  for (int i = 0; i < num; ++i) {
    // image_valid_check takes a pair; with a single picture per fill, the same record stands on
    // both sides.
    const int valid = image_valid_check(&images[i], &images[i]);
    if (valid != 0) {
      IMGPRE_LOG_ERROR_IN(kFill, "image_valid_check i:%d ret:%d\n", i, valid);
      return valid;
    }
    const qvivs_pic_img_addr_t& a = images[i].buffer_addr1;
    if (!check_buffer_addr(&images[i], a.addr1, a.addr2, a.addr3)) {
      IMGPRE_LOG_ERROR_IN(kFill, "check_buffer_addr false. i:%d\n", i);
      return -1;
    }
    if (!image_chroma_stride_fits(&images[i].image_info)) {
      IMGPRE_LOG_ERROR_IN(kFill, "invalid uv_stride. i:%d uv_stride:%d\n", i,
                          images[i].image_info.uv_stride);
      return -5;
    }
  }
  if (regions != nullptr) {
    const int ret = CheckRegions(images, regions, num);
    if (ret != 0) return ret;
  }
  // Each picture gets the colour in its own components; all are converted
  // before anything is written.
  std::unique_ptr<uint32_t[]> colors(new (std::nothrow) uint32_t[static_cast<size_t>(num)]);
  if (colors == nullptr) return -1;
  for (int i = 0; i < num; ++i) {
    const int32_t value = cvtColorValue(color, images[i].image_info.color_space);
    // A negative value is taken as a failed conversion, so it must be caught before the cast to
    // unsigned hides the sign.
    if (value < 0) return -3;
    colors[static_cast<size_t>(i)] = static_cast<uint32_t>(value);
  }
  // The first colour is enough, since the reverse fill refuses pictures whose size or colour space
  // differs from picture 0's.
  if (reverse_fill != 0) return QVIVS_ImageReverseFill_c(images, regions, colors[0], num);
  for (int i = 0; i < num; ++i) {
    const uint32_t c = colors[static_cast<size_t>(i)];
    if (regions == nullptr) {
      const int ret = fill_image(&images[i], c);
      if (ret != 0) {
        IMGPRE_LOG_ERROR_IN(kFill, "fill_image failed\n");
        return ret;
      }
      continue;
    }
    for (int j = 0; j < RegionCount(regions); ++j) {
      const qvivs_image_point_t* p = regions->regions[j].points;
      // Points 0 and 2 can serve as the rectangle's corners because CheckRegions has confirmed
      // both the corner order and the bounds.
      const qvivs_image_rect_t rect = {p[0], p[2]};
      qvivs_pic_img_t sub;
      // fill_image reads no origin, so the region is passed as a unified record of its own and not
      // as the picture with a rectangle.
      convert_to_unified_image(&images[i], &rect, &sub);
      const int ret = fill_image(&sub, c);
      if (ret != 0) {
        IMGPRE_LOG_ERROR_IN(kFill, "fill_image failed\n");
        return ret;
      }
    }
  }
  return 0;
}
