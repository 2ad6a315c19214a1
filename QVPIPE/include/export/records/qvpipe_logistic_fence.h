// Result of the parcel fence sub-function: one custom attribute (label 98)
// whose 128-byte data holds the fill level and percentage of the rule's
// fence and points to a description of the frame's foreground-in-fence
// mask. Pointers keep 8-byte slots on every build.
#pragma once

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVPIPE_FENCE_RESULT_SIZE 128
#define QVPIPE_FENCE_RESULT_KIND 9
#define QVPIPE_FENCE_MASK_DESC_SIZE 128

// Mask description; the data pointer sits in words 27-28 (byte 108), so its
// slot is two 32-bit words: use the accessors below.
typedef struct qvpipe_fence_mask_desc_t {
  uint32_t reserved0[3];
  int32_t width;
  int32_t height;
  int32_t stride;
  int32_t format;  // 1: one byte per pixel
  uint32_t reserved1[16];
  int32_t data_size;
  uint32_t reserved2[3];
  uint32_t data_slot[2];
  uint32_t reserved3[3];
} qvpipe_fence_mask_desc_t;

static inline void qvpipe_fence_mask_set_data(qvpipe_fence_mask_desc_t* desc, uint8_t* data) {
  const uint64_t slot = (uint64_t)(uintptr_t)data;
  memcpy(desc->data_slot, &slot, sizeof(slot));
}

static inline uint8_t* qvpipe_fence_mask_data(const qvpipe_fence_mask_desc_t* desc) {
  uint64_t slot;
  memcpy(&slot, desc->data_slot, sizeof(slot));
  return (uint8_t*)(uintptr_t)slot;
}

typedef struct qvpipe_fence_result_t {
  uint32_t size;  // 128
  uint32_t kind;  // QVPIPE_FENCE_RESULT_KIND
  uint32_t reserved0[2];
  int32_t level;        // 1..4 below a full fence, 0 when full
  float fence_percent;  // 0..1
  int32_t rule_id;
  int32_t camera_id;
  union {
    qvpipe_fence_mask_desc_t* mask;
    uint64_t mask_slot;
  };
  uint32_t reserved1[22];
} qvpipe_fence_result_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVPIPE_FENCE_CHECK_ static_assert
#else
#include <stddef.h>
#define QVPIPE_FENCE_CHECK_ _Static_assert
#endif
QVPIPE_FENCE_CHECK_(sizeof(qvpipe_fence_mask_desc_t) == QVPIPE_FENCE_MASK_DESC_SIZE, "mask desc");
QVPIPE_FENCE_CHECK_(offsetof(qvpipe_fence_mask_desc_t, width) == 12, "mask width");
QVPIPE_FENCE_CHECK_(offsetof(qvpipe_fence_mask_desc_t, format) == 24, "mask format");
QVPIPE_FENCE_CHECK_(offsetof(qvpipe_fence_mask_desc_t, data_size) == 92, "mask size");
QVPIPE_FENCE_CHECK_(offsetof(qvpipe_fence_mask_desc_t, data_slot) == 108, "mask data");
QVPIPE_FENCE_CHECK_(sizeof(qvpipe_fence_result_t) == QVPIPE_FENCE_RESULT_SIZE, "fence result");
QVPIPE_FENCE_CHECK_(offsetof(qvpipe_fence_result_t, level) == 16, "fence level");
QVPIPE_FENCE_CHECK_(offsetof(qvpipe_fence_result_t, camera_id) == 28, "fence camera");
QVPIPE_FENCE_CHECK_(offsetof(qvpipe_fence_result_t, mask_slot) == 32, "fence mask");
#undef QVPIPE_FENCE_CHECK_
