// Unit-length feature vectors shared by the feature sub-functions.
#pragma once

#include <cstddef>

// Euclidean norm of `count` values: squares summed in single precision with
// fused multiply-add, in index order, then the square root.
float FeatureNorm(const float* values, size_t count);

// dst[i] = src[i] / norm of src. A norm of 0 (all zeros, or values whose
// squares underflow) writes zeros rather than non-finite values. src may be
// dst.
void NormaliseFeature(const float* src, float* dst, size_t count);
