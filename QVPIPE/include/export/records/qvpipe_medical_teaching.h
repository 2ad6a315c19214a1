// Stream "medical_teaching_out": progress of a guided assessment exercise,
// and the parameter record of command 4010 that sets its target region.
// Pointers sit in 8-byte slots, the same layout on every build. Every record
// is zero-filled when made; the leading words stay 0.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVPIPE_MEDICAL_TEACHING_TYPE 80
#define QVPIPE_MEDICAL_TEACHING_NEXT_ITEMS 5
#define QVPIPE_MEDICAL_TEACHING_DONE_ITEMS 15
#define QVPIPE_MEDICAL_TEACHING_OPT_INFOS 100
#define QVPIPE_MEDICAL_TEACHING_TEXT_BYTES 30
#define QVPIPE_CMD_SET_MEDICAL_TEACHING_INFO 4010

typedef struct MedicalTeachingItem {
  int32_t reserved0[2];
  int32_t obj_type;  // 175 a marker step, 183 a colour result
  int32_t obj_sub_type;
  union {
    char* text;  // 30 bytes owned by the item; `len` of them valid, unterminated
    uint64_t text_slot;
  };
  int32_t len;
  int32_t times;
  int32_t obj_color;
  int32_t opt_result;  // 0 missed or undecided, 1 right, 2 error
  int32_t opt_state;
  uint8_t reserved1[20];
} MedicalTeachingItem;

typedef struct MedicalTeachingInfo {
  int32_t reserved0[2];
  int32_t stay_state;  // 1 the target was held in this frame, 2 otherwise
  int32_t next_num;
  union {
    MedicalTeachingItem* next_items;  // 5 items, item 0 the next step
    uint64_t next_items_slot;
  };
  union {
    MedicalTeachingItem* cur_item;
    uint64_t cur_item_slot;
  };
  uint8_t reserved1[32];
} MedicalTeachingInfo;

typedef struct MedicalTeachingOptInfo {
  int32_t reserved0[2];
  int32_t opt_state;
  int32_t opt_process;
  int32_t opt_start_frame_idx;
  int32_t opt_process_state;
  uint8_t reserved1[40];
} MedicalTeachingOptInfo;

typedef struct qvpipe_output_medical_teaching_t {
  int32_t reserved0;
  int32_t type;  // QVPIPE_MEDICAL_TEACHING_TYPE
  union {
    MedicalTeachingInfo* info;
    uint64_t info_slot;
  };
  union {
    MedicalTeachingItem* mt_outputs_done;  // 15 items
    uint64_t mt_outputs_done_slot;
  };
  int32_t done_num;
  int32_t mt_outputs_done_state;
  union {
    MedicalTeachingOptInfo* opt_infos;  // 100 entries, or null
    uint64_t opt_infos_slot;
  };
  int32_t opt_num;
  uint8_t reserved1[84];
} qvpipe_output_medical_teaching_t;

// Command 4010: a value <= 0 leaves its setting unchanged.
typedef struct MedicalTeachingParam {
  int32_t reserved0[2];
  int32_t center_x;
  int32_t center_y;
  int32_t radius;
  int32_t camera_stay_time;
  int32_t obj_ratio;
  int32_t reserved1;
  int32_t angle_thres;
} MedicalTeachingParam;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVPIPE_MEDICAL_TEACHING_CHECK_ static_assert
#else
#include <stddef.h>
#define QVPIPE_MEDICAL_TEACHING_CHECK_ _Static_assert
#endif
QVPIPE_MEDICAL_TEACHING_CHECK_(sizeof(MedicalTeachingItem) == 64, "item");
QVPIPE_MEDICAL_TEACHING_CHECK_(offsetof(MedicalTeachingItem, obj_type) == 8, "obj_type");
QVPIPE_MEDICAL_TEACHING_CHECK_(offsetof(MedicalTeachingItem, text_slot) == 16, "text");
QVPIPE_MEDICAL_TEACHING_CHECK_(offsetof(MedicalTeachingItem, len) == 24, "len");
QVPIPE_MEDICAL_TEACHING_CHECK_(offsetof(MedicalTeachingItem, opt_state) == 40, "opt_state");
QVPIPE_MEDICAL_TEACHING_CHECK_(sizeof(MedicalTeachingInfo) == 64, "info");
QVPIPE_MEDICAL_TEACHING_CHECK_(offsetof(MedicalTeachingInfo, stay_state) == 8, "stay_state");
QVPIPE_MEDICAL_TEACHING_CHECK_(offsetof(MedicalTeachingInfo, next_items_slot) == 16, "next");
QVPIPE_MEDICAL_TEACHING_CHECK_(offsetof(MedicalTeachingInfo, cur_item_slot) == 24, "cur");
QVPIPE_MEDICAL_TEACHING_CHECK_(sizeof(MedicalTeachingOptInfo) == 64, "opt info");
QVPIPE_MEDICAL_TEACHING_CHECK_(sizeof(qvpipe_output_medical_teaching_t) == 128, "record");
QVPIPE_MEDICAL_TEACHING_CHECK_(offsetof(qvpipe_output_medical_teaching_t, type) == 4, "type");
QVPIPE_MEDICAL_TEACHING_CHECK_(offsetof(qvpipe_output_medical_teaching_t, info_slot) == 8, "info");
QVPIPE_MEDICAL_TEACHING_CHECK_(offsetof(qvpipe_output_medical_teaching_t, mt_outputs_done_slot) ==
                                   16,
                               "done");
QVPIPE_MEDICAL_TEACHING_CHECK_(offsetof(qvpipe_output_medical_teaching_t, done_num) == 24, "num");
QVPIPE_MEDICAL_TEACHING_CHECK_(offsetof(qvpipe_output_medical_teaching_t, opt_infos_slot) == 32,
                               "opt infos");
QVPIPE_MEDICAL_TEACHING_CHECK_(offsetof(qvpipe_output_medical_teaching_t, opt_num) == 40, "opt");
QVPIPE_MEDICAL_TEACHING_CHECK_(sizeof(MedicalTeachingParam) == 36, "param");
QVPIPE_MEDICAL_TEACHING_CHECK_(offsetof(MedicalTeachingParam, center_x) == 8, "center_x");
QVPIPE_MEDICAL_TEACHING_CHECK_(offsetof(MedicalTeachingParam, angle_thres) == 32, "angle_thres");
#undef QVPIPE_MEDICAL_TEACHING_CHECK_
