// Payloads of the engine operators' control commands that carry pointers:
// the comparison databases (1012/2006, 1014), the sensitive-word control
// string (1054), the X-ray text (4009, 14004) and the calibration lines
// (4005). Every pointer sits in an
// 8-byte slot, so the layouts are the same on every build.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVIVS_COMPARE_DB_ENTRY_SIZE 128

// One database of the active-database list.
typedef struct qvivs_compare_db_entry_s {
  int32_t reserved0;
  int32_t db_id;
  float similarity;
  int32_t reserved1[29];
} qvivs_compare_db_entry_t;

// Kinds 1012 and 2006: the active databases of a channel.
typedef struct qvivs_compare_db_info_s {
  int32_t reserved0[2];
  union {
    qvivs_compare_db_entry_t* db;
    uint64_t db_slot;
  };
  int32_t db_num;
  int32_t channel;
  int32_t reserved1[26];
} qvivs_compare_db_info_t;

// Kind 1014: the object types and databases a channel compares.
typedef struct qvivs_compare_cfg_info_s {
  int32_t reserved0[2];
  int32_t channel;
  int32_t obj_num;
  union {
    int32_t* obj_type;
    uint64_t obj_type_slot;
  };
  union {
    int32_t* obj_subtype;
    uint64_t obj_subtype_slot;
  };
  union {
    int32_t* db_id;
    uint64_t db_id_slot;
  };
  int32_t db_num;
  int32_t reserved1[21];
} qvivs_compare_cfg_info_t;

// Kind 1054: a JSON control string and its length in bytes.
typedef struct qvivs_control_string_s {
  int32_t reserved0[2];
  union {
    const char* text;
    uint64_t text_slot;
  };
  int32_t reserved1;
  int32_t length;
  int32_t reserved2[2];
} qvivs_control_string_t;

// Kinds 4009 and 14004: a NUL-terminated text, its length and two words.
typedef struct qvivs_xray_text_s {
  int32_t reserved0[2];
  union {
    char* text;
    uint64_t text_slot;
  };
  int32_t word16;
  int32_t length;
  int32_t word24;
  int32_t reserved1[25];
} qvivs_xray_text_t;

// One calibration line of kind 4005: two points on the 1024 x 1024 grid
// that spans the picture.
typedef struct qvivs_calibration_line_s {
  int16_t x0;
  int16_t y0;
  int16_t x1;
  int16_t y1;
} qvivs_calibration_line_t;

// Kind 4005: `compare_line_num` calibration lines.
typedef struct qvivs_calibration_cfg_s {
  int32_t reserved0[3];
  int32_t compare_line_num;
  union {
    qvivs_calibration_line_t* lines;
    uint64_t lines_slot;
  };
} qvivs_calibration_cfg_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVIVS_CONTROL_PAYLOADS_CHECK_ static_assert
#else
#include <stddef.h>
#define QVIVS_CONTROL_PAYLOADS_CHECK_ _Static_assert
#endif
QVIVS_CONTROL_PAYLOADS_CHECK_(sizeof(qvivs_compare_db_entry_t) == QVIVS_COMPARE_DB_ENTRY_SIZE,
                              "database entry");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_compare_db_entry_t, db_id) == 4, "db id");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_compare_db_entry_t, similarity) == 8, "similarity");
QVIVS_CONTROL_PAYLOADS_CHECK_(sizeof(qvivs_compare_db_info_t) == 128, "database info");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_compare_db_info_t, db_slot) == 8, "db slot");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_compare_db_info_t, db_num) == 16, "db count");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_compare_db_info_t, channel) == 20, "channel");
QVIVS_CONTROL_PAYLOADS_CHECK_(sizeof(qvivs_compare_cfg_info_t) == 128, "compare configuration");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_compare_cfg_info_t, channel) == 8, "cfg channel");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_compare_cfg_info_t, obj_num) == 12, "object count");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_compare_cfg_info_t, obj_type_slot) == 16, "types");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_compare_cfg_info_t, obj_subtype_slot) == 24,
                              "sub-types");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_compare_cfg_info_t, db_id_slot) == 32, "db ids");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_compare_cfg_info_t, db_num) == 40, "cfg db count");
QVIVS_CONTROL_PAYLOADS_CHECK_(sizeof(qvivs_control_string_t) == 32, "control string");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_control_string_t, text_slot) == 8, "string slot");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_control_string_t, length) == 20, "string length");
QVIVS_CONTROL_PAYLOADS_CHECK_(sizeof(qvivs_xray_text_t) == 128, "x-ray text");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_xray_text_t, text_slot) == 8, "x-ray slot");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_xray_text_t, word16) == 16, "x-ray +16");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_xray_text_t, length) == 20, "x-ray length");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_xray_text_t, word24) == 24, "x-ray +24");
QVIVS_CONTROL_PAYLOADS_CHECK_(sizeof(qvivs_calibration_line_t) == 8, "calibration line");
QVIVS_CONTROL_PAYLOADS_CHECK_(sizeof(qvivs_calibration_cfg_t) == 24, "calibration lines");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_calibration_cfg_t, compare_line_num) == 12,
                              "line count");
QVIVS_CONTROL_PAYLOADS_CHECK_(offsetof(qvivs_calibration_cfg_t, lines_slot) == 16, "line slot");
#undef QVIVS_CONTROL_PAYLOADS_CHECK_
