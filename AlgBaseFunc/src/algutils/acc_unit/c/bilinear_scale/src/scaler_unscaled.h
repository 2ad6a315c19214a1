// Unscaled special converters: slice routines for equal-size contexts that
// move or repack samples without filtering. Each returns slice_h.
#pragma once

#include "scaler_context.h"

#define QV_SCALER_UNSCALED(name)                                                                  \
  int name(scaler_context_t* c, const uint8_t* src[], int src_stride[], int slice_y, int slice_h, \
           uint8_t* dst[], int dst_stride[])
QV_SCALER_UNSCALED(unscaled_yuv420p_to_nv);
QV_SCALER_UNSCALED(unscaled_yuv410p_to_yuv420p);
QV_SCALER_UNSCALED(unscaled_bgr24_to_yuv420p);
QV_SCALER_UNSCALED(unscaled_rgb_to_rgb);
QV_SCALER_UNSCALED(unscaled_yuv420p_to_yuyv);
QV_SCALER_UNSCALED(unscaled_yuv420p_to_uyvy);
QV_SCALER_UNSCALED(unscaled_plane_copy);
QV_SCALER_UNSCALED(unscaled_gray16_to_gray);
QV_SCALER_UNSCALED(unscaled_gray16_swap);
QV_SCALER_UNSCALED(unscaled_gray_to_gray16);
#undef QV_SCALER_UNSCALED
