// The 256-byte scene block: filled from the "scene" object of an operator's
// creation parameters and sent as the payload of control code 5 when the
// scene changes. Every field is a 32-bit signed integer except the two
// 8-byte list slots; the meaning of each field belongs to its readers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVPIPE_SCENE_BLOCK_SIZE 256

typedef struct qvpipe_scene_block_s {
  int32_t size;  // 256
  int32_t reserved0;
  int32_t scene;
  int32_t func;
  int32_t position;
  int32_t lens;
  int32_t sensor_num;
  int32_t imagelight;
  int32_t daynight;
  int32_t stitch;
  int32_t angle;
  int32_t obj_type_num;
  int64_t obj_type;    // list slot: the single object type when obj_type_num is 1
  int64_t obj_action;  // list slot: the single action when obj_action_num is 1
  int32_t obj_action_num;
  int32_t sub_func;
  int32_t sub_scene;
  int32_t channels;
  int32_t country_code;  // 1 China, 4 GCC, 13 Thailand, 15 Brazil, 18 Vietnam, 20 Mexico
  uint8_t reserved1[QVPIPE_SCENE_BLOCK_SIZE - 84];
} qvpipe_scene_block_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVPIPE_SCENE_BLOCK_CHECK_ static_assert
#else
#include <stddef.h>
#define QVPIPE_SCENE_BLOCK_CHECK_ _Static_assert
#endif
QVPIPE_SCENE_BLOCK_CHECK_(sizeof(qvpipe_scene_block_t) == QVPIPE_SCENE_BLOCK_SIZE, "scene block");
QVPIPE_SCENE_BLOCK_CHECK_(offsetof(qvpipe_scene_block_t, scene) == 8, "scene");
QVPIPE_SCENE_BLOCK_CHECK_(offsetof(qvpipe_scene_block_t, func) == 12, "func");
QVPIPE_SCENE_BLOCK_CHECK_(offsetof(qvpipe_scene_block_t, obj_type_num) == 44, "obj_type_num");
QVPIPE_SCENE_BLOCK_CHECK_(offsetof(qvpipe_scene_block_t, obj_type) == 48, "obj_type");
QVPIPE_SCENE_BLOCK_CHECK_(offsetof(qvpipe_scene_block_t, obj_action) == 56, "obj_action");
QVPIPE_SCENE_BLOCK_CHECK_(offsetof(qvpipe_scene_block_t, obj_action_num) == 64, "obj_action_num");
QVPIPE_SCENE_BLOCK_CHECK_(offsetof(qvpipe_scene_block_t, sub_func) == 68, "sub_func");
QVPIPE_SCENE_BLOCK_CHECK_(offsetof(qvpipe_scene_block_t, sub_scene) == 72, "sub_scene");
QVPIPE_SCENE_BLOCK_CHECK_(offsetof(qvpipe_scene_block_t, channels) == 76, "channels");
QVPIPE_SCENE_BLOCK_CHECK_(offsetof(qvpipe_scene_block_t, country_code) == 80, "country code");
#undef QVPIPE_SCENE_BLOCK_CHECK_
