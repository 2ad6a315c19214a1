// The members of the unit classes that the class tables name but no
// operation binds: one row per class-table key with its parameter list.
// No behaviour is defined for any of them; each checks its arguments and
// answers "not supported" (class_members.h says how they are reached).
//
// The parameter records are declared here only; a public interface that
// grows one of these operations defines its record as
// `typedef struct <name> { ... } <name>;`.
#pragma once

#include <stdint.h>

// These names must be declared at global scope before the list is expanded. The rows write them
// without `struct`, and class_members.h expands the rows inside namespace algutils, where lookup
// falls back to these. Declared inside the namespace instead, they would be different types from a
// record defined globally under the same tag. While incomplete they can be passed by pointer but
// not copied, measured or read. This one is for calc_hist, whose two input lists each carry their
// own count, while `dst` has none.
struct qvivs_alg_utils_calchist_info_tag;
// Last argument of FFT2D, a row marked 0. Taking the address of an inherited member through
// AlgUtilsACCUnit_ARM gives a pointer to member of the class that declares it, so DeclaredIn
// compares two different classes and the own flag comes out false.
struct qvivs_alg_utils_fft_param_tag;
// The tag is spelled `parm` here, where the other control records say `param`. A definition has to
// match it letter for letter, or this name stays a separate incomplete type. In
// OpticalFlow_Farneback the single count follows `prev`, and `next` and `flow` have no count of
// their own.
struct qvivs_alg_utils_opticalflow_farneback_parm_tag;
// IE_lowLight takes pictures through this record instead of void* handles, and its count comes
// after both pointers. `src` is const and `dst` is not, so a const picture cannot be passed as the
// output, but two writable pictures given in the wrong order still compile.
struct qvvis_pic_v2_tag;
// Shared by four rows, so a change to its layout reaches all of them. IE_lowLight and
// Gmm2Seq_Segmentation read it as `roi`, ClipRectangle takes `rects` with `rect_num`, and
// BoundingRect has it non-const as its output. Stepping from one rectangle to the next needs the
// complete type, so code that indexes `rects` must see the definition first.
struct qvivs_rect_tag;
// Used by Laplacian and again by LoG, where it follows the blur record. Because the two are
// distinct types, giving LoG its records in the wrong order is a compile error, a check that would
// be lost if they were passed as void*.
struct qvivs_alg_utils_laplace_param_tag;
// Used by Blur and as the first of LoG's two records. Blur's matrices are untyped: `src` is const
// void* and `dst` is plain void*, so the compiler accepts a single handle or a list there, and the
// record's type is the main check on the call.
struct qvivs_alg_utils_blur_param_tag;
// Sobel passes `dx` and `dy` as separate int32_t arguments ahead of this record. Both have the
// same type, so exchanging them compiles without a diagnostic.
struct qvivs_alg_utils_sobel_param_tag;
// The Canny forwarder in ClassMemberAccess hands this pointer on unchanged, without copying the
// record or testing it for null. The record therefore has to stay alive until the call returns.
struct qvivs_alg_utils_canny_param_tag;
// In LinearMapping the mask count comes before the mask list, the reverse of `src, num` at the
// start of the same row. LutMapping has the same order but ends in a void* table instead of a
// record.
struct qvivs_alg_utils_linear_mapping_param_tag;
// The upper-case part belongs to the tag, and names are case-sensitive, so a definition in lower
// case would leave this type incomplete.
struct qvivs_alg_utils_CLAHE_param_tag;
// In ClipRectangle this pointer stands between `rect_num` and `count`. Both are uint32_t, and the
// pointer between them makes a call that leaves out one of the arguments fail to compile.
struct qvivs_alg_utils_clip_rectangle_param_tag;
// Shared by the five FeatureMatch rows, so a field added for one is seen by all. The two WithTopN
// rows pass `top_n` and `value` after the record, as uint32_t and float, which convert to each
// other implicitly. Giving 0.5f and 10 in the wrong order compiles and arrives as top_n 0 and
// value 10.0.
struct qvivs_alg_utils_feature_match_param_tag;
// In WarpPerspective `M` is an input list placed before `dst`, with no count of its own. A void**
// converts implicitly to void* const*, so an output list passed as `M` is accepted by the
// compiler.
struct qvivs_alg_utils_warp_param_tag;
// LineDetect works on single handles and has no count. A void** also converts to void*, so passing
// a list where one handle is expected compiles.
struct qvivs_alg_utils_line_detect_info_param_tag;
// Convolution2D takes five void* handles before this record. Their types are identical, so their
// order rests entirely on the caller.
struct qvivs_alg_utils_conv2d_param_tag;
// Reduce has the same shape as Laplacian, Canny, CLAHE, FFT2D and RotateImage: input list, count,
// output list, record. The record type alone keeps their `Fn` pointer types apart, so a function
// fetched for one key cannot be stored as another's.
struct qvivs_alg_utils_reduce_param_tag;
// FeatureDetect starts with the same four handles as FeatureMatch_Hamming, Cosdist and Euclid;
// this type is what distinguishes its signature from theirs.
struct qvivs_alg_utils_feature_detect_param_tag;
// RotateImage is marked 0, so on a NEON unit the call made through AlgUtilsACCUnit_ARM resolves to
// the inherited member.
struct qvivs_alg_utils_rotate_image_param_tag;
// MagAndAng writes two output lists of the same type, `mag` first and then `ang`; the compiler
// cannot detect them being exchanged.
struct qvivs_alg_utils_mag_and_ang_param_tag;
// Belongs to GMM2_IVE alone. Gmm2Seq_Segmentation has a similar key but takes a float, a rectangle
// and a flag instead. In GMM2_IVE one count stands between the two input lists, and four output
// lists follow without counts.
struct qvivs_alg_utils_gmm2_ive_param_tag;
// CCL2 places two output lists before this record, neither with its own count.
struct qvivs_alg_utils_ccl2_param_tag;
// ImageFeaturePointMatch takes an input list but no count, unlike most list rows, so the number of
// entries is not among its arguments.
struct qvivs_alg_utils_image_feature_point_match_param_tag;
// PointPillars_Points2Features has three output lists after its counted input; `num` directly
// follows `src`, and the outputs have no counts.
struct qvivs_alg_utils_pointpillars_points2features_param_tag;
// GridSample has the same arguments as CCL2 apart from this record, yet is marked 1 where CCL2 is
// marked 0. The own flag is worked out from the class that declares the member, not from that
// mark, so the two have to be kept in step.
struct qvivs_alg_utils_gridsample_param_tag;
// DataScatter puts two single handles between its output list and this record. A new row with a
// new record needs a declaration here too: the list is only macro text, so a forgotten one shows
// up as an error where class_members.h expands it, not in this header.
struct qvivs_alg_utils_datascatter_param_tag;

// X(key, neon, (parameters), (arguments)): `neon` is 1 where the NEON unit
// class declares a member of its own for the key, 0 where it inherits the
// plain unit's. Matrix handles are void*; input lists void* const* (const
// void* where the list is untyped), output lists void**; enumerations pass
// their value as int32_t and records by pointer.
// clang-format off
#define ALGUTILS_CLASS_MEMBERS(X)                                                           \
  X(calc_hist, 1,                                                                           \
    (void* const* src1, uint32_t num1, void* const* src2, uint32_t num2, void** dst,        \
     const qvivs_alg_utils_calchist_info_tag* info),                                        \
    (src1, num1, src2, num2, dst, info))                                                    \
  X(FFT2D, 0,                                                                               \
    (void* const* src, uint32_t num, void** dst, const qvivs_alg_utils_fft_param_tag* ctrl), \
    (src, num, dst, ctrl))                                                                  \
  X(OpticalFlow_Farneback, 0,                                                               \
    (void* const* prev, uint32_t num, void* const* next, void** flow,                       \
     const qvivs_alg_utils_opticalflow_farneback_parm_tag* ctrl),                           \
    (prev, num, next, flow, ctrl))                                                          \
  X(IE_lowLight, 0,                                                                         \
    (const qvvis_pic_v2_tag* src, qvvis_pic_v2_tag* dst, uint32_t num,                      \
     const qvivs_rect_tag* roi),                                                            \
    (src, dst, num, roi))                                                                   \
  X(Laplacian, 1,                                                                           \
    (void* const* src, uint32_t num, void** dst,                                            \
     const qvivs_alg_utils_laplace_param_tag* ctrl),                                        \
    (src, num, dst, ctrl))                                                                  \
  X(VibeSeq_Segmentation, 1,                                                                \
    (void* mat0, void* mat1, void* mat2),                                                   \
    (mat0, mat1, mat2))                                                                     \
  X(VibePlusSeq_Segmentation, 0,                                                            \
    (void* mat0, void* mat1, void* mat2, void* mat3),                                       \
    (mat0, mat1, mat2, mat3))                                                               \
  X(GmmSeq_Segmentation, 0,                                                                 \
    (void* mat0, void* mat1, void* mat2, float value),                                      \
    (mat0, mat1, mat2, value))                                                              \
  X(Gmm2Seq_Segmentation, 0,                                                                \
    (void* mat0, void* mat1, void* mat2, void* mat3, float value, void* mat4,               \
     const qvivs_rect_tag* roi, int32_t flag),                                              \
    (mat0, mat1, mat2, mat3, value, mat4, roi, flag))                                       \
  X(Blur, 1,                                                                                \
    (const void* src, uint32_t num, void* dst, const qvivs_alg_utils_blur_param_tag* ctrl), \
    (src, num, dst, ctrl))                                                                  \
  X(Sobel, 1,                                                                               \
    (void* const* src, uint32_t num, void** dst, int32_t dx, int32_t dy,                    \
     const qvivs_alg_utils_sobel_param_tag* ctrl),                                          \
    (src, num, dst, dx, dy, ctrl))                                                          \
  X(Canny, 1,                                                                               \
    (void* const* src, uint32_t num, void** dst, const qvivs_alg_utils_canny_param_tag* ctrl), \
    (src, num, dst, ctrl))                                                                  \
  X(MatrixResizeWithLut, 1,                                                                 \
    (void* const* src, uint32_t num, void** dst, int32_t method, void* lut_x, void* lut_y), \
    (src, num, dst, method, lut_x, lut_y))                                                  \
  X(LinearMapping, 1,                                                                       \
    (void* const* src, uint32_t num, void** dst, uint32_t mask_num, void* const* mask,      \
     const qvivs_alg_utils_linear_mapping_param_tag* ctrl),                                 \
    (src, num, dst, mask_num, mask, ctrl))                                                  \
  X(LutMapping, 1,                                                                          \
    (void* const* src, uint32_t num, void** dst, uint32_t mask_num, void* const* mask,      \
     void* table),                                                                          \
    (src, num, dst, mask_num, mask, table))                                                 \
  X(MaskHideOut, 1,                                                                         \
    (void* const* src, uint32_t num, void* mask, void** dst1, void** dst2,                  \
     uint32_t value_num, const float* values, uint32_t count, void* mat),                   \
    (src, num, mask, dst1, dst2, value_num, values, count, mat))                            \
  X(CLAHE, 1,                                                                               \
    (void* const* src, uint32_t num, void** dst, const qvivs_alg_utils_CLAHE_param_tag* ctrl), \
    (src, num, dst, ctrl))                                                                  \
  X(ClipRectangle, 1,                                                                       \
    (void* const* src, uint32_t num, void** dst, const qvivs_rect_tag* rects,               \
     uint32_t rect_num, const qvivs_alg_utils_clip_rectangle_param_tag* ctrl,               \
     uint32_t count),                                                                       \
    (src, num, dst, rects, rect_num, ctrl, count))                                          \
  X(Integral, 1,                                                                            \
    (void* const* src, uint32_t num, void** sum, void** sqsum),                             \
    (src, num, sum, sqsum))                                                                 \
  X(MatrixCopy, 0,                                                                          \
    (void* const* src, uint32_t num, void** dst),                                           \
    (src, num, dst))                                                                        \
  X(FeatureMatch_Hamming, 0,                                                                \
    (void* mat0, void* mat1, void* mat2, void* mat3,                                        \
     const qvivs_alg_utils_feature_match_param_tag* ctrl),                                  \
    (mat0, mat1, mat2, mat3, ctrl))                                                         \
  X(FeatureMatch_Cosdist, 1,                                                                \
    (void* mat0, void* mat1, void* mat2, void* mat3,                                        \
     const qvivs_alg_utils_feature_match_param_tag* ctrl),                                  \
    (mat0, mat1, mat2, mat3, ctrl))                                                         \
  X(FeatureMatch_Euclid, 1,                                                                 \
    (void* mat0, void* mat1, void* mat2, void* mat3,                                        \
     const qvivs_alg_utils_feature_match_param_tag* ctrl),                                  \
    (mat0, mat1, mat2, mat3, ctrl))                                                         \
  X(FeatureMatch_CosdistWithTopN, 1,                                                        \
    (void* mat0, void* mat1, void* mat2, void** dst1, void** dst2,                          \
     const qvivs_alg_utils_feature_match_param_tag* ctrl, uint32_t top_n, float value),     \
    (mat0, mat1, mat2, dst1, dst2, ctrl, top_n, value))                                     \
  X(FeatureMatch_EuclidWithTopN, 0,                                                         \
    (void* mat0, void* mat1, void* mat2, void** dst1, void** dst2,                          \
     const qvivs_alg_utils_feature_match_param_tag* ctrl, uint32_t top_n, float value),     \
    (mat0, mat1, mat2, dst1, dst2, ctrl, top_n, value))                                     \
  X(WarpPerspective, 1,                                                                     \
    (void* const* src, uint32_t num, void* const* M, void** dst,                            \
     const qvivs_alg_utils_warp_param_tag* ctrl),                                           \
    (src, num, M, dst, ctrl))                                                               \
  X(LoG, 1,                                                                                 \
    (void* const* src, uint32_t num, void** dst1, void** dst2,                              \
     const qvivs_alg_utils_blur_param_tag* blur, const qvivs_alg_utils_laplace_param_tag* laplace), \
    (src, num, dst1, dst2, blur, laplace))                                                  \
  X(LineDetect, 1,                                                                          \
    (void* src, void* dst, const qvivs_alg_utils_line_detect_info_param_tag* ctrl),         \
    (src, dst, ctrl))                                                                       \
  X(Convolution2D, 0,                                                                       \
    (void* mat0, void* mat1, void* mat2, void* mat3, void* mat4,                            \
     const qvivs_alg_utils_conv2d_param_tag* ctrl),                                         \
    (mat0, mat1, mat2, mat3, mat4, ctrl))                                                   \
  X(Reduce, 1,                                                                              \
    (void* const* src, uint32_t num, void** dst, const qvivs_alg_utils_reduce_param_tag* ctrl), \
    (src, num, dst, ctrl))                                                                  \
  X(BoundingRect, 0,                                                                        \
    (void* src, qvivs_rect_tag* rect),                                                      \
    (src, rect))                                                                            \
  X(FeatureDetect, 1,                                                                       \
    (void* mat0, void* mat1, void* mat2, void* mat3,                                        \
     const qvivs_alg_utils_feature_detect_param_tag* ctrl),                                 \
    (mat0, mat1, mat2, mat3, ctrl))                                                         \
  X(RotateImage, 0,                                                                         \
    (void* const* src, uint32_t num, void** dst,                                            \
     const qvivs_alg_utils_rotate_image_param_tag* ctrl),                                   \
    (src, num, dst, ctrl))                                                                  \
  X(MagAndAng, 0,                                                                           \
    (void* const* src, uint32_t num, void** mag, void** ang,                                \
     const qvivs_alg_utils_mag_and_ang_param_tag* ctrl),                                    \
    (src, num, mag, ang, ctrl))                                                             \
  X(GMM2_IVE, 0,                                                                            \
    (void* const* src1, uint32_t num, void* const* src2, void** dst1, void** dst2,          \
     void** dst3, void** dst4, const qvivs_alg_utils_gmm2_ive_param_tag* ctrl),             \
    (src1, num, src2, dst1, dst2, dst3, dst4, ctrl))                                        \
  X(Bit16ToBit8, 0,                                                                         \
    (void* const* src, uint32_t num, void** dst, uint32_t value0, uint32_t value1,          \
     uint32_t value2),                                                                      \
    (src, num, dst, value0, value1, value2))                                                \
  X(CCL2, 0,                                                                                \
    (void* const* src, uint32_t num, void** dst1, void** dst2,                              \
     const qvivs_alg_utils_ccl2_param_tag* ctrl),                                           \
    (src, num, dst1, dst2, ctrl))                                                           \
  X(ImageFeaturePointMatch, 0,                                                              \
    (void* const* src, void** dst1, void** dst2,                                            \
     const qvivs_alg_utils_image_feature_point_match_param_tag* ctrl),                      \
    (src, dst1, dst2, ctrl))                                                                \
  X(PointPillars_Points2Features, 0,                                                        \
    (void* const* src, uint32_t num, void** dst1, void** dst2, void** dst3,                 \
     const qvivs_alg_utils_pointpillars_points2features_param_tag* ctrl),                   \
    (src, num, dst1, dst2, dst3, ctrl))                                                     \
  X(GridSample, 1,                                                                          \
    (void* const* src, uint32_t num, void** dst1, void** dst2,                              \
     const qvivs_alg_utils_gridsample_param_tag* ctrl),                                     \
    (src, num, dst1, dst2, ctrl))                                                           \
  X(ThinPlateSpline, 0,                                                                     \
    (void* mat0, void* mat1, void* mat2),                                                   \
    (mat0, mat1, mat2))                                                                     \
  X(DataScatter, 0,                                                                         \
    (void* const* src, uint32_t num, void** dst, void* mat0, void* mat1,                    \
     const qvivs_alg_utils_datascatter_param_tag* ctrl),                                    \
    (src, num, dst, mat0, mat1, ctrl))                                                      \
  X(RayIntersect_AccelBuild, 1,                                                             \
    (void* const* list1, void* const* list2, int32_t value, int32_t build_type, void* mat), \
    (list1, list2, value, build_type, mat))
// clang-format on

// Expands to its argument list without the parentheses.
#define ALGUTILS_UNPAREN_(...) __VA_ARGS__
