// The operations that the algorithm-utility handle binds and dispatches:
// one row per operation with its operation id, its dispatch template, the
// number of 32-bit argument words after the handle (a 64-bit length counts
// two) and its parameter list. The row order is the binding order.
//
// The parameter records are declared here only; the public interface
// defines them. Define each as `typedef struct <name> { ... } <name>;`.
#pragma once

#include <stdint.h>

// Keeps the list of algorithm-utility operations in one macro and derives the binding slots and a
// compile-time description table from it. A consumer defines a macro with six parameters, passes
// it to ALGUTILS_OPERATIONS, takes the columns it needs from each row and undefines it again. The
// enum and the table expand the same list, so a slot number is also the index of its row. The
// dispatcher and the kernel table are built on the same rows, and an edited row therefore changes
// the slot, the log name, the dispatch template and the kernel signature together.
struct qvivs_alg_utils_opticalflow_pyrlk_param_tag;
// Incomplete types are enough for these records, because the rows pass them by pointer and nothing
// here reads a field or needs a size. A translation unit that looks inside a record must include
// its definition. The declarations have to stay at global scope: moved into namespace algutils
// they would name different types, and kernels taking the public records would no longer match the
// rows.
struct qvivs_alg_utils_dilate_erode_param_tag;
struct qvivs_alg_utils_arithmetic_param_tag;
struct qvivs_alg_utils_weighted_sum_param_tag;
struct qvivs_alg_utils_thresh_param_tag;
struct qvivs_alg_utils_medianblur_param_tag;
struct qvivs_alg_utils_image_flip_param_tag;
struct qvivs_alg_utils_cvt_color_param_tag;
struct qvivs_alg_utils_matrix_multiply_param_tag;
struct qvivs_alg_utils_warp_param_tag;
// This name and CNNPreProcessParam have no tag suffix, so the struct tag itself must carry the
// public name. A typedef of an unnamed struct under the same name would clash with this
// declaration, which is why the definition has to repeat the name after the struct keyword.
struct QVOP_Rect_t;
struct CNNPreProcessParam;
// CnnPreProcess takes two records: CNNPreProcessParam as param and this one as ctrl, in that
// order. They are distinct types, so a caller or kernel that swaps them fails to compile.
struct qvivs_alg_utils_cnnpre_param_tag;
// The YoloPostProcess row repeats, after the handle, the exact parameter list of
// YoloPostProcess_c: config, layer_data, layer_bias, layer_num, numboxes, result. A kernel is held
// as a plain function pointer, which allows no conversion of parameters, so a changed type or
// constness in the row must be changed in the kernel as well.
struct qvivs_alg_utils_yolopost_config_tag;
struct qvivs_alg_utils_roialign_param_tag;
struct qvivs_alg_utils_interpolate_param_tag;
struct qvivs_alg_utils_multiclass_nms_param_tag;
struct qvivs_alg_utils_plate_gray_edge_param_tag;
struct qvivs_alg_utils_find_contours_param_tag;
// FindContours receives this record through a pointer to non-const, unlike its param record,
// because the operation reports through it. MinAreaRect does the same with the rotated rectangle
// record. The other records declared here reach their operations through pointers to const.
struct qvivs_alg_utils_find_contours_result_tag;
struct qvivs_alg_utils_rotated_rect_tag;
struct qvivs_alg_utils_estimate_transform_param_tag;
struct qvivs_alg_utils_vl_fusion_head_config_tag;

// Declared at global scope, outside namespace algutils, and needed only as a reference type in the
// signatures. Both the platform and its units are handled through this base: a platform binding
// casts it down to AlgUtilsPlatform, a kernel to AlgUtilsACCUnit. That lets one signature per
// operation serve both levels, but the cast is static, so a platform passed where a unit is
// expected would not be caught.
class IAlgUtils;

// X(Op, id, template, argument words, (parameters), (arguments)).
// Matrix, image and buffer handles are void*; input lists void* const*,
// output lists void**. The soft-max mode is the enum's value.
// clang-format off
#define ALGUTILS_OPERATIONS(X)                                                              \
  X(OpticalFlowPyrLK, 67, kTryAll, 7,                                                       \
    (void* const* prev_img, void* const* next_img, void* prev_pts, void* next_pts,          \
     void* status, void* err, const qvivs_alg_utils_opticalflow_pyrlk_param_tag* ctrl),     \
    (prev_img, next_img, prev_pts, next_pts, status, err, ctrl))                            \
  X(DilateErode, 15, kTryAll, 5,                                                            \
    (const void* src, uint32_t num, void* dst,                                              \
     const qvivs_alg_utils_dilate_erode_param_tag* ctrl, int32_t dilate),                   \
    (src, num, dst, ctrl, dilate))                                                          \
  X(Arithmetic, 16, kTryAll, 5,                                                             \
    (void* const* src1, void* const* src2, uint32_t num, void** dst,                        \
     const qvivs_alg_utils_arithmetic_param_tag* ctrl),                                     \
    (src1, src2, num, dst, ctrl))                                                           \
  X(WeightedSum, 17, kTryAll, 5,                                                            \
    (void* const* src, uint32_t src_num, void* dst, const float* weights,                   \
     const qvivs_alg_utils_weighted_sum_param_tag* ctrl),                                   \
    (src, src_num, dst, weights, ctrl))                                                     \
  X(img_thresh_base, 18, kTryAll, 4,                                                        \
    (void* const* src, void** dst, uint32_t num, const qvivs_alg_utils_thresh_param_tag* ctrl), \
    (src, dst, num, ctrl))                                                                  \
  X(MedianBlur, 21, kSingle, 4,                                                             \
    (const void* src, uint32_t num, void* dst, const qvivs_alg_utils_medianblur_param_tag* ctrl), \
    (src, num, dst, ctrl))                                                                  \
  X(CCL, 22, kSingle, 7,                                                                    \
    (void* const* src, uint32_t num, int32_t connectivity, int32_t min_area,                \
     int32_t max_area, void** labels, void** stats),                                        \
    (src, num, connectivity, min_area, max_area, labels, stats))                            \
  X(ImageFlip, 25, kTryAll, 4,                                                              \
    (void* const* src, uint32_t num, void** dst,                                            \
     const qvivs_alg_utils_image_flip_param_tag* ctrl),                                     \
    (src, num, dst, ctrl))                                                                  \
  X(BilinearResize, 26, kTryAll, 5,                                                         \
    (void* const* src, uint32_t num, void** dst, int32_t src_roi, int32_t dst_roi),         \
    (src, num, dst, src_roi, dst_roi))                                                      \
  X(ResizeWithCS, 27, kTryAll, 5,                                                           \
    (void** dst, void* const* src, uint32_t num, const char* scale_mode,                    \
     const char* csc_mode),                                                                 \
    (dst, src, num, scale_mode, csc_mode))                                                  \
  X(MatrixResize, 28, kTryAll, 4,                                                           \
    (void* const* src, uint32_t num, void** dst, int32_t method),                           \
    (src, num, dst, method))                                                                \
  X(MatrixCvtColor, 30, kSingle, 4,                                                         \
    (void* const* src, uint32_t num, void** dst,                                            \
     const qvivs_alg_utils_cvt_color_param_tag* ctrl),                                      \
    (src, num, dst, ctrl))                                                                  \
  X(ConvertCS, 31, kSingle, 6,                                                              \
    (void* const* src, uint32_t num, void** dst, int32_t src_roi, int32_t dst_roi,          \
     int32_t csc_mode),                                                                     \
    (src, num, dst, src_roi, dst_roi, csc_mode))                                            \
  X(DataTypeConvert, 39, kTryAll, 3,                                                        \
    (void* const* src, uint32_t num, void** dst),                                           \
    (src, num, dst))                                                                        \
  X(MatrixMultiply, 40, kTryAll, 6,                                                         \
    (void* const* matA, uint32_t numA, void* const* matB, uint32_t numB, void** matC,       \
     const qvivs_alg_utils_matrix_multiply_param_tag* ctrl),                                \
    (matA, numA, matB, numB, matC, ctrl))                                                   \
  X(WarpAffine, 41, kTryAll, 5,                                                             \
    (void* const* src, uint32_t num, void* const* M, void** dst,                            \
     const qvivs_alg_utils_warp_param_tag* ctrl),                                           \
    (src, num, M, dst, ctrl))                                                               \
  X(CnnPreProcess, 0, kTryAll, 6,                                                           \
    (void* const* src_image, const QVOP_Rect_t* src_rect, uint32_t src_num, void* dst,      \
     const CNNPreProcessParam* param, const qvivs_alg_utils_cnnpre_param_tag* ctrl),        \
    (src_image, src_rect, src_num, dst, param, ctrl))                                       \
  X(TopN, 47, kSingle, 7,                                                                   \
    (void* const* in_data, uint32_t in_num, uint32_t split_num, const uint32_t* split_array, \
     const uint32_t* top_number, const float* score_thresh, void* result_mat),              \
    (in_data, in_num, split_num, split_array, top_number, score_thresh, result_mat))        \
  X(YoloPostProcess, 48, kSingle, 6,                                                        \
    (const qvivs_alg_utils_yolopost_config_tag* config, void* const* layer_data,            \
     const void* const* layer_bias, uint32_t layer_num, const uint32_t* numboxes,           \
     void* result),                                                                         \
    (config, layer_data, layer_bias, layer_num, numboxes, result))                          \
  X(Approximate_SoftMax, 49, kTryAll, 5,                                                    \
    (void* const* src, uint32_t num, void** dst, int32_t axis, int32_t mode),               \
    (src, num, dst, axis, mode))                                                            \
  X(RoiAlign, 50, kSingle, 3,                                                               \
    (void* const* src, void* dst, const qvivs_alg_utils_roialign_param_tag* roi_align_param), \
    (src, dst, roi_align_param))                                                            \
  X(InterPolate, 51, kSingle, 4,                                                            \
    (void* const* src, uint32_t num, void** dst,                                            \
     const qvivs_alg_utils_interpolate_param_tag* interpolate_param),                       \
    (src, num, dst, interpolate_param))                                                     \
  X(Transpose, 52, kTryAll, 4,                                                              \
    (void* const* src, uint32_t num, void** dst, const uint32_t* axis),                     \
    (src, num, dst, axis))                                                                  \
  X(Multiclass_Nms, 53, kSingle, 4,                                                         \
    (void* const* src, void* dst, void* index,                                              \
     const qvivs_alg_utils_multiclass_nms_param_tag* multiclass_param),                     \
    (src, dst, index, multiclass_param))                                                    \
  X(ArgMax, 54, kTryAll, 4,                                                                 \
    (void* const* src, uint32_t num, void** dst, uint32_t axis),                            \
    (src, num, dst, axis))                                                                  \
  X(PlateGrayEdge, 56, kTryAll, 3,                                                          \
    (void* src, void* dst, const qvivs_alg_utils_plate_gray_edge_param_tag* ctrl),          \
    (src, dst, ctrl))                                                                       \
  X(FindContours, 57, kTryAll, 4,                                                           \
    (void* src, void* buf, const qvivs_alg_utils_find_contours_param_tag* param,            \
     qvivs_alg_utils_find_contours_result_tag* result),                                     \
    (src, buf, param, result))                                                              \
  X(MinAreaRect, 59, kTryAll, 2,                                                            \
    (void* src, qvivs_alg_utils_rotated_rect_tag* rrect),                                   \
    (src, rrect))                                                                           \
  X(PerspectiveTransform, 61, kTryAll, 4,                                                   \
    (void* const* src, uint32_t num, void* const* M, void** dst),                           \
    (src, num, M, dst))                                                                     \
  X(EstimateTransform, 62, kTryAll, 5,                                                      \
    (void* src, void* dst, void* mask, void* M,                                             \
     const qvivs_alg_utils_estimate_transform_param_tag* param),                            \
    (src, dst, mask, M, param))                                                             \
  X(Proposal, 63, kTryAll, 9,                                                               \
    (void* proposal_handle, void* bottom_score, void* bottom_anchor, void* bottom_im_info,  \
     void* top_roi, void* top_score, void* anchors, void* keep_index, void* proposals),     \
    (proposal_handle, bottom_score, bottom_anchor, bottom_im_info, top_roi, top_score,      \
     anchors, keep_index, proposals))                                                       \
  X(CRC32, 64, kTryAll, 4,                                                                  \
    (const void* buf, uint64_t len, uint32_t* crc),                                         \
    (buf, len, crc))                                                                        \
  X(ImageCopy, 68, kTryAll, 3,                                                              \
    (void* const* src, uint32_t num, void** dst),                                           \
    (src, num, dst))                                                                        \
  X(DictCreateFromInt, 76, kTryAll, 2,                                                      \
    (const int32_t* ptr, int32_t count),                                                    \
    (ptr, count))                                                                           \
  X(DictDestroy, 76, kTryAll, 0, (), ())                                                    \
  X(DictExtendSpecial, 76, kTryAll, 2,                                                      \
    (const int32_t* specials, int32_t size),                                                \
    (specials, size))                                                                       \
  X(WordInDict, 76, kTryAll, 4,                                                             \
    (void* const* src, void* const* len, int32_t num, void** dst),                          \
    (src, len, num, dst))                                                                   \
  X(OneHot, 77, kTryAll, 3,                                                                 \
    (void* const* src, int32_t num, void** dst),                                            \
    (src, num, dst))                                                                        \
  X(Viterbi, 78, kTryAll, 7,                                                                \
    (void* const* src, void* const* len, void* transitions_net, void* start_transitions,    \
     void* end_transitions, int32_t num, void** dst),                                       \
    (src, len, transitions_net, start_transitions, end_transitions, num, dst))              \
  X(VL_Fusion_Head, 86, kTryAll, 8,                                                         \
    (const qvivs_alg_utils_vl_fusion_head_config_tag* config,                               \
     void* const* dot_product_logits, void* const* logits_companions,                       \
     void* const* box_regression, void* const* regression_companions,                       \
     void* const* anchor, uint32_t layer_num, void* result),                                \
    (config, dot_product_logits, logits_companions, box_regression,                         \
     regression_companions, anchor, layer_num, result))
// clang-format on

namespace algutils {

// Binding slot of each operation, in binding order.
enum class Op : int {
// Takes only the name column and ends each enumerator with a comma. No value is assigned, so the
// slot comes from the row's position and not from its id: OpticalFlowPyrLK has id 67 but slot 0,
// and CnnPreProcess has id 0 but slot 16. Moving a row renumbers the slots after it, so slot
// numbers should not be stored or exchanged between separately built binaries.
#define ALGUTILS_OP_ENUM_(name, id, tmpl, words, params, args) name,
  // The last row also leaves a trailing comma, which is what allows kCount to follow directly.
  // VL_Fusion_Head, the last of the rows, gets 39 and kCount becomes 40. A new row belongs inside
  // the list, because an enumerator placed after kCount would have no row in kOperations.
  ALGUTILS_OPERATIONS(ALGUTILS_OP_ENUM_)
#undef ALGUTILS_OP_ENUM_
      kCount
};
// Currently 40, and it sizes arrays indexed by Op. It is not interchangeable with kOperationCount,
// which is 89 and sizes arrays indexed by operation id. The ids have gaps and repeat: the four
// dictionary rows share 76, so the 40 slots cover 37 different ids.
constexpr int kBindingCount = static_cast<int>(Op::kCount);

// The two dispatch templates.
enum class DispatchKind : int {
  // The enumerator names are part of the row syntax, since the template column is pasted after
  // DispatchKind:: when the table is built; renaming one means changing every row that uses it.
  // Under this template the same call may run on several units in turn, each with the same
  // arguments. A placeholder kernel returns -1, so the search goes on past it to the next unit.
  kTryAll,  // preferred units, then every eligible unit, until one answers 0
  // With no second attempt, a placeholder's -1 or a kernel's own error becomes the result of the
  // operation. Nine rows use this template, among them MedianBlur, TopN and YoloPostProcess.
  kSingle,  // exactly one unit; its result is passed through
};

// What fixes one dispatch instance.
struct OperationInfo {
  // Made by stringizing the row's name, so it matches the enumerator letter for letter, as in
  // "InterPolate" or "img_thresh_base". It also tells apart rows that share an id:
  // OperationName(76) can give only one name for the four dictionary operations, while this field
  // differs for each. It points to a string literal and needs no release.
  const char* name;  // the operation name; function name of its log lines
  // Not unique across rows, so it cannot be used to find a row or a binding; use the Op value for
  // that. Whatever is keyed by id treats the four dictionary operations as one, so a preferred
  // unit list stored under 76 applies to all of them.
  int32_t id;        // the operation id (statistics slot, preferred map key)
  DispatchKind dispatch;
  // Written by hand in each row and not computed from the parameter list, so both must be edited
  // together. A pointer counts as one word whatever its size on the build target. CRC32 has three
  // parameters but 4 words: 1 for buf, 2 for the 64-bit len and 1 for crc. DictDestroy takes
  // nothing and has 0.
  int32_t argument_words;  // 32-bit argument words after the handle
};

// The rows, in binding order.
inline constexpr OperationInfo kOperations[kBindingCount] = {
#define ALGUTILS_OP_INFO_(name, id, tmpl, words, params, args) \
  {#name, id, DispatchKind::tmpl, words},
    ALGUTILS_OPERATIONS(ALGUTILS_OP_INFO_)
#undef ALGUTILS_OP_INFO_
};

// Indexes by slot without a range check, so op must be a real operation; kCount would address the
// entry just past the end. Being constexpr, it lets the dispatcher choose its template with if
// constexpr, so just one of try_all and single is instantiated per operation. The reference is to
// static storage and stays valid for the whole program.
constexpr const OperationInfo& Info(Op op) { return kOperations[static_cast<int>(op)]; }

}  // namespace algutils
