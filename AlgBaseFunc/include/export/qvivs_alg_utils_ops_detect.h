// Detection post-processing of the algorithm-utility interface: YOLO layer
// decoding, the vision-language fusion head, multi-class non-maximum
// suppression, RoI-align pooling and the top-N match with its row reader.
//
// Every operation checks its arguments in a fixed order; the first failed
// check is logged ("check parameter \"<condition>\" failed!\n" under
// "AlgBaseFunc") and returns -2. Otherwise the result of the handle's
// dispatch is returned: 0 (or the answering unit's type when the handle
// reports unit types), -1 when every unit refused, or a single-unit
// kernel's negative code (YoloPostProcess, RoiAlign, Multiclass_Nms, TopN).
// No locks are taken; the caller's objects belong to one thread for the call.
#pragma once

#include <stdint.h>

#include "qvop_matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

// Decoder variants (proc_type). Coordinates 4: YoloV2, YoloV3,
// YoloV3_Softmax, YoloV4, YoloV5, YoloV5_Rot180, YoloV7, YoloX, YoloV8,
// YoloV10; coordinates 8: the Gaussian variants and Yolo_Poly.
#define QVIVS_ALG_UTILS_YOLOPOST_YoloV2 2
#define QVIVS_ALG_UTILS_YOLOPOST_YoloV3 3
#define QVIVS_ALG_UTILS_YOLOPOST_YoloV2_Gaussian 4
#define QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Gaussian 5
#define QVIVS_ALG_UTILS_YOLOPOST_YoloV4 6
#define QVIVS_ALG_UTILS_YOLOPOST_YoloV5 7
#define QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180 8
#define QVIVS_ALG_UTILS_YOLOPOST_Yolo_Poly 9
#define QVIVS_ALG_UTILS_YOLOPOST_YoloV7 10
#define QVIVS_ALG_UTILS_YOLOPOST_YoloX 11
#define QVIVS_ALG_UTILS_YOLOPOST_YoloV8 12
#define QVIVS_ALG_UTILS_YOLOPOST_YoloV10 13
#define QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Softmax 14
// Activations (activate_type).
#define QVIVS_ALG_UTILS_YOLOPOST_ACT_LOGISTIC 0
#define QVIVS_ALG_UTILS_YOLOPOST_ACT_SMOOTH_LOGISTIC 1
// input_form 2: numboxes_t and each layer_bias entry are matrix handles
// whose host data are the counts and anchors.
#define QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX 2

// Configuration of YoloPostProcess: 25 32-bit fields (100 bytes on the
// target, where pointers take 4 bytes). Fields marked "kernel" are read by
// the kernels only.
typedef struct qvivs_alg_utils_yolopost_config_tag {
  int32_t proc_type;           // QVIVS_ALG_UTILS_YOLOPOST_Yolo*
  uint32_t activate_type;      // QVIVS_ALG_UTILS_YOLOPOST_ACT_*
  uint32_t multi_objects;      // 0 or 1
  int32_t coords;              // 4 or 8, by proc_type
  int32_t classes;             // 1 or more
  float nms_all;               // 0 or more
  const float* nms_thresh;     // kernel: per-class suppression thresholds
  const float* thresh;         // per-class score thresholds, required
  int32_t orig_width;          // above 0
  int32_t orig_height;         // above 0
  int32_t net_width;           // above 0
  int32_t net_height;          // above 0
  int32_t maxObjectNum;        // result rows per batch group, 1 or more
  int32_t batch_group_size;    // 0 (one group) to the active batch length
  int32_t batch_current;       // 0, or the length of a batch window
  int32_t batch_start;         // 0, or the start of the batch window
  int32_t correct_align_size;  // kernel
  int32_t user_data_chn_num;   // extra floats after each result row
  int32_t fix_mode;            // kernel
  int32_t input_form;          // QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX, or plain arrays
  int32_t active_class_num;    // 0 to classes; non-zero only for YoloV8 / YoloV10
  int32_t opt_mode;            // kernel
  int32_t reserved[3];         // 0
} qvivs_alg_utils_yolopost_config_tag;

// Result row of the box decoders, 76 bytes, followed by user_data_chn_num
// floats.
typedef struct qvivs_alg_utils_yolopost_result_t {
  float cx;  // box centre and size, fractions of the picture
  float cy;
  float w;
  float h;
  float score;
  int32_t class_id;
  int32_t batch_id;
  int32_t layer_id;
  int32_t cell_id;
  int32_t anchor_id;
  float angle;               // YoloV5_Rot180: rotation bin in degrees
  int32_t user_data_offset;  // 76 with user values, else 0
  int32_t reserved[7];
} qvivs_alg_utils_yolopost_result_t;

// Result row of Yolo_Poly, 92 bytes, followed by user_data_chn_num floats.
typedef struct qvivs_alg_utils_yolopost_poly_result_t {
  float points[8];  // x0, y0 .. x3, y3, fractions of the picture
  float score;
  int32_t class_id;
  int32_t batch_id;
  int32_t layer_id;
  int32_t cell_id;
  int32_t anchor_id;
  int32_t user_data_offset;
  int32_t reserved[8];
} qvivs_alg_utils_yolopost_poly_result_t;

// Configuration of VL_Fusion_Head: 30 32-bit fields (120 bytes on the
// target). Fields marked "kernel" are read by the kernel only.
typedef struct qvivs_alg_utils_vl_fusion_head_config_tag {
  int32_t score_cvt_method;  // kernel
  int32_t classes;           // 1 or more
  int32_t pre_nms_top_n;     // kernel
  int32_t label_from_zero;   // kernel
  void* const* prompt_map;   // kernel: class ids and token map matrices
  int32_t min_width;         // kernel
  int32_t min_height;        // kernel
  float nms_all;             // 0 or more
  void* nms_class;           // kernel: per-class thresholds matrix, or NULL
  void* thresh;              // score thresholds matrix, required
  int32_t orig_width;        // above 0
  int32_t orig_height;       // above 0
  int32_t net_width;         // above 0
  int32_t net_height;        // above 0
  int32_t maxObjectNum;      // result rows per batch group, 1 or more
  int32_t batch_group_size;  // as for YoloPostProcess
  int32_t batch_current;
  int32_t batch_start;
  int32_t correct_align_size;  // kernel
  int32_t fix_mode;            // kernel
  int32_t reserved[10];        // 0
} qvivs_alg_utils_vl_fusion_head_config_tag;

// Parameter of Multiclass_Nms, 48 bytes; output_index is the only field
// checked here, the others are the kernel's.
typedef struct qvivs_alg_utils_multiclass_nms_param_tag {
  int32_t background_label;
  int32_t top_k;
  float nms_thresh;
  float score_thresh;
  float eta;
  int32_t keep_top_k;
  int32_t normalized;
  uint32_t output_index;  // non-zero: the index matrix is required
  int32_t reserved[4];
} qvivs_alg_utils_multiclass_nms_param_tag;

// Parameter of RoiAlign, 16 bytes.
typedef struct qvivs_alg_utils_roialign_param_tag {
  int32_t pooled_h;         // 1 to 56
  int32_t pooled_w;         // 1 to 56
  float spatial_scale;      // strictly between 0 and 1
  uint32_t sampling_ratio;  // 0 (per region) to 9
} qvivs_alg_utils_roialign_param_tag;

// Region-proposal parameter, passed by value (80 bytes on every build: the
// two arrays sit in 8-byte slots).
typedef struct qvivs_alg_utils_proposal_param_tag {
  uint32_t ratio_size;  // aspect ratios (height / width), above 0
  uint32_t scale_size;  // anchor size factors, above 0
  union {
    const float* ratio;  // ratio_size floats
    uint64_t ratio_slot;
  };
  union {
    const float* scale;  // scale_size floats
    uint64_t scale_slot;
  };
  uint32_t feat_stride;    // feature-map stride in input pixels, above 0
  uint32_t base_size;      // side of the base anchor, above 0
  uint32_t min_size;       // kernel: smallest box side kept
  uint32_t pre_nms_topn;   // kernel: boxes kept before suppression, above 0
  uint32_t post_nms_topn;  // boxes kept after suppression, above 0
  float nms_thresh;        // kernel: suppression overlap
  uint32_t only_positive;  // 0 or 1
  uint32_t bottom_item_w;  // feature-map width, above 0
  uint32_t bottom_item_h;  // feature-map height, above 0
  uint32_t reserved[5];
} qvivs_alg_utils_proposal_param_tag;

// Decodes layer_num 4-D layers (NCHW or NHWC) into result rows (2-D result
// of qvivs_alg_utils_yolopost_result_t rows plus user floats). layer_bias
// holds per layer the anchor floats, numboxes_t the boxes per cell of each
// layer (uint32_t array); with input_form QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX
// both are matrix handles instead, numboxes_t one matrix of at least
// layer_num 4-byte counts whose host data is read before the layer checks.
// The result's active row count is reset before the kernel runs.
int QVIVS_ALG_Utils_YoloPostProcess(void* handle, const qvivs_alg_utils_yolopost_config_tag* config,
                                    void* const* layer_data, const void* const* layer_bias,
                                    uint32_t layer_num, const void* numboxes_t, void* result);
// Fusion detection head over layer_num layers of logits, box regressions
// and anchors; the two companion lists are optional (NULL) and unchecked.
int QVIVS_ALG_Utils_VL_Fusion_Head(void* handle,
                                   const qvivs_alg_utils_vl_fusion_head_config_tag* config,
                                   void* const* dot_product_logits, void* const* logits_companions,
                                   void* const* box_regression, void* const* regression_companions,
                                   void* const* anchor, uint32_t layer_num, void* result);
// Multi-class suppression of src[0] boxes (32F, size 2 of 4 or 8) by src[1]
// scores (3-D 32F) into dst; index (1-D 32S) is required when the
// parameter asks for it.
int QVIVS_ALG_Utils_Multiclass_Nms(
    void* handle, void* const* src, void* dst, void* index,
    const qvivs_alg_utils_multiclass_nms_param_tag* multiclass_param);
// Pools src[1] regions (32F, 2 or more dimensions) of the src[0] feature
// map (4-D 32F) into dst (32F).
int QVIVS_ALG_Utils_RoiAlign(void* handle, void* const* src, void* dst,
                             const qvivs_alg_utils_roialign_param_tag* roi_align_param);
// Top-N of in_num inputs joined along dimension 1, in split_num groups
// (0 or 1: one group; above 1: split_array sizes) with top_number entries
// each (max(split_num, 1) entries); score_thresh (one per group) may be
// NULL. result_mat gets one row per batch index and group.
int QVIVS_ALG_Utils_TopN_process(void* handle, void* const* in_data, uint32_t in_num,
                                 uint32_t split_num, const int32_t* split_array,
                                 const uint32_t* top_number, const float* score_thresh,
                                 void* result_mat);
// Finds the row of (batch_index, split_index) among the active rows of a
// top-N result: its count, and addresses of its values and indexes inside
// the matrix's host storage. -1 when no row matches, -2 for bad arguments
// or no active rows.
int QVIVS_ALG_Utils_TopN_result(void* result_mat, int32_t batch_index, int32_t split_index,
                                uint32_t* topNumber, float** topValues, int32_t** topIndex);

// Region proposal. Create checks the parameter (-2), makes a handle with
// the base anchors and the work matrices (-1 when memory or a matrix cannot
// be made; nothing is kept then) and binds the Proposal operation on the
// algorithm-utility handle; neither pointer argument is checked.
int QVIVS_ALG_Proposal_Create(void* handle, void** proposal_handle,
                              qvivs_alg_utils_proposal_param_tag proposal_param);
// Bytes of the handle's matrices.
uint32_t QVIVS_ALG_Proposal_GetMemSize(void* proposal_handle);
// -2 for NULL, else 0 after freeing the handle and its matrices.
int QVIVS_ALG_Proposal_Destroy(void* proposal_handle);
// Runs the Proposal operation on the score, delta and image-information
// matrices into top_roi (rows of five floats) and top_score (or NULL): 0
// (or the answering unit's type), -2 for a missing argument, -1 when no
// unit succeeds. One proposal handle is processed by one thread at a time.
int QVIVS_ALG_Proposal_Process(void* handle, void* proposal_handle, void* bottom_score,
                               void* bottom_anchor, void* bottom_im_info, void* top_roi,
                               void* top_score);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVIVS_ALG_UTILS_DETECT_CHECK_ static_assert
#else
#include <stddef.h>
#define QVIVS_ALG_UTILS_DETECT_CHECK_ _Static_assert
#endif
QVIVS_ALG_UTILS_DETECT_CHECK_(sizeof(qvivs_alg_utils_yolopost_result_t) == 76, "box row size");
QVIVS_ALG_UTILS_DETECT_CHECK_(sizeof(qvivs_alg_utils_yolopost_poly_result_t) == 92,
                              "polygon row size");
QVIVS_ALG_UTILS_DETECT_CHECK_(sizeof(qvivs_alg_utils_multiclass_nms_param_tag) == 48,
                              "suppression parameter size");
QVIVS_ALG_UTILS_DETECT_CHECK_(offsetof(qvivs_alg_utils_multiclass_nms_param_tag, output_index) ==
                                  28,
                              "index switch");
QVIVS_ALG_UTILS_DETECT_CHECK_(sizeof(qvivs_alg_utils_roialign_param_tag) == 16, "roi align size");
QVIVS_ALG_UTILS_DETECT_CHECK_(sizeof(qvivs_alg_utils_proposal_param_tag) == 80, "proposal size");
QVIVS_ALG_UTILS_DETECT_CHECK_(offsetof(qvivs_alg_utils_proposal_param_tag, feat_stride) == 24,
                              "proposal feat_stride");
QVIVS_ALG_UTILS_DETECT_CHECK_(offsetof(qvivs_alg_utils_proposal_param_tag, reserved) == 60,
                              "proposal reserved");
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
QVIVS_ALG_UTILS_DETECT_CHECK_(sizeof(qvivs_alg_utils_yolopost_config_tag) == 100, "yolo size");
QVIVS_ALG_UTILS_DETECT_CHECK_(offsetof(qvivs_alg_utils_yolopost_config_tag, thresh) == 28,
                              "yolo thresh");
QVIVS_ALG_UTILS_DETECT_CHECK_(offsetof(qvivs_alg_utils_yolopost_config_tag, input_form) == 76,
                              "yolo input_form");
QVIVS_ALG_UTILS_DETECT_CHECK_(offsetof(qvivs_alg_utils_yolopost_config_tag, reserved) == 88,
                              "yolo reserved");
QVIVS_ALG_UTILS_DETECT_CHECK_(sizeof(qvivs_alg_utils_vl_fusion_head_config_tag) == 120,
                              "fusion size");
QVIVS_ALG_UTILS_DETECT_CHECK_(offsetof(qvivs_alg_utils_vl_fusion_head_config_tag, thresh) == 36,
                              "fusion thresh");
QVIVS_ALG_UTILS_DETECT_CHECK_(offsetof(qvivs_alg_utils_vl_fusion_head_config_tag, reserved) == 80,
                              "fusion reserved");
#endif
#undef QVIVS_ALG_UTILS_DETECT_CHECK_
