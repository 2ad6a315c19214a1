// Colour converter: converts whole pictures of one size between packed and
// planar pixel formats. A handle fixes (width, height, source format,
// destination format); it is immutable, so one handle may run on several
// threads at once. Every message goes to standard output.
#pragma once

#include <cstdint>

// Format codes. bgr is a destination only, rgba a source of yuv420p only,
// abgr is named but belongs to no conversion.
enum {
  CONVERT_FMT_ARGB = 0,     // packed A, R, G, B
  CONVERT_FMT_BGRA = 1,     // packed B, G, R, A
  CONVERT_FMT_RGB = 2,      // packed R, G, B
  CONVERT_FMT_YUV420P = 3,  // planes Y, U, V; chroma per 2x2 block
  CONVERT_FMT_YUYV422 = 4,  // packed Y0, U, Y1, V
  CONVERT_FMT_RGB565 = 5,   // 16-bit little-endian word, red in bits 15-11
  CONVERT_FMT_NV12 = 6,     // Y plane, interleaved U, V plane
  CONVERT_FMT_RGB555 = 7,   // 16-bit little-endian word, red in bits 14-10
  CONVERT_FMT_BGR = 8,      // packed B, G, R
  CONVERT_FMT_NV21 = 9,     // Y plane, interleaved V, U plane
  CONVERT_FMT_RGBA = 10,    // packed R, G, B, A
  CONVERT_FMT_ABGR = 11,
};

// One picture. Strides count pixels of the plane's format (4, 3 or 2 bytes
// for packed RGB and yuyv422, bytes for 8-bit planes). The conversions take
// width[0] and height[0] of the source; flip (mirror top to bottom) is read
// by yuv420p to bgra, rgb and bgr only.
struct convert_buffer_t {
  uint8_t* data[4];
  int32_t width[4];
  int32_t height[4];
  int32_t stride[4];
  int32_t flip;
};

struct convert_param_t {
  int32_t width;
  int32_t height;
  int32_t src_format;
  int32_t dst_format;
};

// A table entry: converts the source record into the destination record.
typedef void (*convert_func_t)(const convert_buffer_t* src, const convert_buffer_t* dst);

struct convert_handle_t {
  convert_func_t entry;
  int32_t width;
  int32_t height;
  int32_t src_format;
  int32_t dst_format;
};

static_assert(sizeof(convert_param_t) == 16, "four int32 fields");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(convert_buffer_t) == 68, "4 pointers and 13 int32 on 32-bit targets");
static_assert(sizeof(convert_handle_t) == 20, "a pointer and 4 int32 on 32-bit targets");
#endif

// 0 with a new handle in *handle; -4 when no memory (slot untouched); -3 for
// a format out of range or an unsupported pair, with the new handle already
// in *handle for the caller to destroy. Any thread.
int CONVERT_create(convert_handle_t** handle, const convert_param_t* param);

// 0 after converting; -1 for a null handle or a source or destination whose
// width[0]/height[0] differ from the handle's (nothing written).
int CONVERT_process(const convert_handle_t* handle, const convert_buffer_t* src,
                    const convert_buffer_t* dst);

// Frees the handle; null allowed. Always 0.
int CONVERT_destroy(convert_handle_t* handle);

// The format's name, "Unknown format" outside 0..11.
const char* CONVERT_format_name(int format);
