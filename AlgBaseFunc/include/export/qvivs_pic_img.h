// The picture record of the picture routines, whose head the API's picture
// record shares: size, strides, colour code, region origin and the plane
// addresses on the host and on the device. The caller owns the record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Picture colour codes (the colour_space field). Codes without a name of
// their own are used by number.
#define QVIVS_COLORSPACE_I420 0
#define QVIVS_COLORSPACE_I422 1
#define QVIVS_COLORSPACE_GRAY 3
#define QVIVS_COLORSPACE_I444 7
#define QVIVS_COLORSPACE_RGB24 8
#define QVIVS_COLORSPACE_NV12 12
#define QVIVS_COLORSPACE_RGB32 14
#define QVIVS_COLORSPACE_ARGB 14
#define QVIVS_COLORSPACE_NV21 15
#define QVIVS_COLORSPACE_RGB24P 16
#define QVIVS_COLORSPACE_BGR24 17
#define QVIVS_COLORSPACE_BGR24P 18
#define QVIVS_COLORSPACE_YUYV 20
#define QVIVS_COLORSPACE_RGBA 21
#define QVIVS_COLORSPACE_ABGR 22
#define QVIVS_COLORSPACE_BGRA 23
#define QVIVS_COLORSPACE_GBRP 74

typedef struct qvivs_pic_img_info_s {
  int32_t width;     // pixels per row of the region
  int32_t height;    // rows of the region
  int32_t stride;    // bytes per row of plane 0
  int32_t channels;  // channel count of the colour code
  // A QVIVS_COLORSPACE_* code. Kept signed: the conversions refuse codes
  // below 0, which an unsigned field could not even express.
  int32_t color_space;
  int32_t uv_stride;  // bytes per row of planes 1 and 2 where the layout uses it
  int32_t camera_id;  // copied along unchanged
  int32_t reserved0;  // copied along unchanged
  int16_t start_x;    // region origin inside the planes
  int16_t start_y;
  int32_t frame_index;  // copied along unchanged
} qvivs_pic_img_info_t;

// Three plane addresses. Device addresses are 32-bit physical addresses
// carried in pointers.
typedef struct qvivs_pic_img_addr_s {
  void* addr1;
  void* addr2;
  void* addr3;
} qvivs_pic_img_addr_t;

typedef struct qvivs_pic_img_s {
  qvivs_pic_img_info_t image_info;
  qvivs_pic_img_addr_t buffer_addr1;  // host (CPU) plane addresses
  qvivs_pic_img_addr_t buffer_addr2;  // device plane addresses
  int32_t reserved1[2];               // copied along unchanged
  void* private_data;                 // external-buffer marker (null: owns its buffer)
  int32_t reserved2;                  // copied along unchanged
} qvivs_pic_img_t;

// Rectangle with 32-bit inclusive corners.
typedef struct qvivs_point_tag {
  int32_t x;
  int32_t y;
} qvivs_point_t;

typedef struct qvivs_rect_tag {
  qvivs_point_t ul;
  qvivs_point_t lr;
} qvivs_rect_t;

#if defined(__cplusplus) && defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(qvivs_pic_img_info_t) == 40, "picture record layout");
static_assert(offsetof(qvivs_pic_img_t, buffer_addr1) == 40, "picture record layout");
static_assert(offsetof(qvivs_pic_img_t, buffer_addr2) == 52, "picture record layout");
static_assert(offsetof(qvivs_pic_img_t, private_data) == 72, "picture record layout");
static_assert(sizeof(qvivs_pic_img_t) == 80, "picture record layout");
#endif
#if defined(__cplusplus)
static_assert(offsetof(qvivs_pic_img_info_t, start_x) == 32, "picture record layout");
static_assert(sizeof(qvivs_rect_t) == 16, "rectangle layout");
#endif

#ifdef __cplusplus
}
#endif
