// The general scaler's context: everything kept for one pair of geometries
// and pixel formats, its creation, the slice entry and its release. A
// context serves one thread at a time.
#pragma once

#include <cstdint>

#include "scaler_formats.h"

struct scaler_context_t;

// A slice routine: scales or converts source rows slice_y .. slice_y +
// slice_h - 1 (src points at row slice_y) into the destination (dst points
// at row 0). Strides are in bytes. Returns the rows produced (the special
// converters return slice_h).
typedef int (*scaler_slice_fn)(scaler_context_t* c, const uint8_t* src[], int src_stride[],
                               int slice_y, int slice_h, uint8_t* dst[], int dst_stride[]);

// Writes `width` bytes of one destination row from `taps` ring lines.
typedef int (*scaler_vfilter_fn)(uint8_t* dst, scaler_context_t* c, int16_t** lines, int width,
                                 const int16_t* coeff, int taps);

// Most taps a halving stretch of the horizontal filter keeps.
constexpr int kScalerHalvingMaxTaps = 16;

// Outputs [first, end) of a horizontal filter whose positions step by two
// from pos[first] and that all take the coefficients of output `first`.
// When byte_taps is 1 those coefficients are reduced[t] << byte_shift
// exactly (reduced fits a signed byte) and no sum of reduced products of
// bytes, nor its scaled result, leaves the int16 range.
struct scaler_halving_t {
  int first, end;
  int byte_taps;
  int byte_shift;
  int8_t reduced[kScalerHalvingMaxTaps];
};

// A plane halving whose weights reduce to small whole numbers. Horizontal:
// taps[0..3] (non-negative), 2^q times the byte taps. Vertical: the four
// coefficients are 2^split x (1, w, w, 1) less the deficit, (0, 2, 1, 1)
// when deficit is 1 (the bilinear halving's 512 x (1, 3, 3, 1) - (0, 2, 1,
// 1)) or none, with w = 1 + 2^inner_shift. With T the four rows' byte sums
// times (1, w, w, 1) and Dt their sums times the deficit, each output is
// exactly (T + ((base - Dt) >> split)) >> shift, base = 2^(18 - q) (with no
// deficit: (T + 2^(shift - 1)) >> shift), and no value leaves int16, so rows
// are summed in 16-bit lanes with no multiply beyond the byte pairs.
struct scaler_halving_sums_t {
  int enabled;
  int8_t taps[4];
  int inner_shift;
  int deficit;
  int split;
  int base;
  int shift;
};

// Whole pictures whose planes halve both ways by a four-tap byte filter
// (found when the context is built): the rows of each plane's vertical
// stretch are filtered straight from their source rows, the line pair a
// row shares with the next kept interleaved. enabled is 0 when the
// pictures take the general loop.
struct scaler_picture_halving_t {
  int enabled;
  // 1 when the rows take 256-bit steps where a plane's stretch has 32
  // outputs (the processor has them).
  int wide;
  int luma_first_row, luma_end_row;
  int chroma_first_row, chroma_end_row;
  // The 16-bit sums of each plane (enabled 0: interleaved line pairs).
  scaler_halving_sums_t luma_sums, chroma_sums;
};

// Samples of one pair line for `width` outputs (either step width's
// layout).
constexpr int scaler_pair_line_samples(int width) { return 2 * ((width + 31) / 32 * 32) + 64; }

struct scaler_class_t {
  const char* class_name;
  const char* (*item_name)(void* context);
  const scaler_option_t* options;
};

// Bytes of the zero-padded copy that rows narrower than their filter are
// filtered from (room for a row below 256 samples and 256 zeros before it).
constexpr int kScalerPadRowBytes = 512;

struct scaler_context_t {
  uint32_t flags;
  const scaler_class_t* class_record;
  scaler_slice_fn scale_slice;
  int src_width, src_height, dst_height;
  int chroma_src_width, chroma_src_height, chroma_dst_width, chroma_dst_height;
  int luma_step_x, chroma_step_x, luma_step_y, chroma_step_y;
  int dst_format, src_format;
  int src_chroma_shift_x, src_chroma_shift_y;
  int dst_chroma_shift_x, dst_chroma_shift_y;
  int chroma_line_drop;
  int slice_dir;
  double filter_param[2];
  int16_t** luma_lines;
  int16_t** chroma_lines;
  int16_t* h_luma_coeff;
  int16_t* h_luma_pos;
  int16_t* h_chroma_coeff;
  int16_t* h_chroma_pos;
  int16_t* v_luma_coeff;
  int16_t* v_luma_pos;
  int16_t* v_chroma_coeff;
  int16_t* v_chroma_pos;
  int32_t* accum_line;
  // Converted source rows: luma at 0, chroma U at 0 and V at
  // conv_chroma_v_offset; sized for this context's rows.
  uint8_t* conv_buffer;
  int conv_chroma_v_offset;
  int h_luma_taps, h_chroma_taps, v_luma_taps, v_chroma_taps;
  int luma_ring_size, chroma_ring_size;
  int wide_fast_path;
  int luma_last_line, chroma_last_line, luma_ring_pos, chroma_ring_pos, next_dst_line;
  uint8_t* yuv_table;
  uint8_t* rgb_red_by_v[256];
  uint8_t* rgb_green_by_u[256];
  int rgb_green_by_v[256];
  uint8_t* rgb_blue_by_u[256];
  int scale_only_luma;
  int dst_width;
  // Source and destination ranges (1 full, 0 video) after the full-range
  // mapping.
  int src_range, dst_range;
  // Samples of one chroma ring line.
  int chroma_line_samples;
  // The vertical filter of the planar outputs (the NEON one).
  scaler_vfilter_fn vfilter;
  // The halving stretches of the horizontal luma and chroma filters, found
  // when the filters are built (a filter changed later needs its own found
  // again).
  scaler_halving_t h_luma_halving, h_chroma_halving;
  uint8_t pad_row[kScalerPadRowBytes];
  scaler_picture_halving_t picture_halving;
  // Two interleaved line pairs of scaler_pair_line_samples(dst_width) samples
  // each (null unless picture_halving is enabled).
  int16_t* pair_lines;
};

// A new context for src -> dst, or null (unsupported formats or sizes, a
// filter too long, no memory); reasons go to the scaler's log. Filter sets
// and param (two doubles) may be null.
scaler_context_t* scaler_create_context(int src_width, int src_height, int src_format,
                                        int dst_width, int dst_height, int dst_format,
                                        uint32_t flags, const scaler_filter_set_t* src_filter,
                                        const scaler_filter_set_t* dst_filter, const double* param);

// Runs one slice of source rows: src and dst hold four planes and byte
// strides each. The first slice of a context fixes the direction (top-down
// when it starts at row 0, bottom-up when it ends at the last row); a first
// slice in the middle is refused with 0. Returns the slice routine's result.
int scaler_scale_slice(scaler_context_t* c, const uint8_t* const src[4], const int src_stride[4],
                       int slice_y, int slice_h, uint8_t* const dst[4], const int dst_stride[4]);

// Null allowed.
void scaler_free_context(scaler_context_t* c);

// Returns "qvscaler".
const char* scaler_item_name(void* context);

// Colour-space details for packed RGB destinations; -1 and nothing built for
// YUV and grey destinations.
int scaler_set_colorspace(scaler_context_t* c, const int src_coeffs[4], int src_range,
                          const int dst_coeffs[4], int dst_range, int brightness, int contrast,
                          int saturation);
