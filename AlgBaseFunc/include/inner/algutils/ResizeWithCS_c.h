// The plain unit's resize with colour-space conversion: per image pair the
// row-kernel scale-and-convert, then for bilinear requests the picture
// routines, then the general scaler, each taking over what the one before
// refused.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvop_image.h"

struct scale_param_t;
struct scale_picture_t;
struct scale_handle_t;

namespace algutils {

// Scales each source image's region into its destination's region and
// converts between their colour spaces. scale_mode and csc_mode as the
// public call takes them; an unknown csc_mode (or NULL) is "default" for the
// row kernels. Returns 0 when every pair is done; -2 for formats the general
// scaler cannot take, -1 when no scaler can be opened, or the scaler's
// failure. A failing pair ends the call: later pairs are untouched, earlier
// ones keep their results. Every scaler opened is closed before returning.
int32_t ResizeWithCS_c(IAlgUtils& self, void** dst, void* const* src, uint32_t num,
                       const char* scale_mode, const char* csc_mode);

// The picture-routine engine for one pair: resize within one colour space,
// convert at equal sizes, or resize into a temporary and convert (falling
// back to the combined resize-and-convert kernel when that fails). csc_mode
// "to_jpeg" and "from_jpeg" select conversion modes 1 and 2, NULL mode 3,
// anything else 0. Returns 0; -1111 when the pair has no conversion kernel;
// otherwise the failing step's code. The temporary is the scratch buffer of
// `self` (an AlgUtilsACCUnit), kept between calls; when it cannot be had the
// resize-then-convert step fails.
int32_t resizeConvertFallback(IAlgUtils& self, qvop_image_t src, qvop_image_t dst,
                              const char* csc_mode);

// The general scaler's parameters of a pair: region sizes (the image size
// when the region covers it), strides in pixels, formats, `flag`. -2 when a
// side's format cannot be taken (logged at Info, function "ScaleParam").
int32_t ScaleParam(qvop_image_t src, qvop_image_t dst, int32_t flag, scale_param_t* param);

// The scaler's description of an image's region: plane addresses at the
// region's corner and strides in pixels (`stride` is plane 0's). -2 for a
// format without a description.
int32_t getInputParam(qvop_image_t image, int32_t format, int32_t stride, scale_picture_t* picture);
int32_t getOutputParam(qvop_image_t image, int32_t format, int32_t stride,
                       scale_picture_t* picture);

// The general scaler's entry points as ResizeWithCS_c calls them; tests
// replace them to count or fail the calls. Not to be changed while a call
// runs.
struct ResizeWithCSScalerCalls {
  scale_handle_t* (*open)(const scale_param_t* param);
  int (*process)(scale_handle_t* handle, const scale_picture_t* src, scale_picture_t* dst);
  void (*close)(scale_handle_t* handle);
};
ResizeWithCSScalerCalls& ResizeWithCSScaler();

}  // namespace algutils
