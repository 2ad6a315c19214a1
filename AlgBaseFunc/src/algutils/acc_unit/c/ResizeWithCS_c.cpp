// Resize with colour-space conversion on the plain unit (see ResizeWithCS_c.h).
#include "algutils/ResizeWithCS_c.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "alg_module_log.h"
#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/ScaleConvert.h"
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_formats.h"
#include "algutils/algutils_kernels.h"
#include "imgpreprocess/colorspace.h"
#include "imgpreprocess/common.h"
#include "imgpreprocess/image.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "imgpreprocess/scale_interface.h"
#include "qvivs_imgpreproc.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace algutils {

namespace resize_with_cs {

// Resizes pairs of images, converting colour space where the two sides differ, by trying up to
// three engines on each pair. ResizeWithCS_c offers a pair to ScaleConvert, then for bilinear
// modes to resizeConvertFallback, and last to RunScaler; a non-zero result from the first two only
// passes the pair on, while one from RunScaler ends the call. On the last route ScaleParam turns
// the two images into a parameter block and Describe turns each into plane addresses, and both
// need strides in pixels, not bytes. Scalers are kept in a ScalerCache that lives for one call, so
// pairs with equal parameters share one.
const char kResizeWithCSFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/ResizeWithCS_c";

constexpr int32_t kFlagFastBilinear = 1;
constexpr int32_t kFlagBilinear = 2;
constexpr int32_t kFlagBicubic = 4;
constexpr int32_t kFlagArea = 32;
// Stands for "no scaler format". Several rows share it, so FormatByCode refuses to match on it.
constexpr int32_t kUnknownFormat = 91;

struct NamedWord {
  const char* name;
  int32_t word;
};

// Resize-mode names to scaler flags; any other name scales bilinearly.
constexpr NamedWord kScaleFlags[] = {{"default", kFlagBilinear},
                                     {"fast_bilinear", kFlagFastBilinear},
                                     {"bilinear", kFlagBilinear},
                                     {"bicubic", kFlagBicubic},
                                     {"area", kFlagArea}};

// Conversion-mode names to the csc word of the picture routines.
constexpr NamedWord kCscWords[] = {{"default", 0}, {"to_jpeg", 1}, {"from_jpeg", 2}};
// A null mode has its own word, so it differs from the name "default", which gives 0.
constexpr int32_t kCscWordOfNull = 3;

// Exact, case-sensitive match. Null and an unknown name both give nullptr, so a caller that treats
// them differently has to test for null itself.
const NamedWord* FindName(const NamedWord* table, size_t count, const char* name) {
  if (name == nullptr) return nullptr;
  for (size_t i = 0; i < count; ++i)
    if (strcmp(table[i].name, name) == 0) return &table[i];
  return nullptr;
}

// A null or misspelt mode also becomes kFlagBilinear, which lets it take the resizeConvertFallback
// route in ResizeWithCS_c.
int32_t ScaleFlagOf(const char* scale_mode) {
  const NamedWord* row =
      FindName(kScaleFlags, sizeof(kScaleFlags) / sizeof(kScaleFlags[0]), scale_mode);
  return row != nullptr ? row->word : kFlagBilinear;
}

const char* FlagName(int32_t flag) {
  switch (flag) {
    case kFlagFastBilinear:
      return "fast_bilinear";
    case kFlagBilinear:
      return "bilinear";
    case kFlagBicubic:
      return "bicubic";
    case kFlagArea:
      return "area";
    default:
      return "unknown";
  }
}

// One row of the scaler's format table.
struct ScalerFormat {
  int32_t color_space;
  int32_t format;
  const char* name;
  // Divides a byte step into a pixel stride in ScaleParam and scales a pixel offset back to bytes
  // in Describe. Planar and semi-planar rows hold 1, the size of a luma sample.
  int32_t bytes_per_pixel;
  // When false, FormatOf hides the row from the source side. as_destination is tested later, in
  // ScaleParam, so a refused destination is still logged under its own name.
  bool as_source;
  bool as_destination;
};

constexpr ScalerFormat kScalerFormats[] = {
    {QVOP_IVS_COLORSPACE_YUV420, PIX_FMT_YUV420P, "yuv420", 1, true, true},
    {QVOP_IVS_COLORSPACE_Y, PIX_FMT_GRAY8, "y", 1, false, false},
    {QVOP_IVS_COLORSPACE_YUV420SP, PIX_FMT_NV12, "nv12", 1, true, true},
    {QVOP_IVS_COLORSPACE_YUV420SP_VU, PIX_FMT_NV21, "nv21", 1, true, true},
    {QVOP_IVS_COLORSPACE_RGB, PIX_FMT_RGB24, "rgb24", 3, true, true},
    {QVOP_IVS_COLORSPACE_RGBP, kUnknownFormat, "rgbp", 1, false, false},
    {QVOP_IVS_COLORSPACE_BGR, PIX_FMT_BGR24, "bgr24", 3, true, true},
    {QVOP_IVS_COLORSPACE_BGRP, kUnknownFormat, "bgrp", 1, false, false},
    {QVOP_IVS_COLORSPACE_ARGB, PIX_FMT_ARGB, "argb", 4, true, true},
    {QVOP_IVS_COLORSPACE_RGBA, PIX_FMT_RGBA, "rgba", 4, false, true},
    {QVOP_IVS_COLORSPACE_ABGR, PIX_FMT_ABGR, "abgr", 4, false, true},
    {QVOP_IVS_COLORSPACE_BGRA, PIX_FMT_BGRA, "bgra", 4, true, true},
    {QVOP_IVS_COLORSPACE_RGB565, PIX_FMT_RGB565, "rgb565", 2, true, true},
    {QVOP_IVS_COLORSPACE_RGB555, PIX_FMT_RGB555, "rgb555", 2, true, true},
    {QVOP_IVS_COLORSPACE_YUYV, PIX_FMT_YUYV422, "yuyv422", 2, true, true},
};
// bytes_per_pixel is 1, not 0, because ScaleParam divides by it before it checks whether the
// format is supported.
constexpr ScalerFormat kUnknown = {-1, kUnknownFormat, "unknown", 1, false, false};

// The row of a colour space; a source format the scaler cannot read is
// "unknown" on that side.
const ScalerFormat& FormatOf(int32_t color_space, bool source) {
  for (const ScalerFormat& row : kScalerFormats)
    if (row.color_space == color_space) return source && !row.as_source ? kUnknown : row;
  return kUnknown;
}

const ScalerFormat* FormatByCode(int32_t format) {
  for (const ScalerFormat& row : kScalerFormats)
    if (row.format == format && row.format != kUnknownFormat) return &row;
  return nullptr;
}

struct Region {
  int32_t x0 = 0, y0 = 0, width = 0, height = 0;
};

// Gives the part of the image to work on: the ROI if one can be read, else the whole image from
// (0, 0).
Region RegionOf(qvop_image_t image) {
  Region r;
  qvivs_rect_t roi{};
  const int32_t image_w = QVOP_Image_Width(image);
  const int32_t image_h = QVOP_Image_Height(image);
  r.width = image_w;
  r.height = image_h;
  if (QVOP_Image_GetROI(image, &roi) != 0) return r;
  // The ROI's corners are both inclusive, hence the + 1: ul.x = 10 and lr.x = 19 cover 10 columns.
  const int32_t roi_w = roi.lr.x - roi.ul.x + 1;
  const int32_t roi_h = roi.lr.y - roi.ul.y + 1;
  r.x0 = roi.ul.x;
  r.y0 = roi.ul.y;
  // Being smaller in one direction is enough to take both sizes from the ROI: a 40 x 100 ROI in a
  // 100 x 100 image gives 40 x 100.
  if (roi_w < image_w || roi_h < image_h) {
    r.width = roi_w;
    r.height = roi_h;
  }
  return r;
}

// Row step of a plane matrix in bytes (its second-to-last dimension).
int32_t RowStep(qvop_matrix_t matrix) {
  // A matrix with fewer than two dimensions has no row step and yields 0.
  const int dims = QVOP_Matrix_Ndims(matrix);
  if (matrix == nullptr || dims < 2) return 0;
  return QVOP_Matrix_Steps(matrix)[dims - 2];
}

uint8_t* HostBase(qvop_matrix_t matrix) {
  return matrix == nullptr ? nullptr : static_cast<uint8_t*>(QVOP_Matrix_Ptr2(matrix, nullptr));
}

// Declares CPU access on every plane; stops at the first matrix that
// reports an error.
void DeclareAccess(qvop_image_t image, bool write) {
  const int planes = QVOP_Image_MatrixNumber(image);
  for (int i = 0; i < planes; ++i) {
    qvop_matrix_t matrix = QVOP_Image_GetMatrix(image, i);
    if ((write ? QVOP_Matrix_Write(matrix) : QVOP_Matrix_Read(matrix)) != 0) return;
  }
}

// Fills the plane addresses and strides for one side, moved to the ROI's origin. `s` is the stride
// of plane 0 in pixels, as ScaleParam computes it. Planes a format doesn't use stay zero from the
// memset, and a format without a case returns -2.
int32_t Describe(qvop_image_t image, int32_t format, int32_t s, scale_picture_t* picture) {
  memset(picture, 0, sizeof(*picture));
  const Region r = RegionOf(image);
  qvop_matrix_t plane0 = QVOP_Image_GetMatrix(image, 0);
  uint8_t* base = HostBase(plane0);
  const int32_t planes = QVOP_Image_MatrixNumber(image);
  const int32_t h = QVOP_Image_Height(image);
  // Counted in pixels, so packed formats still have to multiply it. With s = 640 and an origin of
  // x0 = 10, y0 = 2 it is 1290, which for rgb24 becomes 3870 bytes. The cast keeps the product out
  // of 32-bit arithmetic.
  const ptrdiff_t luma_offset = static_cast<ptrdiff_t>(r.y0) * s + r.x0;
  switch (format) {
    case PIX_FMT_YUV420P: {
      picture->data[0] = base + luma_offset;
      picture->stride[0] = s;
      for (int i = 1; i < 3; ++i) {
        uint8_t* chroma = nullptr;
        int32_t stride = s / 2;
        // Three matrices mean that each chroma plane has its own base and step; otherwise all
        // planes are taken to follow each other in the first matrix.
        if (planes == 3) {
          qvop_matrix_t m = QVOP_Image_GetMatrix(image, i);
          chroma = HostBase(m);
          stride = RowStep(m);
        } else {
          // The first chroma plane starts after h * s luma bytes and the second a quarter of that
          // further on: h = 4 and s = 8 give offsets 32 and 40.
          chroma = base + static_cast<ptrdiff_t>(h) * s * (i == 1 ? 4 : 5) / 4;
        }
        // Chroma is halved in both directions, so the ROI's origin is halved too, rounding down.
        picture->data[i] = chroma + static_cast<ptrdiff_t>(r.y0 / 2) * stride + r.x0 / 2;
        picture->stride[i] = stride;
      }
      return 0;
    }
    case PIX_FMT_NV12:
    case PIX_FMT_NV21: {
      picture->data[0] = base + luma_offset;
      picture->stride[0] = s;
      // With a single matrix the interleaved chroma rows follow the h luma rows and keep the luma
      // stride.
      uint8_t* chroma = base + static_cast<ptrdiff_t>(h) * s;
      int32_t stride = s;
      if (planes == 2) {
        qvop_matrix_t m = QVOP_Image_GetMatrix(image, 1);
        chroma = HostBase(m);
        stride = RowStep(m);
      }
      // Only y0 is halved. One pair of chroma bytes spans two luma columns, so x0 = 10 means 5
      // pairs, which is 10 bytes again.
      picture->data[1] = chroma + static_cast<ptrdiff_t>(stride) * (r.y0 / 2) + r.x0;
      picture->stride[1] = stride;
      return 0;
    }
    case PIX_FMT_RGB24:
    case PIX_FMT_BGR24:
    case PIX_FMT_ARGB:
    case PIX_FMT_RGBA:
    case PIX_FMT_BGRA:
    case PIX_FMT_YUYV422:
    case PIX_FMT_RGB565:
    case PIX_FMT_RGB555: {
      // Can't be null: each format in these case labels has a row in kScalerFormats. A new label
      // needs a row there as well.
      const ScalerFormat* row = FormatByCode(format);
      picture->data[0] = base + luma_offset * row->bytes_per_pixel;
      // Stays in pixels, unlike the address above it, which is in bytes.
      picture->stride[0] = s;
      return 0;
    }
    default:
      return -2;
  }
}

void LogFormat(const char* side, const ScalerFormat& format) {
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_INFO, kResizeWithCSFile, "ScaleParam",
             "[ERROR] ResizeWithCS %s Format is %d %s . This Format is not supported.\n", side,
             format.format, format.name);
}

// The scalers opened during one call, closed when the call ends.
class ScalerCache {
 public:
  ScalerCache() = default;
  // Not copyable, since two copies would close the same handles twice.
  ScalerCache(const ScalerCache&) = delete;
  ScalerCache& operator=(const ScalerCache&) = delete;
  // Closing here covers each return path of ResizeWithCS_c, including the one taken when a pair
  // fails.
  ~ScalerCache() {
    for (Entry& entry : entries_) ResizeWithCSScaler().close(entry.handle);
  }
  // The scaler of `param`, opened on first use; null when it cannot open.
  scale_handle_t* Get(const scale_param_t& param) {
    // The match is bytewise over the whole block. It relies on ScaleParam clearing the block
    // before filling it, because a stray byte would make equal settings look different and open
    // another scaler.
    for (const Entry& entry : entries_)
      if (memcmp(&entry.param, &param, sizeof(param)) == 0) return entry.handle;
    scale_handle_t* handle = ResizeWithCSScaler().open(&param);
    // A failed open isn't stored, so the destructor never passes a null handle to close.
    if (handle != nullptr) entries_.push_back({param, handle});
    return handle;
  }

 private:
  struct Entry {
    scale_param_t param;
    scale_handle_t* handle;
  };
  std::vector<Entry> entries_;
};

// The last engine for a pair, so its result is what the caller sees: -2 for a format it can't
// handle, -1 when no scaler opens, otherwise the code that process returned.
int32_t RunScaler(ScalerCache& cache, qvop_image_t src, qvop_image_t dst, int32_t flag) {
  scale_param_t param{};
  if (ScaleParam(src, dst, flag, &param) != 0) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kResizeWithCSFile, "ResizeWithCS",
               "scale_flag %s's io format is not support! %d-%d return %d\n", FlagName(flag),
               QVOP_Image_ColorSpace(src), QVOP_Image_ColorSpace(dst), -2);
    return -2;
  }
  // The scaler reads and writes host memory like the other engines.
  DeclareAccess(src, false);
  DeclareAccess(dst, true);
  // Described before a scaler is opened: a format without a description
  // (abgr) needs none.
  scale_picture_t in{};
  scale_picture_t out{};
  if (getInputParam(src, param.src_format, param.src_stride, &in) != 0) return -2;
  if (getOutputParam(dst, param.dst_format, param.dst_stride, &out) != 0) return -2;
  scale_handle_t* handle = cache.Get(param);
  if (handle == nullptr) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kResizeWithCSFile, "ResizeWithCS",
               "handle is NULL\n");
    return -1;
  }
  const int ret = ResizeWithCSScaler().process(handle, &in, &out);
  if (ret != 0) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kResizeWithCSFile, "ResizeWithCS",
               "scale failed, src_cs:%d dst_cs:%d\n", QVOP_Image_ColorSpace(src),
               QVOP_Image_ColorSpace(dst));
    return ret;
  }
  return 0;
}

// Resize within one colour space through the checked picture path.
int32_t ResizePicture(const qvivs_pic_img_t& src, const qvivs_pic_img_t& dst) {
  return QVIVS_ImageResize(&src, &dst, 1, nullptr);
}

// Plane addresses of a record as the conversion kernels take them.
struct PicturePlanes {
  const uint8_t* in[3];
  uint8_t* out[3];
  int32_t stride[3];
};

PicturePlanes PlanesOf(const qvivs_pic_img_t& picture) {
  PicturePlanes p{};
  const qvivs_pic_img_addr_t& a = picture.buffer_addr1;
  p.out[0] = static_cast<uint8_t*>(a.addr1);
  p.out[1] = static_cast<uint8_t*>(a.addr2);
  p.out[2] = static_cast<uint8_t*>(a.addr3);
  for (int i = 0; i < 3; ++i) p.in[i] = p.out[i];
  Image_Stride(&picture, p.stride);
  return p;
}

// The kernel gets one size, the destination's, so both pictures must already have equal width and
// height. Callers either compare the sizes first or pass a temporary built at the destination
// size.
int32_t Convert(cvt_cs_func kernel, const qvivs_pic_img_t& src, const qvivs_pic_img_t& dst,
                const qvivs_image_ext_param_t& ext) {
  PicturePlanes s = PlanesOf(src);
  PicturePlanes d = PlanesOf(dst);
  return kernel(s.in, s.stride, d.out, d.stride, dst.image_info.width, dst.image_info.height, &ext);
}

// Resize into a temporary of the source's colour space at the destination
// size, then convert; the temporary lives in the unit's scratch, kept
// between calls.
int32_t ResizeThenConvert(AlgUtilsACCUnit& unit, const qvivs_pic_img_t& src,
                          const qvivs_pic_img_t& dst, const qvivs_image_ext_param_t& ext) {
  // For example, an NV12 source of 1920 x 1080 going to RGB at 640 x 360 is first resized to NV12
  // at 640 x 360, and only that picture is converted.
  const int32_t cs = src.image_info.color_space;
  const int64_t bytes = Image_CalSize(cs, dst.image_info.width, dst.image_info.height);
  // Stops a size of zero or an error value before it is cast to unsigned and requested as scratch.
  if (bytes <= 0) return -1;
  // The scratch belongs to the unit and isn't freed here. Its contents only matter until this
  // function returns.
  uint8_t* buffer = static_cast<uint8_t*>(scratch_work(unit, static_cast<uint64_t>(bytes)));
  if (buffer == nullptr) return -1;
  qvivs_pic_img_t temporary{};
  if (QVIVS_ImageCreateWithBuffer(&temporary, dst.image_info.width, dst.image_info.height, cs,
                                  buffer, nullptr) != 0)
    return -1;
  // Whatever code the resize fails with becomes -1, and the conversion is skipped so that it
  // doesn't read a half-made temporary.
  int32_t ret = ResizePicture(src, temporary) != 0 ? -1 : 0;
  if (ret == 0) {
    const cvt_cs_func kernel = find_cvt_cs_func(cs, dst.image_info.color_space);
    ret = kernel == nullptr ? -1 : Convert(kernel, temporary, dst, ext);
  }
  return ret;
}

}  // namespace resize_with_cs

// Returns a modifiable reference to one shared table, so assigning to it redirects later scaler
// calls. ScalerCache looks the table up again when closing, so it should not change while a cache
// holds handles, or they would go to a different close function.
ResizeWithCSScalerCalls& ResizeWithCSScaler() {
  static ResizeWithCSScalerCalls calls = {&SCALE_open, &SCALE_process, &SCALE_close};
  return calls;
}

// Fills the whole block even when it returns -2, and logs both sides if both are refused. The
// block is only fit for opening a scaler when the result is 0.
int32_t ScaleParam(qvop_image_t src, qvop_image_t dst, int32_t flag, scale_param_t* param) {
  using namespace resize_with_cs;
  const ScalerFormat& in = FormatOf(QVOP_Image_ColorSpace(src), true);
  const ScalerFormat& out = FormatOf(QVOP_Image_ColorSpace(dst), false);
  const Region src_region = RegionOf(src);
  const Region dst_region = RegionOf(dst);
  memset(param, 0, sizeof(*param));
  param->src_width = src_region.width;
  param->src_height = src_region.height;
  // From bytes to pixels: an rgb24 row step of 1920 bytes gives a stride of 640.
  param->src_stride = RowStep(QVOP_Image_GetMatrix(src, 0)) / in.bytes_per_pixel;
  param->dst_width = dst_region.width;
  param->dst_height = dst_region.height;
  param->dst_stride = RowStep(QVOP_Image_GetMatrix(dst, 0)) / out.bytes_per_pixel;
  param->flags = flag;
  param->src_format = in.format;
  param->dst_format = out.format;
  param->scale_only_y = 0;
  if (!out.as_destination) LogFormat("Output", out);
  if (!in.as_source) LogFormat("Input", in);
  return in.as_source && out.as_destination ? 0 : -2;
}

// Expects the pixel stride and format that ScaleParam stored for this side; the same holds for
// getOutputParam.
int32_t getInputParam(qvop_image_t image, int32_t format, int32_t stride,
                      scale_picture_t* picture) {
  return resize_with_cs::Describe(image, format, stride, picture);
}

int32_t getOutputParam(qvop_image_t image, int32_t format, int32_t stride,
                       scale_picture_t* picture) {
  return resize_with_cs::Describe(image, format, stride, picture);
}

// Chooses the cheapest route that fits: resize alone for equal colour spaces, convert alone for
// equal sizes, else both steps through a temporary. A non-zero result lets ResizeWithCS_c go on to
// the scaler.
int32_t resizeConvertFallback(IAlgUtils& self, qvop_image_t src, qvop_image_t dst,
                              const char* csc_mode) {
  using namespace resize_with_cs;
  qvivs_image_ext_param_t ext{};
  const NamedWord* csc = FindName(kCscWords, sizeof(kCscWords) / sizeof(kCscWords[0]), csc_mode);
  // Null gives 3, a listed name gives its word (such as 1 for "to_jpeg"), and any other name gives
  // 0.
  ext.csc_mode = csc_mode == nullptr ? kCscWordOfNull : csc != nullptr ? csc->word : 0;
  qvivs_pic_img_t s{};
  qvivs_pic_img_t d{};
  int32_t ret = QVOP_Image_Construct_QvivsPicImg(src, &s, 1, 1);
  if (ret != 0) return ret;
  ret = QVOP_Image_Construct_QvivsPicImg(dst, &d, 1, 1);
  if (ret != 0) return ret;
  const int32_t src_cs = s.image_info.color_space;
  const int32_t dst_cs = d.image_info.color_space;
  // The conversion mode in `ext` plays no part on this route.
  if (src_cs == dst_cs) return ResizePicture(s, d);
  const cvt_cs_func kernel = find_cvt_cs_func(src_cs, dst_cs);
  // Both remaining routes need this kernel, so its absence ends the attempt before any pixel is
  // written.
  if (kernel == nullptr) return -1111;
  if (s.image_info.width == d.image_info.width && s.image_info.height == d.image_info.height)
    return Convert(kernel, s, d, ext);
  ret = ResizeThenConvert(UnitOf(self), s, d, ext);
  if (ret == 0) return 0;
  // Second chance after the two steps failed: a kernel that takes both sizes and needs no
  // temporary from here. If there is none, the earlier error is returned.
  const cvt_cs_resize_func combined = find_cvt_cs_resize_func(src_cs, dst_cs);
  if (combined == nullptr) return ret;
  PicturePlanes sp = PlanesOf(s);
  PicturePlanes dp = PlanesOf(d);
  return combined(sp.in, sp.stride, dp.out, dp.stride, s.image_info.width, s.image_info.height,
                  d.image_info.width, d.image_info.height, &ext);
}

// Works through the pairs in order and returns at the first one that all its engines fail on;
// pairs before it stay written and later ones aren't tried. With num = 0 it returns 0.
int32_t ResizeWithCS_c(IAlgUtils& self, void** dst, void* const* src, uint32_t num,
                       const char* scale_mode, const char* csc_mode) {
  using namespace resize_with_cs;
  const int32_t flag = ScaleFlagOf(scale_mode);
  // Unlisted names are replaced so that both ScaleConvert and the fallback see "default". Null is
  // left alone because it has a word of its own.
  if (csc_mode != nullptr &&
      FindName(kCscWords, sizeof(kCscWords) / sizeof(kCscWords[0]), csc_mode) == nullptr)
    csc_mode = "default";
  // Declared outside the loop so that a batch of equally sized pairs opens a single scaler.
  ScalerCache cache;
  for (uint32_t i = 0; i < num; ++i) {
    if (ScaleConvert(src[i], dst[i], scale_mode, csc_mode, UnitOf(self)) == 0) continue;
    // The fallback has no parameter for the resize mode, so the other modes must skip it and go
    // straight to the scaler, which receives the flag.
    if (flag == kFlagBilinear) {
      DeclareAccess(src[i], false);
      DeclareAccess(dst[i], true);
      if (resizeConvertFallback(self, src[i], dst[i], csc_mode) == 0) continue;
    }
    const int32_t ret = RunScaler(cache, src[i], dst[i], flag);
    if (ret != 0) return ret;
  }
  return 0;
}

}  // namespace algutils
