// Image variants for the barcode decoders: crop, colour conversion, resize,
// pre-filters, rotation to the dominant gradient and the rectification of a
// QR Code, each written into a working image.
//
// A working image is a picture record whose private slot points at its own
// backing picture (`mem_image`, made empty by the caller and released with
// QVIVS_ImageDestroy); its planes point into the backing picture's buffer,
// which grows when a variant outgrows it and never shrinks. Never pass a
// working image to QVIVS_ImageDestroy. Every writer first writes the
// destination's header, then binds it (set_image_memory), then its pixels.
// Every step that reads a picture refuses an empty one (no plane 0, or no
// width or height) with -1 and empties its destination.
// Messages go to the module log "OCR_barcode"; some failures are printed on
// standard output. One thread per decoder; no locks.
#pragma once

#include <stdint.h>

#include "qr_finder_search.h"
#include "qvivs_pic_img.h"

// The backing picture's allocation count lives in its last reserved word,
// saved across every re-creation.
int32_t image_memory_malloc_count(const qvivs_pic_img_t* mem_image);

// Binds the working image's planes into its backing picture, re-creating
// that (host memory, as many pixels a row as the stride holds) when the
// colour space differs or height x stride no longer fits. 0; -1 without a
// backing picture ("mem_image is NULL \n"); the creation's code when
// re-creation fails (printed), the working image then empty: no planes,
// size and strides 0.
int32_t set_image_memory(qvivs_pic_img_t* image);

// Crop rectangle of a detected region in `frame` (only its size is read):
// clamped, widened by max(size x ratio, minimum margin) per side, aligned
// to 16-pixel blocks and clamped again; always ends inside the frame.
// 16-bit arithmetic wraps. 0; -1 for null arguments.
int32_t image_crop_rect(qvivs_image_rect_t* rect, const qvivs_pic_img_t* frame, float ratio,
                        float min_margin_x, float min_margin_y);

// Copies `rect` of `src` into `dst` (stride W, 3W for rgb24; chroma stride W,
// W/2 for i420); `crop_rect` becomes the crop in its own coordinates.
// The binding's code, else the copy's (printed when negative).
int32_t image_copy_crop(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst,
                        const qvivs_image_rect_t* rect, qvivs_image_rect_t* crop_rect);

// Conversion to rgb24 (stride 3W) and to grey (through nv21, labelled grey
// whatever the conversion returned). The binding's code (printed), else the
// conversion's.
int32_t image_to_rgb24(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst);
int32_t image_to_gray(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst);

// Resize so that the longer side is `length` (the other side even), keeping
// the aspect ratio centred on white; stride bytes_per_pixel x width. The
// binding's code (printed), else the resize's; -1 for an empty source.
int32_t image_resize_long_side(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst, int32_t length,
                               int32_t bytes_per_pixel);

// Filter wrappers: the destination takes the source's header and the kernel
// runs on plane 0. Binding failures as above, else 0. The ten-cross (cross
// non-zero: five points, zero: vertical) and the equalisation leave a
// non-grey destination's pixels unwritten; the enhancement returns -1 when
// the source has no plane 0.
int32_t image_gauss_filter(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst, int32_t channels);
int32_t image_tencross_filter(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst, int32_t cross);
int32_t image_equalizeHist(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst);
int32_t image_enhance(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst);

// Dominant gradient direction of the grey picture's central half in
// radians, from a histogram of `step`-degree bins (3 to 360). 0; -1 for
// null arguments, an empty picture or a step outside that range (angle
// untouched).
int32_t image_gradient_angle(const qvivs_pic_img_t* gray, float* angle, int32_t step);

// The direction of the grey picture's edges in radians, the angle whose
// rotation (image_rotate) turns them upright: with `fold` 2 the edges of
// bars (-pi/2 to pi/2), with 4 those of square modules (-pi/4 to pi/4).
// 0; -1 for null arguments, an empty picture or another fold (angle
// untouched).
int32_t image_edge_angle(const qvivs_pic_img_t* gray, float* angle, int32_t fold);
// How much the edges of the picture's central half share one direction,
// taken as image_edge_angle takes it: 0 when they run every way alike
// (noise, blank paper), 1 when all run that way; `bars` with fold 2 (bars,
// stripes), `modules` with fold 4 (the modules of a matrix code, and bars);
// `bars_angle` as image_edge_angle's with fold 2, of that half. A grey
// picture, or an rgb24 one read in its first channel; every second pixel
// of every second row votes. 0; -1 for null arguments or an empty picture
// (all untouched).
int32_t image_edge_coherence(const qvivs_pic_img_t* picture, float* bars, float* modules,
                             float* bars_angle);

// Rotation by -theta (grey for channel counts other than 3); theta 0 with 3
// channels is the zero-angle copy. The binding's code (printed), else 0.
int32_t image_rotate(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst, int32_t channels,
                     float theta);
// Rotation by `angle` with bilinear sampling into a picture whose sides are
// rounded up to multiples of 16, 128 outside the source. The grey form
// takes an angle of 0 as the zero-angle copy: header words from the source,
// pixels only for an rgb24 plane 0 or an nv21 plane 1. -1 for a source
// whose plane 0 is missing or too narrow.
int32_t image_rotate_gray(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst, float angle);
int32_t image_rotate_rgb(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst, float angle);

// The three finder patterns as the QR scan reports them.
typedef QrFinderPatternInfo QrFinderPatterns;

typedef struct CornerPoint {
  float x;
  float y;
} CornerPoint;

// Four corners P0..P3: the code's corner at the right-angle pattern, the
// two along its sides, and the one that completes the parallelogram.
typedef struct CornerQuad {
  CornerPoint p[4];
} CornerQuad;

// Corners of the code from its finder patterns. 0; -1 for null arguments
// or patterns that coincide (quad untouched).
int32_t qr_corners_from_finder(const QrFinderPatterns* patterns, CornerQuad* quad);

// Rectifies the quadrilateral of an rgb24 source into a width x height rgb24
// picture: destination corners (0,0), (w-1,0), (0,h-1), (w-1,h-1) map onto
// P0..P3; samples outside the source are (128,128,128). The binding's code
// (printed), else 0; -1 for a source that is not rgb24 or an empty size.
int32_t image_perspective_warp(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst, CornerQuad quad,
                               int32_t width, int32_t height);

// The projective transform that maps `from` onto `to` (corners in the order
// P0..P3 of a CornerQuad), in single precision: x' = (a11 x + a21 y + a31) /
// (a13 x + a23 y + a33), y' likewise with a12, a22, a32.
typedef struct QuadTransform {
  float a11, a12, a13, a21, a22, a23, a31, a32, a33;
} QuadTransform;
QuadTransform quad_to_quad_transform(const CornerQuad* from, const CornerQuad* to);
