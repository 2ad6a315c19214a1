// Payload records that custom attributes point to (feature vectors, flow
// values), the segmentation, image, key-point and text-understanding output
// records, the OCR sub-function output ("func_out") with its payloads, and
// the event record of the text business step ("tba_out").
//
// As in the detection and classification records, every pointer sits in an
// 8-byte slot, so the layout is the same on every build; sizes and offsets
// are asserted on both. Text payloads are the 256-byte text record of the
// text result (qvivs_result_text_tag). Event entries and event objects are
// laid out as the result's alert and object records, whose pointers take the
// target's width. Readers use sizeof/offsetof.
#pragma once

#include <stdint.h>

#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"
#include "records/qvvis_pic_v2.h"

#ifdef __cplusplus
extern "C" {
#endif

// More structure-type codes (see qvpipe_output_records.h).
#define QVPIPE_STRUCT_TYPE_FRAME_LINK 47
#define QVPIPE_STRUCT_TYPE_TEXT_OBJ_LINK 152

// More attribute labels.
#define QVPIPE_ATTR_LABEL_OC_TEXT 139       // custom: recognised text of a classification object
#define QVPIPE_ATTR_LABEL_FUNC_TEXT 144     // custom: text record of a sub-function
#define QVPIPE_ATTR_LABEL_TEXT_SUMMARY 161  // custom: text summary
#define QVPIPE_ATTR_LABEL_GROUP_TEXT 178    // custom: group text
#define QVPIPE_ATTR_LABEL_FUNC_EXTRA 189    // custom: sub-function payload kept as it is

// ---- Feature output (label 44) ----

typedef struct qvivs_alg_cbir_p_feat_t {
  uint32_t size;   // 128
  int32_t length;  // bytes of the feature block in use, header included
  union {
    uint8_t* pfeat;  // the feature block
    uint64_t pfeat_slot;
  };
  uint8_t reserved0[112];
} qvivs_alg_cbir_p_feat_t;

typedef struct qvivs_alg_cbir_p_feat_output_t {
  uint32_t size;  // 128
  uint32_t kind;  // 1
  union {
    qvivs_alg_cbir_p_feat_t* value;
    uint64_t value_slot;
  };
  uint8_t reserved0[112];
} qvivs_alg_cbir_p_feat_output_t;

// The 40-byte head of a feature block; float32 values follow it.
#define QVPIPE_FEAT_BLOCK_HEAD_SIZE 40
typedef struct qvpipe_feat_block_head_t {
  uint32_t length;  // values + 40
  uint32_t kind;    // 1
  uint32_t prompt;  // visual-prompt features, else 0
  uint16_t reserved0;
  uint8_t flag;  // 1
  uint8_t reserved1[17];
  uint16_t version;
  uint8_t reserved2[2];
  uint32_t value_bytes;
} qvpipe_feat_block_head_t;

// Writes the head of a block holding `value_count` float32 values. The
// caller sizes the block; counts whose byte length would not fit the
// 32-bit length word return -1 and write nothing.
static inline int qvpipe_feat_block_head_init(qvpipe_feat_block_head_t* head, uint32_t value_count,
                                              uint32_t prompt, uint16_t version) {
  if (head == 0 || value_count > (0xFFFFFFFFu - QVPIPE_FEAT_BLOCK_HEAD_SIZE) / 4u) return -1;
  qvpipe_feat_block_head_t zero = {0, 0, 0, 0, 0, {0}, 0, {0}, 0};
  *head = zero;
  head->value_bytes = value_count * 4u;
  head->length = head->value_bytes + QVPIPE_FEAT_BLOCK_HEAD_SIZE;
  head->kind = 1;
  head->prompt = prompt;
  head->flag = 1;
  head->version = version;
  return 0;
}

// ---- Flow payloads ----

// Label 124; header words left 0.
typedef struct qvpipe_flow_values_t {
  uint32_t reserved0[2];
  uint32_t flow_value0;
  uint32_t flow_value1;
  uint8_t reserved1[112];
} qvpipe_flow_values_t;

// Label 69.
typedef struct qvpipe_flow_field_t {
  uint32_t size;  // 128
  uint32_t reserved0;
  union {
    float* data;  // float32 planes
    uint64_t data_slot;
  };
  int32_t flow_width;
  int32_t flow_height;
  uint32_t reserved1;
  int32_t img_width;
  int32_t img_height;
  uint8_t reserved2[92];
} qvpipe_flow_field_t;

// ---- Segmentation ----

// Header words left 0.
typedef struct qvpipe_seg_mask_t {
  uint32_t reserved0[2];
  int32_t width;
  int32_t height;
  int32_t bits;    // bits per mask element
  int32_t stride;  // bytes per mask row
  union {
    uint8_t* data;
    uint64_t data_slot;
  };
  uint8_t reserved1[96];
} qvpipe_seg_mask_t;

typedef struct qvpipe_seg_instance_t {
  uint32_t size;         // 128
  uint32_t struct_type;  // 3
  qvpipe_rect_s16_t rect;
  int32_t coarse_type;
  int32_t sub_type;
  float confidence;
  uint32_t reserved0;
  union {
    uint8_t* mask;  // mask_height rows of mask_width bytes
    uint64_t mask_slot;
  };
  union {
    const void* source_info;
    uint64_t source_info_slot;
  };
  int32_t mask_height;
  int32_t mask_width;
  uint8_t reserved1[72];
} qvpipe_seg_instance_t;

// Header words left 0.
typedef struct qvpipe_type_map_entry_t {
  uint32_t reserved0[2];
  int32_t key;
  int32_t value0;
  int32_t value1;
  uint8_t reserved1[108];
} qvpipe_type_map_entry_t;

// Writers that own a class table set its leading words (128, 8).
typedef struct qvpipe_type_map_t {
  uint32_t size;
  uint32_t struct_type;
  union {
    qvpipe_type_map_entry_t* entries;
    uint64_t entries_slot;
  };
  int32_t entry_num;
  uint8_t reserved1[108];
} qvpipe_type_map_t;

#define QVPIPE_TYPE_MAP_KIND 8
typedef struct qvpipe_output_os_t {
  uint32_t size;         // 128
  uint32_t struct_type;  // 3
  union {
    qvpipe_seg_mask_t* mask;  // or null
    uint64_t mask_slot;
  };
  union {
    qvpipe_seg_instance_t* instances;  // or null
    uint64_t instances_slot;
  };
  int32_t instance_num;
  int32_t service_type;
  union {
    qvpipe_type_map_t* type_map;  // or null
    uint64_t type_map_slot;
  };
  int32_t type_map_kind;  // QVPIPE_TYPE_MAP_KIND when type_map is set, else 0
  uint8_t reserved0[84];
} qvpipe_output_os_t;

// ---- Images ----

typedef struct qvpipe_image_list_t {
  uint32_t size;         // 128
  uint32_t struct_type;  // 30
  union {
    qvvis_pic_v2_t* images;
    uint64_t images_slot;
  };
  int32_t num_frame;
  uint8_t reserved0[108];
} qvpipe_image_list_t;

typedef struct qvpipe_output_ig_t {
  uint32_t size;         // 128
  uint32_t struct_type;  // 29
  union {
    qvpipe_image_list_t* img_list;
    uint64_t img_list_slot;
  };
  int32_t service_type;
  uint8_t reserved0[108];
} qvpipe_output_ig_t;

// ---- Key points ----

typedef struct qvpipe_keypoint_entry_t {
  uint8_t reserved0[12];
  uint32_t point[4];  // as the result gives it
  uint8_t reserved1[36];
} qvpipe_keypoint_entry_t;

typedef struct qvpipe_heatmap_entry_t {
  uint32_t reserved0[2];
  int32_t dim0;
  int32_t dim1;
  union {
    float* data;  // 256 bytes
    uint64_t data_slot;
  };
  int32_t dim2;
  uint8_t reserved1[36];
} qvpipe_heatmap_entry_t;

typedef struct qvpipe_keypoint_object_t {
  uint32_t size;         // 128
  uint32_t struct_type;  // 22
  union {
    uint8_t* obj_info;  // 128 bytes
    uint64_t obj_info_slot;
  };
  uint32_t reserved0;
  int32_t kp_count;
  union {
    qvpipe_keypoint_entry_t* keypoints;
    uint64_t keypoints_slot;
  };
  uint8_t reserved1[16];
  union {
    const void* source_info;
    uint64_t source_info_slot;
  };
  uint8_t reserved2[8];
  union {
    qvpipe_heatmap_entry_t* heatmaps;
    uint64_t heatmaps_slot;
  };
  uint8_t reserved3[56];
} qvpipe_keypoint_object_t;

typedef struct qvpipe_output_keypoint_t {
  uint32_t size;         // 128
  uint32_t struct_type;  // 9
  union {
    qvpipe_keypoint_object_t* kp_objects;
    uint64_t kp_objects_slot;
  };
  int32_t obj_num;
  int32_t service_type;
  uint8_t reserved0[104];
} qvpipe_output_keypoint_t;

// ---- Text understanding ----

typedef struct qvpipe_tu_entity_t {
  uint32_t size;         // 128
  uint32_t struct_type;  // 34
  union {
    void** attr_array;  // custom attributes of label 82
    uint64_t attr_array_slot;
  };
  union {
    const void* source_info;
    uint64_t source_info_slot;
  };
  int32_t attr_num;
  uint8_t reserved0[100];
} qvpipe_tu_entity_t;

typedef struct qvpipe_output_tu_t {
  uint32_t size;         // 128
  uint32_t struct_type;  // 33
  union {
    qvpipe_tu_entity_t* entities;
    uint64_t entities_slot;
  };
  int32_t entity_num;
  int32_t service_type;  // 1
  uint8_t reserved0[104];
} qvpipe_output_tu_t;

// ---- OCR sub-function output ("func_out", "rsi_func_out") ----

#define QVPIPE_FUNC_OCR_OBJECT_SIZE 128

// Attributes are custom attributes (qvpipe_attr_custom_t): text lines
// (labels 62, 144) point to text records, 161 to a text summary, 178 to a
// group text.
typedef struct qvpipe_func_ocr_object_t {
  uint32_t size;  // 128
  uint32_t struct_type;
  qvpipe_rect_s16_t rect;  // pixels
  float confidence;
  int32_t coarse_type;
  int32_t sub_type;
  uint32_t reserved0;
  union {
    void** attr_array;
    uint64_t attr_array_slot;
  };
  int32_t attr_num;
  uint32_t reserved1;
  union {
    const void* source_info;  // the input object or track record it came from, or null
    uint64_t source_info_slot;
  };
  int32_t point_num;
  uint32_t reserved2;
  union {
    qvpipe_point_s16_t* points;  // point_num pairs of int16 x, y
    uint64_t points_slot;
  };
  uint8_t reserved3[56];
} qvpipe_func_ocr_object_t;

typedef struct qvpipe_output_func_ocr_t {
  uint32_t size;  // 128
  uint32_t struct_type;
  union {
    qvpipe_func_ocr_object_t* objects;
    uint64_t objects_slot;
  };
  int32_t obj_num;
  int32_t image_flag;  // 1 when picture is set
  union {
    qvvis_pic_v2_t* picture;
    uint64_t picture_slot;
  };
  int32_t service_type;
  uint8_t reserved0[92];
} qvpipe_output_func_ocr_t;
typedef qvpipe_output_func_ocr_t qvpipe_output_rsi_func_t;

// Label 161.
typedef struct qvpipe_text_summary_t {
  uint32_t size;  // 128
  uint32_t struct_type;
  int32_t text_num;
  int32_t obj_num;
  uint8_t reserved0[112];
} qvpipe_text_summary_t;

// Label 178: text_num text records.
typedef struct qvpipe_group_text_t {
  uint32_t size;  // 128
  uint32_t struct_type;
  int32_t group_type;
  int32_t text_num;
  union {
    qvivs_result_text_tag* texts;
    uint64_t texts_slot;
  };
  uint8_t reserved0[104];
} qvpipe_group_text_t;

// ---- Events of the text business step ("tba_out") ----

// An event is laid out as the result's alert (at most 42 links), its
// object as the result's object record.
typedef qvivs_result_alert_tag qvpipe_event_entry_t;
typedef qvivs_result_obj_tag qvpipe_event_obj_t;

// Attribute records of an event object besides text records: a text-object
// link (structure type 152) carries the linked id in `value`, a frame link
// (47) the linked picture.
typedef struct qvpipe_event_link_t {
  uint32_t size;  // 32
  uint32_t struct_type;
  uint32_t reserved0;
  int32_t label;
  union {
    int32_t value;
    const qvvis_pic_v2_t* picture;
    uint64_t value_slot;
  };
  uint8_t reserved1[8];
} qvpipe_event_link_t;

typedef struct qvpipe_event_t {
  uint32_t size;  // 128
  uint32_t struct_type;
  union {
    qvpipe_event_entry_t* events;
    uint64_t events_slot;
  };
  int32_t event_num;
  uint8_t reserved0[108];
} qvpipe_event_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVPIPE_PAYLOAD_RECORDS_CHECK_ static_assert
#else
#include <stddef.h>
#define QVPIPE_PAYLOAD_RECORDS_CHECK_ _Static_assert
#endif
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvivs_alg_cbir_p_feat_output_t) == 128, "feature output");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvivs_alg_cbir_p_feat_output_t, value_slot) == 8, "value");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvivs_alg_cbir_p_feat_t) == 128, "feature");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvivs_alg_cbir_p_feat_t, length) == 4, "length");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvivs_alg_cbir_p_feat_t, pfeat_slot) == 8, "block");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_feat_block_head_t) == QVPIPE_FEAT_BLOCK_HEAD_SIZE,
                              "block head");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_feat_block_head_t, prompt) == 8, "prompt");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_feat_block_head_t, flag) == 14, "flag");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_feat_block_head_t, version) == 32, "version");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_feat_block_head_t, value_bytes) == 36, "bytes");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_flow_values_t) == 128, "flow values");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_flow_values_t, flow_value0) == 8, "value 0");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_flow_values_t, flow_value1) == 12, "value 1");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_flow_field_t) == 128, "flow field");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_flow_field_t, data_slot) == 8, "data");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_flow_field_t, flow_width) == 16, "width");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_flow_field_t, flow_height) == 20, "height");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_flow_field_t, img_width) == 28, "image width");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_flow_field_t, img_height) == 32, "image height");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_seg_mask_t) == 128, "mask");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_seg_mask_t, width) == 8, "width");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_seg_mask_t, stride) == 20, "stride");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_seg_mask_t, data_slot) == 24, "data");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_seg_instance_t) == 128, "instance");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_seg_instance_t, rect) == 8, "rect");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_seg_instance_t, coarse_type) == 16, "coarse");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_seg_instance_t, confidence) == 24, "confidence");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_seg_instance_t, mask_slot) == 32, "mask");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_seg_instance_t, source_info_slot) == 40, "source");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_seg_instance_t, mask_height) == 48, "rows");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_seg_instance_t, mask_width) == 52, "row bytes");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_type_map_entry_t) == 128, "type-map entry");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_type_map_entry_t, key) == 8, "key");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_type_map_entry_t, value1) == 16, "value 1");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_type_map_t) == 128, "type map");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_type_map_t, entries_slot) == 8, "entries");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_type_map_t, entry_num) == 16, "entry count");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_output_os_t) == 128, "segmentation record");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_os_t, mask_slot) == 8, "mask");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_os_t, instances_slot) == 16, "instances");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_os_t, instance_num) == 24, "count");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_os_t, service_type) == 28, "service");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_os_t, type_map_slot) == 32, "type map");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_os_t, type_map_kind) == 40, "kind");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_image_list_t) == 128, "image list");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_image_list_t, images_slot) == 8, "images");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_image_list_t, num_frame) == 16, "count");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_output_ig_t) == 128, "image record");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_ig_t, img_list_slot) == 8, "list");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_ig_t, service_type) == 16, "service");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_keypoint_entry_t) == 64, "key-point entry");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_keypoint_entry_t, point) == 12, "point");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_heatmap_entry_t) == 64, "heat-map entry");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_heatmap_entry_t, dim0) == 8, "dim 0");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_heatmap_entry_t, data_slot) == 16, "data");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_heatmap_entry_t, dim2) == 24, "dim 2");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_keypoint_object_t) == 128, "key-point object");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_keypoint_object_t, obj_info_slot) == 8, "info");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_keypoint_object_t, kp_count) == 20, "count");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_keypoint_object_t, keypoints_slot) == 24, "points");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_keypoint_object_t, source_info_slot) == 48, "source");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_keypoint_object_t, heatmaps_slot) == 64, "heat maps");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_output_keypoint_t) == 128, "key-point record");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_keypoint_t, kp_objects_slot) == 8, "objects");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_keypoint_t, obj_num) == 16, "count");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_keypoint_t, service_type) == 20, "service");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_tu_entity_t) == 128, "entity");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_tu_entity_t, attr_array_slot) == 8, "attributes");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_tu_entity_t, source_info_slot) == 16, "source");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_tu_entity_t, attr_num) == 24, "count");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_output_tu_t) == 128, "text-understanding record");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_tu_t, entities_slot) == 8, "entities");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_tu_t, entity_num) == 16, "count");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_tu_t, service_type) == 20, "service");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_func_ocr_object_t) == QVPIPE_FUNC_OCR_OBJECT_SIZE,
                              "sub-function object");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_func_ocr_object_t, rect) == 8, "rect");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_func_ocr_object_t, confidence) == 16, "confidence");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_func_ocr_object_t, coarse_type) == 20, "coarse");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_func_ocr_object_t, sub_type) == 24, "sub type");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_func_ocr_object_t, attr_array_slot) == 32,
                              "attributes");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_func_ocr_object_t, attr_num) == 40, "count");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_func_ocr_object_t, source_info_slot) == 48, "source");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_func_ocr_object_t, point_num) == 56, "points");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_func_ocr_object_t, points_slot) == 64, "points");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_output_func_ocr_t) == 128, "sub-function record");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_func_ocr_t, objects_slot) == 8, "objects");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_func_ocr_t, obj_num) == 16, "count");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_func_ocr_t, image_flag) == 20, "image flag");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_func_ocr_t, picture_slot) == 24, "picture");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_output_func_ocr_t, service_type) == 32, "service");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_text_summary_t) == 128, "text summary");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_text_summary_t, text_num) == 8, "texts");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_text_summary_t, obj_num) == 12, "objects");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_group_text_t) == 128, "group text");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_group_text_t, group_type) == 8, "group type");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_group_text_t, text_num) == 12, "text count");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_group_text_t, texts_slot) == 16, "texts");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_event_link_t) == 32, "event link");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_event_link_t, value_slot) == 16, "link value");
QVPIPE_PAYLOAD_RECORDS_CHECK_(sizeof(qvpipe_event_t) == 128, "event record");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_event_t, events_slot) == 8, "events");
QVPIPE_PAYLOAD_RECORDS_CHECK_(offsetof(qvpipe_event_t, event_num) == 16, "event count");
#undef QVPIPE_PAYLOAD_RECORDS_CHECK_
