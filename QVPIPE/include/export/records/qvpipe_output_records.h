// Detection ("od_out") and classification ("oc_out") output records, their
// object entries and the attribute records that hang from objects. Readers
// in other operator modules rely on the exact layout: every record begins
// with its size and a structure-type word, reserved bytes are written as
// zero, counts tell how many entries are valid.
//
// Every pointer sits in an 8-byte slot (the pointer and the 4 reserved bytes
// after it on the target), so the layout is the same on every build; sizes
// and offsets are asserted on both. Readers use sizeof/offsetof.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Structure type word of a typed record (its second 32-bit word).
#ifndef QVIVS_STRUCT_TYPE
#define QVIVS_STRUCT_TYPE(record) (((const uint32_t*)(const void*)(record))[1])
#endif

// Structure-type codes; a code is unique only among structures that can
// occur in the same place.
#define QVPIPE_STRUCT_TYPE_OC 1
#define QVPIPE_STRUCT_TYPE_OD 2
#define QVPIPE_STRUCT_TYPE_SEG 3
#define QVPIPE_STRUCT_TYPE_OD_OBJECT 6
#define QVPIPE_STRUCT_TYPE_OC_OBJECT 7
#define QVPIPE_STRUCT_TYPE_KEYPOINT 9
#define QVPIPE_STRUCT_TYPE_KEYPOINT_OBJECT 22
#define QVPIPE_STRUCT_TYPE_IMAGE 29
#define QVPIPE_STRUCT_TYPE_IMAGE_LIST 30
#define QVPIPE_STRUCT_TYPE_TU 33
#define QVPIPE_STRUCT_TYPE_TU_ENTITY 34
#define QVPIPE_STRUCT_TYPE_TEXT 91

// Attribute kinds (the attribute's structure type).
#define QVPIPE_ATTR_TYPE_STRING 1
#define QVPIPE_ATTR_TYPE_SINT32 2
#define QVPIPE_ATTR_TYPE_MULTI_SINT32 3
#define QVPIPE_ATTR_TYPE_FLOAT 4
#define QVPIPE_ATTR_TYPE_CUSTOM 6

// Attribute labels written by the engine's containers.
#define QVPIPE_ATTR_LABEL_CLASS_VALUE 0       // integer: class value, label as allocated
#define QVPIPE_ATTR_LABEL_BOLD_TYPE 1         // integer: first value of a classification entry
#define QVPIPE_ATTR_LABEL_CLASS 2             // integer: class value of a classification entry
#define QVPIPE_ATTR_LABEL_FEATURE 44          // custom: feature output
#define QVPIPE_ATTR_LABEL_TEXT 62             // custom: text record
#define QVPIPE_ATTR_LABEL_FLOW_FIELD 69       // custom: dense flow field
#define QVPIPE_ATTR_LABEL_TU_TEXT 82          // custom: text record of text understanding
#define QVPIPE_ATTR_LABEL_SALMON_CLASS 85     // integer: class value
#define QVPIPE_ATTR_LABEL_FLOW_VALUES 124     // custom: flow values
#define QVPIPE_ATTR_QBIC_TOPN_OBJ 133         // custom: the value points to a top-N list
#define QVPIPE_ATTR_LABEL_UNUSUAL_FLAG 152    // integer: unusual or scale flag
#define QVPIPE_ATTR_LABEL_BELT_OFFSET 153     // float: belt offset in pixels
#define QVPIPE_ATTR_LABEL_SECOND_OFFSET 154   // float: second offset
#define QVPIPE_ATTR_LABEL_SCALE 155           // float: scale
#define QVPIPE_ATTR_LABEL_HSI 156             // custom: HSI payload
#define QVPIPE_ATTR_LABEL_PROMPT_INFO 165     // custom: prompt information of an input object
#define QVPIPE_ATTR_LABEL_OBJECT_PAYLOAD 173  // custom: 128-byte object payload
#define QVPIPE_ATTR_LABEL_LIQUID_CLASS 174    // integer: class value
#define QVPIPE_ATTR_LABEL_SCAN_STATE 207      // integer: -1 not tested, 0, 1
#define QVPIPE_ATTR_LABEL_BAG_STATE 208       // custom: 128-byte bag state block

#define QVPIPE_OUTPUT_OD_SIZE 128
#define QVPIPE_OD_OBJECT_SIZE 256
#define QVPIPE_FEAT_MAP_SIZE 128
#define QVPIPE_TENSOR_SIZE 128
#define QVPIPE_OUTPUT_OC_SIZE 128
#define QVPIPE_OC_OBJECT_SIZE 128
#define QVPIPE_ATTR_SINT32_SIZE 32
#define QVPIPE_ATTR_STRING_SIZE 64
#define QVPIPE_ATTR_MULTI_SINT32_SIZE 64
#define QVPIPE_ATTR_CUSTOM_SIZE 32
#define QVPIPE_ATTR_FLOAT_SIZE 32
#define QVPIPE_ATTR_MULTI_SINT32_VALUES 10

typedef struct qvpipe_point_s16_t {
  int16_t x;
  int16_t y;
} qvpipe_point_s16_t;

// Rectangle in pixels, both corners inside the object.
typedef struct qvpipe_rect_s16_t {
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
} qvpipe_rect_s16_t;

typedef struct qvpipe_tensor_t {
  uint32_t size;  // 128
  uint32_t reserved0;
  int32_t height;
  int32_t width;
  int32_t stride;  // elements per row, equal to width
  int32_t channels;
  uint8_t reserved1[24];
  union {
    float* data;  // height x width x channels, plane after plane
    uint64_t data_slot;
  };
  uint8_t reserved2[72];
} qvpipe_tensor_t;

typedef struct qvpipe_feat_map_t {
  uint32_t size;  // 128
  uint32_t reserved0;
  int32_t tensor_num;  // 0 after allocation, 1 once filled
  uint32_t reserved1;
  union {
    qvpipe_tensor_t* tensors;
    uint64_t tensors_slot;
  };
  qvpipe_rect_s16_t tile_rect;  // the picture part a tiled entry covers
  int32_t tile_index;           // position of a tiled entry in its list
  uint8_t reserved2[92];
} qvpipe_feat_map_t;

typedef struct qvpipe_od_object_t {
  uint32_t size;         // 256
  uint32_t struct_type;  // 6
  qvpipe_rect_s16_t rect;
  uint8_t reserved0[8];
  int32_t point_num;
  uint32_t reserved1;
  union {
    qvpipe_point_s16_t* points;  // null when the container keeps no outline
    uint64_t points_slot;
  };
  uint8_t reserved2[8];
  float confidence;
  uint32_t reserved3;
  int32_t coarse_type;
  int32_t sub_type;
  union {
    void** attr_array;  // attribute records, or null
    uint64_t attr_array_slot;
  };
  int32_t attr_num;
  int32_t force_cut;  // 1: an X-ray bag cut at its maximum length
  int32_t detect_id;  // 1-based position in the record
  int32_t camera_id;
  int32_t frame_id;
  int32_t ext_values[3];
  union {
    const void* source_info;  // input entry of the object's work, or null
    uint64_t source_info_slot;
  };
  uint8_t reserved6[8];
  int32_t dup_mark;      // the X-ray bag cutter's duplicate mark
  int32_t carried_word;  // copied unchanged by the X-ray filters
  uint8_t reserved7[128];
} qvpipe_od_object_t;

typedef struct qvpipe_output_od_t {
  uint32_t size;         // 128
  uint32_t struct_type;  // 2
  union {
    qvpipe_od_object_t* objects;
    uint64_t objects_slot;
  };
  union {
    qvpipe_feat_map_t* feat_list;  // null when the container keeps no features
    uint64_t feat_list_slot;
  };
  uint32_t alg_name;  // id of the algorithm that made the record; 0 from the containers
  uint8_t reserved0[12];
  int32_t num;
  int32_t service_type;
  uint8_t reserved1[8];
  int32_t metadata_type;  // 0 from the containers
  int32_t feat_count;
  uint8_t reserved2[64];
} qvpipe_output_od_t;

typedef struct qvpipe_oc_object_t {
  uint32_t size;         // 128, or 0 where the container leaves it
  uint32_t struct_type;  // 7, or 0 where the container leaves it
  qvpipe_rect_s16_t rect;
  union {
    void** attr_array;
    uint64_t attr_array_slot;
  };
  union {
    const void* source_info;
    uint64_t source_info_slot;
  };
  int32_t attr_num;
  uint8_t reserved0[92];
} qvpipe_oc_object_t;

typedef struct qvpipe_output_oc_t {
  uint32_t size;         // 128
  uint32_t struct_type;  // 1
  union {
    qvpipe_oc_object_t* meta_attr;
    uint64_t meta_attr_slot;
  };
  int32_t obj_num;
  int32_t service_type;
  union {
    void** attr_array;  // the record's own attribute records, or null
    uint64_t attr_array_slot;
  };
  int32_t attr_num;
  uint8_t reserved0[92];
} qvpipe_output_oc_t;

typedef struct qvpipe_attr_sint32_tag {
  uint32_t size;         // 32
  uint32_t struct_type;  // QVPIPE_ATTR_TYPE_SINT32
  uint32_t reserved0;
  int32_t label;
  int32_t value;
  float confidence;
  uint8_t reserved1[8];
} qvpipe_attr_sint32_tag;
typedef qvpipe_attr_sint32_tag qvpipe_attr_sint32_t;

typedef struct qvpipe_attr_string_t {
  uint32_t size;         // 64
  uint32_t struct_type;  // QVPIPE_ATTR_TYPE_STRING
  int32_t length;
  int32_t text_limit;
  union {
    char* text;  // one byte per character
    uint64_t text_slot;
  };
  union {
    uint32_t* confs;  // per-character scores (float bits), or null
    uint64_t confs_slot;
  };
  int32_t conf_num;
  float confidence;
  uint8_t reserved0[24];
} qvpipe_attr_string_t;

typedef struct qvpipe_attr_multi_sint32_t {
  uint32_t size;         // 64
  uint32_t struct_type;  // QVPIPE_ATTR_TYPE_MULTI_SINT32
  int32_t length;
  int32_t value_limit;
  union {
    int32_t* values;
    uint64_t values_slot;
  };
  union {
    uint32_t* confs;  // float bits
    uint64_t confs_slot;
  };
  uint8_t reserved0[32];
} qvpipe_attr_multi_sint32_t;

typedef struct qvpipe_attr_custom_t {
  uint32_t size;         // 32
  uint32_t struct_type;  // QVPIPE_ATTR_TYPE_CUSTOM
  uint32_t reserved0;
  int32_t label;
  union {
    void* payload;  // owned by the output record
    uint64_t payload_slot;
  };
  uint8_t reserved1[8];
} qvpipe_attr_custom_t;

typedef struct qvpipe_attr_float_t {
  uint32_t size;         // 32
  uint32_t struct_type;  // QVPIPE_ATTR_TYPE_FLOAT
  int32_t label;
  float value;
  uint8_t reserved0[16];
} qvpipe_attr_float_t;

#define QVPIPE_TOPN_ENTRY_SIZE 128
#define QVPIPE_TOPN_KIND_POSITIVE 2
#define QVPIPE_TOPN_KIND_NEGATIVE 3

// One class of a classifier's top-N list.
typedef struct qvpipe_topn_entry_t {
  uint8_t reserved0[8];
  int32_t coarse_value;  // coarse class value
  int32_t class_id;
  float score;  // percent
  uint8_t reserved1[28];
  int32_t kind;  // QVPIPE_TOPN_KIND_*
  uint8_t reserved2[76];
} qvpipe_topn_entry_t;

// The list a QVPIPE_ATTR_QBIC_TOPN_OBJ attribute points to.
typedef struct qvpipe_topn_list_t {
  uint8_t reserved0[8];
  union {
    qvpipe_topn_entry_t* entries;
    uint64_t entries_slot;
  };
  int32_t entry_num;
  uint32_t reserved1;
} qvpipe_topn_list_t;

// The first of `num` attribute records of kind `kind` and label `label`, or
// null; null entries are skipped. A float attribute keeps its label one word
// earlier than the other kinds.
static inline const void* qvpipe_find_attr(void* const* attrs, int32_t num, uint32_t kind,
                                           int32_t label) {
  int32_t i;
  if (attrs == NULL) return NULL;
  for (i = 0; i < num; ++i) {
    const uint32_t* words = (const uint32_t*)attrs[i];
    if (words == NULL || words[1] != kind) continue;
    if ((int32_t)words[kind == QVPIPE_ATTR_TYPE_FLOAT ? 2 : 3] == label) return attrs[i];
  }
  return NULL;
}

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVPIPE_OUTPUT_RECORDS_CHECK_ static_assert
#else
#include <stddef.h>
#define QVPIPE_OUTPUT_RECORDS_CHECK_ _Static_assert
#endif
QVPIPE_OUTPUT_RECORDS_CHECK_(sizeof(qvpipe_output_od_t) == 128, "od record");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_output_od_t, objects_slot) == 8, "objects");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_output_od_t, feat_list_slot) == 16, "features");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_output_od_t, alg_name) == 24, "algorithm id");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_output_od_t, num) == 40, "num");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_output_od_t, service_type) == 44, "service");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_output_od_t, metadata_type) == 56, "metadata");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_output_od_t, feat_count) == 60, "feature count");
QVPIPE_OUTPUT_RECORDS_CHECK_(sizeof(qvpipe_od_object_t) == 256, "detection object");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, rect) == 8, "rect");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, point_num) == 24, "point count");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, points_slot) == 32, "points");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, confidence) == 48, "confidence");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, coarse_type) == 56, "coarse type");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, sub_type) == 60, "sub type");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, attr_array_slot) == 64, "attributes");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, attr_num) == 72, "attribute count");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, detect_id) == 80, "detect id");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, ext_values) == 92, "ext values");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, source_info_slot) == 104, "source");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, force_cut) == 76, "force cut");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, camera_id) == 84, "camera id");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, frame_id) == 88, "frame id");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, dup_mark) == 120, "duplicate mark");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_od_object_t, carried_word) == 124, "carried word");
QVPIPE_OUTPUT_RECORDS_CHECK_(sizeof(qvpipe_feat_map_t) == 128, "feature entry");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_feat_map_t, tensor_num) == 8, "tensor count");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_feat_map_t, tensors_slot) == 16, "tensors");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_feat_map_t, tile_rect) == 24, "tile rect");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_feat_map_t, tile_index) == 32, "tile index");
QVPIPE_OUTPUT_RECORDS_CHECK_(sizeof(qvpipe_tensor_t) == 128, "tensor");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_tensor_t, height) == 8, "height");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_tensor_t, width) == 12, "width");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_tensor_t, stride) == 16, "stride");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_tensor_t, channels) == 20, "channels");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_tensor_t, data_slot) == 48, "data");
QVPIPE_OUTPUT_RECORDS_CHECK_(sizeof(qvpipe_output_oc_t) == 128, "oc record");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_output_oc_t, meta_attr_slot) == 8, "objects");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_output_oc_t, obj_num) == 16, "object count");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_output_oc_t, service_type) == 20, "service");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_output_oc_t, attr_array_slot) == 24, "attributes");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_output_oc_t, attr_num) == 32, "attribute count");
QVPIPE_OUTPUT_RECORDS_CHECK_(sizeof(qvpipe_oc_object_t) == 128, "class object");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_oc_object_t, rect) == 8, "rect");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_oc_object_t, attr_array_slot) == 16, "attributes");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_oc_object_t, source_info_slot) == 24, "source");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_oc_object_t, attr_num) == 32, "attribute count");
QVPIPE_OUTPUT_RECORDS_CHECK_(sizeof(qvpipe_attr_sint32_t) == 32, "integer attribute");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_sint32_t, label) == 12, "label");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_sint32_t, value) == 16, "value");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_sint32_t, confidence) == 20, "confidence");
QVPIPE_OUTPUT_RECORDS_CHECK_(sizeof(qvpipe_attr_string_t) == 64, "string attribute");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_string_t, length) == 8, "length");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_string_t, text_limit) == 12, "limit");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_string_t, text_slot) == 16, "text");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_string_t, confs_slot) == 24, "scores");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_string_t, conf_num) == 32, "score count");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_string_t, confidence) == 36, "confidence");
QVPIPE_OUTPUT_RECORDS_CHECK_(sizeof(qvpipe_attr_multi_sint32_t) == 64, "multi attribute");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_multi_sint32_t, length) == 8, "length");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_multi_sint32_t, value_limit) == 12, "limit");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_multi_sint32_t, values_slot) == 16, "values");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_multi_sint32_t, confs_slot) == 24, "scores");
QVPIPE_OUTPUT_RECORDS_CHECK_(sizeof(qvpipe_attr_custom_t) == 32, "custom attribute");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_custom_t, label) == 12, "label");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_custom_t, payload_slot) == 16, "payload");
QVPIPE_OUTPUT_RECORDS_CHECK_(sizeof(qvpipe_attr_float_t) == 32, "float attribute");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_float_t, label) == 8, "label");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_attr_float_t, value) == 12, "value");
QVPIPE_OUTPUT_RECORDS_CHECK_(sizeof(qvpipe_topn_entry_t) == QVPIPE_TOPN_ENTRY_SIZE, "top-N entry");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_topn_entry_t, coarse_value) == 8, "coarse value");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_topn_entry_t, class_id) == 12, "class");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_topn_entry_t, score) == 16, "score");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_topn_entry_t, kind) == 48, "kind");
QVPIPE_OUTPUT_RECORDS_CHECK_(sizeof(qvpipe_topn_list_t) == 24, "top-N list");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_topn_list_t, entries_slot) == 8, "entries");
QVPIPE_OUTPUT_RECORDS_CHECK_(offsetof(qvpipe_topn_list_t, entry_num) == 16, "entry count");
#undef QVPIPE_OUTPUT_RECORDS_CHECK_
