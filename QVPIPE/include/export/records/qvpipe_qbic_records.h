// Records of feature-database searches that reach the business
// sub-functions: the similarity top-N value of a service-55 "oc_out"
// attribute with its results, the database matches that travel with a
// picture (the picture extension's qbic_result block, its items and
// matches), and the scene-classify record that names a result's label.
// Only the fields that readers use are declared; the rest is reserved.
//
// Every pointer sits in an 8-byte slot, so the layout is the same on every
// build; sizes and offsets are asserted on both. Readers use
// sizeof/offsetof.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVPIPE_SERVICE_SIMILARITY_TOPN 55
#define QBIC_RESULT_ITEM_DB_TOPN 203
#define QVIVS_SCENE_LABEL_BYTES 120

// The label of a matched feature; label_text is NUL-terminated within
// its bytes when the writer keeps to them.
typedef struct qvivs_feature_compare_custom_info_scene_classify_attr_t {
  uint8_t reserved0[8];
  char label_text[QVIVS_SCENE_LABEL_BYTES];
} qvivs_feature_compare_custom_info_scene_classify_attr_t;

// One similarity result (128 bytes).
typedef struct qvivs_alg_fmoc_out_obj_info_t {
  uint8_t reserved0[16];
  float similarity;  // percent, 0 to 100
  uint8_t reserved1[12];
  int32_t db_id;  // database id of the matched feature group
  uint8_t reserved2[4];
  union {
    const qvivs_feature_compare_custom_info_scene_classify_attr_t* scene_classify;
    uint64_t scene_classify_slot;
  };
  uint8_t reserved3[80];
} qvivs_alg_fmoc_out_obj_info_t;

// The value of an attribute of a service-55 "oc_out" record.
typedef struct qvivs_alg_fmoc_out_topn_obj_info_t {
  uint8_t reserved0[8];
  union {
    const qvivs_alg_fmoc_out_obj_info_t* obj_info;
    uint64_t obj_info_slot;
  };
  int32_t num;
  uint32_t reserved1;
} qvivs_alg_fmoc_out_topn_obj_info_t;

// What a database match points to; only the score is read.
typedef struct qvivs_db_topn_obj_info_t {
  uint8_t reserved0[24];
  int32_t score;  // percent
  uint32_t reserved1;
} qvivs_db_topn_obj_info_t;

// One database match carried with a picture (128 bytes).
typedef struct qvivs_db_obj_info_t {
  uint8_t reserved0[8];
  union {
    const qvivs_db_topn_obj_info_t* obj_info;
    uint64_t obj_info_slot;
  };
  uint32_t reserved1;
  int32_t db_id;
  union {
    const qvivs_feature_compare_custom_info_scene_classify_attr_t* scene_classify;
    uint64_t scene_classify_slot;
  };
  uint8_t reserved2[96];
} qvivs_db_obj_info_t;

// One item of a picture's search results; type 203 is a database top-N
// list.
typedef struct qbic_result_item_t {
  uint32_t reserved0;
  int32_t type;
  union {
    const qvivs_db_obj_info_t* objects;
    uint64_t objects_slot;
  };
  int32_t num;
  uint32_t reserved1;
} qbic_result_item_t;

// The block the picture extension's qbic_result names: the item list
// follows the block's other results.
typedef struct qbic_result_block_t {
  uint8_t reserved0[1128];
  union {
    const qbic_result_item_t* const* items;
    uint64_t items_slot;
  };
  int32_t item_num;
  uint32_t reserved1;
} qbic_result_block_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVPIPE_QBIC_RECORDS_CHECK_ static_assert
#else
#include <stddef.h>
#define QVPIPE_QBIC_RECORDS_CHECK_ _Static_assert
#endif
QVPIPE_QBIC_RECORDS_CHECK_(offsetof(qvivs_feature_compare_custom_info_scene_classify_attr_t,
                                    label_text) == 8,
                           "label");
QVPIPE_QBIC_RECORDS_CHECK_(sizeof(qvivs_alg_fmoc_out_obj_info_t) == 128, "similarity result");
QVPIPE_QBIC_RECORDS_CHECK_(offsetof(qvivs_alg_fmoc_out_obj_info_t, similarity) == 16, "similarity");
QVPIPE_QBIC_RECORDS_CHECK_(offsetof(qvivs_alg_fmoc_out_obj_info_t, db_id) == 32, "db id");
QVPIPE_QBIC_RECORDS_CHECK_(offsetof(qvivs_alg_fmoc_out_obj_info_t, scene_classify_slot) == 40,
                           "scene classify");
QVPIPE_QBIC_RECORDS_CHECK_(offsetof(qvivs_alg_fmoc_out_topn_obj_info_t, obj_info_slot) == 8,
                           "results");
QVPIPE_QBIC_RECORDS_CHECK_(offsetof(qvivs_alg_fmoc_out_topn_obj_info_t, num) == 16, "count");
QVPIPE_QBIC_RECORDS_CHECK_(offsetof(qvivs_db_topn_obj_info_t, score) == 24, "score");
QVPIPE_QBIC_RECORDS_CHECK_(sizeof(qvivs_db_obj_info_t) == 128, "database match");
QVPIPE_QBIC_RECORDS_CHECK_(offsetof(qvivs_db_obj_info_t, obj_info_slot) == 8, "object info");
QVPIPE_QBIC_RECORDS_CHECK_(offsetof(qvivs_db_obj_info_t, db_id) == 20, "db id");
QVPIPE_QBIC_RECORDS_CHECK_(offsetof(qvivs_db_obj_info_t, scene_classify_slot) == 24,
                           "scene classify");
QVPIPE_QBIC_RECORDS_CHECK_(offsetof(qbic_result_item_t, type) == 4, "item type");
QVPIPE_QBIC_RECORDS_CHECK_(offsetof(qbic_result_item_t, objects_slot) == 8, "matches");
QVPIPE_QBIC_RECORDS_CHECK_(offsetof(qbic_result_item_t, num) == 16, "match count");
QVPIPE_QBIC_RECORDS_CHECK_(offsetof(qbic_result_block_t, items_slot) == 1128, "items");
QVPIPE_QBIC_RECORDS_CHECK_(offsetof(qbic_result_block_t, item_num) == 1136, "item count");
#undef QVPIPE_QBIC_RECORDS_CHECK_
