// Construction of one scaling filter: for every destination position i a
// first source position pos[i] and `taps` int16 coefficients summing to
// `one`.
#pragma once

#include <cstdint>

#include "scaler_formats.h"

// The value of a filter parameter that stands for the kernel's default.
constexpr double kScalerDefaultParam = 123456.0;
// Filters must stay below this many taps.
constexpr int kScalerMaxFilterSize = 256;

// Builds the filter for `increment` (16.16 source distance per destination
// step) from src_size to dst_size samples. On success stores a coefficient
// array of (dst_size + 1) x taps and a position array of dst_size + 1
// entries (both from scaler_malloc, entry dst_size repeating dst_size - 1)
// and returns 0. Returns -1 with nothing stored when the aligned length
// exceeds 255 (message on standard output) or memory is short. vectors and
// param may be null; param holds two doubles.
int scaler_build_filter(int16_t** filter, int16_t** positions, int* taps, int increment,
                        int src_size, int dst_size, int alignment, int one, uint32_t flags,
                        const scaler_vector_t* src_vector, const scaler_vector_t* dst_vector,
                        const double* param);

// c[i + j] += a[i] * b[j]: a new vector of a.length + b.length - 1 values;
// the record and its values come from scaler_malloc and the caller frees
// both. Null when memory is short.
scaler_vector_t* scaler_convolve_vectors(const scaler_vector_t* a, const scaler_vector_t* b);

// The unnormalised coefficient of the general kernel chosen by `flags` at
// distance d (in kernel units); `scale` is the increment / 65536.
double scaler_filter_kernel(uint32_t flags, double d, double scale, const double* param);
