// Object sources a data loader reads besides the detection and
// classification records: tracked objects ("ot_out"), common objects
// ("com_obj_out") and cached rectangles ("cache_out"). Their producers sit in
// other folders; the fields named here are what loaders read, in their
// order. Pointers sit in 8-byte slots, so the layout is the same on every
// build.
#pragma once

#include <stdint.h>

#include "records/qvpipe_com_obj.h"
#include "records/qvpipe_output_records.h"
#include "records/qvvis_pic_v2.h"

#ifdef __cplusplus
extern "C" {
#endif

// One tracked object.
typedef struct qvpipe_mot_object_t {
  int32_t state;           // 0 for a live object
  qvpipe_rect_s16_t rect;  // pixels
  int32_t coarse_type;
  int32_t sub_type;
  float confidence;
  int32_t track_id;
  int32_t change_flag;  // non-zero when the tracker marks the track as changed
  union {
    const void* attr;  // attached attribute record (custom kind), or null
    uint64_t attr_slot;
  };
} qvpipe_mot_object_t;

// The attribute record a track may carry (`qvpipe_mot_object_t::attr`).
#define QVPIPE_MOT_ATTR_SIZE 64
typedef struct qvpipe_mot_attr_t {
  uint32_t size;
  uint32_t struct_type;  // 6 (custom) when `confidence` is set
  uint32_t reserved0[10];
  float confidence;
  uint32_t reserved1[3];
} qvpipe_mot_attr_t;

typedef struct qvpipe_mot_entry_t {
  union {
    qvpipe_mot_object_t* object;
    uint64_t object_slot;
  };
} qvpipe_mot_entry_t;

// Stream "ot_out" (128 bytes; printers read the service type).
#define QVPIPE_OUTPUT_MOT_FUSED_SIZE 128
typedef struct qvpipe_output_mot_fused_t {
  int32_t obj_num;
  int32_t reserved0;
  union {
    qvpipe_mot_entry_t* entries;
    uint64_t entries_slot;
  };
  int32_t reserved1[4];
  int32_t service_type;
  uint8_t reserved2[QVPIPE_OUTPUT_MOT_FUSED_SIZE - 36];
} qvpipe_output_mot_fused_t;

// Stream "com_obj_out": 128-byte common object records.
typedef struct qvpipe_output_com_obj_t {
  union {
    qvpipe_com_obj_t* objects;
    uint64_t objects_slot;
  };
  int32_t obj_num;
  int32_t reserved0;
} qvpipe_output_com_obj_t;

typedef struct qvpipe_cache_rect_list_t {
  int32_t state;  // 1 when the rectangles are usable
  int32_t reserved0;
  union {
    qvpipe_rect_s16_t* rects;  // pixels
    uint64_t rects_slot;
  };
  int32_t rect_num;
  int32_t reserved1;
} qvpipe_cache_rect_list_t;

typedef struct qvpipe_cache_frame_t {
  union {
    qvvis_pic_v2_t* picture;
    uint64_t picture_slot;
  };
  union {
    qvpipe_cache_rect_list_t** rect_list;
    uint64_t rect_list_slot;
  };
  int32_t state;  // 1 when the frame is usable
  int32_t reserved0;
} qvpipe_cache_frame_t;

// Stream "cache_out".
typedef struct qvpipe_output_cache_t {
  union {
    qvpipe_cache_frame_t* frame;
    uint64_t frame_slot;
  };
  int32_t state;  // 1 when a frame is cached
  int32_t reserved0;
} qvpipe_output_cache_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVPIPE_OBJECT_SOURCES_CHECK_ static_assert
#else
#include <stddef.h>
#define QVPIPE_OBJECT_SOURCES_CHECK_ _Static_assert
#endif
QVPIPE_OBJECT_SOURCES_CHECK_(sizeof(qvpipe_mot_object_t) == 40, "tracked object");
QVPIPE_OBJECT_SOURCES_CHECK_(offsetof(qvpipe_mot_object_t, rect) == 4, "rect");
QVPIPE_OBJECT_SOURCES_CHECK_(offsetof(qvpipe_mot_object_t, coarse_type) == 12, "coarse type");
QVPIPE_OBJECT_SOURCES_CHECK_(offsetof(qvpipe_mot_object_t, confidence) == 20, "confidence");
QVPIPE_OBJECT_SOURCES_CHECK_(offsetof(qvpipe_mot_object_t, track_id) == 24, "track id");
QVPIPE_OBJECT_SOURCES_CHECK_(offsetof(qvpipe_mot_object_t, change_flag) == 28, "change flag");
QVPIPE_OBJECT_SOURCES_CHECK_(offsetof(qvpipe_mot_object_t, attr_slot) == 32, "attribute");
QVPIPE_OBJECT_SOURCES_CHECK_(sizeof(qvpipe_mot_attr_t) == QVPIPE_MOT_ATTR_SIZE, "track attribute");
QVPIPE_OBJECT_SOURCES_CHECK_(offsetof(qvpipe_mot_attr_t, confidence) == 48, "track confidence");
QVPIPE_OBJECT_SOURCES_CHECK_(offsetof(qvpipe_output_mot_fused_t, entries_slot) == 8, "entries");
QVPIPE_OBJECT_SOURCES_CHECK_(offsetof(qvpipe_output_mot_fused_t, service_type) == 32, "service");
QVPIPE_OBJECT_SOURCES_CHECK_(sizeof(qvpipe_output_mot_fused_t) == QVPIPE_OUTPUT_MOT_FUSED_SIZE,
                             "tracks");
QVPIPE_OBJECT_SOURCES_CHECK_(sizeof(qvpipe_output_com_obj_t) == 16, "common objects");
QVPIPE_OBJECT_SOURCES_CHECK_(offsetof(qvpipe_output_com_obj_t, obj_num) == 8, "count");
QVPIPE_OBJECT_SOURCES_CHECK_(offsetof(qvpipe_cache_rect_list_t, rects_slot) == 8, "rects");
QVPIPE_OBJECT_SOURCES_CHECK_(offsetof(qvpipe_cache_rect_list_t, rect_num) == 16, "rect count");
QVPIPE_OBJECT_SOURCES_CHECK_(offsetof(qvpipe_cache_frame_t, rect_list_slot) == 8, "list");
QVPIPE_OBJECT_SOURCES_CHECK_(offsetof(qvpipe_cache_frame_t, state) == 16, "frame state");
QVPIPE_OBJECT_SOURCES_CHECK_(offsetof(qvpipe_output_cache_t, state) == 8, "cache state");
#undef QVPIPE_OBJECT_SOURCES_CHECK_
