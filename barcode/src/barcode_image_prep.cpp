// Working images and the preparations that keep their geometry: binding,
// crop, colour conversion, resize and the pre-filter wrappers.
#include "barcode_image_prep.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "alg_module_log.h"
#include "barcode_image_prep_common.h"
#include "barcode_prefilter.h"
#include "qvivs_imgpreproc.h"

namespace {

using barcode_image_prep::BindOrPrint;
using barcode_image_prep::EmptyWorkingImage;
using barcode_image_prep::HoldsPictureElseEmptyDst;
using barcode_image_prep::kLogModule;

// A float margin as a whole number of pixels the 16-bit arithmetic can take.
int32_t TruncatedMargin(float margin) {
  // The negated test also catches NaN, which fails every comparison and becomes 0. Clamping has to
  // come before the cast, because converting a float outside the int32_t range is undefined.
  if (!(margin > -65536.0f)) return margin != margin ? 0 : -65536;
  if (margin > 65536.0f) return 65536;
  // Truncates towards zero: 12.9 gives 12 and -3.7 gives -3.
  return static_cast<int32_t>(margin);
}

// Keeps the low 16 bits, so 40000 becomes -25536 instead of saturating. Rectangle corners are
// 16-bit, and image_crop_rect relies on its later tests to catch an edge that wrapped negative.
int16_t Wrap16(int32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

void LogRect(const qvivs_image_rect_t& r) {
  ALG_LOG_AT(kLogModule, ALG_LOG_INFO, "File", "image_crop_rect", "src rect[%d,%d][%d,%d]\n",
             r.ul.x, r.ul.y, r.lr.x, r.lr.y);
}

// The filter wrappers' header: the source's size, strides and colour space.
void CopyFilterHeader(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst) {
  // Has to run before BindOrPrint, since set_image_memory sizes the buffer and places the planes
  // from these fields.
  dst->image_info.width = src->image_info.width;
  dst->image_info.height = src->image_info.height;
  dst->image_info.stride = src->image_info.stride;
  dst->image_info.uv_stride = src->image_info.uv_stride;
  dst->image_info.color_space = src->image_info.color_space;
}

const uint8_t* HostPlane0(const qvivs_pic_img_t* image) {
  return static_cast<const uint8_t*>(image->buffer_addr1.addr1);
}

uint8_t* HostPlane0(qvivs_pic_img_t* image) {
  return static_cast<uint8_t*>(image->buffer_addr1.addr1);
}

}  // namespace

namespace barcode_image_prep {

int32_t BindOrPrint(qvivs_pic_img_t* image) {
  const int32_t ret = set_image_memory(image);
  if (ret != 0) printf("set_image_memory Failed! iRet = %#x\n", static_cast<unsigned>(ret));
  return ret;
}

// The positive size matters beyond the null checks: image_resize_long_side divides by the source's
// width or height.
bool HoldsPicture(const qvivs_pic_img_t* image) {
  return image != nullptr && image->buffer_addr1.addr1 != nullptr && image->image_info.width > 0 &&
         image->image_info.height > 0;
}

// Leaves private_data and the colour space alone, so the image stays attached to its backing image
// and a later set_image_memory can bind it again.
void EmptyWorkingImage(qvivs_pic_img_t* image) {
  if (image == nullptr) return;
  image->buffer_addr1 = qvivs_pic_img_addr_t{};
  image->buffer_addr2 = qvivs_pic_img_addr_t{};
  image->image_info.width = 0;
  image->image_info.height = 0;
  image->image_info.stride = 0;
  image->image_info.uv_stride = 0;
}

bool HoldsPictureElseEmptyDst(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst) {
  if (dst != nullptr && HoldsPicture(src)) return true;
  EmptyWorkingImage(dst);
  return false;
}

}  // namespace barcode_image_prep

// Reads the counter that set_image_memory keeps in reserved2 of the backing image, so pass that
// one and not the working image bound to it.
int32_t image_memory_malloc_count(const qvivs_pic_img_t* mem_image) {
  return mem_image == nullptr ? 0 : mem_image->reserved2;
}

// The working image owns no pixels: private_data points to a backing image that does, and this
// call aims the working image's planes into it. Fill in width, height, strides and colour space
// first. The backing block is reused while it is large enough and is replaced otherwise, so planes
// bound from it earlier may be stale after a call.
int32_t set_image_memory(qvivs_pic_img_t* image) {
  qvivs_pic_img_t* mem =
      image == nullptr ? nullptr : static_cast<qvivs_pic_img_t*>(image->private_data);
  if (mem == nullptr) {
    ALG_LOG_AT(kLogModule, ALG_LOG_ERROR, "File", "set_image_memory", "mem_image is NULL \n");
    return -1;
  }
  const qvivs_pic_img_info_t& want = image->image_info;
  // 64-bit products, because height x stride can exceed int32_t. Only the first plane is measured;
  // the chroma share follows from the colour space, which is compared separately.
  const int64_t need = int64_t{want.height} * want.stride;
  const int64_t have = int64_t{mem->image_info.height} * mem->image_info.stride;
  const bool has_buffer = mem->buffer_addr1.addr1 != nullptr || mem->buffer_addr2.addr1 != nullptr;
  // Compares total bytes, not shape: a backing block of 100 rows x 400 bytes also serves 200 rows
  // x 200. A smaller request keeps the larger block, while a change of colour space replaces it
  // whatever its size.
  if (!has_buffer || mem->image_info.color_space != want.color_space || have < need) {
    // Held in a local across the destroy and create calls and written back on both outcomes, so
    // the count does not depend on what those calls do to reserved2.
    const int32_t count = mem->reserved2;
    if (has_buffer) QVIVS_ImageDestroy(mem);
    // Sized in pixels: a row of stride bytes holds stride / 3 rgb24 pixels.
    const int32_t row_pixels = want.color_space == QVIVS_COLORSPACE_RGB24
                                   ? want.stride / 3 + (want.stride % 3 != 0)
                                   : want.stride;
    // The division above rounds up: an rgb24 stride of 100 bytes gives 34 pixels, or 102 bytes, so
    // a row still covers the stride. Rounding down would give 99 and leave the block short.
    mem->image_info.width = row_pixels;
    mem->image_info.height = want.height;
    mem->image_info.color_space = want.color_space;
    const int ret = QVIVS_ImageCreateEmpty(mem, row_pixels, want.height, want.color_space, 0);
    if (ret != 0) {
      // The count outlives a failed creation too: the next growth goes on
      // from it.
      mem->reserved2 = count;
      // The old block is gone: nothing may point into it.
      EmptyWorkingImage(image);
      printf("QVIVS_ImageCreateEmpty Failed! iRet = %#x\n", static_cast<unsigned>(ret));
      return ret;
    }
    mem->reserved2 = count + 1;
    ALG_LOG_AT(kLogModule, ALG_LOG_INFO, "File", "set_image_memory",
               "set_image_memory malloc #%d \n", mem->reserved2);
  }
  // Plane offsets from the working image's own rows, inside the backing
  // buffer, whose size grows with height x stride.
  const uintptr_t plane_bytes = static_cast<uintptr_t>(need);
  // For I420 at stride 640 and height 480, the first plane takes 307200 bytes, the second starts
  // there, and the third starts 76800 bytes later at 384000.
  const uintptr_t chroma_bytes =
      want.color_space == QVIVS_COLORSPACE_I420 ? plane_bytes / 4 : plane_bytes / 2;
  // The backing image's second and third addresses only tell whether those planes exist. Their
  // values are not copied, because the backing block may be larger than this picture and its
  // planes would then start elsewhere. A null base leaves all three planes null instead of
  // producing small bogus addresses.
  const auto bind = [&](const qvivs_pic_img_addr_t& from, qvivs_pic_img_addr_t& to) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(from.addr1);
    const uintptr_t second = base != 0 && from.addr2 != nullptr ? base + plane_bytes : 0;
    const uintptr_t third = second != 0 && from.addr3 != nullptr ? second + chroma_bytes : 0;
    to.addr1 = reinterpret_cast<void*>(base);
    to.addr2 = reinterpret_cast<void*>(second);
    to.addr3 = reinterpret_cast<void*>(third);
  };
  // Both address sets get the same offsets; a set the backing image does not have stays null.
  bind(mem->buffer_addr1, image->buffer_addr1);
  bind(mem->buffer_addr2, image->buffer_addr2);
  return 0;
}

int32_t image_crop_rect(qvivs_image_rect_t* rect, const qvivs_pic_img_t* frame, float ratio,
                        float min_margin_x, float min_margin_y) {
  if (rect == nullptr || frame == nullptr) return -1;
  const int32_t w = frame->image_info.width, h = frame->image_info.height;
  qvivs_image_rect_t r = *rect;
  LogRect(r);
  if (r.ul.x < 0) r.ul.x = 0;
  if (r.ul.y < 0) r.ul.y = 0;
  // The right and bottom edges may equal w and h at this stage; the last clamp brings them down to
  // w - 1 and h - 1.
  if (r.lr.x >= w) r.lr.x = Wrap16(w);
  if (r.lr.y >= h) r.lr.y = Wrap16(h);
  // An axis that is empty, inverted or a single pixel wide is replaced by the frame's full extent;
  // the other axis is kept.
  if (r.ul.x >= r.lr.x) r.ul.x = 0, r.lr.x = Wrap16(w);
  if (r.ul.y >= r.lr.y) r.ul.y = 0, r.lr.y = Wrap16(h);

  const auto margin = [ratio](int32_t size, float minimum) {
    const float scaled = static_cast<float>(size) * ratio;
    return TruncatedMargin(scaled < minimum ? minimum : scaled);
  };
  // The + 1 counts both inclusive ends: 100..199 is 100 pixels.
  const int32_t mx = margin(int32_t{r.lr.x} - r.ul.x + 1, min_margin_x);
  const int32_t my = margin(int32_t{r.lr.y} - r.ul.y + 1, min_margin_y);
  // A right edge pushed past 32767 wraps negative, for example 35000 to -30536. The left edge is
  // at least 0 after alignment, so the last test then sees an inverted axis and takes its full
  // extent.
  r.ul.x = Wrap16(r.ul.x - mx);
  r.lr.x = Wrap16(r.lr.x + mx);
  r.ul.y = Wrap16(r.ul.y - my);
  r.lr.y = Wrap16(r.lr.y + my);
  LogRect(r);

  // Moves an inclusive edge to the last pixel of its 16-pixel block: 209 and 223 both give 223,
  // and 224 gives 239.
  r.lr.x = Wrap16((r.lr.x + 16) / 16 * 16 - 1);
  r.lr.y = Wrap16((r.lr.y + 16) / 16 * 16 - 1);
  r.ul.x = r.ul.x < 0 ? 0 : Wrap16(r.ul.x / 16 * 16);
  r.ul.y = r.ul.y < 0 ? 0 : Wrap16(r.ul.y / 16 * 16);

  // The frame limit wins over alignment: at a width of 1000, an edge aligned to 1007 ends at 999.
  if (r.lr.x >= w) r.lr.x = Wrap16(w - 1);
  if (r.lr.y >= h) r.lr.y = Wrap16(h - 1);
  if (r.ul.x >= r.lr.x) r.ul.x = 0, r.lr.x = Wrap16(w - 1);
  if (r.ul.y >= r.lr.y) r.ul.y = 0, r.lr.y = Wrap16(h - 1);
  LogRect(r);
  *rect = r;
  return 0;
}

// Copies the inclusive area `rect` of src into dst and reports that area in dst's own coordinates:
// 64..239 becomes 0..175, 176 pixels wide. `rect` and `crop_rect` must be different objects, since
// crop_rect is written before the copy reads rect.
int32_t image_copy_crop(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst,
                        const qvivs_image_rect_t* rect, qvivs_image_rect_t* crop_rect) {
  if (src == nullptr || dst == nullptr || rect == nullptr || crop_rect == nullptr) return -1;
  const int32_t w = int32_t{rect->lr.x} - rect->ul.x + 1;
  const int32_t h = int32_t{rect->lr.y} - rect->ul.y + 1;
  crop_rect->ul.x = 0;
  crop_rect->ul.y = 0;
  crop_rect->lr.x = Wrap16(w - 1);
  crop_rect->lr.y = Wrap16(h - 1);
  const int32_t cs = src->image_info.color_space;
  qvivs_pic_img_info_t& info = dst->image_info;
  info.width = w;
  info.height = h;
  info.color_space = cs;
  // Rows are packed without padding. Only I420 halves the chroma stride, because its two chroma
  // planes are separate.
  info.stride = cs == QVIVS_COLORSPACE_RGB24 ? 3 * w : w;
  info.uv_stride = cs == QVIVS_COLORSPACE_I420 ? w / 2 : w;
  const int32_t bound = set_image_memory(dst);
  if (bound != 0) return bound;
  const int ret = QVIVS_ImageCopyExt(src, rect, dst, nullptr, 1, nullptr);
  if (ret < 0) printf("QVIVS_ImageCopyExt Failed! iRet = %#x\n", static_cast<unsigned>(ret));
  return ret;
}

// The header is complete before binding, so the block is sized for three bytes per pixel; the
// result is that of the conversion.
int32_t image_to_rgb24(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst) {
  if (!HoldsPictureElseEmptyDst(src, dst)) return -1;
  dst->image_info.width = src->image_info.width;
  dst->image_info.height = src->image_info.height;
  dst->image_info.color_space = QVIVS_COLORSPACE_RGB24;
  dst->image_info.stride = 3 * src->image_info.width;
  const int32_t bound = BindOrPrint(dst);
  if (bound != 0) return bound;
  return QVIVS_ImageConvert(src, dst, 1, nullptr);
}

int32_t image_to_gray(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst) {
  if (!HoldsPictureElseEmptyDst(src, dst)) return -1;
  dst->image_info.width = src->image_info.width;
  dst->image_info.height = src->image_info.height;
  dst->image_info.stride = src->image_info.width;
  dst->image_info.uv_stride = src->image_info.width;
  // Binding and conversion both need the nv21 label, so grey is set only after them. The backing
  // image keeps nv21, so the next call finds a matching colour space and can reuse the block.
  dst->image_info.color_space = QVIVS_COLORSPACE_NV21;
  const int32_t bound = BindOrPrint(dst);
  if (bound != 0) return bound;
  const int ret = QVIVS_ImageConvert(src, dst, 1, nullptr);
  // The luma plane of the nv21 result is the grey picture.
  dst->image_info.color_space = QVIVS_COLORSPACE_GRAY;
  return ret;
}

// The longer side becomes `length` as given; the other is scaled, truncated and raised to an even
// number. For 1000x333 and a length of 640, 213.12 truncates to 213 and becomes 214.
// `bytes_per_pixel` must suit the source's colour space, as it sets the stride of dst.
int32_t image_resize_long_side(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst, int32_t length,
                               int32_t bytes_per_pixel) {
  if (!HoldsPictureElseEmptyDst(src, dst)) return -1;
  const int64_t sw = src->image_info.width, sh = src->image_info.height;
  int64_t w = length, h = length;
  if (sw >= sh) {
    // sh is 64-bit, so the product is formed in 64 bits before the division.
    h = length * sh / sw;
    if (h % 2 != 0) ++h;
  } else {
    w = length * sw / sh;
    if (w % 2 != 0) ++w;
  }
  dst->image_info.width = static_cast<int32_t>(w);
  dst->image_info.height = static_cast<int32_t>(h);
  dst->image_info.uv_stride = static_cast<int32_t>(w);
  dst->image_info.stride = static_cast<int32_t>(bytes_per_pixel * w);
  dst->image_info.color_space = src->image_info.color_space;
  const int32_t bound = BindOrPrint(dst);
  if (bound != 0) return bound;
  // Zeroed first, so the fields not set below go in as 0.
  qvivs_image_ext_param_t param{};
  param.size = sizeof(param);
  param.is_fixed_scale = 1;
  param.fill_color = 0x00FFFFFFu;
  return QVIVS_ImageResizeExt(src, nullptr, dst, nullptr, 1, param, nullptr);
}

int32_t image_gauss_filter(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst, int32_t channels) {
  if (!HoldsPictureElseEmptyDst(src, dst)) return -1;
  CopyFilterHeader(src, dst);
  const int32_t bound = BindOrPrint(dst);
  if (bound != 0) return bound;
  // Any channel count other than 3 takes the single-channel kernel. Plane 0 alone is filtered;
  // further planes of dst are not written here.
  const auto kernel = channels == 3 ? &gauss_filter_u8c3 : &gauss_filter_u8c1;
  kernel(HostPlane0(src), src->image_info.stride, HostPlane0(dst), dst->image_info.stride,
         src->image_info.width, src->image_info.height);
  return 0;
}

int32_t image_tencross_filter(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst, int32_t cross) {
  if (!HoldsPictureElseEmptyDst(src, dst)) return -1;
  CopyFilterHeader(src, dst);
  const int32_t bound = BindOrPrint(dst);
  if (bound != 0) return bound;
  // For other colour spaces dst is bound but its pixels are not written, so a result of 0 does not
  // tell that the filter ran.
  if (src->image_info.color_space != QVIVS_COLORSPACE_GRAY) {
    printf("Unsupport colorspace : [ten cross filter]\n");
    return 0;
  }
  // A non-zero `cross` adds the left and right neighbours to the vertical minimum.
  const auto kernel = cross != 0 ? &tencross_min5_u8 : &tencross_min3_u8;
  kernel(HostPlane0(src), src->image_info.stride, HostPlane0(dst), dst->image_info.stride,
         static_cast<uint16_t>(src->image_info.width),
         static_cast<uint16_t>(src->image_info.height));
  return 0;
}

int32_t image_equalizeHist(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst) {
  if (!HoldsPictureElseEmptyDst(src, dst)) return -1;
  CopyFilterHeader(src, dst);
  const int32_t bound = BindOrPrint(dst);
  if (bound != 0) return bound;
  // As in image_tencross_filter, anything but grey returns 0 with dst bound and unfilled.
  if (src->image_info.color_space != QVIVS_COLORSPACE_GRAY) return 0;
  equalize_hist_u8(HostPlane0(src), src->image_info.stride, HostPlane0(dst), dst->image_info.stride,
                   static_cast<uint16_t>(src->image_info.width),
                   static_cast<uint16_t>(src->image_info.height));
  return 0;
}

int32_t image_enhance(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst) {
  if (!HoldsPictureElseEmptyDst(src, dst)) return -1;
  CopyFilterHeader(src, dst);
  const int32_t bound = BindOrPrint(dst);
  if (bound != 0) return bound;
  // The stride is passed as the row length, so row padding goes through the curve as well. One
  // length can serve both images because CopyFilterHeader gave dst the source's stride.
  return enhance_curve_u8(HostPlane0(src), HostPlane0(dst), src->image_info.stride,
                          src->image_info.height);
}
