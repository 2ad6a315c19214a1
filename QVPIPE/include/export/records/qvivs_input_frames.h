// Frame entries of a data record beyond plain pictures, and the geometry
// record sent to operators when a camera's pictures change shape.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "records/qvvis_pic_v2.h"

// Frame types of a data record's entries.
#define QVIVS_FRAME_TYPE_PIC 0x1
#define QVIVS_FRAME_TYPE_PIC_FIRST 0x100
#define QVIVS_FRAME_TYPE_PIC_SECOND 0x101
#define QVIVS_FRAME_TYPE_PIC_THIRD 0x102
#define QVIVS_FRAME_TYPE_PIC_FOURTH 0x103
#define QVIVS_FRAME_TYPE_DEEP_PIC 0x104
#define QVIVS_FRAME_TYPE_RSI 0x900
#define QVIVS_FRAME_TYPE_UAV 0xc00
#define QVIVS_FRAME_TYPE_UAV_V2 0xc01

// The data type of a data record that carries pictures.
#define QVIVS_INPUT_DATA_TYPE_FRAMES 1

// Operator command taking a qvivs_video_info_tag.
#define QVIVS_CMD_VIDEO_INFO 15

// A drone frame (0xc00): the picture pointer is its seventh word.
typedef struct qvivs_uav_frame_tag {
  uint32_t reserved0[6];
  qvvis_pic_v2_tag* picture;
  uint32_t reserved1[9];
} qvivs_uav_frame_tag;

// A drone frame, second form (0xc01): ids only.
typedef struct qvivs_uav_frame_v2_tag {
  uint32_t reserved0[20];
  int32_t frame_id;  // word 21
  uint32_t reserved1;
  int32_t camera_id;  // word 23
  uint32_t reserved2;
} qvivs_uav_frame_v2_tag;

// A remote-sensing frame (0x900): ids only.
typedef struct qvivs_rsi_frame_tag {
  uint32_t reserved0[8];
  int32_t frame_id;   // word 9
  int32_t camera_id;  // word 10
  uint32_t reserved1[6];
} qvivs_rsi_frame_tag;

// Picture geometry of one camera (fifteen words, no pointers).
typedef struct qvivs_video_info_tag {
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
  int32_t fps;
  int32_t reserved[5];
} qvivs_video_info_tag;

#ifdef __cplusplus
#define QVIVS_INPUT_FRAMES_CHECK_ static_assert
#else
#define QVIVS_INPUT_FRAMES_CHECK_ _Static_assert
#endif

QVIVS_INPUT_FRAMES_CHECK_(sizeof(qvivs_video_info_tag) == 60, "fifteen words");
QVIVS_INPUT_FRAMES_CHECK_(offsetof(qvivs_video_info_tag, camera_id) == 24, "word 7");
QVIVS_INPUT_FRAMES_CHECK_(offsetof(qvivs_video_info_tag, start_x) == 32, "word 9");
QVIVS_INPUT_FRAMES_CHECK_(offsetof(qvivs_video_info_tag, fps) == 36, "word 10");
QVIVS_INPUT_FRAMES_CHECK_(offsetof(qvivs_uav_frame_v2_tag, frame_id) == 80, "word 21");
QVIVS_INPUT_FRAMES_CHECK_(offsetof(qvivs_uav_frame_v2_tag, camera_id) == 88, "word 23");
QVIVS_INPUT_FRAMES_CHECK_(offsetof(qvivs_rsi_frame_tag, frame_id) == 32, "word 9");
QVIVS_INPUT_FRAMES_CHECK_(offsetof(qvivs_rsi_frame_tag, camera_id) == 36, "word 10");
QVIVS_INPUT_FRAMES_CHECK_(offsetof(qvivs_uav_frame_tag, picture) == 24, "word 7");
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
QVIVS_INPUT_FRAMES_CHECK_(sizeof(qvivs_uav_frame_tag) == 64, "sixteen words");
#endif
