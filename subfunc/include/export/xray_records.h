// Records of the X-ray result filters' control commands: the frame
// information of command 4008 and the type records it carries.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRAY_TYPE_RECORD_SIZE 128
#define XRAY_FRAME_INFO_SIZE 64

// One enabled object type with its confidence threshold in percent.
typedef struct XrayTypeRecord {
  uint32_t reserved0;
  int32_t threshold;  // percent
  int32_t type;       // the sub_type of detection objects
  uint8_t reserved1[116];
} XrayTypeRecord;

// The frame information of command 4008 (the parameter record itself).
// Regions are in 1/1024 units of the picture.
typedef struct XrayFrameInfo {
  uint8_t header[8];
  int32_t word8;
  int16_t roi_x0;
  int16_t roi_y0;
  int16_t roi_x1;
  int16_t roi_y1;
  int32_t brand_setting;
  int32_t update_value;
  int32_t camera_id;
  int32_t word32;
  int32_t reset_word;  // 0xffff: full reset
  XrayTypeRecord* type_records;
  int32_t word44;  // not copied by the filters
  int32_t type_record_num;
  int32_t use_region;
  int16_t region_x0;
  int16_t region_y0;
  int16_t region_x1;
  int16_t region_y1;
} XrayFrameInfo;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define XRAY_RECORDS_CHECK_ static_assert
#else
#include <stddef.h>
#define XRAY_RECORDS_CHECK_ _Static_assert
#endif
XRAY_RECORDS_CHECK_(sizeof(XrayTypeRecord) == XRAY_TYPE_RECORD_SIZE, "type record");
XRAY_RECORDS_CHECK_(offsetof(XrayTypeRecord, threshold) == 4, "threshold");
XRAY_RECORDS_CHECK_(offsetof(XrayTypeRecord, type) == 8, "type");
XRAY_RECORDS_CHECK_(offsetof(XrayFrameInfo, reset_word) == 36, "reset word");
XRAY_RECORDS_CHECK_(offsetof(XrayFrameInfo, type_records) == 40, "type records");
#if UINTPTR_MAX == 0xffffffffu
XRAY_RECORDS_CHECK_(sizeof(XrayFrameInfo) == XRAY_FRAME_INFO_SIZE, "frame info");
XRAY_RECORDS_CHECK_(offsetof(XrayFrameInfo, word44) == 44, "word 44");
XRAY_RECORDS_CHECK_(offsetof(XrayFrameInfo, type_record_num) == 48, "type record count");
XRAY_RECORDS_CHECK_(offsetof(XrayFrameInfo, use_region) == 52, "region flag");
XRAY_RECORDS_CHECK_(offsetof(XrayFrameInfo, region_x0) == 56, "region");
#endif
#undef XRAY_RECORDS_CHECK_
