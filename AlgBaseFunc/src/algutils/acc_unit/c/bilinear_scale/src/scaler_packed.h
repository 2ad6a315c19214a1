// Packed destinations of the scaling loop: the YUV to RGB lookup tables of
// a context, the packed row rule and the ordered-dither tables.
#pragma once

#include <cstdint>

#include "scaler_context.h"

// Coefficient rows (crv, cbu, cgu, cgv in 16.16) by matrix-coefficient code
// 0..7: BT.709, BT.601, FCC, SMPTE 240M.
extern const int scaler_yuv2rgb_coefficients[8][4];
constexpr int kScalerDefaultCoefficientRow = 5;

// Builds the lookup tables for the context's destination depth from a
// coefficient row, the source range (1 full, 0 video), brightness, contrast
// and saturation (16.16). 0, or -1 for a depth without tables (logged; the
// previous tables stay).
int scaler_init_yuv2rgb_tables(scaler_context_t* c, const int coeffs[4], int full_range,
                               int brightness, int contrast, int saturation);

// One packed row at `dest` for destination row y from the line sets of
// both planes (coefficients of row y). An odd last pixel is not written.
void scaler_vpack_generic(scaler_context_t* c, const int16_t* luma_coeff, int16_t** luma_set,
                          int luma_taps, const int16_t* chroma_coeff, int16_t** chroma_set,
                          int chroma_taps, uint8_t* dest, int dst_width, int y);

// The one-line shortcut: one luma line, two chroma lines of row y.
void scaler_vpack_one_line(scaler_context_t* c, int16_t** luma_set, int16_t** chroma_set,
                           uint8_t* dest, int dst_width, int y);

// Ordered dither, [row][column].
extern const uint8_t DitherRowPairA[2][8];
extern const uint8_t DitherRowPairB[2][8];
extern const uint8_t DitherMatrixCoarse[8][8];
extern const uint8_t DitherMatrixFine[8][8];
extern const uint8_t DitherMatrixMid[8][8];
