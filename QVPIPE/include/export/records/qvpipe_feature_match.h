// Records of feature retrieval and feature packaging: the retrieval result a
// tile's custom attribute (label 133) points to, with its matches, and the
// plain feature block of a "func_out" object (label 125).
//
// Every pointer sits in an 8-byte slot, so the layout is the same on every
// build; sizes and offsets are asserted on both. Readers use sizeof/offsetof.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVPIPE_ATTR_LABEL_DB_OBJ_ID 95     // integer: index of the matched feature in the database
#define QVPIPE_ATTR_LABEL_DB_ID 96         // integer: database id
#define QVPIPE_ATTR_LABEL_FEAT_BLOCK 125   // custom: plain feature block
#define QVPIPE_ATTR_LABEL_QBIC_RESULT 133  // custom: retrieval result (feature matching)
#define QVPIPE_ATTR_LABEL_OBJ_CLASS 135    // integer: class

#define QVPIPE_QBIC_MATCH_SIZE 128
#define QVPIPE_FEATURE_BLOCK_SIZE 128

// One database match.
typedef struct qvpipe_qbic_match_t {
  int32_t obj_type;
  int32_t sub_type;
  float similarity;
  int32_t obj_id_in_db;
  int32_t db_id;
  uint8_t reserved0[108];
} qvpipe_qbic_match_t;

// The retrieval result of one tile: its matches, best first.
typedef struct qvpipe_qbic_result_t {
  union {
    qvpipe_qbic_match_t* matches;
    uint64_t matches_slot;
  };
  int32_t ResultFeatrueNumber;
  uint32_t reserved0;
} qvpipe_qbic_result_t;

// A plain feature block: length bytes of float32 values at data.
typedef struct qvpipe_feature_block_t {
  uint32_t size;  // 128
  uint32_t reserved0;
  union {
    float* data;
    uint64_t data_slot;
  };
  int32_t length;  // bytes in use
  int32_t kind;    // 1
  int32_t layout;  // 0
  uint8_t reserved1[100];
} qvpipe_feature_block_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVPIPE_FEATURE_MATCH_CHECK_ static_assert
#else
#include <stddef.h>
#define QVPIPE_FEATURE_MATCH_CHECK_ _Static_assert
#endif
QVPIPE_FEATURE_MATCH_CHECK_(sizeof(qvpipe_qbic_match_t) == QVPIPE_QBIC_MATCH_SIZE, "match");
QVPIPE_FEATURE_MATCH_CHECK_(offsetof(qvpipe_qbic_match_t, similarity) == 8, "similarity");
QVPIPE_FEATURE_MATCH_CHECK_(offsetof(qvpipe_qbic_match_t, db_id) == 16, "database id");
QVPIPE_FEATURE_MATCH_CHECK_(sizeof(qvpipe_qbic_result_t) == 16, "retrieval result");
QVPIPE_FEATURE_MATCH_CHECK_(offsetof(qvpipe_qbic_result_t, ResultFeatrueNumber) == 8, "count");
QVPIPE_FEATURE_MATCH_CHECK_(sizeof(qvpipe_feature_block_t) == QVPIPE_FEATURE_BLOCK_SIZE, "block");
QVPIPE_FEATURE_MATCH_CHECK_(offsetof(qvpipe_feature_block_t, data_slot) == 8, "block data");
QVPIPE_FEATURE_MATCH_CHECK_(offsetof(qvpipe_feature_block_t, length) == 16, "block length");
QVPIPE_FEATURE_MATCH_CHECK_(offsetof(qvpipe_feature_block_t, kind) == 20, "block kind");
#undef QVPIPE_FEATURE_MATCH_CHECK_
