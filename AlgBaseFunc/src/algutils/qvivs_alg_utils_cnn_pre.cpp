// Network input preparation: argument checks of CnnPreProcess, then the
// handle's dispatch. Its log lines name the source qvivs_alg_utils_lite.
#include <stdint.h>
#include <string.h>

#include "algutils/IAlgUtils.h"
#include "algutils/algutils_checks.h"
#include "qvivs_alg_utils_ops_cnn_pre.h"

namespace {

using algutils::CheckSite;

// Validates the arguments of the network preprocessing call and, once they hold, forwards them to
// the platform object behind the handle. The checks run from pointers and counts through
// rectangles, destination shape, colour layout and element type to memory overlap, because later
// steps dereference and index what earlier ones have proved present. YUV 4:2:0 layouts go through
// a helper of their own, and element types are judged by a table of rules. A non-zero check result
// ends the call before dispatch. Nothing is remembered between calls.
bool IsYuv420(int32_t cs) {
  return cs == QVOP_IVS_COLORSPACE_YUV420 || cs == QVOP_IVS_COLORSPACE_YUV420SP ||
         cs == QVOP_IVS_COLORSPACE_YUV420SP_VU;
}

// Word 3 of the colour-conversion record.
int32_t IsFixedScale(const void* csc_param) {
  // Copying the bytes avoids reading the record through an int32_t pointer, so its declared type
  // and alignment do not matter. Three 4-byte words are skipped, so bytes 12 to 15 are read and
  // the record must be at least 16 bytes long.
  int32_t word = 0;
  memcpy(&word, static_cast<const char*>(csc_param) + 3 * sizeof(int32_t), sizeof(word));
  return word;
}

// What each destination element kind needs of the destination's type.
struct DestTypeRule {
  // Matched against param->dest_data_type; a kind without a row in the table gets no element type
  // check.
  int32_t dest_data_type;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  bool (*accepts)(int type);
  // Handed to the check as the wording of the condition, so it has to be kept in step with accepts
  // by hand.
  const char* text;
  bool refuses_yuv;  // float and fixed-point layouts have no YUV form
};
const DestTypeRule kDestTypeRules[] = {
    {CNN_PREPROCESS_DEST_FLOAT32, [](int t) { return QVOP_MATRIX_TYPE_BASE(t) == QVOP_MATRIX_32F; },
     "QVOP_MATRIX_TYPE_BASE(dst_mat_type) == QVOP_MATRIX_32F", true},
    {CNN_PREPROCESS_DEST_INT8,
     [](int t) {
       return QVOP_MATRIX_TYPE_BASE(t) == QVOP_MATRIX_8U ||
              QVOP_MATRIX_TYPE_BASE(t) == QVOP_MATRIX_8S;
     },
     "(QVOP_MATRIX_TYPE_BASE(dst_mat_type) == QVOP_MATRIX_8U || "
     "QVOP_MATRIX_TYPE_BASE(dst_mat_type) == QVOP_MATRIX_8S)",
     false},
    {CNN_PREPROCESS_DEST_Q12,
     [](int t) {
       // Base and Q value both count: a 32-bit signed matrix whose Q value is not 12 is refused.
       return QVOP_MATRIX_TYPE_BASE(t) == QVOP_MATRIX_32S && QVOP_MATRIX_TYPE_QVAL(t) == 12;
     },
     "QVOP_MATRIX_TYPE_BASE(dst_mat_type) == QVOP_MATRIX_32S && "
     "QVOP_MATRIX_TYPE_QVAL(dst_mat_type) == 12",
     true},
    {CNN_PREPROCESS_DEST_FLOAT16, [](int t) { return QVOP_MATRIX_TYPE_BASE(t) == QVOP_MATRIX_16F; },
     "QVOP_MATRIX_TYPE_BASE(dst_mat_type) == QVOP_MATRIX_16F", false},
};

// Layout of the YUV 4:2:0 destinations (one matrix, or one per plane).
int32_t CheckYuvLayout(const CheckSite& site, void* dst, void* const* mat_array,
                       const qvivs_alg_utils_cnnpre_param_tag* ctrl) {
  if (mat_array != NULL) {
    for (uint32_t i = 0; i < ctrl->dst_matrix_num; ++i) {
      ALGUTILS_CHECK(site, QVOP_Matrix_Size(mat_array[i], 1) == 1);
      ALGUTILS_CHECK(site, QVOP_Matrix_Size(mat_array[i], 3) % 2 == 0);
    }
    // Fully planar YUV has separate Y, U and V planes, hence three matrices; the semi-planar forms
    // interleave U and V in one plane, hence two.
    if (ctrl->dst_cs == QVOP_IVS_COLORSPACE_YUV420)
      ALGUTILS_CHECK(site, ctrl->dst_matrix_num == 3);
    else
      ALGUTILS_CHECK(site, ctrl->dst_matrix_num == 2);
    return 0;
  }
  ALGUTILS_CHECK(site, QVOP_Matrix_Size(dst, 1) == 1);
  ALGUTILS_CHECK(site, QVOP_Matrix_Size(dst, 3) % 2 == 0);
  // The matrix holds the luminance rows and half as many chroma rows.
  const int64_t dst_height15 = QVOP_Matrix_Size(dst, QVOP_Matrix_Ndims(dst) == 4 ? 2 : 3);
  // Multiplying back exposes the rounding of the division. A stored height of 1620 gives 1080, and
  // 1080 * 3 / 2 is 1620 again, so it passes; 1000 gives 666, which comes back as 999, so it
  // fails.
  const int64_t dst_height = dst_height15 * 2 / 3;
  ALGUTILS_CHECK(site, (dst_height * 3 / 2) == dst_height15 && dst_height % 2 == 0);
  return 0;
}

// Returns 0 when every check holds. The meaning of two arguments depends on ctrl: dst is one
// matrix when dst_matrix_num is 0 and otherwise an array of that many matrices, while src_rect
// holds source rectangles, destination rectangles or both, depending on dst_rect_flag.
int32_t CheckCnnPreProcess(const CheckSite& site, void* handle, void* const* src_image,
                           const QVOP_Rect_t* src_rect, uint32_t src_num, void* dst,
                           const CNNPreProcessParam* param,
                           const qvivs_alg_utils_cnnpre_param_tag* ctrl) {
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src_image != NULL);
  // The upper bound also keeps the later casts of src_num to int exact.
  ALGUTILS_CHECK(site, src_num > 0 && src_num <= 512);
  ALGUTILS_CHECK(site, param != NULL);
  ALGUTILS_CHECK(site, ctrl != NULL);
  ALGUTILS_CHECK(site,
                 ctrl->dst_rect_flag == 0 || ctrl->dst_rect_flag == 1 || ctrl->dst_rect_flag == 2);
  const QVOP_Rect_t* rect = src_rect;
  // Modes with destination rectangles need the rectangle array and may choose a fill flag of 0 or
  // 1; the source-only mode may come without rectangles and must leave the flag at 0.
  if (ctrl->dst_rect_flag != QVIVS_ALG_UTILS_CNNPRE_RECT_SRC) {
    ALGUTILS_CHECK(site, ctrl->dst_fill_flag == 0 || ctrl->dst_fill_flag == 1);
    ALGUTILS_CHECK(site, rect != NULL);
    if (param->csc_param != NULL)
      ALGUTILS_CHECK_TEXT(site, IsFixedScale(param->csc_param) == 0 && ctrl->dst_rect_flag != 0,
                          "param->csc_param->is_fixed_scale == 0 && ctrl->dst_rect_flag != 0");
  } else {
    ALGUTILS_CHECK(site, ctrl->dst_fill_flag == 0);
  }

  // True when the first src_num entries of src_rect describe source regions. In destination-only
  // mode the same entries are destination rectangles, so comparing them with the image size would
  // be wrong.
  const bool source_rects =
      (ctrl->dst_rect_flag == QVIVS_ALG_UTILS_CNNPRE_RECT_SRC && rect != NULL) ||
      ctrl->dst_rect_flag == QVIVS_ALG_UTILS_CNNPRE_RECT_SRC_DST;
  for (uint32_t i = 0; i < src_num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Image_Is_Valid(src_image[i]));
    ALGUTILS_CHECK(site, QVOP_Image_Type(src_image[i]) == QVOP_MATRIX_8U);
    if (source_rects) {
      ALGUTILS_CHECK(site,
                     src_rect[i].ul.x < src_rect[i].lr.x && src_rect[i].ul.y < src_rect[i].lr.y);
      // The right edge is inclusive: in an image 1920 wide, lr.x may be at most 1919.
      ALGUTILS_CHECK(site,
                     src_rect[i].ul.x >= 0 && src_rect[i].lr.x < QVOP_Image_Width(src_image[i]));
      ALGUTILS_CHECK(site,
                     src_rect[i].ul.y >= 0 && src_rect[i].lr.y < QVOP_Image_Height(src_image[i]));
    }
  }

  // Destination objects and their capacity.
  void* const* mat_array = NULL;
  int dst_ndims = 0;
  if (ctrl->dst_matrix_num != 0) {
    // The list itself is dereferenced below.
    ALGUTILS_CHECK(site, dst != NULL);
    mat_array = static_cast<void* const*>(dst);
    for (uint32_t i = 0; i < ctrl->dst_matrix_num; ++i) {
      ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(mat_array[i]));
      ALGUTILS_CHECK(site,
                     QVOP_Matrix_Ndims(mat_array[i]) == 4 || QVOP_Matrix_Ndims(mat_array[i]) == 5);
    }
    for (uint32_t i = 0; i < ctrl->dst_matrix_num; ++i)
      ALGUTILS_CHECK(site, QVOP_Matrix_Size(mat_array[i], 0) >= (int)src_num);
  } else {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst));
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(dst) == 4 || QVOP_Matrix_Ndims(dst) == 5);
    dst_ndims = QVOP_Matrix_Ndims(dst);
    if (dst_ndims == 5) {
      // Testing depth first keeps the remainder from dividing by zero. With 16 pictures and a
      // depth of 8, the remainder is 0 and the batch dimension must be at least 2, since 2 * 8
      // covers the 16 pictures.
      const int depth = QVOP_Matrix_Size(dst, 2);
      ALGUTILS_CHECK_TEXT(site, depth > 0 && (src_num % static_cast<uint32_t>(depth)) == 0,
                          "(src_num % QVOP_Matrix_Size(dst, 2)) == 0");
      ALGUTILS_CHECK_TEXT(
          site,
          static_cast<int64_t>(QVOP_Matrix_Size(dst, 0)) * depth >= static_cast<int64_t>(src_num),
          "QVOP_Matrix_Size(dst, 0) * QVOP_Matrix_Size(dst, 2) >= (int)src_num");
    } else {
      ALGUTILS_CHECK(site, QVOP_Matrix_Size(dst, 0) >= (int)src_num);
    }
  }

  // Destination rectangles; a 5-D destination leaves them to the kernels.
  if (ctrl->dst_rect_flag != QVIVS_ALG_UTILS_CNNPRE_RECT_SRC && dst_ndims != 5) {
    // With both kinds of rectangle the array holds 2 * src_num entries, sources first. For 3
    // pictures, entries 0 to 2 are sources and 3 to 5 are destinations.
    const QVOP_Rect_t* dst_rect =
        ctrl->dst_rect_flag == QVIVS_ALG_UTILS_CNNPRE_RECT_DST ? src_rect : src_rect + src_num;
    for (uint32_t i = 0; i < src_num; ++i)
      ALGUTILS_CHECK(site,
                     dst_rect[i].ul.x < dst_rect[i].lr.x && dst_rect[i].ul.y < dst_rect[i].lr.y);
  }

  // Layout by destination colour space. A list has no layout but the YUV
  // ones: the single-matrix rules fail for it without reading the list as a
  // matrix.
  const int dst_mat_type = QVOP_Matrix_Type(mat_array != NULL ? mat_array[0] : dst);
  // -1 marks a list and cannot satisfy the rules below: for RGB with three channels the product is
  // -3, not 3.
  const int dst_dim1 = mat_array != NULL ? -1 : QVOP_Matrix_Size(dst, 1);
  switch (ctrl->dst_cs) {
    case QVOP_IVS_COLORSPACE_YUV420:
    case QVOP_IVS_COLORSPACE_YUV420SP:
    case QVOP_IVS_COLORSPACE_YUV420SP_VU: {
      const int32_t ret = CheckYuvLayout(site, dst, mat_array, ctrl);
      if (ret != 0) return ret;
      ALGUTILS_CHECK(site, QVOP_MATRIX_TYPE_CHANNEL(dst_mat_type) == 1);
      break;
    }
    case QVOP_IVS_COLORSPACE_Y:
      ALGUTILS_CHECK_TEXT(site, dst_dim1 == 1, "QVOP_Matrix_Size(dst, 1) == 1");
      ALGUTILS_CHECK(site, QVOP_MATRIX_TYPE_CHANNEL(dst_mat_type) == 1);
      break;
    case QVOP_IVS_COLORSPACE_RGB:
    case QVOP_IVS_COLORSPACE_BGR:
      // The product admits both layouts: one plane of three-channel elements (1 * 3) or three
      // planes of single-channel elements (3 * 1).
      ALGUTILS_CHECK_TEXT(site, dst_dim1 * QVOP_MATRIX_TYPE_CHANNEL(dst_mat_type) == 3,
                          "QVOP_Matrix_Size(dst, 1) * QVOP_MATRIX_TYPE_CHANNEL(dst_mat_type) == 3");
      break;
    case QVOP_IVS_COLORSPACE_RGBP:
    case QVOP_IVS_COLORSPACE_BGRP:
      // Planar colour may have more than three planes, unlike the exact product required of the
      // interleaved spaces.
      ALGUTILS_CHECK_TEXT(site, dst_dim1 >= 3, "QVOP_Matrix_Size(dst, 1) >= 3");
      ALGUTILS_CHECK(site, QVOP_MATRIX_TYPE_CHANNEL(dst_mat_type) == 1);
      break;
    case QVOP_IVS_COLORSPACE_RGBA:
    case QVOP_IVS_COLORSPACE_BGRA:
      ALGUTILS_CHECK_TEXT(site, dst_dim1 * QVOP_MATRIX_TYPE_CHANNEL(dst_mat_type) == 4,
                          "QVOP_Matrix_Size(dst, 1) * QVOP_MATRIX_TYPE_CHANNEL(dst_mat_type) == 4");
      break;
    // Other colour spaces carry no layout rule, so a list of matrices can pass here too.
    default:
      break;
  }

  // The caller states the size of its own structure; a mismatch means the two sides disagree on
  // the layout of the record.
  ALGUTILS_CHECK(site, param->size == sizeof(*param));
  ALGUTILS_CHECK(site, param->dest_data_type != CNN_PREPROCESS_DEST_DEFAULT);
  for (const DestTypeRule& rule : kDestTypeRules) {
    if (rule.dest_data_type != param->dest_data_type) continue;
    ALGUTILS_CHECK_TEXT(site, rule.accepts(dst_mat_type), rule.text);
    if (rule.refuses_yuv)
      ALGUTILS_CHECK_TEXT(site, !IsYuv420(ctrl->dst_cs),
                          "ctrl->dst_cs != QVOP_IVS_COLORSPACE_YUV420 && ctrl->dst_cs != "
                          "QVOP_IVS_COLORSPACE_YUV420SP && ctrl->dst_cs != "
                          "QVOP_IVS_COLORSPACE_YUV420SP_VU");
  }
  ALGUTILS_CHECK(site, ctrl->disable_roi == 0 || ctrl->disable_roi == 1);
  // Reserved words must be zero, so callers have to clear the record before filling it in.
  ALGUTILS_CHECK_RESERVED(site, ctrl->reserved, "ctrl->reserved[i] == 0");
  // The tensor is written while later pictures are still read.
  void* const single[1] = {dst};
  const algutils::ObjectList written = mat_array != NULL
                                           ? algutils::Matrices(mat_array, ctrl->dst_matrix_num)
                                           : algutils::Matrices(single, 1);
  ALGUTILS_CHECK_TEXT(site,
                      !algutils::ListsOverlap(algutils::Images(src_image, src_num), written,
                                              algutils::InPlace::kNothing),
                      "Image_Overlap(src_image, dst) == false");
  // Matrices of a list are written in the same call, so sharing memory would let one plane
  // overwrite another.
  ALGUTILS_CHECK_TEXT(site, !algutils::ListOverlapsItself(written),
                      "Matrix_Overlap(dst, dst) == false");
  return 0;
}

}  // namespace

extern "C" int QVIVS_ALG_Utils_CnnPreProcess(void* handle, void* const* src_image,
                                             const QVOP_Rect_t* src_rect, uint32_t src_num,
                                             void* dst, const CNNPreProcessParam* param,
                                             qvivs_alg_utils_cnnpre_param_tag* ctrl) {
  const CheckSite site = algutils::LiteSite("QVIVS_ALG_Utils_CnnPreProcess");
  const int32_t ret =
      CheckCnnPreProcess(site, handle, src_image, src_rect, src_num, dst, param, ctrl);
  if (ret != 0) return ret;
  // The handle is dereferenced only here, after the checks have established that it is not null.
  return algutils::PlatformOf(handle).CnnPreProcess(src_image, src_rect, src_num, dst, param, ctrl);
}
