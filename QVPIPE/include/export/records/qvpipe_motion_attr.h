// The motion attribute of the motion-sense sub-function (label 198): how
// many flow samples of an object move, of how many taken.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVPIPE_ATTR_LABEL_MOTION 198
#define QVPIPE_MOTION_ATTR_SIZE 128

typedef struct MotionAttribute {
  int32_t size;       // 128
  int32_t reserved0;  // 0
  int32_t motion_flow_pts;
  int32_t total_flow_pts;
  float motion_ratio;  // -1.0 when nothing was sampled
  uint8_t reserved1[108];
} MotionAttribute;

#ifdef __cplusplus
}
#include <cstddef>
static_assert(sizeof(MotionAttribute) == QVPIPE_MOTION_ATTR_SIZE, "motion attribute");
static_assert(offsetof(MotionAttribute, motion_flow_pts) == 8, "moving samples");
static_assert(offsetof(MotionAttribute, total_flow_pts) == 12, "samples");
static_assert(offsetof(MotionAttribute, motion_ratio) == 16, "ratio");
#endif
