// The unit-class members that the class tables name but no operation
// binds, and the look-up from a class-table key to what a unit runs for it.
//
// No behaviour is defined for these members. Each one refuses arguments
// that no request could carry (a missing list, handle or record, a count
// outside 1..1024) with the failed-check line and -2, like the kernels do;
// otherwise it logs "not supported on unit <name>" and answers -1. A caller
// that tries one unit after another thus ends with a failure on every unit,
// never with a silent success.
#include "algutils/class_members.h"

#include <map>

#include "alg_module_log.h"
#include "algutils/algutils_checks.h"

namespace {

// Source tag for both kinds of log line here, the failed checks and the "not supported" answers.
// The NEON members forward to the plain ones, so their lines carry this tag too, and only the unit
// name in the "not supported" line tells the units apart.
constexpr const char* kClassMemberSource = "AlgUtilsACCUnit";
// Upper bound that also limits how far a handle list is scanned. The count check spells 1024 out
// in its log text, so a change here has to be made in that text as well.
constexpr uint32_t kClassMemberMaxItems = 1024;

// Common ending of the members once their arguments have passed. The -1 keeps "this unit cannot do
// it" distinct from the -2 of a malformed request. `key` is the member's own name, handed in
// through __func__.
int32_t AnswerNotSupported(const AlgUtilsACCUnit& unit, const char* key) {
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kClassMemberSource, key,
             "not supported on unit %s\n", unit.name().c_str());
  return -1;
}

// The handles of a list that comes with its count.
bool ClassMemberItemsPresent(const void* list, uint32_t num) {
  // The parameter is const void* so that void* const*, void** and the untyped lists of Blur all
  // convert to it without a cast at the call. What it points to must really be an array of
  // handles.
  const auto* items = static_cast<void* const*>(list);
  // Stops at the first gap: for {a, null, b} with num 3 it answers false at i = 1. Neither the
  // list pointer nor `num` is tested here, so the calling macro has to do both first; with num 0
  // the loop would not run and the answer would be true.
  for (uint32_t i = 0; i < num; ++i)
    if (items[i] == nullptr) return false;
  return true;
}

}  // namespace

// Has to be a macro: __func__ must expand inside the member being checked, so that the log line
// names that member. In a helper function it would give the helper's name instead.
#define CLASS_MEMBER_SITE \
  algutils::CheckSite { kClassMemberSource, __func__ }

// A handle, record or array that must be there.
#define CLASS_MEMBER_CHECK_PRESENT(pointer) \
  ALGUTILS_CHECK_TEXT(CLASS_MEMBER_SITE, (pointer) != nullptr, #pointer " != NULL")

// A count of 1 to 1024 items.
#define CLASS_MEMBER_CHECK_COUNT(num)                                                \
  ALGUTILS_CHECK_TEXT(CLASS_MEMBER_SITE, (num) > 0 && (num) <= kClassMemberMaxItems, \
                      #num " > 0 && " #num " <= 1024")

// A list of `num` handles, all there; `num` checked before the list is read.
#define CLASS_MEMBER_CHECK_LIST(list, num)                                         \
  do {                                                                             \
    CLASS_MEMBER_CHECK_PRESENT(list);                                              \
    CLASS_MEMBER_CHECK_COUNT(num);                                                 \
    ALGUTILS_CHECK_TEXT(CLASS_MEMBER_SITE, ClassMemberItemsPresent((list), (num)), \
                        #list "[i] != NULL");                                      \
  } while (0)

// A list whose length no argument gives: it holds at least its first handle.
#define CLASS_MEMBER_CHECK_FIRST(list)                                         \
  do {                                                                         \
    CLASS_MEMBER_CHECK_PRESENT(list);                                          \
    ALGUTILS_CHECK_TEXT(CLASS_MEMBER_SITE, ClassMemberItemsPresent((list), 1), \
                        #list "[0] != NULL");                                  \
  } while (0)

// Masks: none (mask_num 0, the list is not read), one for every item, or one
// per item.
#define CLASS_MEMBER_CHECK_MASKS(mask, mask_num, num)                                       \
  do {                                                                                      \
    ALGUTILS_CHECK_TEXT(CLASS_MEMBER_SITE,                                                  \
                        (mask_num) == 0 || (mask_num) == 1 || (mask_num) == (num),          \
                        #mask_num " == 0 || " #mask_num " == 1 || " #mask_num " == " #num); \
    if ((mask_num) != 0) CLASS_MEMBER_CHECK_LIST(mask, mask_num);                           \
  } while (0)

// Usable only inside a member, since it takes *this and __func__ from the place of use. The
// members generated by macros also get their own name here, because `key` is the function name by
// the time the compiler sees it.
#define CLASS_MEMBER_NOT_SUPPORTED() AnswerNotSupported(*this, __func__)

// Members mapping a list of matrices onto a list of as many, under one
// parameter record, check alike.
#define CLASS_MEMBER_LIST_TO_LIST(key, record)                                                   \
  int32_t AlgUtilsACCUnit::key(void* const* src, uint32_t num, void** dst, const record* ctrl) { \
    CLASS_MEMBER_CHECK_LIST(src, num);                                                           \
    CLASS_MEMBER_CHECK_LIST(dst, num);                                                           \
    CLASS_MEMBER_CHECK_PRESENT(ctrl);                                                            \
    return CLASS_MEMBER_NOT_SUPPORTED();                                                         \
  }
// Each line defines one complete member. With num 4, src[0..3] and dst[0..3] must be non-null and
// ctrl must be present, or the answer is -2. The log texts are built from the parameter names, as
// in "src != NULL", so renaming a parameter in the macro also changes what is logged.
CLASS_MEMBER_LIST_TO_LIST(FFT2D, qvivs_alg_utils_fft_param_tag)
CLASS_MEMBER_LIST_TO_LIST(Laplacian, qvivs_alg_utils_laplace_param_tag)
CLASS_MEMBER_LIST_TO_LIST(Canny, qvivs_alg_utils_canny_param_tag)
CLASS_MEMBER_LIST_TO_LIST(CLAHE, qvivs_alg_utils_CLAHE_param_tag)
CLASS_MEMBER_LIST_TO_LIST(Reduce, qvivs_alg_utils_reduce_param_tag)
CLASS_MEMBER_LIST_TO_LIST(RotateImage, qvivs_alg_utils_rotate_image_param_tag)
#undef CLASS_MEMBER_LIST_TO_LIST

int32_t AlgUtilsACCUnit::calc_hist(void* const* src1, uint32_t num1, void* const* src2,
                                   uint32_t num2, void** dst,
                                   const qvivs_alg_utils_calchist_info_tag* info) {
  // The two source lists have separate counts, each held to 1..1024 on its own; nothing requires
  // num1 and num2 to agree.
  CLASS_MEMBER_CHECK_LIST(src1, num1);
  CLASS_MEMBER_CHECK_LIST(src2, num2);
  // The output list follows the first source list: with num1 = 2 and num2 = 5, two dst handles are
  // read and five from src2.
  CLASS_MEMBER_CHECK_LIST(dst, num1);
  CLASS_MEMBER_CHECK_PRESENT(info);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// One count governs all three lists, so prev, next and flow need `num` handles each. Checks run in
// the order written and the first failure returns, so a request with several faults logs only the
// first.
int32_t AlgUtilsACCUnit::OpticalFlow_Farneback(
    void* const* prev, uint32_t num, void* const* next, void** flow,
    const qvivs_alg_utils_opticalflow_farneback_parm_tag* ctrl) {
  CLASS_MEMBER_CHECK_LIST(prev, num);
  CLASS_MEMBER_CHECK_LIST(next, num);
  CLASS_MEMBER_CHECK_LIST(flow, num);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

int32_t AlgUtilsACCUnit::IE_lowLight(const qvvis_pic_v2_tag* src, qvvis_pic_v2_tag* dst,
                                     uint32_t num, const qvivs_rect_tag* roi) {
  // src and dst point to picture records, not to lists of handles, so there are no items to test
  // for null; only the two addresses and the count are checked. The fields of the records are not
  // read.
  CLASS_MEMBER_CHECK_PRESENT(src);
  CLASS_MEMBER_CHECK_PRESENT(dst);
  CLASS_MEMBER_CHECK_COUNT(num);
  CLASS_MEMBER_CHECK_PRESENT(roi);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// Takes single handles and no count. A missing handle is reported under its parameter name, so
// "mat1 != NULL" in the log points at the second argument.
int32_t AlgUtilsACCUnit::VibeSeq_Segmentation(void* mat0, void* mat1, void* mat2) {
  CLASS_MEMBER_CHECK_PRESENT(mat0);
  CLASS_MEMBER_CHECK_PRESENT(mat1);
  CLASS_MEMBER_CHECK_PRESENT(mat2);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// Same scheme as VibeSeq_Segmentation with a fourth required handle.
int32_t AlgUtilsACCUnit::VibePlusSeq_Segmentation(void* mat0, void* mat1, void* mat2, void* mat3) {
  CLASS_MEMBER_CHECK_PRESENT(mat0);
  CLASS_MEMBER_CHECK_PRESENT(mat1);
  CLASS_MEMBER_CHECK_PRESENT(mat2);
  CLASS_MEMBER_CHECK_PRESENT(mat3);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// The float is left unnamed because nothing reads it: whatever its value, a call with three
// handles present ends in -1.
int32_t AlgUtilsACCUnit::GmmSeq_Segmentation(void* mat0, void* mat1, void* mat2, float /*value*/) {
  CLASS_MEMBER_CHECK_PRESENT(mat0);
  CLASS_MEMBER_CHECK_PRESENT(mat1);
  CLASS_MEMBER_CHECK_PRESENT(mat2);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// The unnamed float and flag do not affect the answer. All five matrices and the region are
// required.
int32_t AlgUtilsACCUnit::Gmm2Seq_Segmentation(void* mat0, void* mat1, void* mat2, void* mat3,
                                              float /*value*/, void* mat4,
                                              const qvivs_rect_tag* roi, int32_t /*flag*/) {
  CLASS_MEMBER_CHECK_PRESENT(mat0);
  CLASS_MEMBER_CHECK_PRESENT(mat1);
  CLASS_MEMBER_CHECK_PRESENT(mat2);
  CLASS_MEMBER_CHECK_PRESENT(mat3);
  CLASS_MEMBER_CHECK_PRESENT(mat4);
  // A null region is refused with -2; it is not taken as a request for the full picture.
  CLASS_MEMBER_CHECK_PRESENT(roi);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// src and dst are declared as untyped pointers, yet both are read as arrays of `num` handles, like
// the typed lists of the other members. A caller therefore passes the address of a handle array
// here even for one matrix, with num 1.
int32_t AlgUtilsACCUnit::Blur(const void* src, uint32_t num, void* dst,
                              const qvivs_alg_utils_blur_param_tag* ctrl) {
  CLASS_MEMBER_CHECK_LIST(src, num);
  CLASS_MEMBER_CHECK_LIST(dst, num);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// dx and dy are not looked at, so no combination of them is refused; only the lists, the count and
// the record decide between -2 and -1.
int32_t AlgUtilsACCUnit::Sobel(void* const* src, uint32_t num, void** dst, int32_t /*dx*/,
                               int32_t /*dy*/, const qvivs_alg_utils_sobel_param_tag* ctrl) {
  CLASS_MEMBER_CHECK_LIST(src, num);
  CLASS_MEMBER_CHECK_LIST(dst, num);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// `method` is not checked either.
int32_t AlgUtilsACCUnit::MatrixResizeWithLut(void* const* src, uint32_t num, void** dst,
                                             int32_t /*method*/, void* lut_x, void* lut_y) {
  CLASS_MEMBER_CHECK_LIST(src, num);
  CLASS_MEMBER_CHECK_LIST(dst, num);
  // The two look-up matrices are single handles shared by the whole list, so they are tested once
  // and not per item.
  CLASS_MEMBER_CHECK_PRESENT(lut_x);
  CLASS_MEMBER_CHECK_PRESENT(lut_y);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// The mask count comes before the mask list in the signature, the reverse of src and num.
int32_t AlgUtilsACCUnit::LinearMapping(void* const* src, uint32_t num, void** dst,
                                       uint32_t mask_num, void* const* mask,
                                       const qvivs_alg_utils_linear_mapping_param_tag* ctrl) {
  CLASS_MEMBER_CHECK_LIST(src, num);
  CLASS_MEMBER_CHECK_LIST(dst, num);
  // With num 4, a mask_num of 0, 1 or 4 passes and 2 is refused. For 0 the mask pointer may be
  // null; for 1 or 4 that many handles must be there. `num` has already been bounded by the list
  // checks above, so a mask_num equal to it is in range too.
  CLASS_MEMBER_CHECK_MASKS(mask, mask_num, num);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// Masks follow the same rule as in LinearMapping.
int32_t AlgUtilsACCUnit::LutMapping(void* const* src, uint32_t num, void** dst, uint32_t mask_num,
                                    void* const* mask, void* table) {
  CLASS_MEMBER_CHECK_LIST(src, num);
  CLASS_MEMBER_CHECK_LIST(dst, num);
  CLASS_MEMBER_CHECK_MASKS(mask, mask_num, num);
  // One table serves all items of the list, so a single handle is tested.
  CLASS_MEMBER_CHECK_PRESENT(table);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// The mask is one required handle here, not an optional list as in LinearMapping, and both output
// lists must be as long as src.
int32_t AlgUtilsACCUnit::MaskHideOut(void* const* src, uint32_t num, void* mask, void** dst1,
                                     void** dst2, uint32_t value_num, const float* values,
                                     uint32_t count, void* mat) {
  CLASS_MEMBER_CHECK_LIST(src, num);
  CLASS_MEMBER_CHECK_PRESENT(mask);
  CLASS_MEMBER_CHECK_LIST(dst1, num);
  CLASS_MEMBER_CHECK_LIST(dst2, num);
  // value_num and count are bounded separately and need not match `num` or each other; 0 is
  // refused for both.
  CLASS_MEMBER_CHECK_COUNT(value_num);
  // Only the address of the float array is tested. The floats themselves are not read, so their
  // values cannot cause a refusal.
  CLASS_MEMBER_CHECK_PRESENT(values);
  CLASS_MEMBER_CHECK_COUNT(count);
  CLASS_MEMBER_CHECK_PRESENT(mat);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// Rectangles are records in an array, so the array address and its length are checked but not the
// single entries.
int32_t AlgUtilsACCUnit::ClipRectangle(void* const* src, uint32_t num, void** dst,
                                       const qvivs_rect_tag* rects, uint32_t rect_num,
                                       const qvivs_alg_utils_clip_rectangle_param_tag* ctrl,
                                       uint32_t count) {
  CLASS_MEMBER_CHECK_LIST(src, num);
  CLASS_MEMBER_CHECK_LIST(dst, num);
  CLASS_MEMBER_CHECK_PRESENT(rects);
  // The number of rectangles is independent of the number of matrices: num 1 with rect_num 50
  // passes, while rect_num 0 gets -2 even though the matrices are fine.
  CLASS_MEMBER_CHECK_COUNT(rect_num);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  CLASS_MEMBER_CHECK_COUNT(count);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// Both outputs are required. A caller that wants only the plain sums still has to hand in a full
// sqsum list, otherwise the call ends with -2 instead of -1.
int32_t AlgUtilsACCUnit::Integral(void* const* src, uint32_t num, void** sum, void** sqsum) {
  CLASS_MEMBER_CHECK_LIST(src, num);
  CLASS_MEMBER_CHECK_LIST(sum, num);
  CLASS_MEMBER_CHECK_LIST(sqsum, num);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// There is no parameter record, so the two lists alone decide the result. No matrix is touched on
// either path.
int32_t AlgUtilsACCUnit::MatrixCopy(void* const* src, uint32_t num, void** dst) {
  CLASS_MEMBER_CHECK_LIST(src, num);
  CLASS_MEMBER_CHECK_LIST(dst, num);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// The three four-matrix feature matches check alike.
#define CLASS_MEMBER_FEATURE_MATCH(key)                                               \
  int32_t AlgUtilsACCUnit::key(void* mat0, void* mat1, void* mat2, void* mat3,        \
                               const qvivs_alg_utils_feature_match_param_tag* ctrl) { \
    CLASS_MEMBER_CHECK_PRESENT(mat0);                                                 \
    CLASS_MEMBER_CHECK_PRESENT(mat1);                                                 \
    CLASS_MEMBER_CHECK_PRESENT(mat2);                                                 \
    CLASS_MEMBER_CHECK_PRESENT(mat3);                                                 \
    CLASS_MEMBER_CHECK_PRESENT(ctrl);                                                 \
    return CLASS_MEMBER_NOT_SUPPORTED();                                              \
  }
// The generated members differ only in their name, which reaches the log through __func__. Their
// arguments are single handles plus one record, with no count to check.
CLASS_MEMBER_FEATURE_MATCH(FeatureMatch_Hamming)
CLASS_MEMBER_FEATURE_MATCH(FeatureMatch_Cosdist)
CLASS_MEMBER_FEATURE_MATCH(FeatureMatch_Euclid)
#undef CLASS_MEMBER_FEATURE_MATCH

// And the two that keep the best matches.
#define CLASS_MEMBER_FEATURE_MATCH_TOP_N(key)                                                \
  int32_t AlgUtilsACCUnit::key(void* mat0, void* mat1, void* mat2, void** dst1, void** dst2, \
                               const qvivs_alg_utils_feature_match_param_tag* ctrl,          \
                               uint32_t top_n, float /*value*/) {                            \
    CLASS_MEMBER_CHECK_PRESENT(mat0);                                                        \
    CLASS_MEMBER_CHECK_PRESENT(mat1);                                                        \
    CLASS_MEMBER_CHECK_PRESENT(mat2);                                                        \
    CLASS_MEMBER_CHECK_FIRST(dst1);                                                          \
    CLASS_MEMBER_CHECK_FIRST(dst2);                                                          \
    CLASS_MEMBER_CHECK_PRESENT(ctrl);                                                        \
    CLASS_MEMBER_CHECK_COUNT(top_n);                                                         \
    return CLASS_MEMBER_NOT_SUPPORTED();                                                     \
  }
CLASS_MEMBER_FEATURE_MATCH_TOP_N(FeatureMatch_CosdistWithTopN)
CLASS_MEMBER_FEATURE_MATCH_TOP_N(FeatureMatch_EuclidWithTopN)
#undef CLASS_MEMBER_FEATURE_MATCH_TOP_N

int32_t AlgUtilsACCUnit::WarpPerspective(void* const* src, uint32_t num, void* const* M, void** dst,
                                         const qvivs_alg_utils_warp_param_tag* ctrl) {
  // The first list check also settles `num`. The repeated count test in the later list checks then
  // passes, and those checks can fail only on their own pointer or items.
  CLASS_MEMBER_CHECK_LIST(src, num);
  // One matrix handle per source: num 3 needs M[0..2], not a single handle shared by the three.
  CLASS_MEMBER_CHECK_LIST(M, num);
  CLASS_MEMBER_CHECK_LIST(dst, num);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// Each source item needs a handle in both output lists.
int32_t AlgUtilsACCUnit::LoG(void* const* src, uint32_t num, void** dst1, void** dst2,
                             const qvivs_alg_utils_blur_param_tag* blur,
                             const qvivs_alg_utils_laplace_param_tag* laplace) {
  CLASS_MEMBER_CHECK_LIST(src, num);
  CLASS_MEMBER_CHECK_LIST(dst1, num);
  CLASS_MEMBER_CHECK_LIST(dst2, num);
  // Two separate records are required; when both are missing, the log names `blur`, since it is
  // tested first.
  CLASS_MEMBER_CHECK_PRESENT(blur);
  CLASS_MEMBER_CHECK_PRESENT(laplace);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// Works on one source and one destination, passed as plain handles and not as lists of length 1.
int32_t AlgUtilsACCUnit::LineDetect(void* src, void* dst,
                                    const qvivs_alg_utils_line_detect_info_param_tag* ctrl) {
  CLASS_MEMBER_CHECK_PRESENT(src);
  CLASS_MEMBER_CHECK_PRESENT(dst);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// All five handles are required, so none of them can be left null to mean "not used".
int32_t AlgUtilsACCUnit::Convolution2D(void* mat0, void* mat1, void* mat2, void* mat3, void* mat4,
                                       const qvivs_alg_utils_conv2d_param_tag* ctrl) {
  CLASS_MEMBER_CHECK_PRESENT(mat0);
  CLASS_MEMBER_CHECK_PRESENT(mat1);
  CLASS_MEMBER_CHECK_PRESENT(mat2);
  CLASS_MEMBER_CHECK_PRESENT(mat3);
  CLASS_MEMBER_CHECK_PRESENT(mat4);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// `rect` must point to a record, but nothing is written to it: after -1 or -2 the caller finds it
// as it was.
int32_t AlgUtilsACCUnit::BoundingRect(void* src, qvivs_rect_tag* rect) {
  CLASS_MEMBER_CHECK_PRESENT(src);
  CLASS_MEMBER_CHECK_PRESENT(rect);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// The answer depends only on the four handles and the record being there; the record's content is
// not looked at.
int32_t AlgUtilsACCUnit::FeatureDetect(void* mat0, void* mat1, void* mat2, void* mat3,
                                       const qvivs_alg_utils_feature_detect_param_tag* ctrl) {
  CLASS_MEMBER_CHECK_PRESENT(mat0);
  CLASS_MEMBER_CHECK_PRESENT(mat1);
  CLASS_MEMBER_CHECK_PRESENT(mat2);
  CLASS_MEMBER_CHECK_PRESENT(mat3);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// One count covers the source and both outputs, so with num 2 six handles have to be present.
int32_t AlgUtilsACCUnit::MagAndAng(void* const* src, uint32_t num, void** mag, void** ang,
                                   const qvivs_alg_utils_mag_and_ang_param_tag* ctrl) {
  CLASS_MEMBER_CHECK_LIST(src, num);
  CLASS_MEMBER_CHECK_LIST(mag, num);
  CLASS_MEMBER_CHECK_LIST(ang, num);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// Six lists share one count: num 2 means twelve non-null handles, and a gap in any of them is
// refused. The log gives the list, as in "dst3[i] != NULL", but not the position of the gap.
int32_t AlgUtilsACCUnit::GMM2_IVE(void* const* src1, uint32_t num, void* const* src2, void** dst1,
                                  void** dst2, void** dst3, void** dst4,
                                  const qvivs_alg_utils_gmm2_ive_param_tag* ctrl) {
  CLASS_MEMBER_CHECK_LIST(src1, num);
  CLASS_MEMBER_CHECK_LIST(src2, num);
  CLASS_MEMBER_CHECK_LIST(dst1, num);
  CLASS_MEMBER_CHECK_LIST(dst2, num);
  CLASS_MEMBER_CHECK_LIST(dst3, num);
  CLASS_MEMBER_CHECK_LIST(dst4, num);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// The three unnamed numbers are passed on from the request unchecked, and there is no parameter
// record to test.
int32_t AlgUtilsACCUnit::Bit16ToBit8(void* const* src, uint32_t num, void** dst,
                                     uint32_t /*value0*/, uint32_t /*value1*/,
                                     uint32_t /*value2*/) {
  CLASS_MEMBER_CHECK_LIST(src, num);
  CLASS_MEMBER_CHECK_LIST(dst, num);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// Both output lists run parallel to src, one handle in each per source item.
int32_t AlgUtilsACCUnit::CCL2(void* const* src, uint32_t num, void** dst1, void** dst2,
                              const qvivs_alg_utils_ccl2_param_tag* ctrl) {
  CLASS_MEMBER_CHECK_LIST(src, num);
  CLASS_MEMBER_CHECK_LIST(dst1, num);
  CLASS_MEMBER_CHECK_LIST(dst2, num);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// No count is passed, so the length of the three lists is unknown here. Only entry 0 of each is
// read, because reading further could run past the end of the caller's array.
int32_t AlgUtilsACCUnit::ImageFeaturePointMatch(
    void* const* src, void** dst1, void** dst2,
    const qvivs_alg_utils_image_feature_point_match_param_tag* ctrl) {
  CLASS_MEMBER_CHECK_FIRST(src);
  CLASS_MEMBER_CHECK_FIRST(dst1);
  CLASS_MEMBER_CHECK_FIRST(dst2);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

int32_t AlgUtilsACCUnit::PointPillars_Points2Features(
    void* const* src, uint32_t num, void** dst1, void** dst2, void** dst3,
    const qvivs_alg_utils_pointpillars_points2features_param_tag* ctrl) {
  // `num` describes the sources only.
  CLASS_MEMBER_CHECK_LIST(src, num);
  // The outputs are not tied to `num`: with num 8, eight source handles are tested but just the
  // first handle of each output list.
  CLASS_MEMBER_CHECK_FIRST(dst1);
  CLASS_MEMBER_CHECK_FIRST(dst2);
  CLASS_MEMBER_CHECK_FIRST(dst3);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// Unlike PointPillars_Points2Features, both output lists are taken to hold `num` handles and are
// tested in full.
int32_t AlgUtilsACCUnit::GridSample(void* const* src, uint32_t num, void** dst1, void** dst2,
                                    const qvivs_alg_utils_gridsample_param_tag* ctrl) {
  CLASS_MEMBER_CHECK_LIST(src, num);
  CLASS_MEMBER_CHECK_LIST(dst1, num);
  CLASS_MEMBER_CHECK_LIST(dst2, num);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// Three single handles and no record; with all of them present the answer is -1.
int32_t AlgUtilsACCUnit::ThinPlateSpline(void* mat0, void* mat1, void* mat2) {
  CLASS_MEMBER_CHECK_PRESENT(mat0);
  CLASS_MEMBER_CHECK_PRESENT(mat1);
  CLASS_MEMBER_CHECK_PRESENT(mat2);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// Mixes lists and single handles: src and dst are tested item by item up to `num`, while mat0 and
// mat1 are one handle each for the whole call.
int32_t AlgUtilsACCUnit::DataScatter(void* const* src, uint32_t num, void** dst, void* mat0,
                                     void* mat1,
                                     const qvivs_alg_utils_datascatter_param_tag* ctrl) {
  CLASS_MEMBER_CHECK_LIST(src, num);
  CLASS_MEMBER_CHECK_LIST(dst, num);
  CLASS_MEMBER_CHECK_PRESENT(mat0);
  CLASS_MEMBER_CHECK_PRESENT(mat1);
  CLASS_MEMBER_CHECK_PRESENT(ctrl);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

// Neither list comes with a count, and the two unnamed integers are not used as one, so only the
// first handle of each list is read. Any build type gets as far as the -1.
int32_t AlgUtilsACCUnit::RayIntersect_AccelBuild(void* const* list1, void* const* list2,
                                                 int32_t /*value*/, int32_t /*build_type*/,
                                                 void* mat) {
  CLASS_MEMBER_CHECK_FIRST(list1);
  CLASS_MEMBER_CHECK_FIRST(list2);
  CLASS_MEMBER_CHECK_PRESENT(mat);
  return CLASS_MEMBER_NOT_SUPPORTED();
}

#undef CLASS_MEMBER_NOT_SUPPORTED
#undef CLASS_MEMBER_CHECK_MASKS
#undef CLASS_MEMBER_CHECK_FIRST
#undef CLASS_MEMBER_CHECK_LIST
#undef CLASS_MEMBER_CHECK_COUNT
#undef CLASS_MEMBER_CHECK_PRESENT
#undef CLASS_MEMBER_SITE

// The NEON unit has its own member for every key its class table flags. No
// NEON behaviour is defined for any of them either: each checks and answers
// as the plain member does, under the NEON unit's name.
#define ALGUTILS_NEON_MEMBER_DEF_0(key, params, args)
// The class name in front of the call is essential: it selects the base member directly. A bare
// `key args` would find the NEON member itself and recurse without end. `params` and `args` are
// whole parenthesised lists, the first with types for the signature, the second with names for the
// call.
#define ALGUTILS_NEON_MEMBER_DEF_1(key, params, args) \
  int32_t AlgUtilsACCUnit_ARM::key params { return AlgUtilsACCUnit::key args; }
// Pastes the flag onto the macro name, so 1 yields a definition and 0 yields nothing. Pasting uses
// the argument as spelled, so the member list has to carry a literal 0 or 1 there and not an
// expression or another macro.
#define ALGUTILS_NEON_MEMBER_DEF_(key, neon, params, args) \
  ALGUTILS_NEON_MEMBER_DEF_##neon(key, params, args)
// Expands once per entry of the member list. An entry whose flag changes to 1 gets its NEON
// definition here without further edits in this place.
ALGUTILS_CLASS_MEMBERS(ALGUTILS_NEON_MEMBER_DEF_)
#undef ALGUTILS_NEON_MEMBER_DEF_
#undef ALGUTILS_NEON_MEMBER_DEF_1
#undef ALGUTILS_NEON_MEMBER_DEF_0

namespace algutils {

namespace {

// Whether the column of a unit class holds a kernel of its own for `op`.
template <Op op>
bool HasOwnKernel(KernelColumn column) {
  // The kernels are looked up per operation at compile time; only the column is chosen at run
  // time.
  const KernelSet<op>& kernels = KernelsOf<op>();
  // The plain column yields null, so a plain unit has no kernel of its own for any operation.
  const auto own = column == KernelColumn::kNeon  ? kernels.neon
                   : column == KernelColumn::kSoc ? kernels.soc
                                                  : nullptr;
  // A placeholder in the column does not count as an own kernel. The null test comes first, so
  // IsPlaceholder is not asked about an empty slot.
  return own != nullptr && !IsPlaceholder<op>(own);
}

using OwnTest = bool (*)(int32_t type);

// Gives each member's trait the same plain function type, so that its address can be stored in the
// key map and called with a unit type known only at run time.
template <Member m>
bool OwnsMember(int32_t type) {
  return MemberTraits<m>::Own(type);
}

// What a key leads to. Exactly one of the two function pointers is set, matching `kind`; the other
// is null, so `kind` must be looked at before either is called. `index` also depends on `kind`: it
// is an Op value for an operation and a Member value for a member, and equal numbers from the two
// do not mean the same thing.
struct KeyTarget {
  ClassMemberRef::Kind kind;
  int index;
  bool (*own_kernel)(KernelColumn column);
  OwnTest own_member;
};

// Every name a class-table key may carry: the operations, then the members.
const std::map<std::string, KeyTarget>& KeyTargets() {
  // Built on the first call and constant afterwards. C++ makes the initialisation of a local
  // static happen once even with several threads, so readers need no lock, and references into the
  // map stay valid.
  static const std::map<std::string, KeyTarget> targets = [] {
    std::map<std::string, KeyTarget> names;
// Takes the key from the spelling of the operation's name. The remaining list columns are not
// needed for the look-up and are ignored.
#define ALGUTILS_KEY_OPERATION_(name, id, tmpl, words, params, args)                     \
  names[#name] = KeyTarget{ClassMemberRef::Kind::kOperation, static_cast<int>(Op::name), \
                           &HasOwnKernel<Op::name>, nullptr};
    // Operations are entered before members, and both use assignment. A name that stood in both
    // lists would therefore end up as the member.
    ALGUTILS_OPERATIONS(ALGUTILS_KEY_OPERATION_)
#undef ALGUTILS_KEY_OPERATION_
#define ALGUTILS_KEY_MEMBER_(key, neon, params, args)                                            \
  names[#key] = KeyTarget{ClassMemberRef::Kind::kMember, static_cast<int>(Member::key), nullptr, \
                          &OwnsMember<Member::key>};
    ALGUTILS_CLASS_MEMBERS(ALGUTILS_KEY_MEMBER_)
#undef ALGUTILS_KEY_MEMBER_
    return names;
  }();
  return targets;
}

// Any type other than NEON and SoC falls to the plain column, for which HasOwnKernel answers
// false.
KernelColumn ColumnOf(int32_t type) {
  return type == kUnitTypeNeon  ? KernelColumn::kNeon
         : type == kUnitTypeSoc ? KernelColumn::kSoc
                                : KernelColumn::kPlain;
}

}  // namespace

// Resolves a key in two steps, first against the unit's own table and then against the names known
// here. If either fails, the default-constructed reference goes back, so callers have to be ready
// for one that names no target.
ClassMemberRef FindClassMember(const AlgUtilsACCUnit& unit, const std::string& key) {
  ClassMemberRef ref;
  // A key that exists in general but is missing from this unit's table stops here, so one key can
  // resolve on one unit and not on another.
  if (unit.get_op_table().count(key) == 0) return ref;
  const auto found = KeyTargets().find(key);
  if (found == KeyTargets().end()) return ref;
  const KeyTarget& target = found->second;
  ref.kind = target.kind;
  ref.index = target.index;
  // Tests `kind` before calling, because the pointer for the other kind is null. Operations are
  // asked by kernel column, members by the unit type itself.
  ref.own = target.kind == ClassMemberRef::Kind::kOperation
                ? target.own_kernel(ColumnOf(unit.type()))
                : target.own_member(unit.type());
  return ref;
}

}  // namespace algutils
