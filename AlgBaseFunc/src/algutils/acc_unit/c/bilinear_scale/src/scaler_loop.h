// The scaling loop and its filters: horizontal scaling of source rows into
// the line rings, vertical filtering of ring lines into destination rows.
#pragma once

#include <cstdint>

#include "scaler_context.h"

// The slice routine of resizing contexts; returns the destination rows
// produced by this call.
int scaler_run_slice(scaler_context_t* c, const uint8_t* src[], int src_stride[], int slice_y,
                     int slice_h, uint8_t* dst[], int dst_stride[]);

// One source luma row into `dst_width` intermediate samples (value x 128);
// packed and palettised rows are converted into conv_buffer first. The
// halving found in the filter (or null) lets its outputs take the fast path.
void scaler_hscale_luma(int16_t* dst, int dst_width, const uint8_t* src, int src_width, int step,
                        uint32_t flags, const int16_t* coeff, const int16_t* pos, int taps,
                        int src_format, uint8_t* conv_buffer, const uint32_t* palette,
                        uint8_t* pad_row, const scaler_halving_t* halving = nullptr);

// One chroma row: U into dst[0 ..], V into dst[dst_width ..]. row_pixels is
// the pixel count of a packed source row (two pixels give one chroma
// sample; no pixel beyond the row is read).
void scaler_hscale_chroma(int16_t* dst, int dst_width, const uint8_t* src_u, const uint8_t* src_v,
                          int src_width, int row_pixels, int step, uint32_t flags,
                          const int16_t* coeff, const int16_t* pos, int taps, int src_format,
                          uint8_t* conv_buffer, int conv_v_offset, const uint32_t* palette,
                          uint8_t* pad_row, const scaler_halving_t* halving = nullptr);

// dst[i] = (sum of src[pos[i] + j] x coeff[i x taps + j]) >> 7, saturated to
// the int16 range: 1 to 8 taps unrolled, other counts the general loop.
void scaler_hfilter(int16_t* dst, int dst_width, const uint8_t* src, const int16_t* coeff,
                    const int16_t* pos, int taps);
// The same rule as one loop over any tap count.
void scaler_hfilter_general(int16_t* dst, int dst_width, const uint8_t* src, const int16_t* coeff,
                            const int16_t* pos, int taps);

// The same rule in NEON for 4, 8 and 12 taps (any other count goes to
// scaler_hfilter; on x86-64 every multiple of 4 takes SSE code): equal
// results. The outputs of a halving (null: none) take its own path.
void scaler_hfilter_neon(int16_t* dst, int dst_width, const uint8_t* src, const int16_t* coeff,
                         const int16_t* pos, int taps, const scaler_halving_t* halving = nullptr);

// Finds the longest stretch of outputs whose positions step by two and whose
// coefficients all equal one row (an exact 2:1 reduction, borders aside);
// stretches shorter than 16 outputs or filters of odd or over
// kScalerHalvingMaxTaps taps give none (first == end).
void scaler_find_halving(const int16_t* coeff, const int16_t* pos, int dst_width, int taps,
                         scaler_halving_t* halving);

// The 16-bit sums form of a plane's halving (see scaler_halving_sums_t);
// enabled 0 when its weights do not reduce to it. h has byte taps at shift
// 0, v holds the vertical stretch's four coefficients.
scaler_halving_sums_t scaler_find_halving_sums(const scaler_halving_t& h, const int16_t* v);

// Enables c->picture_halving (and its pair lines) when the context's
// filters allow it; false only when memory runs out.
bool scaler_find_picture_halving(scaler_context_t* c);

// clamp((0x40000 + sum of lines[k][x] x coeff[k]) >> 19, 0, 255) for x <
// width, through the context's accum_line. Returns 0.
int scaler_vfilter_neon(uint8_t* dst, scaler_context_t* c, int16_t** lines, int width,
                        const int16_t* coeff, int taps);
// The same rule in plain scalar code.
int scaler_vfilter_plain(uint8_t* dst, scaler_context_t* c, int16_t** lines, int width,
                         const int16_t* coeff, int taps);
