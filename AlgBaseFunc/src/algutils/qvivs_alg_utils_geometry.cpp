// Affine warps, perspective transforms, transform estimation and pyramidal
// optical flow: argument checks, then the handle's dispatch.
#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "algutils/algutils_checks.h"
#include "qvivs_alg_utils_ops_geometry.h"

namespace {

using algutils::CheckSite;
using algutils::InPlace;
using algutils::ItemsOverlap;
using algutils::ListOverlapsItself;
using algutils::ListsOverlap;
using algutils::Matrices;

constexpr uint32_t kMaxNum = 1024;

// Returns 0 when all checks pass, which is the entry point's condition for dispatch. The order
// matters: list pointers, num and ctrl are tested first because the flag tests and the loop below
// read through them.
int32_t CheckWarpAffine(const CheckSite& site, void* handle, void* const* src, uint32_t num,
                        void* const* M, void** dst, const qvivs_alg_utils_warp_param_tag* ctrl) {
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, M != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  // Zero is refused, so the loop below looks at one item or more. 1 and 1024 pass, 0 and 1025 do
  // not.
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  ALGUTILS_CHECK(site, ctrl != NULL);
  ALGUTILS_CHECK_TEXT(site, ctrl->borderType <= QVIVS_ALG_UTILS_BORDER_REPLICATE,
                      "ctrl->borderType >= QVIVS_ALG_UTILS_BORDER_CONSTANT && ctrl->borderType <= "
                      "QVIVS_ALG_UTILS_BORDER_REPLICATE");
  // The mask isolates the interpolation bits, so that the matrix-shape and inverse-map flags
  // tested below cannot disturb the comparison. Bilinear is the one mode let through.
  ALGUTILS_CHECK(site, (ctrl->flags & QVIVS_ALG_UTILS_WARP_INTER_MASK) ==
                           QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR);
  // One flag fixes the matrix shape for the whole batch: with it each M[i] must be 3x4, without it
  // 2x3. The two shapes cannot be mixed in one call.
  const bool matrix_3x4 = (ctrl->flags & QVIVS_ALG_UTILS_WARP_MATRIX_3X4) != 0;
  // The inverse-map flag is refused together with 3x4 matrices. With 2x3 matrices it may be set or
  // clear.
  if (matrix_3x4) ALGUTILS_CHECK(site, (ctrl->flags & QVIVS_ALG_UTILS_WARP_INVERSE_MAP) == 0);
  ALGUTILS_CHECK_RESERVED(site, ctrl->reserved, "ctrl->reserved[i] == 0");
  // Entries with the same index belong together: M[i] maps src[i] to dst[i]. Validity is tested
  // before an item's dimensions, type or sizes are queried. The sizes of src[i] and dst[i] are not
  // compared, so a warp may write an image of another size than its source.
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(M[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(src[i]) == 2);
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(M[i]) == 2);
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(dst[i]) == 2);
    // The type carries the channel count as well as the element type, so a one-channel source
    // cannot go with a three-channel destination. Different pairs of the batch may have different
    // types.
    ALGUTILS_CHECK(site, QVOP_Matrix_Type(src[i]) == QVOP_Matrix_Type(dst[i]));
    if (matrix_3x4) {
      ALGUTILS_CHECK(site, QVOP_Matrix_Rows(M[i]) == 3);
      ALGUTILS_CHECK(site, QVOP_Matrix_Cols(M[i]) == 4);
    } else {
      ALGUTILS_CHECK(site, QVOP_Matrix_Rows(M[i]) == 2);
      ALGUTILS_CHECK(site, QVOP_Matrix_Cols(M[i]) == 3);
    }
    // Single or double precision, one channel. The precision is tested per item, so a batch may
    // hold both kinds.
    ALGUTILS_CHECK(site, QVOP_Matrix_Type(M[i]) == QVOP_MATRIX_32FC1 ||
                             QVOP_Matrix_Type(M[i]) == QVOP_MATRIX_64FC1);
  }
  // Takes the whole list at once, so it stands after the loop, when each item has passed the
  // validity check.
  ALGUTILS_CHECK_TEXT(site, !algutils::Matrix_Has_Active(src, num),
                      "Matrix_Has_Active((qvop_matrix_t *)src, num) == false");
  ALGUTILS_CHECK_TEXT(site, !algutils::Matrix_Has_Active(dst, num),
                      "Matrix_Has_Active((qvop_matrix_t *)dst, num) == false");
  return 0;
}

// Treats the channels of an element as the coordinates of one point and ties the shape of each
// matrix to them. Returns 0 when the call may be dispatched.
int32_t CheckPerspectiveTransform(const CheckSite& site, void* handle, void* const* src,
                                  uint32_t num, void* const* M, void** dst) {
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  ALGUTILS_CHECK(site, M != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(M[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(M[i]) == 2);
    // The precision of M is not tied to that of the points: a double matrix may go with float
    // points.
    ALGUTILS_CHECK(site, QVOP_Matrix_Type(M[i]) == QVOP_MATRIX_32F ||
                             QVOP_Matrix_Type(M[i]) == QVOP_MATRIX_64F);
    const int src_type = QVOP_Matrix_Type(src[i]);
    const int dst_type = QVOP_Matrix_Type(dst[i]);
    // Only the base types must agree. The channel counts may differ, because a transform can
    // change the number of coordinates, for example from 3D points to 2D points.
    ALGUTILS_CHECK(site, QVOP_MATRIX_TYPE_BASE(src_type) == QVOP_MATRIX_TYPE_BASE(dst_type));
    ALGUTILS_CHECK(site, QVOP_MATRIX_TYPE_BASE(src_type) == QVOP_MATRIX_32F ||
                             QVOP_MATRIX_TYPE_BASE(src_type) == QVOP_MATRIX_64F);
    ALGUTILS_CHECK(site, QVOP_MATRIX_TYPE_CHANNEL(src_type) >= 2);
    ALGUTILS_CHECK(site, QVOP_MATRIX_TYPE_CHANNEL(dst_type) >= 2);
    // The added 1 is the homogeneous coordinate: a column of M for the constant 1 appended to each
    // source point, and in the next check a row for the divisor of the result. 2-channel points
    // mapped to 2-channel points need a 3x3 matrix; 3-channel points mapped to 2-channel points
    // need 3 rows and 4 columns.
    ALGUTILS_CHECK(site, (QVOP_MATRIX_TYPE_CHANNEL(src_type) + 1) == QVOP_Matrix_Cols(M[i]));
    ALGUTILS_CHECK(site, (QVOP_MATRIX_TYPE_CHANNEL(dst_type) + 1) == QVOP_Matrix_Rows(M[i]));
    // Without dimensions the size loop below would compare nothing and let the pair through.
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(src[i]) > 0);
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(src[i]) == QVOP_Matrix_Ndims(dst[i]));
    const int ndims = QVOP_Matrix_Ndims(src[i]);
    for (int j = 0; j < ndims; ++j)
      ALGUTILS_CHECK(site, QVOP_Matrix_Size(src[i], j) == QVOP_Matrix_Size(dst[i], j));
  }
  // Each point is read whole before its image is written.
  ALGUTILS_CHECK_TEXT(site,
                      !ItemsOverlap(Matrices(src, num), Matrices(dst, num), InPlace::kSameElements),
                      "Matrix_Overlap(src[i], dst[i]) == false");
  // Stricter than the check of src against dst, which tolerates kSameElements. The coefficients
  // serve every point of an item, so writing results over them would spoil the points still to
  // come.
  ALGUTILS_CHECK_TEXT(site, !ItemsOverlap(Matrices(M, num), Matrices(dst, num), InPlace::kNothing),
                      "Matrix_Overlap(M[i], dst[i]) == false");
  return 0;
}

// src and dst are both inputs here, the matching point sets; M and the optional mask are the
// outputs. A NULL mask is accepted and skips each check that concerns it.
int32_t CheckEstimateTransform(const CheckSite& site, void* handle, void* src, void* dst,
                               void* mask, void* M,
                               const qvivs_alg_utils_estimate_transform_param_tag* param) {
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, M != NULL);
  ALGUTILS_CHECK(site, param != NULL);
  ALGUTILS_CHECK(site, param->type < QVIVS_ALG_UTILS_TRANSFORM_TYPE_NUM);
  ALGUTILS_CHECK(site, param->method <= QVIVS_ALG_UTILS_ESTIMATE_METHOD_RANSAC);
  // The kernels know types 0 to 2 and methods 0 and 1 only.
  ALGUTILS_CHECK(site, param->type >= 0);
  ALGUTILS_CHECK(site, param->method >= 0);
  // The threshold, confidence and iteration limit are tested for RANSAC only; with the other
  // method they may hold any values.
  const bool ransac = param->method == QVIVS_ALG_UTILS_ESTIMATE_METHOD_RANSAC;
  if (ransac) {
    ALGUTILS_CHECK(site, param->ransacReprojThreshold >= 0.0f);
    // 1.0 itself is refused: the usual RANSAC iteration count divides by log(1 - confidence), and
    // that logarithm has no finite value at 1. A NaN fails the comparisons too.
    ALGUTILS_CHECK(site, param->confidence >= 0 && param->confidence < 1.0f);
    ALGUTILS_CHECK(site, param->maxIters >= 0);
  }
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src));
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst));
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(M));
  if (mask != NULL) ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(mask));
  // src sets the shape that dst and the mask must repeat in every dimension, so that each point
  // has its partner and its mask entry.
  const int ndims = QVOP_Matrix_Ndims(src);
  ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(dst) == ndims);
  if (mask != NULL) ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(mask) == ndims);
  for (int i = 0; i < ndims; ++i) {
    const int dim_size = QVOP_Matrix_Size(src, i);
    ALGUTILS_CHECK(site, QVOP_Matrix_Size(dst, i) == dim_size);
    if (mask != NULL) ALGUTILS_CHECK(site, QVOP_Matrix_Size(mask, i) == dim_size);
  }
  ALGUTILS_CHECK(site, QVOP_Matrix_Type(src) == QVOP_MATRIX_32FC2);
  ALGUTILS_CHECK(site, QVOP_Matrix_Type(dst) == QVOP_MATRIX_32FC2);
  // Partial affine is accepted with RANSAC only; the other types may use either method.
  if (param->type == QVIVS_ALG_UTILS_TRANSFORM_TYPE_PARTIAL_AFFINE)
    ALGUTILS_CHECK(site, param->method == QVIVS_ALG_UTILS_ESTIMATE_METHOD_RANSAC);
  ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(M) == 2);
  ALGUTILS_CHECK(site,
                 QVOP_Matrix_Type(M) == QVOP_MATRIX_32F || QVOP_Matrix_Type(M) == QVOP_MATRIX_64F);
  // A homography needs the full 3x3 matrix. The affine types leave out the constant last row 0 0
  // 1, so their M is 2x3.
  if (param->type == QVIVS_ALG_UTILS_TRANSFORM_TYPE_HOMOGRAPHY)
    ALGUTILS_CHECK(site, QVOP_Matrix_Rows(M) == 3);
  else
    ALGUTILS_CHECK(site, QVOP_Matrix_Rows(M) == 2);
  ALGUTILS_CHECK(site, QVOP_Matrix_Cols(M) == 3);
  // The model and the mask are written after the points were read; they
  // must not be the points, nor each other.
  void* points[2] = {src, dst};
  // M comes first so that a length of 1 leaves out the NULL mask entry, and the overlap checks
  // never receive it.
  void* outputs[2] = {M, mask};
  const uint32_t output_num = mask != NULL ? 2 : 1;
  ALGUTILS_CHECK_TEXT(
      site, !ListsOverlap(Matrices(points, 2), Matrices(outputs, output_num), InPlace::kNothing),
      "Matrix_Overlap(points, outputs) == false");
  ALGUTILS_CHECK_TEXT(site, !ListOverlapsItself(Matrices(outputs, output_num)),
                      "Matrix_Overlap(M, mask) == false");
  return 0;
}

// The checks of one given pyramid level (1 or more) of both lists; cols and
// rows receive the sizes of prev_img[level].
int32_t CheckLevel(const CheckSite& site, void* const* prev_img, void* const* next_img, int level,
                   int* cols, int* rows) {
  // Both entries must be valid before their type and sizes are queried.
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(prev_img[level]));
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(next_img[level]));
  ALGUTILS_CHECK(site, QVOP_Matrix_Type(prev_img[level]) == QVOP_MATRIX_8U);
  ALGUTILS_CHECK(site, QVOP_Matrix_Type(next_img[level]) == QVOP_MATRIX_8U);
  ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(prev_img[level]) == 2);
  ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(next_img[level]) == 2);
  *cols = QVOP_Matrix_Cols(prev_img[level]);
  *rows = QVOP_Matrix_Rows(prev_img[level]);
  // Compared with the sizes just stored through cols and rows. The caller uses those values only
  // after a return of 0.
  ALGUTILS_CHECK_TEXT(site, QVOP_Matrix_Cols(next_img[level]) == *cols,
                      "QVOP_Matrix_Cols(next_img[level]) == cols");
  ALGUTILS_CHECK_TEXT(site, QVOP_Matrix_Rows(next_img[level]) == *rows,
                      "QVOP_Matrix_Rows(next_img[level]) == rows");
  return 0;
}

// Works through the settings, level 0, the further levels if they are given, the point and result
// matrices, and finally the overlaps. err may be NULL; its checks are then left out.
int32_t CheckOpticalFlowPyrLK(const CheckSite& site, void* handle, void* const* prev_img,
                              void* const* next_img, void* prev_pts, void* next_pts, void* status,
                              void* err, const qvivs_alg_utils_opticalflow_pyrlk_param_tag* ctrl) {
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, prev_img != NULL);
  ALGUTILS_CHECK(site, next_img != NULL);
  ALGUTILS_CHECK(site, prev_pts != NULL);
  ALGUTILS_CHECK(site, status != NULL);
  ALGUTILS_CHECK(site, ctrl != NULL);
  // Odd sizes give the window a centre pixel. 3x3 and 21x15 pass; 4x5 fails on its even width.
  ALGUTILS_CHECK(site, ctrl->winSizeX >= 3 && ctrl->winSizeY >= 3 && (ctrl->winSizeX % 2) &&
                           (ctrl->winSizeY % 2));
  // This limit also bounds the level loop below, the shift in it and the number of list entries
  // read.
  ALGUTILS_CHECK_TEXT(site, ctrl->maxLevel <= QVIVS_ALG_UTILS_PYRLK_MAX_LEVEL,
                      "ctrl->maxLevel >= 0 && ctrl->maxLevel <= 5");
  ALGUTILS_CHECK(site, ctrl->flags == 0);

  // Level 0, with the texts naming the first item of each list.
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(*prev_img));
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(*next_img));
  ALGUTILS_CHECK(site, QVOP_Matrix_Type(*prev_img) == QVOP_MATRIX_8U);
  ALGUTILS_CHECK(site, QVOP_Matrix_Type(*next_img) == QVOP_MATRIX_8U);
  ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(*prev_img) == 2);
  ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(*next_img) == 2);
  // The sizes of level 0 are the reference for next_img and for each further level.
  const int level0_cols = QVOP_Matrix_Cols(*prev_img);
  const int level0_rows = QVOP_Matrix_Rows(*prev_img);
  ALGUTILS_CHECK(site, QVOP_Matrix_Cols(*next_img) == level0_cols);
  ALGUTILS_CHECK(site, QVOP_Matrix_Rows(*next_img) == level0_rows);

  // When pyramidGiven is 0, only entry 0 of each list is read, so the lists may be one entry long.
  // Otherwise they must hold maxLevel + 1 entries, the full-size image first.
  if (ctrl->pyramidGiven != 0) {
    // Each level must be exactly level 0 divided by 2^level, with no rounding. For 640x480, level
    // 2 must be 160x120, since 160 << 2 is 640 and 120 << 2 is 480. A width of 642 has no valid
    // level 2: 160 gives 640 and 161 gives 644.
    for (int level = 1; level <= static_cast<int>(ctrl->maxLevel); ++level) {
      int cols = 0;
      int rows = 0;
      const int32_t ret = CheckLevel(site, prev_img, next_img, level, &cols, &rows);
      if (ret != 0) return ret;
      // 64-bit: a level size times 2^level may leave the int range.
      ALGUTILS_CHECK_TEXT(site,
                          (static_cast<int64_t>(cols) << level) == level0_cols &&
                              (static_cast<int64_t>(rows) << level) == level0_rows,
                          "(cols * (1 << level)) == level0_cols && (rows * (1 << level)) == "
                          "level0_rows");
    }
  }

  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(prev_pts));
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(next_pts));
  ALGUTILS_CHECK(site, QVOP_Matrix_Type(prev_pts) == QVOP_MATRIX_32FC2);
  ALGUTILS_CHECK(site, QVOP_Matrix_Type(next_pts) == QVOP_MATRIX_32FC2);
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(status));
  ALGUTILS_CHECK(site, QVOP_Matrix_Type(status) == QVOP_MATRIX_8U);
  if (err != NULL) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(err));
    ALGUTILS_CHECK(site, QVOP_Matrix_Type(err) == QVOP_MATRIX_32F);
  }
  // The tracked points, statuses and errors are written while the levels
  // and the previous points are read.
  const uint32_t levels = ctrl->pyramidGiven != 0 ? ctrl->maxLevel + 1 : 1;
  // err stands last so that a length of 2 drops it when it is NULL.
  void* outputs[3] = {next_pts, status, err};
  const uint32_t output_num = err != NULL ? 3 : 2;
  const algutils::ObjectList written = Matrices(outputs, output_num);
  // Only the entries in use are compared: with a given pyramid and maxLevel 3 that is 4 images,
  // without one just the first.
  ALGUTILS_CHECK_TEXT(site, !ListsOverlap(Matrices(prev_img, levels), written, InPlace::kNothing),
                      "Matrix_Overlap(prev_img, outputs) == false");
  ALGUTILS_CHECK_TEXT(site, !ListsOverlap(Matrices(next_img, levels), written, InPlace::kNothing),
                      "Matrix_Overlap(next_img, outputs) == false");
  // The address of prev_pts serves as a list of one item. With kNothing, passing the same matrix
  // as prev_pts and next_pts is refused.
  ALGUTILS_CHECK_TEXT(site, !ListsOverlap(Matrices(&prev_pts, 1), written, InPlace::kNothing),
                      "Matrix_Overlap(prev_pts, outputs) == false");
  // The results are written side by side for each point, so no two of them may share memory.
  ALGUTILS_CHECK_TEXT(site, !ListOverlapsItself(written),
                      "Matrix_Overlap(outputs, outputs) == false");
  return 0;
}

}  // namespace

// The pattern of all four entry points: the site carries the public function name into the checks,
// a failed check returns its code before any work starts, and the platform's own result is passed
// on unchanged. PlatformOf must come after the checks, which have ruled out a NULL handle.
extern "C" int QVIVS_ALG_Utils_WarpAffine(void* handle, void* const* src, uint32_t num,
                                          void* const* M, void** dst,
                                          const qvivs_alg_utils_warp_param_tag* ctrl) {
  const CheckSite site = algutils::MainSite("QVIVS_ALG_Utils_WarpAffine");
  const int32_t ret = CheckWarpAffine(site, handle, src, num, M, dst, ctrl);
  if (ret != 0) return ret;
  return algutils::PlatformOf(handle).WarpAffine(src, num, M, dst, ctrl);
}

// Has no control structure: the shapes of M[i] and the channel counts of the points say all there
// is about the transform.
extern "C" int QVIVS_ALG_Utils_PerspectiveTransform(void* handle, void* const* src, uint32_t num,
                                                    void* const* M, void** dst) {
  const CheckSite site = algutils::MainSite("QVIVS_ALG_Utils_PerspectiveTransform");
  const int32_t ret = CheckPerspectiveTransform(site, handle, src, num, M, dst);
  if (ret != 0) return ret;
  return algutils::PlatformOf(handle).PerspectiveTransform(src, num, M, dst);
}

// Handles one pair of point sets per call, not a batch. The mask goes to the platform even when it
// is NULL, so the platform side must accept that.
extern "C" int QVIVS_ALG_Utils_EstimateTransform(
    void* handle, void* src, void* dst, void* mask, void* M,
    const qvivs_alg_utils_estimate_transform_param_tag* param) {
  const CheckSite site = algutils::MainSite("QVIVS_ALG_Utils_EstimateTransform");
  const int32_t ret = CheckEstimateTransform(site, handle, src, dst, mask, M, param);
  if (ret != 0) return ret;
  return algutils::PlatformOf(handle).EstimateTransform(src, dst, mask, M, param);
}

// Passes the image lists on without a length: the platform has to derive the number of entries
// from ctrl, as the checks do. err may arrive there as NULL.
extern "C" int QVIVS_ALG_Utils_OpticalFlowPyrLK(
    void* handle, void* const* prev_img, void* const* next_img, void* prev_pts, void* next_pts,
    void* status, void* err, const qvivs_alg_utils_opticalflow_pyrlk_param_tag* ctrl) {
  const CheckSite site = algutils::MainSite("QVIVS_ALG_Utils_OpticalFlowPyrLK");
  const int32_t ret = CheckOpticalFlowPyrLK(site, handle, prev_img, next_img, prev_pts, next_pts,
                                            status, err, ctrl);
  if (ret != 0) return ret;
  return algutils::PlatformOf(handle).OpticalFlowPyrLK(prev_img, next_img, prev_pts, next_pts,
                                                       status, err, ctrl);
}
