// Morphology, median blur, labelling and contours of the algorithm-utility
// interface: argument checks, then the handle's dispatch.
#include "alg_module_log.h"
#include "algutils/IAlgUtils.h"
#include "algutils/algutils_checks.h"
#include "qvivs_alg_utils_ops_morph.h"

namespace {

using algutils::CheckSite;
using algutils::HandleOf;
using algutils::InPlace;
using algutils::ItemsOverlap;
using algutils::MainSite;
using algutils::Matrices;

// The element types the filter kernels compute; any other they would pass
// over and still answer 0.
bool FilteredType(int type) { return type >= QVOP_MATRIX_8U && type <= QVOP_MATRIX_64F; }

// Both morphology entry points share these checks, so the site comes in from the caller. The null
// tests come first because later lines read through ctrl and index both lists, and the result is 0
// once nothing has been refused.
int32_t CheckDilateErode(const CheckSite& site, void* handle, const void* src_list, uint32_t num,
                         const void* dst_list, const qvivs_alg_utils_dilate_erode_param_tag* ctrl) {
  void* const* src = static_cast<void* const*>(src_list);
  void* const* dst = static_cast<void* const*>(dst_list);
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, ctrl != NULL);
  // An empty batch is refused, not treated as a successful no-op; 1 and 1024 are the smallest and
  // largest counts accepted.
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  ALGUTILS_CHECK_RESERVED(site, ctrl->reserved, "ctrl->reserved[i] == 0");
  // The kernel width runs from 1 to 15 and the anchor from -1 to kernel_x - 1. With kernel_x = 5,
  // point_x may be -1 to 4, while 5 lies outside the kernel and is refused.
  ALGUTILS_CHECK(site, ctrl->point_x < ctrl->kernel_x && 0 < ctrl->kernel_x &&
                           ctrl->kernel_x < 16 && ctrl->point_x >= -1);
  ALGUTILS_CHECK(site, ctrl->point_y < ctrl->kernel_y && 0 < ctrl->kernel_y &&
                           ctrl->kernel_y < 16 && ctrl->point_y >= -1);
  // A -1 on either axis makes both sizes subject to the odd rule, not just the size on that axis.
  // A 3 x 4 kernel with point_x = -1 and point_y = 1 is refused for its even height, yet the same
  // kernel passes with the anchor at (1, 1).
  if (ctrl->point_x == -1 || ctrl->point_y == -1) {
    ALGUTILS_CHECK(site, (ctrl->kernel_x & 1) == 1);
    ALGUTILS_CHECK(site, (ctrl->kernel_y & 1) == 1);
  }
  ALGUTILS_CHECK(site, ctrl->binary_value >= 0 && ctrl->binary_value <= 255);
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(src[i]) == 2);
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(dst[i]) == 2);
    // Source and destination are compared pair by pair, so the images of one batch may differ in
    // size from each other.
    ALGUTILS_CHECK(site, QVOP_Matrix_Rows(src[i]) == QVOP_Matrix_Rows(dst[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Cols(src[i]) == QVOP_Matrix_Cols(dst[i]));
    const int src_type = QVOP_Matrix_Type(src[i]);
    const int dst_type = QVOP_Matrix_Type(dst[i]);
    ALGUTILS_CHECK(site, src_type == dst_type);
    ALGUTILS_CHECK(site, QVOP_MATRIX_TYPE_CHANNEL(src_type) == 1);
    // The row step must be a whole number of elements, so that it can be counted in elements as
    // well as bytes. For 4-byte elements a step of 640 passes, while 642 leaves 2 bytes over and
    // is refused.
    ALGUTILS_CHECK_TEXT(site, algutils::StepIsWhole(src[i]),
                        "QVOP_Matrix_Step(src[i]) % QVOP_Matrix_ElementSize(src[i]) == 0");
    ALGUTILS_CHECK_TEXT(site, algutils::StepIsWhole(dst[i]),
                        "QVOP_Matrix_Step(dst[i]) % QVOP_Matrix_ElementSize(dst[i]) == 0");
    // A non-zero binary_value ties the batch to 8-bit matrices, in line with its 0 to 255 range.
    // With 0 this test is skipped and the type has to satisfy just the range test below.
    if (ctrl->binary_value != 0) ALGUTILS_CHECK(site, src_type == QVOP_MATRIX_8U);
    // Testing the destination type covers the source too, since the two were found equal above.
    // Without this test an unsupported type would come back as success with nothing computed.
    ALGUTILS_CHECK_TEXT(site, FilteredType(dst_type),
                        "dst_type >= QVOP_MATRIX_8U && dst_type <= QVOP_MATRIX_64F");
  }
  // These two tests take whole lists, so they wait until the loop has checked the validity of the
  // matrices in both.
  ALGUTILS_CHECK_TEXT(site, algutils::Matrix_Has_Active(src, num) == false,
                      "Matrix_Has_Active((qvop_matrix_t *)src, num) == false");
  ALGUTILS_CHECK_TEXT(site, algutils::Matrix_Has_Active(dst, num) == false,
                      "Matrix_Has_Active((qvop_matrix_t *)dst, num) == false");
  return 0;
}

// Common path of dilation and erosion: the flag plays no part in the checks and is just handed on
// to the handle, 1 from the dilate entry and 0 from the erode entry.
int32_t dilate_erode(void* handle, const void* src, uint32_t num, void* dst,
                     const qvivs_alg_utils_dilate_erode_param_tag* ctrl, int32_t dilate) {
  const int32_t checked = CheckDilateErode(MainSite("dilate_erode"), handle, src, num, dst, ctrl);
  // The check's code goes back to the caller unchanged. The handle must not be resolved before
  // this point, because its null test is among those checks.
  if (checked != 0) return checked;
  return HandleOf(handle).DilateErode(src, num, dst, ctrl, dilate);
}

// Counts the selected template bytes; the kernel sizes are bounded first.
int32_t CountTemplate(const qvivs_alg_utils_medianblur_param_tag* ctrl) {
  int32_t count = 0;
  // The caller's template must hold at least this many bytes, as nothing here can verify its
  // length. The product cannot be large because both sizes were capped before the call.
  const int32_t bytes = ctrl->kernel_x * ctrl->kernel_y;
  // Any non-zero byte counts as one, whatever its value. A 3 x 3 template of 0 1 0, 1 1 1, 0 1 0
  // gives 5, and so would the same pattern written with 255.
  for (int32_t k = 0; k < bytes; ++k) count += ctrl->templates[k] != 0 ? 1 : 0;
  return count;
}

int32_t CheckMedianBlur(void* handle, const void* src_list, uint32_t num, const void* dst_list,
                        const qvivs_alg_utils_medianblur_param_tag* ctrl) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_MedianBlur");
  void* const* src = static_cast<void* const*>(src_list);
  void* const* dst = static_cast<void* const*>(dst_list);
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, ctrl != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  ALGUTILS_CHECK_RESERVED(site, ctrl->reserved, "ctrl->reserved[i] == 0");
  // Unlike the dilate and erode check, the anchor has no lower limit here: any negative value
  // passes and is taken as a request for centring below.
  ALGUTILS_CHECK(site, ctrl->point_x < ctrl->kernel_x && 0 < ctrl->kernel_x);
  ALGUTILS_CHECK(site, ctrl->point_y < ctrl->kernel_y && 0 < ctrl->kernel_y);
  // The template holds kernel_x x kernel_y caller bytes: bound the sizes
  // before anything reads it.
  ALGUTILS_CHECK(site, ctrl->kernel_x <= QVIVS_ALG_UTILS_MEDIANBLUR_MAX_KERNEL);
  ALGUTILS_CHECK(site, ctrl->kernel_y <= QVIVS_ALG_UTILS_MEDIANBLUR_MAX_KERNEL);
  // One negative coordinate is enough, so an anchor of (-1, 2) is subject to the odd-size rule on
  // both axes.
  const bool centred = ctrl->point_x < 0 || ctrl->point_y < 0;
  // Without a template the whole rectangle is sampled, and odd sizes make its area odd, which
  // gives the median a single middle value. With a template and an explicit anchor even sizes are
  // allowed: a 4 x 4 kernel anchored at (1, 1) passes if its template selects, say, 5 bytes.
  if (centred || ctrl->templates == NULL) {
    ALGUTILS_CHECK(site, (ctrl->kernel_x & 1) == 1);
    ALGUTILS_CHECK(site, (ctrl->kernel_y & 1) == 1);
  }
  if (ctrl->templates != NULL) {
    const int32_t templates_num = CountTemplate(ctrl);
    // This also refuses a template that selects nothing, since a count of 0 is even.
    ALGUTILS_CHECK(site, (templates_num & 1) == 1);
  }
  ALGUTILS_CHECK(site,
                 ctrl->mode >= 0 && ctrl->mode <= QVIVS_ALG_UTILS_BLUR_BORDER_MODE_SRC_BORDER);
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
    if (src_type != QVOP_MATRIX_8U && src_type != QVOP_MATRIX_32F)
      ALGUTILS_LOG_ERROR(site, "input/output data type must be u8/f32\n");
    ALGUTILS_CHECK(site, QVOP_MATRIX_TYPE_CHANNEL(src_type) == 1);
    ALGUTILS_CHECK(site, QVOP_MATRIX_TYPE_CHANNEL(dst_type) == 1);
    ALGUTILS_CHECK_TEXT(site, algutils::StepIsWhole(src[i]),
                        "QVOP_Matrix_Step(src[i]) % QVOP_Matrix_ElementSize(src[i]) == 0");
    ALGUTILS_CHECK_TEXT(site, algutils::StepIsWhole(dst[i]),
                        "QVOP_Matrix_Step(dst[i]) % QVOP_Matrix_ElementSize(dst[i]) == 0");
    ALGUTILS_CHECK_TEXT(site, FilteredType(dst_type),
                        "dst_type >= QVOP_MATRIX_8U && dst_type <= QVOP_MATRIX_64F");
  }
  // The earlier range test accepts the other border modes as known values; here they are turned
  // down with -2. This comes after the loop, so a bad matrix is reported ahead of an unsupported
  // mode.
  if (ctrl->mode != QVIVS_ALG_UTILS_BLUR_BORDER_MODE_COPY) {
    ALGUTILS_LOG_ERROR(site, "mode must be ALG_UTILS_BLUR_BORDER_MODE_COPY\n");
    return -2;
  }
  // The NEON kernel takes the pairs it serves ahead of those it leaves to
  // the plain kernel; a destination may lie over its own source, the
  // kernels then read a copy of it.
  return algutils::CheckOutOfOrderLists(site, src, num, dst, InPlace::kAnything);
}

int32_t CheckCCL(void* handle, void* const* src, uint32_t num, int32_t connectivity,
                 int32_t min_area, int32_t max_area, void* const* labels, void* const* stats) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_CCL");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, labels != NULL);
  ALGUTILS_CHECK(site, stats != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  // Equal limits are allowed and select a single area; a negative minimum or a reversed pair is
  // refused.
  ALGUTILS_CHECK(site, max_area >= min_area && min_area >= 0);
  ALGUTILS_CHECK(site, connectivity == 4 || connectivity == 8);
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(labels[i]));
    // The stats entries are buffers, not matrices, so they go through the buffer functions here
    // and for their size below.
    ALGUTILS_CHECK(site, QVOP_Buffer_Is_Valid(stats[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(src[i]) == 2);
    // In 64 bits: rows x cols of a large matrix does not fit 32.
    const int64_t pixels =
        static_cast<int64_t>(QVOP_Matrix_Rows(src[i])) * QVOP_Matrix_Cols(src[i]);
    // The limit is tested against each image, so the smallest one in the batch decides. With a 100
    // x 50 image in the list, max_area may be at most 5000 even if the others are larger.
    ALGUTILS_CHECK_TEXT(site, max_area <= pixels,
                        "max_area <= (QVOP_Matrix_Rows(src[i]) * QVOP_Matrix_Cols(src[i]))");
    const int src_type = QVOP_Matrix_Type(src[i]);
    const int labels_type = QVOP_Matrix_Type(labels[i]);
    ALGUTILS_CHECK(site, src_type == QVOP_MATRIX_8U);
    ALGUTILS_CHECK(site, labels_type == QVOP_MATRIX_32S || labels_type == QVOP_MATRIX_16U ||
                             labels_type == QVOP_MATRIX_8U);
    ALGUTILS_CHECK_TEXT(site, algutils::StepIsWhole(src[i]),
                        "QVOP_Matrix_Step(src[i]) % QVOP_Matrix_ElementSize(src[i]) == 0");
    ALGUTILS_CHECK_TEXT(site, algutils::StepIsWhole(labels[i]),
                        "QVOP_Matrix_Step(labels[i]) % QVOP_Matrix_ElementSize(labels[i]) == 0");
    const uint32_t buffer_size = QVOP_Buffer_Size(stats[i]);
    // The buffer has to be a whole number of label records, so that its size converts to a record
    // count with no partial record at the end.
    ALGUTILS_CHECK(site, buffer_size % sizeof(qvivs_alg_utils_CCL_output_label_info_t) == 0);
    // A label row may not be padded beyond the image width. For 640 columns of 32-bit labels a
    // step of 2560 bytes is 640 elements and passes, while 2624 is 656 elements and is refused.
    ALGUTILS_CHECK(site, ((QVOP_Matrix_Step(labels[i]) / QVOP_Matrix_ElementSize(labels[i])) <=
                          QVOP_Matrix_Cols(src[i])) &&
                             (QVOP_Matrix_Step(labels[i]) > 0));
    // The record count is held to the largest value the label type can store, 255 for 8 bits and
    // 65535 for 16, so a record number cannot outgrow its pixel. 32-bit labels get no such cap.
    if (labels_type == QVOP_MATRIX_8U)
      ALGUTILS_CHECK(site, buffer_size <= 255 * sizeof(qvivs_alg_utils_CCL_output_label_info_t));
    if (labels_type == QVOP_MATRIX_16U)
      ALGUTILS_CHECK(site, buffer_size <= 65535 * sizeof(qvivs_alg_utils_CCL_output_label_info_t));
    // Every pixel of the source gets its label at its own row and column.
    ALGUTILS_CHECK(site, QVOP_Matrix_Rows(labels[i]) == QVOP_Matrix_Rows(src[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Cols(labels[i]) == QVOP_Matrix_Cols(src[i]));
  }
  ALGUTILS_CHECK_TEXT(site, algutils::Matrix_Has_Active(src, num) == false,
                      "Matrix_Has_Active((qvop_matrix_t *)src, num) == false");
  // The labels may not share memory with the sources, not even as an exact in-place pair. Median
  // blur, in contrast, lets a destination lie over its own source.
  ALGUTILS_CHECK_TEXT(site,
                      !ItemsOverlap(Matrices(src, num), Matrices(labels, num), InPlace::kNothing),
                      "Matrix_Overlap(src[i], labels[i]) == false");
  return 0;
}

int32_t CheckFindContours(void* handle, void* src, void* buf,
                          const qvivs_alg_utils_find_contours_param_tag* param,
                          const qvivs_alg_utils_find_contours_result_tag* result) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_FindContours");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, buf != NULL);
  ALGUTILS_CHECK(site, param != NULL);
  ALGUTILS_CHECK(site, result != NULL);
  ALGUTILS_CHECK_RESERVED(site, param->reserved, "param->reserved[i] == 0");
  // The upper end is exclusive here, so the flood-fill mode itself is refused, whereas the method
  // range below includes its last value.
  ALGUTILS_CHECK(site, param->mode >= QVIVS_ALG_UTILS_CONTOUR_RETR_EXTERNAL &&
                           param->mode < QVIVS_ALG_UTILS_CONTOUR_RETR_FLOODFILL);
  ALGUTILS_CHECK(site, param->method >= QVIVS_ALG_UTILS_CONTOUR_APPROX_NONE &&
                           param->method <= QVIVS_ALG_UTILS_CONTOUR_APPROX_TC89_KCOS);
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src));
  // The full type is compared, channel count included, so no separate channel test is needed.
  ALGUTILS_CHECK(site, QVOP_Matrix_Type(src) == QVOP_MATRIX_8UC1);
  ALGUTILS_CHECK(site, QVOP_Buffer_Is_Valid(buf));
  return 0;
}

// The rectangle is tested for null and nothing more; its contents are not read, so the caller need
// not initialise it for this check.
int32_t CheckMinAreaRect(void* handle, void* src, const qvivs_alg_utils_rotated_rect_tag* rrect) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_MinAreaRect");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, rrect != NULL);
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src));
  ALGUTILS_CHECK(site, QVOP_Matrix_Type(src) == QVOP_MATRIX_32SC2);
  return 0;
}

}  // namespace

extern "C" int QVIVS_ALG_Utils_Dilate(void* handle, const void* src, uint32_t num, void* dst,
                                      const qvivs_alg_utils_dilate_erode_param_tag* ctrl) {
  return dilate_erode(handle, src, num, dst, ctrl, 1);
}

// A refused argument is reported under the shared site name dilate_erode, so the message alone
// does not tell erosion from dilation.
extern "C" int QVIVS_ALG_Utils_Erode(void* handle, const void* src, uint32_t num, void* dst,
                                     const qvivs_alg_utils_dilate_erode_param_tag* ctrl) {
  return dilate_erode(handle, src, num, dst, ctrl, 0);
}

extern "C" int QVIVS_ALG_Utils_MedianBlur(void* handle, const void* src, uint32_t num, void* dst,
                                          const qvivs_alg_utils_medianblur_param_tag* ctrl) {
  const int32_t checked = CheckMedianBlur(handle, src, num, dst, ctrl);
  if (checked != 0) return checked;
  return HandleOf(handle).MedianBlur(src, num, dst, ctrl);
}

extern "C" int QVIVS_ALG_Utils_CCL(void* handle, void* const* src, uint32_t num,
                                   int32_t connectivity, int32_t min_area, int32_t max_area,
                                   void** labels, void** stats) {
  const int32_t checked =
      CheckCCL(handle, src, num, connectivity, min_area, max_area, labels, stats);
  // Nothing is dispatched unless the whole batch passed, so one bad item stops the labelling of
  // the good ones too.
  if (checked != 0) return checked;
  return HandleOf(handle).CCL(src, num, connectivity, min_area, max_area, labels, stats);
}

extern "C" int QVIVS_ALG_Utils_FindContours(void* handle, void* src, void* buf,
                                            const qvivs_alg_utils_find_contours_param_tag* param,
                                            qvivs_alg_utils_find_contours_result_tag* result) {
  // The check sees the result through a const pointer and tests it just for null; the writable
  // pointer goes to the handle's method.
  const int32_t checked = CheckFindContours(handle, src, buf, param, result);
  if (checked != 0) return checked;
  return HandleOf(handle).FindContours(src, buf, param, result);
}

extern "C" int QVIVS_ALG_Utils_MinAreaRect(void* handle, void* src,
                                           qvivs_alg_utils_rotated_rect_tag* rrect) {
  const int32_t checked = CheckMinAreaRect(handle, src, rrect);
  if (checked != 0) return checked;
  return HandleOf(handle).MinAreaRect(src, rrect);
}
