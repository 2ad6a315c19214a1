// Records of the loading-bay fusion: the parameter of control command 2008
// (country code), and the bay result that each "func_out" object carries in
// its custom attribute (label 128) with its worker and plate lists. The
// list pointers sit in 8-byte slots, the same layout on every build; sizes
// and offsets are asserted on both.
#pragma once

#include <stdint.h>

#include "qvivs_pic_img.h"
#include "records/qvpipe_create_blocks.h"

#ifdef __cplusplus
extern "C" {
#endif

// Control command carrying the country code in the scene block of the
// operator's base part.
#define QVPIPE_CMD_COUNTRY_CODE 2008

// A fixed 128-byte record: two 4-byte words, the 8-byte slot and 112 reserved bytes.
typedef struct qvpipe_cmd_country_code_s {
  uint32_t size;
  uint32_t reserved0;
  union {
    // On a 32-bit build this pointer covers only four of the slot's eight bytes, so storing
    // through it leaves the other half as it was; clear base_slot first if the whole slot is to be
    // defined.
    qvpipe_create_base_tag* base;  // its scene block holds the country code
    uint64_t base_slot;
  };
  uint8_t reserved1[112];
} qvpipe_cmd_country_code_t;

#define QVPIPE_PARK_FUSE_WORKER_SIZE 148
// List element with a stride of 148 bytes, a multiple of 4 but not of 8. A member needing 8-byte
// alignment would pad the record to 152 and fail the size assertion.
typedef struct qvpipe_park_fuse_worker_s {
  int32_t reserved0;
  int32_t detect_id;
  qvivs_image_rect_t rect;  // frame pixels
  int32_t valid;            // 1
  // The 20 is the bytes used above: 4 + 4 + 8 for the rect + 4. A new field has to be taken out of
  // this tail.
  uint8_t reserved1[QVPIPE_PARK_FUSE_WORKER_SIZE - 20];
} qvpipe_park_fuse_worker_t;

#define QVPIPE_PARK_FUSE_PLATE_SIZE 128
#define QVPIPE_PARK_FUSE_PLATE_CHARS 16
typedef struct qvpipe_park_fuse_plate_s {
  int32_t size;  // 128
  int32_t reserved0;
  // No field counts these bytes, and a text filling all 16 leaves no room for a terminator. GBK
  // takes two bytes for a Chinese character, so as few as eight may fit.
  uint8_t text[QVPIPE_PARK_FUSE_PLATE_CHARS];  // GBK bytes of a one-byte text
  qvivs_image_rect_t rect;
  int32_t plate_type;
  int32_t plate_color;
  uint32_t code_points[QVPIPE_PARK_FUSE_PLATE_CHARS];  // a text of 32-bit code points
  // Has to stay within 0 to 16 for a reader that uses it to index code_points.
  int32_t code_point_num;
  uint8_t reserved1[QVPIPE_PARK_FUSE_PLATE_SIZE - 108];
} qvpipe_park_fuse_plate_t;

#define QVPIPE_PARK_FUSE_RESULT_SIZE 256
#define QVPIPE_PARK_FUSE_RESULT_TYPE 45
// The assertion messages below number this record in 4-byte words, so word 12 is byte offset 48.
typedef struct ParkFuseResult {
  int32_t reserved0;
  int32_t type;  // 45
  int32_t rule_id;
  int32_t stall_alarm_status;
  int32_t stall_state;  // 1 free, 2 occupied
  int32_t car_door_alarm_status;
  int32_t car_door_opening_closing_state;
  int32_t worker_alarm_status;
  // The eight words before it put the slot at 32, a multiple of 8, so no padding arises whatever
  // alignment the target gives uint64_t.
  union {
    qvpipe_park_fuse_worker_t* workers;
    uint64_t workers_slot;
  };
  int32_t worker_number;
  int32_t loading_rate_alarm_status;
  float loading_rate;  // 0 .. 0.999
  int32_t loading_rate_level;
  int32_t space_length_alarm_status;
  int32_t space_length;
  int32_t drive_alarm_status;
  int32_t drive_state;  // 1 drive-in, 2 drive-out
  qvivs_image_rect_t plate_rect;
  // Same length as the text of a plate record, and likewise without a byte count.
  uint8_t plate_text[QVPIPE_PARK_FUSE_PLATE_CHARS];
  int32_t plate_color;
  int32_t no_entry_alarm_status;
  int32_t entry_state;  // 1 changed, 2 unchanged
  int32_t plate_alarm_status;
  union {
    qvpipe_park_fuse_plate_t* plates;
    uint64_t plates_slot;
  };
  int32_t plate_num;
  int32_t relate_cache;
  int32_t update_cache_status;
  int32_t relate_cache_copy;
  // The fields above end at byte 136, and 30 words of 4 bytes bring the record to 256. Each word
  // added above means one less here.
  int32_t reserved1[30];
} ParkFuseResult;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
// The include before this sits outside the extern "C" block, since C++ headers may hold templates,
// which cannot have C linkage.
#define QVPIPE_PARK_FUSE_CHECK_ static_assert
#else
#include <stddef.h>
#define QVPIPE_PARK_FUSE_CHECK_ _Static_assert
#endif
QVPIPE_PARK_FUSE_CHECK_(sizeof(qvpipe_cmd_country_code_t) == 128, "command 2008 record");
QVPIPE_PARK_FUSE_CHECK_(offsetof(qvpipe_cmd_country_code_t, base_slot) == 8, "base part");
QVPIPE_PARK_FUSE_CHECK_(sizeof(qvpipe_park_fuse_worker_t) == QVPIPE_PARK_FUSE_WORKER_SIZE,
                        "worker");
QVPIPE_PARK_FUSE_CHECK_(offsetof(qvpipe_park_fuse_worker_t, detect_id) == 4, "detect id");
QVPIPE_PARK_FUSE_CHECK_(offsetof(qvpipe_park_fuse_worker_t, rect) == 8, "worker rect");
// Also pins the rect at 8 bytes (8 + 8 = 16), so a change to the shared rectangle type stops the
// build here.
QVPIPE_PARK_FUSE_CHECK_(offsetof(qvpipe_park_fuse_worker_t, valid) == 16, "worker valid");
QVPIPE_PARK_FUSE_CHECK_(sizeof(qvpipe_park_fuse_plate_t) == QVPIPE_PARK_FUSE_PLATE_SIZE, "plate");
QVPIPE_PARK_FUSE_CHECK_(offsetof(qvpipe_park_fuse_plate_t, text) == 8, "plate bytes");
QVPIPE_PARK_FUSE_CHECK_(offsetof(qvpipe_park_fuse_plate_t, rect) == 24, "plate rect");
QVPIPE_PARK_FUSE_CHECK_(offsetof(qvpipe_park_fuse_plate_t, plate_type) == 32, "plate type");
QVPIPE_PARK_FUSE_CHECK_(offsetof(qvpipe_park_fuse_plate_t, plate_color) == 36, "plate colour");
QVPIPE_PARK_FUSE_CHECK_(offsetof(qvpipe_park_fuse_plate_t, code_points) == 40, "code points");
QVPIPE_PARK_FUSE_CHECK_(offsetof(qvpipe_park_fuse_plate_t, code_point_num) == 104, "count");
QVPIPE_PARK_FUSE_CHECK_(sizeof(ParkFuseResult) == QVPIPE_PARK_FUSE_RESULT_SIZE, "bay result");
QVPIPE_PARK_FUSE_CHECK_(offsetof(ParkFuseResult, type) == 4, "word 1");
QVPIPE_PARK_FUSE_CHECK_(offsetof(ParkFuseResult, car_door_opening_closing_state) == 24, "word 6");
QVPIPE_PARK_FUSE_CHECK_(offsetof(ParkFuseResult, workers_slot) == 32, "word 8");
QVPIPE_PARK_FUSE_CHECK_(offsetof(ParkFuseResult, worker_number) == 40, "word 10");
QVPIPE_PARK_FUSE_CHECK_(offsetof(ParkFuseResult, loading_rate) == 48, "word 12");
QVPIPE_PARK_FUSE_CHECK_(offsetof(ParkFuseResult, space_length) == 60, "word 15");
QVPIPE_PARK_FUSE_CHECK_(offsetof(ParkFuseResult, drive_state) == 68, "word 17");
QVPIPE_PARK_FUSE_CHECK_(offsetof(ParkFuseResult, plate_rect) == 72, "word 18");
QVPIPE_PARK_FUSE_CHECK_(offsetof(ParkFuseResult, plate_text) == 80, "word 20");
// Together with the check before it, this fixes the plate text at 16 bytes: 80 + 16 = 96.
QVPIPE_PARK_FUSE_CHECK_(offsetof(ParkFuseResult, plate_color) == 96, "word 24");
QVPIPE_PARK_FUSE_CHECK_(offsetof(ParkFuseResult, entry_state) == 104, "word 26");
QVPIPE_PARK_FUSE_CHECK_(offsetof(ParkFuseResult, plates_slot) == 112, "word 28");
QVPIPE_PARK_FUSE_CHECK_(offsetof(ParkFuseResult, plate_num) == 120, "word 30");
QVPIPE_PARK_FUSE_CHECK_(offsetof(ParkFuseResult, relate_cache_copy) == 132, "word 33");
#undef QVPIPE_PARK_FUSE_CHECK_
