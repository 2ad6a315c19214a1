// Argument checks of the checked image calls (see image_param_check.h).
#include "imgpreprocess/image_param_check.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "imgpreprocess/common.h"
#include "imgpreprocess/imgpre_log.h"

namespace image_param_check {

// Checks the source and destination pictures of resize, convert and copy calls before pixels are
// touched. The three public checks differ by the rule they pass to CheckAll, which hands CheckPair
// one pair at a time and stops at the first failure. CheckPair narrows private copies of both
// records to their rectangles and runs the remaining tests on those copies, so the caller's
// records stay as they were. Results are 0 for a good pair and a nonzero code, already logged, for
// a bad one. The chroma stride test and the choice of colour matrix from the environment are also
// offered to other callers.
enum class Rule { kResize, kConvert, kCopy };

const char* NameOf(Rule rule) {
  return rule == Rule::kResize    ? "image_resize_param_check"
         : rule == Rule::kConvert ? "image_convert_param_check"
                                  : "image_copy_param_check";
}

// The rectangle inside the picture; the copy takes its origin and size.
bool Narrow(qvivs_pic_img_t* pic, const qvivs_image_rect_t& r) {
  const qvivs_pic_img_info_t& i = pic->image_info;
  if (r.ul.x < 0 || r.ul.y < 0 || r.ul.x > r.lr.x || r.lr.x >= i.width || r.ul.y > r.lr.y ||
      r.lr.y >= i.height) {
    return false;
  }
  pic->image_info.start_x = r.ul.x;
  pic->image_info.start_y = r.ul.y;
  pic->image_info.width = r.lr.x - r.ul.x + 1;
  pic->image_info.height = r.lr.y - r.ul.y + 1;
  return true;
}

// Compares planes slot by slot on their base addresses. Two different rectangles of one picture
// therefore count as sharing, even when they do not overlap. Slots after the first are skipped
// when null, since layouts with fewer planes leave them unused.
bool SharesPlane(const qvivs_pic_img_t& s, const qvivs_pic_img_t& d) {
  if (s.buffer_addr1.addr1 == d.buffer_addr1.addr1) return true;
  const void* a[5] = {s.buffer_addr1.addr2, s.buffer_addr1.addr3, s.buffer_addr2.addr1,
                      s.buffer_addr2.addr2, s.buffer_addr2.addr3};
  const void* b[5] = {d.buffer_addr1.addr2, d.buffer_addr1.addr3, d.buffer_addr2.addr1,
                      d.buffer_addr2.addr2, d.buffer_addr2.addr3};
  for (int k = 0; k < 5; ++k)
    if (a[k] != nullptr && a[k] == b[k]) return true;
  return false;
}

bool RgbFamily(int32_t cs) {
  return cs == QVIVS_COLORSPACE_RGB24 || cs == QVIVS_COLORSPACE_RGB24P ||
         cs == QVIVS_COLORSPACE_BGR24 || cs == QVIVS_COLORSPACE_BGR24P;
}

// The tests build on one another: rectangles are applied first, so that the validity, stride and
// size tests judge the region that will really be used. Codes are -3 for colour spaces, -5 for
// rectangles and chroma strides, -2 for addresses and unequal sizes; a failure of
// image_valid_check is passed on unchanged.
int CheckPair(Rule rule, const qvivs_pic_img_t& src, const qvivs_image_rect_t* src_rect,
              const qvivs_pic_img_t& dst, const qvivs_image_rect_t* dst_rect) {
  const char* name = NameOf(rule);
  const int32_t scs = src.image_info.color_space, dcs = dst.image_info.color_space;
  // A copy moves bytes without converting them, so the layouts must agree. The RGB family is let
  // through as a group here; copy_image still refuses a packed picture paired with a planar one.
  if (rule == Rule::kCopy && scs != dcs && !(RgbFamily(scs) && RgbFamily(dcs))) {
    IMGPRE_LOG_ERROR_IN(name, "src cs:%d, dst cs:%d must be the same!!!!!!!!!\n", scs, dcs);
    return -3;
  }
  qvivs_pic_img_t s = src, d = dst;
  if (src_rect != nullptr && !Narrow(&s, *src_rect)) {
    const qvivs_image_rect_t& r = *src_rect;
    if (rule == Rule::kCopy) {
      IMGPRE_LOG_ERROR_IN(name, "src rect[%d,%d][%d,%d] is out of image size[%d,%d\n", r.ul.x,
                          r.ul.y, r.lr.x, r.lr.y, src.image_info.width, src.image_info.height);
    } else {
      IMGPRE_LOG_ERROR_IN(name, "src rect[%d,%d][%d,%d] is out of image size[%d,%d]\n", r.ul.x,
                          r.ul.y, r.lr.x, r.lr.y, src.image_info.width, src.image_info.height);
    }
    return -5;
  }
  if (dst_rect != nullptr && !Narrow(&d, *dst_rect)) {
    const qvivs_image_rect_t& r = *dst_rect;
    IMGPRE_LOG_ERROR_IN(name, "dst rect[%d,%d][%d,%d] is out of image size[%d,%d]\n", r.ul.x,
                        r.ul.y, r.lr.x, r.lr.y, dst.image_info.width, dst.image_info.height);
    return -5;
  }
  const int valid = image_valid_check(&s, &d);
  if (valid != 0) {
    IMGPRE_LOG_ERROR_IN(name, "image_valid_check ret:%d\n", valid);
    return valid;
  }
  // Must follow the narrowing, because the needed stride depends on the region's right edge,
  // start_x + width.
  if (!image_chroma_stride_fits(&s.image_info) || !image_chroma_stride_fits(&d.image_info)) {
    IMGPRE_LOG_ERROR_IN(name, "invalid uv_stride. src_uv_stride:%d dst_uv_stride:%d\n",
                        s.image_info.uv_stride, d.image_info.uv_stride);
    return -5;
  }
  if (SharesPlane(s, d)) {
    IMGPRE_LOG_ERROR_IN(name,
                        "copy addr should be different: buffer1[%p %p %p | %p %p %p], "
                        "buffer2[%p %p %p | %p %p %p]\n",
                        s.buffer_addr1.addr1, s.buffer_addr1.addr2, s.buffer_addr1.addr3,
                        d.buffer_addr1.addr1, d.buffer_addr1.addr2, d.buffer_addr1.addr3,
                        s.buffer_addr2.addr1, s.buffer_addr2.addr2, s.buffer_addr2.addr3,
                        d.buffer_addr2.addr1, d.buffer_addr2.addr2, d.buffer_addr2.addr3);
    return -2;
  }
  // The record check lets device addresses stand in for host ones, but every
  // worker behind these calls (the scaler's fallbacks included) reads and
  // writes through the host addresses.
  for (const qvivs_pic_img_t* p : {&s, &d}) {
    const qvivs_pic_img_addr_t& a = p->buffer_addr1;
    if (check_buffer_addr(p, a.addr1, a.addr2, a.addr3)) continue;
    IMGPRE_LOG_ERROR_IN(name, "invalid %s host buffer. color:%d buffer:[%p %p %p]\n",
                        p == &s ? "src" : "dst", p->image_info.color_space, a.addr1, a.addr2,
                        a.addr3);
    return -2;
  }
  // A resize ends here because its two sizes may differ. Convert and copy go on to the size test,
  // which compares the narrowed regions and not the full pictures.
  if (rule == Rule::kResize) {
    if (scs != dcs) {
      IMGPRE_LOG_ERROR_IN(name, "color space not same. src color:%d dst color:%d\n", scs, dcs);
      return -3;
    }
    return 0;
  }
  if (s.image_info.width != d.image_info.width || s.image_info.height != d.image_info.height) {
    IMGPRE_LOG_ERROR_IN(name, "image size not same: src [%d,%d]  dst [%d,%d]\n", s.image_info.width,
                        s.image_info.height, d.image_info.width, d.image_info.height);
    return -2;
  }
  return 0;
}

// A null rectangle array means whole pictures for that side, independently of the other side. A
// count of 0 or less passes without looking at anything, so callers must reject such counts
// themselves.
int CheckAll(Rule rule, const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
             const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects, int num) {
  for (int i = 0; i < num; ++i) {
    const int ret = CheckPair(rule, src[i], src_rects != nullptr ? &src_rects[i] : nullptr, dst[i],
                              dst_rects != nullptr ? &dst_rects[i] : nullptr);
    if (ret != 0) return ret;
  }
  return 0;
}

}  // namespace image_param_check

int image_resize_param_check(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                             const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                             int num) {
  return image_param_check::CheckAll(image_param_check::Rule::kResize, src, src_rects, dst,
                                     dst_rects, num);
}

int image_convert_param_check(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                              const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                              int num) {
  return image_param_check::CheckAll(image_param_check::Rule::kConvert, src, src_rects, dst,
                                     dst_rects, num);
}

int image_copy_param_check(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                           const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                           int num) {
  return image_param_check::CheckAll(image_param_check::Rule::kCopy, src, src_rects, dst, dst_rects,
                                     num);
}

// Chroma bytes needed up to the region's right edge, with an odd edge rounded up. A right edge of
// 5 needs 6 bytes of interleaved pairs for NV12 and NV21, but 3 bytes in an I422 chroma plane. The
// sum is taken in 64 bits so that it cannot overflow.
bool image_chroma_stride_fits(const qvivs_pic_img_info_t* info) {
  const int64_t right = int64_t{info->width} + info->start_x;
  switch (info->color_space) {
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21:
      return info->uv_stride >= (right + 1) / 2 * 2;
    case QVIVS_COLORSPACE_I422:
      return info->uv_stride >= (right + 1) / 2;
    default:
      return true;
  }
}

// The match is exact and case-sensitive; an unset or unknown value falls back to BT709. The
// variable is read again on each call.
int32_t image_decode_csc_mode(void) {
  const char* text = getenv("IMAGE_DECODE_CSC_MODE");
  if (text != nullptr && strcmp(text, "JPEG") == 0) return QVIVS_CSC_MODE_JPEG;
  if (text != nullptr && strcmp(text, "BT601") == 0) return QVIVS_CSC_MODE_BT601;
  return QVIVS_CSC_MODE_BT709;
}
