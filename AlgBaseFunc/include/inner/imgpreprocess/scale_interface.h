// The scaler interface: a handle for one pair of picture geometries and
// pixel formats (PIX_FMT_* codes) that copies, converts (same size) or
// scales (through planar 4:2:0 and the colour converter) any number of
// pictures. A handle serves one thread at a time.
#pragma once

#include <cstdint>

struct scale_param_t {
  int32_t src_width;
  int32_t src_height;
  int32_t src_stride;  // pixels; only compared with the width
  int32_t dst_width;
  int32_t dst_height;
  int32_t dst_stride;
  int32_t flags;  // scaler flag word
  int32_t src_format;
  int32_t dst_format;
  int32_t scale_only_y;  // 1: the luma plane only
};

// Plane pointers (null for planes the format lacks) and strides in pixels
// of each plane (bytes per pixel times stride for packed formats).
struct scale_picture_t {
  uint8_t* data[4];
  int32_t stride[4];
};

static_assert(sizeof(scale_param_t) == 40, "ten int32 fields");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(scale_picture_t) == 32, "4 pointers and 4 int32 on 32-bit targets");
#endif

struct scale_handle_t;

// A new handle, or null: sizes or strides below 2, odd sizes, a width above
// its stride (logged to the "AlgBaseFunc" module log), or formats the
// converter and the scaler cannot serve (their reasons on standard output).
scale_handle_t* SCALE_open(const scale_param_t* param);

// 0 after writing dst; -1 (nothing written) for a null handle, the same
// plane-0 buffer on both sides, strides a converter cannot use, or a stage
// that fails. With scale_only_y it clears dst's chroma pointers and strides.
int SCALE_process(scale_handle_t* handle, const scale_picture_t* src, scale_picture_t* dst);

// Frees the handle with everything it owns; null allowed.
void SCALE_close(scale_handle_t* handle);

// The converter format of a PIX_FMT_* code; -2 for codes the converter
// does not know.
int scale_convert_format(int pix_format);
