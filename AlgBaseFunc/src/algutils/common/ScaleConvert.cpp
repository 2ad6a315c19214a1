// The scale-and-convert driver and the checks of its mode names.
#include "algutils/ScaleConvert.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "alg_module_log.h"
#include "algutils/AlgUtilsACCUnit_C.h"
#include "imgpreprocess/SimdBaseResizeBilinear.h"
#include "qvop_matrix.h"

namespace algutils {
namespace scale_convert_driver {

constexpr const char* kScaleConvertSource = "AlgBaseFunc/src/algutils/common/ScaleConvert";

template <size_t N>
int CheckName(const char* name, const char* const (&accepted)[N], const char* function,
              const char* refusal) {
  if (name == nullptr) return 0;
  for (const char* candidate : accepted)
    if (std::strcmp(name, candidate) == 0) return 0;
  if (AlgBaseFunc_GetBaseLogLevel() >= ALG_LOG_ERROR)
    AlgBaseFunc_LogPrint(ALG_LOG_BASE_MODULE, AlgBaseFunc_LevelName(ALG_LOG_ERROR),
                         kScaleConvertSource, __LINE__, function, refusal, name);
  // The list goes to the console whatever the log level, for the person
  // who typed the name.
  for (const char* candidate : accepted) std::printf("%s\t", candidate);
  std::printf("\n");
  return -1;
}

void Warn(int line, const char* function, const char* message) {
  if (AlgBaseFunc_GetBaseLogLevel() >= ALG_LOG_WARNING)
    AlgBaseFunc_LogPrint(ALG_LOG_BASE_MODULE, AlgBaseFunc_LevelName(ALG_LOG_WARNING),
                         kScaleConvertSource, line, function, "%s", message);
}

// Position in the name lists of CheckScaleMode / CheckCscMode.
const char* const kScaleModeNames[] = {"default", "bilinear", "nearest", "bicubic", "area"};
const int32_t kScaleModeCodes[] = {kScaleBilinear, kScaleBilinear, kScaleNearest, kScaleBicubic,
                                   kScaleArea};
const char* const kCscModeNames[] = {"default", "from_jpeg", "to_jpeg"};

// The code of an accepted name (NULL is the first); -1 after the check's
// report for any other.
template <size_t N>
int32_t ModeCode(const char* name, const char* const (&names)[N], const int32_t* codes,
                 int (*check)(const char*)) {
  if (name == nullptr) return codes[0];
  if (check(name) != 0) return -1;
  for (size_t i = 0; i < N; ++i)
    if (std::strcmp(name, names[i]) == 0) return codes[i];
  return -1;
}

// One side of a request: its layout, region and alignments.
int ParseSide(qvop_image_t image, const ColorSpaceLayout& layout, int32_t& left, int32_t& top,
              int32_t& width, int32_t& height, int32_t& align_w, int32_t& align_h) {
  align_w = HorizontalAlignment(layout);
  align_h = VerticalAlignment(layout);
  qvivs_rect_t roi{};
  if (QVOP_Image_GetROI(image, &roi) < 0) return -1;
  if (roi.ul.x % align_w != 0 || (roi.lr.x + 1) % align_w != 0 || roi.ul.y % align_h != 0 ||
      (roi.lr.y + 1) % align_h != 0)
    return -1;
  left = roi.ul.x;
  top = roi.ul.y;
  width = roi.lr.x + 1 - roi.ul.x;
  height = roi.lr.y + 1 - roi.ul.y;
  return 0;
}

// Codes whose images ConvertYuvRange moves between full and video range.
bool RangeConvertible(int32_t color_space) {
  switch (color_space) {
    case QVOP_IVS_COLORSPACE_YUV420:
    case QVOP_IVS_COLORSPACE_Y:
    case QVOP_IVS_COLORSPACE_YUV420SP:
    case QVOP_IVS_COLORSPACE_YUV420SP_VU:
    case QVOP_IVS_COLORSPACE_YUV444:
    case QVOP_IVS_COLORSPACE_YUV422:
    case QVOP_IVS_COLORSPACE_YUV440:
    case QVOP_IVS_COLORSPACE_YUV411:
    case QVOP_IVS_COLORSPACE_YUV9:
    case QVOP_IVS_COLORSPACE_YUV410:
      return true;
    default:
      return false;
  }
}

// Plane pointers and row steps of one side (entries beyond the plane count
// stay zero), each at the first pixel of its region.
struct Planes {
  uint8_t* ptr[kScaleConvertMaxPlanes] = {};
  int32_t step[kScaleConvertMaxPlanes] = {};
};

int32_t PlaneWidth(const ColorSpacePlane& plane, int32_t width) {
  return width / plane.width_divisor;
}
int32_t PlaneHeight(const ColorSpacePlane& plane, int32_t height) {
  return height / plane.height_divisor;
}
int32_t PlaneRowBytes(const ColorSpacePlane& plane, int32_t width) {
  return PlaneWidth(plane, width) * plane.bytes_per_pixel;
}

// Whether every plane of `image` is a dense 2-D matrix of the layout's
// pixel size that holds the region; checked before any access is declared,
// so an image whose planes were handed in unchecked is refused, not overrun.
bool PlanesHoldRegion(qvop_image_t image, const ColorSpaceLayout& layout, int32_t left, int32_t top,
                      int32_t width, int32_t height) {
  for (int32_t i = 0; i < layout.plane_count; ++i) {
    const ColorSpacePlane& plane = layout.planes[i];
    qvop_matrix_t matrix = QVOP_Image_GetMatrix(image, i);
    if (matrix == nullptr || QVOP_Matrix_Ndims(matrix) != 2) return false;
    if (QVOP_Matrix_ElementSize(matrix) != plane.bytes_per_pixel) return false;
    const int64_t rows =
        static_cast<int64_t>(top / plane.height_divisor) + PlaneHeight(plane, height);
    const int64_t cols =
        static_cast<int64_t>(left / plane.width_divisor) + PlaneWidth(plane, width);
    if (QVOP_Matrix_Rows(matrix) < rows || QVOP_Matrix_Cols(matrix) < cols) return false;
    if (QVOP_Matrix_Step(matrix) < cols * plane.bytes_per_pixel) return false;
  }
  return true;
}

// Takes the region's plane pointers and declares the CPU access.
int TakePlanes(qvop_image_t image, const ColorSpaceLayout& layout, int32_t left, int32_t top,
               bool write, Planes& planes) {
  for (int32_t i = 0; i < layout.plane_count; ++i) {
    const ColorSpacePlane& plane = layout.planes[i];
    qvop_matrix_t matrix = QVOP_Image_GetMatrix(image, i);
    planes.step[i] = QVOP_Matrix_Step(matrix);
    planes.ptr[i] = static_cast<uint8_t*>(
        QVOP_Matrix_Ptr(matrix, top / plane.height_divisor, left / plane.width_divisor));
    if (planes.ptr[i] == nullptr) return -1;
    const int access = write ? QVOP_Matrix_Write(matrix) : QVOP_Matrix_Read(matrix);
    if (access != 0) return -1;
  }
  return 0;
}

// Every plane of `layout` at width x height has both sides of at least 2
// pixels: the bilinear resize leaves a smaller plane unwritten.
bool ScalablePlanes(const ColorSpaceLayout& layout, int32_t width, int32_t height) {
  for (int32_t i = 0; i < layout.plane_count; ++i) {
    if (PlaneWidth(layout.planes[i], width) < 2 || PlaneHeight(layout.planes[i], height) < 2)
      return false;
  }
  return true;
}

// The planes of `layout` at width x height one after another, rows without
// padding, in a heap block of their own or in the caller's memory.
struct Temporary {
  std::unique_ptr<uint8_t, decltype(&std::free)> block{nullptr, &std::free};
  Planes planes;
  int64_t offsets[kScaleConvertMaxPlanes] = {};
  int64_t total = 0;
};

// Lays the planes out; -1 for a size the 32-bit row steps cannot address.
int LayTemporary(const ColorSpaceLayout& layout, int32_t width, int32_t height,
                 Temporary& temporary) {
  int64_t total = 0;
  for (int32_t i = 0; i < layout.plane_count; ++i) {
    const ColorSpacePlane& plane = layout.planes[i];
    temporary.offsets[i] = total;
    total += static_cast<int64_t>(plane.bytes_per_pixel) * width * height /
             (plane.width_divisor * plane.height_divisor);
    temporary.planes.step[i] = PlaneRowBytes(plane, width);
  }
  // Row steps are 32-bit; a larger block could not be addressed anyway.
  if (total <= 0 || total > INT32_MAX) return -1;
  temporary.total = total;
  return 0;
}

void PlaceTemporary(const ColorSpaceLayout& layout, uint8_t* base, Temporary& temporary) {
  for (int32_t i = 0; i < layout.plane_count; ++i)
    temporary.planes.ptr[i] = base + temporary.offsets[i];
}

// 32-bit words of resize tables the largest plane of a `layout` resize into
// width x height needs.
uint64_t ResizeWorkWords(const ColorSpaceLayout& layout, int32_t width, int32_t height) {
  uint64_t words = 0;
  for (int32_t i = 0; i < layout.plane_count; ++i) {
    const ColorSpacePlane& plane = layout.planes[i];
    words = std::max(words,
                     ResizeBilinear_WorkWords(PlaneWidth(plane, width), PlaneHeight(plane, height),
                                              plane.bytes_per_pixel));
  }
  return words;
}

// A request's working memory in the unit's scratch: `temporary_bytes` (0
// for none) then the resize tables, 16-byte aligned. False when the scratch
// cannot hold them.
bool ScratchWork(AlgUtilsACCUnit& unit, int64_t temporary_bytes, uint64_t resize_words,
                 uint8_t** temporary, int32_t** resize) {
  constexpr uint64_t kAlign = 16;
  const uint64_t head = (static_cast<uint64_t>(temporary_bytes) + kAlign - 1) & ~(kAlign - 1);
  const uint64_t bytes = kAlign + head + resize_words * sizeof(int32_t);
  const uintptr_t at = reinterpret_cast<uintptr_t>(scratch_work(unit, bytes));
  if (at == 0) return false;
  auto* base = reinterpret_cast<uint8_t*>((at + kAlign - 1) & ~static_cast<uintptr_t>(kAlign - 1));
  *temporary = base;
  *resize = reinterpret_cast<int32_t*>(base + head);
  return true;
}

// Bytes per pixel are the channel count, so a pixel's bytes are
// interpolated channel by channel. Sides below 2 are refused before this
// runs, so only a failed working block makes a plane fail.
// `work`: tables of ResizeWorkWords words, or null for a block per plane.
int ResizePlanes(const ColorSpaceLayout& layout, const Planes& from, int32_t from_width,
                 int32_t from_height, const Planes& to, int32_t to_width, int32_t to_height,
                 int32_t* work) {
  for (int32_t i = 0; i < layout.plane_count; ++i) {
    const ColorSpacePlane& plane = layout.planes[i];
    const int ret =
        work != nullptr
            ? ResizeBilinear_c_in(from.ptr[i], PlaneWidth(plane, from_width),
                                  PlaneHeight(plane, from_height), from.step[i], to.ptr[i],
                                  PlaneWidth(plane, to_width), PlaneHeight(plane, to_height),
                                  to.step[i], plane.bytes_per_pixel, work)
            : ResizeBilinear(from.ptr[i], PlaneWidth(plane, from_width),
                             PlaneHeight(plane, from_height), from.step[i], to.ptr[i],
                             PlaneWidth(plane, to_width), PlaneHeight(plane, to_height), to.step[i],
                             plane.bytes_per_pixel);
    if (ret < 0) return -1;
  }
  return 0;
}

void CopyPlanes(const ColorSpaceLayout& layout, const Planes& from, const Planes& to, int32_t width,
                int32_t height) {
  for (int32_t i = 0; i < layout.plane_count; ++i) {
    const ColorSpacePlane& plane = layout.planes[i];
    const size_t bytes = static_cast<size_t>(PlaneRowBytes(plane, width));
    for (int32_t row = 0; row < PlaneHeight(plane, height); ++row)
      std::memcpy(to.ptr[i] + static_cast<ptrdiff_t>(row) * to.step[i],
                  from.ptr[i] + static_cast<ptrdiff_t>(row) * from.step[i], bytes);
  }
}

// The kernel once per band of `band` image rows; each plane's pointer moves
// by band / its height divisor rows per call.
void RunBands(ScaleConvertRowFunc kernel, const ColorSpaceLayout& src_layout, const Planes& src,
              const ColorSpaceLayout& dst_layout, const Planes& dst, int32_t width, int32_t height,
              int32_t band) {
  for (int32_t y = 0; y < height; y += band) {
    const uint8_t* src_rows[kScaleConvertMaxPlanes] = {};
    uint8_t* dst_rows[kScaleConvertMaxPlanes] = {};
    for (int32_t i = 0; i < src_layout.plane_count; ++i)
      src_rows[i] = src.ptr[i] +
                    static_cast<ptrdiff_t>(y / src_layout.planes[i].height_divisor) * src.step[i];
    for (int32_t i = 0; i < dst_layout.plane_count; ++i)
      dst_rows[i] = dst.ptr[i] +
                    static_cast<ptrdiff_t>(y / dst_layout.planes[i].height_divisor) * dst.step[i];
    kernel(src_rows, src.step, dst_rows, dst.step, width);
  }
}

// Both sides in the same YUV layout: luma rows by the luma function of the
// mode, every other plane (interleaved chroma too) by the chroma function.
int ConvertYuvRange(const ColorSpaceLayout& layout, const Planes& src, const Planes& dst,
                    int32_t width, int32_t height, int32_t csc_mode) {
  if (csc_mode < 0 || csc_mode >= kCscModeCount) {
    Warn(__LINE__, "ConvertYuvRange", "ConvertYuvRange failed!\n");
    return -1;
  }
  for (int32_t p = 0; p < layout.plane_count; ++p) {
    const ColorSpacePlane& plane = layout.planes[p];
    const YuvRangeRowFunc row_function = YuvRangeTable[(p == 0 ? 0 : 3) + csc_mode];
    const int32_t count = PlaneRowBytes(plane, width);
    for (int32_t row = 0; row < PlaneHeight(plane, height); ++row)
      row_function(dst.ptr[p] + static_cast<ptrdiff_t>(row) * dst.step[p],
                   src.ptr[p] + static_cast<ptrdiff_t>(row) * src.step[p], count);
  }
  return 0;
}

// How a conversion runs: by a kernel, by the range rows, or not at all.
struct Conversion {
  ScaleConvertRowFunc kernel = nullptr;
  bool by_range = false;
};

int ChooseConversion(const ScaleConvertParam& param, Conversion& conversion) {
  const int32_t src_code = param.src_layout->color_space;
  const int32_t dst_code = param.dst_layout->color_space;
  conversion.kernel = FindScaleConvertKernel(src_code, dst_code, param.csc_mode);
  if (conversion.kernel != nullptr) return 0;
  if (src_code != dst_code || !RangeConvertible(src_code)) return -1;
  if (param.csc_mode < 0 || param.csc_mode >= kCscModeCount) {
    Warn(__LINE__, "ConvertYuvRange", "ConvertYuvRange failed!\n");
    return -1;
  }
  conversion.by_range = true;
  return 0;
}

int Convert(const Conversion& conversion, const ScaleConvertParam& param,
            const ColorSpaceLayout& dst_layout, const Planes& src, const Planes& dst, int32_t width,
            int32_t height, int32_t band) {
  if (conversion.by_range)
    return ConvertYuvRange(dst_layout, src, dst, width, height, param.csc_mode);
  RunBands(conversion.kernel, *param.src_layout, src, dst_layout, dst, width, height, band);
  return 0;
}

bool PackedSixteenBit(int32_t color_space) {
  return color_space == QVOP_IVS_COLORSPACE_RGB555 || color_space == 108;
}

}  // namespace scale_convert_driver

int CheckScaleMode(const char* scale_mode) {
  return scale_convert_driver::CheckName(scale_mode, scale_convert_driver::kScaleModeNames,
                                         "CheckScaleMode", "resize not support %s,only support:");
}

int CheckCscMode(const char* csc_mode) {
  return scale_convert_driver::CheckName(csc_mode, scale_convert_driver::kCscModeNames,
                                         "CheckCscMode", "cvt not support %s,only support:");
}

int ParseScaleConvertParam(qvop_image_t src, qvop_image_t dst, const char* scale_mode,
                           const char* csc_mode, ScaleConvertParam* param) {
  namespace driver = scale_convert_driver;
  ScaleConvertParam p{};
  p.src_layout = FindColorSpaceLayout(QVOP_Image_ColorSpace(src));
  p.dst_layout = FindColorSpaceLayout(QVOP_Image_ColorSpace(dst));
  if (p.src_layout == nullptr || p.dst_layout == nullptr) return -1;
  if (QVOP_Image_MatrixNumber(src) != p.src_layout->plane_count ||
      QVOP_Image_MatrixNumber(dst) != p.dst_layout->plane_count)
    return -1;
  if (driver::ParseSide(src, *p.src_layout, p.src_left, p.src_top, p.src_width, p.src_height,
                        p.src_align_w, p.src_align_h) != 0 ||
      driver::ParseSide(dst, *p.dst_layout, p.dst_left, p.dst_top, p.dst_width, p.dst_height,
                        p.dst_align_w, p.dst_align_h) != 0)
    return -1;

  p.resize_mode = driver::ModeCode(scale_mode, driver::kScaleModeNames, driver::kScaleModeCodes,
                                   CheckScaleMode);
  if (p.resize_mode == kScaleBicubic &&
      (p.src_width < 4 || p.src_height < 4 || p.dst_width < 4 || p.dst_height < 4))
    return -6;
  if (p.resize_mode == kScaleArea && (p.dst_width > p.src_width || p.dst_height > p.src_height))
    return -1;

  p.need_scale = p.src_width != p.dst_width || p.src_height != p.dst_height;
  if (csc_mode == nullptr || std::strcmp(csc_mode, "default") == 0) {
    p.csc_mode = kCscDefault;
    p.need_convert = p.src_layout->color_space != p.dst_layout->color_space;
  } else {
    static const int32_t kCscCodes[] = {kCscDefault, kCscFromJpeg, kCscToJpeg};
    p.csc_mode = driver::ModeCode(csc_mode, driver::kCscModeNames, kCscCodes, CheckCscMode);
    p.need_convert = 1;
  }
  if (p.need_scale && p.resize_mode == -1) return -1;
  if (p.csc_mode == -1) return -1;

  if (p.src_layout->color_space == QVOP_IVS_COLORSPACE_YUYV && p.src_width % 2 != 0) return -1;
  if (p.dst_layout->color_space == QVOP_IVS_COLORSPACE_YUYV && p.dst_width % 2 != 0) return -1;
  *param = p;
  return 0;
}

namespace scale_convert_driver {

// RunScaleConvert with its working memory in `unit`'s scratch, or, without
// a unit, on the heap.
int Run(qvop_image_t src, qvop_image_t dst, const ScaleConvertParam& param, AlgUtilsACCUnit* unit) {
  namespace driver = scale_convert_driver;
  if (param.src_layout == nullptr || param.dst_layout == nullptr) return -1;
  const ColorSpaceLayout& src_layout = *param.src_layout;
  const ColorSpaceLayout& dst_layout = *param.dst_layout;
  const int32_t src_code = src_layout.color_space, dst_code = dst_layout.color_space;
  const int32_t w = param.src_width, h = param.src_height;
  const int32_t W = param.dst_width, H = param.dst_height;
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return -1;

  if (param.need_scale) {
    if (param.resize_mode != kScaleBilinear || src_code == QVOP_IVS_COLORSPACE_YUYV) return -1;
    // Interpolating the two bytes of a 16-bit pixel apart mixes its fields.
    if (!param.need_convert && driver::PackedSixteenBit(src_code)) return -1;
  }
  driver::Conversion conversion;
  if (param.need_convert) {
    if (driver::ChooseConversion(param, conversion) != 0) return -1;
  } else if (src_code != dst_code) {
    return -1;  // nothing would turn one layout into the other
  }

  const int32_t align_w =
      std::max(HorizontalAlignment(src_layout), HorizontalAlignment(dst_layout));
  const int32_t band = std::max(VerticalAlignment(src_layout), VerticalAlignment(dst_layout));
  if (W % align_w != 0 || H % band != 0) {
    driver::Warn(__LINE__, "ScaleConvert", "check alignment!\n");
    return -1;
  }
  // Converting before scaling keeps packed 16-bit pixels whole.
  const bool convert_first =
      param.need_scale && param.need_convert && src_code >= 105 && src_code <= 110;
  if (convert_first && (w % align_w != 0 || h % band != 0)) return -1;
  if (param.need_scale &&
      !(driver::ScalablePlanes(src_layout, w, h) && driver::ScalablePlanes(dst_layout, W, H) &&
        driver::ScalablePlanes(convert_first ? dst_layout : src_layout, convert_first ? w : W,
                               convert_first ? h : H)))
    return -1;

  if (!driver::PlanesHoldRegion(src, src_layout, param.src_left, param.src_top, w, h) ||
      !driver::PlanesHoldRegion(dst, dst_layout, param.dst_left, param.dst_top, W, H))
    return -1;
  driver::Planes src_planes, dst_planes;
  if (driver::TakePlanes(src, src_layout, param.src_left, param.src_top, false, src_planes) != 0 ||
      driver::TakePlanes(dst, dst_layout, param.dst_left, param.dst_top, true, dst_planes) != 0)
    return -1;

  if (!param.need_scale && !param.need_convert) {
    driver::CopyPlanes(dst_layout, src_planes, dst_planes, W, H);
    return 0;
  }
  if (!param.need_scale)
    return driver::Convert(conversion, param, dst_layout, src_planes, dst_planes, W, H, band);

  // The resize's layout and the temporary's, when a conversion comes too.
  const ColorSpaceLayout& resized = convert_first ? dst_layout : src_layout;
  driver::Temporary temporary;
  if (param.need_convert &&
      (convert_first ? driver::LayTemporary(dst_layout, w, h, temporary)
                     : driver::LayTemporary(src_layout, W, H, temporary)) != 0)
    return -1;
  int32_t* work = nullptr;
  if (unit != nullptr) {
    uint8_t* base = nullptr;
    if (!driver::ScratchWork(*unit, temporary.total, driver::ResizeWorkWords(resized, W, H), &base,
                             &work))
      return -1;
    if (param.need_convert) driver::PlaceTemporary(resized, base, temporary);
  } else if (param.need_convert) {
    temporary.block.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(temporary.total))));
    if (!temporary.block) return -1;
    driver::PlaceTemporary(resized, temporary.block.get(), temporary);
  }
  if (!param.need_convert)
    return driver::ResizePlanes(src_layout, src_planes, w, h, dst_planes, W, H, work);
  if (convert_first) {
    if (driver::Convert(conversion, param, dst_layout, src_planes, temporary.planes, w, h, band) !=
        0)
      return -1;
    return driver::ResizePlanes(dst_layout, temporary.planes, w, h, dst_planes, W, H, work);
  }
  if (driver::ResizePlanes(src_layout, src_planes, w, h, temporary.planes, W, H, work) != 0)
    return -1;
  return driver::Convert(conversion, param, dst_layout, temporary.planes, dst_planes, W, H, band);
}

}  // namespace scale_convert_driver

int RunScaleConvert(qvop_image_t src, qvop_image_t dst, const ScaleConvertParam& param) {
  return scale_convert_driver::Run(src, dst, param, nullptr);
}

int RunScaleConvert(qvop_image_t src, qvop_image_t dst, const ScaleConvertParam& param,
                    AlgUtilsACCUnit& unit) {
  return scale_convert_driver::Run(src, dst, param, &unit);
}

int ScaleConvert(qvop_image_t src, qvop_image_t dst, const char* scale_mode, const char* csc_mode) {
  ScaleConvertParam param{};
  if (ParseScaleConvertParam(src, dst, scale_mode, csc_mode, &param) != 0) return -1;
  return RunScaleConvert(src, dst, param);
}

int ScaleConvert(qvop_image_t src, qvop_image_t dst, const char* scale_mode, const char* csc_mode,
                 AlgUtilsACCUnit& unit) {
  ScaleConvertParam param{};
  if (ParseScaleConvertParam(src, dst, scale_mode, csc_mode, &param) != 0) return -1;
  return RunScaleConvert(src, dst, param, unit);
}

}  // namespace algutils
