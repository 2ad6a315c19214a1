// Detection post-processing: argument checks of the YOLO decoder (its log
// lines name the source qvivs_alg_utils_lite), the fusion head, multi-class
// suppression, RoI-align and top-N, then the handle's dispatch; and the
// top-N result reader, which runs here.
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "alg_module_log.h"
#include "algutils/IAlgUtils.h"
#include "algutils/algutils_checks.h"
#include "qvivs_alg_utils_ops_detect.h"

// Guards the detection post-processing calls: an entry point that takes a handle runs its own
// checker and reaches the platform object only when that returned 0. The YOLO decoder and the
// fusion head share their configuration, batch window and result row rules; both record properties
// of layer 0, measure later layers against them and then use its active range for the batch
// window. Both also clear the active range of the result just before dispatch. The top-N reader
// needs no handle: it searches the rows of a finished result and returns pointers into them.
typedef uint32_t ivs_uint32_t;

namespace {

using algutils::CheckSite;

// Lists the logical dimensions in the order they are stored. The logical numbering stays N, C, H,
// W in both layouts, which is why the channel count is read as dimension 1 whatever the storage
// order.
const int order_NCHW[4] = {0, 1, 2, 3};
const int order_NHWC[4] = {0, 2, 3, 1};

// 1 for NCHW, 2 for NHWC, 0 for neither.
int DataOrder(void* layer) {
  // Tested first, so a layer that met both descriptions would count as NCHW.
  if (QVOP_Matrix_CheckStorageOrder(layer, order_NCHW)) return 1;
  if (QVOP_Matrix_CheckStorageOrder(layer, order_NHWC)) return 2;
  return 0;
}

// count is a number of elements, not bytes; an absent value makes std::find return the end
// pointer.
bool IsOneOf(int32_t value, const int32_t* list, size_t count) {
  return std::find(list, list + count, value) != list + count;
}

// Decoder variants by coordinate count.
const int32_t kFourCoordTypes[] = {
    QVIVS_ALG_UTILS_YOLOPOST_YoloV2,         QVIVS_ALG_UTILS_YOLOPOST_YoloV3,
    QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Softmax, QVIVS_ALG_UTILS_YOLOPOST_YoloV4,
    QVIVS_ALG_UTILS_YOLOPOST_YoloV5,         QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180,
    QVIVS_ALG_UTILS_YOLOPOST_YoloV7,         QVIVS_ALG_UTILS_YOLOPOST_YoloX,
    QVIVS_ALG_UTILS_YOLOPOST_YoloV8,         QVIVS_ALG_UTILS_YOLOPOST_YoloV10};
// Accepted only with coords equal to 8, as the other list is only with 4; a new decoder variant
// has to be added to the list for its coordinate count or it will be refused.
const int32_t kEightCoordTypes[] = {QVIVS_ALG_UTILS_YOLOPOST_YoloV2_Gaussian,
                                    QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Gaussian,
                                    QVIVS_ALG_UTILS_YOLOPOST_Yolo_Poly};
// These variants have no per-box multiplier in their channel rule. The active_class_num check
// names the same two types directly, so a new member may need adding there as well.
const int32_t kAnchorFreeTypes[] = {QVIVS_ALG_UTILS_YOLOPOST_YoloV8,
                                    QVIVS_ALG_UTILS_YOLOPOST_YoloV10};

bool IsAnchorFree(int32_t proc_type) {
  return IsOneOf(proc_type, kAnchorFreeTypes,
                 sizeof(kAnchorFreeTypes) / sizeof(kAnchorFreeTypes[0]));
}

// channel >= numboxes * per_box read as the unsigned product, without the
// wrap-around that would let a huge per-box count pass: a negative per-box
// count reads as a huge unsigned one.
bool HoldsBoxes(int channel, uint32_t numboxes, int64_t per_box) {
  // Negative values can really arrive here, because the layer checks run before coords, classes
  // and user_data_chn_num are validated.
  if (per_box < 0 || channel < 0) return false;
  // Nothing is needed per box, so any channel count is enough; returning here also keeps the
  // division below from dividing by zero.
  if (per_box == 0) return true;
  // Dividing instead of multiplying cannot overflow. With 3 boxes of 85 values, 255 channels give
  // 3 and pass, while 254 give 2 and fail.
  return numboxes <= channel / per_box;
}

// channel == numboxes * per_box, exactly.
bool HoldsExactly(int channel, uint32_t numboxes, int64_t per_box) {
  // Zero is refused as well, since it would be the divisor in both operations below.
  if (per_box <= 0 || channel < 0) return false;
  // Both parts are needed. With 265 values per box and 3 boxes, 795 channels pass; 800 also
  // divides down to 3 but leaves a remainder of 5 and fails.
  return channel % per_box == 0 && channel / per_box == numboxes;
}

// The rules the two detection heads share for their configurations.
template <typename Config>
int32_t CheckHeadConfig(const CheckSite& site, const Config* config) {
  // A NaN threshold fails too, because a comparison with NaN is false.
  ALGUTILS_CHECK(site, config->nms_all >= 0.0f);
  ALGUTILS_CHECK(site, config->orig_width > 0 && config->orig_height > 0 && config->net_width > 0 &&
                           config->net_height > 0);
  ALGUTILS_CHECK(site, config->classes >= 1);
  ALGUTILS_CHECK(site, config->thresh != NULL);
  // At least one row per batch group; CheckResultRows multiplies this by the number of groups.
  ALGUTILS_CHECK(site, config->maxObjectNum >= 1);
  return 0;
}

// Batch groups and the batch window against the active range of layer 0;
// group_num receives the number of batch groups.
template <typename Config>
int32_t CheckBatchWindow(const CheckSite& site, const Config* config, int act_start, int act_length,
                         int64_t* group_num) {
  // A size of 0 puts the whole batch in one group; otherwise the division rounds up, so a partly
  // filled last group counts. Ten active pictures in groups of 4 give (10 + 3) / 4 = 3 groups.
  ALGUTILS_CHECK_TEXT(site, config->batch_group_size >= 0 && config->batch_group_size <= act_length,
                      "config->batch_group_size >= 0 && config->batch_group_size <= batch");
  *group_num = config->batch_group_size == 0
                   ? 1
                   : (static_cast<int64_t>(act_length) + config->batch_group_size - 1) /
                         config->batch_group_size;
  // Added in 64 bits so that a large start and count cannot wrap around and appear to fit.
  const int64_t window_end = static_cast<int64_t>(config->batch_start) + config->batch_current;
  // Both values at zero mean no window was chosen. Otherwise it must lie inside the active range:
  // with act_start 2 and act_length 8, a window starting at 4 may hold 6 pictures, ending at 10,
  // but not 7.
  ALGUTILS_CHECK_TEXT(
      site,
      (config->batch_current == 0 && config->batch_start == 0) ||
          (config->batch_current > 0 && config->batch_start >= act_start &&
           window_end <= static_cast<int64_t>(act_start) + act_length),
      "(config->batch_current == 0 && config->batch_start == 0) || (config->batch_current > 0 && "
      "config->batch_start >= act_start && config->batch_start + config->batch_current <= "
      "act_start + act_length)");
  return 0;
}

// Each batch group gets room for its own maxObjectNum rows: 3 groups with a limit of 100 need 300
// rows. group_num is 64-bit, which makes the product 64-bit too. It must come from
// CheckBatchWindow, so that check has to run first.
template <typename Config>
int32_t CheckResultRows(const CheckSite& site, const Config* config, void* result,
                        int64_t group_num) {
  ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(result) == 2);
  ALGUTILS_CHECK_TEXT(site, QVOP_Matrix_Rows(result) >= config->maxObjectNum * group_num,
                      "QVOP_Matrix_Rows(result) >= config->maxObjectNum * group_num");
  return 0;
}

// The box counts of input form 2: a matrix of at least one 4-byte count per
// layer, declared for host reading.
int32_t ResolveBoxCountMatrix(const CheckSite& site, const void* numboxes_t, uint32_t layer_num,
                              const uint32_t** numboxes_out) {
  // The matrix functions take a non-const handle, while the caller's pointer is const because in
  // the other input forms it is a plain array of counts.
  qvop_matrix_t matrix = const_cast<void*>(numboxes_t);
  ALGUTILS_CHECK_TEXT(site, QVOP_Matrix_Is_Valid(matrix), "QVOP_Matrix_Is_Valid(numboxes_t)");
  ALGUTILS_CHECK_TEXT(site, QVOP_Matrix_ElementSize(matrix) == sizeof(ivs_uint32_t),
                      "QVOP_Matrix_ElementSize(numboxes_t) == sizeof(ivs_uint32_t)");
  // Only the total number of elements matters, not the shape: sizes 1 by 3 and 3 by 1 both serve
  // three layers. The 64-bit product leaves room for large dimensions.
  int64_t count = 1;
  const int ndims = QVOP_Matrix_Ndims(matrix);
  for (int i = 0; i < ndims; ++i) count *= QVOP_Matrix_Size(matrix, i);
  ALGUTILS_CHECK_TEXT(site, count >= layer_num, "numboxes_count >= layer_num");
  // Declared before the pointer is fetched, because CheckYoloLayers reads the counts on the host
  // right afterwards.
  QVOP_Matrix_Read(matrix);
  // Five zeros address the first element of a matrix with up to five dimensions.
  const int origin[5] = {0, 0, 0, 0, 0};
  const uint32_t* numboxes = static_cast<const uint32_t*>(QVOP_Matrix_Ptr2(matrix, origin));
  ALGUTILS_CHECK(site, numboxes != NULL);
  *numboxes_out = numboxes;
  return 0;
}

// What layer 0 sets for the later layers.
struct LayerZero {
  int batch = 0;
  int data_type = 0;
  // Active range along the batch dimension. Besides being compared with the later layers, it
  // bounds the batch window once the layer loop has finished.
  int act_start = 0;
  int act_length = 0;
  // 1 or 2 as DataOrder returns it; layer 0 is refused if neither order fits.
  int data_order = 0;
};

// Walks the layers in order, because layer 0 fills zero and the others are compared with it.
// numboxes must already be a host-readable array of layer_num counts. The contents of zero are
// meaningful to the caller only when 0 is returned.
int32_t CheckYoloLayers(const CheckSite& site, const qvivs_alg_utils_yolopost_config_tag* config,
                        void* const* layer_data, const void* const* layer_bias, uint32_t layer_num,
                        const uint32_t* numboxes, LayerZero* zero) {
  // Other input forms skip the minimum channel count, but the exact rule for YoloV5_Rot180 further
  // down applies to them as well.
  const bool checks_channels =
      config->input_form == 0 || config->input_form == QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX;
  for (uint32_t i = 0; i < layer_num; ++i) {
    ALGUTILS_CHECK(site, layer_bias[i] != NULL);
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(layer_data[i]) == 1);
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(layer_data[i]) == 4);
    const int channel = QVOP_Matrix_Size(layer_data[i], 1);
    if (i == 0) {
      zero->batch = QVOP_Matrix_Size(layer_data[i], 0);
      const int data_type = QVOP_Matrix_Type(layer_data[i]);
      zero->data_type = data_type;
      // The first three types must match exactly. For 16-bit signed data only the base is
      // compared, so the other parts of the type, such as the Q value, are left open.
      ALGUTILS_CHECK(site, data_type == QVOP_MATRIX_32S_Q12 || data_type == QVOP_MATRIX_32F ||
                               data_type == QVOP_MATRIX_16F ||
                               QVOP_MATRIX_TYPE_BASE(data_type) == QVOP_MATRIX_16S);
      ALGUTILS_CHECK_TEXT(
          site,
          QVOP_Matrix_GetActiveRange(layer_data[i], 0, &zero->act_start, &zero->act_length) == 0,
          "QVOP_Matrix_GetActiveRange(layer_data[i], 0, &act_start, &act_length) == 0");
      const int data_order = DataOrder(layer_data[i]);
      zero->data_order = data_order;
      ALGUTILS_CHECK(site, data_order == 1 || data_order == 2);
    } else {
      const int batch = zero->batch;
      const int data_type = zero->data_type;
      const int act_start = zero->act_start;
      const int act_length = zero->act_length;
      int act_start_1 = 0;
      int act_length_1 = 0;
      ALGUTILS_CHECK(site, QVOP_Matrix_Size(layer_data[i], 0) == batch);
      // Only the base type has to agree, so two 16-bit fixed-point layers may use different Q
      // values.
      ALGUTILS_CHECK(site, QVOP_MATRIX_TYPE_BASE(data_type) ==
                               QVOP_MATRIX_TYPE_BASE(QVOP_Matrix_Type(layer_data[i])));
      ALGUTILS_CHECK(
          site, QVOP_Matrix_GetActiveRange(layer_data[i], 0, &act_start_1, &act_length_1) == 0);
      // All layers must cover the same pictures, since one batch window is later checked for the
      // whole set.
      ALGUTILS_CHECK(site, act_start == act_start_1 && act_length == act_length_1);
      if (zero->data_order == 1)
        ALGUTILS_CHECK(site, QVOP_Matrix_CheckStorageOrder(layer_data[i], order_NCHW));
      else
        ALGUTILS_CHECK(site, QVOP_Matrix_CheckStorageOrder(layer_data[i], order_NHWC));
    }
    // At least one box per layer, in line with a per-layer channel requirement that is a multiple
    // of this count.
    ALGUTILS_CHECK(site, numboxes[i] >= 1);
    // Widened before they are added, because these fields have not been range-checked yet and
    // their sum could overflow an int.
    const int64_t coords = config->coords;
    const int64_t classes = config->classes;
    const int64_t user = config->user_data_chn_num;
    if (checks_channels) {
      // With 4 coordinates, 80 classes and no user channels, an anchor-free layer needs 84
      // channels whatever its box count. Other variants add one more value per box and multiply: 3
      // boxes need 3 * 85 = 255.
      if (IsAnchorFree(config->proc_type))
        ALGUTILS_CHECK_TEXT(site, channel >= coords + classes + user,
                            "channel >= config->coords + config->classes + "
                            "config->user_data_chn_num");
      else
        ALGUTILS_CHECK_TEXT(site, HoldsBoxes(channel, numboxes[i], coords + 1 + classes + user),
                            "(ivs_uint32_t)channel >= numboxes[i] * (config->coords + 1 + "
                            "config->classes + config->user_data_chn_num)");
    }
    // This variant must match exactly, with 180 further values per box: 4 + 1 + 80 + 180 = 265, so
    // 3 boxes mean 795 channels and neither more nor fewer.
    if (config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180)
      ALGUTILS_CHECK_TEXT(site, HoldsExactly(channel, numboxes[i], coords + 1 + classes + 180),
                          "(ivs_uint32_t)channel == numboxes[i] * (config->coords + 1 + "
                          "config->classes + 180)");
  }
  return 0;
}

// Runs in dependency order: pointers, box counts, layers, configuration, batch window, then the
// result, whose required size follows from the earlier steps. numboxes_out is set before the
// layers are checked, so the caller may use it only when 0 is returned.
int32_t CheckYoloPostProcess(const CheckSite& site, void* handle,
                             const qvivs_alg_utils_yolopost_config_tag* config,
                             void* const* layer_data, const void* const* layer_bias,
                             uint32_t layer_num, const void* numboxes_t, void* result,
                             const uint32_t** numboxes_out) {
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, config != NULL);
  ALGUTILS_CHECK(site, layer_data != NULL);
  ALGUTILS_CHECK(site, layer_bias != NULL);
  ALGUTILS_CHECK(site, numboxes_t != NULL);
  ALGUTILS_CHECK(site, layer_num > 0 && layer_num <= 32);
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(result));

  // The counts are needed by the layer checks, so a matrix of counts is
  // resolved (and its host reading declared) before them.
  const uint32_t* numboxes = static_cast<const uint32_t*>(numboxes_t);
  // In the other forms numboxes_t is itself the host array and is used as it stands, so it must
  // hold layer_num counts.
  if (config->input_form == QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX) {
    const int32_t ret = ResolveBoxCountMatrix(site, numboxes_t, layer_num, &numboxes);
    if (ret != 0) return ret;
  }
  *numboxes_out = numboxes;

  LayerZero zero;
  int32_t ret = CheckYoloLayers(site, config, layer_data, layer_bias, layer_num, numboxes, &zero);
  if (ret != 0) return ret;

  ALGUTILS_CHECK(site, (config->activate_type == QVIVS_ALG_UTILS_YOLOPOST_ACT_LOGISTIC) ||
                           (config->activate_type == QVIVS_ALG_UTILS_YOLOPOST_ACT_SMOOTH_LOGISTIC));
  ALGUTILS_CHECK(site, config->multi_objects == 0 || config->multi_objects == 1);
  // The coordinate count decides which decoder variants are legal, so the pair is checked
  // together.
  if (config->coords == 4) {
    ALGUTILS_CHECK_TEXT(
        site,
        IsOneOf(config->proc_type, kFourCoordTypes, sizeof(kFourCoordTypes) / sizeof(int32_t)),
        "config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV2 || config->proc_type == "
        "QVIVS_ALG_UTILS_YOLOPOST_YoloV3 || config->proc_type == "
        "QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Softmax || config->proc_type == "
        "QVIVS_ALG_UTILS_YOLOPOST_YoloV4 || config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV5 "
        "|| "
        "config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180 || config->proc_type == "
        "QVIVS_ALG_UTILS_YOLOPOST_YoloV7 || config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloX || "
        "config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV8 || config->proc_type == "
        "QVIVS_ALG_UTILS_YOLOPOST_YoloV10");
  } else if (config->coords == 8) {
    ALGUTILS_CHECK_TEXT(
        site,
        IsOneOf(config->proc_type, kEightCoordTypes, sizeof(kEightCoordTypes) / sizeof(int32_t)),
        "config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV2_Gaussian || config->proc_type == "
        "QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Gaussian || config->proc_type == "
        "QVIVS_ALG_UTILS_YOLOPOST_Yolo_Poly");
  } else {
    // Reached only when coords is neither 4 nor 8, so this check fails each time; it exists to log
    // the reason and return the error.
    ALGUTILS_CHECK(site, config->coords == 4 || config->coords == 8);
  }
  ret = CheckHeadConfig(site, config);
  if (ret != 0) return ret;
  // A negative count would shrink the row below the record the kernels write.
  ALGUTILS_CHECK(site, config->user_data_chn_num >= 0);

  // Filled in by the window check and needed below for the number of result rows.
  int64_t group_num = 1;
  ret = CheckBatchWindow(site, config, zero.act_start, zero.act_length, &group_num);
  if (ret != 0) return ret;

  ALGUTILS_CHECK_RESERVED(site, config->reserved, "config->reserved[i] == 0");
  // Zero is the neutral value; the check that follows allows any other value for just two decoder
  // types.
  ALGUTILS_CHECK(site,
                 config->active_class_num >= 0 && config->active_class_num <= config->classes);
  if (config->active_class_num != 0)
    ALGUTILS_CHECK(site, config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV8 ||
                             config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV10);

  ret = CheckResultRows(site, config, result, group_num);
  if (ret != 0) return ret;
  // User channels are appended to each result record as floats, so 3 of them lengthen a row by 12
  // bytes.
  const int64_t user_bytes = static_cast<int64_t>(config->user_data_chn_num) * sizeof(float);
  // The polygon variant writes a different record. In both cases the row step must equal record
  // plus user data exactly, so a matrix with padded rows is refused even though it would be large
  // enough.
  if (config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_Yolo_Poly)
    ALGUTILS_CHECK_TEXT(
        site,
        QVOP_Matrix_Step(result) ==
            static_cast<int64_t>(sizeof(qvivs_alg_utils_yolopost_poly_result_t)) + user_bytes,
        "QVOP_Matrix_Step(result) == (int)(sizeof(qvivs_alg_utils_yolopost_poly_result_t) + "
        "config->user_data_chn_num * sizeof(float))");
  else
    ALGUTILS_CHECK_TEXT(
        site,
        QVOP_Matrix_Step(result) ==
            static_cast<int64_t>(sizeof(qvivs_alg_utils_yolopost_result_t)) + user_bytes,
        "QVOP_Matrix_Step(result) == (int)(sizeof(qvivs_alg_utils_yolopost_result_t) + "
        "config->user_data_chn_num * sizeof(float))");
  // Rows are written while the layers are still decoded.
  ALGUTILS_CHECK_TEXT(
      site,
      !algutils::ListsOverlap(algutils::Matrices(layer_data, layer_num),
                              algutils::Matrices(&result, 1), algutils::InPlace::kNothing),
      "Matrix_Overlap(layer_data, result) == false");
  return 0;
}

// Follows the same pattern as the YOLO check but with three parallel lists, each holding layer_num
// matrices. Batch size, type and active range are taken from the first logits matrix, and the
// later logits matrices must agree with it.
int32_t CheckVlFusionHead(const CheckSite& site, void* handle,
                          const qvivs_alg_utils_vl_fusion_head_config_tag* config,
                          void* const* dot_product_logits, void* const* box_regression,
                          void* const* anchor, uint32_t layer_num, void* result) {
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, config != NULL);
  ALGUTILS_CHECK(site, dot_product_logits != NULL);
  ALGUTILS_CHECK(site, box_regression != NULL);
  ALGUTILS_CHECK(site, anchor != NULL);
  ALGUTILS_CHECK(site, layer_num > 0 && layer_num <= 32);
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(result));

  LayerZero zero;
  for (uint32_t i = 0; i < layer_num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dot_product_logits[i]) == 1);
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(dot_product_logits[i]) == 3 ||
                             QVOP_Matrix_Ndims(dot_product_logits[i]) == 4);
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(box_regression[i]) == 1);
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(box_regression[i]) == 4);
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(anchor[i]) == 1);
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(anchor[i]) == 2);
    // The first dimension has to divide into groups of four: 36 passes, 38 does not.
    ALGUTILS_CHECK(site, QVOP_Matrix_Size(anchor[i], 0) % 4 == 0);
    if (i == 0) {
      zero.batch = QVOP_Matrix_Size(dot_product_logits[i], 0);
      const int data_type = QVOP_Matrix_Type(dot_product_logits[i]);
      zero.data_type = data_type;
      // Only 32-bit float logits are accepted here, a narrower choice than the decoder's. As later
      // layers must share this base type, the rule reaches them too.
      ALGUTILS_CHECK(site, data_type == QVOP_MATRIX_32F);
      ALGUTILS_CHECK_TEXT(site,
                          QVOP_Matrix_GetActiveRange(dot_product_logits[i], 0, &zero.act_start,
                                                     &zero.act_length) == 0,
                          "QVOP_Matrix_GetActiveRange(dot_product_logits[i], 0, &act_start, "
                          "&act_length) == 0");
      const int data_order = DataOrder(dot_product_logits[i]);
      zero.data_order = data_order;
      ALGUTILS_CHECK(site, data_order == 1 || data_order == 2);
    } else {
      const int batch = zero.batch;
      const int data_type = zero.data_type;
      const int act_start = zero.act_start;
      const int act_length = zero.act_length;
      int act_start_1 = 0;
      int act_length_1 = 0;
      ALGUTILS_CHECK(site, QVOP_Matrix_Size(dot_product_logits[i], 0) == batch);
      ALGUTILS_CHECK(site, QVOP_MATRIX_TYPE_BASE(data_type) ==
                               QVOP_MATRIX_TYPE_BASE(QVOP_Matrix_Type(dot_product_logits[i])));
      ALGUTILS_CHECK(site, QVOP_Matrix_GetActiveRange(dot_product_logits[i], 0, &act_start_1,
                                                      &act_length_1) == 0);
      ALGUTILS_CHECK(site, act_start == act_start_1 && act_length == act_length_1);
      if (zero.data_order == 1)
        ALGUTILS_CHECK(site, QVOP_Matrix_CheckStorageOrder(box_regression[i], order_NCHW));
      else
        ALGUTILS_CHECK(site, QVOP_Matrix_CheckStorageOrder(box_regression[i], order_NHWC));
    }
  }

  // The configuration comes after the layer loop, and the batch window after both, because the
  // window needs the active range found there.
  int32_t ret = CheckHeadConfig(site, config);
  if (ret != 0) return ret;
  int64_t group_num = 1;
  ret = CheckBatchWindow(site, config, zero.act_start, zero.act_length, &group_num);
  if (ret != 0) return ret;
  ALGUTILS_CHECK_RESERVED(site, config->reserved, "config->reserved[i] == 0");
  return CheckResultRows(site, config, result, group_num);
}

int32_t CheckMulticlassNms(const CheckSite& site, void* handle, void* const* src, void* dst,
                           void* index,
                           const qvivs_alg_utils_multiclass_nms_param_tag* multiclass_param) {
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst));
  ALGUTILS_CHECK(site, multiclass_param != NULL);
  ALGUTILS_CHECK(site, 3 == QVOP_Matrix_Ndims(src[0]) || 2 == QVOP_Matrix_Ndims(src[0]));
  ALGUTILS_CHECK(site, 3 == QVOP_Matrix_Ndims(src[1]));
  ALGUTILS_CHECK(site, QVOP_MATRIX_32F == QVOP_Matrix_Type(src[0]));
  ALGUTILS_CHECK(site, QVOP_MATRIX_32F == QVOP_Matrix_Type(src[1]));
  // The index matrix is examined only when it is asked for; otherwise it may be null.
  if (multiclass_param->output_index != 0) {
    ALGUTILS_CHECK(site, index != NULL);
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(index));
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(index) == 1);
    ALGUTILS_CHECK(site, QVOP_Matrix_Type(index) == QVOP_MATRIX_32S);
  }
  for (int i = 0; i < 2; ++i) ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]));
  // The last dimension holds the values of one box, either 4 or 8 of them.
  ALGUTILS_CHECK(site, QVOP_Matrix_Size(src[0], 2) == 4 || QVOP_Matrix_Size(src[0], 2) == 8);
  // Ties every score to a box: boxes of 2 x 100 x 4 fit scores of 2 x 80 x 100, because both have
  // 100 boxes.
  ALGUTILS_CHECK(site, QVOP_Matrix_Size(src[1], 2) == QVOP_Matrix_Size(src[0], 1));
  // Detections and indexes are written while boxes and scores are read.
  void* outputs[2] = {dst, index};
  // Counting one output leaves an unused, possibly null index out of the overlap tests.
  const uint32_t output_num = multiclass_param->output_index != 0 ? 2 : 1;
  const algutils::ObjectList written = algutils::Matrices(outputs, output_num);
  ALGUTILS_CHECK_TEXT(
      site,
      !algutils::ListsOverlap(algutils::Matrices(src, 2), written, algutils::InPlace::kNothing),
      "Matrix_Overlap(src, outputs) == false");
  // Catches a caller that passes the same memory for detections and indexes.
  ALGUTILS_CHECK_TEXT(site, !algutils::ListOverlapsItself(written),
                      "Matrix_Overlap(dst, index) == false");
  return 0;
}

// src must hold two matrices. Both are proved valid, as is dst, before their dimensions and types
// are read.
int32_t CheckRoiAlign(const CheckSite& site, void* handle, void* const* src, void* dst,
                      const qvivs_alg_utils_roialign_param_tag* roi_align_param) {
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[0]));
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[1]));
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst));
  ALGUTILS_CHECK(site, roi_align_param != NULL);
  ALGUTILS_CHECK(site, 4 == QVOP_Matrix_Ndims(src[0]));
  ALGUTILS_CHECK(site, 2 <= QVOP_Matrix_Ndims(src[1]));
  ALGUTILS_CHECK(site, QVOP_MATRIX_32F == QVOP_Matrix_Type(src[0]));
  ALGUTILS_CHECK(site, QVOP_MATRIX_32F == QVOP_Matrix_Type(src[1]));
  ALGUTILS_CHECK(site, QVOP_MATRIX_32F == QVOP_Matrix_Type(dst));
  // The pooled height and width may each be 56 at most.
  ALGUTILS_CHECK(site, roi_align_param->pooled_h > 0 && roi_align_param->pooled_h < 57);
  ALGUTILS_CHECK(site, roi_align_param->pooled_w > 0 && roi_align_param->pooled_w < 57);
  // Both limits are excluded: 1/16 passes, while a scale of exactly 1 is refused.
  ALGUTILS_CHECK(site, roi_align_param->spatial_scale > 0 && roi_align_param->spatial_scale < 1);
  // Zero is accepted as a setting of its own; otherwise the ratio must be above 0 and below 10.
  ALGUTILS_CHECK(site,
                 roi_align_param->sampling_ratio == 0 ||
                     (roi_align_param->sampling_ratio > 0 && roi_align_param->sampling_ratio < 10));
  return 0;
}

// Treats the inputs as if joined along dimension 1: the other dimensions must agree, and the sizes
// of dimension 1 are added up for the split check. The result must then have a row for each pair
// of picture and split, wide enough for the largest top count.
int32_t CheckTopN(const CheckSite& site, void* handle, void* const* in_data, uint32_t in_num,
                  uint32_t split_num, const int32_t* split_array, const uint32_t* top_number,
                  void* result_mat) {
  ALGUTILS_CHECK(site, handle != NULL);
  // The list is read below.
  ALGUTILS_CHECK(site, in_data != NULL);
  ALGUTILS_CHECK(site, in_num > 0 && in_num <= 1024);
  // Zero is allowed and counts as a single split further down.
  ALGUTILS_CHECK(site, split_num <= 1024);
  for (uint32_t i = 0; i < in_num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(in_data[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(in_data[i]) <= 4 && QVOP_Matrix_Ndims(in_data[i]) >= 2);
  }
  int start = 0;
  int s0 = 0;
  // s0 becomes the number of active pictures rather than the full batch size; it sets the row
  // count required of the result.
  QVOP_Matrix_GetActiveRange(in_data[0], 0, &start, &s0);
  ALGUTILS_CHECK(site, start == 0);
  const int s2 = QVOP_Matrix_Size(in_data[0], 2);
  const int s3 = QVOP_Matrix_Size(in_data[0], 3);
  // Kept in 64 bits, because up to 1024 inputs are added together.
  int64_t total_s1 = QVOP_Matrix_Size(in_data[0], 1);
  for (uint32_t i = 1; i < in_num; ++i) {
    int h = 0;
    QVOP_Matrix_GetActiveRange(in_data[i], 0, &start, &h);
    ALGUTILS_CHECK(site, start == 0);
    ALGUTILS_CHECK(site, s0 == h);
    ALGUTILS_CHECK(site, s2 == QVOP_Matrix_Size(in_data[i], 2));
    ALGUTILS_CHECK(site, s3 == QVOP_Matrix_Size(in_data[i], 3));
    total_s1 += QVOP_Matrix_Size(in_data[i], 1);
  }
  // With no split or a single one, split_array is not read here and may be null.
  if (split_num > 1) {
    ALGUTILS_CHECK(site, split_array != NULL);
    int64_t total_split = 0;
    for (uint32_t i = 0; i < split_num; ++i) {
      // Positive sizes guarantee that total_split is not zero when it becomes the divisor below.
      ALGUTILS_CHECK(site, split_array[i] > 0);
      total_split += split_array[i];
    }
    // The splits form a pattern that must repeat a whole number of times. Sizes 10 and 20 add up
    // to 30, so a total of 90 passes and 100 does not.
    ALGUTILS_CHECK(site, total_s1 % total_split == 0);
  }
  // top_number therefore needs one entry even when split_num is 0.
  const uint32_t splits = std::max<uint32_t>(split_num, 1);
  ALGUTILS_CHECK(site, top_number != NULL);
  uint32_t max_top_num = 0;
  for (uint32_t i = 0; i < splits; ++i) {
    ALGUTILS_CHECK(site, top_number[i] > 0);
    // All rows of the result share one width, so the largest count decides it.
    max_top_num = std::max(max_top_num, top_number[i]);
  }
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(result_mat));
  ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(result_mat) == 2);
  // 64-bit: a huge top count must not wrap into a small row size.
  const int64_t row_bytes =
      static_cast<int64_t>(QVOP_Matrix_Size(result_mat, 1)) * QVOP_Matrix_ElementSize(result_mat);
  // A row is four leading words followed by an index and a score per entry, the layout
  // QVIVS_ALG_Utils_TopN_result reads back. A top count of 100 needs 100 * 8 + 16 = 816 bytes, or
  // 204 elements of 4 bytes.
  ALGUTILS_CHECK_TEXT(
      site,
      row_bytes >=
          static_cast<int64_t>(max_top_num) * static_cast<int64_t>(sizeof(int) + sizeof(float)) +
              static_cast<int64_t>(4 * sizeof(int)),
      "(unsigned)QVOP_Matrix_Size(result_mat, 1) * QVOP_Matrix_ElementSize(result_mat) >= "
      "max_top_num * (sizeof(int) + sizeof(float)) + 4 * sizeof(int)");
  // Eight active pictures with 3 splits need 24 rows; the product is formed in 64 bits.
  ALGUTILS_CHECK_TEXT(site, QVOP_Matrix_Size(result_mat, 0) >= static_cast<int64_t>(s0) * splits,
                      "(unsigned)QVOP_Matrix_Size(result_mat, 0) >= s0 * split_num");
  return 0;
}

}  // namespace

// Both forms of numboxes_t end here as one host array, so the platform call receives numboxes and
// does not have to tell them apart.
extern "C" int QVIVS_ALG_Utils_YoloPostProcess(void* handle,
                                               const qvivs_alg_utils_yolopost_config_tag* config,
                                               void* const* layer_data,
                                               const void* const* layer_bias, uint32_t layer_num,
                                               const void* numboxes_t, void* result) {
  const CheckSite site = algutils::LiteSite("QVIVS_ALG_Utils_YoloPostProcess");
  const uint32_t* numboxes = NULL;
  const int32_t ret = CheckYoloPostProcess(site, handle, config, layer_data, layer_bias, layer_num,
                                           numboxes_t, result, &numboxes);
  if (ret != 0) return ret;
  // The kernels set the number of rows they write.
  QVOP_Matrix_SetActiveRange(result, 0, 0, 0);
  return algutils::PlatformOf(handle).YoloPostProcess(config, layer_data, layer_bias, layer_num,
                                                      numboxes, result);
}

extern "C" int QVIVS_ALG_Utils_VL_Fusion_Head(
    void* handle, const qvivs_alg_utils_vl_fusion_head_config_tag* config,
    void* const* dot_product_logits, void* const* logits_companions, void* const* box_regression,
    void* const* regression_companions, void* const* anchor, uint32_t layer_num, void* result) {
  const CheckSite site = algutils::MainSite("QVIVS_ALG_Utils_VL_Fusion_Head");
  const int32_t ret = CheckVlFusionHead(site, handle, config, dot_product_logits, box_regression,
                                        anchor, layer_num, result);
  if (ret != 0) return ret;
  // Cleared only after the checks have passed, so a refused call leaves the active range of the
  // caller's result as it was.
  QVOP_Matrix_SetActiveRange(result, 0, 0, 0);
  return algutils::PlatformOf(handle).VL_Fusion_Head(config, dot_product_logits, logits_companions,
                                                     box_regression, regression_companions, anchor,
                                                     layer_num, result);
}

extern "C" int QVIVS_ALG_Utils_Multiclass_Nms(
    void* handle, void* const* src, void* dst, void* index,
    const qvivs_alg_utils_multiclass_nms_param_tag* multiclass_param) {
  const CheckSite site = algutils::MainSite("QVIVS_ALG_Utils_Multiclass_Nms");
  const int32_t ret = CheckMulticlassNms(site, handle, src, dst, index, multiclass_param);
  if (ret != 0) return ret;
  return algutils::PlatformOf(handle).Multiclass_Nms(src, dst, index, multiclass_param);
}

extern "C" int QVIVS_ALG_Utils_RoiAlign(void* handle, void* const* src, void* dst,
                                        const qvivs_alg_utils_roialign_param_tag* roi_align_param) {
  const CheckSite site = algutils::MainSite("QVIVS_ALG_Utils_RoiAlign");
  const int32_t ret = CheckRoiAlign(site, handle, src, dst, roi_align_param);
  if (ret != 0) return ret;
  return algutils::PlatformOf(handle).RoiAlign(src, dst, roi_align_param);
}

// split_num is raised to at least 1 before dispatch, matching the count CheckTopN used for the
// result rows and for top_number.
extern "C" int QVIVS_ALG_Utils_TopN_process(void* handle, void* const* in_data, uint32_t in_num,
                                            uint32_t split_num, const int32_t* split_array,
                                            const uint32_t* top_number, const float* score_thresh,
                                            void* result_mat) {
  const CheckSite site = algutils::MainSite("QVIVS_ALG_Utils_TopN_process");
  const int32_t ret =
      CheckTopN(site, handle, in_data, in_num, split_num, split_array, top_number, result_mat);
  if (ret != 0) return ret;
  // The kernels read the split sizes as 32-bit words.
  return algutils::PlatformOf(handle).TopN(in_data, in_num, std::max<uint32_t>(split_num, 1),
                                           reinterpret_cast<const uint32_t*>(split_array),
                                           top_number, score_thresh, result_mat);
}

// Finds the row for one picture and split of a finished top-N result. Nothing is copied: topValues
// and topIndex point into the matrix memory, so they are usable only while that memory exists and
// is not written again.
extern "C" int QVIVS_ALG_Utils_TopN_result(void* result_mat, int32_t batch_index,
                                           int32_t split_index, uint32_t* topNumber,
                                           float** topValues, int32_t** topIndex) {
  const CheckSite site = algutils::MainSite("QVIVS_ALG_Utils_TopN_result");
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(result_mat));
  ALGUTILS_CHECK(site, topNumber != NULL);
  ALGUTILS_CHECK(site, topValues != NULL);
  ALGUTILS_CHECK(site, topIndex != NULL);
  int start = 0;
  int num = 0;
  // Here the active range tells how many rows hold results; an empty one is reported as an error.
  const int s32Ret = QVOP_Matrix_GetActiveRange(result_mat, 0, &start, &num);
  ALGUTILS_CHECK(site, s32Ret == 0 && num > 0);
  // Rows are read by their first four words: a matrix that cannot hold
  // them is no top-N result.
  ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(result_mat) == 2);
  ALGUTILS_CHECK_TEXT(
      site,
      static_cast<int64_t>(QVOP_Matrix_Size(result_mat, 1)) * QVOP_Matrix_ElementSize(result_mat) >=
          static_cast<int64_t>(4 * sizeof(int)),
      "(unsigned)QVOP_Matrix_Size(result_mat, 1) * "
      "QVOP_Matrix_ElementSize(result_mat) >= 4 * sizeof(int)");
  // Declared once before the loop, since the rows are read directly through host pointers.
  QVOP_Matrix_Read(result_mat);
  for (int row = 0; row < num; ++row) {
    int32_t* words = static_cast<int32_t*>(QVOP_Matrix_Ptr(result_mat, row, 0));
    // A row without a host address ends the search and leads to the not-found error below.
    if (words == NULL) break;
    // Words 0 and 1 identify the row and word 2 holds its entry count. Indexes start at word 4 and
    // scores follow directly after them, so with 5 entries the indexes fill words 4 to 8 and the
    // scores begin at word 9. The offset uses the row's own count, not the largest top number.
    if (words[0] != batch_index || words[1] != split_index) continue;
    *topNumber = static_cast<uint32_t>(words[2]);
    *topIndex = words + 4;
    *topValues = reinterpret_cast<float*>(words + 4 + *topNumber);
    return 0;
  }
  // No row matched; the three output arguments have not been written, so the caller must test the
  // return value before using them.
  ALGUTILS_LOG_ERROR(site, "can't find the batchIndex:%d splitIndex:%d form mat:%p\n", batch_index,
                     split_index, result_mat);
  return -1;
}
