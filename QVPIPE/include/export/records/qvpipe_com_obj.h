// The 128-byte common object record: one entry of the "com_obj_out"
// stream, and what the engine's work records keep about an object an
// earlier operator reported. Fields after the named ones belong to their
// writers and are copied along.
#pragma once

#include <stdint.h>

#include "qvivs_pic_img.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QVPIPE_COM_OBJ_SIZE 128

typedef struct qvpipe_com_obj_s {
  float confidence;
  qvivs_image_rect_t rect;  // pixels, corners inclusive
  int32_t coarse_type;
  int32_t sub_type;
  uint8_t reserved[QVPIPE_COM_OBJ_SIZE - 20];
} qvpipe_com_obj_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVPIPE_COM_OBJ_CHECK_ static_assert
#else
#include <stddef.h>
#define QVPIPE_COM_OBJ_CHECK_ _Static_assert
#endif
QVPIPE_COM_OBJ_CHECK_(sizeof(qvpipe_com_obj_t) == QVPIPE_COM_OBJ_SIZE, "common object");
QVPIPE_COM_OBJ_CHECK_(offsetof(qvpipe_com_obj_t, rect) == 4, "rectangle");
QVPIPE_COM_OBJ_CHECK_(offsetof(qvpipe_com_obj_t, coarse_type) == 12, "coarse type");
QVPIPE_COM_OBJ_CHECK_(offsetof(qvpipe_com_obj_t, sub_type) == 16, "sub type");
#undef QVPIPE_COM_OBJ_CHECK_
