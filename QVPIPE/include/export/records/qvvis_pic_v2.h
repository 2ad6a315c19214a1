// The API's 536-byte picture record, as the host hands it in and the graph
// carries it (copied verbatim). Fields without a name are carried unread
// until a reader names them; every pointer sits in an 8-byte slot, so the
// layout is the same on every build. Its head is the head of the picture
// routines' record; QvvisPicV2ToPicImg reads it into one and
// QvivsPicImgToPicV2 writes one into it.
#pragma once

#include <stdint.h>
#include <string.h>

#include "qvivs_pic_img.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QVVIS_PIC_V2_SIZE 536

// Plane addresses, each in an 8-byte slot.
typedef struct qvvis_pic_v2_addr_tag {
  union {
    void* addr1;
    uint64_t addr1_slot;
  };
  union {
    void* addr2;
    uint64_t addr2_slot;
  };
  union {
    void* addr3;
    uint64_t addr3_slot;
  };
} qvvis_pic_v2_addr_tag;

typedef struct qvvis_pic_v2_tag {
  int32_t width;
  int32_t height;
  int32_t stride;
  int32_t word3;
  int32_t color_space;
  int32_t uv_stride;
  int32_t camera_id;
  int32_t rotate_flags;
  int16_t start_x;
  int16_t start_y;
  uint32_t timestamp_low;
  uint32_t timestamp_hight;
  int32_t fps;
  int8_t light;
  uint8_t reserved0[3];
  qvivs_image_rect_t placement;  // where the picture sits in its source
  uint8_t reserved1[4];
  qvvis_pic_v2_addr_tag buffer_addr1;  // planes as the host sees them
  qvvis_pic_v2_addr_tag buffer_addr2;  // planes as the device sees them
  uint8_t reserved2[392 - 112];
  union {
    void* owner;
    uint64_t owner_slot;
  };
  union {
    void* extension;  // the picture extension, or null
    uint64_t extension_slot;
  };
  int32_t size;   // 536
  int32_t index;  // the picture's index within its camera
  uint8_t reserved3[8];
  // A picture attached to this one: the denoised picture of an X-ray scan,
  // the whole source picture of a tile. Some producers store a 32-bit word.
  union {
    struct qvvis_pic_v2_tag* companion;
    uint32_t companion_word;
    uint64_t companion_slot;
  };
  uint8_t reserved4[QVVIS_PIC_V2_SIZE - 432];
} qvvis_pic_v2_t;

// Reads the picture into the picture routines' record, field by field: the
// two records share the head, not the rest.
static inline void QvvisPicV2ToPicImg(const qvvis_pic_v2_t* src, qvivs_pic_img_t* dst) {
  memset(dst, 0, sizeof(*dst));
  dst->image_info.width = src->width;
  dst->image_info.height = src->height;
  dst->image_info.stride = src->stride;
  dst->image_info.channels = src->word3;
  dst->image_info.color_space = src->color_space;
  dst->image_info.uv_stride = src->uv_stride;
  dst->image_info.camera_id = src->camera_id;
  dst->image_info.reserved0 = src->rotate_flags;
  dst->image_info.start_x = src->start_x;
  dst->image_info.start_y = src->start_y;
  dst->image_info.frame_index = src->index;
  dst->buffer_addr1.addr1 = src->buffer_addr1.addr1;
  dst->buffer_addr1.addr2 = src->buffer_addr1.addr2;
  dst->buffer_addr1.addr3 = src->buffer_addr1.addr3;
  dst->buffer_addr2.addr1 = src->buffer_addr2.addr1;
  dst->buffer_addr2.addr2 = src->buffer_addr2.addr2;
  dst->buffer_addr2.addr3 = src->buffer_addr2.addr3;
  dst->reserved1[0] = (int32_t)src->timestamp_low;
  dst->reserved1[1] = (int32_t)src->timestamp_hight;
}

// Writes the picture routines' record into the shared head of the picture,
// field by field; the picture's other fields stay as they are.
static inline void QvivsPicImgToPicV2(const qvivs_pic_img_t* src, qvvis_pic_v2_t* dst) {
  dst->width = src->image_info.width;
  dst->height = src->image_info.height;
  dst->stride = src->image_info.stride;
  dst->word3 = src->image_info.channels;
  dst->color_space = src->image_info.color_space;
  dst->uv_stride = src->image_info.uv_stride;
  dst->camera_id = src->image_info.camera_id;
  dst->rotate_flags = src->image_info.reserved0;
  dst->start_x = src->image_info.start_x;
  dst->start_y = src->image_info.start_y;
  dst->index = src->image_info.frame_index;
  dst->buffer_addr1.addr1 = src->buffer_addr1.addr1;
  dst->buffer_addr1.addr2 = src->buffer_addr1.addr2;
  dst->buffer_addr1.addr3 = src->buffer_addr1.addr3;
  dst->buffer_addr2.addr1 = src->buffer_addr2.addr1;
  dst->buffer_addr2.addr2 = src->buffer_addr2.addr2;
  dst->buffer_addr2.addr3 = src->buffer_addr2.addr3;
}

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVVIS_PIC_V2_CHECK_ static_assert
#else
#include <stddef.h>
#define QVVIS_PIC_V2_CHECK_ _Static_assert
#endif
QVVIS_PIC_V2_CHECK_(sizeof(qvvis_pic_v2_t) == QVVIS_PIC_V2_SIZE, "picture record");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, camera_id) == 24, "camera id");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, start_x) == 32, "start x");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, timestamp_low) == 36, "time stamp");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, light) == 48, "light");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, placement) == 52, "placement");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, buffer_addr1) == 64, "host planes");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, buffer_addr2) == 88, "device planes");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_addr_tag, addr2_slot) == 8, "plane 2");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_addr_tag, addr3_slot) == 16, "plane 3");
// The head the two picture records share.
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, width) == offsetof(qvivs_pic_img_info_t, width),
                    "head");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, stride) == offsetof(qvivs_pic_img_info_t, stride),
                    "head");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, word3) == offsetof(qvivs_pic_img_info_t, channels),
                    "head");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, color_space) ==
                        offsetof(qvivs_pic_img_info_t, color_space),
                    "head");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, uv_stride) ==
                        offsetof(qvivs_pic_img_info_t, uv_stride),
                    "head");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, camera_id) ==
                        offsetof(qvivs_pic_img_info_t, camera_id),
                    "head");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, rotate_flags) ==
                        offsetof(qvivs_pic_img_info_t, reserved0),
                    "head");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, start_y) == offsetof(qvivs_pic_img_info_t, start_y),
                    "head");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, owner_slot) == 392, "owner");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, extension_slot) == 400, "extension");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, size) == 408, "size");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, index) == 412, "index");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, companion_slot) == 424, "companion");
#undef QVVIS_PIC_V2_CHECK_
