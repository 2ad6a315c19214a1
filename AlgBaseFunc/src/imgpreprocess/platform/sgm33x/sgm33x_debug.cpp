// Chip image path: the dispatcher over the SoC layer's scaler decisions,
// the NEON and portable workers, the cache flush after software, and the
// result dumps.
#include "imgpreprocess/sgm33x/sgm33x_debug.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "imgpreprocess/arm/imgpreproc_arm.h"
#include "imgpreprocess/image.h"
#include "imgpreprocess/imgpre_log.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "sgm33x_imgpreproc.h"
#include "sgm33x_mem.h"

namespace sgm33x_debug {

// The SoC layer's scaler checks take at most this many pictures at once.
constexpr int kBatch = 32;

// True means the batch is refused. A num of zero or less counts as an error, not as an empty
// success, so callers answer it with -1.
bool BatchRefused(const qvivs_pic_img_t* images, int num) {
  if (num > 0 && images != nullptr) return false;
  IMGPRE_LOG_ERROR_IN("getRectInfoFromImage", "Invaild Image Params!!! \n");
  return true;
}

// Builds one rectangle per picture that covers the whole picture. The lower right corner is
// inclusive, which is why 1 is taken off: a 1920x1080 picture gives (0,0) to (1919,1079). The
// corners are cast to 16 bits, so a width or height may be at most 32768.
int getRectInfoFromImage(const qvivs_pic_img_t* images, qvivs_image_rect_t* rects, int num) {
  if (BatchRefused(images, num)) return -1;
  for (int i = 0; i < num; ++i) {
    rects[i].ul.x = 0;
    rects[i].ul.y = 0;
    rects[i].lr.x = static_cast<int16_t>(images[i].image_info.width - 1);
    rects[i].lr.y = static_cast<int16_t>(images[i].image_info.height - 1);
  }
  return 0;
}

// The word ends up as the extension of a dump file. Gray pictures share "nv12", so the extension
// alone does not tell the two apart.
const char* FormatWord(int32_t cs) {
  switch (cs) {
    case QVIVS_COLORSPACE_GRAY:
    case QVIVS_COLORSPACE_NV12:
      return "nv12";
    case QVIVS_COLORSPACE_NV21:
      return "nv21";
    case QVIVS_COLORSPACE_RGB24:
      return "rgb";
    case QVIVS_COLORSPACE_BGR24:
      return "bgr";
    default:
      return "unkown";
  }
}

// Width rounded up to 16 (at least 16) and height rounded up to even.
void AlignedSize(const qvivs_pic_img_t* p, int32_t* w, int32_t* h) {
  // The sums are done in 64 bits, so adding 15 or 1 to a size near the 32-bit limit does not
  // overflow.
  const int64_t width = p->image_info.width, height = p->image_info.height;
  // Integer division drops the remainder: 1918 gives 1933 / 16 * 16 = 1920, while 1920 stays 1920.
  // A width of 0 gives 0 here and is raised to 16 below.
  const int64_t s = (width + 15) / 16 * 16;
  *w = static_cast<int32_t>(s < 16 ? 16 : s);
  *h = static_cast<int32_t>((height + 1) / 2 * 2);
}

// Either picture may be null and then its part of the name is left out. A resize from 1918x1080 to
// an NV12 picture of 640x360 gives
// "VizEzazResize_input_src_1918x1080_stride_1920x1080_output_640x360.nv12". Each op other than the
// resize is named "Copy". The name holds only op, sizes and format, so a later dump with the same
// ones replaces the earlier file.
std::string DumpName(int32_t op, const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst) {
  if (src == nullptr && dst == nullptr) return "";
  std::string name = std::string("VizEzaz") + (op == SGM33X_DEBUG_OP_RESIZE ? "Resize" : "Copy");
  // The longest text is the input part: 21 fixed characters and four numbers of at most 11
  // characters each, 65 in all, which fits with its terminator.
  char part[96];
  int32_t w, h;
  if (src != nullptr) {
    AlignedSize(src, &w, &h);
    snprintf(part, sizeof(part), "_input_src_%dx%d_stride_%dx%d", src->image_info.width,
             src->image_info.height, w, h);
    name += part;
  }
  if (dst != nullptr) {
    AlignedSize(dst, &w, &h);
    snprintf(part, sizeof(part), "_output_%dx%d", w, h);
    name += part;
  }
  // The extension must describe the picture whose bytes are saved, so this choice has to match the
  // one in DumpImage.
  const qvivs_pic_img_t* written = dst != nullptr ? dst : src;
  return name + "." + FormatWord(written->image_info.color_space);
}

// An existing file is overwritten. Null data or a size of 0 still leaves an empty file behind. A
// file that cannot be opened is logged but not reported to the caller, so a dump never changes the
// result of the image call.
void dumpBin(const char* path, const void* data, size_t size) {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) {
    IMGPRE_LOG_ERROR_IN("dumpBin", "open file: %s failed!!! \n", path);
    return;
  }
  if (data != nullptr && size > 0) fwrite(data, 1, size, file);
  fclose(file);
}

// Saves a single picture even when both are given: the destination if there is one, otherwise the
// source. The other one only adds its sizes to the file name.
void DumpImage(int32_t op, const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst) {
  if (src == nullptr && dst == nullptr) {
    IMGPRE_LOG_ERROR_IN("DumpImage", "Both pSrcImage and pDstImage are NULL\n");
    return;
  }
  const qvivs_pic_img_t* written = dst != nullptr ? dst : src;
  const qvivs_pic_img_info_t& i = written->image_info;
  const int64_t bytes = Image_CalSize(i.color_space, i.width, i.height);
  const std::string name = DumpName(op, src, dst);
  // The bytes are read in one run from addr1, so the picture must be contiguous there for its full
  // calculated size. A negative size becomes 0 and gives an empty file instead of a huge unsigned
  // length.
  dumpBin(name.c_str(), written->buffer_addr1.addr1, bytes > 0 ? static_cast<size_t>(bytes) : 0);
}

// The chip reads what the CPU wrote only after the destination's cache
// lines are flushed.
void FlushDestination(const qvivs_pic_img_t& dst) {
  const qvivs_pic_img_info_t& i = dst.image_info;
  const int64_t bytes = Image_CalSize(i.color_space, i.width, i.height);
  // The cache call takes the address in addr1 as a pointer, but the value held in
  // buffer_addr2.addr1 as a 32-bit number, hence the double cast.
  Sgm33x_IPU_FlushCache(static_cast<uint32_t>(bytes), dst.buffer_addr1.addr1,
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dst.buffer_addr2.addr1)));
}

// One picture by its flag: the scaler first for flag 0 (with the
// rectangles the SoC layer made even for it), the NEON worker next, the
// portable worker last (both with the caller's rectangles).
int ProcessOne(int32_t op, int32_t flag, const qvivs_pic_img_t& src, const qvivs_image_rect_t& sr,
               const qvivs_pic_img_t& dst, const qvivs_image_rect_t& dr,
               qvivs_image_rect_t scaler_sr, qvivs_image_rect_t scaler_dr,
               const qvivs_image_ext_param_t* param) {
  // A scaler failure is not returned: control drops through to the software workers below. On
  // success there is no flush, because the CPU has written no pixels on this path.
  if (flag == SGM33X_IMG_FLAG_HARDWARE) {
    if (imageProcessByHardware(op, &src, &scaler_sr, &dst, &scaler_dr, param) == 0) {
      if (Sgm33x_GetDumpImageSwitch() != 0) DumpImage(op, &src, &dst);
      return 0;
    }
  }
  // A picture the NEON worker fails goes on to the portable worker, also
  // without a scaler: the NEON worker has no copy at all.
  const bool neon_first = flag == SGM33X_IMG_FLAG_HARDWARE || flag == SGM33X_IMG_FLAG_NOT_ELIGIBLE;
  // The -1 for other flags means "not done yet" and sends the picture straight to the portable
  // worker on the next line.
  int ret = neon_first ? ImageProcessArm_sgm33x(op, &src, &sr, &dst, &dr, param) : -1;
  if (ret != 0) ret = ImageProcessSoft_sgm33x(op, &src, &sr, &dst, &dr, param);
  // When the portable worker fails as well, its code is the result, and the destination is neither
  // flushed nor dumped.
  if (ret != 0) return ret;
  FlushDestination(dst);
  if (Sgm33x_GetDumpImageSwitch() != 0) DumpImage(op, &src, &dst);
  return 0;
}

}  // namespace sgm33x_debug

int ImageProcessSoft_sgm33x(int32_t op, const qvivs_pic_img_t* src,
                            const qvivs_image_rect_t* src_rect, const qvivs_pic_img_t* dst,
                            const qvivs_image_rect_t* dst_rect,
                            const qvivs_image_ext_param_t* param) {
  // The record is copied before op is looked at, so param must not be null, even for a copy that
  // makes no use of it. The entry points without a param argument pass a zeroed record for this
  // reason.
  const qvivs_image_ext_param_t p = *param;
  switch (op) {
    case SGM33X_DEBUG_OP_RESIZE:
      return QVIVS_ImageResizeExt_c(src, src_rect, dst, dst_rect, 1, p);
    case SGM33X_DEBUG_OP_COPY:
      return QVIVS_ImageCopyExt_c(src, src_rect, dst, dst_rect, 1);
    case SGM33X_DEBUG_OP_CONVERT:
      return QVIVS_ImageConvertExt_c(src, src_rect, dst, dst_rect, 1, p);
    case SGM33X_DEBUG_OP_RESIZE_CONVERT:
      return QVIVS_ImageResizeAndConvertExt_c(src, src_rect, dst, dst_rect, 1, p);
    default:
      return 0;
  }
}

// Same contract as the portable worker: one picture per call and a non-null param. A result of -1
// for something it cannot do is expected, since ProcessOne then tries the portable worker.
int ImageProcessArm_sgm33x(int32_t op, const qvivs_pic_img_t* src,
                           const qvivs_image_rect_t* src_rect, const qvivs_pic_img_t* dst,
                           const qvivs_image_rect_t* dst_rect,
                           const qvivs_image_ext_param_t* param) {
  const qvivs_image_ext_param_t p = *param;
  const qvivs_pic_img_info_t& s = src->image_info;
  const qvivs_pic_img_info_t& d = dst->image_info;
  switch (op) {
    case SGM33X_DEBUG_OP_RESIZE:
      return QVIVS_ImageResizeExt_arm(src, src_rect, dst, dst_rect, 1, p);
    case SGM33X_DEBUG_OP_CONVERT:
      return QVIVS_ImageConvertExt_arm(src, src_rect, dst, dst_rect, 1, p);
    case SGM33X_DEBUG_OP_RESIZE_CONVERT:
      // NEON has no combined worker here, so the combined op runs only when one half of it has
      // nothing to do. NV12 1920x1080 to NV12 640x360 is a plain resize, and NV12 to RGB at equal
      // size is a plain conversion. NV12 1920x1080 to RGB 640x360 needs both and returns -1.
      if (s.color_space == d.color_space) {
        return QVIVS_ImageResizeExt_arm(src, src_rect, dst, dst_rect, 1, p);
      }
      if (s.width == d.width && s.height == d.height) {
        return QVIVS_ImageConvertExt_arm(src, src_rect, dst, dst_rect, 1, p);
      }
      return -1;
    default:
      return -1;  // no NEON copy
  }
}

// Works through the pictures in groups of at most kBatch, so 70 pictures run as 32, 32 and 6. For
// each group it settles the rectangles, asks the SoC layer for one flag per picture and hands each
// picture to ProcessOne. A null rectangle array means whole pictures, and source and destination
// are decided separately.
int ImageProcess_sgm33x(int32_t op, const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                        const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects, int num,
                        const qvivs_image_ext_param_t* param,
                        const qvop_nnx_platform_config_t* handle) {
  using namespace sgm33x_debug;
  // Both arrays are checked before any work, so a refused call has changed no picture. It also
  // means that getRectInfoFromImage below gets valid arguments and its result need not be tested.
  if (BatchRefused(src, num) || BatchRefused(dst, num)) return -1;
  int result = 0;
  for (int base = 0; base < num; base += kBatch) {
    const int n = std::min(kBatch, num - base);
    qvivs_image_rect_t sr[kBatch], dr[kBatch];
    if (src_rects != nullptr) {
      std::copy(src_rects + base, src_rects + base + n, sr);
    } else {
      getRectInfoFromImage(src + base, sr, n);
    }
    if (dst_rects != nullptr) {
      std::copy(dst_rects + base, dst_rects + base + n, dr);
    } else {
      getRectInfoFromImage(dst + base, dr, n);
    }
    // Cleared anew for each group, so no flag is carried over from the group before. A flag that
    // stays 0 makes ProcessOne try the scaler first, with the software workers behind it.
    int32_t flags[kBatch] = {};
    // The SoC layer rounds the rectangles of the pairs its scaler takes:
    // it gets copies, so that the software workers never see rounded
    // rectangles (a rounded one may leave its picture).
    qvivs_image_rect_t scaler_sr[kBatch], scaler_dr[kBatch];
    std::copy(sr, sr + n, scaler_sr);
    std::copy(dr, dr + n, scaler_dr);
    // Its own result is not used: flags it leaves alone stay 0.
    getImagePreprocessFlag(op, src + base, scaler_sr, dst + base, scaler_dr, n, handle, flags);
    for (int j = 0; j < n; ++j) {
      // Both sets of rectangles go along: the exact ones for the software workers and the possibly
      // rounded ones for the scaler. Swapping them would defeat the copies made above.
      const int ret = ProcessOne(op, flags[j], src[base + j], sr[j], dst[base + j], dr[j],
                                 scaler_sr[j], scaler_dr[j], param);
      // The first failure is the call's result; the other pictures still run.
      if (ret != 0 && result == 0) result = ret;
    }
  }
  return result;
}

namespace sgm33x_debug {
// Stands in for the caller's parameters in entry points that take none, because the workers read
// the record without a null test.
qvivs_image_ext_param_t ZeroRecord() {
  qvivs_image_ext_param_t p;
  memset(&p, 0, sizeof(p));
  return p;
}
}  // namespace sgm33x_debug

int QVIVS_ImageResize_sgm33x(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                             const qvop_nnx_platform_config_t* handle) {
  const qvivs_image_ext_param_t p = sgm33x_debug::ZeroRecord();
  return ImageProcess_sgm33x(SGM33X_DEBUG_OP_RESIZE, src, nullptr, dst, nullptr, num, &p, handle);
}

int QVIVS_ImageResizeExt_sgm33x(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                                const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                                int num, qvivs_image_ext_param_t param,
                                const qvop_nnx_platform_config_t* handle) {
  return ImageProcess_sgm33x(SGM33X_DEBUG_OP_RESIZE, src, src_rects, dst, dst_rects, num, &param,
                             handle);
}

// With no NEON copy, a picture that the scaler does not take is copied by the portable worker.
int QVIVS_ImageCopy_sgm33x(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                           const qvop_nnx_platform_config_t* handle) {
  const qvivs_image_ext_param_t p = sgm33x_debug::ZeroRecord();
  return ImageProcess_sgm33x(SGM33X_DEBUG_OP_COPY, src, nullptr, dst, nullptr, num, &p, handle);
}

int QVIVS_ImageCopyExt_sgm33x(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                              const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                              int num, const qvop_nnx_platform_config_t* handle) {
  const qvivs_image_ext_param_t p = sgm33x_debug::ZeroRecord();
  return ImageProcess_sgm33x(SGM33X_DEBUG_OP_COPY, src, src_rects, dst, dst_rects, num, &p, handle);
}

int QVIVS_ImageConvert_sgm33x(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                              const qvop_nnx_platform_config_t* handle) {
  const qvivs_image_ext_param_t p = sgm33x_debug::ZeroRecord();
  return ImageProcess_sgm33x(SGM33X_DEBUG_OP_CONVERT, src, nullptr, dst, nullptr, num, &p, handle);
}

// There is no argument for destination rectangles: each result fills its whole destination
// picture, while the source may still be cropped by src_rects.
int QVIVS_ImageResizeAndConvertExt_sgm33x(const qvivs_pic_img_t* src,
                                          const qvivs_image_rect_t* src_rects,
                                          const qvivs_pic_img_t* dst, int num,
                                          qvivs_image_ext_param_t param,
                                          const qvop_nnx_platform_config_t* handle) {
  if (sgm33x_debug::BatchRefused(dst, num)) return -1;
  return ImageProcess_sgm33x(SGM33X_DEBUG_OP_RESIZE_CONVERT, src, src_rects, dst, nullptr, num,
                             &param, handle);
}
