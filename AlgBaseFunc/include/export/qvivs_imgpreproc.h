// Picture creation and destruction over the global memory handle, and the
// buffer size of a picture. Messages go to the "alg_basefunc" log. Any
// thread, as far as the utility SDK's memory handles allow.
#pragma once

#include <stdint.h>

#include "qvivs_pic_img.h"

#ifdef __cplusplus
extern "C" {
#endif

// Regions of the fill call: a count, then up to 10 regions of a point count
// and up to 30 points; an upright rectangle uses points 0 to 3 (top-left,
// top-right, bottom-right, bottom-left).
#define QVIVS_IMAGE_MAX_REGION_NUM 10
#define QVIVS_IMAGE_MAX_REGION_POINT_NUM 30

typedef struct qvivs_image_region_tag {
  int32_t point_num;
  qvivs_image_point_t points[QVIVS_IMAGE_MAX_REGION_POINT_NUM];
} qvivs_image_region_t;

typedef struct qvivs_image_regions_tag {
  int32_t region_num;
  qvivs_image_region_t regions[QVIVS_IMAGE_MAX_REGION_NUM];
} qvivs_image_regions_t;

#if defined(__cplusplus)
static_assert(sizeof(qvivs_image_region_t) == 124, "region record layout");
static_assert(sizeof(qvivs_image_regions_t) == 1244, "region record layout");
#endif

// Memory flags of QVIVS_ImageCreateEmpty: bit 0 device memory, bit 16 cached;
// -1 lays the picture over the caller's buffers already in the record.
#define QVIVS_IMAGE_MEM_FLAG_DEVICE 0x1
#define QVIVS_IMAGE_MEM_FLAG_CACHED 0x10000
#define QVIVS_IMAGE_MEM_EXTERNAL (-1)

// Buffer bytes of a width x height picture of `color_space` (16-pixel rows,
// 4096-byte rounded 4:2:0 planes); 0 for an unsupported code.
int64_t QVIVS_ImageCalSize(int32_t width, int32_t height, int32_t color_space);

// Fills `image` with a new picture whose buffer comes from the global memory
// handle (flags as above). -1 for a null record, odd nv12/nv21 sizes, a size
// of 0 or one above the memory interface's limit, or a failed allocation (the
// record is then left as it was). Release with QVIVS_ImageDestroy.
int QVIVS_ImageCreateEmpty(qvivs_pic_img_t* image, int32_t width, int32_t height,
                           int32_t color_space, int32_t mem_flags);

// Lays a picture over the caller's buffers (either may be null) with 16-pixel
// minimum rows and no other alignment. 0, or -1 for a null record or strides
// that do not fit the record. Never pass such a picture to QVIVS_ImageDestroy.
int QVIVS_ImageCreateWithBuffer(qvivs_pic_img_t* image, int32_t width, int32_t height,
                                int32_t color_space, void* host_base, void* device_base);

// Releases a picture of QVIVS_ImageCreateEmpty: an external picture loses
// only its marker; an owned one frees its buffer and is cleared. A null
// record gives 0; a failed free returns the failure and keeps the record.
int QVIVS_ImageDestroy(qvivs_pic_img_t* image);

#ifdef __cplusplus
}
#endif
