// Colour-space format table and the layout rules of picture records: channel
// and plane counts, strides, plane addresses at a pixel, strides and plane
// offsets of a new picture, buffer sizes, and the picture buffers of the
// global memory handle. Messages go to the "alg_basefunc" log. Any thread.
#pragma once

#include <stdint.h>

#include "qvivs_pic_img.h"

// Plane-address rules of the format table.
enum ImagePlaneRule {
  kImageRuleNone = 0,
  kImageRuleA,  // 4:2:0 planar
  kImageRuleB,  // 4:2:2 planar
  kImageRuleC,  // gray
  kImageRuleD,  // three full planes
  kImageRuleE,  // 3 bytes per pixel
  kImageRuleF,  // semi-planar 4:2:0
  kImageRuleG,  // 4 bytes per pixel, all three addresses moved
  kImageRuleH,  // packed Y U Y V
  kImageRuleI,  // 4 bytes per pixel, planes 1 and 2 null
};

// One row of the format table.
struct ImageBaseInfo {
  int32_t color_space;
  const char* name;  // null for rows without content
  int32_t planes;
  int32_t channels;
  ImagePlaneRule rule;
};

// The first table row of `color_space`, or null (logged) for a code in no row.
const ImageBaseInfo* Image_GetBaseInfo(int32_t color_space);

// Channel count of the record's colour space; 0 for rows without content and
// for codes in no row (logged twice).
int Image_Channel(const qvivs_pic_img_t* image);
// Plane count; 0 for rows without content, -1 for codes in no row (logged).
int Image_Plane(const qvivs_pic_img_t* image);
// The record's three plane strides by colour space (unused entries 0).
// Always 0; an unknown code logs "error color_space[%d]" and gives zeros.
int Image_Stride(const qvivs_pic_img_t* image, int32_t strides[3]);

// Host (buffer_addr1) or device (buffer_addr2) plane addresses at pixel
// (x, y). 0, or -1 with the output untouched for a negative coordinate
// (silently) or a colour space without a rule (logged). A null plane
// address stays null.
int Image_GetPlaneAddr(const qvivs_pic_img_t* image, int x, int y, void* addresses[3]);
int Image_GetPlaneAddr_HW(const qvivs_pic_img_t* image, int x, int y, void* addresses[3]);

// Strides and plane offsets of a new picture whose width and height are
// rounded up to the given alignments (the stride at least 16 pixels wide).
// Every output is 0 for an unsupported code (logged).
void Image_CalStride_Offset_align(int32_t color_space, int32_t width, int32_t width_align,
                                  int32_t height, int32_t height_align, int64_t* stride,
                                  int64_t* uv_stride, int64_t* offset1, int64_t* offset2);

// Buffer bytes of a picture made by the creators; 0 for an unsupported code
// (logged) or a size that is not positive.
int64_t Image_CalSize(int32_t color_space, int32_t width, int32_t height);

// Allocates `size` bytes from the global memory handle: device memory when
// bit 0 of `flags` is set (cached with bit 16), else host memory; 128-byte
// aligned. 0 with the addresses set, or the failure with both null.
int Image_MallocBuffer(void** host, void** device, uint32_t size, int32_t flags);
// Frees a block of Image_MallocBuffer; both addresses null is a no-op.
int Image_FreeBuffer(void* host, void* device, int64_t size);
