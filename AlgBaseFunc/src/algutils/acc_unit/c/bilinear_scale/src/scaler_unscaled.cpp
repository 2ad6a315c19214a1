// Unscaled special converters (placeholders: they convert nothing yet).
#include "scaler_unscaled.h"

#include "scaler_services.h"

#define QV_SCALER_UNSCALED_PLACEHOLDER(name)                                            \
  int name(scaler_context_t* c, const uint8_t*[], int[], int, int, uint8_t*[], int[]) { \
    scaler_log(c, kScalerLogError, "not yet implemented\n");                            \
    return 0;                                                                           \
  }
QV_SCALER_UNSCALED_PLACEHOLDER(unscaled_yuv420p_to_nv)
QV_SCALER_UNSCALED_PLACEHOLDER(unscaled_yuv410p_to_yuv420p)
QV_SCALER_UNSCALED_PLACEHOLDER(unscaled_bgr24_to_yuv420p)
QV_SCALER_UNSCALED_PLACEHOLDER(unscaled_rgb_to_rgb)
QV_SCALER_UNSCALED_PLACEHOLDER(unscaled_yuv420p_to_yuyv)
QV_SCALER_UNSCALED_PLACEHOLDER(unscaled_yuv420p_to_uyvy)
QV_SCALER_UNSCALED_PLACEHOLDER(unscaled_plane_copy)
QV_SCALER_UNSCALED_PLACEHOLDER(unscaled_gray16_to_gray)
QV_SCALER_UNSCALED_PLACEHOLDER(unscaled_gray16_swap)
QV_SCALER_UNSCALED_PLACEHOLDER(unscaled_gray_to_gray16)
#undef QV_SCALER_UNSCALED_PLACEHOLDER
