// Rule list of control command 16: alarm rules, each with a region and the
// parameter records of the analysis functions it enables. The list and the
// function records keep their pointers in 8-byte slots (same layout on every
// build); the 184-byte rule record has the target's 4-byte pointers, so its
// layout is asserted on 32-bit builds only and copies use sizeof.
#pragma once

#include <stdint.h>

#include "qvivs_pic_img.h"
#include "records/qvivs_region_cfg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QVIVS_RULE_MAX_FUNCS 40
#define QVIVS_RULE_LIST_SIZE 128
#define QVIVS_RULE_REGION_SIZE 160
#define QVIVS_RULE_FUNC_PARAM_SIZE 128
#define QVIVS_RULE_FUNC_DETAIL_SIZE 128
// Rule type of an alert region, the one rule type handled.
#define QVIVS_RULE_TYPE_ALERT_REGION 1
// Function types with information objects of their own.
#define QVIVS_FUNC_TYPE_WATER_SEWAGE_DETECT 0x210002
#define QVIVS_FUNC_TYPE_WATER_SEEPER_DETECT 0x210003

// Function slots the sub-functions read. Their rules keep three words of
// their own in the slots after these: the camera id in the second (byte 60
// of the 32-bit record).
#define QVIVS_RULE_SUBFUNC_MAX_FUNCS 8

typedef struct qvivs_rule_subfunc_view_s {
  void* function_info_ptr[QVIVS_RULE_SUBFUNC_MAX_FUNCS];  // the rule's first slots
  int32_t word0;
  int32_t camera_id;
  int32_t word2;
} qvivs_rule_subfunc_view_t;

typedef struct TbaRule {
  int32_t header[2];
  int32_t rule_type;
  int32_t enable;
  void* base_info;  // the rule's region record, 160 bytes for an alert region
  int32_t function_nr;
  union {
    void* function_info_ptr[QVIVS_RULE_MAX_FUNCS];  // 128-byte parameter records
    qvivs_rule_subfunc_view_t subfunc;              // the same bytes as sub-functions read them
  };
} TbaRule;

// The rule's camera, for every reader: the second of the rule's own words
// after the sub-functions' slots (byte 60 of the 32-bit record, where it
// shares the word of function_info_ptr[9]; byte 100 on 64-bit builds).
static inline int32_t qvivs_rule_camera_id(const TbaRule* rule) { return rule->subfunc.camera_id; }

// The alert region a rule's base_info points at: its point count, then as
// many points as the 160-byte record holds. The image calls' polygon
// (alert_region) views the count and the first 30 points.
#define QVIVS_VDS_RULE_BASE_POINT_MAX 38
typedef struct qvivs_vds_rule_base_tag {
  uint32_t reserved0;
  union {
    struct {
      uint32_t point_num;
      qvivs_region_point_t points[QVIVS_VDS_RULE_BASE_POINT_MAX];
    };
    qvivs_image_region_t alert_region;
  };
} qvivs_vds_rule_base_tag;

// Function record of the board-writing capture (func_type
// QVIVS_FUNC_TYPE_BOARD_WRITING), 128 bytes.
#define QVIVS_FUNC_TYPE_BOARD_WRITING 0x100A8
typedef struct qvivs_rule_func_boardwriting_s {
  int32_t header;
  int32_t func_type;
  int32_t reserved0;
  int32_t enable;
  int32_t body_transparency;  // 0 (board only) to 10 (half the live picture)
  int32_t reserved1[(QVIVS_RULE_FUNC_PARAM_SIZE - 20) / 4];
} qvivs_rule_func_boardwriting_t;

typedef struct TbaRuleList {
  int32_t header[2];
  union {
    TbaRule* rule;
    uint64_t rule_slot;
  };
  int32_t rule_num;
  int32_t reserved[(QVIVS_RULE_LIST_SIZE - 20) / 4];
} TbaRuleList;

// A function's parameter record: its type, and for water sewage detection a
// detail record (or null).
typedef struct qvivs_rule_func_param_s {
  int32_t header;
  int32_t func_type;
  int32_t reserved0[6];
  union {
    struct qvivs_water_sewage_detail_s* detail;
    uint64_t detail_slot;
  };
  int32_t reserved1[(QVIVS_RULE_FUNC_PARAM_SIZE - 40) / 4];
} qvivs_rule_func_param_t;

// Function record of a loading bay (func_type
// QVIVS_FUNC_TYPE_LOGISTICAL_CARPORT), 128 bytes: the bay as a four-point
// polygon and the back-door rectangle, both on the 1024 grid, and the
// switches of the bay's reports.
#define QVIVS_FUNC_TYPE_LOGISTICAL_CARPORT 0x10038
typedef struct qvivs_rule_func_carport_s {
  int32_t header;
  int32_t func_type;
  int32_t id;
  int32_t enable;
  int32_t door_state_sensity;  // 1..100, 0: default
  int32_t reserved0[3];
  union {
    qvivs_image_region_t* park_region;
    uint64_t park_region_slot;
  };
  qvivs_image_rect_t back_door_rect;
  int32_t enable_back_door;
  int32_t enable_human_union_vehicle;
  int32_t alarm_second;
  int32_t repeat_second;
  int32_t enable_park_stall;
  int32_t enable_loading_rate;
  int32_t loading_rate_levels;
  int32_t reserved1[3];
  int32_t enable_drive_state;
  int32_t enable_human_entry;
  int32_t enable_space_length;
  int32_t reserved2;
  int32_t enable_driver_plate;
  int32_t reserved3;
  int32_t plate_time;  // seconds
  int32_t reserved4[3];
} qvivs_rule_func_carport_t;

// Function record of the parcel fence (func_type
// QVIVS_FUNC_TYPE_LOGISTICAL_PARCEL), 128 bytes: up to six regions, each a
// polygon on the 1024 grid with a direction (0 invalid, 1 up, 2 down,
// 3 left, 4 right, 5 front, 6 behind).
#define QVIVS_FUNC_TYPE_LOGISTICAL_PARCEL 0x10037
#define QVIVS_PARCEL_REGION_SIZE 152
typedef struct qvivs_parcel_region_s {
  int32_t reserved0[6];
  qvivs_image_region_t polygon;
  int32_t direction;
} qvivs_parcel_region_t;

typedef struct qvivs_rule_func_parcel_s {
  int32_t header;
  int32_t func_type;
  int32_t reserved0;
  int32_t enable;
  int32_t region_num;
  int32_t reserved1;
  union {
    qvivs_parcel_region_t* regions;
    uint64_t regions_slot;
  };
  int32_t reserved2[(QVIVS_RULE_FUNC_PARAM_SIZE - 32) / 4];
} qvivs_rule_func_parcel_t;

// Detail of water sewage detection: arrays of 8-byte and of 256-byte entries.
typedef struct qvivs_water_sewage_detail_s {
  int32_t reserved0[3];
  int32_t entry8_num;
  union {
    void* entry8;
    uint64_t entry8_slot;
  };
  union {
    void* entry256;
    uint64_t entry256_slot;
  };
  int32_t entry256_num;
  int32_t reserved1[(QVIVS_RULE_FUNC_DETAIL_SIZE - 36) / 4];
} qvivs_water_sewage_detail_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVIVS_RULE_CFG_CHECK_ static_assert
#else
#include <stddef.h>
#define QVIVS_RULE_CFG_CHECK_ _Static_assert
#endif
QVIVS_RULE_CFG_CHECK_(sizeof(qvivs_vds_rule_base_tag) == QVIVS_RULE_REGION_SIZE, "rule region");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_vds_rule_base_tag, point_num) == 4, "region points count");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_vds_rule_base_tag, points) == 8, "region points");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_vds_rule_base_tag, alert_region) == 4, "alert region");
QVIVS_RULE_CFG_CHECK_(sizeof(qvivs_rule_func_boardwriting_t) == QVIVS_RULE_FUNC_PARAM_SIZE,
                      "board");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_boardwriting_t, func_type) == 4, "board type");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_boardwriting_t, enable) == 12, "board enable");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_boardwriting_t, body_transparency) == 16, "board");
QVIVS_RULE_CFG_CHECK_(offsetof(TbaRule, subfunc) == offsetof(TbaRule, function_info_ptr), "view");
QVIVS_RULE_CFG_CHECK_(offsetof(TbaRule, subfunc.word0) ==
                          offsetof(TbaRule, function_info_ptr) +
                              QVIVS_RULE_SUBFUNC_MAX_FUNCS * sizeof(void*),
                      "words after the sub-functions' slots");
QVIVS_RULE_CFG_CHECK_(sizeof(TbaRuleList) == QVIVS_RULE_LIST_SIZE, "rule list");
QVIVS_RULE_CFG_CHECK_(offsetof(TbaRuleList, rule_slot) == 8, "rule slot");
QVIVS_RULE_CFG_CHECK_(offsetof(TbaRuleList, rule_num) == 16, "rule count");
QVIVS_RULE_CFG_CHECK_(sizeof(qvivs_rule_func_param_t) == QVIVS_RULE_FUNC_PARAM_SIZE, "function");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_param_t, func_type) == 4, "function type");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_param_t, detail_slot) == 32, "detail slot");
QVIVS_RULE_CFG_CHECK_(sizeof(qvivs_parcel_region_t) == QVIVS_PARCEL_REGION_SIZE, "parcel region");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_parcel_region_t, polygon) == 24, "parcel polygon");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_parcel_region_t, direction) == 148, "parcel direction");
QVIVS_RULE_CFG_CHECK_(sizeof(qvivs_rule_func_parcel_t) == QVIVS_RULE_FUNC_PARAM_SIZE, "parcel");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_parcel_t, func_type) == 4, "parcel type");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_parcel_t, enable) == 12, "parcel enable");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_parcel_t, region_num) == 16, "parcel count");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_parcel_t, regions_slot) == 24, "parcel regions");
QVIVS_RULE_CFG_CHECK_(sizeof(qvivs_rule_func_carport_t) == QVIVS_RULE_FUNC_PARAM_SIZE, "carport");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_carport_t, func_type) == 4, "carport type");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_carport_t, id) == 8, "carport id");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_carport_t, door_state_sensity) == 16, "door");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_carport_t, park_region_slot) == 32, "bay");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_carport_t, back_door_rect) == 40, "back door");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_carport_t, enable_back_door) == 48, "door on");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_carport_t, alarm_second) == 56, "alarm second");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_carport_t, repeat_second) == 60, "repeat");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_carport_t, enable_park_stall) == 64, "stall");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_carport_t, loading_rate_levels) == 72, "levels");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_carport_t, enable_drive_state) == 88, "drive");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_carport_t, enable_human_entry) == 92, "entry");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_carport_t, enable_space_length) == 96, "space");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_carport_t, enable_driver_plate) == 104, "plate");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_rule_func_carport_t, plate_time) == 112, "plate time");
QVIVS_RULE_CFG_CHECK_(sizeof(qvivs_water_sewage_detail_t) == QVIVS_RULE_FUNC_DETAIL_SIZE, "detail");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_water_sewage_detail_t, entry8_num) == 12, "8-byte count");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_water_sewage_detail_t, entry8_slot) == 16, "8-byte slot");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_water_sewage_detail_t, entry256_slot) == 24, "256 slot");
QVIVS_RULE_CFG_CHECK_(offsetof(qvivs_water_sewage_detail_t, entry256_num) == 32, "256 count");
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
QVIVS_RULE_CFG_CHECK_(sizeof(TbaRule) == 184, "rule record");
QVIVS_RULE_CFG_CHECK_(offsetof(TbaRule, rule_type) == 8, "rule type");
QVIVS_RULE_CFG_CHECK_(offsetof(TbaRule, base_info) == 16, "region pointer");
QVIVS_RULE_CFG_CHECK_(offsetof(TbaRule, function_nr) == 20, "function count");
QVIVS_RULE_CFG_CHECK_(offsetof(TbaRule, function_info_ptr) == 24, "function pointers");
QVIVS_RULE_CFG_CHECK_(offsetof(TbaRule, subfunc.word0) == 56, "first rule word");
QVIVS_RULE_CFG_CHECK_(offsetof(TbaRule, subfunc.camera_id) == 60, "rule camera");
QVIVS_RULE_CFG_CHECK_(offsetof(TbaRule, subfunc.word2) == 64, "third rule word");
#elif defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8
QVIVS_RULE_CFG_CHECK_(offsetof(TbaRule, function_info_ptr) == 32, "function pointers");
QVIVS_RULE_CFG_CHECK_(offsetof(TbaRule, subfunc.camera_id) == 100, "rule camera");
#endif
#undef QVIVS_RULE_CFG_CHECK_
