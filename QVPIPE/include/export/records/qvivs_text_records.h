// Records of the text application that cross folders: what the host
// attaches to a picture (extension, per-frame text configuration,
// extra-data entries), the graph inputs made from them (rectangle record,
// text input), and the text result of one picture with its objects, alerts
// and text records.
//
// Host-attached records and graph inputs keep every pointer in an 8-byte
// slot: the same layout on every build, asserted on both. The result
// records take 32-bit pointers on the target; their offsets are asserted
// where pointers are 4 bytes. Readers use sizeof/offsetof.
#pragma once

#include <stdint.h>

#include "qvivs_pic_img.h"
#include "records/qvivs_rule_cfg.h"
#include "records/qvvis_pic_v2.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Records the host attaches to a picture ----

#define QVIVS_PIC_EXT_VERSION 2
#define QVIVS_EXTRA_DATA_LLM_TEXT 7

// One rectangle of a per-frame configuration: two points, in 1/1024 of
// the picture.
typedef struct qvivs_text_rect_tag {
  qvivs_image_point_t ul;
  qvivs_image_point_t lr;
} qvivs_text_rect_tag;

// The per-frame text configuration.
typedef struct qvivs_text_frame_cfg_tag {
  int32_t reserved0;
  int32_t version;  // read only when 2
  union {
    const qvivs_text_rect_tag* rects;
    uint64_t rects_slot;
  };
  int32_t rect_num;
  int32_t image_watermark;
  int32_t func_type;  // sign-extended to the 64-bit function type
  int32_t obj_state;
  union {
    const int32_t* rect_ids;  // rect_num ids, or null
    uint64_t rect_ids_slot;
  };
  uint8_t reserved1[24];
} qvivs_text_frame_cfg_tag;

// The text of an extra-data entry.
typedef struct qvivs_extra_text_tag {
  uint32_t reserved0[2];
  union {
    const char* text;
    uint64_t text_slot;
  };
  uint32_t reserved1;
  int32_t length;
} qvivs_extra_text_tag;

// One extra-data entry.
typedef struct qvivs_extra_data_tag {
  int32_t reserved0;
  int32_t kind;  // QVIVS_EXTRA_DATA_LLM_TEXT: the text input of a language model
  union {
    const qvivs_extra_text_tag* text;
    uint64_t text_slot;
  };
} qvivs_extra_data_tag;

// Further kinds of the extension's entries, each its own layout.
#define QVIVS_EXTRA_DATA_SCENE 3
#define QVIVS_EXTRA_DATA_FEATURE 44

// A scene entry (kind QVIVS_EXTRA_DATA_SCENE).
typedef struct qvivs_extra_scene_tag {
  int32_t reserved0;
  int32_t kind;
  int32_t reserved1;
  int32_t scene_type;
  int32_t scene_sub_type;
  int32_t reserved2;
} qvivs_extra_scene_tag;

// A feature block (kind QVIVS_EXTRA_DATA_FEATURE): a 40-byte head and
// float32 values, length bytes in all.
typedef struct qvivs_extra_feature_tag {
  int32_t reserved0;
  int32_t kind;
  union {
    const uint8_t* data;
    uint64_t data_slot;
  };
  int32_t length;
  int32_t reserved1;
} qvivs_extra_feature_tag;

struct qbic_result_block_t;  // records/qvpipe_qbic_records.h

// The picture extension (struct qvvis_pic_v2_tag's extension).
typedef struct qvivs_pic_ext_tag {
  int32_t reserved0;
  int32_t version;  // read only when 2
  uint8_t reserved1[16];
  // The picture's feature-database search results, or null.
  union {
    const struct qbic_result_block_t* qbic_result;
    uint64_t qbic_result_slot;
  };
  uint8_t reserved3[64];
  // The picture's own rules, laid out like those of command 16, or null.
  union {
    const TbaRuleList* rule_list;
    uint64_t rule_list_slot;
  };
  union {
    const qvivs_text_frame_cfg_tag* frame_cfg;
    uint64_t frame_cfg_slot;
  };
  // extra_num pointers, or null; an entry's kind tells its layout.
  union {
    const qvivs_extra_data_tag* const* extra_data;
    uint64_t extra_data_slot;
  };
  int32_t extra_num;
  int32_t reserved2;
} qvivs_pic_ext_tag;

// ---- Graph inputs made from them ----

// Stream "frame_rect": the configured rectangles of one picture.
#define QVPIPE_RECT_SIZE 256
typedef struct qvpipe_rect_tag {
  uint32_t size;  // 256
  uint32_t reserved0;
  int32_t kind;  // 128
  int32_t rect_num;
  union {
    qvivs_text_rect_tag* rects;
    uint64_t rects_slot;
  };
  int32_t camera_id;
  int32_t reserved1;
  union {
    int32_t* rect_ids;  // or null
    uint64_t rect_ids_slot;
  };
  uint8_t reserved2[QVPIPE_RECT_SIZE - 40];
} qvpipe_rect_tag;

// Stream "multidata_out": the text input of a language model, a chain of
// four blocks.
#define QVIVS_INPUT_DATA_TYPE_TEXT_RECORD 0x1600
typedef struct qvivs_input_string_tag {
  uint32_t size;  // 128
  uint32_t reserved0;
  union {
    char* text;  // length bytes and a terminator
    uint64_t text_slot;
  };
  uint32_t reserved1;
  int32_t length;
  uint8_t reserved2[128 - 24];
} qvivs_input_string_tag;

typedef struct qvivs_input_text_tag {
  uint32_t size;  // 1024
  uint32_t reserved0[7];
  union {
    qvivs_input_string_tag* string;  // or null
    uint64_t string_slot;
  };
  uint8_t reserved1[1024 - 40];
} qvivs_input_text_tag;

typedef struct qvivs_input_data_tag {
  uint32_t size;  // 64
  uint32_t reserved0;
  int32_t type;  // QVIVS_INPUT_DATA_TYPE_TEXT_RECORD, a plain text or a picture
  uint32_t reserved1;
  union {
    qvivs_input_text_tag* text;  // the text types
    void* payload;               // other types: a picture record or a picture entry
    uint64_t text_slot;
  };
  uint8_t reserved2[64 - 24];
} qvivs_input_data_tag;

// Data of a picture entry: the picture counts (1 and 1 for one picture), a
// word carried into the picture, the picture.
#define QVIVS_INPUT_DATA_TYPE_NORMAL_TEXT 2
typedef struct qvivs_input_picture_tag {
  int32_t image_num;
  int32_t image_num2;
  uint32_t carried;
  struct qvvis_pic_v2_tag* picture;
} qvivs_input_picture_tag;

// Data of a picture-list entry: pic_num consecutive picture records.
typedef struct qvivs_input_picture_list_tag {
  uint8_t reserved0[28];
  int32_t pic_num;
  union {
    struct qvvis_pic_v2_tag* pictures;
    uint64_t pictures_slot;
  };
  uint8_t reserved1[24];
} qvivs_input_picture_list_tag;

typedef struct qvivs_input_tag {
  uint32_t size;       // 64
  uint32_t data_type;  // QVIVS_INPUT_DATA_TYPE_FRAMES for picture entries
  int32_t num_frame;
  uint32_t reserved1;
  union {
    qvivs_input_data_tag* data;
    uint64_t data_slot;
  };
  uint8_t reserved2[64 - 24];
} qvivs_input_tag;

// ---- The text result ----

#define QVIVS_RESULT_TEXT_STRUCT_TYPE 91
#define QVIVS_RESULT_OBJ_ATTR_MAX 16
#define QVIVS_RESULT_ALERT_LINK_MAX 42

// Structure type word of a typed record (its second 32-bit word).
#define QVIVS_STRUCT_TYPE(record) (((const uint32_t*)(const void*)(record))[1])

typedef struct qvivs_result_text_tag {
  uint32_t size;         // 256
  uint32_t struct_type;  // 91
  int32_t text_type;
  uint8_t carried0[12];
  const void* text;  // text_len bytes, not NUL-terminated; null when text_len <= 0
  uint32_t carried1;
  int32_t char_size;  // bytes per character
  int32_t text_len;   // -1: a record that only carries frame and object links
  int32_t text_obj_id;
  uint8_t carried2[100];
  uint32_t related_box[4];
  uint32_t related_frame_id;  // index of the picture the text was read in
  int32_t direction;          // 1 horizontal, 2 vertical
  uint8_t carried3[8];
  struct qvvis_pic_v2_tag* related_picture;
  uint32_t carried4;
  int32_t rect_id;
  uint32_t text_color;
  uint8_t carried5[64];
} qvivs_result_text_tag;

typedef struct qvivs_result_obj_tag {
  uint32_t size;  // 148
  uint32_t struct_type;
  int16_t rect[4];  // left, top, right, bottom in pixels
  int32_t obj_type;
  uint32_t carried;
  // The detector's score x 100, toward zero, for objects filled from the
  // recognition output ("oc_out") only; objects from the detection, OCR
  // sub-function ("func_out"), text-understanding or event outputs keep 0
  // even when their record carries a score.
  int32_t confidence;
  int32_t sub_type;
  uint8_t reserved[48];
  int32_t attr_num;  // 0 to 16
  const void* attr_array[QVIVS_RESULT_OBJ_ATTR_MAX];
} qvivs_result_obj_tag;

typedef struct qvivs_result_alert_tag {
  uint32_t reserved0[2];
  int32_t obj_num;
  qvivs_result_obj_tag* obj;  // one object, owned by the result
  uint8_t reserved1[36];
  uint32_t event_word;
  int32_t link_num;
  const void* links[QVIVS_RESULT_ALERT_LINK_MAX];
} qvivs_result_alert_tag;

typedef struct qvivs_detect_result_tag {
  uint32_t size;  // 156
  uint32_t reserved0[2];
  int32_t alert_num;
  qvivs_result_alert_tag* alert_ptr;
  int32_t obj_num;
  qvivs_result_obj_tag* obj_ptr;
  int32_t camera_id;
  uint32_t frame_index;
  struct qvvis_pic_v2_tag* picture;
  uint8_t reserved1[116];
} qvivs_detect_result_tag;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVIVS_TEXT_RESULT_CHECK_ static_assert
#else
#include <stddef.h>
#define QVIVS_TEXT_RESULT_CHECK_ _Static_assert
#endif
QVIVS_TEXT_RESULT_CHECK_(sizeof(qvivs_text_rect_tag) == 8, "rectangle");
QVIVS_TEXT_RESULT_CHECK_(sizeof(qvivs_text_frame_cfg_tag) == 64, "frame configuration");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_text_frame_cfg_tag, rects_slot) == 8, "rectangles");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_text_frame_cfg_tag, rect_num) == 16, "count");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_text_frame_cfg_tag, func_type) == 24, "function");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_text_frame_cfg_tag, rect_ids_slot) == 32, "ids");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_extra_text_tag, text_slot) == 8, "text");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_extra_text_tag, length) == 20, "length");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_extra_data_tag, kind) == 4, "kind");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_extra_data_tag, text_slot) == 8, "text record");
QVIVS_TEXT_RESULT_CHECK_(sizeof(qvivs_pic_ext_tag) == 128, "extension");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_pic_ext_tag, version) == 4, "version");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_pic_ext_tag, qbic_result_slot) == 24, "search results");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_pic_ext_tag, rule_list_slot) == 96, "rules");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_pic_ext_tag, frame_cfg_slot) == 104, "frame cfg");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_pic_ext_tag, extra_data_slot) == 112, "extra data");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_pic_ext_tag, extra_num) == 120, "extra count");
QVIVS_TEXT_RESULT_CHECK_(sizeof(qvpipe_rect_tag) == 256, "rectangle record");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvpipe_rect_tag, kind) == 8, "word 3");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvpipe_rect_tag, rect_num) == 12, "word 4");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvpipe_rect_tag, rects_slot) == 16, "word 5");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvpipe_rect_tag, camera_id) == 24, "word 7");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvpipe_rect_tag, rect_ids_slot) == 32, "word 9");
QVIVS_TEXT_RESULT_CHECK_(sizeof(qvivs_input_tag) == 64, "text input");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_input_tag, data_type) == 4, "word 2");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_input_tag, num_frame) == 8, "word 3");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_input_tag, data_slot) == 16, "word 5");
QVIVS_TEXT_RESULT_CHECK_(sizeof(qvivs_input_data_tag) == 64, "data block");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_input_data_tag, type) == 8, "word 3");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_input_data_tag, text_slot) == 16, "word 5");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_extra_scene_tag, kind) == 4, "kind");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_extra_scene_tag, scene_type) == 12, "scene type");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_extra_scene_tag, scene_sub_type) == 16, "sub type");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_extra_feature_tag, kind) == 4, "kind");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_extra_feature_tag, data_slot) == 8, "block");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_extra_feature_tag, length) == 16, "length");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_input_picture_list_tag, pic_num) == 28, "count");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_input_picture_list_tag, pictures_slot) == 32, "list");
QVIVS_TEXT_RESULT_CHECK_(sizeof(qvivs_input_text_tag) == 1024, "text block");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_input_text_tag, string_slot) == 32, "word 9");
QVIVS_TEXT_RESULT_CHECK_(sizeof(qvivs_input_string_tag) == 128, "string record");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_input_string_tag, text_slot) == 8, "word 3");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_input_string_tag, length) == 20, "word 6");
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_input_picture_tag, carried) == 8, "word 3");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_input_picture_tag, picture) == 12, "word 4");
QVIVS_TEXT_RESULT_CHECK_(sizeof(qvivs_result_text_tag) == 256, "text record");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_text_tag, text) == 24, "text");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_text_tag, char_size) == 32, "char size");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_text_tag, text_len) == 36, "text length");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_text_tag, text_obj_id) == 40, "text object");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_text_tag, related_box) == 144, "related box");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_text_tag, related_frame_id) == 160, "frame");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_text_tag, direction) == 164, "direction");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_text_tag, related_picture) == 176, "picture");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_text_tag, rect_id) == 184, "rect id");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_text_tag, text_color) == 188, "colour");
QVIVS_TEXT_RESULT_CHECK_(sizeof(qvivs_result_obj_tag) == 148, "object record");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_obj_tag, obj_type) == 16, "object type");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_obj_tag, attr_num) == 80, "attribute count");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_obj_tag, attr_array) == 84, "attributes");
QVIVS_TEXT_RESULT_CHECK_(sizeof(qvivs_result_alert_tag) == 228, "alert record");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_alert_tag, obj) == 12, "alert object");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_alert_tag, event_word) == 52, "event word");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_result_alert_tag, links) == 60, "links");
QVIVS_TEXT_RESULT_CHECK_(sizeof(qvivs_detect_result_tag) == 156, "result record");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_detect_result_tag, alert_ptr) == 16, "alerts");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_detect_result_tag, obj_ptr) == 24, "objects");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_detect_result_tag, camera_id) == 28, "camera");
QVIVS_TEXT_RESULT_CHECK_(offsetof(qvivs_detect_result_tag, picture) == 36, "picture");
#endif
#undef QVIVS_TEXT_RESULT_CHECK_
