// Records of the X-ray result filters besides the control commands': the
// history block the host hangs on a picture's extension pointer, and the
// object payload of the bag attributes that the object-to-attribute filter
// writes.
//
// The history block is the host's own: its pointers are plain 4-byte
// pointers on the target, so the layout holds on 32-bit builds only (its
// offsets are asserted there); other builds use the natural layout.
#pragma once

#include <stdint.h>

#include "records/qvpipe_output_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XRAY_HISTORY_EXTENSION_TYPE 8
#define XRAY_HISTORY_MAX_LISTS 16
#define XRAY_HISTORY_RECORD_SIZE 128
#define XRAY_OBJ_ATTR_PAYLOAD_SIZE 128

// One object seen in an earlier picture.
typedef struct XrayHistoryRecord {
  uint8_t reserved0[8];
  int32_t type;  // compared with the sub_type of detection objects
  uint32_t reserved1;
  qvpipe_rect_s16_t rect;
  uint8_t reserved2[104];
} XrayHistoryRecord;

typedef struct XrayHistoryList {
  uint8_t reserved0[8];
  int32_t record_num;
  uint32_t reserved1;
  const XrayHistoryRecord* records;
} XrayHistoryList;

typedef struct XrayHistoryEntry {
  qvpipe_rect_s16_t area;  // read by the image fusion
  uint8_t reserved0[72];
  int32_t list_num;  // up to XRAY_HISTORY_MAX_LISTS
  const XrayHistoryList* lists[XRAY_HISTORY_MAX_LISTS];
} XrayHistoryEntry;

// What the picture's extension points to when its type (second word, the
// `version` of the picture extension) is XRAY_HISTORY_EXTENSION_TYPE.
typedef struct XrayHistoryExtension {
  int32_t reserved0;
  int32_t type;
  uint8_t reserved1[8];
  const XrayHistoryEntry* entries;
#if UINTPTR_MAX == 0xffffffffu
  uint32_t reserved2;
#endif
  int32_t entry_num;
  uint32_t reserved3;
} XrayHistoryExtension;

// The data block of one label-173 bag attribute: one detected item.
typedef struct XrayObjAttrPayload {
  uint8_t reserved0[8];
  int32_t item_type;  // the item's sub_type
  int32_t id;         // 100000001 .. 200000000
  qvpipe_rect_s16_t rect;
  int32_t confidence;  // percent, truncated
  int32_t value;       // the item's last integer label-174 attribute, or 0
  uint8_t reserved1[96];
} XrayObjAttrPayload;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define XRAY_FILTER_RECORDS_CHECK_ static_assert
#else
#include <stddef.h>
#define XRAY_FILTER_RECORDS_CHECK_ _Static_assert
#endif
XRAY_FILTER_RECORDS_CHECK_(sizeof(XrayHistoryRecord) == XRAY_HISTORY_RECORD_SIZE, "record");
XRAY_FILTER_RECORDS_CHECK_(offsetof(XrayHistoryRecord, type) == 8, "record type");
XRAY_FILTER_RECORDS_CHECK_(offsetof(XrayHistoryRecord, rect) == 16, "record rect");
XRAY_FILTER_RECORDS_CHECK_(offsetof(XrayHistoryList, record_num) == 8, "record count");
XRAY_FILTER_RECORDS_CHECK_(offsetof(XrayHistoryList, records) == 16, "records");
XRAY_FILTER_RECORDS_CHECK_(offsetof(XrayHistoryEntry, list_num) == 80, "list count");
XRAY_FILTER_RECORDS_CHECK_(offsetof(XrayHistoryExtension, type) == 4, "extension type");
XRAY_FILTER_RECORDS_CHECK_(offsetof(XrayHistoryExtension, entries) == 16, "entries");
XRAY_FILTER_RECORDS_CHECK_(offsetof(XrayHistoryExtension, entry_num) == 24, "entry count");
#if UINTPTR_MAX == 0xffffffffu
XRAY_FILTER_RECORDS_CHECK_(offsetof(XrayHistoryEntry, lists) == 84, "lists");
XRAY_FILTER_RECORDS_CHECK_(sizeof(XrayHistoryEntry) == 148, "entry");
XRAY_FILTER_RECORDS_CHECK_(sizeof(XrayHistoryList) == 20, "list");
#endif
XRAY_FILTER_RECORDS_CHECK_(sizeof(XrayObjAttrPayload) == XRAY_OBJ_ATTR_PAYLOAD_SIZE, "payload");
XRAY_FILTER_RECORDS_CHECK_(offsetof(XrayObjAttrPayload, item_type) == 8, "item type");
XRAY_FILTER_RECORDS_CHECK_(offsetof(XrayObjAttrPayload, id) == 12, "id");
XRAY_FILTER_RECORDS_CHECK_(offsetof(XrayObjAttrPayload, rect) == 16, "rect");
XRAY_FILTER_RECORDS_CHECK_(offsetof(XrayObjAttrPayload, confidence) == 24, "confidence");
XRAY_FILTER_RECORDS_CHECK_(offsetof(XrayObjAttrPayload, value) == 28, "value");
#undef XRAY_FILTER_RECORDS_CHECK_
