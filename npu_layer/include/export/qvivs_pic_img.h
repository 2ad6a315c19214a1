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
  int32_t reserved1[2];               // time stamp low, high words; copied along unchanged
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

// Rectangle of the image calls: 16-bit inclusive corners, so the width is
// lr.x - ul.x + 1 and the height lr.y - ul.y + 1.
typedef struct qvivs_image_point_tag {
  int16_t x;
  int16_t y;
} qvivs_image_point_t;

typedef struct qvivs_image_rect_tag {
  qvivs_image_point_t ul;
  qvivs_image_point_t lr;
} qvivs_image_rect_t;

// Polygon of the image calls and of the rule records: a point count, then up
// to 30 points; an upright rectangle uses points 0 to 3 (top-left,
// top-right, bottom-right, bottom-left).
#define QVIVS_IMAGE_MAX_REGION_POINT_NUM 30

typedef struct qvivs_image_region_tag {
  int32_t point_num;
  qvivs_image_point_t points[QVIVS_IMAGE_MAX_REGION_POINT_NUM];
} qvivs_image_region_t;

// Colour-conversion modes (csc_mode); the conversions treat 0 like BT601.
#define QVIVS_CSC_MODE_BT601 1
#define QVIVS_CSC_MODE_JPEG 2
#define QVIVS_CSC_MODE_BT709 3

// Extension record of the image calls with rectangles, passed by value.
typedef struct qvivs_image_ext_param_tag {
  uint32_t size;         // 128 or 0; not read
  int32_t csc_mode;      // QVIVS_CSC_MODE_*
  int32_t is_cvt_first;  // resize-and-convert: non-zero converts first
  // Keep-aspect resize: 0 stretch, 1 fit and centre, 2 fit, bottom-aligned
  // when the fitted height is smaller, centred when the fitted width is.
  int32_t is_fixed_scale;
  uint32_t fill_color;  // padding c0 | c1 << 8 | c2 << 16 in the destination's components
  uint32_t reserved[27];
} qvivs_image_ext_param_t;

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
static_assert(sizeof(qvivs_image_rect_t) == 8, "image rectangle layout");
static_assert(sizeof(qvivs_image_region_t) == 124, "region record layout");
static_assert(sizeof(qvivs_image_ext_param_t) == 128, "extension record layout");
static_assert(offsetof(qvivs_image_ext_param_t, fill_color) == 16, "extension record layout");
#endif

#ifdef __cplusplus
}
#endif
