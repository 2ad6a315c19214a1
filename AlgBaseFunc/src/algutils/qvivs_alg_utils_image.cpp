// Image copy, flip, resize and colour conversion of the algorithm-utility
// interface: argument checks, then the handle's dispatch. MatrixResize
// splits its work between the MatrixResize and InterPolate entries.
#include "alg_module_log.h"
#include "algutils/IAlgUtils.h"
#include "algutils/ScaleConvert.h"
#include "algutils/algutils_checks.h"
#include "qvivs_alg_utils_ops_image.h"

namespace {

using algutils::CheckSite;
using algutils::HandleOf;
using algutils::Images;
using algutils::InPlace;
using algutils::ItemsOverlap;
using algutils::MainSite;
using algutils::Matrices;

// Colour-conversion modes of ConvertCS (the kernels' default and three
// standards).
constexpr int32_t QVIVS_CSC_MODE_NUM = 4;
// One plane of 16-bit samples.
constexpr int kColorSpace16Bit = 105;
// Largest output side, in pixels, that a scale factor may produce. The fraction is cut off before
// the limit is applied, so a product of 8192.9 becomes 8192 and passes, while 8193.0 is the first
// one refused.
constexpr int kMaxInterpolateSide = 8192;

// Width and height kept together, so that a region and a whole image can be chosen between in one
// conditional expression and then compared in the same way.
struct Size2 {
  int width;
  int height;
};

// The region's size (inclusive corners); the whole image when the region
// cannot be read.
Size2 RoiSize(void* image) {
  // Zeroed so that the corners hold defined values before QVOP_Image_GetROI fills them in.
  qvivs_rect_t rect{};
  // CheckImageFlip asks for a valid region before it calls this, so the fallback matters to
  // CheckConvertCS, which makes no such test: there an image whose region cannot be read is
  // measured whole.
  if (QVOP_Image_GetROI(image, &rect) != 0)
    return {QVOP_Image_Width(image), QVOP_Image_Height(image)};
  // Both corners belong to the region, hence the added 1: corners (10, 20) and (109, 69) give 100
  // by 50, and a region whose corners coincide counts as one pixel, not as empty.
  return {rect.lr.x - rect.ul.x + 1, rect.lr.y - rect.ul.y + 1};
}

Size2 ImageSize(void* image) { return {QVOP_Image_Width(image), QVOP_Image_Height(image)}; }

// Pictures are resized, copied, mirrored and converted row by row while
// their sources are still read: no destination may share memory with the
// source of its pair.
int32_t CheckImagesApart(const CheckSite& site, void* const* src, uint32_t num, void* const* dst) {
  // Entry i of one list is compared with entry i of the other. kNothing allows no sharing at all,
  // so passing one image as both source and destination is refused too. The callers run this after
  // their per-item loop, when each image has already passed QVOP_Image_Is_Valid.
  ALGUTILS_CHECK_TEXT(site, !ItemsOverlap(Images(src, num), Images(dst, num), InPlace::kNothing),
                      "Image_Overlap(src[i], dst[i]) == false");
  return 0;
}

// The same for matrix lists.
int32_t CheckMatricesApart(const CheckSite& site, void* const* src, uint32_t num,
                           void* const* dst) {
  // The lists are plain void pointers, so the wrapper decides how the entries are read. Images()
  // would compile here just as well; a matrix list has to go through Matrices().
  ALGUTILS_CHECK_TEXT(site,
                      !ItemsOverlap(Matrices(src, num), Matrices(dst, num), InPlace::kNothing),
                      "Matrix_Overlap(src[i], dst[i]) == false");
  return 0;
}

// Checks the arguments that need no list access first, then each pair, and last the overlap of the
// pairs. The first broken rule ends the function with the macro's error code; 0 means that all of
// them held. The null and range tests must stay ahead of the loop, which dereferences both lists
// and ctrl.
int32_t CheckImageFlip(void* handle, void* const* src, uint32_t num, void* const* dst,
                       const qvivs_alg_utils_image_flip_param_tag* ctrl) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_ImageFlip");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, ctrl != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  // Exactly 0 or 1 is required because the loop below tests for == 1. Without this rule a value of
  // 2 would quietly be handled as "whole image".
  ALGUTILS_CHECK(site, ctrl->src_roi == 0 || ctrl->src_roi == 1);
  ALGUTILS_CHECK(site, ctrl->dst_roi == 0 || ctrl->dst_roi == 1);
  ALGUTILS_CHECK(site, ctrl->vertical_flip == 0 || ctrl->vertical_flip == 1);
  ALGUTILS_CHECK(site, ctrl->horizontal_flip == 0 || ctrl->horizontal_flip == 1);
  ALGUTILS_CHECK_RESERVED(site, ctrl->reserved, "ctrl->reserved[i] == 0");
  // The validity tests open the loop body because the type, region, size and colour-space reads
  // after them use the same two objects.
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Image_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Image_Is_Valid(dst[i]));
    ALGUTILS_CHECK(site, QVOP_Image_Type(src[i]) == QVOP_MATRIX_8U);
    ALGUTILS_CHECK(site, QVOP_Image_Type(dst[i]) == QVOP_MATRIX_8U);
    if (ctrl->src_roi == 1) ALGUTILS_CHECK(site, QVOP_Image_HasValidROI(src[i]) == 1);
    // The flag picks what is measured on each side independently, so a region may be paired with a
    // whole image as long as the two sizes agree.
    const Size2 src_size = ctrl->src_roi == 1 ? RoiSize(src[i]) : ImageSize(src[i]);
    if (ctrl->dst_roi == 1) ALGUTILS_CHECK(site, QVOP_Image_HasValidROI(dst[i]) == 1);
    const Size2 dst_size = ctrl->dst_roi == 1 ? RoiSize(dst[i]) : ImageSize(dst[i]);
    const int src_width = src_size.width;
    const int src_height = src_size.height;
    const int dst_width = dst_size.width;
    const int dst_height = dst_size.height;
    // Mirroring keeps width and height, so the areas must match exactly. A 100 by 50 region of a
    // large source can go into a whole 100 by 50 destination, but not into a 50 by 100 one.
    ALGUTILS_CHECK(site, src_width == dst_width);
    ALGUTILS_CHECK(site, src_height == dst_height);
    const int src_cs = QVOP_Image_ColorSpace(src[i]);
    const int dst_cs = QVOP_Image_ColorSpace(dst[i]);
    ALGUTILS_CHECK(site, src_cs == dst_cs);
    // Testing the source alone is enough: the check just above has made the destination's colour
    // space equal to it.
    ALGUTILS_CHECK(
        site, src_cs == QVOP_IVS_COLORSPACE_YUV420SP || src_cs == QVOP_IVS_COLORSPACE_YUV420SP_VU ||
                  src_cs == QVOP_IVS_COLORSPACE_RGB || src_cs == QVOP_IVS_COLORSPACE_BGR ||
                  src_cs == QVOP_IVS_COLORSPACE_RGBP || src_cs == QVOP_IVS_COLORSPACE_BGRP ||
                  src_cs == QVOP_IVS_COLORSPACE_YUV420 || src_cs == QVOP_IVS_COLORSPACE_Y);
  }
  return CheckImagesApart(site, src, num, dst);
}

// A copy takes no region flags. It works on the region of both images, so the region of each must
// be readable, must have equal size on both sides and must be no larger than its own image.
int32_t CheckImageCopy(void* handle, void* const* src, uint32_t num, void* const* dst) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_ImageCopy");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Image_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Image_Is_Valid(dst[i]));
    ALGUTILS_CHECK(site, QVOP_Image_Type(src[i]) == QVOP_MATRIX_8U);
    ALGUTILS_CHECK(site, QVOP_Image_Type(dst[i]) == QVOP_MATRIX_8U);
    // The operation neither converts samples nor reorders planes, so type and colour space have to
    // agree before any size is looked at.
    ALGUTILS_CHECK(site, QVOP_Image_ColorSpace(src[i]) == QVOP_Image_ColorSpace(dst[i]));
    qvivs_rect_t src_rect{};
    qvivs_rect_t dst_rect{};
    // Unlike RoiSize there is no fallback to the whole image here: a failing read refuses the
    // pair.
    ALGUTILS_CHECK(site, QVOP_Image_GetROI(src[i], &src_rect) == 0);
    ALGUTILS_CHECK(site, QVOP_Image_GetROI(dst[i], &dst_rect) == 0);
    // Unsigned: an inverted region is as large as no image.
    const uint32_t src_rect_w = static_cast<uint32_t>(src_rect.lr.x - src_rect.ul.x + 1);
    // The subtraction is done in signed integers and only the result is converted. Corners 10 and
    // 5 give 5 - 10 + 1 = -4, which becomes 4294967292 and fails the comparison with the image
    // side below.
    const uint32_t src_rect_h = static_cast<uint32_t>(src_rect.lr.y - src_rect.ul.y + 1);
    const uint32_t dst_rect_w = static_cast<uint32_t>(dst_rect.lr.x - dst_rect.ul.x + 1);
    const uint32_t dst_rect_h = static_cast<uint32_t>(dst_rect.lr.y - dst_rect.ul.y + 1);
    const uint32_t src_w = static_cast<uint32_t>(QVOP_Image_Width(src[i]));
    const uint32_t src_h = static_cast<uint32_t>(QVOP_Image_Height(src[i]));
    const uint32_t dst_w = static_cast<uint32_t>(QVOP_Image_Width(dst[i]));
    const uint32_t dst_h = static_cast<uint32_t>(QVOP_Image_Height(dst[i]));
    ALGUTILS_CHECK(site, src_rect_w == dst_rect_w);
    ALGUTILS_CHECK(site, src_rect_h == dst_rect_h);
    // Two different bad regions are caught by the two halves. The upper bound refuses the huge
    // values that inverted corners produce, and the > 0 part refuses corners such as 10 and 9,
    // whose size is exactly 0.
    ALGUTILS_CHECK(site, (src_h >= src_rect_h) && (src_rect_h > 0));
    ALGUTILS_CHECK(site, (src_w >= src_rect_w) && (src_rect_w > 0));
    ALGUTILS_CHECK(site, (dst_h >= dst_rect_h) && (dst_rect_h > 0));
    ALGUTILS_CHECK(site, (dst_w >= dst_rect_w) && (dst_rect_w > 0));
  }
  return CheckImagesApart(site, src, num, dst);
}

// Equal colour spaces, or a YUV 4:2:0 source resized into its luma.
bool ResizablePair(int src_cs, int dst_cs) {
  // Equal codes are accepted whatever they are; this function holds no list of supported colour
  // spaces.
  if (src_cs == dst_cs) return true;
  const bool yuv420 = src_cs == QVOP_IVS_COLORSPACE_YUV420 ||
                      src_cs == QVOP_IVS_COLORSPACE_YUV420SP ||
                      src_cs == QVOP_IVS_COLORSPACE_YUV420SP_VU;
  // The exception works in one direction only. A 4:2:0 source has a luma plane that can be resized
  // alone, but Y into YUV420 is refused, and so is YUV420 into YUV420SP, because the codes differ
  // and the destination is not Y.
  return yuv420 && dst_cs == QVOP_IVS_COLORSPACE_Y;
}

// Sizes are not compared, since changing them is the purpose of the call. What must agree is the
// sample type, 8U on both sides, and the colour spaces as ResizablePair defines it. The two region
// flags are only held to 0 or 1 and then travel on to the dispatch.
int32_t CheckBilinearResize(void* handle, void* const* src, uint32_t num, void* const* dst,
                            int32_t src_roi, int32_t dst_roi) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_BilinearResize");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  ALGUTILS_CHECK(site, src_roi == 0 || src_roi == 1);
  ALGUTILS_CHECK(site, dst_roi == 0 || dst_roi == 1);
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Image_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Image_Is_Valid(dst[i]));
    ALGUTILS_CHECK(site, QVOP_Image_Type(src[i]) == QVOP_MATRIX_8U);
    ALGUTILS_CHECK(site, QVOP_Image_Type(dst[i]) == QVOP_MATRIX_8U);
    const int src_cs = QVOP_Image_ColorSpace(src[i]);
    const int dst_cs = QVOP_Image_ColorSpace(dst[i]);
    // Written out by hand instead of with ALGUTILS_CHECK so that the log line can carry both
    // colour-space codes. It returns -1 itself, which the entry hands to its caller.
    if (!ResizablePair(src_cs, dst_cs)) {
      ALGUTILS_LOG_ERROR(site, "src_cs must be equal dst_cs, curret src_cs is %d, dst_cs is %d\n",
                         src_cs, dst_cs);
      return -1;
    }
  }
  return CheckImagesApart(site, src, num, dst);
}

// Here the destination list comes before the source list, the reverse of the other checks. Both
// parameters have the same type, so swapped arguments would compile; CheckImagesApart at the end
// takes them in the usual order again.
int32_t CheckResizeWithCS(void* handle, void* const* dst, void* const* src, uint32_t num,
                          const char* scale_mode, const char* csc_mode) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_ResizeWithCS");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  // Both mode names are verified before any image is touched. The entry passes them in as received
  // and replaces a null name by "default" only after these checks.
  ALGUTILS_CHECK(site, algutils::CheckScaleMode(scale_mode) == 0);
  ALGUTILS_CHECK(site, algutils::CheckCscMode(csc_mode) == 0);
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Image_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Image_Is_Valid(dst[i]));
    // The sample type follows the source's colour space: the 16-bit space needs 16U and any other
    // needs 8U. The unbraced branches depend on ALGUTILS_CHECK expanding to a single statement.
    // The destination is 8U in both cases.
    if (QVOP_Image_ColorSpace(src[i]) == kColorSpace16Bit)
      ALGUTILS_CHECK(site, QVOP_Image_Type(src[i]) == QVOP_MATRIX_16U);
    else
      ALGUTILS_CHECK(site, QVOP_Image_Type(src[i]) == QVOP_MATRIX_8U);
    ALGUTILS_CHECK(site, QVOP_Image_Type(dst[i]) == QVOP_MATRIX_8U);
  }
  return CheckImagesApart(site, src, num, dst);
}

// Every dimension but the last: steps not increasing, sizes wholly active.
int32_t CheckResizeLayout(const CheckSite& site, void* src_matrix, void* dst_matrix, int ndim) {
  // Steps are distances in memory, sizes are element counts. A dense 32F matrix of sizes 2, 3,
  // 480, 640 has steps 3686400, 1228800, 2560 and 4, which do not increase from one dimension to
  // the next and therefore pass.
  const int* src_steps = QVOP_Matrix_Steps(src_matrix);
  const int* dst_steps = QVOP_Matrix_Steps(dst_matrix);
  const int* src_sizes = QVOP_Matrix_Sizes(src_matrix);
  const int* dst_sizes = QVOP_Matrix_Sizes(dst_matrix);
  // Five entries leave room to spare: CheckMatrixResize admits at most four dimensions before it
  // calls this, so j reaches 2 and j + 1 reaches 3.
  int src_length[5] = {};
  int dst_length[5] = {};
  int start = 0;
  // Stopping one short keeps steps[j + 1] inside the dimensions and leaves the last one unchecked,
  // so an active range that covers only part of the last dimension is accepted.
  for (int j = 0; j < ndim - 1; ++j) {
    // The start is written to one shared variable and never looked at. Only the length is compared
    // with the full size.
    QVOP_Matrix_GetActiveRange(src_matrix, j, &start, &src_length[j]);
    QVOP_Matrix_GetActiveRange(dst_matrix, j, &start, &dst_length[j]);
    ALGUTILS_CHECK(site, src_steps[j] >= src_steps[j + 1]);
    ALGUTILS_CHECK(site, dst_steps[j] >= dst_steps[j + 1]);
    ALGUTILS_CHECK(site, src_length[j] == src_sizes[j]);
    ALGUTILS_CHECK(site, dst_length[j] == dst_sizes[j]);
  }
  return 0;
}

// Each pair is one of two kinds: 8-bit with one to three channels and two to four dimensions, or
// one-channel 32F with exactly four. The type and dimension tests have to precede
// CheckResizeLayout, which walks the steps and sizes up to the dimension count it is given.
int32_t CheckMatrixResize(void* handle, void* const* src, uint32_t num, void* const* dst,
                          int32_t method) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_MatrixResize");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  ALGUTILS_CHECK(site, method == 0 || method == 1);
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst[i]));
    const int src_type = QVOP_Matrix_Type(src[i]);
    const int dst_type = QVOP_Matrix_Type(dst[i]);
    const int base_src_type = QVOP_MATRIX_TYPE_BASE(src_type);
    const int src_ndim = QVOP_Matrix_Ndims(src[i]);
    const int dst_ndim = QVOP_Matrix_Ndims(dst[i]);
    ALGUTILS_CHECK(site, src_type == dst_type);
    // The 8-bit side is tested on the base type and the float side on the full type. An 8UC3
    // matrix passes through its base, whereas a 32F matrix with more than one channel equals
    // neither value and is refused.
    ALGUTILS_CHECK(site, (QVOP_MATRIX_8U == base_src_type) || (QVOP_MATRIX_32F == src_type));
    ALGUTILS_CHECK(site, dst_ndim == src_ndim);
    if (base_src_type == QVOP_MATRIX_8U) {
      ALGUTILS_CHECK(site, (src_ndim == 2) || (src_ndim == 3) || (src_ndim == 4));
      // The base test above lets through any channel count; this narrows it to one, two or three.
      ALGUTILS_CHECK(site, src_type == QVOP_MATRIX_8UC1 || src_type == QVOP_MATRIX_8UC2 ||
                               src_type == QVOP_MATRIX_8UC3);
    } else {
      // InterpolateOne takes the output height from dimension 2 and the width from dimension 3, so
      // a float matrix needs all four.
      ALGUTILS_CHECK(site, src_ndim == 4);
    }
    const int32_t ret = CheckResizeLayout(site, src[i], dst[i], src_ndim);
    if (ret != 0) return ret;
  }
  return CheckMatricesApart(site, src, num, dst);
}

// A 32F tensor through InterPolate: bilinear, scale 0, the destination's
// height and width, align_corners = method.
int32_t InterpolateOne(IAlgUtils& platform, void* src, void* dst, int32_t method) {
  // Value-initialised, which leaves scale at 0. By the rule CheckInterPolate also applies, a scale
  // of 0 means that out_h and out_w decide the output: a destination of 1, 3, 224, 224 asks for
  // 224 by 224.
  qvivs_alg_utils_interpolate_param_tag param{};
  param.align_corners = method;
  param.out_h = QVOP_Matrix_Size(dst, 2);
  param.out_w = QVOP_Matrix_Size(dst, 3);
  // InterPolate takes lists, so the single pair is wrapped in two arrays of length one that live
  // for the duration of the call.
  void* src_list[1] = {src};
  void* dst_list[1] = {dst};
  return platform.InterPolate(src_list, 1, dst_list, &param);
}

// The one-pair form of the platform's MatrixResize, used when the 8-bit matrices of a list do not
// share one type or are mixed with float ones.
int32_t ResizeOne(IAlgUtils& platform, void* src, void* dst, int32_t method) {
  void* src_list[1] = {src};
  void* dst_list[1] = {dst};
  return platform.MatrixResize(src_list, 1, dst_list, method);
}

// The per-matrix calls of MatrixResize: a negative result stops the work;
// a non-negative one is a success, also when it names the answering unit.
int32_t ResizeEach(IAlgUtils& platform, void* const* src, uint32_t num, void* const* dst,
                   int32_t method) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_MatrixResize");
  for (uint32_t i = 0; i < num; ++i) {
    // Decided anew for each matrix, so a list may mix 8-bit and float entries. CheckMatrixResize
    // has made source and destination types equal, which is why looking at the source is enough.
    const bool floats = QVOP_Matrix_Type(src[i]) == QVOP_MATRIX_32F;
    const int32_t s32Ret = floats ? InterpolateOne(platform, src[i], dst[i], method)
                                  : ResizeOne(platform, src[i], dst[i], method);
    // A result of 2 goes on to the next matrix, -1 leaves the loop. Destinations handled before
    // the failing one have already been processed and are not restored.
    ALGUTILS_CHECK_TEXT(site, s32Ret >= 0, "0 == s32Ret");
  }
  return 0;
}

// The output size comes from one of two places: out_h and out_w when scale is 0, or the source
// size times scale when it is positive. The first is checked once, ahead of the loop; the second
// depends on the source and is checked for each item.
int32_t CheckInterPolate(void* handle, void* const* src, uint32_t num, void* const* dst,
                         const qvivs_alg_utils_interpolate_param_tag* interpolate_param) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_InterPolate");
  constexpr int ndim = 4;
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, interpolate_param != NULL);
  ALGUTILS_CHECK(site,
                 interpolate_param->align_corners == 0 || interpolate_param->align_corners == 1);
  ALGUTILS_CHECK(site, interpolate_param->interp_method == QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR ||
                           interpolate_param->interp_method == QVIVS_ALG_UTILS_INTERP_MODE_NEAREST);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  // Scale is a floating-point value, and NaN fails this comparison as well, so the branches below
  // see either 0 or a positive number.
  ALGUTILS_CHECK(site, interpolate_param->scale >= 0);
  // align_mode is examined for bilinear only; with the nearest mode any value is accepted.
  if (interpolate_param->interp_method == QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR)
    ALGUTILS_CHECK(site, interpolate_param->align_mode == 0 || interpolate_param->align_mode == 1);
  if (interpolate_param->scale == 0) {
    ALGUTILS_CHECK(site, interpolate_param->out_h > 0 && interpolate_param->out_h <= 8192);
    ALGUTILS_CHECK(site, interpolate_param->out_w > 0 && interpolate_param->out_w <= 8192);
  }
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(dst[i]) == ndim);
    ALGUTILS_CHECK(site, QVOP_MATRIX_32F == QVOP_Matrix_Type(src[i]));
    if (interpolate_param->scale > 0) {
      // In double and bounded before the conversion: a large scale must be
      // refused, not overflow the integer.
      const double scaled_h = QVOP_Matrix_Size(src[i], 2) * double{interpolate_param->scale};
      const double scaled_w = QVOP_Matrix_Size(src[i], 3) * double{interpolate_param->scale};
      // A height of 100 with scale 1.5 gives 150. An infinite or oversized product fails the range
      // test and becomes -1, which the check below refuses. A product of 0.5 passes this line but
      // truncates to 0, and is refused there too.
      const int out_h = scaled_h > 0 && scaled_h < kMaxInterpolateSide + 1 ? int(scaled_h) : -1;
      const int out_w = scaled_w > 0 && scaled_w < kMaxInterpolateSide + 1 ? int(scaled_w) : -1;
      ALGUTILS_CHECK(site, out_h > 0 && out_h <= 8192);
      ALGUTILS_CHECK(site, out_w > 0 && out_w <= 8192);
    }
    // Only dimensions 2 and 3 are interpolated, so the first two must be the same in source and
    // destination.
    for (int j = 0; j < 2; ++j)
      ALGUTILS_CHECK(site, QVOP_Matrix_Size(src[i], j) == QVOP_Matrix_Size(dst[i], j));
    // The kernels write 32-bit floats.
    ALGUTILS_CHECK(site, QVOP_MATRIX_32F == QVOP_Matrix_Type(dst[i]));
  }
  return CheckMatricesApart(site, src, num, dst);
}

// Source and destination are both two-dimensional 8UC3 matrices with the same rows and columns:
// the conversion changes pixel values, not the layout. For an accepted pair, the overlap test then
// rules out working in place.
int32_t CheckMatrixCvtColor(void* handle, void* const* src, uint32_t num, void* const* dst,
                            const qvivs_alg_utils_cvt_color_param_tag* ctrl) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_MatrixCvtColor");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, ctrl != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(src[i]) == 2);
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(dst[i]) == 2);
    ALGUTILS_CHECK(site, QVOP_Matrix_Rows(src[i]) == QVOP_Matrix_Rows(dst[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Cols(src[i]) == QVOP_Matrix_Cols(dst[i]));
    const int src_type = QVOP_Matrix_Type(src[i]);
    const int dst_type = QVOP_Matrix_Type(dst[i]);
    ALGUTILS_CHECK(site, src_type == dst_type);
    ALGUTILS_CHECK(site, src_type == QVOP_MATRIX_8UC3);
  }
  return CheckMatricesApart(site, src, num, dst);
}

// Sizes must match pair by pair, while colour spaces must be uniform along each list. The spaces
// themselves are not compared with a list of known ones here.
int32_t CheckConvertCS(void* handle, void* const* src, uint32_t num, void* const* dst,
                       int32_t src_roi, int32_t dst_roi, int32_t csc_mode) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_ConvertCS");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  ALGUTILS_CHECK(site, src_roi == 0 || src_roi == 1);
  ALGUTILS_CHECK(site, dst_roi == 0 || dst_roi == 1);
  // Accepts the modes 0 to 3; adding a mode means raising the constant.
  ALGUTILS_CHECK(site, csc_mode >= 0 && csc_mode < QVIVS_CSC_MODE_NUM);
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Image_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Image_Is_Valid(dst[i]));
    ALGUTILS_CHECK(site, QVOP_Image_Type(src[i]) == QVOP_MATRIX_8U);
    ALGUTILS_CHECK(site, QVOP_Image_Type(dst[i]) == QVOP_MATRIX_8U);
    const Size2 src_size = src_roi == 1 ? RoiSize(src[i]) : ImageSize(src[i]);
    const Size2 dst_size = dst_roi == 1 ? RoiSize(dst[i]) : ImageSize(dst[i]);
    const int src_width = src_size.width;
    const int src_height = src_size.height;
    const int dst_width = dst_size.width;
    const int dst_height = dst_size.height;
    ALGUTILS_CHECK(site, src_width == dst_width);
    ALGUTILS_CHECK(site, src_height == dst_height);
  }
  // All entries are compared with entry 0, so one call converts from a single colour space to a
  // single other one. With one pair there is nothing to compare.
  if (num > 1) {
    const int src_cs = QVOP_Image_ColorSpace(src[0]);
    const int dst_cs = QVOP_Image_ColorSpace(dst[0]);
    for (uint32_t i = 1; i < num; ++i) {
      ALGUTILS_CHECK(site, src_cs == QVOP_Image_ColorSpace(src[i]));
      ALGUTILS_CHECK(site, dst_cs == QVOP_Image_ColorSpace(dst[i]));
    }
  }
  return CheckImagesApart(site, src, num, dst);
}

// The rules of PlateGrayEdge by source colour space; without a source the
// destination's sizes and base type stand in for the source's.
int32_t CheckPlateGrayEdgeLayout(const CheckSite& site, const void* src, int src_type,
                                 const int* src_sizes, const int* dst_sizes,
                                 const qvivs_alg_utils_plate_gray_edge_param_tag* ctrl) {
  // The caller has already limited src_cs to a fixed list, and the default case relies on that. A
  // code added to the list without a case of its own would be held to the ARGB rules.
  switch (ctrl->src_cs) {
    case QVOP_IVS_COLORSPACE_YUV420:
    case QVOP_IVS_COLORSPACE_Y:
    case QVOP_IVS_COLORSPACE_YUV420SP:
    case QVOP_IVS_COLORSPACE_YUV420SP_VU:
      ALGUTILS_CHECK(site, src_type == QVOP_MATRIX_8U);
      ALGUTILS_CHECK(site, src_sizes[1] == 1 && dst_sizes[1] == 1);
      ALGUTILS_CHECK(site, ctrl->normalize_range == 0);
      // Only for Y are the heights compared. A 4:2:0 matrix can also hold chroma rows below the
      // luma, for instance 48 rows for a 32-row picture, so its height may differ from the
      // destination's.
      if (ctrl->src_cs == QVOP_IVS_COLORSPACE_Y) ALGUTILS_CHECK(site, src_sizes[2] == dst_sizes[2]);
      return 0;
    case QVOP_IVS_COLORSPACE_RGBP:
    case QVOP_IVS_COLORSPACE_BGRP:
      ALGUTILS_CHECK(site, (src_type == QVOP_MATRIX_32F) || (src_type == QVOP_MATRIX_8U));
      ALGUTILS_CHECK(site, ctrl->normalize_range == 0 || ctrl->normalize_range == 1);
      // Without a source, src_sizes points at the destination's own sizes, so comparing the two
      // would prove nothing. The plane count is then fixed at 4, whereas with a source the
      // destination may have 1 or 4.
      if (src != NULL) {
        ALGUTILS_CHECK(site, src_sizes[1] == 3);
        ALGUTILS_CHECK(site, dst_sizes[1] == 1 || dst_sizes[1] == 4);
        ALGUTILS_CHECK(site, src_sizes[2] == dst_sizes[2]);
      } else {
        ALGUTILS_CHECK(site, dst_sizes[1] == 4);
      }
      return 0;
    case QVOP_IVS_COLORSPACE_RGB:
      ALGUTILS_CHECK(site, src_type == QVOP_MATRIX_8U || src_type == QVOP_MATRIX_8UC3);
      if (src != NULL) {
        // Interleaved RGB can be described in two ways: one-channel 8U with 3 in dimension 1, or
        // 8UC3 with 1 there. Either way a pixel has three samples, and mixing the two descriptions
        // is refused.
        if (src_type == QVOP_MATRIX_8U)
          ALGUTILS_CHECK(site, src_sizes[1] == 3);
        else
          ALGUTILS_CHECK(site, src_sizes[1] == 1);
        ALGUTILS_CHECK(site, dst_sizes[1] == 1);
        ALGUTILS_CHECK(site, src_sizes[2] == dst_sizes[2]);
      }
      return 0;
    default:  // ARGB, the only other code the list lets through
      ALGUTILS_CHECK(site, src != NULL);
      ALGUTILS_CHECK(site, QVOP_MATRIX_TYPE_BASE(src_type) == QVOP_MATRIX_8U);
      // The same two descriptions as for RGB, with four samples: 4 in dimension 1 with one
      // channel, or 1 there with four channels.
      ALGUTILS_CHECK(site, (src_sizes[1] == 4 && QVOP_MATRIX_TYPE_CHANNEL(src_type) == 1) ||
                               (src_sizes[1] == 1 && QVOP_MATRIX_TYPE_CHANNEL(src_type) == 4));
      ALGUTILS_CHECK(site, src_sizes[2] == dst_sizes[2]);
      return 0;
  }
}

// The source is optional. The function first settles which type and sizes are to be judged, the
// source's or the destination's, and then leaves the rules of the individual colour space to
// CheckPlateGrayEdgeLayout.
int32_t CheckPlateGrayEdge(void* handle, void* src, void* dst,
                           const qvivs_alg_utils_plate_gray_edge_param_tag* ctrl) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_PlateGrayEdge");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, ctrl != NULL);
  ALGUTILS_CHECK(
      site,
      ctrl->src_cs == QVOP_IVS_COLORSPACE_Y || ctrl->src_cs == QVOP_IVS_COLORSPACE_YUV420 ||
          ctrl->src_cs == QVOP_IVS_COLORSPACE_YUV420SP ||
          ctrl->src_cs == QVOP_IVS_COLORSPACE_YUV420SP_VU ||
          ctrl->src_cs == QVOP_IVS_COLORSPACE_RGBP || ctrl->src_cs == QVOP_IVS_COLORSPACE_BGRP ||
          ctrl->src_cs == QVOP_IVS_COLORSPACE_RGB || ctrl->src_cs == QVOP_IVS_COLORSPACE_ARGB);
  ALGUTILS_CHECK_RESERVED(site, ctrl->reserved, "ctrl->reserved[i] == 0");
  ALGUTILS_CHECK(site, src == NULL || QVOP_Matrix_Is_Valid(src));
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst));
  ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(dst) == 4);
  const int dst_type = QVOP_Matrix_Type(dst);
  const int* dst_sizes = QVOP_Matrix_Sizes(dst);
  // Starts from the destination's values and overwrites them if a source exists, so the layout
  // check has a type and sizes to read in either case.
  int src_type = dst_type;
  const int* src_sizes = dst_sizes;
  if (src != NULL) {
    src_type = QVOP_Matrix_Type(src);
    src_sizes = QVOP_Matrix_Sizes(src);
    // The destination has to be the one-channel form of the source's type: an 8UC3 source goes
    // with an 8U destination. Dimensions 0 and 3 must match for every colour space; 1 and 2 follow
    // rules of their own.
    ALGUTILS_CHECK(site, QVOP_MATRIX_TYPE_BASE(src_type) == dst_type);
    ALGUTILS_CHECK(site, src_sizes[0] == dst_sizes[0]);
    ALGUTILS_CHECK(site, src_sizes[3] == dst_sizes[3]);
  } else {
    // Only a one-channel destination without a Q value can stand in.
    ALGUTILS_CHECK_TEXT(site, QVOP_MATRIX_TYPE_BASE(dst_type) == dst_type,
                        "QVOP_MATRIX_TYPE_BASE(src_type) == dst_type");
    // The source is known to be null here, so the inner check fails whenever it is reached; it is
    // written this way to log the missing source. The outer test leans on the numeric order of the
    // colour-space codes.
    if (ctrl->src_cs <= QVOP_IVS_COLORSPACE_YUV420SP_VU) ALGUTILS_CHECK(site, src != NULL);
  }
  return CheckPlateGrayEdgeLayout(site, src, src_type, src_sizes, dst_sizes, ctrl);
}

}  // namespace

// The handle is turned into a reference only after the checks have shown that it is not null. A
// failing check returns its own code unchanged and the platform is not called; the other entries
// keep the same order.
extern "C" int QVIVS_ALG_Utils_ImageFlip(void* handle, void* const* src, uint32_t num, void** dst,
                                         const qvivs_alg_utils_image_flip_param_tag* ctrl) {
  const int32_t checked = CheckImageFlip(handle, src, num, dst, ctrl);
  if (checked != 0) return checked;
  return HandleOf(handle).ImageFlip(src, num, dst, ctrl);
}

extern "C" int QVIVS_ALG_Utils_ImageCopy(void* handle, void* const* src, uint32_t num, void** dst) {
  const int32_t checked = CheckImageCopy(handle, src, num, dst);
  if (checked != 0) return checked;
  return HandleOf(handle).ImageCopy(src, num, dst);
}

extern "C" int QVIVS_ALG_Utils_BilinearResize(void* handle, void* const* src, uint32_t num,
                                              void** dst, int32_t src_roi, int32_t dst_roi) {
  const int32_t checked = CheckBilinearResize(handle, src, num, dst, src_roi, dst_roi);
  if (checked != 0) return checked;
  return HandleOf(handle).BilinearResize(src, num, dst, src_roi, dst_roi);
}

extern "C" int QVIVS_ALG_Utils_ResizeWithCS(void* handle, void** dst, void* const* src,
                                            uint32_t num, const char* scale_mode,
                                            const char* csc_mode) {
  const int32_t checked = CheckResizeWithCS(handle, dst, src, num, scale_mode, csc_mode);
  if (checked != 0) return checked;
  // The dispatch receives a string in any case: a null mode name is replaced by "default".
  return HandleOf(handle).ResizeWithCS(dst, src, num, scale_mode != NULL ? scale_mode : "default",
                                       csc_mode != NULL ? csc_mode : "default");
}

extern "C" int QVIVS_ALG_Utils_MatrixResize(void* handle, void* const* src, uint32_t num,
                                            void** dst, int32_t method) {
  const int32_t checked = CheckMatrixResize(handle, src, num, dst, method);
  if (checked != 0) return checked;
  IAlgUtils& platform = HandleOf(handle);
  // Stays true for a single matrix, since the loop starts at 1. Comparing neighbours is enough,
  // because equality carries along the list.
  bool one_type = true;
  for (uint32_t i = 1; i < num; ++i)
    one_type = one_type && QVOP_Matrix_Type(src[i]) == QVOP_Matrix_Type(src[i - 1]);
  // A list of 8-bit matrices of one type goes to the units in one call.
  if (one_type && QVOP_MATRIX_TYPE_BASE(QVOP_Matrix_Type(src[0])) == QVOP_MATRIX_8U)
    return platform.MatrixResize(src, num, dst, method);
  // Reached by float matrices, also when they all share one type, and by lists of differing types
  // such as 8UC1 next to 8UC3.
  return ResizeEach(platform, src, num, dst, method);
}

extern "C" int QVIVS_ALG_Utils_InterPolate(
    void* handle, void* const* src, uint32_t num, void** dst,
    const qvivs_alg_utils_interpolate_param_tag* interpolate_param) {
  const int32_t checked = CheckInterPolate(handle, src, num, dst, interpolate_param);
  if (checked != 0) return checked;
  return HandleOf(handle).InterPolate(src, num, dst, interpolate_param);
}

extern "C" int QVIVS_ALG_Utils_MatrixCvtColor(void* handle, void* const* src, uint32_t num,
                                              void** dst,
                                              const qvivs_alg_utils_cvt_color_param_tag* ctrl) {
  const int32_t checked = CheckMatrixCvtColor(handle, src, num, dst, ctrl);
  if (checked != 0) return checked;
  return HandleOf(handle).MatrixCvtColor(src, num, dst, ctrl);
}

extern "C" int QVIVS_ALG_Utils_ConvertCS(void* handle, void* const* src, uint32_t num, void** dst,
                                         int32_t src_roi, int32_t dst_roi, int32_t csc_mode) {
  const int32_t checked = CheckConvertCS(handle, src, num, dst, src_roi, dst_roi, csc_mode);
  if (checked != 0) return checked;
  return HandleOf(handle).ConvertCS(src, num, dst, src_roi, dst_roi, csc_mode);
}

extern "C" int QVIVS_ALG_Utils_PlateGrayEdge(
    void* handle, void* src, void* dst, const qvivs_alg_utils_plate_gray_edge_param_tag* ctrl) {
  const int32_t checked = CheckPlateGrayEdge(handle, src, dst, ctrl);
  if (checked != 0) return checked;
  return HandleOf(handle).PlateGrayEdge(src, dst, ctrl);
}
