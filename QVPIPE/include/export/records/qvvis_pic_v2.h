// The API's 536-byte picture record, as the host hands it in and the graph
// carries it (copied verbatim). Fields without a name are carried unread
// until a reader names them; the two pointers sit in 8-byte slots, so the
// layout is the same on every build.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVVIS_PIC_V2_SIZE 536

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
  uint8_t reserved0[392 - 49];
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
  uint8_t reserved1[QVVIS_PIC_V2_SIZE - 416];
} qvvis_pic_v2_t;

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
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, owner_slot) == 392, "owner");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, extension_slot) == 400, "extension");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, size) == 408, "size");
QVVIS_PIC_V2_CHECK_(offsetof(qvvis_pic_v2_t, index) == 412, "index");
#undef QVVIS_PIC_V2_CHECK_
